// HTAAUtil: scheme names, templates, argument lists and base64.
#include "HTAAUtil.h"
#include "HTString.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <strings.h>

namespace {

constexpr const char* kModule = "HTAAUtil";

// The position of each character is its 6-bit value. Both the encoder and the table in
// base64_value use this string.
const char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Upper-case keywords in scheme order, starting at HTAA_NONE.
const char* const kSchemeKeywords[] = {"NONE", "BASIC", "PUBKEY", "KERBEROSV4", "KERBEROSV5"};
// Indexed directly by HTAAScheme starting at HTAA_UNKNOWN, so it needs HTAA_MAX_SCHEMES entries.
const char* const kSchemeNames[] = {"UNKNOWN", "None", "Basic", "Pubkey", "KerberosV4",
                                    "KerberosV5"};

// Only spaces and tabs count as blanks; newlines and other whitespace are kept.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

char* skip_blanks(char* p) {
    while (is_blank(*p)) ++p;
    return p;
}

// Cuts blanks and tabs off the end of [start, end).
void cut_trailing_blanks(char* start, char* end) {
    while (end > start && is_blank(end[-1])) --end;
    *end = '\0';
}

// The shared walk of both template matches: compare up to the template's
// first '*'; there, the rest of the template must end the name.
BOOL template_match(const char* tmplate, const char* filename, bool ignore_case, const char* who) {
    if (!tmplate || !filename) {
        HTTrace(HT_TRACE_ALL, "%s: invalid param: %s is NULL!!\n", who,
                !tmplate ? "template" : "filename");
        return NO;
    }
    auto same = [ignore_case](char a, char b) {
        if (!ignore_case) return a == b;
        return HTAsciiLower(a) == HTAsciiLower(b);
    };
    const char* t = tmplate;
    const char* n = filename;
    while (*t && *t != '*' && *n && same(*t, *n)) {
        ++t;
        ++n;
    }
    // Both strings ran out together with no '*' reached, which is an exact match.
    if (!*t && !*n) return YES;
    // The template stopped before its '*': either a mismatch, or the name ended too early.
    if (*t != '*') return NO;
    const char* rest = t + 1;
    size_t rest_len = strlen(rest);
    size_t name_len = strlen(n);
    if (name_len < rest_len) return NO;
    const char* tail = n + (name_len - rest_len);
    if (ignore_case) return HTStrCaseComp(tail, rest) == 0 ? YES : NO;
    return strcmp(tail, rest) == 0 ? YES : NO;
}

}  // namespace

HTAAScheme HTAAScheme_fromName(const char* name) {
    if (!name) return HTAA_UNKNOWN;
    std::string upper(name);
    for (char& c : upper) c = HTAsciiUpper(c);
    // The keywords are tried in order from NONE. For example, "Basic realm" upper-cases to "BASIC
    // REALM", which begins with "BASIC", giving HTAA_NONE + 1, that is HTAA_BASIC.
    for (int i = 0; i < HTAA_MAX_SCHEMES - 1; ++i) {
        const char* keyword = kSchemeKeywords[i];
        if (upper.compare(0, strlen(keyword), keyword) == 0)
            return static_cast<HTAAScheme>(HTAA_NONE + i);
    }
    return HTAA_UNKNOWN;
}

const char* HTAAScheme_name(HTAAScheme scheme) {
    if (scheme < HTAA_UNKNOWN || scheme >= HTAA_MAX_SCHEMES) return "THIS-IS-A-BUG";
    return kSchemeNames[scheme];
}

BOOL HTAA_templateMatch(const char* tmplate, const char* filename) {
    return template_match(tmplate, filename, false, "HTAA_templateMatch");
}

BOOL HTAA_templateCaseMatch(const char* tmplate, const char* filename) {
    return template_match(tmplate, filename, true, "HTAA_templateCaseMatch");
}

char* make_template(const char* docname) {
    const char* slash = docname ? strrchr(docname, '/') : nullptr;
    size_t keep = slash ? static_cast<size_t>(slash - docname) + 1 : 0;
    char* tmplate = static_cast<char*>(HTMalloc(keep + 2, kModule, "make_template"));
    if (keep) memcpy(tmplate, docname, keep);
    tmplate[keep] = '*';
    tmplate[keep + 1] = '\0';
    HTTrace(HT_TRACE_ALL, "make_template: made template `%s' for file `%s'\n", tmplate,
            docname ? docname : "(null)");
    return tmplate;
}

