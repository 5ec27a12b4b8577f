// HTAAProt: protection setups (accepted schemes, password and group files,
// the masks of who may use each method, the user and group to run as), and
// the small lexer that setup files, group files and ACL entries are read with.
#pragma once
#include <cstdio>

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
// can have the address of one closed before).
void lex_new_file(FILE* fp);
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
