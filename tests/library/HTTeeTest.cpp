// Tests of the tee: both streams receive every call, the first always before
// the second, and a file writer as second stream stores the same data.
#include "HTTee.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "HTFWriter.h"

namespace {

std::vector<std::string> tee_log;  // "<stream>:<call>", in order

class TeeRecorder final : public HTStream {
public:
    explicit TeeRecorder(std::string label) : label_(std::move(label)) {}
    const char* name() const override { return "TeeRecorder"; }
    void free() override {
        tee_log.push_back(label_ + ":free");
        delete this;
    }
    void abort(int error) override {
        tee_log.push_back(label_ + ":abort " + std::to_string(error));
        delete this;
    }
    void put_character(char c) override { tee_log.push_back(label_ + ":char " + c); }
    void put_string(const char* s) override { tee_log.push_back(label_ + ":string " + s); }
    void write(const char* b, int n) override {
        tee_log.push_back(label_ + ":write " + std::string(b, static_cast<size_t>(n)));
    }

private:
    std::string label_;
};

}  // namespace

TEST(HTTee, EveryCallGoesToTheFirstStreamThenTheSecond) {
    tee_log.clear();
    HTStream* t = HTTee(new TeeRecorder("s1"), new TeeRecorder("s2"));
    EXPECT_STREQ(t->name(), "Tee");
    t->put_character('c');
    t->put_string("str");
    t->write("a\0b", 3);
    t->free();
    const std::vector<std::string> want = {
        "s1:char c",   "s2:char c",  "s1:string str",
        "s2:string str",
        "s1:write " + std::string("a\0b", 3), "s2:write " + std::string("a\0b", 3),
        "s1:free",     "s2:free",
    };
    EXPECT_EQ(tee_log, want);

    tee_log.clear();
    t = HTTee(new TeeRecorder("s1"), new TeeRecorder("s2"));
    t->abort(-3);
    EXPECT_EQ(tee_log, (std::vector<std::string>{"s1:abort -3", "s2:abort -3"}));
}

TEST(HTTee, FileWriterAsSecondStreamGetsTheSameData) {
    tee_log.clear();
    FILE* fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    HTStream* t = HTTee(new TeeRecorder("s1"), HTFWriter_new(fp, YES));
    std::string sent;
    for (int i = 0; i < 300; i++) {
        std::string piece = "line " + std::to_string(i) + "\n";
        t->write(piece.data(), static_cast<int>(piece.size()));
        sent += piece;
    }
    t->put_string("end");
    t->put_character('\0');
    sent += std::string("end") + '\0';
    t->free();

    std::string first;
    for (const auto& entry : tee_log) {
        if (entry.rfind("s1:write ", 0) == 0) first += entry.substr(9);
        if (entry.rfind("s1:string ", 0) == 0) first += entry.substr(10);
        if (entry.rfind("s1:char ", 0) == 0) first += entry.substr(8);
    }
    EXPECT_TRUE(first == sent);
    EXPECT_EQ(tee_log.back(), "s1:free");

    std::string stored;
    rewind(fp);
    char block[4096];
    size_t n;
    while ((n = fread(block, 1, sizeof block, fp)) > 0) stored.append(block, n);
    fclose(fp);
    EXPECT_TRUE(stored == sent);
}
