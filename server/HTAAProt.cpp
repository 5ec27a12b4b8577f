// HTAAProt: protection setups, the users and groups they run as, and the
// lexer of setup files, group files and ACL entries.
#include "HTAAProt.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "HTAAUtil.h"
#include "HTAuth.h"
#include "HTConfig.h"
#include "HTDaemon.h"
#include "HTGroup.h"
#include "HTLog.h"
#include "HTString.h"

char lex_buffer[LEX_MAX_WORD + 1];
int lex_line = 1;

namespace {

LexItem pushed_back = LEX_NONE;
FILE* last_file = nullptr;
std::string last_file_name;  // for messages

bool is_delimiter(int ch) {
    return ch == EOF || strchr("():,@} \t\r\n", ch) != nullptr;
}

}  // namespace

void lex_new_file(FILE* fp, const char* name) {
    last_file = fp;
    last_file_name = name ? name : "";
    lex_line = 1;
    pushed_back = LEX_NONE;
}

namespace {

// The line of the last byte read from fp, counted from the start of the
// file: readers other than the lexer (the fields of an ACL entry, the lines
// of a configuration file) read lines too. The position is kept.
int line_of_last_byte(FILE* fp) {
    const long at = ftell(fp);
    if (at <= 0 || fseek(fp, 0, SEEK_SET) != 0) return 1;
    int line = 1;
    for (long i = 0; i + 1 < at; ++i) {
        int ch = getc(fp);
        if (ch == EOF) break;
        if (ch == '\n') ++line;
    }
    fseek(fp, at, SEEK_SET);
    return line;
}

}  // namespace

void lex_fault(FILE* fp, const char* message, const std::string& detail) {
    if (!fp) return;
    HTLogPlace place(last_file_name.empty() ? "-" : last_file_name.c_str(), line_of_last_byte(fp));
    HTLog_failure(message, detail.c_str());
}

void lex_syntax_error(FILE* fp, LexItem found, const char* expected, const char* message) {
    lex_fault(fp, message, std::string(expected) + "; found " + lex_item_name(found));
}

void lex_pushback(LexItem item) { pushed_back = item; }

LexItem lex_next(FILE* fp) {
    if (fp != last_file) lex_new_file(fp);
    if (pushed_back != LEX_NONE) {
        LexItem item = pushed_back;
        pushed_back = LEX_NONE;
        return item;
    }
    int length = 0;
    BOOL too_long = NO;
    BOOL is_template = NO;
    lex_buffer[0] = '\0';
    for (;;) {
        int ch = fp ? getc(fp) : EOF;
        if (is_delimiter(ch)) {
            if (length > 0) {
                if (ch != EOF) ungetc(ch, fp);
                lex_buffer[too_long ? 0 : length] = '\0';
                if (too_long) return LEX_ERROR_WORD;
                return is_template ? LEX_TMPL_STR : LEX_ALPH_STR;
            }
            switch (ch) {
                case ' ':
                case '\t':
                case '\r':
                    continue;
                case '\n':
                    lex_line++;
                    return LEX_REC_SEP;
                case EOF:
                    return LEX_EOF;
                case ':':
                    return LEX_FIELD_SEP;
                case ',':
                    return LEX_ITEM_SEP;
                case '(':
                    return LEX_OPEN_PAREN;
                case ')':
                    return LEX_CLOSE_PAREN;
                case '@':
                    return LEX_AT_SIGN;
                default:  // '}'
                    return LEX_END_BRACE;
            }
        }
        // A word longer than the buffer is read to its end and refused, never cut.
        if (length < LEX_MAX_WORD)
            lex_buffer[length] = static_cast<char>(ch);
        else
            too_long = YES;
        length++;
        if (ch == '*') is_template = YES;
    }
}

