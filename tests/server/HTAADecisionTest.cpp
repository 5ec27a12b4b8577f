#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "ConfigTestUtil.h"
#include "HTAAProt.h"
#include "HTAAServ.h"
#include "HTAAUtil.h"
#include "HTConfigRules.h"
#include "HTDaemonDIR.h"
#include "HTFWriter.h"
#include "HTFormat.h"
#include "HTGroup.h"
#include "HTHandle.h"
#include "HTPasswd.h"
#include "timeutil.h"

namespace {

// A document tree with an open part, a password-protected part, a part
// under an access control list, a part open to one address, and the rules
// and setups that make them so.
class Decision : public ConfigTest {
protected:
    void SetUp() override {
        ConfigTest::SetUp();
        // Run as root, the tree is looked at as the serving user (nobody).
        ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
        docs_ = dir_.join("docs");
        for (const char* d : {"", "/dir", "/plain", "/prot", "/prot/dir", "/acl", "/noprot", "/local"})
            ASSERT_EQ(mkdir((docs_ + d).c_str(), 0755), 0) << d;
        for (const char* f : {"/index.html", "/dir/index.html", "/plain/a.txt", "/prot/secret.html",
                              "/prot/dir/index.html", "/acl/page.html", "/noprot/x.html", "/local/x.html"})
            write_file(docs_ + f, "<TITLE>t</TITLE>\n");
        write_file(docs_ + "/acl/.kiv_acl", "page.html : GET, HEAD : staff\npage.html : PUT : alice\n");
        write_file(docs_ + "/noprot/.kiv_acl", "* : GET : Anybody\n");

        std::string pw = dir_.join("passwd");
        std::string alice = take(HTAA_encryptPasswd("wonderland"));
        std::string bob = take(HTAA_encryptPasswd("builder"));
        write_file(pw, "alice:" + alice + ":Alice\nbob:" + bob + "\n");
        std::string groups = dir_.join("groups");
        write_file(groups, "staff: bob, carol\n");
        std::string common = "AuthType: Basic\nPasswordFile: " + pw + "\nGroupFile: " + groups + "\n";
        std::string prot = Config("prot.setup", common + "ServerId: TestServer\nGetMask: staff\n");
        std::string acl = Config("acl.setup", common + "ServerId: AclRealm\n");
        std::string local = Config("local.setup", "GetMask: @127.0.0.1\n");

        HTAppendRule(HT_Redirect, "/old/*", "http://elsewhere.example/new/*");
        HTAppendRule(HT_Redirect, "/broken/*", nullptr);
        HTAppendRule(HT_Fail, "/private/*", nullptr);
        HTAddProtRule(HT_Protect, "/prot/*", prot.c_str(), nullptr);
        HTAddProtRule(HT_Protect, "/acl/*", acl.c_str(), nullptr);
        HTAddProtRule(HT_Protect, "/local/*", local.c_str(), nullptr);
        HTAddProtRule(HT_Protect, "/bare/*", nullptr, nullptr);
        HTAddProtRule(HT_Protect, "http://denied.example/*", local.c_str(), nullptr);
        HTAppendRule(HT_Pass, "http:*", nullptr);
        HTAppendRule(HT_Pass, "/~*", nullptr);
        HTAppendRule(HT_Pass, "/*", (docs_ + "/*").c_str());
        HTSACopy(&HTDaemonSettings.UserDir, "public_html");
        request_ = HTRequest_new();
        // What negotiation may choose from.
        HTSetConversion(request_->conversions, "text/html", "*/*", HTPassThrough, 1.0f, 0, 0);
        HTSetConversion(request_->conversions, "text/plain", "*/*", HTPassThrough, 0.5f, 0, 0);
        HTSetConversion(request_->conversions, "application/x-sh", "*/*", HTPassThrough, 0.4f, 0, 0);
    }
    void TearDown() override {
        HTRequest_delete(request_);
        free(HTConn.remoteAddr);
        HTConn.remoteAddr = nullptr;
        reset_request_state();
        ConfigTest::TearDown();
    }

    // Checks one request; its outcome, reply status and reason.
    int Check(HTMethod method, const char* url, const char* client = "127.0.0.1", const char* credentials = nullptr) {
        reset_request_state();
        HTRequest_clear(request_);
        request_->method = method;
        HTSACopy(&HTConn.remoteAddr, client);
        HTReq.url = strdup(url);
        if (credentials) {
            request_->auth_scheme = HTAA_BASIC;
            HTReq.authParams = strdup(base64(credentials).c_str());
        }
        split_request_url();
        status_ = HTAA_checkRequest(request_);
        EXPECT_EQ(HTReply.status, status_) << url;
        EXPECT_STREQ(HTReq.reason, HTAA_reasonText(request_));
        return HTReq.aaStatus;
    }

