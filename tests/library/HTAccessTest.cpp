// Tests of request records, methods, the protocol registry, the resolution of
// physical addresses from the environment, and document loading through a
// test protocol that records each call and returns a chosen status.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "HTAccess.h"
#include "HTAnchor.h"
#include "HTError.h"
#include "HTFile.h"
#include "HTFTP.h"
#include "HTFWriter.h"
#include "HTFormat.h"
#include "HTGopher.h"
#include "HTList.h"
#include "HTNews.h"
#include "HTTP.h"
#include "HTTelnet.h"
#include "HTWSRC.h"
#include "TestHooks.h"
#include "TestStreams.h"
#include "TestUtil.h"

namespace {

// The variables that steer proxies and gateways: none of them is set while
// a test starts.
constexpr const char* kEnvNames[] = {
    "no_proxy",         "NO_PROXY",         "http_proxy",        "HTTP_PROXY",
    "ftp_proxy",        "FTP_PROXY",        "gopher_proxy",      "wais_proxy",
    "GATEWAY_INTERFACE", "KIV_gopher_GATEWAY", "KIV_wais_GATEWAY", "KIV_HOME"};

void unset_env_names(ScopedEnv& env) {
    for (const char* name : kEnvNames) env.set(name, nullptr);
}

// What the test protocols saw.
struct LoaderLog {
    int calls = 0;
    int status = HT_LOADED;  // what the load function returns
    BOOL push_error = NO;    // push an entry on the error stack while loading
    HTMethod method = METHOD_INVALID;
    std::string physical;
    std::string address;
    BOOL error_stack_at_call = NO;
    BOOL output_started_at_call = NO;
};
LoaderLog loader;

int test_load(HTRequest* request) {
    ++loader.calls;
    loader.method = request->method;
    loader.physical = HTAnchor_physical(request->anchor) ? HTAnchor_physical(request->anchor) : "";
    loader.address = request->anchor->address;
    loader.error_stack_at_call = request->error_stack != nullptr;
    loader.output_started_at_call = request->output_started;
    if (loader.push_error) HTErrorAdd(request, HTSev_Fatal, NO, HTErr_NotFound, "x", 1, "test_load");
    return loader.status;
}

// What the save streams of the test protocols received.
StreamRecord save_sink;
HTStream* test_save_stream(HTRequest*) { return new RecordingStream(&save_sink); }

HTProtocol http_protocol = {"http", test_load, nullptr};
HTProtocol file_protocol = {"file", test_load, test_save_stream};
HTProtocol test_protocol = {"testp", test_load, test_save_stream};
HTProtocol ftp_protocol = {"ftp", test_load, nullptr};
HTProtocol news_protocol = {"news", test_load, nullptr};
// Shadows the built-in gopher loader, which a test that ran before may have
// registered.
HTProtocol gopher_protocol = {"gopher", test_load, nullptr};

// Puts back the settings a test changes and takes its protocols out of the
// registry again.
class HTAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        unset_env_names(env_);
        ResetTestHooks();
        loader = LoaderLog();
        save_sink = StreamRecord();
        HTRegisterProtocol(&http_protocol);
        HTRegisterProtocol(&file_protocol);
        HTRegisterProtocol(&test_protocol);
        HTRegisterProtocol(&ftp_protocol);
        HTRegisterProtocol(&news_protocol);
        HTRegisterProtocol(&gopher_protocol);
        request_ = HTRequest_new();
    }
    void TearDown() override {
        HTRequest_delete(request_);
        HTUnregisterProtocol(&http_protocol);
        HTUnregisterProtocol(&file_protocol);
        HTUnregisterProtocol(&test_protocol);
        HTUnregisterProtocol(&ftp_protocol);
        HTUnregisterProtocol(&news_protocol);
        HTUnregisterProtocol(&gopher_protocol);
        HTServerPhysical = nullptr;
        HTForceReload = NO;
        HTClientHost = nullptr;
        if (HTLogFile) fclose(HTLogFile);
        HTLogFile = nullptr;
        HTUsingProxy = NO;
        for (HTParentAnchor* a : anchors_) HTAnchor_delete(a);
    }

    // The anchor of an address, deleted after the test.
    HTParentAnchor* anchor(const char* address) {
        HTParentAnchor* a = HTAnchor_parent(HTAnchor_findAddress(address));
        anchors_.insert(a);
        return a;
    }

    // Everything written to the log file so far.
    static std::string log_text() {
        std::string text;
        rewind(HTLogFile);
        char buffer[512];
        while (fgets(buffer, sizeof buffer, HTLogFile)) text += buffer;
        return text;
    }

    ScopedEnv env_;
    HTRequest* request_ = nullptr;
    std::set<HTParentAnchor*> anchors_;  // each deleted once
};

// ---------------------------------------------------------------------------
// Request records and methods

TEST_F(HTAccessTest, NewRequestIsZeroedWithConversionsAndPresentFormat) {
    ASSERT_NE(request_->conversions, nullptr);
    EXPECT_TRUE(HTList_isEmpty(request_->conversions));
    EXPECT_EQ(request_->output_format, HTAtom_for("kiv/present"));
    EXPECT_EQ(request_->method, METHOD_INVALID);
    EXPECT_EQ(request_->anchor, nullptr);
    EXPECT_EQ(request_->error_stack, nullptr);
    EXPECT_EQ(request_->from, nullptr);
    EXPECT_EQ(request_->auth_retry, nullptr);
}

TEST_F(HTAccessTest, ClearFreesOwnedFieldsZeroesTheRestAndKeepsConversions) {
    HTSetConversion(request_->conversions, "text/html", "kiv/present", nullptr, 1.0f, 0.0f, 0.0f);
    HTList* conversions = request_->conversions;
    request_->method = METHOD_POST;
    request_->from = strdup("joe@h.dom");
    request_->authorization = strdup("Basic eA==");
    request_->auth_template = strdup("/a/*");
    request_->auth_prompt = strdup("Name:");
    request_->output_format = HTAtom_for("text/plain");
    request_->anchor = anchor("testp://h.dom/clear");
    request_->redirections = 3;
    request_->content_length = 12;
    request_->output_started = YES;
    HTErrorAdd(request_, HTSev_Fatal, NO, HTErr_NotFound, "x", 1, "here");

    HTRequest_clear(request_);  // the sanitizer reports anything not freed

    EXPECT_EQ(request_->conversions, conversions);
    EXPECT_EQ(HTList_count(request_->conversions), 1);
    EXPECT_EQ(request_->output_format, HTAtom_for("kiv/present"));
    EXPECT_EQ(request_->method, METHOD_INVALID);
    EXPECT_EQ(request_->from, nullptr);
    EXPECT_EQ(request_->authorization, nullptr);
    EXPECT_EQ(request_->auth_template, nullptr);
    EXPECT_EQ(request_->auth_prompt, nullptr);
    EXPECT_EQ(request_->anchor, nullptr);
    EXPECT_EQ(request_->error_stack, nullptr);
    EXPECT_EQ(request_->redirections, 0);
    EXPECT_EQ(request_->content_length, 0);
    EXPECT_EQ(request_->output_started, NO);
}

