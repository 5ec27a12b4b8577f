// HTTCP: the library's layer over sockets and the resolver.
#include "HTTCP.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HTAccess.h"
#include "HTError.h"
#include "HTList.h"
#include "HTParse.h"
#include "HTString.h"

// ---------------------------------------------------------------------------
// Errno reports
// ---------------------------------------------------------------------------

const char* HTErrnoText() { return strerror(errno); }

// The errno of the failed call is saved before the trace and put back after it, so a caller that
// reads errno next still sees that call's value; the result is the negated errno, which a caller
// can return as its own failure status.
int HTReportErrno(const char* syscall) {
    int saved = errno;
    HTTrace(HT_TRACE_ALL, "TCP errno... %d after call to %s() failed.\n............ %s\n", saved,
            syscall ? syscall : "?", strerror(saved));
    errno = saved;
    return -saved;
}

// ---------------------------------------------------------------------------
// Local host name and domain
// ---------------------------------------------------------------------------

namespace {

const char* const kModule = "HTTCP";

// Owned heap copy, or NULL while not yet worked out; HTTCP_localHostName fills it once,
// HTSetHostName replaces it and HTTCP_resetHostName empties it. An empty string is kept as it is
// and read as no host name.
char* host_name = nullptr;  // the full local host name, once known

// Folds ASCII capitals only, whatever the locale; bytes from 0x80 up pass unchanged.
char lowerByte(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<char>(u - 'A' + 'a') : c;
}

// Lower case, and one trailing '.' removed.
void tidyHostName(std::string& name) {
    // Example: "Alpha.LAN." becomes "alpha.lan".
    for (char& c : name) c = lowerByte(c);
    if (!name.empty() && name.back() == '.') name.pop_back();
}

// The word of the first "domain" line of a resolver file, or an empty
// string. Lines are read at most 78 characters at a time; a line counts when
// it begins with "domain" (any case) and a word follows, after any blanks.
std::string resolverDomainIn(const char* path) {
    FILE* fp = fopen(path, "r");
    if (!fp) return {};
    std::string domain;
    // Room for 78 characters and the NUL that fgets adds.
    char line[79];
    while (fgets(line, sizeof line, fp)) {
        // Only the first six characters are compared, without regard to case; the word starts
        // after any blanks or tabs that follow them.
        if (HTStrNCaseComp(line, "domain", 6) != 0) continue;
        char* p = line + 6;
        while (*p == ' ' || *p == '\t') ++p;
        // The word ends at the first blank, tab or line end; "domain" with nothing after it gives
        // n == 0, and the search goes on with the next line. Example: "domain  lan\n" gives "lan".
        size_t n = strcspn(p, " \t\r\n\v\f");
        if (n == 0) continue;
        domain.assign(p, n);
        break;
    }
    fclose(fp);
    return domain;
}

// The library's resolver file: "resolv" in the directory named by ETC;
// Linux keeps the same lines in "resolv.conf", which is read when "resolv"
// is not there.
std::string resolverDomain() {
    // ETC unset means "/etc/"; a missing trailing '/' is added, so ETC="/opt/etc" looks for
    // "/opt/etc/resolv", and an empty ETC gives "/".
    const char* etc = getenv("ETC");
    std::string dir = etc ? etc : "/etc/";
    if (dir.empty() || dir.back() != '/') dir += '/';
    std::string first = dir + "resolv";
    // Only whether "resolv" opens decides which file is read: once it opens, a "resolv" without a
    // domain line gives an empty domain and "resolv.conf" is not read.
    if (FILE* fp = fopen(first.c_str(), "r")) {
        fclose(fp);
        return resolverDomainIn(first.c_str());
    }
    return resolverDomainIn((dir + "resolv.conf").c_str());
}

// A domain is looked up and appended only when the name has no dot; resolver_file, when given, is
// the one file searched. Example: "alpha" with "domain lan" gives "alpha.lan", while "alpha.lan."
// is only tidied.
std::string completeHostName(const char* name, const char* resolver_file) {
    std::string full = name;
    if (full.find('.') == std::string::npos) {
        std::string domain = resolver_file ? resolverDomainIn(resolver_file) : resolverDomain();
        if (!domain.empty()) full += "." + domain;
    }
    tidyHostName(full);
    return full;
}

}  // namespace

