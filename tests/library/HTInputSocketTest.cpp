// The input socket read from real sockets fed in pieces by a child process,
// and the NetToText stream.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <csignal>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "HTFormat.h"
#include "TestStreams.h"

namespace {

// Joins the pieces with " | " and writes CR and LF as a backslash and a letter. For example,
// {"a\r", "\nb"} shows as a\r | \nb, so a failure shows where the reads were cut.
std::string describe(const Pieces& pieces) {
    std::string s;
    for (const std::string& p : pieces) {
        if (!s.empty()) s += " | ";
        for (char c : p) s += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return s;
}

// The lines a reader gives until NULL; "<NULL>" closes the list.
std::vector<std::string> all_lines(HTInputSocket* isoc, char* (*reader)(HTInputSocket*), int limit = 20) {
    std::vector<std::string> lines;
    // The limit stops a reader that never returns NULL from looping forever. Each line is heap
    // memory the caller frees.
    for (int i = 0; i < limit; ++i) {
        char* line = reader(isoc);
        if (!line) {
            lines.push_back("<NULL>");
            break;
        }
        lines.push_back(line);
        free(line);
    }
    return lines;
}

using Lines = std::vector<std::string>;

// What HTInputSocket_readHeader takes from the input: the section's lines
// (continuations joined), how it ended, and the lines left after it.
struct SectionRead {
    Lines lines;
    // How the header read ended: complete, partial or bad field.
    HTMIMEHeaderCheck state;
    Lines after;
    // A defaulted comparison lets EXPECT_EQ compare whole reads, including what getLine finds
    // afterwards.
    bool operator==(const SectionRead&) const = default;
};

SectionRead read_section(HTInputSocket* isoc) {
    HTMIMEHeaderReader reader;
    SectionRead got;
    got.state = HTInputSocket_readHeader(isoc, &reader);
    // The returned state must agree with the reader's own record of it.
    EXPECT_EQ(got.state, reader.state());
    for (const HTMIMELine& line : reader.lines()) got.lines.push_back(line.text);
    // Reading on with getLine shows what the section reader left unread.
    got.after = all_lines(isoc, HTInputSocket_getLine);
    return got;
}

// Gives gtest a readable print of SectionRead for failure messages.
std::ostream& operator<<(std::ostream& out, const SectionRead& read) {
    out << "state " << read.state << ", lines";
    for (const std::string& line : read.lines) out << " [" << line << "]";
    out << ", after";
    for (const std::string& line : read.after) out << " [" << line << "]";
    return out;
}

}  // namespace

TEST(HTInputSocket, LinesSurviveEverySplitOfTheData) {
    struct Case {
        const char* data;
        char* (*reader)(HTInputSocket*);
        Lines want;
    };
    const Case cases[] = {
        {"GET /a HTTP/1.0\r\nHost: x\r\n\r\n", HTInputSocket_getLine, {"GET /a HTTP/1.0", "Host: x", "", "<NULL>"}},
        {"Host: a\r\n b\r\n\r\n", HTInputSocket_getLine, {"Host: a", " b", "", "<NULL>"}},
        {"abc\rdef\n", HTInputSocket_getLine, {"abc\rdef", "<NULL>"}},
        {"one\ntwo", HTInputSocket_getLine, {"one", "two", "<NULL>"}},
        {"one\n", HTInputSocket_getLine, {"one", "<NULL>"}},
        {"a\r\r\n", HTInputSocket_getLine, {"a\r", "<NULL>"}},
        {"tail\r", HTInputSocket_getLine, {"tail\r", "<NULL>"}},
        {"h\xe9\xff\x80\n", HTInputSocket_getLine, {"h\xe9\xff\x80", "<NULL>"}},
    };
    for (const Case& c : cases) {
        // Each case is replayed under every way every_split cuts the data into reads, so no result
        // may depend on where a read ends.
        for (const Pieces& pieces : every_split(c.data)) {
            Feeder feed(pieces);
            HTInputSocket* isoc = HTInputSocket_new(feed.fd());
            EXPECT_EQ(all_lines(isoc, c.reader), c.want) << describe(pieces);
            HTInputSocket_free(isoc);
        }
    }
}

// A header section is read by the one reader of header sections, whatever
// the reads: continuation lines joined, up to the line that ends it, and
// what follows stays for the next reader.
TEST(HTInputSocket, HeaderSectionsSurviveEverySplitOfTheData) {
    using enum HTMIMEHeaderCheck;
    struct Case {
        const char* data;
        SectionRead want;
    };
    const Case cases[] = {
        {"Host: a\r\n b\r\n\r\n", {{"Host: a b"}, MIME_HEADER_COMPLETE, {"<NULL>"}}},
        {"A: 1\r\n\tx\r\n y\nB: 2\r\n\r\nbody", {{"A: 1\tx y", "B: 2"}, MIME_HEADER_COMPLETE, {"body", "<NULL>"}}},
        {"\n\r\n", {{}, MIME_HEADER_COMPLETE, {"", "<NULL>"}}},
        {"A: 1\r\n \t\r\nB: 2\r\n\r\n", {{}, MIME_HEADER_BAD_FIELD, {"", "B: 2", "", "<NULL>"}}},
        {"A: 1\r\nB: 2", {{"A: 1", "B: 2"}, MIME_HEADER_PARTIAL, {"<NULL>"}}},  // the data ended first
        {"A : 1\r\nB: 2\r\n\r\n", {{}, MIME_HEADER_BAD_FIELD, {"B: 2", "", "<NULL>"}}},
    };
    for (const Case& c : cases) {
        for (const Pieces& pieces : every_split(c.data)) {
            Feeder feed(pieces);
            HTInputSocket* isoc = HTInputSocket_new(feed.fd());
            EXPECT_EQ(read_section(isoc), c.want) << describe(pieces);
            HTInputSocket_free(isoc);
        }
    }
}

TEST(HTInputSocket, ANulByteStopsEveryLineRead) {
    // The explicit length keeps the NUL in the data. The line before it still comes back, but
    // getLine stops at the NUL and keeps returning NULL. getCharacter then gives 0, showing the
    // NUL was not consumed.
    for (const Pieces& pieces : every_split(std::string("ok\nab\0cd\n", 9))) {
        Feeder feed(pieces);
        HTInputSocket* isoc = HTInputSocket_new(feed.fd());
        EXPECT_EQ(all_lines(isoc, HTInputSocket_getLine), (Lines{"ok", "<NULL>"})) << describe(pieces);
        EXPECT_EQ(HTInputSocket_getLine(isoc), nullptr);
        EXPECT_EQ(HTInputSocket_getCharacter(isoc), 0);  // the NUL stayed unread
        HTInputSocket_free(isoc);
    }
}

TEST(HTInputSocket, GetCharacterGivesEveryByteButCR) {
    std::string data;
    // All 256 byte values, followed by text with a lone CR. getCharacter drops every CR, even one
    // not followed by LF. A NUL comes back as 0, which is not negative, so the loop goes on to -1
    // at the end with no error kept.
    for (int i = 0; i < 256; ++i) data += static_cast<char>(i);
    data += "abc\rdef\n";
    std::string want;
    for (char c : data)
        if (c != '\r') want += c;
    const Pieces splits[] = {{data}, {data.substr(0, 13), data.substr(13)}, {data.substr(0, 100), data.substr(100)}};
    for (const Pieces& pieces : splits) {
        Feeder feed(pieces);
        HTInputSocket* isoc = HTInputSocket_new(feed.fd());
        std::string got;
        int c;
        while ((c = HTInputSocket_getCharacter(isoc)) >= 0) got += static_cast<char>(c);
        EXPECT_EQ(got, want);
        EXPECT_EQ(HTInputSocket_getCharacter(isoc), -1);
        EXPECT_EQ(isoc->error, 0);
        HTInputSocket_free(isoc);
    }
}

TEST(HTInputSocket, GetBlockHandsOutTheBufferedBytesFirst) {
    // After getLine has buffered "line\n" and the six bytes after it, the first getBlock call
    // hands over all six at once and writes 6 into length, although 2 was asked. The next call
    // finds the end: NULL, with length 0.
    Feeder feed({std::string("line\nrest\0\xff", 11)}, SOCK_STREAM);
    HTInputSocket* isoc = HTInputSocket_new(feed.fd());
    char* line = HTInputSocket_getLine(isoc);
    EXPECT_STREQ(line, "line");
    free(line);
    int length = 2;  // buffered bytes come all at once, whatever was asked
    char* block = HTInputSocket_getBlock(isoc, &length);
    ASSERT_EQ(length, 6);
    EXPECT_EQ(std::string(block, 6), std::string("rest\0\xff", 6));
    length = 100;
    EXPECT_EQ(HTInputSocket_getBlock(isoc, &length), nullptr);
    EXPECT_EQ(length, 0);
    HTInputSocket_free(isoc);
}

TEST(HTInputSocket, GetBlockReadsAtMostTheWantedSize) {
    Feeder feed({"0123456789"}, SOCK_STREAM);
    HTInputSocket* isoc = HTInputSocket_new(feed.fd());
    std::string got;
    int length = 4;
    // A fresh read returns at most length bytes and leaves nothing buffered, so after the last
    // block getCharacter finds the end.
    while (char* block = HTInputSocket_getBlock(isoc, &length)) {
        EXPECT_LE(length, 4);
        got.append(block, static_cast<size_t>(length));
        length = 4;
    }
    EXPECT_EQ(got, "0123456789");
    EXPECT_EQ(HTInputSocket_getCharacter(isoc), -1);  // fresh blocks do not stay buffered
    HTInputSocket_free(isoc);
}

TEST(HTInputSocket, ReadBodyTakesTheBodyAndNoMoreWithinItsTime) {
    struct Case {
        const char* name;
        std::string sent;
        bool writer_stays;  // the sender keeps its end open afterwards
        long long length;
        bool refuse;  // the taker refuses every block after the first
        HTBodyResult want;
        size_t taken;      // bytes taken
        std::string left;  // what a later read finds
    };
    const std::string big(10000, 'x');
    // The third readBody argument is the time, one second, as the next test's comment describes.
    // "whole" stops after its 6 bytes and leaves "NEXT" for getBlock. "ends early" is cut at EOF
    // at once. "stalls" is cut after about a second with ETIMEDOUT kept. "refused" ends when the
    // taker rejects the second block, after taking the first, INPUT_BUFFER_SIZE bytes long.
    const Case cases[] = {
        {"whole", "abcdefNEXT", true, 6, false, HT_BODY_WHOLE, 6, "NEXT"},
        {"whole, in blocks", big, false, 10000, false, HT_BODY_WHOLE, 10000, ""},
        {"ends early", "abc", false, 6, false, HT_BODY_CUT, 3, ""},
        {"stalls", "abc", true, 6, false, HT_BODY_CUT, 3, ""},
        {"refused", big, false, 10000, true, HT_BODY_REFUSED, INPUT_BUFFER_SIZE, ""},
    };
    for (const Case& c : cases) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        timeval guard{8, 0};  // a reader that never gives up fails the case, not the run
        setsockopt(sv[0], SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
        // Everything is written before reading starts, including the 10000-byte body.
        ASSERT_EQ(write(sv[1], c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
        // Shutting the write side gives the reader EOF, so a short body is cut at once instead of
        // timing out.
        if (!c.writer_stays) shutdown(sv[1], SHUT_WR);
        HTInputSocket* isoc = HTInputSocket_new(sv[0]);
        struct Taker {
            std::string taken;
            bool refuse;
        } taker{"", c.refuse};
        // The lambda captures nothing, so it converts to the plain function pointer readBody
        // takes. Its state travels through the context argument.
        auto take = [](void* context, const char* block, int length) -> BOOL {
            auto* t = static_cast<Taker*>(context);
            if (t->refuse && !t->taken.empty()) return NO;
            t->taken.append(block, static_cast<size_t>(length));
            return YES;
        };
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(HTInputSocket_readBody(isoc, c.length, 1, take, &taker), c.want) << c.name;
        auto spent = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(taker.taken, c.sent.substr(0, c.taken)) << c.name;
        // Only a stalled body waits, and for its time alone.
        const bool stalled = c.writer_stays && c.want == HT_BODY_CUT;
        EXPECT_EQ(isoc->error, stalled ? ETIMEDOUT : 0) << c.name;
        EXPECT_LT(spent, std::chrono::milliseconds(stalled ? 4000 : 900)) << c.name;
        EXPECT_GE(spent, std::chrono::milliseconds(stalled ? 900 : 0)) << c.name;
        // Closes the sending side for every case, so the leftover read below ends at EOF instead
        // of waiting.
        shutdown(sv[1], SHUT_WR);
        // A refused body may leave an undefined amount unread, so its leftovers are not checked.
        if (c.want != HT_BODY_REFUSED) {
            std::string left;
            int length = 100;
            while (char* block = HTInputSocket_getBlock(isoc, &length)) {
                left.append(block, static_cast<size_t>(length));
                length = 100;
            }
            EXPECT_EQ(left, c.left) << c.name;
        }
        HTInputSocket_free(isoc);
        close(sv[0]);
        close(sv[1]);
    }
}

TEST(HTInputSocket, ABodyThatKeepsComingBuysTimeAndADripDoesNot) {
    // One second, and one more for every HT_BODY_MIN_RATE bytes that come:
    // a body sent in pieces for 2.5 seconds at six times that rate comes
    // whole; one at a fifth of it is cut at its second, or soon after. What
    // came fast buys no stall: a body that stops after a quick start is cut
    // a second after its last piece, long before the 21 seconds it bought.
    struct Case {
        const char* name;
        size_t piece;  // bytes every tenth of a second
        long long sent;  // after these the sender stays silent, its end open
        long long length;
        HTBodyResult want;
        int at_least_ms, below_ms;  // the time it takes
    };
    const Case cases[] = {
        {"steady", 300, 7500, 7500, HT_BODY_WHOLE, 2000, 4000},
        {"drip", 10, 1000, 1000, HT_BODY_CUT, 900, 2000},
        {"fast, then a stall", 2500, 10000, 20000, HT_BODY_CUT, 1200, 4000},
    };
    for (const Case& c : cases) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        // The child writes one piece every 100 ms. It exits quietly once the reader is gone, and
        // otherwise keeps its end open, so the silence is a stall, not EOF.
        pid_t writer = fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            close(sv[0]);
            const std::string piece(c.piece, 'x');
            for (long long sent = 0; sent < c.sent; sent += static_cast<long long>(c.piece)) {
                if (write(sv[1], piece.data(), piece.size()) < 0) _exit(0);
                usleep(100000);
            }
            for (;;) pause();  // until the test ends it
        }
        // Only the child may hold the write end, or the parent's copy would also hide an EOF.
        close(sv[1]);
        HTInputSocket* isoc = HTInputSocket_new(sv[0]);
        long long taken = 0;
        auto take = [](void* context, const char*, int length) -> BOOL {
            *static_cast<long long*>(context) += length;
            return YES;
        };
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(HTInputSocket_readBody(isoc, c.length, 1, take, &taken), c.want) << c.name;
        auto spent = std::chrono::steady_clock::now() - started;
        // Exactly the whole length is taken exactly when the result is WHOLE.
        EXPECT_EQ(taken == c.length, c.want == HT_BODY_WHOLE) << c.name << " " << taken;
        EXPECT_GE(spent, std::chrono::milliseconds(c.at_least_ms)) << c.name;
        EXPECT_LT(spent, std::chrono::milliseconds(c.below_ms)) << c.name;
        HTInputSocket_free(isoc);
        close(sv[0]);
        // Ends the pausing child and reaps it, so no process outlives the case.
        kill(writer, SIGKILL);
        waitpid(writer, nullptr, 0);
    }
}

// The time the taker spends with a block is not the client's: bytes that
// came meanwhile are read, however long it took; a client that then stalls
// is cut by its own time, counted from when the taker was done.
TEST(HTInputSocket, ABodyIsNotCutForTheTimeItsTakerSpends) {
    struct Case {
        const char* name;
        bool rest_comes;  // the rest of the body arrives while the taker is busy
        HTBodyResult want;
        int at_least_ms, below_ms;
    };
    const Case cases[] = {
        {"the rest waiting", true, HT_BODY_WHOLE, 1500, 2400},
        {"the client stalls afterwards", false, HT_BODY_CUT, 2400, 4500},
    };
    for (const Case& c : cases) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        const std::string half(100, 'x');
        ASSERT_EQ(write(sv[1], half.data(), half.size()), static_cast<ssize_t>(half.size()));
        HTInputSocket* isoc = HTInputSocket_new(sv[0]);
        struct Taker {
            int writer;
            bool rest_comes;
            long long taken = 0;
        } taker{sv[1], c.rest_comes};
        // Slow with the first block, as a script or an origin may be.
        auto take = [](void* context, const char*, int length) -> BOOL {
            auto* t = static_cast<Taker*>(context);
            if (t->taken == 0) {
                // If the rest cannot be sent, the case refuses the block rather than waiting for
                // data that will never come.
                if (t->rest_comes && write(t->writer, std::string(100, 'y').data(), 100) != 100) return NO;
                usleep(1500000);
            }
            t->taken += length;
            return YES;
        };
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(HTInputSocket_readBody(isoc, 200, 1, take, &taker), c.want) << c.name;
        auto spent = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(taker.taken, c.want == HT_BODY_WHOLE ? 200 : 100) << c.name;
        EXPECT_GE(spent, std::chrono::milliseconds(c.at_least_ms)) << c.name;
        EXPECT_LT(spent, std::chrono::milliseconds(c.below_ms)) << c.name;
        HTInputSocket_free(isoc);
        close(sv[0]);
        close(sv[1]);
    }
}

