// kiv's command loop, lists and saves, driven line by line. A test protocol
// stands in for the HTML renderer: its "menu" page is a text with numbered
// references, so that following, NEXT, PREVIOUS, BACK, RECALL and the lists
// can be checked without HTML; plain files go through the real loader.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "GridText.h"
#include "HTAccess.h"
#include "HTBrowse.h"
#include "HTCommand.h"
#include "HTError.h"
#include "HTHistory.h"
#include "HTInit.h"
#include "HTLists.h"
#include "HTRules.h"
#include "HTString.h"
#include "TestUtil.h"
#include "TextTestUtil.h"

namespace {

// What the test protocol was asked for: address and referring document.
struct Load {
    // Address of the anchor that the protocol was asked to load.
    std::string address;
    // Address of the request's referring anchor, or empty when the request has none.
    std::string referer;
};
// Every load in order, cleared in SetUp and by tests that count the loads of a single command.
std::vector<Load> loads;
// TearDown frees the text laid out for each address here, so this set outlives the clearing of
// loads within a test.
std::set<std::string> loaded_addresses;  // every address loaded in a test, for its end

// Name and destination of each menu link, in order: reference numbers 1 to 4 follow this order,
// the third destination carries a fragment, and the fourth is one that test_load refuses.
const char* const kMenuLinks[][2] = {
    {"a", "kivtest://t/a"}, {"b", "kivtest://t/b"}, {"c", "kivtest://t/c#part"}, {"x", "kivtest://t/fail"}};

// Lays out a page the way the renderer would: a text on the terminal (or
// into the request's stream) with an anchor per link.
int test_load(HTRequest* request) {
    // The load is recorded before anything can fail, so a refused address still shows in loads,
    // which is how tests see that NEXT tried the failing link.
    HTParentAnchor* anchor = request->anchor;
    std::string address = anchor->address;
    loads.push_back({address, request->referer ? request->referer->address : ""});
    loaded_addresses.insert(address);
    // Any address containing /fail gets a fatal error on the request and HT_ERROR before any text
    // is made, so the shown document stays as it was.
    if (address.find("/fail") != std::string::npos) {
        HTErrorAdd(request, HTSev_Fatal, NO, HTErr_NotFound, nullptr, 0, "test_load");
        return HT_ERROR;
    }
    // Only a request for kiv/present writes into its own stream; any other format leaves target
    // null, and the text is made with HText_New.
    HTStream* target = request->output_format == HTAtom_for("kiv/present") ? request->output_stream : nullptr;
    if (address.find("/b") != std::string::npos) HTAnchor_setTitle(anchor, "Bee");
    if (address.find("/c") != std::string::npos) HTAnchor_setTitle(anchor, "Sea");
    if (address.find("/menu") != std::string::npos) HTAnchor_setTitle(anchor, "Menu");
    if (request->output_format == HTAtom_for("*/*")) {
        request->output_stream->put_string(("source of " + address + "\n").c_str());
        request->output_stream->free();
        request->output_stream = nullptr;
        return HT_LOADED;
    }
    HText* text = target ? HText_newToStream(anchor, target) : HText_New(anchor);
    HText_beginAppend(text);
    HText_appendText(text, ("page " + address + "\n").c_str());
    // The mail page gets two references: 1 to a mailto address and 2 to a foo: address.
    if (address.find("/mail") != std::string::npos) {
        HText_appendText(text, "write to ");
        HText_beginAnchor(text, HTAnchor_findChildAndLink(anchor, "m", "mailto:someone@test.example", nullptr));
        HText_appendText(text, "someone");
        HText_endAnchor(text);
        HText_appendText(text, " or see ");
        HText_beginAnchor(text, HTAnchor_findChildAndLink(anchor, "f", "foo:bar", nullptr));
        HText_appendText(text, "foo");
        HText_endAnchor(text);
        HText_appendCharacter(text, '\n');
    }
    if (address.find("/menu") != std::string::npos) {
        // Each link is a child anchor named after it, which is why the history shows menu#b after
        // reference 2 is followed.
        for (const auto& link : kMenuLinks) {
            HText_appendText(text, "see ");
            HText_beginAnchor(text, HTAnchor_findChildAndLink(anchor, link[0], link[1], nullptr));
            HText_appendText(text, link[0]);
            HText_endAnchor(text);
            HText_appendCharacter(text, '\n');
        }
        // A named place without a destination gets no number.
        HText_beginAnchor(text, HTAnchor_findChildAndLink(anchor, "here", nullptr, nullptr));
        HText_endAnchor(text);
    }
    HText_endAppend(text);
    // A stream made for this request is freed here and cleared, so the request no longer points at
    // it.
    if (target) {
        target->free();
        request->output_stream = nullptr;
    }
    return HT_LOADED;
}
// Registered for the kivtest scheme in each SetUp and removed in TearDown.
HTProtocol test_protocol = {"kivtest", test_load, nullptr};

// What one command line gave: whether the loop goes on, and the captured standard output and
// standard error.
struct Outcome {
    BOOL go_on;
    std::string out;
    std::string err;
};

class KivCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The static flag keeps HTAccessInit to one call per process, though SetUp runs before
        // every test.
        static bool initialised = false;
        if (!initialised) {
            HTAccessInit();
            initialised = true;
        }
        HTRegisterProtocol(&test_protocol);
        ASSERT_TRUE(tmp_.made());
        dir_ = tmp_.path();
        // With a 24-line screen the cases below expect each page scroll to move the top line by
        // 22.
        HTScreenWidth = 79;
        HTScreenHeight = 24;
        HTTraceFlag = 0;
        HTSecure = NO;
        // Empty history and no recorded loads, so history() and loads start from nothing.
        HTHistory_restore({});
        loads.clear();
        // The menu anchor is found again by address in every test, and one test marks it as an
        // index; clearing that here keeps it from leaking into the others.
        HTAnchor_clearIndex(HTAnchor_parent(HTAnchor_findAddress("kivtest://t/menu")));
        // A fresh main request with the standard format conversions for each test; TearDown
        // deletes it.
        main_request = HTRequest_new();
        HTInitFormats(main_request->conversions);
        // No print command from the environment, so PRINT takes its default unless a test sets
        // one.
        env_.set("KIV_PRINT_COMMAND", nullptr);
    }
    void TearDown() override {
        // The pages laid out go: a test run again loads them afresh.
        for (const std::string& address : loaded_addresses)
            if (auto* text = static_cast<HText*>(HTAnchor_document(HTAnchor_parent(HTAnchor_findAddress(address.c_str())))))
                HText_free(text);
        // Cleared only after the loop above, which looks up every address it holds.
        loaded_addresses.clear();
        HTUnregisterProtocol(&test_protocol);
        HTRequest_delete(main_request);
        main_request = nullptr;
        HTHistory_restore({});
        // HTClientHost, set by the remote-user test, is freed and cleared so later tests get the
        // full command set.
        free(HTClientHost);
        HTClientHost = nullptr;
        HTTraceFlag = 0;
        // source_mode is cleared in case a test ends with the SOURCE prefix still set.
        source_mode = NO;
    }

    // Loads an address as start-up does and records it in the history.
    void open(const std::string& address) {
        // Capturing descriptor 1 keeps the page drawn by the load out of the test's output.
        CapturedOutput out(1);
        HTAnchor* anchor = HTAnchor_findAddress(address.c_str());
        // An ASSERT in a void helper returns from this helper only; the calling test goes on.
        ASSERT_TRUE(HTLoadAnchor(anchor, main_request)) << address;
        // Recording it makes the opened document the newest history entry.
        HTHistory_record(anchor);
    }
    std::string write_file(const std::string& name, const std::string& content) {
        // Writes the bytes unchanged into the test's temporary directory and returns the full
        // path.
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string long_file() {
        std::string content;
        // A hundred numbered lines, more than four 22-line scrolls, so DOWN, UP, TOP and BOTTOM
        // all have somewhere to move.
        for (int i = 1; i <= 100; ++i) content += "line " + std::to_string(i) + "\n";
        return "file:" + write_file("long.txt", content);
    }
    // One line as typed at the prompt, which marks the screen stale first.
    static Outcome run(const std::string& line) {
        HText_setStale(HTMainText);
        CapturedOutput err(2);
        CapturedOutput out(1);
        // In the cases below EXIT and QUIT, on a local run, are what give NO.
        BOOL go_on = do_command_line(line.c_str());
        std::string o = out.finish();
        return {go_on, o, err.finish()};
    }
    static std::string read(const std::string& path) {
        // A missing file gives an empty string, since nothing can be read from the stream.
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string history() {
        std::string all;
        for (HTAnchor* e : HTHistory_snapshot().path) {
            HTOwnedString address(HTAnchor_address(e));
            HT_NO_RESTRICT_WARNING(
                all += (all.empty() ? "" : " ") + std::string(address.get()).substr(strlen("kivtest://t/"));)
        }
        return all;
    }

    Restored<int> width_{HTScreenWidth};
    Restored<int> height_{HTScreenHeight};
    Restored<FILE*> output_{output};
    // Temporary directory for written and saved files; SetUp asserts it was made.
    TempDir tmp_{"kivcmd."};
    std::string dir_;
    ScopedEnv env_;
};

// The whole standard error for an unknown or misspelt command.
const char* const kBad = "Bad command, for list of commands type help.\n";
// The whole standard error for FIND or KEYWORDS on a document not marked as an index.
const char* const kNoIndex = "This document cannot be searched: it is no index.\n";

TEST_F(KivCommandTest, TypedWordsPickTheirCommandByShortestPrefix) {
    open(long_file());
    // Wherever TOP leaves the top line; every expected position is measured from it.
    const int first = HTMainText->top_line;
    struct Case {
        const char* line;
        int top;            // top line after it, from a start on the second page; -1: not
                            // checked; -2: the last page
        const char* out;    // a piece of standard output ("" : nothing at all)
        const char* err;    // standard error as a whole
        BOOL go_on;
    };
    // One 22-line scroll from first, so DOWN from the second page gives second + 22.
    const int second = first + 22;
    // A blank line scrolls like DOWN; a typed word picks the shortest command prefix it matches,
    // so "h" is HELP but "ho" HOME, "b" BACK but "bo" BOTTOM, while words that only begin like a
    // command, such as "helpme" or "quitter", are bad commands.
    const Case cases[] = {
        {"", second + 22, nullptr, "", YES},
        {"  \t ", second + 22, nullptr, "", YES},
        {"d", second + 22, nullptr, "", YES},
        {"DOWN", second + 22, nullptr, "", YES},
        {"u", first, nullptr, "", YES},
        {"t", first, nullptr, "", YES},
        {"ho", first, nullptr, "", YES},  // no history: as TOP
        {"bo", -2, nullptr, "", YES},
        {"b", second, "\n  The BACK command cannot be used, as there are no previous documents\n", "", YES},
        {"h", second, "COMMANDS AVAILABLE", "", YES},
        {"?anything", second, "COMMANDS AVAILABLE", "", YES},
        {"p", second, "\n  Can't take the PREVIOUS link from the last document as there is no last document.\n", "",
         YES},
        {"pr", second, "Can't take the PREVIOUS link", "", YES},
        {"n", second, "\n  Can't take the NEXT link from the last document as there is no last document.\n", "", YES},
        {"re", second, "\n  No other documents to recall.\n", "", YES},
        {"l", second, "\n\n     There are no references from this document.\n\n", "", YES},
        {"s", second, "", "", YES},
        {"se", second, "", "", YES},
        {"g", second, "", "", YES},
        {"helpme", second, "", kBad, YES},
        {"topper", second, "", kBad, YES},
        {"bx", second, "", kBad, YES},
        // A number names a reference: one the page lacks is told as such.
        {"0", second, "", "There is no reference 0: this page has no references.\n", YES},
        {"-1", second, "", kBad, YES},
        {"1", second, "", "There is no reference 1: this page has no references.\n", YES},
        {"1x", second, "", kBad, YES},
        {"find words", second, "", kNoIndex, YES},
        {"f", second, "", kNoIndex, YES},
        {"keywords a b", second, "", kNoIndex, YES},
        {"zz", second, "", kBad, YES},
        {"e", -1, "", "", NO},
        {"Exit", -1, "", "", NO},
        {"q", -1, "", "", NO},
        {"QUIT now", -1, "", "", NO},
        {"quitter", -1, "", kBad, YES},
    };
    for (const Case& c : cases) {
        {
            // Each case starts on the second page; what the scroll draws is captured and dropped.
            CapturedOutput quiet(1);
            HText_scrollTop(HTMainText);
            HText_scrollDown(HTMainText);
        }
        Outcome got = run(c.line);
        EXPECT_EQ(got.go_on, c.go_on) << c.line;
        if (c.top >= 0) {
            EXPECT_EQ(HTMainText->top_line, c.top) << c.line;
        }
        // The value -2 means BOTTOM, which is checked by being unable to scroll further, not by a
        // line number.
        if (c.top == -2) {
            EXPECT_FALSE(HText_canScrollDown(HTMainText)) << c.line;
        }
        // An empty expected string demands no output at all; otherwise only that piece must appear
        // somewhere in it.
        if (c.out && !*c.out) {
            EXPECT_EQ(got.out, "") << c.line;
        } else if (c.out) {
            EXPECT_NE(got.out.find(c.out), std::string::npos) << c.line << ": " << got.out;
        }
        EXPECT_EQ(got.err, c.err) << c.line;
    }
}

TEST_F(KivCommandTest, RefreshDrawsThePageAgain) {
    open(long_file());
    Outcome got = run("ref");
    EXPECT_EQ(got.out.substr(0, 14), "line 1\nline 2\n");
    EXPECT_NE(got.out.find("line 23\n"), std::string::npos);
}

TEST_F(KivCommandTest, VerboseSwitchesBetweenTheSavedMaskAndNothing) {
    open(long_file());
    // saved_trace is set below, so it is put back afterwards.
    Restored<int> saved(saved_trace);
    // VERBOSE switches HTTraceFlag between saved_trace and 0: here 0 becomes 0x30, then 0 again.
    saved_trace = 0x30;
    EXPECT_EQ(run("v").out, "\n  Verbose mode ON.\n");
    EXPECT_EQ(HTTraceFlag, 0x30);
    // While verbose, HELP offers the way back.
    EXPECT_NE(run("help").out.find("  Verbose         Switch to non-verbose mode.\n"), std::string::npos);
    EXPECT_EQ(run("VERBOSE").out, "\n  Verbose mode OFF.\n");
    EXPECT_EQ(HTTraceFlag, 0);
}

TEST_F(KivCommandTest, SetAddsARuleLineAsTyped) {
    open(long_file());
    // The extra spaces only separate the words, and the rule then maps any path under the old host
    // onto the same path under the new one.
    EXPECT_EQ(run("set map   http://old.test/*   http://new.test/*").err, "");
    HTOwnedString translated(HTTranslate("http://old.test/page"));
    ASSERT_TRUE(translated);
    EXPECT_STREQ(translated.get(), "http://new.test/page");
    // Rules are global, so they are cleared before the next test.
    HTClearRules();
}

TEST_F(KivCommandTest, ReferencesAreFollowedListedAndWalkedThroughTheHistory) {
    open("kivtest://t/menu");
    // The named place "here" has no destination, so only the four links are counted.
    EXPECT_EQ(HText_referenceCount(HTMainText), 4);
    // Titles are set on the destinations before either is loaded, so LIST can show them now.
    HTAnchor_setTitle(HTAnchor_parent(HTAnchor_findAddress("kivtest://t/b")), "Bee");
    HTAnchor_setTitle(HTAnchor_parent(HTAnchor_findAddress("kivtest://t/c")), "Sea");

    // LIST shows a destination's title where it has one, with "in" before it when the link points
    // to a place inside it, and the address otherwise.
    Outcome list = run("list");
    EXPECT_EQ(list.out,
              "\n*** References from this document ***\n"
              "[1] kivtest://t/a\n[2] Bee\n[3] in Sea\n[4] kivtest://t/fail\n\n");
    // SOURCE LIST (and SOURCE SOURCE LIST) show addresses, fragments included.
    const char* addresses = "\n*** References from this document ***\n"
                            "[1] kivtest://t/a\n[2] kivtest://t/b\n[3] kivtest://t/c#part\n[4] kivtest://t/fail\n\n";
    EXPECT_EQ(run("source list").out, addresses);
    EXPECT_EQ(run("s s l").out, addresses);
    EXPECT_EQ(run("list").out, list.out);  // the prefix lasts for its command

    // 2 follows B with the menu as referring document.
    ASSERT_EQ(run("2").err, "");
    EXPECT_EQ(loads.back().address, "kivtest://t/b");
    EXPECT_EQ(loads.back().referer, "kivtest://t/menu");
    EXPECT_EQ(history(), "b menu#b");
    EXPECT_EQ(main_request->referer, nullptr);

    // NEXT takes the link after the one last followed from the menu, here 3, whose destination is
    // the place #part.
    run("next");
    EXPECT_EQ(loads.back().address, "kivtest://t/c");
    EXPECT_EQ(history(), "c#part menu#c");  // the destination is a place in C
    // PREVIOUS and NEXT replace the newest history entry rather than adding one: two entries
    // before, two after.
    run("p");
    EXPECT_EQ(history(), "b menu#b");
    run("pr");
    EXPECT_EQ(history(), "a menu#a");
    // Link 1 has no link before it.
    Outcome no_previous = run("p");
    EXPECT_EQ(no_previous.out, "\n  Can't take the PREVIOUS link from the last document.\n");

    // Every document visited, the menu as the link it was last left through.
    const char* const visited =
        "\n  Documents you have visited:-\n\nR  1)   in Menu\nR  2)   Bee\nR  3)   in Sea\nR  4)   kivtest://t/a\n\n";
    // RECALL lists each document once, in the order first visited; the menu shows as "in Menu"
    // because the history holds its child anchor.
    EXPECT_EQ(run("recall").out, visited);
    // Once the history has a document before this one, HELP offers NEXT.
    EXPECT_NE(run("help").out.find("  Next            Take next link from last document.\n"), std::string::npos);

    // BACK shows the menu again at the link last taken.
    run("b");
    EXPECT_EQ(HTMainAnchor, HTAnchor_parent(HTAnchor_findAddress("kivtest://t/menu")));
    EXPECT_EQ(history(), "menu#a");
    Outcome back = run("back");
    EXPECT_EQ(back.out, "\n  The BACK command cannot be used, as there are no previous documents\n");
    // The pages left by BACK are still there to recall.
    EXPECT_EQ(run("recall").out, visited);
    EXPECT_NE(run("help").out.find("  Recall          List visited documents.\n"), std::string::npos);
    // RECALL 2 loads Bee, the second visited, and adds it over the remaining entry.
    run("recall 2");
    EXPECT_EQ(HTMainAnchor, HTAnchor_parent(HTAnchor_findAddress("kivtest://t/b")));
    EXPECT_EQ(history(), "b menu#a");
}

// kiv sends no mail, and goes to no address that no access module takes:
// following such a link, or going to it, says so, and neither loads nor
// records anything. A gateway for the scheme takes the link as for any other.
TEST_F(KivCommandTest, AMailLinkSaysThatKivSendsNoMail) {
    open("kivtest://t/mail");
    struct Case {
        const char* line;
        const char* out;
    };
    const char* const no_mail =
        "\n  kiv cannot send mail, so the link to mailto:someone@test.example is not followed.\n";
    // A typed escape byte is shown as '?', and the fragment is not part of the address named;
    // https is refused with its own reason.
    const Case cases[] = {
        {"1", no_mail},
        {"2", "\n  kiv cannot follow the link to foo:bar.\n"},
        {"goto foo:b\x1b" "ar#x", "\n  kiv cannot follow the link to foo:b?ar.\n"},
        {"goto mailto:someone@test.example", no_mail},
        {"goto https://test.example/a", "\n  kiv has no TLS, so the link to https://test.example/a is not followed.\n"},
    };
    for (const Case& c : cases) {
        // Each case must print its message, load nothing and leave only the mail page in the
        // history.
        loads.clear();
        Outcome got = run(c.line);
        EXPECT_EQ(got.out, c.out) << c.line;
        EXPECT_EQ(got.err, "") << c.line;
        EXPECT_TRUE(got.go_on) << c.line;
        EXPECT_TRUE(loads.empty()) << c.line;
        EXPECT_EQ(history(), "mail") << c.line;
    }

    // With a gateway set for the mailto scheme, the link loads through that prefix with the part
    // after "mailto:" appended.
    env_.set("KIV_mailto_GATEWAY", "kivtest://t/gateway/");
    loads.clear();
    Outcome got = run("1");
    EXPECT_EQ(got.out.find("cannot"), std::string::npos) << got.out;
    ASSERT_EQ(loads.size(), 1u);
    // The document keeps its mailto address; only its physical address is the gateway's.
    EXPECT_STREQ(HTAnchor_physical(HTMainAnchor), "kivtest://t/gateway/someone@test.example");
    EXPECT_EQ(HTMainAnchor, HTAnchor_parent(HTAnchor_findAddress("mailto:someone@test.example")));
    HTAnchor_setProtocol(HTMainAnchor, nullptr);  // bound through the gateway: a run again finds it unbound
}

TEST_F(KivCommandTest, RecallAndHomeTakeNumbersFromTheOldest) {
    open("kivtest://t/menu");
    run("1");
    run("goto b");
    EXPECT_EQ(history(), "b a menu#a");
    // Numbers count from the oldest, so 2 is a; the recalled document is added as a new entry, the
    // old one staying where it was.
    run("recall 2");
    EXPECT_EQ(history(), "a b a menu#a");
    // A number is digits and nothing else.
    for (const char* bad :
         {"recall 0", "recall -3", "recall x", "recall 2x", "recall +2", "recall 99999999999999999999"})
        EXPECT_EQ(run(bad).err, kBad) << bad;
    EXPECT_EQ(history(), "a b a menu#a");
    // HOME is the oldest entry, menu#a here, and is recorded as a new entry as well.
    run("HOME");
    EXPECT_EQ(history(), "menu#a a b a menu#a");
    EXPECT_EQ(HTMainAnchor, HTAnchor_parent(HTAnchor_findAddress("kivtest://t/menu")));
}

TEST_F(KivCommandTest, GotoAndManualLoadAndRecord) {
    open("kivtest://t/menu");
    // manual_address is changed below, so it is put back afterwards.
    Restored<const char*> manual(manual_address);
    manual_address = "kivtest://t/manual";
    loads.clear();
    run("goto went extra words");  // the first word is the address, relative to the current document
    run("g");                      // nothing to go to
    run("m");
    // Two loads only: the bare "g" loaded nothing.
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0].address, "kivtest://t/went");
    EXPECT_EQ(loads[1].address, "kivtest://t/manual");
    EXPECT_EQ(history(), "manual went menu");
    // A goto that fails adds nothing to the history.
    run("goto fail");
    EXPECT_EQ(history(), "manual went menu");
}

