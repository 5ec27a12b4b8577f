// HTTerm: the one way kiv and its prompts write text to a terminal. Control
// bytes other than newline and tab are shown as '?', so that bytes from
// outside (titles, file names, server texts) never drive the terminal.
#pragma once
#include <cstdio>

// A byte as kiv shows it on a terminal: '?' for a control byte (0x00-0x1F
// but newline and tab, and 0x7F), else the byte itself.
inline char HTTerm_shown(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\n' && c != '\t') || u == 0x7F ? '?' : c;
}

// Writes the text to fp with every control byte (0x00-0x1F but newline and
// tab, and 0x7F) replaced by '?'. NULL writes nothing.
void HTTerm_write(FILE* fp, const char* text);
// The same for length bytes of text (NUL bytes included, shown as '?').
void HTTerm_writeBytes(FILE* fp, const char* text, size_t length);
// Formats as printf does and writes the result as HTTerm_write does.
void HTTerm_printf(FILE* fp, const char* format, ...) __attribute__((format(printf, 2, 3)));
