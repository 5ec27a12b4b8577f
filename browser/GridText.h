// GridText: the browser's text object. A document is laid out, character by
// character as it arrives, into a ring of lines for a character screen, with
// numbered anchors; the object writes its pages to the terminal or to a
// target stream and keeps track of what the screen shows.
#pragma once
#include <cstdint>

#include "HTAnchor.h"
#include "HTHostHooks.h"
#include "HTStream.h"
#include "HTStyle.h"
#include "HTUtils.h"

struct HTextLine {
    HTextLine* next;    // the following line (the open line's next is the first)
    HTextLine* prev;    // the preceding line (the first line's prev is the open line)
    uint16_t indent;    // blank columns written before the characters
    uint16_t length;    // number of characters
    char* characters;   // NUL-terminated once the line is finished
};

struct HTextAnchor {
    HTextAnchor* next;     // following record, in document order
    int number;            // reference number; 0: no destination
    int start;             // character position of the first character
    int extent;            // positions covered, markers included
    HTChildAnchor* child;  // the anchor this record stands for
};

struct HText {
    HTParentAnchor* anchor;     // the document, which holds the text
    HTextLine* last_line;       // the open line
    int line_count;             // finished lines
    int char_count;             // characters of the finished lines, each + 1
    HTextAnchor* first_anchor;  // NULL when there is none
    HTextAnchor* last_anchor;
    int last_number;            // highest reference number given
    TextStyle* style;           // the current style
    int lines_to_show;          // lines still written while appending
    BOOL all_pages;             // every page goes to the target
    int top_line;               // first line of the page shown
    HTextLine* below_page;      // first line after the page written last
    int split_at;               // bytes of the open line before where a wrap splits it; 0: no blank yet
    BOOL in_first_line;         // the first-line indent applies
    BOOL stale;                 // the screen no longer shows the page
    HTStream* target;           // NULL: the terminal
    HTStreamClass* target_class;  // the target's operations (put_character, put_string)
    BOOL cut_at_blanks;         // a line without word wrap is cut at its last blank (HText_cutAtBlanks)
};

extern HText* HTMainText;              // the current text
extern HTParentAnchor* HTMainAnchor;   // its anchor

// Creation and freeing.
HText* HText_New(HTParentAnchor* anchor);  // NULL when the record cannot be made
HText* HText_newToStream(HTParentAnchor* anchor, HTStream* stream);
void HText_free(HText* text);
// Texts laid out for a file while the screen keeps its own (a save): from
// begin to end a new text is not counted among the texts in memory (none is
// freed to make room for it), does not become the current text and is not
// attached to its anchor. The end frees the texts made meanwhile and puts
// the current text and anchor back as they were.
void HText_beginDetached();
void HText_endDetached();

// Listings of HTML, whose lines the reference markers lengthen: a line in a
// style without word wrap that passes the width is cut at its last blank
// before it, when it has one after a word, instead of at the margin (as
// the lines of plain text are). NO for a new text.
void HText_cutAtBlanks(HText* text, BOOL on);

// Appending. The character HTEXT_NON_BREAKING_BLANK is laid out as a blank
// at which no line is broken, unless a run joined by such blanks is longer
// than the line: it is then broken at one of them before a word is cut.
constexpr char HTEXT_NON_BREAKING_BLANK = 1;
void HText_beginAppend(HText* text);
void HText_appendCharacter(HText* text, char c);
void HText_appendText(HText* text, const char* str);
// HText_appendText for a string that must stay on one line (up to its
// trailing blanks): when the open line has characters and no room for it,
// the line is finished first.
void HText_appendUnbroken(HText* text, const char* str);
void HText_setStyle(HText* text, TextStyle* style);
void HText_appendParagraph(HText* text);
void HText_beginAnchor(HText* text, HTChildAnchor* child);
void HText_endAnchor(HText* text);
void HText_appendImage(HText* text, HTChildAnchor* child, const char* alternative,
                       const char* alignment, BOOL is_map);
void HText_endAppend(HText* text);

// Anchors and positions.
HTChildAnchor* HText_childByNumber(HText* text, int number);
int HText_referenceCount(HText* text);
int line_of_position(HText* text, int position);
void split_line(HText* text, int split);
void ensure_blank_lines(HText* text, int n);

// Pages and display.
void show_line(HText* text, HTextLine* line);
void show_title(HText* text);
void fill_page(HText* text, int n);
void show_page(HText* text, int line);
void invalidate_screen();
void HText_setStale(HText* text);
void HText_refresh(HText* text);
void HText_scrollTop(HText* text);
void HText_scrollDown(HText* text);
void HText_scrollUp(HText* text);
void HText_scrollBottom(HText* text);
BOOL HText_canScrollUp(HText* text);
BOOL HText_canScrollDown(HText* text);
// Showing a text (HText_show, HText_showAnchor) is a host hook, defined
// with kiv's hooks.
HTParentAnchor* HText_nodeAnchor(HText* text);
void HText_dump();
