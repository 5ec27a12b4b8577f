// HTPlain: text/plain into a text object in the style "Example", or written
// as it is for a reader.
#include "HTPlain.h"

#include <cstring>
#include <new>
#include <string>

#include "GridText.h"
#include "HTAccess.h"
#include "HTCharset.h"
#include "HTFormat.h"
#include "HTString.h"
#include "HTStyle.h"
#include "HTTerm.h"

namespace {

// Plain text as it arrives, decoded to UTF-8 by the charset its content
// type names while HTCharset converts, with the line ends of every system
// made one LF each; what comes of it goes to lines().
class PlainReader : public HTStream, HTPageDecoder::Sink {
public:
    explicit PlainReader(HTAtom* content_type) {
        if (HTCharset_converting()) {
            decoder_ = new (std::nothrow) HTPageDecoder(content_type, false);
            if (!decoder_) HTOutOfMemory("HTPlain", "HTPlain_new");
        }
    }
    void write(const char* buffer, int length) override {
        if (length <= 0) return;
        if (decoder_)
            decoder_->decode(buffer, static_cast<size_t>(length), *this);
        else
            decoded(buffer, static_cast<size_t>(length));
    }

protected:
    virtual ~PlainReader() { delete decoder_; }
    // The end of the text: what the decoder holds goes out.
    void finish() {
        if (decoder_) decoder_->finish(*this);
    }
    // The text with LF line ends.
    virtual void lines(const char* text, size_t length) = 0;

private:
    void decoded(const char* text, size_t length) override {
        piece_.clear();
        for (size_t i = 0; i < length; ++i) {
            const int b = line_ends_.next(text[i]);
            if (b >= 0) piece_ += static_cast<char>(b);
        }
        lines(piece_.data(), piece_.size());
    }

    HTPageDecoder* decoder_ = nullptr;  // owned; while HTCharset converts
    HTLineEnds line_ends_;
    std::string piece_;
};

// Into a text object; its control bytes show as '?'.
class PlainText final : public PlainReader {
public:
    PlainText(HText* text, HTAtom* content_type) : PlainReader(content_type), text_(text) {}
    const char* name() const override { return "PlainText"; }
    // End of the document: the text finishes its last line and its display.
    void free() override {
        finish();
        HText_endAppend(text_);
        delete this;
    }
    // The text keeps what arrived and is not ended.
    void abort(int) override {
        finish();
        delete this;
    }

private:
    ~PlainText() override = default;
    void lines(const char* text, size_t length) override {
        for (size_t i = 0; i < length; ++i) HText_appendCharacter(text_, HTTerm_shown(text[i]));
    }

    HText* text_;  // belongs to the document's anchor, not to the stream
};

// Written as it is, as the terminal shows text (HTTerm_writer).
class PlainDump final : public PlainReader {
public:
    PlainDump(HTStream* target, HTAtom* content_type) : PlainReader(content_type), target_(HTTerm_writer(target)) {}
    const char* name() const override { return "PlainDump"; }
    void free() override {
        finish();
        target_->free();
        delete this;
    }
    void abort(int error) override {
        target_->abort(error);
        delete this;
    }

private:
    ~PlainDump() override = default;
    void lines(const char* text, size_t length) override {
        if (length > 0) target_->write(text, static_cast<int>(length));
    }

    HTStream* target_;  // owned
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

HTStream* HTPlain_dump(HTRequest*, void*, HTAtom* input_format, HTAtom*, HTStream* output_stream) {
    if (!output_stream) return nullptr;
    if (HTSourceMode) return output_stream;  // -source: the bytes as they came
    auto* me = new (std::nothrow) PlainDump(output_stream, input_format);
    if (!me) HTOutOfMemory("HTPlain", "HTPlain_dump");
    return me;
}
