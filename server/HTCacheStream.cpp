// HTCacheStream: the ProxyCache stream, which passes a fetched reply to the
// client and writes it into the cache as a new copy, and the size code by
// which a serving child reports what it stored.
#include "HTCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "HTCacheInfo.h"
#include "HTCacheInternal.h"
#include "HTCacheNames.h"
#include "HTConfig.h"
#include "HTDaemon.h"
#include "HTDaemonDIR.h"
#include "HTMIME.h"
#include "HTLog.h"
#include "HTRequest.h"
#include "HTString.h"
#include "HTTPReply.h"
#include "timeutil.h"

using namespace cache_internal;

namespace {

// The status code of an HTTP status line, -1 for anything else.
int parse_status_line(const std::string& line) {
    HTStatusLine status;
    if (!HTReadStatusLine(line.data(), line.size(), &status)) {
        ctrace("Cache....... reply without a status line that fits: not cached\n");
        return -1;
    }
    return status.code;
}

// The HTTP date of a field's value; 0 when unreadable.
time_t value_time(const std::string& value) {
    std::string text = value;
    return parse_http_time(text.data());
}

// What a reply's Cache-Control fields say of a shared copy: none at all, or
// how long it may live (s-maxage ahead of max-age). A quoted string left
// open hides what follows its quote, which another cache may read as
// directives: such a reply is not shared.
struct CacheControl {
    bool forbidden = false;
    long long maxAge = -1;   // -1: not given
    long long sMaxAge = -1;
    void read(const std::string& field_value) {
        bool whole = true;
        const auto items = cache_control_items(field_value, &whole);
        if (!whole) forbidden = true;
        for (const auto& [name, value] : items) {
            if (name == "private" || name == "no-store" || name == "no-cache") forbidden = true;
            if (name != "max-age" && name != "s-maxage") continue;
            long long seconds = cache_control_seconds(value);
            if (seconds < 0) {
                forbidden = true;  // no lifetime: nothing to keep it by
                continue;
            }
            (name == "max-age" ? maxAge : sMaxAge) = seconds;
        }
    }
    // The lifetime the origin gives a shared copy; -1 when it gives none.
    long long lifetime() const { return sMaxAge >= 0 ? sMaxAge : maxAge; }
};

// A Pragma value of a reply that asks for no copy.
bool pragma_no_cache(const std::string& value) {
    for (const std::string& item : HTMIME_listItems(value))
        if (item == "no-cache") return true;
    return false;
}

// ---------------------------------------------------------------------------
// The ProxyCache stream

enum ProxyCacheState : int {
    PC_STATUS_LINE = 0,
    PC_HEADER_LINES = 1,
    PC_BODY = 3,
    PC_DISCARD = 4,
    PC_PASS = 5,
};

class ProxyCache final : public HTStream {
public:
    // A held stream leaves the new copy waiting at its end until settle()
    // tells whether the load as a whole succeeded.
    ProxyCache(HTStream* client, FILE* lockFile, const char* cacheName, const char* url, time_t imsTime,
               bool held = false)
        : held_(held),
          client_(client),
          imsTime_(imsTime),
          url_(HTStrDup(url ? url : "", kModule, "HTProxyCache")),
          cacheName_(HTStrDup(cacheName ? cacheName : "", kModule, "HTProxyCache")),
          cacheFile_(lockFile),
          startTime_(time(nullptr)),
          clientEncodings_(hbuf_forwards(HT_FIELD_ACCEPT_ENCODING)) {}

    const char* name() const override { return "ProxyCache"; }
    void free() override;
    void abort(int error) override;
    void put_character(char c) override;
    void write(const char* buffer, int length) override;

    // Completes or drops the new copy of an ended held stream, and ends it.
    void settle(bool loaded);

private:
    ~ProxyCache() override;
    void close_copy();
    void drop_new_copy(bool keep_old);
    void restore_backup();
    int take_header(const char* data, int length);
    void status_line();
    void read_fields();
    void end_of_headers();
    void send_header();
    bool compute_expiry(time_t now);
    void to_file(const char* data, size_t n);
    void check_client();
    bool cache_created(time_t now, long long expected);
    bool cache_not_modified(time_t now);
    void cache_cancel();
    void send_to_client_error(const char* message);

