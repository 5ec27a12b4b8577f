// HTConfig: the server's settings and their defaults.
#include "HTConfig.h"

namespace {

constexpr struct HTDaemonSettings defaults() {
    struct HTDaemonSettings s = {};
    for (int m = METHOD_PUT; m <= METHOD_UNLINK; m++) s.MethodDisabled[m] = YES;
    s.DNSLookup = YES;
    s.AcceptHack = YES;
    s.MaxContentLengthBuffer = 51200;
    s.Caching = YES;
    s.GcDailyGc = 10800;
    s.Gc = YES;
    s.GcMemUsage = 500;
    s.CacheSize = 5120;
    s.CacheLimit1 = 100;
    s.CacheLimit2 = 4000;
    s.CacheClean = 1814400;
    s.CacheUnused = 1209600;
    s.CacheLockTimeout = 1200;
    s.CacheTimeMargin = 120;
    s.CacheExpiryCheck = YES;
    s.RuleCaseSense = YES;
    s.InputTimeOut = 120;
    s.OutputTimeOut = 1200;
    s.ScriptTimeOut = 300;
    s.LogFormat = HT_LOG_COMMON;
    s.LogTime = HT_LOG_LOCALTIME;
    s.AlwaysWelcome = YES;
    s.firstConfiguration = YES;
    return s;
}

}  // namespace

constinit struct HTDaemonSettings HTDaemonSettings = defaults();

void config_defaults() { HTDaemonSettings = defaults(); }
