// Unit tests of HTTCP's host cache, address parsing, connect and accept,
// against real sockets on the loopback addresses 127.0.0.1 and 127.0.0.2.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HTAccess.h"
#include "HTError.h"
#include "HTList.h"
#include "HTTCP.h"
#include "TestUtil.h"

namespace {

const float kActive = 0.28346866f;   // share of a new connect time
const float kPassive = 0.7165313f;   // share kept by the address in use

in_addr_t loopback(int last) { return htonl(0x7f000000u | static_cast<unsigned>(last)); }

// A TCP socket bound to 127.0.0.1 on a free port, listening when asked.
class Socket {
public:
    explicit Socket(bool listening) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = loopback(1);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) return;
        if (listening && listen(fd_, 8) != 0) return;
        socklen_t length = sizeof sin;
        if (getsockname(fd_, reinterpret_cast<sockaddr*>(&sin), &length) == 0) port_ = ntohs(sin.sin_port);
    }
    ~Socket() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A port on which nothing listens: bound once, then closed.
int refusedPort() {
    Socket s(false);
    return s.port();
}

// A resolver answer made by hand, holding the given IPv4 addresses in order.
class Answer {
public:
    explicit Answer(const std::vector<in_addr_t>& addresses)
        : sins_(addresses.size()), infos_(addresses.size()) {
        for (size_t i = 0; i < addresses.size(); ++i) {
            sins_[i].sin_family = AF_INET;
            sins_[i].sin_addr.s_addr = addresses[i];
            infos_[i].ai_family = AF_INET;
            infos_[i].ai_socktype = SOCK_STREAM;
            infos_[i].ai_addrlen = sizeof(sockaddr_in);
            infos_[i].ai_addr = reinterpret_cast<sockaddr*>(&sins_[i]);
            infos_[i].ai_next = i + 1 < addresses.size() ? &infos_[i + 1] : nullptr;
        }
    }
    const addrinfo* get() const { return infos_.empty() ? nullptr : &infos_[0]; }

private:
    std::vector<sockaddr_in> sins_;
    std::vector<addrinfo> infos_;
};

HTTCPCacheElement* cached(const char* host) {
    HTList* cur = HTTCPCache;
    while (auto* e = static_cast<HTTCPCacheElement*>(HTList_nextObject(&cur)))
        if (strcmp(HTAtom_name(e->host), host) == 0) return e;
    return nullptr;
}

in_addr_t addressOf(const HTTCPCacheElement* e, int i) {
    in_addr_t a;
    memcpy(&a, e->addresses[i], sizeof a);
    return a;
}

// A connect time of a whole number of seconds: loopback connects take 0 s,
// or 1 s when a second boundary falls inside.
bool isWeightOf(float weight, float expected0, float perSecond) {
    return std::fabs(weight - expected0) < 0.01f || std::fabs(weight - expected0 - perSecond) < 0.01f;
}

class HTTCPTest : public ::testing::Test {
protected:
    void SetUp() override {
        HTTCP_clearCache();
        net_.socket = -1;
        net_.request = &request_;
    }
    void TearDown() override {
        if (net_.socket >= 0) close(net_.socket);
        HTTCP_clearCache();
        HTErrorFree(&request_);
    }

    // The error entries, oldest first.
    std::vector<HTErrorInfo*> errors() {
        std::vector<HTErrorInfo*> out;
        HTList* cur = request_.error_stack;
        while (auto* e = static_cast<HTErrorInfo*>(HTList_nextObject(&cur))) out.insert(out.begin(), e);
        return out;
    }

    // A made-up host with two addresses: 127.0.0.2 first, then 127.0.0.1.
    HTTCPCacheElement* twoHomes(const char* host) {
        Answer answer({loopback(2), loopback(1)});
        return HTTCPCacheAddElement(HTAtom_for(host), answer.get());
    }

    static std::string url(const char* host, int port) {
        return std::string("http://") + host + ":" + std::to_string(port) + "/doc.html";
    }

