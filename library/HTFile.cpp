// HTFile: the suffix table, file descriptions, local names and the "file"
// access protocol.
#include "HTFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HTAnchor.h"
#include "HTError.h"
#include "HTFWriter.h"
#include "HTFormat.h"
#include "HTHostHooks.h"
#include "HTParse.h"
#include "HTString.h"
#include "HTTCP.h"

HTList* HTSuffixes = nullptr;
const char* HTSuffixDelimiters = ".,_";
BOOL HTSuffixCaseSense = NO;
BOOL HTTakeBackup = YES;
const char* HTNetPrefix = "/Net/";
const char* HTCacheRoot = "/tmp/Q7_Cache_";

namespace {

constexpr const char* kModule = "HTFile.c";
constexpr int kMaxParts = 15;  // the parts array has one more entry

char no_suffix_name[] = "*";
char unknown_suffix_name[] = "*.*";
// Names without any '.', and names whose suffixes are not bound.
HTSuffix no_suffix = {no_suffix_name, nullptr, nullptr, nullptr, 1.0f};
HTSuffix unknown_suffix = {unknown_suffix_name, nullptr, nullptr, nullptr, 1.0f};

// Lookups fill the table from the host's built-in one while it is empty.
void ensure_table() {
    if (!HTSuffixes) HTSuffixInit();
}

HTSuffix* find_exact(const char* suffix) {
    HTList* cur = HTSuffixes;
    while (auto* s = static_cast<HTSuffix*>(HTList_nextObject(&cur)))
        if (strcmp(s->suffix, suffix) == 0) return s;
    return nullptr;
}

// The newest binding of a suffix part, with or without case as set.
HTSuffix* find_binding(const char* part) {
    HTList* cur = HTSuffixes;
    while (auto* s = static_cast<HTSuffix*>(HTList_nextObject(&cur))) {
        bool same = HTSuffixCaseSense ? strcmp(s->suffix, part) == 0 : HTStrCaseComp(s->suffix, part) == 0;
        if (same) return s;
    }
    return nullptr;
}

char* copy_of(const std::string& s, const char* label) { return HTStrDup(s.c_str(), kModule, label); }

// The number of bytes HTUnEscape makes of s: a '%' with two characters
// after it gives one byte. A shorter result after decoding means that a
// NUL byte was decoded.
size_t decoded_length(const char* s) {
    size_t n = 0;
    for (const char* p = s; *p; ++n) p += (*p == '%' && p[1]) ? (p[2] ? 3 : 2) : 1;  // as HTUnEscape reads
    return n;
}

// Decodes s in place; false when the decoding produced a NUL byte.
bool unescape_once(char* s) {
    size_t want = decoded_length(s);
    HTUnEscape(s);
    return strlen(s) == want;
}

// Whether one of the '/'-separated segments of s is "..".
bool has_parent_segment(const std::string& s) {
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find('/', start);
        if (end == std::string::npos) end = s.size();
        if (s.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

bool is_this_host(const char* host) {
    const char* me = HTGetHostName();
    return me && HTStrCaseComp(host, me) == 0;
}

// An owned copy of an address with its escapes decoded, for error entries.
char* unescaped_copy(const char* address) {
    char* copy = HTStrDup(address, kModule, "HTLoadFile");
    HTUnEscape(copy);
    return copy;
}

void push_refused(HTRequest* request, const char* address, const char* where) {
    char* text = unescaped_copy(address);
    HTErrorAdd(request, HTSev_Fatal, NO, HTErr_Forbidden, text, static_cast<int>(strlen(text)), where);
    free(text);
}

void allow_put(HTParentAnchor* anchor) {
    HTAtom* put = HTAtom_for("PUT");
    HTList* methods = HTAnchor_methods(anchor);
    if (HTList_indexOf(methods, put) < 0) HTList_addObject(methods, put);
}

// Puts the entries of `older` under those of the request's stack, renumbering
// the newer ones so that every handle stays unique.
void restack_under(HTRequest* request, HTList* older) {
    if (!older) return;
    HTList* newer = request->error_stack;
    request->error_stack = older;
    if (!newer) return;
    auto* top = static_cast<HTErrorInfo*>(HTList_objectAt(older, 0));
    int base = top ? top->handle + 1 : 0;
    // The newer list holds newest first: add from its oldest on.
    for (int i = HTList_count(newer) - 1; i >= 0; --i) {
        auto* info = static_cast<HTErrorInfo*>(HTList_objectAt(newer, i));
        info->handle += base;
        HTList_addObject(older, info);
    }
    HTList_delete(newer);
}

}  // namespace

// ---------------------------------------------------------------------------
// Steps of loading a local file, shared by every build of HTLoadFile

char* HTFile_localName(HTRequest* request, const char* address, HTAtom** format) {
    char* name = HTLocalName(address);
    if (!name) {
        HTTrace(HT_TRACE_PROT, "HTLoadFile.. Refused local name for `%s'\n", address);
        HTFile_refuse(request, address, "HTLoadFile");
        return nullptr;
    }
    *format = HTFileFormat(name, &request->content_encoding, &request->content_language);
    HTTrace(HT_TRACE_PROT, "HTLoadFile.. Accessing local file system.\n");
    return name;
}

FILE* HTFile_open(HTRequest* request, const char* name) {
    FILE* fp = fopen(name, "rb");
    if (fp) {
        // A directory may open for reading; it is no document.
        struct stat status;
        if (fstat(fileno(fp), &status) == 0 && S_ISDIR(status.st_mode)) {
            fclose(fp);
            fp = nullptr;
            errno = EISDIR;
        }
    }
    if (!fp) HTErrorSys(request, HTSev_Fatal, NO, "fopen");
    return fp;
}

int HTFile_loadOpened(HTRequest* request, HTAtom* format, FILE* fp, const char* name) {
    HTTrace(HT_TRACE_PROT, "HTLoadFile.. Opened `%s' on local file system\n", name);
    if (HTEditable(name)) allow_put(request->anchor);
    int status = HTParseFile(format, fp, request);
    fclose(fp);
    return status;
}

void HTFile_refuse(HTRequest* request, const char* address, const char* where) {
    push_refused(request, address, where);
}

BOOL HTFile_onThisHost(const char* address) {
    char* host = HTParse(address, "", PARSE_HOST);
    const char* me = HTGetHostName();
    bool local = !*host || (me && strcmp(host, me) == 0);
    free(host);
    return local ? YES : NO;
}

int HTFile_retryOverFTP(HTRequest* request, const char* address) {
    char* masked = HTMaskPassword(address);
    char* text = unescaped_copy(masked);
    free(masked);
    HTErrorAdd(request, HTSev_Fatal, NO, HTErr_FileToFTP, text, static_cast<int>(strlen(text)), "HTLoadFile");
    free(text);
    const char* rest = strncmp(address, "file:", 5) == 0 ? address + 5 : address;
    std::string ftp = std::string("ftp:") + rest;
    HTAnchor_setPhysical(request->anchor, ftp.c_str());

    // The retry starts with a clear stack (a loader refuses a request that
    // carries errors); when it fails, the local attempt's entries stay
    // under its own, and when it succeeds they are dropped.
    HTList* local_errors = request->error_stack;
    request->error_stack = nullptr;
    // The server's override would turn the address back into the file one
    // (and loop); the retry resolves the FTP address itself.
    char* server_physical = HTServerPhysical;
    HTServerPhysical = nullptr;
    int status = HTLoad(request, YES);
    HTServerPhysical = server_physical;
    if (status < 0) {
        restack_under(request, local_errors);
    } else {
        HTList* retry_errors = request->error_stack;
        request->error_stack = local_errors;
        HTErrorFree(request);
        request->error_stack = retry_errors;
    }
    return status;
}

// ---------------------------------------------------------------------------
// The suffix table

void HTSetSuffix(const char* suffix, const char* representation, const char* encoding,
                 const char* language, float quality) {
    if (!suffix) {
        HTTrace(HT_TRACE_ALL, "HTSetSuffix. Bad argument\n");
        return;
    }
    HTSuffix* s;
    if (strcmp(suffix, "*") == 0) {
        s = &no_suffix;
    } else if (strcmp(suffix, "*.*") == 0) {
        s = &unknown_suffix;
    } else {
        s = find_exact(suffix);
        if (!s) {
            s = static_cast<HTSuffix*>(HTCalloc(sizeof(HTSuffix), kModule, "HTSetSuffix"));
            s->suffix = HTStrDup(suffix, kModule, "HTSetSuffix");
            if (!HTSuffixes) HTSuffixes = HTList_new();
            HTList_addObject(HTSuffixes, s);
        }
    }
    if (representation) s->rep = HTAtom_for(representation);
    if (language) s->language = HTAtom_for(language);
    if (encoding) {
        char* lower = HTStrDup(encoding, kModule, "HTSetSuffix");
        for (char* p = lower; *p; ++p) *p = HTAsciiLower(*p);
        s->encoding = HTAtom_for(lower);
        free(lower);
    }
    s->quality = quality;
}

void HTAddType(const char* suffix, const char* representation, const char* encoding, float quality) {
    HTSetSuffix(suffix, representation, encoding, nullptr, quality);
}

void HTAddEncoding(const char* suffix, const char* encoding, float quality) {
    HTSetSuffix(suffix, nullptr, encoding, nullptr, quality);
}

void HTAddLanguage(const char* suffix, const char* language, float quality) {
    HTSetSuffix(suffix, nullptr, nullptr, language, quality);
}

const HTSuffix* HTSuffix_find(const char* suffix) {
    if (!suffix) return nullptr;
    ensure_table();
    if (strcmp(suffix, "*") == 0) return &no_suffix;
    if (strcmp(suffix, "*.*") == 0) return &unknown_suffix;
    return find_exact(suffix);
}

void HTFile_resetSuffixes() {
    HTList* cur = HTSuffixes;
    while (auto* s = static_cast<HTSuffix*>(HTList_nextObject(&cur))) {
        free(s->suffix);
        free(s);
    }
    HTList_delete(HTSuffixes);
    HTSuffixes = nullptr;
    for (HTSuffix* s : {&no_suffix, &unknown_suffix}) {
        s->rep = s->encoding = s->language = nullptr;
        s->quality = 1.0f;
    }
}

const char* HTFileSuffix(HTAtom* rep) {
    ensure_table();
    if (!rep) return "";
    HTList* cur = HTSuffixes;
    while (auto* s = static_cast<HTSuffix*>(HTList_nextObject(&cur)))
        if (s->rep == rep) return s->suffix;
    return "";
}

float HTFileValue(const char* filename) {
    ensure_table();
    float value = 0.3f;
    if (filename) {
        size_t length = strlen(filename);
        HTList* cur = HTSuffixes;
        while (auto* s = static_cast<HTSuffix*>(HTList_nextObject(&cur))) {
            size_t n = strlen(s->suffix);
            if (n <= length && strcmp(filename + length - n, s->suffix) == 0) {
                value = s->quality;
                break;
            }
        }
    }
    HTTrace(HT_TRACE_ALL, "File Value.. Value of %s is %.3f\n", filename ? filename : "(null)", value);
    return value;
}

// ---------------------------------------------------------------------------
// Names and descriptions

BOOL HTIsDelimiter(char c) { return c && strchr(HTSuffixDelimiters, c) ? YES : NO; }

int HTSplitFilename(char* filename, char** parts) {
    if (!filename || !parts) return 0;
    int count = 0;
    const char* start = filename;
    while (*start && count < kMaxParts) {
        const char* end = start + 1;
        while (*end && !HTIsDelimiter(*end)) ++end;
        size_t length = static_cast<size_t>(end - start);
        char* part = static_cast<char*>(HTMalloc(length + 1, kModule, "HTSplitFilename"));
        memcpy(part, start, length);
        part[length] = '\0';
        parts[count++] = part;
        start = end;
    }
    free(parts[count]);
    parts[count] = nullptr;
    return count;
}

namespace {

HTContentDesc* describe_parts(char** parts, int count) {
    if (!parts || count < 2) return nullptr;
    if (count > kMaxParts) count = kMaxParts;
    auto* desc = static_cast<HTContentDesc*>(HTCalloc(sizeof(HTContentDesc), kModule, "HTContentDescription"));
    desc->quality = 1.0f;
    for (int i = count - 1; i >= 1; --i) {
        HTSuffix* s = parts[i] ? find_binding(parts[i]) : nullptr;
        if (!s) {
            if (i == count - 1) {
                HTContentDesc_free(desc);
                return nullptr;
            }
            break;
        }
        if (!desc->content_type) desc->content_type = s->rep;
        if (!desc->content_encoding) desc->content_encoding = s->encoding;
        if (!desc->content_language) desc->content_language = s->language;
        if (s->quality > 1e-7f) desc->quality *= s->quality;
    }
    return desc;
}

}  // namespace

void HTContentDesc_free(HTContentDesc* desc) {
    if (!desc) return;
    free(desc->filename);
    free(desc);
}

HTContentDesc* HTContentDescription(char** parts, int count) {
    if (!parts || count < 2) return nullptr;
    ensure_table();
    return describe_parts(parts, count);
}

HTAtom* HTFileFormat(const char* filename, HTAtom** encoding, HTAtom** language) {
    if (!filename) return HTAtom_for("application/octet-stream");
    ensure_table();
    char* parts[kMaxParts + 1] = {};
    int count = HTSplitFilename(const_cast<char*>(filename), parts);  // only read
    HTContentDesc* desc = describe_parts(parts, count);
    for (int i = 0; i < count; ++i) free(parts[i]);

    HTAtom* type;
    HTAtom* enc;
    HTAtom* lang;
    if (desc) {
        type = desc->content_type;
        enc = desc->content_encoding;
        lang = desc->content_language;
        HTContentDesc_free(desc);
    } else {
        const HTSuffix* s = !strchr(filename, '.') ? &no_suffix : unknown_suffix.rep ? &unknown_suffix : &no_suffix;
        type = s->rep;
        enc = s->encoding;
        lang = s->language;
    }
    if (!enc) enc = HTAtom_for("binary");
    if (!type) type = HTAtom_for("application/octet-stream");
    if (encoding) *encoding = enc;
    if (language) *language = lang;
    return type;
}

char* HTLocalName(const char* address) {
    if (!address) {
        HTTrace(HT_TRACE_ALL, "HTLocalName. Bad argument\n");
        return nullptr;
    }
    char* access = HTParse(address, "", PARSE_ACCESS);
    char* host = HTParse(address, "", PARSE_HOST);
    char* path = HTParse(address, "", PARSE_PATH | PARSE_PUNCTUATION);
    bool path_ok = unescape_once(path);

    std::string result;
    bool refused;
    if (HTServerPhysical && !*access) {
        char* physical = HTStrDup(HTServerPhysical, kModule, "HTLocalName");
        refused = !unescape_once(physical);
        result = physical;
        free(physical);
        refused = refused || has_parent_segment(result);
    } else if (strcmp(access, "file") == 0) {
        if (!*host || HTStrCaseComp(host, "localhost") == 0 || is_this_host(host))
            result = path;
        else
            result = std::string(HTNetPrefix) + host + path;
        refused = !path_ok || has_parent_segment(std::string("/") + host + path);
    } else {
        const char* home = getenv("HOME");
        result = std::string(home ? home : "/tmp") + "/KIV/" + access + "/" + host + path;
        refused = !path_ok || has_parent_segment(std::string("/") + access + "/" + host + path);
    }
    free(access);
    free(host);
    free(path);
    if (refused) {
        HTTrace(HT_TRACE_ALL, "HTLocalName. Refused `%s'\n", address);
        return nullptr;
    }
    HTTrace(HT_TRACE_ALL, "HTLocalName. `%s' is the local file `%s'\n", address, result.c_str());
    return copy_of(result, "HTLocalName");
}

char* KIV_nameOfFile(const char* filename) {
    if (!filename) return nullptr;
    size_t prefix = strlen(HTNetPrefix);
    std::string address;
    if (strncmp(filename, HTNetPrefix, prefix) == 0) {
        address = std::string("file://") + (filename + prefix);
    } else {
        const char* me = HTGetHostName();
        address = std::string("file://") + (me ? me : "") + filename;
    }
    return copy_of(address, "KIV_nameOfFile");
}

char* HTCacheFileName(const char* address) {
    if (!address) return nullptr;
    char* access = HTParse(address, "", PARSE_ACCESS);
    char* host = HTParse(address, "", PARSE_HOST);
    char* path = HTParse(address, "", PARSE_PATH | PARSE_PUNCTUATION);
    std::string tail = std::string("/") + access + "/" + host + path;
    free(access);
    free(host);
    free(path);
    // The address comes from outside: a ".." segment must not lead out of
    // the cache root.
    if (has_parent_segment(tail)) return nullptr;
    return copy_of(std::string(HTCacheRoot) + "/KIV" + tail, "HTCacheFileName");
}

BOOL HTEditable(const char* filename) {
    struct stat status;
    if (!filename || stat(filename, &status) != 0) return NO;
    return (status.st_mode & S_IWUSR) ? YES : NO;
}

// ---------------------------------------------------------------------------
// The "file" protocol

HTStream* HTFileSaveStream(HTRequest* request) {
    if (!request || !request->anchor) {
        HTTrace(HT_TRACE_PROT, "HTFileSave.. Called with bad argument\n");
        return nullptr;
    }
    const char* address = HTAnchor_physical(request->anchor);
    if (!address || !*address) address = request->anchor->address;
    char* name = HTLocalName(address);
    if (!name) {
        push_refused(request, address ? address : "", "HTFileSaveStream");
        return nullptr;
    }

    // Only a file's old version is kept: a directory of that name is never
    // moved aside (opening it for writing then fails below).
    struct stat old_file;
    if (HTTakeBackup && stat(name, &old_file) == 0 && !S_ISDIR(old_file.st_mode) &&
        faccessat(AT_FDCWD, name, R_OK, AT_EACCESS) == 0) {
        // ",name" beside the file.
        std::string backup = name;
        size_t slash = backup.rfind('/');
        HT_NO_RESTRICT_WARNING(backup.insert(slash == std::string::npos ? 0 : slash + 1, ",");)
        char* backup_name = copy_of(backup, "taking backup");
        remove(backup_name);  // a link planted there goes, not what it names
        if (rename(name, backup_name) != 0)
            HTTrace(HT_TRACE_PROT, "HTFileSave.. Can't rename %s to %s: %s\n", name, backup_name, HTErrnoText());
        free(backup_name);
    }

    FILE* fp = fopen(name, "wb");
    if (!fp) HTErrorSys(request, HTSev_Fatal, NO, "fopen");
    free(name);
    return fp ? HTFWriter_new(fp, NO) : nullptr;
}
