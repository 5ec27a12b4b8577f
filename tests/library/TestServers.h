// Servers for the protocol client tests, all on 127.0.0.1: a scripted server
// that a forked child runs connection by connection, and an outside program
// (a real peer) started for a test and stopped at its end.
#pragma once
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "HTProcess.h"

// A free TCP port on 127.0.0.1 right now.
inline int free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = -1;
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(s);
    return port;
}

// Whether something accepts on 127.0.0.1:port within `seconds`.
inline bool wait_port(int port, double seconds = 10.0) {
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(s);
        if (ok) return true;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec + (now.tv_nsec - start.tv_nsec) / 1e9 > seconds) return false;
        usleep(20 * 1000);
    }
}

// Reads one line (up to LF, which is kept) from a socket; "" at the end or
// after `seconds` without data.
inline std::string read_line_from(int fd, double seconds = 10.0) {
    std::string line;
    char c;
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) break;
        if (read(fd, &c, 1) != 1) break;
        line += c;
        if (c == '\n') break;
    }
    return line;
}

inline void send_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// A server on a free port of 127.0.0.1 whose forked child hands each
// accepted connection (numbered from 0) to `handler`, which talks on the
// descriptor; the connection is closed after it. The child ends after
// `connections` connections or when the object ends.
class ScriptedServer {
public:
    ScriptedServer(std::function<void(int fd, int number)> handler, int connections = 1) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener_, 8) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ADD_FAILURE() << "listener: " << strerror(errno);
            return;
        }
        port_ = ntohs(addr.sin_port);
        pid_ = fork();
        if (pid_ == 0) {
            signal(SIGPIPE, SIG_IGN);
            for (int n = 0; n < connections; ++n) {
                pollfd p{listener_, POLLIN, 0};
                if (poll(&p, 1, 30000) <= 0) break;  // bounded: nobody came
                int fd = accept(listener_, nullptr, nullptr);
                if (fd < 0) break;
                handler(fd, n);
                close(fd);
            }
            _exit(0);
        }
    }
    ~ScriptedServer() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status;
            waitpid(pid_, &status, 0);
        }
        if (listener_ >= 0) close(listener_);
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = -1;
    pid_t pid_ = -1;
};

// An outside program started from an argument vector and stopped (TERM,
// then KILL) when the object ends.
class PeerProcess {
public:
    explicit PeerProcess(std::vector<std::string> args) : args_(std::move(args)) {
        std::vector<char*> argv;
        for (std::string& a : args_) argv.push_back(a.data());
        argv.push_back(nullptr);
        HTProcessSpec spec = HTProcessSpec_init(nullptr, argv.data());
        spec.close_other_fds = YES;
        pid_ = HTProcess_start(&spec);
        if (pid_ < 0) ADD_FAILURE() << "cannot start " << args_[0] << ": " << strerror(errno);
    }
    ~PeerProcess() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) return;
            usleep(20 * 1000);
        }
        kill(pid_, SIGKILL);
        int status;
        waitpid(pid_, &status, 0);
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    bool started() const { return pid_ > 0; }

private:
    std::vector<std::string> args_;
    pid_t pid_ = -1;
};
