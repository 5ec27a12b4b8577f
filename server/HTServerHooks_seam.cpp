// Stand-ins for the host hooks of the server that are not built yet: the
// non-interactive dialogue, the display hooks, the HTML target of generated
// pages and the error page. Each is weak, so the server's real hooks replace
// them when they are linked in.
#include "HTHostHooks.h"
#include "HTMLGen.h"

__attribute__((weak)) void HTAlert(const char* message) {
    HTTrace(HT_TRACE_ALL, "Alert....... %s\n", message ? message : "");
}
__attribute__((weak)) void HTProgress(const char* message) {
    HTTrace(HT_TRACE_ALL, "Progress.... %s\n", message ? message : "");
}
__attribute__((weak)) BOOL HTConfirm(const char*) { return NO; }
__attribute__((weak)) char* HTPrompt(const char*, const char* default_reply) {
    return HTStrDup(default_reply ? default_reply : "", "HTServerHooks", "HTPrompt");
}
__attribute__((weak)) char* HTPromptPassword(const char*) {
    return HTStrDup("", "HTServerHooks", "HTPromptPassword");
}
__attribute__((weak)) void HTPromptUserAndPassword(const char*, char** username, char** password) {
    *username = nullptr;
    *password = nullptr;
}
__attribute__((weak)) BOOL HText_show(HText*) { return NO; }
__attribute__((weak)) BOOL HText_showAnchor(HText*, HTChildAnchor*) { return NO; }
__attribute__((weak)) HTStructuredStream* HTML_new(HTRequest*, void*, HTAtom*, HTAtom*, HTStream* output_stream) {
    return output_stream ? HTMLGenerator(output_stream) : nullptr;
}
__attribute__((weak)) void HTErrorMsg(HTRequest*) {}