TEST_F(HTAccessTest, DeleteFreesEverythingTheRequestOwnsAndNullIsHarmless) {
    HTRequest* request = HTRequest_new();
    HTSetPresentation(request->conversions, "image/gif", "xv %s", 1.0f, 0.0f, 0.0f);
    request->from = strdup("joe@h.dom");
    request->authorization = strdup("Basic eA==");
    HTErrorAdd(request, HTSev_Fatal, NO, HTErr_NotFound, "x", 1, "here");
    HTRequest_delete(request);  // the sanitizer reports leaks
    HTRequest_delete(nullptr);
    testing::internal::CaptureStderr();
    int old = HTTraceFlag;
    HTTraceFlag = 1;
    HTRequest_clear(nullptr);
    HTTraceFlag = old;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Clear....... request: Bad argument!\n"),
              std::string::npos);
}

TEST(HTMethod, NamesAndNumbers) {
    struct Case { const char* name; HTMethod method; };
    const Case cases[] = {
        {"GET", METHOD_GET},       {"HEAD", METHOD_HEAD},         {"POST", METHOD_POST},
        {"PUT", METHOD_PUT},       {"DELETE", METHOD_DELETE},     {"CHECKOUT", METHOD_CHECKOUT},
        {"CHECKIN", METHOD_CHECKIN}, {"SHOWMETHOD", METHOD_SHOWMETHOD}, {"LINK", METHOD_LINK},
        {"UNLINK", METHOD_UNLINK},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HTMethod_fromName(c.name), c.method) << c.name;
        EXPECT_STREQ(HTMethod_name(c.method), c.name);
    }
    for (const char* other : {"get", "Get", "", "GETX", "INVALID-METHOD"})
        EXPECT_EQ(HTMethod_fromName(other), METHOD_INVALID) << other;
    EXPECT_EQ(HTMethod_fromName(nullptr), METHOD_INVALID);
    for (int number : {0, 11, -1, 1000})
        EXPECT_STREQ(HTMethod_name(static_cast<HTMethod>(number)), "INVALID-METHOD") << number;
}

TEST(HTMethod, IsInListIgnoresCase) {
    HTList* list = HTList_new();
    char get[] = "get";
    char put[] = "Put";
    HTList_addObject(list, get);
    HTList_addObject(list, put);
    EXPECT_TRUE(HTMethod_isInList(METHOD_GET, list));
    EXPECT_TRUE(HTMethod_isInList(METHOD_PUT, list));
    EXPECT_FALSE(HTMethod_isInList(METHOD_POST, list));
    EXPECT_FALSE(HTMethod_isInList(METHOD_GET, nullptr));
    HTList_delete(list);
}

// ---------------------------------------------------------------------------
// The registry

TEST_F(HTAccessTest, LaterRegistrationShadowsAnEarlierOne) {
    HTProtocol other = {"testp", test_load, nullptr};
    HTParentAnchor* a = anchor("testp://h.dom/shadow");
    request_->anchor = a;
    HTRegisterProtocol(&other);
    EXPECT_EQ(HTResolvePhysical(request_), 0);
    EXPECT_EQ(HTAnchor_protocol(a), &other);
    EXPECT_TRUE(HTUnregisterProtocol(&other));
    EXPECT_FALSE(HTUnregisterProtocol(&other));
    EXPECT_EQ(HTResolvePhysical(request_), 0);
    EXPECT_EQ(HTAnchor_protocol(a), &test_protocol);
}

TEST(HTAccessInit, RegistersTheBuiltInLoaders) {
    // Nothing registered: the built-in set is registered on the way. Each
    // scheme goes to its loader; the three login schemes share one, and
    // scheme-less addresses go to the file loader.
    ScopedEnv env;
    unset_env_names(env);
    HTRequest* request = HTRequest_new();
    struct Case { const char* address; const char* name; HTLoadFunction* load; HTSaveStreamFunction* save; };
    const Case cases[] = {
        {"ftp://h.dom/x", "ftp", HTLoadFTP, nullptr},
        {"file:/tmp/x", "file", HTLoadFile, HTFileSaveStream},
        {"/tmp/x", "file", HTLoadFile, HTFileSaveStream},
        {"news:comp.x", "news", HTLoadNews, nullptr},
        {"http://h.dom/x", "http", HTLoadHTTP, nullptr},
        {"gopher://h.dom/", "gopher", HTLoadGopher, nullptr},
        {"telnet://h.dom", "telnet", HTLoadTelnet, nullptr},
        {"tn3270://h.dom", "tn3270", HTLoadTelnet, nullptr},
        {"rlogin://h.dom", "rlogin", HTLoadTelnet, nullptr},
        // A scheme names its loader in any case.
        {"FTP://h.dom/x", "ftp", HTLoadFTP, nullptr},
        {"File:/tmp/x", "file", HTLoadFile, HTFileSaveStream},
        {"NEWS:comp.x", "news", HTLoadNews, nullptr},
        {"HTTP://h.dom/x", "http", HTLoadHTTP, nullptr},
        {"Gopher://h.dom/", "gopher", HTLoadGopher, nullptr},
        {"TELNET://h.dom", "telnet", HTLoadTelnet, nullptr},
    };
    for (const auto& c : cases) {
        request->anchor = HTAnchor_parent(HTAnchor_findAddress(c.address));
        ASSERT_EQ(HTResolvePhysical(request), 0) << c.address;
        HTProtocol* p = HTAnchor_protocol(request->anchor);
        ASSERT_NE(p, nullptr) << c.address;
        EXPECT_STREQ(p->name, c.name);
        EXPECT_EQ(p->load, c.load) << c.address;
        EXPECT_EQ(p->save_stream, c.save) << c.address;
        HTAnchor_delete(request->anchor);
    }
    // WAIS source descriptions are offered as pages in any format, once.
    int offered = 0;
    HTList* cur = HTGlobalConversions;
    while (auto* pres = static_cast<HTPresentation*>(HTList_nextObject(&cur))) {
        if (pres->converter != HTWSRCConvert) continue;
        ++offered;
        EXPECT_STREQ(pres->rep->name, "application/x-wais-source");
        EXPECT_STREQ(pres->rep_out->name, "*");
        EXPECT_FLOAT_EQ(pres->quality, 1.0f);
    }
    EXPECT_EQ(offered, 1);
    ForgetBuiltInProtocols();
    HTRequest_delete(request);
}

// ---------------------------------------------------------------------------
// Proxy exclusion and resolution from the environment

