// A page decoded to UTF-8 in one piece, byte by byte and in two pieces split
// anywhere: the three readings agree, and each is valid UTF-8. The first
// byte of the input picks the content type (which may name a charset), the
// second the split, the rest is the page, read as HTML or as plain text.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzOracle.h"
#include "HTCharset.h"
#include "HTUTF8.h"

namespace {

const char* const kContentTypes[] = {
    nullptr,
    "text/html",
    "text/html; charset=utf-8",
    "text/html; charset=iso-8859-1",
    "text/html; charset=us-ascii",
    "text/html; charset=shift_jis",
    "text/html; charset=euc-kr",
    "text/html; charset=iso-2022-jp",
    "text/html; charset=koi8-r",
    "text/html; charset=gb2312",
    "text/html; charset=x-no-such",
    "text/html; charset=euc-jp",
};

class Collected final : public HTPageDecoder::Sink {
public:
    void decoded(const char* text, size_t length) override { out.append(text, length); }
    std::string out;
};

std::string decode(const char* content_type, bool markup, const std::string& page, const size_t* pieces,
                   size_t count) {
    HTPageDecoder decoder(content_type ? HTAtom_for(content_type) : nullptr, markup);
    Collected sink;
    size_t at = 0;
    for (size_t i = 0; i < count && at < page.size(); ++i) {
        const size_t n = std::min(pieces[i], page.size() - at);
        decoder.decode(page.data() + at, n, sink);
        at += n;
    }
    decoder.decode(page.data() + at, page.size() - at, sink);
    decoder.finish(sink);
    return sink.out;
}

bool valid_utf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const int n = HTUTF8_letterLength(text.data() + i, text.size() - i);
        if (n == 1 && static_cast<unsigned char>(text[i]) >= 0x80) return false;
        i += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t kinds = std::size(kContentTypes);
    const char* content_type = kContentTypes[data[0] % kinds];
    const bool markup = (data[0] / kinds) % 2 == 0;
    const std::string page = fuzz_text(data + 2, size - 2);
    const size_t split[] = {page.empty() ? 0 : data[1] % (page.size() + 1)};
    const std::string whole = decode(content_type, markup, page, nullptr, 0);
    FUZZ_AGREE(valid_utf8(whole), "UTF-8");
    FUZZ_AGREE(decode(content_type, markup, page, split, 1) == whole, "in two pieces");
    const std::vector<size_t> bytes(page.size(), 1);
    FUZZ_AGREE(decode(content_type, markup, page, bytes.data(), bytes.size()) == whole, "byte by byte");
    return 0;
}
