// What the files of the configuration reader share and no other module
// needs: the line being applied, which the directive table (HTConfig.cpp)
// acts on and the readers of its values (HTConfigValues.cpp) read.
#pragma once
#include <cstdio>
#include <string>

#include "HTConfig.h"
#include "HTList.h"
#include "HTUtils.h"

namespace config_internal {

constexpr const char* kModule = "HTConfig";  // the module's name in out-of-memory reports

// One line being applied.
struct Line {
    char** words;         // words[0] is the keyword, normalized
    int count;            // number of words
    const char* keyword;  // normalized
    std::string rest;     // the raw line after the keyword and its blanks
    FILE* fp;             // the file, for setups written inline
    const char* file;     // its name and the line's number, for settings that are
    int number;           // told about later (a log that cannot be opened)
    char* value() const { return count > 1 ? words[1] : nullptr; }
    char* word(int i) const { return count > i ? words[i] : nullptr; }
};

// The rest of the line without its line end, for messages.
std::string rest_text(const Line& l);

// A value that does not read as its directive's form is reported.
void report_value(const Line& l, const char* message);

// An on-word gives YES; a word that is neither on nor off is reported and
// read as off.
BOOL on_word(const Line& l, char* value);
// An off-word gives YES; a word that is neither is reported and read as on.
BOOL off_word(const Line& l, char* value);
// The line's value read by on_word; by off_word, the answer turned round.
BOOL on(const Line& l);
BOOL on_unless_off(const Line& l);

// A number of a directive: digits only, in lo..hi; NO, reported, otherwise.
BOOL number(const Line& l, long long lo, long long hi, long long* out);

// A time from the rest of the line; NO (and the message) when unreadable.
BOOL read_time(const Line& l, int unit, long* out, const char* message);

// A byte count from the rest of the line into *bytes; NO, reported, when
// it does not read as one (the setting then stays as it was).
BOOL byte_count(const Line& l, char unit, long long* bytes);

// A time of day from the rest of the line: hours, minutes and seconds
// written with colons ("3", "3:30", "03:30:15"), or a span below a day
// ("2 hours 30 mins"), a lone number counting hours. NO when it is none.
BOOL time_of_day(const Line& l, long* out);

// v held to the range of a long.
long clamped_long(long long v);

// The quality word of the line (words[index]), 1.0 when it is missing; one
// that is no fraction from 0 to 1 is reported and read as 1.0.
float quality(const Line& l, int index);

// Adds a template (lowered first when asked) to a list of templates, made
// when it is NULL; every word of the line after the keyword.
void add_pattern(HTList** list, char* word, BOOL lower);
void add_patterns(HTList** list, const Line& l, BOOL lower);

// One value, or a template and a time, for the cache times that take either.
// Values that read as one time ("7 days") are the single value too.
void cache_time(Line& l, long* single, PatternTime** list, const char* name, const char* message);

// A width of the listing: a number above 2, else the message.
BOOL listing_width(const Line& l, const char* message, int* out);

}  // namespace config_internal
