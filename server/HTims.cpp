// HTims: the If-Modified-Since filter.
#include "HTims.h"

#include <cstring>
#include <string>

#include "HTDaemon.h"
#include "HTDaemonDIR.h"
#include "HTString.h"
#include "timeutil.h"

namespace {

enum ImsState { AT_LINE_START = 0, IN_LINE = 1, PASSING = 2, NOT_MODIFIED = 3 };

constexpr int kNameLength = 13;  // "last-modified"

class IfModifiedSinceStream final : public HTStream {
public:
    IfModifiedSinceStream(time_t ims, HTStream* target) : target_(target), ims_time_(ims) {}
    const char* name() const override { return "IfModifiedSinceStream"; }

    void free() override {
        if (state_ == AT_LINE_START || state_ == IN_LINE) pass();  // no empty line came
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
    void put_string(const char* s) override {
        if (s && *s) write(s, static_cast<int>(strlen(s)));
    }
    void write(const char* block, int length) override {
        if (!block || length <= 0 || state_ == NOT_MODIFIED) return;
        int i = 0;
        while (i < length && (state_ == AT_LINE_START || state_ == IN_LINE)) hold(block[i++]);
        if (state_ == PASSING && i < length && target_) target_->write(block + i, length - i);
    }

private:
    // Keeps one byte of the header section and follows its lines.
    void hold(char c) {
        if (fill_ == HT_IMS_BUFFER_SIZE - 1) {
            // Longer than the buffer: the reply goes on unchanged.
            pass();
            if (target_) target_->put_character(c);
            return;
        }
        buffer_[fill_++] = c;
        if (c == '\n') {
            if (state_ == AT_LINE_START) {
                buffer_[fill_] = '\0';
                decide();
            } else {
                state_ = AT_LINE_START;
            }
        } else if (c != '\r') {
            state_ = IN_LINE;
        }
    }

    void decide() {
        const char* lf = static_cast<const char*>(memchr(buffer_, '\n', static_cast<size_t>(fill_)));
        if (!lf || strlen(lf) <= 20) {
            pass();
            return;
        }
        for (const char* colon = strchr(lf + 12, ':'); colon; colon = strchr(colon + 1, ':')) {
            const char* name = colon - kNameLength;
            if (name < buffer_ || HTStrNCaseComp(name, "last-modified", kNameLength) != 0) continue;
            if (name != buffer_ && name[-1] != '\n') continue;
            size_t value_length = strcspn(colon + 1, "\r\n");
            std::string value(colon + 1, value_length);
            time_t modified = parse_http_time(value.data());
            if (modified == 0 || ims_time_ < modified) continue;
            state_ = NOT_MODIFIED;
            HTReply.status = 304;
            if (target_) {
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
    int state_ = AT_LINE_START;
    time_t ims_time_;
    char buffer_[HT_IMS_BUFFER_SIZE];
    int fill_ = 0;
};

}  // namespace

HTStream* HTIfModSinceStream(time_t ims, HTStream* target) { return new IfModifiedSinceStream(ims, target); }
