// Tests of the guessing stream: the type and encoding it decides from the
// first 200 characters, and how the data reaches the stream stack built for
// that type (a recording converter registered in the request's list).
#include "HTGuess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HTAtom.h"
#include "HTError.h"
#include "HTFWriter.h"
#include "HTFormat.h"
#include "TestStreams.h"

namespace {

// What the target stream received, and its calls in order.
StreamRecord target;
// Shared with every RecordingStream the converter makes, so tests can check the order of write,
// string, char, abort and free calls. SetUp and each loop case clear it, because it is a global
// that outlives a test.
StreamLog calls;
std::vector<std::string> converted_from;  // input formats the converter saw

// Registered for the "*" input format, so any type the guess settles on reaches this function and
// is recorded in converted_from. Each call returns a new recording stream writing into the shared
// target and calls; the size of converted_from is how tests count how often a stack was built.
HTStream* recording_converter(HTRequest*, void*, HTAtom* input_format, HTAtom*, HTStream*) {
    converted_from.push_back(HTAtom_name(input_format));
    return new RecordingStream(&target, &calls);
}

// Everything the target received as data, in order.
std::string received() { return target.data; }

// A request whose own list converts anything to "kiv/present" through the
// recorder.
class HTGuessTest : public ::testing::Test {
protected:
    // The records are globals, so they are reset here. The request gets a fresh conversion list
    // whose single wildcard entry lets every guessed type find a converter, unless a test replaces
    // the list.
    void SetUp() override {
        target = StreamRecord();
        calls.clear();
        converted_from.clear();
        request_.output_format = HTAtom_for("kiv/present");
        request_.conversions = HTList_new();
        HTSetConversion(request_.conversions, "*", "kiv/present", recording_converter, 1.0, 0, 0);
    }
    // Frees the conversion list built in SetUp, or its replacement, and any errors the request
    // gathered.
    void TearDown() override {
        HTPresentation_deleteAll(request_.conversions);
        HTErrorFree(&request_);
    }

    // "-null-" stands for an unset atom, so an unset type or encoding can be compared with an
    // expected string.
    static std::string name_of(HTAtom* atom) { return atom ? atom->name : "-null-"; }
    std::string type() const { return name_of(request_.content_type); }
    std::string encoding() const { return name_of(request_.content_encoding); }

    // Value-initialised, so every field the tests do not set starts as zero or null.
    HTRequest request_{};
};

// Pads head with the bytes 0, 1, 2, … (cycling mod 256) up to length. For example, "GIF89a" with
// length 300 gives 6 head bytes and then 294 counting bytes, so the first 200 characters hold NULs
// and many control bytes.
std::string binary_block(const std::string& head, size_t length) {
    std::string s = head;
    for (size_t i = 0; s.size() < length; i++) s += static_cast<char>(i % 256);
    return s;
}

}  // namespace

