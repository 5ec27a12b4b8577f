// GridText: the text object. Layout of characters into a ring of lines,
// anchors with their reference numbers, and the page display on the terminal
// or into a target stream.
#include "GridText.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "HTBrowse.h"
#include "HTList.h"
#include "HTTerm.h"
#include "HTUTF8.h"

HText* HTMainText = nullptr;
HTParentAnchor* HTMainAnchor = nullptr;

namespace {

constexpr const char* kModule = "GridText";
constexpr int kMaxLoadedTexts = 5;
constexpr char kNonBreakingBlank = HTEXT_NON_BREAKING_BLANK;

HTList* loaded_texts = nullptr;  // texts in memory, most recent first
HTList* detached_texts = nullptr;  // made since HText_beginDetached; NULL outside
HText* held_text = nullptr;        // the current text and anchor it keeps
HTParentAnchor* held_anchor = nullptr;
char* indent_blanks = nullptr;   // HTScreenWidth blanks
int indent_blanks_length = 0;
HText* last_found_text = nullptr;  // the text and the record HText_childByNumber found last
HTextAnchor* last_found = nullptr;

// A UTF-8 letter whose bytes are still arriving is held here, so that it is
// laid out whole, never split over two lines.
HText* letter_text = nullptr;
char letter_bytes[4];
int letter_length = 0;

// The columns of the open line counted so far.
struct Counted {
    const HTextLine* line;
    int length;   // bytes counted
    int columns;  // the columns of their letters
};
Counted counted = {nullptr, 0, 0};

// The style "(Unstyled)" that a text starts with; no sheet holds it.
TextStyle unstyled = {nullptr, const_cast<char*>("(Unstyled)"), const_cast<char*>(""), 0, 0, 0, 0,
                      ALIGN_LEFT, nullptr, NO, 0, 0};

// The whole-number part of a style measure (toward zero), kept within a
// range where the column arithmetic cannot overflow.
int whole(float value) {
    if (!(value > 0)) return 0;
    if (value > 10000) return 10000;
    return static_cast<int>(value);
}

// The columns of a line that the width leaves after the style's right indent.
int line_room(const HText* text) { return HTScreenWidth - whole(text->style->right_indent); }

// An indent of the style as a line of `room` columns (line_room) takes it:
// it leaves at least ten columns for the text (half of a line narrower than
// twenty), so that a deep indent on a narrow screen neither pushes the text
// past the width nor leaves no room for it.
int within_room(float indent, int room) {
    int columns = whole(indent);
    if (columns + 10 <= room) return columns;  // what every style asks of a screen of twenty and more
    return std::max(0, std::min(columns, room - std::min(10, room / 2)));
}

int within_line(const HText* text, float indent) { return within_room(indent, line_room(text)); }

float style_indent(const HText* text) {
    return text->in_first_line ? text->style->first_indent : text->style->left_indent;
}

int current_indent(const HText* text) { return within_line(text, style_indent(text)); }

// The columns the letters of a line take; counted on from where the last
// count of the open line stopped, since letters are only ever added at its end.
int columns_of(const HTextLine* line) {
    if (counted.line != line || counted.length > line->length) counted = {line, 0, 0};
    for (int i = counted.length; i < line->length;) {
        int n = HTUTF8_letterLength(line->characters + i, static_cast<size_t>(line->length - i));
        counted.columns += HTUTF8_columns(line->characters + i, n);
        i += n;
        counted.length = i;
    }
    return counted.columns;
}

// Column of the first letter of the open line.
int line_start(const HText* text) { return current_indent(text) + text->last_line->indent; }

// Column of the next letter of the open line.
int column_here(const HText* text) { return line_start(text) + columns_of(text->last_line); }

// Room an open line has: HTScreenWidth + 1 letters of up to four bytes each,
// and the NUL.
int open_line_capacity() { return 4 * (std::max(HTScreenWidth, 1) + 1) + 1; }

HTextLine* new_line(const char* label) {
    auto* line = static_cast<HTextLine*>(HTCalloc(sizeof(HTextLine), kModule, label));
    line->characters = static_cast<char*>(HTMalloc(open_line_capacity(), kModule, label));
    line->characters[0] = '\0';
    counted = {nullptr, 0, 0};  // a line freed before may have had this address
    return line;
}

void add_indent(HTextLine* line, int columns) {
    int indent = line->indent + columns;
    line->indent = static_cast<uint16_t>(std::clamp(indent, 0, 0xFFFF));
}

// Stores the n bytes of one letter of `columns` columns at the end of the
// open line; a count of the line's columns that had come up to its end goes
// on with it.
void store(HText* text, const char* bytes, int n, int columns) {
    HTextLine* line = text->last_line;
    // Never needed by the layout rules; keeps the buffer whole whatever a
    // style asks for.
    if (line->length + n > open_line_capacity() - 2) {
        split_line(text, 0);
        line = text->last_line;
    }
    const bool counted_to_end = counted.line == line && counted.length == line->length;
    for (int i = 0; i < n; ++i) line->characters[line->length++] = bytes[i];
    line->characters[line->length] = '\0';
    if (counted_to_end) counted = {line, line->length, counted.columns + columns};
}

BOOL has_title(const HText* text) { return text->anchor && HTAnchor_title(text->anchor) ? YES : NO; }

// Lines of a page: one fewer when a title line heads it.
int page_size(const HText* text) { return HTScreenHeight - (has_title(text) ? 2 : 1); }

HTextLine* first_line(const HText* text) { return text->last_line->next; }

// A reference marker formed with its number, at most 99 characters.
std::string marker(const char* format, int number) {
    char buffer[100];
    HTFormMarker(buffer, sizeof buffer, format, number);
    return buffer;
}

// Text for a target stream as the terminal shows it: control bytes as '?',
// so that a dump is as safe to look at as the screen.
std::string shown(const std::string& text) { return HTTerm_safe(text.data(), text.size()); }

// The first letters of a text that fit in `columns` columns.
std::string first_columns(const std::string& text, int columns) {
    return text.substr(0, HTUTF8_fit(text.data(), text.size(), columns));
}

// The blanks of an indent, from indent_blanks, however wide the indent is.
void put_blanks(HText* text, int count) {
    while (count > 0) {
        int piece = std::min(count, indent_blanks_length);
        if (piece <= 0) break;
        const char* blanks = indent_blanks + (indent_blanks_length - piece);
        if (text->target)
            text->target_class->put_string(blanks);
        else
            fputs(blanks, stdout);
        count -= piece;
    }
}

// The display while appending: the lines of a page are written as they are
// finished; on the terminal only the first page, into a stream every page.
void display_appended_line(HText* text, HTextLine* line) {
    if (text->lines_to_show == 0) return;
    if (text->lines_to_show == HTScreenHeight - 1) {
        if (line->length == 0) {
            text->top_line++;
            return;
        }
        if (has_title(text)) {
            show_title(text);
            text->lines_to_show--;
        }
    }
    show_line(text, line);
    text->lines_to_show--;
    if (text->lines_to_show == 0 && text->all_pages) {
        text->target_class->put_string("\f\n");
        text->lines_to_show = HTScreenHeight - 1;
    }
}

void layout_tab(HText* text) {
    TextStyle* style = text->style;
    int here = column_here(text);
    int target;
    if (style->tab_stops) {
        const TabStop* stop = style->tab_stops;
        while (stop->position != 0 && !(stop->position > here)) ++stop;
        if (stop->position == 0) {
            split_line(text, 0);
            return;
        }
        target = whole(stop->position);
    } else {
        target = within_line(text, style->left_indent);
        if (!text->in_first_line || here >= target) {
            split_line(text, 0);
            return;
        }
    }
    if (target > line_room(text)) {
        split_line(text, 0);
        return;
    }
    HTextLine* line = text->last_line;
    text->split_at = line->length;
    if (line->length == 0) {
        add_indent(line, target - here);
    } else {
        while (column_here(text) < target && line->length < open_line_capacity() - 2) {
            line->characters[line->length++] = ' ';
            line->characters[line->length] = '\0';
        }
    }
}

// Whether a letter of `columns` columns would pass the right margin.
bool passes_margin(const HText* text, int columns) { return column_here(text) + columns > line_room(text); }

// Where a full open line is cut when its first `end` bytes are to stay
// within the width: at `blank` (the index of its last breaking blank, 0 for
// none) when a word comes before it; else at its last blank after a word, a
// non-breaking one too, so that a run joined by non-breaking blanks is
// broken at one of them before a word is cut; 0 when it has none (the line
// is then cut at the margin). A blank of the line's indent is no place to
// cut it: that would leave a line of blanks. With `blank_at_end`, a
// non-breaking blank is about to follow the first `end` bytes: that is the
// last one of the run that the line holds.
int cut_at_blank(const HTextLine* line, int blank, int end, bool blank_at_end = false) {
    int word = 0;
    while (word < end && line->characters[word] == ' ') ++word;
    if (blank > word && blank <= end) return blank;
    if (blank_at_end && end > word) return end;
    for (int i = std::min(end, static_cast<int>(line->length) - 1); i > word; --i)
        if (line->characters[i] == ' ') return i;
    return 0;
}

// Text moved to a new line by a wrap can be longer than that line allows (a
// word that filled a line with a smaller indent, a run joined by
// non-breaking blanks): it is cut at its last blank that the margin leaves
// on the line, else where the margin falls, so that the open line has room
// for a letter of `columns`.
void fit_open_line(HText* text, int columns) {
    while (text->last_line->length > 0 && passes_margin(text, columns)) {
        const HTextLine* line = text->last_line;
        const int room = line_room(text) - line_start(text);
        const int fit = static_cast<int>(HTUTF8_fit(line->characters, line->length, std::max(room, 1)));
        const int blank = cut_at_blank(line, 0, fit);
        split_line(text, blank > 0 ? blank : fit);
    }
}

// Lays out one letter other than a NUL, a newline or a tab: a single byte,
// or the bytes of a UTF-8 letter.
void lay_out(HText* text, const char* bytes, int n) {
    const char c = bytes[0];
    TextStyle* style = text->style;
    const int columns = HTUTF8_columns(bytes, n);
    const int last_blank = text->split_at;  // before this letter
    if (n == 1 && c == ' ') text->split_at = text->last_line->length;
    if (passes_margin(text, columns)) {
        // With word wrap the line is split after its last blank, the blank
        // at the wrap too. A listing's line without word wrap is cut at its
        // last blank before the margin. Without such a blank, and in plain
        // text, the line is cut at the margin.
        const HTextLine* line = text->last_line;
        if (style->word_wrap) {
            const bool non_breaking = n == 1 && c == kNonBreakingBlank;
            const int length = line->length;
            const int cut = cut_at_blank(line, text->split_at, length, non_breaking);
            split_line(text, cut);
            // The blank at the wrap is dropped; so is a non-breaking one
            // that the line was cut at.
            if (n == 1 && c == ' ') return;
            if (non_breaking && cut == length) return;
        } else {
            split_line(text, text->cut_at_blanks ? cut_at_blank(line, last_blank, line->length - 1) : 0);
        }
        fit_open_line(text, columns);
    }
    char stored = c;
    if (n > 1) {
        store(text, bytes, n, columns);
    } else {
        if (c == kNonBreakingBlank)
            stored = ' ';
        else if ((style->font & FONT_CAPITALS) && c >= 'a' && c <= 'z')
            stored = static_cast<char>(c - 'a' + 'A');
        store(text, &stored, 1, columns);
    }
    if ((style->font & FONT_DOUBLED) && !(n == 1 && c == kNonBreakingBlank)) lay_out(text, &kNonBreakingBlank, 1);
}

// Lays out the bytes of a held letter that will not be whole, one by one.
void settle_letter() {
    if (letter_length == 0) return;
    char bytes[4];
    int n = letter_length;
    memcpy(bytes, letter_bytes, sizeof bytes);
    letter_length = 0;
    for (int i = 0; i < n; ++i) lay_out(letter_text, bytes + i, 1);
}

// Before anything else is done to the text, a letter held for it is laid out.
void settle(HText* text) {
    if (letter_length > 0 && letter_text == text) settle_letter();
}

void layout_character(HText* text, char c) {
    if (letter_length > 0) {
        if (letter_text == text && HTUTF8_continues(letter_bytes, letter_length, c)) {
            letter_bytes[letter_length++] = c;
            if (letter_length == HTUTF8_size(letter_bytes[0])) {
                char bytes[4];
                memcpy(bytes, letter_bytes, sizeof bytes);
                int n = letter_length;
                letter_length = 0;
                lay_out(text, bytes, n);
            }
            return;
        }
        // A letter held for another text stays unsettled: that text was
        // left inside it (its load aborted) and its stream may be gone.
        if (letter_text == text)
            settle_letter();
        else
            letter_length = 0;
    }
    switch (c) {
        case '\0':
            return;  // would end the line's string
        case '\n':
            split_line(text, 0);
            text->in_first_line = YES;
            return;
        case '\t':
            layout_tab(text);
            return;
        default:
            break;
    }
    if (HTUTF8_size(c) > 0) {
        letter_text = text;
        letter_bytes[0] = c;
        letter_length = 1;
        return;
    }
    lay_out(text, &c, 1);
}

}  // namespace

