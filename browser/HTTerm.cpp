// HTTerm: terminal writes with control bytes made visible.
#include "HTTerm.h"

#include <cstring>

void HTTerm_writeBytes(FILE* fp, const char* text, size_t length) {
    if (!fp || !text) return;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        bool control = (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F;
        putc(control ? '?' : static_cast<char>(c), fp);
    }
}

void HTTerm_write(FILE* fp, const char* text) {
    if (text) HTTerm_writeBytes(fp, text, strlen(text));
}
