// kiv's command line: which settings each word sets, which words end the
// run and with what status, and how the address and keywords are formed.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "HTAccess.h"
#include "HTBrowse.h"
#include "HTDirBrw.h"
#include "HTFormat.h"
#include "HTString.h"
#include "TestUtil.h"
#include "TextTestUtil.h"

namespace {

constexpr const char* kBase = "file://host.dom/home/u/default.html";

// Every test starts from the same global settings and leaves them that way, because the scanner
// writes its results into globals and not only into the HTStartup it fills.
class KivOptionsTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override {
        reset();  // leave the defaults for the other tests
        // reset makes a new main_request each time, so TearDown deletes the last one after calling
        // it.
        HTRequest_delete(main_request);
        main_request = nullptr;
    }

    // The settings at their defaults and a fresh main_request.
    void reset() {
        HTScreenWidth = 79;
        // -1 stands until settling: with no -p or -n a settled run shows 24, while a run the scan
        // ends is never settled and keeps -1.
        HTScreenHeight = -1;
        display_anchors = YES;
        HTSACopy(&start_reference, nullptr);
        HTSACopy(&end_reference, "[%d]");
        HTSACopy(&reference_mark, "[%d] ");
        HTSACopy(&refhead, "*** References from this document ***");
        HTTraceFlag = 0;
        // The tracing tests compare saved_trace only when a mask was set, so this starting value
        // is checked only through them.
        saved_trace = 0xfff;
        HTSACopy(&HTClientHost, nullptr);
        HTSecure = NO;
        HTSourceMode = NO;
        HTDirSettings.readme = 1;
        HTDirSettings.access = 2;
        // A fresh request per case keeps one scan's output format and method from carrying into
        // the next.
        HTRequest_delete(main_request);
        main_request = HTRequest_new();
    }

    // The words live as long as the test, as a command line does.
    HTStartup scan(std::vector<std::string> words) {
        // "kiv" takes argv[0], the program's name, so the options begin at index 1 as they would
        // from the shell.
        words.insert(words.begin(), "kiv");
        // A deque never moves its existing elements on push_back, so the char pointers handed out
        // for earlier lines stay valid for the whole test.
        lines_.push_back(std::move(words));
        std::vector<char*> argv;
        // data() on a non-const std::string gives the writable char* that argv is made of.
        for (auto& w : lines_.back()) argv.push_back(w.data());
        HTStartup s;
        HTScanOptions(static_cast<int>(argv.size()), argv.data(), kBase, &s);
        // Settling runs only on a scan that did not end the run, which is why a refused line
        // leaves height and width at their reset values.
        if (!s.ended) HTSettleOptions(&s);
        return s;
    }

    std::deque<std::vector<std::string>> lines_;

    // A missing start anchor reads as "-none-" so that "no address" can be compared as a string.
    static std::string address_of(HTAnchor* anchor) { return anchor ? take(HTAnchor_address(anchor)) : "-none-"; }
};

// -n turns paging off by setting the height to 999999. "040" is read as decimal 40, not octal, and
// a number may be joined to its option or follow it as the next word.
TEST_F(KivOptionsTest, PageLengthAndWidth) {
    struct Case {
        std::vector<std::string> words;
        int height;
        int width;
    };
    const Case cases[] = {
        {{}, 24, 79},
        {{"-n"}, 999999, 79},
        {{"-p5"}, 5, 79},
        {{"-p200"}, 200, 79},
        {{"-p", "40"}, 40, 79},
        {{"-p", "040"}, 40, 79},
        {{"-w10"}, 24, 10},
        {{"-w150"}, 24, 150},
        {{"-w", "100"}, 24, 100},
    };
    for (const Case& c : cases) {
        // Each case changes globals, so the defaults are set again before every scan.
        reset();
        HTStartup s = scan(c.words);
        std::string line = ::testing::PrintToString(c.words);
        EXPECT_FALSE(s.ended) << line;
        EXPECT_EQ(HTScreenHeight, c.height) << line;
        EXPECT_EQ(HTScreenWidth, c.width) << line;
    }
}

