#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "HTAccess.h"
#include "HTAnchor.h"
#include "HTChunk.h"
#include "HTDirBrw.h"
#include "HTError.h"
#include "HTFTP.h"
#include "HTFTPList.h"
#include "HTFormat.h"
#include "HTList.h"
#include "HTParse.h"
#include "TestHooks.h"
#include "TestStreams.h"
#include "TestUtil.h"

namespace {

// Local time of a date, as the listing parsers compute it.
time_t local_time(int year, int month, int day, int hour = 0, int minute = 0) {
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

void empty(HTFTPFileInfo* info) {
    free(info->name);
    free(info->owner);
    free(info->group);
    *info = HTFTPFileInfo{};
}

// A control and data connection pair over one socket that a Feeder fills.
struct FakeConnection {
    HTFTPCtrlCon ctrl = {};
    HTFTPDataCon data = {};
    FakeConnection(int fd, int server_type) {
        ctrl.net.socket = fd;
        ctrl.net.input = HTInputSocket_new(fd);
        ctrl.server_type = server_type;
        ctrl.location = const_cast<char*>("");
        data.net.socket = fd;
        data.net.input = ctrl.net.input;
        data.ctrl = &ctrl;
    }
    ~FakeConnection() {
        HTInputSocket_free(ctrl.net.input);
        if (ctrl.reply) HTChunkFree(ctrl.reply);
        if (ctrl.welcome) HTChunkFree(ctrl.welcome);
    }
    // The names of the listing, with "/" after directories.
    std::vector<std::string> listing() {
        std::vector<std::string> names;
        HTFTPFileInfo info = {};
        int status;
        while ((status = HTFTP_get_dir_entry(&data, &info)) > 0) {
            names.push_back(std::string(info.name ? info.name : "-null-") + (S_ISDIR(info.mode) ? "/" : ""));
            empty(&info);
        }
        EXPECT_EQ(status, 0);
        return names;
    }
};

std::string chunk_text(const HTChunk* chunk) { return chunk && chunk->data ? chunk->data : "-none-"; }

HTChunk* chunk_of(const char* text) {
    HTChunk* chunk = HTChunkCreate(16);
    HTChunkPuts(chunk, text);
    HTChunkTerminate(chunk);
    return chunk;
}

std::vector<int> stack_elements(HTRequest* request) {
    std::vector<int> elements;  // newest first
    HTList* cur = request->error_stack;
    while (auto* info = static_cast<HTErrorInfo*>(HTList_nextObject(&cur))) elements.push_back(info->element);
    return elements;
}

}  // namespace

TEST(HTFTPListing, UnixLinesGiveTheirFields) {
    struct Case {
        const char* line;
        const char* name;
        const char* owner;
        const char* group;
        long long size;
        mode_t mode;
        time_t date;
    };
    const Case cases[] = {
        {"-rw-r--r--   1 joe  staff   2048 Mar  3  2021 notes.txt", "notes.txt", "joe", "staff", 2048,
         S_IFREG | 0644, local_time(2021, 3, 3)},
        {"-rw-r--r--    1 0        0            4096 Dec 16  2020 a file with blanks", "a file with blanks", "0",
         "0", 4096, S_IFREG | 0644, local_time(2020, 12, 16)},
        {"-rw-r--r--   1 joe   1234 Jan  5  1999 nogroup", "nogroup", "joe", "", 1234, S_IFREG | 0644,
         local_time(1999, 1, 5)},
        {"lrwxrwxrwx   1 joe staff 7 Feb  1  2020 link -> target", "link", "joe", "staff", 7, S_IFLNK | 0777,
         local_time(2020, 2, 1)},
        {"drwxr-xr-x   2 joe staff 512 Feb  1  2020 pub", "pub", "joe", "staff", 512, S_IFDIR | 0755,
         local_time(2020, 2, 1)},
        {"-rw-r--r-- 1 a b 5368709120 jan  1  2020 big", "big", "a", "b", 5368709120LL, S_IFREG | 0644,
         local_time(2020, 1, 1)},
        {"-rw-r--r-- 1 a b many Jan  1  2020 sizeless", "sizeless", "a", "b", 0, S_IFREG | 0644,
         local_time(2020, 1, 1)},
    };
    for (const Case& c : cases) {
        std::string line = c.line;
        HTFTPFileInfo info = {};
        ASSERT_TRUE(parse_unix_line(line.data(), &info)) << c.line;
        EXPECT_STREQ(info.name, c.name) << c.line;
        EXPECT_STREQ(info.owner, c.owner) << c.line;
        EXPECT_STREQ(info.group, c.group) << c.line;
        EXPECT_EQ(static_cast<long long>(info.size), c.size) << c.line;
        EXPECT_EQ(info.mode, c.mode) << c.line;
        EXPECT_EQ(info.date, c.date) << c.line;
        empty(&info);
    }
}

TEST(HTFTPListing, UnixLinesMissingAFieldAreRejected) {
    const char* lines[] = {
        "-rw-r--r-- 1 joe",                            // ends before the size
        "-rw-r--r-- 1 a b 1 Foo  1  2020 x",           // no month
        "-rw-r--r-- 1 a b 1 Jan  1  2020",             // no name
        "-rw-r--r-- 1 a b 1 Jan  1",                   // date cut short
        "total 42",
        // The date's numbers are digits and nothing more.
        "-rw-r--r-- 1 a b 1 Jan  1 20201 x",
        "-rw-r--r-- 1 a b 1 Jan  1 1:345 x",
        "-rw-r--r-- 1 a b 1 Jan 1 2020 xyz",
    };
    for (const char* l : lines) {
        std::string line = l;
        HTFTPFileInfo info = {};
        EXPECT_FALSE(parse_unix_line(line.data(), &info)) << l;
        EXPECT_EQ(info.name, nullptr) << l;
    }
}

TEST(HTFTPListing, ATimeWithoutYearLiesWithinTheLastYear) {
    time_t now = time(nullptr);
    for (int days : {-2, 2}) {
        time_t moment = now + days * 86400;
        struct tm tm;
        localtime_r(&moment, &tm);
        char date[16];
        strftime(date, sizeof date, "%b %d %H:%M", &tm);
        std::string line = std::string("-rw-r--r-- 1 a b 10 ") + date + " file";
        HTFTPFileInfo info = {};
        ASSERT_TRUE(parse_unix_line(line.data(), &info)) << line;
        // A moment of the future is the same day a year earlier.
        int year = tm.tm_year + 1900 - (days > 0 ? 1 : 0);
        EXPECT_EQ(info.date, local_time(year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min)) << line;
        empty(&info);
    }
}

TEST(HTFTPListing, PermissionStrings) {
    struct Case {
        const char* text;
        mode_t mode;
    };
    const Case cases[] = {
        {"drwxr-xr-x", S_IFDIR | 0755},  {"-rwsr-xr-x", S_IFREG | 04755}, {"-rwSr--r--", S_IFREG | 04644},
        {"-rwxr-sr-x", S_IFREG | 02755}, {"-rw-r--r-T", S_IFREG | 01644}, {"-rwxr-xr-t", S_IFREG | 01755},
        {"lrwxrwxrwx", S_IFLNK | 0777},  {"drw", S_IFDIR | 0600},         {"", S_IFREG},
    };
    for (const Case& c : cases) EXPECT_EQ(HTFTP_parse_mode(c.text), c.mode) << c.text;
}

TEST(HTFTPListing, VMSLines) {
    struct Case {
        const char* line;
        const char* name;
        long long size;
        bool dir;
        time_t date;
    };
    const Case cases[] = {
        {"README.TXT;1  4  16-DEC-2026 09:00 [OWNER] (RWED,RWED,RE,RE)", "readme.txt", 2048, false,
         local_time(2026, 12, 16, 9, 0)},
        {"FILE.TAR_Z;3\t4/6\t1-JAN-2020 10:30 [X]", "file.tar_Z", 2048, false, local_time(2020, 1, 1, 10, 30)},
        {"ARCHIVE.Z;1 7/3 2-FEB-2021 08:00", "archive.Z", 7, false, local_time(2021, 2, 2, 8, 0)},
        {"PUB.DIR;1  1  2-FEB-2021 08:00", "pub", 512, true, local_time(2021, 2, 2, 8, 0)},
        {"HUGE.DAT;1 20000000 2-FEB-2021 08:00", "huge.dat", 20000000LL * 512, false, local_time(2021, 2, 2, 8, 0)},
        // A '-' at the very start of the text is no date.
        {"ODD;1-JAN-2020 09:00", "odd", 0, false, 0},
        {"NODATE.TXT;2", "nodate.txt", 0, false, 0},
    };
    for (const Case& c : cases) {
        std::string line = c.line;
        HTFTPFileInfo info = {};
        ASSERT_TRUE(parse_vms_line(line.data(), &info)) << c.line;
        EXPECT_STREQ(info.name, c.name) << c.line;
        EXPECT_EQ(static_cast<long long>(info.size), c.size) << c.line;
        EXPECT_EQ(S_ISDIR(info.mode), c.dir) << c.line;
        EXPECT_EQ(info.date, c.date) << c.line;
        empty(&info);
    }
    std::string no_version = "README.TXT 4 16-DEC-2026 09:00";
    HTFTPFileInfo info = {};
    EXPECT_FALSE(parse_vms_line(no_version.data(), &info));
    std::string bad_month = "A.B;1 4 16-XYZ-2026 09:00";
    EXPECT_FALSE(parse_vms_line(bad_month.data(), &info));
}

TEST(HTFTPListing, MonthsAndDates) {
    EXPECT_EQ(HTStrpMonth("JAN"), 0);
    EXPECT_EQ(HTStrpMonth("DECEMBER"), 11);
    EXPECT_EQ(HTStrpMonth("Dec"), -1);
    char vms[] = "29-FEB-2024 23:59";
    EXPECT_EQ(HTVMSStrpTime(vms), local_time(2024, 2, 29, 23, 59));
    for (const char* text : {"xx-FEB-2024 23:59", "29-FEB-2024 23:599"}) {
        std::string bad = text;
        EXPECT_EQ(HTVMSStrpTime(bad.data()), 0) << text;
    }
    char unix_date[] = "feb 29  2024";
    EXPECT_EQ(HTStrpTime(unix_date), local_time(2024, 2, 29));
    EXPECT_STREQ(unix_date, "FEB 29  2024");  // upper-cased in place
}

TEST(HTFTPListing, ListingsByServerType) {
    const std::string long_line(70000, 'x');
    struct Case {
        const char* what;
        int type;
        BOOL unsure;
        std::string data;
        std::vector<std::string> names;
        int type_after;
    };
    const std::vector<Case> cases = {
        {"unix without total line", FTP_UNIX, NO,
         "-rw-r--r-- 1 a b 1 Jan  1  2020 first\r\ndrwxr-xr-x 1 a b 1 Jan  1  2020 second\r\n",
         {"first", "second/"}, FTP_UNIX},
        {"unix with total line", FTP_UNIX, NO, "total 8\r\n-rw-r--r-- 1 a b 1 Jan  1  2020 only\r\n", {"only"},
         FTP_UNIX},
        {"unsure unix that can't list", FTP_UNIX, YES, "ls: not available\r\nalpha\r\nbeta\r\n", {"alpha", "beta"},
         FTP_GENERIC},
        {"windows nt", FTP_WINNT, NO, "total 1\r\n-rw-r--r-- 1 a b 1 Jan  1  2020 nt\r\n", {"nt"}, FTP_WINNT},
        {"names, the incomplete last line dropped", FTP_GENERIC, NO, "one\r\ntwo\r\n\r\nthree", {"one", "two"},
         FTP_GENERIC},
        {"names with directories", FTP_NCSA, NO, "dir/\nfile\n", {"dir/", "file"}, FTP_NCSA},
        {"vms, a line ending in a digit is joined", FTP_VMS, NO,
         "LONGNAME.TXT;1\r\n  4  16-DEC-2026 09:00 [X] (R)\r\nSHORT.TXT;1 2 16-DEC-2026 09:00 [X] (R)\r\n",
         {"longname.txt", "short.txt"}, FTP_VMS},
        {"an over-long line is skipped", FTP_GENERIC, NO, long_line + "\nok\n", {"ok"}, FTP_GENERIC},
    };
    for (const Case& c : cases) {
        Feeder feeder({c.data}, SOCK_STREAM);
        FakeConnection con(feeder.fd(), c.type);
        con.ctrl.type_unsure = c.unsure;
        EXPECT_EQ(con.listing(), c.names) << c.what;
        EXPECT_EQ(con.ctrl.server_type, c.type_after) << c.what;
    }
}

TEST(HTFTPListing, VMSSizesReachTheListing) {
    Feeder feeder({"BIG.DAT;1 4/6 16-DEC-2026 09:00 [X]\r\n"}, SOCK_STREAM);
    FakeConnection con(feeder.fd(), FTP_VMS);
    HTFTPFileInfo info = {};
    ASSERT_EQ(HTFTP_get_dir_entry(&con.data, &info), 1);
    EXPECT_EQ(info.size, 2048);
    empty(&info);
    EXPECT_EQ(HTFTP_get_dir_entry(&con.data, &info), 0);
}

TEST(HTFTPControl, RepliesSingleAndMultiLine) {
    struct Case {
        std::string data;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"220 Ready\r\n", 220, "220 Ready"},
        {"220-Welcome\r\n220-Second\r\n220 Ready\r\n", 220, "220-Welcome\n220-Second\n220 Ready"},
        {"250-a\r\n 250 not the end\r\n251 other code\r\n250-still\r\n250 end\r\nnext", 250,
         "250-a\n 250 not the end\n251 other code\n250-still\n250 end"},
        {"hello\r\n", -1, "-none-"},
        {"220-cut short\r\n", -1, "-none-"},
        {"", -1, "-none-"},
        {"220-" + std::string(70000, 'x') + "\r\n220 end\r\n", -1, "-none-"},
        // A code is exactly three digits (100-599), then a blank or '-'.
        {"2200 ok\r\n", -1, "-none-"},
        {"22 ok\r\n", -1, "-none-"},
        {"220x\r\n", -1, "-none-"},
        {"099 odd\r\n", -1, "-none-"},
        {"600 odd\r\n", -1, "-none-"},
        {"4294967516 wraps\r\n", -1, "-none-"},
    };
    for (const Case& c : cases) {
        std::vector<Pieces> splits = {{c.data}};
        if (c.data.size() > 3) splits.push_back({c.data.substr(0, 3), c.data.substr(3)});
        for (const Pieces& pieces : splits) {
            Feeder feeder(pieces, SOCK_STREAM);
            FakeConnection con(feeder.fd(), FTP_UNKNOWN);
            EXPECT_EQ(HTFTP_get_response(&con.ctrl, &con.ctrl.reply), c.code) << c.data.substr(0, 40);
            EXPECT_EQ(chunk_text(con.ctrl.reply), c.text) << c.data.substr(0, 40);
        }
    }
}

