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
// character longer than the name never matches. An entry whose template
// no ':' ends is told and matches nothing.
BOOL template_matches(FILE* fp, const char* filename) {
    char tmplate[kTemplateMax + 1];
    BOOL cut = NO;
    const int ending = HTAAFile_getField(fp, tmplate, kTemplateMax, &cut);
    if (ending != ':') {
        if (*tmplate)
            lex_fault(fp, "Entry ignored, expecting \"template : methods : groups\":",
                      std::string("no ':' after ") + tmplate);
        return NO;
    }
    if (!cut && strlen(tmplate) <= strlen(filename) + 1 && HTAA_templateMatch(tmplate, filename)) {
        HTTrace(HT_TRACE_ALL, "Info........ \"%s\" matched template \"%s\", allowed methods:", filename, tmplate);
        return YES;
    }
    HTTrace(HT_TRACE_ALL, "Info........ \"%s\" didn't match template \"%s\"\n", filename, tmplate);
    return NO;
}

// Reads the methods field into a new list of names. A name that is no
// method is told (it admits nothing); so is a field that ends the line,
// leaving the entry without its groups (*whole NO).
HTList* read_methods(FILE* fp, BOOL* whole) {
    HTList* methods = HTList_new();
    HTAAFile_readList(fp, methods, kMethodMax);
    const int next = getc(fp);
    *whole = next != '\r' && next != '\n' && next != EOF;
    if (next != EOF) ungetc(next, fp);
    if (!*whole)
        lex_fault(fp, "Entry without its groups, expecting \"template : methods : groups\":", "no ':' after the methods");
    HTList* cursor = methods;
    while (const char* item = static_cast<const char*>(HTList_nextObject(&cursor))) {
        HTTrace(HT_TRACE_ALL, " %s", item);
        std::string upper = item;
        for (char& c : upper) c = HTAsciiUpper(c);
        if (*whole && HTMethod_fromName(upper.c_str()) == METHOD_INVALID) lex_fault(fp, "Unknown method in entry:", item);
    }
    return methods;
}

// An entry is read with the field reader, its group part with the lexer:
// the lexer starts afresh on the file at each entry (group files read
// meanwhile took it), and names it in its messages.
void lexer_on(FILE* acl_file, const char* pathname) { lex_new_file(acl_file, acl_file_name(pathname)); }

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
        lexer_on(acl_file, pathname);
        if (template_matches(acl_file, filename)) {
            BOOL whole = NO;
            HTList* methods = read_methods(acl_file, &whole);
            BOOL allowed = HTMethod_isInList(method, methods);
            free_name_list(methods);
            if (allowed) {
                HTTrace(HT_TRACE_ALL, " METHOD OK\n");
                // An entry without groups ends the search, as one whose
                // groups cannot be read does.
                last_groups = whole ? parse_group_body(acl_file) : nullptr;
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
        lexer_on(acl_file, pathname);
        if (template_matches(acl_file, filename)) {
            BOOL whole = NO;
            HTList* names = read_methods(acl_file, &whole);
            HTTrace(HT_TRACE_ALL, "\n");
            full_entry.methods = HTList_new();
            // Kept as the file lists them: the last method first.
            for (int i = HTList_count(names) - 1; i >= 0; --i) {
                char* name = static_cast<char*>(HTList_objectAt(names, i));
                for (char* p = name; *p; ++p) *p = HTAsciiUpper(*p);
                HTList_addObject(full_entry.methods, HTAtom_for(name));
            }
            free_name_list(names);
            full_entry.groups = whole ? parse_group_body(acl_file) : nullptr;
            return &full_entry;
        }
        HTAAFile_toNextRecord(acl_file);
    }
}
