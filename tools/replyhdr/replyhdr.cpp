// replyhdr: writes the header section of an HTTP reply for CGI scripts, from
// options naming the header lines; with a status code, a full response head.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "HTString.h"
#include "HTUtils.h"
#include "statustext.h"
#include "timeutil.h"

namespace {

constexpr const char* PROGRAM = "replyhdr";
constexpr const char* VERSION = "1.0";

struct ReplyOptions {
    int status = 0;  // 0: no status line
    char* reason = nullptr;
    char* expires = nullptr;
    char* location = nullptr;
    char* content_type = nullptr;
    char* content_length = nullptr;
    char* content_encoding = nullptr;
    char* content_language = nullptr;
    char* uri = nullptr;
    char* extra = nullptr;
    bool no_date = false;
    bool no_empty_line = false;
};

time_t start_time;

[[noreturn]] void usage() {
    fprintf(stderr, "\n\t\t\t\t\t%s version %s\n", PROGRAM, VERSION);
    fputs("Utility program for generating HTTP response from CGI scripts\n\n", stderr);
    fprintf(stderr, "Usage:\t%s -version\n", PROGRAM);
    fprintf(stderr, "\t%s [-verbose] [-nodate] [-noel] -opt param -opt param ...\n", PROGRAM);
    fputs("  -verbose      Verbose output: trace the reading of times\n"
          "  -nodate       Don't produce Date: header\n"
          "  -noel         Don't print empty line after headers\n"
          "  -status nnn   Give full HTTP response with nnn as status code\n"
          "  -reason xxx   Use xxx reason line instead of default for nnn status\n"
          "  -ct xxx/yyy   Content-Type:\n"
          "  -ce xxx       Content-Encoding: and Content-Transfer-Encoding:\n"
          "  -cl xxx       Content-Language:\n"
          "  -length nnn   Content-Length:\n"
          "  -location url Location:\n"
          "  -uri xxx      URI:\n"
          "  -expires time Expires: how long document will be up-to-date\n\n"
          "  Time is specified as a combination of:\n"
          "\tn secs, n mins, n hours, n days, n weeks, n months, n years\n"
          "  Or:\tnow\tmeaning immediate expiry\n\n"
          "  If there is a header that can't be specified otherwise, use:\n"
          "\t-extra \"xxx: yyy\"\n\n",
          stderr);
    exit(1);
}

[[noreturn]] void error_exit(const char* message, const char* parameter) {
    fprintf(stderr, "\nformsplit error: %s %s\n\n", message, HTVisible(parameter).c_str());
    exit(2);
}

// The HTTP date of start_time plus the time the specifier names.
char* expires_value(const char* specifier) {
    unsigned offset = 0;
    if (strcmp(specifier, "now") != 0) {
        char* spec = nullptr;
        HTSACopy(&spec, specifier);
        HTOwnedString owned(spec);
        if (!parse_time_spec(spec, 1, &offset)) error_exit("Invalid time specifier:", spec);
    }
    const time_t when = start_time + static_cast<time_t>(offset);
    char* text = nullptr;
    HTSACopy(&text, http_time_string(&when));
    return text;
}

// Options with a parameter, matched in this order by their leading characters.
enum ParamOption { STATUS, REASON, EXTRA, EXPIRES, LOCATION, CT, LENGTH, CE, CL, URI, NO_OPTION };
struct Option {
    const char* name;
    int leading;  // characters compared
    ParamOption which;
};
constexpr Option options[] = {
    {"-status", 2, STATUS},  {"-reason", 2, REASON}, {"-extra", 4, EXTRA}, {"-expires", 2, EXPIRES},
    {"-location", 3, LOCATION}, {"-ct", 3, CT},      {"-length", 3, LENGTH}, {"-ce", 3, CE},
    {"-cl", 3, CL},          {"-uri", 2, URI},
};

bool matches(const char* arg, const char* name, int leading) { return strncmp(arg, name, leading) == 0; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A length that reads as a negative number (blanks, '-', a digit).
bool is_negative_number(const char* s) {
    while (*s == ' ' || *s == '\t') s++;
    return s[0] == '-' && is_digit(s[1]);
}

// Scripts and the server pass client data to replyhdr: a line break would
// forge header lines, and another control character (a tab is a blank a
// value may hold) would reach whoever reads them raw, so text that holds one
// ends the run. `where` says what the text is: "parameter of" an option or
// "environment variable".
void refuse_control(const char* text, const char* where, const char* what) {
    if (!text) return;
    if (strpbrk(text, "\r\n")) error_exit((std::string("Line break in the ") + where).c_str(), what);
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            error_exit((std::string("Control character in the ") + where).c_str(), what);
    }
}

// An -extra line is one header field: a name that is a token, then ':'.
void refuse_bad_field(const char* line, const char* option) {
    const char* colon = strchr(line, ':');
    if (!colon) error_exit("No ':' in the header line of", option);
    if (!HTIsToken(line, static_cast<size_t>(colon - line)))
        error_exit("Invalid field name in the header line of", option);
}

void put(std::string& out, const char* format_name, const char* value) {
    if (!value) return;
    out += format_name;
    out += ": ";
    out += value;
    out += "\r\n";
}

}  // namespace