TEST(HTFTPControl, ErrorAndWelcomeTexts) {
    struct Case {
        const char* reply;
        const char* error;
        const char* welcome;
    };
    const Case cases[] = {
        {"550 No such file", "No such file", ""},
        {"550-First line\n550 Second", "First line Second", "First line\n"},
        {"550-First\nplain\n550 End", "Firstplain End", "First\nplain\n"},
        {"220-Line one\n220-Line two\n220 Ready", "Line one Line two Ready", "Line one\nLine two\n"},
        {"230-Hi\n   indented\n230 Done", "Hi   indented Done", "Hi\n   indented\n"},
        // A line that begins with four digits begins with no code.
        {"230-Hi\n2301 text\n230 Done", "Hi2301 text Done", "Hi\n2301 text\n"},
    };
    for (const Case& c : cases) {
        HTChunk* error = chunk_of(c.reply);
        HTFTP_error_text(&error);
        EXPECT_EQ(chunk_text(error), c.error) << c.reply;
        HTChunkFree(error);
        HTChunk* welcome = chunk_of(c.reply);
        HTFTP_welcome_text(&welcome);
        EXPECT_EQ(chunk_text(welcome), c.welcome) << c.reply;
        HTChunkFree(welcome);
    }

    HTFTPCtrlCon con = {};
    con.reply = chunk_of("220-Line one\n220-Line two\n220 Ready");
    HTFTP_add_welcome(&con);
    HTChunkFree(con.reply);
    con.reply = chunk_of("230 Logged in");
    HTFTP_add_welcome(&con);
    EXPECT_EQ(chunk_text(con.welcome), "\nLine one\nLine two\n");
    // The seams of the directory listing answer from the control connection.
    HTFTPDataCon data = {};
    data.ctrl = &con;
    con.unix_listing = YES;
    EXPECT_EQ(HTFTP_get_welcome(&data), con.welcome);
    EXPECT_EQ(HTFTP_unix_listing(&data), YES);
    HTChunkFree(con.reply);
    HTChunkFree(con.welcome);
}