// ---- Creation and freeing ----

HText* HText_New(HTParentAnchor* anchor) {
    auto* text = static_cast<HText*>(calloc(1, sizeof(HText)));
    if (!text) return nullptr;

    if (detached_texts) {
        HTList_addObject(detached_texts, text);
    } else {
        if (!loaded_texts) loaded_texts = HTList_new();
        HTList_addObject(loaded_texts, text);
    }
    if (!detached_texts && HTList_count(loaded_texts) > kMaxLoadedTexts) {
        HTTrace(HT_TRACE_ALL, "GridText: Freeing off cached doc.\n");
        HText_free(static_cast<HText*>(HTList_removeFirstObject(loaded_texts)));
    }

    HTextLine* line = new_line("HText_New");
    line->next = line;
    line->prev = line;
    text->last_line = line;

    text->line_count = 0;
    text->char_count = 0;
    text->last_number = 0;
    text->top_line = 0;
    text->first_anchor = nullptr;
    text->last_anchor = nullptr;
    text->style = &unstyled;
    text->target = nullptr;
    text->target_class = nullptr;
    text->cut_at_blanks = NO;
    text->all_pages = NO;
    text->stale = YES;
    text->lines_to_show = HTScreenHeight - 1;
    text->anchor = anchor;

    if (!detached_texts) {
        HTAnchor_setDocument(anchor, text);
        invalidate_screen();
        HTMainText = text;
        HTMainAnchor = anchor;
    }

    if (!indent_blanks) {
        indent_blanks_length = std::max(HTScreenWidth, 1);
        indent_blanks = static_cast<char*>(HTMalloc(indent_blanks_length + 1, kModule, "HText_New"));
        memset(indent_blanks, ' ', indent_blanks_length);
        indent_blanks[indent_blanks_length] = '\0';
    }
    return text;
}

