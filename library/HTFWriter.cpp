// HTFWriter: the streams that end a chain in a file, and the list of cached
// copies that the cache writer keeps.
#include "HTFWriter.h"

#include <cstdio>
#include <cstdlib>

// ---------------------------------------------------------------------------
// Cache items: every locally kept copy is in its anchor's list and in the
// library-wide list; removing an item also removes its file.

HTList* HTCacheItems = nullptr;
int HTCacheLimit = 100;

void HTCacheItem_remove(HTList* list, HTCacheItem* item) {
    if (!item) return;
    HTTrace(HT_TRACE_ALL, "Cache: Removing %s\n", item->file_name ? item->file_name : "");
    if (list) HTList_removeObject(list, item);
    if (item->anchor && item->anchor->cacheItems) HTList_removeObject(item->anchor->cacheItems, item);
    if (HTCacheItems) HTList_removeObject(HTCacheItems, item);
    if (item->file_name) remove(item->file_name);
    ::free(item->file_name);
    ::free(item);
}

void HTCacheItem_removeAll(HTList* list) {
    while (!HTList_isEmpty(list))
        HTCacheItem_remove(list, static_cast<HTCacheItem*>(HTList_removeLastObject(list)));
}

void HTCacheItem_clearAll() { HTCacheItem_removeAll(HTCacheItems); }

void HTCacheItem_limit(HTList* list) {
    if (!list || HTList_count(list) < HTCacheLimit) return;
    HTCacheItem* victim = nullptr;
    HTList* cur = list;
    while (HTCacheItem* item = static_cast<HTCacheItem*>(HTList_nextObject(&cur)))
        if (!victim || item->load_delay < victim->load_delay) victim = item;
    if (victim) HTCacheItem_remove(list, victim);
}
