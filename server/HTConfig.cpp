// HTConfig: the server's settings with their defaults, the reading of
// configuration files, their reload, and the automatic icon set-up. The
// readers of a line's values are in HTConfigValues.cpp.
#include "HTConfig.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HTAAProt.h"
#include "HTConfigInternal.h"
#include "HTConfigRules.h"
#include "HTDaemon.h"
#include "HTDirBrw.h"
#include "HTFile.h"
#include "HTIcons.h"
#include "HTLog.h"
#include "HTMulti.h"
#include "HTParse.h"
#include "HTString.h"
#include "HTTCP.h"

using namespace config_internal;

namespace {

constexpr struct HTDaemonSettings defaults() {
    struct HTDaemonSettings s = {};
    for (int m = METHOD_PUT; m <= METHOD_UNLINK; m++) s.MethodDisabled[m] = YES;
    s.DNSLookup = YES;
    s.AcceptHack = YES;
    s.MaxContentLengthBuffer = 51200;
    s.Caching = YES;
    s.GcDailyGc = 10800;
    s.Gc = YES;
    s.GcMemUsage = 500;
    s.CacheSize = 5120;
    s.CacheLimit1 = 100;
    s.CacheLimit2 = 4000;
    s.CacheClean = 1814400;
    s.CacheUnused = 1209600;
    s.CacheLockTimeout = 1200;
    s.CacheTimeMargin = 120;
    s.CacheExpiryCheck = YES;
    s.RuleCaseSense = YES;
    s.InputTimeOut = 120;
    s.OutputTimeOut = 1200;
    s.ScriptTimeOut = 300;
    s.LogFormat = HT_LOG_COMMON;
    s.LogTime = HT_LOG_LOCALTIME;
    s.AlwaysWelcome = YES;
    s.firstConfiguration = YES;
    return s;
}

}  // namespace

constinit struct HTDaemonSettings HTDaemonSettings = defaults();

void config_defaults() { HTDaemonSettings = defaults(); }

// ---------------------------------------------------------------------------
// Reading configuration files.

