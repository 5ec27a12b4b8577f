// HTFTPList: the lines of FTP directory listings: the entry callback of the
// listing page and the parsers of long Unix-style, VMS and name-only lines.
#include "HTFTPList.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HTAccess.h"
#include "HTDirBrw.h"
#include "HTError.h"
#include "HTFormat.h"
#include "HTString.h"

namespace {

constexpr const char* kModule = "HTFTP.c";

// Set until the first line of a listing has been parsed.
BOOL first_line = YES;

char* copy_of(const std::string& s, const char* label) { return HTStrDup(s.c_str(), kModule, label); }

// A size or block count: the `length` bytes at s are decimal digits and
// nothing else; false otherwise.
bool read_size(const char* s, size_t length, long long* value) {
    return HTReadDecimalSpan(s, length, 0, LLONG_MAX, value);
}

// Blocks of 512 bytes, held below overflow.
long long blocks_size(long long blocks) { return blocks > LLONG_MAX / 512 ? LLONG_MAX : blocks * 512; }

}  // namespace

// Returns 1 with info filled for the next listing entry, 0 once the data ends, and HT_ERROR on a
// read error or null argument. first_line is one flag shared by every listing, so it goes back to
// YES at the end of each listing so that the next listing's opening line gets the first-line
// checks.
int HTFTP_get_dir_entry(HTFTPDataCon* data, HTFTPFileInfo* info) {
    HTInputSocket* in = data ? data->net.input : nullptr;
    if (!in || !info) return HT_ERROR;
    const bool vms = data->ctrl && data->ctrl->server_type == FTP_VMS;
    std::string line;
    bool too_long = false;
    for (;;) {
        if (in->input_pointer >= in->input_limit && HTInputSocket_refill(in) <= 0) {
            first_line = YES;
            if (in->error) {
                errno = in->error;
                HTErrorSys(data->net.request, HTSev_Fatal, NO, "read");
                return HT_ERROR;
            }
            return 0;
        }
        // Take the buffered bytes up to a line end.
        char* p = in->input_pointer;
        char* end = p;
        while (end < in->input_limit && *end != '\n' && *end != '\r') ++end;
        size_t length = static_cast<size_t>(end - p);
        // The limit counts the whole line across refills, and the rest of an over-long line is
        // dropped up to its line end, so no part of it is parsed as an entry.
        if (!too_long && line.size() + length > HTFTP_MAX_TEXT) {
            HTTrace(HT_TRACE_PROT, "FTP......... Listing line too long, skipped\n");
            too_long = true;
            line.clear();
        }
        if (!too_long) line.append(p, length);
        in->input_pointer = end;
        // The buffer ended in the middle of a line, so the partial text stays in line and the loop
        // refills and keeps appending.
        if (end == in->input_limit) continue;
        // Only one end byte is consumed, so CR LF yields an empty line after the LF, which the
        // next check skips.
        ++in->input_pointer;  // the CR or LF
        if (too_long || line.empty()) {
            too_long = false;
            line.clear();
            continue;
        }
        // A VMS name whose line ends in a digit, such as "FOO.TXT;1", has its sizes and date on
        // the next line. Because line is not cleared, that next line is appended straight after
        // it.
        if (vms && isdigit(static_cast<unsigned char>(line.back()))) continue;  // joined with the next line
        // The parsers cut and rewrite the text in place, so they get the writable buffer of line.
        BOOL entry = parse_dir_entry(data, line.data(), first_line, info);
        first_line = NO;
        if (entry) return 1;
        line.clear();
    }
}

