// Tests of the news client against a scripted NNTP server: a forked child
// serving a small spool from memory, with scripted faults (dropped idle
// connections, lost connections inside a page, replies without a number,
// long lines). The server logs every line it receives.
#include <gtest/gtest.h>

#include <cstring>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "HTAccess.h"
#include "HTAnchor.h"
#include "HTError.h"
#include "HTFormat.h"
#include "HTNews.h"
#include "TestHooks.h"
#include "TestServers.h"
#include "TestStreams.h"
#include "TestUtil.h"

namespace {

// An article as the scripted server stores it. head holds header lines ending in "\r\n", with no
// blank line after them.
struct Article {
    std::string id;  // with its brackets
    std::string head;
    std::string body;  // lines ending in "\r\n", not yet dot-stuffed
};

// The spool the server answers from.
struct Spool {
    // Groups are keyed by name, and their articles by number in ascending order, so begin and
    // rbegin give the first and last numbers of a GROUP reply.
    std::map<std::string, std::map<int, Article>> groups;
    // Each line is sent verbatim after the 215 reply. A line may be a name, a tab and a
    // description, or a bare name.
    std::vector<std::string> newsgroups_lines;
};

// Each line, split after its '\n', gets an extra leading dot when it starts with one, so the "."
// terminator never appears inside a body. For example, ".hidden dot" becomes "..hidden dot" and
// ".." becomes "...". A final line without '\n' is taken through npos.
std::string dot_stuffed(const std::string& body) {
    std::string out;
    size_t at = 0;
    while (at < body.size()) {
        size_t end = body.find('\n', at);
        std::string line = body.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
        if (!line.empty() && line[0] == '.') out += '.';
        out += line;
        at = end == std::string::npos ? body.size() : end + 1;
    }
    return out;
}

// How a connection of the server misbehaves.
struct Faults {
    // This count is checked before each read. A value of 2 therefore answers two commands and then
    // closes the connection without reading a third.
    int commands_before_close = -1;  // close after this many commands (-1: never)
    std::string greeting = "200 scripted news server ready\r\n";
    // When set, this reply is sent for every GROUP, whether or not the group exists.
    std::string group_reply;         // answer every GROUP with this instead
    // The count covers the whole ARTICLE reply, status line included.
    int cut_article_after = -1;      // close after this many bytes of an ARTICLE reply
};

// Serves one connection from the spool; logs each received line to `log`.
void serve(int fd, int number, const Spool& spool, const Faults& faults, const std::string& log) {
    // The log is opened for appending, so the lines of successive connections collect in one file.
    // Each write is flushed so that log() sees every line received so far.
    FILE* fp = fopen(log.c_str(), "ab");
    // Tests look for these markers to count how many connections the client opened.
    fprintf(fp, "#connection %d\n", number);
    fflush(fp);
    send_all(fd, faults.greeting);
    int commands = 0;
    std::string group;
    for (;;) {
        if (faults.commands_before_close >= 0 && commands == faults.commands_before_close) break;
        std::string line = read_line_from(fd);
        // An empty read ends the connection.
        if (line.empty()) break;
        fputs(line.c_str(), fp);
        fflush(fp);
        ++commands;
        // Trailing CR and LF are removed for matching only; the log keeps the raw line, which is
        // why expected logs contain "\r\n".
        std::string cmd = line.substr(0, line.find_last_not_of("\r\n") + 1);
        if (cmd == "LIST NEWSGROUPS") {
            std::string reply = "215 Descriptions follow\r\n";
            for (const auto& l : spool.newsgroups_lines) reply += l;
            send_all(fd, reply + ".\r\n");
        } else if (cmd.rfind("GROUP ", 0) == 0) {
            if (!faults.group_reply.empty()) {
                send_all(fd, faults.group_reply);
                continue;
            }
            // The name after "GROUP ". A group that is not in the spool gets 411 and leaves the
            // current group as it was.
            auto g = spool.groups.find(cmd.substr(6));
            if (g == spool.groups.end()) {
                send_all(fd, "411 No such group <" + cmd.substr(6) + ">\r\n");
                continue;
            }
            group = g->first;
            // An empty group reports 0 as both its first and last number.
            int first = g->second.empty() ? 0 : g->second.begin()->first;
            int last = g->second.empty() ? 0 : g->second.rbegin()->first;
            // For comp.big this sends "211 51 100 150 comp.big".
            send_all(fd, "211 " + std::to_string(g->second.size()) + " " + std::to_string(first) + " " +
                             std::to_string(last) + " " + group + "\r\n");
        } else if (cmd.rfind("HEAD ", 0) == 0) {
            // The number is looked up in the group chosen by the last GROUP. When no group has
            // been chosen, the reply is 423.
            int n = atoi(cmd.c_str() + 5);
            auto g = spool.groups.find(group);
            if (g == spool.groups.end() || !g->second.count(n)) {
                send_all(fd, "423 No article with that number\r\n");
                continue;
            }
            const Article& a = g->second.at(n);
            // A HEAD reply is the number, the id, the header lines and the terminator, with no
            // body.
            send_all(fd, "221 " + std::to_string(n) + " " + a.id + "\r\n" + a.head + ".\r\n");
        } else if (cmd.rfind("ARTICLE ", 0) == 0) {
            // The id is taken whole, angle brackets included, and searched for in every group.
            std::string id = cmd.substr(8);
            const Article* found = nullptr;
            for (const auto& [name, articles] : spool.groups)
                for (const auto& [n, a] : articles)
                    if (a.id == id) found = &a;
            if (!found) {
                send_all(fd, "430 No such article\r\n");
                continue;
            }
            // The reply is the 220 status line, the head, a blank line, the dot-stuffed body and
            // the terminator.
            std::string reply = "220 0 " + id + "\r\n" + found->head + "\r\n" + dot_stuffed(found->body) + ".\r\n";
            if (faults.cut_article_after >= 0) {
                // Only the first bytes are sent before the connection is closed. For article 1 and
                // a limit of 60, the status line takes 33 bytes and the cut falls 27 bytes into
                // its From line.
                send_all(fd, reply.substr(0, static_cast<size_t>(faults.cut_article_after)));
                break;
            }
            send_all(fd, reply);
        } else if (cmd == "QUIT") {
            send_all(fd, "205 bye\r\n");
            break;
        } else {
            // Any command this server does not know is answered with 500.
            send_all(fd, "500 What?\r\n");
        }
    }
    fclose(fp);
}

Spool test_spool() {
    Spool spool;
    // The descriptions cover one needing HTML escaping and one bare name without a tab.
    spool.newsgroups_lines = {"alt.test\tTest group\r\n", "comp.big\tMany <articles> & more\r\n",
                              "alt.bare\r\n"};
    auto& small = spool.groups["alt.test"];
    // The body holds an id in angle brackets, which the page links, and lines starting with dots
    // that test stuffing and unstuffing.
    small[1] = {"<1.alt.test@test.example>",
                "From: Jo Writer <jo@test.example>\r\nSubject: First post\r\n"
                "Message-ID: <1.alt.test@test.example>\r\nNewsgroups: alt.test,comp.big\r\n"
                "Date: Mon, 1 Dec 2026 10:00:00 GMT\r\nOrganization: Test & Co\r\n",
                "Hello <world>.\r\nSee <2.alt.test@test.example> for more.\r\n.hidden dot\r\n..\r\n"};
    // This From uses the "address (name)" form, and the References header links back to article 1.
    small[2] = {"<2.alt.test@test.example>",
                "From: jo@test.example (Jo Writer)\r\nSubject: Re: First post\r\n"
                "Message-ID: <2.alt.test@test.example>\r\nNewsgroups: alt.test\r\n"
                "References: <1.alt.test@test.example>\r\n",
                "Answer.\r\n"};
    // No From header, so index entries for it end in " - ".
    small[3] = {"<3.alt.test@test.example>", "Subject: Anonymous\r\nMessage-ID: <3.alt.test@test.example>\r\n",
                "x\r\n"};
    auto& big = spool.groups["comp.big"];
    // These are 51 articles, 100 to 150, more than one index page shows.
    for (int n = 100; n <= 150; ++n) {
        HT_NO_RESTRICT_WARNING(std::string id = "<" + std::to_string(n) + ".big@test.example>";)
        big[n] = {id, "Subject: Article " + std::to_string(n) + "\r\nFrom: a@b (Writer " + std::to_string(n) +
                          ")\r\nMessage-ID: " + id + "\r\n",
                  "body\r\n"};
    }
    // A group with a single article, numbered 7.
    spool.groups["alt.one"][7] = {"<7.one@test.example>", "Subject: Only one\r\nMessage-ID: <7.one@test.example>\r\n",
                                  "one\r\n"};
    // operator[] creates alt.empty with no articles, so its GROUP reply is "211 0 0 0 alt.empty".
    spool.groups["alt.empty"];
    return spool;
}

// status is the value HTLoadNews returned and record is what the stream received. stream_cleared
// is whether the request's output stream was null afterwards, and errors and pars come from the
// error stack in its list order.
struct Result {
    int status = 0;
    StreamRecord record;
    bool stream_cleared = false;
    std::vector<int> errors;  // newest first
    std::vector<std::string> pars;
};

class HTNewsTest : public ::testing::Test {
protected:
    // The client's state is reset so that no connection or host from an earlier test is reused.
    // ChoosingTheServer shows that reset also clears the host.
    void SetUp() override {
        ResetTestHooks();
        HTNews_reset();
        ASSERT_TRUE(dir_.made());
        log_ = dir_.join("log");
    }
    void TearDown() override { HTNews_reset(); }

