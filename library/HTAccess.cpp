// HTAccess: request records, methods, the protocol registry and loading.
#include "HTAccess.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <arpa/inet.h>

#include "HTAABrow.h"
#include "HTError.h"
#include "HTFTP.h"
#include "HTFWriter.h"
#include "HTFile.h"
#include "HTFormat.h"
#include "HTGopher.h"
#include "HTHostHooks.h"
#include "HTNews.h"
#include "HTParse.h"
#include "HTRules.h"
#include "HTString.h"
#include "HTTP.h"
#include "HTTelnet.h"
#include "HTWSRC.h"

char* HTClientHost = nullptr;
FILE* HTLogFile = nullptr;
BOOL HTForceReload = NO;
BOOL HTSecure = NO;
char* HTServerPhysical = nullptr;
BOOL HTProxyMode = NO;
char* HTProxyHeaders = nullptr;
long HTBodyTimeOut = 0;
long HTBodyOriginTimeOut = 0;
void (*HTBodyForwardHook)(BOOL starts) = nullptr;
BOOL HTUsingProxy = NO;
int HTMaxRedirections = 10;
BOOL HTSendFrom = NO;
char* HTCacheDir = nullptr;
char* HTSaveLocallyDir = strdup("/tmp/");  // owned, like every string setting
const char* HTLibraryVersion = "2.17";

char* HTDefaultHomePage = strdup("http://localhost/");
char* HTDefaultRemoteHomePage = strdup("http://localhost/");
char* HTRemoteHomeFile = strdup("/etc/kiv-remote.url");
char* HTDefaultWAISGateway = strdup("http://localhost:8001/");
char* HTProblemReportAddress = strdup("vexa-bugs@localhost");