HText* HText_newToStream(HTParentAnchor* anchor, HTStream* stream) {
    HText* text = HText_New(anchor);
    if (text && stream) {
        text->target = stream;
        text->target_class = stream;
        text->all_pages = YES;
    }
    return text;
}

void HText_free(HText* text) {
    if (!text) return;
    // Only the text its anchor holds is taken off the anchor.
    if (text->anchor && HTAnchor_document(text->anchor) == text) HTAnchor_setDocument(text->anchor, nullptr);
    // A text freed by anyone else must not stay listed as loaded.
    if (loaded_texts) HTList_removeObject(loaded_texts, text);
    if (detached_texts) HTList_removeObject(detached_texts, text);

    HTextLine* line = text->last_line->next;
    while (line != text->last_line) {
        HTextLine* next = line->next;
        ::free(line->characters);
        ::free(line);
        line = next;
    }
    ::free(text->last_line->characters);
    ::free(text->last_line);

    HTextAnchor* a = text->first_anchor;
    while (a) {
        HTextAnchor* next = a->next;
        ::free(a);
        a = next;
    }
    if (text == letter_text) {
        letter_text = nullptr;
        letter_length = 0;
    }
    counted = {nullptr, 0, 0};
    if (text == HTMainText) HTMainText = nullptr;
    if (text == held_text) held_text = nullptr;
    if (text == last_found_text) last_found_text = nullptr;
    ::free(text);
}

