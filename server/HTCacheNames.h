// HTCacheNames: the names the proxy cache tree keeps for itself. The cache
// that writes copies (HTCache), their record files (HTCacheInfo), the
// collector (HTgc) and the server that reads the collector's report all
// spell them from here.
#pragma once

// In every directory of the tree.
inline constexpr char CACHE_INFO_NAME[] = ".cache_info";  // the directory's record file
// The record file the collector writes before it takes the old one's place.
inline constexpr char CACHE_INFO_TEMP_NAME[] = ".cache_info.cache_tmp";
inline constexpr char CACHE_WELCOME_NAME[] = ".cache_welcome";  // the copy of an address that ends in "/"
// Inside a directory: the copy of the address that names the directory.
inline constexpr char CACHE_DIR_INDEX_NAME[] = ".cache_dirindex";

// After the name of a cache file.
// Its lock, which is also the new copy while it is written.
inline constexpr char CACHE_LOCK_SUFFIX[] = ".cache_lock";
// The old copy while a refresh is under way, and a file on its way to
// become a directory.
inline constexpr char CACHE_BACKUP_SUFFIX[] = ".cache_tmp";

// In CacheRoot itself.
inline constexpr char GC_REPORT_NAME[] = ".gc_info";  // the collector's report, which the server reads
inline constexpr char GC_REPORT_TEMP_SUFFIX[] = ".new";  // the report being written, before it is renamed
inline constexpr char GC_LOCK_NAME[] = ".gc_lock";  // held by the collector that runs