    std::string docs_;
    HTRequest* request_ = nullptr;
    int status_ = 0;
};

TEST_F(Decision, EveryRequestGetsOneOutcomeAndItsStatus) {
    struct Case {
        HTMethod method;
        const char* url;
        const char* client;
        const char* credentials;
        int outcome;
        int status;
    };
    const Case cases[] = {
        {METHOD_GET, "/index.html", "127.0.0.1", nullptr, HTAA_OK, 200},
        {METHOD_HEAD, "/index.html", "127.0.0.1", nullptr, HTAA_OK, 200},
        {METHOD_GET, "/plain", "127.0.0.1", nullptr, HTAA_OK_REDIRECT, 302},  // a directory: always the slash
        {METHOD_GET, "/plain/", "127.0.0.1", nullptr, HTAA_OK, 200},
        {METHOD_GET, "/plain/a.txt/", "127.0.0.1", nullptr, HTAA_MULTI_FAILED, 404},
        {METHOD_GET, "http://open.example/x", "127.0.0.1", nullptr, HTAA_OK_GATEWAY, 200},
        {METHOD_GET, "/dir", "127.0.0.1", nullptr, HTAA_OK_REDIRECT, 302},
        {METHOD_GET, "/old/x", "127.0.0.1", nullptr, HTAA_OK_REDIRECT, 302},
        {METHOD_GET, "/prot/secret.html", "127.0.0.1", nullptr, HTAA_NOT_AUTHORIZED, 401},
        {METHOD_GET, "/prot/secret.html", "127.0.0.1", "alice:wonderland", HTAA_NOT_AUTHORIZED, 401},
        {METHOD_GET, "/prot/secret.html", "127.0.0.1", "bob:wrong", HTAA_NOT_AUTHORIZED, 401},
        {METHOD_GET, "/prot/secret.html", "127.0.0.1", "bob:builder", HTAA_OK, 200},
        {METHOD_GET, "/local/x.html", "127.0.0.2", nullptr, HTAA_IP_MASK, 403},
        {METHOD_GET, "/local/x.html", "127.0.0.1", nullptr, HTAA_OK, 200},
        {METHOD_GET, "http://denied.example/x", "127.0.0.2", nullptr, HTAA_IP_MASK_PROXY, 403},
        {METHOD_GET, "http://denied.example/x", "127.0.0.1", nullptr, HTAA_OK_GATEWAY, 200},
        {METHOD_GET, "/private/x", "127.0.0.1", nullptr, HTAA_BY_RULE, 403},
        {METHOD_POST, "/local/x.html", "127.0.0.1", nullptr, HTAA_NO_ACL, 403},
        {METHOD_GET, "/acl/page.html", "127.0.0.1", "bob:builder", HTAA_OK, 200},
        {METHOD_GET, "/acl/page.html", "127.0.0.1", "alice:wonderland", HTAA_NOT_AUTHORIZED, 401},
        {METHOD_PUT, "/acl/page.html", "127.0.0.1", "alice:wonderland", HTAA_OK, 200},
        {METHOD_PUT, "/acl/page.html", "127.0.0.1", "bob:builder", HTAA_NOT_AUTHORIZED, 401},
        {METHOD_POST, "/acl/page.html", "127.0.0.1", "bob:builder", HTAA_NO_ENTRY, 403},
        {METHOD_DELETE, "/acl/page.html", "127.0.0.1", "alice:wonderland", HTAA_NO_ENTRY, 403},
        {METHOD_GET, "/noprot/x.html", "127.0.0.1", nullptr, HTAA_SETUP_ERROR, 403},
        {METHOD_GET, "/bare/x", "127.0.0.1", nullptr, HTAA_SETUP_ERROR, 403},
        {METHOD_GET, "/broken/x", "127.0.0.1", nullptr, HTAA_INVALID_REDIRECT, 403},
        {METHOD_GET, "/~no-such-user-vexa/x", "127.0.0.1", nullptr, HTAA_INVALID_USER, 403},
        {METHOD_PUT, "/index.html", "127.0.0.1", nullptr, HTAA_NOT_ALLOWED, 403},
        {METHOD_DELETE, "/index.html", "127.0.0.1", nullptr, HTAA_NOT_ALLOWED, 403},
        {METHOD_GET, "/missing.html", "127.0.0.1", nullptr, HTAA_MULTI_FAILED, 404},
        // A POST of a missing file is authorized on its name alone.
        {METHOD_POST, "/missing.html", "127.0.0.1", nullptr, HTAA_OK, 200},
        // In a protected tree a client without credentials learns nothing.
        {METHOD_GET, "/prot/missing.html", "127.0.0.1", nullptr, HTAA_NOT_AUTHORIZED, 401},
        {METHOD_GET, "/prot/missing.html", "127.0.0.1", "bob:builder", HTAA_MULTI_FAILED, 404},
        {METHOD_GET, "/prot/dir", "127.0.0.1", nullptr, HTAA_NOT_AUTHORIZED, 401},
        {METHOD_GET, "/prot/dir", "127.0.0.1", "bob:builder", HTAA_OK_REDIRECT, 302},
        // The access control list itself is never served.
        {METHOD_GET, "/acl/.kiv_acl", "127.0.0.1", "bob:builder", HTAA_BY_RULE, 403},
        {METHOD_GET, "/noprot/.kiv_acl", "127.0.0.1", nullptr, HTAA_BY_RULE, 403},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Check(c.method, c.url, c.client, c.credentials), c.outcome)
            << HTMethod_name(c.method) << " " << c.url << " from " << c.client << " as "
            << (c.credentials ? c.credentials : "-");
        EXPECT_EQ(status_, c.status) << c.url;
    }
}

// A rule's local name written with the scheme "file" in any case names a
// local file, under its directory's access control list: never a document
// of another server, which no list would guard.
// A user refused is named in the lines logged of the refusal, whether the
// password was wrong or the user is not one the mask admits; a user never
// checked is not.
TEST_F(Decision, ARefusedUserIsNamedInTheLogLines) {
    struct Case {
        const char* url;
        const char* credentials;
        const char* named;  // NULL: no user
    };
    const Case cases[] = {
        {"/prot/secret.html", "alice:wonderland", "alice"},
        {"/prot/secret.html", "bob:wrong", "bob"},
        {"/prot/secret.html", "nosuch:x", "nosuch"},
        {"/prot/secret.html", "bob:builder", "bob"},
        {"/prot/secret.html", nullptr, nullptr},
        {"/index.html", "carol:x", nullptr},
    };
    for (const Case& c : cases) {
        Check(METHOD_GET, c.url, "127.0.0.1", c.credentials);
        const std::string line = HTLog_errorLine("refused", nullptr, aa_status_log_name());
        const std::string user = c.named ? std::string(" user: ") + c.named + "]" : "";
        if (c.named)
            EXPECT_NE(line.find(user), std::string::npos) << c.url << " as " << c.credentials << ": " << line;
        else
            EXPECT_EQ(line.find(" user: "), std::string::npos) << c.url << ": " << line;
    }
}

