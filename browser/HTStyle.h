// HTStyle: paragraph styles for a character screen and the style sheets that
// hold them by name, with the browser's built-in sheet.
#pragma once
#include <cstdint>

#include "HTUtils.h"

constexpr int32_t FONT_CAPITALS = 1;    // lower-case letters shown in upper case
constexpr int32_t FONT_DOUBLED = 0x10;  // every character followed by a non-breaking blank

constexpr int16_t ALIGN_LEFT = 1;
constexpr int16_t ALIGN_RIGHT = 2;
constexpr int16_t ALIGN_CENTRE = 3;

// One tab stop; a stop at position 0 ends a table.
struct TabStop {
    float position;  // column
};

struct TextStyle {
    TextStyle* next;      // next style of the sheet, NULL for the last
    char* name;           // matched exactly by StyleSheet_find
    char* tag;            // element the style was written for (informational)
    int32_t font;         // FONT_ flags
    float first_indent;   // columns, first line of a paragraph
    float left_indent;    // columns, every other line
    float right_indent;   // columns kept free at the right
    int16_t alignment;    // ALIGN_ value; others lay out as ALIGN_LEFT
    TabStop* tab_stops;   // increasing, ended by position 0; NULL: none
    BOOL word_wrap;       // break after the last blank instead of at the margin
    float space_before;   // blank lines before a paragraph
    float space_after;    // blank lines after a paragraph
};

struct StyleSheet {
    char* name;              // not owned by the sheet operations
    TextStyle* first_style;  // NULL for an empty sheet
};

// The built-in sheet "default.style": static data, never changed or freed.
extern StyleSheet* DefaultStyleSheet;

TextStyle* TextStyle_new();
TextStyle* TextStyle_newNamed(const char* name);
TextStyle* TextStyle_free(TextStyle* style);  // NULL

StyleSheet* StyleSheet_new();
StyleSheet* StyleSheet_free(StyleSheet* sheet);  // NULL; the sheet's name is not freed
TextStyle* StyleSheet_find(StyleSheet* sheet, const char* name);
StyleSheet* StyleSheet_addStyle(StyleSheet* sheet, TextStyle* style);
// NULL when the style is not in the sheet.
StyleSheet* StyleSheet_removeStyle(StyleSheet* sheet, TextStyle* style);
