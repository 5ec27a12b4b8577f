// HTRequest (server): the header section of every reply the server
// composes, the counting of bodies of unknown length, the converters that
// write the header section, redirections, header-only replies and local
// documents.
#include "HTRequest.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "HTAAServ.h"
#include "HTConfig.h"
#include "HTDaemon.h"
#include "HTLog.h"
#include "HTDaemonDIR.h"
#include "HTFile.h"
#include "HTMIME.h"
#include "HTParse.h"
#include "HTRequestInternal.h"
#include "HTString.h"
#include "HTTCP.h"
#include "timeutil.h"

const char* const ServerGuideAddress = "http://localhost/vexad/guide.html";

namespace {

using request_internal::is_blank;
using request_internal::kModule;

constexpr int kCharBufferSize = 8000;  // counting buffers filled character by character
constexpr int kMetaLineLimit = 999;

// A header value as written into a reply: control bytes and DEL become blanks.
std::string clean_value(const char* text) {
    std::string out;
    if (!text) return out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        out += (*p < 0x20 || *p == 0x7F) ? ' ' : static_cast<char>(*p);
    return out;
}

// A Location as it goes out, in its header line and on the redirection page
// alike: the bytes that no address holds raw (blanks, controls, DEL, bytes
// from 0x80 on) percent-encoded, escapes already made kept. This is the one
// place that escapes them: whoever sets a Location leaves them as they are.
std::string location_text(const char* location) {
    HTOwnedString escaped(HTEscapeRaw(location, YES));
    return escaped.get();
}

// ---------------------------------------------------------------------------
// Content counting

struct Chunk {
    long long length;
    char* data;
    Chunk* next;
};

class ContentCounter final : public HTStream {
public:
    ContentCounter(HTRequest* request, HTStream* target, char** extra_lines, int count, long long declared)
        : request_(request), declared_(declared), target_(target), extra_lines_(extra_lines), extra_count_(count) {}
    const char* name() const override { return "ContentCounter"; }

    void free() override {
        HTTrace(HT_TRACE_ALL, "\nCalculated.. content-length: %lld\n", total_);
        end(HTReplyHeadWithoutBody(request_, total_, declared_) ? declared_ : total_);
    }
    void abort(int e) override {
        if (!pass_through_) drop();
        if (target_) target_->abort(e);
        delete this;
    }
    // The body was cut short: what was kept goes out under a header section
    // without Content-Length.
    void cut() { end(0); }
    // The length the header section gave before the body was whole; 0: none.
    long long announced() const { return announced_; }
    void put_character(char c) override {
        ++total_;
        if (pass_through_) {
            pass(&c, 1);
            return;
        }
        if (current_ && fill_ == size_) chain_current();
        if (!current_ && !new_buffer(kCharBufferSize)) {
            pass(&c, 1);
            return;
        }
        current_[fill_++] = c;
    }
    void write(const char* block, int length) override {
        if (!block || length <= 0) return;
        total_ += length;
        if (total_ - last_mark_ > kCharBufferSize) {
            HTTrace(HT_TRACE_ALL, " [%lldK]", total_ / 1024);
            last_mark_ = total_;
        }
        if (pass_through_) {
            pass(block, length);
            return;
        }
        if (current_ && size_ - fill_ >= length) {
            memcpy(current_ + fill_, block, static_cast<size_t>(length));
            fill_ += length;
            return;
        }
        if (current_) chain_current();
        if (!new_buffer(length)) {
            pass(block, length);
            return;
        }
        memcpy(current_, block, static_cast<size_t>(length));
        fill_ = length;
        chain_current();
    }

private:
    ~ContentCounter() override { drop(); }

    // Sends what was kept under a header section that gives this length
    // (0: none) and ends the stream; the log counts the body bytes sent.
    void end(long long length) {
        HTReply.contentLength = length;
        if (!pass_through_) flush();
        HTReply.contentLength = sent_;
        if (target_) target_->free();
        delete this;
    }