TEST(HTFTPAddress, LoginFromTheAddress) {
    struct Case {
        const char* url;
        int result;
        const char* user;
        const char* password;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"ftp://joe:secret@h.dom:2121/x", 0, "joe", "secret", "h.dom", 2121},
        {"ftp://H.dom.:021/x", 0, nullptr, nullptr, "h.dom", 21},
        {"ftp://h.dom:21ab/x", -1, nullptr, nullptr, nullptr, 21},
        {"ftp://h.dom:21:2121/x", -1, nullptr, nullptr, nullptr, 21},
        {"ftp://h.dom/x", 0, nullptr, nullptr, "h.dom", 21},
        {"ftp://a%40b:p%3Aw@h/", 0, "a@b", "p:w", "h", 21},
        {"ftp://:pw@h/", 0, nullptr, nullptr, "h", 21},
        {"ftp://joe@h/", 0, "joe", nullptr, "h", 21},
        {"ftp://h:65535/", 0, nullptr, nullptr, "h", 65535},
        {"ftp://h:70000/", -1, nullptr, nullptr, nullptr, 21},
        {"ftp://us%0Der@h/", -1, nullptr, nullptr, nullptr, 21},
        {"ftp://u:p%0ADELE%20x@h/", -1, nullptr, nullptr, nullptr, 21},
        {"ftp://u:p%00x@h/", -1, nullptr, nullptr, nullptr, 21},
    };
    for (const Case& c : cases) {
        char *user, *password, *host;
        unsigned short port;
        EXPECT_EQ(HTFTP_parse_login(c.url, &user, &password, &host, &port), c.result) << c.url;
        EXPECT_EQ(take(user), c.user ? c.user : "-null-") << c.url;
        EXPECT_EQ(take(password), c.password ? c.password : "-null-") << c.url;
        EXPECT_EQ(take(host), c.host ? c.host : "-null-") << c.url;
        EXPECT_EQ(port, c.port) << c.url;
    }
}

