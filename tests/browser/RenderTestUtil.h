// Helpers of the HTML renderer's tests: documents rendered through the
// converters (or a renderer straight from HTML_new) into recording streams,
// and their texts freed after each test.
#pragma once
#include <deque>
#include <string>
#include <vector>

#include "GridText.h"
#include "HTAccess.h"
#include "HTAnchor.h"
#include "HTAtom.h"
#include "HTFormat.h"
#include "HTML.h"
#include "TextTestUtil.h"

class RenderTest : public TextTest {
protected:
    void TearDown() override {
        for (HTParentAnchor* a : anchors_)
            if (HText* t = static_cast<HText*>(HTAnchor_document(a))) HText_free(t);
        TextTest::TearDown();
    }

    // The converter from "text/html" (or the content type given, which may
    // name a charset) to format ("text/x-c": HTMLToC, else HTMLToPlain) for
    // a document (a fresh one when anchor is NULL), writing into record. The
    // document becomes last_anchor_.
    HTStream* open(StreamRecord& record, const char* format = "text/plain", HTParentAnchor* anchor = nullptr,
                   const char* content_type = "text/html") {
        HTRequest* request = request_for(anchor);
        HTConverter* convert = std::string(format) == "text/x-c" ? HTMLToC : HTMLToPlain;
        HTStream* s =
            convert(request, nullptr, HTAtom_for(content_type), HTAtom_for(format), new RecordingStream(&record));
        HTRequest_delete(request);  // only its anchor is read, at creation
        return s;
    }

    // A renderer for a fresh document, without a parser in front.
    HTStructuredStream* new_renderer(StreamRecord& record) {
        HTRequest* request = request_for(nullptr);
        HTStructuredStream* r = HTML_new(request, nullptr, HTAtom_for("text/html"), HTAtom_for("text/plain"),
                                         new RecordingStream(&record));
        HTRequest_delete(request);
        return r;
    }

    // The whole document through the converter; what reached the stream.
    StreamRecord& render(const std::string& html, const char* format = "text/plain",
                         HTParentAnchor* anchor = nullptr, const char* content_type = "text/html") {
        records_.emplace_back();
        HTStream* s = open(records_.back(), format, anchor, content_type);
        s->write(html.data(), static_cast<int>(html.size()));
        s->free();
        return records_.back();
    }

    // The dump of a document as plain text.
    std::string dump(const std::string& html) { return render(html).data; }

    // The lines of the last document's text that hold characters, each with
    // its indent as blanks.
    std::vector<std::string> visible_lines() {
        std::vector<std::string> out;
        for (const Line& l : finished_lines(text()))
            if (!l.characters.empty()) out.push_back(std::string(l.indent, ' ') + l.characters);
        return out;
    }
    std::vector<std::string> lines_of(const std::string& html) {
        render(html);
        return visible_lines();
    }

    HText* text() { return static_cast<HText*>(HTAnchor_document(last_anchor_)); }
    HTParentAnchor* last_anchor_ = nullptr;

private:
    HTRequest* request_for(HTParentAnchor* anchor) {
        last_anchor_ = anchor ? anchor : new_anchor();
        anchors_.push_back(last_anchor_);
        HTRequest* request = HTRequest_new();
        request->anchor = last_anchor_;
        return request;
    }

    std::vector<HTParentAnchor*> anchors_;
    std::deque<StreamRecord> records_;
};
