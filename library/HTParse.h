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
// Canonicalises the host part at `host` inside the owned string *filename
// by the one parse of an address (HTAddress_new): the host in its one form,
// the port left out when it is the scheme's default, the local domain added
// to a name without a dot; a host part that does not fit is left alone. In
// place, or by freeing *filename and storing a new string there (when it
// grows). Returns a pointer into *filename where the path starts.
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

// The access scheme by which an address is loaded and compared: the scheme
// HTParse finds in it (a leading "URL:" passed over), else the one of
// `otherwise`, in lower case as HTAddress_new gives it (a new string; ""
// when neither has one). Every comparison of schemes takes this form.
char* HTParseAccess(const char* address, const char* otherwise);

// The one table of default ports: 80 for "http", 21 for "ftp", 70 for
// "gopher" (scheme compared without case); 0 for any other scheme. These
// are the schemes whose addresses must name a host.
int HTDefaultPort(const char* scheme);

// An absolute address taken apart once, by the grammar of RFC 3986:
// scheme ":" ["//" authority] path ["?" query] ["#" fragment], the
// authority being [user [":" password] "@"] host [":" port]. Every reader
// of an address (the server's rules, the connection, the request sent on,
// the ftp client, the protected areas, the proxy exclusions, the cache
// tree, the masking of passwords) takes its parts from this one parse.
struct HTAddress {
    char* access;    // the scheme, in lower case
    char* user;      // the user name as written (escapes kept), or NULL
    char* password;  // what follows the first ':' of the user information, or NULL
    char* host;      // NULL when there is no authority; else a name in lower case
                     // without trailing dots, a dotted IPv4 address, an IPv6
                     // address in brackets, or "" (file:///x)
    int port;        // 1 to 65535 as written, 0 when none is written
    char* path;      // as written, "" when there is none; for ftp without
                     // the type parameter, for gopher without the search
    char* type;      // ftp: the value of a ";type=" parameter that ends the
                     // path (as written), or NULL
    char* query;     // after the '?', or NULL; a fragment is never kept
    char* search;    // gopher: what follows the first "%09" of the path (as
                     // written), the search sent after the selector, or NULL;
                     // the path then ends before that "%09"
};

// Parses an absolute address, or a network-path ("//host:port/path").
// The host: a name is lower-cased and loses every trailing dot; a numeric
// IPv4 address in any form the resolver accepts (a.b, one 32-bit number,
// octal or hex parts) becomes a dotted quad; an IPv6 address is kept in
// its brackets, in its shortest form. An address of a scheme that must
// name a host (HTDefaultPort) needs "//" and a host. NULL when the text is
// no such address or its authority does not fit the grammar (two ports, a
// ':' or '%' in the host, a port that is not a number from 1 to 65535, an
// '@' in the user information, a blank or a control byte, ...); *why (when
// given) then says why, in words that can follow "Bad request - ".
HTAddress* HTAddress_new(const char* text, const char** why);
void HTAddress_delete(HTAddress* address);
// The port a connection goes to: the one written, else the scheme's
// default (0 when it has none).
int HTAddress_port(const HTAddress* address);
// Forms of the address's one spelling (HTAddress_string).
enum HTAddressForm {
    HT_ADDRESS_LOGIN = 1,  // with the user information, password included
    HT_ADDRESS_TYPE = 2,   // with the ftp type parameter
    HT_ADDRESS_SEARCH = 4  // with the gopher search ("%09" and the search)
};
// "host[:port]" (a new string), the port only when it is not the scheme's
// default; with HT_ADDRESS_LOGIN the user information before it. "" for an
// address without authority.
char* HTAddress_authority(const HTAddress* address, int form);
// The address in its one spelling (a new string): scheme, "//" and the
// authority, the path ("/" when it is empty behind a host), the parts that
// form asks for, "?" and the query. This is what the server's rules match
// (form 0), what names the copy in the cache and what the loader fetches.
char* HTAddress_string(const HTAddress* address, int form);
// What a request names of an address (a new string): the path ("/" when it
// is empty behind a host), then "?" and the query; the tail of its one
// spelling (HTAddress_string) without the ftp type parameter and the gopher
// search.
char* HTAddress_target(const HTAddress* address);
// Whether every '%' of text begins an escape of two hex digits (NULL is).
BOOL HTWellEscaped(const char* text);
// The name an address asks its server for, decoded, as the server's rules
// judge it (a new string): for ftp and gopher as the loader sends it, the
// path ("/" when empty; for gopher "/", the item type and the selector);
// for news the group (a range after a '/' included, letters in lower case)
// or the message-id without its angle brackets; for http the path ("/"
// when empty) as its origin reads the path sent, which is sent as written.
// The http query, the gopher search and a search item's query (its words)
// stay apart. NULL for any other scheme. NULL with *why (words that can
// follow "Bad request - ") when a '%' begins no escape of two hex digits
// (in the path, and for ftp, gopher and news in the query and search too);
// when an ftp, gopher or news name, words or search hold a byte its
// protocol cannot carry: CR, LF or NUL for all, a TAB in a gopher selector
// (outside its search), a blank, control byte or DEL in a news name; or
// when an ftp or news address or a gopher address other than a search
// item has a query (the rules would not judge it), a news address names a
// server, or a message-id has unmatched angle brackets. Bytes from 0x80 on
// are sent as they are.
char* HTAddress_name(const HTAddress* address, const char** why);
// Where the path of an address begins in its text, as HTAddress_new reads
// it: after the scheme and the authority (0 for text that is no address).
size_t HTAddress_pathStart(const char* text);

BOOL HTTruncateBadChars(char* str);
// The address with the password of its user information replaced by
// "********" (a new string). Text that is no address of a scheme this
// system knows is taken as a bare authority ("user:password@host:port").
char* HTMaskPassword(const char* address);
// What stands for a password where an address is shown.
constexpr const char* HT_PASSWORD_MASK = "********";
// Where the password of an address (its first length bytes) lies:
// [*from, *to), the password of the user information that HTAddress_new
// finds, also in an address it refuses: the authority runs to the first
// '/', '?' or '#' (for http, ftp and gopher after as many slashes as follow
// the scheme), the user information to its last '@', and the password
// from its first ':'. Text that is no address of a scheme this system
// knows is taken as a bare authority. NO when there is no password. Only
// reads, so a signal handler may call it.
BOOL HTPasswordSpan(const char* address, size_t length, size_t* from, size_t* to);
// Whether the scheme of an address (its first length bytes) is one whose
// addresses must name a host: http, ftp, gopher, in any case.
BOOL HTSchemeNeedsHost(const char* scheme, size_t length);
