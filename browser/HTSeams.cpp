// HTSeams: stand-ins for modules that are not built yet. Every definition is
// weak, so that the real module, once linked, takes its place. A converter
// stand-in puts the stream stack's "Can't convert" entry on the request's
// error stack and builds no stream.
#include "HTSeams.h"

#include <cstdio>
#include <string>

#include "HTAccess.h"
#include "HTError.h"
#include "HTHostHooks.h"

namespace {

HTStream* cannot_convert(HTRequest* request, HTAtom* input_format, HTAtom* output_format, const char* where) {
    std::string text = "Can't convert from ";
    text += input_format ? input_format->name : "(null)";
    text += " to ";
    text += output_format ? output_format->name : "(null)";
    if (request) {
        HTErrorAdd(request, HTSev_Fatal, NO, HTErr_NotImplemented, text.c_str(), static_cast<int>(text.size()),
                   where);
        request->output_started = NO;  // nothing was written: the error can be shown
    }
    return nullptr;
}

}  // namespace

__attribute__((weak)) HTStream* SGML_begin(const SGMLDtd*, HTStructuredStream*) { return nullptr; }

__attribute__((weak)) HTStructuredStream* HTML_new(HTRequest*, void*, HTAtom*, HTAtom*, HTStream*) {
    return nullptr;
}

__attribute__((weak)) HTStream* HTMLToPresentation(HTRequest* request, void*, HTAtom* in, HTAtom* out, HTStream*) {
    return cannot_convert(request, in, out, "HTMLToPresentation");
}

__attribute__((weak)) HTStream* HTMLToPlain(HTRequest* request, void*, HTAtom* in, HTAtom* out, HTStream*) {
    return cannot_convert(request, in, out, "HTMLToPlain");
}

__attribute__((weak)) HTStream* HTMLToC(HTRequest* request, void*, HTAtom* in, HTAtom* out, HTStream*) {
    return cannot_convert(request, in, out, "HTMLToC");
}

__attribute__((weak)) HTStream* HTMLToTeX(HTRequest* request, void*, HTAtom* in, HTAtom* out, HTStream*) {
    return cannot_convert(request, in, out, "HTMLToTeX");
}

__attribute__((weak)) HTStream* HTMIMEConvert(HTRequest* request, void*, HTAtom* in, HTAtom* out, HTStream*) {
    return cannot_convert(request, in, out, "HTMIMEConvert");
}

__attribute__((weak)) HTStream* HTWSRCConvert(HTRequest* request, void*, HTAtom* in, HTAtom* out, HTStream*) {
    return cannot_convert(request, in, out, "HTWSRCConvert");
}

// Rule files are only checked for being readable until the rule reader
// lands: -1 when the file cannot be opened, else 0.
__attribute__((weak)) int HTLoadRules(const char* filename) {
    FILE* fp = filename ? fopen(filename, "r") : nullptr;
    if (!fp) {
        HTTrace(HT_TRACE_ALL, "HTRules: Can't open rules file %s\n", filename ? filename : "(null)");
        return -1;
    }
    fclose(fp);
    return 0;
}
