// HTAAProt: protection setups (accepted schemes, password and group files,
// the masks of who may use each method, the user and group to run as), and
// the small lexer that setup files, group files and ACL entries are read with.
#pragma once
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

#include "HTAssoc.h"
#include "HTList.h"
#include "HTUtils.h"

struct HTGroupDefinition;

// Items of the lexer.
enum LexItem : int {
    LEX_NONE = 0,      // an empty push-back slot
    LEX_EOF = 1,       // end of file
    LEX_REC_SEP = 2,   // line end
    LEX_FIELD_SEP = 3, // ':'
    LEX_ITEM_SEP = 4,  // ','
    LEX_OPEN_PAREN = 5,
    LEX_CLOSE_PAREN = 6,
    LEX_AT_SIGN = 7,   // '@'
    LEX_ALPH_STR = 8,  // a word without '*'
    LEX_TMPL_STR = 9,  // a word holding a '*'
    LEX_END_BRACE = 10 // '}'
};

// The longest word the lexer takes; a longer word is read whole and given
// as LEX_ERROR_WORD, a syntax error to every reader.
constexpr int LEX_MAX_WORD = 255;
constexpr LexItem LEX_ERROR_WORD = static_cast<LexItem>(11);

// The text of the last word read; valid until the next lex_next.
extern char lex_buffer[LEX_MAX_WORD + 1];
// The line number in the file last read.
extern int lex_line;

// The next item of the file. Blanks, tabs and CR separate items; there are
// no comments and no quoting.
LexItem lex_next(FILE* fp);
// Puts one item back; the next lex_next returns it. The slot is emptied when
// lex_next is given another file.
void lex_pushback(LexItem item);
// Starts reading a file just opened: line 1, nothing pushed back (a new file
// can have the address of one closed before); name names it in messages.
void lex_new_file(FILE* fp, const char* name = nullptr);
// Logs a fault of a line of the file being read, tagged ERROR, naming the
// file and the line of the last byte read from fp (the file is seekable):
// "FILE line N: message detail".
void lex_fault(FILE* fp, const char* message, const std::string& detail);
// Logs that a line of the file being read cannot be read (message: what
// becomes of it, by default that it is dropped), with what was expected and
// the item found instead.
void lex_syntax_error(FILE* fp, LexItem found, const char* expected,
                      const char* message = "Syntax error, line ignored:");
// The description of an item for messages, in a static buffer for words.
const char* lex_item_name(LexItem item);

// The user and group to run as.
struct HTUidGid {
    char* user;   // own user name or NULL
    char* group;  // own group name or NULL
    int uid;      // numeric user id, 0 when a name or nothing was given
    int gid;      // numeric group id, 0 when a name or nothing was given
};

// One protection setup.
struct HTAAProt {
    HTUidGid* uidgid;               // file setup: the last rule's (not owned); inline: owned
    BOOL aclOverride;               // ACL entries replace the mask check
    HTGroupDefinition* getMask;     // GET and HEAD
    HTGroupDefinition* putMask;
    HTGroupDefinition* postMask;
    HTGroupDefinition* deleteMask;
    HTGroupDefinition* generalMask; // every method whose own mask is not given
    HTList* validSchemes;           // HTAAScheme numbers as list objects, newest first
    HTAssocList* values;            // every other key and value, newest first
};

// Reads a user and group pair: "user.group" is split when no group is given;
// a number (digits alone) sets the id, anything else the name. NULL when
// both are NULL.
HTUidGid* HTUidGid_new(const char* user, const char* group);
void HTUidGid_free(HTUidGid* uidgid);
// Makes it the current user and group of the request (NULL clears).
void set_current_uidgid(HTUidGid* uidgid);
// A user or group name, or number, through the system's databases; NO (and
// an error-log line) when unknown.
BOOL user_to_uid(const char* name, int* uid);
BOOL group_to_gid(const char* name, int* gid);
// The ids a serving process runs as: those of the current protection, else
// the UserId and GroupId settings, else "nobody" ("nogroup"), else 65534.
// Never 0: an id that resolves to 0 counts as not given.
int protection_uid();
int protection_gid();
// Looks up the default user and group (the UserId and GroupId settings,
// "nobody", "nogroup") and the process's own ids once, in the parent before
// it forks: the look-ups above then answer for those names from what was
// found (logging and tracing as they would), until the next call.
void HTAAProt_prepareIds();

// The setup of a setup file, read once per process and cached by name; it
// carries the given user and group from now on. Always a setup: one that
// cannot be read is empty (and tried again next time).
HTAAProt* HTAAProt_new(const char* filename, HTUidGid* uidgid);
// For a setup whose file could not be read: the file's name and the reason,
// for the error log; empty for every other setup.
std::string HTAAProt_unreadFile(const HTAAProt* setup);
// Reads a setup written in the configuration file, from the line after the
// one that ends with '{' up to the '}' that stands where a key is expected.
HTAAProt* HTAAProt_parseInlined(FILE* fp);
// Reads setup directives into the setup until the end of the file (or, when
// inline, a '}' in place of a key).
void parse_prot_setup(HTAAProt* setup, FILE* fp, BOOL inline_setup);
// Releases an inline setup with its masks, lists, and user and group.
void HTAAProt_free(HTAAProt* setup);
// Cached setups stop pointing at a user and group that is about to be freed.
void HTAAProt_forgetUidGid(HTUidGid* uidgid);

struct HTRequest;
// A DefProt rule with a setup file (or without any) matched.
void HTAA_setDefaultProtection(HTRequest* request, const char* filename, HTUidGid* uidgid);
// A Protect rule with a setup file (or without any) matched; without a file
// the default protection applies.
void HTAA_setCurrentProtection(HTRequest* request, const char* filename, HTUidGid* uidgid);

// The step of switching a process to a user and group that failed.
enum HTSwitchFailure : int {
    SWITCH_DONE = 0,    // all steps done
    SWITCH_GROUPS = 1,  // the supplementary groups
    SWITCH_GID = 2,     // the group id
    SWITCH_UID = 3      // the user id
};
// Switches this process to a user and group: the supplementary groups first
// (those of the named user, or just the one group when no name is given),
// then the group id, then the user id; stops at the first step that fails.
HTSwitchFailure switch_user_and_group(const char* user, int uid, int gid);

// The user and group a request runs as: with SetUid the authenticated web
// user's account (never one with uid or gid 0, and its name in *name), else
// the protection's ids (*name empty). With log, what does not resolve is
// written to the error log.
void request_ids(int* uid, int* gid, std::string* name, BOOL log);

// While it lives, a process whose real user is root looks at files with
// other effective ids (and supplementary groups); its earlier ids come back
// at the end. In any other process it does nothing.
class HTEffectiveIds {
public:
    // The ids the request will be served with (a user name brings its groups).
    static HTEffectiveIds serving(int uid, int gid, const char* user);
    // Back to the ids the process had when the outermost switch began (root):
    // setup, password, group and ACL files are read with them.
    static HTEffectiveIds parent();
    // Whether this process can look as another user: its real user is root.
    static bool available();
    ~HTEffectiveIds();
    HTEffectiveIds(const HTEffectiveIds&) = delete;
    HTEffectiveIds& operator=(const HTEffectiveIds&) = delete;
    // The ids could not be taken on (the earlier ones are back at once): the
    // caller must not look at the files.
    bool failed() const { return failed_; }

private:
    HTEffectiveIds(bool to_parent, int uid, int gid, const char* user);
    void restore();
    bool active_ = false;
    bool failed_ = false;
    uid_t euid_ = 0;
    gid_t egid_ = 0;
    std::vector<gid_t> groups_;
};
