// HTMIME: the converter for "kiv/mime", a MIME header section followed by a
// body, and the one reader of header sections that every reader of a
// header uses. The parser reads the header, remembers the content type and
// the content transfer encoding, and at the line that ends the header
// builds the stream stack from that type to the request's output format;
// every byte of the body then passes to that stack unchanged.
#pragma once
#include <string>
#include <vector>

#include "HTAccess.h"
#include "HTAtom.h"
#include "HTStream.h"

// Where a MIME parser stands.
enum MIMEState {
    MIME_PASS = 0,        // header done; characters go to the target
    MIME_LINE_START = 1,  // reading the header section
    MIME_DISCARD = 11,    // no target could be made; everything is dropped
    MIME_REFUSED = 12     // the header section was refused; everything is dropped
};

// A stream of class "MIMEParser" into output_stream (the HTConverter
// signature). The body goes through HTStreamStack for the content type found
// (default "text/plain") to the request's output format; when no stream can
// be built, unconverted to output_stream itself. Ending the parser ends what
// it feeds: the body's stream once the header is done, else output_stream
// (aborted: the message was incomplete, or its header section refused by
// HTMIMEHeaderReader, which an error entry on the request tells).
HTStream* HTMIMEConvert(HTRequest* request, void* param, HTAtom* input_format,
                        HTAtom* output_format, HTStream* output_stream);
// The same for data that still carries CR LF line ends: every CR of the
// header is dropped.
HTStream* HTNetMIMEConvert(HTRequest* request, void* param, HTAtom* input_format,
                           HTAtom* output_format, HTStream* output_stream);

// Where a header section ends, by the one rule every reader of a header
// keeps: at the LF of a line that holds nothing but blanks, TABs, CRs and
// other bytes up to 0x20 (such a line continues no field). With a start
// line (the status line of a reply, the request line of a request), the
// first line is that line and ends nothing. Fed the message's bytes one at
// a time, or a piece at a time. HTMIMEHeaderReader refuses a section whose
// last line holds more than its CR; this alone finds the end of a section
// that was read so.
class HTMIMEHeaderEnd {
public:
    explicit HTMIMEHeaderEnd(bool start_line = false) : start_line_(start_line) {}
    // Whether the section has ended, with this byte or before it (bytes
    // after the end are not looked at).
    bool ends(char c) {
        if (ended_) return true;
        if (c == '\n') {
            if (blank_ && !start_line_) return ended_ = true;
            start_line_ = false;
            blank_ = true;
        } else if (static_cast<unsigned char>(c) > ' ') {
            blank_ = false;
        }
        return false;
    }
    bool ended() const { return ended_; }
    // How many bytes of the piece belong to the section, up to and
    // including the LF that ends it: none once it has ended.
    size_t scan(const char* piece, size_t n) {
        size_t i = 0;
        while (i < n && !ended_) ends(piece[i++]);
        return i;
    }

private:
    bool start_line_;    // on the start line
    bool blank_ = true;  // the line so far could end the section
    bool ended_ = false;
};

// Bounds of a header section read from a peer: one line (a start line, or
// a field line with its continuation lines joined), without its line end;
// and the field lines with their line ends.
constexpr int HT_MIME_MAX_LINE = 8192;
constexpr int HT_MIME_MAX_HEADER = 65536;
// Why a line beyond the bound was refused or set aside.
extern const char HT_MIME_LINE_TOO_LONG[];

// The field of a header line: the name before its first colon, and the
// value after it without the blanks and TABs around it. NO for a line
// without a colon. Whether the name is one a field may have is the
// reader's to judge (HTMIMEHeaderReader).
BOOL HTMIME_field(const std::string& line, std::string* name, std::string* value);

