#pragma once

#include <cstdio>
#include <cstdlib>

// A broken property aborts, so libFuzzer saves the input as a crash file. Unlike assert() it
// stays in optimised builds.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition);  \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
