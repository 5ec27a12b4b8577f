// Tests of the WAIS source page: WAIS source descriptions from fixture files
// through the converter into an HTML generator over a recording stream.
#include <gtest/gtest.h>

#include <string>

#include "HTAccess.h"
#include "HTFormat.h"
#include "HTWSRC.h"
#include "TestHooks.h"
#include "TestStreams.h"
#include "TestUtil.h"

namespace {

std::string fixture(const char* name) { return read_file(fixture_path(name)); }


// The page made from a source given in pieces of `step` bytes.
std::string page_of(const std::string& source, StreamRecord& record, size_t step = 0) {
    // page_of builds a throwaway request and a converter into a RecordingStream, then feeds the
    // source either whole or in step-byte pieces. The test reads record.data only after the
    // converter is freed, so it sees the whole page.
    HTRequest* request = HTRequest_new();
    HTStream* s = HTWSRCConvert(request, nullptr, HTAtom_for("application/x-wais-source"), HTAtom_for("text/html"),
                                new RecordingStream(&record));
    // The converter must name itself "WSRCParser"; a failure here does not stop the feeding below.
    EXPECT_STREQ(s->name(), "WSRCParser");
    // Step 0 passes the whole source through put_string, which stops at its first NUL. Any other
    // step uses write, and its last piece may be short: 20 bytes with step 7 go as 7, 7 and 6.
    if (step == 0) {
        s->put_string(source.c_str());
    } else {
        for (size_t i = 0; i < source.size(); i += step)
            s->write(source.data() + i, static_cast<int>(std::min(step, source.size() - i)));
    }
    // Freeing the converter is what ends the RecordingStream; the tests count this as
    // record.frees. The request is deleted only after the converter is gone.
    s->free();
    HTRequest_delete(request);
    return record.data;
}

TEST(HTWSRC, SourceWithHostPortAndDatabase) {
    // The same page must come out whole, byte by byte and in pieces of 7, so no field may depend
    // on where a piece ends.
    for (size_t step : {size_t{0}, size_t{1}, size_t{7}}) {
        StreamRecord record;
        std::string html = page_of(fixture("books.src"), record, step);
        EXPECT_EQ(record.frees, 1);
        EXPECT_EQ(record.aborts, 0);
        EXPECT_TRUE(page_has(html, "<TITLE>books WAIS source file</TITLE>")) << html;
        EXPECT_TRUE(page_has(html, "<H1>books description</H1>")) << html;
        EXPECT_TRUE(page_has(html, "<DT>Access links<DD><A HREF=\"wais://wais.example.org:210/books.src\">Direct access</A>"
                            " or <A HREF=\"http://localhost:8001/wais.example.org:210/books.src\">through"
                            " Zent gateway</A>"))
            << html;
        // values are text: the generator escapes them
        EXPECT_TRUE(page_has(html, "<DT>Maintainer<DD>Jo &lt;jo@wais.example.org>")) << html;
        // The "</DL>" right after Host shows that Host closes the definition list.
        EXPECT_TRUE(page_has(html, "<DT>Host<DD>wais.example.org </DL>")) << html;
        // a backslash keeps the quote that follows it; the value ends at the
        // next plain quote
        EXPECT_TRUE(page_has(html, "<PRE>Server created with \"WAIS\" &lt;release> &amp; friends Books of the library."
                            " </PRE>"))
            << html;
        // the unknown field :colour did not disturb the fields after it
        EXPECT_EQ(html.find("blue"), std::string::npos);
    }
}

TEST(HTWSRC, LinkWithoutPortAndTheGatewaySetting) {
    StreamRecord record;
    std::string html = page_of(fixture("noport.src"), record);
    EXPECT_TRUE(page_has(html, "<TITLE>catalog WAIS source file</TITLE>")) << html;
    EXPECT_TRUE(page_has(html, "HREF=\"wais://wais.example.org/catalog\"")) << html;
    EXPECT_TRUE(page_has(html, "<DT>Maintainer<DD>m@x")) << html;

    // one slash between the gateway and the host, however the base ends
    for (const char* base : {"http://gw.example:8001", "http://gw.example:8001/", "http://gw.example:8001//"}) {
        // HTWAISGatewayBase is a global setting the converter reads. After each pass it is freed
        // and set to nullptr, so the next pass and the other tests do not see this base.
        HTWAISGatewayBase = strdup(base);
        StreamRecord again;
        html = page_of(fixture("noport.src"), again);
        EXPECT_TRUE(page_has(html, "HREF=\"http://gw.example:8001/wais.example.org/catalog\"")) << base << html;
        free(HTWAISGatewayBase);
        HTWAISGatewayBase = nullptr;
    }
}

TEST(HTWSRC, SourceWithoutHostNamesTheMissingField) {
    StreamRecord record;
    std::string html = page_of(fixture("nohost.src"), record);
    // ".SRC" goes whatever its case; the name is written as text
    EXPECT_TRUE(page_has(html, "<TITLE>a b/c WAIS source file</TITLE>")) << html;
    // With no ip-name the page names the missing field. It writes no link and no Host entry, which
    // the two checks below confirm.
    EXPECT_TRUE(page_has(html, "<DT>Access links<DD>ip-name NOT GIVEN in source file; database-name: a b/c.SRC; "))
        << html;
    EXPECT_EQ(html.find("<A "), std::string::npos) << html;
    EXPECT_EQ(html.find("Host"), std::string::npos) << html;
    EXPECT_TRUE(page_has(html, "<PRE>Only a name.</PRE>")) << html;
}

TEST(HTWSRC, SourceWithoutFieldsGivesAnEmptyList) {
    // An empty source, an empty list and text without a parenthesis all still free the target
    // once. Each gives a page with no title whose list says that both names are not given.
    for (const char* source : {"", "()", "no parenthesis at all"}) {
        StreamRecord record;
        std::string html = page_of(source, record);
        EXPECT_EQ(record.frees, 1);
        EXPECT_EQ(html.find("<TITLE>"), std::string::npos) << source;
        EXPECT_TRUE(page_has(html, "<DL><DT>Access links<DD>ip-name NOT GIVEN in source file; database-name NOT GIVEN in"
                            " source file; </DL>"))
            << source << ": " << html;
    }
}

TEST(HTWSRC, LongValuesAreCutAt10000Characters) {
    // The database name holds 12000 'd's. The link keeps exactly 10000 of them before its closing
    // quote, and the maintainer after the long value is still read.
    std::string source = "(:ip-name h :database-name \"" + std::string(12000, 'd') + "\" :maintainer m\n)";
    StreamRecord record;
    std::string html = page_of(source, record);
    EXPECT_TRUE(page_has(html, "/" + std::string(10000, 'd') + "\""));
    EXPECT_EQ(html.find(std::string(10001, 'd')), std::string::npos);
    EXPECT_TRUE(page_has(html, "<DT>Maintainer<DD>m"));
}

TEST(HTWSRC, ACutSourceStillGivesThePageOfWhatWasRead) {
    StreamRecord record;
    HTRequest* request = HTRequest_new();
    HTStream* s = HTWSRCConvert(request, nullptr, HTAtom_for("application/x-wais-source"), HTAtom_for("text/html"),
                                new RecordingStream(&record));
    std::string source = fixture("books.src");
    // The source is cut just before ":maintainer", so the host and database are read but the
    // maintainer is not. The assertion makes sure the cut kept ":database-name".
    std::string cut = source.substr(0, source.find(":maintainer"));
    ASSERT_NE(cut.find(":database-name"), std::string::npos);
    s->put_string(cut.c_str());
    // Even on abort, the converter writes the page of the fields it has and ends its target with
    // free, not abort: frees is 1 and aborts is 0.
    s->abort(HT_INTERRUPTED);
    EXPECT_EQ(record.frees, 1);
    EXPECT_EQ(record.aborts, 0);
    EXPECT_TRUE(page_has(record.data, "<TITLE>books WAIS source file</TITLE>")) << record.data;
    EXPECT_TRUE(page_has(record.data, "HREF=\"wais://wais.example.org:210/books.src\"")) << record.data;
    EXPECT_EQ(record.data.find("Maintainer"), std::string::npos) << record.data;
    EXPECT_TRUE(page_has(record.data, "</DL>")) << record.data;
    HTRequest_delete(request);
}

TEST(HTWSRC, NoTargetNoParser) {
    // Without a target stream the converter builds nothing and returns nullptr.
    HTRequest* request = HTRequest_new();
    EXPECT_EQ(HTWSRCConvert(request, nullptr, HTAtom_for("application/x-wais-source"), HTAtom_for("text/html"),
                            nullptr),
              nullptr);
    HTRequest_delete(request);
}

TEST(HTWSRC, HexValues) {
    struct Case { char c; int v; };
    // Either case of letter reads as hex. A character that is no hex digit, such as 'g' or a
    // space, gives 0.
    const Case cases[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'f', 15}, {'F', 15}, {'g', 0}, {' ', 0}};
    for (const auto& c : cases) EXPECT_EQ(HTWSRC_hexValue(c.c), c.v) << c.c;
}

}  // namespace
