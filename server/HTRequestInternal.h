// What the files of the server's HTRequest module share and no other module
// needs. The files are named in HTRequest.h.
#pragma once

namespace request_internal {

constexpr const char* kModule = "HTRequest";  // the module's name in out-of-memory reports

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace request_internal