    TestTimeBound bound_{60};  // connections to local listeners
    HTRequest request_{};
    HTNetConnection net_{};
};

TEST(HTTCPParse, ParseCardinal) {
    struct Case {
        const char* text;
        unsigned int max;
        unsigned int want;
        int status;       // 7: left unchanged
        const char* rest;
    };
    const Case cases[] = {
        {"80abc", 65535, 80, 7, "abc"},
        {"65535", 65535, 65535, 7, ""},
        {"0", 65535, 0, 7, ""},
        {"70000", 65535, 0, -4, ""},
        {"65536/x", 65535, 0, -4, "/x"},
        {"4295032832", 65535, 0, -4, ""},  // 2^32 + 65536: must not wrap to a small value
        {"99999999999999999999999", 4294967295u, 0, -4, ""},
        {"x", 65535, 0, -3, "x"},
        {"", 65535, 0, -3, ""},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        char* cursor = text.data();
        int status = 7;
        EXPECT_EQ(HTParseCardinal(&status, &cursor, c.max), c.want) << c.text;
        EXPECT_EQ(status, c.status) << c.text;
        EXPECT_STREQ(cursor, c.rest) << c.text;
    }
}

TEST_F(HTTCPTest, ParseInet) {
    struct Case {
        const char* text;
        int result;   // 1: one address or more (named host)
        in_addr_t address;
        int port;     // 80 when the text gives none or fails
    };
    const Case cases[] = {
        {"127.0.0.1:8080", 0, loopback(1), 8080},
        {"127.0.0.2", 0, loopback(2), 80},
        {"127.0.0.1:65535", 0, loopback(1), 65535},
        {"localhost:99", 1, loopback(1), 99},
        {"localhost", 1, loopback(1), 80},
        {"127.0.0.1:", 0, loopback(1), 80},  // an empty port is the default one
        {"127.0.0.1..:8080", 0, loopback(1), 8080},
        {"127.0.0.1:80:8080", -1, 0, 80},
        {"[::1]:8080", -1, 0, 80},
        {"127.0.0.1:www", -1, 0, 80},
        {"127.0.0.1:0", -1, 0, 80},
        {"127.0.0.1:65536", -1, 0, 80},
        {"127.0.0.1:131152", -1, 0, 80},  // 2 * 65536 + 80
        {"localhost:99999", -1, 0, 80},
        {"300.1.2.3", -1, 0, 80},
    };
    for (const auto& c : cases) {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(80);
        int result = HTParseInet(&sin, c.text, NO);
        if (c.result == 1) {
            EXPECT_GE(result, 1) << c.text;
        } else {
            EXPECT_EQ(result, c.result) << c.text;
        }
        EXPECT_EQ(ntohs(sin.sin_port), c.port) << c.text;
        if (c.result >= 0) {
            EXPECT_EQ(sin.sin_addr.s_addr, c.address) << c.text;
        }
    }
    EXPECT_EQ(HTParseInet(nullptr, "localhost", NO), -1);
}

TEST_F(HTTCPTest, DottedAddress) {
    sockaddr_in sin{};
    sin.sin_addr.s_addr = htonl(0xC0A8FF0Au);
    EXPECT_STREQ(HTDottedAddress(&sin), "192.168.255.10");
    sin.sin_addr.s_addr = htonl(0xFFFFFFFFu);
    EXPECT_STREQ(HTDottedAddress(&sin), "255.255.255.255");
    sin.sin_addr.s_addr = htonl(0x0A006309u);
    EXPECT_STREQ(HTDottedAddress(&sin), "10.0.99.9");
    sin.sin_addr.s_addr = 0;
    EXPECT_STREQ(HTDottedAddress(&sin), "0.0.0.0");
}

