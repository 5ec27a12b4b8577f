// HTAuth: Basic credentials and their check.
#include "HTAuth.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "HTAAProt.h"
#include "HTAssoc.h"
#include "HTDaemon.h"
#include "HTLog.h"
#include "HTPasswd.h"

namespace {

HTAACredentials* credentials = nullptr;
char* decoded = nullptr;  // the buffer both credential strings point into

// The user name of the credentials last checked, and the Authorization
// parameters it was read from: what a refusal of that user is logged with.
std::string given_user;
std::string given_params;

// Scheme numbers are stored in the list as the objects themselves.
BOOL scheme_accepted(HTAAProt* prot, HTAAScheme scheme) {
    return HTList_indexOf(prot->validSchemes, reinterpret_cast<void*>(static_cast<intptr_t>(scheme))) >= 0;
}

}  // namespace

HTAACredentials* decompose_auth_string(const char* authstring, HTAAScheme scheme) {
    if (!credentials)
        credentials = static_cast<HTAACredentials*>(
            HTCalloc(sizeof(HTAACredentials), "HTAuth", "decompose_auth_string"));
    credentials->scheme = scheme;
    credentials->username = nullptr;
    credentials->password = nullptr;
    ::free(decoded);
    decoded = nullptr;
    if (!authstring || !*authstring || scheme != HTAA_BASIC) return nullptr;

    size_t room = strlen(authstring);
    decoded = static_cast<char*>(HTMalloc(room + 1, "HTAuth", "decompose_auth_string"));
    // Only exact credentials count: bytes after the base64, or a NUL in what
    // it decodes to, would make the checked name or password another one.
    int length = HTBase64DecodeWhole(authstring, decoded, static_cast<int>(room));
    if (length < 0 || memchr(decoded, '\0', static_cast<size_t>(length))) {
        HTTrace(HT_TRACE_ALL, "ERROR....... Credentials are not exactly base64 of a text\n");
        return nullptr;
    }
    decoded[length] = '\0';
    char* colon = strchr(decoded, ':');
    if (!colon) {
        HTTrace(HT_TRACE_ALL, "ERROR....... Password missing from auth.string\n");
        return nullptr;
    }
    *colon = '\0';
    credentials->username = decoded;
    credentials->password = colon + 1;
    HTTrace(HT_TRACE_ALL, "Basic....... username: %s\n", credentials->username);
    return credentials;
}

BOOL HTAA_authenticate(HTRequest* request) {
    HTReq.user = nullptr;
    if (!request || request->auth_scheme == HTAA_UNKNOWN) return NO;
    HTAAProt* prot = HTReq.currentProt;
    if (!prot || !scheme_accepted(prot, request->auth_scheme)) return NO;
    HTAACredentials* given = decompose_auth_string(HTReq.authParams, request->auth_scheme);
    if (!given) return NO;
    given_user = given->username;
    given_params = HTReq.authParams;
    const char* file = HTAssoc_lookup(prot->values, "passw");
    const char* why = nullptr;
    HTPasswdCheck check = HTAA_checkUserPasswd(given->username, given->password, file, &why);
    if (check == PW_UNCHECKABLE) {
        std::string record = std::string("user ") + given->username + " in " + file + ": " + why;
        HTLog_failure("Password record cannot be checked, access refused:", record.c_str());
    } else if (check == PW_NO_FILE) {
        // A relative name is read from where the server works: "/" once detached.
        std::string reason = std::string(file) + " (" + why + ")";
        HTLog_failure("Can't open password file, nobody is authenticated:", reason.c_str());
    }
    if (check != PW_MATCH) return NO;
    HTReq.user = given;
    return YES;
}

const char* HTAA_givenUser() {
    if (!HTReq.authParams || given_user.empty() || given_params != HTReq.authParams) return nullptr;
    return given_user.c_str();
}