    // Starts the scripted server for `connections` connections; each
    // connection n gets faults[n] (the last one for later connections).
    void start(std::vector<Faults> faults = {Faults{}}, int connections = 4, Spool spool = test_spool()) {
        std::string log = log_;
        server_ = std::make_unique<ScriptedServer>(
            [spool, faults, log](int fd, int n) {
                serve(fd, n, spool, faults[std::min<size_t>(static_cast<size_t>(n), faults.size() - 1)], log);
            },
            connections);
        env_.set("NNTPSERVER", ("127.0.0.1:" + std::to_string(server_->port())).c_str());
    }

    void load(const std::string& address, Result& r, const char* format = nullptr) {
        HTRequest* request = HTRequest_new();
        request->anchor = HTAnchor_parent(HTAnchor_findAddress(address.c_str()));
        HTAnchor_setPhysical(request->anchor, address.c_str());
        request->output_stream = new RecordingStream(&r.record);
        if (format) request->output_format = HTAtom_for(format);
        r.status = HTLoadNews(request);
        // When the loader has taken the stream, the request's pointer is null. Otherwise the
        // stream is still the caller's and is freed here.
        r.stream_cleared = request->output_stream == nullptr;
        if (request->output_stream) request->output_stream->free();
        // Errors are copied in stack order, so index 0 is the newest entry.
        HTList* cur = request->error_stack;
        while (auto* e = static_cast<HTErrorInfo*>(HTList_nextObject(&cur))) {
            r.errors.push_back(e->element);
            r.pars.push_back(e->par ? e->par : "");
        }
        HTAnchor_delete(request->anchor);
        HTRequest_delete(request);
    }

