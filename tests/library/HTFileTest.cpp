// Tests of the file module: the suffix table and what it makes of file
// names, local names of addresses, loading local files (with negotiation,
// directories, refusals and the FTP retry for other hosts) and storing
// documents with backups.
#include "HTFile.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <sys/un.h>

#include <sys/socket.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "HTAccess.h"
#include "HTAnchor.h"
#include "HTDirBrw.h"
#include "HTError.h"
#include "HTFWriter.h"
#include "HTFormat.h"
#include "HTTCP.h"
#include "TestHooks.h"
#include "TestStreams.h"
#include "TestUtil.h"

namespace {

// The suffix table empty before and after each test, case sense off, and
// this machine called "me.dom".
class HTFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetTestHooks();
        HTFile_resetSuffixes();
        saved_case_ = HTSuffixCaseSense;
        saved_backup_ = HTTakeBackup;
        saved_secure_ = HTSecure;
        HTSuffixCaseSense = NO;
        HTTakeBackup = YES;
        HTSecure = NO;
        HTSetHostName("me.dom");
    }
    void TearDown() override {
        HTFile_resetSuffixes();
        HTSuffixCaseSense = saved_case_;
        HTTakeBackup = saved_backup_;
        HTSecure = saved_secure_;
        HTTCP_resetHostName();
    }

    // A few bindings for the tables below.
    static void bind_common() {
        HTAddType(".html", "text/html", "8bit", 1.0f);
        HTAddType(".txt", "text/plain", "7bit", 0.5f);
        HTAddType(".ps", "application/postscript", "8bit", 0.8f);
        HTAddLanguage(".en", "en", 1.0f);
        HTAddEncoding(".gz", "x-gzip", 1.0f);
    }

    BOOL saved_case_ = NO;
    BOOL saved_backup_ = YES;
    BOOL saved_secure_ = NO;
};

