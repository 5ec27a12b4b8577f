#include <gtest/gtest.h>

#include <string>

#include "HTAssoc.h"
#include "HTUtils.h"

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
    // No pair is made (the sanitizer would report it lost); with the trace
    // on, the call is named as the mistake it is, with it off nothing shows.
    const int saved = HTTraceFlag;
    for (int mask : {0xfff, 0}) {
        HTTraceFlag = mask;
        ::testing::internal::CaptureStderr();
        HTAssoc_add(nullptr, "name", "value");
        std::string said = ::testing::internal::GetCapturedStderr();
        HTTraceFlag = saved;
        EXPECT_EQ(said, mask ? "HTAssoc_add: ERROR: assoc list NULL!!\n" : "") << mask;
    }
    EXPECT_EQ(HTAssoc_lookup(nullptr, "name"), nullptr);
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
