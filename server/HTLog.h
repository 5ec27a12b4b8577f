// HTLog: the server's log files: one line per request in the access log (or
// the proxy or cache access log), and error lines from every part of the
// server. Log names carry a date suffix; error lines raised before the error
// log opens are queued (40 kept, the rest counted).
#pragma once
#include <ctime>
#include <string>

#include "HTAccess.h"
#include "HTUtils.h"

// Opens every configured log under its dated name and writes the queued
// error lines; NO when a log could not be opened.
BOOL HTLog_openAll();
void HTLog_closeAll();

// Writes the request's access-log line (request may be NULL).
void HTLog_writeAccess(HTRequest* request);
// Names the request that was read, whose access-log line is still to come.
void HTLog_watchRequest(HTRequest* request);
// Writes the access-log line of the watched request unless it has had it:
// for a handler that ends the process. Only copies and system calls.
void HTLog_writeAccessInHandler();
// While on, before a request is read (the client is looked up), the
// connection is what HTLog_writeAccessInHandler writes the line of: the
// client and the time, with no request line. HTLog_watchRequest ends it.
void HTLog_watchConnection(BOOL on);
// Whether a request is watched that has not had its access-log line: one
// that is still being served. Safe in a signal handler.
BOOL HTLog_accessPending();

// Writes or queues an error line, with the time it is written; either text
// may be NULL. A line about a request names its client after the tag ERROR:
// every line of the error log reports a fault, but the one that records a
// refusal (HTLog_refusal).
void HTLog_error2(const char* message, const char* parameter);
// While one lives, the error lines raised are about a line of a file being
// read (a configuration, protection setup, group or access control file):
// each begins "FILE line N: ". Places nest; the innermost names the line.
class HTLogPlace {
public:
    HTLogPlace(const char* file, int line);
    ~HTLogPlace();
    HTLogPlace(const HTLogPlace&) = delete;
    HTLogPlace& operator=(const HTLogPlace&) = delete;
    // The reading has moved on to another line of the file.
    void moveTo(int line) { line_ = line; }
    // The beginning of an error line raised here.
    std::string prefix() const;

private:
    const HTLogPlace* outer_;
    std::string file_;
    int line_;
};
// While on, every error line is written to standard error as well: the
// configuration read at start-up, which the person starting the server
// sees before it detaches.
void HTLog_showOnStandardError(BOOL on);
void HTLog_errorText(const char* message);
void HTLog_errorNumber(const char* message, int number);
// The tag of an error line about a fault of the request.
constexpr const char* HT_LOG_FAILURE_TAG = "ERROR";
// Writes or queues such a line: as HTLog_error2.
void HTLog_failure(const char* message, const char* parameter);
// Writes or queues the line that records the refusal of the request, tagged
// with the outcome of its authorization (NOT AUTHORIZED, NO ACL ENTRY, ...),
// or ERROR when that admitted it.
void HTLog_refusal(const char* message, const char* parameter);
// From now on every error line goes to fd alone (nothing is queued or shown
// on standard error): a child that tries something out sends its lines back.
void HTLog_divertErrors(int fd);
// Writes (or queues) finished error lines, each ending in a line end, as
// another process made them.
void HTLog_passOnErrorLines(const std::string& lines);
// An error-log line of a refusal that no outcome of the protection names
// (a CONNECT), tagged with tag.
void HTLog_refusalAs(const char* tag, const char* message, const char* parameter);
// The tag of the refusal of a CONNECT: the proxy opens no tunnels.
constexpr const char* HT_LOG_NO_TUNNEL_TAG = "NO TUNNEL";
// The open error log, for a script's standard error; -1 when it is closed.
int HTLog_errorDescriptor();

// The error-log line of a message and parameter written now, without its
// line end; tagged with tag, or ERROR.
std::string HTLog_errorLine(const char* message, const char* parameter, const char* tag = nullptr);
// The same line with the time `when` (in the zone `offset_minutes` east of
// UTC) into out: at most room bytes, no line end and no NUL; its whole
// length. Only copies and arithmetic, so a signal handler may make it.
size_t HTLog_composeErrorLine(char* out, size_t room, time_t when, long offset_minutes, const char* message,
                              const char* parameter, const char* tag = nullptr);
// Writes a line made before with one write(2) to the error log, or nothing
// when it is closed; safe inside a signal handler.
void HTLog_writeErrorLine(const char* line, size_t length);

// The dated file name of a configured log name (new string).
char* time_escapes(const char* name);
// Opens a log for appending, one write(2) per line; -1 on failure.
int open_log_file(const char* name);
// The request time in log form, in a static buffer.
const char* log_time();
// Room for the log form of a time and its NUL.
constexpr size_t HT_LOG_TIME_SIZE = 40;
// Writes the log form of a time ("15/Dec/2026:10:20:30 +0000") into out
// (HT_LOG_TIME_SIZE bytes), for a zone `offset_minutes` east of UTC; its
// length. Plain arithmetic, safe inside a signal handler.
size_t format_log_time(char* out, time_t when, long offset_minutes);
// The offset east of UTC, in minutes, that log times at `when` carry: 0
// with LogTime GMT, else the local zone's.
long log_zone_offset(time_t when);
// Works out the local zone's offsets for the coming two years, so that
// log_zone_offset needs no time-zone look-up in that span and
// log_zone_offset_prepared can answer in a signal handler. Made by the
// parent at start-up and after a reload.
void prepare_log_zone();
// log_zone_offset from what prepare_log_zone found, with no library call;
// outside its span the nearest offset it knows (0 when it found none).
long log_zone_offset_prepared(time_t when);
// Writes the queued error lines into the error log.
void flush_queued_errors();
// The log name of the current request's authorization outcome.
const char* aa_status_log_name();
// Outside text made safe for a log or trace line: '"' and '\' escaped with a
// backslash, control bytes, DEL and bytes above 0x7E that are no UTF-8 of a
// printable character written as \xhh; the password of every address in it
// masked as error pages mask it. Every log line shows outside text so.
std::string HTLog_escaped(const char* text);
