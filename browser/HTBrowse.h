// HTBrowse: the browser-wide settings and run globals of kiv. The options
// give them their values at start-up; the text object, the command loop and
// the lists read them.
#pragma once
#include <cstdio>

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
extern BOOL HTInteractive;       // prompts may wait for an answer

// The browser's report of a problem that needs no answer: written to
// standard error only while tracing.
void report_error(const char* message, const char* parameter);