// A manual that cannot be loaded: where it was looked for, and the rule
// that reads it from elsewhere, which SET then adds.
TEST_F(KivCommandTest, AManualThatCannotBeLoadedSaysWhereItWasLookedForAndHowToMoveIt) {
    open("kivtest://t/menu");
    Restored<const char*> manual(manual_address);
    manual_address = "kivtest://t/fail/manual";
    Outcome got = run("manual");
    EXPECT_TRUE(got.go_on);
    EXPECT_EQ(got.out,
              "\n  The manual could not be loaded from kivtest://t/fail/manual.\n"
              "  A rule reads it from elsewhere: type SET map kivtest://t/fail/manual ADDRESS,\n"
              "  or put that map line into the rule file that KIV_CONFIG names.\n");
    // The failed manual adds nothing to the history.
    EXPECT_EQ(history(), "menu");

    // The message names the address the rules made of it; once that is a
    // document, the manual is shown.
    manual_address = "nowhere://h/manual";
    run("set map nowhere://h/manual nowhere://h/moved");
    got = run("m");
    EXPECT_NE(got.out.find("could not be loaded from nowhere://h/moved.\n"), std::string::npos) << got.out;
    // Rules chain: the manual's address maps to moved, which now maps to an address the test
    // protocol loads.
    run("set map nowhere://h/moved kivtest://t/manual-here");
    loads.clear();
    got = run("m");
    EXPECT_EQ(got.out.find("could not"), std::string::npos) << got.out;
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_STREQ(HTAnchor_physical(HTMainAnchor), "kivtest://t/manual-here");
    // The manual, once loaded, is the newest history entry.
    EXPECT_EQ(HTHistory_snapshot().path.front(), static_cast<HTAnchor*>(HTMainAnchor));
    // The rules added by SET are global, so they are cleared here.
    HTClearRules();
}

