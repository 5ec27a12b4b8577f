// Stand-in for the part of the server that is built elsewhere: the proxy
// path of request handling with its cache. It is weak, so the real module
// replaces it when it is linked in.
#include <cstring>

#include "HTAccess.h"
#include "HTConfig.h"
#include "HTDaemon.h"
#include "HTDaemonDIR.h"
#include "HTRequest.h"
#include "HTServer.h"

// Replaced by the proxy cache: every proxy request is fetched without a
// cache, as when no cache copy can be used.
__attribute__((weak)) int serve_proxy_request(HTRequest* request) {
    if (!request) return HT_BAD_ARGUMENT;
    if (HTDaemonSettings.CacheNoConnect)
        return HTLoadError(request, 404,
                           "Proxy is in standalone cache mode [no external connections enabled] and the "
                           "document was <B>not found in the cache</B>.");
    set_output_timeout();
    HTProxyMode = YES;
    HTReq.isProxy = YES;
    free(HTServerPhysical);
    HTServerPhysical = HTReq.translated ? strdup(HTReq.translated) : nullptr;
    if (HTReq.translated && strncmp(HTReq.translated, "http:", 5) == 0)
        request->output_stream = HTBodyStream(request->output_stream);
    free(HTProxyHeaders);
    HTProxyHeaders = proxy_request_headers(request);
    int result = HTLoadToStream(HTReq.path, NO, request) ? HT_LOADED : HT_ERROR;
    HTProxyMode = NO;
    free(HTServerPhysical);
    HTServerPhysical = nullptr;
    cancel_timeout();
    return result;
}
