// HTMLDTD: the HTML tag and entity tables, and helpers that emit common
// elements on a structured stream.
#include "HTMLDTD.h"

#include <array>
#include <cstddef>
#include <iterator>

namespace {

// Short names for the three content models, so each row of the tag table below fits on one line.
constexpr SGMLContent EMPTY = CONTENT_EMPTY;
constexpr SGMLContent LITERAL = CONTENT_LITERAL;
constexpr SGMLContent MIXED = CONTENT_MIXED;

// Takes the attribute list as an array reference, so N, the attribute count stored in the tag, is
// the array's own length and cannot drift from the list.
template <int N>
constexpr SGMLTag tag(const char* name, const SGMLAttribute (&attributes)[N],
                      SGMLContent contents) {
    // The braces fill the tag in order: name, attribute list, attribute count, content model.
    return {name, attributes, N, contents};
}
// For tags that take no attributes: a null list with a count of 0.
constexpr SGMLTag tag(const char* name, SGMLContent contents) {
    return {name, nullptr, 0, contents};
}

// Attribute lists, sorted by name; tags with the same list share one array.
constexpr SGMLAttribute gen_attr[] = {{"ID"}, {"INDEX"}, {"LANG"}};
// Ten attributes for A, in name order; the position of a name in an array is that attribute's
// position in its tag.
constexpr SGMLAttribute a_attr[] = {{"EFFECT"}, {"HREF"}, {"ID"},    {"METHODS"}, {"NAME"},
                                    {"PRINT"},  {"REL"},  {"REV"},   {"SHAPE"},   {"TITLE"}};
// BASE takes only HREF.
constexpr SGMLAttribute base_attr[] = {{"HREF"}};
// CHANGED alone uses this pair, with IDREF beside ID.
constexpr SGMLAttribute changed_attr[] = {{"ID"}, {"IDREF"}};
// DL uses this list; OL and UL have their own longer lists.
constexpr SGMLAttribute dl_attr[] = {{"COMPACT"}, {"ID"}, {"INDEX"}};
// FIG is the only tag that uses this list.
constexpr SGMLAttribute fig_attr[] = {{"ALIGN"}, {"ID"}, {"INDEX"}, {"ISMAP"}, {"LANG"}, {"SRC"}};
// FORM carries ACTION and METHOD next to the general ID, INDEX and LANG.
constexpr SGMLAttribute form_attr[] = {{"ACTION"}, {"ID"}, {"INDEX"}, {"LANG"}, {"METHOD"}};
// The attributes of the HTMLPLUS root element, with no ID.
constexpr SGMLAttribute htmlplus_attr[] = {{"FORMS"}, {"VERSION"}};
// IMAGE differs from IMG by LANG where IMG has ALT.
constexpr SGMLAttribute image_attr[] = {{"ALIGN"}, {"ISMAP"}, {"LANG"}, {"SEETHRU"}, {"SRC"}};
constexpr SGMLAttribute img_attr[] = {{"ALIGN"}, {"ALT"}, {"ISMAP"}, {"SEETHRU"}, {"SRC"}};
// INPUT has eleven attributes, still in name order.
constexpr SGMLAttribute input_attr[] = {{"ALIGN"}, {"CHECKED"}, {"DISABLED"}, {"ERROR"},
                                        {"MAX"},   {"MIN"},     {"NAME"},     {"SIZE"},
                                        {"SRC"},   {"TYPE"},    {"VALUE"}};
// Shared by L and P, which take the same list.
constexpr SGMLAttribute l_attr[] = {{"ALIGN"}, {"ID"}, {"INDEX"}, {"LANG"}};
// LI adds SRC to the general three.
constexpr SGMLAttribute li_attr[] = {{"ID"}, {"INDEX"}, {"LANG"}, {"SRC"}};
// LINK uses this list.
constexpr SGMLAttribute link_attr[] = {{"HREF"}, {"IDREF"}, {"METHODS"}, {"REL"}, {"REV"}};
// A single ID attribute; TR uses this array too rather than a copy.
constexpr SGMLAttribute math_attr[] = {{"ID"}};
// NEXTID has the one attribute N, which HTNextID fills.
constexpr SGMLAttribute nextid_attr[] = {{"N"}};
constexpr SGMLAttribute note_attr[] = {{"ID"}, {"INDEX"}, {"LANG"}, {"ROLE"}};
constexpr SGMLAttribute ol_attr[] = {{"COMPACT"}, {"ID"}, {"INDEX"}, {"LANG"}};
// OPTION uses this list.
constexpr SGMLAttribute option_attr[] = {{"DISABLED"}, {"LANG"}, {"SELECTED"}};
// RENDER carries STYLE and TAG.
constexpr SGMLAttribute render_attr[] = {{"STYLE"}, {"TAG"}};
// SELECT uses this list.
constexpr SGMLAttribute select_attr[] = {{"ERROR"}, {"LANG"}, {"NAME"}, {"SEVERAL"}};
// TAB carries ALIGN and AT.
constexpr SGMLAttribute tab_attr[] = {{"ALIGN"}, {"AT"}};
// TABLE uses this list.
constexpr SGMLAttribute table_attr[] = {{"BORDER"}, {"ID"}, {"INDEX"}, {"LANG"}};
// Shared by TD and TH, so header and data cells take the same attributes.
constexpr SGMLAttribute td_attr[] = {{"ALIGN"}, {"COLSPAN"}, {"ROWSPAN"}, {"TAG"}};
// TEXTAREA uses this list.
constexpr SGMLAttribute textarea_attr[] = {{"COLS"}, {"DISABLED"}, {"ERROR"},
                                           {"LANG"}, {"NAME"},     {"ROWS"}};
// UL's list, with PLAIN and WRAP beyond what OL takes.
constexpr SGMLAttribute ul_attr[] = {{"COMPACT"}, {"ID"},    {"INDEX"},
                                     {"LANG"},    {"PLAIN"}, {"WRAP"}};

// Sorted by name ignoring case; the index is the element number. A table's
// rows and cells (TR, TD, TH) mark places, as P and LI do: HTML leaves out
// their end tags, and a cell must not open inside the one before it.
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
    tag("TD", td_attr, EMPTY),                // 75
    tag("TEXTAREA", textarea_attr, MIXED),    // 76
    tag("TH", td_attr, EMPTY),                // 77
    tag("TITLE", gen_attr, MIXED),            // 78
    tag("TR", math_attr, EMPTY),              // 79
    tag("TT", gen_attr, MIXED),               // 80
    tag("U", gen_attr, MIXED),                // 81
    tag("UL", ul_attr, MIXED),                // 82
    tag("VAR", gen_attr, MIXED),              // 83
    tag("XMP", LITERAL),                      // 84
};

