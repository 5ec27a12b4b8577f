// HTInputSocket: the input socket through which every peer is read.
#include "HTInputSocket.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "HTError.h"
#include "HTFormatInternal.h"
#include "HTString.h"
#include "HTTCP.h"
#include "HTTPReply.h"

using namespace format_internal;

namespace format_internal {

ssize_t read_retrying(int fd, char* buffer, size_t size) {
    ssize_t n;
    do {
        n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

int copy_socket(int socket, HTInputSocket* isoc, HTStream* sink, HTCopyDone* done, void* context) {
    int count = 0;
    if (isoc && isoc->input_pointer < isoc->input_limit) {
        int n = static_cast<int>(isoc->input_limit - isoc->input_pointer);
        sink->write(isoc->input_pointer, n);
        isoc->input_pointer = isoc->input_limit;
        count = n;
    }
    HTOwnedString block;
    for (;;) {
        if (done && done(context)) break;
        if (isoc && isoc->error) {
            errno = isoc->error;
            return -1;
        }
        if (!block) block.reset(static_cast<char*>(HTMalloc(kCopyBlock, kModule, "HTCopySocketToStream")));
        ssize_t n = read_retrying(socket, block.get(), kCopyBlock);
        if (n == 0) break;
        if (n < 0) {
            int saved = errno;
            HTTrace(HT_TRACE_ALL, "Socket Copy. Read error, read returns %d with errno=%d\n",
                    static_cast<int>(n), saved);
            if (isoc) isoc->error = saved ? saved : EIO;
            errno = saved;
            return -1;
        }
        sink->write(block.get(), static_cast<int>(n));
        count = add_count(count, static_cast<long>(n));
    }
    return count;
}

}  // namespace format_internal

namespace {

bool has_bytes(const HTInputSocket* isoc) { return isoc->input_pointer < isoc->input_limit; }

// One read into the start of the buffer. The buffer is empty afterwards
// unless the read brought something; a failed read puts the input socket
// into its error state.
int fill(HTInputSocket* isoc) {
    isoc->input_pointer = isoc->input_limit = isoc->input_buffer;
    if (isoc->error) return -1;
    ssize_t n = read_retrying(isoc->input_file_number, isoc->input_buffer, INPUT_BUFFER_SIZE);
    if (n < 0) {
        isoc->error = errno ? errno : EIO;
        HTReportErrno("read");
        return -1;
    }
    isoc->input_limit = isoc->input_buffer + n;
    return static_cast<int>(n);
}

// Reads more behind what is buffered, moving that to the start of the buffer
// first; NO at the end of the data, after an error, or with a full buffer.
bool fill_more(HTInputSocket* isoc) {
    if (isoc->error) return false;
    size_t kept = static_cast<size_t>(isoc->input_limit - isoc->input_pointer);
    memmove(isoc->input_buffer, isoc->input_pointer, kept);
    isoc->input_pointer = isoc->input_buffer;
    isoc->input_limit = isoc->input_buffer + kept;
    if (kept >= static_cast<size_t>(INPUT_BUFFER_SIZE)) return false;
    ssize_t n = read_retrying(isoc->input_file_number, isoc->input_limit, INPUT_BUFFER_SIZE - kept);
    if (n < 0) {
        isoc->error = errno ? errno : EIO;
        HTReportErrno("read");
        return false;
    }
    isoc->input_limit += n;
    return n > 0;
}

// A line under construction: a malloc'd string grown one run at a time.
struct LineBuffer {
    char* data = nullptr;
    size_t length = 0;
    const char* label;

    explicit LineBuffer(const char* l) : label(l) {}
    ~LineBuffer() { ::free(data); }
    void append(const char* p, size_t n) {
        if (!n && data) return;
        data = static_cast<char*>(HTRealloc(data, length + n + 1, kModule, label));
        memcpy(data + length, p, n);
        length += n;
        data[length] = '\0';
    }
    char* release() {
        if (!data) append("", 0);
        char* result = data;
        data = nullptr;
        return result;
    }
};

// A line over the bound ends the reading: the rest of the input is dropped
// and every further operation answers as at the end of the data.
char* overlong(HTInputSocket* isoc) {
    HTTrace(HT_TRACE_ALL, "Read line... Line longer than %d bytes, input abandoned\n", HT_MAX_LINE_LENGTH);
    isoc->input_pointer = isoc->input_limit = isoc->input_buffer;
    isoc->error = EMSGSIZE;
    return nullptr;
}

char* read_line(HTInputSocket* isoc, const char* label) {
    if (!isoc) return nullptr;
    LineBuffer line(label);
    char* start = isoc->input_pointer;
    char* p = start;
    for (;;) {
        if (p >= isoc->input_limit) {
            line.append(start, static_cast<size_t>(p - start));
            // One byte of slack: it may be a CR whose LF comes with the next read.
            if (line.length > static_cast<size_t>(HT_MAX_LINE_LENGTH) + 1) return overlong(isoc);
            if (fill(isoc) <= 0) {
                if (line.length > static_cast<size_t>(HT_MAX_LINE_LENGTH)) return overlong(isoc);
                return line.length ? line.release() : nullptr;
            }
            start = p = isoc->input_pointer;
            continue;
        }
        if (*p == '\0') {
            isoc->input_pointer = p;
            return nullptr;
        }
        if (*p == '\n') {
            line.append(start, static_cast<size_t>(p - start));
            if (line.length && line.data[line.length - 1] == '\r') line.data[--line.length] = '\0';
            isoc->input_pointer = ++p;
            if (line.length > static_cast<size_t>(HT_MAX_LINE_LENGTH)) return overlong(isoc);
            return line.release();
        }
        ++p;
    }
}

}  // namespace

HTInputSocket* HTInputSocket_new(int socket) {
    auto* isoc = static_cast<HTInputSocket*>(HTCalloc(sizeof(HTInputSocket), kModule, "HTInputSocket_new"));
    isoc->input_pointer = isoc->input_limit = isoc->input_buffer;
    isoc->input_file_number = socket;
    return isoc;
}

void HTInputSocket_free(HTInputSocket* isoc) {
    if (!isoc) return;
    ::free(isoc->side_buffer);
    ::free(isoc);
}

int HTInputSocket_getCharacter(HTInputSocket* isoc) {
    if (!isoc) return -1;
    for (;;) {
        if (!has_bytes(isoc) && fill(isoc) <= 0) return -1;
        unsigned char c = static_cast<unsigned char>(*isoc->input_pointer++);
        if (c != '\r') return c;
    }
}

char* HTInputSocket_getBlock(HTInputSocket* isoc, int* length) {
    if (!isoc || !length) {
        if (length) *length = 0;
        return nullptr;
    }
    if (has_bytes(isoc)) {
        char* block = isoc->input_pointer;
        *length = static_cast<int>(isoc->input_limit - isoc->input_pointer);
        isoc->input_pointer = isoc->input_limit;
        return block;
    }
    isoc->input_pointer = isoc->input_limit = isoc->input_buffer;
    if (isoc->error || *length <= 0) {
        *length = 0;
        return nullptr;
    }
    size_t want = static_cast<size_t>(std::min(*length, INPUT_BUFFER_SIZE));
    ssize_t n = read_retrying(isoc->input_file_number, isoc->input_buffer, want);
    if (n <= 0) {
        if (n < 0) {
            isoc->error = errno ? errno : EIO;
            HTReportErrno("read");
        }
        *length = 0;
        return nullptr;
    }
    *length = static_cast<int>(n);
    return isoc->input_buffer;
}

int HTInputSocket_refill(HTInputSocket* isoc) {
    if (!isoc) return -1;
    return fill(isoc);
}

char* HTInputSocket_getLine(HTInputSocket* isoc) { return read_line(isoc, "HTInputSocket_getLine"); }

HTMIMEHeaderCheck HTInputSocket_readHeader(HTInputSocket* isoc, HTMIMEHeaderReader* reader) {
    if (!isoc || !reader) return MIME_HEADER_PARTIAL;
    for (;;) {
        isoc->input_pointer += reader->read(isoc->input_pointer, static_cast<size_t>(isoc->input_limit - isoc->input_pointer));
        if (reader->state() != MIME_HEADER_PARTIAL) return reader->state();
        if (fill(isoc) <= 0) {
            reader->finish();
            return reader->state();
        }
    }
}

char* HTInputSocket_getStatusLine(HTInputSocket* isoc) {
    if (!isoc) return nullptr;
    // Enough of the reply to tell a status line from an HTTP/0.9 body, even
    // when it arrives in pieces.
    while (isoc->input_limit - isoc->input_pointer < 20 &&
           !memchr(isoc->input_pointer, '\n', static_cast<size_t>(isoc->input_limit - isoc->input_pointer))) {
        if (!fill_more(isoc)) break;
    }
    size_t avail = static_cast<size_t>(isoc->input_limit - isoc->input_pointer);
    if (!avail || !HTStartsStatusLine(isoc->input_pointer, std::min<size_t>(avail, 20))) return nullptr;
    return read_line(isoc, "HTInputSocket_getStatusLine");
}

BOOL HTInputSocket_seemsBinary(HTInputSocket* isoc) {
    if (!isoc) return NO;
    if (!has_bytes(isoc) && fill(isoc) <= 0) return NO;
    const char* end = std::min(isoc->input_limit, isoc->input_pointer + 20);
    for (const char* p = isoc->input_pointer; p < end; ++p)
        if (static_cast<unsigned char>(*p) & 0x80) return YES;
    return NO;
}

int HTInputSocket_copyToStream(HTInputSocket* isoc, HTStream* sink, HTCopyDone* done, void* context) {
    if (!isoc || !sink) {
        HTTrace(HT_TRACE_ALL, "Socket Copy. Bad argument\n");
        return -1;
    }
    return copy_socket(isoc->input_file_number, isoc, sink, done, context);
}

int HTOutputBinary(char* buffer, int socket, FILE* fp) {
    if (!buffer || !fp) return 2;
    for (;;) {
        ssize_t n = read_retrying(socket, buffer, INPUT_BUFFER_SIZE);
        if (n == 0) return 0;
        if (n < 0) {
            HTTrace(HT_TRACE_ALL, "Out Binary.. Socket read error %d\n", static_cast<int>(n));
            return 2;
        }
        fwrite(buffer, 1, static_cast<size_t>(n), fp);
    }
}

void HTInputSocket_startBuffering(HTInputSocket* isoc) {
    if (!isoc) return;
    isoc->buffering = YES;
    if (!isoc->side_buffer) {
        isoc->side_buffer = static_cast<char*>(HTMalloc(2001, kModule, "HTInputSocket_startBuffering"));
        isoc->side_buffer_size = 2000;
    }
    isoc->side_cursor = isoc->side_buffer;
}

void HTInputSocket_stopBuffering(HTInputSocket* isoc) {
    if (!isoc) return;
    isoc->buffering = NO;
    if (isoc->side_cursor) *isoc->side_cursor = '\0';
}

int HTInputSocket_getBuffer(HTInputSocket* isoc, char** text) {
    if (!isoc || !isoc->side_buffer) return 0;
    *isoc->side_cursor = '\0';
    if (text) *text = isoc->side_buffer;
    return static_cast<int>(isoc->side_cursor - isoc->side_buffer);
}

namespace {

// Milliseconds on the monotonic clock.
long long now_ms() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits until the input has something to read or the deadline passes; NO
// when it passed with nothing to read. The input is looked at once more
// when the deadline has already passed.
bool wait_for_input(HTInputSocket* isoc, long long deadline) {
    for (;;) {
        const long long left = std::max(0LL, deadline - now_ms());
        pollfd p{isoc->input_file_number, POLLIN, 0};
        int ready = poll(&p, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return true;  // the read tells what is wrong
        if (ready == 0 && left == 0) return false;
    }
}

}  // namespace

HTBodyResult HTInputSocket_readBody(HTInputSocket* isoc, long long length, long seconds, HTBodyTaker* take,
                                    void* context) {
    if (!isoc || !take || length <= 0) return HT_BODY_WHOLE;
    // The client has `seconds` for the whole body, a second more for every
    // HT_BODY_MIN_RATE bytes it sent, and `seconds` at most between one
    // block and the next. The time the taker spends with a block is not
    // the client's: it moves the deadline on.
    const long long allowed = static_cast<long long>(seconds) * 1000;
    long long deadline = now_ms() + allowed;
    long long received = 0;
    while (length > 0) {
        if (!has_bytes(isoc) && !isoc->error && seconds > 0) {
            const long long stall = now_ms() + allowed;
            const bool stalled = stall < deadline;
            if (!wait_for_input(isoc, std::min(stall, deadline))) {
                HTTrace(HT_TRACE_ALL, "Body........ %s, %lld bytes missing\n",
                        stalled ? "stalled" : "not whole in time", length);
                isoc->error = ETIMEDOUT;
                return HT_BODY_CUT;
            }
        }
        int size = length > INPUT_BUFFER_SIZE ? INPUT_BUFFER_SIZE : static_cast<int>(length);
        char* block = HTInputSocket_getBlock(isoc, &size);
        if (!block || size <= 0) {
            HTTrace(HT_TRACE_ALL, "Body........ ended with %lld bytes missing\n", length);
            return HT_BODY_CUT;
        }
        if (size > length) {  // more than the body: the rest stays unread
            isoc->input_pointer = block + length;
            isoc->input_limit = block + size;
            size = static_cast<int>(length);
        }
        const long long handing = now_ms();
        if (!take(context, block, size)) return HT_BODY_REFUSED;
        deadline += now_ms() - handing;
        length -= size;
        // A body that keeps coming buys time as it comes.
        deadline += ((received + size) / HT_BODY_MIN_RATE - received / HT_BODY_MIN_RATE) * 1000;
        received += size;
    }
    return HT_BODY_WHOLE;
}
