// What every fuzz target defines. One source serves three builds: the libFuzzer binary (clang,
// VELMOR_FUZZ=ON), and in every build a replay program that runs the target's own seeds and every
// input that ever crashed it, so a finding stays fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The entry point libFuzzer calls; the replay program calls it for each seed and finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace velmor::fuzz {

// Seed inputs, made by the project's own writers and fixtures at build time (no committed binaries).
std::vector<std::string> seeds();

}  // namespace velmor::fuzz
