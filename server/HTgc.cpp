// HTgc: the cache garbage collector.
#include "HTgc.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <set>
#include <string_view>
#include <vector>

#include "HTCache.h"
#include "HTCacheInfo.h"
#include "HTCacheNames.h"
#include "HTConfig.h"
#include "HTDaemon.h"
#include "HTLog.h"
#include "HTString.h"

namespace {

constexpr const char* kModule = "HTgc.c";
constexpr int kHistogram = 200;

// The state of one run.
struct Run {
    time_t now = 0;
    double fraction = 0;        // share of the bytes each batch loses, least valuable first
    long histogram[kHistogram];  // bytes by value bucket over the run
    long batch[kHistogram];      // the same for the batch being collected
    long bytesSeen = 0;
    int nodesMade = 0;
    long bytesRemoved = 0;
    int filesRemoved = 0;
    bool headingShown = false;
};
Run run;

// What the report of this process's last run said was removed: a later
// pass of the same collection (-gc_only makes two) adds to it.
struct Removed {
    long bytes = 0;
    int files = 0;
    double threshold = 0;
};
Removed reported;

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string visible(const std::string& s) { return HTVisible(s.c_str()); }

int name_hash(const char* name) {
    unsigned sum = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) sum += *p;
    return static_cast<int>(sum % GC_BUCKETS);
}

GcNode* find_node(GcDir* dir, const char* name) {
    for (GcNode* node = dir->buckets[name_hash(name)]; node; node = node->next)
        if (strcmp(node->name, name) == 0) return node;
    return nullptr;
}

// The node of a name, made when the directory has none yet.
GcNode* lookup(GcDir* dir, const char* name) {
    if (GcNode* node = find_node(dir, name)) return node;
    auto* node = static_cast<GcNode*>(HTCalloc(sizeof(GcNode), kModule, "lookup"));
    node->name = HTStrDup(name, kModule, "lookup");
    int b = name_hash(name);
    node->next = dir->buckets[b];
    dir->buckets[b] = node;
    return node;
}

void gc_add_file(GcDir* dir, const char* name, const struct stat& st) {
    GcNode* node = lookup(dir, name);
    node->size = static_cast<long>(st.st_size);
    node->created = st.st_mtime;
    node->lastAccess = st.st_atime;
    run.bytesSeen += node->size;
    run.nodesMade++;
    dir->nodes++;
}

// The bytes a writer that is gone left in its lock file, or in the old copy
// of its refresh, are on disk like a copy's: they count in what the cache
// holds until they can be removed. Such a file is never
// served and no node.
void count_left_behind(const std::string& path, const struct stat& st) {
    HTTrace(HT_TRACE_ALL, "Counting.... %ld bytes its writer left in %s\n", static_cast<long>(st.st_size),
            visible(path).c_str());
    run.bytesSeen += static_cast<long>(st.st_size);
}

void gc_add_dir(GcDir* dir, GcDir* sub) {
    GcNode* node = lookup(dir, sub->path);
    node->subdir = sub;
    run.nodesMade++;
    dir->nodes += 1 + sub->nodes;
}

// Applies one record to the node of its name; a record of a copy that is
// being written or refreshed is kept as it is.
void gc_apply_info(GcDir* dir, const char* name, const long v[5], const std::vector<std::string>& busy) {
    GcNode* node = find_node(dir, name);
    if (node && !node->subdir) {
        if (v[0]) node->loadDelay = v[0];
        if (v[1]) node->created = v[1];
        if (v[2]) node->expires = v[2];
        if (v[3]) node->maxUnused = v[3];
        if (v[4]) node->lastModified = v[4];
        return;
    }
    if (std::find(busy.begin(), busy.end(), name) != busy.end()) {
        GcNode* kept = dir->pending;
        while (kept && strcmp(kept->name, name) != 0) kept = kept->next;
        if (!kept) {
            kept = static_cast<GcNode*>(HTCalloc(sizeof(GcNode), kModule, "gc_apply_info"));
            kept->name = HTStrDup(name, kModule, "gc_apply_info");
            kept->next = dir->pending;
            dir->pending = kept;
        }
        kept->loadDelay = v[0];
        kept->created = v[1];
        kept->expires = v[2];
        kept->maxUnused = v[3];
        kept->lastModified = v[4];
        return;
    }
    HTTrace(HT_TRACE_ALL, "Dropping.... record of missing file %s/%s\n", visible(dir->path).c_str(),
            visible(name).c_str());
}

