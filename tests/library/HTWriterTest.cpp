// Tests of the socket writer on real socket pairs: what arrives, and when,
// must be exactly what was put, in order; a closed peer must neither kill the
// process nor make the writer store beyond its buffer.
#include "HTWriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "TestUtil.h"

namespace {

// A connected socket pair: the writer gets `mine`, the test reads `peer`.
class HTWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        mine_ = fds[0];
        peer_ = fds[1];
    }

    void TearDown() override {
        if (peer_ >= 0) close(peer_);
        if (mine_ >= 0 && fcntl(mine_, F_GETFD) != -1 && !closed_by_writer_) close(mine_);
    }

    // Everything that can be read right now, without waiting.
    std::string available() {
        std::string got;
        char block[8192];
        for (;;) {
            ssize_t n = recv(peer_, block, sizeof block, MSG_DONTWAIT);
            if (n <= 0) break;
            got.append(block, static_cast<size_t>(n));
        }
        return got;
    }

    // Everything up to the end of the stream (the writer has closed its end).
    std::string read_to_end() {
        std::string got;
        char block[8192];
        ssize_t n;
        while ((n = read(peer_, block, sizeof block)) > 0) got.append(block, static_cast<size_t>(n));
        return got;
    }

    TestTimeBound bound_{60};  // writes and reads that wait on a socket pair
    int mine_ = -1;
    int peer_ = -1;
    bool closed_by_writer_ = false;
};

std::string pattern(size_t length, char first = 'a') {
    std::string s;
    for (size_t i = 0; i < length; i++) s += static_cast<char>(first + i % 26);
    return s;
}

}  // namespace

TEST_F(HTWriterTest, NamesItsClass) {
    HTStream* w = HTWriter_newNoClose(mine_);
    EXPECT_STREQ(w->name(), "SocketWriter");
    w->free();
}

TEST_F(HTWriterTest, FullBufferIsSentBeforeTheNextCharacterIsStored) {
    HTStream* w = HTWriter_new(mine_);
    std::string first = pattern(4096);
    for (char c : first) w->put_character(c);
    EXPECT_EQ(available(), "") << "4096 bytes fit in the buffer";
    w->put_character('!');
    EXPECT_EQ(available(), first);
    w->free();
    closed_by_writer_ = true;
    EXPECT_EQ(read_to_end(), "!");
}

TEST_F(HTWriterTest, StringOfExactlyTheFreeSpaceIsBufferedAndSocketStaysOpen) {
    HTStream* w = HTWriter_newNoClose(mine_);
    std::string head = pattern(96);
    std::string rest = pattern(4000, 'A');
    w->put_string(head.c_str());
    w->put_string(rest.c_str());
    EXPECT_EQ(available(), "");
    w->put_string("");  // nothing to add, nothing to send
    EXPECT_EQ(available(), "");
    w->put_string("x");  // no longer fits: the full buffer goes first
    EXPECT_EQ(available(), head + rest);
    w->free();
    EXPECT_EQ(available(), "x");

    // The socket is still open and usable.
    ASSERT_NE(fcntl(mine_, F_GETFD), -1);
    ASSERT_EQ(::write(mine_, "more", 4), 4);
    EXPECT_EQ(available(), "more");
}

TEST_F(HTWriterTest, LongStringArrivesWholeAfterTheBufferedBytes) {
    HTStream* w = HTWriter_new(mine_);
    std::string big = pattern(10000, 'A');
    w->put_string("abc");
    w->put_character('d');
    w->put_string(big.c_str());
    EXPECT_EQ(available(), "abcd" + big) << "a string longer than the buffer is sent at once";
    w->put_string("tail");
    w->free();
    closed_by_writer_ = true;
    EXPECT_EQ(read_to_end(), "tail");
}

TEST_F(HTWriterTest, BlocksFollowTheBufferedBytesWithTheirNuls) {
    HTStream* w = HTWriter_new(mine_);
    const char block[] = {'x', '\0', 'y', '\xff', '\0'};
    w->put_string("head:");
    w->write(block, sizeof block);
    EXPECT_EQ(available(), std::string("head:") + std::string(block, sizeof block));
    w->write(block, 0);
    w->put_character('z');
    w->free();
    closed_by_writer_ = true;
    EXPECT_EQ(read_to_end(), "z");
}

TEST_F(HTWriterTest, AbortStillSendsTheBufferedBytes) {
    HTStream* w = HTWriter_new(mine_);
    w->put_string("partial reply");
    w->abort(-1);
    closed_by_writer_ = true;
    EXPECT_EQ(read_to_end(), "partial reply");
}

// Any mix of the three data operations arrives byte for byte and in order.
TEST_F(HTWriterTest, MixedOperationsArriveExactly) {
    std::mt19937 random(4711);
    HTStream* w = HTWriter_new(mine_);
    std::string sent;
    for (int i = 0; i < 300; i++) {
        size_t length = random() % 3 == 0 ? random() % 9000 : random() % 300;
        std::string piece;
        for (size_t j = 0; j < length; j++) piece += static_cast<char>(random() % 256);
        switch (random() % 3) {
        case 0:
            if (!piece.empty()) {
                w->put_character(piece[0]);
                sent += piece[0];
            }
            break;
        case 1: {
            std::string text = piece.substr(0, piece.find('\0'));
            w->put_string(text.c_str());
            sent += text;
            break;
        }
        default:
            w->write(piece.data(), static_cast<int>(piece.size()));
            sent += piece;
            break;
        }
        std::string got = available();
        ASSERT_EQ(got, sent.substr(0, got.size())) << "step " << i;
        sent.erase(0, got.size());
    }
    w->free();
    closed_by_writer_ = true;
    EXPECT_EQ(read_to_end(), sent);
}