const char* lex_item_name(LexItem item) {
    static char text[LEX_MAX_WORD + 40];
    switch (item) {
        case LEX_NONE: return "NO-LEX-ITEM";
        case LEX_EOF: return "end-of-file";
        case LEX_REC_SEP: return "record separator (newline)";
        case LEX_FIELD_SEP: return "field separator ':'";
        case LEX_ITEM_SEP: return "item separator ','";
        case LEX_OPEN_PAREN: return "'('";
        case LEX_CLOSE_PAREN: return "')'";
        case LEX_AT_SIGN: return "address qualifier '@'";
        case LEX_ALPH_STR:
            snprintf(text, sizeof text, "alphanumeric string '%s'", lex_buffer);
            return text;
        case LEX_TMPL_STR:
            snprintf(text, sizeof text, "template string '%s'", lex_buffer);
            return text;
        case LEX_END_BRACE: return "'}'";
        default:
            if (item == LEX_ERROR_WORD) return "word longer than 255 characters";
            return "UNKNOWN-LEX-ITEM";
    }
}

// ---------------------------------------------------------------------------
// Users and groups to run as.


namespace {

const char* kModule = "HTAAProt";

const char* or_null(const char* s) { return s ? s : "-null-"; }

// An id written as a number: digits alone, 0 to the largest int.
BOOL id_number(const char* text, int* id) {
    long long value;
    if (!HTReadDecimalIn(text, 0, INT_MAX, &value)) return NO;
    *id = static_cast<int>(value);
    return YES;
}

// A number sets the id, anything else non-empty the name.
void take_id(const char* text, char** name, int* id) {
    if (!text || !*text) return;
    if (!id_number(text, id)) *name = HTStrDup(text, kModule, "HTUidGid_new");
}

}  // namespace

HTUidGid* HTUidGid_new(const char* user, const char* group) {
    if (!user && !group) return nullptr;
    auto* ids = static_cast<HTUidGid*>(HTCalloc(sizeof(HTUidGid), kModule, "HTUidGid_new"));
    std::string user_part = user ? user : "";
    std::string group_part = group ? group : "";
    bool has_group = group != nullptr;
    if (!group && user) {
        size_t dot = user_part.find('.');
        if (dot != std::string::npos) {
            group_part = user_part.substr(dot + 1);
            user_part.resize(dot);
            has_group = true;
        }
    }
    if (user) take_id(user_part.c_str(), &ids->user, &ids->uid);
    if (has_group) take_id(group_part.c_str(), &ids->group, &ids->gid);
    HTTrace(HT_TRACE_ALL, "Parsed...... strings %s and %s as uname:%s uid:%d gname:%s gid:%d\n",
            or_null(user), or_null(group), or_null(ids->user), ids->uid, or_null(ids->group), ids->gid);
    return ids;
}

void HTUidGid_free(HTUidGid* uidgid) {
    if (!uidgid) return;
    ::free(uidgid->user);
    ::free(uidgid->group);
    ::free(uidgid);
}

void set_current_uidgid(HTUidGid* uidgid) { HTReq.uidgid = uidgid; }

namespace {

// What a name or id meant to the system's databases when the parent looked
// it up before forking (the default user and group); a serving process takes
// it from here rather than read /etc/passwd and /etc/group again.
struct KnownEntry {
    std::string key;    // the name (or number) looked up
    bool found;
    int id;             // the user's or group's id
    std::string name;   // the entry's own name
    int group;          // a user's primary group
};
std::vector<KnownEntry> known_users;
std::vector<KnownEntry> known_groups;
std::vector<std::pair<uid_t, bool>> known_uid_entries;  // whether a uid has an entry
bool preparing = false;  // look-ups are made for the tables above, quietly

const KnownEntry* known(const std::vector<KnownEntry>& table, const char* key) {
    for (const KnownEntry& entry : table)
        if (entry.key == key) return &entry;
    return nullptr;
}

KnownEntry look_up_user(const char* name) {
    int id;
    struct passwd* pw = id_number(name, &id) ? getpwuid(static_cast<uid_t>(id)) : getpwnam(name);
    if (!pw) return {name, false, 0, "", 0};
    return {name, true, static_cast<int>(pw->pw_uid), pw->pw_name, static_cast<int>(pw->pw_gid)};
}

KnownEntry look_up_group(const char* name) {
    int id;
    struct group* gr = id_number(name, &id) ? getgrgid(static_cast<gid_t>(id)) : getgrnam(name);
    if (!gr) return {name, false, 0, "", 0};
    return {name, true, static_cast<int>(gr->gr_gid), gr->gr_name, 0};
}

// The entry of a name: known already, or looked up now (and kept while the
// parent prepares).
KnownEntry entry_of(std::vector<KnownEntry>& table, const char* name, KnownEntry (*look_up)(const char*)) {
    if (const KnownEntry* entry = known(table, name)) return *entry;
    KnownEntry entry = look_up(name);
    if (preparing) table.push_back(entry);
    return entry;
}

// Whether the system knows a user of that id.
bool has_passwd_entry(uid_t uid) {
    for (const auto& [id, found] : known_uid_entries)
        if (id == uid) return found;
    bool found = getpwuid(uid) != nullptr;
    if (preparing) known_uid_entries.emplace_back(uid, found);
    return found;
}

}  // namespace

