// HTTerm: terminal writes with control bytes made visible.
#include "HTTerm.h"

#include <cstdarg>
#include <cstring>
#include <string>

void HTTerm_writeBytes(FILE* fp, const char* text, size_t length) {
    if (!fp || !text) return;
    for (size_t i = 0; i < length; ++i) putc(HTTerm_shown(text[i]), fp);
}

void HTTerm_write(FILE* fp, const char* text) {
    if (text) HTTerm_writeBytes(fp, text, strlen(text));
}

void HTTerm_printf(FILE* fp, const char* format, ...) {
    if (!fp || !format) return;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length > 0) {
        std::string text(static_cast<size_t>(length) + 1, '\0');
        vsnprintf(text.data(), text.size(), format, again);
        HTTerm_writeBytes(fp, text.data(), static_cast<size_t>(length));
    }
    va_end(again);
}