TEST(HTFTPAddress, TransferTypes) {
    struct Case {
        const char* path;
        const char* type;
    };
    const Case cases[] = {
        {"i", "I"}, {"a", "A "}, {"ae", "A E"}, {"l8", "L 8"}, {"%49", "I"}, {"d", "D"}, {"", "-null-"},
    };
    for (const Case& c : cases) EXPECT_EQ(take(HTFTP_get_datatype(c.path)), c.type) << c.path;
    EXPECT_EQ(HTFTP_get_datatype(nullptr), nullptr);
}

TEST(HTFTPAddress, PasswordsAreMasked) {
    struct Case {
        const char* address;
        const char* masked;
    };
    const Case cases[] = {
        {"ftp://joe:secret@h/x", "ftp://joe:********@h/x"},
        {"ftp://joe@h/x", "ftp://joe@h/x"},
        {"joe:pw@h:21", "joe:********@h:21"},
        {"ftp://h/a:b@c", "ftp://h/a:b@c"},
        {"file://u:p@q@h/f", "file://u:********@h/f"},
        // The host part ends at '?' and '#' too: no user part after them.
        {"http://h?a:b@c", "http://h?a:b@c"},
        {"http://u:p@h#x@y", "http://u:********@h#x@y"},
        {"http://u:@h/", "http://u:********@h/"},
        // Without "//" after its scheme an address has no user part.
        {"news:123@h.dom", "news:123@h.dom"},
        {"mailto:joe@h.dom", "mailto:joe@h.dom"},
        {"NEWS:a:b@h.dom", "NEWS:a:b@h.dom"},
        {"gopher:x//u:p@h", "gopher:x//u:p@h"},  // refused: no "//" before its host, which is "x"
    };
    for (const Case& c : cases) EXPECT_EQ(take(HTMaskPassword(c.address)), c.masked) << c.address;
}