// The five factors of a copy's value: age, access, expiry, delay, size.
void factors(const GcNode* node, time_t now, double out[5]) {
    double age = 0.05, access = 0.05, expiry = 0.001, delay = 0.05;
    if (HTDaemonSettings.CacheClean != 0)
        age = 1.0 - static_cast<double>(now - node->created) / HTDaemonSettings.CacheClean;
    if (node->maxUnused != 0) access = 1.0 - static_cast<double>(now - node->lastAccess) / node->maxUnused;
    if (node->expires != 0) {
        double span = static_cast<double>(node->expires - node->created);
        double left = static_cast<double>(node->expires - now);
        if (HTDaemonSettings.KeepExpired) {
            span += 2000000;
            left += 2000000;
        }
        if (span != 0) expiry = left / span;
    }
    if (node->loadDelay != 0) delay = node->loadDelay < 20 ? node->loadDelay / 20.0 : 1.0;
    out[0] = age;
    out[1] = access;
    out[2] = expiry;
    out[3] = delay;
    out[4] = byte_factor(node->size);
    for (int i = 0; i < 5; ++i)
        if (out[i] < 0) out[i] = 0;
}

std::string date24(time_t t) {
    char text[64];
    if (!ctime_r(&t, text)) return std::string(24, '-');
    return std::string(text, strnlen(text, 24));
}

void rank_file(GcNode* node) {
    const time_t now = run.now;
    const char* why = nullptr;
    if (node->expires != 0 && now >= node->expires && !HTDaemonSettings.KeepExpired)
        why = "Expired.....";
    else if (HTDaemonSettings.CacheClean != 0 && node->created != 0 &&
             now - node->created >= HTDaemonSettings.CacheClean)
        why = "Too old.....";
    else if (node->lastAccess != 0 && node->maxUnused != 0 && now - node->lastAccess >= node->maxUnused)
        why = "Unused......";
    if (why) {
        node->value = 0;
        HTTrace(HT_TRACE_ALL, "%s %s\n", why, visible(node->name).c_str());
    } else {
        double f[5];
        factors(node, now, f);
        node->value = static_cast<float>(f[0] * f[1] * f[2] * f[3] * f[4]);
        if (HTTraceOn()) {
            if (!run.headingShown) {
                run.headingShown = true;
                HTTrace(HT_TRACE_ALL,
                        "Ranking.....  ======= CREATED ========  ===== LAST ACCESSED ====  ======== EXPIRES "
                        "=======  DELAY   SIZE   AGE-F  ACC-F  EXP-F  DEL-F  BYT-F    VALUE    NAME\n");
            }
            HTTrace(HT_TRACE_ALL, "............  %s  %s  %s  %3ld %8ld  %6.3f %6.3f %6.3f %6.3f %6.3f   %8.5f  %s\n",
                    date24(node->created).c_str(), date24(node->lastAccess).c_str(), date24(node->expires).c_str(),
                    node->loadDelay, node->size, f[0], f[1], f[2], f[3], f[4], static_cast<double>(node->value),
                    visible(node->name).c_str());
        }
    }
    run.batch[value_bucket(node->value)] += node->size;
}

void rank_tree(GcDir* dir) {
    for (GcNode* chain : dir->buckets)
        for (GcNode* node = chain; node; node = node->next) {
            if (node->subdir)
                rank_tree(node->subdir);
            else
                rank_file(node);
        }
}

