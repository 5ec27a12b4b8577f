// HTAABrow: client-side access authorization: protected areas, realms and the
// password dialogue after a 401.
#include "HTAABrow.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HTAnchor.h"
#include "HTHostHooks.h"
#include "HTParse.h"

namespace {

constexpr const char* kModule = "HTAABrow";

// Servers are kept in a process-wide list. HTAAServer_lookup walks it in list order, so the first
// entry with a matching host and port wins.
HTList* server_table = nullptr;  // HTAAServer, newest first; never freed
// Freed and cleared at the start of every compose_Basic_auth call, so a returned pointer stays
// valid only until the next call.
char* basic_credentials = nullptr;  // last result of compose_Basic_auth
// Set to HT_ERROR at the start of each dialogue and overwritten only when the dialogue actually
// reloads, so HTAA_retryResult reports HT_ERROR for a dialogue that reloaded nothing.
int retry_result = HT_ERROR;        // what the last dialogue's reload gave

// Every port is stored and compared in this form, so a request with no port (0 or negative) and
// one with port 80 find the same server. For example, -1 gives 80 and 8080 stays 8080.
int normal_port(int port) { return port < 1 ? 80 : port; }

// Where the request's document lives, from its anchor's physical address.
struct Place {
    std::string host;
    int port = 80;
    std::string path;
};

// Fails, leaving `place` untouched, when the anchor has no physical address or the address has no
// host. Callers treat that as "send no credentials at all".
bool place_of(HTParentAnchor* anchor, Place* place) {
    const char* address = HTAnchor_physical(anchor);
    if (!address) return false;
    // The host and port the connection reaches, from the one parse; the
    // path without its leading '/', with the query.
    HTAddress* parsed = HTAddress_new(address, nullptr);
    if (!parsed || !parsed->host) {
        HTAddress_delete(parsed);
        return false;
    }
    place->host = parsed->host;
    place->port = normal_port(HTAddress_port(parsed));
    HTOwnedString target(HTAddress_target(parsed));
    place->path = target.get() + 1;
    HTAddress_delete(parsed);
    return true;
}

// A remembered setup serves a document only on its own host and port and
// only inside its template.
bool setup_fits(const HTAASetup* setup, const Place& place) {
    return setup && setup->server && setup->server->host &&
           place.host == setup->server->host && place.port == setup->server->port &&
           HTAA_templateMatch(setup->tmplate, place.path.c_str());
}

// Compares by pointer against the server's own realm list, so a realm with the same name on
// another server does not count.
bool realm_of_server(const HTAAServer* server, HTAARealm* realm) {
    return server && realm && HTList_indexOf(server->realms, realm) >= 0;
}

// Drops the protected area a request remembers, with the credentials that
// were composed for it.
void forget_area(HTRequest* request) {
    // Setup and realm are only unlinked, because they stay in the process-wide tables. Only the
    // composed Authorization string belongs to the request and is freed. The offer, template and
    // prompt are kept.
    request->auth_setup = nullptr;
    request->auth_realm = nullptr;
    request->auth_scheme = HTAA_UNKNOWN;
    free(request->authorization);
    request->authorization = nullptr;
}

// Scheme values outside the HTAA_MAX_SCHEMES slots give NULL instead of indexing past the array. A
// setup without a parameter array also gives NULL.
HTAssocList* scheme_params(const HTAASetup* setup, HTAAScheme scheme) {
    if (!setup || !setup->scheme_params || scheme < 0 || scheme >= HTAA_MAX_SCHEMES) return nullptr;
    return setup->scheme_params[scheme];
}

// NULL when the offer carried no parameter list for that scheme or the list has no "realm" entry.
// Both callers give up on NULL.
const char* realm_name(const HTAASetup* setup, HTAAScheme scheme) {
    HTAssocList* params = scheme_params(setup, scheme);
    return params ? HTAssoc_lookup(params, "realm") : nullptr;
}

// Takes ownership of `value` and frees the old string. With nullptr it simply frees and clears the
// field.
void replace(char** field, char* value) {
    free(*field);
    *field = value;
}

// The dialogue; YES when the user gave a name and the document was loaded
// again.
BOOL password_dialog(HTRequest* request) {
    // A dialogue needs a remembered area, its realm, a prompt and a reload function.
    // HTAA_retryWithAuth sets all four before calling here.
    if (!request || !request->auth_setup || !request->auth_realm || !request->auth_prompt ||
        !request->auth_retry) {
        HTAlert("HTPasswordDialog() called with an illegal parameter");
        return NO;
    }
    // Reset before any early return, so a declined or failed dialogue leaves HTAA_retryResult at
    // HT_ERROR.
    retry_result = HT_ERROR;
    // `retry` is YES only when a known area answered 401 again. The user then confirms first, and
    // declining leaves the stored credentials untouched.
    if (request->auth_setup->retry && !HTConfirm("Authorization failed.  Retry?")) return NO;

    HTAARealm* realm = request->auth_realm;
    // The stored name is offered as the default through a copy. The hook may replace the pointer;
    // if it did, the copy is freed here, otherwise the copy itself becomes the stored name.
    char* offered = HTStrDup(realm->username, kModule, "HTPasswordDialog");
    char* username = offered;
    char* password = nullptr;
    HTPromptUserAndPassword(request->auth_prompt, &username, &password);
    if (username != offered) free(offered);
    // The realm's name and password are replaced even when the user gave no name, so an empty
    // answer also wipes the old credentials.
    if (username && !*username) {  // an empty name is no name
        free(username);
        username = nullptr;
    }
    replace(&realm->username, username);
    replace(&realm->password, password);
    if (!username) return NO;
    // The reload normally composes the Authorization again from the realm just filled in.
    retry_result = request->auth_retry(request);
    return YES;
}

}  // namespace

