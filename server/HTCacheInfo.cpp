// HTCacheInfo: the record files of the proxy cache tree.
#include "HTCacheInfo.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>

#include "HTCacheNames.h"
#include "HTString.h"
#include "timeutil.h"

namespace {

// The module name handed to HTStrDup along with the function name.
constexpr const char* kModule = "HTCacheInfo.c";
// Reading uses a buffer of this many characters plus the LF and the NUL, so a longer line is
// skipped whole by cif_read_record.
constexpr int kLineLimit = 255;  // characters of one line taken on reading

// The directory part of a cache file path and its last component; false when
// the path has no '/'.
bool split_path(const char* path, std::string* directory, const char** component) {
    // The split is at the last '/': "/c/http/a" gives "/c/http" and "a", and "/a" gives "/" and
    // "a"; a path ending in '/' gives an empty component.
    const char* slash = path ? strrchr(path, '/') : nullptr;
    if (!slash) return false;
    size_t length = static_cast<size_t>(slash - path);
    *directory = std::string(length ? path : "/", length ? length : 1);
    *component = slash + 1;
    return true;
}

// One record as a line. The numbers are read back as digits only: a
// negative one (a clock that went back) is written as 0, "unknown".
std::string record_line(const char* name, long loadDelay, long lastCheck, long expires, long maxUnused,
                        long lastModified) {
    // A negative value would be written with '-', which read_record_line refuses, so writing -5
    // would leave the whole line unreadable; 0 keeps it readable.
    auto known = [](long value) { return value < 0 ? 0L : value; };
    // Five clamped longs of at most 19 digits each, plus six separators and the NUL, fit well
    // within 128 characters.
    char numbers[128];
    snprintf(numbers, sizeof numbers, "\t%ld\t%ld\t%ld\t%ld\t%ld\n", known(loadDelay), known(lastCheck),
             known(expires), known(maxUnused), known(lastModified));
    return std::string(name) + numbers;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A record line: a name and five numbers (digits only, each within a long),
// separated by white space, and nothing more.
bool read_record_line(const char* line, std::string* name, long* values) {
    const char* p = line;
    // Field 0 is the name, and fields 1 to 5 go to values[0] to values[4], each checked against
    // 0..LONG_MAX.
    for (int field = 0; field < 6; ++field) {
        while (is_space(*p)) ++p;
        const char* from = p;
        while (*p && !is_space(*p)) ++p;
        const size_t length = static_cast<size_t>(p - from);
        if (length == 0) return false;
        long long value = 0;
        if (field == 0)
            name->assign(from, length);
        else if (HTReadDecimalSpan(from, length, 0, LONG_MAX, &value))
            values[field - 1] = static_cast<long>(value);
        else
            return false;
    }
    while (is_space(*p)) ++p;
    // Anything after the fifth number refuses the line, so "a 1 2 3 4 5 6" is no record.
    return *p == '\0';
}

void trace_record(const char* name, long loadDelay, long lastCheck, long expires, long maxUnused,
                  long lastModified) {
    if (!HTTraceOn()) return;
    auto date = [](long t) {
        time_t when = static_cast<time_t>(t);
        char text[64];
        // ctime_r fails for a time it cannot represent; "-\n" keeps the trailing newline that
        // ctime text has and that the trace formats rely on.
        if (!ctime_r(&when, text)) strcpy(text, "-\n");
        return std::string(text);
    };
    unsigned delay = static_cast<unsigned>(loadDelay);
    unsigned unused = static_cast<unsigned>(maxUnused);
    HTTrace(HT_TRACE_ALL, "CacheInfo... for %s:\n", HTVisible(name).c_str());
    HTTrace(HT_TRACE_ALL, "- LoadDelay. %s\n", duration_text(&delay));
    HTTrace(HT_TRACE_ALL, "- LastMod... %s", date(lastModified).c_str());
    HTTrace(HT_TRACE_ALL, "- LastCheck. %s", date(lastCheck).c_str());
    HTTrace(HT_TRACE_ALL, "- Expires... %s", date(expires).c_str());
    HTTrace(HT_TRACE_ALL, "- MaxUnuse.. %s\n", duration_text(&unused));
}

}  // namespace

char* cif_name(const char* directory) {
    if (!directory) return nullptr;
    std::string name = directory;
    // A directory without a trailing '/' gets one, so "d" yields "d/" plus the info name, and ""
    // yields "/" plus the name.
    if (name.empty() || name.back() != '/') name += '/';
    name += CACHE_INFO_NAME;
    return HTStrDup(name.c_str(), kModule, "cif_name");
}

FILE* cif_open(const char* directory, const char* mode) {
    HTOwnedString name(cif_name(directory));
    if (!name || !mode) return nullptr;
    FILE* fp = fopen(name.get(), (std::string(mode) + "e").c_str());  // never inherited by a program
    if (!fp) HTTrace(HT_TRACE_ALL, "Error....... can't open cache info file: %s\n", HTVisible(name.get()).c_str());
    return fp;
}

FILE* cif_open_for_file(const char* path, const char* mode) {
    std::string directory;
    const char* component = nullptr;
    if (!split_path(path, &directory, &component)) return nullptr;
    return cif_open(directory.c_str(), mode);
}

void cif_remove(const char* directory) {
    HTOwnedString name(cif_name(directory));
    if (!name) return;
    HTTrace(HT_TRACE_ALL, "Removing.... cache info file %s\n", HTVisible(name.get()).c_str());
    unlink(name.get());
}

// *name points into this static buffer, which stays valid only until the next call; outputs are
// zeroed first, so NO leaves zeros and a NULL name.
BOOL cif_read_record(FILE* fp, char** name, long* loadDelay, long* lastCheck, long* expires, long* maxUnused,
                     long* lastModified) {
    static char name_buffer[256];
    long values[5] = {0, 0, 0, 0, 0};
    long* places[5] = {loadDelay, lastCheck, expires, maxUnused, lastModified};
    for (long* place : places)
        if (place) *place = 0;
    if (name) *name = nullptr;
    if (!fp) return NO;
    char line[kLineLimit + 2];  // the characters, the LF and the NUL
    // Lines that are not records are skipped rather than ending the read: the first well-formed
    // record from the current position is returned.
    while (fgets(line, sizeof line, fp)) {
        // A full buffer without an LF means the line exceeds the limit; a last line without an LF
        // at end of file is still taken.
        if (!strchr(line, '\n') && !feof(fp)) {
            // A line past the limit is no record, and neither is its rest.
            int c;
            while ((c = getc(fp)) != EOF && c != '\n') {
            }
            continue;
        }
        std::string word;
        // A name of 256 or more characters would not fit name_buffer, so its line is skipped.
        if (!read_record_line(line, &word, values) || word.size() >= sizeof name_buffer) continue;
        snprintf(name_buffer, sizeof name_buffer, "%s", word.c_str());
        if (name) *name = name_buffer;
        for (int i = 0; i < 5; ++i)
            if (places[i]) *places[i] = values[i];
        return YES;
    }
    return NO;
}

BOOL cif_find_record(const char* path, long* loadDelay, long* lastCheck, long* expires, long* maxUnused,
                     long* lastModified) {
    std::string directory;
    const char* component = nullptr;
    if (!split_path(path, &directory, &component)) return NO;
    FILE* fp = cif_open(directory.c_str(), "r");
    if (!fp) return NO;
    BOOL found = NO;
    long best[5] = {0, 0, 0, 0, 0};
    char* name = nullptr;
    long v[5];
    // Every matching record overwrites best, so the last one in the file wins; appends place newer
    // records after older ones.
    while (cif_read_record(fp, &name, &v[0], &v[1], &v[2], &v[3], &v[4])) {
        if (strcmp(name, component) != 0) continue;
        found = YES;
        for (int i = 0; i < 5; ++i) best[i] = v[i];
    }
    fclose(fp);
    if (!found) return NO;
    long* places[5] = {loadDelay, lastCheck, expires, maxUnused, lastModified};
    for (int i = 0; i < 5; ++i)
        if (places[i]) *places[i] = best[i];
    return YES;
}

void cif_write_record(FILE* fp, const char* name, long loadDelay, long lastCheck, long expires, long maxUnused,
                      long lastModified) {
    if (!fp || !name) return;
    trace_record(name, loadDelay, lastCheck, expires, maxUnused, lastModified);
    fputs(record_line(name, loadDelay, lastCheck, expires, maxUnused, lastModified).c_str(), fp);
}

int cif_lock_directory(const char* directory) {
    if (!directory) return -1;
    // An empty directory means the root, as in split_path; O_DIRECTORY makes the open fail when
    // the path is not a directory.
    int fd = open(*directory ? directory : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int r;
    // The call blocks until the exclusive lock is granted and is retried when a signal interrupts
    // it; the lock lasts until the returned descriptor is closed.
    do {
        r = flock(fd, LOCK_EX);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int cif_lock_directory_of(const char* path) {
    std::string directory;
    const char* component = nullptr;
    if (!split_path(path, &directory, &component)) return -1;
    return cif_lock_directory(directory.c_str());
}

BOOL cif_append_record_locked(int directoryFd, const char* path, long loadDelay, long lastCheck, long expires,
                              long maxUnused, long lastModified) {
    std::string directory;
    const char* component = nullptr;
    // A path ending in '/' has no file name to record and is refused.
    if (!split_path(path, &directory, &component) || !*component) return NO;
    // The full name is built only for the error trace.
    HTOwnedString name(cif_name(directory.c_str()));
    // The file is opened in the locked directory, never in a newer one.
    int fd =
        directoryFd < 0 ? -1 : openat(directoryFd, CACHE_INFO_NAME, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        HTTrace(HT_TRACE_ALL, "Error....... can't open cache info file: %s\n", HTVisible(name.get()).c_str());
        return NO;
    }
    trace_record(component, loadDelay, lastCheck, expires, maxUnused, lastModified);
    // One write on an append-mode file: concurrent appenders never mix lines.
    std::string line = record_line(component, loadDelay, lastCheck, expires, maxUnused, lastModified);
    ssize_t written;
    do {
        written = ::write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    // A short write counts as a failure, and so does an error from close.
    BOOL ok = written == static_cast<ssize_t>(line.size()) ? YES : NO;
    if (close(fd) != 0) ok = NO;
    return ok;
}

BOOL cif_append_record(const char* path, long loadDelay, long lastCheck, long expires, long maxUnused,
                       long lastModified) {
    // The lock keeps the collector from replacing the file under this append.
    int dir = cif_lock_directory_of(path);
    if (dir < 0) {
        std::string directory;
        const char* component = nullptr;
        if (split_path(path, &directory, &component) && *component) {
            HTOwnedString name(cif_name(directory.c_str()));
            HTTrace(HT_TRACE_ALL, "Error....... can't open cache info file: %s\n", HTVisible(name.get()).c_str());
        }
        return NO;
    }
    BOOL ok = cif_append_record_locked(dir, path, loadDelay, lastCheck, expires, maxUnused, lastModified);
    // Closing the directory descriptor releases the lock only after the append has been closed.
    close(dir);
    return ok;
}
