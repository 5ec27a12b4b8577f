// HTTelnet: hand-off of login sessions to telnet, tn3270 and rlogin.
#include "HTTelnet.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HTAccess.h"
#include "HTAnchor.h"
#include "HTHostHooks.h"
#include "HTParse.h"
#include "HTProcess.h"

namespace {

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The parts of "[user[:password]@]host[:port]". The user part ends at the
// last '@'; a password after its ':' is dropped here and goes nowhere.
struct SessionParts {
    std::string user;
    std::string host;
    std::string port;
};

SessionParts split_host_part(const char* host_part) {
    SessionParts parts;
    std::string text = host_part ? host_part : "";
    std::string rest = text;
    size_t at = text.rfind('@');
    if (at != std::string::npos) {
        parts.user = text.substr(0, at);
        size_t colon = parts.user.find(':');
        if (colon != std::string::npos) parts.user.resize(colon);
        rest = text.substr(at + 1);
    }
    size_t colon = rest.find(':');
    if (colon != std::string::npos) {
        parts.port = rest.substr(colon + 1);
        rest.resize(colon);
    }
    parts.host = rest;
    return parts;
}

std::string cleaned(std::string text) {
    HTTelnet_safe(text.data());
    text.resize(strlen(text.c_str()));
    return text;
}

}  // namespace

void HTTelnet_safe(char* text) {
    if (!text || !*text) return;
    char* from = text;
    while (*from == '-' || *from == '+') ++from;
    char* to = text;
    for (; *from; ++from)
        if (ascii_alnum(*from) || *from == '.' || *from == '_' || *from == '+' || *from == '-') *to++ = *from;
    *to = '\0';
}

int HTTelnet_session(const char* access, const char* host_part) {
    SessionParts parts = split_host_part(host_part);
    std::string user = cleaned(parts.user);
    std::string host = cleaned(parts.host);
    std::string port = cleaned(parts.port);
    std::string scheme = access ? access : "telnet";

    if (!HTSecure) {
        if (!user.empty()) printf("When you are connected, log in as %s\n", user.c_str());
        // telnet and tn3270 take the host and then the port; rlogin takes
        // the user after -l and the host.
        std::vector<std::string> args{scheme};
        if (scheme == "rlogin") {
            if (!user.empty()) {
                args.push_back("-l");
                args.push_back(user);
            }
            if (!host.empty()) args.push_back(host);
        } else {
            if (!host.empty()) args.push_back(host);
            if (!host.empty() && !port.empty()) args.push_back(port);
        }
        std::string shown;
        std::vector<char*> argv;
        for (std::string& a : args) {
            if (!shown.empty()) shown += ' ';
            shown += a;
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        HTTrace(HT_TRACE_ALL, "HTaccess: Command is: %s\n", shown.c_str());
        fflush(stdout);
        HTProcess_run(argv.data());
        return HT_NO_DATA;
    }

    printf("\n\nSorry, but the service you have selected is one\n");
    printf("to which you have to log in.  If you were running kiv\n");
    printf("on your own computer, you would be automatically connected.\n");
    printf("For security reasons, this is not allowed when\n");
    printf("you log in to this information service remotely.\n\n");
    printf("You can manually connect to this service using %s\n", scheme.c_str());
    printf("to host %s", host.c_str());
    if (!user.empty()) printf(", user name %s", user.c_str());
    if (!port.empty()) printf(", port %s", port.c_str());
    printf(".\n\n");
    fflush(stdout);
    return HT_NO_DATA;
}

int HTLoadTelnet(HTRequest* request) {
    if (!request || !request->anchor) return HT_ERROR;
    if (request->output_stream) {
        HTAlert("Can't output a live session -- it has to be interactive");
        return HT_NO_ACCESS_MODULE;
    }
    const char* physical = HTAnchor_physical(request->anchor);
    if (!physical) physical = request->anchor->address;
    HTOwnedString access(HTParse(physical, "file:", PARSE_ACCESS));
    HTOwnedString host(HTParse(physical, "", PARSE_HOST));
    if (char* semicolon = strchr(host.get(), ';')) *semicolon = '\0';
    return HTTelnet_session(access.get(), host.get());
}
