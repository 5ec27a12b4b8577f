// SGML: the forgiving tokeniser that turns HTML source into calls on a
// structured stream, elements and entities numbered by a DTD. It never
// rejects input: unknown elements, attributes and entities are skipped or
// passed on as text, elements are closed implicitly by an enclosing end
// tag, and literal elements keep their content as text.
#pragma once
#include <cstddef>

#include "HTAtom.h"
#include "HTMLDTD.h"
#include "HTStream.h"
#include "HTUtils.h"

// The most attributes a tag of a DTD used with the parser may have.
constexpr int SGML_MAX_ATTRIBUTES = 20;

// A parser in front of target; the parser owns target and frees or aborts
// it when it is freed or aborted itself. Never NULL. The document's content
// type, when given, may name its charset.
HTStream* SGML_begin(const SGMLDtd* dtd, HTStructuredStream* target, HTAtom* content_type = nullptr);

// Whether a page is UTF-8, as far as it has been read. A charset named by
// its content type or a META element decides: UTF-8 is UTF-8, and a page
// that names another charset is taken at its word until its bytes show
// UTF-8 letters. A page that names none, or names ASCII (which has no
// letters beyond it, so that the page's own bytes tell what it is), is UTF-8
// while its bytes are valid UTF-8 (ASCII is).
class HTPageCharset {
public:
    // The charset a text names ("text/html; charset=utf-8", the attributes
    // of a META element), when it names one and none was named before. A
    // text that was cut short (the kept part of a longer one) names nothing
    // with a name that runs to its end.
    void declare(const char* text, bool cut = false);
    // The next n bytes of the page.
    void see(const char* bytes, size_t n) {
        if (!invalid_ && named_ != Named::UTF8) see_bytes(bytes, n);
    }
    bool utf8() const { return named_ == Named::UTF8 || (!invalid_ && (letters_ || named_ != Named::Other)); }

private:
    void see_bytes(const char* bytes, size_t n);
    void see_beyond_ascii(char c);
    enum class Named { None, UTF8, ASCII, Other };
    Named named_ = Named::None;
    bool invalid_ = false;  // a byte that is no part of a UTF-8 letter was seen
    bool letters_ = false;  // a UTF-8 letter beyond ASCII was seen
    char letter_[4] = {};   // the bytes of a letter still arriving
    int pending_ = 0;
};

// What a parser knows of the charset of its document, as far as it has read
// it (a META element may name it): character references beyond ASCII are
// written as UTF-8 into a UTF-8 page, and the target writes its entities so.
// Valid until the parser ends; NULL for a stream that is no SGML parser.
const HTPageCharset* SGML_charset(const HTStream* parser);