namespace {

typedef void Action(Line& l);

enum Test { EXACT, BEGINS, CONTAINS };
// The values a directive takes after its keyword: at most this many, or
// any number (a list, a time read from the rest of the line, or counted by
// the action itself).
constexpr int kAny = -1;
// Whether a directive decides how the server runs: a line of it that
// cannot be used ends start-up (a reload only tells it).
enum Decides : bool { TOLD = false, DECIDES = true };
struct Directive {
    Test test;
    const char* text;
    Action* act;  // NULL: the row above stands for this one
    int values = 1;
    Decides decides = TOLD;
};

BOOL passes(const Directive& d, const char* keyword) {
    switch (d.test) {
        case EXACT: return strcmp(keyword, d.text) == 0;
        case BEGINS: return strncmp(keyword, d.text, strlen(d.text)) == 0;
        default: return strstr(keyword, d.text) != nullptr;
    }
}

void set_word(char** field, const char* value) {
    if (value) HTSACopy(field, value);
}

void set_file(char** field, const char* value) {
    if (!value) return;
    char* expanded = tilde_to_home(value);
    ::free(*field);
    *field = expanded;
}

// Where the settings that are acted on after reading (the logs, the
// parent's user and group) were given, for the messages about them.
struct SettingPlace {
    char* const* setting;
    std::string value;  // the value the line gave: an option may replace it
    std::string file;
    int line;
};
std::vector<SettingPlace> setting_places;

// Keeps where the line that set a setting stands.
void remember_place(const Line& l, char** field) {
    if (!*field || !l.file) return;
    for (SettingPlace& p : setting_places) {
        if (p.setting == field) {
            p = {field, *field, l.file, l.number};
            return;
        }
    }
    setting_places.push_back({field, *field, l.file, l.number});
}

// A log file: a file-name setting whose place is kept for the opening.
void set_log_file(const Line& l, char** field) {
    set_file(field, l.value());
    remember_place(l, field);
}

// A line read at start-up that decides how the server runs could not be
// used: no server starts. A running server keeps what it has.
void refuse_start() {
    if (!HTDaemonSettings.reloading) HTDaemonSettings.startRefused = YES;
}

void free_times(PatternTime* list) {
    while (list) {
        PatternTime* next = list->next;
        HTPattern_free(list->pattern);
        ::free(list);
        list = next;
    }
}

void free_patterns(HTList* list) {
    HTList* cursor = list;
    while (auto* pattern = static_cast<HTPattern*>(HTList_nextObject(&cursor))) HTPattern_free(pattern);
    HTList_delete(list);
}

void set_show_bit(HTDirShow bit, BOOL set) {
    if (set)
        HTDirSettings.show |= bit;
    else
        HTDirSettings.show &= ~bit;
}

// The DirShow family; an on/off value is read without regard to case, '-'
// and '_', a number as digits alone.
void dir_show(Line& l) {
    char* value = l.value();
    const char* k = l.keyword;
    auto begins = [k](const char* text) { return strncmp(k, text, strlen(text)) == 0; };
    if (begins("dirshowico")) {
        set_show_bit(HT_DIR_SHOW_ICON, on_word(l, value));
    } else if (begins("dirshowbra")) {
        HTDirSettings.brackets = on_word(l, value);
    } else if (begins("dirshowmaxde")) {
        long long n;
        if (HTReadDecimalIn(value, 1, INT_MAX, &n))
            HTDirSettings.max_description = static_cast<int>(n);
        else
            HTLog_error2("Invalid DirShowMaxDescriptionLength param:", value);
    } else if (begins("dirshowminle")) {
        int n;
        if (listing_width(l, "Invalid DirShowMinLength parameter:", &n)) {
            HTDirSettings.min_width = n;
            if (HTDirSettings.max_width < n) HTDirSettings.max_width = n;
        }
    } else if (begins("dirshowmaxle")) {
        int n;
        if (listing_width(l, "Invalid DirShowMaxLength parameter:", &n)) {
            HTDirSettings.max_width = n;
            if (HTDirSettings.min_width > n) HTDirSettings.min_width = n;
        }
    } else if (begins("dirshowdat")) {
        set_show_bit(HT_DIR_SHOW_DATE, on_word(l, value));
    } else if (begins("dirshowsiz")) {
        set_show_bit(HT_DIR_SHOW_SIZE, on_word(l, value));
    } else if (begins("dirshowbyt")) {
        HTDirSettings.bytes = on_word(l, value);
    } else if (begins("dirshowhid")) {
        set_show_bit(HT_DIR_SHOW_HID, on_word(l, value));
    } else if (begins("dirshowown")) {
        set_show_bit(HT_DIR_SHOW_OWNER, on_word(l, value));
    } else if (begins("dirshowgro")) {
        set_show_bit(HT_DIR_SHOW_GROUP, on_word(l, value));
    } else if (begins("dirshowmod")) {
        set_show_bit(HT_DIR_SHOW_MODE, on_word(l, value));
    } else if (begins("dirshowdes")) {
        HTDirSettings.descriptions = on_word(l, value);
    } else if (begins("dirshowcas")) {
        set_show_bit(HT_DIR_SHOW_CASE, on_word(l, value));
    } else if (begins("dirshowhtmlt")) {
        HTDirSettings.html_titles = on_word(l, value);
    } else {
        HTLog_error2("Invalid DirShow directive:", l.keyword);
    }
}

// The Icon family.
void icon(Line& l) {
    const char* k = l.keyword;
    auto begins = [k](const char* text) { return strncmp(k, text, strlen(text)) == 0; };
    if (strcmp(k, "iconpath") == 0) {
        if (!check_word_count(k, l.count, 1, 3)) return;
        if (l.value())
            HTSACopy(&HTDaemonSettings.IconPath, l.value());
        else
            HTSACopy(&HTDaemonSettings.IconPath, nullptr);
        return;
    }
    if (strcmp(k, "addicontostd") != 0) HTDaemonSettings.iconsByHand = YES;
    if (strcmp(k, "addicontostd") == 0 || strcmp(k, "addicon") == 0) {
        if (!check_word_count(k, l.count, 4, HT_CONFIG_MAX_WORDS)) return;
        for (int i = 3; i < l.count; i++) HTAddIcon(l.words[1], l.words[2], l.words[i]);
    } else if (begins("addbla")) {
        if (!check_word_count(k, l.count, 1, 4)) return;
        HTAddBlankIcon(l.value(), l.count == 3 ? l.words[2] : "");
    } else if (begins("addunk")) {
        if (check_word_count(k, l.count, 3, 3)) HTAddUnknownIcon(l.words[1], l.words[2]);
    } else if (begins("addpar")) {
        if (check_word_count(k, l.count, 3, 3)) HTAddParentIcon(l.words[1], l.words[2]);
    } else if (begins("adddir")) {
        if (check_word_count(k, l.count, 3, 3)) HTAddDirIcon(l.words[1], l.words[2]);
    } else if (l.count == 3) {
        HTLog_error2("Unknown Icon directive:", k);
    } else {
        HTLog_error2("Invalid number of parameters to directive:", k);
    }
}

// Proxy variables for the library's proxy selection.
void proxy(Line& l) {
    static const char* const kSchemes[] = {"http", "gopher", "ftp", "wais", "news", "no"};
    for (const char* scheme : kSchemes) {
        if (strcmp(l.keyword, (std::string(scheme) + "proxy").c_str()) != 0) continue;
        std::string name = std::string(scheme) + "_proxy";
        if (const char* old = getenv(name.c_str())) {
            HTOwnedString shown(HTMaskPassword(old));
            HTLog_error2("Environment variable overridden:", (name + "=" + shown.get()).c_str());
        }
        setenv(name.c_str(), l.value(), 1);
        HTTrace(HT_TRACE_ALL, "Environment. %s set\n", name.c_str());
        return;
    }
    HTLog_error2("Unknown proxy directive:", l.keyword);
}

// The user and group a rule or an inline setup runs as must exist: an
// unknown name is told here, not by every request it would serve as nobody.
// Numbers are taken as they are.
void check_ids(const HTUidGid* ids) {
    if (!ids) return;
    int id;
    if (ids->user) user_to_uid(ids->user, &id);
    if (ids->group) group_to_gid(ids->group, &id);
}

// Reads a protection setup written inline after a line that ends in '{'.
// One that the file ends inside, its '}' missing, swallowed every line after
// the '{': it is told at the line of the '{' and dropped, and no server
// starts on what is left. NULL then.
HTAAProt* inline_setup(const Line& l) {
    HTAAProt* prot = HTAAProt_parseInlined(l.fp);
    if (l.fp && feof(l.fp)) {
        report_value(l, "Protection setup not closed: no '}' before the end of the file after");
        refuse_start();
        HTAAProt_free(prot);
        return nullptr;
    }
    return prot;
}

// A Pass or Exec rule serves files from under the fixed beginning of its
// target. A name that is no full path (it would be looked for from "/",
// where the server works), or a beginning that is a file, serves nothing:
// told, the rule is not made, and no server starts. A tree that is
// missing may be made later. NO when told.
BOOL served_target_usable(const Line& l, HTDaemonRuleOp op) {
    if (op != HT_Pass && op != HT_Exec) return YES;
    const char* target = l.word(2) ? l.word(2) : l.word(1);
    if (!target) return YES;
    const char* path = HTFilePath(target);
    if (path == target) {
        HTOwnedString access(HTParseAccess(target, ""));
        if (access.get() && *access.get()) return YES;  // an address another server answers
    }
    if (path[0] == '*' || HTIsUserDir(path)) return YES;
    if (path[0] != '/') {
        if (!l.word(2)) return YES;
        report_value(l, "Rule target is not a full path name (begin it with /):");
        refuse_start();
        return NO;
    }
    std::string fixed(path, strcspn(path, "*"));
    fixed.resize(fixed.rfind('/') + 1);
    struct stat st;
    if (stat(fixed.c_str(), &st) == 0 || errno != ENOTDIR) return YES;
    report_value(l, ("Rule target is not a directory (" + fixed + " is under a file):").c_str());
    refuse_start();
    return NO;
}

void add_rule(Line& l) {
    const char* k = l.keyword;
    HTDaemonRuleOp op = strcmp(k, "map") == 0     ? HT_Map
                        : strcmp(k, "pass") == 0  ? HT_Pass
                        : strcmp(k, "fail") == 0  ? HT_Fail
                        : strcmp(k, "exec") == 0  ? HT_Exec
                        : strncmp(k, "redir", 5) == 0 ? HT_Redirect
                        : strncmp(k, "usepro", 6) == 0 ? HT_UseProxy
                        : strncmp(k, "defprot", 7) == 0 ? HT_DefProt
                                                        : HT_Protect;
    // The rule is made as written; one that lacks what it acts with is told.
    const bool targeted = op == HT_Map || op == HT_Redirect || op == HT_Exec || op == HT_UseProxy;
    if (targeted && !l.word(2)) report_value(l, "Rule without its target:");
    if (op == HT_DefProt && !l.word(2)) report_value(l, "DefProt rule without its protection setup:");
    if (op != HT_DefProt && op != HT_Protect) {
        if (served_target_usable(l, op)) HTAppendRule(op, l.word(1), l.word(2));
        return;
    }
    const char* setup = l.word(2);
    if (setup && strchr(setup, '{')) {
        HTAAProt* prot = inline_setup(l);
        if (!prot) return;
        check_ids(prot->uidgid);
        add_inline_prot_rule(op, l.word(1), prot);
    } else if (HTDaemonRule* added = HTAddProtRule(op, l.word(1), setup, l.word(3))) {
        check_ids(added->uidgid);
    }
}

// A rule is made as it was read; what keeps it from working as written is
// told at its line.
void rule(Line& l) {
    const HTDaemonRule* before = last_rule();
    add_rule(l);
    HTDaemonRule* added = last_rule();
    if (added == before) return;
    remember_rule_place(added, l.file, l.number);
    // A '#' ends the words of a line: one inside a word cuts the rule short.
    const size_t hash = l.rest.find('#');
    if (hash != std::string::npos && hash > 0 && static_cast<unsigned char>(l.rest[hash - 1]) > 0x20)
        report_value(l, "Rule cut at '#', the rest of the line is a comment (match a '#' in a name with '*'):");
    for (const std::string& why : rule_mistakes(added)) report_value(l, why.c_str());
}

void protection(Line& l) {
    const char* brace = l.word(2);
    if (!brace || !strchr(brace, '{')) {
        HTLog_error2("Syntax error in config file, expecting '{' to start protection definition of",
                     l.value());
        return;
    }
    HTAAProt* prot = inline_setup(l);
    if (!prot) return;
    check_ids(prot->uidgid);
    HTAddNamedProtection(l.value(), prot);
}

void method_switch(Line& l, BOOL disable) { set_method_disabled(l.value(), disable); }

// UserId and GroupId: the user and group requests are served as. A name or
// number the system does not know is told and not taken.
void run_as(Line& l, char** field, BOOL (*known)(const char*, int*)) {
    int id;
    if (!known(l.value(), &id)) {
        refuse_start();
        return;
    }
    set_word(field, l.value());
}

// ParentUserId and ParentGroupId: the user and group the parent becomes
// when started as root, each a name the system knows. One it does not know
// is told here, at its line, and no server starts.
void parent_id(Line& l, char** field, BOOL user) {
    const char* name = l.value();
    if (user ? !getpwnam(name) : !getgrnam(name)) {
        HTLog_error2(user ? "User not found:" : "Group not found:", name);
        refuse_start();
        return;
    }
    set_word(field, name);
    remember_place(l, field);
}

void timeout(Line& l) {
    long* field = l.keyword[0] == 'i'   ? &HTDaemonSettings.InputTimeOut
                  : l.keyword[0] == 'o' ? &HTDaemonSettings.OutputTimeOut
                                        : &HTDaemonSettings.ScriptTimeOut;
    read_time(l, 1, field, "Invalid timeout specifier:");
}

void dir_mode(Line& l) {
    char* value = l.value();
    normalize_keyword(value);
    if (strncmp(l.keyword, "diracc", 6) == 0) {
        if (strncmp(value, "sel", 3) == 0)
            HTDirSettings.access = 1;
        else if (is_yes(value))
            HTDirSettings.access = 2;
        else if (is_no(value))
            HTDirSettings.access = 0;
        else
            HTLog_error2("Unknown DirAccess mode:", value);
    } else if (strncmp(l.keyword, "dirread", 7) == 0) {
        if (strncmp(value, "bot", 3) == 0)
            HTDirSettings.readme = 2;
        else if (strncmp(value, "top", 3) == 0)
            HTDirSettings.readme = 1;
        else if (is_no(value))
            HTDirSettings.readme = 0;
        else
            HTLog_error2("Unknown DirReadme mode:", value);
    } else {
        HTLog_error2("Unknown Dir directive:", l.keyword);
    }
}

void lm_factor(Line& l) {
    if (l.count != 2 && l.count != 3) {
        HTLog_errorNumber("Too many params for CacheLastModifiedFactor:", l.count);
        return;
    }
    const char* tmplate = l.count == 3 ? l.words[1] : "*";
    char* text = l.words[l.count - 1];
    float factor = 0.0f;
    double read = 0;
    std::string word = text;  // is_no reads a copy: it normalizes what it reads ("-2" would become "2")
    if (is_no(word.data())) {
        factor = -1.0f;
    } else if (HTReadFractionIn(text, 0, HT_MOST_LM_FACTOR, &read)) {
        factor = static_cast<float>(read);
    } else {
        HTLog_error2("Invalid CacheLastModifiedFactor:", (std::string(text) + " (a fraction from 0 to 100, or Off)").c_str());
    }
    auto* entry = static_cast<PatternFactor*>(
        HTCalloc(sizeof(PatternFactor), kModule, "HTLoadConfig():LM-factor"));
    entry->pattern = HTPattern_new(tmplate);
    entry->factor = factor;
    PatternFactor*& list = HTDaemonSettings.CacheLastModifiedFactor;
    if (!list) {
        entry->last = entry;
        list = entry;
    } else {
        list->last->next = entry;
        list->last = entry;
    }
}

// A port is checked as -p checks it. A server never starts on a port other
// than the one meant; one that runs keeps its port whatever a reload reads.
void port(Line& l) {
    int n = port_number(l.value());
    if (!n) {
        HTLog_error2("Invalid param to Port directive:", l.value());
        refuse_start();
        return;
    }
    if (HTDaemonSettings.Port) {
        HTTrace(HT_TRACE_ALL, "Ignoring.... Port %s directive (-p %d overrides it)\n",
                HTLog_escaped(l.value()).c_str(), HTDaemonSettings.Port);
        return;
    }
    HTDaemonSettings.Port = n;
}

// The directives, tried in this order; the first test that the keyword
// passes decides.
const Directive kDirectives[] = {
    {EXACT, "suffix", [](Line& l) {
         if (check_word_count(l.keyword, l.count, 3, 5))
             HTAddType(l.words[1], l.words[2], l.count > 3 ? l.words[3] : "binary", quality(l, 4));
     }, kAny},
    {EXACT, "addtype", nullptr},
    {EXACT, "diraddhref", [](Line& l) { for (int i = 2; i < l.count; i++) HTAddHref(l.words[1], l.words[i]); }, kAny},
    {EXACT, "addencoding", [](Line& l) {
         if (check_word_count(l.keyword, l.count, 3, 4)) HTAddEncoding(l.words[1], l.words[2], quality(l, 3));
     }, kAny},
    {BEGINS, "addlang", [](Line& l) {
         if (check_word_count(l.keyword, l.count, 3, 4)) HTAddLanguage(l.words[1], l.words[2], quality(l, 3));
     }, kAny},
    {BEGINS, "metadir", [](Line& l) { set_word(&HTDaemonSettings.MetaDir, l.value()); }},
    {BEGINS, "metasuff", [](Line& l) { set_word(&HTDaemonSettings.MetaSuffix, l.value()); }},
    {BEGINS, "nolog", [](Line& l) { add_patterns(&HTDaemonSettings.NoLog, l, YES); }, kAny},
    {BEGINS, "ftpdir", [](Line& l) {
         char* value = l.value();
         if (is_no(value))
             HTDirSettings.remote_info = 0;
         else if (strcmp(value, "top") == 0)
             HTDirSettings.remote_info = 1;
         else if (strcmp(value, "bottom") == 0)
             HTDirSettings.remote_info = 2;
         else
             HTLog_error2("Invalid parameter for FTPDirInfo:", value);
     }},
    {CONTAINS, "dirshow", dir_show},
    {BEGINS, "dircase", [](Line& l) { set_show_bit(HT_DIR_SHOW_CASE, on(l)); }},
    {CONTAINS, "icon", icon, kAny},
    {BEGINS, "serverroot", [](Line& l) {
         // One that exists as something else is told, not taken, and no
         // server starts; one that is missing may be made later.
         HTOwnedString root(tilde_to_home(l.value()));
         struct stat st;
         if (stat(root.get(), &st) == 0 ? !S_ISDIR(st.st_mode) : errno == ENOTDIR) {
             report_value(l, "ServerRoot is not a directory:");
             refuse_start();
             return;
         }
         set_file(&HTDaemonSettings.ServerRoot, l.value());
         HTSACopy(&HTSaveLocallyDir, HTDaemonSettings.ServerRoot);
     }},
    {BEGINS, "secur", [](Line& l) {
         char* value = l.value();
         normalize_keyword(value);
         if (strcmp(value, "high") == 0)
             HTDaemonSettings.SecurityLevel = 1;
         else if (strcmp(value, "normal") == 0)
             HTDaemonSettings.SecurityLevel = 0;
         else
             HTLog_error2("Invalid SecurityLevel parameter:", value);
     }},
    {BEGINS, "disable", [](Line& l) { method_switch(l, YES); }},
    {BEGINS, "enable", [](Line& l) { method_switch(l, NO); }},
    {BEGINS, "ident", [](Line& l) { HTDaemonSettings.IdentityCheck = on(l); }},
    {BEGINS, "dnslo", [](Line& l) { HTDaemonSettings.DNSLookup = on(l); }},
    {BEGINS, "accepthack", [](Line& l) { HTDaemonSettings.AcceptHack = on(l); }},
    {EXACT, "linger", [](Line& l) { HTDaemonSettings.Linger = on(l); }},
    {BEGINS, "maxcontentle", [](Line& l) {
         long long bytes;
         if (byte_count(l, 'K', &bytes)) HTDaemonSettings.MaxContentLengthBuffer = clamped_long(bytes);
     }, 2},
    {BEGINS, "cacheroot", [](Line& l) {
         if (!HTDaemonSettings.Caching) {
             HTTrace(HT_TRACE_ALL, "Ignoring.... CacheRoot: caching is off\n");
             return;
         }
         set_file(&HTDaemonSettings.CacheRoot, l.value());
     }},
    {EXACT, "caching", [](Line& l) {
         if (off_word(l, l.value())) {
             HTDaemonSettings.Caching = NO;
             HTSACopy(&HTDaemonSettings.CacheRoot, nullptr);
         } else {
             HTDaemonSettings.Caching = YES;
         }
     }},
    {BEGINS, "nocach", [](Line& l) { add_patterns(&HTDaemonSettings.NoCaching, l, NO); }, kAny},
    {BEGINS, "cacheonl", [](Line& l) { add_patterns(&HTDaemonSettings.CacheOnly, l, NO); }, kAny},
    {BEGINS, "gcdaily", [](Line& l) {
         if (is_no(l.value())) {
             HTDaemonSettings.GcDailyGc = 0;
             return;
         }
         if (!time_of_day(l, &HTDaemonSettings.GcDailyGc)) {
             HTLog_error2("Invalid daily gc time spec:", rest_text(l).c_str());
             HTDaemonSettings.GcDailyGc = 10800;
         }
     }, kAny},
    {EXACT, "gc", [](Line& l) { HTDaemonSettings.Gc = on_unless_off(l); }},
    {BEGINS, "garbagecol", nullptr},
    {BEGINS, "gcmem", [](Line& l) {
         long long n;
         if (!number(l, 0, INT_MAX, &n)) return;
         if (n < 20) {
             HTLog_errorNumber("gc-mem-usage must be >20; using 100; small values prevent gc from "
                               "being smart; you suggested:", static_cast<int>(n));
             n = 100;
         }
         HTDaemonSettings.GcMemUsage = static_cast<int>(n);
     }},
    {EXACT, "cachesize", [](Line& l) {
         long long bytes;
         if (is_unlimited(l.value()))
             HTDaemonSettings.CacheSize = 0;
         else if (byte_count(l, 'M', &bytes))
             HTDaemonSettings.CacheSize = clamped_long(bytes / 1137);
     }, 2},
    {BEGINS, "cachefile", [](Line& l) {
         long long n;
         if (HTReadDecimalIn(l.value(), 0, LONG_MAX, &n))
             HTDaemonSettings.CacheFiles = static_cast<long>(n);
         else if (is_unlimited(l.value()))
             HTDaemonSettings.CacheFiles = 0;
         else
             report_value(l, "Invalid number:");
     }},
    {EXACT, "cachelimit1", [](Line& l) {
         long long bytes;
         if (byte_count(l, 'K', &bytes)) HTDaemonSettings.CacheLimit1 = clamped_long(bytes / 1024);
     }, 2},
    {EXACT, "cachelimit2", [](Line& l) {
         long long bytes;
         if (byte_count(l, 'K', &bytes)) HTDaemonSettings.CacheLimit2 = clamped_long(bytes / 1024);
     }, 2},
    {EXACT, "cacheclean", [](Line& l) {
         cache_time(l, &HTDaemonSettings.CacheClean, &HTDaemonSettings.CacheCleanList, "CacheClean",
                    "Invalid cache_clean_def time spec:");
     }, kAny},
    {BEGINS, "cacheun", [](Line& l) {
         cache_time(l, &HTDaemonSettings.CacheUnused, &HTDaemonSettings.CacheUnusedList, "CacheUnused",
                    "Invalid cache_unused_def time spec:");
     }, kAny},
    {BEGINS, "cachedefaultexp", [](Line& l) {
         cache_time(l, &HTDaemonSettings.CacheDefaultExpiry, &HTDaemonSettings.CacheDefaultExpiryList,
                    "CacheDefaultExpiry", "Invalid default expiry time spec:");
     }, kAny},
    {BEGINS, "cachelockt", [](Line& l) {
         read_time(l, 1, &HTDaemonSettings.CacheLockTimeout, "Invalid cache lock timeout spec:");
     }, kAny},
    {BEGINS, "cachelastm", lm_factor, kAny},
    {BEGINS, "cachelmf", lm_factor, kAny},
    {BEGINS, "cacherefresh", [](Line& l) {
         HTDaemonSettings.CacheRefreshInterval =
             parse_template_time(l.rest.c_str(), HTDaemonSettings.CacheRefreshInterval);
     }, kAny},
    {BEGINS, "cachetimemar", [](Line& l) {
         read_time(l, 1, &HTDaemonSettings.CacheTimeMargin, "Invalid cache time margin spec:");
     }, kAny},
    {EXACT, "keepexpired", [](Line& l) { HTDaemonSettings.KeepExpired = on(l); }},
    {BEGINS, "cacheexpiryche", [](Line& l) { HTDaemonSettings.CacheExpiryCheck = on(l); }},
    {BEGINS, "cachenocon", [](Line& l) { HTDaemonSettings.CacheNoConnect = on(l); }},
    {BEGINS, "proxyaccessl", [](Line& l) { set_log_file(l, &HTDaemonSettings.ProxyAccessLog); }, 1, DECIDES},
    {CONTAINS, "proxy", proxy},
    {CONTAINS, "gateway", nullptr},
    {BEGINS, "suffixcase", [](Line& l) { HTSuffixCaseSense = on(l); }},
    {BEGINS, "rulecasese", [](Line& l) { HTDaemonSettings.RuleCaseSense = on(l); }},
    {BEGINS, "inputtimeo", timeout, kAny},
    {BEGINS, "outputtimeo", nullptr},
    {BEGINS, "scripttimeo", nullptr},
    {BEGINS, "dir", dir_mode},
    {EXACT, "setuid", [](Line& l) { HTDaemonSettings.SetUid = on(l); }},
    {EXACT, "userid", [](Line& l) { run_as(l, &HTDaemonSettings.UserId, user_to_uid); }, 1, DECIDES},
    {EXACT, "groupid", [](Line& l) { run_as(l, &HTDaemonSettings.GroupId, group_to_gid); }, 1, DECIDES},
    {BEGINS, "parentuser", [](Line& l) { parent_id(l, &HTDaemonSettings.ParentUserId, YES); }, 1, DECIDES},
    {BEGINS, "parentgrou", [](Line& l) { parent_id(l, &HTDaemonSettings.ParentGroupId, NO); }, 1, DECIDES},
    {BEGINS, "accesslog", [](Line& l) { set_log_file(l, &HTDaemonSettings.AccessLog); }, 1, DECIDES},
    {EXACT, "logfile", nullptr},
    {BEGINS, "cacheaccessl", [](Line& l) { set_log_file(l, &HTDaemonSettings.CacheAccessLog); }, 1, DECIDES},
    {EXACT, "errorlog", [](Line& l) { set_log_file(l, &HTDaemonSettings.ErrorLog); }, 1, DECIDES},
    {EXACT, "logfiledateext", [](Line& l) { set_word(&HTDaemonSettings.LogFileDateExt, l.value()); }, 1, DECIDES},
    {BEGINS, "logform", [](Line& l) {
         char* value = l.value();
         normalize_keyword(value);
         if (strcmp(value, "new") == 0 || strcmp(value, "common") == 0)
             HTDaemonSettings.LogFormat = HT_LOG_COMMON;
         else if (strcmp(value, "old") == 0)
             HTDaemonSettings.LogFormat = HT_LOG_OLD;
         else
             HTLog_error2("Unknown logfile format [use Old or Common]:", value);
     }},
    {BEGINS, "logfilef", nullptr},
    {BEGINS, "logt", [](Line& l) {
         char* value = l.value();
         normalize_keyword(value);
         if (strcmp(value, "gmt") == 0)
             HTDaemonSettings.LogTime = HT_LOG_GMT;
         else if (strncmp(value, "local", 5) == 0)
             HTDaemonSettings.LogTime = HT_LOG_LOCALTIME;
         else
             HTLog_error2("Unknown logtime [use GMT or LocalTime]:", value);
     }},
    {BEGINS, "putscript", [](Line& l) { set_file(&HTDaemonSettings.PutScript, l.value()); }},
    {BEGINS, "postscript", [](Line& l) { set_file(&HTDaemonSettings.PostScript, l.value()); }},
    {BEGINS, "deletescri", [](Line& l) { set_file(&HTDaemonSettings.DeleteScript, l.value()); }},
    {BEGINS, "userdir", [](Line& l) {
         // An off-word (Off, None, No) turns user directories off; it names
         // no directory.
         std::string word = l.value();
         if (is_no(word.data()))
             HTSACopy(&HTDaemonSettings.UserDir, nullptr);
         else
             set_word(&HTDaemonSettings.UserDir, l.value());
     }},
    {BEGINS, "alwayswel", [](Line& l) { HTDaemonSettings.AlwaysWelcome = on(l); }},
    {BEGINS, "welcome", [](Line& l) { HTAddWelcome(l.value()); }},
    {BEGINS, "htbin", [](Line& l) {
         std::string target = std::string(l.value()) + "/*";
         HTAppendRule(HT_Exec, "/htbin/*", target.c_str());
     }},
    {BEGINS, "search", [](Line& l) { set_file(&HTDaemonSettings.Search, l.value()); }},
    {EXACT, "hostname", [](Line& l) {
         set_word(&HTDaemonSettings.HostName, l.value());
         HTSetHostName(l.value());
     }},
    {EXACT, "servertype", [](Line& l) {
         char* value = l.value();
         normalize_keyword(value);
         if (strcmp(value, "standalone") == 0) {
             HTDaemonSettings.ServerType = HT_SERVER_STANDALONE;
         } else if (strcmp(value, "inetd") == 0) {
             HTDaemonSettings.ServerType = HT_SERVER_INETD;
         } else {
             HTLog_error2("Invalid ServerType:", value);
             refuse_start();
         }
     }, 1, DECIDES},
    {EXACT, "port", port, 1, DECIDES},
    {BEGINS, "pidfile", [](Line& l) { set_file(&HTDaemonSettings.PidFile, l.value()); }, 1, DECIDES},
    {EXACT, "protection", protection, 2},
    {EXACT, "map", rule, 2},
    {EXACT, "pass", rule, 2},
    {EXACT, "fail", rule, 2},
    {EXACT, "exec", rule, 2},
    {BEGINS, "redir", rule, 2},
    {BEGINS, "defprot", rule, 3},
    {BEGINS, "protect", rule, 3},
    {BEGINS, "usepro", rule, 2},
};
constexpr int kDirectiveCount = sizeof kDirectives / sizeof kDirectives[0];

// The first row whose test the keyword passes, or NULL. A row without an
// action stands for the row above it.
const Directive* directive_for(const char* keyword) {
    for (int row = 0; row < kDirectiveCount; row++) {
        if (!passes(kDirectives[row], keyword)) continue;
        while (!kDirectives[row].act) row--;
        return &kDirectives[row];
    }
    return nullptr;
}

void remember(const char* filename) {
    if (!HTDaemonSettings.configFiles) HTDaemonSettings.configFiles = HTList_new();
    HTList* cursor = HTDaemonSettings.configFiles;
    while (auto* name = static_cast<char*>(HTList_nextObject(&cursor)))
        if (strcmp(name, filename) == 0) return;
    HTList_addObject(HTDaemonSettings.configFiles, HTStrDup(filename, kModule, "HTLoadConfig"));
}

// Reads one line into `line` (without its line end); NO at the end of the
// file. `too_long` tells that the line had more than the longest taken.
BOOL read_line(FILE* fp, std::string& line, BOOL& too_long) {
    line.clear();
    too_long = NO;
    int ch;
    BOOL any = NO;
    while ((ch = getc(fp)) != EOF) {
        any = YES;
        if (ch == '\n') break;
        if (line.size() < static_cast<size_t>(HT_CONFIG_LINE_MAX))
            line += static_cast<char>(ch);
        else
            too_long = YES;
    }
    if (!any) return NO;
    if (ch == '\n') line += '\n';
    return YES;
}

// Applies one line of a configuration file. A line whose directive takes
// fewer values than it holds is told, and applied with the first ones,
// unless the directive decides how the server runs.
void apply_line(const std::string& raw, FILE* fp, const char* file, int number) {
    std::string copy = raw;
    char* words[HT_CONFIG_MAX_WORDS + 1];
    int count = split_config_line(copy.data(), words);
    if (count == 0) return;
    const std::string written = words[0];
    normalize_keyword(words[0]);
    const Directive* directive = directive_for(words[0]);
    if (count == 1) {
        HTLog_error2("Insufficient parameters for directive:", written.c_str());
        if (directive && directive->decides) refuse_start();
        return;
    }
    if (!directive) {
        std::string shown = raw;
        while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
        HTLog_error2("Bad configuration directive:", shown.c_str());
        return;
    }

    // The rest of the line: after the keyword and the blanks that follow it.
    const char* p = raw.c_str();
    while (*p && static_cast<unsigned char>(*p) <= 0x20) p++;
    while (*p && static_cast<unsigned char>(*p) > 0x20) p++;
    while (*p == ' ' || *p == '\t') p++;

    Line line{words, count, words[0], p, fp, file, number};
    if (directive->values != kAny && count - 1 > directive->values) {
        report_value(line, ("Too many values for directive, it takes " + std::to_string(directive->values) + ":").c_str());
        if (directive->decides) {
            refuse_start();
            return;
        }
    }
    directive->act(line);
}

}  // namespace