TEST_F(HTAccessTest, ProxyExclusionByHostEndingAndPort) {
    // told: the item the user is told is ignored (and why), else NULL
    constexpr const char* kBadPort = "the port of the address is not a number from 1 to 65535";
    struct Case {
        const char* no_proxy;
        const char* upper;
        const char* address;
        BOOL excluded;
        const char* told;
        const char* why = kBadPort;
    };
    const Case cases[] = {
        {nullptr, nullptr, "http://h1.corp.lan/", NO, nullptr},
        {"corp.lan", nullptr, "http://h1.corp.lan/", YES, nullptr},
        // An ending of a name matches at a dot: the name itself, or a part
        // of it. An address matches only itself.
        {"corp.lan", nullptr, "http://xcorp.lan/", NO, nullptr},
        {"corp.lan", nullptr, "http://corp.lan/", YES, nullptr},
        {".corp.lan", nullptr, "http://h1.corp.lan/", YES, nullptr},
        {"0.0.1", nullptr, "http://127.0.0.1/", NO, nullptr},
        {".0.0.1", nullptr, "http://127.0.0.1:8080/", NO, nullptr},
        {"127.0.0.1", nullptr, "http://127.0.0.1/", YES, nullptr},
        {"127.0.0.1", nullptr, "http://0x7f.1/", YES, nullptr},
        {"1]", nullptr, "http://[::1]/", NO, "1]", "the host of the address holds a character an address cannot hold"},
        // An item's host is read as an address's is: a numeric IPv4 address
        // in any spelling is its dotted quad.
        {"127.1", nullptr, "http://127.0.0.1/", YES, nullptr},
        {"127.1:8080", nullptr, "http://127.0.0.1:8080/", YES, nullptr},
        {"127.1:8080", nullptr, "http://127.0.0.1:8081/", NO, nullptr},
        {"0x7f.0.0.1:8080", nullptr, "http://127.0.0.1:8080/", YES, nullptr},
        {"0177.0.0.1", nullptr, "http://127.1/", YES, nullptr},
        {"2130706433", nullptr, "http://127.0.0.1/", YES, nullptr},
        {"127.1", nullptr, "http://127.0.0.2/", NO, nullptr},
        // A lone "*" is every host, on every port; elsewhere it is no
        // wildcard, and as an item of a longer list it is told.
        {"*", nullptr, "http://h1.corp.lan:8080/", YES, nullptr},
        {"*", nullptr, "ftp://127.0.0.1/pub", YES, nullptr},
        {" * ", nullptr, "http://h1.corp.lan/", YES, nullptr},
        {"other.dom, *", nullptr, "gopher://[::1]/", NO, "*", "a * names every host only as the whole list"},
        {"*,h1.corp.lan", nullptr, "http://h1.corp.lan/", YES, "*", "a * names every host only as the whole list"},
        {nullptr, "*", "http://h1.corp.lan/", YES, nullptr},
        {"*.corp.lan", nullptr, "http://h1.corp.lan/", NO, nullptr},
        {"*:8080", nullptr, "http://h1.corp.lan:8080/", NO, nullptr},
        // An item is a host and a port, nothing more.
        {"joe@corp.lan", nullptr, "http://h1.corp.lan/", NO, "joe@corp.lan", "it is more than a host and a port"},
        {"corp.lan/x", nullptr, "http://h1.corp.lan/", NO, "corp.lan/x", "it is more than a host and a port"},
        {"corp.lan#x", nullptr, "http://h1.corp.lan/", NO, "corp.lan#x", "it is more than a host and a port"},
        {"corp.lan?x", nullptr, "http://h1.corp.lan/", NO, "corp.lan?x", "it is more than a host and a port"},
        // The host and port of the address's one parse: any case, no
        // trailing dot, the port a number that fits.
        {"corp.lan", nullptr, "http://h1.CORP.lan/", YES, nullptr},
        {"CORP.lan", nullptr, "http://h1.corp.lan/", YES, nullptr},
        {"corp.lan:8080", nullptr, "http://h1.corp.lan.:8080/", YES, nullptr},
        {"corp.lan:8080", nullptr, "http://h1.corp.lan:08080/", YES, nullptr},
        {"corp.lan:8080", nullptr, "http://h1.corp.lan:8080x/", NO, nullptr},
        {"corp.lan:8080", nullptr, "http://h1.corp.lan:8080:1/", NO, nullptr},
        {"corp.lan", nullptr, "http://a@b@h1.corp.lan/", NO, nullptr},
        {"corp.lan", nullptr, "http://other.dom/", NO, nullptr},
        // The item is read as the host is: lower case, no trailing dot.
        {"localhost.", nullptr, "http://localhost/", YES, nullptr},
        {"LocalHost..:8080", nullptr, "http://localhost:8080/", YES, nullptr},
        {"corp.lan.", nullptr, "http://h1.corp.lan./", YES, nullptr},
        {"[::1]", nullptr, "http://[::1]/", YES, nullptr},
        {"::1", nullptr, "http://[::1]/", NO, "::1", "an IPv6 address is written in brackets ([::1])"},
        {"[::1]:8080", nullptr, "http://[::1]:8080/", YES, nullptr},
        {"[::1]:8080", nullptr, "http://[::1]/", NO, nullptr},
        {nullptr, "corp.lan", "http://h1.corp.lan/", YES, nullptr},  // NO_PROXY when no_proxy is not set
        {"other.dom", "corp.lan", "http://h1.corp.lan/", NO, nullptr},
        {"h1.corp.lan:8080", nullptr, "http://h1.corp.lan/", NO, nullptr},
        {"h1.corp.lan:8080", nullptr, "http://h1.corp.lan:8080/", YES, nullptr},
        {"h1.corp.lan:80", nullptr, "http://h1.corp.lan/", YES, nullptr},
        {"h1.corp.lan:080", nullptr, "http://h1.corp.lan/", YES, nullptr},
        // A port that is no number from 1 to 65535: the item is ignored, and
        // the user told so; the other items still count.
        {"127.0.0.1:abc", nullptr, "http://127.0.0.1:8080/", NO, "127.0.0.1:abc"},
        {"h1.corp.lan:0", nullptr, "http://h1.corp.lan:9999/", NO, "h1.corp.lan:0"},
        {"h1.corp.lan:+80", nullptr, "http://h1.corp.lan/", NO, "h1.corp.lan:+80"},
        {"h1.corp.lan:80x", nullptr, "http://h1.corp.lan/", NO, "h1.corp.lan:80x"},
        {"h1.corp.lan:65536", nullptr, "http://h1.corp.lan:65535/", NO, "h1.corp.lan:65536"},
        {"h1.corp.lan:", nullptr, "http://h1.corp.lan/", NO, "h1.corp.lan:"},
        {"h1.corp.lan:99999999999999999999", nullptr, "http://h1.corp.lan/", NO, "h1.corp.lan:99999999999999999999"},
        {"h1.corp.lan:x,corp.lan", nullptr, "http://h1.corp.lan/", YES, "h1.corp.lan:x"},
        {"g.dom:70", nullptr, "gopher://g.dom/", YES, nullptr},
        {"f.dom:21", nullptr, "ftp://f.dom/pub", YES, nullptr},
        {"f.dom:80", nullptr, "ftp://f.dom/pub", NO, nullptr},
        {"w.dom:80", nullptr, "wais://w.dom/db", YES, nullptr},  // other schemes: 80
        {"a.dom, b.dom\tc.dom", nullptr, "http://x.c.dom/", YES, nullptr},
        {"a.dom,,b.dom", nullptr, "http://x.b.dom/", YES, nullptr},
        {":8080", nullptr, "http://h.dom:8080/", NO, nullptr},  // an item needs a name
        {"", nullptr, "http://h.dom/", NO, nullptr},
        {"corp.lan", nullptr, "file:/tmp/x", NO, nullptr},  // no host
        {"long.name.corp.lan", nullptr, "http://lan/", NO, nullptr},
        // the host proper follows the user information
        {"corp.lan", nullptr, "http://joe:pw@h1.corp.lan/", YES, nullptr},
        {"corp.lan:8080", nullptr, "http://joe:pw@h1.corp.lan:8080/", YES, nullptr},
        {"joe", nullptr, "http://joe:pw@other.dom/", NO, nullptr},
    };
    for (const auto& c : cases) {
        const std::string what =
            std::string(c.no_proxy ? c.no_proxy : "-") + " / " + (c.upper ? c.upper : "-") + " / " + c.address;
        // Each list is told about once: another list comes between.
        env_.set("no_proxy", "another.dom");
        HTProxyExcluded("http://h.dom/");
        test_hooks.alerts.clear();
        env_.set("no_proxy", nullptr);
        env_.set("NO_PROXY", nullptr);
        if (c.no_proxy) env_.set("no_proxy", c.no_proxy);
        if (c.upper) env_.set("NO_PROXY", c.upper);
        EXPECT_EQ(HTProxyExcluded(c.address), c.excluded) << what;
        if (c.told) {
            ASSERT_EQ(test_hooks.alerts.size(), 1u) << what;
            EXPECT_EQ(test_hooks.alerts[0], std::string("The no_proxy item \"") + c.told + "\" is ignored: " + c.why)
                << what;
            // and told once
            HTProxyExcluded(c.address);
            EXPECT_EQ(test_hooks.alerts.size(), 1u) << what;
        } else {
            EXPECT_TRUE(test_hooks.alerts.empty()) << what;
        }
    }
    env_.set("no_proxy", "corp.lan");
    EXPECT_FALSE(HTProxyExcluded(nullptr));
}

