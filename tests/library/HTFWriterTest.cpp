// Tests of the file writers and the converters that end a chain in a file:
// the file writer on real files, end commands that reach the shell quoted,
// saving locally, the cache writer and its items, and the names of copies.
#include "HTFWriter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "HTAccess.h"
#include "HTAnchor.h"
#include "TestHooks.h"
#include "TestUtil.h"

namespace {

bool exists(const std::string& name) {
    struct stat st;
    return lstat(name.c_str(), &st) == 0;
}

void touch(const std::string& name) {
    FILE* fp = fopen(name.c_str(), "w");
    ASSERT_NE(fp, nullptr) << name;
    fclose(fp);
}

// A temporary directory for the files, the library's settings saved and
// restored, the cache lists empty, and an anchor with a physical address for
// the request.
class HTFWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.made());
        dir_ = tmp_.path();
        ResetTestHooks();
        HTCacheItem_clearAll();
        saved_save_dir_ = HTSaveLocallyDir;
        saved_cache_dir_ = HTCacheDir;
        saved_client_ = HTClientHost;
        HTSaveLocallyDir = strdup((dir_ + "/").c_str());
        HTCacheDir = strdup(dir_.c_str());
        HTClientHost = nullptr;
        anchor_ = HTParentAnchor_new();
        HTAnchor_setPhysical(anchor_, "http://remote.dom/docs/page.html");
        request_.anchor = anchor_;
        callbacks.clear();
    }

    void TearDown() override {
        HTCacheItem_clearAll();
        HTAnchor_delete(anchor_);
        free(HTSaveLocallyDir);
        free(HTCacheDir);
        HTSaveLocallyDir = saved_save_dir_;
        HTCacheDir = saved_cache_dir_;
        HTClientHost = saved_client_;
    }

    // The callbacks the writers made: (request, file name).
    struct Callback {
        HTRequest* request;
        std::string file_name;
    };
    static std::vector<Callback> callbacks;
    static void record_callback(HTRequest* request, const char* file_name) {
        callbacks.push_back({request, file_name ? file_name : "-null-"});
    }

    TempDir tmp_{"fwritertest."};
    std::string dir_;
    HTParentAnchor* anchor_ = nullptr;
    HTRequest request_{};
    char* saved_save_dir_ = nullptr;
    char* saved_cache_dir_ = nullptr;
    char* saved_client_ = nullptr;
};

std::vector<HTFWriterTest::Callback> HTFWriterTest::callbacks;

// A format for which no suffix is registered: copies are named "<name>.".
HTAtom* unregistered() { return HTAtom_for("application/x-unregistered"); }

mode_t permissions(const std::string& name) {
    struct stat st;
    if (stat(name.c_str(), &st) != 0) return 07777;
    return st.st_mode & 07777;
}

}  // namespace

// ---------------------------------------------------------------------------
// The black hole and the simple converters.

TEST(HTFWriter, BlackHoleIsOneSharedStreamThatSwallowsEverything) {
    HTStream* hole = HTBlackHole();
    ASSERT_NE(hole, nullptr);
    EXPECT_EQ(HTBlackHole(), hole);
    EXPECT_STREQ(hole->name(), "BlackHole");
    hole->put_character('x');
    hole->put_string("text");
    hole->write("\0block", 6);
    hole->free();
    hole->abort(-1);
    hole->free();  // still alive
    EXPECT_STREQ(HTBlackHole()->name(), "BlackHole");
}

TEST(HTFWriter, PassThroughKeepsTheOutputAndSaveAndExecuteBuildsNothing) {
    HTStream* hole = HTBlackHole();
    HTRequest request{};
    HTAtom* format = unregistered();
    EXPECT_EQ(HTPassThrough(&request, nullptr, format, format, hole), hole);
    char command[] = "xv %s";
    EXPECT_EQ(HTSaveAndExecute(&request, command, format, HTAtom_for("kiv/present"), hole), nullptr);
}

// ---------------------------------------------------------------------------
// The file writer.

