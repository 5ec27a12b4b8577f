// HTTeXGen: HTML written as a LaTeX source file. A structured stream named
// "HTMLToTeX", driven by element and entity numbers of the HTML DTD, turns
// text into lines of at most 77 characters with TeX's special characters
// escaped, elements into LaTeX markup and the Latin-1 entities into TeX
// accent commands.
#pragma once
#include "HTStream.h"

struct HTAtom;
struct HTRequest;

// The converter from "text/html" to "text/latex": writes the preamble into
// the output stream and returns an SGML parser in front of the generator.
// The generator owns the output stream from then on and frees it (after the
// closing "\end{document}") when the parser is freed or aborted.
HTStream* HTMLToTeX(HTRequest* request, void* param, HTAtom* input_format, HTAtom* output_format,
                    HTStream* output_stream);

// The generator alone, for a caller that drives it with elements itself: the
// preamble is written at once; the generator owns `target`.
HTStructuredStream* HTTeXGen_new(HTStream* target);
