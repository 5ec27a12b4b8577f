// HTParse resolving a reference against a base, compared with the
// resolution of RFC 3986 section 5.2 written out here step by step. The
// input is the reference, a newline and the base (without a newline, the
// base of the RFC's examples); each is read up to its first NUL, as a C
// string is. Whatever the input, HTParse returns for every mask; and the
// parts asked for one by one make up the whole address.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "FuzzOracle.h"
#include "HTParse.h"
#include "HTTCP.h"

namespace {

struct Reference {
    bool hasScheme = false;
    std::string scheme;
    bool hasAuthority = false;
    std::string authority;
    std::string path;
    bool hasQuery = false;
    std::string query;
    bool hasFragment = false;
    std::string fragment;
};

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool sameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then ':'. Text that
// does not fit begins a relative reference.
size_t schemeLength(const std::string& s) {
    if (s.empty() || !isAlpha(s[0])) return 0;
    for (size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == ':') return i;
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return 0;
    }
    return 0;
}

// The components, as the regular expression of appendix B splits them.
// Two readings of the library's own are kept: a leading "URL:" is no
// scheme, and a fragment ends at a second '#'.
Reference split(std::string s) {
    Reference r;
    while (size_t n = schemeLength(s)) {
        r.scheme = s.substr(0, n);
        s.erase(0, n + 1);
        r.hasScheme = !sameIgnoringCase(r.scheme, "URL");
        if (r.hasScheme) break;
    }
    size_t hash = s.find('#');
    if (hash != std::string::npos) {
        r.hasFragment = true;
        r.fragment = s.substr(hash + 1);
        r.fragment.erase(std::min(r.fragment.find('#'), r.fragment.size()));
        s.erase(hash);
    }
    if (s.compare(0, 2, "//") == 0) {
        size_t end = s.find_first_of("/?", 2);
        if (end == std::string::npos) end = s.size();
        r.hasAuthority = true;
        r.authority = s.substr(2, end - 2);
        s.erase(0, end);
    }
    size_t question = s.find('?');
    if (question != std::string::npos) {
        r.hasQuery = true;
        r.query = s.substr(question + 1);
        s.erase(question);
    }
    r.path = s;
    return r;
}

