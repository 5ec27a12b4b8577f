// HTGroup: group files, group bodies and address masks.
#include "HTGroup.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "HTAAProt.h"
#include "HTLog.h"
#include "HTString.h"

namespace {

const char* kModule = "HTGroup";

// The process-wide cache of group files read.
struct GroupFile {
    // The file's name as it was asked for, compared byte for byte with strcmp, so two spellings of
    // one path are read and cached as two files.
    char* name;
    // Every definition read from the file, in file order; the list is built by parse_group_file
    // and handed out as is to each caller.
    HTList* definitions;
};
// Created on the first call of HTAA_readGroupFile and only grown after that.
HTList* group_files = nullptr;

// What a syntax error costs: the line, or in a group file (whose reading
// ends there) the rest of the file.
const char* kLineIgnored = "Syntax error, line ignored:";
// Set by the Message guard in parse_group_file while a whole file is read, because
// parse_group_file stops at the first definition that fails.
const char* kRestNotRead = "Syntax error, the rest of the group file is not read:";
// Passed to lex_syntax_error on every report, so the message matches the current reading mode.
const char* syntax_error_message = kLineIgnored;

// Reads and drops the rest of the current line; the first 40 bytes of it.
std::string drop_rest_of_line(FILE* fp) {
    // Only the first 40 bytes are kept for the trace, but the whole line up to and including '\n'
    // (or up to EOF) is consumed.
    std::string dropped;
    int ch;
    while ((ch = getc(fp)) != EOF && ch != '\n')
        if (dropped.size() < 40) dropped += static_cast<char>(ch);
    return dropped;
}

// Reports a syntax error: the rest of the current line is dropped, unless
// the item found was the line end itself.
void syntax_error(FILE* fp, LexItem found, const char* explanation) {
    lex_pushback(LEX_NONE);
    lex_syntax_error(fp, found, explanation, syntax_error_message);
    std::string dropped;
    // When the bad item was the line end or EOF, that line is already over, so nothing is dropped
    // and lex_line is not advanced below.
    if (found != LEX_REC_SEP && found != LEX_EOF) dropped = drop_rest_of_line(fp);
    HTTrace(HT_TRACE_ALL, "SYNTAX ERROR in setup file at line %d before: \"%s\"\n", lex_line,
            dropped.c_str());
    HTTrace(HT_TRACE_ALL, "Explanation. %s\n", explanation);
    HTTrace(HT_TRACE_ALL, "Explanation. Got \"%s\" [HTGroup]\n", lex_item_name(found));
    // The newline read by drop_rest_of_line does not go through the lexer, so the line count is
    // advanced here.
    if (found != LEX_REC_SEP && found != LEX_EOF) lex_line++;
}

// Reads over line ends; the item after them stays for the next read.
void skip_line_ends(FILE* fp) {
    LexItem item;
    // Lets a list or body go on after an item separator on the next lines, e.g. "alice," then
    // "bob" on the line below.
    while ((item = lex_next(fp)) == LEX_REC_SEP) {
    }
    // The first item after the blank lines is pushed back so the caller's next lex_next reads it.
    lex_pushback(item);
}

// Only the names and member structs are freed; member->group points at another definition in the
// same file list and is left alone.
void free_members(HTList* members) {
    if (!members) return;
    HTList* cursor = members;
    while (auto* member = static_cast<HTGroupMember*>(HTList_nextObject(&cursor))) {
        ::free(member->name);
        ::free(member);
    }
    HTList_delete(members);
}

void free_strings(HTList* strings) {
    if (!strings) return;
    HTList* cursor = strings;
    while (char* s = static_cast<char*>(HTList_nextObject(&cursor))) ::free(s);
    HTList_delete(strings);
}

void free_entry(HTGroupEntry* entry) {
    free_members(entry->members);
    free_strings(entry->addresses);
    ::free(entry);
}

// A name alone, or a parenthesised list. Addresses take templates as well as
// plain words; names never hold '*'.
HTList* parse_list(FILE* fp, bool addresses) {
    const char* single = addresses ? "Expecting a single address or '(' beginning list"
                                   : "Expecting a single name or '(' beginning list";
    const char* each = addresses ? "Expecting an address template" : "Expecting user or group name";
    const char* closing =
        addresses ? "Expecting ')' closing address list" : "Expecting ')' closing user/group list";
    // A template item, such as 128.141.*.*, is a word only in address lists, so '*' is refused in
    // user and group names.
    auto is_word = [addresses](LexItem item) {
        return item == LEX_ALPH_STR || (addresses && item == LEX_TMPL_STR);
    };
    HTList* list = HTList_new();
    // Copies lex_buffer's current text into a new string (addresses) or into a new member (names).
    auto add = [&]() {
        if (addresses) {
            HTList_addObject(list, HTStrDup(lex_buffer, kModule, "HTAA_readGroupFile"));
        } else {
            auto* member = static_cast<HTGroupMember*>(
                HTCalloc(sizeof(HTGroupMember), kModule, "HTAA_readGroupFile"));
            member->name = HTStrDup(lex_buffer, kModule, "HTAA_readGroupFile");
            HTList_addObject(list, member);
        }
    };
    // Frees what the list has gathered so far and returns nullptr, so a failure leaves nothing to
    // the caller.
    auto fail = [&](LexItem found, const char* explanation) -> HTList* {
        syntax_error(fp, found, explanation);
        addresses ? free_strings(list) : free_members(list);
        return nullptr;
    };
    // "alice" gives a one-element list; "(alice, bob)" gives two; "(alice bob)" fails with the
    // closing message; "(alice,)" fails with the each message, because ')' comes where a word is
    // expected.
    LexItem item = lex_next(fp);
    if (is_word(item)) {
        add();
        return list;
    }
    if (item != LEX_OPEN_PAREN) return fail(item, single);
    for (;;) {
        item = lex_next(fp);
        if (!is_word(item)) return fail(item, each);
        add();
        item = lex_next(fp);
        if (item == LEX_CLOSE_PAREN) return list;
        if (item != LEX_ITEM_SEP) return fail(item, closing);
        skip_line_ends(fp);
    }
}

HTGroupEntry* parse_item(FILE* fp) {
    HTList* members = nullptr;
    HTList* addresses = nullptr;
    LexItem item = lex_next(fp);
    // Any other item falls through unread to the '@' test below.
    if (item == LEX_ALPH_STR || item == LEX_OPEN_PAREN) {
        lex_pushback(item);
        if (!(members = parse_list(fp, false))) return nullptr;
        item = lex_next(fp);
    }
    if (item == LEX_AT_SIGN) {
        item = lex_next(fp);
        if (item != LEX_ALPH_STR && item != LEX_TMPL_STR && item != LEX_OPEN_PAREN) {
            syntax_error(fp, item, "Expected address part (single address or list)");
            free_members(members);
            return nullptr;
        }
        lex_pushback(item);
        if (!(addresses = parse_list(fp, true))) {
            free_members(members);
            return nullptr;
        }
    } else {
        // The item after the item (a separator or line end) is left for parse_group_body to read.
        lex_pushback(item);
    }
    // Reached when the item starts with neither a name, a '(' nor an '@', such as a lone ',' or an
    // empty body.
    if (!members && !addresses) {
        syntax_error(fp, item, "Empty item not allowed");
        return nullptr;
    }
    auto* entry =
        static_cast<HTGroupEntry*>(HTCalloc(sizeof(HTGroupEntry), kModule, "HTAA_readGroupFile"));
    entry->members = members;
    entry->addresses = addresses;
    return entry;
}

// Returns the first definition with this name, so a name defined twice always resolves to the
// earlier one; unnamed definitions are skipped.
HTGroupDefinition* find_definition(HTList* definitions, const char* name) {
    HTList* cursor = definitions;
    while (auto* def = static_cast<HTGroupDefinition*>(HTList_nextObject(&cursor)))
        if (def->name && strcmp(def->name, name) == 0) return def;
    return nullptr;
}

bool is_keyword(const char* name, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (HTStrCaseComp(name, w) == 0) return true;
    return false;
}

// A template of digits, dots and wildcards alone names addresses only.
bool is_address_template(const HTPattern* pattern) {
    for (const HTPattern* e = pattern; e; e = e->next)
        for (const char* p = e->text; *p; p++)
            if (*p != '.' && (*p < '0' || *p > '9')) return false;
    return true;
}

void dump_definitions(const char* filename, HTList* definitions) {
    HTTrace(HT_TRACE_ALL, "GroupFile... %s defines:\n", filename);
    HTList* cursor = definitions;
    while (auto* def = static_cast<HTGroupDefinition*>(HTList_nextObject(&cursor))) {
        HTTrace(HT_TRACE_ALL, "............ %s:\n", def->name ? def->name : "-");
        HTList* entries = def->entries;
        while (auto* entry = static_cast<HTGroupEntry*>(HTList_nextObject(&entries))) {
            std::string line;
            HTList* m = entry->members;
            while (auto* member = static_cast<HTGroupMember*>(HTList_nextObject(&m)))
                line += std::string(" ") + member->name;
            HTList* a = entry->addresses;
            while (char* address = static_cast<char*>(HTList_nextObject(&a)))
                line += std::string(" @") + address;
            HTTrace(HT_TRACE_ALL, "............  item:%s\n", line.c_str());
        }
    }
    HTTrace(HT_TRACE_ALL, "............ End of group file dump\n");
}

}  // namespace

