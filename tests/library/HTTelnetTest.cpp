// Tests of the telnet, tn3270 and rlogin hand-off: fake programs of those
// names first on PATH record the argument vector they were started with.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "HTAccess.h"
#include "HTAnchor.h"
#include "HTError.h"
#include "HTTelnet.h"
#include "TestHooks.h"
#include "TestStreams.h"
#include "TestUtil.h"

namespace {

class HTTelnetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.made());
        for (const char* name : {"telnet", "tn3270", "rlogin"})
            write_file(dir_.join(name),
                       "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '[%s]' \"$a\"; done > \"" + dir_.path() +
                           "/$(basename \"$0\").argv\"\n",
                       0755);
        const char* path = getenv("PATH");
        env_.set("PATH", (dir_.path() + ":" + (path ? path : "/usr/bin:/bin")).c_str());
        ResetTestHooks();
        HTSecure = NO;
    }
    void TearDown() override { HTSecure = NO; }

    // The recorded argv of a fake program, without its path; "-none-" when it
    // did not run.
    std::string argv_of(const char* program) {
        std::string text = read_file(dir_.join(std::string(program) + ".argv"));
        if (text == "-missing-") return "-none-";
        HT_NO_RESTRICT_WARNING(std::string prefix = "[" + dir_.join(program) + "]";)
        return text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : text;
    }

    // Loads an address with no output stream; what reached standard output.
    std::string load(const char* address, int* status) {
        HTRequest* request = HTRequest_new();
        request->anchor = HTAnchor_parent(HTAnchor_findAddress(address));
        HTAnchor_setPhysical(request->anchor, address);
        testing::internal::CaptureStdout();
        *status = HTLoadTelnet(request);
        std::string out = testing::internal::GetCapturedStdout();
        HTAnchor_delete(request->anchor);
        HTRequest_delete(request);
        return out;
    }

    // The first error entry of a load that must be refused; element 0 and
    // "-none-" when there is none.
    struct Refusal {
        int element = 0;
        std::string par = "-none-";
    };
    Refusal refusal(const char* address) {
        ResetTestHooks();
        HTRequest* request = HTRequest_new();
        request->anchor = HTAnchor_parent(HTAnchor_findAddress(address));
        HTAnchor_setPhysical(request->anchor, address);
        testing::internal::CaptureStdout();
        EXPECT_LT(HTLoadTelnet(request), 0) << address;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << address;
        Refusal refused;
        if (request->error_stack) {
            auto* error = static_cast<HTErrorInfo*>(HTList_objectAt(request->error_stack, 0));
            refused.element = error->element;
            refused.par = error->par ? error->par : "";
        }
        HTAnchor_delete(request->anchor);
        HTRequest_delete(request);
        return refused;
    }

    TempDir dir_{"vexa-telnet-"};
    ScopedEnv env_;
};

TEST_F(HTTelnetTest, StartsTheProgramOfTheSchemeWithAnArgumentVector) {
    struct Case { const char* address; const char* program; const char* argv; const char* out; };
    const Case cases[] = {
        {"telnet://guest@h.example:2323/", "telnet", "[h.example][2323]",
         "When you are connected, log in as guest\n"},
        {"tn3270://h.example/", "tn3270", "[h.example]", ""},
        {"rlogin://joe@h.example/", "rlogin", "[-l][joe][h.example]", "When you are connected, log in as joe\n"},
        {"rlogin://h.example/", "rlogin", "[h.example]", ""},
        // the password never reaches the command line or the screen; the
        // port follows the host
        {"telnet://joe:s3cret@h.example:23/", "telnet", "[h.example][23]",
         "When you are connected, log in as joe\n"},
        {"telnet://H.Example.:99", "telnet", "[h.example][99]", ""},
        // quotes, ';', '$' and parentheses are dropped; leading dashes too
        {"telnet://--x%20y@h.ex'am;ple$(id)/", "telnet", "[h.exampleid]", "When you are connected, log in as x20y\n"},
        {"telnet://-oProxyCommand=x@-h.example/", "telnet", "[h.example]",
         "When you are connected, log in as oProxyCommandx\n"},
        // nothing left of the host: the program gets no empty argument
        {"telnet://!*()!:23/", "telnet", "", ""},
    };
    for (const auto& c : cases) {
        for (const char* name : {"telnet", "tn3270", "rlogin"}) unlink(dir_.join(std::string(name) + ".argv").c_str());
        int status = 0;
        std::string out = load(c.address, &status);
        EXPECT_EQ(status, HT_NO_DATA) << c.address;
        EXPECT_EQ(argv_of(c.program), c.argv) << c.address;
        EXPECT_EQ(out, c.out) << c.address;
        EXPECT_EQ(out.find("s3cret"), std::string::npos);
    }
}

