// HTRules: address translation through the library's rule list.
//
// SEAM: the rule list itself (map, pass and fail rules and the rules file)
// is not written yet. Until it is, this file stands for an empty list, which
// passes every address unchanged; the rule-list module replaces this file.
#include "HTRules.h"

#include "HTUtils.h"

char* HTTranslate(const char* address) {
    if (!address) return nullptr;
    return HTStrDup(address, "HTRules", "HTTranslate");
}
