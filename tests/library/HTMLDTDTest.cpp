/*
 * Tests the HTML DTD tables and the helpers that start elements from them. The `find` template
 * repeats the parser's binary search, so it only works if each table is sorted by the comparison
 * that searches it. The first test checks that sorting; the lookup tests then rely on it.
 * `with_case` makes upper, lower and mixed-case names to show that tag and attribute lookup
 * ignores case. `CallRecorder` captures each `start_element` call into a vector the test owns, so
 * the helpers' output can be compared as element numbers and `NAME=value` strings.
 */
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "HTMLDTD.h"
#include "HTMLGen.h"
#include "TestStreams.h"

namespace {

// Binary search as the SGML parser does it: tags and attributes ignoring
// case, entities by plain byte comparison.
template <typename Name>
int find(int count, Name name_at, const char* name, int (*cmp)(const char*, const char*)) {
    // Bounds are inclusive, so with a count of 0 `hi` starts at -1, the loop never runs and -1
    // comes back.
    int lo = 0, hi = count - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        // A negative result means `name` sorts before the middle entry, so the lower half is
        // searched next; with 85 tags the first probe is index 42.
        const int diff = cmp(name, name_at(mid));
        if (diff == 0) return mid;
        if (diff < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    // -1 means not found, which `HTEntityLetter` maps to 0.
    return -1;
}

int find_tag(const char* name) {
    return find(HTMLDtd.number_of_tags, [](int i) { return HTMLDtd.tags[i].name; }, name,
                strcasecmp);
}

int find_attribute(const SGMLTag& tag, const char* name) {
    return find(tag.number_of_attributes, [&](int i) { return tag.attributes[i].name; }, name,
                strcasecmp);
}

int find_entity(const char* name) {
    // `strcmp` rather than `strcasecmp`, so entity names that differ only in case are different
    // names.
    return find(HTMLDtd.number_of_entities, [](int i) { return HTMLDtd.entity_names[i]; }, name,
                strcmp);
}

std::string with_case(const char* s, int how) {
    std::string out(s);
    for (size_t i = 0; i < out.size(); ++i) {
        // `how` 0 gives all upper case, 1 all lower, 2 alternates starting upper at index 0, so
        // "href" becomes "HrEf".
        const bool lower = how == 1 || (how == 2 && i % 2 == 1);
        out[i] = lower ? char(tolower(out[i])) : char(toupper(out[i]));
    }
    return out;
}

// Records the element calls a structured stream receives.
struct Call {
    int element;
    // Entries are in attribute-table order, whatever order the caller set them in.
    std::vector<std::string> attributes;  // "NAME=value", or "NAME" without value
};

// Text, end tags and entities are dropped. `free` and `abort` delete the object, so it must be
// heap-allocated and used no more after either call. The vector belongs to the caller and must
// outlive the recorder.
class CallRecorder final : public HTStructuredStream {
public:
    explicit CallRecorder(std::vector<Call>& calls) : calls_(calls) {}
    const char* name() const override { return "CallRecorder"; }
    void free() override { delete this; }
    void abort(int) override { delete this; }
    void put_character(char) override {}
    void put_string(const char*) override {}
    void write(const char*, int) override {}
    void start_element(int element, const BOOL* present, const char** value) override {
        Call call{element, {}};
        const SGMLTag& tag = HTMLDtd.tags[element];
        // A null `present` records no attributes; a null `value` array or a null entry records the
        // bare name.
        for (int i = 0; present && i < tag.number_of_attributes; ++i) {
            if (!present[i]) continue;
            std::string a = tag.attributes[i].name;
            if (value && value[i]) a += std::string("=") + value[i];
            call.attributes.push_back(a);
        }
        calls_.push_back(call);
    }
    void end_element(int) override {}
    void put_entity(int) override {}

private:
    std::vector<Call>& calls_;
};

}  // namespace

TEST(HTMLDTD, TablesHaveTheirSizesAndAreSortedForBinarySearch) {
    // Sizes are pinned because other code indexes these tables by fixed numbers.
    ASSERT_EQ(HTMLDtd.number_of_tags, 85);
    ASSERT_EQ(HTMLDtd.number_of_entities, 252);
    ASSERT_EQ(HTML_ENTITIES, 252);
    ASSERT_EQ(int(HTML_ELEMENTS), 85);
    for (int i = 1; i < HTMLDtd.number_of_tags; ++i)
        EXPECT_LT(strcasecmp(HTMLDtd.tags[i - 1].name, HTMLDtd.tags[i].name), 0)
            << HTMLDtd.tags[i - 1].name << " before " << HTMLDtd.tags[i].name;
    for (int i = 1; i < HTMLDtd.number_of_entities; ++i)
        EXPECT_LT(strcmp(HTMLDtd.entity_names[i - 1], HTMLDtd.entity_names[i]), 0)
            << HTMLDtd.entity_names[i - 1] << " before " << HTMLDtd.entity_names[i];
    int max_attributes = 0;
    for (int t = 0; t < HTMLDtd.number_of_tags; ++t) {
        const SGMLTag& tag = HTMLDtd.tags[t];
        // Case 0 upper-cases, so this holds only if every tag name is stored in upper case.
        EXPECT_EQ(with_case(tag.name, 0), tag.name);
        max_attributes = std::max(max_attributes, tag.number_of_attributes);
        for (int a = 1; a < tag.number_of_attributes; ++a)
            EXPECT_LT(strcasecmp(tag.attributes[a - 1].name, tag.attributes[a].name), 0)
                << tag.name << ": " << tag.attributes[a - 1].name;
    }
    // Arrays sized by `HTML_MAX_ATTRIBUTES` must hold the attributes of the tag with the most of
    // them; equality keeps the constant from being larger than any tag needs.
    EXPECT_EQ(max_attributes, HTML_MAX_ATTRIBUTES);
}

TEST(HTMLDTD, EveryNameIsFoundInAnyLetterCase) {
    for (int t = 0; t < HTMLDtd.number_of_tags; ++t) {
        const SGMLTag& tag = HTMLDtd.tags[t];
        // Each tag and attribute is looked up in all three letter cases built by `with_case`.
        for (int how : {0, 1, 2}) {
            EXPECT_EQ(find_tag(with_case(tag.name, how).c_str()), t) << tag.name;
            for (int a = 0; a < tag.number_of_attributes; ++a)
                EXPECT_EQ(find_attribute(tag, with_case(tag.attributes[a].name, how).c_str()), a)
                    << tag.name << " " << tag.attributes[a].name;
        }
    }
    for (int e = 0; e < HTMLDtd.number_of_entities; ++e)
        EXPECT_EQ(find_entity(HTMLDtd.entity_names[e]), e) << HTMLDtd.entity_names[e];
    EXPECT_EQ(find_entity("AMP"), -1);  // entities are case-sensitive
    // Positions in the byte-sorted entity table that other tests rely on.
    EXPECT_EQ(find_entity("eacute"), 96);
    EXPECT_EQ(find_entity("nbsp"), 156);
    EXPECT_EQ(find_tag("BLINK"), -1);
}

// The 66 entities of old (the Latin-1 letters and amp, gt, lt, quot) stand
// for what they did; the other entities of HTML 4.01 for their letters.
TEST(HTMLDTD, EntitiesStandForTheirLetters) {
    // Indexed by code minus 0xA0, so 0xE9 reads `latin1[73]`, which is "eacute".
    const char* const latin1[] = {
        "nbsp", "iexcl", "cent", "pound", "curren", "yen", "brvbar", "sect", "uml", "copy", "ordf", "laquo",
        "not", "shy", "reg", "macr", "deg", "plusmn", "sup2", "sup3", "acute", "micro", "para", "middot",
        "cedil", "sup1", "ordm", "raquo", "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",
        "Atilde", "Auml", "Aring", "AElig", "Ccedil", "Egrave", "Eacute", "Ecirc", "Euml", "Igrave", "Iacute",
        "Icirc", "Iuml", "ETH", "Ntilde", "Ograve", "Oacute", "Ocirc", "Otilde", "Ouml", "times", "Oslash",
        "Ugrave", "Uacute", "Ucirc", "Uuml", "Yacute", "THORN", "szlig", "agrave", "aacute", "acirc", "atilde",
        "auml", "aring", "aelig", "ccedil", "egrave", "eacute", "ecirc", "euml", "igrave", "iacute", "icirc",
        "iuml", "eth", "ntilde", "ograve", "oacute", "ocirc", "otilde", "ouml", "divide", "oslash", "ugrave",
        "uacute", "ucirc", "uuml", "yacute", "thorn", "yuml",
    };
    for (unsigned long letter = 0xA0; letter <= 0xFF; ++letter) {
        const char* name = latin1[letter - 0xA0];
        // `find_entity` gives the table index; `HTEntityLetter` maps that index to its code point.
        EXPECT_EQ(HTEntityLetter(find_entity(name)), letter) << name;
    }
    struct Case {
        const char* name;
        unsigned long letter;
    };
    const Case cases[] = {
        {"amp", '&'},         {"gt", '>'},          {"lt", '<'},          {"quot", '"'},
        {"OElig", 0x152},     {"Yuml", 0x178},      {"fnof", 0x192},      {"circ", 0x2C6},
        {"Alpha", 0x391},     {"Omega", 0x3A9},     {"alpha", 0x3B1},     {"sigmaf", 0x3C2},
        {"thetasym", 0x3D1},  {"piv", 0x3D6},       {"ensp", 0x2002},     {"zwnj", 0x200C},
        {"rlm", 0x200F},      {"ndash", 0x2013},    {"mdash", 0x2014},    {"lsquo", 0x2018},
        {"rsquo", 0x2019},    {"ldquo", 0x201C},    {"rdquo", 0x201D},    {"bdquo", 0x201E},
        {"bull", 0x2022},     {"hellip", 0x2026},   {"permil", 0x2030},   {"euro", 0x20AC},
        {"image", 0x2111},    {"trade", 0x2122},    {"alefsym", 0x2135},  {"larr", 0x2190},
        {"rarr", 0x2192},     {"crarr", 0x21B5},    {"hArr", 0x21D4},     {"forall", 0x2200},
        {"minus", 0x2212},    {"there4", 0x2234},   {"sdot", 0x22C5},     {"lang", 0x2329},
        {"rang", 0x232A},     {"loz", 0x25CA},      {"spades", 0x2660},   {"diams", 0x2666},
    };
    for (const Case& c : cases) EXPECT_EQ(HTEntityLetter(find_entity(c.name)), c.letter) << c.name;
    // One letter per entity, and no number outside the table stands for one.
    std::vector<unsigned long> letters;
    // After sorting, `adjacent_find` finding no pair shows that no two entities share a letter.
    for (int e = 0; e < HTMLDtd.number_of_entities; ++e) letters.push_back(HTEntityLetter(e));
    std::sort(letters.begin(), letters.end());
    EXPECT_EQ(std::adjacent_find(letters.begin(), letters.end()), letters.end());
    // No entity stands for 0, so 0 can only mean an out-of-range number, as the next two checks
    // show.
    EXPECT_NE(letters.front(), 0u);
    EXPECT_EQ(HTEntityLetter(-1), 0u);
    EXPECT_EQ(HTEntityLetter(HTMLDtd.number_of_entities), 0u);
}

TEST(HTMLDTD, NumbersThatOtherModulesUseByValue) {
    struct Element { int number; const char* name; };
    const Element elements[] = {
        {HTML_A, "A"},       {HTML_BODY, "BODY"}, {HTML_DD, "DD"},         {HTML_DL, "DL"},
        {HTML_DT, "DT"},     {HTML_H1, "H1"},     {HTML_HEAD, "HEAD"},     {HTML_HR, "HR"},
        {HTML_HTML, "HTML"}, {HTML_I, "I"},       {HTML_IMG, "IMG"},       {HTML_NEXTID, "NEXTID"},
        {HTML_PRE, "PRE"},   {HTML_TITLE, "TITLE"}, {HTML_XMP, "XMP"},     {HTML_P, "P"},
    };
    // Parallel to `elements` by position, so `HTML_P` is expected last, at 59.
    const int fixed[] = {0, 10, 20, 23, 24, 29, 36, 37, 38, 40, 42, 54, 62, 78, 84, 59};
    for (size_t i = 0; i < std::size(elements); ++i) {
        EXPECT_EQ(elements[i].number, fixed[i]) << elements[i].name;
        EXPECT_STREQ(HTMLDtd.tags[elements[i].number].name, elements[i].name);
    }

    // Each row gives the element, the attribute constant, the number it must equal, and the name
    // at that index.
    struct Attribute { int element; int index; int fixed; const char* name; };
    const Attribute attributes[] = {
        {HTML_A, HTML_A_HREF, 1, "HREF"},      {HTML_A, HTML_A_NAME, 4, "NAME"},
        {HTML_IMG, HTML_IMG_ALIGN, 0, "ALIGN"}, {HTML_IMG, HTML_IMG_ALT, 1, "ALT"},
        {HTML_IMG, HTML_IMG_SRC, 4, "SRC"},    {HTML_NEXTID, HTML_NEXTID_N, 0, "N"},
        {HTML_P, HTML_L_ALIGN, 0, "ALIGN"},    {HTML_TH, HTML_TD_ROWSPAN, 2, "ROWSPAN"},
        {HTML_TITLE, HTML_GEN_LANG, 2, "LANG"}, {HTML_INPUT, HTML_INPUT_VALUE, 10, "VALUE"},
    };
    for (const Attribute& a : attributes) {
        EXPECT_EQ(a.index, a.fixed) << a.name;
        // Asserted before the read below so the index stays inside that tag's attribute array.
        ASSERT_LT(a.index, HTMLDtd.tags[a.element].number_of_attributes) << a.name;
        EXPECT_STREQ(HTMLDtd.tags[a.element].attributes[a.index].name, a.name);
    }
}

TEST(HTMLDTD, ContentKinds) {
    // A table's rows and cells too: their end tags are left out in HTML.
    const char* empty[] = {"BR",   "DD",     "DT",   "HR",     "IMAGE", "IMG", "INPUT", "ISINDEX", "LI",
                           "LINK", "NEXTID", "NOTE", "OPTION", "P",     "TAB", "TD",    "TH",      "TR"};
    const char* literal[] = {"LISTING", "PLAINTEXT", "XMP"};
    int empties = 0, literals = 0;
    for (int t = 0; t < HTMLDtd.number_of_tags; ++t) {
        const SGMLTag& tag = HTMLDtd.tags[t];
        auto in = [&](const auto& names) {
            for (const char* n : names)
                if (!strcmp(n, tag.name)) return true;
            return false;
        };
        // A tag in neither list must be mixed; for example, "PRE" is in neither, so it expects
        // `CONTENT_MIXED`.
        const SGMLContent want = in(empty)     ? CONTENT_EMPTY
                                 : in(literal) ? CONTENT_LITERAL
                                               : CONTENT_MIXED;
        EXPECT_EQ(tag.contents, want) << tag.name;
        empties += tag.contents == CONTENT_EMPTY;
        literals += tag.contents == CONTENT_LITERAL;
    }
    EXPECT_EQ(empties, 18);
    EXPECT_EQ(literals, 3);
    // These numeric values are pinned along with the names.
    EXPECT_EQ(int(CONTENT_EMPTY), 0);
    EXPECT_EQ(int(CONTENT_LITERAL), 1);
    EXPECT_EQ(int(CONTENT_MIXED), 4);
}

TEST(HTMLDTD, HelpersStartElementsWithTheGivenAttributes) {
    std::vector<Call> calls;
    HTStructuredStream* rec = new CallRecorder(calls);
    // With both arguments null, the anchor still starts but has no attributes.
    HTStartAnchor(rec, nullptr, nullptr);
    HTStartAnchor(rec, "n1", "http://h.dom/x");
    HTStartAnchor(rec, "n2", nullptr);
    HTPutImage(rec, "/icons/blank.xbm", nullptr, nullptr);
    // The arguments are given as src, alt, align, but the recorder lists them by table index, so
    // ALIGN, ALT, SRC is expected.
    HTPutImage(rec, "s.gif", "[DIR]", "bottom");
    HTPutImage(rec, nullptr, nullptr, nullptr);
    HTNextID(rec, "z12");
    // `free` deletes the recorder; `calls` stays valid because the test owns it.
    rec->free();

    const std::vector<std::pair<int, std::vector<std::string>>> want = {
        {HTML_A, {}},
        {HTML_A, {"HREF=http://h.dom/x", "NAME=n1"}},
        {HTML_A, {"NAME=n2"}},
        {HTML_IMG, {"SRC=/icons/blank.xbm"}},
        {HTML_IMG, {"ALIGN=bottom", "ALT=[DIR]", "SRC=s.gif"}},
        {HTML_IMG, {}},
        {HTML_NEXTID, {"N=z12"}},
    };
    ASSERT_EQ(calls.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(calls[i].element, want[i].first) << "call " << i;
        EXPECT_EQ(calls[i].attributes, want[i].second) << "call " << i;
    }
}

// The generator writes attributes in table order, so ALT comes before SRC. The expected text ends
// with one line end after the last tag.
TEST(HTMLDTD, ImageThroughTheGeneratorWritesAltBeforeSrc) {
    StreamRecord out;
    HTStructuredStream* gen = HTMLGenerator(new RecordingStream(&out));
    HTPutImage(gen, "/icons/text.xbm", "[TXT]", nullptr);
    HTStartAnchor(gen, nullptr, nullptr);
    gen->end_element(HTML_A);
    HTNextID(gen, "z3");
    gen->free();
    EXPECT_EQ(out.data, "<IMG ALT=\"[TXT]\" SRC=\"/icons/text.xbm\"><A></A><NEXTID N=\"z3\">\n");
}
