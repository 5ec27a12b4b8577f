// HTMLGen: the HTML generator and the plain-text-to-HTML converters.
//
// Output is collected a line at a time. While a line fills, the latest place
// where it may be broken is remembered for each break level; when it reaches
// 79 characters it is broken at the latest place of the highest level seen.
#include "HTMLGen.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

#include "HTFormat.h"

static_assert(std::is_same_v<decltype(PlainToHTML), HTConverter>);
static_assert(std::is_same_v<decltype(PlainToHTMLEscaped), HTConverter>);

namespace {

constexpr int kLineLength = 79;  // characters held before a line is broken
constexpr int kLevels = 11;      // break levels 0 to 10
constexpr char kPunctuation[] = ",;:.";  // a blank after these breaks at 4, 5, 6, 7

class HTMLGenStream : public HTStructuredStream {
public:
    HTMLGenStream(HTStream* target, BOOL escape_8bit)
        : target_(target), escape_8bit_(escape_8bit) {}

    const char* name() const override { return "text/html"; }

    void free() override {
        flush();
        target_->put_character('\n');
        target_->free();
        delete this;
    }

    // The document is cut: what was written goes out, and the target must
    // learn of the cut, not see a normal end.
    void abort(int error) override {
        flush();
        target_->abort(error);
        delete this;
    }

    void put_character(char c) override {
        switch (c) {
            case '&': outputString("&amp;"); break;
            case '<': outputString("&lt;"); break;
            default:
                if (escape_8bit_ && static_cast<unsigned char>(c) > 127) {
                    char reference[8];
                    snprintf(reference, sizeof reference, "&#%d;", static_cast<unsigned char>(c));
                    outputString(reference);
                } else {
                    outputCharacter(c);
                }
        }
    }

    void put_string(const char* s) override {
        if (!s) return;
        while (*s) put_character(*s++);
    }

    void write(const char* buffer, int length) override {
        if (!buffer) return;
        for (int i = 0; i < length; ++i) put_character(buffer[i]);
    }

    void start_element(int element_number, const BOOL* present, const char** value) override {
        if (element_number < 0 || element_number >= dtd_->number_of_tags) {
            HTTrace(HT_TRACE_ALL, "HTMLGen..... Bad element number %d\n", element_number);
            return;
        }
        const SGMLTag& tag = dtd_->tags[element_number];
        const unsigned char was_preformatted = preformatted_;
        if (!preformatted_) preformatted_ = 1;  // no automatic breaks inside the tag
        outputCharacter('<');
        outputString(tag.name);
        if (present) {
            for (int i = 0; i < tag.number_of_attributes; ++i) {
                if (!present[i]) continue;
                outputCharacter(' ');
                allowBreak(1, YES);
                outputString(tag.attributes[i].name);
                if (value && value[i]) {
                    outputString("=\"");
                    outputAttributeValue(value[i]);
                    outputCharacter('"');
                }
            }
        }
        preformatted_ = was_preformatted;
        if (element_number == HTML_PRE && preformatted_ < 255) ++preformatted_;
        outputCharacter('>');
        if (element_number == HTML_PRE)
            outputCharacter('\n');
        else if (!preformatted_ && tag.contents != CONTENT_EMPTY)
            allowBreak(3, NO);
    }

    void end_element(int element_number) override {
        if (element_number < 0 || element_number >= dtd_->number_of_tags) {
            HTTrace(HT_TRACE_ALL, "HTMLGen..... Bad element number %d\n", element_number);
            return;
        }
        // Outside PRE no line is broken before an end tag: a line end
        // there is a blank between words to a reader.
        if (element_number == HTML_PRE) outputCharacter('\n');
        outputString("</");
        outputString(dtd_->tags[element_number].name);
        outputCharacter('>');
        if (element_number == HTML_PRE && preformatted_ > 0) --preformatted_;
    }

    void put_entity(int entity_number) override {
        if (entity_number < 0 || entity_number >= dtd_->number_of_entities) {
            HTTrace(HT_TRACE_ALL, "HTMLGen..... Bad entity number %d\n", entity_number);
            return;
        }
        outputCharacter('&');
        outputString(dtd_->entity_names[entity_number]);
        outputCharacter(';');
    }

protected:
    ~HTMLGenStream() override = default;

    void clearBreaks() {
        for (int i = 0; i < kLevels; ++i) line_break_[i] = nullptr;
        cleanness_ = 0;
    }

    // Writes out what the buffer holds; the line is then complete.
    void flush() {
        if (write_pointer_ > buffer_) target_->write(buffer_, int(write_pointer_ - buffer_));
        write_pointer_ = buffer_;
        clearBreaks();
        overflowed_ = NO;
    }

