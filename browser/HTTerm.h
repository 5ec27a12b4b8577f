// HTTerm: the one way kiv and its prompts write text to a terminal. Control
// bytes other than newline and tab are shown as '?', so that bytes from
// outside (titles, file names, server texts) never drive the terminal; so
// are the C1 controls (bytes 0x80-0x9F outside a UTF-8 letter) and the
// UTF-8 letters that HTUTF8_visibleLength keeps from being shown (the C1
// controls, the line and paragraph separators, the bidirectional controls;
// the other format letters, which show nothing, are left out, but for the
// zero-width joiners, which a UTF-8 terminal is given).
// While HTCharset converts, text is UTF-8 and is written in the terminal's
// charset: a byte that is no part of a UTF-8 letter, and a letter the
// terminal's charset lacks, show as '?' too. Otherwise (the C locale) bytes
// go as they came, but that a UTF-8 letter holding a byte 0x80-0x9F is one
// '?': no such byte reaches a terminal that is not UTF-8.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

#include "HTStream.h"

// A byte as kiv shows it on a terminal: '?' for a control byte (0x00-0x1F
// but newline and tab, and 0x7F), else the byte itself.
inline char HTTerm_shown(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\n' && c != '\t') || u == 0x7F ? '?' : c;
}

// length bytes of text as kiv shows them on a terminal: control bytes as
// HTTerm_shown gives them, '?' for each byte 0x80-0x9F that is no part of a
// UTF-8 letter and for each UTF-8 letter that HTUTF8_visibleLength refuses,
// but the format letters that show nothing (HTUTF8_silentLength), which are
// left out (the zero-width joiners pass to a UTF-8 terminal); in the
// terminal's charset while HTCharset converts.
std::string HTTerm_safe(const char* text, size_t length);

// An address as kiv writes it for a reader: every byte of a letter that
// HTTerm_safe would not show whole (a control byte, a C1 control, a letter
// the terminal cannot show or one left out) as its %XX, so that no '?'
// makes the address one with a query. The rest as it is: write the result
// as HTTerm_safe shows it.
std::string HTTerm_address(const char* address);

// A stream that writes what it is given into target as HTTerm_safe shows
// it (a UTF-8 letter split between two writes is one letter), and ends
// target when it ends: the dumps for a reader that no text object lays out
// (reformatted HTML, plain text written as it is). NULL for NULL.
HTStream* HTTerm_writer(HTStream* target);

// Writes the text to fp as HTTerm_safe shows it. NULL writes nothing.
void HTTerm_write(FILE* fp, const char* text);
// The same for length bytes of text (NUL bytes included, shown as '?').
void HTTerm_writeBytes(FILE* fp, const char* text, size_t length);
// Formats as printf does and writes the result as HTTerm_write does.
void HTTerm_printf(FILE* fp, const char* format, ...) __attribute__((format(printf, 2, 3)));
