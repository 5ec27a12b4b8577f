// HTAAServ: the outcome of translating and authorizing a request, and what
// each outcome means: its name in the error log, the reason text of the
// status line and the HTTP status of the reply.
#pragma once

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
    HTAA_DOTDOT = 11,            // ".." in the URL
    HTAA_HTBIN = 12,             // (no decision makes it)
    HTAA_INVALID_REDIRECT = 13,  // bad redirection in the configuration
    HTAA_INVALID_USER = 14,      // bad user directory
    HTAA_NOT_ALLOWED = 15,       // PUT or DELETE without any protection
    HTAA_NOT_FOUND = 16,         // (no decision makes it)
    HTAA_MULTI_FAILED = 17       // GET or HEAD of a local file that cannot be found
};

// The name the error log writes for an outcome; "?" for any other value.
const char* HTAAStatus_logName(int status);
// The reason text of an outcome; "Access denied - unable to specify reason
// [bug]" for any other value.
const char* HTAAStatus_reasonText(int status);
// The HTTP status of the reply for an outcome; 500 for any other value.
int HTAAStatus_httpStatus(int status);