    // The line may be broken here: at the write pointer, or, with `drop`, at
    // the character written last (a blank), which the break then removes.
    void allowBreak(int level, BOOL drop) {
        // Breaking an empty line without dropping anything would not shorten it.
        if (!drop && write_pointer_ == buffer_) return;
        line_break_[level] = drop ? write_pointer_ - 1 : write_pointer_;
        delete_break_[level] = drop;
        if (level > cleanness_) cleanness_ = level;
    }

    // Ends the line at the break of the highest level and keeps what follows.
    void breakLine() {
        const int level = cleanness_;
        char* at = line_break_[level];
        const char saved = *at;
        *at = '\n';
        target_->write(buffer_, int(at - buffer_) + 1);
        *at = saved;

        char* rest = delete_break_[level] ? at + 1 : at;
        const long shift = rest - buffer_;
        memmove(buffer_, rest, size_t(write_pointer_ - rest));
        write_pointer_ -= shift;
        cleanness_ = 0;
        for (int i = 0; i < kLevels; ++i) {
            if (line_break_[i] && line_break_[i] > at) {
                line_break_[i] -= shift;
                cleanness_ = i;
            } else {
                line_break_[i] = nullptr;
            }
        }
        overflowed_ = NO;
    }

    // Raw output of one character, with line filling.
    void outputCharacter(char c) {
        *write_pointer_++ = c;
        if (c == '\n') {
            if (preformatted_) {
                flush();
                return;
            }
            write_pointer_[-1] = c = ' ';
        }
        if (!preformatted_ && c == ' ') {
            int level = 1;
            if (write_pointer_ - buffer_ >= 2 && write_pointer_[-2] != '\0') {
                if (const char* p = strchr(kPunctuation, write_pointer_[-2]))
                    level = 4 + int(p - kPunctuation);
            }
            allowBreak(level, YES);
        }
        if (write_pointer_ - buffer_ >= kLineLength || (overflowed_ && cleanness_)) {
            if (cleanness_) {
                breakLine();
            } else {
                // No place to break: the line goes out as it is and goes on.
                target_->write(buffer_, int(write_pointer_ - buffer_));
                write_pointer_ = buffer_;
                clearBreaks();
                overflowed_ = YES;
            }
        }
    }

    // Raw output without escaping.
    void outputString(const char* s) {
        while (*s) outputCharacter(*s++);
    }

    // Attribute values may come from peers and file names: keep them inside
    // their quotes and free of markup.
    void outputAttributeValue(const char* s) {
        for (; *s; ++s) {
            switch (*s) {
                case '&': outputString("&amp;"); break;
                case '<': outputString("&lt;"); break;
                case '"': outputString("&quot;"); break;
                default: outputCharacter(*s);
            }
        }
    }

    HTStream* target_;
    const SGMLDtd* dtd_ = &HTMLDtd;
    BOOL escape_8bit_;
    char buffer_[kLineLength + 1];
    char* write_pointer_ = buffer_;
    char* line_break_[kLevels] = {};
    int cleanness_ = 0;
    BOOL overflowed_ = NO;
    BOOL delete_break_[kLevels] = {};
    unsigned char preformatted_ = 0;  // nesting depth of PRE
};

// Plain text as an HTML page with a preformatted body.
class PlainToHTMLStream final : public HTMLGenStream {
public:
    using HTMLGenStream::HTMLGenStream;

    const char* name() const override { return "plaintexttoHTML"; }

    void begin() {
        start_element(HTML_HTML, nullptr, nullptr);
        start_element(HTML_BODY, nullptr, nullptr);
        start_element(HTML_PRE, nullptr, nullptr);
    }

    void free() override {
        end_element(HTML_PRE);
        end_element(HTML_BODY);
        end_element(HTML_HTML);
        HTMLGenStream::free();
    }
};

HTStream* plain_to_html(HTStream* output_stream, BOOL escape_8bit) {
    if (!output_stream) {
        HTTrace(HT_TRACE_ALL, "HTMLGen..... No output stream for plain text\n");
        return nullptr;
    }
    PlainToHTMLStream* me = new (std::nothrow) PlainToHTMLStream(output_stream, escape_8bit);
    if (!me) HTOutOfMemory("HTMLGen.c", "PlainToHTML");
    me->begin();
    return me;
}

}  // namespace

HTStructuredStream* HTMLGenerator(HTStream* target) {
    if (!target) {
        HTTrace(HT_TRACE_ALL, "HTMLGen..... No target stream\n");
        return nullptr;
    }
    HTMLGenStream* me = new (std::nothrow) HTMLGenStream(target, NO);
    if (!me) HTOutOfMemory("HTMLGen.c", "HTMLGenerator");
    return me;
}

HTStream* PlainToHTML(HTRequest*, void*, HTAtom*, HTAtom*, HTStream* output_stream) {
    return plain_to_html(output_stream, NO);
}

HTStream* PlainToHTMLEscaped(HTRequest*, void*, HTAtom*, HTAtom*, HTStream* output_stream) {
    return plain_to_html(output_stream, YES);
}
