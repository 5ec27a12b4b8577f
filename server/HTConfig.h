// HTConfig: the server's settings, one value per configuration directive,
// each named after its directive, with the host and URL template lists and
// the per-URL cache times. Directives that drive library modules (listing
// settings, suffixes, icons, welcome names, proxy variables) keep their
// values in those modules.
#pragma once
#include <string>

#include "HTAccess.h"
#include "HTList.h"
#include "HTUtils.h"
#include "HTWild.h"

// One entry of a per-URL cache time list, searched in the order written.
struct PatternTime {
    HTPattern* pattern;
    long seconds;
    PatternTime* next;
    PatternTime* last;  // first entry only: the list's last entry
};

// The largest CacheLastModifiedFactor taken: a document's age times it
// stays a time the cache can hold.
constexpr double HT_MOST_LM_FACTOR = 100.0;

// One entry of the CacheLastModifiedFactor list, searched in the order written.
struct PatternFactor {
    HTPattern* pattern;
    float factor;  // -1.0: off for this template
    PatternFactor* next;
    PatternFactor* last;  // first entry only: the list's last entry
};

// LogFormat values.
enum HTLogFormat : int { HT_LOG_OLD = 0, HT_LOG_COMMON = 1 };
// LogTime values.
enum HTLogTime : int { HT_LOG_LOCALTIME = 0, HT_LOG_GMT = 1 };
// ServerType values.
enum HTServerType : int { HT_SERVER_UNSET = 0, HT_SERVER_STANDALONE = 1, HT_SERVER_INETD = 2 };

// Strings are own copies or NULL; times are seconds; sizes as noted.
struct HTDaemonSettings {
    char* MetaDir;                 // meta-information directory; ".web" when first needed
    char* MetaSuffix;              // meta-information suffix; ".meta" when first needed
    HTList* NoLog;                 // HTPattern*: clients not logged, newest first
    char* IconPath;                // URL prefix of the standard icons
    char* ServerRoot;
    int SecurityLevel;             // 0 normal, 1 high; nothing reads it
    BOOL MethodDisabled[METHOD_UNLINK + 1];  // by HTMethod number
    BOOL IdentityCheck;            // ask the client's ident service
    BOOL DNSLookup;                // look up client host names (on)
    BOOL AcceptHack;               // (on)
    BOOL Linger;
    long MaxContentLengthBuffer;   // bytes (51200)
    char* CacheRoot;
    BOOL Caching;                  // the caching switch (on)
    HTList* NoCaching;             // HTPattern*, newest first
    HTList* CacheOnly;             // HTPattern*, newest first
    long GcDailyGc;                // seconds after midnight, 0 no daily collection (10800)
    BOOL Gc;                       // garbage collection (on)
    int GcMemUsage;                // (500)
    long CacheSize;                // kilobytes, 0 no limit (5120)
    long CacheFiles;               // 0 unlimited; nothing reads it
    long CacheLimit1;              // kilobytes (100)
    long CacheLimit2;              // kilobytes (4000)
    long CacheClean;               // the single value (1814400)
    PatternTime* CacheCleanList;
    long CacheUnused;              // the single value (1209600)
    PatternTime* CacheUnusedList;
    long CacheDefaultExpiry;       // the single value (0)
    PatternTime* CacheDefaultExpiryList;
    long CacheLockTimeout;         // (1200)
    PatternFactor* CacheLastModifiedFactor;  // 0.1 when none matches
    PatternTime* CacheRefreshInterval;       // 1200000 when none matches
    long CacheTimeMargin;          // (120)
    BOOL KeepExpired;
    BOOL CacheExpiryCheck;         // (on)
    BOOL CacheNoConnect;           // serve cached copies only
    char* ProxyAccessLog;
    BOOL RuleCaseSense;            // rules and templates compare with case (on)
    long InputTimeOut;             // (120)
    long OutputTimeOut;            // (1200)
    long ScriptTimeOut;            // (300)
    BOOL SetUid;                   // serving children switch to the authenticated user
    char* UserId;
    char* GroupId;
    char* ParentUserId;
    char* ParentGroupId;
    char* AccessLog;
    char* CacheAccessLog;
    char* ErrorLog;
    char* LogFileDateExt;          // strftime format of the date suffix; "%b%d%y" when NULL
    HTLogFormat LogFormat;         // (common)
    HTLogTime LogTime;             // (local time)
    char* PutScript;
    char* PostScript;
    char* DeleteScript;
    char* UserDir;                 // directory under a home that /~user leads to
    BOOL AlwaysWelcome;            // (on)
    char* Search;                  // the script that answers requests with keywords
    char* HostName;
    HTServerType ServerType;       // (not set)
    int Port;                      // 0: not set
    char* PidFile;