long histogram_bytes(const long* histogram) {
    long sum = 0;
    for (int i = 0; i < kHistogram; ++i) sum += histogram[i];
    return sum;
}

// Which copies of a batch go: those of the buckets taken whole, and of the
// next bucket, least valuable first, one at a time while each brings the
// bytes removed nearer to the target. Copies of one bucket are of about
// equal value; taking them all could remove far more than the target.
struct Cut {
    int whole = 1;                     // buckets below this go whole (bucket 0 always)
    std::set<const GcNode*> one_by_one;  // the copies that go from the next one
    bool removes(const GcNode* node) const {
        return value_bucket(node->value) < whole || one_by_one.count(node) != 0;
    }
};

// The copies of a tree whose value falls in one bucket; with own_files
// unset, only those of its subtrees.
void nodes_of_bucket(GcDir* dir, int bucket, std::vector<GcNode*>& found, bool own_files = true) {
    for (GcNode* chain : dir->buckets)
        for (GcNode* node = chain; node; node = node->next) {
            if (node->subdir)
                nodes_of_bucket(node->subdir, bucket, found);
            else if (own_files && value_bucket(node->value) == bucket)
                found.push_back(node);
        }
}

// The cut of the batch just ranked: the trees, or the subtrees of one
// directory alone when subtrees_only is set.
Cut batch_cut(double fraction, GcDir* tree, bool subtrees_only) {
    for (int i = 0; i < kHistogram; ++i) run.histogram[i] += run.batch[i];
    const long target = static_cast<long>(fraction * histogram_bytes(run.batch));
    Cut cut;
    long removed = run.batch[0];
    while (removed < target && cut.whole < kHistogram && removed + run.batch[cut.whole] <= target)
        removed += run.batch[cut.whole++];
    if (removed < target && cut.whole < kHistogram) {
        std::vector<GcNode*> candidates;
        nodes_of_bucket(tree, cut.whole, candidates, !subtrees_only);
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const GcNode* a, const GcNode* b) { return a->value < b->value; });
        for (GcNode* node : candidates) {
            if (removed + node->size / 2 >= target) break;
            cut.one_by_one.insert(node);
            removed += node->size;
        }
    }
    std::fill(std::begin(run.batch), std::end(run.batch), 0L);
    return cut;
}

double run_threshold(double fraction) {
    return bucket_threshold(static_cast<long>(fraction * histogram_bytes(run.histogram)), run.histogram);
}

void free_node(GcNode* node) {
    ::free(node->name);
    ::free(node);
}

