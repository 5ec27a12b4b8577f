// HTRequest (server): reading a client's request, the kept header lines
// and what is made of them for a proxied request and for scripts.
#include "HTRequest.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "HTAAServ.h"
#include "HTAuth.h"
#include "HTConfig.h"
#include "HTDaemon.h"
#include "HTDaemonDIR.h"
#include "HTHandle.h"
#include "HTLog.h"
#include "HTMIME.h"
#include "HTParse.h"
#include "HTRequestInternal.h"
#include "HTString.h"
#include "HTTCP.h"
#include "timeutil.h"

namespace {

using request_internal::is_blank;
using request_internal::kModule;

// ---------------------------------------------------------------------------
// The kept header lines

HTList* hbuf = nullptr;       // header node of the list, entries in arrival order
HTList* hbuf_tail = nullptr;  // its last node
int hbuf_total = 0;           // sum of line lengths plus 3

const char* refusal = nullptr;
int refusal_status = 0;

HbufEntry* newest_entry() { return hbuf_tail && hbuf_tail != hbuf ? static_cast<HbufEntry*>(hbuf_tail->object) : nullptr; }

// The field of a header line (HT_FIELD_OTHER for a line without a colon).
HTFieldId field_id_of(const char* line) {
    std::string name;
    return HTMIME_field(line, &name, nullptr) ? HTMIME_fieldId(name.data(), name.size()) : HT_FIELD_OTHER;
}

bool is_credentials_field(HTFieldId id) { return id == HT_FIELD_AUTHORIZATION || id == HT_FIELD_PROXY_AUTHORIZATION; }

// A header line for a trace: credentials never shown, the password of an
// address in it masked, as log lines show outside text.
std::string traced_line(const HTMIMELine& line) {
    if (is_credentials_field(line.id)) return HTLog_escaped(line.name.c_str()) + ": (not shown)";
    return HTLog_escaped(line.text.c_str());
}

// A weight (q=) as RFC 9110 writes it: "0" with up to three decimals, or
// "1" with up to three zeros after its point, and nothing after. NO for
// anything else: a sign, an exponent, "nan", "inf", a fourth decimal.
bool read_qvalue(const char* s, float* value) {
    while (is_blank(*s)) ++s;
    const char lead = *s;
    if (lead != '0' && lead != '1') return false;
    const char* p = s + 1;
    int thousandths = 0;
    if (*p == '.') {
        ++p;
        for (int place = 100; place > 0 && HTIsAsciiDigit(*p); place /= 10, ++p) {
            if (lead == '1' && *p != '0') return false;
            thousandths += (*p - '0') * place;
        }
    }
    if (*p) return false;
    *value = lead == '1' ? 1.0f : static_cast<float>(thousandths) / 1000.0f;
    return true;
}

// Another number of an accept item (mxs=, mxb=): digits, and after a point
// more digits; NO for anything else (a sign, an exponent, "nan", "inf", a
// number too large for a float).
bool read_decimal(const char* s, float* value) {
    while (is_blank(*s)) ++s;
    const char* p = s;
    while (HTIsAsciiDigit(*p)) ++p;
    if (p == s) return false;
    if (*p == '.') {
        ++p;
        while (HTIsAsciiDigit(*p)) ++p;
    }
    if (*p) return false;
    auto [end, ec] = std::from_chars(s, p, *value);
    return ec == std::errc() && end == p;
}

void refuse(const char* why, int status = 400) {
    if (refusal) return;
    refusal = why;
    refusal_status = status;
}

// A request line that was not read whole: its version was never seen, and
// the refusal goes out with a status line (an HTTP/0.9 client sends neither
// so much nor a NUL).
void refuse_request_line(const char* why) {
    refuse(why);
    HTSACopy(&HTReq.clientProtocol, "HTTP/1.0");
}

// The line reader gives no line at a NUL byte and leaves the byte unread.
bool stopped_at_nul(const HTInputSocket* input) {
    return input->error == 0 && input->input_pointer < input->input_limit && *input->input_pointer == '\0';
}

// ---------------------------------------------------------------------------
// Request fields

// What the header lines read so far have told.
struct FieldsSeen {
    bool html = false;    // Accept named text/html
    bool plain = false;   // Accept named text/plain
    bool length = false;  // a Content-Length line came
    long long length_value = 0;
    bool codings = false;  // a Transfer-Encoding line came
    bool host = false;     // a Host line came
    bool type = false;     // a Content-Type line came
    bool credentials = false;  // an Authorization line came
    bool since = false;        // an If-Modified-Since line came
};

// A Host value names a host, and a port after it: nothing else a client
// could mean by it ("a b", ":80", "u@h", "h/p"). An empty value is allowed
// (a request whose address names no host).
bool names_a_host(const char* value) {
    std::string text = value;
    size_t a = text.find_first_not_of(" \t");
    if (a == std::string::npos) return true;
    text = text.substr(a, text.find_last_not_of(" \t") - a + 1);
    if (text.find_first_of("/?#@ \t\\") != std::string::npos) return false;
    HTAddress* parsed = HTAddress_new(("http://" + text + "/").c_str(), nullptr);
    const bool ok = parsed && parsed->host && *parsed->host;
    HTAddress_delete(parsed);
    return ok;
}

void read_accept(HTRequest* request, const char* value, FieldsSeen* seen) {
    for (const HTAcceptItem& item : accept_items(value)) {
        if (item.name == "text/html")
            seen->html = true;
        else if (item.name == "text/plain")
            seen->plain = true;
        const char* type = item.name == "kiv/source" ? "*/*" : item.name.c_str();
        HTSetConversion(request->conversions, type, "kiv/present", present_converter, item.quality, item.mxs,
                        item.mxb);
    }
}

void read_accept_encoding(HTRequest* request, const char* value) {
    for (const HTAcceptItem& item : accept_items(value)) {
        if (!request->encodings) request->encodings = HTList_new();
        std::string coding = item.name;  // lowered in place
        HTAcceptEncoding(request->encodings, coding.data(), item.quality);
    }
}

void read_accept_language(HTRequest* request, const char* value) {
    for (const HTAcceptItem& item : accept_items(value)) {
        if (!request->languages) request->languages = HTList_new();
        HTAcceptLanguage(request->languages, item.name.c_str(), item.quality);
    }
}

void read_authorization(HTRequest* request, char* value) {
    HTSACopy(&request->authorization, value);
    char* cursor = value;
    char* scheme = next_word(&cursor);
    char* params = next_word(&cursor);
    request->auth_scheme = HTAAScheme_fromName(scheme);
    HTSACopy(&HTReq.authParams, params ? params : "");
}

void read_pragma(const char* value) {
    for (const HTAcceptItem& item : accept_items(value)) {
        if (item.name == "no-cache")
            HTReq.noCache = YES;
        else
            HTTrace(HT_TRACE_ALL, "Unknown..... pragma ignored: %s\n", HTPrintable(item.name.c_str()).c_str());
    }
}

// A client's "no-cache" or "max-age=0" asks for a copy checked with the
// origin, as "Pragma: no-cache" does.
void read_cache_control(const char* value) {
    for (const auto& [directive, argument] : cache_control_items(value))
        if (directive == "no-cache" || (directive == "max-age" && cache_control_seconds(argument) == 0))
            HTReq.noCache = YES;
}

// Acts on one header field (its value a writable copy). Fields are told
// by their whole name: a peer would take a Content-Length-Foo or a
// Pragma-X for a field of its own.
void read_header_field(HTRequest* request, HTFieldId id, char* value, FieldsSeen* seen) {
    switch (id) {
    case HT_FIELD_ACCEPT:
        read_accept(request, value, seen);
        break;
    case HT_FIELD_ACCEPT_ENCODING:
        read_accept_encoding(request, value);
        break;
    case HT_FIELD_ACCEPT_LANGUAGE:
        read_accept_language(request, value);
        break;
    case HT_FIELD_CONTENT_TYPE: {
        // Two would let the server, a script and a peer each take another.
        if (seen->type) refuse("Two Content-Type fields");
        seen->type = true;
        hbuf_no_cgi();
        char* word = next_word(&value);
        request->content_type = word && *word ? HTAtom_for(word) : nullptr;
        break;
    }
    case HT_FIELD_CONTENT_LENGTH: {
        hbuf_no_cgi();
        long long length = 0;
        if (!HTReadDecimal(value, &length)) {
            refuse("Content-Length is not one decimal number");
            return;
        }
        // Two lengths would let the server and a peer behind it take
        // different bytes for the body.
        if (seen->length && length != seen->length_value) refuse("Conflicting Content-Length lines");
        seen->length = true;
        seen->length_value = length;
        request->content_length = length;
        break;
    }
    case HT_FIELD_TRANSFER_ENCODING:
        seen->codings = true;
        break;
    case HT_FIELD_HOST:
        // Two would let a peer take another site than the server did.
        if (seen->host) refuse("Two Host fields");
        seen->host = true;
        if (!names_a_host(value)) refuse("Host field names no host");
        break;
    case HT_FIELD_AUTHORIZATION:
        // Two: the server would check one and a peer behind it might take the other.
        if (seen->credentials) refuse("Two Authorization fields");
        seen->credentials = true;
        read_authorization(request, value);
        break;
    case HT_FIELD_FROM:
        HTSACopy(&request->from, HTStripWhite(value));
        break;
    case HT_FIELD_USER_AGENT:
        hbuf_no_forward();
        HTSACopy(&HTReq.userAgent, HTStripWhite(value));
        break;
    case HT_FIELD_REFERER:
        HTSACopy(&HTReq.referer, HTStripWhite(value));
        break;
    case HT_FIELD_IF_MODIFIED_SINCE: {
        hbuf_no_forward();
        // Two: the server would answer by one date and a peer by the other.
        if (seen->since) refuse("Two If-Modified-Since fields");
        seen->since = true;
        // A date later than now is no date a copy could have: the field is
        // ignored, here and in the request the proxy sends on.
        time_t since = parse_http_time(HTStripWhite(value));
        HTReq.ifModifiedSince = since <= time(nullptr) ? since : 0;
        break;
    }
    case HT_FIELD_PRAGMA:
        read_pragma(value);
        break;
    case HT_FIELD_CACHE_CONTROL:
        read_cache_control(value);
        break;
    default:
        break;
    }
}

// Reads the header section, keeping each line. What the reader refuses,
// a line or the section beyond the bounds among it, is refused with 400,
// and so are a line that holds no field and a control byte in a value: an
// origin or a script behind the server would read them its own way.
void read_header_section(HTRequest* request, HTInputSocket* input, FieldsSeen* seen) {
    HTMIMEHeaderReader header;
    HTInputSocket_readHeader(input, &header);
    if (header.refused()) {
        refuse(header.refusal());
        return;
    }
    for (const HTMIMELine& line : header.lines()) {
        if (HTDaemon.veryVerbose) HTTrace(HT_TRACE_ALL, "Request..... %s\n", traced_line(line).c_str());
        if (!line.field) {
            refuse("Header line without a colon");
            return;
        }
        if (HTMIME_controlInValue(line.value)) {
            refuse("Header field value holds a control byte");
            return;
        }
        hbuf_append(line.text.c_str());
        std::string value = line.value;
        read_header_field(request, line.id, value.data(), seen);
        if (refusal) return;
    }
}

// The body's framing, once every header line is known: the server reads no
// transfer coding, and a length beside one would be read apart by a peer
// that reads it.
void check_framing(const FieldsSeen& seen) {
    if (seen.codings && seen.length) refuse("Transfer-Encoding and Content-Length together");
    if (seen.codings) refuse("Transfer-Encoding is not read by this server", 501);
}

// Whether the method's body is framed as it must be, for the server's own
// documents and the proxy alike: a body that comes without a length cannot
// be told from what follows it, and one with GET or HEAD would reach a
// peer that reads it beside one that does not (and a copy kept of its
// reply would answer plain requests).
void check_body(HTMethod method, const FieldsSeen& seen) {
    const bool takes_body = method == METHOD_POST || method == METHOD_PUT || method == METHOD_CHECKIN;
    if (takes_body && !seen.length) refuse("POST and PUT requests need a Content-Length");
    if ((method == METHOD_GET || method == METHOD_HEAD) && seen.length_value > 0)
        refuse("GET and HEAD requests take no body");
}

}  // namespace

