// HTAtom: interned strings. Content types, encodings, languages and formats
// are atoms, made once and compared by pointer; atoms are never freed.
#pragma once
#include "HTList.h"

struct HTAtom {
    HTAtom* next;  // next atom of the same hash bucket
    char* name;    // the atom's own copy of the string
};

typedef HTAtom* HTFormat;

HTAtom* HTAtom_for(const char* string);
inline const char* HTAtom_name(const HTAtom* a) { return a ? a->name : nullptr; }
BOOL HTAtom_templateMatch(const char* type, const char* templ);
// A new list (the caller deletes it) of every existing atom matching templ.
HTList* HTAtom_templateMatches(const char* templ);
