// Helpers of the text-object tests: captured terminal output, the browser
// settings put back after each test, and the finished lines of a text.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "GridText.h"
#include "HTAnchor.h"
#include "HTBrowse.h"
#include "HTStyle.h"
#include "TestStreams.h"
#include "TestUtil.h"

// Everything written to a standard descriptor (1 or 2) between construction
// and finish().
class CapturedOutput {
public:
    explicit CapturedOutput(int fd = 1) : fd_(fd) {
        fflush(stdout);
        fflush(stderr);
        file_ = tmpfile();
        saved_ = dup(fd_);
        if (file_) dup2(fileno(file_), fd_);
    }
    ~CapturedOutput() { finish(); }
    std::string finish() {
        if (!file_) return text_;
        fflush(stdout);
        fflush(stderr);
        dup2(saved_, fd_);
        close(saved_);
        rewind(file_);
        char block[4096];
        size_t n;
        while ((n = fread(block, 1, sizeof block, file_)) > 0) text_.append(block, n);
        fclose(file_);
        file_ = nullptr;
        return text_;
    }

private:
    int fd_;
    int saved_ = -1;
    FILE* file_ = nullptr;
    std::string text_;
};

// The content of a golden file of the browser tests (tests/browser/golden/).
inline std::string golden(const char* name) {
    const char* source = getenv("VEXA_SOURCE_DIR");
    return read_file(std::string(source ? source : ".") + "/tests/browser/golden/" + name);
}

// One finished line as the display writes it: indent and characters.
struct Line {
    int indent;
    std::string characters;
    bool operator==(const Line& other) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Line& line) {
    return out << "{" << line.indent << ", \"" << line.characters << "\"}";
}

inline std::vector<Line> finished_lines(const HText* text) {
    std::vector<Line> lines;
    for (HTextLine* l = text->last_line->next; l != text->last_line; l = l->next)
        lines.push_back({l->indent, std::string(l->characters, l->length)});
    return lines;
}

// A variable put back to its value at construction when the holder ends.
template <typename T>
class Restored {
public:
    explicit Restored(T& variable) : variable_(variable), saved_(variable) {}
    ~Restored() { variable_ = saved_; }
    Restored(const Restored&) = delete;
    Restored& operator=(const Restored&) = delete;

private:
    T& variable_;
    T saved_;
};

// Sets the screen for a test and puts the browser settings back after it;
// texts made through make_text() are freed at the end when their anchors
// still hold them.
class TextTest : public ::testing::Test {
protected:
    void SetUp() override {
        HTScreenWidth = 79;
        HTScreenHeight = 24;
        HTTraceFlag = 0;
    }
    void TearDown() override {
        for (auto& [anchor, text] : made_)
            if (HTAnchor_document(anchor) == text) HText_free(text);
        for (HTStream* s : streams_) s->free();
    }

    // A fresh document anchor, titled when a title is given.
    HTParentAnchor* new_anchor(const char* title = nullptr) {
        std::string address = "http://text.test/doc" + std::to_string(++serial_);
        HTParentAnchor* anchor = HTAnchor_parent(HTAnchor_findAddress(address.c_str()));
        if (title) HTAnchor_setTitle(anchor, title);
        return anchor;
    }

    // A text into a recording stream (to_stream) or on the terminal.
    HText* make_text(bool to_stream = true, const char* title = nullptr) {
        HTParentAnchor* anchor = new_anchor(title);
        HTStream* stream = nullptr;
        if (to_stream) {
            records_.emplace_back();
            stream = new RecordingStream(&records_.back());
            streams_.push_back(stream);
        }
        HText* text = HText_newToStream(anchor, stream);
        made_.emplace_back(anchor, text);
        if (to_stream) recorded_[text] = &records_.back();
        HText_beginAppend(text);
        return text;
    }

    // What a text made into a stream wrote there.
    const std::string& written(HText* text) { return recorded_.at(text)->data; }

    static void append(HText* text, const std::string& characters) {
        for (char c : characters) HText_appendCharacter(text, c);
    }

private:
    Restored<int> width_{HTScreenWidth};
    Restored<int> height_{HTScreenHeight};
    Restored<int> trace_{HTTraceFlag};
    Restored<BOOL> display_{display_anchors};
    Restored<char*> start_{start_reference};
    Restored<char*> end_{end_reference};
    Restored<char*> end_mark_{end_mark};
    static inline int serial_ = 0;
    std::vector<std::pair<HTParentAnchor*, HText*>> made_;
    std::vector<HTStream*> streams_;
    std::deque<StreamRecord> records_;
    std::map<HText*, StreamRecord*> recorded_;
};