void HText_beginDetached() {
    if (detached_texts) return;
    detached_texts = HTList_new();
    held_text = HTMainText;
    held_anchor = HTMainAnchor;
}

void HText_endDetached() {
    if (!detached_texts) return;
    HTList* texts = detached_texts;
    detached_texts = nullptr;
    while (auto* text = static_cast<HText*>(HTList_removeLastObject(texts))) HText_free(text);
    HTList_delete(texts);
    HTMainText = held_text;
    HTMainAnchor = held_anchor;
    held_text = nullptr;
    held_anchor = nullptr;
}

// ---- Appending ----

void HText_cutAtBlanks(HText* text, BOOL on) {
    if (text) text->cut_at_blanks = on;
}

void HText_beginAppend(HText* text) {
    text->split_at = 0;
    text->in_first_line = YES;
}

void HText_appendCharacter(HText* text, char c) { layout_character(text, c); }

void HText_appendText(HText* text, const char* str) {
    if (!str) return;
    for (const char* p = str; *p; ++p) layout_character(text, *p);
}

void HText_appendUnbroken(HText* text, const char* str) {
    if (!str) return;
    settle(text);
    int needed = static_cast<int>(strlen(str));
    while (needed > 0 && str[needed - 1] == ' ') --needed;
    int room = line_room(text) - column_here(text);
    if (text->last_line->length > 0 && room < needed) split_line(text, 0);
    HText_appendText(text, str);
}

