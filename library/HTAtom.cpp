// HTAtom: interned strings, kept in a fixed table of 101 buckets and never freed.
#include "HTAtom.h"

#include <cstring>
#include <string_view>

namespace {

constexpr int HASH_SIZE = 101;

HTAtom* hash_table[HASH_SIZE];  // each bucket newest first

// One half of a "major/minor" pair matches when the template's half is "*" or
// the same text exactly.
bool half_matches(std::string_view type, std::string_view templ) {
    return templ == "*" || templ == type;
}

}  // namespace

HTAtom* HTAtom_for(const char* string) {
    if (!string) return nullptr;
    int h = HTHashBucket(string, HASH_SIZE);
    for (HTAtom* a = hash_table[h]; a; a = a->next)
        if (strcmp(a->name, string) == 0) return a;

    HTAtom* a = static_cast<HTAtom*>(HTMalloc(sizeof(HTAtom), "HTAtom", "HTAtom_for"));
    a->name = HTStrDup(string, "HTAtom", "HTAtom_for");
    a->next = hash_table[h];
    hash_table[h] = a;
    return a;
}

BOOL HTAtom_templateMatch(const char* type, const char* templ) {
    if (!type || !templ) return NO;
    std::string_view t(type);
    std::string_view m(templ);
    size_t ts = t.find('/');
    size_t ms = m.find('/');
    if (ts == std::string_view::npos || ms == std::string_view::npos) return NO;
    return half_matches(t.substr(0, ts), m.substr(0, ms)) &&
           half_matches(t.substr(ts + 1), m.substr(ms + 1));
}

HTList* HTAtom_templateMatches(const char* templ) {
    HTList* matches = HTList_new();
    if (!templ) return matches;
    for (int i = 0; i < HASH_SIZE; i++)
        for (HTAtom* a = hash_table[i]; a; a = a->next)
            if (HTAtom_templateMatch(a->name, templ)) HTList_addObject(matches, a);
    return matches;
}
