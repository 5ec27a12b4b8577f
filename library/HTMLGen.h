// HTMLGen: turns a structured stream (elements, attributes, entities and text,
// numbered after HTMLDtd) back into HTML text on an ordinary stream, escaping
// text and attribute values and filling lines of at most 79 characters,
// preferably broken after punctuation. Every page the library or the server
// composes is written through it. Also the converters that wrap plain text
// into an HTML page with a preformatted body.
#pragma once
#include "HTMLDTD.h"
#include "HTStream.h"
#include "HTUtils.h"

struct HTAtom;
struct HTRequest;

// A generator writing to `target` (no escaping of eight-bit bytes). Freeing
// it flushes the last line, adds a line end and frees the target; aborting it
// aborts the target. NULL (traced) when target is NULL.
HTStructuredStream* HTMLGenerator(HTStream* target);

// Converters from "text/plain" to "text/html" (HTConverter signature): the
// output starts with the HTML, BODY and PRE start tags and a line end, and
// freeing the stream ends PRE, BODY and HTML. The escaped form writes bytes
// above 127 as numeric character references ("&#233;"). NULL when
// output_stream is NULL.
HTStream* PlainToHTML(HTRequest* request, void* param, HTAtom* input_format, HTAtom* output_format,
                      HTStream* output_stream);
HTStream* PlainToHTMLEscaped(HTRequest* request, void* param, HTAtom* input_format,
                             HTAtom* output_format, HTStream* output_stream);