BOOL user_to_uid(const char* name, int* uid) {
    if (!name || !uid) return NO;
    KnownEntry pw = entry_of(known_users, name, look_up_user);
    if (!pw.found) {
        if (!preparing) HTLog_error2("User not found:", name);
        return NO;
    }
    *uid = pw.id;
    HTTrace(HT_TRACE_ALL, "SysInfo..... %s means user (%s:%s:%d:%d:...)\n", name, pw.name.c_str(), "*", pw.id,
            pw.group);
    return YES;
}

BOOL group_to_gid(const char* name, int* gid) {
    if (!name || !gid) return NO;
    KnownEntry gr = entry_of(known_groups, name, look_up_group);
    if (!gr.found) {
        if (!preparing) HTLog_error2("Group not found:", name);
        return NO;
    }
    *gid = gr.id;
    HTTrace(HT_TRACE_ALL, "SysInfo..... %s means group (%s:%s:%d:...)\n", name, gr.name.c_str(), "*", gr.id);
    return YES;
}

void HTAAProt_prepareIds() {
    HTEffectiveIds::available();  // the process's own ids, known from now on
    known_users.clear();
    known_groups.clear();
    known_uid_entries.clear();
    preparing = true;
    HTUidGid* current = HTReq.uidgid;
    HTReq.uidgid = nullptr;  // the defaults alone
    has_passwd_entry(static_cast<uid_t>(protection_uid()));
    protection_gid();
    HTReq.uidgid = current;
    preparing = false;
}

namespace {

// The first of the names that resolves to an id other than 0 (root is never
// chosen by a protection), else 65534.
int first_id(int given, const char* const* names, int count, BOOL (*resolve)(const char*, int*)) {
    if (given > 0) return given;
    for (int i = 0; i < count; i++) {
        int id = 0;
        if (names[i] && resolve(names[i], &id) && id > 0) return id;
    }
    return 65534;
}

}  // namespace

int protection_uid() {
    const HTUidGid* ids = HTReq.uidgid;
    const char* names[] = {ids ? ids->user : nullptr, HTDaemonSettings.UserId, "nobody"};
    return first_id(ids ? ids->uid : 0, names, 3, user_to_uid);
}

int protection_gid() {
    const HTUidGid* ids = HTReq.uidgid;
    const char* names[] = {ids ? ids->group : nullptr, HTDaemonSettings.GroupId, "nogroup", "nobody"};
    return first_id(ids ? ids->gid : 0, names, 4, group_to_gid);
}

namespace {

struct IdState {
    uid_t euid;
    gid_t egid;
    std::vector<gid_t> groups;
};

// The process's ids as this module last read or set them, so that looking
// as another user asks the system nothing; read again after a switch of
// user or a step that failed.
struct KnownIds {
    bool known = false;
    uid_t real_uid = 0;
    IdState effective;
};
KnownIds process_ids;

const KnownIds& known_ids() {
    if (!process_ids.known) {
        process_ids.real_uid = getuid();
        IdState& state = process_ids.effective;
        state = {geteuid(), getegid(), {}};
        int n = getgroups(0, nullptr);
        if (n > 0) {
            state.groups.resize(static_cast<size_t>(n));
            n = getgroups(n, state.groups.data());
            state.groups.resize(n > 0 ? static_cast<size_t>(n) : 0);
        }
        process_ids.known = true;
    }
    return process_ids;
}

}  // namespace

