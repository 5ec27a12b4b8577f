// HTML: the renderer that lays a parsed HTML document out into a text
// object with the paragraph styles of the default sheet, the converters from
// "text/html" to the display, to plain text and to C source, and kiv's
// report of a failed load. HTML_new, the structured stream that the
// library's gateways write into, is declared with the host hooks; kiv's
// hook hands over to HTMLLayout_new.
#pragma once
#include "HTFormat.h"
#include "HTHostHooks.h"
#include "HTStream.h"

class HTPageCharset;

// The structured stream for HTML to output_format: for the display
// ("kiv/present"), plain text and C source, a renderer laying the document
// out into a text object; for any other output, the HTML generator over the
// stream stacked from "text/html" for the request (the program ends when
// there is none).
HTStructuredStream* HTMLLayout_new(HTRequest* request, HTAtom* output_format, HTStream* output_stream);

// The letter an entity of HTMLDtd stands for, by entity number: in UTF-8
// for a page whose charset is UTF-8, else (NULL too) in Latin-1, '?' for a
// letter Latin-1 lacks; &nbsp; is a plain blank. "" for another number.
const char* HTML_entityText(int entity, const HTPageCharset* charset);

// "text/html" to "kiv/present": the terminal, or every page into the
// output stream when there is one.
HTStream* HTMLToPresentation(HTRequest* request, void* param, HTAtom* input_format, HTAtom* output_format,
                             HTStream* output_stream);
// "text/html" to "text/plain": the laid-out pages into the output stream.
HTStream* HTMLToPlain(HTRequest* request, void* param, HTAtom* input_format, HTAtom* output_format,
                      HTStream* output_stream);
// "text/html" to "text/x-c": the laid-out text as a C comment, the content
// of literal elements (PRE, XMP, LISTING, PLAINTEXT) left outside it as code.
HTStream* HTMLToC(HTRequest* request, void* param, HTAtom* input_format, HTAtom* output_format,
                  HTStream* output_stream);

// Reports a failed load: alerts message, aborts the request's output stream
// (when it has one) and clears it; returns -number.
int HTLoadError(HTRequest* request, int number, const char* message);
