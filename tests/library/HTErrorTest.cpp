/*
 * Exercises the error stack kept on each HTRequest: the fixed error_info table, HTErrorAdd and
 * HTErrorSys pushing numbered entries, ignoring by handle or the newest entry, fatal lookups, the
 * global show mask and the help prefix. Entries are read back through the request's error_stack
 * list, where position 0 holds the newest entry. Each test that fills a stack ends with
 * HTErrorFree. Tests that change HTErrorShowMask or HTErrorPrefix restore the default before
 * returning, since that state is shared across tests.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "HTAccess.h"
#include "HTError.h"
#include "HTList.h"

namespace {
// Returns the entry at a list position; with three entries the first one added sits at position 2.
HTErrorInfo* entry(HTRequest& r, int position) {
    return static_cast<HTErrorInfo*>(HTList_objectAt(r.error_stack, position));
}
}  // namespace

TEST(HTError, TheTableHasItsThirtyFourRows) {
    struct Row { int element; int code; const char* msg; const char* help; };
    // Expected error_info contents in element order; the help column is checked against the url
    // field.
    const Row rows[] = {
        {HTErr_OK, 200, "OK", "ok.multi"},
        {HTErr_Created, 201, "Created", "created.multi"},
        {HTErr_Accepted, 202, "Accepted", "accepted.multi"},
        {HTErr_Partial, 203, "Partial Information", "partial.multi"},
        {HTErr_NoResponse, 204, "No Response", "no_response.multi"},
        {HTErr_Moved, 301, "Moved", "moved.multi"},
        {HTErr_Found, 302, "Found", "found.multi"},
        {HTErr_Method, 303, "Method", "method.multi"},
        {HTErr_NotModified, 304, "Not Modified Since", "not_modified.multi"},
        {HTErr_BadRequest, 400, "Invalid Request", "bad_request.multi"},
        {HTErr_Unauthorized, 401, "Unauthorized Access Denied", "unauthorized.multi"},
        {HTErr_PaymentRequired, 402, "Payment Required", "payment.multi"},
        {HTErr_Forbidden, 403, "Access forbidden", "forbidden.multi"},
        {HTErr_NotFound, 404, "No Match Found for", "not_found.multi"},
        {HTErr_Internal, 500, "Can't Access Document", "internal.multi"},
        {HTErr_NotImplemented, 501, "Command not Implemented", "not_implem.multi"},
        {HTErr_Separator, 0, "-------------------------", "----------------------------------"},
        {HTErr_NoRemoteHost, 0, "Can't locate remote host", "host.multi"},
        {HTErr_NoHostName, 0, "No host name found", "host.multi"},
        {HTErr_FTPServer, 0, "FTP-server replies", "ftp.multi"},
        {HTErr_FTPNoReply, 0, "FTP-server doesn't reply", "no_server.multi"},
        {HTErr_TimedOut, 0, "Server timed out", "time_out.multi"},
        {HTErr_GopherServer, 0, "Gopher-server replies", "gopher.multi"},
        {HTErr_Interrupted, 0, "Data transfer interrupted", "interrupt.multi"},
        {HTErr_ConnectInterrupted, 0, "Connection establishment interrupted", "interrupt.multi"},
        {HTErr_CSOServer, 0, "CSO-server replies", "cso.multi"},
        {HTErr_BadReply, 0, "Bad, Incomplete, or Unknown  Response", "bad_reply.multi"},
        {HTErr_NewsServer, 0, "News-server replies", "news.multi"},
        {HTErr_FileToFTP, 0,
         "Trying `ftp://' instead of `file://'. ANY OLD URL STILL USING WRONG ACCESS METHOD WILL BE "
         "OBSOLETE IN THE NEXT MAJOR RELEASE!",
         "ftpfile.multi"},
        {HTErr_TooManyRedirections, 0, "Too many redirections", "redirections.multi"},
        {HTErr_WAISOverflow, 0, "Response from WAIS Server too Large - Extra lines ignored", "wais.multi"},
        {HTErr_WAISNoData, 0, "WAIS-server doesn't return any data", "wais.multi"},
        {HTErr_WAISNoConnect, 0, "Can't connect to WAIS-server", "wais.multi"},
        {HTErr_System, 0, "System call `%s' failed: ", "system.multi"},
    };
    EXPECT_EQ(HTErr_Elements, 34);
    EXPECT_EQ(HTErr_System, 33);
    // Asserted rather than expected, since the loop below indexes error_info by each row's
    // element.
    ASSERT_EQ(std::size(rows), static_cast<size_t>(HTErr_Elements));
    for (const auto& r : rows) {
        // &r - rows is the row's index, so each element constant must equal its position, e.g.
        // HTErr_NotFound at index 13.
        EXPECT_EQ(r.element, &r - rows) << "element numbers follow the table order";
        EXPECT_EQ(error_info[r.element].code, r.code) << r.element;
        EXPECT_STREQ(error_info[r.element].msg, r.msg) << r.element;
        EXPECT_STREQ(error_info[r.element].url, r.help) << r.element;
    }
    for (int e = 0; e < HTErr_Elements; ++e) {
        // Only elements before HTErr_Separator carry an HTTP code; the separator and every element
        // after it have code 0.
        EXPECT_EQ(error_info[e].code != 0, e < HTErr_Separator) << e;
        EXPECT_NE(error_info[e].msg, nullptr);
        EXPECT_NE(error_info[e].url, nullptr);
    }
}

TEST(HTError, EntriesAreNumberedAndParametersCopied) {
    HTRequest r{};
    // HTErrorAdd returns the element negated: HTErr_NotFound is 13, giving -13. A par_length of 0
    // takes the length from the string, so "/missing" is stored with length 8.
    EXPECT_EQ(HTErrorAdd(&r, HTSev_Fatal, NO, HTErr_NotFound, "/missing", 0, "HTLoadFile"), -13);
    // With an explicit length of 3 only "abc" of "abcdef" is copied; HTErr_Moved is 5, so the
    // result is -5.
    EXPECT_EQ(HTErrorAdd(&r, HTSev_Warning, NO, HTErr_Moved, "abcdef", 3, nullptr), -5);
    EXPECT_EQ(HTErrorAdd(&r, HTSev_Info, YES, HTErr_OK, nullptr, 0, nullptr), 0);
    ASSERT_EQ(HTList_count(r.error_stack), 3);

    // Handles count from 0 in insertion order, so the oldest entry, at position 2, has handle 0.
    EXPECT_EQ(entry(r, 2)->handle, 0);
    EXPECT_STREQ(entry(r, 2)->par, "/missing");
    EXPECT_EQ(entry(r, 2)->par_length, 8);
    EXPECT_STREQ(entry(r, 2)->where, "HTLoadFile");
    EXPECT_EQ(entry(r, 1)->handle, 1);
    EXPECT_STREQ(entry(r, 1)->par, "abc");  // exactly three bytes, terminated
    EXPECT_EQ(entry(r, 1)->par_length, 3);
    EXPECT_EQ(entry(r, 0)->handle, 2);
    // A null parameter stays null rather than becoming an empty copy.
    EXPECT_EQ(entry(r, 0)->par, nullptr);
    EXPECT_EQ(entry(r, 0)->ignore, YES);

    HTErrorFree(&r);
    // Freeing nulls the list pointer, which is what lets the next add start a new stack at handle
    // 0.
    EXPECT_EQ(r.error_stack, nullptr);
    HTErrorAdd(&r, HTSev_Fatal, NO, HTErr_Internal, nullptr, 0, nullptr);
    EXPECT_EQ(entry(r, 0)->handle, 0);  // numbering starts again
    HTErrorFree(&r);
    HTErrorFree(&r);  // empty stack: nothing to do
}

TEST(HTError, ParametersMayHoldNulBytes) {
    HTRequest r{};
    // Length 3 covers 'a', the embedded NUL and 'b'; the copy must not stop at the first NUL.
    HTErrorAdd(&r, HTSev_Fatal, NO, HTErr_BadReply, "a\0b", 3, nullptr);
    EXPECT_EQ(entry(r, 0)->par_length, 3);
    // Comparing 4 bytes also checks the terminator written after the three copied bytes.
    EXPECT_EQ(memcmp(entry(r, 0)->par, "a\0b", 4), 0);
    HTErrorFree(&r);
}

TEST(HTError, SystemCallFailuresCarryTheErrnoText) {
    HTRequest r{};
    // errno is set just before the call because HTErrorSys reads it to build the message.
    errno = ECONNREFUSED;
    // The entry uses HTErr_System, element 33, so the result is -33.
    EXPECT_EQ(HTErrorSys(&r, HTSev_Fatal, NO, "connect"), -33);
    ASSERT_NE(entry(r, 0), nullptr);
    EXPECT_EQ(entry(r, 0)->element, HTErr_System);
    // The table's format with the call name put in for %s, followed by strerror of the saved
    // errno.
    EXPECT_EQ(std::string(entry(r, 0)->par), std::string("System call `connect' failed: ") + strerror(ECONNREFUSED));
    EXPECT_STREQ(entry(r, 0)->where, "connect");

    errno = EBADF;
    // A null call name is replaced by a fixed text in the message, while where stays null.
    HTErrorSys(&r, HTSev_NonFatal, YES, nullptr);
    EXPECT_EQ(std::string(entry(r, 0)->par),
              std::string("System call `Unspecified System Call' failed: ") + strerror(EBADF));
    EXPECT_EQ(entry(r, 0)->where, nullptr);
    HTErrorFree(&r);
}

TEST(HTError, NullRequestsAreRefused) {
    // A null request makes both adders return -1; the remaining calls must simply return.
    EXPECT_EQ(HTErrorAdd(nullptr, HTSev_Fatal, NO, HTErr_NotFound, "x", 0, nullptr), -1);
    EXPECT_EQ(HTErrorSys(nullptr, HTSev_Fatal, NO, "read"), -1);
    HTErrorFree(nullptr);
    HTErrorIgnore(nullptr, 0);
    HTErrorIgnoreLast(nullptr);
}

TEST(HTError, IgnoringByHandleAndLast) {
    HTRequest r{};
    HTErrorIgnoreLast(&r);  // no stack: nothing happens
    for (int e : {HTErr_NotFound, HTErr_Forbidden, HTErr_Internal})
        HTErrorAdd(&r, HTSev_Fatal, NO, e, nullptr, 0, nullptr);
    // No entry has handle 7, so nothing is marked.
    HTErrorIgnore(&r, 7);  // no such handle
    for (int i = 0; i < 3; ++i) EXPECT_EQ(entry(r, i)->ignore, NO);
    // Handle 1 belongs to the second entry added, HTErr_Forbidden, which sits at position 1.
    HTErrorIgnore(&r, 1);
    EXPECT_EQ(entry(r, 1)->ignore, YES);
    // IgnoreLast marks the newest entry, HTErr_Internal at position 0, leaving the oldest
    // untouched.
    HTErrorIgnoreLast(&r);
    EXPECT_EQ(entry(r, 0)->ignore, YES);
    EXPECT_EQ(entry(r, 2)->ignore, NO);
    HTErrorFree(&r);
}

// A caller learns why a load failed from its stack: only fatal entries
// count, of the element asked for or, with a negative one, of any.
TEST(HTError, FatalEntriesAreFoundByElement) {
    HTRequest r{};
    // An empty stack or a null request reports no fatal entry.
    EXPECT_EQ(HTErrorHasFatal(&r, -1), NO);
    EXPECT_EQ(HTErrorHasFatal(nullptr, -1), NO);
    HTErrorAdd(&r, HTSev_Warning, NO, HTErr_Interrupted, nullptr, 0, nullptr);
    HTErrorAdd(&r, HTSev_Info, NO, HTErr_Found, nullptr, 0, nullptr);
    EXPECT_EQ(HTErrorHasFatal(&r, HTErr_Interrupted), NO);
    EXPECT_EQ(HTErrorHasFatal(&r, -1), NO);
    HTErrorAdd(&r, HTSev_Fatal, NO, HTErr_BadReply, nullptr, 0, nullptr);
    // A later Info entry sits on top of the fatal one, so the lookup must search past the newest
    // entry.
    HTErrorAdd(&r, HTSev_Info, NO, HTErr_Found, nullptr, 0, nullptr);
    EXPECT_EQ(HTErrorHasFatal(&r, HTErr_Interrupted), NO);
    EXPECT_EQ(HTErrorHasFatal(&r, HTErr_BadReply), YES);
    EXPECT_EQ(HTErrorHasFatal(&r, -1), YES);
    HTErrorFree(&r);
}

TEST(HTError, ShowMaskSelectsBySeverityAndIgnore) {
    ASSERT_EQ(HTErrorShowMask, 0x13);
    struct Case { int severity; BOOL ignore; int mask; BOOL shown; };
    // With 0x13 fatal and non-fatal entries show and warnings and info do not; an ignored entry is
    // hidden unless 0x40 is added, as 0x53 shows, and 0x08 alone lets an info entry through.
    const Case cases[] = {
        {HTSev_Fatal, NO, 0x13, YES},
        {HTSev_NonFatal, NO, 0x13, YES},
        {HTSev_Warning, NO, 0x13, NO},
        {HTSev_Info, NO, 0x13, NO},
        {HTSev_Fatal, YES, 0x13, NO},
        {HTSev_Fatal, YES, 0x53, YES},
        {HTSev_Info, NO, 0x08, YES},
    };
    for (const auto& c : cases) {
        HTErrorShowMask = c.mask;
        HTErrorInfo info{};
        info.severity = c.severity;
        info.ignore = c.ignore;
        EXPECT_EQ(HTErrorShown(&info), c.shown) << c.severity << " " << int(c.ignore) << " " << c.mask;
    }
    // Restores the shared global so later tests see the default mask.
    HTErrorShowMask = 0x13;
}

TEST(HTError, PrefixIsSetOnlyByANonEmptyString) {
    EXPECT_EQ(HTErrorGetPrefix(), nullptr);
    // Neither an empty string nor null replaces the current prefix.
    HTErrorSetPrefix("");
    HTErrorSetPrefix(nullptr);
    EXPECT_EQ(HTErrorGetPrefix(), nullptr);
    HTErrorSetPrefix("http://h.dom/help/");
    EXPECT_STREQ(HTErrorGetPrefix(), "http://h.dom/help/");
    // The stored prefix is released with free and the global cleared, so no prefix outlives the
    // test.
    free(HTErrorPrefix);
    HTErrorPrefix = nullptr;
}