TEST_F(Decision, AFileNameInAnyCaseIsDecidedAsALocalFile) {
    for (const char* scheme : {"file:", "FILE:", "File:"}) {
        HTPrependPass("/by-scheme/*", (std::string(scheme) + docs_ + "/acl/*").c_str());
        EXPECT_EQ(Check(METHOD_GET, "/by-scheme/page.html"), HTAA_SETUP_ERROR) << scheme;
        EXPECT_EQ(status_, 403) << scheme;
        EXPECT_EQ(std::string(HTReq.translated), docs_ + "/acl/page.html") << scheme;
    }
}

TEST_F(Decision, ResolvedNamesCarryTheirHeadersAndRedirectsKeepTheQuery) {
    ASSERT_EQ(Check(METHOD_GET, "/index.html"), HTAA_OK);
    EXPECT_EQ(HTReq.translated, docs_ + "/index.html");
    EXPECT_STREQ(atom_name(request_->content_type), "text/html");
    EXPECT_EQ(HTReply.contentLength, 17);
    ASSERT_NE(HTReq.lastModified, nullptr);
    EXPECT_NE(parse_http_time(HTReq.lastModified), 0);
    EXPECT_EQ(take(HTStrDup(HTReq.metaFile, "t", "t")), docs_ + "/.web/index.html.meta");

    ASSERT_EQ(Check(METHOD_GET, "/dir?a+b"), HTAA_OK_REDIRECT);
    EXPECT_STREQ(HTReq.location, "/dir/?a+b");
    EXPECT_STREQ(HTReq.reason, "Found");

    ASSERT_EQ(Check(METHOD_GET, "http://open.example/a b/c?x=1"), HTAA_OK_GATEWAY);
    EXPECT_STREQ(HTReq.translated, "http://open.example/a%20b/c?x=1");
    // The escapes of the client's address stay as they came.
    ASSERT_EQ(Check(METHOD_GET, "http://open.example/x%2Fy/h%23a%3Fb%25"), HTAA_OK_GATEWAY);
    EXPECT_STREQ(HTReq.translated, "http://open.example/x%2Fy/h%23a%3Fb%25");

    ASSERT_EQ(Check(METHOD_GET, "/missing.html"), HTAA_MULTI_FAILED);
    EXPECT_STREQ(HTReq.reason, "Not found - file doesn't exist or is read protected [even tried multi]");
}

TEST_F(Decision, UnauthorizedRepliesOfferTheProtectionsSchemes) {
    ASSERT_EQ(Check(METHOD_GET, "/prot/secret.html"), HTAA_NOT_AUTHORIZED);
    EXPECT_EQ(take(HTAA_composeAuthHeaders(request_)), "WWW-Authenticate: Basic realm=\"TestServer\"\r\n");
    ASSERT_EQ(Check(METHOD_GET, "/index.html"), HTAA_OK);
    EXPECT_EQ(HTAA_composeAuthHeaders(request_), nullptr);  // nothing protected

    HTAAProt* setup = HTAAProt_new(Config("pubkey.setup", "Auth: Pubkey, Basic\n").c_str(), nullptr);
    EXPECT_STREQ(realm_parameters(HTAA_BASIC, setup), "realm=\"UNKNOWN\"");
    EXPECT_STREQ(realm_parameters(HTAA_PUBKEY, setup), "realm=\"UNKNOWN\", key=\"PUBKEY-NOT-IMPLEMENTED\"");
    EXPECT_EQ(realm_parameters(HTAA_KERBEROS_V4, setup), nullptr);
    HTReq.currentProt = setup;
    EXPECT_EQ(take(HTAA_composeAuthHeaders(request_)),
              "WWW-Authenticate: Basic realm=\"UNKNOWN\"\r\n"
              "WWW-Authenticate: Pubkey realm=\"UNKNOWN\", key=\"PUBKEY-NOT-IMPLEMENTED\"\r\n");
    HTReq.currentProt = nullptr;
}

TEST_F(Decision, WritingMethodsNeedTheProtectionPutNeeds) {
    std::string pw = dir_.join("passwd");
    std::string groups = dir_.join("groups");
    std::string setup = Config("write.setup", "AuthType: Basic\nPasswordFile: " + pw + "\nGroupFile: " + groups +
                                                  "\nGetMask: Anybody\nPutMask: alice\nMask: Anybody\n");
    ASSERT_EQ(mkdir((docs_ + "/w").c_str(), 0755), 0);
    clear_rules();
    HTAddProtRule(HT_Protect, "/w/*", setup.c_str(), nullptr);
    HTAppendRule(HT_Pass, "/*", (docs_ + "/*").c_str());
    struct Case { HTMethod method; const char* url; const char* credentials; int outcome; };
    const Case cases[] = {
        // Unprotected: refused, CHECKIN as well, for it runs the PUT script.
        {METHOD_PUT, "/index.html", nullptr, HTAA_NOT_ALLOWED},
        {METHOD_CHECKIN, "/index.html", nullptr, HTAA_NOT_ALLOWED},
        {METHOD_DELETE, "/index.html", nullptr, HTAA_NOT_ALLOWED},
        // Protected: CHECKIN takes the PUT mask, not the general one.
        {METHOD_PUT, "/w/x.html", "bob:builder", HTAA_NOT_AUTHORIZED},
        {METHOD_CHECKIN, "/w/x.html", "bob:builder", HTAA_NOT_AUTHORIZED},
        {METHOD_CHECKIN, "/w/x.html", "alice:wonderland", HTAA_OK},
        {METHOD_POST, "/w/x.html", "bob:builder", HTAA_OK},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Check(c.method, c.url, "127.0.0.1", c.credentials), c.outcome)
            << HTMethod_name(c.method) << " " << c.url << " as " << (c.credentials ? c.credentials : "-");
    // In a directory with an access list, CHECKIN needs an entry for PUT.
    clear_rules();
    HTAddProtRule(HT_Protect, "/acl/*", dir_.join("acl.setup").c_str(), nullptr);
    HTAppendRule(HT_Pass, "/*", (docs_ + "/*").c_str());
    EXPECT_EQ(Check(METHOD_CHECKIN, "/acl/page.html", "127.0.0.1", "alice:wonderland"), HTAA_OK);
    EXPECT_EQ(Check(METHOD_CHECKIN, "/acl/page.html", "127.0.0.1", "bob:builder"), HTAA_NOT_AUTHORIZED);
}