// Reads items separated by item separators up to the line end or EOF, e.g. "alice, bob@*.cern.ch";
// one bad item frees the whole body and returns nullptr.
HTGroupDefinition* parse_group_body(FILE* fp) {
    if (!fp) return nullptr;
    auto* group = static_cast<HTGroupDefinition*>(
        HTCalloc(sizeof(HTGroupDefinition), kModule, "HTAA_readGroupFile"));
    group->entries = HTList_new();
    for (;;) {
        HTGroupEntry* entry = parse_item(fp);
        if (!entry) {
            free_group_definition(group);
            return nullptr;
        }
        HTList_addObject(group->entries, entry);
        LexItem item = lex_next(fp);
        if (item == LEX_ITEM_SEP) {
            skip_line_ends(fp);
            continue;
        }
        if (item != LEX_REC_SEP && item != LEX_EOF) {
            // Words after a whole body ('#' and a comment too): the body
            // stands, the rest of the line goes, and the log says so.
            lex_fault(fp, "Rest of the line ignored, the definition before it is kept:",
                      std::string("expected the end of the line; found ") + lex_item_name(item));
            // drop_rest_of_line consumes the newline itself, so the line count is advanced by
            // hand.
            drop_rest_of_line(fp);
            lex_line++;
        }
        return group;
    }
}

