// Tests of HTAABrow: the server, setup and realm records and the dialogue
// after a 401, driven through the test host hooks and a retry function that
// composes the Authorization value the reload would send. The server list and
// the anchor table are process-wide, so every test, each time it runs, uses
// hosts of its own.
#include "HTAABrow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "HTAnchor.h"
#include "TestHooks.h"

namespace {

// What the retry function saw each time it was called.
struct RetryLog {
    // Counted before anything is composed, so a retry that yields no Authorization field still
    // shows up in the tally.
    int calls = 0;
    // One entry per call, in call order, so entry 1 is what the second reload would have sent.
    std::vector<std::string> authorizations;  // "-none-" when nothing was composed
};
// A global because record_retry is handed to the library as a plain function pointer and cannot
// carry state; SetUp resets it before each test, and NoUserNameMeansNoRetry resets it again on
// each pass of its loop.
RetryLog retry_log;

// Stands for the reload: composes the Authorization field the way the HTTP
// client does before sending the request again.
int record_retry(HTRequest* request) {
    ++retry_log.calls;
    // Composing here reads the setup and realm that the dialogue just left in the request, so the
    // recorded value is exactly what the reload would carry.
    BOOL composed = HTAA_composeAuth(request);
    // Both a YES result and a non-null field are needed for a real entry; with Pubkey, for
    // example, the entry is "-none-".
    retry_log.authorizations.push_back(composed && request->authorization ? request->authorization
                                                                           : "-none-");
    // The reload is always reported as loaded, whatever was composed.
    return HT_LOADED;
}

std::string basic(const std::string& user_and_password) {
    // Base64 turns every 3 bytes, the last group padded, into 4 characters, plus one byte for the
    // NUL: "user:pass" is 9 bytes, giving 4*((9+2)/3)+1 = 13, room for the 12 characters of
    // "dXNlcjpwYXNz".
    std::vector<char> out(4 * ((user_and_password.size() + 2) / 3) + 1);
    // The vector starts zero-filled, so its last byte ends the string even where the encoder
    // writes exactly 4*ceil(n/3) characters.
    HTBase64Encode(user_and_password.data(), static_cast<int>(user_and_password.size()),
                   out.data());
    // Tests strip these six characters with substr(6) when they want the bare encoded credentials.
    return std::string("Basic ") + out.data();
}

std::string upper(std::string text) {
    // Cast to unsigned char first, since toupper on a negative char value is undefined.
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

// The offered-scheme lists in these tests hold each scheme as an integer value stored in the
// list's pointer slot, not as a pointer to anything.
void* scheme_item(HTAAScheme scheme) { return reinterpret_cast<void*>(static_cast<intptr_t>(scheme)); }

class HTAABrowTest : public testing::Test {
protected:
    void SetUp() override {
        ResetTestHooks();
        retry_log = RetryLog();
        // The test's own name, lower-cased, plus a counter that grows on every SetUp, gives for
        // example "aa-a401asksandretrieswithbasiccredentials-1.test"; with repeated runs the
        // counter keeps each run's hosts apart in the process-wide server list.
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        // Lower case because server lookup compares host names case by case
        // (ServersAreKeptPerHostAndPort finds nothing under the upper-case name).
        for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        static int runs = 0;
        host_ = "aa-" + name + "-" + std::to_string(++runs) + ".test";
    }

    void TearDown() override {
        // Every request made through request_for is cleared, so strings the library attached to it
        // do not outlive the test.
        for (HTRequest& r : requests_) HTAA_clearRequest(&r);
        for (Offer& o : offers_) {
            // A list that a setup took now belongs to that setup; it is freed here only while no
            // setup holds it, otherwise the setup would keep a freed pointer.
            if (!o.schemes_taken) HTList_delete(o.schemes);
            if (!o.params_taken) free_params(o.params);
        }
    }

    // A host name of this test's own, with a suffix for further hosts.
    std::string host(const char* suffix = "") const { return host_ + suffix; }

    HTParentAnchor* anchor_at(const std::string& address) {
        // The logical and physical addresses are set to the same text, so the anchor stands for
        // exactly the address given.
        HTParentAnchor* anchor = HTAnchor_parent(HTAnchor_findAddress(address.c_str()));
        HTAnchor_setPhysical(anchor, address.c_str());
        return anchor;
    }

    HTRequest* request_for(const std::string& address) {
        // A deque, not a vector: emplace_back never moves earlier elements, so pointers handed out
        // by earlier calls stay valid. The new request is value-initialized, so every field starts
        // zero or null.
        requests_.emplace_back();
        HTRequest* r = &requests_.back();
        r->anchor = anchor_at(address);
        return r;
    }

    // What the HTTP client leaves in the request after a 401: the offered
    // schemes, their parameter lists and the announced template.
    void answer_401(HTRequest* r, std::initializer_list<std::pair<HTAAScheme, const char*>> offered,
                    const char* tmplate = nullptr) {
        Offer o;
        o.schemes = HTList_new();
        // One slot per scheme value, all null at first; only the slots of offered schemes get a
        // parameter list, so an empty offer leaves an empty scheme list and all-null slots.
        o.params = static_cast<HTAssocList**>(calloc(HTAA_MAX_SCHEMES, sizeof(HTAssocList*)));
        for (const auto& [scheme, args] : offered) {
            HTList_addObject(o.schemes, scheme_item(scheme));
            // Copied into a std::string so the parser is given a writable buffer of its own.
            std::string text = args;
            o.params[scheme] = HTAA_parseArgList(text.data());
        }
        offers_.push_back(o);
        r->auth_offered = o.schemes;
        r->auth_params = o.params;
        // A request can be answered 401 several times (AFurther401AsksWhetherToTryAgain), so any
        // earlier template is freed before the new one, or null, replaces it.
        free(r->auth_template);
        r->auth_template = tmplate ? strdup(tmplate) : nullptr;
    }

    // HTAA_retryWithAuth, noting which of the request's lists a setup took.
    BOOL retry_with_auth(HTRequest* r, HTLoadFunction* retry = record_retry) {
        // The pointers compared below are those the library stored in the request's setup during
        // this call.
        BOOL result = HTAA_retryWithAuth(r, retry);
        // Every offer is checked, not only the newest, since the request's setup may be an older
        // one whose lists came from an earlier 401.
        for (Offer& o : offers_) {
            HTAASetup* s = r->auth_setup;
            if (s && s->schemes == o.schemes) o.schemes_taken = true;
            if (s && s->scheme_params == o.params) o.params_taken = true;
        }
        return result;
    }

    // A request on `address` that went through a successful dialogue.
    HTRequest* authorized_request(const std::string& address, const char* realm, const char* user,
                                  const char* password) {
        HTRequest* r = request_for(address);
        // The realm is written quoted, as a server would send it; the answers are set before the
        // call because the dialogue asks for them during HTAA_retryWithAuth.
        answer_401(r, {{HTAA_BASIC, (std::string("realm=\"") + realm + "\"").c_str()}});
        test_hooks.user_answer = user;
        test_hooks.password_answer = password;
        // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in
        // functions returning void and this one returns the request.
        EXPECT_EQ(retry_with_auth(r), YES);
        return r;
    }

    static void free_params(HTAssocList** params) {
        // A null array, as on an offer that set none, is skipped.
        if (!params) return;
        // Every slot is passed to HTAssocList_delete, null ones included, and then the calloc'd
        // array itself is freed.
        for (int i = 0; i < HTAA_MAX_SCHEMES; ++i) HTAssocList_delete(params[i]);
        free(params);
    }

private:
    struct Offer {
        HTList* schemes = nullptr;
        HTAssocList** params = nullptr;
        // Set by retry_with_auth when a setup's list is this offer's list, so that TearDown leaves
        // it to the setup.
        bool schemes_taken = false;
        bool params_taken = false;
    };
    std::string host_;
    // Owns every request of the test, in the order request_for made them.
    std::deque<HTRequest> requests_;
    std::vector<Offer> offers_;
};

// Keeps the trace mask for one scope.
class TraceScope {
public:
    // Saves the current mask and sets the new one; the destructor puts the saved mask back, so
    // tracing does not leak into later tests. ~0 turns on every trace bit.
    explicit TraceScope(int mask) : saved_(HTTraceFlag) { HTTraceFlag = mask; }
    ~TraceScope() { HTTraceFlag = saved_; }

private:
    int saved_;
};

}  // namespace

TEST_F(HTAABrowTest, ServersAreKeptPerHostAndPort) {
    HTAAServer* s = HTAAServer_new(host().c_str(), 0);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->host, host().c_str());
    // A port of 0 is recorded as 80, the HTTP default.
    EXPECT_EQ(s->port, 80);
    EXPECT_TRUE(HTList_isEmpty(s->setups));
    EXPECT_TRUE(HTList_isEmpty(s->realms));
    EXPECT_EQ(HTAAServer_lookup(host().c_str(), 80), s);
    // A lookup on port -1 finds the record on port 80, as port 0 does for setups below.
    EXPECT_EQ(HTAAServer_lookup(host().c_str(), -1), s);
    EXPECT_EQ(HTAAServer_lookup(host().c_str(), 8080), nullptr);
    std::string upper = host();
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // Host names are matched case by case: the same host in upper case is another server.
    EXPECT_EQ(HTAAServer_lookup(upper.c_str(), 80), nullptr);
    EXPECT_EQ(HTAAServer_lookup(nullptr, 80), nullptr);