TEST(HTInputSocket, RefillDiscardsTheBufferAndReadsOnce) {
    Feeder feed({"first", "second"});
    HTInputSocket* isoc = HTInputSocket_new(feed.fd());
    // Reading one character buffers "first". refill throws away the unread "irst" and does a
    // single read, which gets the 6 bytes of "second". At the end it returns 0, and for a null
    // record -1.
    EXPECT_EQ(HTInputSocket_getCharacter(isoc), 'f');
    EXPECT_EQ(HTInputSocket_refill(isoc), 6);
    char* line = HTInputSocket_getLine(isoc);
    EXPECT_STREQ(line, "second");
    free(line);
    EXPECT_EQ(HTInputSocket_refill(isoc), 0);
    EXPECT_EQ(HTInputSocket_refill(nullptr), -1);
    HTInputSocket_free(isoc);
}

TEST(HTInputSocket, StatusLineIsRecognisedWhereverTheReadsSplitIt) {
    const std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>";
    for (const Pieces& pieces : every_split(reply)) {
        Feeder feed(pieces);
        HTInputSocket* isoc = HTInputSocket_new(feed.fd());
        // The status line must come out whole wherever it is cut, and the header section after it
        // must be read as usual.
        char* status = HTInputSocket_getStatusLine(isoc);
        EXPECT_STREQ(status, "HTTP/1.0 200 OK") << describe(pieces);
        free(status);
        EXPECT_EQ(read_section(isoc), (SectionRead{{"Content-Type: text/html"}, MIME_HEADER_COMPLETE, {"<p>", "<NULL>"}}))
            << describe(pieces);
        HTInputSocket_free(isoc);
    }
}

