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
#include "HTTPReply.h"
#include "HTTee.h"
#include "HTWriter.h"

namespace {

constexpr const char* kModule = "HTTP";

// How much of a status line goes into a trace and into an error entry.
constexpr int kTracedStatus = 70;
constexpr int kReportedStatus = 50;

// Why a reply whose interim replies (1xx) were passed over is refused.
constexpr const char* kNoFinalReply = "no final reply after an interim reply";

// The code of a status line ("HTTP/1.0 200 OK"); 0 when the line does not
// fit one.
int status_code(const std::string& line) {
    HTStatusLine status;
    return HTReadStatusLine(line.data(), line.size(), &status) ? status.code : 0;
}

// Why a status line that does not fit is refused, with its start.
std::string unfit_status_line(const std::string& line) {
    return "status line that does not fit: " + line.substr(0, strnlen(line.c_str(), kReportedStatus));
}

// Whether a reply with this code is an interim one (1xx), to be passed
// over for the final reply that follows. A switch of protocols is never
// asked for: it is no interim reply but a bad one.
bool is_interim(int code) { return code / 100 == 1 && code != 101; }

bool is_control(unsigned char c) { return c <= 0x20 || c == 0x7F; }

// Bytes up to 0x20 and 0x7F percent-encoded, so that nothing taken from an
// address can end a header line or split the request line; with eight_bit,
// every byte from 0x80 up too, as the loader sends an address.
std::string encode_controls(const char* text, BOOL eight_bit = NO) {
    HTOwnedString escaped(HTEscapeRaw(text, eight_bit));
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

// The request as the trace shows it: the value of every header field whose
// name ends in "Authorization" is masked.
std::string masked_request(const char* request) {
    const std::string text = traceable(request, strlen(request));
    const std::string key = "authorization";
    std::string shown;
    for (size_t line = 0; line < text.size();) {
        size_t next = text.find('\n', line);
        next = next == std::string::npos ? text.size() : next + 1;
        size_t end = next;
        while (end > line && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
        std::string name, value;
        if (HTMIME_field(text.substr(line, end - line), &name, &value) && !value.empty() &&
            name.size() >= key.size() && !HTStrCaseComp(name.c_str() + name.size() - key.size(), key.c_str()))
            shown += name + ": ********" + text.substr(end, next - end);
        else
            shown += text.substr(line, next - line);
        line = next;
    }
    return shown;
}

// As HTWriter_writeWithin, without a bound.
int write_all(int socket, const char* data, size_t length) {
    long unbounded = LONG_MAX;
    return HTWriter_writeWithin(socket, data, length, &unbounded);
}

// The document's address unescaped and without its password, the
// parameter of most error entries. Through a proxy it is the document's own
// address (what follows the proxy's), with the proxy and, when given, what
// the proxy answered (after `how`).
std::string unescaped(const char* address, const std::string& answer = std::string(),
                      const char* how = ", which answered ") {
    std::string text = address ? address : "";
    std::string proxy;
    if (HTUsingProxy) {
        // The physical address is the proxy's, its path the document's.
        HTAddress* parsed = HTAddress_new(text.c_str(), nullptr);
        const size_t path = HTAddress_pathStart(text.c_str());
        if (parsed && path < text.size() && text[path] == '/') {
            HTOwnedString authority(HTAddress_authority(parsed, 0));
            proxy = authority.get();
            text.erase(0, path + 1);
        }
        HTAddress_delete(parsed);
    }
    HTOwnedString masked(HTMaskPassword(text.c_str()));
    std::string named = HTUnEscape(masked.get());
    if (!proxy.empty()) {
        named += " (through the proxy " + proxy;
        if (!answer.empty()) named += how + answer;
        named += ")";
    }
    return named;
}

// The parameter of an entry that says why a reply cannot be taken: through
// a proxy, the document and the proxy come first, as in every error of a
// load through one.
std::string refused_reply(HTRequest* request, const std::string& why) {
    if (!HTUsingProxy || !request || !request->anchor) return why;
    return unescaped(HTAnchor_physical(request->anchor), why, ": ");
}

bool is_tag_name_char(char c) { return HTIsAsciiDigit(c) || (HTAsciiLower(c) >= 'a' && HTAsciiLower(c) <= 'z'); }

// The words of an error page: its text without markup, blanks run together,
// leaving out what names the page rather than the error (title, headings,
// the server's address line), and cut at a blank within 300 bytes. For
// HTML the tags go and the entities &amp; &lt; &gt; &quot; are read.
std::string page_words(const std::string& body, bool html) {
    std::string text;
    int skipped = 0;  // open elements whose text is left out
    for (size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (html && c == '<') {
            size_t end = body.compare(i, 4, "<!--") == 0 ? body.find("-->", i) : body.find('>', i);
            if (end == std::string::npos) break;
            std::string tag = body.substr(i + 1, end - i - 1);
            bool closing = !tag.empty() && tag[0] == '/';
            std::string name;
            for (size_t k = closing ? 1 : 0; k < tag.size() && is_tag_name_char(tag[k]); ++k)
                name += HTAsciiUpper(tag[k]);
            if (name == "TITLE" || name == "ADDRESS" || name == "HEAD" || name == "SCRIPT" || name == "STYLE" ||
                (name.size() == 2 && name[0] == 'H' && name[1] >= '1' && name[1] <= '6'))
                skipped = closing ? (skipped > 0 ? skipped - 1 : 0) : skipped + 1;
            text += ' ';
            i = end + (body[end] == '>' ? 0 : 2);
            continue;
        }
        if (skipped) continue;
        if (html && c == '&') {
            static const char* const entities[][2] = {{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}};
            bool read = false;
            for (const auto& e : entities) {
                size_t n = strlen(e[0]);
                if (body.compare(i, n, e[0]) == 0) {
                    text += e[1];
                    i += n - 1;
                    read = true;
                    break;
                }
            }
            if (read) continue;
        }
        text += c;
    }
    constexpr size_t kKept = 300;
    std::string words;
    for (size_t i = 0; i < text.size();) {
        while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
        size_t end = i;
        while (end < text.size() && static_cast<unsigned char>(text[end]) > ' ') ++end;
        if (end == i) break;
        if (words.size() + 1 + (end - i) > kKept) {
            words += "...";
            break;
        }
        if (!words.empty()) words += ' ';
        words.append(text, i, end - i);
        i = end;
    }
    return words;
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

// The fields of a reply's header section that say how its body is read:
// its length and its codings. The bytes are read as they pass, by the one
// reader of header sections, from the status line on when the reply is
// read from its start.
class ReplyHeader {
public:
    explicit ReplyHeader(bool status_line = false) : reader_(status_line) {}

    // Reads the next bytes; how many of them belong to the header section,
    // up to and including the LF that ends it. A refused section takes
    // nothing more.
    size_t see(const char* data, size_t n) {
        const size_t taken = reader_.read(data, n);
        if (reader_.ended()) read_fields();
        return taken;
    }
    bool ended() const { return reader_.ended(); }
    // Why the section is refused (HTMIMEHeaderReader), NULL when it is not.
    const char* refusal() const { return reader_.refusal(); }
    // The bytes of the section, its status line and the line that ends it
    // included, once it ended.
    size_t section_length() const { return reader_.length(); }
    // The body's length; -1 when the section names none, or names it in
    // lines that cannot be read or disagree.
    long long length() const { return length_ >= 0 ? length_ : -1; }
    // The value of its Content-Type field, "" without one.
    const std::string& content_type() const { return content_type_; }
    // Its status line, once read (a reader with a status line).
    bool status_line_read() const { return reader_.start_line_read(); }
    const std::string& status_line() const { return reader_.start_line(); }
    const std::vector<HTMIMELine>& lines() const { return reader_.lines(); }
    // Why the section may not be passed on as it came, by the rules a
    // client's request is held to: a Content-Length that is not one decimal
    // number, or lines of it that disagree; a folded line; a line without a
    // field; a control byte in a field's value. Empty when it may.
    const char* forwarding_fault() const { return forwarding_fault_; }
    // Whether its body comes in a transfer or content coding.
    bool coded() const {
        return transfer_coded_ || (!content_coding_.empty() && HTStrCaseComp(content_coding_.c_str(), "identity") != 0);
    }

    // Why the body cannot be taken as it comes: it has a transfer coding
    // (a client of HTTP/1.0 is sent none), or, when a request is given, a
    // content coding that the request's stream stack would have to read.
    // Empty when it can. This is the HTTP client's own check, made here
    // rather than in the MIME parser: the server reads files with a header
    // section of their own through that parser into converters that write
    // a reply, and those pass coded contents on as they are.
    std::string unsupported(HTRequest* reader) const {
        if (transfer_coded_)
            return "unsupported transfer coding" + (transfer_coding_.empty() ? "" : " " + transfer_coding_);
        if (reader && !content_coding_.empty() && HTStrCaseComp(content_coding_.c_str(), "identity") != 0 &&
            HTStreamStack_reads(HTAtom_for(content_type_.empty() ? "text/plain" : content_type_.c_str()), reader))
            return "unsupported content coding " + content_coding_;
        return {};
    }

private:
    // Several lines of a coding field make one list.
    static void add_item(std::string* list, const std::string& item) {
        if (item.empty()) return;
        if (!list->empty()) *list += ", ";
        *list += item;
    }

    void fault(const char* why) {
        if (!*forwarding_fault_) forwarding_fault_ = why;
    }

    void read_fields() {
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
                    fault("Content-Length is not one decimal number");
                }
                if (number >= 0 && length_ >= 0 && length_ != number) fault("Conflicting Content-Length lines");
                if (number < 0 || (length_ != kNoLength && length_ != number))
                    length_ = kUnreadable;
                else if (length_ == kNoLength)
                    length_ = number;
                break;
            }
            case HT_FIELD_TRANSFER_ENCODING:
                transfer_coded_ = true;
                add_item(&transfer_coding_, line.value);
                break;
            case HT_FIELD_CONTENT_ENCODING:
                add_item(&content_coding_, line.value);
                break;
            case HT_FIELD_CONTENT_TYPE:
                content_type_ = line.value;
                break;
            default:
                break;
            }
        }
    }

