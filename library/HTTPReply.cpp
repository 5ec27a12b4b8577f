// HTTPReply: reading an HTTP reply as it comes from an origin.
#include "HTTPReply.h"

#include "HTString.h"

namespace {
const char kProtocol[] = "HTTP/";
constexpr size_t kProtocolLength = sizeof kProtocol - 1;
constexpr size_t kVersionLength = kProtocolLength + 3;  // "HTTP/" d "." d
}  // namespace

BOOL HTReadProtocolVersion(const char* word, size_t length, int* major, int* minor) {
    if (!word || length != kVersionLength) return NO;
    for (size_t i = 0; i < kProtocolLength; ++i)
        if (word[i] != kProtocol[i]) return NO;
    const char* p = word + kProtocolLength;
    if (!HTIsAsciiDigit(p[0]) || p[1] != '.' || !HTIsAsciiDigit(p[2])) return NO;
    if (major) *major = p[0] - '0';
    if (minor) *minor = p[2] - '0';
    return YES;
}

BOOL HTReadStatusLine(const char* line, size_t length, HTStatusLine* status) {
    // "HTTP/" d "." d " " ddd
    if (!line || length < kVersionLength + 4) return NO;
    if (!HTReadProtocolVersion(line, kVersionLength, nullptr, nullptr) || line[kVersionLength] != ' ') return NO;
    const char* p = line + kProtocolLength;
    long long code = 0;
    if (!HTReadDecimalSpan(p + 4, 3, 100, 599, &code)) return NO;
    const char* end = line + length;
    const char* reason = p + 7;
    if (reason < end) {
        if (*reason != ' ') return NO;
        ++reason;
        for (const char* q = reason; q < end; ++q) {
            const unsigned char c = static_cast<unsigned char>(*q);
            if ((c < 0x20 && c != '\t') || c == 0x7F) return NO;
        }
    }
    if (status) {
        status->major = p[0] - '0';
        status->minor = p[2] - '0';
        status->code = static_cast<int>(code);
        status->reason = reason;
    }
    return YES;
}

BOOL HTStartsStatusLine(const char* data, size_t length) {
    if (!data) return NO;
    size_t i = 0;
    while (i < length && i < kProtocolLength && HTAsciiLower(data[i]) == HTAsciiLower(kProtocol[i])) ++i;
    if (i == kProtocolLength) return YES;
    // A protocol word of another name, then the code.
    i = 0;
    while (i < length && data[i] >= 'A' && data[i] <= 'Z') ++i;
    if (i == 0) return NO;
    if (i < length && data[i] == '/')
        while (i < length && static_cast<unsigned char>(data[i]) > ' ' && data[i] != 0x7F) ++i;
    const size_t word = i;
    while (i < length && (data[i] == ' ' || data[i] == '\t')) ++i;
    if (i == word) return NO;
    if (i < length && (data[i] == '+' || data[i] == '-')) ++i;
    return i < length && HTIsAsciiDigit(data[i]) ? YES : NO;
}
