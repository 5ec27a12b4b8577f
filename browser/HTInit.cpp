// HTInit: kiv's conversions.
#include "HTInit.h"

#include "HTFWriter.h"
#include "HTFormat.h"
#include "HTMLGen.h"
#include "HTPlain.h"
#include "HTML.h"
#include "HTMIME.h"
#include "HTMLDTD.h"
#include "SGML.h"
#include "HTWSRC.h"
#include "HTTeXGen.h"
#include "HTTerm.h"

namespace {

// The rows both set-ups share, before the ones where they differ.
void add_common(HTList* c) {
    HTSetConversion(c, "kiv/mime", "*/*", HTMIMEConvert, 1.0f, 0.0f, 0.0f);
    HTSetConversion(c, "text/html", "text/x-c", HTMLToC, 0.5f, 0.0f, 0.0f);
    HTSetConversion(c, "text/html", "text/plain", HTMLToPlain, 0.5f, 0.0f, 0.0f);
    HTSetConversion(c, "text/html", "kiv/present", HTMLToPresentation, 1.0f, 0.0f, 0.0f);
    HTSetConversion(c, "text/html", "text/latex", HTMLToTeX, 1.0f, 0.0f, 0.0f);
    HTSetConversion(c, "text/plain", "text/html", PlainToHTML, 1.0f, 0.0f, 0.0f);
    HTSetConversion(c, "text/plain", "kiv/present", HTPlain_new, 1.0f, 0.0f, 0.0f);
}

HTStream* HTMLReformat(HTRequest*, void*, HTAtom* input_format, HTAtom*, HTStream* output_stream) {
    return HTReformat_new(output_stream, input_format);
}

HTStream* PlainReformat(HTRequest* request, void* param, HTAtom* input_format, HTAtom* output_format,
                        HTStream* output_stream) {
    HTStream* html = HTReformat_new(output_stream, input_format);
    return html ? PlainToHTML(request, param, input_format, output_format, html) : nullptr;
}

}  // namespace

// External viewers (ghostview, xv) are not registered, even with an X
// display: a presentation's converter builds no stream, so a viewer row
// would take documents from the rows that save them.
void HTInitFormats(HTList* c) {
    add_common(c);
    HTSetConversion(c, "application/octet-stream", "kiv/present", SaveLocally, 0.1f, 0.0f, 0.0f);
    HTSetConversion(c, "application/x-wais-source", "*/*", HTWSRCConvert, 1.0f, 0.0f, 0.0f);
    HTSetConversion(c, "*/*", "kiv/present", SaveLocally, 0.3f, 0.0f, 0.0f);
}

void HTInitFormatsForOutput(HTList* c) {
    add_common(c);
    // A dump of plain text as plain text, and of a reply's header lines
    // (-m head), is still read in its charset and shown as the terminal
    // shows text.
    HTSetConversion(c, "text/plain", "text/plain", HTPlain_dump, 1.0f, 0.0f, 0.0f);
    HTSetConversion(c, "kiv/mime", "kiv/mime", HTPlain_dump, 1.0f, 0.0f, 0.0f);
    HTSetConversion(c, "application/x-wais-source", "*/*", HTWSRCConvert, 1.0f, 0.0f, 0.0f);
    HTSetConversion(c, "application/octet-stream", "kiv/present", HTPassThrough, 0.1f, 0.0f, 0.0f);
    HTSetConversion(c, "*/*", "kiv/present", HTPassThrough, 0.3f, 0.0f, 0.0f);
}

void HTInitReformat(HTRequest* request) {
    request->output_format = HTAtom_for("kiv/reformat");
    HTSetConversion(request->conversions, "text/html", "kiv/reformat", HTMLReformat, 1.0f, 0.0f, 0.0f);
    HTSetConversion(request->conversions, "text/plain", "kiv/reformat", PlainReformat, 1.0f, 0.0f, 0.0f);
}

HTStream* HTReformat_new(HTStream* target, HTAtom* content_type) {
    if (!target) return nullptr;
    return SGML_begin(&HTMLDtd, HTMLGenerator(HTTerm_writer(target)), content_type);
}
