// HTReadDecimal against a reading of the same text written from its rule:
// blanks and tabs around one run of decimal digits, nothing else, and a
// value that fits in 63 bits. HTReadFractionIn against its grammar too:
//
//   fraction = 1*DIGIT [ "." *DIGIT ] / "." 1*DIGIT     (nothing else)
//
// its value the C library's nearest double (strtod), 0 below the smallest
// normal double, within 0..100.
#include <cfloat>
#include <climits>
#include <cstdlib>

#include "FuzzOracle.h"
#include "HTString.h"

namespace {
bool reference(const std::string& text, long long* value) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return false;
    size_t end = text.find_last_not_of(" \t") + 1;
    std::string digits = text.substr(begin, end - begin);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    size_t first = digits.find_first_not_of('0');
    std::string significant = first == std::string::npos ? "0" : digits.substr(first);
    const std::string max = std::to_string(LLONG_MAX);
    if (significant.size() > max.size() || (significant.size() == max.size() && significant > max))
        return false;
    *value = std::stoll(significant);
    return true;
}

bool reference_fraction(const std::string& text, double* value) {
    size_t i = 0, digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    }
    if (i != text.size() || digits == 0) return false;
    double read = std::strtod(text.c_str(), nullptr);
    if (read < DBL_MIN) read = 0;
    if (!(read >= 0 && read <= 100)) return false;
    *value = read;
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text = fuzz_text(data, size);
    // The reader takes a C string: it sees the text up to its first NUL.
    std::string c_text(text.c_str());
    long long expected = -1, got = -1;
    bool ok = reference(c_text, &expected);
    FUZZ_AGREE(static_cast<bool>(HTReadDecimal(c_text.c_str(), &got)) == ok, "accepted or refused");
    FUZZ_AGREE(!ok || got == expected, "value");

    double fraction = -1, read = -1;
    const bool fits = reference_fraction(c_text, &fraction);
    FUZZ_AGREE(static_cast<bool>(HTReadFractionIn(c_text.c_str(), 0, 100, &read)) == fits, "fraction accepted or refused");
    FUZZ_AGREE(!fits || read == fraction, "fraction value");
    return 0;
}
