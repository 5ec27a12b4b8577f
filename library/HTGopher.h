// HTGopher: the Gopher client. One connection and one selector line per
// load; a menu becomes a preformatted list of links with icons, a CSO (ph)
// reply a list of records, and any other item goes through the stream stack
// under the content type of its item type. Search items without a query give
// a page that asks for search words.
#pragma once
#include "HTTCP.h"
#include "HTUtils.h"

struct HTRequest;
struct HTIcon;

// The connection record of one load.
struct HTGopher {
    HTNetConnection net;  // common head: socket, input, tries, dot flag, request
    int type;             // item type character, '1' by default
};

// HT_LOADED for a page or document delivered, else a negative status with
// the reason on the request's error stack.
int HTLoadGopher(HTRequest* request);

int parse_menu(HTRequest* request, HTGopher* gopher, const char* address);
int parse_cso(HTRequest* request, HTGopher* gopher, const char* address);
void HTGopher_searchPage(HTRequest* request, const char* address);
void HTGopher_csoPage(HTRequest* request, const char* address);
// What a load of a gopher address asks (from its one parse and
// HTAddress_name, never cut): the item type in *type ('1' for an empty
// path) and the line sent without its CR LF in *line (a new string): the
// selector; for a search item ('7', '2') with a query, a TAB (CSO: "query ")
// and the search words ('+' a blank); with an escaped TAB in the path, a
// TAB and the search after it. *line is NULL for a search item without
// words, whose page asks for them. 0, or -1 with *why set when the text is
// no gopher address or its name cannot be sent (HTAddress_name).
int HTGopher_command(const char* address, int* type, char** line, const char** why);
// Connects and sends the command whole: 0, or a negative status.
int HTGopher_send(HTGopher* gopher, const char* address, const char* command);
// The icon for a menu item of this type, or NULL.
HTIcon* HTGopherIcon(const char* address, int type);

// The longest menu or CSO line kept (bytes); the rest of a longer line is
// dropped.
constexpr int HT_GOPHER_MAX_LINE = 65536;
