// HTML: the renderer. Element structure becomes style changes, paragraph and
// line breaks, tabs and rules in a text object; anchors and images become
// child anchors of the document; the title goes into the document's anchor.
// A new style is only noted, and applied at the next visible character, so
// that blanks and newlines between blocks open no paragraphs.
#include "HTML.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "GridText.h"
#include "HTAnchor.h"
#include "HTAtom.h"
#include "HTChunk.h"
#include "HTMLDTD.h"
#include "HTMLGen.h"
#include "HTParse.h"
#include "HTStyle.h"
#include "HTTerm.h"
#include "HTUTF8.h"
#include "SGML.h"

namespace {

constexpr const char* kModule = "HTML";
constexpr int kStackSize = 20;

// One style per element number, and the default style after them; NULL for
// elements that never change the style.
TextStyle* element_styles[HTML_ELEMENTS + 1];
bool element_styles_ready = false;
constexpr int kDefaultStyle = HTML_ELEMENTS;

void init_element_styles() {
    struct Row {
        int element;
        const char* style;
    };
    static const Row rows[] = {
        {kDefaultStyle, "Normal"},
        {HTML_H1, "Heading1"},
        {HTML_H2, "Heading2"},
        {HTML_H3, "Heading3"},
        {HTML_H4, "Heading4"},
        {HTML_H5, "Heading5"},
        {HTML_H6, "Heading6"},
        {HTML_H7, "Heading7"},
        {HTML_DL, "Glossary"},
        {HTML_OL, "List"},
        {HTML_UL, "List"},
        {HTML_MENU, "Menu"},
        {HTML_DIR, "Dir"},
        {HTML_ADDRESS, "Address"},
        {HTML_BLOCKQUOTE, "BlockQuote"},
        {HTML_XMP, "Example"},
        {HTML_PLAINTEXT, "Example"},
        {HTML_PRE, "Preformatted"},
        {HTML_LISTING, "Listing"},
    };
    for (const Row& r : rows) element_styles[r.element] = StyleSheet_find(DefaultStyleSheet, r.style);
    element_styles_ready = true;
}

constexpr unsigned long kNonBreakingSpace = 0xA0;  // the letter of &nbsp;

// The text of each entity of HTMLDtd, by entity number: its letter in UTF-8,
// and in Latin-1 ('?' for a letter beyond it); &nbsp; as a plain blank.
struct EntityTexts {
    char utf8[HTML_ENTITIES][5];
    char latin1[HTML_ENTITIES][2];
    EntityTexts() : utf8(), latin1() {
        for (int k = 0; k < HTML_ENTITIES; ++k) {
            const unsigned long letter = HTEntityLetter(k);
            if (letter == kNonBreakingSpace) {
                utf8[k][0] = latin1[k][0] = ' ';
                continue;
            }
            HTUTF8_encode(letter, utf8[k]);
            latin1[k][0] = letter <= 0xFF ? static_cast<char>(letter) : '?';
        }
    }
};

bool is_literal(int element) {
    return element == HTML_LISTING || element == HTML_PLAINTEXT || element == HTML_PRE || element == HTML_XMP;
}

// Elements whose end is the end of a block of text: those with a style of
// their own, and tables.
bool ends_block(int element) {
    if (element < 0 || element >= HTML_ELEMENTS) return false;
    return element_styles[element] || is_literal(element) || element == HTML_TABLE || element == HTML_CAPTION;
}

// White space of a title (line ends, tabs, runs of blanks) as one blank,
// and none at its ends.
std::string one_line(const char* s) {
    std::string out;
    bool blank = false;
    for (; s && *s; ++s) {
        if (*s == ' ' || (*s >= '\t' && *s <= '\r')) {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += *s;
    }
    return out;
}

// Text for the inside of a C comment: every "*/" (also one formed with the
// character written before it) becomes "* /".
std::string comment_safe(const char* s, char before) {
    std::string out;
    for (; s && *s; ++s) {
        if (*s == '/' && before == '*') out += ' ';
        out += *s;
        before = *s;
    }
    return out;
}

// HTML's white space, which an address in an attribute may have around it.
bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// A value without the white space at its ends.
std::string trimmed(const char* value) {
    const char* end = value + strlen(value);
    while (is_white(*value)) ++value;
    while (end > value && is_white(end[-1])) --end;
    return std::string(value, end);
}

// The UTF-8 form of the text of a page that is not UTF-8: read in the
// charset it names, else as windows-1252 (as the page decoder reads one).
std::string utf8_of(const std::string& text, const HTPageCharset& charset) {
    struct Collect final : HTPageDecoder::Sink {
        std::string out;
        void decoded(const char* bytes, size_t length) override { out.append(bytes, length); }
    } collect;
    const std::string type = std::string("text/html; charset=") +
                             (charset.named() == HTPageCharset::Named::Other ? charset.name() : "windows-1252");
    HTPageDecoder decoder(HTAtom_for(type.c_str()), false);
    decoder.decode(text.data(), text.size(), collect);
    decoder.finish(collect);
    return collect.out;
}

struct HTMLStackEntry {
    TextStyle* style;  // the style in force for the element's content
    int element;       // element number, -1 for the document itself
};

class HTMLRenderer final : public HTStructuredStream, public SGMLLineBreaker {
public:
    HTMLRenderer(HTParentAnchor* anchor, HTStream* target) : node_anchor(anchor), target(target) {
        title.size = 0;
        title.growby = 128;
        title.allocated = 0;
        title.data = nullptr;
        new_style = element_styles[kDefaultStyle];
        sp = &stack[kStackSize - 1];
        sp->style = new_style;
        sp->element = -1;
    }

    const char* name() const override { return "text/html"; }

    void free() override {
        if (style_change) apply_pending_style();  // a line break still pending adds nothing
        // C output: the comment open at the end is closed like ordinary text,
        // also when the document ends inside COMMENT or TITLE, which would
        // swallow it; inside a literal element the code needs no end.
        if (comment_end && in_comment) {
            in_comment = NO;  // our own comment end, not the document's text
            for (const char* p = comment_end; *p; ++p) ordinary(*p);
        }
        HText_endAppend(text);
        if (target) target->free();
        HTChunkClear(&title);
        delete this;
    }

    // The text keeps what was laid out and is not ended.
    void abort(int error) override {
        if (target) target->abort(error);
        HTChunkClear(&title);
        delete this;
    }

    // Text is literal while a literal element is open, also inside the
    // elements of its lines (<PRE><CODE>, <PRE><B> ...).
    void put_character(char c) override {
        switch (sp->element) {
            case HTML_COMMENT:
                break;
            case HTML_TITLE:
                HTChunkPutc(&title, c == '\0' ? '?' : c);  // a NUL would end the title
                break;
            default:
                if (literal_depth > 0)
                    append_literal(c);
                else
                    ordinary(c);
        }
    }

    void put_string(const char* s) override {
        if (s) put_text(s);
    }

    void write(const char* buffer, int length) override {
        for (int i = 0; i < length; ++i) put_character(buffer[i]);
    }

    void start_element(int element, const BOOL* present, const char** value) override;
    void end_element(int element) override;

    // A block of today's HTML begins or ends: the open line ends before
    // the next visible character, as a table's row ends it; no blank line,
    // and none of blanks where nothing follows.
    void break_line() override {
        switch (sp->element) {
            case HTML_COMMENT:
                break;
            case HTML_TITLE:
                HTChunkPutc(&title, ' ');
                break;
            default:
                if (!style_change) break_pending = YES;  // a new style begins a new line anyway
                in_word = NO;
                skip_white = YES;
        }
    }

    void put_entity(int entity) override {
        if (HTEntityLetter(entity) == kNonBreakingSpace)
            put_non_breaking_blank();
        else
            put_text(HTML_entityText(entity, charset));
    }

    // C output: text put after each literal element and before each one's
    // content and at the end; NULL otherwise.
    const char* comment_start = nullptr;
    const char* comment_end = nullptr;
    // What the parser in front knows of the page's charset; NULL when the
    // document comes from a gateway, whose entities are Latin-1.
    const HTPageCharset* charset = nullptr;

private:
    ~HTMLRenderer() override = default;

    void put_text(const char* s) {
        switch (sp->element) {
            case HTML_COMMENT:
                break;
            case HTML_TITLE:
                HTChunkPuts(&title, s);
                break;
            default:
                for (; *s; ++s) put_character(*s);
        }
    }

    // A blank that never breaks a line; in the title and in C output a
    // plain blank.
    void put_non_breaking_blank() {
        switch (sp->element) {
            case HTML_COMMENT:
                break;
            case HTML_TITLE:
                HTChunkPutc(&title, ' ');
                break;
            default:
                if (literal_depth == 0) {
                    apply();
                    in_word = YES;
                    skip_white = NO;
                } else if (!text) {  // only a gateway's odd calls get here without a text
                    apply_pending_style();
                }
                HText_appendCharacter(text, HTEXT_NON_BREAKING_BLANK);
        }
    }

    // ---- Pending style ----

    void set_pending_style(TextStyle* style) {
        if (style != new_style) {
            new_style = style;
            style_change = YES;
        }
        in_word = NO;
    }

    void apply_pending_style() {
        if (!text) {
            text = HText_newToStream(node_anchor, target);
            if (!text) HTOutOfMemory(kModule, "apply_pending_style");
            HText_cutAtBlanks(text, comment_start ? NO : YES);  // C output keeps its lines of code whole
            HText_beginAppend(text);
            HText_setStyle(text, new_style);
            in_word = NO;
        } else {
            HText_setStyle(text, new_style);
        }
        style_change = NO;
        break_pending = NO;
    }

    // The pending style, or else the pending line break, before what comes.
    void apply() {
        if (style_change)
            apply_pending_style();
        else if (break_pending)
            ensure_blank_lines(text, 0);
        break_pending = NO;
    }

    // ---- Text paths ----

    bool commenting() const { return comment_start && in_comment; }

    // The document's control bytes show as '?', as on the terminal.
    void append(char c) { HText_appendCharacter(text, HTTerm_shown(c)); }

    // The character before the next one in the text: the end of the open
    // line, or a line end.
    char previous() const {
        const HTextLine* line = text->last_line;
        return line->length ? line->characters[line->length - 1] : '\n';
    }

    void append_literal(char c) {
        if (!text)
            apply_pending_style();  // only a gateway's odd calls get here without a text
        else if (break_pending)
            apply();
        append(c);
    }

    void ordinary(char c) {
        if (skip_white) {
            if (c == ' ' || c == '\t' || c == '\n') return;
            skip_white = NO;
        }
        if (style_change) {
            if (c == ' ' || c == '\n') return;
            apply_pending_style();
        }
        if (break_pending) {
            if (c == ' ' || c == '\t' || c == '\n') return;
            apply();
        }
        if (c == '\n') {
            if (in_word) {
                append(' ');
                in_word = NO;
            }
            return;
        }
        if (c == '/' && commenting() && previous() == '*') append(' ');
        append(c);
        in_word = YES;
    }

    void append_text(const char* s) { HText_appendText(text, s); }

    // ---- Tables: a line for each row, a blank between cells ----

    // The open line is finished, unless it is empty; a style still to be
    // applied begins a new line anyway.
    void begin_row() {
        if (!style_change) ensure_blank_lines(text, 0);
        break_pending = NO;
        in_word = NO;
        skip_white = YES;
    }

    void begin_cell() {
        if (!style_change && !break_pending && text->last_line->length > 0 && previous() != ' ') append(' ');
        in_word = NO;
        skip_white = YES;
    }

    // ---- Elements ----

    void begin_anchor(const BOOL* present, const char** value);
    void put_image(const BOOL* present, const char** value);
    void set_base(const char* href);
    HTOwnedString link_address(const char* value) const;
    void end_title();

    HTParentAnchor* node_anchor;  // the document; not owned
    HText* text = nullptr;        // made at the first apply; the anchor's
    HTStream* target;             // owned; NULL: the terminal
    HTChunk title;                // the characters of TITLE
    BOOL style_change = YES;
    TextStyle* new_style;
    BOOL in_word = NO;
    HTMLStackEntry stack[kStackSize];
    HTMLStackEntry* sp;            // the top entry; the last entry is the document's
    int overflowed = 0;            // open elements that found the stack full
    BOOL nesting_reported = NO;    // the full stack has been reported
    std::string titles;            // the text of every TITLE ended so far
    int literal_depth = 0;         // literal elements open
    BOOL in_comment = YES;         // C output: the text goes inside a comment
    BOOL skip_white = NO;          // white space right after a row's or cell's tag is dropped
    BOOL break_pending = NO;       // a block of today's HTML ended the line: a new one before the next text
    std::string base;              // the address BASE gave, which links resolve against; empty for none
};

const char* attribute(const BOOL* present, const char** value, int i) {
    return present && present[i] && value ? value[i] : nullptr;
}

bool has_attribute(const BOOL* present, int i) { return present && present[i]; }

// The address that a link's HREF or SRC names: without the white space at
// its ends and without any TAB, CR or LF (as browsers read an address), in
// UTF-8 (what the address is sent in), resolved against the document's
// BASE when it has one. NULL for no value.
HTOwnedString HTMLRenderer::link_address(const char* value) const {
    if (!value) return nullptr;
    std::string address = trimmed(value);
    std::erase_if(address, [](char c) { return c == '\t' || c == '\r' || c == '\n'; });
    if (charset && !charset->utf8()) {
        bool beyond_ascii = false;
        for (char c : address) beyond_ascii = beyond_ascii || static_cast<unsigned char>(c) >= 0x80;
        if (beyond_ascii) address = utf8_of(address, *charset);
    }
    if (base.empty() || address.empty()) return HTOwnedString(HTStrDup(address.c_str(), kModule, "link_address"));
    return HTOwnedString(HTParse(address.c_str(), base.c_str(), PARSE_ALL));
}

// The first BASE that names an address sets the address that the links
// after it resolve against: its HREF resolved against the document's own.
void HTMLRenderer::set_base(const char* href) {
    if (!base.empty() || !node_anchor || !node_anchor->address) return;
    HTOwnedString address(link_address(href));
    if (!address || !*address) return;
    HTOwnedString resolved(HTParse(address.get(), node_anchor->address,
                                   PARSE_ACCESS | PARSE_HOST | PARSE_PATH | PARSE_PUNCTUATION));
    base = resolved.get();
}

void HTMLRenderer::begin_anchor(const BOOL* present, const char** value) {
    HTOwnedString href(link_address(attribute(present, value, HTML_A_HREF)));
    // An empty address names the page itself (its BASE when it has one).
    if (href && !*href && node_anchor && node_anchor->address)
        href.reset(HTStrDup(base.empty() ? node_anchor->address : base.c_str(), kModule, "begin_anchor"));
    const char* rel = attribute(present, value, HTML_A_REL);
    HTAtom* type = rel ? HTAtom_for(rel) : nullptr;
    HTChildAnchor* child = nullptr;
    if (node_anchor) {
        child = HTAnchor_findChildAndLink(node_anchor, attribute(present, value, HTML_A_NAME), href.get(), type);
        const char* link_title = attribute(present, value, HTML_A_TITLE);
        HTAnchor* dest = link_title ? HTAnchor_followMainLink(child) : nullptr;
        if (dest) {
            HTParentAnchor* parent = HTAnchor_parent(dest);
            if (!HTAnchor_title(parent)) HTAnchor_appendTitle(parent, one_line(link_title).c_str());
        }
    }
    apply();
    HText_beginAnchor(text, child);
}

void HTMLRenderer::put_image(const BOOL* present, const char** value) {
    HTOwnedString src(link_address(attribute(present, value, HTML_IMG_SRC)));
    HTChildAnchor* child = node_anchor ? HTAnchor_findChildAndLink(node_anchor, nullptr, src.get(), nullptr) : nullptr;
    apply();
    const char* alt = attribute(present, value, HTML_IMG_ALT);
    std::string safe;
    if (alt && commenting()) {
        safe = comment_safe(alt, previous());
        alt = safe.c_str();
    }
    HText_appendImage(text, child, alt, attribute(present, value, HTML_IMG_ALIGN),
                      has_attribute(present, HTML_IMG_ISMAP) ? YES : NO);
}

// The titles of the document, each appended to the ones before, set the
// anchor's title, so that a title from an earlier rendering or from a
// link's TITLE attribute is replaced. A title is one line: its white space
// is one blank, none at its ends.
void HTMLRenderer::end_title() {
    HTChunkTerminate(&title);
    titles += title.data;
    std::string t = one_line(titles.c_str());
    if (comment_start) t = comment_safe(t.c_str(), ' ');
    // An empty title is none: it would show as a line of blanks.
    HTAnchor_setTitle(node_anchor, t.empty() ? nullptr : t.c_str());
}

void HTMLRenderer::start_element(int element, const BOOL* present, const char** value) {
    if (element < 0 || element >= HTML_ELEMENTS) return;
    skip_white = NO;
    switch (element) {
        case HTML_A:
            begin_anchor(present, value);
            break;
        case HTML_TITLE:
            HTChunkClear(&title);
            break;
        case HTML_ISINDEX:
            HTAnchor_setIndex(node_anchor);
            break;
        case HTML_BASE:
            set_base(attribute(present, value, HTML_BASE_HREF));
            break;
        case HTML_BR:
            apply();
            append('\n');
            in_word = NO;
            break;
        case HTML_HR:
            apply();
            append_text("\n___________________________________\n");
            in_word = NO;
            break;
        case HTML_P:
            apply();
            HText_appendParagraph(text);
            in_word = NO;
            break;
        case HTML_DT:
            if (!style_change) {
                HText_appendParagraph(text);
                    in_word = NO;
            }
            break;
        case HTML_DD:
            apply();
            put_character('\t');
            in_word = NO;
            break;
        case HTML_LI:
            apply();
            if (sp->element == HTML_DIR) {
                append('\t');
            } else {
                HText_appendParagraph(text);
                }
            in_word = NO;
            break;
        case HTML_LISTING:
        case HTML_PLAINTEXT:
        case HTML_PRE:
        case HTML_XMP:
            set_pending_style(element_styles[element]);
            apply();
            ++literal_depth;
            if (comment_end && in_comment) {  // a literal inside another is code already
                append_text(comment_end);
                in_comment = NO;
            }
            break;
        case HTML_IMG:
            put_image(present, value);
            break;
        case HTML_TABLE:
        case HTML_TR:
        case HTML_CAPTION:
            begin_row();
            break;
        case HTML_TD:
        case HTML_TH:
            begin_cell();
            break;
        case HTML_ADDRESS:
        case HTML_BLOCKQUOTE:
        case HTML_DIR:
        case HTML_DL:
        case HTML_H1:
        case HTML_H2:
        case HTML_H3:
        case HTML_H4:
        case HTML_H5:
        case HTML_H6:
        case HTML_H7:
        case HTML_MENU:
        case HTML_OL:
        case HTML_UL:
            set_pending_style(element_styles[element]);
            break;
        default:
            break;
    }

    if (HTMLDtd.tags[element].contents == CONTENT_EMPTY) return;
    if (sp == &stack[0]) {
        if (!nesting_reported)  // once: a deep document would say it for every element
            fprintf(stderr, "HTML: ****** Maximum nesting of %d exceeded!\n", kStackSize);
        nesting_reported = YES;
        ++overflowed;  // its end tag pops nothing
        return;
    }
    --sp;
    sp->style = new_style;
    sp->element = element;
}

void HTMLRenderer::end_element(int element) {
    skip_white = NO;
    if (overflowed > 0)
        --overflowed;
    else if (sp != &stack[kStackSize - 1])
        ++sp;

    switch (element) {
        case HTML_A:
            // A line break still pending comes after the link's number.
            if (style_change) apply_pending_style();
            HText_endAnchor(text);
            return;
        case HTML_TITLE:
            end_title();
            return;
        default:
            break;
    }
    if (is_literal(element)) {
        if (literal_depth > 0) --literal_depth;
        // The code ends with the outermost literal element; "/*" is never
        // split over two lines.
        if (comment_start && literal_depth == 0 && !in_comment) {
            HText_appendUnbroken(text, comment_start);
            in_comment = YES;
        }
    }
    if (element == HTML_TABLE || element == HTML_CAPTION) begin_row();
    // The end of the document's head, body or whole ends its last word: a
    // line end after it adds no blank.
    if (element == HTML_HEAD || element == HTML_BODY || element == HTML_HTML) in_word = NO;
    // The end of an element within a line (B, CODE, EM ...) leaves the word
    // going, so that a line end after it separates the words; a block's end
    // begins a new one.
    if (ends_block(element) || sp->style != new_style) set_pending_style(sp->style);
}

}  // namespace

const char* HTML_entityText(int entity, const HTPageCharset* charset) {
    if (entity < 0 || entity >= HTML_ENTITIES) return "";
    static const EntityTexts texts;
    return charset && charset->utf8() ? texts.utf8[entity] : texts.latin1[entity];
}

HTStructuredStream* HTMLLayout_new(HTRequest* request, HTAtom* output_format, HTStream* output_stream) {
    if (output_format != HTAtom_for("text/plain") && output_format != HTAtom_for("kiv/present") &&
        output_format != HTAtom_for("text/x-c")) {
        HTStream* s = request ? HTStreamStack(HTAtom_for("text/html"), request, NO) : nullptr;
        if (s) return HTMLGenerator(s);
        fprintf(stderr, "** Internal error: can't parse HTML to %s\n",
                output_format ? output_format->name : "(null)");
        exit(-99);
    }
    if (!element_styles_ready) init_element_styles();
    auto* me = new (std::nothrow) HTMLRenderer(request ? request->anchor : nullptr, output_stream);
    if (!me) HTOutOfMemory(kModule, "HTML_new");
    return me;
}

namespace {

// The parser in front of a renderer (or of the generator HTMLLayout_new
// gave instead), for a document of the content type input_format.
HTStream* parse_into(HTStructuredStream* r, HTAtom* input_format, const char* comment_start = nullptr,
                     const char* comment_end = nullptr) {
    HTStream* parser = SGML_begin(&HTMLDtd, r, input_format);
    if (auto* renderer = dynamic_cast<HTMLRenderer*>(r)) {
        renderer->comment_start = comment_start;
        renderer->comment_end = comment_end;
        renderer->charset = SGML_charset(parser);
    }
    return parser;
}

}  // namespace

HTStream* HTMLToPresentation(HTRequest* request, void*, HTAtom* input_format, HTAtom* output_format,
                             HTStream* output_stream) {
    return parse_into(HTMLLayout_new(request, output_format, output_stream), input_format);
}

HTStream* HTMLToPlain(HTRequest* request, void*, HTAtom* input_format, HTAtom* output_format,
                      HTStream* output_stream) {
    return parse_into(HTMLLayout_new(request, output_format, output_stream), input_format);
}

HTStream* HTMLToC(HTRequest* request, void*, HTAtom* input_format, HTAtom* output_format,
                  HTStream* output_stream) {
    if (output_stream) output_stream->put_string("/* ");
    return parse_into(HTMLLayout_new(request, output_format, output_stream), input_format, "/* ", " */\n");
}

int HTLoadError(HTRequest* request, int number, const char* message) {
    HTAlert(message);
    if (request && request->output_stream) {
        // Streams take a number as their abort value: the load's failure.
        request->output_stream->abort(HT_ERROR);
        request->output_stream = nullptr;  // nothing may write into it any more
    }
    return -number;
}