// Always creates and appends a new entry without checking for an existing one, so callers look up
// first. The server table is created lazily here.
HTAAServer* HTAAServer_new(const char* hostname, int portnumber) {
    auto* server = static_cast<HTAAServer*>(HTCalloc(sizeof(HTAAServer), kModule, "HTAAServer_new"));
    server->host = HTStrDup(hostname, kModule, "HTAAServer_new");
    server->port = normal_port(portnumber);
    server->setups = HTList_new();
    server->realms = HTList_new();
    if (!server_table) server_table = HTList_new();
    HTList_addObject(server_table, server);
    return server;
}

// The host comparison is case-sensitive, and both ports are normalised before comparing.
HTAAServer* HTAAServer_lookup(const char* hostname, int portnumber) {
    if (!hostname) return nullptr;
    int port = normal_port(portnumber);
    HTList* cur = server_table;
    while (auto* server = static_cast<HTAAServer*>(HTList_nextObject(&cur)))
        if (server->host && server->port == port && !strcmp(server->host, hostname)) return server;
    return nullptr;
}

// No copies are made: the request's `auth_offered` and `auth_params` now point into the setup.
// HTAA_dropOffer looks for exactly this sharing before freeing anything.
HTAASetup* HTAASetup_new(HTAAServer* server, const char* tmplate, HTList* valid_schemes,
                         HTAssocList** scheme_specifics) {
    if (!server || !tmplate || !*tmplate) return nullptr;
    auto* setup = static_cast<HTAASetup*>(HTCalloc(sizeof(HTAASetup), kModule, "HTAASetup_new"));
    setup->server = server;
    setup->tmplate = HTStrDup(tmplate, kModule, "HTAASetup_new");
    setup->schemes = valid_schemes;
    setup->scheme_params = scheme_specifics;
    setup->retry = NO;
    HTList_addObject(server->setups, setup);
    return setup;
}

