// Unit tests of the local host name and domain of HTTCP: the resolver
// configuration is read from a temporary directory named by ETC.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HTTCP.h"
#include "TestUtil.h"

namespace {

class HTTCPHostNameTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.made());
        dir_ = tmp_.path();
        env_.set("ETC", dir_.c_str());  // no trailing '/': the library adds it
        HTTCP_resetHostName();
    }
    void TearDown() override { HTTCP_resetHostName(); }

    void writeFile(const char* name, const std::string& text) { write_file(tmp_.join(name), text); }

    std::string fullName(const char* name) {
        char* s = HTTCP_fullHostName(name);
        std::string out = s ? s : "NULL";
        free(s);
        return out;
    }

    TempDir tmp_{"vexa-etc-"};
    ScopedEnv env_;
    std::string dir_;
};

TEST_F(HTTCPHostNameTest, NameWithoutDotTakesTheResolverDomain) {
    struct Case {
        const char* resolv;  // NULL: no file
        const char* want;
    };
    const Case cases[] = {
        {"domain Corp.LAN\n", "alpha.corp.lan"},
        {"nameserver 10.0.0.1\nDOMAIN\tExample.Org.\n", "alpha.example.org"},
        {"domain\ndomain \t \n domain x.dom\ndomain first.dom extra\ndomain second.dom\n",
         "alpha.first.dom"},
        {"domain last.dom", "alpha.last.dom"},
        {"domain crlf.dom\r\n", "alpha.crlf.dom"},
        {"search a.dom b.dom\n", "alpha"},
        {"", "alpha"},
        {nullptr, "alpha"},
    };
    for (const auto& c : cases) {
        unlink((dir_ + "/resolv").c_str());
        if (c.resolv) writeFile("resolv", c.resolv);
        EXPECT_EQ(fullName("alpha"), c.want) << (c.resolv ? c.resolv : "(no file)");
    }
}

TEST_F(HTTCPHostNameTest, NameWithDotIsOnlyTidied) {
    writeFile("resolv", "domain corp.lan\n");
    EXPECT_EQ(fullName("Beta.Other.Dom."), "beta.other.dom");
    EXPECT_EQ(fullName("ALPHA"), "alpha.corp.lan");
    EXPECT_EQ(fullName(nullptr), "NULL");
}

TEST_F(HTTCPHostNameTest, ReadsResolvConfWhenResolvIsMissing) {
    writeFile("resolv.conf", "domain conf.dom\n");
    EXPECT_EQ(fullName("alpha"), "alpha.conf.dom");
    writeFile("resolv", "domain own.dom\n");
    EXPECT_EQ(fullName("alpha"), "alpha.own.dom");
}

TEST_F(HTTCPHostNameTest, EtcMayEndInASlash) {
    writeFile("resolv", "domain slash.dom\n");
    env_.set("ETC", (dir_ + "/").c_str());
    EXPECT_EQ(fullName("alpha"), "alpha.slash.dom");
}

TEST_F(HTTCPHostNameTest, SetHostNameStoresTidyCopyAndGivesDomain) {
    writeFile("resolv", "domain Corp.LAN\n");
    char* full = HTTCP_fullHostName("alpha");
    HTSetHostName(full);
    free(full);
    EXPECT_STREQ(HTGetHostName(), "alpha.corp.lan");
    EXPECT_STREQ(HTGetDomainName(), "corp.lan");

    HTSetHostName("Gamma.Sub.Example.");
    EXPECT_STREQ(HTGetHostName(), "gamma.sub.example");
    EXPECT_STREQ(HTGetDomainName(), "sub.example");

    HTSetHostName(nullptr);  // ignored
    HTSetHostName("");
    EXPECT_STREQ(HTGetHostName(), "gamma.sub.example");

    HTSetHostName("localhost");
    EXPECT_STREQ(HTGetHostName(), "localhost");
    EXPECT_EQ(HTGetDomainName(), nullptr);
}

// The name from the system, completed from the resolver file, kept until
// HTTCP_resetHostName.
TEST_F(HTTCPHostNameTest, GetHostNameCompletesTheSystemName) {
    char sys[65] = {0};
    ASSERT_EQ(gethostname(sys, 64), 0);
    std::string want = sys;
    for (char& c : want) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    const bool dotless = want.find('.') == std::string::npos;
    if (!dotless && want.back() == '.') want.pop_back();

    writeFile("resolv", "domain First.Dom\n");
    const char* name = HTGetHostName();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name), dotless ? want + ".first.dom" : want);

    writeFile("resolv", "domain second.dom\n");
    EXPECT_EQ(HTGetHostName(), name);  // kept

    HTTCP_resetHostName();
    EXPECT_EQ(std::string(HTGetHostName()), dotless ? want + ".second.dom" : want);
}

}  // namespace
