// HTWriter: the socket writer. Small puts are collected into a 4096-byte
// buffer; blocks given to write are sent directly after the buffered bytes,
// in the same call.
#include "HTWriter.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>

// Only the streams' send_all calls this; HTWriter_writeWithin reports a closed peer through errno
// and never calls it.
void (*HTWriter_brokenPipe)() = nullptr;

namespace {

// Also the limit above which put_string sends a string directly instead of copying it into the
// buffer.
constexpr int kBufferSize = 4096;

// Each successful sendmsg or writev adds the bytes it took, so a short write counts only what
// went; nothing else is ordered by this counter, hence the relaxed loads and stores.
std::atomic<long long> sent_bytes{0};
static_assert(std::atomic<long long>::is_always_lock_free, "a signal handler reads the count");

class SocketWriter final : public HTStream {
public:
    SocketWriter(int socket, BOOL leave_open) : socket_(socket), leave_open_(leave_open) {}

    const char* name() const override { return "SocketWriter"; }

    // The buffered bytes go out before the socket is closed; the object deletes itself, so the
    // stream must not be touched after free.
    void free() override {
        flush();
        if (!leave_open_) ::close(socket_);
        delete this;
    }

    // The buffered bytes are still sent.
    void abort(int) override { free(); }

    void put_character(char c) override {
        if (failed_) return;
        // flush can set failed_, so the character is stored only if the buffer really was emptied.
        if (write_pointer_ == buffer_ + kBufferSize) flush();
        if (failed_) return;
        *write_pointer_++ = c;
    }

    void put_string(const char* s) override {
        if (failed_ || !s) return;
        size_t length = strlen(s);
        // With 100 bytes free, a 300-byte string flushes and is then copied into the empty buffer;
        // a 5000-byte string is larger than the whole buffer and is sent directly.
        if (length > static_cast<size_t>(buffer_ + kBufferSize - write_pointer_)) {
            flush();
            if (failed_) return;
            if (length > static_cast<size_t>(kBufferSize)) {
                send_block(s, length);
                return;
            }
        }
        memcpy(write_pointer_, s, length);
        write_pointer_ += length;
    }

    void write(const char* block, int length) override {
        // With nothing buffered or no usable block, flush does nothing or sends what is buffered,
        // and the block goes alone.
        if (failed_ || !block || length <= 0 || write_pointer_ == buffer_) {
            flush();
            if (!failed_ && block && length > 0) send_block(block, static_cast<size_t>(length));
            return;
        }
        // The buffered bytes and the block go out in one call, in that order.
        iovec parts[2] = {{buffer_, static_cast<size_t>(write_pointer_ - buffer_)},
                          {const_cast<char*>(block), static_cast<size_t>(length)}};
        // Kept before the send, since send_all advances the parts; comparing it with sent tells
        // whether the failure hit the buffered bytes or the block.
        size_t buffered = parts[0].iov_len;
        size_t sent = 0;
        ssize_t status = send_all(parts, 2, &sent);
        // Emptied whether or not the send succeeded, so nothing is sent twice.
        write_pointer_ = buffer_;
        if (status < 0) {
            if (sent < buffered)
                HTTrace(HT_TRACE_ALL, "HTWriter.... Sending the buffered output failed (%d): the rest is dropped\n",
                        static_cast<int>(status));
            else
                HTTrace(HT_TRACE_ALL, "HTWriter.... Sending a block failed: the rest is dropped\n");
            failed_ = YES;
        }
    }

private:
    // Sends the buffered bytes; after a failure the buffer is emptied and
    // further output is dropped, since the peer will not take it.
    void flush() {
        if (failed_ || write_pointer_ == buffer_) return;
        ssize_t status = send_all(buffer_, static_cast<size_t>(write_pointer_ - buffer_));
        write_pointer_ = buffer_;
        if (status < 0) {
            HTTrace(HT_TRACE_ALL, "HTWriter.... Sending the buffered output failed (%d): the rest is dropped\n",
                    static_cast<int>(status));
            failed_ = YES;
        }
    }

    void send_block(const char* block, size_t length) {
        if (send_all(block, length) < 0) {
            HTTrace(HT_TRACE_ALL, "HTWriter.... Sending a block failed: the rest is dropped\n");
            failed_ = YES;
        }
    }

    // For callers that need no count of sent bytes.
    ssize_t send_all(const char* data, size_t length) {
        iovec part = {const_cast<char*>(data), length};
        size_t sent = 0;
        return send_all(&part, 1, &sent);
    }

