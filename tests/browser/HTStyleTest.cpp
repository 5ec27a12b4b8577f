#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "HTString.h"
#include "HTStyle.h"
#include "TextTestUtil.h"

namespace {

struct Expected {
    const char* name;
    const char* tag;
    int font;
    float first, left, right;
    int alignment;
    int tabs;  // 0 none, 8 every eight, 24 the Dir table
    BOOL wrap;
    float before, after;
};

const Expected kSheet[] = {
    {"Heading7", "H7", 0, 10, 10, 0, ALIGN_LEFT, 0, YES, 1, 0},
    {"Heading6", "H6", 0, 8, 8, 0, ALIGN_LEFT, 0, YES, 1, 0},
    {"Heading5", "H5", 0, 6, 6, 0, ALIGN_LEFT, 0, YES, 1, 0},
    {"Heading4", "H4", 0, 4, 4, 0, ALIGN_LEFT, 0, YES, 1, 0},
    {"Heading3", "H3", 1, 2, 2, 0, ALIGN_LEFT, 0, YES, 1, 0},
    {"Heading2", "H2", 2, 0, 0, 0, ALIGN_LEFT, 0, YES, 1, 1},
    {"Heading1", "H1", 3, 0, 0, 0, ALIGN_CENTRE, 0, YES, 1, 1},
    {"BlockQuote", "BLOCKQUOTE", 0, 7, 5, 5, ALIGN_LEFT, 0, YES, 1, 1},  // its paragraphs wrap like prose
    {"Address", "ADDRESS", 0, 0, 0, 0, ALIGN_RIGHT, 0, NO, 1, 1},
    {"Listing", "LISTING", 0, 0, 0, 0, ALIGN_LEFT, 8, NO, 1, 1},
    {"Preformatted", "PRE", 0, 0, 0, 0, ALIGN_LEFT, 8, NO, 1, 1},
    {"Example", "XMP", 0, 0, 0, 0, ALIGN_LEFT, 8, NO, 1, 1},
    {"GlossaryCompact", "DLC", 0, 0, 24, 0, ALIGN_LEFT, 0, YES, 0, 0},
    {"Glossary", "DL", 0, 2, 25, 0, ALIGN_LEFT, 0, YES, 1, 1},
    {"Dir", "DIR", 0, 0, 0, 0, ALIGN_LEFT, 24, YES, 0, 0},
    {"Menu", "MENU", 0, 1, 1, 0, ALIGN_LEFT, 0, YES, 0, 0},
    {"List", "UL", 0, 6, 6, 0, ALIGN_LEFT, 0, YES, 1, 1},
    {"Normal", "P", 0, 3, 3, 0, ALIGN_LEFT, 8, YES, 1, 1},
};

std::vector<float> stops_of(const TextStyle* style) {
    std::vector<float> stops;
    if (!style->tab_stops) return stops;
    for (const TabStop* t = style->tab_stops; t->position != 0; ++t) stops.push_back(t->position);
    return stops;
}

TEST(HTStyle, DefaultSheetHoldsTheEighteenStylesInOrder) {
    ASSERT_NE(DefaultStyleSheet, nullptr);
    EXPECT_STREQ(DefaultStyleSheet->name, "default.style");
    std::vector<float> eight;
    for (int c = 8; c <= 176; c += 8) eight.push_back(static_cast<float>(c));
    const std::vector<float> dir = {24, 48};

    const TextStyle* style = DefaultStyleSheet->first_style;
    for (const Expected& e : kSheet) {
        ASSERT_NE(style, nullptr) << e.name;
        EXPECT_STREQ(style->name, e.name);
        EXPECT_STREQ(style->tag, e.tag) << e.name;
        EXPECT_EQ(style->font, e.font) << e.name;
        EXPECT_EQ(style->first_indent, e.first) << e.name;
        EXPECT_EQ(style->left_indent, e.left) << e.name;
        EXPECT_EQ(style->right_indent, e.right) << e.name;
        EXPECT_EQ(style->alignment, e.alignment) << e.name;
        EXPECT_EQ(stops_of(style), e.tabs == 8 ? eight : e.tabs == 24 ? dir : std::vector<float>{}) << e.name;
        EXPECT_EQ(style->tab_stops == nullptr, e.tabs == 0) << e.name;
        EXPECT_EQ(style->word_wrap, e.wrap) << e.name;
        EXPECT_EQ(style->space_before, e.before) << e.name;
        EXPECT_EQ(style->space_after, e.after) << e.name;
        // Found by its exact name.
        EXPECT_EQ(StyleSheet_find(DefaultStyleSheet, e.name), style);
        style = style->next;
    }
    EXPECT_EQ(style, nullptr);
    // The styles that keep tabs share one table of stops.
    EXPECT_EQ(StyleSheet_find(DefaultStyleSheet, "Example")->tab_stops,
              StyleSheet_find(DefaultStyleSheet, "Normal")->tab_stops);
}

TEST(HTStyle, FindIsCaseSensitiveAndTracesAMiss) {
    int saved = HTTraceFlag;
    struct Case { int mask; const char* want_trace; };
    for (const Case& c : {Case{0, ""}, Case{1, "StyleSheet: No style named `normal'\n"}}) {
        HTTraceFlag = c.mask;
        CapturedOutput err(2);
        EXPECT_EQ(StyleSheet_find(DefaultStyleSheet, "normal"), nullptr);
        EXPECT_EQ(err.finish(), c.want_trace) << "mask " << c.mask;
    }
    HTTraceFlag = saved;
    EXPECT_STREQ(StyleSheet_find(DefaultStyleSheet, "Normal")->tag, "P");
    EXPECT_STREQ(StyleSheet_find(DefaultStyleSheet, "Heading7")->tag, "H7");
}

TEST(HTStyle, SheetsMadeAtRunTime) {
    StyleSheet* sheet = StyleSheet_new();
    EXPECT_EQ(sheet->name, nullptr);
    EXPECT_EQ(sheet->first_style, nullptr);
    EXPECT_EQ(StyleSheet_find(sheet, "A"), nullptr);

    TextStyle* a = TextStyle_newNamed("A");
    TextStyle* b = TextStyle_newNamed("B");
    TextStyle* c = TextStyle_new();
    EXPECT_EQ(c->name, nullptr);
    EXPECT_EQ(c->tab_stops, nullptr);
    EXPECT_EQ(c->alignment, 0);
    EXPECT_EQ(c->word_wrap, NO);
    HTSACopy(&c->name, "C");
    HTSACopy(&c->tag, "CT");

    // Removing from an empty sheet fails; adding to it makes the only style.
    EXPECT_EQ(StyleSheet_removeStyle(sheet, a), nullptr);
    a->next = b;  // whatever it pointed to, an added style ends the list
    EXPECT_EQ(StyleSheet_addStyle(sheet, a), sheet);
    EXPECT_EQ(sheet->first_style, a);
    EXPECT_EQ(a->next, nullptr);
    StyleSheet_addStyle(sheet, b);
    StyleSheet_addStyle(sheet, c);
    EXPECT_EQ(StyleSheet_find(sheet, "B"), b);
    EXPECT_EQ(StyleSheet_find(sheet, "C"), c);

    // Removing a middle style links past it; a second removal fails.
    EXPECT_EQ(StyleSheet_removeStyle(sheet, b), sheet);
    EXPECT_EQ(a->next, c);
    EXPECT_EQ(StyleSheet_removeStyle(sheet, b), nullptr);
    EXPECT_EQ(StyleSheet_find(sheet, "B"), nullptr);
    EXPECT_EQ(TextStyle_free(b), nullptr);

    // Removing the first style.
    EXPECT_EQ(StyleSheet_removeStyle(sheet, a), sheet);
    EXPECT_EQ(sheet->first_style, c);
    TextStyle_free(a);
    // Removing the only style leaves an empty sheet.
    EXPECT_EQ(StyleSheet_removeStyle(sheet, c), sheet);
    EXPECT_EQ(sheet->first_style, nullptr);
    StyleSheet_addStyle(sheet, c);

    // Freeing frees the styles left, not the sheet's name.
    char name[] = "mine";
    sheet->name = name;
    EXPECT_EQ(StyleSheet_free(sheet), nullptr);
    EXPECT_EQ(StyleSheet_free(StyleSheet_new()), nullptr);
}

}  // namespace
