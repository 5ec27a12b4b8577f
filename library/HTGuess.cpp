// HTGuess: types data of unknown format from its first 200 characters, then
// builds the stream stack for that type and hands it all the data.
#include "HTGuess.h"

#include <cstring>
#include <new>

#include "HTAtom.h"
#include "HTFormat.h"
#include "HTString.h"

namespace {

// The number of characters looked at before the type is chosen. A shorter stream is decided when
// it is freed.
constexpr int kSampleSize = 200;

// Keeps the first characters in buffer_ while counting their kinds. Once decide has run, it
// forwards everything to target_, or drops everything when discard_ is set.
class Guess final : public HTStream {
public:
    // The chain is built on the request's output stream; when no stream
    // for the guessed type can be built, this stream ends that one itself.
    explicit Guess(HTRequest* request) : request_(request), sink_(request->output_stream) {}

    const char* name() const override { return "Guess"; }

    // A stream shorter than the sample is typed here from what was seen. When no target exists,
    // the sink is aborted so the output chain is still ended. The object is deleted, so no call
    // may follow.
    void free() override {
        if (!target_ && !discard_) decide();
        if (target_)
            target_->free();
        else if (sink_)
            sink_->abort(HT_ERROR);  // the data was dropped
        delete this;
    }

    void abort(int error) override {
        if (target_)
            target_->abort(error);
        else if (sink_)
            sink_->abort(error);
        delete this;
    }

    void put_character(char c) override {
        if (discard_) return;
        if (target_) {
            target_->put_character(c);
            return;
        }
        collect(c);
    }

    void put_string(const char* s) override {
        if (discard_ || !s) return;
        if (target_) {
            target_->put_string(s);
            return;
        }
        for (; *s; s++) put_character(*s);
    }

    // Bytes are collected one at a time only until the decision; the rest of the buffer then goes
    // to the target in one write. For example, 500 fresh bytes: 200 are collected, decide replays
    // them, and the other 300 are written at once. After a discard the rest is dropped.
    void write(const char* buffer, int length) override {
        if (!buffer) return;
        int i = 0;
        for (; i < length && !target_ && !discard_; i++) collect(buffer[i]);
        if (target_ && i < length) target_->write(buffer + i, length - i);
    }

    BOOL decide();

private:
    // A tab counts as text. Other bytes below 32, apart from LF, CR and FF, count as control
    // bytes, and bytes of 128 and above count as high. The buffer never holds more than
    // kSampleSize bytes, because decide runs at that count, which leaves room for the terminating
    // NUL.
    void collect(char c) {
        count_++;
        unsigned char u = static_cast<unsigned char>(c);
        if (u == '\n')
            lf_++;
        else if (u == '\r')
            cr_++;
        else if (u == '\f')
            ff_++;
        else if (u == '\t')
            text_++;
        else if (u < 32)
            ctrl_++;
        else if (u < 128)
            text_++;
        else
            high_++;
        *write_pointer_++ = c;
        if (count_ == kSampleSize) decide();
    }

    bool begins_with(const char* bytes, int length) const {
        return count_ >= length && memcmp(buffer_, bytes, static_cast<size_t>(length)) == 0;
    }

    // Rounded to the nearest whole percent: 37 of 200 gives 18.5 + 0.5, which is 19.
    static int percent(int part, int whole) { return static_cast<int>(100.0 * part / whole + 0.5); }

