// HTBrowse: the browser-wide settings with their defaults, and the reading of
// kiv's command line.
#include "HTBrowse.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HTDirBrw.h"
#include "HTFormat.h"
#include "HTHostHooks.h"
#include "HTParse.h"
#include "HTRules.h"
#include "HTString.h"
#include "HTTerm.h"

// The width of a laid-out line; -w overwrites it only with a value from 10 to 150, since a value
// out of range refuses the run instead.
int HTScreenWidth = 79;
// -p overwrites this before HTSettleOptions runs, so the settle step fills in 24 or 999999 only
// when no -p was given.
int HTScreenHeight = -1;
BOOL display_anchors = YES;
char* start_reference = nullptr;
// The markers and heading are heap strings, so that -a, -ar, -as and -refhead can replace them
// through HTSACopy.
char* end_reference = HTStrDup("[%d]", "HTBrowse", "end_reference");
char* reference_mark = HTStrDup("[%d] ", "HTBrowse", "reference_mark");
char* end_mark = HTStrDup("     [End]", "HTBrowse", "end_mark");
char* refhead = HTStrDup("*** References from this document ***", "HTBrowse", "refhead");
FILE* output = stdout;
HTRequest* main_request = nullptr;
// Starts as the same all-trace mask that -v gives alone; verbose() overwrites it together with
// HTTraceFlag.
int saved_trace = 0xfff;

namespace {

// A null message prints as empty text, and a parameter is added in parentheses: ("Can't open rule
// file", "x: No such file or directory") gives "...: Can't open rule file (x: No such file or
// directory)".
void report(const char* message, const char* parameter) {
    if (parameter)
        HTTerm_printf(stderr, "Tessel Browser: %s (%s)\n", message ? message : "", parameter);
    else
        HTTerm_printf(stderr, "Tessel Browser: %s\n", message ? message : "");
}

}  // namespace

// Gated by HTTraceOn, so in an untraced run a bad marker format or a bad -v letter is dropped
// without a word.
void report_error(const char* message, const char* parameter) {
    if (HTTraceOn()) report(message, parameter);
}

void report_failure(const char* message, const char* parameter) { report(message, parameter); }

char* HTProgramFile = nullptr;

// The result comes from realpath, a new string the caller owns; NULL when nothing is found.
char* HTLocateProgram(const char* name) {
    if (!name || !*name) return nullptr;
    // A name with a slash is resolved against the working directory as it stands; it is not
    // checked for being an executable file.
    if (strchr(name, '/')) return realpath(name, nullptr);
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    // Uses <= so that a trailing ':' still yields a last, empty entry: "/bin:" (size 5) gives
    // "/bin" (at 0 to 4), then at = 5 finds no ':' and gives "", which is searched as ".".
    for (size_t at = 0; at <= dirs.size();) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(at, end - at);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat st;
        // Only a regular file that the process may execute counts; a directory or a non-executable
        // file is passed over for later PATH entries.
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return realpath(candidate.c_str(), nullptr);
        at = end + 1;
    }
    return nullptr;
}

void HTFindProgramFile(const char* argv0) {
    // Frees the result of an earlier call; on the first call HTProgramFile is null, which free
    // ignores.
    free(HTProgramFile);
    // /proc/self/exe names the running executable where /proc exists; otherwise the argv[0] search
    // takes over.
    HTProgramFile = realpath("/proc/self/exe", nullptr);
    if (!HTProgramFile) HTProgramFile = HTLocateProgram(argv0);
}

std::string HTNameAndReason(const char* name, int error) {
    // ("rules", ENOENT) gives "rules: No such file or directory"; a null name gives ": " followed
    // by the reason.
    return std::string(name ? name : "") + ": " + strerror(error);
}

// ---------------------------------------------------------------------------
// Marker formats

BOOL HTMarkerFormatValid(const char* format) {
    if (!format) return NO;
    int conversions = 0;
    // Each '%' must begin either "%%" or the single conversion: "[%d]" and "%%[%-3d]" pass; "%s",
    // "%5.2d" (the '.' is not d), "%123d" (three width digits) and "%d%d" fail.
    for (const char* p = format; *p; ++p) {
        if (*p != '%') continue;
        // A lone '%' at the end moves p onto the NUL, which fails the d/i test below, so the loop
        // never steps past the terminator.
        ++p;
        if (*p == '%') continue;
        while (*p && strchr("-+ #0", *p)) ++p;
        int width_digits = 0;
        while (*p >= '0' && *p <= '9') {
            ++p;
            ++width_digits;
        }
        if (width_digits > 2 || (*p != 'd' && *p != 'i')) return NO;
        if (++conversions > 1) return NO;
    }
    return YES;
}