TEST_F(KivCommandTest, AFailedHistoryMoveLeavesTheHistoryNamingTheShownDocument) {
    open("kivtest://t/menu");
    run("4");  // the failing link: nothing recorded, no referer left behind
    EXPECT_EQ(history(), "menu");
    EXPECT_EQ(main_request->referer, nullptr);
    run("3");
    EXPECT_EQ(history(), "c#part menu#c");
    HText* shown = HTMainText;
    run("n");  // the next link leads to a document that cannot be loaded
    EXPECT_EQ(loads.back().address, "kivtest://t/fail");
    // The failed NEXT leaves the same text on the screen and the history unchanged.
    EXPECT_EQ(HTMainText, shown);
    EXPECT_EQ(history(), "c#part menu#c");
    // Neither a failed goto nor this recall changes the history.
    run("goto fail");
    run("recall 3");
    EXPECT_EQ(history(), "c#part menu#c");
}

TEST_F(KivCommandTest, OnAnIndexEveryOtherLineIsASearch) {
    open("kivtest://t/menu");
    // Marked as an index, the menu takes any line that is no other command as a search.
    HTAnchor_setIndex(HTMainAnchor);
    struct Case {
        const char* line;
        const char* address;  // what was loaded; NULL: nothing
    };
    // Words are joined with '+' after a '?' on the document's address; numbers are searched rather
    // than followed, after SOURCE the rest of the line is the search, and FIND alone loads
    // nothing.
    const Case cases[] = {
        {"find two words", "kivtest://t/menu?two+words"},
        {"k one", "kivtest://t/menu?one"},
        {"1993", "kivtest://t/menu?1993"},
        {"0", "kivtest://t/menu?0"},
        {"2x", "kivtest://t/menu?2x"},  // a number is digits and nothing else
        {"source what is this", "kivtest://t/menu?what+is+this"},
        {"FIND", nullptr},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh load of the menu, whose index flag is set again since the
        // load may replace it.
        open("kivtest://t/menu");
        HTAnchor_setIndex(HTMainAnchor);
        loads.clear();
        Outcome got = run(c.line);
        EXPECT_EQ(got.err, "") << c.line;
        if (!c.address) {
            EXPECT_TRUE(loads.empty()) << c.line;
            continue;
        }
        ASSERT_EQ(loads.size(), 1u) << c.line;
        EXPECT_EQ(loads[0].address, c.address);
        HTOwnedString current(HTAnchor_address(HTMainAnchor));
        EXPECT_STREQ(current.get(), c.address);
        // The search result is recorded as the newest history entry.
        EXPECT_EQ(HTHistory_snapshot().path.front(), static_cast<HTAnchor*>(HTMainAnchor)) << c.line;
    }
}

