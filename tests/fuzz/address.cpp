// The one parse of an address (HTAddress_new) against a reading of its own:
// the grammar of RFC 3986 transcribed here, with the stricter rules the
// system documents for hosts and ports, decides whether a text is an
// address and what its parts are. The parse must agree, and so must every
// reader that takes parts from it: the server's rules (split_request_url and
// the translation of a proxy request), the connection (HTConnectTarget), the
// request line and Host line the HTTP client sends, the name of the copy in
// the cache, the password span the logs mask, and the name each ftp, gopher
// and news loader sends, which is the name the rules judged or nothing at
// all, and the kind of ftp command (file or directory) it sends. The rules
// are real ones: Maps with wildcards from http addresses into every scheme,
// whose results are judged as a client's own address is, and a Fail with
// wildcards that refuses every name holding "secret". An address the
// grammar refuses reaches no rule, no connection and no copy; nor does a
// name its server would read as another (an http path routed as sent, an
// ftp name expanded or globbed, a gopher selector decoded again).
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzOracle.h"
#include "HTAAServ.h"
#include "HTAccess.h"
#include "HTCache.h"
#include "HTConfig.h"
#include "HTConfigRules.h"
#include "HTDaemon.h"
#include "HTFTP.h"
#include "HTGopher.h"
#include "HTHandle.h"
#include "HTNews.h"
#include "HTParse.h"
#include "HTString.h"
#include "HTTP.h"
#include "OriginReading.h"
#include "RulesCheck.h"
#include "HTTCP.h"