namespace {

constexpr const char* kModule = "HTAccess";

const char* const method_names[] = {"INVALID-METHOD", "GET",        "HEAD",    "POST",
                                    "PUT",            "DELETE",     "CHECKOUT", "CHECKIN",
                                    "SHOWMETHOD",     "LINK",       "UNLINK"};
constexpr int kMethods = sizeof(method_names) / sizeof(method_names[0]);

HTList* protocols = nullptr;  // HTProtocol, newest first

// What a resolution made of a document's address: the physical address it
// stored and the logical address it started from. A later resolution of the
// same document starts again from the logical address, so that a proxy or
// gateway (or a rule) is not applied a second time to its own result. Kept
// by the anchor's address, which names one anchor at a time and outlives a
// deleted anchor harmlessly.
struct Resolution {
    char* address;   // owned
    char* physical;  // owned
    char* logical;   // owned
};
HTList* resolutions = nullptr;

Resolution* find_resolution(const char* address) {
    HTList* cur = resolutions;
    while (auto* r = static_cast<Resolution*>(HTList_nextObject(&cur)))
        if (strcmp(r->address, address) == 0) return r;
    return nullptr;
}

void remember_resolution(HTParentAnchor* anchor, const char* logical) {
    Resolution* r = find_resolution(anchor->address);
    if (!r) {
        r = static_cast<Resolution*>(HTCalloc(sizeof(Resolution), kModule, "HTResolvePhysical"));
        r->address = HTStrDup(anchor->address, kModule, "HTResolvePhysical");
        if (!resolutions) resolutions = HTList_new();
        HTList_addObject(resolutions, r);
    }
    HTSACopy(&r->physical, HTAnchor_physical(anchor));
    HTSACopy(&r->logical, logical);
}

// The logical address of an anchor: the physical address it already has
// (a loader may have set it, as the file loader does for its FTP fallback),
// unless that is what an earlier resolution made, in which case the address
// that resolution started from.
const char* logical_address(HTParentAnchor* anchor) {
    const char* physical = HTAnchor_physical(anchor);
    if (!physical || !*physical) return anchor->address;
    Resolution* r = find_resolution(anchor->address);
    if (r && r->physical && strcmp(r->physical, physical) == 0) return r->logical;
    return physical;
}

// An environment variable that is set and not empty, else NULL.
const char* env_value(const char* name) {
    const char* value = getenv(name);
    return value && *value ? value : nullptr;
}

// prefix + middle + suffix, for the names of environment variables.
char* env_name(const char* prefix, const char* middle, const char* suffix) {
    size_t length = strlen(prefix) + strlen(middle) + strlen(suffix) + 1;
    char* name = static_cast<char*>(HTMalloc(length, kModule, "HTLoad"));
    snprintf(name, length, "%s%s%s", prefix, middle, suffix);
    return name;
}

// A proxy setting of the environment: the address the loader puts before
// the document's address, or why the value cannot be used.
struct ProxySetting {
    std::string prefix;   // "http://host[:port]/"; empty when none is set or it cannot be used
    std::string problem;  // names the variable and its value (password masked); empty when usable
};

// Why a proxy's value cannot be used, "" when it can; *prefix gets what the
// loader puts before an address. The forms curl and wget take are read:
// "http://host:port/", "http://host:port" and "host:port" (http assumed),
// each also without the port (80); user information is not sent and is
// dropped. The value is read by the one parse of an address, so anything
// it refuses is refused here too, as are another scheme and a path.
std::string read_proxy_value(const std::string& value, std::string* prefix) {
    const size_t scheme = HTSchemeLength(value.c_str(), value.size());
    const bool written = scheme > 0 && value.compare(scheme, 3, "://") == 0;
    const std::string text = written ? value : "http://" + value;
    const char* why = nullptr;
    HTAddress* parsed = HTAddress_new(text.c_str(), &why);
    if (!parsed) return why ? why : "it is no address";
    std::string problem;
    if (strcmp(parsed->access, "http") != 0)
        problem = std::string("a proxy is reached by http, not ") + parsed->access;
    else if (!parsed->host || !*parsed->host)
        problem = "it names no host";
    else if ((*parsed->path && strcmp(parsed->path, "/") != 0) || parsed->query)
        problem = "it has a path";
    if (problem.empty()) {
        HTOwnedString authority(HTAddress_authority(parsed, 0));
        *prefix = std::string("http://") + authority.get() + "/";
    }
    HTAddress_delete(parsed);
    return problem;
}

// The proxy for a scheme: "<scheme>_proxy", else the same name in upper
// case. Under CGI (GATEWAY_INTERFACE set) an upper-case HTTP_PROXY is the
// client's "Proxy:" header field, not a setting, and is not used.
ProxySetting proxy_for(const char* access) {
    ProxySetting setting;
    HTOwnedString name(env_name("", access, "_proxy"));
    const char* value = env_value(name.get());
    if (!value) {
        for (char* p = name.get(); *p; ++p) *p = HTAsciiUpper(*p);
        if (!(strcmp(name.get(), "HTTP_PROXY") == 0 && getenv("GATEWAY_INTERFACE"))) value = env_value(name.get());
    }
    if (!value) return setting;
    std::string why = read_proxy_value(value, &setting.prefix);
    if (!why.empty()) {
        setting.prefix.clear();
        HTOwnedString shown(HTMaskPassword(value));
        setting.problem = std::string("the proxy setting ") + name.get() + "=" + shown.get() +
                          " cannot be used: " + why + "; write http://host:port/ or host:port";
    }
    return setting;
}

// One item of a no_proxy list: a host name or an ending of one, read as a
// parsed host is (lower case, no trailing dot, a numeric IPv4 address in
// any spelling as its dotted quad), and a port.
struct ProxyExclusion {
    std::string host;  // empty: the item names no host and matches nothing
    int port = 0;      // 1 to 65535, or 0 for any port
};

// Reads the item [from, to) by the one parse of an address, as the
// authority "host[:port]" of a network path. "" when it can be used, else
// why not.
std::string read_exclusion(const char* from, const char* to, ProxyExclusion* item) {
    const std::string text(from, to);
    // "*" is every host only as the whole list, as other clients read it.
    if (text == "*") return "a * names every host only as the whole list";
    // An empty port would be read as the scheme's default: here it names none.
    if (text.back() == ':') return "the port of the address is not a number from 1 to 65535";
    if (text[0] != '[' && text.find(':') != text.rfind(':')) return "an IPv6 address is written in brackets ([::1])";
    const char* why = nullptr;
    HTAddress* parsed = HTAddress_new(("//" + text).c_str(), &why);
    if (!parsed) return why ? why : "it is no host";
    std::string problem;
    if (parsed->user || *parsed->path || parsed->query || text.find('#') != std::string::npos)
        problem = "it is more than a host and a port";
    else {
        item->host = parsed->host ? parsed->host : "";
        item->port = parsed->port;
    }
    HTAddress_delete(parsed);
    return problem;
}

// Whether an item's host names the host (in its parsed form): the same
// name, or for a host name an ending of it that starts at a dot (corp.lan and
// .corp.lan name h1.corp.lan, never xcorp.lan). An address names only itself
// (0.0.1 is no ending of 127.0.0.1).
bool names_host(const std::string& item, const std::string& host) {
    if (item.empty() || item.size() > host.size()) return false;
    if (host.compare(host.size() - item.size(), item.size(), item) != 0) return false;
    if (item.size() == host.size()) return true;
    in_addr numeric{};
    if (host[0] == '[' || inet_pton(AF_INET, host.c_str(), &numeric) == 1) return false;
    return item[0] == '.' || host[host.size() - item.size() - 1] == '.';
}

// The no_proxy list whose unusable items were last told about: each is
// told once, not at every load.
std::string told_exclusions;

// A copy of an address without the password of a user:password@ part, for
// the log file.
char* address_without_password(const char* address) {
    char* copy = HTStrDup(address ? address : "", kModule, "HTLoadDocument");
    size_t from = 0, to = 0;
    if (HTPasswordSpan(copy, strlen(copy), &from, &to)) memmove(copy + from - 1, copy + to, strlen(copy + to) + 1);
    return copy;
}

void write_log_line(const char* address, int status) {
    time_t now = time(nullptr);
    const char* date = ctime(&now);
    char* shown = address_without_password(address);
    fprintf(HTLogFile, "%24.24s %s %s %s\n", date ? date : "", HTClientHost ? HTClientHost : "local",
            status >= 0 ? "GET" : "FAIL", shown);
    fflush(HTLogFile);
    free(shown);
}

// An address as error entries show it: its password masked, its escapes
// decoded, and the reason (when given) after it.
std::string shown_address(const char* address, const char* why) {
    HTOwnedString masked(HTMaskPassword(address));
    std::string text = HTUnEscape(masked.get());
    if (why) text += std::string(" (") + why + ")";
    return text;
}

// Pushes the entry for an address that the rules refuse.
void add_forbidden(HTRequest* request) {
    HTOwnedString written(HTAnchor_address(request->anchor));
    const std::string text = shown_address(written.get(), nullptr);
    HTErrorAdd(request, HTSev_Fatal, NO, HTErr_Forbidden, text.c_str(), static_cast<int>(text.size()), "HTLoad");
}

[[noreturn]] void internal_error(const char* address) {
    fprintf(stderr, "**** HTAccess: Internal software error in Zent KIVLib version %s ****\n\n",
            HTLibraryVersion);
    const char* product = HTProductName();
    const char* version = HTProductVersion();
    fprintf(stderr, "Please mail the name and version of this program (%s %s) to %s\n",
            product ? product : "unknown", version ? version : "unknown",
            HTProblemReportAddress ? HTProblemReportAddress : "the maintainers");
    fprintf(stderr, "and the URL: %s that caused the problem, thanks!\n", address ? address : "");
    exit(-6996);
}

enum CacheResult { CACHE_MISS, CACHE_FAILED, CACHE_HIT };

// Serves the request from one of the anchor's cache items, newest first. The
// file is opened before the stream is built, so that an unreadable item
// leaves the request's output stream untouched for the next try.
CacheResult load_from_cache(HTRequest* request) {
    HTParentAnchor* anchor = request->anchor;
    HTList* cur = anchor->cacheItems;
    while (auto* item = static_cast<HTCacheItem*>(HTList_nextObject(&cur))) {
        request->cache_item = item;
        FILE* fp = item->file_name ? fopen(item->file_name, "rbe") : nullptr;
        if (!fp) {
            fprintf(stderr, "***** Can't read cache file %s !\n", item->file_name ? item->file_name : "");
            continue;
        }
        HTStream* stream = HTStreamStack(item->format, request, NO);
        if (!stream) {
            fclose(fp);
            continue;
        }
        if (HTCopyFileToStream(fp, stream) < 0) {
            HTErrorSys(request, HTSev_Fatal, NO, "fread");
            fclose(fp);
            HTRequest_endChain(request, stream, HT_ERROR);
            HTErrorMsg(request);
            return CACHE_FAILED;
        }
        fclose(fp);
        HTRequest_endChain(request, stream, HT_LOADED);
        HTTrace(HT_TRACE_ALL, "Cache: HIT file %s for %s\n", item->file_name,
                anchor->address ? anchor->address : "");
        return CACHE_HIT;
    }
    request->cache_item = nullptr;
    return CACHE_MISS;
}

// Makes the anchor the request's document: its parent, and the anchor itself
// as the place to show when it is a child.
void bind_anchor(HTAnchor* anchor, HTRequest* request) {
    request->anchor = HTAnchor_parent(anchor);
    request->child_anchor =
        anchor->parent == anchor ? nullptr : static_cast<HTChildAnchor*>(anchor);
}

}  // namespace

