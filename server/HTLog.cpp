// HTLog: access and error logs.
#include "HTLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "HTAAServ.h"
#include "HTAuth.h"
#include "HTConfig.h"
#include "HTDaemon.h"
#include "HTGroup.h"
#include "HTList.h"
#include "HTParse.h"
#include "HTString.h"
#include "timeutil.h"

namespace {

const char* kModule = "HTLog";
constexpr int kQueueMax = 40;

int access_log = -1;
int proxy_log = -1;
int cache_log = -1;
int error_log = -1;

char* queued[kQueueMax];
int queued_count = 0;  // lines raised while the error log was closed
bool shown_on_stderr = false;


// One line in one write(2), so lines of concurrent processes never mix.
void write_all(int fd, const char* p, size_t left) {
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void write_line(int fd, const std::string& line) { write_all(fd, line.data(), line.size()); }

void close_log(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

// The name of a log that could not be opened, with the reason (error: the
// errno of the attempt). A log is never written through a symbolic link.
std::string refused_log(const std::string& name, int error) {
    struct stat st;
    const bool link = error == ELOOP && lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    return name + " (" + (link ? "a symbolic link: logs are not written through links" : strerror(error)) + ")";
}

// Tells that the log a setting names could not be opened, at the line of
// the configuration file that named it.
void log_refused(char* const* setting, const char* failure, const std::string& refused) {
    std::string file;
    int line = 0;
    std::optional<HTLogPlace> place;
    if (config_place_of(setting, &file, &line)) place.emplace(file.c_str(), line);
    HTLog_error2(failure, refused.c_str());
}

// Opens the log a setting names under its dated name in place of the one
// open. When it cannot be opened, a log that was open stays in use (a
// parent that gave up root may no longer open the files it made): the
// failure line says so, and no line is lost.
BOOL open_configured(char* const* setting, int* fd, const char* failure, char** dated_out) {
    HTOwnedString dated(time_escapes(*setting));
    int opened = open_log_file(dated.get());
    const int error = errno;
    BOOL ok = opened >= 0;
    if (ok) {
        close_log(fd);
        *fd = opened;
    } else if (*fd >= 0) {
        log_refused(setting, failure, refused_log(dated.get(), error) + " -- still writing to the one open before");
    } else {
        log_refused(setting, failure, refused_log(dated.get(), error));
    }
    if (dated_out) *dated_out = dated.release();
    return ok;
}

const char* client_host() {
    if (HTConn.remoteHost) return HTConn.remoteHost;
    if (HTConn.remoteAddr) return HTConn.remoteAddr;
    return "-";
}

const char* user_name() {
    if (HTReq.user && HTReq.user->username && *HTReq.user->username) return HTReq.user->username;
    // A user refused: the name the client gave, which no check let in.
    if (HTReq.aaStatus == HTAA_NOT_AUTHORIZED) return HTAA_givenUser();
    return nullptr;
}

BOOL excluded_from_log() {
    HTList* cursor = HTDaemonSettings.NoLog;
    while (HTPattern* pattern = static_cast<HTPattern*>(HTList_nextObject(&cursor))) {
        if (HTIpMaskMatch(pattern, HTConn.remoteAddr, HTConn.remoteHost)) {
            HTTrace(HT_TRACE_ALL, "Log......... NOT making a log entry for %s [%s]\n",
                    HTLog_escaped(HTConn.remoteHost).c_str(), HTLog_escaped(HTConn.remoteAddr).c_str());
            return YES;
        }
    }
    return NO;
}

}  // namespace

char* time_escapes(const char* name) {
    if (!name) return nullptr;
    char suffix[256];
    time_t now = time(nullptr);
    struct tm gmt;
    gmtime_r(&now, &gmt);
    const char* format = HTDaemonSettings.LogFileDateExt ? HTDaemonSettings.LogFileDateExt : "%b%d%y";
    size_t n = strftime(suffix, sizeof suffix, format, &gmt);
    suffix[n < 19 ? n : 19] = '\0';  // at most 19 characters
    for (char* p = suffix; *p; p++)
        if (*p == ' ') *p = '_';

    std::string file = name;
    if (file.empty() || file.back() != '.') file += '.';
    file += suffix;
    if (file[0] != '/') {
        const char* root = HTDaemonSettings.ServerRoot;
        if (root && *root) {
            std::string prefix = root;
            if (prefix.back() != '/') prefix += '/';
            file = prefix + file;
        } else {
            HTLog_error2("Relative log name when ServerRoot not specified:", name);
        }
    }
    return HTStrDup(file.c_str(), kModule, "time_escapes");
}

int open_log_file(const char* name) {
    if (!name) return -1;
    return open(name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
}

BOOL HTLog_openAll() {
    BOOL result = YES;
    char* access_name = nullptr;
    if (HTDaemonSettings.AccessLog &&
        !open_configured(&HTDaemonSettings.AccessLog, &access_log, "Can't open log file:", &access_name))
        result = NO;
    HTOwnedString access_dated(access_name);
    if (HTDaemonSettings.ProxyAccessLog &&
        !open_configured(&HTDaemonSettings.ProxyAccessLog, &proxy_log, "Can't open proxy access log:",
                         nullptr))
        result = NO;
    if (HTDaemonSettings.Caching && HTDaemonSettings.CacheRoot && HTDaemonSettings.CacheAccessLog &&
        !open_configured(&HTDaemonSettings.CacheAccessLog, &cache_log, "Can't open cache access log:",
                         nullptr))
        result = NO;

    std::string error_name;
    if (HTDaemonSettings.ErrorLog) {
        HTOwnedString dated(time_escapes(HTDaemonSettings.ErrorLog));
        error_name = dated.get();
    } else if (access_dated) {
        error_name = access_dated.get();
        size_t dot = error_name.rfind('.');
        if (dot != std::string::npos) error_name.resize(dot);
        error_name += ".error";
    } else {
        HTTrace(HT_TRACE_ALL, "No error logging\n");
        return result;
    }
    int opened = open_log_file(error_name.c_str());
    if (opened >= 0) {
        close_log(&error_log);
        error_log = opened;
        flush_queued_errors();
    } else {
        const std::string refused = refused_log(error_name, errno);
        // An error log named after the access log is told at the AccessLog line.
        log_refused(HTDaemonSettings.ErrorLog ? &HTDaemonSettings.ErrorLog : &HTDaemonSettings.AccessLog,
                    "Can't open error log:",
                    error_log >= 0 ? refused + " -- still writing to the one open before" : refused);
        result = NO;
    }
    return result;
}

void HTLog_closeAll() {
    close_log(&access_log);
    close_log(&proxy_log);
    close_log(&cache_log);
    close_log(&error_log);
}

namespace {

// The local zone's offsets over the coming two years: each entry holds from
// its time on, up to the next; past the last one's span nothing is known.
struct ZoneSpan {
    time_t from;
    long offset_minutes;
};
constexpr int kZoneSpans = 16;
ZoneSpan zone_spans[kZoneSpans];
int zone_span_count = 0;
time_t zone_known_until = 0;

long local_offset(time_t when) {
    struct tm parts;
    localtime_r(&when, &parts);
    return parts.tm_gmtoff / 60;
}

// The span that holds `when`, or NULL.
const ZoneSpan* zone_span(time_t when) {
    if (zone_span_count == 0 || when < zone_spans[0].from || when >= zone_known_until) return nullptr;
    int i = zone_span_count - 1;
    while (i > 0 && zone_spans[i].from > when) --i;
    return &zone_spans[i];
}

}  // namespace

void prepare_log_zone() {
    zone_span_count = 0;
    zone_known_until = 0;
    if (HTDaemonSettings.LogTime == HT_LOG_GMT) return;
    constexpr time_t kDay = 86400;
    constexpr time_t kWeek = 7 * kDay;  // no zone changes its offset twice within a week
    time_t start = time(nullptr) - kDay;
    time_t end = start + 105 * kWeek;
    zone_spans[zone_span_count++] = {start, local_offset(start)};
    // A week at a time; where the offset changed, the second it changed.
    for (time_t week = start; week < end && zone_span_count < kZoneSpans; week += kWeek) {
        long next = local_offset(week + kWeek);
        if (next == zone_spans[zone_span_count - 1].offset_minutes) continue;
        time_t low = week, high = week + kWeek;  // the offset at low is the old one, at high the new
        while (high - low > 1) {
            time_t middle = low + (high - low) / 2;
            if (local_offset(middle) == next)
                high = middle;
            else
                low = middle;
        }
        zone_spans[zone_span_count++] = {high, next};
    }
    zone_known_until = zone_span_count < kZoneSpans ? end : zone_spans[zone_span_count - 1].from;
    if (zone_span_count == kZoneSpans) --zone_span_count;
}

long log_zone_offset(time_t when) {
    if (HTDaemonSettings.LogTime == HT_LOG_GMT) return 0;
    const ZoneSpan* span = zone_span(when);
    return span ? span->offset_minutes : local_offset(when);
}

long log_zone_offset_prepared(time_t when) {
    if (HTDaemonSettings.LogTime == HT_LOG_GMT || zone_span_count == 0) return 0;
    const ZoneSpan* span = zone_span(when);
    if (span) return span->offset_minutes;
    return when < zone_spans[0].from ? zone_spans[0].offset_minutes : zone_spans[zone_span_count - 1].offset_minutes;
}

size_t format_log_time(char* out, time_t when, long offset_minutes) {
    HTCivilTime civil = civil_time(static_cast<long long>(when) + offset_minutes * 60LL);
    char* p = put_decimal(out, civil.day, 2);
    *p++ = '/';
    const char* name = civil_month_name(civil.month);
    for (int i = 0; i < 3; i++) *p++ = name[i];
    *p++ = '/';
    p = put_decimal(p, civil.year, 4);
    *p++ = ':';
    p = put_decimal(p, civil.hour, 2);
    *p++ = ':';
    p = put_decimal(p, civil.minute, 2);
    *p++ = ':';
    p = put_decimal(p, civil.second, 2);
    *p++ = ' ';
    long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    *p++ = offset_minutes < 0 ? '-' : '+';
    p = put_decimal(p, magnitude / 60, 2);
    p = put_decimal(p, magnitude % 60, 2);
    *p = '\0';
    return static_cast<size_t>(p - out);
}

const char* log_time() {
    static char text[HT_LOG_TIME_SIZE];
    time_t when = HTDaemon.requestTime;
    format_log_time(text, when, log_zone_offset(when));
    return text;
}

const char* aa_status_log_name() { return HTAAStatus_logName(HTReq.aaStatus); }


namespace {

constexpr unsigned kLogStyle = HT_VISIBLE_LOWER_HEX | HT_VISIBLE_UTF8 | HT_VISIBLE_QUOTES;

// Text as log lines hold it, into out (at most room bytes); its whole
// length. The password of every address in it is masked as error pages
// mask it; text from outside (escape) is escaped as well. Only copies, so a
// signal handler may call it.
size_t log_text_into(char* out, size_t room, const char* text, bool escape) {
    size_t n = 0;
    auto put = [out, room, escape, &n](const char* from, size_t length) {
        char* at = out && n < room ? out + n : nullptr;
        size_t free_room = at ? room - n : 0;
        if (escape) {
            n += HTVisibleSpanInto(at, free_room, from, length, kLogStyle);
            return;
        }
        for (size_t i = 0; i < length && i < free_room; ++i) at[i] = from[i];
        n += length;
    };
    const char* p = text ? text : "";  // what is not written yet
    const char* end = p + strlen(p);
    auto scheme_byte = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
               c == '.';
    };
    // An address starts at a scheme before a ':' when "//" follows it, or
    // when it is a scheme whose addresses name a host (http:u:pw@h/).
    const char* scan = p;
    while (const char* colon = static_cast<const char*>(memchr(scan, ':', static_cast<size_t>(end - scan)))) {
        const char* start = colon;
        while (start > p && scheme_byte(start[-1])) --start;
        while (start < colon && !((*start >= 'a' && *start <= 'z') || (*start >= 'A' && *start <= 'Z'))) ++start;
        const size_t scheme = static_cast<size_t>(colon - start);
        const size_t length = static_cast<size_t>(end - start);
        const bool slashes = end - colon > 2 && colon[1] == '/' && colon[2] == '/';
        size_t from = 0, to = 0;
        if (scheme && HTSchemeLength(start, length) == scheme && (slashes || HTSchemeNeedsHost(start, scheme)) &&
            HTPasswordSpan(start, length, &from, &to)) {
            put(p, static_cast<size_t>(start + from - p));
            put(HT_PASSWORD_MASK, strlen(HT_PASSWORD_MASK));
            p = scan = start + to;
        } else {
            scan = colon + 1;
        }
    }
    put(p, static_cast<size_t>(end - p));
    return n;
}

std::string log_text(const char* text, bool escape) {
    std::string out(log_text_into(nullptr, 0, text, escape), '\0');
    log_text_into(out.data(), out.size(), text, escape);
    return out;
}

// Appends to a line of fixed room; what does not fit is counted, not written.
struct LineWriter {
    char* out;
    size_t room;
    size_t length = 0;
    char* at() { return out && length < room ? out + length : nullptr; }
    size_t left() const { return length < room ? room - length : 0; }
    void text(const char* t) {
        for (; t && *t; ++t) {
            if (length < room) out[length] = *t;
            ++length;
        }
    }
    // The server's own text, which may name an address.
    void masked(const char* t) { length += log_text_into(at(), left(), t, false); }
    void escaped(const char* t) { length += log_text_into(at(), left(), t, true); }
    void number(long long value) {
        char digits[24];
        *put_decimal(digits, value, 1) = '\0';
        text(digits);
    }
};

// Where the request's access-log line goes; -1 for nowhere.
int access_descriptor() {
    if (HTReq.fromCache && HTReply.status == 200 && cache_log >= 0) return cache_log;
    if (HTReq.isProxy && proxy_log >= 0) return proxy_log;
    return access_log;
}

// The status and byte fields of a common-format line.
void status_and_bytes(LineWriter& line, HTRequest* request) {
    int status = HTReply.status;
    if (status <= 0) {
        line.text("- -");
        return;
    }
    line.number(status);
    if ((request && request->method == METHOD_HEAD) || status == 304) {
        line.text(" 0");
    } else if (HTReply.contentLength > 0) {
        line.text(" ");
        line.number(HTReply.contentLength);
    } else {
        line.text(" -");
    }
}

// The access-log line of the request (may be NULL) as it stands, with its
// line end, into out (at most room bytes); its whole length. Only copies and
// arithmetic: in_handler takes the zone's offset as prepared before.
size_t compose_access_line(char* out, size_t room, HTRequest* request, bool in_handler) {
    LineWriter line{out, room};
    if (HTDaemonSettings.LogFormat == HT_LOG_COMMON) {
        const char* ident = HTConn.identUser;
        if (!ident || !*ident || strcmp(ident, "unknown") == 0) ident = "-";
        const char* user = user_name();
        char date[HT_LOG_TIME_SIZE];
        time_t when = HTDaemon.requestTime;
        format_log_time(date, when, in_handler ? log_zone_offset_prepared(when) : log_zone_offset(when));
        line.escaped(client_host());
        line.text(" ");
        line.escaped(ident);
        line.text(" ");
        line.escaped(user ? user : "-");
        line.text(" [");
        line.text(date);
        line.text("] \"");
        line.escaped(HTReq.requestLine);
        line.text("\" ");
        status_and_bytes(line, request);
    } else {
        // The first 24 characters of the asctime form of the time now.
        time_t now = time(nullptr);
        char stamp[32];
        put_asctime(stamp, now + 60LL * (in_handler ? log_zone_offset_prepared(now) : log_zone_offset(now)));
        stamp[24] = '\0';
        line.text(stamp);
        line.text(" ");
        line.escaped(HTConn.remoteAddr ? HTConn.remoteAddr : "-");
        line.text(" ");
        line.escaped(HTReq.requestLine);
    }
    line.text("\n");
    return line.length;
}

// The request whose access-log line a SIGTERM handler writes when the
// request has not had it yet.
HTRequest* watched_request = nullptr;
volatile sig_atomic_t watching = 0;
volatile sig_atomic_t access_written = 0;
bool watched_excluded = false;
// Room for the line a handler writes; a longer one is cut.
constexpr size_t kHandlerAccessRoom = 40 * 1024;
// Room for most lines outside a handler; a longer one is made to measure.
constexpr size_t kAccessLineRoom = 2048;

}  // namespace

void HTLog_writeAccess(HTRequest* request) {
    // SIGTERM, whose handler writes the line of a request that has not had
    // it, waits until this one is written: one line, never two.
    sigset_t term, saved;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &saved);
    access_written = 1;
    int fd = access_descriptor();
    // The client is known before the request: what the watch found holds.
    // The watch ends with the line.
    const bool excluded = request && request == watched_request ? watched_excluded : excluded_from_log();
    watching = 0;
    watched_request = nullptr;
    if (fd >= 0 && !excluded) {
        char room[kAccessLineRoom];
        size_t n = compose_access_line(room, sizeof room, request, false);
        if (n <= sizeof room) {
            write_all(fd, room, n);
        } else {
            std::string line(n, '\0');
            compose_access_line(line.data(), line.size(), request, false);
            write_all(fd, line.data(), line.size());
        }
    }
    sigprocmask(SIG_SETMASK, &saved, nullptr);
}

void HTLog_watchRequest(HTRequest* request) {
    watching = 0;
    watched_request = request;
    watched_excluded = excluded_from_log();
    access_written = 0;
    watching = 1;
}

void HTLog_watchConnection(BOOL on) {
    watching = 0;
    if (!on) return;
    watched_request = nullptr;
    watched_excluded = excluded_from_log();
    access_written = 0;
    watching = 1;
}

void HTLog_writeAccessInHandler() {
    if (!watching || access_written) return;
    access_written = 1;
    int fd = access_descriptor();
    if (fd < 0 || watched_excluded) return;
    static char line[kHandlerAccessRoom];
    size_t n = compose_access_line(line, sizeof line, watched_request, true);
    if (n > sizeof line) {
        n = sizeof line;
        line[n - 1] = '\n';
    }
    (void)!::write(fd, line, n);
}

BOOL HTLog_accessPending() { return watching && !access_written ? YES : NO; }

size_t HTLog_composeErrorLine(char* out, size_t room, time_t when, long offset_minutes, const char* message,
                              const char* parameter, const char* tag) {
    LineWriter line{out, room};
    char date[HT_LOG_TIME_SIZE];
    format_log_time(date, when, offset_minutes);
    line.text("[");
    line.text(date);
    line.text("]");
    if (HTConn.remoteAddr) {
        line.text(" [");
        line.text(tag ? tag : HT_LOG_FAILURE_TAG);
        line.text("] [host: ");
        line.escaped(client_host());
        if (const char* user = user_name()) {
            line.text(" user: ");
            line.escaped(user);
        }
        if (HTReq.referer && *HTReq.referer) {
            line.text(" referer: ");
            line.escaped(HTReq.referer);
        }
        line.text("]");
    }
    line.text(" ");
    line.masked(message);
    line.text(" ");
    line.escaped(parameter);
    return line.length;
}

std::string HTLog_errorLine(const char* message, const char* parameter, const char* tag) {
    time_t when = time(nullptr);
    long offset = log_zone_offset(when);
    std::string line(HTLog_composeErrorLine(nullptr, 0, when, offset, message, parameter, tag), '\0');
    HTLog_composeErrorLine(line.data(), line.size(), when, offset, message, parameter, tag);
    return line;
}

namespace {

const HTLogPlace* current_place = nullptr;
int diverted_to = -1;  // where error lines go instead of the log, or -1

}  // namespace

HTLogPlace::HTLogPlace(const char* file, int line) : outer_(current_place), file_(file ? file : "-"), line_(line) {
    current_place = this;
}

HTLogPlace::~HTLogPlace() { current_place = outer_; }

std::string HTLogPlace::prefix() const { return HTLog_escaped(file_.c_str()) + " line " + std::to_string(line_) + ": "; }

void HTLog_writeErrorLine(const char* line, size_t length) {
    if (error_log >= 0 && length > 0) (void)!::write(error_log, line, length);
}

namespace {

void error_line(const char* tag, const char* message, const char* parameter) {
    std::string placed;
    if (current_place) {
        placed = current_place->prefix() + (message ? message : "");
        message = placed.c_str();
    }
    if (HTTraceOn()) {
        char date[HT_LOG_TIME_SIZE];
        const time_t now = time(nullptr);
        format_log_time(date, now, log_zone_offset(now));
        HTTrace(HT_TRACE_ALL, "ERROR....... [%s] %s %s\n", date,
                message && *message ? log_text(message, false).c_str() : "-", HTLog_escaped(parameter).c_str());
    }
    std::string line = HTLog_errorLine(message, parameter, tag);
    if (diverted_to >= 0) {
        write_line(diverted_to, line + "\n");
        return;
    }
    if (shown_on_stderr) write_line(2, line + "\n");
    if (error_log >= 0) {
        write_line(error_log, line + "\n");
        return;
    }
    if (queued_count < kQueueMax) queued[queued_count] = HTStrDup(line.c_str(), kModule, "HTLog_error2");
    queued_count++;
}

}  // namespace

void HTLog_error2(const char* message, const char* parameter) { error_line(nullptr, message, parameter); }

void HTLog_failure(const char* message, const char* parameter) { error_line(HT_LOG_FAILURE_TAG, message, parameter); }

void HTLog_refusal(const char* message, const char* parameter) {
    // An outcome that admitted the request names no refusal.
    const HTAAStatus outcome = HTReq.aaStatus;
    const bool admitted = outcome == HTAA_OK || outcome == HTAA_OK_GATEWAY || outcome == HTAA_OK_REDIRECT;
    error_line(admitted ? HT_LOG_FAILURE_TAG : aa_status_log_name(), message, parameter);
}

void HTLog_refusalAs(const char* tag, const char* message, const char* parameter) {
    error_line(tag, message, parameter);
}

void HTLog_showOnStandardError(BOOL on) { shown_on_stderr = on; }

void HTLog_errorText(const char* message) { HTLog_error2(message, nullptr); }

void HTLog_errorNumber(const char* message, int number) {
    char text[16];
    snprintf(text, sizeof text, "%d", number);
    HTLog_error2(message, text);
}

int HTLog_errorDescriptor() { return error_log; }

void HTLog_divertErrors(int fd) { diverted_to = fd; }

void HTLog_passOnErrorLines(const std::string& lines) {
    size_t at = 0;
    while (at < lines.size()) {
        size_t end = lines.find('\n', at);
        if (end == std::string::npos) end = lines.size();
        const std::string line = lines.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        if (error_log >= 0) {
            write_line(error_log, line + "\n");
        } else {
            if (queued_count < kQueueMax) queued[queued_count] = HTStrDup(line.c_str(), kModule, "HTLog_passOn");
            queued_count++;
        }
    }
}

void flush_queued_errors() {
    if (error_log < 0) return;
    int raised = queued_count;
    int kept = raised < kQueueMax ? raised : kQueueMax;
    for (int i = 0; i < kept; i++) {
        write_line(error_log, std::string(queued[i]) + "\n");
        ::free(queued[i]);
        queued[i] = nullptr;
    }
    queued_count = 0;
    if (raised > kQueueMax) HTLog_errorNumber("There were more errors, queued only", kQueueMax);
}

std::string HTLog_escaped(const char* text) { return log_text(text, true); }