int split_config_line(char* line, char** words) {
    int count = 0;
    if (!line || !words) return 0;
    if (char* hash = strchr(line, '#')) *hash = '\0';
    auto separates = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    char* p = line;
    for (;;) {
        while (*p && separates(*p)) p++;
        if (!*p) break;
        if (count == HT_CONFIG_MAX_WORDS) {
            HTLog_errorNumber("Too many arguments on one line in config file, max:", HT_CONFIG_MAX_WORDS);
            break;
        }
        words[count++] = p;
        char* out = p;
        while (*p && !separates(*p)) {
            if (*p == '\\' && p[1] == ' ') {
                *out++ = ' ';
                p += 2;
            } else {
                *out++ = *p++;
            }
        }
        BOOL more = *p != '\0';
        if (more) p++;
        *out = '\0';
        if (!more) break;
    }
    words[count] = nullptr;
    return count;
}

BOOL check_word_count(const char* keyword, int count, int min, int max) {
    if (min <= count && count <= max) return YES;
    HTLog_error2("Invalid number of parameters to directive:", keyword);
    return NO;
}

namespace {

// While the configuration is read at start-up, its error lines go to
// standard error too, where the person starting the server sees them.
class StartUpErrorsShown {
public:
    explicit StartUpErrorsShown(BOOL at_start) : at_start_(at_start) {
        if (at_start_) HTLog_showOnStandardError(YES);
    }
    ~StartUpErrorsShown() {
        if (at_start_) HTLog_showOnStandardError(NO);
    }
    StartUpErrorsShown(const StartUpErrorsShown&) = delete;
    StartUpErrorsShown& operator=(const StartUpErrorsShown&) = delete;

private:
    BOOL at_start_;
};

// Reads a whole configuration file into text; NO, with the error-log line
// and the reason, when it cannot be opened or read.
BOOL read_whole(const char* filename, std::string* text) {
    text->clear();
    FILE* fp = fopen(filename, "re");
    if (!fp) {
        HTLog_error2("Can't open configuration file:", (std::string(filename) + " (" + strerror(errno) + ")").c_str());
        return NO;
    }
    char block[4096];
    size_t n;
    while ((n = fread(block, 1, sizeof block, fp)) > 0) text->append(block, n);
    BOOL ok = !ferror(fp);
    int err = errno;
    fclose(fp);
    if (!ok)
        HTLog_error2("Can't read configuration file:", (std::string(filename) + " (" + strerror(err) + ")").c_str());
    return ok;
}

// Applies every line of a configuration file read before. Its messages
// name the file and the line.
void apply_config(const char* filename, std::string& text) {
    if (text.empty()) return;
    // Protection setups written inline read on from the same stream.
    FILE* fp = fmemopen(text.data(), text.size(), "r");
    if (!fp) HTOutOfMemory(kModule, "HTLoadConfig");
    lex_new_file(fp, filename);
    HTTrace(HT_TRACE_ALL, "Config...... reading %s\n", filename);
    std::string line;
    BOOL too_long = NO;
    HTLogPlace place(filename, 1);
    // The line a line begins on: inline setups are read on by the lexer.
    size_t counted = 0;  // the bytes whose line ends are counted in number
    int number = 1;
    for (;;) {
        const size_t at = std::min(static_cast<size_t>(ftell(fp)), text.size());
        number += static_cast<int>(std::count(text.data() + counted, text.data() + at, '\n'));
        counted = at;
        place.moveTo(number);
        if (!read_line(fp, line, too_long)) break;
        if (too_long) {
            HTLog_errorNumber("Configuration line too long, skipped; the longest taken is", HT_CONFIG_LINE_MAX);
            continue;
        }
        apply_line(line, fp, filename, number);
    }
    fclose(fp);
    lex_new_file(nullptr);
}

}  // namespace

