// Host hooks for the unit tests (see TestHooks.h).
#include "TestHooks.h"

#include <cstdlib>
#include <cstring>

#include "HTHostHooks.h"

TestHookState test_hooks;

// Under AddressSanitizer, let an impossible allocation fail the way malloc
// does, so the out-of-memory rule can be tested.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

void ResetTestHooks() { test_hooks = TestHookState(); }

namespace {
char* copy_or_null(const char* s) { return s ? strdup(s) : nullptr; }
std::string text(const char* s) { return s ? s : "-null-"; }
}  // namespace

void HTAlert(const char* message) { test_hooks.alerts.push_back(text(message)); }
void HTProgress(const char* message) { test_hooks.progress.push_back(text(message)); }

BOOL HTConfirm(const char* message) {
    test_hooks.confirms.push_back(text(message));
    return test_hooks.confirm_answer;
}

char* HTPrompt(const char* message, const char* default_reply) {
    test_hooks.prompts.push_back(text(message));
    return copy_or_null(test_hooks.prompt_answer ? test_hooks.prompt_answer : default_reply);
}

char* HTPromptPassword(const char* message) {
    test_hooks.prompts.push_back(text(message));
    return strdup(test_hooks.password_answer ? test_hooks.password_answer : "");
}

void HTPromptUserAndPassword(const char* message, char** username, char** password) {
    test_hooks.prompts.push_back(text(message));
    *username = copy_or_null(test_hooks.user_answer);
    *password = copy_or_null(test_hooks.password_answer);
}

BOOL HText_show(HText*) {
    ++test_hooks.show_calls;
    return YES;
}

BOOL HText_showAnchor(HText*, HTChildAnchor*) {
    ++test_hooks.show_calls;
    return YES;
}

HTStructuredStream* HTML_new(HTRequest*, void*, HTAtom*, HTAtom*, HTStream*) { return nullptr; }

void HTErrorMsg(HTRequest*) { ++test_hooks.error_msg_calls; }
void HTSuffixInit() { ++test_hooks.suffix_init_calls; }

const char* HTProductName() { return "VexaTest"; }
const char* HTProductVersion() { return "0.1"; }