HTAssocList* HTAA_parseArgList(char* str) {
    HTAssocList* list = HTAssocList_new();
    if (!str) return list;
    int position = 0;
    char* p = str;
    for (;;) {
        p = skip_blanks(p);
        if (!*p) break;
        // Every item counts, named or not. So `realm="x, y", 7` gives realm = "x, y" and "2" =
        // "7".
        ++position;
        char* start = p;
        // Stops at the first ',' or '='. Quotes are only recognised after '=', so a bare value
        // cannot contain a comma.
        char* stop = start + strcspn(start, ",=");
        char* name = nullptr;
        char* value;
        std::string number;
        if (*stop == '=') {
            cut_trailing_blanks(start, stop);
            name = start;
            p = skip_blanks(stop + 1);
            if (*p == '"') {
                value = p + 1;
                char* quote = strchr(value, '"');
                if (quote) {
                    *quote = '\0';
                    p = skip_blanks(quote + 1);
                    if (*p == ',') ++p;
                } else {
                    // An unclosed quote takes the rest of the string as the value.
                    p = value + strlen(value);
                }
            } else {
                value = p;
                char* comma = strchr(value, ',');
                char* end = comma ? comma : value + strlen(value);
                p = comma ? comma + 1 : end;
                cut_trailing_blanks(value, end);
            }
        } else {
            p = *stop ? stop + 1 : stop;
            cut_trailing_blanks(start, stop);
            value = start;
            number = std::to_string(position);
            name = number.data();
        }
        HTAssoc_add(list, name, value);
    }
    return list;
}

int HTBase64Encode(const char* bytes, int count, char* output) {
    if (!output) return 0;
    if (!bytes || count < 0) count = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes);
    char* out = output;
    // Each group of three bytes becomes four characters, and missing bytes become '='. For a count
    // of 4 the result is four characters, then two characters followed by "==", eight in all.
    for (int i = 0; i < count; i += 3) {
        unsigned group = in[i] << 16;
        int left = count - i;
        if (left > 1) group |= in[i + 1] << 8;
        if (left > 2) group |= in[i + 2];
        *out++ = kBase64Alphabet[(group >> 18) & 0x3F];
        *out++ = kBase64Alphabet[(group >> 12) & 0x3F];
        *out++ = left > 1 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=';
        *out++ = left > 2 ? kBase64Alphabet[group & 0x3F] : '=';
    }
    *out = '\0';
    return static_cast<int>(out - output);
}

namespace {

// The 6-bit value of a base64 character, -1 for every byte outside the alphabet.
int base64_value(unsigned char c) {
    // Built once, on the first call. Every byte not in the alphabet, including '=' and NUL, stays
    // -1, which is what stops the decode loops.
    static const auto table = [] {
        struct Table { signed char value[256]; } t;
        memset(t.value, -1, sizeof t.value);
        for (int i = 0; kBase64Alphabet[i]; ++i)
            t.value[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<signed char>(i);
        return t;
    }();
    return table.value[c];
}

}  // namespace

int HTBase64DecodeWhole(const char* text, char* output, int room) {
    if (!text) return -1;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    size_t characters = 0;
    while (base64_value(static_cast<unsigned char>(p[characters])) >= 0) ++characters;
    size_t padding = 0;
    while (p[characters + padding] == '=') ++padding;
    // A lone last character carries no byte; padding completes a group.
    if (p[characters + padding] != '\0' || characters % 4 == 1 || padding > 2 ||
        (padding > 0 && (characters + padding) % 4 != 0))
        return -1;
    return HTBase64Decode(text, output, room);
}

int HTBase64Decode(const char* text, char* output, int room) {
    if (!text || !output || room <= 0) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p == ' ' || *p == '\t') ++p;

    // Six bits per character, first character in the high bits; a byte is
    // written as soon as eight bits are at hand, so a last group of 3 or 2
    // characters gives 2 or 1 bytes and a lone last character none.
    unsigned bits = 0;
    int nbits = 0;
    int written = 0;
    // Stops at the first character outside the alphabet, such as '=' or the NUL, or when `room`
    // bytes have been written; the rest is ignored.
    for (; base64_value(*p) >= 0 && written < room; ++p) {
        bits = (bits << 6) | static_cast<unsigned>(base64_value(*p));
        nbits += 6;
        if (nbits >= 8) {
            nbits -= 8;
            output[written++] = static_cast<char>((bits >> nbits) & 0xFF);
            // Only the bits not yet written are kept, so `bits` never holds more than 14 bits.
            bits &= (1u << nbits) - 1;
        }
    }
    return written;
}
