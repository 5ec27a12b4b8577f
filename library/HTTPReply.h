// HTTPReply: reading an HTTP reply as it comes from an origin: its status
// line, by the one rule that kiv's loads, the proxy, the cache stream and
// the logs keep alike.
#pragma once
#include <cstddef>

#include "HTUtils.h"

// The parts of a status line.
struct HTStatusLine {
    int major;           // protocol version
    int minor;
    int code;            // 100-599
    const char* reason;  // the reason phrase, where it begins in the line (may be empty)
};

// Reads one status line, given without its line end: "HTTP/" digit "."
// digit, one blank, exactly three digits making a code of 100-599, then the
// end of the line or one blank and a reason of blanks, TABs and printable
// bytes (0x80-0xFF included). NO for anything else (another protocol word,
// a sign, more or fewer digits, a control byte), *status untouched.
BOOL HTReadStatusLine(const char* line, size_t length, HTStatusLine* status);

// Whether a reply begins with what is meant as a status line, from its first
// bytes (its first line, or as much of it as is given): "HTTP/" in any case,
// or a protocol word of capital letters (a slash and a version may follow)
// and blanks before a number or a sign ("ICY 200 OK"). Such a reply is read
// by HTReadStatusLine, and is a bad one when its line does not fit; a reply
// that begins otherwise is a body alone (HTTP/0.9).
BOOL HTStartsStatusLine(const char* data, size_t length);
