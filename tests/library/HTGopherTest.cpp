// Tests of the Gopher client: menus and documents from gophernicus (under
// socat) over a fixture tree, a scripted ph server for CSO replies, and
// scripted servers for the exact selector lines and for faulty replies.
#include <gtest/gtest.h>

#include <string>

#include "HTAccess.h"
#include "HTAnchor.h"
#include "HTDirBrw.h"
#include "HTError.h"
#include "HTFile.h"
#include "HTFormat.h"
#include "HTGopher.h"
#include "HTIcons.h"
#include "TestHooks.h"
#include "TestServers.h"
#include "TestStreams.h"
#include "TestUtil.h"

namespace {

// Counts overlapping matches, because each search resumes one byte after the last hit: "aa" occurs
// twice in "aaa".
int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// What a load gave.
struct Result {
    int status = 0;
    StreamRecord record;
    bool stream_cleared = false;  // the request no longer holds the stream
    std::vector<int> errors;      // error elements, newest first
    std::string first_par;        // parameter of the newest entry
    // Whether the anchor is marked searchable once the load has ended.
    bool index = false;
};

// The input format a converter was asked for.
std::string converted_from;
// Returns the output stream itself, so the recorded data is the body exactly as the loader passed
// it on.
HTStream* recording_converter(HTRequest*, void*, HTAtom* input_format, HTAtom*, HTStream* output_stream) {
    converted_from = input_format ? input_format->name : "-none-";
    return output_stream;
}

// Loads an address into a recording stream. With `format` set, the request
// asks for that output and converts anything to it through a converter that
// notes the input format.
void load(const std::string& address, Result& r, const char* format = nullptr) {
    HTRequest* request = HTRequest_new();
    // The parent anchor is the one the loader and the checks below work on.
    request->anchor = HTAnchor_parent(HTAnchor_findAddress(address.c_str()));
    HTAnchor_setPhysical(request->anchor, address.c_str());
    request->output_stream = new RecordingStream(&r.record);
    if (format) {
        request->output_format = HTAtom_for(format);
        // The "*" input matches every type, so any document reaches recording_converter, which
        // notes the type it came as.
        HTSetConversion(request->conversions, "*", format, recording_converter, 1.0f, 0.0f, 0.0f);
    }
    converted_from.clear();
    // HTLoadGopher takes the request whole: connection, writing of the selector line, and parsing
    // or passing on of the reply.
    r.status = HTLoadGopher(request);
    // A cleared pointer means the loader took the stream over and ended it; the tests pair this
    // with frees equal to one.
    r.stream_cleared = request->output_stream == nullptr;
    if (request->output_stream) request->output_stream->free();  // the caller's to end
    // HTList_nextObject advances cur through the stack, so errors keep the stack's order.
    HTList* cur = request->error_stack;
    while (auto* e = static_cast<HTErrorInfo*>(HTList_nextObject(&cur))) r.errors.push_back(e->element);
    if (request->error_stack) {
        // Entry 0 of the stack is the newest one, the same entry errors[0] holds.
        auto* top = static_cast<HTErrorInfo*>(HTList_objectAt(request->error_stack, 0));
        r.first_par = top->par ? top->par : "";
    }
    r.index = HTAnchor_isIndex(request->anchor);
    // Every load, whether it succeeds or fails, must leave no connection on the request.
    EXPECT_EQ(request->connection, nullptr);
    // Deleting the anchor means a later load of the same address starts from a new one.
    HTAnchor_delete(request->anchor);
    HTRequest_delete(request);
}

class GopherTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetTestHooks();
        // HTDirSettings is global, so it is saved here and restored in TearDown; otherwise one
        // test's settings would leak into the next.
        saved_ = HTDirSettings;
        HTDirSettings.show = 0;  // no icons unless a test asks for them
        HTDirSettings.remote_info = 1;
    }
    void TearDown() override {
        HTDirSettings = saved_;
        // Drops the icons a test added with HTAddDirIcon and the like.
        HTIcons_reset();
    }
    struct HTDirSettings saved_;
};

