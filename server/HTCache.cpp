// HTCache: the proxy cache tree, its locks, lookups, the ProxyCache stream
// and the proxy path of request handling.
#include "HTCache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "HTCacheInfo.h"
#include "HTConfig.h"
#include "HTDaemon.h"
#include "HTDaemonDIR.h"
#include "HTList.h"
#include "HTLog.h"
#include "HTParse.h"
#include "HTRequest.h"
#include "HTServer.h"
#include "HTString.h"
#include "HTWild.h"
#include "HTims.h"
#include "timeutil.h"

namespace {

constexpr const char* kModule = "HTCache.c";
constexpr const char* kLockSuffix = ".cache_lock";
constexpr const char* kBackupSuffix = ".cache_tmp";
constexpr const char* kWelcome = ".cache_welcome";
constexpr const char* kDirIndex = ".cache_dirindex";
constexpr const char kPlaceholder[] = "Expires: Will-be-filled-out-by-cache-proxy\r\n";
constexpr size_t kPlaceholderLength = sizeof kPlaceholder - 1;  // 44
constexpr size_t kMaxLastSegment = 64;
constexpr int kBlock = 4096;
constexpr int kLineBuffer = 256;

// Cache traces show with -vc as well as with the general trace mask.
void ctrace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void ctrace(const char* fmt, ...) {
    if (!HTDaemon.cacheTrace && !HTTraceOn()) return;
    va_list args;
    va_start(args, fmt);
    vfprintf(stderr, fmt, args);
    va_end(args);
}

time_t request_time() { return HTDaemon.requestTime ? HTDaemon.requestTime : time(nullptr); }

std::string visible(const char* s) { return HTVisible(s ? s : "-null-"); }

// A tree operation failed: the error log names it, the file and the reason.
void log_failure(const char* what, const std::string& name) {
    std::string message = std::string("Cache: ") + what + " failed (" + strerror(errno) + "):";
    HTLog_error2(message.c_str(), name.c_str());
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Names the tree keeps for itself, in any segment of a cache file name.
bool is_reserved_cache_name(std::string_view segment) {
    return segment == ".cache_info" || segment == kDirIndex || segment == kWelcome ||
           ends_with(segment, kLockSuffix) || ends_with(segment, kBackupSuffix);
}

// A segment that cannot be a file name of the tree.
bool bad_segment(std::string_view segment) {
    if (segment == "." || segment == "..") return true;
    for (unsigned char c : segment)
        if (c <= 0x20 || c == 0x7F || c == ':') return true;
    return is_reserved_cache_name(segment);
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The host part of a cache name: lower case, the port's colon as '-'. Empty
// when the host cannot name a directory. A host without a port that itself
// ends in '-' and digits is refused, since it would share the name of a host
// with that port.
std::string host_directory(const char* host) {
    std::string h = host ? host : "";
    for (char& c : h)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (h.find('@') != std::string::npos || h.find('/') != std::string::npos) return {};
    size_t colon = h.rfind(':');
    std::string name = colon == std::string::npos ? h : h.substr(0, colon);
    if (name.empty() || bad_segment(name)) return {};
    if (colon != std::string::npos) {
        if (!all_digits(std::string_view(h).substr(colon + 1))) return {};
        h[colon] = '-';
    } else {
        size_t dash = h.rfind('-');
        if (dash != std::string::npos && all_digits(std::string_view(h).substr(dash + 1))) return {};
    }
    return h;
}

std::string lock_name_of(const char* cacheName) { return std::string(cacheName) + kLockSuffix; }

// Creates the lock of a cache file exclusively and holds it with flock while
// this process writes the copy. NULL when it exists or cannot be made.
FILE* create_lock_file(const char* cacheName) {
    std::string lock = lock_name_of(cacheName);
    int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        ctrace("FAILED...... to create lock file (already locked?): %s\n", visible(lock.c_str()).c_str());
        if (errno != EEXIST) log_failure("creating lock file", lock);
        return nullptr;
    }
    flock(fd, LOCK_EX | LOCK_NB);
    FILE* fp = fdopen(fd, "w");
    if (!fp) {
        log_failure("opening lock file", lock);
        close(fd);
        unlink(lock.c_str());
    }
    return fp;
}

// Turns a regular file into a directory of the same name that holds the old
// copy as ".cache_dirindex", with its record.
bool file_to_directory(const std::string& prefix) {
    std::string passing = prefix + kBackupSuffix;
    std::string index = prefix + "/" + kDirIndex;
    if (rename(prefix.c_str(), passing.c_str()) != 0) {
        log_failure("rename", prefix);
        return false;
    }
    if (mkdir(prefix.c_str(), 0775) != 0) {
        log_failure("mkdir", prefix);
        if (rename(passing.c_str(), prefix.c_str()) != 0) log_failure("rename", passing);
        return false;
    }
    // The old copy moves into the new directory and gets its record there
    // under the directory's lock, as a new copy does: a collector reading the
    // directory never finds it unrecorded.
    int dir = cif_lock_directory(prefix.c_str());
    if (rename(passing.c_str(), index.c_str()) != 0) {
        log_failure("rename", passing);
        if (dir >= 0) close(dir);
        return true;  // the directory is there; the old copy stays for the collector
    }
    long v[5];
    if (cif_find_record(prefix.c_str(), &v[0], &v[1], &v[2], &v[3], &v[4]) &&
        !cif_append_record_locked(dir, index.c_str(), v[0], v[1], v[2], v[3], v[4]))
        HTLog_error2("Can't write cache info entry for", index.c_str());
    if (dir >= 0) close(dir);
    return true;
}

// Makes the directories that a cache file name needs below CacheRoot.
bool make_cache_dirs(const char* name) {
    const char* root = HTDaemonSettings.CacheRoot;
    size_t start = strlen(root);
    std::string path = name;
    if (path.compare(0, start, root) != 0) return false;
    while (start < path.size() && path[start] == '/') ++start;
    for (size_t slash = path.find('/', start); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        struct stat st;
        if (lstat(prefix.c_str(), &st) != 0) {
            if (mkdir(prefix.c_str(), 0775) != 0 && errno != EEXIST) {
                log_failure("mkdir", prefix);
                return false;
            }
        } else if (S_ISREG(st.st_mode)) {
            ctrace("Cache....... turning file into directory: %s\n", visible(prefix.c_str()).c_str());
            if (!file_to_directory(prefix)) return false;
        }
    }
    return true;
}

// The status code of an HTTP status line, -1 for anything else.
int parse_status_line(const char* line) {
    if (strncmp(line, "HTTP/", 5) != 0 || !strchr(line, ' ')) {
        ctrace("DARN........ I got HTTP0 response back - how rude!\n");
        return -1;
    }
    const char* p = strchr(line, ' ');
    while (*p == ' ' || *p == '\t') ++p;
    return clamped_int32(p);
}

// The HTTP date after the colon of a header line; 0 when unreadable.
time_t header_time(const char* line) {
    const char* colon = strchr(line, ':');
    if (!colon) return 0;
    std::string value(colon + 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    size_t first = value.find_first_not_of(" \t");
    if (first == std::string::npos) return 0;
    value.erase(0, first);
    return parse_http_time(value.data());
}

bool starts_with_nocase(const char* line, const char* name) {
    return HTStrNCaseComp(line, name, static_cast<int>(strlen(name))) == 0;
}

// A Cache-Control value that forbids a shared copy.
bool private_cache_control(const char* line) {
    const char* p = strchr(line, ':');
    std::string value = p ? p + 1 : "";
    for (char& c : value)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    size_t at = 0;
    while (at < value.size()) {
        size_t end = value.find(',', at);
        if (end == std::string::npos) end = value.size();
        std::string token = value.substr(at, end - at);
        size_t a = token.find_first_not_of(" \t\r\n");
        size_t b = token.find_last_not_of(" \t\r\n");
        token = a == std::string::npos ? "" : token.substr(a, b - a + 1);
        size_t eq = token.find('=');
        if (eq != std::string::npos) token.erase(eq);
        if (token == "private" || token == "no-store") return true;
        at = end + 1;
    }
    return false;
}

// ---------------------------------------------------------------------------
// The ProxyCache stream

enum ProxyCacheState : int {
    PC_STATUS_LINE = 0,
    PC_HEADER_LINES = 1,
    PC_LONG_LINE = 2,
    PC_BODY = 3,
    PC_DISCARD = 4,
    PC_PASS = 5,
};

class ProxyCache final : public HTStream {
public:
    ProxyCache(HTStream* client, FILE* lockFile, const char* cacheName, const char* url, time_t imsTime)
        : client_(client),
          imsTime_(imsTime),
          url_(HTStrDup(url ? url : "", kModule, "HTProxyCache")),
          cacheName_(HTStrDup(cacheName ? cacheName : "", kModule, "HTProxyCache")),
          cacheFile_(lockFile),
          startTime_(time(nullptr)),
          headerLines_(HTList_new()) {}

    const char* name() const override { return "ProxyCache"; }
    void free() override;
    void abort(int error) override;
    void put_character(char c) override;
    void put_string(const char* s) override {
        if (s) write(s, static_cast<int>(strlen(s)));
    }
    void write(const char* buffer, int length) override;

private:
    ~ProxyCache() override;
    void line_complete(bool newline_ended);
    void save_line();
    void buf_flush();
    void end_of_headers();
    bool compute_expiry(time_t now);
    void to_file(const char* data, size_t n);
    void check_client();
    bool cache_created(time_t now, long long expected);
    bool cache_not_modified(time_t now);
    void cache_cancel();
    void send_to_client_error(const char* message);

    HTStream* client_;
    time_t imsTime_;
    char* url_;
    char* cacheName_;
    FILE* cacheFile_;
    int remoteStatus_ = 0;
    long long bodyBytes_ = 0;
    ProxyCacheState state_ = PC_STATUS_LINE;
    time_t expires_ = 0;
    time_t lastModified_ = 0;
    time_t startTime_;
    int lineLength_ = 0;
    char lineBuffer_[kLineBuffer + 1] = {};
    HTList* headerLines_;
    int headerLength_ = 0;
    long long remoteLength_ = 0;   // the reply's Content-Length, 0 when none
    long long fileHeaderBytes_ = 0;  // header bytes written to the cache file
    bool noStore_ = false;        // Set-Cookie or a private Cache-Control
    bool writeFailed_ = false;
    std::string originalExpires_;     // the Expires line the placeholder replaced
    char* placeholderPiece_ = nullptr;  // that placeholder among the saved pieces
};

ProxyCache::~ProxyCache() {
    ::free(url_);
    ::free(cacheName_);
    while (auto* piece = static_cast<char*>(HTList_removeLastObject(headerLines_))) ::free(piece);
    HTList_delete(headerLines_);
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

void ProxyCache::save_line() {
    HTList_addObject(headerLines_, HTStrDup(lineBuffer_, kModule, "buf_flush"));
    headerLength_ += lineLength_;
    lineLength_ = 0;
    lineBuffer_[0] = '\0';
}

void ProxyCache::buf_flush() {
    std::string section;
    section.reserve(static_cast<size_t>(headerLength_));
    // The list holds the newest piece first; the section is written oldest first.
    std::vector<char*> pieces;
    for (HTList* node = headerLines_->next; node; node = node->next) pieces.push_back(static_cast<char*>(node->object));
    // A reply that is not stored reaches the client with its own Expires line.
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it)
        section += state_ == PC_PASS && *it == placeholderPiece_ ? originalExpires_.c_str() : *it;
    placeholderPiece_ = nullptr;
    if (state_ != PC_PASS) {
        to_file(section.data(), section.size());
        fileHeaderBytes_ += static_cast<long long>(section.size());
    }
    if (client_) client_->write(section.data(), static_cast<int>(section.size()));
    while (auto* piece = static_cast<char*>(HTList_removeLastObject(headerLines_))) ::free(piece);
    headerLength_ = 0;
}

bool ProxyCache::compute_expiry(time_t now) {
    if (!expires_) {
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

void ProxyCache::end_of_headers() {
    if (remoteStatus_ == 304) {
        compute_expiry(time(nullptr));
        state_ = PC_DISCARD;
        while (auto* piece = static_cast<char*>(HTList_removeLastObject(headerLines_))) ::free(piece);
        headerLength_ = 0;
        lineLength_ = 0;
        ctrace("Not modified response from remote\n");
        return;
    }
    save_line();
    bool keep = compute_expiry(time(nullptr)) && !noStore_;
    if (noStore_) ctrace("Cache....... reply is private or sets a cookie, not stored\n");
    state_ = keep ? PC_BODY : PC_PASS;
    if (HTReq.clientProtocol) {
        buf_flush();
        return;
    }
    ctrace("Junking..... headers [sending HTTP0]\n");
    HTStream* client = client_;
    client_ = nullptr;
    buf_flush();
    client_ = client;
}

void ProxyCache::line_complete(bool newline_ended) {
    const char* line = lineBuffer_;
    if (state_ == PC_STATUS_LINE) {
        remoteStatus_ = parse_status_line(line);
        if (remoteStatus_ == 200 || (remoteStatus_ == 304 && imsTime_)) {
            save_line();
            state_ = PC_HEADER_LINES;
        } else {
            state_ = PC_PASS;
            if (client_) client_->write(lineBuffer_, lineLength_);
            lineLength_ = 0;
            lineBuffer_[0] = '\0';
        }
        return;
    }
    // Header lines.
    if (line[0] == '\r' || line[0] == '\n') {
        end_of_headers();
        return;
    }
    if (starts_with_nocase(line, "expires:")) {
        expires_ = header_time(line);
        if (remoteStatus_ == 304) {
            // A refresh keeps its stored copy whatever the new expiry.
            save_line();
        } else if (expires_ <= request_time() + HTDaemonSettings.CacheTimeMargin) {
            ctrace("Expires..... IMMEDIATELY\n");
            save_line();
            state_ = PC_PASS;
            buf_flush();
            return;
        } else {
            originalExpires_ = lineBuffer_;
            snprintf(lineBuffer_, sizeof lineBuffer_, "%s", kPlaceholder);
            lineLength_ = static_cast<int>(kPlaceholderLength);
            save_line();
            placeholderPiece_ = static_cast<char*>(headerLines_->next->object);
        }
    } else {
        if (starts_with_nocase(line, "last-modified:")) {
            lastModified_ = header_time(line);
        } else if (starts_with_nocase(line, "content-length:")) {
            const char* p = strchr(line, ':') + 1;
            while (*p == ' ' || *p == '\t') ++p;
            remoteLength_ = strtoll(p, nullptr, 10);
            if (remoteLength_ < 0) remoteLength_ = 0;
            HTReply.contentLength = remoteLength_;
            ctrace("Remote...... gives Content-Length: %lld\n", remoteLength_);
        } else if (starts_with_nocase(line, "set-cookie")) {
            noStore_ = true;
        } else if (starts_with_nocase(line, "cache-control:") && private_cache_control(line)) {
            noStore_ = true;
        }
        save_line();
    }
    if (!newline_ended && state_ != PC_PASS) state_ = PC_LONG_LINE;
}

void ProxyCache::put_character(char c) {
    if (state_ == PC_BODY || state_ == PC_PASS) ++bodyBytes_;
    switch (state_) {
    case PC_STATUS_LINE:
    case PC_HEADER_LINES:
        lineBuffer_[lineLength_++] = c;
        lineBuffer_[lineLength_] = '\0';
        if (c == '\n' || lineLength_ >= kLineBuffer) line_complete(c == '\n');
        break;
    case PC_LONG_LINE:
        lineBuffer_[lineLength_++] = c;
        lineBuffer_[lineLength_] = '\0';
        if (c == '\n' || lineLength_ >= kLineBuffer) {
            save_line();
            if (c == '\n') state_ = PC_HEADER_LINES;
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
    int i = 0;
    while (i < length && state_ != PC_BODY && state_ != PC_DISCARD && state_ != PC_PASS) put_character(buffer[i++]);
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
    if (imsTime_) {
        std::string backup = std::string(cacheName_) + kBackupSuffix;
        if (unlink(backup.c_str()) != 0 && errno != ENOENT) log_failure("unlink", backup);
    }
    if (kept && !recorded) HTLog_error2("Can't write cache info entry for", cacheName_);
    return kept;
}

bool ProxyCache::cache_not_modified(time_t now) {
    long loadDelay = 0, lastCheck = 0, expires = 0, maxUnused = 0, lastModified = 0;
    if (!cif_find_record(cacheName_, &loadDelay, &lastCheck, &expires, &maxUnused, &lastModified))
        HTLog_error2("Things are going badly wrong - can't get cache info for", cacheName_);
    std::string backup = std::string(cacheName_) + kBackupSuffix;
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

void ProxyCache::free() {
    if (HTReply.status == 200 && remoteStatus_ != 200 && remoteStatus_ != 304) HTReply.status = remoteStatus_;
    time_t now = time(nullptr);
    bool file_ok = !writeFailed_;
    long long size = -1;
    if (cacheFile_) {
        if (state_ == PC_BODY) {
            struct stat st;
            if (fflush(cacheFile_) != 0) {
                log_failure("fflush", lock_name_of(cacheName_));
                file_ok = false;
            } else if (fstat(fileno(cacheFile_), &st) != 0) {
                HTLog_error2("Can't fstat() new cache file:", cacheName_);
                file_ok = false;
            } else {
                size = st.st_size;
            }
        }
        if (fclose(cacheFile_) != 0) {
            log_failure("fclose", lock_name_of(cacheName_));
            file_ok = false;
        }
        cacheFile_ = nullptr;
    }

    if (state_ == PC_BODY) {
        if (!file_ok) {
            cache_cancel();
        } else if (remoteLength_ > 0 && remoteLength_ != bodyBytes_) {
            HTLog_error2("Content-Length mismatch when retrieved", url_);
            ctrace("Expected.... %lld, actual %lld\n", remoteLength_, bodyBytes_);
            cache_cancel();
        } else if (cache_created(now, fileHeaderBytes_ + bodyBytes_)) {
            HTReq.cachedBytes = size;
            HTReq.exitCode = cache_size_code(size);
        }
    } else if (state_ == PC_DISCARD) {
        bool restored = cache_not_modified(now);
        if (!client_) {
            ctrace("No more..... connection to client, I'm thru!\n");
        } else if (!restored) {
            send_to_client_error("Proxy cache could not restore its copy of the document.");
        } else if (FILE* fp = HTOpenRegularFile(cacheName_)) {
            ctrace("Sending..... from cache\n");
            HTReq.fromCache = YES;
            HTLoadCacheToStream(fp, client_, expires_);
            fclose(fp);
        } else {
            HTLog_error2("Couldn't open cache file for reading:", cacheName_);
            send_to_client_error("Proxy cache could not read its copy of the document.");
        }
    } else {
        // The reply ended inside its header section: what came goes on.
        if (state_ != PC_PASS && client_) {
            HTStream* client = client_;
            ProxyCacheState state = state_;
            state_ = PC_PASS;
            buf_flush();
            if (lineLength_) client->write(lineBuffer_, lineLength_);
            state_ = state;
        }
        cache_cancel();
    }

    if (client_) {
        if (state_ == PC_BODY || state_ == PC_PASS) HTReply.contentLength = bodyBytes_;
        client_->free();
        client_ = nullptr;
    }
    delete this;
}

void ProxyCache::abort(int error) {
    state_ = PC_PASS;
    if (client_) client_->abort(error);
    client_ = nullptr;
    free();
}

}  // namespace

// ---------------------------------------------------------------------------
// Names and locks

BOOL should_cache(const char* url) {
    if (!url) return NO;
    for (HTList* node = HTDaemonSettings.NoCaching; node && (node = node->next);)
        if (HTPattern_match(static_cast<HTPattern*>(node->object), url)) return NO;
    HTList* only = HTDaemonSettings.CacheOnly;
    if (!only || !only->next) return YES;
    for (HTList* node = only->next; node; node = node->next)
        if (HTPattern_match(static_cast<HTPattern*>(node->object), url)) return YES;
    return NO;
}

char* cache_file_name(const char* url) {
    const char* root = HTDaemonSettings.CacheRoot;
    if (!url || !root || !*root || strchr(url, '?')) return nullptr;
    HTOwnedString access(HTParse(url, "", PARSE_ACCESS));
    if (!access || (strcmp(access.get(), "http") != 0 && strcmp(access.get(), "ftp") != 0 &&
                    strcmp(access.get(), "gopher") != 0))
        return nullptr;
    HTOwnedString host(HTParse(url, "", PARSE_HOST));
    std::string host_dir = host_directory(host.get());
    if (host_dir.empty()) return nullptr;
    HTOwnedString parsed_path(HTParse(url, "", PARSE_PATH | PARSE_PUNCTUATION));
    std::string path = parsed_path && *parsed_path ? parsed_path.get() : "/";
    if (path[0] != '/') return nullptr;
    for (size_t at = 1; at <= path.size();) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        std::string_view segment(path.data() + at, end - at);
        if (!segment.empty() && bad_segment(segment)) return nullptr;
        at = end + 1;
    }
    std::string name = std::string(root) + "/" + access.get() + "/" + host_dir + path;
    if (path.back() == '/') name += kWelcome;
    if (name.size() - name.rfind('/') > kMaxLastSegment) return nullptr;
    return HTStrDup(name.c_str(), kModule, "cache_file_name");
}

BOOL remove_stale_lock(const char* lockName, time_t now) {
    if (!lockName) return NO;
    int fd = open(lockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return NO;
    BOOL removed = NO;
    struct stat held;
    // A writer holds its lock with flock; a lock nobody holds is judged by the
    // file this descriptor reached, and removed only while the name still
    // leads to that file, so a fresh lock of another process is never taken.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        now - held.st_mtime > HTDaemonSettings.CacheLockTimeout) {
        struct stat current;
        if (lstat(lockName, &current) == 0 && current.st_dev == held.st_dev && current.st_ino == held.st_ino) {
            if (unlink(lockName) == 0)
                removed = YES;
            else
                log_failure("unlink", lockName);
        }
    }
    close(fd);
    return removed;
}

BOOL lock_is_held(const char* cacheName) {
    if (!cacheName) return NO;
    std::string lock = lock_name_of(cacheName);
    struct stat st;
    if (lstat(lock.c_str(), &st) != 0) return NO;
    time_t now = request_time();
    if (!S_ISREG(st.st_mode) || now - st.st_mtime <= HTDaemonSettings.CacheLockTimeout ||
        !remove_stale_lock(lock.c_str(), now)) {
        ctrace("Locked...... by another process: %s\n", visible(cacheName).c_str());
        return YES;
    }
    ctrace("Lock........ timed out after %ld minutes, breaking it: %s\n", HTDaemonSettings.CacheLockTimeout / 60,
           visible(lock.c_str()).c_str());
    return NO;
}

// ---------------------------------------------------------------------------
// Lookup

int cache_lookup(const char* url, char** cacheName, FILE** lockFile, time_t* imsTime, time_t* expires) {
    if (!url || !cacheName || !lockFile || !imsTime) return CACHE_NOT_CACHED;
    *cacheName = nullptr;
    *lockFile = nullptr;
    if (!should_cache(url)) return CACHE_NOT_CACHED;
    HTOwnedString name(cache_file_name(url));
    if (!name) return CACHE_NOT_CACHED;
    ctrace("Cache....... file for %s is %s\n", visible(url).c_str(), visible(name.get()).c_str());
    if (lock_is_held(name.get())) return CACHE_NOT_CACHED;

    const BOOL noConnect = HTDaemonSettings.CacheNoConnect;
    struct stat st;
    for (;;) {
        if (lstat(name.get(), &st) != 0) {
            if (noConnect) return CACHE_NOT_CACHED;
            if (!make_cache_dirs(name.get())) return CACHE_NOT_CACHED;
            FILE* lock = create_lock_file(name.get());
            if (!lock) return CACHE_NOT_CACHED;
            *lockFile = lock;
            *cacheName = name.release();
            return CACHE_ABSENT;
        }
        if (S_ISDIR(st.st_mode)) {
            std::string index = std::string(name.get()) + "/" + kDirIndex;
            name.reset(HTStrDup(index.c_str(), kModule, "cache_lookup"));
            continue;
        }
        if (!S_ISREG(st.st_mode)) return CACHE_NOT_CACHED;
        break;
    }

    if (!HTDaemonSettings.CacheExpiryCheck && !HTReq.noCache) {
        ctrace("ExpiryCheck. is off -- cache file found\n");
        HTReq.fromCache = YES;
        *cacheName = name.release();
        return CACHE_FRESH;
    }

    long loadDelay = 0, lastCheck = 0, recordExpires = 0, maxUnused = 0, lastModified = 0;
    BOOL found = cif_find_record(name.get(), &loadDelay, &lastCheck, &recordExpires, &maxUnused, &lastModified);
    time_t now = request_time();
    long margin = HTDaemonSettings.CacheTimeMargin;
    long interval = refresh_interval_for(url);
    if (found && now < recordExpires - margin && now - lastCheck < interval && !HTReq.noCache) {
        if (expires) *expires = static_cast<time_t>(recordExpires);
        HTReq.fromCache = YES;
        *cacheName = name.release();
        return CACHE_FRESH;
    }
    if (!found) {
        ctrace("NoEntry..... %s -- expiring\n", visible(name.get()).c_str());
    } else if (HTReq.noCache) {
        ctrace("Forced...... refresh of %s\n", visible(name.get()).c_str());
    } else if (now >= recordExpires - margin) {
        ctrace("Expired..... %s\n", visible(name.get()).c_str());
    } else {
        unsigned shown = static_cast<unsigned>(interval > 0 ? interval : 0);
        ctrace("Time to..... refresh (every %s)\n", duration_text(&shown));
    }
    if (noConnect) {
        HTReq.fromCache = YES;
        *cacheName = name.release();
        return CACHE_STALE;
    }
    FILE* lock = create_lock_file(name.get());
    if (!lock) return CACHE_NOT_CACHED;
    std::string backup = std::string(name.get()) + kBackupSuffix;
    if (rename(name.get(), backup.c_str()) != 0) {
        log_failure("rename", name.get());
        fclose(lock);
        std::string lock_name = lock_name_of(name.get());
        if (unlink(lock_name.c_str()) != 0) log_failure("unlink", lock_name);
        return CACHE_NOT_CACHED;
    }
    *imsTime = static_cast<time_t>(lastModified ? lastModified : lastCheck);
    *lockFile = lock;
    *cacheName = name.release();
    return CACHE_STALE;
}

// ---------------------------------------------------------------------------
// Sending a stored copy

void HTLoadCacheToStream(FILE* file, HTStream* target, time_t expires) {
    HTReply.headerLength = 0;
    HTReply.contentLength = 0;
    if (!file || !target) return;
    // The collector values copies by their last access, which relatime and
    // noatime mounts do not keep up to date.
    struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
    futimens(fileno(file), times);

    char block[kBlock];
    bool first = true;
    bool in_header = true;
    bool after_newline = false;
    for (;;) {
        size_t n = fread(block, 1, sizeof block, file);
        if (n == 0) break;
        if (first) {
            first = false;
            std::string_view view(block, n);
            size_t at = view.find(std::string_view(kPlaceholder, kPlaceholderLength));
            if (at == std::string_view::npos) {
                ctrace("Expires..... field not in cached file\n");
            } else {
                char line[kPlaceholderLength + 1];
                const char* date = expires ? http_time_string(&expires) : nullptr;
                if (!date || strlen(date) > 33)
                    snprintf(line, sizeof line, "X-Proxy-Notice: Expiry checking disabled. \r\n");
                else
                    snprintf(line, sizeof line, "Expires: %-33s\r\n", date);
                memcpy(block + at, line, kPlaceholderLength);
            }
        }
        size_t body_start = 0;
        if (in_header) {
            size_t i = 0;
            while (i < n && in_header) {
                char c = block[i++];
                ++HTReply.headerLength;
                if (c == '\n') {
                    if (after_newline) in_header = false;
                    after_newline = true;
                } else if (c != '\r') {
                    after_newline = false;
                }
            }
            body_start = i;
        }
        HTReply.contentLength += static_cast<long long>(n - body_start);
        if (HTReq.clientProtocol)
            target->write(block, static_cast<int>(n));
        else if (n > body_start)
            target->write(block + body_start, static_cast<int>(n - body_start));
    }
    if (ferror(file)) HTLog_errorNumber("HTLoadCacheToStream: Read error, read returns", 1);
    ctrace("Returned.... %d + %lld = %lld bytes from cache\n", HTReply.headerLength, HTReply.contentLength,
           HTReply.headerLength + HTReply.contentLength);
}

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

// ---------------------------------------------------------------------------
// The proxy path of request handling

int serve_proxy_request(HTRequest* request) {
    if (!request || !HTReq.translated) return HT_BAD_ARGUMENT;
    set_output_timeout();
    HTProxyMode = YES;
    HTReq.isProxy = YES;
    free(HTServerPhysical);
    HTServerPhysical = HTStrDup(HTReq.translated, kModule, "serve_proxy_request");
    const char* translated = HTReq.translated;
    int result = HT_LOADED;
    bool fetch = true;
    bool count_body = strncmp(translated, "http:", 5) == 0;
    char* cacheName = nullptr;

    bool may_cache = HTDaemonSettings.CacheRoot && !request->authorization && !HTReq.keywords &&
                     (request->method == METHOD_GET ||
                      (request->method == METHOD_HEAD &&
                       (strncmp(translated, "ftp:", 4) == 0 || strncmp(translated, "gopher:", 7) == 0)));
    if (!may_cache) {
        ctrace("No caching.. %s\n", visible(translated).c_str());
    } else {
        if (HTReq.ifModifiedSince)
            request->output_stream = HTIfModSinceStream(HTReq.ifModifiedSince, request->output_stream);
        HTDaemon.writingCache = YES;
        FILE* lockFile = nullptr;
        time_t imsTime = 0;
        time_t expires = 0;
        int r = cache_lookup(translated, &cacheName, &lockFile, &imsTime, &expires);
        const BOOL noConnect = HTDaemonSettings.CacheNoConnect;
        if (r == CACHE_FRESH) {
            HTDaemon.writingCache = NO;
            if (FILE* fp = HTOpenRegularFile(cacheName)) {
                HTLoadCacheToStream(fp, request->output_stream, expires);
                fclose(fp);
                stream_free(request->output_stream);
                request->output_stream = nullptr;
                fetch = false;
            } else {
                HTLog_error2("Couldn't open cache file for reading:", cacheName);
                if (noConnect) {
                    result = HTLoadError(request, 400,
                                         "Internal proxy cache standalone mode error; couldn't open cache file "
                                         "for reading.");
                    fetch = false;
                }
                count_body = false;
            }
        } else if (noConnect) {
            HTDaemon.writingCache = NO;
            result = HTLoadError(
                request, 404,
                r == CACHE_NOT_CACHED
                    ? "Proxy is in standalone cache mode [no external connections enabled] and the document "
                      "was <B>not found in the cache</B>."
                    : "Proxy is in standalone cache mode with expiry checking enabled; document <B>was found in "
                      "the cache but it had expired</B>. If it is desirable to see all cached documents, even "
                      "if they have expired, expiry checking should be turned off.");
            fetch = false;
        } else if (r == CACHE_ABSENT && cacheName && lockFile) {
            request->output_stream = HTProxyCache(request->output_stream, lockFile, cacheName, translated, 0);
        } else if (r == CACHE_STALE && cacheName && lockFile) {
            request->output_stream = HTProxyCache(request->output_stream, lockFile, cacheName, translated, imsTime);
            HTReq.ifModifiedSince = imsTime;
        } else {
            HTDaemon.writingCache = NO;
            ctrace("Cache....... Not caching\n");
        }
    }

    if (fetch) {
        if (count_body) request->output_stream = HTBodyStream(request->output_stream);
        free(HTProxyHeaders);
        HTProxyHeaders = proxy_request_headers(request);
        result = HTLoadToStream(HTReq.path ? HTReq.path : translated, NO, request);
        // A load that failed before it took the chain over leaves it here;
        // ending it completes the reply (an error page may be in it) and
        // removes an unfinished copy's lock.
        if (request->output_stream) {
            request->output_stream->free();
            request->output_stream = nullptr;
        }
    }
    free(cacheName);
    free(HTServerPhysical);
    HTServerPhysical = nullptr;
    HTProxyMode = NO;
    cancel_timeout();
    return result;
}
