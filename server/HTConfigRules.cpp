// HTConfigRules: the server's translation rules, named protections and the
// home-directory expansion of configured names.
#include "HTConfigRules.h"

#include <pwd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "HTAAServ.h"
#include "HTAccess.h"
#include "HTConfig.h"
#include "HTDaemon.h"
#include "HTHandle.h"
#include "HTList.h"
#include "HTLog.h"
#include "HTParse.h"
#include "HTString.h"

namespace {

const char* kModule = "HTConfig";

HTDaemonRule* rules_head = nullptr;
HTDaemonRule* rules_tail = nullptr;

struct NamedProtection {
    char* name;
    HTAAProt* prot;
};
HTList* named_protections = nullptr;  // NamedProtection*, newest first

// Setups written inline for rules; they live as long as the rules.
HTList* inline_setups = nullptr;

// Where the rules read from a configuration file were written, for the
// messages about the rules after them.
std::map<const HTDaemonRule*, std::string> rule_places;

// Set only while the path information of an Exec rule is translated.
BOOL translating_path_info = NO;

const char* label(HTDaemonRuleOp op) {
    static const char* const kLabels[] = {"Invalid.....", "Map.........", "Pass........",
                                          "Fail........", "DefProt.....", "Protect.....",
                                          "Exec........", "Redirect....", "UseProxy...."};
    int i = static_cast<int>(op);
    return kLabels[i >= 0 && i <= HT_UseProxy ? i : 0];
}

std::string shown(const char* s) { return s ? HTLog_escaped(s) : std::string("-none-"); }

// A template that names user directories itself, such as /~* or /~joe/*.
BOOL spells_user_dir(const HTPattern* pattern) {
    return pattern && !pattern->starBefore && HTIsUserDir(pattern->text);
}

void set_owned(char** field, char* value) {
    ::free(*field);
    *field = value;
}

char* copy_of(const std::string& s, const char* label) { return HTStrDup(s.c_str(), kModule, label); }

// The Location of a Redirect rule: the rewritten path was decoded, so its
// path part is escaped again as paths are; a scheme and host in front stay.
// What no address holds raw the reply's writer escapes.
std::string redirect_location(const char* target) {
    size_t keep = 0;
    const char* p = target;
    if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')) {
        size_t i = 1;
        while ((p[i] >= 'a' && p[i] <= 'z') || (p[i] >= 'A' && p[i] <= 'Z') ||
               (p[i] >= '0' && p[i] <= '9') || p[i] == '+' || p[i] == '-' || p[i] == '.')
            i++;
        if (p[i] == ':') {
            keep = i + 1;
            if (p[keep] == '/' && p[keep + 1] == '/') {
                keep += 2;
                while (p[keep] && p[keep] != '/') keep++;
            }
        }
    }
    std::string location(target, keep);
    HTOwnedString path(HTEscape(target + keep, ESCAPE_KEEP_PATH));
    if (path) location += path.get();
    return location;
}

// The query of the request URL, from its '?' on, or "".
std::string query_of_url() {
    const char* q = HTReq.url ? strchr(HTReq.url, '?') : nullptr;
    return q ? q : "";
}

// /~user[/rest] to the user's directory under UserDir; NULL when no such user.
char* map_user_dir(const char* name) {
    const char* user = name + 2;
    const char* slash = strchr(user, '/');
    std::string user_name = slash ? std::string(user, slash - user) : std::string(user);
    if (user_name.empty()) {
        HTTrace(HT_TRACE_ALL, "ERROR....... Invalid user dir request %s\n", shown(name).c_str());
        return nullptr;
    }
    struct passwd* pw = getpwnam(user_name.c_str());
    if (!pw || !pw->pw_dir || !*pw->pw_dir) {
        HTTrace(HT_TRACE_ALL, "ERROR....... User dir for %s not found\n", shown(name).c_str());
        return nullptr;
    }
    const char* userdir = HTDaemonSettings.UserDir;
    std::string result = pw->pw_dir;
    if (result.back() != '/' && userdir[0] != '/') result += '/';
    result += userdir;
    if (slash) {
        if (!*userdir || userdir[strlen(userdir) - 1] != '/') result += '/';
        result += slash + 1;
    }
    HTTrace(HT_TRACE_ALL, "UserDir..... %s => %s\n", shown(name).c_str(), shown(result.c_str()).c_str());
    return copy_of(result, "map_user_dir");
}

