// HTACL: reading ".kiv_acl" files.
#include "HTACL.h"

#include <cstring>
#include <string>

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
HTGroupDefinition* last_groups = nullptr;
HTAclEntry full_entry = {nullptr, nullptr};

const char* file_part(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void free_name_list(HTList* list) {
    HTList* cursor = list;
    while (char* item = static_cast<char*>(HTList_nextObject(&cursor))) ::free(item);
    HTList_delete(list);
}

// Reads the template field of the next entry; YES when it matches the file
// name. The '*' may stand for nothing, so a template more than one
// character longer than the name never matches.
BOOL template_matches(FILE* fp, const char* filename) {
    char tmplate[kTemplateMax + 1];
    BOOL cut = NO;
    HTAAFile_getField(fp, tmplate, kTemplateMax, &cut);
    if (!cut && strlen(tmplate) <= strlen(filename) + 1 && HTAA_templateMatch(tmplate, filename)) {
        HTTrace(HT_TRACE_ALL, "Info........ \"%s\" matched template \"%s\", allowed methods:", filename, tmplate);
        return YES;
    }
    HTTrace(HT_TRACE_ALL, "Info........ \"%s\" didn't match template \"%s\"\n", filename, tmplate);
    return NO;
}

// Reads the methods field into a new list of names.
HTList* read_methods(FILE* fp) {
    HTList* methods = HTList_new();
    HTAAFile_readList(fp, methods, kMethodMax);
    if (HTTraceOn()) {
        HTList* cursor = methods;
        while (const char* item = static_cast<const char*>(HTList_nextObject(&cursor)))
            HTTrace(HT_TRACE_ALL, " %s", item);
    }
    return methods;
}

// The group part of an entry is read by the lexer, the fields before it
// are not: the lexer starts afresh on the file (which the group files read
// meanwhile took it from), and names it in its messages.
void group_part(FILE* acl_file, const char* pathname) { lex_new_file(acl_file, acl_file_name(pathname)); }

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
    if (fp) lex_new_file(fp, name);
    return fp;
}

void acl_close(FILE* acl_file) {
    if (acl_file) fclose(acl_file);
}

HTGroupDefinition* HTAA_getAuthorizedGroups(FILE* acl_file, const char* pathname, HTMethod method) {
    if (!acl_file) return nullptr;
    if (!pathname || !method) {
        HTTrace(HT_TRACE_ALL, "INTERNAL.... invalid param for getAclEntry(): %s is NULL!!\n",
                pathname ? "method" : "pathname");
        return nullptr;
    }
    free_group_definition(last_groups);
    last_groups = nullptr;
    const char* filename = file_part(pathname);

    while (!feof(acl_file)) {
        int ch = getc(acl_file);
        if (ch == EOF) break;
        ungetc(ch, acl_file);
        if (template_matches(acl_file, filename)) {
            HTList* methods = read_methods(acl_file);
            BOOL allowed = HTMethod_isInList(method, methods);
            free_name_list(methods);
            if (allowed) {
                HTTrace(HT_TRACE_ALL, " METHOD OK\n");
                group_part(acl_file, pathname);
                last_groups = parse_group_body(acl_file);
                return last_groups;
            }
            HTTrace(HT_TRACE_ALL, " METHOD NOT FOUND\n");
        }
        HTAAFile_toNextRecord(acl_file);
    }
    return nullptr;
}

HTAclEntry* HTAA_getFullAclEntry(FILE* acl_file, const char* pathname) {
    if (!acl_file || !pathname) return nullptr;
    HTList_delete(full_entry.methods);
    free_group_definition(full_entry.groups);
    full_entry = {nullptr, nullptr};
    const char* filename = file_part(pathname);

    for (;;) {
        int ch = getc(acl_file);
        if (ch == EOF) return nullptr;
        ungetc(ch, acl_file);
        if (template_matches(acl_file, filename)) {
            HTList* names = read_methods(acl_file);
            HTTrace(HT_TRACE_ALL, "\n");
            full_entry.methods = HTList_new();
            // Kept as the file lists them: the last method first.
            for (int i = HTList_count(names) - 1; i >= 0; --i) {
                char* name = static_cast<char*>(HTList_objectAt(names, i));
                for (char* p = name; *p; ++p) *p = HTAsciiUpper(*p);
                HTList_addObject(full_entry.methods, HTAtom_for(name));
            }
            free_name_list(names);
            group_part(acl_file, pathname);
            full_entry.groups = parse_group_body(acl_file);
            return &full_entry;
        }
        HTAAFile_toNextRecord(acl_file);
    }
}