// Reads "name: body". Blank lines before it are skipped, and EOF returns nullptr without an error,
// which ends parse_group_file's loop.
HTGroupDefinition* parse_group_definition(FILE* fp) {
    if (!fp) return nullptr;
    LexItem item;
    while ((item = lex_next(fp)) == LEX_REC_SEP) {
    }
    if (item == LEX_EOF) return nullptr;
    if (item != LEX_ALPH_STR) {
        syntax_error(fp, item, "Expecting group name");
        return nullptr;
    }
    // Held in an HTOwnedString so that the name is freed when the separator or the body fails; it
    // is released into the group only on success.
    HTOwnedString name(HTStrDup(lex_buffer, kModule, "HTAA_readGroupFile"));
    item = lex_next(fp);
    if (item != LEX_FIELD_SEP) {
        syntax_error(fp, item, "Expecting field separator");
        return nullptr;
    }
    HTGroupDefinition* group = parse_group_body(fp);
    if (group) group->name = name.release();
    return group;
}

HTList* parse_group_file(FILE* fp) {
    // The reading ends at the first definition that fails: its message says so.
    struct Message {
        // The guard puts back the line-ignored message on every return.
        Message() { syntax_error_message = kRestNotRead; }
        ~Message() { syntax_error_message = kLineIgnored; }
    } message;
    HTList* definitions = HTList_new();
    while (HTGroupDefinition* group = parse_group_definition(fp)) {
        // Members are resolved only against the definitions before this one, so a name that is
        // defined later in the file stays a plain user name (group is null).
        resolve_group_refs(group, definitions);
        HTList_addObject(definitions, group);
    }
    // On a syntax error the definitions read before it are returned, and the rest of the file is
    // never read.
    return definitions;
}