// The character entities of HTML 4.01 (its Latin-1, symbol and special
// sets) with the letters they stand for. Sorted by byte value; the index is
// the entity number.
struct Entity {
    // The entity name as written between '&' and ';', with case significant: "Aacute" and "aacute"
    // are two entities.
    const char* name;
    // Wide enough for any code point in the table; 0x2666 for "diams" is the largest. No row holds
    // 0.
    unsigned long letter;  // Unicode code point
};
// Byte-value order puts every capital before every small letter, so "Zeta" (index 59) precedes
// "aacute" (index 60), and "AElig" comes before "Aacute" because 'E' is below 'a'. Adding a row
// means keeping that order and raising HTML_ENTITIES, which the assertion below checks.
constexpr Entity entities[] = {
    {"AElig", 0xC6},     {"Aacute", 0xC1},    {"Acirc", 0xC2},     {"Agrave", 0xC0},    {"Alpha", 0x391},
    {"Aring", 0xC5},     {"Atilde", 0xC3},    {"Auml", 0xC4},      {"Beta", 0x392},     {"Ccedil", 0xC7},
    {"Chi", 0x3A7},      {"Dagger", 0x2021},  {"Delta", 0x394},    {"ETH", 0xD0},       {"Eacute", 0xC9},
    {"Ecirc", 0xCA},     {"Egrave", 0xC8},    {"Epsilon", 0x395},  {"Eta", 0x397},      {"Euml", 0xCB},
    {"Gamma", 0x393},    {"Iacute", 0xCD},    {"Icirc", 0xCE},     {"Igrave", 0xCC},    {"Iota", 0x399},
    {"Iuml", 0xCF},      {"Kappa", 0x39A},    {"Lambda", 0x39B},   {"Mu", 0x39C},       {"Ntilde", 0xD1},
    {"Nu", 0x39D},       {"OElig", 0x152},    {"Oacute", 0xD3},    {"Ocirc", 0xD4},     {"Ograve", 0xD2},
    {"Omega", 0x3A9},    {"Omicron", 0x39F},  {"Oslash", 0xD8},    {"Otilde", 0xD5},    {"Ouml", 0xD6},
    {"Phi", 0x3A6},      {"Pi", 0x3A0},       {"Prime", 0x2033},   {"Psi", 0x3A8},      {"Rho", 0x3A1},
    {"Scaron", 0x160},   {"Sigma", 0x3A3},    {"THORN", 0xDE},     {"Tau", 0x3A4},      {"Theta", 0x398},
    {"Uacute", 0xDA},    {"Ucirc", 0xDB},     {"Ugrave", 0xD9},    {"Upsilon", 0x3A5},  {"Uuml", 0xDC},
    {"Xi", 0x39E},       {"Yacute", 0xDD},    {"Yuml", 0x178},     {"Zeta", 0x396},     {"aacute", 0xE1},
    {"acirc", 0xE2},     {"acute", 0xB4},     {"aelig", 0xE6},     {"agrave", 0xE0},    {"alefsym", 0x2135},
    {"alpha", 0x3B1},    {"amp", 0x26},       {"and", 0x2227},     {"ang", 0x2220},     {"aring", 0xE5},
    {"asymp", 0x2248},   {"atilde", 0xE3},    {"auml", 0xE4},      {"bdquo", 0x201E},   {"beta", 0x3B2},
    {"brvbar", 0xA6},    {"bull", 0x2022},    {"cap", 0x2229},     {"ccedil", 0xE7},    {"cedil", 0xB8},
    {"cent", 0xA2},      {"chi", 0x3C7},      {"circ", 0x2C6},     {"clubs", 0x2663},   {"cong", 0x2245},
    {"copy", 0xA9},      {"crarr", 0x21B5},   {"cup", 0x222A},     {"curren", 0xA4},    {"dArr", 0x21D3},
    {"dagger", 0x2020},  {"darr", 0x2193},    {"deg", 0xB0},       {"delta", 0x3B4},    {"diams", 0x2666},
    {"divide", 0xF7},    {"eacute", 0xE9},    {"ecirc", 0xEA},     {"egrave", 0xE8},    {"empty", 0x2205},
    {"emsp", 0x2003},    {"ensp", 0x2002},    {"epsilon", 0x3B5},  {"equiv", 0x2261},   {"eta", 0x3B7},
    {"eth", 0xF0},       {"euml", 0xEB},      {"euro", 0x20AC},    {"exist", 0x2203},   {"fnof", 0x192},
    {"forall", 0x2200},  {"frac12", 0xBD},    {"frac14", 0xBC},    {"frac34", 0xBE},    {"frasl", 0x2044},
    {"gamma", 0x3B3},    {"ge", 0x2265},      {"gt", 0x3E},        {"hArr", 0x21D4},    {"harr", 0x2194},
    {"hearts", 0x2665},  {"hellip", 0x2026},  {"iacute", 0xED},    {"icirc", 0xEE},     {"iexcl", 0xA1},
    {"igrave", 0xEC},    {"image", 0x2111},   {"infin", 0x221E},   {"int", 0x222B},     {"iota", 0x3B9},
    {"iquest", 0xBF},    {"isin", 0x2208},    {"iuml", 0xEF},      {"kappa", 0x3BA},    {"lArr", 0x21D0},
    {"lambda", 0x3BB},   {"lang", 0x2329},    {"laquo", 0xAB},     {"larr", 0x2190},    {"lceil", 0x2308},
    {"ldquo", 0x201C},   {"le", 0x2264},      {"lfloor", 0x230A},  {"lowast", 0x2217},  {"loz", 0x25CA},
    {"lrm", 0x200E},     {"lsaquo", 0x2039},  {"lsquo", 0x2018},   {"lt", 0x3C},        {"macr", 0xAF},
    {"mdash", 0x2014},   {"micro", 0xB5},     {"middot", 0xB7},    {"minus", 0x2212},   {"mu", 0x3BC},
    {"nabla", 0x2207},   {"nbsp", 0xA0},      {"ndash", 0x2013},   {"ne", 0x2260},      {"ni", 0x220B},
    {"not", 0xAC},       {"notin", 0x2209},   {"nsub", 0x2284},    {"ntilde", 0xF1},    {"nu", 0x3BD},
    {"oacute", 0xF3},    {"ocirc", 0xF4},     {"oelig", 0x153},    {"ograve", 0xF2},    {"oline", 0x203E},
    {"omega", 0x3C9},    {"omicron", 0x3BF},  {"oplus", 0x2295},   {"or", 0x2228},      {"ordf", 0xAA},
    {"ordm", 0xBA},      {"oslash", 0xF8},    {"otilde", 0xF5},    {"otimes", 0x2297},  {"ouml", 0xF6},
    {"para", 0xB6},      {"part", 0x2202},    {"permil", 0x2030},  {"perp", 0x22A5},    {"phi", 0x3C6},
    {"pi", 0x3C0},       {"piv", 0x3D6},      {"plusmn", 0xB1},    {"pound", 0xA3},     {"prime", 0x2032},
    {"prod", 0x220F},    {"prop", 0x221D},    {"psi", 0x3C8},      {"quot", 0x22},      {"rArr", 0x21D2},
    {"radic", 0x221A},   {"rang", 0x232A},    {"raquo", 0xBB},     {"rarr", 0x2192},    {"rceil", 0x2309},
    {"rdquo", 0x201D},   {"real", 0x211C},    {"reg", 0xAE},       {"rfloor", 0x230B},  {"rho", 0x3C1},
    {"rlm", 0x200F},     {"rsaquo", 0x203A},  {"rsquo", 0x2019},   {"sbquo", 0x201A},   {"scaron", 0x161},
    {"sdot", 0x22C5},    {"sect", 0xA7},      {"shy", 0xAD},       {"sigma", 0x3C3},    {"sigmaf", 0x3C2},
    {"sim", 0x223C},     {"spades", 0x2660},  {"sub", 0x2282},     {"sube", 0x2286},    {"sum", 0x2211},
    {"sup", 0x2283},     {"sup1", 0xB9},      {"sup2", 0xB2},      {"sup3", 0xB3},      {"supe", 0x2287},
    {"szlig", 0xDF},     {"tau", 0x3C4},      {"there4", 0x2234},  {"theta", 0x3B8},    {"thetasym", 0x3D1},
    {"thinsp", 0x2009},  {"thorn", 0xFE},     {"tilde", 0x2DC},    {"times", 0xD7},     {"trade", 0x2122},
    {"uArr", 0x21D1},    {"uacute", 0xFA},    {"uarr", 0x2191},    {"ucirc", 0xFB},     {"ugrave", 0xF9},
    {"uml", 0xA8},       {"upsih", 0x3D2},    {"upsilon", 0x3C5},  {"uuml", 0xFC},      {"weierp", 0x2118},
    {"xi", 0x3BE},       {"yacute", 0xFD},    {"yen", 0xA5},       {"yuml", 0xFF},      {"zeta", 0x3B6},
    {"zwj", 0x200D},     {"zwnj", 0x200C},
};