// Each case starts a fresh guessing stream on an empty content type and an optional preset
// encoding. It writes the whole case in one call and frees it. It then expects one conversion from
// the guessed type, and every byte of the input passed on unchanged.
TEST_F(HTGuessTest, DecidesTypeAndEncoding) {
    struct Case {
        const char* what;
        std::string data;
        const char* encoding_before;  // NULL: none yet
        const char* type;
        const char* encoding;
    };
    // 150 plain letters make sure the one high byte after them is within the first 200 characters.
    const std::string text150(150, 'e');
    const Case cases[] = {
        {"empty document", "", nullptr, "text/plain", "7bit"},
        {"plain text", "Just some words.\r\n\tIndented\f\n", nullptr, "text/plain", "7bit"},
        {"one high byte", text150 + "\xe9", nullptr, "text/plain", "8bit"},
        {"text encoding is always set", "plain", "binary", "text/plain", "7bit"},
        {"html start tag", "<html><body>x</body></html>", nullptr, "text/html", "7bit"},
        {"title after text", "Hello <TITLE>t</TITLE>", nullptr, "text/html", "7bit"},
        {"plaintext tag", "<PlainText>", nullptr, "text/html", "7bit"},
        {"head tag with attributes", "<head profile=x>", nullptr, "text/html", "7bit"},
        {"heading after text", "Some text first\n<H2>Heading</H2>", nullptr, "text/html", "7bit"},
        {"comment first", "<!-- note --> <HTML><BODY>text", nullptr, "text/plain", "7bit"},
        {"html beyond 200 characters", std::string(250, 'x') + "<HTML>", nullptr, "text/plain", "7bit"},
        {"postscript", "%!PS-Adobe-3.0\n%%Pages: 1\n", nullptr, "application/postscript", "7bit"},
        {"x bitmap", "#define i_width 8\n#define i_height 8\nstatic char i_bits[] = {0x00};\n", nullptr,
         "image/x-xbitmap", "7bit"},
        {"a few control characters in much text", std::string(100, 'a') + "\x01" + std::string(50, 'b'),
         nullptr, "text/plain", "7bit"},
        {"gif", binary_block("GIF89a", 300), nullptr, "image/gif", "binary"},
        {"gif with an encoding", binary_block("GIF87a", 300), "x-special", "image/gif", "x-special"},
        {"jpeg", binary_block("\xff\xd8\xff\xe0", 300), nullptr, "image/jpeg", "binary"},
        {"tiff", binary_block(std::string("MM\0*", 4), 300), nullptr, "image/tiff", "binary"},
        {"sound", binary_block(".snd", 300), nullptr, "audio/basic", "binary"},
        {"compress", binary_block("\x1f\x9d", 300), nullptr, "kiv/unknown", "x-compress"},
        {"gzip", binary_block("\x1f\x8b\x08", 300), nullptr, "kiv/unknown", "x-gzip"},
        {"other binary", binary_block("\x7f" "ELF", 300), nullptr, "application/octet-stream", "binary"},
    };
    // SetUp runs once for the whole TEST_F, so each case resets the shared records and the
    // request's type and encoding itself.
    for (const auto& c : cases) {
        target = StreamRecord();
        calls.clear();
        converted_from.clear();
        request_.content_type = nullptr;
        // A preset encoding checks whether the guess overrides it: text always sets 7bit, while
        // the preset "x-special" survives for a GIF.
        request_.content_encoding = c.encoding_before ? HTAtom_for(c.encoding_before) : nullptr;
        HTStream* g = HTGuess_new(&request_);
        ASSERT_STREQ(g->name(), "Guess");
        // None of the cases is declared at length 200 or more before free, so for short data the
        // decision is made when the stream is freed.
        g->write(c.data.data(), static_cast<int>(c.data.size()));
        g->free();
        EXPECT_EQ(type(), c.type) << c.what;
        EXPECT_EQ(encoding(), c.encoding) << c.what;
        // The stack is built exactly once per stream, from the type the guess chose.
        ASSERT_EQ(converted_from.size(), 1u) << c.what;
        EXPECT_EQ(converted_from[0], c.type) << c.what;
        EXPECT_TRUE(received() == c.data) << c.what;
        ASSERT_FALSE(calls.empty());
        // Whatever came before, free must be the last call the target sees.
        EXPECT_EQ(calls.back().op, "free") << c.what;
    }
}

// Even with no data at all the stack is built: the target gets one empty write and then free.
TEST_F(HTGuessTest, EmptyDocumentGivesTheTargetAnEmptyBlock) {
    HTStream* g = HTGuess_new(&request_);
    g->free();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].op, "write");
    EXPECT_EQ(calls[0].data, "");
    EXPECT_EQ(calls[1].op, "free");
}

// 500 bytes in one call: the first 200 are classified and handed on as one
// block once the type is known, the other 300 follow in one write.
TEST_F(HTGuessTest, OneLargeWriteIsSplitAtTheDecision) {
    std::string data;
    // Letters only, with a newline at index 10, so the first 200 characters look like plain text.
    for (int i = 0; i < 500; i++) data += static_cast<char>('a' + i % 26);
    data[10] = '\n';
    HTStream* g = HTGuess_new(&request_);
    g->write(data.data(), 500);
    // Two calls already, before free: the decision is made as soon as 200 characters are held, and
    // the remaining 300 are not held back.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].op, "write");
    EXPECT_EQ(calls[0].data, data.substr(0, 200));
    EXPECT_EQ(calls[1].op, "write");
    EXPECT_EQ(calls[1].data, data.substr(200));
    // After the decision, put_string and put_character go through one for one, as a "string" call
    // and a "char" call.
    g->put_string("more");
    g->put_character('!');
    g->free();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[2].op, "string");
    EXPECT_EQ(calls[2].data, "more");
    EXPECT_EQ(calls[3].op, "char");
    EXPECT_EQ(calls[4].op, "free");
}

