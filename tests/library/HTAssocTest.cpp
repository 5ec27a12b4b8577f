#include <gtest/gtest.h>

#include "HTAssoc.h"

TEST(HTAssoc, LookupByLeadingPartIgnoringCaseNewestFirst) {
    HTAssocList* list = HTAssocList_new();
    HTAssoc_add(list, "Realms", "first");
    HTAssoc_add(list, "charset", "latin1");
    HTAssoc_add(list, "REALMS", "second");
    HTAssoc_add(list, nullptr, "no name");
    HTAssoc_add(list, "empty", nullptr);

    EXPECT_STREQ(HTAssoc_lookup(list, "realm"), "second");  // added last wins
    EXPECT_STREQ(HTAssoc_lookup(list, "CHARSET"), "latin1");
    EXPECT_EQ(HTAssoc_lookup(list, "charsets"), nullptr);   // longer than every name
    EXPECT_EQ(HTAssoc_lookup(list, "empty"), nullptr);      // stored without value
    EXPECT_EQ(HTAssoc_lookup(list, "domain"), nullptr);
    EXPECT_EQ(HTAssoc_lookup(nullptr, "realm"), nullptr);
    HTAssocList_delete(list);  // frees the copies (checked by the sanitizer)
}

TEST(HTAssoc, AddingToNoListAddsNothing) {
    HTAssoc_add(nullptr, "name", "value");
    HTAssocList_delete(nullptr);
}

TEST(HTAssoc, PairsHoldTheirOwnCopies) {
    HTAssocList* list = HTAssocList_new();
    char name[] = "user";
    char value[] = "joe";
    HTAssoc_add(list, name, value);
    name[0] = 'X';
    value[0] = 'X';
    EXPECT_STREQ(HTAssoc_lookup(list, "user"), "joe");
    HTAssocList_delete(list);
}