// A reply that begins like a status line gives its first line, to be read
// as one, whether it fits or not.
TEST(HTInputSocket, ALineMeantAsAStatusLineIsGivenWhetherOrNotItFits) {
    struct Case {
        const char* data;
        const char* status;
    };
    const Case cases[] = {
        {"HTTP/1.0\nfoo\n", "HTTP/1.0"},
        {"HTTP/1.0 OK\r\n\r\n", "HTTP/1.0 OK"},
        {"HTTP/1.0 2000 OK\r\n\r\n", "HTTP/1.0 2000 OK"},
        {"ICY 200 OK\r\n\r\n", "ICY 200 OK"},
    };
    for (const Case& c : cases) {
        for (const Pieces& pieces : every_split(c.data)) {
            Feeder feed(pieces);
            HTInputSocket* isoc = HTInputSocket_new(feed.fd());
            char* status = HTInputSocket_getStatusLine(isoc);
            EXPECT_STREQ(status, c.status) << describe(pieces);
            free(status);
            HTInputSocket_free(isoc);
        }
    }
}

TEST(HTInputSocket, AnythingElseIsNoStatusLineAndStaysUnread) {
    struct Case {
        const char* data;
        Lines then;
    };
    const Case cases[] = {
        {"<HTML><HEAD><TITLE>x</TITLE></HEAD>\n", {"<HTML><HEAD><TITLE>x</TITLE></HEAD>", "<NULL>"}},
        {"HTTP", {"HTTP", "<NULL>"}},
        {"hi", {"hi", "<NULL>"}},
        {"Chapter 1\n", {"Chapter 1", "<NULL>"}},
    };
    for (const Case& c : cases) {
        for (const Pieces& pieces : every_split(c.data)) {
            Feeder feed(pieces);
            HTInputSocket* isoc = HTInputSocket_new(feed.fd());
            // Besides giving NULL, the check consumes nothing: getLine then finds the same data.
            // Even "HTTP" alone is not enough.
            EXPECT_EQ(HTInputSocket_getStatusLine(isoc), nullptr) << describe(pieces);
            EXPECT_EQ(all_lines(isoc, HTInputSocket_getLine), c.then) << describe(pieces);
            HTInputSocket_free(isoc);
        }
    }
}