TEST(HTFTPAddress, LocationRelativeToTheServersDirectory) {
    struct Case {
        const char* location;
        const char* url;
        const char* relative;
    };
    const Case cases[] = {
        {"", "ftp://h/a/b;type=i", "a/b"},  {"a", "ftp://h/a/b", "b"},   {"", "ftp://h/a;b", "a;b"},
        {"", "ftp://h/", ""},                {"", "ftp://h", ""},         {"a/b", "ftp://h/a/b/", ""},
        {"x", "ftp://h/y", "-null-"},
    };
    for (const Case& c : cases) {
        HTRequest* request = HTRequest_new();
        HTFTPCtrlCon con = {};
        con.net.request = request;
        con.location = const_cast<char*>(c.location);
        EXPECT_EQ(take(HTFTP_get_location(&con, c.url)), c.relative) << c.location << " " << c.url;
        EXPECT_EQ(stack_elements(request).empty(), strcmp(c.relative, "-null-") != 0) << c.url;
        HTRequest_delete(request);
    }
}

TEST(HTFTPTransfer, CommandsCarryTheNameWhole) {
    // Decoded once, nothing cut: the text of RETR, CWD and the like.
    struct Case {
        const char* relative;
        const char* text;  // "-null-" when refused
    };
    const Case cases[] = {
        {"secret.txt%01", "secret.txt\x01"},
        {"secret.txt%7f", "secret.txt\x7f"},
        {"secret.txt%85x", "secret.txt\x85x"},
        {"d%ff/x.txt", "d\xff/x.txt"},
        {"%C5%82%C3%B3d%C5%BA.txt", "\xc5\x82\xc3\xb3" "d\xc5\xba.txt"},
        {"a%2541", "a%41"},
        {"a%0Db", "-null-"},
        {"a%0A", "-null-"},
        {"a%00b", "-null-"},
    };
    for (const Case& c : cases) {
        HTRequest* request = HTRequest_new();
        EXPECT_EQ(take(HTFTP_commandText(request, c.relative)), c.text) << c.relative;
        EXPECT_EQ(stack_elements(request).empty(), strcmp(c.text, "-null-") != 0) << c.relative;
        HTRequest_delete(request);
    }
    // On the control connection a byte 255 goes as Telnet's IAC IAC.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    HTRequest* request = HTRequest_new();
    HTFTPCtrlCon con = {};
    con.net.socket = sv[0];
    con.net.request = request;
    EXPECT_EQ(HTFTP_send_cmd(&con, "RETR", "a\xff\xf4" "b"), 0);
    EXPECT_EQ(HTFTP_send_cmd(&con, "RETR", "a\rb"), -1);
    close(sv[0]);
    char sent[64] = {};
    EXPECT_EQ(read(sv[1], sent, sizeof sent - 1), 12);
    EXPECT_EQ(std::string(sent), "RETR a\xff\xff\xf4" "b\r\n");
    close(sv[1]);
    HTRequest_delete(request);
}

