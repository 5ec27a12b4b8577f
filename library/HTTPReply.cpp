// HTTPReply: reading an HTTP reply as it comes from an origin.
#include "HTTPReply.h"

#include <cstring>
#include <string>

#include "HTError.h"
#include "HTString.h"
#include "HTTPInternal.h"

// Checks the fixed layout byte by byte. The shortest line it takes is 12 bytes: "HTTP/" (5),
// digit, dot, digit, blank (4) and three code digits (3), as in "HTTP/1.0 204".
BOOL HTReadStatusLine(const char* line, size_t length, HTStatusLine* status) {
    static const char kProtocol[] = "HTTP/";
    constexpr size_t kProtocolLength = sizeof kProtocol - 1;
    // "HTTP/" d "." d " " ddd
    if (!line || length < kProtocolLength + 7) return NO;
    // The protocol word is compared case-sensitively here, while HTStartsStatusLine accepts
    // "http/" in any case. A reply that only begins as one therefore still fails here as an unfit
    // status line.
    for (size_t i = 0; i < kProtocolLength; ++i)
        if (line[i] != kProtocol[i]) return NO;
    const char* p = line + kProtocolLength;
    if (!HTIsAsciiDigit(p[0]) || p[1] != '.' || !HTIsAsciiDigit(p[2]) || p[3] != ' ') return NO;
    long long code = 0;
    // The three bytes after the blank must give a code from 100 to 599. A fourth digit, as in
    // "2000", fails at the next check, since the byte behind the code must then be a blank.
    if (!HTReadDecimalSpan(p + 4, 3, 100, 599, &code)) return NO;
    const char* end = line + length;
    // With nothing after the code, reason points at the line's end and the reason is empty.
    const char* reason = p + 7;
    if (reason < end) {
        if (*reason != ' ') return NO;
        ++reason;
        for (const char* q = reason; q < end; ++q) {
            const unsigned char c = static_cast<unsigned char>(*q);
            // Control bytes other than TAB, and DEL, are refused. Bytes 0x80-0xFF pass because c
            // is unsigned.
            if ((c < 0x20 && c != '\t') || c == 0x7F) return NO;
        }
    }
    // The result is written only on success, so a refused line leaves *status as it was.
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
    static const char kProtocol[] = "http/";
    size_t i = 0;
    while (i < length && i < sizeof kProtocol - 1 && HTAsciiLower(data[i]) == kProtocol[i]) ++i;
    if (i == sizeof kProtocol - 1) return YES;
    // A protocol word of another name, then the code.
    i = 0;
    while (i < length && data[i] >= 'A' && data[i] <= 'Z') ++i;
    if (i == 0) return NO;
    // After a slash, every byte up to a blank, a control byte or DEL counts as the version.
    if (i < length && data[i] == '/')
        while (i < length && static_cast<unsigned char>(data[i]) > ' ' && data[i] != 0x7F) ++i;
    const size_t word = i;
    while (i < length && (data[i] == ' ' || data[i] == '\t')) ++i;
    // At least one blank or TAB must part the word from the number. "ICY200" is NO, while "ICY 200
    // OK" is YES.
    if (i == word) return NO;
    if (i < length && (data[i] == '+' || data[i] == '-')) ++i;
    return i < length && HTIsAsciiDigit(data[i]) ? YES : NO;
}

namespace {

// Ends the chain a load built on the request's output stream, once: free
// after a complete transfer, abort after a failed one.
void end_chain(HTRequest* request, HTStream* stream, bool complete) {
    if (complete)
        stream->free();
    else
        stream->abort(HT_ERROR);
    // Cleared so that the request no longer holds the chain that was just freed or aborted.
    request->output_stream = nullptr;
}

}  // namespace

