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
#include <vector>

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

// An address as traces show it: its password masked.
std::string traced_address(const char* address) {
    HTOwnedString masked(HTMaskPassword(address));
    return masked.get();
}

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

// A suffix part of a file name, in place.
struct Part {
    const char* start;
    size_t length;
};

// The look-up table of the bindings: each suffix (in lower case when case
// does not count) to its newest binding, in open addressing. Made at the
// first look-up after a binding was added or the case rule changed.
struct SuffixIndex {
    std::vector<HTSuffix*> slots;  // a power of two, at least twice the bindings
    std::vector<size_t> lengths;   // of each slot's suffix
    unsigned long version = 0;     // of the table it was made from
    BOOL case_sense = NO;
    bool made = false;
};
SuffixIndex suffix_index;
unsigned long suffixes_version = 1;  // counts additions and resets

size_t hash_part(const char* p, size_t n, BOOL case_sense) {
    size_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(case_sense ? p[i] : HTAsciiLower(p[i]))) * 16777619u;
    return h;
}

bool same_part(const char* suffix, const char* p, size_t n, BOOL case_sense) {
    for (size_t i = 0; i < n; ++i) {
        char a = suffix[i], b = p[i];
        if (case_sense ? a != b : HTAsciiLower(a) != HTAsciiLower(b)) return false;
    }
    return true;
}

void make_suffix_index() {
    SuffixIndex& index = suffix_index;
    size_t bindings = static_cast<size_t>(HTList_count(HTSuffixes));
    size_t room = 16;
    while (room < 2 * bindings) room *= 2;
    index.slots.assign(room, nullptr);
    index.lengths.assign(room, 0);
    index.case_sense = HTSuffixCaseSense;
    HTList* cur = HTSuffixes;
    while (auto* s = static_cast<HTSuffix*>(HTList_nextObject(&cur))) {  // newest first
        size_t n = strlen(s->suffix);
        size_t at = hash_part(s->suffix, n, index.case_sense) & (room - 1);
        bool taken = false;
        for (; index.slots[at]; at = (at + 1) & (room - 1)) {
            if (index.lengths[at] == n && same_part(index.slots[at]->suffix, s->suffix, n, index.case_sense)) {
                taken = true;  // a newer binding of the same suffix
                break;
            }
        }
        if (taken) continue;
        index.slots[at] = s;
        index.lengths[at] = n;
    }
    index.version = suffixes_version;
    index.made = true;
}

// The newest binding of a suffix part, with or without case as set.
HTSuffix* find_binding(const Part& part) {
    SuffixIndex& index = suffix_index;
    if (!index.made || index.version != suffixes_version || index.case_sense != HTSuffixCaseSense)
        make_suffix_index();
    size_t mask = index.slots.size() - 1;
    for (size_t at = hash_part(part.start, part.length, index.case_sense) & mask; index.slots[at];
         at = (at + 1) & mask) {
        if (index.lengths[at] == part.length &&
            same_part(index.slots[at]->suffix, part.start, part.length, index.case_sense))
            return index.slots[at];
    }
    return nullptr;
}

// The suffix parts of a name, as HTSplitFilename cuts them: at most
// kMaxParts, the number made. A name's type is told by the suffixes at its
// end, so a name of more parts keeps its first part and its last suffixes;
// those between them are left out.
int split_parts(const char* name, Part* parts) {
    int count = 0;
    const char* start = name;
    while (*start) {
        const char* end = start + 1;
        while (*end && !HTIsDelimiter(*end)) ++end;
        if (count == kMaxParts) {
            std::memmove(parts + 1, parts + 2, (kMaxParts - 2) * sizeof(Part));
            --count;
        }
        parts[count++] = {start, static_cast<size_t>(end - start)};
        start = end;
    }
    return count;
}

char* copy_of(const std::string& s, const char* label) { return HTStrDup(s.c_str(), kModule, label); }

// The atoms a name without a description falls back to, found once.
HTAtom* binary_atom() {
    static HTAtom* atom = HTAtom_for("binary");
    return atom;
}
HTAtom* octet_stream_atom() {
    static HTAtom* atom = HTAtom_for("application/octet-stream");
    return atom;
}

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

// The parts of an address that name a local file, from its one parse: the
// scheme, the host, the authority ("host[:port]") and the path with its
// query. A name without a scheme has only a path; false for an address
// that does not fit.
struct FileParts {
    std::string access, host, authority, path;
};