// 5.2.4: remove_dot_segments.
std::string removeDotSegments(std::string input) {
    std::string output;
    while (!input.empty()) {
        if (input.compare(0, 3, "../") == 0) {
            input.erase(0, 3);
        } else if (input.compare(0, 2, "./") == 0) {
            input.erase(0, 2);
        } else if (input.compare(0, 3, "/./") == 0) {
            input.erase(0, 2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.compare(0, 4, "/../") == 0 || input == "/..") {
            input = input.size() == 3 ? std::string("/") : input.substr(3);
            size_t last = output.rfind('/');
            output.erase(last == std::string::npos ? 0 : last);
        } else if (input == "." || input == "..") {
            input.clear();
        } else {
            size_t end = input.find('/', input[0] == '/' ? 1 : 0);
            if (end == std::string::npos) end = input.size();
            output += input.substr(0, end);
            input.erase(0, end);
        }
    }
    return output;
}

// A path without a root (that of an address such as "p:a/b") is resolved
// by the library as if it stood under one, which it then drops: so a ".."
// never gives it a root of its own ("a/../g" gives "g", where the steps of
// 5.2.4 give "/g").
std::string removeDots(const std::string& path) {
    if (!path.empty() && path[0] == '/') return removeDotSegments(path);
    return removeDotSegments("/" + path).substr(1);
}

// 5.2.3: merge.
std::string merge(const Reference& base, const std::string& path) {
    if (base.hasAuthority && base.path.empty()) return "/" + path;
    size_t slash = base.path.rfind('/');
    return (slash == std::string::npos ? std::string() : base.path.substr(0, slash + 1)) + path;
}

// 5.2.2: transform references, in its form for older addresses: a
// reference with the base's scheme reads as if it had none ("http:g"). The
// library writes the scheme as the reference spells it.
Reference transform(Reference r, const Reference& base) {
    const std::string spelling = r.hasScheme ? r.scheme : base.scheme;
    if (r.hasScheme && sameIgnoringCase(r.scheme, base.scheme)) r.hasScheme = false;
    Reference t;
    if (r.hasScheme) {
        t = r;
        t.path = removeDots(r.path);
    } else {
        if (r.hasAuthority) {
            t.hasAuthority = true;
            t.authority = r.authority;
            t.path = removeDots(r.path);
            t.hasQuery = r.hasQuery;
            t.query = r.query;
        } else {
            if (r.path.empty()) {
                t.path = base.path;
                t.hasQuery = r.hasQuery || base.hasQuery;
                t.query = r.hasQuery ? r.query : base.query;
            } else {
                t.path = removeDots(r.path[0] == '/' ? r.path : merge(base, r.path));
                t.hasQuery = r.hasQuery;
                t.query = r.query;
            }
            t.hasAuthority = base.hasAuthority;
            t.authority = base.authority;
        }
        t.hasScheme = true;
    }
    t.scheme = spelling;
    t.hasFragment = r.hasFragment;
    t.fragment = r.fragment;
    return t;
}

// 5.3: component recomposition. The library writes an empty path as "/"
// (a request always names a path).
std::string recompose(const Reference& t, const std::string& authority) {
    std::string result;
    if (t.hasScheme) result += t.scheme + ":";
    if (t.hasAuthority) result += "//" + authority;
    result += t.path.empty() ? "/" : t.path;
    if (t.hasQuery) result += "?" + t.query;
    if (t.hasFragment) result += "#" + t.fragment;
    return result;
}

// The host that a relative path or a query alone lands on is made canonical
// by the library, in the one form of the address parse: a name in lower case
// without trailing dots, an IPv4 address in any form the resolver takes as
// a dotted quad, an IPv6 address in its shortest form, no port that is the
// scheme's default. An authority that does not fit the grammar of RFC 3986
// (userinfo = *( unreserved / pct-encoded / sub-delims / ":" ) "@", a host
// of unreserved and sub-delims only (an escaped host is refused) or an IPv6
// address in brackets, a port of digits from 1 to 65535 or none), or that
// names no host, stays as written. Read here from that grammar, with the
// resolver's own reading of numeric hosts.
int defaultPort(const std::string& scheme) {
    static const struct {
        const char* scheme;
        int port;
    } ports[] = {{"http", 80}, {"ftp", 21}, {"gopher", 70}};
    for (const auto& p : ports)
        if (sameIgnoringCase(scheme, p.scheme)) return p.port;
    return 0;
}

bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) { return c != '\0' && std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }
bool isHex(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// userinfo = *( unreserved / pct-encoded / sub-delims / ":" )
bool fitsUserinfo(const std::string& user) {
    for (size_t i = 0; i < user.size(); ++i) {
        const char c = user[i];
        if (c == '%' && i + 2 < user.size() && isHex(user[i + 1]) && isHex(user[i + 2])) {
            i += 2;
            continue;
        }
        if (!isUnreserved(c) && !isSubDelim(c) && c != ':') return false;
    }
    return true;
}

std::string lowerCase(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The host in its one form; false when it does not fit.
bool canonicalHost(const std::string& written, std::string* host) {
    if (written.empty()) return false;
    if (written[0] == '[') {
        if (written.back() != ']') return false;
        const std::string inside = written.substr(1, written.size() - 2);
        unsigned char bytes[16];
        char shortest[INET6_ADDRSTRLEN];
        if (inet_pton(AF_INET6, inside.c_str(), bytes) != 1 ||
            !inet_ntop(AF_INET6, bytes, shortest, sizeof shortest))
            return false;
        std::string bracketed(1, '[');
        bracketed.append(shortest);
        bracketed.push_back(']');
        *host = std::move(bracketed);
        return true;
    }
    for (char c : written)
        if (!isUnreserved(c) && !isSubDelim(c)) return false;
    std::string name = written;
    while (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty()) return false;
    struct in_addr ipv4;
    if (inet_aton(name.c_str(), &ipv4) != 0) {
        *host = inet_ntoa(ipv4);
        return true;
    }
    *host = lowerCase(name);
    return true;
}

std::string canonicalAuthority(const Reference& t) {
    const std::string& written = t.authority;
    const size_t at = written.find('@');
    if (at != std::string::npos && !fitsUserinfo(written.substr(0, at))) return written;
    const std::string user = at == std::string::npos ? "" : written.substr(0, at + 1);
    std::string hostport = at == std::string::npos ? written : written.substr(at + 1);
    // The port follows the last ':' outside an IPv6 address's brackets.
    const size_t close = hostport.rfind(']');
    const size_t colon = hostport.find(':', close == std::string::npos ? 0 : close);
    // port = *DIGIT: an empty one is no port.
    long port = 0;
    if (colon != std::string::npos) {
        const std::string digits = hostport.substr(colon + 1);
        for (char c : digits) {
            if (!isDigit(c)) return written;
            port = std::min(port * 10 + (c - '0'), 100000L);
        }
        if (!digits.empty() && (port < 1 || port > 65535)) return written;
        hostport.erase(colon);
    }
    std::string host;
    if (!canonicalHost(hostport, &host)) return written;
    std::string canonical = user;
    canonical += host;
    if (port != 0 && port != defaultPort(t.scheme)) canonical.append(":").append(std::to_string(port));
    return canonical;
}

std::string parse(const std::string& reference, const std::string& base, int wanted) {
    char* got = HTParse(reference.c_str(), base.c_str(), wanted);
    FUZZ_AGREE(got != nullptr, "HTParse returns an address");
    std::string text = got;
    free(got);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool named = (HTSetHostName("fuzzhost"), true);  // no local domain to add
    (void)named;
    std::string text = fuzz_text(data, size);
    size_t newline = text.find('\n');
    std::string reference = text.substr(0, newline);
    std::string base = newline == std::string::npos ? "http://a/b/c/d;p?q" : text.substr(newline + 1);
    reference = reference.c_str();
    base = base.c_str();

    std::string whole;
    for (int wanted = 0; wanted <= PARSE_ALL; ++wanted) {
        std::string got = parse(reference, base, wanted);
        if (wanted == PARSE_ALL) whole = got;
    }
    std::string parts;
    for (int part : {PARSE_ACCESS, PARSE_HOST, PARSE_PATH, PARSE_ANCHOR})
        parts += parse(reference, base, part | PARSE_PUNCTUATION);
    FUZZ_AGREE(parts == whole, "the parts make up the whole address");

    // Resolution is defined against a base with a scheme.
    Reference b = split(base);
    if (!b.hasScheme) return 0;
    const Reference r = split(reference);
    Reference t = transform(r, b);
    // A relative path or a query alone lands on the base's authority, which
    // is then written in its one form; any other reference keeps the
    // authority as written.
    const bool lands = t.hasAuthority && !r.hasAuthority && (r.path.empty() ? r.hasQuery : r.path[0] != '/');
    const std::string expected = recompose(t, lands ? canonicalAuthority(t) : t.authority);
    FUZZ_AGREE(whole == expected, "the resolved address");
    return 0;
}
