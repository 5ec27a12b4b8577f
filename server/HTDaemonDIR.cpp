// HTDaemonDIR: the server's reply filters, error replies and dialogue hooks.
#include "HTDaemonDIR.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "HTAAServ.h"
#include "HTAtom.h"
#include "HTDaemon.h"
#include "HTError.h"
#include "HTHostHooks.h"
#include "HTAAProt.h"
#include "HTAuth.h"
#include "HTConfig.h"
#include "HTLog.h"
#include "HTParse.h"
#include "HTRequest.h"
#include "HTScript.h"
#include "HTServer.h"
#include "HTString.h"
#include "HTWriter.h"
#include "statustext.h"
#include "timeutil.h"

const char* const ServerHomeAddress = "http://localhost/vexad/";

namespace {

const char* kModule = "HTDaemonDIR.c";
constexpr size_t kErrorPageSize = 4000;  // the error-stack page, terminator included

const char* or_null(const char* s) { return s ? s : "-null-"; }

char* error_reason = nullptr;  // the reason phrase of the last error reply

// Follows the header section of a reply: YES once the empty line that ends
// it has gone by. CR is neutral, LF counts, anything else starts a new line.
class HeaderEnd {
public:
    bool passed() const { return newlines_ > 1; }
    void see(char c) {
        if (c == '\n')
            ++newlines_;
        else if (c != '\r')
            newlines_ = 0;
    }

private:
    int newlines_ = 0;
};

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
        if (end_.passed()) return;
        end_.see(c);
        if (target_) target_->put_character(c);
    }
    void put_string(const char* s) override {
        if (s) write(s, static_cast<int>(strlen(s)));
    }
    void write(const char* buffer, int n) override {
        if (!buffer) return;
        int i = 0;
        while (i < n && !end_.passed()) end_.see(buffer[i++]);
        if (i > 0 && target_) target_->write(buffer, i);
    }

private:
    HTStream* target_;
    HeaderEnd end_;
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
        if (end_.passed())
            ++body_bytes_;
        else
            end_.see(c);
        if (target_) target_->put_character(c);
    }
    void put_string(const char* s) override {
        if (s) write(s, static_cast<int>(strlen(s)));
    }
    void write(const char* buffer, int n) override {
        if (!buffer || n <= 0) return;
        int i = 0;
        while (i < n && !end_.passed()) end_.see(buffer[i++]);
        body_bytes_ += n - i;
        if (target_) target_->write(buffer, n);
    }

private:
    HTStream* target_;
    HeaderEnd end_;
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

std::string HTPrintable(const char* text) { return HTVisible(text, HT_VISIBLE_LOWER_HEX); }