    // Writes every byte of the parts, going on after short writes and
    // interruptions; *sent counts the bytes that went. MSG_NOSIGNAL keeps a
    // closed peer from raising SIGPIPE; a descriptor that is not a socket is
    // written with writev().
    ssize_t send_all(iovec* parts, int count, size_t* sent) {
        while (count > 0) {
            // Empty parts are stepped over, so a call never starts with an empty part and an
            // all-empty list sends nothing.
            if (parts->iov_len == 0) {
                ++parts;
                --count;
                continue;
            }
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = static_cast<size_t>(count);
            // Once a descriptor is found not to be a socket, plain_ stays set for the life of the
            // stream.
            ssize_t n = plain_ ? ::writev(socket_, parts, count) : ::sendmsg(socket_, &message, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == ENOTSOCK && !plain_) {
                    plain_ = true;
                    continue;
                }
                if ((errno == EPIPE || errno == ECONNRESET) && HTWriter_brokenPipe) HTWriter_brokenPipe();
                return n;
            }
            *sent += static_cast<size_t>(n);
            sent_bytes.fetch_add(n, std::memory_order_relaxed);
            // Advances the parts past what was sent: with parts of 100 and 50 bytes and n = 120,
            // the first part is dropped and the second is left at 30 bytes, its base moved by 20.
            for (size_t left = static_cast<size_t>(n); left > 0 && count > 0;) {
                size_t taken = left < parts->iov_len ? left : parts->iov_len;
                parts->iov_base = static_cast<char*>(parts->iov_base) + taken;
                parts->iov_len -= taken;
                left -= taken;
                if (parts->iov_len == 0) {
                    ++parts;
                    --count;
                }
            }
        }
        return 0;
    }

    int socket_;
    char* write_pointer_ = buffer_;
    char buffer_[kBufferSize];
    BOOL leave_open_;
    BOOL failed_ = NO;   // a write failed: output is dropped from now on
    bool plain_ = false; // the descriptor is not a socket
};

}  // namespace

namespace {
HTStream* make_writer(int socket, BOOL leave_open, const char* label) {
    SocketWriter* me = new (std::nothrow) SocketWriter(socket, leave_open);
    // The label names the caller in the out-of-memory report.
    if (!me) HTOutOfMemory("HTWriter.c", label);
    return me;
}

// Milliseconds since `since`.
long millis_since(const timespec& since) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Example: since 5.900 s and now 6.150 s give 1 * 1000 + (150000000 - 900000000) / 1000000 =
    // 250.
    return (now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000;
}
}  // namespace

int HTWriter_writeWithin(int fd, const char* data, size_t length, long* left_ms) {
    size_t done = 0;
    bool plain = false;  // the descriptor is not a socket
    while (done < length) {
        ssize_t n = plain ? ::write(fd, data + done, length - done)
                          : send(fd, data + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == ENOTSOCK && !plain) {
            plain = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The bound is checked only when the peer stops taking data, so a write that never has
            // to wait succeeds even with 0 left.
            if (*left_ms <= 0) {
                errno = ETIMEDOUT;
                return -1;
            }
            timespec since;
            clock_gettime(CLOCK_MONOTONIC, &since);
            pollfd p{fd, POLLOUT, 0};
            // poll takes an int timeout, so longer waits are capped; the loop tries the send again
            // whatever poll returns.
            poll(&p, 1, *left_ms > INT_MAX ? INT_MAX : static_cast<int>(*left_ms));
            // With 1000 ms left and 300 ms spent in poll, 700 remain; LONG_MAX is never reduced.
            if (*left_ms != LONG_MAX) *left_ms -= millis_since(since);
            continue;
        }
        if (n <= 0) {
            // A send that takes no bytes sets EIO, so the caller still gets an errno with -1.
            if (n == 0) errno = EIO;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<int>(done);
}

long long HTWriter_sentBytes() { return sent_bytes.load(std::memory_order_relaxed); }
void HTWriter_resetSentBytes() { sent_bytes.store(0, std::memory_order_relaxed); }

HTStream* HTWriter_new(int socket) { return make_writer(socket, NO, "HTWriter_new"); }
// Makes the same writer as HTWriter_new.
HTStream* HTWriter_newPlain(int socket) { return make_writer(socket, NO, "HTWriter_newPlain"); }
HTStream* HTWriter_newNoClose(int socket) { return make_writer(socket, YES, "HTWriter_newNoClose"); }
