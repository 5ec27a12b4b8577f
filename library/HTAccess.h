// HTAccess: the library's front door. It owns the request record that travels
// through every load, the method numbers, the load results, the registry of
// access protocols and the library's process-wide settings.
//
// Who ends the request's output stream. A loader that fails before it has
// built a chain on `request->output_stream` leaves the stream to its caller,
// so that the host's HTErrorMsg can write the error page into it. A loader
// that has built a chain ends it exactly once (free after success, abort
// after failure) through HTRequest_endChain, which also sets
// `request->output_stream` to NULL: nobody ends that stream a second time.
//
// Failure results. Load results and negated error elements share numbers
// (-HTErr_Forbidden == HT_BAD_ARGUMENT, -HTErr_Created == HT_ERROR, ...), so
// a negative result says only that the load failed. A caller tells failures
// apart by the request's error stack, never by the negative number; the one
// exception is HTResolvePhysical, whose results are its own.
#pragma once
#include "HTAnchor.h"
#include "HTAtom.h"
#include "HTList.h"
#include "HTStream.h"
#include "HTUtils.h"

#include <cstdio>
#include <string>
#include <vector>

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
    long long content_length;       // bytes of the body the request carries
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
extern long HTBodyTimeOut;       // seconds a client's request body may take to come whole (to a script or an origin), more while it keeps coming; 0: no bound
// Seconds an origin may keep the proxy waiting, in all, while it takes a
// client's request body; 0: no bound.
extern long HTBodyOriginTimeOut;
// Called as a client's request body starts on its way to the origin (YES)
// and once it went or was given up (NO): while it goes, the two time-outs
// above bound the load, and a host's own alarm for the load stands aside.
// NULL: none.
extern void (*HTBodyForwardHook)(BOOL starts);
extern BOOL HTUsingProxy;
extern int HTMaxRedirections;     // 10
extern BOOL HTSendFrom;
extern char* HTCacheDir;
extern char* HTSaveLocallyDir;    // "/tmp/"
extern const char* HTLibraryVersion;  // "2.17"

// Settings whose values are this library's own choice; each is an owned
// string that a host may replace (HTSACopy).
extern char* HTDefaultHomePage;        // "http://localhost/": home page of a local user
extern char* HTDefaultRemoteHomePage;  // "http://localhost/": home page of a remote user
extern char* HTRemoteHomeFile;         // "/etc/kiv-remote.url": its first line is a
                                       // remote user's home page
extern char* HTDefaultWAISGateway;     // "http://localhost:8001/": wais addresses
                                       // without a KIV_wais_GATEWAY variable
extern char* HTProblemReportAddress;   // "vexa-bugs@localhost": named in the
                                       // internal-error message

// Request records. HTRequest_new gives a zeroed record with an empty
// `conversions` list and `output_format` "kiv/present". HTRequest_clear
// frees the error stack, the authorization state and `from`, zeroes the rest
// and keeps `conversions`. HTRequest_delete also frees `conversions` with
// its presentations and the accepted encodings and languages; the output
// stream is not touched.
HTRequest* HTRequest_new();
void HTRequest_clear(HTRequest* request);
void HTRequest_delete(HTRequest* request);

// Methods: exact names ("GET"); 0 for an unknown name, "INVALID-METHOD" for
// an unknown number. isInList compares with the names (char*) of the list
// ignoring case.
HTMethod HTMethod_fromName(const char* name);
const char* HTMethod_name(HTMethod method);
BOOL HTMethod_isInList(HTMethod method, HTList* list);

// The protocol registry. A later registration of a name shadows an earlier
// one. HTAccessInit registers the built-in protocols; it runs by itself on
// the first resolution when nothing is registered. HTUnregisterProtocol
// takes a record out again (NO when it was not registered).
BOOL HTRegisterProtocol(HTProtocol* protocol);
BOOL HTUnregisterProtocol(HTProtocol* protocol);
void HTAccessInit();

