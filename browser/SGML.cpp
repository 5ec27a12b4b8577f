// SGML: the tokeniser. One call per input byte with a dispatch on the
// state; one buffer, reused for every name and value; binary searches of
// the DTD's sorted tables.
#include "SGML.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "HTChunk.h"
#include "HTString.h"
#include "HTTerm.h"
#include "HTUTF8.h"

namespace {

constexpr const char* kModule = "SGML";
constexpr int kMetaBytes = 512;  // of a META element's attributes, looked at for its charset

enum SGMLState {
    TEXT,
    LITERAL_END_TAG,
    TAG_NAME,
    TAG_GAP,
    ATTRIBUTE_NAME,
    ATTRIBUTE_GAP,
    AFTER_EQUALS,
    UNQUOTED_VALUE,
    AFTER_START_TAG,
    NEWLINE_HELD,
    NEWLINE_TAG_OPEN,
    AFTER_AMPERSAND,
    CHARACTER_REFERENCE,
    SINGLE_QUOTED_VALUE,
    DOUBLE_QUOTED_VALUE,
    END_TAG_NAME,
    ENTITY_NAME,
    SKIP_TO_CLOSE,
    MARKUP_DECLARATION,
    COMMENT,
    HIDDEN_TEXT,
    HIDDEN_END_TAG,
};

// Elements unknown to the DTD whose content is no text of the page (a
// program, a style sheet): skipped up to their own end tag.
constexpr const char* kHiddenElements[] = {"SCRIPT", "STYLE"};

// Elements of today's HTML that the DTD lacks and that stand as blocks of
// their own: their start and end tags end the line. Other unknown elements
// (SPAN ...) are passed over with nothing in their place.
constexpr const char* kBlockElements[] = {"ARTICLE", "ASIDE",  "DETAILS", "DIV", "FIGCAPTION", "FIGURE",
                                          "FOOTER",  "HEADER", "MAIN",    "NAV", "SECTION",    "SUMMARY"};

// Elements of a DTD, besides its literal ones, whose text keeps its line
// ends, also the one before an end tag.
constexpr const char* kPreformattedElements[] = {"PRE"};

bool is_name_byte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_blank(unsigned char c) { return c <= 0x20; }

bool is_hex_digit(char c) { return HTIsAsciiDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

int hex_value(char c) { return HTIsAsciiDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether byte c, at position `at` after a '<' (0 for the byte right after
// it), still fits "/NAME", the beginning of an end tag of the element named
// (in capitals); the case of c does not matter.
bool fits_end_tag(const char* name, int at, char c) {
    if (at == 0) return c == '/';
    return at <= static_cast<int>(strlen(name)) && upper(c) == name[at - 1];
}

// The element of kHiddenElements that a tag name names, or NULL.
const char* hidden_element(const char* name) {
    for (const char* hidden : kHiddenElements)
        if (HTStrCaseComp(hidden, name) == 0) return hidden;
    return nullptr;
}

bool is_block_element(const char* name) {
    for (const char* block : kBlockElements)
        if (HTStrCaseComp(block, name) == 0) return true;
    return false;
}

// Text from the document as a trace shows it: control bytes as '?'.
std::string shown(const char* s) { return s ? HTTerm_safe(s, strlen(s)) : std::string(); }

// The binary search of a sorted table of count rows: the row whose name
// compares equal to the wanted name, or -1.
template <typename NameOf, typename Compare>
int search(int count, const char* name, NameOf name_of, Compare compare) {
    int lo = 0, hi = count;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        int diff = compare(name_of(mid), name);
        if (diff == 0) return mid;
        if (diff < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return -1;
}

const SGMLTag* lookup_tag(const SGMLDtd* dtd, const char* name) {
    int i = search(dtd->number_of_tags, name, [dtd](int row) { return dtd->tags[row].name; }, HTStrCaseComp);
    return i < 0 ? nullptr : &dtd->tags[i];
}

int lookup_attribute(const SGMLTag* tag, const char* name) {
    return search(tag->number_of_attributes, name, [tag](int row) { return tag->attributes[row].name; },
                  HTStrCaseComp);
}

// Entity names are compared byte for byte: case matters.
int lookup_entity(const SGMLDtd* dtd, const char* name) {
    return search(dtd->number_of_entities, name, [dtd](int row) { return dtd->entity_names[row]; }, strcmp);
}

struct SGMLOpenElement {
    SGMLOpenElement* next;  // the enclosing element; NULL for the outermost
    const SGMLTag* tag;
};

class SGMLContext final : public HTStream, HTPageDecoder::Sink {
public:
    SGMLContext(const SGMLDtd* dtd, HTStructuredStream* target, HTAtom* content_type)
        : dtd_(dtd), target_(target), breaker_(dynamic_cast<SGMLLineBreaker*>(target)), buffer_(HTChunkCreate(128)) {
        if (HTCharset_converting()) {
            decoder_ = new (std::nothrow) HTPageDecoder(content_type, true);
            if (!decoder_) HTOutOfMemory(kModule, "SGML_begin");
            charset_.declare("charset=utf-8");
        } else {
            charset_.declare(HTAtom_name(content_type));
        }
        for (size_t i = 0; i < std::size(kPreformattedElements); ++i)
            preformatted_[i] = lookup_tag(dtd, kPreformattedElements[i]);
        open_count_.assign(static_cast<size_t>(std::max(dtd->number_of_tags, 0)), 0);
    }

    const HTPageCharset* charset() const { return &charset_; }

    const char* name() const override { return "SGMLParser"; }

    void free() override {
        if (decoder_) decoder_->finish(*this);
        close_all();
        target_->free();
        delete this;
    }

    // What arrived before the failure is parsed all the same.
    void abort(int error) override {
        if (decoder_) decoder_->finish(*this);
        close_all();
        target_->abort(error);
        delete this;
    }



    void write(const char* buffer, int length) override {
        if (length <= 0) return;
        if (decoder_) {
            decoder_->decode(buffer, static_cast<size_t>(length), *this);
            return;
        }
        charset_.see(buffer, static_cast<size_t>(length));
        parse(buffer, static_cast<size_t>(length));
    }

private:
    ~SGMLContext() override {
        delete decoder_;
        HTChunkFree(buffer_);
        for (char* v : value_) ::free(v);
    }

    // The page, decoded to UTF-8 while HTCharset converts.
    void decoded(const char* text, size_t length) override { parse(text, length); }

    // The one loop over the page's bytes, kept out of line so that the
    // tokeniser's step is compiled into it.
    __attribute__((noinline)) void parse(const char* text, size_t length) {
        for (size_t i = 0; i < length; ++i) feed(text[i]);
    }

    // ---- The buffer ----

    void collect(char c) { HTChunkPutc(buffer_, c); }
    void empty_buffer() { buffer_->size = 0; }
    // The collected bytes as a string; the NUL is not counted, so collecting
    // may go on after it.
    const char* collected() {
        if (!buffer_->data) return "";
        buffer_->data[buffer_->size] = '\0';  // a put always leaves room for one more
        return buffer_->data;
    }

    // ---- The open elements ----

    const SGMLTag* innermost() const { return open_ ? open_->tag : nullptr; }
    bool in_literal() const { return open_ && open_->tag->contents == CONTENT_LITERAL; }
    bool references_allowed() const { return !open_ || open_->tag->contents >= 3; }
    int number_of(const SGMLTag* tag) const { return static_cast<int>(tag - dtd_->tags); }
    // Attribute numbers the parser's arrays hold for a tag.
    static int attributes_of(const SGMLTag* tag) {
        return std::clamp(tag->number_of_attributes, 0, SGML_MAX_ATTRIBUTES);
    }

    // Whether the text of an element keeps its line ends.
    bool keeps_line_ends(const SGMLTag* tag) const {
        return tag->contents == CONTENT_LITERAL ||
               std::find(std::begin(preformatted_), std::end(preformatted_), tag) != std::end(preformatted_);
    }

    void pop() {
        SGMLOpenElement* e = open_;
        if (keeps_line_ends(e->tag)) --line_ends_kept_;
        --open_count_[static_cast<size_t>(number_of(e->tag))];
        open_ = e->next;
        ::free(e);
    }

    void close_all() {
        while (open_) {
            HTTrace(HT_TRACE_SGML, "SGML: Non-matched tag found: <%s>\n", open_->tag->name);
            pop();
        }
    }

    // ---- Attributes, entities, elements ----

    void set_attribute_name(const char* name) {
        int i = lookup_attribute(current_tag_, name);
        if (i >= 0 && i < attributes_of(current_tag_)) {
            current_attribute_ = i;
            present_[i] = YES;
            ::free(value_[i]);
            value_[i] = nullptr;
        } else {
            if (HTTraceOn(HT_TRACE_SGML))
                HTTrace(HT_TRACE_SGML, "SGML: Unknown attribute %s for tag %s\n", shown(name).c_str(),
                        current_tag_->name);
            current_attribute_ = -1;
        }
    }

    void set_attribute_value(const char* value) {
        if (current_attribute_ != -1) {
            HTSACopy(&value_[current_attribute_], with_references_read(value));
        } else if (HTTraceOn(HT_TRACE_SGML)) {
            HTTrace(HT_TRACE_SGML, "SGML: Attribute value %s ignored\n", shown(value).c_str());
        }
        current_attribute_ = -1;
    }

    // The byte that ended a reference: a ';' is part of the reference, any
    // other byte is text again, read as if no reference had come before it.
    void after_reference(char terminator) {
        state_ = TEXT;
        if (terminator != ';') step(terminator);
    }

    [[gnu::noinline]] void resolve_entity(char terminator) {
        const char* name = collected();
        int k = lookup_entity(dtd_, name);
        if (k >= 0) {
            target_->put_entity(k);
            after_reference(terminator);
            return;
        }
        // An unknown name is text as it was written, with its ';'.
        HTTrace(HT_TRACE_SGML, "SGML: Unknown entity %s\n", name);  // name bytes only
        target_->put_character('&');
        for (const char* p = name; *p; ++p) target_->put_character(*p);
        if (terminator == ';') target_->put_character(';');
        after_reference(terminator);
    }

    // The bytes of a character reference after "&#": an 'x' (or 'X') for a
    // hexadecimal one, then its digits.
    bool hexadecimal_reference() const { return buffer_->size > 0 && (buffer_->data[0] | 0x20) == 'x'; }
    bool goes_on_reference(char c) const {
        if (buffer_->size == 0 && (c | 0x20) == 'x') return true;
        return hexadecimal_reference() ? is_hex_digit(c) : HTIsAsciiDigit(c);
    }

    // A character reference ended by the byte terminator. Without digits
    // it is no reference: its bytes are text.
    [[gnu::noinline]] void end_character_reference(char terminator) {
        const bool hexadecimal = hexadecimal_reference();
        const char* all = collected();
        const char* digits = all + (hexadecimal && *all ? 1 : 0);
        if (!*digits) {
            target_->put_character('&');
            target_->put_character('#');
            for (const char* p = all; *p; ++p) target_->put_character(*p);
            state_ = TEXT;
            step(terminator);
            return;
        }
        resolve_character_reference(digits, hexadecimal ? 16 : 10);
        after_reference(terminator);
    }

    // The number that the digits of a character reference give; U+110000
    // for a number too large.
    static unsigned long referenced_number(const char* digits, const char* end, unsigned base) {
        constexpr unsigned long kBeyond = 0x110000;
        unsigned long value = 0;
        for (const char* p = digits; p < end; ++p)
            value = std::min(value * base + static_cast<unsigned long>(hex_value(*p)), kBeyond);
        return value;
    }

    // The letter that the digits of a character reference name (128 to 159
    // as in Windows-1252); beyond U+10FFFF for a number too large.
    static unsigned long referenced_letter(const char* digits, const char* end, unsigned base) {
        unsigned long value = referenced_number(digits, end, base);
        if (value >= 0x80 && value <= 0x9F) value = HTCharset_windows1252(static_cast<unsigned char>(value));
        return value;
    }

    // The letter of a character reference in a value, as HTML reads it: a
    // number that names no letter (0, a surrogate, beyond U+10FFFF) is
    // U+FFFD, so that an address never gains a '?' that begins its query;
    // 128 to 159 are Windows-1252's letters, its holes their own numbers.
    static unsigned long value_letter(const char* digits, const char* end, unsigned base) {
        unsigned long value = referenced_number(digits, end, base);
        if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
        if (value >= 0x80 && value <= 0x9F) {
            unsigned long letter = HTCharset_windows1252(static_cast<unsigned char>(value));
            if (letter) value = letter;
        }
        return value;
    }

    // The bytes of a letter in the page: in a UTF-8 page its UTF-8 bytes,
    // else its Latin-1 byte. A letter a Latin-1 page cannot hold, and a
    // number that names no letter (0, a surrogate, beyond U+10FFFF, a hole
    // of Windows-1252), is one '?'. Their number, 1 to 4.
    int letter_bytes(unsigned long letter, char bytes[4]) const {
        int n = letter < 0x80 || charset_.utf8() ? HTUTF8_encode(letter, bytes) : 0;
        if (n == 0 && letter >= 0x80 && letter <= 0xFF) bytes[n++] = static_cast<char>(letter);
        if (n == 0) bytes[n++] = '?';
        return n;
    }

    void resolve_character_reference(const char* digits, unsigned base) {
        char bytes[4];
        int n = letter_bytes(referenced_letter(digits, digits + strlen(digits), base), bytes);
        for (int i = 0; i < n; ++i) target_->put_character(bytes[i]);
    }

    // An attribute's value with its references read by the rules of text:
    // character references and the DTD's entity names become their letters,
    // a ';' after one is dropped, and what is no reference stays as written.
    // A name without ';' that '=' follows stays too, as in a query's
    // "?a=1&copy=2". The value itself when it holds no '&'.
    [[gnu::noinline]] const char* with_references_read(const char* value) {
        const char* amp = strchr(value, '&');
        if (!amp) return value;
        value_text_.assign(value, static_cast<size_t>(amp - value));
        for (const char* p = amp; *p;) {
            if (*p != '&') {
                value_text_ += *p++;
                continue;
            }
            unsigned long letter = 0;
            const char* end = read_reference(p + 1, &letter);
            if (!end) {
                value_text_ += *p++;  // no reference: the '&' is text
                continue;
            }
            char bytes[4];
            value_text_.append(bytes, static_cast<size_t>(letter_bytes(letter, bytes)));
            p = *end == ';' ? end + 1 : end;
        }
        return value_text_.c_str();
    }

    // The reference that text (what follows an '&' in a value) begins with:
    // where it ends (before any ';'), its letter in *letter; NULL when text
    // begins no reference that a value reads.
    const char* read_reference(const char* text, unsigned long* letter) const {
        if (*text == '#') {
            const bool hexadecimal = (text[1] | 0x20) == 'x';
            const char* digits = text + (hexadecimal ? 2 : 1);
            const char* end = digits;
            while (hexadecimal ? is_hex_digit(*end) : HTIsAsciiDigit(*end)) ++end;
            if (end == digits) return nullptr;
            *letter = value_letter(digits, end, hexadecimal ? 16 : 10);
            return end;
        }
        char name[16];  // longer than every entity name
        size_t n = 0;
        while (is_name_byte(static_cast<unsigned char>(text[n])) && n < sizeof name - 1) {
            name[n] = text[n];
            ++n;
        }
        if (n == 0 || is_name_byte(static_cast<unsigned char>(text[n])) || text[n] == '=') return nullptr;
        name[n] = '\0';
        int k = lookup_entity(dtd_, name);
        if (k < 0 || dtd_ != &HTMLDtd) return nullptr;  // the letters are those of HTMLDtd's entities
        *letter = HTEntityLetter(k);
        return text + n;
    }

    void start_element() {
        HTTrace(HT_TRACE_SGML, "SGML: Start <%s>\n", current_tag_->name);
        target_->start_element(number_of(current_tag_), present_, const_cast<const char**>(value_));
        if (current_tag_->contents != CONTENT_EMPTY) {
            auto* e = static_cast<SGMLOpenElement*>(HTMalloc(sizeof(SGMLOpenElement), kModule, "start_element"));
            e->next = open_;
            e->tag = current_tag_;
            open_ = e;
            if (keeps_line_ends(current_tag_)) ++line_ends_kept_;
            ++open_count_[static_cast<size_t>(number_of(current_tag_))];
        }
    }

    void complete_start_tag() {
        start_element();
        state_ = AFTER_START_TAG;
    }

    void end_element(const SGMLTag* tag) {
        HTTrace(HT_TRACE_SGML, "SGML: End   </%s>\n", tag->name);
        if (tag->contents == CONTENT_EMPTY) {
            HTTrace(HT_TRACE_SGML, "SGML: Illegal end tag </%s> found.\n", tag->name);
            return;
        }
        // Only the end of an open element closes the ones opened inside it.
        if (open_count_[static_cast<size_t>(number_of(tag))] == 0) {
            HTTrace(HT_TRACE_SGML, "SGML: Extra end tag </%s> found and ignored.\n", tag->name);
            return;
        }
        for (;;) {
            const SGMLTag* t = open_->tag;
            if (t != tag)
                HTTrace(HT_TRACE_SGML, "SGML: Found </%s> when expecting </%s>. </%s> assumed.\n", tag->name,
                        t->name, t->name);
            pop();
            target_->end_element(number_of(t));
            if (t == tag) return;
        }
    }

    // Where a block the DTD lacks begins or ends.
    void break_line() {
        if (breaker_)
            breaker_->break_line();
        else
            target_->put_character('\n');
    }

    // ---- The tokeniser ----

    // A page saved on another system ends its lines in CR LF or CR: each is
    // one newline to the tokeniser, in literal elements too.
    void feed(char c) {
        int b = line_ends_.next(c);
        if (b >= 0) step(static_cast<char>(b));
    }

    void text_byte(char c) {
        if (c == '&' && references_allowed()) {
            empty_buffer();
            state_ = AFTER_AMPERSAND;
        } else if (c == '<') {
            empty_buffer();
            state_ = in_literal() ? LITERAL_END_TAG : TAG_NAME;
        } else if (c == '\n') {
            state_ = NEWLINE_HELD;
        } else {
            target_->put_character(c);
            state_ = TEXT;
        }
    }

    // A newline held before an end tag, in text that keeps its line ends, is
    // text of the element it is in: it is sent, unless the end tag is that
    // of such an element (whose end ends the line anyway). tag: the end
    // tag's element, NULL for none.
    void send_newline_before_end_tag(const SGMLTag* tag) {
        if (newline_before_end_tag_ && !(tag && keeps_line_ends(tag))) target_->put_character('\n');
        newline_before_end_tag_ = false;
    }

    // The bytes after '<' inside a literal element: its own end tag, or text.
    void literal_end_tag_byte(char c) {
        collect(c);
        const char* name = innermost()->name;
        int at = buffer_->size - 1;  // position of c after the '<'
        int length = static_cast<int>(strlen(name));
        if (fits_end_tag(name, at, c)) return;
        if (at == length + 1 && c == '>') {
            newline_before_end_tag_ = false;
            end_element(innermost());
            empty_buffer();
            current_attribute_ = -1;
            state_ = TEXT;
            return;
        }
        send_newline_before_end_tag(nullptr);
        target_->put_character('<');
        for (int i = 0; i < buffer_->size; ++i) target_->put_character(buffer_->data[i]);
        empty_buffer();
        state_ = TEXT;
    }

    void tag_name_byte(char c) {
        if (is_name_byte(static_cast<unsigned char>(c))) {
            collect(c);
            return;
        }
        if (c == '!' && buffer_->size == 0) {
            // "<!--" opens a comment; any other declaration ("<!DOCTYPE")
            // ends at its first '>'.
            hidden_ = nullptr;
            meta_ = false;
            dashes_ = 0;
            state_ = MARKUP_DECLARATION;
            return;
        }
        if (c == '/') {
            if (buffer_->size > 0) HTTrace(HT_TRACE_SGML, "SGML:  `<%s/' found!\n", collected());
            state_ = END_TAG_NAME;
            return;
        }
        const SGMLTag* tag = lookup_tag(dtd_, collected());
        if (!tag) {
            HTTrace(HT_TRACE_SGML, "SGML: *** Unknown element %s\n", collected());
            if (is_block_element(collected())) break_line();
            hidden_ = hidden_element(collected());
            // A META element may name the page's charset: its attributes are
            // kept up to the '>' (the first few hundred bytes of them).
            meta_ = c != '>' && HTStrCaseComp(collected(), "META") == 0;
            meta_cut_ = false;
            empty_buffer();
            state_ = c == '>' ? after_unknown_tag() : SKIP_TO_CLOSE;
            return;
        }
        current_tag_ = tag;
        for (int i = 0; i < attributes_of(tag); ++i) present_[i] = NO;
        empty_buffer();
        current_attribute_ = -1;
        if (c == '>')
            complete_start_tag();
        else
            state_ = TAG_GAP;
    }

    void end_tag_name_byte(char c) {
        if (is_name_byte(static_cast<unsigned char>(c))) {
            collect(c);
            return;
        }
        const char* name = collected();
        const SGMLTag* tag = *name ? lookup_tag(dtd_, name) : innermost();
        // Outside text that keeps its line ends, a newline held before an
        // end tag is white space between words, sent after the end: the end
        // of a block drops it, the end of an element within a line (EM, A)
        // leaves a blank after the word and its link's marker.
        const bool newline_after = newline_before_end_tag_ && line_ends_kept_ == 0;
        if (newline_after)
            newline_before_end_tag_ = false;
        else
            send_newline_before_end_tag(tag);
        if (!tag) {
            HTTrace(HT_TRACE_SGML, "Unknown end tag </%s>\n", name);
            if (is_block_element(name)) break_line();
        } else {
            current_tag_ = tag;
            end_element(tag);
        }
        if (newline_after) target_->put_character('\n');
        if (c != '>' && !is_blank(static_cast<unsigned char>(c)) && HTTraceOn(HT_TRACE_SGML)) {
            char byte[2] = {c, '\0'};
            HTTrace(HT_TRACE_SGML, "SGML:  `</%s%s' found!\n", collected(), shown(byte).c_str());
        }
        empty_buffer();
        current_attribute_ = -1;
        state_ = c == '>' ? TEXT : SKIP_TO_CLOSE;
    }

    // The state after the '>' of an unknown start tag: its content is text,
    // unless the element is one whose content is no text.
    SGMLState after_unknown_tag() const { return hidden_ ? HIDDEN_TEXT : TEXT; }

    // A byte after "<" inside hidden content: the end tag of the element, or
    // more of its content.
    void hidden_end_tag_byte(char c) {
        collect(c);
        int at = buffer_->size - 1;  // position of c after the '<'
        if (fits_end_tag(hidden_, at, c)) return;
        empty_buffer();
        if (at == static_cast<int>(strlen(hidden_)) + 1 &&
            (is_blank(static_cast<unsigned char>(c)) || c == '/' || c == '>')) {
            hidden_ = nullptr;
            state_ = c == '>' ? TEXT : SKIP_TO_CLOSE;
            return;
        }
        state_ = HIDDEN_TEXT;
        if (c == '<') step(c);
    }

    void step(char c) {
        unsigned char u = static_cast<unsigned char>(c);
        switch (state_) {
            case TEXT:
                text_byte(c);
                break;
            case LITERAL_END_TAG:
                literal_end_tag_byte(c);
                break;
            case TAG_NAME:
                tag_name_byte(c);
                break;
            case TAG_GAP:
                if (is_blank(u)) break;
                if (c == '>') {
                    complete_start_tag();
                } else {
                    collect(c);
                    state_ = ATTRIBUTE_NAME;
                }
                break;
            case ATTRIBUTE_NAME:
                if (is_blank(u) || c == '=' || c == '>') {
                    set_attribute_name(collected());
                    empty_buffer();
                    if (c == '>')
                        complete_start_tag();
                    else
                        state_ = c == '=' ? AFTER_EQUALS : ATTRIBUTE_GAP;
                } else {
                    collect(c);
                }
                break;
            case ATTRIBUTE_GAP:
                if (is_blank(u)) break;
                if (c == '>') {
                    complete_start_tag();
                } else if (c == '=') {
                    state_ = AFTER_EQUALS;
                } else {
                    collect(c);
                    state_ = ATTRIBUTE_NAME;
                }
                break;
            case AFTER_EQUALS:
                if (is_blank(u)) break;
                if (c == '>') {
                    HTTrace(HT_TRACE_SGML, "SGML: found = but no value\n");
                    complete_start_tag();
                } else if (c == '\'') {
                    state_ = SINGLE_QUOTED_VALUE;
                } else if (c == '"') {
                    state_ = DOUBLE_QUOTED_VALUE;
                } else {
                    collect(c);
                    state_ = UNQUOTED_VALUE;
                }
                break;
            case UNQUOTED_VALUE:
                if (is_blank(u) || c == '>') {
                    set_attribute_value(collected());
                    empty_buffer();
                    if (c == '>')
                        complete_start_tag();
                    else
                        state_ = TAG_GAP;
                } else {
                    collect(c);
                }
                break;
            case AFTER_START_TAG:
                if (c == '\n' && current_tag_->contents != CONTENT_EMPTY) break;
                text_byte(c);
                break;
            case NEWLINE_HELD:
                if (c == '<') {
                    empty_buffer();
                    newline_before_end_tag_ = in_literal();
                    state_ = in_literal() ? LITERAL_END_TAG : NEWLINE_TAG_OPEN;
                } else {
                    target_->put_character('\n');
                    text_byte(c);
                }
                break;
            case NEWLINE_TAG_OPEN:
                if (c != '/')
                    target_->put_character('\n');
                else
                    newline_before_end_tag_ = true;
                state_ = TAG_NAME;
                tag_name_byte(c);
                break;
            case AFTER_AMPERSAND:
                if (c == '#') {
                    state_ = CHARACTER_REFERENCE;
                } else {
                    state_ = ENTITY_NAME;
                    step(c);
                }
                break;
            case CHARACTER_REFERENCE:
                if (goes_on_reference(c))
                    collect(c);
                else
                    end_character_reference(c);
                break;
            case SINGLE_QUOTED_VALUE:
            case DOUBLE_QUOTED_VALUE:
                if (c == (state_ == SINGLE_QUOTED_VALUE ? '\'' : '"')) {
                    set_attribute_value(collected());
                    empty_buffer();
                    state_ = TAG_GAP;
                } else {
                    collect(c);
                }
                break;
            case END_TAG_NAME:
                end_tag_name_byte(c);
                break;
            case ENTITY_NAME:
                if (is_name_byte(u))
                    collect(c);
                else
                    resolve_entity(c);
                break;
            case SKIP_TO_CLOSE:
                if (c == '>') {
                    if (meta_) charset_.declare(collected(), meta_cut_);
                    meta_ = false;
                    empty_buffer();
                    state_ = after_unknown_tag();
                } else if (meta_ && buffer_->size < kMetaBytes) {
                    collect(c);
                } else if (meta_) {
                    meta_cut_ = true;
                }
                break;
            case MARKUP_DECLARATION:
                if (c == '-' && ++dashes_ < 2) break;
                if (c == '-') {
                    // As browsers read it, a comment ends at the first "-->"
                    // (or at once at "<!-->"): markup inside it is no end.
                    state_ = COMMENT;
                    break;
                }
                state_ = SKIP_TO_CLOSE;
                step(c);
                break;
            case COMMENT:
                if (c == '>' && dashes_ >= 2)
                    state_ = TEXT;
                else
                    dashes_ = c == '-' ? std::min(dashes_ + 1, 2) : 0;
                break;
            case HIDDEN_TEXT:
                if (c == '<') {
                    empty_buffer();
                    state_ = HIDDEN_END_TAG;
                }
                break;
            case HIDDEN_END_TAG:
                hidden_end_tag_byte(c);
                break;
        }
    }

    const SGMLDtd* dtd_;                   // not owned
    HTStructuredStream* target_;           // owned
    SGMLLineBreaker* breaker_;             // the target, when it lays out lines; else NULL
    const SGMLTag* current_tag_ = nullptr;
    int current_attribute_ = -1;
    HTChunk* buffer_;
    SGMLOpenElement* open_ = nullptr;      // innermost first
    std::vector<int> open_count_;          // by element number: how many of it are open
    int line_ends_kept_ = 0;               // open elements whose text keeps its line ends
    bool newline_before_end_tag_ = false;  // a newline held before an end tag
    const SGMLTag* preformatted_[std::size(kPreformattedElements)];  // of the DTD, NULL if not in it
    SGMLState state_ = TEXT;
    const char* hidden_ = nullptr;         // the element whose content is being skipped
    int dashes_ = 0;                       // the '-' just read in a declaration or a comment (at most 2)
    bool meta_ = false;                    // the attributes being skipped are a META element's
    bool meta_cut_ = false;                // and more of them came than are kept
    HTPageCharset charset_;
    HTPageDecoder* decoder_ = nullptr;     // owned; while HTCharset converts
    HTLineEnds line_ends_;
    std::string value_text_;               // an attribute's value with its references read
    BOOL present_[SGML_MAX_ATTRIBUTES] = {};
    char* value_[SGML_MAX_ATTRIBUTES] = {};
};

}  // namespace

HTStream* SGML_begin(const SGMLDtd* dtd, HTStructuredStream* target, HTAtom* content_type) {
    auto* me = new (std::nothrow) SGMLContext(dtd, target, content_type);
    if (!me) HTOutOfMemory(kModule, "SGML_begin");
    return me;
}

const HTPageCharset* SGML_charset(const HTStream* parser) {
    const auto* me = dynamic_cast<const SGMLContext*>(parser);
    return me ? me->charset() : nullptr;
}
