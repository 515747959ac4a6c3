#pragma once

// Crash-safe replacement of a small file: the new contents go to a temporary file beside the target,
// are flushed to the disk and renamed over the target in one step, so a reader sees either the old
// file whole or the new one whole, never a truncated mix.

#include <filesystem>
#include <string_view>
#include <system_error>

namespace velmor {

// Returns true when the target now holds exactly `contents`. On any failure the target is left as it
// was and the temporary file is removed; `error`, when given, then says why.
bool replaceFileContents(const std::filesystem::path& target, std::string_view contents,
                         std::error_code* error = nullptr);

}  // namespace velmor
