// HTCache: the proxy path of request handling. The cache tree is
// HTCacheTree.cpp, the ProxyCache stream HTCacheStream.cpp, sending a stored
// copy HTCacheSend.cpp.
#include "HTCache.h"

#include <cstring>
#include <string>

#include "HTCacheInternal.h"
#include "HTConfig.h"
#include "HTDaemon.h"
#include "HTDaemonDIR.h"
#include "HTLog.h"
#include "HTMIME.h"
#include "HTParse.h"
#include "HTRequest.h"
#include "HTServer.h"
#include "HTTPReply.h"
#include "HTims.h"

using namespace cache_internal;

namespace {

// The client's end of a proxied load. A chain that is aborted before any
// byte passed here leaves the client's stream in *spare instead of ending
// it, so that the failure can still be answered with an error reply; one
// aborted later sets *cut. The status the client is sent is the one the
// access log shows: the code of the reply's status line; the header section
// it is sent goes before the body the log counts.
class ClientEnd final : public HTFilterStream {
public:
    ClientEnd(HTStream* target, HTStream** spare, bool* cut) : HTFilterStream(target), spare_(spare), cut_(cut) {}
    const char* name() const override { return "ClientEnd"; }
    void abort(int error) override {
        if (bytes_ == 0 && spare_) {
            *spare_ = sink_;
        } else if (sink_) {
            *cut_ = true;
            sink_->abort(error);
        }
        delete this;
    }
    void write(const char* buffer, int length) override {
        if (!buffer || length <= 0) return;
        if (!status_read_) read_status(buffer, static_cast<size_t>(length));
        if (HTReq.clientProtocol && !header_end_.ended()) {
            header_bytes_ += header_end_.scan(buffer, static_cast<size_t>(length));
            HTReply.headerLength = static_cast<int>(header_bytes_);
        }
        bytes_ += length;
        pass(buffer, length);
    }

private:
    void read_status(const char* buffer, size_t length) {
        const char* lf = static_cast<const char*>(memchr(buffer, '\n', length));
        const size_t n = lf ? static_cast<size_t>(lf - buffer) : length;
        if (first_line_.size() + n > static_cast<size_t>(HT_MIME_MAX_LINE)) {
            status_read_ = true;  // no status line
            first_line_.clear();
            return;
        }
        first_line_.append(buffer, n);
        if (!lf) return;
        status_read_ = true;
        if (!first_line_.empty() && first_line_.back() == '\r') first_line_.pop_back();
        HTStatusLine status;
        if (HTReadStatusLine(first_line_.data(), first_line_.size(), &status) && HTReply.status == 200)
            HTReply.status = status.code;
        first_line_.clear();
    }

    HTStream** spare_;
    bool* cut_;
    long long bytes_ = 0;
    HTMIMEHeaderEnd header_end_{true};  // of the reply's header section, from its status line on
    long long header_bytes_ = 0;
    bool status_read_ = false;
    std::string first_line_;
};

// Answers a fetch that failed before anything reached the client. A chain
// still in place was taken by no loader: the address's scheme is one the
// proxy cannot fetch. Otherwise the error stack tells why.
void answer_failed_fetch(HTRequest* request, const char* address, HTStream** spare) {
    if (request->output_stream) {
        HTOwnedString access(HTParseAccess(address, ""));
        HTLoadErrorFor(request, 501, "This proxy does not fetch %s: addresses", access.get());
    } else if (*spare) {
        request->output_stream = *spare;
        *spare = nullptr;
        request->output_started = NO;
        HTReply.headersSent = NO;
        HTErrorStackReply(request);
    }
}

// While the client's request body goes on to the origin, the output
// time-out stands aside: the body's own time-out bounds the client, and
// the output time-out in all of waiting bounds the origin. Once the body has
// gone, the output time-out runs anew, as a script's time-out does once its
// body is fed.
void body_forwarding(BOOL starts) {
    cancel_timeout();
    if (!starts) set_output_timeout();
}

// Whether the loader of an access scheme only reads: ftp, gopher and news
// carry neither a request body nor a method of their own.
bool reads_only(const char* access) {
    for (const char* scheme : {"ftp", "gopher", "news"})
        if (strcmp(access, scheme) == 0) return true;
    return false;
}

}  // namespace

