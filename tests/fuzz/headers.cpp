// One header section read by every reader of the project: as the section of
// an origin's reply (after the status line "HTTP/1.0 200 OK") by the MIME
// parser, the proxy's forwarder (also after interim replies) and the
// proxy's cache stream, and as the
// section of a client's request by the server's request reader; and as a
// script's header section, where the faults of single lines are set aside
// rather than refused (the server alone reads it). A reading
// written here from the grammar of a header section tells where it ends,
// which lines and fields it holds and whether it is refused; every reader
// must agree with it, and so with every other.
#include <arpa/inet.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzOracle.h"
#include "HTCache.h"
#include "HTConfig.h"
#include "HTDaemon.h"
#include "HTError.h"
#include "HTFormat.h"
#include "HTMIME.h"
#include "HTRequest.h"
#include "HTString.h"
#include "HTTP.h"

namespace {

// ---------------------------------------------------------------------------
// The grammar

constexpr size_t kMaxLine = 8192;     // a line without its line end, continuations joined
constexpr size_t kMaxFields = 65536;  // the field lines with their line ends

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_tchar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && strchr("!#$%&'*+-.^_`|~", c));
}
bool all_blank(const std::string& s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) > ' ') return false;
    return true;
}
bool same_name(const std::string& a, const char* b) { return HTStrCaseComp(a.c_str(), b) == 0; }

struct Line {
    std::string text;  // continuations joined, no line ends
    bool field = false;
    std::string name, value;
    size_t begin = 0, end = 0;  // its bytes in the section
    bool fault = false;         // set aside (then it holds no field)
    bool folded = false;        // a continuation line was joined to it
};

enum class End { Ended, Open, Refused };

struct Reading {
    End end = End::Open;
    size_t length = 0;        // of an ended section, the line that ends it included
    std::vector<Line> lines;  // of an ended section, or of one the data ended in
};

// A field's name (before the first colon) must be a token; its value is
// what follows, without the blanks and TABs around it.
bool judge(Line* line) {
    const size_t colon = line->text.find(':');
    if (colon == std::string::npos) return true;
    line->field = true;
    line->name = line->text.substr(0, colon);
    if (line->name.empty()) return false;
    for (char c : line->name)
        if (!is_tchar(c)) return false;
    size_t first = colon + 1, last = line->text.size();
    while (first < last && is_blank(line->text[first])) ++first;
    while (last > first && is_blank(line->text[last - 1])) --last;
    line->value = line->text.substr(first, last - first);
    return true;
}

// The section at the start of `s`. Physical lines end at LF, a CR right
// before it dropped; a NUL or any other CR refuses the section, as does a
// line longer than its bound. An empty line ends the section; a line of
// nothing but bytes up to 0x20 is refused (it would end the section for one
// reader and continue a field for another); a line that starts with a blank
// or TAB continues the line before it, and refuses the section when there
// is none. With data_ends, the end of the data ends the last line too (the
// server reads so), without ending the section. With set_aside, a line
// longer than its bound (of which the bound's bytes are kept), a field name
// that is no token and a continuation of no line are set aside, and the
// section read on.
Reading read_grammar(const std::string& s, bool data_ends, bool set_aside = false) {
    Reading r;
    Line open;
    bool have = false;
    size_t fields = 0;
    auto refuse = [&r] {
        r.end = End::Refused;
        return r;
    };
    // A line ends: judged, or set aside when its fault is not the section's.
    auto judged = [set_aside](Line* line) {
        if (!line->fault && !judge(line)) {
            if (!set_aside) return false;
            line->fault = true;
        }
        if (line->fault) {
            line->field = false;
            line->name.clear();
            line->value.clear();
        }
        return true;
    };
    for (size_t at = 0;;) {
        const size_t lf = s.find('\n', at);
        const bool cut = lf == std::string::npos;
        std::string content = s.substr(at, cut ? std::string::npos : lf - at);
        if (content.find('\0') != std::string::npos) return refuse();
        const bool cr = !content.empty() && content.back() == '\r';
        if (cr) content.pop_back();
        if (content.find('\r') != std::string::npos) return refuse();
        if (content.size() > kMaxLine && !set_aside) return refuse();
        const bool overlong = content.size() > kMaxLine && !all_blank(content);
        if (content.empty() && cut) {  // the data ended where a line would start (or after a CR)
            if (!data_ends) return r;
            break;
        }
        if (cut && static_cast<unsigned char>(content[0]) > ' ') {
            // A line that begins with more than a blank continues none before it.
            if (have && !judged(&open)) return refuse();
            if (have) r.lines.push_back(open);
            have = false;
        }
        if (cut && !data_ends) return r;
        const size_t next = cut ? s.size() : lf + 1;
        if (all_blank(content)) {
            if (!content.empty()) return refuse();
            if (have && !judged(&open)) return refuse();
            if (have) r.lines.push_back(open);
            r.end = End::Ended;
            r.length = next;
            return r;
        }
        fields += next - at;
        if (fields > kMaxFields) return refuse();
        if (is_blank(content[0]) && have) {
            if (overlong || open.text.size() + content.size() > kMaxLine) {
                if (!set_aside) return refuse();
                open.fault = true;
            } else {
                open.text += content;
                open.folded = true;
            }
        } else {
            if (is_blank(content[0]) && !set_aside) return refuse();
            if (have && !judged(&open)) return refuse();
            if (have) r.lines.push_back(open);
            open = Line();
            open.text = content.substr(0, kMaxLine);
            open.begin = at;
            open.fault = overlong || is_blank(content[0]);
            have = true;
        }
        open.end = next;
        if (cut) break;
        at = next;
    }
    if (have && !judged(&open)) return refuse();
    if (have) r.lines.push_back(open);
    return r;
}

