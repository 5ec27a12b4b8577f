// HTAAServ: the table of authorization outcomes.
#include "HTAAServ.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "HTACL.h"
#include "HTAAProt.h"
#include "HTAAUtil.h"
#include "HTAccess.h"
#include "HTAuth.h"
#include "HTConfig.h"
#include "HTConfigRules.h"
#include "HTDaemon.h"
#include "HTDaemonDIR.h"
#include "HTFile.h"
#include "HTGroup.h"
#include "HTHandle.h"
#include "HTLog.h"
#include "HTMulti.h"
#include "HTParse.h"
#include "HTString.h"
#include "timeutil.h"

namespace {

// Why the last decision found no mask (HTAA_refusalDetail).
std::string refusal_detail;

struct OutcomeRow {
    const char* logName;
    const char* reason;
    int http;
};

const OutcomeRow kOutcomes[] = {
    {"OK", "Document follows", 200},
    {"OK-GATEWAY", "Gatewaying", 200},
    {"OK-REDIRECT", "Found", 302},
    {"NOT AUTHENTICATED", "Unauthorized - authentication failed", 401},
    {"NOT AUTHORIZED", "Unauthorized to access the document", 401},
    {"FORBIDDEN BY IP", "Forbidden - server refuses to serve to your IP address", 403},
    {"FORBIDDEN BY IP FOR PROXY",
     "Proxy server refuses to serve to your IP address [at least with this HTTP method]", 403},
    {"FORBIDDEN BY RULE", "Forbidden - by rule", 403},
    {"NO ACL FILE", "Forbidden - access to file is never allowed [no ACL file]", 403},
    {"NO ACL ENTRY", "Forbidden - access to file is never allowed [no ACL entry]", 403},
    {" * SETUP ERROR * ",
     "Forbidden - server protection setup error [probably protection setup file not found or "
     "syntax error]",
     403},
    {"DOT-DOT IN URL", "Forbidden - URL containing .. forbidden [don't try to break in]", 403},
    {"HTBIN OFF", "Forbidden - /htbin feature not enabled on this server", 403},
    {"INVALID REDIRECT", "Forbidden - invalid redirection in configuration file", 403},
    {"NO SUCH USER", "Forbidden - bad user directory", 403},
    {"PUT NOT ALLOWED",
     "Forbidden - PUT/DELETE must be explicitly allowed in server's protection setup", 403},
    {"NOT FOUND", "Not found - file or directory doesn't exist or is read protected", 404},
    {"MULTI FAILED", "Not found - file doesn't exist or is read protected [even tried multi]", 404},
};
constexpr int kOutcomeCount = sizeof kOutcomes / sizeof kOutcomes[0];

const OutcomeRow* row_of(int status) {
    return status >= 0 && status < kOutcomeCount ? &kOutcomes[status] : nullptr;
}

}  // namespace

const char* HTAAStatus_logName(int status) {
    const OutcomeRow* row = row_of(status);
    return row ? row->logName : "?";
}

const char* HTAAStatus_reasonText(int status) {
    const OutcomeRow* row = row_of(status);
    return row ? row->reason : "Access denied - unable to specify reason [bug]";
}

int HTAAStatus_httpStatus(int status) {
    const OutcomeRow* row = row_of(status);
    return row ? row->http : 500;
}

// ---------------------------------------------------------------------------
// The decision


