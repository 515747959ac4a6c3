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
    plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    return text;
}

}  // namespace

std::optional<int32_t> leadingInt32(std::string_view text) {
    bool plus = false;
    text = stripPlus(skipLeadingBlanks(text), plus);
    if (plus && !text.empty() && text.front() == '-') return std::nullopt;
    int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc()) return std::nullopt;
    (void)end;
    return value;
}

std::optional<int64_t> leadingInt64Saturated(std::string_view text) {
    bool plus = false;
    text = stripPlus(skipLeadingBlanks(text), plus);
    if (plus && !text.empty() && text.front() == '-') return std::nullopt;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) {
        return (!text.empty() && text.front() == '-') ? std::numeric_limits<int64_t>::min()
                                                        : std::numeric_limits<int64_t>::max();
    }
    if (error != std::errc()) return std::nullopt;
    (void)end;
    return value;
}

std::optional<double> leadingFiniteDouble(std::string_view text) {
    bool plus = false;
    text = stripPlus(skipLeadingBlanks(text), plus);
    if (plus && !text.empty() && text.front() == '-') return std::nullopt;
    double value = 0.0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (error != std::errc() || !std::isfinite(value)) return std::nullopt;
    (void)end;
    return value;
}

std::optional<float> leadingFiniteFloat(std::string_view text) {
    const std::optional<double> value = leadingFiniteDouble(text);
    if (!value) return std::nullopt;
    if (std::fabs(*value) > static_cast<double>(std::numeric_limits<float>::max())) return std::nullopt;
    return static_cast<float>(*value);
}

std::string formatFloatDefault(double value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

}  // namespace velmor