// The page length must be 5 to 200 and the width 10 to 150. Each refused line ends with
// HT_KIV_USAGE, prints nothing on standard output and leaves both settings unsettled.
TEST_F(KivOptionsTest, PageLengthsAndWidthsOutOfRangeAreRefused) {
    struct Case {
        std::vector<std::string> words;
        const char* message;
    };
    const char* page = "Tessel Browser: Page length must be 5 to 200 lines (";
    const char* width = "Tessel Browser: Line width must be 10 to 150 columns (";
    const Case cases[] = {
        {{"-p4"}, page},
        {{"-p201"}, page},
        {{"-p", "0", "-version"}, page},        // later words are not read
        {{"-pxyz"}, page},
        {{"-print"}, page},
        {{"-p99999999999999999999"}, page},
        {{"-p-99999999999999999999"}, page},
        {{"-w9"}, width},
        {{"-w151"}, width},
        {{"-wxyz"}, width},
        {{"-w99999999999999999999"}, width},
        // A number is digits and nothing else.
        {{"-w30abc"}, width},
        {{"-w", "+30"}, width},
        {{"-w", " 30"}, width},
        {{"-p30x"}, page},
        {{"-p", "+41"}, page},
        // An option without its number (the next word another option).
        {{"-p"}, page},
        {{"-w"}, width},
        {{"-n", "-w"}, width},
        {{"-p", "-n"}, page},
        {{"-w", "-p", "30"}, width},
    };
    for (const Case& c : cases) {
        reset();
        CapturedOutput err(2);
        CapturedOutput out(1);
        HTStartup s = scan(c.words);
        std::string said = err.finish();
        std::string line = ::testing::PrintToString(c.words);
        EXPECT_TRUE(s.ended) << line;
        EXPECT_EQ(s.status, HT_KIV_USAGE) << line;
        // rfind at position 0 tests for a prefix: the message goes on after the "(" with text
        // these cases do not fix.
        EXPECT_EQ(said.rfind(c.message, 0), 0u) << line << ": " << said;  // with tracing off
        EXPECT_EQ(out.finish(), "") << line;
        EXPECT_EQ(HTScreenHeight, -1) << line;
        EXPECT_EQ(HTScreenWidth, 79) << line;
    }
}

TEST_F(KivOptionsTest, InteractivityOutputFormatMethodAndFlags) {
    struct Case {
        std::vector<std::string> words;
        bool interactive;
        const char* format;
        HTMethod method;
    };
    const Case cases[] = {
        {{}, true, "kiv/present", METHOD_INVALID},
        {{"-na", "-h", "-l", "-a", "-ar", "-as", "-from", "-refhead"}, true, "kiv/present", METHOD_INVALID},
        {{"-"}, false, "kiv/present", METHOD_INVALID},
        {{"-listrefs"}, false, "kiv/present", METHOD_INVALID},
        {{"-n"}, false, "kiv/present", METHOD_INVALID},
        {{"-o"}, false, "kiv/present", METHOD_INVALID},
        {{"-source"}, false, "*/*", METHOD_INVALID},
        {{"-reformat"}, false, "text/html", METHOD_INVALID},
        {{"-to"}, false, "kiv/present", METHOD_INVALID},
        {{"-to", "text/plain"}, false, "text/plain", METHOD_INVALID},
        {{"-reformat", "-to", "text/latex"}, false, "text/latex", METHOD_INVALID},
        {{"-m"}, false, "kiv/present", METHOD_INVALID},
        {{"-m", "HEAD"}, false, "kiv/mime", METHOD_HEAD},
        {{"-m", "head", "-source"}, false, "*/*", METHOD_HEAD},
        {{"-m", "Get"}, false, "kiv/present", METHOD_GET},
        {{"-m", "-n"}, false, "kiv/present", METHOD_INVALID},  // -n is the method word
        {{"-m", "PUT"}, false, "kiv/present", METHOD_INVALID},
    };
    for (const Case& c : cases) {
        reset();
        HTStartup s = scan(c.words);
        std::string line = ::testing::PrintToString(c.words);
        EXPECT_EQ(s.interactive, c.interactive ? YES : NO) << line;
        EXPECT_STREQ(main_request->output_format->name, c.format) << line;
        EXPECT_EQ(main_request->method, c.method) << line;
    }
    reset();
    // One line that sets every flag at once; -from and -refhead each take the following word as
    // their value.
    HTStartup s = scan({"-source", "-reformat", "-listrefs", "-", "-from", "text/plain", "-na", "-refhead", "Refs"});
    EXPECT_TRUE(HTSourceMode);
    EXPECT_TRUE(s.reformat);
    EXPECT_TRUE(s.list_refs);
    EXPECT_TRUE(s.filter_input);
    EXPECT_STREQ(s.input_format->name, "text/plain");
    EXPECT_FALSE(display_anchors);
    EXPECT_STREQ(refhead, "Refs");
    EXPECT_EQ(s.status, 0);
}

