// vexad: the web server and caching proxy. Start-up: settings, options,
// configuration, logs, the listening socket, the parent's user, detaching,
// signals, the process-id file and the cache figure, then the server loop.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "HTAAProt.h"
#include "HTAccess.h"
#include "HTConfig.h"
#include "HTConfigRules.h"
#include "HTDaemon.h"
#include "HTDaemonDIR.h"
#include "HTDirBrw.h"
#include "HTHostHooks.h"
#include "HTLog.h"
#include "HTServer.h"
#include "HTString.h"
#include "HTgc.h"

int detach_server();

namespace {

const char* kLongName = "VEXA Hypertext Server";
// Read when neither -r nor a document directory is given; VEXAD_DEFAULT_CONFIG
// names another file for that case alone (the tests' own).
const char* kDefaultConfig = "/etc/vexad.conf";

const char* default_config() {
    const char* name = getenv("VEXAD_DEFAULT_CONFIG");
    return name && *name ? name : kDefaultConfig;
}

void set_string(char** field, const char* value) { StrAllocCopy(*field, value); }

std::string absolute_name(const char* name);

// The process-id file's name, made full against the working directory at
// start-up (a relative ServerRoot too): the detached server works from "/"
// and still removes the file it wrote.
std::string pid_file_name() {
    const char* name = HTDaemonSettings.PidFile;
    if (name && name[0] == '/') return name;
    std::string path = HTDaemonSettings.ServerRoot ? HTDaemonSettings.ServerRoot : "/tmp";
    return absolute_name((path + "/" + (name ? name : "vexad-pid")).c_str());
}

// The command name the kernel keeps for a process (its comm file), or ""
// when there is no such process.
std::string program_name(const std::string& comm) {
    std::string name;
    if (FILE* fp = fopen(comm.c_str(), "re")) {
        char text[64] = "";
        if (fgets(text, sizeof text, fp)) name = text;
        fclose(fp);
    }
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// -restart: SIGHUP to the server named in the process-id file. Only a
// regular file owned by root or the caller is believed, only a process id
// above 1, and only a process that runs vexad.
[[noreturn]] void restart_server() {
    std::string name = pid_file_name();
    int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    FILE* fp = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (!fp) {
        if (fd >= 0) close(fd);
        fprintf(stderr, "Error....... Can't open pid file %s\n", name.c_str());
        exit(1);
    }
    struct stat st;
    if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != geteuid())) {
        fprintf(stderr, "Error....... Pid file %s is not a regular file owned by root or by you\n", name.c_str());
        exit(1);
    }
    // The file holds the number and a line end, as the server wrote it.
    char text[32] = "";
    const size_t n = fread(text, 1, sizeof text - 1, fp);
    fclose(fp);
    text[n] = '\0';
    if (n > 0 && text[n - 1] == '\n') text[n - 1] = '\0';
    long long pid = 0;
    if (!HTReadDecimalIn(text, 2, INT_MAX, &pid)) {
        fprintf(stderr, "Error....... Can't read pid from %s\n", name.c_str());
        exit(1);
    }
    // A server killed outright leaves its file behind, and the number may
    // since name another program: only a vexad is signalled.
    const std::string program = program_name("/proc/" + std::to_string(pid) + "/comm");
    if (!program.empty() && program != program_name("/proc/self/comm")) {
        fprintf(stderr, "Error....... Process %lld named in %s is not a vexad (it runs %s)\n", pid, name.c_str(),
                HTPrintable(program.c_str()).c_str());
        exit(1);
    }
    fprintf(stderr, "Sending..... HUP signal to process %lld\n", pid);
    if (kill(static_cast<pid_t>(pid), SIGHUP) < 0) {
        fprintf(stderr, "Error....... %s\n",
                errno == EPERM ? "permission denied" : errno == ESRCH ? "no such process" : strerror(errno));
        exit(1);
    }
    exit(0);
}

// A problem found at start-up that does not stop the server: said on
// standard error too, while the person starting the server still sees it.
void start_up_problem(const char* message, const std::string& parameter) {
    HTLog_showOnStandardError(YES);
    HTLog_error2(message, parameter.c_str());
    HTLog_showOnStandardError(NO);
}

// Makes the process-id file afresh, before the server detaches, so that a
// name that cannot be written is told at once: whatever stands at the name
// (a planted link too) is removed, and the file is made new, never written
// through. The descriptor, or -1.
int open_pid_file(const std::string& name) {
    unlink(name.c_str());
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) start_up_problem("Can't open pid file for writing:", name + " (" + strerror(errno) + ")");
    return fd;
}

