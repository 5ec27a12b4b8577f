#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ConfigTestUtil.h"
#include "HTAAProt.h"
#include "HTAtom.h"
#include "HTConfig.h"
#include "HTConfigRules.h"
#include "HTList.h"

namespace {

std::string text_or_dash(const char* s) { return s ? s : "-"; }

std::string patterns(HTList* list) {
    std::string out;
    HTList* cursor = list;
    HT_NO_RESTRICT_WARNING(
        while (auto* p = static_cast<HTPattern*>(HTList_nextObject(&cursor))) out += " " + pattern_text(p);)
    return out;
}

std::string times(const PatternTime* t) {
    std::string out;
    HT_NO_RESTRICT_WARNING(
        for (; t; t = t->next) out += " " + pattern_text(t->pattern) + "=" + std::to_string(t->seconds);)
    return out;
}

std::string rules() {
    static const char* const kOps[] = {"Invalid", "Map",  "Pass",     "Fail",    "DefProt",
                                       "Protect", "Exec", "Redirect", "UseProxy"};
    std::string out;
    for (HTDaemonRule* r = HTRuleList_first(); r; r = r->next) {
        out += std::string("  ") + kOps[r->op] + " " + pattern_text(r->pattern);
        if (r->equiv) out += " " + pattern_text(r->equiv);
        if (r->setupFile) out += std::string(" setup=") + r->setupFile;
        if (r->uidgid)
            out += " as=" + text_or_dash(r->uidgid->user) + "." + text_or_dash(r->uidgid->group);
        if (r->prot) out += " inline";
        out += "\n";
    }
    return out;
}

std::string suffix(const char* s) {
    const HTSuffix* b = HTSuffix_find(s);
    if (!b) return "-";
    std::ostringstream o;
    o << atom_name(b->rep) << " " << atom_name(b->encoding) << " " << atom_name(b->language) << " "
      << b->quality;
    return o.str();
}

std::string icon_text(const HTIcon* icon) {
    return icon ? text_or_dash(icon->icon_url) + " [" + text_or_dash(icon->alt) + "]" : "-";
}

// Every setting the configuration reaches, one per line.
std::string dump() {
    const struct HTDaemonSettings& s = HTDaemonSettings;
    const struct HTDirSettings& d = HTDirSettings;
    std::ostringstream o;
    o << "MetaDir " << text_or_dash(s.MetaDir) << "\n"
      << "MetaSuffix " << text_or_dash(s.MetaSuffix) << "\n"
      << "NoLog" << patterns(s.NoLog) << "\n"
      << "IconPath " << text_or_dash(s.IconPath) << "\n"
      << "ServerRoot " << text_or_dash(s.ServerRoot) << "\n"
      << "SecurityLevel " << s.SecurityLevel << "\n"
      << "Disabled";
    for (int m = 1; m <= METHOD_UNLINK; m++)
        if (s.MethodDisabled[m]) o << " " << HTMethod_name(static_cast<HTMethod>(m));
    o << "\n"
      << "IdentityCheck " << int(s.IdentityCheck) << " DNSLookup " << int(s.DNSLookup) << " AcceptHack "
      << int(s.AcceptHack) << " Linger " << int(s.Linger) << "\n"
      << "MaxContentLengthBuffer " << s.MaxContentLengthBuffer << "\n"
      << "CacheRoot " << text_or_dash(s.CacheRoot) << " Caching " << int(s.Caching) << "\n"
      << "NoCaching" << patterns(s.NoCaching) << "\n"
      << "CacheOnly" << patterns(s.CacheOnly) << "\n"
      << "GcDailyGc " << s.GcDailyGc << " Gc " << int(s.Gc) << " GcMemUsage " << s.GcMemUsage << "\n"
      << "CacheSize " << s.CacheSize << " CacheFiles " << s.CacheFiles << " CacheLimit1 " << s.CacheLimit1
      << " CacheLimit2 " << s.CacheLimit2 << "\n"
      << "CacheClean " << s.CacheClean << times(s.CacheCleanList) << "\n"
      << "CacheUnused " << s.CacheUnused << times(s.CacheUnusedList) << "\n"
      << "CacheDefaultExpiry " << s.CacheDefaultExpiry << times(s.CacheDefaultExpiryList) << "\n"
      << "CacheLockTimeout " << s.CacheLockTimeout << "\n"
      << "CacheLastModifiedFactor";
    for (const PatternFactor* f = s.CacheLastModifiedFactor; f; f = f->next)
        o << " " << pattern_text(f->pattern) << "=" << f->factor;
    o << "\n"
      << "CacheRefreshInterval" << times(s.CacheRefreshInterval) << "\n"
      << "CacheTimeMargin " << s.CacheTimeMargin << " KeepExpired " << int(s.KeepExpired)
      << " CacheExpiryCheck " << int(s.CacheExpiryCheck) << " CacheNoConnect " << int(s.CacheNoConnect) << "\n"
      << "ProxyAccessLog " << text_or_dash(s.ProxyAccessLog) << "\n"
      << "RuleCaseSense " << int(s.RuleCaseSense) << "\n"
      << "TimeOuts " << s.InputTimeOut << " " << s.OutputTimeOut << " " << s.ScriptTimeOut << "\n"
      << "SetUid " << int(s.SetUid) << " UserId " << text_or_dash(s.UserId) << " GroupId "
      << text_or_dash(s.GroupId) << " Parent " << text_or_dash(s.ParentUserId) << " "
      << text_or_dash(s.ParentGroupId) << "\n"
      << "Logs " << text_or_dash(s.AccessLog) << " " << text_or_dash(s.CacheAccessLog) << " "
      << text_or_dash(s.ErrorLog) << " " << text_or_dash(s.LogFileDateExt) << " format " << s.LogFormat
      << " time " << s.LogTime << "\n"
      << "Scripts " << text_or_dash(s.PutScript) << " " << text_or_dash(s.PostScript) << " "
      << text_or_dash(s.DeleteScript) << " " << text_or_dash(s.Search) << "\n"
      << "UserDir " << text_or_dash(s.UserDir) << " AlwaysWelcome " << int(s.AlwaysWelcome) << "\n"
      << "HostName " << text_or_dash(s.HostName) << " ServerType " << s.ServerType << " Port " << s.Port
      << " PidFile " << text_or_dash(s.PidFile) << "\n"
      << "IconsByHand " << int(s.iconsByHand) << "\n"
      // The library settings the configuration drives.
      << "Listing readme " << d.readme << " remote_info " << d.remote_info << " access " << d.access
      << " show 0x" << std::hex << d.show << std::dec << " descriptions " << int(d.descriptions)
      << " bytes " << int(d.bytes) << " widths " << d.min_width << "-" << d.max_width
      << " max_description " << d.max_description << " brackets " << int(d.brackets)
      << " html_titles " << int(d.html_titles) << "\n"
      << "SuffixCaseSense " << int(HTSuffixCaseSense) << " SaveLocallyDir " << text_or_dash(HTSaveLocallyDir)
      << " HostName " << text_or_dash(HTGetHostName()) << "\n"
      << "Suffixes .foo " << suffix(".foo") << " .bar " << suffix(".bar") << " .baz " << suffix(".baz")
      << " .zz " << suffix(".zz") << " .fi " << suffix(".fi") << " .sv " << suffix(".sv") << "\n"
      << "Welcome";
    HTList* cursor = HTWelcomeNames;
    while (auto* name = static_cast<char*>(HTList_nextObject(&cursor))) o << " " << name;
    o << "\n"
      << "Icons blank " << icon_text(icon_blank) << " unknown " << icon_text(icon_unknown) << " parent "
      << icon_text(icon_parent) << " dir " << icon_text(icon_dir) << "\n"
      << "Typed pdf " << icon_text(HTGetIcon(S_IFREG, HTAtom_for("application/pdf"), nullptr)) << " ps "
      << icon_text(HTGetIcon(S_IFREG, HTAtom_for("application/x-ps"), nullptr)) << "\n"
      << "Href " << (HTGetHref("x.gif") ? HTGetHref("x.gif")->url : "-") << "\n"
      << "Proxies " << text_or_dash(getenv("http_proxy")) << " " << text_or_dash(getenv("gopher_proxy"))
      << "\n"
      << "Rules\n"
      << rules();
    return o.str();
}

const char kEveryDirective[] =
    "# Every directive, keywords written in several ways.\n"
    "   # an indented comment\n"
    "\n"
    "Suffix .foo text/x-foo 8bit 0.5\n"
    "ADD_TYPE .bar application/x-bar\n"
    "Add-Type .baz text/x-baz binary\n"
    "DirAddHref /map.cgi .map .gif\n"
    "Add-Encoding .zz x-zz 0.7\n"
    "AddLanguage .fi fi\n"
    "AddLang .sv sv 0.25\n"
    "MetaDir .meta-dir\n"
    "Meta_Suffix .info\n"
    "NoLog *.LOCAL.dom 10.0.*.*\n"
    "FTPDirInfo Bottom\n"
    "Dir-Show-Icons Off\n"
    "DirShowBrackets off\n"
    "DirShowMaxDescriptionLength 40\n"
    "DirShowMinLength 30\n"
    "DirShowMaxLength 40\n"
    "DirShowDate off\n"
    "DirShowSize off\n"
    "DirShowBytes on\n"
    "DirShowHidden yes\n"
    "DirShowOwner on\n"
    "DirShowGroup ON\n"
    "DirShowMode enable\n"
    "DirShowDescriptions off\n"
    "DirShowHTMLTitles off\n"
    "DirCaseSense on\n"
    "IconPath /icons/\n"
    "AddIconToStd /icons/pdf.xbm PDF application/pdf\n"
    "AddIcon /icons/ps.xbm PS application/postscript application/x-ps\n"
    "AddBlankIcon /icons/blank.xbm\n"
    "AddUnknownIcon /icons/unknown.xbm ???\n"
    "AddParentIcon /icons/up.xbm UP\n"
    "AddDirIcon /icons/dir.xbm DIR\n"
    "ServerRootDir ~root/site\n"
    "SecurityLevel High\n"
    "Enable PUT\n"
    "Disable POST\n"
    "IdentityCheck on\n"
    "DNS_Lookup off\n"
    "AcceptHack off\n"
    "Linger yes\n"
    "MaxContentLengthBuffer 100 K\n"
    "CACHEROOT ~root/cache\n"
    "NoCaching http://private.dom/*\n"
    "CacheOnly http://mirror.dom/* ftp://mirror.dom/*\n"
    "GcDailyGc 4:30\n"
    "Gc off\n"
    "GcMemUsage 20\n"
    "Cache-Size 10\n"
    "CacheFiles unlimited\n"
    "CacheLimit1 64\n"
    "CacheLimit_2 2M\n"
    "CacheClean 7 days\n"
    "CacheUnused http://*.news.dom/* 2\n"
    "CacheUnused 3\n"
    "CacheDefaultExpiry 12 hours\n"
    "CacheDefaultExpiry http://*.slow.dom/* 5\n"
    "CacheLockTimeout 90\n"
    "CacheLastModifiedFactor 0.2\n"
    "CacheLMFactor http://*.fast.dom/* off\n"
    "CacheRefreshInterval http://*.slow.dom/* 6 hours\n"
    "CacheTimeMargin 5 mins\n"
    "KeepExpired on\n"
    "CacheExpiryCheck off\n"
    "CacheNoConnect on\n"
    "ProxyAccessLog logs/proxy\n"
    "http_proxy http://proxy.dom:8080/\n"
    "Gopher-Proxy http://proxy.dom:8081/\n"
    "SuffixCaseSense on\n"
    "RuleCaseSense off\n"
    "InputTimeOut 3 mins\n"
    "OutputTimeOut 1 hour\n"
    "ScriptTimeOut 45\n"
    "DirAccess selective\n"
    "DirReadme bottom\n"
    "SetUid on\n"
    "UserId www-data\n"
    "GroupId www-data\n"
    "ParentUserId root\n"
    "ParentGroupId daemon\n"
    "LogFile logs/access\n"
    "CacheAccessLog logs/cache\n"
    "ErrorLog logs/errors\n"
    "LogFileDateExt %Y%m%d\n"
    "LogFileFormat Old\n"
    "LogTime GMT\n"
    "PutScript /cgi/put\n"
    "PostScript /cgi/post\n"
    "DeleteScript /cgi/delete\n"
    "UserDir public_html\n"
    "AlwaysWelcome off\n"
    "Welcome home.html\n"
    "Welcome index.htm\n"
    "HTBin /srv/htbin\n"
    "Search /cgi/search\n"
    "HostName www.example.dom\n"
    "ServerType StandAlone\n"
    "Port 8080\n"
    "PidFile run/vexad.pid\n"
    "Map /a/* /b/*\n"
    "Pass /b/* /srv/b/*\n"
    "Fail /c/*\n"
    "Exec /cgi-bin/* /srv/cgi/*\n"
    "Redirect /old/* http://new.dom/*\n"
    "DefProt /p/* /etc/p.setup\n"
    "Protect /p/* /etc/q.setup bin.daemon\n"
    "Protect /i/* {\n"
    "  ServerId: Inline\n"
    "}\n"
    "UsePro /u/* /v/*\n";

const char kEveryDirectiveDump[] =
    "MetaDir .meta-dir\n"
    "MetaSuffix .info\n"
    "NoLog 10.0.*.* *.local.dom\n"
    "IconPath /icons/\n"
    "ServerRoot /root/site\n"
    "SecurityLevel 1\n"
    "Disabled POST DELETE CHECKOUT CHECKIN SHOWMETHOD LINK UNLINK\n"
    "IdentityCheck 1 DNSLookup 0 AcceptHack 0 Linger 1\n"
    "MaxContentLengthBuffer 102400\n"
    "CacheRoot /root/cache Caching 1\n"
    "NoCaching http://private.dom/*\n"
    "CacheOnly ftp://mirror.dom/* http://mirror.dom/*\n"
    "GcDailyGc 16200 Gc 0 GcMemUsage 20\n"
    "CacheSize 9222 CacheFiles 0 CacheLimit1 64 CacheLimit2 2048\n"
    "CacheClean 604800\n"
    "CacheUnused 259200 http://*.news.dom/*=172800\n"
    "CacheDefaultExpiry 43200 http://*.slow.dom/*=432000\n"
    "CacheLockTimeout 90\n"
    "CacheLastModifiedFactor *=0.2 http://*.fast.dom/*=-1\n"
    "CacheRefreshInterval http://*.slow.dom/*=21600\n"
    "CacheTimeMargin 300 KeepExpired 1 CacheExpiryCheck 0 CacheNoConnect 1\n"
    "ProxyAccessLog logs/proxy\n"
    "RuleCaseSense 0\n"
    "TimeOuts 180 3600 45\n"
    "SetUid 1 UserId www-data GroupId www-data Parent root daemon\n"
    "Logs logs/access logs/cache logs/errors %Y%m%d format 0 time 1\n"
    "Scripts /cgi/put /cgi/post /cgi/delete /cgi/search\n"
    "UserDir public_html AlwaysWelcome 0\n"
    "HostName www.example.dom ServerType 1 Port 8080 PidFile run/vexad.pid\n"
    "IconsByHand 1\n"
    "Listing readme 2 remote_info 2 access 1 show 0x89a descriptions 0 bytes 1 widths 30-40 "
    "max_description 40 brackets 0 html_titles 0\n"
    "SuffixCaseSense 1 SaveLocallyDir /root/site HostName www.example.dom\n"
    "Suffixes .foo text/x-foo 8bit -none- 0.5 .bar application/x-bar binary -none- 1 .baz text/x-baz "
    "binary -none- 1 .zz -none- x-zz -none- 0.7 .fi -none- -none- fi 1 .sv -none- -none- sv 0.25\n"
    "Welcome index.htm home.html\n"
    "Icons blank /icons/blank.xbm [] unknown /icons/unknown.xbm [???] parent /icons/up.xbm [UP] dir "
    "/icons/dir.xbm [DIR]\n"
    "Typed pdf /icons/pdf.xbm [PDF] ps /icons/ps.xbm [PS]\n"
    "Href /map.cgi\n"
    "Proxies http://proxy.dom:8080/ http://proxy.dom:8081/\n"
    "Rules\n"
    "  Exec /htbin/* /srv/htbin/*\n"
    "  Map /a/* /b/*\n"
    "  Pass /b/* /srv/b/*\n"
    "  Fail /c/*\n"
    "  Exec /cgi-bin/* /srv/cgi/*\n"
    "  Redirect /old/* http://new.dom/*\n"
    "  DefProt /p/* setup=/etc/p.setup\n"
    "  Protect /p/* setup=/etc/q.setup as=bin.daemon\n"
    "  Protect /i/* inline\n"
    "  UseProxy /u/* /v/*\n";

class ConfigFile : public ConfigTest {
protected:
    void SetUp() override {
        ConfigTest::SetUp();
        env_.set("http_proxy", nullptr);
        env_.set("gopher_proxy", nullptr);
    }
    ScopedEnv env_;
};

TEST_F(ConfigFile, ReadsEveryDirective) {
    ErrorLogCapture errors;
    ASSERT_TRUE(Load(kEveryDirective));
    EXPECT_EQ(dump(), kEveryDirectiveDump);
    EXPECT_EQ(errors.text(), "");
}

TEST_F(ConfigFile, DefaultsStandWithoutDirectives) {
    ASSERT_TRUE(Load("# nothing\n\n"));
    std::string text = dump();
    for (const char* line :
         {"Disabled PUT DELETE CHECKOUT CHECKIN SHOWMETHOD LINK UNLINK\n",
          "IdentityCheck 0 DNSLookup 1 AcceptHack 1 Linger 0\n", "MaxContentLengthBuffer 51200\n",
          "GcDailyGc 10800 Gc 1 GcMemUsage 500\n",
          "CacheSize 5120 CacheFiles 0 CacheLimit1 100 CacheLimit2 4000\n", "CacheClean 1814400\n",
          "CacheUnused 1209600\n", "CacheDefaultExpiry 0\n", "CacheLockTimeout 1200\n",
          "CacheTimeMargin 120 KeepExpired 0 CacheExpiryCheck 1 CacheNoConnect 0\n", "RuleCaseSense 1\n",
          "TimeOuts 120 1200 300\n", "format 1 time 0\n", "AlwaysWelcome 1\n",
          "ServerType 0 Port 0 PidFile -\n", "IconsByHand 0\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
}

TEST_F(ConfigFile, FindsKeywordsWhateverTheirSpelling) {
    for (const char* line : {"Cache_Root /c", "cache-root /c", "CACHEROOT /c", "CacheRootDir /c", "cache_-_root /c"}) {
        config_release();
        ASSERT_TRUE(Load(std::string(line) + "\n"));
        EXPECT_STREQ(HTDaemonSettings.CacheRoot, "/c") << line;
    }
    ASSERT_TRUE(Load("serverrootdir /srv\n"));
    EXPECT_STREQ(HTDaemonSettings.ServerRoot, "/srv");
}

// Lines whose values come out as one number.
TEST_F(ConfigFile, ReadsValuesOfEachForm) {
    struct Case {
        const char* line;
        long (*get)();
        long want;
    };
    const Case cases[] = {
        {"CacheSize 10", [] { return HTDaemonSettings.CacheSize; }, 9222},
        {"CacheSize 5 # a comment", [] { return HTDaemonSettings.CacheSize; }, 5120},  // unreadable: kept
        {"CacheSize lots", [] { return HTDaemonSettings.CacheSize; }, 5120},
        {"CacheSize 1g", [] { return HTDaemonSettings.CacheSize; }, 944363},
        {"CacheSize 10MB", [] { return HTDaemonSettings.CacheSize; }, 9222},
        // Sizes are digits: a sign, or a count past 64 bits, is no size.
        {"CacheSize -1M", [] { return HTDaemonSettings.CacheSize; }, 5120},
        {"CacheSize +1M", [] { return HTDaemonSettings.CacheSize; }, 5120},
        {"CacheSize 99999999999999999999", [] { return HTDaemonSettings.CacheSize; }, 5120},
        {"CacheSize 9999999999999 G", [] { return HTDaemonSettings.CacheSize; }, 5120},
        {"CacheLimit1 -64", [] { return HTDaemonSettings.CacheLimit1; }, 100},
        {"MaxContentLengthBuffer -1", [] { return HTDaemonSettings.MaxContentLengthBuffer; }, 51200},
        {"CacheSize no-limit", [] { return HTDaemonSettings.CacheSize; }, 0},
        {"CacheLimit1 64", [] { return HTDaemonSettings.CacheLimit1; }, 64},
        {"CacheLimit1 2048 B", [] { return HTDaemonSettings.CacheLimit1; }, 2},
        {"MaxContentLengthBuffer 1 M", [] { return HTDaemonSettings.MaxContentLengthBuffer; }, 1048576},
        {"GcMemUsage 19", [] { return long(HTDaemonSettings.GcMemUsage); }, 100},
        {"GcMemUsage 20", [] { return long(HTDaemonSettings.GcMemUsage); }, 20},
        {"GcMemUsage 30abc", [] { return long(HTDaemonSettings.GcMemUsage); }, 500},  // kept
        {"GcMemUsage -30", [] { return long(HTDaemonSettings.GcMemUsage); }, 500},
        {"GcDailyGc 2", [] { return HTDaemonSettings.GcDailyGc; }, 7200},
        {"GcDailyGc off", [] { return HTDaemonSettings.GcDailyGc; }, 0},
        {"GcDailyGc whenever", [] { return HTDaemonSettings.GcDailyGc; }, 10800},
        // A time of day: hours 0-23, minutes and seconds 0-59.
        {"GcDailyGc 23:59:59", [] { return HTDaemonSettings.GcDailyGc; }, 86399},
        {"GcDailyGc 0:30", [] { return HTDaemonSettings.GcDailyGc; }, 1800},
        {"GcDailyGc 2 hours 30 mins", [] { return HTDaemonSettings.GcDailyGc; }, 9000},
        {"GcDailyGc 25:00", [] { return HTDaemonSettings.GcDailyGc; }, 10800},
        {"GcDailyGc 3:75", [] { return HTDaemonSettings.GcDailyGc; }, 10800},
        {"GcDailyGc 24", [] { return HTDaemonSettings.GcDailyGc; }, 10800},
        {"GcDailyGc 1:2:3:4", [] { return HTDaemonSettings.GcDailyGc; }, 10800},
        {"GcDailyGc 3:", [] { return HTDaemonSettings.GcDailyGc; }, 10800},
        {"CacheClean 3", [] { return HTDaemonSettings.CacheClean; }, 259200},
        {"CacheClean 1 day 2:30", [] { return HTDaemonSettings.CacheClean; }, 95400},
        {"CacheClean soon", [] { return HTDaemonSettings.CacheClean; }, 1814400},
        {"CacheUnused 7 days", [] { return HTDaemonSettings.CacheUnused; }, 604800},
        {"InputTimeOut 1:30", [] { return HTDaemonSettings.InputTimeOut; }, 5400},
        {"Output-TimeOut 30", [] { return HTDaemonSettings.OutputTimeOut; }, 30},
        {"ScriptTimeOut 2 mins", [] { return HTDaemonSettings.ScriptTimeOut; }, 120},
        {"ScriptTimeOut never", [] { return HTDaemonSettings.ScriptTimeOut; }, 300},
        {"CacheTimeMargin 1 min", [] { return HTDaemonSettings.CacheTimeMargin; }, 60},
        {"CacheLockTimeout 1 hour", [] { return HTDaemonSettings.CacheLockTimeout; }, 3600},
        {"Port 80", [] { return long(HTDaemonSettings.Port); }, 80},
        {"Port 0", [] { return long(HTDaemonSettings.Port); }, 0},
        {"Port -1", [] { return long(HTDaemonSettings.Port); }, 0},
        {"Port 23470 23471", [] { return long(HTDaemonSettings.Port); }, 0},
        {"Gc no", [] { return long(HTDaemonSettings.Gc); }, 0},
        {"Gc maybe", [] { return long(HTDaemonSettings.Gc); }, 1},
        {"Garbage-Collection Disabled", [] { return long(HTDaemonSettings.Gc); }, 0},
        {"Linger Enabled", [] { return long(HTDaemonSettings.Linger); }, 1},
        {"Linger maybe", [] { return long(HTDaemonSettings.Linger); }, 0},
        {"AcceptHack OK", [] { return long(HTDaemonSettings.AcceptHack); }, 1},
        {"SecurityLevel Nor-mal", [] { return long(HTDaemonSettings.SecurityLevel); }, 0},
        {"ServerType inetd", [] { return long(HTDaemonSettings.ServerType); }, 2},
        {"LogTime LocalTime", [] { return long(HTDaemonSettings.LogTime); }, 0},
        {"LogFormat Common", [] { return long(HTDaemonSettings.LogFormat); }, 1},
        {"DirShowMinLength 2", [] { return long(HTDirSettings.min_width); }, 15},
        {"DirShowMaxLength 10", [] { return long(HTDirSettings.min_width); }, 10},
        {"DirShowMaxDescriptionLength -5", [] { return long(HTDirSettings.max_description); }, 25},
        {"DirShowMaxDescriptionLength 4_0", [] { return long(HTDirSettings.max_description); }, 25},
        {"DirShowMinLength 2_0", [] { return long(HTDirSettings.min_width); }, 15},
        {"CacheFiles -3", [] { return HTDaemonSettings.CacheFiles; }, 0},
        {"CacheFiles 30", [] { return HTDaemonSettings.CacheFiles; }, 30},
        {"DirShowMaxDescriptionLength 0", [] { return long(HTDirSettings.max_description); }, 25},
        {"DirAccess off", [] { return long(HTDirSettings.access); }, 0},
        {"DirAccess yes", [] { return long(HTDirSettings.access); }, 2},
        {"DirReadme none", [] { return long(HTDirSettings.readme); }, 0},
        {"DirReadme Top", [] { return long(HTDirSettings.readme); }, 1},
        {"FTPDirInfo off", [] { return long(HTDirSettings.remote_info); }, 0},
        {"FTPDirInfo Top", [] { return long(HTDirSettings.remote_info); }, 1},
        {"Disable PUT", [] { return long(HTDaemonSettings.MethodDisabled[METHOD_PUT]); }, 1},
        {"Enable CHECKIN", [] { return long(HTDaemonSettings.MethodDisabled[METHOD_CHECKIN]); }, 0},
        {"Enable checkin", [] { return long(HTDaemonSettings.MethodDisabled[METHOD_CHECKIN]); }, 1},
    };
    struct HTDirSettings listing = HTDirSettings;
    for (const auto& c : cases) {
        config_release();
        HTDirSettings = listing;
        ASSERT_TRUE(Load(std::string(c.line) + "\n"));
        EXPECT_EQ(c.get(), c.want) << c.line;
    }
}

TEST_F(ConfigFile, ReportsFaultyLinesAndGoesOn) {
    struct Case {
        const char* line;
        const char* message;  // "" when nothing is logged
    };
    const Case cases[] = {
        {"Welcome", "Insufficient parameters for directive: Welcome"},
        {"Welcome   # only a comment", "Insufficient parameters for directive: Welcome"},
        {"NoSuchThing here", "Bad configuration directive: NoSuchThing here"},
        {"Suffix .x", "Invalid number of parameters to directive: suffix"},
        {"Suffix .x a b c d", "Invalid number of parameters to directive: suffix"},
        {"AddEncoding .x a b c", "Invalid number of parameters to directive: addencoding"},
        {"Disable put", "Invalid method to disable: put"},
        {"Enable FETCH", "Invalid method to enable: FETCH"},
        {"Port 0", "Invalid param to Port directive: 0"},
        {"Port -1", "Invalid param to Port directive: -1"},
        {"Port 99999", "Invalid param to Port directive: 99999"},
        {"Port abc", "Invalid param to Port directive: abc"},
        {"Port 80x", "Invalid param to Port directive: 80x"},
        {"GcMemUsage 19", "gc-mem-usage must be >20; using 100; small values prevent gc from being smart; "
                          "you suggested: 19"},
        {"GcDailyGc whenever", "Invalid daily gc time spec: whenever"},
        {"CacheClean soon", "Invalid cache_clean_def time spec: soon"},
        {"CacheUnused soon", "Invalid cache_unused_def time spec: soon"},
        {"CacheDefaultExpiry soon", "Invalid default expiry time spec: soon"},
        {"CacheLockTimeout soon", "Invalid cache lock timeout spec: soon"},
        {"CacheTimeMargin soon", "Invalid cache time margin spec: soon"},
        {"InputTimeOut soon", "Invalid timeout specifier: soon"},
        {"CacheLMFactor a b c", "Too many params for CacheLastModifiedFactor: 4"},
        {"CacheLMFactor fast", "Invalid CacheLastModifiedFactor: fast (a fraction from 0 to 100, or Off)"},
        {"useproxy /a/* http://b/*", "Unknown proxy directive: useproxy"},
        {"ftp-gateway http://gw/", "Unknown proxy directive: ftpgateway"},
        {"FTPDirInfo middle", "Invalid parameter for FTPDirInfo: middle"},
        {"SecurityLevel paranoid", "Invalid SecurityLevel parameter: paranoid"},
        {"DirShowMinLength 2", "Invalid DirShowMinLength parameter: 2"},
        {"DirShowMaxLength 1", "Invalid DirShowMaxLength parameter: 1"},
        {"DirShowMaxDescriptionLength 0", "Invalid DirShowMaxDescriptionLength param: 0"},
        {"DirShowColours on", "Invalid DirShow directive: dirshowcolours"},
        {"DirAccess maybe", "Unknown DirAccess mode: maybe"},
        {"DirReadme middle", "Unknown DirReadme mode: middle"},
        {"DirSort name", "Unknown Dir directive: dirsort"},
        {"LogFormat fancy", "Unknown logfile format [use Old or Common]: fancy"},
        {"LogTime mars", "Unknown logtime [use GMT or LocalTime]: mars"},
        {"ServerType cluster", "Invalid ServerType: cluster"},
        {"AddIcon /i.xbm ALT", "Invalid number of parameters to directive: addicon"},
        {"AddUnknownIcon /i.xbm", "Invalid number of parameters to directive: addunknownicon"},
        {"IconPath a b c", "Invalid number of parameters to directive: iconpath"},
        {"IconColour red blue", "Unknown Icon directive: iconcolour"},
        {"IconColour red", "Invalid number of parameters to directive: iconcolour"},
        {"Protection staff", "Syntax error in config file, expecting '{' to start protection definition of staff"},
        {"Protect /x/* unknown-setup-name-cfg", "Protection setup name undefined: unknown-setup-name-cfg"},
        {"Suffix .x text/x y 0.5", ""},
        // Fractions: digits and a point, within their range.
        {"Suffix .x text/x y inf", "Invalid quality, a fraction from 0 to 1: suffix .x text/x y inf"},
        {"AddType .x text/x y nan", "Invalid quality, a fraction from 0 to 1: addtype .x text/x y nan"},
        {"AddEncoding .x x-x -2", "Invalid quality, a fraction from 0 to 1: addencoding .x x-x -2"},
        {"AddLanguage .x fr 0.5abc", "Invalid quality, a fraction from 0 to 1: addlanguage .x fr 0.5abc"},
        {"AddLanguage .x fr 1.5", "Invalid quality, a fraction from 0 to 1: addlanguage .x fr 1.5"},
        {"AddLanguage .x fr .5", ""},
        {"CacheLMFactor inf", "Invalid CacheLastModifiedFactor: inf (a fraction from 0 to 100, or Off)"},
        {"CacheLMFactor nan", "Invalid CacheLastModifiedFactor: nan (a fraction from 0 to 100, or Off)"},
        {"CacheLMFactor -2", "Invalid CacheLastModifiedFactor: -2 (a fraction from 0 to 100, or Off)"},
        {"CacheLMFactor 0.5abc", "Invalid CacheLastModifiedFactor: 0.5abc (a fraction from 0 to 100, or Off)"},
        {"CacheLMFactor http://a/* 1e999", "Invalid CacheLastModifiedFactor: 1e999 (a fraction from 0 to 100, or Off)"},
        {"CacheLMFactor 100.5", "Invalid CacheLastModifiedFactor: 100.5 (a fraction from 0 to 100, or Off)"},
        {"CacheLMFactor 100", ""},
        {"Gc on", ""},
        // A value missing, or more words than the directive takes.
        {"Port", "Insufficient parameters for directive: Port"},
        {"Port 23470 23471", "Too many values for directive, it takes 1: port 23470 23471"},
        {"Welcome a.html b.html", "Too many values for directive, it takes 1: welcome a.html b.html"},
        {"Map /a/* /b/* /c/*", "Too many values for directive, it takes 2: map /a/* /b/* /c/*"},
        {"Protect /a/* /s.setup daemon.daemon x", "Too many values for directive, it takes 3: protect /a/* "
                                                   "/s.setup daemon.daemon x"},
        {"CacheSize 10 M x", "Too many values for directive, it takes 2: cachesize 10 M x"},
        {"ServerType inetd standalone", "Too many values for directive, it takes 1: servertype inetd standalone"},
        {"Protection staff { x", "Too many values for directive, it takes 2: protection staff { x"},
        {"CacheSize 10 M", ""},
        {"Map /a/* /b/*", ""},
        {"Protect /a/* /s.setup daemon.daemon", ""},
        {"InputTimeOut 2 hours, 30 mins", ""},
        {"NoCaching http://a/* http://b/* http://c/*", ""},
        // Rules without what they act with.
        {"Redirect /a", "Rule without its target: redirect /a"},
        {"Exec /cgi/*", "Rule without its target: exec /cgi/*"},
        {"Map /a/*", "Rule without its target: map /a/*"},
        {"UsePro /a/*", "Rule without its target: usepro /a/*"},
        {"DefProt /p/*", "DefProt rule without its protection setup: defprot /p/*"},
        {"Pass /a/*", ""},
        {"Fail /a/*", ""},
        {"Protect /a/*", ""},
        // Rules that cannot work as written: rules see names decoded, a '#'
        // cuts a word, and all of a target address after its host is path.
        {"Fail ftp://h/a%20b.txt", "Rule template holds the escape %20, which no name matches: rules see names "
                                   "decoded, so write the character itself (a blank as '\\ '): fail ftp://h/a%20b.txt"},
        {"Protect /p%2A/* /s.setup", "Rule template holds the escape %2A, which no name matches: rules see names "
                                     "decoded, so write the character itself (a blank as '\\ '): protect /p%2A/* "
                                     "/s.setup"},
        {"Fail ftp://h/h#x.txt", "Rule cut at '#', the rest of the line is a comment (match a '#' in a name with "
                                 "'*'): fail ftp://h/h#x.txt"},
        {"Map /a/* /b/*#old", "Rule cut at '#', the rest of the line is a comment (match a '#' in a name with "
                              "'*'): map /a/* /b/*#old"},
        {"Map /q/* http://h/s?q=*", "Rule target holds a '?', which is taken as part of the path, not as a query: "
                                    "map /q/* http://h/s?q=*"},
        {"Pass /f/* FTP://h/*;Type=a", "Rule target holds ';type=', which is taken as part of the path, not as the "
                                       "transfer type: pass /f/* FTP://h/*;Type=a"},
        {"Fail /100%/*", ""},
        {"Fail /a%zz/*", ""},
        {"Map /a/* /b/*  # a comment", ""},
        {"Map /a/* /files/b?c/*", ""},
        {"Map /a/* file://localhost/b?c/*", ""},
        {"Map /a?b/* http://h/*", ""},
        // Users and groups the system does not know.
        {"UserId no-such-user-vx", "User not found: no-such-user-vx"},
        {"GroupId no-such-group-vx", "Group not found: no-such-group-vx"},
        {"UserId -1", "User not found: -1"},
        {"Protect /a/* /s.setup no-such-user-vx.daemon", "User not found: no-such-user-vx"},
        {"Protect /a/* /s.setup daemon.no-such-group-vx", "Group not found: no-such-group-vx"},
        {"UserId nobody", ""},
        {"GroupId 65534", ""},
        {"Protect /a/* /s.setup 12345.54321", ""},  // ids given as numbers are taken as they are
        // Sizes and times that cannot be.
        {"CacheSize -1M", "Invalid byte count: cachesize -1M"},
        {"CacheLimit2 -2", "Invalid byte count: cachelimit2 -2"},
        {"GcDailyGc 25:00", "Invalid daily gc time spec: 25:00"},
        {"GcDailyGc 3:75", "Invalid daily gc time spec: 3:75"},
        {"GcDailyGc 24 hours", "Invalid daily gc time spec: 24 hours"},
        {"GcDailyGc 3:30", ""},
        {"GcMemUsage 30abc", "Invalid number: gcmemusage 30abc"},
        {"DirShowMaxDescriptionLength -5", "Invalid DirShowMaxDescriptionLength param: -5"},
        {"DirShowMinLength 9999999999", "Invalid DirShowMinLength parameter: 9999999999"},
        // Values that do not read as their form.
        {"CacheSize lots", "Invalid byte count: cachesize lots"},
        {"CacheSize 5 # a comment", "Invalid byte count: cachesize 5 # a comment"},
        {"CacheLimit2 2 T", "Invalid byte count: cachelimit2 2 T"},
        {"MaxContentLengthBuffer big", "Invalid byte count: maxcontentlengthbuffer big"},
        {"CacheSize 10 m", ""},
        {"CacheFiles many", "Invalid number: cachefiles many"},
        {"CacheFiles -3", "Invalid number: cachefiles -3"},
        {"Linger maybe", "Invalid on/off value: linger maybe"},
        {"Gc sometimes", "Invalid on/off value: gc sometimes"},
        {"Caching later", "Invalid on/off value: caching later"},
        {"DirShowIcons perhaps", "Invalid on/off value: dirshowicons perhaps"},
        {"DirShowIcons Disabled", ""},
        {"CacheRefreshInterval http://* soon", "Invalid template time: http://* soon"},
        {"CacheUnused http://a/* soon", "Invalid template time: http://a/* soon"},
        // Text from the line is escaped as request text is: UTF-8 stays
        // readable, control bytes (U+009B is CSI) do not.
        {"No\x1b[2JThing caf\xc3\xa9\xc2\x9b",
         "Bad configuration directive: No\\x1b[2JThing caf\xc3\xa9\\xc2\\x9b"},
    };
    // Each message names the file and the line, which it shows without its
    // line end (a CR before the LF too).
    for (const auto& c : cases) {
        for (const char* before : {"", "# a comment first\n"}) {
            for (const char* end : {"\n", "\r\n"}) {
                ErrorLogCapture errors;
                ASSERT_TRUE(Load(before + std::string(c.line) + end));
                std::string log = errors.text();
                if (!*c.message)
                    EXPECT_EQ(log, "") << c.line;
                else
                    EXPECT_NE(log.find("] " + Place(*before ? 2 : 1) + c.message + "\n"), std::string::npos)
                        << c.line << "\n" << log;
            }
        }
    }
}

TEST_F(ConfigFile, SplitsLinesIntoWords) {
    struct Case {
        const char* line;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"", {}},
        {"   \t\r\n", {}},
        {"# comment", {}},
        {"Pass /a/* # the rest", {"Pass", "/a/*"}},
        {"Pass /a#b", {"Pass", "/a"}},
        {"  Map\t/a/*  /b/*\r\n", {"Map", "/a/*", "/b/*"}},
        {"Map /my\\ docs/* /srv/x\\ y/*", {"Map", "/my docs/*", "/srv/x y/*"}},
        {"Word a\\b \\", {"Word", "a\\b", "\\"}},
        {"a\x01" "b\x7f" "c", {"a", "b\x7f" "c"}},
    };
    for (const auto& c : cases) {
        std::string line = c.line;
        char* words[HT_CONFIG_MAX_WORDS + 1];
        int n = split_config_line(line.data(), words);
        std::vector<std::string> got(words, words + n);
        EXPECT_EQ(got, c.words) << c.line;
        EXPECT_EQ(words[n], nullptr);
    }
}

TEST_F(ConfigFile, KeepsFiftyWordsOfALine) {
    std::string fifty = "Welcome";
    for (int i = 1; i < 50; i++) fifty += " w" + std::to_string(i);
    {
        ErrorLogCapture errors;
        std::string line = fifty;
        char* words[HT_CONFIG_MAX_WORDS + 1];
        EXPECT_EQ(split_config_line(line.data(), words), 50);
        EXPECT_EQ(errors.text(), "");
    }
    ErrorLogCapture errors;
    ASSERT_TRUE(Load("NoCaching" + fifty.substr(7) + " w50 w51\n"));
    EXPECT_NE(errors.text().find("Too many arguments on one line in config file, max: 50"), std::string::npos);
    EXPECT_EQ(HTList_count(HTDaemonSettings.NoCaching), 49);
    EXPECT_EQ(pattern_text(static_cast<HTPattern*>(HTList_objectAt(HTDaemonSettings.NoCaching, 0))), "w49");
}

TEST_F(ConfigFile, SkipsOverlongLinesWhole) {
    ErrorLogCapture errors;
    // Cut in pieces, the line would end in a Port directive of its own.
    std::string padding(HT_CONFIG_LINE_MAX - 8, 'a');
    ASSERT_TRUE(Load("Welcome " + padding + "Port 9999\nHostName after.dom\n" + "Welcome " + padding + "\n"));
    EXPECT_EQ(HTDaemonSettings.Port, 0);
    EXPECT_STREQ(HTDaemonSettings.HostName, "after.dom");
    ASSERT_NE(HTWelcomeNames, nullptr);
    EXPECT_EQ(HTList_count(HTWelcomeNames), 1);  // the line of exactly the longest length
    EXPECT_NE(errors.text().find(Place(1) + "Configuration line too long, skipped; the longest taken is 1024\n"),
              std::string::npos)
        << errors.text();
}

TEST_F(ConfigFile, CachingOffKeepsTheCacheRootUnset) {
    ASSERT_TRUE(Load("CacheRoot /c1\nCaching Off\nCacheRoot /c2\n"));
    EXPECT_EQ(HTDaemonSettings.CacheRoot, nullptr);
    ASSERT_TRUE(Load("Caching On\n"));
    EXPECT_EQ(HTDaemonSettings.CacheRoot, nullptr);
    EXPECT_TRUE(HTDaemonSettings.Caching);
}

TEST_F(ConfigFile, PortIsSetOnce) {
    ASSERT_TRUE(Load("Port 8080\nPort 9090\n"));
    EXPECT_EQ(HTDaemonSettings.Port, 8080);
    config_release();
    HTDaemonSettings.Port = 7000;  // given with -p
    ASSERT_TRUE(Load("Port 8080\n"));
    EXPECT_EQ(HTDaemonSettings.Port, 7000);
}

TEST_F(ConfigFile, APortThatIsNoneStopsStartUpButNoRunningServer) {
    // Read as -p reads it: from 1 to 65535, digits only.
    for (const char* word : {"0", "-1", "65536", "99999", "abc", "+80", "80x", "08O"}) {
        config_release();
        ASSERT_TRUE(Load(std::string("Port ") + word + "\n"));
        EXPECT_EQ(HTDaemonSettings.Port, 0) << word;
        EXPECT_TRUE(HTDaemonSettings.startRefused) << word;
    }
    config_release();
    ASSERT_TRUE(Load("Port 65535\n"));
    EXPECT_EQ(HTDaemonSettings.Port, 65535);
    EXPECT_FALSE(HTDaemonSettings.startRefused);
    // A reload that reads a bad Port line says so and leaves the port.
    HTDaemonSettings.reloading = YES;
    ErrorLogCapture errors;
    ASSERT_TRUE(Load("Port 99999\n"));
    EXPECT_EQ(HTDaemonSettings.Port, 65535);
    EXPECT_FALSE(HTDaemonSettings.startRefused);
    EXPECT_NE(errors.text().find(Place(1) + "Invalid param to Port directive: 99999\n"), std::string::npos);
}

TEST_F(ConfigFile, ALineThatDecidesHowTheServerRunsStopsStartUpWhenItCannotBeUsed) {
    // The port, the server type, the users and the log and pid files: a
    // value missing, more words than the directive takes, or a value it
    // cannot take. Such a line changes nothing; at start-up no server
    // starts, a reload only tells it.
    struct Case {
        const char* line;
        const char* message;
    };
    const Case cases[] = {
        {"Port", "Insufficient parameters for directive: Port"},
        {"Port 23470 23471", "Too many values for directive, it takes 1: port 23470 23471"},
        {"ServerType", "Insufficient parameters for directive: ServerType"},
        {"ServerType inetd standalone", "Too many values for directive, it takes 1: servertype inetd standalone"},
        {"ServerType cluster", "Invalid ServerType: cluster"},
        {"UserId", "Insufficient parameters for directive: UserId"},
        {"UserId no-such-user-vx", "User not found: no-such-user-vx"},
        {"UserId daemon bin", "Too many values for directive, it takes 1: userid daemon bin"},
        {"GroupId no-such-group-vx", "Group not found: no-such-group-vx"},
        {"Group-Id", "Insufficient parameters for directive: Group-Id"},
        {"ParentUserId", "Insufficient parameters for directive: ParentUserId"},
        {"ParentGroupId daemon bin", "Too many values for directive, it takes 1: parentgroupid daemon bin"},
        {"AccessLog", "Insufficient parameters for directive: AccessLog"},
        {"LogFile logs/a logs/b", "Too many values for directive, it takes 1: logfile logs/a logs/b"},
        {"ProxyAccessLog", "Insufficient parameters for directive: ProxyAccessLog"},
        {"CacheAccessLog logs/a logs/b", "Too many values for directive, it takes 1: cacheaccesslog logs/a logs/b"},
        {"ErrorLog", "Insufficient parameters for directive: ErrorLog"},
        {"LogFileDateExt %Y %m", "Too many values for directive, it takes 1: logfiledateext %Y %m"},
        {"PidFile", "Insufficient parameters for directive: PidFile"},
        {"PidFile run/a run/b", "Too many values for directive, it takes 1: pidfile run/a run/b"},
        // A parent's user or group the system does not know.
        {"ParentUserId no-such-user-vx", "User not found: no-such-user-vx"},
        {"ParentGroupId no-such-group-vx", "Group not found: no-such-group-vx"},
        // An inline setup whose '}' never comes swallows the rest: told at its '{'.
        {"Protect /p/* {\n  ServerId: P\nPort 81",
         "Protection setup not closed: no '}' before the end of the file after protect /p/* {"},
        {"Protection cfg-unclosed {\n  ServerId: P",
         "Protection setup not closed: no '}' before the end of the file after protection cfg-unclosed {"},
        // Where Pass and Exec serve from, and the server root: a full path
        // whose fixed part is a directory, when it exists.
        {"Pass /x/* /etc/passwd/*", "Rule target is not a directory (/etc/passwd/ is under a file): pass /x/* /etc/passwd/*"},
        {"Exec /x/* /etc/passwd/cgi-*", "Rule target is not a directory (/etc/passwd/ is under a file): exec /x/* /etc/passwd/cgi-*"},
        {"Pass /x/* file:/etc/passwd/*", "Rule target is not a directory (/etc/passwd/ is under a file): pass /x/* file:/etc/passwd/*"},
        {"Pass /x/* docs/*", "Rule target is not a full path name (begin it with /): pass /x/* docs/*"},
        {"Exec /x/* ./cgi/*", "Rule target is not a full path name (begin it with /): exec /x/* ./cgi/*"},
        {"ServerRoot /etc/passwd", "ServerRoot is not a directory: serverroot /etc/passwd"},
        {"ServerRoot /etc/passwd/x", "ServerRoot is not a directory: serverroot /etc/passwd/x"},
    };
    const std::string kept =
        "Port 8080\nServerType inetd\nUserId daemon\nGroupId daemon\nParentUserId bin\nParentGroupId bin\n"
        "AccessLog logs/access\nProxyAccessLog logs/proxy\nCacheAccessLog logs/cache\nErrorLog logs/error\n"
        "LogFileDateExt %d\nPidFile run/pid\n";
    for (const auto& c : cases) {
        for (BOOL reloading : {NO, YES}) {
            config_release();
            ErrorLogCapture errors;
            ASSERT_TRUE(Load(kept));
            const std::string before = dump();
            ASSERT_FALSE(HTDaemonSettings.startRefused);
            HTDaemonSettings.reloading = reloading;
            ASSERT_TRUE(Load(std::string("# first\n") + c.line + "\n"));
            EXPECT_NE(errors.text().find(Place(2) + c.message + "\n"), std::string::npos) << c.line << "\n"
                                                                                         << errors.text();
            EXPECT_EQ(HTDaemonSettings.startRefused, !reloading) << c.line;
            EXPECT_EQ(dump(), before) << c.line;
        }
    }
    // The same mistakes in a directive that only tunes the server are told
    // and start it all the same.
    config_release();
    ASSERT_TRUE(Load("Welcome\nWelcome a.html b.html\nGcDailyGc 25:00\nRedirect /a\nCacheSize -1M\n"));
    EXPECT_FALSE(HTDaemonSettings.startRefused);
    // A tree or root that is missing may be made after the start; an
    // address is another server's; a single file may be served.
    config_release();
    ASSERT_TRUE(Load("ServerRoot /no/such/root\nPass /a/* /no/such/tree/*\nExec /c/* /no/such/cgi/*\nPass http:*\n"
                     "Pass /f /etc/passwd\nPass /~*\nPass /g/* file:/no/such/*\n"));
    EXPECT_FALSE(HTDaemonSettings.startRefused);
    int rules = 0;
    for (HTDaemonRule* r = HTRuleList_first(); r; r = r->next) rules++;
    EXPECT_EQ(rules, 6);
    EXPECT_STREQ(HTDaemonSettings.ServerRoot, "/no/such/root");
}

TEST_F(ConfigFile, LooksUpCacheTimesByUrl) {
    ASSERT_TRUE(Load("CacheUnused http://a.dom/* 2\n"
                     "CacheUnused http://a.dom/long/* 9\n"
                     "CacheUnused 7 days\n"
                     "CacheDefaultExpiry http://a.dom/* 1\n"
                     "CacheRefreshInterval http://a.dom/* 4 hours\n"
                     "CacheRefreshInterval http://b.dom/* soon\n"
                     "CacheRefreshInterval\n"
                     "CacheLMFactor http://a.dom/* 0.5\n"
                     "CacheLMFactor http://b.dom/* no\n"));
    EXPECT_EQ(unused_time_for("http://a.dom/long/x"), 2 * 86400);  // the first written wins
    EXPECT_EQ(unused_time_for("http://c.dom/"), 7 * 86400);
    EXPECT_EQ(default_expiry_for("http://a.dom/x"), 86400);
    EXPECT_EQ(default_expiry_for("http://c.dom/x"), 0);
    EXPECT_EQ(refresh_interval_for("http://a.dom/x"), 4 * 3600);
    EXPECT_EQ(refresh_interval_for("http://b.dom/x"), 1200000);
    EXPECT_FLOAT_EQ(lm_factor_for("http://a.dom/x"), 0.5f);
    EXPECT_FLOAT_EQ(lm_factor_for("http://b.dom/x"), -1.0f);
    EXPECT_FLOAT_EQ(lm_factor_for("http://c.dom/x"), 0.1f);
    // Templates match the decoded URL.
    EXPECT_EQ(unused_time_for("http://a.dom/lo%6eg/x"), 2 * 86400);
    EXPECT_EQ(parse_template_time("", nullptr), nullptr);
    EXPECT_EQ(parse_template_time("\"\" 4", nullptr), nullptr);
}

TEST_F(ConfigFile, ReadsProtectionSetupsWrittenInline) {
    ErrorLogCapture errors;
    ASSERT_TRUE(Load("Protection cfg-inline-staff {\n"
                     "  AuthType: Basic\n"
                     "  PasswordFile: /etc/pw\n"
                     "  GET-Mask: staff\n"
                     "}\n"
                     "Protect /s/* cfg-inline-staff\n"
                     "DefProt /d/* {\n"
                     "  ServerId: D\n"
                     "}  \n"
                     "Pass /*\n"
                     "Protection cfg-missing-brace\n"
                     "  ServerId: X\n"
                     "Port 81\n"));
    HTAAProt* staff = find_named_protection("cfg-inline-staff");
    ASSERT_NE(staff, nullptr);
    EXPECT_NE(staff->getMask, nullptr);
    EXPECT_STREQ(HTAssoc_lookup(staff->values, "passw"), "/etc/pw");
    std::vector<std::string> seen;
    for (HTDaemonRule* r = HTRuleList_first(); r; r = r->next)
        seen.push_back(pattern_text(r->pattern) + (r->prot == staff ? " staff" : r->prot ? " inline" : ""));
    EXPECT_EQ(seen, (std::vector<std::string>{"/s/* staff", "/d/* inline", "/*"}));
    EXPECT_EQ(find_named_protection("cfg-missing-brace"), nullptr);
    EXPECT_EQ(HTDaemonSettings.Port, 81);
    std::string log = errors.text();
    EXPECT_NE(log.find("expecting '{' to start protection definition of cfg-missing-brace"), std::string::npos);
    EXPECT_NE(log.find(Place(11) + "Syntax error in config file, expecting '{' to start protection definition of "
                                   "cfg-missing-brace\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(Place(12) + "Bad configuration directive:   ServerId: X\n"), std::string::npos) << log;
}

TEST_F(ConfigFile, SetsProxyVariables) {
    ErrorLogCapture errors;
    env_.set("ftp_proxy", "http://user:secret@old.dom:3128/");
    env_.set("news_proxy", nullptr);
    env_.set("wais_proxy", "user:secret@old.dom:3128");  // no scheme: a password all the same
    env_.set("no_proxy", nullptr);
    ASSERT_TRUE(Load("FTP_Proxy http://new.dom/\nNews-Proxy http://n.dom/\nWaisProxy http://w.dom/\n"
                     "NoProxy local.dom\n"));
    EXPECT_STREQ(getenv("ftp_proxy"), "http://new.dom/");
    EXPECT_STREQ(getenv("news_proxy"), "http://n.dom/");
    EXPECT_STREQ(getenv("wais_proxy"), "http://w.dom/");
    EXPECT_STREQ(getenv("no_proxy"), "local.dom");
    std::string log = errors.text();
    EXPECT_NE(log.find("Environment variable overridden: ftp_proxy=http://user:********@old.dom:3128/"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Environment variable overridden: wais_proxy=user:********@old.dom:3128"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("secret"), std::string::npos);
}

TEST_F(ConfigFile, RemembersFilesForReloads) {
    ErrorLogCapture errors;
    std::string a = Config("a.conf", "Pass /a/*\n");
    std::string missing = dir_.join("missing.conf");
    EXPECT_TRUE(HTLoadConfig(a.c_str()));
    EXPECT_FALSE(HTLoadConfig(missing.c_str()));
    EXPECT_TRUE(HTLoadConfig(a.c_str()));
    EXPECT_FALSE(HTLoadConfig(nullptr));
    std::vector<std::string> names;
    for (int i = HTList_count(HTDaemonSettings.configFiles) - 1; i >= 0; i--)
        names.push_back(static_cast<char*>(HTList_objectAt(HTDaemonSettings.configFiles, i)));
    EXPECT_EQ(names, (std::vector<std::string>{a, missing}));
    EXPECT_NE(errors.text().find("Can't open configuration file: " + missing), std::string::npos);
}

TEST(ConfigWords, NormalizeAndClassify) {
    struct Case {
        const char* word;
        BOOL yes, no, unlimited;
        const char* normalized;
    };
    const Case cases[] = {
        {"Yes", YES, NO, NO, "yes"},         {"ON", YES, NO, NO, "on"},
        {"ok", YES, NO, NO, "ok"},           {"Enabled", YES, NO, NO, "enabled"},
        {"No", NO, YES, NO, "no"},           {"off", NO, YES, NO, "off"},
        {"None", NO, YES, NO, "none"},       {"Dis-abled", NO, YES, NO, "disabled"},
        {"Un_Limited", NO, NO, YES, "unlimited"}, {"no-limit", NO, NO, YES, "nolimit"},
        {"true", NO, NO, NO, "true"},        {"-_-", NO, NO, NO, ""},
    };
    for (const auto& c : cases) {
        std::string a = c.word, b = c.word, u = c.word;
        EXPECT_EQ(is_yes(a.data()), c.yes) << c.word;
        EXPECT_EQ(is_no(b.data()), c.no) << c.word;
        EXPECT_EQ(is_unlimited(u.data()), c.unlimited) << c.word;
        EXPECT_STREQ(a.c_str(), c.normalized) << c.word;
    }
    EXPECT_FALSE(is_yes(nullptr));
    EXPECT_FALSE(is_no(nullptr));
    EXPECT_FALSE(is_unlimited(nullptr));
    EXPECT_TRUE(check_word_count("x", 3, 3, 5));
    EXPECT_FALSE(check_word_count("x", 6, 3, 5));
}

}  // namespace