    // Reading state.
    HTList* configFiles;           // own names of the files read, newest first
    BOOL reloading;                // YES while a reload reads the files again
    BOOL firstConfiguration;       // YES until configure_server has run once
    BOOL iconsByHand;              // an icon directive switched the automatic set-up off
    BOOL startRefused;             // a line read at start-up that decides how the server runs
                                   // (Port, ServerType, the users, logs, pid file) could not be
                                   // used: no server starts
};
extern struct HTDaemonSettings HTDaemonSettings;

// Sets the defaults; called once, before the options are read. The settings
// start with these values too.
void config_defaults();

// Reads one configuration file and applies every line; NO when the name is
// NULL or the file cannot be opened. The name is remembered for reloads
// (unless a reload is reading it), also when the file cannot be opened.
BOOL HTLoadConfig(const char* filename);

// Per-URL values: the first entry of the list (in the order written) whose
// template matches the URL, else the single value.
long default_expiry_for(const char* url);
long unused_time_for(const char* url);
long refresh_interval_for(const char* url);  // 1200000 when none matches
float lm_factor_for(const char* url);        // 0.1 when none matches

// The longest configuration line taken; a longer one is reported and skipped.
constexpr int HT_CONFIG_LINE_MAX = 1024;
// The most words of one line.
constexpr int HT_CONFIG_MAX_WORDS = 50;
// Splits a writable line into at most HT_CONFIG_MAX_WORDS words (the array
// holds one more for the closing NULL): '#' starts a comment, bytes up to
// 0x20 separate words, "\ " is a blank inside a word. The number of words.
int split_config_line(char* line, char** words);
// Lower case, every '-' and '_' removed, in place.
void normalize_keyword(char* s);
// After normalizing s in place: "yes", "on", "ok" or "enable..."; "no",
// "off", "none" or "disable..."; "unlimit..." or "nolimit...". NULL is NO.
BOOL is_yes(char* s);
BOOL is_no(char* s);
BOOL is_unlimited(char* s);
// NO, with an error-log line, unless min <= count <= max.
BOOL check_word_count(const char* keyword, int count, int min, int max);
// Appends the entry "template time" (a day when no unit is given) to the
// list; a line without template or with an unreadable time adds nothing.
PatternTime* parse_template_time(const char* text, PatternTime* list);

// Whether a server would start on the settings read: no line that decides
// how it runs was refused, and the parent's group goes with its user (told
// with its file and line when not).
BOOL settings_would_start();
// Clears the translation rules and reads every remembered file again, on top
// of the current settings. NO, and nothing changed, when a file could not be
// read or a server would not start on the files (tried out first in a child
// process, whose error lines then say why).
BOOL reload_config();
// Opens the logs and sets up the listing icons; from the second call on it
// first closes the logs and reloads the configuration. NO when the reload or
// a log failed. The server loop calls it on SIGHUP, never a signal handler.
BOOL configure_server();
// Serves the standard listing icons: the Pass rules in front of all others
// and, the first time, the icons themselves.
void HTServerInit(BOOL first_time);

// Where a log file setting (AccessLog, ProxyAccessLog, CacheAccessLog,
// ErrorLog), ParentUserId or ParentGroupId was given by a configuration
// line: the file and the line's number. NO when the value in force came from no line (an option gave it).
BOOL config_place_of(char* const* setting, std::string* file, int* line);

// Marks a method, by name, disabled or enabled; NO (and an error-log line)
// for a word that names no method.
BOOL set_method_disabled(const char* name, BOOL disable);
// Adds one host template, lower-cased, to the NoLog list.
void add_nolog_host(const char* host_template);
// A port from 1 to 65535 written in decimal digits alone, else 0: the Port
// directive and -p read the same.
int port_number(const char* word);

// Releases everything the settings own and the rules, and sets the defaults
// again.
void config_release();
