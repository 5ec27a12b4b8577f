// HTMIME: the converter for "kiv/mime", a MIME header section followed by a
// body. The parser reads the header, remembers the content type and the
// content transfer encoding, and at the empty line that ends the header
// builds the stream stack from that type to the request's output format;
// every byte of the body then passes to that stack unchanged.
#pragma once
#include "HTAccess.h"
#include "HTAtom.h"
#include "HTStream.h"

// Where a MIME parser stands.
enum MIMEState {
    MIME_PASS = 0,             // header done; characters go to the target
    MIME_LINE_START = 1,       // at the first character of a header line
    MIME_AFTER_CONTENT_T = 2,  // the line began with Content-T
    MIME_FIELD_ENCODING = 3,   // Content-Transfer-Encoding: matched
    MIME_FIELD_TYPE = 4,       // Content-Type: matched
    MIME_BEFORE_VALUE = 5,     // skipping blanks before a value
    MIME_IN_VALUE = 6,         // collecting a value
    MIME_SKIP_LINE = 7,        // ignoring the rest of the line
    MIME_AFTER_NEWLINE = 8,    // a line end was read
    MIME_MATCH = 9,            // matching a keyword
    MIME_DISCARD = 11          // no target could be made; everything is dropped
};

// A stream of class "MIMEParser" into output_stream (the HTConverter
// signature). The body goes through HTStreamStack for the content type found
// (default "text/plain") to the request's output format; when no stream can
// be built, unconverted to output_stream itself. Ending the parser ends what
// it feeds: the body's stream once the header is done, else output_stream
// (aborted: the message was incomplete).
HTStream* HTMIMEConvert(HTRequest* request, void* param, HTAtom* input_format,
                        HTAtom* output_format, HTStream* output_stream);
// The same for data that still carries CR LF line ends: every CR of the
// header is dropped.
HTStream* HTNetMIMEConvert(HTRequest* request, void* param, HTAtom* input_format,
                           HTAtom* output_format, HTStream* output_stream);

// Where a header section ends, by the one rule every reader of a header
// keeps: at the LF of a line that holds nothing but blanks, TABs, CRs and
// other bytes up to 0x20 (such a line continues no field), the first line
// only when it holds nothing but CRs. Fed the section's bytes one at a time.
class HTMIMEHeaderEnd {
public:
    // Whether this byte is the LF that ends the section.
    bool ends(char c) {
        if (c == '\n') {
            if (blank_) return true;
            first_ = false;
            blank_ = true;
        } else if (static_cast<unsigned char>(c) > ' ' || (first_ && c != '\r')) {
            blank_ = false;
        }
        return false;
    }

private:
    bool first_ = true;  // on the first line
    bool blank_ = true;  // the line so far could end the section
};

// Bounds of a header section read from a peer: one line, and the whole
// section with its line ends.
constexpr int HT_MIME_MAX_LINE = 8192;
constexpr int HT_MIME_MAX_HEADER = 65536;

// What the start of a reply's header section (status line included) holds.
enum HTMIMEHeaderCheck {
    MIME_HEADER_PARTIAL,   // clean so far; the empty line has not come yet
    MIME_HEADER_COMPLETE,  // clean up to and including the empty line
    MIME_HEADER_TOO_LONG,  // a line or the section beyond the bounds
    MIME_HEADER_BAD_BYTE   // a NUL, or a CR that does not end its line
};
// Checks the first `length` bytes of a header section. For a complete
// section *end (when given) is its length, empty line included; the bytes
// after it are the body and are not looked at.
HTMIMEHeaderCheck HTMIME_checkHeader(const char* data, size_t length, size_t* end);

// Offers the MIME parser in the global conversion list as the conversion
// from "kiv/mime" to any format ("*", quality 1.0, no time cost), unless the
// list already has a conversion from "kiv/mime".
void HTMIMEInit();
