#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

#include "HTUtils.h"
#include "timeutil.h"

namespace {

// Runs a test with the local time zone set to New York, so that any use of
// local time in reading or writing GMT dates shows; restores TZ afterwards.
class NewYorkTime : public testing::Test {
protected:
    void SetUp() override {
        const char* tz = getenv("TZ");
        had_tz_ = tz != nullptr;
        if (tz) saved_tz_ = tz;
        setenv("TZ", "America/New_York", 1);
        tzset();
        // Guard: the zone must really be in effect (tzdata installed).
        time_t t = 784111777;
        struct tm local;
        ASSERT_NE(localtime_r(&t, &local), nullptr);
        ASSERT_EQ(local.tm_hour, 3) << "TZ America/New_York is not in effect";
    }
    void TearDown() override {
        if (had_tz_)
            setenv("TZ", saved_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had_tz_ = false;
    std::string saved_tz_;
};

time_t Parse(const char* text) {
    std::string copy = text;  // the parser rewrites month letters in place
    return parse_http_time(copy.data());
}

}  // namespace

TEST_F(NewYorkTime, ReadsHttpDatesInAllThreeFormsAsGmt) {
    struct Case { const char* text; time_t want; };
    const Case cases[] = {
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},
        {"   Sun Nov  6 08:49:37 1994", 784111777},          // leading blanks skipped
        {"Sun Nov 06 08:49:37 1994", 784111777},             // asctime day with a zero
        {"Sun, 06 Nov 1994 08:49:37 GMT \t ", 784111777},   // blanks after the date
        {"Sunday, 06 Nov 1994 08:49:37 GMT", 784111777},     // either length of day name
        {"Sun, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sunday, 27-Mar-94 01:59:59 GMT", 764733599},
        {"Sun, 04 Apr 1999 07:00:00 GMT", 923209200},        // the moment DST began in New York
        {"Sun, 08 Mar 2026 07:00:00 GMT", 1772953200},
        {"Thu, 01 Jan 1970 00:00:01 GMT", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(Parse(c.text), c.want) << c.text;
}

TEST_F(NewYorkTime, ReadsEveryYearOfTheUnsigned32BitRange) {
    struct Case { const char* text; time_t want; };
    const Case cases[] = {
        // Years after 2020 in every form.
        {"Sat, 06 Nov 2021 08:49:37 GMT", 1636188577},
        {"Saturday, 04-Jul-26 16:30:05 GMT", 1783182605},
        {"Sat Jul  4 16:30:05 2026", 1783182605},
        // Two-digit years: of this century, unless more than 50 years
        // ahead (the rule against now is pinned below); these hold until
        // 2049.
        {"Sunday, 06-Nov-05 08:49:37 GMT", 1131266977},
        {"Monday, 06-Nov-00 08:49:37 GMT", 973500577},
        {"Tuesday, 31-Dec-69 23:59:59 GMT", 3155759999},
        {"Thursday, 28-Feb-69 23:59:59 GMT", 3129321599},
        {"Wednesday, 01-Jan-70 00:00:00 GMT", 3155760000},
        {"Saturday, 01-Feb-70 00:00:00 GMT", 3158438400},
        {"Friday, 31-Dec-99 23:59:59 GMT", 946684799},
        {"Saturday, 01-Jan-00 00:00:00 GMT", 946684800},
        // January and February count in the year before for the day
        // arithmetic: leap days, centuries and the months beside them.
        {"Tuesday, 29-Feb-00 12:00:00 GMT", 951825600},
        {"Thu, 29 Feb 1996 00:00:00 GMT", 825552000},
        {"Sun, 31 Jan 1999 23:59:59 GMT", 917827199},
        {"Fri Jan 31 08:00:00 2070", 3158380800},
        {"Sun, 28 Feb 2100 23:59:59 GMT", 4107542399},
        {"Mon Mar  1 00:00:00 2100", 4107542400},    // 2100 has no 29 February
        {"Thu, 01 Jan 2105 00:00:00 GMT", 4260211200},
        // The asctime form carries four digits, all of them count.
        {"Mon Nov  6 08:49:37 2000", 973500577},
        {"Thu Feb 29 12:00:00 2080", 3476433600},
        // The last day of every month, in a leap year and not.
        {"Mon, 31 Jan 1994 12:00:00 GMT", 760017600},
        {"Mon, 28 Feb 1994 12:00:00 GMT", 762436800},
        {"Thu, 31 Mar 1994 12:00:00 GMT", 765115200},
        {"Sat, 30 Apr 1994 12:00:00 GMT", 767707200},
        {"Tue, 31 May 1994 12:00:00 GMT", 770385600},
        {"Thu, 30 Jun 1994 12:00:00 GMT", 772977600},
        {"Sun, 31 Jul 1994 12:00:00 GMT", 775656000},
        {"Wed, 31 Aug 1994 12:00:00 GMT", 778334400},
        {"Fri, 30 Sep 1994 12:00:00 GMT", 780926400},
        {"Mon, 31 Oct 1994 12:00:00 GMT", 783604800},
        {"Wed, 30 Nov 1994 12:00:00 GMT", 786196800},
        {"Sat, 31 Dec 1994 12:00:00 GMT", 788875200},
        {"Tue, 29 Feb 2000 12:00:00 GMT", 951825600},
        {"Fri, 29 Feb 2104 12:00:00 GMT", 4233729600},
        // The last year the time value holds.
        {"Thu, 31 Dec 2105 23:59:59 GMT", 4291747199},
        {"Thu Dec 31 23:59:59 2105", 4291747199},
    };
    for (const auto& c : cases) EXPECT_EQ(Parse(c.text), c.want) << c.text;
}

TEST_F(NewYorkTime, RejectsInvalidDatesWithZero) {
    const char* const cases[] = {
        "Sun, 06 Nov 1969 08:49:37 GMT",   // before 1970
        "Wed, 31 Dec 1969 23:59:59 GMT",
        "Fri, 01 Jan 2106 00:00:00 GMT",   // beyond the 32-bit range
        "Sun, 07 Feb 2106 06:28:15 GMT",
        "Sun Nov  6 08:49:37 2106",
        "Sun, 32 Nov 1994 08:49:37 GMT",   // day 32
        "Sun, 00 Nov 1994 08:49:37 GMT",   // day 0
        "Sun, 06 Nov 1994 24:49:37 GMT",   // hour 24
        "Sun, 06 Nov 1994 08:60:37 GMT",   // minute 60
        "Sun, 06 Nov 1994 08:49:60 GMT",   // second 60: no leap second is taken
        "Sunday, 06-Nov-94 08:49:3",       // shorter than its form
        "Sun, 06 Nov 1994 08:49:3",
        "Sun Nov  6 08:49:37 199",
        "Thu, 01 Jan 1970 00:00:00 GMT",   // the epoch itself means no date
        "Sun, xx Nov 1994 08:49:37 GMT",
        "",
        ",",
    };
    for (const char* c : cases) EXPECT_EQ(Parse(c), 0) << c;
    EXPECT_EQ(parse_http_time(nullptr), 0);
}

TEST_F(NewYorkTime, RejectsWhatNoDateFormAllowsInsteadOfGuessing) {
    const char* const cases[] = {
        // A month that is none.
        "Thu, 01 Foo 2037 00:00:00 GMT",
        "Sun, 31 Foo 1994 08:49:37 GMT",
        "Sunday, 06-Xyz-94 08:49:37 GMT",
        "Sun Foo  6 08:49:37 1994",
        "Sun, 06 No 1994 08:49:37 GMT",
        "Sun, 06 November 1994 08:49:37 GMT",
        // A day the month does not have.
        "Thu, 31 Apr 1994 12:00:00 GMT",
        "Fri, 31 Jun 1994 12:00:00 GMT",
        "Sat, 31 Sep 1994 12:00:00 GMT",
        "Thu, 31 Nov 1994 12:00:00 GMT",
        "Wed, 30 Feb 1994 12:00:00 GMT",
        "Tue, 29 Feb 1994 12:00:00 GMT",   // not a leap year
        "Mon, 29 Feb 2100 12:00:00 GMT",   // a century that is not one
        "Monday, 29-Feb-01 12:00:00 GMT",
        "Tue Feb 29 12:00:00 2001",
        "Wed Apr 31 12:00:00 1994",
        // Fields out of range in the other forms.
        "Sunday, 06-Nov-94 24:00:00 GMT",
        "Sunday, 06-Nov-94 08:60:00 GMT",
        "Sunday, 06-Nov-94 08:49:60 GMT",
        "Sunday, 00-Nov-94 08:49:37 GMT",
        "Sun Nov  0 08:49:37 1994",
        "Sun Nov 32 08:49:37 1994",
        "Sun Nov  6 24:49:37 1994",
        "Sun Nov  6 08:49:60 1994",
        // Anything after the date.
        "Thu, 01 Jan 2037 00:00:00 GMTjunk",
        "Sun, 06 Nov 1994 08:49:37 GMT x",
        "Sunday, 06-Nov-94 08:49:37 GMT+0100",
        "Sun Nov  6 08:49:37 1994 GMT",
        "Sun Nov  6 08:49:37 19945",
        "Sun, 06 Nov 1994 08:49:37 GMT\r",
        // A zone other than GMT, or none.
        "Sun, 06 Nov 1994 08:49:37 UTC",
        "Sun, 06 Nov 1994 08:49:37 +0000",
        "Sun, 06 Nov 1994 08:49:37",
        "Sunday, 06-Nov-94 08:49:37 EST",
        "Sunday, 06-Nov-94 08:49:37",
        // Separators and widths the forms do not have.
        "Sun, 06 Nov 1994 08:49:37  GMT",
        "Sun, 06 Nov 1994 08.49.37 GMT",
        "Sun, 06 Nov 1994 08:49 GMT",
        "Sun, 06  Nov 1994 08:49:37 GMT",
        "Sun, 6 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 94 08:49:37 GMT",
        "Sun, 06 Nov 01994 08:49:37 GMT",
        "Sun, 06\tNov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 8:49:37 GMT",
        "Sun, 06 Nov 1994 +8:49:37 GMT",
        "Sun, 06 Nov 1994 -8:49:37 GMT",
        "Sunday, 06-Nov-1994 08:49:37 GMT",
        "Sunday, 06 Nov-94 08:49:37 GMT",
        "Sun Nov 6 08:49:37 1994",
        "Sun  Nov  6 08:49:37 1994",
        "Sun Nov  6  08:49:37 1994",
        "Sun Nov  6 08:49:37  1994",
        // Names and the zone in another case than HTTP's.
        "Sun, 06 nov 1994 08:49:37 GMT",
        "Sun, 06 NOV 1994 08:49:37 GMT",
        "Sunday, 06-nov-94 08:49:37 GMT",
        "Sun nov  6 08:49:37 1994",
        "Sun, 06 Nov 1994 08:49:37 gmt",
        "Sunday, 06-Nov-94 08:49:37 Gmt",
        "SUN, 06 Nov 1994 08:49:37 GMT",
        "sun, 06 Nov 1994 08:49:37 GMT",
        "SUNDAY, 06-Nov-94 08:49:37 GMT",
        "sun Nov  6 08:49:37 1994",
        // A day name that is not the date's.
        "Mon, 06 Nov 1994 08:49:37 GMT",
        "Monday, 06-Nov-94 08:49:37 GMT",
        "Sat Nov  6 08:49:37 1994",
        "Fri, 31 Dec 1988 23:59:59 GMT",   // 31 December 2088 was a Friday, 1988 a Saturday
        "Friday, 31-Dec-88 23:59:59 GMT",
        "Sun, 06 Nov 2021 08:49:37 GMT",
        // No blank after the comma, or more than one, or a TAB.
        "Sun,06 Nov 1994 08:49:37 GMT",
        "Sunday,06-Nov-94 08:49:37 GMT",
        "Wednesday,01-Jan-70 00:00:01 GMT",
        "Sun,  06 Nov 1994 08:49:37 GMT",
        "Sun,    06 Nov 1994 08:49:37 GMT",
        "Sunday,  06-Nov-94 08:49:37 GMT",
        "Sun,\t06 Nov 1994 08:49:37 GMT",
        "Sun, \t06 Nov 1994 08:49:37 GMT",
        // 1970 in two digits is 2070 (not yet 50 years ahead), a Wednesday.
        "Thursday, 01-Jan-70 00:00:01 GMT",
        // A blank at the end where the zone should be.
        "Sun, 06 Nov 1994 08:49:37 ",
        "Sunday, 06-Nov-94 08:49:37 ",
        // A day name that is none, or none at all.
        "Foo, 06 Nov 1994 08:49:37 GMT",
        "Sund, 06 Nov 1994 08:49:37 GMT",
        "Su, 06 Nov 1994 08:49:37 GMT",      // two letters are no day name
        "Su, 06-Nov-94 08:49:37 GMT",
        "Su Nov  6 08:49:37 1994",
        "S, 06 Nov 1994 08:49:37 GMT",
        "06 Nov 1994 08:49:37 GMT",
        ", 06 Nov 1994 08:49:37 GMT",
        "Xyz Nov  6 08:49:37 1994",
        "Nov  6 08:49:37 1994",
        "Sun",
        "Sun,",
        "Sun ",
    };
    for (const char* c : cases) EXPECT_EQ(Parse(c), 0) << c;
}

// RFC 9110: a two-digit year is of this century, unless that puts the date
// more than 50 years after now; then of the century before. Rows made
// against the clock, around its 50 years ahead to the second.
TEST(ParseHttpTime, ReadsATwoDigitYearByTheFiftyYearRule) {
    const time_t now = time(nullptr);
    struct tm today;
    ASSERT_NE(gmtime_r(&now, &today), nullptr);
    const int year = today.tm_year + 1900;
    // The same moment `years` on (the 28th for 29 February), `seconds`
    // later: the time, and how RFC 850 writes it.
    auto moment = [&](int years, int seconds, std::string* written) {
        struct tm when = today;
        when.tm_year += years;
        if (when.tm_mon == 1 && when.tm_mday == 29) when.tm_mday = 28;
        when.tm_sec += seconds;
        const time_t t = timegm(&when);
        struct tm parts;
        gmtime_r(&t, &parts);
        char text[64];
        strftime(text, sizeof text, "%A, %d-%b-%y %H:%M:%S GMT", &parts);
        *written = text;
        return t;
    };
    // Each date is written with its own day name: a wrong century reads
    // a day name that is not the date's, and no date.
    struct Case {
        int years, seconds;  // the date, from now
    };
    const Case cases[] = {
        {0, 0},
        {-1, 0},
        {49, 0},
        {50, -60},  // just within 50 years ahead
        {-50, 60},  // its two digits 50 years ahead would be just beyond
        {-49, 0},
        {-30, 0},
    };
    for (const Case& c : cases) {
        if (year + c.years < 1970 || year + c.years > 2105) continue;  // outside what a time holds
        std::string written;
        const time_t want = moment(c.years, c.seconds, &written);
        EXPECT_EQ(Parse(written.c_str()), want) << written;
    }
}

TEST(ParseHttpTime, LeavesTheTextAsItWas) {
    char lower[] = "Sun, 06 nOV 1994 08:49:37 GMT";
    EXPECT_EQ(parse_http_time(lower), 0);
    EXPECT_STREQ(lower, "Sun, 06 nOV 1994 08:49:37 GMT");
    char date[] = "Sun, 06 Nov 1994 08:49:37 GMT";
    EXPECT_EQ(parse_http_time(date), 784111777);
    EXPECT_STREQ(date, "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST_F(NewYorkTime, WritesGmtDatesThatReadBackToTheSameTime) {
    struct Case { time_t t; const char* want; };
    const Case cases[] = {
        {784111777, "Sunday, 06-Nov-94 08:49:37 GMT"},
        {783496800, "Sunday, 30-Oct-94 06:00:00 GMT"},      // end of DST 1994 in New York
        {923209200, "Sunday, 04-Apr-99 07:00:00 GMT"},
        {946684799, "Friday, 31-Dec-99 23:59:59 GMT"},
        {1767225600, "Thursday, 01-Jan-26 00:00:00 GMT"},
        {1772953200, "Sunday, 08-Mar-26 07:00:00 GMT"},
        {1783182605, "Saturday, 04-Jul-26 16:30:05 GMT"},
    };
    for (const auto& c : cases) {
        std::string written = http_time_string(&c.t);
        EXPECT_EQ(written, c.want) << c.t;
        EXPECT_EQ(Parse(written.c_str()), c.t) << written;
    }
}

TEST(HttpTimeString, ReusesOneBufferAndTakesNullAsTimeZero) {
    time_t a = 784111777;
    time_t b = 1;
    const char* first = http_time_string(&a);
    const char* second = http_time_string(&b);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(second, "Thursday, 01-Jan-70 00:00:01 GMT");
    EXPECT_STREQ(http_time_string(nullptr), "Thursday, 01-Jan-70 00:00:00 GMT");
}

TEST(HttpTimeString, WritesWhatTheCLibraryWouldOverTheWholeRange) {
    // Weekdays, leap days and centuries from 1970 to 2106, without gmtime:
    // the HTTP date and the asctime form of the old log format.
    for (long long t = 0; t <= 0xFFFFFFFFLL; t += 997 * 3600LL + 13) {
        time_t when = static_cast<time_t>(t);
        struct tm parts;
        ASSERT_NE(gmtime_r(&when, &parts), nullptr);
        char want[64];
        strftime(want, sizeof want, "%A, %d-%b-%y %H:%M:%S GMT", &parts);  // the C locale's names
        ASSERT_STREQ(http_time_string(&when), want) << t;
        strftime(want, sizeof want, "%a %b %e %H:%M:%S %Y", &parts);
        char stamp[64];
        *put_asctime(stamp, t) = '\0';
        ASSERT_STREQ(stamp, want) << t;
        // The form with a four-digit year, which reads back to the same time.
        strftime(want, sizeof want, "%a, %d %b %Y %H:%M:%S GMT", &parts);
        *put_http_fixdate(stamp, t) = '\0';
        ASSERT_STREQ(stamp, want) << t;
        if (t > 0 && t <= 4291747199) {  // 1970 to 2105 read back
            ASSERT_EQ(parse_http_time(stamp), when) << stamp;
        }
    }
}

TEST(MonthIndex, NormalisesTheLettersAndKnowsOnlyMonths) {
    struct Case { const char* in; int want; const char* after; };
    const Case cases[] = {
        {"Jan", 0, "Jan"}, {"dec", 11, "Dec"}, {"sEPtember", 8, "September"},
        {"Foo", -1, "Foo"}, {"MA", -1, "Ma"}, {"", -1, ""}, {"jAN", 0, "Jan"},
    };
    for (const auto& c : cases) {
        std::string s = c.in;
        EXPECT_EQ(month_index(s.data()), c.want) << c.in;
        EXPECT_EQ(s, c.after) << c.in;
    }
}

TEST(IsIntegerString, NeedsAtLeastOneDigit) {
    struct Case { const char* s; BOOL want; };
    const Case cases[] = {
        {"0", YES}, {"123", YES}, {"-42", YES},
        {nullptr, NO}, {"", NO}, {"-", NO}, {"--1", NO}, {"+1", NO},
        {"12a", NO}, {" 1", NO}, {"1 ", NO}, {"1-", NO},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_integer_string(c.s), c.want) << (c.s ? c.s : "(null)");
}

TEST(DurationText, WritesEachShapeOfDuration) {
    struct Case { unsigned seconds; const char* want; };
    const Case cases[] = {
        {0, "0 mins"},
        {45, "45 secs"},
        {60, "1 mins"},
        {90, " 0:01:30"},
        {3600, "1 hours"},
        {5400, "01:30"},
        {3605, "01:00:05"},
        {5415, "01:30:15"},
        {86400, "1 days"},
        {90000, "1 days 1 hours"},
        {86400 * 3 + 45, "3 days 45 secs"},
        {86400 + 5415, "1 days 01:30:15"},
        {4294967295u, "49710 days 06:28:15"},
    };
    for (const auto& c : cases) EXPECT_STREQ(duration_text(&c.seconds), c.want) << c.seconds;
    EXPECT_STREQ(duration_text(nullptr), "0 mins");
}

TEST(ParseTimeSpec, ReadsNumbersUnitsAndColonForms) {
    struct Case { const char* spec; int default_unit; unsigned want; };
    const Case cases[] = {
        {"90", 86400, 90 * 86400},
        {"  90  ", 1, 90},
        {"1:30", 1, 5400},
        {"1:30:15", 1, 5415},
        {"2 hours, 30 mins", 1, 9000},
        {"1 day 2:30", 1, 95400},
        {"2 Weeks", 1, 1209600},
        {"1 hour 30", 1, 111600},   // a unit-less number after a unit counts as hours
        {"3 secs", 86400, 3},
        {"1 month", 1, 2592000},
        {"1 year", 1, 31536000},
        {"1 forever", 1, 315360000},
        {"forever", 1, 0},          // a unit word alone adds nothing
        {"1DAY,2HOURS", 1, 93600},
        {"5:", 1, 18000},
    };
    for (const auto& c : cases) {
        std::string s = c.spec;
        unsigned got = 12345;
        EXPECT_EQ(parse_time_spec(s.data(), c.default_unit, &got), YES) << c.spec;
        EXPECT_EQ(got, c.want) << c.spec;
    }
}

TEST(ParseTimeSpec, FailsWithWhatWasAddedBeforeTheFault) {
    struct Case { const char* spec; unsigned partial; };
    const Case cases[] = {
        {"10 fortnights", 0},
        {"1:2:3:4", 3600 + 120 + 3},
        {"2 hours 5 jiffies", 7200},
        {"1 day x", 86400},
        {"", 0},
        {"   ", 0},
    };
    for (const auto& c : cases) {
        std::string s = c.spec;
        unsigned got = 12345;
        EXPECT_EQ(parse_time_spec(s.data(), 1, &got), NO) << c.spec;
        EXPECT_EQ(got, c.partial) << c.spec;
    }
    unsigned got = 12345;
    EXPECT_EQ(parse_time_spec(nullptr, 1, &got), NO);
    EXPECT_EQ(got, 0u);
}

TEST(ParseTimeSpec, LowerCasesAndTrimsInPlaceAndTracesTheRejectedText) {
    int saved = HTTraceFlag;
    HTTraceFlag = 1;
    char spec[] = "  NOW  \t";
    unsigned got;
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse_time_spec(spec, 1, &got), NO);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(spec, "  now");
    EXPECT_EQ(err, "ERROR....... Invalid time specifier:   now\n");

    char colons[] = "1:2:3:4";
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse_time_spec(colons, 1, &got), NO);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR....... Too many colons in time specifier: 1:2:3:4\n");
    HTTraceFlag = saved;
}

TEST(ParseByteCount, ReadsDigitsAndASizeLetter) {
    struct Case { const char* s; char default_letter; long long want; };
    const Case cases[] = {
        {"5M", 'B', 5242880},
        {"512 b", 'K', 512},
        {"100", 'K', 102400},
        {"100", 'B', 100},
        {"  7k", 'B', 7168},
        {"10MB", 'B', 10485760},
        {"3 kb \r\n", 'B', 3072},
        {"2G", 'B', 2147483648LL},  // beyond a 32-bit int
        {"8g", 'B', 8589934592LL},
        {"0", 'M', 0},
        {"9223372036854775807", 'B', LLONG_MAX},
        {"9007199254740991K", 'B', 9007199254740991LL * 1024},
    };
    for (const auto& c : cases) {
        long long got = -7;
        EXPECT_TRUE(parse_byte_count(c.s, c.default_letter, &got)) << c.s;
        EXPECT_EQ(got, c.want) << c.s;
    }
}

TEST(ParseByteCount, RefusesSignsOtherLettersAndCountsPast64Bits) {
    const char* const cases[] = {
        "-2K", "+4", "-0", "", "   ", "M", "3x", "5 # a comment", "10 M x", "10 Mx", "2 BB", "1.5M", "0x10",
        "9223372036854775808", "99999999999999999999999999", "9007199254740992K", "9999999999G",
    };
    for (const char* c : cases) {
        long long got = -7;
        EXPECT_FALSE(parse_byte_count(c, 'K', &got)) << c;
        EXPECT_EQ(got, -7) << c;
    }
    long long got = -7;
    EXPECT_FALSE(parse_byte_count(nullptr, 'K', &got));
    EXPECT_FALSE(parse_byte_count("1", 'X', &got));  // no default size either
    EXPECT_EQ(got, -7);
}

TEST_F(NewYorkTime, ADateFieldHoldingAnythingButDigitsIsNoDate) {
    const char* const cases[] = {
        "Sun, 06 Nov 19x4 08:49:37 GMT",   // year
        "Sun, 06 Nov 1994 0x:49:37 GMT",   // hour
        "Sun, 06 Nov 1994 08:4+:37 GMT",   // minute
        "Sun, 06 Nov 1994 08:49:3- GMT",   // second
        "Sun, 0/ Nov 1994 08:49:37 GMT",   // day: a byte below '0' once read as digit
        "Sunday, 06-Nov-9: 08:49:37 GMT",  // two-digit year: ':' sits just above '9'
        "Sunday, 06-Nov-94 -8:49:37 GMT",
        "Sun Nov  6 08:49:37 19 4",        // asctime year with a blank
        "Sun Nov  6 08:49: 7 1994",
    };
    for (const char* c : cases) EXPECT_EQ(Parse(c), 0) << c;
    // The day of the asctime form may still start with a blank.
    EXPECT_EQ(Parse("Sun Nov  6 08:49:37 1994"), 784111777);
}

TEST(ParseTimeSpec, ADurationThatOverflowsFailsInsteadOfWrapping) {
    struct Case { const char* spec; int unit; unsigned partial; };
    const Case cases[] = {
        {"4294967296", 1, 0},                  // the number itself
        {"99999999999999999999 secs", 1, 0},
        {"4294967295", 2, 0},                  // a lone number times its unit
        {"1 day 50000 days", 1, 86400},        // one product of many
        {"136 years 1 year", 1, 136u * 31536000u},  // the sum
        {"1193047:0:0", 1, 0},                 // hours of a colon form
    };
    for (const auto& c : cases) {
        std::string s = c.spec;
        unsigned got = 12345;
        EXPECT_EQ(parse_time_spec(s.data(), c.unit, &got), NO) << c.spec;
        EXPECT_EQ(got, c.partial) << c.spec;
    }
    std::string largest = "4294967295";
    unsigned got = 0;
    EXPECT_EQ(parse_time_spec(largest.data(), 1, &got), YES);
    EXPECT_EQ(got, 4294967295u);
}