// ---------------------------------------------------------------------------
// Scanners

char* next_word(char** cursor) {
    if (!cursor || !*cursor) return nullptr;
    char* p = *cursor;
    while (is_blank(*p)) ++p;
    char* word = p;
    while (*p && !is_blank(*p)) ++p;
    while (is_blank(*p)) *p++ = '\0';
    *cursor = p;
    return word;
}

char* next_list_item(char** cursor, char* separator) {
    if (!cursor || !*cursor) return nullptr;
    char* p = *cursor;
    while (is_blank(*p)) ++p;
    char* item = p;
    while (*p && *p != ',' && *p != ';') ++p;
    char* end = p;
    while (end > item && is_blank(end[-1])) --end;
    if (separator) *separator = *p;
    if (*p) ++p;
    *end = '\0';
    *cursor = p;
    return item;
}

std::vector<std::pair<std::string, std::string>> cache_control_items(const std::string& value, bool* whole) {
    std::vector<std::pair<std::string, std::string>> directives;
    for (const std::string& item : HTMIME_listItems(value, whole)) {
        size_t eq = item.find('=');
        std::string name = item.substr(0, item.find_first_of(" \t="));
        std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        size_t a = value.find_first_not_of(" \t\"");
        size_t b = value.find_last_not_of(" \t\"");
        value = a == std::string::npos ? "" : value.substr(a, b - a + 1);
        directives.emplace_back(name, value);
    }
    return directives;
}