// Leaves the stored local host name alone; the result is a new string the caller frees.
char* HTTCP_fullHostName(const char* name) {
    if (!name) return nullptr;
    return HTStrDup(completeHostName(name, nullptr).c_str(), kModule, "HTGetHostName");
}

// The name is worked out on the first call only; later calls return the stored one, whatever
// resolver_file they pass. When gethostname fails nothing is stored, so the next call tries again.
const char* HTTCP_localHostName(const char* resolver_file) {
    if (!host_name) {
        char name[65] = {0};  // at most 64 characters and the NUL after them
        if (gethostname(name, sizeof name) != 0) {
            HTTrace(HT_TRACE_ALL, "HostName.... Can't get host name\n");
            return nullptr;
        }
        // gethostname need not end a truncated name with a NUL, so the last byte is forced to one.
        name[sizeof name - 1] = '\0';
        HTTrace(HT_TRACE_ALL, "HostName.... Local host name is  `%s'\n", name);
        host_name = HTStrDup(completeHostName(name, resolver_file).c_str(), kModule, "HTGetHostName");
        HTTrace(HT_TRACE_ALL, "HostName.... Full host name is `%s'\n", host_name);
    }
    // An empty stored name gives NULL and stays stored until reset or replaced.
    return *host_name ? host_name : nullptr;
}

void HTSetHostName(const char* host) {
    if (!host || !*host) {
        HTTrace(HT_TRACE_ALL, "SetHostName. Bad argument ignored\n");
        return;
    }
    // host is copied into name before the old string is freed, so passing the library's own
    // current name back in is allowed.
    std::string name = host;
    tidyHostName(name);
    char* copy = HTStrDup(name.c_str(), kModule, "HTSetHostName");
    free(host_name);
    host_name = copy;
}

const char* HTGetDomainName() {
    const char* name = HTGetHostName();
    if (!name || !*name) return nullptr;
    // The result points into the string HTGetHostName returned, after its first dot. Example:
    // "alpha.lan" gives "lan"; "alpha" gives NULL.
    const char* dot = strchr(name, '.');
    // A name without a dot has no domain.
    if (!dot || !dot[1]) return nullptr;
    return dot + 1;
}

// The next HTTCP_localHostName works the name out again.
void HTTCP_resetHostName() {
    free(host_name);
    host_name = nullptr;
}

// ---------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------

unsigned int HTParseCardinal(int* status, char** cursor, unsigned int max) {
    // *status is written only on failure: -3 when no digit stands at the cursor (the cursor stays
    // put), -4 when the digits exceed max or overflow (the cursor still moves past them). Example:
    // "123abc" with max 100 leaves the cursor at "abc", sets -4 and returns 0.
    if (!status || !cursor || !*cursor) return 0;
    char* p = *cursor;
    if (!HTIsAsciiDigit(*p)) {
        *status = -3;
        return 0;
    }
    // The whole run of digits is consumed and read by the one reader.
    while (HTIsAsciiDigit(*p)) ++p;
    long long value = 0;
    const BOOL fits = HTReadDecimalSpan(*cursor, static_cast<size_t>(p - *cursor), 0, max, &value);
    *cursor = p;
    if (!fits) {
        *status = -4;
        return 0;
    }
    return static_cast<unsigned int>(value);
}

// ---------------------------------------------------------------------------
// Host cache
// ---------------------------------------------------------------------------

HTList* HTTCPCache = nullptr;
// HTGetHostByName removes one entry before adding a new host once the count has reached this size.
int HTTCPCacheSize = 512;
// Kept by HTTCPCacheAddElement and HTTCPCacheRemoveElement alone.
int HTTCPCacheCount = 0;

namespace {

// The host of "host[:port]" as the one parse of an authority reads it; a
// text that is no authority is taken as it stands.
std::string withoutPort(const char* host) {
    // Example: "alpha:80" is read as "//alpha:80" and gives "alpha"; a text with no host falls
    // back to itself.
    std::string authority = std::string("//") + host;
    HTAddress* parsed = HTAddress_new(authority.c_str(), nullptr);
    std::string name = parsed && parsed->host ? parsed->host : host;
    HTAddress_delete(parsed);
    return name;
}

// A linear walk with an exact, case-sensitive comparison against each entry's atom name.
HTTCPCacheElement* findHost(const std::string& name) {
    HTList* cur = HTTCPCache;
    while (auto* e = static_cast<HTTCPCacheElement*>(HTList_nextObject(&cur)))
        if (name == HTAtom_name(e->host)) return e;
    return nullptr;
}

}  // namespace

