// HTInit: kiv's format set-up (the converters the stream stack may choose
// for a request). Its built-in suffix table, the HTSuffixInit hook, is with
// kiv's host hooks.
#pragma once
#include "HTAccess.h"
#include "HTAtom.h"
#include "HTList.h"
#include "HTStream.h"

// Fill a request's conversions list: for showing documents in an
// interactive run, and for writing them to a file or standard output.
void HTInitFormats(HTList* conversions);
void HTInitFormatsForOutput(HTList* conversions);

// -reformat: the request's output format becomes "kiv/reformat", to which a
// page of HTML, or plain text made HTML, is parsed once more in the charset
// its content type names and written out as freshly generated HTML.
void HTInitReformat(HTRequest* request);
// The chain that parses HTML once more and writes it into target as freshly
// generated HTML, shown as the terminal shows text (HTTerm_writer: control
// bytes as '?', in the terminal's charset); content_type, when given, may
// name the charset of the HTML. NULL when target is NULL.
HTStream* HTReformat_new(HTStream* target, HTAtom* content_type);
