// HTNews: NNTP loads into HTML pages.
#include "HTNews.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HTAccess.h"
#include "HTAnchor.h"
#include "HTError.h"
#include "HTFormat.h"
#include "HTHostHooks.h"
#include "HTMLDTD.h"
#include "HTParse.h"
#include "HTString.h"
#include "HTTCP.h"

namespace {

constexpr const char* kModule = "HTNews";
constexpr int kResponseSize = 512;
// The highest article number the protocol allows.
constexpr long long kLastArticle = 2147483647;

// Module state: one server, one kept connection, one load at a time.
char* news_host = nullptr;  // owned
sockaddr_in server_address{};
int news_socket = -1;
HTInputSocket* news_input = nullptr;
char response_text[kResponseSize + 1];
HTStructuredStream* target = nullptr;
HTRequest* current_request = nullptr;
BOOL initialised = NO;
BOOL source_mode = NO;

bool is_blank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

void close_connection() {
    if (news_socket >= 0) {
        HTTrace(HT_TRACE_PROT, "HTNews...... Closing socket %d\n", news_socket);
        close(news_socket);
    }
    news_socket = -1;
    if (news_input) HTInputSocket_free(news_input);
    news_input = nullptr;
}

// The page: made on first use from HTML_new over the request's output.
HTStructuredStream* page() {
    if (!target && current_request)
        target = HTML_new(current_request, nullptr, HTAtom_for("text/html"), current_request->output_format,
                          current_request->output_stream);
    return target;
}
void start(int element) {
    if (page()) target->start_element(element, nullptr, nullptr);
}
void end(int element) {
    if (page()) target->end_element(element);
}
void text(const char* s) {
    if (page()) target->put_string(s);
}
void text(const std::string& s) { text(s.c_str()); }

// One piece of a line: the whole line with its newline, or the next
// HT_NEWS_MAX_LINE bytes of a longer one. `line_start` tells whether the
// piece begins a line; only such a piece can be a "." terminator or have
// its leading dot removed.
struct Piece {
    std::string data;
    bool line_start = true;
};
bool next_line_starts = true;

// NO at the end of the input or on a read error (the piece then holds what
// came before it).
BOOL read_piece(Piece& piece) {
    piece.data.clear();
    piece.line_start = next_line_starts;
    for (;;) {
        int c = HTInputSocket_getCharacter(news_input);
        if (c < 0) {
            next_line_starts = true;
            return NO;
        }
        piece.data += static_cast<char>(c);
        if (c == '\n') {
            next_line_starts = true;
            return YES;
        }
        if (piece.data.size() >= static_cast<size_t>(HT_NEWS_MAX_LINE)) {
            next_line_starts = false;
            return YES;
        }
    }
}

std::string without_newline(const std::string& s) {
    return !s.empty() && s.back() == '\n' ? s.substr(0, s.size() - 1) : s;
}

bool is_terminator(const Piece& p) { return p.line_start && (p.data == ".\n"); }

// The connection ended in the middle of a page.
void HTNews_abortConnection() {
    close_connection();
    text("Network Error: connection lost");
    text("\n");
}

std::string stripped(const std::string& s) {
    size_t from = 0, to = s.size();
    while (from < to && is_blank(s[from])) ++from;
    while (to > from && is_blank(s[to - 1])) --to;
    return s.substr(from, to - from);
}

// Whether the line's letters, taken in upper case, begin with the name.
bool HTNews_headerIs(const std::string& line, const char* name) {
    size_t n = strlen(name);
    if (line.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (HTAsciiUpper(line[i]) != name[i]) return false;
    return true;
}

std::string HTNews_authorName(const std::string& s) {
    size_t open = s.find('(');
    size_t close = open == std::string::npos ? open : s.find(')', open);
    if (open != std::string::npos && close != std::string::npos) return stripped(s.substr(open + 1, close - open - 1));
    size_t lt = s.find('<');
    size_t gt = lt == std::string::npos ? lt : s.find('>', lt);
    if (lt != std::string::npos && gt != std::string::npos) return stripped(s.substr(0, lt) + s.substr(gt + 1));
    return stripped(s);
}

void HTNews_startAnchor(const std::string& address) {
    if (page()) HTStartAnchor(target, nullptr, address.c_str());
}

void HTNews_writeAnchor(const std::string& label, const std::string& address) {
    size_t n = 0;
    while (n < address.size() && address[n] != ',' && address[n] != '>' && !is_blank(address[n])) ++n;
    HTNews_startAnchor("news:" + address.substr(0, n));
    text(label);
    end(HTML_A);
}

void HTNews_writeGroupList(const std::string& list) {
    size_t i = 0;
    while (i < list.size()) {
        size_t j = i;
        while (j < list.size() && list[j] != ',' && list[j] != ' ') ++j;
        if (j < list.size()) ++j;  // the separator stays with its item
        std::string item = list.substr(i, j - i);
        HTNews_writeAnchor(item, item);
        start(HTML_BR);
        i = j;
    }
}

// Each piece "<...@...>" of a body line becomes a link to what its
// brackets hold; the rest is text.
void write_body_line(const std::string& line) {
    size_t done = 0;
    for (;;) {
        size_t lt = line.find('<', done);
        if (lt == std::string::npos) break;
        size_t at = line.find('@', lt);
        size_t gt = at == std::string::npos ? at : line.find('>', at);
        if (gt == std::string::npos) break;
        text(line.substr(done, lt - done));
        HTNews_startAnchor(line.substr(lt + 1, gt - lt - 1));
        text(line.substr(lt, gt - lt + 1));
        end(HTML_A);
        done = gt + 1;
    }
    text(line.substr(done));
}

// A page made, the connection lost in the middle of one, or a reply that
// does not read as its command's (nothing written yet).
enum PageResult { PAGE_DONE, PAGE_LOST, PAGE_BAD_REPLY };

PageResult HTNews_readGroupList() {
    start(HTML_H1);
    text("Newsgroups");
    end(HTML_H1);
    start(HTML_DL);
    Piece piece;
    while (read_piece(piece)) {
        if (!piece.line_start) {
            text(piece.data);
            continue;
        }
        start(HTML_DT);
        if (is_terminator(piece)) {
            end(HTML_DL);
            return PAGE_DONE;
        }
        if (piece.data[0] == '.') {
            text(piece.data.substr(1));
            continue;
        }
        size_t split = 0;
        while (split < piece.data.size() && !is_blank(piece.data[split])) ++split;
        std::string name = piece.data.substr(0, split);
        HTNews_writeAnchor(name, name);
        size_t rest = split;
        while (rest < piece.data.size() && (piece.data[rest] == ' ' || piece.data[rest] == '\t')) ++rest;
        if (rest < piece.data.size() && piece.data.substr(rest) != "\n") {
            start(HTML_DD);
            text(piece.data.substr(rest));
        }
    }
    HTNews_abortConnection();
    return PAGE_LOST;
}

// The header of one article after HEAD, up to its "." line.
PageResult read_head(std::string& subject, std::string& author, std::string& id) {
    Piece piece;
    while (read_piece(piece)) {
        if (!piece.line_start) continue;
        if (is_terminator(piece)) return PAGE_DONE;
        std::string line = without_newline(piece.data);
        if (HTNews_headerIs(line, "SUBJECT:")) {
            subject = line.size() > 9 ? line.substr(9) : "";
        } else if (HTNews_headerIs(line, "FROM:")) {
            author = HTNews_authorName(line.substr(5));
        } else if (HTNews_headerIs(line, "MESSAGE-ID:")) {
            std::string value = stripped(line.substr(11));
            id = value.size() >= 2 ? value.substr(1, value.size() - 2) : "";
        }
    }
    return PAGE_LOST;
}

// The numbers of a GROUP reply ("211 count first last group"), each digits
// only; article numbers lie within 0..2147483647, as the protocol has them.
bool read_group_reply(const char* line, long long* group_first, long long* group_last) {
    long long numbers[3];
    const char* p = line + 3;  // after the status
    for (int i = 0; i < 3; ++i) {
        if (*p != ' ') return false;
        while (*p == ' ') ++p;
        const char* from = p;
        while (HTIsAsciiDigit(*p)) ++p;
        if (!HTReadDecimalSpan(from, static_cast<size_t>(p - from), 0, i == 0 ? LLONG_MAX : kLastArticle,
                               &numbers[i]))
            return false;
    }
    if (*p != '\0' && *p != '\n' && *p != ' ') return false;
    *group_first = numbers[1];
    *group_last = numbers[2];
    return true;
}

PageResult HTNews_readGroup(const std::string& group, long long first, long long last) {
    long long group_first = 0, group_last = 0;
    if (!read_group_reply(response_text, &group_first, &group_last)) return PAGE_BAD_REPLY;
    if (group_last == 0) {
        text("\nNo articles in this group.\n");
        return PAGE_DONE;
    }
    if (first < group_first) first = group_first;
    if (last == 0 || last > group_last) last = group_last;
    if (first > last) {
        text("\nNo articles in this range.\n");
        return PAGE_DONE;
    }
    if (last - first + 1 > 40) first = last - 19;

    char buffer[512];
    snprintf(buffer, sizeof buffer, "Newsgroup %s,  Articles %lld-%lld", group.c_str(), first, last);
    start(HTML_TITLE);
    text(buffer);
    end(HTML_TITLE);

    if (first > group_first) {
        long long from = first - group_first > 40 ? first - 20 : group_first;
        text(" (");
        // The range is given in full, so the link holds on any page of
        // the group.
        HTNews_startAnchor("news:" + group + "/" + std::to_string(from) + "-" + std::to_string(first - 1));
        text("Earlier articles");
        end(HTML_A);
        text("...)\n");
    }
    text(first == group_first && last == group_last ? "\nAll available articles in " : "\nArticles in ");
    text(group);
    start(HTML_MENU);

    // Counted so that a range ending at the last possible number ends.
    for (long long n = first; n <= last; ++n) {
        snprintf(buffer, sizeof buffer, "HEAD %lld\r\n", n);
        int reply = HTNews_command(buffer);
        if (reply < 0) {
            HTNews_abortConnection();
            return PAGE_LOST;
        }
        if (reply != 221) continue;
        std::string subject, author, id;
        if (read_head(subject, author, id) == PAGE_LOST) {
            HTNews_abortConnection();
            return PAGE_LOST;
        }
        std::string entry = subject + " - " + author;
        if (entry.size() > 511) entry.resize(511);
        start(HTML_LI);
        if (!id.empty())
            HTNews_writeAnchor(entry, id);
        else
            text(entry);
    }
    end(HTML_MENU);
    start(HTML_P);
    if (last < group_last) {
        text("(");
        if (group_last - last == 20)
            HTNews_startAnchor("news:" + group);
        else
            HTNews_startAnchor("news:" + group + "/" + std::to_string(last + 1) + "-" +
                               std::to_string(std::min(last + 20, kLastArticle)));
        text("Later articles");
        end(HTML_A);
        text("...)\n");
    }
    start(HTML_HR);
    HTNews_startAnchor("newspost:" + group);
    text("Post to " + group);
    end(HTML_A);
    return PAGE_DONE;
}

PageResult HTNews_readArticle() {
    Piece piece;
    if (!source_mode) {
        std::string newsgroups, references;
        bool ended = false;  // the "." line came inside the header
        start(HTML_ADDRESS);
        for (;;) {
            if (!read_piece(piece)) {
                HTNews_abortConnection();
                return PAGE_LOST;
            }
            if (!piece.line_start) continue;
            if (is_terminator(piece)) {
                ended = true;
                break;
            }
            std::string line = without_newline(piece.data);
            if (line.empty()) break;
            if (line[0] == '.') continue;
            if (HTNews_headerIs(line, "SUBJECT:")) {
                end(HTML_ADDRESS);
                start(HTML_TITLE);
                text(line.size() > 9 ? line.substr(9) : "");
                end(HTML_TITLE);
                start(HTML_H1);
                text(line.size() > 8 ? line.substr(8) : "");
                end(HTML_H1);
                start(HTML_ADDRESS);
            } else if (HTNews_headerIs(line, "DATE:") || HTNews_headerIs(line, "ORGANIZATION:")) {
                size_t colon = line.find(':');
                text(colon + 2 <= line.size() ? line.substr(colon + 2) : "");
                start(HTML_BR);
            } else if (HTNews_headerIs(line, "FROM:")) {
                std::string value = line.substr(5);
                std::string address = value.substr(value.find_first_not_of(" \t") == std::string::npos
                                                       ? value.size()
                                                       : value.find_first_not_of(" \t"));
                size_t blank = 0;
                while (blank < address.size() && !is_blank(address[blank])) ++blank;
                HTNews_startAnchor("mailto:" + address.substr(0, blank));
                text("Reply to " + value);
                end(HTML_A);
                start(HTML_BR);
            } else if (HTNews_headerIs(line, "NEWSGROUPS:")) {
                newsgroups = stripped(line.substr(11));
            } else if (HTNews_headerIs(line, "REFERENCES:")) {
                references = stripped(line.substr(11));
            }
        }
        end(HTML_ADDRESS);
        if (!newsgroups.empty() || !references.empty()) {
            start(HTML_DL);
            if (!newsgroups.empty()) {
                start(HTML_DT);
                text("Newsgroups:");
                start(HTML_DD);
                HTNews_writeGroupList(newsgroups);
            }
            if (!references.empty()) {
                start(HTML_DT);
                text("References:");
                start(HTML_DD);
                HTNews_writeGroupList(references);
            }
            end(HTML_DL);
        }
        text("\n\n\n");
        if (ended) return PAGE_DONE;
    }
    start(HTML_PRE);
    while (read_piece(piece)) {
        if (is_terminator(piece)) {
            end(HTML_PRE);
            return PAGE_DONE;
        }
        if (piece.line_start && piece.data[0] == '.')
            write_body_line(piece.data.substr(1));
        else
            write_body_line(piece.data);
    }
    HTNews_abortConnection();
    return PAGE_LOST;
}

// The status of a reply line: exactly three digits (100-599), then a blank
// or the end of the line; -1 for anything else.
int reply_status(const char* line) {
    long long status;
    if (strnlen(line, 3) < 3 || !HTReadDecimalSpan(line, 3, 100, 599, &status)) return -1;
    if (line[3] != '\0' && line[3] != '\n' && line[3] != ' ') return -1;
    return static_cast<int>(status);
}

// The range after a group's "/": "first-last", "first-" or "first", a
// missing number being 0; each number digits only, an article number.
bool read_range(const std::string& text, long long* first, long long* last) {
    const size_t dash = text.find('-');
    const std::string from = text.substr(0, dash);
    const std::string to = dash == std::string::npos ? "" : text.substr(dash + 1);
    *first = *last = 0;
    return (from.empty() || HTReadDecimalIn(from.c_str(), 0, kLastArticle, first)) &&
           (to.empty() || HTReadDecimalIn(to.c_str(), 0, kLastArticle, last));
}

// Opens the connection and reads the greeting: 0, or HT_ERROR with the
// reason on the request's error stack.
int connect_server(HTRequest* request, const char* address) {
    // A routine step, traced as the other loaders trace theirs: the host's
    // progress hook is kept for what the user must hear of, which a dump
    // would otherwise carry on its standard error.
    HTTrace(HT_TRACE_PROT, "HTNews...... Connecting to %s\n", HTVisible(news_host ? news_host : "").c_str());
    news_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (news_socket < 0 ||
        connect(news_socket, reinterpret_cast<sockaddr*>(&server_address), sizeof server_address) != 0) {
        close_connection();
        HTErrorAdd(request, HTSev_Fatal, NO, HTErr_Internal, address, static_cast<int>(strlen(address)),
                   "HTLoadNews");
        return HT_ERROR;
    }
    next_line_starts = true;
    news_input = HTInputSocket_new(news_socket);
    int status = HTNews_command(nullptr);
    if (status / 100 != 2) {
        close_connection();
        std::string greeting = without_newline(response_text);
        if (greeting.size() > 50) greeting.resize(50);
        HTErrorAdd(request, HTSev_Fatal, NO, HTErr_NewsServer, greeting.c_str(),
                   static_cast<int>(greeting.size()), "HTLoadNews");
        HTErrorAdd(request, HTSev_Fatal, NO, HTErr_Internal, news_host, static_cast<int>(strlen(news_host)),
                   "HTLoadNews");
        return HT_ERROR;
    }
    return 0;
}

// Ends the load: the page (when one was made) is ended once, freed after
// success and aborted after failure.
int end_load(HTRequest* request, int status) {
    if (target) {
        if (status == HT_LOADED)
            target->free();
        else
            target->abort(HT_ERROR);
        target = nullptr;
        request->output_stream = nullptr;
    }
    current_request = nullptr;
    return status;
}

// The one name of a news address (HTAddress_name), or NULL with *why.
char* news_name(const char* address, const char** why) {
    *why = "the text is no news address";
    HTAddress* parsed = HTAddress_new(address, why);
    char* name = parsed && parsed->access && strcmp(parsed->access, "news") == 0 ? HTAddress_name(parsed, why) : nullptr;
    HTAddress_delete(parsed);
    return name;
}

// What a news name asks for: an article has an '@', a list of groups a '*'.
enum NewsKind { NEWS_GROUP, NEWS_ARTICLE, NEWS_GROUP_LIST };
NewsKind news_kind(const std::string& name) {
    if (name.find('@') != std::string::npos) return NEWS_ARTICLE;
    return name.find('*') != std::string::npos ? NEWS_GROUP_LIST : NEWS_GROUP;
}

// The command for a news name, without its CR LF.
std::string news_command(NewsKind kind, const std::string& name) {
    if (kind == NEWS_GROUP_LIST) return "LIST NEWSGROUPS";
    if (kind == NEWS_ARTICLE) return "ARTICLE <" + name + ">";
    return "GROUP " + name.substr(0, name.find('/'));
}

}  // namespace

char* HTNews_loadCommand(const char* address, const char** why) {
    const char* ignored = nullptr;
    if (!why) why = &ignored;
    HTOwnedString name(news_name(address, why));
    if (!name) return nullptr;
    *why = nullptr;
    return HTStrDup(*name ? news_command(news_kind(name.get()), name.get()).c_str() : "", kModule, "HTLoadNews");
}

const char* HTGetNewsHost() { return news_host; }

void HTSetNewsHost(const char* name) { HTSACopy(&news_host, name); }

void HTNews_reset() {
    close_connection();
    initialised = NO;
    free(news_host);
    news_host = nullptr;
}

BOOL HTNews_init() {
    if (const char* env = getenv("NNTPSERVER"); env && *env) {
        HTSACopy(&news_host, env);
    } else if (FILE* fp = fopen("/usr/local/lib/rn/server", "r")) {
        char line[256];
        char word[256];
        if (fgets(line, sizeof line, fp) && sscanf(line, "%255s", word) == 1) HTSACopy(&news_host, word);
        fclose(fp);
    }
    if (!news_host) HTSACopy(&news_host, "news");

    // Every name goes through the resolver; "host:port" names the port.
    memset(&server_address, 0, sizeof server_address);
    server_address.sin_family = AF_INET;
    server_address.sin_port = htons(119);
    if (HTParseInet(&server_address, news_host, NO) < 0) {
        std::string message = "HTNews: Can't find news host `";
        message += news_host;
        message += "'.\nPlease define your NNTP server";
        HTAlert(message.c_str());
        return NO;
    }
    close_connection();
    initialised = YES;
    return YES;
}

int HTNews_command(const char* command) {
    if (command) {
        if (news_socket < 0) return -1;
        HTTrace(HT_TRACE_PROT, "NNTP command to be sent: %s\n", HTVisible(command).c_str());
        size_t length = strlen(command);
        const char* p = command;
        while (length > 0) {
            ssize_t n = send(news_socket, p, length, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                int result = n < 0 ? -errno : -1;
                close_connection();
                return result < 0 ? result : -1;
            }
            p += n;
            length -= static_cast<size_t>(n);
        }
    }
    if (!news_input) return -1;

    // The status line is read whole, so that no piece of it is ever taken
    // for the next reply; one longer than a line may be is no reply at all.
    Piece piece;
    if (!read_piece(piece)) {
        HTTrace(HT_TRACE_PROT, "HTNews: EOF on read, closing socket %d\n", news_socket);
        close_connection();
        return -1;
    }
    if (!next_line_starts) {
        HTTrace(HT_TRACE_PROT, "HTNews: Response line too long, closing socket %d\n", news_socket);
        close_connection();
        return -1;
    }
    snprintf(response_text, sizeof response_text, "%s", piece.data.c_str());
    HTTrace(HT_TRACE_PROT, "NNTP response: %s\n", HTVisible(response_text).c_str());

    int status = reply_status(response_text);
    if (status < 0) {
        HTTrace(HT_TRACE_PROT, "HTNews: Response without a status, closing socket %d\n", news_socket);
        close_connection();
        return -1;
    }
    if (command && status >= 411 && status <= 430) {
        const char* blank = strchr(response_text, ' ');
        start(HTML_H1);
        text("News error");
        end(HTML_H1);
        text(blank ? blank + 1 : response_text);
    }
    return status;
}

int HTLoadNews(HTRequest* request) {
    if (!request || !request->anchor) return HT_ERROR;
    source_mode = request->output_format == HTAtom_for("*/*");
    if (!initialised && !HTNews_init()) {
        // The alert told the user; the entry tells the caller.
        const char* host = news_host ? news_host : "";
        HTErrorAdd(request, HTSev_Fatal, NO, HTErr_NoRemoteHost, host, static_cast<int>(strlen(host)), "HTLoadNews");
        return HT_ERROR;
    }

    const char* physical = HTAnchor_physical(request->anchor);
    if (!physical) physical = request->anchor->address;
    // The name the rules judged, sent as it is or not at all.
    const char* why = nullptr;
    HTOwnedString name(news_name(physical, &why));
    if (!name) {
        HTErrorAdd(request, HTSev_Fatal, NO, HTErr_BadRequest, why, static_cast<int>(strlen(why)), "HTLoadNews");
        return HT_ERROR;
    }
    std::string address = name.get();
    const NewsKind kind = news_kind(address);
    const bool article = kind == NEWS_ARTICLE;
    const bool group_list = kind == NEWS_GROUP_LIST;

    std::string command = news_command(kind, address), group;
    long long first = 0, last = 0;
    bool range_read = true;
    if (kind == NEWS_GROUP) {
        size_t slash = address.find('/');
        group = address.substr(0, slash);
        if (slash != std::string::npos) range_read = read_range(address.substr(slash + 1), &first, &last);
    }
    command += "\r\n";
    if (address.empty()) return 0;
    if (command.size() > static_cast<size_t>(HT_NEWS_MAX_COMMAND) || !range_read) {
        // Refused whole: never cut into a command the server would read
        // as two, nor a range guessed at.
        HTErrorAdd(request, HTSev_Fatal, NO, HTErr_BadRequest, address.c_str(),
                   static_cast<int>(address.size()), "HTLoadNews");
        return HT_ERROR;
    }

    current_request = request;
    target = nullptr;
    std::string failure;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (news_socket < 0 && connect_server(request, address.c_str()) < 0) return end_load(request, HT_ERROR);

        int status = HTNews_command(command.c_str());
        if (status >= 411 && status <= 430) return end_load(request, HT_LOADED);
        if (status / 100 == 2 && status > 0) {
            PageResult result = group_list ? HTNews_readGroupList()
                                : article  ? HTNews_readArticle()
                                           : HTNews_readGroup(group, first, last);
            if (result == PAGE_DONE) return end_load(request, HT_LOADED);
            std::string why = "Network Error: connection lost";
            if (result == PAGE_BAD_REPLY) {
                why = without_newline(response_text);
                if (why.size() > 50) why.resize(50);
            }
            HTErrorAdd(request, HTSev_Fatal, NO, HTErr_NewsServer, why.c_str(), static_cast<int>(why.size()),
                       "HTLoadNews");
            return end_load(request, HT_ERROR);
        }
        // A refused command, or a kept connection that the server dropped
        // while idle: once more on a new connection.
        failure = status < 0 ? "connection lost" : without_newline(response_text);
        if (status >= 0) HTProgress(response_text);
        close_connection();
    }
    if (failure.size() > 50) failure.resize(50);
    HTErrorAdd(request, HTSev_Fatal, NO, HTErr_NewsServer, failure.c_str(), static_cast<int>(failure.size()),
               "HTLoadNews");
    return end_load(request, HT_ERROR);
}