BOOL HTLoadConfig(const char* filename) {
    if (!filename) return NO;
    if (!HTDaemonSettings.reloading) remember(filename);
    StartUpErrorsShown shown(!HTDaemonSettings.reloading);
    std::string text;
    if (!read_whole(filename, &text)) return NO;
    apply_config(filename, text);
    return YES;
}

namespace {

long time_for(PatternTime* list, const char* url, long otherwise) {
    for (PatternTime* entry = list; entry; entry = entry->next)
        if (HTPattern_match(entry->pattern, url)) return entry->seconds;
    return otherwise;
}

}  // namespace

long default_expiry_for(const char* url) {
    return time_for(HTDaemonSettings.CacheDefaultExpiryList, url, HTDaemonSettings.CacheDefaultExpiry);
}

long unused_time_for(const char* url) {
    return time_for(HTDaemonSettings.CacheUnusedList, url, HTDaemonSettings.CacheUnused);
}

long refresh_interval_for(const char* url) { return time_for(HTDaemonSettings.CacheRefreshInterval, url, 1200000); }

float lm_factor_for(const char* url) {
    for (PatternFactor* entry = HTDaemonSettings.CacheLastModifiedFactor; entry; entry = entry->next)
        if (HTPattern_match(entry->pattern, url)) return entry->factor;
    return 0.1f;
}