// Picks a parser by the control connection's server type. Only Unix-like types skip a first
// "total" or notice line, and for those types other than WINNT the first line also settles a
// guessed server type.
BOOL parse_dir_entry(HTFTPDataCon* data, char* line, BOOL first, HTFTPFileInfo* info) {
    HTFTPCtrlCon* ctrl = data ? data->ctrl : nullptr;
    if (!ctrl || !line || !info) return NO;
    switch (ctrl->server_type) {
    case FTP_MACHTEN:
    case FTP_UNIX:
    case FTP_MACFTPD:
    case FTP_WINNT:
        if (first) {
            // Only a "total" line or a notice opens the listing; servers
            // that send neither begin with an entry.
            bool total = strncmp(line, "total ", 6) == 0;
            bool notice = strstr(line, "not available") != nullptr;
            if (ctrl->server_type != FTP_WINNT) {
                // A guessed Unix server whose first line is a notice with no "total" is demoted to
                // FTP_GENERIC, so later lines are taken as bare names.
                if (ctrl->type_unsure && !total && notice) {
                    HTTrace(HT_TRACE_PROT, "FTP......... No, this isn't a UNIX server anyway :-(\n");
                    ctrl->server_type = FTP_GENERIC;
                }
                ctrl->type_unsure = NO;
            }
            if (total || notice) return NO;
        }
        return parse_unix_line(line, info);
    case FTP_VMS:
        return parse_vms_line(line, info);
    case FTP_TCPC:
    case FTP_NCSA: {
        size_t length = strlen(line);
        // A trailing '/' marks a directory, for example "docs/" becomes "docs". A lone "/" is kept
        // as a name.
        bool dir = length > 1 && line[length - 1] == '/';
        if (dir) line[length - 1] = '\0';
        info->name = HTStrDup(line, kModule, "parse_dir_entry");
        info->mode = dir ? S_IFDIR : S_IFREG;
        return YES;
    }
    default:
        // Unknown server types take the whole line as a regular file's name.
        info->name = HTStrDup(line, kModule, "parse_dir_entry");
        info->mode = S_IFREG;
        return YES;
    }
}

// Builds a mode from an "ls -l" permission string. Input shorter than 10 characters or null is
// padded with '-', so the missing positions add no bits. 's' or 't' means execute plus the special
// bit, and 'S' or 'T' means the special bit alone. For example, "drwxr-sr-x" gives S_IFDIR |
// 02755.
mode_t HTFTP_parse_mode(const char* permissions) {
    char p[10];
    for (int i = 0; i < 10; ++i) p[i] = '-';
    if (permissions) memcpy(p, permissions, strnlen(permissions, 10));
    mode_t mode = p[0] == 'd' ? S_IFDIR : p[0] == 'l' ? S_IFLNK : S_IFREG;
    struct Triple {
        int at;
        mode_t r, w, x, special;
        char set, set_only;
    };
    const Triple triples[3] = {{1, S_IRUSR, S_IWUSR, S_IXUSR, S_ISUID, 's', 'S'},
                               {4, S_IRGRP, S_IWGRP, S_IXGRP, S_ISGID, 's', 'S'},
                               {7, S_IROTH, S_IWOTH, S_IXOTH, S_ISVTX, 't', 'T'}};
    for (const Triple& t : triples) {
        if (p[t.at] == 'r') mode |= t.r;
        if (p[t.at + 1] == 'w') mode |= t.w;
        char x = p[t.at + 2];
        if (x == 'x') mode |= t.x;
        if (x == t.set) mode |= t.x | t.special;
        if (x == t.set_only) mode |= t.special;
    }
    return mode;
}

namespace {
// Moves past blanks, then past the field that follows; the field's start.
char* next_field(char** cursor) {
    // At the end of the text the returned start equals the new cursor, which callers read as an
    // empty field.
    char* p = *cursor;
    while (*p == ' ' || *p == '\t') ++p;
    char* start = p;
    while (*p && *p != ' ' && *p != '\t') ++p;
    *cursor = p;
    return start;
}

char* skip_blanks(char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}
}  // namespace

