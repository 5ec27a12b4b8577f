// HTScriptReply: the reading of a script's reply. A script's header
// section (Status, Location, Content-Type, its framing and per-connection
// fields) is read and replaced by the server's own, and its body passed on
// into the reply; the script that writes it is started in HTScript.cpp.
#include "HTScript.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "HTAtom.h"
#include "HTDaemon.h"
#include "HTDaemonDIR.h"
#include "HTInputSocket.h"
#include "HTLog.h"
#include "HTMIME.h"
#include "HTParse.h"
#include "HTProcess.h"
#include "HTRequest.h"
#include "HTScriptInternal.h"
#include "HTServer.h"
#include "HTString.h"
#include "statustext.h"

using namespace script_internal;

namespace {

char* script_reason = nullptr;  // reason phrase from a script's Status line

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Whether text holds a byte a status line cannot carry (a control byte
// other than TAB).
bool has_control_byte(const char* text) {
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
    }
    return false;
}

// The name of a signal for the log ("SIGSEGV").
std::string signal_name(int sig) {
    const char* abbreviation = sigabbrev_np(sig);
    return abbreviation ? std::string("SIG") + abbreviation : std::to_string(sig);
}

// Reads a script's answer: the header section, then the body into the
// reply. The reply's framing is the server's own: the script's length is
// checked against what it writes, and taken only where the server cannot
// count the body itself.
class ScriptAnswer {
public:
    ScriptAnswer(HTRequest* request, HTStream* sink) : request_(request), sink_(sink) {}
    ~ScriptAnswer() {
        for (char* line : extra_) free(line);
    }
    ScriptAnswer(const ScriptAnswer&) = delete;
    ScriptAnswer& operator=(const ScriptAnswer&) = delete;

    int run(int fd, pid_t pid) {
        HTProcessWatch script(pid);
        char block[INPUT_BUFFER_SIZE];
        while (script.outputReady(fd)) {
            ssize_t n = read(fd, block, sizeof block);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                HTTrace(HT_TRACE_ALL, "HTLoadScriptResult: Read error, read returns %d\n", static_cast<int>(n));
                break;
            }
            if (n == 0) break;
            if (!in_header_) {
                pass_on(block, static_cast<size_t>(n));
                continue;
            }
            size_t used = header_.read(block, static_cast<size_t>(n));
            if (header_.refused()) return unreadable_header();
            if (header_.ended()) {
                in_header_ = false;
                int result = end_of_header();
                if (result != 0) return result;
                if (used < static_cast<size_t>(n)) pass_on(block + used, static_cast<size_t>(n) - used);
            }
        }
        // What the script wrote is its whole answer only once it has ended
        // of itself.
        int signal = HTProcess_awaitEnd(pid);
        if (in_header_) return incomplete(signal);
        if (!body_) return HT_LOADED;  // a reply that ends at its header
        if (script_timed_out_now()) {
            long long sent = cut_reply();
            HTLog_failure("Script reply cut by the time-out; body bytes sent:", std::to_string(sent).c_str());
            return HT_LOADED;
        }
        if (signal) {
            HTLog_failure("Script killed by signal", signal_name(signal).c_str());
            cut_reply();
            return HT_LOADED;
        }
        long long announced = HTReplyAnnouncedLength(body_);
        bool short_of_it = announced > 0 && body_bytes_ < announced;
        if (declared_ >= 0 && declared_ != body_bytes_ && !HTReplyHeadWithoutBody(request_, body_bytes_, declared_)) {
            std::string counts = std::to_string(declared_) + " announced, " + std::to_string(body_bytes_) + " written";
            (short_of_it ? HTLog_failure : HTLog_error2)("Script's Content-Length differs from the body it wrote:",
                                                         counts.c_str());
        }
        if (short_of_it) {
            cut_reply();
            return HT_LOADED;
        }
        end_reply(false);
        return HT_LOADED;
    }

private:
    void pass_on(const char* block, size_t n) {
        if (!body_) return;  // a reply that ended at its header takes nothing more
        body_->write(block, static_cast<int>(n));
        body_bytes_ += static_cast<long long>(n);
    }

    // Ends the reply, whole or cut. The body bytes that went on, which the
    // log counts: the counting stream sets its own count as it ends; where
    // none counted them (no header section), all the script wrote.
    long long end_reply(bool cut) {
        HTReply.contentLength = body_bytes_;
        if (cut)
            HTReplyCut(body_);
        else
            body_->free();
        return HTReply.contentLength;
    }

    // Ends the reply as one that was cut: no length of the server's making,
    // and the connection ends with a reset. The body bytes the client took.
    long long cut_reply() {
        end_reply(true);
        reset_connection_at_end();
        return count_cut_reply();
    }

