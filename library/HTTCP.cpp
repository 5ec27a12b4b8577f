// HTTCP: the library's layer over sockets and the resolver.
#include "HTTCP.h"

#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HTString.h"

// ---------------------------------------------------------------------------
// Errno reports
// ---------------------------------------------------------------------------

const char* HTErrnoText() { return strerror(errno); }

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

char* host_name = nullptr;  // the full local host name, once known

char lowerByte(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<char>(u - 'A' + 'a') : c;
}

// Lower case, and one trailing '.' removed.
void tidyHostName(std::string& name) {
    for (char& c : name) c = lowerByte(c);
    if (!name.empty() && name.back() == '.') name.pop_back();
}

// The word of the first "domain" line of the resolver configuration, or an
// empty string. The file is "resolv" in the directory named by ETC; Linux
// keeps the same lines in "resolv.conf", which is read when "resolv" is not
// there. Lines are read at most 78 characters at a time.
std::string resolverDomain() {
    const char* etc = getenv("ETC");
    std::string dir = etc ? etc : "/etc/";
    if (dir.empty() || dir.back() != '/') dir += '/';
    FILE* fp = fopen((dir + "resolv").c_str(), "r");
    if (!fp) fp = fopen((dir + "resolv.conf").c_str(), "r");
    if (!fp) return {};

    std::string domain;
    char line[79];
    while (fgets(line, sizeof line, fp)) {
        if (HTStrNCaseComp(line, "domain", 6) != 0) continue;
        char* p = line + 6;
        if (*p != ' ' && *p != '\t') continue;
        while (*p == ' ' || *p == '\t') ++p;
        size_t n = strcspn(p, " \t\r\n");
        if (n == 0) continue;
        domain.assign(p, n);
        break;
    }
    fclose(fp);
    return domain;
}

}  // namespace

char* HTTCP_fullHostName(const char* name) {
    if (!name) return nullptr;
    std::string full = name;
    if (full.find('.') == std::string::npos) {
        std::string domain = resolverDomain();
        if (!domain.empty()) full += "." + domain;
    }
    tidyHostName(full);
    return HTStrDup(full.c_str(), kModule, "HTGetHostName");
}

const char* HTGetHostName() {
    if (host_name) return host_name;
    char name[65] = {0};
    if (gethostname(name, sizeof name - 1) != 0) {
        HTTrace(HT_TRACE_ALL, "HostName.... Can't get host name\n");
        return nullptr;
    }
    host_name = HTTCP_fullHostName(name);
    HTTrace(HT_TRACE_ALL, "HostName.... Full host name is `%s'\n", host_name);
    return host_name;
}

void HTSetHostName(const char* host) {
    if (!host || !*host) {
        HTTrace(HT_TRACE_ALL, "SetHostName. Bad argument ignored\n");
        return;
    }
    std::string name = host;
    tidyHostName(name);
    char* copy = HTStrDup(name.c_str(), kModule, "HTSetHostName");
    free(host_name);
    host_name = copy;
}

const char* HTGetDomainName() {
    const char* name = HTGetHostName();
    if (!name || !*name) return nullptr;
    const char* dot = strchr(name, '.');
    // A name without a dot has no domain.
    if (!dot || !dot[1]) return nullptr;
    return dot + 1;
}

void HTTCP_resetHostName() {
    free(host_name);
    host_name = nullptr;
}
