// HTDaemonDIR: the server's reply filters, error replies and HTML escaping.
#include "HTDaemonDIR.h"

#include <cstring>
#include <string>

#include "HTAAProt.h"
#include "HTAAServ.h"
#include "HTAtom.h"
#include "HTDaemon.h"
#include "HTError.h"
#include "HTLog.h"
#include "HTMIME.h"
#include "HTRequest.h"
#include "HTServer.h"
#include "HTString.h"
#include "statustext.h"

const char* const ServerHomeAddress = "http://localhost/vexad/";

namespace {

const char* kModule = "HTDaemonDIR.c";
constexpr size_t kErrorPageSize = 4000;  // the error-stack page, terminator included

const char* or_null(const char* s) { return s ? s : "-null-"; }

char* error_reason = nullptr;  // the reason phrase of the last error reply

class HeadStream final : public HTStream {
public:
    explicit HeadStream(HTStream* target) : target_(target) {}
    const char* name() const override { return "HeadStream"; }
    void free() override {
        HTReply.contentLength = 0;
        if (target_) target_->free();
        delete this;
    }
    void abort(int e) override {
        HTReply.contentLength = 0;
        if (target_) target_->abort(e);
        delete this;
    }
    void put_character(char c) override {
        if (end_.ended()) return;
        end_.ends(c);
        if (target_) target_->put_character(c);
    }
    void write(const char* buffer, int n) override {
        if (!buffer || n <= 0) return;
        const int head = static_cast<int>(end_.scan(buffer, static_cast<size_t>(n)));
        if (head > 0 && target_) target_->write(buffer, head);
    }

private:
    HTStream* target_;
    HTMIMEHeaderEnd end_{true};  // of the reply's header section, from its status line on
};

class BodyStream final : public HTStream {
public:
    explicit BodyStream(HTStream* target) : target_(target) {}
    const char* name() const override { return "BodyStream"; }
    void free() override {
        HTReply.contentLength = body_bytes_;
        if (target_) target_->free();
        delete this;
    }
    void abort(int e) override {
        HTReply.contentLength = body_bytes_;
        if (target_) target_->abort(e);
        delete this;
    }
    void put_character(char c) override {
        if (end_.ended())
            ++body_bytes_;
        else
            end_.ends(c);
        if (target_) target_->put_character(c);
    }
    void write(const char* buffer, int n) override {
        if (!buffer || n <= 0) return;
        body_bytes_ += n - static_cast<long long>(end_.scan(buffer, static_cast<size_t>(n)));
        if (target_) target_->write(buffer, n);
    }

private:
    HTStream* target_;
    HTMIMEHeaderEnd end_{true};  // of the reply's header section, from its status line on
    long long body_bytes_ = 0;
};

// Appends to a page of fixed capacity; text that does not fit is dropped, so
// that the room kept for the footer stays free.
class BoundedPage {
public:
    explicit BoundedPage(size_t capacity) : capacity_(capacity) {}
    void add(const std::string& text) {
        if (full_) return;
        if (text_.size() + text.size() > capacity_) {
            text_.append(text, 0, capacity_ - text_.size());
            full_ = true;
            return;
        }
        text_ += text;
    }
    bool full() const { return full_; }
    const std::string& text() const { return text_; }

private:
    size_t capacity_;
    std::string text_;
    bool full_ = false;
};

std::string footer() {
    return std::string("\n<P><HR>\n<ADDRESS><A HREF=\"") + ServerHomeAddress + "\">\nZent vexad " +
           or_null(HTDaemon.productVersion) + "</A></ADDRESS>\n</BODY>\n</HTML>\n";
}

// A parameter of an error entry as it is shown: bytes outside 0x20-0x7E
// become '-', then markup characters are escaped.
std::string shown_parameter(const char* par) {
    std::string plain;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(par); *p; ++p)
        plain += (*p >= 0x20 && *p <= 0x7E) ? static_cast<char>(*p) : '-';
    HTOwnedString escaped(HTEscapeHTML(plain.c_str()));
    return escaped.get();
}

const char* severity_word(int severity) {
    switch (severity) {
        case HTSev_Warning: return "Warning ";
        case HTSev_NonFatal: return "Non Fatal Error ";
        case HTSev_Fatal: return "Fatal Error ";
        default: return nullptr;
    }
}

// An error page is about the error: nothing of the document (its dates, its
// meta lines, its type) goes into its header section.
void forget_document(HTRequest* request) {
    for (char** field : {&HTReq.lastModified, &HTReq.expires, &HTReq.metaFile}) {
        free(*field);
        *field = nullptr;
    }
    request->content_type = HTAtom_for("text/html");
    request->content_encoding = nullptr;
    request->content_language = nullptr;
}