size_t count_fields(const std::vector<Line>& lines, const char* name) {
    size_t n = 0;
    for (const Line& line : lines)
        if (line.field && same_name(line.name, name)) ++n;
    return n;
}

// The lengths the fields name: one, when every Content-Length is one
// decimal number and all agree; -1 for none; -2 for an unreadable one.
long long named_length(const std::vector<Line>& lines) {
    long long length = -1;
    for (const Line& line : lines) {
        if (!line.field || !same_name(line.name, "Content-Length")) continue;
        long long number = 0;
        if (!HTReadDecimal(line.value.c_str(), &number) || (length >= 0 && number != length)) return -2;
        length = number;
    }
    return length;
}

bool has_field(const std::vector<Line>& lines, const char* name) {
    return count_fields(lines, name) > 0;
}

// A value holding a byte below 0x20 other than TAB, or 0x7F.
bool has_control(const std::string& value) {
    for (char c : value)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) return true;
    return false;
}

// What a client may not send, and an origin's reply may not carry through
// the proxy: a Content-Length other than one decimal number, a folded line,
// a line that holds no field, a control byte in a value.
bool breaks_the_clients_rules(const std::vector<Line>& lines) {
    if (named_length(lines) == -2) return true;
    for (const Line& line : lines)
        if (line.folded || !line.field || has_control(line.value)) return true;
    return false;
}

// The section as the proxy passes it on: of equal Content-Length lines the
// first alone.
std::string one_length(const std::string& section, const Reading& reply) {
    std::string out;
    size_t at = 0;
    bool seen = false;
    for (const Line& line : reply.lines) {
        if (!line.field || !same_name(line.name, "Content-Length")) continue;
        if (seen) {
            out += section.substr(at, line.begin - at);
            at = line.end;
        }
        seen = true;
    }
    return out + section.substr(at, reply.length - at);
}

// The lower-cased items of a list value, separators inside quoted strings
// kept in their items; *closed is false for a quoted string left open.
std::vector<std::string> list_items(const std::string& value, bool* closed) {
    std::vector<std::string> items(1);
    bool quoted = false;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = HTAsciiLower(value[i]);
        if (quoted && c == '\\' && i + 1 < value.size()) {
            items.back() += c;
            items.back() += HTAsciiLower(value[++i]);
            continue;
        }
        if (c == '"') quoted = !quoted;
        if (!quoted && (c == ',' || c == ';'))
            items.emplace_back();
        else
            items.back() += c;
    }
    *closed = !quoted;
    for (std::string& item : items) {
        size_t first = item.find_first_not_of(" \t"), last = item.find_last_not_of(" \t");
        item = first == std::string::npos ? "" : item.substr(first, last + 1 - first);
    }
    return items;
}

