// HTAssoc: association lists of name/value pairs.
#include "HTAssoc.h"

#include <cstdlib>
#include <cstring>

#include "HTString.h"

HTAssocList* HTAssocList_new() { return HTList_new(); }

// Each pair's two strings and its record are freed before HTList_delete frees the list itself; a
// NULL list is ignored.
void HTAssocList_delete(HTAssocList* alist) {
    if (!alist) return;
    HTList* cur = alist;
    while (auto* assoc = static_cast<HTAssoc*>(HTList_nextObject(&cur))) {
        ::free(assoc->name);
        ::free(assoc->value);
        ::free(assoc);
    }
    HTList_delete(alist);
}

void HTAssoc_add(HTAssocList* alist, const char* name, const char* value) {
    if (!alist) {
        HTTrace(HT_TRACE_ALL, "HTAssoc_add: ERROR: assoc list NULL!!\n");
        return;
    }
    // A new pair goes first in the list, so when two names are the same, a lookup finds the one
    // added last.
    auto* assoc = static_cast<HTAssoc*>(HTCalloc(sizeof(HTAssoc), "HTAssoc", "HTAssoc_add"));
    assoc->name = HTStrDup(name, "HTAssoc", "HTAssoc_add");
    assoc->value = HTStrDup(value, "HTAssoc", "HTAssoc_add");
    HTList_addObject(alist, assoc);
}

char* HTAssoc_lookup(HTAssocList* alist, const char* name) {
    HTList* cur = alist;
    // Only the first strlen(name) characters are compared, ignoring case, so looking up "re" finds
    // a pair named "Realm"; `name` must not be NULL.
    int length = static_cast<int>(strlen(name));
    while (auto* assoc = static_cast<HTAssoc*>(HTList_nextObject(&cur)))
        if (assoc->name && !HTStrNCaseComp(assoc->name, name, length)) return assoc->value;
    return nullptr;
}