// Built at compile time by a lambda run once, because the DTD needs a bare array of names. Entry i
// is entities[i].name, so a name's index is also the number HTEntityLetter takes.
constexpr auto entity_names = [] {
    // The array's size comes from the entity table, so the two cannot differ in length.
    std::array<const char*, std::size(entities)> names{};
    // Copies the names in table order; reordering here would break the match between a name's
    // index and its letter.
    for (size_t i = 0; i < names.size(); ++i) names[i] = entities[i].name;
    return names;
}();

// The index comments run from 0 to 84, 85 rows. Adding or removing a tag needs HTML_ELEMENTS, this
// literal and the element numbers after the change to move together.
static_assert(std::size(tags) == HTML_ELEMENTS && HTML_ELEMENTS == 85);
// Keeps the entity count that other code sizes itself by equal to the rows actually listed.
static_assert(std::size(entities) == HTML_ENTITIES);

}  // namespace

// Both pointers refer to namespace-scope arrays with static storage, so the DTD stays valid for
// the whole run. The counts are taken from the arrays themselves.
const SGMLDtd HTMLDtd = {tags, int(std::size(tags)), entity_names.data(), int(entity_names.size())};

// Maps an entity number, an index into the same sorted table as the DTD's names, to its code
// point. For example, 0 gives 0xC6 ("AElig").
unsigned long HTEntityLetter(int entity) {
    // Any number out of range, negative or HTML_ENTITIES and above, gives 0; no row holds 0, so 0
    // always means no such entity.
    return entity >= 0 && entity < HTML_ENTITIES ? entities[entity].letter : 0;
}

