// HTAssoc: name/value pairs in a list, newest first; a lookup finds the first
// pair whose name begins with the looked-up name, ignoring case.
#pragma once
#include "HTList.h"

struct HTAssoc {
    char* name;   // owned, or NULL
    char* value;  // owned, or NULL
};

typedef HTList HTAssocList;

HTAssocList* HTAssocList_new();
void HTAssocList_delete(HTAssocList* alist);
void HTAssoc_add(HTAssocList* alist, const char* name, const char* value);
char* HTAssoc_lookup(HTAssocList* alist, const char* name);
