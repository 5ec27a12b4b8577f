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

// What alerts and questions begin with: kiv's "KIV Alert:  " and "KIV: ",
// unless the program sets its own before its first dialogue.
extern const char* HTAlertLabel;
extern const char* HTPromptLabel;

// The no-echo read of HTPromptPassword: a new copy of the line typed at the
// terminal, or NULL when none was read (HTInteractive is NO, there is no
// terminal, its input ended or the read failed), so that a caller can tell
// no answer from an empty one. HTPromptPassword answers "" for NULL.
char* HTPromptPasswordOnTerminal(const char* message);
