// HTims: the If-Modified-Since filter.
#include "HTims.h"

#include <cstring>
#include <string>

#include "HTDaemon.h"
#include "HTDaemonDIR.h"
#include "HTMIME.h"
#include "HTTPReply.h"
#include "timeutil.h"

namespace {

// HOLDING keeps header bytes back; PASSING forwards every byte; NOT_MODIFIED drops all that
// follows the rewritten header, the body included.
enum ImsState { HOLDING, PASSING, NOT_MODIFIED };

class IfModifiedSinceStream final : public HTStream {
public:
    IfModifiedSinceStream(time_t ims, HTStream* target) : target_(target), ims_time_(ims) {}
    const char* name() const override { return "IfModifiedSinceStream"; }

    // Still HOLDING means no empty line came, so the held bytes go out unchanged; contentLength is
    // zeroed after the target is freed, and only for a 304.
    void free() override {
        if (state_ == HOLDING) pass();  // no empty line came
        if (target_) target_->free();
        if (state_ == NOT_MODIFIED) HTReply.contentLength = 0;
        delete this;
    }
    void abort(int e) override {
        if (target_) target_->abort(e);
        delete this;
    }
    void put_character(char c) override {
        switch (state_) {
            case NOT_MODIFIED: return;
            case PASSING:
                if (target_) target_->put_character(c);
                return;
            default: hold(c);
        }
    }
    // Once hold has decided, the rest of the block goes out in one write when PASSING; when
    // NOT_MODIFIED that rest is body and is dropped.
    void write(const char* block, int length) override {
        if (!block || length <= 0 || state_ == NOT_MODIFIED) return;
        int i = 0;
        while (i < length && state_ == HOLDING) hold(block[i++]);
        if (state_ == PASSING && i < length && target_) target_->write(block + i, length - i);
    }

private:
    // Keeps one byte of the header section and follows its lines.
    void hold(char c) {
        // The last byte stays free for the terminator that decide needs; a longer section is
        // flushed and this byte follows it.
        if (fill_ == HT_IMS_BUFFER_SIZE - 1) {
            // Longer than the buffer: the reply goes on unchanged.
            pass();
            if (target_) target_->put_character(c);
            return;
        }
        buffer_[fill_++] = c;
        header_.read(&c, 1);
        if (header_.ended()) {
            buffer_[fill_] = '\0';
            decide();
        } else if (header_.refused()) {
            pass();
        }
    }

    void decide() {
        const char* lf = static_cast<const char*>(memchr(buffer_, '\n', static_cast<size_t>(fill_)));
        // A section without a line feed, or with 20 bytes or less from its first line feed on, is
        // passed as it is.
        if (!lf || strlen(lf) <= 20) {
            pass();
            return;
        }
        // The date is asked about a document: only a 200 reply is one. Any
        // other (a 404, a redirection) goes to the client as it came.
        const std::string& first = header_.start_line();
        HTStatusLine status;
        if (!HTReadStatusLine(first.data(), first.size(), &status) || status.code != 200) {
            pass();
            return;
        }
        // The first Last-Modified that parses and is not after ims decides; with ims 1000, a line
        // dated 900 gives 304, and one dated 1001 is skipped.
        for (const HTMIMELine& line : header_.lines()) {
            if (line.id != HT_FIELD_LAST_MODIFIED) continue;
            std::string value = line.value;
            time_t modified = parse_http_time(value.data());
            if (modified == 0 || ims_time_ < modified) continue;
            state_ = NOT_MODIFIED;
            HTReply.status = 304;
            if (target_) {
                // Every held byte after the status line's line feed follows the new status line:
                // the other header lines and the empty line.
                target_->put_string("HTTP/1.0 304 Not modified\r\n");
                target_->write(lf + 1, static_cast<int>(buffer_ + fill_ - (lf + 1)));
            }
            return;
        }
        pass();
    }

    // Sends what is held, unchanged, and passes the rest.
    void pass() {
        state_ = PASSING;
        if (target_ && fill_ > 0) target_->write(buffer_, fill_);
        fill_ = 0;
    }

    HTStream* target_;
    int state_ = HOLDING;
    HTMIMEHeaderReader header_{true};
    time_t ims_time_;
    char buffer_[HT_IMS_BUFFER_SIZE];
    int fill_ = 0;
};

}  // namespace

// The stream deletes itself in free or abort.
HTStream* HTIfModSinceStream(time_t ims, HTStream* target) { return new IfModifiedSinceStream(ims, target); }