// Returns the cached definitions for a file name already read. A file that cannot be opened is not
// cached, so it is tried again on the next call; a file with a syntax error stays cached in its
// partly read form.
HTList* HTAA_readGroupFile(const char* filename) {
    if (!filename || !*filename) return nullptr;
    if (!group_files) group_files = HTList_new();
    HTList* cursor = group_files;
    while (auto* file = static_cast<GroupFile*>(HTList_nextObject(&cursor))) {
        if (strcmp(file->name, filename) == 0) {
            HTTrace(HT_TRACE_ALL, "CacheHit.... Group file \"%s\" already loaded\n", filename);
            return file->definitions;
        }
    }
    HTTrace(HT_TRACE_ALL, "Reading..... group file \"%s\"\n", filename);
    // The "e" flag (glibc) opens the file close-on-exec.
    FILE* fp = fopen(filename, "re");
    if (!fp) {
        const std::string reason = std::string(filename) + " (" + strerror(errno) + ")";
        HTTrace(HT_TRACE_ALL, "ERROR....... Unable to open group file \"%s\"\n", filename);
        HTLog_failure("Can't open group file, no group is known:", reason.c_str());
        return nullptr;
    }
    // The lexer is bound to this file only while it is parsed, and is detached again after fclose.
    lex_new_file(fp, filename);
    HTList* definitions = parse_group_file(fp);
    fclose(fp);
    lex_new_file(nullptr);
    auto* file = static_cast<GroupFile*>(HTCalloc(sizeof(GroupFile), kModule, "HTAA_readGroupFile"));
    file->name = HTStrDup(filename, kModule, "HTAA_readGroupFile");
    file->definitions = definitions;
    HTList_addObject(group_files, file);
    if (HTTraceOn()) dump_definitions(filename, definitions);
    return definitions;
}

// Overwrites each member's group with the same-named definition in definitions, or with nullptr
// when there is none.
void resolve_group_refs(HTGroupDefinition* group, HTList* definitions) {
    if (!group) return;
    HTList* entries = group->entries;
    while (auto* entry = static_cast<HTGroupEntry*>(HTList_nextObject(&entries))) {
        HTList* members = entry->members;
        while (auto* member = static_cast<HTGroupMember*>(HTList_nextObject(&members)))
            member->group = find_definition(definitions, member->name);
    }
}

void free_group_definition(HTGroupDefinition* group) {
    if (!group) return;
    ::free(group->name);
    HTList* cursor = group->entries;
    while (auto* entry = static_cast<HTGroupEntry*>(HTList_nextObject(&cursor))) free_entry(entry);
    HTList_delete(group->entries);
    ::free(group);
}

