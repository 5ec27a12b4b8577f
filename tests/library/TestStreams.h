// Test streams and socket helpers shared by the unit tests: a stream that
// records what reaches it, sockets a child process feeds piece by piece, and
// descriptors and signals that make reads fail or get interrupted.
#pragma once
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "HTStream.h"

// ---------------------------------------------------------------------------
// Recording stream

// What reached a recording stream and how it ended.
struct StreamRecord {
    std::string data;     // every byte of put_character, put_string and write, in order
    int frees = 0;
    int aborts = 0;
    int abort_value = 0;  // the value of the last abort
    bool ended() const { return frees + aborts > 0; }
};

// One call that reached a recording stream.
struct StreamCall {
    std::string stream;  // the recorder's label ("" when none was given)
    std::string op;      // "char", "string", "write", "free" or "abort"
    std::string data;    // what the data call passed; empty for free and abort
    int value = 0;       // the abort value
};

// Calls in the order they arrived; recorders that share one log show the
// order across streams.
using StreamLog = std::vector<StreamCall>;

// Records into a StreamRecord that the test owns (and, when given, appends
// each call to a log); free and abort end the stream as usual.
class RecordingStream final : public HTStream {
public:
    explicit RecordingStream(StreamRecord* record, StreamLog* log = nullptr, std::string label = {})
        : record_(record), log_(log), label_(std::move(label)) {}
    const char* name() const override { return "RecordingStream"; }
    void free() override {
        ++record_->frees;
        note("free", {}, 0);
        delete this;
    }
    void abort(int error) override {
        ++record_->aborts;
        record_->abort_value = error;
        note("abort", {}, error);
        delete this;
    }
    void put_character(char c) override {
        record_->data += c;
        note("char", std::string(1, c), 0);
    }
    // A NULL string or block carries no bytes; the call is still noted.
    void put_string(const char* s) override {
        const std::string text = s ? s : "";
        record_->data += text;
        note("string", text, 0);
    }
    void write(const char* buffer, int length) override {
        const std::string block = buffer && length > 0 ? std::string(buffer, static_cast<size_t>(length)) : "";
        record_->data += block;
        note("write", block, 0);
    }

private:
    void note(const char* op, std::string data, int value) {
        if (log_) log_->push_back({label_, op, std::move(data), value});
    }
    StreamRecord* record_;
    StreamLog* log_;
    std::string label_;
};

// The log as lines "label:op data" ("s1:char c", "s1:abort -3", "s2:free");
// without a label the line starts at the op.
inline std::vector<std::string> describe_calls(const StreamLog& log) {
    std::vector<std::string> lines;
    for (const StreamCall& c : log) {
        std::string line = c.stream.empty() ? c.op : c.stream + ":" + c.op;
        if (c.op == "abort") {
            HT_NO_RESTRICT_WARNING(line += " " + std::to_string(c.value);)
        } else if (c.op != "free") {
            HT_NO_RESTRICT_WARNING(line += " " + c.data;)
        }
        lines.push_back(line);
    }
    return lines;
}

// The data of each write call in the log, in order.
inline std::vector<std::string> writes_in(const StreamLog& log) {
    std::vector<std::string> writes;
    for (const StreamCall& c : log)
        if (c.op == "write") writes.push_back(c.data);
    return writes;
}

// ---------------------------------------------------------------------------
// Sockets and reads

using Pieces = std::vector<std::string>;

// A socket pair whose far end a child process writes piece by piece, after
// an optional delay, then closes. With SOCK_SEQPACKET every piece arrives by
// a read of its own, so a split in the data is a split between reads.
class Feeder {
public:
    explicit Feeder(const Pieces& pieces, int type = SOCK_SEQPACKET, int delay_ms = 0) {
        int sv[2];
        if (socketpair(AF_UNIX, type, 0, sv) != 0) {
            ADD_FAILURE() << "socketpair: " << strerror(errno);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(sv[0]);
            if (delay_ms) usleep(static_cast<useconds_t>(delay_ms) * 1000);
            for (const std::string& p : pieces) {
                size_t done = 0;
                while (done < p.size()) {
                    ssize_t n = send(sv[1], p.data() + done, p.size() - done, MSG_NOSIGNAL);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) _exit(1);
                    done += static_cast<size_t>(n);
                }
            }
            _exit(0);
        }
        close(sv[1]);
        fd_ = sv[0];
    }
    ~Feeder() {
        if (fd_ >= 0) close(fd_);
        int status;
        if (pid_ > 0) waitpid(pid_, &status, 0);
    }
    Feeder(const Feeder&) = delete;
    Feeder& operator=(const Feeder&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    pid_t pid_ = -1;
};

