// HTFWriter: the streams that end a chain in a file, the black hole, the
// converters that end a chain in a saved or cached copy, the names of those
// copies, and the list of cached copies that the cache writer keeps.
#include "HTFWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "HTFile.h"
#include "HTHostHooks.h"
#include "HTProcess.h"

namespace {
constexpr const char* kModule = "HTFWriter.c";
}  // namespace

// ---------------------------------------------------------------------------
// Cache items: every locally kept copy is in its anchor's list and in the
// library-wide list; removing an item also removes its file.

HTList* HTCacheItems = nullptr;
int HTCacheLimit = 100;

namespace {
// The item of a cache writer that is still open. The limit never takes such
// an item; when something else removes it, `item` becomes NULL, so the
// writer knows.
struct OpenCopy {
    HTCacheItem* item;
};
HTList* open_copies = nullptr;  // OpenCopy

bool is_open(HTCacheItem* item) {
    HTList* cur = open_copies;
    while (auto* copy = static_cast<OpenCopy*>(HTList_nextObject(&cur)))
        if (copy->item == item) return true;
    return false;
}
}  // namespace

void HTCacheItem_remove(HTList* list, HTCacheItem* item) {
    if (!item) return;
    HTTrace(HT_TRACE_ALL, "Cache: Removing %s\n", item->file_name ? item->file_name : "");
    HTList* copies = open_copies;
    while (auto* copy = static_cast<OpenCopy*>(HTList_nextObject(&copies)))
        if (copy->item == item) copy->item = nullptr;
    if (list) HTList_removeObject(list, item);
    if (item->anchor && item->anchor->cacheItems) HTList_removeObject(item->anchor->cacheItems, item);
    if (HTCacheItems) HTList_removeObject(HTCacheItems, item);
    if (item->file_name) remove(item->file_name);
    ::free(item->file_name);
    ::free(item);
}

void HTCacheItem_removeAll(HTList* list) {
    while (!HTList_isEmpty(list))
        HTCacheItem_remove(list, static_cast<HTCacheItem*>(HTList_removeLastObject(list)));
}

void HTCacheItem_clearAll() { HTCacheItem_removeAll(HTCacheItems); }

void HTCacheItem_limit(HTList* list) {
    if (!list || HTList_count(list) < HTCacheLimit) return;
    HTCacheItem* victim = nullptr;
    HTList* cur = list;
    while (HTCacheItem* item = static_cast<HTCacheItem*>(HTList_nextObject(&cur))) {
        if (is_open(item)) continue;  // still being written
        if (!victim || item->load_delay < victim->load_delay) victim = item;
    }
    if (victim) HTCacheItem_remove(list, victim);
}

// ---------------------------------------------------------------------------
// The black hole and the file writer.

namespace {

class BlackHole final : public HTStream {
public:
    const char* name() const override { return "BlackHole"; }
    void free() override {}
    void abort(int) override {}
    void put_character(char) override {}
    void put_string(const char*) override {}
    void write(const char*, int) override {}
};

BlackHole black_hole;

class FileWriter final : public HTStream {
public:
    FileWriter(FILE* fp, BOOL leave_open) : fp_(fp), leave_open_(leave_open) {}

    // Takes over the owned strings.
    void set_end_command(char* command, BOOL remove_on_close) {
        end_command_.reset(command);
        remove_on_close_ = remove_on_close;
    }
    void set_file_name(char* file_name) { file_name_.reset(file_name); }
    void set_request(HTRequest* request, HTRequestCallback* callback) {
        request_ = request;
        callback_ = callback;
    }
    void set_cache_item(HTCacheItem* item) {
        if (!open_copies) open_copies = HTList_new();
        copy_ = new (std::nothrow) OpenCopy{item};
        if (!copy_) HTOutOfMemory(kModule, "CacheWriter");
        HTList_addObject(open_copies, copy_);
    }

    ~FileWriter() override { close_copy(); }

    const char* name() const override { return "FileWriter"; }

