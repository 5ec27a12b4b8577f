// HTTee: copies one data flow into two streams, the first always first.
#include "HTTee.h"

#include <new>

namespace {

class Tee final : public HTStream {
public:
    Tee(HTStream* s1, HTStream* s2) : s1_(s1), s2_(s2) {}
    const char* name() const override { return "Tee"; }
    void free() override {
        s1_->free();
        s2_->free();
        delete this;
    }
    void abort(int error) override {
        s1_->abort(error);
        s2_->abort(error);
        delete this;
    }
    void put_character(char c) override {
        s1_->put_character(c);
        s2_->put_character(c);
    }
    void put_string(const char* s) override {
        s1_->put_string(s);
        s2_->put_string(s);
    }
    void write(const char* buffer, int length) override {
        s1_->write(buffer, length);
        s2_->write(buffer, length);
    }

private:
    HTStream* s1_;
    HTStream* s2_;
};

}  // namespace

HTStream* HTTee(HTStream* s1, HTStream* s2) {
    // A branch that could not be built (a cache writer returns NULL when it
    // cannot open its file) leaves the other stream to carry the data alone.
    if (!s1 || !s2) {
        HTTrace(HT_TRACE_ALL, "Tee......... Only one stream to feed\n");
        return s1 ? s1 : s2;
    }
    Tee* me = new (std::nothrow) Tee(s1, s2);
    if (!me) HTOutOfMemory("HTTee", "HTTee");
    return me;
}
