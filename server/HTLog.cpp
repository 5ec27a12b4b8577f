// HTLog: access and error logs.
#include "HTLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "HTAAServ.h"
#include "HTAuth.h"
#include "HTConfig.h"
#include "HTDaemon.h"
#include "HTGroup.h"
#include "HTList.h"
#include "HTString.h"

namespace {

const char* kModule = "HTLog";
constexpr int kQueueMax = 40;

int access_log = -1;
int proxy_log = -1;
int cache_log = -1;
int error_log = -1;

char* queued[kQueueMax];
int queued_count = 0;  // lines raised while the error log was closed

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// One line in one write(2), so lines of concurrent processes never mix.
void write_line(int fd, const std::string& line) {
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void close_log(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

// Opens one configured log under its dated name in place of the one open.
// When it cannot be opened, a log that was open stays in use (a parent that
// gave up root may no longer open the files it made): the failure line says
// so, and no line is lost.
BOOL open_configured(const char* configured, int* fd, const char* failure, char** dated_out) {
    HTOwnedString dated(time_escapes(configured));
    int opened = open_log_file(dated.get());
    BOOL ok = opened >= 0;
    if (ok) {
        close_log(fd);
        *fd = opened;
    } else if (*fd >= 0) {
        HTLog_error2(failure, (std::string(dated.get()) + " -- still writing to the one open before").c_str());
    } else {
        HTLog_error2(failure, dated.get());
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
    return nullptr;
}

// The status and byte fields of a common-format line.
std::string status_and_bytes(HTRequest* request) {
    char text[48];
    int status = HTReply.status;
    if (status <= 0)
        snprintf(text, sizeof text, "- -");
    else if ((request && request->method == METHOD_HEAD) || status == 304)
        snprintf(text, sizeof text, "%d 0", status);
    else if (HTReply.contentLength > 0)
        snprintf(text, sizeof text, "%d %lld", status, HTReply.contentLength);
    else
        snprintf(text, sizeof text, "%d -", status);
    return text;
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
        !open_configured(HTDaemonSettings.AccessLog, &access_log, "Can't open log file:", &access_name))
        result = NO;
    HTOwnedString access_dated(access_name);
    if (HTDaemonSettings.ProxyAccessLog &&
        !open_configured(HTDaemonSettings.ProxyAccessLog, &proxy_log, "Can't open proxy access log:",
                         nullptr))
        result = NO;
    if (HTDaemonSettings.Caching && HTDaemonSettings.CacheRoot && HTDaemonSettings.CacheAccessLog &&
        !open_configured(HTDaemonSettings.CacheAccessLog, &cache_log, "Can't open cache access log:",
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
        HTLog_error2("Can't open error log:", error_log >= 0
                                                  ? (error_name + " -- still writing to the one open before").c_str()
                                                  : error_name.c_str());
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

long log_zone_offset(time_t when) {
    if (HTDaemonSettings.LogTime == HT_LOG_GMT) return 0;
    struct tm parts;
    localtime_r(&when, &parts);
    return parts.tm_gmtoff / 60;
}

size_t format_log_time(char* out, time_t when, long offset_minutes) {
    // The civil date of the day count (days since 1970-01-01), by whole eras
    // of 400 years.
    long long local = static_cast<long long>(when) + offset_minutes * 60LL;
    long long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    long long seconds = local - days * 86400;
    long long z = days + 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    long long day = doy - (153 * mp + 2) / 5 + 1;
    long long month = mp < 10 ? mp + 3 : mp - 9;  // 1..12
    long long year = yoe + era * 400 + (month <= 2);

    char* p = out;
    // Writes a number of at least `width` digits.
    auto number = [&p](long long value, int width) {
        char digits[24];
        int n = 0;
        if (value < 0) {
            *p++ = '-';
            value = -value;
        }
        do digits[n++] = static_cast<char>('0' + value % 10);
        while ((value /= 10) > 0 && n < 20);
        while (n < width) digits[n++] = '0';
        while (n > 0) *p++ = digits[--n];
    };
    number(day, 2);
    *p++ = '/';
    const char* name = kMonths[month - 1];
    for (int i = 0; i < 3; i++) *p++ = name[i];
    *p++ = '/';
    number(year, 4);
    *p++ = ':';
    number(seconds / 3600, 2);
    *p++ = ':';
    number(seconds / 60 % 60, 2);
    *p++ = ':';
    number(seconds % 60, 2);
    *p++ = ' ';
    long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    *p++ = offset_minutes < 0 ? '-' : '+';
    number(magnitude / 60, 2);
    number(magnitude % 60, 2);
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

void HTLog_writeAccess(HTRequest* request) {
    int fd = access_log;
    if (HTReq.fromCache && HTReply.status == 200 && cache_log >= 0)
        fd = cache_log;
    else if (HTReq.isProxy && proxy_log >= 0)
        fd = proxy_log;
    if (fd < 0 || excluded_from_log()) return;

    std::string line;
    if (HTDaemonSettings.LogFormat == HT_LOG_COMMON) {
        const char* ident = HTConn.identUser;
        if (!ident || !*ident || strcmp(ident, "unknown") == 0) ident = nullptr;
        const char* user = user_name();
        line = HTLog_escaped(client_host()) + " " + (ident ? HTLog_escaped(ident) : "-") + " " +
               (user ? HTLog_escaped(user) : "-") + " [" + log_time() + "] \"" +
               HTLog_escaped(HTReq.requestLine) + "\" " + status_and_bytes(request) + "\n";
    } else {
        time_t now = time(nullptr);
        struct tm parts;
        if (HTDaemonSettings.LogTime == HT_LOG_GMT)
            gmtime_r(&now, &parts);
        else
            localtime_r(&now, &parts);
        char stamp[32];
        snprintf(stamp, sizeof stamp, "%.3s %.3s %2d %02d:%02d:%02d %04d",
                 "SunMonTueWedThuFriSat" + 3 * (parts.tm_wday % 7), kMonths[parts.tm_mon % 12],
                 parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, parts.tm_year + 1900);
        line = std::string(stamp).substr(0, 24) + " " +
               (HTConn.remoteAddr ? HTLog_escaped(HTConn.remoteAddr) : "-") + " " +
               HTLog_escaped(HTReq.requestLine) + "\n";
    }
    write_line(fd, line);
}

std::string HTLog_errorLineTail(const char* message, const char* parameter) {
    std::string param = HTLog_escaped(parameter);
    std::string client;
    if (HTConn.remoteAddr) {
        client = std::string(" [") + aa_status_log_name() + "] [host: " + HTLog_escaped(client_host());
        if (const char* user = user_name()) client += " user: " + HTLog_escaped(user);
        if (HTReq.referer && *HTReq.referer) client += " referer: " + HTLog_escaped(HTReq.referer);
        client += "]";
    }
    return "]" + client + " " + (message ? message : "") + " " + param;
}

std::string HTLog_errorLine(const char* message, const char* parameter) {
    return std::string("[") + log_time() + HTLog_errorLineTail(message, parameter);
}

void HTLog_writeErrorLine(const char* line, size_t length) {
    if (error_log >= 0 && length > 0) (void)!::write(error_log, line, length);
}

void HTLog_error2(const char* message, const char* parameter) {
    HTTrace(HT_TRACE_ALL, "ERROR....... [%s] %s %s\n", log_time(),
            message && *message ? message : "-", HTLog_escaped(parameter).c_str());
    std::string line = HTLog_errorLine(message, parameter);
    if (error_log >= 0) {
        write_line(error_log, line + "\n");
        return;
    }
    if (queued_count < kQueueMax) queued[queued_count] = HTStrDup(line.c_str(), kModule, "HTLog_error2");
    queued_count++;
}

void HTLog_errorText(const char* message) { HTLog_error2(message, nullptr); }

void HTLog_errorNumber(const char* message, int number) {
    char text[16];
    snprintf(text, sizeof text, "%d", number);
    HTLog_error2(message, text);
}

int HTLog_errorDescriptor() { return error_log; }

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

// Text from the client made safe for a log line: '"' and '\' are escaped with
// a backslash, control bytes and DEL written as \xhh, so no field or line can
// be forged.
std::string HTLog_escaped(const char* text) {
    return HTVisible(text, HT_VISIBLE_LOWER_HEX | HT_VISIBLE_KEEP_HIGH | HT_VISIBLE_QUOTES);
}