void HTFormMarker(char* buffer, size_t size, const char* format, int number) {
    if (!buffer || size == 0) return;
    // Emptied first, so a null or invalid format, as well as a refused one, leaves an empty
    // marker.
    buffer[0] = '\0';
    if (!HTMarkerFormatValid(format)) return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(buffer, size, format, number);  // checked: one int conversion at most
#pragma GCC diagnostic pop
}

// ---------------------------------------------------------------------------
// The command line

namespace {

// What -help and -? print.
const char* const kOptionsText =
    "Usage: kiv [options] [address [keywords...]]\n"
    "Reads the document at the address (a relative name is a file of the working\n"
    "directory) a page at a time at the terminal, or writes it out with -n, -o,\n"
    "-source, -to, -reformat, -listrefs, -m or -. Keywords search the document.\n"
    "\n"
    "  -n               write the laid-out document to standard output and end\n"
    "  -o [file]        write into this file (KIV-out when none is named): the next\n"
    "                   word is always taken for it, unless it is an option\n"
    "  -source          write the document as it came, without conversion\n"
    "  -to type         convert to this type (text/latex, text/html, text/plain...)\n"
    "  -reformat        parse the HTML and write it out again as HTML\n"
    "  -listrefs        after the document, the list of its references\n"
    "  -                read the document from standard input\n"
    "  -from type       the type of standard input with - (text/html by default)\n"
    "  -m head, -m get  the method of the request; HEAD writes the header lines too\n"
    "  -p lines         page length, 5 to 200 (24 at the terminal)\n"
    "  -w columns       line width, 10 to 150 (79)\n"
    "  -na              no reference numbers in the text\n"
    "  -a format        the marker after an anchor ([%d])\n"
    "  -ar format       the marker in the reference list ([%d] )\n"
    "  -as format       the marker before an anchor (none)\n"
    "  -refhead text    the heading of the reference list\n"
    "  -r file          read a rule file (also named by KIV_CONFIG)\n"
    "  -dletters        settings of directory listings: t, b, r (README at the top,\n"
    "                   bottom, nowhere), y, s, n (listings on, selective, off);\n"
    "                   checked, but no listing kiv makes reads them (kiv lists\n"
    "                   no local directory)\n"
    "  -h host          browse for a remote user of that host\n"
    "  -l [root]        log every load in the file root-pid (KIV-log): the next\n"
    "                   word is always taken for root, unless it is an option\n"
    "  -vletters        trace: a anchors, p protocols, s parser and layout,\n"
    "                   u URL parsing; -v alone traces all\n"
    "  -version         print the version and end\n"
    "  -help, -?        print these options and end\n";

// Reads the words once, from argv[1] onward. Options may take following words by advancing the
// same index; the first plain word becomes the address and every later one a keyword.
class Scanner {
public:
    Scanner(int argc, char** argv, const char* base, HTStartup* s) : argc_(argc), argv_(argv), base_(base), s_(s) {}

    void run() {
        // ended is checked before each word, so "-version x" never reaches x.
        for (i_ = 1; i_ < argc_ && !s_->ended; ++i_) {
            const char* w = argv_[i_];
            // A bare "-" also starts with '-' and is handled among the options.
            if (w[0] == '-')
                option(w);
            else
                plain(w);
        }
    }

private:
    // The next word when there is one and it is no option; it is consumed.
    const char* optional_word() {
        // A following word that begins with '-' is left for the loop, so in "-o -n" -o falls back
        // to its default name and -n is still read.
        if (i_ + 1 < argc_ && argv_[i_ + 1][0] != '-') return argv_[++i_];
        return nullptr;
    }
    // Whether a word that an option took as a file name is rather written
    // as an address: a scheme, then "//".
    static bool looks_like_address(const char* word) {
        const size_t scheme = HTSchemeLength(word, strlen(word));
        return scheme > 0 && strncmp(word + scheme, "://", 3) == 0;
    }
    // The number of a prefix option: attached, else the optional word.
    const char* number_word(const char* w) { return w[2] ? w + 2 : optional_word(); }

    void quiet() { s_->interactive = NO; }

    void end(int status) {
        s_->status = status;
        s_->ended = YES;
    }

    // Refuses the command line: the run ends with the usage status.
    void refuse(const char* message, const char* word) {
        report_failure(message, word);
        end(HT_KIV_USAGE);
    }

    // A number from low to high for a prefix option (digits and nothing
    // else), else the run is refused; so is the option without its number.
    void bounded_number(const char* w, int* setting, int low, int high, const char* message) {
        const char* word = number_word(w);
        if (!word) {
            // The message carries the option as typed, for example "-w has no number".
            refuse(message, (std::string(w) + " has no number").c_str());
            return;
        }
        long long v;
        // "-p 4" or "-w 151" is refused with HT_KIV_USAGE, and the setting keeps its old value.
        if (!HTReadDecimalIn(word, low, high, &v)) {
            refuse(message, word);
            return;
        }
        *setting = static_cast<int>(v);
    }