namespace {

const char* kModule = "HTAAServ";

char* realm_text = nullptr;        // the result of the last realm_parameters

// The methods that run the PUT or DELETE script: they need a protection
// that allows them explicitly.
BOOL writes_by_script(HTMethod method) {
    return method == METHOD_PUT || method == METHOD_CHECKIN || method == METHOD_DELETE;
}

// CHECKIN runs the PUT script, so it is decided as PUT is.
HTMethod decided_as(HTMethod method) { return method == METHOD_CHECKIN ? METHOD_PUT : method; }

// The default protection becomes the current one, with its user and group.
void use_default_protection() {
    HTReq.currentProt = HTReq.defaultProt;
    if (HTReq.defaultProt && HTReq.defaultProt->uidgid) set_current_uidgid(HTReq.defaultProt->uidgid);
}

// The group definitions of the current protection's group file, and the
// client's credentials checked when it sent some.
HTList* load_groups_and_authenticate(HTRequest* request) {
    HTAssocList* values = HTReq.currentProt->values;
    const char* group_file = HTAssoc_lookup(values, "groupfile");
    if (!group_file) group_file = HTAssoc_lookup(values, "group-file");
    HTList* definitions = group_file ? HTAA_readGroupFile(group_file) : nullptr;
    if (request->auth_scheme > HTAA_NONE) HTAA_authenticate(request);
    return definitions;
}

HTAAStatus check_group(HTGroupDefinition* group, HTList* definitions) {
    resolve_group_refs(group, definitions);
    const char* user = HTReq.user && HTReq.user->username ? HTReq.user->username : "";
    return group_check(group, user, HTConn.remoteAddr, HTConn.remoteHost);
}

// The name without the slashes and "." segments at its end: the file a
// handler that tidies the name reaches ("a.txt/" and "a.txt/." are
// "a.txt"). The root stays "/".
std::string without_trailing_slashes(const char* name) {
    std::string bare = name ? name : "";
    for (;;) {
        if (bare.size() > 1 && bare.back() == '/')
            bare.pop_back();
        else if (bare.size() > 2 && bare.compare(bare.size() - 2, 2, "/.") == 0)
            bare.resize(bare.size() - 1);
        else
            return bare;
    }
}

// The last component of a name, whatever follows it.
std::string last_component(const char* name) {
    std::string bare = without_trailing_slashes(name);
    size_t slash = bare.rfind('/');
    return slash == std::string::npos ? bare : bare.substr(slash + 1);
}

// An access control list tells who may do what: it is never served,
// translated or handed to a script, in any spelling.
BOOL names_acl_file(const char* name) { return name && last_component(name) == ".kiv_acl"; }

// The access scheme of a translated name, in lower case ("" for a plain
// file name).
std::string access_of(const char* name) {
    HTOwnedString access(HTParseAccess(name, ""));
    return access.get() ? access.get() : "";
}

// The address a proxy request fetches: the last name read for the rules
// (the client's own, or a rule's result with its login) in the loader's
// spelling. The rules pass on the name they judged last, as every name a
// rule makes is read before the next rule judges it (judge_rule_result).
void forward_judged_address(const HTRuleState& rules) {
    // As it was written, with its host as the rules saw it; only bytes an
    // address cannot hold raw are escaped.
    free(HTReq.translated);
    HTReq.translated = HTEscapeRaw(forwarded_address(rules.last), YES);
    if (HTTraceOn()) {
        HTOwnedString shown(HTMaskPassword(HTReq.translated));
        if (rules.last.judged == rules.client.judged)
            HTTrace(HT_TRACE_ALL, "Forwarding.. URL `%s'\n", shown.get());
        else
            HTTrace(HT_TRACE_ALL, "Gatewaying.. reconstructed URL: %s\n", HTVisible(shown.get()).c_str());
    }
}

// A name of a document on another server: an access scheme other than "file".
bool is_proxy_address(const char* name) {
    if (!name) return false;
    std::string access = access_of(name);
    return !access.empty() && access != "file";
}

// A proxy request, or (after the rules have made a local name of it) a
// local one: the decision for what the translation now names.
HTAAStatus authorize_translated(HTRequest* request) {
    if (HTReq.script) return HTAA_authorize(request, NO);
    return HTAA_authorize(request, is_proxy_address(HTReq.translated) ? YES : NO);
}

// ---------------------------------------------------------------------------
// What one translation and authorization decide, taken out of the request
// state and put back: a variant or a welcome page is decided as if it had
// been asked for, and the request keeps the decision that stands.

char* HTReqState::* const kDecidedNames[] = {&HTReqState::translated, &HTReqState::script, &HTReqState::pathInfo,
                                             &HTReqState::pathTranslated, &HTReqState::location};
constexpr size_t kDecidedNameCount = sizeof kDecidedNames / sizeof kDecidedNames[0];

struct Decided {
    HTOwnedString names[kDecidedNameCount];
    HTAAProt* currentProt = nullptr;
    HTAAProt* defaultProt = nullptr;
    HTUidGid* uidgid = nullptr;
    HTAACredentials* user = nullptr;
    HTAACredentials* pathUser = nullptr;
    HTAAStatus aaStatus = HTAA_OK;
    const char* reason = nullptr;
};

// Trades the request's decision for the one held in d.
void exchange_decision(Decided& d) {
    for (size_t i = 0; i < kDecidedNameCount; ++i) {
        char* held = d.names[i].release();
        d.names[i].reset(HTReq.*kDecidedNames[i]);
        HTReq.*kDecidedNames[i] = held;
    }
    std::swap(d.currentProt, HTReq.currentProt);
    std::swap(d.defaultProt, HTReq.defaultProt);
    std::swap(d.uidgid, HTReq.uidgid);
    std::swap(d.user, HTReq.user);
    std::swap(d.pathUser, HTReq.pathUser);
    std::swap(d.aaStatus, HTReq.aaStatus);
    std::swap(d.reason, HTReq.reason);
}

// Moves the decision out of the request state, which is left undecided.
Decided take_decision() {
    Decided d;
    exchange_decision(d);
    return d;
}

// Makes a decision taken out before the request's own again.
void put_decision(Decided&& d) {
    Decided dropped = take_decision();
    exchange_decision(d);
}

// A name of the tree as the file system reads it: runs of slashes as one.
bool same_file(const char* a, const char* b) { return a && b && collapse_slashes(a) == collapse_slashes(b); }

// The decision for the local name in `translated`: an access control list
// is never served; anything else is up to the authorization.
HTAAStatus decide_name(HTRequest* request) {
    if (names_acl_file(HTReq.translated)) {
        HTTrace(HT_TRACE_ALL, "Forbidden... access control lists are not served\n");
        return HTAA_BY_RULE;
    }
    return HTAA_authorize(request, NO);
}

// The ids files are looked at with while a local name is resolved: those
// the request would be served with as it is decided so far.
struct Looker {
    bool root = HTEffectiveIds::available();  // only a process that can change ids looks as another
    int uid = 0;
    int gid = 0;
    std::string user;
    // What the ids were worked out from.
    const HTUidGid* uidgid = HTReq.uidgid;
    std::string web_user = web_user_now();