// Writes the header section (when wanted and the client speaks a protocol
// version) and the page, then ends the output stream and clears it.
void send_page(HTRequest* request, const std::string& page, bool with_headers) {
    if (with_headers && HTReq.clientProtocol) {
        HTOwnedString headers(plain_reply_headers(request));
        stream_put_string(request->output_stream, headers.get());
    }
    stream_put_string(request->output_stream, page.c_str());
    stream_free(request->output_stream);
    request->output_stream = nullptr;
}

// The status of a failed proxied load: a time-out is 504, what would be
// an internal error is the origin's failure, 502; other statuses stand.
int proxy_failure_status(HTList* stack, int status) {
    HTList* cursor = stack;
    while (auto* info = static_cast<HTErrorInfo*>(HTList_nextObject(&cursor)))
        if (info->element == HTErr_TimedOut) return 504;
    return status == 500 ? 502 : status;
}

}  // namespace

HTStream* HTHeadStream(HTStream* target) { return new HeadStream(target); }
HTStream* HTBodyStream(HTStream* target) { return new BodyStream(target); }

int stream_put_string(HTStream* s, const char* text) {
    if (!s || !text) return -1;
    s->put_string(text);
    return 0;
}

int stream_free(HTStream* s) {
    if (!s) return -1;
    s->free();
    return 0;
}

char* HTEscapeHTML(const char* text) {
    if (!text) return nullptr;
    std::string out;
    for (const char* p = text; *p; ++p) {
        switch (*p) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += *p;
        }
    }
    return HTStrDup(out.c_str(), kModule, "HTEscapeHTML");
}

std::string HTPrintable(const char* text) { return HTVisible(text, HT_VISIBLE_LOWER_HEX | HT_VISIBLE_UTF8); }

namespace {

// Sends the error page of this status and message (HTLoadError).
int send_error_page(HTRequest* request, int status, const char* message);

}  // namespace

int HTLoadRefusal(HTRequest* request, int status, const char* message, const char* tag, const char* why) {
    HTTrace(HT_TRACE_ALL, "Returning... REFUSAL %d:\n ** %s\n", status,
            message ? HTPrintable(message).c_str() : "-no-message-");
    HTLog_refusalAs(tag, HTPrintable(HTReq.url ? HTReq.url : "-").c_str(), why);
    return send_error_page(request, status, message);
}

int HTLoadError(HTRequest* request, int status, const char* message) {
    HTTrace(HT_TRACE_ALL, "Returning... ERROR %d:\n ** %s\n", status,
            message ? HTPrintable(message).c_str() : "-no-message-");

    // The error log escapes the parameter; the message is made printable
    // here. A refusal by the rules or the protection (401, 403, 404) is told
    // by the outcome the line is tagged with; every other status by its
    // message.
    if (status != 401 && status != 403 && status != 404) {
        std::string parameter = "(";
        parameter += std::to_string(status);
        parameter += ")";
        if (HTReq.requestLine) parameter += std::string(" \"") + HTReq.requestLine + "\"";
        HTLog_error2(HTPrintable(message).c_str(), parameter.c_str());
    } else {
        // A refusal under a protection whose setup file could not be read
        // names that file; one for want of a mask says so.
        const std::string unread = HTAAProt_unreadFile(HTReq.currentProt);
        const std::string parameter = unread.empty() ? HTAA_refusalDetail() : "-- protection setup file not read: " + unread;
        HTLog_refusal(HTPrintable(HTReq.url).c_str(), parameter.empty() ? nullptr : parameter.c_str());
    }
    return send_error_page(request, status, message);
}

namespace {

int send_error_page(HTRequest* request, int status, const char* message) {
    if (!request || !request->output_stream) return HT_LOADED;

    std::string page = "<HTML>\n<HEAD>\n<TITLE>Error</TITLE>\n</HEAD>\n<BODY>\n";
    page += "<H1>Error " + std::to_string(status) + "</H1>\n\n" + (message ? message : "") + "\n";
    page += std::string("\n<P><HR><ADDRESS><A HREF=\"") + ServerHomeAddress + "\">Zent vexad " +
            or_null(HTDaemon.productVersion) + "</A></ADDRESS>\n</BODY>\n</HTML>\n";

    forget_document(request);
    HTReply.contentLength = static_cast<long long>(page.size());
    HTReply.status = status;
    HTSACopy(&error_reason, message);
    HTReq.reason = error_reason;
    if (HTReq.clientProtocol && status == 401) {
        free(HTReq.extraHeaders);
        HTReq.extraHeaders = HTAA_composeAuthHeaders(request);
    }
    send_page(request, page, true);
    return HT_LOADED;
}

}  // namespace

