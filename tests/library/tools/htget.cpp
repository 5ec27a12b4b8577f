// htget: a small client on the library for the end-to-end tests and the
// benchmarks. It loads each address with a request of its own, in turn, and
// writes what arrives to a file; the user dialogue answers from its options.
// What the library asked goes to standard error, one line each; after each
// load a line says how the load ended the output stream ("stream: free",
// "stream: abort", or "stream: left" when the load left it to htget), then
// the load's result and its error stack: oldest first as
// "error ELEMENT SEVERITY WHERE PARAMETER", newest first as
// "error: MESSAGE: PARAMETER".
//
//   htget [options] address...
//     -o FILE     where the documents go (default standard output)
//     -O FORMAT   the output format (default "*/*", the body as it came)
//     -A TYPE[=Q] the request accepts TYPE for presentation (-G: every request)
//     -R ADDRESS  the referring document
//     -F ADDRESS  send a From line with this mail address
//     -m METHOD   the method (GET, HEAD, POST...)
//     -u USER -p PASSWORD  what the password dialogue answers; -y: retry after a failure
//     -a ACCOUNT  what the prompt for an (FTP) account answers
//     -P FILE     proxy mode: send the header lines of FILE and forward
//     -l LENGTH   bytes of request body from standard input
//     -N          the program gives no product name or version
//     -t          trace everything
// Exit status 0 when every load succeeded.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HTAccess.h"
#include "HTAnchor.h"
#include "HTError.h"
#include "HTFWriter.h"
#include "HTFile.h"
#include "HTFormat.h"
#include "HTHostHooks.h"
#include "HTList.h"
#include "HTMLGen.h"
#include "HTTCP.h"
#include "HTUtils.h"

namespace {

const char* user_answer = nullptr;
const char* password_answer = nullptr;
const char* account_answer = nullptr;
BOOL confirm_answer = NO;
bool no_product = false;

// Text as one safe line for standard error.
std::string shown(const char* text) { return text ? HTVisible(text) : "(null)"; }

// Passes everything to the file writer and says on standard error how the
// load ended it.
class EndReporter final : public HTStream {
public:
    explicit EndReporter(HTStream* target) : target_(target) {}
    const char* name() const override { return "EndReporter"; }
    void free() override {
        fprintf(stderr, "stream: %s\n", left_ ? "left" : "free");
        target_->free();
        delete this;
    }
    void abort(int error) override {
        fprintf(stderr, "stream: abort\n");
        target_->abort(error);
        delete this;
    }
    void put_character(char c) override { target_->put_character(c); }
    void put_string(const char* s) override { target_->put_string(s); }
    void write(const char* buffer, int length) override { target_->write(buffer, length); }
    void left() { left_ = true; }

private:
    HTStream* target_;
    bool left_ = false;
};

// "TYPE" or "TYPE=Q" into request or global conversions.
void accept(HTList* list, const char* spec) {
    std::string type = spec;
    float quality = 1.0f;
    size_t eq = type.find('=');
    if (eq != std::string::npos) {
        quality = strtof(type.c_str() + eq + 1, nullptr);
        type.erase(eq);
    }
    HTSetConversion(list, type.c_str(), "kiv/present", HTPassThrough, quality, 0.0f, 0.0f);
}

std::string read_whole(const char* name) {
    std::string text;
    FILE* fp = fopen(name, "rb");
    if (!fp) return text;
    char block[4096];
    size_t n;
    while ((n = fread(block, 1, sizeof block, fp)) > 0) text.append(block, n);
    fclose(fp);
    return text;
}

}  // namespace

void HTAlert(const char* message) { fprintf(stderr, "alert: %s\n", shown(message).c_str()); }
void HTProgress(const char* message) { fprintf(stderr, "progress: %s\n", shown(message).c_str()); }
BOOL HTConfirm(const char* message) {
    fprintf(stderr, "confirm: %s\n", shown(message).c_str());
    return confirm_answer;
}
char* HTPrompt(const char* message, const char* default_reply) {
    fprintf(stderr, "prompt: %s\n", shown(message).c_str());
    const char* reply = account_answer ? account_answer : default_reply;
    return reply ? strdup(reply) : nullptr;
}
char* HTPromptPassword(const char* message) {
    fprintf(stderr, "prompt: %s\n", shown(message).c_str());
    return strdup(password_answer ? password_answer : "");
}
void HTPromptUserAndPassword(const char* message, char** username, char** password) {
    fprintf(stderr, "prompt: %s\n", shown(message).c_str());
    *username = user_answer ? strdup(user_answer) : nullptr;
    *password = password_answer ? strdup(password_answer) : nullptr;
}
BOOL HText_show(HText*) { return YES; }
BOOL HText_showAnchor(HText*, HTChildAnchor*) { return YES; }
// Generated pages (directory listings) go out as HTML text.
HTStructuredStream* HTML_new(HTRequest*, void*, HTAtom*, HTAtom*, HTStream* output_stream) {
    return output_stream ? HTMLGenerator(output_stream) : nullptr;
}
void HTErrorMsg(HTRequest*) {}
void HTSuffixInit() {
    HTSetSuffix("*", "application/octet-stream", "binary", nullptr, 1.0f);
    HTAddType(".txt", "text/plain", "8bit", 1.0f);
    HTAddType(".html", "text/html", "8bit", 1.0f);
    HTAddType(".gif", "image/gif", "binary", 1.0f);
    HTAddType(".bin", "application/octet-stream", "binary", 1.0f);
}
const char* HTProductName() { return no_product ? nullptr : "htget"; }
const char* HTProductVersion() { return no_product ? nullptr : "1.0"; }
const char* HTGetHostName() { return HTTCP_localHostName(nullptr); }

