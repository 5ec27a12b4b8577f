// The built-in style sheet as a reader meets it, in laid-out documents
// (headings, quotations, literal text, paragraphs; the lists and blocks are
// with the renderer's tests), styles found by name, and sheets made at run
// time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "HTString.h"
#include "HTStyle.h"
#include "RenderTestUtil.h"
#include "TextTestUtil.h"

namespace {

using StyleLayout = RenderTest;
using Lines = std::vector<std::string>;

TEST_F(StyleLayout, HeadingsBelowTheSecondStepInByLevel) {
    // The first is centred, the second flush left, each lower one two
    // columns further in; the first three in capitals.
    EXPECT_EQ(lines_of("<H1>one</H1><H2>two</H2><H3>three</H3><H4>four</H4><H5>five</H5><H6>six</H6>"
                       "<H7>seven</H7>"),
              (Lines{std::string(38, ' ') + "ONE", "two", "  THREE", "    four", "      five", "        six",
                     "          seven"}));
}

TEST_F(StyleLayout, AQuotationIsSetInOnBothSides) {
    const std::string words(
        "Quoted words that run on for long enough to fill more than one line of the screen, so that they "
        "wrap at least once or twice here, and then once more.");
    const Lines lines = lines_of("<BLOCKQUOTE>" + words + "</BLOCKQUOTE>after");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front().substr(0, 13), "       Quoted");  // its first line seven columns in
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(lines[i].find_first_not_of(' '), 5u) << lines[i];  // the others five
        EXPECT_LE(lines[i].size(), 79u - 5u) << lines[i];            // and five short of the width
    }
    EXPECT_LE(lines.front().size(), 79u - 5u);
    EXPECT_EQ(lines.back(), "   after");
}

TEST_F(StyleLayout, LiteralTextKeepsItsLinesAndTabsToEveryEighthColumn) {
    for (const char* tag : {"PRE", "LISTING", "XMP"}) {
        const std::string html = std::string("<") + tag + ">a\tb\n12345678\tc\nd   e</" + tag + ">";
        EXPECT_EQ(lines_of(html), (Lines{"a       b", "12345678        c", "d   e"})) << tag;
    }
}

TEST_F(StyleLayout, ParagraphsAreSetInThreeColumnsWithTabStopsAndApart) {
    EXPECT_EQ(dump("<P>a\tb<P>two"), "   a    b\n   \n   two\n");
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