    // One line of the header section, as the reader of header sections
    // took it. A line that holds no field is dropped and logged with the
    // reader's reason.
    void header_line(const HTMIMELine& line) {
        if (line.fault == HT_MIME_LINE_TOO_LONG) {
            HTLog_errorNumber("Script header line too long, dropped; the limit is", HT_MIME_MAX_LINE);
            return;
        }
        if (!line.field) {
            std::string why = std::string("Script header line dropped: ") +
                              (line.fault ? line.fault : "Header line without a colon") + ":";
            HTLog_error2(why.c_str(), line.text.c_str());
            return;
        }
        const char* value = line.value.c_str();
        switch (line.id) {
        case HT_FIELD_LOCATION:
            while (*value && static_cast<unsigned char>(*value) <= 0x20) ++value;
            // An empty Location names nothing to go to: the answer stands.
            if (*value)
                HTSACopy(&HTReq.location, value);
            else
                HTLog_failure("Script's empty Location ignored", nullptr);
            return;
        case HT_FIELD_CONTENT_TYPE:
            if (*value) request_->content_type = HTAtom_for(value);
            return;
        case HT_FIELD_STATUS:
            status_line(value);
            return;
        case HT_FIELD_CONTENT_LENGTH:
            length_line(value);
            return;
        case HT_FIELD_TRANSFER_ENCODING:
            HTLog_error2("Script's Transfer-Encoding dropped; the server frames the reply:", value);
            return;
        // What the server writes itself is the server's: such a line beside
        // its own would contradict it.
        case HT_FIELD_SERVER:
        case HT_FIELD_DATE:
        case HT_FIELD_MIME_VERSION:
            servers_own_[line.id] = true;
            return;
        default:
            break;
        }
        // So is what belongs to the connection, and what the script's
        // Connection lines name, read as the proxy reads an origin's: a field
        // meant for every recipient (one the server knows) stays.
        if (HTMIME_belongsToConnection(line.id)) {
            servers_own_[line.id] = true;
            return;
        }
        if (line.id == HT_FIELD_OTHER && is_connection_option(line.name)) {
            if (!named_dropped_.empty()) named_dropped_ += ", ";
            named_dropped_ += line.name;
            return;
        }
        if (extra_.size() < HT_SCRIPT_MAX_EXTRA_LINES) {
            extra_.push_back(copy(line.text, "HTLoadScriptResult"));
        } else if (!dropped_) {
            dropped_ = true;
            HTLog_errorNumber("Script header lines dropped after the first", HT_SCRIPT_MAX_EXTRA_LINES);
        }
    }

    // "Status: 404 Not here": three digits, then the reason, if any, of
    // bytes a status line can carry; a status without a reason gets the
    // standard one. Only a final status (200 to 599) frames a reply: an
    // interim one has no body.
    void status_line(const char* value) {
        while (is_blank(*value)) ++value;
        const char* p = value;
        while (HTIsAsciiDigit(*p)) ++p;
        int status = 0;
        if (!HTScriptStatusCode(value, static_cast<size_t>(p - value), &status) || (*p && !is_blank(*p)) ||
            has_control_byte(p)) {
            HTLog_failure("Bad Status line from script:", value);
            bad_status_ = true;
            return;
        }
        HTReply.status = status;
        while (is_blank(*p)) ++p;
        if (*p) {
            HTSACopy(&script_reason, p);
            HTReq.reason = script_reason;
        } else {
            HTReq.reason = HTStatusText(HTReply.status);
        }
    }

    // The script's length: one decimal number, the same on every line.
    void length_line(const char* value) {
        long long length = -1;
        if (!HTReadDecimal(value, &length) || (length_seen_ && length != declared_)) {
            std::string shown = value;
            HTLog_error2("Script's Content-Length is not one decimal number:", HTStripWhite(shown.data()));
            length_bad_ = true;
        }
        length_seen_ = true;
        declared_ = length_bad_ ? -1 : length;
    }

    bool is_connection_option(const std::string& name) const {
        return std::any_of(connection_options_.begin(), connection_options_.end(),
                           [&name](const std::string& option) { return HTStrCaseComp(name.c_str(), option.c_str()) == 0; });
    }

    // 0 when the body follows into the converter; else the result.
    int end_of_header() {
        for (const HTMIMELine& line : header_.lines())
            if (line.id == HT_FIELD_CONNECTION)
                for (const std::string& item : HTMIME_listItems(line.value))
                    if (!item.empty()) connection_options_.push_back(item);
        for (const HTMIMELine& line : header_.lines()) header_line(line);
        if (!named_dropped_.empty())
            HTLog_failure("Script header fields its Connection line names dropped:", named_dropped_.c_str());
        std::string dropped;
        for (int id = HT_FIELD_OTHER; id < HT_FIELD_COUNT; ++id) {
            if (!servers_own_[id]) continue;
            if (!dropped.empty()) dropped += ", ";
            dropped += HTMIME_fieldName(static_cast<HTFieldId>(id));
        }
        if (!dropped.empty())
            HTLog_failure("Script header fields dropped; the server writes its own:", dropped.c_str());
        if (bad_status_) {
            free(HTReq.location);
            HTReq.location = nullptr;
            return error_reply(500, "Internal error: script sent a bad Status line");
        }
        if (HTReq.location) {
            if (HTReq.location[0] == '/' && !strchr(HTReq.location, '#')) return HT_REDIRECTED_ON_FLY;
            redirect();
            return HT_LOADED;
        }
        if (HTReply.status == 204 || HTReply.status == 304) {
            end_at_header();
            return 0;
        }
        body_ = script_result_converter(request_, extra_.data(), static_cast<int>(extra_.size()), sink_, declared_);
        return 0;
    }

