// HTCommand: the prompt, the reading and splitting of a command line, and
// the commands of the interactive loop.
#include "HTCommand.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "GridText.h"
#include "HTAccess.h"
#include "HTBrowse.h"
#include "HTError.h"
#include "HTHistory.h"
#include "HTList.h"
#include "HTLists.h"
#include "HTParse.h"
#include "HTProcess.h"
#include "HTRules.h"
#include "HTString.h"
#include "HTTerm.h"

const char* manual_address = "http://localhost/kiv/manual.html";

namespace {

constexpr size_t kLineSize = 1024;  // one read takes at most 1023 characters
const char* const kSeparators = " \t\n\r";
const char* const kPrintSpooler = "lpr";  // what the default print pipes into

// One command line: its copy without the newline, and its words as
// positions in that copy.
struct Command {
    std::string line;
    std::vector<std::pair<size_t, size_t>> words;  // start, length
    size_t first = 0;                              // index of the command word
    BOOL is_index = NO;

    std::string word(size_t i) const {
        return i < words.size() ? line.substr(words[i].first, words[i].second) : std::string();
    }
    std::string command_word() const { return word(first); }
    bool has_argument() const { return first + 1 < words.size(); }
    std::string argument() const { return word(first + 1); }
    // From the argument to the end of the line, later words included.
    std::string rest() const { return has_argument() ? line.substr(words[first + 1].first) : std::string(); }
    // From the command word (the start of the line before any SOURCE).
    std::string whole() const {
        return first == 0 || first >= words.size() ? line : line.substr(words[first].first);
    }
};

std::vector<std::pair<size_t, size_t>> split_words(const std::string& line) {
    std::vector<std::pair<size_t, size_t>> words;
    size_t at = 0;
    while (at < line.size()) {
        at = line.find_first_not_of(kSeparators, at);
        if (at == std::string::npos) break;
        size_t end = line.find_first_of(kSeparators, at);
        if (end == std::string::npos) end = line.size();
        words.emplace_back(at, end - at);
        at = end;
    }
    return words;
}

bool local_user() { return HTClientHost == nullptr; }

// After a failed load, what unfollowed_link says, on the terminal.
void tell_unfollowed(const HTRequest* request) {
    const std::string why = unfollowed_link(request);
    if (!why.empty()) HTTerm_printf(stdout, "\n  %s\n", why.c_str());
}

// A load that moves through the history. When it fails and the screen still
// shows the same text, the history is put back, so that it still names the
// document shown.
template <typename Move>
void history_move(Move move) {
    HTHistoryState before = HTHistory_snapshot();
    HText* shown = HTMainText;
    HTParentAnchor* shown_anchor = HTMainAnchor;
    HTAnchor* target = move();
    if (!HTLoadAnchor(target, main_request) && HTMainText == shown && HTMainAnchor == shown_anchor)
        HTHistory_restore(before);
}

void search(const std::string& keywords) {
    if (HTSearch(keywords.c_str(), HTMainAnchor, main_request)) HTHistory_record(HTMainAnchor);
}

// A reference number the page does not have: the numbers it has.
void out_of_range(long long n, int references) {
    if (references == 0)
        fprintf(stderr, "There is no reference %lld: this page has no references.\n", n);
    else if (references == 1)
        fprintf(stderr, "There is no reference %lld: this page has only reference 1.\n", n);
    else
        fprintf(stderr, "There is no reference %lld: this page has references 1 to %d.\n", n, references);
}

void fallback(const Command& c) {
    if (c.is_index && !c.command_word().empty())
        search(c.whole());
    else
        bad_command();
}

// The status a command line ended with: its exit status, 128 + the signal
// that ended it, or -1 when it could not be run.
int command_result(int status) {
    if (status == -1) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return status;
}

int run_command_line(const std::string& command) {
    fflush(stdout);
    fflush(stderr);
    return command_result(HTProcess_runCommand(command.c_str()));
}

// The print command: each "%s" of the format becomes the address, whose
// single quotes are written %27 so that it stays one quoted argument; any
// other '%' stays as it is.
std::string print_command(const char* format, const char* address) {
    std::string quoted;
    for (const char* p = address; *p; ++p) {
        if (*p == '\'')
            quoted += "%27";
        else
            quoted += *p;
    }
    std::string command;
    for (const char* p = format; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            command += quoted;
            ++p;
        } else {
            command += *p;
        }
    }
    return command;
}