// A Protect rule matched and no setup is in force: the request is refused as
// a setup error rather than served unprotected.
BOOL left_unprotected(BOOL protect_matched) {
    if (!protect_matched || HTReq.currentProt) return NO;
    HTTrace(HT_TRACE_ALL, "Protection.. none in force after a Protect rule -- refused\n");
    HTReq.aaStatus = HTAA_SETUP_ERROR;
    return YES;
}

// Passes the working string on as the local name (step of a Pass rule).
BOOL pass(const char* working, BOOL protect_matched) {
    char** target = translating_path_info ? &HTReq.pathTranslated : &HTReq.translated;
    // A local name written with the scheme "file" loses it and its host.
    const char* name = HTFilePath(working);
    if (name != working && !*name) name = nullptr;
    if (!name) {
        set_owned(target, nullptr);
        return !left_unprotected(protect_matched);
    }
    if (HTDaemonSettings.UserDir && HTIsUserDir(name)) {
        if (!strchr(name + 2, '/')) {
            if (translating_path_info) return NO;  // path information is never redirected
            std::string url = HTReq.url ? HTReq.url : "";
            size_t q = url.find('?');
            std::string location = url.substr(0, q) + "/" + query_of_url();
            set_owned(&HTReq.location, copy_of(location, "HTTranslateReq:redirect"));
            HTReq.aaStatus = HTAA_OK_REDIRECT;
            return YES;
        }
        char* mapped = map_user_dir(name);
        if (!mapped) {
            HTReq.aaStatus = HTAA_INVALID_USER;
            return NO;
        }
        set_owned(target, mapped);
    } else {
        set_owned(target, HTStrDup(name, kModule, "HTTranslateReq"));
    }
    return !left_unprotected(protect_matched);
}

// An Exec rule matched: the script, and the path information after it.
BOOL exec(HTRequest* request, HTRuleState& rules, HTDaemonRule* rule, const char* working, BOOL protect_matched) {
    HTPattern* p = rule->equiv ? rule->equiv : rule->pattern;
    const char* start = HTPattern_wildStart(p, working);
    const char* slash = start ? strchr(start, '/') : nullptr;
    set_owned(&HTReq.pathTranslated, nullptr);
    if (!slash) {
        set_owned(&HTReq.script, HTStrDup(working, kModule, "HTTranslateReq"));
        set_owned(&HTReq.pathInfo, nullptr);
        HTTrace(HT_TRACE_ALL, "No%s PATH_INFO\n", start ? ".........." : " wilds.... so no");
    } else {
        set_owned(&HTReq.pathInfo, HTStrDup(slash, kModule, "HTTranslateReq"));
        set_owned(&HTReq.script, copy_of(std::string(working, slash - working), "HTTranslateReq"));
        HTAAStatus kept = HTReq.aaStatus;
        translating_path_info = YES;
        HTTranslateReq(request, rules);
        translating_path_info = NO;
        HTReq.aaStatus = kept;
        HTTrace(HT_TRACE_ALL, "Exec........ %s\n", shown(HTReq.script).c_str());
        HTTrace(HT_TRACE_ALL, "Pathinfo.... %s\n", shown(HTReq.pathInfo).c_str());
        HTTrace(HT_TRACE_ALL, "Translated.. %s\n", shown(HTReq.pathTranslated).c_str());
    }
    return !left_unprotected(protect_matched);
}

}  // namespace

HTDaemonRule* HTRuleList_first() { return rules_head; }

HTDaemonRule* last_rule() { return rules_tail; }