TEST_F(HTTCPTest, CacheAddsEachAddressOnceAndCountsHosts) {
    Answer answer({loopback(2), loopback(1), loopback(2)});
    HTTCPCacheElement* e = HTTCPCacheAddElement(HTAtom_for("dup.test"), answer.get());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->homes, 2);
    EXPECT_EQ(e->addrlength, 4);
    EXPECT_EQ(e->home, 0);
    EXPECT_EQ(e->hits, 0);
    EXPECT_EQ(addressOf(e, 0), loopback(2));
    EXPECT_EQ(addressOf(e, 1), loopback(1));
    EXPECT_EQ(e->addresses[2], nullptr);
    EXPECT_EQ(e->weights[0], 0.0f);
    EXPECT_EQ(e->weights[1], 0.0f);
    EXPECT_EQ(HTTCPCacheCount, 1);

    EXPECT_EQ(HTTCPCacheAddElement(nullptr, answer.get()), nullptr);
    EXPECT_EQ(HTTCPCacheAddElement(HTAtom_for("none.test"), nullptr), nullptr);
    Answer empty({});
    EXPECT_EQ(HTTCPCacheAddElement(HTAtom_for("none.test"), empty.get()), nullptr);
    EXPECT_EQ(HTTCPCacheCount, 1);

    HTTCPCacheRemoveHost("dup.test:8080");  // the port does not matter
    EXPECT_EQ(cached("dup.test"), nullptr);
    EXPECT_EQ(HTTCPCacheCount, 0);
}

TEST_F(HTTCPTest, GetHostByNameTakesTheLightestAddressUnlessToldToKeepIt) {
    HTTCPCacheElement* e = twoHomes("multi.test");
    sockaddr_in sin{};

    // Equal weights: the first address wins.
    EXPECT_EQ(HTGetHostByName("multi.test", &sin, NO), 2);
    EXPECT_EQ(sin.sin_addr.s_addr, loopback(2));

    e->weights[0] = 5.0f;
    EXPECT_EQ(HTGetHostByName("multi.test", &sin, NO), 2);
    EXPECT_EQ(sin.sin_addr.s_addr, loopback(1));
    EXPECT_EQ(e->home, 1);

    e->weights[1] = 9.0f;
    EXPECT_EQ(HTGetHostByName("multi.test", &sin, YES), 2);
    EXPECT_EQ(sin.sin_addr.s_addr, loopback(1));
    EXPECT_EQ(HTGetHostByName("multi.test", &sin, NO), 2);
    EXPECT_EQ(sin.sin_addr.s_addr, loopback(2));
    EXPECT_EQ(e->hits, 4);

    // A miss goes to the resolver and is cached.
    EXPECT_EQ(HTGetHostByName("127.0.0.5", &sin, NO), 1);
    EXPECT_EQ(sin.sin_addr.s_addr, loopback(5));
    ASSERT_NE(cached("127.0.0.5"), nullptr);
    EXPECT_EQ(cached("127.0.0.5")->hits, 0);
    EXPECT_EQ(HTTCPCacheCount, 2);
}

TEST_F(HTTCPTest, AddrWeightsLoadsTheAddressInUseAndDecaysTheOthers) {
    Answer answer({loopback(1), loopback(2), loopback(3)});
    HTTCPCacheElement* e = HTTCPCacheAddElement(HTAtom_for("w.test"), answer.get());
    e->home = 1;
    e->weights[0] = 10.0f;
    e->weights[1] = 20.0f;
    e->weights[2] = 30.0f;
    HTTCPAddrWeights("w.test:8080", 4);
    EXPECT_FLOAT_EQ(e->weights[0], 9.0f);
    EXPECT_FLOAT_EQ(e->weights[1], kPassive * 20.0f + kActive * 4.0f);
    EXPECT_FLOAT_EQ(e->weights[2], 27.0f);

    HTTCPAddrWeights("other.test", 4);  // not cached: nothing changes
    EXPECT_FLOAT_EQ(e->weights[0], 9.0f);
}