long long cache_control_seconds(const std::string& value) {
    long long seconds = -1;
    if (HTReadDecimalSpan(value.data(), value.size(), 0, HT_MAX_LIFETIME, &seconds)) return seconds;
    const bool digits = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return HTIsAsciiDigit(c); });
    return digits ? HT_MAX_LIFETIME : -1;
}

std::vector<HTAcceptItem> accept_items(const std::string& value) {
    std::vector<HTAcceptItem> found;
    std::vector<char> before;
    const std::vector<std::string> items = HTMIME_listItems(value, nullptr, &before);
    bool in_element = false;  // the parameters read belong to the last element found
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string& item = items[i];
        if (before[i] != ';') {
            // An empty element names nothing; its parameters go with it.
            in_element = !item.empty();
            if (in_element) found.push_back({item, 1.0f, 0.0f, 0.0f});
            continue;
        }
        if (!in_element) continue;
        const size_t eq = item.find('=');
        if (eq == std::string::npos) continue;
        std::string name = item.substr(0, eq);
        while (!name.empty() && is_blank(name.back())) name.pop_back();
        const std::string argument = item.substr(eq + 1);
        // A value that does not fit its grammar is passed over, as an
        // unknown parameter is.
        HTAcceptItem& element = found.back();
        float number;
        if (name == "q") {
            if (read_qvalue(argument.c_str(), &number)) element.quality = number;
        } else if (name == "mxb") {
            if (read_decimal(argument.c_str(), &number)) element.mxb = number;
        } else if (name == "mxs") {
            if (read_decimal(argument.c_str(), &number)) element.mxs = number;
        }
    }
    return found;
}

