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

// Tests ASCII ranges directly, so the result does not depend on the locale.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The parts of a session from the one parse of its address; a password
// is dropped here and goes nowhere.
struct SessionParts {
    std::string user;
    std::string host;
    std::string port;
};

// An IPv6 host is never passed on: cleaned, it would name another host.
SessionParts session_parts(const HTAddress* parsed) {
    SessionParts parts;
    if (parsed->user) parts.user = parsed->user;
    // A host that starts with "[" is left empty rather than cleaned.
    if (parsed->host && parsed->host[0] != '[') parts.host = parsed->host;
    // A port of 0 gives an empty port, which is then left out.
    if (parsed->port) parts.port = std::to_string(parsed->port);
    return parts;
}

std::string cleaned(std::string text) {
    HTTelnet_safe(text.data());
    // HTTelnet_safe shortens the text in place. The resize drops the bytes behind the new
    // terminator.
    text.resize(strlen(text.c_str()));
    return text;
}

}  // namespace

// Leading signs are skipped, and every byte outside ASCII letters, digits, ".", "_", "+" and "-"
// is dropped. For example, "-l root;rm" becomes "lrootrm", so no argument begins with a sign as
// options do, while "my-host" stays whole.
void HTTelnet_safe(char* text) {
    if (!text || !*text) return;
    char* from = text;
    while (*from == '-' || *from == '+') ++from;
    char* to = text;
    for (; *from; ++from)
        if (ascii_alnum(*from) || *from == '.' || *from == '_' || *from == '+' || *from == '-') *to++ = *from;
    *to = '\0';
}

namespace {

// Starts or explains a session of this scheme with these parts.
int session(const char* access, const SessionParts& parts) {
    // A value made only of signs or dropped bytes becomes empty, and is then left out of the
    // command.
    std::string user = cleaned(parts.user);
    std::string host = cleaned(parts.host);
    std::string port = cleaned(parts.port);
    std::string scheme = access ? access : "telnet";

    // Only when HTSecure is off does a program run; otherwise the user is only told how to
    // connect.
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
            // The port is passed only together with a host, and rlogin never gets one.
            if (!host.empty() && !port.empty()) args.push_back(port);
        }
        std::string shown;
        std::vector<char*> argv;
        for (std::string& a : args) {
            if (!shown.empty()) shown += ' ';
            shown += a;
            // argv points into the strings in args, so args must outlive HTProcess_run. The list
            // ends with a null pointer.
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        HTTrace(HT_TRACE_ALL, "HTaccess: Command is: %s\n", shown.c_str());
        // Flushes the printed lines before the program takes over the terminal.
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

}  // namespace

int HTTelnet_session(const char* access, const char* host_part) {
    // The "//" makes the host part parse as an authority. When it does not parse, the parts stay
    // empty and the program runs with no host.
    const std::string authority = std::string("//") + (host_part ? host_part : "");
    HTAddress* parsed = HTAddress_new(authority.c_str(), nullptr);
    const SessionParts parts = parsed ? session_parts(parsed) : SessionParts();
    HTAddress_delete(parsed);
    return session(access, parts);
}

int HTLoadTelnet(HTRequest* request) {
    if (!request || !request->anchor) return HT_ERROR;
    // A session needs the terminal, so a request that wants its data in a stream is refused.
    if (request->output_stream) {
        HTAlert("Can't output a live session -- it has to be interactive");
        return HT_NO_ACCESS_MODULE;
    }
    const char* physical = HTAnchor_physical(request->anchor);
    // When the anchor has no physical address, its own address is used.
    if (!physical) physical = request->anchor->address;
    const char* why = nullptr;
    HTAddress* parsed = HTAddress_new(physical, &why);
    if (!parsed) return HTRequest_refuseAddress(request, physical, why, "HTLoadTelnet");  // no program runs
    if (parsed->host && parsed->host[0] == '[') {
        const std::string host = parsed->host;
        HTAddress_delete(parsed);
        return HTRequest_refuseIPv6(request, host.c_str(), "HTLoadTelnet");  // no program runs
    }
    const SessionParts parts = session_parts(parsed);
    // The scheme is copied before parsed is deleted.
    const std::string access = parsed->access ? parsed->access : "telnet";
    HTAddress_delete(parsed);
    return session(access.c_str(), parts);
}
