#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "HTAAUtil.h"
#include "HTAccess.h"
#include "HTAuth.h"
#include "HTDaemon.h"
#include "HTFormat.h"
#include "HTHostHooks.h"
#include "HTList.h"
#include "HTRequest.h"
#include "ServerTestUtil.h"

namespace {

// Each conversion as "type quality secs secs_per_byte".
std::set<std::string> conversions_of(HTRequest* request) {
    std::set<std::string> out;
    HTList* cur = request->conversions;
    while (auto* p = static_cast<HTPresentation*>(HTList_nextObject(&cur))) {
        char text[200];
        snprintf(text, sizeof text, "%s %g %g %g", atom_name(p->rep), p->quality, p->secs, p->secs_per_byte);
        out.insert(text);
    }
    return out;
}

// Accepted encodings or languages as "name quality", in list order.
std::vector<std::string> accepted(HTList* list) {
    std::vector<std::string> out;
    HTList* cur = list;
    while (auto* node = static_cast<HTAcceptNode*>(HTList_nextObject(&cur)))
        out.push_back(std::string(atom_name(node->atom)) + " " + std::to_string(node->quality).substr(0, 3));
    return out;
}

std::string or_null(const char* s) { return s ? s : "-null-"; }

class ReadRequest : public testing::Test {
protected:
    void SetUp() override {
        config_defaults();
        reset_request_records();
    }
    void TearDown() override {
        if (request_) HTRequest_delete(request_);
        reset_request_records();
        HTTraceFlag = 0;
    }
    HTRequest* Read(const std::string& raw) {
        if (request_) HTRequest_delete(request_);
        reset_request_records();
        request_ = read_raw_request(raw);
        return request_;
    }
    HTRequest* request_ = nullptr;
};

TEST_F(ReadRequest, SplitsTheRequestLineIntoMethodUrlAndProtocol) {
    struct Case {
        const char* raw;
        HTMethod method;
        const char* url;
        const char* protocol;
    };
    const Case cases[] = {
        {"GET /\r\n", METHOD_GET, "/", nullptr},
        {"GET /a HTTP/1.0\r\n\r\n", METHOD_GET, "/a", "HTTP/1.0"},
        {"GET  \t/x\t \thttp/1.0\n\n", METHOD_GET, "/x", "http/1.0"},
        {"GET / FOO/1.0\r\n\r\n", METHOD_GET, "/", nullptr},
        {"get / HTTP/1.0\r\n\r\n", METHOD_INVALID, "/", "HTTP/1.0"},
        {"BREW /pot HTTP/1.0\r\n\r\n", METHOD_INVALID, "/pot", "HTTP/1.0"},
        {"POST /cgi HTTP/1.0\r\nContent-Length: 0\r\n\r\n", METHOD_POST, "/cgi", "HTTP/1.0"},
        {"", METHOD_INVALID, nullptr, nullptr},
        // The third word is the version when it begins with "HTTP/" in any
        // case; nothing more is read of it.
        {"GET /index.html HTTP/\r\n\r\n", METHOD_GET, "/index.html", "HTTP/"},
        {"GET /index.html HTTP/1.0junk\r\n\r\n", METHOD_GET, "/index.html", "HTTP/1.0junk"},
        {"GET /index.html HTTP/x.y\r\n\r\n", METHOD_GET, "/index.html", "HTTP/x.y"},
        {"GET /index.html Http/1.0\r\n\r\n", METHOD_GET, "/index.html", "Http/1.0"},
        {"GET /index.html HTTPX/1.0\r\n\r\n", METHOD_GET, "/index.html", nullptr},
        // One empty line before the request line is passed over, one only.
        {"\r\nGET /a HTTP/1.0\r\nX-A: 1\r\n\r\n", METHOD_GET, "/a", "HTTP/1.0"},
        {"\nHEAD /b HTTP/1.0\n\n", METHOD_HEAD, "/b", "HTTP/1.0"},
        {"\r\nGET /\r\n", METHOD_GET, "/", nullptr},
    };
    for (const Case& c : cases) {
        HTRequest* r = Read(c.raw);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->method, c.method) << c.raw;
        EXPECT_EQ(or_null(HTReq.url), or_null(c.url)) << c.raw;
        EXPECT_EQ(or_null(HTReq.clientProtocol), or_null(c.protocol)) << c.raw;
        EXPECT_EQ(HTRequestRefusal(), nullptr) << c.raw;
    }
    Read("GET /a HTTP/1.0 extra\r\n\r\n");
    EXPECT_STREQ(HTReq.requestLine, "GET /a HTTP/1.0 extra");
    Read("");
    EXPECT_EQ(HTReq.requestLine, nullptr);
    Read("\r\nGET /a HTTP/1.0\r\nFrom: a\r\n\r\n");
    EXPECT_STREQ(HTReq.requestLine, "GET /a HTTP/1.0");
    EXPECT_EQ(hbuf_forwards(HT_FIELD_FROM), YES);
    EXPECT_EQ(hbuf_forwards(HT_FIELD_REFERER), NO);
}