// The header fields that some reader acts on. A field is recognised once,
// by its whole name without regard to case, when its line is read
// (HTMIMELine::id); readers test the identifier, never a part of the name.
enum HTFieldId {
    HT_FIELD_OTHER = 0,  // a name no reader acts on
    HT_FIELD_ACCEPT,
    HT_FIELD_ACCEPT_ENCODING,
    HT_FIELD_ACCEPT_LANGUAGE,
    HT_FIELD_AGE,
    HT_FIELD_ALLOW,
    HT_FIELD_AUTHORIZATION,
    HT_FIELD_CACHE_CONTROL,
    HT_FIELD_CONNECTION,
    HT_FIELD_CONTENT_ENCODING,
    HT_FIELD_CONTENT_LANGUAGE,
    HT_FIELD_CONTENT_LENGTH,
    HT_FIELD_CONTENT_TRANSFER_ENCODING,
    HT_FIELD_CONTENT_TYPE,
    HT_FIELD_COOKIE,
    HT_FIELD_DATE,
    HT_FIELD_DERIVED_FROM,
    HT_FIELD_EXPIRES,
    HT_FIELD_FROM,
    HT_FIELD_HOST,
    HT_FIELD_IF_MODIFIED_SINCE,
    HT_FIELD_KEEP_ALIVE,
    HT_FIELD_KIV_PROTECTION_TEMPLATE,
    HT_FIELD_LAST_MODIFIED,
    HT_FIELD_LINK,
    HT_FIELD_LOCATION,
    HT_FIELD_MIME_VERSION,
    HT_FIELD_PRAGMA,
    HT_FIELD_PROXY_AUTHENTICATE,
    HT_FIELD_PROXY_AUTHORIZATION,
    HT_FIELD_PROXY_CONNECTION,
    HT_FIELD_PUBLIC,
    HT_FIELD_REFERER,
    HT_FIELD_RETRY_AFTER,
    HT_FIELD_SERVER,
    HT_FIELD_SET_COOKIE,
    HT_FIELD_SET_COOKIE2,
    HT_FIELD_STATUS,
    HT_FIELD_TE,
    HT_FIELD_TITLE,
    HT_FIELD_TRAILER,
    HT_FIELD_TRANSFER_ENCODING,
    HT_FIELD_UPGRADE,
    HT_FIELD_URI,
    HT_FIELD_USER_AGENT,
    HT_FIELD_VARY,
    HT_FIELD_VERSION,
    HT_FIELD_WWW_AUTHENTICATE,
    HT_FIELD_COUNT
};
// The identifier of a field name (HT_FIELD_OTHER for any other name,
// including one that merely begins or ends like a known one).
HTFieldId HTMIME_fieldId(const char* name, size_t length);
// The usual spelling of a known field's name ("Content-Length"); "" for
// HT_FIELD_OTHER.
const char* HTMIME_fieldName(HTFieldId id);

// Whether a field belongs to the one connection it came on (Connection,
// Proxy-Connection, Keep-Alive, TE, Trailer, Upgrade): a proxy passes none
// of them on, nor the fields a Connection line names.
BOOL HTMIME_belongsToConnection(HTFieldId id);
// The items of a header field's list value, in lower case, without the
// blanks around them; a separator inside a quoted string stays in its item.
// *whole (when given) is NO when a quoted string is not closed: what its
// quote hides may be items of their own to another reader. *before (when
// given) gets, for each item, the separator before it: ',' or ';' ('\0'
// for the first), so that a reader tells an element of the list from a
// parameter of the element before it.
std::vector<std::string> HTMIME_listItems(const std::string& value, bool* whole = nullptr,
                                          std::vector<char>* before = nullptr);

// One line of a header section as a reader took it.
struct HTMIMELine {
    std::string text;   // continuation lines joined (line ends dropped, leading blanks kept), no line end
    bool field = false;  // the line holds a colon
    std::string name;   // of the field (HTMIME_field)
    HTFieldId id = HT_FIELD_OTHER;  // what the name is (HTMIME_fieldId)
    std::string value;
    size_t begin = 0;   // where its bytes lie in what the reader was given,
    size_t end = 0;     // line ends and continuation lines included
    const char* fault = nullptr;  // why the line was set aside (then it holds no field), else NULL
    bool folded = false;  // continuation lines were joined into it
};

// Whether a field value holds a control byte (below 0x20 but TAB, or 0x7F):
// no field value may, and peers read one apart (a reader that ends the
// line there, one that passes it on).
BOOL HTMIME_controlInValue(const std::string& value);

// What a reader does with a line it cannot take.
enum HTMIMELineFaults {
    MIME_REFUSE_SECTION,  // the whole section is refused
    MIME_SET_LINE_ASIDE   // the line is kept as one that holds no field, its
                          // fault told, and reading goes on
};