// Emits an A start tag carrying only the attributes that were given; a null stream does nothing.
void HTStartAnchor(HTStructuredStream* obj, const char* name, const char* href) {
    if (!obj) return;
    // Value-initialised, so every attribute starts absent, with a null value, until set below.
    BOOL present[HTML_A_ATTRIBUTES] = {};
    const char* value[HTML_A_ATTRIBUTES] = {};
    // A null name leaves NAME absent rather than present with a null value.
    if (name) {
        present[HTML_A_NAME] = YES;
        value[HTML_A_NAME] = name;
    }
    // The same for HREF: with both null the anchor carries no attributes.
    if (href) {
        present[HTML_A_HREF] = YES;
        value[HTML_A_HREF] = href;
    }
    // The two arrays describe attribute positions for this one element; they only have to last for
    // the call.
    obj->start_element(HTML_A, present, value);
}

// Emits an IMG element; each argument that is null leaves its attribute absent.
void HTPutImage(HTStructuredStream* obj, const char* src, const char* alt, const char* align) {
    if (!obj) return;
    // All of IMG's attributes start absent; only the three below can be set.
    BOOL present[HTML_IMG_ATTRIBUTES] = {};
    const char* value[HTML_IMG_ATTRIBUTES] = {};
    // Pairs each argument with its attribute index, so one loop handles all three. For example,
    // src "a.gif" with alt and align null marks only SRC present.
    const struct { int index; const char* text; } given[] = {
        {HTML_IMG_SRC, src}, {HTML_IMG_ALT, alt}, {HTML_IMG_ALIGN, align}};
    for (const auto& g : given) {
        // Skips absent arguments, so an empty string still counts as given, but null does not.
        if (!g.text) continue;
        present[g.index] = YES;
        value[g.index] = g.text;
    }
    // IMG is EMPTY in the tag table, so no end tag is needed after this start.
    obj->start_element(HTML_IMG, present, value);
}

// Emits a NEXTID element whose first attribute, N, holds next_one.
void HTNextID(HTStructuredStream* obj, const char* next_one) {
    if (!obj) return;
    // The brace list sets only the first slot and value-initialises any others. Unlike the helpers
    // above, the attribute is marked present whatever next_one is.
    BOOL present[HTML_NEXTID_ATTRIBUTES] = {YES};
    const char* value[HTML_NEXTID_ATTRIBUTES] = {next_one};
    // NEXTID is EMPTY in the tag table, so this start element is all the element needs.
    obj->start_element(HTML_NEXTID, present, value);
}