TEST_F(ReadRequest, ARequestLineThatHidesItsProtocolWordIsRefusedWithAStatusLine) {
    // The line is never read as a peer would read it, so its version is
    // unknown: the refusal goes out as to an HTTP/1.0 client.
    using namespace std::string_literals;
    struct Case {
        std::string raw;
        const char* refusal;
    };
    const char* const nul = "Request line holds a NUL byte";
    const char* const cr = "Request line holds a bare CR";
    const char* const words = "Request line of more than three words";
    const char* const empty = "More than one empty line before the request line";
    const char* const blank = "Blank or TAB before the request line";
    const char* const control = "Method holds a control byte";
    const char* const no_address = "Request line without an address";
    const char* const address_control = "Address holds a control byte";
    const Case cases[] = {
        // Nothing but an empty line comes before the request line.
        {"  \r\nGET /a HTTP/1.0\r\n\r\n", blank},
        {"\t\r\nGET /a HTTP/1.0\r\n\r\n", blank},
        {" GET /a HTTP/1.0\r\n\r\n", blank},
        {"\r\n \r\nGET /a HTTP/1.0\r\n\r\n", blank},
        // A line end inside the method leaves a line of one word.
        {"GE\nT /a HTTP/1.0\r\n\r\n", no_address},
        {"GE\r\nT /a HTTP/1.0\r\n\r\n", no_address},
        {"GET\r\n\r\n", no_address},
        // An empty address leaves the version where the address goes.
        {"GET  HTTP/1.0\r\n\r\n", no_address},
        {"GET HTTP/1.1\r\nHost: h\r\n\r\n", no_address},
        {"HEAD \thttp/1.0\r\n\r\n", no_address},
        // A raw control byte or DEL in the address.
        {"GET /a\x7f" "b HTTP/1.0\r\n\r\n", address_control},
        {"GET /a\x1b[2Jb HTTP/1.0\r\n\r\n", address_control},
        {"GET /a\x0c" "b HTTP/1.1\r\nHost: h\r\n\r\n", address_control},
        {"GET /a\x01\r\n", address_control},
        {"GET http://h/\x1b HTTP/1.0\r\n\r\n", address_control},
        {"G\x01" "ET /a HTTP/1.0\r\n\r\n", control},
        {"GET\x7f /a HTTP/1.0\r\n\r\n", control},
        {"\x1b[2JGET /a\r\n", control},
        {"GET /a\0b HTTP/1.0\r\n\r\n"s, nul},
        {"\0GET / HTTP/1.0\r\n\r\n"s, nul},
        {"GET / HTTP/1.0\0\r\n\r\n"s, nul},
        {"\r\nGET /\0\r\n"s, nul},
        {"GET / HT\rTP/1.0\r\n\r\n", cr},
        {"GET /a\rb HTTP/1.0\r\n\r\n", cr},
        {"GET / \rHTTP/1.0\r\n\r\n", cr},
        {"GET http://h/a b HTTP/1.0\r\n\r\n", words},
        {"HEAD /a HTTP/1.0 extra words here\r\n\r\n", words},
        {"GET /a HTTP/1.0 HTTP/1.0\r\n\r\n", words},
        {"\r\n\r\nGET /a HTTP/1.0\r\n\r\n", empty},
        {"\n\nGET /a HTTP/1.0\n\n", empty},
        {"\r\n\n\r\nGET /a HTTP/1.0\r\n\r\n", empty},
    };
    for (const Case& c : cases) {
        HTRequest* r = Read(c.raw);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->method, METHOD_INVALID) << c.raw;
        EXPECT_EQ(or_null(HTRequestRefusal()), c.refusal) << c.raw;
        EXPECT_EQ(HTRequestRefusalStatus(), 400) << c.raw;
        EXPECT_STREQ(HTReq.clientProtocol, "HTTP/1.0") << c.raw;
    }
}

TEST_F(ReadRequest, NullInputGivesNoRequest) { EXPECT_EQ(HTReadRequest(nullptr), nullptr); }

TEST_F(ReadRequest, AnHttp09ClientGetsTheFourConversionsAndNoHeadersAreRead) {
    const std::set<std::string> four = {"*/* 1e-05 0 0", "application/octet-stream 0.7 0 0",
                                        "kiv/source 0.7 0 0", "text/html 1 0 0", "text/plain 1 0 0"};
    HTRequest* r = Read("GET /\r\n");
    EXPECT_EQ(conversions_of(r), four);
    // A third word that is no protocol: the header lines stay unread.
    r = Read("GET / FOO/1.0\r\nAccept: image/gif\r\nUser-Agent: x\r\n\r\n");
    EXPECT_EQ(conversions_of(r), four);
    EXPECT_EQ(HTReq.userAgent, nullptr);
    EXPECT_TRUE(HTList_isEmpty(hbuf_lines()));
}

