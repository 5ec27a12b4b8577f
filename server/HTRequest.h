// HTRequest (server): reading a client's request into the request record and
// the per-request state, the kept header lines with what is made of them for
// a proxied request and for scripts (HTRequest.cpp), and the reply side: the
// header section of every reply the server composes, the counting of bodies
// of unknown length, redirections, header-only replies and local documents
// (HTReply.cpp), and the pages the server makes (HTServerPage.cpp).
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "HTAccess.h"
#include "HTFormat.h"
#include "HTList.h"
#include "HTMIME.h"
#include "HTStream.h"
#include "HTUtils.h"

// Bounds on what a client may send: a longer request line is refused with
// 400 (see HTRequestRefusal), as header lines and sections beyond the bounds
// of every header section are (HT_MIME_MAX_LINE, HT_MIME_MAX_HEADER).
constexpr int HT_MAX_REQUEST_LINE = 8192;  // bytes of one line

// The address of the server's guide, linked from the redirection page.
extern const char* const ServerGuideAddress;

// One kept client header line.
struct HbufEntry {
    char* line;    // own: the line as read (continuations joined, no CR or LF)
    BOOL forward;  // YES: copied into a proxied request
    BOOL toCgi;    // YES while not yet turned into a CGI variable
    HTFieldId id;  // the line's field, recognised when it was kept
};

// ---------------------------------------------------------------------------
// Request reading

// Reads the request line and header section from input into a new request
// and HTReq; NULL only when input is NULL. A request that could not be read
// has method 0 (and counts as HTTP/0.9); so does one that passed a bound.
HTRequest* HTReadRequest(HTInputSocket* input);
// Why the request last read must be refused although it may look whole (a
// line or the header section too long, a body framed in a way the server
// does not read), or NULL; and the status of the refusal (400, or 501 for a
// transfer coding), 0 when there is none.
const char* HTRequestRefusal();
int HTRequestRefusalStatus();

// Word and list scanners; each cuts its token out of the writable line.
char* next_word(char** cursor);
char* next_list_item(char** cursor, char* separator);
// The elements of an Accept-style list (Accept, Accept-Encoding,
// Accept-Language, Pragma) as the one list reader reads it (HTMIME_listItems:
// a ',' or ';' inside a quoted string ends nothing): each element's name in
// lower case with its weights (q, mxs, mxb; 1, 0, 0 when not given or not
// fitting their grammar). An empty element is passed over with its
// parameters.
struct HTAcceptItem {
    std::string name;
    float quality;
    float mxs;
    float mxb;
};
std::vector<HTAcceptItem> accept_items(const std::string& value);
// The directives of a Cache-Control value: each item's name (lower case)
// and its value without blanks or quotes around it ("" when it has none).
std::vector<std::pair<std::string, std::string>> cache_control_items(const std::string& value,
                                                                      bool* whole = nullptr);
// The longest lifetime a Cache-Control directive gives that is read as one:
// 2^31 seconds, about 68 years.
constexpr long long HT_MAX_LIFETIME = 2147483648LL;
// The seconds of a Cache-Control lifetime's value ("max-age=60" gives 60),
// read by the one reader of numbers: digits alone, from 0 to
// HT_MAX_LIFETIME; digits for more are HT_MAX_LIFETIME (RFC 9111 1.2.2).
// -1 for anything else, which gives no lifetime.
long long cache_control_seconds(const std::string& value);

// The kept header lines of the request being read.
void hbuf_clear();
void hbuf_append(const char* line);
void hbuf_no_forward();
void hbuf_no_cgi();
// The kept lines in arrival order (read only).
HTList* hbuf_lines();
// Whether a kept line of the field goes on to the origin of a proxied
// request.
BOOL hbuf_forwards(HTFieldId id);

// The header block for a proxied request (a new string, no empty line at
// its end). An Authorization this server checked itself is not forwarded.
char* proxy_request_headers(HTRequest* request);
// HTTP_NAME=value strings (new) for a script's environment, the last field
// name first; consumes the CGI marks. A field name that holds '_', and the
// client's credentials (Authorization, Proxy-Authorization), make none.
HTList* cgi_header_vars();
// Joins the values of lines (char*, walked newest first, joined oldest
// first) behind prefix, separated by ", "; *cursor gets the end.
char* do_it_all(const char* prefix, HTList* lines, int length, char** cursor);

// ---------------------------------------------------------------------------
// Replies

// The header section of the reply (a new string ending with the empty line);
// sets HTReply.headersSent and headerLength.
char* HTReplyHeaders(HTRequest* request, char** extra_lines, int count);
char* plain_reply_headers(HTRequest* request);
// YES when the line holds more than blanks and tabs before its end; it is
// then cut there and ended with CR LF (the buffer needs room for two bytes).
BOOL meta_line_ok(char* line);
// "http://host[:port]/path" for a path beginning with '/' (new), else NULL.
char* HTFullSelfReference(const char* path);
// The page sent with a redirection (new).
char* HTRedirectionMsg(const char* location);
int send_redirection(HTRequest* request);
int send_header_only(HTRequest* request);
BOOL retrieve_document(HTRequest* request);

// A stream that keeps the body until its length is known (or the buffer
// limit is reached), then sends the header section and the body to target.
// Past the limit the header section gives no length, unless the producer
// declared one (a script's Content-Length; -1: none) that the body has not
// passed yet: then it gives that one, and no byte past it goes on. The
// declared length also answers HEAD when no body came.
HTStream* HTContentCounter(HTRequest* request, HTStream* target, char** extra_lines, int count,
                           long long declared = -1);
// Whether a reply is the answer to HEAD that came without its body (none
// written) while the producer declared a length: that length stands for the
// body's.
BOOL HTReplyHeadWithoutBody(HTRequest* request, long long written, long long declared);
// The length a reply's header section gave before the body was whole (a
// counting stream past its limit that took the declared length); 0: none.
long long HTReplyAnnouncedLength(HTStream* reply);
// Ends a reply whose body was cut short (a counting stream or the plain
// sink): a header section still held back goes out without Content-Length,
// followed by the body bytes kept.
void HTReplyCut(HTStream* reply);

// Converters to "kiv/present": they write the header section before the body.
HTStream* present_converter(HTRequest* request, void* param, HTAtom* input_format,
                            HTAtom* output_format, HTStream* output_stream);
HTStream* accept_hack_converter(HTRequest* request, void* param, HTAtom* input_format,
                                HTAtom* output_format, HTStream* output_stream);
// A script's answer; declared: the length the script gave (see HTContentCounter).
HTStream* script_result_converter(HTRequest* request, char** extra_lines, int count, HTStream* sink,
                                  long long declared = -1);

// The HTML target of a page the server makes for the reply (a listing, a
// Gopher menu, a news group), stacked from text/html for the request; NULL
// without a request or when no such stream can be built. The server's
// HTML_new hook is this.
HTStructuredStream* HTServerPage_new(HTRequest* request);
