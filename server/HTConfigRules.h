// HTConfigRules: the server's translation rules. An ordered list of Map,
// Pass, Fail, Exec, Redirect, DefProt, Protect and UseProxy rules decides
// what a request path means here: a local file, a script with path
// information, a redirection or a refusal, and which protection governs it.
// Also the named protection setups and the home-directory expansion of
// configured file names.
#pragma once
#include <string>
#include <vector>

#include "HTAAProt.h"
#include "HTUtils.h"
#include "HTWild.h"

struct HTRequest;

enum HTDaemonRuleOp : int {
    HT_Invalid = 0,
    HT_Map = 1,
    HT_Pass = 2,
    HT_Fail = 3,
    HT_DefProt = 4,
    HT_Protect = 5,
    HT_Exec = 6,
    HT_Redirect = 7,
    HT_UseProxy = 8
};

struct HTDaemonRule {
    HTDaemonRule* next;
    HTDaemonRuleOp op;
    HTPattern* pattern;  // own: the template a path must match
    HTPattern* equiv;    // own, or NULL: the matching string stays as it is
    HTUidGid* uidgid;    // own, or NULL (DefProt, Protect): the user and group to run as
    char* setupFile;     // own, or NULL (DefProt, Protect): the setup file
    HTAAProt* prot;      // not owned, or NULL (DefProt, Protect): an inline or named setup
};

// The first rule of the list, in the order of use.
HTDaemonRule* HTRuleList_first();
// The last rule of the list, NULL when it is empty.
HTDaemonRule* last_rule();

// Keeps where a rule was written, for the messages about later rules.
void remember_rule_place(const HTDaemonRule* rule, const char* file, int line);
// What keeps a rule of the list from working as it is written, each a
// message for its line: a template with a %XX escape (rules see names
// decoded), a Map or Pass target naming another server whose '?' or
// ';type=' would be read as part of its path, and a Map or Pass that makes
// names an earlier Protect, DefProt or Fail does not match into names it
// matches (such a rule judges a name only as the walk through the rules
// reaches it). Empty when there is nothing to tell.
std::vector<std::string> rule_mistakes(const HTDaemonRule* rule);

// A rule at the end of the list; NULL (and nothing added) for a NULL pattern.
HTDaemonRule* HTAppendRule(HTDaemonRuleOp op, const char* pattern, const char* equiv);
// A Pass rule in front of all others.
void HTPrependPass(const char* pattern, const char* equiv);
// A DefProt or Protect rule: the setup is a file name when it holds a '/',
// otherwise the name of a protection defined before. NULL for another
// operation, or (after an error-log line, the rule staying in place without
// a setup) for an unknown name.
HTDaemonRule* HTAddProtRule(HTDaemonRuleOp op, const char* pattern, const char* setup,
                            const char* user_and_group);
// A DefProt or Protect rule whose setup was written inline; the rule list
// keeps the setup from now on.
HTDaemonRule* add_inline_prot_rule(HTDaemonRuleOp op, const char* pattern, HTAAProt* prot);
// Empties the rule list.
void clear_rules();

// Named protections: the newest definition of a name (compared ignoring case) wins.
void HTAddNamedProtection(const char* name, HTAAProt* prot);
HTAAProt* find_named_protection(const char* name);

// "~user" or "~user/rest" with the user's home directory put in; otherwise a
// copy. NULL for NULL.
char* tilde_to_home(const char* name);

// A name as the rules read it.
struct HTRuleName {
    std::string judged;     // what the rules judge: a path, or an address in its one form
    std::string forwarded;  // the loader's spelling of it (the ftp login kept); "" for a name without scheme
};

// What the rules read of one request: the client's own address, read once,
// and the last name read (the client's, or what a rule made of it). Each
// translation starts from the client's; the loader fetches the last.
struct HTRuleState {
    HTRuleName client;
    HTRuleName last;
};

// Translates HTReq.path through the rules into HTReq.translated, or
// HTReq.script with its path information, or HTReq.location. NO when the
// request is refused; the outcome is then in HTReq.aaStatus.
BOOL HTTranslateReq(HTRequest* request);
// The same with the request's rule state handed over: the translation
// starts from rules.client and leaves in rules.last the name it judged
// last, which is the name it passed on.
BOOL HTTranslateReq(HTRequest* request, HTRuleState& rules);