    // A Location elsewhere: 302 with the redirection page.
    void redirect() {
        if (HTReq.location[0] == '/') {
            char* full = HTFullSelfReference(HTReq.location);
            free(HTReq.location);
            HTReq.location = full;
        }
        HTReply.status = 302;
        HTReq.reason = "Found";
        request_->content_type = HTAtom_for("text/html");
        HTOwnedString page(HTRedirectionMsg(HTReq.location));
        HTReply.contentLength = static_cast<long long>(strlen(page.get()));
        if (HTReq.clientProtocol) {
            HTOwnedString headers(HTReplyHeaders(request_, extra_.data(), static_cast<int>(extra_.size())));
            sink_->put_string(headers ? headers.get()
                                      : "HTTP/1.0 500 Internal error -- couldn't compose regular header lines\r\n\r\n");
        }
        if (request_->method != METHOD_HEAD) sink_->put_string(page.get());
        sink_->free();
    }

    // 204 and 304 end at their header section: no length and no body; what
    // the script writes after it is read and dropped.
    void end_at_header() {
        HTReply.contentLength = 0;
        if (HTReq.clientProtocol) {
            HTOwnedString headers(HTReplyHeaders(request_, extra_.data(), static_cast<int>(extra_.size())));
            sink_->put_string(headers.get());
        }
        sink_->free();
    }

    // A header section that cannot be read (a NUL, a CR that ends no line,
    // a line of blanks, a section beyond the bound): no reply is made of it.
    int unreadable_header() {
        HTLog_failure("Script header section refused:", header_.refusal());
        return error_reply(500, "Internal error: script sent a header section that cannot be read");
    }

    // The output ended within the header section: no reply was made.
    int incomplete(int signal) {
        bool late = script_timed_out_now();
        if (!late && signal)
            HTLog_failure("Script killed by signal", signal_name(signal).c_str());
        else if (!late)
            HTLog_errorText("Script output ended before the end of its header section");
        return late ? error_reply(504, "The script did not answer in time")
                    : error_reply(500, "Internal error: script sent no complete header section");
    }

    // An error reply in place of the script's answer.
    int error_reply(int status, const char* message) {
        HTStream* saved = request_->output_stream;
        request_->output_stream = sink_;
        int result = HTLoadError(request_, status, message);
        request_->output_stream = saved == sink_ ? nullptr : saved;
        return result;
    }

    HTRequest* request_;
    HTStream* sink_;
    HTStream* body_ = nullptr;  // where the body goes; NULL until then, and for a reply without one
    long long body_bytes_ = 0;  // the body bytes the script wrote
    long long declared_ = -1;   // the script's Content-Length; -1: none, or none to be taken
    bool length_seen_ = false;
    bool length_bad_ = false;
    bool bad_status_ = false;
    bool in_header_ = true;
    bool dropped_ = false;
    bool servers_own_[HT_FIELD_COUNT] = {};  // fields of the server's own the script wrote
    std::vector<std::string> connection_options_;  // the names the script's Connection lines give, lower case
    std::string named_dropped_;                    // the lines dropped for them, by name
    // A script's header section is read by the server alone, which replaces
    // it by its own: a line it cannot take is dropped, not the whole answer.
    HTMIMEHeaderReader header_{false, MIME_SET_LINE_ASIDE};
    std::vector<char*> extra_;
};

}  // namespace

namespace script_internal {

// The reply from the script's output; pid, when above 1, is the script's
// own process (leading its session), whose session may write the output and
// whose end makes the answer whole.
int script_result(int output, HTStream* sink, HTRequest* request, pid_t pid) {
    free(HTReq.location);
    HTReq.location = nullptr;
    // The reply is the script's answer: what was found out about the file
    // the URL named (its length and date, for a search) does not describe it.
    HTReply.contentLength = 0;
    free(HTReq.lastModified);
    HTReq.lastModified = nullptr;
    ScriptAnswer answer(request, sink);
    return answer.run(output, pid);
}

}  // namespace script_internal

int HTLoadScriptResult(FILE* output, HTStream* sink, HTRequest* request) {
    if (!output || !sink || !request) return HT_BAD_ARGUMENT;
    return script_result(fileno(output), sink, request, 0);
}
