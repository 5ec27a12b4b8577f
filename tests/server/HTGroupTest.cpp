#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "HTAAProt.h"
#include "HTConfig.h"
#include "HTGroup.h"
#include "HTWild.h"
#include "ServerTestUtil.h"
#include "TestUtil.h"

namespace {

HTGroupDefinition* find_group(HTList* definitions, const char* name) {
    HTList* cursor = definitions;
    while (auto* def = static_cast<HTGroupDefinition*>(HTList_nextObject(&cursor)))
        if (def->name && strcmp(def->name, name) == 0) return def;
    return nullptr;
}

// A group file in a fresh directory, read through the cache.
class GroupFile : public testing::Test {
protected:
    HTList* Read(const std::string& text) {
        EXPECT_TRUE(dir_.made());
        std::string name = dir_.join("groups");
        write_file(name, text);
        return HTAA_readGroupFile(name.c_str());
    }
    TempDir dir_{"vexa-group"};
};

// The items the lexer gives for a text, as their descriptions.
std::vector<std::string> lex_all(const char* text) {
    std::vector<std::string> items;
    FILE* fp = fmemopen(const_cast<char*>(text), strlen(text), "r");
    lex_new_file(fp);
    for (LexItem item; (item = lex_next(fp)) != LEX_EOF;) items.push_back(lex_item_name(item));
    fclose(fp);
    lex_new_file(nullptr);
    return items;
}

// A group file of a chain: g0 holds alice, and every later gN names g(N-1)
// `refs` times.
std::string chain(int length, int refs) {
    std::string text = "g0: alice\n";
    for (int i = 1; i <= length; ++i) {
        HT_NO_RESTRICT_WARNING(text += "g" + std::to_string(i) + ":";)
        HT_NO_RESTRICT_WARNING(
            for (int r = 0; r < refs; ++r) text += std::string(r ? ", " : " ") + "g" + std::to_string(i - 1);)
        text += "\n";
    }
    return text;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

TEST_F(GroupFile, ChecksUsersAddressesAndHostsAgainstDefinitions) {
    HTList* defs = Read(
        "staff: alice, bob, carol\n"
        "local: @192.168.*.*\n"
        "editors: staff@(192.168.1.*, *.lan), (dave, erin)@*.lan\n"
        "all-local: staff, local\n"
        "x: staff2\n"
        "staff2: zed\n"
        "open: Anybody\n"
        "users: All\n"
        "nets: @(10.0.0.*,\n"
        "        127.0.0.1)\n"
        "\n"
        "continued: frank,\n"
        "   gina,\n"
        "\n"
        "   hank\n"
        "keptbeforegarbage: ivan ) junk\n"
        "last: kim\n");
    ASSERT_NE(defs, nullptr);
    struct Case { const char* group; const char* user; const char* addr; const char* host; HTAAStatus want; };
    const Case cases[] = {
        {"staff", "alice", "10.1.1.1", nullptr, HTAA_OK},
        {"staff", "dave", "10.1.1.1", nullptr, HTAA_NOT_AUTHORIZED},
        {"staff", "", "10.1.1.1", nullptr, HTAA_NOT_AUTHORIZED},
        {"staff", "Alice", "10.1.1.1", nullptr, HTAA_NOT_AUTHORIZED},
        {"local", "", "192.168.5.5", nullptr, HTAA_OK},          // an address item needs no user
        {"local", "alice", "10.0.0.1", nullptr, HTAA_IP_MASK},
        {"local", "alice", "10.0.0.1", "192.168.1.5.example.net", HTAA_IP_MASK},  // never the host name
        {"editors", "alice", "192.168.1.9", nullptr, HTAA_OK},
        {"editors", "alice", "10.0.0.1", "PC.LAN", HTAA_OK},     // host names are lower-cased
        {"editors", "alice", "10.0.0.1", nullptr, HTAA_IP_MASK}, // no entry got to its names
        {"editors", "dave", "10.0.0.1", "x.lan", HTAA_OK},
        {"editors", "dave", "192.168.1.9", nullptr, HTAA_NOT_AUTHORIZED},  // names were tried
        {"all-local", "bob", "10.0.0.1", nullptr, HTAA_OK},
        {"all-local", "", "192.168.0.1", nullptr, HTAA_OK},
        {"all-local", "zed", "10.0.0.1", nullptr, HTAA_NOT_AUTHORIZED},
        {"x", "staff2", "10.0.0.1", nullptr, HTAA_OK},           // defined later: a user name
        {"x", "zed", "10.0.0.1", nullptr, HTAA_NOT_AUTHORIZED},
        {"open", "", "10.0.0.1", nullptr, HTAA_OK},
        {"users", "", "10.0.0.1", nullptr, HTAA_NOT_AUTHORIZED},
        {"users", "someone", "10.0.0.1", nullptr, HTAA_OK},
        {"nets", "", "127.0.0.1", nullptr, HTAA_OK},
        {"nets", "", "10.0.0.77", nullptr, HTAA_OK},
        {"nets", "", "10.0.1.1", nullptr, HTAA_IP_MASK},
        {"nets", "", nullptr, nullptr, HTAA_IP_MASK},
        {"continued", "gina", "10.0.0.1", nullptr, HTAA_OK},
        {"continued", "hank", "10.0.0.1", nullptr, HTAA_OK},
        {"keptbeforegarbage", "ivan", "10.0.0.1", nullptr, HTAA_OK},
        {"last", "kim", "10.0.0.1", nullptr, HTAA_OK},
    };
    for (const auto& c : cases) {
        HTGroupDefinition* group = find_group(defs, c.group);
        ASSERT_NE(group, nullptr) << c.group;
        EXPECT_EQ(group_check(group, c.user, c.addr, c.host), c.want)
            << c.group << " " << c.user << "@" << (c.addr ? c.addr : "-") << "/" << (c.host ? c.host : "-");
    }
    EXPECT_EQ(group_check(nullptr, "alice", "10.0.0.1", nullptr), HTAA_NOT_AUTHORIZED);
}

TEST_F(GroupFile, ReferencesWinOverKeywords) {
    HTList* defs = Read("All: root\nteam: All, Anybody@10.9.9.9\n");
    HTGroupDefinition* team = find_group(defs, "team");
    ASSERT_NE(team, nullptr);
    EXPECT_EQ(group_check(team, "root", "10.0.0.1", nullptr), HTAA_OK);
    EXPECT_EQ(group_check(team, "bob", "10.0.0.1", nullptr), HTAA_NOT_AUTHORIZED);
    EXPECT_EQ(group_check(team, "", "10.9.9.9", nullptr), HTAA_OK);
}

TEST_F(GroupFile, NestingDeeperThan32HoldsNoMember) {
    struct Case { int length; HTAAStatus want; size_t lines; };
    const Case cases[] = {{32, HTAA_OK, 0}, {33, HTAA_NOT_AUTHORIZED, 1}, {5000, HTAA_NOT_AUTHORIZED, 1}};
    for (const auto& c : cases) {
        TempDir dir("vexa-group");
        std::string name = dir.join("groups");
        write_file(name, chain(c.length, 1));
        HTList* defs = HTAA_readGroupFile(name.c_str());
        HT_NO_RESTRICT_WARNING(HTGroupDefinition* top = find_group(defs, ("g" + std::to_string(c.length)).c_str());)
        ASSERT_NE(top, nullptr) << c.length;
        ErrorLogCapture log;
        EXPECT_EQ(group_check(top, "alice", "10.0.0.1", nullptr), c.want) << c.length;
        EXPECT_EQ(count_of(log.text(), "nested too deep or in a loop"), c.lines) << c.length << ": " << log.text();
    }
}

TEST_F(GroupFile, ADefinitionWithinItselfEndsTheCheck) {
    // b names a (defined before it); a names b once both are resolved.
    HTList* defs = Read("a: b, dave\nb: a, carol\n");
    HTGroupDefinition* a = find_group(defs, "a");
    ASSERT_NE(a, nullptr);
    resolve_group_refs(a, defs);
    ErrorLogCapture log;
    EXPECT_EQ(group_check(a, "carol", "10.0.0.1", nullptr), HTAA_OK);
    EXPECT_EQ(group_check(a, "dave", "10.0.0.1", nullptr), HTAA_OK);
    EXPECT_EQ(group_check(a, "zed", "10.0.0.1", nullptr), HTAA_NOT_AUTHORIZED);
    EXPECT_EQ(count_of(log.text(), "nested too deep or in a loop at group a"), 1u) << log.text();
}

TEST_F(GroupFile, EachDefinitionIsLookedIntoOnce) {
    // Three ways down at each of 30 levels: 3^30 checks when each name is
    // followed every time it is written. The check runs in a child bounded
    // by an alarm, so that a check without that bound fails instead of
    // hanging the test.
    HTList* defs = Read(chain(30, 3));
    HTGroupDefinition* top = find_group(defs, "g30");
    ASSERT_NE(top, nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(60);
        _exit(group_check(top, "bob", "10.0.0.1", nullptr) == HTAA_NOT_AUTHORIZED &&
                      group_check(top, "alice", "10.0.0.1", nullptr) == HTAA_OK
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

TEST_F(GroupFile, StopsReadingAtTheFirstFaultyDefinition) {
    struct Case { const char* text; const char* kept; const char* lost; };
    const Case cases[] = {
        {"a: x\n# comment words\nb: y\n", "a", "b"},   // there are no comments
        {"a: x\nb y\nc: z\n", "a", "c"},
        {"a: x\nb:\nc: z\n", "a", "c"},                 // an empty item
        {"a: x\nb: (y, z\nc: z\n", "a", "c"},
        {"a: x\nb: y@\nc: z\n", "a", "c"},
        {"a: x\nb: wild*card\nc: z\n", "a", "c"},       // a name never holds '*'
    };
    for (const auto& c : cases) {
        TempDir dir("vexa-group");
        std::string name = dir.join("groups");
        write_file(name, c.text);
        HTList* defs = HTAA_readGroupFile(name.c_str());
        ASSERT_NE(defs, nullptr) << c.text;
        EXPECT_NE(find_group(defs, c.kept), nullptr) << c.text;
        EXPECT_EQ(find_group(defs, c.lost), nullptr) << c.text;
    }
}

TEST_F(GroupFile, SaysWhereItsReadingEndsAndWhatItIgnoresAfterADefinition) {
    struct Case {
        const char* text;
        std::vector<const char*> defined;
        const char* message;  // the one line logged after "groups line N: "; "" for none
        int line;
    };
    const Case cases[] = {
        {"a: x\nb y\nc: z\n", {"a"},
         "Syntax error, the rest of the group file is not read: Expecting field separator; found alphanumeric "
         "string 'y'",
         2},
        {"a: x\n# comment words\nb: y\n", {"a"},
         "Syntax error, the rest of the group file is not read: Expecting field separator; found alphanumeric "
         "string 'comment'",
         2},
        // Words after a whole definition: it is kept, and so is the rest.
        {"staff: alice, bob # the team\nc: z\n", {"staff", "c"},
         "Rest of the line ignored, the definition before it is kept: expected the end of the line; found "
         "alphanumeric string '#'",
         1},
        {"a: x y\nc: z\n", {"a", "c"},
         "Rest of the line ignored, the definition before it is kept: expected the end of the line; found "
         "alphanumeric string 'y'",
         1},
        // The last definition needs no line end.
        {"a: x\nc: z", {"a", "c"}, "", 0},
    };
    for (const auto& c : cases) {
        TempDir dir("vexa-group");
        std::string name = dir.join("groups");
        write_file(name, c.text);
        ErrorLogCapture log;
        HTList* defs = HTAA_readGroupFile(name.c_str());
        ASSERT_NE(defs, nullptr) << c.text;
        EXPECT_EQ(HTList_count(defs), static_cast<int>(c.defined.size())) << c.text;
        for (const char* d : c.defined) EXPECT_NE(find_group(defs, d), nullptr) << d << " in " << c.text;
        const std::string text = log.text();
        if (!*c.message) {
            EXPECT_EQ(text, "") << c.text;
            continue;
        }
        EXPECT_NE(text.find("] " + name + " line " + std::to_string(c.line) + ": " + c.message + "\n"),
                  std::string::npos)
            << c.text << "\n" << text;
        EXPECT_EQ(text.find("\n"), text.size() - 1) << "one line for one mistake\n" << text;
    }
}

TEST_F(GroupFile, ReadsEachFileOnceAndRetriesMissingOnes) {
    HTList* first = Read("a: x\n");
    ASSERT_NE(first, nullptr);
    write_file(dir_.join("groups"), "b: y\n");
    EXPECT_EQ(HTAA_readGroupFile(dir_.join("groups").c_str()), first);  // cached

    std::string later = dir_.join("later");
    EXPECT_EQ(HTAA_readGroupFile(later.c_str()), nullptr);
    write_file(later, "c: z\n");
    HTList* now = HTAA_readGroupFile(later.c_str());
    ASSERT_NE(now, nullptr);
    EXPECT_NE(find_group(now, "c"), nullptr);
    EXPECT_EQ(HTAA_readGroupFile(nullptr), nullptr);
    EXPECT_EQ(HTAA_readGroupFile(""), nullptr);
}

TEST(HTGroup, ParsesMaskBodiesAndResolvesThemAgainstAGroupFile) {
    const char text[] = "staff, @127.0.0.*\n"
                        "(a, b) garbage here\n"
                        "( a b\n"
                        "next: line\n";
    FILE* fp = fmemopen(const_cast<char*>(text), sizeof text - 1, "r");
    lex_new_file(fp);
    HTGroupDefinition* mask = parse_group_body(fp);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->name, nullptr);
    HTGroupDefinition* kept = parse_group_body(fp);  // garbage after the body: reported, kept
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(parse_group_body(fp), nullptr);        // a list without its closing parenthesis
    EXPECT_EQ(lex_next(fp), LEX_ALPH_STR);           // the faulty line was dropped
    EXPECT_STREQ(lex_buffer, "next");
    fclose(fp);
    lex_new_file(nullptr);

    EXPECT_EQ(group_check(mask, "staff", "10.0.0.1", nullptr), HTAA_OK);  // a user called staff
    EXPECT_EQ(group_check(mask, "", "127.0.0.9", nullptr), HTAA_OK);
    HTGroupDefinition staff{const_cast<char*>("staff"), HTList_new()};
    HTGroupEntry only_bob{HTList_new(), nullptr};
    HTGroupMember bob{const_cast<char*>("bob"), nullptr};
    HTList_addObject(only_bob.members, &bob);
    HTList_addObject(staff.entries, &only_bob);
    HTList* defs = HTList_new();
    HTList_addObject(defs, &staff);
    resolve_group_refs(mask, defs);
    EXPECT_EQ(group_check(mask, "bob", "10.0.0.1", nullptr), HTAA_OK);
    EXPECT_EQ(group_check(mask, "staff", "10.0.0.1", nullptr), HTAA_NOT_AUTHORIZED);
    EXPECT_EQ(group_check(kept, "b", "10.0.0.1", nullptr), HTAA_OK);
    free_group_definition(mask);
    free_group_definition(kept);
    HTList_delete(defs);
    HTList_delete(only_bob.members);
    HTList_delete(staff.entries);
}

TEST(HTGroup, MatchesOneTemplateAgainstAClient) {
    config_defaults();
    struct Case { const char* tmplate; const char* addr; const char* host; BOOL want; };
    const Case cases[] = {
        {"192.168.*.*", "192.168.1.5", nullptr, YES},
        {"192.168.*.*", "10.0.0.1", "192.168.1.5.example.net", NO},
        {"192.168.*", "10.0.0.1", "192.168.evil.net", NO},
        {"*.example.net", "10.0.0.1", "WWW.Example.NET", YES},
        {"*.example.net", "10.0.0.1", nullptr, NO},
        {"www.example.net", nullptr, "www.example.net", YES},
        {"*", "10.0.0.1", nullptr, YES},
        {"*", nullptr, nullptr, NO},
    };
    for (const auto& c : cases) {
        HTPattern* pattern = HTPattern_new(c.tmplate);
        EXPECT_EQ(HTIpMaskMatch(pattern, c.addr, c.host), c.want)
            << c.tmplate << " " << (c.addr ? c.addr : "-") << "/" << (c.host ? c.host : "-");
        HTPattern_free(pattern);
    }
}

TEST(Lexer, SplitsItemsAtDelimiters) {
    const std::vector<std::string> want = {
        "alphanumeric string 'name'", "field separator ':'", "alphanumeric string 'a.b'",
        "item separator ','", "'('", "template string '*.lan'", "')'", "address qualifier '@'",
        "alphanumeric string '#x{'", "'}'", "record separator (newline)",
        "alphanumeric string 'w'", "record separator (newline)"};
    EXPECT_EQ(lex_all("name: a.b, (*.lan)@ #x{}\n\tw\r\n"), want);
    EXPECT_STREQ(lex_item_name(LEX_NONE), "NO-LEX-ITEM");
    EXPECT_STREQ(lex_item_name(LEX_EOF), "end-of-file");
    EXPECT_STREQ(lex_item_name(static_cast<LexItem>(42)), "UNKNOWN-LEX-ITEM");
}

TEST(Lexer, RefusesWordsLongerThanItsBufferWhole) {
    std::string fits(LEX_MAX_WORD, 'w');
    std::string text = fits + " " + fits + "x:next\n";
    FILE* fp = fmemopen(text.data(), text.size(), "r");
    lex_new_file(fp);
    EXPECT_EQ(lex_next(fp), LEX_ALPH_STR);
    EXPECT_EQ(std::string(lex_buffer), fits);
    EXPECT_EQ(lex_next(fp), LEX_ERROR_WORD);  // never cut into another name
    EXPECT_EQ(lex_next(fp), LEX_FIELD_SEP);
    EXPECT_EQ(lex_next(fp), LEX_ALPH_STR);
    EXPECT_STREQ(lex_buffer, "next");
    fclose(fp);
    lex_new_file(nullptr);
}

TEST(Lexer, ForgetsAPushedBackItemWhenTheFileChanges) {
    char one[] = "a b\n";
    char two[] = "c\n";
    FILE* first = fmemopen(one, strlen(one), "r");
    FILE* second = fmemopen(two, strlen(two), "r");
    EXPECT_EQ(lex_next(first), LEX_ALPH_STR);
    lex_pushback(LEX_ALPH_STR);
    EXPECT_EQ(lex_next(first), LEX_ALPH_STR);  // the same file gets it back
    lex_pushback(LEX_FIELD_SEP);
    EXPECT_EQ(lex_next(second), LEX_ALPH_STR);  // another file does not
    EXPECT_STREQ(lex_buffer, "c");
    EXPECT_EQ(lex_next(second), LEX_REC_SEP);
    EXPECT_EQ(lex_line, 2);
    fclose(first);
    fclose(second);
    lex_new_file(nullptr);
}
