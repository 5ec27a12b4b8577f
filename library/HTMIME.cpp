// HTMIME: the reader of header sections, and the MIME parser built on it in
// front of the stream stack.
#include "HTMIME.h"

#include <cstring>
#include <new>

#include "HTError.h"
#include "HTFormat.h"
#include "HTList.h"
#include "HTString.h"

namespace {

constexpr const char* kModule = "HTMIME.c";
constexpr size_t kValueSize = 128;  // a value holds at most 127 characters

bool above_blank(char c) { return static_cast<unsigned char>(c) > ' '; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }


class MIMEParser final : public HTStream {
public:
    MIMEParser(HTRequest* request, HTAtom* output_format, HTStream* sink, BOOL net_ascii)
        : net_ascii_(net_ascii), sink_(sink), request_(request), output_format_(output_format) {}

    const char* name() const override { return "MIMEParser"; }

    void free() override {
        if (target_)
            target_->free();
        else if (state_ != MIME_DISCARD && sink_)
            sink_->abort(HT_ERROR);  // the header never ended, or was refused: the message is no whole one
        delete this;
    }

    void abort(int error) override {
        if (target_)
            target_->abort(error);
        else if (state_ != MIME_DISCARD && sink_)
            sink_->abort(error);
        delete this;
    }

    void put_character(char c) override {
        if (state_ == MIME_PASS) {
            target_->put_character(c);
            return;
        }
        if (state_ != MIME_LINE_START) return;
        if (net_ascii_ && c == '\r') return;
        reader_.read(&c, 1);
        if (reader_.ended())
            end_of_header();
        else if (reader_.refused())
            refuse();
    }

    void put_string(const char* s) override {
        if (!s) return;
        for (; *s; ++s) {
            if (state_ == MIME_PASS) {  // the header ended before or inside the string
                target_->put_string(s);
                return;
            }
            if (state_ != MIME_LINE_START) return;
            put_character(*s);
        }
    }

    void write(const char* buffer, int length) override {
        if (!buffer || length <= 0) return;
        for (int i = 0; i < length; ++i) {
            if (state_ == MIME_PASS) {  // the header ended before or inside the block
                target_->write(buffer + i, length - i);
                return;
            }
            if (state_ != MIME_LINE_START) return;
            put_character(buffer[i]);
        }
    }

private:
    // A value as the parser keeps it: without the blanks and control bytes
    // inside it ("text/html; level=1" is "text/html;level=1"). A longer one
    // than the parser keeps, or an empty one, changes nothing.
    static void take_value(const std::string& value, HTAtom** into) {
        std::string text;
        for (char c : value)
            if (above_blank(c)) text += c;
        if (text.size() >= kValueSize) {
            HTTrace(HT_TRACE_ALL, "HTMIME: *** Syntax error. (string too long)\n");
            return;
        }
        if (!text.empty()) *into = HTAtom_for(text.c_str());
    }

    void refuse() {
        const char* why = reader_.refusal();
        HTTrace(HT_TRACE_ALL, "HTMIME: Header section refused: %s\n", why);
        if (request_)
            HTErrorAdd(request_, HTSev_Fatal, NO, HTErr_BadReply, why, static_cast<int>(strlen(why)), "HTMIMEConvert");
        state_ = MIME_REFUSED;
    }

    void end_of_header() {
        for (const HTMIMELine& line : reader_.lines()) {
            if (line.id == HT_FIELD_CONTENT_TYPE)
                take_value(line.value, &content_type_);
            else if (line.id == HT_FIELD_CONTENT_TRANSFER_ENCODING)
                take_value(line.value, &transfer_encoding_);
        }
        HTTrace(HT_TRACE_ALL, "HTMIME: MIME content type is %s, converting to %s\n",
                HTAtom_name(content_type_), output_format_ ? HTAtom_name(output_format_) : "-");
        target_ = request_ ? HTStreamStack(content_type_, request_, NO) : nullptr;
        if (!target_) {
            HTTrace(HT_TRACE_ALL, "MIME: Can't translate! ** \n");
            target_ = sink_;
        }
        state_ = target_ ? MIME_PASS : MIME_DISCARD;
    }

