// prompts: the terminal dialogue of the library's six user-dialogue hooks
// (HTAlert, HTProgress, HTConfirm, HTPrompt, HTPromptPassword,
// HTPromptUserAndPassword; declared in HTHostHooks.h). Messages go to
// standard error, answers come from standard input, passwords from the
// terminal without echo. kiv and pwkeeper link it.
#pragma once
#include "HTHostHooks.h"
#include "HTUtils.h"

// Whether the asking operations may wait for an answer (YES). With NO,
// HTConfirm answers NO and HTPrompt NULL after writing their question, and
// the password prompts write nothing and answer empty strings.
extern BOOL HTInteractive;
