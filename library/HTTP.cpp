// HTTP: the HTTP/1.0 client's loader: the request, what each reply status
// does, redirections and the authorization retry. The reading of a reply is
// in HTTPReply.cpp, the proxy's forwarder in HTTPProxy.cpp.
#include "HTTP.h"

#include <sys/socket.h>
#include <unistd.h>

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
#include "HTTPInternal.h"
#include "HTTPReply.h"
#include "HTTee.h"
#include "HTWriter.h"

using namespace http_internal;

namespace http_internal {

std::string traceable(const char* text, size_t length) {
    std::string out;
    for (size_t i = 0; i < length && text[i]; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        out += (c == '\r' || c == '\n' || (c >= 0x20 && c < 0x7F)) ? static_cast<char>(c) : '?';
    }
    return out;
}

std::string unescaped(const char* address, const std::string& answer, const char* how) {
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

std::string refused_reply(HTRequest* request, const std::string& why) {
    if (!HTUsingProxy || !request || !request->anchor) return why;
    return unescaped(HTAnchor_physical(request->anchor), why, ": ");
}

int add_error(HTRequest* request, int severity, int element, const std::string& par, const char* where) {
    return HTErrorAdd(request, severity, NO, element, par.c_str(), static_cast<int>(par.size()), where);
}

int add_error(HTRequest* request, int severity, int element, const char* where) {
    return HTErrorAdd(request, severity, NO, element, nullptr, 0, where);
}

}  // namespace http_internal

namespace {

constexpr const char* kModule = "HTTP";

// How much of a status line goes into a trace.
constexpr int kTracedStatus = 70;

bool is_control(unsigned char c) { return c <= 0x20 || c == 0x7F; }

// Bytes up to 0x20 and 0x7F percent-encoded, so that nothing taken from an
// address can end a header line or split the request line; with eight_bit,
// every byte from 0x80 up too, as the loader sends an address.
std::string encode_controls(const char* text, BOOL eight_bit = NO) {
    HTOwnedString escaped(HTEscapeRaw(text, eight_bit));
    return escaped.get();
}

// The request as the trace shows it: the value of every header field whose
// name ends in "Authorization" is masked, and so is the password of an
// address that is a field's value (a Referer).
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
        else if (HTOwnedString masked(HTMaskPassword(value.c_str())); !value.empty() && value != masked.get())
            shown += name + ": " + masked.get() + text.substr(end, next - end);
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
    // A page that begins by saying the status line's words again is quoted
    // from after them: each thing the proxy said is said once.
    const size_t blank = answer.find(' ');
    for (const std::string& said : {answer, blank == std::string::npos ? std::string() : answer.substr(blank + 1)}) {
        if (said.empty() || words.compare(0, said.size(), said) != 0) continue;
        size_t rest = said.size();
        while (rest < words.size() && words[rest] != '\0' && strchr(" :-.", words[rest])) ++rest;
        if (rest < words.size() && rest == said.size()) continue;  // a longer word that begins so
        words.erase(0, rest);
        break;
    }
    if (!words.empty()) answer += ": " + words;
    return answer;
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

namespace {

// Whether an address names a scheme and "//" with nothing after them for
// a host ("http://", "http:///x"), which no reading of it can follow; a
// file address needs no host.
bool names_no_host(const std::string& address) {
    const size_t scheme = HTSchemeLength(address.c_str(), address.size());
    if (scheme == 0 || address.compare(scheme, 3, "://") != 0) return false;
    if (scheme == 4 && HTStrNCaseComp(address.c_str(), "file", 4) == 0) return false;
    const size_t host = scheme + 3;
    return host == address.size() || address[host] == '/' || address[host] == '?' || address[host] == '#';
}

}  // namespace

HTAnchor* HTTPRedirect(HTRequest* request, HTTPConnection* connection, int code) {
    if (!request || !connection || !connection->input) return nullptr;
    HTMIMEHeaderReader header;
    HTInputSocket_readHeader(connection->input, &header);
    if (header.refused()) {
        add_error(request, HTSev_Fatal, HTErr_BadReply, refused_reply(request, header.refusal()), "HTTPRedirect");
        return nullptr;
    }
    bool empty = false;  // a Location or URI line named no address
    std::string hostless;  // one that named a scheme and "//" but no host
    for (const HTMIMELine& line : header.lines()) {
        if (line.id != HT_FIELD_LOCATION && line.id != HT_FIELD_URI) continue;
        const std::string found = location_of(line.value);
        if (found.empty()) {
            empty = true;
            continue;
        }
        if (names_no_host(found)) {
            hostless = found;
            continue;
        }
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
    // Said with the document, so that the user learns what went wrong where.
    const std::string why = "a " + std::to_string(code) + " redirection " +
                            (!hostless.empty() ? "whose Location names no host: " + traceable(hostless.data(), hostless.size())
                             : empty         ? "whose Location names no address"
                                             : "without a Location");
    if (HTUsingProxy) {
        add_error(request, HTSev_Fatal, HTErr_BadReply, refused_reply(request, why), "HTTPRedirect");
    } else {
        HTOwnedString here(HTAnchor_address(request->anchor));
        add_error(request, HTSev_Fatal, HTErr_BadReply, unescaped(here.get(), "", "") + " (" + why + ")",
                  "HTTPRedirect");
    }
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