void HTTCPCacheRemoveElement(HTTCPCacheElement* element) {
    if (!HTTCPCache) {
        HTTrace(HT_TRACE_ALL, "HostCache... Remove element not done, no cache\n");
        return;
    }
    if (!element) {
        HTTrace(HT_TRACE_ALL, "HostCache... Remove element: bad argument\n");
        return;
    }
    // The count drops only when the element really was in the list, so a second removal of the
    // same pointer changes nothing.
    if (!HTList_removeObject(HTTCPCache, element)) {
        HTTrace(HT_TRACE_ALL, "HostCache... Element not in cache\n");
        return;
    }
    HTTrace(HT_TRACE_ALL, "HostCache... Removing `%s' from cache\n", HTAtom_name(element->host));
    // Every address points into the one block that starts at addresses[0], so freeing that block
    // frees them all.
    if (element->addresses) free(element->addresses[0]);
    free(element->addresses);
    free(element->weights);
    free(element);
    --HTTCPCacheCount;
}

void HTTCPCacheRemoveHost(const char* host) {
    if (!host) return;
    if (!HTTCPCache) {
        HTTrace(HT_TRACE_ALL, "HostCache... Remove host not done, no cache\n");
        return;
    }
    std::string name = withoutPort(host);
    HTTCPCacheElement* e = findHost(name);
    if (!e) {
        HTTrace(HT_TRACE_ALL, "HostCache... Host `%s' not in cache\n", name.c_str());
        return;
    }
    HTTCPCacheRemoveElement(e);
}

void HTTCPCacheGarbage() {
    if (HTList_isEmpty(HTTCPCache)) {
        HTTrace(HT_TRACE_ALL, "HostCache... Garbage collection not done, no cache\n");
        return;
    }
    // The fewest hits; among equals the oldest, which the walk meets last.
    HTTCPCacheElement* victim = nullptr;
    HTList* cur = HTTCPCache;
    while (auto* e = static_cast<HTTCPCacheElement*>(HTList_nextObject(&cur)))
        if (!victim || e->hits <= victim->hits) victim = e;
    HTTrace(HT_TRACE_ALL, "HostCache... Garbage collecting `%s' with %d hits\n",
            HTAtom_name(victim->host), victim->hits);
    HTTCPCacheRemoveElement(victim);
}

HTTCPCacheElement* HTTCPCacheAddElement(HTAtom* host, const struct addrinfo* answer) {
    if (!host || !answer) {
        HTTrace(HT_TRACE_ALL, "HostCache... Bad argument\n");
        return nullptr;
    }
    std::vector<in_addr> found;
    for (const addrinfo* ai = answer; ai; ai = ai->ai_next) {
        // An address too short for a sockaddr_in is skipped rather than read past its end.
        if (ai->ai_family != AF_INET || !ai->ai_addr || ai->ai_addrlen < sizeof(sockaddr_in))
            continue;
        in_addr a = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
        bool known = false;
        for (const in_addr& f : found) known = known || f.s_addr == a.s_addr;
        if (!known) found.push_back(a);
    }
    if (found.empty()) {
        HTTrace(HT_TRACE_ALL, "HostCache... No internet address for `%s'\n", HTAtom_name(host));
        return nullptr;
    }

    const char* label = "HTTCPCacheAddElement";
    const int homes = static_cast<int>(found.size());
    const int length = static_cast<int>(sizeof(in_addr));
    auto* e = static_cast<HTTCPCacheElement*>(HTCalloc(sizeof(HTTCPCacheElement), kModule, label));
    e->host = host;
    e->addrlength = length;
    e->homes = homes;
    // One more slot than there are homes, holding NULL, ends the array.
    e->addresses = static_cast<char**>(HTMalloc((homes + 1) * sizeof(char*), kModule, label));
    char* block = static_cast<char*>(HTMalloc(static_cast<size_t>(homes) * length, kModule, label));
    for (int i = 0; i < homes; ++i) {
        memcpy(block + i * length, &found[i], length);
        e->addresses[i] = block + i * length;
    }
    e->addresses[homes] = nullptr;
    // All weights start at 0 and home at 0, so the first choice among equals is the first address.
    e->weights = static_cast<float*>(HTCalloc(homes * sizeof(float), kModule, label));

    if (!HTTCPCache) HTTCPCache = HTList_new();
    HTList_addObject(HTTCPCache, e);
    ++HTTCPCacheCount;
    HTTrace(HT_TRACE_ALL, "HostCache... Adding `%s' to cache with %d address%s\n", HTAtom_name(host),
            homes, homes == 1 ? "" : "es");
    return e;
}

