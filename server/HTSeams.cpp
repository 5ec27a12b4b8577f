// Stand-ins for the parts of request handling and of the authorization
// decision that are not built yet. Each gives the result that its caller
// treats as "nothing to add" or as a refusal, so nothing is served unchecked.
#include <cstring>
#include <string>

#include "HTAAServ.h"
#include "HTDaemon.h"
#include "HTDaemonDIR.h"
#include "HTString.h"

// Seam (request handling): splits the URL at its first '?' without decoding
// it; a URL that holds ".." anywhere is refused as DOT-DOT IN URL.
void split_request_url() {
    char** derived[] = {&HTReq.path,     &HTReq.keywords,       &HTReq.translated, &HTReq.script,
                        &HTReq.pathInfo, &HTReq.pathTranslated, &HTReq.location};
    for (char** field : derived) {
        free(*field);
        *field = nullptr;
    }
    if (!HTReq.url) return;
    const char* query = strchr(HTReq.url, '?');
    size_t length = query ? static_cast<size_t>(query - HTReq.url) : strlen(HTReq.url);
    HTReq.path = HTStrDup(std::string(HTReq.url, length).c_str(), "HTDaemonDIR.c", "split_request_url");
    if (query) HTSACopy(&HTReq.keywords, query + 1);
    if (strstr(HTReq.path, "..")) HTReq.aaStatus = HTAA_DOTDOT;
}

// Seam (authorization decision): no protection is known, so no lines.
char* HTAA_composeAuthHeaders(HTRequest*) { return nullptr; }

// Seam (authorization decision): the file is not examined.
BOOL stat_file_headers(HTRequest*, const char*) { return NO; }