TEST_F(HTTCPTest, FullCacheDropsTheOldestOfTheLeastUsedHosts) {
    ASSERT_EQ(HTTCPCacheSize, 512);
    Answer answer({loopback(1)});
    for (int i = 0; i < HTTCPCacheSize; ++i) {
        HT_NO_RESTRICT_WARNING(std::string host = "g" + std::to_string(i) + ".test";)
        HTTCPCacheElement* e = HTTCPCacheAddElement(HTAtom_for(host.c_str()), answer.get());
        ASSERT_NE(e, nullptr);
        e->hits = (i == 100 || i == 300) ? 1 : 2;
    }
    ASSERT_EQ(HTTCPCacheCount, 512);

    sockaddr_in sin{};
    EXPECT_EQ(HTGetHostByName("127.0.0.9", &sin, NO), 1);
    EXPECT_EQ(HTTCPCacheCount, 512);
    EXPECT_EQ(HTList_count(HTTCPCache), 512);
    EXPECT_EQ(cached("g100.test"), nullptr);
    EXPECT_NE(cached("g300.test"), nullptr);
    EXPECT_NE(cached("127.0.0.9"), nullptr);

    HTTCPCacheGarbage();
    EXPECT_EQ(cached("127.0.0.9"), nullptr);  // no hits yet
    HTTCPCacheGarbage();
    EXPECT_EQ(cached("g300.test"), nullptr);
    EXPECT_EQ(HTTCPCacheCount, 510);
}

// The multi-homed host: 127.0.0.2 refuses, 127.0.0.1 listens on the port.
TEST_F(HTTCPTest, ConnectMovesToTheNextAddressAfterARefusal) {
    Socket server(true);
    ASSERT_GT(server.port(), 0);
    HTTCPCacheElement* e = twoHomes("multi.test");
    unsigned long peer = 0;

    EXPECT_EQ(HTDoConnect(&net_, url("multi.test", server.port()).c_str(), 80, &peer, NO), 0);
    EXPECT_GE(net_.socket, 0);
    EXPECT_EQ(net_.tries, 0);
    EXPECT_EQ(peer, 0x7f000001ul);
    EXPECT_EQ(e->home, 1);
    // The refused address: 600 s plus the time taken, then decayed once by
    // the successful connect to the other address.
    EXPECT_TRUE(isWeightOf(e->weights[0], 0.9f * kActive * 600, 0.9f * kActive)) << e->weights[0];
    EXPECT_TRUE(isWeightOf(e->weights[1], 0.0f, kActive)) << e->weights[1];

    auto entries = errors();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->element, HTErr_System);
    EXPECT_EQ(entries[0]->severity, HTSev_NonFatal);
    EXPECT_STREQ(entries[0]->where, "connect");
    EXPECT_EQ(std::string(entries[0]->par),
              std::string("System call `connect' failed: ") + strerror(ECONNREFUSED));

    // The next connect goes straight to the lighter address.
    close(net_.socket);
    EXPECT_EQ(HTDoConnect(&net_, url("multi.test", server.port()).c_str(), 80, &peer, NO), 0);
    EXPECT_EQ(peer, 0x7f000001ul);
    EXPECT_EQ(errors().size(), 1u);
}

TEST_F(HTTCPTest, ConnectWithUseCurrentRetriesTheSameAddress) {
    Socket server(true);
    HTTCPCacheElement* e = twoHomes("multi.test");
    unsigned long peer = 0;

    EXPECT_EQ(HTDoConnect(&net_, url("multi.test", server.port()).c_str(), 80, &peer, YES), -1);
    EXPECT_EQ(net_.socket, -1);
    EXPECT_EQ(net_.tries, 0);
    EXPECT_EQ(peer, 0x7f000002ul);
    EXPECT_EQ(e->home, 0);
    EXPECT_EQ(e->weights[1], 0.0f);  // never tried, decayed from 0
    EXPECT_TRUE(isWeightOf(e->weights[0], (kPassive + 1) * kActive * 600, (kPassive + 1) * kActive))
        << e->weights[0];

    auto entries = errors();
    ASSERT_EQ(entries.size(), 2u);
    for (auto* entry : entries) {
        EXPECT_EQ(entry->severity, HTSev_NonFatal);
        EXPECT_STREQ(entry->where, "connect");
    }
}