// Each removal takes the element at index 0 and lowers HTTCPCacheCount, so the count is back to 0
// when the list is deleted.
void HTTCP_clearCache() {
    if (!HTTCPCache) return;
    while (!HTList_isEmpty(HTTCPCache))
        HTTCPCacheRemoveElement(static_cast<HTTCPCacheElement*>(HTList_objectAt(HTTCPCache, 0)));
    HTList_delete(HTTCPCache);
    HTTCPCache = nullptr;
}

void HTTCPAddrWeights(const char* host, time_t deltatime) {
    if (!host) return;
    if (!HTTCPCache) {
        HTTrace(HT_TRACE_ALL, "HostCache... Weights not calculated, no cache\n");
        return;
    }
    std::string name = withoutPort(host);
    HTTCPCacheElement* e = findHost(name);
    if (!e) {
        HTTrace(HT_TRACE_ALL, "HostCache... Weights not calculated, `%s' not in cache\n", name.c_str());
        return;
    }
    // Decay by e^(-1/3) per connect for the address used, 0.9 for the rest.
    const float passive = 0.7165313f;
    // The two factors add up to 1, so an address's weight is a running average of its connect
    // times in seconds. Example: weight 0 and a 3 s connect give about 0.85, while every other
    // address's weight shrinks by a tenth.
    const float active = 0.28346866f;
    for (int i = 0; i < e->homes; ++i) {
        if (i == e->home)
            e->weights[i] = passive * e->weights[i] + active * static_cast<float>(deltatime);
        else
            e->weights[i] = 0.9f * e->weights[i];
        HTTrace(HT_TRACE_PROT, "AddrWeights. Home %d has weight %4.2f\n", i,
                static_cast<double>(e->weights[i]));
    }
}

// ---------------------------------------------------------------------------
// Addresses
// ---------------------------------------------------------------------------

const char* HTDottedAddress(struct sockaddr_in* sin) {
    static char buffer[16];
    if (!sin) return "";
    // The address is stored in network order, so b[0] is the first number written.
    const auto* b = reinterpret_cast<const unsigned char*>(&sin->sin_addr);
    char* p = buffer;
    for (int i = 0; i < 4; i++) {
        if (i) *p++ = '.';
        // Hundreds and tens digits are written only when present, so 10 gives "10" and 7 gives
        // "7".
        if (b[i] >= 100) *p++ = static_cast<char>('0' + b[i] / 100);
        if (b[i] >= 10) *p++ = static_cast<char>('0' + b[i] / 10 % 10);
        *p++ = static_cast<char>('0' + b[i] % 10);
    }
    *p = '\0';
    return buffer;
}