TEST_F(HTFWriterTest, FileWriterStoresEveryOperationInOrder) {
    std::string name = dir_ + "/out.bin";
    HTStream* w = HTFWriter_new(fopen(name.c_str(), "wb"), NO);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->name(), "FileWriter");
    w->put_character('<');
    w->put_string("");
    w->put_string("text");
    const char block[] = {'\0', '\xe9', '\n', '\0'};
    w->write(block, sizeof block);
    w->put_character('\0');
    w->free();
    EXPECT_EQ(read_file(name), std::string("<text") + std::string(block, sizeof block) + '\0');
    EXPECT_EQ(HTFWriter_new(nullptr, NO), nullptr);
}

TEST_F(HTFWriterTest, LeaveOpenKeepsTheFileUsable) {
    std::string name = dir_ + "/open.txt";
    FILE* fp = fopen(name.c_str(), "w");
    HTStream* w = HTFWriter_new(fp, YES);
    w->put_string("first ");
    w->free();
    EXPECT_GE(fputs("second", fp), 0);
    fclose(fp);
    EXPECT_EQ(read_file(name), "first second");

    fp = fopen(name.c_str(), "w");
    w = HTFWriter_new(fp, YES);
    w->put_string("aborted ");
    w->abort(-1);
    EXPECT_GE(fputs("kept", fp), 0);
    fclose(fp);
    EXPECT_EQ(read_file(name), "aborted kept");
}

TEST(HTFWriter, EndCommandQuotesTheFileName) {
    struct Case {
        const char* command;
        const char* file;
        const char* want;
    };
    const Case cases[] = {
        {"xv %s", "/tmp/a b", "xv '/tmp/a b'"},
        {"lpr", "it's", "lpr 'it'\\''s'"},
        {"cp %s %s.bak", "$x;y", "cp '$x;y' '$x;y'.bak"},
        {"show", "", "show ''"},
    };
    for (const auto& c : cases) EXPECT_EQ(take(HTFWriter_endCommand(c.command, c.file)), c.want) << c.file;
    EXPECT_EQ(HTFWriter_endCommand(nullptr, "f"), nullptr);
    EXPECT_EQ(HTFWriter_endCommand("cmd", nullptr), nullptr);
}