void split_line(HText* text, int split) {
    settle(text);
    int indent = current_indent(text);
    HTextLine* old = text->last_line;

    HTextLine* line = new_line("split_line");
    text->split_at = 0;  // what moves follows the last blank: the new line has none yet
    line->prev = old;
    line->next = old->next;
    old->next->prev = line;
    old->next = line;
    text->last_line = line;
    text->line_count++;

    if (split > 0 && split < old->length) {
        int from = split;
        while (from < old->length && old->characters[from] == ' ') ++from;
        int moved = old->length - from;
        memcpy(line->characters, old->characters + from, moved);
        line->length = static_cast<uint16_t>(moved);
        line->characters[moved] = '\0';
        old->length = static_cast<uint16_t>(split);
    }
    while (old->length > 0 && old->characters[old->length - 1] == ' ') old->length--;

    // A fresh block that fits: shrinking the open line's larger one in place
    // would leave a gap after every line of the document.
    char* fitted = static_cast<char*>(HTMalloc(old->length + 1, kModule, "split_line"));
    memcpy(fitted, old->characters, old->length);
    fitted[old->length] = '\0';
    ::free(old->characters);
    old->characters = fitted;

    // Alignment. The room of a centred or right-aligned line is what the
    // width leaves after the right indent, the style's indent, the line's own
    // indent and its characters, so that the line stays within the width.
    int add = indent;
    const int16_t alignment = text->style->alignment;
    if (alignment == ALIGN_RIGHT || alignment == ALIGN_CENTRE) {
        int columns = HTUTF8_width(old->characters, old->length);
        int spare = std::max(0, line_room(text) - indent - old->indent - columns);
        add += alignment == ALIGN_RIGHT ? spare : spare / 2;
        add = std::min(add, std::max(0, HTScreenWidth - old->indent - columns));
    }
    add_indent(old, add);
    // Tabs indent a line while it is empty by the style of that moment;
    // finished under a style indented deeper, the line of blanks alone would
    // pass the width. (A line with characters keeps one style throughout.)
    if (old->length == 0 && old->indent > HTScreenWidth) old->indent = static_cast<uint16_t>(HTScreenWidth);

    text->char_count += old->length + 1;
    text->in_first_line = NO;

    display_appended_line(text, old);
}

