#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "HTAAFile.h"
#include "HTList.h"
#include "HTPasswd.h"
#include "TestUtil.h"

namespace {

// The first line a command writes, without its line end ("" on failure).
std::string first_line_of(const std::string& command) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return "";
    char line[512] = "";
    if (!fgets(line, sizeof line, p)) line[0] = '\0';
    pclose(p);
    line[strcspn(line, "\r\n")] = '\0';
    return line;
}

// A DES form made by the whois package's mkpasswd.
std::string mkpasswd_des(const std::string& password, const char* salt) {
    return first_line_of("mkpasswd -m descrypt -S " + std::string(salt) + " '" + password + "'");
}

// A password file written by apache2-utils' htpasswd with DES forms.
class HtpasswdFile : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.made());
        file_ = dir_.join("passwd");
        Add("alice", "seven77", true);      // 7 characters
        Add("bob", "password", false);      // 8 characters
        Add("carol", "abcdefghij", false);  // 10: htpasswd keeps the first 8
        ASSERT_NE(read_file(file_).find("bob:"), std::string::npos) << "htpasswd did not run";
    }
    void Add(const char* user, const char* password, bool create) {
        std::string command = std::string("htpasswd -bd") + (create ? "c" : "") + " " + file_ + " " +
                              user + " " + password + " 2>/dev/null";
        FILE* p = popen(command.c_str(), "r");
        ASSERT_NE(p, nullptr);
        pclose(p);
    }
    TempDir dir_{"vexa-passwd"};
    std::string file_;
};

}  // namespace

