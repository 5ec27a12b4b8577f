// HTRules: the rule list and the rules file.
#include "HTRules.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HTFile.h"
#include "HTFormat.h"
#include "HTList.h"
#include "HTString.h"
#include "HTUtils.h"

namespace {

constexpr const char* kModule = "HTRules";

HTRule* rules = nullptr;      // head, in insertion order
HTRule* rule_tail = nullptr;  // where the next rule is appended

// Whether the pattern matches the address. The common beginning is stepped
// over up to the pattern's first '*' only, so a '*' in the address is never
// taken for the wildcard. *stop receives the stop position, *covered the
// bytes the wildcard covers (0 for an exact match), *exact whether both
// strings ended together.
bool rule_matches(const char* pattern, const char* address, size_t* stop, size_t* covered, bool* exact) {
    size_t i = 0;
    while (pattern[i] && pattern[i] != '*' && address[i] && pattern[i] == address[i]) ++i;
    *stop = i;
    *covered = 0;
    *exact = false;
    if (pattern[i] == '*') {
        const char* tail = pattern + i + 1;
        size_t rest = strlen(address + i);
        size_t tail_length = strlen(tail);
        if (rest < tail_length) return false;
        if (memcmp(address + i + rest - tail_length, tail, tail_length) != 0) return false;
        *covered = rest - tail_length;
        return true;
    }
    *exact = pattern[i] == '\0' && address[i] == '\0';
    return *exact;
}

// The equivalent with its first '*' replaced by the covered bytes.
char* substitute(const char* equiv, const char* covered, size_t length) {
    const char* star = strchr(equiv, '*');
    if (!star) return HTStrDup(equiv, kModule, "HTTranslate");
    size_t head = static_cast<size_t>(star - equiv);
    size_t total = head + length + strlen(star + 1) + 1;
    char* result = static_cast<char*>(HTMalloc(total, kModule, "HTTranslate"));
    memcpy(result, equiv, head);
    memcpy(result + head, covered, length);
    strcpy(result + head + length, star + 1);
    return result;
}

// The rules file and the number of the line being read, for messages
// (NULL for a line given alone).
const char* reading_file = nullptr;
int reading_line = 0;

// The next field of the line as a number from 0 to most (a quality, a
// time): fallback when the line has no more; a field that is no such
// number is told, with the file and line, and the fallback taken.
float number_after(char** cursor, float fallback, double most) {
    const char* word = HTNextField(cursor);
    if (!word) return fallback;
    double value = 0;
    if (HTReadFractionIn(word, 0, most, &value)) return static_cast<float>(value);
    std::string place = reading_file ? HTVisible(reading_file) + " line " + std::to_string(reading_line) + ": " : "";
    fprintf(stderr, "HTRule: %sInvalid number, a fraction from 0 to %g: %s\n", place.c_str(), most,
            HTVisible(word).c_str());
    return fallback;
}

constexpr double kMostSeconds = 86400;  // a presentation's times

}  // namespace

int HTAddRule(int op, const char* pattern, const char* equiv) {
    auto* rule = static_cast<HTRule*>(HTCalloc(sizeof(HTRule), kModule, "HTAddRule"));
    rule->op = op;
    rule->pattern = HTStrDup(pattern ? pattern : "", kModule, "HTAddRule");
    rule->equiv = HTStrDup(equiv, kModule, "HTAddRule");
    if (equiv)
        HTTrace(HT_TRACE_ALL, "Rule: For `%s' op %d `%s'\n", rule->pattern, op, equiv);
    else
        HTTrace(HT_TRACE_ALL, "Rule: For `%s' op %d\n", rule->pattern, op);
    if (rule_tail)
        rule_tail->next = rule;
    else
        rules = rule;
    rule_tail = rule;
    return 0;
}

int HTClearRules() {
    while (rules) {
        HTRule* next = rules->next;
        free(rules->pattern);
        free(rules->equiv);
        free(rules);
        rules = next;
    }
    rule_tail = nullptr;
    return 0;
}

