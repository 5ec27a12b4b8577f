// The host hooks that the unit tests link: they answer from settings a test
// can change and record what the library asked, so tests can check both.
#pragma once
#include <string>
#include <vector>

#include "HTUtils.h"

struct TestHookState {
    std::vector<std::string> alerts;
    std::vector<std::string> progress;
    std::vector<std::string> confirms;
    std::vector<std::string> prompts;
    BOOL confirm_answer = NO;
    const char* prompt_answer = nullptr;  // NULL: answer the default
    const char* user_answer = nullptr;    // NULL: no user given
    const char* password_answer = nullptr;
    int error_msg_calls = 0;
    int suffix_init_calls = 0;
    int show_calls = 0;
};

// Reset to the defaults above before each test that looks at it.
extern TestHookState test_hooks;
void ResetTestHooks();

// Takes the built-in protocols out of the registry again, with the WAIS
// source conversion that registering them adds: for a test whose address
// resolution found the registry empty and filled it, so that the next test
// finds it empty too.
void ForgetBuiltInProtocols();
