// statustext: the reason phrases of the HTTP status codes the server writes,
// and the codes a script may give its reply.
#pragma once
#include <cstddef>

#include "HTUtils.h"

// The constant reason phrase of code; "Oops, dunno..." for a code not known.
const char* HTStatusText(int code);

// The status of a script's reply, as the script's Status line gives it to
// the server and as replyhdr writes it: the `length` bytes at text are
// exactly three digits making a final code, 200 to 599 (an interim 1xx
// reply carries no document, so no script reply can be one). YES with the
// code in *status; NO otherwise, *status untouched.
BOOL HTScriptStatusCode(const char* text, size_t length, int* status);
