// HTConfig: the server's settings, one value per configuration directive,
// each named after its directive, with the host and URL template lists and
// the per-URL cache times. Directives that drive library modules (listing
// settings, suffixes, icons, welcome names, proxy variables) keep their
// values in those modules.
#pragma once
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
};
extern struct HTDaemonSettings HTDaemonSettings;

// Sets the defaults; called once, before the options are read. The settings
// start with these values too.
void config_defaults();
