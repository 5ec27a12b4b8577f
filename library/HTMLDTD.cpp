// HTMLDTD: the HTML tag and entity tables, and helpers that emit common
// elements on a structured stream.
#include "HTMLDTD.h"

#include <iterator>

namespace {

constexpr SGMLContent EMPTY = CONTENT_EMPTY;
constexpr SGMLContent LITERAL = CONTENT_LITERAL;
constexpr SGMLContent MIXED = CONTENT_MIXED;

template <int N>
constexpr SGMLTag tag(const char* name, const SGMLAttribute (&attributes)[N],
                      SGMLContent contents) {
    return {name, attributes, N, contents};
}
constexpr SGMLTag tag(const char* name, SGMLContent contents) {
    return {name, nullptr, 0, contents};
}

// Attribute lists, sorted by name; tags with the same list share one array.
constexpr SGMLAttribute gen_attr[] = {{"ID"}, {"INDEX"}, {"LANG"}};
constexpr SGMLAttribute a_attr[] = {{"EFFECT"}, {"HREF"}, {"ID"},    {"METHODS"}, {"NAME"},
                                    {"PRINT"},  {"REL"},  {"REV"},   {"SHAPE"},   {"TITLE"}};
constexpr SGMLAttribute base_attr[] = {{"HREF"}};
constexpr SGMLAttribute changed_attr[] = {{"ID"}, {"IDREF"}};
constexpr SGMLAttribute dl_attr[] = {{"COMPACT"}, {"ID"}, {"INDEX"}};
constexpr SGMLAttribute fig_attr[] = {{"ALIGN"}, {"ID"}, {"INDEX"}, {"ISMAP"}, {"LANG"}, {"SRC"}};
constexpr SGMLAttribute form_attr[] = {{"ACTION"}, {"ID"}, {"INDEX"}, {"LANG"}, {"METHOD"}};
constexpr SGMLAttribute htmlplus_attr[] = {{"FORMS"}, {"VERSION"}};
constexpr SGMLAttribute image_attr[] = {{"ALIGN"}, {"ISMAP"}, {"LANG"}, {"SEETHRU"}, {"SRC"}};
constexpr SGMLAttribute img_attr[] = {{"ALIGN"}, {"ALT"}, {"ISMAP"}, {"SEETHRU"}, {"SRC"}};
constexpr SGMLAttribute input_attr[] = {{"ALIGN"}, {"CHECKED"}, {"DISABLED"}, {"ERROR"},
                                        {"MAX"},   {"MIN"},     {"NAME"},     {"SIZE"},
                                        {"SRC"},   {"TYPE"},    {"VALUE"}};
constexpr SGMLAttribute l_attr[] = {{"ALIGN"}, {"ID"}, {"INDEX"}, {"LANG"}};
constexpr SGMLAttribute li_attr[] = {{"ID"}, {"INDEX"}, {"LANG"}, {"SRC"}};
constexpr SGMLAttribute link_attr[] = {{"HREF"}, {"IDREF"}, {"METHODS"}, {"REL"}, {"REV"}};
constexpr SGMLAttribute math_attr[] = {{"ID"}};
constexpr SGMLAttribute nextid_attr[] = {{"N"}};
constexpr SGMLAttribute note_attr[] = {{"ID"}, {"INDEX"}, {"LANG"}, {"ROLE"}};
constexpr SGMLAttribute ol_attr[] = {{"COMPACT"}, {"ID"}, {"INDEX"}, {"LANG"}};
constexpr SGMLAttribute option_attr[] = {{"DISABLED"}, {"LANG"}, {"SELECTED"}};
constexpr SGMLAttribute render_attr[] = {{"STYLE"}, {"TAG"}};
constexpr SGMLAttribute select_attr[] = {{"ERROR"}, {"LANG"}, {"NAME"}, {"SEVERAL"}};
constexpr SGMLAttribute tab_attr[] = {{"ALIGN"}, {"AT"}};
constexpr SGMLAttribute table_attr[] = {{"BORDER"}, {"ID"}, {"INDEX"}, {"LANG"}};
constexpr SGMLAttribute td_attr[] = {{"ALIGN"}, {"COLSPAN"}, {"ROWSPAN"}, {"TAG"}};
constexpr SGMLAttribute textarea_attr[] = {{"COLS"}, {"DISABLED"}, {"ERROR"},
                                           {"LANG"}, {"NAME"},     {"ROWS"}};
constexpr SGMLAttribute ul_attr[] = {{"COMPACT"}, {"ID"},    {"INDEX"},
                                     {"LANG"},    {"PLAIN"}, {"WRAP"}};

// Sorted by name ignoring case; the index is the element number.
constexpr SGMLTag tags[] = {
    tag("A", a_attr, MIXED),                  // 0
    tag("ABBREV", gen_attr, MIXED),           // 1
    tag("ABSTRACT", gen_attr, MIXED),         // 2
    tag("ACRONYM", gen_attr, MIXED),          // 3
    tag("ADDED", gen_attr, MIXED),            // 4
    tag("ADDRESS", MIXED),                    // 5
    tag("ARG", gen_attr, MIXED),              // 6
    tag("B", MIXED),                          // 7
    tag("BASE", base_attr, MIXED),            // 8
    tag("BLOCKQUOTE", MIXED),                 // 9
    tag("BODY", MIXED),                       // 10
    tag("BOX", MIXED),                        // 11
    tag("BR", gen_attr, EMPTY),               // 12
    tag("BYLINE", gen_attr, MIXED),           // 13
    tag("CAPTION", gen_attr, MIXED),          // 14
    tag("CHANGED", changed_attr, MIXED),      // 15
    tag("CITE", gen_attr, MIXED),             // 16
    tag("CMD", gen_attr, MIXED),              // 17
    tag("CODE", gen_attr, MIXED),             // 18
    tag("COMMENT", MIXED),                    // 19
    tag("DD", gen_attr, EMPTY),               // 20
    tag("DFN", gen_attr, MIXED),              // 21
    tag("DIR", gen_attr, MIXED),              // 22
    tag("DL", dl_attr, MIXED),                // 23
    tag("DT", gen_attr, EMPTY),               // 24
    tag("EM", gen_attr, MIXED),               // 25
    tag("FIG", fig_attr, MIXED),              // 26
    tag("FOOTNOTE", gen_attr, MIXED),         // 27
    tag("FORM", form_attr, MIXED),            // 28
    tag("H1", gen_attr, MIXED),               // 29
    tag("H2", gen_attr, MIXED),               // 30
    tag("H3", gen_attr, MIXED),               // 31
    tag("H4", gen_attr, MIXED),               // 32
    tag("H5", gen_attr, MIXED),               // 33
    tag("H6", gen_attr, MIXED),               // 34
    tag("H7", gen_attr, MIXED),               // 35
    tag("HEAD", MIXED),                       // 36
    tag("HR", gen_attr, EMPTY),               // 37
    tag("HTML", MIXED),                       // 38
    tag("HTMLPLUS", htmlplus_attr, MIXED),    // 39
    tag("I", gen_attr, MIXED),                // 40
    tag("IMAGE", image_attr, EMPTY),          // 41
    tag("IMG", img_attr, EMPTY),              // 42
    tag("INPUT", input_attr, EMPTY),          // 43
    tag("ISINDEX", EMPTY),                    // 44
    tag("KBD", gen_attr, MIXED),              // 45
    tag("L", l_attr, MIXED),                  // 46
    tag("LI", li_attr, EMPTY),                // 47
    tag("LINK", link_attr, EMPTY),            // 48
    tag("LISTING", LITERAL),                  // 49
    tag("LIT", gen_attr, MIXED),              // 50
    tag("MARGIN", gen_attr, MIXED),           // 51
    tag("MATH", math_attr, MIXED),            // 52
    tag("MENU", gen_attr, MIXED),             // 53
    tag("NEXTID", nextid_attr, EMPTY),        // 54
    tag("NOTE", note_attr, EMPTY),            // 55
    tag("OL", ol_attr, MIXED),                // 56
    tag("OPTION", option_attr, EMPTY),        // 57
    tag("OVER", MIXED),                       // 58
    tag("P", l_attr, EMPTY),                  // 59
    tag("PERSON", gen_attr, MIXED),           // 60
    tag("PLAINTEXT", LITERAL),                // 61
    tag("PRE", gen_attr, MIXED),              // 62
    tag("Q", gen_attr, MIXED),                // 63
    tag("QUOTE", gen_attr, MIXED),            // 64
    tag("REMOVED", gen_attr, MIXED),          // 65
    tag("RENDER", render_attr, MIXED),        // 66
    tag("S", gen_attr, MIXED),                // 67
    tag("SAMP", gen_attr, MIXED),             // 68
    tag("SELECT", select_attr, MIXED),        // 69
    tag("STRONG", gen_attr, MIXED),           // 70
    tag("SUB", gen_attr, MIXED),              // 71
    tag("SUP", gen_attr, MIXED),              // 72
    tag("TAB", tab_attr, EMPTY),              // 73
    tag("TABLE", table_attr, MIXED),          // 74
    tag("TD", td_attr, MIXED),                // 75
    tag("TEXTAREA", textarea_attr, MIXED),    // 76
    tag("TH", td_attr, MIXED),                // 77
    tag("TITLE", gen_attr, MIXED),            // 78
    tag("TR", math_attr, MIXED),              // 79
    tag("TT", gen_attr, MIXED),               // 80
    tag("U", gen_attr, MIXED),                // 81
    tag("UL", ul_attr, MIXED),                // 82
    tag("VAR", gen_attr, MIXED),              // 83
    tag("XMP", LITERAL),                      // 84
};

// Sorted by byte value; the index is the entity number.
constexpr const char* entities[] = {
    "AElig",  "Aacute", "Acirc",  "Agrave", "Aring",  "Atilde", "Auml",   "Ccedil", "ETH",
    "Eacute", "Ecirc",  "Egrave", "Euml",   "Iacute", "Icirc",  "Igrave", "Iuml",   "Ntilde",
    "Oacute", "Ocirc",  "Ograve", "Oslash", "Otilde", "Ouml",   "THORN",  "Uacute", "Ucirc",
    "Ugrave", "Uuml",   "Yacute", "aacute", "acirc",  "aelig",  "agrave", "amp",    "aring",
    "atilde", "auml",   "ccedil", "eacute", "ecirc",  "egrave", "eth",    "euml",   "gt",
    "iacute", "icirc",  "igrave", "iuml",   "lt",     "ntilde", "oacute", "ocirc",  "ograve",
    "oslash", "otilde", "ouml",   "quot",   "szlig",  "thorn",  "uacute", "ucirc",  "ugrave",
    "uuml",   "yacute", "yuml",
};

static_assert(std::size(tags) == HTML_ELEMENTS && HTML_ELEMENTS == 85);
static_assert(std::size(entities) == 66);

}  // namespace

