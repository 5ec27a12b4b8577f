// timeutil: HTTP dates, the time and size settings of the configuration,
// durations and the number test, shared by the server and the tools.
#include "timeutil.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "HTString.h"

namespace {

// The readers compare the first three bytes of these names case-sensitively, and the writers print
// them.
const char* const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Full names: the fixed-date and asctime writers take the first three letters, while the RFC 850
// writer and the reader use the whole name too.
const char* const weekday_names[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};

// Time values are unsigned 32-bit: 1970 up to early 2106.
constexpr int first_year = 1970;
// parse_http_time refuses years outside first_year to last_year before it computes seconds, then
// refuses seconds above last_time, the largest unsigned 32-bit value.
constexpr int last_year = 2105;
constexpr long long last_time = 0xFFFFFFFFLL;

struct TimeUnit {
    const char* name;
    size_t length;
    unsigned seconds;
};

// Searched in this order; a unit matches when the text begins with its name.
constexpr TimeUnit time_units[] = {
    {"sec", 3, 1},          {"min", 3, 60},          {"hour", 4, 3600},
    {"day", 3, 86400},      {"week", 4, 604800},     {"month", 5, 2592000},
    {"year", 4, 31536000},  {"forever", 7, 315360000},
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Any byte up to space is blank, control bytes included; the cast keeps bytes from 0x80 up from
// counting as blank when char is signed.
bool is_blank_byte(char c) { return static_cast<unsigned char>(c) <= 0x20; }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char to_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }


// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
long long days_from_civil(int y, int m, int d) {
    // Counts years from March, so the leap day ends the year. For 1970-01-01: y is 1969, era 4,
    // yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 gives 0.
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<long long>(era) * 146097 + doe - 719468;
}

// Writes no terminator; the returned end is where the caller continues or terminates.
char* put_text(char* p, const char* text) {
    while (*text) *p++ = *text++;
    return p;
}

}  // namespace

// One optional leading minus, then only digits: "-12" passes, while "", "-", "+1" and " 1" do not.
// There is no range check.
BOOL is_integer_string(const char* s) {
    if (!s) return NO;
    if (*s == '-') s++;
    if (!*s) return NO;  // "" and "-" hold no digit
    for (; *s; s++)
        if (!is_digit(*s)) return NO;
    return YES;
}

// Rewrites the first three bytes in place, "nov" to "Nov", then matches those alone, so "november"
// gives 10 too; the index is 0 to 11, or -1 when none matches.
int month_index(char* p) {
    for (int i = 0; i < 3 && p[i]; i++) p[i] = i == 0 ? to_upper(p[i]) : to_lower(p[i]);
    for (int i = 0; i < 12; i++)
        if (strncmp(p, month_names[i], 3) == 0) return i;
    return -1;
}

namespace {

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month is 1 to 12 here, unlike DateFields.month; February of 2000 has 29 days and February of
    // 2100 has 28.
    return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

// The fields of a date as written, before they are checked against the calendar.
struct DateFields {
    // month and weekday start at -1, meaning not read; every form that parses reads both.
    int day = 0, month = -1, year = 0, hour = 0, minute = 0, second = 0;  // month 0-11, year in full
    int weekday = -1;  // as named, 0 for Sunday
    bool two_digit_year = false;  // year holds the two digits alone
};

// A two-digit year of the RFC 850 form, read as RFC 9110 reads it: in the
// century of `now`, unless that puts the date more than 50 years after
// `now`; then in the century before.
int full_year(const DateFields& f, time_t now) {
    const HTCivilTime today = civil_time(now);
    // With today in 2024, 94 gives 2094, which is later than 2074, so it becomes 1994; 30 gives
    // 2030, which is kept. The six fields are compared in order, so a date exactly 50 years ahead
    // to the second stays in this century.
    const int year = static_cast<int>(today.year - today.year % 100) + f.year;
    const int date[6] = {year, f.month + 1, f.day, f.hour, f.minute, f.second};
    const int limit[6] = {static_cast<int>(today.year) + 50, today.month, today.day,
                          today.hour, today.minute, today.second};
    for (int i = 0; i < 6; i++)
        if (date[i] != limit[i]) return date[i] > limit[i] ? year - 100 : year;
    return year;
}

// Reads an HTTP date from left to right: each step takes exactly what its
// form allows there and moves on only past what it took.
class DateReader {
public:
    explicit DateReader(char* p) : p_(p) {}

