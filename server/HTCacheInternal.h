// What the files of the proxy cache share and no other module needs: its
// traces, the error-log line of a failed tree operation, and the names and
// steps of the tree that the ProxyCache stream uses as well. The files are
// named in HTCache.h.
#pragma once
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "HTCacheNames.h"
#include "HTDaemon.h"
#include "HTLog.h"
#include "HTParse.h"
#include "HTStream.h"
#include "HTUtils.h"

namespace cache_internal {

constexpr const char* kModule = "HTCache.c";
// The Expires line a stored copy holds in place of the origin's, filled in
// whenever the copy is sent.
constexpr const char kPlaceholder[] = "Expires: Will-be-filled-out-by-cache-proxy\r\n";
constexpr size_t kPlaceholderLength = sizeof kPlaceholder - 1;  // 44

// Cache traces show with -vc as well as with the general trace mask.
inline void ctrace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline void ctrace(const char* fmt, ...) {
    if (!HTDaemon.cacheTrace && !HTTraceOn()) return;
    const int saved = errno;  // a trace between a failed call and its report leaves errno as it was
    va_list args;
    va_start(args, fmt);
    vfprintf(stderr, fmt, args);
    va_end(args);
    errno = saved;
}

inline time_t request_time() { return HTDaemon.requestTime ? HTDaemon.requestTime : time(nullptr); }

inline std::string visible(const char* s) { return HTVisible(s ? s : "-null-"); }
// An address as traces show it: its password masked, then made visible.
inline std::string visible_address(const char* url) {
    if (!url) return visible(url);
    HTOwnedString masked(HTMaskPassword(url));
    return visible(masked.get());
}

// A tree operation failed: the error log names it, the file and the reason.
inline void log_failure(const char* what, const std::string& name) {
    std::string message = std::string("Cache: ") + what + " failed (" + strerror(errno) + "):";
    HTLog_error2(message.c_str(), name.c_str());
}

inline std::string lock_name_of(const char* cacheName) { return std::string(cacheName) + CACHE_LOCK_SUFFIX; }

// Whether the stored copy cacheName begins with a status line that the one
// reader of status lines takes: a copy without one (an old or an edited
// one) is no copy to serve.
bool stored_status_line_fits(const char* cacheName);

// Takes back what the lookup added to the tree for a copy that is not kept;
// a directory that another copy uses meanwhile stays.
void undo_cache_dirs();

// The ProxyCache stream of the proxy path: held, it leaves the new copy
// waiting at its end until settle_proxy_cache tells whether the load as a
// whole succeeded, then completes or drops it and ends the stream.
HTStream* held_proxy_cache(HTStream* client, FILE* lockFile, const char* cacheName, const char* url, time_t imsTime);
void settle_proxy_cache(HTStream* held, bool loaded);

}  // namespace cache_internal
