// HTWild: wildcard templates with any number of '*', matched against URLs,
// paths and host names, and substitution of the matched pieces into a second
// template. A template never matches a user directory ("/~..." or
// "file:/~...") unless it spells that beginning out itself.
#pragma once
#include "HTUtils.h"

// A parsed template is a list of elements, handled through its first one;
// NULL is the empty template. Only the first element can lack starBefore.
struct HTPattern {
    BOOL starBefore;  // a wildcard stands in front of text
    char* text;       // own literal text, possibly empty
    HTPattern* next;  // the next element or NULL
};

// The text one wildcard covered; a template that ends in literal text adds a
// last piece whose text is NULL.
struct HTMatchPiece {
    char* text;          // own, or NULL
    HTMatchPiece* next;  // the next piece or NULL
};

// Parses a template; '\' makes the next character literal. NULL and "" give NULL.
HTPattern* HTPattern_new(const char* tmplate);
void HTPattern_free(HTPattern* pattern);

// NULL when pattern or string is NULL or the string does not match; otherwise
// a copy of the string (no target) or the target filled with the pieces.
char* HTPattern_substitute(HTPattern* pattern, HTPattern* target, const char* string);

// YES when the string, with its %XX escapes decoded, matches.
BOOL HTPattern_match(HTPattern* pattern, const char* string);

// Where the text covered by the first wildcard begins in a matching string;
// NULL when the template has no wildcard or starts with no literal text
// before a missing second element.
const char* HTPattern_wildStart(HTPattern* pattern, const char* string);

// Writes the elements to standard error, for diagnosis. The server does not
// call it; it is there for whoever debugs a rule.
void HTPattern_dump(HTPattern* pattern);

// Where the path of a name begins: for a local name written with the scheme
// "file" (in any case), after the scheme and the authority as the one parse
// of an address reads them; otherwise the name itself. NULL for NULL.
const char* HTFilePath(const char* name);
// Whether a name is a user directory: its path (HTFilePath) begins "/~".
BOOL HTIsUserDir(const char* name);
