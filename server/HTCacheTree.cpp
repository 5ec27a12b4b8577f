// HTCacheTree: the proxy cache's tree under CacheRoot: the file name of each
// address, the lock beside a copy being written, the directories a name
// needs, and the lookup that decides how a proxied address is served.
#include "HTCache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "HTCacheInfo.h"
#include "HTCacheInternal.h"
#include "HTCacheNames.h"
#include "HTConfig.h"
#include "HTDaemon.h"
#include "HTList.h"
#include "HTLog.h"
#include "HTParse.h"
#include "HTWild.h"
#include "timeutil.h"

using namespace cache_internal;

namespace {

constexpr size_t kMaxLastSegment = 64;
// Deeper addresses, and longer directory names, are served without a copy.
constexpr size_t kMaxSegments = 64;
constexpr size_t kMaxSegment = NAME_MAX - 16;  // with room for a suffix of the tree

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Names the tree keeps for itself, in any segment of a cache file name. The
// collector passes over the name of its report wherever it meets it: a copy
// so named would never be collected.
bool is_reserved_cache_name(std::string_view segment) {
    return segment == CACHE_INFO_NAME || segment == CACHE_DIR_INDEX_NAME || segment == CACHE_WELCOME_NAME ||
           segment == GC_REPORT_NAME || ends_with(segment, CACHE_LOCK_SUFFIX) ||
           ends_with(segment, CACHE_BACKUP_SUFFIX);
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

// The host part of a cache name: the host in its one form, and a port
// other than the scheme's default after a '-'. Empty when the host cannot
// name a directory. A host without a port that itself ends in '-' and
// digits is refused, since it would share the name of a host with that
// port.
std::string host_directory(const HTAddress* address) {
    std::string name = address->host ? address->host : "";
    if (name.empty() || name[0] == '[' || bad_segment(name)) return {};
    HTOwnedString authority(HTAddress_authority(address, 0));
    std::string h = authority.get();
    if (h.size() > name.size()) {
        h[name.size()] = '-';
    } else {
        size_t dash = h.rfind('-');
        if (dash != std::string::npos && all_digits(std::string_view(h).substr(dash + 1))) return {};
    }
    return h;
}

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
    // Whoever looks at a new lock (a collector, a lookup) holds it for a
    // moment only: the writer waits for it, so that a lock nobody holds is
    // always one whose writer is gone.
    int held;
    do held = flock(fd, LOCK_EX);
    while (held != 0 && errno == EINTR);
    // A look between its making and its flock takes it for one whose writer
    // is gone and breaks it: then it is no longer this process's lock.
    struct stat mine, current;
    if (held != 0 || fstat(fd, &mine) != 0 || lstat(lock.c_str(), &current) != 0 || mine.st_dev != current.st_dev ||
        mine.st_ino != current.st_ino) {
        ctrace("Lock........ broken before it was held: %s\n", visible(lock.c_str()).c_str());
        close(fd);
        return nullptr;
    }
    FILE* fp = fdopen(fd, "w");
    if (!fp) {
        log_failure("opening lock file", lock);
        close(fd);
        unlink(lock.c_str());
    }
    return fp;
}

// What the lookup of this process added to the tree for a new copy, in the
// order it was done: directories it made, and files it turned into
// directories. Taken back when no copy is stored, so that a failed load
// leaves the tree as it found it.
struct TreeChange {
    std::string path;
    bool turned;  // a file turned into a directory; else a directory made
};
std::vector<TreeChange> made_for_copy;

// Copies the record of a file to the name it has inside its new directory.
void move_record(const std::string& from, const std::string& to, int dir) {
    long v[5];
    if (cif_find_record(from.c_str(), &v[0], &v[1], &v[2], &v[3], &v[4]) &&
        !cif_append_record_locked(dir, to.c_str(), v[0], v[1], v[2], v[3], v[4]))
        HTLog_error2("Can't write cache info entry for", to.c_str());
}

// Turns a regular file into a directory of the same name that holds the old
// copy as ".cache_dirindex", with its record.
bool file_to_directory(const std::string& prefix) {
    std::string passing = prefix + CACHE_BACKUP_SUFFIX;
    std::string index = prefix + "/" + CACHE_DIR_INDEX_NAME;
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
    move_record(prefix, index, dir);
    if (dir >= 0) close(dir);
    made_for_copy.push_back({prefix, true});
    return true;
}

// Turns a directory made by file_to_directory back into its file, while it
// holds nothing but that copy and its record.
void directory_to_file(const std::string& prefix) {
    DIR* d = opendir(prefix.c_str());
    if (!d) return;
    bool only_the_copy = true;
    while (dirent* e = readdir(d)) {
        std::string_view name = e->d_name;
        if (name != "." && name != ".." && name != CACHE_DIR_INDEX_NAME && name != CACHE_INFO_NAME)
            only_the_copy = false;
    }
    closedir(d);
    if (!only_the_copy) return;
    std::string passing = prefix + CACHE_BACKUP_SUFFIX;
    std::string index = prefix + "/" + CACHE_DIR_INDEX_NAME;
    if (rename(index.c_str(), passing.c_str()) != 0) return;
    cif_remove(prefix.c_str());
    if (rmdir(prefix.c_str()) == 0 && rename(passing.c_str(), prefix.c_str()) == 0) {
        ctrace("Cache....... turned directory back into file: %s\n", visible(prefix.c_str()).c_str());
        return;
    }
    // Something came in meanwhile: the copy stays inside, with its record.
    int dir = cif_lock_directory(prefix.c_str());
    if (rename(passing.c_str(), index.c_str()) != 0) log_failure("rename", passing);
    move_record(prefix, index, dir);
    if (dir >= 0) close(dir);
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
            if (mkdir(prefix.c_str(), 0775) == 0) {
                made_for_copy.push_back({prefix, false});
            } else if (errno != EEXIST) {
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

}  // namespace

namespace cache_internal {

// Takes back what the lookup added to the tree for a copy that is not kept;
// a directory that another copy uses meanwhile stays.
void undo_cache_dirs() {
    for (auto change = made_for_copy.rbegin(); change != made_for_copy.rend(); ++change) {
        if (change->turned)
            directory_to_file(change->path);
        else if (rmdir(change->path.c_str()) == 0)
            ctrace("Cache....... removed unused directory %s\n", visible(change->path.c_str()).c_str());
    }
    made_for_copy.clear();
}

}  // namespace cache_internal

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
    if (!url || !root || !*root) return nullptr;
    // An address with a query or a gopher search, user information (an ftp
    // login's files are not every client's; no other scheme sends it on) or
    // an ftp type parameter keeps no copy.
    HTAddress* parsed = HTAddress_new(url, nullptr);
    if (!parsed || parsed->query || parsed->search || parsed->user || parsed->type ||
        (strcmp(parsed->access, "http") != 0 && strcmp(parsed->access, "ftp") != 0 &&
         strcmp(parsed->access, "gopher") != 0)) {
        HTAddress_delete(parsed);
        return nullptr;
    }
    const std::string access = parsed->access;
    std::string host_dir = host_directory(parsed);
    std::string path = *parsed->path ? parsed->path : "/";
    if (access != "http") {
        // An ftp or gopher server reads the name decoded, and the rules judge
        // that name: the copy is named after it, escaped in one form, so
        // that every spelling of one name finds one copy.
        const char* why = nullptr;
        HTOwnedString name(HTAddress_name(parsed, &why));
        HTOwnedString escaped(name && !why ? HTEscape(name.get(), ESCAPE_KEEP_PATH) : nullptr);
        path = escaped ? escaped.get() : "";
    }
    HTAddress_delete(parsed);
    if (path.empty()) return nullptr;
    if (host_dir.empty()) return nullptr;
    size_t segments = 0;
    for (size_t at = 1; at <= path.size();) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        std::string_view segment(path.data() + at, end - at);
        // The file system reads "a//b" as "a/b": an address with an empty
        // segment keeps no copy, so that it never shares another's.
        if (segment.empty() ? end < path.size() : bad_segment(segment) || segment.size() > kMaxSegment)
            return nullptr;
        if (++segments > kMaxSegments) return nullptr;
        at = end + 1;
    }
    std::string name = std::string(root) + "/" + access + "/" + host_dir + path;
    if (path.back() == '/') name += CACHE_WELCOME_NAME;
    if (name.size() - name.rfind('/') > kMaxLastSegment) return nullptr;
    // Room for the lock's suffix within what the file system allows.
    if (host_dir.size() > kMaxSegment || name.size() + strlen(CACHE_LOCK_SUFFIX) >= PATH_MAX) return nullptr;
    return HTStrDup(name.c_str(), kModule, "cache_file_name");
}

