// Small helpers shared by the unit tests: owned strings and atoms as text,
// whole files read and written, a temporary directory and environment
// variables that are put back as they were at the end of a test, the rule
// for a missing peer program, a time bound for a test, and the fixture of
// tests of loaders of local files.
#pragma once
#include <gtest/gtest.h>

#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "HTAccess.h"
#include "HTAnchor.h"
#include "HTAtom.h"
#include "TestStreams.h"

// The text of a malloc'd result, "-null-" for NULL; frees it.
inline std::string take(char* s) {
    std::string text = s ? s : "-null-";
    free(s);
    return text;
}

// The name of an atom, "-none-" for NULL.
inline const char* atom_name(const HTAtom* a) { return a ? a->name : "-none-"; }

// The whole content of a file, "-missing-" when it cannot be opened.
inline std::string read_file(const std::string& name) {
    FILE* fp = fopen(name.c_str(), "rb");
    if (!fp) return "-missing-";
    std::string text;
    char block[4096];
    size_t n;
    while ((n = fread(block, 1, sizeof block, fp)) > 0) text.append(block, n);
    fclose(fp);
    return text;
}

// Makes (or replaces) a file with this content and mode.
inline void write_file(const std::string& name, const std::string& text, mode_t mode = 0644) {
    FILE* fp = fopen(name.c_str(), "wb");
    ASSERT_NE(fp, nullptr) << name;
    EXPECT_EQ(fwrite(text.data(), 1, text.size(), fp), text.size()) << name;
    EXPECT_EQ(fclose(fp), 0) << name;
    EXPECT_EQ(chmod(name.c_str(), mode), 0) << name;
}

// A fresh directory /tmp/<prefix>XXXXXX, removed with all it holds when the
// object ends. path() is empty when the directory could not be made.
class TempDir {
public:
    explicit TempDir(const std::string& prefix) {
        std::string templ = "/tmp/" + prefix + "XXXXXX";
        if (mkdtemp(templ.data())) path_ = templ;
    }
    ~TempDir() {
        if (!path_.empty()) nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool made() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    // The name of an entry within the directory.
    std::string join(const std::string& name) const { return path_ + "/" + name; }

private:
    static int remove_entry(const char* name, const struct stat*, int type, struct FTW*) {
        if (type == FTW_DP || type == FTW_DNR)
            rmdir(name);
        else
            unlink(name);
        return 0;  // go on with the rest whatever happened
    }

    std::string path_;
};

// Sets or unsets environment variables (a NULL value unsets) and puts back
// each one's old value, or its absence, when the object ends.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

