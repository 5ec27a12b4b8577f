// HTACL: per-directory access control lists. A ".kiv_acl" file in a
// directory says, per file name template, which methods which groups, users
// and client addresses may use on the files of that directory.
#pragma once
#include <cstdio>

#include "HTAccess.h"
#include "HTList.h"
#include "HTUtils.h"

struct HTGroupDefinition;

// One whole entry of an ACL file.
struct HTAclEntry {
    HTList* methods;            // HTAtom: the upper-cased method names
    HTGroupDefinition* groups;  // the group part
};

// The ACL file name for the directory of path ("./.kiv_acl" without '/');
// the string belongs to the module and is valid until the next call.
const char* acl_file_name(const char* path);
// Opens the ACL file of the path's directory for reading; NULL when none.
FILE* acl_open(const char* path);
void acl_close(FILE* acl_file);

// The group part of the next entry, from the file's current position on,
// whose template matches the path's file name and whose methods list the
// method; NULL when no further entry matches. Valid while the file is open.
// Every entry of the file is read, and each mistake in it logged, when
// acl_open opens it.
HTGroupDefinition* HTAA_getAuthorizedGroups(FILE* acl_file, const char* pathname, HTMethod method);
// The next entry whose template matches the path's file name, whatever its
// methods; NULL at the end. Valid until the next call.
HTAclEntry* HTAA_getFullAclEntry(FILE* acl_file, const char* pathname);