int HTLoadErrorFor(HTRequest* request, int status, const char* format, const char* client_text) {
    std::string message = format ? format : "";
    HTOwnedString escaped(HTEscapeHTML(or_null(client_text)));
    size_t at = message.find("%s");
    if (at != std::string::npos) message.replace(at, 2, escaped.get());
    return HTLoadError(request, status, message.c_str());
}

void HTErrorStackReply(HTRequest* request) {
    if (!request || !request->output_stream) return;
    if (request->output_started) {
        // The chain built on the output stream has ended it (freed after a
        // complete document, aborted after a failure): it is never touched
        // again, and nothing more goes to the client.
        request->output_stream = nullptr;
        return;
    }
    // A proxied load that failed: the origin did not answer as it should,
    // or not in time. A reply the proxy refused (its header section, its
    // framing) is the administrator's to know of as well.
    if (HTReq.isProxy && origin_timed_out())
        HTErrorAdd(request, HTSev_Fatal, NO, HTErr_TimedOut, nullptr, 0, "HTErrorStackReply");
    HTList* refusals = HTReq.isProxy ? request->error_stack : nullptr;
    while (auto* info = static_cast<HTErrorInfo*>(HTList_nextObject(&refusals))) {
        if (info->element != HTErr_BadReply || info->severity != HTSev_Fatal) continue;
        HTLog_failure("Reply of the remote site refused:", info->par);
        break;
    }
    auto status_of = [request](int code) {
        if (!HTReq.isProxy) return code;
        // The client's own body did not come: no fault of the origin's.
        if (HTErrorHasFatal(request, HTErr_Interrupted)) return 408;
        return proxy_failure_status(request->error_stack, code);
    };
    HTReply.status = status_of(500);
    HTReq.reason = HTReply.status == 500 ? "Error" : HTStatusText(HTReply.status);

    const std::string end = footer();
    BoundedPage page(kErrorPageSize - 1 - end.size());
    bool first = true;
    HTList* cursor = request->error_stack;
    while (auto* info = static_cast<HTErrorInfo*>(HTList_nextObject(&cursor))) {
        if (!HTErrorShown(info)) continue;
        if (first) {
            first = false;
            page.add("<HTML>\n<HEAD>\n<TITLE>Error Message</TITLE>\n</HEAD>\n<BODY>\n<H1>");
            const char* word = severity_word(info->severity);
            if (!word) {
                page.add("Unknown Classification of Error</H1>\n");
                break;
            }
            page.add(word);
            // The heading names the status the reply goes with: the entry's
            // own, or the one chosen above for an entry without one.
            if (info->element >= HTErr_OK && info->element < HTErr_Separator) {
                int code = status_of(error_info[info->element].code);
                HTReply.status = code;
                HTReq.reason = HTStatusText(code);
            }
            page.add(std::to_string(HTReply.status));
            page.add("</H1>\n");
        } else {
            page.add("<B>Reason:</B> ");
        }
        bool in_table = info->element >= 0 && info->element < HTErr_Elements;
        if (HTErrorShowMask & HT_ERR_SHOW_LINKS) {
            page.add("<A HREF=\"");
            if (HTErrorPrefix) page.add(HTErrorPrefix);
            if (in_table) page.add(error_info[info->element].url);
            page.add("\">");
        }
        if (info->element != HTErr_System) {
            page.add(in_table ? error_info[info->element].msg : "?");
            page.add(":");
        }
        if (HTErrorShowMask & HT_ERR_SHOW_LINKS) page.add("</A>");
        page.add(" ");
        if (info->par && (HTErrorShowMask & HT_ERR_SHOW_PARS))
            page.add(std::string(" ").append(shown_parameter(info->par)).append(".\n"));
        if (info->where && (HTErrorShowMask & HT_ERR_SHOW_LOCATION))
            page.add(std::string("<BR>\nThis occured in ") + info->where + "\n");
        if (HTErrorShowMask & HT_ERR_SHOW_FIRST) break;
        page.add("<P>\n");
        if (page.full()) break;
    }
    std::string whole = page.text() + end;

    forget_document(request);
    HTReply.contentLength = static_cast<long long>(whole.size());
    send_page(request, whole, !HTReply.headersSent);
}
