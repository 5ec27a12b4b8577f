// HTCharset: the charsets of kiv's text. A page is read in its own charset
// (named by its content type, else by a META element near its start, else
// told by its bytes) and the terminal is written in the locale's. With a
// terminal charset set, every page is decoded to UTF-8 before it is parsed
// and laid out, and what is written goes out in the terminal's charset;
// without one (the C locale: plain ASCII) pages go through as they came.
#pragma once
#include <iconv.h>

#include <cstddef>
#include <string>

#include "HTAtom.h"
#include "HTStream.h"

// ---- The terminal ----

// The charset the terminal takes, as nl_langinfo(CODESET) names it. NULL,
// an empty name, plain ASCII and a name iconv does not know switch decoding
// and conversion off.
void HTCharset_setTerminal(const char* codeset);
// Whether pages are decoded to UTF-8 and text written in the terminal's charset.
bool HTCharset_converting();
// Whether the terminal takes UTF-8 (and pages are decoded).
bool HTCharset_terminalUTF8();
// Whether a terminal was named whose charset is not UTF-8 and to which text
// goes as it came (plain ASCII, the C locale): no byte 0x80-0x9F may reach
// it, not even inside a UTF-8 letter. NO while no terminal is named (NULL).
bool HTCharset_terminalTakesC1();

// UTF-8 text in the terminal's charset, appended to out: a byte that is no
// part of a UTF-8 letter, and a letter the terminal's charset lacks, become
// one '?'; so does a letter that is a byte 0x80-0x9F (a C1 control to the
// terminal) of a charset of one byte a letter, such as KOI8-R. Copies the
// text as it is while not converting.
void HTCharset_toTerminal(const char* text, size_t length, std::string& out);

// A stream that writes its text into target as `show` gives it (appended to
// its last argument), a UTF-8 letter split between two writes given to it
// whole, and ends target when it ends. NULL for NULL.
using HTShowText = void(const char* text, size_t length, std::string& out);
HTStream* HTCharset_letterWriter(HTStream* target, HTShowText* show);

// A stream that writes UTF-8 text into target in the terminal's charset (as
// HTCharset_toTerminal does; a letter split between two writes is one
// letter), and ends target when it ends. Its text is decoded, valid UTF-8
// (what an SGML parser passes on while pages are decoded), so target itself
// while not converting and for a UTF-8 terminal, which takes it as it is.
HTStream* HTCharset_terminalWriter(HTStream* target);

// The letter a byte 0x80-0xFF stands for in windows-1252 (what HTML reads
// for ISO-8859-1 and for ASCII); 0 for the five bytes it leaves undefined.
unsigned long HTCharset_windows1252(unsigned char byte);

// ---- A page's charset ----

// Whether a page is UTF-8, as far as it has been read. A charset named by
// its content type or a META element decides: UTF-8 is UTF-8, and a page
// that names another charset is taken at its word until its bytes show
// UTF-8 letters. A page that names none, or names ASCII (which has no
// letters beyond it, so that the page's own bytes tell what it is), is UTF-8
// while its bytes are valid UTF-8 (ASCII is).
class HTPageCharset {
public:
    // The charset a text names ("text/html; charset=utf-8", the attributes
    // of a META element), when it names one and none was named before. A
    // text that was cut short (the kept part of a longer one) names nothing
    // with a name that runs to its end.
    void declare(const char* text, bool cut = false);
    // The next n bytes of the page.
    void see(const char* bytes, size_t n) {
        if (!invalid_ && named_ != Named::UTF8) see_bytes(bytes, n);
    }
    bool utf8() const { return named_ == Named::UTF8 || (!invalid_ && (letters_ || named_ != Named::Other)); }
    // What was named, and the name ("" for none, or for a name too long to
    // be one).
    enum class Named { None, UTF8, ASCII, Other };
    Named named() const { return named_; }
    const char* name() const { return name_; }

private:
    void see_bytes(const char* bytes, size_t n);
    void see_beyond_ascii(char c);
    Named named_ = Named::None;
    char name_[40] = {};
    bool invalid_ = false;  // a byte that is no part of a UTF-8 letter was seen
    bool letters_ = false;  // a UTF-8 letter beyond ASCII was seen
    char letter_[4] = {};   // the bytes of a letter still arriving
    int pending_ = 0;
};

// Decodes the bytes of a page to UTF-8 as they arrive. The charset is the
// one the content type names; for markup, else the one a META element in
// the first 1024 bytes names (they are held until it is known, up to the
// first BODY); else the bytes tell: a page whose first letter beyond ASCII
// is a UTF-8 letter is UTF-8 (any byte that is no part of a UTF-8 letter
// read as windows-1252), one that begins a two-byte run of ISO-2022-JP
// (ESC $ B, ESC $ @) before any such letter is ISO-2022-JP, any other page
// windows-1252. So is a page that names ASCII (which holds no letter beyond
// it). A page that names another
// charset (ISO-8859-1 and windows-1252 read as windows-1252) is read in it
// whatever its bytes look like. A byte invalid in the page's charset
// becomes one '?'; so does a pair of an ISO-2022-JP two-byte run that names
// no letter.
class HTPageDecoder {
public:
    // Where the decoded text goes.
    class Sink {
    public:
        virtual void decoded(const char* text, size_t length) = 0;

    protected:
        ~Sink() = default;
    };

    // markup: the page is HTML, whose META elements may name its charset.
    HTPageDecoder(const HTAtom* content_type, bool markup);
    ~HTPageDecoder();
    HTPageDecoder(const HTPageDecoder&) = delete;
    HTPageDecoder& operator=(const HTPageDecoder&) = delete;

    void decode(const char* bytes, size_t length, Sink& sink);
    // The end of the page: what is held goes out (a letter cut short as '?').
    void finish(Sink& sink);

private:
    enum class Mode {
        Prescan,       // markup held until a META element may have named the charset
        UTF8,          // named
        FirstLetter,   // the first letter beyond ASCII will tell
        TakenForUTF8,  // by its first letter
        Windows1252,
        Convert,       // from the named charset, by iconv
    };
    void prescan(char c);
    void choose();
    void run(const char* bytes, size_t length, Sink& sink);
    // A byte that is no part of a letter: its windows-1252 letter where the
    // bytes tell the charset, else '?'.
    void invalid(unsigned char byte, Sink& sink) const;
    // UTF-8 letters as they are, every other byte as invalid() gives it.
    void run_utf8(const char* bytes, size_t length, Sink& sink);
    void run_first_letter(const char* bytes, size_t length, Sink& sink);
    void run_windows1252(const char* bytes, size_t length, Sink& sink);
    void run_convert(const char* bytes, size_t length, Sink& sink);
    // Follows ISO-2022-JP's escape sequences in the bytes from `from` to
    // `to`, which iconv took; returns `to`.
    const char* follow_jis(const char* from, const char* to);

    Mode mode_ = Mode::Prescan;
    HTPageCharset charset_;
    iconv_t from_page_ = reinterpret_cast<iconv_t>(-1);
    std::string held_;  // bytes read before the charset is known, or the start of a letter
    bool from_meta_ = false;  // the charset was named by a META element
    bool euc_jp_ = false;        // the page is EUC-JP
    bool jis_ = false;           // the page is ISO-2022-JP
    bool jis_two_byte_ = false;  // and the bytes iconv took end inside a two-byte run
    // The prescan of markup for META elements.
    int scan_ = 0;           // its state
    std::string tag_;        // the name of the tag being read, or a META's attributes
    bool tag_cut_ = false;   // more attributes came than are kept
};