// INT ends the server as it would without a handler, once its process-id
// file is gone.
void interrupted(int sig) {
    HTDaemon_removePidFile();
    signal(sig, SIG_DFL);
    raise(sig);
}

// The file goes with the server: at INT, and at an exit of the parent (a
// fatal error); TERM and crashes remove it where they end the server. An
// INT that the server was started with ignored stays ignored.
void note_pid_file(const std::string& name) {
    HTDaemon_notePidFile(name.c_str());
    atexit(HTDaemon_removePidFile);
    struct sigaction old {};
    if (sigaction(SIGINT, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
        struct sigaction on_int {};
        on_int.sa_handler = interrupted;
        sigemptyset(&on_int.sa_mask);
        sigaction(SIGINT, &on_int, nullptr);
    }
}

// Writes the server's process id (detached by now) into the file made.
void write_pid_file(int fd, const std::string& name) {
    if (fd < 0) return;
    HTTrace(HT_TRACE_ALL, "PidFile..... %s\n", name.c_str());
    char text[32];
    int n = snprintf(text, sizeof text, "%d\n", static_cast<int>(getpid()));
    if (write(fd, text, static_cast<size_t>(n)) != n)
        HTLog_error2("Can't write pid file:", (name + " (" + strerror(errno) + ")").c_str());
    else
        note_pid_file(name);
    close(fd);
}

// Runs look(who) with the ids of the serving processes taken on; who names
// them for a message (" for uid N"), or is empty when this process cannot
// look as another user.
template <typename Look>
void as_serving_user(Look look) {
    int uid = 0, gid = 0;
    std::string who;
    if (HTEffectiveIds::available()) {
        uid = protection_uid();
        gid = protection_gid();
        who = " for uid " + std::to_string(uid);
    }
    HTEffectiveIds looking = HTEffectiveIds::serving(uid, gid, nullptr);
    if (!looking.failed()) look(who);
}

// A cache root that the serving processes cannot write in is told at
// start-up, not by every proxied request later. They run as the parent
// runs, or, when it is root, as the default user and group.
void check_cache_root() {
    if (!HTDaemonSettings.CacheRoot) return;
    as_serving_user([](const std::string& who) {
        if (const char* problem = cache_root_problem())
            start_up_problem("Can't keep copies in cache root:",
                             std::string(HTDaemonSettings.CacheRoot) + " (" + problem + who + ")");
    });
}

// Where a Pass or Exec rule serves from: the directory that the fixed
// beginning of its target names ("/srv/www/" of "/srv/www/*"), or "".
std::string rule_root(const HTDaemonRule* rule) {
    const HTPattern* target = rule->equiv ? rule->equiv : rule->pattern;
    if (!target || target->starBefore) return "";
    const char* path = HTFilePath(target->text);
    const char* slash = strrchr(path, '/');
    if (path[0] != '/' || !slash) return "";
    return std::string(path, static_cast<size_t>(slash - path) + 1);
}

// The trees that Pass and Exec rules serve from are looked at as the
// serving processes will look (as check_cache_root does): one they may
// not enter is told at start-up with the reason, not by a refusal of every
// page later. A tree that is missing is no mistake of permissions: it may
// be made after the start.
void check_served_trees() {
    as_serving_user([](const std::string& who) {
        std::vector<std::string> looked;
        for (const HTDaemonRule* rule = HTRuleList_first(); rule; rule = rule->next) {
            if (rule->op != HT_Pass && rule->op != HT_Exec) continue;
            std::string root = rule_root(rule);
            if (root.empty() || std::find(looked.begin(), looked.end(), root) != looked.end()) continue;
            looked.push_back(root);
            if (faccessat(AT_FDCWD, root.c_str(), X_OK, AT_EACCESS) == 0 || (errno != EACCES && errno != EPERM))
                continue;
            const char* error = strerror(errno);
            start_up_problem(rule->op == HT_Exec ? "Can't enter script directory:" : "Can't enter document tree:",
                             root + " (" + error + who + ")");
        }
    });
}

// As root, the parent becomes ParentUserId (and ParentGroupId). Anything
// that cannot be done ends start-up: the server never goes on as root by
// mistake.
void become_parent_user() {
    if (geteuid() != 0 || !HTDaemonSettings.ParentUserId) return;
    const char* user_name = HTDaemonSettings.ParentUserId;
    passwd* user = getpwnam(user_name);
    if (!user) {
        HTLog_error2("Can't get passwd entry for user", user_name);
        fprintf(stderr, "VEXAD ERROR: Can't get passwd entry for user %s\n", user_name);
        exit(1);
    }
    uid_t uid = user->pw_uid;
    gid_t gid = user->pw_gid;
    std::string login = user->pw_name;
    if (HTDaemonSettings.ParentGroupId) {
        group* g = getgrnam(HTDaemonSettings.ParentGroupId);
        if (!g) {
            HTLog_error2("Can't get group entry for", HTDaemonSettings.ParentGroupId);
            fprintf(stderr, "VEXAD ERROR: Can't get group entry for %s\n", HTDaemonSettings.ParentGroupId);
            exit(1);
        }
        gid = g->gr_gid;
    }
    switch (switch_user_and_group(login.c_str(), static_cast<int>(uid), static_cast<int>(gid))) {
    case SWITCH_DONE:
        return;
    case SWITCH_GROUPS:
    case SWITCH_GID:
        HTLog_errorNumber("Failed to set parent group id to", static_cast<int>(gid));
        fprintf(stderr, "VEXAD ERROR: Failed to set parent group id to %d\n", static_cast<int>(gid));
        break;
    case SWITCH_UID:
        HTLog_errorNumber("Failed to set parent user id to", static_cast<int>(uid));
        fprintf(stderr, "VEXAD ERROR: Failed to set parent user id to %d\n", static_cast<int>(uid));
        break;
    }
    exit(1);
}

void print_banner(FILE* out) {
    fprintf(out, "Zent %s %s, libkiv %s\n", kLongName, HTDaemon.productVersion, HTLibraryVersion);
}

void directory_letters(const char* word) {
    for (const char* p = word + 2; *p; p++) {
        switch (*p) {
        case 'b': HTDirSettings.readme = 2; break;
        case 'r': HTDirSettings.readme = 0; break;
        case 't': HTDirSettings.readme = 1; break;
        case 'n': HTDirSettings.access = 0; break;
        case 's': HTDirSettings.access = 1; break;
        case 'y': HTDirSettings.access = 2; break;
        default:
            fprintf(stderr, "ERROR....... bad -d option %s\n", word);
            HTLog_error2("Bad -d option", word);
            exit(-4);
        }
    }
}

// A name on the command line against the working directory at start-up, so
// that it still means the same file once the server has detached and works
// from "/".
std::string absolute_name(const char* name) {
    if (name[0] == '/') return name;
    char here[PATH_MAX];
    if (!getcwd(here, sizeof here)) return name;
    std::string full = here;
    if (full.back() != '/') full += '/';
    return full + name;
}

// Whether standard input is a connected stream socket: the connection
// inetd accepted for this server.
bool connection_on_standard_input() {
    int type = 0;
    socklen_t length = sizeof type;
    if (getsockopt(0, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) return false;
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof peer;
    return getpeername(0, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0;
}

// What main keeps while it reads the options.
struct StartUp {
    int configs_read = 0;        // files read with -r
    std::string directory_name;  // the document directory named, made absolute
    const char* directory = nullptr;
    BOOL gc_only = NO;
    BOOL restart = NO;
} start_up;

// An option's action gets the option's word and, for an option that takes
// one, the word after it (NULL when there is none and the option asks for it).
typedef void OptionAction(const char* word, const char* argument);

enum Test { EXACT, BEGINS };  // the word is the option's text, or begins with it
enum Argument {
    NONE,      // the option takes no word
    OPTIONAL,  // it takes the next word; as the last word it does nothing
    NEEDED     // it takes the next word; as the last word its action is told so
};
struct Option {
    Test test;
    const char* text;
    Argument argument;
    OptionAction* act;
};

BOOL matches(const Option& o, const char* word) {
    return o.test == EXACT ? strcmp(word, o.text) == 0 : strncmp(word, o.text, strlen(o.text)) == 0;
}

void verbose(const char* word, const char*) {
    HTTraceFlag = 0xfff;
    HTDaemon.foreground = YES;
    if (word[2] == 'v') HTDaemon.veryVerbose = YES;
    fprintf(stderr, "............ This is %s, version %s, using libkiv version %s\n", HTDaemon.productName,
            HTDaemon.productVersion, HTLibraryVersion);
}

void method_switch(const char* word, const char* name) {
    BOOL disable = word[1] == 'd';
    if (set_method_disabled(name, disable))
        HTTrace(HT_TRACE_ALL, disable ? "Disabled.... %s\n" : "Enabled..... %s\n",
                HTMethod_name(HTMethod_fromName(name)));
}

// An option that needs a word came last: said as `option`, logged as `options`.
void no_parameter(const char* option, const char* options) {
    fprintf(stderr, "ERROR....... No parameter for %s option\n", option);
    HTLog_errorText(("No parameter for " + std::string(options) + " option").c_str());
}

void access_log(const char* word, const char* name) {
    if (!name) {
        no_parameter("-l", "-l/-newlog/-oldlog");
        return;
    }
    set_string(&HTDaemonSettings.AccessLog, name);
    if (!strcmp(word, "-oldlog")) HTDaemonSettings.LogFormat = HT_LOG_OLD;
}

void no_longer(const char* said, const char* logged) {
    fputs(said, stderr);
    HTLog_errorText(logged);
    exit(1);
}

// The options, tried in this order; the first that the word matches decides.
const Option kOptions[] = {
    {EXACT, "-v", NONE, verbose},
    {EXACT, "-vv", NONE, verbose},
    {EXACT, "-vc", NONE, [](const char*, const char*) {
         HTDaemon.cacheTrace = YES;
         HTDaemon.foreground = YES;
         fprintf(stderr, "CacheTrace.. On\n");
     }},
    {EXACT, "-version", NONE, [](const char*, const char*) {
         print_banner(stdout);
         exit(0);
     }},
    {EXACT, "-setuid", NONE, [](const char*, const char*) {
         HTDaemonSettings.SetUid = YES;
         HTTrace(HT_TRACE_ALL, "Option...... SETUID feature on\n");
     }},
    {BEGINS, "-cach", OPTIONAL, [](const char*, const char* directory) {
         set_string(&HTDaemonSettings.CacheRoot, directory);
         HTTrace(HT_TRACE_ALL, "Cache root.. \"%s\"\n", HTDaemonSettings.CacheRoot);
     }},
    {BEGINS, "-gc", NONE, [](const char*, const char*) {
         start_up.gc_only = YES;
         HTTrace(HT_TRACE_ALL, "gc-only mode\n");
     }},
    {EXACT, "-restart", NONE, [](const char*, const char*) {
         start_up.restart = YES;
         fprintf(stderr, "Restarting.. vexad\n");
     }},
    {EXACT, "-nobg", NONE, [](const char*, const char*) { HTDaemon.foreground = YES; }},
    {EXACT, "-nodns", NONE, [](const char*, const char*) { HTDaemonSettings.DNSLookup = NO; }},
    {EXACT, "-nolog", OPTIONAL, [](const char*, const char* host) { add_nolog_host(host); }},
    {EXACT, "-disable", OPTIONAL, method_switch},
    {EXACT, "-enable", OPTIONAL, method_switch},
    {EXACT, "-a", NONE, [](const char*, const char*) {
         no_longer("-a option is no longer supported -- use -p", "-a option is no longer supported -- use -p");
     }},
    {EXACT, "-p", NEEDED, [](const char*, const char* number) {
         if (!number) {
             no_parameter("-p", "-p");
             exit(1);
         }
         int port = port_number(number);
         if (!port) {
             fprintf(stderr, "Invalid param to -p option: %s\n", number);
             HTLog_error2("Invalid param to -p option:", number);
             exit(1);
         }
         HTDaemonSettings.Port = port;
     }},
    // Each file is read where it stands among the options.
    {EXACT, "-r", NEEDED, [](const char*, const char* file) {
         if (!file) {
             no_parameter("-r", "-r");
             exit(1);
         }
         if (!HTLoadConfig(absolute_name(file).c_str())) {
             fprintf(stderr, "Can't open configuration file %s\n", file);
             exit(1);
         }
         start_up.configs_read++;
     }},
    {EXACT, "-R", NONE, [](const char*, const char*) {
         no_longer("-R option is no longer supported\n", "-R option is no longer supported");
     }},
    {BEGINS, "-d", NONE, [](const char* word, const char*) { directory_letters(word); }},
    {EXACT, "-gmt", NONE, [](const char*, const char*) {
         HTDaemonSettings.LogTime = HT_LOG_GMT;
         HTTrace(HT_TRACE_ALL, "Logging..... in GMT\n");
     }},
    {EXACT, "-localtime", NONE, [](const char*, const char*) {
         HTDaemonSettings.LogTime = HT_LOG_LOCALTIME;
         HTTrace(HT_TRACE_ALL, "Logging..... in local time\n");
     }},
    {EXACT, "-l", NEEDED, access_log},
    {EXACT, "-newlog", NEEDED, access_log},
    {EXACT, "-oldlog", NEEDED, access_log},
    {EXACT, "-errlog", NEEDED, [](const char*, const char* name) {
         if (!name) {
             no_parameter("-errlog", "-errlog");
             return;
         }
         set_string(&HTDaemonSettings.ErrorLog, name);
     }},
};

// A word that is no option: the document directory, once.
void bare_word(const char* word) {
    if (word[0] == '-') {
        fprintf(stderr, "Unknown command line option: %s\n", word);
        HTLog_error2("Unknown command line option:", word);
        exit(1);
    }
    if (start_up.directory) {
        fprintf(stderr, "Extra parameter: %s\n", word);
        HTLog_error2("Extra command line parameter:", word);
        exit(1);
    }
    start_up.directory_name = absolute_name(word);
    start_up.directory = start_up.directory_name.c_str();
}

// Reads the words from the first to the last; an option that takes a word
// takes the next one, whatever it is.
void read_options(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        const char* word = argv[i];
        const Option* option = nullptr;
        for (const Option& o : kOptions) {
            if (matches(o, word)) {
                option = &o;
                break;
            }
        }
        if (!option) {
            bare_word(word);
            continue;
        }
        const char* argument = nullptr;
        if (option->argument != NONE && i + 1 < argc) argument = argv[++i];
        if (argument || option->argument != OPTIONAL) option->act(word, argument);
    }
}

}  // namespace

int detach_server() {
    HTDaemon.detached = YES;
    // A process group leader cannot start a session: the parent goes, the
    // child carries on.
    pid_t pid = fork();
    if (pid < 0) {
        HTLog_errorText("Can't detach: fork failed");
    } else if (pid > 0) {
        _exit(0);
    }
    setsid();
    if (chdir("/") != 0) HTLog_errorText("Can't change directory to /");
    umask(022);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (null > 2) close(null);
    }
    return 0;
}