void ensure_blank_lines(HText* text, int n) {
    settle(text);
    n = std::clamp(n, 0, 1000);
    HTextLine* open = text->last_line;
    if (open->length > 0) {
        for (int i = 0; i <= n; ++i) split_line(text, 0);
    } else {
        int have = 0;
        for (HTextLine* line = open->prev; line != open && line->length == 0 && have < n; line = line->prev)
            ++have;
        for (int i = have; i < n; ++i) split_line(text, 0);
    }
    text->in_first_line = YES;
}

void HText_setStyle(HText* text, TextStyle* style) {
    if (!style) return;
    int n = std::max(whole(text->style->space_after), whole(style->space_before));
    HTTrace(HT_TRACE_SGML, "HTML: Change to style %s\n", style->name ? style->name : "");
    ensure_blank_lines(text, n);
    text->style = style;
}

void HText_appendParagraph(HText* text) {
    ensure_blank_lines(text, std::max(whole(text->style->space_after), whole(text->style->space_before)));
}

void HText_beginAnchor(HText* text, HTChildAnchor* child) {
    settle(text);
    auto* a = static_cast<HTextAnchor*>(HTCalloc(sizeof(HTextAnchor), kModule, "HText_beginAnchor"));
    a->start = text->char_count + text->last_line->length;
    a->extent = 0;
    a->child = child;
    a->next = nullptr;
    if (text->last_anchor)
        text->last_anchor->next = a;
    else
        text->first_anchor = a;
    text->last_anchor = a;
    a->number = child && HTAnchor_followMainLink(child) ? ++text->last_number : 0;
    if (start_reference && a->number != 0 && display_anchors)
        HText_appendText(text, marker(start_reference, a->number).c_str());
}

void HText_endAnchor(HText* text) {
    settle(text);
    HTextAnchor* a = text->last_anchor;
    if (!a) return;
    if (a->number != 0 && display_anchors && end_reference)
        HText_appendText(text, marker(end_reference, a->number).c_str());
    a->extent = text->char_count + text->last_line->length - a->start;
}

void HText_appendImage(HText* text, HTChildAnchor*, const char* alternative, const char*, BOOL) {
    settle(text);
    HText_appendText(text, alternative ? alternative : "[IMAGE]");
}

void HText_endAppend(HText* text) {
    split_line(text, 0);
    if (text->lines_to_show != 0) {
        fill_page(text, text->lines_to_show);
        text->lines_to_show = 0;
        text->below_page = text->last_line;
        text->stale = NO;
    }
}

// ---- Anchors and positions ----

HTChildAnchor* HText_childByNumber(HText* text, int number) {
    // Numbers grow along the records, so a search for a number not below the
    // last one found goes on from there: listing every reference in turn
    // walks the records once.
    HTextAnchor* a = text->first_anchor;
    if (text == last_found_text && last_found->number <= number) a = last_found;
    for (; a; a = a->next) {
        if (a->number == number) {
            last_found_text = text;
            last_found = a;
            return a->child;
        }
    }
    return nullptr;
}

int HText_referenceCount(HText* text) { return text ? text->last_number : 0; }

int line_of_position(HText* text, int position) {
    int total = 0;
    int index = 0;
    for (HTextLine* line = first_line(text); line != text->last_line; line = line->next, ++index) {
        total += line->length + 1;
        if (total > position) return index;
    }
    return 0;
}

// ---- Pages and display ----