TEST_F(HTTCPTest, ConnectFailsWhenEveryAddressRefuses) {
    int port = refusedPort();
    HTTCPCacheElement* e = twoHomes("multi.test");
    unsigned long peer = 0;

    EXPECT_EQ(HTDoConnect(&net_, url("multi.test", port).c_str(), 80, &peer, NO), -1);
    EXPECT_EQ(net_.socket, -1);
    EXPECT_EQ(net_.tries, 0);
    EXPECT_EQ(peer, 0x7f000001ul);  // the second address was the last try
    EXPECT_TRUE(isWeightOf(e->weights[0], 0.9f * kActive * 600, 0.9f * kActive)) << e->weights[0];
    EXPECT_TRUE(isWeightOf(e->weights[1], kActive * 600, kActive)) << e->weights[1];
    auto entries = errors();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]->severity, HTSev_NonFatal);
    EXPECT_EQ(entries[1]->severity, HTSev_NonFatal);
    EXPECT_NE(cached("multi.test"), nullptr);  // kept: its weights tell the story
}

TEST_F(HTTCPTest, ConnectToOneAddress) {
    Socket server(true);
    unsigned long peer = 0;

    // The port of the address wins over the default port.
    EXPECT_EQ(HTDoConnect(&net_, url("127.0.0.1", server.port()).c_str(), 1, &peer, NO), 0);
    EXPECT_GE(net_.socket, 0);
    EXPECT_EQ(peer, 0x7f000001ul);
    EXPECT_TRUE(fcntl(net_.socket, F_GETFD) & FD_CLOEXEC) << "a program started later inherits no connection";
    close(net_.socket);

    // An empty port is the default one, as the rules take it.
    for (const char* address : {"http://127.0.0.1/", "http://127.0.0.1:/"}) {
        EXPECT_EQ(HTDoConnect(&net_, address, static_cast<unsigned short>(server.port()), nullptr, NO), 0)
            << address;
        close(net_.socket);
    }

    // User information before the host is skipped; an '@' in the query is
    // none; trailing dots name the same host.
    const std::string here = "127.0.0.1:" + std::to_string(server.port());
    for (const std::string& address : {url("joe:pw@localhost", server.port()), url("LocalHost..", server.port()),
                                       url("127.0.0.1...", server.port()), "http://" + here + "?@127.0.0.2:1/",
                                       "http://" + here + "#@127.0.0.2:1/"}) {
        EXPECT_EQ(HTDoConnect(&net_, address.c_str(), 80, nullptr, NO), 0) << address;
        close(net_.socket);
    }
    net_.socket = -1;
    EXPECT_TRUE(errors().empty());
}

TEST_F(HTTCPTest, RefusedConnectToOneAddressIsFatalAndForgetsTheHost) {
    int port = refusedPort();
    sockaddr_in sin{};
    ASSERT_EQ(HTGetHostByName("localhost", &sin, NO), 1);

    EXPECT_EQ(HTDoConnect(&net_, url("localhost", port).c_str(), 80, nullptr, NO), -1);
    EXPECT_EQ(net_.socket, -1);
    EXPECT_EQ(net_.tries, 0);
    EXPECT_EQ(cached("localhost"), nullptr);
    auto entries = errors();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->element, HTErr_System);
    EXPECT_EQ(entries[0]->severity, HTSev_Fatal);
    EXPECT_STREQ(entries[0]->where, "connect");
    EXPECT_EQ(std::string(entries[0]->par),
              std::string("System call `connect' failed: ") + strerror(ECONNREFUSED));
}

