/*
 * Parses the number at the start of a text with std::from_chars, which ignores the locale, after
 * skipping blanks and tabs and a single '+'. The integer readers either fail or saturate on
 * overflow; the floating readers reject non-finite values and, for float, values beyond the float
 * range. formatFloatDefault writes through a classic-locale stream.
 */
#include "core/text_numbers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>
#include <system_error>

namespace velmor {
namespace {

std::string_view skipLeadingBlanks(std::string_view text) {
    size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
    return text.substr(start);
}

// from_chars accepts '-' but not '+'; the stream readers it stands in for accept both.
std::string_view stripPlus(std::string_view text, bool& plus) {
    // Only one '+' is stripped, so "++5" still reaches from_chars with a '+' and fails.
    plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    return text;
}

bool negative(std::string_view text) {
    text = skipLeadingBlanks(text);
    // Used only to choose the saturation end after from_chars reports out of range; a '+' before
    // the digits is not '-', so such a value saturates to max.
    return !text.empty() && text.front() == '-';
}

// Reads the number at the start of the text; what follows it is ignored.
template <typename Number>
std::errc leadingNumber(std::string_view text, Number& value) {
    bool plus = false;
    text = stripPlus(skipLeadingBlanks(text), plus);
    // Without this, "+-5" would reach from_chars as "-5" and parse; rejecting it allows a single
    // sign only.
    if (plus && !text.empty() && text.front() == '-') return std::errc::invalid_argument;
    return std::from_chars(text.data(), text.data() + text.size(), value).ec;
}

}  // namespace

std::optional<int32_t> leadingInt32(std::string_view text) {
    int32_t value = 0;
    if (leadingNumber(text, value) != std::errc()) return std::nullopt;
    return value;
}

std::optional<int64_t> leadingInt64Saturated(std::string_view text) {
    int64_t value = 0;
    const std::errc error = leadingNumber(text, value);
    if (error == std::errc::result_out_of_range) {
        // Example: "-99999999999999999999" gives result_out_of_range and negative() sees the '-',
        // so the result is the int64 minimum.
        return negative(text) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    if (error != std::errc()) return std::nullopt;
    return value;
}

std::optional<double> leadingFiniteDouble(std::string_view text) {
    double value = 0.0;
    // from_chars itself parses "inf" and "nan", so this isfinite test is what rejects them.
    if (leadingNumber(text, value) != std::errc() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<float> leadingFiniteFloat(std::string_view text) {
    const std::optional<double> value = leadingFiniteDouble(text);
    if (!value) return std::nullopt;
    // Example: 1e39 is a finite double but exceeds the float maximum, so it is rejected here
    // instead of being cast.
    if (std::fabs(*value) > static_cast<double>(std::numeric_limits<float>::max())) return std::nullopt;
    return static_cast<float>(*value);
}

std::string formatFloatDefault(double value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // Default stream formatting keeps six significant digits, so 1234567.0 is written as
    // 1.23457e+06.
    out << value;
    return out.str();
}

}  // namespace velmor