TEST_F(HTAccessTest, ResolutionThroughTheEnvironment) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> env;
        const char* address;
        const char* physical;
        BOOL using_proxy;
        HTProtocol* protocol;  // NULL: no access module
    };
    const Case cases[] = {
        {{}, "http://h.dom/x", "http://h.dom/x", NO, &http_protocol},
        {{{"http_proxy", "http://p.dom:8080/"}},
         "http://h.dom/x", "http://p.dom:8080/http://h.dom/x", YES, &http_protocol},
        {{{"HTTP_PROXY", "http://P.dom/"}}, "http://h.dom/x", "http://p.dom/http://h.dom/x", YES,
         &http_protocol},
        // Under CGI, HTTP_PROXY is the client's "Proxy:" header field.
        {{{"HTTP_PROXY", "http://evil.dom/"}, {"GATEWAY_INTERFACE", "CGI/1.1"}},
         "http://h.dom/x", "http://h.dom/x", NO, &http_protocol},
        {{{"http_proxy", "http://p.dom/"}, {"GATEWAY_INTERFACE", "CGI/1.1"}},
         "http://h.dom/x", "http://p.dom/http://h.dom/x", YES, &http_protocol},
        {{{"FTP_PROXY", "http://p.dom/"}, {"GATEWAY_INTERFACE", "CGI/1.1"}},
         "ftp://f.dom/pub", "http://p.dom/ftp://f.dom/pub", YES, &http_protocol},
        {{{"ftp_proxy", "http://p.dom/"}, {"FTP_PROXY", "http://q.dom/"}},
         "ftp://f.dom/pub", "http://p.dom/ftp://f.dom/pub", YES, &http_protocol},
        {{{"http_proxy", ""}}, "http://h.dom/x", "http://h.dom/x", NO, &http_protocol},
        {{{"http_proxy", "http://p.dom/"}, {"no_proxy", "h.dom"}},
         "http://h.dom/x", "http://h.dom/x", NO, &http_protocol},
        {{{"http_proxy", "http://p.dom/"}, {"no_proxy", "h.dom:8080"}},
         "http://h.dom/x", "http://p.dom/http://h.dom/x", YES, &http_protocol},
        {{{"http_proxy", "http://p.dom/"}, {"no_proxy", "h.dom:8080"}},
         "http://h.dom:8080/x", "http://h.dom:8080/x", NO, &http_protocol},
        {{{"KIV_gopher_GATEWAY", "http://gw.dom/"}},
         "gopher://g.dom/1/x", "http://gw.dom/g.dom/1/x", NO, &http_protocol},
        {{{"KIV_gopher_GATEWAY", "http://gw.dom/"}, {"gopher_proxy", "http://p.dom/"}},
         "gopher://g.dom/1/x", "http://p.dom/gopher://g.dom/1/x", YES, &http_protocol},
        {{}, "gopher://g.dom/1/x", "gopher://g.dom/1/x", NO, &gopher_protocol},
        {{}, "wais://w.dom/db?x", "http://localhost:8001/w.dom/db?x", NO, &http_protocol},
        {{{"KIV_wais_GATEWAY", "http://wg.dom:81/"}},
         "wais://w.dom/db", "http://wg.dom:81/w.dom/db", NO, &http_protocol},
        // Only a leading slash goes; a path without one is kept whole.
        {{}, "wais:db", "http://localhost:8001/db", NO, &http_protocol},
        {{{"KIV_gopher_GATEWAY", "http://gw.dom/"}}, "gopher:1/x", "http://gw.dom/1/x", NO,
         &http_protocol},
        {{{"wais_proxy", "http://p.dom/"}}, "wais://w.dom/db", "http://p.dom/wais://w.dom/db", YES,
         &http_protocol},
        {{{"no_proxy", "w.dom"}}, "wais://w.dom/db", "wais://w.dom/db", NO, nullptr},
        {{}, "/tmp/doc.html", "/tmp/doc.html", NO, &file_protocol},
        {{}, "file:/tmp/doc.html", "file:/tmp/doc.html", NO, &file_protocol},
        {{}, "zzz://h.dom/x", "zzz://h.dom/x", NO, nullptr},
        // A scheme in any case: the same protocol, proxy and gateway.
        {{}, "HTTP://h.dom/x", "HTTP://h.dom/x", NO, &http_protocol},
        {{{"http_proxy", "http://p.dom/"}}, "Http://h.dom/x", "http://p.dom/Http://h.dom/x", YES, &http_protocol},
        {{{"KIV_gopher_GATEWAY", "http://gw.dom/"}}, "GOPHER://g.dom/1/x", "http://gw.dom/g.dom/1/x", NO,
         &http_protocol},
        {{}, "Wais://w.dom/db", "http://localhost:8001/w.dom/db", NO, &http_protocol},
        {{}, "FILE:/tmp/doc.html", "FILE:/tmp/doc.html", NO, &file_protocol},
        {{}, "News:alt.test", "News:alt.test", NO, &news_protocol},
    };
    for (const auto& c : cases) {
        unset_env_names(env_);
        for (const auto& [name, value] : c.env) env_.set(name, value);
        HTParentAnchor* a = HTAnchor_parent(HTAnchor_findAddress(c.address));
        request_->anchor = a;
        HTUsingProxy = !c.using_proxy;
        int status = HTResolvePhysical(request_);
        std::string what = c.address;
        for (const auto& [name, value] : c.env) what += std::string(" ") + name + "=" + value;
        EXPECT_STREQ(HTAnchor_physical(a), c.physical) << what;
        EXPECT_EQ(HTUsingProxy, c.using_proxy) << what;
        if (c.protocol) {
            EXPECT_EQ(status, 0) << what;
            EXPECT_EQ(HTAnchor_protocol(a), c.protocol) << what;
        } else {
            EXPECT_EQ(status, HT_NO_ACCESS_MODULE) << what;
        }
        HTAnchor_delete(a);
    }
}

TEST_F(HTAccessTest, AProxyIsNeverSentAnAddressThatDoesNotFit) {
    for (const char* address : {"http://joe:s3cret@h.dom:80:8080/x", "http://a@b@h.dom/x", "http:/h.dom/x"}) {
        unset_env_names(env_);
        env_.set("http_proxy", "http://p.dom/");
        HTErrorFree(request_);
        HTParentAnchor* a = HTAnchor_parent(HTAnchor_findAddress(address));
        request_->anchor = a;
        EXPECT_LT(HTResolvePhysical(request_), 0) << address;
        ASSERT_NE(request_->error_stack, nullptr) << address;
        auto* error = static_cast<HTErrorInfo*>(HTList_objectAt(request_->error_stack, 0));
        EXPECT_EQ(error->element, HTErr_BadRequest) << address;
        EXPECT_EQ(std::string(error->par).find("s3cret"), std::string::npos) << error->par;
        HTAnchor_delete(a);
    }
    HTErrorFree(request_);
}