// Removes the copies the cut names, writes the records of the others to a
// new record file that replaces the old one, removes the directory when
// nothing is left in it, and frees the tree.
void destroy(GcDir* dir, const Cut& cut) {
    const std::string path = dir->path;
    int fd = openat(dir->lockFd, CACHE_INFO_TEMP_NAME, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    FILE* out = fd < 0 ? nullptr : fdopen(fd, "w");
    if (!out) {
        if (fd >= 0) close(fd);
        HTLog_error2("Can't rewrite cache info file in directory:", path.c_str());
    }
    for (GcNode*& chain : dir->buckets) {
        while (GcNode* node = chain) {
            chain = node->next;
            if (node->subdir) {
                destroy(node->subdir, cut);
            } else if (!cut.removes(node)) {
                cif_write_record(out, node->name, node->loadDelay, node->created, node->expires, node->maxUnused,
                                 node->lastModified);
            } else if (unlinkat(dir->lockFd, node->name, 0) == 0 || errno == ENOENT) {
                HTTrace(HT_TRACE_ALL, "Removing.... %s/%s (value %.5f)\n", visible(path).c_str(),
                        visible(node->name).c_str(), static_cast<double>(node->value));
                dir->entries--;
                run.bytesRemoved += node->size;
                run.filesRemoved++;
            } else {
                // The copy stays, and so does its record.
                HTLog_error2("GC: Can't remove cache file:", (path + "/" + node->name).c_str());
                cif_write_record(out, node->name, node->loadDelay, node->created, node->expires, node->maxUnused,
                                 node->lastModified);
            }
            free_node(node);
        }
    }
    while (GcNode* kept = dir->pending) {
        dir->pending = kept->next;
        cif_write_record(out, kept->name, kept->loadDelay, kept->created, kept->expires, kept->maxUnused,
                         kept->lastModified);
        free_node(kept);
    }
    if (out) {
        bool written = fflush(out) == 0 && !ferror(out);
        if (fclose(out) != 0) written = false;
        if (!written) {
            HTLog_error2("Can't rewrite cache info file in directory:", path.c_str());
            unlinkat(dir->lockFd, CACHE_INFO_TEMP_NAME, 0);
        } else if (dir->entries <= 0) {
            unlinkat(dir->lockFd, CACHE_INFO_TEMP_NAME, 0);
            cif_remove(path.c_str());
            HTTrace(HT_TRACE_ALL, "Removing.... empty directory %s\n", visible(path).c_str());
            if (rmdir(path.c_str()) != 0)
                HTTrace(HT_TRACE_ALL, "Can't....... remove directory %s: %s\n", visible(path).c_str(), strerror(errno));
        } else if (renameat(dir->lockFd, CACHE_INFO_TEMP_NAME, dir->lockFd, CACHE_INFO_NAME) != 0) {
            HTLog_error2("Can't rewrite cache info file in directory:", path.c_str());
            unlinkat(dir->lockFd, CACHE_INFO_TEMP_NAME, 0);
        }
    }
    close(dir->lockFd);
    ::free(dir->path);
    ::free(dir);
}

// Collects the subtrees merged into a directory that is still being read, as
// one batch: a wide tree is never held in memory as a whole.
void collect_subtrees(GcDir* dir) {
    HTTrace(HT_TRACE_ALL, "Collecting.. (%d nodes in memory)\n", dir->nodes);
    for (GcNode* chain : dir->buckets)
        for (GcNode* node = chain; node; node = node->next)
            if (node->subdir) rank_tree(node->subdir);
    Cut cut = batch_cut(run.fraction, dir, true);
    int own = 0;
    for (GcNode*& chain : dir->buckets) {
        GcNode** link = &chain;
        while (GcNode* node = *link) {
            if (node->subdir) {
                *link = node->next;
                destroy(node->subdir, cut);
                free_node(node);
            } else {
                own++;
                link = &node->next;
            }
        }
    }
    dir->nodes = own;
}

// Reads a directory tree. The directory stays locked from its listing to the
// replacing of its record file, so that no record appended meanwhile is lost.
// A tree that reached GcMemUsage nodes, or a top-level one, is collected at
// once (no tree returned); a smaller one goes to the caller's batch.
GcDir* gc_read_dir(const std::string& path, bool topLevel) {
    int fd = cif_lock_directory(path.c_str());
    if (fd < 0) {
        HTTrace(HT_TRACE_ALL, "Can't....... open directory %s: %s\n", visible(path).c_str(), strerror(errno));
        return nullptr;
    }
    int listing = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* d = listing < 0 ? nullptr : fdopendir(listing);
    if (!d) {
        HTTrace(HT_TRACE_ALL, "Can't....... read directory %s: %s\n", visible(path).c_str(), strerror(errno));
        if (listing >= 0) close(listing);
        close(fd);
        return nullptr;
    }
    auto* dir = static_cast<GcDir*>(HTCalloc(sizeof(GcDir), kModule, "gc_read_dir"));
    dir->path = HTStrDup(path.c_str(), kModule, "gc_read_dir");
    dir->lockFd = fd;
    bool infoSeen = false;
    std::vector<std::string> busy;  // names of copies being written or refreshed
    int merged = 0;                 // nodes of the subtrees merged since the last batch
    const long timeout = HTDaemonSettings.CacheLockTimeout;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.empty() || name == "." || name == "..") continue;
        if (name == CACHE_INFO_NAME) {
            infoSeen = true;
            continue;
        }
        if (name == CACHE_INFO_TEMP_NAME) continue;  // left by a collector that died; replaced below
        dir->entries++;
        if (name == GC_REPORT_NAME) continue;
        const std::string entry = path + "/" + name;
        struct stat st;
        if (lstat(entry.c_str(), &st) != 0) {
            HTTrace(HT_TRACE_ALL, "Can't....... examine %s: %s\n", visible(entry).c_str(), strerror(errno));
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            HTTrace(HT_TRACE_ALL, "Skipping.... symbolic link %s\n", visible(entry).c_str());
            dir->entries--;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (GcDir* sub = gc_read_dir(entry, false)) {
                gc_add_dir(dir, sub);
                merged += 1 + sub->nodes;
                if (merged >= HTDaemonSettings.GcMemUsage) {
                    collect_subtrees(dir);
                    merged = 0;
                }
            }
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            HTTrace(HT_TRACE_ALL, "Skipping.... %s: not a file or directory (mode %o)\n", visible(entry).c_str(),
                    static_cast<unsigned>(st.st_mode & S_IFMT));
            continue;
        }
        // The old copy of a refresh whose writer is gone goes back under its
        // name, and is collected as a copy.
        const bool backup = ends_with(name, CACHE_BACKUP_SUFFIX);
        const bool lock = ends_with(name, CACHE_LOCK_SUFFIX);
        if (backup || lock) {
            const std::string base =
                name.substr(0, name.size() - strlen(backup ? CACHE_BACKUP_SUFFIX : CACHE_LOCK_SUFFIX));
            const std::string copy = path + "/" + base;
            if (restore_left_backup(copy.c_str())) {
                struct stat restored;
                if (lstat(copy.c_str(), &restored) == 0 && S_ISREG(restored.st_mode) && !find_node(dir, base.c_str()))
                    gc_add_file(dir, base.c_str(), restored);
                continue;
            }
        }
        if (lock) {
            if (remove_left_lock(entry.c_str())) {
                HTTrace(HT_TRACE_ALL, "Removed..... lock file its writer left %s\n", visible(entry).c_str());
                dir->entries--;
            } else {
                busy.push_back(name.substr(0, name.size() - strlen(CACHE_LOCK_SUFFIX)));
                if (lock_left_behind(entry.c_str())) count_left_behind(entry, st);
            }
            continue;
        }
        // The old copy of a refresh under way; renaming it there set its
        // change time.
        if (backup && run.now - std::max(st.st_mtime, st.st_ctime) <= timeout) {
            busy.push_back(name.substr(0, name.size() - strlen(CACHE_BACKUP_SUFFIX)));
            const std::string lock_name = entry.substr(0, entry.size() - strlen(CACHE_BACKUP_SUFFIX)) + CACHE_LOCK_SUFFIX;
            if (lock_left_behind(lock_name.c_str())) count_left_behind(entry, st);
            continue;
        }
        if (find_node(dir, name.c_str())) continue;  // put back and counted above
        gc_add_file(dir, name.c_str(), st);
    }
    closedir(d);

    if (infoSeen) {
        if (FILE* fp = cif_open(path.c_str(), "r")) {
            char* name = nullptr;
            long v[5];
            while (cif_read_record(fp, &name, &v[0], &v[1], &v[2], &v[3], &v[4])) gc_apply_info(dir, name, v, busy);
            fclose(fp);
        }
    }

    if (topLevel || dir->nodes >= HTDaemonSettings.GcMemUsage) {
        HTTrace(HT_TRACE_ALL, "Collecting.. (%d nodes in memory)\n", dir->nodes);
        rank_tree(dir);
        destroy(dir, batch_cut(run.fraction, dir, false));
        return nullptr;
    }
    return dir;
}

