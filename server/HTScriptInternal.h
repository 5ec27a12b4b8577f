// What the files of the script module share and no other module needs:
// the starting of a script (HTScript.cpp) hands its output to the reading
// of its reply (HTScriptReply.cpp).
#pragma once
#include <sys/types.h>

#include <string>

#include "HTAccess.h"
#include "HTStream.h"
#include "HTUtils.h"

namespace script_internal {

constexpr const char* kModule = "HTScript";  // the module's name in out-of-memory reports

inline char* copy(const std::string& text, const char* label) { return HTStrDup(text.c_str(), kModule, label); }

// --- HTScriptReply.cpp -------------------------------------------------------

// The reply from the script's output; pid, when above 1, is the script's
// own process (leading its session), whose session may write the output and
// whose end makes the answer whole.
int script_result(int output, HTStream* sink, HTRequest* request, pid_t pid);

}  // namespace script_internal
