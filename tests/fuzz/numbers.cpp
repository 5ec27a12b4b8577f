// The one reader of numbers from outside (HTReadDecimalSpan, HTReadDecimalIn,
// HTParseCardinal over it) and the one reader of a status line
// (HTReadStatusLine) against readings written here from their grammars:
//
//   number      = 1*DIGIT, nothing before or after, its value within lo..hi
//                 (and within 63 bits)
//   status-line = "HTTP/" DIGIT "." DIGIT SP 3DIGIT [ SP reason ]
//                 code 100-599; reason = *( HTAB / SP / %x21-7E / %x80-FF )
//
// The first byte of an input picks the reader, the next two pick the
// bounds of the range from a table; the rest is the text read.
#include <climits>
#include <string>

#include "FuzzOracle.h"
#include "HTString.h"
#include "HTTCP.h"
#include "HTTPReply.h"

namespace {

const long long kBounds[] = {0, 1, 5, 99, 100, 599, 999, 65535, 2147483647, 4294967295LL, LLONG_MAX - 1, LLONG_MAX,
                             -1, 200, 10, 255};
constexpr size_t kBoundCount = sizeof kBounds / sizeof kBounds[0];

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Two runs of decimal digits, compared by value (no overflow on the way).
int compare_decimal(const std::string& a, const std::string& b) {
    auto significant = [](const std::string& s) {
        size_t first = s.find_first_not_of('0');
        return first == std::string::npos ? std::string("0") : s.substr(first);
    };
    const std::string x = significant(a), y = significant(b);
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    return x.compare(y) < 0 ? -1 : x.compare(y) > 0 ? 1 : 0;
}

// The number rule: digits and nothing else, a value of 63 bits within
// lo..hi; the value in *value.
bool reference_number(const std::string& text, long long lo, long long hi, long long* value) {
    if (text.empty()) return false;
    for (char c : text)
        if (!is_digit(c)) return false;
    if (compare_decimal(text, std::to_string(LLONG_MAX)) > 0) return false;
    if (hi < 0 || compare_decimal(text, std::to_string(hi)) > 0) return false;
    if (lo > 0 && compare_decimal(text, std::to_string(lo)) < 0) return false;
    size_t first = text.find_first_not_of('0');
    *value = first == std::string::npos ? 0 : std::stoll(text.substr(first));
    return true;
}

void check_span(const std::string& text, long long lo, long long hi) {
    long long expected = -7, got = -7;
    const bool ok = reference_number(text, lo, hi, &expected);
    FUZZ_AGREE(static_cast<bool>(HTReadDecimalSpan(text.data(), text.size(), lo, hi, &got)) == ok,
               "span accepted or refused");
    FUZZ_AGREE(ok ? got == expected : got == -7, "span value");
}

void check_string(const std::string& text, long long lo, long long hi) {
    // The reader takes a C string: it sees the text up to its first NUL.
    const std::string c_text(text.c_str());
    long long expected = -7, got = -7;
    const bool ok = reference_number(c_text, lo, hi, &expected);
    FUZZ_AGREE(static_cast<bool>(HTReadDecimalIn(c_text.c_str(), lo, hi, &got)) == ok, "string accepted or refused");
    FUZZ_AGREE(ok ? got == expected : got == -7, "string value");
}

// HTParseCardinal: a run of digits at the cursor, all consumed; -3 without
// one, -4 when its value passes max.
void check_cardinal(const std::string& text, long long bound) {
    const unsigned int max = static_cast<unsigned int>(bound < 0 ? 0 : bound > UINT_MAX ? UINT_MAX : bound);
    std::string c_text(text.c_str());
    size_t run = 0;
    while (run < c_text.size() && is_digit(c_text[run])) ++run;
    int want_status = 7;
    unsigned int want = 0;
    long long value = 0;
    if (run == 0)
        want_status = -3;
    else if (reference_number(c_text.substr(0, run), 0, max, &value))
        want = static_cast<unsigned int>(value);
    else
        want_status = -4;
    int status = 7;
    char* cursor = c_text.data();
    const unsigned int got = HTParseCardinal(&status, &cursor, max);
    FUZZ_AGREE(status == want_status, "cardinal status");
    FUZZ_AGREE(got == want, "cardinal value");
    FUZZ_AGREE(cursor == c_text.data() + run, "cardinal cursor");
}

// The status-line rule, transcribed; the parts in *want.
bool reference_status(const std::string& line, HTStatusLine* want, size_t* reason_at) {
    const std::string protocol = "HTTP/";
    if (line.size() < protocol.size() + 7 || line.compare(0, protocol.size(), protocol) != 0) return false;
    const size_t v = protocol.size();
    if (!is_digit(line[v]) || line[v + 1] != '.' || !is_digit(line[v + 2]) || line[v + 3] != ' ') return false;
    const std::string code = line.substr(v + 4, 3);
    for (char c : code)
        if (!is_digit(c)) return false;
    const int number = std::stoi(code);
    if (number < 100 || number > 599) return false;
    size_t at = v + 7;
    if (at < line.size()) {
        if (line[at] != ' ') return false;
        ++at;
        for (size_t i = at; i < line.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(line[i]);
            const bool allowed = c == '\t' || c == ' ' || (c >= 0x21 && c <= 0x7E) || c >= 0x80;
            if (!allowed) return false;
        }
    }
    want->major = line[v] - '0';
    want->minor = line[v + 2] - '0';
    want->code = number;
    *reason_at = at;
    return true;
}

void check_status_line(const std::string& line) {
    HTStatusLine want{}, got{-1, -1, -1, nullptr};
    size_t reason_at = 0;
    const bool ok = reference_status(line, &want, &reason_at);
    FUZZ_AGREE(static_cast<bool>(HTReadStatusLine(line.data(), line.size(), &got)) == ok,
               "status line accepted or refused");
    if (!ok) {
        FUZZ_AGREE(got.code == -1 && got.reason == nullptr, "refused status line left untouched");
        return;
    }
    FUZZ_AGREE(got.major == want.major && got.minor == want.minor, "version");
    FUZZ_AGREE(got.code == want.code, "code");
    FUZZ_AGREE(got.reason == line.data() + reason_at, "reason");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const long long lo = kBounds[data[1] % kBoundCount];
    const long long hi = kBounds[data[2] % kBoundCount];
    const std::string text = fuzz_text(data + 3, size - 3);
    switch (data[0] % 4) {
    case 0: check_span(text, lo, hi); break;
    case 1: check_string(text, lo, hi); break;
    case 2: check_cardinal(text, hi); break;
    default: check_status_line(text); break;
    }
    return 0;
}