// ---------------------------------------------------------------------------
// Kept header lines

void hbuf_clear() {
    if (hbuf) {
        for (HTList* node = hbuf->next; node; node = node->next) {
            auto* entry = static_cast<HbufEntry*>(node->object);
            free(entry->line);
            free(entry);
        }
        HTList_delete(hbuf);
    }
    hbuf = hbuf_tail = nullptr;
    hbuf_total = 0;
}

void hbuf_append(const char* line) {
    if (!line || !*line) return;
    if (!hbuf) hbuf = hbuf_tail = HTList_new();
    auto* entry = static_cast<HbufEntry*>(HTMalloc(sizeof(HbufEntry), kModule, "hbuf_append"));
    *entry = {HTStrDup(line, kModule, "hbuf_append"), YES, YES, field_id_of(line)};
    auto* node = static_cast<HTList*>(HTMalloc(sizeof(HTList), kModule, "hbuf_append"));
    *node = {entry, nullptr};
    hbuf_tail->next = node;
    hbuf_tail = node;
    hbuf_total += static_cast<int>(strlen(line)) + 3;
}

void hbuf_no_forward() {
    if (HbufEntry* entry = newest_entry()) entry->forward = NO;
}

void hbuf_no_cgi() {
    if (HbufEntry* entry = newest_entry()) entry->toCgi = NO;
}

