#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConfigTestUtil.h"
#include "HTAAProt.h"
#include "HTAAServ.h"
#include "HTConfig.h"
#include "HTConfigRules.h"

namespace {

class Rules : public ConfigTest {
protected:
    void SetUp() override {
        ConfigTest::SetUp();
        request_ = HTRequest_new();
    }
    void TearDown() override {
        HTRequest_delete(request_);
        ConfigTest::TearDown();
    }
    // Translates a path (the request URL is the path unless given) and
    // describes what the rules left in the request state.
    std::string Translate(const std::string& path, const char* url = nullptr) {
        clear_rule_state();
        HTReq.path = strdup(path.c_str());
        HTReq.url = strdup(url ? url : path.c_str());
        BOOL ok = HTTranslateReq(request_);
        std::string out = ok ? "YES" : "NO";
        auto field = [&out](const char* name, const char* value) {
            if (value) out += std::string(" ") + name + "=" + value;
        };
        field("file", HTReq.translated);
        field("script", HTReq.script);
        field("info", HTReq.pathInfo);
        field("infofile", HTReq.pathTranslated);
        field("location", HTReq.location);
        if (HTReq.aaStatus) out += " outcome=" + std::to_string(HTReq.aaStatus);
        return out;
    }

    HTRequest* request_ = nullptr;
};

TEST_F(Rules, TranslatePathsThroughTheRuleList) {
    struct Case {
        const char* rules;
        const char* path;
        const char* url;  // NULL: the path
        const char* want;
    };
    const Case cases[] = {
        // No rules: nothing passes.
        {"", "/x", nullptr, "NO outcome=7"},
        {"", "/~root/x", nullptr, "NO outcome=7"},
        // Map then Pass; the Pass rule alone refuses the unmapped path.
        {"Map /a/* /b/*\nPass /b/*\n", "/a/x", nullptr, "YES file=/b/x"},
        {"Pass /b/*\n", "/a/x", nullptr, "NO outcome=7"},
        {"Pass /docs/* /srv/docs/*\n", "/docs/a.html", nullptr, "YES file=/srv/docs/a.html"},
        {"Map /a/* /b/*\nMap /b/* /c/*\nPass /c/*\n", "/a/x", nullptr, "YES file=/c/x"},
        // The first matching Pass decides.
        {"Pass /a/* /one/*\nPass /a/* /two/*\n", "/a/x", nullptr, "YES file=/one/x"},
        // Fail stops the walk; later rules are not tried.
        {"Fail /secret/*\nPass /*\n", "/secret/x", nullptr, "NO outcome=7"},
        {"Fail /secret/*\nPass /*\n", "/public", nullptr, "YES file=/public"},
        // A wildcard never reaches into a user directory.
        {"Pass /*\n", "/~root/x", nullptr, "NO outcome=7"},
        // A rule that spells user directories out applies to them.
        {"Pass /~* /home/*\n", "/~root/x", nullptr, "YES file=/home/root/x"},
        {"Fail /~*\nPass /~*\n", "/~root/x", nullptr, "NO outcome=7"},
        // A Fail rule whose rewriting makes a user directory has no effect on it.
        {"Fail /x/* /~*\nPass /~*\n", "/x/joe", nullptr, "YES file=/~joe"},
        // A file: address loses its prefix and host.
        {"Map /f/* file://host/tmp/*\nPass file:*\n", "/f/x", nullptr, "YES file=/tmp/x"},
        {"Map /f/* file:/tmp/*\nPass file:*\n", "/f/x", nullptr, "YES file=/tmp/x"},
        {"Map /f/* file://host\nPass file:*\n", "/f/x", nullptr, "YES"},
        {"Map /f/* FILE:/tmp/*\nPass FILE:*\n", "/f/x", nullptr, "YES file=/tmp/x"},  // in any case
        {"Map /f/* File://host/tmp/*\nPass File:*\n", "/f/x", nullptr, "YES file=/tmp/x"},
        // Exec: the script, and the rest as path information translated by
        // Map, Pass and Fail rules.
        {"Exec /cgi-bin/* /usr/local/cgi/*\nPass /extra/* /srv/extra/*\n", "/cgi-bin/prog/extra/path",
         nullptr, "YES script=/usr/local/cgi/prog info=/extra/path infofile=/srv/extra/path"},
        {"Exec /cgi-bin/* /usr/local/cgi/*\n", "/cgi-bin/prog/extra/path", nullptr,
         "YES script=/usr/local/cgi/prog info=/extra/path"},
        {"Exec /cgi-bin/* /usr/local/cgi/*\nPass /*\n", "/cgi-bin/prog", nullptr,
         "YES script=/usr/local/cgi/prog"},
        {"Exec /cgi-bin/*\nPass /*\n", "/cgi-bin/prog/x", nullptr,
         "YES script=/cgi-bin/prog info=/x infofile=/x"},
        {"Exec /run/prog\n", "/run/prog", nullptr, "YES script=/run/prog"},
        // While path information is translated, Redirect and Exec only rewrite.
        {"Exec /cgi/* /bin/*\nRedirect /old/* /new/*\nExec /new/* /other/*\nPass /other/*\n",
         "/cgi/s/old/x", nullptr, "YES script=/bin/s info=/old/x infofile=/other/x"},
        // Redirect: the query of the request URL follows the target.
        {"Redirect /old/* http://new.dom/n/*\n", "/old/x", "/old/x?a=1&b=2", "YES location=http://new.dom/n/x?a=1&b=2 outcome=2"},
        {"Redirect /old/*\n", "/old/x", nullptr, "NO outcome=13"},
        // The decoded path is escaped again in the Location.
        {"Redirect /old/* http://new.dom/n/*\n", "/old/a b", "/old/a%20b", "YES location=http://new.dom/n/a%20b outcome=2"},
        {"Redirect /old/* /n/*\n", "/old/x\r\nSet-Cookie: a=b", nullptr,
         "YES location=/n/x%0D%0ASet-Cookie%3A%20a%3Db outcome=2"},
        // The query as the request gave it: the reply's writer escapes what
        // no address holds raw.
        {"Redirect /old/* /n/*\n", "/old/x", "/old/x?q\x01\r\n", "YES location=/n/x?q\x01\r\n outcome=2"},
        // UseProxy rewrites like Map (a keyword holding "proxy" names a proxy variable).
        {"UsePro /p/* /q/*\nPass /q/*\n", "/p/x", nullptr, "YES file=/q/x"},
    };
    for (const auto& c : cases) {
        clear_rules();
        ASSERT_TRUE(Load(c.rules));
        EXPECT_EQ(Translate(c.path, c.url), c.want) << c.rules << "on " << c.path;
    }
}

TEST_F(Rules, UserDirectoriesPassOnlyWithUserDir) {
    struct Case {
        const char* rules;
        const char* path;
        const char* url;
        const char* want;
    };
    const Case cases[] = {
        {"", "/~root/a.html", nullptr, "YES file=/root/public_html/a.html"},
        {"", "/~root/", nullptr, "YES file=/root/public_html/"},
        {"", "/~root", "/~root?x=1", "YES location=/~root/?x=1 outcome=2"},
        {"", "/~", nullptr, "YES location=/~/ outcome=2"},
        {"", "/~no-such-user-here/a", nullptr, "NO outcome=14"},
        {"", "/~/a", nullptr, "NO outcome=14"},
        {"Fail /*\n", "/~root/a", nullptr, "YES file=/root/public_html/a"},
        {"Fail /~*\n", "/~root/a", nullptr, "NO outcome=7"},
        {"Map /u/* file:/~*\n", "/u/root/a", nullptr, "YES file=/root/public_html/a"},
    };
    for (const auto& c : cases) {
        clear_rules();
        ASSERT_TRUE(Load(std::string("UserDir public_html\n") + c.rules));
        EXPECT_EQ(Translate(c.path, c.url), c.want) << c.rules << "on " << c.path;
    }
    free(HTDaemonSettings.UserDir);
    HTDaemonSettings.UserDir = strdup("/www/");
    EXPECT_EQ(Translate("/~root/a"), "YES file=/root/www/a");
    // An off-word names no directory: it turns user directories off.
    for (const char* off : {"Off", "none", "NO"}) {
        clear_rules();
        ASSERT_TRUE(Load(std::string("UserDir public_html\nUserDir ") + off + "\n"));
        EXPECT_EQ(HTDaemonSettings.UserDir, nullptr) << off;
        EXPECT_EQ(Translate("/~root/a"), "NO outcome=7") << off;
    }
}

TEST_F(Rules, ProtectRulesChooseTheSetupAndGoOn) {
    std::string setup_a = Config("a.setup", "ServerId: A\n");
    std::string setup_b = Config("b.setup", "ServerId: B\n");
    ASSERT_TRUE(Load("Protection named-rules-x {\nServerId: N\nUserId: daemon\n}\n"
                     "Protect /a/* " + setup_a + " bin.daemon\n"
                     "Protect /a/b/* " + setup_b + "\n"
                     "Protect /n/* named-rules-x\n"
                     "Protect /i/* {\nServerId: I\n}\n"
                     "DefProt /d/* " + setup_a + "\n"
                     "Protect /d/*\n"
                     "Pass /*\n"));
    auto realm = [] {
        return HTReq.currentProt ? std::string(HTAssoc_lookup(HTReq.currentProt->values, "server"))
                                 : std::string("-none-");
    };
    EXPECT_EQ(Translate("/a/x"), "YES file=/a/x");
    EXPECT_EQ(realm(), "A");
    ASSERT_NE(HTReq.uidgid, nullptr);
    EXPECT_STREQ(HTReq.uidgid->user, "bin");
    EXPECT_STREQ(HTReq.uidgid->group, "daemon");

    // A later matching Protect rule replaces the protection.
    EXPECT_EQ(Translate("/a/b/x"), "YES file=/a/b/x");
    EXPECT_EQ(realm(), "B");

    EXPECT_EQ(Translate("/n/x"), "YES file=/n/x");
    EXPECT_EQ(realm(), "N");
    ASSERT_NE(HTReq.uidgid, nullptr);
    EXPECT_STREQ(HTReq.uidgid->user, "daemon");

    EXPECT_EQ(Translate("/i/x"), "YES file=/i/x");
    EXPECT_EQ(realm(), "I");

    // Protect without a setup takes the default protection.
    EXPECT_EQ(Translate("/d/x"), "YES file=/d/x");
    EXPECT_EQ(realm(), "A");
    EXPECT_EQ(HTReq.currentProt, HTReq.defaultProt);

    EXPECT_EQ(Translate("/open"), "YES file=/open");
    EXPECT_EQ(HTReq.currentProt, nullptr);
}

TEST_F(Rules, ProtectWithoutASetupInForceRefusesTheRequest) {
    ErrorLogCapture errors;
    ASSERT_TRUE(Load("Protect /unknown/* no-such-protection-name\n"
                     "Protect /bare/*\n"
                     "Protect /cgi/x/*\n"
                     "Exec /cgi/*\n"
                     "Pass /*\n"));
    EXPECT_EQ(Translate("/unknown/x"), "NO file=/unknown/x outcome=10");
    EXPECT_EQ(HTAAStatus_httpStatus(HTReq.aaStatus), 403);
    EXPECT_EQ(Translate("/bare/x"), "NO file=/bare/x outcome=10");
    EXPECT_EQ(Translate("/cgi/x/y"), "NO script=/cgi/x info=/y infofile=/y outcome=10");
    EXPECT_EQ(Translate("/other"), "YES file=/other");
    std::string log = errors.text();
    EXPECT_NE(log.find("Protection setup name undefined: no-such-protection-name"), std::string::npos) << log;
    EXPECT_NE(log.find("Protection file not specified for Protect rule and default protection not set"),
              std::string::npos)
        << log;
}

// A protection or a Fail guards a name as the walk through the rules
// reaches it: a Map or Pass after it that makes names it matches out of
// names it does not lets those past it, which is told at the rule's line.
TEST_F(Rules, TellsARuleThatLeadsNamesPastAnEarlierGuard) {
    struct Case {
        const char* rules;
        std::vector<std::string> told;  // the messages, each with the line it names
    };
    const std::string past = "Rule leads names past the earlier ";
    const std::string judges = ", which judges a name only as the rules reach it: ";
    const Case cases[] = {
        {"Protect /private/* /s.setup\nMap /p2/* /private/*\n",
         {"line 2: " + past + "protect /private/* (@ line 1)" + judges + "map /p2/* /private/*"}},
        {"Fail /private/*\nDefProt /d/* /s.setup\nPass /p2/* /private/*\n",
         {"line 3: " + past + "fail /private/* (@ line 1)" + judges + "pass /p2/* /private/*"}},
        {"DefProt /d/* /s.setup\n\nMap /x/* /d/x/*\n",
         {"line 3: " + past + "defprot /d/* (@ line 1)" + judges + "map /x/* /d/x/*"}},
        // A guard that matches only some of the results.
        {"Protect /private/secret/* /s.setup\nMap /p2/* /private/*\n",
         {"line 2: " + past + "protect /private/secret/* (@ line 1)" + judges + "map /p2/* /private/*"}},
        {"Protect /*.cgi /s.setup\nMap /a/*.sh /b/*.cgi\n",
         {"line 2: " + past + "protect /*.cgi (@ line 1)" + judges + "map /a/*.sh /b/*.cgi"}},
        // Told for each guard it leads past.
        {"Protect /private/* /s.setup\nFail /private/x/*\nMap /p2/* /private/*\n",
         {"line 3: " + past + "protect /private/* (@ line 1)" + judges + "map /p2/* /private/*",
          "line 3: " + past + "fail /private/x/* (@ line 2)" + judges + "map /p2/* /private/*"}},
        // The guard in its place: after the rule, or covering the names the
        // rule is asked by, or matching none of its results.
        {"Map /p2/* /private/*\nProtect /private/* /s.setup\n", {}},
        {"Protect /private/* /s.setup\nMap /private/old/* /private/new/*\n", {}},
        {"Protect /* /s.setup\nMap /a/* /b/*\n", {}},
        {"Fail /*.bak\nMap /a/*.bak /b/*.bak\n", {}},
        {"Protect /*.cgi /s.setup\nMap /a/* /b/*\nPass /* /srv/docs/*\n", {}},
        {"Fail *.bak\nFail */private/*\nPass /* /srv/docs/*\n", {}},
        {"Protect /private/* /s.setup\nMap /p2/* /public/*\nPass /p3/*\nPass /p4/* /docs/p4/*\n", {}},
        {"Protect /private/* /s.setup\nExec /cgi/* /private/cgi/*\nRedirect /r/* /private/*\n", {}},
        {"Fail /private/*\nMap /p2/* http://h/private/*\n", {}},
    };
    const std::string file = Config("order.conf", "");
    for (const auto& c : cases) {
        clear_rules();
        write_file(file, c.rules);
        ErrorLogCapture errors;
        ASSERT_TRUE(HTLoadConfig(file.c_str()));
        std::vector<std::string> told;
        const std::string log = errors.text();
        for (size_t at = 0; (at = log.find(file + " line ", at)) != std::string::npos;) {
            size_t end = log.find('\n', at);
            std::string line = log.substr(at + file.size() + 1, end - at - file.size() - 1);
            // The file's own name stands as '@'.
            std::string shown;
            for (size_t from = 0, p; from <= line.size(); from = p + file.size()) {
                p = line.find(file, from);
                shown.append(line, from, p == std::string::npos ? std::string::npos : p - from);
                if (p == std::string::npos) break;
                shown += '@';
            }
            told.push_back(shown);
            at = end;
        }
        EXPECT_EQ(told, c.told) << c.rules;
    }
}

TEST_F(Rules, TellsRulesThatCannotWorkOnEveryReload) {
    config_release();
    std::string file = Config("told.conf", "Protect /private/* /s.setup\nMap /p2/* /private/*\nFail /a%20b\n");
    ASSERT_TRUE(HTLoadConfig(file.c_str()));
    for (int reload = 0; reload < 2; reload++) {
        ErrorLogCapture errors;
        ASSERT_TRUE(reload_config());
        const std::string log = errors.text();
        for (const std::string& told :
             {file + " line 2: Rule leads names past the earlier protect /private/* (" + file + " line 1)",
              file + " line 3: Rule template holds the escape %20"}) {
            size_t at = log.find(told);
            EXPECT_NE(at, std::string::npos) << told << "\n" << log;
            EXPECT_EQ(log.find(told, at + 1), std::string::npos) << told << "\n" << log;
        }
    }
}

TEST_F(Rules, ReadRuleListsInOrderAndClearThem) {
    HTAppendRule(HT_Pass, "/b/*", nullptr);
    HTAppendRule(HT_Map, "/a/*", "/b/*");
    HTPrependPass("/icons/*", "/srv/icons/*");
    EXPECT_EQ(HTAppendRule(HT_Map, nullptr, "/x"), nullptr);
    EXPECT_EQ(HTAddProtRule(HT_Pass, "/x/*", "/setup", nullptr), nullptr);
    std::vector<std::string> seen;
    for (HTDaemonRule* r = HTRuleList_first(); r; r = r->next)
        seen.push_back(std::to_string(r->op) + " " + pattern_text(r->pattern) + " " + pattern_text(r->equiv));
    EXPECT_EQ(seen, (std::vector<std::string>{"2 /icons/* /srv/icons/*", "2 /b/* ", "1 /a/* /b/*"}));
    clear_rules();
    EXPECT_EQ(HTRuleList_first(), nullptr);
    HTPrependPass("/only/*", nullptr);
    ASSERT_NE(HTRuleList_first(), nullptr);
    EXPECT_EQ(HTRuleList_first()->next, nullptr);
}

TEST_F(Rules, NamedProtectionsAreFoundByNewestName) {
    HTAAProt first{};
    HTAAProt second{};
    HTAddNamedProtection("Rules-Staff", &first);
    EXPECT_EQ(find_named_protection("rules-staff"), &first);
    HTAddNamedProtection("RULES-STAFF", &second);
    EXPECT_EQ(find_named_protection("Rules-Staff"), &second);
    EXPECT_EQ(find_named_protection("rules-nobody"), nullptr);
    EXPECT_EQ(find_named_protection(nullptr), nullptr);
    // The list keeps them; they must not be found by later tests.
    HTAddNamedProtection("rules-staff", nullptr);
}

TEST(TildeToHome, PutsInTheHomeDirectory) {
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {
        {"~root/site/conf", "/root/site/conf"},
        {"~root", "/root"},
        {"~bin/x", "/bin/x"},
        {"~no-such-user-here/x", "~no-such-user-here/x"},
        {"/etc/~root", "/etc/~root"},
        {"relative", "relative"},
    };
    for (const auto& c : cases) EXPECT_EQ(take(tilde_to_home(c.in)), c.want) << c.in;
    EXPECT_EQ(tilde_to_home(nullptr), nullptr);
}

}  // namespace
