// HTInit: kiv's conversions.
#include "HTInit.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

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

// Between the parser and the HTML generator of -reformat: the addresses a
// tag names (HREF, SRC, ACTION) are written as HTTerm_address gives them,
// a control byte as its %XX, never as the '?' that the terminal's writer
// would make of it.
class AddressEscaper final : public HTStructuredStream {
public:
    explicit AddressEscaper(HTStructuredStream* target) : target_(target) {}
    const char* name() const override { return "AddressEscaper"; }
    void free() override {
        target_->free();
        delete this;
    }
    void abort(int error) override {
        target_->abort(error);
        delete this;
    }
    void put_character(char c) override { target_->put_character(c); }
    void put_string(const char* s) override { target_->put_string(s); }
    void write(const char* p, int n) override { target_->write(p, n); }
    void put_entity(int entity) override { target_->put_entity(entity); }
    void end_element(int element) override { target_->end_element(element); }

    void start_element(int element, const BOOL* present, const char** value) override {
        if (element < 0 || element >= HTMLDtd.number_of_tags || !present || !value) {
            target_->start_element(element, present, value);
            return;
        }
        const SGMLTag& tag = HTMLDtd.tags[element];
        const int count = std::min(tag.number_of_attributes, SGML_MAX_ATTRIBUTES);
        const char* values[SGML_MAX_ATTRIBUTES] = {};
        std::string escaped[SGML_MAX_ATTRIBUTES];
        for (int i = 0; i < count; ++i) {
            values[i] = value[i];
            if (present[i] && value[i] && is_address(tag.attributes[i].name)) {
                escaped[i] = HTTerm_address(value[i]);
                values[i] = escaped[i].c_str();
            }
        }
        target_->start_element(element, present, values);
    }

private:
    ~AddressEscaper() override = default;
    static bool is_address(const char* attribute) {
        return strcmp(attribute, "HREF") == 0 || strcmp(attribute, "SRC") == 0 || strcmp(attribute, "ACTION") == 0;
    }
    HTStructuredStream* target_;  // owned
};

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
    auto* escaper = new (std::nothrow) AddressEscaper(HTMLGenerator(HTTerm_writer(target)));
    if (!escaper) HTOutOfMemory("HTInit", "HTReformat_new");
    return SGML_begin(&HTMLDtd, escaper, content_type);
}