// The description of a name (from its parts) as "type encoding language
// quality", or "none".
std::string describe(const char* filename) {
    char* parts[16] = {};
    int n = HTSplitFilename(const_cast<char*>(filename), parts);
    HTContentDesc* d = HTContentDescription(parts, n);
    for (int i = 0; i < n; ++i) free(parts[i]);
    if (!d) return "none";
    char quality[32];
    snprintf(quality, sizeof quality, "%.2f", d->quality);
    std::string text = std::string(atom_name(d->content_type)) + " " + atom_name(d->content_encoding) + " " +
                       atom_name(d->content_language) + " " + quality;
    HTContentDesc_free(d);
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// The suffix table

TEST_F(HTFileTest, ReRegisteringASuffixUpdatesOneBinding) {
    HTAddType(".gz", "application/x-gzip-data", "X-GZIP", 0.5f);
    HTAddEncoding(".gz", nullptr, 0.8f);  // no type, no encoding: both kept
    ASSERT_EQ(HTList_count(HTSuffixes), 1);
    const HTSuffix* s = HTSuffix_find(".gz");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(atom_name(s->rep), "application/x-gzip-data");
    EXPECT_STREQ(atom_name(s->encoding), "x-gzip");  // stored in lower case
    EXPECT_FLOAT_EQ(s->quality, 0.8f);
    EXPECT_EQ(s->language, nullptr);

    HTAddLanguage(".gz", "de", 0.9f);
    EXPECT_STREQ(atom_name(s->language), "de");
    EXPECT_STREQ(atom_name(s->rep), "application/x-gzip-data");

    // Suffixes are bound exactly: ".GZ" is a binding of its own.
    HTAddEncoding(".GZ", "x-other", 1.0f);
    EXPECT_EQ(HTList_count(HTSuffixes), 2);
    EXPECT_STREQ(atom_name(HTSuffix_find(".gz")->encoding), "x-gzip");
}

TEST_F(HTFileTest, StarAndStarDotStarSetTheFixedRecordsOutsideTheList) {
    const HTSuffix* none = HTSuffix_find("*");
    const HTSuffix* unknown = HTSuffix_find("*.*");
    ASSERT_NE(none, nullptr);
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(none->rep, nullptr);
    EXPECT_FLOAT_EQ(none->quality, 1.0f);
    HTAddType("*", "text/plain", "7bit", 0.2f);
    HTAddType("*.*", "kiv/unknown", "binary", 0.3f);
    EXPECT_EQ(HTSuffixes, nullptr);
    EXPECT_STREQ(atom_name(none->rep), "text/plain");
    EXPECT_FLOAT_EQ(unknown->quality, 0.3f);
    EXPECT_EQ(HTSuffix_find(".x"), nullptr);

    HTFile_resetSuffixes();
    EXPECT_EQ(none->rep, nullptr);
    EXPECT_EQ(unknown->encoding, nullptr);
    EXPECT_FLOAT_EQ(unknown->quality, 1.0f);
}

TEST_F(HTFileTest, LookupsAskTheHostForItsTableWhileTheListIsEmpty) {
    HTFileFormat("a.html", nullptr, nullptr);
    HTFileSuffix(HTAtom_for("text/html"));
    HTFileValue("a.html");
    EXPECT_EQ(test_hooks.suffix_init_calls, 3);  // the test host registers nothing

    HTAddType(".html", "text/html", "8bit", 1.0f);
    HTFileFormat("a.html", nullptr, nullptr);
    EXPECT_EQ(test_hooks.suffix_init_calls, 3);
}

TEST_F(HTFileTest, SplitsNamesIntoBaseAndSuffixParts) {
    struct Case { const char* name; std::vector<std::string> parts; };
    const Case cases[] = {
        {"index.html.en", {"index", ".html", ".en"}},
        {"a_b,c.d", {"a", "_b", ",c", ".d"}},
        {".profile", {".profile"}},          // a part never ends at its first character
        {"a..b", {"a", ".", ".b"}},
        {"/d.x/page.html", {"/d", ".x/page", ".html"}},  // directories are split too
        {"plain", {"plain"}},
        {"", {}},
        // The suffixes that tell the type are the last ones.
        {"b.1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17",
         {"b", ".4", ".5", ".6", ".7", ".8", ".9", ".10", ".11", ".12", ".13", ".14", ".15", ".16", ".17"}},
    };
    for (const auto& c : cases) {
        char* parts[16] = {};
        int n = HTSplitFilename(const_cast<char*>(c.name), parts);
        std::vector<std::string> got;
        for (int i = 0; i < n; ++i) got.push_back(parts[i]);
        EXPECT_EQ(got, c.parts) << c.name;
        EXPECT_EQ(parts[n], nullptr) << c.name;
        for (int i = 0; i < n; ++i) free(parts[i]);
    }
    char* parts[16] = {};
    EXPECT_EQ(HTSplitFilename(nullptr, parts), 0);
    EXPECT_EQ(HTSplitFilename(const_cast<char*>("a.b"), nullptr), 0);
}

TEST_F(HTFileTest, DescribesFileNamesBySuffix) {
    bind_common();
    struct Case { const char* name; const char* type; const char* encoding; const char* language; const char* desc; };
    const Case cases[] = {
        {"index.html.en", "text/html", "8bit", "en", "text/html 8bit en 1.00"},
        {"index.en.html", "text/html", "8bit", "en", "text/html 8bit en 1.00"},
        // An unbound inner suffix ends the walk; what was found so far counts.
        {"index.de.html", "text/html", "8bit", "-none-", "text/html 8bit -none- 1.00"},
        {"index.foo.html", "text/html", "8bit", "-none-", "text/html 8bit -none- 1.00"},
        // A later suffix wins; qualities multiply.
        {"doc.txt.gz", "text/plain", "x-gzip", "-none-", "text/plain x-gzip -none- 0.50"},
        {"doc.ps.txt", "text/plain", "7bit", "-none-", "text/plain 7bit -none- 0.40"},
        {"doc.gz", "application/octet-stream", "x-gzip", "-none-", "-none- x-gzip -none- 1.00"},
        // No suffix, or an unbound last one: the fixed records, here empty.
        {"README", "application/octet-stream", "binary", "-none-", "none"},
        {"archive.xyz", "application/octet-stream", "binary", "-none-", "none"},
        {"doc.html.xyz", "application/octet-stream", "binary", "-none-", "none"},
        {"/dir.d/README", "application/octet-stream", "binary", "-none-", "none"},
        // More parts than are kept: the last suffixes still tell the type.
        {"/d_e/a_a_a_a_a_a_a_a_a_a_a_a_a_a_a.html", "text/html", "8bit", "-none-", "text/html 8bit -none- 1.00"},
        {"a_a_a_a_a_a_a_a_a_a_a_a_a_a_a.html.en", "text/html", "8bit", "en", "text/html 8bit en 1.00"},
    };
    for (const auto& c : cases) {
        HTAtom* encoding = nullptr;
        HTAtom* language = HTAtom_for("stale");
        EXPECT_STREQ(atom_name(HTFileFormat(c.name, &encoding, &language)), c.type) << c.name;
        EXPECT_STREQ(atom_name(encoding), c.encoding) << c.name;
        EXPECT_STREQ(atom_name(language), c.language) << c.name;
        EXPECT_EQ(describe(c.name), c.desc) << c.name;
    }
    EXPECT_STREQ(atom_name(HTFileFormat(nullptr, nullptr, nullptr)), "application/octet-stream");
}

TEST_F(HTFileTest, NamesWithoutBoundSuffixesTakeTheFixedRecords) {
    bind_common();
    HTAddType("*", "text/plain", "7bit", 1.0f);
    struct Case { const char* unknown_type; const char* name; const char* type; const char* encoding; };
    const Case cases[] = {
        {"kiv/unknown", "README", "text/plain", "7bit"},         // no '.': the no-suffix record
        {"kiv/unknown", "archive.xyz", "kiv/unknown", "binary"},  // the unknown-suffix record
        {nullptr, "archive.xyz", "text/plain", "7bit"},           // that record has no type
    };
    for (const auto& c : cases) {
        HTFile_resetSuffixes();
        bind_common();
        HTAddType("*", "text/plain", "7bit", 1.0f);
        if (c.unknown_type) HTAddType("*.*", c.unknown_type, nullptr, 0.2f);
        HTAtom* encoding = nullptr;
        EXPECT_STREQ(atom_name(HTFileFormat(c.name, &encoding, nullptr)), c.type) << c.name;
        EXPECT_STREQ(atom_name(encoding), c.encoding) << c.name;
    }
}

TEST_F(HTFileTest, SuffixCaseSenseDecidesWhetherCaseMatters) {
    bind_common();
    HTSuffixCaseSense = NO;
    EXPECT_STREQ(atom_name(HTFileFormat("PAGE.HTML", nullptr, nullptr)), "text/html");
    EXPECT_EQ(describe("index.HTML.EN"), "text/html 8bit en 1.00");
    HTSuffixCaseSense = YES;
    EXPECT_STREQ(atom_name(HTFileFormat("PAGE.HTML", nullptr, nullptr)), "application/octet-stream");
    EXPECT_EQ(describe("index.HTML.EN"), "none");
    EXPECT_STREQ(atom_name(HTFileFormat("page.html", nullptr, nullptr)), "text/html");

    // With case ignored the newest of two bindings that differ in case wins.
    HTSuffixCaseSense = NO;
    HTAddType(".HTML", "text/x-upper", nullptr, 1.0f);
    EXPECT_STREQ(atom_name(HTFileFormat("page.html", nullptr, nullptr)), "text/x-upper");
}

TEST_F(HTFileTest, SuffixOfAFormatAndValueOfAName) {
    EXPECT_STREQ(HTFileSuffix(HTAtom_for("text/html")), "");
    bind_common();
    HTAddType(".htm", "text/html", "8bit", 0.9f);
    EXPECT_STREQ(HTFileSuffix(HTAtom_for("text/html")), ".htm");  // the newest binding
    EXPECT_STREQ(HTFileSuffix(HTAtom_for("image/gif")), "");
    EXPECT_STREQ(HTFileSuffix(nullptr), "");

    EXPECT_FLOAT_EQ(HTFileValue("/d/doc.ps"), 0.8f);
    EXPECT_FLOAT_EQ(HTFileValue("doc.htm"), 0.9f);
    EXPECT_FLOAT_EQ(HTFileValue("doc.PS"), 0.3f);  // the tail is compared with case
    EXPECT_FLOAT_EQ(HTFileValue("README"), 0.3f);
    EXPECT_FLOAT_EQ(HTFileValue(nullptr), 0.3f);
}

// ---------------------------------------------------------------------------
// Local names

TEST_F(HTFileTest, LocalNamesOfAddresses) {
    ScopedEnv env;
    env.set("HOME", "/home/u");
    struct Case { const char* address; const char* want; };
    const Case cases[] = {
        {"file://localhost/x", "/x"},
        {"file:/x", "/x"},
        {"file://me.dom/x", "/x"},
        {"file://ME.DOM/x", "/x"},
        {"file://other/x", "/Net/other/x"},
        {"ftp://h/x", "/home/u/KIV/ftp/h/x"},
        {"file:/a%20b/c", "/a b/c"},
        {"file:/a%2541", "/a%41"},            // decoded once only
        {"file:/a/%252e%252e/b", "/a/%2e%2e/b"},
        {"file:/a/..b/c", "/a/..b/c"},
        // What decoding makes of the path is refused when it climbs or
        // holds a NUL byte.
        {"file:/a/%2e%2e/b", "-null-"},
        {"file:/a/../b", "-null-"},  // anchors hold simplified addresses; a raw one is refused too
        {"file:/a/%2E%2E", "-null-"},
        {"file:/a/..%2fetc", "-null-"},
        {"file:/a%00b", "-null-"},
        {"file:/a%0", "-null-"},              // a short escape at the end decodes to NUL
        {"ftp://h/%2e%2e/x", "-null-"},
        {"file://%2e%2e/x", "-null-"},  // an escaped host is no host
    };
    for (const auto& c : cases) EXPECT_EQ(take(HTLocalName(c.address)), c.want) << c.address;

    env.set("HOME", nullptr);
    EXPECT_EQ(take(HTLocalName("gopher://g.dom/1/x")), "/tmp/KIV/gopher/g.dom/1/x");
    EXPECT_EQ(HTLocalName(nullptr), nullptr);
}

TEST_F(HTFileTest, TheServersPhysicalNameIsDecodedOnceAndChecked) {
    struct Case { const char* physical; const char* address; const char* want; };
    const Case cases[] = {
        {"/srv/a%20b.html", "/docs/x", "/srv/a b.html"},
        {"/srv/a%2541", "/docs/x", "/srv/a%41"},
        {"/srv/%2e%2e/etc/passwd", "/docs/x", "-null-"},
        {"/srv/a%00.html", "/docs/x", "-null-"},
        {"/srv/a.html", "file:/other", "/other"},  // only for addresses without a scheme
    };
    for (const auto& c : cases) {
        HTServerPhysical = strdup(c.physical);
        EXPECT_EQ(take(HTLocalName(c.address)), c.want) << c.physical;
        free(HTServerPhysical);
        HTServerPhysical = nullptr;
    }
}

TEST_F(HTFileTest, AddressesOfLocalFilesAndCacheNames) {
    EXPECT_EQ(take(KIV_nameOfFile("/Net/h.dom/x/y")), "file://h.dom/x/y");
    EXPECT_EQ(take(KIV_nameOfFile("/x/y")), "file://me.dom/x/y");
    EXPECT_EQ(KIV_nameOfFile(nullptr), nullptr);
    EXPECT_EQ(take(HTCacheFileName("http://h.dom/a/b.html")), "/tmp/Q7_Cache_/KIV/http/h.dom/a/b.html");
    EXPECT_EQ(take(HTCacheFileName("ftp://f.dom/pub/")), "/tmp/Q7_Cache_/KIV/ftp/f.dom/pub/");
    // Addresses come from outside: none leads out of the cache root.
    EXPECT_EQ(HTCacheFileName("http://h/a/../../../../../../etc/passwd"), nullptr);
    EXPECT_EQ(HTCacheFileName("http://../x"), nullptr);
}

TEST_F(HTFileTest, TheHostIsTheOneParsesNeverItsUserInformation) {
    ScopedEnv env;
    env.set("HOME", "/home/u");
    struct Case {
        const char* address;
        BOOL this_host;      // HTFile_onThisHost
        const char* local;   // HTLocalName
        const char* cached;  // HTCacheFileName below its root
    };
    const Case cases[] = {
        {"file://ME.DOM./x", YES, "/x", "/KIV/file/me.dom/x"},
        {"file://joe:pw@me.dom/x", YES, "/x", "/KIV/file/me.dom/x"},
        {"file://joe:pw@other.dom/x", NO, "/Net/other.dom/x", "/KIV/file/other.dom/x"},
        {"ftp://joe:pw@F.Dom:021/x", NO, "/home/u/KIV/ftp/f.dom/x", "/KIV/ftp/f.dom/x"},
        {"ftp://f.dom:2121/x", NO, "/home/u/KIV/ftp/f.dom:2121/x", "/KIV/ftp/f.dom:2121/x"},
        {"file:/x", YES, "/x", "/KIV/file//x"},
        // What does not fit is no host, this one or another.
        {"file://me.dom:1:2/x", NO, "-null-", "-null-"},
        {"ftp://a@b@f.dom/x", NO, "-null-", "-null-"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HTFile_onThisHost(c.address), c.this_host) << c.address;
        EXPECT_EQ(take(HTLocalName(c.address)), c.local) << c.address;
        std::string cached = take(HTCacheFileName(c.address));
        EXPECT_EQ(cached == "-null-" ? cached : cached.substr(strlen(HTCacheRoot)), c.cached) << c.address;
    }
}

// ---------------------------------------------------------------------------
// Loading and storing local files

namespace {

// What a converter saw and where it sent the data.
StreamRecord converted;
// Its stream takes the place of the request's output, which it ends, as a
// chain built on that output would.
HTStream* recording_converter(HTRequest*, void*, HTAtom*, HTAtom*, HTStream* output_stream) {
    if (output_stream) output_stream->free();
    return new RecordingStream(&converted);
}

std::vector<std::string> error_entries(HTRequest* request) {
    std::vector<std::string> entries;
    HTList* cur = request->error_stack;
    while (auto* e = static_cast<HTErrorInfo*>(HTList_nextObject(&cur)))
        entries.push_back(std::to_string(e->element) + " " + (e->where ? e->where : "-") + " " +
                          (e->par ? e->par : "-"));
    return entries;
}

bool has_error(HTRequest* request, int element, const char* where) {
    HTList* cur = request->error_stack;
    while (auto* e = static_cast<HTErrorInfo*>(HTList_nextObject(&cur)))
        if (e->element == element && e->where && strcmp(e->where, where) == 0) return true;
    return false;
}

// The FTP retry meets this loader, which notes the address it was given.
std::vector<std::string> ftp_loads;
int test_ftp_load(HTRequest* request) {
    ftp_loads.push_back(HTAnchor_physical(request->anchor));
    return HT_NO_DATA;
}
HTProtocol test_ftp = {"ftp", test_ftp_load, nullptr};
HTProtocol file_protocol = {"file", HTLoadFile, HTFileSaveStream};

}  // namespace

// The library's loader over a temporary directory of documents, with a few
// suffixes bound.
class HTLoadFileTest : public LocalLoadTest<HTFileTest> {
protected:
    HTLoadFileTest() : LocalLoadTest(&file_protocol, &test_ftp, "htfiletest.") {}
    void SetUp() override {
        LocalLoadTest::SetUp();
        HTAddType(".html", "text/html", "8bit", 1.0f);
        HTAddType(".txt", "text/plain", "7bit", 1.0f);
        HTAddType("*.*", "kiv/unknown", "binary", 0.2f);
        converted = StreamRecord();
        ftp_loads.clear();
    }
};

TEST_F(HTLoadFileTest, DeliversALocalFileAndAllowsPutWhenEditable) {
    const std::string body = std::string("<h1>Hi</h1>\r\n\0binary", 21);
    write_file(dir_ + "/page.html", body);
    HTParentAnchor* anchor = bind("file:" + dir_ + "/page.html");
    EXPECT_EQ(HTLoadFile(request_), HT_LOADED);
    EXPECT_EQ(out_.data, body);
    EXPECT_EQ(out_.frees, 1);
    EXPECT_STREQ(atom_name(request_->content_encoding), "8bit");
    EXPECT_EQ(request_->error_stack, nullptr);
    EXPECT_GE(HTList_indexOf(HTAnchor_methods(anchor), HTAtom_for("PUT")), 0);

    // Loaded again: PUT is listed once.
    out_ = StreamRecord();
    request_->output_stream = new RecordingStream(&out_);
    EXPECT_EQ(HTLoadFile(request_), HT_LOADED);
    EXPECT_EQ(HTList_count(HTAnchor_methods(anchor)), 1);
}

TEST_F(HTLoadFileTest, ReadOnlyFilesGetNoPutAndConversionsApply) {
    write_file(dir_ + "/notes.txt", "some text\n", 0444);
    HTParentAnchor* anchor = bind("file://localhost" + dir_ + "/notes.txt");
    request_->output_format = HTAtom_for("kiv/present");
    HTSetConversion(request_->conversions, "text/plain", "kiv/present", recording_converter, 1.0f, 0, 0);
    EXPECT_EQ(HTLoadFile(request_), HT_LOADED);
    EXPECT_EQ(converted.data, "some text\n");
    EXPECT_EQ(converted.frees, 1);
    EXPECT_EQ(request_->output_stream, nullptr);  // the chain was ended
    EXPECT_EQ(HTList_indexOf(HTAnchor_methods(anchor), HTAtom_for("PUT")), -1);
    EXPECT_FALSE(HTEditable((dir_ + "/notes.txt").c_str()));
    EXPECT_TRUE(HTEditable(dir_.c_str()));
    EXPECT_FALSE(HTEditable((dir_ + "/missing").c_str()));
    EXPECT_FALSE(HTEditable(nullptr));
}

TEST_F(HTLoadFileTest, MultiNamesLoadTheBestVariant) {
    write_file(dir_ + "/doc.html", "html variant");
    write_file(dir_ + "/doc.txt", "text variant");
    HTSetConversion(request_->conversions, "text/plain", "*/*", HTPassThrough, 0.5f, 0, 0);
    HTSetConversion(request_->conversions, "text/html", "*/*", HTPassThrough, 1.0f, 0, 0);
    HTParentAnchor* anchor = bind("file:" + dir_ + "/doc.multi");
    EXPECT_EQ(HTLoadFile(request_), HT_LOADED);
    EXPECT_EQ(out_.data, "html variant");
    EXPECT_EQ(std::string(HTAnchor_physical(anchor)), "file:" + dir_ + "/doc.html");

    // No variant that the request accepts: an error.
    out_ = StreamRecord();
    request_->output_stream = new RecordingStream(&out_);
    HTPresentation_deleteAll(request_->conversions);
    request_->conversions = HTList_new();
    bind("file:" + dir_ + "/doc.multi");
    EXPECT_EQ(HTLoadFile(request_), HT_ERROR);
    EXPECT_EQ(out_.data, "");
    EXPECT_TRUE(has_error(request_, HTErr_NotFound, "HTLoadFile"));  // the reason is told
}

TEST_F(HTLoadFileTest, DirectoriesGoToTheListing) {
    // With browsing switched off the listing refuses, which shows that the
    // directory was handed to it.
    int saved = HTDirSettings.access;
    HTDirSettings.access = 0;
    bind("file:" + dir_);
    int status = HTLoadFile(request_);
    HTDirSettings.access = saved;
    EXPECT_LT(status, 0);
    EXPECT_TRUE(has_error(request_, HTErr_Forbidden, "HTBrowseDirectory")) << testing::PrintToString(error_entries(request_));
    EXPECT_FALSE(has_error(request_, HTErr_System, "fopen"));
}

TEST_F(HTLoadFileTest, AMissingFileHereIsAnError) {
    const std::vector<std::string> addresses = {"file:" + dir_ + "/missing.html",
                                                "file://me.dom" + dir_ + "/missing.html"};
    for (const std::string& address : addresses) {
        HTErrorFree(request_);
        bind(address);
        EXPECT_EQ(HTLoadFile(request_), HT_ERROR) << address;
        EXPECT_TRUE(has_error(request_, HTErr_System, "fopen")) << address;
        EXPECT_FALSE(has_error(request_, HTErr_FileToFTP, "HTLoadFile")) << address;
        EXPECT_EQ(out_.data, "");
    }
    EXPECT_TRUE(ftp_loads.empty());
}

// What the opened-file hook heard last.
off_t heard_size = -1;
void hear_size(HTRequest*, const struct stat* status) { heard_size = status->st_size; }

TEST_F(HTLoadFileTest, OnlyRegularFilesOpenAndTheHookHearsTheFileAsOpened) {
    // A FIFO nobody writes to and a socket fail at once; each is tried in
    // a child process, so that a load that blocks fails the test.
    ASSERT_EQ(mkfifo((dir_ + "/pipe").c_str(), 0644), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    snprintf(name.sun_path, sizeof name.sun_path, "%s/sock", dir_.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&name), sizeof name), 0);
    close(sock);
    for (const char* special : {"pipe", "sock"}) {
        pid_t loader = fork();
        ASSERT_GE(loader, 0);
        if (loader == 0) {
            bind("file:" + dir_ + "/" + special);
            bool refused = HTLoadFile(request_) == HT_ERROR && has_error(request_, HTErr_System, "fopen") &&
                           out_.data.empty();
            _exit(refused ? 0 : 1);
        }
        int status = -1;
        for (int tenths = 0; tenths < 100 && waitpid(loader, &status, WNOHANG) == 0; tenths++) usleep(100000);
        if (status == -1) {
            kill(loader, SIGKILL);
            waitpid(loader, &status, 0);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << special << ": " << status;
    }

    // A file that grew since it was examined: the hook hears its size now.
    write_file(dir_ + "/grown.txt", "short");
    struct stat examined;
    ASSERT_EQ(stat((dir_ + "/grown.txt").c_str(), &examined), 0);
    write_file(dir_ + "/grown.txt", "longer now\n");
    HTFile_setKnownStatus((dir_ + "/grown.txt").c_str(), &examined);
    HTFile_openedHook = hear_size;
    bind("file:" + dir_ + "/grown.txt");
    EXPECT_EQ(HTLoadFile(request_), HT_LOADED);
    HTFile_openedHook = nullptr;
    HTFile_setKnownStatus(nullptr, nullptr);
    EXPECT_EQ(heard_size, 11);
    EXPECT_EQ(out_.data, "longer now\n");
}

TEST_F(HTLoadFileTest, AMissingFileOfAnotherHostIsRetriedOverFTP) {
    HTParentAnchor* anchor = bind("file://other.dom/pub/a%20b.txt");
    EXPECT_EQ(HTLoadFile(request_), HT_NO_DATA);  // the FTP loader's result
    EXPECT_EQ(ftp_loads, std::vector<std::string>{"ftp://other.dom/pub/a%20b.txt"});
    EXPECT_STREQ(HTAnchor_physical(anchor), "ftp://other.dom/pub/a%20b.txt");
    ASSERT_GE(HTList_count(request_->error_stack), 2);
    auto* top = static_cast<HTErrorInfo*>(HTList_objectAt(request_->error_stack, 0));
    EXPECT_EQ(top->element, HTErr_FileToFTP);
    EXPECT_EQ(top->severity, HTSev_Fatal);
    EXPECT_STREQ(top->par, "file://other.dom/pub/a b.txt");
    EXPECT_STREQ(top->where, "HTLoadFile");
    EXPECT_TRUE(has_error(request_, HTErr_System, "fopen"));
}

TEST_F(HTLoadFileTest, TheFTPRetryTakesTheFileSchemeInAnyCase) {
    for (const char* address : {"FILE://other.dom/pub/x.txt", "File://other.dom/pub/x.txt"}) {
        ftp_loads.clear();
        HTErrorFree(request_);
        bind(address);
        EXPECT_EQ(HTLoadFile(request_), HT_NO_DATA) << address;
        EXPECT_EQ(ftp_loads, std::vector<std::string>{"ftp://other.dom/pub/x.txt"}) << address;
    }
}

TEST_F(HTLoadFileTest, TheFTPRetryIsNotTurnedBackByTheServersOverride) {
    // A proxying server hands a file address of another host as its
    // physical name; the retry must not resolve to that address again.
    const char* address = "file://other.dom/pub/x.txt";
    HTServerPhysical = strdup(address);
    bind(address);
    int status = HTLoad(request_, NO);
    EXPECT_STREQ(HTServerPhysical, address);
    free(HTServerPhysical);
    HTServerPhysical = nullptr;
    EXPECT_EQ(status, HT_NO_DATA);
    EXPECT_EQ(ftp_loads, std::vector<std::string>{"ftp://other.dom/pub/x.txt"});
    EXPECT_STREQ(HTAnchor_physical(request_->anchor), "ftp://other.dom/pub/x.txt");
}

TEST_F(HTLoadFileTest, SecureModeNeverReadsLocalFiles) {
    write_file(dir_ + "/page.html", "secret");
    bind("file:" + dir_ + "/page.html");
    HTSecure = YES;
    EXPECT_EQ(HTLoadFile(request_), HT_ERROR);
    EXPECT_EQ(out_.data, "");
    EXPECT_TRUE(has_error(request_, HTErr_Forbidden, "HTLoadFile"));  // the reason is told
    EXPECT_FALSE(has_error(request_, HTErr_System, "fopen"));        // nothing was opened
    HTErrorFree(request_);

    bind("file://other.dom/x.html");
    EXPECT_EQ(HTLoadFile(request_), HT_NO_DATA);
    EXPECT_EQ(ftp_loads, std::vector<std::string>{"ftp://other.dom/x.html"});
}

TEST_F(HTLoadFileTest, RefusedNamesAreForbiddenAndNotRetried) {
    write_file(dir_ + "/page.html", "secret");
    const std::vector<std::string> addresses = {"file:" + dir_ + "/sub/%2e%2e/page.html",
                                                "file:" + dir_ + "/page.html%00.txt",
                                                "file://other.dom/a/%2e%2e/b"};
    for (const std::string& address : addresses) {
        HTErrorFree(request_);
        HTParentAnchor* anchor = bind(address);
        EXPECT_EQ(HTLoadFile(request_), HT_ERROR) << address;
        EXPECT_TRUE(has_error(request_, HTErr_Forbidden, "HTLoadFile")) << address;
        EXPECT_FALSE(has_error(request_, HTErr_FileToFTP, "HTLoadFile")) << address;
        EXPECT_STREQ(HTAnchor_physical(anchor), address.c_str());
        EXPECT_EQ(out_.data, "");
    }
    EXPECT_TRUE(ftp_loads.empty());
}

TEST_F(HTLoadFileTest, BadArguments) {
    EXPECT_EQ(HTLoadFile(nullptr), HT_BAD_ARGUMENT);
    EXPECT_EQ(HTLoadFile(request_), HT_BAD_ARGUMENT);  // no anchor
    EXPECT_EQ(HTFileSaveStream(nullptr), nullptr);
    EXPECT_EQ(HTFileSaveStream(request_), nullptr);
}

TEST_F(HTLoadFileTest, SavingKeepsTheOldVersionAsCommaName) {
    const std::string file = dir_ + "/f.html";
    const std::string backup = dir_ + "/,f.html";
    write_file(file, "old");
    write_file(backup, "older");
    bind("file:" + dir_ + "/f.html");
    HTStream* s = HTFileSaveStream(request_);
    ASSERT_NE(s, nullptr);
    s->put_string("new");
    s->free();
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(read_file(backup), "old");

    // A link planted as the backup name is replaced, what it names is not
    // touched.
    const std::string victim = dir_ + "/victim";
    write_file(victim, "keep");
    unlink(backup.c_str());
    ASSERT_EQ(symlink(victim.c_str(), backup.c_str()), 0);
    s = HTFileSaveStream(request_);
    ASSERT_NE(s, nullptr);
    s->put_string("newer");
    s->free();
    EXPECT_EQ(read_file(victim), "keep");
    EXPECT_EQ(read_file(backup), "new");
    struct stat st;
    ASSERT_EQ(lstat(backup.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file(file), "newer");
}

TEST_F(HTLoadFileTest, SavingWithoutBackupOrOldFile) {
    HTTakeBackup = NO;
    write_file(dir_ + "/f.txt", "old");
    bind("file:" + dir_ + "/f.txt");
    HTStream* s = HTFileSaveStream(request_);
    ASSERT_NE(s, nullptr);
    s->put_string("new");
    s->free();
    EXPECT_EQ(read_file(dir_ + "/f.txt"), "new");
    EXPECT_EQ(read_file(dir_ + "/,f.txt"), "-missing-");

    HTTakeBackup = YES;
    bind("file:" + dir_ + "/fresh.txt");
    s = HTFileSaveStream(request_);
    ASSERT_NE(s, nullptr);
    s->free();
    EXPECT_EQ(read_file(dir_ + "/fresh.txt"), "");
    EXPECT_EQ(read_file(dir_ + "/,fresh.txt"), "-missing-");
}

TEST_F(HTLoadFileTest, SavingFailuresAreErrors) {
    bind("file:" + dir_ + "/no/such/dir/f.txt");
    EXPECT_EQ(HTFileSaveStream(request_), nullptr);
    EXPECT_TRUE(has_error(request_, HTErr_System, "fopen"));

    HTErrorFree(request_);
    bind("file:" + dir_ + "/x/%2e%2e/f.txt");
    EXPECT_EQ(HTFileSaveStream(request_), nullptr);
    EXPECT_TRUE(has_error(request_, HTErr_Forbidden, "HTFileSaveStream"));
    EXPECT_EQ(read_file(dir_ + "/f.txt"), "-missing-");

    // A directory is not a file to be replaced: it is neither moved aside
    // as a backup nor overwritten, and what it holds stays.
    const std::string sub = dir_ + "/sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    write_file(sub + "/inside.html", "kept");
    write_file(sub + "/,", "also kept");
    for (const std::string& address : {"file:" + sub, "file:" + sub + "/"}) {
        HTErrorFree(request_);
        bind(address);
        HTStream* s = HTFileSaveStream(request_);
        EXPECT_EQ(s, nullptr) << address;
        if (s) s->free();
        EXPECT_TRUE(has_error(request_, HTErr_System, "fopen")) << address;
        struct stat st;
        ASSERT_EQ(stat(sub.c_str(), &st), 0) << address;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << address;
        EXPECT_EQ(read_file(sub + "/inside.html"), "kept") << address;
        EXPECT_EQ(read_file(sub + "/,"), "also kept") << address;
        EXPECT_EQ(read_file(dir_ + "/,sub/inside.html"), "-missing-") << address;
    }
}