// Fields that forbid a shared copy whatever else the section says.
bool forbids_a_copy(const std::vector<Line>& lines) {
    for (const Line& line : lines) {
        if (!line.field) continue;
        if (same_name(line.name, "Vary") || same_name(line.name, "Transfer-Encoding") ||
            same_name(line.name, "Set-Cookie") || same_name(line.name, "Set-Cookie2"))
            return true;
        const bool control = same_name(line.name, "Cache-Control");
        if (!control && !same_name(line.name, "Pragma")) continue;
        bool closed = true;
        for (const std::string& item : list_items(line.value, &closed)) {
            if (!control) {
                if (item == "no-cache") return true;
                continue;
            }
            std::string directive = item.substr(0, item.find_first_of(" \t="));
            if (directive == "no-cache" || directive == "private" || directive == "no-store") return true;
        }
        if (control && !closed) return true;
    }
    return false;
}

// Fields that say nothing of a copy: with none but these, a reply is kept
// for the default lifetime.
bool only_neutral_fields(const std::vector<Line>& lines) {
    static const char* const deciding[] = {"Expires", "Last-Modified",     "Content-Length",   "Cache-Control",
                                           "Pragma",  "Vary",              "Transfer-Encoding", "Content-Encoding",
                                           "Set-Cookie", "Set-Cookie2"};
    for (const Line& line : lines) {
        if (!line.field) continue;
        for (const char* name : deciding)
            if (same_name(line.name, name)) return false;
    }
    return true;
}

// The content type the MIME parser works from: the last Content-Type, its
// bytes up to 0x20 dropped, while it is not empty and shorter than 128.
std::string content_type(const std::vector<Line>& lines) {
    std::string type = "text/plain";
    for (const Line& line : lines) {
        if (!line.field || !same_name(line.name, "Content-Type")) continue;
        std::string kept;
        for (char c : line.value)
            if (static_cast<unsigned char>(c) > ' ') kept += c;
        if (!kept.empty() && kept.size() < 128) type = kept;
    }
    return type;
}

// ---------------------------------------------------------------------------
// The readers

struct Record {
    std::string data;
    int frees = 0;
    int aborts = 0;
};

class Recorder final : public HTStream {
public:
    explicit Recorder(Record* record) : record_(record) {}
    const char* name() const override { return "Recorder"; }
    void free() override {
        ++record_->frees;
        delete this;
    }
    void abort(int) override {
        ++record_->aborts;
        delete this;
    }
    void put_character(char c) override { record_->data += c; }
    void put_string(const char* s) override {
        if (s) record_->data += s;
    }
    void write(const char* b, int n) override {
        if (b && n > 0) record_->data.append(b, static_cast<size_t>(n));
    }

private:
    Record* record_;
};

