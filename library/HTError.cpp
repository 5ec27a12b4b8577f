// HTError: the per-request error stack and the table of error elements.
#include "HTError.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HTAccess.h"
#include "HTList.h"
#include "HTString.h"
#include "HTTCP.h"

// Rows are indexed by HTErrorElement and must stay in the enum's order. The code is 0 for rows
// without an HTTP status. The System row's "%s" is filled in by HTErrorSys.
const HTErrorMsgInfo error_info[HTErr_Elements] = {
    {200, "OK", "ok.multi"},
    {201, "Created", "created.multi"},
    {202, "Accepted", "accepted.multi"},
    {203, "Partial Information", "partial.multi"},
    {204, "No Response", "no_response.multi"},
    {301, "Moved", "moved.multi"},
    {302, "Found", "found.multi"},
    {303, "Method", "method.multi"},
    {304, "Not Modified Since", "not_modified.multi"},
    {400, "Invalid Request", "bad_request.multi"},
    {401, "Unauthorized Access Denied", "unauthorized.multi"},
    {402, "Payment Required", "payment.multi"},
    {403, "Access forbidden", "forbidden.multi"},
    {404, "No Match Found for", "not_found.multi"},
    {500, "Can't Access Document", "internal.multi"},
    {501, "Command not Implemented", "not_implem.multi"},
    {0, "-------------------------", "----------------------------------"},
    {0, "Can't locate remote host", "host.multi"},
    {0, "No host name found", "host.multi"},
    {0, "FTP-server replies", "ftp.multi"},
    {0, "FTP-server doesn't reply", "no_server.multi"},
    {0, "Server timed out", "time_out.multi"},
    {0, "Gopher-server replies", "gopher.multi"},
    {0, "Data transfer interrupted", "interrupt.multi"},
    {0, "Connection establishment interrupted", "interrupt.multi"},
    {0, "CSO-server replies", "cso.multi"},
    {0, "Bad, Incomplete, or Unknown  Response", "bad_reply.multi"},
    {0, "News-server replies", "news.multi"},
    {0,
     "Trying `ftp://' instead of `file://'. ANY OLD URL STILL USING WRONG ACCESS METHOD WILL BE "
     "OBSOLETE IN THE NEXT MAJOR RELEASE!",
     "ftpfile.multi"},
    {0, "Too many redirections", "redirections.multi"},
    {0, "Response from WAIS Server too Large - Extra lines ignored", "wais.multi"},
    {0, "WAIS-server doesn't return any data", "wais.multi"},
    {0, "Can't connect to WAIS-server", "wais.multi"},
    {0, "System call `%s' failed: ", "system.multi"},
};

namespace {
// The table row of an element, or an empty row for a number outside it.
const HTErrorMsgInfo& row_of(int element) {
    // A number outside the table gets this row, so traces never read past the table. It prints
    // code 0 and message "?".
    static const HTErrorMsgInfo unknown = {0, "?", ""};
    return element >= 0 && element < HTErr_Elements ? error_info[element] : unknown;
}

void trace_ignored(const HTErrorInfo* info) {
    HTTrace(HT_TRACE_ALL, "Error Ignore Handle: %d\tCode: %3d\tMessage: `%s'\n", info->handle,
            row_of(info->element).code, row_of(info->element).msg);
}
}  // namespace

// 0x13 shows fatal and non-fatal entries with their parameters. Warnings, info entries and ignored
// entries stay hidden until their bits are added.
int HTErrorShowMask = HTSev_Fatal | HTSev_NonFatal | HT_ERR_SHOW_PARS;
char* HTErrorPrefix = nullptr;

// Returns -element, so a caller can hand the result straight back as a negative load result. A
// null request gives -1, and nothing is pushed.
int HTErrorAdd(HTRequest* request, int severity, BOOL ignore, int element, const void* par,
               int par_length, const char* where) {
    if (!request) {
        HTTrace(HT_TRACE_ALL, "HTErrorAdd.. Bad argument!\n");
        return -1;
    }
    auto* info = static_cast<HTErrorInfo*>(HTCalloc(sizeof(HTErrorInfo), "HTError", "HTErrorAdd"));
    info->element = element;
    info->severity = severity;
    info->ignore = ignore;
    if (par) {
        // A par_length of zero or less means par is a NUL-terminated string measured with strlen.
        // A positive length copies exactly that many bytes. The copy always gets a terminator of
        // its own.
        size_t length = par_length > 0 ? static_cast<size_t>(par_length) : strlen(static_cast<const char*>(par));
        info->par = static_cast<char*>(HTMalloc(length + 1, "HTError", "HTErrorError"));
        memcpy(info->par, par, length);
        info->par[length] = '\0';
        info->par_length = static_cast<int>(length);
    }
    info->where = where;
    // The first entry of a new stack keeps handle 0 from the zeroed allocation. Later ones take
    // the newest entry's handle plus one: with entries 0 and 1, the next gets 2. After HTErrorFree
    // the count starts again at 0.
    if (!request->error_stack) {
        request->error_stack = HTList_new();
    } else {
        auto* top = static_cast<HTErrorInfo*>(HTList_objectAt(request->error_stack, 0));
        info->handle = top ? top->handle + 1 : 0;
    }
    HTTrace(HT_TRACE_ALL,
            "Message..... Handle: %d\tCode: %3d\tMessage: `%s'\tSeverity: %d\tParameter: `%s'\tWhere: `%s'\n",
            info->handle, row_of(element).code, row_of(element).msg, severity,
            info->par ? info->par : "Unspecified", where ? where : "Unspecified");
    HTList_addObject(request->error_stack, info);
    return -element;
}

