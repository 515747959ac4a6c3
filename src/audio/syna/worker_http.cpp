/*
 * Carries one request to the worker over a loopback socket and turns the bytes that come back into
 * an HttpResponse. httpRequest builds the request with buildHttpRequest, then reads until the
 * worker closes the connection, under one deadline and a size limit chosen by responseLimitFor. It
 * hands the buffer to parseHttpResponse, which splits off the header block and de-chunks the body
 * when the headers ask for it. checkHealth wraps this in a boolean, and the JSON helpers escape
 * values going out and pull single fields from replies without a full parser.
 */
#include "audio/syna/worker_http.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <limits>
#include <stdexcept>

#include "platform/system/loopback_socket.h"

namespace velmor {
namespace {

using platform::LoopbackConnection;
using platform::SocketStatus;

// These fixed messages are what callers see in the thrown runtime_error; no socket detail is added
// to them.
constexpr std::string_view kSendFailed = "failed to send local ACE-Step request";
constexpr std::string_view kReceiveFailed = "failed to receive local ACE-Step response";
constexpr std::string_view kNotAccepting = "local ACE-Step worker is not accepting loopback connections";
constexpr std::string_view kMalformed = "malformed local ACE-Step HTTP response";

// The cast to unsigned char comes first because passing a negative char to std::isspace is
// undefined.
bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The integer after the first blank-separated word of the status line, as a stream would read it;
// 0 when there is none or it does not fit.
std::int32_t statusFromLine(std::string_view line) {
    // Skips leading blanks, then the protocol word, then more blanks: for "HTTP/1.1 404 Not Found"
    // the digits start at 404 and the result is 404.
    std::size_t at = 0;
    while (at < line.size() && isBlank(line[at])) ++at;
    while (at < line.size() && !isBlank(line[at])) ++at;
    while (at < line.size() && isBlank(line[at])) ++at;
    bool negative = false;
    // A sign is accepted as stream extraction would accept it, so "-5" yields -5.
    if (at < line.size() && (line[at] == '+' || line[at] == '-')) negative = line[at++] == '-';
    std::int64_t value = 0;
    bool any = false;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
        value = value * 10 + (line[at++] - '0');
        any = true;
        // Checked after each digit, so the 64-bit value never gets more than one digit past the
        // 32-bit maximum; a longer number gives 0 instead of wrapping.
        if (value > std::numeric_limits<std::int32_t>::max()) return 0;
    }
    if (!any) return 0;
    return static_cast<std::int32_t>(negative ? -value : value);
}

// Returns -1 for anything that is not a hex digit, which ends the size scan in decodeChunkedBody.
int hexDigit(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// This is only a view: it dangles once the vector reallocates or is erased, so callers take it
// again after every change.
std::string_view asText(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Once the header block is in, a declared Content-Length (within the limit) sizes the buffer up
// front, so a large clip is not copied through every doubling. It is only a hint: the reply still
// ends at the close. Returns true once the headers have been seen.
bool reserveForDeclaredLength(std::vector<std::uint8_t>& raw, std::size_t limit) {
    const std::size_t blank = asText(raw).find("\r\n\r\n");
    if (blank == std::string_view::npos) return false;
    const std::string head = lowercaseCopy(asText(raw).substr(0, blank));
    // The search includes the CR LF before the name, so only a header at the start of a line
    // matches and never the status line; the lowercase copy makes the match case-insensitive.
    const std::size_t header = head.find("\r\ncontent-length:");
    if (header == std::string::npos) return true;
    // 17 is the length of the searched text, CR LF plus "content-length:", so at lands on the
    // value.
    std::size_t at = header + 17;
    while (at < head.size() && (head[at] == ' ' || head[at] == '\t')) ++at;
    std::size_t declared = 0;
    for (; at < head.size() && head[at] >= '0' && head[at] <= '9'; ++at) {
        declared = declared * 10 + static_cast<std::size_t>(head[at] - '0');
        // A declared size over the limit gets no reservation because such a reply will fail
        // anyway; true is still returned so the header scan is not repeated.
        if (declared > limit) return true;
    }
    // Reserves room for the headers, the blank line, the body and one spare receive chunk, because
    // the loop always grows the buffer by a full chunk before reading.
    raw.reserve(blank + 4 + declared + kReceiveChunkBytes);
    return true;
}

}  // namespace

std::size_t responseLimitFor(std::string_view acceptedType) {
    // rfind at position 0 is a prefix test: "Audio/WAV" gets the 64 MiB limit, while
    // "application/json" or anything else gets the 1 MiB one.
    return lowercaseCopy(acceptedType).rfind("audio/", 0) == 0 ? kAudioResponseLimitBytes : kJsonResponseLimitBytes;
}

std::string buildHttpRequest(std::uint16_t port, std::string_view method, std::string_view path,
                             std::string_view body, std::string_view acceptedType) {
    std::string request;
    request.reserve(160 + path.size() + body.size());
    request.append(method).append(" ").append(path).append(" HTTP/1.1\r\n");
    request.append("Host: 127.0.0.1:").append(std::to_string(port)).append("\r\n");
    request.append("Accept: ").append(acceptedType).append("\r\n");
    // Asking for a close lets httpRequest treat the end of the connection as the end of the reply.
    request.append("Connection: close\r\n");
    // Requests without a body, such as GET /health, send no Content-Type or Content-Length.
    if (!body.empty()) {
        request.append("Content-Type: application/json\r\n");
        request.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    }
    request.append("\r\n");
    request.append(body);
    return request;
}

HttpResponse httpRequest(std::uint16_t port, std::string_view method, std::string_view path, std::string_view body,
                         std::int64_t timeoutMs, std::string_view acceptedType,
                         const platform::ReceiveCanceller* canceller) {
    // Capped at a day so that an absurd time-out cannot overflow the clock arithmetic.
    const auto deadline =
        platform::SocketClock::now() + std::chrono::milliseconds(std::clamp<std::int64_t>(timeoutMs, 1, 86'400'000));
    LoopbackConnection connection = LoopbackConnection::connectTo(port, deadline, canceller);
    if (!connection.valid()) throw std::runtime_error(std::string(kNotAccepting));

    if (connection.sendAll(buildHttpRequest(port, method, path, body, acceptedType), deadline, canceller) !=
        SocketStatus::Ok)
        throw std::runtime_error(std::string(kSendFailed));

    // The reply always ends when the worker closes; Content-Length is not trusted. A reply that
    // outgrows its limit or outlives the deadline fails with memory bounded by the limit.
    const std::size_t limit = responseLimitFor(acceptedType);
    std::vector<std::uint8_t> raw;
    bool sized = false;
    for (;;) {
        const std::size_t before = raw.size();
        // The buffer grows by a whole chunk and is then cut back to what arrived, so receiveInto
        // writes straight into it without a second copy.
        raw.resize(before + kReceiveChunkBytes);
        std::size_t received = 0;
        const SocketStatus status =
            connection.receiveInto(raw.data() + before, kReceiveChunkBytes, received, deadline, canceller);
        // The buffer is resized before the status is looked at, so bytes delivered together with
        // the close are kept.
        raw.resize(before + received);
        if (status == SocketStatus::Closed) break;
        // The limit is checked after each chunk, so at most one chunk past it is ever held before
        // the failure.
        if (status != SocketStatus::Ok || raw.size() > limit) throw std::runtime_error(std::string(kReceiveFailed));
        // Once the headers have been seen, sized stays true and the scan is not repeated for later
        // chunks.
        if (!sized) sized = reserveForDeclaredLength(raw, limit);
    }
    connection.close();
    return parseHttpResponse(std::move(raw));
}

HttpResponse parseHttpResponse(std::string_view raw) {
    return parseHttpResponse(std::vector<std::uint8_t>(raw.begin(), raw.end()));
}

HttpResponse parseHttpResponse(std::vector<std::uint8_t>&& raw) {
    const std::string_view text = asText(raw);
    const std::size_t blank = text.find("\r\n\r\n");
    // A reply needs at least the blank line; the size test also covers an empty buffer.
    if (text.size() < 4 || blank == std::string_view::npos) throw std::runtime_error(std::string(kMalformed));
    HttpResponse response;
    response.status = statusFromLine(text.substr(0, text.find("\r\n")));
    // The headers are copied out before the erase below, because text views the same buffer whose
    // bytes the erase shifts.
    response.headers.assign(text.substr(0, blank));
    raw.erase(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(blank + 4));
    response.body = std::move(raw);
    // Matched as a plain substring of the lowercased header block, with exactly one space after
    // the colon.
    if (lowercaseCopy(response.headers).find("transfer-encoding: chunked") != std::string::npos)
        response.body = decodeChunkedBody(response.body);
    return response;
}

std::vector<std::uint8_t> decodeChunkedBody(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> out;
    std::size_t position = 0;
    while (position < bytes.size()) {
        std::size_t lineEnd = position;
        while (lineEnd + 1 < bytes.size() && !(bytes[lineEnd] == '\r' && bytes[lineEnd + 1] == '\n')) ++lineEnd;
        if (lineEnd + 1 >= bytes.size()) return {};
        std::size_t end = lineEnd;
        // Chunk extensions after ';' are ignored.
        for (std::size_t at = position; at < lineEnd; ++at)
            if (bytes[at] == ';') {
                end = at;
                break;
            }
        std::size_t at = position;
        while (at < end && isBlank(static_cast<char>(bytes[at]))) ++at;
        // Any size beyond what is left of the input is malformed, so the value is capped there
        // before it can overflow.
        const std::size_t available = bytes.size() - (lineEnd + 2);
        std::size_t size = 0;
        // Parsing stops at the first non-hex byte; a line with no hex digit yields size 0 and ends
        // the body like the final chunk.
        for (; at < end && hexDigit(bytes[at]) >= 0; ++at) {
            size = size * 16 + static_cast<std::size_t>(hexDigit(bytes[at]));
            if (size > available) return {};
        }
        // A zero-size chunk ends decoding and any trailer after it is not read; for example
        // "5\r\nhello\r\n0\r\n\r\n" gives "hello".
        if (size == 0) return out;
        const std::size_t dataStart = lineEnd + 2;
        if (size > available) return {};
        out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(dataStart),
                   bytes.begin() + static_cast<std::ptrdiff_t>(dataStart + size));
        const std::size_t after = dataStart + size;
        // Each chunk's data must be followed by CR LF; anything else makes the whole result empty
        // rather than partial.
        if (after + 2 > bytes.size() || bytes[after] != '\r' || bytes[after + 1] != '\n') return {};
        position = after + 2;
    }
    // Reached only when the input ends right after a chunk with no zero-size chunk; what was
    // gathered so far is returned.
    return out;
}

// Maps ASCII letters only, unlike std::tolower, so it does not depend on the locale and leaves
// UTF-8 bytes alone.
std::string lowercaseCopy(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool checkHealth(std::uint16_t port, std::int64_t timeoutMs, const platform::ReceiveCanceller* canceller) {
    try {
        // Only a 2xx status counts as success; a connection failure, time-out or malformed reply
        // throws inside and becomes false here.
        const HttpResponse response = httpRequest(port, "GET", "/health", {}, timeoutMs, "application/json", canceller);
        return response.status >= 200 && response.status <= 299;
    } catch (const std::exception&) {
        return false;
    }
}

std::string jsonEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (const char c : text) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            // Compared as unsigned so that bytes from 0x80 up (UTF-8) are kept, while the
            // remaining control bytes below 0x20 are dropped without being escaped.
            if (static_cast<unsigned char>(c) >= 0x20) out += c;
            break;
        }
    }
    return out;
}