int main(int argc, char** argv) {
    start_time = time(nullptr);
    const char* protocol = getenv("SERVER_PROTOCOL");
    if (!protocol) protocol = "HTTP/1.0";
    const char* server = getenv("SERVER_SOFTWARE");

    if (argc < 2) usage();
    ReplyOptions o;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (strcmp(arg, "-version") == 0) {
            fprintf(stderr, "This is %s, version %s\n", PROGRAM, VERSION);
            exit(0);
        }
        // The options without a parameter.
        if (matches(arg, "-verbose", 2)) {
            HTTraceFlag = 1;
            continue;
        }
        if (matches(arg, "-nodate", 4)) {
            o.no_date = true;
            continue;
        }
        if (matches(arg, "-noel", 4)) {
            o.no_empty_line = true;
            continue;
        }
        ParamOption which = NO_OPTION;
        for (const auto& opt : options)
            if (matches(arg, opt.name, opt.leading)) {
                which = opt.which;
                break;
            }
        // A word it does not know is named, the last one too.
        if (which == NO_OPTION) error_exit("Unknown option:", arg);
        if (i == argc - 1) usage();
        const char* param = argv[++i];
        refuse_control(param, "parameter of", arg);
        switch (which) {
            case STATUS:
                // A code the server takes from a script's Status line, too.
                if (!HTScriptStatusCode(param, strlen(param), &o.status)) error_exit("Invalid status code:", param);
                break;
            case REASON: HTSACopy(&o.reason, param); break;
            case EXTRA:
                refuse_bad_field(param, arg);
                HTSACat(&o.extra, param);
                HTSACat(&o.extra, "\r\n");
                break;
            case EXPIRES:
                ::free(o.expires);
                o.expires = expires_value(param);
                break;
            case LOCATION: HTSACopy(&o.location, param); break;
            case CT: HTSACopy(&o.content_type, param); break;
            case LENGTH: {
                long long length;
                if (is_negative_number(param)) error_exit("Negative content length:", param);
                if (!HTReadDecimal(param, &length)) error_exit("Invalid content length:", param);
                HTSACopy(&o.content_length, std::to_string(length).c_str());
                break;
            }
            case CE: HTSACopy(&o.content_encoding, param); break;
            case CL: HTSACopy(&o.content_language, param); break;
            case URI: HTSACopy(&o.uri, param); break;
            case NO_OPTION: break;
        }
    }

    std::string out;
    if (o.status != 0) {
        // The server's environment carries client data too (the protocol
        // word of the request line).
        refuse_control(protocol, "environment variable", "SERVER_PROTOCOL");
        refuse_control(server, "environment variable", "SERVER_SOFTWARE");
        char line[64];
        snprintf(line, sizeof line, " %d ", o.status);
        out += protocol;
        out += line;
        out += o.reason ? o.reason : HTStatusText(o.status);
        out += "\r\nMIME-Version: 1.0\r\n";
        put(out, "Server", server);
        if (!o.no_date) put(out, "Date", http_time_string(&start_time));
    }
    put(out, "Location", o.location);
    put(out, "URI", o.uri);
    put(out, "Content-Type", o.content_type);
    put(out, "Content-Encoding", o.content_encoding);
    put(out, "Content-Transfer-Encoding", o.content_encoding);
    put(out, "Content-Language", o.content_language);
    put(out, "Content-Length", o.content_length);
    put(out, "Expires", o.expires);
    if (o.extra) out += o.extra;
    if (!o.no_empty_line) out += "\r\n";

    if (fwrite(out.data(), 1, out.size(), stdout) != out.size() || fflush(stdout) != 0)
        error_exit("Can't write the header section:", strerror(errno));

    for (char* s : {o.reason, o.expires, o.location, o.content_type, o.content_length,
                    o.content_encoding, o.content_language, o.uri, o.extra})
        ::free(s);
    return 0;
}
