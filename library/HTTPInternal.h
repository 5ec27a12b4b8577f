// What the files of the HTTP client share and no other module needs: the
// loader (HTTP.cpp), the reading of a reply (HTTPReply.cpp) and the proxy's
// forwarder (HTTPProxy.cpp).
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "HTFormat.h"
#include "HTMIME.h"
#include "HTStream.h"
#include "HTString.h"
#include "HTTP.h"

namespace http_internal {

// How much of a status line goes into an error entry.
constexpr int kReportedStatus = 50;

// Why a reply whose interim replies (1xx) were passed over is refused.
constexpr const char* kNoFinalReply = "no final reply after an interim reply";

// --- The status line (HTTPReply.cpp) ---------------------------------------

// The code of a status line ("HTTP/1.0 200 OK"); 0 when the line does not
// fit one.
int status_code(const std::string& line);

// Why a status line that does not fit is refused, with its start.
std::string unfit_status_line(const std::string& line);

// Whether a reply with this code is an interim one (1xx), to be passed
// over for the final reply that follows. A switch of protocols is never
// asked for: it is no interim reply but a bad one.
bool is_interim(int code);

// --- What the loader's files report with (HTTP.cpp) ------------------------

// Text from a peer as a trace may show it: line ends kept, every other byte
// outside printable ASCII as '?'.
std::string traceable(const char* text, size_t length);

// The document's address unescaped and without its password, the
// parameter of most error entries. Through a proxy it is the document's own
// address (what follows the proxy's), with the proxy and, when given, what
// the proxy answered (after `how`).
std::string unescaped(const char* address, const std::string& answer = std::string(),
                      const char* how = ", which answered ");

// The parameter of an entry that says why a reply cannot be taken: through
// a proxy, the document and the proxy come first, as in every error of a
// load through one.
std::string refused_reply(HTRequest* request, const std::string& why);

int add_error(HTRequest* request, int severity, int element, const std::string& par, const char* where);
int add_error(HTRequest* request, int severity, int element, const char* where);

// --- Reading a reply (HTTPReply.cpp) ---------------------------------------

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
    size_t see(const char* data, size_t n);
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

    // Why the body cannot be taken as it comes: where it ends cannot be told
    // (a Content-Length that is not one decimal number, or lines of it that
    // disagree), it has a transfer coding
    // (a client of HTTP/1.0 is sent none), or, when a request is given, a
    // content coding that the request's stream stack would have to read.
    // Empty when it can. This is the HTTP client's own check, made here
    // rather than in the MIME parser: the server reads files with a header
    // section of their own through that parser into converters that write
    // a reply, and those pass coded contents on as they are.
    std::string unsupported(HTRequest* reader) const;

private:
    // Several lines of a coding field make one list.
    static void add_item(std::string* list, const std::string& item);

    void fault(const char* why) {
        if (!*forwarding_fault_) forwarding_fault_ = why;
    }

    void read_fields();

    static constexpr long long kNoLength = -1;
    static constexpr long long kUnreadable = -2;

    HTMIMEHeaderReader reader_;
    long long length_ = kNoLength;
    bool transfer_coded_ = false;
    std::string transfer_coding_;
    std::string content_coding_;
    std::string content_type_;
    const char* forwarding_fault_ = "";
    const char* length_fault_ = "";  // why the length cannot be read, "" when it can
};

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
    void write(const char* buffer, int length) override;

    // Whether nothing more of the reply goes on: the body came whole, or the
    // reply cannot be taken.
    bool done() const {
        return !refusal_.empty() || (header_.ended() && body_limit() >= 0 && body_ >= body_limit());
    }
    // Why what passed is no whole reply that can be taken: its header
    // section was refused or its body cannot be taken, or it ended inside
    // its header section or before its length.
    // Empty when it is whole as far as its header tells.
    std::string failure() const;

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
                  const char* where);

// --- The proxy's forwarder (HTTPProxy.cpp) ---------------------------------

// Proxy mode after the request went out: the body forwarded, then the
// reply (HTTPProxyReply).
int proxy_load(HTRequest* request, HTTPConnection* connection);

}  // namespace http_internal