HTList* hbuf_lines() { return hbuf; }

BOOL hbuf_forwards(HTFieldId id) {
    for (HTList* node = hbuf ? hbuf->next : nullptr; node; node = node->next) {
        auto* entry = static_cast<HbufEntry*>(node->object);
        if (entry->forward && entry->id == id) return YES;
    }
    return NO;
}

// ---------------------------------------------------------------------------
// Reading a request

const char* HTRequestRefusal() { return refusal; }

int HTRequestRefusalStatus() { return refusal ? refusal_status : 0; }

HTRequest* HTReadRequest(HTInputSocket* input) {
    if (!input) return nullptr;
    refusal = nullptr;
    refusal_status = 0;
    HTRequest* request = HTRequest_new();
    HTReq.aaStatus = HTAA_OK;
    for (char** field : {&HTReq.clientProtocol, &HTReq.requestLine, &HTReq.url}) HTReq_set(field, nullptr);

    char* raw = HTInputSocket_getLine(input);
    if (raw && !*raw) {
        // One empty line before the request line is allowed (RFC 9112, 2.2).
        free(raw);
        raw = HTInputSocket_getLine(input);
        if (raw && !*raw) {
            // A second hides the request line: a peer may take what follows
            // for a request of its own, or for nothing.
            free(raw);
            raw = nullptr;
            refuse_request_line("More than one empty line before the request line");
        }
    }
    if (raw) {
        HTOwnedString line(raw);
        if (strlen(raw) > HT_MAX_REQUEST_LINE) {
            refuse_request_line("Request line too long");
        } else {
            if (HTDaemon.veryVerbose) HTTrace(HT_TRACE_ALL, "Request..... %s\n", HTLog_escaped(raw).c_str());
            HTSACopy(&HTReq.requestLine, raw);  // a crash from now on names the request
            // The reader drops the CR of the line end only. A bare CR may hide
            // the protocol word from one reader and not from another.
            if (strchr(raw, '\r')) refuse_request_line("Request line holds a bare CR");
            // Only an empty line may come before the request line; one of
            // blanks is a line of its own to a peer, and no request.
            if (is_blank(*raw)) refuse_request_line("Blank or TAB before the request line");
            char* cursor = raw;
            char* method = next_word(&cursor);
            if (HTMIME_controlInValue(method)) refuse_request_line("Method holds a control byte");
            request->method = HTMethod_fromName(method);
            char* url = next_word(&cursor);
            // Even an HTTP/0.9 request names a document: a line of one word
            // is a line end inside the request line.
            if (!*url) refuse_request_line("Request line without an address");
            // "GET  HTTP/1.0": the address is empty and the version was
            // taken for it.
            if (HTStrNCaseComp(url, "HTTP/", 5) == 0 && !*cursor)
                refuse_request_line("Request line without an address");
            HTSACopy(&HTReq.url, *url ? url : nullptr);
            // The third word is the version when it begins with "HTTP/" in any
            // case, and nothing else is read of it: "HTTP/x.y" or "HTTP/" is
            // answered as HTTP/1.0 is, and any other word ("HTTPX/1.0") makes
            // an HTTP/0.9 request. A stricter second reading of the version
            // would answer the same request one way here and another there.
            char* protocol = next_word(&cursor);
            if (HTStrNCaseComp(protocol, "HTTP/", 5) == 0) HTSACopy(&HTReq.clientProtocol, protocol);
            // A raw control byte or DEL in the path: a peer may end the line
            // there, or show it. (The query goes on as it came, escaped
            // wherever it is shown.)
            if (HTMIME_controlInValue(std::string(url, strcspn(url, "?"))))
                refuse_request_line("Address holds a control byte");
            // A fourth word: a blank in the address, which a peer reads
            // otherwise (the version is likely the last word).
            if (*next_word(&cursor)) refuse_request_line("Request line of more than three words");
        }
    } else if (input->error == EMSGSIZE) {
        refuse_request_line("Request line too long");
    } else if (stopped_at_nul(input)) {
        refuse_request_line("Request line holds a NUL byte");
    }

    if (HTDaemonSettings.AcceptHack)
        HTSetConversion(request->conversions, "*/*", "kiv/present", accept_hack_converter, 0.00001f, 0, 0);
    hbuf_clear();

    FieldsSeen seen;
    if (!HTReq.clientProtocol) {
        HTSetConversion(request->conversions, "application/octet-stream", "kiv/present", present_converter,
                        0.7f, 0, 0);
        HTSetConversion(request->conversions, "kiv/source", "kiv/present", present_converter, 0.7f, 0, 0);
    } else if (!refusal) {
        read_header_section(request, input, &seen);
        check_framing(seen);
    }
    check_body(request->method, seen);
    if (!seen.html) HTSetConversion(request->conversions, "text/html", "kiv/present", present_converter, 1.0f, 0, 0);
    if (!seen.plain)
        HTSetConversion(request->conversions, "text/plain", "kiv/present", present_converter, 1.0f, 0, 0);

    if (refusal) {
        HTTrace(HT_TRACE_ALL, "Request..... refused: %s\n", refusal);
        request->method = METHOD_INVALID;
    }
    split_request_url();
    return request;
}

