// The server's decision on a proxy GET, for tests that hold what the rules
// judged against what a loader is then handed.
#pragma once
#include <cstdlib>
#include <cstring>

#include "HTAAServ.h"
#include "HTAccess.h"
#include "HTDaemon.h"
#include "HTHandle.h"

// Reads a GET of address (as a client writes it, an absolute address or a
// path) and decides it with the rules in force: the status of the access
// check. What the rules judged (HTReq.path) and passed on (HTReq.translated)
// stays in the request state.
inline int rules_decision(const char* address) {
    reset_request_state();
    HTReq.url = strdup(address);
    split_request_url();
    HTRequest* request = HTRequest_new();
    request->method = METHOD_GET;
    int status = HTAA_checkRequest(request);
    HTRequest_delete(request);
    return status;
}
