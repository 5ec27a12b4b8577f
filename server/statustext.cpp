// statustext: reason phrases of HTTP status codes.
#include "statustext.h"

#include "HTString.h"

namespace {
struct StatusText {
    int code;
    const char* text;
};

// HTStatusText searches this table linearly; a code missing here, such as 100, 206 or 503, gets
// the fallback phrase.
constexpr StatusText status_texts[] = {
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Partial information"},
    {204, "No response"},
    {301, "Moved"},
    {302, "Found"},
    {303, "Method"},
    {304, "Not modified"},
    {400, "Bad request"},
    {401, "Unauthorized"},
    {402, "Payment required"},
    {403, "Forbidden"},
    {404, "Not found"},
    {408, "Request time-out"},
    {500, "Internal error"},
    {501, "Not implemented"},
    {502, "Bad gateway"},
    {504, "Gateway time-out"},
};
}  // namespace

const char* HTStatusText(int code) {
    for (const auto& s : status_texts)
        if (s.code == code) return s.text;
    return "Oops, dunno...";
}

BOOL HTScriptStatusCode(const char* text, size_t length, int* status) {
    long long code = 0;
    // The length must be exactly 3 before the range is checked: "404" gives 404, "0404" fails on
    // length although its value fits, and "199" and "600" fail the 200 to 599 range.
    if (length != 3 || !HTReadDecimalSpan(text, length, 200, 599, &code)) return NO;
    *status = static_cast<int>(code);
    return YES;
}