TEST_F(HtpasswdFile, AcceptsRightPasswordsAndRefusesWrongOnes) {
    struct Case { const char* user; const char* password; bool want; };
    const Case cases[] = {
        {"alice", "seven77", true},
        {"alice", "seven7", false},
        {"alice", "seven778", false},      // a shorter password accepts only itself
        {"alice", "Seven77", false},
        {"alice", "", false},
        {"bob", "password", true},
        {"bob", "password12", true},       // 8 characters: longer ones beginning with them too
        {"bob", "passwor", false},
        {"bob", "passwore", false},
        {"carol", "abcdefghij", true},
        {"carol", "abcdefgh", true},       // htpasswd stored only the first 8
        {"carol", "abcdefgX", false},
        {"Alice", "seven77", false},       // user names keep their case
        {"nobody", "seven77", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HTAA_verifyPasswd(c.user, c.password, file_.c_str()), c.want)
            << c.user << " / " << c.password;
    EXPECT_FALSE(HTAA_verifyPasswd(nullptr, "seven77", file_.c_str()));
    EXPECT_FALSE(HTAA_verifyPasswd("alice", nullptr, file_.c_str()));
}

TEST_F(HtpasswdFile, NamesNoDefaultFile) {
    EXPECT_FALSE(HTAA_verifyPasswd("alice", "seven77", nullptr));
    EXPECT_FALSE(HTAA_verifyPasswd("alice", "seven77", ""));
    EXPECT_FALSE(HTAA_verifyPasswd("alice", "seven77", dir_.join("missing").c_str()));
}

TEST_F(HtpasswdFile, TellsAUserWithoutARecordFromAWrongPassword) {
    struct Case { const char* user; const char* password; HTPasswdCheck want; };
    const Case cases[] = {
        {"alice", "seven77", PW_MATCH},   {"alice", "wrong", PW_NO_MATCH}, {"alice", nullptr, PW_NO_MATCH},
        {"nobody", "seven77", PW_NO_USER}, {"Alice", "seven77", PW_NO_USER}, {"ali", "seven77", PW_NO_USER},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HTAA_checkUserPasswd(c.user, c.password, file_.c_str(), nullptr), c.want) << c.user;
    // No file to read authenticates nobody, whoever is asked for.
    // It is told apart, with the reason, for the error log.
    const char* why = nullptr;
    EXPECT_EQ(HTAA_checkUserPasswd("alice", "seven77", dir_.join("missing").c_str(), &why), PW_NO_FILE);
    EXPECT_STREQ(why, "No such file or directory");
}

TEST(HTPasswd, ReadsFilesInTheCryptConvention) {
    TempDir dir("vexa-passwd");
    ASSERT_TRUE(dir.made());
    const std::string ten = mkpasswd_des("abcdefghij", "xy");
    const std::string eight = mkpasswd_des("12345678", "Qa");
    ASSERT_EQ(ten.size(), 13u) << "mkpasswd did not run";
    const std::string file = dir.join("passwd");
    write_file(file,
               "dave:" + ten + ten + ":Dave Two Pieces\r\n"  // the form of a 10-character password
               "\r\n\r\n"
               "  erin : " + eight + " : Erin Blanks\n"
               "empty::Has No Password\n"
               "nameonly\n"
               "short:abcde:Five Characters\n"
               "erin:" + mkpasswd_des("other", "zz") + ":Second Line Ignored\n"
               "averyveryverylongname:" + eight + ":Long Name\n"
               "averyveryverylongnam2:" + ten + ":Shares Sixteen\n"
               "crypt1:*1*1*1*1*1*1*:Failure Token\n"
               "crypt0:*0*0*0*0*0*0*:Failure Token\n");
    const std::string fifty(50, 'z');
    struct Case { const char* user; std::string password; bool want; };
    const Case cases[] = {
        {"dave", "abcdefghij", true},
        {"dave", "abcdefghXY", true},   // 9 or more characters with the same first 8
        {"dave", "abcdefgh", false},    // two pieces are not matched by one
        {"dave", "abcdefgX12", false},
        {"erin", "12345678", true},     // blanks around fields and CR LF line ends
        {"erin", "other", false},       // the first record of a user decides
        {"empty", "", true},
        {"empty", "x", false},
        {"nameonly", "", false},
        {"short", "abcde", false},      // not a whole number of pieces
        {"averyveryverylongname", "12345678", true},   // long names are compared whole
        {"averyveryverylongnam2", "abcdefghij", true},
        {"averyveryverylong", "12345678", false},
        {"averyveryverylon", "12345678", false},       // its first 16 characters name nobody
        {"crypt1", fifty, false},       // a failing crypt() never matches
        {"crypt0", fifty, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HTAA_verifyPasswd(c.user, c.password.c_str(), file.c_str()), c.want)
            << c.user << " / " << c.password;
}

TEST(HTPasswd, ChecksTheRecordsOfTodaysToolsThroughTheSystemsCrypt) {
    // Each record holds the hash of "Right-pass1" made by htpasswd or
    // mkpasswd. The kinds crypt() knows check right and wrong; the others
    // cannot be checked, whatever the password.
    TempDir dir("vexa-passwd");
    ASSERT_TRUE(dir.made());
    const std::string file = dir.join("passwd");
    const char* password = "Right-pass1";
    struct Case {
        const char* user;
        std::string command;  // writes "user:hash" or the hash alone
        HTPasswdCheck right;  // the check of the right password
    };
    auto htpasswd = [password](const char* option, const char* user) {
        return std::string("htpasswd -nb ") + option + " " + user + " " + password + " 2>/dev/null";
    };
    auto mkpasswd = [password](const char* method, const char* salt = nullptr) {
        return std::string("mkpasswd -m ") + method + (salt ? std::string(" -S ") + salt : "") + " " + password +
               " 2>/dev/null";
    };
    const Case cases[] = {
        {"bcrypt", htpasswd("-B", "bcrypt"), PW_MATCH},
        {"sha256", htpasswd("-2", "sha256"), PW_MATCH},
        {"sha512", htpasswd("-5", "sha512"), PW_MATCH},
        {"rounds", htpasswd("-5 -r 7000", "rounds"), PW_MATCH},
        {"des", htpasswd("-d", "des"), PW_MATCH},
        {"yescrypt", mkpasswd("yescrypt"), PW_MATCH},
        {"md5crypt", mkpasswd("md5crypt"), PW_MATCH},
        // 104 characters, a length of whole 13-character DES pieces.
        {"sha512-104", mkpasswd("sha-512", "abcdefghijklmn"), PW_MATCH},
        {"apr1", htpasswd("-m", "apr1"), PW_UNCHECKABLE},
        {"sha1", htpasswd("-s", "sha1"), PW_UNCHECKABLE},
        {"plain", htpasswd("-p", "plain"), PW_UNCHECKABLE},
    };
    std::string records;
    for (const auto& c : cases) {
        std::string line = first_line_of(c.command);
        ASSERT_FALSE(line.empty()) << c.command << " did not run";
        if (line.find(':') == std::string::npos) line = std::string(c.user) + ":" + line;
        records += line + "\n";
    }
    write_file(file, records);
    for (const auto& c : cases) {
        const char* why = nullptr;
        EXPECT_EQ(HTAA_checkUserPasswd(c.user, password, file.c_str(), &why), c.right) << c.user;
        EXPECT_EQ(why != nullptr, c.right == PW_UNCHECKABLE) << c.user;
        EXPECT_EQ(HTAA_checkUserPasswd(c.user, "Wrong-pass1", file.c_str(), nullptr),
                  c.right == PW_MATCH ? PW_NO_MATCH : PW_UNCHECKABLE)
            << c.user;
        EXPECT_EQ(HTAA_verifyPasswd(c.user, password, file.c_str()), c.right == PW_MATCH) << c.user;
    }
}

TEST(HTPasswd, RefusesAUserNameTooLongToReadWhole) {
    TempDir dir("vexa-passwd");
    ASSERT_TRUE(dir.made());
    const std::string name(PW_USER_MAX + 5, 'u');
    const std::string file = dir.join("passwd");
    write_file(file, name + ":" + mkpasswd_des("secret", "ab") + "\n");
    EXPECT_FALSE(HTAA_verifyPasswd(name.c_str(), "secret", file.c_str()));
    EXPECT_FALSE(HTAA_verifyPasswd(name.substr(0, PW_USER_MAX).c_str(), "secret", file.c_str()));
}

TEST(HTPasswd, EncryptsIntoPiecesThatCompareBack) {
    struct Case { const char* password; size_t length; };
    const Case cases[] = {{"", 0}, {"abc", 13}, {"abcdefgh", 13}, {"abcdefghi", 26},
                          {"0123456789abcdef", 26}, {"0123456789abcdefg", 39}};
    for (const auto& c : cases) {
        std::string form = take(HTAA_encryptPasswd(c.password));
        ASSERT_EQ(form.size(), c.length) << c.password;
        for (size_t at = 13; at < form.size(); at += 13)
            EXPECT_EQ(form.substr(at, 13), form.substr(0, 13)) << "every piece is the same";
        if (!form.empty()) {
            EXPECT_EQ(form.substr(0, 13), mkpasswd_des(c.password, form.substr(0, 2).c_str()))
                << "each piece is DES crypt of the whole password";
        }
        EXPECT_TRUE(HTAA_comparePasswd(c.password, form.c_str())) << c.password;
        EXPECT_FALSE(HTAA_comparePasswd("wrong!", form.c_str())) << c.password;
    }
    EXPECT_FALSE(HTAA_comparePasswd(nullptr, ""));
    EXPECT_FALSE(HTAA_comparePasswd("x", nullptr));
}

TEST(HTPasswd, TakesTheSaltFromTheSaltTime) {
    struct Case { time_t when; const char* salt; };
    // Characters at when mod 64 and at (when div 64) mod 64 of the salt table.
    const Case cases[] = {{0, "aa"}, {1 + 64 * 2, "bc"}, {63 + 64 * 62, "/."}, {64 * 64 + 27, "Ba"}};
    const time_t saved = HTAA_saltTime;
    for (const auto& c : cases) {
        HTAA_saltTime = c.when;
        std::string form = take(HTAA_encryptPasswd("letmein"));
        EXPECT_EQ(form, mkpasswd_des("letmein", c.salt)) << c.when;
    }
    HTAA_saltTime = saved;
}

TEST(HTAAFile, ReadsFieldsListsAndContinuedRecords) {
    TempDir dir("vexa-aafile");
    ASSERT_TRUE(dir.made());
    const std::string name = dir.join("acl");
    write_file(name,
               "  first field  : a, b ,, c:rest\n"
               "toolongfield:x\r\n"
               "continued: GET,\n"
               "   POST\n"
               "next\n");
    FILE* fp = fopen(name.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    char buffer[16];
    EXPECT_EQ(HTAAFile_getField(fp, buffer, 15), ':');
    EXPECT_STREQ(buffer, "first field");
    HTList* list = HTList_new();
    EXPECT_EQ(HTAAFile_readList(fp, list, 15), 3);  // the empty item is dropped
    EXPECT_STREQ(static_cast<char*>(HTList_objectAt(list, 0)), "c");
    EXPECT_STREQ(static_cast<char*>(HTList_objectAt(list, 2)), "a");
    HTList* cursor = list;
    while (char* s = static_cast<char*>(HTList_nextObject(&cursor))) free(s);
    HTList_delete(list);
    EXPECT_EQ(HTAAFile_getField(fp, buffer, 15), '\n');  // the line end stays in the file
    EXPECT_STREQ(buffer, "rest");
    HTAAFile_toNextRecord(fp);
    BOOL cut = NO;
    EXPECT_EQ(HTAAFile_getField(fp, buffer, 7, &cut), ':');
    EXPECT_STREQ(buffer, "toolong");
    EXPECT_TRUE(cut);
    HTAAFile_toNextRecord(fp);
    EXPECT_EQ(HTAAFile_getField(fp, buffer, 15, &cut), ':');
    EXPECT_STREQ(buffer, "continued");
    EXPECT_FALSE(cut);
    HTAAFile_toNextRecord(fp);  // the line ending in ',' goes on with the next
    EXPECT_EQ(HTAAFile_getField(fp, buffer, 15), '\n');
    EXPECT_STREQ(buffer, "next");
    HTAAFile_toNextRecord(fp);
    EXPECT_EQ(HTAAFile_getField(fp, buffer, 15), EOF);
    fclose(fp);
}
