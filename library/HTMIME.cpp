// HTMIME: the MIME header parser, a character-driven state machine in front
// of the stream stack.
#include "HTMIME.h"

#include <new>

#include "HTFormat.h"
#include "HTList.h"

namespace {

constexpr const char* kModule = "HTMIME.c";
constexpr int kValueSize = 128;  // a value holds at most 127 characters

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool above_blank(char c) { return static_cast<unsigned char>(c) > ' '; }

class MIMEParser final : public HTStream {
public:
    MIMEParser(HTRequest* request, HTAtom* output_format, HTStream* sink, BOOL net_ascii)
        : net_ascii_(net_ascii), sink_(sink), request_(request), output_format_(output_format) {}

    const char* name() const override { return "MIMEParser"; }

    void free() override {
        if (target_)
            target_->free();
        else if (state_ != MIME_DISCARD && sink_)
            sink_->abort(HT_ERROR);  // the header never ended: the message is incomplete
        delete this;
    }

    void abort(int error) override {
        if (target_)
            target_->abort(error);
        else if (state_ != MIME_DISCARD && sink_)
            sink_->abort(error);
        delete this;
    }

    void put_character(char c) override {
        if (state_ == MIME_PASS) {
            target_->put_character(c);
            return;
        }
        if (state_ == MIME_DISCARD) return;
        if (net_ascii_ && c == '\r') return;
        if (header_end_.ends(c))
            end_of_header();
        else
            step(c);
    }

    void put_string(const char* s) override {
        if (!s) return;
        if (state_ == MIME_PASS) {
            target_->put_string(s);
            return;
        }
        if (state_ == MIME_DISCARD) return;
        for (; *s; ++s) {
            if (state_ == MIME_PASS) {  // the header ended inside the string
                target_->put_string(s);
                return;
            }
            put_character(*s);
        }
    }

    void write(const char* buffer, int length) override {
        if (!buffer || length <= 0) return;
        if (state_ == MIME_PASS) {
            target_->write(buffer, length);
            return;
        }
        for (int i = 0; i < length; ++i) {
            if (state_ == MIME_PASS) {  // the header ended inside the block
                target_->write(buffer + i, length - i);
                return;
            }
            if (state_ == MIME_DISCARD) return;
            put_character(buffer[i]);
        }
    }

private:
    void match(const char* keyword, MIMEState if_ok) {
        check_pointer_ = keyword;
        if_ok_ = if_ok;
        state_ = MIME_MATCH;
    }

    // The LF of an empty line never comes here: it ends the header.
    void line_start(char c) {
        if (c == '\r') {
            // A CR before the LF of an empty line: the header may end next.
        } else if (lower(c) == 'c') {
            match("ontent-t", MIME_AFTER_CONTENT_T);
        } else {
            state_ = MIME_SKIP_LINE;
        }
    }

    void skip_line(char c) {
        if (c == '\n') {
            state_ = MIME_AFTER_NEWLINE;
            fold_state_ = MIME_AFTER_NEWLINE;
        }
    }

    // A line that is not one of ours is skipped; a line end met here still
    // ends the line.
    void mismatch(char c) {
        state_ = MIME_SKIP_LINE;
        skip_line(c);
    }

    void store_value() {
        value_[value_length_] = '\0';
        HTAtom* atom = HTAtom_for(value_);
        if (field_ == MIME_FIELD_ENCODING)
            transfer_encoding_ = atom;
        else
            content_type_ = atom;
    }

    void step(char c) {
        switch (state_) {
        case MIME_LINE_START:
            line_start(c);
            break;
        case MIME_AFTER_CONTENT_T:
            if (lower(c) == 'r')
                match("ansfer-encoding:", MIME_FIELD_ENCODING);
            else if (lower(c) == 'y')
                match("pe:", MIME_FIELD_TYPE);
            else
                mismatch(c);
            break;
        case MIME_MATCH:
            if (lower(c) == *check_pointer_) {
                if (!*++check_pointer_) state_ = static_cast<MIMEState>(if_ok_);
            } else {
                HTTrace(HT_TRACE_ALL, "HTMIME: Bad character `%c' found where `%s' expected\n",
                        (c >= ' ' && c < 0x7f) ? c : '?', check_pointer_);
                mismatch(c);
            }
            break;
        case MIME_FIELD_ENCODING:
        case MIME_FIELD_TYPE:
            field_ = state_;
            state_ = MIME_BEFORE_VALUE;
            step(c);
            break;
        case MIME_BEFORE_VALUE:
            if (c == '\n') {
                fold_state_ = MIME_BEFORE_VALUE;
                state_ = MIME_AFTER_NEWLINE;
            } else if (above_blank(c)) {
                value_length_ = 0;
                state_ = MIME_IN_VALUE;
                step(c);
            }
            break;
        case MIME_IN_VALUE:
            if (above_blank(c)) {
                if (value_length_ < kValueSize - 1) {
                    value_[value_length_++] = c;
                } else {
                    HTTrace(HT_TRACE_ALL, "HTMIME: *** Syntax error. (string too long)\n");
                    state_ = MIME_SKIP_LINE;
                }
            } else {
                store_value();
                if (c == '\n') skip_line(c);
            }
            break;
        case MIME_SKIP_LINE:
            skip_line(c);
            break;
        case MIME_AFTER_NEWLINE:
            // A line of blanks ends the header (HTMIMEHeaderEnd); one that
            // goes on is a continuation.
            if (above_blank(c))
                line_start(c);
            else
                state_ = static_cast<MIMEState>(fold_state_);
            break;
        case MIME_PASS:
        case MIME_DISCARD:
            break;
        }
    }