// A refused connect to a numeric address finds no host cache to forget it
// in: the host-cache lines are traces, written only while tracing.
TEST_F(HTTCPTest, HostCacheLinesAreTracesOnly) {
    const int port = refusedPort();
    const int saved = HTTraceFlag;
    for (int mask : {0, 0xfff}) {
        HTTCP_clearCache();
        HTErrorFree(&request_);
        HTTraceFlag = mask;
        testing::internal::CaptureStderr();
        EXPECT_EQ(HTDoConnect(&net_, url("127.0.0.1", port).c_str(), 80, nullptr, NO), -1);
        HTTCPAddrWeights("w.test", 1);
        const std::string err = testing::internal::GetCapturedStderr();
        HTTraceFlag = saved;
        if (mask == 0) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_NE(err.find("HostCache... Remove host not done, no cache\n"), std::string::npos) << err;
            EXPECT_NE(err.find("HostCache... Weights not calculated, no cache\n"), std::string::npos) << err;
        }
    }
}

TEST_F(HTTCPTest, ConnectWithoutAUsableHost) {
    struct Case {
        const char* url;
        int element;
        const char* par;
    };
    const Case cases[] = {
        {"news:comp.infosystems", HTErr_NoHostName, nullptr},
        {"file:///doc.html", HTErr_NoHostName, nullptr},
        // What does not fit the grammar of an address is never connected to.
        {"http:///doc.html", HTErr_BadRequest, "http:///doc.html (the address has no \"//\" before its host)"},
        {"http://127.0.0.1:70000/", HTErr_BadRequest,
         "http://127.0.0.1:70000/ (the port of the address is not a number from 1 to 65535)"},
        {"http://127.0.0.1:0/", HTErr_BadRequest,
         "http://127.0.0.1:0/ (the port of the address is not a number from 1 to 65535)"},
        {"http://127.0.0.1:1:80/", HTErr_BadRequest, "http://127.0.0.1:1:80/ (the address names two ports)"},
        {"http://127.0.0.1:80:1/", HTErr_BadRequest, "http://127.0.0.1:80:1/ (the address names two ports)"},
        {"http://joe:pw@a@b@127.0.0.1:1/", HTErr_BadRequest,
         "http://joe:********@127.0.0.1:1/ (the user information of the address holds an '@')"},
        {"http://[::1]:8080/", HTErr_NoRemoteHost, "[::1] (an IPv6 address: connections are made over IPv4 only)"},
        {"http://joe@[::1]/", HTErr_NoRemoteHost, "[::1] (an IPv6 address: connections are made over IPv4 only)"},
    };
    for (const auto& c : cases) {
        net_.tries = 3;
        EXPECT_EQ(HTDoConnect(&net_, c.url, 80, nullptr, NO), -1) << c.url;
        EXPECT_EQ(net_.socket, -1) << c.url;
        auto entries = errors();
        ASSERT_EQ(entries.size(), 1u) << c.url;
        EXPECT_EQ(entries[0]->element, c.element) << c.url;
        EXPECT_EQ(entries[0]->severity, HTSev_Fatal) << c.url;
        EXPECT_STREQ(entries[0]->where, "HTDoConnect") << c.url;
        if (c.par) {
            EXPECT_STREQ(entries[0]->par, c.par) << c.url;
            EXPECT_EQ(net_.tries, 0) << c.url;
        }
        HTErrorFree(&request_);
    }
}

TEST_F(HTTCPTest, AcceptTakesAPendingConnection) {
    Socket server(true);
    Socket client(false);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(server.port()));
    sin.sin_addr.s_addr = loopback(1);
    ASSERT_EQ(connect(client.fd(), reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);

    net_.socket = server.fd();
    int soc = HTDoAccept(&net_);
    net_.socket = -1;
    ASSERT_GE(soc, 0);
    EXPECT_TRUE(fcntl(soc, F_GETFD) & FD_CLOEXEC);
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    ASSERT_EQ(getpeername(soc, reinterpret_cast<sockaddr*>(&peer), &length), 0);
    EXPECT_EQ(ntohs(peer.sin_port), client.port());
    EXPECT_TRUE(errors().empty());
    close(soc);

    EXPECT_EQ(HTDoAccept(&net_), -1);  // no socket
    EXPECT_TRUE(errors().empty());

    // A descriptor that is not open: the switch to non-blocking mode fails.
    int closed = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(closed, 0);
    close(closed);
    net_.socket = closed;
    EXPECT_EQ(HTDoAccept(&net_), -1);
    net_.socket = -1;
    auto entries = errors();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->element, HTErr_System);
    EXPECT_EQ(entries[0]->severity, HTSev_Fatal);
    EXPECT_STREQ(entries[0]->where, "fcntl");
    EXPECT_EQ(std::string(entries[0]->par), std::string("System call `fcntl' failed: ") + strerror(EBADF));
}

