// The one parse of an address (HTAddress_new) against every reader that
// takes parts from it: the server's rules (split_request_url and the
// translation of a proxy request), the connection (HTConnectTarget, which
// HTDoConnect connects to), the request line and Host line the HTTP client
// sends, the name of the copy in the cache, and the password span the logs
// mask. They must agree on host, port, path, type and query; the one
// spelling must read back as the same address; an address the parse
// refuses must reach no rule, no connection and no copy.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "FuzzOracle.h"
#include "HTAAServ.h"
#include "HTAccess.h"
#include "HTCache.h"
#include "HTConfig.h"
#include "HTConfigRules.h"
#include "HTDaemon.h"
#include "HTHandle.h"
#include "HTParse.h"
#include "HTString.h"
#include "HTTP.h"
#include "HTTCP.h"

namespace {

constexpr const char* kCacheRoot = "/nonexistent/fuzz-cache";

void set_up_once() {
    static bool done = false;
    if (done) return;
    done = true;
    HTAppendRule(HT_Pass, "*", nullptr);
    HTSACopy(&HTDaemonSettings.CacheRoot, kCacheRoot);
    HTSACopy(&HTConn.remoteAddr, "127.0.0.1");
}

std::string text_of(const char* s) { return s ? s : "-null-"; }

// What the HTTP client sends for an address: its request line's target and
// its Host line's value ("-none-" without one); false when it sent nothing.
bool sent_request(const char* address, std::string* target, std::string* host) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return false;
    HTRequest* request = HTRequest_new();
    request->method = METHOD_GET;
    HTTPConnection connection{};
    connection.socket = pair[0];
    connection.request = request;
    int written = HTTPSendRequest(request, &connection, address);
    close(pair[0]);
    std::string bytes;
    char block[4096];
    ssize_t n;
    while (written >= 0 && (n = read(pair[1], block, sizeof block)) > 0) bytes.append(block, static_cast<size_t>(n));
    close(pair[1]);
    HTRequest_delete(request);
    if (written < 0) return false;
    size_t blank = bytes.find(' ');
    size_t end = bytes.find(" HTTP/1.0\r\n");
    FUZZ_AGREE(blank != std::string::npos && end != std::string::npos, "a request line");
    *target = bytes.substr(blank + 1, end - blank - 1);
    size_t line = bytes.find("\r\nHost: ");
    *host = line == std::string::npos ? "-none-" : bytes.substr(line + 8, bytes.find("\r\n", line + 2) - line - 8);
    return true;
}

// The address as the rules pass it on to the loader: translated by a rule
// that passes everything. 0 and the translation, or the refusal's status.
int rules_reading(const char* address, std::string* translated) {
    reset_request_state();
    HTReq.url = strdup(address);
    split_request_url();
    HTRequest* request = HTRequest_new();
    request->method = METHOD_GET;
    int status = HTAA_checkRequest(request);
    HTRequest_delete(request);
    if (status == 200 && HTReq.aaStatus == HTAA_OK_GATEWAY && HTReq.translated) *translated = HTReq.translated;
    return status;
}

void check_refused(const std::string& text) {
    FUZZ_AGREE(HTConnectTarget(text.c_str(), 80, nullptr, nullptr) == nullptr, "no connection to a refused address");
    FUZZ_AGREE(cache_file_name(text.c_str()) == nullptr, "no copy of a refused address");
    if (HTSchemeLength(text.c_str(), text.size()) == 0) return;
    std::string translated;
    FUZZ_AGREE(rules_reading(text.c_str(), &translated) == 400, "a refused address is a bad request");
    FUZZ_AGREE(HTReq.translated == nullptr, "no rule runs on a refused address");
    std::string target, host;
    FUZZ_AGREE(!sent_request(text.c_str(), &target, &host), "nothing is sent for a refused address");
}