// errno is taken before any trace or string work and put back before each use. This way
// HTReportErrno and HTErrnoText describe the failed call, and the caller still sees that errno on
// return. For "bind" the parameter reads "System call `bind' failed: " followed by the errno text.
int HTErrorSys(HTRequest* request, int severity, BOOL ignore, const char* syscall) {
    int saved_errno = errno;
    if (!request) {
        HTTrace(HT_TRACE_ALL, "HTErrorSys.. Bad argument!\n");
        return -1;
    }
    const char* name = syscall ? syscall : "Unspecified System Call";
    errno = saved_errno;
    HTReportErrno(name);
    errno = saved_errno;
    std::string text(error_info[HTErr_System].msg);
    HT_NO_RESTRICT_WARNING(text.replace(text.find("%s"), 2, name);)
    text += HTErrnoText();
    errno = saved_errno;
    // `where` receives the caller's syscall pointer, which may be NULL, not the substituted name.
    HTErrorAdd(request, severity, ignore, HTErr_System, text.c_str(), static_cast<int>(text.size()), syscall);
    return -HTErr_System;
}

// Frees every entry's parameter, then the entry, then the list. The stack is left NULL, so the
// next HTErrorAdd starts a new list at handle 0.
void HTErrorFree(HTRequest* request) {
    if (!request || !request->error_stack) return;
    HTList* cur = request->error_stack;
    while (auto* info = static_cast<HTErrorInfo*>(HTList_nextObject(&cur))) {
        ::free(info->par);
        ::free(info);
    }
    HTList_delete(request->error_stack);
    request->error_stack = nullptr;
}

// Only the first entry with this handle is marked. An unknown handle changes nothing and is only
// traced.
void HTErrorIgnore(HTRequest* request, int handle) {
    if (!request) {
        HTTrace(HT_TRACE_ALL, "HTErrorIgnore Bad argument!\n");
        return;
    }
    HTList* cur = request->error_stack;
    while (auto* info = static_cast<HTErrorInfo*>(HTList_nextObject(&cur))) {
        if (info->handle == handle) {
            info->ignore = YES;
            trace_ignored(info);
            return;
        }
    }
    HTTrace(HT_TRACE_ALL, "Error Ignore Bad handle\n");
}

// Marks the newest entry, the one at position 0. When no entry is found, nothing changes.
void HTErrorIgnoreLast(HTRequest* request) {
    if (!request) {
        HTTrace(HT_TRACE_ALL, "HTErrorIgnoreLast Bad argument!\n");
        return;
    }
    auto* info = static_cast<HTErrorInfo*>(HTList_objectAt(request->error_stack, 0));
    if (!info) return;
    info->ignore = YES;
    trace_ignored(info);
}

// A null request, or one without a stack, has no fatal entry.
BOOL HTErrorHasFatal(const HTRequest* request, int element) {
    HTList* cur = request ? request->error_stack : nullptr;
    while (auto* info = static_cast<HTErrorInfo*>(HTList_nextObject(&cur)))
        if (info->severity == HTSev_Fatal && (element < 0 || info->element == element)) return YES;
    return NO;
}

// A null or empty path leaves the current prefix as it was.
void HTErrorSetPrefix(const char* path) {
    if (path && *path) HTSACopy(&HTErrorPrefix, path);
}

const char* HTErrorGetPrefix() { return HTErrorPrefix; }

// With the default mask 0x13, a warning (4) is not shown, and neither is an ignored fatal entry
// unless 0x40 is set.
BOOL HTErrorShown(const HTErrorInfo* info) {
    if (!info) return NO;
    if (!(info->severity & HTErrorShowMask)) return NO;
    if (info->ignore && !(HTErrorShowMask & HT_ERR_SHOW_IGNORE)) return NO;
    return YES;
}
