// kiv's error report: the texts it shows through HTAlert for an error
// stack, which entries it shows and marks, and when it shows nothing.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "HTAccess.h"
#include "HTError.h"
#include "HTHostHooks.h"
#include "TextTestUtil.h"

namespace {

// Each test gets a fresh request; TearDown puts the global HTErrorShowMask back to 0x13, because
// tests change it and the next test expects that mask.
class HTErrorMsgTest : public ::testing::Test {
protected:
    void SetUp() override { request_ = HTRequest_new(); }
    void TearDown() override {
        HTErrorShowMask = 0x13;
        HTRequest_delete(request_);
    }

public:
    void add(int severity, int element, const char* par, const char* where = "here") {
        // The length passed is strlen of the parameter, or 0 when there is none.
        HTErrorAdd(request_, severity, NO, element, par, par ? static_cast<int>(strlen(par)) : 0, where);
    }
    // Standard error is captured while HTErrorMsg runs, so the alert text is what it writes to
    // descriptor 2.
    std::string shown() {
        CapturedOutput err(2);
        HTErrorMsg(request_);
        return err.finish();
    }
    // Counts the entries whose ignore flag is set, walking the stack with HTList_nextObject, which
    // moves the cursor each call.
    int marked() {
        int n = 0;
        HTList* cur = request_->error_stack;
        while (auto* info = static_cast<HTErrorInfo*>(HTList_nextObject(&cur))) n += info->ignore ? 1 : 0;
        return n;
    }

protected:
    HTRequest* request_ = nullptr;
};

TEST_F(HTErrorMsgTest, NewestEntryGivesSeverityAndStatusOlderOnesFollowAsReasons) {
    add(HTSev_Fatal, HTErr_NotFound, "/old/doc.html");
    add(HTSev_Warning, HTErr_Moved, "skipped");
    add(HTSev_NonFatal, HTErr_NoHostName, "nowhere");
    add(HTSev_Fatal, HTErr_NotImplemented, "Can't convert from text/html to kiv/present");
    // The last entry added leads with its severity, its status and its parameter. Older shown
    // entries follow as "Reason:" lines, newest first. Under mask 0x13 the warning is left out.
    EXPECT_EQ(shown(),
              "KIV Alert:  Fatal Error 501 Command not Implemented Can't convert from text/html to kiv/present\n"
              "Reason: No host name found nowhere\n"
              "Reason: No Match Found for /old/doc.html\n"
              "\n");
    // Three entries are marked: the 501, the missing host name and the 404.
    EXPECT_EQ(marked(), 3);  // the warning was neither shown nor marked

    // Shown entries are not shown again.
    EXPECT_EQ(shown(), "");
    // With bit 0x40 added to the mask, the already marked entries are reported again.
    HTErrorShowMask = 0x13 | 0x40;
    EXPECT_EQ(shown().substr(0, 36), "KIV Alert:  Fatal Error 501 Command ");
}

// Each case's mask selects which entries appear and whether parameters and places are printed.
TEST_F(HTErrorMsgTest, GoldenTexts) {
    struct Case {
        const char* name;
        int mask;
        void (*fill)(HTErrorMsgTest*);
        const char* want;
    };
    const Case cases[] = {
        {"non-fatal without status", 0x13,
         [](HTErrorMsgTest* t) { t->add(HTSev_NonFatal, HTErr_NoRemoteHost, "far.dom"); },
         "KIV Alert:  Non Fatal Error Can't locate remote host far.dom\n\n"},
        {"parameter bytes outside 0x20-0x7e", 0x13,
         [](HTErrorMsgTest* t) { t->add(HTSev_Fatal, HTErr_NotFound, "a\rb\nc\x7f" "d\xe9" "e\x1b"); },
         "KIV Alert:  Fatal Error 404 No Match Found for a?b?c?d?e?\n\n"},
        // What has no letter shows as '?', never as a character of an address.
        {"a byte that is no UTF-8 and a TAB", 0x13,
         [](HTErrorMsgTest* t) { t->add(HTSev_Fatal, HTErr_NotFound, "/caf\xe9.html\tx"); },
         "KIV Alert:  Fatal Error 404 No Match Found for /caf?.html?x\n\n"},
        // An address shows its letters, but no control of UTF-8 form.
        {"UTF-8 letters of the parameter", 0x13,
         [](HTErrorMsgTest* t) { t->add(HTSev_Fatal, HTErr_NotFound, "/caf\xc3\xa9\xe2\x80\xa6\xc2\x9b\xe2\x80\xae.html"); },
         "KIV Alert:  Fatal Error 404 No Match Found for /caf\xc3\xa9\xe2\x80\xa6??.html\n\n"},
        {"no parameter bit", 0x03,
         [](HTErrorMsgTest* t) { t->add(HTSev_Fatal, HTErr_Forbidden, "/secret"); },
         "KIV Alert:  Fatal Error 403 Access forbidden \n\n"},
        {"places shown", 0x33,
         [](HTErrorMsgTest* t) { t->add(HTSev_Fatal, HTErr_TimedOut, "x", "HTTP"); },
         "KIV Alert:  Fatal Error Server timed out xThis occured in HTTP\n\n\n"},
        {"warnings and information when asked", 0x1c,
         [](HTErrorMsgTest* t) {
             // The info entry is added first, so the newer warning leads with its 301 status under
             // mask 0x1c.
             t->add(HTSev_Info, HTErr_OK, "i");
             t->add(HTSev_Warning, HTErr_Moved, "w");
         },
         "KIV Alert:  Warning 301 Moved w\nReason: OK i\n\n"},
        {"first only", 0x93,
         [](HTErrorMsgTest* t) {
             // Under mask 0x93 only the newest entry is reported, so "older" gives no Reason line.
             t->add(HTSev_Fatal, HTErr_NotFound, "older");
             t->add(HTSev_Fatal, HTErr_BadRequest, "newer");
         },
         "KIV Alert:  Fatal Error 400 Invalid Request newer\n\n"},
    };
    for (const Case& c : cases) {
        // A fresh request per case keeps one case's entries and marks from reaching the next.
        HTRequest_delete(request_);
        request_ = HTRequest_new();
        HTErrorShowMask = c.mask;
        c.fill(this);
        EXPECT_EQ(shown(), c.want) << c.name;
    }
}

TEST_F(HTErrorMsgTest, SystemCallEntriesShowTheirTextAlone) {
    // HTErrorSys takes its text from errno, so ENOENT gives "No such file or directory". The entry
    // shows no status number.
    errno = ENOENT;
    HTErrorSys(request_, HTSev_Fatal, NO, "fopen");
    EXPECT_EQ(shown(), "KIV Alert:  Fatal Error System call `fopen' failed: No such file or directory\n\n");
}

TEST_F(HTErrorMsgTest, NothingIsShownWhenNothingQualifies) {
    add(HTSev_Warning, HTErr_Moved, "w");
    add(HTSev_Info, HTErr_OK, "i");
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(marked(), 0);

    // An output already started: nothing shown, nothing marked.
    add(HTSev_Fatal, HTErr_NotFound, "x");
    // An output already started silences even a fatal entry and leaves it unmarked.
    request_->output_started = YES;
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(marked(), 0);

    // An unknown severity as the first entry to show stops the report.
    request_->output_started = NO;
    HTErrorShowMask = 0xff;
    // 16 is no severity the report knows. With mask 0xff it is the first entry to show, so the
    // report ends before printing anything.
    add(16, HTErr_NotFound, "odd");
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(marked(), 0);

    CapturedOutput err(2);
    // A null request writes nothing to standard error.
    HTErrorMsg(nullptr);
    EXPECT_EQ(err.finish(), "");
}

}  // namespace
