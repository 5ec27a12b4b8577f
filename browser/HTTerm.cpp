// HTTerm: terminal writes with control bytes made visible.
#include "HTTerm.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "HTCharset.h"
#include "HTUTF8.h"

namespace {

bool holds_c1_byte(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80 && static_cast<unsigned char>(text[i]) <= 0x9F) return true;
    return false;
}

}  // namespace

std::string HTTerm_safe(const char* text, size_t length) {
    std::string out;
    if (!text) return out;
    out.reserve(length);
    const bool converting = HTCharset_converting();
    const bool keep_c1_away = HTCharset_terminalTakesC1();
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
            // Written as they came to a terminal of another charset (the C
            // locale), the bytes of a UTF-8 letter are no letter: one of
            // them in 0x80-0x9F would be a C1 control there (0x9B begins a
            // command), so such a letter is one '?'.
            if (keep_c1_away && holds_c1_byte(text + i, static_cast<size_t>(n)))
                out += '?';
            else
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

std::string HTTerm_address(const char* address) {
    std::string out;
    if (!address) return out;
    const size_t length = strlen(address);
    for (size_t i = 0; i < length;) {
        const unsigned char first = static_cast<unsigned char>(address[i]);
        if (first >= 0x20 && first < 0x7F) {
            out += address[i++];
            continue;
        }
        const size_t n = first < 0x80 ? 1 : static_cast<size_t>(std::max(1, HTUTF8_letterLength(address + i, length - i)));
        bool whole = false;
        if (first >= 0x80) {
            const std::string shown = HTTerm_safe(address + i, n);
            whole = !shown.empty() && shown.find('?') == std::string::npos;
        }
        if (whole) {
            out.append(address + i, n);
        } else {
            for (size_t k = 0; k < n; ++k) {
                char escaped[4];
                snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(address[i + k]));
                out += escaped;
            }
        }
        i += n;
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
