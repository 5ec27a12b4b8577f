// kiv's loader of "file" addresses and its host name: local files read as
// they are (no listings, no negotiation), the FTP retry for other hosts with
// its error entries, the loader registered for "file", and the host name
// completed from a resolver file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "HTAccess.h"
#include "HTAnchor.h"
#include "HTError.h"
#include "HTFile.h"
#include "HTLocalFile.h"
#include "HTTCP.h"
#include "TestStreams.h"
#include "TestUtil.h"

namespace {

std::vector<std::string> entries(HTRequest* request) {
    std::vector<std::string> all;
    HTList* cur = request->error_stack;
    while (auto* e = static_cast<HTErrorInfo*>(HTList_nextObject(&cur)))
        all.push_back(std::to_string(e->handle) + " " + std::to_string(e->element) + " " +
                      (e->where ? e->where : "-"));
    return all;
}

// The retried load meets this loader: it delivers only to a request whose
// error stack is clear, as the library's loaders do; told to fail, it adds
// an entry of its own.
std::vector<std::string> ftp_loads;
bool ftp_fails = false;
int test_ftp_load(HTRequest* request) {
    ftp_loads.push_back(HTAnchor_physical(request->anchor));
    if (ftp_fails) {
        HTErrorAdd(request, HTSev_Fatal, NO, HTErr_FTPNoReply, "h", 1, "HTFTP");
        return HT_ERROR;
    }
    if (request->error_stack) return HT_ERROR;
    request->output_stream->put_string("by ftp");
    request->output_stream->free();
    request->output_stream = nullptr;
    return HT_LOADED;
}
HTProtocol test_ftp = {"ftp", test_ftp_load, nullptr};

// kiv's loader over a temporary directory of documents.
class KivLoadFileTest : public LocalLoadTest<> {
protected:
    KivLoadFileTest() : LocalLoadTest(&HTLocalFileProtocol, &test_ftp, "kivfile.") {}
    void SetUp() override {
        LocalLoadTest::SetUp();
        HTFile_resetSuffixes();
        ftp_loads.clear();
        ftp_fails = false;
        HTSecure = NO;
    }
    void TearDown() override {
        HTSecure = NO;
        LocalLoadTest::TearDown();
        HTFile_resetSuffixes();
    }
    // Binds the request to a local address; NO for a "localhost" address on
    // a machine of another name, which is retried over FTP instead.
    bool bind_local(const std::string& address) {
        HTErrorFree(request_);
        bind(address);
        if (address.find("localhost") == std::string::npos) return true;
        const char* me = HTGetHostName();
        return me && strcmp(me, "localhost") == 0;
    }
};

TEST_F(KivLoadFileTest, ReadsAFileAsItIs) {
    const std::string body = std::string("<h1>Hi</h1>\r\n\0\xff tail", 20);
    write_file(dir_ + "/page.html", body);
    HTParentAnchor* anchor = bind("file:" + dir_ + "/page.html");
    EXPECT_EQ(HTLoadLocalFile(request_), HT_LOADED);
    EXPECT_EQ(out_.data, body);
    EXPECT_EQ(out_.frees, 1);
    EXPECT_EQ(request_->output_stream, nullptr);  // ended with the chain
    EXPECT_STREQ(atom_name(request_->content_encoding), "8bit");
    EXPECT_EQ(request_->error_stack, nullptr);
    EXPECT_GE(HTList_indexOf(HTAnchor_methods(anchor), HTAtom_for("PUT")), 0);
}

TEST_F(KivLoadFileTest, MultiNamesAreOrdinaryFiles) {
    write_file(dir_ + "/doc.multi", "the multi file itself");
    write_file(dir_ + "/doc.html", "a variant");
    bind("file:" + dir_ + "/doc.multi");
    EXPECT_EQ(HTLoadLocalFile(request_), HT_LOADED);
    EXPECT_EQ(out_.data, "the multi file itself");
}

TEST_F(KivLoadFileTest, MissingFilesFailNamingTheFileAndTheOpenError) {
    struct Case {
        std::string address;
        std::string name;
        const char* text;
    };
    const Case cases[] = {
        {"file:" + dir_ + "/missing%20one.html", dir_ + "/missing one.html",
         "System call `fopen' failed: No such file or directory"},
        // A FIFO with no writer is no document: it fails at once.
        {"file:" + dir_ + "/fifo", dir_ + "/fifo", "System call `fopen' failed: Permission denied"},
    };
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
    alarm(20);  // an open that waits for a writer ends the run rather than hanging it
    for (const Case& c : cases) {
        if (!bind_local(c.address)) continue;
        EXPECT_EQ(HTLoadLocalFile(request_), HT_ERROR) << c.address;
        ASSERT_EQ(HTList_count(request_->error_stack), 2) << c.address;
        auto* named = static_cast<HTErrorInfo*>(HTList_objectAt(request_->error_stack, 0));
        EXPECT_EQ(named->element, HTErr_Internal);
        EXPECT_EQ(named->severity, HTSev_Fatal);
        EXPECT_EQ(named->par, c.name);
        auto* e = static_cast<HTErrorInfo*>(HTList_objectAt(request_->error_stack, 1));
        EXPECT_EQ(e->element, HTErr_System);
        EXPECT_STREQ(e->par, c.text);
        EXPECT_FALSE(out_.ended()) << c.address;  // the stream stays the caller's
        EXPECT_TRUE(ftp_loads.empty());
    }
    alarm(0);
}

// kiv lists no local directory: the one entry names the directory and says
// so, with nothing of a failed open below it.
TEST_F(KivLoadFileTest, ADirectoryIsNamedAndSaidToBeNoListing) {
    const std::string why = " (kiv lists no local directory: give the address of a file in it)";
    struct Case {
        std::string address;
        std::string said;
    };
    const Case cases[] = {
        {"file:" + dir_, dir_ + why},
        {"file:" + dir_ + "/", dir_ + "/" + why},
        // "localhost" names this host's files, whatever its full name.
        {"file://localhost" + dir_ + "/", dir_ + "/" + why},
        {"file://LocalHost" + dir_, dir_ + why},
    };
    for (const Case& c : cases) {
        HTErrorFree(request_);
        bind(c.address);
        EXPECT_EQ(HTLoadLocalFile(request_), HT_ERROR) << c.address;
        ASSERT_EQ(HTList_count(request_->error_stack), 1) << c.address;
        auto* named = static_cast<HTErrorInfo*>(HTList_objectAt(request_->error_stack, 0));
        EXPECT_EQ(named->element, HTErr_Internal);
        EXPECT_EQ(named->severity, HTSev_Fatal);
        EXPECT_EQ(named->par, c.said);
        EXPECT_FALSE(out_.ended()) << c.address;
        EXPECT_TRUE(ftp_loads.empty());
    }
}

TEST_F(KivLoadFileTest, AnotherHostsFileIsFetchedOverFTPWithAClearStack) {
    HTParentAnchor* anchor = bind("file://other.dom/pub/a%20b.txt");
    EXPECT_EQ(HTLoadLocalFile(request_), HT_LOADED);
    EXPECT_EQ(ftp_loads, std::vector<std::string>{"ftp://other.dom/pub/a%20b.txt"});
    EXPECT_STREQ(HTAnchor_physical(anchor), "ftp://other.dom/pub/a%20b.txt");
    EXPECT_EQ(out_.data, "by ftp");
    EXPECT_EQ(request_->error_stack, nullptr);  // the local attempt's entries went with the success
}

TEST_F(KivLoadFileTest, AFailedRetryKeepsTheLocalEntriesUnderItsOwn) {
    ftp_fails = true;
    bind("file://other.dom/x.txt");
    EXPECT_EQ(HTLoadLocalFile(request_), HT_ERROR);
    EXPECT_EQ(entries(request_), (std::vector<std::string>{
                                     "2 " + std::to_string(HTErr_FTPNoReply) + " HTFTP",
                                     "1 " + std::to_string(HTErr_FileToFTP) + " HTLoadFile",
                                     "0 " + std::to_string(HTErr_System) + " fopen",
                                 }));
    auto* ftp = static_cast<HTErrorInfo*>(HTList_objectAt(request_->error_stack, 1));
    EXPECT_STREQ(ftp->par, "file://other.dom/x.txt");
}

TEST_F(KivLoadFileTest, LocalhostIsAnotherHostUnlessItIsTheFullName) {
    const char* me = HTGetHostName();
    if (me && strcmp(me, "localhost") == 0) GTEST_SKIP() << "this host is named localhost";
    bind("file://localhost/no/such/file");
    HTLoadLocalFile(request_);
    EXPECT_EQ(ftp_loads, std::vector<std::string>{"ftp://localhost/no/such/file"});
}

TEST_F(KivLoadFileTest, SecureModeReadsNothingLocal) {
    write_file(dir_ + "/page.html", "secret");
    bind("file:" + dir_ + "/page.html");
    HTSecure = YES;
    EXPECT_EQ(HTLoadLocalFile(request_), HT_ERROR);
    EXPECT_EQ(out_.data, "");
    EXPECT_EQ(request_->error_stack, nullptr);
    EXPECT_TRUE(ftp_loads.empty());
}

TEST_F(KivLoadFileTest, BadArguments) {
    EXPECT_EQ(HTLoadLocalFile(nullptr), HT_BAD_ARGUMENT);
    EXPECT_EQ(HTLoadLocalFile(request_), HT_BAD_ARGUMENT);  // no anchor
    EXPECT_EQ(request_->error_stack, nullptr);
}

TEST(KivFileProtocol, ShadowsTheLibrarysLoaderOnceRegistered) {
    HTRegisterProtocol(&HTLocalFileProtocol);
    HTRequest* request = HTRequest_new();
    request->anchor = HTAnchor_parent(HTAnchor_findAddress("file:/kiv/registered.html"));
    EXPECT_EQ(HTResolvePhysical(request), 0);
    const HTProtocol* protocol = HTAnchor_protocol(request->anchor);
    ASSERT_NE(protocol, nullptr);
    EXPECT_EQ(protocol->load, HTLoadLocalFile);
    EXPECT_EQ(protocol->save_stream, HTFileSaveStream);
    HTUnregisterProtocol(&HTLocalFileProtocol);
    HTAnchor_delete(request->anchor);
    HTRequest_delete(request);
}

class KivHostNameTest : public ::testing::Test {
protected:
    void SetUp() override { HTTCP_resetHostName(); }
    void TearDown() override { HTTCP_resetHostName(); }
    TempDir tmp_{"kivhost."};
};

TEST_F(KivHostNameTest, NameIsKeptLowerCaseWithoutAFinalDot) {
    const char* name = HTGetHostName();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(HTGetHostName(), name);  // the same kept string
    for (const char* p = name; *p; ++p) EXPECT_FALSE(*p >= 'A' && *p <= 'Z') << name;
    EXPECT_NE(name[strlen(name) - 1], '.');
}

TEST_F(KivHostNameTest, DomainFromTheResolverFile) {
    char system_name[65] = {0};
    ASSERT_EQ(gethostname(system_name, 64), 0);
    if (strchr(system_name, '.')) GTEST_SKIP() << "the system's name has a domain already";
    std::string base = take(HTTCP_fullHostName(system_name));  // lowered
    struct Case {
        const char* content;  // NULL: no file
        std::string want;
    };
    const Case cases[] = {
        {"domain Corp.LAN\n", base + ".corp.lan"},
        {"Domain\t\tx.dom extra\n", base + ".x.dom"},
        {"domainattached.dom\n", base + ".attached.dom"},
        {"search a.dom\nnameserver 1.2.3.4\n", base},
        {"domain\ndomain   \ndomain late.dom\n", base + ".late.dom"},
        {"domain trail.dom.\n", base + ".trail.dom"},
        {nullptr, base},
    };
    for (const Case& c : cases) {
        std::string file = tmp_.join("resolv.conf");
        unlink(file.c_str());
        if (c.content) write_file(file, c.content);
        HTTCP_resetHostName();
        const char* got = HTTCP_localHostName(file.c_str());
        EXPECT_EQ(std::string(got ? got : "-null-"), c.want) << (c.content ? c.content : "(no file)");
        // Asked once: a changed file changes nothing.
        write_file(file, "domain changed.dom\n");
        EXPECT_EQ(std::string(HTTCP_localHostName(file.c_str())), c.want);
    }
}

}  // namespace
