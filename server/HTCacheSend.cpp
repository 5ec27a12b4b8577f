// HTCacheSend: sending a stored copy to a client, its Expires placeholder
// filled in.
#include "HTCache.h"

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <string_view>

#include "HTCacheInternal.h"
#include "HTDaemon.h"
#include "HTMIME.h"
#include "HTLog.h"
#include "HTTPReply.h"
#include "timeutil.h"

using namespace cache_internal;

namespace {

constexpr int kBlock = 4096;

// Fills in every Expires placeholder that starts a line of the header
// section, keeping each line's 44 bytes.
void fill_placeholder(char* header, size_t length, time_t expires) {
    std::string_view section(header, length);
    std::string_view placeholder(kPlaceholder, kPlaceholderLength);
    char line[kPlaceholderLength + 1];
    // The date with its four-digit year, so that no reader takes a year
    // such as 2088 for 1988; blanks fill the rest of the slot.
    char date[64];  // room for any year the time can hold
    if (expires) *put_http_fixdate(date, expires) = '\0';
    if (!expires || strlen(date) > 33)
        snprintf(line, sizeof line, "X-Proxy-Notice: Expiry checking disabled. \r\n");
    else
        snprintf(line, sizeof line, "Expires: %-33.33s\r\n", date);
    bool filled = false;
    for (size_t at = section.find(placeholder); at != std::string_view::npos; at = section.find(placeholder, at + 1)) {
        if (at > 0 && section[at - 1] != '\n') continue;
        memcpy(header + at, line, kPlaceholderLength);
        filled = true;
    }
    if (!filled) ctrace("Expires..... field not in cached file\n");
}

// The room of a status line, with its CR and LF: a line longer than a
// header line may be was never an origin's.
constexpr size_t kStatusLineRoom = HT_MIME_MAX_LINE + 2;

// The status line at the start of a stored copy's bytes (ended by its LF
// within them), made the proxy's own: "HTTP/1.0", the code and the reason
// of the line, which keeps its length. NO, and nothing changed, when there
// is no line that the one reader of status lines takes.
bool own_status_line(char* bytes, size_t n) {
    const char* lf = static_cast<const char*>(memchr(bytes, '\n', n < kStatusLineRoom ? n : kStatusLineRoom));
    if (!lf) return false;
    size_t length = static_cast<size_t>(lf - bytes);
    if (length > 0 && bytes[length - 1] == '\r') --length;
    if (!HTReadStatusLine(bytes, length, nullptr)) return false;
    memcpy(bytes, "HTTP/1.0", 8);  // "HTTP/" digit "." digit
    return true;
}

}  // namespace

namespace cache_internal {

bool stored_status_line_fits(const char* cacheName) {
    FILE* file = HTOpenRegularFile(cacheName);
    if (!file) return false;
    char line[kStatusLineRoom];
    size_t n = fread(line, 1, sizeof line, file);
    fclose(file);
    return own_status_line(line, n);
}

}  // namespace cache_internal

BOOL HTLoadCacheToStream(FILE* file, HTStream* target, time_t expires) {
    HTReply.headerLength = 0;
    HTReply.contentLength = 0;
    if (!file || !target) return NO;
    // The collector values copies by their last access, which relatime and
    // noatime mounts do not keep up to date.
    struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
    futimens(fileno(file), times);

    // Each piece goes out whole, or without its header part to an HTTP/0.9
    // client.
    auto send = [target](const char* piece, size_t n, size_t header_part) {
        HTReply.contentLength += static_cast<long long>(n - header_part);
        if (HTReq.clientProtocol) {
            HTReply.headerLength += static_cast<int>(header_part);
            target->write(piece, static_cast<int>(n));
        } else if (n > header_part) {
            target->write(piece + header_part, static_cast<int>(n - header_part));
        }
    };
    // The header section is read whole (a stored one is bounded), and the
    // placeholder is looked for there alone.
    HTMIMEHeaderEnd scan(true);  // of the stored reply's header section
    std::string start;
    size_t header_length = 0;
    char block[kBlock];
    size_t n;
    while (!scan.ended() && start.size() <= static_cast<size_t>(HT_MIME_MAX_HEADER) &&
           (n = fread(block, 1, sizeof block, file)) > 0) {
        start.append(block, n);
        header_length += scan.scan(block, n);
    }
    // A copy goes out with the proxy's own version, as the reply it was
    // made of did; one without a status line that fits is not sent at all.
    if (!own_status_line(start.data(), header_length)) {
        ctrace("Unusable.... stored copy without a status line that fits\n");
        return NO;
    }
    fill_placeholder(start.data(), header_length, expires);
    send(start.data(), start.size(), header_length);
    while ((n = fread(block, 1, sizeof block, file)) > 0) send(block, n, scan.scan(block, n));
    if (ferror(file)) HTLog_errorNumber("HTLoadCacheToStream: Read error, read returns", 1);
    ctrace("Returned.... %d + %lld = %lld bytes from cache\n", HTReply.headerLength, HTReply.contentLength,
           HTReply.headerLength + HTReply.contentLength);
    return YES;
}