// Whether a registered protocol takes the address's access scheme ("file"
// when it names none), whatever rules, gateways and proxies make of it.
BOOL HTAccessModuleFor(const char* address);

// Whether the address's host is excluded from proxying by "no_proxy"
// (else "NO_PROXY"): comma- or blank-separated host-name endings, each with
// an optional ":port", or a lone "*" for every host. Host and port are those
// of the address's one parse (HTAddress_new), and so is each item's: an
// item matches the host's ending in any case, a numeric address only itself
// in any spelling.
BOOL HTProxyExcluded(const char* address);
// What is said of each item of that list that is ignored ("The no_proxy
// item \"x\" is ignored: why"), in order; none for a list that is "*" or
// missing. A load then tells them no more (HTAlert).
std::vector<std::string> HTProxyExclusionFaults();

// Sets the anchor's physical address (server override, rules, proxy or
// gateway from the environment) and binds its protocol: 0, HT_FORBIDDEN,
// HT_NO_ACCESS_MODULE or HT_BAD_ARGUMENT; the negative result of an
// HTErr_BadRequest entry when a proxy would be sent an address that does
// not fit the grammar of an address; HT_ERROR, with an entry on the error
// stack that names the variable and its value, when a proxy variable that
// applies holds no proxy address ("http://host:port/", "http://host:port"
// and "host:port" are taken). Sets HTUsingProxy.
int HTResolvePhysical(HTRequest* request);

// Refuses an address that does not fit the grammar of an address
// (HTAddress_new): an HTErr_BadRequest entry whose parameter is the address
// unescaped, its password masked, and the reason after it. The entry's
// (negative) result.
int HTRequest_refuseAddress(HTRequest* request, const char* address, const char* why, const char* where);
// Refuses a connection to an IPv6 host ("[...]"): connections are made
// over IPv4 only. An HTErr_NoRemoteHost entry naming the host; the entry's
// (negative) result.
int HTRequest_refuseIPv6(HTRequest* request, const char* host, const char* where);

// Ends a chain that a loader built on request->output_stream: free when
// status >= 0, else abort with status; then clears request->output_stream.
// Returns status, so a loader can end with `return HTRequest_endChain(...)`.
int HTRequest_endChain(HTRequest* request, HTStream* chain, int status);

// Loads the request's anchor through its protocol; with keep_error_stack NO
// the error stack is freed first. An HTLoadStatus.
int HTLoad(HTRequest* request, BOOL keep_error_stack);
// A stream that stores a document at the anchor's address (method PUT), or
// NULL.
HTStream* HTSaveStream(HTRequest* request);

// Loads the request's anchor, from memory or a cache item when it can, else
// through HTLoad; writes the log line and hands any error stack to the host.
// YES when the document was delivered.
BOOL HTLoadDocument(HTRequest* request, BOOL keep_error_stack);

BOOL HTLoadAbsolute(const char* address, HTRequest* request);
BOOL HTLoadToStream(const char* address, BOOL filter, HTRequest* request);  // filter has no effect
BOOL HTLoadRelative(const char* name, HTParentAnchor* here, HTRequest* request);
BOOL HTLoadAnchor(HTAnchor* anchor, HTRequest* request);
BOOL HTLoadAnchorKeepErrors(HTAnchor* anchor, HTRequest* request);
// Makes the anchor the request's document without loading; NO for NULL.
BOOL HTBindAnchor(HTAnchor* anchor, HTRequest* request);

// Loads the index `here` with the keywords as its query.
BOOL HTSearch(const char* keywords, HTParentAnchor* here, HTRequest* request);
// Loads the index named by an absolute address with the keywords as its
// query. Only the tests call it: kiv searches through HTSearch.
BOOL HTSearchAbsolute(const char* keywords, const char* indexname, HTRequest* request);

// The anchor of the home page: KIV_HOME, else for a remote user the first
// line of HTRemoteHomeFile, else the default home page for the kind of user.
HTAnchor* HTHomeAnchor();