    // A new current buffer, unless the limit is reached: then buffering is
    // given up and what was kept goes out without a Content-Length, or with
    // the producer's when the body has not passed it.
    bool new_buffer(int size) {
        if (total_ >= HTDaemonSettings.MaxContentLengthBuffer) {
            HTTrace(HT_TRACE_ALL, "\nGiving up... buffering to find out content-length [limit %ld bytes]\n",
                    HTDaemonSettings.MaxContentLengthBuffer);
            announced_ = declared_ >= total_ ? declared_ : 0;
            HTReply.contentLength = announced_;
            flush();
            pass_through_ = true;
            return false;
        }
        current_ = static_cast<char*>(HTMalloc(static_cast<size_t>(size), kModule, "buf_put_char"));
        size_ = size;
        fill_ = 0;
        return true;
    }
    void chain_current() {
        auto* node = static_cast<Chunk*>(HTMalloc(sizeof(Chunk), kModule, "buf_append_buf"));
        *node = {fill_, current_, nullptr};
        if (tail_)
            tail_->next = node;
        else
            head_ = node;
        tail_ = node;
        current_ = nullptr;
        fill_ = size_ = 0;
    }
    // Header section, then every kept byte in order, in one block.
    void flush() {
        if (current_) chain_current();
        HTOwnedString headers(HTReplyHeaders(request_, extra_lines_, extra_count_));
        std::string reply = headers.get();
        const size_t head = reply.size();
        for (Chunk* c = head_; c; c = c->next)
            if (c->length > 0) reply.append(c->data, static_cast<size_t>(c->length));
        sent_ += static_cast<long long>(reply.size() - head);
        drop();
        if (target_ && !reply.empty()) target_->write(reply.data(), static_cast<int>(reply.size()));
    }
    // Passes body bytes on, none past a length the header section gave.
    void pass(const char* block, int length) {
        if (announced_ > 0 && length > announced_ - sent_) length = static_cast<int>(announced_ - sent_);
        if (length <= 0) return;
        sent_ += length;
        if (target_) target_->write(block, length);
    }
    void drop() {
        ::free(current_);
        current_ = nullptr;
        fill_ = size_ = 0;
        while (head_) {
            Chunk* next = head_->next;
            ::free(head_->data);
            ::free(head_);
            head_ = next;
        }
        tail_ = nullptr;
    }

    HTRequest* request_;
    long long declared_;       // the producer's length; -1: none
    long long announced_ = 0;  // the length the header section gave early; 0: none
    long long total_ = 0;      // bytes received
    long long sent_ = 0;       // body bytes passed on
    long long last_mark_ = 0;
    bool pass_through_ = false;
    char* current_ = nullptr;
    int fill_ = 0;
    int size_ = 0;
    Chunk* head_ = nullptr;
    Chunk* tail_ = nullptr;
    HTStream* target_;
    char** extra_lines_;
    int extra_count_;
};

// An HTTP/0.9 client gets no header section; plain text is announced, by
// a line that goes before the body.
HTStream* simple_reply(HTRequest* request, HTStream* sink) {
    static const char kAnnounce[] = "<PLAINTEXT>\r\n";
    if (HTMediaType(request->content_type) == HTAtom_for("text/plain")) {
        stream_put_string(sink, kAnnounce);
        HTReply.headerLength = static_cast<int>(sizeof kAnnounce - 1);
    }
    return sink;
}

HTStream* counted_reply(HTRequest* request, HTStream* sink, char** extra_lines, int count, long long declared = -1) {
    if (!HTReq.clientProtocol) return simple_reply(request, sink);
    if (HTReply.contentLength > 0) {
        HTOwnedString headers(HTReplyHeaders(request, extra_lines, count));
        stream_put_string(sink, headers.get());
        return sink;
    }
    return HTContentCounter(request, sink, extra_lines, count, declared);
}

}  // namespace

// ---------------------------------------------------------------------------
// Reply headers

BOOL meta_line_ok(char* line) {
    if (!line) return NO;
    char* p = line;
    bool content = false;
    for (; *p && *p != '\r' && *p != '\n'; ++p)
        if (!is_blank(*p)) content = true;
    if (!content) return NO;
    p[0] = '\r';
    p[1] = '\n';
    p[2] = '\0';
    return YES;
}