    void marker(char** setting, const char* word) {
        // No following word leaves the marker unchanged. An invalid format is only reported while
        // tracing and also keeps the old marker.
        if (!word) return;
        if (!HTMarkerFormatValid(word)) {
            report_error("Bad Command Line Argument", word);
            return;
        }
        // The stored format is kept to at most 99 characters.
        std::string cut(word, strnlen(word, 99));
        HTSACopy(setting, cut.c_str());
    }

    // Exact names are tested before the prefix tests they share a start with: "-version" comes
    // before the "-v" prefix, which would otherwise read it as the trace letters e, r, s, i, o, n.
    void option(const char* w) {
        if (strcmp(w, "-") == 0) {
            s_->filter_input = YES;
            quiet();
        } else if (strcmp(w, "-?") == 0 || strcmp(w, "-help") == 0) {
            fputs(kOptionsText, stdout);
            end(0);
        } else if (strcmp(w, "-from") == 0) {
            const char* word = optional_word();
            s_->input_format = HTAtom_for(word ? word : "text/html");
        } else if (strncmp(w, "-p", 2) == 0) {
            bounded_number(w, &HTScreenHeight, 5, 200, "Page length must be 5 to 200 lines");
        } else if (strncmp(w, "-w", 2) == 0) {
            bounded_number(w, &HTScreenWidth, 10, 150, "Line width must be 10 to 150 columns");
        } else if (strcmp(w, "-reformat") == 0) {
            main_request->output_format = HTAtom_for("text/html");
            s_->reformat = YES;
            quiet();
        } else if (strcmp(w, "-to") == 0) {
            const char* word = optional_word();
            main_request->output_format = HTAtom_for(word ? word : "kiv/present");
            quiet();
        } else if (strcmp(w, "-h") == 0) {
            // Setting the client host also makes HTSettleOptions switch on HTSecure later.
            if (const char* word = optional_word()) HTSACopy(&HTClientHost, word);
        } else if (strcmp(w, "-l") == 0) {
            s_->logging = YES;
            if (const char* word = optional_word()) {
                s_->log_root = word;
                if (looks_like_address(word))
                    report_failure("-l took the next word as the root of its log file's name, not as the address",
                                   word);
            }
        } else if (strcmp(w, "-listrefs") == 0) {
            s_->list_refs = YES;
            quiet();
        } else if (strcmp(w, "-m") == 0) {
            quiet();
            // Unlike optional_word, -m takes the next word even when it begins with '-'. With no
            // next word, the method is left as it was.
            if (i_ + 1 < argc_) method(argv_[++i_]);
        } else if (strcmp(w, "-n") == 0) {
            quiet();
        } else if (strcmp(w, "-o") == 0) {
            const char* word = optional_word();
            // "KIV-out" is used only when no word follows; a word that looks like an address is
            // still taken as the file name, with a warning.
            s_->output_name = word ? word : "KIV-out";
            if (word && looks_like_address(word))
                report_failure("-o took the next word as the name of its file, not as the address", word);
            quiet();
        } else if (strcmp(w, "-a") == 0) {
            marker(&end_reference, optional_word());
        } else if (strcmp(w, "-ar") == 0) {
            marker(&reference_mark, optional_word());
        } else if (strcmp(w, "-as") == 0) {
            marker(&start_reference, optional_word());
        } else if (strcmp(w, "-na") == 0) {
            display_anchors = NO;
        } else if (strcmp(w, "-r") == 0) {
            const char* word = optional_word();
            if (word && HTLoadRules(word) < 0) {
                // The reason is read from errno as HTLoadRules left it; the run ends with status
                // -1.
                report_failure("Can't open rule file", HTNameAndReason(word, errno).c_str());
                end(-1);
            }
        } else if (strncmp(w, "-d", 2) == 0) {
            listing(w);
        } else if (strcmp(w, "-refhead") == 0) {
            if (const char* word = optional_word()) HTSACopy(&refhead, word);
        } else if (strcmp(w, "-version") == 0) {
            printf("KIV Tessel Browser version %s (KIV Library %s)\n", HTProductVersion(), HTLibraryVersion);
            end(0);
        } else if (strncmp(w, "-v", 2) == 0) {
            verbose(w);
        } else if (strcmp(w, "-source") == 0) {
            main_request->output_format = HTAtom_for("*/*");
            HTSourceMode = YES;
            quiet();
        } else {
            // Any word starting with '-' that matches none of the tests above refuses the run with
            // HT_KIV_USAGE.
            refuse("Bad Command Line Argument", w);
        }
    }