// gophernicus over a fixture tree, through socat on a free port.
class GophernicusTest : public GopherTest {
protected:
    void SetUp() override {
        GopherTest::SetUp();
        ASSERT_TRUE(root_.made());
        chmod(root_.path().c_str(), 0755);  // gophernicus serves what the world may read
        mkdir(root_.join("docs").c_str(), 0755);
        write_file(root_.join("docs/hello.txt"), "Hello gopher\r\nsecond line\r\n");
        write_file(root_.join("docs/readme"), "no suffix here\n");
        // The length is given because the bytes hold a NUL, which would end a plain C string
        // early.
        write_file(root_.join("pic.gif"), std::string("GIF89a\x01\x00\x80\xff", 10));
        write_file(root_.join("x.zip"), std::string("PK\x03\x04\x00zip", 8));
        // The first line has no TAB, so it is information text; the later items test an absent
        // port (0), a telnet item, a URL: selector and an error item (type 3).
        write_file(root_.join("gophermap"),
                   "Welcome <to> the test & more\n"
                   "1Docs\t/docs\n"
                   "0Hello & Co\t/docs/hello.txt\n"
                   "IPicture\t/pic.gif\n"
                   "9Archive\t/x.zip\n"
                   "1Elsewhere\t/far\tgopher.example\t70\n"
                   "1No port\t/np\tgopher.example\t0\n"
                   "8Login\tguest\tbbs.example\t23\n"
                   "hWeb page\tURL:http://www.example/\n"
                   "3Trouble\t\terror.host\t1\n");
        port_ = free_port();
        // socat forks a fresh gophernicus per connection, serving root_ on the chosen port.
        std::string exec = "EXEC:/usr/sbin/gophernicus -h 127.0.0.1 -p " + std::to_string(port_) + " -r " +
                           root_.path() + " -nv -nf -nh -ns -nm -na -nt -nu -nx -nr -nd -nl";
        peer_ = std::make_unique<PeerProcess>(std::vector<std::string>{
            "socat", "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr,fork", exec});
        // The load must not start before socat accepts connections on the port.
        ASSERT_TRUE(wait_port(port_)) << "gophernicus did not come up";
        base_ = "gopher://127.0.0.1:" + std::to_string(port_);
    }
    TempDir root_{"vexa-gopher-"};
    int port_ = 0;
    std::unique_ptr<PeerProcess> peer_;
    std::string base_;
};

TEST_F(GophernicusTest, MenuBecomesAPageOfLinks) {
    Result r;
    load(base_ + "/", r);
    EXPECT_EQ(r.status, HT_LOADED);
    // One free, no abort, and a cleared stream together mean the loader ended the stream once,
    // normally.
    EXPECT_EQ(r.record.frees, 1);
    EXPECT_EQ(r.record.aborts, 0);
    EXPECT_TRUE(r.stream_cleared);
    EXPECT_TRUE(r.errors.empty());
    const std::string& html = r.record.data;
    std::string host = "//127.0.0.1:" + std::to_string(port_);
    EXPECT_TRUE(page_has(html, "<TITLE>Gopher Menu</TITLE>")) << html;
    EXPECT_TRUE(page_has(html, "<H1>Gopher Menu</H1>"));
    // information text comes first (remote_info 1), escaped as text
    EXPECT_TRUE(page_has(html, "Welcome &lt;to> the test &amp; more<BR><PRE><HR>")) << html;
    EXPECT_TRUE(page_has(html, "<A HREF=\"" + host + "/1/docs\">Docs</A>")) << html;
    EXPECT_TRUE(page_has(html, "<A HREF=\"" + host + "/0/docs/hello.txt\">Hello &amp; Co</A>")) << html;
    EXPECT_TRUE(page_has(html, "<A HREF=\"" + host + "/I/pic.gif\">Picture</A>")) << html;
    EXPECT_TRUE(page_has(html, "<A HREF=\"//gopher.example:70/1/far\">Elsewhere</A>")) << html;
    // With port 0 the link carries the host alone, with no ":0".
    EXPECT_TRUE(page_has(html, "<A HREF=\"//gopher.example/1/np\">No port</A>")) << html;  // port 0
    // A type 8 item becomes a telnet link, with its selector used as the user name.
    EXPECT_TRUE(page_has(html, "<A HREF=\"telnet://guest@bbs.example:23/\">Login</A>")) << html;
    // The error item is printed as text, and its host never shows up in the page.
    EXPECT_TRUE(page_has(html, "\nTrouble\n")) << html;  // an error item is no link
    EXPECT_EQ(html.find("error.host"), std::string::npos);
    EXPECT_TRUE(page_has(html, "<HR></PRE></BODY></HTML>")) << html;
    EXPECT_EQ(html.find("Empty Gopher Menu"), std::string::npos);
}