// ---------------------------------------------------------------------------
// Request records

HTRequest* HTRequest_new() {
    auto* request = static_cast<HTRequest*>(HTCalloc(sizeof(HTRequest), kModule, "HTRequest_new()"));
    request->conversions = HTList_new();
    request->output_format = HTAtom_for("kiv/present");
    return request;
}

void HTRequest_clear(HTRequest* request) {
    if (!request) {
        HTTrace(HT_TRACE_ALL, "Clear....... request: Bad argument!\n");
        return;
    }
    HTList* conversions = request->conversions;
    HTErrorFree(request);
    HTAA_clearRequest(request);
    free(request->from);
    memset(static_cast<void*>(request), 0, sizeof(*request));
    request->conversions = conversions;
    request->output_format = HTAtom_for("kiv/present");
}

void HTRequest_delete(HTRequest* request) {
    if (!request) return;
    HTPresentation_deleteAll(request->conversions);
    for (HTList* accepted : {request->encodings, request->languages}) {
        HTList* cur = accepted;
        while (void* node = HTList_nextObject(&cur)) free(node);
        HTList_delete(accepted);
    }
    HTErrorFree(request);
    HTAA_clearRequest(request);
    free(request->from);
    free(request);
}

int HTRequest_refuseAddress(HTRequest* request, const char* address, const char* why, const char* where) {
    const std::string text = shown_address(address, why ? why : "no address");
    HTTrace(HT_TRACE_ALL, "HTAccess.... Refused %s\n", HTVisible(text.c_str()).c_str());
    return HTErrorAdd(request, HTSev_Fatal, NO, HTErr_BadRequest, text.c_str(), static_cast<int>(text.size()), where);
}

