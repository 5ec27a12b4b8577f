// HTWSRC: the WAIS source parser and its page.
#include "HTWSRC.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "HTAccess.h"
#include "HTHostHooks.h"
#include "HTMLDTD.h"
#include "HTParse.h"
#include "HTString.h"

// Base for the gateway link; while it is null, HTDefaultWAISGateway is used, and an empty base
// when that is null too.
char* HTWAISGatewayBase = nullptr;

namespace {

constexpr const char* kModule = "HTWSRC.c";

// Field numbers in the order of par_name; PAR_UNKNOWN takes every field with another name, and
// PAR_COUNT sizes the arrays.
enum {
    PAR_VERSION, PAR_IP_ADDRESS, PAR_IP_NAME, PAR_TCP_PORT, PAR_DATABASE_NAME, PAR_COST,
    PAR_COST_UNIT, PAR_FREE, PAR_MAINTAINER, PAR_DESCRIPTION, PAR_KEYWORD_LIST, PAR_SOURCE,
    PAR_UNKNOWN, PAR_COUNT
};

const char* const par_name[PAR_COUNT] = {
    "version", "ip-address", "ip-name", "tcp-port", "database-name", "cost", "cost-unit",
    "free", "maintainer", "description", "keyword-list", "source", "unknown"};

// Parser states: nothing before '(' counts, a field begins at ':', its value is a bare word, a
// parenthesised list or a quoted string, and ')' in place of a field or value ends the source.
enum {
    WSRC_START, WSRC_BEFORE_FIELD, WSRC_FIELD_NAME, WSRC_BEFORE_VALUE, WSRC_VALUE,
    WSRC_LIST_VALUE, WSRC_QUOTED_VALUE, WSRC_ESCAPE, WSRC_DONE
};

// Value bytes past this count are dropped; the buffer has one byte more for the NUL.
constexpr int kBufferSize = 10000;

// Space and every control byte count as blank; bytes of 0x80 and above do not, through the
// unsigned cast.
bool blank(char c) { return static_cast<unsigned char>(c) <= 32; }

class WSRCParser final : public HTStream {
public:
    explicit WSRCParser(HTStructuredStream* target) : target_(target) {}
    const char* name() const override { return "WSRCParser"; }
    // Ending the stream writes the page from the fields collected so far, then the parser deletes
    // itself; the private destructor leaves free and abort as the only ways to end it.
    void free() override {
        HTWSRC_writeHTML(YES);
        delete this;
    }
    // A cut source still gives the page of the fields read so far.
    void abort(int) override {
        HTWSRC_writeHTML(YES);
        delete this;
    }
    void put_character(char c) override { parse(c); }
    void put_string(const char* s) override {
        while (*s) parse(*s++);
    }
    void write(const char* p, int n) override {
        for (int i = 0; i < n; ++i) parse(p[i]);
    }

private:
    ~WSRCParser() override {
        // Each stored value is a malloc'd copy the parser owns.
        for (char* p : param_) ::free(p);
    }

    void append(char c) {
        if (buffer_count_ < kBufferSize) buffer_[buffer_count_++] = c;
    }
    // The NUL goes at buffer_count_, at most kBufferSize, so within the extra byte; the value goes
    // to the field named last.
    void end_value() {
        buffer_[buffer_count_] = '\0';
        HTSACopy(&param_[param_number_], buffer_);
        state_ = WSRC_BEFORE_FIELD;
    }
    void parse(char c);
    void HTWSRC_giveParameter(int p);
    void text(const char* s) { target_->put_string(s); }
    void start(int element) { target_->start_element(element, nullptr, nullptr); }
    void end(int element) { target_->end_element(element); }
    void HTWSRC_writeHTML(BOOL source_file);