void check_parsed(const std::string& text, HTAddress* a) {
    // The one spelling reads back as the same address.
    char* whole = HTAddress_string(a, HT_ADDRESS_LOGIN | HT_ADDRESS_TYPE);
    HTAddress* again = HTAddress_new(whole, nullptr);
    FUZZ_AGREE(again != nullptr, "the one spelling parses");
    char* whole_again = HTAddress_string(again, HT_ADDRESS_LOGIN | HT_ADDRESS_TYPE);
    FUZZ_AGREE(strcmp(whole, whole_again) == 0, "the one spelling is idempotent");
    FUZZ_AGREE(text_of(again->host) == text_of(a->host) && HTAddress_port(again) == HTAddress_port(a) &&
                   text_of(again->user) == text_of(a->user) && text_of(again->password) == text_of(a->password) &&
                   text_of(again->type) == text_of(a->type) && text_of(again->query) == text_of(a->query),
               "the one spelling has the same parts");
    free(whole_again);
    free(whole);
    HTAddress_delete(again);

    // The password span is the user information of the parse.
    size_t from = 0, to = 0;
    BOOL span = HTPasswordSpan(text.c_str(), text.size(), &from, &to);
    if (a->host) {
        FUZZ_AGREE(span == (a->password ? YES : NO), "a password span exactly when there is a password");
        FUZZ_AGREE(!span || text.substr(from, to - from) == a->password, "the span is the password");
    }

    const std::string access = text_of(a->access);
    if (!a->host || (access != "http" && access != "ftp" && access != "gopher")) return;
    char* authority_text = HTAddress_authority(a, 0);
    const std::string authority = authority_text;
    free(authority_text);
    const std::string origin = access + "://" + authority;

    // The rules judge the host and port of the parse, and its query apart.
    std::string translated;
    int status = rules_reading(text.c_str(), &translated);
    FUZZ_AGREE(status != 400 || HTReq.aaStatus == HTAA_DOTDOT, "only the path may make a parsed address bad");
    FUZZ_AGREE(HTReq.path && strncmp(HTReq.path, origin.c_str(), origin.size()) == 0 &&
                   (HTReq.path[origin.size()] == '/' || HTReq.path[origin.size()] == '\0'),
               "the rules see the host and port of the parse");
    FUZZ_AGREE(status == 400 || text_of(HTReq.keywords) == text_of(a->query), "the rules see the query apart");
    if (translated.empty()) return;

    // What the rules pass on is the same address.
    HTAddress* t = HTAddress_new(translated.c_str(), nullptr);
    FUZZ_AGREE(t != nullptr, "what the rules pass on parses");
    char* type = a->type ? HTEscapeRaw(a->type, YES) : nullptr;  // passed on escaped
    FUZZ_AGREE(text_of(t->host) == text_of(a->host) && HTAddress_port(t) == HTAddress_port(a) &&
                   text_of(t->type) == text_of(type) && (a->query != nullptr) == (t->query != nullptr),
               "what the rules pass on has the same host, port, type and query");
    free(type);

    // The connection goes to the host and port of the parse.
    unsigned short port = 0;
    char* host = HTConnectTarget(translated.c_str(), static_cast<unsigned short>(HTDefaultPort(a->access)), &port,
                                 nullptr);
    FUZZ_AGREE(host && a->host == std::string(host) && port == HTAddress_port(a), "the connection's host and port");
    free(host);

    // The HTTP client asks the host and port of the parse for its path.
    std::string target, host_line;
    if (access == "http") {
        FUZZ_AGREE(sent_request(translated.c_str(), &target, &host_line), "the request is sent");
        std::string path = *t->path ? t->path : "/";
        if (t->query) path += std::string("?") + t->query;
        FUZZ_AGREE(target == path, "the request path");
        FUZZ_AGREE(host_line == authority, "the Host line");
    }

    // The copy is named by the scheme, host, port and path of the parse.
    char* copy = cache_file_name(translated.c_str());
    // An http login is never passed on; an ftp one is, and keeps no copy.
    if (a->query || t->user || a->type) FUZZ_AGREE(copy == nullptr, "no copy with a query, a login or a type");
    if (copy) {
        std::string host_dir = authority;
        size_t colon = host_dir.rfind(':');
        if (colon != std::string::npos) host_dir[colon] = '-';
        const std::string prefix = std::string(kCacheRoot) + "/" + access + "/" + host_dir + t->path;
        FUZZ_AGREE(std::string(copy).compare(0, prefix.size(), prefix) == 0, "the copy's name");
    }
    free(copy);
    HTAddress_delete(t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    set_up_once();
    // Addresses are C strings: the text up to its first NUL.
    const std::string text = fuzz_text(data, size).c_str();
    HTAddress* a = HTAddress_new(text.c_str(), nullptr);
    if (a)
        check_parsed(text, a);
    else
        check_refused(text);
    HTAddress_delete(a);
    reset_request_state();
    return 0;
}
