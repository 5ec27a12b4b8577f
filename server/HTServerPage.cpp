// HTRequest (server): the pages the server makes for a reply (a listing,
// a Gopher menu, a news group).
#include "HTRequest.h"

#include <cstring>
#include <string>

#include "HTDaemon.h"
#include "HTMLGen.h"

namespace {

// Gathers a page into large blocks for the stream under it (a listing
// otherwise goes out a line at a time): for pages made at once, which keep
// nobody waiting.
class PageGatherer final : public HTStream {
public:
    explicit PageGatherer(HTStream* target) : target_(target) { page_.reserve(kBlock); }
    const char* name() const override { return "PageGatherer"; }
    void free() override {
        pass_on();
        target_->free();
        delete this;
    }
    void abort(int e) override {
        pass_on();
        target_->abort(e);
        delete this;
    }
    void put_character(char c) override {
        if (page_.size() == kBlock) pass_on();
        page_ += c;
    }
    void write(const char* block, int length) override {
        if (!block || length <= 0) return;
        size_t n = static_cast<size_t>(length);
        if (page_.size() + n > kBlock) pass_on();
        if (n >= kBlock)
            target_->write(block, length);
        else
            page_.append(block, n);
    }

private:
    static constexpr size_t kBlock = 64 * 1024;
    void pass_on() {
        if (!page_.empty()) target_->write(page_.data(), static_cast<int>(page_.size()));
        page_.clear();
    }
    HTStream* target_;
    std::string page_;
};

}  // namespace

HTStructuredStream* HTServerPage_new(HTRequest* request) {
    if (!request) return nullptr;
    HTStream* stream = HTStreamStack(HTAtom_for("text/html"), request, NO);
    if (!stream) return nullptr;
    // A local page (a listing) is made at once and goes out in large
    // blocks; a page made while a peer answers (a Gopher menu, a news
    // group) goes on as it grows.
    if (!HTReq.isProxy) stream = new PageGatherer(stream);
    return HTMLGenerator(stream);
}
