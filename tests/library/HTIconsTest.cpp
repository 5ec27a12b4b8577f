/*
 * Tests the tables a directory listing draws its icons from: icons chosen by file mode, content
 * type and encoding; ALT strings padded to one shared width; hrefs chosen by file-name suffix; and
 * the single icons (blank, unknown, parent, directory) kept in global slots. Every call changes
 * process-wide state, so the fixture saves and restores HTDirSettings and empties the icon tables
 * around each test. Brackets are on unless a case turns them off. url_of and alt_of turn lookup
 * results into strings, so that no icon, no URL and no ALT each print distinctly.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "HTAtom.h"
#include "HTDirBrw.h"
#include "HTIcons.h"

namespace {

class HTIconsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved before anything changes, so TearDown can put back brackets and any other setting a
        // case altered.
        saved_ = HTDirSettings;
        HTIcons_reset();
        HTDirSettings.brackets = YES;
    }
    void TearDown() override {
        HTIcons_reset();
        HTDirSettings = saved_;
    }
    struct HTDirSettings saved_;
};

std::string url_of(const HTIcon* icon) { return icon ? (icon->icon_url ? icon->icon_url : "(no url)") : "(none)"; }
std::string alt_of(const HTIcon* icon) { return icon && icon->alt ? icon->alt : "(no alt)"; }

// Passes null through, so a case can mean "no type" or "no encoding".
HTAtom* atom(const char* s) { return s ? HTAtom_for(s) : nullptr; }

TEST_F(HTIconsTest, StandardSetChoosesByTypeThenEncoding) {
    // A null prefix gives the "/internal-icon/" URLs expected below.
    HTStdIconInit(nullptr);
    struct Case {
        mode_t mode;
        const char* type;
        const char* encoding;
        const char* url;
        const char* alt;
    };
    // A directory mode picks the directory icon whatever the type. A symlink or FIFO gets the
    // unknown icon even for an HTML type, since only regular files are matched by type or
    // encoding.
    const Case cases[] = {
        {S_IFREG | 0644, "text/html", nullptr, "/internal-icon/text.xbm", "TXT"},
        {S_IFREG | 0644, "image/gif", nullptr, "/internal-icon/image.xbm", "IMG"},
        {S_IFREG | 0644, "application/postscript", nullptr, "/internal-icon/unknown.xbm", "(no alt)"},
        {S_IFREG | 0644, nullptr, "x-gzip", "/internal-icon/compressed.xbm", "GZP"},
        // The encoding icon was installed later, so it is met first.
        {S_IFREG | 0644, "text/plain", "x-gzip", "/internal-icon/compressed.xbm", "GZP"},
        {S_IFREG | 0644, "multipart/x-tar", "binary", "/internal-icon/tar.xbm", "TAR"},
        {S_IFREG | 0644, nullptr, "binary", "/internal-icon/binary.xbm", "BIN"},
        {S_IFREG | 0644, nullptr, nullptr, "/internal-icon/unknown.xbm", "(no alt)"},
        {S_IFDIR | 0755, "text/html", nullptr, "/internal-icon/directory.xbm", "DIR"},
        {S_IFLNK | 0777, "text/html", nullptr, "/internal-icon/unknown.xbm", "(no alt)"},
        {S_IFIFO | 0644, "text/html", nullptr, "/internal-icon/unknown.xbm", "(no alt)"},
    };
    for (const Case& c : cases) {
        HTIcon* icon = HTGetIcon(c.mode, atom(c.type), atom(c.encoding));
        // Labels each failure with its type and encoding, using "-" for null.
        SCOPED_TRACE(std::string(c.type ? c.type : "-") + " " + (c.encoding ? c.encoding : "-"));
        EXPECT_EQ(url_of(icon), c.url);
        EXPECT_EQ(alt_of(icon), c.alt);
    }
    // The single icons of the set.
    EXPECT_EQ(url_of(icon_blank), "/internal-icon/blank.xbm");
    EXPECT_EQ(url_of(icon_parent), "/internal-icon/back.xbm");
    EXPECT_EQ(alt_of(icon_parent), "UP");
}

TEST_F(HTIconsTest, TemplatesMatchEitherTypesOrEncodings) {
    HTAddIcon("/enc.xbm", "ENC", "text");      // no '/': an encoding template
    HTAddIcon("/typ.xbm", "TYP", "x-*/gzip");  // with '/': a type template
    HTAddUnknownIcon("/unknown.xbm", nullptr);
    // A template without '/' applies only to encodings and one with '/' only to types. So "text"
    // given as a type, or "x-foo/gzip" given as an encoding, falls to the unknown icon.
    EXPECT_EQ(url_of(HTGetIcon(S_IFREG, atom("text"), nullptr)), "/unknown.xbm");
    EXPECT_EQ(url_of(HTGetIcon(S_IFREG, atom("x-foo/gzip"), nullptr)), "/typ.xbm");
    EXPECT_EQ(url_of(HTGetIcon(S_IFREG, nullptr, atom("text"))), "/enc.xbm");
    EXPECT_EQ(url_of(HTGetIcon(S_IFREG, nullptr, atom("x-foo/gzip"))), "/unknown.xbm");

    // The icon added last wins for the same template.
    HTAddIcon("/enc2.xbm", "E2", "te*");
    // "te*" was added after "text" and matches "text", so the later icon is found first.
    EXPECT_EQ(url_of(HTGetIcon(S_IFREG, nullptr, atom("text"))), "/enc2.xbm");
    // NULL URL or template adds nothing.
    HTAddIcon(nullptr, "X", "*");
    HTAddIcon("/x.xbm", "X", nullptr);
    EXPECT_EQ(url_of(HTGetIcon(S_IFREG, nullptr, atom("other"))), "/unknown.xbm");
}