int HTRequest_refuseIPv6(HTRequest* request, const char* host, const char* where) {
    std::string text = std::string(host) + " (an IPv6 address: connections are made over IPv4 only)";
    HTTrace(HT_TRACE_ALL, "HTAccess.... No IPv6 connection to `%s'\n", host);
    return HTErrorAdd(request, HTSev_Fatal, NO, HTErr_NoRemoteHost, text.c_str(), static_cast<int>(text.size()), where);
}

int HTRequest_endChain(HTRequest* request, HTStream* chain, int status) {
    if (chain) {
        if (status >= 0)
            chain->free();
        else
            chain->abort(status);
    }
    if (request) request->output_stream = nullptr;
    return status;
}

// ---------------------------------------------------------------------------
// Methods

HTMethod HTMethod_fromName(const char* name) {
    if (!name) return METHOD_INVALID;
    for (int m = 1; m < kMethods; ++m)
        if (strcmp(method_names[m], name) == 0) return static_cast<HTMethod>(m);
    return METHOD_INVALID;
}

const char* HTMethod_name(HTMethod method) {
    int m = static_cast<int>(method);
    return m > 0 && m < kMethods ? method_names[m] : method_names[0];
}

BOOL HTMethod_isInList(HTMethod method, HTList* list) {
    const char* name = HTMethod_name(method);
    HTList* cur = list;
    while (auto* item = static_cast<const char*>(HTList_nextObject(&cur))) {
        HTTrace(HT_TRACE_ALL, "HTAccess.... Method `%s' compared with `%s'\n", name, item);
        if (HTStrCaseComp(item, name) == 0) return YES;
    }
    return NO;
}

// ---------------------------------------------------------------------------
// The protocol registry

BOOL HTRegisterProtocol(HTProtocol* protocol) {
    if (!protocols) protocols = HTList_new();
    HTList_addObject(protocols, protocol);
    return YES;
}

BOOL HTUnregisterProtocol(HTProtocol* protocol) {
    return protocols ? HTList_removeObject(protocols, protocol) : NO;
}