// A peer that has gone: the writes fail without SIGPIPE, and once one has
// failed the writer tries no more and stores nothing beyond its buffer.
TEST_F(HTWriterTest, ClosedPeerNeitherRaisesSigpipeNorOverflows) {
    struct sigaction old_action;
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &old_action), 0);
    ASSERT_EQ(old_action.sa_handler, SIG_DFL) << "SIGPIPE must keep its default action";
    close(peer_);
    peer_ = -1;

    int saved_flag = HTTraceFlag;
    HTTraceFlag = 1;
    testing::internal::CaptureStderr();
    HTStream* w = HTWriter_new(mine_);
    std::string big = pattern(20000);
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 5000; j++) w->put_character('c');
        w->put_string(big.c_str());
        w->put_string("short");
        w->write(big.data(), static_cast<int>(big.size()));
    }
    w->free();
    closed_by_writer_ = true;
    std::string traces = testing::internal::GetCapturedStderr();
    HTTraceFlag = saved_flag;

    const std::string failure = "HTWriter.... Sending the buffered output failed (-1): the rest is dropped\n";
    EXPECT_NE(traces.find(failure), std::string::npos) << traces;
    EXPECT_EQ(traces.find(failure), traces.rfind(failure)) << "only the first write is tried";
    EXPECT_EQ(traces.find("Sending a block failed"), std::string::npos) << traces;
}

TEST_F(HTWriterTest, FailedBlockWriteIsReported) {
    close(peer_);
    peer_ = -1;
    int saved_flag = HTTraceFlag;
    HTTraceFlag = 1;
    testing::internal::CaptureStderr();
    HTStream* w = HTWriter_newNoClose(mine_);
    w->write("block", 5);
    w->write("again", 5);
    w->free();
    std::string traces = testing::internal::GetCapturedStderr();
    HTTraceFlag = saved_flag;
    EXPECT_EQ(traces, "HTWriter.... Sending a block failed: the rest is dropped\n");
}

// Signals that interrupt the sends (no SA_RESTART) cause short writes and
// EINTR; a slow reader in a child process must still get every byte.
TEST_F(HTWriterTest, InterruptedAndShortWritesStillDeliverEverything) {
    char templ[] = "/tmp/htwritertest.XXXXXX";
    int out = mkstemp(templ);
    ASSERT_GE(out, 0);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(mine_);
        char block[1000];
        ssize_t n;
        while ((n = read(peer_, block, sizeof block)) != 0) {
            if (n < 0) {
                if (errno == EINTR) continue;
                _exit(2);
            }
            if (::write(out, block, static_cast<size_t>(n)) != n) _exit(3);
            usleep(50);
        }
        _exit(0);
    }
    close(peer_);
    peer_ = -1;

    static volatile sig_atomic_t ticks = 0;
    struct sigaction tick = {}, old_alarm;
    tick.sa_handler = [](int) { ticks = ticks + 1; };
    sigemptyset(&tick.sa_mask);
    tick.sa_flags = 0;  // interrupt system calls
    ASSERT_EQ(sigaction(SIGALRM, &tick, &old_alarm), 0);
    struct itimerval every = {{0, 500}, {0, 500}}, stop = {};
    setitimer(ITIMER_REAL, &every, nullptr);

    std::string data;
    for (int i = 0; i < 4 * 1024 * 1024; i++) data += static_cast<char>((i * 7 + i / 4096) % 251);
    HTStream* w = HTWriter_new(mine_);
    w->put_string("start:");
    w->write(data.data(), static_cast<int>(data.size()));
    w->free();
    closed_by_writer_ = true;

    setitimer(ITIMER_REAL, &stop, nullptr);
    sigaction(SIGALRM, &old_alarm, nullptr);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_GT(ticks, 0);

    std::string got;
    lseek(out, 0, SEEK_SET);
    char block[65536];
    ssize_t n;
    while ((n = read(out, block, sizeof block)) > 0) got.append(block, static_cast<size_t>(n));
    close(out);
    unlink(templ);
    ASSERT_EQ(got.size(), data.size() + 6);
    EXPECT_TRUE(got == "start:" + data);
}

// A descriptor that is not a socket (a pipe) is written all the same.
TEST(HTWriter, WritesToDescriptorsThatAreNotSockets) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    HTStream* w = HTWriter_new(fds[1]);
    w->put_string("through ");
    w->write("a pipe", 6);
    w->free();
    char block[64];
    ssize_t n = read(fds[0], block, sizeof block);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(block, static_cast<size_t>(n)), "through a pipe");
    EXPECT_EQ(read(fds[0], block, sizeof block), 0) << "the writer closed its end";
    close(fds[0]);
}