    HTStructuredStream* target_;
    char* param_[PAR_COUNT] = {};
    int state_ = WSRC_START;
    char buffer_[kBufferSize + 1] = {};
    int param_number_ = 0;
    int buffer_count_ = 0;
};

void WSRCParser::parse(char c) {
    switch (state_) {
    case WSRC_START:
        if (c == '(') state_ = WSRC_BEFORE_FIELD;
        break;
    case WSRC_BEFORE_FIELD:
        if (c == ')') {
            state_ = WSRC_DONE;
        } else if (c == ':') {
            buffer_count_ = 0;
            state_ = WSRC_FIELD_NAME;
        }
        break;
    case WSRC_FIELD_NAME:
        if (!blank(c)) {
            append(c);
            break;
        }
        // The blank that ends a name is consumed; for ":ip-name h" the name "ip-name" selects
        // PAR_IP_NAME and the parser waits for the value.
        buffer_[buffer_count_] = '\0';
        param_number_ = PAR_UNKNOWN;
        for (int p = 0; p < PAR_UNKNOWN; ++p)
            if (strcmp(buffer_, par_name[p]) == 0) param_number_ = p;
        if (param_number_ == PAR_UNKNOWN) HTTrace(HT_TRACE_ALL, "WSRCParser: Unknown field `%s'\n", HTVisible(buffer_).c_str());
        state_ = WSRC_BEFORE_VALUE;
        break;
    case WSRC_BEFORE_VALUE:
        if (c == ')') {
            state_ = WSRC_DONE;
        } else if (!blank(c)) {
            buffer_count_ = 0;
            // The first byte that is not blank picks the value's form: a quote or a parenthesis
            // opens it and is not kept, any other byte is its first.
            if (c == '"') {
                state_ = WSRC_QUOTED_VALUE;
            } else if (c == '(') {
                state_ = WSRC_LIST_VALUE;
            } else {
                state_ = WSRC_VALUE;
                append(c);
            }
        }
        break;
    case WSRC_VALUE:
        if (blank(c))
            end_value();
        else
            append(c);
        break;
    case WSRC_LIST_VALUE:
        // A list ends at the first ')', so parentheses inside it do not nest.
        if (c == ')')
            end_value();
        else
            append(c);
        break;
    case WSRC_QUOTED_VALUE:
        if (c == '"')
            end_value();
        else if (c == '\\')
            state_ = WSRC_ESCAPE;
        else
            append(c);
        break;
    case WSRC_ESCAPE:
        // The byte after a backslash is kept whatever it is, so \" puts a quote into the value.
        append(c);
        state_ = WSRC_QUOTED_VALUE;
        break;
    default:
        break;
    }
}

// Writes "name: value; " or, for a field not read, "name NOT GIVEN in source file; ".
void WSRCParser::HTWSRC_giveParameter(int p) {
    text(par_name[p]);
    if (param_[p]) {
        text(": ");
        text(param_[p]);
        text("; ");
    } else {
        text(" NOT GIVEN in source file; ");
    }
}

void WSRCParser::HTWSRC_writeHTML(BOOL source_file) {
    // target_ is null once a page was written, so a second call writes nothing.
    if (!target_) return;
    if (const char* database = param_[PAR_DATABASE_NAME]) {
        std::string name = database;
        // A ".src" suffix in any case goes: "News.SRC" gives "News" and the title "News WAIS
        // source file"; a name of four bytes or fewer is kept whole.
        if (name.size() > 4 && HTStrCaseComp(name.c_str() + name.size() - 4, ".src") == 0)
            name.resize(name.size() - 4);
        start(HTML_TITLE);
        text((name + (source_file ? " WAIS source file" : " index")).c_str());
        end(HTML_TITLE);
        start(HTML_H1);
        text((name + (source_file ? " description" : " index")).c_str());
        end(HTML_H1);
    }
    start(HTML_DL);
    if (source_file) {
        start(HTML_DT);
        text("Access links");
        start(HTML_DD);
        const char* host = param_[PAR_IP_NAME];
        const char* database = param_[PAR_DATABASE_NAME];
        // The links need both host and database; without either, each of the two gets its
        // giveParameter line instead.
        if (host && database) {
            HTOwnedString db(HTEscape(database, ESCAPE_KEEP_ALPHAS));
            std::string where = host;
            if (const char* port = param_[PAR_TCP_PORT]) {
                where += ':';
                where += port;
            }
            where += '/';
            where += db.get();
            std::string direct = "wais://" + where;
            HTStartAnchor(target_, nullptr, direct.c_str());
            text("Direct access");
            end(HTML_A);
            text(" or ");
            const char* base = HTWAISGatewayBase ? HTWAISGatewayBase
                               : HTDefaultWAISGateway ? HTDefaultWAISGateway : "";
            std::string gateway = base;
            while (!gateway.empty() && gateway.back() == '/') gateway.pop_back();
            gateway += "/" + where;
            HTStartAnchor(target_, nullptr, gateway.c_str());
            text("through Zent gateway");
            end(HTML_A);
        } else {
            HTWSRC_giveParameter(PAR_IP_NAME);
            HTWSRC_giveParameter(PAR_DATABASE_NAME);
        }
    }
    if (param_[PAR_MAINTAINER]) {
        start(HTML_DT);
        text("Maintainer");
        start(HTML_DD);
        text(param_[PAR_MAINTAINER]);
    }
    if (param_[PAR_IP_NAME]) {
        start(HTML_DT);
        text("Host");
        start(HTML_DD);
        text(param_[PAR_IP_NAME]);
    }
    end(HTML_DL);
    if (param_[PAR_DESCRIPTION]) {
        start(HTML_PRE);
        text(param_[PAR_DESCRIPTION]);
        end(HTML_PRE);
    }
    target_->free();
    target_ = nullptr;
}

}  // namespace

HTStream* HTWSRCConvert(HTRequest* request, void* param, HTAtom* input_format, HTAtom* output_format,
                        HTStream* output_stream) {
    HTStructuredStream* target = HTML_new(request, param, input_format, output_format, output_stream);
    // Without an HTML target there is no parser, and the caller gets null.
    if (!target) return nullptr;
    // The parser takes over the target and frees it when the page is written.
    auto* parser = new (std::nothrow) WSRCParser(target);
    if (!parser) HTOutOfMemory(kModule, "HTWSRCConvert");
    return parser;
}

// Value of one hex digit in either case, so 'b' gives 11; any other byte gives 0, the same as '0'.
int HTWSRC_hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}