TEST_F(KivCommandTest, ARemoteUserHasTheSmallerSet) {
    open(long_file());
    // With a client host set, QUIT must be typed in full, while PRINT, the shell escape and saving
    // become bad commands.
    HTSACopy(&HTClientHost, "remote.test");
    std::string target = dir_ + "/remote-save";
    EXPECT_EQ(run("q").out, "\n Please type \"quit\" in full to leave kiv.\n");
    EXPECT_TRUE(run("qui").go_on);
    for (const char* line : {"pri", "print", "!touch " /* below */, ">x"}) {
        std::string full = line;
        if (full == "!touch ") full += target;
        Outcome got = run(full);
        EXPECT_TRUE(got.go_on);
        EXPECT_EQ(got.err, kBad) << full;
    }
    // Neither the shell escape nor the save made its file.
    EXPECT_NE(access(target.c_str(), F_OK), 0);
    EXPECT_NE(access((dir_ + "/x").c_str(), F_OK), 0);
    // "pr" still names PREVIOUS.
    EXPECT_NE(run("pr").out.find("PREVIOUS"), std::string::npos);
    Outcome help = run("help");
    EXPECT_EQ(help.out.find("PRInt"), std::string::npos);
    EXPECT_EQ(help.out.find("Source "), std::string::npos);
    EXPECT_NE(help.out.find("  Verbose         Switch to verbose mode.\n"), std::string::npos);
    EXPECT_FALSE(run("Quit").go_on);
    EXPECT_FALSE(run("QUIT").go_on);
    // EXIT by prefix still ends the loop.
    EXPECT_FALSE(run("e").go_on);
}