    void method(const char* word) {
        // The comparison ignores case. HEAD also changes the output format to kiv/mime; an unknown
        // word sets METHOD_INVALID and does not refuse the run.
        if (HTStrCaseComp(word, "head") == 0) {
            main_request->method = METHOD_HEAD;
            main_request->output_format = HTAtom_for("kiv/mime");
        } else if (HTStrCaseComp(word, "get") == 0) {
            main_request->method = METHOD_GET;
        } else {
            main_request->method = METHOD_INVALID;
        }
    }

    void listing(const char* w) {
        // Each letter's position in its string becomes the setting: "-dtn" sets readme to 1 ('t'
        // in "rtb") and access to 0 ('n' in "nsy"). A later letter of the same group overrides an
        // earlier one.
        for (const char* p = w + 2; *p; ++p) {
            const char* readme = strchr("rtb", *p);
            const char* access = strchr("nsy", *p);
            if (readme) {
                HTDirSettings.readme = static_cast<int>(readme - "rtb");
                s_->readme_set = YES;
            } else if (access) {
                HTDirSettings.access = static_cast<int>(access - "nsy");
                s_->access_set = YES;
            } else {
                // Settings made by earlier letters of the same word stay in place; the run ends
                // with status -4.
                report_failure("Bad parameter for directory listing -d option", w);
                end(-4);
                return;
            }
        }
    }

    void verbose(const char* w) {
        // "-vap" sets anchor and protocol tracing. "-v" alone, or only unknown letters, sets the
        // full 0xfff mask, and each unknown letter is reported once.
        int mask = 0;
        int bad = 0;
        for (const char* p = w + 2; *p; ++p) {
            switch (*p) {
                case 'a': mask |= HT_TRACE_ANCHOR; break;
                case 'p': mask |= HT_TRACE_PROT; break;
                case 's': mask |= HT_TRACE_SGML; break;
                case 'u': mask |= HT_TRACE_URL; break;
                default: ++bad; break;
            }
        }
        if (mask == 0) mask = 0xfff;
        HTTraceFlag = saved_trace = mask;
        for (int k = 0; k < bad; ++k) report_error("Bad parameter for verbose mode", w);
    }

    // A name of an existing file is that file, also where '#' or '%' would
    // read as a fragment or an escape in an address: they are escaped.
    static std::string local_name(const char* w) {
        struct stat status;
        // Only a word that contains '#' or '%' and names an existing file is escaped: an existing
        // "a#b.html" becomes "a%23b.html", while "page#top" with no such file keeps '#' as a
        // fragment.
        if (!strpbrk(w, "#%") || stat(w, &status) != 0) return w;
        std::string escaped;
        for (const char* p = w; *p; ++p) {
            if (*p == '#')
                escaped += "%23";
            else if (*p == '%')
                escaped += "%25";
            else
                escaped += *p;
        }
        return escaped;
    }

    void plain(const char* w) {
        if (!address_given_) {
            // The address is resolved against default_address with every part filled in; HTParse
            // returns a new string, which is freed once the anchor has been found.
            char* address = HTParse(local_name(w).c_str(), base_, PARSE_ALL);
            s_->start_anchor = HTAnchor_findAddress(address);
            free(address);
            address_given_ = true;
            return;
        }
        std::string word(w);
        char* trimmed = HTStripWhite(word.data());
        // Keywords are joined with single blanks, and the first gets none. room keeps space for
        // the NUL: with 1020 bytes used in the 1024-byte array, at most 3 more are copied.
        size_t used = strlen(s_->keywords);
        std::string add = first_keyword_ ? std::string() : std::string(" ");
        add += trimmed;
        first_keyword_ = false;
        size_t room = sizeof s_->keywords - 1 - used;  // longer keywords are cut
        strncat(s_->keywords, add.c_str(), room);
    }

    int argc_;
    char** argv_;
    const char* base_;
    HTStartup* s_;
    // A member rather than a local, so that optional_word and -m advance the same index that run()
    // loops on.
    int i_ = 1;
    bool address_given_ = false;
    bool first_keyword_ = true;
};

}  // namespace

void HTScanOptions(int argc, char** argv, const char* default_address, HTStartup* s) {
    // Zeroing makes every pointer null, every BOOL NO, the status 0 and the keywords empty before
    // the two defaults below are set.
    memset(s, 0, sizeof *s);
    s->input_format = HTAtom_for("text/html");
    s->interactive = YES;
    Scanner(argc, argv, default_address, s).run();
}

void HTSettleOptions(HTStartup* s) {
    if (HTClientHost) HTSecure = YES;
    // Reached with -1 only when no -p was given, because -p either stores a value from 5 to 200 or
    // ends the run.
    if (HTScreenHeight == -1) HTScreenHeight = s->interactive ? 24 : 999999;
}