TEST_F(KivOptionsTest, OptionalWordsOfOutputLogAndRemoteHost) {
    // With no following word, -o names the file "KIV-out", -l turns logging on with no root, and
    // -h sets no host.
    HTStartup s = scan({"-o", "-l", "-h"});
    EXPECT_STREQ(s.output_name, "KIV-out");
    EXPECT_TRUE(s.logging);
    EXPECT_EQ(s.log_root, nullptr);
    EXPECT_EQ(HTClientHost, nullptr);
    EXPECT_FALSE(HTSecure);

    reset();
    s = scan({"-o", "out.txt", "-l", "mylog", "-h", "remote.dom"});
    EXPECT_STREQ(s.output_name, "out.txt");
    EXPECT_STREQ(s.log_root, "mylog");
    EXPECT_STREQ(HTClientHost, "remote.dom");
    // Naming a client host with -h is what turns HTSecure on.
    EXPECT_TRUE(HTSecure);  // a remote user's run is secure
    EXPECT_EQ(s.start_anchor, nullptr);  // every word was an argument
}

// -o and -l take the next word whatever it is: an address taken so is
// said, and the run goes on as the command line says.
TEST_F(KivOptionsTest, AnAddressTakenByOutputOrLogIsSaid) {
    struct Case {
        std::vector<std::string> words;
        std::string said;
    };
    // Only the address-like words in these cases (http:, ftp:) draw the warning; "notes:old" is
    // taken as the file name without one.
    const Case cases[] = {
        {{"-n", "-o", "http://a.dom/x"},
         "Tessel Browser: -o took the next word as the name of its file, not as the address (http://a.dom/x)\n"},
        {{"-l", "ftp://a.dom/"},
         "Tessel Browser: -l took the next word as the root of its log file's name, not as the address "
         "(ftp://a.dom/)\n"},
        {{"-n", "-o", "out.txt", "-l", "log", "http://a.dom/x"}, ""},
        {{"-o", "notes:old"}, ""},
    };
    for (const Case& c : cases) {
        reset();
        CapturedOutput err(2);
        HTStartup s = scan(c.words);
        std::string line = ::testing::PrintToString(c.words);
        EXPECT_EQ(err.finish(), c.said) << line;
        EXPECT_FALSE(s.ended) << line;
    }
}