    char* here() const { return p_; }
    void skip_blanks() {
        while (*p_ == ' ' || *p_ == '\t') p_++;
    }
    bool take(char c) {
        if (*p_ != c) return false;
        p_++;
        return true;
    }
    // Exactly `width` digits.
    bool number(size_t width, int* value) {
        long long n = 0;
        if (!HTReadDecimalSpan(p_, width, 0, 9999, &n)) return false;
        p_ += width;
        *value = static_cast<int>(n);
        return true;
    }
    // A day name, whole or its first three letters, spelt as the forms
    // spell it ("Sun", "Sunday"); *value is its index, 0 for Sunday.
    bool weekday(int* value) {
        // Letters are counted first, so "Sun" and "Sunday" match, while "Sund" and "sun" do not;
        // on failure p_ does not move.
        size_t n = 0;
        while ((p_[n] >= 'A' && p_[n] <= 'Z') || (p_[n] >= 'a' && p_[n] <= 'z')) n++;
        for (int i = 0; i < 7; i++) {
            const char* name = weekday_names[i];
            if ((n == 3 || n == strlen(name)) && strncmp(p_, name, n) == 0) {
                p_ += n;
                *value = i;
                return true;
            }
        }
        return false;
    }
    // A month name as the forms spell it ("Nov"); the text is not changed.
    bool month(int* value) {
        // Case-sensitive and three bytes only: in "November" it takes "Nov" and leaves "ember" for
        // the next step, which then fails.
        for (int i = 0; i < 12; i++)
            if (strncmp(p_, month_names[i], 3) == 0) {
                p_ += 3;
                *value = i;
                return true;
            }
        return false;
    }
    // "HH:MM:SS".
    bool time_of_day(DateFields* f) {
        // Field ranges are checked later, after the whole text has been read.
        return number(2, &f->hour) && take(':') && number(2, &f->minute) && take(':') &&
               number(2, &f->second);
    }
    bool gmt() {
        if (strncmp(p_, "GMT", 3) != 0) return false;
        p_ += 3;
        return true;
    }
    // Nothing but blanks is left.
    bool at_end() {
        skip_blanks();
        return *p_ == '\0';
    }

private:
    char* p_;
};

// "06-Nov-94 08:49:37 GMT"
bool read_rfc850(DateReader& r, DateFields* f) {
    f->two_digit_year = true;
    return r.number(2, &f->day) && r.take('-') && r.month(&f->month) && r.take('-') && r.number(2, &f->year) &&
           r.take(' ') && r.time_of_day(f) && r.take(' ') && r.gmt();
}

// "06 Nov 1994 08:49:37 GMT"
bool read_rfc1123(DateReader& r, DateFields* f) {
    return r.number(2, &f->day) && r.take(' ') && r.month(&f->month) && r.take(' ') && r.number(4, &f->year) &&
           r.take(' ') && r.time_of_day(f) && r.take(' ') && r.gmt();
}

// "Nov  6 08:49:37 1994": the day two digits or a blank and one digit.
bool read_asctime(DateReader& r, DateFields* f) {
    // Two blanks after the month mean a one-digit day, as in "Nov  6"; one blank needs two digits,
    // so "Nov 06" reads and "Nov 6" fails.
    return r.month(&f->month) && r.take(' ') && (r.take(' ') ? r.number(1, &f->day) : r.number(2, &f->day)) &&
           r.take(' ') && r.time_of_day(f) && r.take(' ') && r.number(4, &f->year);
}

}  // namespace

