#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "GridText.h"
#include "HTStyle.h"
#include "TestUtil.h"
#include "TextTestUtil.h"

namespace {

// "line a\n" ... "line b\n".
std::string numbered(int a, int b) {
    std::string out;
    for (int i = a; i <= b; ++i) out += "line " + std::to_string(i) + "\n";
    return out;
}

// The same lines as characters of a document, without the final newline.
std::string document(int a, int b) {
    std::string out = numbered(a, b);
    out.pop_back();
    return out;
}

std::string end_and_fill(int n) { return "     [End]\n" + std::string(n - 1, '\n'); }

class Display : public TextTest {
protected:
    // A finished text of the lines, written on the terminal while appending.
    HText* terminal_text(const std::string& characters, const char* title = nullptr,
                         std::string* appended = nullptr) {
        CapturedOutput out;
        HText* text = make_text(false, title);
        append(text, characters);
        HText_endAppend(text);
        std::string written = out.finish();
        if (appended) *appended = written;
        return text;
    }
    // What an operation writes on the terminal.
    template <typename F>
    static std::string screen(F&& operation) {
        CapturedOutput out;
        operation();
        return out.finish();
    }
};

TEST_F(Display, ShortDocumentEndsWithTheMarkAndFilling) {
    std::string appended;
    HText* text = terminal_text("l1\nl2\nl3", nullptr, &appended);
    EXPECT_EQ(appended, "l1\nl2\nl3\n" + end_and_fill(20));
    EXPECT_EQ(text->stale, NO);
    EXPECT_EQ(text->below_page, text->last_line);
    EXPECT_EQ(text->lines_to_show, 0);
    // A page of 999999 lines (output without interaction): no mark, no filling.
    HTScreenHeight = 999999;
    terminal_text("l1\nl2", nullptr, &appended);
    EXPECT_EQ(appended, "l1\nl2\n");
}

TEST_F(Display, TitleIndicatorOnA24RowScreen) {
    std::string appended;
    HText* text = terminal_text(document(1, 50), "Fifty Lines", &appended);
    // While appending, the title is written with the one line finished then.
    EXPECT_EQ(appended, std::string(68, ' ') + "Fifty Lines\n" + numbered(1, 22));
    EXPECT_EQ(text->stale, YES);
    EXPECT_EQ(text->line_count, 50);

    // Each page is drawn in full, as after the command loop's prompt.
    struct Step {
        const char* what;
        void (*operation)(HText*);
        const char* indicator;
        int first, last;  // the lines of the page
        BOOL up, down;    // the scroll tests afterwards
    };
    const Step steps[] = {
        {"show", [](HText* t) { HText_show(t); }, "(22/50)", 1, 22, NO, YES},
        {"down", HText_scrollDown, "(44/50)", 23, 44, YES, YES},
        {"down to the last full page", HText_scrollDown, "(50/50)", 29, 50, YES, NO},
        {"up", HText_scrollUp, "(28/50)", 7, 28, YES, YES},
        {"top", HText_scrollTop, "(22/50)", 1, 22, NO, YES},
    };
    for (const Step& step : steps) {
        HText_setStale(text);
        EXPECT_EQ(screen([&] { step.operation(text); }),
                  std::string(60, ' ') + "Fifty Lines " + step.indicator + "\n" + numbered(step.first, step.last))
            << step.what;
        EXPECT_EQ(text->top_line, step.first - 1) << step.what;
        EXPECT_EQ(HText_canScrollUp(text), step.up) << step.what;
        EXPECT_EQ(HText_canScrollDown(text), step.down) << step.what;
    }

    // A text of at most 22 lines shows no indicator.
    HText* short_text = terminal_text(document(1, 22), "Short");
    EXPECT_EQ(screen([&] { HText_show(short_text); }), std::string(74, ' ') + "Short\n" + numbered(1, 22));
}

TEST_F(Display, TitleIsCutOrRightAligned) {
    HTScreenWidth = 20;
    HText* text = terminal_text(document(1, 30), "A very long title that goes on");
    EXPECT_EQ(screen([&] { HText_show(text); }), "A very long  (22/30)\n" + numbered(1, 22));
    // An indicator wider than the width leaves the title no room at all.
    HTScreenWidth = 10;
    HTScreenHeight = 200;
    HText* wide = terminal_text(document(1, 1500), "Title");
    std::string page = screen([&] { HText_show(wide); });
    EXPECT_EQ(page.substr(0, page.find('\n')), " (198/1500)");
}

// A UTF-8 letter of a title takes one column, and a cut never falls inside
// one.
TEST_F(Display, ATitleIsCutAndAlignedByLetters) {
    HTScreenWidth = 20;
    std::string title = "a";
    for (int i = 0; i < 15; ++i) title += "\xe2\x82\xac";
    HText* text = terminal_text(document(1, 30), title.c_str());
    std::string page = screen([&] { HText_show(text); });
    EXPECT_EQ(page.substr(0, page.find('\n')), title.substr(0, 1 + 11 * 3) + " (22/30)");
    terminal_text("x", "\xc3\xa9t\xc3\xa9", &page);
    EXPECT_EQ(page.substr(0, page.find('\n')), std::string(17, ' ') + "\xc3\xa9t\xc3\xa9");
}

TEST_F(Display, ScrollTestsOnATitledText) {
    HText* text = terminal_text(document(1, 23), "Twenty-three");
    screen([&] { HText_show(text); });
    EXPECT_EQ(HText_canScrollDown(text), YES);  // exactly one line below the page
    HText_setStale(text);
    std::string page = screen([&] { HText_scrollBottom(text); });
    EXPECT_EQ(text->top_line, 1);
    EXPECT_EQ(page.substr(page.find('\n') + 1), numbered(2, 23));
    EXPECT_EQ(HText_canScrollDown(text), NO);
}

TEST_F(Display, AScreenThatIsNotStaleIsContinued) {
    HText* text = terminal_text(document(1, 50));
    EXPECT_EQ(screen([&] { HText_show(text); }), numbered(1, 23));
    // Within the page on the screen: only the lines below it.
    EXPECT_EQ(screen([&] { show_page(text, 5); }), numbered(24, 28));
    EXPECT_EQ(text->top_line, 5);
    // At the top line itself: nothing.
    EXPECT_EQ(screen([&] { show_page(text, 5); }), "");
    EXPECT_EQ(screen([&] { HText_scrollDown(text); }), numbered(29, 50));
    EXPECT_EQ(text->top_line, 27);
    // A stale screen is redrawn; an untitled page overlaps the one before by a line.
    HText_setStale(text);
    EXPECT_EQ(screen([&] { HText_scrollUp(text); }), numbered(6, 28));
    // HText_refresh redraws only a stale text.
    EXPECT_EQ(screen([&] { HText_refresh(text); }), "");
    HText_setStale(text);
    EXPECT_EQ(screen([&] { HText_refresh(text); }), numbered(6, 28));
}

TEST_F(Display, PageRequestsAreKeptWithinTheText) {
    HText* text = terminal_text(document(1, 50));
    HText_setStale(text);
    EXPECT_EQ(screen([&] { show_page(text, -5); }), numbered(1, 23));
    HText_setStale(text);
    EXPECT_EQ(screen([&] { show_page(text, 1000); }), numbered(28, 50));
    // A text of at most a page always shows from its first line.
    HText* short_text = terminal_text(document(1, 10));
    HText_setStale(short_text);
    EXPECT_EQ(screen([&] { show_page(short_text, 5); }), numbered(1, 10) + end_and_fill(13));
}

TEST_F(Display, LeadingEmptyLinesAreSkipped) {
    std::string appended;
    HT_NO_RESTRICT_WARNING(HText* text = terminal_text("\n" + document(1, 30), nullptr, &appended);)
    EXPECT_EQ(appended, numbered(1, 23));
    EXPECT_EQ(text->top_line, 1);
    // Nothing above the page is ever shown, so Up is no move there.
    EXPECT_EQ(HText_canScrollUp(text), NO);
    HText_setStale(text);
    EXPECT_EQ(screen([&] { HText_scrollUp(text); }), numbered(1, 23));
    EXPECT_EQ(text->top_line, 1);
}

TEST_F(Display, ShowAnchor) {
    std::string characters = document(1, 50);
    CapturedOutput out;
    HText* text = make_text(false);
    HTChildAnchor* near = HTAnchor_findChildAndLink(text->anchor, "near", "http://text.test/n", nullptr);
    HTChildAnchor* far = HTAnchor_findChildAndLink(text->anchor, "far", "http://text.test/f", nullptr);
    append(text, "line 1\nline 2 ");
    HText_beginAnchor(text, near);
    append(text, "near");
    HText_endAnchor(text);
    append(text, "\n" + document(3, 39) + "\nline 40 ");
    HText_beginAnchor(text, far);
    append(text, "far");
    HText_endAnchor(text);
    append(text, "\n" + document(41, 50));
    HText_endAppend(text);
    out.finish();

    // On the page shown, with the screen not stale: nothing written.
    screen([&] { HText_show(text); });
    EXPECT_EQ(screen([&] { EXPECT_EQ(HText_showAnchor(text, near), YES); }), "");
    // Further down: the anchor's line a third of the way down, within the text.
    std::string page = screen([&] { EXPECT_EQ(HText_showAnchor(text, far), YES); });
    EXPECT_EQ(text->top_line, 27);
    EXPECT_EQ(page.substr(0, page.find('\n')), "line 28");
    // In the first lines of a stale text: the first page.
    HText_setStale(text);
    page = screen([&] { HText_showAnchor(text, near); });
    EXPECT_EQ(page.substr(0, page.find('\n')), "line 1");

    // An anchor of another document: NO, and nothing changes.
    HText* other = terminal_text("x");
    HTChildAnchor* foreign = HTAnchor_findChildAndLink(other->anchor, "f", "http://text.test/x", nullptr);
    HTTraceFlag = 1;
    CapturedOutput err(2);
    EXPECT_EQ(screen([&] { EXPECT_EQ(HText_showAnchor(text, foreign), NO); }), "");
    EXPECT_EQ(err.finish(), "HText: No such anchor in this text!\n");
    EXPECT_EQ(HTMainText, other);
    // HText_show makes a text current.
    HTTraceFlag = 0;
    screen([&] { EXPECT_EQ(HText_show(text), YES); });
    EXPECT_EQ(HTMainText, text);
    EXPECT_EQ(HTMainAnchor, text->anchor);
    EXPECT_EQ(HText_nodeAnchor(text), text->anchor);
}

TEST_F(Display, ANewTextMakesTheScreenStaleUnlessTracing) {
    HText* first = terminal_text("a");
    EXPECT_EQ(first->stale, NO);
    terminal_text("b");
    EXPECT_EQ(first->stale, YES);

    HText* shown = terminal_text("c");
    HTTraceFlag = 0x100;
    CapturedOutput err(2);
    terminal_text("d");
    err.finish();
    EXPECT_EQ(shown->stale, NO);
}

TEST_F(Display, StreamModeWritesEveryPage) {
    HTScreenHeight = 5;
    HText* text = make_text();
    append(text, "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight");
    HText_endAppend(text);
    EXPECT_EQ(written(text), golden("stream-pages.txt"));

    HTScreenWidth = 30;
    HTScreenHeight = 6;
    HText* titled = make_text(true, "Stream Title");
    append(titled, "\n\nalpha\nbeta\ngamma\ndelta\nepsilon");
    HText_endAppend(titled);
    EXPECT_EQ(written(titled), golden("stream-titled.txt"));
}

// A dump is as safe to look at as the screen: the same '?' for each control
// byte in a line and in the title, C0 or C1 (a byte 0x80-0x9F that is no
// part of a UTF-8 letter, or a UTF-8 letter U+0080-U+009F), for each
// bidirectional control and for the line and paragraph separators; the
// other format letters are left out; other UTF-8 letters and Latin-1 bytes
// from 0xA0 up pass.
TEST_F(Display, ControlBytesShowAsQuestionMarksOnTheTerminalAndInStreams) {
    struct Case {
        const char* what;
        const char* title;
        std::string line;
        std::string shown;
    };
    const Case cases[] = {
        {"C0 controls", "T\x1b\t", "a\x1b[2Jb\x7f\x02" "c\xc3\xa9",
         std::string(17, ' ') + "T??\n" + "a?[2Jb??c\xc3\xa9\n"},
        {"C1 controls", "T\x9b\xc3\xa9", "a\x9b" "2Jb\xc2\x9b\x85 \xe2\x80\x9c\xc3\xa9\xe9\xa0 x\xe2\x80",
         std::string(17, ' ') + "T?\xc3\xa9\n" + "a?2Jb?? \xe2\x80\x9c\xc3\xa9\xe9\xa0 x\xe2?\n"},
        // U+202A-U+202E and U+2066-U+2069, then U+2028 and U+2029; their
        // neighbours U+2027, U+202F, U+2065 and U+2070 pass.
        {"bidirectional controls and separators", "T\xe2\x80\xae" "1\xe2\x80\xa8",
         "\xe2\x80\xaa" "a\xe2\x80\xae" "b\xe2\x81\xa6" "c\xe2\x81\xa9"
         "d\xe2\x80\xa8\xe2\x80\xa9" "e\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xb0",
         std::string(16, ' ') + "T?1?\n" + "?a?b?c?d??e\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xb0\n"},
        // The other format letters show nothing and are left out: U+061C,
        // U+200B, U+200E, U+FEFF and a tag.
        {"format letters", "T\xef\xbb\xbf",
         "a\xd8\x9c" "b\xe2\x80\x8b" "c\xe2\x80\x8e" "d\xf3\xa0\x80\xa1" "e",
         std::string(18, ' ') + "T\n" + "abcde\n"},
    };
    HTScreenWidth = 20;
    for (const Case& c : cases) {
        std::string appended;
        terminal_text(c.line, c.title, &appended);
        EXPECT_EQ(appended.substr(0, appended.find("     [End]")), c.shown) << c.what;

        HText* text = make_text(true, c.title);
        append(text, c.line);
        HText_endAppend(text);
        EXPECT_EQ(written(text), c.shown) << c.what;
    }
}

// The blanks are made for the width of the first text; a later, wider
// screen may indent deeper.
TEST_F(Display, AnIndentWiderThanTheBlanksIsWrittenInFull) {
    TextStyle* deep = TextStyle_newNamed("Deep");
    deep->first_indent = deep->left_indent = 120;
    HText* text = make_text();
    HTScreenWidth = 150;
    HText_setStyle(text, deep);
    append(text, "x");
    HText_endAppend(text);
    EXPECT_EQ(written(text), std::string(120, ' ') + "x\n");

    // On the terminal too; the empty first line at the head of the page is skipped.
    CapturedOutput out;
    HText* on_terminal = make_text(false);
    HText_setStyle(on_terminal, deep);
    append(on_terminal, "x");
    HText_endAppend(on_terminal);
    EXPECT_EQ(out.finish(), std::string(120, ' ') + "x\n" + end_and_fill(22));
    HText_free(on_terminal);
    HText_free(text);
    TextStyle_free(deep);
}

TEST_F(Display, DumpSaysSo) {
    CapturedOutput err(2);
    HText_dump();
    EXPECT_EQ(err.finish(), "HText: Dump called\n");
}

}  // namespace