// The default print: the running kiv lays the document out for pages of
// 66 lines, without reference numbers, into the print spooler lpr. Both are
// started from argument vectors, the address one argument as it stands.
// What the pipeline ended with, as a command line's status: the spooler's,
// else kiv's; -1 when one of them could not be started (*failed says why).
int print_through_spooler(const char* address, std::string* failed) {
    if (!HTProgramFile) {
        *failed = "the running kiv was not found";
        return -1;
    }
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        *failed = strerror(errno);
        return -1;
    }
    fflush(stdout);
    fflush(stderr);
    char* const kiv_argv[] = {HTProgramFile, const_cast<char*>("-n"), const_cast<char*>("-na"),
                              const_cast<char*>("-p66"), const_cast<char*>(address), nullptr};
    HTProcessSpec kiv = HTProcessSpec_init(HTProgramFile, kiv_argv);
    kiv.stdout_fd = pipe_fds[1];
    kiv.close_other_fds = YES;
    kiv.default_signals = YES;
    char* const lpr_argv[] = {const_cast<char*>(kPrintSpooler), nullptr};
    HTProcessSpec lpr = HTProcessSpec_init(nullptr, lpr_argv);
    lpr.stdin_fd = pipe_fds[0];
    lpr.close_other_fds = YES;
    lpr.default_signals = YES;

    // kiv first: when it cannot be started, the spooler gets no empty job;
    // when the spooler cannot, kiv meets a closed pipe and ends.
    pid_t kiv_pid = HTProcess_start(&kiv);
    int kiv_error = errno;
    pid_t lpr_pid = kiv_pid < 0 ? -1 : HTProcess_start(&lpr);
    int lpr_error = errno;
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    int kiv_status = 0;
    int lpr_status = 0;
    if (kiv_pid > 0) HTProcess_wait(kiv_pid, &kiv_status);
    if (lpr_pid > 0) HTProcess_wait(lpr_pid, &lpr_status);
    if (kiv_pid < 0) {
        *failed = std::string(HTProgramFile) + ": " + strerror(kiv_error);
        return -1;
    }
    if (lpr_pid < 0) {
        *failed = std::string(kPrintSpooler) + ": " + strerror(lpr_error);
        return -1;
    }
    int result = command_result(lpr_status);
    return result != 0 ? result : command_result(kiv_status);
}

// The default print as a command line, for its messages.
std::string shown_print_command(const char* address) {
    return std::string(HTProgramFile ? HTProgramFile : "kiv") + " -n -na -p66 " + print_command("'%s'", address) +
           " | " + kPrintSpooler;
}

void print_document() {
    HTOwnedString address(HTAnchor_address(HTMainAnchor));
    const char* shown_address = address ? address.get() : "";
    const char* format = getenv("KIV_PRINT_COMMAND");
    if (format) {
        // The command line the user configured; it names the running kiv
        // as $KIV_PROGRAM.
        if (HTProgramFile) setenv("KIV_PROGRAM", HTProgramFile, 1);
        std::string command = print_command(format, shown_address);
        int result = run_command_line(command);
        if (result != 0) HTTerm_printf(stdout, "  %s\n  returns %d\n", command.c_str(), result);
        return;
    }
    std::string failed;
    int result = print_through_spooler(shown_address, &failed);
    if (result == 0) return;
    std::string command = shown_print_command(shown_address);
    if (!failed.empty())
        HTTerm_printf(stdout, "  %s\n  cannot be run: %s\n", command.c_str(), failed.c_str());
    else
        HTTerm_printf(stdout, "  %s\n  returns %d\n", command.c_str(), result);
}

void shell_escape(const Command& c) {
    std::string whole = c.whole();
    report_error("Executing", whole.c_str());
    size_t bang = whole.find('!');
    std::string command = bang == std::string::npos ? std::string() : whole.substr(bang + 1);
    int result = run_command_line(command);
    if (result != 0) HTTerm_printf(stdout, "  %s  returns %d\n", command.c_str(), result);
}