int HTGetHostByName(const char* host, struct sockaddr_in* sin, BOOL use_cur) {
    if (!host || !sin) {
        HTTrace(HT_TRACE_ALL, "HostByName.. Bad argument\n");
        return -1;
    }
    if (!HTTCPCache) HTTCPCache = HTList_new();
    // The host is matched exactly as given, port and all; no port is stripped here.
    HTTCPCacheElement* e = findHost(host);
    if (e) {
        HTTrace(HT_TRACE_ALL, "HostByName.. Host `%s' found in cache.\n", host);
        // With use_cur the address chosen last time is kept; otherwise the lightest weight wins,
        // the first among equals because the comparison is strict.
        if (e->homes > 1 && !use_cur) {
            float lightest = 1e30f;
            for (int i = 0; i < e->homes; ++i) {
                if (e->weights[i] < lightest) {
                    lightest = e->weights[i];
                    e->home = i;
                }
            }
        }
        // Hits count cache lookups only, not the first resolution, and HTTCPCacheGarbage removes
        // the entry with the fewest.
        ++e->hits;
    } else {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* answer = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &answer) != 0) {
            HTTrace(HT_TRACE_ALL, "HostByName.. Can't find internet node name `%s'.\n", host);
            return -1;
        }
        // At most one entry goes per new host, which keeps the count at the limit once it is
        // reached.
        if (HTTCPCacheCount >= HTTCPCacheSize) HTTCPCacheGarbage();
        e = HTTCPCacheAddElement(HTAtom_for(host), answer);
        freeaddrinfo(answer);
        if (!e) return -1;
    }
    memcpy(&sin->sin_addr, e->addresses[e->home], e->addrlength);
    // The number of addresses the host has, which HTDoConnect uses to decide whether to retry.
    return e->homes;
}

// Returns 0 for a numeric address, the host's address count for a name, or -1; sin_port is changed
// only when str names a port, so a caller's default port stays otherwise.
int HTParseInet(struct sockaddr_in* sin, const char* str, BOOL use_cur) {
    if (!sin || !str) {
        HTTrace(HT_TRACE_ALL, "ParseInet... Bad argument\n");
        return -1;
    }
    // "host[:port]" is read as the authority of an address.
    const std::string authority = std::string("//") + str;
    const char* why = nullptr;
    HTAddress* parsed = HTAddress_new(authority.c_str(), &why);
    // A bracketed host is an IPv6 literal, which an IPv4 socket address cannot hold.
    if (!parsed || !parsed->host || !*parsed->host || parsed->host[0] == '[') {
        HTTrace(HT_TRACE_ALL, "ParseInet... `%s' is no host and port: %s\n", HTVisible(str).c_str(),
                parsed ? "no IPv4 host" : why);
        HTAddress_delete(parsed);
        return -1;
    }
    if (parsed->port) sin->sin_port = htons(static_cast<uint16_t>(parsed->port));
    const std::string host = parsed->host;
    HTAddress_delete(parsed);

    int result = 0;
    // Digits and dots only go to inet_aton, which also takes shorter forms such as "127.1"; the
    // host cache is not touched.
    if (host.find_first_not_of("0123456789.") == std::string::npos) {
        if (inet_aton(host.c_str(), &sin->sin_addr) == 0) {
            HTTrace(HT_TRACE_ALL, "ParseInet... Bad numeric address `%s'\n", host.c_str());
            return -1;
        }
    } else {
        result = HTGetHostByName(host.c_str(), sin, use_cur);
        if (result < 0) return -1;
    }
    HTTrace(HT_TRACE_ALL, "ParseInet... Parsed address as port %d on %s\n", ntohs(sin->sin_port),
            HTDottedAddress(sin));
    return result;
}

// Names IPv4 peers only; NI_NAMEREQD makes a peer with no name fail instead of giving its numbers.
// The caller frees the result.
char* HTPeerName(int soc) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(soc, reinterpret_cast<sockaddr*>(&peer), &length) < 0) {
        HTReportErrno("getpeername");
        return nullptr;
    }
    char name[NI_MAXHOST];
    if (peer.ss_family != AF_INET ||
        getnameinfo(reinterpret_cast<sockaddr*>(&peer), sizeof(sockaddr_in), name, sizeof name, nullptr,
                    0, NI_NAMEREQD) != 0) {
        HTTrace(HT_TRACE_ALL, "TCP......... Can't find internet node name for peer!!\n");
        return nullptr;
    }
    char* copy = HTStrDup(name, kModule, "HTPeerName");
    HTTrace(HT_TRACE_ALL, "TCP......... Peer name is `%s'\n", copy);
    return copy;
}

// ---------------------------------------------------------------------------
// Mail address
// ---------------------------------------------------------------------------

namespace {
char* mail_address = nullptr;  // once known; empty when there is no host name
}  // namespace