    void set(const char* name, const char* value) {
        if (!saved_.count(name)) {
            const char* old = getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// scripts/test installs every peer program of the tests and sets
// VEXA_REQUIRE_PEERS: there a test whose peer is missing fails, naming it;
// elsewhere it is skipped.
inline bool peers_required() {
    const char* required = getenv("VEXA_REQUIRE_PEERS");
    return required && *required;
}

// Ends the test for want of the peer program `name`: a failure under
// scripts/test, a skip elsewhere.
#define VEXA_PEER_MISSING(name)                                                                  \
    do {                                                                                         \
        if (peers_required()) FAIL() << "missing peer tool: " << (name) << " (scripts/test installs it)"; \
        GTEST_SKIP() << "missing peer tool: " << (name);                                         \
    } while (0)

// Ends the test as VEXA_PEER_MISSING does unless the program at `path` is there.
#define VEXA_NEED_PEER(path)                                  \
    do {                                                      \
        if (access((path), X_OK) != 0) VEXA_PEER_MISSING(path); \
    } while (0)

// While alive, bounds the running test in time: one that still runs after
// `seconds` (a wait on a socket that never ends, say) ends the test program
// with a message that names it, instead of hanging the run. It holds
// SIGALRM meanwhile; a test that sets an alarm of its own replaces it.
class TestTimeBound {
public:
    explicit TestTimeBound(unsigned seconds) {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        snprintf(message(), kRoom, "\n%s.%s: still running after %u seconds; ended\n",
                 test ? test->test_suite_name() : "?", test ? test->name() : "?", seconds);
        owner() = getpid();
        struct sigaction action {};
        action.sa_handler = overran;
        sigemptyset(&action.sa_mask);
        sigaction(SIGALRM, &action, &old_);
        alarm(seconds);
    }
    ~TestTimeBound() {
        alarm(0);
        sigaction(SIGALRM, &old_, nullptr);
    }
    TestTimeBound(const TestTimeBound&) = delete;
    TestTimeBound& operator=(const TestTimeBound&) = delete;

private:
    static constexpr size_t kRoom = 512;
    static char* message() {
        static char text[kRoom];
        return text;
    }
    static pid_t& owner() {
        static pid_t pid;
        return pid;
    }
    static void overran(int sig) {
        if (getpid() != owner()) {  // a child's own alarm: it ends as it would have
            signal(sig, SIG_DFL);
            raise(sig);
            return;
        }
        (void)!write(2, message(), strlen(message()));
        _exit(1);
    }
    struct sigaction old_ {};
};

// A test of a loader of local files, on top of the fixture Base: a
// temporary directory of documents, a request that delivers raw bytes into a
// recording stream, the "file" protocol under test and a test "ftp" loader
// registered in front of the others (no proxy, gateway or exclusion list
// reaches ftp meanwhile), and the anchors of the addresses bound, each
// deleted at the end.
template <class Base = ::testing::Test>
class LocalLoadTest : public Base {
protected:
    LocalLoadTest(HTProtocol* file, HTProtocol* ftp, const char* prefix) : file_(file), ftp_(ftp), tmp_(prefix) {}

    void SetUp() override {
        Base::SetUp();
        ASSERT_TRUE(tmp_.made());
        dir_ = tmp_.path();
        for (const char* name : {"ftp_proxy", "FTP_PROXY", "no_proxy", "NO_PROXY", "KIV_ftp_GATEWAY"})
            env_.set(name, nullptr);
        request_ = HTRequest_new();
        request_->output_format = HTAtom_for("*/*");
        request_->output_stream = new RecordingStream(&out_);
        HTRegisterProtocol(file_);
        HTRegisterProtocol(ftp_);
    }
    void TearDown() override {
        if (request_) {
            if (!out_.ended() && request_->output_stream) request_->output_stream->abort(0);
            HTUnregisterProtocol(ftp_);
            HTUnregisterProtocol(file_);
            HTRequest_delete(request_);
        }
        for (HTParentAnchor* a : anchors_) HTAnchor_delete(a);
        Base::TearDown();
    }

    // Binds the request to the document at `address`, as loading it through
    // the registry would.
    HTParentAnchor* bind(const std::string& address) {
        auto* anchor = HTAnchor_parent(HTAnchor_findAddress(address.c_str()));
        anchors_.insert(anchor);  // each deleted once
        HTAnchor_setPhysical(anchor, address.c_str());
        request_->anchor = anchor;
        return anchor;
    }

    HTProtocol* file_;
    HTProtocol* ftp_;
    TempDir tmp_;
    std::string dir_;
    HTRequest* request_ = nullptr;
    StreamRecord out_;
    ScopedEnv env_;
    std::set<HTParentAnchor*> anchors_;
};

// The name of a fixture file of the library tests.
inline std::string fixture_path(const char* name) {
    const char* source = getenv("VEXA_SOURCE_DIR");
    return std::string(source ? source : "..") + "/tests/library/fixtures/" + name;
}

// Generated HTML without any white space: the generator breaks lines where
// it may, so pages are compared this way.
inline std::string squeezed(const std::string& html) {
    std::string out;
    for (char c : html)
        if (c != ' ' && c != '\n' && c != '\t') out += c;
    return out;
}

// Whether `part` stands in the page, white space aside.
inline bool page_has(const std::string& html, const std::string& part) {
    return squeezed(html).find(squeezed(part)) != std::string::npos;
}

// Whether a process has ended (or is only left for whoever inherited it to
// reap), waiting a few seconds at most.
inline bool process_ended(pid_t pid) {
    for (int tries = 0; tries < 100; tries++) {
        std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        size_t paren = stat.rfind(") ");
        if (stat == "-missing-" || (paren != std::string::npos && stat[paren + 2] == 'Z')) return true;
        usleep(50000);
    }
    return false;
}
