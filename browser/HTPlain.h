// HTPlain: the stream that shows a text/plain document in a text object, in
// the style "Example" (lines and tabs kept, long lines cut at the width),
// read in the charset its content type names while HTCharset converts; and
// the one that writes such a document as it is for a reader.
#pragma once
#include "HTStream.h"

struct HTAtom;
struct HTRequest;

// The converter from "text/plain"; NULL when no text object can be made.
HTStream* HTPlain_new(HTRequest* request, void* param, HTAtom* input_format,
                      HTAtom* output_format, HTStream* output_stream);
// The converter of text from a type to itself for a dump ("text/plain", a
// reply with its header lines as "kiv/mime"): the text written into
// output_stream as it is, but read in its charset, its line ends made LF
// and shown as the terminal shows text (HTTerm_writer); output_stream
// itself in source mode (HTSourceMode). NULL without an output stream.
HTStream* HTPlain_dump(HTRequest* request, void* param, HTAtom* input_format,
                       HTAtom* output_format, HTStream* output_stream);
