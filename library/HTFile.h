// HTFile: local files, their suffixes and the description of their content.
// Only the content description is here so far; the rest of the module (the
// suffix table, loading local files) comes later.
#pragma once
#include "HTAtom.h"

// The description of one file's content; one variant of a document.
struct HTContentDesc {
    char* filename;  // owned, or NULL
    HTAtom* content_type;
    HTAtom* content_language;
    HTAtom* content_encoding;
    float quality;
};

// The suffix registered for a format (for the names of saved and cached
// copies); "" when none is registered.
const char* HTFileSuffix(HTAtom* rep);