int serve_proxy_request(HTRequest* request) {
    if (!request || !HTReq.translated) return HT_BAD_ARGUMENT;
    set_output_timeout();
    HTReq.isProxy = YES;
    {
        // A body the loader would drop is refused before anything is fetched.
        HTOwnedString access(HTParseAccess(HTReq.translated, ""));
        if (request->method != METHOD_GET && request->method != METHOD_HEAD && reads_only(access.get())) {
            const std::string message = std::string("Method ") + HTMethod_name(request->method) +
                                        " cannot be carried to " + access.get() + ": addresses (only GET and HEAD)";
            HTLoadError(request, 501, message.c_str());
            cancel_timeout();
            return HT_ERROR;
        }
    }
    HTProxyMode = YES;
    free(HTServerPhysical);
    HTServerPhysical = HTStrDup(HTReq.translated, kModule, "serve_proxy_request");
    const char* translated = HTReq.translated;
    int result = HT_LOADED;
    bool fetch = true;
    HTOwnedString access(HTParseAccess(translated, ""));
    bool count_body = strcmp(access.get(), "http") == 0;
    char* cacheName = nullptr;
    HTStream* cache = nullptr;
    HTStream* spare = nullptr;
    bool cut = false;
    request->output_stream = new ClientEnd(request->output_stream, &spare, &cut);

    bool may_cache = HTDaemonSettings.CacheRoot && !request->authorization && !HTReq.keywords &&
                     (request->method == METHOD_GET ||
                      (request->method == METHOD_HEAD &&
                       (strcmp(access.get(), "ftp") == 0 || strcmp(access.get(), "gopher") == 0)));
    if (!may_cache) {
        ctrace("No caching.. %s\n", visible_address(translated).c_str());
    } else {
        if (HTReq.ifModifiedSince)
            request->output_stream = HTIfModSinceStream(HTReq.ifModifiedSince, request->output_stream);
        HTDaemon.surviveBrokenPipe = YES;
        FILE* lockFile = nullptr;
        time_t imsTime = 0;
        time_t expires = 0;
        int r = cache_lookup(translated, &cacheName, &lockFile, &imsTime, &expires);
        const BOOL noConnect = HTDaemonSettings.CacheNoConnect;
        if (r == CACHE_FRESH) {
            HTDaemon.surviveBrokenPipe = NO;
            FILE* fp = HTOpenRegularFile(cacheName);
            BOOL sent = fp ? HTLoadCacheToStream(fp, request->output_stream, expires) : NO;
            if (fp) fclose(fp);
            if (sent) {
                stream_free(request->output_stream);
                request->output_stream = nullptr;
                fetch = false;
            } else {
                HTReq.fromCache = NO;
                HTLog_error2(fp ? "Cache: stored copy without a status line that fits, not sent:"
                                : "Couldn't open cache file for reading:",
                             cacheName);
                if (noConnect) {
                    HTLoadError(request, 400,
                                "Internal proxy cache standalone mode error; couldn't open cache file "
                                "for reading.");
                    result = HT_ERROR;
                    fetch = false;
                }
                count_body = false;
            }
        } else if (noConnect) {
            HTDaemon.surviveBrokenPipe = NO;
            HTLoadError(request, 404,
                        r == CACHE_NOT_CACHED
                            ? "Proxy is in standalone cache mode [no external connections enabled] and the "
                              "document was <B>not found in the cache</B>."
                            : "Proxy is in standalone cache mode with expiry checking enabled; document <B>was "
                              "found in the cache but it had expired</B>. If it is desirable to see all cached "
                              "documents, even if they have expired, expiry checking should be turned off.");
            result = HT_ERROR;
            fetch = false;
        } else if ((r == CACHE_ABSENT || r == CACHE_STALE) && cacheName && lockFile) {
            cache = held_proxy_cache(request->output_stream, lockFile, cacheName, translated, imsTime);
            request->output_stream = cache;
            if (r == CACHE_STALE) HTReq.ifModifiedSince = imsTime;
        } else {
            HTDaemon.surviveBrokenPipe = NO;
            ctrace("Cache....... Not caching\n");
        }
    }

    if (fetch) {
        if (count_body) request->output_stream = HTBodyStream(request->output_stream);
        free(HTProxyHeaders);
        HTProxyHeaders = proxy_request_headers(request);
        HTBodyOriginTimeOut = HTDaemonSettings.OutputTimeOut;
        HTBodyForwardHook = body_forwarding;
        set_origin_wait(YES);
        BOOL loaded = HTLoadToStream(translated, NO, request);
        set_origin_wait(NO);
        // What came before the origin stalled is no whole reply; a reply cut
        // after some of it reached the client ends with a reset.
        if (origin_timed_out()) {
            cut = cut || loaded;
            loaded = NO;
        }
        if (cut)
            reset_connection_at_end();
        else if (!loaded)
            answer_failed_fetch(request, translated, &spare);
        // A chain no loader ended completes the reply; a copy is kept only
        // when the whole load succeeded.
        if (request->output_stream) {
            request->output_stream->free();
            request->output_stream = nullptr;
        }
        if (cache) settle_proxy_cache(cache, loaded);
        result = loaded ? HT_LOADED : HT_ERROR;
    }
    if (spare) spare->free();
    free(cacheName);
    free(HTServerPhysical);
    HTServerPhysical = nullptr;
    HTProxyMode = NO;
    cancel_timeout();
    return result;
}
