// HTUTF8: UTF-8 letters: their bytes, which of them may be shown as they
// are, and their columns on a terminal.
#include "HTUTF8.h"

#include <algorithm>
#include <iterator>

namespace {

// The East Asian wide and full-width letters (Unicode 14), and the blocks
// of ideographs that are wide whether or not a letter is assigned yet.
struct Range {
    unsigned long first, last;
};
constexpr Range kWide[] = {
    {0x1100, 0x115F}, {0x231A, 0x231B}, {0x2329, 0x232A}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0},
    {0x23F3, 0x23F3}, {0x25FD, 0x25FE}, {0x2614, 0x2615}, {0x2648, 0x2653}, {0x267F, 0x267F},
    {0x2693, 0x2693}, {0x26A1, 0x26A1}, {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5},
    {0x26CE, 0x26CE}, {0x26D4, 0x26D4}, {0x26EA, 0x26EA}, {0x26F2, 0x26F3}, {0x26F5, 0x26F5},
    {0x26FA, 0x26FA}, {0x26FD, 0x26FD}, {0x2705, 0x2705}, {0x270A, 0x270B}, {0x2728, 0x2728},
    {0x274C, 0x274C}, {0x274E, 0x274E}, {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797},
    {0x27B0, 0x27B0}, {0x27BF, 0x27BF}, {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55},
    {0x2E80, 0x2E99}, {0x2E9B, 0x2EF3}, {0x2F00, 0x2FD5}, {0x2FF0, 0x2FFB}, {0x3000, 0x303E},
    {0x3041, 0x3096}, {0x3099, 0x30FF}, {0x3105, 0x312F}, {0x3131, 0x318E}, {0x3190, 0x31E3},
    {0x31F0, 0x321E}, {0x3220, 0x3247}, {0x3250, 0x4DBF}, {0x4E00, 0xA48C}, {0xA490, 0xA4C6},
    {0xA960, 0xA97C}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE10, 0xFE19}, {0xFE30, 0xFE52},
    {0xFE54, 0xFE66}, {0xFE68, 0xFE6B}, {0xFF01, 0xFF60}, {0xFFE0, 0xFFE6}, {0x16FE0, 0x16FE4},
    {0x16FF0, 0x16FF1}, {0x17000, 0x187F7}, {0x18800, 0x18CD5}, {0x18D00, 0x18D08}, {0x1AFF0, 0x1AFF3},
    {0x1AFF5, 0x1AFFB}, {0x1AFFD, 0x1AFFE}, {0x1B000, 0x1B122}, {0x1B150, 0x1B152}, {0x1B164, 0x1B167},
    {0x1B170, 0x1B2FB}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A},
    {0x1F200, 0x1F202}, {0x1F210, 0x1F23B}, {0x1F240, 0x1F248}, {0x1F250, 0x1F251}, {0x1F260, 0x1F265},
    {0x1F300, 0x1F320}, {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA},
    {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440},
    {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A},
    {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC},
    {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6D7}, {0x1F6DD, 0x1F6DF}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC},
    {0x1F7E0, 0x1F7EB}, {0x1F7F0, 0x1F7F0}, {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF},
    {0x1FA70, 0x1FA74}, {0x1FA78, 0x1FA7C}, {0x1FA80, 0x1FA86}, {0x1FA90, 0x1FAAC}, {0x1FAB0, 0x1FABA},
    {0x1FAC0, 0x1FAC5}, {0x1FAD0, 0x1FAD9}, {0x1FAE0, 0x1FAE7}, {0x1FAF0, 0x1FAF6}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

// The letters never shown as they are: the C1 controls, which drive a
// terminal as the bytes 0x80-0x9F do; the line and paragraph separators,
// which end a line for some readers of a log; and the format letters
// (Unicode category Cf, Unicode 15), which show nothing themselves and
// change how the text around them shows: the bidirectional controls could
// turn it around, the zero-width letters and tags hide in it.
constexpr Range kHidden[] = {
    {0x0080, 0x009F},    // C1 controls
    {0x00AD, 0x00AD},    // soft hyphen
    {0x0600, 0x0605},    // Arabic number signs
    {0x061C, 0x061C},    // Arabic letter mark
    {0x06DD, 0x06DD},    // Arabic end of ayah
    {0x070F, 0x070F},    // Syriac abbreviation mark
    {0x0890, 0x0891},    // Arabic pound and piastre marks above
    {0x08E2, 0x08E2},    // Arabic disputed end of ayah
    {0x180E, 0x180E},    // Mongolian vowel separator
    {0x200B, 0x200F},    // zero-width space and joiners, left-to-right and right-to-left marks
    {0x2028, 0x202E},    // line and paragraph separators; bidirectional embeddings and overrides
    {0x2060, 0x2064},    // word joiner, invisible operators
    {0x2066, 0x206F},    // bidirectional isolates; deprecated format letters
    {0xFEFF, 0xFEFF},    // zero-width no-break space (byte-order mark)
    {0xFFF9, 0xFFFB},    // interlinear annotation marks
    {0x110BD, 0x110BD},  // Kaithi number sign
    {0x110CD, 0x110CD},  // Kaithi number sign above
    {0x13430, 0x1343F},  // Egyptian hieroglyph format controls
    {0x1BCA0, 0x1BCA3},  // shorthand format controls
    {0x1D173, 0x1D17A},  // musical symbol format controls
    {0xE0000, 0xE007F},  // language tag and tag letters
};

