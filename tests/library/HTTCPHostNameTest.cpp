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

namespace {

class HTTCPHostNameTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = getenv("ETC");
        had_etc_ = old != nullptr;
        if (old) old_etc_ = old;
        char tmpl[] = "/tmp/vexa-etc-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("ETC", dir_.c_str(), 1);  // no trailing '/': the library adds it
        HTTCP_resetHostName();
    }
    void TearDown() override {
        HTTCP_resetHostName();
        if (had_etc_)
            setenv("ETC", old_etc_.c_str(), 1);
        else
            unsetenv("ETC");
        unlink((dir_ + "/resolv").c_str());
        unlink((dir_ + "/resolv.conf").c_str());
        rmdir(dir_.c_str());
    }

    void writeFile(const char* name, const std::string& text) {
        FILE* fp = fopen((dir_ + "/" + name).c_str(), "w");
        ASSERT_NE(fp, nullptr);
        fputs(text.c_str(), fp);
        fclose(fp);
    }

    std::string fullName(const char* name) {
        char* s = HTTCP_fullHostName(name);
        std::string out = s ? s : "NULL";
        free(s);
        return out;
    }

    std::string dir_;
    std::string old_etc_;
    bool had_etc_ = false;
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
    setenv("ETC", (dir_ + "/").c_str(), 1);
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