// A descriptor that reads the bytes as a peer's socket would deliver them.
int descriptor_of(const std::string& bytes) {
    int fd = memfd_create("fuzz-headers", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

bool has_error(HTRequest* request, int element) {
    HTList* cursor = request->error_stack;
    while (auto* info = static_cast<HTErrorInfo*>(HTList_nextObject(&cursor)))
        if (info->element == element) return true;
    return false;
}

std::string asked_type;
HTStream* note_type(HTRequest*, void*, HTAtom* input_format, HTAtom*, HTStream* output_stream) {
    asked_type = HTAtom_name(input_format);
    return output_stream;
}

const std::string kStatusLine = "HTTP/1.0 200 OK\r\n";

void check_mime_parser(const std::string& section, const Reading& reply) {
    Record out;
    HTRequest* request = HTRequest_new();
    request->output_format = HTAtom_for("fuzz/out");
    HTSetConversion(request->conversions, "*", "fuzz/out", note_type, 1.0f, 0.0f, 0.0f);
    request->output_stream = new Recorder(&out);
    asked_type.clear();
    HTStream* parser = HTMIMEConvert(request, nullptr, HTAtom_for("kiv/mime"), request->output_format,
                                     request->output_stream);
    parser->write(section.data(), static_cast<int>(section.size()));
    parser->free();
    if (reply.end == End::Ended) {
        FUZZ_AGREE(out.frees == 1 && out.aborts == 0, "MIME parser: a whole section");
        FUZZ_AGREE(out.data == section.substr(reply.length), "MIME parser: where the body starts");
        FUZZ_AGREE(asked_type.empty() || asked_type == content_type(reply.lines), "MIME parser: the content type");
    } else {
        FUZZ_AGREE(out.aborts == 1 && out.frees == 0 && out.data.empty(), "MIME parser: no whole section");
        FUZZ_AGREE(has_error(request, HTErr_BadReply) == (reply.end == End::Refused), "MIME parser: refused");
    }
    HTRequest_delete(request);
}

// The forwarder of the proxy, for a reply with a body (has_body), or for
// one without: a 204, or the reply to HEAD, which end at their header.
// Interim replies before it change nothing of what goes on. The status line
// goes on in the proxy's own version, HTTP/1.0.
void check_forwarder(const std::string& section, const Reading& reply, std::string status_line, HTMethod method,
                     const std::string& interim = std::string()) {
    const bool has_body = method != METHOD_HEAD && status_line.compare(9, 4, "204 ") != 0;
    const std::string origin_status_line = status_line;
    status_line.replace(0, 8, "HTTP/1.0");
    Record out;
    HTRequest* request = HTRequest_new();
    request->method = method;
    request->output_stream = new Recorder(&out);
    auto* connection = new HTTPConnection{};
    connection->socket = descriptor_of(interim + origin_status_line + section);
    connection->request = request;
    request->connection = connection;
    const int status = HTTPProxyReply(request, connection);  // closes the descriptor
    const long long length = !has_body ? 0 : reply.end == End::Ended ? named_length(reply.lines) : -1;
    if (reply.end != End::Ended || (has_body && has_field(reply.lines, "Transfer-Encoding")) ||
        breaks_the_clients_rules(reply.lines)) {
        // Refused before a byte went out: the output stays the caller's.
        FUZZ_AGREE(status < 0 && out.data.empty() && out.frees + out.aborts == 0, "forwarder: refused");
        FUZZ_AGREE(has_error(request, HTErr_BadReply), "forwarder: the reason");
        request->output_stream->free();
    } else {
        std::string body = section.substr(reply.length);
        const bool cut = length >= 0 && body.size() < static_cast<size_t>(length);
        if (length >= 0 && !cut) body.resize(static_cast<size_t>(length));
        FUZZ_AGREE(out.data == status_line + one_length(section, reply) + body, "forwarder: what goes on");
        FUZZ_AGREE(cut ? status == HT_ERROR && out.aborts == 1 : status == HT_LOADED && out.frees == 1,
                   "forwarder: a whole reply");
    }
    HTRequest_delete(request);
}

// The section with each Expires field as the cache's placeholder.
std::string with_placeholders(const std::string& section, const Reading& reply) {
    std::string out;
    size_t at = 0;
    for (const Line& line : reply.lines) {
        if (!line.field || !same_name(line.name, "Expires")) continue;
        out += section.substr(at, line.begin - at) + "Expires: Will-be-filled-out-by-cache-proxy\r\n";
        at = line.end;
    }
    return out + section.substr(at, reply.length - at);
}

std::string cache_root() {
    static std::string root;
    if (root.empty()) {
        char name[] = "/tmp/fuzz-headers-XXXXXX";
        if (!mkdtemp(name)) std::abort();
        root = name;
        std::atexit([] {
            unlink((root + "/doc").c_str());
            unlink((root + "/doc.cache_lock").c_str());
            unlink((root + "/.cache_info").c_str());
            rmdir(root.c_str());
        });
    }
    return root;
}

std::string file_text(const std::string& name) {
    std::string text;
    if (FILE* fp = fopen(name.c_str(), "rb")) {
        char block[4096];
        size_t n;
        while ((n = fread(block, 1, sizeof block, fp)) > 0) text.append(block, n);
        fclose(fp);
    }
    return text;
}

void check_cache_stream(const std::string& section, const Reading& reply) {
    const std::string root = cache_root();
    const std::string name = root + "/doc";
    HTDaemonSettings.CacheRoot = const_cast<char*>(root.c_str());
    HTDaemonSettings.CacheDefaultExpiry = 3600;
    HTDaemon.requestTime = time(nullptr);
    HTSACopy(&HTReq.clientProtocol, "HTTP/1.0");
    FILE* lock = fopen((name + ".cache_lock").c_str(), "wx");
    if (!lock) std::abort();
    Record client;
    HTStream* cache = HTProxyCache(new Recorder(&client), lock, name.c_str(), "http://h/doc", 0);
    const std::string whole = kStatusLine + section;
    cache->write(whole.data(), static_cast<int>(whole.size()));
    cache->free();
    const bool stored = access(name.c_str(), F_OK) == 0;
    const std::string copy = file_text(name);
    unlink(name.c_str());
    unlink((name + ".cache_lock").c_str());
    unlink((root + "/.cache_info").c_str());
    HTDaemonSettings.CacheRoot = nullptr;
    FUZZ_AGREE(client.frees == 1, "cache stream: the client's end");
    if (reply.end != End::Ended) {
        FUZZ_AGREE(!stored, "cache stream: kept a section the others refuse");
        FUZZ_AGREE(client.data == whole, "cache stream: what goes on");
        return;
    }
    const std::string body = section.substr(reply.length);
    FUZZ_AGREE(HTReply.contentLength == static_cast<long long>(body.size()), "cache stream: where the body starts");
    if (forbids_a_copy(reply.lines)) FUZZ_AGREE(!stored, "cache stream: kept a copy the fields forbid");
    if (only_neutral_fields(reply.lines)) FUZZ_AGREE(stored, "cache stream: no copy of a plain reply");
    // The client gets the reply as it came, whether a copy is kept or not;
    // only the copy holds the placeholders.
    if (stored) {
        const std::string kept = kStatusLine + with_placeholders(section, reply) + body;
        FUZZ_AGREE(copy == kept, "cache stream: the copy");
    }
    FUZZ_AGREE(client.data == whole, "cache stream: what goes on");
}

// A Host value as an authority without user information: empty, or host
// [ ":" port ] where host is "[" IPv6address "]" or a reg-name of
// unreserved and sub-delims characters that is more than dots, and port is
// digits from 1 to 65535 when written.
bool host_value_fits(const std::string& raw) {
    size_t a = raw.find_first_not_of(" \t");
    if (a == std::string::npos) return true;
    const std::string v = raw.substr(a, raw.find_last_not_of(" \t") - a + 1);
    std::string port;
    bool has_port = false;
    if (v[0] == '[') {
        size_t close = v.find(']');
        if (close == std::string::npos) return false;
        const std::string inside = v.substr(1, close - 1);
        unsigned char bytes[16];
        if (inside.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos ||
            inet_pton(AF_INET6, inside.c_str(), bytes) != 1)
            return false;
        const std::string after = v.substr(close + 1);
        if (!after.empty() && after[0] != ':') return false;
        has_port = !after.empty();
        if (has_port) port = after.substr(1);
    } else {
        size_t colon = v.find(':');
        std::string name = v.substr(0, colon);
        for (char c : name)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  (c != '\0' && strchr("-._~!$&'()*+,;=", c))))
                return false;
        while (!name.empty() && name.back() == '.') name.pop_back();
        if (name.empty()) return false;
        has_port = colon != std::string::npos;
        if (has_port) port = v.substr(colon + 1);
    }
    long value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        if (value <= 65535) value = value * 10 + (c - '0');
    }
    return !has_port || port.empty() || (value >= 1 && value <= 65535);
}