TEST_F(HTTelnetTest, AnAddressThatDoesNotFitStartsNothing) {
    for (const char* address : {"telnet://a@b@h.example:99", "telnet://h.example:23;extra/",
                                "telnet://h.example:23:24/", "telnet://h.ex%7Cample/", "telnet://joe:s3cret@h|x/"}) {
        const Refusal refused = refusal(address);
        EXPECT_EQ(refused.element, HTErr_BadRequest) << address;
        EXPECT_EQ(refused.par.find("s3cret"), std::string::npos) << refused.par;
    }
    EXPECT_EQ(argv_of("telnet"), "-none-");
}

// Connections are made over IPv4 only: an IPv6 host is refused, never
// cleaned into another host's name.
TEST_F(HTTelnetTest, AnIPv6HostIsRefusedAndStartsNothing) {
    for (const char* address : {"telnet://[::1]:23/", "rlogin://joe@[2001:db8::5]/", "tn3270://[::1]"}) {
        for (BOOL secure : {NO, YES}) {
            HTSecure = secure;
            const Refusal refused = refusal(address);
            EXPECT_EQ(refused.element, HTErr_NoRemoteHost) << address;
            const std::string host = strstr(address, "::5") ? "[2001:db8::5]" : "[::1]";
            EXPECT_EQ(refused.par, host + " (an IPv6 address: connections are made over IPv4 only)");
        }
    }
    for (const char* name : {"telnet", "tn3270", "rlogin"}) EXPECT_EQ(argv_of(name), "-none-") << name;
    // Handed a host part directly, the session passes no host on.
    HTSecure = NO;
    testing::internal::CaptureStdout();
    EXPECT_EQ(HTTelnet_session("telnet", "[::1]:23"), HT_NO_DATA);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(argv_of("telnet"), "");
}

TEST_F(HTTelnetTest, RemoteUserGetsAnExplanationAndNothingRuns) {
    HTSecure = YES;
    int status = 0;
    std::string out = load("telnet://joe:pw@h.example:2323/", &status);
    EXPECT_EQ(status, HT_NO_DATA);
    EXPECT_EQ(argv_of("telnet"), "-none-");
    EXPECT_EQ(out,
              "\n\nSorry, but the service you have selected is one\n"
              "to which you have to log in.  If you were running kiv\n"
              "on your own computer, you would be automatically connected.\n"
              "For security reasons, this is not allowed when\n"
              "you log in to this information service remotely.\n\n"
              "You can manually connect to this service using telnet\n"
              "to host h.example, user name joe, port 2323.\n\n");
    out = load("tn3270://h.example/", &status);
    EXPECT_NE(out.find("using tn3270\nto host h.example.\n\n"), std::string::npos) << out;
}

TEST_F(HTTelnetTest, StreamRequestIsRefused) {
    for (const char* address : {"telnet://h.example/", "rlogin://u@h.example/"}) {
        ResetTestHooks();
        StreamRecord record;
        HTRequest* request = HTRequest_new();
        request->anchor = HTAnchor_parent(HTAnchor_findAddress(address));
        request->output_stream = new RecordingStream(&record);
        EXPECT_EQ(HTLoadTelnet(request), HT_NO_ACCESS_MODULE) << address;
        ASSERT_EQ(test_hooks.alerts.size(), 1u);
        EXPECT_EQ(test_hooks.alerts[0], "Can't output a live session -- it has to be interactive");
        EXPECT_FALSE(record.ended());  // the stream stays the caller's
        request->output_stream->free();
        HTAnchor_delete(request->anchor);
        HTRequest_delete(request);
    }
    EXPECT_EQ(argv_of("telnet"), "-none-");
    EXPECT_EQ(argv_of("rlogin"), "-none-");
}

TEST(HTTelnetSafe, KeepsOnlyHarmlessCharacters) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {{"guest", "guest"},         {"--guest", "guest"},   {"+-+x", "x"},
                          {"a b;c|d'e\"f", "abcdef"}, {"h.ex_am-p+le", "h.ex_am-p+le"},
                          {"x--y", "x--y"},           {"", ""},               {"\xe9t\xe9", "t"}};
    for (const auto& c : cases) {
        std::string s = c.in;
        HTTelnet_safe(s.data());
        EXPECT_STREQ(s.c_str(), c.out) << c.in;
    }
    HTTelnet_safe(nullptr);
}

}  // namespace
