// HTTerm: terminal writes with control bytes made visible.
#include "HTTerm.h"

#include <cstdarg>
#include <cstring>

#include "HTCharset.h"
#include "HTUTF8.h"

std::string HTTerm_safe(const char* text, size_t length) {
    std::string out;
    if (!text) return out;
    out.reserve(length);
    const bool converting = HTCharset_converting();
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
        if (int n = HTUTF8_visibleLength(text + i, length - i); n > 0) {
            out.append(text + i, static_cast<size_t>(n));
            i += static_cast<size_t>(n);
            continue;
        }
        if (int n = HTUTF8_joinerLength(text + i, length - i); n > 0 && HTCharset_terminalUTF8()) {
            out.append(text + i, static_cast<size_t>(n));  // joins the letters around it
            i += static_cast<size_t>(n);
            continue;
        }
        if (int n = HTUTF8_silentLength(text + i, length - i); n > 0) {
            i += static_cast<size_t>(n);  // shows nothing: left out
            continue;
        }
        // A letter not to be shown, or a single byte: 0x80-0x9F are the C1
        // controls; Latin-1 letters from 0xA0 up pass unless the text is
        // UTF-8 for a terminal of another charset.
        int n = HTUTF8_letterLength(text + i, length - i);
        out += n > 1 || first <= 0x9F || converting ? '?' : text[i];
        i += static_cast<size_t>(n);
    }
    // What the loop left is UTF-8, which a UTF-8 terminal takes as it is.
    if (converting && !HTCharset_terminalUTF8()) {
        std::string written;
        HTCharset_toTerminal(out.data(), out.size(), written);
        return written;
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

HTStream* HTTerm_writer(HTStream* target) {
    return HTCharset_letterWriter(target, [](const char* text, size_t length, std::string& out) {
        out += HTTerm_safe(text, length);
    });
}
