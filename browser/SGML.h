// SGML: the forgiving tokeniser that turns HTML source into calls on a
// structured stream, elements and entities numbered by a DTD. It never
// rejects input: unknown elements, attributes and entities are skipped or
// passed on as text, elements are closed implicitly by an enclosing end
// tag, and literal elements keep their content as text.
#pragma once
#include <cstddef>

#include "HTAtom.h"
#include "HTCharset.h"
#include "HTMLDTD.h"
#include "HTStream.h"
#include "HTUtils.h"

// The most attributes a tag of a DTD used with the parser may have.
constexpr int SGML_MAX_ATTRIBUTES = 20;

// A target that lays its text out in lines takes this too: the parser tells
// it where an element of today's HTML that the DTD lacks and that stands as
// a block of its own (DIV, SECTION, NAV ...) begins or ends, so that the
// words on either side are not run together. Any other target gets a line
// end as text there.
class SGMLLineBreaker {
public:
    virtual void break_line() = 0;

protected:
    ~SGMLLineBreaker() = default;
};

// A parser in front of target; the parser owns target and frees or aborts
// it when it is freed or aborted itself. Never NULL. The document's content
// type, when given, may name its charset. While HTCharset converts, the page
// is decoded to UTF-8 by its charset before markup is looked for in it.
HTStream* SGML_begin(const SGMLDtd* dtd, HTStructuredStream* target, HTAtom* content_type = nullptr);

// What a parser knows of the charset of its document, as far as it has read
// it (a META element may name it): character references beyond ASCII are
// written as UTF-8 into a UTF-8 page, and the target writes its entities so.
// A decoded page is UTF-8.
// Valid until the parser ends; NULL for a stream that is no SGML parser.
const HTPageCharset* SGML_charset(const HTStream* parser);
