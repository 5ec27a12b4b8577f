// HTPlain: the stream that shows a text/plain document in a text object, in
// the style "Example" (lines and tabs kept, long lines cut at the width),
// read in the charset its content type names while HTCharset converts.
#pragma once
#include "HTStream.h"

struct HTAtom;
struct HTRequest;

// The converter from "text/plain"; NULL when no text object can be made.
HTStream* HTPlain_new(HTRequest* request, void* param, HTAtom* input_format,
                      HTAtom* output_format, HTStream* output_stream);
