// SGML: the forgiving tokeniser that turns HTML source into calls on a
// structured stream, elements and entities numbered by a DTD. It never
// rejects input: unknown elements, attributes and entities are skipped or
// passed on as text, elements are closed implicitly by an enclosing end
// tag, and literal elements keep their content as text.
#pragma once
#include "HTMLDTD.h"
#include "HTStream.h"
#include "HTUtils.h"

// The most attributes a tag of a DTD used with the parser may have.
constexpr int SGML_MAX_ATTRIBUTES = 20;

// A parser in front of target; the parser owns target and frees or aborts
// it when it is freed or aborted itself. Never NULL.
HTStream* SGML_begin(const SGMLDtd* dtd, HTStructuredStream* target);
