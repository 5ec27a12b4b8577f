// HTAccess: the library's front door. It owns the request record that travels
// through every load, the method numbers, the load results, the registry of
// access protocols and the library's process-wide settings.
#pragma once
#include "HTAnchor.h"
#include "HTAtom.h"
#include "HTList.h"
#include "HTStream.h"
#include "HTUtils.h"

#include <cstdio>

struct HTNetConnection;
struct HTInputSocket;
struct HTCacheItem;
struct HTAASetup;
struct HTAARealm;
struct HTRequest;
enum HTAAScheme : int;

enum HTMethod {
    METHOD_INVALID = 0,
    METHOD_GET = 1,
    METHOD_HEAD = 2,
    METHOD_POST = 3,
    METHOD_PUT = 4,
    METHOD_DELETE = 5,
    METHOD_CHECKOUT = 6,
    METHOD_CHECKIN = 7,
    METHOD_SHOWMETHOD = 8,
    METHOD_LINK = 9,
    METHOD_UNLINK = 10
};

// Results of loading. Other negative values are results of HTErrorAdd and
// HTErrorSys passed through.
constexpr int HT_LOADED = 29999;
constexpr int HT_REDIRECTED_ON_FLY = 29998;
constexpr int HT_NO_DATA = -9999;
constexpr int HT_INTERRUPTED = -29998;
constexpr int HT_ERROR = -1;
constexpr int HT_NO_ACCESS_MODULE = -10;
constexpr int HT_FORBIDDEN = -11;
constexpr int HT_BAD_ARGUMENT = -12;

typedef void HTRequestCallback(HTRequest* request, const char* filename);
typedef int HTLoadFunction(HTRequest* request);
typedef HTStream* HTSaveStreamFunction(HTRequest* request);

// One record per load.
struct HTRequest {
    HTMethod method;                // 0 is loaded as GET
    HTList* conversions;            // HTPresentation: the request's own
    HTList* encodings;              // HTAcceptNode
    HTList* languages;              // HTAcceptNode
    HTRequestCallback* save_callback;
    HTStream* output_stream;
    HTAtom* output_format;          // "kiv/present" after creation and clearing
    char* from;                     // owned
    HTParentAnchor* referer;
    HTParentAnchor* anchor;
    HTChildAnchor* child_anchor;
    HTCacheItem* cache_item;
    BOOL output_started;
    HTList* error_stack;            // HTErrorInfo, newest first; NULL when empty
    HTNetConnection* connection;
    int redirections;
    HTAtom* content_type;
    HTAtom* content_language;
    HTAtom* content_encoding;
    int content_length;
    HTInputSocket* body_input;
    char* authorization;            // owned
    HTAAScheme auth_scheme;
    HTList* auth_offered;           // scheme numbers of the last 401
    HTList** auth_params;           // array of 6 HTAssocList, by scheme
    char* auth_template;            // owned
    HTAASetup* auth_setup;
    HTAARealm* auth_realm;
    char* auth_prompt;              // owned
    HTLoadFunction* auth_retry;
};

// A static record per access scheme.
struct HTProtocol {
    const char* name;
    HTLoadFunction* load;
    HTSaveStreamFunction* save_stream;
};

// Process-wide settings.
extern char* HTClientHost;        // remote user's host; NULL for a local user
extern FILE* HTLogFile;           // one line per load when set
extern BOOL HTForceReload;
extern BOOL HTSecure;
extern char* HTServerPhysical;    // physical address to use instead of translating
extern BOOL HTProxyMode;
extern char* HTProxyHeaders;
extern BOOL HTUsingProxy;
extern int HTMaxRedirections;     // 10
extern BOOL HTSendFrom;
extern char* HTCacheDir;
extern char* HTSaveLocallyDir;    // "/tmp/"
extern const char* HTLibraryVersion;  // "2.17"
