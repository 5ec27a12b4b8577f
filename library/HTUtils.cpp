// HTUtils: trace mask, trace helper and the out-of-memory rule.
#include "HTUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "HTUTF8.h"

// Zero keeps every trace silent; HTTraceOn tests it against the group bits a trace names.
int HTTraceFlag = 0;

void HTTrace(int bits, const char* fmt, ...) {
    if (!HTTraceOn(bits)) return;
    const int saved_errno = errno;  // a failed call's, which the caller may still report
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    // vfprintf may itself set errno, so the value from before the trace is put back last.
    errno = saved_errno;
}

// A null module or label prints as "?", so the message never hands a null to %s.
void HTOutOfMemory(const char* module, const char* label) {
    fprintf(stderr, "%s %s: out of memory.\nProgram aborted.\n", module ? module : "?",
            label ? label : "?");
    exit(1);
}

void* HTMalloc(size_t size, const char* module, const char* label) {
    // A zero size asks for one byte, so a null result can only mean failure and not a legal empty
    // block; HTCalloc and HTRealloc keep the same floor.
    void* p = malloc(size ? size : 1);
    if (!p) HTOutOfMemory(module, label);
    return p;
}

void* HTCalloc(size_t size, const char* module, const char* label) {
    void* p = calloc(1, size ? size : 1);
    if (!p) HTOutOfMemory(module, label);
    return p;
}

void* HTRealloc(void* block, size_t size, const char* module, const char* label) {
    void* p = realloc(block, size ? size : 1);
    if (!p) HTOutOfMemory(module, label);
    return p;
}

char* HTStrDup(const char* s, const char* module, const char* label) {
    // Null in gives null out without allocating; otherwise the string is copied together with its
    // NUL.
    if (!s) return nullptr;
    size_t n = strlen(s) + 1;
    char* p = static_cast<char*>(HTMalloc(n, module, label));
    memcpy(p, s, n);
    return p;
}

int HTHashBucket(const char* s, int size) {
    unsigned h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p)
        h = (h * 3 + *p) % static_cast<unsigned>(size);
    return static_cast<int>(h);
}

FILE* HTOpenRegularFile(const char* path, struct stat* status) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    int error = 0;
    bool examined = false;
    if (fstat(fd, &st) != 0) {
        error = errno;
    } else {
        examined = true;
        if (!S_ISREG(st.st_mode))
            error = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
        else if (int flags = fcntl(fd, F_GETFL); flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
            error = errno;  // reads of a regular file would not block; the flag goes all the same
    }
    FILE* fp = error ? nullptr : fdopen(fd, "r");
    // st is copied out only when fstat filled it, also when the file is then refused.
    if (status && examined) *status = st;
    if (!fp) {
        // The reason is held apart from errno so that close cannot overwrite it before it is put
        // back.
        if (!error) error = errno;
        close(fd);
        errno = error;
        return nullptr;
    }
    return fp;
}

size_t HTVisibleSpanInto(char* out, size_t room, const char* text, size_t length, unsigned style) {
    const char* hex = (style & HT_VISIBLE_LOWER_HEX) ? "0123456789abcdef" : "0123456789ABCDEF";
    size_t n = 0;
    // put counts every byte but stores only within room, so a call with room 0 just measures the
    // full length.
    auto put = [out, room, &n](char c) {
        if (n < room) out[n] = c;
        ++n;
    };
    const auto* bytes = reinterpret_cast<const unsigned char*>(text ? text : "");
    if (!text) length = 0;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = bytes[i];
        size_t sequence = c >= 0x80 && (style & HT_VISIBLE_UTF8)
                              ? static_cast<size_t>(HTUTF8_visibleLength(text + i, length - i))
                              : 0;
        // Quotes and backslashes are tested before the printable range, which contains them.
        if ((style & HT_VISIBLE_QUOTES) && (c == '"' || c == '\\')) {
            put('\\');
            put(static_cast<char>(c));
        } else if (c >= 0x20 && c <= 0x7E) {
            put(static_cast<char>(c));
        } else if (sequence > 0) {
            for (size_t k = 0; k < sequence; ++k) put(static_cast<char>(bytes[i + k]));
            // The loop's own increment steps over the letter's last byte.
            i += sequence - 1;
        } else {
            put('\\');
            put('x');
            put(hex[c >> 4]);
            put(hex[c & 15]);
        }
    }
    return n;
}

size_t HTVisibleInto(char* out, size_t room, const char* text, unsigned style) {
    return HTVisibleSpanInto(out, room, text, text ? strlen(text) : 0, style);
}

std::string HTVisible(const char* text, unsigned style) {
    // The first pass only measures; the second fills a string already sized to fit.
    std::string out(HTVisibleInto(nullptr, 0, text, style), '\0');
    HTVisibleInto(out.data(), out.size(), text, style);
    return out;
}
