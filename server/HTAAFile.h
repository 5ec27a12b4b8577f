// HTAAFile: the reader of colon-separated records that password files and
// access control list files are made of. Every operation reads from an open
// file and leaves it positioned after what it consumed.
#pragma once
#include <cstdio>

#include "HTList.h"
#include "HTUtils.h"

// Reads one field (or, with is_list, one ','-separated item of a field) into
// buffer: at most max characters and a NUL, surrounding blanks and tabs
// removed; characters beyond max are dropped. Returns what ended it: ':',
// ',' (lists only), '\r', '\n' or EOF; a line end stays in the file. When
// cut is given it tells whether characters were dropped.
int HTAAFile_getItem(FILE* fp, char* buffer, BOOL is_list, int max, BOOL* cut = nullptr);
int HTAAFile_getField(FILE* fp, char* buffer, int max, BOOL* cut = nullptr);

// Adds every non-empty item of one ','-separated field to list (new strings
// of at most max characters; the last item ends up first); returns how many.
int HTAAFile_readList(FILE* fp, HTList* list, int max);

// Skips the rest of the record; a line ending in ',' continues it.
void HTAAFile_toNextRecord(FILE* fp);