namespace {

// ---------------------------------------------------------------------------
// The grammar, transcribed (RFC 3986 sections 2 and 3)

bool is_alpha(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
// unreserved = ALPHA / DIGIT / "-" / "." / "_" / "~"
bool is_unreserved(unsigned char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
// sub-delims = "!" / "$" / "&" / "'" / "(" / ")" / "*" / "+" / "," / ";" / "="
bool is_sub_delim(unsigned char c) { return c != 0 && std::string_view("!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string lowered(std::string s) {
    for (char& c : s) c = lower(c);
    return s;
}

// userinfo = *( unreserved / pct-encoded / sub-delims / ":" ), with
// pct-encoded = "%" HEXDIG HEXDIG.
bool is_userinfo(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '%') {
            if (i + 2 >= s.size() || !is_hex(static_cast<unsigned char>(s[i + 1])) ||
                !is_hex(static_cast<unsigned char>(s[i + 2])))
                return false;
            i += 2;
        } else if (!is_unreserved(c) && !is_sub_delim(c) && c != ':') {
            return false;
        }
    }
    return true;
}

// dec-octet: "0"-"9", %x31-39 DIGIT, "1" 2DIGIT, "2" %x30-34 DIGIT, "25" %x30-35:
// one to three digits, no leading zero, at most 255.
bool dec_octet(std::string_view s, unsigned char* value) {
    if (s.empty() || s.size() > 3 || (s.size() > 1 && s[0] == '0')) return false;
    int v = 0;
    for (char c : s) {
        if (!is_digit(static_cast<unsigned char>(c))) return false;
        v = v * 10 + (c - '0');
    }
    if (v > 255) return false;
    *value = static_cast<unsigned char>(v);
    return true;
}

// IPv4address = dec-octet "." dec-octet "." dec-octet "." dec-octet
bool ipv4_address(std::string_view s, unsigned char out[4]) {
    for (int n = 0; n < 4; ++n) {
        size_t dot = n < 3 ? s.find('.') : s.size();
        if (dot == std::string_view::npos || !dec_octet(s.substr(0, dot), &out[n])) return false;
        s = n < 3 ? s.substr(dot + 1) : std::string_view();
    }
    return true;
}

// The 16-bit pieces of one side of "::" (h16 = 1*4HEXDIG, joined by ":"),
// the last of the address possibly an IPv4address (ls32, two pieces).
bool h16_pieces(std::string_view s, bool last, unsigned char* out, int* count) {
    *count = 0;
    if (s.empty()) return true;
    for (;;) {
        size_t colon = s.find(':');
        std::string_view piece = s.substr(0, colon);
        if (colon == std::string_view::npos && last && piece.find('.') != std::string_view::npos) {
            if (*count > 6 || !ipv4_address(piece, out + 2 * *count)) return false;
            *count += 2;
            return true;
        }
        if (piece.empty() || piece.size() > 4 || *count >= 8) return false;
        unsigned value = 0;
        for (char c : piece) {
            if (!is_hex(static_cast<unsigned char>(c))) return false;
            value = value * 16 + static_cast<unsigned>(is_digit(static_cast<unsigned char>(c)) ? c - '0' : lower(c) - 'a' + 10);
        }
        out[2 * *count] = static_cast<unsigned char>(value >> 8);
        out[2 * *count + 1] = static_cast<unsigned char>(value & 0xFF);
        ++*count;
        if (colon == std::string_view::npos) return true;
        s = s.substr(colon + 1);
    }
}

// IPv6address: eight pieces, or fewer around one "::" that stands for at
// least one piece of zeros.
bool ipv6_address(std::string_view s, unsigned char out[16]) {
    memset(out, 0, 16);
    size_t gap = s.find("::");
    unsigned char left[16] = {}, right[16] = {};
    int nl = 0, nr = 0;
    if (gap == std::string_view::npos) return h16_pieces(s, true, out, &nl) && nl == 8;
    if (s.find("::", gap + 1) != std::string_view::npos) return false;
    if (!h16_pieces(s.substr(0, gap), false, left, &nl) || !h16_pieces(s.substr(gap + 2), true, right, &nr) ||
        nl + nr > 7)
        return false;
    memcpy(out, left, static_cast<size_t>(2 * nl));
    memcpy(out + 16 - 2 * nr, right, static_cast<size_t>(2 * nr));
    return true;
}

// What the grammar makes of a text.
struct Reading {
    std::string scheme;  // in lower case; empty for a network-path
    bool authority = false;
    bool has_user = false, has_password = false;
    std::string user, password;
    std::string host;  // in its one form: a name in lower case without trailing dots, a dotted quad, [IPv6]
    bool ipv6 = false;
    unsigned char ipv6_bytes[16] = {};
    int port = 0;
    std::string path;
    bool has_type = false, has_query = false, has_search = false;
    std::string type, query, search;
};

bool needs_host(const std::string& scheme) { return scheme == "http" || scheme == "ftp" || scheme == "gopher"; }
int default_port(const std::string& scheme) {
    return scheme == "http" ? 80 : scheme == "ftp" ? 21 : scheme == "gopher" ? 70 : 0;
}

// Reads text as an absolute address (scheme ":" hier-part) or a
// network-path ("//" authority path-abempty), with a query and a fragment
// that is dropped. False when it is neither, or its authority does not fit.
bool read_address(const std::string& text, Reading* r) {
    size_t p = 0;
    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
    if (!text.empty() && is_alpha(static_cast<unsigned char>(text[0]))) {
        size_t e = 1;
        while (e < text.size() && (is_alpha(static_cast<unsigned char>(text[e])) ||
                                   is_digit(static_cast<unsigned char>(text[e])) || text[e] == '+' ||
                                   text[e] == '-' || text[e] == '.'))
            ++e;
        if (e < text.size() && text[e] == ':') {
            r->scheme = lowered(text.substr(0, e));
            p = e + 1;
        }
    }
    if (r->scheme.empty() && text.compare(0, 2, "//") != 0) return false;
    // The schemes of a host: "//" and a host.
    if (text.compare(p, 2, "//") == 0) {
        r->authority = true;
        size_t end = text.find_first_of("/?#", p + 2);
        if (end == std::string::npos) end = text.size();
        std::string_view authority(text.data() + p + 2, end - p - 2);
        p = end;
        // authority = [ userinfo "@" ] host [ ":" port ]; neither userinfo
        // nor host holds an '@'.
        size_t at = authority.find('@');
        if (at != std::string_view::npos) {
            std::string_view info = authority.substr(0, at);
            if (!is_userinfo(info)) return false;
            size_t colon = info.find(':');
            r->has_user = true;
            r->user = std::string(info.substr(0, colon));
            if (colon != std::string_view::npos) {
                r->has_password = true;
                r->password = std::string(info.substr(colon + 1));
            }
            authority = authority.substr(at + 1);
            if (authority.find('@') != std::string_view::npos) return false;
        }
        std::string_view port;
        bool has_port = false;
        if (!authority.empty() && authority[0] == '[') {
            // IP-literal = "[" IPv6address "]" (an IPvFuture is no host here)
            size_t close = authority.find(']');
            if (close == std::string_view::npos || !ipv6_address(authority.substr(1, close - 1), r->ipv6_bytes))
                return false;
            r->ipv6 = true;
            std::string_view after = authority.substr(close + 1);
            if (!after.empty() && after[0] != ':') return false;
            has_port = !after.empty();
            if (has_port) port = after.substr(1);
            r->host = lowered(std::string(authority.substr(0, close + 1)));
        } else {
            // reg-name = *( unreserved / sub-delims ): an escaped host is refused
            size_t colon = authority.find(':');
            std::string_view name = authority.substr(0, colon);
            for (char c : name)
                if (!is_unreserved(static_cast<unsigned char>(c)) && !is_sub_delim(static_cast<unsigned char>(c)))
                    return false;
            has_port = colon != std::string_view::npos;
            if (has_port) port = authority.substr(colon + 1);
            // One form: lower case, no trailing dots, a number in any form
            // the resolver reads as a dotted quad.
            std::string host = lowered(std::string(name));
            while (!host.empty() && host.back() == '.') host.pop_back();
            if (host.empty() && needs_host(r->scheme)) return false;
            in_addr numeric{};
            char dotted[INET_ADDRSTRLEN];
            if (!host.empty() && is_digit(static_cast<unsigned char>(host[0])) &&
                host.find_first_not_of("0123456789abcdefx.") == std::string::npos &&
                inet_aton(host.c_str(), &numeric) && inet_ntop(AF_INET, &numeric, dotted, sizeof dotted))
                host = dotted;
            r->host = host;
        }
        // port = *DIGIT, from 1 to 65535 when written
        long value = 0;
        for (char c : port) {
            if (!is_digit(static_cast<unsigned char>(c))) return false;
            if (value <= 65535) value = value * 10 + (c - '0');
        }
        if (!port.empty() && (value < 1 || value > 65535)) return false;
        r->port = static_cast<int>(value);
    } else if (needs_host(r->scheme)) {
        return false;
    }
    // path, "?" query, "#" fragment
    size_t path_end = text.find_first_of("?#", p);
    if (path_end == std::string::npos) path_end = text.size();
    r->path = text.substr(p, path_end - p);
    if (path_end < text.size() && text[path_end] == '?') {
        size_t fragment = text.find('#', path_end);
        r->has_query = true;
        r->query = text.substr(path_end + 1, (fragment == std::string::npos ? text.size() : fragment) - path_end - 1);
    }
    // ftp: ";type=" and a value after the last ';' of the last segment
    if (r->scheme == "ftp") {
        size_t segment = r->path.rfind('/');
        segment = segment == std::string::npos ? 0 : segment + 1;
        size_t semi = r->path.rfind(';');
        if (semi != std::string::npos && semi >= segment && r->path.size() > semi + 6 &&
            lowered(r->path.substr(semi + 1, 5)) == "type=") {
            r->has_type = true;
            r->type = r->path.substr(semi + 6);
            r->path.resize(semi);
        }
    }
    // gopher: the selector ends at the first escaped TAB, the search follows
    if (r->scheme == "gopher") {
        size_t tab = r->path.find("%09");
        if (tab != std::string::npos) {
            r->has_search = true;
            r->search = r->path.substr(tab + 3);
            r->path.resize(tab);
        }
    }
    return true;
}

// %xx decoded as the library documents it: two characters after a '%' give
// first * 16 + second (a character other than a hex digit counting c - 87),
// one character before the end its value * 16, a '%' at the end stays.
std::string decoded(const std::string& s) {
    auto value = [](unsigned char c) {
        if (is_digit(c)) return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return c - 87;
    };
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>((value(static_cast<unsigned char>(s[i + 1])) * 16 +
                                      value(static_cast<unsigned char>(s[i + 2]))) & 0xFF);
            i += 2;
        } else if (s[i] == '%' && i + 2 == s.size()) {
            out += static_cast<char>((value(static_cast<unsigned char>(s[i + 1])) * 16) & 0xFF);
            i += 1;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool holds_any(const std::string& s, std::string_view bytes) { return s.find_first_of(bytes) != std::string::npos; }
constexpr std::string_view kLineEnds("\r\n\0", 3);

// Whether every '%' of a part begins pct-encoded = "%" HEXDIG HEXDIG:
// another '%' reads otherwise once the bytes around it are escaped on the
// way.
bool well_escaped(const std::string& part) {
    for (size_t i = part.find('%'); i != std::string::npos; i = part.find('%', i + 1))
        if (i + 2 >= part.size() || !is_hex(static_cast<unsigned char>(part[i + 1])) ||
            !is_hex(static_cast<unsigned char>(part[i + 2])))
            return false;
    return true;
}

// Whether the name of an http, ftp, gopher or news address cannot be sent
// as the rules would judge it: an http path its origin would read
// otherwise; a byte its protocol cannot carry, a query that the rules would
// not see, a news server of its own, a message-id with unmatched angle
// brackets.
bool name_refused(const Reading& r) {
    if (r.scheme == "http") return !well_escaped(r.path);
    for (const std::string* part : {&r.path, &r.query, &r.search})
        if (!well_escaped(*part)) return true;
    const std::string name = decoded(r.path);
    if (r.scheme == "ftp") return holds_any(name, kLineEnds) || r.has_query;
    if (r.scheme == "gopher") {
        const char type = name.size() > 1 ? name[1] : '1';
        const bool words = (type == '7' || type == '2') && !r.has_search;
        return holds_any(name, std::string_view("\r\n\0\t", 4)) || holds_any(decoded(r.search), kLineEnds) ||
               holds_any(decoded(r.query), kLineEnds) || (r.has_query && !words);
    }
    if (r.scheme == "news") {
        if (r.authority || r.has_query) return true;
        for (char c : name)
            if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return true;
        if (name.find('@') == std::string::npos) return false;
        std::string id = name;
        if (id.size() > 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
        return holds_any(id, "<>");
    }
    return false;
}

// ---------------------------------------------------------------------------
// The readers of the system

constexpr const char* kCacheRoot = "/nonexistent/fuzz-cache";

void set_up_once() {
    static bool done = false;
    if (done) return;
    done = true;
    for (const std::string scheme : {"http", "ftp", "gopher"})
        HTAppendRule(HT_Map, ("http://map.test/" + scheme + "/*").c_str(), (scheme + "://*").c_str());
    HTAppendRule(HT_Map, "http://map.test/news/*", "news:*");
    HTAppendRule(HT_Fail, "*secret*", nullptr);
    HTAppendRule(HT_Pass, "*", nullptr);
    HTSACopy(&HTDaemonSettings.CacheRoot, kCacheRoot);
    HTSACopy(&HTConn.remoteAddr, "127.0.0.1");
}

std::string text_of(const char* s) { return s ? s : "-null-"; }
std::string part(bool has, const std::string& value) { return has ? value : "-null-"; }

// What the HTTP client sends for an address: its request line's target and
// its Host line's value ("-none-" without one); false when it sent nothing.
bool sent_request(const char* address, std::string* target, std::string* host) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return false;
    HTRequest* request = HTRequest_new();
    request->method = METHOD_GET;
    HTTPConnection connection{};
    connection.socket = pair[0];
    connection.request = request;
    int written = HTTPSendRequest(request, &connection, address);
    close(pair[0]);
    std::string bytes;
    char block[4096];
    ssize_t n;
    while (written >= 0 && (n = read(pair[1], block, sizeof block)) > 0) bytes.append(block, static_cast<size_t>(n));
    close(pair[1]);
    HTRequest_delete(request);
    if (written < 0) return false;
    size_t blank = bytes.find(' ');
    size_t end = bytes.find(" HTTP/1.0\r\n");
    FUZZ_AGREE(blank != std::string::npos && end != std::string::npos, "a request line");
    *target = bytes.substr(blank + 1, end - blank - 1);
    size_t line = bytes.find("\r\nHost: ");
    *host = line == std::string::npos ? "-none-" : bytes.substr(line + 8, bytes.find("\r\n", line + 2) - line - 8);
    return true;
}

// The address as the rules pass it on to the loader, translated by the
// rules of set_up_once: the status, and the translation when it is fetched.
int rules_reading(const char* address, std::string* translated) {
    int status = rules_decision(address);
    if (status == 200 && HTReq.aaStatus == HTAA_OK_GATEWAY && HTReq.translated) *translated = HTReq.translated;
    return status;
}

void check_refused(const std::string& text) {
    FUZZ_AGREE(HTAddress_new(text.c_str(), nullptr) == nullptr, "the parse refuses what the grammar refuses");
    FUZZ_AGREE(HTConnectTarget(text.c_str(), 80, nullptr, nullptr) == nullptr, "no connection to a refused address");
    FUZZ_AGREE(cache_file_name(text.c_str()) == nullptr, "no copy of a refused address");
    if (HTSchemeLength(text.c_str(), text.size()) == 0) return;
    std::string translated;
    FUZZ_AGREE(rules_reading(text.c_str(), &translated) == 400, "a refused address is a bad request");
    FUZZ_AGREE(HTReq.translated == nullptr, "no rule runs on a refused address");
    std::string target, host;
    FUZZ_AGREE(!sent_request(text.c_str(), &target, &host), "nothing is sent for a refused address");
}

// The parse has the grammar's parts.
void check_parts(const Reading& r, const HTAddress* a) {
    FUZZ_AGREE(text_of(a->access) == (r.scheme.empty() ? "-null-" : r.scheme), "the scheme");
    FUZZ_AGREE(text_of(a->user) == part(r.has_user, r.user), "the user");
    FUZZ_AGREE(text_of(a->password) == part(r.has_password, r.password), "the password");
    if (r.ipv6) {
        const std::string host = text_of(a->host);
        unsigned char bytes[16];
        FUZZ_AGREE(host.size() > 2 && host.front() == '[' && host.back() == ']' &&
                       ipv6_address(std::string_view(host).substr(1, host.size() - 2), bytes) &&
                       memcmp(bytes, r.ipv6_bytes, 16) == 0 && lowered(host) == host,
                   "the IPv6 host");
    } else {
        FUZZ_AGREE(text_of(a->host) == part(r.authority, r.host), "the host");
    }
    FUZZ_AGREE(a->port == r.port, "the port");
    FUZZ_AGREE(text_of(a->path) == r.path, "the path");
    FUZZ_AGREE(text_of(a->type) == part(r.has_type, r.type), "the ftp type");
    FUZZ_AGREE(text_of(a->query) == part(r.has_query, r.query), "the query");
    FUZZ_AGREE(text_of(a->search) == part(r.has_search, r.search), "the gopher search");
}

// The name the rules judge of an ftp, gopher or news address, from the
// grammar's reading: for ftp and gopher the decoded path ("/" when empty),
// for news a message-id without its angle brackets or a group in lower case.
std::string grammar_name(const Reading& r) {
    std::string name = decoded(r.path);
    if (r.scheme != "news") return name.empty() ? "/" : name;
    if (name.find('@') == std::string::npos) return lowered(name);
    if (name.size() > 2 && name.front() == '<' && name.back() == '>') name = name.substr(1, name.size() - 2);
    return name;
}

// Whether an ftp or gopher name would be judged in another spelling than
// it is sent: an empty segment before its end, a "." or ".." segment.
bool other_spelling(const std::string& name) {
    size_t from = 1;
    for (;;) {
        size_t slash = name.find('/', from);
        const std::string segment = name.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        if (segment == "." || segment == ".." || (segment.empty() && slash != std::string::npos)) return true;
        if (slash == std::string::npos) return false;
        from = slash + 1;
    }
}

// Whether the server of a name would read it, as it is sent, as another
// name than the one judged: an http path (decoded) with a "." or ".."
// segment or an empty one before its end; an ftp name with a segment that
// begins with '~' (a home directory) or with a glob character anywhere; a
// gopher selector (after the '/' and the type) with a '%' left to decode.
bool read_again(const std::string& scheme, const std::string& name) {
    if (scheme == "gopher") return name.size() > 2 && name.substr(2).find('%') != std::string::npos;
    if (scheme == "ftp" && holds_any(name, "*?[{")) return true;
    if (scheme != "http" && scheme != "ftp") return false;
    std::vector<std::string> segments;
    std::string segment;
    for (size_t i = 1; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/') {
            segments.push_back(segment);
            segment.clear();
        } else {
            segment += name[i];
        }
    }
    for (size_t n = 0; n < segments.size(); ++n) {
        const std::string& s = segments[n];
        if (scheme == "ftp" && !s.empty() && s[0] == '~') return true;
        if (scheme == "http" && (s == "." || s == ".." || (s.empty() && n + 1 < segments.size()))) return true;
        // A dot segment with parameters, and a backslash, which servers read
        // as a dot segment and as a slash.
        const std::string bare = s.substr(0, s.find(';'));
        if (scheme == "http" && (bare == "." || bare == ".." || s.find('\\') != std::string::npos)) return true;
    }
    return false;
}

// Whether Fail *secret* refuses a judged name: "secret" stands in it, and a
// wildcard covers what follows, which it never does from the start of a
// user directory ("/~" or "file:/~", the scheme in any case).
bool holds_secret(const std::string& judged) {
    for (size_t at = judged.find("secret"); at != std::string::npos; at = judged.find("secret", at + 1)) {
        const std::string after = judged.substr(at + 6);
        if (after.compare(0, 2, "/~") != 0 && !(lowered(after.substr(0, 5)) == "file:" && after.compare(5, 2, "/~") == 0))
            return true;
    }
    return false;
}

// What the ftp, gopher or news loader sends for what the rules passed on
// (translated) is the name the grammar gives (name, of r), and for ftp the
// command kind the loader records for it: a directory when it ends with '/'.
void check_sent_name(const Reading& r, const std::string& name, const std::string& translated) {
    if (r.scheme == "ftp") {
        BOOL directory = NO;
        char* asked = HTFTP_askedName(translated.c_str(), &directory, nullptr);
        FUZZ_AGREE(asked && name == asked, "the ftp loader asks for the judged name");
        free(asked);
        // The kind of command (CWD and LIST, or RETR) is the one the loader
        // records for the load: a directory when the judged name ends with '/'.
        HTRequest* request = HTRequest_new();
        HTFTPDataCon* data = HTFTP_new_data_con(request, translated.c_str());
        FUZZ_AGREE(data != nullptr, "the ftp loader takes the judged name");
        FUZZ_AGREE(data && (data->directory == YES) == (name.back() == '/'), "the ftp command kind is the judged name's");
        if (data) HTFTP_close_data_con(data);
        // RETR, or CWD and RETR a segment at a time, on a fresh connection.
        HTFTPCtrlCon con{};
        con.net.request = request;
        con.location = const_cast<char*>("");
        char* relative = HTFTP_get_location(&con, translated.c_str());
        FUZZ_AGREE(relative != nullptr, "the ftp loader finds the path");
        char* text = HTFTP_commandText(request, relative);
        std::string want = name.substr(1);
        if (!want.empty() && want.back() == '/') want.pop_back();
        std::string sent = text ? text : "-null-";
        if (!sent.empty() && sent.back() == '/') sent.pop_back();
        FUZZ_AGREE(text && want == sent, "the ftp command carries the judged name");
        free(text);
        free(relative);
        HTRequest_delete(request);
    } else if (r.scheme == "gopher") {
        int type = 0;
        char* line = nullptr;
        const char* why = nullptr;
        FUZZ_AGREE(HTGopher_command(translated.c_str(), &type, &line, &why) == 0, "the gopher loader sends");
        const char want_type = name.size() > 1 ? name[1] : '1';
        std::string want = name.size() > 1 ? name.substr(2) : "";
        bool page = false;  // a search item without words asks for them
        if (r.has_search) {
            want += '\t';
            want += decoded(r.search);
        } else if (want_type == '7' || want_type == '2') {
            std::string words = r.query;
            for (char& c : words)
                if (c == '+') c = ' ';
            page = words.empty();
            want += want_type == '7' ? "\t" : "query ";
            want += decoded(words);
        }
        FUZZ_AGREE(type == static_cast<unsigned char>(want_type), "the gopher item type is the judged one");
        FUZZ_AGREE(page ? line == nullptr : line && want == std::string(line), "the gopher selector is the judged one");
        free(line);
    } else if (r.scheme == "news") {
        std::string want = name.empty()                               ? ""
                           : name.find('@') != std::string::npos      ? "ARTICLE <" + name + ">"
                           : name.find('*') != std::string::npos      ? "LIST NEWSGROUPS"
                                                                      : "GROUP " + name.substr(0, name.find('/'));
        char* command = HTNews_loadCommand(translated.c_str(), nullptr);
        FUZZ_AGREE(command && want == command, "the news command carries the judged name");
        free(command);
    }
}

// Every byte but letters, digits and '/' as %XX: a decoded name written
// back into an address, where nothing in it is read as a delimiter.
std::string escaped_name(const std::string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if (is_alpha(c) || is_digit(c) || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// An address of scheme S asked through the Map of http://map.test/S/*: the
// rules judge what the Map makes of the http name they read (decoded, dot
// segments resolved) as they judge a client's own address, and the loader
// is handed that name.
void check_mapped(const Reading& r, const std::string& text) {
    const size_t rest = r.scheme.size() + (r.authority ? 3 : 1);
    const std::string asked = "http://map.test/" + r.scheme + "/" + text.substr(rest);
    Reading m;
    if (!read_address(asked, &m) || !well_escaped(m.path)) return;
    if (read_again("http", decoded(m.path.empty() ? "/" : m.path))) {
        std::string ignored;
        FUZZ_AGREE(rules_reading(asked.c_str(), &ignored) == 400, "a path its origin reads as sent is a bad request");
        return;
    }
    const std::string path = origin_reading(m.path.empty() ? "/" : m.path);
    const std::string prefix = "/" + r.scheme + "/";
    if (path.compare(0, prefix.size(), prefix) != 0 || path.find('\0') != std::string::npos) return;
    // What the Map makes: the rest of the decoded name, after the scheme.
    const std::string made = path.substr(prefix.size());
    std::string again;  // the Map's result written back as an address
    if (r.scheme == "news") {
        again = "news:" + escaped_name(made);
    } else {
        const size_t slash = made.find('/');
        // The host part of a name the rules hold runs to its first '/':
        // a '?' or '#' in it makes no address.
        if (made.substr(0, slash).find_first_of("?#") != std::string::npos) {
            FUZZ_AGREE(rules_reading(asked.c_str(), &again) == 400, "a Map result with no host part is a bad request");
            return;
        }
        again = r.scheme + "://" + made.substr(0, slash) +
                (slash == std::string::npos ? "" : escaped_name(made.substr(slash)));
    }
    if (m.has_query) again += "?" + m.query;
    std::string translated;
    const int status = rules_reading(asked.c_str(), &translated);
    Reading t;
    if (!read_address(again, &t) || (r.scheme != "news" && t.host.empty())) {
        FUZZ_AGREE(status == 400, "a Map result that is no address is a bad request");
        return;
    }
    // A result on the host of the Maps is mapped again.
    if (t.scheme == "http" && t.host == "map.test") return;
    std::string name = r.scheme == "http" ? origin_reading(t.path.empty() ? "/" : t.path) : grammar_name(t);
    const bool named = r.scheme != "http";
    if (name_refused(t)) {
        FUZZ_AGREE(status == 400, "a Map result that cannot be sent is a bad request");
        return;
    }
    if (named && r.scheme != "news" && other_spelling(name)) {
        FUZZ_AGREE(status == 400, "a Map result in another spelling is a bad request");
        return;
    }
    if (read_again(r.scheme, named ? name : decoded(t.path.empty() ? "/" : t.path))) {
        FUZZ_AGREE(status == 400, "a Map result its server would read as another is a bad request");
        return;
    }
    std::string origin = "news:";
    if (r.scheme != "news") {
        const int port = t.port ? t.port : default_port(t.scheme);
        std::string host = t.host;
        if (t.ipv6) {
            HTAddress* parsed = HTAddress_new(again.c_str(), nullptr);
            host = parsed ? parsed->host : "";
            HTAddress_delete(parsed);
        }
        origin = t.scheme + "://" + host + (port != default_port(t.scheme) ? ":" + std::to_string(port) : "");
    }
    if (r.scheme == "http" && (name == "(above the root)" || name.find('\0') != std::string::npos)) {
        FUZZ_AGREE(status == 400, "a Map result above the root is a bad request");
        return;
    }
    FUZZ_AGREE(status == (holds_secret(origin + name) ? 403 : 200), "the Fail rule judges what the Map made");
    if (status != 200) return;
    FUZZ_AGREE(judged_address() == origin + name, "the rules judge the Map result in its one form");
    FUZZ_AGREE(!translated.empty(), "the Map result is fetched");
    if (named) check_sent_name(t, name, translated);
    // An ftp login in the Map result is the loader's; no other is sent on.
    HTAddress* fetched = HTAddress_new(translated.c_str(), nullptr);
    FUZZ_AGREE(fetched && text_of(fetched->user) == (r.scheme == "ftp" ? part(t.has_user, t.user) : "-null-"),
               "the login of a Map result goes to its ftp loader alone");
    HTAddress_delete(fetched);
}

void check_parsed(const std::string& text, const Reading& r, HTAddress* a) {
    check_parts(r, a);

    // The one spelling reads back as the same address.
    char* whole = HTAddress_string(a, HT_ADDRESS_LOGIN | HT_ADDRESS_TYPE | HT_ADDRESS_SEARCH);
    HTAddress* again = HTAddress_new(whole, nullptr);
    FUZZ_AGREE(again != nullptr, "the one spelling parses");
    char* whole_again = HTAddress_string(again, HT_ADDRESS_LOGIN | HT_ADDRESS_TYPE | HT_ADDRESS_SEARCH);
    FUZZ_AGREE(strcmp(whole, whole_again) == 0, "the one spelling is idempotent");
    FUZZ_AGREE(text_of(again->host) == text_of(a->host) && HTAddress_port(again) == HTAddress_port(a) &&
                   text_of(again->user) == text_of(a->user) && text_of(again->password) == text_of(a->password) &&
                   text_of(again->type) == text_of(a->type) && text_of(again->query) == text_of(a->query) &&
                   text_of(again->search) == text_of(a->search),
               "the one spelling has the same parts");
    free(whole_again);
    free(whole);
    HTAddress_delete(again);

    // The password span is the password of the grammar.
    size_t from = 0, to = 0;
    BOOL span = HTPasswordSpan(text.c_str(), text.size(), &from, &to);
    if (r.authority) {
        FUZZ_AGREE(span == (r.has_password ? YES : NO), "a password span exactly when there is a password");
        FUZZ_AGREE(!span || text.substr(from, to - from) == r.password, "the span is the password");
    }

    const bool loader_named = r.scheme == "ftp" || r.scheme == "gopher" || r.scheme == "news";
    const bool hosted = r.authority && needs_host(r.scheme);
    if (!hosted && r.scheme != "news") return;
    const int port = r.port ? r.port : default_port(r.scheme);
    // An IPv6 host in its shortest form, which check_parts found to be the
    // grammar's address.
    const std::string host_text = r.ipv6 ? text_of(a->host) : r.host;
    std::string authority;
    if (r.authority) {
        authority = host_text;
        if (port != default_port(r.scheme)) {
            authority += ':';
            authority += std::to_string(port);
        }
    }
    const std::string origin = r.authority ? r.scheme + "://" + authority : r.scheme + ":";

    // The rules judge the host and port of the grammar, and its query apart;
    // an ftp, gopher or news name that cannot be sent as judged is refused
    // before any rule.
    std::string translated;
    int status = rules_reading(text.c_str(), &translated);
    FUZZ_AGREE(status != 400 || HTReq.aaStatus == HTAA_BAD_NAME, "only the path may make a parsed address bad");
    const bool refused = (loader_named || r.scheme == "http") && name_refused(r);
    if (refused) {
        FUZZ_AGREE(status == 400, "a name that cannot be sent is a bad request");
        // Nor does a loader send it when it is asked directly, as kiv asks.
        int type = 0;
        char* line = nullptr;
        const char* why = nullptr;
        char* name = HTAddress_name(a, &why);
        FUZZ_AGREE(!name && why, "the one name of every loader refuses it");
        FUZZ_AGREE(r.scheme != "gopher" || HTGopher_command(text.c_str(), &type, &line, &why) < 0,
                   "the gopher loader refuses the name");
        FUZZ_AGREE(r.scheme != "news" || !HTNews_loadCommand(text.c_str(), nullptr), "the news loader refuses the name");
        free(name);
        free(line);
    }
    // An address on the host of the Maps is what check_mapped asks.
    if (r.scheme == "http" && r.host == "map.test") return;
    // An http path is judged as its origin reads it: a NUL or a step above
    // the root is refused, anything else judged in the origin's reading.
    std::string reading;
    if (r.scheme == "http" && !refused) {
        reading = origin_reading(r.path.empty() ? "/" : r.path);
        if (reading == "(above the root)")
            FUZZ_AGREE(status == 400, "a path above the root is a bad request");
        else if (reading.find('\0') != std::string::npos)
            FUZZ_AGREE(status == 400, "a NUL in the path is a bad request");
        else if (read_again("http", decoded(r.path.empty() ? "/" : r.path)))
            FUZZ_AGREE(status == 400, "a path its origin reads as sent is a bad request");
        else
            FUZZ_AGREE(status == (holds_secret(origin + reading) ? 403 : 200) && HTReq.path &&
                           HTReq.path + origin.size() == reading,
                       "the rules judge the http path as its origin reads it");
    }
    // An ftp, gopher or news name is judged as the grammar names it.
    const std::string name = loader_named ? grammar_name(r) : std::string();
    if (loader_named && !refused) {
        if (r.scheme != "news" && other_spelling(name))
            FUZZ_AGREE(status == 400, "a name in another spelling is a bad request");
        else if (read_again(r.scheme, name))
            FUZZ_AGREE(status == 400, "a name its server would read as another is a bad request");
        else
            FUZZ_AGREE(status == (holds_secret(origin + name) ? 403 : 200) && HTReq.path &&
                           HTReq.path + origin.size() == name,
                       "the rules judge the name the grammar gives");
    }
    if (!refused)
        FUZZ_AGREE(HTReq.path && strncmp(HTReq.path, origin.c_str(), origin.size()) == 0 &&
                       (!r.authority || HTReq.path[origin.size()] == '/' || HTReq.path[origin.size()] == '\0'),
                   "the rules see the host and port of the grammar");
    FUZZ_AGREE(status == 400 || text_of(HTReq.keywords) == part(r.has_query, r.query), "the rules see the query apart");
    if (translated.empty()) return;
    if (loader_named) check_sent_name(r, name, translated);
    if (!hosted) return;

    // What the rules pass on is the same address.
    HTAddress* t = HTAddress_new(translated.c_str(), nullptr);
    FUZZ_AGREE(t != nullptr, "what the rules pass on parses");
    char* type = r.has_type ? HTEscapeRaw(r.type.c_str(), YES) : nullptr;  // passed on escaped
    FUZZ_AGREE(text_of(t->host) == text_of(a->host) && HTAddress_port(t) == port && text_of(t->type) == text_of(type) &&
                   (t->query != nullptr) == r.has_query && (t->search != nullptr) == r.has_search,
               "what the rules pass on has the same host, port, type, query and search");
    free(type);

    // The connection goes to the host and port of the grammar.
    unsigned short connect_port = 0;
    char* host = HTConnectTarget(translated.c_str(), static_cast<unsigned short>(default_port(r.scheme)), &connect_port,
                                 nullptr);
    FUZZ_AGREE(host && a->host == std::string(host) && connect_port == port, "the connection's host and port");
    free(host);

    // The HTTP client asks the host and port of the grammar for its path.
    std::string target, host_line;
    if (r.scheme == "http") {
        FUZZ_AGREE(sent_request(translated.c_str(), &target, &host_line), "the request is sent");
        std::string path = *t->path ? t->path : "/";
        if (t->query) path += std::string("?") + t->query;
        FUZZ_AGREE(target == path, "the request path");
        FUZZ_AGREE(host_line == authority, "the Host line");
        // The path sent reads as the path the rules judged; the query is
        // the origin's own.
        FUZZ_AGREE(origin_reading(target) == reading, "the origin reads the path the rules judged");
    }

    // The copy is named by the scheme, host, port and path of the grammar.
    char* copy = cache_file_name(translated.c_str());
    // An http login is never passed on; an ftp one is, and keeps no copy.
    if (r.has_query || t->user || r.has_type || r.has_search)
        FUZZ_AGREE(copy == nullptr, "no copy with a query, a login, a type or a search");
    if (copy) {
        std::string host_dir = authority;
        size_t colon = host_dir.rfind(':');
        if (colon != std::string::npos) host_dir[colon] = '-';
        const std::string prefix = std::string(kCacheRoot) + "/" + r.scheme + "/" + host_dir;
        FUZZ_AGREE(std::string(copy).compare(0, prefix.size(), prefix) == 0, "the copy's name");
        std::string tail = std::string(copy).substr(prefix.size());
        if (r.scheme == "http") {
            FUZZ_AGREE(tail.compare(0, strlen(t->path), t->path) == 0, "an http copy is named by the path as sent");
        } else {
            // An ftp or gopher copy is named by the name its server reads,
            // in one form: the same for that name written with every byte
            // escaped.
            const std::string welcome = "/.cache_welcome";
            if (name.back() == '/' && tail.size() >= welcome.size() &&
                tail.compare(tail.size() - welcome.size(), welcome.size(), welcome) == 0)
                tail.resize(tail.size() - welcome.size() + 1);
            FUZZ_AGREE(decoded(tail) == name, "the copy is named by the name the rules judged");
            const std::string respelled = r.scheme + "://" + authority + escaped_name(name);
            char* other = cache_file_name(respelled.c_str());
            FUZZ_AGREE(other && std::string(other) == copy, "every spelling of a name finds one copy");
            free(other);
        }
    }
    free(copy);
    HTAddress_delete(t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    set_up_once();
    // Addresses are C strings: the text up to its first NUL.
    const std::string text = fuzz_text(data, size).c_str();
    Reading reading;
    const bool address = read_address(text, &reading);
    HTAddress* a = HTAddress_new(text.c_str(), nullptr);
    FUZZ_AGREE((a != nullptr) == address, "the parse takes what the grammar takes");
    if (a)
        check_parsed(text, reading, a);
    else
        check_refused(text);
    if (a && (reading.scheme == "news" || (reading.authority && needs_host(reading.scheme))))
        check_mapped(reading, text);
    HTAddress_delete(a);
    reset_request_state();
    return 0;
}
