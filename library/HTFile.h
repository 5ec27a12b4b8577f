// HTFile: local files. Keeps the suffix table that binds file-name suffixes
// to a content type, encoding, language and quality, describes files by
// their suffixes, maps addresses to local file names, and is the "file"
// access protocol: loading a local document (with negotiation and directory
// listings, else a retry over FTP for another host) and storing one.
#pragma once
#include <sys/stat.h>

#include "HTAccess.h"
#include "HTAtom.h"
#include "HTList.h"
#include "HTStream.h"
#include "HTUtils.h"

// One suffix binding.
struct HTSuffix {
    char* suffix;        // owned: with its leading delimiter (".html"), or "*" / "*.*"
    HTAtom* rep;         // content type, or NULL
    HTAtom* encoding;    // content encoding (lower case), or NULL
    HTAtom* language;    // content language, or NULL
    float quality;
};

// The description of one file's content; one variant of a document. Made
// with the malloc family; the owner frees filename and the record.
struct HTContentDesc {
    char* filename;  // owned, or NULL
    HTAtom* content_type;
    HTAtom* content_language;
    HTAtom* content_encoding;
    float quality;
};

// The suffix bindings, newest first; NULL until the first registration. The
// records for names without a suffix ("*") and with unknown suffixes ("*.*")
// are kept apart from the list.
extern HTList* HTSuffixes;

extern const char* HTSuffixDelimiters;  // ".,_": each starts a new suffix part
extern BOOL HTSuffixCaseSense;          // NO: suffixes are compared ignoring case
extern BOOL HTTakeBackup;               // YES: keep the old version as ",name"
extern const char* HTNetPrefix;         // "/Net/": where other hosts' files are mounted
extern const char* HTCacheRoot;         // "/tmp/Q7_Cache_"

// The suffix table. HTSetSuffix finds or makes the binding of a suffix
// (exact comparison; "*" and "*.*" select the two fixed records) and sets
// what is given; NULL arguments keep the old values, the quality is always
// replaced.
void HTSetSuffix(const char* suffix, const char* representation, const char* encoding,
                 const char* language, float quality);
void HTAddType(const char* suffix, const char* representation, const char* encoding, float quality);
void HTAddEncoding(const char* suffix, const char* encoding, float quality);
void HTAddLanguage(const char* suffix, const char* language, float quality);

// The binding of a suffix (exact comparison), or the fixed record for "*"
// or "*.*"; NULL when the suffix is not bound.
const HTSuffix* HTSuffix_find(const char* suffix);

// Makes the look-up table of the bindings now (a program that forks makes
// it once for all its children); it is otherwise made by the first look-up
// after a binding was added or HTSuffixCaseSense changed.
void HTFile_indexSuffixes();

// Forgets every binding and empties the two fixed records, so that the next
// lookup fills the table again through the host's HTSuffixInit: for tests,
// and for starting over after a configuration change.
void HTFile_resetSuffixes();

// The suffix registered for a format (for the names of saved and cached
// copies); "" when none is registered.
const char* HTFileSuffix(HTAtom* rep);
// The quality of the newest binding whose suffix ends the name (compared
// with case); 0.3 when none does. Only the tests call it.
float HTFileValue(const char* filename);

// Names and descriptions.
BOOL HTIsDelimiter(char c);
// Splits a name into its base and suffix parts (new strings; index.html.en
// gives index, .html and .en): at most 15 parts into an array of 16 entries
// that the caller has zeroed and later frees; a name of more parts gives its
// first part and its last 14 suffixes. The number of parts.
int HTSplitFilename(char* filename, char** parts);
// The description gathered from the suffix parts (the last one first, later
// ones winning); NULL for fewer than two parts or an unbound last suffix.
HTContentDesc* HTContentDescription(char** parts, int count);
// Frees a description with its file name; NULL is ignored.
void HTContentDesc_free(HTContentDesc* desc);
// The content type of a file name; encoding and language (when given)
// receive the name's encoding ("binary" when none) and language.
HTAtom* HTFileFormat(const char* filename, HTAtom** encoding, HTAtom** language);