// The hidden letters that can change what a terminal shows beyond
// themselves: the C1 controls, the line and paragraph separators, and the
// bidirectional embeddings, overrides and isolates. The other format
// letters only join, part or mark the letters around them.
constexpr Range kDriving[] = {
    {0x0080, 0x009F},
    {0x2028, 0x202E},
    {0x2066, 0x2069},
};

// Whether the letter lies in one of the ranges (sorted, apart).
template <size_t N>
bool in_ranges(const Range (&ranges)[N], unsigned long code) {
    if (code < ranges[0].first) return false;
    const Range* r = std::upper_bound(std::begin(ranges), std::end(ranges), code,
                                      [](unsigned long c, const Range& range) { return c < range.first; });
    return code <= r[-1].last;
}

// The letter of a whole UTF-8 sequence of n bytes (2 to 4).
unsigned long decode(const char* letter, int n) {
    const auto* u = reinterpret_cast<const unsigned char*>(letter);
    unsigned long code = u[0] & (0x7F >> n);
    for (int i = 1; i < n; ++i) code = code << 6 | (u[i] & 0x3F);
    return code;
}

}  // namespace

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

int HTUTF8_visibleLength(const char* text, size_t length) {
    if (length < 2 || HTUTF8_size(text[0]) == 0) return 0;
    const int n = HTUTF8_sequence(text, length);
    if (n < 2) return 0;
    return in_ranges(kHidden, decode(text, n)) ? 0 : n;
}

int HTUTF8_silentLength(const char* text, size_t length) {
    if (length < 2 || HTUTF8_size(text[0]) == 0) return 0;
    const int n = HTUTF8_sequence(text, length);
    if (n < 2) return 0;
    const unsigned long code = decode(text, n);
    return in_ranges(kHidden, code) && !in_ranges(kDriving, code) ? n : 0;
}

int HTUTF8_wideColumns(const char* letter, int n) {
    if (n < 3) return 1;
    if (HTUTF8_joinerLength(letter, static_cast<size_t>(n))) return 0;
    return in_ranges(kWide, decode(letter, n)) ? 2 : 1;
}

int HTUTF8_width(const char* text, size_t length) {
    int columns = 0;
    for (size_t i = 0; i < length;) {
        int n = HTUTF8_letterLength(text + i, length - i);
        columns += HTUTF8_columns(text + i, n);
        i += static_cast<size_t>(n);
    }
    return columns;
}

size_t HTUTF8_fit(const char* text, size_t length, int columns) {
    size_t i = 0;
    while (i < length) {
        int n = HTUTF8_letterLength(text + i, length - i);
        columns -= HTUTF8_columns(text + i, n);
        if (columns < 0) break;
        i += static_cast<size_t>(n);
    }
    return i;
}

int HTUTF8_encode(unsigned long letter, char* out) {
    auto byte = [](unsigned long b) { return static_cast<char>(b); };
    if (letter == 0 || (letter >= 0xD800 && letter <= 0xDFFF) || letter > 0x10FFFF) return 0;
    if (letter < 0x80) {
        out[0] = byte(letter);
        return 1;
    }
    if (letter < 0x800) {
        out[0] = byte(0xC0 | letter >> 6);
        out[1] = byte(0x80 | (letter & 0x3F));
        return 2;
    }
    if (letter < 0x10000) {
        out[0] = byte(0xE0 | letter >> 12);
        out[1] = byte(0x80 | (letter >> 6 & 0x3F));
        out[2] = byte(0x80 | (letter & 0x3F));
        return 3;
    }
    out[0] = byte(0xF0 | letter >> 18);
    out[1] = byte(0x80 | (letter >> 12 & 0x3F));
    out[2] = byte(0x80 | (letter >> 6 & 0x3F));
    out[3] = byte(0x80 | (letter & 0x3F));
    return 4;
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