bool file_parts(const char* address, FileParts* parts) {
    if (HTSchemeLength(address, strlen(address)) == 0) {
        HTOwnedString path(HTParse(address, "", PARSE_PATH | PARSE_PUNCTUATION));
        parts->path = path.get();
        return true;
    }
    HTAddress* parsed = HTAddress_new(address, nullptr);
    if (!parsed) return false;
    parts->access = parsed->access;
    if (parsed->host) {
        parts->host = parsed->host;
        HTOwnedString authority(HTAddress_authority(parsed, 0));
        parts->authority = authority.get();
    }
    HTOwnedString target(HTAddress_target(parsed));
    parts->path = target.get();
    HTAddress_delete(parsed);
    return true;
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

// What HTFile_open found of the file it opened last, until it is loaded.
struct OpenedFile {
    FILE* fp;
    struct stat status;
};
OpenedFile opened = {};

// A status the program found a moment ago for a name it is about to load.
struct KnownStatus {
    std::string name;
    struct stat status;
    bool known;
};
KnownStatus known_status = {};

}  // namespace

// ---------------------------------------------------------------------------
// Steps of loading a local file, shared by every build of HTLoadFile

void HTFile_setKnownStatus(const char* name, const struct stat* status) {
    known_status.known = name && status;
    known_status.name = name ? name : "";
    if (status) known_status.status = *status;
}

int HTFile_status(const char* name, struct stat* status) {
    if (known_status.known && known_status.name == name) {
        *status = known_status.status;
        return 0;
    }
    return stat(name, status);
}

char* HTFile_localName(HTRequest* request, const char* address, HTAtom** format) {
    char* name = HTLocalName(address);
    if (!name) {
        HTTrace(HT_TRACE_PROT, "HTLoadFile.. Refused local name for `%s'\n", traced_address(address).c_str());
        HTFile_refuse(request, address, "HTLoadFile");
        return nullptr;
    }
    *format = HTFileFormat(name, &request->content_encoding, &request->content_language);
    HTTrace(HT_TRACE_PROT, "HTLoadFile.. Accessing local file system.\n");
    return name;
}

namespace {

// Keeps what was found of the file just opened for HTFile_loadOpened.
void take_opened(FILE* fp, const struct stat& status) {
    opened = {fp, status};
    // The file is read in blocks as large as stdio's: without a buffer of
    // its own it needs no look at the file to size one.
    setvbuf(fp, nullptr, _IONBF, 0);
}

}  // namespace

void (*HTFile_openedHook)(HTRequest* request, const struct stat* status) = nullptr;

FILE* HTFile_open(HTRequest* request, const char* name) {
    struct stat status;
    FILE* fp = HTOpenRegularFile(name, &status);
    if (!fp) {
        HTErrorSys(request, HTSev_Fatal, NO, "fopen");
        return nullptr;
    }
    take_opened(fp, status);
    if (HTFile_openedHook) HTFile_openedHook(request, &status);
    return fp;
}

int HTFile_loadOpened(HTRequest* request, HTAtom* format, FILE* fp, const char* name) {
    HTTrace(HT_TRACE_PROT, "HTLoadFile.. Opened `%s' on local file system\n", name);
    // The file HTFile_open has just examined is not examined again.
    bool editable = opened.fp == fp ? (opened.status.st_mode & S_IWUSR) != 0 : HTEditable(name) == YES;
    opened = {};
    if (editable) allow_put(request->anchor);
    int status = HTParseFile(format, fp, request);
    fclose(fp);
    return status;
}

void HTFile_refuse(HTRequest* request, const char* address, const char* where) {
    push_refused(request, address, where);
}

BOOL HTFile_onThisHost(const char* address) {
    FileParts parts;
    if (!address || !file_parts(address, &parts)) return NO;
    return parts.host.empty() || is_this_host(parts.host.c_str()) ? YES : NO;
}

int HTFile_retryOverFTP(HTRequest* request, const char* address) {
    char* masked = HTMaskPassword(address);
    char* text = unescaped_copy(masked);
    free(masked);
    HTErrorAdd(request, HTSev_Fatal, NO, HTErr_FileToFTP, text, static_cast<int>(strlen(text)), "HTLoadFile");
    free(text);
    const char* rest = HTStrNCaseComp(address, "file:", 5) == 0 ? address + 5 : address;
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
            ++suffixes_version;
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
    ++suffixes_version;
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
    Part spans[kMaxParts];
    int count = split_parts(filename, spans);
    for (int i = 0; i < count; ++i) {
        char* part = static_cast<char*>(HTMalloc(spans[i].length + 1, kModule, "HTSplitFilename"));
        memcpy(part, spans[i].start, spans[i].length);
        part[spans[i].length] = '\0';
        parts[i] = part;
    }
    free(parts[count]);
    parts[count] = nullptr;
    return count;
}

