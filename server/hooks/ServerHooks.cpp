// ServerHooks: vexad's host hooks: the dialogue that answers at once, the
// error page of a request's error stack, the HTML target of generated pages,
// no display of documents in memory, the server's product name and version,
// and the local host's name.
// (Its suffix table, HTSuffixInit, is in HTSuffix.cpp beside this file.)
#include "HTDaemon.h"
#include "HTDaemonDIR.h"
#include "HTHostHooks.h"
#include "HTRequest.h"
#include "HTString.h"
#include "HTTCP.h"

namespace {

// Out-of-memory reports name the module the dialogue belongs to.
const char* kModule = "HTDaemonDIR.c";

const char* or_null(const char* s) { return s ? s : "-null-"; }

}  // namespace

// ---------------------------------------------------------------------------
// Dialogue: nobody to ask in a server, so each answers at once.

void HTAlert(const char* message) {
    HTTrace(HT_TRACE_ALL, "Alert....... %s\n", HTPrintable(or_null(message)).c_str());
}

void HTProgress(const char* message) {
    HTTrace(HT_TRACE_ALL, "Progress.... %s\n", HTPrintable(or_null(message)).c_str());
}

BOOL HTConfirm(const char* message) {
    HTTrace(HT_TRACE_ALL, "Confirm..... %s [Autoreply: NO]\n", HTPrintable(or_null(message)).c_str());
    return NO;
}

char* HTPrompt(const char* message, const char* default_reply) {
    char* reply = HTStrDup(default_reply, kModule, "HTPrompt");
    HTTrace(HT_TRACE_ALL, "Prompt...... %s [Replied default: %s]\n", HTPrintable(or_null(message)).c_str(),
            reply ? HTPrintable(reply).c_str() : "-null");
    return reply;
}

char* HTPromptPassword(const char* message) {
    HTTrace(HT_TRACE_ALL, "PromptPassword %s [Replied empty string]\n", HTPrintable(or_null(message)).c_str());
    return HTStrDup("", kModule, "HTPromptPassword");
}

void HTPromptUserAndPassword(const char*, char** username, char** password) {
    if (username) *username = HTPrompt("Username: ", *username);
    if (password) *password = HTPromptPassword("Password: ");
}

// ---------------------------------------------------------------------------
// Pages and documents

void HTErrorMsg(HTRequest* request) { HTErrorStackReply(request); }

HTStructuredStream* HTML_new(HTRequest* request, void*, HTAtom*, HTAtom*, HTStream*) {
    return HTServerPage_new(request);
}

// A server keeps no document in memory to show.
BOOL HText_show(HText*) { return NO; }
BOOL HText_showAnchor(HText*, HTChildAnchor*) { return NO; }

// The library's User-Agent line and banners name the server.
const char* HTProductName() { return HTDaemon.productName; }
const char* HTProductVersion() { return HTDaemon.productVersion; }

// The domain of a dotless host name comes from the library's resolver file.
const char* HTGetHostName() { return HTTCP_localHostName(nullptr); }