TEST_F(GophernicusTest, IconsStandInFrontOfItemsWhenShown) {
    // Only the settings and icons set here change the page; SetUp turned icons off.
    HTDirSettings.show = HT_DIR_SHOW_ICON;
    HTAddDirIcon("/icons/dir.gif", "DIR");
    HTAddIcon("/icons/text.gif", "TXT", "text/*");
    HTAddUnknownIcon("/icons/unknown.gif", "???");
    Result r;
    load(base_ + "/", r);
    EXPECT_EQ(r.status, HT_LOADED);
    const std::string& html = r.record.data;
    EXPECT_TRUE(page_has(html, "<IMG ALT=\"[DIR]\" SRC=\"/icons/dir.gif\"> <A HREF=\"//127.0.0.1:" +
                                   std::to_string(port_) + "/1/docs\">Docs</A>"))
        << html;
    EXPECT_TRUE(page_has(html, "<IMG ALT=\"[TXT]\" SRC=\"/icons/text.gif\"> <A")) << html;
}

TEST_F(GophernicusTest, DocumentsArePassedOnUnderTheTypeOfTheirItem) {
    // Clears the suffix rules so that only the two added below judge types, and resets them again
    // at the end so later tests do not see them.
    HTFile_resetSuffixes();
    HTAddType(".zip", "application/zip", "binary", 1.0f);
    HTAddType(".txt", "text/plain", "7bit", 1.0f);
    struct Case { std::string path; const char* type; std::string body; };
    const Case cases[] = {
        {"/0/docs/hello.txt", "text/plain", "Hello gopher\nsecond line\n"},
        {"/0/docs/readme", "text/plain", "no suffix here\n"},
        {"/I/pic.gif", "image/gif", std::string("GIF89a\x01\x00\x80\xff", 10)},
        {"/9/x.zip", "application/zip", std::string("PK\x03\x04\x00zip", 8)},
        // The suffix of the decoded name, as the rules judged it.
        {"/9/x.%7Aip", "application/zip", std::string("PK\x03\x04\x00zip", 8)},
        {"/h/docs/readme", "text/html", "no suffix here\n"},
    };
    for (const auto& c : cases) {
        Result r;
        load(base_ + c.path, r, "test/out");
        EXPECT_EQ(r.status, HT_LOADED) << c.path;
        EXPECT_EQ(converted_from, c.type) << c.path;
        EXPECT_EQ(r.record.data, c.body) << c.path << " as " << converted_from;
        EXPECT_EQ(r.record.frees, 1) << c.path;
        EXPECT_TRUE(r.stream_cleared) << c.path;
    }
    HTFile_resetSuffixes();
}

