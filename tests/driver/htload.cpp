// htload: loads one address through the library and writes the document to
// standard output (or a file), for the end-to-end tests and the benchmarks.
//
//   htload [-v] [-o FILE] ADDRESS...
//
// Prompts are answered from HTLOAD_USER, HTLOAD_PASSWORD and HTLOAD_ACCOUNT
// and noted on standard error as "prompt: <text>". After the load every
// entry of the error stack, newest first, goes to standard error as
// "error: <message>: <parameter>", after a line that says how the load ended
// the output stream ("stream: free", "stream: abort" or "stream: left"). The addresses are loaded in turn, in one
// process. Exit status 0 when every load succeeded.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "HTAccess.h"
#include "HTAnchor.h"
#include "HTError.h"
#include "HTFWriter.h"
#include "HTFile.h"
#include "HTHostHooks.h"
#include "HTList.h"
#include "HTMLGen.h"
#include "HTUtils.h"

namespace {
// Passes everything to the file writer and says on standard error how the
// load ended it: "stream: free", "stream: abort", or "stream: left" when the
// load left it to the driver.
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

char* answer(const char* variable) {
    const char* value = getenv(variable);
    return value ? strdup(value) : nullptr;
}
void note(const char* kind, const char* message) { fprintf(stderr, "%s: %s\n", kind, message ? message : ""); }
}  // namespace

void HTAlert(const char* message) { note("alert", message); }
void HTProgress(const char*) {}
BOOL HTConfirm(const char* message) {
    note("confirm", message);
    return NO;
}
char* HTPrompt(const char* message, const char* default_reply) {
    note("prompt", message);
    char* reply = answer("HTLOAD_ACCOUNT");
    return reply ? reply : default_reply ? strdup(default_reply) : nullptr;
}
char* HTPromptPassword(const char* message) {
    note("prompt", message);
    return answer("HTLOAD_PASSWORD");
}
void HTPromptUserAndPassword(const char* message, char** username, char** password) {
    note("prompt", message);
    *username = answer("HTLOAD_USER");
    *password = answer("HTLOAD_PASSWORD");
}
BOOL HText_show(HText*) { return NO; }
BOOL HText_showAnchor(HText*, HTChildAnchor*) { return NO; }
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
const char* HTProductName() { return "htload"; }
const char* HTProductVersion() { return "1.0"; }

int main(int argc, char** argv) {
    const char* output = nullptr;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (!strcmp(argv[i], "-v")) {
            HTTraceFlag = HT_TRACE_ALL;
        } else if (!strcmp(argv[i], "-o") && i + 1 < argc) {
            output = argv[++i];
        } else {
            break;
        }
    }
    if (i >= argc) {
        fprintf(stderr, "usage: htload [-v] [-o FILE] ADDRESS...\n");
        return 2;
    }
    FILE* fp = output ? fopen(output, "wb") : stdout;
    if (!fp) {
        perror(output);
        return 2;
    }
    // Large writes, as other clients make them.
    static char output_buffer[1 << 20];
    setvbuf(fp, output_buffer, _IOFBF, sizeof output_buffer);
    int failures = 0;
    for (; i < argc; ++i) {
        HTRequest* request = HTRequest_new();
        request->output_format = HTAtom_for("*/*");
        auto* output = new EndReporter(HTFWriter_new(fp, YES));
        request->output_stream = output;
        request->anchor = HTAnchor_parent(HTAnchor_findAddress(argv[i]));
        int status = HTLoad(request, NO);
        // A load that built no chain leaves the stream to us.
        if (request->output_stream) {
            if (request->output_stream == output) output->left();
            request->output_stream->free();
        }
        HTList* cur = request->error_stack;
        while (auto* info = static_cast<HTErrorInfo*>(HTList_nextObject(&cur)))
            fprintf(stderr, "error: %s: %s\n", error_info[info->element].msg, info->par ? info->par : "");
        if (status != HT_LOADED) ++failures;
        HTRequest_delete(request);
    }
    if (fp != stdout) fclose(fp);
    fflush(stdout);
    return failures ? 1 : 0;
}