    void free() override {
        HTCacheItem* item = live_cache_item();
        if (item) item->load_delay = time(nullptr) - item->load_time;
        if (!leave_open_) {
            if (fclose(fp_) == EOF) failed_ = YES;
        } else if (!failed_ && fflush(fp_) == EOF) {
            failed_ = YES;
        }
        if (failed_) {
            // The copy is incomplete: nothing is run or handed on.
            HTTrace(HT_TRACE_ALL, "HTFWriter: Error writing file %s\n", shown_name());
            finish_incomplete();
            return;
        }
        if (end_command_) {
            HTProgress(end_command_.get());
            // Waits for this child alone, so a host that reaps its children
            // elsewhere cannot take the status away.
            int status = HTProcess_runCommand(end_command_.get());
            if (status != 0) HTTrace(HT_TRACE_ALL, "HTFWriter: Command returns %d\n", status);
            end_command_.reset();
            if (remove_on_close_ && file_name_) remove(file_name_.get());
        }
        if (callback_) callback_(request_, file_name_.get());
        delete this;
    }

    void abort(int) override {
        if (!leave_open_) fclose(fp_);
        finish_incomplete();
    }

    void put_character(char c) override {
        if (failed_) return;
        if (fputc(static_cast<unsigned char>(c), fp_) == EOF) fail();
    }

    void put_string(const char* s) override {
        if (failed_ || !s || !*s) return;
        if (fputs(s, fp_) == EOF) fail();
    }

    void write(const char* buffer, int length) override {
        if (failed_ || !buffer || length <= 0) return;
        if (fwrite(buffer, 1, static_cast<size_t>(length), fp_) != static_cast<size_t>(length)) fail();
    }

private:
    const char* shown_name() const { return file_name_ ? file_name_.get() : "???"; }

    // Once a write failed, the file cannot be made whole: later data is
    // dropped.
    void fail() {
        if (!failed_) HTTrace(HT_TRACE_ALL, "HTFWriter: Write error on file %s\n", shown_name());
        failed_ = YES;
    }

    // The cache item, unless it was removed meanwhile (with its anchor, or
    // by clearing the cache).
    HTCacheItem* live_cache_item() const { return copy_ ? copy_->item : nullptr; }

    // The writer ends: its item is no longer being written.
    void close_copy() {
        if (!copy_) return;
        HTList_removeObject(open_copies, copy_);
        delete copy_;
        copy_ = nullptr;
    }

    // The end of an incomplete file (the file is already closed): its
    // command is not run, and a cached copy is dropped with its item.
    void finish_incomplete() {
        if (end_command_) {
            HTTrace(HT_TRACE_ALL, "HTFWriter: Aborting: file %s not executed.\n", shown_name());
            if (remove_on_close_ && file_name_) remove(file_name_.get());
        }
        if (HTCacheItem* item = live_cache_item()) {
            if (request_ && request_->cache_item == item) request_->cache_item = nullptr;
            HTCacheItem_remove(HTCacheItems, item);
        }
        delete this;
    }

    FILE* fp_;
    BOOL leave_open_;
    HTOwnedString end_command_;
    BOOL remove_on_close_ = NO;
    HTOwnedString file_name_;
    HTRequest* request_ = nullptr;
    HTRequestCallback* callback_ = nullptr;
    OpenCopy* copy_ = nullptr;  // with a cache item
    BOOL failed_ = NO;  // a write failed: data is dropped from now on
};

FileWriter* new_file_writer(FILE* fp, BOOL leave_open, const char* label) {
    FileWriter* me = new (std::nothrow) FileWriter(fp, leave_open);
    if (!me) HTOutOfMemory(kModule, label);
    return me;
}

// One argument for the shell: in single quotes, each embedded quote closed,
// escaped and reopened, so the shell takes it as it is.
std::string shell_quote(const char* argument) {
    std::string quoted = "'";
    for (const char* p = argument; *p; p++) {
        if (*p == '\'')
            quoted += "'\\''";
        else
            quoted += *p;
    }
    quoted += '\'';
    return quoted;
}

// Creates a new file for writing, never through an existing name or link,
// readable by the owner only.
FILE* create_new_file(const char* name) {
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE* fp = fdopen(fd, "w");
    if (!fp) {
        int saved = errno;
        close(fd);
        remove(name);
        errno = saved;
    }
    return fp;
}

// Creates a copy named after a remote address: when a candidate name turns
// out to exist at the moment of creation, the next free candidate is tried.
// `first` (taken over) is the candidate to try first, or NULL. On success
// *name holds the file's name.
FILE* create_copy(char* first, const char* directory, const char* address, const char* suffix,
                  char** name) {
    char* candidate = first ? first : HTFWriter_filename(directory, address, suffix, 0);
    for (int tries = 0; candidate && tries < 4; tries++) {
        if (FILE* fp = create_new_file(candidate)) {
            *name = candidate;
            return fp;
        }
        int error = errno;
        ::free(candidate);
        candidate = nullptr;
        if (error != EEXIST && error != ELOOP) break;
        candidate = HTFWriter_filename(directory, address, suffix, 0);
    }
    ::free(candidate);
    *name = nullptr;
    return nullptr;
}

const char* physical_address(HTRequest* request) {
    return request && request->anchor ? HTAnchor_physical(request->anchor) : nullptr;
}

}  // namespace

