// HTMulti: welcome pages and the choice among the variants of a document.
#include "HTMulti.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HTFile.h"
#include "HTFormat.h"
#include "HTString.h"

// The welcome names, searched in list order by welcome_value. When the list is empty, best_welcome
// fills it with three defaults, which then stay until HTMulti_resetWelcomes.
HTList* HTWelcomeNames = nullptr;

namespace {

constexpr const char* kModule = "HTMulti.c";
// Size of every part array given to HTSplitFilename. free_parts frees all 16 slots, so the arrays
// start zeroed and unused slots stay null.
constexpr int kParts = 16;

bool never_considered(const char* name) {
    return !*name || strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || strcmp(name, ".kiv_browsable") == 0;
}

// The entries of a directory that negotiation looks at, sorted by name, so
// that the choice does not depend on the order the file system keeps.
bool sorted_entries(const char* directory, std::vector<std::string>* names) {
    DIR* dir = opendir(directory);
    if (!dir) {
        HTTrace(HT_TRACE_ALL, "Warning..... Can't open directory %s\n", directory);
        return false;
    }
    while (const dirent* entry = readdir(dir))
        if (!never_considered(entry->d_name)) names->push_back(entry->d_name);
    closedir(dir);
    // Byte order by strcmp. Because the order is fixed, the same directory always gives the same
    // list of candidates.
    std::sort(names->begin(), names->end(),
              [](const std::string& a, const std::string& b) { return strcmp(a.c_str(), b.c_str()) < 0; });
    return true;
}

// The ".multi" ending of a name (ignoring case), or NULL.
const char* multi_suffix(const char* name) {
    // Only the last dot counts, so "doc.MULTI" yields ".MULTI", while "doc.multi.html" yields
    // NULL.
    const char* dot = strrchr(name, '.');
    return dot && HTStrCaseComp(dot, ".multi") == 0 ? dot : nullptr;
}

void free_parts(char** parts) {
    for (int i = 0; i < kParts; ++i) {
        free(parts[i]);
        parts[i] = nullptr;
    }
}

// AT_EACCESS checks read access with the effective user and group IDs, not the real ones.
bool readable(const char* name) { return faccessat(AT_FDCWD, name, R_OK, AT_EACCESS) == 0; }

void free_variants(HTList* variants) {
    HTList* cur = variants;
    while (auto* d = static_cast<HTContentDesc*>(HTList_nextObject(&cur))) HTContentDesc_free(d);
    HTList_delete(variants);
}

// A candidate that can be served: readable by the effective user, and
// accepted by the caller's check when there is one.
bool acceptable(HTRequest* request, const char* file, HTMultiCheck check) {
    if (!readable(file)) {
        HTTrace(HT_TRACE_ALL, "Multi....... %s is not readable, passed over\n", file);
        return false;
    }
    if (check && !check(request, file)) {
        HTTrace(HT_TRACE_ALL, "Multi....... %s is refused, passed over\n", file);
        return false;
    }
    return true;
}

char* best_variant(HTRequest* request, const char* path, HTMultiCheck check) {
    if (!path || !*path) return nullptr;
    HTList* variants = dir_matches(path);
    if (!variants) {
        HTTrace(HT_TRACE_ALL, "Multi....... No variants of %s\n", path);
        return nullptr;
    }
    char* best = nullptr;
    // Without a request, HTRank gets null preference lists. If HTRank returns false, no variant is
    // taken. Otherwise the first acceptable description in list order wins.
    if (HTRank(variants, request ? request->conversions : nullptr, request ? request->languages : nullptr,
               request ? request->encodings : nullptr)) {
        HTList* cur = variants;
        while (auto* d = static_cast<HTContentDesc*>(HTList_nextObject(&cur))) {
            if (acceptable(request, d->filename, check)) {
                // The name is copied because free_variants below releases the descriptions.
                best = HTStrDup(d->filename, kModule, "get_best_variant");
                break;
            }
        }
    }
    free_variants(variants);
    return best;
}

// The welcome pages of the directory, best first; the first acceptable one.
char* best_welcome(HTRequest* request, const char* path, HTMultiCheck check) {
    if (!path) return nullptr;
    // The defaults are added only on the first call, or after a reset.
    if (HTList_isEmpty(HTWelcomeNames)) {
        HTAddWelcome("Welcome.html");
        HTAddWelcome("welcome.html");
        HTAddWelcome("index.html");
    }
    std::string directory = path;
    // The trailing slash is dropped before opendir, except for the root "/", which stays as it is.
    if (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    std::vector<std::string> names;
    if (!sorted_entries(directory.c_str(), &names)) return nullptr;

    std::vector<std::pair<int, std::string>> welcomes;
    for (const std::string& name : names)
        if (int value = welcome_value(name.c_str())) welcomes.emplace_back(value, name);
    // Names with a higher welcome_value come first. Names that are not in the list have value 0
    // and were never collected.
    std::stable_sort(welcomes.begin(), welcomes.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& welcome : welcomes) {
        std::string file = std::string(path) + (strchr(path, '/') ? "/" : "") + welcome.second;
        if (acceptable(request, file.c_str(), check)) return HTStrDup(file.c_str(), kModule, "get_best_welcome");
    }
    HTTrace(HT_TRACE_ALL, "Multi....... No welcome page in %s\n", path);
    return nullptr;
}

}  // namespace

void HTAddWelcome(const char* name) {
    if (!name) return;
    if (!HTWelcomeNames) HTWelcomeNames = HTList_new();
    HTList_addObject(HTWelcomeNames, HTStrDup(name, kModule, "HTAddWelcome"));
}

void HTMulti_resetWelcomes() {
    HTList* cur = HTWelcomeNames;
    while (char* name = static_cast<char*>(HTList_nextObject(&cur))) free(name);
    HTList_delete(HTWelcomeNames);
    HTWelcomeNames = nullptr;
}

BOOL multi_match(char** required, int m, char** actual, int n) {
    // The first parts must agree in order, and at least one must. Each remaining required part
    // must then appear among the remaining actual parts, in any order. Example: {"doc","en"}
    // against {"doc","html","en"}: common is 1, and "en" is found at j=2, giving YES. {"doc","fr"}
    // against {"doc","en"} gives NO.
    if (!required || !actual || m <= 0 || n <= 0) return NO;
    int common = 0;
    while (common < m && common < n && strcmp(required[common], actual[common]) == 0) ++common;
    if (common == 0) return NO;
    for (int i = common; i < m; ++i) {
        bool found = false;
        for (int j = common; j < n && !found; ++j) found = strcmp(required[i], actual[j]) == 0;
        if (!found) return NO;
    }
    return YES;
}

HTList* dir_matches(const char* path) {
    if (!path) return nullptr;
    const char* slash = strrchr(path, '/');
    if (!slash) return nullptr;
    // The directory is everything before the last slash. For "/doc" it is empty, and "/" is opened
    // instead, so the file names below become "/name".
    std::string directory(path, slash);
    std::string base(slash + 1);
    // "doc.multi" looks for the variants of "doc".
    if (const char* multi = multi_suffix(base.c_str())) base.resize(static_cast<size_t>(multi - base.c_str()));

    std::vector<std::string> names;
    if (!sorted_entries(directory.empty() ? "/" : directory.c_str(), &names)) return nullptr;

    char* required[kParts] = {};
    // m is the number of parts of the base name.
    int m = HTSplitFilename(base.data(), required);
    HTList* variants = HTList_new();
    for (std::string& name : names) {
        // A name shorter than the base is passed over without splitting.
        if (name.size() < base.size()) continue;
        char* actual[kParts] = {};
        int n = HTSplitFilename(name.data(), actual);
        if (multi_match(required, m, actual, n)) {
            HTContentDesc* desc = HTContentDescription(actual, n);
            // Only descriptions with a content type become variants. Each variant's filename is
            // the directory joined to the entry name.
            if (desc && desc->content_type) {
                std::string file = directory + "/" + name;
                desc->filename = HTStrDup(file.c_str(), kModule, "dir_matches");
                HTList_addObject(variants, desc);
            } else {
                HTContentDesc_free(desc);
            }
        }
        // The parts of each entry are released every pass, whether or not it matched.
        free_parts(actual);
    }
    free_parts(required);
    return variants;
}

char* get_best_variant(HTRequest* request, const char* path) { return best_variant(request, path, nullptr); }

int welcome_value(const char* name) {
    if (!name) return 0;
    // Positions start at 1, so 0 can mean "not a welcome name".
    int position = 1;
    HTList* cur = HTWelcomeNames;
    while (const char* welcome = static_cast<const char*>(HTList_nextObject(&cur))) {
        if (strcmp(welcome, name) == 0) return position;
        ++position;
    }
    return 0;
}

char* get_best_welcome(const char* path) { return best_welcome(nullptr, path, nullptr); }

char* HTMulti_resolve(HTRequest* request, const char* path, struct stat* status) {
    return HTMulti_resolveChecked(request, path, status, nullptr);
}

char* HTMulti_resolveChecked(HTRequest* request, const char* path, struct stat* status, HTMultiCheck check) {
    // The empty path is rejected here, before path[strlen(path) - 1] is read.
    if (!request || !path || !*path || !status) return nullptr;
    char* chosen;
    // A path ending in '/' asks for a welcome page. A ".multi" ending always negotiates. Any other
    // path is served as it is when it exists and negotiated only when stat fails. Every returned
    // string is owned by the caller and freed with free.
    if (path[strlen(path) - 1] == '/') {
        chosen = best_welcome(request, path, check);
        if (!chosen) return nullptr;
    } else if (const char* multi = multi_suffix(path)) {
        HTTrace(HT_TRACE_ALL, "Multi....... by %s suffix\n", multi);
        chosen = best_variant(request, path, check);
        if (!chosen) {
            HTTrace(HT_TRACE_ALL, "Multi....... failed -- giving up\n");
            return nullptr;
        }
    } else {
        // On success stat has already filled status for the path itself.
        if (stat(path, status) == 0) return HTStrDup(path, kModule, "HTMulti_resolve");
        HTTrace(HT_TRACE_ALL, "AutoMulti... Can't stat %s, looking for variants\n", path);
        chosen = best_variant(request, path, check);
        if (!chosen) {
            HTTrace(HT_TRACE_ALL, "AutoMulti... failed -- giving up\n");
            return nullptr;
        }
    }
    // The chosen file is stat'ed so that status describes it and not the requested path. On
    // failure the copy is freed and NULL returned.
    if (stat(chosen, status) != 0) {
        HTTrace(HT_TRACE_ALL, "Multi....... Can't stat %s\n", chosen);
        free(chosen);
        return nullptr;
    }
    return chosen;
}
