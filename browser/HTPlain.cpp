// HTPlain: text/plain into a text object in the style "Example".
#include "HTPlain.h"

#include <cstring>
#include <new>

#include "GridText.h"
#include "HTAccess.h"
#include "HTCharset.h"
#include "HTString.h"
#include "HTStyle.h"
#include "HTTerm.h"

namespace {

class PlainText final : public HTStream, HTPageDecoder::Sink {
public:
    PlainText(HText* text, HTAtom* content_type) : text_(text) {
        if (HTCharset_converting()) {
            decoder_ = new (std::nothrow) HTPageDecoder(content_type, false);
            if (!decoder_) HTOutOfMemory("HTPlain", "HTPlain_new");
        }
    }
    const char* name() const override { return "PlainText"; }
    // End of the document: the text finishes its last line and its display.
    void free() override {
        if (decoder_) decoder_->finish(*this);
        HText_endAppend(text_);
        delete this;
    }
    // The text keeps what arrived and is not ended.
    void abort(int) override {
        if (decoder_) decoder_->finish(*this);
        delete this;
    }
    void put_character(char c) override { write(&c, 1); }
    void put_string(const char* s) override {
        if (s) write(s, static_cast<int>(strlen(s)));
    }
    void write(const char* buffer, int length) override {
        if (length <= 0) return;
        if (decoder_)
            decoder_->decode(buffer, static_cast<size_t>(length), *this);
        else
            decoded(buffer, static_cast<size_t>(length));
    }

private:
    ~PlainText() override { delete decoder_; }

    // The text, decoded to UTF-8 while HTCharset converts.
    void decoded(const char* text, size_t length) override {
        for (size_t i = 0; i < length; ++i) append(text[i]);
    }

    // Line ends of every system end a line; other control bytes show as '?'.
    void append(char c) {
        int b = line_ends_.next(c);
        if (b >= 0) HText_appendCharacter(text_, HTTerm_shown(static_cast<char>(b)));
    }

    HText* text_;  // belongs to the document's anchor, not to the stream
    HTPageDecoder* decoder_ = nullptr;  // owned; while HTCharset converts
    HTLineEnds line_ends_;
};

}  // namespace

HTStream* HTPlain_new(HTRequest* request, void*, HTAtom* input_format, HTAtom*, HTStream* output_stream) {
    HText* text = HText_newToStream(request ? request->anchor : nullptr, output_stream);
    if (!text) return nullptr;
    auto* me = new (std::nothrow) PlainText(text, input_format);
    if (!me) HTOutOfMemory("HTPlain", "HTPlain_new");
    HText_beginAppend(text);
    HText_setStyle(text, StyleSheet_find(DefaultStyleSheet, "Example"));
    return me;
}