TEST_F(ReadRequest, ReadsTheHeaderFieldsTheServerActsOn) {
    HTRequest* r = Read(
        "POST /doc HTTP/1.0\r\n"
        "Accept: text/html;q=0.5;mxb=1000, image/gif\r\n"
        "Accept-Language: en;q=0.5\r\n"
        "accept-language: de, fr;q=0.1\r\n"
        "Accept-Encoding: X-GZIP;q=0.3\r\n"
        "User-Agent: first\r\n"
        "User-Agent:   Second/2.0 (folded\r\n"
        "\t continued)  \r\n"
        "Referer:  http://there/page  \r\n"
        "From: \t someone@there \r\n"
        "Authorization: Basic dXNlcjpwdw==\r\n"
        "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
        "Pragma: x-other, No-Cache\r\n"
        "Content-Type: text/plain; charset=x\r\n"
        "Content-Length: 3000000000 \r\n"
        "Charge-To: account\r\n"
        "\r\n"
        "body that is not read");
    EXPECT_EQ(r->method, METHOD_POST);
    EXPECT_EQ(conversions_of(r), (std::set<std::string>{"*/* 1e-05 0 0", "text/html 0.5 0 1000",
                                                        "image/gif 1 0 0", "text/plain 1 0 0"}));
    EXPECT_EQ(accepted(r->languages), (std::vector<std::string>{"fr 0.1", "de 1.0", "en 0.5"}));
    EXPECT_EQ(accepted(r->encodings), (std::vector<std::string>{"x-gzip 0.3"}));
    EXPECT_STREQ(HTReq.userAgent, "Second/2.0 (folded\t continued)");
    EXPECT_STREQ(HTReq.referer, "http://there/page");
    EXPECT_STREQ(r->from, "someone@there");
    EXPECT_STREQ(r->authorization, "Basic dXNlcjpwdw==");
    EXPECT_EQ(r->auth_scheme, HTAA_BASIC);
    EXPECT_STREQ(HTReq.authParams, "dXNlcjpwdw==");
    EXPECT_EQ(HTReq.ifModifiedSince, 784111777);
    EXPECT_EQ(HTReq.noCache, YES);
    EXPECT_STREQ(atom_name(r->content_type), "text/plain;");
    EXPECT_EQ(r->content_length, 3000000000LL);

    // Every line is kept as read, continuation joined.
    std::vector<std::string> kept;
    HTList* cur = hbuf_lines();
    while (auto* e = static_cast<HbufEntry*>(HTList_nextObject(&cur))) kept.push_back(e->line);
    ASSERT_EQ(kept.size(), 14u);
    EXPECT_EQ(kept[0], "Accept: text/html;q=0.5;mxb=1000, image/gif");
    EXPECT_EQ(kept[6], "Referer:  http://there/page  ");
    EXPECT_EQ(kept[13], "Charge-To: account");
}

TEST_F(ReadRequest, AcceptItemsAreLowerCasedAndBlanksAroundSeparatorsSkipped) {
    struct Case {
        const char* accept;
        std::set<std::string> want;
    };
    const Case cases[] = {
        {"TEXT/HTML ; q=0.5 , image/gif", {"text/html 0.5 0 0", "image/gif 1 0 0", "text/plain 1 0 0"}},
        {"text/html\t;\tq=0.5\t,\timage/gif", {"text/html 0.5 0 0", "image/gif 1 0 0", "text/plain 1 0 0"}},
        {"kiv/source", {"*/* 1 0 0", "text/html 1 0 0", "text/plain 1 0 0"}},
        {"image/gif; q = 0.2 ; mxs=3; level=1; junk; q=x",
         {"image/gif 0.2 3 0", "text/html 1 0 0", "text/plain 1 0 0"}},
        // An empty element is passed over, as RFC 9110 has it; the list goes on.
        {"text/plain, , image/png", {"text/plain 1 0 0", "image/png 1 0 0", "text/html 1 0 0"}},
        // A ',' in a quoted parameter ends no element.
        {"text/html;x=\"a,b\";q=0", {"text/html 0 0 0", "text/plain 1 0 0"}},
    };
    for (const Case& c : cases) {
        HTRequest* r = Read(std::string("GET / HTTP/1.0\r\nAccept: ") + c.accept + "\r\n\r\n");
        std::set<std::string> want = c.want;
        want.insert("*/* 1e-05 0 0");
        EXPECT_EQ(conversions_of(r), want) << c.accept;
    }
}