HTStream* HTBlackHole() { return &black_hole; }

HTStream* HTFWriter_new(FILE* fp, BOOL leave_open) {
    if (!fp) return nullptr;
    return new_file_writer(fp, leave_open, "HTFWriter_new");
}

char* HTFWriter_endCommand(const char* command, const char* file_name) {
    if (!command || !file_name) return nullptr;
    std::string quoted = shell_quote(file_name);
    std::string result;
    bool substituted = false;
    for (const char* p = command; *p; p++) {
        if (p[0] == '%' && p[1] == 's') {
            result += quoted;
            substituted = true;
            p++;
        } else {
            result += *p;
        }
    }
    if (!substituted) result += " " + quoted;
    return HTStrDup(result.c_str(), kModule, "HTFWriter_endCommand");
}

HTStream* HTFWriter_newExecuting(FILE* fp, const char* file_name, const char* command,
                                 BOOL remove_on_close) {
    if (!fp) return nullptr;
    FileWriter* me = new_file_writer(fp, NO, "HTFWriter_newExecuting");
    me->set_file_name(HTStrDup(file_name, kModule, "HTFWriter_newExecuting"));
    me->set_end_command(HTFWriter_endCommand(command, file_name), remove_on_close);
    return me;
}

// ---------------------------------------------------------------------------
// Converters.

HTStream* HTPassThrough(HTRequest*, void*, HTAtom*, HTAtom*, HTStream* output_stream) {
    return output_stream;
}

HTStream* HTSaveAndExecute(HTRequest*, void*, HTAtom*, HTAtom*, HTStream*) { return nullptr; }

HTStream* SaveLocally(HTRequest* request, void*, HTAtom* input_format, HTAtom*, HTStream*) {
    if (HTClientHost) {
        HTAlert("Can't save data to file -- please run KIV locally");
        return HTBlackHole();
    }
    if (!HTSaveLocallyDir) {
        HTTrace(HT_TRACE_ALL, "Save locally turned off\n");
        return HTBlackHole();
    }
    const char* address = physical_address(request);
    const char* suffix = HTFileSuffix(input_format);
    char* proposal = HTFWriter_filename(HTSaveLocallyDir, address, suffix, 0);
    char* answer = HTPrompt("Give name of file to save in", proposal ? proposal : "");
    FILE* fp = nullptr;
    char* file_name = nullptr;
    if (answer && proposal && !strcmp(answer, proposal)) {
        // The proposed name comes from the remote address: create it afresh.
        fp = create_copy(answer, HTSaveLocallyDir, address, suffix, &file_name);
        answer = nullptr;
    } else if (answer) {
        fp = fopen(answer, "w");
        if (fp) {
            file_name = answer;
            answer = nullptr;
        }
    }
    ::free(proposal);
    if (!fp) {
        HTAlert("Can't open local file to write into.");
        ::free(answer);
        return nullptr;
    }
    FileWriter* me = new_file_writer(fp, NO, "SaveLocally");
    me->set_file_name(file_name);
    me->set_request(request, nullptr);
    return me;
}