namespace http_internal {

int status_code(const std::string& line) {
    HTStatusLine status;
    // 0 stands for a line that does not fit, since a line that fits has a code of at least 100.
    return HTReadStatusLine(line.data(), line.size(), &status) ? status.code : 0;
}

std::string unfit_status_line(const std::string& line) {
    // strnlen caps the quoted part at kReportedStatus bytes and also stops at a NUL inside the
    // line.
    return "status line that does not fit: " + line.substr(0, strnlen(line.c_str(), kReportedStatus));
}

// 101 is not interim: it ends the exchange as a switch of protocols, which read_origin_header
// refuses.
bool is_interim(int code) { return code / 100 == 1 && code != 101; }

size_t ReplyHeader::see(const char* data, size_t n) {
    // The return value counts only the bytes up to the section's end. LengthWatch::write uses it
    // to split a buffer into header and body.
    const size_t taken = reader_.read(data, n);
    if (reader_.ended()) read_fields();
    return taken;
}

std::string ReplyHeader::unsupported(HTRequest* reader) const {
    // A length fault comes first, then a transfer coding. Content codings are checked only when a
    // reader is given; the proxy passes nullptr.
    if (*length_fault_) return length_fault_;
    if (transfer_coded_)
        return "unsupported transfer coding" + (transfer_coding_.empty() ? "" : " " + transfer_coding_);
    // An empty or "identity" coding always passes. Otherwise the type (text/plain when none was
    // given) decides, through HTStreamStack_reads.
    if (reader && !content_coding_.empty() && HTStrCaseComp(content_coding_.c_str(), "identity") != 0 &&
        HTStreamStack_reads(HTAtom_for(content_type_.empty() ? "text/plain" : content_type_.c_str()), reader))
        return "unsupported content coding " + content_coding_;
    return {};
}

void ReplyHeader::add_item(std::string* list, const std::string& item) {
    if (item.empty()) return;
    // Items are joined with ", ". For example, "gzip" and then "chunked" give "gzip, chunked".
    if (!list->empty()) *list += ", ";
    *list += item;
}

void ReplyHeader::read_fields() {
    for (const HTMIMELine& line : reader_.lines()) {
        if (line.folded) fault("Folded header line");
        if (!line.field) fault("Header line without a colon");
        if (HTMIME_controlInValue(line.value)) fault("Header field value holds a control byte");
        switch (line.id) {
        case HT_FIELD_CONTENT_LENGTH: {
            // Anything but digits, or lines that disagree, leave the
            // length unknown.
            long long number = -1;
            if (!HTReadDecimal(line.value.c_str(), &number)) {
                number = -1;
                // Only the first length fault is kept as the message.
                if (!*length_fault_) length_fault_ = "Content-Length is not one decimal number";
            }
            if (number >= 0 && length_ >= 0 && length_ != number && !*length_fault_)
                length_fault_ = "Conflicting Content-Length lines";
            if (*length_fault_) fault(length_fault_);
            if (number < 0 || (length_ != kNoLength && length_ != number))
                length_ = kUnreadable;
            else if (length_ == kNoLength)
                length_ = number;
            break;
        }
        case HT_FIELD_TRANSFER_ENCODING:
            // Any Transfer-Encoding line, whatever its value, marks the body as transfer-coded.
            transfer_coded_ = true;
            add_item(&transfer_coding_, line.value);
            break;
        case HT_FIELD_CONTENT_ENCODING:
            add_item(&content_coding_, line.value);
            break;
        case HT_FIELD_CONTENT_TYPE:
            // When there are several Content-Type lines, the last one wins.
            content_type_ = line.value;
            break;
        default:
            break;
        }
    }
}

void LengthWatch::write(const char* buffer, int length) {
    if (!buffer || length <= 0 || done()) return;
    size_t n = static_cast<size_t>(length);
    size_t head = 0;
    if (!header_.ended()) {
        head = header_.see(buffer, n);
        if (header_.refusal()) {
            refusal_ = header_.refusal();
            return;
        }
        // Still inside the section: the whole buffer goes on as header.
        if (!header_.ended()) {
            pass(buffer, length);
            return;
        }
        if (has_body_) refusal_ = header_.unsupported(reader_);
        if (!refusal_.empty()) {
            pass(buffer, static_cast<int>(head - 1));  // all but the LF that ends the section
            return;
        }
    }
    size_t body = n - head;
    long long limit = body_limit();
    // A negative limit passes everything. With a limit of 100, body_ at 90 and 30 body bytes in
    // the buffer, only 10 go on; the other 20 are dropped.
    if (limit >= 0 && static_cast<long long>(body) > limit - body_) body = static_cast<size_t>(limit - body_);
    body_ += static_cast<long long>(body);
    pass(buffer, static_cast<int>(head + body));
}

std::string LengthWatch::failure() const {
    if (!refusal_.empty()) return refusal_;
    if (!header_.ended()) return "reply ended inside its header section";
    // No failure is reported for a reply without a body or with an unknown length. With a length
    // of 100 and body_ at 60, the message reads "reply ended after 60 of its 100 body bytes".
    if (!has_body_ || header_.length() < 0 || body_ >= header_.length()) return {};
    return "reply ended after " + std::to_string(body_) + " of its " + std::to_string(header_.length()) +
           " body bytes";
}

int deliver_reply(HTRequest* request, HTInputSocket* input, HTStream* stream, LengthWatch* watch,
                  const char* where) {
    // Lets the copy stop as soon as the watch is done, rather than reading on until the connection
    // closes.
    HTCopyDone* done = [](void* context) -> BOOL { return static_cast<LengthWatch*>(context)->done() ? YES : NO; };
    const bool read_failed = HTInputSocket_copyToStream(input, stream, watch ? done : nullptr, watch) < 0;
    if (read_failed) HTErrorSys(request, HTSev_Fatal, NO, "read");
    // A read failure and a watch failure can both go on the error stack for the same reply.
    const std::string failure = watch ? watch->failure() : std::string();
    if (!failure.empty()) {
        HTTrace(HT_TRACE_PROT, "HTTP........ %s\n", traceable(failure.data(), failure.size()).c_str());
        add_error(request, HTSev_Fatal, HTErr_BadReply, refused_reply(request, failure), where);
    }
    const bool whole = !read_failed && failure.empty();
    // The chain is freed only when both the read and the watch succeeded; otherwise it is aborted.
    end_chain(request, stream, whole);
    return whole ? HT_LOADED : HT_ERROR;
}

}  // namespace http_internal
