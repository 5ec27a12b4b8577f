// kiv's format set-up and built-in suffix table: the records each set-up
// registers, with and without an X display, and what file names are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HTFWriter.h"
#include "HTFile.h"
#include "HTFormat.h"
#include "HTHostHooks.h"
#include "HTInit.h"
#include "HTMLGen.h"
#include "HTPlain.h"
#include "HTML.h"
#include "HTMIME.h"
#include "HTWSRC.h"
#include "HTTeXGen.h"
#include "TestUtil.h"

namespace {

struct Record {
    std::string in;
    std::string out;
    HTConverter* converter;
    float quality;
    bool operator==(const Record& o) const = default;
};

void PrintTo(const Record& r, std::ostream* os) { *os << r.in << " -> " << r.out << " q" << r.quality; }

// The records of a list in registration order (the list holds newest first).
std::vector<Record> records(HTList* list) {
    std::vector<Record> all;
    HTList* cur = list;
    while (auto* p = static_cast<HTPresentation*>(HTList_nextObject(&cur))) {
        EXPECT_EQ(p->command, nullptr);
        EXPECT_EQ(p->secs, 0.0f);
        EXPECT_EQ(p->secs_per_byte, 0.0f);
        all.insert(all.begin(), Record{p->rep->name, p->rep_out->name, p->converter, p->quality});
    }
    return all;
}

std::vector<Record> registered(void (*setup)(HTList*)) {
    HTList* list = HTList_new();
    setup(list);
    std::vector<Record> all = records(list);
    HTPresentation_deleteAll(list);
    return all;
}

// The first seven rows, which both set-ups register alike.
std::vector<Record> with_common_rows(const std::vector<Record>& rest) {
    std::vector<Record> rows = {
        {"kiv/mime", "*/*", HTMIMEConvert, 1.0f},
        {"text/html", "text/x-c", HTMLToC, 0.5f},
        {"text/html", "text/plain", HTMLToPlain, 0.5f},
        {"text/html", "kiv/present", HTMLToPresentation, 1.0f},
        {"text/html", "text/latex", HTMLToTeX, 1.0f},
        {"text/plain", "text/html", PlainToHTML, 1.0f},
        {"text/plain", "kiv/present", HTPlain_new, 1.0f},
    };
    rows.insert(rows.end(), rest.begin(), rest.end());
    return rows;
}

TEST(HTInitFormats, InteractiveRowsAreTheSameWithAndWithoutADisplay) {
    const std::vector<Record> want = with_common_rows({
        {"application/octet-stream", "kiv/present", SaveLocally, 0.1f},
        {"application/x-wais-source", "*/*", HTWSRCConvert, 1.0f},
        {"*/*", "kiv/present", SaveLocally, 0.3f},
    });
    ScopedEnv env;
    env.set("DISPLAY", nullptr);
    EXPECT_EQ(registered(HTInitFormats), want);
    // Viewers would be chosen for their types and show nothing: none is
    // registered, so images are still saved.
    env.set("DISPLAY", ":0");
    EXPECT_EQ(registered(HTInitFormats), want);
    env.set("DISPLAY", "");
    EXPECT_EQ(registered(HTInitFormats), want);
}

TEST(HTInitFormats, OutputRowsPassUnknownDocumentsThrough) {
    const std::vector<Record> want = with_common_rows({
        {"text/plain", "text/plain", HTPlain_dump, 1.0f},
        {"kiv/mime", "kiv/mime", HTPlain_dump, 1.0f},
        {"application/x-wais-source", "*/*", HTWSRCConvert, 1.0f},
        {"application/octet-stream", "kiv/present", HTPassThrough, 0.1f},
        {"*/*", "kiv/present", HTPassThrough, 0.3f},
    });
    ScopedEnv env;
    env.set("DISPLAY", ":0");
    EXPECT_EQ(registered(HTInitFormatsForOutput), want);
}

// In output mode the stream stack passes documents that nothing converts
// (an image, an octet stream, a type without a row of its own) unchanged.
TEST(HTInitFormats, OutputPassesUnconvertedDocuments) {
    HTRequest* request = HTRequest_new();
    HTInitFormatsForOutput(request->conversions);
    request->output_format = HTAtom_for("kiv/present");
    HTStream* sink = HTBlackHole();
    request->output_stream = sink;
    for (const char* type : {"image/gif", "application/octet-stream", "image/tiff"})
        EXPECT_EQ(HTStreamStack(HTAtom_for(type), request, NO), sink) << type;
    // Plain text dumped as plain text is still read: it is no such document.
    request->output_format = HTAtom_for("text/plain");
    HTStream* dump = HTStreamStack(HTAtom_for("text/plain; charset=iso-8859-1"), request, NO);
    ASSERT_NE(dump, nullptr);
    EXPECT_STREQ(dump->name(), "PlainDump");
    EXPECT_EQ(HTStreamStack_reads(HTAtom_for("text/plain"), request), YES);
    dump->free();  // and the sink with it
    HTRequest_delete(request);
}

class SuffixTableTest : public ::testing::Test {
protected:
    void SetUp() override { HTFile_resetSuffixes(); }
    void TearDown() override { HTFile_resetSuffixes(); }
};

TEST_F(SuffixTableTest, FileNamesAgainstTypeEncodingAndQuality) {
    struct Case {
        const char* name;
        const char* suffix;  // the row that decides
        const char* type;
        const char* encoding;
        float quality;
    };
    const Case cases[] = {
        {"paper.ps", ".ps", "application/postscript", "8bit", 0.8f},
        {"paper.PS", ".PS", "application/postscript", "8bit", 0.8f},
        {"figure.ai", ".ai", "application/postscript", "8bit", 0.5f},
        {"README", "*", "text/plain", "7bit", 0.5f},
        {"data.xyz", "*.*", "kiv/unknown", "binary", 0.1f},
        {"page.html", ".html", "text/html", "8bit", 1.0f},
        {"notes.etx", ".etx", "text/x-setext", "7bit", 0.9f},
        {"archive.Z", ".Z", "application/x-compressed", "binary", 1.0f},
        {"msg.mime", ".mime", "kiv/mime", "8bit", 1.0f},
        {"prog.cc", ".cc", "text/plain", "7bit", 0.5f},
        {"photo.JPEG", ".JPEG", "image/jpeg", "binary", 1.0f},
        {"scan.tif", ".tif", "image/tiff", "binary", 1.0f},
        {"clip.movie", ".movie", "video/x-sgi-movie", "binary", 1.0f},
        {"src.src", ".src", "application/x-wais-source", "7bit", 1.0f},
        {"blob.bin", ".bin", "application/octet-stream", "binary", 1.0f},
    };
    for (const Case& c : cases) {
        HTAtom* encoding = nullptr;
        HTAtom* type = HTFileFormat(c.name, &encoding, nullptr);
        EXPECT_STREQ(atom_name(type), c.type) << c.name;
        EXPECT_STREQ(atom_name(encoding), c.encoding) << c.name;
        const HTSuffix* row = HTSuffix_find(c.suffix);
        ASSERT_NE(row, nullptr) << c.suffix;
        EXPECT_EQ(row->quality, c.quality) << c.name;
        EXPECT_EQ(row->language, nullptr) << c.name;
    }
}

TEST_F(SuffixTableTest, TheFirstLookupRegistersEveryRowOnce) {
    EXPECT_EQ(HTSuffixes, nullptr);
    HTFileFormat("a.html", nullptr, nullptr);
    EXPECT_EQ(HTList_count(HTSuffixes), 84);  // and the two fixed records
    HTFileFormat("b.txt", nullptr, nullptr);
    EXPECT_EQ(HTList_count(HTSuffixes), 84);
    // Newest first: the last ordinary row, then the first one at the end.
    EXPECT_STREQ(static_cast<HTSuffix*>(HTList_objectAt(HTSuffixes, 0))->suffix, ".movie");
    EXPECT_STREQ(static_cast<HTSuffix*>(HTList_objectAt(HTSuffixes, 83))->suffix, ".mime");
}

TEST_F(SuffixTableTest, ARuleFileSuffixFirstKeepsTheTableOut) {
    HTAddType(".doc", "application/msword", "binary", 1.0f);
    HTAtom* encoding = nullptr;
    EXPECT_STREQ(atom_name(HTFileFormat("page.html", &encoding, nullptr)), "application/octet-stream");
    EXPECT_EQ(HTList_count(HTSuffixes), 1);
}

}  // namespace