std::string cache_sub_dir(const char* protocol) { return std::string(HTDaemonSettings.CacheRoot) + "/" + protocol; }

// One collector at a time: a run holds flock on a file under the cache root.
int take_collector_lock() {
    std::string name = std::string(HTDaemonSettings.CacheRoot) + "/" + GC_LOCK_NAME;
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        HTLog_error2("GC: Can't open collector lock file:", name.c_str());
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        HTTrace(HT_TRACE_ALL, "GC.......... another collector is running; this one ends\n");
        HTLog_error2("GC: Another garbage collection is running, not collecting; lock held:", name.c_str());
        close(fd);
        return -1;
    }
    return fd;
}

// Each directory of a batch is held open; let the run have as many
// descriptors as the system allows.
void raise_descriptor_limit() {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The report: what is left after this run, and what this run removed, with
// what the passes before it removed when it adds to them.
void write_report(BOOL adds) {
    Removed removed{run.bytesRemoved, run.filesRemoved, run_threshold(run.fraction)};
    if (adds) {
        removed.bytes += reported.bytes;
        removed.files += reported.files;
        removed.threshold = std::max(removed.threshold, reported.threshold);
    }
    if (!HTDaemon.gcReportName) {
        set_gc_report_name();
        HTTrace(HT_TRACE_ALL, "GC.......... The gc report file was not named at start-up: named now\n");
    }
    const std::string name = HTDaemon.gcReportName;
    const std::string temp = name + GC_REPORT_TEMP_SUFFIX;
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    FILE* fp = fd < 0 ? nullptr : fdopen(fd, "w");
    bool written = fp != nullptr;
    if (fp) {
        fprintf(fp, "%d\t%ld\t%ld\t%d\t%d\t%f\n", static_cast<int>(getpid()), run.bytesSeen - run.bytesRemoved,
                removed.bytes, run.nodesMade - run.filesRemoved, removed.files, removed.threshold);
        if (fflush(fp) != 0 || ferror(fp) || fchmod(fileno(fp), 0644) != 0) written = false;
        if (fclose(fp) != 0) written = false;
    } else if (fd >= 0) {
        close(fd);
    }
    if (!written || rename(temp.c_str(), name.c_str()) != 0) {
        unlink(temp.c_str());
        HTLog_error2("GC: Can't open cache report file for writing:", name.c_str());
        return;
    }
    reported = removed;
    HTTrace(HT_TRACE_ALL, "GC COMPLETE.\n");
}

}  // namespace