char* HTReplyHeaders(HTRequest* request, char** extra_lines, int count) {
    HTReply.headersSent = YES;
    if (HTReply.status == 0) HTReply.status = 500;
    if (!HTReq.reason) HTReq.reason = "Internal error";

    std::string out = std::string(HTDaemon.statusProtocol) + " " + std::to_string(HTReply.status) + " " +
                      clean_value(HTReq.reason) + "\r\nMIME-Version: 1.0\r\nServer: Zent/os2";
    if (HTDaemon.requestTime) out += std::string("\r\nDate: ") + http_time_string(&HTDaemon.requestTime);
    if (HTReq.location) out += "\r\nLocation: " + location_text(HTReq.location);
    if (request && request->content_language)
        out += "\r\nContent-Language: " + clean_value(HTAtom_name(request->content_language));
    if (request && request->content_encoding) {
        const char* encoding = HTAtom_name(request->content_encoding);
        if (strcmp(encoding, "7bit") && strcmp(encoding, "8bit") && strcmp(encoding, "binary"))
            out += "\r\nContent-Encoding: " + clean_value(encoding);
    }
    // The library's own types (kiv/unknown, kiv/mime) name no type a client
    // knows: a reply that could not learn the real one sends none.
    if (request && request->content_type && strncmp(HTAtom_name(request->content_type), "kiv/", 4) != 0)
        out += "\r\nContent-Type: " + clean_value(HTAtom_name(request->content_type));
    if (HTReply.contentLength > 0) out += "\r\nContent-Length: " + std::to_string(HTReply.contentLength);
    if (HTReq.lastModified) out += "\r\nLast-Modified: " + clean_value(HTReq.lastModified);
    if (HTReq.expires) out += "\r\nExpires: " + clean_value(HTReq.expires);
    for (int i = 0; extra_lines && i < count; ++i)
        if (extra_lines[i] && *extra_lines[i]) out += "\r\n" + clean_value(extra_lines[i]);
    out += "\r\n";
    if (HTReq.extraHeaders) out += HTReq.extraHeaders;

    struct stat info;
    if (HTReq.metaFile && stat(HTReq.metaFile, &info) == 0) {
        if (FILE* fp = HTOpenRegularFile(HTReq.metaFile)) {
            char line[kMetaLineLimit + 3];
            while (fgets(line, kMetaLineLimit + 1, fp))
                if (meta_line_ok(line)) out += line;
            fclose(fp);
        }
    }
    out += "\r\n";

    HTReply.headerLength = static_cast<int>(out.size());
    if (HTDaemon.veryVerbose) {
        // Each line as log lines show outside text: an address's password masked.
        std::string shown;
        for (size_t at = 0; at < out.size();) {
            size_t end = out.find('\n', at);
            if (end == std::string::npos) end = out.size();
            std::string line = out.substr(at, end - at);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            shown += HTLog_escaped(line.c_str()) + "\n";
            at = end + 1;
        }
        HTTrace(HT_TRACE_ALL, "............ Header section for client\n%s............ End of headers\n", shown.c_str());
    }
    return HTStrDup(out.c_str(), kModule, "HTReplyHeaders");
}

char* plain_reply_headers(HTRequest* request) { return HTReplyHeaders(request, nullptr, 0); }

char* HTFullSelfReference(const char* path) {
    if (!path || *path != '/') return nullptr;
    if (!HTDaemonSettings.HostName) HTSACopy(&HTDaemonSettings.HostName, HTGetHostName());
    const char* host = HTDaemonSettings.HostName ? HTDaemonSettings.HostName : "CANT.GET.MY.HOST.NAME";
    std::string out = "http://";
    out += host;
    if (HTDaemon.port > 0 && HTDaemon.port != 80) out.append(":").append(std::to_string(HTDaemon.port));
    out += path;
    return HTStrDup(out.c_str(), kModule, "HTFullSelfReference");
}

char* HTRedirectionMsg(const char* location) {
    HTOwnedString shown(HTEscapeHTML(location_text(location ? location : "").c_str()));
    const char* version = HTProductVersion();
    std::string out = std::string("<HTML>\n<HEAD>\n<TITLE>Redirection</TITLE>\n</HEAD>\n<BODY>\n") +
                      "<H1>Redirection</H1>\nThis document can be found\n<A HREF=\"" + shown.get() +
                      "\">elsewhere.</A><P>\nYou see this message because your browser " +
                      "doesn't support automatic\nredirection handling. <P>\n<HR>\n" + "<ADDRESS><A HREF=\"" +
                      ServerGuideAddress + "\">\nZent vexad " + (version ? version : "") +
                      "</A></ADDRESS>\n</BODY>\n</HTML>\n";
    return HTStrDup(out.c_str(), kModule, "HTRedirectionMsg");
}