// A proxy variable in the forms curl and wget take; a value that names no
// proxy fails the load with an entry that names the variable and its value
// (password masked), and never goes past the proxy.
TEST_F(HTAccessTest, ProxyVariablesTakeTheFormsOfCurlAndWget) {
    struct Case {
        const char* value;
        const char* physical;  // NULL: the value is refused
        const char* why;       // for a refused value
    };
    const Case cases[] = {
        {"http://p.dom:8080/", "http://p.dom:8080/http://h.dom/x", nullptr},
        {"http://p.dom:8080", "http://p.dom:8080/http://h.dom/x", nullptr},
        {"p.dom:8080", "http://p.dom:8080/http://h.dom/x", nullptr},
        {"HTTP://p.dom:08080", "http://p.dom:8080/http://h.dom/x", nullptr},
        {"p.dom", "http://p.dom/http://h.dom/x", nullptr},
        {"http://10.1.2.3/", "http://10.1.2.3/http://h.dom/x", nullptr},
        {"http://[::1]:3128", "http://[::1]:3128/http://h.dom/x", nullptr},
        {"http://joe:secret@p.dom:3128/", "http://p.dom:3128/http://h.dom/x", nullptr},
        {"ftp://p.dom/", nullptr, "ftp://p.dom/ cannot be used: a proxy is reached by http, not ftp"},
        {"socks5://p.dom:1080", nullptr, "socks5://p.dom:1080 cannot be used: a proxy is reached by http, not socks5"},
        {"http://p.dom:99999/", nullptr, "http://p.dom:99999/ cannot be used: the port of the address is not a number from 1 to 65535"},
        {"p.dom:x", nullptr, "p.dom:x cannot be used: the port of the address is not a number from 1 to 65535"},
        {"p.dom:", "http://p.dom/http://h.dom/x", nullptr},
        {"http://joe:secret@p.dom:0/", nullptr,
         "http://joe:********@p.dom:0/ cannot be used: the port of the address is not a number from 1 to 65535"},
        {"joe:secret@p.dom:-1", nullptr,
         "joe:********@p.dom:-1 cannot be used: the port of the address is not a number from 1 to 65535"},
        {"http://p.dom/proxy/", nullptr, "http://p.dom/proxy/ cannot be used: it has a path"},
        {"http://:8080/", nullptr, "http://:8080/ cannot be used: the address names no host"},
        {"http://p%2Edom/", nullptr, "http://p%2Edom/ cannot be used: the host of the address is escaped"},
        {"p.dom :80", nullptr, "p.dom :80 cannot be used: the host of the address holds a character an address cannot hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        unset_env_names(env_);
        env_.set("http_proxy", c.value);
        HTRequest_delete(request_);
        request_ = HTRequest_new();
        HTParentAnchor* a = HTAnchor_parent(HTAnchor_findAddress("http://h.dom/x"));
        request_->anchor = a;
        int status = HTResolvePhysical(request_);
        if (c.physical) {
            EXPECT_EQ(status, 0);
            EXPECT_STREQ(HTAnchor_physical(a), c.physical);
            EXPECT_TRUE(HTUsingProxy);
            EXPECT_EQ(request_->error_stack, nullptr);
        } else {
            EXPECT_EQ(status, HT_ERROR);
            EXPECT_FALSE(HTUsingProxy);
            auto* e = static_cast<HTErrorInfo*>(HTList_objectAt(request_->error_stack, 0));
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->element, HTErr_Internal);
            EXPECT_EQ(e->severity, HTSev_Fatal);
            EXPECT_EQ(std::string(e->par), std::string("http://h.dom/x (the proxy setting http_proxy=") + c.why +
                                               "; write http://host:port/ or host:port)");
        }
        HTAnchor_delete(a);
    }

    // The upper-case name is named when it is the one set; a host the proxy
    // is not used for is loaded whatever the value.
    unset_env_names(env_);
    env_.set("FTP_PROXY", "ftp.proxy.dom:21x");
    HTParentAnchor* f = HTAnchor_parent(HTAnchor_findAddress("ftp://f.dom/pub"));
    request_->anchor = f;
    EXPECT_EQ(HTResolvePhysical(request_), HT_ERROR);
    auto* e = static_cast<HTErrorInfo*>(HTList_objectAt(request_->error_stack, 0));
    ASSERT_NE(e, nullptr);
    EXPECT_NE(std::string(e->par).find("FTP_PROXY=ftp.proxy.dom:21x cannot be used"), std::string::npos) << e->par;
    env_.set("no_proxy", "f.dom");
    EXPECT_EQ(HTResolvePhysical(request_), 0);
    EXPECT_STREQ(HTAnchor_physical(f), "ftp://f.dom/pub");
    HTAnchor_delete(f);

    // Through HTLoadDocument the entry reaches the host's report.
    unset_env_names(env_);
    env_.set("http_proxy", "gopher://p.dom/");
    HTRequest_delete(request_);
    request_ = HTRequest_new();
    EXPECT_FALSE(HTLoadAbsolute("http://h.dom/y", request_));
    EXPECT_EQ(loader.calls, 0);
    ASSERT_NE(request_->error_stack, nullptr);
}

TEST_F(HTAccessTest, ServerPhysicalReplacesTranslation) {
    HTParentAnchor* a = anchor("http://h.dom/served");
    request_->anchor = a;
    char local[] = "/srv/docs/served.html";
    HTServerPhysical = local;
    EXPECT_EQ(HTResolvePhysical(request_), 0);
    EXPECT_STREQ(HTAnchor_physical(a), "/srv/docs/served.html");
    EXPECT_EQ(HTAnchor_protocol(a), &file_protocol);

    // A proxy applies to the server's address, and again on every load.
    char remote[] = "http://o.dom/y";
    HTServerPhysical = remote;
    env_.set("http_proxy", "http://p.dom/");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(HTResolvePhysical(request_), 0);
        EXPECT_STREQ(HTAnchor_physical(a), "http://p.dom/http://o.dom/y");
    }
}

// The address a load sends has every byte outside printable ASCII escaped
// (a link's UTF-8 letters, blanks, control bytes), also through a proxy;
// what is escaped already stays. The server's own physical name is its
// business and stays as it is.
TEST_F(HTAccessTest, TheAddressSentHasItsBytesBeyondASCIIEscaped) {
    struct Case {
        const char* address;
        const char* physical;
        const char* proxy;
    };
    const Case cases[] = {
        {"http://h.dom/caf\xc3\xa9.html", "http://h.dom/caf%C3%A9.html", nullptr},
        {"http://h.dom/a b\tc\x7f?q=\xe2\x80\xa6#\xc3\xa9", "http://h.dom/a%20b%09c%7F?q=%E2%80%A6", nullptr},
        {"http://h.dom/caf%C3%A9.html", "http://h.dom/caf%C3%A9.html", nullptr},
        {"file:///tmp/na\xc3\xafve.txt", "file:///tmp/na%C3%AFve.txt", nullptr},
        {"http://h.dom/caf\xc3\xa9", "http://p.dom/http://h.dom/caf%C3%A9", "http://p.dom/"},
    };
    for (const Case& c : cases) {
        env_.set("http_proxy", c.proxy);
        HTParentAnchor* a = anchor(c.address);
        request_->anchor = a;
        for (int i = 0; i < 2; ++i) {  // a reload escapes nothing twice
            ASSERT_EQ(HTResolvePhysical(request_), 0) << c.address;
            EXPECT_STREQ(HTAnchor_physical(a), c.physical) << c.address;
        }
    }
    env_.set("http_proxy", nullptr);
    request_->anchor = anchor("http://h.dom/served");
    char local[] = "/srv/docs/caf\xc3\xa9 x.html";
    HTServerPhysical = local;
    EXPECT_EQ(HTResolvePhysical(request_), 0);
    EXPECT_STREQ(HTAnchor_physical(request_->anchor), local);
}