// The data whole, split after every offset in turn, and one byte a read.
inline std::vector<Pieces> every_split(const std::string& data) {
    std::vector<Pieces> all;
    all.push_back({data});
    for (size_t k = 1; k < data.size(); ++k) all.push_back({data.substr(0, k), data.substr(k)});
    Pieces bytes;
    for (char c : data) bytes.emplace_back(1, c);
    all.push_back(bytes);
    return all;
}

// A TCP socket listening on 127.0.0.1 at a free port; *addr receives its
// address. A test failure when it cannot be made.
inline int loopback_listener(sockaddr_in* addr, int backlog = 8) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    *addr = sockaddr_in{};
    addr->sin_family = AF_INET;
    addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof *addr;
    if (bind(listener, reinterpret_cast<sockaddr*>(addr), sizeof *addr) != 0 || listen(listener, backlog) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(addr), &len) != 0)
        ADD_FAILURE() << "listener: " << strerror(errno);
    return listener;
}

// Waits, a few seconds at most, until the peer has acknowledged all that was
// sent on the TCP socket fd: a reset sent after that takes none of it away.
inline void wait_until_delivered(int fd) {
    for (int tries = 0; tries < 5000; ++tries) {
        int unacknowledged = 0;
        if (ioctl(fd, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged == 0) return;
        usleep(1000);
    }
    ADD_FAILURE() << "the data sent was not acknowledged";
}

// A loopback TCP connection whose peer sends `data` and then resets the
// connection: reads give the data, then fail with ECONNRESET.
class ResetConnection {
public:
    explicit ResetConnection(const std::string& data) {
        sockaddr_in addr;
        int listener = loopback_listener(&addr, 1);
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            ADD_FAILURE() << "connect: " << strerror(errno);
        int peer = accept(listener, nullptr, nullptr);
        close(listener);
        if (send(peer, data.data(), data.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(data.size()))
            ADD_FAILURE() << "send";
        wait_until_delivered(peer);
        linger lg{1, 0};
        setsockopt(peer, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        close(peer);
        // The reset has arrived behind the data once the socket shows it.
        pollfd shown{fd_, 0, 0};
        if (poll(&shown, 1, 5000) != 1 || !(shown.revents & (POLLERR | POLLHUP)))
            ADD_FAILURE() << "no reset arrived";
    }
    ~ResetConnection() { close(fd_); }
    ResetConnection(const ResetConnection&) = delete;
    ResetConnection& operator=(const ResetConnection&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// A descriptor whose read fails (EISDIR); the caller closes it.
inline int failing_descriptor() { return open(".", O_RDONLY | O_DIRECTORY); }

// SIGALRMs seen since the last InterruptingAlarm was set.
inline volatile sig_atomic_t alarms_seen = 0;
inline void count_alarm(int) { alarms_seen = alarms_seen + 1; }

// While alive, SIGALRM fires once after `ms` and interrupts a blocked read
// (no SA_RESTART).
class InterruptingAlarm {
public:
    explicit InterruptingAlarm(int ms) {
        alarms_seen = 0;
        struct sigaction sa {};
        sa.sa_handler = count_alarm;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        sigaction(SIGALRM, &sa, &old_);
        itimerval it{};
        it.it_value.tv_sec = ms / 1000;
        it.it_value.tv_usec = (ms % 1000) * 1000;
        setitimer(ITIMER_REAL, &it, nullptr);
    }
    ~InterruptingAlarm() {
        itimerval zero{};
        setitimer(ITIMER_REAL, &zero, nullptr);
        sigaction(SIGALRM, &old_, nullptr);
    }
    InterruptingAlarm(const InterruptingAlarm&) = delete;
    InterruptingAlarm& operator=(const InterruptingAlarm&) = delete;

private:
    struct sigaction old_ {};
};
