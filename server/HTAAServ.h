// HTAAServ: the one decision every request passes before it is served. The
// request is translated, a local name is resolved, and the client's right to
// use the method on it is checked against the protection in force, its
// password and group files and the directory's access control list. Each
// outcome has a name in the error log, a reason text for the status line and
// the HTTP status of the reply.
#pragma once
#include <sys/stat.h>

#include "HTAAUtil.h"
#include "HTAccess.h"
#include "HTUtils.h"

// Kept in HTReq.aaStatus; 0 until a decision is made.
enum HTAAStatus : int {
    HTAA_OK = 0,                 // allowed: local file or script
    HTAA_OK_GATEWAY = 1,         // allowed: proxy request
    HTAA_OK_REDIRECT = 2,        // a redirection
    HTAA_NOT_AUTHENTICATED = 3,  // (no decision makes it)
    HTAA_NOT_AUTHORIZED = 4,     // the user is refused
    HTAA_IP_MASK = 5,            // the client address is refused
    HTAA_IP_MASK_PROXY = 6,      // the client address is refused a proxy request
    HTAA_BY_RULE = 7,            // refused by a rule
    HTAA_NO_ACL = 8,             // protected, no ACL file and no mask for the method
    HTAA_NO_ENTRY = 9,           // no ACL entry for the file and method
    HTAA_SETUP_ERROR = 10,       // an ACL file but no protection in force
    HTAA_BAD_NAME = 11,          // a name the rules cannot read: it climbs above
                                 // the root or does not fit (a bad request)
    HTAA_HTBIN = 12,             // (no decision makes it)
    HTAA_INVALID_REDIRECT = 13,  // bad redirection in the configuration
    HTAA_INVALID_USER = 14,      // bad user directory
    HTAA_NOT_ALLOWED = 15,       // PUT or DELETE without any protection
    HTAA_NOT_FOUND = 16,         // a name with a slash after it that is no directory
    HTAA_MULTI_FAILED = 17       // GET or HEAD of a local file that cannot be found
};

// The name the error log writes for an outcome; "?" for any other value.
const char* HTAAStatus_logName(int status);
// The reason text of an outcome; "Access denied - unable to specify reason
// [bug]" for any other value.
const char* HTAAStatus_reasonText(int status);
// The HTTP status of the reply for an outcome; 500 for any other value.
int HTAAStatus_httpStatus(int status);

struct HTAAProt;
struct HTGroupDefinition;

// Translates, resolves and authorizes the request; sets HTReq.aaStatus,
// HTReq.reason and the reply's status, and returns that status. An outcome
// set before the check (".." in the URL) is kept and nothing is checked.
int HTAA_checkRequest(HTRequest* request);
// The access decision for the translated name or script (proxy: for a
// document on another server).
HTAAStatus HTAA_authorize(HTRequest* request, BOOL proxy);
// Forgets what the last translation and authorization decided (translated
// name, script, path information, location, protections, user, outcome and
// reason), so that the request's path can be decided afresh.
void clear_decision();
// What the last refusal for want of a mask came from, for the error log
// ("-- the protection setup has no mask for POST ..."); "" otherwise.
const char* HTAA_refusalDetail();
// The mask of the setup that applies to the method, or NULL.
HTGroupDefinition* mask_for_method(HTAAProt* setup, HTMethod method);
// HTReq.reason, set from the outcome unless it was set before.
const char* HTAA_reasonText(HTRequest* request);

// The document's meta-information file: dir/MetaDir/name MetaSuffix (a new
// string); NULL for a name without '/'.
char* meta_file_name(const char* filename);
// The reply's length (regular files) and the document's Last-Modified.
void set_file_headers(HTRequest* request, const struct stat* status);
// The status of the local document that the last check found, when it
// found it under this name; NO otherwise.
BOOL decided_file_status(const char* filename, struct stat* status);
// Fills the reply's length and the document's Last-Modified from the file
// (as the last check found it, when it found this file); NO when the file
// cannot be examined.
BOOL stat_file_headers(HTRequest* request, const char* filename);
// The parameters of one WWW-Authenticate line for the scheme, or NULL;
// valid until the next call.
const char* realm_parameters(HTAAScheme scheme, HTAAProt* setup);
// The WWW-Authenticate lines of the protection in force, each ended by CR LF
// (a new string), or NULL when nothing is protected.
char* HTAA_composeAuthHeaders(HTRequest* request);
