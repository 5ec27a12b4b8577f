// HTUTF8: what the system knows of UTF-8 letters: their bytes, which of
// them are safe to show as they are (on a terminal, in a log line), and the
// columns they take on a terminal. The same on every system, whatever its
// locale.
#pragma once
#include <cstddef>

// A letter is a whole, valid UTF-8 sequence of 2 to 4 bytes, or any other
// single byte: a Latin-1 text is one letter per byte.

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

// The bytes of the UTF-8 letter (2 to 4) that text begins with, when it may
// be shown as it is: 0 for a C1 control (U+0080-U+009F, which drive a
// terminal as the bytes 0x80-0x9F do), a line or paragraph separator
// (U+2028, U+2029, which end a line for some readers of a log), a format
// letter (Unicode category Cf: the bidirectional controls, which could turn
// the text around, the zero-width letters, U+FEFF, the tags, ...), and for
// anything that is no whole UTF-8 letter of two bytes or more. Only looks
// at the bytes: a signal handler may call it.
int HTUTF8_visibleLength(const char* text, size_t length);
// 3 when text begins with the zero-width non-joiner or joiner (U+200C,
// U+200D), else 0. They are format letters that show nothing, but they
// decide how the letters around them join (Persian words, Indic half forms,
// emoji sequences): a terminal that takes UTF-8 is given them.
inline int HTUTF8_joinerLength(const char* text, size_t length) {
    return length >= 3 && text[0] == '\xe2' && text[1] == '\x80' && (text[2] == '\x8c' || text[2] == '\x8d') ? 3 : 0;
}
// The bytes of the UTF-8 letter that text begins with when it is a format
// letter that shows nothing and turns nothing around (the soft hyphen, the
// zero-width letters and joiners, the left-to-right and right-to-left
// marks, U+FEFF, the tags, ...), which a reader loses nothing without; 0
// for any other letter, and for the controls and bidirectional controls
// that HTUTF8_visibleLength also refuses.
int HTUTF8_silentLength(const char* text, size_t length);

// The columns a letter of n bytes (as HTUTF8_letterLength gives them)
// takes on a terminal: 2 for the East Asian wide and full-width letters, 0
// for the zero-width joiners (HTUTF8_joinerLength), else 1.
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
