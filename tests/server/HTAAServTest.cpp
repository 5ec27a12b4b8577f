/*
 * Checks that each HTAA status code has a log name and an HTTP status, that codes outside the
 * table fall back to "?" and 500, and that reason texts exist for both known and unknown codes.
 */
#include <gtest/gtest.h>

#include <string>

#include "HTAAServ.h"

TEST(HTAAServ, NamesEveryOutcomeForTheLogAndTheReply) {
    struct Case { int status; const char* log_name; int http; };
    const Case cases[] = {
        {HTAA_OK, "OK", 200},
        {HTAA_OK_REDIRECT, "OK-REDIRECT", 302},
        {HTAA_NOT_AUTHORIZED, "NOT AUTHORIZED", 401},
        {HTAA_IP_MASK_PROXY, "FORBIDDEN BY IP FOR PROXY", 403},
        {HTAA_SETUP_ERROR, " * SETUP ERROR * ", 403},  // a blank at each end
        {HTAA_MULTI_FAILED, "MULTI FAILED", 404},
        {18, "?", 500},
        {-1, "?", 500},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(HTAAStatus_logName(c.status), c.log_name) << c.status;
        EXPECT_EQ(HTAAStatus_httpStatus(c.status), c.http) << c.status;
    }
    // An unknown code such as 99 still gets a reason sentence rather than null.
    EXPECT_STREQ(HTAAStatus_reasonText(HTAA_BAD_NAME),
                 "Forbidden - URL containing .. forbidden [don't try to break in]");
    EXPECT_STREQ(HTAAStatus_reasonText(99), "Access denied - unable to specify reason [bug]");
}
