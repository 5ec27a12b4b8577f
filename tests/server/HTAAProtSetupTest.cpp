/*
 * Tests how protection setups are read, both from a setup file through HTAAProt_new and inline
 * through HTAAProt_parseInlined, and which user and group ids protected requests run as. Each
 * setup is turned into text by describe and compared with an expected string, so scheme order,
 * masks, the ACL override and bindings are all checked at once. ErrorLogCapture checks that each
 * line that cannot be used is logged once, with its file and line. Other tests cover the caching
 * of file setups, a request's default and current protection, HTUidGid parsing and fallback ids.
 * When run as root, further tests switch ids inside forked children, so the test process keeps its
 * own ids.
 */
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's count of the bytes the program holds.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <grp.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ConfigTestUtil.h"
#include "HTAAProt.h"
#include "HTAAUtil.h"
#include "HTAssoc.h"
#include "HTGroup.h"

namespace {

// What a setup holds, as text: schemes newest first, the masks given, the
// ACL override and the bindings newest first.
std::string describe(const HTAAProt* setup) {
    // A null setup reads as "-null-", so a failed read shows up as a mismatch in the expectation
    // rather than as a crash.
    if (!setup) return "-null-";
    std::string out = "schemes:";
    // Schemes are stored in the list as integers cast to pointers, so each one is cast back
    // through intptr_t before it is named. HTList_nextObject advances the cursor and returns null
    // at the end.
    HTList* cursor = setup->validSchemes;
    while (void* s = HTList_nextObject(&cursor))
        out += std::string(" ") + HTAAScheme_name(static_cast<HTAAScheme>(reinterpret_cast<intptr_t>(s)));
    out += " masks:";
    // Only whether each mask is present is shown here, not what it admits;
    // TheFirstMaskLineOfAMethodIsTheOneKept checks what a mask admits.
    if (setup->getMask) out += " get";
    if (setup->putMask) out += " put";
    if (setup->postMask) out += " post";
    if (setup->deleteMask) out += " delete";
    if (setup->generalMask) out += " general";
    if (setup->aclOverride) out += " acl-override";
    out += " values:";
    // The same cursor is reused to walk the bindings, each an HTAssoc name and value pair, newest
    // first.
    cursor = setup->values;
    while (auto* a = static_cast<HTAssoc*>(HTList_nextObject(&cursor)))
        out += std::string(" ") + a->name + "=" + a->value;
    return out;
}

// One setup text and the describe output it must give. The file test and the inline test both use
// these cases.
struct SetupCase {
    const char* text;
    const char* want;
};

// Every text here is also parsed inline with "\n}" appended, so each must read the same way in
// both forms. For example, "Auth: Basic, Pubkey" gives "Pubkey Basic" because schemes are listed
// newest first.
const SetupCase kSetups[] = {
    {"Auth: Basic, Pubkey\n", "schemes: Pubkey Basic masks: values:"},
    {"AuthType: basic\n", "schemes: Basic masks: values:"},
    {"Authenticate: Basic,\n\n   Pubkey\nServerId: S\n", "schemes: Pubkey Basic masks: values: ServerId=S"},
    {"Auth: Basic, Foo, Pubkey\n", "schemes: Pubkey Basic masks: values:"},
    // A field without its ':' is refused, as is one that names nothing.
    {"Authenticate Basic\n", "schemes: masks: values:"},
    {"PaswordFile: /pw\nColour: red\n", "schemes: masks: values:"},
    // A password file brings Basic; nothing else does.
    {"PasswordFile: /etc/pw\n", "schemes: Basic masks: values: PasswordFile=/etc/pw"},
    {"ServerId: Test\n", "schemes: masks: values: ServerId=Test"},
    {"Auth: Pubkey\nPassword-File: /pw\n", "schemes: Pubkey masks: values: Password-File=/pw"},
    // Masks, MaskGroup being the GET mask.
    {"MaskGroup: staff\n", "schemes: masks: get values:"},
    {"Mask: staff\n", "schemes: masks: general values:"},
    {"GetMask: a\nGET-Mask: b\n", "schemes: masks: get values:"},
    {"GET: a\nPut: b\nPostMask: c\nDelete_Mask: d\n", "schemes: masks: get put post delete values:"},
    {"GETT-Mask: a\nGetaway: b\nMasks: c\n", "schemes: masks: values:"},
    {"PUT-Mask: (alice, bob)\nPOST-Mask: x\nDELETE-Mask: @10.0.*.*\n",
     "schemes: masks: put post delete values:"},
    {"GET-Mask: (alice\nServerId: S\n", "schemes: masks: values: ServerId=S"},
    {"ACL-OverRide: On\n", "schemes: masks: acl-override values:"},
    {"ACLOverride: enabled\n", "schemes: masks: acl-override values:"},
    {"ACL-OverRide: On\nacl-override: nope\n", "schemes: masks: values:"},
    {"ACL-OverRide:\n", "schemes: masks: values:"},
    // Bindings: the newest first; a '*' value binds nothing; what a line
    // bound before a syntax error stays bound.
    {"ServerId: A\nserverid: B\n", "schemes: masks: values: serverid=B ServerId=A"},
    {"ServerId: a*b\nGroupFile: /g\n", "schemes: masks: values: GroupFile=/g"},
    {"PasswordFile: /a:b\n", "schemes: Basic masks: values: PasswordFile=/a"},
    {": bad\n(\nServerId: S\n", "schemes: masks: values: ServerId=S"},
    {"ServerId: S extra\nGroupFile: /g", "schemes: masks: values: GroupFile=/g ServerId=S"},
    {"", "schemes: masks: values:"},
};

// Config writes the given text to a file under dir_ and returns that file's path; write_file, Load
// and Place come from the same fixture.
class Setups : public ConfigTest {};

TEST_F(Setups, ReadSetupFiles) {
    // Each case gets its own file name. File setups are cached by path (see
    // FileSetupsAreCachedAndCarryTheLatestIds), so reusing a name would return the first setup
    // read.
    int n = 0;
    for (const auto& c : kSetups) {
        std::string file = Config("setup" + std::to_string(++n), c.text);
        EXPECT_EQ(describe(HTAAProt_new(file.c_str(), nullptr)), c.want) << c.text;
    }
}

TEST_F(Setups, LinesThatCannotBeUsedAreLoggedOnceWithTheFileAndLine) {
    struct Case {
        const char* text;
        int line;
        const char* message;  // after "FILE line N: "
    };
    // Appended at 141 only to "Unknown field" and "Unknown method" messages, which list the fields
    // a setup accepts.
    const std::string kKnown =
        " (a setup holds Authenticate, PasswordFile, GroupFile, ServerId, ACL-OverRide, GET-Mask, PUT-Mask, "
        "POST-Mask, DELETE-Mask and Mask; UserId and GroupId inline)";
    // Each case gives the setup text, the line that is at fault, and the message that follows the
    // "FILE line N: " prefix.
    const Case cases[] = {
        {": bad\nServerId: S\n", 1, "Syntax error, line ignored: Expecting a setup directive; found field separator ':'"},
        {"ServerId: S\n\n(\n", 3, "Syntax error, line ignored: Expecting a setup directive; found '('"},
        {"ServerId: S extra\nGroupFile: /g", 1,
         "Syntax error, line ignored: Expecting the end of the line; found alphanumeric string 'extra'"},
        {"ServerId: A\nServerId: a*b\n", 2,
         "Syntax error, line ignored: Expecting the end of the line; found template string 'a*b'"},
        {"Auth: Basic\nGET-Mask: (alice\nServerId: S\n", 2,
         "Syntax error, line ignored: Expecting ')' closing user/group list; found record separator (newline)"},
        {"PasswordFile: /a:b", 1,
         "Syntax error, line ignored: Expecting the end of the line; found field separator ':'"},
        // What the line holds and what a setup takes.
        {"ServerId: S\nPaswordFile: /etc/pw\n", 2, "Unknown field, line ignored: PaswordFile"},
        {"Colour: red\n", 1, "Unknown field, line ignored: Colour"},
        {"GETT-Mask: alice\n", 1, "Unknown method in mask field, line ignored: GETT-Mask"},
        {"GET-Mask: alice\nGET-Mask bob\n", 2,
         "Syntax error, line ignored: Expecting ':' after GET-Mask; found alphanumeric string 'bob'"},
        {"GET-Mask: alice\nGetMask: bob,\n  carol\nServerId: S\n", 2,
         "Second GET-Mask line refused, the first is kept: GetMask"},
        {"Mask: a\nMask: b\n", 2, "Second Mask line refused, the first is kept: Mask"},
        {"Auth: Basic, Foo\n", 1, "Unknown authentication scheme, dropped: Foo"},
        {"ACL-OverRide: maybe\n", 1, "Expecting On or Off, read as Off: ACL-OverRide: maybe"},
        {"ServerId:\nGroupFile: /g\n", 1, "Value missing, line ignored: ServerId"},
        {"GET-Mask:\n", 1, "Value missing, line ignored: GET-Mask"},
        {"GET-Mask: alice # the only one\n", 1,
         "Rest of the line ignored, the definition before it is kept: expected the end of the line; found "
         "alphanumeric string '#'"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A fresh capture for each case, so the one-line check sees only the messages from this
        // file.
        ErrorLogCapture log;
        std::string file = Config("unread" + std::to_string(++n), c.text);
        HTAAProt_new(file.c_str(), nullptr);
        std::string message = c.message;
        if (message.find("Unknown field") == 0 || message.find("Unknown method") == 0) message += kKnown;
        const std::string want = "] " + file + " line " + std::to_string(c.line) + ": " + message + "\n";
        const std::string text = log.text();
        // Together with the next check, this requires the capture to hold exactly one newline, and
        // for it to end the text.
        EXPECT_NE(text.find(want), std::string::npos) << c.text << "\n" << text;
        // One line for one mistake.
        EXPECT_EQ(text.find("\n"), text.size() - 1) << c.text << "\n" << text;
    }
    // Written inline, a setup's lines are those of the configuration file.
    ErrorLogCapture log;
    ASSERT_TRUE(Load("Pass /a/*\nProtect /p/* {\n  ServerId: A\n  Mask: (a\n}\nPass /b/*\n"));
    EXPECT_NE(log.text().find("] " + Place(4) + "Syntax error, line ignored: "), std::string::npos) << log.text();
}

TEST_F(Setups, TheFirstMaskLineOfAMethodIsTheOneKept) {
    // A second line, with or without its colon, never replaces the first.
    int n = 0;
    // The second line comes with its colon, then without it, and finally MaskGroup and GET are
    // both used as names for the GET mask. In every form the kept mask admits alice and refuses
    // bob.
    for (const char* text : {"GET-Mask: alice\nGET-Mask: bob\n", "GET-Mask: alice\nGET-Mask bob\n",
                             "MaskGroup: alice\nGET: bob, carol\n"}) {
        ErrorLogCapture log;
        HTAAProt* setup = HTAAProt_new(Config("masks" + std::to_string(++n), text).c_str(), nullptr);
        ASSERT_NE(setup->getMask, nullptr) << text;
        EXPECT_EQ(group_check(setup->getMask, "alice", "10.0.0.1", nullptr), HTAA_OK) << text;
        EXPECT_EQ(group_check(setup->getMask, "bob", "10.0.0.1", nullptr), HTAA_NOT_AUTHORIZED) << text;
    }
}

TEST_F(Setups, LinesReadForARequestAreTaggedAsFaults) {
    // A setup is read for the request it protects: its lines are ERROR,
    // whatever the request's outcome reads so far.
    ErrorLogCapture log;
    // The globals HTConn and HTReq are set so that log lines carry the host tag. They are reset at
    // 176 and 177 because later tests share them.
    HTConn.remoteAddr = const_cast<char*>("192.0.2.9");
    HTReq.aaStatus = HTAA_OK;
    HTAAProt_new(Config("tagged.setup", "Colour: red\n").c_str(), nullptr);
    // aaStatus is OK for the first read and NOT_AUTHORIZED for the second, and both reads must
    // still log as ERROR.
    HTReq.aaStatus = HTAA_NOT_AUTHORIZED;
    HTAAProt_new(Config("tagged2.setup", "Mask: (a\n").c_str(), nullptr);
    HTConn.remoteAddr = nullptr;
    HTReq.aaStatus = HTAA_OK;
    const std::string text = log.text();
    EXPECT_NE(text.find("] [ERROR] [host: 192.0.2.9] " + dir_.join("tagged.setup") + " line 1: Unknown field"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("] [ERROR] [host: 192.0.2.9] " + dir_.join("tagged2.setup") + " line 1: Syntax error"),
              std::string::npos)
        << text;
}

TEST_F(Setups, ReadSetupsInlineUpToTheClosingBrace) {
    for (const auto& c : kSetups) {
        // The closing brace ends the block. The newline after it and "Port 1" must be left unread
        // for the configuration reader.
        std::string text = std::string(c.text) + "\n}\nPort 1\n";
        // fmemopen serves the string as a stream, and lex_new_file points the lexer at that stream
        // before parsing begins.
        FILE* fp = fmemopen(text.data(), text.size(), "r");
        ASSERT_NE(fp, nullptr);
        lex_new_file(fp);
        HTAAProt* setup = HTAAProt_parseInlined(fp);
        EXPECT_EQ(describe(setup), c.want) << c.text;
        // Inline setups are freed by the caller. The file tests leave theirs, because HTAAProt_new
        // keeps them and returns them again for the same path.
        HTAAProt_free(setup);
        char rest[64] = "";
        // The rest of the brace's line stays for the configuration reader.
        EXPECT_STREQ(fgets(rest, sizeof rest, fp), "\n");
        EXPECT_STREQ(fgets(rest, sizeof rest, fp), "Port 1\n");
        fclose(fp);
    }
    // A null stream gives a null setup.
    EXPECT_EQ(HTAAProt_parseInlined(nullptr), nullptr);
}

TEST_F(Setups, InlineBlocksEndOnlyWhereAKeyIsExpected) {
    std::string text = "ServerId: A }\nPasswordFile: /p\n}\nnext\n";
    FILE* fp = fmemopen(text.data(), text.size(), "r");
    ASSERT_NE(fp, nullptr);
    lex_new_file(fp);
    HTAAProt* setup = HTAAProt_parseInlined(fp);
    EXPECT_EQ(describe(setup), "schemes: Basic masks: values: PasswordFile=/p ServerId=A");
    HTAAProt_free(setup);
    char rest[64] = "";
    EXPECT_STREQ(fgets(rest, sizeof rest, fp), "\n");
    EXPECT_STREQ(fgets(rest, sizeof rest, fp), "next\n");
    fclose(fp);
}

TEST_F(Setups, InlineUserAndGroupAreTheIdsToRunAs) {
    struct Case {
        const char* text;
        const char* user;
        const char* group;
        int uid;
        int gid;
    };
    // Names go to user and group, and numbers go to uid and gid. "alice.staff" splits at the dot.
    // "UserId: 0" leaves both the name and the uid at their empty values, 0 and null.
    const Case cases[] = {
        {"UserId: alice.staff\n", "alice", "staff", 0, 0},
        {"UserId: alice\nGroupId: 100\n", "alice", nullptr, 0, 100},
        {"GroupId: staff\n", nullptr, "staff", 0, 0},
        {"UserId: 0\n", nullptr, nullptr, 0, 0},
        {"UserId: 1000\n", nullptr, nullptr, 1000, 0},
    };
    for (const auto& c : cases) {
        std::string text = std::string(c.text) + "}\n";
        FILE* fp = fmemopen(text.data(), text.size(), "r");
        ASSERT_NE(fp, nullptr);
        lex_new_file(fp);
        HTAAProt* setup = HTAAProt_parseInlined(fp);
        // The stream is closed before the checks; the parsed setup is then read without it.
        fclose(fp);
        ASSERT_NE(setup, nullptr);
        ASSERT_NE(setup->uidgid, nullptr) << c.text;
        EXPECT_STREQ(setup->uidgid->user, c.user) << c.text;
        EXPECT_STREQ(setup->uidgid->group, c.group) << c.text;
        EXPECT_EQ(setup->uidgid->uid, c.uid) << c.text;
        EXPECT_EQ(setup->uidgid->gid, c.gid) << c.text;
        HTAAProt_free(setup);
    }
    // In a setup file they are ordinary bindings.
    std::string file = Config("ids.setup", "UserId: alice\n");
    // Read from a file, UserId is stored only as a binding, so uidgid stays null.
    EXPECT_EQ(HTAAProt_new(file.c_str(), nullptr)->uidgid, nullptr);
}

TEST_F(Setups, FileSetupsAreCachedAndCarryTheLatestIds) {
    std::string file = Config("cached.setup", "ServerId: One\n");
    HTUidGid* a = HTUidGid_new("alice", nullptr);
    HTUidGid* b = HTUidGid_new("bob", nullptr);
    HTAAProt* first = HTAAProt_new(file.c_str(), a);
    // Rewriting the file does not change the cached setup: the second call returns the same
    // pointer, still bound to ServerId=One, but now carrying the ids b.
    write_file(file, "ServerId: Two\n");
    HTAAProt* second = HTAAProt_new(file.c_str(), b);
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->uidgid, b);
    EXPECT_EQ(describe(second), "schemes: masks: values: ServerId=One");
    // Clears the cached setups' references to b before b is freed at 267, so no setup is left
    // pointing at freed ids.
    HTAAProt_forgetUidGid(b);
    EXPECT_EQ(second->uidgid, nullptr);
    HTUidGid_free(a);
    HTUidGid_free(b);

    // A setup that cannot be read is empty and read again next time.
    std::string later = dir_.join("later.setup");
    // A missing file yields an empty setup, not null. It is not cached: once the file exists, the
    // next call reads it.
    HTAAProt* empty = HTAAProt_new(later.c_str(), nullptr);
    EXPECT_EQ(describe(empty), "schemes: masks: values:");
    write_file(later, "ServerId: Now\n");
    EXPECT_EQ(describe(HTAAProt_new(later.c_str(), nullptr)), "schemes: masks: values: ServerId=Now");
    // A directory is not a setup file.
    EXPECT_EQ(describe(HTAAProt_new(dir_.path().c_str(), nullptr)), "schemes: masks: values:");
}

// Bytes the process holds allocated now.
size_t allocated_bytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    // Under glibc, mallinfo2's uordblks is the count of bytes currently allocated by malloc.
    return mallinfo2().uordblks;
#endif
}

TEST_F(Setups, ASetupFileThatCannotBeReadCostsNothingPerRequest) {
    // Every request that a Protect rule naming a missing file translates
    // asks for its setup again.
    std::string missing = dir_.join("missing.setup");
    // The first call is made outside the measured window, so any one-time allocation it makes is
    // not counted.
    HTAAProt_new(missing.c_str(), nullptr);
    size_t before = allocated_bytes();
    for (int request = 0; request < 1000; request++)
        EXPECT_EQ(describe(HTAAProt_new(missing.c_str(), nullptr)), "schemes: masks: values:");
    // Growth under 1000 bytes over 1000 calls means less than one byte per request on average.
    EXPECT_LT(allocated_bytes(), before + 1000) << "bytes held after 1000 requests";
}

TEST_F(Setups, ProtectAndDefProtWithoutInlineSetups) {
    ErrorLogCapture errors;
    HTRequest* request = HTRequest_new();
    std::string file = Config("default.setup", "ServerId: D\n");
    HTUidGid* ids = HTUidGid_new("daemon.daemon", nullptr);

    // With no file and no default protection, the current protection stays null and the "not
    // specified" message checked at 322 is logged. A null DefProt likewise leaves the default null
    // and logs "not given".
    HTAA_setCurrentProtection(request, nullptr, nullptr);
    EXPECT_EQ(HTReq.currentProt, nullptr);
    HTAA_setDefaultProtection(request, nullptr, nullptr);
    EXPECT_EQ(HTReq.defaultProt, nullptr);

    HTAA_setDefaultProtection(request, file.c_str(), ids);
    ASSERT_NE(HTReq.defaultProt, nullptr);
    // Once a default is set, a Protect rule without a file falls back to the default setup and
    // takes the default's ids.
    HTAA_setCurrentProtection(request, nullptr, nullptr);
    EXPECT_EQ(HTReq.currentProt, HTReq.defaultProt);
    EXPECT_EQ(HTReq.uidgid, ids);

    // A file given with null ids clears HTReq.uidgid. A call with a null request also leaves it
    // null.
    HTAA_setCurrentProtection(request, file.c_str(), nullptr);
    EXPECT_EQ(HTReq.uidgid, nullptr);
    HTAA_setCurrentProtection(nullptr, file.c_str(), ids);
    EXPECT_EQ(HTReq.uidgid, nullptr);

    std::string log = errors.text();
    EXPECT_NE(log.find("Protection file not specified for Protect rule and default protection not set"),
              std::string::npos);
    EXPECT_NE(log.find("Protection file not given [obligatory for DefProt rule]"), std::string::npos);
    // The default setup still holds ids, so they are forgotten before being freed.
    HTAAProt_forgetUidGid(ids);
    HTUidGid_free(ids);
    HTRequest_delete(request);
}

TEST(UidGid, ReadsNamesAndNumbers) {
    struct Case {
        const char* user;
        const char* group;
        const char* want_user;
        const char* want_group;
        int uid;
        int gid;
    };
    // A given group keeps the dot in the user, as in "alice.x". Only digits make a number: "-5"
    // and "+5" stay names, as does "2147483648", which is too large for an int. "a.b.c" splits at
    // the first dot, empty strings count as absent, and a trailing dot gives no group.
    const Case cases[] = {
        {"alice.staff", nullptr, "alice", "staff", 0, 0},
        {"alice", "staff", "alice", "staff", 0, 0},
        {"alice.x", "staff", "alice.x", "staff", 0, 0},
        {"1000.100", nullptr, nullptr, nullptr, 1000, 100},
        {"-5", nullptr, "-5", nullptr, 0, 0},  // a number is digits alone
        {"+5.2147483648", nullptr, "+5", "2147483648", 0, 0},
        {"a.b.c", nullptr, "a", "b.c", 0, 0},
        {nullptr, "42", nullptr, nullptr, 0, 42},
        {"", "", nullptr, nullptr, 0, 0},
        {"alice.", nullptr, "alice", nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        HTUidGid* ids = HTUidGid_new(c.user, c.group);
        ASSERT_NE(ids, nullptr);
        EXPECT_STREQ(ids->user, c.want_user) << (c.user ? c.user : "-");
        EXPECT_STREQ(ids->group, c.want_group) << (c.user ? c.user : "-");
        EXPECT_EQ(ids->uid, c.uid) << (c.user ? c.user : "-");
        EXPECT_EQ(ids->gid, c.gid) << (c.user ? c.user : "-");
        HTUidGid_free(ids);
    }
    // Both null gives null. HTUidGid_free accepts null.
    EXPECT_EQ(HTUidGid_new(nullptr, nullptr), nullptr);
    HTUidGid_free(nullptr);
}

class RunAs : public ConfigTest {};

TEST_F(RunAs, ProtectionIdsFallBackAndAreNeverRoot) {
    ErrorLogCapture errors;
    struct Case {
        const char* user;   // the current user and group, "user.group"; NULL for none
        const char* user_setting;
        const char* group_setting;
        int uid;
        int gid;
    };
    // The current ids come first, then HTDaemonSettings UserId and GroupId, then 65534. Root,
    // given as a name, as 0 or as a negative number, counts as not given and falls through. On the
    // test host, bin is expected to be 2 and daemon 1.
    const Case cases[] = {
        {"1234.4321", nullptr, nullptr, 1234, 4321},
        {"bin.daemon", nullptr, nullptr, 2, 1},
        {nullptr, "bin", "daemon", 2, 1},
        {nullptr, nullptr, nullptr, 65534, 65534},
        // Root, by name or number, counts as not given.
        {"root.root", "bin", "daemon", 2, 1},
        {"0.0", "bin", "daemon", 2, 1},
        {"-3.-3", "bin", "daemon", 2, 1},
        {nullptr, "root", "root", 65534, 65534},
        {nullptr, "0", "0", 65534, 65534},
        // Unknown names fall back too.
        {"no-such-user-here.no-such-group-here", "daemon", "bin", 1, 2},
        {nullptr, "no-such-user-here", "no-such-group-here", 65534, 65534},
    };
    for (const auto& c : cases) {
        HTUidGid* ids = HTUidGid_new(c.user, nullptr);
        // Installs the current ids read by protection_uid and protection_gid. They are cleared at
        // 397 before the ids are freed.
        set_current_uidgid(ids);
        // A null setting is copied as well, so no setting from one case carries over to the next.
        HTSACopy(&HTDaemonSettings.UserId, c.user_setting);
        HTSACopy(&HTDaemonSettings.GroupId, c.group_setting);
        EXPECT_EQ(protection_uid(), c.uid) << (c.user ? c.user : "-") << " " << (c.user_setting ? c.user_setting : "-");
        EXPECT_EQ(protection_gid(), c.gid) << (c.user ? c.user : "-") << " " << (c.group_setting ? c.group_setting : "-");
        set_current_uidgid(nullptr);
        HTUidGid_free(ids);
    }
    std::string log = errors.text();
    EXPECT_NE(log.find("User not found: no-such-user-here"), std::string::npos) << log;
    EXPECT_NE(log.find("Group not found: no-such-group-here"), std::string::npos) << log;

    int id = -1;
    EXPECT_TRUE(user_to_uid("2", &id));
    EXPECT_EQ(id, 2);
    EXPECT_TRUE(group_to_gid("daemon", &id));
    EXPECT_EQ(id, 1);
    // A null name or a null out pointer makes the lookup return false.
    EXPECT_FALSE(user_to_uid(nullptr, &id));
    EXPECT_FALSE(group_to_gid("daemon", nullptr));
}

// Runs the check in a child process, whose exit status is its result.
int in_child(int (*check)()) {
    // Id switches made by root cannot all be undone, so each check runs in a forked child. The
    // child's exit code names the step that failed, and 100 marks a child that did not exit
    // normally.
    pid_t pid = fork();
    if (pid == 0) _exit(check());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

std::vector<gid_t> supplementary_groups() {
    // getgroups with a size of 0 returns the count. The second call fills the vector, and the
    // vector is then resized to the number actually written.
    std::vector<gid_t> groups(getgroups(0, nullptr));
    groups.resize(getgroups(static_cast<int>(groups.size()), groups.data()));
    return groups;
}

TEST(SwitchUser, SetsGroupsThenGroupThenUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    // A named user gets that user's groups.
    EXPECT_EQ(in_child([] {
                  // After switching to nobody (65534), root's group 0 must no longer be among the
                  // supplementary groups.
                  if (switch_user_and_group("nobody", 65534, 65534) != SWITCH_DONE) return 1;
                  if (getuid() != 65534 || geteuid() != 65534) return 2;
                  if (getgid() != 65534 || getegid() != 65534) return 3;
                  for (gid_t g : supplementary_groups())
                      if (g == 0) return 4;
                  // Without privileges nothing can be switched any more.
                  if (switch_user_and_group(nullptr, 0, 0) != SWITCH_GROUPS) return 5;
                  return 0;
              }),
              0);
    // Without a name, the one group is the only supplementary group.
    EXPECT_EQ(in_child([] {
                  // With no name, the supplementary list is reduced to the single group given,
                  // here gid 1.
                  if (switch_user_and_group(nullptr, 2, 1) != SWITCH_DONE) return 1;
                  if (getuid() != 2 || getgid() != 1) return 2;
                  if (supplementary_groups() != std::vector<gid_t>{1}) return 3;
                  return 0;
              }),
              0);
}

TEST(EffectiveIds, LooksAsTheServingUserAndComesBack) {
    // The real uid is checked because serving keeps the real uid at 0 and changes only the
    // effective ids, as checked at 459.
    if (getuid() != 0) GTEST_SKIP() << "needs root";
    EXPECT_EQ(in_child([] {
                  std::vector<gid_t> before = supplementary_groups();
                  {
                      // Each HTEffectiveIds switches on creation and restores the previous ids
                      // when it leaves scope. Nested switches therefore unwind in reverse order,
                      // as checked at 468 and 471.
                      HTEffectiveIds as = HTEffectiveIds::serving(2, 1, nullptr);
                      if (as.failed()) return 1;
                      if (getuid() != 0 || geteuid() != 2 || getegid() != 1) return 2;
                      if (supplementary_groups() != std::vector<gid_t>{1}) return 3;
                      {
                          // Setup and password files are read with the parent's ids.
                          HTEffectiveIds parent = HTEffectiveIds::parent();
                          if (geteuid() != 0 || getegid() != 0 || supplementary_groups() != before) return 4;
                          // A switch made inside a parent() scope is undone before the parent
                          // scope itself restores the serving ids.
                          HTEffectiveIds again = HTEffectiveIds::serving(3, 3, nullptr);
                          if (geteuid() != 3 || getegid() != 3) return 5;
                      }
                      if (geteuid() != 2 || getegid() != 1 || supplementary_groups() != std::vector<gid_t>{1})
                          return 6;
                  }
                  if (geteuid() != 0 || getegid() != 0 || supplementary_groups() != before) return 7;
                  // A named user brings that user's groups.
                  {
                      HTEffectiveIds as = HTEffectiveIds::serving(65534, 65534, "nobody");
                      for (gid_t g : supplementary_groups())
                          if (g == 0) return 8;
                  }
                  // Outside any switch, the parent's ids are the ids already held.
                  HTEffectiveIds parent = HTEffectiveIds::parent();
                  if (geteuid() != 0 || supplementary_groups() != before) return 9;
                  return 0;
              }),
              0);
}

}  // namespace