namespace {

// Definitions inside definitions deeper than this count as no member.
constexpr int kMaxGroupDepth = 32;

// One membership test: the client, and the definitions already looked into,
// so that a definition named many times (or within itself) is checked once.
struct Membership {
    // Never null: group_check puts "" in place of a null username.
    const char* user;
    const char* ip_number;
    const char* ip_name;
    // A definition here has either been fully checked without a match (otherwise the check would
    // have returned OK) or is still being checked, so it is never entered twice.
    std::vector<const HTGroupDefinition*> seen;  // looked into, or being looked into
    std::vector<const HTGroupDefinition*> open;  // being looked into: the way down here
    // Only the first fault is kept, so a check logs at most one line.
    const char* fault = nullptr;  // the definition where nesting went too deep or looped
};

bool holds(const std::vector<const HTGroupDefinition*>& list, const HTGroupDefinition* group) {
    for (const HTGroupDefinition* d : list)
        if (d == group) return true;
    return false;
}

HTAAStatus check_body(HTGroupDefinition* group, Membership& m, int depth) {
    HTAAStatus result = HTAA_NOT_AUTHORIZED;
    BOOL names_tried = NO;
    HTList* entries = group->entries;
    while (auto* entry = static_cast<HTGroupEntry*>(HTList_nextObject(&entries))) {
        if (entry->addresses && !address_list_match(entry->addresses, m.ip_number, m.ip_name)) {
            // An address failure is reported as HTAA_IP_MASK only while no entry has passed its
            // address test.
            if (!names_tried) result = HTAA_IP_MASK;
            continue;
        }
        if (!entry->members) return HTAA_OK;
        names_tried = YES;
        HTList* members = entry->members;
        while (auto* member = static_cast<HTGroupMember*>(HTList_nextObject(&members))) {
            if (HTGroupDefinition* inner = member->group) {
                // open holds the path from the top definition, so finding inner in it means a
                // loop; depth stops the nesting at kMaxGroupDepth levels.
                if (holds(m.open, inner) || depth >= kMaxGroupDepth) {
                    // A definition within itself, or nested too deep: no member there.
                    if (!m.fault) m.fault = inner->name ? inner->name : "-";
                    continue;
                }
                if (holds(m.seen, inner)) continue;  // looked into already
                m.seen.push_back(inner);
                m.open.push_back(inner);
                HTAAStatus inside = check_body(inner, m, depth + 1);
                m.open.pop_back();
                if (inside == HTAA_OK) return HTAA_OK;
                continue;
            }
            // "Users" and "All" admit any named user but not an empty user; the Anybody words
            // below admit even an empty one.
            if (*m.user && (strcmp(m.user, member->name) == 0 || is_keyword(member->name, {"Users", "All"})))
                return HTAA_OK;
            if (is_keyword(member->name, {"Anybody", "Anyone", "Anonymous"})) return HTAA_OK;
        }
    }
    return names_tried ? HTAA_NOT_AUTHORIZED : result;
}

}  // namespace

HTAAStatus group_check(HTGroupDefinition* group, const char* username, const char* ip_number,
                       const char* ip_name) {
    if (!group) return HTAA_NOT_AUTHORIZED;
    // The top definition starts in both seen and open, so a member naming it from inside is caught
    // as a loop.
    Membership m{username ? username : "", ip_number, ip_name, {group}, {group}};
    HTAAStatus result = check_body(group, m, 0);
    if (m.fault) HTLog_error2("Group definitions nested too deep or in a loop at group", m.fault);
    return result;
}

BOOL HTIpMaskMatch(HTPattern* pattern, const char* ip_number, const char* ip_name) {
    if (!pattern) return NO;
    // The host name is tried only against templates that hold more than digits and dots, and it is
    // lowercased (ASCII only) first, so "PCX.CERN.CH" matches "*.cern.ch".
    if (ip_name && !is_address_template(pattern)) {
        HTOwnedString host(HTStrDup(ip_name, kModule, "HTIpMaskMatch"));
        for (char* p = host.get(); *p; p++)
            if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
        HTOwnedString matched(HTPattern_substitute(pattern, nullptr, host.get()));
        // A non-null result of HTPattern_substitute counts as a match.
        if (matched) return YES;
    }
    if (ip_number) {
        HTOwnedString matched(HTPattern_substitute(pattern, nullptr, ip_number));
        if (matched) return YES;
    }
    return NO;
}

// Each template is compiled into a pattern and freed again on every call; with neither an IP
// number nor a host name the answer is NO.
BOOL address_list_match(HTList* address_templates, const char* ip_number, const char* ip_name) {
    if (!address_templates || (!ip_number && !ip_name)) return NO;
    HTList* cursor = address_templates;
    while (char* text = static_cast<char*>(HTList_nextObject(&cursor))) {
        HTPattern* pattern = HTPattern_new(text);
        BOOL matched = HTIpMaskMatch(pattern, ip_number, ip_name);
        HTPattern_free(pattern);
        if (matched) return YES;
    }
    return NO;
}