void HTAccessInit() {
    // The built-in protocols, registered in this order:
    //   "ftp" (HTLoadFTP), "news" (HTLoadNews), "gopher" (HTLoadGopher),
    //   "http" (HTLoadHTTP), "file" (HTLoadFile, HTFileSaveStream),
    //   "telnet", "tn3270", "rlogin" (HTLoadTelnet).
    // Each loader adds its line here, in that order, when its module is
    // written; until then an address of its scheme has no access module.
    static HTProtocol ftp_protocol = {"ftp", HTLoadFTP, nullptr};
    static HTProtocol news_protocol = {"news", HTLoadNews, nullptr};
    static HTProtocol gopher_protocol = {"gopher", HTLoadGopher, nullptr};
    static HTProtocol http_protocol = {"http", HTLoadHTTP, nullptr};
    static HTProtocol file_protocol = {"file", HTLoadFile, HTFileSaveStream};
    static HTProtocol telnet_protocol = {"telnet", HTLoadTelnet, nullptr};
    static HTProtocol tn3270_protocol = {"tn3270", HTLoadTelnet, nullptr};
    static HTProtocol rlogin_protocol = {"rlogin", HTLoadTelnet, nullptr};
    HTRegisterProtocol(&ftp_protocol);
    HTRegisterProtocol(&news_protocol);
    HTRegisterProtocol(&gopher_protocol);
    HTRegisterProtocol(&http_protocol);
    HTRegisterProtocol(&file_protocol);
    HTRegisterProtocol(&telnet_protocol);
    HTRegisterProtocol(&tn3270_protocol);
    HTRegisterProtocol(&rlogin_protocol);

    // WAIS source descriptions become pages whatever format is wanted.
    if (!HTGlobalConversions) HTGlobalConversions = HTList_new();
    HTList* cur = HTGlobalConversions;
    bool offered = false;
    while (auto* pres = static_cast<HTPresentation*>(HTList_nextObject(&cur)))
        if (pres->converter == HTWSRCConvert) offered = true;
    if (!offered)
        HTSetConversion(HTGlobalConversions, "application/x-wais-source", "*", HTWSRCConvert, 1.0f, 0.0f, 0.0f);
}

namespace {

// The registered protocol of an access scheme (the latest registration of
// the name, in any case), or NULL.
HTProtocol* protocol_for(const char* access) {
    if (HTList_isEmpty(protocols)) HTAccessInit();
    HTList* cur = protocols;
    while (auto* protocol = static_cast<HTProtocol*>(HTList_nextObject(&cur)))
        if (protocol->name && HTStrCaseComp(protocol->name, access) == 0) return protocol;
    return nullptr;
}

}  // namespace

BOOL HTAccessModuleFor(const char* address) {
    if (!address) return NO;
    HTOwnedString access(HTParseAccess(address, "file:"));
    return protocol_for(access.get()) ? YES : NO;
}

// ---------------------------------------------------------------------------
// Resolving the physical address

namespace {

const char* exclusion_list() {
    const char* list = getenv("no_proxy");
    return list ? list : getenv("NO_PROXY");
}

// Calls take(item, why) for each item of a no_proxy list in order, why
// empty for an item that can be used, until take says to stop.
template <typename Take>
void each_exclusion(const char* list, Take take) {
    const char* p = list;
    while (*p) {
        while (*p && (*p == ',' || static_cast<unsigned char>(*p) <= 0x20)) ++p;
        const char* start = p;
        while (*p && *p != ',' && static_cast<unsigned char>(*p) > 0x20) ++p;
        if (p == start) break;
        ProxyExclusion item;
        const std::string why = read_exclusion(start, p, &item);
        if (!take(std::string(start, p), item, why)) break;
    }
}

bool is_whole_list_star(const char* list) {
    std::string whole = list;
    whole.erase(0, whole.find_first_not_of(" \t"));
    whole.erase(whole.find_last_not_of(" \t") + 1);
    return whole == "*";
}

std::string ignored_item_text(const std::string& item, const std::string& why) {
    return "The no_proxy item \"" + HTVisible(item.c_str()) + "\" is ignored: " + why;
}

// Whether the no_proxy list names the host and port a connection to a
// parsed address (NULL: one that does not fit) would reach. An item whose
// port cannot be read is ignored, and the user told so.
BOOL proxy_excluded(const HTAddress* parsed) {
    const char* list = exclusion_list();
    if (!list || !parsed || !parsed->host || !*parsed->host) return NO;
    const std::string host = parsed->host;
    int port = HTAddress_port(parsed);
    if (port == 0) port = 80;  // schemes without a default port of their own
    const bool tell = told_exclusions != list;
    told_exclusions = list;
    if (is_whole_list_star(list)) return YES;  // every host, on any port

    BOOL excluded = NO;
    each_exclusion(list, [&](const std::string& text, const ProxyExclusion& item, const std::string& why) {
        if (!why.empty()) {
            if (tell) HTAlert(ignored_item_text(text, why).c_str());
        } else if ((item.port == 0 || item.port == port) && names_host(item.host, host)) {
            excluded = YES;
        }
        return !excluded || tell;
    });
    return excluded;
}

}  // namespace

