// HTConfigValues: the readers of a configuration line's values: on/off
// words, numbers in a range, times, byte counts, times of day, qualities,
// template lists and cache times. The directives that use them are in
// HTConfig.cpp.
#include "HTConfig.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "HTConfigInternal.h"
#include "HTList.h"
#include "HTLog.h"
#include "HTString.h"
#include "HTWild.h"
#include "timeutil.h"

using namespace config_internal;

namespace {

// The directive's line for a message: its keyword and the rest as written.
std::string line_text(const Line& l) { return std::string(l.keyword) + " " + rest_text(l); }

PatternTime* append_time(PatternTime* list, HTPattern* pattern, long seconds) {
    auto* entry = static_cast<PatternTime*>(HTCalloc(sizeof(PatternTime), kModule, "pt_new"));
    entry->pattern = pattern;
    entry->seconds = seconds;
    if (!list) {
        entry->last = entry;
        return entry;
    }
    list->last->next = entry;
    list->last = entry;
    return list;
}

}  // namespace

namespace config_internal {

// The rest of the line without its line end, for messages.
std::string rest_text(const Line& l) {
    std::string text = l.rest;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// A value that does not read as its directive's form is reported.
void report_value(const Line& l, const char* message) { HTLog_error2(message, line_text(l).c_str()); }

// An on-word gives YES; a word that is neither on nor off is reported and
// read as off.
BOOL on_word(const Line& l, char* value) {
    BOOL yes = is_yes(value);
    if (!yes && !is_no(value)) report_value(l, "Invalid on/off value:");
    return yes;
}
// An off-word gives YES; a word that is neither is reported and read as on.
BOOL off_word(const Line& l, char* value) {
    BOOL no = is_no(value);
    if (!no && !is_yes(value)) report_value(l, "Invalid on/off value:");
    return no;
}
BOOL on(const Line& l) { return on_word(l, l.value()); }
BOOL on_unless_off(const Line& l) { return !off_word(l, l.value()); }

// A number of a directive: digits only, in lo..hi; NO, reported, otherwise.
BOOL number(const Line& l, long long lo, long long hi, long long* out) {
    if (HTReadDecimalIn(l.value(), lo, hi, out)) return YES;
    report_value(l, "Invalid number:");
    return NO;
}

// A time from the rest of the line; NO (and the message) when unreadable.
BOOL read_time(const Line& l, int unit, long* out, const char* message) {
    std::string text = l.rest;
    unsigned seconds = 0;
    if (!parse_time_spec(text.data(), unit, &seconds)) {
        HTLog_error2(message, rest_text(l).c_str());
        return NO;
    }
    *out = static_cast<long>(seconds);
    return YES;
}

// A byte count from the rest of the line into *bytes; NO, reported, when
// it does not read as one (the setting then stays as it was).
BOOL byte_count(const Line& l, char unit, long long* bytes) {
    if (parse_byte_count(l.rest.c_str(), unit, bytes)) return YES;
    report_value(l, "Invalid byte count:");
    return NO;
}

// A time of day from the rest of the line: hours, minutes and seconds
// written with colons ("3", "3:30", "03:30:15"), or a span below a day
// ("2 hours 30 mins"), a lone number counting hours. NO when it is none.
BOOL time_of_day(const Line& l, long* out) {
    std::string text = rest_text(l);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    size_t start = text.find_first_not_of(" \t");
    text.erase(0, start == std::string::npos ? text.size() : start);
    if (text.find(':') != std::string::npos) {
        static constexpr long long kMost[] = {23, 59, 59};
        static constexpr long kUnit[] = {3600, 60, 1};
        long seconds = 0;
        size_t at = 0;
        for (int field = 0;; field++) {
            size_t end = text.find(':', at);
            size_t length = (end == std::string::npos ? text.size() : end) - at;
            long long value;
            if (field == 3 || !HTReadDecimalSpan(text.data() + at, length, 0, kMost[field], &value)) return NO;
            seconds += static_cast<long>(value) * kUnit[field];
            if (end == std::string::npos) break;
            at = end + 1;
        }
        *out = seconds;
        return YES;
    }
    unsigned seconds = 0;
    if (!parse_time_spec(text.data(), 3600, &seconds) || seconds >= 86400) return NO;
    *out = static_cast<long>(seconds);
    return YES;
}

long clamped_long(long long v) { return v > LONG_MAX ? LONG_MAX : v < LONG_MIN ? LONG_MIN : static_cast<long>(v); }

// The quality word of the line, 1.0 when it is missing; one that is no
// fraction from 0 to 1 is reported and read as 1.0.
float quality(const Line& l, int index) {
    const char* word = l.word(index);
    double q = 1.0;
    if (word && !HTReadFractionIn(word, 0, 1, &q)) {
        report_value(l, "Invalid quality, a fraction from 0 to 1:");
        q = 1.0;
    }
    return static_cast<float>(q);
}

void add_pattern(HTList** list, char* word, BOOL lower) {
    if (!*list) *list = HTList_new();
    if (lower)
        for (char* p = word; *p; p++)
            if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    if (HTPattern* pattern = HTPattern_new(word)) HTList_addObject(*list, pattern);
}

void add_patterns(HTList** list, const Line& l, BOOL lower) {
    if (!*list) *list = HTList_new();
    for (int i = 1; i < l.count; i++) add_pattern(list, l.words[i], lower);
}

// One value, or a template and a time, for the cache times that take either.
// Values that read as one time ("7 days") are the single value too.
void cache_time(Line& l, long* single, PatternTime** list, const char* name, const char* message) {
    std::string probe = l.rest;
    unsigned seconds = 0;
    if (l.count == 2 || !*l.words[2] || parse_time_spec(probe.data(), 86400, &seconds)) {
        HTTrace(HT_TRACE_ALL, "OLD-STYLE... %s directive, use new format\n", name);
        read_time(l, 86400, single, message);
    } else {
        *list = parse_template_time(l.rest.c_str(), *list);
    }
}

// A width of the listing: a number above 2, else the message.
BOOL listing_width(const Line& l, const char* message, int* out) {
    long long n;
    if (!HTReadDecimalIn(l.value(), 3, INT_MAX, &n)) {
        HTLog_error2(message, l.value());
        return NO;
    }
    *out = static_cast<int>(n);
    return YES;
}

}  // namespace config_internal

void normalize_keyword(char* s) {
    if (!s) return;
    char* out = s;
    for (char* p = s; *p; p++) {
        if (*p == '-' || *p == '_') continue;
        *out++ = (*p >= 'A' && *p <= 'Z') ? static_cast<char>(*p - 'A' + 'a') : *p;
    }
    *out = '\0';
}

BOOL is_yes(char* s) {
    if (!s) return NO;
    normalize_keyword(s);
    return strcmp(s, "yes") == 0 || strcmp(s, "on") == 0 || strcmp(s, "ok") == 0 ||
           strncmp(s, "enable", 6) == 0;
}

BOOL is_no(char* s) {
    if (!s) return NO;
    normalize_keyword(s);
    return strcmp(s, "no") == 0 || strcmp(s, "off") == 0 || strcmp(s, "none") == 0 ||
           strncmp(s, "disable", 7) == 0;
}

BOOL is_unlimited(char* s) {
    if (!s) return NO;
    normalize_keyword(s);
    return strncmp(s, "unlimit", 7) == 0 || strncmp(s, "nolimit", 7) == 0;
}

PatternTime* parse_template_time(const char* text, PatternTime* list) {
    if (!text) return list;
    std::string copy = text;
    char* p = copy.data();
    char* field = HTNextField(&p);
    if (!field) return list;
    unsigned seconds = 0;
    if (!parse_time_spec(p, 86400, &seconds)) {
        std::string shown = text;
        while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
        HTLog_error2("Invalid template time:", shown.c_str());
        return list;
    }
    HTPattern* pattern = HTPattern_new(field);
    if (!pattern) return list;
    return append_time(list, pattern, static_cast<long>(seconds));
}

int port_number(const char* word) {
    long long value = 0;
    return HTReadDecimalIn(word, 1, 65535, &value) ? static_cast<int>(value) : 0;
}
