#pragma once

// The single-player save file "norvastel_save.kdsave" beside the executable: a text file whose first
// line is "KDSAVE3". Files of the older layouts "KDSAVE1" and "KDSAVE2" are still read.

#include <filesystem>
#include <iosfwd>
#include <string>

#include "core/save_state.h"

namespace velmor {

inline constexpr const char* kSaveFileName = "norvastel_save.kdsave";
inline constexpr const char* kSmokeSaveFileName = "norvastel_save_smoke.kdsave";

// The version-3 text, six lines, floats with nine significant digits so every f32 reads back exactly.
std::string formatSaveFile(const SaveState& state);

// Replaces the file through a temporary beside it. False, with the previous file untouched, when
// writing fails or a value is not finite (such a file could never be read back).
bool writeSaveFile(const std::filesystem::path& path, const SaveState& state);

// Fills `state` from a valid file; values an older version does not store keep the caller's values.
// False for a missing file, an unknown first line, a short or malformed body, or a non-finite value;
// `state` may then be partly written and is to be discarded.
bool readSaveFile(const std::filesystem::path& path, SaveState& state);

// readSaveFile's rules on an open stream, and on text already in memory.
bool readSaveStream(std::istream& in, SaveState& state);
bool parseSaveFile(const std::string& text, SaveState& state);

}  // namespace velmor