TEST_F(Decision, WhatNegotiationPicksIsDecidedUnderItsOwnName) {
    for (const char* d : {"/neg", "/neg/wdir"}) ASSERT_EQ(mkdir((docs_ + d).c_str(), 0755), 0);
    for (const char* f : {"/neg/notes.txt", "/neg/s.html", "/neg/both.html", "/neg/both.c", "/neg/t.sh",
                          "/neg/wdir/index.html", "/neg/open.html", "/neg/elsewhere.html"})
        write_file(docs_ + f, "<TITLE>t</TITLE>\n");
    clear_rules();
    HTAppendRule(HT_Fail, "/*.txt", nullptr);
    HTAppendRule(HT_Exec, "/neg/*.sh", (docs_ + "/neg/*.sh").c_str());
    HTAddProtRule(HT_Protect, "/neg/*.html", dir_.join("prot.setup").c_str(), nullptr);
    HTAppendRule(HT_Map, "/neg/elsewhere.html", "/neg/open.html");
    HTAppendRule(HT_Pass, "/*", (docs_ + "/*").c_str());

    struct Case { const char* url; const char* credentials; int outcome; const char* served; };
    const Case cases[] = {
        {"/neg/notes", nullptr, HTAA_BY_RULE, nullptr},
        {"/neg/notes.multi", nullptr, HTAA_BY_RULE, nullptr},
        {"/neg/notes.txt", nullptr, HTAA_BY_RULE, nullptr},
        {"/neg/s", nullptr, HTAA_NOT_AUTHORIZED, nullptr},
        {"/neg/s.multi", nullptr, HTAA_NOT_AUTHORIZED, nullptr},
        {"/neg/s", "bob:builder", HTAA_OK, "/neg/s.html"},
        // A refused variant is passed over for the next one.
        {"/neg/both", nullptr, HTAA_OK, "/neg/both.c"},
        {"/neg/both", "bob:builder", HTAA_OK, "/neg/both.html"},
        // A script is never sent as a document.
        {"/neg/t", nullptr, HTAA_BY_RULE, nullptr},
        // A name the rules send elsewhere is not served in its own place.
        {"/neg/elsewhere", nullptr, HTAA_BY_RULE, nullptr},
        // A welcome page is decided like the page itself.
        {"/neg/wdir/", nullptr, HTAA_NOT_AUTHORIZED, nullptr},
        {"/neg/wdir/", "bob:builder", HTAA_OK, "/neg/wdir//index.html"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Check(METHOD_GET, c.url, "127.0.0.1", c.credentials), c.outcome)
            << c.url << " as " << (c.credentials ? c.credentials : "-");
        if (c.served) {
            EXPECT_EQ(HTReq.translated, docs_ + c.served) << c.url;
            EXPECT_STREQ(HTReq.path, c.url) << c.url;
        }
        if (c.outcome == HTAA_NOT_AUTHORIZED) {
            // The refusal offers the protection of the variant it refused.
            EXPECT_EQ(take(HTAA_composeAuthHeaders(request_)), "WWW-Authenticate: Basic realm=\"TestServer\"\r\n")
                << c.url;
        }
    }
    // The variant's headers are the variant's.
    ASSERT_EQ(Check(METHOD_GET, "/neg/both"), HTAA_OK);
    EXPECT_STREQ(atom_name(request_->content_type), "text/plain");
    EXPECT_EQ(take(HTStrDup(HTReq.metaFile, "t", "t")), docs_ + "/neg/.web/both.c.meta");
}

// A tree where a name with a slash after it could reach a file its own name
// keeps from the client: an access control list under masks that let both
// users in, a suffix Protect, a suffix Fail, a DefProt with an access
// control list, and a script that is handed its extra path.
class SlashAfterName : public Decision {
protected:
    void SetUp() override {
        Decision::SetUp();
        for (const char* d : {"/w", "/w/sub", "/sfx", "/notes", "/d", "/cgi"})
            ASSERT_EQ(mkdir((docs_ + d).c_str(), 0755), 0) << d;
        for (const char* f : {"/w/a.txt", "/w/b.txt", "/w/sub/c.txt", "/sfx/a.txt", "/sfx/b.html", "/notes/old.bak",
                              "/notes/new.txt", "/d/a.txt", "/d/b.txt", "/cgi/show"})
            write_file(docs_ + f, "<TITLE>t</TITLE>\n");
        write_file(docs_ + "/w/.kiv_acl",
                   "a.txt : GET, HEAD, PUT, POST, DELETE : alice\n"
                   "b.txt : GET, HEAD, PUT, POST, DELETE : alice, bob\n"
                   "sub : PUT, POST, DELETE : alice\n");
        write_file(docs_ + "/d/.kiv_acl", "a.txt : GET, HEAD, POST : alice\nb.txt : GET, HEAD, POST : alice, bob\n");
        std::string common =
            "AuthType: Basic\nPasswordFile: " + dir_.join("passwd") + "\nGroupFile: " + dir_.join("both") + "\n";
        write_file(dir_.join("both"), "both: alice, bob\n");
        std::string masks;
        for (const char* m : {"GET", "PUT", "POST", "DELETE"}) masks += std::string(m) + "-Mask: both\n";
        std::string w = Config("w.setup", common + "ServerId: W\n" + masks);
        std::string sfx = Config("sfx.setup", common + "ServerId: Sfx\nGetMask: alice\nPutMask: alice\n");
        std::string open = Config("open.setup", "GetMask: Anybody\nPutMask: Anybody\nPostMask: Anybody\n"
                                                "DeleteMask: Anybody\n");
        std::string d = Config("d.setup", common + "ServerId: D\n");
        clear_rules();
        HTAppendRule(HT_Exec, "/cgi/*", (docs_ + "/cgi/*").c_str());
        HTAppendRule(HT_Fail, "/notes/*.bak", nullptr);
        HTAddProtRule(HT_Protect, "/notes/*", open.c_str(), nullptr);
        HTAddProtRule(HT_Protect, "/sfx/*", open.c_str(), nullptr);
        HTAddProtRule(HT_Protect, "/sfx/*.txt", sfx.c_str(), nullptr);
        HTAddProtRule(HT_Protect, "/w/*", w.c_str(), nullptr);
        HTAddProtRule(HT_DefProt, "/d/*", d.c_str(), nullptr);
        HTAppendRule(HT_Pass, "/*", (docs_ + "/*").c_str());
    }
};

