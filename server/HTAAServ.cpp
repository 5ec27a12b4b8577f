// HTAAServ: the table of authorization outcomes.
#include "HTAAServ.h"

namespace {

struct OutcomeRow {
    const char* logName;
    const char* reason;
    int http;
};

const OutcomeRow kOutcomes[] = {
    {"OK", "Document follows", 200},
    {"OK-GATEWAY", "Gatewaying", 200},
    {"OK-REDIRECT", "Found", 302},
    {"NOT AUTHENTICATED", "Unauthorized - authentication failed", 401},
    {"NOT AUTHORIZED", "Unauthorized to access the document", 401},
    {"FORBIDDEN BY IP", "Forbidden - server refuses to serve to your IP address", 403},
    {"FORBIDDEN BY IP FOR PROXY",
     "Proxy server refuses to serve to your IP address [at least with this HTTP method]", 403},
    {"FORBIDDEN BY RULE", "Forbidden - by rule", 403},
    {"NO ACL FILE", "Forbidden - access to file is never allowed [no ACL file]", 403},
    {"NO ACL ENTRY", "Forbidden - access to file is never allowed [no ACL entry]", 403},
    {" * SETUP ERROR * ",
     "Forbidden - server protection setup error [probably protection setup file not found or "
     "syntax error]",
     403},
    {"DOT-DOT IN URL", "Forbidden - URL containing .. forbidden [don't try to break in]", 403},
    {"HTBIN OFF", "Forbidden - /htbin feature not enabled on this server", 403},
    {"INVALID REDIRECT", "Forbidden - invalid redirection in configuration file", 403},
    {"NO SUCH USER", "Forbidden - bad user directory", 403},
    {"PUT NOT ALLOWED",
     "Forbidden - PUT/DELETE must be explicitly allowed in server's protection setup", 403},
    {"NOT FOUND", "Not found - file or directory doesn't exist or is read protected", 404},
    {"MULTI FAILED", "Not found - file doesn't exist or is read protected [even tried multi]", 404},
};
constexpr int kOutcomeCount = sizeof kOutcomes / sizeof kOutcomes[0];

const OutcomeRow* row_of(int status) {
    return status >= 0 && status < kOutcomeCount ? &kOutcomes[status] : nullptr;
}

}  // namespace

const char* HTAAStatus_logName(int status) {
    const OutcomeRow* row = row_of(status);
    return row ? row->logName : "?";
}

const char* HTAAStatus_reasonText(int status) {
    const OutcomeRow* row = row_of(status);
    return row ? row->reason : "Access denied - unable to specify reason [bug]";
}

int HTAAStatus_httpStatus(int status) {
    const OutcomeRow* row = row_of(status);
    return row ? row->http : 500;
}