// A field is the field of its whole name: one whose name merely begins like
// it is another, which a peer would not take for it either.
TEST_F(ReadRequest, FieldsMatchByTheirWholeName) {
    HTRequest* r = Read(
        "GET http://h/x HTTP/1.0\r\nContent-Types: a/b\r\nContent-Length-Foo: 12\r\nTransfer-Encoding-X: chunked\r\n"
        "Accepts: image/gif\r\nAuthorization-X: Basic dXNlcjpwdw==\r\nUser-Agents: ua\r\nFroms: f\r\n"
        "Referers: r\r\nIf-Modified-Since-Never: Sun, 06 Nov 1994 08:49:37 GMT\r\nPragma-X: no-cache\r\n"
        "User-Agent-Extra: extra\r\nHost-Name: n\r\nHost: h\r\n\r\n");
    EXPECT_EQ(HTRequestRefusal(), nullptr);
    EXPECT_EQ(r->content_type, nullptr);
    EXPECT_EQ(r->content_length, 0);
    EXPECT_EQ(conversions_of(r).count("image/gif 1 0 0"), 0u);
    EXPECT_EQ(r->authorization, nullptr);
    EXPECT_EQ(HTReq.userAgent, nullptr);
    EXPECT_EQ(r->from, nullptr);
    EXPECT_EQ(HTReq.referer, nullptr);
    EXPECT_EQ(HTReq.ifModifiedSince, 0);
    EXPECT_EQ(HTReq.noCache, NO);
    EXPECT_EQ(HTList_count(hbuf_lines()), 13);
    // Through the proxy they go on as they came, and the proxy's own
    // If-Modified-Since and User-Agent are made of nothing of theirs.
    HTOwnedString forwarded(proxy_request_headers(r));
    const std::string text = forwarded.get();
    EXPECT_EQ(text.find("If-Modified-Since: "), std::string::npos) << text;
    EXPECT_NE(text.find("If-Modified-Since-Never: Sun, 06 Nov 1994 08:49:37 GMT\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("User-Agent-Extra: extra\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Host-Name: n\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Host: h"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nUser-Agent: Proxy gateway "), std::string::npos) << text;
    // A script sees the fields the server did not take as variables of their own.
    HTList* vars = cgi_header_vars();
    std::set<std::string> names;
    HTList* cur = vars;
    while (auto* var = static_cast<char*>(HTList_nextObject(&cur))) {
        names.insert(std::string(var, strcspn(var, "=")));
        free(var);
    }
    HTList_delete(vars);
    EXPECT_EQ(names.count("HTTP_CONTENT_LENGTH_FOO"), 1u);
    EXPECT_EQ(names.count("HTTP_AUTHORIZATION_X"), 1u);

    r = Read("GET / HTTP/1.0\r\nAuthorization: Basic\r\n\r\n");
    EXPECT_EQ(r->auth_scheme, HTAA_BASIC);
    EXPECT_STREQ(HTReq.authParams, "");
}

