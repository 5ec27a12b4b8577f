// HTTerm: the one way kiv and its prompts write text to a terminal. Control
// bytes other than newline and tab are shown as '?', so that bytes from
// outside (titles, file names, server texts) never drive the terminal; so
// are the C1 controls (bytes 0x80-0x9F outside a UTF-8 letter, and the
// UTF-8 letters U+0080-U+009F) and the bidirectional controls, which could
// turn the text around (U+202A-U+202E, U+2066-U+2069). Also what kiv knows
// of UTF-8 letters, for the terminal and for laying text out, and of the
// charset of a page.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

// A byte as kiv shows it on a terminal: '?' for a control byte (0x00-0x1F
// but newline and tab, and 0x7F), else the byte itself.
inline char HTTerm_shown(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\n' && c != '\t') || u == 0x7F ? '?' : c;
}

// length bytes of text as kiv shows them on a terminal: control bytes as
// HTTerm_shown gives them, and '?' for each C1 control (a byte 0x80-0x9F
// that is no part of a UTF-8 letter, or a UTF-8 letter U+0080-U+009F) and
// each bidirectional control.
std::string HTTerm_safe(const char* text, size_t length);

// Writes the text to fp as HTTerm_safe shows it. NULL writes nothing.
void HTTerm_write(FILE* fp, const char* text);
// The same for length bytes of text (NUL bytes included, shown as '?').
void HTTerm_writeBytes(FILE* fp, const char* text, size_t length);
// Formats as printf does and writes the result as HTTerm_write does.
void HTTerm_printf(FILE* fp, const char* format, ...) __attribute__((format(printf, 2, 3)));

// UTF-8 letters. A letter is a whole, valid UTF-8 sequence of 2 to 4 bytes,
// or any other single byte: a Latin-1 page is one letter per byte.

// The bytes a UTF-8 letter beginning with this lead byte has in all; 0 when
// the byte begins none.
inline int HTUTF8_size(char lead) {
    unsigned char u = static_cast<unsigned char>(lead);
    if (u < 0xC2) return 0;
    if (u <= 0xDF) return 2;
    if (u <= 0xEF) return 3;
    if (u <= 0xF4) return 4;
    return 0;
}

// Whether byte c, after the n bytes of letter (the beginning of a UTF-8
// letter, a lead byte first), goes on with that letter.
bool HTUTF8_continues(const char* letter, int n, char c);

// The bytes of the letter that text begins with (length bytes available):
// 2 to 4 for a valid UTF-8 sequence, else 1; 0 when length is 0.
// HTUTF8_sequence does the work for a first byte that may lead a sequence.
int HTUTF8_sequence(const char* text, size_t length);
inline int HTUTF8_letterLength(const char* text, size_t length) {
    if (length == 0) return 0;
    return static_cast<unsigned char>(text[0]) < 0xC2 ? 1 : HTUTF8_sequence(text, length);
}

// The columns a letter of n bytes (as HTUTF8_letterLength gives them)
// takes on a terminal: 2 for the East Asian wide and full-width letters,
// else 1. The same on every system, whatever its locale.
int HTUTF8_wideColumns(const char* letter, int n);
inline int HTUTF8_columns(const char* letter, int n) { return n < 3 ? 1 : HTUTF8_wideColumns(letter, n); }
// The columns of length bytes of text.
int HTUTF8_width(const char* text, size_t length);
// The bytes of the first letters of text that fit in `columns` columns.
size_t HTUTF8_fit(const char* text, size_t length, int columns);
// How many bytes at the end of text (length bytes) begin a UTF-8 letter
// that still wants bytes; 0 when text ends on a whole letter.
int HTUTF8_pending(const char* text, size_t length);

// The UTF-8 bytes of a letter (code point) into out, which has room for
// four; their number, or 0 for a value that is no letter (0, a surrogate,
// beyond U+10FFFF).
int HTUTF8_encode(unsigned long letter, char* out);

// Whether a page is UTF-8, as far as it has been read. A charset named by
// its content type or a META element decides: UTF-8 is UTF-8, and a page
// that names another charset is taken at its word until its bytes show
// UTF-8 letters. A page that names none is UTF-8 while its bytes are valid
// UTF-8 (ASCII is).
class HTPageCharset {
public:
    // The charset a text names ("text/html; charset=utf-8", the attributes
    // of a META element), when it names one and none was named before.
    void declare(const char* text);
    // The next n bytes of the page.
    void see(const char* bytes, size_t n) {
        if (!invalid_ && named_ != Named::UTF8) see_bytes(bytes, n);
    }
    bool utf8() const { return named_ == Named::UTF8 || (!invalid_ && (letters_ || named_ == Named::None)); }

private:
    void see_bytes(const char* bytes, size_t n);
    void see_beyond_ascii(char c);
    enum class Named { None, UTF8, Other };
    Named named_ = Named::None;
    bool invalid_ = false;  // a byte that is no part of a UTF-8 letter was seen
    bool letters_ = false;  // a UTF-8 letter beyond ASCII was seen
    char letter_[4] = {};   // the bytes of a letter still arriving
    int pending_ = 0;
};
