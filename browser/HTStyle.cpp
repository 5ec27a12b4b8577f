// HTStyle: paragraph styles, style sheets and the built-in sheet.
#include "HTStyle.h"

#include <cstring>

#include "HTString.h"

namespace {

constexpr const char* kModule = "HTStyle";

// Stops every eight columns, 8 to 176, then the end stop.
TabStop every_eight[] = {
    {8},   {16},  {24},  {32},  {40},  {48},  {56},  {64},  {72},  {80},  {88}, {96},
    {104}, {112}, {120}, {128}, {136}, {144}, {152}, {160}, {168}, {176}, {0},
};

TabStop dir_stops[] = {{24}, {48}, {0}};

// Casts away const so string literals fit the char* fields of TextStyle and StyleSheet; nothing
// built from it may be written through or passed to TextStyle_free or StyleSheet_free.
constexpr char* S(const char* literal) { return const_cast<char*>(literal); }

// The built-in styles, linked in list order.
TextStyle builtin[18] = {
    // next, name, tag, font, first, left, right, alignment, tabs, wrap, before, after
    {&builtin[1], S("Heading7"), S("H7"), 0, 10, 10, 0, ALIGN_LEFT, nullptr, YES, 1, 0},
    {&builtin[2], S("Heading6"), S("H6"), 0, 8, 8, 0, ALIGN_LEFT, nullptr, YES, 1, 0},
    {&builtin[3], S("Heading5"), S("H5"), 0, 6, 6, 0, ALIGN_LEFT, nullptr, YES, 1, 0},
    {&builtin[4], S("Heading4"), S("H4"), 0, 4, 4, 0, ALIGN_LEFT, nullptr, YES, 1, 0},
    {&builtin[5], S("Heading3"), S("H3"), 1, 2, 2, 0, ALIGN_LEFT, nullptr, YES, 1, 0},
    {&builtin[6], S("Heading2"), S("H2"), 2, 0, 0, 0, ALIGN_LEFT, nullptr, YES, 1, 1},
    {&builtin[7], S("Heading1"), S("H1"), 3, 0, 0, 0, ALIGN_CENTRE, nullptr, YES, 1, 1},
    {&builtin[8], S("BlockQuote"), S("BLOCKQUOTE"), 0, 7, 5, 5, ALIGN_LEFT, nullptr, YES, 1, 1},
    {&builtin[9], S("Address"), S("ADDRESS"), 0, 0, 0, 0, ALIGN_RIGHT, nullptr, NO, 1, 1},
    {&builtin[10], S("Listing"), S("LISTING"), 0, 0, 0, 0, ALIGN_LEFT, every_eight, NO, 1, 1},
    {&builtin[11], S("Preformatted"), S("PRE"), 0, 0, 0, 0, ALIGN_LEFT, every_eight, NO, 1, 1},
    {&builtin[12], S("Example"), S("XMP"), 0, 0, 0, 0, ALIGN_LEFT, every_eight, NO, 1, 1},
    {&builtin[13], S("GlossaryCompact"), S("DLC"), 0, 0, 24, 0, ALIGN_LEFT, nullptr, YES, 0, 0},
    {&builtin[14], S("Glossary"), S("DL"), 0, 2, 25, 0, ALIGN_LEFT, nullptr, YES, 1, 1},
    {&builtin[15], S("Dir"), S("DIR"), 0, 0, 0, 0, ALIGN_LEFT, dir_stops, YES, 0, 0},
    {&builtin[16], S("Menu"), S("MENU"), 0, 1, 1, 0, ALIGN_LEFT, nullptr, YES, 0, 0},
    {&builtin[17], S("List"), S("UL"), 0, 6, 6, 0, ALIGN_LEFT, nullptr, YES, 1, 1},
    {nullptr, S("Normal"), S("P"), 0, 3, 3, 0, ALIGN_LEFT, every_eight, YES, 1, 1},
};

// Heads the chain through all 18 built-in styles, from Heading7 down to Normal.
StyleSheet default_sheet = {S("default.style"), &builtin[0]};

}  // namespace

StyleSheet* DefaultStyleSheet = &default_sheet;

// HTCalloc zeroes the style: next and tab_stops are NULL and alignment is 0, which lays out as
// ALIGN_LEFT.
TextStyle* TextStyle_new() {
    return static_cast<TextStyle*>(HTCalloc(sizeof(TextStyle), kModule, "TextStyle_new"));
}

// Only the name is set, through HTSACopy; tag stays NULL.
TextStyle* TextStyle_newNamed(const char* name) {
    TextStyle* style = TextStyle_new();
    HTSACopy(&style->name, name);
    return style;
}

// Frees name and tag but not tab_stops, so a style's tab table must live elsewhere, as the static
// tables here do. Returning NULL lets a caller write style = TextStyle_free(style).
TextStyle* TextStyle_free(TextStyle* style) {
    if (!style) return nullptr;
    ::free(style->name);
    ::free(style->tag);
    ::free(style);
    return nullptr;
}

StyleSheet* StyleSheet_new() {
    return static_cast<StyleSheet*>(HTCalloc(sizeof(StyleSheet), kModule, "StyleSheet_new"));
}

StyleSheet* StyleSheet_free(StyleSheet* sheet) {
    if (!sheet) return nullptr;
    // Each style is unlinked from the head before it is freed, so the sheet never points at freed
    // memory during the walk.
    while (TextStyle* style = sheet->first_style) {
        sheet->first_style = style->next;
        TextStyle_free(style);
    }
    ::free(sheet);
    return nullptr;
}

// A linear search where the first exact match wins, so a later style with a duplicate name is
// never found. For example, "Example" is the twelfth built-in style. A miss is traced and gives
// NULL.
TextStyle* StyleSheet_find(StyleSheet* sheet, const char* name) {
    if (!sheet || !name) return nullptr;
    for (TextStyle* style = sheet->first_style; style; style = style->next)
        if (style->name && std::strcmp(style->name, name) == 0) return style;
    HTTrace(HT_TRACE_ALL, "StyleSheet: No style named `%s'\n", name);
    return nullptr;
}

StyleSheet* StyleSheet_addStyle(StyleSheet* sheet, TextStyle* style) {
    // Clearing next first keeps a style taken from another chain from bringing its followers
    // along. The walk to the tail takes one step per style, and sheet must not be NULL.
    style->next = nullptr;
    if (!sheet->first_style) {
        sheet->first_style = style;
    } else {
        TextStyle* last = sheet->first_style;
        while (last->next) last = last->next;
        last->next = style;
    }
    return sheet;
}

// Only unlinks the style: it is not freed, and its own next is left as it was. An empty sheet
// gives NULL, as a style not found does.
StyleSheet* StyleSheet_removeStyle(StyleSheet* sheet, TextStyle* style) {
    if (!sheet->first_style) return nullptr;
    if (sheet->first_style == style) {
        sheet->first_style = style->next;
        return sheet;
    }
    // Each candidate is checked through its predecessor, so the walk reaches the last style before
    // s->next becomes NULL.
    for (TextStyle* s = sheet->first_style; s->next; s = s->next) {
        if (s->next == style) {
            s->next = style->next;
            return sheet;
        }
    }
    return nullptr;
}
