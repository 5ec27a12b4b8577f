// HTAABrow: the client side of access authorization. After a 401 it
// remembers the protected area (server, path template, realm), asks the user
// for a name and password through the host hooks and loads the document
// again; later requests into the same area carry the Authorization field at
// once. Servers, setups and realms live as long as the process.
#pragma once
#include "HTAAUtil.h"
#include "HTAccess.h"
#include "HTAssoc.h"
#include "HTList.h"
#include "HTUtils.h"

struct HTAASetup;

// One protected server; kept in a process-wide list, newest first.
struct HTAAServer {
    char* host;      // owned host name
    int port;        // 80 when given as less than 1
    HTList* setups;  // HTAASetup, newest first
    HTList* realms;  // HTAARealm, newest first
};

// One protected area of a server.
struct HTAASetup {
    HTAAServer* server;           // the owner
    char* tmplate;                // owned path template with one '*'
    HTList* schemes;              // scheme numbers offered (taken over from the request)
    HTAssocList** scheme_params;  // HTAA_MAX_SCHEMES parameter lists, by scheme (taken over)
    BOOL retry;                   // YES when the last attempt with credentials failed
};

// One realm of a server with the credentials the user gave for it.
struct HTAARealm {
    char* name;      // owned
    char* username;  // owned or NULL
    char* password;  // owned or NULL
};

HTAAServer* HTAAServer_new(const char* hostname, int portnumber);
HTAAServer* HTAAServer_lookup(const char* hostname, int portnumber);

// NULL without server or with a missing or empty template. The setup takes
// over the schemes list and the parameter array.
HTAASetup* HTAASetup_new(HTAAServer* server, const char* tmplate, HTList* valid_schemes,
                         HTAssocList** scheme_specifics);
// The newest setup of that server whose template matches the path.
HTAASetup* HTAASetup_lookup(const char* hostname, int portnumber, const char* docname);
// Frees the setup's parameter lists and array and keeps the new array.
void HTAASetup_updateSpecifics(HTAASetup* setup, HTAssocList** specifics);

HTAARealm* HTAARealm_lookup(HTList* realm_table, const char* realmname);
// Finds or creates the realm, then stores copies of the user name and
// password given (a NULL leaves that field as it was).
HTAARealm* HTAARealm_new(HTList* realm_table, const char* realmname, const char* username,
                         const char* password);

// The first of Basic, Pubkey, KerberosV4, KerberosV5 the setup offers; None
// when it offers none of them.
HTAAScheme HTAA_selectScheme(HTAASetup* setup);

// base64 of "user:password" of the request's realm, or NULL. The string
// belongs to the module and is replaced by the next call.
char* compose_Basic_auth(HTRequest* request);

// Sets the request's `authorization` when its document lies in a known
// protected area of the same host and port; YES when it did.
BOOL HTAA_composeAuth(HTRequest* request);

// Asks the user for a name and password for the request's realm and, when a
// name was given, calls the request's `auth_retry`.
void HTPasswordDialog(HTRequest* request);

// After a 401: remembers the protected area, runs the dialogue and loads
// again through `retry`. YES when the document was loaded again with
// credentials; NO when there was nothing to retry with or the user gave no
// name.
BOOL HTAA_retryWithAuth(HTRequest* request, HTLoadFunction* retry);

// The result of the load that the last dialogue ran again (HT_ERROR when
// it ran none): a caller of HTAA_retryWithAuth that got YES reports it as
// its own result.
int HTAA_retryResult();

// Frees the request's `authorization`, `auth_template` and `auth_prompt`.
void HTAA_clearRequest(HTRequest* request);

// Lets go of the schemes and parameters the request's last 401 offered:
// what no setup took over is freed; `auth_offered` and `auth_params` become
// NULL.
void HTAA_dropOffer(HTRequest* request);

// Makes the request forget the protected area of the document it was
// loading: the Authorization value, setup, realm, scheme, offer, template
// and prompt. Before a redirection is followed, so that no credential goes
// to another host or port.
void HTAA_forgetArea(HTRequest* request);