    BOOL net_ascii_;
    MIMEState state_ = MIME_LINE_START;
    HTStream* sink_;
    HTRequest* request_;
    HTAtom* transfer_encoding_ = nullptr;
    HTAtom* content_type_ = HTAtom_for("text/plain");
    HTStream* target_ = nullptr;
    HTAtom* output_format_;
    HTMIMEHeaderReader reader_;
};

HTStream* new_parser(HTRequest* request, HTAtom* output_format, HTStream* output_stream, BOOL net_ascii,
                     const char* label) {
    HTStream* me = new (std::nothrow) MIMEParser(request, output_format, output_stream, net_ascii);
    if (!me) HTOutOfMemory(kModule, label);
    return me;
}

}  // namespace

const char HT_MIME_LINE_TOO_LONG[] = "Header line too long";

BOOL HTMIME_field(const std::string& line, std::string* name, std::string* value) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return NO;
    if (name) *name = line.substr(0, colon);
    if (value) {
        size_t first = colon + 1;
        size_t last = line.size();
        while (first < last && is_blank(line[first])) ++first;
        while (last > first && is_blank(line[last - 1])) --last;
        *value = line.substr(first, last - first);
    }
    return YES;
}

namespace {
// The names of HTFieldId, in its order (which is the names' order without
// regard to case, for the search).
const char* const kFieldNames[HT_FIELD_COUNT] = {
    "",
    "Accept",
    "Accept-Encoding",
    "Accept-Language",
    "Age",
    "Allow",
    "Authorization",
    "Cache-Control",
    "Connection",
    "Content-Encoding",
    "Content-Language",
    "Content-Length",
    "Content-Transfer-Encoding",
    "Content-Type",
    "Cookie",
    "Date",
    "Derived-From",
    "Expires",
    "From",
    "Host",
    "If-Modified-Since",
    "Keep-Alive",
    "KIV-Protection-Template",
    "Last-Modified",
    "Link",
    "Location",
    "MIME-Version",
    "Pragma",
    "Proxy-Authenticate",
    "Proxy-Authorization",
    "Proxy-Connection",
    "Public",
    "Referer",
    "Retry-After",
    "Server",
    "Set-Cookie",
    "Set-Cookie2",
    "Status",
    "TE",
    "Title",
    "Trailer",
    "Transfer-Encoding",
    "Upgrade",
    "URI",
    "User-Agent",
    "Vary",
    "Version",
    "WWW-Authenticate"
};
}  // namespace

HTFieldId HTMIME_fieldId(const char* name, size_t length) {
    int low = 1, high = HT_FIELD_COUNT - 1;
    while (low <= high) {
        const int middle = (low + high) / 2;
        const char* known = kFieldNames[middle];
        int order = 0;
        size_t i = 0;
        for (; i < length && known[i]; ++i) {
            order = static_cast<unsigned char>(HTAsciiLower(name[i])) - static_cast<unsigned char>(HTAsciiLower(known[i]));
            if (order) break;
        }
        if (!order) order = i < length ? 1 : (known[i] ? -1 : 0);
        if (!order) return static_cast<HTFieldId>(middle);
        if (order < 0)
            high = middle - 1;
        else
            low = middle + 1;
    }
    return HT_FIELD_OTHER;
}

const char* HTMIME_fieldName(HTFieldId id) {
    return id > HT_FIELD_OTHER && id < HT_FIELD_COUNT ? kFieldNames[id] : "";
}

BOOL HTMIME_belongsToConnection(HTFieldId id) {
    switch (id) {
    case HT_FIELD_CONNECTION:
    case HT_FIELD_PROXY_CONNECTION:
    case HT_FIELD_KEEP_ALIVE:
    case HT_FIELD_TE:
    case HT_FIELD_TRAILER:
    case HT_FIELD_UPGRADE:
        return YES;
    default:
        return NO;
    }
}