    static constexpr long long kNoLength = -1;
    static constexpr long long kUnreadable = -2;

    HTMIMEHeaderReader reader_;
    long long length_ = kNoLength;
    bool transfer_coded_ = false;
    std::string transfer_coding_;
    std::string content_coding_;
    std::string content_type_;
    const char* forwarding_fault_ = "";
};

// What a proxy answered with an error status: the status code and its
// reason phrase, and the words of its page when that is HTML or plain text
// (a page in a coding is not read). At most 2048 bytes of the page are read.
std::string proxy_answer(HTInputSocket* input, const char* status_line) {
    const char* code = strchr(status_line, ' ');
    std::string answer = code ? std::string(code + 1, strnlen(code + 1, kReportedStatus)) : std::string();
    constexpr size_t kRead = 2048;
    ReplyHeader header;
    std::string body;
    while (input && body.size() < kRead) {
        int length = INPUT_BUFFER_SIZE;
        const char* block = HTInputSocket_getBlock(input, &length);
        if (!block || length <= 0) break;
        size_t n = static_cast<size_t>(length);
        size_t head = header.ended() ? 0 : header.see(block, n);
        if (header.refusal()) break;
        if (!header.ended()) continue;
        body.append(block + head, n - head);
        if (header.length() >= 0 && body.size() >= static_cast<size_t>(header.length())) break;
    }
    if (!header.ended() || header.coded()) return answer;
    if (header.length() >= 0 && body.size() > static_cast<size_t>(header.length()))
        body.resize(static_cast<size_t>(header.length()));
    if (body.size() > kRead) body.resize(kRead);
    const std::string& type = header.content_type();
    auto is = [&type](const char* wanted) {
        size_t n = strlen(wanted);
        return type.size() >= n && HTStrNCaseComp(type.c_str(), wanted, static_cast<int>(n)) == 0 &&
               (type.size() == n || type[n] == ';' || type[n] == ' ');
    };
    std::string words;
    if (is("text/html"))
        words = page_words(body, true);
    else if (is("text/plain"))
        words = page_words(body, false);
    if (!words.empty()) answer += ": " + words;
    return answer;
}