// The local file name of an address (a new string), from its one parse
// (the host in its one form, never user information). The address's path
// is unescaped once; NULL when the result would hold a ".." segment or a
// NUL byte, for an address that does not fit, and for a NULL address.
char* HTLocalName(const char* address);
// The address of a local file (a new string).
char* KIV_nameOfFile(const char* filename);
// The name of the cache file for an address (a new string), named by the
// scheme, host and port and path of its one parse; NULL when the address
// does not fit or holds a ".." segment, which would lead out of the cache
// root.
char* HTCacheFileName(const char* address);
// Whether the file exists and its owner may write it.
BOOL HTEditable(const char* filename);

// Steps of loading a local file that every build of HTLoadFile shares.
// HTFile_localName: the local file name of the address (a new string) with
// its format, the request's encoding and language set from its suffixes;
// NULL with an HTErr_Forbidden entry when the name is refused.
char* HTFile_localName(HTRequest* request, const char* address, HTAtom** format);
// Opens a local document for reading without ever blocking: only a regular
// file opens (a directory fails with EISDIR, a FIFO or device with EACCES,
// and a socket cannot be opened at all: ENXIO), with the "fopen" system
// error on the request's stack otherwise. The status of the file opened
// goes to HTFile_openedHook when one is set. The file is unbuffered: it is
// read in large blocks.
FILE* HTFile_open(HTRequest* request, const char* name);
// Hears the status of each document HTFile_open opens: the file as
// it will be read, which a server takes the reply's length and date from.
extern void (*HTFile_openedHook)(HTRequest* request, const struct stat* status);
// Passes an opened file through the stream stack and closes it (an editable
// file adds "PUT" to the anchor's methods). HTParseFile's result.
int HTFile_loadOpened(HTRequest* request, HTAtom* format, FILE* fp, const char* name);
// A program that examined a local file a moment ago (a server deciding on a
// document) hands its status over: the next load of that very name uses it
// rather than examining the file again, until the status is changed or
// forgotten (NULL).
void HTFile_setKnownStatus(const char* name, const struct stat* status);
// stat() of a name, or the status handed over for it.
int HTFile_status(const char* name, struct stat* status);
// Puts an HTErr_Forbidden entry for the address (decoded) on the stack.
void HTFile_refuse(HTRequest* request, const char* address, const char* where);
// Whether the address names this host: no host, or the full host name
// (the host of its one parse). NO for an address that does not fit.
BOOL HTFile_onThisHost(const char* address);
// Loads the file address of another host again over FTP: an HTErr_FileToFTP
// entry, the anchor's physical address made "ftp:...", and HTLoad with a
// clear stack. After a failure the earlier entries stay under the retry's;
// after a success they are dropped. The result of the retry.
int HTFile_retryOverFTP(HTRequest* request, const char* address);

// The "file" protocol. HTLoadFile loads the anchor's physical address into
// the request's output: a ".multi" name through negotiation, a directory
// through HTBrowseDirectory, a file through the stream stack (an editable
// one adds "PUT" to the anchor's methods). A file that cannot be opened is
// an error here; on another host it is retried over FTP (the address
// becomes "ftp:..."): the retry starts with a clear error stack, and only
// when it fails do its entries stand above an HTErr_FileToFTP entry and the
// local attempt's. A name that HTLocalName
// refuses gives an HTErr_Forbidden entry and HT_ERROR, with no retry.
// HT_BAD_ARGUMENT without request, anchor or physical address. Each program
// links one build of it; this is the library's.
int HTLoadFile(HTRequest* request);
// A FileWriter on the local file of the anchor's physical address (else
// its address); with HTTakeBackup an existing file is first renamed to
// ",name" beside it. NULL, with an error entry, when the name is refused
// or the file cannot be opened for writing.
HTStream* HTFileSaveStream(HTRequest* request);