TEST_F(GopherTest, SearchItemWithoutQueryAsksForWordsWithoutConnecting) {
    // With nothing listening, a load that tried to connect would fail, so HT_LOADED proves the
    // loader never connected.
    int port = free_port();  // nobody listens there
    struct Case { char type; const char* heading; };
    for (const Case& c : {Case{'7', "Searchable Gopher Index"}, Case{'2', "Searchable Index of a CSO Name Server"}}) {
        // An empty query and a bare "?" both count as no query, and each brings up the search
        // page.
        for (const char* query : {"", "?"}) {
            std::string address = "gopher://127.0.0.1:" + std::to_string(port) + "/" + c.type + "/find" + query;
            Result r;
            load(address, r);
            EXPECT_EQ(r.status, HT_LOADED) << address;
            EXPECT_TRUE(page_has(r.record.data, std::string("<H1>") + c.heading + "</H1><ISINDEX>")) << r.record.data;
            EXPECT_EQ(r.record.frees, 1);
            EXPECT_TRUE(r.stream_cleared);
            EXPECT_TRUE(r.index);
            EXPECT_TRUE(r.errors.empty());
        }
    }
}

// A server that records the selector line and answers with `reply`.
std::string exchange(const std::string& address_path, const std::string& reply, Result& r, TempDir& dir) {
    std::string seen = dir.join("selector");
    ScriptedServer server([&](int fd, int) {
        std::string line = read_line_from(fd);
        FILE* fp = fopen(seen.c_str(), "wb");
        fwrite(line.data(), 1, line.size(), fp);
        fclose(fp);
        // The reply is sent after the line is recorded, so the recorded line is the whole request
        // the loader wrote.
        send_all(fd, reply);
    });
    load("gopher://127.0.0.1:" + std::to_string(server.port()) + address_path, r);
    return read_file(seen);
}

TEST_F(GopherTest, SelectorLinesSentForSearchesAndQueries) {
    TempDir dir("vexa-gopher-");
    struct Case { const char* path; const char* line; };
    const Case cases[] = {
        {"/7/find?a+b", "/find\ta b\r\n"},
        {"/7/find%20it?x%2By", "/find it\tx+y\r\n"},
        {"/1/docs", "/docs\r\n"},
        {"/", "\r\n"},
        {"", "\r\n"},
        // The selector goes whole: no byte is cut, none decoded twice.
        {"/1/a%1b[0m", "/a\x1b[0m\r\n"},
        {"/1/a%7F%85%ff", "/a\x7f\x85\xff\r\n"},
        {"/1/%C5%82%C3%B3d%C5%BA", "/\xc5\x82\xc3\xb3" "d\xc5\xba\r\n"},
        {"/1/a%2541", "/a%41\r\n"},
        // An escaped TAB ends the selector: the search follows it.
        {"/1/sel%09words", "/sel\twords\r\n"},
        {"/1/sel%09a%09+", "/sel\ta\t+\r\n"},
        {"/7/find%09a+b", "/find\ta+b\r\n"},
    };
    for (const auto& c : cases) {
        Result r;
        // A reply of only an information line and the end line gives a menu with no links, which
        // the page calls empty.
        EXPECT_EQ(exchange(c.path, "iNothing\t\terror.host\t1\r\n.\r\n", r, dir), c.line) << c.path;
        EXPECT_EQ(r.status, HT_LOADED) << c.path;
        EXPECT_TRUE(page_has(r.record.data, "Empty Gopher Menu")) << c.path;
    }
    Result cso;
    // For type 2 the line is the selector, then "query ", then the words: "/ph" with "name=smith"
    // becomes "/phquery name=smith".
    EXPECT_EQ(exchange("/2/ph?name=smith", "200:Ok.\r\n", cso, dir), "/phquery name=smith\r\n");
}