void HTSetMailAddress(const char* address) {
    if (!address || !*address) {
        HTTrace(HT_TRACE_ALL, "SetMailAddress. Bad argument ignored\n");
        return;
    }
    char* copy = HTStrDup(address, kModule, "HTSetMailAddress");
    free(mail_address);
    mail_address = copy;
}

const char* HTGetMailAddress() {
    if (mail_address) return *mail_address ? mail_address : nullptr;

    const char* login = getenv("LOGNAME");
    if (!login || !*login) {
        HTTrace(HT_TRACE_ALL, "MailAddress. LOGNAME not found\n");
        login = getenv("USER");
    }
    if (!login || !*login) {
        HTTrace(HT_TRACE_ALL, "MailAddress. USER not found\n");
        const passwd* pw = getpwuid(geteuid());  // what cuserid answers
        login = pw ? pw->pw_name : nullptr;
    }
    if (!login || !*login) {
        HTTrace(HT_TRACE_ALL, "MailAddress. cuserid not found\n");
        return nullptr;
    }

    const char* host = HTGetHostName();
    std::string address;
    // Without a host name the stored address is empty, and every later call returns NULL until
    // HTTCP_resetMailAddress.
    if (host) address = std::string(login) + "@" + host;
    mail_address = HTStrDup(address.c_str(), kModule, "HTGetMailAddress");
    return *mail_address ? mail_address : nullptr;
}

void HTTCP_resetMailAddress() {
    free(mail_address);
    mail_address = nullptr;
}

// ---------------------------------------------------------------------------
// Connect and accept
// ---------------------------------------------------------------------------

int HTAcceptTries = 30;
// With the defaults HTDoAccept gives up after about 30 tries a second apart.
unsigned int HTAcceptWaitSeconds = 1;

namespace {

// Weight penalty in seconds for a failed connect: errors that say the host
// or network is away cost less than the rest.
time_t connectPenalty(int error) {
    // The penalty is added to the seconds the failed connect took before the address is weighed
    // again.
    switch (error) {
        case ETIMEDOUT:
        case ECONNREFUSED:
        case ENETUNREACH:
        case EHOSTDOWN:
        case EHOSTUNREACH:
            return 600;
        default:
            return 1200;
    }
}

// The end of HTDoConnect after the host is known.
int connectDone(HTNetConnection* net, int result) {
    // tries counts failed addresses within one HTDoConnect; clearing it lets the next call start
    // over.
    net->tries = 0;
    if (result < 0) net->socket = -1;
    return result;
}

}  // namespace

// The host is a new string the caller frees, or NULL; *port is the URL's port or defaultport. A
// parse failure leaves its reason in *why.
char* HTConnectTarget(const char* url, unsigned short defaultport, unsigned short* port, const char** why) {
    if (why) *why = nullptr;
    HTAddress* parsed = HTAddress_new(url, why);
    char* host = nullptr;
    if (parsed && parsed->host && *parsed->host) {
        if (port) *port = parsed->port ? static_cast<unsigned short>(parsed->port) : defaultport;
        host = HTStrDup(parsed->host, kModule, "HTConnectTarget");
    }
    HTAddress_delete(parsed);
    return host;
}

