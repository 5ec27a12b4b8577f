// HTError: the error stack that every request carries, the table of error
// elements with their HTTP status, message and help file, and the two
// process-wide settings that steer how the host presents the stack.
#pragma once
#include "HTUtils.h"

struct HTRequest;

enum HTErrorSeverity {
    HTSev_Fatal = 1,
    HTSev_NonFatal = 2,
    HTSev_Warning = 4,
    HTSev_Info = 8
};

enum HTErrorElement {
    HTErr_OK = 0,
    HTErr_Created,
    HTErr_Accepted,
    HTErr_Partial,
    HTErr_NoResponse,
    HTErr_Moved,
    HTErr_Found,
    HTErr_Method,
    HTErr_NotModified,
    HTErr_BadRequest,
    HTErr_Unauthorized,
    HTErr_PaymentRequired,
    HTErr_Forbidden,
    HTErr_NotFound,
    HTErr_Internal,
    HTErr_NotImplemented,
    HTErr_Separator,  // rows with a status above, without below; never pushed
    HTErr_NoRemoteHost,
    HTErr_NoHostName,
    HTErr_FTPServer,
    HTErr_FTPNoReply,
    HTErr_TimedOut,
    HTErr_GopherServer,
    HTErr_Interrupted,
    HTErr_ConnectInterrupted,
    HTErr_CSOServer,
    HTErr_BadReply,
    HTErr_NewsServer,
    HTErr_FileToFTP,
    HTErr_TooManyRedirections,
    HTErr_WAISOverflow,
    HTErr_WAISNoData,
    HTErr_WAISNoConnect,
    HTErr_System,
    HTErr_Elements  // number of rows
};

// One entry of a request's error stack (newest first).
struct HTErrorInfo {
    int handle;        // 0 for the first entry of a stack, else top + 1
    int element;       // HTErrorElement
    int severity;      // HTErrorSeverity
    BOOL ignore;
    char* par;         // owned, NUL-terminated copy of the parameter, or NULL
    int par_length;    // bytes of par without the terminator
    const char* where; // where the error arose (not copied), or NULL
};

// One row of the error table.
struct HTErrorMsgInfo {
    int code;          // HTTP status, 0 for rows without one
    const char* msg;
    const char* url;   // help file name
};

extern const HTErrorMsgInfo error_info[HTErr_Elements];

// Bits of the show mask: severities 0x01-0x08, then these.
constexpr int HT_ERR_SHOW_PARS = 0x10;
constexpr int HT_ERR_SHOW_LOCATION = 0x20;
constexpr int HT_ERR_SHOW_IGNORE = 0x40;
constexpr int HT_ERR_SHOW_FIRST = 0x80;
constexpr int HT_ERR_SHOW_LINKS = 0x100;

extern int HTErrorShowMask;  // default 0x13
extern char* HTErrorPrefix;   // help-file address prefix, NULL by default

int HTErrorAdd(HTRequest* request, int severity, BOOL ignore, int element, const void* par,
               int par_length, const char* where);
int HTErrorSys(HTRequest* request, int severity, BOOL ignore, const char* syscall);
void HTErrorFree(HTRequest* request);
void HTErrorIgnore(HTRequest* request, int handle);
void HTErrorIgnoreLast(HTRequest* request);
void HTErrorSetPrefix(const char* path);
const char* HTErrorGetPrefix();

// Whether the request's error stack holds a fatal entry of this element
// (of any element when it is negative).
BOOL HTErrorHasFatal(const HTRequest* request, int element);

// Whether the presenting hook shows this entry under the show mask
// (severity bits, and ignored entries only with 0x40).
BOOL HTErrorShown(const HTErrorInfo* info);