int main(int argc, char** argv) {
    HTTraceFlag = 0;
    HTProxyMode = YES;
    HTDaemon.requestTime = time(nullptr);
    config_defaults();
    HTSuffixInit();

    read_options(argc, argv);
    const char* directory = start_up.directory;
    const BOOL gc_only = start_up.gc_only;
    const BOOL restart = start_up.restart;

    // Configuration fallback.
    if (start_up.configs_read == 0 && directory) {
        struct stat st;
        int problem = stat(directory, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
        if (problem) {
            fprintf(stderr, "Document directory %s: %s\n", HTVisible(directory).c_str(), strerror(problem));
            HTLog_error2("Document directory is no directory:", directory);
            return 1;
        }
    }
    if (start_up.configs_read == 0) {
        // Without a file and a directory there is nothing to serve: no server
        // that refuses every request starts in place of the one meant.
        if (!directory && !HTLoadConfig(default_config())) {
            fprintf(stderr,
                    "VEXAD ERROR: No configuration: %s cannot be read.\n"
                    "Give one with -r FILE, or a document directory to serve.\n",
                    HTVisible(default_config()).c_str());
            return 1;
        }
        if (directory) HTAppendRule(HT_Pass, "/*", (std::string(directory) + "/*").c_str());
    } else if (directory) {
        HTLog_error2("Warning: -r specified so dir param ignored:", directory);
    }

    // A line that decides how the server runs could not be used (said on
    // standard error with its file and line): nothing runs on a port, as a
    // user, with logs or a process-id file other than meant.
    HTLog_showOnStandardError(YES);
    const BOOL would_start = settings_would_start();
    HTLog_showOnStandardError(NO);
    if (!would_start) return 1;

    // The collector alone: only the logs are opened, so that its lines and
    // those queued so far reach the error log. A log that cannot be opened
    // ends start-up, as it ends a server's.
    if (gc_only) {
        HTLog_showOnStandardError(YES);
        const BOOL opened = HTLog_openAll();
        HTLog_showOnStandardError(NO);
        if (!opened) return 1;
    }

    int pid_file = -1;
    const std::string pid_name = pid_file_name();
    if (!gc_only && !restart) {
        // Started by inetd: the connection is served whatever Port or -p
        // says (their number names the server in the pages it makes), and no
        // standalone server is left behind. ServerType StandAlone said
        // otherwise: refused, in the error log (standard error may be the
        // client's connection).
        bool refuse_connection = false;
        if (connection_on_standard_input()) {
            if (HTDaemonSettings.ServerType == HT_SERVER_STANDALONE)
                refuse_connection = true;
            else
                HTDaemonSettings.ServerType = HT_SERVER_INETD;
        }
        // Under inetd the names the server makes (redirections, icons) carry
        // the port the connection came to, unless Port (or -p) says which.
        const bool inetd = HTDaemonSettings.ServerType == HT_SERVER_INETD ||
                           (HTDaemonSettings.ServerType == HT_SERVER_UNSET && HTDaemonSettings.Port == 0);
        if (inetd) {
            int port = HTDaemonSettings.Port ? HTDaemonSettings.Port : connection_port(0);
            if (port > 0) HTDaemon.port = port;
        }
        // A log that cannot be opened (said on standard error with the line
        // that names it) ends start-up: no server runs without its logs.
        if (!configure_server()) return 1;
        if (refuse_connection) {
            HTLog_errorText("Standard input is a connection, as from inetd, but ServerType is StandAlone: "
                            "write ServerType inetd to serve from inetd");
            return 1;
        }
        // The proxy's own loads read no_proxy: what of it they ignore is
        // told once, here.
        for (const std::string& fault : HTProxyExclusionFaults()) HTLog_errorText(fault.c_str());

        if (HTDaemonSettings.ServerType == HT_SERVER_STANDALONE && HTDaemonSettings.Port == 0) {
            HTDaemonSettings.Port = 80;
            HTTrace(HT_TRACE_ALL, "Default..... port 80 for standalone server\n");
        } else if (HTDaemonSettings.ServerType == HT_SERVER_INETD && HTDaemonSettings.Port != 0) {
            HTDaemonSettings.Port = 0;
            HTTrace(HT_TRACE_ALL, "Port........ ignored for inetd type server\n");
        } else if (HTDaemonSettings.ServerType == HT_SERVER_UNSET) {
            HTDaemonSettings.ServerType = HTDaemonSettings.Port ? HT_SERVER_STANDALONE : HT_SERVER_INETD;
            HTTrace(HT_TRACE_ALL, HTDaemonSettings.Port ? "Default..... server type StandAlone (Port defined)\n"
                                           : "Default..... server type Inetd (no Port specified)\n");
        }
        HTTrace(HT_TRACE_ALL,
                HTDaemonSettings.Port ? "ServerType.. standalone (turning on forking)\n" : "ServerType.. inetd\n");

        int r = open_master_socket(HTDaemonSettings.Port);
        if (r < 0) {
            HTLog_errorText("Can't bind and listen on port (maybe vexad already running)");
            HTLog_errorText("If running from inetd DO NOT use -p option or Port directive");
            fprintf(stderr,
                    "VEXAD ERROR: Bad setup: Can't bind and listen on port.\n"
                    "Explanation: Possibly server already running, or if running\n"
                    "from inetd make sure you're not using -p flag or Port directive\n");
            fprintf(stderr, "Reason: port %d: %s\n", HTDaemonSettings.Port, strerror(-r));
            std::string reason = std::to_string(HTDaemonSettings.Port) + ": " + strerror(-r);
            HTLog_error2("Can't listen on port", reason.c_str());
            return r;
        }
        become_parent_user();
        // Under inetd standard error may be the client's connection.
        if (HTDaemonSettings.Port != 0) {
            check_cache_root();
            check_served_trees();
            pid_file = open_pid_file(pid_name);
        }
        if (HTDaemonSettings.Port != 0 && !HTDaemon.foreground) detach_server();
        set_signals();
    }

    if (!gc_only && restart) restart_server();
    write_pid_file(pid_file, pid_name);

    if (HTDaemonSettings.CacheRoot) {
        set_gc_report_name();
        HTTrace(HT_TRACE_ALL, "Recovering.. cache to last gc state...\n");
        read_gc_report();
        if (gc_only) gc_child(2, 0, YES);
    } else if (gc_only) {
        fprintf(stderr, "ERROR: Cache root not specified when started in gc-only mode\n");
        HTLog_errorText("Cache root not specified when started in gc-only mode");
        return -1;
    }

    server_loop();
    return 0;
}