void verbose() {
    HTTraceFlag = HTTraceFlag ? 0 : saved_trace;
    printf("\n  Verbose mode %s.\n", HTTraceFlag ? "ON" : "OFF");
}

void next_or_previous(int n, const char* which) {
    if (HTHistory_canMoveBy(n)) {
        history_move([n] { return HTHistory_moveBy(n); });
        return;
    }
    printf("\n  Can't take the %s link from the last", which);
    if (!HTHistory_canGoBack()) fputs(" document as there is no last", stdout);
    fputs(" document.\n", stdout);
}

void find(const Command& c) {
    if (!c.is_index) {
        fputs("This document cannot be searched: it is no index.\n", stderr);
        return;
    }
    if (c.has_argument()) search(c.rest());
}

// What a command does; NO ends the session.
using Action = BOOL (*)(Command& c);

struct Keyword {
    const char* name;
    Action action;
    bool local_only;  // not offered to a remote user
};

BOOL cmd_back(Command&) {
    if (HTHistory_canGoBack())
        history_move([] { return HTHistory_back(); });
    else
        fputs("\n  The BACK command cannot be used, as there are no previous documents\n", stdout);
    return YES;
}
BOOL cmd_bottom(Command&) {
    HText_scrollBottom(HTMainText);
    return YES;
}
BOOL cmd_down(Command&) {
    if (HText_canScrollDown(HTMainText)) HText_scrollDown(HTMainText);
    return YES;
}
BOOL cmd_exit(Command&) { return NO; }
BOOL cmd_find(Command& c) {
    find(c);
    return YES;
}
BOOL cmd_goto(Command& c) {
    if (!c.has_argument()) return YES;
    if (HTLoadRelative(c.argument().c_str(), HTMainAnchor, main_request))
        HTHistory_record(HTMainAnchor);
    else
        tell_unfollowed(main_request);
    return YES;
}
BOOL cmd_help(Command&) {
    show_help();
    return YES;
}
BOOL cmd_home(Command&) {
    if (HTHistory_canGoBack())
        history_move([] { return HTHistory_recall(1); });
    else
        HText_scrollTop(HTMainText);
    return YES;
}
BOOL cmd_list(Command&) {
    list_references(source_mode ? NO : YES);
    return YES;
}
BOOL cmd_manual(Command&) {
    if (HTLoadAbsolute(manual_address, main_request)) {
        HTHistory_record(HTMainAnchor);
        return YES;
    }
    // Where it was looked for (after the rules), and the rule that points
    // it elsewhere.
    HTOwnedString translated(HTTranslate(manual_address));
    HTTerm_printf(stdout,
                  "\n  The manual could not be loaded from %s.\n"
                  "  A rule reads it from elsewhere: type SET map %s ADDRESS,\n"
                  "  or put that map line into the rule file that KIV_CONFIG names.\n",
                  translated ? translated.get() : manual_address, manual_address);
    return YES;
}
BOOL cmd_next(Command&) {
    next_or_previous(1, "NEXT");
    return YES;
}
BOOL cmd_previous(Command&) {
    next_or_previous(-1, "PREVIOUS");
    return YES;
}
BOOL cmd_print(Command&) {
    print_document();
    return YES;
}
BOOL cmd_quit(Command& c) {
    if (!local_user() && HTStrCaseComp(c.command_word().c_str(), "quit") != 0) {
        fputs("\n Please type \"quit\" in full to leave kiv.\n", stdout);
        return YES;
    }
    return NO;
}
BOOL cmd_recall(Command& c) {
    if (!HTHistory_canRecall()) {
        fputs("\n  No other documents to recall.\n", stdout);
        return YES;
    }
    if (!c.has_argument()) {
        list_history();
        return YES;
    }
    long long n = 0;
    if (!HTReadDecimalIn(c.argument().c_str(), 1, INT_MAX, &n)) {
        bad_command();
        return YES;
    }
    history_move([n] { return HTHistory_recall(static_cast<int>(n)); });
    return YES;
}
BOOL cmd_refresh(Command&) {
    HText_show(HTMainText);
    return YES;
}
BOOL cmd_set(Command& c) {
    if (c.has_argument()) HTParseRuleLine(c.rest().c_str());
    return YES;
}
BOOL cmd_top(Command&) {
    HText_scrollTop(HTMainText);
    return YES;
}
BOOL cmd_up(Command&) {
    HText_scrollUp(HTMainText);
    return YES;
}
BOOL cmd_verbose(Command&) {
    verbose();
    return YES;
}
BOOL cmd_source(Command&);  // re-dispatches; below