// -v alone gives the full mask 0xfff; the letters p and s give 0x0ff, a gives 0xc00, u gives 0x300
// and "-verbose" gives 0x00f. For -d, r or n set readme and access to 0, b and s set them to 2 and
// 1, and t and y change nothing. A q, or "-dump", ends the run with -4.
TEST_F(KivOptionsTest, TraceLettersAndListingLetters) {
    struct Case {
        std::vector<std::string> words;
        int mask;
        int readme;
        int access;
        int status;
    };
    const Case cases[] = {
        {{"-v"}, 0xfff, 1, 2, 0},
        {{"-vx"}, 0xfff, 1, 2, 0},
        {{"-vps"}, 0x0ff, 1, 2, 0},
        {{"-va"}, 0xc00, 1, 2, 0},
        {{"-vu"}, 0x300, 1, 2, 0},
        {{"-verbose"}, 0x00f, 1, 2, 0},
        {{"-d"}, 0, 1, 2, 0},
        {{"-dt"}, 0, 1, 2, 0},
        {{"-drn"}, 0, 0, 0, 0},
        {{"-dbs"}, 0, 2, 1, 0},
        {{"-dy"}, 0, 1, 2, 0},
        {{"-dtq"}, 0, 1, 2, -4},
        {{"-dump"}, 0, 1, 2, -4},
    };
    for (const Case& c : cases) {
        reset();
        HTStartup s = scan(c.words);
        std::string line = ::testing::PrintToString(c.words);
        EXPECT_EQ(s.status, c.status) << line;
        // In these cases the run ends exactly when the status is nonzero.
        EXPECT_EQ(s.ended, c.status != 0 ? YES : NO) << line;
        EXPECT_EQ(HTTraceFlag, c.mask) << line;
        if (c.mask) {
            EXPECT_EQ(saved_trace, c.mask) << line;
        }
        // The directory settings are compared only for runs that went on; an ended run may leave
        // them anywhere.
        if (c.status == 0) {
            EXPECT_EQ(HTDirSettings.readme, c.readme) << line;
            EXPECT_EQ(HTDirSettings.access, c.access) << line;
        }
        HTTraceFlag = 0;
    }
}

TEST_F(KivOptionsTest, WordsThatEndTheRun) {
    TempDir dir("kivopts.");
    ASSERT_TRUE(dir.made());
    write_file(dir.join("rules"), "# nothing\n");
    std::string rules = dir.join("rules");
    std::string missing = dir.join("missing");

    CapturedOutput out(1);
    // -version prints its banner and ends at once with status 0: the -dtq after it, which alone
    // would end with -4, is never read.
    HTStartup s = scan({"-version", "-dtq", "doc.html"});
    std::string banner = out.finish();
    EXPECT_EQ(banner, "KIV Tessel Browser version 2.15 (KIV Library 2.17)\n");
    EXPECT_TRUE(s.ended);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.start_anchor, nullptr);  // later words are not read

    reset();
    CapturedOutput quiet(1);
    // The missing rule file ends the scan with -1 before -version is reached, so no banner is
    // printed.
    s = scan({"-r", missing, "-version"});
    EXPECT_EQ(quiet.finish(), "");  // no banner
    EXPECT_EQ(s.status, -1);
    EXPECT_TRUE(s.ended);

    reset();
    // A readable rule file lets the scan go on, and a trailing -r with no file after it does not
    // end the run.
    s = scan({"-r", rules, "-r"});
    EXPECT_FALSE(s.ended);
    EXPECT_EQ(s.status, 0);

    // -help and -? print the options and end the run: nothing is loaded.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"-help", "doc.html"}, {"doc.html", "-?", "word", "-bogus"}}) {
        reset();
        CapturedOutput err(2);
        CapturedOutput help(1);
        s = scan(words);
        std::string text = help.finish();
        std::string line = ::testing::PrintToString(words);
        EXPECT_EQ(err.finish(), "") << line;
        EXPECT_TRUE(s.ended) << line;
        EXPECT_EQ(s.status, 0) << line;
        EXPECT_EQ(text.rfind("Usage: kiv [options] [address [keywords...]]\n", 0), 0u) << text;
        for (const char* option : {"\n  -n ", "\n  -source ", "\n  -p lines ", "\n  -version ", "\n  -help, -? "})
            EXPECT_NE(text.find(option), std::string::npos) << option;
        // The usage text names no address scheme.
        EXPECT_EQ(text.find("http:"), std::string::npos) << text;
    }
}

