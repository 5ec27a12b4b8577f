// HTTPProxy: the HTTP client's forwarder in proxy mode: the client's request
// body passed to the origin, and the origin's reply read, checked and passed
// to the client.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "HTError.h"
#include "HTMIME.h"
#include "HTString.h"
#include "HTTP.h"
#include "HTTPInternal.h"
#include "HTTPReply.h"
#include "HTWriter.h"

using namespace http_internal;

namespace {

// Forwards the client's request body in proxy mode: 0, or a negative
// result with the reason on the error stack. A body that does not come
// whole in time fails the load: the origin must not take it for the
// client's whole request. The client's slowness is bounded by the body's
// time-out, the origin's by HTBodyOriginTimeOut.
int forward_body(HTRequest* request, HTTPConnection* connection) {
    HTInputSocket* input = request->body_input;
    if (!input || request->content_length <= 0) return 0;
    const long origin_time = HTBodyOriginTimeOut;
    struct Origin {
        int socket;
        long left_ms;          // how much longer the origin may keep the proxy waiting
        int status = 0;        // of the last write
        bool stalled = false;  // it kept the proxy waiting too long
    } origin{connection->socket, origin_time > 0 && origin_time < LONG_MAX / 1000 ? origin_time * 1000 : LONG_MAX};
    auto send_block = [](void* context, const char* block, int length) -> BOOL {
        auto* to = static_cast<Origin*>(context);
        to->status = HTWriter_writeWithin(to->socket, block, static_cast<size_t>(length), &to->left_ms);
        if (to->status < 0 && errno == ETIMEDOUT) to->stalled = true;
        return to->status < 0 ? NO : YES;
    };
    if (HTBodyForwardHook) HTBodyForwardHook(YES);
    HTBodyResult result = HTInputSocket_readBody(input, request->content_length, HTBodyTimeOut, send_block, &origin);
    if (HTBodyForwardHook) {
        int saved_errno = errno;  // the failure's, for the error stack
        HTBodyForwardHook(NO);
        errno = saved_errno;
    }
    switch (result) {
    case HT_BODY_WHOLE:
        return 0;
    case HT_BODY_REFUSED:
        if (origin.stalled) {
            HTTrace(HT_TRACE_PROT, "HTTPAccess.. The origin did not take the body in time\n");
            return add_error(request, HTSev_Fatal, HTErr_TimedOut, "the origin did not take the request body in time",
                             "forward_body");
        }
        HTTrace(HT_TRACE_PROT, "HTTPAccess.. Unable to forward body\n");
        HTErrorSys(request, HTSev_Fatal, NO, "NETWRITE");
        return origin.status;
    case HT_BODY_CUT:
    default:
        HTTrace(HT_TRACE_PROT, "HTTPAccess.. The client's body did not come whole\n");
        return add_error(request, HTSev_Fatal, HTErr_Interrupted, "the client's request body did not come whole",
                         "forward_body");
    }
}

// Whether a final reply with this code has a body: the reply to HEAD, and
// those of 204 and 304, have none.
bool reply_has_body(HTRequest* request, int code) {
    return request->method != METHOD_HEAD && code != 204 && code != 304;
}

// The start of the origin's reply in proxy mode, read before any of it goes
// on.
struct OriginStart {
    std::string bytes;                // the header section and what followed it in the same reads
    ReplyHeader header{true};         // read to the end of the section
    std::string section;              // the section as it goes on (forwarded_section)
    bool has_body = true;
};

// The header section as the proxy passes it on: a status line of its own
// version with the origin's code and reason, then the origin's lines as
// they came, of several equal Content-Length lines the first alone, without
// the fields that belong to the origin's connection and the other fields
// its Connection lines name; the first Connection line gives way to
// "Connection: close". Line ends stay as they came.
std::string forwarded_section(const OriginStart& start) {
    const ReplyHeader& header = start.header;
    HTStatusLine status;
    HTReadStatusLine(header.status_line().data(), header.status_line().size(), &status);
    char code[8];
    snprintf(code, sizeof code, "%03d ", status.code);
    const std::string& bytes = start.bytes;
    size_t at = bytes.find('\n') + 1;  // behind the status line
    std::string section = std::string("HTTP/1.0 ") + code + status.reason + (bytes[at - 2] == '\r' ? "\r\n" : "\n");
    std::vector<std::string> named;  // by the Connection lines, in lower case
    for (const HTMIMELine& line : header.lines())
        if (line.id == HT_FIELD_CONNECTION)
            for (const std::string& item : HTMIME_listItems(line.value))
                if (!item.empty()) named.push_back(item);
    bool length_sent = false;
    bool close_sent = false;
    for (const HTMIMELine& line : header.lines()) {
        const bool repeated = line.id == HT_FIELD_CONTENT_LENGTH && length_sent;
        length_sent = length_sent || line.id == HT_FIELD_CONTENT_LENGTH;
        // A field meant for every recipient (one the proxy knows, such as
        // Cache-Control) stays, named or not: it is the cache's to act on.
        const bool hop = HTMIME_belongsToConnection(line.id) ||
                         (line.id == HT_FIELD_OTHER &&
                          std::any_of(named.begin(), named.end(), [&line](const std::string& option) {
                              return HTStrCaseComp(line.name.c_str(), option.c_str()) == 0;
                          }));
        if (!repeated && !hop) section.append(bytes, line.begin, line.end - line.begin);
        // In the origin's first Connection line's place, the proxy's own:
        // it keeps no connection open (a client that asked to keep one
        // would otherwise wait on it).
        if (line.id == HT_FIELD_CONNECTION && !close_sent) {
            section += line.end >= 2 && bytes[line.end - 2] == '\r' ? "Connection: close\r\n" : "Connection: close\n";
            close_sent = true;
        }
        at = line.end;
    }
    return section.append(bytes, at, header.section_length() - at);
}

// As many first bytes of a reply as tell whether it begins with a status
// line, as the input socket reads them.
constexpr size_t kStatusLineTold = 20;

// Reads the start of the reply in proxy mode: the whole header section,
// checked as it comes, and what followed it in the same reads; then makes
// the section that goes on (forwarded_section). Interim replies (1xx) go to
// no HTTP/1.0 client: each is dropped, its header section read, and the
// reply that follows read in its place. A reply without a status line that
// fits, a header section the reader refuses or that may not go on as it
// came (ReplyHeader::forwarding_fault), a switch of protocols, and a body
// in a transfer coding, are refused: the proxy's clients speak HTTP/1.0,
// whose bodies end at their length or with the connection. 0, or HT_ERROR
// with the reason on the error stack: nothing of a refused reply reaches
// the output.
int read_origin_header(HTRequest* request, int socket, OriginStart& start) {
    std::string& head = start.bytes;
    bool interim = false;  // an interim reply was dropped
    size_t fresh = 0;      // the bytes of head that the header section has not been given
    char block[INPUT_BUFFER_SIZE];
    for (;;) {
        ssize_t n;
        do {
            n = read(socket, block, sizeof block);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            HTErrorSys(request, HTSev_Fatal, NO, "read");
            return HT_ERROR;
        }
        // Whether the reply's first bytes, none given to the header section
        // yet, begin a status line, as far as they tell.
        auto begins_status_line = [&head]() {
            const size_t line = std::min(head.find('\n'), head.size());
            return HTStartsStatusLine(head.data(), std::min<size_t>(line, kStatusLineTold)) == YES;
        };
        std::string refused;
        if (n == 0) {
            if (head.empty())
                refused = interim ? kNoFinalReply : "no reply";
            else if (head.size() == fresh && !begins_status_line())
                refused = interim ? kNoFinalReply : "no status line";
            else
                refused = "reply ended inside its header section";
        } else {
            head.append(block, static_cast<size_t>(n));
        }
        fresh += static_cast<size_t>(n);
        while (refused.empty() && !head.empty()) {
            if (head.size() == fresh) {
                // A reply that begins as no status line does is a body
                // alone (HTTP/0.9), which goes to no client of the proxy;
                // until its first line or the bytes that tell are in, it
                // may still become one.
                if (!begins_status_line()) {
                    const bool told = head.find('\n') != std::string::npos || head.size() >= kStatusLineTold;
                    if (!told) break;
                    refused = interim ? kNoFinalReply : "no status line";
                    break;
                }
            }
            const bool had_status_line = start.header.status_line_read();
            start.header.see(head.data() + head.size() - fresh, fresh);
            fresh = 0;
            if (start.header.refusal()) {
                refused = start.header.refusal();
                break;
            }
            const int code = start.header.status_line_read() ? status_code(start.header.status_line()) : 0;
            if (start.header.status_line_read() && !had_status_line && !code) {
                refused = unfit_status_line(start.header.status_line());
                break;
            }
            if (!start.header.ended()) break;
            if (!is_interim(code)) {
                if (code / 100 == 1) {
                    refused = "a switch of protocols, which was not asked for";
                    break;
                }
                start.has_body = reply_has_body(request, code);
                refused = start.header.forwarding_fault();
                if (refused.empty() && start.has_body) refused = start.header.unsupported(nullptr);
                if (!refused.empty()) break;
                start.section = forwarded_section(start);
                return 0;
            }
            HTTrace(HT_TRACE_PROT, "HTTP........ Interim reply %d dropped\n", code);
            head.erase(0, start.header.section_length());
            fresh = head.size();
            start.header = ReplyHeader(true);
            interim = true;
        }
        if (!refused.empty()) {
            HTTrace(HT_TRACE_PROT, "HTTP........ Reply refused: %s\n", traceable(refused.data(), refused.size()).c_str());
            add_error(request, HTSev_Fatal, HTErr_BadReply, refused, "HTLoadHTTP");
            return HT_ERROR;
        }
    }
}

}  // namespace

