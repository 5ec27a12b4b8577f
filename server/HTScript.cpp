// HTScript: CGI, pre-parsed and non-parsed-header scripts.
#include "HTScript.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "HTAAServ.h"
#include "HTAAUtil.h"
#include "HTAccess.h"
#include "HTAtom.h"
#include "HTAuth.h"
#include "HTConfig.h"
#include "HTDaemon.h"
#include "HTDaemonDIR.h"
#include "HTFormat.h"
#include "HTLog.h"
#include "HTMIME.h"
#include "HTParse.h"
#include "HTProcess.h"
#include "HTRequest.h"
#include "HTScriptInternal.h"
#include "HTServer.h"
#include "HTString.h"
#include "HTTCP.h"
#include "HTWriter.h"

extern char** environ;

BOOL isCgi = NO;

using namespace script_internal;

namespace {

// Never inherited from the server's own environment.
const char* const kReservedNames[] = {
    "SERVER_SOFTWARE", "SERVER_NAME", "GATEWAY_INTERFACE", "SERVER_PROTOCOL", "SERVER_PORT",
    "REQUEST_METHOD",  "HTTP_ACCEPT", "PATH_INFO",         "PATH_TRANSLATED", "SCRIPT_NAME",
    "QUERY_STRING",    "REMOTE_HOST", "REMOTE_ADDR",       "AUTH_TYPE",       "REMOTE_USER",
    "REMOTE_IDENT",    "CONTENT_TYPE", "CONTENT_LENGTH",   "REFERER_URL",
};

// The environment array: inherited entries (pointers into the process
// environment), then the server's own entries (owned), then NULL.
char** env_entries = nullptr;
int env_cursor = 0;         // the next free slot
int env_request_start = 0;  // first entry made for the current request
int count = 0;              // server-made entries so far
int inherited_count = 0;    // entries that point into the process environment

// The argument vector of the last call, owned, NULL-terminated once made.
char** argv_array = nullptr;
size_t argv_used = 0;
size_t argv_room = 0;

// Appends an owned "NAME=value" entry; NO (and the entry freed) past the limit.
BOOL add_entry(char* entry) {
    if (++count > CGI_ENV_VAR_CNT) {
        HTTrace(HT_TRACE_ALL, "INTERNAL.... HTPutScriptEnv: Too many CGI env vars!\n");
        HTTrace(HT_TRACE_ALL, "Explanation. Adjust CGI_ENV_VAR_CNT macro, currently %d\n", CGI_ENV_VAR_CNT);
        free(entry);
        return NO;
    }
    env_entries[env_cursor++] = entry;
    env_entries[env_cursor] = nullptr;
    return YES;
}

// The suffix of the file name (from the last '.' of its last component).
const char* suffix_of(const char* name) {
    const char* slash = strrchr(name, '/');
    return strrchr(slash ? slash + 1 : name, '.');
}

// A regular file: only such a file can be a script (a directory, say, never).
bool is_file(const std::string& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool executable(const std::string& name) { return is_file(name) && access(name.c_str(), X_OK) == 0; }

// An "nph-" script writes the whole reply to the client itself.
bool is_nph(const char* name) {
    const char* slash = strrchr(name, '/');
    return HTStrNCaseComp(slash ? slash + 1 : name, "nph-", 4) == 0;
}

// Finds the program HTReq.script names, setting isCgi; an empty text when
// found, else why not (for the error log: it names the server's files).
// *missing tells that no file of any of the names tried exists (a
// directory, say, or a name nobody made).
std::string find_script(bool* missing) {
    isCgi = NO;
    *missing = false;
    std::string name = HTReq.script;
    const char* suffix = suffix_of(HTReq.script);
    if (suffix && HTStrCaseComp(suffix, ".pp") == 0) {
        if (executable(name)) return "";
        *missing = !is_file(name);
        return "Bad preparse script request -- '" + name + "' not executable";
    }
    if (executable(name)) {
        isCgi = YES;
        return "";
    }
    std::vector<std::string> trials = {name + ".pp"};
    std::string stem = suffix ? name.substr(0, static_cast<size_t>(suffix - HTReq.script)) : name;
    if (suffix) trials.push_back(stem + ".pp");
    *missing = !is_file(name);
    for (const std::string& trial : trials) {
        if (is_file(trial)) *missing = false;
        if (!executable(trial)) continue;
        HTSACopy(&HTReq.script, trial.c_str());
        return "";
    }
    if (!suffix) return "Bad script request -- neither '" + name + "' nor '" + name + ".pp' is executable";
    return "Bad script request -- none of '" + name + "' and '" + stem + ".pp' is executable";
}

// The first line of a script when it names its interpreter ("#!..."), for
// the message when it cannot be run; else "".
std::string interpreter_line(const char* script) {
    std::string line;
    if (FILE* fp = fopen(script, "re")) {
        char text[256] = "";
        if (fgets(text, sizeof text, fp)) line = text;
        fclose(fp);
    }
    if (line.compare(0, 2, "#!") != 0) return "";
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

// Appends an owned copy of text, or NULL.
void push_slot(char* owned) {
    if (argv_used == argv_room) {
        argv_room = argv_room ? argv_room * 2 : 16;
        argv_array = static_cast<char**>(HTRealloc(argv_array, argv_room * sizeof(char*), kModule, "HTScriptArgv"));
    }
    argv_array[argv_used++] = owned;
}

void push_argument(const std::string& text) { push_slot(copy(text, "HTScriptArgv")); }

// A piece of form data: '+' as blank, then %XX decoded.
void push_form_piece(std::string piece) {
    plus_to_space(piece.data());
    HTUnEscape(piece.data());
    push_argument(piece.c_str());
}

// "a=1+2&b=%41" gives "a=", "1 2", "b=", "A"; a last name without '=' is dropped.
void push_form_arguments(const std::string& query) {
    size_t at = 0;
    while (at <= query.size()) {
        size_t eq = query.find('=', at);
        if (eq == std::string::npos) return;
        push_form_piece(query.substr(at, eq + 1 - at));
        size_t amp = query.find('&', eq + 1);
        size_t end = amp == std::string::npos ? query.size() : amp;
        push_form_piece(query.substr(eq + 1, end - eq - 1));
        if (amp == std::string::npos) return;
        at = amp + 1;
    }
}

// A search "x+y" gives "x" and "y", each %XX decoded.
void push_search_arguments(const std::string& query) {
    size_t at = 0;
    for (;;) {
        size_t plus = query.find('+', at);
        std::string word = query.substr(at, plus == std::string::npos ? std::string::npos : plus - at);
        HTUnEscape(word.data());
        push_argument(word.c_str());
        if (plus == std::string::npos) return;
        at = plus + 1;
    }
}

// The request body on its way into the script's input pipe (our end of it
// does not block). The script may keep the server waiting to take it for
// its time-out in all; how long the client takes to send it is the body's
// own time-out.
struct BodyFeed {
    int fd;
    long left_ms;          // how much longer the script may keep the server waiting
    bool unread = false;   // the script closed its input
    bool stalled = false;  // it kept the server waiting too long
};

BOOL feed_block(void* context, const char* block, int length) {
    auto* feed = static_cast<BodyFeed*>(context);
    if (HTWriter_writeWithin(feed->fd, block, static_cast<size_t>(length), &feed->left_ms) >= 0) return YES;
    if (errno == ETIMEDOUT)
        feed->stalled = true;
    else if (errno == EPIPE)
        feed->unread = true;
    else
        HTTrace(HT_TRACE_ALL, "ERROR....... Can't write to child's input pipe\n");
    return NO;
}

// Feeds the script exactly content_length bytes of the request body. A
// script that closes its input breaks only the pipe into it: that is no
// broken connection to the client, and the script's answer still goes out.
HTBodyResult write_body(HTRequest* request, BodyFeed* feed) {
    fcntl(feed->fd, F_SETFL, fcntl(feed->fd, F_GETFL) | O_NONBLOCK);
    // A write into the broken pipe raises SIGPIPE at once: it is held back
    // and taken here, so that the handler, which stands for the client's
    // connection, never sees it.
    sigset_t broken_pipe, saved;
    sigemptyset(&broken_pipe);
    sigaddset(&broken_pipe, SIGPIPE);
    sigprocmask(SIG_BLOCK, &broken_pipe, &saved);
    HTBodyResult result =
        HTInputSocket_readBody(request->body_input, request->content_length, HTBodyTimeOut, feed_block, feed);
    if (feed->unread) {
        timespec none{};
        sigtimedwait(&broken_pipe, nullptr, &none);
        HTLog_errorText("Script did not read its request body");
    }
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    return result;
}

// Answers a request whose body did not come whole: the script, which
// would take a part for the whole, has been ended; the client learns why
// unless the script (NPH) had the connection, whose reply then ends cut.
int answer_cut_body(HTRequest* request, bool nph) {
    HTLog_failure("Request body did not come whole; script ended", nullptr);
    if (!nph) return HTLoadError(request, 408, "The request body did not come whole in time");
    stream_free(request->output_stream);
    request->output_stream = nullptr;
    HTReply.status = 408;
    reset_connection_at_end();
    return HT_LOADED;
}

// The request's Content-Type as the client wrote it, its parameters (a
// form's boundary) kept; the type alone when no line of the request gave
// the type the request has.
std::string content_type_value(HTRequest* request) {
    const char* type = HTAtom_name(request->content_type);
    std::string whole;
    HTList* cursor = hbuf_lines();
    while (auto* entry = static_cast<HbufEntry*>(HTList_nextObject(&cursor))) {
        std::string name, value;
        if (HTMIME_field(entry->line, &name, &value) &&
            HTMIME_fieldId(name.data(), name.size()) == HT_FIELD_CONTENT_TYPE)
            whole = value;
    }
    const size_t n = strlen(type);
    bool same = whole.size() >= n && HTStrNCaseComp(whole.c_str(), type, static_cast<int>(n)) == 0 &&
                (whole.size() == n || strchr(" \t;", whole[n]));
    return same ? whole : type;
}

}  // namespace

// ---------------------------------------------------------------------------
// Environment

namespace {

// The length of an entry's name, the text before its '='.
size_t entry_name_length(const char* entry) {
    const char* eq = strchr(entry, '=');
    return eq ? static_cast<size_t>(eq - entry) : strlen(entry);
}

}  // namespace

// An entry is reserved by its whole name, the text before its '='
// (PATH_INFOX is no PATH_INFO), and every HTTP_ name is: those are made
// from the request's own header fields alone, so that nothing from the
// server's environment reaches a script as if the client had sent it.
BOOL is_reserved_cgi_name(const char* entry) {
    if (!entry) return NO;
    if (strncmp(entry, "HTTP_", 5) == 0) return YES;
    const size_t length = entry_name_length(entry);
    for (const char* name : kReservedNames)
        if (strlen(name) == length && strncmp(entry, name, length) == 0) return YES;
    return NO;
}

void plus_to_space(char* s) {
    for (; s && *s; ++s)
        if (*s == '+') *s = ' ';
}

void HTInitScriptEnv() {
    if (env_entries) {
        for (int i = env_request_start; i < env_cursor; ++i) free(env_entries[i]);
        env_cursor = env_request_start;
        env_entries[env_cursor] = nullptr;
        count = 3;
        return;
    }
    int inherited = 0;
    while (environ && environ[inherited]) ++inherited;
    env_entries = static_cast<char**>(
        HTCalloc(static_cast<size_t>(inherited + CGI_ENV_VAR_CNT + 1) * sizeof(char*), kModule, "HTInitScriptEnv"));
    env_cursor = 0;
    for (int i = 0; i < inherited; ++i) {
        if (is_reserved_cgi_name(environ[i])) {
            HTTrace(HT_TRACE_ALL, "WARNING..... Reserved CGI env.var. \"%s\"\n", HTPrintable(environ[i]).c_str());
            HTTrace(HT_TRACE_ALL, "............ not propagated to child\n");
            continue;
        }
        env_entries[env_cursor++] = environ[i];
    }
    env_entries[env_cursor] = nullptr;
    inherited_count = env_cursor;
    count = 0;
    std::string software = std::string("Zent/") + (HTDaemon.productVersion ? HTDaemon.productVersion : "");
    HTPutScriptEnv("SERVER_SOFTWARE", software.c_str());
    if (!HTDaemonSettings.HostName) HTSACopy(&HTDaemonSettings.HostName, HTGetHostName());
    HTPutScriptEnv("SERVER_NAME", HTDaemonSettings.HostName);
    HTPutScriptEnv("SERVER_PORT", std::to_string(HTDaemon.port).c_str());
    env_request_start = env_cursor;
}

void HTResetScriptEnv() {
    if (!env_entries) return;
    for (int i = 0; i < env_cursor; ++i)
        if (i >= inherited_count) free(env_entries[i]);
    free(env_entries);
    env_entries = nullptr;
    env_cursor = env_request_start = count = inherited_count = 0;
}

void HTPutScriptEnv(const char* name, const char* value) {
    if (!name) {
        HTTrace(HT_TRACE_ALL, "INTERNAL.... HTPutScriptEnv: Error: name is NULL!\n");
        return;
    }
    if (!env_entries) HTInitScriptEnv();
    add_entry(copy(std::string(name) + "=" + (value ? value : ""), "HTPutScriptEnv"));
}

char** HTScriptEnv(HTRequest* request) {
    HTInitScriptEnv();
    if (!request) return env_entries;
    HTPutScriptEnv("GATEWAY_INTERFACE", isCgi ? "CGI/1.1" : "Zent-PreParsed");
    HTPutScriptEnv("SERVER_PROTOCOL", HTReq.clientProtocol ? HTReq.clientProtocol : "HTTP/0.9");
    HTPutScriptEnv("REQUEST_METHOD", HTMethod_name(request->method));
    HTPutScriptEnv("PATH_INFO", HTReq.pathInfo);
    HTPutScriptEnv("PATH_TRANSLATED", HTReq.pathTranslated);
    HTPutScriptEnv("QUERY_STRING", HTReq.keywords);
    std::string script_name = HTReq.path ? HTReq.path : "";
    if (HTReq.pathInfo) script_name.resize(script_name.size() - std::min(script_name.size(), strlen(HTReq.pathInfo)));
    HTPutScriptEnv("SCRIPT_NAME", script_name.c_str());
    if (HTConn.remoteHost) HTPutScriptEnv("REMOTE_HOST", HTConn.remoteHost);
    HTPutScriptEnv("REMOTE_ADDR", HTConn.remoteAddr);
    // The user the script was let in for, else the one let in to the file
    // it was given (PATH_TRANSLATED).
    HTAACredentials* user = HTReq.user && HTReq.user->username ? HTReq.user
                            : HTReq.pathTranslated                ? HTReq.pathUser
                                                                  : nullptr;
    bool authenticated = request->auth_scheme != HTAA_NONE && user && user->username;
    HTPutScriptEnv("AUTH_TYPE", authenticated ? HTAAScheme_name(request->auth_scheme) : "");
    HTPutScriptEnv("REMOTE_USER", authenticated ? user->username : "");
    bool ident_known = HTConn.identUser && strcmp(HTConn.identUser, "unknown") != 0;
    HTPutScriptEnv("REMOTE_IDENT", ident_known ? HTConn.identUser : "");
    if (request->content_type) HTPutScriptEnv("CONTENT_TYPE", content_type_value(request).c_str());
    if (request->content_length > 0 || request->content_type)
        HTPutScriptEnv("CONTENT_LENGTH", std::to_string(request->content_length).c_str());
    HTPutScriptEnv("REFERER_URL", HTReq.referer);

    if (isCgi) {
        HTList* vars = cgi_header_vars();
        HTList* cursor = vars;
        bool full = false;
        while (auto* var = static_cast<char*>(HTList_nextObject(&cursor))) {
            if (!full && count >= CGI_ENV_VAR_CNT) {
                full = true;
                HTTrace(HT_TRACE_ALL, "INTERNAL.... %s\nExplanation. %s %d\n", "HTScriptEnv: Too many CGI env vars!\n",
                        "Adjust CGI_ENV_VAR_CNT macro, currently", CGI_ENV_VAR_CNT);
            }
            if (full) {
                free(var);
                continue;
            }
            HTTrace(HT_TRACE_ALL, "Environ..... %s\n", HTLog_escaped(var).c_str());
            add_entry(var);
        }
        HTList_delete(vars);
    }
    return env_entries;
}

// ---------------------------------------------------------------------------
// Arguments

char** HTScriptArgv(HTRequest* request) {
    for (size_t i = 0; i < argv_used; ++i) free(argv_array[i]);
    argv_used = 0;
    if (!request || !HTReq.script) return nullptr;
    push_argument(HTReq.script);
    if (!isCgi) push_argument(HTReq.pathInfo ? HTReq.pathInfo : "");
    if (HTReq.keywords && *HTReq.keywords) {
        std::string query = HTReq.keywords;
        if (query.find('=') == std::string::npos)
            push_search_arguments(query);
        else if (!isCgi)
            push_form_arguments(query);
    }
    push_slot(nullptr);
    if (HTTraceOn()) {
        HTTrace(HT_TRACE_ALL, "Info........ HTScriptArgv: returning:\n");
        for (size_t i = 0; argv_array[i]; ++i)
            HTTrace(HT_TRACE_ALL, "\targv[%d] = \"%s\"\n", static_cast<int>(i), HTLog_escaped(argv_array[i]).c_str());
    }
    return argv_array;
}

// ---------------------------------------------------------------------------
// Running a script

int HTCallScript(HTRequest* request) {
    if (!request) return HT_BAD_ARGUMENT;
    if (!HTReq.script) {
        HTTrace(HT_TRACE_ALL, "INTERNAL.... HTCallScript called when HTReqScript NULL (%s)\n",
                HTReq.url ? HTPrintable(HTReq.url).c_str() : "-null-");
        return HTLoadError(request, 400, "Bad script execution request");
    }
    bool nph = is_nph(HTReq.script);
    bool missing = false;
    std::string problem = find_script(&missing);
    if (!problem.empty()) {
        HTTrace(HT_TRACE_ALL, "ERROR....... %s\n", HTPrintable(problem.c_str()).c_str());
        if (missing) {
            // No such script: the address leads nowhere, like a missing document.
            HTReq.aaStatus = HTAA_NOT_FOUND;
            return HTLoadError(request, 404, HTAAStatus_reasonText(HTAA_NOT_FOUND));
        }
        // The client is not told the server's file names.
        HTLog_failure("Script cannot be run:", problem.c_str());
        return HTLoadError(request, 500, "Internal error: the script cannot be run");
    }
    char** argv = HTScriptArgv(request);
    char** envp = HTScriptEnv(request);

    // The script reads its input pipe (closed after the body) and writes
    // into its output pipe, or straight to the client when it is NPH.
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    if (pipe2(input, O_CLOEXEC) < 0 || (!nph && pipe2(output, O_CLOEXEC) < 0)) {
        HTTrace(HT_TRACE_ALL, "Pipe Error %d (%s)\n", errno, strerror(errno));
        for (int fd : {input[0], input[1]})
            if (fd >= 0) close(fd);
        return HTLoadError(request, 500, "Internal error: Failed to create pipe");
    }
    int error_fd = HTLog_errorDescriptor();
    bool own_error_fd = error_fd < 0;
    if (own_error_fd) error_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);

    HTProcessSpec spec = HTProcessSpec_init(HTReq.script, argv);
    spec.envp = envp;
    spec.stdin_fd = input[0];
    spec.stdout_fd = nph ? HTReq.socket : output[1];
    spec.stderr_fd = error_fd;
    spec.close_other_fds = YES;
    spec.sh_on_noexec = YES;
    spec.default_signals = YES;
    spec.own_session = YES;  // what it starts ends with it
    BOOL exec_failed = NO;
    pid_t pid = HTProcess_launch(&spec, &exec_failed);
    close(input[0]);
    if (output[1] >= 0) close(output[1]);
    if (own_error_fd && error_fd >= 0) close(error_fd);
    if (pid < 0) {
        int err = errno;
        close(input[1]);
        if (output[0] >= 0) close(output[0]);
        if (exec_failed) {
            std::string why = std::string(HTReq.script) + " (" + strerror(err) + ")";
            const std::string interpreter = interpreter_line(HTReq.script);
            if (!interpreter.empty()) why += " -- its first line: " + interpreter;
            HTLog_failure("Script could not be executed:", why.c_str());
            return HTLoadError(request, 500, "Internal error: execve() failed");
        }
        std::string message = std::string("Internal error: fork() failed with ") +
                              (nph ? "NPH-" : HTMethod_name(request->method)) + " script";
        return HTLoadError(request, 500, message.c_str());
    }
    // While the body is fed, the client's slowness is bounded by the body's
    // time-out and the script's by its own, not by the output time-out that
    // bounded the request's translation; the script's time-out then runs
    // anew. A broken connection or SIGTERM ends the script meanwhile too.
    cancel_timeout();
    HTDaemon.scriptPid = pid;
    HTBodyResult body = HT_BODY_WHOLE;
    long script_time = HTDaemonSettings.ScriptTimeOut;
    BodyFeed feed{input[1], script_time > 0 && script_time < LONG_MAX / 1000 ? script_time * 1000 : LONG_MAX};
    if (request->content_length > 0 || request->content_type) body = write_body(request, &feed);
    // A script whose body did not come whole is ended while its input is
    // still open: the end of its input would let it answer the part as if
    // it were the whole (into the client's connection, for an NPH script).
    if (body == HT_BODY_CUT) HTProcess_stopSession(pid, 0);
    close(input[1]);
    set_script_timeout(pid);
    if (feed.stalled) script_timed_out(SIGALRM);  // it kept the server waiting its whole time

    int result = HT_LOADED;
    if (body == HT_BODY_CUT) {
        if (output[0] >= 0) close(output[0]);
        result = answer_cut_body(request, nph);
    } else if (nph) {
        stream_free(request->output_stream);
        request->output_stream = nullptr;
        HTReply.status = 0;
        // The script's reply is done when nothing of its session can still
        // write into the connection.
        HTProcessWatch script(pid);
        script.awaitRelease(HTReq.socket);
    } else if (FILE* fp = fdopen(output[0], "r")) {
        result = script_result(fileno(fp), request->output_stream, request, pid);
        if (result == HT_LOADED) request->output_stream = nullptr;
        fclose(fp);
    } else {
        HTTrace(HT_TRACE_ALL, "ERROR....... Can't read script output pipe\n");
        close(output[0]);
        result = HTLoadError(request, 500, "Internal error: can't read script output pipe");
    }

    // The script ends under its time-out; it is reaped only once the alarm
    // that would end it can no longer ring. What it left running in its
    // session that no longer holds its output (a job it started on purpose)
    // runs on.
    HTProcess_awaitEnd(pid);
    cancel_timeout();
    HTProcess_wait(pid, nullptr);
    return result;
}