TEST_F(HTAccessTest, ReloadDoesNotApplyAProxyOrGatewayTwice) {
    env_.set("http_proxy", "http://p.dom:8080/");
    HTParentAnchor* a = anchor("http://h.dom/reload");
    request_->anchor = a;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(HTResolvePhysical(request_), 0);
        EXPECT_STREQ(HTAnchor_physical(a), "http://p.dom:8080/http://h.dom/reload") << "load " << i;
        EXPECT_TRUE(HTUsingProxy);
    }
    // Without the proxy, the document's own address is loaded again.
    env_.set("http_proxy", nullptr);
    EXPECT_EQ(HTResolvePhysical(request_), 0);
    EXPECT_STREQ(HTAnchor_physical(a), "http://h.dom/reload");
    EXPECT_FALSE(HTUsingProxy);

    HTParentAnchor* w = anchor("wais://w.dom/reload");
    request_->anchor = w;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(HTResolvePhysical(request_), 0);
        EXPECT_STREQ(HTAnchor_physical(w), "http://localhost:8001/w.dom/reload") << "load " << i;
    }
}

TEST_F(HTAccessTest, PhysicalAddressSetByALoaderIsTheNextLogicalAddress) {
    // As the file loader does when it falls back to FTP.
    HTParentAnchor* a = anchor("file://f.dom/pub/x");
    request_->anchor = a;
    EXPECT_EQ(HTResolvePhysical(request_), 0);
    EXPECT_EQ(HTAnchor_protocol(a), &file_protocol);
    HTAnchor_setPhysical(a, "ftp://f.dom/pub/x");
    EXPECT_EQ(HTResolvePhysical(request_), 0);
    EXPECT_STREQ(HTAnchor_physical(a), "ftp://f.dom/pub/x");
    EXPECT_EQ(HTAnchor_protocol(a), &ftp_protocol);

    // ...and a proxy then applies to that address.
    env_.set("ftp_proxy", "http://p.dom/");
    EXPECT_EQ(HTResolvePhysical(request_), 0);
    EXPECT_STREQ(HTAnchor_physical(a), "http://p.dom/ftp://f.dom/pub/x");
}

TEST_F(HTAccessTest, ResolvingWithoutAnchorIsABadArgument) {
    EXPECT_EQ(HTResolvePhysical(nullptr), HT_BAD_ARGUMENT);
    EXPECT_EQ(HTResolvePhysical(request_), HT_BAD_ARGUMENT);
    EXPECT_EQ(HTLoad(nullptr, NO), HT_BAD_ARGUMENT);
    EXPECT_EQ(HTLoad(request_, NO), HT_BAD_ARGUMENT);
    EXPECT_EQ(loader.calls, 0);
}

// ---------------------------------------------------------------------------
// HTLoad and HTSaveStream

TEST_F(HTAccessTest, LoadDefaultsTheMethodToGetAndPassesTheStatusThrough) {
    request_->anchor = anchor("testp://h.dom/load");
    for (int status : {HT_LOADED, HT_NO_DATA, HT_ERROR, HT_INTERRUPTED, -33}) {
        loader.status = status;
        request_->method = METHOD_INVALID;
        EXPECT_EQ(HTLoad(request_, NO), status);
        EXPECT_EQ(loader.method, METHOD_GET);
    }
    request_->method = METHOD_HEAD;
    HTLoad(request_, NO);
    EXPECT_EQ(loader.method, METHOD_HEAD);
    EXPECT_EQ(loader.physical, "testp://h.dom/load");
}

TEST_F(HTAccessTest, LoadFreesTheErrorStackUnlessAskedToKeepIt) {
    request_->anchor = anchor("testp://h.dom/keep");
    HTErrorAdd(request_, HTSev_Fatal, NO, HTErr_NotFound, "x", 1, "here");
    request_->output_started = YES;
    HTLoad(request_, YES);
    EXPECT_TRUE(loader.error_stack_at_call);
    EXPECT_TRUE(loader.output_started_at_call);
    HTLoad(request_, NO);
    EXPECT_FALSE(loader.error_stack_at_call);
    EXPECT_FALSE(loader.output_started_at_call);
}

TEST_F(HTAccessTest, LoadOfAnEmptyPhysicalAddressFailsWithoutTheLoader) {
    request_->anchor = anchor("");
    EXPECT_EQ(HTLoad(request_, NO), HT_ERROR);
    EXPECT_EQ(loader.calls, 0);
    request_->anchor = anchor("zzz://h.dom/x");
    EXPECT_EQ(HTLoad(request_, NO), HT_NO_ACCESS_MODULE);
    EXPECT_EQ(loader.calls, 0);
}

TEST_F(HTAccessTest, SaveStreamComesFromTheProtocolWithMethodPut) {
    request_->anchor = anchor("testp://h.dom/save");
    HTStream* s = HTSaveStream(request_);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(request_->method, METHOD_PUT);
    s->put_string("body");
    s->free();
    EXPECT_EQ(save_sink.data, "body");
    EXPECT_EQ(save_sink.frees, 1);

    request_->anchor = anchor("http://h.dom/save");  // no save stream
    EXPECT_EQ(HTSaveStream(request_), nullptr);
    request_->anchor = anchor("zzz://h.dom/save");
    EXPECT_EQ(HTSaveStream(request_), nullptr);
    EXPECT_EQ(HTSaveStream(nullptr), nullptr);
    EXPECT_EQ(loader.calls, 0);
}

// The forbidden result needs a rule that refuses an address; the rule list
// is tested with its own module.

// ---------------------------------------------------------------------------
// HTLoadDocument

TEST_F(HTAccessTest, LoadDocumentResultsAndErrorPresentation) {
    struct Case { int status; BOOL push_error; BOOL result; int error_msgs; };
    const Case cases[] = {
        {HT_LOADED, NO, YES, 0},    {HT_LOADED, YES, YES, 1},       {HT_NO_DATA, NO, NO, 0},
        {HT_ERROR, YES, NO, 1},     {HT_INTERRUPTED, NO, NO, 0},    {-33, YES, NO, 1},
        {0, NO, NO, 0},
    };
    HTParentAnchor* a = anchor("testp://h.dom/doc");
    for (const auto& c : cases) {
        ResetTestHooks();
        loader.status = c.status;
        loader.push_error = c.push_error;
        request_->anchor = a;
        EXPECT_EQ(HTLoadDocument(request_, NO), c.result) << c.status;
        EXPECT_EQ(test_hooks.error_msg_calls, c.error_msgs) << c.status;
    }
    EXPECT_EQ(loader.calls, static_cast<int>(sizeof cases / sizeof cases[0]));
    EXPECT_EQ(HTLoadDocument(nullptr, NO), NO);
}

TEST_F(HTAccessTest, LoadDocumentSetsAMissingOutputFormat) {
    request_->anchor = anchor("testp://h.dom/format");
    request_->output_format = nullptr;
    HTLoadDocument(request_, NO);
    EXPECT_EQ(request_->output_format, HTAtom_for("kiv/present"));
}