HTSwitchFailure switch_user_and_group(const char* user, int uid, int gid) {
    process_ids.known = false;
    const gid_t group = static_cast<gid_t>(gid);
    int groups_done = user ? initgroups(user, group) : setgroups(1, &group);
    if (groups_done != 0) {
        HTTrace(HT_TRACE_ALL, "SwitchUser.. supplementary groups for %s failed\n", or_null(user));
        return SWITCH_GROUPS;
    }
    HTTrace(HT_TRACE_ALL, "Doing....... setgid(%d)\n", gid);
    if (setgid(group) != 0) return SWITCH_GID;
    HTTrace(HT_TRACE_ALL, "Doing....... setuid(%d)\n", uid);
    if (setuid(static_cast<uid_t>(uid)) != 0) return SWITCH_UID;
    return SWITCH_DONE;
}

void request_ids(int* uid, int* gid, std::string* name, BOOL log) {
    if (HTDaemonSettings.SetUid && HTReq.user && HTReq.user->username) {
        const char* user = HTReq.user->username;
        if (struct passwd* pw = getpwnam(user)) {
            if (pw->pw_uid != 0 && pw->pw_gid != 0) {
                *uid = static_cast<int>(pw->pw_uid);
                *gid = static_cast<int>(pw->pw_gid);
                *name = pw->pw_name;
                if (log)
                    HTTrace(HT_TRACE_ALL, "SETUID...... %s [uid %d] [gid %d]\n", HTLog_escaped(user).c_str(), *uid,
                            *gid);
                return;
            }
            if (log) HTLog_error2("SETUID refused for a user with uid or gid 0:", user);
        } else if (log) {
            HTLog_error2("SETUID ERROR no such user:", user);
        }
    }
    *uid = protection_uid();
    *gid = protection_gid();
    name->clear();
    if (log && !has_passwd_entry(static_cast<uid_t>(*uid)))
        HTLog_errorNumber("Failed to get passwd entry for uid", *uid);
}

// ---------------------------------------------------------------------------
// Effective ids for looking at the document tree.

namespace {

int switches_active = 0;  // HTEffectiveIds alive that changed the ids
IdState outermost;        // the ids before the first of them

// Takes on the ids; the real user is root, so each step is allowed once
// the effective user is root again.
bool take_ids(const IdState& state) {
    bool done = (known_ids().effective.euid == 0 || seteuid(0) == 0) &&
                setgroups(state.groups.size(), state.groups.data()) == 0 && setegid(state.egid) == 0 &&
                (state.euid == 0 || seteuid(state.euid) == 0);
    if (done)
        process_ids.effective = state;
    else
        process_ids.known = false;
    return done;
}

}  // namespace

bool HTEffectiveIds::available() { return known_ids().real_uid == 0; }

HTEffectiveIds::HTEffectiveIds(bool to_parent, int uid, int gid, const char* user) {
    if (!available()) return;
    IdState saved = known_ids().effective;
    if (to_parent && switches_active == 0) return;  // already the parent's ids
    IdState wanted = to_parent ? outermost : IdState{static_cast<uid_t>(uid), static_cast<gid_t>(gid), {}};
    if (!to_parent) {
        int n = 0;
        if (user) {
            getgrouplist(user, wanted.egid, nullptr, &n);
            wanted.groups.resize(static_cast<size_t>(n > 0 ? n : 1));
            n = static_cast<int>(wanted.groups.size());
            if (getgrouplist(user, wanted.egid, wanted.groups.data(), &n) < 0) n = 0;
        }
        wanted.groups.resize(static_cast<size_t>(n));
        if (n == 0) wanted.groups.assign(1, wanted.egid);
    }
    if (switches_active == 0) outermost = saved;
    euid_ = saved.euid;
    egid_ = saved.egid;
    groups_ = saved.groups;
    active_ = true;
    ++switches_active;
    HTTrace(HT_TRACE_ALL, "Looking..... with uid %d gid %d\n", static_cast<int>(wanted.euid),
            static_cast<int>(wanted.egid));
    if (!take_ids(wanted)) {
        HTLog_errorNumber("Failed to take on the effective user id", static_cast<int>(wanted.euid));
        failed_ = true;
        restore();
    }
}

