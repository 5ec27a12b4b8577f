/*
 * Tests the directory browser that turns a local directory, or the entries a remote listing
 * delivers through a callback, into an HTML page written to the request's output stream. Local
 * tests build real files under a temporary root with fixed sizes, modes and UTC times, list them
 * through HTBrowseDirectory and compare the captured page with a golden text or with chosen entry
 * lines. Each fixture resets the global HTDirSettings, the icons and the suffix tables; a
 * replacement lstat lets one test remove an entry between reading the directory and taking its
 * status. Other tests call the size, mode, header and page-part functions directly.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "HTAccess.h"
#include "HTAnchor.h"
#include "HTBTree.h"
#include "HTChunk.h"
#include "HTDirBrw.h"
#include "HTError.h"
#include "HTFile.h"
#include "HTIcons.h"
#include "HTMLGen.h"
#include "TestStreams.h"
#include "TestUtil.h"

// The listing's lstat, seen by the whole test program: while `vanishing` is
// set, the entry of that name is removed just before its status is taken,
// as if another program had removed it after the directory was read.
namespace {
std::string vanishing;
}  // namespace

// fstatat with AT_SYMLINK_NOFOLLOW gives lstat's result without calling this lstat again. While
// vanishing is empty, this is all it does.
extern "C" int lstat(const char* name, struct stat* st) {
    if (!vanishing.empty()) {
        const size_t n = strlen(name);
        // The pointer to the last vanishing.size() bytes of the name is compared by content with
        // the string, so "/gone" matches ".../d/gone" but not ".../d/gonex"; the unlink makes the
        // fstatat below fail as for a removed entry.
        if (n >= vanishing.size() && name + n - vanishing.size() == vanishing) unlink(name);
    }
    return fstatat(AT_FDCWD, name, st, AT_SYMLINK_NOFOLLOW);
}

namespace {

// The golden page of the fixture below (@ROOT@ stands for the temporary
// root). Long lines are broken by the generator at the blank before an
// attribute; the preformatted text itself stays whole.
const char kGoldenPage[] = R"PAGE(<HTML><HEAD><TITLE>Index of /pub</TITLE></HEAD><BODY><H1>
Index of /pub</H1><PRE>
Read me &amp; &lt;enjoy>

</PRE><PRE>
<IMG ALT="     "
SRC="/internal-icon/blank.xbm"> Name                   Last modified     Size Permission  Description              
<HR>
<IMG ALT="[UP ]" SRC="/internal-icon/back.xbm"> <A
HREF="pub/..">Parent directory</A>
<IMG ALT="[TXT]" SRC="/internal-icon/text.xbm"> <A
HREF="pub/a.txt">a.txt</A>                  03-Feb-01 04:05     0K -rw-r--r-- 
<IMG ALT="[TXT]" SRC="/internal-icon/text.xbm"> <A
HREF="pub/about.html">about.html</A>             31-Dec-99 23:59     1K -rw-r-S---  About us  
<A HREF="/unzip@ROOT@/pub/big.tar.gz"><IMG ALT="[GZP]"
SRC="/internal-icon/compressed.xbm"> </A><A
HREF="pub/big.tar.gz">big.tar.gz</A>             16-Jul-05 17:18   1.1M -rw-r--r-- 
<A HREF="/unzip@ROOT@/pub/file-name-exactly22.gz"><IMG
ALT="[GZP]" SRC="/internal-icon/compressed.xbm"> </A><A
HREF="pub/file-name-exactly22.gz">file-name-exactly22.gz</A> 19-Oct-08 20:21     1K -rw-r--r-- 
<IMG ALT="[BIN]" SRC="/internal-icon/binary.xbm"> <A
HREF="pub/huge.iso">huge.iso</A>               17-Aug-06 18:19   5.0G -rwsr-xr-x 
<IMG ALT="[TXT]" SRC="/internal-icon/text.xbm"> <A
HREF="pub/index.html">index.html</A>             09-Oct-02 08:07   999K -rw-rw-r--  Home &lt;page> &amp; more 
<IMG ALT="[   ]" SRC="/internal-icon/unknown.xbm"> <A
HREF="pub/link">link</A>                   22-Jan-11 23:24     1K lrwxrwxrwx 
<IMG ALT="[DIR]" SRC="/internal-icon/directory.xbm"> <A
HREF="pub/long-directory-name-22">long-directory-name->/</A> 23-Feb-12 00:25      - drwxr-xr-x 
<IMG ALT="[TXT]" SRC="/internal-icon/text.xbm"> <A
HREF="pub/my%20file%26x.txt">my file&amp;x.txt</A>          20-Nov-09 21:22     2K -rw-r--r-- 
<IMG ALT="[BIN]" SRC="/internal-icon/binary.xbm"> <A
HREF="pub/notes">notes</A>                  12-Nov-03 13:14     1K -rw------- 
<IMG ALT="[   ]" SRC="/internal-icon/unknown.xbm"> <A
HREF="pub/pipe.html">pipe.html</A>              21-Dec-10 22:23     0K ?rw------- 
<IMG ALT="[BIN]" SRC="/internal-icon/binary.xbm"> <A
HREF="pub/README">README</A>                 01-Jan-01 00:00     1K -rw-r--r-- 
<IMG ALT="[DIR]" SRC="/internal-icon/directory.xbm"> <A
HREF="pub/subdir">subdir/</A>                24-Mar-13 01:26      - drwxrwxrwt 
<IMG ALT="[TXT]" SRC="/internal-icon/text.xbm"> <A
HREF="pub/this-is-a-very-long-file-name.txt">this-is-a-very-long-f></A> 18-Sep-07 19:20    10M -rw-r--r-- 
<IMG ALT="[IMG]" SRC="/internal-icon/image.xbm"> <A
HREF="pub/Zeta.gif">Zeta.gif</A>               15-Jun-04 16:17     2K -r--r--r--  Picture 
<HR>15 files
</PRE></BODY></HTML>
)PAGE";

// Wraps a text in single quotes for the shell; each quote inside becomes ' \' ' written without
// blanks (close, escaped quote, reopen), so it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// Runs a command; its exit status.
int run(const std::string& cmd) {
    // system returns a wait status; a command ended by a signal gives -1 rather than an exit code.
    int status = system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The standard output of a command.
std::string output_of(const std::string& cmd, int* status = nullptr) {
    std::string out;
    // The whole output is read before pclose, which waits for the command to end; a failed popen
    // gives an empty string and leaves *status unset.
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// The search goes on after the inserted text, so a replacement that itself holds the searched text
// is not replaced again.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
}

// Splits at '\n' and drops the newlines; a last line without one is kept, and a text ending in
// '\n' gives no empty last line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Lines of a page that hold the text.
std::vector<std::string> lines_with(const std::string& page, const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& l : lines_of(page))
        if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
}

// What xmllint's HTML parser says about a page (empty when all is well).
std::string xmllint_report(const std::string& page, const std::string& dir, int* status) {
    // The page goes to a file under the given directory and is removed once xmllint has read it;
    // stderr is joined to stdout so every message shows in the report.
    const std::string file = dir + "/page-for-xmllint.html";
    write_file(file, page);
    std::string report = output_of("/usr/bin/xmllint --html --noout " + shell_quote(file) + " 2>&1", status);
    unlink(file.c_str());
    return report;
}

// The result of one listing.
struct Listing {
    // What the browse function returned: HT_LOADED, or a negative error such as -HTErr_System.
    int status = 0;
    std::string page;
    bool ended = false;       // the output stream got free or abort
    // How many times the stream was aborted; the recording stream counts these apart from a plain
    // free.
    int aborts = 0;
    std::vector<int> errors;  // elements on the error stack, newest first
};

// A fixture directory under a fresh temporary root, with the settings, the
// suffixes and the icons of each test reset.
class HTDirBrwTest : public ::testing::Test {
protected:
    // TZ=UTC with tzset makes the times that touch sets in UTC show unchanged in the listing. The
    // suffixes give .html, .txt, .gif and .tar their types and .gz an encoding, which the golden
    // page's icons and links depend on.
    void SetUp() override {
        saved_ = HTDirSettings;
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_TRUE(tmp_.made());
        root_ = tmp_.path();
        HTIcons_reset();
        HTFile_resetSuffixes();
        HTAddType(".html", "text/html", nullptr, 1.0f);
        HTAddType(".txt", "text/plain", nullptr, 1.0f);
        HTAddType(".gif", "image/gif", nullptr, 1.0f);
        HTAddType(".tar", "multipart/x-tar", nullptr, 1.0f);
        HTAddEncoding(".gz", "x-gzip", 1.0f);
    }
    void TearDown() override {
        HTDirSettings = saved_;
        HTIcons_reset();
        HTFile_resetSuffixes();
    }

    std::string path(const std::string& name) const { return tmp_.join(name); }

    // A file of `size` bytes (sparse beyond its content) with this mode and
    // modification time ("YYYY-MM-DD hh:mm" in UTC).
    void make_file(const std::string& name, off_t size, mode_t mode, const char* date,
                   const std::string& content = {}) {
        // Without content, or with content shorter than size, truncate extends the file with a
        // hole instead of writing bytes, so a 5 GiB file costs no disk space; with content and
        // size 0 the content's own length stays. The mode is set after writing, so a read-only
        // mode cannot block the write.
        const std::string p = path(name);
        ASSERT_NO_FATAL_FAILURE(write_file(p, content));
        if (content.empty() || size > static_cast<off_t>(content.size())) {
            ASSERT_EQ(truncate(p.c_str(), size), 0) << p;
        }
        ASSERT_EQ(chmod(p.c_str(), mode), 0) << p;
        set_time(name, date);
    }
    void make_dir(const std::string& name, mode_t mode, const char* date) {
        const std::string p = path(name);
        // The directory is made 0755 and then given its mode with chmod, because mkdir's mode is
        // reduced by the umask.
        ASSERT_EQ(mkdir(p.c_str(), 0755), 0) << p;
        ASSERT_EQ(chmod(p.c_str(), mode), 0) << p;
        if (date) set_time(name, date);
    }
    void set_time(const std::string& name, const char* date) {
        // -h sets the time of a symbolic link itself rather than of its target; TZ=UTC makes -d
        // read the date as UTC.
        ASSERT_EQ(run("TZ=UTC touch -h -d " + shell_quote(date) + " " + shell_quote(path(name))), 0);
    }

    // Lists a directory for a request on `address`, the page captured through
    // the request's output stream.
    Listing list(const std::string& dir, const char* address) {
        // The output stream records what reaches it. If the browser neither freed nor aborted it,
        // it is freed here, so the stream has ended either way before the page and the error stack
        // are read and the request is deleted.
        Listing result;
        StreamRecord rec;
        HTRequest* request = HTRequest_new();
        request->anchor = HTAnchor_parent(HTAnchor_findAddress(address));
        request->output_stream = new RecordingStream(&rec);
        result.status = HTBrowseDirectory(request, dir.c_str());
        result.ended = rec.ended();
        result.aborts = rec.aborts;
        if (!rec.ended()) request->output_stream->free();
        result.page = rec.data;
        HTList* cur = request->error_stack;
        while (auto* e = static_cast<HTErrorInfo*>(HTList_nextObject(&cur))) result.errors.push_back(e->element);
        HTRequest_delete(request);
        return result;
    }

    TempDir tmp_{"htdirbrw"};
    std::string root_;
    struct HTDirSettings saved_;
};

// ---------------------------------------------------------------------------

TEST(HTDirSize, SizeTexts) {
    // Each size goes into a 6-column field followed by one blank; the '#' fill shows that the
    // eighth byte is untouched. Without bytes mode, 999 and 1000 bytes both show 1K and 1536 shows
    // 2K; the step from K to M lies between 1022977 and 1022978 bytes, and one decimal is shown up
    // to 9.9M, so 10380903 bytes already shows 10M. The largest off_t still fits as 8192P. In
    // bytes mode, sizes below 1000 are exact.
    const struct HTDirSettings saved = HTDirSettings;
    struct Case {
        off_t size;
        BOOL bytes;
        const char* want;
    };
    const Case cases[] = {
        {0, NO, "    0K"},
        {1, NO, "    1K"},
        {999, NO, "    1K"},
        {1000, NO, "    1K"},
        {1536, NO, "    2K"},
        {1022977, NO, "  999K"},
        {1022978, NO, "  1.0M"},
        {1048576, NO, "  1.1M"},
        {10380902, NO, "  9.9M"},
        {10380903, NO, "   10M"},
        {104857600, NO, "  100M"},
        {1048576000, NO, "  1.0G"},
        {4294967295LL, NO, "  4.0G"},
        // Sizes beyond 32 bits.
        {4294967296LL * 16, NO, "   64G"},
        {5368709120LL, NO, "  5.0G"},
        {1099511627776LL * 5, NO, "  5.0T"},
        {0x7fffffffffffffffLL, NO, " 8192P"},
        {999, YES, "   999"},
        {0, YES, "     0"},
        {1000, YES, "    1K"},
    };
    for (const Case& c : cases) {
        HTDirSettings.bytes = c.bytes;
        char field[16];
        memset(field, '#', sizeof field);
        HTDirSize(c.size, field, 6);
        // Seven bytes are compared: the six-column field and the blank after it.
        EXPECT_EQ(std::string(field, 7), std::string(c.want) + " ") << c.size;
        EXPECT_EQ(field[7], '#') << c.size;  // nothing written beyond the field and its blank
    }
    HTDirSettings = saved;
}

// Each entry's ten-character mode text is compared with what stat -c %A prints for the same path,
// covering set-id and sticky bits with and without the execute bit beneath them (s against S, t
// against T), directories and a symbolic link.
TEST_F(HTDirBrwTest, ModeStringsMatchStat) {
    struct Case {
        const char* name;
        bool dir;
        mode_t mode;
    };
    const Case cases[] = {
        {"plain", false, 0644},   {"private", false, 0600}, {"none", false, 0},
        {"all", false, 0777},     {"suid", false, 04755},   {"suid-noexec", false, 04644},
        {"sgid", false, 02755},   {"sgid-noexec", false, 02644}, {"sticky-file", false, 01755},
        {"everything", false, 07777}, {"dir", true, 0755}, {"tmp", true, 01777},
        {"sticky-noexec", true, 01776}, {"dir-sgid", true, 02750},
    };
    std::vector<std::string> names;
    for (const Case& c : cases) {
        if (c.dir)
            make_dir(c.name, c.mode, nullptr);
        else
            make_file(c.name, 0, c.mode, "2001-01-01 00:00");
        names.push_back(c.name);
    }
    ASSERT_EQ(symlink("plain", path("link").c_str()), 0);
    names.push_back("link");
    for (const std::string& n : names) {
        struct stat st;
        // This is the replacement lstat; with vanishing empty it only takes the status, so the
        // link itself, not its target, is described.
        ASSERT_EQ(lstat(path(n).c_str(), &st), 0);
        char got[11] = {};
        HTDirMode(st.st_mode, got);
        std::string want = output_of("stat -c %A " + shell_quote(path(n)));
        if (!want.empty() && want.back() == '\n') want.pop_back();
        EXPECT_EQ(std::string(got, 10), want) << n;
    }
    // Types the listing does not name.
    char got[11] = {};
    // A FIFO has no letter of its own in the listing's mode text and shows '?' in the first place.
    HTDirMode(S_IFIFO | 0644, got);
    EXPECT_STREQ(got, "?rw-r--r--");
}

// InitBody builds the header text that follows the name column from the show bits and the
// description settings; it is released with free. With descriptions on, the column holds as much
// of the word Description as max_description allows: 8 leaves "Descrip", 1 leaves only blanks.
TEST_F(HTDirBrwTest, ColumnHeader) {
    struct Case {
        HTDirShow show;
        BOOL descriptions;
        int max_description;
        const char* want;
    };
    const Case cases[] = {
        // The defaults: a columns text of 50 characters.
        {0x61, YES, 25, " Last modified     Size  Description              "},
        {0x7b, NO, 25, " Last modified     Size Permission Owner    Group    "},
        {0x00, NO, 25, " "},
        {0x00, YES, 8, "  Descrip "},
        {0x00, YES, 1, "   "},
    };
    for (const Case& c : cases) {
        HTDirSettings.show = c.show;
        HTDirSettings.descriptions = c.descriptions;
        HTDirSettings.max_description = c.max_description;
        char* header = InitBody();
        EXPECT_STREQ(header, c.want) << std::hex << c.show;
        free(header);
    }
}

// The fixture of the golden page: sizes, modes and times of every kind of
// entry the listing shows differently.
class HTDirBrwGolden : public HTDirBrwTest {
protected:
    // Every kind of entry whose line differs: a hidden file, set-group-id without group execute
    // (S), set-user-id, a 5 GiB sparse file, names of exactly 22 and of more columns, a name
    // needing escapes, a FIFO, a symlink, and directories with a long name and with the sticky
    // bit. subdir's time is set after its file is made, since adding the file changes the
    // directory's time.
    void SetUp() override {
        HTDirBrwTest::SetUp();
        alarm(60);  // the fixture holds a FIFO: a listing that blocks on it ends the program
        ASSERT_EQ(mkdir(path("pub").c_str(), 0755), 0);
        make_file("pub/README", 0, 0644, "2001-01-01 00:00", "Read me & <enjoy>\n");
        // index.html is described twice and the later line wins; notes has no text and so no
        // description; *.gif gives Zeta.gif "Picture".
        make_file("pub/.kiv_descript", 0, 0644, "2001-01-01 00:00",
                  "Description index.html Start page\r\n"
                  "Description *.gif Picture\r\n"
                  "# a comment\r\n"
                  "Description notes\r\n"
                  "Description index.html Home <page> & more\r\n");
        make_file("pub/.hidden", 10, 0644, "2001-01-01 00:00");
        make_file("pub/a.txt", 0, 0644, "2001-02-03 04:05");
        // about.html has no description line, so the golden page shows its title, reduced to
        // "About us ".
        make_file("pub/about.html", 0, 02640, "1999-12-31 23:59",
                  "<html><head><title>  About\r\n  us </title></head></html>\n");
        make_file("pub/index.html", 1022977, 0664, "2002-10-09 08:07");
        make_file("pub/notes", 999, 0600, "2003-11-12 13:14");
        make_file("pub/Zeta.gif", 1536, 0444, "2004-06-15 16:17");
        make_file("pub/big.tar.gz", 1048576, 0644, "2005-07-16 17:18");
        make_file("pub/huge.iso", 5368709120LL, 04755, "2006-08-17 18:19");
        make_file("pub/this-is-a-very-long-file-name.txt", 10380903, 0644, "2007-09-18 19:20");
        make_file("pub/file-name-exactly22.gz", 1, 0644, "2008-10-19 20:21");
        make_file("pub/my file&x.txt", 2048, 0644, "2009-11-20 21:22");
        ASSERT_EQ(mkfifo(path("pub/pipe.html").c_str(), 0600), 0);
        set_time("pub/pipe.html", "2010-12-21 22:23");
        ASSERT_EQ(symlink("a.txt", path("pub/link").c_str()), 0);
        set_time("pub/link", "2011-01-22 23:24");
        make_dir("pub/long-directory-name-22", 0755, "2012-02-23 00:25");
        make_dir("pub/subdir", 01777, nullptr);
        make_file("pub/subdir/inside", 1, 0644, "2001-01-01 00:00");
        set_time("pub/subdir", "2013-03-24 01:26");

        // With a null argument the icons are served under /internal-icon/, as the golden page
        // shows; HTAddHref makes each .gz entry's icon a link under /unzip, and the mode column is
        // added to the show bits.
        HTStdIconInit(nullptr);
        HTAddHref("/unzip", ".gz");
        HTDirSettings.show |= HT_DIR_SHOW_MODE;
    }
    void TearDown() override {
        alarm(0);
        HTDirBrwTest::TearDown();
    }
};

// Compared byte for byte, with the root put in for @ROOT@ because the /unzip links carry the
// directory's full path. .hidden and .kiv_descript are left out, giving 15 files, and the names
// are sorted without regard to case, so README falls between pipe.html and subdir.
TEST_F(HTDirBrwGolden, Page) {
    const Listing got = list(path("pub"), "http://www.test.dom/pub");
    ASSERT_EQ(got.status, HT_LOADED);
    EXPECT_TRUE(got.ended);
    EXPECT_EQ(got.aborts, 0);
    std::string want = kGoldenPage;
    replace_all(want, "@ROOT@", root_);
    EXPECT_EQ(got.page, want);
}

// Four pages must parse with no messages and exit status 0: the default page, every column with
// the README at the bottom, no columns at a site root, and names with quotes, ampersands and
// control bytes.
TEST_F(HTDirBrwGolden, PagesPassXmllint) {
    VEXA_NEED_PEER("/usr/bin/xmllint");
    std::vector<std::pair<std::string, std::string>> pages;
    pages.emplace_back("golden", list(path("pub"), "http://www.test.dom/pub").page);
    HTDirSettings.show = 0xFF;
    HTDirSettings.readme = 2;
    pages.emplace_back("all columns", list(path("pub"), "http://www.test.dom/pub/").page);
    HTDirSettings.show = 0;
    pages.emplace_back("no columns", list(path("pub/subdir"), "http://www.test.dom/").page);
    // Names that would break out of an attribute or a link.
    make_file("pub/a\"quote<b>&c.gz", 5, 0644, "2001-01-01 00:00");
    make_file("pub/tick'name.gz", 5, 0644, "2001-01-01 00:00");
    // Control bytes: a terminal escape, a bell, DEL and a form feed.
    make_file("pub/esc\x1b[2Jbell\x07" "del\x7f\x0c.txt", 5, 0644, "2001-01-01 00:00");
    HTDirSettings.show = HT_DIR_SHOW_ICON;
    pages.emplace_back("odd names", list(path("pub"), "http://www.test.dom/p%20q/").page);
    for (const auto& [what, page] : pages) {
        ASSERT_FALSE(page.empty()) << what;
        int status = -1;
        const std::string report = xmllint_report(page, root_, &status);
        EXPECT_EQ(report, "") << what << "\n" << page;
        EXPECT_EQ(status, 0) << what;
    }
}

// The DirAddHref link joins its URL, the directory and the name: each name
// stays inside one quoted, escaped attribute.
TEST_F(HTDirBrwGolden, DirAddHrefLinkIsEscaped) {
    // The blank, the double quote and '>' are percent-escaped in both the /unzip link and the
    // entry's own link, while the link text keeps them as they are.
    make_file("pub/x y\"z>.gz", 5, 0644, "2001-01-01 00:00");
    const Listing got = list(path("pub"), "http://www.test.dom/pub");
    ASSERT_EQ(got.status, HT_LOADED);
    const std::string want = "<A HREF=\"/unzip" + root_ + "/pub/x%20y%22z%3E.gz\">";
    EXPECT_NE(got.page.find(want), std::string::npos) << got.page;
    EXPECT_NE(got.page.find("HREF=\"pub/x%20y%22z%3E.gz\">x y\"z>.gz</A>"), std::string::npos);
}

// Read from the cases: access 0 forbids every listing, 1 lists only a directory holding
// .kiv_browsable, and 2 lists any. A refusal writes nothing, leaves the stream open and puts one
// HTErr_Forbidden on the error stack.
TEST_F(HTDirBrwGolden, AccessSettings) {
    struct Case {
        int access;
        bool browsable;
        int status;
    };
    const Case cases[] = {
        {0, false, -HTErr_Forbidden}, {0, true, -HTErr_Forbidden}, {1, false, -HTErr_Forbidden},
        {1, true, HT_LOADED},         {2, false, HT_LOADED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("access " + std::to_string(c.access) + (c.browsable ? " browsable" : ""));
        // Removes the marker left by an earlier case; when there is none the failed unlink is
        // ignored.
        unlink(path("pub/.kiv_browsable").c_str());
        if (c.browsable) make_file("pub/.kiv_browsable", 0, 0644, "2001-01-01 00:00");
        HTDirSettings.access = c.access;
        const Listing got = list(path("pub"), "http://www.test.dom/pub");
        EXPECT_EQ(got.status, c.status);
        if (c.status == HT_LOADED) {
            EXPECT_NE(got.page.find("15 files"), std::string::npos);
            EXPECT_TRUE(got.errors.empty());
        } else {
            EXPECT_EQ(got.page, "");
            EXPECT_FALSE(got.ended);
            EXPECT_EQ(got.errors, std::vector<int>{HTErr_Forbidden});
        }
    }
}

// readme 0 leaves the README out, 1 places it above the entries and 2 below them; its text is
// escaped and wrapped in a PRE of its own.
TEST_F(HTDirBrwGolden, ReadmePlacement) {
    const std::string readme = "<PRE>\nRead me &amp; &lt;enjoy>\n\n</PRE>";
    for (int where : {0, 1, 2}) {
        HTDirSettings.readme = where;
        const std::string page = list(path("pub"), "http://www.test.dom/pub").page;
        const size_t at = page.find(readme);
        const size_t listing = page.find("Parent directory");
        if (where == 0) {
            EXPECT_EQ(at, std::string::npos);
        } else {
            ASSERT_NE(at, std::string::npos) << where;
            EXPECT_EQ(at < listing, where == 1) << page;
        }
    }
    // Bottom: after the listing's end, before the body's.
    HTDirSettings.readme = 2;
    const std::string page = list(path("pub"), "http://www.test.dom/pub").page;
    EXPECT_NE(page.find("15 files\n</PRE>" + readme + "</BODY></HTML>\n"), std::string::npos) << page;
}

// A README that is a FIFO, a device or a directory is left out at once.
TEST_F(HTDirBrwGolden, SpecialReadmeIsNotRead) {
    // A blocked open or an endless read ends the test program (alarm set by the fixture).
    for (const char* kind : {"fifo", "device", "directory"}) {
        // Each kind takes the README's place; the listing must still load, with the column header
        // straight after the heading as if there were no README.
        unlink(path("pub/README").c_str());
        if (!strcmp(kind, "fifo"))
            ASSERT_EQ(mkfifo(path("pub/README").c_str(), 0644), 0);
        else if (!strcmp(kind, "device"))
            ASSERT_EQ(symlink("/dev/zero", path("pub/README").c_str()), 0);
        else
            ASSERT_EQ(mkdir(path("pub/README").c_str(), 0755), 0);
        const Listing got = list(path("pub"), "http://www.test.dom/pub");
        EXPECT_EQ(got.status, HT_LOADED) << kind;
        EXPECT_NE(got.page.find("Index of /pub</H1><PRE>\n<IMG"), std::string::npos) << kind << got.page;
        // The directory must go before the next kind can take its name, since unlink does not
        // remove directories.
        if (!strcmp(kind, "directory")) rmdir(path("pub/README").c_str());
    }
}

TEST_F(HTDirBrwTest, ShowBits) {
    ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
    make_file("d/b", 1, 0644, "2001-01-01 00:00");
    make_file("d/A", 1, 0644, "2001-01-01 00:00");
    make_file("d/.dot", 1, 0644, "2001-01-01 00:00");
    make_file("d/numeric", 1, 0644, "2001-01-01 00:00");
    // Owner and group 0 show as root; 54321 and 54322 have no names and show as numbers
    // right-aligned in their 8-column fields.
    ASSERT_EQ(chown(path("d/b").c_str(), 0, 0), 0);
    ASSERT_EQ(chown(path("d/A").c_str(), 0, 0), 0);
    ASSERT_EQ(chown(path("d/.dot").c_str(), 0, 0), 0);
    ASSERT_EQ(chown(path("d/numeric").c_str(), 54321, 54322), 0);  // ids without names
    // Descriptions are off so that the entry lines end after the chosen columns.
    HTDirSettings.descriptions = NO;

    struct Case {
        HTDirShow show;
        std::vector<std::string> want;  // the entry lines
    };
    // .dot appears only with HT_DIR_SHOW_HID; each name is padded to the width of the longest name
    // shown.
    const Case cases[] = {
        {0x00, {"<A HREF=\"d/A\">A</A>               ", "<A HREF=\"d/b\">b</A>               ",
                "<A HREF=\"d/numeric\">numeric</A>         "}},
        {HT_DIR_SHOW_CASE, {"<A HREF=\"d/A\">A</A>               ", "<A HREF=\"d/b\">b</A>               ",
                            "<A HREF=\"d/numeric\">numeric</A>         "}},
        {HT_DIR_SHOW_HID, {"<A HREF=\"d/.dot\">.dot</A>            ", "<A HREF=\"d/A\">A</A>               ",
                           "<A HREF=\"d/b\">b</A>               ", "<A HREF=\"d/numeric\">numeric</A>         "}},
        {HT_DIR_SHOW_OWNER | HT_DIR_SHOW_GROUP,
         {"<A HREF=\"d/A\">A</A>               root     root     ",
          "<A HREF=\"d/b\">b</A>               root     root     ",
          "<A HREF=\"d/numeric\">numeric</A>            54321    54322 "}},
        {HT_DIR_SHOW_GROUP | HT_DIR_SHOW_SIZE | HT_DIR_SHOW_MODE,
         {"<A HREF=\"d/A\">A</A>                   1K -rw-r--r-- root     ",
          "<A HREF=\"d/b\">b</A>                   1K -rw-r--r-- root     ",
          "<A HREF=\"d/numeric\">numeric</A>             1K -rw-r--r--    54322 "}},
    };
    for (const Case& c : cases) {
        HTDirSettings.show = c.show;
        const Listing got = list(path("d"), "http://h.dom/d/");
        ASSERT_EQ(got.status, HT_LOADED);
        std::vector<std::string> entries = lines_with(got.page, "<A HREF=\"d/");
        EXPECT_EQ(entries, c.want) << std::hex << c.show << "\n" << got.page;
    }
    // Case-sensitive sorting puts capitals first only when the names differ in case.
    make_file("d/C", 1, 0644, "2001-01-01 00:00");
    for (HTDirShow show : {HTDirShow(0), HT_DIR_SHOW_CASE}) {
        HTDirSettings.show = show;
        const Listing got = list(path("d"), "http://h.dom/d/");
        std::string order;
        // Offset 11 is the first letter of the name, just past the 11 characters of <A HREF="d/.
        for (const std::string& l : lines_with(got.page, "<A HREF=\"d/")) order += l.substr(11, 1);
        // Ignoring case, C falls between b and numeric; with case, capitals come before lower-case
        // letters.
        EXPECT_EQ(order, show ? "ACbn" : "AbCn");
    }
}

// Names equal but for case keep the directory's order when sorting ignores case.
TEST_F(HTDirBrwTest, EqualNamesKeepDirectoryOrder) {
    ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
    make_file("d/README", 1, 0644, "2001-01-01 00:00");
    make_file("d/readme", 1, 0644, "2001-01-01 00:00");
    make_file("d/ReadMe", 1, 0644, "2001-01-01 00:00");
    // readdir gives the file system's order; the listing must keep it for names that compare equal
    // without case.
    std::string directory_order;
    DIR* dp = opendir(path("d").c_str());
    while (dirent* de = readdir(dp))
        if (de->d_name[0] != '.') directory_order += std::string(de->d_name) + " ";
    closedir(dp);
    HTDirSettings.show = 0;
    HTDirSettings.readme = 0;
    const Listing got = list(path("d"), "http://h.dom/d/");
    std::string listed;
    // The names here are six letters long, so substr(11, 6) takes each whole.
    for (const std::string& l : lines_with(got.page, "<A HREF=\"d/")) listed += l.substr(11, 6) + " ";
    EXPECT_EQ(listed, directory_order);
}

// The name column is the longest name, a directory's '/' included, held between min_width and
// max_width. A name that does not fit is cut and ends in '>', and a directory keeps its '/' after
// that: at width 3, abcdef becomes "ab>" and dir/ becomes "d>/".
TEST_F(HTDirBrwTest, NameWidths) {
    ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
    make_dir("d/dir", 0755, "2001-01-01 00:00");
    make_file("d/abcdef", 1, 0644, "2001-01-01 00:00");
    HTDirSettings.show = 0;
    HTDirSettings.descriptions = NO;
    struct Case {
        int min_width, max_width;
        const char* header;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        // The longest name, within the bounds.
        {2, 22, "Name   ", {"<A HREF=\"d/abcdef\">abcdef</A> ", "<A HREF=\"d/dir\">dir/</A>   "}},
        // min_width wins over a smaller max_width.
        {10, 4, "Name       ", {"<A HREF=\"d/abcdef\">abcdef</A>     ", "<A HREF=\"d/dir\">dir/</A>       "}},
        {3, 3, "Nam ", {"<A HREF=\"d/abcdef\">ab></A> ", "<A HREF=\"d/dir\">d>/</A> "}},
        // Widths below 2 are taken as 2: a directory still shows ">/".
        {1, 1, "Na ", {"<A HREF=\"d/abcdef\">a></A> ", "<A HREF=\"d/dir\">>/</A> "}},
        {0, 0, "Na ", {"<A HREF=\"d/abcdef\">a></A> ", "<A HREF=\"d/dir\">>/</A> "}},
        {-5, -5, "Na ", {"<A HREF=\"d/abcdef\">a></A> ", "<A HREF=\"d/dir\">>/</A> "}},
    };
    for (const Case& c : cases) {
        HTDirSettings.min_width = c.min_width;
        HTDirSettings.max_width = c.max_width;
        const Listing got = list(path("d"), "http://h.dom/d/");
        ASSERT_EQ(got.status, HT_LOADED);
        EXPECT_EQ(lines_with(got.page, "<A HREF=\"d/"), c.want) << c.min_width << "/" << c.max_width;
        EXPECT_EQ(lines_with(got.page, "Na"), std::vector<std::string>{c.header});
    }
}

// Names are measured, padded and cut by the columns they take on the
// screen: "café menu.txt" is 13 columns of 14 bytes, a wide letter two.
TEST_F(HTDirBrwTest, NameWidthsAreColumnsOnTheScreen) {
    // é takes two bytes and one column, and each of the two wide letters takes two columns, so the
    // wide name is 2 + 2 + 4 = 8 columns: at 22 it is padded with 5 blanks plus the separator, and
    // at 5 both wide letters and '>' fill the column exactly.
    ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
    make_file("d/caf\xc3\xa9 menu.txt", 1, 0644, "2001-01-01 00:00");
    make_file("d/abc", 1, 0644, "2001-01-01 00:00");
    make_file("d/\xe6\x97\xa5\xe6\x9c\xac.txt", 1, 0644, "2001-01-01 00:00");
    HTDirSettings.show = 0;
    HTDirSettings.descriptions = NO;
    struct Case {
        int max_width;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {22,
         {"<A HREF=\"d/abc\">abc</A>           ", "<A HREF=\"d/caf%C3%A9%20menu.txt\">caf\xc3\xa9 menu.txt</A> ",
          "<A HREF=\"d/%E6%97%A5%E6%9C%AC.txt\">\xe6\x97\xa5\xe6\x9c\xac.txt</A>      "}},
        // Cut: a letter is never cut in two, and a wide one that does not
        // fit leaves its column blank.
        {5,
         {"<A HREF=\"d/abc\">abc</A>   ", "<A HREF=\"d/caf%C3%A9%20menu.txt\">caf\xc3\xa9></A> ",
          "<A HREF=\"d/%E6%97%A5%E6%9C%AC.txt\">\xe6\x97\xa5\xe6\x9c\xac></A> "}},
        {4,
         {"<A HREF=\"d/abc\">abc</A>  ", "<A HREF=\"d/caf%C3%A9%20menu.txt\">caf></A> ",
          "<A HREF=\"d/%E6%97%A5%E6%9C%AC.txt\">\xe6\x97\xa5></A>  "}},
    };
    for (const Case& c : cases) {
        HTDirSettings.min_width = 2;
        HTDirSettings.max_width = c.max_width;
        const Listing got = list(path("d"), "http://h.dom/d/");
        ASSERT_EQ(got.status, HT_LOADED);
        std::vector<std::string> lines = lines_with(got.page, "<A HREF=\"d/");
        // Both sides are sorted, since only the lines, not their order, are tested here.
        std::sort(lines.begin(), lines.end());
        std::vector<std::string> want = c.want;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(lines, want) << c.max_width;
    }
}

// The parent link is relative to the address's last segment: without a trailing slash it is that
// segment followed by "/..", with one it is "..", and at the site root there is none.
TEST_F(HTDirBrwTest, EmptyDirectoryAndParentLinks) {
    ASSERT_EQ(mkdir(path("empty").c_str(), 0755), 0);
    HTDirSettings.show = 0;
    HTDirSettings.descriptions = NO;
    struct Case {
        const char* address;
        const char* parent;  // NULL: none
    };
    const Case cases[] = {
        {"http://h.dom/", nullptr},
        {"http://h.dom/pub", "<A HREF=\"pub/..\">Parent directory</A>"},
        {"http://h.dom/pub/", "<A HREF=\"..\">Parent directory</A>"},
        {"http://h.dom/a%20b/c%3F", "<A HREF=\"c%3F/..\">Parent directory</A>"},
        // A last segment with a colon must not read as a scheme ("javascript:").
        {"http://h.dom/x/a:b", "<A HREF=\"./a:b/..\">Parent directory</A>"},
        {"ftp://h.dom/javascript:alert(1)%2F%2F", "<A HREF=\"./javascript:alert(1)%2F%2F/..\">Parent directory</A>"},
    };
    for (const Case& c : cases) {
        const Listing got = list(path("empty"), c.address);
        ASSERT_EQ(got.status, HT_LOADED);
        const std::vector<std::string> parents = lines_with(got.page, "Parent directory");
        if (c.parent)
            EXPECT_EQ(parents, std::vector<std::string>{c.parent}) << c.address;
        else
            EXPECT_TRUE(parents.empty()) << c.address;
        // An empty directory has no entry lines, so the footer reads Empty directory.
        EXPECT_NE(got.page.find("<HR>Empty directory\n</PRE></BODY></HTML>\n"), std::string::npos);
    }
    const Listing got = list(path("empty"), "http://h.dom/a%20b/");
    // The title shows the address's path with %20 decoded to a blank.
    EXPECT_NE(got.page.find("<TITLE>Index of /a b/</TITLE>"), std::string::npos) << got.page;
}

TEST_F(HTDirBrwTest, LinkBases) {
    ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
    make_file("d/f", 1, 0644, "2001-01-01 00:00");
    HTDirSettings.show = 0;
    HTDirSettings.descriptions = NO;
    // Relative names are read from the tree; the tests go on from where they were.
    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    // Restores the working directory even when an ASSERT returns from the test early.
    struct Back {
        const char* to;
        ~Back() { EXPECT_EQ(chdir(to), 0); }
    } back{here};
    ASSERT_EQ(chdir(root_.c_str()), 0);
    struct Case {
        std::string dir;
        const char* link;
    };
    // An absolute path links through its last part, d/f; a trailing slash gives ./f; and a path
    // relative to the working directory gives d/f as well.
    const Case cases[] = {
        {path("d"), "<A HREF=\"d/f\">f</A>"},
        {path("d") + "/", "<A HREF=\"./f\">f</A>"},
        {"d", "<A HREF=\"d/f\">f</A>"},
    };
    for (const Case& c : cases) {
        const Listing got = list(c.dir, "http://h.dom/d");
        EXPECT_EQ(got.status, HT_LOADED);
        EXPECT_NE(got.page.find(c.link), std::string::npos) << c.dir << "\n" << got.page;
    }
}

TEST_F(HTDirBrwTest, UnreadableDirectory) {
    const Listing got = list(path("missing"), "http://h.dom/missing");
    // A directory that cannot be opened returns -HTErr_System, writes nothing and puts
    // HTErr_System on the error stack.
    EXPECT_EQ(got.status, -HTErr_System);
    EXPECT_EQ(got.page, "");
    EXPECT_EQ(got.errors, std::vector<int>{HTErr_System});
}

// An entry whose status can't be read abandons the listing: nothing is
// written and the entries collected so far are freed. Here the directory's
// own path fits, but its path joined with a long name is too long for lstat.
TEST_F(HTDirBrwTest, EntryWithoutStatusAbandonsTheListing) {
    const std::string component(100, 'd');
    std::vector<int> fds{open(root_.c_str(), O_RDONLY | O_DIRECTORY)};
    ASSERT_GE(fds.back(), 0);
    std::string deep = root_;
    // Nested 100-byte directories are made through open descriptors until the path lies within
    // about 200 bytes of PATH_MAX: the directory can still be opened by name, short names still
    // fit, but the path joined with the 250-byte name passes PATH_MAX.
    while (deep.size() + 1 + component.size() < PATH_MAX - 100) {
        ASSERT_EQ(mkdirat(fds.back(), component.c_str(), 0755), 0);
        fds.push_back(openat(fds.back(), component.c_str(), O_RDONLY | O_DIRECTORY));
        ASSERT_GE(fds.back(), 0);
        deep += "/" + component;
    }
    const std::vector<std::string> names = {"a", "b", "c", std::string(250, 'n'), "d", "e"};
    for (const std::string& n : names) {
        const int fd = openat(fds.back(), n.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    HTDirSettings.descriptions = NO;
    const Listing got = list(deep, "http://h.dom/deep");
    EXPECT_EQ(got.status, -HTErr_System);
    EXPECT_EQ(got.page, "");
    EXPECT_FALSE(got.ended);
    EXPECT_EQ(got.errors, std::vector<int>{HTErr_System});

    // The temporary root's own clean-up can't reach this deep.
    for (const std::string& n : names) EXPECT_EQ(unlinkat(fds.back(), n.c_str(), 0), 0);
    // Directories are removed from the deepest up, each through its parent's descriptor after its
    // own has been closed.
    for (size_t i = fds.size() - 1; i > 0; --i) {
        close(fds[i]);
        EXPECT_EQ(unlinkat(fds[i - 1], component.c_str(), AT_REMOVEDIR), 0);
    }
    close(fds[0]);
}

// No IMG is written where no icon fits; the text columns stay.
TEST_F(HTDirBrwTest, NoIconsConfigured) {
    ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
    make_file("d/f.txt", 1, 0644, "2001-01-01 00:00");
    HTDirSettings.descriptions = NO;
    HTDirSettings.show = HT_DIR_SHOW_ICON;
    Listing got = list(path("d"), "http://h.dom/d");
    ASSERT_EQ(got.status, HT_LOADED);
    EXPECT_EQ(got.page.find("<IMG"), std::string::npos) << got.page;
    // After HTIcons_reset in SetUp there is no icon at all, so the header starts straight with
    // Name and the parent line with its link.
    EXPECT_NE(got.page.find("<PRE>\nName            \n<HR>\n<A HREF=\"d/..\">"), std::string::npos) << got.page;

    // Only a typed icon: the blank and parent places stay empty, the entry
    // gets its icon.
    HTAddIcon("/t.xbm", "T", "text/*");
    got = list(path("d"), "http://h.dom/d");
    EXPECT_NE(got.page.find("<PRE>\nName            \n<HR>\n<A HREF=\"d/..\">"), std::string::npos) << got.page;
    EXPECT_NE(got.page.find("<IMG ALT=\"[T]\" SRC=\"/t.xbm\"> <A HREF=\"d/f.txt\">"), std::string::npos);

    // A blank icon without URL still holds the place with its ALT text.
    HTAddBlankIcon(nullptr, nullptr);
    got = list(path("d"), "http://h.dom/d");
    EXPECT_NE(got.page.find("<PRE>\n<IMG ALT=\"   \"> Name"), std::string::npos) << got.page;
    EXPECT_NE(got.page.find("<IMG ALT=\"[ ]\"> <A HREF=\"d/..\">"), std::string::npos) << got.page;
}

// Month names do not follow the process locale.
TEST_F(HTDirBrwTest, DatesInTheCLocale) {
    // A German locale is built into a private LOCPATH, so no installed locale is needed; a
    // localedef status of 1 is still accepted, higher ones skip the test.
    if (access("/usr/bin/localedef", X_OK) != 0 || access("/usr/share/i18n/locales/de_DE", R_OK) != 0)
        GTEST_SKIP() << "no locale sources to build a German locale from";
    const std::string locales = path("locales");
    ASSERT_EQ(mkdir(locales.c_str(), 0755), 0);
    if (run("localedef -i de_DE -f UTF-8 " + shell_quote(locales + "/de_DE.UTF-8") + " >/dev/null 2>&1") > 1)
        GTEST_SKIP() << "localedef failed";
    setenv("LOCPATH", locales.c_str(), 1);
    const bool german = setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    char month[16] = {};
    struct tm tm {};
    // tm_mon counts from 0, so 9 is October, whose German abbreviation differs from the English
    // one and proves the locale is in force.
    tm.tm_mon = 9;
    tm.tm_mday = 1;
    tm.tm_year = 101;
    strftime(month, sizeof month, "%b", &tm);
    ASSERT_TRUE(german);
    ASSERT_STREQ(month, "Okt");  // the locale is in force

    ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
    make_file("d/f", 1, 0644, "2001-10-11 12:13");
    HTDirSettings.descriptions = NO;
    HTDirSettings.show = HT_DIR_SHOW_DATE;
    const Listing got = list(path("d"), "http://h.dom/d");
    // The locale and LOCPATH are restored straight after the listing, before any expectation on
    // its page.
    setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    EXPECT_NE(got.page.find("<A HREF=\"d/f\">f</A>               11-Oct-01 12:13 \n"), std::string::npos)
        << got.page;
}

// ---------------------------------------------------------------------------
// Remote listings, their entries delivered by a callback as the FTP client
// will deliver them.

struct FakeEntry {
    const char* name;
    mode_t mode;
    const char* owner;
    const char* group;
    off_t size;
    time_t date;
};

// The callback's state, reset by list_remote before each listing.
std::vector<FakeEntry> fake_entries;
size_t fake_next = 0;
int fake_end = 0;  // what the callback returns after the entries

// Hands out one entry per call with its strings duplicated and returns 1; after the last entry it
// returns fake_end, 0 for a complete listing or an error such as HT_INTERRUPTED. The checks at the
// top require the browser to give back an emptied info on every call.
int fake_listing(HTFTPDataCon*, HTFTPFileInfo* info) {
    EXPECT_EQ(info->name, nullptr);  // handed over empty each time
    EXPECT_EQ(info->size, 0);
    if (fake_next >= fake_entries.size()) return fake_end;
    const FakeEntry& e = fake_entries[fake_next++];
    info->name = strdup(e.name);
    info->mode = e.mode;
    info->owner = e.owner ? strdup(e.owner) : nullptr;
    info->group = e.group ? strdup(e.group) : nullptr;
    info->size = e.size;
    info->date = e.date;
    return 1;
}

// Like list, but the entries come through HTFTPBrowseDirectory and the fake callback, and the
// error stack is not collected.
Listing list_remote(const char* dir, const char* address, std::vector<FakeEntry> entries, int end) {
    fake_entries = std::move(entries);
    fake_next = 0;
    fake_end = end;
    Listing result;
    StreamRecord rec;
    HTRequest* request = HTRequest_new();
    request->anchor = HTAnchor_parent(HTAnchor_findAddress(address));
    request->output_stream = new RecordingStream(&rec);
    result.status = HTFTPBrowseDirectory(request, dir, fake_listing);
    result.ended = rec.ended();
    if (!rec.ended()) request->output_stream->free();
    result.page = rec.data;
    HTRequest_delete(request);
    return result;
}

TEST_F(HTDirBrwTest, RemoteListing) {
    // Icons under /icons/, the mode, owner and group columns, and descriptions switched on so the
    // test can see them switched off for the remote listing.
    HTStdIconInit("/icons/");
    HTDirSettings.show |= HT_DIR_SHOW_MODE | HT_DIR_SHOW_OWNER | HT_DIR_SHOW_GROUP;
    HTDirSettings.descriptions = YES;
    HTDirSettings.remote_info = 1;
    const time_t when = 981173100;  // 03-Feb-01 04:05 UTC
    const Listing got = list_remote("/pub/", "ftp://ftp.h.dom/pub/",
                                    {{".", S_IFDIR | 0755, "root", "root", 512, when},
                                     {"..", S_IFDIR | 0755, "root", "root", 512, when},
                                     {".profile", S_IFREG | 0644, "ftp", nullptr, 100, 0},
                                     {"doc", S_IFDIR | 0755, nullptr, nullptr, 512, when},
                                     {"..", S_IFREG | 0644, "a-very-long-owner", "grp", 10, when},
                                     {"a.txt", S_IFREG | 0600, "owner", "group", 2048, when}},
                                    0);
    ASSERT_EQ(got.status, HT_LOADED);
    EXPECT_TRUE(got.ended);
    // Descriptions are off during a remote listing and on again after it.
    EXPECT_EQ(HTDirSettings.descriptions, YES);
    EXPECT_EQ(got.page.find("Description"), std::string::npos);
    // The header has no Description column, although descriptions were on before the listing.
    EXPECT_EQ(lines_with(got.page, "Name"),
              std::vector<std::string>{"SRC=\"/icons/blank.xbm\"> Name            Last modified     Size "
                                       "Permission Owner    Group    "});
    // The first "." and ".." are dropped, a later ".." and hidden names stay;
    // no sizes without a listing that carried them; no date shows "-".
    EXPECT_EQ(lines_with(got.page, "</A> "),
              (std::vector<std::string>{
                  "HREF=\"./..\">..</A>              03-Feb-01 04:05      - -rw-r--r-- a-very-l grp      ",
                  "HREF=\"./.profile\">.profile</A>        -                    - -rw-r--r-- ftp      -        ",
                  "HREF=\"./a.txt\">a.txt</A>           03-Feb-01 04:05      - -rw------- owner    group    ",
                  "HREF=\"./doc\">doc/</A>            03-Feb-01 04:05      - drwxr-xr-x -        -        ",
              }))
        << got.page;
    // Four files: the second "..", .profile, a.txt and doc.
    EXPECT_NE(got.page.find("<HR>4 files\n</PRE></BODY></HTML>\n"), std::string::npos);
}

TEST_F(HTDirBrwTest, RemoteListingErrorWritesNothing) {
    HTDirSettings.descriptions = YES;
    const Listing got = list_remote("/pub", "ftp://ftp.h.dom/pub",
                                    {{"a", S_IFREG | 0644, "o", "g", 1, 1}, {"b", S_IFDIR | 0755, "o", "g", 1, 1}},
                                    HT_INTERRUPTED);
    // An interrupted listing returns the callback's code, writes nothing, leaves the stream open
    // and still turns descriptions back on.
    EXPECT_EQ(got.status, HT_INTERRUPTED);
    EXPECT_EQ(got.page, "");
    EXPECT_FALSE(got.ended);
    EXPECT_EQ(HTDirSettings.descriptions, YES);

    // An empty but complete remote listing still gets the parent link and the Empty directory
    // footer.
    const Listing empty = list_remote("/pub", "ftp://ftp.h.dom/pub", {}, 0);
    EXPECT_EQ(empty.status, HT_LOADED);
    EXPECT_NE(empty.page.find("<A HREF=\"pub/..\">Parent directory</A>\n<HR>Empty directory"), std::string::npos)
        << empty.page;
}

// The parts of the page on their own, with an FTP welcome text.
TEST_F(HTDirBrwTest, WelcomeTextPlacement) {
    // The welcome text holds < and &, which the page must escape.
    HTChunk* welcome = HTChunkCreate(64);
    HTChunkPuts(welcome, "Welcome to <ftp> & more\n");
    HTChunkTerminate(welcome);
    HTChunk* empty = HTChunkCreate(64);
    HTChunkTerminate(empty);
    HTParentAnchor* anchor = HTAnchor_parent(HTAnchor_findAddress("ftp://h.dom/pub/"));
    HTDirSettings.show = 0;
    HTDirSettings.descriptions = NO;
    struct Case {
        int remote_info;
        HTChunk* welcome;
        const char* top;     // after the heading
        const char* bottom;  // after the listing
    };
    // remote_info 1 puts the welcome text after the heading, 2 after the listing, and 0 leaves it
    // out; an empty terminated chunk counts as no welcome text.
    const Case cases[] = {
        {1, welcome, "</H1><PRE>\nWelcome to &lt;ftp> &amp; more\n\n</PRE><PRE>", "</PRE></BODY>"},
        {2, welcome, "</H1><PRE>\nNa", "</PRE><PRE>\nWelcome to &lt;ftp> &amp; more\n\n</PRE></BODY>"},
        {0, welcome, "</H1><PRE>\nNa", "</PRE></BODY>"},
        {1, empty, "</H1><PRE>\nNa", "</PRE></BODY>"},
    };
    for (const Case& c : cases) {
        HTDirSettings.remote_info = c.remote_info;
        StreamRecord rec;
        HTStructuredStream* target = HTMLGenerator(new RecordingStream(&rec));
        char* header = InitBody();
        HTDirOutTop(target, anchor, header, nullptr, c.welcome);
        // 2 is the file count that the footer shows.
        HTDirOutBottom(target, 2, nullptr, c.welcome);
        target->free();
        free(header);
        EXPECT_NE(rec.data.find(c.top), std::string::npos) << c.remote_info << "\n" << rec.data;
        EXPECT_NE(rec.data.find(std::string("2 files\n") + c.bottom), std::string::npos) << rec.data;
    }
    HTChunkFree(welcome);
    HTChunkFree(empty);
}

}  // namespace

// A name's control bytes show as '?' in the listing's text; its link keeps
// them escaped.
TEST_F(HTDirBrwTest, ControlBytesOfNamesShowAsQuestionMarks) {
    ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
    // Escape, bell, DEL and 0x01 are each replaced by '?' in the link text but percent-escaped in
    // the HREF.
    make_file("d/a\x1b]0;title\x07" "b\x7f\x01" "c", 1, 0644, "2001-01-01 00:00");
    HTDirSettings.show = 0;
    HTDirSettings.descriptions = NO;
    HTDirSettings.max_width = 40;
    const Listing got = list(path("d"), "http://h.dom/d/");
    ASSERT_EQ(got.status, HT_LOADED);
    const std::vector<std::string> lines = lines_with(got.page, "<A HREF=\"d/a");
    ASSERT_EQ(lines.size(), 1u) << got.page;
    EXPECT_EQ(lines[0].substr(0, lines[0].find("</A>") + 4),
              "<A HREF=\"d/a%1B%5D0%3Btitle%07b%7F%01c\">a?]0;title?b??c</A>");
    // No byte below 0x20 other than a newline may reach the page.
    for (char c : got.page)
        EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << static_cast<int>(c);
}

// Widths from the settings are held to 1,024 columns.
TEST_F(HTDirBrwTest, WidthsFromSettingsAreClampedTo1024Columns) {
    ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
    make_file("d/" + std::string(200, 'n'), 1, 0644, "2001-01-01 00:00");
    // The template nn* matches the long name, so its description column is filled.
    write_file(path("d/.kiv_descript"), "Description nn* words\n");
    HTDirSettings.show = 0;
    HTDirSettings.descriptions = YES;
    struct Case {
        int min_width, max_width, max_description;
        size_t name_column, description_column;
    };
    // Settings up to INT_MAX are held to 1024 columns for both the name and the description
    // column; min_width wins over a smaller max_width before that, so 2000 gives 1024. The third
    // case is below the cap: the 200-letter name sets the column, giving 200 + 2 + 25 = 227.
    const Case cases[] = {
        {INT_MAX, INT_MAX, INT_MAX, 1024, 1024},
        {2000, 22, 5000, 1024, 1024},
        {15, 300, 25, 200, 25},
    };
    for (const Case& c : cases) {
        HTDirSettings.min_width = c.min_width;
        HTDirSettings.max_width = c.max_width;
        HTDirSettings.max_description = c.max_description;
        const Listing got = list(path("d"), "http://h.dom/d/");
        ASSERT_EQ(got.status, HT_LOADED);
        const std::vector<std::string> header = lines_with(got.page, "Name");
        ASSERT_EQ(header.size(), 1u);
        // "Name" padded to the name column, then the column separators and
        // the description column.
        EXPECT_EQ(header[0].size(), c.name_column + 2 + c.description_column) << c.min_width;
        // A page under 8000 bytes shows that no column grew to its unclamped width.
        EXPECT_LT(got.page.size(), 8000u) << c.min_width;
    }
}

// An entry removed between reading the directory and taking its status is
// left out; the listing goes on.
TEST_F(HTDirBrwTest, AnEntryThatVanishesIsSkipped) {
    ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
    make_file("d/first", 1, 0644, "2001-01-01 00:00");
    make_file("d/gone", 1, 0644, "2001-01-01 00:00");
    make_file("d/last", 1, 0644, "2001-01-01 00:00");
    HTDirSettings.show = 0;
    HTDirSettings.descriptions = NO;
    // vanishing is set only around the listing, so the fixture's own file calls are unaffected; it
    // matches the path ending in /gone.
    vanishing = "/gone";
    const Listing got = list(path("d"), "http://h.dom/d/");
    vanishing.clear();
    EXPECT_EQ(got.status, HT_LOADED);
    EXPECT_TRUE(got.errors.empty());
    EXPECT_EQ(lines_with(got.page, "<A HREF=\"d/").size(), 2u) << got.page;
    EXPECT_TRUE(lines_with(got.page, "gone").empty());
    // The count covers only the entries whose status could be taken.
    EXPECT_NE(got.page.find("2 files"), std::string::npos);
}
