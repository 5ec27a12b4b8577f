// A page decoded to UTF-8 in one piece, byte by byte and in two pieces split
// anywhere: the three readings agree, and each is valid UTF-8. The first
// byte of the input picks the content type (which may name a charset), the
// second the split, the rest is the page, read as HTML or as plain text.
// The same bytes then write a second page of ASCII text and letters of a
// table of fixed letters of that charset (the bytes that stand for each, in
// the charset's own standard): it reads as exactly those letters.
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
    "text/html; charset=big5",
    "text/html; charset=windows-1252",
    "text/html; charset=windows-1251",
};

// A letter of a charset: its bytes in the page, and its UTF-8 form.
struct Letter {
    const char* bytes;
    const char* utf8;
};

// Letters read the same in every charset: ASCII, and a byte no charset
// of the table gives a letter, for a page that names none.
constexpr Letter kUTF8Letters[] = {
    {"\xc3\xa9", "\u00e9"},
    {"\xe2\x82\xac", "\u20ac"},
    {"\xe6\x97\xa5", "\u65e5"},
    {"\xf0\x9f\x98\x80", "\U0001f600"},
    {"\xd0\xbf", "\u043f"},
};
// windows-1252, which a page named ISO-8859-1 is read in, and which a page
// that names no charset is read in when its first letter is no UTF-8 one.
constexpr Letter kWindows1252Letters[] = {
    {"\xe9", "\u00e9"}, {"\x80", "\u20ac"}, {"\x93", "\u201c"}, {"\x96", "\u2013"},
    {"\xa0", "\u00a0"}, {"\xff", "\u00ff"}, {"\xc3", "\u00c3"}, {"\x9f", "\u0178"},
};
constexpr Letter kShiftJISLetters[] = {  // as Windows-31J, with the vendor's letters
    {"\x82\xa0", "\u3042"}, {"\x93\xfa", "\u65e5"}, {"\x87\x40", "\u2460"},
    {"\xb1", "\uff71"},     {"\x81\x60", "\uff5e"},
};
constexpr Letter kEUCKRLetters[] = {  // as CP949
    {"\xb0\xa1", "\uac00"}, {"\xc7\xd1", "\ud55c"}, {"\x81\x41", "\uac02"},
};
constexpr Letter kISO2022JPLetters[] = {
    {"\x1b$B$\"\x1b(B", "\u3042"}, {"\x1b$BF|\x1b(B", "\u65e5"}, {"\x1b$B$\"F|\x1b(B", "\u3042\u65e5"},
};
constexpr Letter kKOI8RLetters[] = {
    {"\xc1", "\u0430"}, {"\xe1", "\u0410"}, {"\xd0", "\u043f"}, {"\xa3", "\u0451"},
};
constexpr Letter kGB2312Letters[] = {  // as GB18030
    {"\xc4\xe3", "\u4f60"}, {"\xba\xc3", "\u597d"}, {"\x81\x30\x81\x30", "\u0080"},
};
constexpr Letter kEUCJPLetters[] = {  // as EUC-JP-MS
    {"\xa4\xa2", "\u3042"}, {"\xc6\xfc", "\u65e5"}, {"\x8e\xb1", "\uff71"},
};

constexpr Letter kBig5Letters[] = {  // as Big5-HKSCS
    {"\xa4\xa4", "\u4e2d"}, {"\xa4\x40", "\u4e00"}, {"\xa1\x40", "\u3000"},
    {"\x88\x40", "\u31c0"}, {"\x87\x40", "\u43f0"}, {"\xc6\xa1", "\u2460"},
};
// A charset iconv knows by the name the page gives.
constexpr Letter kWindows1251Letters[] = {
    {"\xc0", "\u0410"}, {"\xe0", "\u0430"}, {"\x88", "\u20ac"}, {"\xb9", "\u2116"},
};

struct LetterTable {
    const Letter* letters;
    size_t count;
};
template <size_t N>
constexpr LetterTable table(const Letter (&letters)[N]) {
    return {letters, N};
}

// The letters of each content type of kContentTypes, in its order; the
// types that name no charset (or ASCII, or one unknown) take either the
// UTF-8 letters or the windows-1252 ones, the first letter telling which.
LetterTable letters_of(const char* content_type, bool utf8_page) {
    const std::string type = content_type ? content_type : "";
    const auto named = [&type](const char* charset) { return type.find(charset) != std::string::npos; };
    if (named("utf-8")) return table(kUTF8Letters);
    if (named("iso-8859-1") || named("windows-1252")) return table(kWindows1252Letters);
    if (named("shift_jis")) return table(kShiftJISLetters);
    if (named("euc-kr")) return table(kEUCKRLetters);
    if (named("iso-2022-jp")) return table(kISO2022JPLetters);
    if (named("koi8-r")) return table(kKOI8RLetters);
    if (named("gb2312")) return table(kGB2312Letters);
    if (named("euc-jp")) return table(kEUCJPLetters);
    if (named("big5")) return table(kBig5Letters);
    if (named("windows-1251")) return table(kWindows1251Letters);
    return utf8_page ? table(kUTF8Letters) : table(kWindows1252Letters);
}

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

    // The page of fixed letters, side by side: a byte from 0x80 up is a
    // letter of the table, a printable one other than '<' (which could
    // begin a META element) is itself. A windows-1252 page begins with a
    // letter that no UTF-8 letter begins with, so that a page whose bytes
    // tell its charset is told windows-1252 whatever follows.
    const LetterTable letters = letters_of(content_type, data[1] % 2 == 0);
    const bool lead = letters.letters == kWindows1252Letters;
    std::string fixed(lead ? "\xff" : "");
    std::string want(lead ? "\u00ff" : "");
    for (size_t i = 2; i < size; ++i) {
        const unsigned char b = data[i];
        if (b >= 0x80) {
            const Letter& letter = letters.letters[(b - 0x80u) % letters.count];
            fixed += letter.bytes;
            want += letter.utf8;
        } else if (b >= 0x20 && b < 0x7f && b != '<') {
            fixed += static_cast<char>(b);
            want += static_cast<char>(b);
        }
    }
    FUZZ_AGREE(decode(content_type, markup, fixed, nullptr, 0) == want, "fixed letters");
    const std::vector<size_t> each(fixed.size(), 1);
    FUZZ_AGREE(decode(content_type, markup, fixed, each.data(), each.size()) == want, "fixed letters byte by byte");
    return 0;
}
