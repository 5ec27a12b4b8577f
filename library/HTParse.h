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

// Cuts trailing white space in place and returns a pointer into s past the
// leading white space: not a new string, and not to be freed.
char* HTStripWhite(char* s);
void HTScanURL(char* name, HTURLParts* parts);
// The `wanted` parts of aName resolved against relatedName as RFC 3986
// resolves a reference (a new string); with an empty relatedName, the parts
// of aName as written.
char* HTParse(const char* aName, const char* relatedName, int wanted);
// Simplifies an owned (malloc'd) address in place. When the host gains a
// domain the address is reallocated: the argument is then freed and the
// result is a new string. Always go on with the result, never the argument.
char* HTSimplify(char* filename);
// Canonicalises the host part at `host` inside the owned string *filename,
// in place, or by freeing *filename and storing a new string there (when a
// domain is added). Returns a pointer into *filename where the path starts.
char* HTCanon(char** filename, char* host);
char* HTRelative(const char* aName, const char* relatedName);  // new string
char* HTEscape(const char* str, unsigned char mask);             // new string
// A copy of str (new string) in which only the bytes that an address or a
// header line cannot hold raw are percent-encoded: controls, blanks and DEL,
// with eight_bit the bytes from 0x80 on too. Escapes in str stay as they are.
char* HTEscapeRaw(const char* str, BOOL eight_bit);
// Decodes %xx escapes in place and returns str itself.
char* HTUnEscape(char* str);
// HTUnEscape that tells how many bytes the decoded text holds: more than its
// strlen() when an escape decoded to a NUL byte. 0 for NULL.
size_t HTUnEscapeLength(char* str);

// The length of the scheme that text (its first length bytes) begins with,
// its ':' not counted: a letter, then letters, digits, '+', '-' and '.', up
// to a ':'. 0 when text begins with no scheme (a relative reference such as
// "list?t=12:30"). Only reads, so a signal handler may call it.
size_t HTSchemeLength(const char* text, size_t length);

// The one table of default ports: 80 for "http", 21 for "ftp", 70 for
// "gopher" (scheme compared without case); 0 for any other scheme.
int HTDefaultPort(const char* scheme);
// The host part of an address without its user information: the text
// after its last '@', port included, as written (a new string, empty when
// the address names no host).
char* HTHostOf(const char* address);
// The host part of an address in the one form a connection reaches it
// (a new string): user information dropped, the name in lower case, a
// numeric IPv4 address in any form the resolver accepts (a.b, one 32-bit
// number, octal or hex parts) as a dotted quad, and the port as a plain
// decimal number, left out when it is the scheme's default; one trailing
// dot dropped, and an IPv6 address kept in its brackets. NULL when the
// address has no host, or a port that is not a number from 1 to 65535.
char* HTOriginHost(const char* address);
BOOL HTTruncateBadChars(char* str);
// The address with the password of its "user:password@" part replaced by
// "********" (a new string); a bare host part is taken as it stands.
char* HTMaskPassword(const char* address);
// What stands for a password where an address is shown.
constexpr const char* HT_PASSWORD_MASK = "********";
// Where the password of the "user:password@" part of an address (its first
// length bytes) lies: [*from, *to). The host part begins after the first
// "//"; without one, an address that begins with a scheme (news:, mailto:,
// ...) has none, and other text is taken as a bare host part from its
// start. It ends at '/', '?', '#', a blank, a control byte, '"' or the end;
// the password runs from its first ':' to its last '@'. NO when it has
// none. Only reads, so a signal handler may call it.
BOOL HTPasswordSpan(const char* address, size_t length, size_t* from, size_t* to);