// How a header section reads.
enum HTMIMEHeaderCheck {
    MIME_HEADER_PARTIAL,    // clean so far; the line that ends it has not come yet
    MIME_HEADER_COMPLETE,   // read up to and including the line that ends it
    MIME_HEADER_TOO_LONG,   // a line or the section beyond the bounds
    MIME_HEADER_BAD_BYTE,   // a NUL, or a CR that does not end its line
    MIME_HEADER_BAD_FIELD   // a field name that is no token (a blank before
                            // its colon, say), a continuation line that
                            // continues no field, or a line of blanks
};

// The one reader of header sections: of replies and of requests, for every
// caller. It is given the message's bytes as they come, ends the section by
// HTMIMEHeaderEnd, joins continuation lines, splits each line into its
// field's name and value (HTMIME_field) and refuses what no two readers
// could be trusted to read alike: a NUL, a bare CR, a line or section
// beyond the bounds, a field name that is no token (a blank before its
// colon, say), a continuation line that continues no field, and a line of
// blanks, which ends the section here and continues a field elsewhere. A
// line without a colon is kept as a line that holds no field.
//
// A header section that only the server reads (a script's, which the server
// replaces by its own) may have the faults of single lines set aside rather
// than refused (MIME_SET_LINE_ASIDE): a line beyond the bound (the rest of
// it is dropped), a field name that is no token, and a continuation line
// that continues no field are then lines that hold no field, with their
// fault, for the caller to drop. What makes the section itself unreadable
// (a NUL, a bare CR, a line of blanks, a section beyond the bound) is
// refused in either case.
class HTMIMEHeaderReader {
public:
    // With a start line, the first line is that line (bounded like any
    // other, holding no NUL or bare CR) and no part of the section.
    explicit HTMIMEHeaderReader(bool start_line = false, HTMIMELineFaults faults = MIME_REFUSE_SECTION)
        : end_(start_line), in_start_line_(start_line), set_aside_(faults == MIME_SET_LINE_ASIDE) {}

    // Takes the next bytes of the message: how many of them belong to the
    // header section, up to and including the LF that ends it. Once the
    // section ended or was refused it takes nothing more; the byte that
    // made it refused is not taken.
    size_t read(const char* data, size_t length);
    // The data ended: the lines read up to that point, a last one without
    // its line end included, are complete (and judged). The section is
    // not ended by that.
    void finish();

    HTMIMEHeaderCheck state() const { return state_; }
    bool ended() const { return state_ == MIME_HEADER_COMPLETE; }
    bool refused() const { return state_ > MIME_HEADER_COMPLETE; }
    // Why the section was refused ("Header line holds a bare CR", ...), NULL
    // when it was not.
    const char* refusal() const { return refusal_; }
    // The bytes taken so far: the whole section, its start line included,
    // once it ended.
    size_t length() const { return taken_; }
    bool start_line_read() const { return !in_start_line_; }
    const std::string& start_line() const { return start_line_; }
    // The complete lines of the section, in order. A line is complete once
    // the line after it has shown that it continues it not, or the section
    // ended; that is when the line is judged.
    const std::vector<HTMIMELine>& lines() const { return lines_; }

private:
    bool take(char c);
    bool line_end(bool ending, size_t end);
    bool complete_line();
    bool refuse(HTMIMEHeaderCheck state, const char* why);
    bool fault(HTMIMEHeaderCheck state, const char* why);

    HTMIMEHeaderEnd end_;
    HTMIMEHeaderCheck state_ = MIME_HEADER_PARTIAL;
    const char* refusal_ = nullptr;
    bool in_start_line_;
    bool set_aside_;              // MIME_SET_LINE_ASIDE
    bool overlong_ = false;       // the physical line passed the bound; the rest of it is dropped
    bool cr_ = false;             // a CR was taken; its LF must come next
    size_t taken_ = 0;
    size_t line_begin_ = 0;       // where the physical line being read began
    size_t field_bytes_ = 0;      // of the field lines taken whole
    std::string physical_;        // the physical line being read, without line end
    std::string start_line_;
    bool open_ = false;           // line_ may still be continued
    HTMIMELine line_;             // the line read last, while continuation lines may follow
    std::vector<HTMIMELine> lines_;
};

// Offers the MIME parser in the global conversion list as the conversion
// from "kiv/mime" to any format ("*", quality 1.0, no time cost), unless the
// list already has a conversion from "kiv/mime".
void HTMIMEInit();
