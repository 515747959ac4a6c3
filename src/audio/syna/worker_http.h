#pragma once

// The loopback HTTP exchange with the local generation worker: one connection per request, the
// worker closes it after the response. The parsing steps are pure functions so they can be tested
// and fuzzed on their own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

namespace platform {
class ReceiveCanceller;
}

struct HttpResponse {
    std::int32_t status = 0;           // number on the status line; 0 when it has none
    std::string headers;               // status line and headers, up to the blank line
    std::vector<std::uint8_t> body;    // after the blank line, de-chunked when the headers say so
};

// Reply size limits: JSON answers are small, a finished clip of 90 s stereo 16-bit 48 kHz is ~17 MiB.
inline constexpr std::size_t kJsonResponseLimitBytes = std::size_t{1} << 20;
inline constexpr std::size_t kAudioResponseLimitBytes = std::size_t{64} << 20;
inline constexpr std::size_t kReceiveChunkBytes = 16384;

// The limit that applies to replies of the given accepted media type.
std::size_t responseLimitFor(std::string_view acceptedType);

// One request to 127.0.0.1:port. The whole exchange (connect, send, receive) must finish within
// max(timeoutMs, 1) ms, and the raw reply may not exceed responseLimitFor(acceptedType). Every
// failure throws std::runtime_error with one of the worker client's fixed messages. The status code
// is not looked at. A canceller makes a pending request fail at once from another thread.
HttpResponse httpRequest(std::uint16_t port, std::string_view method, std::string_view path, std::string_view body,
                         std::int64_t timeoutMs, std::string_view acceptedType,
                         const platform::ReceiveCanceller* canceller = nullptr);

// The request bytes httpRequest sends.
std::string buildHttpRequest(std::uint16_t port, std::string_view method, std::string_view path,
                             std::string_view body, std::string_view acceptedType);

// Splits a complete raw reply; throws "malformed local ACE-Step HTTP response" when it has no blank line.
HttpResponse parseHttpResponse(std::string_view raw);
// The same, reusing the reply's own buffer for the body (no second copy of a large clip).
HttpResponse parseHttpResponse(std::vector<std::uint8_t>&& raw);

// Chunked transfer decoding; malformed input (missing CR LF, a size past the end) gives empty.
std::vector<std::uint8_t> decodeChunkedBody(const std::vector<std::uint8_t>& bytes);

std::string lowercaseCopy(std::string_view text);

// GET /health; true only for a 2xx answer. Never throws.
bool checkHealth(std::uint16_t port, std::int64_t timeoutMs, const platform::ReceiveCanceller* canceller = nullptr);

// Escapes text for a JSON string literal: \t \n \r \" \\, other control bytes dropped, everything
// from 0x20 up (UTF-8 included) copied unchanged.
std::string jsonEscape(std::string_view text);

// A flat scan for "key": the first occurrence anywhere counts. String values are unescaped; other
// values run to the first ',', '}' or white space. Empty when absent or cut short.
std::string jsonReadField(std::string_view json, std::string_view key);

}  // namespace velmor