void HTEffectiveIds::restore() {
    if (!active_) return;
    active_ = false;
    --switches_active;
    if (!take_ids(IdState{euid_, egid_, groups_})) {
        // Going on with ids other than its own would serve with the wrong rights.
        HTLog_errorNumber("Failed to restore the effective user id", static_cast<int>(euid_));
        _exit(1);
    }
}

HTEffectiveIds HTEffectiveIds::serving(int uid, int gid, const char* user) {
    return HTEffectiveIds(false, uid, gid, user);
}

HTEffectiveIds HTEffectiveIds::parent() { return HTEffectiveIds(true, 0, 0, nullptr); }

HTEffectiveIds::~HTEffectiveIds() { restore(); }

// ---------------------------------------------------------------------------
// Protection setups.

namespace {

struct CachedSetup {
    char* name;
    HTAAProt* setup;
    BOOL read;  // NO: the file could not be read; it is tried again next time
    int error;  // the errno of the last attempt that failed
};
HTList* setup_cache = nullptr;  // CachedSetup*, newest first

HTAAProt* new_setup(const char* label) {
    auto* setup = static_cast<HTAAProt*>(HTCalloc(sizeof(HTAAProt), kModule, label));
    setup->validSchemes = HTList_new();
    setup->values = HTAssocList_new();
    return setup;
}

BOOL key_begins(const char* key, const char* prefix) {
    return HTStrNCaseComp(key, prefix, static_cast<int>(strlen(prefix))) == 0;
}

// Reads over the rest of a line, from the item given on: up to a line end
// that no ',' continues (a list or a group body goes on after one).
void skip_line(FILE* fp, LexItem item) {
    LexItem before = LEX_NONE;
    while (item != LEX_EOF && !(item == LEX_REC_SEP && before != LEX_ITEM_SEP)) {
        if (item != LEX_REC_SEP) before = item;
        item = lex_next(fp);
    }
}

// Drops the rest of a line after a syntax error.
void skip_to_line_end(FILE* fp, LexItem item, const char* expected) {
    HTTrace(HT_TRACE_ALL, "SYNTAX ERROR in prot.setup file at line %d (that line ignored)\n", lex_line);
    lex_syntax_error(fp, item, expected);
    skip_line(fp, item);
}

// The scheme list of an Auth line; returns the item after it.
LexItem read_schemes(HTAAProt* setup, FILE* fp) {
    LexItem item = lex_next(fp);
    while (item == LEX_ALPH_STR) {
        HTAAScheme scheme = HTAAScheme_fromName(lex_buffer);
        if (scheme != HTAA_UNKNOWN) {
            HTList_addObject(setup->validSchemes, reinterpret_cast<void*>(static_cast<intptr_t>(scheme)));
            HTTrace(HT_TRACE_ALL, "OkScheme.... %s\n", HTAAScheme_name(scheme));
        } else {
            HTTrace(HT_TRACE_ALL, "Unknown..... auth.scheme \"%s\"\n", lex_buffer);
            lex_fault(fp, "Unknown authentication scheme, dropped:", lex_buffer);
        }
        item = lex_next(fp);
        if (item != LEX_ITEM_SEP) return item;
        do item = lex_next(fp);
        while (item == LEX_REC_SEP);
    }
    return item;
}

// A mask line: the rest of the line is a group body.
void read_mask(HTGroupDefinition** mask, FILE* fp, const char* name) {
    HTGroupDefinition* body = parse_group_body(fp);
    if (!body) HTTrace(HT_TRACE_ALL, "SYNTAX ERROR parsing %s\n", name);
    free_group_definition(*mask);
    *mask = body;
}

// The fields of a setup.
enum class Field { AUTH, ACL_OVERRIDE, MASK, BINDING, UNKNOWN_METHOD, UNKNOWN };

// The masks, by the method part of their field's name.
struct MaskField {
    const char* method;  // the name without "Mask", lower case, no '-' or '_'
    const char* name;    // for messages
    HTGroupDefinition* HTAAProt::*mask;
};
constexpr MaskField kMasks[] = {
    {"get", "GET-Mask", &HTAAProt::getMask},          {"put", "PUT-Mask", &HTAAProt::putMask},
    {"post", "POST-Mask", &HTAAProt::postMask},       {"delete", "DELETE-Mask", &HTAAProt::deleteMask},
    {"", "Mask", &HTAAProt::generalMask},
};
constexpr int kMaskCount = sizeof kMasks / sizeof kMasks[0];

// What a field's name names; for a mask, its index in kMasks. Schemes, the
// ACL override and the bindings are known by the beginning of their name,
// as they are looked up; a mask by its whole name, without regard to case,
// '-' and '_': GET-Mask, GetMask, GET and MaskGroup are the GET mask.
Field field_of(const std::string& key, int* mask) {
    const char* k = key.c_str();
    if (key_begins(k, "Auth")) return Field::AUTH;
    if (key_begins(k, "aclover") || key_begins(k, "acl-over")) return Field::ACL_OVERRIDE;
    std::string name = key;
    normalize_keyword(name.data());
    name.resize(strlen(name.c_str()));
    if (name == "maskgroup") name = "getmask";
    const bool ends_in_mask = name.size() >= 4 && name.compare(name.size() - 4, 4, "mask") == 0;
    const std::string method = ends_in_mask ? name.substr(0, name.size() - 4) : name;
    for (int i = 0; i < kMaskCount; i++) {
        if (method == kMasks[i].method && (ends_in_mask || *kMasks[i].method)) {
            *mask = i;
            return Field::MASK;
        }
    }
    if (ends_in_mask) return Field::UNKNOWN_METHOD;
    for (const char* used : {"passw", "groupfile", "group-file", "server", "userid", "groupid"})
        if (key_begins(k, used)) return Field::BINDING;
    return Field::UNKNOWN;
}

BOOL has_binding(HTAAProt* setup, const char* key) {
    return HTAssoc_lookup(setup->values, key) != nullptr;
}

// A setup with a password file and no scheme accepts Basic.
void basic_by_default(HTAAProt* setup) {
    if (HTList_count(setup->validSchemes) == 0 && has_binding(setup, "passw")) {
        HTList_addObject(setup->validSchemes, reinterpret_cast<void*>(static_cast<intptr_t>(HTAA_BASIC)));
        HTTrace(HT_TRACE_ALL, "Default..... \"Basic\" scheme by default\n");
    }
}

}  // namespace