int main(int argc, char** argv) {
    const char* output = nullptr;
    const char* format = "*/*";
    const char* referer = nullptr;
    const char* method = nullptr;
    const char* proxy_headers = nullptr;
    int length = 0;
    HTList* accepts = HTList_new();
    int opt;
    while ((opt = getopt(argc, argv, "o:O:A:G:R:F:m:u:p:a:yP:l:Nt")) != -1) {
        switch (opt) {
        case 'o': output = optarg; break;
        case 'O': format = optarg; break;
        case 'A': HTList_addObject(accepts, optarg); break;
        case 'G':
            if (!HTGlobalConversions) HTGlobalConversions = HTList_new();
            accept(HTGlobalConversions, optarg);
            break;
        case 'R': referer = optarg; break;
        case 'F':
            HTSendFrom = YES;
            HTSetMailAddress(optarg);
            break;
        case 'm': method = optarg; break;
        case 'u': user_answer = optarg; break;
        case 'p': password_answer = optarg; break;
        case 'a': account_answer = optarg; break;
        case 'y': confirm_answer = YES; break;
        case 'P': proxy_headers = optarg; break;
        case 'l': length = atoi(optarg); break;
        case 'N': no_product = true; break;
        case 't': HTTraceFlag = ~0; break;
        default:
            fprintf(stderr, "usage: htget [-o file] [-O format] [-A type[=q]] [-G type[=q]] [-R referer]\n"
                            "             [-F from] [-m method] [-u user -p password] [-a account] [-y]\n"
                            "             [-P headers -l length]\n"
                            "             [-N] [-t] address...\n");
            HTList_delete(accepts);
            return 2;
        }
    }
    FILE* out = output ? fopen(output, "wb") : stdout;
    if (!out) {
        perror(output);
        HTList_delete(accepts);
        return 2;
    }
    static char out_buffer[1 << 20];  // large writes, as other clients make them
    setvbuf(out, out_buffer, _IOFBF, sizeof out_buffer);
    std::string headers;
    if (proxy_headers) {
        headers = read_whole(proxy_headers);
        HTProxyMode = YES;
        HTProxyHeaders = headers.data();
    }
    HTInputSocket* body = length > 0 ? HTInputSocket_new(0) : nullptr;

    bool all_loaded = true;
    for (int i = optind; i < argc; ++i) {
        HTRequest* request = HTRequest_new();
        request->output_format = HTAtom_for(format);
        auto* output = new EndReporter(HTFWriter_new(out, YES));
        request->output_stream = output;
        if (method) request->method = HTMethod_fromName(method);
        if (referer) request->referer = HTAnchor_parent(HTAnchor_findAddress(referer));
        for (int k = HTList_count(accepts) - 1; k >= 0; --k)  // in the order given
            accept(request->conversions, static_cast<const char*>(HTList_objectAt(accepts, k)));
        request->body_input = body;
        request->content_length = length;

        BOOL loaded = HTLoadAbsolute(argv[i], request);
        if (request->output_stream) {  // the loader left it to us
            if (request->output_stream == output) output->left();
            request->output_stream->free();
        }
        request->output_stream = nullptr;
        fprintf(stderr, "load %s: %s\n", shown(argv[i]).c_str(), loaded ? "YES" : "NO");
        // Oldest entry first, by number; then newest first, by message.
        int count = HTList_count(request->error_stack);
        for (int k = count - 1; k >= 0; --k) {
            auto* e = static_cast<HTErrorInfo*>(HTList_objectAt(request->error_stack, k));
            fprintf(stderr, "error %d %d %s %s\n", e->element, e->severity, e->where ? e->where : "-",
                    shown(e->par).c_str());
        }
        for (int k = 0; k < count; ++k) {
            auto* e = static_cast<HTErrorInfo*>(HTList_objectAt(request->error_stack, k));
            fprintf(stderr, "error: %s: %s\n", error_info[e->element].msg, e->par ? shown(e->par).c_str() : "");
        }
        request->body_input = nullptr;
        HTRequest_delete(request);
        if (!loaded) all_loaded = false;
    }
    HTInputSocket_free(body);
    HTList_delete(accepts);
    if (out != stdout) fclose(out);
    else fflush(out);
    return all_loaded ? 0 : 1;
}