    // Tests compare against "-missing-" when no server ever created the log.
    std::string log() { return read_file(log_); }

    // Loads news:alt.test from a fresh server that answers GROUP with reply.
    Result load_group_answered(const char* reply) {
        // The state is reset and the log removed so that the log holds only this load's
        // connections to the freshly started server.
        HTNews_reset();
        unlink(log_.c_str());
        Faults bad;
        bad.group_reply = reply;
        start({bad});
        Result r;
        load("news:alt.test", r);
        return r;
    }

    TempDir dir_{"vexa-news-"};
    std::string log_;
    ScopedEnv env_;
    std::unique_ptr<ScriptedServer> server_;
};

// A single LIST NEWSGROUPS command builds the whole page, and the stream is freed exactly once.
TEST_F(HTNewsTest, ListOfNewsgroups) {
    start();
    Result r;
    load("news:*", r);
    EXPECT_EQ(r.status, HT_LOADED);
    EXPECT_EQ(r.record.frees, 1);
    EXPECT_TRUE(r.stream_cleared);
    EXPECT_EQ(log(), "#connection 0\nLIST NEWSGROUPS\r\n");
    const std::string& html = r.record.data;
    // The description is escaped, and the bare group alt.bare gets a DT with no DD.
    EXPECT_TRUE(page_has(html, "<H1>Newsgroups</H1><DL><DT><A HREF=\"news:alt.test\">alt.test</A><DD>Test group\n"))
        << html;
    EXPECT_TRUE(page_has(html, "<DT><A HREF=\"news:comp.big\">comp.big</A><DD>Many &lt;articles> &amp; more")) << html;
    EXPECT_TRUE(page_has(html, "<DT><A HREF=\"news:alt.bare\">alt.bare</A><DT></DL>")) << html;
    // Connecting is traced, not told: a dump's standard error stays quiet.
    EXPECT_TRUE(test_hooks.progress.empty());
}

// Only the last 20 articles of the range 100-150 are fetched, so HEAD starts at 150 - 20 + 1 = 131
// and an earlier link covers 100-130.
TEST_F(HTNewsTest, GroupIndexOfTheLastArticlesWithNeighbours) {
    start();
    Result r;
    load("news:comp.big/100-150", r);
    EXPECT_EQ(r.status, HT_LOADED);
    std::string sent = log();
    // Offset 14 is the length of "#connection 0\n", so GROUP is the first command sent.
    EXPECT_EQ(sent.find("GROUP comp.big\r\nHEAD 131\r\n"), 14u) << sent;
    EXPECT_EQ(sent.find("HEAD 130"), std::string::npos);
    EXPECT_NE(sent.find("HEAD 150\r\n"), std::string::npos);
    const std::string& html = r.record.data;
    EXPECT_TRUE(page_has(html, "<TITLE>Newsgroup comp.big,  Articles 131-150</TITLE>")) << html;
    EXPECT_TRUE(page_has(html, "(<A HREF=\"news:comp.big/100-130\">Earlier articles</A>...)")) << html;
    EXPECT_TRUE(page_has(html, "Articles in comp.big<MENU>")) << html;
    EXPECT_TRUE(page_has(html, "<LI><A HREF=\"news:131.big@test.example\">Article 131 - Writer 131</A>")) << html;
    EXPECT_TRUE(page_has(html, "</MENU><P><HR><A HREF=\"newspost:comp.big\">Post to comp.big</A>")) << html;
    EXPECT_EQ(html.find("Later articles"), std::string::npos);

    // An earlier range of the same group links on both sides, over the same
    // connection.
    Result earlier;
    // For 101-110 the earlier link covers 100-100 and the later link the next 20 articles,
    // 111-130. The log shows that no second connection was opened.
    load("news:comp.big/101-110", earlier);
    EXPECT_EQ(earlier.status, HT_LOADED);
    EXPECT_EQ(log().find("#connection 1"), std::string::npos);
    EXPECT_TRUE(page_has(earlier.record.data, "<A HREF=\"news:comp.big/100-100\">Earlier articles</A>"));
    EXPECT_TRUE(page_has(earlier.record.data, "<A HREF=\"news:comp.big/111-130\">Later articles</A>"))
        << earlier.record.data;
    Result before_last;
    // After 130 the remaining articles form the last page, so the later link names the group with
    // no range.
    load("news:comp.big/120-130", before_last);
    EXPECT_TRUE(page_has(before_last.record.data, "<A HREF=\"news:comp.big\">Later articles</A>"));
}

// Article numbers run up to 2147483647: a group that ends there lists its
// last articles and ends, sending no HEAD beyond it.
TEST_F(HTNewsTest, AGroupEndingAtTheLastArticleNumberListsItsLastArticlesAndEnds) {
    // alt.top holds the 48 articles 2147483600 to 2147483647.
    Spool spool = test_spool();
    auto& top = spool.groups["alt.top"];
    // The loop breaks inside its body at the largest int, so ++n never overflows.
    for (int n = 2147483600;; ++n) {
        HT_NO_RESTRICT_WARNING(const std::string id = "<" + std::to_string(n) + "@top>";)
        top[n] = {id, "Subject: Near the top\r\nMessage-ID: " + id + "\r\n", "x\r\n"};
        if (n == 2147483647) break;
    }
    Faults bounded;
    bounded.commands_before_close = 40;  // a client that never stops is cut off
    // One GROUP and 20 HEADs fit within the 40-command limit.
    start({bounded}, 2, spool);
    Result r;
    load("news:alt.top", r);
    EXPECT_EQ(r.status, HT_LOADED);
    std::string sent = log();
    // The first HEAD is 2147483647 - 19, the start of the last 20 articles.
    EXPECT_EQ(sent.find("GROUP alt.top\r\nHEAD 2147483628\r\n"), 14u) << sent;
    EXPECT_TRUE(sent.ends_with("HEAD 2147483647\r\n")) << sent;
    // No negative article number is ever sent.
    EXPECT_EQ(sent.find("HEAD -"), std::string::npos) << sent;
    const std::string& html = r.record.data;
    EXPECT_TRUE(page_has(html, "<TITLE>Newsgroup alt.top,  Articles 2147483628-2147483647</TITLE>")) << html;
    // The earlier link covers the 28 articles before the page.
    EXPECT_TRUE(page_has(html, "<A HREF=\"news:alt.top/2147483600-2147483627\">Earlier articles</A>")) << html;
    EXPECT_TRUE(page_has(html, "<LI><A HREF=\"news:2147483647@top\">Near the top - </A></MENU>")) << html;
    EXPECT_EQ(html.find("Later articles"), std::string::npos) << html;

    // A range up to the last number, and a link to later articles that
    // never names a number beyond it.
    Result range;
    // After 2147483610, the later link names the next 20 articles, 2147483611-2147483630, still
    // below the largest number.
    load("news:alt.top/2147483600-2147483610", range);
    EXPECT_EQ(range.status, HT_LOADED);
    EXPECT_TRUE(page_has(range.record.data, "<A HREF=\"news:alt.top/2147483611-2147483630\">Later articles</A>"))
        << range.record.data;
}

// The numbers of a GROUP reply are digits only and article numbers: a
// reply that does not read so fails the load, and no page is begun.
TEST_F(HTNewsTest, AGroupReplyWhoseNumbersDoNotReadFailsTheLoad) {
    // These replies carry a number above the largest article number, a sign, a trailing letter, a
    // leading plus, missing numbers, and no numbers at all.
    for (const char* reply : {"211 3 1 2147483648 alt.test\r\n", "211 3 -1 3 alt.test\r\n", "211 3 1 3x alt.test\r\n",
                              "211 3 +1 3 alt.test\r\n", "211 3 1\r\n", "211\r\n"}) {
        Result r = load_group_answered(reply);
        // shown is the reply without its CRLF, which the error's parameter must equal.
        std::string shown = std::string(reply).substr(0, strlen(reply) - 2);
        EXPECT_EQ(r.status, HT_ERROR) << shown;
        EXPECT_EQ(r.record.data, "") << shown;
        // No page was begun, so the stream is still the caller's.
        EXPECT_FALSE(r.stream_cleared) << shown;
        ASSERT_FALSE(r.errors.empty()) << shown;
        EXPECT_EQ(r.errors[0], HTErr_NewsServer) << shown;
        EXPECT_EQ(r.pars[0], shown);
        // No HEAD is sent after a refused GROUP reply.
        EXPECT_EQ(log().find("HEAD"), std::string::npos) << shown;
    }
}

// Both From forms yield the name "Jo Writer". Article 3 has no From, so nothing follows " - ". A
// group of three articles gets no earlier link.
TEST_F(HTNewsTest, SmallGroupsAndAuthors) {
    start();
    Result r;
    load("news:alt.test", r);
    EXPECT_EQ(r.status, HT_LOADED);
    const std::string& html = r.record.data;
    EXPECT_TRUE(page_has(html, "All available articles in alt.test")) << html;
    EXPECT_TRUE(page_has(html, "<LI><A HREF=\"news:1.alt.test@test.example\">First post - Jo Writer</A>")) << html;
    EXPECT_TRUE(page_has(html, "<LI><A HREF=\"news:2.alt.test@test.example\">Re: First post - Jo Writer</A>")) << html;
    EXPECT_TRUE(page_has(html, "<LI><A HREF=\"news:3.alt.test@test.example\">Anonymous - </A>")) << html;
    EXPECT_EQ(html.find("Earlier"), std::string::npos);

    Result one;
    load("news:alt.one", one);
    // A group with one article shows the range 7-7.
    EXPECT_TRUE(page_has(one.record.data, "Articles 7-7")) << one.record.data;
    EXPECT_TRUE(page_has(one.record.data, "Only one - </A>"));

    Result empty;
    load("news:alt.empty", empty);
    EXPECT_EQ(empty.status, HT_LOADED);
    // An empty group and a range with no articles, 5-9 against 1-3, each get their own message.
    EXPECT_TRUE(page_has(empty.record.data, "No articles in this group.")) << empty.record.data;

    Result range;
    load("news:alt.test/5-9", range);
    EXPECT_TRUE(page_has(range.record.data, "No articles in this range.")) << range.record.data;
}

// 400 subject characters, 3 for " - " and 108 of the author make 511, so the rest of the author is
// cut.
TEST_F(HTNewsTest, IndexEntriesAreCutAt511Characters) {
    Spool spool = test_spool();
    spool.groups["alt.long"][1] = {"<l@x>", "Subject: " + std::string(400, 's') + "\r\nFrom: " +
                                               std::string(300, 'a') + "\r\nMessage-ID: <l@x>\r\n",
                                   "b\r\n"};
    start({Faults{}}, 4, spool);
    Result r;
    load("news:alt.long", r);
    EXPECT_EQ(r.status, HT_LOADED);
    std::string entry = std::string(400, 's') + " - " + std::string(108, 'a');
    EXPECT_TRUE(page_has(r.record.data, "<A HREF=\"news:l@x\">" + entry + "</A>")) << r.record.data;
}

// The bare id and the percent-encoded bracketed id fetch the same article. The log shows ARTICLE
// sent with brackets both times over one connection.
TEST_F(HTNewsTest, ArticleWithHeaderLinksAndBody) {
    start();
    for (const char* address : {"news:1.alt.test@test.example", "news:%3C1.alt.test@test.example%3E"}) {
        Result r;
        load(address, r);
        EXPECT_EQ(r.status, HT_LOADED) << address;
        EXPECT_EQ(r.record.frees, 1);
        const std::string& html = r.record.data;
        EXPECT_TRUE(page_has(html, "<ADDRESS><A HREF=\"mailto:Jo\">Reply to  Jo Writer &lt;jo@test.example></A><BR>"))
            << html;
        EXPECT_TRUE(page_has(html, "</ADDRESS><TITLE>First post</TITLE><H1> First post</H1><ADDRESS>")) << html;
        // Date and Organization follow the title inside ADDRESS, with '&' escaped.
        EXPECT_TRUE(page_has(html, "Mon, 1 Dec 2026 10:00:00 GMT<BR>Test &amp; Co<BR></ADDRESS>")) << html;
        // Each group in Newsgroups becomes its own link.
        EXPECT_TRUE(page_has(html, "<DL><DT>Newsgroups:<DD><A HREF=\"news:alt.test\">alt.test,</A><BR>"
                                   "<A HREF=\"news:comp.big\">comp.big</A><BR></DL>"))
            << html;
        // The body appears in PRE with dot-stuffing undone: "..hidden dot" reads ".hidden dot"
        // again and "..." reads "..". The id in the body is linked without its brackets.
        EXPECT_TRUE(page_has(html, "<PRE>Hello &lt;world>.\nSee <A HREF=\"2.alt.test@test.example\">"
                                   "&lt;2.alt.test@test.example></A> for more.\n.hidden dot\n..\n</PRE>"))
            << html;
    }
    EXPECT_EQ(log(), "#connection 0\nARTICLE <1.alt.test@test.example>\r\nARTICLE <1.alt.test@test.example>\r\n");

    Result reply;
    load("news:2.alt.test@test.example", reply);
    // Here the reply link uses the "address (name)" From, and References is listed as a link.
    EXPECT_TRUE(page_has(reply.record.data, "<A HREF=\"mailto:jo@test.example\">Reply to  jo@test.example (Jo Writer)"))
        << reply.record.data;
    EXPECT_TRUE(page_has(reply.record.data,
                         "<DT>References:<DD><A HREF=\"news:&lt;1.alt.test@test.example\">&lt;1.alt.test@test.example></A>"))
        << reply.record.data;
}

TEST_F(HTNewsTest, SourceModeKeepsTheHeaderInThePreformattedText) {
    start();
    Result r;
    load("news:3.alt.test@test.example", r, "*/*");
    EXPECT_EQ(r.status, HT_LOADED);
    EXPECT_TRUE(page_has(r.record.data, "<PRE>Subject: Anonymous\nMessage-ID: <A HREF=\"3.alt.test@test.example\">"
                                        "&lt;3.alt.test@test.example></A>\n\nx\n</PRE>"))
        << r.record.data;
    EXPECT_EQ(r.record.data.find("<TITLE>"), std::string::npos);
}

// The server's 411 and 430 replies become error pages, and the load still counts as loaded.
TEST_F(HTNewsTest, ServerErrorsOnThePage) {
    start();
    Result r;
    load("news:no.such", r);
    EXPECT_EQ(r.status, HT_LOADED);
    EXPECT_TRUE(page_has(r.record.data, "<H1>News error</H1>No such group &lt;no.such>")) << r.record.data;
    Result missing;
    load("news:nobody@nowhere", missing);
    EXPECT_EQ(missing.status, HT_LOADED);
    EXPECT_TRUE(page_has(missing.record.data, "<H1>News error</H1>No such article")) << missing.record.data;
}

// The first load uses exactly two commands, GROUP and HEAD 7, after which connection 0 is dropped.
// The next load finds the kept connection dead and opens connection 1 once, with no error recorded
// and the stream freed once.
TEST_F(HTNewsTest, DroppedIdleConnectionIsOpenedAgainOnce) {
    Faults drop;
    drop.commands_before_close = 2;  // the server drops the connection after two commands
    start({drop, Faults{}});
    Result first;
    load("news:alt.one", first);  // GROUP, then one HEAD
    EXPECT_EQ(first.status, HT_LOADED);
    EXPECT_TRUE(page_has(first.record.data, "Only one"));
    Result r1;
    // a load over a kept connection that the server has dropped
    load("news:*", r1);
    EXPECT_EQ(r1.status, HT_LOADED);
    EXPECT_TRUE(page_has(r1.record.data, "alt.test")) << r1.record.data;
    EXPECT_EQ(r1.record.frees, 1);
    EXPECT_TRUE(r1.errors.empty());
    std::string sent = log();
    EXPECT_EQ(sent, "#connection 0\nGROUP alt.one\r\nHEAD 7\r\n#connection 1\nLIST NEWSGROUPS\r\n");
}

TEST_F(HTNewsTest, ConnectionLostInsideAPageFails) {
    Faults cut;
    cut.cut_article_after = 60;
    start({cut});
    Result r;
    load("news:1.alt.test@test.example", r);
    // The stream was aborted once and never freed, and the loader cleared the request's pointer to
    // it.
    EXPECT_EQ(r.status, HT_ERROR);
    EXPECT_EQ(r.record.aborts, 1);
    EXPECT_EQ(r.record.frees, 0);
    EXPECT_TRUE(r.stream_cleared);
    ASSERT_FALSE(r.errors.empty());
    EXPECT_EQ(r.errors[0], HTErr_NewsServer);
    // what came of the article ends with the note of the cut
    const std::string note = "Network Error: connection lost";
    std::string data = r.record.data;
    while (!data.empty() && isspace(static_cast<unsigned char>(data.back()))) data.pop_back();
    ASSERT_GE(data.size(), note.size()) << r.record.data;
    EXPECT_EQ(data.substr(data.size() - note.size()), note) << r.record.data;
}

TEST_F(HTNewsTest, RefusedCommandsFailAfterTheSecondAttempt) {
    const std::string endless = "211 " + std::string(100000, '9') + "\r\n";
    // A status is exactly three digits (100-599), then a blank or the end.
    for (const char* reply : {"503 program fault\r\n", "no number here\r\n", endless.c_str(), "211x 3 1 3 alt.test\r\n",
                              "0211 3 1 3 alt.test\r\n"}) {
        // Each refused reply makes the client try GROUP again on connection 1. No third connection
        // appears, so the load fails after two attempts.
        Result r = load_group_answered(reply);
        EXPECT_EQ(r.status, HT_ERROR) << std::string(reply).substr(0, 20);
        EXPECT_FALSE(r.stream_cleared);  // no page was made: the stream is the caller's
        EXPECT_EQ(r.record.data, "");
        ASSERT_FALSE(r.errors.empty());
        EXPECT_EQ(r.errors[0], HTErr_NewsServer);
        std::string sent = log();
        EXPECT_NE(sent.find("#connection 1\nGROUP alt.test\r\n"), std::string::npos) << sent;
        EXPECT_EQ(sent.find("#connection 2"), std::string::npos) << sent;
    }
}

TEST_F(HTNewsTest, DotStartsATerminatorOnlyAtTheStartOfARealLine) {
    Spool spool = test_spool();
    // This dot follows 512 bytes on the same line, so it does not start a line.
    std::string long_line = std::string(512, 'x') + ".\r\n";  // a dot right after 512 bytes of a line
    std::string huge_line = std::string(70000, 'y') + ".\r\n";  // beyond the line bound
    spool.groups["alt.test"][9] = {"<9@long>", "Subject: long\r\nMessage-ID: <9@long>\r\n",
                                   long_line + huge_line + "after\r\n"};
    start({Faults{}}, 4, spool);
    Result r;
    load("news:9@long", r);
    // Both long lines arrive whole, dots included, and the text after them follows. The client
    // therefore did not take a mid-line dot as the terminator.
    EXPECT_EQ(r.status, HT_LOADED);
    EXPECT_NE(r.record.data.find(std::string(512, 'x') + ".\n"), std::string::npos);
    EXPECT_NE(r.record.data.find(std::string(70000, 'y') + ".\n"), std::string::npos);
    EXPECT_TRUE(page_has(r.record.data, "after\n</PRE>"));
    // the connection is still in step: the next load reads its own reply
    Result next;
    load("news:2.alt.test@test.example", next);
    EXPECT_EQ(next.status, HT_LOADED);
    EXPECT_TRUE(page_has(next.record.data, "Answer.")) << next.record.data;
}

TEST_F(HTNewsTest, NamesAreSentWholeOrNotAtAll) {
    start();
    // Sent as named: no byte cut, a message-id with or without its angle
    // brackets, a group in lower case, bytes from 0x80 on as they are.
    for (const char* address : {"news:<2.alt.test@test.example>", "news:Alt.Test", "news:alt.secret%ff",
                                "news:alt.%C5%82%C3%B3d%C5%BA", "news:alt.test%2541"}) {
        Result r;
        load(address, r);
        EXPECT_EQ(r.status, HT_LOADED) << address;
    }
    EXPECT_EQ(log(),
              "#connection 0\nARTICLE <2.alt.test@test.example>\r\nGROUP alt.test\r\nHEAD 1\r\nHEAD 2\r\nHEAD "
              "3\r\nGROUP alt.secret\xff\r\nGROUP alt.\xc5\x82\xc3\xb3" "d\xc5\xba\r\nGROUP alt.test%41\r\n");
    // What an NNTP command cannot carry is refused before any connection.
    HTNews_reset();
    // The log is removed so that "-missing-" proves no connection was made.
    std::remove(log_.c_str());
    // The refused addresses hold control bytes (%01, %7f, CR LF), a space, an unbalanced bracket,
    // a query, a host part and another scheme. Each yields exactly one BadRequest error.
    for (const char* address : {"news:secret@x%01", "news:alt.secret%7f", "news:alt%20secret", "news:secret@x%0D%0A",
                                "news:<secret@x", "news:alt.test?x", "news://h/alt.test", "http://h/alt.test"}) {
        Result r;
        load(address, r);
        EXPECT_EQ(r.status, HT_ERROR) << address;
        EXPECT_FALSE(r.stream_cleared) << address;
        EXPECT_EQ(r.errors, std::vector<int>{HTErr_BadRequest}) << address;
    }
    EXPECT_EQ(log(), "-missing-");
}

// An overlong command, and a range that does not read as article numbers,
// are refused whole.
TEST_F(HTNewsTest, OverlongCommandOrUnreadableRangeIsRefusedWhole) {
    start();
    // The refused addresses are a 600-character group name and ranges with a letter, a plus, a
    // number above the largest, three parts and a space.
    for (const std::string& address : {"news:" + std::string(600, 'g'), std::string("news:alt.test/1x-2"),
                                       std::string("news:alt.test/+1-2"), std::string("news:alt.test/1-2147483648"),
                                       std::string("news:alt.test/1-2-3"), std::string("news:alt.test/1 -2")}) {
        Result r;
        load(address, r);
        EXPECT_EQ(r.status, HT_ERROR) << address;
        EXPECT_FALSE(r.stream_cleared) << address;
        ASSERT_FALSE(r.errors.empty()) << address;
        EXPECT_EQ(r.errors[0], HTErr_BadRequest) << address;
        EXPECT_EQ(log(), "-missing-") << address;  // never connected
    }
}

// A 502 greeting leaves two errors. The newest is Internal, naming the host and port, and the
// older is NewsServer, holding the greeting without its CRLF.
TEST_F(HTNewsTest, GreetingAndConnectionFailures) {
    Faults busy;
    busy.greeting = "502 You have no permission to talk.  Goodbye.\r\n";
    start({busy});
    Result r;
    load("news:alt.test", r);
    EXPECT_EQ(r.status, HT_ERROR);
    ASSERT_EQ(r.errors.size(), 2u);
    EXPECT_EQ(r.errors[0], HTErr_Internal);
    EXPECT_EQ(r.pars[0], "127.0.0.1:" + std::to_string(server_->port()));
    EXPECT_EQ(r.errors[1], HTErr_NewsServer);
    EXPECT_EQ(r.pars[1], "502 You have no permission to talk.  Goodbye.");
    EXPECT_FALSE(r.stream_cleared);

    HTNews_reset();
    // free_port names a port with no listener, so the connection is refused. The single error
    // names the group, and no data is written.
    env_.set("NNTPSERVER", ("localhost:" + std::to_string(free_port())).c_str());  // a name, resolved
    Result refused;
    load("news:alt.test", refused);
    EXPECT_EQ(refused.status, HT_ERROR);
    ASSERT_EQ(refused.errors.size(), 1u);
    EXPECT_EQ(refused.errors[0], HTErr_Internal);
    EXPECT_EQ(refused.pars[0], "alt.test");
    EXPECT_EQ(refused.record.data, "");
}

TEST_F(HTNewsTest, ChoosingTheServer) {
    // A name that starts with a digit is still a name for the resolver.
    env_.set("NNTPSERVER", "1and1.invalid");
    EXPECT_FALSE(HTNews_init());
    ASSERT_EQ(test_hooks.alerts.size(), 1u);
    EXPECT_EQ(test_hooks.alerts[0], "HTNews: Can't find news host `1and1.invalid'.\nPlease define your NNTP server");
    EXPECT_STREQ(HTGetNewsHost(), "1and1.invalid");
    Result unknown;
    // The load looks the host up again, giving a second alert and a NoRemoteHost error naming the
    // host.
    load("news:alt.test", unknown);  // tried again, and the entry says why
    EXPECT_EQ(unknown.status, HT_ERROR);
    ASSERT_EQ(unknown.errors.size(), 1u);
    EXPECT_EQ(unknown.errors[0], HTErr_NoRemoteHost);
    EXPECT_EQ(unknown.pars[0], "1and1.invalid");
    EXPECT_EQ(test_hooks.alerts.size(), 2u);
    EXPECT_FALSE(unknown.stream_cleared);

    HTNews_reset();
    // With NNTPSERVER unset, the host set through HTSetNewsHost is used.
    env_.set("NNTPSERVER", nullptr);
    HTSetNewsHost("localhost:1119");
    EXPECT_TRUE(HTNews_init());
    EXPECT_STREQ(HTGetNewsHost(), "localhost:1119");

    HTNews_reset();
    // After a reset no host is set, and initialising with nothing configured falls back to "news".
    EXPECT_EQ(HTGetNewsHost(), nullptr);
    HTNews_init();
    EXPECT_STREQ(HTGetNewsHost(), "news");  // nothing set: the default

    Result empty;
    HTNews_reset();
    env_.set("NNTPSERVER", "127.0.0.1:1");
    // An empty group name gives status 0.
    load("news:", empty);
    EXPECT_EQ(empty.status, 0);
}

}  // namespace