TEST_F(KivCommandTest, TheHelpScreenOffersWhatMakesSense) {
    open("kivtest://t/menu");
    std::string help = run("h").out;
    // The banner line comes within the first 200 bytes of the help text.
    EXPECT_EQ(help.substr(0, 200).find("\n\nKIV Tessel Browser version 2.15 (KIVLib "), 0u);
    EXPECT_NE(help.find("You are reading\n \"Menu\"\nwhose address is\n  kivtest://t/menu\n\n"), std::string::npos);
    // The range of numbers comes from the page's reference count, here 4.
    EXPECT_NE(help.find("  <number>        Select a referenced document by number (from 1 to 4).\n"),
              std::string::npos);
    // The menu, a single short page with one history entry and no index flag, gets no RETURN,
    // Recall or Find lines.
    EXPECT_EQ(help.find("<RETURN>"), std::string::npos);
    EXPECT_EQ(help.find("Recall"), std::string::npos);
    EXPECT_EQ(help.find("Find"), std::string::npos);
    EXPECT_NE(help.find("  PRInt           Print text of this document. *\n"), std::string::npos);
    EXPECT_TRUE(help.ends_with("  Quit            Leave the kiv program.\n\n"));

    // A title with control bytes reaches the terminal made harmless.
    HTAnchor_setTitle(HTMainAnchor, "Evil\x1b]0;x\x07 title");
    help = run("h").out;
    EXPECT_NE(help.find("\"Evil?]0;x? title\""), std::string::npos);
    EXPECT_EQ(help.find('\x1b'), std::string::npos);

    // A file without a title is named by its address; with no references LIST is left out, and
    // BACK is offered now that the menu lies behind it.
    open(long_file());
    help = run("h").out;
    EXPECT_NE(help.find("You are reading a document whose address is\n    'file:"), std::string::npos);
    EXPECT_EQ(help.find("  List  "), std::string::npos);
    EXPECT_NE(help.find("  Back            Move back to the last document.\n"), std::string::npos);
}