void set_gc_report_name() {
    StrAllocCopy(HTDaemon.gcReportName, HTDaemonSettings.CacheRoot);
    StrAllocCat(HTDaemon.gcReportName, "/");
    StrAllocCat(HTDaemon.gcReportName, GC_REPORT_NAME);
}

const char* cache_root_problem() {
    struct stat st;
    if (stat(HTDaemonSettings.CacheRoot, &st) != 0) return strerror(errno);
    if (!S_ISDIR(st.st_mode)) return strerror(ENOTDIR);
    if (faccessat(AT_FDCWD, HTDaemonSettings.CacheRoot, W_OK | X_OK, AT_EACCESS) != 0) return strerror(errno);
    return nullptr;
}

BOOL gc_read_report(const char* line, GcReport* report) {
    if (!line || !report) return NO;
    // "%d\t%ld\t%ld\t%d\t%d\t%f\n", as write_report makes it.
    const long long highest[5] = {INT_MAX, LONG_MAX, LONG_MAX, INT_MAX, INT_MAX};
    long long numbers[5];
    const char* p = line;
    for (int i = 0; i < 5; ++i) {
        const char* from = p;
        while (HTIsAsciiDigit(*p)) ++p;
        if (!HTReadDecimalSpan(from, static_cast<size_t>(p - from), 0, highest[i], &numbers[i]) || *p++ != '\t')
            return NO;
    }
    // The run's threshold: digits, a point, digits.
    const char* whole = p;
    while (HTIsAsciiDigit(*p)) ++p;
    if (p == whole || *p++ != '.' || !HTIsAsciiDigit(*p)) return NO;
    while (HTIsAsciiDigit(*p)) ++p;
    if (*p == '\n') ++p;
    if (*p) return NO;
    report->pid = static_cast<int>(numbers[0]);
    report->bytesLeft = static_cast<long>(numbers[1]);
    report->bytesRemoved = static_cast<long>(numbers[2]);
    report->nodesLeft = static_cast<int>(numbers[3]);
    report->filesRemoved = static_cast<int>(numbers[4]);
    return YES;
}

