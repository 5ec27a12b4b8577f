// The one reading of an origin's status line.
#include "HTTPReply.h"

#include <gtest/gtest.h>

#include <string>

TEST(HTTPReply, AStatusLineIsTheVersionOneBlankThreeDigitsAndTheReason) {
    struct Case { std::string line; bool ok; int major, minor, code; const char* reason; };
    const Case cases[] = {
        {"HTTP/1.0 200 OK", true, 1, 0, 200, "OK"},
        {"HTTP/1.1 404 Not Found", true, 1, 1, 404, "Not Found"},
        {"HTTP/1.0 302", true, 1, 0, 302, ""},
        {"HTTP/1.0 204 ", true, 1, 0, 204, ""},
        {"HTTP/1.0 200 caf\xc3\xa9\tand more", true, 1, 0, 200, "caf\xc3\xa9\tand more"},
        {"HTTP/1.0 100 Continue", true, 1, 0, 100, "Continue"},
        {"HTTP/1.0 599 Last", true, 1, 0, 599, "Last"},
        {"HTTP/1.0 600 Past", false, 0, 0, 0, nullptr},
        {"HTTP/1.0 099 Before", false, 0, 0, 0, nullptr},
        {"HTTP/1.0 4294967598 Moved", false, 0, 0, 0, nullptr},
        {"HTTP/1.0 4294967496 OK", false, 0, 0, 0, nullptr},
        {"HTTP/1.0 2000 OK", false, 0, 0, 0, nullptr},
        {"HTTP/1.0 20 OK", false, 0, 0, 0, nullptr},
        {"HTTP/1.0 -200 OK", false, 0, 0, 0, nullptr},
        {"HTTP/1.0 +200 OK", false, 0, 0, 0, nullptr},
        {"HTTP/1.0\t200 OK", false, 0, 0, 0, nullptr},
        {"HTTP/1.0  200 OK", false, 0, 0, 0, nullptr},
        {"HTTP/1.0 200\tOK", false, 0, 0, 0, nullptr},
        {"HTTP/1.0 200OK", false, 0, 0, 0, nullptr},
        {"ICY 200 OK", false, 0, 0, 0, nullptr},
        {"http/1.0 200 OK", false, 0, 0, 0, nullptr},
        {"HTTP/10 200 OK", false, 0, 0, 0, nullptr},
        {"HTTP/1.10 200 OK", false, 0, 0, 0, nullptr},
        {"HTTP/1.0 200 O\x01K", false, 0, 0, 0, nullptr},
        {"HTTP/1.0 200 OK\x7f", false, 0, 0, 0, nullptr},
        {"HTTP/1.0 200 OK\r", false, 0, 0, 0, nullptr},
        {std::string("HTTP/1.0 200 O\0K", 16), false, 0, 0, 0, nullptr},
        {"", false, 0, 0, 0, nullptr},
        {"<html>", false, 0, 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        HTStatusLine status{-1, -1, -1, nullptr};
        EXPECT_EQ(static_cast<bool>(HTReadStatusLine(c.line.data(), c.line.size(), &status)), c.ok) << c.line;
        if (!c.ok) {
            EXPECT_EQ(status.code, -1) << c.line;
            continue;
        }
        EXPECT_EQ(status.major, c.major) << c.line;
        EXPECT_EQ(status.minor, c.minor) << c.line;
        EXPECT_EQ(status.code, c.code) << c.line;
        EXPECT_STREQ(status.reason, c.reason) << c.line;
    }
}

// What is meant as a status line must be read as one; anything else is a
// body without a header (HTTP/0.9).
TEST(HTTPReply, AReplyMeantToBeginWithAStatusLineIsToldFromABody) {
    struct Case { std::string start; bool meant; };
    const Case cases[] = {
        {"HTTP/1.0 200 OK", true},
        {"HTTP/1.0 2000 OK", true},
        {"HTTP/1.0 -200 OK", true},
        {"HTTP/1.0\n", true},
        {"http/1.1 200 OK", true},
        {"HTTP/", true},
        {"ICY 200 OK", true},
        {"ICY  -1 OK", true},
        {"RTSP/1.0 200 OK", true},
        {"FOO/x\t+5", true},
        {"HTTP", false},
        {"<html>HTTP/1.0 200 OK", false},
        {"Hello 1 world", false},
        {"OK\n200", false},
        {"ICY OK", false},
        {"ICY200 OK", false},
        {"ICY ", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<bool>(HTStartsStatusLine(c.start.data(), c.start.size())), c.meant) << c.start;
    EXPECT_FALSE(HTStartsStatusLine(nullptr, 0));
}