TEST_F(SlashAfterName, ANameWithASlashAfterItIsADirectoryOrNothing) {
    // method, address, credentials, outcome, and the PATH_TRANSLATED a
    // script is handed (relative to the documents; nullptr: none).
    struct Case { HTMethod method; const char* url; const char* credentials; int outcome; const char* handed; };
    const char* alice = "alice:wonderland";
    const char* bob = "bob:builder";
    const Case cases[] = {
        // The file under its own name.
        {METHOD_PUT, "/w/a.txt", bob, HTAA_NOT_AUTHORIZED, nullptr},
        {METHOD_PUT, "/w/a.txt", alice, HTAA_OK, nullptr},
        {METHOD_GET, "/cgi/show/w/a.txt", alice, HTAA_OK, "/w/a.txt"},
        {METHOD_GET, "/cgi/show/w/a.txt", bob, HTAA_OK, nullptr},
        // With a slash after it, in every spelling, for every method.
        {METHOD_PUT, "/w/a.txt/", bob, HTAA_NOT_FOUND, nullptr},
        {METHOD_PUT, "/w/a.txt%2F", bob, HTAA_NOT_FOUND, nullptr},
        {METHOD_CHECKIN, "/w/a.txt/./", bob, HTAA_NOT_FOUND, nullptr},
        {METHOD_DELETE, "/w/a.txt//", bob, HTAA_NOT_FOUND, nullptr},
        {METHOD_POST, "/w/a.txt%2f", bob, HTAA_NOT_FOUND, nullptr},
        {METHOD_PUT, "/w/a.txt/", alice, HTAA_NOT_FOUND, nullptr},
        {METHOD_PUT, "/w/new.txt/", alice, HTAA_NOT_FOUND, nullptr},
        {METHOD_GET, "/w/a.txt/", alice, HTAA_MULTI_FAILED, nullptr},  // as before
        {METHOD_PUT, "/sfx/a.txt/", nullptr, HTAA_NOT_FOUND, nullptr},
        {METHOD_DELETE, "/notes/old.bak%2F", nullptr, HTAA_NOT_FOUND, nullptr},
        {METHOD_GET, "/cgi/show/w/a.txt/", bob, HTAA_OK, nullptr},
        {METHOD_GET, "/cgi/show/w/a.txt%2F", alice, HTAA_OK, nullptr},
        {METHOD_POST, "/cgi/show/w/a.txt/", bob, HTAA_OK, nullptr},
        {METHOD_GET, "/cgi/show/d/a.txt/", bob, HTAA_OK, nullptr},
        {METHOD_GET, "/cgi/show/sfx/a.txt/", nullptr, HTAA_OK, nullptr},
        {METHOD_GET, "/cgi/show/notes/old.bak/.//", nullptr, HTAA_OK, nullptr},
        // The access control list, in any spelling.
        {METHOD_PUT, "/w/.kiv_acl/", alice, HTAA_BY_RULE, nullptr},
        {METHOD_POST, "/w/.kiv_acl%2F", alice, HTAA_BY_RULE, nullptr},
        {METHOD_GET, "/cgi/show/w/.kiv_acl/", alice, HTAA_OK, nullptr},
        {METHOD_GET, "/cgi/show/d/.kiv_acl%2F", alice, HTAA_OK, nullptr},
        // A directory: GET and HEAD act on it under the slash; other methods
        // must be let in to it under its name without the slash as well.
        {METHOD_GET, "/cgi/show/w/sub/", bob, HTAA_OK, "/w/sub/"},
        {METHOD_DELETE, "/w/sub", bob, HTAA_NOT_AUTHORIZED, nullptr},
        {METHOD_DELETE, "/w/sub/", bob, HTAA_NOT_AUTHORIZED, nullptr},
        {METHOD_DELETE, "/w/sub/", alice, HTAA_OK, nullptr},
        {METHOD_POST, "/w/sub%2F", alice, HTAA_OK, nullptr},
        {METHOD_POST, "/", nullptr, HTAA_OK, nullptr},  // the root has no other name
    };
    for (const auto& c : cases) {
        const std::string what = std::string(HTMethod_name(c.method)) + " " + c.url + " as " +
                                 (c.credentials ? c.credentials : "-");
        EXPECT_EQ(Check(c.method, c.url, "127.0.0.1", c.credentials), c.outcome) << what;
        if (c.handed)
            EXPECT_EQ(HTReq.pathTranslated ? std::string(HTReq.pathTranslated) : "-", docs_ + c.handed) << what;
        else
            EXPECT_EQ(HTReq.pathTranslated, nullptr) << what;
    }
}

