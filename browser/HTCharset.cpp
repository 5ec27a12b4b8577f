// HTCharset: pages decoded to UTF-8 by their charset and text written in the
// terminal's, both through the C library's iconv.
#include "HTCharset.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <vector>

#include "HTString.h"
#include "HTUTF8.h"
#include "HTUtils.h"

namespace {

const iconv_t kNoConversion = reinterpret_cast<iconv_t>(-1);
constexpr size_t kFailed = static_cast<size_t>(-1);  // what iconv gives when it stops short
constexpr size_t kPrescanBytes = 1024;  // of a page, looked at for a META element naming its charset
constexpr size_t kMetaBytes = 512;      // of a META element's attributes, looked at for its charset

struct Terminal {
    bool converting = false;
    bool utf8 = false;
    bool takes_c1 = false;  // named, not UTF-8 and not converted to
    bool single_byte = false;  // converted to a charset of one byte a letter
    iconv_t from_utf8 = kNoConversion;  // for a terminal that takes another charset
};
Terminal terminal;

bool named_one_of(const char* name, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (HTStrCaseComp(name, n) == 0) return true;
    return false;
}

// The letters of windows-1252's bytes 0x80-0x9F; 0 where it has none.
constexpr uint16_t kWindows1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// The UTF-8 bytes of the letter a byte 0x80-0xFF stands for in windows-1252
// into out (room for four); '?' for a byte it leaves undefined.
int windows1252_utf8(unsigned char byte, char* out) {
    const unsigned long letter = HTCharset_windows1252(byte);
    if (letter == 0) {
        out[0] = '?';
        return 1;
    }
    return HTUTF8_encode(letter, out);
}

// The length of the run of ASCII bytes that text begins with.
size_t ascii_run(const char* text, size_t length) {
    size_t i = 0;
    uint64_t eight;
    while (i + 8 <= length && (memcpy(&eight, text + i, 8), (eight & 0x8080808080808080ULL) == 0)) i += 8;
    while (i < length && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    return i;
}

// Charsets that HTML reads as another, wider one (the names are iconv's).
// NULL: windows-1252, which HTML reads for every name of Latin-1. A page is
// taken at its word: one that names Latin-1 is never read as UTF-8, whatever
// its bytes look like.
struct Alias {
    const char* label;
    const char* charset;
};
constexpr Alias kAliases[] = {
    {"iso-8859-1", nullptr}, {"iso8859-1", nullptr}, {"iso_8859-1", nullptr}, {"iso88591", nullptr},
    {"latin1", nullptr}, {"l1", nullptr}, {"cp819", nullptr}, {"ibm819", nullptr}, {"csisolatin1", nullptr},
    {"iso-ir-100", nullptr}, {"windows-1252", nullptr}, {"cp1252", nullptr}, {"x-cp1252", nullptr},
    // Shift_JIS as HTML reads it: 0x5C is a backslash, not a yen sign.
    {"shift_jis", "WINDOWS-31J"}, {"shift-jis", "WINDOWS-31J"}, {"sjis", "WINDOWS-31J"},
    {"x-sjis", "WINDOWS-31J"}, {"ms_kanji", "WINDOWS-31J"}, {"csshiftjis", "WINDOWS-31J"},
    {"euc-kr", "CP949"}, {"ks_c_5601-1987", "CP949"}, {"ksc5601", "CP949"}, {"windows-949", "CP949"},
    {"gb2312", "GB18030"}, {"gbk", "GB18030"}, {"x-gbk", "GB18030"}, {"cp936", "GB18030"},
    {"big5", "BIG5-HKSCS"}, {"x-x-big5", "BIG5-HKSCS"},
    // EUC-JP with the vendors' letters (NEC's row 13, the IBM extensions),
    // as Shift_JIS is read.
    {"euc-jp", "EUC-JP-MS"}, {"x-euc-jp", "EUC-JP-MS"}, {"cseucpkdfmtjapanese", "EUC-JP-MS"},
};

constexpr char kEscape = '\x1b';

// EUC-JP-MS reads the rows 89 to 92 of EUC-JP as letters of the user's own
// (U+E178-U+E2EF); Windows, and so the browsers, read there the IBM
// extensions that NEC chose, which Windows-31J has as Shift_JIS 0xED40 to
// 0xEEFC.
constexpr unsigned long kNecIbmFirst = 0xE178;
constexpr unsigned long kNecIbmLast = 0xE2EF;

// The UTF-8 of the letter that stands in row 89 to 92 of EUC-JP where
// EUC-JP-MS reads the letter `own` (kNecIbmFirst to kNecIbmLast); "" when
// Windows-31J has none there, or iconv lacks it.
const std::string& nec_selected_ibm(unsigned long own) {
    static const std::vector<std::string> letters = [] {
        std::vector<std::string> all(kNecIbmLast - kNecIbmFirst + 1);
        iconv_t from_sjis = iconv_open("UTF-8", "WINDOWS-31J");
        if (from_sjis == kNoConversion) return all;
        for (unsigned long k = 0; k < all.size(); ++k) {
            // The row and column (from 1) of JIS X 0208, as Shift_JIS bytes.
            const unsigned long at = kNecIbmFirst - 0xE000 + k;
            const unsigned long row = 85 + at / 94, column = 1 + at % 94;
            char sjis[2] = {static_cast<char>((row + 1) / 2 + 0xC0),
                            static_cast<char>(row % 2 ? column + 0x3F + (column >= 64 ? 1 : 0) : column + 0x9E)};
            char utf8[8];
            char* in = sjis;
            char* to = utf8;
            size_t left = sizeof sjis, room = sizeof utf8;
            iconv(from_sjis, nullptr, nullptr, nullptr, nullptr);
            if (iconv(from_sjis, &in, &left, &to, &room) != kFailed) all[k].assign(utf8, static_cast<size_t>(to - utf8));
        }
        iconv_close(from_sjis);
        return all;
    }();
    return letters[own - kNecIbmFirst];
}

// Decoded EUC-JP-MS text into sink, the IBM extensions NEC chose read as
// Windows reads them.
void decoded_euc_jp(const char* text, size_t length, HTPageDecoder::Sink& sink) {
    size_t start = 0;
    // Each such letter is EE 85 B8 to EE 8B AF in UTF-8.
    for (const char* lead = static_cast<const char*>(memchr(text, '\xee', length)); lead;
         lead = static_cast<const char*>(memchr(lead + 1, '\xee', length - static_cast<size_t>(lead + 1 - text)))) {
        const size_t at = static_cast<size_t>(lead - text);
        if (HTUTF8_sequence(lead, length - at) != 3) continue;
        const auto* u = reinterpret_cast<const unsigned char*>(lead);
        const unsigned long letter = (u[0] & 0x0Fu) << 12 | (u[1] & 0x3Fu) << 6 | (u[2] & 0x3Fu);
        if (letter < kNecIbmFirst || letter > kNecIbmLast || nec_selected_ibm(letter).empty()) continue;
        if (at > start) sink.decoded(text + start, at - start);
        const std::string& windows = nec_selected_ibm(letter);
        sink.decoded(windows.data(), windows.size());
        start = at + 3;
    }
    if (start < length) sink.decoded(text + start, length - start);
}

// Whether a byte may be one of a pair of JIS X 0208 (a two-byte run of
// ISO-2022-JP).
bool jis_byte(char c) { return c >= 0x21 && c <= 0x7E; }

// Whether text (length bytes) begins with an escape sequence that begins a
// two-byte run of ISO-2022-JP: ESC $ B or ESC $ @.
bool jis_run_start(const char* text, size_t length) {
    return length >= 3 && text[0] == kEscape && text[1] == '$' && (text[2] == 'B' || text[2] == '@');
}

// Whether every letter of a charset is one byte: no byte 0x80-0xFF begins
// a letter of more (what iconv finds incomplete alone). Its bytes 0x80-0x9F
// are then letters of their own, which a terminal may take as C1 controls;
// in GBK, Big5 or EUC-JP they are parts of letters.
bool single_byte_charset(const char* codeset) {
    iconv_t to_utf8 = iconv_open("UTF-8", codeset);
    if (to_utf8 == kNoConversion) return false;
    bool single = true;
    for (int byte = 0x80; byte <= 0xFF && single; ++byte) {
        char in_byte = static_cast<char>(byte);
        char utf8[16];
        char* in = &in_byte;
        char* to = utf8;
        size_t left = 1, room = sizeof utf8;
        iconv(to_utf8, nullptr, nullptr, nullptr, nullptr);
        single = iconv(to_utf8, &in, &left, &to, &room) != kFailed || errno != EINVAL;
    }
    iconv_close(to_utf8);
    return single;
}

}  // namespace

// ---- The terminal ----

void HTCharset_setTerminal(const char* codeset) {
    if (terminal.from_utf8 != kNoConversion) iconv_close(terminal.from_utf8);
    terminal = Terminal();
    if (!codeset) return;
    terminal.takes_c1 = true;  // until it is known to be UTF-8 or converted to
    if (!*codeset || named_one_of(codeset, {"ANSI_X3.4-1968", "ASCII", "US-ASCII"})) return;
    if (named_one_of(codeset, {"UTF-8", "UTF8"})) {
        terminal.converting = terminal.utf8 = true;
        terminal.takes_c1 = false;
        return;
    }
    terminal.from_utf8 = iconv_open(codeset, "UTF-8");
    if (terminal.from_utf8 == kNoConversion) {
        HTTrace(HT_TRACE_ALL, "Charset..... No conversion to the terminal's charset %s\n", HTVisible(codeset).c_str());
        return;
    }
    terminal.converting = true;
    terminal.takes_c1 = false;
    terminal.single_byte = single_byte_charset(codeset);
}

bool HTCharset_converting() { return terminal.converting; }

bool HTCharset_terminalTakesC1() { return terminal.takes_c1; }

bool HTCharset_terminalUTF8() { return terminal.utf8; }

void HTCharset_toTerminal(const char* text, size_t length, std::string& out) {
    if (!terminal.converting) {
        out.append(text, length);
        return;
    }
    if (terminal.utf8) {
        size_t start = 0;
        for (size_t i = 0; i < length;) {
            i += ascii_run(text + i, length - i);
            if (i == length) break;
            int n = HTUTF8_letterLength(text + i, length - i);
            if (n > 1) {
                i += static_cast<size_t>(n);
                continue;
            }
            out.append(text + start, i - start);
            out += '?';
            start = ++i;
        }
        out.append(text + start, length - start);
        return;
    }
    char buffer[1024];
    // Back to the initial state of a charset that shifts (ISO-2022-JP), in
    // which ASCII, a '?' too, is itself.
    auto to_initial_state = [&out, &buffer]() {
        char* to = buffer;
        size_t room = sizeof buffer;
        iconv(terminal.from_utf8, nullptr, nullptr, &to, &room);
        out.append(buffer, static_cast<size_t>(to - buffer));
    };
    iconv(terminal.from_utf8, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(text);
    size_t left = length;
    while (left > 0) {
        char* to = buffer;
        size_t room = sizeof buffer;
        const int error = iconv(terminal.from_utf8, &in, &left, &to, &room) == kFailed ? errno : 0;
        // A letter of a single-byte charset in 0x80-0x9F (KOI8-R's box
        // drawing) would reach the terminal as a C1 control (0x9B begins a
        // command): it is written as '?'.
        if (terminal.single_byte)
            for (char* b = buffer; b < to; ++b)
                if (static_cast<unsigned char>(*b) >= 0x80 && static_cast<unsigned char>(*b) <= 0x9F) *b = '?';
        out.append(buffer, static_cast<size_t>(to - buffer));
        if (error == 0 || error == E2BIG) continue;
        // A letter the terminal's charset lacks, or no letter at all.
        const auto n = std::min(left, static_cast<size_t>(std::max(1, HTUTF8_letterLength(in, left))));
        to_initial_state();
        out += '?';
        in += n;
        left -= n;
    }
    to_initial_state();
}

unsigned long HTCharset_windows1252(unsigned char byte) {
    if (byte < 0x80 || byte > 0x9F) return byte;
    return kWindows1252[byte - 0x80];
}

namespace {

class TerminalWriter final : public HTStream {
public:
    TerminalWriter(HTStream* target, HTShowText* show) : target_(target), show_(show) {}
    const char* name() const override { return "TerminalWriter"; }
    void free() override {
        put(held_.data(), held_.size());  // a letter cut short: its bytes as '?'
        target_->free();
        delete this;
    }
    void abort(int error) override {
        target_->abort(error);
        delete this;
    }
    void write(const char* bytes, int n) override {
        if (n <= 0) return;
        const char* text = bytes;
        size_t length = static_cast<size_t>(n);
        if (!held_.empty()) {
            held_.append(bytes, length);
            text = held_.data();
            length = held_.size();
        }
        const size_t whole = length - static_cast<size_t>(HTUTF8_pending(text, length));
        std::string rest(text + whole, length - whole);
        put(text, whole);
        held_.swap(rest);
    }

private:
    ~TerminalWriter() override = default;
    void put(const char* text, size_t length) {
        if (length == 0) return;
        shown_.clear();
        show_(text, length, shown_);
        if (!shown_.empty()) target_->write(shown_.data(), static_cast<int>(shown_.size()));
    }

    HTStream* target_;  // owned
    HTShowText* show_;
    std::string held_;  // the first bytes of a letter still arriving
    std::string shown_;
};

}  // namespace

HTStream* HTCharset_letterWriter(HTStream* target, HTShowText* show) {
    if (!target) return nullptr;
    auto* me = new (std::nothrow) TerminalWriter(target, show);
    if (!me) HTOutOfMemory("HTCharset", "HTCharset_letterWriter");
    return me;
}

HTStream* HTCharset_terminalWriter(HTStream* target) {
    if (!target || !terminal.converting || terminal.utf8) return target;
    return HTCharset_letterWriter(target, HTCharset_toTerminal);
}

// ---- A page's charset ----

void HTPageCharset::declare(const char* text, bool cut) {
    if (named_ != Named::None || !text) return;
    for (const char* word = strcasestr(text, "charset"); word; word = strcasestr(word + 1, "charset")) {
        const char* at = word + strlen("charset");
        while (*at == ' ' || *at == '\t') ++at;
        if (*at++ != '=') continue;
        while (*at == ' ' || *at == '\t' || *at == '"' || *at == '\'') ++at;
        const size_t n = strcspn(at, " \t\"';,>/");
        if (n == 0) continue;
        if (cut && at[n] == '\0') return;  // the name may go on past the cut
        struct Name {
            const char* name;
            Named named;
        };
        static constexpr Name kNames[] = {
            {"utf-8", Named::UTF8}, {"utf8", Named::UTF8}, {"us-ascii", Named::ASCII}, {"ascii", Named::ASCII}};
        named_ = Named::Other;
        if (n < sizeof name_) {
            memcpy(name_, at, n);
            name_[n] = '\0';
        }
        for (const Name& known : kNames) {
            if (strlen(known.name) == n && HTStrNCaseComp(at, known.name, n) == 0) {
                named_ = known.named;
                break;
            }
        }
        return;
    }
}

void HTPageCharset::see_bytes(const char* bytes, size_t n) {
    for (size_t i = 0; i < n && !invalid_;) {
        if (pending_ == 0) {
            i += ascii_run(bytes + i, n - i);
            if (i == n) break;
        }
        see_beyond_ascii(bytes[i++]);
    }
}

void HTPageCharset::see_beyond_ascii(char c) {
    if (pending_ > 0) {
        if (HTUTF8_continues(letter_, pending_, c)) {
            letter_[pending_++] = c;
            if (pending_ == HTUTF8_size(letter_[0])) {
                pending_ = 0;
                letters_ = true;
            }
            return;
        }
        invalid_ = true;  // a letter cut short
        return;
    }
    if (HTUTF8_size(c) == 0) {
        invalid_ = true;
        return;
    }
    letter_[0] = c;
    pending_ = 1;
}

// ---- Decoding ----

namespace {

enum PrescanState { kText, kTagName, kMetaAttributes, kSkipTag, kComment };

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool in_tag_name(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' || c == '-';
}

}  // namespace

HTPageDecoder::HTPageDecoder(const HTAtom* content_type, bool markup) {
    charset_.declare(HTAtom_name(content_type));
    if (charset_.named() != HTPageCharset::Named::None || !markup) choose();
}

HTPageDecoder::~HTPageDecoder() {
    if (from_page_ != kNoConversion) iconv_close(from_page_);
}

void HTPageDecoder::choose() {
    switch (charset_.named()) {
        case HTPageCharset::Named::UTF8:
            mode_ = Mode::UTF8;
            break;
        case HTPageCharset::Named::None:
        case HTPageCharset::Named::ASCII:
            mode_ = Mode::FirstLetter;
            break;
        case HTPageCharset::Named::Other: {
            const char* name = charset_.name();
            // A META element read as ASCII cannot be UTF-16: the page is UTF-8.
            if (from_meta_ && HTStrNCaseComp(name, "utf-16", 6) == 0) {
                mode_ = Mode::UTF8;
                break;
            }
            const Alias* alias = nullptr;
            for (const Alias& a : kAliases)
                if (HTStrCaseComp(a.label, name) == 0) alias = &a;
            if (alias && !alias->charset) {
                mode_ = Mode::Windows1252;
                break;
            }
            if (*name && alias) from_page_ = iconv_open("UTF-8", alias->charset);
            if (*name && from_page_ == kNoConversion) from_page_ = iconv_open("UTF-8", name);
            mode_ = from_page_ != kNoConversion ? Mode::Convert : Mode::FirstLetter;
            jis_ = HTStrNCaseComp(name, "iso-2022-jp", 11) == 0 || HTStrCaseComp(name, "csiso2022jp") == 0;
            euc_jp_ = alias && HTStrCaseComp(alias->charset, "EUC-JP-MS") == 0;
            if (mode_ == Mode::FirstLetter)
                HTTrace(HT_TRACE_SGML, "Charset..... Unknown charset %s: the page is read by its bytes\n",
                        HTVisible(name).c_str());
            break;
        }
    }
}

void HTPageDecoder::prescan(char c) {
    switch (scan_) {
        case kText:
            if (c == '<') {
                tag_.clear();
                scan_ = kTagName;
            }
            break;
        case kTagName:
            if (in_tag_name(c)) {
                if (tag_.size() < 8) tag_ += lower(c);
                if (tag_ == "!--") {
                    tag_.clear();
                    scan_ = kComment;
                }
            } else if (tag_.empty()) {
                // "</" and "<?" begin tags to skip; a '<' before anything else is text.
                scan_ = c == '/' || c == '?' ? kSkipTag : c == '<' ? kTagName : kText;
            } else if (tag_ == "meta") {
                tag_.clear();
                tag_cut_ = false;
                scan_ = c == '>' ? kText : kMetaAttributes;
            } else if (tag_ == "body") {
                choose();  // the head is over: no META comes any more
            } else {
                scan_ = c == '>' ? kText : kSkipTag;
            }
            break;
        case kMetaAttributes:
            if (c == '>') {
                charset_.declare(tag_.c_str(), tag_cut_);
                scan_ = kText;
                if (charset_.named() != HTPageCharset::Named::None) {
                    from_meta_ = true;
                    choose();
                }
            } else if (tag_.size() < kMetaBytes) {
                tag_ += c;
            } else {
                tag_cut_ = true;
            }
            break;
        case kSkipTag:
            if (c == '>') scan_ = kText;
            break;
        case kComment:
            // The comment ends at "-->": tag_ keeps its last two bytes.
            if (c == '>' && tag_ == "--") {
                scan_ = kText;
            } else {
                tag_ += c;
                if (tag_.size() > 2) tag_.erase(0, 1);
            }
            break;
    }
}

void HTPageDecoder::decode(const char* bytes, size_t length, Sink& sink) {
    if (mode_ == Mode::Prescan) {
        size_t i = 0;
        while (i < length && mode_ == Mode::Prescan) {
            held_ += bytes[i];
            prescan(bytes[i++]);
            if (mode_ == Mode::Prescan && held_.size() >= kPrescanBytes) choose();
        }
        if (mode_ == Mode::Prescan) return;
        std::string held;
        held.swap(held_);
        run(held.data(), held.size(), sink);
        bytes += i;
        length -= i;
    }
    run(bytes, length, sink);
}

void HTPageDecoder::finish(Sink& sink) {
    if (mode_ == Mode::Prescan) {
        choose();
        std::string held;
        held.swap(held_);
        run(held.data(), held.size(), sink);
    }
    // Bytes still held begin a letter that never ended.
    for (char c : held_) invalid(static_cast<unsigned char>(c), sink);
    held_.clear();
}

void HTPageDecoder::invalid(unsigned char byte, Sink& sink) const {
    char letter[4];
    if (mode_ == Mode::UTF8 || mode_ == Mode::Convert)
        sink.decoded("?", 1);
    else
        sink.decoded(letter, static_cast<size_t>(windows1252_utf8(byte, letter)));
}

void HTPageDecoder::run(const char* bytes, size_t length, Sink& sink) {
    if (length == 0) return;
    switch (mode_) {
        case Mode::UTF8:
        case Mode::TakenForUTF8:
            run_utf8(bytes, length, sink);
            break;
        case Mode::FirstLetter:
            run_first_letter(bytes, length, sink);
            break;
        case Mode::Windows1252:
            run_windows1252(bytes, length, sink);
            break;
        case Mode::Convert:
            run_convert(bytes, length, sink);
            break;
        case Mode::Prescan:
            break;
    }
}

void HTPageDecoder::run_first_letter(const char* bytes, size_t length, Sink& sink) {
    if (!held_.empty()) {
        std::string all;
        all.swap(held_);
        all.append(bytes, length);
        run_first_letter(all.data(), all.size(), sink);
        return;
    }
    const size_t ascii = ascii_run(bytes, length);
    // An ISO-2022-JP page is ASCII but for its escape sequences.
    for (const char* esc = static_cast<const char*>(memchr(bytes, kEscape, ascii)); esc;
         esc = static_cast<const char*>(memchr(esc + 1, kEscape, ascii - static_cast<size_t>(esc + 1 - bytes)))) {
        const size_t at = static_cast<size_t>(esc - bytes);
        const bool whole = length - at >= 3;
        if (!whole || jis_run_start(esc, length - at)) {
            if (at > 0) sink.decoded(bytes, at);
            if (!whole) {
                held_.assign(esc, length - at);  // a sequence that may go on in the next piece
                return;
            }
            from_page_ = iconv_open("UTF-8", "ISO-2022-JP");
            if (from_page_ != kNoConversion) {
                HTTrace(HT_TRACE_SGML, "Charset..... The page's escape sequences tell ISO-2022-JP\n");
                mode_ = Mode::Convert;
                jis_ = true;
            } else {
                mode_ = Mode::Windows1252;
            }
            run(esc, length - at, sink);
            return;
        }
    }
    if (ascii > 0) sink.decoded(bytes, ascii);
    const char* rest = bytes + ascii;
    const size_t left = length - ascii;
    if (left == 0) return;
    if (static_cast<size_t>(HTUTF8_size(*rest)) > left && static_cast<size_t>(HTUTF8_pending(rest, left)) == left) {
        held_.assign(rest, left);  // the letter that tells, still arriving
        return;
    }
    mode_ = HTUTF8_letterLength(rest, left) > 1 ? Mode::TakenForUTF8 : Mode::Windows1252;
    run(rest, left, sink);
}

void HTPageDecoder::run_windows1252(const char* bytes, size_t length, Sink& sink) {
    std::string out;
    out.reserve(length + length / 2);
    for (size_t i = 0; i < length;) {
        const size_t run = ascii_run(bytes + i, length - i);
        out.append(bytes + i, run);
        i += run;
        if (i == length) break;
        char letter[4];
        out.append(letter, static_cast<size_t>(windows1252_utf8(static_cast<unsigned char>(bytes[i++]), letter)));
    }
    sink.decoded(out.data(), out.size());
}

void HTPageDecoder::run_utf8(const char* bytes, size_t length, Sink& sink) {
    // A letter begun in the last piece takes its bytes from this one.
    while (!held_.empty() && length > 0) {
        if (HTUTF8_continues(held_.data(), static_cast<int>(held_.size()), *bytes)) {
            held_ += *bytes++;
            --length;
            if (static_cast<int>(held_.size()) == HTUTF8_size(held_[0])) {
                sink.decoded(held_.data(), held_.size());
                held_.clear();
            }
        } else {
            // Cut short: its bytes are no letter.
            for (char c : held_) invalid(static_cast<unsigned char>(c), sink);
            held_.clear();
        }
    }
    size_t start = 0;
    for (size_t i = 0; i < length;) {
        i += ascii_run(bytes + i, length - i);
        if (i == length) break;
        const int n = HTUTF8_letterLength(bytes + i, length - i);
        if (n > 1) {
            i += static_cast<size_t>(n);
            continue;
        }
        if (start < i) sink.decoded(bytes + start, i - start);
        const size_t rest = length - i;
        if (static_cast<size_t>(HTUTF8_size(bytes[i])) > rest &&
            static_cast<size_t>(HTUTF8_pending(bytes + i, rest)) == rest) {
            held_.assign(bytes + i, rest);  // a letter that goes on in the next piece
            return;
        }
        invalid(static_cast<unsigned char>(bytes[i]), sink);
        start = ++i;
    }
    if (start < length) sink.decoded(bytes + start, length - start);
}

void HTPageDecoder::run_convert(const char* bytes, size_t length, Sink& sink) {
    if (!held_.empty()) {
        held_.append(bytes, length);
        bytes = held_.data();
        length = held_.size();
    }
    char buffer[8192];
    char* in = const_cast<char*>(bytes);
    size_t left = length;
    const char* seen = in;  // what follows has not been looked at for ISO-2022-JP's escapes
    while (left > 0) {
        char* to = buffer;
        size_t room = sizeof buffer;
        const int error = iconv(from_page_, &in, &left, &to, &room) == kFailed ? errno : 0;
        if (to > buffer && euc_jp_)
            decoded_euc_jp(buffer, static_cast<size_t>(to - buffer), sink);
        else if (to > buffer)
            sink.decoded(buffer, static_cast<size_t>(to - buffer));
        if (error == 0 || error == E2BIG) continue;
        if (error == EINVAL) break;  // a letter that goes on in the next piece
        // A pair of a two-byte run that names no letter is one '?' and
        // both its bytes, so that the run is read on in step.
        if (jis_) seen = follow_jis(seen, in);
        const size_t n = jis_two_byte_ && left >= 2 && jis_byte(in[0]) && jis_byte(in[1]) ? 2 : 1;
        invalid(static_cast<unsigned char>(*in), sink);
        in += n;
        left -= n;
    }
    if (jis_) follow_jis(seen, in);
    std::string rest(in, left);
    held_.swap(rest);
}

const char* HTPageDecoder::follow_jis(const char* from, const char* to) {
    for (const char* esc = static_cast<const char*>(memchr(from, kEscape, static_cast<size_t>(to - from))); esc;
         esc = static_cast<const char*>(memchr(esc + 1, kEscape, static_cast<size_t>(to - esc - 1)))) {
        if (to - esc < 2) break;
        if (esc[1] == '$') jis_two_byte_ = true;
        if (esc[1] == '(') jis_two_byte_ = false;
    }
    return to;
}