std::vector<std::string> HTMIME_listItems(const std::string& field_value, bool* whole, std::vector<char>* before) {
    std::string value = field_value;
    for (char& c : value)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Items end at ',' or ';', but not inside a quoted string
    // (no-cache="a, b" is one item), where a backslash escapes the next byte.
    std::vector<std::string> items;
    if (before) before->clear();
    char separator = '\0';  // the one before the item being read
    size_t start = 0;
    bool quoted = false;
    for (size_t i = 0; i <= value.size(); ++i) {
        char c = i < value.size() ? value[i] : '\0';
        if (quoted && c == '\\' && i + 1 < value.size()) {
            ++i;
            continue;
        }
        if (c == '"') quoted = !quoted;
        if (c != '\0' && (quoted || (c != ',' && c != ';'))) continue;
        if (c == '\0' && i == start) break;  // nothing after the last separator
        size_t first = start, last = i;
        while (first < last && is_blank(value[first])) ++first;
        while (last > first && is_blank(value[last - 1])) --last;
        items.push_back(value.substr(first, last - first));
        if (before) before->push_back(separator);
        separator = c;
        start = i + 1;
    }
    if (whole) *whole = !quoted;
    return items;
}

BOOL HTMIME_controlInValue(const std::string& value) {
    for (char c : value) {
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7F) return YES;
    }
    return NO;
}

size_t HTMIMEHeaderReader::read(const char* data, size_t length) {
    const size_t before = taken_;
    for (size_t i = 0; i < length && state_ == MIME_HEADER_PARTIAL; ++i)
        if (!take(data[i])) break;
    return taken_ - before;
}

void HTMIMEHeaderReader::finish() {
    if (state_ != MIME_HEADER_PARTIAL) return;
    cr_ = false;  // the CR of a line end whose LF never came
    if (!physical_.empty() && !line_end(end_.ends('\n'), taken_)) return;
    if (state_ == MIME_HEADER_PARTIAL && !in_start_line_) complete_line();
}

bool HTMIMEHeaderReader::refuse(HTMIMEHeaderCheck state, const char* why) {
    state_ = state;
    refusal_ = why;
    return false;
}

// A fault of the line being read (line_): set aside with it when the caller
// asked so (YES: reading goes on), else the section is refused.
bool HTMIMEHeaderReader::fault(HTMIMEHeaderCheck state, const char* why) {
    if (!set_aside_) return refuse(state, why);
    if (!line_.fault) line_.fault = why;
    return true;
}

// Takes one byte; NO when it is not taken: it makes the section refused.
bool HTMIMEHeaderReader::take(char c) {
    if (c == '\0') return refuse(MIME_HEADER_BAD_BYTE, "Header line holds a NUL byte");
    if (cr_ && c != '\n') return refuse(MIME_HEADER_BAD_BYTE, "Header line holds a bare CR");
    if (c == '\n') {
        cr_ = false;
        if (!line_end(end_.ends(c), taken_ + 1)) return false;
        line_begin_ = ++taken_;
        return true;
    }
    if (c != '\r' && physical_.size() >= static_cast<size_t>(HT_MIME_MAX_LINE)) {
        if (!set_aside_ || in_start_line_) return refuse(MIME_HEADER_TOO_LONG, HT_MIME_LINE_TOO_LONG);
        overlong_ = true;
        end_.ends(c);
        ++taken_;
        return true;
    }
    // A line that begins with more than a blank continues none before it.
    if (physical_.empty() && above_blank(c) && !in_start_line_ && !complete_line()) return false;
    end_.ends(c);
    ++taken_;
    if (c == '\r')
        cr_ = true;
    else
        physical_ += c;
    return true;
}