void parse_prot_setup(HTAAProt* setup, FILE* fp, BOOL inline_setup) {
    if (!setup || !fp) return;
    static const char kKnown[] =
        " (a setup holds Authenticate, PasswordFile, GroupFile, ServerId, ACL-OverRide, GET-Mask, PUT-Mask, "
        "POST-Mask, DELETE-Mask and Mask; UserId and GroupId inline)";
    bool mask_read[kMaskCount] = {};  // the first line of each mask is the one taken
    for (;;) {
        LexItem item = lex_next(fp);
        while (item == LEX_REC_SEP) item = lex_next(fp);
        if (item == LEX_EOF) return;
        if (item == LEX_END_BRACE && inline_setup) return;
        if (item != LEX_ALPH_STR) {
            skip_to_line_end(fp, item, "Expecting a setup directive");
            continue;
        }
        std::string key = lex_buffer;
        const char* k = key.c_str();
        item = lex_next(fp);
        if (item != LEX_FIELD_SEP) {
            skip_to_line_end(fp, item, ("Expecting ':' after " + key).c_str());
            continue;
        }
        int m = 0;
        const Field field = field_of(key, &m);
        if (field == Field::UNKNOWN || field == Field::UNKNOWN_METHOD) {
            lex_fault(fp, field == Field::UNKNOWN ? "Unknown field, line ignored:" : "Unknown method in mask field, line ignored:",
                      key + kKnown);
            skip_line(fp, lex_next(fp));
            continue;
        }
        item = lex_next(fp);
        if (item == LEX_REC_SEP || item == LEX_EOF) {
            lex_fault(fp, "Value missing, line ignored:", key);
            if (item == LEX_EOF) return;
            continue;
        }
        lex_pushback(item);

        if (field == Field::MASK) {
            if (mask_read[m]) {
                lex_fault(fp, ("Second " + std::string(kMasks[m].name) + " line refused, the first is kept:").c_str(),
                          key);
                skip_line(fp, lex_next(fp));
            } else {
                mask_read[m] = true;
                read_mask(&(setup->*kMasks[m].mask), fp, kMasks[m].name);
            }
            continue;
        }
        if (field == Field::AUTH) {
            item = read_schemes(setup, fp);
        } else if (field == Field::ACL_OVERRIDE) {
            item = lex_next(fp);
            if (item == LEX_ALPH_STR) {
                std::string word = lex_buffer;
                setup->aclOverride = HTStrCaseComp(lex_buffer, "on") == 0 ||
                                     HTStrCaseComp(lex_buffer, "yes") == 0 ||
                                     HTStrNCaseComp(lex_buffer, "enable", 6) == 0;
                if (!setup->aclOverride && !is_no(word.data()))
                    lex_fault(fp, "Expecting On or Off, read as Off:", key + ": " + lex_buffer);
                HTTrace(HT_TRACE_ALL, "ACL-OverRide %s\n", setup->aclOverride ? "On" : "Off");
                item = lex_next(fp);
            }
        } else {
            item = lex_next(fp);
            if (item == LEX_ALPH_STR) {
                HTAssoc_add(setup->values, k, lex_buffer);
                HTTrace(HT_TRACE_ALL, "Binding..... \"%s\" bound to \"%s\"\n", k, lex_buffer);
                item = lex_next(fp);
            }
        }
        if (item != LEX_REC_SEP && item != LEX_EOF) skip_to_line_end(fp, item, "Expecting the end of the line");
    }
}

