/*
 * Tests Basic authentication in two layers: decompose_auth_string turning base64 "user:password"
 * text into credentials, and HTAA_authenticate checking those credentials against the password
 * file named by the current protection. The Authenticate fixture writes a password file holding a
 * crypt hash for alice and builds a protection with empty scheme and value lists. It then points
 * the global HTReq at that protection. Each test adds the schemes and values it needs, and Try
 * puts base64 credentials into HTReq.authParams before running the check. HTReq is zeroed in both
 * SetUp and TearDown, so no test sees another test's request state.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "HTAAProt.h"
#include "HTAAUtil.h"
#include "HTAccess.h"
#include "HTAssoc.h"
#include "HTAuth.h"
#include "HTDaemon.h"
#include "HTPasswd.h"
#include "ServerTestUtil.h"
#include "TestUtil.h"

namespace {

// A request under a protection whose password file holds alice.
class Authenticate : public testing::Test {
protected:
    // The record is "alice:", the crypt form, ":Alice". The password is hashed afresh on each run,
    // and the returned buffer belongs to the caller, which frees it once it is written.
    void SetUp() override {
        ASSERT_TRUE(dir_.made());
        passwd_ = dir_.join("passwd");
        char* form = HTAA_encryptPasswd("wonderland");
        ASSERT_NE(form, nullptr);
        write_file(passwd_, std::string("alice:") + form + ":Alice\n");
        free(form);
        prot_.validSchemes = HTList_new();
        prot_.values = HTAssocList_new();
        // HTReq is zeroed before currentProt is set, so user, authParams and every other field
        // start empty for each test.
        HTReq = {};
        HTReq.currentProt = &prot_;
        request_ = HTRequest_new();
        // Each test authenticates under the Basic scheme unless it changes auth_scheme itself, as
        // AuthenticatesNobodyWithoutAProtection does.
        request_->auth_scheme = HTAA_BASIC;
    }
    void TearDown() override {
        // authParams is the one HTReq field freed here, because it is the string Try duplicated.
        // Zeroing HTReq afterwards leaves no dangling pointer for the next test.
        free(HTReq.authParams);
        HTReq = {};
        HTRequest_delete(request_);
        HTList_delete(prot_.validSchemes);
        HTAssocList_delete(prot_.values);
    }
    // The list holds each scheme as its integer value cast to a pointer, so its entries point at
    // nothing and are compared by value.
    void Accept(HTAAScheme scheme) {
        HTList_addObject(prot_.validSchemes, reinterpret_cast<void*>(static_cast<intptr_t>(scheme)));
    }
    // The previous authParams is freed first, so several calls within one test leak nothing. Text
    // without a colon, such as "alice", goes down the same path and must be refused.
    BOOL Try(const std::string& user_and_password) {
        free(HTReq.authParams);
        HTReq.authParams = strdup(base64(user_and_password).c_str());
        return HTAA_authenticate(request_);
    }
    TempDir dir_{"vexa-auth"};
    std::string passwd_;
    // Zero-initialized. SetUp creates the two lists that the tests fill.
    HTAAProt prot_{};
    HTRequest* request_ = nullptr;
};

}  // namespace

// Only the first colon splits: later colons stay in the password, and either side may be empty.
// Text with no colon, empty input, null input, and any scheme but Basic all give null.
TEST(HTAuth, DecomposesBasicCredentials) {
    struct Case { std::string decoded; const char* user; const char* password; };
    const Case cases[] = {
        {"alice:secret", "alice", "secret"},
        {"alice:pa:ss:word", "alice", "pa:ss:word"},  // the password keeps its colons
        {"alice:", "alice", ""},
        {":secret", "", "secret"},
    };
    for (const auto& c : cases) {
        HTAACredentials* got = decompose_auth_string(base64(c.decoded).c_str(), HTAA_BASIC);
        ASSERT_NE(got, nullptr) << c.decoded;
        EXPECT_EQ(got->scheme, HTAA_BASIC);
        EXPECT_STREQ(got->username, c.user);
        EXPECT_STREQ(got->password, c.password);
    }
    EXPECT_EQ(decompose_auth_string(base64("nocolon").c_str(), HTAA_BASIC), nullptr);
    EXPECT_EQ(decompose_auth_string("", HTAA_BASIC), nullptr);
    EXPECT_EQ(decompose_auth_string(nullptr, HTAA_BASIC), nullptr);
    // Well-formed Basic text is refused under HTAA_PUBKEY: the scheme argument, not the string,
    // decides whether it is decoded.
    EXPECT_EQ(decompose_auth_string(base64("a:b").c_str(), HTAA_PUBKEY), nullptr);
}

TEST(HTAuth, TakesOnlyExactCredentials) {
    // Bytes after the base64, or a NUL in what it decodes to, would make the
    // name or password checked another than the one sent.
    const std::string secret = base64("alice:secret");  // no padding
    // A null password marks a case that must be refused outright rather than decoded to something
    // near the original.
    struct Case {
        std::string sent;
        const char* password;  // NULL: refused
    };
    const Case cases[] = {
        {secret, "secret"},
        {base64("alice:x"), "x"},                  // padded with "=="
        {"YWxpY2U6eA", "x"},                       // the same without padding
        {secret + "!", nullptr},
        {secret + "!garbage", nullptr},
        {secret + "=", nullptr},                   // padding that completes nothing
        {"YWxpY2U6eA=", nullptr},
        {"YWxpY2U6eA===", nullptr},
        {base64("alice:x") + "QQ==", nullptr},     // more after the padding
        {secret + "Q", nullptr},                   // a lone last character
        {base64(std::string("alice:secret\0more", 17)), nullptr},
        {base64(std::string("ali\0ce:secret", 13)), nullptr},
    };
    // Each accepted case must give exactly alice and the listed password. A decoder that dropped
    // trailing bytes would turn the "!" cases into alice/secret and fail their null expectation.
    for (const auto& c : cases) {
        HTAACredentials* got = decompose_auth_string(c.sent.c_str(), HTAA_BASIC);
        if (!c.password) {
            EXPECT_EQ(got, nullptr) << c.sent;
            continue;
        }
        ASSERT_NE(got, nullptr) << c.sent;
        EXPECT_STREQ(got->username, "alice");
        EXPECT_STREQ(got->password, c.password);
    }
}

// A record whose hash crypt() cannot check is refused and logged with the client address, user and
// file. A good record in the same file still works, and the log holds no password and nothing of
// the successful login.
TEST_F(Authenticate, ARecordCryptCannotCheckIsRefusedAndLogged) {
    ErrorLogCapture errors;
    Accept(HTAA_BASIC);
    // The fixture's file is overwritten with three records: two that crypt() cannot check, and a
    // freshly hashed one for alice.
    HTAssoc_add(prot_.values, "PasswordFile", passwd_.c_str());
    // An Apache MD5 record and a plain one: crypt() knows neither.
    write_file(passwd_, "carol:$apr1$Kw1Xz2tY$J4XRnZ0Ud4fmKIpeUyo5n/\ndan:plain-text\nalice:" +
                            take(HTAA_encryptPasswd("wonderland")) + "\n");
    // The global remote address points at this stack buffer only while the checks run. It is reset
    // to null before the function returns, so it never outlives the buffer.
    char client[] = "192.0.2.7";
    HTConn.remoteAddr = client;
    EXPECT_FALSE(Try("carol:anything"));
    EXPECT_FALSE(Try("dan:plain-text"));
    // A refused record leaves no user on the request, just as a wrong password does.
    EXPECT_EQ(HTReq.user, nullptr);
    EXPECT_TRUE(Try("alice:wonderland"));
    HTConn.remoteAddr = nullptr;
    std::string log = errors.text();
    // A failure, not an outcome that reads OK.
    EXPECT_NE(log.find("] [ERROR] [host: 192.0.2.7] Password record cannot be checked, access refused: user carol in " +
                       passwd_ + ": the system's crypt does not know its kind of hash\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("user dan in " + passwd_ + ": it is no hash that the system's crypt makes\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("alice"), std::string::npos) << log;
    EXPECT_EQ(log.find("anything"), std::string::npos) << log;  // no password ever
}

// A right password sets HTReq.user. A later wrong password, or credentials with no colon, clear it
// again even after that success.
TEST_F(Authenticate, ChecksCredentialsAgainstTheSetupsPasswordFile) {
    Accept(HTAA_BASIC);
    HTAssoc_add(prot_.values, "PasswordFile", passwd_.c_str());
    EXPECT_TRUE(Try("alice:wonderland"));
    ASSERT_NE(HTReq.user, nullptr);
    EXPECT_STREQ(HTReq.user->username, "alice");
    EXPECT_FALSE(Try("alice:looking-glass"));
    EXPECT_EQ(HTReq.user, nullptr);
    EXPECT_FALSE(Try("alice"));
    EXPECT_EQ(HTReq.user, nullptr);
}

// Only Basic credentials are checked, so a protection that accepts only the public-key scheme
// authenticates nobody, even with the right password.
TEST_F(Authenticate, NeedsBasicAmongTheAcceptedSchemes) {
    Accept(HTAA_PUBKEY);
    HTAssoc_add(prot_.values, "PasswordFile", passwd_.c_str());
    EXPECT_FALSE(Try("alice:wonderland"));
    EXPECT_EQ(HTReq.user, nullptr);
}

// The protection has values but no PasswordFile entry, so there is no file to check against.
TEST_F(Authenticate, AuthenticatesNobodyWithoutAPasswordFile) {
    Accept(HTAA_BASIC);
    HTAssoc_add(prot_.values, "ServerId", "Test");
    EXPECT_FALSE(Try("alice:wonderland"));
    EXPECT_EQ(HTReq.user, nullptr);
}

// A null currentProt refuses. currentProt is then restored, so the second refusal comes from the
// HTAA_UNKNOWN request scheme alone.
TEST_F(Authenticate, AuthenticatesNobodyWithoutAProtection) {
    Accept(HTAA_BASIC);
    HTAssoc_add(prot_.values, "PasswordFile", passwd_.c_str());
    HTReq.currentProt = nullptr;
    EXPECT_FALSE(Try("alice:wonderland"));
    HTReq.currentProt = &prot_;
    request_->auth_scheme = HTAA_UNKNOWN;
    EXPECT_FALSE(Try("alice:wonderland"));
}
