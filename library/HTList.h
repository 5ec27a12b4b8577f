// HTList: a singly linked list with a header node. New objects go right
// after the header, so a walk meets the newest first and positions count from
// that end (the newest object is position 0). The list never owns its objects.
#pragma once
#include "HTUtils.h"

struct HTList {
    void* object;  // always NULL in the header node
    HTList* next;
};

HTList* HTList_new();
void HTList_delete(HTList* me);
void HTList_addObject(HTList* me, void* newObject);
BOOL HTList_removeObject(HTList* me, void* oldObject);
void* HTList_removeLastObject(HTList* me);   // the newest object
void* HTList_removeFirstObject(HTList* me);  // the oldest object
int HTList_count(HTList* me);
int HTList_indexOf(HTList* me, void* object);
void* HTList_objectAt(HTList* me, int position);

// The walk step: moves *cursor to the next node and yields its object; NULL
// at the end (or at a node holding NULL). A walk starts with the cursor on
// the list itself.
void* HTList_nextObject(HTList** cursor);
inline BOOL HTList_isEmpty(HTList* me) { return !me || !me->next; }
