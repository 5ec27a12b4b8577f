// copybench: pumps 100 MB of text and of binary data through the library's
// copy loops into the black hole and prints the rate of each in MB/s.
// Built only when asked: cmake --build <dir> --target copybench
// (use a Release build without sanitizers for meaningful numbers).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "HTFWriter.h"
#include "HTFormat.h"

namespace {

constexpr size_t kSize = 100u * 1000u * 1000u;  // 100 MB

// A memory file holding `size` bytes made by `make`.
int memory_file(const char* name, size_t size, char (*make)(size_t)) {
    int fd = memfd_create(name, 0);
    if (fd < 0) {
        perror("memfd_create");
        exit(1);
    }
    std::string block(1 << 20, '\0');
    for (size_t done = 0; done < size;) {
        size_t n = std::min(block.size(), size - done);
        for (size_t i = 0; i < n; i++) block[i] = make(done + i);
        if (write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
            perror("write");
            exit(1);
        }
        done += n;
    }
    return fd;
}

// Lines of 62 letters ending in CR LF; never a line of a lone dot.
char text_byte(size_t i) {
    size_t column = i % 64;
    if (column == 62) return '\r';
    if (column == 63) return '\n';
    return static_cast<char>('a' + (i * 7 + i / 64) % 26);
}

// Bytes of every value, CR among them, in no visible pattern.
char binary_byte(size_t i) {
    unsigned long long x = i * 0x9E3779B97F4A7C15ull;
    return static_cast<char>(x >> 56);
}

double seconds_now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The best rate of three runs of one loop over the file, in MB/s.
double rate(const char* loop, const char* data, int fd, int (*pump)(int, HTStream*), bool via_file) {
    double best = 0;
    long long bytes = 0;
    for (int run = 0; run < 3; run++) {
        lseek(fd, 0, SEEK_SET);
        double start = seconds_now();
        if (via_file) {
            FILE* fp = fdopen(dup(fd), "rb");
            bytes = HTCopyFileToStream(fp, HTBlackHole());
            fclose(fp);
        } else {
            bytes = pump(fd, HTBlackHole());
        }
        double elapsed = seconds_now() - start;
        double mbps = static_cast<double>(kSize) / 1e6 / elapsed;
        if (mbps > best) best = mbps;
    }
    printf("%-28s %-7s %10.1f MB/s  (%lld bytes passed on)\n", loop, data, best, bytes);
    return best;
}

}  // namespace

int main() {
    int text = memory_file("text", kSize, text_byte);
    int binary = memory_file("binary", kSize, binary_byte);
    printf("100 MB through each loop into the black hole, best of 3 runs\n");
    double block = rate("HTCopySocketToStream (block)", "text", text, HTCopySocketToStream, false);
    rate("HTCopySocketToStream (block)", "binary", binary, HTCopySocketToStream, false);
    rate("HTCopyFileToStream (block)", "text", text, nullptr, true);
    rate("HTCopyFileToStream (block)", "binary", binary, nullptr, true);
    double runs = rate("HTCopyTextToStream (runs)", "text", text, HTCopyTextToStream, false);
    rate("HTCopyTextToStream (runs)", "binary", binary, HTCopyTextToStream, false);
    // The dot-terminated loop still hands on one byte a call: the shape of
    // the text loop before it wrote runs.
    double per_byte = rate("HTCopyDotTerminated (bytes)", "text", text, HTCopyDotTerminated, false);
    printf("text loop: %.1f times the per-byte loop, %.2f of the block loop\n", runs / per_byte, runs / block);
    close(text);
    close(binary);
    return 0;
}