// ---------------------------------------------------------------------------
// Reload and icon set-up.

BOOL settings_would_start() {
    if (HTDaemonSettings.startRefused) return NO;
    // The parent's group goes with its user: a group alone would leave it
    // root, which the line did not mean.
    if (HTDaemonSettings.ParentGroupId && !HTDaemonSettings.ParentUserId) {
        std::string file = "-";
        int line = 0;
        config_place_of(&HTDaemonSettings.ParentGroupId, &file, &line);
        HTLogPlace place(file.c_str(), line);
        HTLog_error2("ParentGroupId without ParentUserId: give the user the parent becomes too:",
                     HTDaemonSettings.ParentGroupId);
        return NO;
    }
    return YES;
}

namespace {

// Applies the files read, as a start-up would, in a child: a copy of
// everything in force. NO when a server would not start on them; their
// error lines are then written here, so that the log says why. The child
// exits with 0 when a server would start, 1 when not.
BOOL files_would_start(const std::vector<std::string>& texts) {
    int lines[2];
    if (pipe2(lines, O_CLOEXEC) != 0) {
        HTLog_error2("Can't try the configuration out before reloading:", strerror(errno));
        return NO;
    }
    const pid_t child = fork();
    if (child < 0) {
        HTLog_error2("Can't try the configuration out before reloading:", strerror(errno));
        close(lines[0]);
        close(lines[1]);
        return NO;
    }
    if (child == 0) {
        close(lines[0]);
        HTLog_divertErrors(lines[1]);
        HTDaemonSettings.reloading = NO;
        HTDaemonSettings.startRefused = NO;
        clear_rules();
        const int n = HTList_count(HTDaemonSettings.configFiles);
        for (int i = n - 1; i >= 0; i--) {
            std::string text = texts[static_cast<size_t>(i)];
            apply_config(static_cast<const char*>(HTList_objectAt(HTDaemonSettings.configFiles, i)), text);
        }
        BOOL starts = settings_would_start();
        // The logs as a start-up opens them: only once all else passed, so
        // that a refused file makes no new log.
        if (starts) starts = HTLog_openAll();
        _exit(starts ? 0 : 1);
    }
    close(lines[1]);
    std::string said;
    char block[4096];
    for (;;) {
        const ssize_t n = read(lines[0], block, sizeof block);
        if (n > 0) {
            said.append(block, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(lines[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return YES;
    HTLog_passOnErrorLines(said);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 1)
        HTLog_errorText("Trying the configuration out before reloading failed");
    return NO;
}

}  // namespace

BOOL reload_config() {
    // Every file is read whole first: the rules and settings in force change
    // only when all of them could be read, and a server would start on them.
    int n = HTList_count(HTDaemonSettings.configFiles);
    std::vector<std::string> texts(static_cast<size_t>(n));
    BOOL result = YES;
    // The list holds the newest name first: read from its far end.
    for (int i = n - 1; i >= 0; i--) {
        auto* name = static_cast<const char*>(HTList_objectAt(HTDaemonSettings.configFiles, i));
        if (!read_whole(name, &texts[static_cast<size_t>(i)])) result = NO;
    }
    if (result && !files_would_start(texts)) {
        HTLog_errorText("Reload refused: a server would not start on these files; the configuration in force is kept");
        return NO;
    }
    if (!result) {
        HTTrace(HT_TRACE_ALL, "Keeping..... the configuration in force\n");
        return NO;
    }
    HTTrace(HT_TRACE_ALL, "Clearing.... rules\n");
    clear_rules();
    HTDaemonSettings.reloading = YES;
    HTTrace(HT_TRACE_ALL, "Reloading... rules\n");
    for (int i = n - 1; i >= 0; i--)
        apply_config(static_cast<const char*>(HTList_objectAt(HTDaemonSettings.configFiles, i)),
                     texts[static_cast<size_t>(i)]);
    return YES;
}

BOOL configure_server() {
    StartUpErrorsShown shown(HTDaemonSettings.firstConfiguration);
    if (!HTDaemonSettings.firstConfiguration) {
        // A reload that could not read the files leaves everything as it
        // was, the open logs included, which say why.
        if (!reload_config()) return NO;
    }
    // The logs are opened afresh; one that cannot be is kept open as it was.
    BOOL result = HTLog_openAll();
    if (HTDaemonSettings.ServerRoot && !HTDaemonSettings.iconsByHand && (HTDirSettings.show & HT_DIR_SHOW_ICON))
        HTServerInit(HTDaemonSettings.firstConfiguration);
    HTDaemonSettings.firstConfiguration = NO;
    return result;
}

void HTServerInit(BOOL first_time) {
    static const char kInternal[] = "/vexad-internal-icons/";
    if (!HTDaemonSettings.HostName) {
        if (const char* host = HTGetHostName()) HTDaemonSettings.HostName = HTStrDup(host, kModule, "HTServerInit");
    }
    std::string dir;
    if (HTDaemonSettings.IconPath) {
        dir = HTDaemonSettings.IconPath;
        dir += dir.empty() || dir.back() != '/' ? "/*" : "*";
    } else {
        dir = HTDaemonSettings.ServerRoot ? HTDaemonSettings.ServerRoot : "";
        dir += !dir.empty() && dir.back() == '/' ? "icons/*" : "/icons/*";
        HTPrependPass((std::string(kInternal) + "*").c_str(), dir.c_str());
    }
    HTTrace(HT_TRACE_ALL, "Automatic... icon initialization at `%s'\n", dir.c_str());

    std::string prefix;
    if (HTDaemonSettings.HostName) {
        if (HTDaemonSettings.IconPath) {
            prefix = HTDaemonSettings.IconPath;
        } else {
            prefix = std::string("http://") + HTDaemonSettings.HostName;
            const int port = HTDaemonSettings.Port ? HTDaemonSettings.Port : HTDaemon.port;
            HT_NO_RESTRICT_WARNING(if (port && port != 80) prefix += ":" + std::to_string(port);)
            prefix += kInternal;
            HTPrependPass((prefix + "*").c_str(), dir.c_str());
        }
    } else {
        HTLog_errorText("Can't get hostname - icon URLs won't have host name");
        HTPrependPass((std::string(kInternal) + "*").c_str(), dir.c_str());
        prefix = kInternal;
    }
    HTTrace(HT_TRACE_ALL, "Icon URL.... prefix is %s\n", prefix.c_str());
    HTTrace(HT_TRACE_ALL, "Icons....... should be in %s\n", dir.c_str());
    if (first_time) HTStdIconInit(prefix.c_str());
}

void config_release() {
    clear_rules();
    struct HTDaemonSettings& s = HTDaemonSettings;
    char** strings[] = {&s.MetaDir,      &s.MetaSuffix,    &s.IconPath,       &s.ServerRoot,
                        &s.CacheRoot,    &s.ProxyAccessLog, &s.UserId,        &s.GroupId,
                        &s.ParentUserId, &s.ParentGroupId, &s.AccessLog,      &s.CacheAccessLog,
                        &s.ErrorLog,     &s.LogFileDateExt, &s.PutScript,     &s.PostScript,
                        &s.DeleteScript, &s.UserDir,       &s.Search,         &s.HostName,
                        &s.PidFile};
    for (char** field : strings) ::free(*field);
    free_patterns(s.NoLog);
    free_patterns(s.NoCaching);
    free_patterns(s.CacheOnly);
    free_times(s.CacheCleanList);
    free_times(s.CacheUnusedList);
    free_times(s.CacheDefaultExpiryList);
    free_times(s.CacheRefreshInterval);
    for (PatternFactor* f = s.CacheLastModifiedFactor; f;) {
        PatternFactor* next = f->next;
        HTPattern_free(f->pattern);
        ::free(f);
        f = next;
    }
    HTList* cursor = s.configFiles;
    while (auto* name = static_cast<char*>(HTList_nextObject(&cursor))) ::free(name);
    HTList_delete(s.configFiles);
    setting_places.clear();
    config_defaults();
}

BOOL config_place_of(char* const* setting, std::string* file, int* line) {
    for (const SettingPlace& p : setting_places) {
        if (p.setting != setting || !*setting || p.value != *setting) continue;
        if (file) *file = p.file;
        if (line) *line = p.line;
        return YES;
    }
    return NO;
}

BOOL set_method_disabled(const char* name, BOOL disable) {
    HTMethod m = HTMethod_fromName(name);
    if (m == METHOD_INVALID) {
        HTLog_error2(disable ? "Invalid method to disable:" : "Invalid method to enable:", name);
        return NO;
    }
    HTDaemonSettings.MethodDisabled[m] = disable;
    return YES;
}

void add_nolog_host(const char* host_template) {
    if (!host_template) return;
    HTOwnedString word(HTStrDup(host_template, kModule, "add_nolog_host"));
    add_pattern(&HTDaemonSettings.NoLog, word.get(), YES);
}