HTAAProt* HTAAProt_new(const char* filename, HTUidGid* uidgid) {
    if (!setup_cache) setup_cache = HTList_new();
    CachedSetup* cached = nullptr;
    if (filename) {
        HTList* cursor = setup_cache;
        while (auto* entry = static_cast<CachedSetup*>(HTList_nextObject(&cursor))) {
            if (strcmp(entry->name, filename) == 0) {
                cached = entry;
                break;
            }
        }
    }
    HTAAProt* setup = nullptr;
    if (cached && cached->read) {
        HTTrace(HT_TRACE_ALL, "CacheHit... Protection file \"%s\" already loaded\n", filename);
        setup = cached->setup;
    } else {
        HTTrace(HT_TRACE_ALL, "Loading..... protection file \"%s\"\n", or_null(filename));
        // A file that could not be read keeps its empty setup, which is
        // filled once the file can be read: one setup per name, ever.
        setup = cached ? cached->setup : new_setup("HTAAProt_new");
        if (filename && !cached) {
            cached = static_cast<CachedSetup*>(HTMalloc(sizeof(CachedSetup), kModule, "HTAAProt_new"));
            *cached = {HTStrDup(filename, kModule, "HTAAProt_new"), setup, NO, 0};
            HTList_addObject(setup_cache, cached);
        }
        FILE* fp = filename ? HTOpenRegularFile(filename) : nullptr;
        if (fp) {
            lex_new_file(fp, filename);
            parse_prot_setup(setup, fp, NO);
            fclose(fp);
            lex_new_file(nullptr);
            cached->read = YES;
            basic_by_default(setup);
        } else {
            if (cached) cached->error = errno;
            HTTrace(HT_TRACE_ALL, "ERROR....... Unable to open prot.setup file \"%s\"\n", or_null(filename));
        }
    }
    setup->uidgid = uidgid;
    return setup;
}

