// HTACL: reading ".kiv_acl" files.
#include "HTACL.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "HTAAFile.h"
#include "HTAAProt.h"
#include "HTAAUtil.h"
#include "HTAtom.h"
#include "HTGroup.h"
#include "HTString.h"

namespace {

constexpr int kTemplateMax = 255;  // longest template read
constexpr int kMethodMax = 12;     // longest method name read

std::string acl_name;  // the result of the last acl_file_name
HTAclEntry full_entry = {nullptr, nullptr};

const char* file_part(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// One entry of the open file, read whole when the file was opened.
struct Entry {
    std::string tmplate;           // empty: the entry matches nothing
    HTList* methods;               // the names as written, the last first
    HTGroupDefinition* groups;     // NULL: the entry ends a search
};

// The entries of an open file, and how far the reading has come. A file
// opened while another is open keeps its own.
struct OpenList {
    FILE* fp = nullptr;
    std::vector<Entry> entries;
    size_t next = 0;
};
std::vector<std::unique_ptr<OpenList>> open_lists;

void drop_open_list(FILE* fp) {
    for (auto it = open_lists.begin(); it != open_lists.end(); ++it) {
        if ((*it)->fp != fp) continue;
        for (Entry& entry : (*it)->entries) {
            HTList* cursor = entry.methods;
            while (char* name = static_cast<char*>(HTList_nextObject(&cursor))) ::free(name);
            HTList_delete(entry.methods);
            free_group_definition(entry.groups);
        }
        open_lists.erase(it);
        return;
    }
}

// Reads the template field of the next entry. An entry whose template no
// ':' ends is told and matches nothing; so does an empty template, and one
// that holds a blank or a ',', which is most likely a methods list whose
// ':' is missing.
std::string read_template(FILE* fp) {
    char tmplate[kTemplateMax + 1];
    BOOL cut = NO;
    const int ending = HTAAFile_getField(fp, tmplate, kTemplateMax, &cut);
    if (ending != ':') {
        if (*tmplate)
            lex_fault(fp, "Entry ignored, expecting \"template : methods : groups\":",
                      std::string("no ':' after ") + tmplate);
        return "";
    }
    if (!*tmplate) {
        lex_fault(fp, "Entry ignored, expecting \"template : methods : groups\":", "an empty template");
        return "";
    }
    if (strpbrk(tmplate, " \t,")) {
        lex_fault(fp, "Entry ignored, expecting \"template : methods : groups\":",
                  std::string("a blank or ',' in the template (is a ':' missing?): ") + tmplate);
        return "";
    }
    return cut ? std::string() : std::string(tmplate);
}

// The template matches the file name: the '*' may stand for nothing, so a
// template more than one character longer than the name never matches.
bool template_matches(const std::string& tmplate, const char* filename) {
    if (!tmplate.empty() && tmplate.size() <= strlen(filename) + 1 &&
        HTAA_templateMatch(tmplate.c_str(), filename)) {
        HTTrace(HT_TRACE_ALL, "Info........ \"%s\" matched template \"%s\"\n", filename, tmplate.c_str());
        return true;
    }
    HTTrace(HT_TRACE_ALL, "Info........ \"%s\" didn't match template \"%s\"\n", filename, tmplate.c_str());
    return false;
}

// Reads the methods field. A name that is no method is told (it admits
// nothing); so is a field that ends the line, leaving the entry without
// its groups (*whole NO).
HTList* read_methods(FILE* fp, BOOL* whole) {
    HTList* methods = HTList_new();
    HTAAFile_readList(fp, methods, kMethodMax);
    const int next = getc(fp);
    *whole = next != '\r' && next != '\n' && next != EOF;
    if (next != EOF) ungetc(next, fp);
    if (!*whole)
        lex_fault(fp, "Entry without its groups, expecting \"template : methods : groups\":", "no ':' after the methods");
    for (int i = HTList_count(methods) - 1; i >= 0; --i) {  // the list holds the last name first
        const char* item = static_cast<const char*>(HTList_objectAt(methods, i));
        std::string upper = item;
        for (char& c : upper) c = HTAsciiUpper(c);
        if (*whole && HTMethod_fromName(upper.c_str()) == METHOD_INVALID) lex_fault(fp, "Unknown method in entry:", item);
    }
    return methods;
}

// Reads every entry of the file, so that each mistake in it is told
// whichever file a request names, and once. An entry is read with the
// field reader, its group part with the lexer: the lexer starts afresh at
// each entry and names the file in its messages.
OpenList& read_entries(FILE* fp, const char* name) {
    drop_open_list(fp);
    open_lists.push_back(std::make_unique<OpenList>());
    OpenList& list = *open_lists.back();
    list.fp = fp;
    for (;;) {
        const int ch = getc(fp);
        if (ch == EOF) break;
        ungetc(ch, fp);
        lex_new_file(fp, name);
        Entry entry = {read_template(fp), nullptr, nullptr};
        if (entry.tmplate.empty()) {
            HTAAFile_toNextRecord(fp);
            list.entries.push_back(entry);
            continue;
        }
        BOOL whole = NO;
        entry.methods = read_methods(fp, &whole);
        // An entry without groups ends the search, as one whose groups
        // cannot be read does.
        if (whole)
            entry.groups = parse_group_body(fp);
        else
            HTAAFile_toNextRecord(fp);
        list.entries.push_back(entry);
    }
    return list;
}

// The entries of the file, read when it was opened (or at its first use).
OpenList& entries_of(FILE* fp, const char* pathname) {
    for (auto& list : open_lists)
        if (list->fp == fp) return *list;
    return read_entries(fp, acl_file_name(pathname));
}

}  // namespace

const char* acl_file_name(const char* path) {
    if (!path) path = "";
    const char* slash = strrchr(path, '/');
    acl_name = slash ? std::string(path, static_cast<size_t>(slash - path)) : std::string(".");
    acl_name += "/.kiv_acl";
    return acl_name.c_str();
}

FILE* acl_open(const char* path) {
    if (!path) {
        HTTrace(HT_TRACE_ALL, "INTERNAL.... Trying to open ACL with NULL param\n");
        return nullptr;
    }
    const char* name = acl_file_name(path);
    FILE* fp = fopen(name, "re");
    HTTrace(HT_TRACE_ALL, "ACL......... %s \"%s\"\n", fp ? "opened" : "no file", name);
    if (fp) read_entries(fp, name);
    return fp;
}

void acl_close(FILE* acl_file) {
    if (!acl_file) return;
    drop_open_list(acl_file);
    fclose(acl_file);
}

HTGroupDefinition* HTAA_getAuthorizedGroups(FILE* acl_file, const char* pathname, HTMethod method) {
    if (!acl_file) return nullptr;
    if (!pathname || !method) {
        HTTrace(HT_TRACE_ALL, "INTERNAL.... invalid param for getAclEntry(): %s is NULL!!\n",
                pathname ? "method" : "pathname");
        return nullptr;
    }
    OpenList& list = entries_of(acl_file, pathname);
    const char* filename = file_part(pathname);
    while (list.next < list.entries.size()) {
        const Entry& entry = list.entries[list.next++];
        if (!template_matches(entry.tmplate, filename)) continue;
        if (entry.methods && HTMethod_isInList(method, entry.methods)) {
            HTTrace(HT_TRACE_ALL, "Info........ method %s listed\n", HTMethod_name(method));
            return entry.groups;
        }
        HTTrace(HT_TRACE_ALL, "Info........ method %s not listed\n", HTMethod_name(method));
    }
    return nullptr;
}

HTAclEntry* HTAA_getFullAclEntry(FILE* acl_file, const char* pathname) {
    if (!acl_file || !pathname) return nullptr;
    HTList_delete(full_entry.methods);
    full_entry = {nullptr, nullptr};
    OpenList& list = entries_of(acl_file, pathname);
    const char* filename = file_part(pathname);
    while (list.next < list.entries.size()) {
        const Entry& entry = list.entries[list.next++];
        if (!template_matches(entry.tmplate, filename)) continue;
        full_entry.methods = HTList_new();
        // Kept as the file lists them: the last method first.
        for (int i = HTList_count(entry.methods) - 1; i >= 0; --i) {
            std::string name = static_cast<const char*>(HTList_objectAt(entry.methods, i));
            for (char& c : name) c = HTAsciiUpper(c);
            HTList_addObject(full_entry.methods, HTAtom_for(name.c_str()));
        }
        full_entry.groups = entry.groups;
        return &full_entry;
    }
    return nullptr;
}
