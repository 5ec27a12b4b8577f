// What the files of the FTP client share and no other module needs: the
// control connection (HTFTPControl.cpp) and the data connections and the
// load (HTFTP.cpp).
#pragma once
#include <string>
#include <vector>

#include "HTFTP.h"
#include "HTParse.h"
#include "HTString.h"

namespace ftp_internal {

constexpr const char* kModule = "HTFTP.c";  // the module's name in out-of-memory reports

inline char* copy_of(const std::string& s, const char* label) { return HTStrDup(s.c_str(), kModule, label); }

// --- HTFTP.cpp ---------------------------------------------------------------

// Text from outside, fit for a trace line or a prompt: control bytes other
// than LF and bytes above 126 become '?'.
std::string shown(const std::string& text);

// Decodes s in place; false when the decoded text held NUL, CR or LF.
bool unescape_clean(char* s);
bool unescape_clean(std::string& s);

// A name that would end a command line early or cut the command short is
// never sent.
void refuse_text(HTRequest* request, const char* what);

// The address as traces and error entries show it: password masked,
// escapes decoded.
std::string shown_address(const char* url);

// The non-empty segments of a path between its '/'.
std::vector<std::string> segments_of(const std::string& path);

// --- HTFTPControl.cpp --------------------------------------------------------

// The reply text of a chunk ("" when there is none).
std::string text_of(const HTChunk* chunk);

// The code of a reply held in a chunk (HTFTP_get_response), -1 when it has
// none.
int reply_code(const HTChunk* chunk);

// The path of a parsed address as the server is asked for it, escapes
// kept: the path ("/" when empty) and a query after it (which the load
// refuses); the type parameter is apart.
std::string server_path(const HTAddress* parsed);

}  // namespace ftp_internal
