// HTgc: the cache garbage collector. A run walks the proxy cache tree in
// batches of bounded size, values every copy from its times and size, removes
// the worthless copies and, when the cache is over 90 % of its size limit,
// the least valuable ones down to that mark, rewrites each directory's record
// file and writes the report ".gc_info" that the parent reads. The entry
// point gc_run is declared in HTServer.h.
#pragma once
#include <ctime>

#include "HTServer.h"

struct GcDir;

// One file, or one subdirectory collected together with its parent.
struct GcNode {
    char* name;          // name within the directory; a subdirectory: its full path
    long loadDelay;      // seconds the fetch took; 0 unknown
    time_t created;      // the record's last check, else the modification time
    time_t expires;      // 0 unknown
    long maxUnused;      // seconds the copy may lie unread; 0 no limit
    time_t lastModified;
    time_t lastAccess;
    long size;           // bytes
    float value;
    GcDir* subdir;       // the subtree of a subdirectory node
    GcNode* next;        // next node of the same bucket
};

constexpr int GC_BUCKETS = 31;

// One directory read.
struct GcDir {
    char* path;
    int entries;  // entries other than ".", ".." and ".cache_info", less those removed
    int nodes;    // nodes here and in the subtrees merged into this one
    GcNode* buckets[GC_BUCKETS];
    GcNode* pending;  // records of copies being written or refreshed, kept as they are
    int lockFd;       // the directory, flock-ed while its records are rewritten
};

// What the parent takes from the collector's report ".gc_info".
struct GcReport {
    int pid;            // the collector's process id
    long bytesLeft;     // bytes remaining
    long bytesRemoved;
    int nodesLeft;
    int filesRemoved;
};
// Reads the report line: five decimal numbers (digits only, each within its
// type) and the run's threshold, separated by tabs, nothing more. NO for
// anything else, *report untouched.
BOOL gc_read_report(const char* line, GcReport* report);

// Why this process, with its effective ids, can keep no copies in the
// cache root (it does not exist, is no directory, or may not be written);
// NULL when it can.
const char* cache_root_problem();
// Value of a copy at time now, between 0 and about 1.
double file_value(const GcNode* node, time_t now);
// The size factor: 1 up to CacheLimit1 kilobytes, 0 from CacheLimit2 on.
double byte_factor(long size);
// Histogram bucket (0..199) of a value.
int value_bucket(double value);
// The value under which the first buckets of a 200-bucket histogram hold at
// least target bytes (bucket 0 always taken).
double bucket_threshold(long target, const long* histogram);
