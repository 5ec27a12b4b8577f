// HTAAUtil: the small pieces of access authorization that the client and the
// server share: scheme names and numbers, file-name templates with one '*',
// the argument lists of WWW-Authenticate lines, and base64.
#pragma once
#include "HTAssoc.h"
#include "HTUtils.h"

// Authentication schemes; the number also indexes the per-scheme parameter
// arrays (HTAA_MAX_SCHEMES slots).
enum HTAAScheme : int {
    HTAA_UNKNOWN = 0,
    HTAA_NONE = 1,
    HTAA_BASIC = 2,
    HTAA_PUBKEY = 3,
    HTAA_KERBEROS_V4 = 4,
    HTAA_KERBEROS_V5 = 5,
    HTAA_MAX_SCHEMES = 6
};

// The scheme whose upper-case keyword the name begins with ("basic" and
// "BASICS" are Basic); HTAA_UNKNOWN for NULL or an unknown name.
HTAAScheme HTAAScheme_fromName(const char* name);
// Display name: "UNKNOWN", "None", "Basic", ...; "THIS-IS-A-BUG" out of range.
const char* HTAAScheme_name(HTAAScheme scheme);

// Template with one '*' against a name. Only the template's first '*' is a
// wildcard; a later one, and any '*' in the name, is an ordinary character.
BOOL HTAA_templateMatch(const char* tmplate, const char* filename);
BOOL HTAA_templateCaseMatch(const char* tmplate, const char* filename);  // ignoring case

// A new string: the path up to and including its last '/', then "*";
// "*" for NULL or a path without '/'.
char* make_template(const char* docname);

// Parses the parameters of a WWW-Authenticate line (the string is cut up in
// place) into a new list: name=value, name="quoted, value", or a bare value
// named by its position ("1", "2", ...).
HTAssocList* HTAA_parseArgList(char* str);

// Standard base64 of `count` bytes into `output`, which must hold
// 4 * ceil(count / 3) + 1 characters; NUL-terminated. Returns the number of
// characters written (without the NUL).
int HTBase64Encode(const char* bytes, int count, char* output);
// Decodes the base64 text (leading blanks and tabs skipped, up to the first
// character outside the alphabet) into at most `room` bytes of `output`,
// which is not terminated. Returns the number of bytes written.
int HTBase64Decode(const char* text, char* output, int room);
// The same for a text that must be base64 and nothing else (leading blanks
// and tabs aside): the alphabet, at most two '=' of padding that complete a
// group of four, and its end. -1, and nothing decoded, for any other text.
int HTBase64DecodeWhole(const char* text, char* output, int room);