TEST(HTInputSocket, AShortStatusLineAtTheEndOfTheDataIsStillOne) {
    // No newline arrives, but the end of the data completes "HTTP/1.0 204". A second call finds
    // nothing left and gives NULL.
    Feeder feed({"HTTP/1.0 2", "04"});
    HTInputSocket* isoc = HTInputSocket_new(feed.fd());
    char* status = HTInputSocket_getStatusLine(isoc);
    EXPECT_STREQ(status, "HTTP/1.0 204");
    free(status);
    EXPECT_EQ(HTInputSocket_getStatusLine(isoc), nullptr);
    HTInputSocket_free(isoc);
}

TEST(HTInputSocket, SeemsBinaryLooksAtTheFirstTwentyBytes) {
    struct Case {
        int high_at;  // 1-based position of the only byte with the high bit; 0 for none
        BOOL want;
    };
    // Only a high-bit byte among the first 20 counts: position 20 gives YES, 21 gives NO. Data
    // with no bytes gives NO.
    const Case cases[] = {{0, NO}, {1, YES}, {20, YES}, {21, NO}, {30, NO}};
    for (const Case& c : cases) {
        std::string data(100, 'a');
        if (c.high_at) data[static_cast<size_t>(c.high_at - 1)] = '\xe9';
        Feeder feed({data});
        HTInputSocket* isoc = HTInputSocket_new(feed.fd());
        EXPECT_EQ(HTInputSocket_seemsBinary(isoc), c.want) << c.high_at;
        // Asking for 0 bytes still yields all 100 buffered bytes. This shows the check read ahead
        // without consuming anything.
        int length = 0;
        HTInputSocket_getBlock(isoc, &length);
        EXPECT_EQ(length, 100) << "the test consumes nothing";
        HTInputSocket_free(isoc);
    }
    Feeder empty({});
    HTInputSocket* isoc = HTInputSocket_new(empty.fd());
    EXPECT_EQ(HTInputSocket_seemsBinary(isoc), NO);
    HTInputSocket_free(isoc);
}