// A directory named without its slash, by a script's path information, a
// method or a variant, is let in only when its name with the slash is: the
// protection of what is in it, its access control list and a Fail rule for
// it hold under either name.
TEST_F(SlashAfterName, ADirectoryIsJudgedUnderItsNameWithTheSlash) {
    for (const char* d : {"/f", "/g", "/v.html"}) ASSERT_EQ(mkdir((docs_ + d).c_str(), 0755), 0) << d;
    write_file(docs_ + "/v.html/x.txt", "x\n");
    std::string masks;
    for (const char* m : {"GET", "PUT", "POST", "DELETE"}) masks += std::string(m) + "-Mask: Anybody\n";
    std::string anybody = Config("anybody.setup", masks);
    clear_rules();
    HTAppendRule(HT_Exec, "/cgi/*", (docs_ + "/cgi/*").c_str());
    HTAppendRule(HT_Fail, "/f/*", nullptr);
    HTAddProtRule(HT_Protect, "/w/*", dir_.join("w.setup").c_str(), nullptr);
    HTAddProtRule(HT_Protect, "/g/*", dir_.join("w.setup").c_str(), nullptr);
    HTAddProtRule(HT_Protect, "/v.html/*", dir_.join("w.setup").c_str(), nullptr);
    HTAddProtRule(HT_DefProt, "/d/*", dir_.join("d.setup").c_str(), nullptr);
    HTAddProtRule(HT_DefProt, "/*", anybody.c_str(), nullptr);
    HTAppendRule(HT_Pass, "/*", (docs_ + "/*").c_str());

    struct Case { HTMethod method; const char* url; const char* credentials; int outcome; const char* handed; };
    const char* alice = "alice:wonderland";
    const Case cases[] = {
        // A protected directory, in every spelling of its bare name.
        {METHOD_GET, "/cgi/show/g", nullptr, HTAA_OK, nullptr},
        {METHOD_GET, "/cgi/show/g/.", nullptr, HTAA_OK, nullptr},
        {METHOD_GET, "/cgi/show/g/%2e", nullptr, HTAA_OK, nullptr},
        {METHOD_GET, "/cgi/show/g/x/..", nullptr, HTAA_OK, nullptr},
        {METHOD_GET, "/cgi/show/g%2f.", nullptr, HTAA_OK, nullptr},
        {METHOD_GET, "/cgi/show/w/a.txt/..", nullptr, HTAA_OK, nullptr},
        {METHOD_POST, "/cgi/show/g", nullptr, HTAA_OK, nullptr},
        {METHOD_GET, "/cgi/show/g/", nullptr, HTAA_OK, nullptr},
        {METHOD_GET, "/cgi/show/g", alice, HTAA_OK, "/g"},
        {METHOD_GET, "/cgi/show/g/", alice, HTAA_OK, "/g/"},
        // A directory under an access control list, and a failed one.
        {METHOD_GET, "/cgi/show/d", alice, HTAA_OK, nullptr},
        {METHOD_GET, "/cgi/show/d/.", nullptr, HTAA_OK, nullptr},
        {METHOD_GET, "/cgi/show/f", nullptr, HTAA_OK, nullptr},
        {METHOD_GET, "/cgi/show/f/x/..", nullptr, HTAA_OK, nullptr},
        // An open directory is handed as before.
        {METHOD_GET, "/cgi/show/plain", nullptr, HTAA_OK, "/plain"},
        // A method on the bare name of a directory.
        {METHOD_DELETE, "/g", nullptr, HTAA_NOT_AUTHORIZED, nullptr},
        {METHOD_DELETE, "/g/.", nullptr, HTAA_NOT_AUTHORIZED, nullptr},
        {METHOD_POST, "/g", nullptr, HTAA_NOT_AUTHORIZED, nullptr},
        {METHOD_DELETE, "/f", nullptr, HTAA_BY_RULE, nullptr},
        {METHOD_DELETE, "/g", alice, HTAA_OK, nullptr},
        {METHOD_DELETE, "/plain", nullptr, HTAA_OK, nullptr},
        // A directory offered as a variant of a name.
        {METHOD_GET, "/v", nullptr, HTAA_NOT_AUTHORIZED, nullptr},
        {METHOD_GET, "/v.multi", nullptr, HTAA_NOT_AUTHORIZED, nullptr},
        {METHOD_GET, "/g", nullptr, HTAA_NOT_AUTHORIZED, nullptr},
        {METHOD_GET, "/g", alice, HTAA_OK_REDIRECT, nullptr},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(HTMethod_name(c.method)) + " " + c.url + " as " +
                                 (c.credentials ? c.credentials : "-");
        EXPECT_EQ(Check(c.method, c.url, "127.0.0.1", c.credentials), c.outcome) << what;
        if (c.handed)
            EXPECT_EQ(HTReq.pathTranslated ? std::string(HTReq.pathTranslated) : "-", docs_ + c.handed) << what;
        else
            EXPECT_EQ(HTReq.pathTranslated, nullptr) << what;
    }
}