TEST_F(GopherTest, ANameThatASelectorCannotCarryIsRefusedBeforeConnecting) {
    // Nobody listens there: a load that connected would fail otherwise.
    const std::string host = "gopher://127.0.0.1:" + std::to_string(free_port());
    // CR, LF and NUL in a name, a raw TAB, a TAB inside a query, a query on a non-search item
    // (type 1), and a query after an escaped TAB are all refused.
    for (const char* path : {"/1/a%0Ab", "/0/a%0D", "/0/a%00b", "/0/a\tb", "/0/a?x%09y", "/7/find?x%0Ay",
                             "/1/a%09x%0D", "/1/a?x", "/7/find%09x?y"}) {
        Result r;
        load(host + path, r);
        EXPECT_EQ(r.status, HT_ERROR) << path;
        // A refused load does not take the stream over, so load() ends it instead.
        EXPECT_FALSE(r.stream_cleared) << path;
        EXPECT_EQ(r.errors, std::vector<int>{HTErr_BadRequest}) << path;
    }
}

TEST_F(GopherTest, CsoReplyBecomesRecords) {
    TempDir dir("vexa-gopher-");
    Result r;
    std::string line = exchange("/2?name=smith",
                                "102:There were 3 matches to your request.\r\n"
                                "101:More to come\r\n"
                                "-200:1:      name: Smith <J>\r\n"
                                "-200:1:     phone: 123\r\n"
                                "-200:1:     email\r\n"
                                "-200:2:      name: Jones & Co\r\n"
                                "102:Still going\r\n"
                                "200:Ok.\r\n",
                                r, dir);
    EXPECT_EQ(line, "query name=smith\r\n");
    EXPECT_EQ(r.status, HT_LOADED);
    const std::string& html = r.record.data;
    // The page is started once, although two 102 lines arrive.
    EXPECT_EQ(count_of(html, "CSO Search Results"), 1) << html;  // started once
    EXPECT_TRUE(page_has(html, "<H1>CSO Search Results</H1><PRE> Record\n<HR>\n</PRE>")) << html;
    // The first record heading is H2 and later ones H3; a field with no colon shows as "Empty?".
    EXPECT_TRUE(page_has(html, "<H2>Record 1</H2><DL>name<DD>Smith &lt;J><DT>phone<DD>123<DT>email<DD>Empty?"))
        << html;
    EXPECT_TRUE(page_has(html, "</DL><H3>Record 2</H3><DL>name<DD>Jones &amp; Co")) << html;
    // The footer counts the records that came: two here.
    EXPECT_TRUE(page_has(html, "<PRE><HR>2 records</PRE>")) << html;
    EXPECT_EQ(r.record.frees, 1);
    EXPECT_TRUE(r.stream_cleared);
}

TEST_F(GopherTest, CsoEndings) {
    TempDir dir("vexa-gopher-");
    // status_sign gives only the sign of the status expected, positive for success and negative
    // for failure.
    struct Case { const char* reply; int status_sign; const char* in_page; bool page; };
    const Case cases[] = {
        {"102:One\r\n-200:1:name:A\r\n200:Ok.\r\n", 1, "1 record", true},
        {"501:No matches to your query.\r\n", 1, "No records", true},
        {"502:Too many matches: try again\r\n", 1, "try again", true},
        {"102:x\r\n598:Bad <query>\r\n", -1, "No records", true},
    };
    for (const auto& c : cases) {
        Result r;
        exchange("/2/?q", c.reply, r, dir);
        EXPECT_EQ(r.status > 0, c.status_sign > 0) << c.reply;
        EXPECT_TRUE(page_has(r.record.data, c.in_page)) << c.reply << r.record.data;
        EXPECT_EQ(r.record.frees, 1) << c.reply;
    }
    // An error before any page: the entries tell why; the stream stays the
    // caller's.
    Result r;
    // When the 598 comes first, no page has begun, so the loader leaves the stream and reports
    // through the error stack.
    exchange("/2/?q", "598:Bad query\r\n", r, dir);
    EXPECT_LT(r.status, 0);
    EXPECT_FALSE(r.stream_cleared);
    EXPECT_EQ(r.record.frees, 1);  // ended by the caller in load()
    ASSERT_EQ(r.errors.size(), 2u);
    // HTErr_Internal is the newest entry, with the server's HTErr_CSOServer beneath it.
    EXPECT_EQ(r.errors[0], HTErr_Internal);
    EXPECT_EQ(r.errors[1], HTErr_CSOServer);
}