TEST_F(HTIconsTest, TypeMatchTable) {
    struct Case {
        const char* tmplate;
        const char* type;
        BOOL want;
    };
    const Case cases[] = {
        {"text/*", "text/html", YES},     {"*/*", "application/x-foo", YES},
        {"*/html", "text/html", YES},     {"text/*", "image/gif", NO},
        {"text/*", "text", NO},           {"text", "text/html", NO},
        {"x-gzip", "x-gzip", YES},        {"x-*", "x-compress", YES},
        {"image/g*f", "image/gif", YES},  {"image/g*f", "image/jpeg", NO},
        {"Text/*", "text/html", NO},      {"text/plain", "text/plain", YES},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HTIcon_typeMatch(c.tmplate, c.type), c.want) << c.tmplate << " ~ " << c.type;
}

TEST_F(HTIconsTest, UnknownFallsBackToBlankThenNull) {
    // With no icons installed, lookups for files and directories give null. Once a blank icon
    // exists it serves both.
    EXPECT_EQ(HTGetIcon(S_IFREG, atom("text/html"), nullptr), nullptr);
    EXPECT_EQ(HTGetIcon(S_IFDIR, nullptr, nullptr), nullptr);
    HTAddBlankIcon("/blank.xbm", nullptr);
    EXPECT_EQ(url_of(HTGetIcon(S_IFREG, atom("text/html"), nullptr)), "/blank.xbm");
    EXPECT_EQ(url_of(HTGetIcon(S_IFDIR, nullptr, nullptr)), "/blank.xbm");
}

TEST_F(HTIconsTest, AltStringsShareOneWidth) {
    // In the standard set the longest ALT has three characters, so that is the width. Brackets add
    // two characters; without them, in_brackets NO pads with spaces in their place. For example,
    // "UP" gives " UP  ": a space, "UP", one pad space, and a space.
    HTStdIconInit("/icons");
    struct Case {
        BOOL brackets;
        const char* alt;
        BOOL in_brackets;
        const char* want;
    };
    const Case cases[] = {
        {YES, "DIR", YES, "[DIR]"}, {YES, "UP", YES, "[UP ]"}, {YES, nullptr, NO, "     "},
        {YES, "UP", NO, " UP  "},   {NO, "DIR", YES, "DIR"},   {NO, "UP", YES, "UP "},
        {NO, nullptr, NO, "   "},
    };
    for (const Case& c : cases) {
        HTDirSettings.brackets = c.brackets;
        EXPECT_STREQ(HTIcon_alt_string(c.alt, c.in_brackets), c.want)
            << (c.alt ? c.alt : "NULL") << " brackets " << int(c.brackets);
    }
    // A longer ALT widens every later string, also those of older icons.
    HTDirSettings.brackets = YES;
    // "POSTSCRIPT" has 10 characters, so "DIR" becomes 1 + 3 + 7 + 1 = 12 characters wide.
    HTAddIcon("/icons/ps.xbm", "POSTSCRIPT", "application/postscript");
    EXPECT_STREQ(HTIcon_alt_string("DIR", YES), "[DIR       ]");
    HTIcon_trackAlt("ELEVENCHARS");
    // Tracking 11 characters widens an empty ALT to 11 + 2 = 13 spaces. A null ALT is ignored, and
    // "X" never narrows the width: "[X          ]" still holds 11 characters inside the brackets.
    EXPECT_STREQ(HTIcon_alt_string(nullptr, NO), "             ");
    HTIcon_trackAlt(nullptr);
    HTIcon_trackAlt("X");
    EXPECT_STREQ(HTIcon_alt_string("X", YES), "[X          ]");
}

