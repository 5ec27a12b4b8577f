/*
 * Tests how a directory's .kiv_acl file is found, opened and read for a file and an HTTP method,
 * using a temporary directory. Each HTAA_getAuthorizedGroups or HTAA_getFullAclEntry call returns
 * the next entry whose template matches the file, and null once the search is over. Tests
 * therefore call one of them in a loop between acl_open and acl_close. The loop resumes from that
 * FILE's own place. The later tests capture the error log to check the file name, line number and
 * wording of each complaint about a bad entry.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "HTACL.h"
#include "HTAtom.h"
#include "HTGroup.h"
#include "HTList.h"
#include "ServerTestUtil.h"
#include "TestUtil.h"

namespace {

// A group body as text: its items in the order written, each item's names
// and addresses in the order written.
std::string describe(const HTGroupDefinition* group) {
    // A null group prints as "-none-", so a finished search also reads as "-none-" in the
    // single-call checks below.
    if (!group) return "-none-";
    std::string out;
    // Lists are walked from the highest index down; the expected strings rely on this giving the
    // order the items were written in.
    for (int i = HTList_count(group->entries) - 1; i >= 0; --i) {
        auto* entry = static_cast<HTGroupEntry*>(HTList_objectAt(group->entries, i));
        if (!out.empty()) out += " | ";
        std::string item;
        // An item may lack either list: addresses are marked with a leading '@' to tell them from
        // names.
        if (entry->members)
            for (int m = HTList_count(entry->members) - 1; m >= 0; --m)
                item += std::string(item.empty() ? "" : " ") +
                        static_cast<HTGroupMember*>(HTList_objectAt(entry->members, m))->name;
        if (entry->addresses)
            for (int a = HTList_count(entry->addresses) - 1; a >= 0; --a)
                item += std::string(item.empty() ? "@" : " @") +
                        static_cast<const char*>(HTList_objectAt(entry->addresses, a));
        out += item;
    }
    return out;
}

// The continued "long.txt" entry spans two lines via a trailing ','; "noacl.txt" has no groups
// part, so reaching it ends a search.
const char* kAcl =
    "*.html : GET, HEAD : staff, @192.168.*.*\n"
    "report.txt : get : alice\n"
    "report.txt : GET : bob\n"
    "* : GET, HEAD, POST : Anybody\n"
    "long.txt : GET, PUT : carol,\n"
    "   dave\n"
    "noacl.txt : GET\n"
    "after.txt : GET : erin\n";

class Acl : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.made());
        // Each test starts from this ACL; some overwrite it before reading.
        write_file(dir_.join(".kiv_acl"), kAcl);
    }
    // Every group part that admits the method on the file, in file order.
    std::string Groups(const std::string& file, HTMethod method) {
        // Returns "-no-file-" when the ACL cannot be opened, "-none-" when no entry matched, else
        // each matching entry's groups joined by " ; ".
        std::string path = dir_.join(file);
        FILE* fp = acl_open(path.c_str());
        if (!fp) return "-no-file-";
        std::string out;
        // Each call advances through the open file, so the loop ends at the first null.
        while (HTGroupDefinition* group = HTAA_getAuthorizedGroups(fp, path.c_str(), method))
            out += (out.empty() ? "" : " ; ") + describe(group);
        acl_close(fp);
        return out.empty() ? "-none-" : out;
    }
    TempDir dir_{"vexa-acl-"};
};

// The last path component is replaced by ".kiv_acl"; a trailing '/' keeps the whole path as the
// directory, and a bare name gets "./".
TEST(AclFileName, IsInTheDirectoryOfThePath) {
    EXPECT_STREQ(acl_file_name("/docs/a/b.html"), "/docs/a/.kiv_acl");
    EXPECT_STREQ(acl_file_name("/b.html"), "/.kiv_acl");
    EXPECT_STREQ(acl_file_name("b.html"), "./.kiv_acl");
    EXPECT_STREQ(acl_file_name("/docs/dir/"), "/docs/dir/.kiv_acl");
    // A null path, a missing ACL and closing a null FILE are all tolerated.
    EXPECT_EQ(acl_open(nullptr), nullptr);
    EXPECT_EQ(acl_open("/nonexistent-vexa-dir/x.html"), nullptr);
    acl_close(nullptr);
}

TEST_F(Acl, MatchingEntriesComeInFileOrderForTheirMethods) {
    struct Case { const char* file; HTMethod method; const char* want; };
    // ".html" matches "*.html" because '*' may stand for nothing; "index.htm" matches only "*".
    // For noacl.txt, "*" yields Anybody, then the group-less noacl.txt entry stops the search
    // before after.txt's entry.
    const Case cases[] = {
        {"index.html", METHOD_GET, "staff | @192.168.*.* ; Anybody"},
        {".html", METHOD_HEAD, "staff | @192.168.*.* ; Anybody"},
        {"index.htm", METHOD_GET, "Anybody"},
        // Method names compare without case; GET does not allow HEAD.
        {"report.txt", METHOD_GET, "alice ; bob ; Anybody"},
        {"report.txt", METHOD_HEAD, "Anybody"},
        {"index.html", METHOD_PUT, "-none-"},
        // Continued over two lines: read whole when it matches...
        {"long.txt", METHOD_PUT, "carol | dave"},
        // ...and skipped whole when it does not, so the entries after it count.
        {"after.txt", METHOD_GET, "Anybody ; erin"},
        // An entry that ends after its methods ends the search.
        {"noacl.txt", METHOD_GET, "Anybody"},
        {"report.txt", METHOD_DELETE, "-none-"},
    };
    for (const auto& c : cases) EXPECT_EQ(Groups(c.file, c.method), c.want) << c.file << " " << HTMethod_name(c.method);
}

TEST_F(Acl, TemplatesMatchTheFileNameWholeAndWithCase) {
    write_file(dir_.join(".kiv_acl"),
               "ab*cd : GET : long\n"
               "a*.TXT : GET : upper\n"
               "a*.txt : GET : lower\n"
               "x : GET : exact\n");
    // "ab*cd" needs at least four characters, so "abc" fails; "a.txt" skips "a*.TXT" because case
    // counts.
    EXPECT_EQ(Groups("abcd", METHOD_GET), "long");   // '*' stands for nothing
    EXPECT_EQ(Groups("abc", METHOD_GET), "-none-");  // the template is two longer
    EXPECT_EQ(Groups("a.txt", METHOD_GET), "lower");
    EXPECT_EQ(Groups("x", METHOD_GET), "exact");
    EXPECT_EQ(Groups("xx", METHOD_GET), "-none-");
    // A path without '/' is looked up in the working directory.
    EXPECT_EQ(acl_open("no-such-file-here.txt") == nullptr, access("./.kiv_acl", R_OK) != 0);
}

// Full entries ignore the method filter: every entry whose template matches report.txt comes back,
// and the lower-case "get" is returned as "GET". "*.html" does not match and is absent.
TEST_F(Acl, FullEntriesCarryEveryMethodUpperCased) {
    std::string path = dir_.join("report.txt");
    FILE* fp = acl_open(path.c_str());
    ASSERT_NE(fp, nullptr);
    std::string got;
    while (HTAclEntry* entry = HTAA_getFullAclEntry(fp, path.c_str())) {
        std::string methods;
        for (int i = HTList_count(entry->methods) - 1; i >= 0; --i)
            methods += std::string(methods.empty() ? "" : ",") +
                       HTAtom_name(static_cast<HTAtom*>(HTList_objectAt(entry->methods, i)));
        got += "[" + methods + ": " + describe(entry->groups) + "]";
    }
    acl_close(fp);
    EXPECT_EQ(got, "[GET: alice][GET: bob][GET,HEAD,POST: Anybody]");
    EXPECT_EQ(HTAA_getFullAclEntry(nullptr, path.c_str()), nullptr);
}

// Reads from the two files interleave without either losing its place, and closing one leaves the
// other readable up to its final null.
TEST_F(Acl, TwoFilesOpenAtOnceEachKeepTheirPlace) {
    TempDir other{"vexa-acl-"};
    ASSERT_TRUE(other.made());
    write_file(other.join(".kiv_acl"), "* : GET : carol\n* : GET : dave\n");
    const std::string here = dir_.join("report.txt");
    const std::string there = other.join("x.txt");
    FILE* first = acl_open(here.c_str());
    FILE* second = acl_open(there.c_str());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(describe(HTAA_getAuthorizedGroups(first, here.c_str(), METHOD_GET)), "alice");
    EXPECT_EQ(describe(HTAA_getAuthorizedGroups(second, there.c_str(), METHOD_GET)), "carol");
    EXPECT_EQ(describe(HTAA_getAuthorizedGroups(first, here.c_str(), METHOD_GET)), "bob");
    acl_close(second);
    EXPECT_EQ(describe(HTAA_getAuthorizedGroups(first, here.c_str(), METHOD_GET)), "Anybody");
    EXPECT_EQ(HTAA_getAuthorizedGroups(first, here.c_str(), METHOD_GET), nullptr);
    acl_close(first);
}

TEST_F(Acl, AnEntryThatCannotBeReadIsLoggedWithTheFileAndLine) {
    // The entry for b.txt ends after its methods: it ends the search, and
    // the log says where it stands, a group file read meanwhile
    // notwithstanding.
    ErrorLogCapture log;
    write_file(dir_.join(".kiv_acl"), "a.txt : GET : alice\nb.txt : GET\nb.txt : GET : bob\n");
    write_file(dir_.join("groups"), "staff: alice\nbad: (\n");
    std::string path = dir_.join("b.txt");
    FILE* fp = acl_open(path.c_str());
    ASSERT_NE(fp, nullptr);
    // Reading a group file between opening the ACL and reading it must not change the file name or
    // line number the ACL reader reports.
    EXPECT_NE(HTAA_readGroupFile(dir_.join("groups").c_str()), nullptr);
    EXPECT_EQ(HTAA_getAuthorizedGroups(fp, path.c_str(), METHOD_GET), nullptr);
    acl_close(fp);
    const std::string text = log.text();
    EXPECT_NE(text.find("] " + dir_.join("groups") + " line 2: Syntax error, the rest of the group file is not read: "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("] " + dir_.join(".kiv_acl") + " line 2: Entry without its groups, expecting \"template : "
                                                       "methods : groups\": no ':' after the methods\n"),
              std::string::npos)
        << text;
}

// Each case writes a fresh ACL, then checks the groups a GET finds and the one logged line. That
// line must name the ACL, the line number and the exact message.
TEST_F(Acl, EntriesThatCannotBeUsedAreLoggedOnceWithWhatWasExpected) {
    struct Case {
        const char* acl;
        const char* file;
        const char* groups;   // what the GET of the file finds
        int line;
        const char* message;  // after "FILE line N: "
    };
    const Case cases[] = {
        {"*.txt GET alice\n* : GET : bob\n", "a.txt", "bob", 1,
         "Entry ignored, expecting \"template : methods : groups\": no ':' after *.txt GET alice"},
        {"a.txt : GETT, HEAD : alice\n* : GET : bob\n", "a.txt", "bob", 1, "Unknown method in entry: GETT"},
        {"a.txt : GET alice\n* : GET : bob\n", "a.txt", "bob", 1,
         "Entry without its groups, expecting \"template : methods : groups\": no ':' after the methods"},
        {"a.txt : get : alice # the owner\n", "a.txt", "alice", 1,
         "Rest of the line ignored, the definition before it is kept: expected the end of the line; found "
         "alphanumeric string '#'"},
        {"a.txt : GET : alice\n\nb.txt : PUT\n", "b.txt", "-none-", 3,
         "Entry without its groups, expecting \"template : methods : groups\": no ':' after the methods"},
        // A template that holds a blank or a ',' is a methods list whose ':'
        // is missing, most likely.
        {"*.txt  GET, HEAD : alice\n* : GET : bob\n", "a.txt", "bob", 1,
         "Entry ignored, expecting \"template : methods : groups\": a blank or ',' in the template (is a ':' "
         "missing?): *.txt  GET, HEAD"},
        {"a.txt,b.txt : GET : alice\n* : GET : bob\n", "a.txt", "bob", 1,
         "Entry ignored, expecting \"template : methods : groups\": a blank or ',' in the template (is a ':' "
         "missing?): a.txt,b.txt"},
        {" : GET : alice\n* : GET : bob\n", "a.txt", "bob", 1,
         "Entry ignored, expecting \"template : methods : groups\": an empty template"},
        // Every line is read, whichever file is asked.
        {"b.txt : GETT : alice\n* : GET : bob\n", "a.txt", "bob", 1, "Unknown method in entry: GETT"},
        {"* : GET : bob\nb.txt : GET\n", "a.txt", "bob", 2,
         "Entry without its groups, expecting \"template : methods : groups\": no ':' after the methods"},
        {"a.txt : GET : alice\n\nb.txt GET bob\n", "a.txt", "alice", 3,
         "Entry ignored, expecting \"template : methods : groups\": no ':' after b.txt GET bob"},
        {"a.txt : GET : alice\nb.txt : GET : bob # owner\n", "a.txt", "alice", 2,
         "Rest of the line ignored, the definition before it is kept: expected the end of the line; found "
         "alphanumeric string '#'"},
    };
    for (const auto& c : cases) {
        ErrorLogCapture log;
        write_file(dir_.join(".kiv_acl"), c.acl);
        EXPECT_EQ(Groups(c.file, METHOD_GET), c.groups) << c.acl;
        const std::string text = log.text();
        // The log's own prefix ends in "] ", so matching from there pins the path to the start of
        // the message.
        const std::string want = "] " + dir_.join(".kiv_acl") + " line " + std::to_string(c.line) + ": " + c.message;
        EXPECT_NE(text.find(want + "\n"), std::string::npos) << c.acl << "\n" << text;
        // The first newline being the last character means exactly one line was logged.
        EXPECT_EQ(text.find("\n"), text.size() - 1) << "one line for one mistake\n" << text;
    }
    // A last line without its line end is a whole entry.
    ErrorLogCapture log;
    // With no final newline the entry is still complete, and nothing is logged.
    write_file(dir_.join(".kiv_acl"), "a.txt : GET : alice");
    EXPECT_EQ(Groups("a.txt", METHOD_GET), "alice");
    EXPECT_EQ(log.text(), "");
}

}  // namespace