bool every_host_fits(const std::vector<Line>& lines) {
    for (const Line& line : lines)
        if (line.field && same_name(line.name, "Host") && !host_value_fits(line.value)) return false;
    return true;
}

void reset_request_records() {
    for (char** field : {&HTReq.requestLine, &HTReq.url, &HTReq.path, &HTReq.keywords, &HTReq.translated,
                         &HTReq.script, &HTReq.pathInfo, &HTReq.pathTranslated, &HTReq.location, &HTReq.lastModified,
                         &HTReq.expires, &HTReq.metaFile, &HTReq.authParams, &HTReq.extraHeaders, &HTReq.userAgent,
                         &HTReq.referer, &HTReq.clientProtocol})
        free(*field);
    HTReq = {};
    HTReply = {};
    hbuf_clear();
}

void check_request_reader(const std::string& section, const Reading& request_head) {
    reset_request_records();
    const int fd = descriptor_of("GET http://h/x HTTP/1.0\r\n" + section);
    HTInputSocket* input = HTInputSocket_new(fd);
    HTRequest* request = HTReadRequest(input);
    // Beside what the reader refuses, the server refuses a line that holds
    // no field, a control byte in a value, a body framed in a way it does
    // not read or with GET, two Host fields or one that names no host, and
    // two If-Modified-Since fields.
    const bool refused = request_head.end == End::Refused || named_length(request_head.lines) == -2 ||
                         named_length(request_head.lines) > 0 || has_field(request_head.lines, "Transfer-Encoding") ||
                         count_fields(request_head.lines, "Host") > 1 || !every_host_fits(request_head.lines) ||
                         count_fields(request_head.lines, "If-Modified-Since") > 1 ||
                         std::any_of(request_head.lines.begin(), request_head.lines.end(), [](const Line& line) {
                             return !line.field || has_control(line.value);
                         });
    FUZZ_AGREE((HTRequestRefusal() != nullptr) == refused, "request reader: refused");
    if (!refused) {
        std::vector<std::string> kept;
        HTList* cursor = hbuf_lines();
        while (auto* entry = static_cast<HbufEntry*>(HTList_nextObject(&cursor))) kept.push_back(entry->line);
        std::vector<std::string> lines;
        for (const Line& line : request_head.lines) lines.push_back(line.text);
        FUZZ_AGREE(kept == lines, "request reader: the lines");
        if (request_head.end == End::Ended) {
            std::string rest;
            int length = 4096;
            while (char* block = HTInputSocket_getBlock(input, &length)) {
                rest.append(block, static_cast<size_t>(length));
                length = 4096;
            }
            FUZZ_AGREE(rest == section.substr(request_head.length), "request reader: where the body starts");
        }
    }
    HTRequest_delete(request);
    HTInputSocket_free(input);
    close(fd);
    reset_request_records();
}

