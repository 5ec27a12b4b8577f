// A bounded fuzz run of the SGML parser and the HTML renderer: documents
// made from markup fragments and random bytes, from fixed seeds, fed in
// random pieces. The parser's calls must nest like its DTD says, every
// stream must end exactly once, and C output must keep its comments closed.
// Run under the sanitizers, a fault in memory use fails the test too.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "HTMLDTD.h"
#include "SGML.h"
#include "RenderTestUtil.h"

namespace {

// Pieces documents are made of: markup, references, names of the DTD and
// bytes that matter to the tokeniser.
std::string random_document(std::mt19937& rng, bool literals) {
    static const std::vector<std::string> pieces = {
        "<", "</", ">", "&", "&#", ";", "=", "'", "\"", " ", "\n", "\t", "\r", "/", "*", "*/", "<!--", "-->",
        "HREF=", "NAME=", "TITLE=", "SRC=", "ALT=", "REL=", "ISMAP", "x.html", "#frag", "&amp;", "&eacute;",
        "&#0;", "&#256;", "&#99999999999999999999;", "&#42;", "&nbsp;", "text", "more words here",
    };
    std::vector<const char*> names;
    for (int i = 0; i < HTMLDtd.number_of_tags; ++i) {
        const char* n = HTMLDtd.tags[i].name;
        std::string upper = n;
        bool literal = upper == "PRE" || upper == "XMP" || upper == "LISTING" || upper == "PLAINTEXT";
        if (literal && !literals) continue;
        names.push_back(n);
    }
    std::uniform_int_distribution<int> kind(0, 9), byte(0, 255), length(0, 400);
    std::string doc;
    int n = length(rng);
    for (int i = 0; i < n; ++i) {
        switch (kind(rng)) {
            case 0:
            case 1:
            case 2: {
                std::string name = names[std::uniform_int_distribution<size_t>(0, names.size() - 1)(rng)];
                if (kind(rng) < 3)
                    for (char& c : name) c = static_cast<char>(c | 0x20);  // lower case
                doc += (kind(rng) < 4 ? "</" : "<") + name + (kind(rng) < 7 ? ">" : " ");
                break;
            }
            case 3:
                doc += static_cast<char>(byte(rng));
                break;
            default:
                doc += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(rng)];
        }
    }
    return doc;
}

// Feeds the document in random pieces through all three input operations.
void feed(HTStream* s, const std::string& doc, std::mt19937& rng) {
    size_t at = 0;
    std::uniform_int_distribution<int> how(0, 2), size(1, 64);
    while (at < doc.size()) {
        size_t n = std::min(doc.size() - at, static_cast<size_t>(size(rng)));
        switch (how(rng)) {
            case 0:
                s->write(doc.data() + at, static_cast<int>(n));
                break;
            case 1: {
                std::string piece = doc.substr(at, n);
                if (piece.find('\0') == std::string::npos) {
                    s->put_string(piece.c_str());
                    break;
                }
                [[fallthrough]];
            }
            default:
                for (size_t i = 0; i < n; ++i) s->put_character(doc[at + i]);
        }
        at += n;
    }
}

// Checks the parser's calls against a model of its open elements.
class NestingCheck final : public HTStructuredStream {
public:
    explicit NestingCheck(int* ends) : ends_(ends) {}
    const char* name() const override { return "NestingCheck"; }
    void free() override {
        ++*ends_;
        delete this;
    }
    void abort(int) override {
        ++*ends_;
        delete this;
    }
    void put_character(char) override {}
    void put_string(const char*) override { ADD_FAILURE() << "the parser sends characters one by one"; }
    void write(const char*, int) override { ADD_FAILURE() << "the parser sends characters one by one"; }
    void start_element(int element, const BOOL* present, const char** value) override {
        ASSERT_GE(element, 0);
        ASSERT_LT(element, HTMLDtd.number_of_tags);
        const SGMLTag& tag = HTMLDtd.tags[element];
        for (int i = 0; i < tag.number_of_attributes; ++i)
            if (present[i] && value[i]) (void)strlen(value[i]);  // a valid string
        if (tag.contents != CONTENT_EMPTY) open_.push_back(element);
    }
    void end_element(int element) override {
        ASSERT_FALSE(open_.empty()) << "end of " << HTMLDtd.tags[element].name << " with nothing open";
        EXPECT_EQ(open_.back(), element) << "ends must come innermost first";
        open_.pop_back();
    }
    void put_entity(int entity) override {
        EXPECT_GE(entity, 0);
        EXPECT_LT(entity, HTMLDtd.number_of_entities);
    }

private:
    int* ends_;
    std::vector<int> open_;
};

using Fuzz = RenderTest;

constexpr uint32_t kSeeds[] = {1, 2, 3, 5, 8, 13, 21, 34};
constexpr int kDocumentsPerSeed = 400;
constexpr auto kTimeCap = std::chrono::seconds(20);  // bounds the run on a slow machine

TEST_F(Fuzz, ParserCallsNestAndEndOnce) {
    auto start = std::chrono::steady_clock::now();
    for (uint32_t seed : kSeeds) {
        std::mt19937 rng(seed);
        for (int i = 0; i < kDocumentsPerSeed && std::chrono::steady_clock::now() - start < kTimeCap; ++i) {
            std::string doc = random_document(rng, true);
            int ends = 0;
            HTStream* parser = SGML_begin(&HTMLDtd, new NestingCheck(&ends));
            feed(parser, doc, rng);
            if (i % 7 == 0)
                parser->abort(-1);
            else
                parser->free();
            ASSERT_EQ(ends, 1) << "seed " << seed << " document " << i;
            if (HasFatalFailure() || HasFailure()) FAIL() << "seed " << seed << " document " << i << ": " << doc;
        }
    }
}

TEST_F(Fuzz, RendererEndsItsStreamsAndKeepsCCommentsClosed) {
    auto start = std::chrono::steady_clock::now();
    CapturedOutput err(2);  // nesting messages
    for (uint32_t seed : kSeeds) {
        std::mt19937 rng(seed);
        for (int i = 0; i < kDocumentsPerSeed && std::chrono::steady_clock::now() - start < kTimeCap; ++i) {
            bool c_output = i % 2 == 1;
            // Without literal elements all of C output is one comment.
            std::string doc = random_document(rng, !c_output);
            StreamRecord record;
            HTStream* s = open(record, c_output ? "text/x-c" : "text/plain");
            feed(s, doc, rng);
            bool aborted = i % 5 == 0;
            if (aborted)
                s->abort(-1);
            else
                s->free();
            ASSERT_EQ(record.frees + record.aborts, 1) << "seed " << seed << " document " << i;
            if (c_output && !aborted) {
                size_t ends = 0;
                for (size_t at = record.data.find("*/"); at != std::string::npos; at = record.data.find("*/", at + 1))
                    ++ends;
                ASSERT_EQ(ends, 1u) << "seed " << seed << " document " << i << ":\n" << doc << "\n---\n"
                                    << record.data;
                // Behind it only line ends, blanks of empty lines and page ends.
                std::string tail = record.data.substr(record.data.rfind("*/") + 2);
                ASSERT_EQ(tail.find_first_not_of(" \n\f"), std::string::npos) << record.data;
            }
            ASSERT_EQ(record.data.find('\0'), std::string::npos) << "a NUL reached the output";
        }
    }
}

}  // namespace