// A string across the 200th character: the rest of it goes on character by
// character.
TEST_F(HTGuessTest, StringAcrossTheDecisionGoesOnByCharacter) {
    HTStream* g = HTGuess_new(&request_);
    std::string head(150, 'h');
    // 150 characters are below the threshold, so nothing may reach the target yet.
    g->put_string(head.c_str());
    EXPECT_TRUE(calls.empty());
    std::string across(60, 'x');
    across[59] = 'y';
    // 150 + 60 = 210. The first 50 characters of this string complete the 200 and go out in one
    // write with the head. The other 10 follow as 10 char calls; the final 'y' shows they arrive
    // in order.
    g->put_string(across.c_str());
    ASSERT_EQ(calls.size(), 11u);
    EXPECT_EQ(calls[0].op, "write");
    EXPECT_EQ(calls[0].data, head + across.substr(0, 50));
    for (size_t i = 1; i < 11; i++) EXPECT_EQ(calls[i].op, "char");
    EXPECT_EQ(calls[10].data, "y");
    g->free();
    EXPECT_EQ(received(), head + across);
}

TEST_F(HTGuessTest, AbortReachesTheTargetOnlyAfterTheDecision) {
    HTStream* g = HTGuess_new(&request_);
    g->put_string("not yet decided");
    // Aborting before the decision builds no stack and leaves the type unset.
    g->abort(-7);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(request_.content_type, nullptr);

    g = HTGuess_new(&request_);
    // Exactly 200 characters are enough to trigger the decision. The abort then reaches the target
    // with its value, -7.
    g->write(std::string(200, 'z').data(), 200);
    g->abort(-7);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].op, "abort");
    EXPECT_EQ(calls[1].value, -7);
}

TEST_F(HTGuessTest, DecideAtOnceOnRequest) {
    HTStream* g = HTGuess_new(&request_);
    g->put_string("<h1>Short</h1>");
    // Forces the decision on fewer than 200 characters. It returns YES for a guessing stream, and
    // later characters pass straight through without a second stack.
    EXPECT_TRUE(HTGuess_decide(g));
    EXPECT_EQ(type(), "text/html");
    EXPECT_EQ(received(), "<h1>Short</h1>");
    g->put_character('.');
    g->free();
    EXPECT_EQ(received(), "<h1>Short</h1>.");
    EXPECT_EQ(converted_from.size(), 1u) << "the stack is built once";
    EXPECT_FALSE(HTGuess_decide(HTBlackHole())) << "not a guessing stream";
}

// No conversion for the guessed type: the stream stack reports it, and the
// rest of the data is dropped.
TEST_F(HTGuessTest, WithoutAConversionTheDataIsDropped) {
    HTPresentation_deleteAll(request_.conversions);
    request_.conversions = HTList_new();
    HTSetConversion(request_.conversions, "image/*", "kiv/present", recording_converter, 1.0, 0, 0);
    HTStream* g = HTGuess_new(&request_);
    std::string text(300, 't');
    g->write(text.data(), 300);
    g->put_string("more");
    g->put_character('c');
    g->free();
    EXPECT_EQ(type(), "text/plain");
    EXPECT_TRUE(calls.empty());
    EXPECT_NE(request_.error_stack, nullptr);
}

// Tag names match without regard to case. Only a bare tag counts: a space or an attribute after
// the name fails. A heading is "h" followed by exactly one character ("<H6>", "<hr>"), never none
// or two. Text may come before the tag, but the first tag alone decides ("<p><html>" fails). Null,
// empty and a lone "<" give NO.
TEST(HTGuess, IsHTMLLooksOnlyAtTheFirstTag) {
    struct Case {
        const char* text;
        BOOL want;
    };
    const Case cases[] = {
        {"<HTML>", YES},        {"<html>", YES},           {"<head>", YES},
        {"<HEADER>", YES},      {"<title>", YES},          {"<Body>", YES},
        {"<plaintext>", YES},   {"text <h1>x", YES},       {"<H6>", YES},
        {"<hr>", YES},          {"<h>", NO},               {"<h12>", NO},
        {"<HTML >", NO},        {"<BODY bgcolor=x>", NO},  {"<p><html>", NO},
        {"<!-- <html> -->", NO}, {"no tags at all", NO},   {"", NO},
        {"<", NO},
    };
    for (const auto& c : cases) EXPECT_EQ(HTGuess_isHTML(c.text), c.want) << c.text;
    EXPECT_EQ(HTGuess_isHTML(nullptr), NO);
}