struct Group {
    char letter;
    Keyword keywords[2];
};

// The keywords by the upper-cased first letter of the command word, in the
// order they are tried; a word picks the first keyword it is a prefix of.
const Group kGroups[] = {
    {'B', {{"BACK", cmd_back, false}, {"BOTTOM", cmd_bottom, false}}},
    {'D', {{"DOWN", cmd_down, false}, {}}},
    {'E', {{"EXIT", cmd_exit, false}, {}}},
    {'F', {{"FIND", cmd_find, false}, {}}},
    {'G', {{"GOTO", cmd_goto, false}, {}}},
    {'H', {{"HELP", cmd_help, false}, {"HOME", cmd_home, false}}},
    {'K', {{"KEYWORDS", cmd_find, false}, {}}},
    {'L', {{"LIST", cmd_list, false}, {}}},
    {'M', {{"MANUAL", cmd_manual, false}, {}}},
    {'N', {{"NEXT", cmd_next, false}, {}}},
    {'P', {{"PREVIOUS", cmd_previous, false}, {"PRINT", cmd_print, true}}},
    {'Q', {{"QUIT", cmd_quit, false}, {}}},
    {'R', {{"RECALL", cmd_recall, false}, {"REFRESH", cmd_refresh, false}}},
    {'S', {{"SOURCE", cmd_source, false}, {"SET", cmd_set, false}}},
    {'T', {{"TOP", cmd_top, false}, {}}},
    {'U', {{"UP", cmd_up, false}, {}}},
    {'V', {{"VERBOSE", cmd_verbose, false}, {}}},
};

const Keyword* find_keyword(const std::string& word) {
    char letter = HTAsciiUpper(word[0]);
    for (const Group& g : kGroups) {
        if (g.letter != letter) continue;
        for (const Keyword& k : g.keywords) {
            if (!k.name) continue;
            if (k.local_only && !local_user()) continue;
            size_t length = word.size();
            if (length <= strlen(k.name) && HTStrNCaseComp(k.name, word.c_str(), static_cast<int>(length)) == 0)
                return &k;
        }
        return nullptr;
    }
    return nullptr;
}

BOOL dispatch(Command& c) {
    std::string word = c.command_word();
    if (word.empty()) return cmd_down(c);
    char first = word[0];
    if (HTIsAsciiDigit(first)) {
        long long n = 0;
        const int references = HText_referenceCount(HTMainText);
        if (HTReadDecimalIn(word.c_str(), 1, references, &n))
            follow_reference(static_cast<int>(n));
        else if (!c.is_index && HTReadDecimalIn(word.c_str(), 0, INT_MAX, &n))
            out_of_range(n, references);
        else
            fallback(c);
        return YES;
    }
    if (first == '?') return cmd_help(c);
    if (first == '!' || first == '>') {
        if (!local_user())
            fallback(c);
        else if (first == '!')
            shell_escape(c);
        else
            save_to_file(word.c_str(), c.has_argument() ? c.argument().c_str() : nullptr);
        return YES;
    }
    if (const Keyword* k = find_keyword(word)) return k->action(c);
    fallback(c);
    return YES;
}

// SOURCE prefixes the command that follows it: that command lists
// addresses or saves the source as it came.
BOOL cmd_source(Command& c) {
    if (!c.has_argument()) return YES;
    source_mode = YES;
    ++c.first;
    return dispatch(c);
}