HTStream* CacheWriter(HTRequest* request, void*, HTAtom* input_format, HTAtom*, HTStream*) {
    if (HTClientHost) {
        HTTrace(HT_TRACE_ALL, "Only caching if KIV is run locally.\n");
        return HTBlackHole();
    }
    const char* address = physical_address(request);
    const char* suffix = HTFileSuffix(input_format);
    char* name = HTFWriter_filename(HTCacheDir, address, suffix, 0);
    HTCacheItem_limit(HTCacheItems);
    char* file_name = nullptr;
    FILE* fp = name ? create_copy(name, HTCacheDir, address, suffix, &file_name) : nullptr;
    if (!fp) {
        HTAlert("Can't open local file to write into for callback.");
        return nullptr;
    }
    HTTrace(HT_TRACE_ALL, "Cache: Creating file %s\n", file_name);

    HTCacheItem* item = static_cast<HTCacheItem*>(HTCalloc(sizeof(HTCacheItem), kModule, "cache"));
    item->load_time = time(nullptr);
    item->file_name = HTStrDup(file_name, kModule, "cache");
    item->anchor = request ? request->anchor : nullptr;
    item->format = input_format;
    if (item->anchor) {
        if (!item->anchor->cacheItems) item->anchor->cacheItems = HTList_new();
        HTList_addObject(item->anchor->cacheItems, item);
    }
    if (!HTCacheItems) HTCacheItems = HTList_new();
    HTList_addObject(HTCacheItems, item);

    FileWriter* me = new_file_writer(fp, NO, "CacheWriter");
    me->set_cache_item(item);
    me->set_request(request, request ? request->save_callback : nullptr);
    me->set_file_name(file_name);
    return me;
}

HTStream* HTSaveAndCallback(HTRequest* request, void* param, HTAtom* input_format,
                            HTAtom* output_format, HTStream* output_stream) {
    if (request && request->cache_item) {
        if (request->save_callback) request->save_callback(request, request->cache_item->file_name);
        return HTBlackHole();
    }
    return CacheWriter(request, param, input_format, output_format, output_stream);
}

// ---------------------------------------------------------------------------
// Names of saved and cached copies.

namespace {

// The segment's hash: h = h * multiplier + c over its characters taken as
// signed bytes, in unsigned 32-bit arithmetic.
uint32_t segment_hash(const char* segment, uint32_t multiplier) {
    uint32_t h = 0;
    for (const char* p = segment; *p; p++)
        h = h * multiplier + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    return h;
}

// The number with leading zeros to `digits` places (it never has more).
std::string padded(uint32_t number, int digits) {
    std::string text = std::to_string(number);
    assert(static_cast<int>(text.size()) <= digits);
    if (static_cast<int>(text.size()) < digits) text.insert(0, static_cast<size_t>(digits) - text.size(), '0');
    return text;
}

// Free means nothing at all is there, not even a dangling link.
bool name_is_free(const std::string& name) {
    struct stat st;
    return lstat(name.c_str(), &st) != 0;
}

}  // namespace

char* HTFWriter_filename(const char* directory, const char* address, const char* suffix,
                         unsigned limit) {
    if (!directory) return nullptr;
    const char* slash = address ? strrchr(address, '/') : nullptr;
    if (!slash) return HTStrDup(directory, kModule, "HTFWriter_filename");
    const char* segment = slash + 1;

    std::string name = directory;
    if (name.empty() || name.back() != '/') name += '/';

    std::string tail;  // what follows the varying part
    if (suffix) {
        if (*suffix != '.') tail += '.';
        tail += suffix;
    }

    if (limit > 0) {
        int digits = 0;
        for (unsigned n = limit; n > 0; n /= 10) digits++;
        size_t number_at = name.size();
        name += padded(segment_hash(segment, 31) % limit, digits);
        HT_NO_RESTRICT_WARNING(name += "-" + std::to_string(getpid()) + tail;)
        const uint32_t multipliers[] = {37, 41, 43};
        for (int i = 0; !name_is_free(name); i++) {
            if (i == 3) return nullptr;
            name.replace(number_at, static_cast<size_t>(digits),
                         padded(segment_hash(segment, multipliers[i]) % limit, digits));
        }
    } else {
        const char* dot = strrchr(segment, '.');
        name.append(segment, dot ? static_cast<size_t>(dot - segment) : strlen(segment));
        name += tail;
        if (!name_is_free(name)) {
            std::string base = name;
            for (int i = 1;; i++) {
                if (i == 4) return nullptr;
                name = base + "." + std::to_string(i);
                if (name_is_free(name)) break;
            }
        }
    }
    return HTStrDup(name.c_str(), kModule, "HTFWriter_filename");
}