double byte_factor(long size) {
    long k = size / 1024;
    long low = HTDaemonSettings.CacheLimit1, high = HTDaemonSettings.CacheLimit2;
    if (k <= low) return 1.0;
    if (k >= high) return 0.0;
    return 1.0 - static_cast<double>(k - low) / static_cast<double>(high - low);
}

double file_value(const GcNode* node, time_t now) {
    double f[5];
    factors(node, now, f);
    return f[0] * f[1] * f[2] * f[3] * f[4];
}

int value_bucket(double value) {
    double scaled = value * 1000;
    if (!(scaled > 0)) return 0;
    if (scaled >= 1e9) return kHistogram - 1;
    long b = static_cast<long>(scaled);
    if (b <= 99) return static_cast<int>(b);
    return static_cast<int>(std::min<long>(100 + (b - 100) / 10, kHistogram - 1));
}

double bucket_threshold(long target, const long* histogram) {
    if (!histogram) return 0;
    long sum = histogram[0];
    int taken = 1;
    while (sum < target && taken < kHistogram) sum += histogram[taken++];
    return taken <= 99 ? taken / 1000.0 : (taken - 90) / 100.0;
}

BOOL gc_run(BOOL adds) {
    if (!HTDaemonSettings.CacheRoot || !*HTDaemonSettings.CacheRoot) return YES;
    if (const char* problem = cache_root_problem()) {
        fprintf(stderr, "ERROR: Can't collect in cache root %s (%s)\n", HTVisible(HTDaemonSettings.CacheRoot).c_str(),
                problem);
        HTLog_error2("GC: Can't collect in cache root:",
                     (std::string(HTDaemonSettings.CacheRoot) + " (" + problem + ")").c_str());
        return NO;
    }
    raise_descriptor_limit();
    int lock = take_collector_lock();
    if (lock < 0) return YES;  // another collector is at work
    run = Run{};
    std::fill(std::begin(run.histogram), std::end(run.histogram), 0L);
    std::fill(std::begin(run.batch), std::end(run.batch), 0L);
    const long used = HTDaemon.cacheUsedK;
    if (HTDaemonSettings.CacheSize > 0 && used > 0) {
        run.fraction = (used - 0.9 * HTDaemonSettings.CacheSize) / used;
        if (run.fraction < 0) run.fraction = 0;
        HTTrace(HT_TRACE_ALL, "gc.......... Collecting %5.2f%% (%ldK) out of %ldK\n", 100 * run.fraction,
                static_cast<long>(run.fraction * used), used);
    }
    run.now = time(nullptr);

    gc_read_dir(cache_sub_dir("http"), true);
    // Expired copies are kept, when asked, for http only.
    BOOL keepExpired = HTDaemonSettings.KeepExpired;
    HTDaemonSettings.KeepExpired = NO;
    gc_read_dir(cache_sub_dir("ftp"), true);
    gc_read_dir(cache_sub_dir("gopher"), true);
    HTDaemonSettings.KeepExpired = keepExpired;

    HTTrace(HT_TRACE_ALL, "GC report... Original:  %8ldK %8d files\n", run.bytesSeen / 1024, run.nodesMade);
    HTTrace(HT_TRACE_ALL, "............ Collected: %8ldK %8d files\n", run.bytesRemoved / 1024, run.filesRemoved);
    HTTrace(HT_TRACE_ALL, "............ Current:   %8ldK %8d files\n", (run.bytesSeen - run.bytesRemoved) / 1024,
            run.nodesMade - run.filesRemoved);
    write_report(adds);
    close(lock);
    return YES;
}