// Watches a reply's MIME message as it passes to its stream: reads its
// header section, then passes on no more of the body than the section's
// Content-Length names, counting it, so that a message cut short can be
// told from a whole one and what an origin sends past the length is
// dropped. A refused header section, and a body that cannot be taken
// (ReplyHeader::unsupported, with the reader given), get nothing more
// through, so that no stream is built for them. A reply without a body (to
// HEAD, and in proxy mode a 204 or 304) ends at its header section,
// whose Content-Length names the length of a body that is not sent: what
// follows is dropped. A header section read before the watch was made is
// given to it, and what the watch is then given is body.
class LengthWatch final : public HTFilterStream {
public:
    LengthWatch(HTStream* sink, bool has_body, HTRequest* reader, const ReplyHeader& header = ReplyHeader())
        : HTFilterStream(sink), has_body_(has_body), reader_(reader), header_(header) {
        if (header_.ended() && has_body_) refusal_ = header_.unsupported(reader_);
    }
    const char* name() const override { return "LengthWatch"; }
    void write(const char* buffer, int length) override {
        if (!buffer || length <= 0 || done()) return;
        size_t n = static_cast<size_t>(length);
        size_t head = 0;
        if (!header_.ended()) {
            head = header_.see(buffer, n);
            if (header_.refusal()) {
                refusal_ = header_.refusal();
                return;
            }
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
        if (limit >= 0 && static_cast<long long>(body) > limit - body_) body = static_cast<size_t>(limit - body_);
        body_ += static_cast<long long>(body);
        pass(buffer, static_cast<int>(head + body));
    }

    // Whether nothing more of the reply goes on: the body came whole, or the
    // reply cannot be taken.
    bool done() const {
        return !refusal_.empty() || (header_.ended() && body_limit() >= 0 && body_ >= body_limit());
    }
    // Why what passed is no whole reply that can be taken: its header
    // section was refused or its body cannot be taken, or it ended inside
    // its header section or before its length.
    // Empty when it is whole as far as its header tells.
    std::string failure() const {
        if (!refusal_.empty()) return refusal_;
        if (!header_.ended()) return "reply ended inside its header section";
        if (!has_body_ || header_.length() < 0 || body_ >= header_.length()) return {};
        return "reply ended after " + std::to_string(body_) + " of its " + std::to_string(header_.length()) +
               " body bytes";
    }

private:
    long long body_limit() const { return has_body_ ? header_.length() : 0; }

    bool has_body_;
    HTRequest* reader_;
    ReplyHeader header_;
    std::string refusal_;
    long long body_ = 0;
};

// Copies the reply from the input into its chain until the data ends or,
// with a watch, until the watch takes no more, and ends the chain by how
// the copy went. A read error (also one the input met before), a body that
// cannot be taken and a reply cut short fail the load: the chain is aborted
// and the result is HT_ERROR, with the reason on the error stack (a
// system-call entry for a read error; above it, an entry of `where` that
// says what of the reply is missing or why it is refused). Else the chain
// is freed: HT_LOADED.
int deliver_reply(HTRequest* request, HTInputSocket* input, HTStream* stream, LengthWatch* watch,
                  const char* where) {
    HTCopyDone* done = [](void* context) -> BOOL { return static_cast<LengthWatch*>(context)->done() ? YES : NO; };
    const bool read_failed = HTInputSocket_copyToStream(input, stream, watch ? done : nullptr, watch) < 0;
    if (read_failed) HTErrorSys(request, HTSev_Fatal, NO, "read");
    const std::string failure = watch ? watch->failure() : std::string();
    if (!failure.empty()) {
        HTTrace(HT_TRACE_PROT, "HTTP........ %s\n", traceable(failure.data(), failure.size()).c_str());
        add_error(request, HTSev_Fatal, HTErr_BadReply, refused_reply(request, failure), where);
    }
    const bool whole = !read_failed && failure.empty();
    end_chain(request, stream, whole);
    return whole ? HT_LOADED : HT_ERROR;
}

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
// in its one spelling without user information or fragment, its bytes
// outside printable ASCII escaped; empty when there is none. A referer
// that is no address is sent as it resolved.
std::string referer_of(HTRequest* request) {
    if (!request->referer) return {};
    HTOwnedString referer(HTAnchor_address(request->referer));
    HTOwnedString own(HTAnchor_address(request->anchor));
    HTOwnedString resolved(HTParse(referer.get() ? referer.get() : "", own.get() ? own.get() : "",
                                   PARSE_ACCESS | PARSE_HOST | PARSE_PATH | PARSE_PUNCTUATION));
    if (!resolved || !*resolved) return {};
    if (HTSchemeLength(resolved.get(), strlen(resolved.get())) == 0) return encode_controls(resolved.get(), YES);
    HTAddress* parsed = HTAddress_new(resolved.get(), nullptr);
    if (!parsed) return {};
    HTOwnedString spelled(HTAddress_string(parsed, HT_ADDRESS_TYPE));
    HTAddress_delete(parsed);
    return encode_controls(spelled.get(), YES);
}

// The target of the request line and the value of the Host line for an
// address, from its one parse: the path ("/" when it has none) and the
// query; the host and a port other than the default. NO when the address
// does not fit.
bool request_target(const char* address, std::string* target, std::string* host) {
    HTAddress* parsed = HTAddress_new(address, nullptr);
    if (!parsed) return false;
    HTOwnedString written(HTAddress_target(parsed));
    *target = written.get();
    HTOwnedString authority(HTAddress_authority(parsed, 0));
    *host = authority.get();
    HTAddress_delete(parsed);
    return true;
}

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
// they came, of several equal Content-Length lines the first alone. Line
// ends stay as they came.
std::string forwarded_section(const OriginStart& start) {
    const ReplyHeader& header = start.header;
    HTStatusLine status;
    HTReadStatusLine(header.status_line().data(), header.status_line().size(), &status);
    char code[8];
    snprintf(code, sizeof code, "%03d ", status.code);
    const std::string& bytes = start.bytes;
    size_t at = bytes.find('\n') + 1;  // behind the status line
    std::string section = std::string("HTTP/1.0 ") + code + status.reason + (bytes[at - 2] == '\r' ? "\r\n" : "\n");
    bool length_sent = false;
    for (const HTMIMELine& line : header.lines()) {
        const bool repeated = line.id == HT_FIELD_CONTENT_LENGTH && length_sent;
        length_sent = length_sent || line.id == HT_FIELD_CONTENT_LENGTH;
        if (!repeated) section.append(bytes, line.begin, line.end - line.begin);
        at = line.end;
    }
    return section.append(bytes, at, header.section_length() - at);
}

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
    static const char status_start[] = "HTTP/";
    std::string& head = start.bytes;
    bool interim = false;  // an interim reply was dropped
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
        std::string refused;
        if (n == 0) {
            refused = !head.empty() ? "reply ended inside its header section" : interim ? kNoFinalReply : "no reply";
        } else {
            head.append(block, static_cast<size_t>(n));
        }
        // The bytes of head that the header section has not been given.
        size_t fresh = static_cast<size_t>(n);
        while (refused.empty() && !head.empty()) {
            size_t known = head.size() < 5 ? head.size() : 5;
            if (head.compare(0, known, status_start, known) != 0) {
                refused = interim ? kNoFinalReply : "no status line";
                break;
            }
            const bool had_status_line = start.header.status_line_read();
            start.header.see(head.data() + head.size() - fresh, fresh);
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

// Proxy mode after the request went out: the body forwarded, then the
// reply (HTTPProxyReply).
int proxy_load(HTRequest* request, HTTPConnection* connection) {
    int status = forward_body(request, connection);
    if (status < 0) {
        HTTPCleanup(connection);
        return status;
    }
    return HTTPProxyReply(request, connection);
}

// The address a Location or URI field gives: its value without the
// controls around it. Blanks and controls inside it are percent-encoded,
// since no address holds them raw (a server that names "/a b.html" is asked
// for "/a%20b.html"). Empty when the field has no value.
std::string location_of(const std::string& value) {
    size_t first = 0, last = value.size();
    while (first < last && is_control(static_cast<unsigned char>(value[first]))) ++first;
    while (last > first && is_control(static_cast<unsigned char>(value[last - 1]))) --last;
    return encode_controls(value.substr(first, last - first).c_str());
}

// Schemes a redirection may lead to.
bool may_follow(const char* address) {
    HTOwnedString access(HTParseAccess(address, ""));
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
    if (!parse_401_headers(request, connection->input)) {
        HTAA_dropOffer(request);
        HTTPCleanup(connection);
        return HT_ERROR;
    }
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
    // A proxy's own account of a failure is in its page.
    const bool failed = code >= 400 && code != 401;
    const std::string address =
        unescaped(url, HTUsingProxy && failed ? proxy_answer(connection->input, status_line) : std::string());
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
            add_error(request, HTSev_Fatal, HTErr_BadReply, refused_reply(request, reported), where);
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
            add_error(request, HTSev_Fatal, HTErr_BadReply, refused_reply(request, reported), where);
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
    std::string target, host;
    if (!request_target(url, &target, &host)) {
        HTChunkFree(command);
        HTOwnedString shown(HTMaskPassword(url));
        return add_error(request, HTSev_Fatal, HTErr_BadRequest, unescaped(shown.get()), "HTTPSendRequest");
    }
    if (HTUsingProxy) {
        // The whole address the proxy must fetch follows the proxy's own.
        target.erase(0, 1);
        std::string proxy_target;
        if (!request_target(target.c_str(), &proxy_target, &host)) host.clear();
    }
    HTChunkPuts(command, encode_controls(target.c_str()).c_str());
    HTChunkPuts(command, " HTTP/1.0\r\n");
    if (!host.empty()) {
        HTChunkPuts(command, "Host: ");
        HTChunkPuts(command, encode_controls(host.c_str()).c_str());
        HTChunkPuts(command, "\r\n");
    }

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
    // reply to HEAD, as many body bytes as its Content-Length names, in a
    // form the request can take.
    LengthWatch* watch = nullptr;
    if (format == HTAtom_for("kiv/mime"))
        stream = watch = new LengthWatch(stream, request->method != METHOD_HEAD, request);

    if (!connection->input) connection->input = HTInputSocket_new(connection->socket);
    return deliver_reply(request, connection->input, stream, watch, "HTTPBodyToStream");
}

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

HTAnchor* HTTPRedirect(HTRequest* request, HTTPConnection* connection, int code) {
    if (!request || !connection || !connection->input) return nullptr;
    HTMIMEHeaderReader header;
    HTInputSocket_readHeader(connection->input, &header);
    if (header.refused()) {
        add_error(request, HTSev_Fatal, HTErr_BadReply, refused_reply(request, header.refusal()), "HTTPRedirect");
        return nullptr;
    }
    for (const HTMIMELine& line : header.lines()) {
        if (line.id != HT_FIELD_LOCATION && line.id != HT_FIELD_URI) continue;
        const std::string found = location_of(line.value);
        if (found.empty()) continue;
        const char* location = found.c_str();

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
        // An address of a kind no loader takes is followed, to be told
        // about as a link to it would be; a loader's kind that redirections
        // may not lead to is refused.
        if (!address || (!may_follow(address.get()) && HTAccessModuleFor(address.get()))) {
            HTTrace(HT_TRACE_PROT, "Redirection. Not followed to another kind of address\n");
            add_error(request, HTSev_Fatal, HTErr_Forbidden, address ? address.get() : location,
                      "HTTPRedirect");
            return nullptr;
        }
        return HTAnchor_findAddress(address.get());
    }
    if (HTUsingProxy)
        add_error(request, HTSev_Fatal, HTErr_BadReply, refused_reply(request, "a redirection without its address"),
                  "HTTPRedirect");
    else
        add_error(request, HTSev_Fatal, HTErr_BadReply, "HTTPRedirect");
    return nullptr;
}

BOOL parse_401_headers(HTRequest* request, HTInputSocket* input) {
    if (!request) return NO;
    HTMIMEHeaderReader header;
    if (input) HTInputSocket_readHeader(input, &header);
    HTList* offered = HTList_new();
    HTAssocList** params = nullptr;
    char* tmplate = nullptr;
    HTTrace(HT_TRACE_PROT, "Server 401 reply header lines:\n");
    const std::vector<HTMIMELine> none;
    for (const HTMIMELine& line : header.refused() ? none : header.lines()) {
        HTTrace(HT_TRACE_PROT, "%s\n", traceable(line.text.data(), line.text.size()).c_str());
        if (!line.field) {
            HTTrace(HT_TRACE_PROT, "...not a header line; ignored\n");
            continue;
        }
        std::string value = line.value;
        char* rest = value.data();
        char* arg = HTNextField(&rest);
        if (line.id == HT_FIELD_WWW_AUTHENTICATE) {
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
        } else if (line.id == HT_FIELD_KIV_PROTECTION_TEMPLATE && arg) {
            HTSACopy(&tmplate, arg);
            HTTrace(HT_TRACE_PROT, "Protection template set to `%s'\n", traceable(arg, strlen(arg)).c_str());
        }
    }
    HTAA_dropOffer(request);
    request->auth_offered = offered;
    request->auth_params = params;
    free(request->auth_template);
    request->auth_template = tmplate;
    if (!header.refused()) return YES;
    HTTrace(HT_TRACE_PROT, "HTTP........ 401 reply refused: %s\n", header.refusal());
    add_error(request, HTSev_Fatal, HTErr_BadReply, refused_reply(request, header.refusal()), "parse_401_headers");
    return NO;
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
    int code = 0;
    for (;;) {
        const char* line = status_line.get();
        HTTrace(HT_TRACE_PROT, "HTTP Rx..... %s\n", traceable(line, kTracedStatus).c_str());
        code = status_code(line);
        if (!code) {
            // A reply meant to begin with a status line that does not fit
            // is a bad one, not a page.
            add_error(request, HTSev_Fatal, HTErr_BadReply,
                      refused_reply(request, std::string(line, strnlen(line, kReportedStatus))), "HTLoadHTTP");
            HTTPCleanup(connection);
            return HT_ERROR;
        }
        if (!is_interim(code)) break;
        // An interim reply is passed over, its header section read; the
        // final reply follows.
        HTMIMEHeaderReader interim(false);
        const bool ended = HTInputSocket_readHeader(connection->input, &interim) == MIME_HEADER_COMPLETE;
        if (ended) status_line.reset(HTInputSocket_getStatusLine(connection->input));
        if (!ended || !status_line) {
            add_error(request, HTSev_Fatal, HTErr_BadReply,
                      refused_reply(request, interim.refused() ? interim.refusal() : kNoFinalReply), "HTLoadHTTP");
            HTTPCleanup(connection);
            return HT_ERROR;
        }
    }
    return act_on_status(request, connection, url.get(), status_line.get(), code);
}
