// HTUtils: what every module of the library shares: the BOOL type, the trace
// mask with its one trace helper, the out-of-memory rule with the allocation
// helpers that apply it, and the guard against one false compiler warning.
#pragma once
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

// GCC 12 reports overlapping copies inside std::string's own concatenation,
// insert and replace once its optimiser has inlined them, where none can
// happen (a fault of its -Wrestrict, mended in GCC 13). A statement wrapped in
// HT_NO_RESTRICT_WARNING is compiled without that one report; every other
// warning stays on.
#if defined(__GNUC__) && !defined(__clang__)
#define HT_NO_RESTRICT_WARNING(...)                                                  \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wrestrict\"") \
        __VA_ARGS__ _Pragma("GCC diagnostic pop")
#else
#define HT_NO_RESTRICT_WARNING(...) __VA_ARGS__
#endif

typedef char BOOL;
constexpr BOOL YES = 1;
constexpr BOOL NO = 0;

// Trace mask: diagnostics go to standard error only while it has bits set.
// Groups of bits select groups of traces; other traces show with any bit.
extern int HTTraceFlag;
constexpr int HT_TRACE_ALL = ~0;        // any bit of the mask
constexpr int HT_TRACE_SGML = 0x00F;    // SGML parser and text object
constexpr int HT_TRACE_PROT = 0x0F0;    // protocol clients
constexpr int HT_TRACE_URL = 0x300;     // URL parsing
constexpr int HT_TRACE_ANCHOR = 0xC00;  // anchors

inline bool HTTraceOn(int bits = HT_TRACE_ALL) { return (HTTraceFlag & bits) != 0; }

// Writes one formatted trace text (its label included) to standard error when
// the mask shares a bit with `bits`. It leaves errno as it was, so that a
// trace may stand between a failed call and the report of its errno.
void HTTrace(int bits, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Out of memory is fatal everywhere: writes
// "<module> <label>: out of memory.\nProgram aborted.\n" to standard error and
// exits with status 1.
[[noreturn]] void HTOutOfMemory(const char* module, const char* label);

// Allocation that never returns NULL: a failure (or a size that cannot be
// represented) ends the program through HTOutOfMemory with module and label.
void* HTMalloc(size_t size, const char* module, const char* label);
void* HTCalloc(size_t size, const char* module, const char* label);  // zeroed
void* HTRealloc(void* block, size_t size, const char* module, const char* label);
char* HTStrDup(const char* s, const char* module, const char* label);  // NULL stays NULL

// The bucket of a string in a table of `size` buckets: h = (h * 3 + byte) mod
// size over its bytes taken as unsigned values.
int HTHashBucket(const char* s, int size);

struct stat;

// Opens a file for reading only when it is a regular file. The open does not
// block, so a FIFO or a device named like a README or description file never
// hangs the caller. NULL otherwise, with errno set (EISDIR for a directory,
// EACCES for a FIFO or device; a socket does not open at all: ENXIO). The
// file's status as opened goes into *status when it is given, also when it
// is refused after it opened.
FILE* HTOpenRegularFile(const char* path, struct stat* status = nullptr);

// Ownership of a malloc'd string inside a function with several exit paths:
// HTOwnedString s(HTStrDup(...)); the string is freed on every way out.
struct HTFreeDeleter {
    void operator()(void* p) const noexcept { ::free(p); }
};
using HTOwnedString = std::unique_ptr<char, HTFreeDeleter>;

// How HTVisible shows a text. The plain form suits trace lines and messages;
// the others may be combined for where the text goes.
enum HTVisibleStyle : unsigned {
    HT_VISIBLE_PLAIN = 0,
    HT_VISIBLE_LOWER_HEX = 1,  // "\xnn" with lower-case digits (the server's logs)
    HT_VISIBLE_UTF8 = 2,       // UTF-8 letters that HTUTF8_visibleLength allows pass as they are
    HT_VISIBLE_QUOTES = 4,     // '"' and '\' get a backslash, so a quoted field cannot be closed
};

// Text from outside (a server's reply, a file, a client's request) made fit
// for a trace or log line or a message: bytes outside printable ASCII become
// "\xNN". NULL gives "".
std::string HTVisible(const char* text, unsigned style = HT_VISIBLE_PLAIN);
// The same into out: at most room bytes, no NUL; the whole length it would
// take. Only copies, so a signal handler may call it.
size_t HTVisibleInto(char* out, size_t room, const char* text, unsigned style = HT_VISIBLE_PLAIN);
// The same for the first length bytes of text.
size_t HTVisibleSpanInto(char* out, size_t room, const char* text, size_t length, unsigned style);
