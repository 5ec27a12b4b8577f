// kiv: the line-mode browser's start-up. Reads the command line, sets up the
// library, loads the first document and then reads commands, or writes the
// document (and its reference list) and ends.
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "GridText.h"
#include "HTAccess.h"
#include "HTBrowse.h"
#include "HTCharset.h"
#include "HTCommand.h"
#include "HTDirBrw.h"
#include "HTFWriter.h"
#include "HTFormat.h"
#include "HTHistory.h"
#include "HTHostHooks.h"
#include "HTParse.h"
#include "HTRules.h"
#include "HTTerm.h"
#include "HTString.h"
#include "HTTCP.h"
#include "HTInit.h"
#include "HTLists.h"
#include "HTLocalFile.h"
#include "prompts.h"

namespace {

// "file://", the host's full name, the working directory (escaped, so that
// '#', '?', '%' or blanks in it stay part of the path) and "/default.html".
char* make_default_address() {
    char* address = nullptr;
    HTSACopy(&address, "file://");
    HTSACat(&address, HTGetHostName());
    std::string cwd;
    for (size_t size = 256; size <= (1u << 20); size *= 2) {
        std::string buffer(size, '\0');
        if (getcwd(buffer.data(), size)) {
            cwd = buffer.c_str();
            break;
        }
        if (errno != ERANGE) break;
    }
    if (cwd.empty() || cwd[0] != '/') {
        report_error("Can't read working directory.", nullptr);
    } else {
        char* escaped = HTEscape(cwd.c_str(), ESCAPE_KEEP_PATH);
        HTSACat(&address, escaped);
        free(escaped);
    }
    HTSACat(&address, "/default.html");
    return address;
}

// Opens the log file of this run; the run goes on without one when it
// cannot be opened.
void open_log(const HTStartup& s) {
    const char* root = s.log_root ? s.log_root : HTClientHost ? "/usr/adm/kiv-log/kiv-log" : "KIV-log";
    std::string name = std::string(root) + "-" + std::to_string(static_cast<long>(getpid()));
    HTLogFile = fopen(name.c_str(), "a");
    if (!HTLogFile) report_failure("Can't open log file", HTNameAndReason(name.c_str(), errno).c_str());
}

// Writes out what is still buffered for `output` and closes it when it is a
// file: false when a write or the close failed.
bool finish_output() {
    bool ok = fflush(output) == 0 && !ferror(output);
    if (output != stdout) {
        if (fclose(output) != 0) ok = false;
        output = stdout;
    }
    return ok;
}

// Text is written in the charset of the locale's LC_CTYPE; the program's own
// text rules stay those of the C locale, whose plain ASCII is the terminal's
// when the locale cannot be set.
void set_up_terminal() {
    if (setlocale(LC_CTYPE, "")) {
        HTCharset_setTerminal(nl_langinfo(CODESET));
        setlocale(LC_CTYPE, "C");
    } else {
        HTCharset_setTerminal("ANSI_X3.4-1968");
    }
}

int run(int argc, char** argv) {
    HTLocalFile_register();
    set_up_terminal();
    HTFindProgramFile(argc > 0 ? argv[0] : nullptr);
    main_request = HTRequest_new();
    HTSendFrom = YES;

    char* default_address = make_default_address();
    HTStartup s;
    HTScanOptions(argc, argv, default_address, &s);
    bool opened_output = false;

    if (!s.ended) {
        HTSettleOptions(&s);
        if (const char* config = getenv("KIV_CONFIG")) {
            if (HTLoadRules(config) < 0) report_failure("Cant't open rule file", HTNameAndReason(config, errno).c_str());
        }
        if (s.interactive) {
            HTInitFormats(main_request->conversions);
        } else {
            HTInitFormatsForOutput(main_request->conversions);
            HTInteractive = NO;
        }
    }

    if (!s.ended && !s.interactive) {
        if (s.output_name) {
            FILE* fp = fopen(s.output_name, "w");
            if (!fp) {
                report_failure("Can't open file for writing", HTNameAndReason(s.output_name, errno).c_str());
                s.status = -3;
                s.ended = YES;
            } else {
                output = fp;
            }
        }
        if (!s.ended) {
            opened_output = true;
            // The writer never closes `output`: the end of the run does.
            HTStream* writer = HTFWriter_new(output, YES);
            main_request->output_stream = writer;
            if (s.reformat) {
                // The chain is built for each page, where its content type
                // names its charset; what a later -to gives is reformatted
                // as it comes.
                if (main_request->output_format == HTAtom_for("text/html"))
                    HTInitReformat(main_request);
                else
                    main_request->output_stream = HTReformat_new(writer, nullptr);
            }
        }
    }

    if (!s.ended) {
        if (s.logging) open_log(s);
        HTDirSettings.readme = s.readme_set ? HTDirSettings.readme : 1;
        if (!s.access_set) HTDirSettings.access = HTClientHost ? 1 : 2;
        if (!s.start_anchor) s.start_anchor = HTHomeAnchor();

        if (s.filter_input) {
            HTBindAnchor(s.start_anchor, main_request);
            if (HTParseSocket(s.input_format, 0, main_request) < 0) {
                if (main_request->error_stack) HTErrorMsg(main_request);
                s.status = -2;
            } else if (s.list_refs && HTMainText) {
                list_references(NO);
            }
        } else {
            BOOL loaded = s.keywords[0]
                              ? HTSearch(s.keywords, HTAnchor_parent(s.start_anchor), main_request)
                              : HTLoadAnchor(s.start_anchor, main_request);
            bool go_on = true;
            if (loaded) {
                HTHistory_record(s.start_anchor);
                if (!HTMainText) go_on = false;
            } else {
                char* address = HTAnchor_address(s.start_anchor);
                report_error("Can't access document", address);
                free(address);
                const std::string why = unfollowed_link(main_request);
                if (!why.empty()) HTTerm_printf(stderr, "%s\n", why.c_str());
                // A transfer cut after its output had begun: the loader kept
                // quiet while the output was under way; the reason is told now.
                if (main_request->output_started && main_request->error_stack) {
                    main_request->output_started = NO;
                    HTErrorMsg(main_request);
                }
                if (!HTMainText) {
                    s.status = -2;
                    go_on = false;
                } else if (!s.interactive) {
                    s.status = -2;  // what came before the cut was written, but not the document
                }
            }
            if (go_on) {
                if (s.interactive) {
                    while (do_command()) {
                    }
                } else if (s.list_refs) {
                    list_references(NO);
                }
            }
        }
    }

    // A chain that no load took over still holds the writer.
    if (main_request->output_stream) {
        main_request->output_stream->free();
        main_request->output_stream = nullptr;
    }
    HTRequest_delete(main_request);
    main_request = nullptr;
    free(default_address);
    if (opened_output || output != stdout || fflush(stdout) != 0) {
        if (!finish_output() && s.status == 0) s.status = -3;
    }
    if (HTLogFile) {
        fclose(HTLogFile);
        HTLogFile = nullptr;
    }
    return s.status;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