TEST_F(HTAccessTest, AnErrorOfAnUnknownSchemeIsNotPresentedWithoutAnEntry) {
    // No access module: no entry on the stack, so the host is not called.
    EXPECT_FALSE(HTLoadAbsolute("zzz://h.dom/x", request_));
    anchors_.insert(request_->anchor);
    EXPECT_EQ(test_hooks.error_msg_calls, 0);
}

TEST_F(HTAccessTest, LogLineForEachLoadWithoutPasswords) {
    HTLogFile = tmpfile();
    ASSERT_NE(HTLogFile, nullptr);
    loader.status = HT_LOADED;
    EXPECT_TRUE(HTLoadAbsolute("testp://h.dom/ok", request_));
    anchors_.insert(request_->anchor);
    loader.status = HT_ERROR;
    EXPECT_FALSE(HTLoadAbsolute("testp://h.dom/bad", request_));
    anchors_.insert(request_->anchor);
    char client[] = "192.0.2.7";
    HTClientHost = client;
    loader.status = HT_NO_DATA;
    EXPECT_FALSE(HTLoadAbsolute("ftp://joe:secret@f.dom/x", request_));
    anchors_.insert(request_->anchor);
    EXPECT_EQ(loader.physical, "ftp://joe:secret@f.dom/x");  // only the log line hides it
    HTClientHost = nullptr;
    loader.status = HT_LOADED;
    EXPECT_TRUE(HTLoadAbsolute("http://:pw@h.dom/a:b@c", request_));
    anchors_.insert(request_->anchor);
    EXPECT_TRUE(HTLoadAbsolute("news:123@h.dom", request_));
    anchors_.insert(request_->anchor);

    std::string text = log_text();
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    const std::regex line(
        R"(^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4} (\S+) (GET|FAIL) (\S+)$)");
    std::vector<std::string> got;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string one = text.substr(start, end - start);
        std::smatch m;
        EXPECT_TRUE(std::regex_match(one, m, line)) << one;
        if (m.size() == 4) got.push_back(m[1].str() + " " + m[2].str() + " " + m[3].str());
        start = end + 1;
    }
    const std::vector<std::string> want = {
        "local GET testp://h.dom/ok",
        "local FAIL testp://h.dom/bad",
        "192.0.2.7 FAIL ftp://joe@f.dom/x",  // HT_NO_DATA is negative
        "local GET http://@h.dom/a:b@c",
        "local GET news:123@h.dom",  // no host part, so no password
    };
    EXPECT_EQ(got, want);
}

TEST_F(HTAccessTest, DocumentInMemoryIsShownAgainUnlessReloadIsForced) {
    int text = 0;
    HTParentAnchor* a = anchor("testp://h.dom/memory");
    HTAnchor_setDocument(a, &text);
    HTAnchor* child = HTAnchor_findAddress("testp://h.dom/memory#part");

    EXPECT_TRUE(HTLoadAnchor(a, request_));
    EXPECT_TRUE(HTLoadAnchor(child, request_));
    EXPECT_EQ(test_hooks.show_calls, 2);
    EXPECT_EQ(loader.calls, 0);

    HTForceReload = YES;
    EXPECT_TRUE(HTLoadAnchor(a, request_));
    EXPECT_EQ(test_hooks.show_calls, 2);
    EXPECT_EQ(loader.calls, 1);
    HTAnchor_setDocument(a, nullptr);
}

TEST_F(HTAccessTest, BindingAnAnchorSetsParentAndChild) {
    HTAnchor* child = HTAnchor_findAddress("testp://h.dom/bind#sec");
    anchors_.insert(HTAnchor_parent(child));
    EXPECT_TRUE(HTBindAnchor(child, request_));
    EXPECT_EQ(request_->anchor, HTAnchor_parent(child));
    EXPECT_EQ(request_->child_anchor, child);
    EXPECT_TRUE(HTBindAnchor(HTAnchor_parent(child), request_));
    EXPECT_EQ(request_->child_anchor, nullptr);
    EXPECT_FALSE(HTBindAnchor(nullptr, request_));
    EXPECT_EQ(loader.calls, 0);

    EXPECT_FALSE(HTLoadAnchor(nullptr, request_));
    EXPECT_FALSE(HTLoadAnchorKeepErrors(nullptr, request_));
    EXPECT_TRUE(HTLoadToStream("testp://h.dom/bind#sec", NO, request_));
    EXPECT_EQ(request_->child_anchor, child);
    EXPECT_EQ(loader.address, "testp://h.dom/bind");
}

TEST_F(HTAccessTest, KeepErrorsVariantKeepsTheStack) {
    HTAnchor* a = HTAnchor_findAddress("testp://h.dom/redirected");
    anchors_.insert(HTAnchor_parent(a));
    HTErrorAdd(request_, HTSev_Info, NO, HTErr_Moved, "x", 1, "here");
    EXPECT_TRUE(HTLoadAnchorKeepErrors(a, request_));
    EXPECT_TRUE(loader.error_stack_at_call);
    EXPECT_TRUE(HTLoadAnchor(a, request_));
    EXPECT_FALSE(loader.error_stack_at_call);
}

// A file for a cache item and the item on its anchor; removed with the
// anchor.
class HTAccessCacheTest : public HTAccessTest {
protected:
    HTCacheItem* add_item(HTParentAnchor* a, const char* format, const char* content) {
        char name[] = "/tmp/accesscache.XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        if (content) {
            EXPECT_EQ(::write(fd, content, strlen(content)), static_cast<ssize_t>(strlen(content)));
        }
        close(fd);
        if (!content) unlink(name);  // an item whose file is gone
        auto* item = static_cast<HTCacheItem*>(calloc(1, sizeof(HTCacheItem)));
        item->anchor = a;
        item->format = HTAtom_for(format);
        item->file_name = strdup(name);
        if (!a->cacheItems) a->cacheItems = HTList_new();
        HTList_addObject(a->cacheItems, item);
        if (!HTCacheItems) HTCacheItems = HTList_new();
        HTList_addObject(HTCacheItems, item);
        return item;
    }
};

TEST_F(HTAccessCacheTest, NewestReadableCacheItemIsServed) {
    HTParentAnchor* a = anchor("testp://h.dom/cached");
    add_item(a, "text/plain", "older copy");
    HTCacheItem* newest = add_item(a, "text/plain", "newest copy");
    StreamRecord sink;
    request_->output_stream = new RecordingStream(&sink);
    request_->output_format = HTAtom_for("text/plain");
    request_->anchor = a;
    EXPECT_TRUE(HTLoadDocument(request_, NO));
    EXPECT_EQ(sink.data, "newest copy");
    EXPECT_EQ(sink.frees, 1);
    EXPECT_EQ(request_->cache_item, newest);
    EXPECT_EQ(loader.calls, 0);
}

TEST_F(HTAccessCacheTest, UnreadableOrUnconvertibleItemsAreSkipped) {
    HTParentAnchor* a = anchor("testp://h.dom/skipped");
    HTCacheItem* good = add_item(a, "text/plain", "good copy");
    add_item(a, "image/x-none", "no conversion");
    HTCacheItem* gone = add_item(a, "text/plain", nullptr);
    StreamRecord sink;
    request_->output_stream = new RecordingStream(&sink);
    request_->output_format = HTAtom_for("text/plain");
    request_->anchor = a;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(HTLoadDocument(request_, NO));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string("***** Can't read cache file ") + gone->file_name + " !\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(sink.data, "good copy");
    EXPECT_EQ(sink.frees, 1);
    EXPECT_EQ(sink.aborts, 0);
    EXPECT_EQ(request_->cache_item, good);
    EXPECT_EQ(loader.calls, 0);
}

