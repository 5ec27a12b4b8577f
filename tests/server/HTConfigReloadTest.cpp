/*
 * Tests what happens when configure_server is called again after HTLoadConfig has registered
 * files: it rereads them on top of the current settings and rebuilds the rule list in file order.
 * Two things must leave the configuration in force untouched: a file that can no longer be read,
 * or a line that would stop a server from starting. In that case the error log says why. Icon
 * rules and the standard icons are installed from ServerRoot, HostName and Port. Each test checks
 * state through HTDaemonSettings, the rule list and translations made by the fixture's Passes.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "ConfigTestUtil.h"
#include "HTAAServ.h"
#include "HTConfig.h"
#include "HTConfigRules.h"

namespace {

std::vector<std::string> rule_list() {
    std::vector<std::string> out;
    for (HTDaemonRule* r = HTRuleList_first(); r; r = r->next)
        out.push_back(pattern_text(r->pattern) + " " + pattern_text(r->equiv));
    return out;
}

// The fixture creates request_ lazily in Passes and deletes it in TearDown before the base
// teardown runs.
class Reload : public ConfigTest {
protected:
    void TearDown() override {
        if (request_) HTRequest_delete(request_);
        ConfigTest::TearDown();
    }
    // Whether the rules pass the path.
    bool Passes(const char* path) {
        if (!request_) request_ = HTRequest_new();
        // Clearing the rule state first keeps fields set by an earlier translation from leaking
        // into this result.
        clear_rule_state();
        HTReq.path = strdup(path);
        HTReq.url = strdup(path);
        // Counts only a translation that succeeds and leaves a file name, so a path that ends up
        // only as a script result reports false.
        return HTTranslateReq(request_) && HTReq.translated;
    }
    HTRequest* request_ = nullptr;
};

// Each case loads its first text and applies it, then overwrites the same file with the second
// text. The second configure_server is the reload under test, and check then looks at the state it
// left.
TEST_F(Reload, RereadsFilesOnTopOfTheCurrentSettings) {
    struct Case {
        const char* first;
        const char* second;
        std::function<void()> check;  // after the reload
    };
    const Case cases[] = {
        // A single value that a line sets again changes.
        {"CacheSize 10\n", "CacheSize 20\n", [] { EXPECT_EQ(HTDaemonSettings.CacheSize, 18444); }},
        // A setting whose line was removed keeps its value.
        {"UserDir public_html\nCacheSize 10\n", "", [] {
             EXPECT_STREQ(HTDaemonSettings.UserDir, "public_html");
             // This is the same value the CacheSize 10 line gives in the other tests, so the
             // earlier value survives the empty reload.
             EXPECT_EQ(HTDaemonSettings.CacheSize, 9222);
         }},
        // Lists receive the entries again and keep the removed ones.
        {"NoCaching http://a.dom/*\n", "", [] { EXPECT_EQ(HTList_count(HTDaemonSettings.NoCaching), 1); }},
        {"NoCaching http://a.dom/*\n", "NoCaching http://a.dom/*\n",
         [] { EXPECT_EQ(HTList_count(HTDaemonSettings.NoCaching), 2); }},
        {"CacheUnused http://a.dom/* 2\n", "CacheUnused http://a.dom/* 5\n",
         [] { EXPECT_EQ(unused_time_for("http://a.dom/x"), 2 * 86400); }},
        {"Welcome start.html\n", "", [] {
             ASSERT_NE(HTWelcomeNames, nullptr);
             EXPECT_STREQ(static_cast<char*>(HTList_objectAt(HTWelcomeNames, 0)), "start.html");
         }},
        {"Protection reload-kept {\nServerId: K\n}\n", "",
         [] { EXPECT_NE(find_named_protection("reload-kept"), nullptr); }},
        // The port is never changed.
        {"Port 8080\n", "Port 9090\n", [] { EXPECT_EQ(HTDaemonSettings.Port, 8080); }},
        // The rules are rebuilt from what the files now say.
        {"Pass /a/*\nPass /b/*\n", "Pass /b/*\n", [this] {
             EXPECT_FALSE(Passes("/a/x"));
             EXPECT_TRUE(Passes("/b/x"));
         }},
        {"Pass /a/*\n", "Map /a/* /b/*\nPass /b/*\n", [] { EXPECT_EQ(rule_list().size(), 2u); }},
    };
    for (const auto& c : cases) {
        // Releasing at the top of each case means every check sees only that case's two loads, not
        // the leftovers of the case before.
        config_release();
        std::string file = Config("reload.conf", c.first);
        ASSERT_TRUE(HTLoadConfig(file.c_str()));
        ASSERT_TRUE(configure_server());
        // Rewriting the registered path is what the reload rereads; no new HTLoadConfig call is
        // made.
        write_file(file, c.second);
        EXPECT_TRUE(configure_server()) << c.first;
        SCOPED_TRACE(c.first);
        c.check();
    }
}

TEST_F(Reload, RebuildsRulesInTheOrderOfTheFiles) {
    std::string a = Config("a.conf", "Map /x/* /a/*\nPass /a/*\n");
    std::string b = Config("b.conf", "Map /x/* /b/*\nPass /b/*\n");
    ASSERT_TRUE(HTLoadConfig(a.c_str()));
    ASSERT_TRUE(HTLoadConfig(b.c_str()));
    ASSERT_TRUE(configure_server());
    std::vector<std::string> before = rule_list();
    ASSERT_TRUE(reload_config());
    EXPECT_EQ(rule_list(), before);
    EXPECT_EQ(before.front(), "/x/* /a/*");
    // Reloading remembers nothing new.
    EXPECT_EQ(HTList_count(HTDaemonSettings.configFiles), 2);
}

TEST_F(Reload, KeepsTheConfigurationInForceWhenAFileCannotBeRead) {
    struct Case {
        // Each case spoils b.conf after a.conf has been rewritten, and the failed reload must keep
        // every old value, including the ones from a.conf.
        const char* spoil;               // what happens to the second file
        std::function<void(const std::string&)> act;
        const char* reason;              // the error-log line that says why
    };
    const Case cases[] = {
        {"removed", [](const std::string& b) { ASSERT_EQ(unlink(b.c_str()), 0); }, "Can't open configuration file: "},
        {"made a directory", [](const std::string& b) {
             ASSERT_EQ(unlink(b.c_str()), 0);
             ASSERT_EQ(mkdir(b.c_str(), 0755), 0);
         }, "Can't read configuration file: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spoil);
        config_release();
        // The log is read back at log + ".x", the name that the ErrorLog and LogFileDateExt x
        // lines lead to.
        std::string log = dir_.join("err");
        std::string a = Config("a.conf", "ErrorLog " + log + "\nLogFileDateExt x\nCacheSize 10\nPass /a/*\n");
        std::string b = dir_.join("b.conf");
        // Removes the directory that the previous "made a directory" case left at this path, so
        // write_file can create the file again.
        rmdir(b.c_str());
        write_file(b, "Pass /b/*\n");
        ASSERT_TRUE(HTLoadConfig(a.c_str()));
        ASSERT_TRUE(HTLoadConfig(b.c_str()));
        ASSERT_TRUE(configure_server());
        // The first file now says something else; none of it may apply.
        write_file(a, "ErrorLog " + log + "\nLogFileDateExt x\nCacheSize 20\nPass /c/*\n");
        c.act(b);
        EXPECT_FALSE(configure_server());
        EXPECT_TRUE(Passes("/a/x"));
        EXPECT_TRUE(Passes("/b/x"));
        EXPECT_FALSE(Passes("/c/x"));
        // CacheSize 10 gives 9222, not the value CacheSize 20 gives, so a.conf's new text was not
        // applied.
        EXPECT_EQ(HTDaemonSettings.CacheSize, 9222);
        // The error log stayed open and tells why.
        EXPECT_NE(read_file(log + ".x").find(c.reason + b + " ("), std::string::npos) << read_file(log + ".x");
        // Closing the logs and removing the file lets the next case read a log that holds only its
        // own lines.
        HTLog_closeAll();
        unlink((log + ".x").c_str());
    }
}

TEST_F(Reload, KeepsTheConfigurationInForceWhenNoServerWouldStartOnTheFiles) {
    // Each line would end a start-up: the reload is tried out first and
    // changes nothing, not even the lines before the one at fault. The error
    // log says why, at the line, and that the files were refused.
    struct Case {
        std::string line;
        std::string message;
    };
    // A regular file stands where a directory is required, both under a Pass target and as
    // ServerRoot.
    const std::string file = dir_.join("a-file");
    write_file(file, "x\n");
    const Case cases[] = {
        {"Protect /p/* {\n  ServerId: P", "Protection setup not closed: no '}' before the end of the file after protect /p/* {"},
        {"Port 99999", "Invalid param to Port directive: 99999"},
        {"UserId no-such-user-vx", "User not found: no-such-user-vx"},
        {"ParentGroupId root", "ParentGroupId without ParentUserId: give the user the parent becomes too: root"},
        {"Pass /f/* " + file + "/*", "Rule target is not a directory (" + file + "/ is under a file): pass /f/* " + file + "/*"},
        {"Exec /s/* rel/cgi/*", "Rule target is not a full path name (begin it with /): exec /s/* rel/cgi/*"},
        {"ServerRoot " + file, "ServerRoot is not a directory: serverroot " + file},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        config_release();
        std::string log = dir_.join("err");
        std::string conf = Config("a.conf", "ErrorLog " + log + "\nLogFileDateExt x\nCacheSize 10\nPass /a/*\n");
        ASSERT_TRUE(HTLoadConfig(conf.c_str()));
        ASSERT_TRUE(configure_server());
        write_file(conf, "ErrorLog " + log + "\nLogFileDateExt x\nCacheSize 20\nPass /c/*\n" + c.line + "\nPass /d/*\n");
        EXPECT_FALSE(configure_server());
        EXPECT_TRUE(Passes("/a/x"));
        EXPECT_FALSE(Passes("/c/x"));
        EXPECT_FALSE(Passes("/d/x"));
        EXPECT_EQ(HTDaemonSettings.CacheSize, 9222);
        const std::string told = read_file(log + ".x");
        EXPECT_NE(told.find(conf + " line 5: " + c.message + "\n"), std::string::npos) << told;
        EXPECT_NE(told.find("Reload refused: a server would not start on these files; the configuration in force is "
                            "kept"),
                  std::string::npos)
            << told;
        // Said once: the lines come from the trial alone.
        EXPECT_EQ(told.find(c.message), told.rfind(c.message)) << told;
        // Mended, the file is taken.
        write_file(conf, "ErrorLog " + log + "\nLogFileDateExt x\nCacheSize 20\nPass /c/*\n");
        EXPECT_TRUE(configure_server());
        EXPECT_FALSE(Passes("/a/x"));
        EXPECT_TRUE(Passes("/c/x"));
        HTLog_closeAll();
        unlink((log + ".x").c_str());
    }
}

TEST_F(Reload, TellsTheLinesOfAFileItTakesOnce) {
    std::string log = dir_.join("err");
    std::string conf = Config("a.conf", "ErrorLog " + log + "\nLogFileDateExt x\nPass /a/*\n");
    ASSERT_TRUE(HTLoadConfig(conf.c_str()));
    ASSERT_TRUE(configure_server());
    write_file(conf, "ErrorLog " + log + "\nLogFileDateExt x\nCacheSiz 5\nPass /b/*\n");
    EXPECT_TRUE(configure_server());
    EXPECT_TRUE(Passes("/b/x"));
    const std::string told = read_file(log + ".x");
    const std::string line = conf + " line 3: Bad configuration directive: CacheSiz 5\n";
    ASSERT_NE(told.find(line), std::string::npos) << told;
    EXPECT_EQ(told.find(line), told.rfind(line)) << told;
    HTLog_closeAll();
}

TEST_F(Reload, InstallsIconRulesAndTheStandardIcons) {
    struct Case {
        const char* conf;
        std::vector<std::string> rules;  // the rules in front, before the file's own Pass /x/*
        // When set, this is the URL expected for icon_blank after configuration.
        const char* blank_icon;          // NULL: no standard icons
    };
    const Case cases[] = {
        {"ServerRoot /srv/site\nHostName h.dom\nPort 8080\n",
         {"http://h.dom:8080/vexad-internal-icons/* /srv/site/icons/*",
          "/vexad-internal-icons/* /srv/site/icons/*"},
         "http://h.dom:8080/vexad-internal-icons/blank.xbm"},
        {"ServerRoot /srv/site/\nHostName h.dom\nPort 80\n",
         {"http://h.dom/vexad-internal-icons/* /srv/site/icons/*", "/vexad-internal-icons/* /srv/site/icons/*"},
         "http://h.dom/vexad-internal-icons/blank.xbm"},
        {"ServerRoot /srv/site\nHostName h.dom\nIconPath http://icons.dom/std/\n", {},
         "http://icons.dom/std/blank.xbm"},
        {"ServerRoot /srv/site\nHostName h.dom\nAddIconToStd /i/pdf.xbm PDF application/pdf\n",
         {"http://h.dom/vexad-internal-icons/* /srv/site/icons/*", "/vexad-internal-icons/* /srv/site/icons/*"},
         "http://h.dom/vexad-internal-icons/blank.xbm"},
        // Icons configured by hand, no icons in listings, or no server root: nothing.
        {"ServerRoot /srv/site\nHostName h.dom\nAddIcon /i/pdf.xbm PDF application/pdf\n", {}, nullptr},
        {"ServerRoot /srv/site\nHostName h.dom\nDirShowIcons off\n", {}, nullptr},
        {"HostName h.dom\n", {}, nullptr},
    };
    // Saved once and restored for each case, because DirShowIcons off changes the listing settings
    // for the cases after it.
    struct HTDirSettings listing = HTDirSettings;
    for (const auto& c : cases) {
        config_release();
        // Clears installed icons so icon_blank reflects only this case's configuration.
        HTIcons_reset();
        HTDirSettings = listing;
        std::string file = Config("icons.conf", std::string(c.conf) + "Pass /x/*\n");
        ASSERT_TRUE(HTLoadConfig(file.c_str()));
        ASSERT_TRUE(configure_server());
        std::vector<std::string> want = c.rules;
        want.push_back("/x/* ");
        EXPECT_EQ(rule_list(), want) << c.conf;
        if (c.blank_icon) {
            ASSERT_NE(icon_blank, nullptr) << c.conf;
            EXPECT_STREQ(icon_blank->icon_url, c.blank_icon) << c.conf;
        } else {
            EXPECT_EQ(icon_blank, nullptr) << c.conf;
        }
        // A reload puts the rules back; the standard icons stay as installed.
        HTIcon* blank = icon_blank;
        ASSERT_TRUE(configure_server());
        EXPECT_EQ(rule_list(), want) << c.conf;
        EXPECT_EQ(icon_blank, blank) << c.conf;
    }
}

// Removing every Pass leaves the icon rules, so /docs/a is refused while the blank icon still
// translates into ServerRoot's icons directory.
TEST_F(Reload, LeavesOnlyIconRulesWhenEveryPassIsGone) {
    std::string file = Config("site.conf", "ServerRoot /srv/site\nHostName h.dom\nPass /docs/*\n");
    ASSERT_TRUE(HTLoadConfig(file.c_str()));
    ASSERT_TRUE(configure_server());
    EXPECT_TRUE(Passes("/docs/a"));
    write_file(file, "ServerRoot /srv/site\nHostName h.dom\n");
    ASSERT_TRUE(configure_server());
    EXPECT_FALSE(Passes("/docs/a"));
    EXPECT_TRUE(Passes("/vexad-internal-icons/blank.xbm"));
    EXPECT_STREQ(HTReq.translated, "/srv/site/icons/blank.xbm");
}

}  // namespace
