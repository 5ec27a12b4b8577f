// HTString: case-insensitive comparison and search, owned strings and the
// field tokenizer.
//
// This file defines strcasestr for the whole program, so it must not see the
// C library's declarations of it: it takes no string header and uses the
// compiler's builtins for the few string primitives it needs.
#define HTSTRING_DEFINES_STRCASESTR
#include "HTString.h"

#include <cfloat>
#include <charconv>
#include <cstdlib>
#include <climits>

namespace {

// ASCII capitals to small letters; every other byte unchanged. Bytes compare
// as signed values, so 0x80-0xFF order before 0x00-0x7F.
inline int fold_lower(char c) {
    signed char s = static_cast<signed char>(c);
    return (s >= 'A' && s <= 'Z') ? s + ('a' - 'A') : s;
}

inline int fold_upper(char c) {
    signed char s = static_cast<signed char>(c);
    return (s >= 'a' && s <= 'z') ? s - ('a' - 'A') : s;
}

inline bool is_blank_or_control(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u <= 0x20;
}

}  // namespace

int HTStrCaseComp(const char* s1, const char* s2) {
    for (; *s1 && *s2; ++s1, ++s2) {
        int diff = fold_lower(*s1) - fold_lower(*s2);
        if (diff) return diff;
    }
    if (*s1) return 1;
    if (*s2) return -1;
    return 0;
}

int HTStrNCaseComp(const char* s1, const char* s2, int n) {
    for (int i = 0; i < n; ++i) {
        if (!s1[i] || !s2[i])
            return static_cast<signed char>(s1[i]) - static_cast<signed char>(s2[i]);
        int diff = fold_lower(s1[i]) - fold_lower(s2[i]);
        if (diff) return diff;
    }
    return 0;
}

extern "C" char* strcasestr(const char* s1, const char* s2) noexcept {
    if (!s1 || !s2 || !*s2) return const_cast<char*>(s1);
    for (const char* start = s1; *start; ++start) {
        const char* a = start;
        const char* b = s2;
        while (*b && *a && fold_upper(*a) == fold_upper(*b)) ++a, ++b;
        if (!*b) {
            HTTrace(HT_TRACE_ALL, "Debug....... strcasestr(\"%s\", \"%s\") found \"%s\"\n", s1, s2,
                    start);
            return const_cast<char*>(start);
        }
    }
    HTTrace(HT_TRACE_ALL, "Debug....... strcasestr(\"%s\", \"%s\") No match\n", s1, s2);
    return nullptr;
}

char* HTSACopy(char** dest, const char* src) {
    // Copy first: src may lie inside the string being replaced. The old
    // string goes only once the new one is in place, so that a signal
    // handler reading the field never meets freed memory.
    char* copy = HTStrDup(src, "HTString", "HTSACopy");
    char* old = *dest;
    *dest = copy;
    ::free(old);
    return copy;
}

char* HTSACat(char** dest, const char* src) {
    if (!src || !*src) return *dest;
    if (!*dest) return HTSACopy(dest, src);
    size_t old_length = __builtin_strlen(*dest);
    size_t src_length = __builtin_strlen(src);
    // src may be the tail of the string being extended: keep its offset
    // across the resize.
    bool inside = src >= *dest && src <= *dest + old_length;
    size_t offset = inside ? static_cast<size_t>(src - *dest) : 0;
    if (src_length > static_cast<size_t>(-1) - old_length - 1) HTOutOfMemory("HTString", "HTSACat");
    char* grown = static_cast<char*>(HTRealloc(*dest, old_length + src_length + 1, "HTString", "HTSACat"));
    if (inside) src = grown + offset;
    __builtin_memmove(grown + old_length, src, src_length);
    grown[old_length + src_length] = '\0';
    *dest = grown;
    return *dest;
}

char* HTNextField(char** pstr) {
    char* p = *pstr;
    while (*p && is_blank_or_control(*p)) ++p;
    if (!*p) {
        *pstr = p;
        return nullptr;
    }
    char* start;
    if (*p == '"') {
        start = ++p;
        while (*p && *p != '"') {
            if (*p == '\\' && p[1]) ++p;
            ++p;
        }
        if (*p) *p++ = '\0';  // the closing quote
    } else {
        start = p;
        while (!is_blank_or_control(*p)) ++p;
        if (*p) *p++ = '\0';
    }
    *pstr = p;
    return start;
}

bool HTIsToken(const char* text, size_t length) {
    if (!text || length == 0) return false;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool sign = c != '\0' && __builtin_strchr("!#$%&'*+-.^_`|~", c);
        if (!letter && !HTIsAsciiDigit(c) && !sign) return false;
    }
    return true;
}

BOOL HTReadDecimalSpan(const char* text, size_t length, long long lo, long long hi, long long* value) {
    if (!text || length == 0) return NO;
    long long number = 0;
    for (size_t i = 0; i < length; ++i) {
        if (!HTIsAsciiDigit(text[i])) return NO;
        const int digit = text[i] - '0';
        if (number > (LLONG_MAX - digit) / 10) return NO;
        number = number * 10 + digit;
    }
    if (number < lo || number > hi) return NO;
    if (value) *value = number;
    return YES;
}

BOOL HTReadDecimalIn(const char* text, long long lo, long long hi, long long* value) {
    return text ? HTReadDecimalSpan(text, __builtin_strlen(text), lo, hi, value) : NO;
}

BOOL HTReadFractionIn(const char* text, double lo, double hi, double* value) {
    if (!text) return NO;
    const char* p = text;
    size_t digits = 0;
    while (HTIsAsciiDigit(*p)) ++p, ++digits;
    if (*p == '.') {
        ++p;
        while (HTIsAsciiDigit(*p)) ++p, ++digits;
    }
    if (*p || digits == 0) return NO;
    double number = 0;
    auto [end, ec] = std::from_chars(text, p, number, std::chars_format::fixed);
    if (ec == std::errc::result_out_of_range) {
        // Too large for a double, or too small for a normal one: the one is
        // out of every range, the other is read as 0.
        for (const char* q = text; q < p && *q != '.'; ++q)
            if (*q != '0') return NO;
        number = 0;
    } else if (ec != std::errc() || end != p) {
        return NO;
    }
    if (number < DBL_MIN) number = 0;
    if (!(number >= lo && number <= hi)) return NO;
    if (value) *value = number;
    return YES;
}

BOOL HTReadDecimal(const char* text, long long* value) {
    if (!text) return NO;
    const char* begin = text;
    while (*begin == ' ' || *begin == '\t') ++begin;
    const char* end = begin;
    while (HTIsAsciiDigit(*end)) ++end;
    const char* rest = end;
    while (*rest == ' ' || *rest == '\t') ++rest;
    if (*rest) return NO;
    return HTReadDecimalSpan(begin, static_cast<size_t>(end - begin), 0, LLONG_MAX, value);
}
