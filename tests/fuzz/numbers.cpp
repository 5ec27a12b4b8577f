// The one reader of numbers from outside (HTReadDecimalSpan, HTReadDecimalIn,
// HTParseCardinal over it) and the one reader of a status line
// (HTReadStatusLine) against readings written here from their grammars,
// and the callers that read numbers from outside through the one reader:
// mapclick's click and map numbers, and a script's status code.
//
//   number      = 1*DIGIT, nothing before or after, its value within lo..hi
//                 (and within 63 bits)
//   status-line = "HTTP/" DIGIT "." DIGIT SP 3DIGIT [ SP reason ]
//                 code 100-599; reason = *( HTAB / SP / %x21-7E / %x80-FF )
//   click       = coordinate "," coordinate            (no "=" anywhere)
//               / pairs: "&"-separated segments; a segment without "=" is
//                 the front of the next one's name; name "=" value, the
//                 value up to the next "&"; x and y both given, the last
//                 one counts
//   coordinate  = 1*DIGIT, at most 2147483647
//   map integer = a map word of ["-"] *DIGIT (a lone "-" is 0), its value
//                 within -2147483648..2147483647 (else a syntax error);
//                 a map word of more than 259 characters is a syntax error
//   script code = 3DIGIT, 200-599
//
// The first byte of an input picks the reader, the next two pick the
// bounds of the range from a table; the rest is the text read.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzOracle.h"
#include "HTString.h"
#include "HTTCP.h"
#include "HTTPReply.h"
#include "MapClick.h"
#include "MapFile.h"
#include "statustext.h"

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

// A coordinate of a click: digits only, at most 2147483647.
bool reference_coordinate(const std::string& text, long long* value) {
    if (text.empty()) return false;
    for (char c : text)
        if (!is_digit(c)) return false;
    if (compare_decimal(text, "2147483647") > 0) return false;
    size_t first = text.find_first_not_of('0');
    *value = first == std::string::npos ? 0 : std::stoll(text.substr(first));
    return true;
}

// The click rule, read by segments; the point in *x, *y.
bool reference_click(const std::string& query, long long* x, long long* y) {
    if (query.find('=') == std::string::npos) {
        const size_t comma = query.find(',');
        return comma != std::string::npos && reference_coordinate(query.substr(0, comma), x) &&
               reference_coordinate(query.substr(comma + 1), y);
    }
    std::vector<std::string> segments;
    for (size_t from = 0;;) {
        const size_t amp = query.find('&', from);
        segments.push_back(query.substr(from, amp == std::string::npos ? std::string::npos : amp - from));
        if (amp == std::string::npos) break;
        from = amp + 1;
    }
    bool have_x = false, have_y = false;
    std::string front;  // segments without "=" so far, each with its "&"
    for (const std::string& segment : segments) {
        const size_t eq = segment.find('=');
        if (eq == std::string::npos) {
            front += segment + "&";
            continue;
        }
        const std::string name = front + segment.substr(0, eq);
        const std::string value = segment.substr(eq + 1);
        front.clear();
        if (name == "x" && !(have_x = reference_coordinate(value, x))) return false;
        if (name == "y" && !(have_y = reference_coordinate(value, y))) return false;
    }
    return have_x && have_y;
}

void check_click(const std::string& text) {
    const std::string query(text.c_str());  // an environment variable ends at its first NUL
    long long want_x = -7, want_y = -7;
    const bool ok = reference_click(query, &want_x, &want_y);
    int32_t x = -7, y = -7;
    FUZZ_AGREE(static_cast<bool>(parse_query_point(query.c_str(), &x, &y)) == ok, "click accepted or refused");
    if (ok) FUZZ_AGREE(x == want_x && y == want_y, "click point");
}

