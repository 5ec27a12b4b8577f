// HTMulti: chooses the file that answers a local path: the welcome page of
// a directory, or, for a ".multi" name or a name that does not exist, the
// best readable variant (the name with further suffixes) in its directory
// for what the request accepts.
#pragma once
#include <sys/stat.h>

#include "HTAccess.h"
#include "HTList.h"
#include "HTUtils.h"

// Welcome-page names (own copies), newest first; NULL until the first is
// added. Empty at the first directory lookup, it gets "Welcome.html",
// "welcome.html" and "index.html", in that order.
extern HTList* HTWelcomeNames;

void HTAddWelcome(const char* name);  // NULL does nothing
// Forgets every welcome name, so that the built-in ones apply again until
// names are added: for tests, and for re-reading the configuration.
void HTMulti_resetWelcomes();

// Whether a directory entry (split into its suffix parts) is a variant of
// the requested name: the same base, and every further requested part
// somewhere among the entry's further parts.
BOOL multi_match(char** required, int m, char** actual, int n);
// The variants of a path (HTContentDesc with full file names, only those
// with a content type), from the directory entries sorted by name; a
// ".multi" ending of the path is left out. NULL when the path has no '/' or
// the directory cannot be read.
HTList* dir_matches(const char* path);
// The best variant of a path that the effective user can read (a new
// string), or NULL.
char* get_best_variant(HTRequest* request, const char* path);
// The place of a name in HTWelcomeNames counted from the newest (1), 0 when
// it is not there: the name added first is worth most.
int welcome_value(const char* name);
// The best welcome page in the directory `path` (which ends in '/') that the
// effective user can read, as path + "/" + name (a new string), or NULL.
char* get_best_welcome(const char* path);
// The file to serve for a local path (a new string), with status filled by
// stat(); NULL when there is none.
char* HTMulti_resolve(HTRequest* request, const char* path, struct stat* status);

// Decides whether a candidate file (a variant or a welcome page) may answer
// the request; a candidate it refuses is passed over like an unreadable one.
typedef BOOL (*HTMultiCheck)(HTRequest* request, const char* filename);
// HTMulti_resolve where every variant and welcome page chosen must also pass
// check (none when NULL). A name that exists as it is asked for is not a
// candidate: it is returned without the check.
char* HTMulti_resolveChecked(HTRequest* request, const char* path, struct stat* status, HTMultiCheck check);
