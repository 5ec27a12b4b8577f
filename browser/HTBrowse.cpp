// HTBrowse: the browser-wide settings with their defaults.
#include "HTBrowse.h"

#include "HTString.h"

int HTScreenWidth = 79;
int HTScreenHeight = -1;
BOOL display_anchors = YES;
char* start_reference = nullptr;
char* end_reference = HTStrDup("[%d]", "HTBrowse", "end_reference");
char* reference_mark = HTStrDup("[%d] ", "HTBrowse", "reference_mark");
char* end_mark = HTStrDup("     [End]", "HTBrowse", "end_mark");
char* refhead = HTStrDup("*** References from this document ***", "HTBrowse", "refhead");
FILE* output = stdout;
HTRequest* main_request = nullptr;
int saved_trace = 0xfff;
BOOL HTInteractive = YES;

void report_error(const char* message, const char* parameter) {
    if (!HTTraceOn()) return;
    if (parameter)
        fprintf(stderr, "Tessel Browser: %s (%s)\n", message ? message : "", parameter);
    else
        fprintf(stderr, "Tessel Browser: %s\n", message ? message : "");
}
