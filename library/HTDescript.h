// HTDescript: the Description column of local directory listings: a short
// text per file from the directory's description file (".kiv_descript"), or
// for HTML files the document's own title.
#pragma once
#include "HTList.h"
#include "HTUtils.h"

struct HTAtom;

// The descriptions of a directory: a list of own strings "template text",
// the last line of the file first. NULL for a NULL name or when the
// directory has no readable description file (only regular files are read).
HTList* HTReadDescriptions(const char* dirname);
// Frees the entries and the list (NULL is fine).
void HTFreeDescriptions(HTList* descriptions);

// The description of one file: from the list (the last matching line of the
// file wins), else with HTML titles on and type "text/html" the file's title.
// The text belongs to the list or to HTPeekTitle; NULL when there is none.
const char* HTGetDescription(HTList* descriptions, const char* dirname, const char* filename,
                             HTAtom* type);

// The TITLE within the first 200 bytes of an HTML file, white space folded;
// valid until the next call. NULL when the file can't be read or has no
// title (only regular files are read).
const char* HTPeekTitle(const char* dirname, const char* filename);