std::vector<std::string> HTProxyExclusionFaults() {
    std::vector<std::string> faults;
    const char* list = exclusion_list();
    if (!list || is_whole_list_star(list)) return faults;
    each_exclusion(list, [&](const std::string& text, const ProxyExclusion&, const std::string& why) {
        if (!why.empty()) faults.push_back(ignored_item_text(text, why));
        return true;
    });
    // Told here: a load does not tell them again.
    told_exclusions = list;
    return faults;
}

BOOL HTProxyExcluded(const char* address) {
    if (!address) return NO;
    HTAddress* parsed = HTAddress_new(address, nullptr);
    const BOOL excluded = proxy_excluded(parsed);
    HTAddress_delete(parsed);
    return excluded;
}

int HTResolvePhysical(HTRequest* request) {
    if (!request || !request->anchor || !request->anchor->address) return HT_BAD_ARGUMENT;
    HTParentAnchor* anchor = request->anchor;

    HTOwnedString logical;
    if (HTServerPhysical) {
        logical.reset(HTStrDup(HTServerPhysical, kModule, "HTResolvePhysical"));
        HTAnchor_setPhysical(anchor, HTServerPhysical);
    } else {
        // The address as it is sent: every byte outside printable ASCII
        // escaped, as a link's letters beyond ASCII (UTF-8) and blanks must
        // be. The rules judge this one spelling.
        logical.reset(HTEscapeRaw(logical_address(anchor), YES));
        HTOwnedString translated(HTTranslate(logical.get()));
        if (!translated) return HT_FORBIDDEN;
        HTAnchor_setPhysical(anchor, translated.get());
    }

    // The scheme in lower case names the proxy and gateway variables too.
    HTOwnedString access(HTParseAccess(HTAnchor_physical(anchor), "file:"));
    HTUsingProxy = NO;

    // The one parse of the address: the proxy exclusions match its host
    // and port, and a proxy is never sent an address that does not fit.
    const char* why = nullptr;
    HTAddress* parsed = HTAddress_new(logical.get(), &why);
    const bool fits = parsed != nullptr;
    const BOOL excluded = proxy_excluded(parsed);
    HTAddress_delete(parsed);
    if (!excluded) {
        HTOwnedString gateway_name(env_name("KIV_", access.get(), "_GATEWAY"));
        const char* gateway = env_value(gateway_name.get());
        const ProxySetting proxy_setting = proxy_for(access.get());
        const char* proxy = proxy_setting.prefix.empty() ? nullptr : proxy_setting.prefix.c_str();
        if (!gateway && strcmp(access.get(), "wais") == 0) gateway = HTDefaultWAISGateway;

        if (!proxy_setting.problem.empty()) {
            // Neither the proxy nor a way around it: the document is not loaded.
            const std::string text = shown_address(logical.get(), proxy_setting.problem.c_str());
            HTErrorAdd(request, HTSev_Fatal, NO, HTErr_Internal, text.c_str(), static_cast<int>(text.size()),
                       "HTResolvePhysical");
            return HT_ERROR;
        }
        if (proxy && !fits) {
            // The proxy would be sent an address that does not fit: it is
            // refused here, as a connection to it would be.
            return HTRequest_refuseAddress(request, logical.get(), why, "HTResolvePhysical");
        }
        if (proxy) {
            HTTrace(HT_TRACE_ALL, "Proxy server found: %s\n", proxy);
            std::string physical = std::string(proxy) + logical.get();
            HTAnchor_setPhysical(anchor, physical.c_str());
            HTUsingProxy = YES;
            access.reset(HTParseAccess(HTAnchor_physical(anchor), "http:"));
        } else if (gateway) {
            HTTrace(HT_TRACE_ALL, "Gateway found: %s\n", gateway);
            HTOwnedString path(HTParse(logical.get(), "", PARSE_HOST | PARSE_PATH | PARSE_PUNCTUATION));
            HTOwnedString physical(HTParse(*path == '/' ? path.get() + 1 : path.get(), gateway, PARSE_ALL));
            HTAnchor_setPhysical(anchor, physical.get());
            access.reset(HTParseAccess(HTAnchor_physical(anchor), "http:"));
        }
    }
    remember_resolution(anchor, logical.get());

    if (HTProtocol* protocol = protocol_for(access.get())) {
        HTAnchor_setProtocol(anchor, protocol);
        return 0;
    }
    HTTrace(HT_TRACE_ALL, "HTAccess.... No access module for `%s'\n", access.get());
    return HT_NO_ACCESS_MODULE;
}

