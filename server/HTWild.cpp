// HTWild: wildcard templates, matching and substitution.
#include "HTWild.h"

#include <cstring>
#include <vector>

#include "HTConfig.h"
#include "HTParse.h"
#include "HTString.h"

namespace {

const char* kModule = "HTWild";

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

// One match of a template against a string. The search tries, for each
// element that follows a wildcard, the occurrences of its text from left to
// right (an occurrence that overlaps the one just tried is skipped), and
// takes the first with which the rest of the template matches; so every
// wildcard but the last covers as little as it can.
//
// With two or more such elements the search would go back and forth without
// bound, so it remembers, per element, where its text next occurs from each
// position of the string and from which positions it was already searched:
// a search that began there before has failed (a success ends the whole
// match), and is not made again. Each (element, position) pair is searched
// once, and the time grows with the template's length times the string's.
// A template with fewer such elements needs no memory and allocates nothing
// unless it matches.
class Matcher {
public:
    Matcher(const HTPattern* pattern, const char* string)
        : pattern_(pattern), string_(string), length_(strlen(string)) {
        int searched = 0;
        for (const HTPattern* e = pattern; e; e = e->next)
            if (e->starBefore && *e->text) searched++;
        remember_ = searched > 1;
    }

    // The pieces, or NULL when the string does not match.
    HTMatchPiece* run() {
        if (length_ >= kNone) return nullptr;
        return match(pattern_, 0, 0);
    }

private:
    static constexpr unsigned kNone = 0x7fffffffu;   // no occurrence
    static constexpr unsigned kTried = 0x80000000u;  // searched from here before

    HTMatchPiece* match(const HTPattern* e, size_t k, size_t i) {
        const char* rest = string_ + i;
        if (!e) return *rest ? nullptr : new_match_piece(nullptr, 0, nullptr);
        BOOL user_dir = HTIsUserDir(rest);
        size_t length = strlen(e->text);
        if (!e->starBefore) {
            if (!same_text(rest, e->text, length)) return nullptr;
            if (user_dir && !HTIsUserDir(e->text)) return nullptr;
            return match(e->next, k + 1, i + length);
        }
        if (length == 0) {  // the final wildcard takes the rest
            if (user_dir) return nullptr;
            return new_match_piece(rest, length_ - i, nullptr);
        }
        if (user_dir && !HTIsUserDir(e->text)) return nullptr;
        for (size_t from = i;;) {
            size_t at = occurrence(e, k, from);
            if (at == kNone) return nullptr;
            if (HTMatchPiece* pieces = match(e->next, k + 1, at + length))
                return new_match_piece(rest, at - i, pieces);
            from = at + length;
        }
    }

    // Where the text of element k next occurs at or after `from`; kNone when
    // it does not, or when element k was already searched from there.
    size_t occurrence(const HTPattern* e, size_t k, size_t from) {
        if (!remember_) {
            const char* at = find_text(string_ + from, e->text);
            return at ? static_cast<size_t>(at - string_) : kNone;
        }
        if (cells_.empty()) build();
        unsigned& cell = cells_[k * (length_ + 1) + from];
        unsigned next = cell;
        if (next & kTried) return kNone;
        cell = next | kTried;
        return next;
    }

    // One row per element: the next occurrence of its text from each
    // position, found from the end of the string backwards.
    void build() {
        size_t width = length_ + 1;
        size_t k = 0;
        for (const HTPattern* e = pattern_; e; e = e->next) k++;
        cells_.assign(k * width, kNone);
        k = 0;
        for (const HTPattern* e = pattern_; e; e = e->next, k++) {
            size_t length = strlen(e->text);
            if (!e->starBefore || length == 0 || length > length_) continue;
            unsigned next = kNone;
            unsigned* row = &cells_[k * width];
            for (size_t j = length_ - length + 1; j-- > 0;) {
                if (same_text(string_ + j, e->text, length)) next = static_cast<unsigned>(j);
                row[j] = next;
            }
        }
    }

    const HTPattern* pattern_;
    const char* string_;
    size_t length_;
    bool remember_ = false;
    std::vector<unsigned> cells_;
};

HTMatchPiece* match_pattern(const HTPattern* pattern, const char* string) {
    if (!string) return pattern ? nullptr : new_match_piece(nullptr, 0, nullptr);
    return Matcher(pattern, string).run();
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

const char* HTFilePath(const char* name) {
    if (!name) return nullptr;
    // Only a name that begins with the scheme is parsed: the matcher asks
    // at every place of a string.
    if (HTStrNCaseComp(name, "file:", 5) != 0) return name;
    return name + HTAddress_pathStart(name);
}

BOOL HTIsUserDir(const char* name) { return name && strncmp(HTFilePath(name), "/~", 2) == 0; }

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