// Expects permissions, links, owner, then either group or size, then a 12-character date and the
// name. A numeric fourth field not followed by a digit means there is no group: in "-rw-r--r-- 1
// ftp 1024 Jan 12 10:30 a.txt", "1024" is the size. In "ftp 100 1024 Jan", the "100" is taken as
// the group.
BOOL parse_unix_line(char* line, HTFTPFileInfo* info) {
    if (!line || !info) return NO;
    char* cursor = line;
    char* fields[4];
    size_t lengths[4];
    for (int i = 0; i < 4; ++i) {
        fields[i] = next_field(&cursor);
        lengths[i] = static_cast<size_t>(cursor - fields[i]);
        if (!lengths[i]) return NO;
    }
    std::string permissions(fields[0], lengths[0]);
    std::string owner(fields[2], lengths[2]);
    std::string group;
    long long number = 0;
    const char* size_text;
    size_t size_length;
    if (read_size(fields[3], lengths[3], &number) && !isdigit(static_cast<unsigned char>(*skip_blanks(cursor)))) {
        size_text = fields[3];  // no group column
        size_length = lengths[3];
    } else {
        group.assign(fields[3], lengths[3]);
        size_text = next_field(&cursor);
        size_length = static_cast<size_t>(cursor - size_text);
        if (!size_length) return NO;
    }
    long long size = 0;
    // A size that is not plain digits is kept as 0 rather than rejecting the line.
    if (!read_size(size_text, size_length, &size)) size = 0;

    char* date = skip_blanks(cursor);
    // The date is either "Jan 12 10:30" or "Jan 12  2020", both exactly 12 characters.
    if (strnlen(date, 12) < 12) return NO;
    char date_text[13];
    memcpy(date_text, date, 12);
    date_text[12] = '\0';
    time_t when = HTStrpTime(date_text);
    if (!when) return NO;
    char* name = skip_blanks(date + 12);
    if (!*name) return NO;
    mode_t mode = HTFTP_parse_mode(permissions.c_str());
    // For a symbolic link the " -> target" part is cut off, leaving only the link's own name.
    if (S_ISLNK(mode))
        if (char* arrow = strstr(name, " -> ")) *arrow = '\0';

    info->name = HTStrDup(name, kModule, "parse_unix_line");
    info->owner = copy_of(owner, "parse_unix_line");
    // Without a group column the group is stored as an empty string.
    info->group = copy_of(group, "parse_unix_line");
    info->mode = mode;
    info->size = static_cast<off_t>(size);
    info->date = when;
    return YES;
}

// The name runs up to ';' and is lower-cased, with a ".z" or "_z" ending turned back to capital Z.
// The first ".dir" found anywhere ends the name and marks a directory. The date and size come from
// the text after ';'.
BOOL parse_vms_line(char* line, HTFTPFileInfo* info) {
    if (!line || !info) return NO;
    char* semi = strchr(line, ';');
    if (!semi) return NO;
    *semi = '\0';
    for (char* p = line; *p; ++p) *p = HTAsciiLower(*p);
    size_t length = strlen(line);
    if (length >= 4 && (line[length - 2] == '.' || line[length - 2] == '_') && line[length - 1] == 'z')
        line[length - 1] = 'Z';
    mode_t mode = S_IFREG;
    if (char* dir = strstr(line, ".dir")) {
        *dir = '\0';
        mode = S_IFDIR;
    }

    // Tabs to blanks, runs of blanks to one.
    char* rest = semi + 1;
    char* out = rest;
    for (char* p = rest; *p; ++p) {
        char c = *p == '\t' ? ' ' : *p;
        if (c == ' ' && out > rest && out[-1] == ' ') continue;
        *out++ = c;
    }
    *out = '\0';

    time_t when = 0;
    char* dash = strchr(rest, '-');
    // The first '-' preceded by a digit, followed by a letter and with another '-' three places on
    // marks a date such as "12-JAN-2024 10:30". After blanks are squeezed, " 5-JAN-…" starts at
    // the blank, which HTVMSStrpTime skips.
    if (dash && dash - rest >= 2 && strnlen(dash, 10) >= 10 && isdigit(static_cast<unsigned char>(dash[-1])) &&
        isalpha(static_cast<unsigned char>(dash[1])) && dash[4] == '-') {
        std::string date(dash - 2);
        when = HTVMSStrpTime(date.data());
        if (!when) return NO;
        // Cutting at the date keeps the date's digits out of the size search below.
        dash[-2] = '\0';  // the size is looked for before the date
    }

    long long size = 0;
    // "used/allocated" block counts, for example "3/6", give 3 * 512 = 1536 bytes. When used
    // exceeds allocated, the used count is taken as it is.
    if (char* slash = strchr(rest, '/')) {
        char* start = slash;
        while (start > rest && HTIsAsciiDigit(start[-1])) --start;
        long long used = 0, allocated = 0;
        size_t allocated_length = strspn(slash + 1, "0123456789");
        if (read_size(start, static_cast<size_t>(slash - start), &used)) {
            if (read_size(slash + 1, allocated_length, &allocated) && used <= allocated)
                size = blocks_size(used);
            else
                size = used;
        }
    } else {
        char* cursor = rest;
        // Without a slash, the first all-digit field after the version is a block count, so "1 4
        // …" gives 2048.
        next_field(&cursor);  // the version number
        for (;;) {
            char* field = next_field(&cursor);
            size_t field_length = static_cast<size_t>(cursor - field);
            if (!field_length) break;
            long long blocks;
            if (read_size(field, field_length, &blocks)) {
                size = blocks_size(blocks);
                break;
            }
        }
    }

    info->name = HTStrDup(line, kModule, "parse_vms_line");
    info->mode = mode;
    info->size = static_cast<off_t>(size);
    info->date = when;
    return YES;
}

