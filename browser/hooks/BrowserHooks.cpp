// BrowserHooks: kiv's host hooks for documents: showing a text on the
// terminal, the HTML target of gateways and generated pages, and the
// browser's product name and version, and the local host's name. The
// dialogue is in prompts.cpp, the
// error report in HTErrorMsg.cpp and the suffix table in HTSuffix.cpp, beside
// this file.
#include "GridText.h"
#include "HTBrowse.h"
#include "HTHostHooks.h"
#include "HTML.h"
#include "HTTCP.h"

BOOL HText_show(HText* text) {
    HTMainText = text;
    HTMainAnchor = text->anchor;
    show_page(text, text->top_line);
    return YES;
}

BOOL HText_showAnchor(HText* text, HTChildAnchor* anchor) {
    HTextAnchor* a = text->first_anchor;
    while (a && a->child != anchor) a = a->next;
    if (!a) {
        HTTrace(HT_TRACE_ALL, "HText: No such anchor in this text!\n");
        return NO;
    }
    if (text != HTMainText) {
        HTMainText = text;
        HTMainAnchor = text->anchor;
    }
    int line = line_of_position(text, a->start);
    HTTrace(HT_TRACE_ALL, "HText: Selecting anchor [%d] at character %d, line %d\n", a->number, a->start,
            line);
    if (text->stale || line < text->top_line || line >= text->top_line + HTScreenHeight - 2)
        show_page(text, line - (HTScreenHeight - 1) / 3);
    return YES;
}

HTStructuredStream* HTML_new(HTRequest* request, void*, HTAtom*, HTAtom* output_format, HTStream* output_stream) {
    return HTMLLayout_new(request, output_format, output_stream);
}

const char* HTProductName() { return "Zent-Tessel"; }
const char* HTProductVersion() { return "2.15"; }

// The domain of a dotless host name comes from "/etc/resolv.conf".
const char* HTGetHostName() { return HTTCP_localHostName("/etc/resolv.conf"); }