    HTAAServer* other_port = HTAAServer_new(host().c_str(), 8080);
    // Host and port together name a server record, so port 8080 gets a record of its own, and the
    // port-80 record is still found as before.
    EXPECT_NE(other_port, s);
    EXPECT_EQ(HTAAServer_lookup(host().c_str(), 8080), other_port);
    EXPECT_EQ(HTAAServer_lookup(host().c_str(), 80), s);
}

TEST_F(HTAABrowTest, SetupsAreFoundByTemplateNewestFirst) {
    HTAAServer* s = HTAAServer_new(host().c_str(), 80);
    // A null server, or a null or empty template, makes no setup, and nothing is added to the
    // server's list.
    EXPECT_EQ(HTAASetup_new(nullptr, "a/*", nullptr, nullptr), nullptr);
    EXPECT_EQ(HTAASetup_new(s, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(HTAASetup_new(s, "", nullptr, nullptr), nullptr);
    EXPECT_TRUE(HTList_isEmpty(s->setups));

    HTAASetup* outer = HTAASetup_new(s, "a/*", nullptr, nullptr);
    HTAASetup* inner = HTAASetup_new(s, "a/b/*", nullptr, nullptr);
    ASSERT_NE(outer, nullptr);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->server, s);
    EXPECT_STREQ(inner->tmplate, "a/b/*");
    EXPECT_EQ(inner->retry, NO);

    struct Case { const char* host; int port; const char* path; HTAASetup* want; };
    const std::string h = host();
    const Case cases[] = {
        {h.c_str(), 80, "a/b/c.html", inner},
        {h.c_str(), 0, "a/b/c.html", inner},
        {h.c_str(), 80, "a/c.html", outer},
        {h.c_str(), 80, "b/c.html", nullptr},
        {h.c_str(), 8080, "a/c.html", nullptr},
        {h.c_str(), 80, "", nullptr},
        {h.c_str(), 80, nullptr, nullptr},
        {"", 80, "a/c.html", nullptr},
        {nullptr, 80, "a/c.html", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HTAASetup_lookup(c.host, c.port, c.path), c.want)
            << (c.host ? c.host : "NULL") << ":" << c.port << "/" << (c.path ? c.path : "NULL");
}

TEST_F(HTAABrowTest, RealmsAreFoundOrMade) {
    HTAAServer* s = HTAAServer_new(host().c_str(), 80);
    HTAARealm* r = HTAARealm_new(s->realms, "R", nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->name, "R");
    EXPECT_EQ(r->username, nullptr);
    EXPECT_EQ(r->password, nullptr);
    // Asking again for an existing name returns the same record and fills in only the fields
    // given; a null argument leaves a field as it was.
    EXPECT_EQ(HTAARealm_new(s->realms, "R", "ann", nullptr), r);
    EXPECT_STREQ(r->username, "ann");
    EXPECT_EQ(HTAARealm_new(s->realms, "R", nullptr, "pw"), r);
    EXPECT_STREQ(r->username, "ann");
    EXPECT_STREQ(r->password, "pw");
    EXPECT_EQ(HTAARealm_lookup(s->realms, "R"), r);
    // Realm names are matched case by case.
    EXPECT_EQ(HTAARealm_lookup(s->realms, "r"), nullptr);
    EXPECT_EQ(HTAARealm_lookup(s->realms, nullptr), nullptr);
    EXPECT_EQ(HTAARealm_new(nullptr, "R", nullptr, nullptr), nullptr);
    HTAARealm* other = HTAARealm_new(s->realms, "Other", "bob", "pw2");
    EXPECT_NE(other, r);
    EXPECT_EQ(HTList_count(s->realms), 2);
}

TEST_F(HTAABrowTest, SelectsTheFirstKnownScheme) {
    struct Case { std::vector<HTAAScheme> offered; HTAAScheme want; };
    // Selection does not follow the offered order: Pubkey then Basic gives Basic, and Kerberos v5
    // then v4 gives v4.
    const Case cases[] = {
        {{}, HTAA_NONE},
        {{HTAA_NONE}, HTAA_NONE},
        {{HTAA_PUBKEY, HTAA_BASIC}, HTAA_BASIC},
        {{HTAA_KERBEROS_V5, HTAA_PUBKEY}, HTAA_PUBKEY},
        {{HTAA_KERBEROS_V5, HTAA_KERBEROS_V4}, HTAA_KERBEROS_V4},
    };
    HTAAServer* s = HTAAServer_new(host().c_str(), 80);
    for (const auto& c : cases) {
        HTList* schemes = HTList_new();
        for (HTAAScheme scheme : c.offered) HTList_addObject(schemes, scheme_item(scheme));
        // Each case adds a new setup with the same template to the same server; the setup takes
        // the scheme list, so nothing is freed here.
        HTAASetup* setup = HTAASetup_new(s, "x/*", schemes, nullptr);
        EXPECT_EQ(HTAA_selectScheme(setup), c.want) << c.offered.size() << " offered";
    }
    EXPECT_EQ(HTAA_selectScheme(nullptr), HTAA_NONE);
}

TEST_F(HTAABrowTest, UpdatingSpecificsReplacesTheParameters) {
    HTAAServer* s = HTAAServer_new(host().c_str(), 80);
    auto* first = static_cast<HTAssocList**>(calloc(HTAA_MAX_SCHEMES, sizeof(HTAssocList*)));
    first[HTAA_BASIC] = HTAssocList_new();
    HTAssoc_add(first[HTAA_BASIC], "realm", "Old");
    HTAASetup* setup = HTAASetup_new(s, "x/*", nullptr, first);
    auto* second = static_cast<HTAssocList**>(calloc(HTAA_MAX_SCHEMES, sizeof(HTAssocList*)));
    second[HTAA_BASIC] = HTAssocList_new();
    HTAssoc_add(second[HTAA_BASIC], "realm", "New");
    // The new array replaces the old one and the old one is freed, so only `second` is left to
    // free.
    HTAASetup_updateSpecifics(setup, second);  // frees `first` (the sanitizer checks)
    EXPECT_EQ(setup->scheme_params, second);
    HTAASetup_updateSpecifics(setup, second);  // the same array is kept, not freed
    EXPECT_STREQ(HTAssoc_lookup(setup->scheme_params[HTAA_BASIC], "realm"), "New");
    // A null setup does nothing.
    HTAASetup_updateSpecifics(nullptr, second);
}

TEST_F(HTAABrowTest, A401AsksAndRetriesWithBasicCredentials) {
    const std::string doc = "http://" + host() + "/dir/doc.html";
    HTRequest* r = request_for(doc);
    // Before any 401, no setup covers the address, so nothing is composed and the field stays
    // null.
    EXPECT_EQ(HTAA_composeAuth(r), NO) << "nothing is known about the area yet";
    EXPECT_EQ(r->authorization, nullptr);

    answer_401(r, {{HTAA_BASIC, "realm=\"Our Server\""}});
    test_hooks.user_answer = "user";
    test_hooks.password_answer = "pass";
    EXPECT_EQ(retry_with_auth(r), YES);

    ASSERT_EQ(test_hooks.prompts.size(), 1u);
    EXPECT_EQ(test_hooks.prompts[0],
              "Document is protected. Enter username for Our Server at " + host());
    EXPECT_TRUE(test_hooks.alerts.empty());
    EXPECT_TRUE(test_hooks.confirms.empty());
    ASSERT_EQ(retry_log.calls, 1);
    EXPECT_EQ(retry_log.authorizations[0], "Basic dXNlcjpwYXNz");
    EXPECT_EQ(r->auth_retry, &record_retry);

    ASSERT_NE(r->auth_setup, nullptr);
    EXPECT_STREQ(r->auth_setup->tmplate, "dir/*");
    EXPECT_EQ(r->auth_setup->server, HTAAServer_lookup(host().c_str(), 80));
    EXPECT_EQ(r->auth_setup->retry, NO);
    ASSERT_NE(r->auth_realm, nullptr);
    EXPECT_STREQ(r->auth_realm->name, "Our Server");
    EXPECT_STREQ(r->auth_realm->username, "user");
    EXPECT_STREQ(r->auth_realm->password, "pass");

    // Later documents of the same area carry the field without a 401.
    HTRequest* later = request_for("http://" + host() + "/dir/other.html");
    // The same server and template now cover dir/other.html, so the field is composed from the
    // stored realm with no prompt, which is why the prompt count is still 1 below.
    EXPECT_EQ(HTAA_composeAuth(later), YES);
    EXPECT_STREQ(later->authorization, "Basic dXNlcjpwYXNz");
    EXPECT_EQ(later->auth_scheme, HTAA_BASIC);
    HTRequest* outside = request_for("http://" + host() + "/elsewhere/doc.html");
    EXPECT_EQ(HTAA_composeAuth(outside), NO);
    EXPECT_EQ(outside->authorization, nullptr);
    EXPECT_EQ(test_hooks.prompts.size(), 1u);
}

TEST_F(HTAABrowTest, TheAnnouncedTemplateDefinesTheArea) {
    HTRequest* r = request_for("http://" + host() + ":8001/dir/sub/doc.html");
    // The realm is unquoted here and still read, and the announced template is wider than the
    // document's own directory dir/sub/.
    answer_401(r, {{HTAA_BASIC, "realm=R"}}, "dir/*");
    test_hooks.user_answer = "ann";
    test_hooks.password_answer = "pw";
    EXPECT_EQ(retry_with_auth(r), YES);
    ASSERT_NE(r->auth_setup, nullptr);
    EXPECT_STREQ(r->auth_setup->tmplate, "dir/*");
    EXPECT_EQ(r->auth_setup->server->port, 8001);
    EXPECT_EQ(test_hooks.prompts.at(0), "Document is protected. Enter username for R at " + host());
    EXPECT_EQ(retry_log.authorizations.at(0), basic("ann:pw"));

    HTRequest* sibling = request_for("http://" + host() + ":8001/dir/doc2.html");
    EXPECT_EQ(HTAA_composeAuth(sibling), YES);
    EXPECT_EQ(std::string(sibling->authorization), basic("ann:pw"));
    HTRequest* other_port = request_for("http://" + host() + "/dir/doc2.html");
    // The same path on the default port is another server record, which has no setup.
    EXPECT_EQ(HTAA_composeAuth(other_port), NO);
}

TEST_F(HTAABrowTest, AKnownServerIsToldAboutTheRetry) {
    authorized_request("http://" + host() + "/a/doc.html", "R", "ann", "pw");
    EXPECT_TRUE(test_hooks.alerts.empty());
    HTRequest* r = request_for("http://" + host() + "/b/doc.html");
    answer_401(r, {{HTAA_BASIC, "realm=\"R\""}});
    // The realm R already exists on this server, so the dialogue announces a retry rather than a
    // first request.
    EXPECT_EQ(retry_with_auth(r), YES);
    ASSERT_EQ(test_hooks.alerts.size(), 1u);
    EXPECT_EQ(test_hooks.alerts[0], "Access without authorization denied -- retrying");
    // The realm already has a user name, so the prompt says the last try failed.
    EXPECT_EQ(test_hooks.prompts.at(1), "Authorization failed. Enter username for R at " + host());
    EXPECT_EQ(HTList_count(HTAAServer_lookup(host().c_str(), 80)->setups), 2);
}

TEST_F(HTAABrowTest, AFurther401AsksWhetherToTryAgain) {
    HTRequest* r = authorized_request("http://" + host() + "/dir/doc.html", "R", "bad", "pw");
    HTAASetup* setup = r->auth_setup;

    // The server refuses again; the user does not want to retry.
    answer_401(r, {{HTAA_BASIC, "realm=\"R\""}});
    test_hooks.confirm_answer = NO;
    // Declining ends the dialogue: no prompt, no retry call, and the setup keeps its retry mark
    // set.
    EXPECT_EQ(retry_with_auth(r), NO);
    ASSERT_EQ(test_hooks.confirms.size(), 1u);
    EXPECT_EQ(test_hooks.confirms[0], "Authorization failed.  Retry?");
    EXPECT_EQ(test_hooks.prompts.size(), 1u);
    EXPECT_EQ(retry_log.calls, 1);
    EXPECT_EQ(r->auth_setup, setup);
    EXPECT_EQ(setup->retry, YES);

    // Refused once more; this time the user tries another name.
    answer_401(r, {{HTAA_BASIC, "realm=\"R\""}});
    test_hooks.confirm_answer = YES;
    test_hooks.user_answer = "good";
    test_hooks.password_answer = "word";
    EXPECT_EQ(retry_with_auth(r), YES);
    EXPECT_EQ(test_hooks.confirms.size(), 2u);
    ASSERT_EQ(test_hooks.prompts.size(), 2u);
    EXPECT_EQ(test_hooks.prompts[1], "Authorization failed. Enter username for R at " + host());
    ASSERT_EQ(retry_log.calls, 2);
    EXPECT_EQ(retry_log.authorizations[1], basic("good:word"));
    EXPECT_EQ(setup->retry, NO) << "composing clears the retry mark";
    // The second retry reuses the setup found for dir/doc.html, so the server still holds one
    // setup.
    EXPECT_EQ(HTList_count(setup->server->setups), 1) << "the area is not recorded twice";
}

TEST_F(HTAABrowTest, NoUserNameMeansNoRetry) {
    const char* answers[] = {nullptr, ""};
    // Both a null answer and an empty one count as no user name.
    for (const char* answer : answers) {
        // Hooks and log are reset on each pass, so the counts below are of this pass alone.
        ResetTestHooks();
        retry_log = RetryLog();
        HTRequest* r = request_for("http://" + host() + "/dir/doc.html");
        answer_401(r, {{HTAA_BASIC, "realm=\"R\""}});
        test_hooks.user_answer = answer;
        test_hooks.password_answer = "pw";
        EXPECT_EQ(retry_with_auth(r), NO) << (answer ? "empty" : "no") << " user";
        EXPECT_EQ(test_hooks.prompts.size(), 1u);
        EXPECT_EQ(retry_log.calls, 0);
        ASSERT_NE(r->auth_realm, nullptr);
        // The realm record exists after the dialogue, but without a name no user name is stored in
        // it.
        EXPECT_EQ(r->auth_realm->username, nullptr);
    }
}

TEST_F(HTAABrowTest, NothingToRetryWith) {
    // No scheme offered.
    HTRequest* r = request_for("http://" + host() + "/dir/doc.html");
    r->auth_setup = reinterpret_cast<HTAASetup*>(0x1);  // must be dropped unread
    EXPECT_EQ(HTAA_retryWithAuth(r, record_retry), NO);
    EXPECT_EQ(r->auth_setup, nullptr);
    // An empty scheme list selects no scheme, so there is nothing to retry with and no setup is
    // made.
    answer_401(r, {});
    EXPECT_EQ(retry_with_auth(r), NO);
    EXPECT_EQ(r->auth_setup, nullptr);

    // Basic offered without a realm.
    HTRequest* no_realm = request_for("http://" + host() + "/dir/doc2.html");
    // Basic is offered, but its parameters hold no realm, so there is nothing to prompt for.
    answer_401(no_realm, {{HTAA_BASIC, "domain=x"}});
    EXPECT_EQ(retry_with_auth(no_realm), NO);

    // No request, or no anchor.
    EXPECT_EQ(HTAA_retryWithAuth(nullptr, record_retry), NO);
    // Zero-initialized: no anchor, so no host or path to work from.
    HTRequest bare{};
    EXPECT_EQ(HTAA_retryWithAuth(&bare, record_retry), NO);

    EXPECT_TRUE(test_hooks.prompts.empty());
    EXPECT_EQ(retry_log.calls, 0);
}

TEST_F(HTAABrowTest, OnlyBasicCanBeComposed) {
    HTRequest* r = request_for("http://" + host() + "/dir/doc.html");
    answer_401(r, {{HTAA_PUBKEY, "realm=\"K\""}});
    test_hooks.user_answer = "ann";
    // The dialogue still prompts and retries for a scheme it selects but cannot compose; only the
    // composing step gives up, with the alert below.
    EXPECT_EQ(retry_with_auth(r), YES);
    ASSERT_EQ(retry_log.calls, 1);
    EXPECT_EQ(retry_log.authorizations[0], "-none-");
    ASSERT_EQ(test_hooks.alerts.size(), 1u);
    EXPECT_EQ(test_hooks.alerts[0],
              "This client doesn't know how to compose authentication information for scheme "
              "`Pubkey'");
    EXPECT_EQ(r->authorization, nullptr);
}

TEST_F(HTAABrowTest, TheDialogueNeedsItsState) {
    HTRequest bare{};
    // A request with no dialogue state and a null request each raise the same alert, once per
    // call.
    HTPasswordDialog(&bare);
    HTPasswordDialog(nullptr);
    ASSERT_EQ(test_hooks.alerts.size(), 2u);
    EXPECT_EQ(test_hooks.alerts[0], "HTPasswordDialog() called with an illegal parameter");

    ResetTestHooks();
    HTRequest* r = request_for("http://" + host() + "/dir/doc.html");
    answer_401(r, {{HTAA_BASIC, "realm=R"}});
    test_hooks.user_answer = "ann";
    // Without a retry function the dialogue stops at the same alert before asking anything.
    EXPECT_EQ(retry_with_auth(r, nullptr), NO);
    EXPECT_EQ(test_hooks.alerts,
              std::vector<std::string>{"HTPasswordDialog() called with an illegal parameter"});
    EXPECT_TRUE(test_hooks.prompts.empty());
}

TEST_F(HTAABrowTest, CredentialsStayOnTheirHost) {
    const std::string home = "http://" + host() + "/dir/doc.html";
    // Bob is known on a second host, in the same path.
    authorized_request("http://" + host("-b") + "/dir/doc.html", "RB", "bob", "bobpw");

    struct Case { std::string redirected_to; const char* want; };
    const std::string bob = basic("bob:bobpw");
    const std::string ann = basic("ann:annpw");
    const Case cases[] = {
        {"http://" + host("-c") + "/dir/doc.html", nullptr},        // another host
        {"http://" + host() + ":8080/dir/doc.html", nullptr},       // another port
        {"http://" + host() + "/private/doc.html", nullptr},        // outside the template
        {"http://" + host("-b") + "/dir/doc.html", bob.c_str()},    // that host's own
        {"http://" + host() + "/dir/next.html", ann.c_str()},      // same area
        // User information names no host: the host is what follows the '@'.
        {"http://" + host() + ":80@" + host("-c") + "/dir/doc.html", nullptr},
        {"http://" + host() + "@" + host("-c") + "/dir/doc.html", nullptr},
        {"http://someone:pw@" + host() + "/dir/next.html", ann.c_str()},
        // Host and port are those of the address's one parse: what does not
        // fit names no host at all.
        {"http://" + upper(host()) + "../dir/next.html", ann.c_str()},
        {"http://" + host() + ":080/dir/next.html", ann.c_str()},
        {"http://" + host() + ":0/dir/next.html", nullptr},
        {"http://" + host() + ":80x/dir/next.html", nullptr},
        {"http://" + host() + ":80:8080/dir/next.html", nullptr},
        {"http://" + host() + "::80/dir/next.html", nullptr},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh dialogue on host A, so the realm RA and its credentials
        // are in place.
        HTRequest* r = authorized_request(home, "RA", "ann", "annpw");
        ASSERT_STREQ(r->authorization, ann.c_str());
        // Replacing the anchor stands for a redirect: the request keeps its setup and realm from
        // host A while its address changes.
        r->anchor = anchor_at(c.redirected_to);
        // On NO the request's setup and realm are also dropped, so nothing from host A is left to
        // compose with.
        EXPECT_EQ(HTAA_composeAuth(r), c.want ? YES : NO) << c.redirected_to;
        if (c.want) {
            EXPECT_STREQ(r->authorization, c.want) << c.redirected_to;
        } else {
            EXPECT_EQ(r->authorization, nullptr) << c.redirected_to;
            EXPECT_EQ(r->auth_setup, nullptr) << c.redirected_to;
            EXPECT_EQ(r->auth_realm, nullptr) << c.redirected_to;
        }
    }
}

TEST_F(HTAABrowTest, ARealmOfAnotherServerIsNotUsed) {
    HTRequest* a = authorized_request("http://" + host() + "/dir/doc.html", "R", "ann", "annpw");
    authorized_request("http://" + host("-b") + "/dir/doc.html", "R", "bob", "bobpw");
    // The request forgot its area but kept host A's realm; on host B the
    // realm of B, not A's, gives the credentials.
    HTAARealm* realm_a = a->auth_realm;
    // The setup is dropped but host A's realm is left in the request.
    a->auth_setup = nullptr;
    a->auth_realm = realm_a;
    a->anchor = anchor_at("http://" + host("-b") + "/dir/x.html");
    EXPECT_EQ(HTAA_composeAuth(a), YES);
    // Composing on host B finds B's own setup and takes its realm RB credentials, replacing the
    // realm the request held.
    EXPECT_EQ(std::string(a->authorization), basic("bob:bobpw"));
    EXPECT_NE(a->auth_realm, realm_a);

    a->auth_realm = realm_a;
    // Even with host A's realm put back, composing Basic credentials gives bob's, as the bare
    // encoded value without "Basic ".
    EXPECT_EQ(compose_Basic_auth(a), basic("bob:bobpw").substr(6));
}

TEST_F(HTAABrowTest, A401FromAnotherHostStartsAfresh) {
    HTRequest* r = authorized_request("http://" + host() + "/dir/doc.html", "RA", "ann", "annpw");
    HTAASetup* setup_a = r->auth_setup;
    HTAssocList** params_a = setup_a->scheme_params;

    // Redirected to another host, which answers 401 itself.
    r->anchor = anchor_at("http://" + host("-b") + "/dir/doc.html");
    // The 401 now comes from host B while the request still holds host A's setup.
    answer_401(r, {{HTAA_BASIC, "realm=\"RB\""}});
    test_hooks.user_answer = "bob";
    test_hooks.password_answer = "bobpw";
    EXPECT_EQ(retry_with_auth(r), YES);

    // A 401 from another server is a first request there, so no confirm is asked and the prompt
    // says the document is protected.
    EXPECT_TRUE(test_hooks.confirms.empty()) << "not a failed retry on host A";
    EXPECT_EQ(test_hooks.prompts.at(1),
              "Document is protected. Enter username for RB at " + host("-b"));
    EXPECT_EQ(retry_log.authorizations.at(1), basic("bob:bobpw"));
    ASSERT_NE(r->auth_setup, setup_a);
    EXPECT_EQ(r->auth_setup->server, HTAAServer_lookup(host("-b").c_str(), 80));
    // Host A's setup, its parameters and its realm's user name are left untouched.
    EXPECT_EQ(setup_a->retry, NO);
    EXPECT_EQ(setup_a->scheme_params, params_a);
    EXPECT_STREQ(HTAARealm_lookup(setup_a->server->realms, "RA")->username, "ann");
}

TEST_F(HTAABrowTest, TracesNeverShowCredentials) {
    std::string err;
    {
        // Every trace bit is on, and stderr is captured only inside this scope, so the captured
        // text holds the traces of this dialogue and the later compose.
        TraceScope trace(~0);
        testing::internal::CaptureStderr();
        HTRequest* r =
            authorized_request("http://" + host() + "/dir/doc.html", "R", "zed", "s3cr3tpw");
        HTRequest* later = request_for("http://" + host() + "/dir/two.html");
        EXPECT_EQ(HTAA_composeAuth(later), YES);
        EXPECT_NE(r->authorization, nullptr);
        err = testing::internal::GetCapturedStderr();
    }
    EXPECT_NE(err.find("HTAA_retryWithAuth: first retry of " + host() + ":80/dir/doc.html\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Composing Authorization for " + host() + ":80/dir/two.html\n"),
              std::string::npos);
    EXPECT_NE(err.find("make_template: made template `dir/*' for file `dir/doc.html'\n"),
              std::string::npos);
    // Neither the encoded credentials nor the plain password may appear anywhere in the trace
    // text.
    const std::string secret = basic("zed:s3cr3tpw").substr(6);
    EXPECT_EQ(err.find(secret), std::string::npos);
    EXPECT_EQ(err.find("s3cr3tpw"), std::string::npos);
}

TEST_F(HTAABrowTest, ClearingFreesTheRequestsStrings) {
    HTRequest r{};
    r.authorization = strdup("Basic eDp5");
    r.auth_template = strdup("dir/*");
    r.auth_prompt = strdup("prompt");
    HTAA_clearRequest(&r);
    // Each cleared string is freed and its pointer set to null.
    EXPECT_EQ(r.authorization, nullptr);
    EXPECT_EQ(r.auth_template, nullptr);
    EXPECT_EQ(r.auth_prompt, nullptr);
    // Clearing an already cleared request and clearing a null request are both accepted.
    HTAA_clearRequest(&r);
    HTAA_clearRequest(nullptr);
}
