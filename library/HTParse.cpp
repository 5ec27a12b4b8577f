// HTParse: splitting, resolving, simplifying, relating and escaping addresses.
#include "HTParse.h"

#include <cassert>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <arpa/inet.h>

#include "HTString.h"
#include "HTTCP.h"

namespace {

const char* const kModule = "HTParse";

// Byte classes on unsigned values, so that bytes above 0x7F are never
// mistaken for negative arguments of <cctype>.
bool isAlphaByte(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigitByte(unsigned char c) { return c >= '0' && c <= '9'; }
char lowerByte(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<char>(u - 'A' + 'a') : c;
}
bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// A heap copy of a string built here; out of memory is fatal under `label`.
char* heapCopy(const std::string& s, const char* label) {
    char* p = static_cast<char*>(HTMalloc(s.size() + 1, kModule, label));
    memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// Which characters HTEscape keeps, for the bytes 0x20 to 0x7F: a character
// stays when its entry shares a bit with the mask (1 letters, digits and
// * - . @ _; 2 adds +; 4 adds + and /).
constexpr unsigned char kEscapeKeep[96] = {
    // SP !  "  #  $  %  &  '  (  )  *  +  ,  -  .  /
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 6, 0, 7, 7, 4,
    // 0  1  2  3  4  5  6  7  8  9  :  ;  <  =  >  ?
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 0, 0, 0, 0,
    // @  A  B  C  D  E  F  G  H  I  J  K  L  M  N  O
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    // P  Q  R  S  T  U  V  W  X  Y  Z  [  \  ]  ^  _
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 0, 0, 7,
    // `  a  b  c  d  e  f  g  h  i  j  k  l  m  n  o
    0, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    // p  q  r  s  t  u  v  w  x  y  z  {  |  }  ~  DEL
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 0, 0, 0,
};

bool keptByEscape(unsigned char c, unsigned char mask) {
    return c >= 0x20 && c < 0x80 && (kEscapeKeep[c - 0x20] & mask) != 0;
}

// The value of one character of a %xx escape; no character is refused.
int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return c - 87;  // 'a'..'f' give 10..15
}


// The scheme written just before "://" in front of `host`, or empty.
std::string_view schemeBefore(const char* start, const char* host) {
    if (host - start < 3 || memcmp(host - 3, "://", 3) != 0) return {};
    const char* end = host - 3;
    const char* p = end;
    while (p > start) {
        unsigned char c = static_cast<unsigned char>(p[-1]);
        if (!isAlphaByte(c) && !isDigitByte(c) && c != '+' && c != '-' && c != '.') break;
        --p;
    }
    return std::string_view(p, static_cast<size_t>(end - p));
}

// Simplifies the path part `w` in place: "/./" and "x/../" segments go.
// Only the text before the first '?' is touched; the query after it stays
// as it is. A path is simplified as HTSimplify does it: runs of '/'
// collapse, a ".." stays while fewer than two named segments are left, and
// "/./" at the start stays. A `resolved` path, one that a name was resolved
// into, has its dot segments removed as resolving does, from its root: each
// ".." takes the segment before it (an empty one too) or, at the root,
// goes alone, and a path that ends in a dot segment keeps its last '/'.
void simplifyPath(std::string& w, bool resolved = false) {
    // A resolved path starts at its root, written or not.
    const bool rootAdded = resolved && (w.empty() || w[0] != '/');
    if (rootAdded) {
        HT_NO_RESTRICT_WARNING(w.insert(0, "/");)
    }
    size_t end = w.find('?');
    if (end == std::string::npos) end = w.size();
    // A character of the part, with everything from its end read as NUL.
    auto at = [&](size_t k) { return k < end ? w[k] : '\0'; };
    auto begins = [&](size_t k, const char* text) {
        for (size_t n = 0; text[n]; ++n)
            if (at(k + n) != text[n]) return false;
        return true;
    };
    // Named segments: not empty, not "." and not "..".
    auto isDotSegment = [&](size_t k) {
        if (at(k) != '.') return false;
        if (at(k + 1) == '/' || at(k + 1) == '\0') return true;
        return at(k + 1) == '.' && (at(k + 2) == '/' || at(k + 2) == '\0');
    };
    auto erase = [&](size_t from, size_t count) {
        w.erase(from, count);
        end -= count;
    };
    int named = 0;
    for (size_t k = 0; k < end; ++k) {
        size_t seg;
        if (w[k] == '/')
            seg = k + 1;
        else if (k == 0)
            seg = 0;
        else
            continue;
        if (at(seg) != '/' && at(seg) != '\0' && !isDotSegment(seg)) ++named;
    }

    size_t i = 0;
    while (i < end) {
        if (w[i] != '/') {
            ++i;
            continue;
        }
        if ((i != 0 || resolved) && at(i + 1) == '.' && (at(i + 2) == '/' || at(i + 2) == '\0')) {
            if (resolved && at(i + 2) == '\0')
                erase(i + 1, 1);  // a resolved path that ends in "/." keeps its last '/'
            else
                erase(i, 2);
            continue;
        }
        if ((resolved || named > 1) && at(i + 1) == '.' && at(i + 2) == '.' &&
            (at(i + 3) == '/' || at(i + 3) == '\0')) {
            if (resolved && i == 0) {  // nothing above the root: the ".." goes
                erase(1, at(3) == '/' ? 3 : 2);
                continue;
            }
            size_t q = i;
            while (q > 0) {
                --q;
                if (w[q] == '/') break;
            }
            if (begins(q, "/../") || begins(q, "/./") || begins(q, "./")) {
                i += 2;
                continue;
            }
            size_t stop = i + 3;  // just after the ".."
            if (w[q] != '/' && at(stop) == '/') ++stop;
            // A resolved path that ends in ".." keeps the '/' before it.
            if (resolved && at(stop) == '\0') ++q;
            erase(q, stop - q);
            --named;
            i = q;
            continue;
        }
        if (!resolved) {
            size_t k = i + 1;
            while (k < end && w[k] == '/') ++k;
            erase(i + 1, k - i - 1);
        }
        ++i;
    }
    if (rootAdded) w.erase(0, 1);
}

// Removes the dot segments of a path that a name was resolved into, as
// resolving does; a path without a root gains none.
void simplifyResolvedPath(std::string& path) { simplifyPath(path, true); }

// The text of a path up to its query.
std::string_view withoutQuery(std::string_view path) { return path.substr(0, path.find('?')); }

// What a relative path is appended to: the related path up to its last '/'
// before its query, or "/" behind a host without a path (nothing when the
// related address has neither).
std::string mergeBase(const HTURLParts& related) {
    if (related.absolute) {
        std::string base = "/";
        base += withoutQuery(related.absolute);
        base.erase(base.rfind('/') + 1);
        return base;
    }
    if (related.host) return "/";
    if (!related.relative) return {};
    std::string_view base = withoutQuery(related.relative);
    size_t slash = base.rfind('/');
    return std::string(slash == std::string_view::npos ? std::string_view() : base.substr(0, slash + 1));
}

// The host part in the form HTCanon gives it behind its scheme.
std::string canonicalHost(const char* access, const char* host) {
    const std::string prefix = std::string(access ? access : "") + "://";
    char* whole = heapCopy(prefix + host, "HTParse");
    HTCanon(&whole, whole + prefix.size());
    std::string canonical = whole + prefix.size();
    free(whole);
    return canonical;
}

}  // namespace

size_t HTSchemeLength(const char* text, size_t length) {
    if (!text || length == 0 || !isAlphaByte(static_cast<unsigned char>(text[0]))) return 0;
    for (size_t n = 1; n < length; ++n) {
        unsigned char c = static_cast<unsigned char>(text[n]);
        if (c == ':') return n;
        if (!isAlphaByte(c) && !isDigitByte(c) && c != '+' && c != '-' && c != '.') return 0;
    }
    return 0;
}

char* HTStripWhite(char* s) {
    if (!s) return nullptr;
    size_t n = strlen(s);
    while (n > 0 && isWhite(s[n - 1])) s[--n] = '\0';
    while (isWhite(*s)) ++s;
    return s;
}

void HTScanURL(char* name, HTURLParts* parts) {
    if (!parts) return;
    parts->access = parts->host = parts->absolute = parts->relative = parts->anchor = nullptr;
    if (!name) return;

    // The scheme: a letter, then letters, digits, '+', '-' and '.', up to a
    // ':'. Other text before a ':' begins a relative reference
    // ("list?t=12:30"). A leading "URL:" is dropped and the scan goes on.
    char* after = name;
    while (size_t length = HTSchemeLength(after, strlen(after))) {
        after[length] = '\0';
        parts->access = after;
        after += length + 1;
        if (HTStrCaseComp(parts->access, "URL") != 0) break;
        parts->access = nullptr;
    }

    // The fragment: every '#' ends the text before it; the leftmost counts.
    for (char* p = after + strlen(after); p > after;) {
        --p;
        if (*p == '#') {
            *p = '\0';
            parts->anchor = p + 1;
        }
    }

    if (after[0] == '/' && after[1] == '/') {
        // The host part ends at the path or at the query, whichever comes
        // first: an '@' or ':' in the query is no part of the host.
        char* host = after + 2;
        size_t length = strcspn(host, "/?");
        if (host[length] == '?') {
            // The query keeps its '?' as the path ("/" before it implied):
            // the host moves back one place to make room for its end.
            memmove(after + 1, host, length);
            after[1 + length] = '\0';
            parts->host = after + 1;
            parts->absolute = host + length;
        } else {
            parts->host = host;
            if (host[length] == '/') {
                host[length] = '\0';
                parts->absolute = host + length + 1;
            }
        }
    } else if (after[0] == '/') {
        parts->absolute = after + 1;
    } else if (after[0]) {
        parts->relative = after;
    }
}

char* HTParse(const char* aName, const char* relatedName, int wanted) {
    char* name = HTStrDup(aName ? aName : "", kModule, "HTParse");
    char* rel = HTStrDup(relatedName ? relatedName : "", kModule, "HTParse");
    HTURLParts given, related;
    HTScanURL(name, &given);
    HTScanURL(rel, &related);

    // A name with a scheme of its own takes nothing else from the related
    // address; one with the related address's scheme reads as if it had
    // none ("http:g"), as older addresses are written. A name with a host
    // of its own takes its path from nowhere else. The related address's
    // fragment is never taken.
    if (given.access && related.access && HTStrCaseComp(given.access, related.access) != 0)
        related.host = related.absolute = related.relative = nullptr;
    if (given.host) related.absolute = related.relative = nullptr;
    const char* access = given.access ? given.access : related.access;
    const char* host = given.host ? given.host : related.host;

    // The path with its query. A name resolved against an address has the
    // dot segments of its path removed, never leading above its root; a
    // name taken apart alone keeps its path as it is.
    const bool resolving = relatedName && *relatedName;
    std::string path;
    bool ownRoot = false;  // the name's own path, whose '/' is punctuation
    if (given.absolute) {
        path = std::string("/") + given.absolute;
        ownRoot = true;
        if (resolving) simplifyResolvedPath(path);
    } else if (given.relative && given.relative[0] != '?') {
        path = mergeBase(related) + given.relative;
        if (resolving) simplifyResolvedPath(path);
    } else {
        // No path of its own: the related one, with the name's query when
        // it brings one.
        if (related.absolute)
            path = std::string("/") + related.absolute;
        else if (related.relative)
            path = related.relative;
        if (given.relative) path = std::string(withoutQuery(path)) + given.relative;
    }
    if (withoutQuery(path).empty()) {
        HT_NO_RESTRICT_WARNING(path.insert(0, "/");)
    }

    std::string canonical;
    if (host && !given.host && given.relative) {
        // The host a relative name lands on is made canonical.
        canonical = canonicalHost(access, host);
        host = canonical.c_str();
    }

    std::string result;
    const bool punct = (wanted & PARSE_PUNCTUATION) != 0;
    if ((wanted & PARSE_ACCESS) && access) {
        result += access;
        if (punct) result += ':';
    }
    if ((wanted & PARSE_HOST) && host) {
        if (punct) result += "//";
        result += host;
    }
    if (wanted & PARSE_PATH) result += ownRoot && !punct ? path.substr(1) : path;
    if ((wanted & PARSE_ANCHOR) && given.anchor) {
        if (punct) result += '#';
        result += given.anchor;
    }

    free(name);
    free(rel);
    return heapCopy(result, "HTParse");
}

char* HTParseAccess(const char* address, const char* otherwise) {
    char* access = HTParse(address, otherwise, PARSE_ACCESS);
    for (char* c = access; *c; ++c) *c = lowerByte(*c);
    return access;
}

char* HTSimplify(char* filename) {
    if (!filename) {
        HTTrace(HT_TRACE_URL, "HTSimplify.. Bad argument\n");
        return nullptr;
    }
    std::string before;
    if (HTTraceOn(HT_TRACE_URL)) before = filename;

    // Nothing from the first '?' on is looked at.
    std::string_view head(filename, strcspn(filename, "?"));
    size_t start;
    size_t scheme_end = head.rfind("://");
    if (scheme_end != std::string_view::npos) {
        char* path = HTCanon(&filename, filename + scheme_end + 3);
        start = static_cast<size_t>(path - filename);
    } else {
        size_t colon = head.find(":/");
        start = colon == std::string_view::npos ? 0 : colon + 2;
    }

    char* part = filename + start;
    if (part[0] == '/' && part[1] == '/') {
        ++part;
    } else if (HTStrNCaseComp(part, "news:", 5) == 0) {
        for (char* p = part + 5; *p && *p != '/' && *p != '@' && *p != '?'; ++p) *p = lowerByte(*p);
        return filename;
    }

    std::string work(part);
    simplifyPath(work);
    assert(work.size() <= strlen(part));  // simplifying never lengthens a path
    memcpy(part, work.c_str(), work.size() + 1);

    if (HTTraceOn(HT_TRACE_URL))
        HTTrace(HT_TRACE_URL, "HTSimplify.. `%s' simplified to `%s'\n", before.c_str(), filename);
    return filename;
}

char* HTCanon(char** filename, char* host) {
    char* s = *filename;
    // The host part ends where the path, the query or the fragment starts,
    // as the one parse of an address reads it.
    const std::string network_path = std::string("//") + host;
    char* path = host + (HTAddress_pathStart(network_path.c_str()) - 2);
    const std::string scheme(schemeBefore(s, host));
    const std::string written = (scheme.empty() ? "" : scheme + ":") + "//" + std::string(host, path);
    HTAddress* parsed = HTAddress_new(written.c_str(), nullptr);
    if (!parsed || !parsed->host || !*parsed->host) {  // no host name (file:///x), or none that fits: left alone
        HTAddress_delete(parsed);
        return path;
    }
    // The host in its one form, the user information as written, the port
    // unless it is the scheme's default; a name without a dot gets the
    // local domain.
    HTOwnedString authority(HTAddress_authority(parsed, HT_ADDRESS_LOGIN));
    std::string canon = authority.get();
    const char* domain = nullptr;
    if (!strchr(parsed->host, '.') && parsed->host[0] != '[') domain = HTGetDomainName();
    if (domain) {
        size_t at = canon.rfind('@');  // never in the host or the port
        size_t host_at = at == std::string::npos ? 0 : at + 1;
        canon.insert(host_at + strlen(parsed->host), std::string(".") + domain);
    }
    HTAddress_delete(parsed);

    std::string out(s, host);
    out += canon;
    const size_t path_at = out.size();
    out += path;
    if (out.size() > strlen(s)) {
        char* fresh = heapCopy(out, "HTCanon");
        free(s);
        *filename = fresh;
        return fresh + path_at;
    }
    memcpy(s, out.c_str(), out.size() + 1);
    return s + path_at;
}

char* HTRelative(const char* aName, const char* relatedName) {
    if (!aName) aName = "";
    if (!relatedName) relatedName = "";
    const char* after_colon = nullptr;
    const char* last_slash = nullptr;
    int slashes = 0;
    size_t i = 0;
    for (; aName[i] && aName[i] == relatedName[i]; ++i) {
        if (aName[i] == ':') after_colon = aName + i + 1;
        if (aName[i] == '/') {
            last_slash = aName + i;
            ++slashes;
        }
    }

    std::string result;
    if (!after_colon) {
        result = aName;
    } else if (slashes <= 2) {
        result = after_colon;
    } else {
        for (const char* p = relatedName + i; *p && *p != '#'; ++p)
            if (*p == '/') result += "../";
        result += last_slash + 1;
    }
    HTTrace(HT_TRACE_URL, "HTRelative.. `%s' expressed relative to `%s' is `%s'\n", aName,
            relatedName, result.c_str());
    return heapCopy(result, "HTRelative");
}

namespace {

// A copy of str with every byte that `keep` refuses percent-encoded.
template <typename Keep>
char* escaped_copy(const char* str, Keep keep, const char* label) {
    if (!str) return nullptr;
    static const char hex[] = "0123456789ABCDEF";
    size_t escaped = 0;
    for (const char* p = str; *p; ++p)
        if (!keep(static_cast<unsigned char>(*p))) ++escaped;
    char* out = static_cast<char*>(HTMalloc(strlen(str) + 2 * escaped + 1, kModule, label));
    char* q = out;
    for (const char* p = str; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (keep(c)) {
            *q++ = *p;
        } else {
            *q++ = '%';
            *q++ = hex[c >> 4];
            *q++ = hex[c & 0x0F];
        }
    }
    *q = '\0';
    return out;
}

}  // namespace

char* HTEscape(const char* str, unsigned char mask) {
    return escaped_copy(str, [mask](unsigned char c) { return keptByEscape(c, mask); }, "HTEscape");
}

char* HTEscapeRaw(const char* str, BOOL eight_bit) {
    return escaped_copy(
        str, [eight_bit](unsigned char c) { return c > 0x20 && c != 0x7F && (!eight_bit || c < 0x80); },
        "HTEscapeRaw");
}

char* HTUnEscape(char* str) {
    static char empty[] = "";
    if (!str) {
        HTTrace(HT_TRACE_URL, "HTUnEscape.. Called with NULL argument.\n");
        return empty;
    }
    HTUnEscapeLength(str);
    return str;
}

size_t HTUnEscapeLength(char* str) {
    if (!str) return 0;
    char* q = str;
    for (const char* p = str; *p;) {
        if (*p == '%' && p[1] && p[2]) {
            int value = hexValue(static_cast<unsigned char>(p[1])) * 16 +
                        hexValue(static_cast<unsigned char>(p[2]));
            *q++ = static_cast<char>(value & 0xFF);
            p += 3;
        } else if (*p == '%' && p[1]) {
            // One character before the end: its value times 16 is the last
            // byte, and nothing is read past the terminator.
            *q++ = static_cast<char>((hexValue(static_cast<unsigned char>(p[1])) * 16) & 0xFF);
            p += 2;
        } else {
            // A lone '%' at the end stays as it is.
            *q++ = *p++;
        }
    }
    *q = '\0';
    return static_cast<size_t>(q - str);
}

BOOL HTTruncateBadChars(char* str) {
    if (!str) return NO;
    for (char* p = str; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        bool good = c == '\t' || (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFE);
        if (good) continue;
        HTTrace(HT_TRACE_URL, "Illegal..... character in URL: \"%s\"\n", str);
        *p = '\0';
        HTTrace(HT_TRACE_URL, "Truncated... \"%s\"\n", str);
        return YES;
    }
    return NO;
}

// ---------------------------------------------------------------------------
// Addresses: the one parse

namespace {

struct DefaultPort {
    const char* scheme;
    int port;
};
constexpr DefaultPort kDefaultPorts[] = {{"http", 80}, {"ftp", 21}, {"gopher", 70}};

// Whether text[0, length) is `word`, compared without case.
bool sameWord(const char* text, size_t length, const char* word) {
    size_t n = 0;
    while (n < length && word[n] && lowerByte(text[n]) == word[n]) ++n;
    return n == length && !word[n];
}

int defaultPortOf(const char* scheme, size_t length) {
    for (const auto& e : kDefaultPorts)
        if (sameWord(scheme, length, e.scheme)) return e.port;
    return 0;
}

// The schemes of the addresses this system reads or shows.
bool knownScheme(const char* scheme, size_t length) {
    static const char* const kSchemes[] = {"http", "ftp",    "gopher", "news", "file",
                                           "telnet", "tn3270", "rlogin", "wais", "mailto"};
    for (const char* known : kSchemes)
        if (sameWord(scheme, length, known)) return true;
    return false;
}

// Byte classes of RFC 3986.
bool isUnreserved(unsigned char c) {
    return isAlphaByte(c) || isDigitByte(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(unsigned char c) { return c && strchr("!$&'()*+,;=", c) != nullptr; }
bool isHexByte(unsigned char c) { return isDigitByte(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

constexpr size_t kNone = static_cast<size_t>(-1);

// Where the parts of an address lie in its text, each [from, to); found
// without copying anything.
struct Spans {
    size_t scheme = 0;  // the scheme's length; 0 for a network-path or a bare authority
    bool authority = false;
    size_t auth_from = 0, auth_to = 0;
    size_t at = kNone;     // the '@' that ends the user information
    size_t colon = kNone;  // the first ':' of the user information
    size_t host_from = 0, host_to = 0;
    size_t port_from = kNone, port_to = 0;  // after the port's ':'
    size_t path_from = 0, path_to = 0;
    size_t type_from = kNone;  // ftp: the ';' of a type parameter ending the path
    size_t search_from = kNone;  // gopher: the "%09" that ends the path
    size_t query_from = kNone, query_to = 0;
    const char* refusal = nullptr;  // set when the text is no address of this shape
};

// How the text is read: as an address (a scheme or "//" first), or as a
// bare authority (user:password@host:port).
enum class Reading { Address, Bare };

// Locates the parts of the text; only reads, so a signal handler may call it.
void scanAddress(const char* text, size_t length, Reading reading, Spans* s) {
    size_t p = 0;
    bool needs_host = false;
    if (reading == Reading::Bare) {
        s->authority = true;
    } else {
        s->scheme = HTSchemeLength(text, length);
        if (s->scheme) {
            p = s->scheme + 1;
            needs_host = defaultPortOf(text, s->scheme) != 0;
        } else if (!(length >= 2 && text[0] == '/' && text[1] == '/')) {
            s->refusal = "the text is no absolute address";
            return;
        }
        if (needs_host) {
            // Where the host must stand, whatever number of slashes leads to it.
            size_t slashes = 0;
            while (p + slashes < length && text[p + slashes] == '/') ++slashes;
            if (slashes != 2) s->refusal = "the address has no \"//\" before its host";
            p += slashes;
            s->authority = true;
        } else if (p + 1 < length && text[p] == '/' && text[p + 1] == '/') {
            p += 2;
            s->authority = true;
        }
    }
    if (s->authority) {
        s->auth_from = p;
        size_t end = p;
        while (end < length && text[end] != '/' && text[end] != '?' && text[end] != '#') ++end;
        s->auth_to = end;
        for (size_t i = p; i < end; ++i)
            if (text[i] == '@') s->at = i;
        size_t host = p;
        if (s->at != kNone) {
            for (size_t i = p; i < s->at && s->colon == kNone; ++i)
                if (text[i] == ':') s->colon = i;
            host = s->at + 1;
        }
        s->host_from = host;
        size_t host_end = host;
        if (host < end && text[host] == '[') {
            while (host_end < end && text[host_end] != ']') ++host_end;
            if (host_end == end) {
                if (!s->refusal) s->refusal = "the IPv6 address of the address has no ']'";
            } else {
                ++host_end;
                if (host_end < end && text[host_end] != ':' && !s->refusal)
                    s->refusal = "text follows the IPv6 address of the address";
            }
        } else {
            while (host_end < end && text[host_end] != ':') ++host_end;
        }
        s->host_to = host_end;
        if (host_end < end) {
            s->port_from = host_end + 1;
            s->port_to = end;
        }
        p = end;
    }
    s->path_from = p;
    size_t q = p;
    while (q < length && text[q] != '?' && text[q] != '#') ++q;
    s->path_to = q;
    if (q < length && text[q] == '?') {
        s->query_from = q + 1;
        size_t r = q + 1;
        while (r < length && text[r] != '#') ++r;
        s->query_to = r;
    }
    if (s->scheme && sameWord(text, s->scheme, "ftp")) {
        // ";type=" after the last ';' of the path's last segment.
        size_t semi = kNone;
        for (size_t i = s->path_to; i > s->path_from && text[i - 1] != '/'; --i)
            if (text[i - 1] == ';') {
                semi = i - 1;
                break;
            }
        if (semi != kNone && s->path_to - semi > 6 && sameWord(text + semi + 1, 5, "type="))
            s->type_from = semi;
    }
    if (s->scheme && sameWord(text, s->scheme, "gopher")) {
        // The selector ends at the first escaped TAB; the search follows.
        for (size_t i = s->path_from; i + 2 < s->path_to; ++i)
            if (text[i] == '%' && text[i + 1] == '0' && text[i + 2] == '9') {
                s->search_from = i;
                break;
            }
    }
}

// Why the authority located by scanAddress does not fit the grammar; NULL
// when it fits. The host is checked as written; HTAddress_new makes its one
// form.
const char* authorityRefusal(const char* text, const Spans& s) {
    if (s.at != kNone) {
        for (size_t i = s.auth_from; i < s.at; ++i) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            if (c == '%' && i + 2 < s.at && isHexByte(static_cast<unsigned char>(text[i + 1])) &&
                isHexByte(static_cast<unsigned char>(text[i + 2]))) {
                i += 2;
                continue;
            }
            if (c == '@') return "the user information of the address holds an '@'";
            if (!isUnreserved(c) && !isSubDelim(c) && c != ':')
                return "the user information of the address holds a character an address cannot hold";
        }
    }
    if (s.host_from == s.host_to || text[s.host_from] != '[') {
        for (size_t i = s.host_from; i < s.host_to; ++i) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            if (c == '%') return "the host of the address is escaped";
            if (!isUnreserved(c) && !isSubDelim(c))
                return "the host of the address holds a character an address cannot hold";
        }
    }
    if (s.port_from != kNone) {
        long value = 0;
        for (size_t i = s.port_from; i < s.port_to; ++i) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            if (c == ':') return "the address names two ports";
            if (!isDigitByte(c)) return "the port of the address is not a number from 1 to 65535";
            if (value <= 65535) value = value * 10 + (c - '0');
        }
        if (s.port_from < s.port_to && (value < 1 || value > 65535))
            return "the port of the address is not a number from 1 to 65535";
    }
    return nullptr;
}

// The host in its one form, or NULL with *why set.
char* canonicalHost(const char* written, size_t length, bool needs_host, const char** why) {
    std::string host(written, length);
    for (char& c : host) c = lowerByte(c);
    if (!host.empty() && host[0] == '[') {
        std::string inner = host.substr(1, host.size() - 2);
        in6_addr address{};
        char shortest[INET6_ADDRSTRLEN];
        if (inet_pton(AF_INET6, inner.c_str(), &address) != 1 ||
            !inet_ntop(AF_INET6, &address, shortest, sizeof shortest)) {
            *why = "the host of the address is no IPv6 address";
            return nullptr;
        }
        host = std::string("[") + shortest + "]";
    } else {
        // Trailing dots name the same host.
        while (!host.empty() && host.back() == '.') host.pop_back();
        if (host.empty() && needs_host) {
            *why = "the address names no host";
            return nullptr;
        }
        if (!host.empty() && isDigitByte(static_cast<unsigned char>(host[0])) &&
            host.find_first_not_of("0123456789abcdefx.") == std::string::npos) {
            in_addr numeric{};
            char dotted[INET_ADDRSTRLEN];
            if (inet_aton(host.c_str(), &numeric) && inet_ntop(AF_INET, &numeric, dotted, sizeof dotted))
                host = dotted;
        }
    }
    return heapCopy(host, "HTAddress_new");
}

char* spanCopy(const char* text, size_t from, size_t to) {
    return heapCopy(std::string(text + from, to - from), "HTAddress_new");
}

}  // namespace

int HTDefaultPort(const char* scheme) { return scheme ? defaultPortOf(scheme, strlen(scheme)) : 0; }

BOOL HTSchemeNeedsHost(const char* scheme, size_t length) {
    return scheme && defaultPortOf(scheme, length) ? YES : NO;
}

HTAddress* HTAddress_new(const char* text, const char** why) {
    const char* ignored = nullptr;
    if (!why) why = &ignored;
    if (!text) {
        *why = "the text is no absolute address";
        return nullptr;
    }
    const size_t length = strlen(text);
    Spans s;
    scanAddress(text, length, Reading::Address, &s);
    if (!s.refusal && s.authority) s.refusal = authorityRefusal(text, s);
    if (s.refusal) {
        *why = s.refusal;
        return nullptr;
    }
    char* host = nullptr;
    if (s.authority) {
        host = canonicalHost(text + s.host_from, s.host_to - s.host_from, defaultPortOf(text, s.scheme) != 0, why);
        if (!host) return nullptr;
    }
    auto* a = static_cast<HTAddress*>(HTCalloc(sizeof(HTAddress), kModule, "HTAddress_new"));
    if (s.scheme) {
        a->access = spanCopy(text, 0, s.scheme);
        for (char* c = a->access; *c; ++c) *c = lowerByte(*c);
    }
    if (s.at != kNone) {
        a->user = spanCopy(text, s.auth_from, s.colon != kNone ? s.colon : s.at);
        if (s.colon != kNone) a->password = spanCopy(text, s.colon + 1, s.at);
    }
    a->host = host;
    if (s.port_from != kNone)
        for (size_t i = s.port_from; i < s.port_to; ++i) a->port = a->port * 10 + (text[i] - '0');
    size_t path_end = s.type_from != kNone ? s.type_from : s.search_from != kNone ? s.search_from : s.path_to;
    a->path = spanCopy(text, s.path_from, path_end);
    if (s.type_from != kNone) a->type = spanCopy(text, s.type_from + 6, s.path_to);
    if (s.search_from != kNone) a->search = spanCopy(text, s.search_from + 3, s.path_to);
    if (s.query_from != kNone) a->query = spanCopy(text, s.query_from, s.query_to);
    return a;
}

void HTAddress_delete(HTAddress* address) {
    if (!address) return;
    for (char* part : {address->access, address->user, address->password, address->host, address->path,
                       address->type, address->query, address->search})
        free(part);
    free(address);
}

int HTAddress_port(const HTAddress* address) {
    if (!address) return 0;
    return address->port ? address->port : HTDefaultPort(address->access);
}

namespace {

std::string authorityText(const HTAddress* a, int form) {
    std::string out;
    if (!a->host) return out;
    if ((form & HT_ADDRESS_LOGIN) && a->user) {
        out += a->user;
        if (a->password) out += std::string(":") + a->password;
        out += '@';
    }
    out += a->host;
    if (a->port && a->port != HTDefaultPort(a->access)) {
        out += ':';
        out += std::to_string(a->port);
    }
    return out;
}

// The path ("/" when it is empty behind a host), the parts that form asks
// for, "?" and the query.
std::string targetText(const HTAddress* a, int form) {
    std::string out = (a->host && !*a->path) ? "/" : a->path;
    if ((form & HT_ADDRESS_TYPE) && a->type) out += std::string(";type=") + a->type;
    if ((form & HT_ADDRESS_SEARCH) && a->search) out += std::string("%09") + a->search;
    if (a->query) out += std::string("?") + a->query;
    return out;
}

}  // namespace

char* HTAddress_authority(const HTAddress* address, int form) {
    return heapCopy(address ? authorityText(address, form) : std::string(), "HTAddress_authority");
}

char* HTAddress_string(const HTAddress* a, int form) {
    if (!a) return nullptr;
    std::string out;
    if (a->access) out += std::string(a->access) + ":";
    if (a->host) out += "//" + authorityText(a, form);
    out += targetText(a, form);
    return heapCopy(out, "HTAddress_string");
}

char* HTAddress_target(const HTAddress* address) {
    return address ? heapCopy(targetText(address, 0), "HTAddress_target") : nullptr;
}

namespace {

// A part of an address decoded, NUL bytes included.
std::string decodedPart(const char* text) {
    std::string work = text ? text : "";
    work.resize(HTUnEscapeLength(work.data()));
    return work;
}

// Whether every '%' of a part of an address begins an escape of two hex
// digits: any other '%' would read otherwise once the bytes around it are
// escaped on the way to the loader.
// Whether text can stand on a command line: no CR, LF or NUL.
bool lineSafe(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; }

}  // namespace

BOOL HTWellEscaped(const char* text) {
    for (const char* p = text; p && *p; ++p)
        if (*p == '%' && !(isHexByte(static_cast<unsigned char>(p[1])) && isHexByte(static_cast<unsigned char>(p[2]))))
            return NO;
    return YES;
}

char* HTAddress_name(const HTAddress* a, const char** why) {
    const char* ignored = nullptr;
    if (!why) why = &ignored;
    *why = nullptr;
    if (!a || !a->access) return nullptr;
    const std::string scheme = a->access;
    std::string name = decodedPart(a->host && !*a->path ? "/" : a->path);
    const std::string query = decodedPart(a->query);
    if ((scheme == "ftp" || scheme == "gopher" || scheme == "news") &&
        !(HTWellEscaped(a->path) && HTWellEscaped(a->query) && HTWellEscaped(a->search))) {
        *why = "the name holds a '%' that begins no escape (write it %25)";
        return nullptr;
    }
    // A query is apart from the name the rules judge: only a gopher search
    // item has one, its search words.
    if (scheme == "http") {
        // The origin reads the path as it is sent; the query is its own.
        if (!HTWellEscaped(a->path)) *why = "the path holds a '%' that begins no escape (write it %25)";
    } else if (scheme == "ftp") {
        if (!lineSafe(name))
            *why = "the ftp name holds a line break or NUL";
        else if (a->query)
            *why = "an ftp address has no query (write a '?' of the name as %3F)";
    } else if (scheme == "gopher") {
        // The selector is sent up to a TAB; a search item's words, and the
        // search after an escaped TAB, are sent after one.
        const char type = name.size() > 1 ? name[1] : '1';
        const bool words = (type == '7' || type == '2') && !a->search;
        if (!lineSafe(name) || name.find('\t') != std::string::npos || !lineSafe(query) ||
            !lineSafe(decodedPart(a->search)))
            *why = "the gopher selector holds a TAB, a line break or NUL";
        else if (a->query && !words)
            *why = "only the address of a gopher search item has a query (write a '?' of the selector as %3F)";
    } else if (scheme == "news") {
        // An argument of an NNTP command: no blank, no control byte.
        if (a->host) {
            *why = "a news address names no server: the news server is the proxy's own";
        } else if (a->query) {
            *why = "a news name holds no '?' (write it %3F)";
        } else {
            for (char c : name)
                if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
                    *why = "the news name holds a blank or a control byte";
        }
        if (!*why && name.find('@') != std::string::npos) {
            // A message-id is one name with or without its angle brackets.
            if (name.size() > 2 && name.front() == '<' && name.back() == '>') name = name.substr(1, name.size() - 2);
            if (name.find_first_of("<>") != std::string::npos)
                *why = "the message-id has unmatched angle brackets";
        } else {
            for (char& c : name) c = lowerByte(c);
        }
    } else {
        return nullptr;
    }
    return *why ? nullptr : heapCopy(name, "HTAddress_name");
}

size_t HTAddress_pathStart(const char* text) {
    if (!text) return 0;
    Spans s;
    scanAddress(text, strlen(text), Reading::Address, &s);
    return s.scheme || s.authority ? s.path_from : 0;
}

BOOL HTPasswordSpan(const char* address, size_t length, size_t* from, size_t* to) {
    if (!address) return NO;
    size_t scheme = HTSchemeLength(address, length);
    bool is_address = scheme ? knownScheme(address, scheme) ||
                                   (scheme + 2 < length && address[scheme + 1] == '/' && address[scheme + 2] == '/')
                             : length >= 2 && address[0] == '/' && address[1] == '/';
    Spans s;
    scanAddress(address, length, is_address ? Reading::Address : Reading::Bare, &s);
    if (!s.authority || s.at == kNone || s.colon == kNone) return NO;
    *from = s.colon + 1;
    *to = s.at;
    return YES;
}

char* HTMaskPassword(const char* address) {
    std::string text = address ? address : "";
    size_t from = 0, to = 0;
    if (HTPasswordSpan(text.c_str(), text.size(), &from, &to)) text.replace(from, to - from, HT_PASSWORD_MASK);
    return HTStrDup(text.c_str(), kModule, "HTMaskPassword");
}