TEST(HTInputSocket, ALineReachingTheBoundIsReturned) {
    // A line of exactly HT_MAX_LINE_LENGTH characters is accepted. It comes in 4096-byte reads,
    // and a CR ending one read with its LF in the next still counts as one CRLF.
    const std::string body(HT_MAX_LINE_LENGTH, 'a');
    Pieces pieces;
    for (size_t at = 0; at < body.size(); at += 4096) pieces.push_back(body.substr(at, 4096));
    pieces.push_back("\r");  // the CR alone at the end of a read, its LF in the next
    pieces.push_back("\nnext\n");
    Feeder feed(pieces);
    HTInputSocket* isoc = HTInputSocket_new(feed.fd());
    char* line = HTInputSocket_getLine(isoc);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(std::string(line), body);
    free(line);
    line = HTInputSocket_getLine(isoc);
    EXPECT_STREQ(line, "next");
    free(line);
    HTInputSocket_free(isoc);
}

TEST(HTInputSocket, ALongerLineEndsTheReading) {
    // One character over the bound gives NULL with EMSGSIZE kept, with or without a newline after
    // it. Every reader then reports the end, so the cut-off rest never reappears as data. The
    // third case sends ten times the bound with no newline at all.
    const std::string big(HT_MAX_LINE_LENGTH + 1, 'a');
    const std::string cases[] = {
        big + "\nnext\n",
        big,  // cut by the end of the data
        std::string(10 * HT_MAX_LINE_LENGTH, 'z'),  // memory stays bounded
    };
    for (const std::string& data : cases) {
        Pieces pieces;
        for (size_t at = 0; at < data.size(); at += 4000) pieces.push_back(data.substr(at, 4000));
        Feeder feed(pieces);
        HTInputSocket* isoc = HTInputSocket_new(feed.fd());
        EXPECT_EQ(HTInputSocket_getLine(isoc), nullptr);
        EXPECT_EQ(isoc->error, EMSGSIZE);
        // The rest of the line is not taken for a line of its own.
        EXPECT_EQ(HTInputSocket_getLine(isoc), nullptr);
        EXPECT_EQ(HTInputSocket_getStatusLine(isoc), nullptr);
        EXPECT_EQ(HTInputSocket_getCharacter(isoc), -1);
        int length = 10;
        EXPECT_EQ(HTInputSocket_getBlock(isoc, &length), nullptr);
        HTInputSocket_free(isoc);
    }
}