    Looker() {
        if (root) request_ids(&uid, &gid, &user, NO);
    }
    const char* user_name() const { return user.empty() ? nullptr : user.c_str(); }
    // The request is still to be served with these ids.
    bool still_serves() const { return !root || (uidgid == HTReq.uidgid && web_user == web_user_now()); }
    static std::string web_user_now() {
        return HTDaemonSettings.SetUid && HTReq.user && HTReq.user->username ? HTReq.user->username : "";
    }
};

// Whether the effective user can read the file (and search a directory).
bool readable(const char* file, bool directory) {
    return faccessat(AT_FDCWD, file, directory ? R_OK | X_OK : R_OK, AT_EACCESS) == 0;
}

// Whether the file can be read (and a directory searched) by the user the
// request is decided to be served as: what the looking user found, unless
// the decision named another user.
bool readable_by_server(const char* file, bool directory, const Looker& looked, bool by_looker) {
    if (looked.still_serves()) return by_looker;
    Looker serving;
    HTEffectiveIds as = HTEffectiveIds::serving(serving.uid, serving.gid, serving.user_name());
    return !as.failed() && readable(file, directory);
}

// The candidates negotiation or a welcome-page look-up offers, each decided
// on its own path: the request path's directory with the candidate's name.
struct Candidates {
    std::string directory;  // the request path up to its last '/'
    Looker looked;          // who looked at the directory
    bool chosen = false;    // a candidate was accepted: its decision stands
    bool refused = false;   // the first refusal of a candidate is kept
    Decided refusal;
};
Candidates* candidates = nullptr;  // while a local name is resolved

// The decision for `path` as a request for it would get it, when the rules
// make it into `file` itself: the same rules, protections and access
// control lists. A script, or a name the rules make into another file, is
// never served in its place (HTAA_BY_RULE). The request's own path stands
// again after; the decision made is left in the request.
HTAAStatus decide_as_asked(HTRequest* request, const std::string& path, const char* file) {
    char* asked_path = HTReq.path;
    HTReq.path = HTStrDup(path.c_str(), kModule, "HTAA_checkRequest");
    HTAAStatus outcome;
    if (!HTTranslateReq(request, request_rule_state()) || HTReq.aaStatus != HTAA_OK) {
        outcome = HTReq.aaStatus == HTAA_OK || HTReq.aaStatus == HTAA_OK_REDIRECT ? HTAA_BY_RULE : HTReq.aaStatus;
    } else if (HTReq.script || !same_file(HTReq.translated, file)) {
        HTTrace(HT_TRACE_ALL, "Decide...... %s is not served under its own name\n", HTPrintable(file).c_str());
        outcome = HTAA_BY_RULE;
    } else if (is_proxy_address(file)) {
        outcome = HTAA_authorize(request, YES);
    } else {
        HTSACopy(&HTReq.translated, file);
        outcome = decide_name(request);
    }
    free(HTReq.path);
    HTReq.path = asked_path;
    return outcome;
}

// Whether the name, without a slash at its end, is a directory: it is then
// judged under its name with the slash as well. Looked at as the server, so
// that a directory hidden from the serving user is judged so too.
bool names_directory(const std::string& name) {
    struct stat status {};
    return !name.empty() && name.back() != '/' && stat(name.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Whether the name is a directory to the user the request is decided to be
// served as.
bool directory_for_server(const char* name) {
    Looker looked;
    HTEffectiveIds as = HTEffectiveIds::serving(looked.uid, looked.gid, looked.user_name());
    struct stat status {};
    return !as.failed() && stat(name, &status) == 0 && S_ISDIR(status.st_mode);
}

// The local name in `translated`, allowed as the request `path` asked for
// it, when it ends in a slash: a handler that tidies it acts on the name
// without the slash, which the rules, templates and access control lists
// may judge otherwise. Such a name must be a directory (HTAA_NOT_FOUND
// otherwise, as a GET of it answers); a method other than GET and HEAD,
// which act on the directory itself, must also be let in to it as the
// path without its slash asks for it (the root has no other name). A
// refusal of that name is the decision left in the request.
HTAAStatus decide_trailing_slash(HTRequest* request, const std::string& path) {
    std::string bare = without_trailing_slashes(HTReq.translated);
    if (!HTReq.translated || bare == HTReq.translated) return HTAA_OK;
    if (!directory_for_server(HTReq.translated)) {
        HTTrace(HT_TRACE_ALL, "NotFound.... %s is no directory\n", HTPrintable(HTReq.translated).c_str());
        return HTAA_NOT_FOUND;
    }
    std::string bare_path = without_trailing_slashes(path.c_str());
    if (request->method == METHOD_GET || request->method == METHOD_HEAD || bare_path == path) return HTAA_OK;
    Decided slashed = take_decision();
    HTAAStatus outcome = decide_as_asked(request, bare_path, bare.c_str());
    if (outcome != HTAA_OK) {
        HTTrace(HT_TRACE_ALL, "Forbidden... %s is refused without its slash\n", HTPrintable(bare.c_str()).c_str());
        return outcome;
    }
    put_decision(std::move(slashed));
    return HTAA_OK;
}

BOOL decide_candidate(HTRequest* request, const char* file) {
    if (!candidates) return NO;
    Candidates& c = *candidates;
    HTEffectiveIds parent = HTEffectiveIds::parent();
    if (parent.failed()) return NO;
    Decided asked = take_decision();
    const char* slash = strrchr(file, '/');
    const std::string path = c.directory + (slash ? slash + 1 : file);
    HTAAStatus outcome = decide_as_asked(request, path, file);
    if (outcome == HTAA_OK && names_directory(file)) {
        // A directory offered is let in under its name with the slash too.
        Decided bare = take_decision();
        outcome = decide_as_asked(request, path + "/", (std::string(file) + "/").c_str());
        if (outcome == HTAA_OK) put_decision(std::move(bare));
    }

    // The look-up has read it as who looked; the request may be decided to
    // be served as someone else.
    bool unreadable = outcome == HTAA_OK && !readable_by_server(file, false, c.looked, true);
    HTReq.aaStatus = outcome;
    if (outcome == HTAA_OK && !unreadable) {
        c.chosen = true;
        return YES;
    }
    Decided mine = take_decision();
    if (!unreadable && !c.refused) {
        c.refusal = std::move(mine);
        c.refused = true;
    }
    put_decision(std::move(asked));
    return NO;
}

// The path up to and including its last '/'.
std::string directory_of(const char* path) {
    const char* slash = path ? strrchr(path, '/') : nullptr;
    return slash ? std::string(path, static_cast<size_t>(slash - path + 1)) : std::string();
}

// The headers of the document that will be served; a search answers for
// itself and carries none of the searched file's.
void set_document_headers(HTRequest* request, const struct stat* status) {
    if (HTReq.keywords) return;
    HTAtom* encoding = nullptr;
    HTAtom* language = nullptr;
    request->content_type = HTFileFormat(HTReq.translated, &encoding, &language);
    request->content_encoding = encoding;
    request->content_language = language;
    set_file_headers(request, status);
    free(HTReq.metaFile);
    HTReq.metaFile = meta_file_name(HTReq.translated);
}

// The local document the decision found and its status, so that serving
// it need not examine it again.
struct DecidedFile {
    std::string name;
    struct stat status;
    bool known = false;
};
DecidedFile decided_file;

void remember_file(const char* name, const struct stat& status) {
    decided_file.name = name ? name : "";
    decided_file.status = status;
    decided_file.known = name != nullptr;
}

// Only regular files and directories are served: a FIFO, a device or a
// socket in the tree is answered as a file that cannot be read.
bool document_kind(const char* name, const struct stat& status) {
    if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) return true;
    HTTrace(HT_TRACE_ALL, "Forbidden... %s is not a regular file\n", HTPrintable(name).c_str());
    return false;
}

// Set when a directory asked for without its slash is let in: redirected
// to its name with the slash, or acted on by a method. It is then decided
// under that name as well.
bool directory_without_slash = false;

// GET or HEAD of a local name: the file, the welcome page or the variant
// that answers it, looked for with the rights of the user that will serve
// the request, and the decision for what is found.
HTAAStatus decide_local_document(HTRequest* request) {
    Candidates c;
    c.directory = directory_of(HTReq.path);
    struct stat status {};
    char* resolved;
    bool can_read = false;  // the name as asked, by who looked
    bool denied = false;    // the name could not be looked at: permission denied
    {
        HTEffectiveIds looking = HTEffectiveIds::serving(c.looked.uid, c.looked.gid, c.looked.user_name());
        if (looking.failed()) return HTAA_SETUP_ERROR;
        Candidates* outer = candidates;
        candidates = &c;
        resolved = HTMulti_resolveChecked(request, HTReq.translated, &status, decide_candidate);
        candidates = outer;
        size_t asked = strlen(HTReq.translated);
        if (!resolved && !c.chosen && !c.refused && asked > 0 && HTReq.translated[asked - 1] == '/' &&
            stat(HTReq.translated, &status) == 0 && S_ISDIR(status.st_mode)) {
            // A directory without a welcome page is served as it is (listed).
            resolved = HTStrDup(HTReq.translated, kModule, "HTAA_checkRequest");
        }
        if (resolved && !c.chosen) can_read = readable(resolved, S_ISDIR(status.st_mode));
        // A name that permissions hide from the serving user is told so.
        struct stat asked_status;
        if (!resolved && !c.chosen && !c.refused && stat(HTReq.translated, &asked_status) != 0 && errno == EACCES)
            denied = true;
    }
    HTOwnedString found(resolved);

    if (c.chosen) {
        // A welcome page or a variant, decided on under its own name.
        if (!found) return HTAA_MULTI_FAILED;
        if (!document_kind(found.get(), status)) return HTAA_NOT_FOUND;
        remember_file(found.get(), status);
        set_document_headers(request, &status);
        return HTAA_OK;
    }
    if (!found) {
        if (c.refused) {
            put_decision(std::move(c.refusal));
            return HTReq.aaStatus;
        }
        HTAAStatus outcome = decide_name(request);
        if (outcome == HTAA_OK && denied) HTLog_failure("Permission denied:", HTReq.translated);
        return outcome == HTAA_OK ? HTAA_MULTI_FAILED : outcome;
    }

    free(HTReq.translated);
    HTReq.translated = found.release();
    if (!document_kind(HTReq.translated, status)) return HTAA_NOT_FOUND;
    remember_file(HTReq.translated, status);
    HTAAStatus outcome = decide_name(request);
    if (outcome != HTAA_OK) return outcome;
    bool directory = S_ISDIR(status.st_mode);
    if (!readable_by_server(HTReq.translated, directory, c.looked, can_read)) {
        HTTrace(HT_TRACE_ALL, "Forbidden... %s cannot be read by the serving user\n", HTReq.translated);
        HTLog_failure("Permission denied:", HTReq.translated);
        return HTAA_NOT_FOUND;
    }
    size_t length = strlen(HTReq.translated);
    if (directory && length > 0 && HTReq.translated[length - 1] != '/') {
        // A directory is only ever served under its name with the slash, so
        // that the rules and access lists meant for what is in it apply.
        HTOwnedString escaped(HTEscape(HTReq.path, ESCAPE_KEEP_PATH));
        std::string location = std::string(escaped.get()) + "/";
        if (HTReq.keywords) location += std::string("?") + HTReq.keywords;
        HTSACopy(&HTReq.location, location.c_str());
        directory_without_slash = true;
        return HTAA_OK_REDIRECT;
    }
    set_document_headers(request, &status);
    return HTAA_OK;
}

}  // namespace

void clear_decision() { Decided dropped = take_decision(); }

const char* HTAA_refusalDetail() { return HTReq.aaStatus == HTAA_NO_ACL ? refusal_detail.c_str() : ""; }

HTGroupDefinition* mask_for_method(HTAAProt* setup, HTMethod method) {
    if (!setup) return nullptr;
    HTGroupDefinition* mask = nullptr;
    const char* name = HTMethod_name(method);
    if (strcmp(name, "GET") == 0 || strcmp(name, "HEAD") == 0)
        mask = setup->getMask;
    else if (strcmp(name, "PUT") == 0)
        mask = setup->putMask;
    else if (strcmp(name, "POST") == 0)
        mask = setup->postMask;
    else if (strcmp(name, "DELETE") == 0)
        mask = setup->deleteMask;
    return mask ? mask : setup->generalMask;
}

HTAAStatus HTAA_authorize(HTRequest* request, BOOL proxy) {
    HTReq.user = nullptr;
    refusal_detail.clear();
    if (!request || !request->method) return HTAA_BY_RULE;
    HTMethod method = request->method;

    if (writes_by_script(method) && !HTReq.currentProt) {
        use_default_protection();
        HTTrace(HT_TRACE_ALL, "%s for %s\n",
                HTReq.currentProt ? "Using....... Default Protection" : "Missing..... Protect and DefProt",
                HTMethod_name(method));
    }

    const char* name = HTReq.script ? HTReq.script : HTReq.translated;
    if (!name) {
        HTTrace(HT_TRACE_ALL, "AuthCheck... Forbidden by rule\n");
        return HTAA_BY_RULE;
    }

    FILE* acl = proxy ? nullptr : acl_open(name);
    if (!acl) {
        if (!HTReq.currentProt) {
            if (writes_by_script(method)) {
                HTTrace(HT_TRACE_ALL, "Forbidden... method not explicitly allowed\n");
                return HTAA_NOT_ALLOWED;
            }
            return proxy ? HTAA_OK_GATEWAY : HTAA_OK;
        }
        HTGroupDefinition* mask = mask_for_method(HTReq.currentProt, decided_as(method));
        if (!mask) {
            HTTrace(HT_TRACE_ALL, "Protected... but no Mask %s -- forbidden\n", HTMethod_name(method));
            refusal_detail = std::string("-- the protection setup has no mask for ") + HTMethod_name(method) +
                             " and the directory no access control list";
            return HTAA_NO_ACL;
        }
        HTList* definitions = load_groups_and_authenticate(request);
        HTAAStatus outcome = check_group(mask, definitions);
        if (outcome != HTAA_OK) return outcome;
        return proxy ? HTAA_OK_GATEWAY : HTAA_OK;
    }

    // With an access control list.
    struct Closer {
        FILE* fp;
        ~Closer() { acl_close(fp); }
    } closer{acl};
    if (!HTReq.currentProt) use_default_protection();
    if (!HTReq.currentProt) {
        // The names in the list are those of a protection's group file.
        HTLog_failure("No Protect or DefProt rule covers the path of the access control list", acl_file_name(name));
        return HTAA_SETUP_ERROR;
    }
    HTList* definitions = load_groups_and_authenticate(request);
    HTGroupDefinition* mask = mask_for_method(HTReq.currentProt, decided_as(method));
    if (mask && !HTReq.currentProt->aclOverride) {
        HTAAStatus outcome = check_group(mask, definitions);
        if (outcome != HTAA_OK) return outcome;
    }
    HTGroupDefinition* groups = HTAA_getAuthorizedGroups(acl, name, decided_as(method));
    if (!groups) return HTAA_NO_ENTRY;
    for (; groups; groups = HTAA_getAuthorizedGroups(acl, name, decided_as(method)))
        if (check_group(groups, definitions) == HTAA_OK) return HTAA_OK;
    return HTAA_NOT_AUTHORIZED;
}

namespace {

// What a decision learns of the document it found, for its reply.
struct DocumentHeaders {
    char* lastModified;
    char* expires;
    char* metaFile;
    HTAtom* type;
    HTAtom* encoding;
    HTAtom* language;
    long long length;
};

// Moves them out of the request, which is left without them.
DocumentHeaders take_document_headers(HTRequest* request) {
    DocumentHeaders d = {HTReq.lastModified, HTReq.expires,        HTReq.metaFile,        request->content_type,
                         request->content_encoding, request->content_language, HTReply.contentLength};
    HTReq.lastModified = HTReq.expires = HTReq.metaFile = nullptr;
    request->content_type = request->content_encoding = request->content_language = nullptr;
    HTReply.contentLength = 0;
    return d;
}

void put_document_headers(HTRequest* request, const DocumentHeaders& d) {
    HTReq.lastModified = d.lastModified;
    HTReq.expires = d.expires;
    HTReq.metaFile = d.metaFile;
    request->content_type = d.type;
    request->content_encoding = d.encoding;
    request->content_language = d.language;
    HTReply.contentLength = d.length;
}

// A script's path information is translated for it (PATH_TRANSLATED) only
// when a request for that name would be let in: the same rules, protections
// and access control lists, with the request's own credentials. A script
// asked with POST reads the file as a form or a map does: the name is judged
// as a GET. Any other method is judged as it was asked, so a PUT or DELETE
// needs the right to write or remove that file. A directory is let in only
// when its name with the slash is too, as a request for it is: the rules,
// protections and access control lists meant for what is in it guard it
// under either name. Otherwise the script gets no translation, as after a
// Fail rule. The script's own decision stands either way.
void judge_path_info(HTRequest* request) {
    if (!HTReq.pathInfo || !HTReq.pathTranslated) return;
    std::string info = HTReq.pathInfo;
    std::string translation = HTReq.pathTranslated;
    Decided script = take_decision();
    const HTMethod method = request->method;
    if (method == METHOD_POST) request->method = METHOD_GET;
    HTAAStatus outcome = decide_as_asked(request, info, translation.c_str());
    if (outcome == HTAA_OK) outcome = decide_trailing_slash(request, info);
    HTAACredentials* admitted = HTReq.user;
    if (outcome == HTAA_OK && names_directory(translation)) {
        Decided bare = take_decision();
        outcome = decide_as_asked(request, info + "/", (translation + "/").c_str());
        if (outcome == HTAA_OK) outcome = decide_trailing_slash(request, info + "/");
        if (HTReq.user) admitted = HTReq.user;
    }
    request->method = method;
    put_decision(std::move(script));
    if (outcome == HTAA_OK || outcome == HTAA_OK_GATEWAY) {
        HTReq.pathUser = admitted;  // the script learns who was let in to the file
        return;
    }
    HTTrace(HT_TRACE_ALL, "PathInfo.... %s not let in (%s): no PATH_TRANSLATED\n", HTPrintable(info.c_str()).c_str(),
            HTAAStatus_logName(outcome));
    free(HTReq.pathTranslated);
    HTReq.pathTranslated = nullptr;
}

// Translates and decides the request as its path stands; YES when a proxy
// request was refused.
bool decide_request(HTRequest* request) {
    bool refused_proxy = false;
    decided_file.known = false;
    directory_without_slash = false;
    HTRuleState& rules = request_rule_state();

    if (!HTTranslateReq(request, rules) || HTReq.aaStatus == HTAA_INVALID_REDIRECT ||
        HTReq.aaStatus == HTAA_OK_REDIRECT) {
        if (HTReq.aaStatus == HTAA_OK) HTReq.aaStatus = HTAA_BY_RULE;
    } else if (HTReq.script) {
        HTReq.aaStatus = HTAA_authorize(request, NO);
        if (HTReq.aaStatus == HTAA_OK) judge_path_info(request);
    } else if (is_proxy_address(HTReq.translated)) {
        HTReq.aaStatus = HTAA_authorize(request, YES);
        if (HTReq.aaStatus == HTAA_OK_GATEWAY && access_of(HTReq.translated) == "wais") {
            HTTrace(HT_TRACE_ALL,
                    "HTAAServ.... A wais address for the gateway: its path goes through the rules again\n");
            free(HTReq.translated);
            HTReq.translated = nullptr;
            HTSACopy(&HTReq.path, HTReq.url);
            HTReq.aaStatus = HTAA_OK;
            // What the rules make of it now is decided afresh.
            if (!HTTranslateReq(request, rules)) {
                if (HTReq.aaStatus == HTAA_OK) HTReq.aaStatus = HTAA_BY_RULE;
            } else if (HTReq.aaStatus != HTAA_OK_REDIRECT && HTReq.aaStatus != HTAA_INVALID_REDIRECT) {
                HTReq.aaStatus = authorize_translated(request);
            }
            refused_proxy = HTReq.aaStatus != HTAA_OK_GATEWAY && HTReq.aaStatus != HTAA_OK &&
                            HTReq.aaStatus != HTAA_OK_REDIRECT && is_proxy_address(HTReq.translated);
        } else if (HTReq.aaStatus == HTAA_OK_GATEWAY) {
            forward_judged_address(rules);
        } else {
            refused_proxy = true;
        }
    } else if (request->method == METHOD_GET || request->method == METHOD_HEAD) {
        HTReq.aaStatus = decide_local_document(request);
    } else {
        // Other methods are decided on the name the rules made; the script
        // or the method's handler answers for the file.
        HTReq.aaStatus = decide_name(request);
        if (HTReq.aaStatus == HTAA_OK) HTReq.aaStatus = decide_trailing_slash(request, HTReq.path);
        if (HTReq.aaStatus == HTAA_OK && names_directory(HTReq.translated ? HTReq.translated : ""))
            directory_without_slash = true;
    }
    return refused_proxy;
}

}  // namespace

int HTAA_checkRequest(HTRequest* request) {
    if (!request) return 403;
    if (!HTReq.url || HTReq.aaStatus != HTAA_OK) {
        // A path that climbs above the root is a bad request; every other
        // outcome set before the check is a refusal.
        int status = HTReq.aaStatus == HTAA_BAD_NAME ? 400 : 403;
        if (HTReq.aaStatus == HTAA_BAD_NAME && !HTReq.reason)
            HTReq.reason = "Bad request - URL climbs above the document root [don't try to break in]";
        if (HTReply.status == 200 || HTReply.status == 0 || HTReq.aaStatus == HTAA_BAD_NAME) HTReply.status = status;
        HTAA_reasonText(request);
        return status;
    }
    bool refused_proxy = decide_request(request);
    if (directory_without_slash) {
        // A directory has one name for every judge: what would refuse its
        // name with the slash refuses this. The redirect to the slash so
        // tells nothing of a directory that the client could not have.
        Decided redirect = take_decision();
        DocumentHeaders kept = take_document_headers(request);
        char* asked = HTReq.path;
        HTReq.path = HTStrDup((std::string(asked) + "/").c_str(), kModule, "HTAA_checkRequest");
        decide_request(request);
        free(HTReq.path);
        HTReq.path = asked;
        if (HTReq.aaStatus == HTAA_OK || HTReq.aaStatus == HTAA_OK_REDIRECT) {
            // The redirect stands, with nothing of what the slash found.
            put_decision(std::move(redirect));
            DocumentHeaders found = take_document_headers(request);
            put_document_headers(request, kept);
            kept = found;
        }
        for (char* text : {kept.lastModified, kept.expires, kept.metaFile}) free(text);
        decided_file.known = false;
    }

    if (HTReq.aaStatus == HTAA_IP_MASK && refused_proxy) HTReq.aaStatus = HTAA_IP_MASK_PROXY;
    // A name a rule made that does not fit is a bad request, as the
    // client's own would be.
    int status = HTReq.aaStatus == HTAA_BAD_NAME ? 400 : HTAAStatus_httpStatus(HTReq.aaStatus);
    HTReply.status = status;
    HTAA_reasonText(request);
    return status;
}


const char* HTAA_reasonText(HTRequest* request) {
    if (!request) return "Internal error, request structure pointer is NULL!";
    if (!HTReq.reason) HTReq.reason = HTAAStatus_reasonText(HTReq.aaStatus);
    return HTReq.reason;
}

char* meta_file_name(const char* filename) {
    if (!HTDaemonSettings.MetaDir) HTSACopy(&HTDaemonSettings.MetaDir, ".web");
    if (!HTDaemonSettings.MetaSuffix) HTSACopy(&HTDaemonSettings.MetaSuffix, ".meta");
    if (!filename) return nullptr;
    const char* slash = strrchr(filename, '/');
    if (!slash) return nullptr;
    std::string name(filename, static_cast<size_t>(slash - filename));
    name += std::string("/") + HTDaemonSettings.MetaDir + "/" + (slash + 1) + HTDaemonSettings.MetaSuffix;
    return HTStrDup(name.c_str(), kModule, "meta_file_name");
}

void set_file_headers(HTRequest* request, const struct stat* status) {
    if (!status) return;
    // A file that carries its own header section is longer than its body.
    bool own_header = request && request->content_type == HTAtom_for("kiv/mime");
    if (S_ISREG(status->st_mode) && !own_header) {
        HTReply.contentLength = static_cast<long long>(status->st_size);
        HTTrace(HT_TRACE_ALL, "Content-Length %lld\n", HTReply.contentLength);
    }
    time_t modified = status->st_mtime;
    HTSACopy(&HTReq.lastModified, http_time_string(&modified));
    HTTrace(HT_TRACE_ALL, "Last-Modified %s\n", HTReq.lastModified);
}

BOOL decided_file_status(const char* filename, struct stat* status) {
    if (!filename || !decided_file.known || decided_file.name != filename) return NO;
    *status = decided_file.status;
    return YES;
}

BOOL stat_file_headers(HTRequest* request, const char* filename) {
    struct stat status {};
    if (!filename || (!decided_file_status(filename, &status) && stat(filename, &status) != 0)) return NO;
    set_file_headers(request, &status);
    return YES;
}

const char* realm_parameters(HTAAScheme scheme, HTAAProt* setup) {
    free(realm_text);
    realm_text = nullptr;
    if (scheme != HTAA_BASIC && scheme != HTAA_PUBKEY) return nullptr;
    const char* realm = setup ? HTAssoc_lookup(setup->values, "server") : nullptr;
    std::string text = std::string("realm=\"") + (realm ? realm : "UNKNOWN") + "\"";
    if (scheme == HTAA_PUBKEY) text += ", key=\"PUBKEY-NOT-IMPLEMENTED\"";
    realm_text = HTStrDup(text.c_str(), kModule, "realm_parameters");
    return realm_text;
}

char* HTAA_composeAuthHeaders(HTRequest* request) {
    if (!request) return nullptr;
    HTAAProt* setup = HTReq.currentProt;
    if (!setup) {
        HTTrace(HT_TRACE_ALL, "Question..... Document not protected\n%s", " -- why was this function called??\n");
        return nullptr;
    }
    std::string text;
    for (int scheme = 0; scheme < HTAA_MAX_SCHEMES; ++scheme) {
        if (HTList_indexOf(setup->validSchemes, reinterpret_cast<void*>(static_cast<intptr_t>(scheme))) < 0)
            continue;
        text += "WWW-Authenticate: ";
        text += HTAAScheme_name(static_cast<HTAAScheme>(scheme));
        if (const char* parameters = realm_parameters(static_cast<HTAAScheme>(scheme), setup)) {
            text += " ";
            text += parameters;
        }
        text += "\r\n";
    }
    return HTStrDup(text.c_str(), kModule, "HTAA_composeAuthHeaders");
}