int HTLoadError(HTRequest* request, int status, const char* message) {
    HTTrace(HT_TRACE_ALL, "Returning... ERROR %d:\n ** %s\n", status,
            message ? HTPrintable(message).c_str() : "-no-message-");

    // The error log escapes the parameter; the message is made printable here.
    if (status > 499 || status == 400 || status <= 0) {
        std::string parameter = "(";
        parameter += std::to_string(status);
        parameter += ")";
        if (HTReq.requestLine) parameter += std::string(" \"") + HTReq.requestLine + "\"";
        HTLog_error2(HTPrintable(message).c_str(), parameter.c_str());
    } else {
        HTLog_error2(HTPrintable(HTReq.url).c_str(), nullptr);
    }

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

int HTLoadErrorFor(HTRequest* request, int status, const char* format, const char* client_text) {
    std::string message = format ? format : "";
    HTOwnedString escaped(HTEscapeHTML(or_null(client_text)));
    size_t at = message.find("%s");
    if (at != std::string::npos) message.replace(at, 2, escaped.get());
    return HTLoadError(request, status, message.c_str());
}

void HTErrorMsg(HTRequest* request) {
    if (!request || !request->output_stream) return;
    if (request->output_started) {
        // The chain built on the output stream has ended it (freed after a
        // complete document, aborted after a failure): it is never touched
        // again, and nothing more goes to the client.
        request->output_stream = nullptr;
        return;
    }
    // A proxied load that failed: the origin did not answer as it should.
    auto status_of = [request](int code) {
        return HTReq.isProxy ? proxy_failure_status(request->error_stack, code) : code;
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
            if (info->element >= HTErr_OK && info->element < HTErr_Separator) {
                int code = status_of(error_info[info->element].code);
                page.add(std::to_string(code));
                HTReply.status = code;
                HTReq.reason = HTStatusText(code);
            }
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

// ---------------------------------------------------------------------------
// Dialogue hooks: nobody to ask in a server, so each answers at once.

void HTAlert(const char* message) {
    HTTrace(HT_TRACE_ALL, "Alert....... %s\n", HTPrintable(or_null(message)).c_str());
}

void HTProgress(const char* message) {
    HTTrace(HT_TRACE_ALL, "Progress.... %s\n", HTPrintable(or_null(message)).c_str());
}

BOOL HTConfirm(const char* message) {
    HTTrace(HT_TRACE_ALL, "Confirm..... %s [Autoreply: NO]\n", HTPrintable(or_null(message)).c_str());
    return NO;
}

char* HTPrompt(const char* message, const char* default_reply) {
    char* reply = HTStrDup(default_reply, kModule, "HTPrompt");
    HTTrace(HT_TRACE_ALL, "Prompt...... %s [Replied default: %s]\n", HTPrintable(or_null(message)).c_str(),
            reply ? HTPrintable(reply).c_str() : "-null");
    return reply;
}

char* HTPromptPassword(const char* message) {
    HTTrace(HT_TRACE_ALL, "PromptPassword %s [Replied empty string]\n", HTPrintable(or_null(message)).c_str());
    return HTStrDup("", kModule, "HTPromptPassword");
}

void HTPromptUserAndPassword(const char*, char** username, char** password) {
    if (username) *username = HTPrompt("Username: ", *username);
    if (password) *password = HTPromptPassword("Password: ");
}

// ---------------------------------------------------------------------------
// Request handling

namespace {

constexpr int kMaxHops = 10;  // redirections on the fly followed per request

// Resolves the "." and ".." segments of the path part of name, as URL
// resolution removes them; NO when a ".." would climb above the root.
BOOL resolve_dot_segments(std::string& name) {
    size_t root = 0;
    if (name[0] != '/') {
        size_t scheme = name.find("://");
        if (scheme != std::string::npos) {
            root = name.find('/', scheme + 3);
            if (root == std::string::npos) return YES;
        } else if (name.compare(0, 2, "..") == 0) {
            return NO;
        }
    }
    std::string head = name.substr(0, root);
    std::string rest = name.substr(root);
    bool absolute = !rest.empty() && rest[0] == '/';
    std::vector<std::string> segments;
    size_t from = absolute ? 1 : 0;
    for (;;) {
        size_t slash = rest.find('/', from);
        segments.push_back(rest.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    bool dotted = false;
    for (const auto& segment : segments) dotted = dotted || segment == "." || segment == "..";
    if (!dotted) return YES;

    std::vector<std::string> kept;
    bool directory = false;  // the last segment was a dot segment
    for (const auto& segment : segments) {
        directory = segment == "." || segment == "..";
        if (segment == ".") continue;
        if (segment == "..") {
            if (kept.empty()) return NO;
            kept.pop_back();
            continue;
        }
        kept.push_back(segment);
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < kept.size(); ++i) out += (i ? "/" : "") + kept[i];
    if (directory && !kept.empty()) out += "/";
    name = head + out;
    return YES;
}

// The ids a serving process switched to for this request, once it did.
bool switched = false;
int switched_uid = 0;
int switched_gid = 0;

// A copy of text (new), fatal when memory runs out.
char* copy_of(const char* text) { return HTStrDup(text, kModule, "HTHandle"); }

// PUT, CHECKIN, POST and DELETE go to the script configured for them.
int call_method_script(HTRequest* request, const char* configured, const char* method_word) {
    if (!configured) {
        std::string message = std::string("This server is not configured to handle ") + method_word;
        return HTLoadError(request, 500, message.c_str());
    }
    HTSACopy(&HTReq.script, configured);
    HTSACopy(&HTReq.pathInfo, HTReq.path);
    free(HTReq.pathTranslated);
    HTReq.pathTranslated = HTParse(HTReq.translated ? HTReq.translated : "", "", PARSE_PATH | PARSE_PUNCTUATION);
    return HTCallScript(request);
}

// Answers a local document by the request's method.
int answer_by_method(HTRequest* request) {
    HTMethod method = request->method;
    HTTrace(HT_TRACE_ALL, "HTHandle.... method %s\n", HTMethod_name(method));
    set_output_timeout();
    int result = HT_LOADED;
    switch (method) {
        case METHOD_GET:
        case METHOD_HEAD:
        case METHOD_CHECKOUT: {
            // HEAD goes the way of GET, so that its status and header section
            // are those of GET; the HeadStream drops the body.
            // Only a date that could be read can be "not modified".
            time_t modified = 0;
            if (HTReq.ifModifiedSince && HTReq.lastModified) {
                HTOwnedString date(copy_of(HTReq.lastModified));
                modified = parse_http_time(date.get());
            }
            if (modified != 0 && HTReq.ifModifiedSince >= modified) {
                HTReply.status = 304;
                HTReq.reason = "Not modified";
                HTTrace(HT_TRACE_ALL, "Not modified since %s\n", HTReq.lastModified);
                result = send_header_only(request);
            } else {
                result = retrieve_document(request) ? HT_LOADED : HT_ERROR;
            }
            break;
        }
        case METHOD_PUT:
        case METHOD_CHECKIN:
            result = call_method_script(request, HTDaemonSettings.PutScript, "PUT");
            break;
        case METHOD_POST:
            result = call_method_script(request, HTDaemonSettings.PostScript, "POST");
            break;
        case METHOD_DELETE:
            result = call_method_script(request, HTDaemonSettings.DeleteScript, "DELETE");
            break;
        default:
            result = HTLoadErrorFor(request, 501, "Method '%s' invalid or not implemented", HTMethod_name(method));
            break;
    }
    cancel_timeout();
    return result;
}

// A search: the Search script answers it.
int answer_search(HTRequest* request) {
    if (!HTDaemonSettings.Search)
        return HTLoadError(request, 501, "Sorry, this server does not perform searches.");
    if (!HTReq.translated) {
        HTLog_errorText("Translated NULL when should do search");
        return HTLoadError(request, 403, "Sorry, forbidden by rule");
    }
    HTSACopy(&HTReq.pathTranslated, HTReq.translated);
    HTSACopy(&HTReq.pathInfo, HTReq.path);
    HTSACopy(&HTReq.script, HTDaemonSettings.Search);
    return HTCallScript(request);
}

}  // namespace

// Runs the process as the request's user and group when it runs as root. A
// later pass of the same request that needs other ids cannot have them.
HTRunAs run_as_request_user() {
    if (geteuid() != 0) {
        HTTrace(HT_TRACE_ALL, "HTHandle.... Not running as root (uid=%d)\n", static_cast<int>(geteuid()));
        if (!switched) return RUN_AS_DONE;
        int uid = 0, gid = 0;
        std::string name;
        request_ids(&uid, &gid, &name, YES);
        return uid == switched_uid && gid == switched_gid ? RUN_AS_DONE : RUN_AS_OTHER_IDS;
    }
    int uid = 0, gid = 0;
    std::string name;
    request_ids(&uid, &gid, &name, YES);
    switch (switch_user_and_group(name.empty() ? nullptr : name.c_str(), uid, gid)) {
        case SWITCH_DONE:
            switched = true;
            switched_uid = uid;
            switched_gid = gid;
            return RUN_AS_DONE;
        case SWITCH_GROUPS:
        case SWITCH_GID:
            HTLog_errorNumber("Failed to set group id to", gid);
            return RUN_AS_FAILED;
        case SWITCH_UID:
        default:
            HTLog_errorNumber("Failed to set user id to", uid);
            return RUN_AS_FAILED;
    }
}

std::string collapse_slashes(const char* name) {
    std::string_view text(name ? name : "");
    size_t from = 0;
    size_t scheme = text.find("://");
    if (scheme != std::string_view::npos && scheme > 0 && text.find('/') == scheme + 1 &&
        text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") == scheme) {
        from = text.find('/', scheme + 3);
        if (from == std::string_view::npos) return std::string(text);
    }
    std::string out(text.substr(0, from));
    for (size_t i = from; i < text.size(); ++i)
        if (text[i] != '/' || out.size() == from || out.back() != '/') out += text[i];
    return out;
}

void reset_request_state() {
    char** owned[] = {&HTReq.requestLine, &HTReq.url,          &HTReq.path,       &HTReq.translated,
                      &HTReq.script,      &HTReq.pathTranslated, &HTReq.location, &HTReq.lastModified,
                      &HTReq.expires,     &HTReq.metaFile,     &HTReq.authParams, &HTReq.extraHeaders,
                      &HTReq.userAgent,   &HTReq.referer,      &HTReq.keywords,   &HTReq.pathInfo,
                      &HTReq.clientProtocol};
    for (char** field : owned) {
        char* old = *field;  // a signal handler may read the field
        *field = nullptr;
        free(old);
    }
    free(HTProxyHeaders);
    HTProxyHeaders = nullptr;
    HTReq = {};
    HTReply = {};
    switched = false;
}

void split_request_url() {
    char** derived[] = {&HTReq.path,     &HTReq.keywords,       &HTReq.translated, &HTReq.script,
                        &HTReq.pathInfo, &HTReq.pathTranslated, &HTReq.location};
    for (char** field : derived) {
        free(*field);
        *field = nullptr;
    }
    if (!HTReq.url) return;
    const char* query = strchr(HTReq.url, '?');
    size_t length = query ? static_cast<size_t>(query - HTReq.url) : strlen(HTReq.url);
    char* path = copy_of(std::string(HTReq.url, length).c_str());
    if (query) HTSACopy(&HTReq.keywords, query + 1);
    if (HTUnEscapeLength(path) != strlen(path)) {
        // A NUL byte would make the rest of the name disappear.
        HTTrace(HT_TRACE_ALL, "Illegal..... NUL byte in the path of \"%s\"\n", HTPrintable(HTReq.url).c_str());
        HTReq.aaStatus = HTAA_DOTDOT;
        HTReq.reason = "Bad request - URL holds a NUL byte";
    }
    std::string collapsed = collapse_slashes(path);
    free(path);
    path = HTSimplify(copy_of(collapsed.c_str()));
    std::string resolved = path ? path : "";
    free(path);
    if (HTReq.aaStatus == HTAA_OK && !resolved.empty() && !resolve_dot_segments(resolved)) {
        HTTrace(HT_TRACE_ALL, "Illegal..... attempt to use /../ (\"%s\")\n", HTPrintable(resolved.c_str()).c_str());
        HTReq.aaStatus = HTAA_DOTDOT;
    }
    HTReq.path = copy_of(resolved.c_str());
}

int HTHandle(int socket) {
    reset_request_state();

    HTInputSocket* input = HTInputSocket_new(socket);
    set_input_timeout();
    HTRequest* request = HTReadRequest(input);
    cancel_timeout();

    int hops = 0;
    if (!request) {
        HTLog_errorText("Request parsing failed fatally");
    } else {
        HTReq.socket = socket;
        request->body_input = input;
        request->output_stream = HTWriter_newNoClose(socket);
        // No reply to HEAD has a body, refusals and error pages included.
        if (request->method == METHOD_HEAD) request->output_stream = HTHeadStream(request->output_stream);

        set_output_timeout();  // a refusal is sent under the reply's time-out
        if (!request->method) {
            if (const char* refusal = HTRequestRefusal())
                HTLoadError(request, 400, refusal);
            else if (HTReq.requestLine)
                HTLoadErrorFor(request, 400, "Invalid request \"%s\" (unknown method)", HTReq.requestLine);
            else
                HTLoadError(request, 400, "Invalid request -- completely unable to parse it");
        } else if (HTDaemonSettings.MethodDisabled[request->method]) {
            HTLoadErrorFor(request, 403, "Method %s is disabled on this server", HTMethod_name(request->method));
        } else if (!HTReq.url) {
            HTLoadErrorFor(request, 400, "Invalid request \"%s\"", HTReq.requestLine);
        } else {
            for (;;) {
                // Translation and authorization are bounded like the reply:
                // the dispatch below re-arms or replaces this alarm.
                set_output_timeout();
                int status = HTAA_checkRequest(request);
                HTReply.status = status;
                if (status != 200 && status != 302) {
                    HTLoadError(request, status, HTAA_reasonText(request));
                    break;
                }
                HTRunAs run_as = run_as_request_user();
                if (run_as == RUN_AS_FAILED) break;  // no reply with the privileges still held
                if (run_as == RUN_AS_OTHER_IDS) {
                    HTLoadError(request, 500, "The redirected document must be served as another user");
                    break;
                }

                int result;
                if (HTReq.aaStatus == HTAA_OK_GATEWAY) {
                    result = serve_proxy_request(request);
                } else if (HTReq.aaStatus == HTAA_OK_REDIRECT) {
                    set_output_timeout();
                    result = send_redirection(request);
                    cancel_timeout();
                } else if (HTReq.script) {
                    result = HTCallScript(request);
                } else if (HTReq.keywords) {
                    result = answer_search(request);
                } else {
                    result = answer_by_method(request);
                }
                cancel_timeout();

                if (result != HT_REDIRECTED_ON_FLY) break;
                HTTrace(HT_TRACE_ALL, "Redirection. on the fly for \"%s\"\n", HTPrintable(HTReq.location).c_str());
                if (++hops > kMaxHops) {
                    free(HTReq.location);  // the refusal leads nowhere
                    HTReq.location = nullptr;
                    HTLoadError(request, 501, "Too many redirection-on-the-fly hops, max 10 (probably looping)");
                    break;
                }
                if (request->method != METHOD_GET && request->method != METHOD_HEAD) request->method = METHOD_GET;
                // The next hop has no body: the client's was the first hop's.
                request->content_length = 0;
                request->content_type = nullptr;
                free(HTReq.url);
                HTReq.url = HTReq.location;
                HTReq.location = nullptr;
                // The rules find the protection of the new address afresh.
                clear_decision();
                split_request_url();
            }
        }
    }

    set_log_timeout();
    HTLog_writeAccess(request);
    if (request) {
        // A reply that was never sent (a failed switch of user) still ends
        // the stream, without writing anything.
        if (request->output_stream) request->output_stream->abort(0);
        request->output_stream = nullptr;
        request->body_input = nullptr;
    }
    HTInputSocket_free(input);
    HTRequest_delete(request);
    cancel_timeout();
    return 0;
}