// An empty path fails the check below. So a document at the server root, whose path is "", never
// finds a setup here and gets no Authorization ahead of a 401.
HTAASetup* HTAASetup_lookup(const char* hostname, int portnumber, const char* docname) {
    int port = normal_port(portnumber);
    if (!hostname || !*hostname || !docname || !*docname) {
        HTTrace(HT_TRACE_ALL, "HTAASetup_lookup: no host or no document name\n");
        return nullptr;
    }
    HTAAServer* server = HTAAServer_lookup(hostname, port);
    if (server) {
        HTList* cur = server->setups;
        while (auto* setup = static_cast<HTAASetup*>(HTList_nextObject(&cur))) {
            // Setups are tried in list order, and the first template that matches is taken even if
            // a later one is more specific.
            if (HTAA_templateMatch(setup->tmplate, docname)) {
                HTTrace(HT_TRACE_ALL, "HTAASetup_lookup: `%s' matches template `%s' of %s:%d\n",
                        docname, setup->tmplate, hostname, port);
                return setup;
            }
        }
    }
    HTTrace(HT_TRACE_ALL, "HTAASetup_lookup: no protection known for %s:%d/%s\n", hostname, port,
            docname);
    return nullptr;
}

void HTAASetup_updateSpecifics(HTAASetup* setup, HTAssocList** specifics) {
    // Passing the array the setup already holds must not free it, hence the early return.
    if (!setup || setup->scheme_params == specifics) return;
    if (setup->scheme_params) {
        // All HTAA_MAX_SCHEMES slots of the old array are freed, whether or not the scheme was
        // offered.
        for (int i = 0; i < HTAA_MAX_SCHEMES; ++i) HTAssocList_delete(setup->scheme_params[i]);
        free(setup->scheme_params);
    }
    setup->scheme_params = specifics;
}

// Names are compared exactly, case included.
HTAARealm* HTAARealm_lookup(HTList* realm_table, const char* realmname) {
    if (!realm_table || !realmname) return nullptr;
    HTList* cur = realm_table;
    while (auto* realm = static_cast<HTAARealm*>(HTList_nextObject(&cur)))
        if (realm->name && !strcmp(realm->name, realmname)) return realm;
    return nullptr;
}

HTAARealm* HTAARealm_new(HTList* realm_table, const char* realmname, const char* username,
                         const char* password) {
    if (!realm_table || !realmname) return nullptr;
    HTAARealm* realm = HTAARealm_lookup(realm_table, realmname);
    if (!realm) {
        realm = static_cast<HTAARealm*>(HTCalloc(sizeof(HTAARealm), kModule, "HTAARealm_new"));
        realm->name = HTStrDup(realmname, kModule, "HTAARealm_new");
        HTList_addObject(realm_table, realm);
    }
    // Each string is copied. A NULL argument keeps the old value, so a realm created with two
    // NULLs stays empty until the dialogue fills it.
    if (username) replace(&realm->username, HTStrDup(username, kModule, "HTAARealm_new"));
    if (password) replace(&realm->password, HTStrDup(password, kModule, "HTAARealm_new"));
    return realm;
}

HTAAScheme HTAA_selectScheme(HTAASetup* setup) {
    if (setup && setup->schemes) {
        // The offer list holds scheme numbers stored as pointers. The search runs in scheme order
        // from Basic, not in the order the server offered, so an offer of KerberosV4 and Basic
        // gives Basic. None and UNKNOWN are never chosen.
        for (int scheme = HTAA_BASIC; scheme < HTAA_MAX_SCHEMES; ++scheme)
            if (HTList_indexOf(setup->schemes, reinterpret_cast<void*>(static_cast<intptr_t>(scheme))) >= 0)
                return static_cast<HTAAScheme>(scheme);
    }
    return HTAA_NONE;
}

char* compose_Basic_auth(HTRequest* request) {
    // Cleared first, so every early return below also leaves the module's string empty.
    replace(&basic_credentials, nullptr);
    if (!request || request->auth_scheme != HTAA_BASIC || !request->auth_setup ||
        !request->auth_setup->server)
        return nullptr;
    HTAASetup* setup = request->auth_setup;
    HTAAServer* server = setup->server;

    // A realm of another server never lends its credentials.
    if (request->auth_realm && !realm_of_server(server, request->auth_realm))
        request->auth_realm = nullptr;
    if (!request->auth_realm) {
        const char* name = realm_name(setup, HTAA_BASIC);
        if (!name) return nullptr;
        HTAARealm* realm = HTAARealm_lookup(server->realms, name);
        if (!realm) {
            // Nothing to send before the user has been asked.
            request->auth_realm = HTAARealm_new(server->realms, name, nullptr, nullptr);
            return nullptr;
        }
        request->auth_realm = realm;
    }

    HTAARealm* realm = request->auth_realm;
    // A missing name or password counts as empty. So name "ann" with no password encodes "ann:".
    std::string text = realm->username ? realm->username : "";
    text += ':';
    if (realm->password) text += realm->password;
    int length = static_cast<int>(text.size());
    basic_credentials = static_cast<char*>(
        HTMalloc(4 * static_cast<size_t>((length + 2) / 3) + 1, kModule, "compose_Basic_auth"));
    HTBase64Encode(text.data(), length, basic_credentials);
    return basic_credentials;
}

