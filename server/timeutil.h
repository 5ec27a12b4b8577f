// timeutil: the conversions the server and the tools share: HTTP dates read
// and written, the time spans and sizes written in the configuration file,
// durations for messages, and the test whether a word is a number.
#pragma once
#include <ctime>

#include "HTUtils.h"

// YES when s is an optional '-' followed by one or more digits 0-9 only;
// NO for NULL, "" and "-".
BOOL is_integer_string(const char* s);

// Rewrites the first three characters of p in place as "Xxx" and returns the
// month's index 0-11 ("Jan" is 0); -1 when no month matches. No program
// calls it: parse_http_time takes month names only as HTTP spells them.
int month_index(char* p);

// The instant (seconds since 1970 GMT) of an HTTP date in RFC 850
// ("Sunday, 06-Nov-94 08:49:37 GMT"), RFC 1123 ("Sun, 06 Nov 1994 08:49:37
// GMT") or asctime ("Sun Nov  6 08:49:37 1994") form, independent of the
// local time zone; 0 when s is NULL or not a valid date. Each form is read
// whole: a day name (whole or its first three letters) that is the date's
// own, one blank after the comma and one between the other fields, a
// month, a day that month has, hour 0-23, minute and second 0-59 (no leap
// second), "GMT" where the form has it, and nothing after but blanks. Day
// names, month names and GMT are taken only as HTTP spells them ("Sun",
// "Nov", "GMT"). Years 1970 to 2105 are accepted; a two-digit year is of
// the present century, or of the one before when that date would be more
// than 50 years from now (RFC 9110). s is not changed.
time_t parse_http_time(char* s);

// A moment of the proleptic Gregorian calendar, in UTC.
struct HTCivilTime {
    long long year;
    int month;    // 1-12
    int day;      // 1-31
    int hour, minute, second;
    int weekday;  // 0 Sunday to 6 Saturday
};
// The moment `seconds` after 1970-01-01 00:00:00 UTC (before it when
// negative). Plain arithmetic: no time-zone look-up, safe in a signal handler.
HTCivilTime civil_time(long long seconds);
// The English abbreviation of a month 1-12 ("Jan").
const char* civil_month_name(int month);
// Writes the decimal digits of value at out, at least `width` of them (up
// to 20), after a '-' when negative; no NUL. The end of what it wrote. Safe
// in a signal handler.
char* put_decimal(char* out, long long value, int width);

// Writes the moment `seconds` after 1970-01-01 00:00:00 UTC in the form of
// asctime ("Sun Nov  6 08:49:37 1994") at out, no line end and no NUL; the
// end of what it wrote. Safe in a signal handler.
char* put_asctime(char* out, long long seconds);

// Writes the moment `seconds` after 1970-01-01 00:00:00 UTC as an HTTP date
// with a four-digit year ("Sun, 06 Nov 1994 08:49:37 GMT", 29 characters)
// at out, no NUL; the end of what it wrote.
char* put_http_fixdate(char* out, long long seconds);

// The time in GMT as "Sunday, 06-Nov-94 08:49:37 GMT", in a static buffer
// that the next call overwrites. NULL counts as time 0.
const char* http_time_string(const time_t* t);

// A duration for messages: "45 secs", "1 hours", "01:30", " 0:01:30",
// "1 days 1 hours", ... in a static buffer that the next call overwrites.
// NULL counts as 0.
const char* duration_text(const unsigned* seconds);

// Reads a time span such as "90", "1:30:15", "2 hours, 30 mins" or
// "1 day 2:30" into seconds; a lone number counts default_unit seconds.
// s is lower-cased and its trailing blanks cut, in place. On failure the
// result is NO and *result holds what was added before the failure.
BOOL parse_time_spec(char* s, int default_unit, unsigned* result);

// Reads a byte count into *bytes: digits (no sign), then an optional size
// letter B, K, M or G (any case, KB, MB and GB too; default_letter when none
// follows), blanks around. NO, *bytes untouched, for anything else and for
// a count beyond 64 bits.
BOOL parse_byte_count(const char* s, char default_letter, long long* bytes);
