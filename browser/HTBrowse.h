// HTBrowse: the browser-wide settings and run globals of kiv. The options
// give them their values at start-up; the text object, the command loop and
// the lists read them.
#pragma once
#include <cstdio>
#include <string>

#include "HTAccess.h"
#include "HTUtils.h"

extern int HTScreenWidth;        // columns a line may fill (79; -w, 10..150)
extern int HTScreenHeight;       // lines of a terminal page (-1: not set yet)
extern BOOL display_anchors;     // numbered anchors get markers (-na: NO)
extern char* start_reference;    // marker before an anchor (NULL: none)
extern char* end_reference;      // marker after an anchor ("[%d]")
extern char* reference_mark;     // prefix of a reference-list line ("[%d] ")
extern char* end_mark;           // after the last line on a terminal
extern char* refhead;            // heading of the reference list
extern FILE* output;             // where a non-interactive run writes
extern HTRequest* main_request;  // the run's one request record
extern int saved_trace;          // the mask VERBOSE switches on (0xfff)

// The browser's report of a problem that needs no answer: written to
// standard error only while tracing.
void report_error(const char* message, const char* parameter);
// The report of a problem the user must hear of (the start-up failures):
// written to standard error whatever the trace mask.
void report_failure(const char* message, const char* parameter);
// "name: " and the system's text for the error number, the parameter of a
// report about a file.
std::string HTNameAndReason(const char* name, int error);

// The file of the running kiv, which PRINT starts again: set at start-up by
// HTFindProgramFile; NULL while unknown.
extern char* HTProgramFile;
// Sets HTProgramFile: the file the system started (/proc/self/exe), else
// HTLocateProgram(argv0).
void HTFindProgramFile(const char* argv0);
// The file a program name stands for, as the shell finds it (a new string,
// or NULL): a name with a '/' is taken from the working directory, another
// is looked for in the directories of PATH.
char* HTLocateProgram(const char* name);

// The exit status of a command line that kiv refuses (an unknown option, a
// page length or line width out of range).
constexpr int HT_KIV_USAGE = 1;

// The product name and version that the library's HTTP client writes in its
// User-Agent line ("Zent-Tessel", "2.15"); HTHostHooks.h declares them.

// What the command line tells kiv's start-up besides the settings above.
struct HTStartup {
    HTAnchor* start_anchor;   // the first document; NULL: the home page
    const char* output_name;  // -o (a word of the command line, or "KIV-out")
    const char* log_root;     // -l with a name
    HTAtom* input_format;     // of filter mode's standard input ("text/html")
    BOOL filter_input;        // "-"
    BOOL reformat;            // -reformat
    BOOL list_refs;           // -listrefs
    BOOL interactive;         // no option made the run non-interactive
    BOOL logging;             // -l
    BOOL readme_set;          // -d gave the listing's readme setting
    BOOL access_set;          // -d gave the listing's access setting
    BOOL ended;               // an option ended the run with `status`
    int status;               // the exit status so far
    char keywords[1024];      // the search keywords, joined by single blanks
};

// Sets up s and reads the words after the program's name (argv[0] is not
// read) into s, the settings above and main_request (which must exist). The
// address word is resolved against default_address. An option that ends
// the run (-version, -help, an -r file that cannot be read, a bad -d
// letter, a word refused with HT_KIV_USAGE) sets s->ended and s->status and
// stops the scan.
void HTScanOptions(int argc, char** argv, const char* default_address, HTStartup* s);
// After the scan: remote-user mode makes the run secure, and a page length
// still unset becomes 24 (interactive) or 999999.
void HTSettleOptions(HTStartup* s);
// Whether a marker format holds nothing but text, "%%" and at most one
// integer conversion (%d or %i with flags and a width of at most two
// digits), so that it is safe to form with one number.
BOOL HTMarkerFormatValid(const char* format);
// Forms a marker from a format with a reference number into buffer (size
// bytes, at most 100), cut at size - 1 characters; a format that is not
// valid forms an empty marker.
void HTFormMarker(char* buffer, size_t size, const char* format, int number);