time_t parse_http_time(char* s) {
    if (!s) return 0;
    DateReader r(s);
    r.skip_blanks();
    DateFields f;
    bool read = false;
    // Every form begins with a day name. A comma after it means RFC 1123 or RFC 850, and a blank
    // instead means the asctime form; when no day name reads, p_ still sits on a non-blank byte,
    // so the asctime test fails too.
    if (r.weekday(&f.weekday) && r.take(',')) {
        // One blank after the comma, as between every other two fields.
        if (!r.take(' ')) {
            HTTrace(HT_TRACE_ALL, "ERROR....... Not a valid time format \"%s\"\n", s);
            return 0;
        }
        const char* p = r.here();
        // The third byte after the blank tells the forms apart, as in "06-Nov-94" against "06 Nov
        // 1994"; checking p[0] and p[1] first keeps the look from passing the terminator.
        if (p[0] && p[1] && p[2] == '-') {
            HTTrace(HT_TRACE_ALL, "Format...... Weekday, 00-Mon-00 00:00:00 GMT\n");
            read = read_rfc850(r, &f);
        } else {
            HTTrace(HT_TRACE_ALL, "Format...... Wkd, 00 Mon 0000 00:00:00 GMT\n");
            read = read_rfc1123(r, &f);
        }
    } else if (r.take(' ')) {
        HTTrace(HT_TRACE_ALL, "Trying...... The Wrong time format: %s\n", s);
        HTTrace(HT_TRACE_ALL, "Format...... Wkd Mon 00 00:00:00 0000 GMT\n");
        read = read_asctime(r, &f);
    }
    if (!read || !r.at_end()) {
        HTTrace(HT_TRACE_ALL, "ERROR....... Not a valid time format \"%s\"\n", s);
        return 0;
    }
    if (f.two_digit_year) f.year = full_year(f, time(nullptr));

    long long t = -1;
    // t stays -1 for a field out of range: 24:00:00, a leap second 60, 31 Nov, 29 Feb 1999 and any
    // year before 1970 are all refused here.
    if (f.second <= 59 && f.minute <= 59 && f.hour <= 23 && f.year >= first_year && f.year <= last_year &&
        f.day >= 1 && f.day <= days_in_month(f.year, f.month + 1))
        t = days_from_civil(f.year, f.month + 1, f.day) * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
    // The day name must be the one of the date: a date that contradicts
    // itself is no date.
    if (t >= 0 && f.weekday != civil_time(t).weekday) {
        HTTrace(HT_TRACE_ALL, "ERROR....... Day name is not the date's: \"%s\"\n", s);
        return 0;
    }
    if (t < 0 || t > last_time) {
        HTTrace(HT_TRACE_ALL, "ERROR....... Parsed illegal time: %02d.%02d.%02d %02d:%02d:%02d\n",
                f.day, f.month + 1, f.year - 1900, f.hour, f.minute, f.second);
        return 0;
    }
    // ctime_r prints local time, so the second trace line shows the parsed moment in the server's
    // zone, unlike the GMT text.
    if (HTTraceOn()) {
        time_t result = static_cast<time_t>(t);
        char when[64];
        if (!ctime_r(&result, when)) snprintf(when, sizeof when, "?\n");
        HTTrace(HT_TRACE_ALL, "Time string. %s", s);
        HTTrace(HT_TRACE_ALL, "Parsed...... to %ld seconds, %s", static_cast<long>(t), when);
    }
    return static_cast<time_t>(t);
}

char* put_decimal(char* p, long long value, int width) {
    char digits[24];
    int n = 0;
    // Negating in unsigned arithmetic gives the magnitude of LLONG_MIN too.
    unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value) : value;
    if (value < 0) *p++ = '-';
    // Digits are collected backwards, then zero-padded to width, up to 20: 7 at width 2 gives
    // "07", -5 at width 3 gives "-005", and 2024 at width 2 stays "2024". No terminator is
    // written.
    do digits[n++] = static_cast<char>('0' + magnitude % 10);
    while ((magnitude /= 10) > 0);
    while (n < width && n < 20) digits[n++] = '0';
    while (n > 0) *p++ = digits[--n];
    return p;
}

HTCivilTime civil_time(long long seconds) {
    // The civil date of the day count (days since 1970-01-01), by whole eras
    // of 400 years.
    long long days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    long long of_day = seconds - days * 86400;
    long long z = days + 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    // For 0 seconds: z is 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, giving day 1,
    // month 1 and year 369 + 1600 + 1 = 1970.
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    HTCivilTime civil;
    civil.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    civil.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    civil.year = yoe + era * 400 + (civil.month <= 2);
    civil.hour = static_cast<int>(of_day / 3600);
    civil.minute = static_cast<int>(of_day / 60 % 60);
    civil.second = static_cast<int>(of_day % 60);
    civil.weekday = static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
    return civil;
}

// month runs 1 to 12; 0 wraps to "Dec" and 13 to "Jan".
const char* civil_month_name(int month) { return month_names[(month - 1 + 12) % 12]; }

// Writes text such as "Sun Nov  6 08:49:37 1994", with the day padded by a blank: 24 bytes for a
// four-digit year, with no newline and no terminator.
char* put_asctime(char* p, long long seconds) {
    HTCivilTime civil = civil_time(seconds);
    for (int i = 0; i < 3; i++) *p++ = weekday_names[civil.weekday][i];
    *p++ = ' ';
    for (int i = 0; i < 3; i++) *p++ = month_names[civil.month - 1][i];
    *p++ = ' ';
    if (civil.day < 10) *p++ = ' ';
    p = put_decimal(p, civil.day, 1);
    *p++ = ' ';
    p = put_decimal(p, civil.hour, 2);
    *p++ = ':';
    p = put_decimal(p, civil.minute, 2);
    *p++ = ':';
    p = put_decimal(p, civil.second, 2);
    *p++ = ' ';
    return put_decimal(p, civil.year, 4);
}