TEST(HTFTPConnection, UnsafeAddressesAreRefusedBeforeConnecting) {
    struct Case {
        const char* url;
        int element;
    };
    const Case cases[] = {
        {"ftp://127.0.0.1:9/a%0Ab", HTErr_BadRequest},
        {"ftp://127.0.0.1:9/a%00b.txt", HTErr_BadRequest},
        {"ftp://u%0D@127.0.0.1:9/", HTErr_BadRequest},
        {"ftp://127.0.0.1:99999/", HTErr_BadRequest},
        {"ftp://127.0.0.1:9:21/", HTErr_BadRequest},
        {"ftp://127.0.0.1:9/../etc/passwd", HTErr_Forbidden},
    };
    for (const Case& c : cases) {
        HTRequest* request = HTRequest_new();
        EXPECT_EQ(HTFTP_get_connection(request, c.url), nullptr) << c.url;
        EXPECT_EQ(request->connection, nullptr) << c.url;
        EXPECT_EQ(stack_elements(request), std::vector<int>{c.element}) << c.url;
        HTRequest_delete(request);
    }
}

TEST(HTFTPConnection, FileOrDirectoryByTheJudgedName) {
    // The name the rules judged, decoded, says what is asked for: a '/' at
    // its end, written or escaped, names a directory (CWD and LIST), never
    // a file (RETR).
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 16), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    const std::string origin = "ftp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    struct Case {
        const char* path;
        bool directory;
    };
    const Case cases[] = {
        {"/secret.txt", false},  {"/secret.txt%2f", true}, {"/secret.txt%2F", true}, {"/d/", true},
        {"", true},              {"/a%2fb", false},        {"/d%2F", true},          {"/x.txt;type=a", false},
    };
    for (const Case& c : cases) {
        const std::string url = origin + c.path;
        HTRequest* request = HTRequest_new();
        HTFTPCtrlCon* con = HTFTP_get_connection(request, url.c_str());
        ASSERT_NE(con, nullptr) << url;
        auto* data = reinterpret_cast<HTFTPDataCon*>(request->connection);
        EXPECT_EQ(data->directory == YES, c.directory) << url;
        request->connection = nullptr;
        HTFTP_abort_ctrl_con(con);
        HTRequest_delete(request);
    }
    close(listener);
}

