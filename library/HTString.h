// HTString: case-insensitive comparison and search, owned-string copy and
// append, and the field tokenizer of header and configuration lines.
#pragma once
#include "HTUtils.h"

// Text rules are ASCII whatever the locale: these change the case of
// ASCII letters only and class bytes by ASCII alone.
inline char HTAsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline char HTAsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
inline bool HTIsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
// Whether the `length` bytes at text are an HTTP token (RFC 7230): one or
// more letters, digits and !#$%&'*+-.^_`|~, as a header field name is.
bool HTIsToken(const char* text, size_t length);

// Line ends of every system, fed byte by byte: CR LF, a lone CR and a lone
// LF each become one LF. `next` gives the byte to pass on, or -1 for the LF
// of a CR LF, which its CR already stood for.
struct HTLineEnds {
    bool after_cr = false;
    int next(char c) {
        const bool lf_of_pair = c == '\n' && after_cr;
        after_cr = c == '\r';
        if (lf_of_pair) return -1;
        return after_cr ? '\n' : static_cast<unsigned char>(c);
    }
};

int HTStrCaseComp(const char* s1, const char* s2);
int HTStrNCaseComp(const char* s1, const char* s2, int n);

// strcasestr (s1, s2): the first case-insensitive occurrence of s2 in s1,
// or NULL; s1 itself when either is NULL or s2 is empty. HTString.cpp defines
// it, and that definition takes the place of the C library's in every program
// of the project; callers use the declaration of <cstring>.
#ifndef HTSTRING_DEFINES_STRCASESTR
#include <cstring>
#endif

// Frees *dest and stores a heap copy of src there (NULL for NULL).
char* HTSACopy(char** dest, const char* src);
// Appends src to the owned string *dest (a copy of src when *dest is NULL).
char* HTSACat(char** dest, const char* src);

// The next field of a writable line, or NULL at its end; see HTString.cpp.
char* HTNextField(char** pstr);

// Reads text as one decimal number, digits only, with blanks and tabs
// around it: a length from a peer. NO for anything else (a sign, another
// character, a second number, no digits, a value past 63 bits).
BOOL HTReadDecimal(const char* text, long long* value);

// The one reader of a number from outside (a reply code, a count, a
// setting, an option): the `length` bytes at text are decimal digits and
// nothing else (no sign, no blank, no second number), their value lies in
// lo..hi and did not overflow on the way. NO otherwise, *value untouched.
BOOL HTReadDecimalSpan(const char* text, size_t length, long long lo, long long hi, long long* value);
// The same for a whole NUL-terminated string.
BOOL HTReadDecimalIn(const char* text, long long lo, long long hi, long long* value);
// The one reader of a fraction a person wrote (a quality, a factor): the
// whole of text is digits with at most one point among or around them
// ("0.5", "2", ".5", "1."), no sign, no exponent, no blank, nothing after;
// its value, the nearest double (0 below the smallest normal one), lies
// in lo..hi. NO otherwise ("inf",
// "nan", "-2", "0.5abc", "1e3"), *value untouched.
BOOL HTReadFractionIn(const char* text, double lo, double hi, double* value);

#define StrAllocCopy(dest, src) HTSACopy(&(dest), src)
#define StrAllocCat(dest, src) HTSACat(&(dest), src)