// ---------------------------------------------------------------------------
// Loading

int HTLoad(HTRequest* request, BOOL keep_error_stack) {
    if (!request || !request->anchor) return HT_BAD_ARGUMENT;
    if (request->method == METHOD_INVALID) request->method = METHOD_GET;
    if (!keep_error_stack) {
        HTErrorFree(request);
        request->output_started = NO;
    }
    int status = HTResolvePhysical(request);
    if (status == HT_FORBIDDEN) {
        add_forbidden(request);
        return HT_ERROR;
    }
    if (status < 0) return status;
    const char* physical = HTAnchor_physical(request->anchor);
    if (!physical || !*physical) return HT_ERROR;
    HTProtocol* protocol = HTAnchor_protocol(request->anchor);
    if (!protocol || !protocol->load) return HT_NO_ACCESS_MODULE;
    return protocol->load(request);
}

HTStream* HTSaveStream(HTRequest* request) {
    if (!request || !request->anchor) return nullptr;
    request->method = METHOD_PUT;
    int status = HTResolvePhysical(request);
    if (status == HT_FORBIDDEN) {
        add_forbidden(request);
        return nullptr;
    }
    if (status < 0) return nullptr;
    HTProtocol* protocol = HTAnchor_protocol(request->anchor);
    return protocol && protocol->save_stream ? protocol->save_stream(request) : nullptr;
}

BOOL HTLoadDocument(HTRequest* request, BOOL keep_error_stack) {
    if (!request || !request->anchor) {
        HTTrace(HT_TRACE_ALL, "HTAccess.... Load document: Bad argument!\n");
        return NO;
    }
    HTParentAnchor* anchor = request->anchor;
    const char* address = anchor->address ? anchor->address : "";
    // Traces show the address with its password masked.
    HTOwnedString shown(HTMaskPassword(address));
    HTTrace(HT_TRACE_ALL, "HTAccess.... Loading document %s\n", shown.get());

    request->cache_item = nullptr;
    if (!request->output_format) request->output_format = HTAtom_for("kiv/present");

    if (!HTForceReload) {
        if (void* document = HTAnchor_document(anchor)) {
            HTTrace(HT_TRACE_ALL, "HTAccess: Document already in memory.\n");
            auto* text = static_cast<HText*>(document);
            if (request->child_anchor)
                HText_showAnchor(text, request->child_anchor);
            else
                HText_show(text);
            return YES;
        }
        CacheResult cached = load_from_cache(request);
        if (cached != CACHE_MISS) return cached == CACHE_HIT ? YES : NO;
    }

    int status = HTLoad(request, keep_error_stack);

    if (HTLogFile) write_log_line(address, status);
    if (request->error_stack) HTErrorMsg(request);

    if (status == HT_LOADED) {
        HTTrace(HT_TRACE_ALL, "HTAccess.... `%s' has been accessed.\n", shown.get());
        return YES;
    }
    if (status == HT_NO_DATA) {
        HTTrace(HT_TRACE_ALL, "HTAccess.... `%s' has been accessed, No data left.\n", shown.get());
        return NO;
    }
    if (status <= 0) {
        HTTrace(HT_TRACE_ALL, "HTAccess.... Can't access `%s'\n", shown.get());
        return NO;
    }
    internal_error(address);
}

