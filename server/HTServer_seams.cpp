// Stand-ins for the server modules that are not built yet: request handling
// and the cache collector. Each is
// weak, so the real module replaces it when it is linked in.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "HTDaemon.h"
#include "HTLog.h"
#include "HTServer.h"
#include "HTWriter.h"

namespace {

// Reads the request's header section (up to the empty line, the end of the
// input or 8 KB) and keeps its first line as the request line.
void read_header_section(int socket) {
    std::string text;
    char buffer[1024];
    while (text.size() < 8192) {
        ssize_t n = read(socket, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        if (!HTReq.requestLine) {
            size_t end = text.find('\n');
            if (end != std::string::npos) {
                std::string line = text.substr(0, end);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                HTReq.requestLine = HTStrDup(line.c_str(), "HTServer_seams", "read_header_section");
                prepare_signal_lines();
            }
        }
        if (text.find("\r\n\r\n") != std::string::npos || text.find("\n\n") != std::string::npos) break;
    }
}

}  // namespace

// Until request handling is built: every request is answered
// "501 Not Implemented" once its header section is read.
__attribute__((weak)) int HTHandle(int socket) {
    HTReq.socket = socket;
    set_input_timeout();
    read_header_section(socket);
    cancel_timeout();

    HTReply.status = 501;
    static const char kReply[] =
        "HTTP/1.0 501 Not Implemented\r\n"
        "Content-Type: text/html\r\n"
        "\r\n"
        "<HTML><HEAD><TITLE>Not Implemented</TITLE></HEAD>\n"
        "<BODY><H1>Not Implemented</H1>\nRequest handling is not built into this server yet.\n"
        "</BODY></HTML>\n";
    set_output_timeout();
    HTStream* out = HTWriter_newNoClose(socket);
    out->write(kReply, static_cast<int>(sizeof kReply - 1));
    out->free();
    cancel_timeout();
    return 0;
}


// Until the collector is built: a run only says so.
__attribute__((weak)) void gc_run() {
    HTTrace(HT_TRACE_ALL, "Gc.......... not built into this server\n");
    HTLog_errorText("Cache garbage collection is not built into this server");
}