TEST_F(KivCommandTest, PrintRunsTheConfiguredCommandWithTheAddressQuoted) {
    // The apostrophe reaches the command as %27, so it cannot close the single quotes around %s.
    open("kivtest://t/it's");
    std::string out = dir_ + "/printed";
    // "%s" is the address; every other '%' is left as written.
    std::string format = "echo '%s' '100%' '%d %x' > " + out;
    env_.set("KIV_PRINT_COMMAND", format.c_str());
    Outcome got = run("pri");
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(read(out), "kivtest://t/it%27s 100% %d %x\n");

    // A command that fails is shown indented, with its exit status.
    env_.set("KIV_PRINT_COMMAND", "exit 3; '%s'");
    got = run("print");
    EXPECT_EQ(got.out, "  exit 3; 'kivtest://t/it%27s'\n  returns 3\n");
}

// The default print starts the running kiv, wherever it lies, with the
// address as one argument, into the spooler lpr; a print command of the
// user's names the running kiv as $KIV_PROGRAM.
TEST_F(KivCommandTest, PrintStartsTheRunningKivIntoTheSpooler) {
    open("kivtest://t/it's");
    // This script, set as HTProgramFile below and named with a space, prints each argument in
    // brackets on its own line.
    const std::string kiv = write_file("running kiv", "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done\n");
    chmod(kiv.c_str(), 0755);
    const std::string spooled = dir_ + "/spooled";
    // This lpr, found first on PATH, writes everything it reads to the spooled file.
    const std::string lpr = write_file("lpr", "#!/bin/sh\nexec cat > '" + spooled + "'\n");
    chmod(lpr.c_str(), 0755);
    const std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    env_.set("PATH", (dir_ + ":" + path).c_str());
    env_.set("KIV_PROGRAM", nullptr);
    Restored<char*> program(HTProgramFile);
    HTProgramFile = const_cast<char*>(kiv.c_str());

    Outcome got = run("print");
    EXPECT_EQ(got.out, "");
    // The address reaches kiv as one unescaped argument after -n, -na and -p66.
    EXPECT_EQ(read(spooled), "[-n]\n[-na]\n[-p66]\n[kivtest://t/it's]\n");

    // The command as it is shown when printing fails, with the address quoted and escaped.
    const std::string shown = "  " + kiv + " -n -na -p66 'kivtest://t/it%27s' | lpr\n";
    // An lpr that exits with 7 makes PRINT show the command and that status.
    write_file("lpr", "#!/bin/sh\ncat > /dev/null\nexit 7\n");
    EXPECT_EQ(run("print").out, shown + "  returns 7\n");
    unlink(lpr.c_str());
    // With lpr removed and PATH holding only the temporary directory, the shell cannot find lpr.
    env_.set("PATH", dir_.c_str());
    EXPECT_EQ(run("print").out, shown + "  cannot be run: lpr: No such file or directory\n");

    env_.set("PATH", path.c_str());
    // A configured command is given the running kiv as $KIV_PROGRAM, even though KIV_PROGRAM was
    // unset above.
    env_.set("KIV_PRINT_COMMAND", ("\"$KIV_PROGRAM\" '%s' > " + dir_ + "/configured").c_str());
    EXPECT_EQ(run("print").out, "");
    EXPECT_EQ(read(dir_ + "/configured"), "[kivtest://t/it%27s]\n");
}