TEST_F(KivOptionsTest, UnknownOptionsAreRefusedAndFailuresSaidWithoutTracing) {
    TempDir dir("kivopts.");
    ASSERT_TRUE(dir.made());
    std::string missing = dir.join("missing");
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string said;
    };
    // An unknown option is refused even after an address. A rule file that cannot be opened is
    // reported with the system's error text.
    const Case cases[] = {
        {{"-zap", "-version"}, HT_KIV_USAGE, "Tessel Browser: Bad Command Line Argument (-zap)\n"},
        {{"doc.html", "-x"}, HT_KIV_USAGE, "Tessel Browser: Bad Command Line Argument (-x)\n"},
        {{"-r", missing}, -1, "Tessel Browser: Can't open rule file (" + missing + ": No such file or directory)\n"},
        {{"-dq"}, -4, "Tessel Browser: Bad parameter for directory listing -d option (-dq)\n"},
    };
    for (const Case& c : cases) {
        reset();
        CapturedOutput err(2);
        CapturedOutput out(1);
        HTStartup s = scan(c.words);
        std::string line = ::testing::PrintToString(c.words);
        EXPECT_EQ(err.finish(), c.said) << line;
        EXPECT_EQ(out.finish(), "") << line;  // no banner: the scan stopped
        EXPECT_TRUE(s.ended) << line;
        EXPECT_EQ(s.status, c.status) << line;
    }

    // A bad trace letter is said while tracing, which -v itself turns on.
    reset();
    CapturedOutput err(2);
    // The bad letter q is reported but does not end the run.
    HTStartup s = scan({"-vq"});
    EXPECT_FALSE(s.ended);
    EXPECT_EQ(err.finish(), "Tessel Browser: Bad parameter for verbose mode (-vq)\n");
}

TEST_F(KivOptionsTest, AddressAndKeywords) {
    struct Case {
        std::vector<std::string> words;
        std::string address;
        std::string keywords;
    };
    // The keywords are the words after the address, each trimmed of blanks, tabs and newlines at
    // both ends and joined by single blanks.
    const Case cases[] = {
        {{}, "-none-", ""},
        {{"doc.html"}, "file://host.dom/home/u/doc.html", ""},
        {{"http://a.dom/x#frag"}, "http://a.dom/x#frag", ""},
        {{"doc.html", "alpha"}, "file://host.dom/home/u/doc.html", "alpha"},
        {{"doc.html", " alpha\t", "beta\n"}, "file://host.dom/home/u/doc.html", "alpha beta"},
        {{"-h", "-n", "doc.html"}, "file://host.dom/home/u/doc.html", ""},  // -h takes no option
    };
    for (const Case& c : cases) {
        reset();
        HTStartup s = scan(c.words);
        std::string line = ::testing::PrintToString(c.words);
        EXPECT_EQ(address_of(s.start_anchor), c.address) << line;
        EXPECT_EQ(std::string(s.keywords), c.keywords) << line;
    }
}