// ---------------------------------------------------------------------------
// Header block for a proxied request and variables for scripts

namespace {

// Header fields that belong to one connection, or to this proxy, and never
// go on to the origin.
bool is_hop_by_hop(HTFieldId id) {
    return HTMIME_belongsToConnection(id) || id == HT_FIELD_PROXY_AUTHORIZATION || id == HT_FIELD_TRANSFER_ENCODING;
}

// The field name of a kept header line; a line without a field goes by
// the whole of it.
std::string field_name(const char* line) {
    std::string name;
    return HTMIME_field(line, &name, nullptr) ? name : line;
}

// The fields that the client's Connection lines name: they too stay here.
std::vector<std::string> connection_options() {
    std::vector<std::string> named;
    for (HTList* node = hbuf ? hbuf->next : nullptr; node; node = node->next) {
        auto* entry = static_cast<HbufEntry*>(node->object);
        std::string value;
        if (entry->id != HT_FIELD_CONNECTION || !HTMIME_field(entry->line, nullptr, &value)) continue;
        for (const std::string& item : HTMIME_listItems(value))
            if (!item.empty()) named.push_back(item);
    }
    return named;
}

}  // namespace

char* proxy_request_headers(HTRequest*) {
    std::string out;
    if (HTReq.ifModifiedSince) {
        out += "If-Modified-Since: ";
        out += http_time_string(&HTReq.ifModifiedSince);
        out += "\r\n";
    }
    bool checked_here = HTReq.user && HTReq.user->username;
    std::vector<std::string> named = connection_options();
    if (hbuf) {
        for (HTList* node = hbuf->next; node; node = node->next) {
            auto* entry = static_cast<HbufEntry*>(node->object);
            if (!entry->forward) continue;
            if (checked_here && entry->id == HT_FIELD_AUTHORIZATION) continue;
            // The loader names the address's own host; the client's choice
            // would make the origin answer for another site.
            if (entry->id == HT_FIELD_HOST) continue;
            // A field the client's Connection names is compared by its whole name.
            std::string name = field_name(entry->line);
            auto named_here = [&name](const std::string& option) {
                return HTStrCaseComp(name.c_str(), option.c_str()) == 0;
            };
            if (is_hop_by_hop(entry->id) || std::any_of(named.begin(), named.end(), named_here)) continue;
            out += entry->line;
            out += "\r\n";
        }
    }
    const char* name = HTProductName();
    const char* version = HTProductVersion();
    out += "User-Agent: ";
    out += HTReq.userAgent ? HTReq.userAgent : "";
    out += HTReq.userAgent ? "  via proxy gateway  " : "Proxy gateway ";
    out += name ? name : "UnKnown";
    out += "/";
    out += version ? version : "0.0";
    out += " razuro/";
    out += HTLibraryVersion ? HTLibraryVersion : "0.0";
    out += "\r\n";
    return HTStrDup(out.c_str(), kModule, "proxy_request_headers");
}