BOOL HTAA_composeAuth(HTRequest* request) {
    if (!request || !request->anchor) return NO;
    Place place;
    // Without a host nothing could be matched, so the old area is dropped rather than kept for a
    // later request.
    if (!place_of(request->anchor, &place)) {  // no host: nothing is sent anywhere
        forget_area(request);
        return NO;
    }
    HTTrace(HT_TRACE_ALL, "Composing Authorization for %s:%d/%s\n", place.host.c_str(), place.port,
            place.path.c_str());

    // After a redirection the remembered area may belong to another document.
    if (request->auth_setup && !setup_fits(request->auth_setup, place)) forget_area(request);
    if (!request->auth_setup) {
        // A realm from a forgotten area must not be combined with the setup found now.
        request->auth_realm = nullptr;
        request->auth_setup = HTAASetup_lookup(place.host.c_str(), place.port, place.path.c_str());
        if (!request->auth_setup) return NO;
    }
    HTAASetup* setup = request->auth_setup;
    // A scheme chosen earlier, for example by HTAA_retryWithAuth, is kept; only an undecided one
    // is chosen from the setup's offer.
    if (request->auth_scheme == HTAA_UNKNOWN || request->auth_scheme == HTAA_NONE)
        request->auth_scheme = HTAA_selectScheme(setup);

    const char* credentials = nullptr;
    if (request->auth_scheme == HTAA_BASIC) {
        credentials = compose_Basic_auth(request);
    } else {
        std::string message =
            "This client doesn't know how to compose authentication information for scheme `";
        message += HTAAScheme_name(request->auth_scheme);
        message += "'";
        HTAlert(message.c_str());
    }
    // Cleared on every compose. HTAA_retryWithAuth sets it again when a known area answers 401
    // once more, which makes the next dialogue ask "Retry?".
    setup->retry = NO;

    // The old value goes even when nothing new is composed, so a request never carries a stale
    // Authorization.
    replace(&request->authorization, nullptr);
    if (!credentials) return NO;
    // The header value is the scheme's display name, a space, then the credentials, for example
    // "Basic " followed by the base64 text.
    std::string value = HTAAScheme_name(request->auth_scheme);
    value += ' ';
    value += credentials;
    request->authorization = HTStrDup(value.c_str(), kModule, "HTAA_composeAuth");
    return YES;
}

void HTPasswordDialog(HTRequest* request) { password_dialog(request); }

