// Host hooks for the unit tests (see TestHooks.h). They are weak, so that a
// test program which links a server or browser module holding the real hook
// uses that one.
#include "TestHooks.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "HTAccess.h"
#include "HTAnchor.h"
#include "HTFormat.h"
#include "HTHostHooks.h"
#include "HTMLGen.h"
#include "HTTCP.h"
#include "HTWSRC.h"

TestHookState test_hooks;

// Under AddressSanitizer, let an impossible allocation fail the way malloc
// does, so the out-of-memory rule can be tested.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

// Assigning a fresh default state clears every recorded list and counter and puts back the default
// answers at once.
void ResetTestHooks() { test_hooks = TestHookState(); }

void ForgetBuiltInProtocols() {
    // Resolved without proxies or gateways, each address finds its own
    // scheme's protocol.
    const char* const steering[] = {"http_proxy", "HTTP_PROXY", "ftp_proxy",          "FTP_PROXY",
                                    "gopher_proxy", "GOPHER_PROXY", "news_proxy",     "NEWS_PROXY",
                                    "KIV_ftp_GATEWAY", "KIV_gopher_GATEWAY", "KIV_news_GATEWAY"};
    // Holds each proxy or gateway variable that was set, so it can be put back after resolution.
    // Unset ones stay unset.
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* name : steering) {
        if (const char* value = getenv(name)) saved.emplace_back(name, value);
        unsetenv(name);
    }
    // One request serves every address; only its anchor changes from one address to the next.
    HTRequest* request = HTRequest_new();
    for (const char* address : {"ftp://h.invalid/", "news:x.invalid", "gopher://h.invalid/", "http://h.invalid/",
                                "file:/x.invalid", "telnet://h.invalid", "tn3270://h.invalid", "rlogin://h.invalid"}) {
        HTParentAnchor* anchor = HTAnchor_parent(HTAnchor_findAddress(address));
        request->anchor = anchor;
        // Only when resolution returns 0 is the protocol found for this scheme taken out of the
        // registry.
        if (HTResolvePhysical(request) == 0) HTUnregisterProtocol(HTAnchor_protocol(anchor));
        // Each probe anchor is deleted right away, so the loop leaves no anchors behind.
        HTAnchor_delete(anchor);
    }
    HTRequest_delete(request);
    // Restores the saved variables, overwriting any value that resolution might have set
    // meanwhile.
    for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
    // Scans the global conversions for the one whose converter is HTWSRCConvert. Only the first
    // match is removed and freed, and the loop ends there.
    HTList* cur = HTGlobalConversions;
    while (auto* pres = static_cast<HTPresentation*>(HTList_nextObject(&cur))) {
        if (pres->converter != HTWSRCConvert) continue;
        HTList_removeObject(HTGlobalConversions, pres);
        free(pres);
        break;
    }
}

namespace {
char* copy_or_null(const char* s) { return s ? strdup(s) : nullptr; }
// A NULL message is recorded as "-null-", so a test can tell it from an empty one.
std::string text(const char* s) { return s ? s : "-null-"; }
}  // namespace

__attribute__((weak)) void HTAlert(const char* message) { test_hooks.alerts.push_back(text(message)); }
__attribute__((weak)) void HTProgress(const char* message) { test_hooks.progress.push_back(text(message)); }

__attribute__((weak)) BOOL HTConfirm(const char* message) {
    test_hooks.confirms.push_back(text(message));
    // The answer defaults to NO until a test sets confirm_answer.
    return test_hooks.confirm_answer;
}

__attribute__((weak)) char* HTPrompt(const char* message, const char* default_reply) {
    test_hooks.prompts.push_back(text(message));
    // A set prompt_answer wins over the caller's default. When both are NULL, the caller gets NULL
    // rather than a copy.
    return copy_or_null(test_hooks.prompt_answer ? test_hooks.prompt_answer : default_reply);
}

__attribute__((weak)) char* HTPromptPassword(const char* message) {
    test_hooks.prompts.push_back(text(message));
    // The result is never NULL: with no password_answer the caller gets a fresh empty string.
    return strdup(test_hooks.password_answer ? test_hooks.password_answer : "");
}

// The message is recorded as a prompt, and either output may come back NULL when its answer is
// unset.
__attribute__((weak)) void HTPromptUserAndPassword(const char* message, char** username, char** password) {
    test_hooks.prompts.push_back(text(message));
    *username = copy_or_null(test_hooks.user_answer);
    *password = copy_or_null(test_hooks.password_answer);
}

__attribute__((weak)) BOOL HText_show(HText*) {
    ++test_hooks.show_calls;
    return YES;
}

__attribute__((weak)) BOOL HText_showAnchor(HText*, HTChildAnchor*) {
    ++test_hooks.show_calls;
    return YES;
}

// Like the server's hook: an HTML generator over the request's output.
__attribute__((weak)) HTStructuredStream* HTML_new(HTRequest*, void*, HTAtom*, HTAtom*, HTStream* output_stream) {
    // Without an output stream, no generator is made and NULL is returned.
    return output_stream ? HTMLGenerator(output_stream) : nullptr;
}

__attribute__((weak)) void HTErrorMsg(HTRequest*) { ++test_hooks.error_msg_calls; }
__attribute__((weak)) void HTSuffixInit() { ++test_hooks.suffix_init_calls; }

__attribute__((weak)) const char* HTProductName() { return "VexaTest"; }
__attribute__((weak)) const char* HTProductVersion() { return "0.1"; }
__attribute__((weak)) const char* HTGetHostName() { return HTTCP_localHostName(nullptr); }
