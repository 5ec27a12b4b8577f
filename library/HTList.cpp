// HTList: a singly linked list with a header node, newest object first.
#include "HTList.h"

#include <cstdio>
#include <cstdlib>

// The header comes zeroed, so its object is NULL and its next is NULL: an empty list.
HTList* HTList_new() {
    return static_cast<HTList*>(HTCalloc(sizeof(HTList), "HTList", "HTList_new"));
}

// Frees the header and every node, but not the objects they point to.
void HTList_delete(HTList* me) {
    while (me) {
        HTList* next = me->next;
        ::free(me);
        me = next;
    }
}

// A NULL list is fatal. The node goes in right after the header, so the newest object is position
// 0. The same object may be added more than once.
void HTList_addObject(HTList* me, void* newObject) {
    if (!me) {
        HTTrace(HT_TRACE_ALL, "HTList: Trying to add object %p to a nonexisting list\n", newObject);
        ::abort();
    }
    auto* node = static_cast<HTList*>(HTMalloc(sizeof(HTList), "HTList", "HTList_addObject"));
    node->object = newObject;
    node->next = me->next;
    me->next = node;
}

BOOL HTList_removeObject(HTList* me, void* oldObject) {
    if (!me) return NO;
    // Only the first match from the newest end is unlinked, so one call removes one copy of a
    // duplicated object.
    for (HTList* prev = me; prev->next; prev = prev->next) {
        HTList* node = prev->next;
        if (node->object == oldObject) {
            prev->next = node->next;
            ::free(node);
            return YES;
        }
    }
    return NO;
}

void* HTList_removeLastObject(HTList* me) {
    if (!me || !me->next) return nullptr;
    HTList* node = me->next;
    void* object = node->object;
    me->next = node->next;
    ::free(node);
    return object;
}

void* HTList_removeFirstObject(HTList* me) {
    if (!me || !me->next) return nullptr;
    HTList* prev = me;
    while (prev->next->next) prev = prev->next;
    HTList* node = prev->next;
    void* object = node->object;
    prev->next = nullptr;
    ::free(node);
    return object;
}

int HTList_count(HTList* me) {
    int count = 0;
    if (me)
        for (HTList* node = me->next; node; node = node->next) ++count;
    return count;
}

int HTList_indexOf(HTList* me, void* object) {
    if (!me) return -1;
    int position = 0;
    for (HTList* node = me->next; node; node = node->next, ++position)
        if (node->object == object) return position;
    return -1;
}

void* HTList_objectAt(HTList* me, int position) {
    if (!me || position < 0) return nullptr;
    // Position counts down once per node, so position 2 returns the object of the third node after
    // the header.
    for (HTList* node = me->next; node; node = node->next, --position)
        if (position == 0) return node->object;
    return nullptr;
}

void* HTList_nextObject(HTList** cursor) {
    // A node holding NULL also yields NULL, so a walk cannot tell it from the end.
    if (!*cursor || !(*cursor)->next) return nullptr;
    *cursor = (*cursor)->next;
    return (*cursor)->object;
}