BOOL remove_left_lock(const char* lockName) {
    if (!lockName) return NO;
    int fd = open(lockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return NO;
    BOOL removed = NO;
    struct stat held;
    // A writer holds its lock with flock for as long as it lives; a lock
    // nobody holds is judged by the file this descriptor reached, and
    // removed only while the name still leads to that file, so a lock
    // another process made since is never taken.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && S_ISREG(held.st_mode)) {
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

BOOL lock_left_behind(const char* lockName) {
    if (!lockName) return NO;
    int fd = open(lockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return NO;
    struct stat held;
    BOOL left = fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_SH | LOCK_NB) == 0;
    close(fd);
    return left;
}

BOOL lock_is_held(const char* cacheName) {
    if (!cacheName) return NO;
    std::string lock = lock_name_of(cacheName);
    struct stat st;
    if (lstat(lock.c_str(), &st) != 0) return NO;
    if (!S_ISREG(st.st_mode) || !remove_left_lock(lock.c_str())) {
        ctrace("Locked...... by another process: %s\n", visible(cacheName).c_str());
        return YES;
    }
    ctrace("Lock........ held by nobody, its writer gone: broken: %s\n", visible(lock.c_str()).c_str());
    return NO;
}

BOOL restore_left_backup(const char* cacheName) {
    if (!cacheName) return NO;
    const std::string backup = std::string(cacheName) + CACHE_BACKUP_SUFFIX;
    const std::string lock = lock_name_of(cacheName);
    struct stat st;
    if (lstat(backup.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return NO;
    if (lstat(cacheName, &st) == 0 || errno != ENOENT) return NO;  // the name holds a copy or a directory

    // The copy goes back under the lock: the one its writer left, taken
    // only when nobody holds it, or a new one when there is none.
    int fd = open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    bool left = fd >= 0;
    if (!left) {
        if (errno != ENOENT) return NO;
        fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) return NO;  // another process took it meanwhile
    }
    int taken;
    do taken = flock(fd, left ? LOCK_EX | LOCK_NB : LOCK_EX);
    while (taken != 0 && errno == EINTR);
    BOOL restored = NO;
    struct stat held, current;
    // The name must still lead to the lock this descriptor holds, and the
    // copy's name still be free.
    if (taken == 0 && fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && lstat(lock.c_str(), &current) == 0 &&
        current.st_dev == held.st_dev && current.st_ino == held.st_ino) {
        if (lstat(cacheName, &st) != 0 && errno == ENOENT) {
            if (rename(backup.c_str(), cacheName) == 0) {
                restored = YES;
                ctrace("Restored.... old copy its refresh left behind: %s\n", visible(cacheName).c_str());
            } else {
                log_failure("rename", backup);
            }
        }
        if (unlink(lock.c_str()) != 0 && errno != ENOENT) log_failure("unlink", lock);
    }
    close(fd);
    return restored;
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
    ctrace("Cache....... file for %s is %s\n", visible_address(url).c_str(), visible(name.get()).c_str());
    restore_left_backup(name.get());
    if (lock_is_held(name.get())) return CACHE_NOT_CACHED;

    const BOOL noConnect = HTDaemonSettings.CacheNoConnect;
    struct stat st;
    for (;;) {
        if (lstat(name.get(), &st) != 0) {
            if (noConnect) return CACHE_NOT_CACHED;
            made_for_copy.clear();
            bool made = make_cache_dirs(name.get());
            FILE* lock = made ? create_lock_file(name.get()) : nullptr;
            if (!lock) {
                undo_cache_dirs();
                return CACHE_NOT_CACHED;
            }
            *lockFile = lock;
            *cacheName = name.release();
            return CACHE_ABSENT;
        }
        if (S_ISDIR(st.st_mode)) {
            std::string index = std::string(name.get()) + "/" + CACHE_DIR_INDEX_NAME;
            name.reset(HTStrDup(index.c_str(), kModule, "cache_lookup"));
            restore_left_backup(name.get());
            if (lock_is_held(name.get())) return CACHE_NOT_CACHED;
            continue;
        }
        if (!S_ISREG(st.st_mode)) return CACHE_NOT_CACHED;
        break;
    }
    if (!stored_status_line_fits(name.get())) {
        // An old or edited copy that no client could be sent is no copy: it
        // is fetched anew, and the new copy takes its place.
        ctrace("Unusable.... copy without a status line that fits: %s\n", visible(name.get()).c_str());
        if (noConnect) return CACHE_NOT_CACHED;
        FILE* lock = create_lock_file(name.get());
        if (!lock) return CACHE_NOT_CACHED;
        *lockFile = lock;
        *cacheName = name.release();
        return CACHE_ABSENT;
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
    std::string backup = std::string(name.get()) + CACHE_BACKUP_SUFFIX;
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
