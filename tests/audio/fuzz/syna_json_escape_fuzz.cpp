// jsonEscape must always give a JSON string literal body that reads back, by an independent parser
// and by the worker client's own scan, as the input minus the control bytes it drops.

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "audio/syna/worker_http.h"
#include "fuzz/fuzz_target.h"

namespace {

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t point = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            point = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            point = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            point = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3F);
        }
        if ((extra == 2 && (point < 0x800 || (point >= 0xD800 && point <= 0xDFFF))) ||
            (extra == 3 && (point < 0x10000 || point > 0x10FFFF)))
            return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string escaped = velmor::jsonEscape(input);
    std::string kept;
    for (const char c : input)
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') kept += c;

    const std::string document = "{\"k\":\"" + escaped + "\"}";
    if (velmor::jsonReadField(document, "k") != kept) std::abort();
    // Bytes from 0x80 up pass through unchanged, so the result is JSON exactly when they form UTF-8.
    const nlohmann::json parsed = nlohmann::json::parse(document, nullptr, false);
    if (isValidUtf8(input)) {
        if (parsed.is_discarded() || parsed["k"].get<std::string>() != kept) std::abort();
    }
    return 0;
}

std::vector<std::string> velmor::fuzz::seeds() {
    return {"plain caption", "tab\tnl\ncr\r quote\" backslash\\ formfeed\f",
            "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x94\x8A", std::string("nul\0x", 5), "\"k\":\"not this\""};
}