    bool held_;
    HTStream* client_;
    time_t imsTime_;
    char* url_;
    char* cacheName_;
    FILE* cacheFile_;
    // The lock stays held from the closing of the new copy until it is put
    // in place or dropped: nobody takes it for one its writer left.
    int lockHold_ = -1;
    int remoteStatus_ = 0;
    long long bodyBytes_ = 0;
    ProxyCacheState state_ = PC_STATUS_LINE;
    time_t expires_ = 0;
    time_t lastModified_ = 0;
    time_t startTime_;
    // The reply as it came while its header section is read, status line
    // included, and the one reader of header sections reading it.
    std::string head_;
    HTMIMEHeaderReader header_{true};
    long long remoteLength_ = 0;   // the reply's Content-Length, 0 when none
    bool lengthSeen_ = false;      // a Content-Length line was read
    long long fileHeaderBytes_ = 0;  // header bytes written to the cache file
    bool noStore_ = false;        // a copy would not suit every client, or the reply forbids one
    CacheControl control_;        // what the reply's Cache-Control fields say
    bool expiresSeen_ = false;    // the reply had an Expires line
    bool writeFailed_ = false;
    bool failed_ = false;          // the reply was cut or the load gave up
    bool fileOk_ = true;           // the new copy was written and closed whole
    long long size_ = -1;          // its size once closed
    bool clientEncodings_;  // the client named the encodings it takes
};

ProxyCache::~ProxyCache() {
    if (lockHold_ >= 0) close(lockHold_);
    ::free(url_);
    ::free(cacheName_);
}

void ProxyCache::to_file(const char* data, size_t n) {
    if (!cacheFile_ || writeFailed_ || n == 0) return;
    if (fwrite(data, 1, n, cacheFile_) != n) {
        writeFailed_ = true;
        log_failure("write", lock_name_of(cacheName_));
    }
}

void ProxyCache::check_client() {
    if (client_ && HTDaemon.sigpipeSeen) {
        ctrace("Interrupted. client connection [SIGPIPE], aborting sending\n");
        client_->abort(HT_INTERRUPTED);
        client_ = nullptr;
    }
}

// The header section goes to the client as the origin sent it, and to the
// copy of a reply that is kept: there each Expires field becomes the
// placeholder that is filled in whenever the copy is served later. An
// old-style client gets no header section.
void ProxyCache::send_header() {
    if (state_ == PC_BODY) {
        std::string stored;
        size_t at = 0;
        for (const HTMIMELine& line : header_.lines()) {
            if (line.id != HT_FIELD_EXPIRES) continue;
            stored.append(head_, at, line.begin - at);
            stored.append(kPlaceholder, kPlaceholderLength);
            at = line.end;
        }
        stored.append(head_, at, std::string::npos);
        to_file(stored.data(), stored.size());
        fileHeaderBytes_ += static_cast<long long>(stored.size());
    }
    std::string section;
    section.swap(head_);
    if (!HTReq.clientProtocol) {
        ctrace("Junking..... headers [sending HTTP0]\n");
        return;
    }
    if (client_) client_->write(section.data(), static_cast<int>(section.size()));
}

bool ProxyCache::compute_expiry(time_t now) {
    long long given = control_.lifetime();
    if (given >= 0) {
        // The origin's own lifetime for shared copies comes before Expires.
        if (given <= HTDaemonSettings.CacheTimeMargin) {
            ctrace("Not worth... caching, would expire too soon\n");
            return false;
        }
        unsigned shown = static_cast<unsigned>(std::min<long long>(given, UINT_MAX));
        ctrace("Lifetime.... [Cache-Control] %s\n", duration_text(&shown));
        expires_ = now + static_cast<time_t>(given);
    } else if (expiresSeen_ && remoteStatus_ == 200 && expires_ <= request_time() + HTDaemonSettings.CacheTimeMargin) {
        ctrace("Expires..... IMMEDIATELY\n");
        return false;
    } else if (!expires_) {
        float factor = -1.0f;
        long lifetime = 0;
        ctrace("No expires.. given by remote\n");
        if (!lastModified_ && imsTime_) {
            lastModified_ = imsTime_;
            ctrace("L-M......... not given by remote, using old: %s", ctime(&lastModified_));
        }
        if (lastModified_) factor = lm_factor_for(url_);
        if (factor > 0) {
            lifetime = static_cast<long>(static_cast<double>(now - lastModified_) * factor);
            unsigned shown = static_cast<unsigned>(lifetime > 0 ? lifetime : 0);
            ctrace("Lifetime.... [LM approximation] %s\n", duration_text(&shown));
        } else {
            lifetime = default_expiry_for(url_);
            unsigned shown = static_cast<unsigned>(lifetime > 0 ? lifetime : 0);
            ctrace("Lifetime.... [default expiry] %s\n", duration_text(&shown));
        }
        if (lifetime <= HTDaemonSettings.CacheTimeMargin) {
            ctrace("Not worth... caching, would expire too soon\n");
            return false;
        }
        expires_ = now + lifetime;
    }
    if (!lastModified_) {
        lastModified_ = now;
        ctrace("Using....... current time as Last-Modified\n");
    }
    return true;
}

// The fields that decide whether the copy is kept and how long it lives.
void ProxyCache::read_fields() {
    for (const HTMIMELine& line : header_.lines()) {
        switch (line.id) {
        case HT_FIELD_EXPIRES:
            // Whether the copy is kept is known at the end of the section:
            // a Cache-Control field may still give its lifetime.
            expires_ = value_time(line.value);
            expiresSeen_ = true;
            break;
        case HT_FIELD_LAST_MODIFIED:
            lastModified_ = value_time(line.value);
            break;
        case HT_FIELD_CONTENT_LENGTH: {
            // Read as the loader reads it: anything but digits, or lines
            // that disagree, leave the length unknown, and a reply of
            // unknown length is passed on, not kept.
            long long length = 0;
            if (HTReadDecimal(line.value.c_str(), &length) && (!lengthSeen_ || length == remoteLength_)) {
                remoteLength_ = length;
                lengthSeen_ = true;
                HTReply.contentLength = remoteLength_;
                ctrace("Remote...... gives Content-Length: %lld\n", remoteLength_);
            } else {
                noStore_ = true;
                ctrace("Remote...... gives an unreadable Content-Length\n");
            }
            break;
        }
        case HT_FIELD_SET_COOKIE:
        case HT_FIELD_SET_COOKIE2:
            noStore_ = true;
            break;
        case HT_FIELD_CACHE_CONTROL:
            control_.read(line.value);
            break;
        case HT_FIELD_PRAGMA:
            if (pragma_no_cache(line.value)) noStore_ = true;
            break;
        case HT_FIELD_CONTENT_ENCODING:
            // What the client's own header lines chose is passed on, never kept.
            if (clientEncodings_) noStore_ = true;
            break;
        case HT_FIELD_VARY:
        case HT_FIELD_TRANSFER_ENCODING:
            // Nor is what varies with them, or another framing than the body
            // as it came.
            noStore_ = true;
            break;
        default:
            break;
        }
    }
}

void ProxyCache::end_of_headers() {
    read_fields();
    if (remoteStatus_ == 304) {
        compute_expiry(time(nullptr));
        state_ = PC_DISCARD;
        head_.clear();
        ctrace("Not modified response from remote\n");
        return;
    }
    if (control_.forbidden) noStore_ = true;
    bool keep = !noStore_ && compute_expiry(time(nullptr));
    if (noStore_) ctrace("Cache....... reply is not for every client or forbids a shared copy, not stored\n");
    state_ = keep ? PC_BODY : PC_PASS;
    send_header();
}

void ProxyCache::status_line() {
    remoteStatus_ = parse_status_line(header_.start_line());
    if (remoteStatus_ == 200 || (remoteStatus_ == 304 && imsTime_)) {
        state_ = PC_HEADER_LINES;
        return;
    }
    state_ = PC_PASS;
    if (client_) client_->write(head_.data(), static_cast<int>(head_.size()));
    head_.clear();
}

// Reads the reply's status line and header section: how many of the bytes
// belong to them. A section the reader refuses is no reply to keep, and
// goes on as it came.
int ProxyCache::take_header(const char* data, int length) {
    int used = 0;
    while (used < length && (state_ == PC_STATUS_LINE || state_ == PC_HEADER_LINES)) {
        // The status line decides alone whether the section is read.
        const size_t want = state_ == PC_STATUS_LINE ? 1 : static_cast<size_t>(length - used);
        const size_t taken = header_.read(data + used, want);
        head_.append(data + used, taken);
        used += static_cast<int>(taken);
        if (header_.refused()) {
            ctrace("Cache....... reply's header section refused (%s), not stored\n", header_.refusal());
            state_ = PC_PASS;
            if (client_) client_->write(head_.data(), static_cast<int>(head_.size()));
            head_.clear();
        } else if (state_ == PC_STATUS_LINE && header_.start_line_read()) {
            status_line();
        } else if (header_.ended()) {
            end_of_headers();
        }
    }
    return used;
}

void ProxyCache::put_character(char c) {
    if (state_ == PC_BODY || state_ == PC_PASS) ++bodyBytes_;
    switch (state_) {
    case PC_STATUS_LINE:
    case PC_HEADER_LINES:
        // The byte that gets the section refused goes on, as in write().
        if (take_header(&c, 1) == 0 && state_ == PC_PASS) {
            ++bodyBytes_;
            if (client_) client_->put_character(c);
        }
        break;
    case PC_BODY:
        to_file(&c, 1);
        if (client_) client_->put_character(c);
        break;
    case PC_DISCARD:
        break;
    case PC_PASS:
        if (client_) client_->put_character(c);
        break;
    default:
        ctrace("BUG......... cache_put_character (%d as enum value)\n", static_cast<int>(state_));
        break;
    }
}

void ProxyCache::write(const char* buffer, int length) {
    if (!buffer || length <= 0) return;
    check_client();
    if (state_ == PC_DISCARD) return;
    if (state_ == PC_PASS) {
        if (client_) client_->write(buffer, length);
        bodyBytes_ += length;
        return;
    }
    int i = state_ == PC_BODY ? 0 : take_header(buffer, length);
    int rest = length - i;
    if (rest <= 0 || state_ == PC_DISCARD) return;
    if (state_ == PC_BODY) to_file(buffer + i, static_cast<size_t>(rest));
    if (client_) client_->write(buffer + i, rest);
    bodyBytes_ += rest;
}

void ProxyCache::cache_cancel() {
    std::string lock = lock_name_of(cacheName_);
    struct stat st;
    if (lstat(lock.c_str(), &st) == 0 && S_ISREG(st.st_mode) && unlink(lock.c_str()) != 0)
        log_failure("unlink", lock);
    undo_cache_dirs();
}

// A refresh that did not get a new copy puts the old one back under its
// name while the lock is still held: the next request refreshes it again.
void ProxyCache::restore_backup() {
    std::string backup = std::string(cacheName_) + CACHE_BACKUP_SUFFIX;
    struct stat st;
    if (lstat(backup.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || lstat(cacheName_, &st) == 0) return;
    if (rename(backup.c_str(), cacheName_) != 0)
        log_failure("rename", backup);
    else
        ctrace("Restored.... old copy of %s\n", visible_address(url_).c_str());
}

// Drops the new copy; a refresh keeps its old copy when the new reply was
// cut or never came (keep_old), and loses it, backup and all, when the
// origin answered with a reply that is not kept: the stale copy is no
// longer the answer every client gets.
void ProxyCache::drop_new_copy(bool keep_old) {
    if (imsTime_ && keep_old) {
        restore_backup();
    } else if (imsTime_) {
        std::string backup = std::string(cacheName_) + CACHE_BACKUP_SUFFIX;
        if (unlink(backup.c_str()) == 0)
            ctrace("Removed..... old copy of %s\n", visible_address(url_).c_str());
        else if (errno != ENOENT)
            log_failure("unlink", backup);
    }
    cache_cancel();
}

bool ProxyCache::cache_created(time_t now, long long expected) {
    std::string lock = lock_name_of(cacheName_);
    struct stat st;
    bool kept = false;
    bool recorded = false;
    if (lstat(lock.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == expected) {
        // The copy goes in place and gets its record under the directory's
        // lock: a collector reading the directory never finds it unrecorded.
        int dir = cif_lock_directory_of(cacheName_);
        if (rename(lock.c_str(), cacheName_) == 0) {
            kept = true;
            ctrace("Caching..... cache file could be stored\n");
            recorded = cif_append_record_locked(dir, cacheName_, static_cast<long>(now - startTime_),
                                                static_cast<long>(now), static_cast<long>(expires_),
                                                unused_time_for(url_), static_cast<long>(lastModified_));
        } else {
            log_failure("rename", lock);
            if (unlink(lock.c_str()) != 0) log_failure("unlink", lock);
        }
        if (dir >= 0) close(dir);
    } else {
        ctrace("Caching..... no because file system full\n");
        if (unlink(lock.c_str()) != 0 && errno != ENOENT) log_failure("unlink", lock);
    }
    // A refresh whose new copy could not be kept keeps the old one.
    if (imsTime_ && !kept) {
        restore_backup();
    } else if (imsTime_) {
        std::string backup = std::string(cacheName_) + CACHE_BACKUP_SUFFIX;
        if (unlink(backup.c_str()) != 0 && errno != ENOENT) log_failure("unlink", backup);
    }
    if (kept && !recorded) HTLog_error2("Can't write cache info entry for", cacheName_);
    return kept;
}

bool ProxyCache::cache_not_modified(time_t now) {
    long loadDelay = 0, lastCheck = 0, expires = 0, maxUnused = 0, lastModified = 0;
    if (!cif_find_record(cacheName_, &loadDelay, &lastCheck, &expires, &maxUnused, &lastModified))
        HTLog_error2("Things are going badly wrong - can't get cache info for", cacheName_);
    std::string backup = std::string(cacheName_) + CACHE_BACKUP_SUFFIX;
    std::string lock = lock_name_of(cacheName_);
    bool restored = rename(backup.c_str(), cacheName_) == 0;
    if (!restored) log_failure("rename", backup);
    if (unlink(lock.c_str()) != 0) log_failure("unlink", lock);
    if (!restored) return false;
    if (!cif_append_record(cacheName_, loadDelay, static_cast<long>(now), static_cast<long>(expires_),
                           unused_time_for(url_), lastModified))
        HTLog_error2("Can't write cache info entry for", cacheName_);
    return true;
}

// Ends the client stream with an error reply in place of the stored copy.
void ProxyCache::send_to_client_error(const char* message) {
    HTRequest* request = HTRequest_new();
    request->output_stream = client_;
    client_ = nullptr;
    HTLoadError(request, 500, message);
    if (request->output_stream) request->output_stream->free();
    request->output_stream = nullptr;
    HTRequest_delete(request);
}

void ProxyCache::close_copy() {
    if (!cacheFile_) return;
    fileOk_ = !writeFailed_;
    if (state_ == PC_BODY) {
        struct stat st;
        if (fflush(cacheFile_) != 0) {
            log_failure("fflush", lock_name_of(cacheName_));
            fileOk_ = false;
        } else if (fstat(fileno(cacheFile_), &st) != 0) {
            HTLog_error2("Can't fstat() new cache file:", cacheName_);
            fileOk_ = false;
        } else {
            size_ = st.st_size;
        }
    }
    lockHold_ = fcntl(fileno(cacheFile_), F_DUPFD_CLOEXEC, 0);
    if (fclose(cacheFile_) != 0) {
        log_failure("fclose", lock_name_of(cacheName_));
        fileOk_ = false;
    }
    cacheFile_ = nullptr;
}

void ProxyCache::free() {
    if (HTReply.status == 200 && remoteStatus_ != 200 && remoteStatus_ != 304) HTReply.status = remoteStatus_;
    close_copy();

    if (state_ == PC_DISCARD) {
        bool restored = cache_not_modified(time(nullptr));
        if (!client_) {
            ctrace("No more..... connection to client, I'm thru!\n");
        } else if (!restored) {
            send_to_client_error("Proxy cache could not restore its copy of the document.");
        } else if (FILE* fp = HTOpenRegularFile(cacheName_)) {
            ctrace("Sending..... from cache\n");
            HTReq.fromCache = YES;
            BOOL sent = HTLoadCacheToStream(fp, client_, expires_);
            fclose(fp);
            if (!sent) {
                HTReq.fromCache = NO;
                HTLog_error2("Cache: stored copy without a status line that fits, not sent:", cacheName_);
                send_to_client_error("Proxy cache could not read its copy of the document.");
            }
        } else {
            HTLog_error2("Couldn't open cache file for reading:", cacheName_);
            send_to_client_error("Proxy cache could not read its copy of the document.");
        }
    } else if (state_ != PC_BODY && state_ != PC_PASS) {
        // The reply ended inside its header section: what came goes on.
        failed_ = true;
        if (client_ && !head_.empty()) client_->write(head_.data(), static_cast<int>(head_.size()));
        head_.clear();
    }

    if (client_) {
        if (state_ == PC_BODY || state_ == PC_PASS) HTReply.contentLength = bodyBytes_;
        client_->free();
        client_ = nullptr;
    }
    if (!held_) settle(true);
}

void ProxyCache::settle(bool loaded) {
    if (state_ == PC_BODY && loaded && !failed_ && fileOk_) {
        if (remoteLength_ > 0 && remoteLength_ != bodyBytes_) {
            HTLog_error2("Content-Length mismatch when retrieved", url_);
            ctrace("Expected.... %lld, actual %lld\n", remoteLength_, bodyBytes_);
            drop_new_copy(true);
        } else if (cache_created(time(nullptr), fileHeaderBytes_ + bodyBytes_)) {
            HTReq.cachedBytes = size_;
            HTReq.exitCode = cache_size_code(size_);
        }
    } else if (state_ != PC_DISCARD) {
        if (!loaded) ctrace("Cache....... load failed, new copy dropped\n");
        drop_new_copy(state_ == PC_BODY || failed_ || !loaded);
    }
    delete this;
}

void ProxyCache::abort(int error) {
    failed_ = true;
    state_ = PC_PASS;
    if (client_) client_->abort(error);
    client_ = nullptr;
    free();
}

}  // namespace

// ---------------------------------------------------------------------------
// Size codes

int cache_size_code(long long bytes) {
    long long k = bytes > 0 ? bytes / 1024 : 0;
    if (k <= 99) return static_cast<int>(k + 1);
    if (k <= 999) return static_cast<int>(100 + (k - 100) / 10);
    if (k <= 4999) return static_cast<int>(200 + (k - 1000) / 100);
    if (k <= 9999) return static_cast<int>(250 + (k - 5000) / 1000);
    return 255;
}

int cache_size_from_code(int code) {
    if (code <= 99) return code > 0 ? code : 0;
    if (code <= 199) return 100 + (code - 100) * 10;
    if (code <= 249) return 1000 + (code - 200) * 100;
    if (code <= 254) return 5000 + (code - 250) * 1000;
    return 10000;
}

HTStream* HTProxyCache(HTStream* client, FILE* lockFile, const char* cacheName, const char* url, time_t imsTime) {
    return new ProxyCache(client, lockFile, cacheName, url, imsTime);
}

namespace cache_internal {

HTStream* held_proxy_cache(HTStream* client, FILE* lockFile, const char* cacheName, const char* url, time_t imsTime) {
    return new ProxyCache(client, lockFile, cacheName, url, imsTime, true);
}

void settle_proxy_cache(HTStream* held, bool loaded) { static_cast<ProxyCache*>(held)->settle(loaded); }

}  // namespace cache_internal