int send_redirection(HTRequest* request) {
    if (!request || !request->output_stream || !HTReq.location || HTReq.aaStatus != HTAA_OK_REDIRECT)
        return HT_BAD_ARGUMENT;
    if (HTReq.location[0] == '/') {
        char* full = HTFullSelfReference(HTReq.location);
        free(HTReq.location);
        HTReq.location = full;
    }
    HTOwnedString body(HTRedirectionMsg(HTReq.location));
    request->content_type = HTAtom_for("text/html");
    HTReply.contentLength = static_cast<long long>(strlen(body.get()));
    if (HTReq.clientProtocol) {
        HTOwnedString headers(plain_reply_headers(request));
        stream_put_string(request->output_stream, headers.get());
    }
    if (request->method != METHOD_HEAD) stream_put_string(request->output_stream, body.get());
    stream_free(request->output_stream);
    request->output_stream = nullptr;
    return HT_LOADED;
}

int send_header_only(HTRequest* request) {
    if (!request || !request->output_stream) return HT_BAD_ARGUMENT;
    if (HTReply.status == 200 && HTReq.translated) {
        HTAtom* encoding = nullptr;
        HTAtom* language = nullptr;
        request->content_type = HTFileFormat(HTReq.translated, &encoding, &language);
        request->content_encoding = encoding;
        request->content_language = language;
    }
    HTOwnedString headers(plain_reply_headers(request));
    stream_put_string(request->output_stream, headers.get());
    stream_free(request->output_stream);
    request->output_stream = nullptr;
    return HT_LOADED;
}

BOOL retrieve_document(HTRequest* request) {
    if (!request || !HTReq.translated || !HTReq.path) return NO;
    free(HTServerPhysical);
    HTServerPhysical = HTEscape(HTReq.translated, ESCAPE_KEEP_PATH);
    HTMIMEInit();  // a file with its own header section is read through the MIME parser
    stat_file_headers(request, HTReq.translated);
    // The file as the check found it a moment ago is not looked at again.
    struct stat status;
    if (decided_file_status(HTReq.translated, &status)) HTFile_setKnownStatus(HTReq.translated, &status);
    // The length and date the reply gives are those of the file as opened.
    HTFile_openedHook = set_file_headers;
    BOOL result = HTLoadToStream(HTReq.path, NO, request);
    HTFile_openedHook = nullptr;
    HTFile_setKnownStatus(nullptr, nullptr);
    free(HTServerPhysical);
    HTServerPhysical = nullptr;
    return result;
}

// ---------------------------------------------------------------------------
// Counting and converters

HTStream* HTContentCounter(HTRequest* request, HTStream* target, char** extra_lines, int count, long long declared) {
    return new ContentCounter(request, target, extra_lines, count, declared);
}

BOOL HTReplyHeadWithoutBody(HTRequest* request, long long written, long long declared) {
    return written == 0 && declared > 0 && request && request->method == METHOD_HEAD;
}

long long HTReplyAnnouncedLength(HTStream* reply) {
    auto* counter = dynamic_cast<ContentCounter*>(reply);
    return counter ? counter->announced() : 0;
}

void HTReplyCut(HTStream* reply) {
    if (auto* counter = dynamic_cast<ContentCounter*>(reply))
        counter->cut();
    else if (reply)
        reply->free();
}

HTStream* present_converter(HTRequest* request, void*, HTAtom* input_format, HTAtom*, HTStream* output_stream) {
    request->content_type = input_format;
    return counted_reply(request, output_stream, nullptr, 0);
}

HTStream* script_result_converter(HTRequest* request, char** extra_lines, int count, HTStream* sink,
                                  long long declared) {
    if (!request->content_type) request->content_type = HTAtom_for("text/plain");
    return counted_reply(request, sink, extra_lines, count, declared);
}

HTStream* accept_hack_converter(HTRequest* request, void*, HTAtom* input_format, HTAtom*, HTStream* output_stream) {
    request->content_type = input_format;
    if (!HTReq.clientProtocol) return simple_reply(request, output_stream);
    char warning[] = "X-vexad-warning: Your broser didn't send the Accept header line for this";
    char* lines[] = {warning};
    HTOwnedString headers(HTReplyHeaders(request, lines, 1));
    stream_put_string(output_stream, headers.get());
    return output_stream;
}
