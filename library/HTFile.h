// HTFile: local files. Keeps the suffix table that binds file-name suffixes
// to a content type, encoding, language and quality, describes files by
// their suffixes, maps addresses to local file names, and is the "file"
// access protocol: loading a local document (with negotiation and directory
// listings, else a retry over FTP for another host) and storing one.
#pragma once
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

// Forgets every binding and empties the two fixed records, so that the next
// lookup fills the table again through the host's HTSuffixInit: for tests,
// and for starting over after a configuration change.
void HTFile_resetSuffixes();

// The suffix registered for a format (for the names of saved and cached
// copies); "" when none is registered.
const char* HTFileSuffix(HTAtom* rep);
// The quality of the newest binding whose suffix ends the name (compared
// with case); 0.3 when none does.
float HTFileValue(const char* filename);

// Names and descriptions.
BOOL HTIsDelimiter(char c);
// Splits a name into its base and suffix parts (new strings; index.html.en
// gives index, .html and .en): at most 15 parts into an array of 16 entries
// that the caller has zeroed and later frees. The number of parts.
int HTSplitFilename(char* filename, char** parts);
// The description gathered from the suffix parts (the last one first, later
// ones winning); NULL for fewer than two parts or an unbound last suffix.
HTContentDesc* HTContentDescription(char** parts, int count);
// The content type of a file name; encoding and language (when given)
// receive the name's encoding ("binary" when none) and language.
HTAtom* HTFileFormat(const char* filename, HTAtom** encoding, HTAtom** language);

// The local file name of an address (a new string). The address's path is
// unescaped once; NULL when the result would hold a ".." segment or a NUL
// byte, and for a NULL address.
char* HTLocalName(const char* address);
// The address of a local file (a new string).
char* KIV_nameOfFile(const char* filename);
// The name of the cache file for an address (a new string); NULL when the
// address holds a ".." segment, which would lead out of the cache root.
char* HTCacheFileName(const char* address);
// Whether the file exists and its owner may write it.
BOOL HTEditable(const char* filename);

// The "file" protocol. HTLoadFile loads the anchor's physical address into
// the request's output: a ".multi" name through negotiation, a directory
// through HTBrowseDirectory, a file through the stream stack (an editable
// one adds "PUT" to the anchor's methods). A file that cannot be opened is
// an error here; on another host it is retried over FTP (the address
// becomes "ftp:..."): the retry starts with a clear error stack, and only
// when it fails do its entries stand above an HTErr_FileToFTP entry and the
// local attempt's. A name that HTLocalName
// refuses gives an HTErr_Forbidden entry and HT_ERROR, with no retry.
// HT_BAD_ARGUMENT without request, anchor or physical address.
int HTLoadFile(HTRequest* request);
// A FileWriter on the local file of the anchor's physical address (else
// its address); with HTTakeBackup an existing file is first renamed to
// ",name" beside it. NULL, with an error entry, when the name is refused
// or the file cannot be opened for writing.
HTStream* HTFileSaveStream(HTRequest* request);