BOOL HTAA_retryWithAuth(HTRequest* request, HTLoadFunction* retry) {
    if (!request) return NO;
    Place place;
    // Without a parsed offer or a host there is nothing to retry with. Any remembered area is
    // dropped so it cannot leak into a later load.
    if (!request->anchor || HTList_isEmpty(request->auth_offered) ||
        !place_of(request->anchor, &place)) {
        if (request->auth_setup) forget_area(request);
        return NO;
    }

    HTAASetup* setup = request->auth_setup;
    if (setup && !setup_fits(setup, place)) {  // a 401 from elsewhere: start afresh
        forget_area(request);
        setup = nullptr;
    }
    if (!setup || !setup->server) {
        HTTrace(HT_TRACE_ALL, "HTAA_retryWithAuth: first retry of %s:%d/%s\n", place.host.c_str(),
                place.port, place.path.c_str());
        HTAAServer* server = HTAAServer_lookup(place.host.c_str(), place.port);
        // A server that is already known but has no fitting setup gets an alert before its new
        // area is set up.
        if (!server)
            server = HTAAServer_new(place.host.c_str(), place.port);
        else
            HTAlert("Access without authorization denied -- retrying");
        if (!request->auth_template) request->auth_template = make_template(place.path.c_str());
        setup = HTAASetup_new(server, request->auth_template, request->auth_offered,
                              request->auth_params);
        request->auth_setup = setup;
        request->auth_realm = nullptr;
        if (!setup) return NO;
        // The scheme is chosen afresh from the offer, because the server may offer different
        // schemes than before.
        request->auth_scheme = HTAA_selectScheme(setup);
    } else {
        // The new offer replaces the old one whole: schemes and parameters.
        if (request->auth_offered && setup->schemes != request->auth_offered) {
            // The old schemes list is deleted only when it is a different list. The parameter
            // array is swapped the same way by HTAASetup_updateSpecifics.
            HTList_delete(setup->schemes);
            setup->schemes = request->auth_offered;
        }
        HTAASetup_updateSpecifics(setup, request->auth_params);
        request->auth_scheme = HTAA_selectScheme(setup);
        setup->retry = YES;
    }

    HTAAServer* server = setup->server;
    const char* name = realm_name(setup, request->auth_scheme);
    // An offer without a realm parameter ends here without a dialogue, although the setup stays
    // remembered.
    if (!name) return NO;
    HTAARealm* realm = HTAARealm_lookup(server->realms, name);
    if (!realm) realm = HTAARealm_new(server->realms, name, nullptr, nullptr);
    request->auth_realm = realm;

    // A stored name means an earlier attempt in this realm was refused, so the prompt reads e.g.
    // "Authorization failed. Enter username for R at h" rather than "Document is protected. ...".
    const char* intro = realm->username ? "Authorization failed. Enter username for"
                                        : "Document is protected. Enter username for";
    std::string prompt = intro;
    prompt += ' ';
    prompt += name;
    prompt += " at ";
    prompt += server->host ? server->host : "??";
    replace(&request->auth_prompt, HTStrDup(prompt.c_str(), kModule, "HTAA_retryWithAuth"));

    // password_dialog calls this function after a name is given. Its result is kept for
    // HTAA_retryResult.
    request->auth_retry = retry;
    return password_dialog(request);
}

int HTAA_retryResult() { return retry_result; }

void HTAA_dropOffer(HTRequest* request) {
    if (!request) return;
    // Every setup of every server is checked for pointer sharing, because a setup that took over
    // the offer now owns it and freeing it here would leave the setup dangling.
    bool schemes_taken = false;
    bool params_taken = false;
    HTList* servers = server_table;
    while (auto* server = static_cast<HTAAServer*>(HTList_nextObject(&servers))) {
        HTList* setups = server->setups;
        while (auto* setup = static_cast<HTAASetup*>(HTList_nextObject(&setups))) {
            if (request->auth_offered && setup->schemes == request->auth_offered) schemes_taken = true;
            if (request->auth_params && setup->scheme_params == request->auth_params) params_taken = true;
        }
    }
    if (!schemes_taken) HTList_delete(request->auth_offered);
    if (!params_taken && request->auth_params) {
        for (int i = 0; i < HTAA_MAX_SCHEMES; ++i) HTAssocList_delete(request->auth_params[i]);
        free(request->auth_params);
    }
    // Both pointers are cleared whether freed or taken over, so the request never frees a list a
    // setup owns.
    request->auth_offered = nullptr;
    request->auth_params = nullptr;
}

void HTAA_forgetArea(HTRequest* request) {
    if (!request) return;
    // The area is forgotten before the offer is dropped. That order matters less than the fact
    // that both happen before a redirection is followed.
    forget_area(request);
    HTAA_dropOffer(request);
    replace(&request->auth_template, nullptr);
    replace(&request->auth_prompt, nullptr);
}

void HTAA_clearRequest(HTRequest* request) {
    // Unlike HTAA_forgetArea, this leaves the setup, realm, scheme and offer in place.
    if (!request) return;
    replace(&request->authorization, nullptr);
    replace(&request->auth_template, nullptr);
    replace(&request->auth_prompt, nullptr);
}