// Compares only the first three characters, which must be upper case. The index 0..11 fits tm_mon.
int HTStrpMonth(const char* month) {
    static const char* const names[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    if (!month) return -1;
    for (int i = 0; i < 12; ++i)
        if (!strncmp(month, names[i], 3)) return i;
    return -1;
}

namespace {
// The current local time broken down; false when the system can't give it.
bool now_local(time_t* now, struct tm* tm) {
    // These statics are shared by all calls, so localtime_r runs only when the second changes.
    // tm_isdst is set to -1 so that mktime decides daylight saving.
    static time_t last = static_cast<time_t>(-1);
    static struct tm last_tm;
    *now = time(nullptr);
    if (*now == static_cast<time_t>(-1)) return false;
    if (*now != last) {
        if (!localtime_r(now, &last_tm)) return false;
        last = *now;
    }
    *tm = last_tm;
    tm->tm_isdst = -1;
    return true;
}

// mktime for listing dates. The C library looks at the zone file on every
// mktime; a listing has thousands of dates, mostly of a few days, so the
// start of the latest day is kept and each result is checked against the
// zone by localtime_r (exact across daylight-saving changes).
time_t local_mktime(struct tm* tm) {
    // The cached day start is shared by all calls. A day change, or a failing mktime on the day
    // start, falls back to plain mktime.
    static int day_year = -1, day_mon = -1, day_mday = -1;
    static time_t day_start = 0;
    if (tm->tm_year != day_year || tm->tm_mon != day_mon || tm->tm_mday != day_mday) {
        struct tm start = *tm;
        start.tm_hour = start.tm_min = start.tm_sec = 0;
        start.tm_isdst = -1;
        time_t t = mktime(&start);
        if (t == static_cast<time_t>(-1)) return mktime(tm);
        day_year = tm->tm_year, day_mon = tm->tm_mon, day_mday = tm->tm_mday, day_start = t;
    }
    // Adding seconds to midnight is wrong across a daylight-saving change, for example 02:30 on a
    // day clocks jump forward. The round trip through localtime_r catches that and hands the case
    // to mktime.
    time_t t = day_start + tm->tm_hour * 3600 + tm->tm_min * 60 + tm->tm_sec;
    struct tm check;
    if (localtime_r(&t, &check) && check.tm_year == tm->tm_year && check.tm_mon == tm->tm_mon &&
        check.tm_mday == tm->tm_mday && check.tm_hour == tm->tm_hour && check.tm_min == tm->tm_min &&
        check.tm_sec == tm->tm_sec)
        return t;
    return mktime(tm);
}

// A run of one to `digits` decimal digits at *p making a number of lo..hi,
// moving past it.
bool read_number(const char** p, size_t digits, int lo, int hi, int* value) {
    // All digits are counted first, so "123" is refused for a two-digit day instead of being read
    // as 12.
    size_t n = 0;
    while (HTIsAsciiDigit((*p)[n])) ++n;
    long long v;
    if (n > digits || !HTReadDecimalSpan(*p, n, lo, hi, &v)) return false;
    *p += n;
    *value = static_cast<int>(v);
    return true;
}

// Only spaces count as blanks here, not tabs.
bool only_blanks(const char* p) {
    while (*p == ' ') ++p;
    return *p == '\0';
}
}  // namespace

// Reads the Unix listing date and returns 0 on any failure. The first three characters are
// upper-cased in the caller's buffer. The year starts as the current one from now_local.
time_t HTStrpTime(char* datestr) {
    time_t now;
    struct tm tm;
    if (!now_local(&now, &tm)) {
        HTTrace(HT_TRACE_PROT, "HTStrpTime.. Can't get current time.\n");
        return 0;
    }
    if (!datestr || strnlen(datestr, 3) < 3) return 0;
    for (int i = 0; i < 3; ++i) datestr[i] = HTAsciiUpper(datestr[i]);
    int month = HTStrpMonth(datestr);
    if (month < 0) {
        HTTrace(HT_TRACE_PROT, "HTStrpMonth. Couldn't resolve date.\n");
        return 0;
    }
    const char* p = datestr + 3;
    while (*p == ' ') ++p;
    int day;
    if (!read_number(&p, 2, 1, 31, &day)) return 0;
    while (*p == ' ') ++p;
    tm.tm_mon = month;
    tm.tm_mday = day;
    tm.tm_sec = 0;
    if (strchr(p, ':')) {
        int hours, minutes;
        if (!read_number(&p, 2, 0, 23, &hours) || *p++ != ':' || !read_number(&p, 2, 0, 59, &minutes) ||
            !only_blanks(p))
            return 0;
        tm.tm_hour = hours;
        tm.tm_min = minutes;
        // mktime may normalise its argument, so a copy is tried and tm keeps the fields needed for
        // the year step.
        struct tm copy = tm;
        time_t when = local_mktime(&copy);
        if (when != static_cast<time_t>(-1) && when > now) {
            // For example, with today in March 2024, "Dec 31 23:00" would be in the future, so it
            // becomes December 2023.
            --tm.tm_year;  // a time without a year lies in the past
            tm.tm_isdst = -1;
        } else if (when != static_cast<time_t>(-1)) {
            return when;
        }
    } else {
        int year;
        if (!read_number(&p, 4, 1900, 9999, &year) || !only_blanks(p)) return 0;
        tm.tm_year = year - 1900;
        // A date with a year and no time means midnight of that day.
        tm.tm_hour = tm.tm_min = 0;
    }
    time_t when = local_mktime(&tm);
    return when == static_cast<time_t>(-1) ? 0 : when;
}

// Reads "12-JAN-2024 10:30" or " 5-JAN-2024 10:30". Failure or a negative result gives 0.
time_t HTVMSStrpTime(char* datestr) {
    time_t now;
    struct tm tm;
    if (!datestr || !now_local(&now, &tm)) return 0;
    const char* p = datestr;
    while (*p == ' ') ++p;  // a day of one digit
    int day, year, hours, minutes;
    if (!read_number(&p, 2, 1, 31, &day) || *p++ != '-') return 0;
    char month_text[4] = {0, 0, 0, 0};
    for (int i = 0; i < 3 && p[i]; ++i) month_text[i] = HTAsciiUpper(p[i]);
    int month = HTStrpMonth(month_text);
    // The length check makes sure three characters exist before skipping them, since month_text
    // stops at a NUL.
    if (month < 0 || strnlen(p, 3) < 3) return 0;
    p += 3;
    // What follows the minutes (seconds, hundredths) is not read.
    if (*p++ != '-' || !read_number(&p, 4, 1900, 9999, &year) || *p++ != ' ' || !read_number(&p, 2, 0, 23, &hours) ||
        *p++ != ':' || !read_number(&p, 2, 0, 59, &minutes))
        return 0;
    tm.tm_mday = day;
    tm.tm_mon = month;
    tm.tm_year = year - 1900;
    tm.tm_hour = hours;
    tm.tm_min = minutes;
    tm.tm_sec = 0;
    time_t when = local_mktime(&tm);
    return when < 0 ? 0 : when;
}
