// HTFWriter: the streams that end a chain in a file (file writer, saving a
// document locally, the cache writer) and the list of cached copies.
#pragma once
#include "HTAnchor.h"
#include "HTAtom.h"
#include "HTList.h"

#include <ctime>

// A locally kept copy of a loaded document. Every item is in its anchor's
// cacheItems list and in the library-wide list HTCacheItems.
struct HTCacheItem {
    HTParentAnchor* anchor;
    HTAtom* format;
    char* file_name;    // owned
    time_t load_time;   // when the copy was started
    time_t load_delay;  // seconds spent writing the copy
};

extern HTList* HTCacheItems;  // NULL until the first item
extern int HTCacheLimit;      // 100

// Takes the item out of `list`, its anchor's list and the global list,
// removes its file and frees it.
void HTCacheItem_remove(HTList* list, HTCacheItem* item);
void HTCacheItem_removeAll(HTList* list);
void HTCacheItem_clearAll();
// Makes room for one more item in `list`.
void HTCacheItem_limit(HTList* list);