// The physical line ended, its bytes ending at `end` (its LF about to be
// taken, or the data ended): it is the start line, ends the section,
// continues the line before it or begins a new one.
bool HTMIMEHeaderReader::line_end(bool ending, size_t end) {
    const bool overlong = overlong_;
    overlong_ = false;
    if (in_start_line_) {
        in_start_line_ = false;
        start_line_.swap(physical_);
        physical_.clear();
        return true;
    }
    if (ending) {
        // Another reader may take a line of blanks for a continuation line
        // and read on: only an empty line ends a section all read alike.
        if (!physical_.empty()) return refuse(MIME_HEADER_BAD_FIELD, "Header line holds nothing but blanks");
        if (!complete_line()) return false;
        physical_.clear();
        state_ = MIME_HEADER_COMPLETE;
        return true;
    }
    field_bytes_ += end - line_begin_;
    if (field_bytes_ > static_cast<size_t>(HT_MIME_MAX_HEADER))
        return refuse(MIME_HEADER_TOO_LONG, "Header section too long");
    const bool continues = is_blank(physical_[0]) && open_;
    if (!continues) {
        if (!complete_line()) return false;
        line_ = HTMIMELine();
        line_.text.swap(physical_);
        line_.begin = line_begin_;
        open_ = true;
        // What continues nothing is a line of its own, set aside.
        if (is_blank(line_.text[0]) && !fault(MIME_HEADER_BAD_FIELD, "Header line continues no field")) return false;
    } else if (overlong || line_.text.size() + physical_.size() > static_cast<size_t>(HT_MIME_MAX_LINE)) {
        // A continuation line counts with the line it continues.
        if (!fault(MIME_HEADER_TOO_LONG, HT_MIME_LINE_TOO_LONG)) return false;
    } else {
        line_.text += physical_;
        line_.folded = true;
    }
    if (overlong && !fault(MIME_HEADER_TOO_LONG, HT_MIME_LINE_TOO_LONG)) return false;
    line_.end = end;
    physical_.clear();
    return true;
}

// The line read last continues no more: its field is read and judged.
bool HTMIMEHeaderReader::complete_line() {
    if (!open_) return true;
    open_ = false;
    line_.field = !line_.fault && HTMIME_field(line_.text, &line_.name, &line_.value);
    line_.id = line_.field ? HTMIME_fieldId(line_.name.data(), line_.name.size()) : HT_FIELD_OTHER;
    bool taken = true;
    if (line_.field && line_.name.empty())
        taken = fault(MIME_HEADER_BAD_FIELD, "Header field without a name");
    else if (line_.field && !HTIsToken(line_.name.data(), line_.name.size()))
        taken = fault(MIME_HEADER_BAD_FIELD, "Header field name holds a character that names may not hold");
    if (!taken) return false;
    if (line_.fault) {
        line_.field = false;
        line_.id = HT_FIELD_OTHER;
        line_.name.clear();
        line_.value.clear();
    }
    lines_.push_back(std::move(line_));
    return true;
}

HTStream* HTMIMEConvert(HTRequest* request, void*, HTAtom*, HTAtom* output_format, HTStream* output_stream) {
    return new_parser(request, output_format, output_stream, NO, "HTMIMEConvert");
}

HTStream* HTNetMIMEConvert(HTRequest* request, void*, HTAtom*, HTAtom* output_format,
                           HTStream* output_stream) {
    return new_parser(request, output_format, output_stream, YES, "HTNetMIMEConvert");
}

void HTMIMEInit() {
    HTAtom* mime = HTAtom_for("kiv/mime");
    HTList* cur = HTGlobalConversions;
    while (auto* pres = static_cast<HTPresentation*>(HTList_nextObject(&cur)))
        if (pres->rep == mime) return;
    if (!HTGlobalConversions) HTGlobalConversions = HTList_new();
    HTSetConversion(HTGlobalConversions, "kiv/mime", "*", HTMIMEConvert, 1.0f, 0.0f, 0.0f);
}