TEST(HTFTPConnection, ClosingADataConnectionUnlinksIt) {
    HTRequest* request = HTRequest_new();
    HTFTPCtrlCon ctrl = {};
    ctrl.data_cons = HTList_new();
    auto* data = static_cast<HTFTPDataCon*>(calloc(1, sizeof(HTFTPDataCon)));
    data->net.socket = -1;
    data->net.request = request;
    data->ctrl = &ctrl;
    HTList_addObject(ctrl.data_cons, data);
    request->connection = &data->net;
    EXPECT_EQ(HTFTP_close_data_con(data), 0);
    EXPECT_TRUE(HTList_isEmpty(ctrl.data_cons));
    EXPECT_EQ(request->connection, nullptr);
    EXPECT_EQ(HTFTP_close_data_con(nullptr), -1);
    HTList_delete(ctrl.data_cons);
    HTRequest_delete(request);
}

TEST(HTFTPConnection, AnUnreachableServerLeavesTheConnectError) {
    // A port that nobody listens on.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &length);
    close(probe);
    std::string url = "ftp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/file.txt";

    HTRequest* request = HTRequest_new();
    StreamRecord record;
    request->output_stream = new RecordingStream(&record);
    request->anchor = HTAnchor_parent(HTAnchor_findAddress(url.c_str()));
    HTAnchor_setPhysical(request->anchor, url.c_str());
    EXPECT_EQ(HTLoadFTP(request), HT_ERROR);
    EXPECT_EQ(stack_elements(request), (std::vector<int>{HTErr_Internal, HTErr_System}));
    EXPECT_EQ(request->connection, nullptr);
    // Nothing was built on the output stream: it is still the caller's.
    ASSERT_NE(request->output_stream, nullptr);
    EXPECT_FALSE(record.ended());
    request->output_stream->free();
    HTRequest_delete(request);
}

TEST(HTFTPTransfer, OnlyAFatalEntryStopsATransfer) {
    for (int severity : {HTSev_Warning, HTSev_NonFatal, HTSev_Fatal}) {
        Feeder feeder({"payload"}, SOCK_STREAM);
        HTRequest* request = HTRequest_new();
        request->output_format = HTAtom_for("*/*");
        StreamRecord record;
        request->output_stream = new RecordingStream(&record);
        HTErrorAdd(request, severity, NO, HTErr_Found, "elsewhere", 0, "test");
        int status = HTParseSocket(HTAtom_for("application/octet-stream"), feeder.fd(), request);
        if (severity == HTSev_Fatal) {
            EXPECT_EQ(status, HT_ERROR);
            EXPECT_EQ(record.data, "");
            request->output_stream->free();
        } else {
            EXPECT_EQ(status, HT_LOADED) << severity;
            EXPECT_EQ(record.data, "payload") << severity;
        }
        HTRequest_delete(request);
    }
}

TEST(HTFTPAccess, FTPAddressesGoToTheFTPLoader) {
    ScopedEnv env;
    for (const char* name : {"ftp_proxy", "FTP_PROXY", "KIV_ftp_GATEWAY"}) env.set(name, nullptr);
    HTRequest* request = HTRequest_new();
    request->anchor = HTAnchor_parent(HTAnchor_findAddress("ftp://h.dom/x"));
    ASSERT_EQ(HTResolvePhysical(request), 0);
    HTProtocol* p = HTAnchor_protocol(request->anchor);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->name, "ftp");
    EXPECT_EQ(p->load, &HTLoadFTP);
    HTRequest_delete(request);
    ForgetBuiltInProtocols();
}
