// HTParse: splits addresses (URLs) into their parts, resolves a name against
// a related address, simplifies paths, canonicalises host names, expresses
// one address relative to another, and escapes and unescapes characters.
#pragma once
#include "HTUtils.h"

// The parts that HTScanURL finds in a writable copy of an address; each
// points into that copy or is NULL.
struct HTURLParts {
    char* access;    // the scheme, without ':'
    char* host;      // after "//" up to the next '/'
    char* absolute;  // a path that began with '/', without that slash
    char* relative;  // a path that did not begin with '/'
    char* anchor;    // the fragment, without '#'
};

// Wanted parts of HTParse.
enum HTParseMask {
    PARSE_ACCESS = 16,
    PARSE_HOST = 8,
    PARSE_PATH = 4,
    PARSE_ANCHOR = 2,
    PARSE_PUNCTUATION = 1,
    PARSE_ALL = 31
};

// Characters kept unescaped by HTEscape.
enum HTEscapeMask {
    ESCAPE_KEEP_ALPHAS = 1,  // letters, digits and * - . @ _
    ESCAPE_KEEP_PLUS = 2,    // those and +
    ESCAPE_KEEP_PATH = 4     // those, + and /
};

char* HTStripWhite(char* s);
void HTScanURL(char* name, HTURLParts* parts);
char* HTParse(const char* aName, const char* relatedName, int wanted);  // new string
char* HTSimplify(char* filename);
char* HTCanon(char** filename, char* host);
char* HTRelative(const char* aName, const char* relatedName);  // new string
char* HTEscape(const char* str, unsigned char mask);             // new string
char* HTUnEscape(char* str);
BOOL HTTruncateBadChars(char* str);
// The address with the password of its "user:password@" part replaced by
// "********" (a new string); a bare host part is taken as it stands.
char* HTMaskPassword(const char* address);
