// HTWild: wildcard templates, matching and substitution.
#include "HTWild.h"

#include <cstring>

#include "HTConfig.h"
#include "HTParse.h"
#include "HTString.h"

namespace {

const char* kModule = "HTWild";

BOOL is_user_dir(const char* s) {
    return s && (strncmp(s, "/~", 2) == 0 || strncmp(s, "file:/~", 7) == 0);
}

// Text comparison and search under the RuleCaseSense setting, read each time.
bool same_text(const char* s, const char* t, size_t n) {
    if (HTDaemonSettings.RuleCaseSense) return strncmp(s, t, n) == 0;
    return HTStrNCaseComp(s, t, static_cast<int>(n)) == 0;
}

const char* find_text(const char* s, const char* t) {
    if (HTDaemonSettings.RuleCaseSense) return strstr(s, t);
    return strcasestr(s, t);
}

HTPattern* new_pattern_element(HTPattern* previous, BOOL starBefore, const char* text,
                               size_t length) {
    auto* element =
        static_cast<HTPattern*>(HTCalloc(sizeof(HTPattern), kModule, "HTPattern_new"));
    element->starBefore = starBefore;
    element->text = static_cast<char*>(HTMalloc(length + 1, kModule, "HTPattern_new"));
    memcpy(element->text, text, length);
    element->text[length] = '\0';
    if (previous) previous->next = element;
    return element;
}

HTMatchPiece* new_match_piece(const char* text, size_t length, HTMatchPiece* next) {
    auto* piece = static_cast<HTMatchPiece*>(HTCalloc(sizeof(HTMatchPiece), kModule, "match"));
    if (text) {
        piece->text = static_cast<char*>(HTMalloc(length + 1, kModule, "match"));
        memcpy(piece->text, text, length);
        piece->text[length] = '\0';
    }
    piece->next = next;
    return piece;
}

void free_match_pieces(HTMatchPiece* piece) {
    while (piece) {
        HTMatchPiece* next = piece->next;
        ::free(piece->text);
        ::free(piece);
        piece = next;
    }
}

// The pieces of a match, or NULL when the string does not match. Nothing is
// allocated unless the match succeeds.
HTMatchPiece* match_pattern(const HTPattern* pattern, const char* string) {
    if (!pattern) {
        if (!string || !*string) return new_match_piece(nullptr, 0, nullptr);
        return nullptr;
    }
    if (!string) return nullptr;
    BOOL user_dir = is_user_dir(string);
    size_t length = strlen(pattern->text);
    if (!pattern->starBefore) {
        if (!same_text(string, pattern->text, length)) return nullptr;
        if (user_dir && !is_user_dir(pattern->text)) return nullptr;
        return match_pattern(pattern->next, string + length);
    }
    if (length == 0) {  // the final wildcard takes the rest
        if (user_dir) return nullptr;
        return new_match_piece(string, strlen(string), nullptr);
    }
    if (user_dir && !is_user_dir(pattern->text)) return nullptr;
    for (const char* at = find_text(string, pattern->text); at;
         at = find_text(at + length, pattern->text)) {
        HTMatchPiece* rest = match_pattern(pattern->next, at + length);
        if (rest) return new_match_piece(string, static_cast<size_t>(at - string), rest);
    }
    return nullptr;
}

// The target with the pieces put into its wildcards, in order.
char* replace(const HTPattern* target, const HTMatchPiece* pieces) {
    size_t total = 0;
    const HTMatchPiece* piece = pieces;
    for (const HTPattern* e = target; e; e = e->next) {
        if (e->starBefore && piece) {
            if (piece->text) total += strlen(piece->text);
            piece = piece->next;
        }
        total += strlen(e->text);
    }
    char* result = static_cast<char*>(HTMalloc(total + 1, kModule, "replace"));
    char* out = result;
    piece = pieces;
    for (const HTPattern* e = target; e; e = e->next) {
        if (e->starBefore && piece) {
            if (piece->text) out = stpcpy(out, piece->text);
            piece = piece->next;
        }
        out = stpcpy(out, e->text);
    }
    *out = '\0';
    return result;
}

}  // namespace

HTPattern* HTPattern_new(const char* tmplate) {
    if (!tmplate || !*tmplate) return nullptr;
    size_t size = strlen(tmplate);
    HTOwnedString buffer(static_cast<char*>(HTMalloc(size + 2, kModule, "HTPattern_new")));
    char* text = buffer.get();
    size_t length = 0;
    BOOL star_seen = NO;
    HTPattern* first = nullptr;
    HTPattern* last = nullptr;
    for (const char* p = tmplate; *p; p++) {
        if (*p == '\\') {
            if (p[1]) {
                text[length++] = *++p;
                continue;
            }
            text[length++] = '\n';  // a backslash at the end stands for a newline
            break;
        }
        if (*p == '*') {
            if (length > 0) {
                last = new_pattern_element(last, star_seen, text, length);
                if (!first) first = last;
                length = 0;
            }
            star_seen = YES;
            continue;
        }
        text[length++] = *p;
    }
    if (star_seen || length > 0) {
        last = new_pattern_element(last, star_seen, text, length);
        if (!first) first = last;
    }
    return first;
}

void HTPattern_free(HTPattern* pattern) {
    while (pattern) {
        HTPattern* next = pattern->next;
        ::free(pattern->text);
        ::free(pattern);
        pattern = next;
    }
}

char* HTPattern_substitute(HTPattern* pattern, HTPattern* target, const char* string) {
    if (!pattern || !string) return nullptr;
    HTMatchPiece* pieces = match_pattern(pattern, string);
    if (!pieces) return nullptr;
    char* result = target ? replace(target, pieces) : HTStrDup(string, kModule, "replace");
    free_match_pieces(pieces);
    return result;
}

BOOL HTPattern_match(HTPattern* pattern, const char* string) {
    if (!pattern || !string) return NO;
    HTOwnedString copy(HTStrDup(string, kModule, "match"));
    HTUnEscape(copy.get());
    HTMatchPiece* pieces = match_pattern(pattern, copy.get());
    if (!pieces) return NO;
    free_match_pieces(pieces);
    return YES;
}

const char* HTPattern_wildStart(HTPattern* pattern, const char* string) {
    if (!pattern || !string) return nullptr;
    if (pattern->starBefore) return string;
    if (!*pattern->text || !pattern->next) return nullptr;
    size_t length = strlen(pattern->text);
    if (strnlen(string, length) < length) return nullptr;  // cannot match
    return string + length;
}

void HTPattern_dump(HTPattern* pattern) {
    fprintf(stderr, "\nGot pattern:\n");
    for (HTPattern* e = pattern; e; e = e->next)
        fprintf(stderr, "%s  \"%s\"\n", e->starBefore ? "  *" : "", e->text);
    fprintf(stderr, "\n");
}