void check_script_code(const std::string& text) {
    const bool ok = text.size() == 3 && is_digit(text[0]) && is_digit(text[1]) && is_digit(text[2]) &&
                    text >= "200" && text <= "599";
    int got = -7;
    FUZZ_AGREE(static_cast<bool>(HTScriptStatusCode(text.data(), text.size(), &got)) == ok,
               "script status accepted or refused");
    FUZZ_AGREE(ok ? got == std::stoi(text) : got == -7, "script status value");
}

// The map tokenizer's tokens of text, up to the first word that holds a NUL
// (the tokenizer keeps words as C strings), compared token by token with
// the line each stands on. A word longer than 259 characters or an integer
// out of range is a syntax error (the tokenizer goes on after it here, as
// the program would not), never a word cut or a number bent into range.
void check_map_tokens(const std::string& text) {
    if (text.empty()) return;
    FILE* fp = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    if (!fp) return;
    map_tokenizer = MapTokenizer{};
    auto separator = [](char c) {
        return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '(' || c == ')' || c == ',';
    };
    size_t at = 0;
    int line = 1;
    int token_line = 1;  // the end of the file stands on the line of the token before it
    for (int count = 0; count < 32; ++count) {
        while (at < text.size() && (text[at] == '\t' || text[at] == '\n' || text[at] == '\r' || text[at] == ' '))
            line += text[at++] == '\n';
        MapToken want = MAP_EOF;
        std::string word;
        long long value = 0;
        const char* fault = nullptr;
        if (at < text.size()) {
            token_line = line;
            const char c = text[at];
            if (c == '(' || c == ')' || c == ',') {
                want = c == '(' ? MAP_LPAREN : c == ')' ? MAP_RPAREN : MAP_COMMA;
                ++at;
            } else {
                size_t end = at;
                while (end < text.size() && !separator(text[end])) ++end;
                const std::string whole = text.substr(at, end - at);
                at = end;
                if (whole.find('\0') != std::string::npos) break;
                word = whole.substr(0, MAP_WORD_SIZE - 1);
                const bool negative = whole[0] == '-';
                const std::string digits = whole.substr(negative ? 1 : 0);
                bool integer = true;
                for (char d : digits) integer = integer && is_digit(d);
                want = integer ? MAP_INTEGER : MAP_WORD;
                if (whole.size() > MAP_WORD_SIZE - 1) {
                    fault = MAP_WORD_TOO_LONG;
                } else if (integer && !digits.empty()) {
                    if (compare_decimal(digits, negative ? "2147483648" : "2147483647") > 0) {
                        fault = MAP_INTEGER_RANGE;
                    } else {
                        const size_t first = digits.find_first_not_of('0');
                        value = first == std::string::npos ? 0 : std::stoll(digits.substr(first));
                        if (negative) value = -value;
                    }
                }
            }
        }
        const char* got_fault = nullptr;
        const MapToken got = read_map_token(fp, &got_fault);
        FUZZ_AGREE(got == want, "map token kind");
        FUZZ_AGREE(got_fault == fault, "a map word read whole or refused");
        FUZZ_AGREE(map_tokenizer.line_number == line, "map line number");
        FUZZ_AGREE(map_tokenizer.token_line == token_line, "map token line");
        if (want == MAP_WORD || want == MAP_INTEGER) FUZZ_AGREE(word == map_tokenizer.word, "map word");
        if (want == MAP_INTEGER && !fault) FUZZ_AGREE(map_tokenizer.int_value == value, "map integer value");
        if (want == MAP_EOF) break;
    }
    fclose(fp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const long long lo = kBounds[data[1] % kBoundCount];
    const long long hi = kBounds[data[2] % kBoundCount];
    const std::string text = fuzz_text(data + 3, size - 3);
    switch (data[0] % 7) {
    case 0: check_span(text, lo, hi); break;
    case 1: check_string(text, lo, hi); break;
    case 2: check_cardinal(text, hi); break;
    case 3: check_status_line(text); break;
    case 4: check_click(text); break;
    case 5: check_script_code(text); break;
    default: check_map_tokens(text); break;
    }
    return 0;
}