TEST(HTInputSocket, AReadErrorLooksLikeTheEndAndIsKept) {
    // The test expects reads on failing_descriptor to fail with EISDIR. The error looks like the
    // end to every reader and stays kept in isoc->error.
    int fd = failing_descriptor();
    ASSERT_GE(fd, 0);
    HTInputSocket* isoc = HTInputSocket_new(fd);
    EXPECT_EQ(HTInputSocket_getLine(isoc), nullptr);
    EXPECT_EQ(isoc->error, EISDIR);
    EXPECT_EQ(HTInputSocket_getCharacter(isoc), -1);
    EXPECT_EQ(HTInputSocket_getStatusLine(isoc), nullptr);
    EXPECT_EQ(HTInputSocket_seemsBinary(isoc), NO);
    EXPECT_EQ(HTInputSocket_refill(isoc), -1);
    int length = 10;
    EXPECT_EQ(HTInputSocket_getBlock(isoc, &length), nullptr);
    EXPECT_EQ(length, 0);
    HTInputSocket_free(isoc);
    close(fd);
}

TEST(HTInputSocket, ReadsInterruptedByASignalAreRetried) {
    {
        // While the read waits, an alarm 50 ms in interrupts it. The read must be retried: exactly
        // one alarm is seen, the full data still arrives, and no error is kept.
        Feeder feed({"late line\r\n"}, SOCK_STREAM, 300);
        HTInputSocket* isoc = HTInputSocket_new(feed.fd());
        InterruptingAlarm alarm(50);
        char* line = HTInputSocket_getLine(isoc);
        EXPECT_STREQ(line, "late line");
        free(line);
        EXPECT_EQ(alarms_seen, 1);
        EXPECT_EQ(isoc->error, 0);
        HTInputSocket_free(isoc);
    }
    {
        Feeder feed({"xy"}, SOCK_STREAM, 300);
        HTInputSocket* isoc = HTInputSocket_new(feed.fd());
        InterruptingAlarm alarm(50);
        int length = 10;
        char* block = HTInputSocket_getBlock(isoc, &length);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(std::string(block, static_cast<size_t>(length)), "xy");
        EXPECT_EQ(alarms_seen, 1);
        HTInputSocket_free(isoc);
    }
}