BOOL HTBindAnchor(HTAnchor* anchor, HTRequest* request) {
    if (!anchor || !request) return NO;
    bind_anchor(anchor, request);
    return YES;
}

BOOL HTLoadAbsolute(const char* address, HTRequest* request) {
    if (!address || !request) return NO;
    HTAnchor* anchor = HTAnchor_findAddress(address);
    if (!anchor) return NO;
    bind_anchor(anchor, request);
    return HTLoadDocument(request, NO);
}

BOOL HTLoadToStream(const char* address, BOOL, HTRequest* request) {
    return HTLoadAbsolute(address, request);
}

BOOL HTLoadRelative(const char* name, HTParentAnchor* here, HTRequest* request) {
    if (!name || !here || !request) return NO;
    char* copy = HTStrDup(name, kModule, "HTLoadRelative");
    char* here_address = HTAnchor_address(here);
    char* full = HTParse(HTStripWhite(copy), here_address,
                         PARSE_ACCESS | PARSE_HOST | PARSE_PATH | PARSE_PUNCTUATION);
    BOOL result = HTLoadAbsolute(full, request);
    free(full);
    free(here_address);
    free(copy);
    return result;
}

BOOL HTLoadAnchor(HTAnchor* anchor, HTRequest* request) {
    if (!anchor || !request) return NO;
    bind_anchor(anchor, request);
    return HTLoadDocument(request, NO);
}

BOOL HTLoadAnchorKeepErrors(HTAnchor* anchor, HTRequest* request) {
    if (!anchor || !request) return NO;
    bind_anchor(anchor, request);
    return HTLoadDocument(request, YES);
}

BOOL HTSearch(const char* keywords, HTParentAnchor* here, HTRequest* request) {
    if (!keywords || !here || !request) return NO;
    auto blank = [](unsigned char c) { return c <= 0x20; };
    const char* start = keywords;
    while (*start && blank(static_cast<unsigned char>(*start))) ++start;
    const char* end = start + strlen(start);
    while (end > start && blank(static_cast<unsigned char>(end[-1]))) --end;

    // Each blank becomes '+'; the words between are escaped as HTEscape
    // does with ESCAPE_KEEP_ALPHAS.
    std::string query;
    for (const char* p = start; p < end;) {
        if (blank(static_cast<unsigned char>(*p))) {
            query += '+';
            ++p;
            continue;
        }
        const char* word_end = p;
        while (word_end < end && !blank(static_cast<unsigned char>(*word_end))) ++word_end;
        HTOwnedString escaped(HTEscape(std::string(p, word_end).c_str(), ESCAPE_KEEP_ALPHAS));
        query += escaped.get();
        p = word_end;
    }

    char* address = HTAnchor_address(here);
    if (char* query = strchr(address, '?')) *query = '\0';
    HTSACat(&address, "?");
    HTSACat(&address, query.c_str());
    BOOL result = HTLoadRelative(address, here, request);
    free(address);
    return result;
}

BOOL HTSearchAbsolute(const char* keywords, const char* indexname, HTRequest* request) {
    if (!indexname) return NO;
    HTAnchor* anchor = HTAnchor_findAddress(indexname);
    return anchor ? HTSearch(keywords, HTAnchor_parent(anchor), request) : NO;
}

HTAnchor* HTHomeAnchor() {
    char* custom = nullptr;
    if (const char* home = env_value("KIV_HOME")) {
        HTSACopy(&custom, home);
    } else if (HTClientHost && HTRemoteHomeFile) {
        if (FILE* fp = fopen(HTRemoteHomeFile, "r")) {
            char line[1024];
            if (fgets(line, sizeof line, fp)) {
                line[strcspn(line, "\r\n")] = '\0';
                if (*line) HTSACopy(&custom, line);
            }
            fclose(fp);
        }
    }
    const char* home = custom ? custom : HTClientHost ? HTDefaultRemoteHomePage : HTDefaultHomePage;
    char* address = HTParse(home, "file:", PARSE_ACCESS | PARSE_HOST | PARSE_PATH | PARSE_PUNCTUATION);
    if (custom) HTTrace(HT_TRACE_ALL, "HTAccess: Using custom home page %s i.e. address %s\n", custom, address);
    HTAnchor* anchor = HTAnchor_findAddress(address);
    free(address);
    free(custom);
    return anchor;
}