void show_line(HText* text, HTextLine* line) {
    put_blanks(text, line->indent);
    if (text->target) {
        text->target_class->put_string(shown(line->characters).c_str());
        text->target_class->put_character('\n');
    } else {
        HTTerm_write(stdout, line->characters);
        fputc('\n', stdout);
    }
}

void show_title(HText* text) {
    const char* title = text->anchor ? HTAnchor_title(text->anchor) : nullptr;
    if (!title) return;
    char indicator[20] = "";
    if (text->line_count > HTScreenHeight - 2)
        snprintf(indicator, sizeof indicator, " (%d/%d)", text->top_line + HTScreenHeight - 2,
                 text->line_count);
    // The title right-aligned in the columns the indicator leaves, cut to
    // them; a UTF-8 letter is never cut.
    int field = std::max(0, HTScreenWidth - static_cast<int>(strlen(indicator)));
    std::string line = first_columns(title, field);
    line.insert(0, static_cast<size_t>(field - HTUTF8_width(line.data(), line.size())), ' ');
    line += indicator;
    // A title's own newlines and tabs would break the line as well.
    std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\t'; }, '?');
    if (text->target) {
        int room = std::max(HTScreenWidth, 0) + 9;
        line = first_columns(line, room - 1);
    }
    line += '\n';
    if (text->target) {
        text->target_class->put_string(shown(line).c_str());
    } else {
        HTTerm_write(stdout, line.c_str());
    }
}

void fill_page(HText* text, int n) {
    if (text->target || n < 1 || n > 1000) return;
    if (end_mark) HTTerm_write(stdout, end_mark);
    fputc('\n', stdout);
    for (int i = 1; i < n; ++i) fputc('\n', stdout);
}

void show_page(HText* text, int n) {
    int page = page_size(text);
    if (text->line_count <= page)
        n = 0;
    else
        n = std::clamp(n, 0, text->line_count - page);

    HTextLine* line = first_line(text);
    for (int i = 0; i < n && line != text->last_line; ++i) line = line->next;
    while (line != text->last_line && line->length == 0) {
        line = line->next;
        ++n;
    }

    int count;
    if (!text->stale && text->top_line <= n && n < text->top_line + HTScreenHeight - 1 && text->below_page) {
        count = n - text->top_line;
        line = text->below_page;
        text->top_line = n;
    } else {
        invalidate_screen();
        text->top_line = n;
        count = page;
        if (has_title(text)) show_title(text);
    }

    int written = 0;
    while (written < count && line != text->last_line) {
        show_line(text, line);
        line = line->next;
        ++written;
    }
    fill_page(text, count - written);
    text->below_page = line;
    text->stale = NO;
}

void invalidate_screen() {
    if (HTTraceFlag != 0 || !HTMainText) return;
    HTMainText->stale = YES;
}

void HText_setStale(HText* text) {
    if (text) text->stale = YES;
}

void HText_refresh(HText* text) {
    if (text && text->stale) show_page(text, text->top_line);
}

void HText_scrollTop(HText* text) { show_page(text, 0); }

void HText_scrollDown(HText* text) { show_page(text, text->top_line + HTScreenHeight - 2); }

void HText_scrollUp(HText* text) { show_page(text, text->top_line - HTScreenHeight + 2); }

void HText_scrollBottom(HText* text) { show_page(text, text->line_count - HTScreenHeight + 2); }

// Up shows more only when a line above the page has characters: the empty
// lines a page begins after are never shown.
BOOL HText_canScrollUp(HText* text) {
    const HTextLine* line = first_line(text);
    for (int i = 0; i < text->top_line && line != text->last_line; ++i, line = line->next)
        if (line->length > 0) return YES;
    return NO;
}

BOOL HText_canScrollDown(HText* text) {
    return text->top_line + page_size(text) < text->line_count ? YES : NO;
}

HTParentAnchor* HText_nodeAnchor(HText* text) { return text->anchor; }

void HText_dump() { fputs("HText: Dump called\n", stderr); }