// The file a handler reaches from a name: the name tidied as a file system
// path is, lexically (empty and "." segments dropped, ".." taken back).
std::string tidied(const std::string& name) {
    std::vector<std::string> kept;
    size_t from = 0;
    while (from <= name.size()) {
        size_t slash = name.find('/', from);
        if (slash == std::string::npos) slash = name.size();
        std::string segment = name.substr(from, slash - from);
        if (segment == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (!segment.empty() && segment != ".") {
            kept.push_back(segment);
        }
        from = slash + 1;
    }
    std::string out;
    for (const auto& segment : kept) out += "/" + segment;
    return out.empty() ? "/" : out;
}

// Every spelling of every name, asked with every method by each client: a
// request that is let in reaches (through the name a handler or a script
// is handed, tidied) only a file that a request for that file under its
// own name would be let in to, and never an access control list.
TEST_F(SlashAfterName, NoSpellingReachesAFileItsOwnNameKeeps) {
    const char* names[] = {"w", "d", "w/a.txt", "w/b.txt", "w/sub", "w/sub/c.txt", "w/.kiv_acl", "w/new.txt", "sfx/a.txt",
                           "sfx/b.html", "sfx/b", "notes/old.bak", "notes/new.txt", "d/a.txt", "d/b.txt",
                           "d/.kiv_acl", "index.html", ""};
    const char* slashes[] = {"/", "//", "%2F"};
    const char* endings[] = {"", "/", "%2f", "/.", "/./", "/%2E/", "/x/.."};
    const HTMethod methods[] = {METHOD_GET, METHOD_HEAD, METHOD_POST, METHOD_PUT, METHOD_DELETE, METHOD_CHECKIN};
    const char* clients[] = {nullptr, "alice:wonderland", "bob:builder"};
    const std::string root = tidied(docs_);

    int let_in = 0;
    int scripts_handed = 0;
    for (const char* name : names)
        for (const char* slash : slashes)
            for (const char* ending : endings)
                for (bool script : {false, true})
                    for (HTMethod method : methods)
                        for (const char* client : clients) {
                            std::string spelled = std::string("/") + name;
                            for (size_t at = 0; (at = spelled.find('/', at)) != std::string::npos;
                                 at += strlen(slash))
                                spelled.replace(at, 1, slash);
                            spelled = (script ? "/cgi/show" : "") + spelled + ending;
                            const std::string what = std::string(HTMethod_name(method)) + " " + spelled + " as " +
                                                     (client ? client : "-");
                            if (Check(method, spelled.c_str(), "127.0.0.1", client) != HTAA_OK) continue;
                            ++let_in;
                            const char* acted = script ? HTReq.pathTranslated : HTReq.translated;
                            if (!acted) continue;
                            scripts_handed += script;
                            std::string reached = tidied(acted);
                            ASSERT_TRUE(reached == root || reached.compare(0, root.size() + 1, root + "/") == 0)
                                << what << " reached " << reached;
                            std::string own = reached.substr(root.size());
                            EXPECT_NE(own.size() >= 9 ? own.substr(own.size() - 9) : own, "/.kiv_acl")
                                << what << " reached " << reached;

                            // The file under its own name, judged as the
                            // method that acts on it: a script's extra path
                            // asked with POST is read as a GET reads it.
                            HTMethod judged = script && method == METHOD_POST ? METHOD_GET : method;
                            bool reads = judged == METHOD_GET || judged == METHOD_HEAD;
                            struct stat st {};
                            bool directory = stat(reached.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
                            if (reads && directory && (own.empty() || own.back() != '/')) own += "/";
                            if (own.empty()) own = "/";
                            EXPECT_EQ(Check(judged, own.c_str(), "127.0.0.1", client), HTAA_OK)
                                << what << " reached " << reached << ", which " << HTMethod_name(judged) << " "
                                << own << " is not let in to";
                        }
    // Not a table of refusals only.
    EXPECT_GT(let_in, 1000);
    EXPECT_GT(scripts_handed, 100);
}

TEST_F(Decision, AclOverrideLetsTheEntriesDecideAlone) {
    std::string pw = dir_.join("passwd");
    std::string groups = dir_.join("groups");
    std::string base = "AuthType: Basic\nPasswordFile: " + pw + "\nGroupFile: " + groups + "\nGetMask: alice\n";
    clear_rules();
    HTAddProtRule(HT_Protect, "/acl/*", Config("masked.setup", base).c_str(), nullptr);
    HTAppendRule(HT_Pass, "/*", (docs_ + "/*").c_str());
    // The mask refuses bob before the entries are read...
    EXPECT_EQ(Check(METHOD_GET, "/acl/page.html", "127.0.0.1", "bob:builder"), HTAA_NOT_AUTHORIZED);

    clear_rules();
    HTAddProtRule(HT_Protect, "/acl/*", Config("override.setup", base + "ACL-OverRide: On\n").c_str(), nullptr);
    HTAppendRule(HT_Pass, "/*", (docs_ + "/*").c_str());
    // ...and with the override only the entries count.
    EXPECT_EQ(Check(METHOD_GET, "/acl/page.html", "127.0.0.1", "bob:builder"), HTAA_OK);
    EXPECT_EQ(Check(METHOD_GET, "/acl/page.html", "127.0.0.1", "alice:wonderland"), HTAA_NOT_AUTHORIZED);
}

TEST_F(Decision, ARefusalUnderASetupFileThatCannotBeReadNamesTheFile) {
    ErrorLogCapture log;
    const std::string missing = dir_.join("missing.setup");
    clear_rules();
    HTAddProtRule(HT_Protect, "/plain/*", missing.c_str(), nullptr);
    HTAppendRule(HT_Pass, "/*", (docs_ + "/*").c_str());
    EXPECT_EQ(Check(METHOD_GET, "/plain/a.txt"), HTAA_NO_ACL);
    ASSERT_EQ(status_, 403);
    HTLoadError(request_, status_, HTAA_reasonText(request_));
    EXPECT_NE(log.text().find("[NO ACL FILE] [host: 127.0.0.1] /plain/a.txt -- protection setup file not read: " +
                              missing + " (No such file or directory)\n"),
              std::string::npos)
        << log.text();
    // A refusal under a setup that was read names no file.
    clear_rules();
    HTAddProtRule(HT_Protect, "/local/*", dir_.join("local.setup").c_str(), nullptr);
    HTAppendRule(HT_Pass, "/*", (docs_ + "/*").c_str());
    EXPECT_EQ(Check(METHOD_GET, "/local/x.html", "127.0.0.2"), HTAA_IP_MASK);
    HTLoadError(request_, status_, HTAA_reasonText(request_));
    EXPECT_NE(log.text().find("[FORBIDDEN BY IP] [host: 127.0.0.2] /local/x.html \n"), std::string::npos)
        << log.text();
    // A method the setup has no mask for is told as such: no file is missing.
    EXPECT_EQ(Check(METHOD_POST, "/local/x.html"), HTAA_NO_ACL);
    HTLoadError(request_, status_, HTAA_reasonText(request_));
    EXPECT_NE(log.text().find("[NO ACL FILE] [host: 127.0.0.1] /local/x.html -- the protection setup has no mask for "
                              "POST and the directory no access control list\n"),
              std::string::npos)
        << log.text();
}

TEST_F(Decision, AWaisAddressTranslatedAgainIsAuthorizedAgain) {
    clear_rules();
    // The second translation starts from the URL as received, where the
    // escaped slash still stands, and lands on a protected local file.
    HTAppendRule(HT_Map, "wais://h.example/raw%2Fx", "/local/x.html");
    HTAddProtRule(HT_Protect, "/local/*", dir_.join("local.setup").c_str(), nullptr);
    HTAppendRule(HT_Pass, "wais:*", nullptr);
    HTAppendRule(HT_Pass, "/*", (docs_ + "/*").c_str());
    EXPECT_EQ(Check(METHOD_GET, "wais://h.example/raw%2Fx", "127.0.0.2"), HTAA_IP_MASK);
    EXPECT_EQ(HTReq.translated, docs_ + "/local/x.html");
    EXPECT_EQ(Check(METHOD_GET, "wais://h.example/raw%2Fx", "127.0.0.1"), HTAA_OK);
    EXPECT_EQ(Check(METHOD_GET, "wais://h.example/other", "127.0.0.2"), HTAA_OK_GATEWAY);
}

TEST_F(Decision, AnOutcomeSetBeforeTheCheckIsKept) {
    EXPECT_EQ(Check(METHOD_GET, "/../etc/passwd"), HTAA_BAD_NAME);
    EXPECT_EQ(status_, 400);
    EXPECT_EQ(HTReq.translated, nullptr);  // never translated
    EXPECT_EQ(HTAA_checkRequest(nullptr), 403);
    EXPECT_STREQ(HTAA_reasonText(nullptr), "Internal error, request structure pointer is NULL!");
}

TEST(MaskForMethod, PicksTheMethodsMaskElseTheGeneralOne) {
    HTGroupDefinition get{}, put{}, general{};
    HTAAProt setup{};
    setup.getMask = &get;
    setup.putMask = &put;
    setup.generalMask = &general;
    EXPECT_EQ(mask_for_method(&setup, METHOD_GET), &get);
    EXPECT_EQ(mask_for_method(&setup, METHOD_HEAD), &get);
    EXPECT_EQ(mask_for_method(&setup, METHOD_PUT), &put);
    EXPECT_EQ(mask_for_method(&setup, METHOD_POST), &general);
    EXPECT_EQ(mask_for_method(&setup, METHOD_LINK), &general);
    setup.generalMask = nullptr;
    EXPECT_EQ(mask_for_method(&setup, METHOD_DELETE), nullptr);
    EXPECT_EQ(mask_for_method(nullptr, METHOD_GET), nullptr);
}

TEST(MetaFileName, IsInTheMetaDirectoryBesideTheDocument) {
    config_defaults();
    EXPECT_EQ(take(meta_file_name("/srv/doc/a.html")), "/srv/doc/.web/a.html.meta");
    EXPECT_EQ(take(meta_file_name("/a.html")), "/.web/a.html.meta");
    EXPECT_EQ(meta_file_name("a.html"), nullptr);
    HTSACopy(&HTDaemonSettings.MetaDir, "meta");
    HTSACopy(&HTDaemonSettings.MetaSuffix, ".hdr");
    EXPECT_EQ(take(meta_file_name("/srv/a")), "/srv/meta/a.hdr");
    config_release();
}

TEST(SplitRequestUrl, DecodesSimplifiesAndResolvesDotSegmentsInsideTheRoot) {
    struct Case { const char* url; const char* path; const char* keywords; bool refused; };
    const Case cases[] = {
        {"/a/../b", "/b", nullptr, false},
        {"/docs/..", "/", nullptr, false},
        {"/docs/../", "/", nullptr, false},
        {"/a/b/..", "/a", nullptr, false},
        {"/a/./b", "/a/b", nullptr, false},
        {"/a/b/c/../../d", "/a/d", nullptr, false},
        {"/x?a%20b", "/x", "a%20b", false},  // keywords are kept as received
        {"/a%20b/c", "/a b/c", nullptr, false},
        {"/%252e%252e/x", "/%2e%2e/x", nullptr, false},  // decoded once only
        {"/..", nullptr, nullptr, true},
        {"/../etc/passwd", nullptr, nullptr, true},
        {"/%2e%2e/etc/passwd", nullptr, nullptr, true},
        {"/a/%2E%2E/%2e%2e/etc/passwd", nullptr, nullptr, true},
        {"/a/..%2f..%2fetc/passwd", nullptr, nullptr, true},
        {"/a%3f/../../x", nullptr, nullptr, true},
        {"..foo", nullptr, nullptr, true},
        // An origin may read the path as it is sent: no dot segment, no
        // run of slashes goes to it.
        {"http://h.example/a/../b", nullptr, nullptr, true},
        {"http://h.example/../b", nullptr, nullptr, true},
        // One spelling of the path: every run of slashes is one slash.
        {"//secret/s.html", "/secret/s.html", nullptr, false},
        {"/%2Fsecret/s.html", "/secret/s.html", nullptr, false},
        {"/%2f%2Fsecret//s.html", "/secret/s.html", nullptr, false},
        {"/secret//s.html", "/secret/s.html", nullptr, false},
        {"///a///b//", "/a/b/", nullptr, false},
        {"/a//..//b", "/b", nullptr, false},
        {"//a/..//../b", nullptr, nullptr, true},
        {"//x?a//b", "/x", "a//b", false},
        {"http://h.example//ipmask//a.html", nullptr, nullptr, true},
        {"http://h.example/%2Fipmask/a.html", nullptr, nullptr, true},
        {"http://h.example/ipmask/a.html", "http://h.example/ipmask/a.html", nullptr, false},
        // A NUL byte never shortens the name: the request is refused.
        {"/%00anything", nullptr, nullptr, true},
        {"/index.html%00.txt", nullptr, nullptr, true},
        {"/a%g0b", nullptr, nullptr, true},  // an odd escape that decodes to 0
    };
    for (const auto& c : cases) {
        reset_request_state();
        HTReq.url = strdup(c.url);
        split_request_url();
        EXPECT_EQ(HTReq.aaStatus == HTAA_BAD_NAME, c.refused) << c.url << " gave " << HTReq.path;
        if (c.path) {
            EXPECT_STREQ(HTReq.path, c.path) << c.url;
        }
        EXPECT_STREQ(HTReq.keywords, c.keywords) << c.url;
        // Nothing that reaches the rules names a parent directory.
        if (!c.refused) {
            EXPECT_EQ(std::string(HTReq.path).find("/../"), std::string::npos) << c.url;
        }
    }
    reset_request_state();
    split_request_url();
    EXPECT_EQ(HTReq.path, nullptr);

    HTReq.url = strdup("/%00x");
    split_request_url();
    EXPECT_STREQ(HTReq.reason, "Bad request - URL holds a NUL byte");
    reset_request_state();
}

}  // namespace