// A file name full of shell syntax reaches the command as one argument, and
// none of the commands hidden in it runs.
TEST_F(HTFWriterTest, EndCommandRunsWithTheNameIntactAndNothingElse) {
    const std::string tricky = "it's a;touch pwned1;$(touch pwned2)`touch pwned3` $HOME\"x\".txt";
    const std::string path = dir_ + "/" + tricky;
    FILE* fp = fopen(path.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    std::string command = "cd " + dir_ + " && cat %s > copy.txt && ls -d %s > name.txt";
    HTStream* w = HTFWriter_newExecuting(fp, path.c_str(), command.c_str(), YES);
    w->put_string("document body\n");
    w->free();

    EXPECT_EQ(read_file(dir_ + "/copy.txt"), "document body\n");
    EXPECT_EQ(read_file(dir_ + "/name.txt"), path + "\n");
    EXPECT_FALSE(exists(dir_ + "/pwned1"));
    EXPECT_FALSE(exists(dir_ + "/pwned2"));
    EXPECT_FALSE(exists(dir_ + "/pwned3"));
    EXPECT_FALSE(exists(path)) << "removed after the command";
    ASSERT_EQ(test_hooks.progress.size(), 1u);
    EXPECT_NE(test_hooks.progress[0].find("/it'\\''s a;touch pwned1;"), std::string::npos);
}

TEST_F(HTFWriterTest, AbortedWriterRunsNoCommand) {
    const std::string path = dir_ + "/data.txt";
    std::string command = "touch " + dir_ + "/ran; cat";
    HTStream* w = HTFWriter_newExecuting(fopen(path.c_str(), "w"), path.c_str(), command.c_str(), YES);
    w->put_string("partial");
    int saved_flag = HTTraceFlag;
    HTTraceFlag = 1;
    testing::internal::CaptureStderr();
    w->abort(-1);
    std::string traces = testing::internal::GetCapturedStderr();
    HTTraceFlag = saved_flag;
    EXPECT_EQ(traces, "HTFWriter: Aborting: file " + path + " not executed.\n");
    EXPECT_FALSE(exists(dir_ + "/ran"));
    EXPECT_FALSE(exists(path)) << "remove_on_close also applies to an abort";
    EXPECT_TRUE(test_hooks.progress.empty());
}

// A device that takes no data: once a write fails the writer stops, and a
// file that could not be written whole is not handed on.
TEST_F(HTFWriterTest, FailedWritesStopTheWriterAndSkipTheEndCommand) {
    std::string command = "touch " + dir_ + "/ran; true";
    std::string big(3 * BUFSIZ, 'x');

    // The failure shows while writing...
    HTStream* w = HTFWriter_newExecuting(fopen("/dev/full", "w"), "/dev/full", command.c_str(), NO);
    ASSERT_NE(w, nullptr);
    w->write(big.data(), static_cast<int>(big.size()));
    for (int i = 0; i < 3; i++) {
        w->put_string(big.c_str());
        w->put_character('y');
    }
    w->free();
    EXPECT_FALSE(exists(dir_ + "/ran"));

    // ... or only when the buffered bytes are flushed at the end.
    w = HTFWriter_newExecuting(fopen("/dev/full", "w"), "/dev/full", command.c_str(), NO);
    w->put_string("small");
    w->free();
    EXPECT_FALSE(exists(dir_ + "/ran"));
    EXPECT_TRUE(test_hooks.progress.empty());
}

// ---------------------------------------------------------------------------
// Names of copies.

TEST_F(HTFWriterTest, FilenameWithoutLimitTriesThreeNumberedAlternatives) {
    const std::string d = dir_ + "/";
    const char* address = "http://remote.dom/docs/page.html";
    std::string want = d + "page.html";
    for (const char* extra : {"", ".1", ".2", ".3"}) {
        std::string name = take(HTFWriter_filename(d.c_str(), address, "html", 0));
        EXPECT_EQ(name, want + extra);
        touch(name);
    }
    EXPECT_EQ(HTFWriter_filename(d.c_str(), address, "html", 0), nullptr);
}

TEST_F(HTFWriterTest, FilenameShapes) {
    struct Case {
        const char* directory;  // relative to the test directory
        const char* address;
        const char* suffix;
        const char* want;       // relative to the test directory
    };
    const Case cases[] = {
        {"/", "http://h/d/page.html", "", "/page."},        // a suffix never registered
        {"", "http://h/d/page.html", "", "/page."},         // a '/' is added
        {"/", "http://h/d/page.html", ".txt", "/page.txt"},  // no second '.'
        {"/", "http://h/d/page.html", nullptr, "/page"},
        {"/", "http://h/d/archive.tar.gz", "gz", "/archive.tar.gz"},
        {"/", "http://h/d/README", "txt", "/README.txt"},
        {"/", "http://h/d/", "html", "/.html"},
        {"/", "no-slash-at-all", "html", "/"},  // the directory itself
    };
    for (const auto& c : cases) {
        std::string d = dir_ + c.directory;
        EXPECT_EQ(take(HTFWriter_filename(d.c_str(), c.address, c.suffix, 0)), dir_ + c.want)
            << c.address << " in '" << c.directory << "'";
    }
    EXPECT_EQ(HTFWriter_filename(nullptr, "http://h/page.html", "html", 0), nullptr);
}

// The number is the hash of the last segment (h = h * m + c over signed
// bytes) modulo the limit, padded to the limit's digits; the multipliers 31,
// 37, 41 and 43 give the four candidates.
TEST_F(HTFWriterTest, FilenameWithLimitNumbersTheCopy) {
    const std::string d = dir_ + "/";
    const std::string pid = std::to_string(getpid());
    // "ab": 97*31+98 = 3105, 97*37+98 = 3687, 97*41+98 = 4075, 97*43+98 = 4269.
    for (const char* number : {"0105", "0687", "0075", "0269"}) {
        std::string name = take(HTFWriter_filename(d.c_str(), "http://h/x/ab", "html", 1000));
        EXPECT_EQ(name, d + number + "-" + pid + ".html");
        touch(name);
    }
    EXPECT_EQ(HTFWriter_filename(d.c_str(), "http://h/x/ab", "html", 1000), nullptr);

    struct Case {
        const char* segment;
        unsigned limit;
        const char* number;
    };
    const Case cases[] = {
        {"a", 1000, "0097"},
        {"\xe9", 1000, "0273"},  // -23 as an unsigned 32-bit value is 4294967273
        {"", 1000, "0000"},
        {"ab", 7, "4"},        // 3105 mod 7
        {"ab", 99999, "03105"},
    };
    for (const auto& c : cases) {
        std::string address = std::string("http://h/y/") + c.segment;
        EXPECT_EQ(take(HTFWriter_filename(d.c_str(), address.c_str(), nullptr, c.limit)),
                  d + c.number + "-" + pid)
            << c.limit;
    }
}

TEST_F(HTFWriterTest, FilenameCountsADanglingLinkAsTaken) {
    const std::string d = dir_ + "/";
    ASSERT_EQ(symlink((dir_ + "/nowhere").c_str(), (d + "page.html").c_str()), 0);
    EXPECT_EQ(take(HTFWriter_filename(d.c_str(), "http://h/page.html", "html", 0)), d + "page.html.1");
}

// ---------------------------------------------------------------------------
// Saving locally.

TEST_F(HTFWriterTest, SaveLocallyWritesTheProposedNameAfresh) {
    HTStream* s = SaveLocally(&request_, nullptr, unregistered(), HTAtom_for("kiv/present"),
                              nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->name(), "FileWriter");
    ASSERT_EQ(test_hooks.prompts.size(), 1u);
    EXPECT_EQ(test_hooks.prompts[0], "Give name of file to save in");
    s->put_string("saved text");
    s->free();
    const std::string name = dir_ + "/page.";
    EXPECT_EQ(read_file(name), "saved text");
    EXPECT_EQ(permissions(name), 0600u);
    EXPECT_TRUE(test_hooks.alerts.empty());
}

TEST_F(HTFWriterTest, SaveLocallyWritesTheNameTheUserGives) {
    const std::string name = dir_ + "/chosen.txt";
    test_hooks.prompt_answer = name.c_str();
    HTStream* s = SaveLocally(&request_, nullptr, unregistered(), nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    s->write("abc\0def", 7);
    s->free();
    EXPECT_EQ(read_file(name), std::string("abc\0def", 7));
    EXPECT_FALSE(exists(dir_ + "/page."));
}

TEST_F(HTFWriterTest, SaveLocallyRefusals) {
    // A name that cannot be opened.
    const std::string bad = dir_ + "/no/such/dir";
    test_hooks.prompt_answer = bad.c_str();
    EXPECT_EQ(SaveLocally(&request_, nullptr, unregistered(), nullptr, nullptr), nullptr);
    ASSERT_EQ(test_hooks.alerts.size(), 1u);
    EXPECT_EQ(test_hooks.alerts[0], "Can't open local file to write into.");

    // Working for a remote user.
    ResetTestHooks();
    char host[] = "client.dom";
    HTClientHost = host;
    EXPECT_EQ(SaveLocally(&request_, nullptr, unregistered(), nullptr, nullptr), HTBlackHole());
    HTClientHost = nullptr;
    ASSERT_EQ(test_hooks.alerts.size(), 1u);
    EXPECT_EQ(test_hooks.alerts[0], "Can't save data to file -- please run KIV locally");
    EXPECT_TRUE(test_hooks.prompts.empty());

    // Saving switched off.
    ResetTestHooks();
    char* dir = HTSaveLocallyDir;
    HTSaveLocallyDir = nullptr;
    EXPECT_EQ(SaveLocally(&request_, nullptr, unregistered(), nullptr, nullptr), HTBlackHole());
    HTSaveLocallyDir = dir;
    EXPECT_TRUE(test_hooks.prompts.empty());
    EXPECT_TRUE(test_hooks.alerts.empty());
}

// A link planted where the copy would go is never written through, whether
// it points at an existing file or nowhere.
TEST_F(HTFWriterTest, PlantedLinksAreNotWrittenThrough) {
    const std::string victim = dir_ + "/victim";
    ASSERT_NO_FATAL_FAILURE(write_file(victim, "precious"));
    ASSERT_EQ(symlink(victim.c_str(), (dir_ + "/page.").c_str()), 0);
    ASSERT_EQ(symlink((dir_ + "/created").c_str(), (dir_ + "/page..1").c_str()), 0);

    HTStream* s = SaveLocally(&request_, nullptr, unregistered(), nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    s->put_string("saved");
    s->free();
    HTStream* c = CacheWriter(&request_, nullptr, unregistered(), nullptr, nullptr);
    ASSERT_NE(c, nullptr);
    c->put_string("cached");
    c->free();

    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_FALSE(exists(dir_ + "/created"));
    EXPECT_EQ(read_file(dir_ + "/page..2"), "saved");
    EXPECT_EQ(read_file(dir_ + "/page..3"), "cached");
}

// ---------------------------------------------------------------------------
// The cache writer.

TEST_F(HTFWriterTest, CacheWriterRecordsTheItemAndCallsBackWhenDone) {
    request_.save_callback = record_callback;
    HTAtom* format = unregistered();
    time_t before = time(nullptr);
    HTStream* c = CacheWriter(&request_, nullptr, format, HTAtom_for("kiv/present"), nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->name(), "FileWriter");

    ASSERT_EQ(HTList_count(HTCacheItems), 1);
    HTCacheItem* item = static_cast<HTCacheItem*>(HTList_objectAt(HTCacheItems, 0));
    ASSERT_EQ(HTList_count(anchor_->cacheItems), 1);
    EXPECT_EQ(HTList_objectAt(anchor_->cacheItems, 0), item);
    EXPECT_EQ(item->anchor, anchor_);
    EXPECT_EQ(item->format, format);
    const std::string name = dir_ + "/page.";
    EXPECT_EQ(std::string(item->file_name), name);
    EXPECT_GE(item->load_time, before);
    EXPECT_EQ(permissions(name), 0600u);

    c->put_string("cached copy");
    EXPECT_TRUE(callbacks.empty());
    c->free();
    EXPECT_EQ(read_file(name), "cached copy");
    ASSERT_EQ(callbacks.size(), 1u);
    EXPECT_EQ(callbacks[0].request, &request_);
    EXPECT_EQ(callbacks[0].file_name, name);
    EXPECT_GE(item->load_delay, 0);
    EXPECT_LE(item->load_delay, time(nullptr) - before);

    // A second copy of the same document gets the next name.
    c = CacheWriter(&request_, nullptr, format, nullptr, nullptr);
    ASSERT_NE(c, nullptr);
    c->free();
    EXPECT_TRUE(exists(name + ".1"));
    EXPECT_EQ(HTList_count(HTCacheItems), 2);
}

TEST_F(HTFWriterTest, AbortedCacheWriterRemovesItsItemAndFile) {
    request_.save_callback = record_callback;
    HTStream* c = CacheWriter(&request_, nullptr, unregistered(), nullptr, nullptr);
    ASSERT_NE(c, nullptr);
    c->put_string("cut short");
    c->abort(-1);
    EXPECT_TRUE(HTList_isEmpty(HTCacheItems));
    EXPECT_TRUE(HTList_isEmpty(anchor_->cacheItems));
    EXPECT_FALSE(exists(dir_ + "/page."));
    EXPECT_TRUE(callbacks.empty());
}

TEST_F(HTFWriterTest, CacheWriterRefusals) {
    char host[] = "client.dom";
    HTClientHost = host;
    EXPECT_EQ(CacheWriter(&request_, nullptr, unregistered(), nullptr, nullptr), HTBlackHole());
    HTClientHost = nullptr;
    EXPECT_TRUE(HTList_isEmpty(HTCacheItems));
    EXPECT_TRUE(test_hooks.alerts.empty());

    free(HTCacheDir);
    HTCacheDir = strdup((dir_ + "/missing").c_str());
    EXPECT_EQ(CacheWriter(&request_, nullptr, unregistered(), nullptr, nullptr), nullptr);
    ASSERT_EQ(test_hooks.alerts.size(), 1u);
    EXPECT_EQ(test_hooks.alerts[0], "Can't open local file to write into for callback.");
    EXPECT_TRUE(HTList_isEmpty(HTCacheItems));
}

TEST_F(HTFWriterTest, CacheWriterMakesRoomWhenTheListIsFull) {
    HTCacheLimit = 2;
    HTAtom* format = unregistered();
    for (int i = 0; i < 3; i++) {
        HTStream* c = CacheWriter(&request_, nullptr, format, nullptr, nullptr);
        ASSERT_NE(c, nullptr);
        c->free();
    }
    HTCacheLimit = 100;
    EXPECT_EQ(HTList_count(HTCacheItems), 2);
}

TEST_F(HTFWriterTest, SaveAndCallbackUsesAnExistingCopyAtOnce) {
    request_.save_callback = record_callback;
    HTCacheItem item{};
    char file[] = "/cache/copy.html";
    item.file_name = file;
    request_.cache_item = &item;
    EXPECT_EQ(HTSaveAndCallback(&request_, nullptr, unregistered(), nullptr, nullptr),
              HTBlackHole());
    ASSERT_EQ(callbacks.size(), 1u);
    EXPECT_EQ(callbacks[0].file_name, "/cache/copy.html");
    request_.cache_item = nullptr;

    // Without a copy, a cache writer calls back when it is done.
    HTStream* c = HTSaveAndCallback(&request_, nullptr, unregistered(), nullptr, nullptr);
    ASSERT_NE(c, nullptr);
    c->put_string("fresh");
    EXPECT_EQ(callbacks.size(), 1u);
    c->free();
    ASSERT_EQ(callbacks.size(), 2u);
    EXPECT_EQ(callbacks[1].file_name, dir_ + "/page.");
    EXPECT_EQ(read_file(dir_ + "/page."), "fresh");
}

// The end command's status is its own, taken while another child of the
// program runs, and that other child is left to its owner.
TEST_F(HTFWriterTest, EndCommandWaitsForItsOwnChildAlone) {
    int hold[2];
    ASSERT_EQ(pipe(hold), 0);
    pid_t other = fork();
    if (other == 0) {
        close(hold[1]);
        char c;
        while (read(hold[0], &c, 1) < 0 && errno == EINTR) {
        }
        _exit(42);
    }
    close(hold[0]);
    const std::string path = dir_ + "/data.txt";
    std::string command = "cat %s > " + dir_ + "/copy.txt; exit 3";
    HTStream* w = HTFWriter_newExecuting(fopen(path.c_str(), "w"), path.c_str(), command.c_str(), NO);
    w->put_string("body");
    int saved_flag = HTTraceFlag;
    HTTraceFlag = 1;
    testing::internal::CaptureStderr();
    w->free();
    std::string traces = testing::internal::GetCapturedStderr();
    HTTraceFlag = saved_flag;
    EXPECT_EQ(read_file(dir_ + "/copy.txt"), "body");
    EXPECT_NE(traces.find("HTFWriter: Command returns 768\n"), std::string::npos) << traces;
    EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0) << "the other child was reaped";
    close(hold[1]);
    int status = -1;
    EXPECT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42);
}
