// HTHandle: one request served on one connection: the request read, its path
// decided on, translated and authorized, the switch to the request's user,
// the dispatch to the way that answers it, and the access-log line.
#pragma once
#include <string>

#include "HTConfigRules.h"
#include "HTUtils.h"

struct HTAddress;

// Serves one request on the connection: reads it, has it translated and
// authorized, runs as the user the protection names, answers by the way
// that applies and writes the access-log line. Always 0.
int HTHandle(int socket);
// How the switch to the request's user and group went.
enum HTRunAs : int {
    RUN_AS_DONE = 0,      // switched, or nothing to switch (not root)
    RUN_AS_FAILED = 1,    // the group or user id could not be set
    RUN_AS_OTHER_IDS = 2  // a later pass of the request needs other ids than it runs as
};
// Run-as step of request handling: when the process runs as root it becomes
// the authenticated user (SetUid, never an account with uid or gid 0) or the
// protection's user and group.
HTRunAs run_as_request_user();
// Empties the per-request records (HTReq, HTReply) and the library's proxy
// header block.
void reset_request_state();
// The rule state of the request being served: set by split_request_url,
// handed to the rule engine, emptied by reset_request_state.
HTRuleState& request_rule_state();
// Derives HTReq.path (decoded, simplified, dot segments resolved) and
// HTReq.keywords from HTReq.url, and the request's rule state (both names
// the client's own reading); a path that would climb above the root is
// refused as DOT-DOT IN URL. An address with a scheme is parsed once
// (HTAddress_new) before any rule runs: one that does not fit is a bad
// request; otherwise the rules see its scheme, host and port in their one
// form, without user information, ftp type parameter or fragment, and only
// its path is decoded and simplified.
void split_request_url();
// A parsed address with a host in the one spelling the loader fetches
// (HTAddress_string): the ftp type parameter kept, the user information
// dropped except for ftp with keep_login, where it names the account to log
// in as.
std::string normalise_origin(const HTAddress* parsed, BOOL keep_login);
// The address a proxy request fetches: the last name read for the rules in
// the loader's spelling (normalise_origin, the ftp login kept), the
// client's own or what a rule made of it (judge_rule_result); HTReq.url as
// it is when none was an address.
const char* forwarded_address(const HTRuleName& last);
// The same for the request's rule state.
const char* forwarded_address();
// The name the rules judged last in the request's rule state: HTReq.path as
// split_request_url read it, or the last rule result read by
// judge_rule_result.
const char* judged_address();
// What a rule made of the name (*working, decoded as the rules hold names):
// an address with a scheme other than "file" is read again as a client's
// address is, the client's query after it, and *working becomes the name
// the next rule judges, rules.last its reading. NO when it does not fit
// (HTReq.aaStatus DOT-DOT IN URL with HTReq.reason: a bad request); names
// without a scheme stay.
BOOL judge_rule_result(char** working, HTRuleState& rules);
// A path with every run of slashes made one slash; in an address with a
// scheme and host (http://host//a), the path after the host.
std::string collapse_slashes(const char* name);