TEST_F(KivCommandTest, TheShellEscapeRunsTheRestOfTheLine) {
    open(long_file());
    std::string made = dir_ + "/made";
    EXPECT_EQ(run("!touch " + made).out, "");
    EXPECT_EQ(access(made.c_str(), F_OK), 0);
    // A command that fails is echoed with its exit status.
    EXPECT_EQ(run("! exit 4").out, "   exit 4  returns 4\n");
    // With tracing on, the command is logged to standard error before it runs.
    HTTraceFlag = 1;
    EXPECT_NE(run("!true").err.find("Executing (!true)"), std::string::npos);
}

// ---- Saving ----

int open_descriptors() {
    // Counts the entries of /proc/self/fd, including "." and ".." and the descriptor the listing
    // itself uses, so only a comparison of two counts means anything.
    int count = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++count;
        closedir(d);
    }
    return count;
}

// The same fixture under its own name, grouping the save tests.
class KivSaveTest : public KivCommandTest {};

TEST_F(KivSaveTest, SavesWriteNewAppendAndOverwriteAndKeepTheScreen) {
    std::string address = long_file();
    open(address);
    HText* shown = HTMainText;
    HTParentAnchor* anchor = HTMainAnchor;
    // Counted before any save, so the end can check that no file is left open.
    int descriptors = open_descriptors();
    std::string laid_out;
    for (int i = 1; i <= 100; ++i) laid_out += "line " + std::to_string(i) + "\n" + (i % 23 == 0 ? "\f\n" : "");
    laid_out += "\n";  // the text's last, empty line

    std::string name = dir_ + "/saved";
    EXPECT_EQ(run(">" + name).out, "");
    EXPECT_EQ(read(name), laid_out);
    // Even with a space after the mark, an existing file is refused and left as it was.
    EXPECT_EQ(run("> " + name).out, name + ": File exists; use >! to overwrite it\n");
    EXPECT_EQ(read(name), laid_out);
    run(">>" + name);
    EXPECT_EQ(read(name), laid_out + laid_out);
    run(">! " + name);
    EXPECT_EQ(read(name), laid_out);
    // With SOURCE, the file's source is appended instead of the laid-out text.
    EXPECT_EQ(run("source >>" + name).err, "");
    EXPECT_EQ(read(name), laid_out + read(dir_ + "/long.txt"));

    // A lone mark does nothing and says nothing.
    Outcome lone = run(">");
    EXPECT_EQ(lone.out + lone.err, "");
    EXPECT_EQ(open_descriptors(), descriptors);

    // The screen still shows the same text, which the next page draws.
    EXPECT_EQ(HTMainText, shown);
    EXPECT_EQ(HTMainAnchor, anchor);
    EXPECT_EQ(HTAnchor_document(anchor), shown);
    // An empty line draws the next page from where the screen was, so the shown text is still
    // usable.
    EXPECT_NE(run("").out.find("line 45"), std::string::npos);
    EXPECT_NE(run("ref").out.find("line 45"), std::string::npos);
}