namespace {

// A template as the matcher reads it: its characters, and kStar for each
// wildcard. Compared without case when the rules are.
constexpr int kStar = -1;
std::vector<int> template_tokens(const HTPattern* pattern) {
    std::vector<int> tokens;
    for (const HTPattern* e = pattern; e; e = e->next) {
        if (e->starBefore) tokens.push_back(kStar);
        for (const char* p = e->text; *p; p++) {
            unsigned char c = static_cast<unsigned char>(*p);
            if (!HTDaemonSettings.RuleCaseSense && c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
            tokens.push_back(c);
        }
    }
    return tokens;
}

// Whether the name `name` (characters only) matches the template.
bool template_matches(const std::vector<int>& pattern, const std::vector<int>& name) {
    const size_t n = pattern.size(), m = name.size();
    // matches[i][j]: the rest pattern[i..] matches the rest name[j..].
    std::vector<char> matches((n + 1) * (m + 1), 0);
    auto at = [&](size_t i, size_t j) -> char& { return matches[i * (m + 1) + j]; };
    for (size_t i = n + 1; i-- > 0;) {
        for (size_t j = m + 1; j-- > 0;) {
            bool ok;
            if (i == n)
                ok = j == m;
            else if (pattern[i] == kStar)
                ok = at(i + 1, j) || (j < m && at(i, j + 1));
            else
                ok = j < m && pattern[i] == name[j] && at(i + 1, j + 1);
            at(i, j) = ok;
        }
    }
    return at(0, 0);
}

// A short name that both templates match, as the texts the wildcards of
// `made` cover in it, in their order; false when no name matches both.
bool common_name(const std::vector<int>& made, const std::vector<int>& guard, std::vector<std::vector<int>>* pieces) {
    const size_t n = made.size(), m = guard.size();
    // meet[i][j]: the rests made[i..] and guard[j..] have a name in common.
    std::vector<char> meet((n + 1) * (m + 1), 0);
    auto at = [&](size_t i, size_t j) -> char& { return meet[i * (m + 1) + j]; };
    for (size_t i = n + 1; i-- > 0;) {
        for (size_t j = m + 1; j-- > 0;) {
            bool ok = i == n && j == m;
            if (!ok && i < n && made[i] == kStar) ok = at(i + 1, j) || (j < m && at(i, j + 1));
            if (!ok && j < m && guard[j] == kStar) ok = at(i, j + 1) || (i < n && at(i + 1, j));
            if (!ok && i < n && j < m && made[i] != kStar && made[i] == guard[j]) ok = at(i + 1, j + 1);
            at(i, j) = ok;
        }
    }
    if (!at(0, 0)) return false;
    // The wildcards cover as little as they can.
    pieces->clear();
    for (int token : made)
        if (token == kStar) pieces->emplace_back();
    size_t star = 0;  // the wildcards of made passed so far
    for (size_t i = 0, j = 0; i < n || j < m;) {
        const bool made_star = i < n && made[i] == kStar;
        const bool guard_star = j < m && guard[j] == kStar;
        if (made_star && at(i + 1, j)) {
            i++;
            star++;
        } else if (guard_star && at(i, j + 1)) {
            j++;
        } else if (i < n && j < m && !made_star && !guard_star && made[i] == guard[j] && at(i + 1, j + 1)) {
            i++;
            j++;
        } else if (made_star && j < m && at(i, j + 1)) {
            (*pieces)[star].push_back(guard[j++]);
        } else {
            i++;  // a character of made within a wildcard of the guard
        }
    }
    return true;
}

// Whether the rule from `asked` to `made` makes some name that the guard
// does not match into one it matches: found on a short common name of the
// result and the guard, with the name the rule was asked by filled in from
// the same pieces.
bool leads_past(const std::vector<int>& asked, const std::vector<int>& made, const std::vector<int>& guard) {
    std::vector<std::vector<int>> pieces;
    if (!common_name(made, guard, &pieces)) return false;
    std::vector<int> name;
    size_t star = 0;
    for (int token : asked) {
        if (token != kStar) {
            name.push_back(token);
            continue;
        }
        if (star < pieces.size()) name.insert(name.end(), pieces[star].begin(), pieces[star].end());
        star++;
    }
    return !template_matches(guard, name);
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The first %XX escape written in a template, or "".
std::string escape_in(const HTPattern* pattern) {
    for (const HTPattern* e = pattern; e; e = e->next)
        for (const char* p = strchr(e->text, '%'); p; p = strchr(p + 1, '%'))
            if (hex_digit(p[1]) && hex_digit(p[2])) return std::string(p, 3);
    return "";
}

// A target as written, its wildcards as '*'.
std::string target_text(const HTPattern* pattern) {
    std::string text;
    for (const HTPattern* e = pattern; e; e = e->next) text += std::string(e->starBefore ? "*" : "") + e->text;
    return text;
}

const char* rule_word(HTDaemonRuleOp op) {
    static const char* const kWords[] = {"invalid", "map", "pass", "fail", "defprot", "protect", "exec", "redirect",
                                         "useproxy"};
    int i = static_cast<int>(op);
    return kWords[i >= 0 && i <= HT_UseProxy ? i : 0];
}

}  // namespace

void remember_rule_place(const HTDaemonRule* rule, const char* file, int line) {
    if (rule && file) rule_places[rule] = std::string(file) + " line " + std::to_string(line);
}

std::vector<std::string> rule_mistakes(const HTDaemonRule* rule) {
    std::vector<std::string> told;
    if (!rule) return told;
    const std::string escape = escape_in(rule->pattern);
    if (!escape.empty())
        told.push_back("Rule template holds the escape " + escape +
                       ", which no name matches: rules see names decoded, so write the character itself "
                       "(a blank as '\\ '):");
    if (rule->equiv && (rule->op == HT_Map || rule->op == HT_Pass)) {
        // A result that names another server is read as an address: all of
        // it after the host is its path.
        const std::string target = target_text(rule->equiv);
        HTOwnedString access(HTParseAccess(target.c_str(), ""));
        if (access && *access.get() && HTStrCaseComp(access.get(), "file") != 0) {
            const std::string path = target.substr(HTAddress_pathStart(target.c_str()));
            if (path.find('?') != std::string::npos)
                told.push_back("Rule target holds a '?', which is taken as part of the path, not as a query:");
            std::string lowered = path;
            for (char& c : lowered)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (lowered.find(";type=") != std::string::npos)
                told.push_back(
                    "Rule target holds ';type=', which is taken as part of the path, not as the transfer type:");
        }
    }
    if (rule->equiv && (rule->op == HT_Map || rule->op == HT_Pass)) {
        // A protection or a Fail guards a name as the walk through the rules
        // reaches it: names this rule makes into ones an earlier guard
        // matches were never judged by it.
        const std::vector<int> asked = template_tokens(rule->pattern);
        const std::vector<int> made = template_tokens(rule->equiv);
        for (const HTDaemonRule* earlier = rules_head; earlier && earlier != rule; earlier = earlier->next) {
            if (earlier->op != HT_Protect && earlier->op != HT_DefProt && earlier->op != HT_Fail) continue;
            const std::vector<int> guard = template_tokens(earlier->pattern);
            if (!leads_past(asked, made, guard)) continue;
            std::string which = std::string(rule_word(earlier->op)) + " " + target_text(earlier->pattern);
            auto place = rule_places.find(earlier);
            if (place != rule_places.end()) which += " (" + place->second + ")";
            told.push_back("Rule leads names past the earlier " + which +
                           ", which judges a name only as the rules reach it:");
        }
    }
    return told;
}

HTDaemonRule* HTAppendRule(HTDaemonRuleOp op, const char* pattern, const char* equiv) {
    if (!pattern) {
        HTTrace(HT_TRACE_ALL, "BUG: HTAppendRule called with NULL pattern\n");
        return nullptr;
    }
    auto* rule = static_cast<HTDaemonRule*>(HTCalloc(sizeof(HTDaemonRule), kModule, "HTAppendRule"));
    rule->op = op;
    rule->pattern = HTPattern_new(pattern);
    rule->equiv = HTPattern_new(equiv);
    if (rules_tail)
        rules_tail->next = rule;
    else
        rules_head = rule;
    rules_tail = rule;
    if (equiv)
        HTTrace(HT_TRACE_ALL, "%s\"%s\" --> \"%s\"\n", label(op), shown(pattern).c_str(), shown(equiv).c_str());
    else
        HTTrace(HT_TRACE_ALL, "%s\"%s\"\n", label(op), shown(pattern).c_str());
    return rule;
}

void HTPrependPass(const char* pattern, const char* equiv) {
    if (!pattern) return;
    auto* rule = static_cast<HTDaemonRule*>(HTCalloc(sizeof(HTDaemonRule), kModule, "HTPrependPass"));
    rule->op = HT_Pass;
    rule->pattern = HTPattern_new(pattern);
    rule->equiv = HTPattern_new(equiv);
    rule->next = rules_head;
    rules_head = rule;
    if (!rules_tail) rules_tail = rule;
    HTTrace(HT_TRACE_ALL, "AutoRule.... \"%s\" --> \"%s\"\n", pattern, equiv ? equiv : "");
}

HTDaemonRule* HTAddProtRule(HTDaemonRuleOp op, const char* pattern, const char* setup,
                            const char* user_and_group) {
    if (op != HT_DefProt && op != HT_Protect) {
        HTTrace(HT_TRACE_ALL, "BUG: HTAddProtRule called with op: %d\n", static_cast<int>(op));
        return nullptr;
    }
    HTDaemonRule* rule = HTAppendRule(op, pattern, nullptr);
    if (!rule) return nullptr;
    rule->uidgid = HTUidGid_new(user_and_group, nullptr);
    if (setup && strchr(setup, '/')) {
        rule->setupFile = tilde_to_home(setup);
    } else if (setup) {
        rule->prot = find_named_protection(setup);
        if (!rule->prot) {
            HTLog_error2("Protection setup name undefined:", setup);
            return nullptr;
        }
    }
    return rule;
}

HTDaemonRule* add_inline_prot_rule(HTDaemonRuleOp op, const char* pattern, HTAAProt* prot) {
    HTDaemonRule* rule = HTAddProtRule(op, pattern, nullptr, nullptr);
    if (!rule) return nullptr;
    rule->prot = prot;
    if (prot) {
        if (!inline_setups) inline_setups = HTList_new();
        HTList_addObject(inline_setups, prot);
    }
    HTTrace(HT_TRACE_ALL, "%s(setup in config file, parsed above)\n", label(op));
    return rule;
}

void clear_rules() {
    HTDaemonRule* rule = rules_head;
    while (rule) {
        HTDaemonRule* next = rule->next;
        HTPattern_free(rule->pattern);
        HTPattern_free(rule->equiv);
        HTAAProt_forgetUidGid(rule->uidgid);
        HTUidGid_free(rule->uidgid);
        ::free(rule->setupFile);
        ::free(rule);
        rule = next;
    }
    rules_head = rules_tail = nullptr;
    rule_places.clear();
    // The inline setups go with their rules.
    while (auto* prot = static_cast<HTAAProt*>(HTList_removeLastObject(inline_setups))) {
        if (HTReq.currentProt == prot) HTReq.currentProt = nullptr;
        if (HTReq.defaultProt == prot) HTReq.defaultProt = nullptr;
        if (prot->uidgid) HTAAProt_forgetUidGid(prot->uidgid);
        HTAAProt_free(prot);
    }
}

void HTAddNamedProtection(const char* name, HTAAProt* prot) {
    if (!named_protections) named_protections = HTList_new();
    auto* entry = static_cast<NamedProtection*>(
        HTMalloc(sizeof(NamedProtection), kModule, "HTAddNamedProtection"));
    entry->name = HTStrDup(name, kModule, "HTAddNamedProtection");
    entry->prot = prot;
    HTList_addObject(named_protections, entry);
}

HTAAProt* find_named_protection(const char* name) {
    if (!name) return nullptr;
    HTList* cursor = named_protections;
    while (auto* entry = static_cast<NamedProtection*>(HTList_nextObject(&cursor)))
        if (entry->name && HTStrCaseComp(entry->name, name) == 0) return entry->prot;
    return nullptr;
}

char* tilde_to_home(const char* name) {
    if (!name) return nullptr;
    if (name[0] != '~') return HTStrDup(name, kModule, "tilde_to_home");
    const char* slash = strchr(name, '/');
    std::string user = slash ? std::string(name + 1, slash - name - 1) : std::string(name + 1);
    struct passwd* pw = getpwnam(user.c_str());
    if (pw && pw->pw_dir && *pw->pw_dir) {
        std::string home = std::string(pw->pw_dir) + (slash ? slash : "");
        HTTrace(HT_TRACE_ALL, "Tilde....... %s expanded to %s\n", name, home.c_str());
        return copy_of(home, "tilde_to_home");
    }
    if (HTTraceOn()) HTLog_error2("Can't find home directory:", name);
    return HTStrDup(name, kModule, "tilde_to_home");
}

BOOL HTTranslateReq(HTRequest* request) { return HTTranslateReq(request, request_rule_state()); }

BOOL HTTranslateReq(HTRequest* request, HTRuleState& rules) {
    if (!request || !HTReq.path) {
        HTReq.aaStatus = HTAA_BY_RULE;
        return NO;
    }
    const char* source = translating_path_info ? HTReq.pathInfo : HTReq.path;
    if (!source) return NO;
    HTOwnedString working(HTStrDup(source, kModule, "HTTranslateReq"));
    BOOL protect_matched = NO;
    if (!translating_path_info) rules.last = rules.client;

    // One name at every step: whatever enters the rules, the client's
    // address or what a rule made of it, is read by the one parse and
    // normalised (HTAddress_name and its refusals) before the next rule
    // judges it, and the loader sends exactly the name the last rule judged.
    for (HTDaemonRule* rule = rules_head; rule; rule = rule->next) {
        char* result = HTPattern_substitute(rule->pattern, rule->equiv, working.get());
        if (!result) continue;
        HTTrace(HT_TRACE_ALL, "%srule matched %s => %s\n", label(rule->op), shown(working.get()).c_str(),
                shown(result).c_str());
        const bool rewritten = strcmp(result, working.get()) != 0;
        working.reset(result);
        if (rewritten && !translating_path_info && rule->op != HT_Exec && rule->op != HT_Redirect) {
            char* name = working.release();
            BOOL read = judge_rule_result(&name, rules);
            working.reset(name);
            if (!read) return NO;
        }
        if (translating_path_info && rule->op != HT_Map && rule->op != HT_Pass && rule->op != HT_Fail)
            continue;

        switch (rule->op) {
            case HT_Map:
            case HT_UseProxy:
                break;
            case HT_Pass:
                HTTrace(HT_TRACE_ALL, "Passing..... %s\n", shown(working.get()).c_str());
                return pass(working.get(), protect_matched);
            case HT_DefProt:
            case HT_Protect: {
                const char* which = rule->setupFile ? rule->setupFile
                                    : rule->prot    ? "as defined in config file"
                                    : rule->op == HT_Protect ? "-default-"
                                                             : "-not-set-";
                HTTrace(HT_TRACE_ALL, "Protection.. setup %s\n", which);
                if (rule->op == HT_Protect) protect_matched = YES;
                if (rule->prot) {
                    if (rule->op == HT_Protect) {
                        HTReq.currentProt = rule->prot;
                        set_current_uidgid(rule->prot->uidgid);
                    } else {
                        HTReq.defaultProt = rule->prot;
                    }
                } else if (rule->op == HT_Protect) {
                    HTAA_setCurrentProtection(request, rule->setupFile, rule->uidgid);
                } else {
                    HTAA_setDefaultProtection(request, rule->setupFile, rule->uidgid);
                }
                break;
            }
            case HT_Exec:
                return exec(request, rules, rule, working.get(), protect_matched);
            case HT_Redirect: {
                if (!rule->equiv) {
                    HTTrace(HT_TRACE_ALL, "ERROR....... No destination for redirect %s\n",
                            shown(working.get()).c_str());
                    HTReq.aaStatus = HTAA_INVALID_REDIRECT;
                    return NO;
                }
                std::string location = redirect_location(working.get()) + query_of_url();
                set_owned(&HTReq.location, copy_of(location, "HTTranslateReq:redirect"));
                HTReq.aaStatus = HTAA_OK_REDIRECT;
                return YES;
            }
            case HT_Fail:
            case HT_Invalid:
            default:
                // A user directory is refused only by a rule written for user directories.
                if (HTIsUserDir(working.get()) && !spells_user_dir(rule->pattern)) {
                    HTTrace(HT_TRACE_ALL, "No effect... User directories don't match Fail\n");
                    break;
                }
                HTTrace(HT_TRACE_ALL, "Fail........ %s\n", shown(working.get()).c_str());
                HTReq.aaStatus = HTAA_BY_RULE;
                return NO;
        }
    }

    if (HTIsUserDir(working.get()) && HTDaemonSettings.UserDir) {
        HTTrace(HT_TRACE_ALL, "AutoPass.... Passing user-supported directory %s\n",
                shown(working.get()).c_str());
        return pass(working.get(), protect_matched);
    }
    HTTrace(HT_TRACE_ALL, "DefaultFail. Failing %s by default\n", shown(working.get()).c_str());
    HTTrace(HT_TRACE_ALL, "Explanation. no Pass rule\n");
    set_owned(translating_path_info ? &HTReq.pathTranslated : &HTReq.translated, nullptr);
    HTReq.aaStatus = HTAA_BY_RULE;
    return NO;
}
