// What every fuzz target defines. One source serves three builds: the libFuzzer binary (clang,
// VELMOR_FUZZ=ON), and in every build a replay program that runs the target's own seeds and every
// input that ever crashed it, so a finding stays fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// The entry point libFuzzer calls; the replay program calls it for each seed and finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace velmor::fuzz {

// Seed inputs, made by the project's own writers and fixtures at build time (no committed binaries).
std::vector<std::string> seeds();

}  // namespace velmor::fuzz

// A property every accepted input must keep (a round trip, a range). A broken one aborts, which
// libFuzzer and the replay test report like any crash.
#define VELMOR_FUZZ_CHECK(condition)                                                              \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (false)
