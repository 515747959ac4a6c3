#pragma once

// Number reading and writing for the game's text files and command line. Independent of the user's
// locale: decimal points are always '.', whatever LC_NUMERIC says.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmor {

// The text's leading decimal integer: leading blanks and tabs, then an optional sign and digits;
// whatever follows is ignored. Empty when no digit starts the text or the value leaves int32.
std::optional<int32_t> leadingInt32(std::string_view text);

// The same, saturated to the int64 range instead of failing on very long digit runs.
std::optional<int64_t> leadingInt64Saturated(std::string_view text);

// The text's leading decimal floating-point number (same rules). Empty when none starts the text, it
// is out of range, or it is not finite: "nan" and "inf" are never accepted as values.
std::optional<double> leadingFiniteDouble(std::string_view text);
std::optional<float> leadingFiniteFloat(std::string_view text);

// A float in the default stream form: up to six significant digits, no trailing zeros (0.5, 0.75, 1).
std::string formatFloatDefault(double value);

}  // namespace velmor