// Writes text such as "Sun, 06 Nov 1994 08:49:37 GMT": 29 bytes for a four-digit year, with no
// terminator.
char* put_http_fixdate(char* p, long long seconds) {
    HTCivilTime civil = civil_time(seconds);
    for (int i = 0; i < 3; i++) *p++ = weekday_names[civil.weekday][i];
    p = put_text(p, ", ");
    p = put_decimal(p, civil.day, 2);
    *p++ = ' ';
    p = put_text(p, month_names[civil.month - 1]);
    *p++ = ' ';
    p = put_decimal(p, civil.year, 4);
    *p++ = ' ';
    p = put_decimal(p, civil.hour, 2);
    *p++ = ':';
    p = put_decimal(p, civil.minute, 2);
    *p++ = ':';
    p = put_decimal(p, civil.second, 2);
    return put_text(p, " GMT");
}

const char* http_time_string(const time_t* t) {
    // One static buffer, overwritten by each call; the longest text, for a Wednesday, takes 34
    // bytes with the terminator.
    static char buffer[40];
    // Written by hand rather than by strftime so that no locale changes the names.
    HTCivilTime civil = civil_time(t ? *t : 0);
    char* p = put_text(buffer, weekday_names[civil.weekday]);
    p = put_text(p, ", ");
    p = put_decimal(p, civil.day, 2);
    *p++ = '-';
    p = put_text(p, month_names[civil.month - 1]);
    *p++ = '-';
    p = put_decimal(p, (civil.year % 100 + 100) % 100, 2);
    *p++ = ' ';
    p = put_decimal(p, civil.hour, 2);
    *p++ = ':';
    p = put_decimal(p, civil.minute, 2);
    *p++ = ':';
    p = put_decimal(p, civil.second, 2);
    put_text(p, " GMT");
    // p still points before " GMT", so p[4] is the byte after it.
    p[4] = '\0';
    return buffer;
}

const char* duration_text(const unsigned* seconds) {
    // Two static buffers, overwritten by each call; the result is one or the other.
    static char below_day[40];
    static char whole[64];
    const unsigned total = seconds ? *seconds : 0;
    const unsigned days = total / 86400;
    const int h = static_cast<int>(total % 86400 / 3600);
    const int m = static_cast<int>(total % 3600 / 60);
    const int s = static_cast<int>(total % 60);

    // Worked cases: 3661 gives "01:01:01", 3660 gives "01:01", 3600 gives "1 hours", 120 gives "2
    // mins", 0 gives "0 mins", 90 gives " 0:01:30" with its leading blank, and 30 gives "30 secs".
    if (h && s)
        snprintf(below_day, sizeof below_day, "%02d:%02d:%02d", h, m, s);
    else if (h && m)
        snprintf(below_day, sizeof below_day, "%02d:%02d", h, m);
    else if (h)
        snprintf(below_day, sizeof below_day, "%d hours", h);
    else if (!s)
        snprintf(below_day, sizeof below_day, "%d mins", m);
    else if (m)
        snprintf(below_day, sizeof below_day, " 0:%02d:%02d", m, s);
    else
        snprintf(below_day, sizeof below_day, "%d secs", s);

    if (!days) return below_day;
    // 86400 gives "1 days" and 90000 gives "1 days 1 hours".
    if (h || m || s)
        snprintf(whole, sizeof whole, "%u days %s", days, below_day);
    else
        snprintf(whole, sizeof whole, "%u days", days);
    return whole;
}

namespace {

// *result += number * unit, unless that overflows.
bool add_seconds(unsigned* result, unsigned number, unsigned unit) {
    unsigned seconds, sum;
    if (__builtin_mul_overflow(number, unit, &seconds) || __builtin_add_overflow(*result, seconds, &sum))
        return false;
    *result = sum;
    return true;
}

BOOL too_long(const char* s) {
    HTTrace(HT_TRACE_ALL, "ERROR....... Time specifier too long: %s\n", s);
    return NO;
}

}  // namespace