TEST(HTInputSocket, NullRecordsGiveNeutralResults) {
    // A null record gives NULL, PARTIAL, NO or -1, and freeing it does nothing.
    EXPECT_EQ(HTInputSocket_getLine(nullptr), nullptr);
    HTMIMEHeaderReader reader;
    EXPECT_EQ(HTInputSocket_readHeader(nullptr, &reader), MIME_HEADER_PARTIAL);
    EXPECT_EQ(HTInputSocket_getStatusLine(nullptr), nullptr);
    EXPECT_EQ(HTInputSocket_seemsBinary(nullptr), NO);
    EXPECT_EQ(HTInputSocket_getCharacter(nullptr), -1);
    EXPECT_EQ(HTInputSocket_refill(nullptr), -1);
    HTInputSocket_free(nullptr);
}

TEST(HTInputSocket, SideBufferStaysEmpty) {
    // Descriptor -1 is never read here. The test expects a text pointer that stays null until
    // buffering starts, a side buffer of 2000 bytes once started, and an empty string with length
    // 0 after stopping.
    HTInputSocket* isoc = HTInputSocket_new(-1);
    char* text = nullptr;
    EXPECT_EQ(HTInputSocket_getBuffer(isoc, &text), 0);
    EXPECT_EQ(text, nullptr);  // no side buffer yet
    HTInputSocket_startBuffering(isoc);
    EXPECT_EQ(isoc->buffering, YES);
    EXPECT_EQ(isoc->side_buffer_size, 2000);
    HTInputSocket_stopBuffering(isoc);
    EXPECT_EQ(isoc->buffering, NO);
    EXPECT_EQ(HTInputSocket_getBuffer(isoc, &text), 0);
    EXPECT_STREQ(text, "");
    HTInputSocket_free(isoc);
}

