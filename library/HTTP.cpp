// HTTP: the HTTP/1.0 client: the request, what each reply status does,
// redirections, the authorization retry and proxy mode.
#include "HTTP.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "HTAABrow.h"
#include "HTAAUtil.h"
#include "HTChunk.h"
#include "HTError.h"
#include "HTFWriter.h"
#include "HTHostHooks.h"
#include "HTList.h"
#include "HTMIME.h"
#include "HTParse.h"
#include "HTString.h"
#include "HTTee.h"

namespace {

constexpr const char* kModule = "HTTP";

// How much of a status line goes into a trace and into an error entry.
constexpr int kTracedStatus = 70;
constexpr int kReportedStatus = 50;

bool is_control(unsigned char c) { return c <= 0x20 || c == 0x7F; }

// Bytes up to 0x20 and 0x7F percent-encoded, so that nothing taken from an
// address can end a header line or split the request line.
std::string encode_controls(const char* text) {
    HTOwnedString escaped(HTEscapeRaw(text, NO));
    return escaped.get();
}

// Text from a peer as a trace may show it: line ends kept, every other byte
// outside printable ASCII as '?'.
std::string traceable(const char* text, size_t length) {
    std::string out;
    for (size_t i = 0; i < length && text[i]; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        out += (c == '\r' || c == '\n' || (c >= 0x20 && c < 0x7F)) ? static_cast<char>(c) : '?';
    }
    return out;
}

// The request as the trace shows it: the value of every header line whose
// name ends in "Authorization" is masked.
std::string masked_request(const char* request) {
    std::string text = traceable(request, strlen(request));
    size_t line = 0;
    while (line < text.size()) {
        size_t end = text.find('\n', line);
        if (end == std::string::npos) end = text.size();
        size_t colon = text.find(':', line);
        if (colon != std::string::npos && colon < end) {
            std::string name = text.substr(line, colon - line);
            const std::string key = "authorization";
            if (name.size() >= key.size() &&
                !HTStrCaseComp(name.c_str() + name.size() - key.size(), key.c_str())) {
                size_t value_end = (end > colon && text[end - 1] == '\r') ? end - 1 : end;
                if (value_end > colon + 1) {
                    text.replace(colon + 1, value_end - colon - 1, " ********");
                    end = text.find('\n', line);
                    if (end == std::string::npos) end = text.size();
                }
            }
        }
        line = end + 1;
    }
    return text;
}

// Writes the whole block, resuming after short writes; a closed peer gives
// an error, never SIGPIPE. The bytes written, or -1 with errno set.
int write_all(int socket, const char* data, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = send(socket, data + done, length - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<int>(done);
}

// The document's address unescaped, the parameter of most error entries.
std::string unescaped(const char* address) {
    HTOwnedString copy(HTStrDup(address ? address : "", kModule, "HTLoadHTTP"));
    return HTUnEscape(copy.get());
}

int add_error(HTRequest* request, int severity, int element, const std::string& par, const char* where) {
    return HTErrorAdd(request, severity, NO, element, par.c_str(), static_cast<int>(par.size()), where);
}

int add_error(HTRequest* request, int severity, int element, const char* where) {
    return HTErrorAdd(request, severity, NO, element, nullptr, 0, where);
}

// Ends the chain a load built on the request's output stream, once: free
// after a complete transfer, abort after a failed one.
void end_chain(HTRequest* request, HTStream* stream, bool complete) {
    if (complete)
        stream->free();
    else
        stream->abort(HT_ERROR);
    request->output_stream = nullptr;
}

// Watches a reply's MIME message as it passes, unchanged, to its stream:
// finds the end of the header section where the MIME parser finds it (the
// first line that holds nothing but CRs), takes the body's length from the
// Content-Length lines there and counts the body's bytes, so that a message
// cut short can be told from a whole one. The reply to HEAD has a header
// section only.
class LengthWatch final : public HTStream {
public:
    LengthWatch(HTStream* sink, bool has_body) : sink_(sink), has_body_(has_body) {}
    const char* name() const override { return "LengthWatch"; }
    void free() override {
        sink_->free();
        delete this;
    }
    void abort(int error) override {
        sink_->abort(error);
        delete this;
    }
    void put_character(char c) override {
        see(&c, 1);
        sink_->put_character(c);
    }
    void put_string(const char* s) override {
        if (s) see(s, strlen(s));
        sink_->put_string(s);
    }
    void write(const char* buffer, int length) override {
        if (buffer && length > 0) see(buffer, static_cast<size_t>(length));
        sink_->write(buffer, length);
    }

    // Why the message is incomplete; empty when it is whole as far as its
    // header tells.
    std::string shortfall() const {
        if (!in_body_) return "reply ended inside its header section";
        if (!has_body_ || length_ < 0 || body_ >= length_) return {};
        return "reply ended after " + std::to_string(body_) + " of its " + std::to_string(length_) +
               " body bytes";
    }

private:
    static constexpr size_t kKeptLine = 256;  // enough of a line for a Content-Length field

    void see(const char* data, size_t n) {
        if (in_body_) {
            body_ += static_cast<long long>(n);
            return;
        }
        for (size_t i = 0; i < n; ++i) {
            char c = data[i];
            if (c == '\n') {
                if (line_blank_) {
                    in_body_ = true;
                    body_ = static_cast<long long>(n - i - 1);
                    return;
                }
                line_end();
                continue;
            }
            if (c != '\r') line_blank_ = false;
            if (line_.size() < kKeptLine) line_ += c;
        }
    }

    // A Content-Length line sets the length; one that cannot be read, or
    // lines that disagree, leave it unknown.
    void line_end() {
        static const char field[] = "content-length:";
        constexpr size_t field_length = sizeof field - 1;
        if (line_.size() >= field_length && !HTStrNCaseComp(line_.c_str(), field, field_length)) {
            long long value = -1;
            size_t at = field_length;
            while (at < line_.size() && (line_[at] == ' ' || line_[at] == '\t')) ++at;
            if (line_.size() < kKeptLine && at < line_.size() && line_[at] >= '0' && line_[at] <= '9') {
                value = 0;
                for (; at < line_.size() && line_[at] >= '0' && line_[at] <= '9'; ++at) {
                    if (value > (LLONG_MAX - 9) / 10) {
                        value = -1;
                        break;
                    }
                    value = value * 10 + (line_[at] - '0');
                }
                while (value >= 0 && at < line_.size()) {
                    char c = line_[at++];
                    if (c != ' ' && c != '\t' && c != '\r') value = -1;
                }
            }
            if (value < 0 || (length_ != kNoLength && length_ != value))
                length_ = kUnreadable;
            else if (length_ == kNoLength)
                length_ = value;
        }
        line_.clear();
        line_blank_ = true;
    }

    static constexpr long long kNoLength = -1;
    static constexpr long long kUnreadable = -2;

    HTStream* sink_;
    bool has_body_;
    bool in_body_ = false;
    bool line_blank_ = true;  // the line so far holds nothing but CRs
    std::string line_;        // the start of the line being read
    long long length_ = kNoLength;
    long long body_ = 0;
};

// An Accept line per presentation to "kiv/present" in a list.
void accept_lines(HTChunk* command, HTList* list) {
    HTAtom* present = HTAtom_for("kiv/present");
    HTList* cur = list;
    while (auto* pres = static_cast<HTPresentation*>(HTList_nextObject(&cur))) {
        if (pres->rep_out != present || !pres->rep) continue;
        char line[256];
        std::string type = encode_controls(HTAtom_name(pres->rep));
        if (pres->quality != 1.0f)
            snprintf(line, sizeof line, "Accept: %.200s; q=%.3f\r\n", type.c_str(), pres->quality);
        else
            snprintf(line, sizeof line, "Accept: %.200s\r\n", type.c_str());
        HTChunkPuts(command, line);
    }
}

// The referer as it may be sent: resolved against the document's address,
// without user information or fragment; empty when there is none.
std::string referer_of(HTRequest* request) {
    if (!request->referer) return {};
    HTOwnedString referer(HTAnchor_address(request->referer));
    HTOwnedString own(HTAnchor_address(request->anchor));
    HTOwnedString resolved(HTParse(referer.get() ? referer.get() : "", own.get() ? own.get() : "",
                                   PARSE_ACCESS | PARSE_HOST | PARSE_PATH | PARSE_PUNCTUATION));
    if (!resolved || !*resolved) return {};
    std::string text = resolved.get();
    size_t host = text.find("//");
    if (host != std::string::npos) {
        host += 2;
        size_t host_end = text.find('/', host);
        if (host_end == std::string::npos) host_end = text.size();
        size_t at = text.rfind('@', host_end - 1);
        if (at != std::string::npos && at >= host && at < host_end) text.erase(host, at + 1 - host);
    }
    return encode_controls(text.c_str());
}

// The Host line of a request for address: the host and port asked for, so
// that a server of several names answers for this one. Empty when the
// address names no host.
std::string host_line(const char* address) {
    HTOwnedString origin(HTOriginHost(address));
    std::string host;
    if (origin) {
        host = origin.get();
    } else {  // a port the connection will not take either: the host part as written
        HTOwnedString part(HTParse(address, "", PARSE_HOST));
        host = part ? part.get() : "";
        size_t at = host.rfind('@');
        if (at != std::string::npos) host.erase(0, at + 1);
    }
    if (host.empty()) return {};
    return "Host: " + encode_controls(host.c_str()) + "\r\n";
}

// Forwards the client's request body in proxy mode: 0, or a negative
// result with the reason on the error stack. A body that does not come
// whole in time fails the load: the origin must not take it for the
// client's whole request.
int forward_body(HTRequest* request, HTTPConnection* connection) {
    HTInputSocket* input = request->body_input;
    if (!input || request->content_length <= 0) return 0;
    struct Origin {
        int socket;
        int status;  // of the last write
    } origin{connection->socket, 0};
    auto send_block = [](void* context, const char* block, int length) -> BOOL {
        auto* to = static_cast<Origin*>(context);
        to->status = write_all(to->socket, block, static_cast<size_t>(length));
        return to->status < 0 ? NO : YES;
    };
    switch (HTInputSocket_readBody(input, request->content_length, HTBodyTimeOut, send_block, &origin)) {
    case HT_BODY_WHOLE:
        return 0;
    case HT_BODY_REFUSED:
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

// Reads the start of the reply in proxy mode into `head`: the whole header
// section, checked as it comes, and what followed it in the same reads. A
// reply that does not begin with a status line has no header and is taken
// as it is. 0, or HT_ERROR with the reason on the error stack: nothing of a
// refused reply reaches the output.
int read_origin_header(HTRequest* request, int socket, std::string& head) {
    static const char status_start[] = "HTTP/";
    char block[INPUT_BUFFER_SIZE];
    for (;;) {
        size_t known = head.size() < 5 ? head.size() : 5;
        if (head.compare(0, known, status_start, known) != 0) return 0;
        const char* refused = nullptr;
        if (known == 5) {
            HTMIMEHeaderCheck check = HTMIME_checkHeader(head.data(), head.size(), nullptr);
            if (check == MIME_HEADER_COMPLETE) return 0;
            if (check == MIME_HEADER_TOO_LONG) refused = "header section or line too long";
            if (check == MIME_HEADER_BAD_BYTE) refused = "NUL or bare CR in the header section";
        }
        ssize_t n = 0;
        if (!refused) {
            do {
                n = read(socket, block, sizeof block);
            } while (n < 0 && errno == EINTR);
            if (n < 0) {
                HTErrorSys(request, HTSev_Fatal, NO, "read");
                return HT_ERROR;
            }
            if (n == 0) refused = head.empty() ? "no reply" : "reply ended inside its header section";
        }
        if (refused) {
            HTTrace(HT_TRACE_PROT, "HTTP........ Reply refused: %s\n", refused);
            add_error(request, HTSev_Fatal, HTErr_BadReply, refused, "HTLoadHTTP");
            return HT_ERROR;
        }
        head.append(block, static_cast<size_t>(n));
    }
}

// Proxy mode after the request went out: the body forwarded, then the
// reply, its header section checked, copied unchanged into the output stream.
int proxy_load(HTRequest* request, HTTPConnection* connection) {
    int status = forward_body(request, connection);
    if (status < 0) {
        HTTPCleanup(connection);
        return status;
    }
    HTStream* out = request->output_stream;
    if (!out) {
        HTTrace(HT_TRACE_PROT, "HTTP........ No output stream in proxy mode\n");
        HTTPCleanup(connection);
        return HT_ERROR;
    }
    std::string head;
    status = read_origin_header(request, connection->socket, head);
    if (status < 0) {
        HTTPCleanup(connection);
        return status;
    }
    request->output_started = YES;
    if (!head.empty()) out->write(head.data(), static_cast<int>(head.size()));
    if (HTCopySocketToStream(connection->socket, out) < 0) {
        HTErrorSys(request, HTSev_Fatal, NO, "read");
        end_chain(request, out, false);
        HTTPCleanup(connection);
        return HT_ERROR;
    }
    end_chain(request, out, true);
    HTTPCleanup(connection);
    return HT_LOADED;
}

// The value of a Location or URI line: after the colon and any blanks, up
// to the next blank. NULL when the line is neither or has no value.
char* location_in(char* line) {
    char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    char* value = nullptr;
    if (!HTStrNCaseComp(p, "location:", 9))
        value = p + 9;
    else if (!HTStrNCaseComp(p, "uri:", 4))
        value = p + 4;
    if (!value) return nullptr;
    while (*value == ' ' || *value == '\t') ++value;
    char* end = value;
    while (*end && !is_control(static_cast<unsigned char>(*end))) ++end;
    *end = '\0';
    return *value ? value : nullptr;
}

// Schemes a redirection may lead to.
bool may_follow(const char* address) {
    HTOwnedString access(HTParse(address, "", PARSE_ACCESS));
    static const char* const allowed[] = {"http", "ftp", "gopher", "news"};
    for (const char* scheme : allowed)
        if (access && !strcmp(access.get(), scheme)) return true;
    return false;
}

// Whether a redirection that keeps the method may repeat the request
// unasked: only GET and HEAD, which carry no body.
bool may_repeat(const HTRequest* request) {
    return request->method == METHOD_INVALID || request->method == METHOD_GET || request->method == METHOD_HEAD;
}

int redirect(HTRequest* request, HTTPConnection* connection, int code) {
    HTAnchor* anchor = HTTPRedirect(request, connection, code);
    HTTPCleanup(connection);
    if (!anchor) return HT_ERROR;
    // See Other: the new address is fetched, whatever the method was.
    if (code == 303 && request->method != METHOD_HEAD) request->method = METHOD_GET;
    // Credentials belong to the area they were given for, never to where
    // the redirection leads.
    HTAA_forgetArea(request);
    request->redirections++;
    if (request->redirections >= HTMaxRedirections) {
        add_error(request, HTSev_Fatal, HTErr_TooManyRedirections, "HTTLoadHTTP");
        return HT_ERROR;
    }
    return HTLoadAnchorKeepErrors(anchor, request) ? HT_LOADED : HT_ERROR;
}

int retry_with_authorization(HTRequest* request, HTTPConnection* connection, const char* url) {
    parse_401_headers(request, connection->input);
    HTTrace(HT_TRACE_PROT, "HTTP........ Closing socket %d to retry with Access Autorization\n",
            connection->socket);
    int status = close(connection->socket);
    connection->socket = -1;
    if (status < 0) {
        status = HTErrorSys(request, HTSev_Fatal, NO, "NETCLOSE");
        HTAA_dropOffer(request);
        HTTPCleanup(connection);
        return status;
    }
    HTTPCleanup(connection);
    std::string address = unescaped(url);
    BOOL retried = HTAA_retryWithAuth(request, HTLoadHTTP);
    HTAA_dropOffer(request);
    if (!retried) {
        add_error(request, HTSev_Fatal, HTErr_Unauthorized, address, "HTLoadHTTP");
        return HT_ERROR;
    }
    return HTAA_retryResult();
}

// Acts on the status code of a reply: 200 and 203 pass the body on (203 noting
// that it may be partial), 204 loads nothing, 301, 302, 307 and 308 follow
// the new address with the same method (307 and 308 only for GET and HEAD),
// 303 fetches it with GET, 304 counts as loaded, 401 retries with
// credentials, and every other code records its error on the request.
int act_on_status(HTRequest* request, HTTPConnection* connection, const char* url, const char* status_line,
                  int code) {
    const std::string reported(status_line, strnlen(status_line, kReportedStatus));
    const std::string address = unescaped(url);
    HTAtom* mime = HTAtom_for("kiv/mime");
    const char* where = "HTLoadHTTP";
    int result = HT_ERROR;
    switch (code) {
    case 203:
        add_error(request, HTSev_Info, HTErr_Partial, where);
        [[fallthrough]];
    case 200:
        result = HTTPBodyToStream(request, connection, mime, YES);
        break;
    case 204:
        add_error(request, HTSev_Info, HTErr_NoResponse, where);
        result = HT_NO_DATA;
        break;
    case 307:
    case 308:
        if (!may_repeat(request)) {
            add_error(request, HTSev_Fatal, HTErr_BadReply, reported, where);
            break;
        }
        [[fallthrough]];
    case 301:
    case 302:
    case 303:
        return redirect(request, connection, code);
    case 304:
        add_error(request, HTSev_Info, HTErr_NotModified, address, where);
        result = HT_LOADED;
        break;
    case 400:
        add_error(request, HTSev_Fatal, HTErr_BadRequest, address, where);
        break;
    case 401:
        return retry_with_authorization(request, connection, url);
    case 402:
        add_error(request, HTSev_Fatal, HTErr_PaymentRequired, address, where);
        break;
    case 403:
        add_error(request, HTSev_Fatal, HTErr_Forbidden, address, where);
        break;
    case 404:
        add_error(request, HTSev_Fatal, HTErr_NotFound, address, where);
        break;
    default:
        if (code / 100 == 4)
            add_error(request, HTSev_Fatal, HTErr_BadReply, address, where);
        else if (code / 100 == 5)
            add_error(request, HTSev_Fatal, HTErr_Internal, address, where);
        else
            add_error(request, HTSev_Fatal, HTErr_BadReply, reported, where);
        break;
    }
    HTTPCleanup(connection);
    return result;
}

}  // namespace

int HTTPSendRequest(HTRequest* request, HTTPConnection* connection, const char* url) {
    if (!request || !connection || !url) {
        HTTrace(HT_TRACE_PROT, "HTTPSendRequest Bad argument\n");
        return -1;
    }
    HTChunk* command = HTChunkCreate(2048);
    if (request->method != METHOD_INVALID) {
        HTChunkPuts(command, HTMethod_name(request->method));
        HTChunkPutc(command, ' ');
    } else {
        HTChunkPuts(command, "GET ");
    }
    std::string host;
    {
        HTOwnedString path(HTParse(url, "", PARSE_PATH | PARSE_PUNCTUATION));
        const char* sent = path.get();
        if (HTUsingProxy && *sent) ++sent;  // the whole address the proxy must fetch
        HTChunkPuts(command, encode_controls(sent).c_str());
        host = host_line(HTUsingProxy ? sent : url);
    }
    HTChunkPuts(command, " HTTP/1.0\r\n");
    HTChunkPuts(command, host.c_str());

    if (HTProxyMode && HTProxyHeaders) {
        HTChunkPuts(command, HTProxyHeaders);
    } else {
        if (!HTGlobalConversions) HTGlobalConversions = HTList_new();
        accept_lines(command, HTGlobalConversions);
        accept_lines(command, request->conversions);
        std::string referer = referer_of(request);
        if (!referer.empty()) {
            HTChunkPuts(command, "Referer: ");
            HTChunkPuts(command, referer.c_str());
            HTChunkPuts(command, "\r\n");
        }
        const char* mail = HTSendFrom ? HTGetMailAddress() : nullptr;
        if (mail) {
            HTChunkPuts(command, "From: ");
            HTChunkPuts(command, mail);
            HTChunkPuts(command, "\r\n");
        }
        const char* product = HTProductName();
        const char* version = HTProductVersion();
        std::string agent = "User-Agent: ";
        agent += product ? product : "unknown";
        agent += '/';
        agent += version ? version : "0.0";
        agent += "  razuro/";
        agent += HTLibraryVersion;
        agent += "\r\n";
        HTChunkPuts(command, agent.c_str());
        if (request->authorization) {
            HTChunkPuts(command, "Authorization: ");
            HTChunkPuts(command, request->authorization);
            HTChunkPuts(command, "\r\n");
        }
    }
    HTChunkPuts(command, "\r\n");
    HTChunkTerminate(command);

    if (HTTraceOn(HT_TRACE_PROT))
        HTTrace(HT_TRACE_PROT, "HTTP Tx..... %s", masked_request(command->data).c_str());
    int status = write_all(connection->socket, command->data, static_cast<size_t>(command->size - 1));
    HTChunkFree(command);
    if (status < 0) {
        HTTrace(HT_TRACE_PROT, "HTTP Tx..... Error sending command\n");
        HTErrorSys(request, HTSev_Fatal, NO, "NETWRITE");
        if (status != HT_INTERRUPTED)
            add_error(request, HTSev_Fatal, HTErr_Internal, unescaped(url), "HTTPSendRequest");
    }
    return status;
}

int HTTPBodyToStream(HTRequest* request, HTTPConnection* connection, HTAtom* format, BOOL use_cache) {
    if (!request || !connection || !format) return HT_ERROR;
    HTStream* stream;
    if (format == HTAtom_for("kiv/mime") && request->output_format == HTAtom_for("*/*"))
        stream = HTMIMEConvert(request, nullptr, format, request->output_format, request->output_stream);
    else
        stream = HTStreamStack(format, request, NO);
    if (!stream) return HT_ERROR;

    if (HTCacheDir && use_cache) {
        HTStream* cache = CacheWriter(request, nullptr, format, request->output_format, request->output_stream);
        stream = HTTee(stream, cache);
    }
    if (format == HTAtom_for("text/html")) stream = HTNetToText(stream);
    // A MIME message must come whole: its header section and, but for the
    // reply to HEAD, as many body bytes as its Content-Length names.
    LengthWatch* watch = nullptr;
    if (format == HTAtom_for("kiv/mime")) stream = watch = new LengthWatch(stream, request->method != METHOD_HEAD);

    HTInputSocket* input = connection->input;
    if (input && input->input_pointer < input->input_limit) {
        stream->write(input->input_pointer, static_cast<int>(input->input_limit - input->input_pointer));
        input->input_pointer = input->input_limit;
    }
    // A read error that the input already met cuts the body as well.
    if ((input && input->error) || HTCopySocketToStream(connection->socket, stream) < 0) {
        if (input && input->error) errno = input->error;
        HTErrorSys(request, HTSev_Fatal, NO, "read");
        end_chain(request, stream, false);
        return HT_ERROR;
    }
    const std::string cut = watch ? watch->shortfall() : std::string();
    if (!cut.empty()) {
        HTTrace(HT_TRACE_PROT, "HTTP........ %s\n", cut.c_str());
        add_error(request, HTSev_Fatal, HTErr_BadReply, cut, "HTTPBodyToStream");
        end_chain(request, stream, false);
        return HT_ERROR;
    }
    end_chain(request, stream, true);
    return HT_LOADED;
}

HTAnchor* HTTPRedirect(HTRequest* request, HTTPConnection* connection, int code) {
    if (!request || !connection || !connection->input) return nullptr;
    char* line;
    while ((line = HTInputSocket_getUnfoldedLine(connection->input)) != nullptr) {
        HTOwnedString owned(line);
        if (!*line) break;  // the header ended without a location
        char* location = location_in(line);
        if (!location) continue;

        if (code == 301 || code == 308)
            add_error(request, HTSev_Info, HTErr_Moved, location, "HTTPRedirect");
        else if (code == 302 || code == 307)
            add_error(request, HTSev_Info, HTErr_Found, location, "HTTPRedirect");
        else if (code == 303)
            add_error(request, HTSev_Info, HTErr_Method, location, "HTTPRedirect");
        else
            HTTrace(HT_TRACE_PROT, "Redirection. Weird, should never happen\n");

        HTOwnedString here(HTAnchor_address(request->anchor));
        HTOwnedString address(HTParse(location, here ? here.get() : "",
                                      PARSE_ACCESS | PARSE_HOST | PARSE_PATH | PARSE_PUNCTUATION));
        if (!address || !may_follow(address.get())) {
            HTTrace(HT_TRACE_PROT, "Redirection. Not followed to another kind of address\n");
            add_error(request, HTSev_Fatal, HTErr_Forbidden, address ? address.get() : location,
                      "HTTPRedirect");
            return nullptr;
        }
        return HTAnchor_findAddress(address.get());
    }
    add_error(request, HTSev_Fatal, HTErr_BadReply, "HTTPRedirect");
    return nullptr;
}

void parse_401_headers(HTRequest* request, HTInputSocket* input) {
    if (!request) return;
    HTList* offered = HTList_new();
    HTAssocList** params = nullptr;
    char* tmplate = nullptr;
    HTTrace(HT_TRACE_PROT, "Server 401 reply header lines:\n");
    char* line;
    while (input && (line = HTInputSocket_getUnfoldedLine(input)) != nullptr) {
        HTOwnedString owned(line);
        if (!*line) break;
        HTTrace(HT_TRACE_PROT, "%s\n", traceable(line, strlen(line)).c_str());
        if (!strchr(line, ':')) {
            HTTrace(HT_TRACE_PROT, "...not a header line; ignored\n");
            continue;
        }
        char* rest = line;
        char* name = HTNextField(&rest);
        char* arg = name ? HTNextField(&rest) : nullptr;
        if (!name) continue;
        if (!HTStrCaseComp(name, "WWW-Authenticate:")) {
            HTAAScheme scheme = HTAAScheme_fromName(arg);
            if (scheme == HTAA_UNKNOWN) {
                HTTrace(HT_TRACE_PROT, "...unknown scheme; ignored\n");
                continue;
            }
            HTList_addObject(offered, reinterpret_cast<void*>(static_cast<intptr_t>(scheme)));
            if (!params)
                params = static_cast<HTAssocList**>(
                    HTCalloc(HTAA_MAX_SCHEMES * sizeof(HTAssocList*), kModule, "parse_401_headers"));
            HTAssocList_delete(params[scheme]);
            params[scheme] = HTAA_parseArgList(rest);
        } else if (!HTStrCaseComp(name, "KIV-Protection-Template:") && arg) {
            HTSACopy(&tmplate, arg);
            HTTrace(HT_TRACE_PROT, "Protection template set to `%s'\n", traceable(arg, strlen(arg)).c_str());
        }
    }
    HTAA_dropOffer(request);
    request->auth_offered = offered;
    request->auth_params = params;
    free(request->auth_template);
    request->auth_template = tmplate;
}

int HTTPCleanup(HTTPConnection* connection) {
    if (!connection) {
        HTTrace(HT_TRACE_PROT, "HTTPCleanup. Bad argument\n");
        return -1;
    }
    int status = 0;
    if (connection->socket >= 0) {
        status = close(connection->socket);
        if (status < 0) HTErrorSys(connection->request, HTSev_Fatal, NO, "NETCLOSE");
        connection->socket = -1;
    }
    HTInputSocket_free(connection->input);
    connection->input = nullptr;
    HTRequest* request = connection->request;
    if (request && request->connection == connection) request->connection = nullptr;
    delete connection;
    return status;
}

int HTLoadHTTP(HTRequest* request) {
    if (!request || !request->anchor) {
        HTTrace(HT_TRACE_PROT, "HTLoadHTTP.. Bad argument\n");
        return HT_ERROR;
    }
    HTOwnedString url(HTStrDup(HTAnchor_physical(request->anchor), kModule, "HTLoadHTTP"));
    if (!url || !*url) {
        HTTrace(HT_TRACE_PROT, "HTLoadHTTP.. Bad argument\n");
        return HT_ERROR;
    }
    HTMIMEInit();
    auto* connection = new (std::nothrow) HTTPConnection{};
    if (!connection) HTOutOfMemory(kModule, "HTLoadHTTP");
    connection->socket = -1;
    connection->request = request;
    request->connection = connection;
    HTAA_composeAuth(request);

    int status = HTDoConnect(connection, url.get(), 80, nullptr, NO);
    if (status < 0) {
        HTTrace(HT_TRACE_PROT, "HTTP........ Unable to connect to remote host for `%s'\n",
                traceable(url.get(), strlen(url.get())).c_str());
        if (status != HT_INTERRUPTED)
            add_error(request, HTSev_Fatal, HTErr_Internal, unescaped(url.get()), "HTLoadHTTP");
        HTTPCleanup(connection);
        return status;
    }
    status = HTTPSendRequest(request, connection, url.get());
    if (status < 0) {
        HTTPCleanup(connection);
        return status;
    }
    if (HTProxyMode) return proxy_load(request, connection);

    connection->input = HTInputSocket_new(connection->socket);
    HTOwnedString status_line(HTInputSocket_getStatusLine(connection->input));
    if (!status_line) {
        HTTrace(HT_TRACE_PROT, "HTTP........ No status line: an HTTP/0.9 reply\n");
        HTAtom* format = HTAtom_for(HTInputSocket_seemsBinary(connection->input) ? "kiv/unknown" : "text/html");
        status = HTTPBodyToStream(request, connection, format, NO);
        HTTPCleanup(connection);
        return status;
    }
    const char* line = status_line.get();
    HTTrace(HT_TRACE_PROT, "HTTP Rx..... %s\n", traceable(line, kTracedStatus).c_str());

    char format[16];
    snprintf(format, sizeof format, "%%%ds%%d", 20);
    char version[21];
    int code = 0;
    if (sscanf(line, format, version, &code) < 2) {
        add_error(request, HTSev_Fatal, HTErr_BadReply, std::string(line, strnlen(line, kReportedStatus)),
                  "HTLoadHTTP");
        HTTPCleanup(connection);
        return HT_ERROR;
    }
    return act_on_status(request, connection, url.get(), line, code);
}