std::string HTAAProt_unreadFile(const HTAAProt* setup) {
    HTList* cursor = setup ? setup_cache : nullptr;
    while (auto* cached = static_cast<CachedSetup*>(HTList_nextObject(&cursor)))
        if (cached->setup == setup)
            return cached->read ? "" : std::string(cached->name) + " (" + strerror(cached->error) + ")";
    return "";
}

HTAAProt* HTAAProt_parseInlined(FILE* fp) {
    if (!fp) {
        HTTrace(HT_TRACE_ALL, "BUG......... HTAAProt_readInlined() param NULL\n");
        return nullptr;
    }
    HTTrace(HT_TRACE_ALL, "Reading..... protection setup directly from config file\n");
    HTAAProt* setup = new_setup("HTAAProt_parseInlined");
    parse_prot_setup(setup, fp, YES);
    basic_by_default(setup);
    const char* user = HTAssoc_lookup(setup->values, "userid");
    const char* group = HTAssoc_lookup(setup->values, "groupid");
    if (user || group) {
        setup->uidgid = HTUidGid_new(user, group);
        HTTrace(HT_TRACE_ALL, "UserId...... %s in this protection setup\n", user ? user : "-default-");
        HTTrace(HT_TRACE_ALL, "GroupId..... %s in this protection setup\n", group ? group : "-default-");
    }
    return setup;
}

void HTAAProt_free(HTAAProt* setup) {
    if (!setup) return;
    HTUidGid_free(setup->uidgid);
    free_group_definition(setup->getMask);
    free_group_definition(setup->putMask);
    free_group_definition(setup->postMask);
    free_group_definition(setup->deleteMask);
    free_group_definition(setup->generalMask);
    HTList_delete(setup->validSchemes);
    HTAssocList_delete(setup->values);
    ::free(setup);
}

void HTAAProt_forgetUidGid(HTUidGid* uidgid) {
    if (!uidgid) return;
    HTList* cursor = setup_cache;
    while (auto* cached = static_cast<CachedSetup*>(HTList_nextObject(&cursor)))
        if (cached->setup->uidgid == uidgid) cached->setup->uidgid = nullptr;
    if (HTReq.uidgid == uidgid) HTReq.uidgid = nullptr;
}

void HTAA_setDefaultProtection(HTRequest* request, const char* filename, HTUidGid* uidgid) {
    if (!request) {
        HTTrace(HT_TRACE_ALL, "INTERNAL.... req == NULL! [HTAA_setDefaultProtection()]\n");
        return;
    }
    HTReq.defaultProt = nullptr;
    if (filename)
        HTReq.defaultProt = HTAAProt_new(filename, uidgid);
    else
        HTLog_errorText("Protection file not given [obligatory for DefProt rule]");
}

void HTAA_setCurrentProtection(HTRequest* request, const char* filename, HTUidGid* uidgid) {
    if (!request) {
        HTTrace(HT_TRACE_ALL, "INTERNAL.... req == NULL! [HTAA_setCurrentProtection()]\n");
        return;
    }
    HTReq.currentProt = nullptr;
    if (filename) {
        HTReq.currentProt = HTAAProt_new(filename, uidgid);
        set_current_uidgid(uidgid);
    } else if (!HTReq.defaultProt) {
        HTLog_errorText("Protection file not specified for Protect rule and default protection not set");
    } else {
        HTReq.currentProt = HTReq.defaultProt;
        if (HTReq.defaultProt->uidgid) set_current_uidgid(HTReq.defaultProt->uidgid);
        HTTrace(HT_TRACE_ALL, "Default..... protection used for Protect rule\n");
    }
}