char* HTTranslate(const char* address) {
    if (!address) return nullptr;
    char* current = HTStrDup(address, kModule, "HTTranslate");
    for (HTRule* r = rules; r; r = r->next) {
        size_t stop, covered;
        bool exact;
        if (!rule_matches(r->pattern, current, &stop, &covered, &exact)) continue;

        if (r->op == HT_RULE_PASS && !r->equiv) {
            HTTrace(HT_TRACE_ALL, "HTRule: Pass `%s'\n", current);
            return current;
        }
        if (r->op == HT_RULE_MAP || r->op == HT_RULE_PASS) {
            // A map without an equivalent leaves the address as it is.
            char* next = !r->equiv ? HTStrDup(current, kModule, "HTTranslate")
                         : exact   ? HTStrDup(r->equiv, kModule, "HTTranslate")
                                   : substitute(r->equiv, current + stop, covered);
            HTTrace(HT_TRACE_ALL, "For `%s' using `%s'\n", current, next);
            free(current);
            current = next;
            if (r->op == HT_RULE_PASS) {
                HTTrace(HT_TRACE_ALL, "HTRule: ...and pass `%s'\n", current);
                return current;
            }
            continue;
        }
        HTTrace(HT_TRACE_ALL, "HTRule: *** FAIL `%s'\n", current);
        free(current);
        return nullptr;
    }
    return current;
}

int HTParseRuleLine(const char* line) {
    if (!line) return 0;
    HTOwnedString copy(HTStrDup(line, kModule, "HTParseRuleLine"));
    if (char* comment = strchr(copy.get(), '#')) *comment = '\0';

    char* cursor = copy.get();
    char* word = HTNextField(&cursor);
    if (!word) return 0;
    char* first = HTNextField(&cursor);
    if (!first) {
        fprintf(stderr, "HTRule: Insufficient operands: %s\n", HTVisible(line).c_str());
        return -2;
    }
    char* second = HTNextField(&cursor);

    if (HTStrCaseComp(word, "suffix") == 0 || HTStrCaseComp(word, "addtype") == 0) {
        char* encoding = second ? HTNextField(&cursor) : nullptr;
        float quality = encoding ? number_after(&cursor, 1.0f, 1) : 1.0f;
        HTAddType(first, second, encoding ? encoding : "binary", quality);
    } else if (HTStrCaseComp(word, "addencoding") == 0) {
        HTAddEncoding(first, second, second ? number_after(&cursor, 1.0f, 1) : 1.0f);
    } else if (HTStrCaseComp(word, "addlanguage") == 0) {
        HTAddLanguage(first, second, second ? number_after(&cursor, 1.0f, 1) : 1.0f);
    } else if (HTStrCaseComp(word, "presentation") == 0) {
        float quality = 1.0f, secs = 0.0f, secs_per_byte = 0.0f;
        if (second) {
            quality = number_after(&cursor, 1.0f, 1);
            secs = number_after(&cursor, 0.0f, kMostSeconds);
            secs_per_byte = number_after(&cursor, 0.0f, kMostSeconds);
        }
        if (!HTGlobalConversions) HTGlobalConversions = HTList_new();
        HTSetPresentation(HTGlobalConversions, first, second, quality, secs, secs_per_byte);
    } else if (HTStrCaseComp(word, "map") == 0) {
        HTAddRule(HT_RULE_MAP, first, second);
    } else if (HTStrCaseComp(word, "pass") == 0) {
        HTAddRule(HT_RULE_PASS, first, second);
    } else if (HTStrCaseComp(word, "fail") == 0) {
        HTAddRule(HT_RULE_FAIL, first, second);
    } else {
        HTTrace(HT_TRACE_ALL, "HTRule: Bad rule `%s'\n", HTVisible(line).c_str());
    }
    return 0;
}

int HTLoadRules(const char* filename) {
    FILE* fp = filename ? fopen(filename, "r") : nullptr;
    if (!fp) {
        HTTrace(HT_TRACE_ALL, "HTRules: Can't open rules file %s\n", filename ? filename : "");
        return -1;
    }
    // Whole lines, however long: a piece of a long line (a comment's tail)
    // must never be read as a rule of its own.
    char* line = nullptr;
    size_t size = 0;
    reading_file = filename;
    reading_line = 0;
    while (getline(&line, &size, fp) >= 0) {
        ++reading_line;
        line[strcspn(line, "\r\n")] = '\0';
        HTParseRuleLine(line);
    }
    reading_file = nullptr;
    free(line);
    fclose(fp);
    return 0;
}