namespace http_internal {

int proxy_load(HTRequest* request, HTTPConnection* connection) {
    int status = forward_body(request, connection);
    if (status < 0) {
        HTTPCleanup(connection);
        return status;
    }
    return HTTPProxyReply(request, connection);
}

}  // namespace http_internal

int HTTPProxyReply(HTRequest* request, HTTPConnection* connection) {
    if (!request || !connection) return HT_ERROR;
    HTStream* out = request->output_stream;
    if (!out) {
        HTTrace(HT_TRACE_PROT, "HTTP........ No output stream in proxy mode\n");
        HTTPCleanup(connection);
        return HT_ERROR;
    }
    OriginStart start;
    int status = read_origin_header(request, connection->socket, start);
    if (status < 0) {
        HTTPCleanup(connection);
        return status;
    }
    request->output_started = YES;
    // The reply goes on with its section as the proxy passes it on, its
    // body no further than its length; one cut short of that fails, and the
    // caller then ends what went out as a cut reply.
    out->write(start.section.data(), static_cast<int>(start.section.size()));
    LengthWatch* watch = new LengthWatch(out, start.has_body, nullptr, start.header);
    out = watch;
    const size_t sent = start.header.section_length();
    if (start.bytes.size() > sent) out->write(start.bytes.data() + sent, static_cast<int>(start.bytes.size() - sent));
    connection->input = HTInputSocket_new(connection->socket);
    status = deliver_reply(request, connection->input, out, watch, "HTLoadHTTP");
    HTTPCleanup(connection);
    return status;
}
