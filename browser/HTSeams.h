// HTSeams: what kiv calls of modules that are not built yet (the SGML
// parser, the HTML renderer and its converters, the TeX generator; the
// library's MIME parser, WAIS source page and rule-file reader). Each
// stand-in gives the documented failure result; the real module replaces it.
#pragma once
#include "HTAnchor.h"
#include "HTFormat.h"
#include "HTMLDTD.h"
#include "HTStream.h"
#include "HTUtils.h"

// The SGML parser in front of a structured stream.
HTStream* SGML_begin(const SGMLDtd* dtd, HTStructuredStream* target);

// Converters of "text/html" for display and for output.
HTStream* HTMLToPresentation(HTRequest* request, void* param, HTAtom* input_format, HTAtom* output_format,
                             HTStream* output_stream);
HTStream* HTMLToPlain(HTRequest* request, void* param, HTAtom* input_format, HTAtom* output_format,
                      HTStream* output_stream);
HTStream* HTMLToC(HTRequest* request, void* param, HTAtom* input_format, HTAtom* output_format,
                  HTStream* output_stream);
HTStream* HTMLToTeX(HTRequest* request, void* param, HTAtom* input_format, HTAtom* output_format,
                    HTStream* output_stream);

// Of the library: the MIME parser, the WAIS source page and rule files.
HTStream* HTMIMEConvert(HTRequest* request, void* param, HTAtom* input_format, HTAtom* output_format,
                        HTStream* output_stream);
HTStream* HTWSRCConvert(HTRequest* request, void* param, HTAtom* input_format, HTAtom* output_format,
                        HTStream* output_stream);
int HTLoadRules(const char* filename);
