/*
 * Tests rfc931_lookup, which asks an ident service at rfc931_port who owns a connection and
 * answers with the user or "unknown". Connection builds a real loopback pair so the lookup gets
 * true remote and local addresses. scripted_lookup forks a one-shot responder on a fresh port that
 * sends a templated reply and reports the query it read through a pipe. The Ident fixture saves
 * and restores the port and timeout globals and shortens the timeout. A last test runs a real
 * oidentd when one is installed.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "HTProcess.h"
#include "ServerTestUtil.h"
#include "rfc931.h"

namespace {

// A loopback connection as the server sees it: the client's end (remote)
// and the server's end (local).
class Connection {
public:
    // remote is the client's address as the server's socket sees it (getpeername); local is the
    // server socket's own address (getsockname).
    Connection() {
        sockaddr_in addr;
        listener_ = loopback_listener(&addr);
        client_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(connect(client_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        server_ = accept(listener_, nullptr, nullptr);
        socklen_t length = sizeof remote;
        EXPECT_EQ(getpeername(server_, reinterpret_cast<sockaddr*>(&remote), &length), 0);
        length = sizeof local;
        EXPECT_EQ(getsockname(server_, reinterpret_cast<sockaddr*>(&local), &length), 0);
    }
    // Only descriptors that were actually opened are closed; the rest stay at -1.
    ~Connection() {
        for (int fd : {client_, server_, listener_})
            if (fd >= 0) close(fd);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sockaddr_in remote{};
    sockaddr_in local{};

private:
    int listener_ = -1;
    int client_ = -1;
    int server_ = -1;
};

// A failed getsockname leaves addr zeroed, so the port read back is 0.
int port_of(int fd) {
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    return ntohs(addr.sin_port);
}

class Ident : public testing::Test {
protected:
    void SetUp() override {
        // Without this, writing to a peer that has already closed would raise SIGPIPE and kill the
        // test process instead of failing the write.
        signal(SIGPIPE, SIG_IGN);
        saved_port_ = rfc931_port;
        saved_timeout_ = rfc931_timeout;
        rfc931_timeout = 5;
    }
    void TearDown() override {
        rfc931_port = saved_port_;
        rfc931_timeout = saved_timeout_;
    }
    std::string lookup() { return rfc931_lookup(&conn_.remote, &conn_.local); }

    // Members are built in declaration order, so the bound is in place before Connection connects
    // and accepts.
    TestTimeBound bound_{60};  // connections and answers on local sockets
    Connection conn_;
    int saved_port_ = 113;
    int saved_timeout_ = 30;
};

// Answers one query with `reply`, in which "%r" and "%l" stand for the two
// ports the query named ("%R" for the remote port plus 2^32); the query
// itself is left in *query.
std::string scripted_lookup(const std::string& reply_template, std::string* query,
                            const std::function<std::string()>& lookup) {
    sockaddr_in addr;
    // The lookup is pointed at a listener with a backlog of one on a port the kernel picked.
    int listener = loopback_listener(&addr, 1);
    rfc931_port = ntohs(addr.sin_port);
    // The pipe carries the query the child read back to the parent, since the child's memory is
    // its own.
    int report[2];
    EXPECT_EQ(pipe(report), 0);
    pid_t responder = fork();
    if (responder == 0) {
        close(report[0]);
        int fd = accept(listener, nullptr, nullptr);
        std::string got;
        char c;
        while (got.find('\n') == std::string::npos && read(fd, &c, 1) == 1) got += c;
        (void)!write(report[1], got.data(), got.size());
        unsigned r = 0, l = 0;
        // If the query cannot be read as two numbers, both ports stay 0.
        sscanf(got.c_str(), "%u,%u", &r, &l);
        std::string reply = reply_template;
        for (auto [mark, value] :
             {std::pair{"%r", r + 0ULL}, std::pair{"%l", l + 0ULL}, std::pair{"%R", r + (1ULL << 32)}}) {
            size_t at;
            while ((at = reply.find(mark)) != std::string::npos) reply.replace(at, 2, std::to_string(value));
        }
        (void)!write(fd, reply.data(), reply.size());
        // Closing ends the reply, so a template without a line end reaches the lookup as EOF.
        close(fd);
        // _exit keeps the child from running the test framework's exit handlers and static
        // destructors.
        _exit(0);
    }
    // With the write end closed here, the read below sees EOF once the child has written and
    // exited.
    close(report[1]);
    close(listener);
    std::string result = lookup();
    char buffer[256];
    ssize_t n;
    query->clear();
    while ((n = read(report[0], buffer, sizeof buffer)) > 0) query->append(buffer, static_cast<size_t>(n));
    close(report[0]);
    waitpid(responder, nullptr, 0);
    return result;
}

TEST_F(Ident, ScriptedAnswersGiveTheUserOnlyForAWellFormedReplyOnTheRightPorts) {
    struct Case {
        std::string reply;
        std::string want;
    };
    const Case cases[] = {
        {"%r , %l : USERID : UNIX :alice\r\n", "alice"},
        {"%r,%l:USERID:UNIX:bob smith\r\n", "bob"},
        {"%r , %l : USERID : OTHER,US-ASCII : eve\n", "eve"},
        {"%r , %l : ERROR : NO-USER\r\n", "unknown"},
        {"%r , 1 : USERID : UNIX : carol\r\n", "unknown"},
        {"1 , %l : USERID : UNIX : carol\r\n", "unknown"},
        {"", "unknown"},
        {"%r , %l : USERID : UNIX : dave", "unknown"},  // the line never ends
        {"%r , %l : USERID : UNIX : \r\n", "unknown"},
        {"%r , %l : USERID : UNIX : " + std::string(300, 'u') + "\r\n", std::string(255, 'u')},
        // The ports are digits only, within 1-65535, never wrapped.
        {"+%r , %l : USERID : UNIX : carol\r\n", "unknown"},
        {"%R , %l : USERID : UNIX : carol\r\n", "unknown"},
    };
    for (const Case& c : cases) {
        std::string query;
        std::string got = scripted_lookup(c.reply, &query, [this] { return lookup(); });
        EXPECT_EQ(got, c.want) << c.reply;
        // The query is the remote port, a comma and the local port, with no blanks, ended by CRLF.
        EXPECT_EQ(query, std::to_string(ntohs(conn_.remote.sin_port)) + "," +
                             std::to_string(ntohs(conn_.local.sin_port)) + "\r\n");
    }
}

TEST_F(Ident, SilentRefusingOrUnreachableServiceGivesUnknown) {
    // A service that takes the connection but never answers.
    sockaddr_in addr;
    // The backlog completes the connection, but nothing ever answers, so only the one-second
    // timeout ends the lookup.
    int silent = loopback_listener(&addr, 1);
    rfc931_port = ntohs(addr.sin_port);
    rfc931_timeout = 1;
    EXPECT_EQ(lookup(), "unknown");
    close(silent);

    // No service: the port is taken but nobody listens.
    int idle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(idle, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    rfc931_port = port_of(idle);
    rfc931_timeout = 5;
    EXPECT_EQ(lookup(), "unknown");
    close(idle);

    // A local address this host does not have.
    ErrorLogCapture log;
    sockaddr_in foreign = conn_.local;
    inet_pton(AF_INET, "192.0.2.1", &foreign.sin_addr);
    // The lookup binds to the given local address before it connects. Binding to an address this
    // host does not own fails, and the failure is logged.
    EXPECT_STREQ(rfc931_lookup(&conn_.remote, &foreign), "unknown");
    EXPECT_NE(log.text().find("RFC931: bind() failed:"), std::string::npos) << log.text();
    // A null remote address gives "unknown".
    EXPECT_STREQ(rfc931_lookup(nullptr, &conn_.local), "unknown");
}

TEST_F(Ident, OidentdNamesTheOwnerOfTheConnection) {
    VEXA_NEED_PEER("/usr/sbin/oidentd");
    // Binding to port 0 makes the kernel pick a free port; the socket is closed again so oidentd
    // can take that port.
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    int port = port_of(probe);
    close(probe);
    std::string port_text = std::to_string(port);
    // -a and -p place the daemon on loopback at the chosen port.
    char* argv[] = {const_cast<char*>("oidentd"), const_cast<char*>("-i"), const_cast<char*>("-S"),
                    const_cast<char*>("-a"), const_cast<char*>("127.0.0.1"), const_cast<char*>("-p"),
                    port_text.data(), nullptr};
    HTProcessSpec spec = HTProcessSpec_init("/usr/sbin/oidentd", argv);
    spec.close_other_fds = YES;
    pid_t daemon = HTProcess_start(&spec);
    ASSERT_GT(daemon, 0);
    bool up = false;
    // Retries a connect every 50 ms until the daemon is accepting.
    for (int i = 0; i < 100 && !up; ++i) {  // at most 5 s
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in there = any;
        there.sin_port = htons(static_cast<uint16_t>(port));
        up = connect(fd, reinterpret_cast<sockaddr*>(&there), sizeof there) == 0;
        close(fd);
        if (!up) usleep(50000);
    }
    std::string got;
    if (up) {
        rfc931_port = port;
        got = lookup();
    }
    // The daemon is stopped before any assertion, so a failed one cannot leave it running.
    kill(daemon, SIGTERM);
    HTProcess_wait(daemon, nullptr);
    ASSERT_TRUE(up) << "oidentd did not start on port " << port;
    // The client socket belongs to this process, so its effective user is the name the daemon
    // should give.
    const passwd* me = getpwuid(geteuid());
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(got, me->pw_name);
}

}  // namespace
