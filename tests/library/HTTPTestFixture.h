// The scripted origin that the HTTP client's tests load from, on 127.0.0.1:
// a child process that answers each connection with a reply from a table,
// sent in pieces, and records the request bytes it received; and the
// fixture that loads from it.
#pragma once
#include "HTTP.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "HTError.h"
#include "HTList.h"
#include "TestHooks.h"
#include "TestStreams.h"
#include "TestUtil.h"

// One scripted answer: its pieces go out with a pause between them, so that
// each arrives by a read of its own; with `reset` the connection is then
// reset instead of closed, and with `stays_open` it stays open until the
// client closes it.
struct Reply {
    Pieces pieces;
    bool reset = false;
    bool stays_open = false;
};

inline Reply reply(const std::string& whole) { return Reply{{whole}}; }

// Reads from a socket until the header has ended and as many body bytes as
// its Content-Length names have come.
inline std::string read_request(int fd) {
    std::string data;
    char block[4096];
    size_t body_at = std::string::npos;
    size_t length = 0;
    for (;;) {
        if (body_at != std::string::npos && data.size() >= body_at + length) break;
        ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(block, static_cast<size_t>(n));
        if (body_at == std::string::npos) {
            size_t end = data.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            body_at = end + 4;
            size_t field = data.find("Content-Length: ");
            if (field != std::string::npos && field < end) length = strtoul(data.c_str() + field + 16, nullptr, 10);
        }
    }
    return data;
}

// The origin: a child process serving the replies in order, one connection
// each, recording every request into a file. After the last connection is
// accepted it stops listening, so a further connection is refused.
class ScriptedOrigin {
public:
    explicit ScriptedOrigin(std::vector<Reply> replies) : record_(dir_.join("requests")) {
        sockaddr_in addr;
        int listener = loopback_listener(&addr);
        port_ = ntohs(addr.sin_port);
        write_file(record_, "");
        pid_ = fork();
        if (pid_ == 0) {
            alarm(20);  // never outlive a test that went wrong
            for (size_t i = 0; i < replies.size(); ++i) {
                int fd = accept(listener, nullptr, nullptr);
                if (fd < 0) _exit(1);
                if (i + 1 == replies.size()) close(listener);
                std::string request = read_request(fd);
                FILE* fp = fopen(record_.c_str(), "ab");
                fprintf(fp, "%zu\n", request.size());
                fwrite(request.data(), 1, request.size(), fp);
                fclose(fp);
                for (size_t k = 0; k < replies[i].pieces.size(); ++k) {
                    if (k) usleep(20 * 1000);
                    const std::string& p = replies[i].pieces[k];
                    if (send(fd, p.data(), p.size(), MSG_NOSIGNAL) < 0) break;
                }
                if (replies[i].stays_open) {
                    char c;
                    while (read(fd, &c, 1) > 0) {
                    }
                }
                if (replies[i].reset) {
                    wait_until_delivered(fd);  // the reset comes behind the whole reply
                    linger lg{1, 0};
                    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
                }
                close(fd);
            }
            _exit(0);
        }
        close(listener);
    }
    ~ScriptedOrigin() {
        kill(pid_, SIGKILL);
        int status;
        waitpid(pid_, &status, 0);
    }
    ScriptedOrigin(const ScriptedOrigin&) = delete;
    ScriptedOrigin& operator=(const ScriptedOrigin&) = delete;

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int port() const { return port_; }

    // The requests received so far, in order.
    std::vector<std::string> requests() const {
        std::vector<std::string> all;
        std::string text = read_file(record_);
        size_t at = 0;
        while (at < text.size()) {
            size_t nl = text.find('\n', at);
            size_t n = strtoul(text.c_str() + at, nullptr, 10);
            all.push_back(text.substr(nl + 1, n));
            at = nl + 1 + n;
        }
        return all;
    }

private:
    TempDir dir_{"httptest."};
    std::string record_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// The Host line of every request to the origin.
inline std::string host(const ScriptedOrigin& origin) { return "Host: 127.0.0.1:" + std::to_string(origin.port()) + "\r\n"; }

// The newest error entry, or NULL.
inline const HTErrorInfo* top_error(HTRequest* request) {
    return request->error_stack ? static_cast<HTErrorInfo*>(HTList_objectAt(request->error_stack, 0)) : nullptr;
}

inline bool has_error(HTRequest* request, int element) {
    HTList* cur = request->error_stack;
    while (auto* e = static_cast<HTErrorInfo*>(HTList_nextObject(&cur)))
        if (e->element == element) return true;
    return false;
}

// A request for the raw body ("*/*") into a recording stream, without proxy
// settings from the environment.
class HTTPTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetTestHooks();
        for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"}) env_.set(name, nullptr);
        request_ = HTRequest_new();
        request_->output_format = HTAtom_for("*/*");
        request_->output_stream = new RecordingStream(&out_);
    }
    void TearDown() override {
        if (request_->output_stream && !out_.ended()) request_->output_stream->free();
        HTRequest_delete(request_);
        HTProxyMode = NO;
        HTProxyHeaders = nullptr;
        HTUsingProxy = NO;
        HTSendFrom = NO;
        HTBodyTimeOut = 0;
        HTBodyOriginTimeOut = 0;
        HTBodyForwardHook = nullptr;
        ForgetBuiltInProtocols();  // a redirection followed registered them
    }

    int load(const std::string& address) {
        HTParentAnchor* anchor = HTAnchor_parent(HTAnchor_findAddress(address.c_str()));
        HTAnchor_setPhysical(anchor, address.c_str());
        request_->anchor = anchor;
        int result = HTLoadHTTP(request_);
        EXPECT_EQ(request_->connection, nullptr) << "the connection is cleared on every exit";
        // A chain that was ended is no longer the request's.
        EXPECT_EQ(request_->output_stream == nullptr, out_.ended());
        return result;
    }

    // How a load that delivers a body ended: with no failure given, loaded
    // and its stream freed; else failed, its stream aborted, with the reason
    // as the parameter of its error entry (made at `where`).
    void expect_body_load(int result, const char* failure, const char* where = "HTTPBodyToStream") {
        if (!failure) {
            EXPECT_EQ(result, HT_LOADED);
            EXPECT_EQ(out_.frees, 1);
            EXPECT_EQ(out_.aborts, 0);
            EXPECT_EQ(top_error(request_), nullptr);
            return;
        }
        EXPECT_EQ(result, HT_ERROR);
        EXPECT_EQ(out_.aborts, 1);
        EXPECT_EQ(out_.frees, 0);
        const HTErrorInfo* e = top_error(request_);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->element, HTErr_BadReply);
        EXPECT_EQ(e->severity, HTSev_Fatal);
        EXPECT_STREQ(e->par, failure);
        EXPECT_STREQ(e->where, where);
    }

    TestTimeBound bound_{60};  // every test waits on sockets
    ScopedEnv env_;
    HTRequest* request_ = nullptr;
    StreamRecord out_;
};
