// Tests of HTAtom: interned strings compared by pointer, and type templates.
#include "HTAtom.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A non-negative index means the object is in the list; a negative one means it is absent.
bool list_has(HTList* list, void* object) { return HTList_indexOf(list, object) >= 0; }

}  // namespace

// Atoms are interned: the same spelling yields the same pointer, so atoms compare with ==, while a
// different letter case yields a separate atom.
TEST(HTAtom, SameStringGivesSamePointerCaseSensitively) {
    HTAtom* a = HTAtom_for("text/html");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(HTAtom_name(a), "text/html");
    EXPECT_EQ(HTAtom_for("text/html"), a);

    HTAtom* upper = HTAtom_for("TEXT/HTML");
    EXPECT_NE(upper, a);
    EXPECT_STREQ(HTAtom_name(upper), "TEXT/HTML");

    // The atom keeps its own copy, not the caller's buffer.
    char buffer[] = "atomtest/copied";
    HTAtom* c = HTAtom_for(buffer);
    buffer[0] = 'X';
    EXPECT_STREQ(HTAtom_name(c), "atomtest/copied");
    EXPECT_EQ(HTAtom_for("atomtest/copied"), c);
}

TEST(HTAtom, BytesAboveAsciiAreInterned) {
    // Bytes of 0x80 and above must hash into the table like any other.
    const char* names[] = {"text/\x80", "text/caf\xe9", "\xff\xfe/\xc3\xa9t\xc3\xa9", "\xff"};
    for (const char* n : names) {
        HTAtom* a = HTAtom_for(n);
        ASSERT_NE(a, nullptr);
        EXPECT_STREQ(HTAtom_name(a), n);
        EXPECT_EQ(HTAtom_for(n), a);
    }
    // Names differing only in one high byte must still map to distinct atoms.
    EXPECT_NE(HTAtom_for("text/\x80"), HTAtom_for("text/\x81"));
}

TEST(HTAtom, TemplateMatch) {
    struct Case {
        const char* type;
        const char* templ;
        BOOL want;
    };
    const Case cases[] = {
        {"text/html", "text/html", YES},
        {"text/html", "text/*", YES},
        {"text/html", "*/*", YES},
        {"text/html", "*/html", YES},
        {"text/html", "image/*", NO},
        {"text/html", "text/plain", NO},
        {"text/html", "TEXT/html", NO},   // exact comparison
        {"text/html", "text/htm", NO},    // whole halves, not prefixes
        {"text/html", "tex*/html", NO},   // only a whole "*" is a wildcard
        {"texthtml", "*/*", NO},          // type without a slash
        {"text/html", "*", NO},           // template without a slash
        {"text/", "text/*", YES},
        {nullptr, "*/*", NO},
        {"text/html", nullptr, NO},
    };
    // The streamed text names the failing pair, printing "(null)" in place of a null pointer.
    for (const auto& c : cases)
        EXPECT_EQ(HTAtom_templateMatch(c.type, c.templ), c.want)
            << (c.type ? c.type : "(null)") << " against " << (c.templ ? c.templ : "(null)");
}

TEST(HTAtom, TemplateMatchesListsEveryMatchingAtom) {
    HTAtom* one = HTAtom_for("tmtest/one");
    HTAtom* two = HTAtom_for("tmtest/two");
    HTAtom* other = HTAtom_for("tmother/one");

    HTList* list = HTAtom_templateMatches("tmtest/*");
    EXPECT_EQ(HTList_count(list), 2);
    EXPECT_TRUE(list_has(list, one));
    EXPECT_TRUE(list_has(list, two));
    HTList_delete(list);

    // Other tests may have made atoms ending in "/one", so this part checks membership and that
    // each returned atom matches, not an exact count.
    list = HTAtom_templateMatches("*/one");
    EXPECT_TRUE(list_has(list, one));
    EXPECT_TRUE(list_has(list, other));
    EXPECT_FALSE(list_has(list, two));
    HTList* cur = list;
    // HTList_nextObject advances the cursor and returns the next object, giving null after the
    // last.
    while (HTAtom* a = static_cast<HTAtom*>(HTList_nextObject(&cur)))
        EXPECT_TRUE(HTAtom_templateMatch(HTAtom_name(a), "*/one")) << HTAtom_name(a);
    HTList_delete(list);

    // A template with no matches, or a null one, still yields an empty list rather than null,
    // deleted the same way.
    list = HTAtom_templateMatches("tmnone/*");
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(HTList_isEmpty(list));
    HTList_delete(list);

    list = HTAtom_templateMatches(nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(HTList_isEmpty(list));
    HTList_delete(list);
}