namespace {

// The description of a name's parts, walking from the last suffix down to
// the second part; false when there is none (fewer than two parts, or the
// last suffix unbound).
bool describe_parts(const Part* parts, int count, HTContentDesc* desc) {
    if (count < 2) return false;
    if (count > kMaxParts) count = kMaxParts;
    *desc = HTContentDesc{};
    desc->quality = 1.0f;
    for (int i = count - 1; i >= 1; --i) {
        HTSuffix* s = parts[i].start ? find_binding(parts[i]) : nullptr;
        if (!s) {
            if (i == count - 1) return false;
            break;
        }
        if (!desc->content_type) desc->content_type = s->rep;
        if (!desc->content_encoding) desc->content_encoding = s->encoding;
        if (!desc->content_language) desc->content_language = s->language;
        if (s->quality > 1e-7f) desc->quality *= s->quality;
    }
    return true;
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
    if (count > kMaxParts) count = kMaxParts;
    Part spans[kMaxParts];
    for (int i = 0; i < count; ++i) spans[i] = {parts[i], parts[i] ? strlen(parts[i]) : 0};
    HTContentDesc found;
    if (!describe_parts(spans, count, &found)) return nullptr;
    auto* desc = static_cast<HTContentDesc*>(HTCalloc(sizeof(HTContentDesc), kModule, "HTContentDescription"));
    *desc = found;
    return desc;
}

HTAtom* HTFileFormat(const char* filename, HTAtom** encoding, HTAtom** language) {
    if (!filename) return HTAtom_for("application/octet-stream");
    ensure_table();
    Part parts[kMaxParts];
    HTContentDesc desc;
    HTAtom* type;
    HTAtom* enc;
    HTAtom* lang;
    if (describe_parts(parts, split_parts(filename, parts), &desc)) {
        type = desc.content_type;
        enc = desc.content_encoding;
        lang = desc.content_language;
    } else {
        const HTSuffix* s = !strchr(filename, '.') ? &no_suffix : unknown_suffix.rep ? &unknown_suffix : &no_suffix;
        type = s->rep;
        enc = s->encoding;
        lang = s->language;
    }
    if (!enc) enc = binary_atom();
    if (!type) type = octet_stream_atom();
    if (encoding) *encoding = enc;
    if (language) *language = lang;
    return type;
}

void HTFile_indexSuffixes() {
    ensure_table();
    make_suffix_index();
    binary_atom();
    octet_stream_atom();
}

char* HTLocalName(const char* address) {
    if (!address) {
        HTTrace(HT_TRACE_ALL, "HTLocalName. Bad argument\n");
        return nullptr;
    }
    FileParts parts;
    if (!file_parts(address, &parts)) {
        HTTrace(HT_TRACE_ALL, "HTLocalName. Refused `%s'\n", traced_address(address).c_str());
        return nullptr;
    }
    std::vector<char> path(parts.path.begin(), parts.path.end());
    path.push_back('\0');
    bool path_ok = unescape_once(path.data());
    const std::string& access = parts.access;
    const std::string& host = parts.authority;

    std::string result;
    bool refused;
    if (HTServerPhysical && access.empty()) {
        char* physical = HTStrDup(HTServerPhysical, kModule, "HTLocalName");
        refused = !unescape_once(physical);
        result = physical;
        free(physical);
        refused = refused || has_parent_segment(result);
    } else if (access == "file") {
        if (parts.host.empty() || HTStrCaseComp(parts.host.c_str(), "localhost") == 0 ||
            is_this_host(parts.host.c_str()))
            result = path.data();
        else
            result = std::string(HTNetPrefix) + host + path.data();
        refused = !path_ok || has_parent_segment(std::string("/") + host + path.data());
    } else {
        const char* home = getenv("HOME");
        result = std::string(home ? home : "/tmp") + "/KIV/" + access + "/" + host + path.data();
        refused = !path_ok || has_parent_segment(std::string("/") + access + "/" + host + path.data());
    }
    if (refused) {
        HTTrace(HT_TRACE_ALL, "HTLocalName. Refused `%s'\n", traced_address(address).c_str());
        return nullptr;
    }
    HTTrace(HT_TRACE_ALL, "HTLocalName. `%s' is the local file `%s'\n", traced_address(address).c_str(), result.c_str());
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
    FileParts parts;
    if (!address || !file_parts(address, &parts)) return nullptr;
    std::string tail = "/" + parts.access + "/" + parts.authority + parts.path;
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