TEST_F(KivSaveTest, SavingReloadsAndNeverFreesTheTextsInMemory) {
    // Five texts in memory, the first of them on the screen: a save that
    // made a sixth would free the oldest.
    std::vector<HTParentAnchor*> anchors;
    // Four pages, then the menu: five texts, and four BACKs lead back to a.
    for (const char* page : {"a", "b", "c", "d"}) {
        open(std::string("kivtest://t/") + page);
        anchors.push_back(HTMainAnchor);
    }
    open("kivtest://t/menu");
    anchors.push_back(HTMainAnchor);
    run("b");
    run("b");
    run("b");
    run("b");
    ASSERT_EQ(HTMainAnchor, anchors[0]);
    HText* shown = HTMainText;
    std::vector<void*> documents;
    // Each anchor's document is kept, so the end can check that none was replaced or freed.
    for (HTParentAnchor* a : anchors) documents.push_back(HTAnchor_document(a));

    loads.clear();
    // Each save loads the page again instead of using the text on the screen, so two saves make
    // two loads.
    run(">" + dir_ + "/one");
    run(">" + dir_ + "/two");
    EXPECT_EQ(loads.size(), 2u);  // from the source both times
    EXPECT_EQ(read(dir_ + "/one"), "page kivtest://t/a\n\n");
    for (size_t i = 0; i < anchors.size(); ++i) EXPECT_EQ(HTAnchor_document(anchors[i]), documents[i]) << i;
    EXPECT_EQ(HTMainText, shown);
    EXPECT_EQ(HTForceReload, NO);
    // The shown text is still a, and still draws.
    EXPECT_NE(run("ref").out.find("page kivtest://t/a"), std::string::npos);
}

TEST_F(KivSaveTest, ANewFileNeverReplacesAnExistingFileOrLink) {
    open(long_file());
    std::string unreadable = write_file("unreadable", "keep");
    // Mode 0 makes the file unreadable and unwritable, yet it still counts as existing.
    chmod(unreadable.c_str(), 0);
    std::string dangling = dir_ + "/dangling";
    // A link to a missing file also counts as existing, and the save must not create the file it
    // points to.
    ASSERT_EQ(symlink((dir_ + "/nowhere").c_str(), dangling.c_str()), 0);
    for (const std::string& name : {unreadable, dangling}) {
        Outcome got = run(">" + name);
        EXPECT_EQ(got.out, name + ": File exists; use >! to overwrite it\n");
    }
    // Permissions are put back so the test can read the file.
    chmod(unreadable.c_str(), 0600);
    EXPECT_EQ(read(unreadable), "keep");
    EXPECT_NE(access((dir_ + "/nowhere").c_str(), F_OK), 0);
}

TEST_F(KivSaveTest, AFailedSaveSaysWhyAndLeavesNoHalfFile) {
    std::string address = long_file();
    open(address);
    int descriptors = open_descriptors();

    Outcome missing_dir = run(">" + dir_ + "/no/such/file");
    EXPECT_EQ(missing_dir.err, "Can't save to " + dir_ + "/no/such/file: No such file or directory\n");

    // /dev/full accepts the open and fails every write with ENOSPC, so this error comes from
    // writing.
    Outcome full = run(">!/dev/full");
    EXPECT_EQ(full.err, "Can't save to /dev/full: No space left on device\n");

    // The document is gone: the load fails, and the new file is not kept.
    unlink((dir_ + "/long.txt").c_str());
    std::string name = dir_ + "/gone";
    Outcome gone = run(">" + name);
    EXPECT_NE(gone.err.find("Can't save to " + name + ": the document could not be loaded\n"), std::string::npos)
        << gone.err;
    EXPECT_NE(access(name.c_str(), F_OK), 0);
    // The SOURCE save fails the same way.
    EXPECT_EQ(run("source >" + name).err.find("could not be loaded") != std::string::npos, true);
    // Every failure has closed what it opened.
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_EQ(HTForceReload, NO);
}

TEST_F(KivSaveTest, AnOverlongLineIsRefusedWhole) {
    open(long_file());
    std::string marker = dir_ + "/ran";
    // 1500 characters with a shell escape starting at column 1100, too long for the command
    // reader, so the escape must not run.
    std::string line(1500, ' ');
    line.replace(1100, std::string::npos, "!touch " + marker);
    line.resize(1500, ' ');
    int fds[2];
    // The two lines reach standard input through a pipe, so do_command reads them as typed.
    ASSERT_EQ(pipe(fds), 0);
    std::string input = line + "\n!touch " + marker + "-next\n";
    ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fds[1]);
    // Standard input is saved here and put back after, and stdin's error and end-of-file flags are
    // cleared both times, so later reads in the process still work.
    int saved_stdin = dup(0);
    dup2(fds[0], 0);
    close(fds[0]);
    clearerr(stdin);
    Outcome first;
    Outcome second;
    {
        CapturedOutput err(2);
        CapturedOutput out(1);
        // The first call refuses the long line whole; the second must begin at the next line, not
        // at the rest of the first.
        first.go_on = do_command();
        second.go_on = do_command();
        first.out = out.finish();
        first.err = err.finish();
    }
    dup2(saved_stdin, 0);
    close(saved_stdin);
    clearerr(stdin);
    EXPECT_TRUE(first.go_on);
    EXPECT_TRUE(second.go_on);
    EXPECT_NE(first.err.find("Command line too long"), std::string::npos);
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
    EXPECT_EQ(access((marker + "-next").c_str(), F_OK), 0);
}

}  // namespace