TEST_F(HTIconsTest, HrefsBySuffix) {
    // Only the last suffix is compared, with case. Null arguments add nothing, and a later href
    // for the same suffix wins.
    HTAddHref("/unzip", ".gz");
    HTAddHref("/show", ".Z");
    HTAddHref(nullptr, ".x");
    HTAddHref("/x", nullptr);
    ASSERT_NE(HTGetHref("a.tar.gz"), nullptr);
    EXPECT_STREQ(HTGetHref("a.tar.gz")->url, "/unzip");
    EXPECT_EQ(HTGetHref("README"), nullptr);
    EXPECT_EQ(HTGetHref("a.tar.GZ"), nullptr);  // compared with case
    EXPECT_EQ(HTGetHref("a.gz.tar"), nullptr);  // the last suffix only
    EXPECT_STREQ(HTGetHref("b.Z")->url, "/show");
    HTAddHref("/unzip2", ".gz");
    EXPECT_STREQ(HTGetHref("a.gz")->url, "/unzip2");
}

TEST_F(HTIconsTest, Prefixed) {
    // Joins with exactly one '/', whether or not the prefix ends in one. An empty prefix leaves
    // the name unchanged.
    EXPECT_STREQ(prefixed("/icons", "text.xbm"), "/icons/text.xbm");
    EXPECT_STREQ(prefixed("/icons/", "text.xbm"), "/icons/text.xbm");
    EXPECT_STREQ(prefixed("", "text.xbm"), "text.xbm");
    HTStdIconInit("http://h.dom/i");
    EXPECT_EQ(url_of(icon_dir), "http://h.dom/i/directory.xbm");
}

// A record may sit in several single-icon slots (the unknown icon standing in
// for the blank one, and so on); replacing or forgetting the icons frees each
// record once, and never one still in use.
TEST_F(HTIconsTest, SharedSingleIconsAreFreedOnce) {
    HTAddBlankIcon("/blank.xbm", "B");
    // Nothing matches, so the blank record fills the empty unknown slot and both slots now hold
    // the same pointer.
    HTIcon* shared = HTGetIcon(S_IFREG, nullptr, nullptr);  // the blank becomes the unknown icon
    ASSERT_EQ(shared, icon_blank);
    ASSERT_EQ(icon_unknown, icon_blank);
    icon_parent = icon_unknown;  // as the listing does when no parent icon is set

    // The old blank record is not freed here, because the unknown and parent slots still use it.
    HTAddBlankIcon("/blank2.xbm", nullptr);
    // The old record still serves as unknown and parent icon.
    EXPECT_EQ(url_of(HTGetIcon(S_IFREG, nullptr, nullptr)), "/blank.xbm");
    EXPECT_EQ(url_of(icon_parent), "/blank.xbm");
    // Replacing the unknown icon still leaves the parent slot holding the old record.
    HTAddUnknownIcon("/unknown.xbm", nullptr);
    EXPECT_EQ(url_of(icon_parent), "/blank.xbm");
    HTAddParentIcon("/back.xbm", "UP");  // the last slot lets go: freed here
    EXPECT_EQ(url_of(icon_parent), "/back.xbm");

    // Making the directory slot an alias too checks that reset frees a record shared by two slots
    // only once, and clears all four slots.
    icon_dir = icon_blank;
    HTIcons_reset();  // two slots, one record
    EXPECT_EQ(icon_blank, nullptr);
    EXPECT_EQ(icon_unknown, nullptr);
    EXPECT_EQ(icon_parent, nullptr);
    EXPECT_EQ(icon_dir, nullptr);
}

}  // namespace