const SGMLDtd HTMLDtd = {tags, int(std::size(tags)), entities, int(std::size(entities))};

void HTStartAnchor(HTStructuredStream* obj, const char* name, const char* href) {
    if (!obj) return;
    BOOL present[HTML_A_ATTRIBUTES] = {};
    const char* value[HTML_A_ATTRIBUTES] = {};
    if (name) {
        present[HTML_A_NAME] = YES;
        value[HTML_A_NAME] = name;
    }
    if (href) {
        present[HTML_A_HREF] = YES;
        value[HTML_A_HREF] = href;
    }
    obj->start_element(HTML_A, present, value);
}

void HTPutImage(HTStructuredStream* obj, const char* src, const char* alt, const char* align) {
    if (!obj) return;
    BOOL present[HTML_IMG_ATTRIBUTES] = {};
    const char* value[HTML_IMG_ATTRIBUTES] = {};
    const struct { int index; const char* text; } given[] = {
        {HTML_IMG_SRC, src}, {HTML_IMG_ALT, alt}, {HTML_IMG_ALIGN, align}};
    for (const auto& g : given) {
        if (!g.text) continue;
        present[g.index] = YES;
        value[g.index] = g.text;
    }
    obj->start_element(HTML_IMG, present, value);
}

void HTNextID(HTStructuredStream* obj, const char* next_one) {
    if (!obj) return;
    BOOL present[HTML_NEXTID_ATTRIBUTES] = {YES};
    const char* value[HTML_NEXTID_ATTRIBUTES] = {next_one};
    obj->start_element(HTML_NEXTID, present, value);
}