    void end_of_header() {
        HTTrace(HT_TRACE_ALL, "HTMIME: MIME content type is %s, converting to %s\n",
                HTAtom_name(content_type_), output_format_ ? HTAtom_name(output_format_) : "-");
        target_ = request_ ? HTStreamStack(content_type_, request_, NO) : nullptr;
        if (!target_) {
            HTTrace(HT_TRACE_ALL, "MIME: Can't translate! ** \n");
            target_ = sink_;
        }
        state_ = target_ ? MIME_PASS : MIME_DISCARD;
    }

    BOOL net_ascii_;
    MIMEState state_ = MIME_LINE_START;
    int if_ok_ = MIME_LINE_START;
    int field_ = MIME_FIELD_TYPE;
    int fold_state_ = MIME_AFTER_NEWLINE;
    const char* check_pointer_ = "";
    int value_length_ = 0;  // where the next character of value_ goes
    char value_[kValueSize] = {};
    HTStream* sink_;
    HTRequest* request_;
    HTAtom* transfer_encoding_ = nullptr;
    HTAtom* content_type_ = HTAtom_for("text/plain");
    HTStream* target_ = nullptr;
    HTAtom* output_format_;
    HTMIMEHeaderEnd header_end_;
};

HTStream* new_parser(HTRequest* request, HTAtom* output_format, HTStream* output_stream, BOOL net_ascii,
                     const char* label) {
    HTStream* me = new (std::nothrow) MIMEParser(request, output_format, output_stream, net_ascii);
    if (!me) HTOutOfMemory(kModule, label);
    return me;
}

}  // namespace

HTMIMEHeaderCheck HTMIME_checkHeader(const char* data, size_t length, size_t* end) {
    HTMIMEHeaderEnd header_end;
    size_t line_start = 0;
    for (size_t i = 0; i < length; ++i) {
        char c = data[i];
        if (c == '\0') return MIME_HEADER_BAD_BYTE;
        if (c == '\r') {
            if (i + 1 == length) break;  // its LF may come with the next bytes
            if (data[i + 1] != '\n') return MIME_HEADER_BAD_BYTE;
            continue;  // a CR before its LF neither ends nor continues a line
        }
        if (i + 1 > static_cast<size_t>(HT_MIME_MAX_HEADER)) return MIME_HEADER_TOO_LONG;
        if (header_end.ends(c)) {
            if (end) *end = i + 1;
            return MIME_HEADER_COMPLETE;
        }
        if (c != '\n') {
            if (i - line_start >= static_cast<size_t>(HT_MIME_MAX_LINE)) return MIME_HEADER_TOO_LONG;
            continue;
        }
        line_start = i + 1;
    }
    return length > static_cast<size_t>(HT_MIME_MAX_HEADER) ? MIME_HEADER_TOO_LONG : MIME_HEADER_PARTIAL;
}

HTStream* HTMIMEConvert(HTRequest* request, void*, HTAtom*, HTAtom* output_format, HTStream* output_stream) {
    return new_parser(request, output_format, output_stream, NO, "HTMIMEConvert");
}

HTStream* HTNetMIMEConvert(HTRequest* request, void*, HTAtom*, HTAtom* output_format,
                           HTStream* output_stream) {
    return new_parser(request, output_format, output_stream, YES, "HTNetMIMEConvert");
}

void HTMIMEInit() {
    HTAtom* mime = HTAtom_for("kiv/mime");
    HTList* cur = HTGlobalConversions;
    while (auto* pres = static_cast<HTPresentation*>(HTList_nextObject(&cur)))
        if (pres->rep == mime) return;
    if (!HTGlobalConversions) HTGlobalConversions = HTList_new();
    HTSetConversion(HTGlobalConversions, "kiv/mime", "*", HTMIMEConvert, 1.0f, 0.0f, 0.0f);
}