TEST_F(HTTCPTest, AcceptTimesOutAfterItsTries) {
    const int tries = HTAcceptTries;
    const unsigned int wait = HTAcceptWaitSeconds;
    EXPECT_EQ(tries, 30);
    EXPECT_EQ(wait, 1u);
    HTAcceptWaitSeconds = 0;

    Socket server(true);
    net_.socket = server.fd();
    EXPECT_EQ(HTDoAccept(&net_), -1);
    net_.socket = -1;
    HTAcceptWaitSeconds = wait;

    auto entries = errors();
    ASSERT_EQ(entries.size(), 31u);
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(entries[i]->element, HTErr_System);
        EXPECT_EQ(entries[i]->severity, HTSev_Warning);
        EXPECT_TRUE(entries[i]->ignore);
        EXPECT_STREQ(entries[i]->where, "accept");
    }
    EXPECT_EQ(entries[30]->element, HTErr_TimedOut);
    EXPECT_EQ(entries[30]->severity, HTSev_Fatal);
    EXPECT_FALSE(entries[30]->ignore);
    EXPECT_STREQ(entries[30]->where, "HTDoAccept");
}

TEST_F(HTTCPTest, PeerNameOfALoopbackConnection) {
    Socket server(true);
    int soc = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(soc, 0);
    EXPECT_EQ(HTPeerName(soc), nullptr);  // not connected

    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(server.port()));
    sin.sin_addr.s_addr = loopback(1);
    ASSERT_EQ(connect(soc, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
    char* name = HTPeerName(soc);
    close(soc);
    ASSERT_NE(name, nullptr);

    // The name leads back to the loopback address.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* answer = nullptr;
    ASSERT_EQ(getaddrinfo(name, nullptr, &hints, &answer), 0) << name;
    bool found = false;
    for (addrinfo* ai = answer; ai; ai = ai->ai_next)
        found = found || reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr == loopback(1);
    freeaddrinfo(answer);
    EXPECT_TRUE(found) << name;
    free(name);
}

class HTTCPMailTest : public ::testing::Test {
protected:
    void SetUp() override {
        HTTCP_resetMailAddress();
        HTTCP_resetHostName();
        HTSetHostName("alpha.corp.lan");
    }
    void TearDown() override {
        HTTCP_resetMailAddress();
        HTTCP_resetHostName();
    }
    ScopedEnv env_;
};

TEST_F(HTTCPMailTest, LoginNameAtTheFullHostName) {
    env_.set("LOGNAME", nullptr);
    env_.set("USER", "joe");
    EXPECT_STREQ(HTGetMailAddress(), "joe@alpha.corp.lan");

    env_.set("USER", "ann");
    EXPECT_STREQ(HTGetMailAddress(), "joe@alpha.corp.lan");  // kept

    HTTCP_resetMailAddress();
    env_.set("LOGNAME", "bob");
    EXPECT_STREQ(HTGetMailAddress(), "bob@alpha.corp.lan");  // LOGNAME first

    HTSetMailAddress("webmaster@corp.lan");
    EXPECT_STREQ(HTGetMailAddress(), "webmaster@corp.lan");
    HTSetMailAddress("");  // ignored
    HTSetMailAddress(nullptr);
    EXPECT_STREQ(HTGetMailAddress(), "webmaster@corp.lan");
}

}  // namespace