// The reader as the server reads a script's header section: refused, ended
// and the lines it holds as the grammar with lines set aside says.
void check_set_aside(const std::string& section) {
    const Reading want = read_grammar(section, false, true);
    HTMIMEHeaderReader reader(false, MIME_SET_LINE_ASIDE);
    const size_t taken = reader.read(section.data(), section.size());
    FUZZ_AGREE(reader.refused() == (want.end == End::Refused), "set aside: refused");
    FUZZ_AGREE(reader.ended() == (want.end == End::Ended), "set aside: ended");
    if (!reader.ended()) return;
    FUZZ_AGREE(taken == want.length, "set aside: where the body starts");
    const std::vector<HTMIMELine>& got = reader.lines();
    FUZZ_AGREE(got.size() == want.lines.size(), "set aside: the number of lines");
    for (size_t i = 0; i < got.size() && i < want.lines.size(); ++i) {
        const Line& line = want.lines[i];
        FUZZ_AGREE((got[i].fault != nullptr) == line.fault, "set aside: which lines");
        if (line.fault) continue;
        FUZZ_AGREE(got[i].text == line.text && got[i].field == line.field && got[i].name == line.name &&
                       got[i].value == line.value,
                   "set aside: a line");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string section = fuzz_text(data, size);
    const Reading reply = read_grammar(section, false);
    check_mime_parser(section, reply);
    check_forwarder(section, reply, kStatusLine, METHOD_GET);
    check_forwarder(section, reply, kStatusLine, METHOD_HEAD);
    check_forwarder(section, reply, "HTTP/1.0 204 No Content\r\n", METHOD_GET);
    check_forwarder(section, reply, "HTTP/1.1 200 Fine\r\n", METHOD_GET);
    check_forwarder(section, reply, kStatusLine, METHOD_GET,
                    "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s>\r\n\r\n");
    check_cache_stream(section, reply);
    check_request_reader(section, read_grammar(section, true));
    check_set_aside(section);
    return 0;
}