// The text is changed in place: the whole of it is lower-cased, and it is cut after its last
// non-blank byte.
BOOL parse_time_spec(char* s, int default_unit, unsigned* result) {
    if (!result) return NO;
    *result = 0;
    if (!s || !*s) return NO;
    char* p = s;
    while (*p && is_blank_byte(*p)) p++;
    if (!*p) return NO;

    for (char* q = s; *q; q++) *q = to_lower(*q);
    char* end = s + strlen(s);
    while (end > p && is_blank_byte(end[-1])) end--;
    *end = '\0';

    bool first = true;
    int unitless = 0;  // unit-less numbers so far: hours, then minutes, then seconds
    while (*p) {
        while (*p && is_blank_byte(*p)) p++;
        unsigned number = 0;
        const char* digits = p;
        while (is_digit(*p)) p++;
        long long value = 0;
        // Digits past UINT_MAX are refused as too long; an empty digit run counts as 0.
        if (p > digits && !HTReadDecimalSpan(digits, static_cast<size_t>(p - digits), 0, UINT_MAX, &value))
            return too_long(s);
        number = static_cast<unsigned>(value);
        while (*p && is_blank_byte(*p)) p++;

        // A lone number takes default_unit: "90" with 60 gives 5400 seconds, and a negative
        // default_unit refuses a lone number.
        if (first && !*p) {
            unsigned seconds;
            if (default_unit < 0 || __builtin_mul_overflow(number, static_cast<unsigned>(default_unit), &seconds))
                return too_long(s);
            *result = seconds;
            return YES;
        }
        first = false;

        // Units match by prefix in table order, so "minutes" takes "min" and "days" takes "day"; a
        // month is 30 days, a year 365 days and forever ten such years. For example, "2 days 3
        // hours" gives 172800 + 10800 = 183600.
        const TimeUnit* unit = nullptr;
        for (const auto& u : time_units)
            if (strncmp(p, u.name, u.length) == 0) {
                unit = &u;
                break;
            }
        if (unit) {
            if (!add_seconds(result, number, unit->seconds)) return too_long(s);
            while ((*p >= 'a' && *p <= 'z') || *p == ',') p++;
            continue;
        }

        if (*p != ':' && *p) {
            HTTrace(HT_TRACE_ALL, "ERROR....... Invalid time specifier: %s\n", s);
            return NO;
        }
        // Unit-less numbers take hours, minutes and seconds in turn: "1:30" gives 5400 and
        // "1:30:15" gives 5415, while a fourth number is refused. The count includes every earlier
        // unit-less number.
        static constexpr unsigned colon_units[] = {3600, 60, 1};
        if (unitless == 3) {
            HTTrace(HT_TRACE_ALL, "ERROR....... Too many colons in time specifier: %s\n", s);
            return NO;
        }
        if (!add_seconds(result, number, colon_units[unitless++])) return too_long(s);
        if (*p == ':') p++;
    }
    return YES;
}

BOOL parse_byte_count(const char* s, char default_letter, long long* bytes) {
    if (!s) return NO;
    const char* p = s;
    while (*p && is_blank_byte(*p)) p++;
    const char* digits = p;
    while (is_digit(*p)) p++;
    long long count = 0;
    if (!HTReadDecimalSpan(digits, static_cast<size_t>(p - digits), 0, LLONG_MAX, &count)) {
        HTTrace(HT_TRACE_ALL, "Not a byte count: %s\n", s);
        return NO;
    }
    while (*p && is_blank_byte(*p)) p++;

    // The letter is optional and case-blind; without one, default_letter decides, and its factor
    // must be known.
    char letter = default_letter;
    if (*p) {
        letter = *p++;
        // KB, MB and GB are the letters too.
        if (to_upper(letter) != 'B' && to_upper(*p) == 'B') p++;
    }
    long long factor = 0;
    switch (to_upper(letter)) {
        case 'B': factor = 1; break;
        case 'K': factor = 1024; break;
        case 'M': factor = 1048576; break;
        case 'G': factor = 1073741824; break;
        default: break;
    }
    while (*p && is_blank_byte(*p)) p++;
    if (!factor || *p) {
        HTTrace(HT_TRACE_ALL, "Unknown letter after byte count: %s\n", s);
        return NO;
    }
    // For example, "10 k" gives 10240, "3KB" gives 3072 and "2M" gives 2097152; a product past
    // LLONG_MAX is refused, and *bytes is written only on success.
    if (__builtin_mul_overflow(count, factor, &count)) {
        HTTrace(HT_TRACE_ALL, "Byte count too large: %s\n", s);
        return NO;
    }
    *bytes = count;
    return YES;
}
