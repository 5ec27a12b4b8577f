// HTFWriter: the streams that end a chain in a file (file writer, saving a
// document locally, the cache writer), the shared black hole, the converters
// that presentation records refer to, the names of saved and cached copies,
// and the list of cached copies.
#pragma once
#include "HTAccess.h"
#include "HTAnchor.h"
#include "HTAtom.h"
#include "HTFormat.h"
#include "HTList.h"
#include "HTStream.h"

#include <cstdio>
#include <ctime>

// A locally kept copy of a loaded document. Every item is in its anchor's
// cacheItems list and in the library-wide list HTCacheItems.
struct HTCacheItem {
    HTParentAnchor* anchor;
    HTAtom* format;
    char* file_name;    // owned
    time_t load_time;   // when the copy was started
    time_t load_delay;  // seconds spent writing the copy
};

extern HTList* HTCacheItems;  // NULL until the first item
extern int HTCacheLimit;      // 100

// Takes the item out of `list`, its anchor's list and the global list,
// removes its file and frees it.
void HTCacheItem_remove(HTList* list, HTCacheItem* item);
void HTCacheItem_removeAll(HTList* list);
void HTCacheItem_clearAll();
// Makes room for one more item in `list`.
void HTCacheItem_limit(HTList* list);

// The shared stream (class "BlackHole") that swallows everything; it lives
// for the whole process, and free and abort leave it alone.
HTStream* HTBlackHole();

// A FileWriter (class "FileWriter") on an open file; NULL when fp is NULL.
// Unless leave_open, the file is closed when the stream ends. After a failed
// write the stream drops all further data.
HTStream* HTFWriter_new(FILE* fp, BOOL leave_open);

// A FileWriter on the file `file_name`, open as fp, that runs an end command
// through the shell when it is freed (and then removes the file when
// remove_on_close is set). The command is built by HTFWriter_endCommand from
// the program's own command text and the file name. NULL when fp is NULL.
HTStream* HTFWriter_newExecuting(FILE* fp, const char* file_name, const char* command,
                                 BOOL remove_on_close);

// A new shell command: `command` (the program's own text) with each "%s"
// replaced by the file name in single quotes (an embedded quote becomes
// '\''), or with the quoted name appended after a blank when there is no
// "%s". NULL when either is NULL.
char* HTFWriter_endCommand(const char* command, const char* file_name);

// Converters (the HTConverter signature).
// Returns output_stream unchanged.
HTStream* HTPassThrough(HTRequest* request, void* param, HTAtom* input_format,
                        HTAtom* output_format, HTStream* output_stream);
// The converter of every presentation record: it builds no stream (NULL).
HTStream* HTSaveAndExecute(HTRequest* request, void* param, HTAtom* input_format,
                           HTAtom* output_format, HTStream* output_stream);
// Saves the document into a file whose name the user gives.
HTStream* SaveLocally(HTRequest* request, void* param, HTAtom* input_format,
                      HTAtom* output_format, HTStream* output_stream);
// Writes the document into a new file in HTCacheDir and records a cache item.
HTStream* CacheWriter(HTRequest* request, void* param, HTAtom* input_format,
                      HTAtom* output_format, HTStream* output_stream);
// Hands a cached copy to the request's save_callback: at once when the
// request has a cache item, else through a new CacheWriter.
HTStream* HTSaveAndCallback(HTRequest* request, void* param, HTAtom* input_format,
                            HTAtom* output_format, HTStream* output_stream);

// A new name for a copy of `address` in `directory` that does not exist yet
// (a dangling link counts as existing), or NULL. With limit 0 the name is
// the address's last segment without its extension, then the suffix, then
// ".1", ".2" or ".3" if needed; with a limit the segment's hash modulo limit,
// zero-padded to the limit's digits, "-" and the process id, then the suffix.
// A suffix (even an empty one) adds a "." unless it starts with one.
char* HTFWriter_filename(const char* directory, const char* address, const char* suffix,
                         unsigned limit);