void write_prompt(BOOL is_index) {
    HText_setStale(HTMainText);
    int count = 0;
    if (is_index) {
        fputs("FIND <keywords>, ", stdout);
        count += 14;
    }
    if (HTAnchor_hasChildren(HTMainAnchor)) {
        int references = HText_referenceCount(HTMainText);
        if (references > 1) {
            printf("1-%d, ", references);
            count += 6;
        } else {
            fputs("1, ", stdout);
            count += 3;
        }
    }
    if (HTHistory_canGoBack()) {
        fputs("Back, ", stdout);
        count += 6;
    }
    if (HText_canScrollUp(HTMainText)) {
        fputs("Up, ", stdout);
        count += 4;
    }
    if (HText_canScrollDown(HTMainText)) {
        fputs("<RETURN> for more, ", stdout);
        count += 19;
    }
    if (count <= 47) fputs("Quit, ", stdout);
    fputs("or Help: ", stdout);
    fflush(stdout);
}

// Reads one line into buffer. NO at the end of input or on a read error. A
// line that does not fit is read to its end and dropped: *too_long is set.
BOOL read_line(char (&buffer)[kLineSize], bool* too_long) {
    *too_long = false;
    if (!fgets(buffer, sizeof buffer, stdin)) return NO;
    size_t length = strlen(buffer);
    if (length == 0 || buffer[length - 1] == '\n' || length < sizeof buffer - 1) return YES;
    int c = getc(stdin);
    if (c == EOF || c == '\n') return YES;  // exactly 1023 characters
    *too_long = true;
    while (c != EOF && c != '\n') c = getc(stdin);
    return YES;
}

}  // namespace

void bad_command() { fputs("Bad command, for list of commands type help.\n", stderr); }

std::string unfollowed_link(const HTRequest* request) {
    // A failure the error report told (information such as a redirection
    // that led here is no failure).
    HTList* cur = request->error_stack;
    while (auto* info = static_cast<HTErrorInfo*>(HTList_nextObject(&cur)))
        if (info->severity & (HTSev_Fatal | HTSev_NonFatal)) return "";
    if (!request->anchor || HTAnchor_protocol(request->anchor)) return "";
    HTAnchor* target = request->child_anchor ? static_cast<HTAnchor*>(request->child_anchor)
                                             : static_cast<HTAnchor*>(request->anchor);
    HTOwnedString address(HTAnchor_address(target));
    HTOwnedString access(HTParseAccess(address.get(), ""));
    if (strcmp(access.get(), "mailto") == 0)
        return std::string("kiv cannot send mail, so the link to ") + address.get() + " is not followed.";
    if (strcmp(access.get(), "https") == 0)
        return std::string("kiv has no TLS, so the link to ") + address.get() + " is not followed.";
    return std::string("kiv cannot follow the link to ") + address.get() + ".";
}

BOOL follow_reference(int n) {
    HTChildAnchor* child = HText_childByNumber(HTMainText, n);
    if (!child) return NO;
    HTAnchor* destination = HTAnchor_followMainLink(child);
    main_request->referer = HTAnchor_parent(child);
    BOOL loaded = HTLoadAnchor(destination, main_request);
    if (loaded) {
        HTHistory_leavingFrom(child);
        HTHistory_record(destination);
    } else {
        tell_unfollowed(main_request);
    }
    main_request->referer = nullptr;
    return loaded;
}

BOOL do_command_line(const char* line) {
    Command c;
    c.line = line ? line : "";
    if (!c.line.empty() && c.line.back() == '\n') c.line.pop_back();
    c.words = split_words(c.line);
    c.is_index = HTAnchor_isIndex(HTMainAnchor);
    BOOL go_on = dispatch(c);
    source_mode = NO;
    return go_on;
}

BOOL do_command() {
    if (!HTMainText) {
        report_error("No way out of here, so I exit!", nullptr);
        return NO;
    }
    BOOL is_index = HTAnchor_isIndex(HTMainAnchor);
    if (!HText_canScrollDown(HTMainText) && !HTAnchor_hasChildren(HTMainAnchor) && !is_index &&
        !HTHistory_canGoBack() && !HTHistory_canRecall()) {
        report_error("No way out of here, so I exit!", nullptr);
        return NO;
    }
    write_prompt(is_index);

    static char buffer[kLineSize];
    bool too_long = false;
    if (!read_line(buffer, &too_long)) return NO;
    if (too_long) {
        fprintf(stderr, "Command line too long (more than %zu characters): ignored.\n", kLineSize - 1);
        return YES;
    }
    return do_command_line(buffer);
}