// The running kiv, which PRINT starts again: the file the system started,
// else its name found as the shell finds it.
TEST_F(KivOptionsTest, TheRunningProgramIsFound) {
    TempDir dir("kivprog.");
    ASSERT_TRUE(dir.made());
    write_file(dir.join("tool"), "#!/bin/sh\n", 0755);
    write_file(dir.join("plain"), "not a program\n", 0644);
    ScopedEnv env;
    // The PATH holds a directory that does not exist and an empty entry before the real one, so
    // the search must skip both.
    env.set("PATH", ("/no/such/dir::" + dir.path()).c_str());
    auto located = [](const char* name) { return take(HTLocateProgram(name)); };
    const std::string tool = take(realpath(dir.join("tool").c_str(), nullptr));
    EXPECT_EQ(located("tool"), tool);
    // A name with a slash is resolved directly, not searched for in PATH; both forms give the real
    // path.
    EXPECT_EQ(located(dir.join("tool").c_str()), tool);
    EXPECT_EQ(HTLocateProgram("plain"), nullptr);  // not executable
    EXPECT_EQ(HTLocateProgram("missing"), nullptr);
    EXPECT_EQ(HTLocateProgram(""), nullptr);

    Restored<char*> saved(HTProgramFile);
    HTProgramFile = nullptr;
    // The file the system started, /proc/self/exe, is preferred over the name: "tool" is found on
    // PATH but is not the answer.
    HTFindProgramFile("tool");
    ASSERT_NE(HTProgramFile, nullptr);
    EXPECT_EQ(std::string(HTProgramFile), take(realpath("/proc/self/exe", nullptr)));
    // The found name is an allocated string, so the test frees it.
    free(HTProgramFile);
}

TEST_F(KivOptionsTest, KeywordsAreCutAt1023Characters) {
    std::string a(600, 'a'), b(600, 'b');
    HTStartup s = scan({"doc.html", a, b});
    // 600 a's, one blank and 422 b's make 1023 characters; the cut falls inside the second word.
    std::string want = a + " " + std::string(1023 - 601, 'b');
    EXPECT_EQ(strlen(s.keywords), 1023u);
    EXPECT_EQ(std::string(s.keywords), want);
}

TEST_F(KivOptionsTest, MarkerFormats) {
    struct Case {
        const char* format;
        bool valid;
    };
    // As the cases show, a valid format has at most one %d or %i, with optional - or 0 flags and a
    // short width, and %% stands for a literal percent sign. Text with no conversion is valid. Any
    // other conversion, a second one, a precision, a * width, a three-digit width or a trailing
    // lone % is refused.
    const Case cases[] = {
        {"[%d]", true},     {"<%i>", true},    {"%-4d|", true},  {"%05d", true},  {"100%% %d", true},
        {"plain", true},    {"", true},        {"%s", false},    {"%n", false},   {"%d%d", false},
        {"%ld", false},     {"%x", false},     {"%.3d", false},  {"%123d", false}, {"50%", false},
        {"%d %i", false},   {"%*d", false},
    };
    for (const Case& c : cases) EXPECT_EQ(HTMarkerFormatValid(c.format), c.valid ? YES : NO) << c.format;

    // A bad format leaves the setting alone; a good one replaces it.
    HTStartup s = scan({"-a", "%s", "-ar", "<%d>", "-as", "%n"});
    EXPECT_FALSE(s.ended);
    EXPECT_STREQ(end_reference, "[%d]");
    EXPECT_STREQ(reference_mark, "<%d>");
    EXPECT_EQ(start_reference, nullptr);

    // Formed markers are cut at 99 characters.
    char buffer[100];
    // 98 blanks, the digit and "!" make 100 characters; a 100-byte buffer keeps 99, so the last
    // one kept is the '7' at index 98.
    HTFormMarker(buffer, sizeof buffer, "%99d!", 7);
    EXPECT_EQ(strlen(buffer), 99u);
    EXPECT_EQ(buffer[98], '7');
    HTFormMarker(buffer, sizeof buffer, "[%d]", 12);
    EXPECT_STREQ(buffer, "[12]");
    // An invalid format forms the empty string instead of being passed to printf.
    HTFormMarker(buffer, sizeof buffer, "%s", 12);
    EXPECT_STREQ(buffer, "");
    std::string long_format(150, 'x');
    long_format += "%d";
    // 150 x's plus "%d" make 152 characters, which are stored cut to 99.
    s = scan({"-a", long_format});
    EXPECT_EQ(strlen(end_reference), 99u);  // the format itself is cut too
}

}  // namespace