TEST_F(ReadRequest, BodiesFramedOtherThanByOneDecimalLengthAreRefused) {
    struct Case {
        std::string raw;
        int status;            // of the refusal; 0: read whole
        long long length;      // the body's length when read whole
    };
    const std::string line = "POST /cgi HTTP/1.0\r\n";
    const Case cases[] = {
        {line + "Content-Length: 5 \r\n", 0, 5},
        {line + "Content-Length:\t007\r\n", 0, 7},
        {line + "Content-Length: 0\r\n", 0, 0},
        {line + "Content-Length: 9223372036854775807\r\n", 0, 9223372036854775807LL},
        {line + "Content-Length: -1\r\n", 400, 0},
        {line + "Content-Length: +5\r\n", 400, 0},
        {line + "Content-Length:  5 junk\r\n", 400, 0},
        {line + "Content-Length: 5abc\r\n", 400, 0},
        {line + "Content-Length: 5 5\r\n", 400, 0},
        {line + "Content-Length: 5,5\r\n", 400, 0},
        {line + "Content-Length: 3, 4\r\n", 400, 0},
        {line + "Content-Length: 0x5\r\n", 400, 0},
        {line + "Content-Length: \r\n", 400, 0},
        {line + "Content-Length: 9223372036854775808\r\n", 400, 0},
        {line + "Content-Length: 18446744073709551621\r\n", 400, 0},
        {line + "Transfer-Encoding: chunked\r\n", 501, 0},
        {line + "transfer-encoding: identity\r\n", 501, 0},
        {line + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", 400, 0},
        {line + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", 400, 0},
        {"POST /a\rb HTTP/1.0\r\n", 400, 0},
        {"POST /cgi HTTP/1.0\r\r\n", 400, 0},
        {"GET /a\rb\r\n", 400, 0},
        // A body that comes without a length cannot be told from what
        // follows it; GET and HEAD take none.
        {"POST /cgi HTTP/1.0\r\n", 400, 0},
        {"PUT /doc HTTP/1.0\r\nContent-Type: text/plain\r\n", 400, 0},
        {"CHECKIN /doc HTTP/1.0\r\n", 400, 0},
        {"POST /cgi\r\n", 400, 0},
        {"PUT /doc HTTP/1.0\r\nContent-Length: 0\r\n", 0, 0},
        {"GET /doc HTTP/1.0\r\nContent-Length: 5\r\n", 400, 0},
        {"HEAD http://h/doc HTTP/1.0\r\nContent-Length: 1\r\n", 400, 0},
        {"GET /doc HTTP/1.0\r\nContent-Length: 0\r\n", 0, 0},
        {"DELETE /doc HTTP/1.0\r\n", 0, 0},
    };
    for (const Case& c : cases) {
        HTRequest* r = Read(c.raw + "\r\n");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(HTRequestRefusalStatus(), c.status) << c.raw;
        EXPECT_EQ(HTRequestRefusal() != nullptr, c.status != 0) << c.raw;
        if (c.status) {
            EXPECT_EQ(r->method, METHOD_INVALID) << c.raw;
        } else {
            EXPECT_EQ(r->content_length, c.length) << c.raw;
        }
    }
}

TEST_F(ReadRequest, AHeaderSectionSplitAcrossReadsReadsTheSame) {
    const std::string raw = "GET /x HTTP/1.0\r\nUser-Agent: a\r\n b\r\nReferer: r\r\n\r\n";
    for (const Pieces& pieces : every_split(raw)) {
        if (request_) HTRequest_delete(request_);
        reset_request_records();
        request_ = read_raw_request(pieces);
        EXPECT_STREQ(HTReq.userAgent, "a b");
        EXPECT_STREQ(HTReq.referer, "r");
        EXPECT_STREQ(HTReq.clientProtocol, "HTTP/1.0");
    }
}

TEST_F(ReadRequest, LinesAndHeaderSectionsBeyondTheBoundsAreRefused) {
    const std::string line = "GET / HTTP/1.0\r\n";
    auto field = [](size_t length) { return "X: " + std::string(length - 3, 'a') + "\r\n"; };
    // Header lines of 8000 bytes: how many fit into the section's bound.
    const size_t per_line = 8000 + 2;
    const size_t fitting = HT_MIME_MAX_HEADER / per_line;
    std::string full_section;
    for (size_t i = 0; i < fitting; ++i) full_section += field(8000);
    const size_t room = HT_MIME_MAX_HEADER - full_section.size();
    struct Case {
        std::string raw;
        const char* refusal;  // NULL: read whole
    };
    const Case cases[] = {
        {"GET /" + std::string(HT_MAX_REQUEST_LINE - 5, 'a') + "\r\n", nullptr},
        {"GET /" + std::string(HT_MAX_REQUEST_LINE - 4, 'a') + "\r\n", "Request line too long"},
        {"GET /" + std::string(70000, 'a') + "\r\n", "Request line too long"},
        {line + field(HT_MAX_REQUEST_LINE) + "\r\n", nullptr},
        {line + field(HT_MAX_REQUEST_LINE + 1) + "\r\n", "Header line too long"},
        {line + "X: a\r\n" + std::string(5000, ' ') + "b\r\n" + " " + std::string(5000, 'c') + "\r\n\r\n",
         "Header line too long"},
        {line + field(70000) + "\r\n", "Header line too long"},
        {line + full_section + field(room - 2) + "\r\n", nullptr},
        {line + full_section + field(room - 1) + "\r\n", "Header section too long"},
        {line + full_section + full_section + "\r\n", "Header section too long"},
    };
    for (const Case& c : cases) {
        HTRequest* r = Read(c.raw);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(or_null(HTRequestRefusal()), or_null(c.refusal)) << c.raw.size();
        if (c.refusal) {
            EXPECT_EQ(r->method, METHOD_INVALID) << c.raw.size();
        }
        // What is kept never passes the bound.
        int kept = 0;
        HTList* cur = hbuf_lines();
        while (auto* e = static_cast<HbufEntry*>(HTList_nextObject(&cur))) kept += static_cast<int>(strlen(e->line)) + 2;
        EXPECT_LE(kept, HT_MIME_MAX_HEADER);
    }
}

TEST_F(ReadRequest, HeaderLinesTheServerCouldReadApartFromAPeerAreRefused) {
    const std::string line = "GET / HTTP/1.0\r\n";
    struct Case {
        std::string fields;
        const char* refusal;  // NULL: read whole
    };
    const char* const bad_name = "Header field name holds a character that names may not hold";
    const Case cases[] = {
        {"X!#$%&'*+-.^_`|~09: v\r\nX-Free: caf\xc3\xa9 = a: b\r\n", nullptr},
        // A line that holds no field would reach an origin or a script as
        // something each reads its own way.
        {"X-A: 1\r\nno colon here\r\nX-B: 2\r\n", "Header line without a colon"},
        {"JustText\r\n", "Header line without a colon"},
        {"Foo=Bar: x\r\n", bad_name},
        {"Foo Bar: x\r\n", bad_name},
        {"Foo : x\r\n", bad_name},
        {"Fo\x01o: x\r\n", bad_name},
        {"Caf\xc3\xa9: x\r\n", bad_name},
        {": x\r\n", "Header field without a name"},
        {"X-A: a\rb\r\n", "Header line holds a bare CR"},
        {"X-A: a\r\r\n", "Header line holds a bare CR"},
        {std::string("X-A: a\0b\r\n", 10), "Header line holds a NUL byte"},
        {std::string("X-A: a\r\n\0X-B: b\r\n", 17), "Header line holds a NUL byte"},
        // A line of blanks would end the section for one reader and continue
        // a field for another; a continuation needs a field before it.
        {"X-A: a\r\n \t\r\nX-B: b\r\n", "Header line holds nothing but blanks"},
        {" X-A: a\r\n", "Header line continues no field"},
        {"X-A: a\r\n\tb\r\nX-B: c\r\n", nullptr},
        {"Content-Length: 0\r\ncontent-length: 00\r\n", nullptr},
        {"Content-Length: 5\r\nContent-Length: 6\r\n", "Conflicting Content-Length lines"},
        // Two hosts: a peer may answer for the other site.
        {"Host: a\r\nHost: a\r\n", "Two Host fields"},
        {"Host: a\r\nhost: b\r\n", "Two Host fields"},
        {"Host: a\r\nX-Host: b\r\nHost-X: c\r\n", nullptr},
        // A Host that names no host.
        {"Host: a b\r\n", "Host field names no host"},
        {"Host: :80\r\n", "Host field names no host"},
        {"Host: u@h\r\n", "Host field names no host"},
        {"Host: h/p\r\n", "Host field names no host"},
        {"Host: h:0\r\n", "Host field names no host"},
        {"Host: h:8x\r\n", "Host field names no host"},
        {"Host: h:1:2\r\n", "Host field names no host"},
        {"Host: h_\\x\r\n", "Host field names no host"},
        {"Host: www.Example.org:8080 \r\n", nullptr},
        {"Host: 127.0.0.1\r\n", nullptr},
        {"Host: [::1]:80\r\n", nullptr},
        {"Host:\r\n", nullptr},
        // Two dates: the server would answer by one and a peer by the other.
        {"If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n",
         "Two If-Modified-Since fields"},
        {"If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\nif-modified-since: x\r\n",
         "Two If-Modified-Since fields"},
        {"If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\nIf-Modified-Since-X: y\r\n", nullptr},
        // A control byte in a value: a peer may end the line there, or show it.
        {"X-A: a\x01" "b\r\n", "Header field value holds a control byte"},
        {"User-Agent: a\x1b[31mred\r\n", "Header field value holds a control byte"},
        {"X-A: a\x7f\r\n", "Header field value holds a control byte"},
        {"X-A: a\r\n\tb\x0c\r\n", "Header field value holds a control byte"},
        {"Content-Length: 5\r\nContent-length: 05\r\nContent-Length: 6\r\n", "Conflicting Content-Length lines"},
        // Two credentials or two types: the server would act on one, and a
        // script or a peer behind it might take the other.
        {"Authorization: Basic YTpi\r\nAuthorization: Basic Yzpk\r\n", "Two Authorization fields"},
        {"Authorization: Basic YTpi\r\nauthorization: Basic YTpi\r\n", "Two Authorization fields"},
        {"Content-Type: text/plain\r\nContent-Type: text/html\r\n", "Two Content-Type fields"},
        {"content-type: text/plain\r\nCONTENT-TYPE: text/plain\r\n", "Two Content-Type fields"},
        {"Content-Type: text/plain\r\nContent-Types: x\r\nAuthorization-X: y\r\nAuthorization: Basic YTpi\r\n",
         nullptr},
    };
    for (const Case& c : cases) {
        HTRequest* r = Read(line + c.fields + "\r\n");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(or_null(HTRequestRefusal()), or_null(c.refusal)) << c.fields;
        EXPECT_EQ(r->method, c.refusal ? METHOD_INVALID : METHOD_GET) << c.fields;
    }
}

TEST_F(ReadRequest, ScannersCutWordsAndItems) {
    char line[] = "  GET \t /x  HTTP/1.0 ";
    char* cursor = line;
    EXPECT_STREQ(next_word(&cursor), "GET");
    EXPECT_STREQ(next_word(&cursor), "/x");
    EXPECT_STREQ(next_word(&cursor), "HTTP/1.0");
    EXPECT_STREQ(next_word(&cursor), "");
    char* none = nullptr;
    EXPECT_EQ(next_word(&none), nullptr);
    EXPECT_EQ(next_word(nullptr), nullptr);

    char list[] = " a ;b\t, c ";
    cursor = list;
    char sep = 'x';
    EXPECT_STREQ(next_list_item(&cursor, &sep), "a");
    EXPECT_EQ(sep, ';');
    EXPECT_STREQ(next_list_item(&cursor, &sep), "b");
    EXPECT_EQ(sep, ',');
    EXPECT_STREQ(next_list_item(&cursor, &sep), "c");
    EXPECT_EQ(sep, '\0');
    EXPECT_STREQ(next_list_item(&cursor, &sep), "");

}

// The elements of an Accept-style list, read by the one list reader: a ','
// or ';' inside a quoted string is no separator, and an empty element is
// passed over with its parameters.
TEST_F(ReadRequest, AcceptListsKeepQuotedStringsWhole) {
    struct Want {
        const char* name;
        float q;
    };
    struct Case {
        const char* value;
        std::vector<Want> want;
    };
    const Case cases[] = {
        {"text/html;x=\"a,b\";q=0", {{"text/html", 0.0f}}},
        {"text/html;x=\"a;q=1\";q=0, text/plain", {{"text/html", 0.0f}, {"text/plain", 1.0f}}},
        {"text/html;x=\"a\\\",b\";q=0.5", {{"text/html", 0.5f}}},
        {"Text/HTML ; q=0.2 ,image/gif", {{"text/html", 0.2f}, {"image/gif", 1.0f}}},
        {";q=1, a/b", {{"a/b", 1.0f}}},
        {", ,a/b;;q=0.3,", {{"a/b", 0.3f}}},
        {"a/b;q=\"0\"", {{"a/b", 1.0f}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        const std::vector<HTAcceptItem> got = accept_items(c.value);
        ASSERT_EQ(got.size(), c.want.size()) << c.value;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, c.want[i].name) << c.value;
            EXPECT_EQ(got[i].quality, c.want[i].q) << c.value;
        }
    }
}

// A weight is "0" with up to three decimals or "1" with up to three zeros;
// a value of any other form is passed over as an unknown parameter is, and
// the item keeps its quality of 1. So are mxs and mxb, when they are no
// plain decimal numbers.
TEST_F(ReadRequest, WeightsAreReadByTheirGrammar) {
    struct Case {
        const char* params;
        float q, mxs, mxb;
    };
    const Case cases[] = {
        {"q=0", 0.0f, 0, 0},
        {"q=0.", 0.0f, 0, 0},
        {"q=0.5", 0.5f, 0, 0},
        {"q=0.001", 0.001f, 0, 0},
        {"q=0.999", 0.999f, 0, 0},
        {"Q=0.25", 0.25f, 0, 0},
        {"q=1", 1.0f, 0, 0},
        {"q=1.", 1.0f, 0, 0},
        {"q=1.000", 1.0f, 0, 0},
        {"q=0.2;q=0.3", 0.3f, 0, 0},
        {"q=0.2;q=nan", 0.2f, 0, 0},
        // Not weights.
        {"q=nan", 1.0f, 0, 0},
        {"q=NaN", 1.0f, 0, 0},
        {"q=inf", 1.0f, 0, 0},
        {"q=infinity", 1.0f, 0, 0},
        {"q=1e-1", 1.0f, 0, 0},
        {"q=0.5e0", 1.0f, 0, 0},
        {"q=5E-1", 1.0f, 0, 0},
        {"q=-0", 1.0f, 0, 0},
        {"q=+0.5", 1.0f, 0, 0},
        {"q=-1", 1.0f, 0, 0},
        {"q=.5", 1.0f, 0, 0},
        {"q=00.5", 1.0f, 0, 0},
        {"q=0.1234", 1.0f, 0, 0},
        {"q=1.001", 1.0f, 0, 0},
        {"q=1.0000", 1.0f, 0, 0},
        {"q=2", 1.0f, 0, 0},
        {"q=0x1", 1.0f, 0, 0},
        {"q=0.5x", 1.0f, 0, 0},
        {"q=", 1.0f, 0, 0},
        // mxs and mxb: decimal numbers.
        {"mxs=3;mxb=1000", 1.0f, 3, 1000},
        {"mxs=2.5", 1.0f, 2.5f, 0},
        {"mxs=nan;mxb=inf", 1.0f, 0, 0},
        {"mxs=1e3;mxb=-5", 1.0f, 0, 0},
        {"mxb=1e99999", 1.0f, 0, 0},
    };
    for (const Case& c : cases) {
        const std::vector<HTAcceptItem> got = accept_items(std::string("a/b;") + c.params);
        ASSERT_EQ(got.size(), 1u) << c.params;
        EXPECT_EQ(got[0].name, "a/b") << c.params;
        EXPECT_EQ(got[0].quality, c.q) << c.params;
        EXPECT_EQ(got[0].mxs, c.mxs) << c.params;
        EXPECT_EQ(got[0].mxb, c.mxb) << c.params;
    }
}

TEST_F(ReadRequest, CacheControlItemsKeepQuotedStringsWhole) {
    using Items = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* value;
        Items want;
        bool whole;  // every quoted string closed
    };
    const Case cases[] = {
        {"Max-Age=60, PRIVATE", {{"max-age", "60"}, {"private", ""}}, true},
        {"no-cache=\"A, b\", max-age = 5", {{"no-cache", "a, b"}, {"max-age", "5"}}, true},
        {"x=\"a\\\", max-age=0\", no-store", {{"x", "a\\\", max-age=0"}, {"no-store", ""}}, true},
        {"x=\"unended, max-age=0", {{"x", "unended, max-age=0"}}, false},
        {"no-cache=\"x, private", {{"no-cache", "x, private"}}, false},
        {"public,", {{"public", ""}}, true},
        {"", {}, true},
    };
    for (const Case& c : cases) {
        bool whole = !c.whole;
        EXPECT_EQ(cache_control_items(c.value, &whole), c.want) << c.value;
        EXPECT_EQ(whole, c.whole) << c.value;
    }
}

TEST_F(ReadRequest, ProxiedRequestsGetTheClientLinesAndOneUserAgentAtTheEnd) {
    Read("GET http://h/x HTTP/1.0\r\nUser-Agent: Kiv/1\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
         "Accept: */*\r\nAuthorization: Basic dXNlcjpwdw==\r\nPragma: no-cache\r\n\r\n");
    std::string block = take(proxy_request_headers(request_));
    std::string agent = std::string("User-Agent: Kiv/1  via proxy gateway  ") + HTProductName() + "/" +
                        HTProductVersion() + " razuro/" + HTLibraryVersion + "\r\n";
    EXPECT_EQ(block,
              "If-Modified-Since: Sunday, 06-Nov-94 08:49:37 GMT\r\nAccept: */*\r\n"
              "Authorization: Basic dXNlcjpwdw==\r\nPragma: no-cache\r\n" +
                  agent);

    // Credentials this server checked itself stay here.
    HTAACredentials user{HTAA_BASIC, const_cast<char*>("user"), const_cast<char*>("pw")};
    HTReq.user = &user;
    block = take(proxy_request_headers(request_));
    EXPECT_EQ(block.find("Authorization"), std::string::npos) << block;
    HTReq.user = nullptr;

    Read("GET http://h/x HTTP/1.0\r\n\r\n");
    block = take(proxy_request_headers(request_));
    EXPECT_EQ(block, std::string("User-Agent: Proxy gateway ") + HTProductName() + "/" + HTProductVersion() +
                         " razuro/" + HTLibraryVersion + "\r\n");
}

TEST_F(ReadRequest, ProxiedRequestsKeepPerConnectionFieldsOnTheirHop) {
    struct Case {
        const char* fields;  // the client's header lines
        const char* kept;    // what goes on to the origin before the User-Agent line
    };
    const Case cases[] = {
        {"Connection: Keep-Alive\r\nAccept: */*\r\n", "Accept: */*\r\n"},
        {"Proxy-Connection: keep-alive\r\nKeep-Alive: 300\r\nTE: trailers\r\nTrailer: X-Sum\r\n"
         "Upgrade: h2c\r\nProxy-Authorization: Basic dXNlcjpwdw==\r\nTransfer-Encoding: chunked\r\n"
         "Accept: text/html\r\n",
         "Accept: text/html\r\n"},
        // the fields that Connection names, whatever their case and blanks
        {"X-Trace: 1\r\nConnection: close, x-trace ,Accept-Language\r\nAccept-Language: de\r\n"
         "X-Other: 2\r\n",
         "X-Other: 2\r\n"},
        {"connection:\tx-a \r\nX-A: 1\r\nX-AB: 2\r\n", "X-AB: 2\r\n"},
    };
    for (const Case& c : cases) {
        Read(std::string("GET http://h/x HTTP/1.0\r\n") + c.fields + "\r\n");
        std::string block = take(proxy_request_headers(request_));
        EXPECT_EQ(block.substr(0, block.find("User-Agent: ")), c.kept) << c.fields;
    }
}

std::vector<std::string> take_vars(HTList* list) {
    std::vector<std::string> out;
    HTList* cur = list;
    while (auto* s = static_cast<char*>(HTList_nextObject(&cur))) {
        out.push_back(s);
        free(s);
    }
    HTList_delete(list);
    return out;
}

TEST_F(ReadRequest, ScriptVariablesJoinRepeatedFieldsAndLeaveOutWhatMustNotReachAScript) {
    Read("POST /cgi HTTP/1.0\r\nX-Foo: 1\r\nContent-Type: text/plain\r\nx-foo:\t 2\r\n"
         "Content-Length: 5\r\nAuthorization: Basic dXNlcjpwdw==\r\nProxy: http://evil:1/\r\n"
         "User-Agent: K\r\n\r\n");
    HTAACredentials user{HTAA_BASIC, const_cast<char*>("user"), const_cast<char*>("pw")};
    HTReq.user = &user;
    EXPECT_EQ(take_vars(cgi_header_vars()), (std::vector<std::string>{"HTTP_USER_AGENT=K", "HTTP_X_FOO=1, 2"}));
    EXPECT_TRUE(take_vars(cgi_header_vars()).empty());  // the marks are used up
    HTReq.user = nullptr;

    // Credentials never reach a script, whether checked or not.
    Read("GET /cgi HTTP/1.0\r\nAuthorization: Basic abc\r\nproxy-authorization: Basic def\r\n\r\n");
    EXPECT_TRUE(take_vars(cgi_header_vars()).empty());

    // A name makes its variable once, its values joined; a name that holds
    // '_' makes none, so it never meets the one spelt with '-'.
    Read("GET /cgi HTTP/1.0\r\nFoo-Bar: 1\r\nX: y\r\nfoo_bar: 2\r\nFOO-bar: 3\r\nX_Y: z\r\n\r\n");
    EXPECT_EQ(take_vars(cgi_header_vars()), (std::vector<std::string>{"HTTP_X=y", "HTTP_FOO_BAR=1, 3"}));
}

TEST_F(ReadRequest, ThousandsOfFieldNamesEachMakeTheirOwnVariable) {
    // 3,000 names, each twice: first as n-i, then, in the reverse order, as
    // N-i. (bench/cgi_header_names.sh shows the time this takes.)
    constexpr int kNames = 3000;
    std::string request = "GET /cgi HTTP/1.0\r\n";
    for (int i = 0; i < kNames; ++i) request += "n-" + std::to_string(i) + ":a\r\n";
    for (int i = kNames - 1; i >= 0; --i) request += "N-" + std::to_string(i) + ":b\r\n";
    Read(request + "\r\n");
    std::vector<std::string> want;
    for (int i = kNames - 1; i >= 0; --i) want.push_back("HTTP_N_" + std::to_string(i) + "=a, b");
    EXPECT_EQ(take_vars(cgi_header_vars()), want);
}

TEST_F(ReadRequest, TracesNeverShowCredentials) {
    HTTraceFlag = 1;
    HTDaemon.veryVerbose = YES;
    testing::internal::CaptureStderr();
    request_ = read_raw_request("GET / HTTP/1.0\r\nAuthorization: Basic c2VjcmV0OnNlY3JldA==\r\n"
                                "proxy-authorization: Basic cHJveHk6cHc=\r\nX-Ctl: a\x1b]0;b\r\n\r\n");
    std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_NE(trace.find("Request..... GET / HTTP/1.0"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("c2VjcmV0"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("cHJveHk6"), std::string::npos) << trace;
    EXPECT_EQ(trace.find('\x1b'), std::string::npos) << trace;
}

}  // namespace
