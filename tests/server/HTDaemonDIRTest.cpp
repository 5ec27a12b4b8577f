/*
 * Tests for the server's reply paths: the filter streams that pass only a header section or count
 * a body, single error replies from HTLoadError, pages that HTErrorMsg builds from the error
 * stack, and the dialogue hooks that answer without a user. Each test starts from config defaults,
 * cleared request and reply records (HTReq, HTReply), a new HTRequest and a fixed error show mask.
 * A RecordingStream records the bytes written, the frees and the aborts, so a test can check both
 * the exact output and how the code released its stream. A fresh fixture per test keeps these
 * globals from leaking between tests.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "HTAAServ.h"
#include "HTAccess.h"
#include "HTDaemon.h"
#include "HTDaemonDIR.h"
#include "HTError.h"
#include "HTFormat.h"
#include "HTHostHooks.h"
#include "HTRequest.h"
#include "statustext.h"
#include "ServerTestUtil.h"

namespace {

// The two header lines every status reply carries right after its status line, in this order.
const std::string kStatusLead = "MIME-Version: 1.0\r\nServer: Zent/os2\r\n";

// The closing part of every HTErrorMsg page, built from ServerHomeAddress and the daemon's product
// version; tests compare page tails against it.
std::string footer() {
    return std::string("\n<P><HR>\n<ADDRESS><A HREF=\"") + ServerHomeAddress + "\">\nZent vexad " +
           HTDaemon.productVersion + "</A></ADDRESS>\n</BODY>\n</HTML>\n";
}

class ServerReplies : public testing::Test {
protected:
    // The show mask is set to the same value TearDown restores, so a test that widens it cannot
    // change what the next test's pages show.
    void SetUp() override {
        config_defaults();
        reset_request_records();
        request_ = HTRequest_new();
        HTErrorShowMask = 0x13;
    }
    void TearDown() override {
        // A stream that HTLoadError or HTErrorMsg took over is set to null in the request, so only
        // a stream a test left in place, with output never started, is freed here.
        if (request_->output_stream && !request_->output_started) request_->output_stream->free();
        HTRequest_delete(request_);
        reset_request_records();
        HTErrorShowMask = 0x13;
        HTTraceFlag = 0;
    }
    // Without this call clientProtocol stays unset and the client counts as HTTP/0.9, which gets a
    // page with no header section (see the HTTP/0.9 tests below).
    void Http10() { HTReq.clientProtocol = strdup("HTTP/1.0"); }
    HTRequest* request_;
};

// ---------------------------------------------------------------------------
// Filter streams

TEST_F(ServerReplies, HeadStreamPassesTheHeaderSectionOnly) {
    const std::string header_crlf = "HTTP/1.0 200 OK\r\nA: b\r\n\r\n";
    const std::string header_lf = "HTTP/1.0 200 OK\nA: b\n\n";
    // The head stream must find the blank line that ends the header whether lines end in CRLF or
    // in LF alone.
    for (const std::string& header : {header_crlf, header_lf}) {
        const std::string reply = header + "body\n\nmore";
        // every_split cuts the reply in every possible way, so the end of the header is found even
        // when the blank line is split across writes; the stream also sets contentLength from 99
        // to 0, since no body goes out.
        for (const Pieces& pieces : every_split(reply)) {
            StreamRecord record;
            HTReply.contentLength = 99;
            HTStream* s = HTHeadStream(new RecordingStream(&record));
            for (const std::string& p : pieces) s->write(p.data(), static_cast<int>(p.size()));
            s->free();
            ASSERT_EQ(record.data, header);
            EXPECT_EQ(HTReply.contentLength, 0);
            EXPECT_EQ(record.frees, 1);
        }
        // The character-by-character path, followed by an abort, which must reach the downstream
        // stream exactly once.
        StreamRecord record;
        HTStream* s = HTHeadStream(new RecordingStream(&record));
        for (char c : reply) s->put_character(c);
        s->abort(-2);
        EXPECT_EQ(record.data, header);
        EXPECT_EQ(record.aborts, 1);
    }
}

TEST_F(ServerReplies, BodyStreamPassesEverythingAndCountsTheBody) {
    // The header is 38 bytes, so splits 39 to 41 fall just past it; the count must be the 1000
    // body bytes actually written, not the declared Content-Length of 5.
    const std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n" + std::string(1000, 'b');
    for (size_t split : {size_t{1}, size_t{20}, size_t{39}, size_t{40}, size_t{41}, size_t{500}}) {
        StreamRecord record;
        HTStream* s = HTBodyStream(new RecordingStream(&record));
        s->write(reply.data(), static_cast<int>(split));
        s->put_string(reply.substr(split).c_str());
        s->free();
        EXPECT_EQ(record.data, reply);
        EXPECT_EQ(HTReply.contentLength, 1000) << split;
    }
    StreamRecord record;
    HTStream* s = HTBodyStream(new RecordingStream(&record));
    for (char c : reply.substr(0, 100)) s->put_character(c);
    s->abort(-1);
    // The first 100 characters less the 38 header bytes give 62 body bytes, and an abort keeps the
    // count made so far.
    EXPECT_EQ(HTReply.contentLength, 62);
    EXPECT_EQ(record.aborts, 1);
}

// Takes everything and keeps nothing.
class NullStream final : public HTStream {
public:
    const char* name() const override { return "NullStream"; }
    // Both free and abort delete the stream, because the filter streams under test pass ownership
    // down to it.
    void free() override { delete this; }
    void abort(int) override { delete this; }
    void put_character(char) override {}
    void put_string(const char*) override {}
    void write(const char*, int) override {}
};

TEST_F(ServerReplies, BodiesOfTwoGigabytesAndMoreAreCountedWhole) {
    const std::string block(1 << 20, 'x');
    const long long want = 2100LL << 20;  // beyond 2^31
    HTStream* body = HTBodyStream(new NullStream);
    body->put_string("HTTP/1.0 200 OK\r\n\r\n");
    // 2100 writes of 1 MiB total 2,202,009,600 bytes, past 2,147,483,647, so the test passes only
    // if the count does not wrap at 32 bits.
    for (int i = 0; i < 2100; ++i) body->write(block.data(), static_cast<int>(block.size()));
    body->free();
    EXPECT_EQ(HTReply.contentLength, want);

    // Reset so that the second check sees only HTContentCounter's count and not the body stream's
    // leftover total.
    HTReply.contentLength = 0;
    HTStream* counter = HTContentCounter(request_, new NullStream, nullptr, 0);
    for (int i = 0; i < 2100; ++i) counter->write(block.data(), static_cast<int>(block.size()));
    counter->free();
    EXPECT_EQ(HTReply.contentLength, want);
}

// ---------------------------------------------------------------------------
// Single error replies

TEST_F(ServerReplies, LoadErrorSendsStatusMessageAndPageAndLogsTheUrl) {
    ErrorLogCapture log;
    Http10();
    HTReq.url = strdup("/missing");
    HTReq.requestLine = strdup("GET /missing HTTP/1.0");
    StreamRecord record;
    request_->output_stream = new RecordingStream(&record);
    // HTLoadError returns HT_LOADED even though the load failed, and it frees the output stream
    // once and clears it from the request.
    EXPECT_EQ(HTLoadError(request_, 404, "Not found here"), HT_LOADED);
    EXPECT_EQ(request_->output_stream, nullptr);
    EXPECT_EQ(record.frees, 1);
    // The expected page; the Content-Length header must equal its exact size.
    const std::string page = std::string("<HTML>\n<HEAD>\n<TITLE>Error</TITLE>\n</HEAD>\n<BODY>\n") +
                             "<H1>Error 404</H1>\n\nNot found here\n\n<P><HR><ADDRESS><A HREF=\"" + ServerHomeAddress +
                             "\">Zent vexad os2</A></ADDRESS>\n</BODY>\n</HTML>\n";
    EXPECT_EQ(record.data, "HTTP/1.0 404 Not found here\r\n" + kStatusLead +
                               "Content-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
                               "\r\n\r\n" + page);
    std::string logged = log.text();
    // A 404 is logged by its URL, set off by spaces, and its message is left out.
    EXPECT_NE(logged.find(" /missing \n"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("Not found here"), std::string::npos) << logged;
}

TEST_F(ServerReplies, LoadErrorLogsTheMessageAndRequestLineOfBadRequestsAndServerErrors) {
    ErrorLogCapture log;
    HTReq.url = strdup("/x");
    // A request line with an escape byte, which the log must not copy raw.
    HTReq.requestLine = strdup("BREW /x\x1b[2J HTTP/1.0");
    HTLoadError(request_, 400, "Invalid request");
    HTLoadError(request_, 503, "Busy");
    free(HTReq.requestLine);
    HTReq.requestLine = nullptr;
    // With no request line, a zero status and no message, the line still ends with the status in
    // parentheses.
    HTLoadError(request_, 0, nullptr);
    std::string logged = log.text();
    // The log escapes the quotes and control bytes of the request line.
    EXPECT_NE(logged.find(" Invalid request (400) \\\"BREW /x\\x1b[2J HTTP/1.0\\\"\n"), std::string::npos) << logged;
    EXPECT_NE(logged.find(" Busy (503) \\\""), std::string::npos) << logged;
    EXPECT_NE(logged.find(" (0)\n"), std::string::npos) << logged;
    EXPECT_EQ(logged.find('\x1b'), std::string::npos);
}

TEST_F(ServerReplies, LoadErrorLinesKeepUTF8ReadableAndEveryStatusButARefusalItsMessage) {
    // A refusal (401, 403, 404) is told by its outcome: its line names the
    // URL, whose UTF-8 letters stay readable while format letters do not.
    // Any other status, a request body that came short among them, is told
    // by its message.
    ErrorLogCapture log;
    HTReq.aaStatus = HTAA_MULTI_FAILED;
    // é and the CJK letter must stay as raw UTF-8 in the log, while the last two multi-byte
    // sequences must come out as \x escapes.
    HTReq.url = strdup("/caf\xc3\xa9-\xe6\x97\xa5\xe2\x80\x8e\xc2\x9b.html");
    HTReq.requestLine = strdup("POST /caf\xc3\xa9 HTTP/1.0");
    HTLoadError(request_, 404, "Not found");
    HTLoadError(request_, 408, "The request body did not come whole in time");
    const std::string logged = log.text();
    EXPECT_NE(logged.find(" /caf\xc3\xa9-\xe6\x97\xa5\\xe2\\x80\\x8e\\xc2\\x9b.html \n"), std::string::npos) << logged;
    EXPECT_NE(logged.find(" The request body did not come whole in time (408) \\\"POST /caf\xc3\xa9 HTTP/1.0\\\"\n"),
              std::string::npos)
        << logged;
    // The search starts at "(408)" to prove that the 408 line carries its message and does not
    // fall back to the URL form.
    EXPECT_EQ(logged.find(" /caf\xc3\xa9-\xe6\x97\xa5\\xe2\\x80\\x8e\\xc2\\x9b.html \n", logged.find("(408)")),
              std::string::npos)
        << "a line without its message: " << logged;
}

TEST_F(ServerReplies, ClientTextInAnErrorPageIsEscaped) {
    Http10();
    StreamRecord record;
    request_->output_stream = new RecordingStream(&record);
    std::string line = "GET /<script>alert(1)</script> HTTP/1.0";
    // Text that HTLoadErrorFor inserts through %s is HTML-escaped, but markup written in the
    // format itself, such as <B>, is kept.
    HTLoadErrorFor(request_, 400, "Invalid request <B>\"%s\"</B> (unknown method)", line.c_str());
    std::string escaped = "Invalid request <B>\"GET /&lt;script&gt;alert(1)&lt;/script&gt; HTTP/1.0\"</B> (unknown method)";
    EXPECT_EQ(record.data.rfind("HTTP/1.0 400 " + escaped + "\r\n", 0), 0u) << record.data;
    EXPECT_NE(record.data.find("<H1>Error 400</H1>\n\n" + escaped + "\n"), std::string::npos) << record.data;
    EXPECT_EQ(record.data.find("<script>"), std::string::npos);
    // HTReq.reason holds its own copy of the escaped text, so it outlives the formatted message.
    EXPECT_EQ(std::string(HTReq.reason), escaped);  // kept after the message is gone
}

// No Http10 call, so the client is HTTP/0.9: output starts at <HTML>, but the status and reason
// are still recorded for logging.
TEST_F(ServerReplies, AnHttp09ClientGetsTheErrorPageAlone) {
    StreamRecord record;
    request_->output_stream = new RecordingStream(&record);
    HTLoadError(request_, 403, "Forbidden");
    EXPECT_EQ(record.data.rfind("<HTML>\n", 0), 0u) << record.data;
    EXPECT_EQ(HTReply.status, 403);
    EXPECT_STREQ(HTReq.reason, "Forbidden");
}

// Without an output stream, and even without a request, HTLoadError only logs and sends no header.
TEST_F(ServerReplies, LoadErrorWithoutAStreamOnlyLogs) {
    ErrorLogCapture log;
    HTReq.url = strdup("/only-logged");
    EXPECT_EQ(HTLoadError(request_, 404, "x"), HT_LOADED);
    EXPECT_EQ(HTLoadError(nullptr, 404, "x"), HT_LOADED);
    EXPECT_NE(log.text().find("/only-logged"), std::string::npos);
    EXPECT_EQ(HTReply.headersSent, NO);
}

TEST_F(ServerReplies, LoadErrorReasonPhraseCarriesNoLineBreak) {
    Http10();
    StreamRecord record;
    request_->output_stream = new RecordingStream(&record);
    HTLoadError(request_, 401, "Denied\r\nSet-Cookie: a=b");
    // CR and LF become one space each, so the injected header stays inside the reason phrase
    // instead of starting a line.
    EXPECT_EQ(record.data.rfind("HTTP/1.0 401 Denied  Set-Cookie: a=b\r\n" + kStatusLead, 0), 0u) << record.data;
    EXPECT_EQ(HTReq.extraHeaders, nullptr);  // no protection in force, no WWW-Authenticate lines
}

// ---------------------------------------------------------------------------
// Pages of the error stack

TEST_F(ServerReplies, ErrorMessageShowsTheFatalAndNonFatalEntriesOfTheStack) {
    Http10();
    // With mask 0x13 the warning entry does not appear on the page; the fatal entry, pushed last,
    // is shown first with its status, and the non-fatal one follows as the reason.
    HTErrorAdd(request_, HTSev_Warning, NO, HTErr_Interrupted, "w", 1, "here");
    HTErrorAdd(request_, HTSev_NonFatal, NO, HTErr_TimedOut, "slow <host>\x01", 12, "there");
    HTErrorAdd(request_, HTSev_Fatal, NO, HTErr_NotFound, "/a&b", 4, "HTLoadFile");
    StreamRecord record;
    request_->output_stream = new RecordingStream(&record);
    HTErrorMsg(request_);
    EXPECT_EQ(request_->output_stream, nullptr);
    EXPECT_EQ(record.frees, 1);
    EXPECT_EQ(HTReply.status, 404);
    EXPECT_STREQ(HTReq.reason, HTStatusText(404));
    // In the expected page, the parameters are HTML-escaped and the control byte \x01 becomes "-";
    // the status, 404, comes from HTErr_NotFound.
    const std::string page = std::string("<HTML>\n<HEAD>\n<TITLE>Error Message</TITLE>\n</HEAD>\n<BODY>\n<H1>") +
                             "Fatal Error 404</H1>\n" + error_info[HTErr_NotFound].msg + ": " + " /a&amp;b.\n<P>\n" +
                             "<B>Reason:</B> " + error_info[HTErr_TimedOut].msg + ": " +
                             " slow &lt;host&gt;-.\n<P>\n" + footer();
    EXPECT_EQ(record.data, "HTTP/1.0 404 " + std::string(HTStatusText(404)) + "\r\n" + kStatusLead +
                               "Content-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
                               "\r\n\r\n" + page);
}

TEST_F(ServerReplies, AStackOfWarningsOnlyGivesTheFooterWithStatus500) {
    // A stack with no fatal entry gives no heading and no entries, only the footer, with status
    // 500 and the reason "Error".
    HTErrorAdd(request_, HTSev_Warning, NO, HTErr_Interrupted, nullptr, 0, nullptr);
    StreamRecord record;
    request_->output_stream = new RecordingStream(&record);
    HTErrorMsg(request_);
    EXPECT_EQ(record.data, footer());  // an HTTP/0.9 client: no header section
    EXPECT_EQ(HTReply.status, 500);
    EXPECT_STREQ(HTReq.reason, "Error");
}

TEST_F(ServerReplies, AFailedProxiedLoadIsTheGatewaysFailure) {
    struct Case {
        BOOL proxy;
        std::vector<int> elements;  // pushed in this order
        int status;
    };
    // For a proxied request, a failure to reach the origin or to get a usable reply from it maps
    // to 502, and a timeout to 504; a not-found or an interrupted client body keeps its own
    // status. Without a proxy, the same failures give 500.
    const Case cases[] = {
        {YES, {HTErr_System, HTErr_Internal}, 502},       // the origin refused the connection
        {YES, {HTErr_BadReply}, 502},                      // a reply that is not one
        {YES, {HTErr_NewsServer}, 502},
        {YES, {HTErr_TimedOut, HTErr_Internal}, 504},
        {YES, {HTErr_NotFound}, 404},                      // the origin's own answer stands
        {YES, {HTErr_Interrupted}, 408},                   // the client's body did not come
        {NO, {HTErr_System, HTErr_Internal}, 500},
        {NO, {HTErr_BadReply}, 500},
    };
    for (const Case& c : cases) {
        // A new request for each case, so error stacks and reply records do not build up from one
        // case to the next.
        reset_request_records();
        HTRequest_delete(request_);
        request_ = HTRequest_new();
        Http10();
        HTReq.isProxy = c.proxy;
        for (int element : c.elements) HTErrorAdd(request_, HTSev_Fatal, NO, element, "x", 1, "here");
        StreamRecord record;
        request_->output_stream = new RecordingStream(&record);
        HTErrorMsg(request_);
        EXPECT_EQ(HTReply.status, c.status) << c.elements.back();
        EXPECT_EQ(record.data.rfind("HTTP/1.0 " + std::to_string(c.status) + " ", 0), 0u) << record.data;
        // The page's heading names the same status.
        EXPECT_NE(record.data.find("<H1>Fatal Error " + std::to_string(c.status) + "</H1>"), std::string::npos)
            << record.data;
        // The reason is checked only for proxied cases, where it must be the standard text for the
        // mapped status.
        if (c.proxy) {
            EXPECT_STREQ(HTReq.reason, HTStatusText(c.status));
        }
    }
}

TEST_F(ServerReplies, ErrorPageStaysWithinItsBufferAndAlwaysEnds) {
    // Locations and links are shown too, to make each entry longer; 60 entries of 300 '<' escape
    // to 1200 bytes each, far more than the page can hold.
    HTErrorShowMask = 0x13 | HT_ERR_SHOW_LOCATION | HT_ERR_SHOW_LINKS;
    const std::string par(300, '<');
    for (int i = 0; i < 60; ++i)
        HTErrorAdd(request_, HTSev_Fatal, NO, HTErr_NotFound, par.c_str(), static_cast<int>(par.size()), "place");
    StreamRecord record;
    request_->output_stream = new RecordingStream(&record);
    HTErrorMsg(request_);
    // The page is cut to at most 3999 bytes but still ends with the whole footer, and
    // contentLength matches what was actually written.
    EXPECT_LE(record.data.size(), 3999u);
    EXPECT_GT(record.data.size(), 3000u);
    EXPECT_EQ(record.data.substr(record.data.size() - footer().size()), footer());
    EXPECT_EQ(HTReply.contentLength, static_cast<long long>(record.data.size()));
}

TEST_F(ServerReplies, ErrorMessageLeavesAMissingStreamAlone) {
    HTErrorAdd(request_, HTSev_Fatal, NO, HTErr_NotFound, nullptr, 0, nullptr);
    // With no output stream, or no request at all, HTErrorMsg sends nothing and sets no status.
    HTErrorMsg(request_);
    HTErrorMsg(nullptr);
    EXPECT_EQ(HTReply.headersSent, NO);
    EXPECT_EQ(HTReply.status, 0);
}

// A document that failed half way: the chain built on the output stream has
// aborted it, and the error page must not touch it again.
TEST_F(ServerReplies, ErrorMessageAfterALoadThatFailedMidDocumentWritesNothing) {
    // A known length of 0 means the body is counted before the header goes out, so nothing leaves
    // the buffer; with 100, the header and the partial body had already gone out.
    for (long long known_length : {0LL, 100LL}) {
        reset_request_records();
        HTRequest_delete(request_);
        request_ = HTRequest_new();
        Http10();
        HTReply.status = 200;
        HTReq.reason = "OK";
        HTReply.contentLength = known_length;  // 0: the body is counted first
        HTSetConversion(request_->conversions, "text/html", "kiv/present", present_converter, 1.0f, 0, 0);
        StreamRecord record;
        request_->output_stream = new RecordingStream(&record);
        {
            // The peer sends half a document and then resets the connection, so HTParseSocket
            // fails and pushes an entry onto the error stack.
            ResetConnection peer("<HTML>half a document");
            EXPECT_EQ(HTParseSocket(HTAtom_for("text/html"), peer.fd(), request_), HT_ERROR);
        }
        ASSERT_NE(request_->error_stack, nullptr);
        HTErrorMsg(request_);
        // The parse chain aborted the output stream once; HTErrorMsg only clears it, without
        // freeing it or writing an error page.
        EXPECT_EQ(record.aborts, 1);
        EXPECT_EQ(record.frees, 0);
        EXPECT_EQ(request_->output_stream, nullptr);
        if (known_length)
            EXPECT_EQ(record.data.substr(record.data.find("\r\n\r\n") + 4), "<HTML>half a document");
        else
            EXPECT_EQ(record.data, "");  // nothing buffered goes out
        EXPECT_EQ(record.data.find("Error"), std::string::npos);
    }
}

// A listing that went out whole but left a warning: the page is not added.
TEST_F(ServerReplies, ErrorMessageAfterACompleteDocumentWithAWarningWritesNothing) {
    Http10();
    HTReply.status = 200;
    HTReq.reason = "OK";
    HTSetConversion(request_->conversions, "text/html", "kiv/present", present_converter, 1.0f, 0, 0);
    StreamRecord record;
    request_->output_stream = new RecordingStream(&record);
    FILE* fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    fputs("<HTML>listing</HTML>", fp);
    rewind(fp);
    EXPECT_EQ(HTParseFile(HTAtom_for("text/html"), fp, request_), HT_LOADED);
    fclose(fp);
    // A warning added after a load that completed.
    HTErrorAdd(request_, HTSev_Warning, NO, HTErr_Interrupted, "entry", 5, "listing");
    HTErrorShowMask = 0x17;  // warnings shown too
    HTErrorMsg(request_);
    // Even with warnings shown, the completed document is freed normally and no page is appended
    // to it.
    EXPECT_EQ(record.frees, 1);
    EXPECT_EQ(record.aborts, 0);
    EXPECT_EQ(request_->output_stream, nullptr);
    EXPECT_EQ(record.data.substr(record.data.find("\r\n\r\n") + 4), "<HTML>listing</HTML>");
}

// ---------------------------------------------------------------------------
// Dialogue hooks and helpers

TEST_F(ServerReplies, DialogueHooksAnswerAtOnceAndOnlyTrace) {
    // With tracing on, each hook writes one line to stderr that the loop at the end checks.
    HTTraceFlag = 1;
    testing::internal::CaptureStderr();
    HTAlert("careful\x1b");
    HTProgress(nullptr);
    // Each hook answers at once: confirm says NO, a prompt returns its default, or "-null-" when
    // there is none, and a password prompt returns an empty string.
    EXPECT_EQ(HTConfirm("Go on?"), NO);
    EXPECT_EQ(take(HTPrompt("Name?", "dflt")), "dflt");
    EXPECT_EQ(take(HTPrompt("Name?", nullptr)), "-null-");
    EXPECT_EQ(take(HTPromptPassword("Secret?")), "");
    char old_user[] = "olduser";
    char* user = old_user;
    char* password = nullptr;
    // The user pointer is replaced by a new copy of the same name and the password by an empty
    // string; both are heap strings, which the test frees.
    HTPromptUserAndPassword("Login", &user, &password);
    EXPECT_STREQ(user, "olduser");
    EXPECT_NE(user, old_user);
    EXPECT_STREQ(password, "");
    free(user);
    free(password);
    std::string trace = testing::internal::GetCapturedStderr();
    for (const char* line :
         {"Alert....... careful\\x1b\n", "Progress.... -null-\n", "Confirm..... Go on? [Autoreply: NO]\n",
          "Prompt...... Name? [Replied default: dflt]\n", "Prompt...... Name? [Replied default: -null]\n",
          "PromptPassword Secret? [Replied empty string]\n", "Prompt...... Username:  [Replied default: olduser]\n"})
        EXPECT_NE(trace.find(line), std::string::npos) << line << " in\n" << trace;
}

TEST_F(ServerReplies, SafeStreamCallsRefuseNull) {
    // stream_put_string and stream_free return -1 for a null stream or string and 0 on success.
    EXPECT_EQ(stream_put_string(nullptr, "x"), -1);
    EXPECT_EQ(stream_free(nullptr), -1);
    StreamRecord record;
    HTStream* s = new RecordingStream(&record);
    EXPECT_EQ(stream_put_string(s, nullptr), -1);
    EXPECT_EQ(stream_put_string(s, "ab"), 0);
    EXPECT_EQ(stream_free(s), 0);
    EXPECT_EQ(record.data, "ab");
    EXPECT_EQ(record.frees, 1);
    // HTEscapeHTML escapes <, >, & and the double quote but leaves the single quote, and it
    // returns null for null.
    EXPECT_EQ(take(HTEscapeHTML("a<b>&\"c'")), "a&lt;b&gt;&amp;&quot;c'");
    EXPECT_EQ(HTEscapeHTML(nullptr), nullptr);
}

}  // namespace
