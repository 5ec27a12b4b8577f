// HTPlain: text/plain into a text object in the style "Example".
#include "HTPlain.h"

#include <new>

#include "GridText.h"
#include "HTAccess.h"
#include "HTString.h"
#include "HTStyle.h"
#include "HTTerm.h"

namespace {

class PlainText final : public HTStream {
public:
    explicit PlainText(HText* text) : text_(text) {}
    const char* name() const override { return "PlainText"; }
    // End of the document: the text finishes its last line and its display.
    void free() override {
        HText_endAppend(text_);
        delete this;
    }
    // The text keeps what arrived and is not ended.
    void abort(int) override { delete this; }
    void put_character(char c) override { append(c); }
    void put_string(const char* s) override {
        if (s)
            for (; *s; ++s) append(*s);
    }
    void write(const char* buffer, int length) override {
        for (int i = 0; i < length; ++i) append(buffer[i]);
    }

private:
    // Line ends of every system end a line; other control bytes show as '?'.
    void append(char c) {
        int b = line_ends_.next(c);
        if (b >= 0) HText_appendCharacter(text_, HTTerm_shown(static_cast<char>(b)));
    }

    HText* text_;  // belongs to the document's anchor, not to the stream
    HTLineEnds line_ends_;
};

}  // namespace

HTStream* HTPlain_new(HTRequest* request, void*, HTAtom*, HTAtom*, HTStream* output_stream) {
    HText* text = HText_newToStream(request ? request->anchor : nullptr, output_stream);
    if (!text) return nullptr;
    auto* me = new (std::nothrow) PlainText(text);
    if (!me) HTOutOfMemory("HTPlain", "HTPlain_new");
    HText_beginAppend(text);
    HText_setStyle(text, StyleSheet_find(DefaultStyleSheet, "Example"));
    return me;
}
