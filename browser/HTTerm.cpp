// HTTerm: terminal writes with control bytes made visible, and UTF-8 letters.
#include "HTTerm.h"

#include <cstdarg>
#include <cstring>

bool HTUTF8_continues(const char* letter, int n, char c) {
    if (n < 1 || n >= HTUTF8_size(letter[0])) return false;
    unsigned char u = static_cast<unsigned char>(c);
    unsigned char lo = 0x80, hi = 0xBF;
    if (n == 1) {
        // No overlong forms, no surrogates, nothing beyond U+10FFFF.
        switch (static_cast<unsigned char>(letter[0])) {
            case 0xE0: lo = 0xA0; break;
            case 0xED: hi = 0x9F; break;
            case 0xF0: lo = 0x90; break;
            case 0xF4: hi = 0x8F; break;
            default: break;
        }
    }
    return u >= lo && u <= hi;
}

int HTUTF8_sequence(const char* text, size_t length) {
    if (length == 0) return 0;
    int size = HTUTF8_size(text[0]);
    if (size == 0 || length < static_cast<size_t>(size)) return 1;
    for (int n = 1; n < size; ++n)
        if (!HTUTF8_continues(text, n, text[n])) return 1;
    return size;
}

int HTUTF8_letters(const char* text, size_t length) {
    int letters = 0;
    for (size_t i = 0; i < length; i += static_cast<size_t>(HTUTF8_letterLength(text + i, length - i))) ++letters;
    return letters;
}

int HTUTF8_pending(const char* text, size_t length) {
    for (int n = 1; n <= 3 && static_cast<size_t>(n) <= length; ++n) {
        const char* lead = text + length - n;
        if (HTUTF8_size(*lead) > n) {
            for (int k = 1; k < n; ++k)
                if (!HTUTF8_continues(lead, k, lead[k])) return 0;
            return n;
        }
        unsigned char u = static_cast<unsigned char>(*lead);
        if (u < 0x80 || u > 0xBF) return 0;  // no continuation byte: no letter goes on before it
    }
    return 0;
}

std::string HTTerm_safe(const char* text, size_t length) {
    std::string out;
    if (!text) return out;
    out.reserve(length);
    for (size_t i = 0; i < length;) {
        // A run of printable ASCII goes as it is.
        size_t run = i;
        while (run < length && static_cast<unsigned char>(text[run]) >= 0x20 &&
               static_cast<unsigned char>(text[run]) < 0x7F)
            ++run;
        out.append(text + i, run - i);
        if ((i = run) >= length) break;
        unsigned char first = static_cast<unsigned char>(text[i]);
        if (first < 0x80) {
            out += HTTerm_shown(text[i++]);
            continue;
        }
        int n = HTUTF8_letterLength(text + i, length - i);
        if (n > 1) {
            // U+0080-U+009F drive a terminal as the bytes 0x80-0x9F do.
            if (first == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)
                out += '?';
            else
                out.append(text + i, static_cast<size_t>(n));
        } else {
            out += first >= 0x80 && first <= 0x9F ? '?' : HTTerm_shown(text[i]);
        }
        i += static_cast<size_t>(n);
    }
    return out;
}

void HTTerm_writeBytes(FILE* fp, const char* text, size_t length) {
    if (!fp || !text) return;
    std::string shown = HTTerm_safe(text, length);
    fwrite(shown.data(), 1, shown.size(), fp);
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