char* do_it_all(const char* prefix, HTList* lines, int length, char** cursor) {
    std::vector<const char*> in_order;
    HTList* walk = lines;
    while (auto* line = static_cast<const char*>(HTList_nextObject(&walk))) in_order.push_back(line);
    std::reverse(in_order.begin(), in_order.end());
    std::string out(prefix ? prefix : "", prefix ? static_cast<size_t>(length) : 0);
    bool first = true;
    for (const char* line : in_order) {
        std::string value;
        HTMIME_field(line, nullptr, &value);
        if (!first) out += ", ";
        out += value;
        first = false;
    }
    char* text = HTStrDup(out.c_str(), kModule, "do_it_all");
    if (cursor) *cursor = text + out.size();
    return text;
}

namespace {

// "HTTP_NAME=" for the field of a kept line: its name upper-cased, '-' as '_'.
std::string cgi_variable_prefix(const char* line) {
    std::string prefix = "HTTP_";
    for (char c : field_name(line)) prefix += c == '-' ? '_' : HTAsciiUpper(c);
    return prefix + '=';
}

}  // namespace

HTList* cgi_header_vars() {
    HTList* result = HTList_new();
    if (!hbuf) return result;
    // Fields of one name are joined into one variable. A name that holds
    // '_' makes none: it would meet the name spelt with '-' in one variable,
    // and a field a front server drops would reach the script all the same.
    // Credentials are never handed on: the server checks them itself, and
    // a script learns the user it let in (REMOTE_USER). One pass sorts the
    // lines by variable, in the order each variable first appears.
    std::vector<std::pair<std::string, HTList*>> variables;
    std::unordered_map<std::string, size_t> seen;
    for (HTList* node = hbuf->next; node; node = node->next) {
        auto* entry = static_cast<HbufEntry*>(node->object);
        if (!entry->toCgi || !strchr(entry->line, ':')) continue;
        entry->toCgi = NO;
        std::string name = field_name(entry->line);
        HTFieldId id = HTMIME_fieldId(name.data(), name.size());
        if (name.find('_') != std::string::npos || id == HT_FIELD_AUTHORIZATION ||
            id == HT_FIELD_PROXY_AUTHORIZATION) {
            HTTrace(HT_TRACE_ALL, "Not......... propagating %s to child\n", HTPrintable(name.c_str()).c_str());
            continue;
        }
        std::string prefix = cgi_variable_prefix(entry->line);
        auto [at, added] = seen.emplace(prefix, variables.size());
        if (added) variables.emplace_back(prefix, HTList_new());
        HTList_addObject(variables[at->second].second, entry->line);
    }

    for (auto& [prefix, collected] : variables) {
        char* end;
        char* var = do_it_all(prefix.c_str(), collected, static_cast<int>(prefix.size()), &end);
        HTList_delete(collected);

        if (strncmp(var, "HTTP_PROXY=", 11) == 0) {
            // A client's "Proxy:" field would name the proxy of the script's
            // own requests.
            HTTrace(HT_TRACE_ALL, "Not......... propagating HTTP_PROXY to child\n");
            free(var);
        } else {
            HTList_addObject(result, var);
        }
    }
    return result;
}
