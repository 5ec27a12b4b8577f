// Host hooks for the unit tests (see TestHooks.h). They are weak, so that a
// test program which links a server or browser module holding the real hook
// uses that one.
#include "TestHooks.h"

#include <cstdlib>
#include <cstring>

#include "HTHostHooks.h"
#include "HTMLGen.h"
#include "HTTCP.h"

TestHookState test_hooks;

// Under AddressSanitizer, let an impossible allocation fail the way malloc
// does, so the out-of-memory rule can be tested.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

void ResetTestHooks() { test_hooks = TestHookState(); }

namespace {
char* copy_or_null(const char* s) { return s ? strdup(s) : nullptr; }
std::string text(const char* s) { return s ? s : "-null-"; }
}  // namespace

__attribute__((weak)) void HTAlert(const char* message) { test_hooks.alerts.push_back(text(message)); }
__attribute__((weak)) void HTProgress(const char* message) { test_hooks.progress.push_back(text(message)); }

__attribute__((weak)) BOOL HTConfirm(const char* message) {
    test_hooks.confirms.push_back(text(message));
    return test_hooks.confirm_answer;
}

__attribute__((weak)) char* HTPrompt(const char* message, const char* default_reply) {
    test_hooks.prompts.push_back(text(message));
    return copy_or_null(test_hooks.prompt_answer ? test_hooks.prompt_answer : default_reply);
}

__attribute__((weak)) char* HTPromptPassword(const char* message) {
    test_hooks.prompts.push_back(text(message));
    return strdup(test_hooks.password_answer ? test_hooks.password_answer : "");
}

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
    return output_stream ? HTMLGenerator(output_stream) : nullptr;
}

__attribute__((weak)) void HTErrorMsg(HTRequest*) { ++test_hooks.error_msg_calls; }
__attribute__((weak)) void HTSuffixInit() { ++test_hooks.suffix_init_calls; }

__attribute__((weak)) const char* HTProductName() { return "VexaTest"; }
__attribute__((weak)) const char* HTProductVersion() { return "0.1"; }
__attribute__((weak)) const char* HTGetHostName() { return HTTCP_localHostName(nullptr); }