int HTDoConnect(HTNetConnection* net, const char* url, unsigned short defaultport,
                unsigned long* addr, BOOL use_cur) {
    if (!net || !url) {
        HTTrace(HT_TRACE_ALL, "HTDoConnect. Bad argument\n");
        return -1;
    }
    HTRequest* request = net->request;
    // The one parse of the address: what does not fit is never connected to.
    const char* why = nullptr;
    unsigned short port = defaultport;
    HTOwnedString target(HTConnectTarget(url, defaultport, &port, &why));
    // A reason means the address was refused as malformed; no reason with no host means the
    // address simply names none.
    if (!target && why) {
        HTRequest_refuseAddress(request, url, why, "HTDoConnect");
        return connectDone(net, -1);
    }
    if (!target) {
        HTErrorAdd(request, HTSev_Fatal, NO, HTErr_NoHostName, nullptr, 0, "HTDoConnect");
        return -1;
    }
    const std::string host = target.get();
    // Only IPv4 sockets are made, so a bracketed literal is refused here.
    if (host[0] == '[') {
        HTRequest_refuseIPv6(request, host.c_str(), "HTDoConnect");
        return connectDone(net, -1);
    }

    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    // Each round looks the host up again: the failed address's weight has just grown, so without
    // use_cur the lookup turns to the lightest remaining one. A host with three addresses gets at
    // most three tries.
    for (;;) {
        int hosts = HTParseInet(&sin, host.c_str(), use_cur);
        if (hosts < 0) {
            HTTrace(HT_TRACE_ALL, "HTDoConnect. Can't locate remote host `%s'\n", host.c_str());
            HTErrorAdd(request, HTSev_Fatal, NO, HTErr_NoRemoteHost, host.c_str(), 0, "HTDoConnect");
            return connectDone(net, -1);
        }
        // SOCK_CLOEXEC keeps the connection out of programs the process starts.
        net->socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (net->socket < 0) {
            HTErrorSys(request, HTSev_Fatal, NO, "socket");
            return connectDone(net, -1);
        }
        if (addr) *addr = ntohl(sin.sin_addr.s_addr);
        HTTrace(HT_TRACE_PROT, "HTDoConnect. Connecting socket %d to %s port %d\n", net->socket,
                HTDottedAddress(&sin), ntohs(sin.sin_port));

        // A single-address host gets one try; a failure drops it from the cache so the next lookup
        // resolves it afresh.
        if (hosts <= 1) {
            int status = connect(net->socket, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
            if (status == 0) return connectDone(net, 0);
            HTErrorSys(request, HTSev_Fatal, NO, "connect");
            HTTCPCacheRemoveHost(host.c_str());
            if (close(net->socket) < 0) HTErrorSys(request, HTSev_Fatal, NO, "close");
            return connectDone(net, -1);
        }

        // A multi-homed host: the time taken (plus a penalty on failure)
        // weighs the address for later choices.
        time_t before = time(nullptr);
        int status = connect(net->socket, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
        // connect's errno is saved at once and restored before HTErrorSys reports it, since time()
        // and the weighing lie between.
        int error = errno;
        time_t elapsed = time(nullptr) - before;
        if (status == 0) {
            HTTCPAddrWeights(host.c_str(), elapsed);
            return connectDone(net, 0);
        }
        errno = error;
        HTErrorSys(request, HTSev_NonFatal, NO, "connect");
        // Example: ECONNREFUSED after 2 s weighs the address as 602 s, adding about 170.6 to its
        // decayed weight.
        elapsed += connectPenalty(error);
        if (close(net->socket) < 0) HTErrorSys(request, HTSev_Fatal, NO, "close");
        net->socket = -1;
        HTTCPAddrWeights(host.c_str(), elapsed);

        if (++net->tries >= hosts) {
            HTTrace(HT_TRACE_ALL,
                    "HTDoConnect. None of the %d addresses on multi-homed host is accessible\n", hosts);
            return connectDone(net, -1);
        }
    }
}

int HTDoAccept(HTNetConnection* net) {
    if (!net || net->socket < 0) {
        HTTrace(HT_TRACE_ALL, "HTDoAccept.. Bad socket number\n");
        return -1;
    }
    // The listening socket is made non-blocking and stays so after the call: each try returns at
    // once, with or without a connection waiting.
    int flags = fcntl(net->socket, F_GETFL, 0);
    if (flags < 0 || fcntl(net->socket, F_SETFL, flags | O_NONBLOCK) < 0) {
        HTErrorSys(net->request, HTSev_Fatal, NO, "fcntl");
        return -1;
    }
    for (int i = 0; i < HTAcceptTries; ++i) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int soc = accept4(net->socket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (soc >= 0) {
            HTTrace(HT_TRACE_ALL, "HTDoAccept.. Accepted new socket %d\n", soc);
            return soc;
        }
        // Every failed try, including one that found no connection yet, is recorded as a warning
        // before the wait.
        HTErrorSys(net->request, HTSev_Warning, YES, "accept");
        sleep(HTAcceptWaitSeconds);
    }
    HTTrace(HT_TRACE_ALL, "HTDoAccept.. Timed out, no connection!\n");
    HTErrorAdd(net->request, HTSev_Fatal, NO, HTErr_TimedOut, nullptr, 0, "HTDoAccept");
    return -1;
}
