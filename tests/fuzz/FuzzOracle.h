// What the fuzz targets share: the input as text, and a check that stops
// the run with the input's reading when two readers disagree.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

inline std::string fuzz_text(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Stops the run (libFuzzer keeps the input as a crash) when `agree` is false.
#define FUZZ_AGREE(agree, what)                                                      \
    do {                                                                             \
        if (!(agree)) {                                                              \
            std::fprintf(stderr, "fuzz: readers disagree: %s (%s:%d)\n", what, __FILE__, \
                         __LINE__);                                                  \
            std::abort();                                                            \
        }                                                                            \
    } while (0)
