// HTCacheInfo: the ".cache_info" record file of each directory of the proxy
// cache tree. One line per record: the cache file's name within the
// directory, then its load delay, last check, expiry, allowed unused time and
// Last-Modified time, TAB-separated. Records are only appended; the last
// record of a name counts.
#pragma once
#include <cstdio>

#include "HTUtils.h"

// The record file of a directory (new string); NULL for NULL.
char* cif_name(const char* directory);
// Opens the record file of a directory with an fopen mode; NULL on failure.
FILE* cif_open(const char* directory, const char* mode);
// Opens the record file of the directory holding the cache file path.
FILE* cif_open_for_file(const char* path, const char* mode);
// Deletes a directory's record file.
void cif_remove(const char* directory);
// Reads the next line that parses as a record: a name and five numbers of
// digits only, separated by white space, nothing more, within 255
// characters. The name points into a buffer of this module that the next
// read overwrites. NO at the end.
BOOL cif_read_record(FILE* fp, char** name, long* loadDelay, long* lastCheck, long* expires, long* maxUnused,
                     long* lastModified);
// The values of the last record of the cache file path; the places are left
// untouched when there is none (NO).
BOOL cif_find_record(const char* path, long* loadDelay, long* lastCheck, long* expires, long* maxUnused,
                     long* lastModified);
// Writes one record line (a negative number as 0); nothing when the file or
// the name is missing.
void cif_write_record(FILE* fp, const char* name, long loadDelay, long lastCheck, long expires, long maxUnused,
                      long lastModified);
// Appends a record for the cache file path with one write to the record file
// opened for appending, under the directory's lock; YES when the whole line
// was written.
BOOL cif_append_record(const char* path, long loadDelay, long lastCheck, long expires, long maxUnused,
                       long lastModified);
// Locks a directory's record file: flock on the directory itself, since the
// collector replaces the file by a rename. Waits for the lock; returns the
// directory's descriptor, whose closing releases it, or -1.
int cif_lock_directory(const char* directory);
// Locks the directory holding the cache file path, as cif_lock_directory.
int cif_lock_directory_of(const char* path);
// As cif_append_record, in a directory whose lock the caller holds (the
// descriptor from cif_lock_directory); NO for a descriptor of -1. Lets a
// caller put a copy in place and append its record under one lock, so the
// collector never sees the copy without its record.
BOOL cif_append_record_locked(int directoryFd, const char* path, long loadDelay, long lastCheck, long expires,
                              long maxUnused, long lastModified);