    HTRequest* request_;
    HTStream* sink_;  // the request's output stream when this was made
    HTStream* target_ = nullptr;  // the stream stack for the guessed type
    BOOL discard_ = NO;           // no stream could be built: data is dropped
    int count_ = 0;
    int text_ = 0;
    int lf_ = 0;
    int cr_ = 0;
    int ff_ = 0;
    int ctrl_ = 0;
    int high_ = 0;
    char* write_pointer_ = buffer_;
    char buffer_[kSampleSize + 4];
};

BOOL Guess::decide() {
    // Later calls change nothing; YES only while a target exists.
    if (target_ || discard_) return target_ ? YES : NO;
    HTTrace(HT_TRACE_ALL, "GUESSING.... text=%d newlines=%d ctrl=%d high=%d\n", text_, lf_, ctrl_,
            high_);
    if (count_)
        HTTrace(HT_TRACE_ALL, "Percentages. text=%d%% newlines=%d%% ctrl=%d%% high=%d%%\n",
                percent(text_, count_), percent(lf_, count_), percent(ctrl_, count_),
                percent(high_, count_));
    if (!request_) {
        discard_ = YES;
        return NO;
    }

    const char* type = nullptr;
    // Data with no control bytes is always taken as text. Otherwise it is binary when text and
    // newlines together are fewer than 16 times the control and high bytes. For example, 100 text
    // and 10 control bytes is binary (100 < 160), while 180 text, 10 LF, 2 control and 8 high is
    // text (190 >= 160).
    bool binary = ctrl_ > 0 && text_ + lf_ < 16 * (ctrl_ + high_);
    if (!binary) {
        *write_pointer_ = '\0';
        // The NUL lets the string tests below read the sample; any high byte makes the encoding
        // 8bit.
        request_->content_encoding = HTAtom_for(high_ > 0 ? "8bit" : "7bit");
        if (HTGuess_isHTML(buffer_))
            type = "text/html";
        else if (begins_with("%!", 2))
            type = "application/postscript";
        else if (strstr(buffer_, "#define") && strstr(buffer_, "_width") && strstr(buffer_, "_bits"))
            type = "image/x-xbitmap";
        else
            type = "text/plain";
    } else if (begins_with("GIF", 3)) {
        type = "image/gif";
    } else if (begins_with("\xFF\xD8\xFF\xE0", 4)) {
        type = "image/jpeg";
    } else if (begins_with("MM\0", 3)) {
        type = "image/tiff";
    } else if (begins_with(".snd", 4)) {
        type = "audio/basic";
    } else if (begins_with("\x1F\x9D", 2)) {
        // Compressed data sets only the encoding, so its type falls to "kiv/unknown" below.
        request_->content_encoding = HTAtom_for("x-compress");
    } else if (begins_with("\x1F\x8B", 2)) {
        request_->content_encoding = HTAtom_for("x-gzip");
    } else {
        type = "application/octet-stream";
    }

    request_->content_type = HTAtom_for(type ? type : "kiv/unknown");
    // Binary data other than compressed data gets the encoding "binary".
    if (!request_->content_encoding) request_->content_encoding = HTAtom_for("binary");
    HTTrace(HT_TRACE_ALL, "Guessed..... %s\n", HTAtom_name(request_->content_type));
    HTTrace(HT_TRACE_ALL, "Encoding.... %s\n", HTAtom_name(request_->content_encoding));

    target_ = HTStreamStack(request_->content_type, request_, NO);
    // With no stream for the type, data is dropped from now on, and free then aborts the sink.
    if (!target_) {
        discard_ = YES;
        return NO;
    }
    // The sample seen so far is replayed to the new target before anything else.
    target_->write(buffer_, count_);
    return YES;
}

}  // namespace

HTStream* HTGuess_new(HTRequest* request) {
    Guess* me = new (std::nothrow) Guess(request);
    if (!me) HTOutOfMemory("HTGuess", "HTGuess_new");
    return me;
}

// Only the first '<' is checked and text before it is ignored. The heading test accepts any
// four-character tag whose second character is h or H: "<H1>" and also "<hr>".
BOOL HTGuess_isHTML(const char* text) {
    const char* p = text ? strchr(text, '<') : nullptr;
    if (!p) return NO;
    static const char* const starts[] = {"<HTML>", "<HEAD", "<TITLE>", "<BODY>", "<PLAINTEXT>"};
    for (const char* start : starts)
        if (!HTStrNCaseComp(p, start, static_cast<int>(strlen(start)))) return YES;
    // A heading tag such as <H1>.
    return (p[1] == 'h' || p[1] == 'H') && p[2] && p[3] == '>' ? YES : NO;
}

BOOL HTGuess_decide(HTStream* guess) {
    // A stream of another class gives NO instead of being treated as a Guess stream.
    Guess* me = dynamic_cast<Guess*>(guess);
    return me ? me->decide() : NO;
}
