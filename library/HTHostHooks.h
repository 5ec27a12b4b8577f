// HTHostHooks: the functions that the library calls by name and that every
// program linking it supplies: the user dialogue, the display of a document
// that is still in memory, the HTML target of generated pages, the
// presentation of a request's error stack, the default suffix table, the
// product name and version for the User-Agent line, and the local host's name.
#pragma once
#include "HTUtils.h"

struct HText;  // the host's loaded document (opaque to the library)
struct HTAtom;
struct HTRequest;
struct HTChildAnchor;
class HTStream;
class HTStructuredStream;

void HTAlert(const char* message);
void HTProgress(const char* message);
BOOL HTConfirm(const char* message);
// A new string the caller frees, or NULL.
char* HTPrompt(const char* message, const char* default_reply);
// A new string the caller frees.
char* HTPromptPassword(const char* message);
// Stores new strings (or NULL) through username and password; what they
// pointed to before stays the caller's.
void HTPromptUserAndPassword(const char* message, char** username, char** password);

BOOL HText_show(HText* text);
BOOL HText_showAnchor(HText* text, HTChildAnchor* anchor);

HTStructuredStream* HTML_new(HTRequest* request, void* param, HTAtom* input_format,
                             HTAtom* output_format, HTStream* output_stream);

void HTErrorMsg(HTRequest* request);
void HTSuffixInit();

// NULL when the program gives none.
const char* HTProductName();
const char* HTProductVersion();

// The full local host name (lower case, without a trailing dot), computed
// once; NULL when the system gives none. A program gives
// HTTCP_localHostName (HTTCP.h) the resolver file whose domain completes a
// name without a dot.
const char* HTGetHostName();
