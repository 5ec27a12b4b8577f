// HTCache: the proxy cache. Copies of proxied http, ftp and gopher documents
// live in a tree under CacheRoot, one file per URL, each guarded while it is
// written by a lock file beside it. This module names the files, decides for
// a proxied request whether a stored copy is served, refreshed or fetched
// anew, sends stored copies and writes new ones through the ProxyCache
// stream. The proxy path of request handling (serve_proxy_request) is built
// here too. Its files: HTCacheTree.cpp (names, locks, directories, the
// lookup), HTCacheStream.cpp (the ProxyCache stream, the size codes),
// HTCacheSend.cpp (sending a stored copy) and HTCache.cpp (the proxy path).
#pragma once
#include <cstdio>
#include <ctime>

#include "HTAccess.h"
#include "HTStream.h"
#include "HTUtils.h"

// What cache_lookup found.
enum CacheLookupResult : int {
    CACHE_NOT_CACHED = 0,  // serve without the cache
    CACHE_FRESH = 1,       // serve the stored copy
    CACHE_STALE = 2,       // refresh the stored copy with If-Modified-Since
    CACHE_ABSENT = 3,      // fetch and store; the lock is taken
};

// Decides how a proxied URL is served. Sets *cacheName (new string) for
// results 1-3, *lockFile (the lock, open for writing) for 3 and for 2 unless
// no outside connections are allowed, *imsTime for such a 2, and *expires
// for a 1 whose record was read. 0 when an argument is missing.
int cache_lookup(const char* url, char** cacheName, FILE** lockFile, time_t* imsTime, time_t* expires);

// Copies an open cache file to target (not freed), filling in the Expires
// placeholder from expires, with the proxy's own version (HTTP/1.0) in its
// status line; an HTTP/0.9 client gets the body only. NO, with nothing
// sent, when the copy does not begin with a status line that fits.
BOOL HTLoadCacheToStream(FILE* file, HTStream* target, time_t expires);

// The exit code by which a serving child reports the bytes it stored, and
// the kilobytes the parent adds for such a code.
int cache_size_code(long long bytes);
int cache_size_from_code(int code);

// The stream that passes a fetched reply to client and writes it into the
// lock file, completing, restoring or cancelling the copy at its end. It
// copies the strings and takes over the file; imsTime is 0 for a new copy.
HTStream* HTProxyCache(HTStream* client, FILE* lockFile, const char* cacheName, const char* url, time_t imsTime);

// Whether the cache settings allow storing this URL.
BOOL should_cache(const char* url);
// The cache file name of a URL (new string), or NULL when it has none.
char* cache_file_name(const char* url);
// Whether the lock of a cache file is held. A writer holds its lock with
// flock while it lives: a lock that no process holds (its writer killed
// mid-copy) is removed, whatever its age, and counts as free.
BOOL lock_is_held(const char* cacheName);
// Removes the lock file lockName when no process holds it; YES when it was
// removed.
BOOL remove_left_lock(const char* lockName);
// Whether the lock file lockName is a lock no live writer holds: its writer
// is gone and what it holds is a copy that was never completed. NO when the
// file cannot be opened.
BOOL lock_left_behind(const char* lockName);

// Puts back the old copy of a refresh whose writer is gone: when
// cacheName + ".cache_tmp" is a file, the name itself is free and its lock
// is held by nobody (or there is none), the old copy takes its name again
// and the lock is removed. YES when the copy was put back.
BOOL restore_left_backup(const char* cacheName);

// The proxy path: fetches HTReq.translated for the client (through the cache
// when there is one) into the request's output stream. HT_LOADED when the
// document reached the client, HT_ERROR when an error reply went out in its
// place or the transfer failed, HT_BAD_ARGUMENT without a request.
int serve_proxy_request(HTRequest* request);
