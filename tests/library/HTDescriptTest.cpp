/*
 * Tests reading a directory's .kiv_descript file into a list of name templates with their
 * descriptions, looking a file's description up in that list, and peeking at an HTML file's title
 * as a fallback description. The fixture gives each test a fresh temporary directory, saves and
 * restores the global HTDirSettings around it, and frees whatever list the test left in list_.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "HTAtom.h"
#include "HTDescript.h"
#include "HTDirBrw.h"
#include "TestUtil.h"

namespace {

// list_ may still be null at TearDown when a test never reads a list; HTFreeDescriptions accepts
// null, as the missing-file test shows.
class HTDescriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = HTDirSettings;
        ASSERT_TRUE(tmp_.made());
        dir_ = tmp_.path();
    }
    void TearDown() override {
        HTDirSettings = saved_;
        HTFreeDescriptions(list_);
    }
    // The description of a file, "(none)" for NULL.
    std::string describe(const char* name, const char* type = "text/plain") {
        const char* d = HTGetDescription(list_, dir_.c_str(), name, HTAtom_for(type));
        return d ? d : "(none)";
    }
    TempDir tmp_{"htdescript"};
    std::string dir_;
    HTList* list_ = nullptr;
    struct HTDirSettings saved_;
};

TEST_F(HTDescriptTest, ReadsDescriptionLinesLastOneWinning) {
    write_file(tmp_.join(".kiv_descript"),
               "Description a.html Start page\r\n"
               "description *.gif Picture\r\n"
               "# Description x.gif Not a description line\r\n"
               "Description b.txt\r\n"
               "   \tDESCRIPTION c.txt   Text  with  blanks  \r\n"
               "Dx d.txt Any word beginning with d counts\r\n"
               "Description\r\n"
               "\r\n"
               "Description a.html Home\r\n");
    // Five entries are kept: both a.html lines, *.gif, c.txt and d.txt. The comment line, the
    // b.txt line without text and the bare keyword add none, and the lookup returns the later
    // a.html line.
    list_ = HTReadDescriptions(dir_.c_str());
    ASSERT_NE(list_, nullptr);
    EXPECT_EQ(HTList_count(list_), 5);
    EXPECT_EQ(describe("a.html"), "Home");
    EXPECT_EQ(describe("x.gif"), "Picture");
    EXPECT_EQ(describe("b.txt"), "(none)");
    // Blanks before the keyword are skipped, but blanks inside the text and at its end are kept;
    // only the CR LF is stripped.
    EXPECT_EQ(describe("c.txt"), "Text  with  blanks  ");
    EXPECT_EQ(describe("d.txt"), "Any word beginning with d counts");
    EXPECT_EQ(describe("x.GIF"), "(none)");  // templates compare with case
    // A null directory or a null file name gives no description even when the list matches.
    EXPECT_EQ(HTGetDescription(list_, nullptr, "a.html", nullptr), nullptr);
    EXPECT_EQ(HTGetDescription(list_, dir_.c_str(), nullptr, nullptr), nullptr);

    // A directory name that ends with '/' names the same file.
    HTList* again = HTReadDescriptions((dir_ + "/").c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(HTList_count(again), 5);
    HTFreeDescriptions(again);
}

TEST_F(HTDescriptTest, LongLinesAreReadIn255BytePieces) {
    const std::string text(300, 'x');
    write_file(tmp_.join(".kiv_descript"), "Description long.txt " + text + "\nDescription short.txt s\n");
    list_ = HTReadDescriptions(dir_.c_str());
    ASSERT_NE(list_, nullptr);
    // The first piece holds 255 bytes: 21 of them before the text.
    EXPECT_EQ(describe("long.txt"), std::string(255 - 21, 'x'));
    EXPECT_EQ(describe("short.txt"), "s");
    // The rest of the long line, 300 − 234 = 66 bytes of x, begins with no d, so the count stays
    // at two entries.
    EXPECT_EQ(HTList_count(list_), 2);
}

TEST_F(HTDescriptTest, MissingOrSpecialDescriptionFilesGiveNoList) {
    // No directory, a directory without the file, and a directory that does not exist all give
    // null, not an empty list.
    EXPECT_EQ(HTReadDescriptions(nullptr), nullptr);
    EXPECT_EQ(HTReadDescriptions(dir_.c_str()), nullptr);
    EXPECT_EQ(HTReadDescriptions((dir_ + "/nowhere").c_str()), nullptr);
    HTFreeDescriptions(nullptr);

    // A FIFO or a directory in place of the file is not read (and a FIFO
    // without writer must not block the listing).
    alarm(20);
    // The alarm set just above ends the test program after 20 seconds if opening the FIFO blocks,
    // instead of hanging the run.
    ASSERT_EQ(mkfifo((dir_ + "/.kiv_descript").c_str(), 0644), 0);
    EXPECT_EQ(HTReadDescriptions(dir_.c_str()), nullptr);
    ASSERT_EQ(unlink((dir_ + "/.kiv_descript").c_str()), 0);
    ASSERT_EQ(mkdir((dir_ + "/.kiv_descript").c_str(), 0755), 0);
    EXPECT_EQ(HTReadDescriptions(dir_.c_str()), nullptr);
    alarm(0);

    // An empty file gives an empty list.
    ASSERT_EQ(rmdir((dir_ + "/.kiv_descript").c_str()), 0);
    // A file with only a comment line gives an empty list, unlike a missing file, which gives
    // null.
    write_file(tmp_.join(".kiv_descript"), "# nothing here\n");
    list_ = HTReadDescriptions(dir_.c_str());
    ASSERT_NE(list_, nullptr);
    EXPECT_TRUE(HTList_isEmpty(list_));
}

TEST_F(HTDescriptTest, PeeksAtHtmlTitles) {
    struct Case {
        const char* name;
        std::string content;
        const char* want;  // NULL: no title
    };
    // The title is looked for only in the first 200 bytes: with 189 blanks the tag ends at 189 + 7
    // = 196, leaving 4 bytes of text, "Cut "; with 200 blanks it lies past the limit. Leading
    // white space is dropped, each run of white space inside or at the end, line ends included,
    // becomes one blank, and the tag name ignores case; "< title>" is no tag.
    const Case cases[] = {
        {"a.html", "<html><head><title>  My\n  Page </title></head>", "My Page "},
        {"b.html", "<TITLE>Upper</TITLE>", "Upper"},
        {"c.html", "<TiTlE>\tMixed\r\n\r\ncase</tItLe>", "Mixed case"},
        {"d.html", "<title></title>", ""},
        {"e.html", "<title>No end tag here", "No end tag here"},
        {"f.html", "<html>no title</html>", nullptr},
        {"g.html", std::string(200, ' ') + "<title>Too late</title>", nullptr},
        {"h.html", std::string(189, ' ') + "<title>Cut off at 200", "Cut "},
        {"i.html", "", nullptr},
        {"j.html", "< title>x</title><title>y</title>", "y"},
    };
    for (const Case& c : cases) write_file(tmp_.join(c.name), c.content);
    for (const Case& c : cases) {
        const char* got = HTPeekTitle(dir_.c_str(), c.name);
        if (c.want)
            EXPECT_STREQ(got, c.want) << c.name;
        else
            EXPECT_EQ(got, nullptr) << c.name << ": " << got;
    }
    // A missing file, a null directory and a null name each give null.
    EXPECT_EQ(HTPeekTitle(dir_.c_str(), "missing.html"), nullptr);
    EXPECT_EQ(HTPeekTitle(nullptr, "a.html"), nullptr);
    EXPECT_EQ(HTPeekTitle(dir_.c_str(), nullptr), nullptr);

    alarm(20);
    // A FIFO named like a page must not be opened for reading; the alarm ends the program should
    // it block.
    ASSERT_EQ(mkfifo((dir_ + "/pipe.html").c_str(), 0644), 0);
    EXPECT_EQ(HTPeekTitle(dir_.c_str(), "pipe.html"), nullptr);
    alarm(0);
}

TEST_F(HTDescriptTest, TitlesServeOnlyHtmlFilesWithoutDescriptionLine) {
    write_file(tmp_.join("page.html"), "<title>The title</title>");
    write_file(tmp_.join("other.html"), "<title>Other title</title>");
    write_file(tmp_.join(".kiv_descript"), "Description other.html From the file\n");
    list_ = HTReadDescriptions(dir_.c_str());
    // With html_titles on, a file of type text/html without a description line gets its title; the
    // type is compared without case and its parameters are ignored, and a description line still
    // wins over the title.
    HTDirSettings.html_titles = YES;
    EXPECT_EQ(describe("page.html", "text/html"), "The title");
    EXPECT_EQ(describe("page.html", "Text/HTML; charset=utf-8"), "The title");
    EXPECT_EQ(describe("other.html", "text/html"), "From the file");
    EXPECT_EQ(describe("page.html", "text/plain"), "(none)");
    // With a null list and a null type nothing is returned, although page.html has a title.
    const char* none = HTGetDescription(nullptr, dir_.c_str(), "page.html", nullptr);
    EXPECT_EQ(none, nullptr);
    HTDirSettings.html_titles = NO;
    EXPECT_EQ(describe("page.html", "text/html"), "(none)");
    EXPECT_EQ(describe("other.html", "text/html"), "From the file");
}

}  // namespace