TEST(HTOutputBinary, CopiesTheRestOfTheSocketIntoAFile) {
    std::string data;
    // i * 7 bytes cover every byte value. The three reads split the data unevenly, and reading
    // back one byte more than was sent would reveal any extra output.
    for (int i = 0; i < 10000; ++i) data += static_cast<char>(i * 7);
    Feeder feed({data.substr(0, 3), data.substr(3, 5000), data.substr(5003)}, SOCK_STREAM);
    FILE* fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    char buffer[INPUT_BUFFER_SIZE];
    // The caller's buffer of INPUT_BUFFER_SIZE bytes carries the copy from the descriptor into the
    // file. Success gives 0; a failing read below gives 2.
    EXPECT_EQ(HTOutputBinary(buffer, feed.fd(), fp), 0);
    rewind(fp);
    std::string got(data.size() + 1, '\0');
    got.resize(fread(got.data(), 1, got.size(), fp));
    EXPECT_EQ(got, data);
    fclose(fp);

    int fd = failing_descriptor();
    fp = tmpfile();
    EXPECT_EQ(HTOutputBinary(buffer, fd, fp), 2);
    fclose(fp);
    close(fd);
}

TEST(HTNetToText, TurnsCRLFIntoLFAndKeepsOtherCRs) {
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {"a\r\nb\rc\r", "a\nb\rc"},  // the final CR waits for its successor and is dropped
        {"\r\r\n", "\r\n"},
        {"x\n\r\n\n", "x\n\n\n"},
        {std::string("\0\r\xff\r\n", 5), std::string("\0\r\xff\n", 4)},
    };
    for (const Case& c : cases) {
        // Fed one character at a time, as a block and as strings.
        for (int how = 0; how < 3; ++how) {
            if (how == 2 && c.in.find('\0') != std::string::npos) continue;  // strings hold no NUL
            StreamRecord rec;
            HTStream* s = HTNetToText(new RecordingStream(&rec));
            EXPECT_STREQ(s->name(), "NetToText");
            if (how == 0) {
                for (char ch : c.in) s->put_character(ch);
            } else if (how == 1) {
                s->write(c.in.data(), static_cast<int>(c.in.size()));
            } else {
                // One put_string per character checks that a waiting CR is held across calls as
                // well.
                for (char ch : c.in) s->put_string(std::string(1, ch).c_str());
            }
            s->free();
            EXPECT_EQ(rec.data, c.want) << how;
            // free reaches the target exactly once, and abort never.
            EXPECT_EQ(rec.frees, 1);
            EXPECT_EQ(rec.aborts, 0);
        }
    }
}

TEST(HTNetToText, AbortPassesTheValueOn) {
    StreamRecord rec;
    HTStream* s = HTNetToText(new RecordingStream(&rec));
    // The waiting CR is dropped. "ab" has already reached the target, and the abort value goes on
    // unchanged, with no free.
    s->put_string("ab\r");
    s->abort(-7);
    EXPECT_EQ(rec.data, "ab");
    EXPECT_EQ(rec.aborts, 1);
    EXPECT_EQ(rec.abort_value, -7);
    EXPECT_EQ(rec.frees, 0);
}
