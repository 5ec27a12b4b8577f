// HTAuth: Basic credentials and their check.
#include "HTAuth.h"

#include <cstdint>
#include <cstring>

#include "HTAAProt.h"
#include "HTAssoc.h"
#include "HTDaemon.h"
#include "HTPasswd.h"

namespace {

HTAACredentials* credentials = nullptr;
char* decoded = nullptr;  // the buffer both credential strings point into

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
    int length = HTBase64Decode(authstring, decoded, static_cast<int>(room));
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
    if (!HTAA_verifyPasswd(given->username, given->password, HTAssoc_lookup(prot->values, "passw")))
        return NO;
    HTReq.user = given;
    return YES;
}