TEST_F(HTAccessCacheTest, ReadErrorInACacheFileAbortsAndIsReported) {
    HTParentAnchor* a = anchor("testp://h.dom/unreadable");
    TempDir dir("accesscachedir.");
    ASSERT_TRUE(dir.made());
    auto* item = static_cast<HTCacheItem*>(calloc(1, sizeof(HTCacheItem)));
    item->anchor = a;
    item->format = HTAtom_for("text/plain");
    item->file_name = strdup(dir.path().c_str());  // opens, but reading fails with EISDIR
    a->cacheItems = HTList_new();
    HTList_addObject(a->cacheItems, item);
    StreamRecord sink;
    request_->output_stream = new RecordingStream(&sink);
    request_->output_format = HTAtom_for("text/plain");
    request_->anchor = a;
    EXPECT_FALSE(HTLoadDocument(request_, NO));
    EXPECT_EQ(sink.aborts, 1);
    EXPECT_EQ(sink.frees, 0);
    EXPECT_EQ(loader.calls, 0);
    EXPECT_EQ(test_hooks.error_msg_calls, 1);
    auto* info = static_cast<HTErrorInfo*>(HTList_objectAt(request_->error_stack, 0));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->element, HTErr_System);
    EXPECT_STREQ(info->par, (std::string("System call `fread' failed: ") + strerror(EISDIR)).c_str());
    HTList_removeObject(a->cacheItems, item);
    free(item->file_name);
    free(item);
}

TEST_F(HTAccessCacheTest, ForcedReloadOrNoUsableItemGoesToTheNetwork) {
    HTParentAnchor* a = anchor("testp://h.dom/reloaded");
    add_item(a, "text/plain", "copy");
    StreamRecord sink;
    request_->output_stream = new RecordingStream(&sink);
    request_->output_format = HTAtom_for("text/plain");
    request_->anchor = a;
    HTForceReload = YES;
    EXPECT_TRUE(HTLoadDocument(request_, NO));
    EXPECT_EQ(loader.calls, 1);
    EXPECT_EQ(sink.data, "");
    EXPECT_EQ(request_->cache_item, nullptr);

    HTForceReload = NO;
    HTParentAnchor* b = anchor("testp://h.dom/nocopy");
    add_item(b, "text/plain", nullptr);
    request_->anchor = b;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(HTLoadDocument(request_, NO));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(loader.calls, 2);
    EXPECT_EQ(request_->cache_item, nullptr);
    request_->output_stream->free();
    EXPECT_EQ(sink.frees, 1);
}

TEST_F(HTAccessTest, PositiveStatusOtherThanLoadedIsAnInternalError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    loader.status = 42;
    EXPECT_EXIT(HTLoadAbsolute("testp://h.dom/broken", request_), testing::ExitedWithCode(-6996 & 0xFF),
                "Internal software error in Zent KIVLib version 2\\.17 \\*\\*\\*\\*\n\n"
                "(.|\n)*vexa-bugs@localhost(.|\n)*"
                "and the URL: testp://h\\.dom/broken that caused the problem, thanks!");
    loader.status = HT_REDIRECTED_ON_FLY;
    EXPECT_EXIT(HTLoadAbsolute("testp://h.dom/broken", request_), testing::ExitedWithCode(-6996 & 0xFF),
                "Internal software error");
}

// ---------------------------------------------------------------------------
// Relative loads, searches and the home page

TEST_F(HTAccessTest, RelativeNameIsStrippedAndResolvedAgainstHere) {
    HTParentAnchor* here = anchor("testp://h.dom/dir/a.html");
    EXPECT_TRUE(HTLoadRelative("  sub/b.html#frag \n", here, request_));
    anchors_.insert(request_->anchor);
    EXPECT_EQ(loader.physical, "testp://h.dom/dir/sub/b.html");
    EXPECT_EQ(request_->child_anchor, nullptr);  // the fragment is not kept
    EXPECT_FALSE(HTLoadRelative(nullptr, here, request_));
}

TEST_F(HTAccessTest, SearchEscapesTheKeywordsIntoTheQuery) {
    struct Case { const char* keywords; const char* index; const char* want; };
    const Case cases[] = {
        {"  two words \t", "testp://h.dom/idx?old", "testp://h.dom/idx?two+words"},
        {"a\tb\nc", "testp://h.dom/idx", "testp://h.dom/idx?a+b+c"},
        {"caf\xE9 1+1", "testp://h.dom/idx", "testp://h.dom/idx?caf%E9+1%2B1"},
        {"a*b-c.d@e_f/g?h&i=j%", "testp://h.dom/idx", "testp://h.dom/idx?a*b-c.d@e_f%2Fg%3Fh%26i%3Dj%25"},
        {"  ", "testp://h.dom/idx?q", "testp://h.dom/idx?"},
    };
    for (const auto& c : cases) {
        HTParentAnchor* here = anchor(c.index);
        EXPECT_TRUE(HTSearch(c.keywords, here, request_)) << c.keywords;
        anchors_.insert(request_->anchor);
        EXPECT_EQ(loader.physical, c.want) << c.keywords;
    }
    EXPECT_TRUE(HTSearchAbsolute("x y", "testp://h.dom/abs?z", request_));
    anchors_.insert(request_->anchor);
    EXPECT_EQ(loader.physical, "testp://h.dom/abs?x+y");
    EXPECT_FALSE(HTSearch(nullptr, anchor("testp://h.dom/idx"), request_));
}

TEST_F(HTAccessTest, HomeAnchorFromEnvironmentRemoteFileOrDefaults) {
    char name[] = "/tmp/kivremote.XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    const char line[] = "http://remote.dom/home.html\r\nsecond line\n";
    ASSERT_EQ(::write(fd, line, sizeof line - 1), static_cast<ssize_t>(sizeof line - 1));
    close(fd);
    char* saved_file = HTRemoteHomeFile;
    HTRemoteHomeFile = strdup(name);
    char client[] = "192.0.2.7";

    struct Case { const char* kiv_home; char* client; const char* file; const char* want; };
    const Case cases[] = {
        {nullptr, nullptr, name, "http://localhost/"},
        {nullptr, client, name, "http://remote.dom/home.html"},  // line end removed
        {nullptr, client, "/nonexistent/kiv-remote.url", "http://localhost/"},
        {"http://mine.dom/start", client, name, "http://mine.dom/start"},
        {"/home/joe/start.html", nullptr, name, "file:/home/joe/start.html"},
    };
    for (const auto& c : cases) {
        env_.set("KIV_HOME", nullptr);
        if (c.kiv_home) env_.set("KIV_HOME", c.kiv_home);
        HTClientHost = c.client;
        free(HTRemoteHomeFile);
        HTRemoteHomeFile = strdup(c.file);
        HTAnchor* home = HTHomeAnchor();
        ASSERT_NE(home, nullptr);
        char* address = HTAnchor_address(home);
        EXPECT_STREQ(address, c.want) << (c.kiv_home ? c.kiv_home : "-") << " " << c.file;
        free(address);
        anchors_.insert(HTAnchor_parent(home));
    }
    free(HTRemoteHomeFile);
    HTRemoteHomeFile = saved_file;
    unlink(name);
}

}  // namespace
