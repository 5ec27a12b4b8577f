// HTAuth: Basic credentials from a request's Authorization field, checked
// against the password file of the protection in force.
#pragma once
#include "HTAAUtil.h"
#include "HTAccess.h"
#include "HTUtils.h"

// The decoded credentials: one record for the whole process, reused by every
// decode. Both strings point into one buffer that the next decode frees.
struct HTAACredentials {
    HTAAScheme scheme;  // the scheme the credentials were given for
    char* username;
    char* password;
};

// Decodes Basic credentials ("user:password" in base64); NULL for a NULL or
// empty string, another scheme, or a decoded text without ':'.
HTAACredentials* decompose_auth_string(const char* authstring, HTAAScheme scheme);

// Authenticates the request's credentials against the current protection's
// password file; HTReq.user is the credentials on success, NULL otherwise.
BOOL HTAA_authenticate(HTRequest* request);
// The user name of the request's credentials as the client gave them, once
// they were checked, whether or not they let the user in; NULL when none
// were checked.
const char* HTAA_givenUser();
