// HTGroup: group files and group bodies (the masks of protection setups and
// the group part of ACL entries), the test whether a user coming from a
// client address belongs to a body, and the test of one client against one
// address template.
#pragma once
#include <cstdio>

#include "HTAAServ.h"
#include "HTList.h"
#include "HTUtils.h"
#include "HTWild.h"

// A named group, or the unnamed body of a mask or an ACL entry.
struct HTGroupDefinition {
    char* name;       // own, or NULL
    HTList* entries;  // HTGroupEntry, owned; the items last written first
};

// One item of a body: names, addresses, or both.
struct HTGroupEntry {
    HTList* members;    // HTGroupMember, owned; NULL for an address-only item
    HTList* addresses;  // own template strings; NULL when the item has no address part
};

// One name of an item.
struct HTGroupMember {
    char* name;                // own: a user name, a group name or a keyword
    HTGroupDefinition* group;  // the definition the name refers to, not owned; or NULL
};

// Reads a body up to and including its line end; NULL after a syntax error.
HTGroupDefinition* parse_group_body(FILE* fp);
// Reads a name, ':' and a body; NULL at end of file or after a syntax error.
HTGroupDefinition* parse_group_definition(FILE* fp);
// Reads definitions until one fails; each is resolved against the earlier ones.
HTList* parse_group_file(FILE* fp);
// The definitions of a group file, read once per process; NULL when it
// cannot be read (it is tried again next time).
HTList* HTAA_readGroupFile(const char* filename);
// Points every member of the body at the definition of its name, or NULL.
void resolve_group_refs(HTGroupDefinition* group, HTList* definitions);
void free_group_definition(HTGroupDefinition* group);

// HTAA_OK, HTAA_NOT_AUTHORIZED (no name matched) or HTAA_IP_MASK (no address
// matched and no entry got as far as its names). Each definition is looked
// into once; one nested more than 32 deep, or within itself, holds no member
// (with one error-log line).
HTAAStatus group_check(HTGroupDefinition* group, const char* username, const char* ip_number,
                       const char* ip_name);

// One template against a client: its host name (lower-cased) or its dotted
// address. A template of digits, dots and '*' alone is an address template
// and is never tried against the host name.
BOOL HTIpMaskMatch(HTPattern* pattern, const char* ip_number, const char* ip_name);
// YES when a template of the list matches the client.
BOOL address_list_match(HTList* address_templates, const char* ip_number, const char* ip_name);