std::string jsonReadField(std::string_view json, std::string_view key) {
    std::string quoted;
    quoted.reserve(key.size() + 2);
    quoted.append("\"").append(key).append("\"");
    // The first match anywhere counts, even one inside a string value.
    std::size_t at = json.find(quoted);
    if (at == std::string_view::npos) return {};
    at += quoted.size();
    if (at >= json.size()) return {};
    // Everything between the key and the next ':' is skipped without being checked.
    at = json.find(':', at);
    if (at == std::string_view::npos) return {};
    ++at;
    while (at < json.size() && isBlank(json[at])) ++at;
    if (at >= json.size()) return {};
    std::string value;
    if (json[at] == '"') {
        for (++at; at < json.size(); ++at) {
            const char c = json[at];
            if (c == '"') return value;
            if (c != '\\') {
                value += c;
                continue;
            }
            if (++at >= json.size()) return {};
            switch (json[at]) {
            case 'n': value += '\n'; break;
            case 'r': value += '\r'; break;
            case 't': value += '\t'; break;
            default: value += json[at]; break;
            }
        }
        // A string with no closing quote gives empty, not the partial value.
        return {};
    }
    while (at < json.size() && json[at] != ',' && json[at] != '}' && !isBlank(json[at])) value += json[at++];
    return value;
}

}  // namespace velmor