TEST_F(GopherTest, FaultyMenus) {
    TempDir dir("vexa-gopher-");
    {
        // Only error lines and the end line: a failure with the server's text.
        Result r;
        // A reply holding only an error item and the end line fails with the server's error, and
        // the anchor is not marked searchable.
        exchange("/1/x", "3 '/x' does not exist (no handler found)\t\terror.host\t1\r\n.\r\n", r, dir);
        EXPECT_LT(r.status, 0);
        ASSERT_EQ(r.errors.size(), 2u);
        EXPECT_EQ(r.errors[0], HTErr_Internal);
        EXPECT_EQ(r.errors[1], HTErr_GopherServer);
        EXPECT_FALSE(r.stream_cleared);
        EXPECT_FALSE(r.index);
    }
    {
        // A menu cut before its end line: the page is finished, the load fails.
        Result r;
        // The reply stops within "0Half" without an end line: the Docs link is already written and
        // the page is still closed with </HTML>.
        exchange("/1/x", "1Docs\t/docs\th.example\t70\r\n0Half", r, dir);
        EXPECT_LT(r.status, 0);
        EXPECT_TRUE(page_has(r.record.data, "Docs</A>")) << r.record.data;
        EXPECT_TRUE(page_has(r.record.data, "</HTML>"));
        EXPECT_EQ(r.record.frees, 1);
        EXPECT_TRUE(r.stream_cleared);
        ASSERT_FALSE(r.errors.empty());
        EXPECT_EQ(r.errors[0], HTErr_Internal);
    }
    {
        // Items without a port field are written as they came.
        Result r;
        // Lines that lack the port field are not links; they are printed as text, with their type
        // letter kept and the selector left out.
        exchange("/1/x", "0Lonely <item>\t/sel\r\nwNo selector\t\r\n.\r\n", r, dir);
        EXPECT_EQ(r.status, HT_LOADED);
        EXPECT_TRUE(page_has(r.record.data, "0Lonely &lt;item>\nwNo selector\n")) << r.record.data;
    }
    {
        // A very long line is bounded and does not swallow the next item.
        Result r;
        // An item line of 200000 bytes is followed by an ordinary item, which must still become a
        // link.
        std::string reply = "0" + std::string(200000, 'x') + "\t/long\th.example\t70\r\n1Next\t/n\th.example\t70\r\n.\r\n";
        exchange("/1/x", reply, r, dir);
        EXPECT_EQ(r.status, HT_LOADED);
        EXPECT_TRUE(page_has(r.record.data, "<A HREF=\"//h.example:70/1/n\">Next</A>")) << r.record.data.size();
        // The long line is cut short, so the page stays well under the line's own size.
        EXPECT_LT(r.record.data.size(), 80000u);
    }
}

TEST_F(GopherTest, UnreachableServerFailsWithTheAddress) {
    // A query on a search item, aimed at a port where nothing listens, so the connection itself
    // fails.
    std::string address = "gopher://127.0.0.1:" + std::to_string(free_port()) + "/7/find?w";
    Result r;
    load(address, r);
    EXPECT_LT(r.status, 0);
    EXPECT_FALSE(r.stream_cleared);
    EXPECT_EQ(r.record.data, "");
    ASSERT_FALSE(r.errors.empty());
    EXPECT_EQ(r.errors[0], HTErr_Internal);
    // The newest error's parameter is the full address that failed.
    EXPECT_EQ(r.first_par, address);
    // The address is a search, yet after the failure the anchor is not marked searchable.
    EXPECT_FALSE(r.index);  // no longer marked searchable
}

}  // namespace
