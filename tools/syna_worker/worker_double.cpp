/*
 * Implements the worker double's HTTP side: reply builders, a WAV synthesiser, request parsing,
 * fault-injecting delivery and the default job behaviour. A WorkerDouble runs one server thread
 * that accepts a connection, reads one request with readRequest, records it, then picks a reply
 * with replyFor (a queued script for the endpoint, otherwise WorkerBehaviour::answer) and writes
 * it with deliver. Connections are handled one at a time on that thread. The recorded requests and
 * the script queues share mutex_, while WorkerBehaviour guards its job table with its own mutex.
 * stop() must cancel before joining, so waits that take stopping_ can end.
 */
#include "worker_double.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace velmor::tools {
namespace {

using platform::LoopbackConnection;
using platform::SocketClock;
using platform::SocketStatus;

// 4 MiB cap, applied both to headers still lacking their blank line and to any declared
// Content-Length.
constexpr std::size_t kRequestLimitBytes = std::size_t{4} << 20;

// Any status not listed still gets a syntactically valid status line, such as "418 Status".
const char* reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// ASCII-only, which is enough for matching header names without regard to case.
std::string lowercase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Returns the raw text after "name=" in the first matching pair, or empty when there is no query
// or no match. For example, "/job?id=job-3&result=1" with "result" gives "1". The name must match
// the whole key, so "xid=" does not match "id". Setting at = end + 1 past the last pair ends the
// loop.
std::string queryValue(const std::string& target, const std::string& name) {
    const std::size_t query = target.find('?');
    if (query == std::string::npos) return {};
    std::size_t at = query + 1;
    while (at <= target.size()) {
        std::size_t end = target.find('&', at);
        if (end == std::string::npos) end = target.size();
        const std::string pair = target.substr(at, end - at);
        if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
        at = end + 1;
    }
    return {};
}

// Little-endian byte order, as the RIFF format requires.
void appendU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void appendU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Copies exactly four characters and no terminator, so tag must have at least four.
void appendTag(std::vector<std::uint8_t>& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

}  // namespace

// Content-Length counts the body's bytes, and "Connection: close" always comes last, after any
// extra headers.
ScriptedReply httpReply(int status, std::string body, std::string contentType, std::vector<std::string> extraHeaders) {
    std::string bytes = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
    bytes += "Content-Type: " + contentType + "\r\n";
    bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    for (const std::string& header : extraHeaders) bytes += header + "\r\n";
    bytes += "Connection: close\r\n\r\n";
    bytes += body;
    return rawReply(std::move(bytes));
}

// The transfer-encoding line is taken whole from the caller, so tests can send unusual or wrong
// values.
ScriptedReply chunkedReply(int status, const std::vector<std::string>& chunks, std::string transferEncodingHeader) {
    std::string bytes = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
    bytes += "Content-Type: application/json\r\n" + transferEncodingHeader + "\r\nConnection: close\r\n\r\n";
    for (const std::string& chunk : chunks) {
        char size[32];
        // Chunk sizes are lowercase hex, so a 26-byte chunk is written as "1a". The zero chunk
        // after the loop ends the body.
        std::snprintf(size, sizeof size, "%zx", chunk.size());
        bytes += std::string(size) + "\r\n" + chunk + "\r\n";
    }
    bytes += "0\r\n\r\n";
    return rawReply(std::move(bytes));
}

ScriptedReply rawReply(std::string bytes) {
    ScriptedReply reply;
    reply.bytes = std::move(bytes);
    return reply;
}

// Output is a 44-byte header followed by interleaved 16-bit frames.
std::vector<std::uint8_t> synthesiseWav(float seconds, std::uint64_t seed) {
    constexpr std::uint32_t kRate = 48000;
    constexpr std::uint16_t kChannels = 2;
    constexpr std::uint16_t kBlockAlign = kChannels * 2;
    // NaN or infinity gives zero seconds, which yields a valid header with no samples. The 600 s
    // ceiling keeps the data size within uint32: 600 × 48000 × 4 = 115,200,000 bytes.
    const double clamped = std::isfinite(seconds) ? std::clamp(static_cast<double>(seconds), 0.0, 600.0) : 0.0;
    // For example, 1.5 s rounds to 72000 frames, which gives 288000 data bytes and a RIFF size of
    // 288036.
    const auto frames = static_cast<std::uint32_t>(std::llround(clamped * kRate));
    const std::uint32_t dataBytes = frames * kBlockAlign;

    std::vector<std::uint8_t> wav;
    wav.reserve(44 + dataBytes);
    appendTag(wav, "RIFF");
    // The RIFF size is the file length minus the 8 bytes of "RIFF" and this field.
    appendU32(wav, 36 + dataBytes);
    appendTag(wav, "WAVE");
    appendTag(wav, "fmt ");
    // PCM fmt chunk: a size of 16, format 1, and a byte rate of 48000 × 4 = 192000.
    appendU32(wav, 16);
    appendU16(wav, 1);
    appendU16(wav, kChannels);
    appendU32(wav, kRate);
    appendU32(wav, kRate * kBlockAlign);
    appendU16(wav, kBlockAlign);
    appendU16(wav, 16);
    appendTag(wav, "data");
    appendU32(wav, dataBytes);

    // A tone whose pitch comes from the seed, with a little seeded noise, so different seeds give
    // different files and the same seed the same file.
    const double frequency = 110.0 + static_cast<double>(seed % 880);
    // Seeds a 64-bit linear congruential generator from the seed, so the noise sequence is fixed
    // for each seed.
    std::uint64_t noise = seed * 6364136223846793005ull + 1442695040888963407ull;
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        noise = noise * 6364136223846793005ull + 1442695040888963407ull;
        // The top 24 bits, divided by 2^24, give [0,1), shifted to [-0.5,0.5). The peak magnitude
        // is therefore 0.4 + 0.025, well inside the clamp.
        const double jitter = (static_cast<double>(noise >> 40) / static_cast<double>(1ull << 24)) - 0.5;
        const double value = 0.4 * std::sin(2.0 * 3.141592653589793 * frequency * frame / kRate) + 0.05 * jitter;
        const auto sample = static_cast<std::int16_t>(std::lround(std::clamp(value, -1.0, 1.0) * 32767.0));
        // The same sample is written to the left and right channels.
        appendU16(wav, static_cast<std::uint16_t>(sample));
        appendU16(wav, static_cast<std::uint16_t>(sample));
    }
    return wav;
}

std::string multipartWrap(const std::vector<std::uint8_t>& wav, const std::string& boundary) {
    // A JSON part, then the WAV part, then the closing delimiter with its trailing "--".
    std::string out = "--" + boundary + "\r\nContent-Type: application/json\r\n\r\n{\"status\":\"done\"}\r\n";
    out += "--" + boundary + "\r\nContent-Type: audio/wav\r\n\r\n";
    out.append(wav.begin(), wav.end());
    out += "\r\n--" + boundary + "--\r\n";
    return out;
}

Endpoint endpointOf(const std::string& target) {
    // Only the path before '?' picks the endpoint. A /job target is a result fetch only when
    // result is exactly "1"; anything else is a poll.
    const std::string path = target.substr(0, target.find('?'));
    if (path == "/health") return Endpoint::Health;
    if (path == "/synth") return Endpoint::Synth;
    if (path == "/job") return queryValue(target, "result") == "1" ? Endpoint::JobResult : Endpoint::JobPoll;
    return Endpoint::Other;
}

void WorkerBehaviour::setPollsBeforeDone(int polls) {
    std::lock_guard lock(mutex_);
    // Negative counts become 0, so jobs report done on their first poll.
    pollsBeforeDone_ = std::max(polls, 0);
}

ScriptedReply WorkerBehaviour::answer(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    // Runs entirely under the behaviour's own mutex. Jobs are never removed, so ids stay valid for
    // the life of the object.
    switch (endpointOf(request.target)) {
    case Endpoint::Health: return httpReply(200, R"({"status":"ok"})");
    case Endpoint::Synth: {
        if (request.method != "POST") return httpReply(400, R"({"error":"POST expected"})");
        const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object()) return httpReply(400, R"({"error":"body is not a JSON object"})");
        Job job;
        // A missing or non-numeric duration keeps 1 s. A seed that is negative, fractional or not
        // a number keeps 1.
        if (body.contains("duration") && body["duration"].is_number()) job.seconds = body["duration"].get<float>();
        if (body.contains("seed") && body["seed"].is_number_unsigned()) job.seed = body["seed"].get<std::uint64_t>();
        // The count is copied at creation, so later setPollsBeforeDone calls affect only new jobs.
        job.pollsLeft = pollsBeforeDone_;
        const std::string id = "job-" + std::to_string(nextJob_++);
        jobs_[id] = job;
        return httpReply(200, nlohmann::json{{"id", id}, {"status", "queued"}}.dump());
    }
    case Endpoint::JobPoll: {
        const std::string id = queryValue(request.target, "id");
        auto found = jobs_.find(id);
        if (found == jobs_.end()) return httpReply(404, R"({"error":"unknown job"})");
        // With pollsLeft 2, the first two polls answer "running" and every poll after that answers
        // "done".
        if (found->second.pollsLeft > 0) {
            --found->second.pollsLeft;
            return httpReply(200, nlohmann::json{{"id", id}, {"status", "running"}}.dump());
        }
        return httpReply(200, nlohmann::json{{"id", id}, {"status", "done"}}.dump());
    }
    case Endpoint::JobResult: {
        auto found = jobs_.find(queryValue(request.target, "id"));
        if (found == jobs_.end()) return httpReply(404, R"({"error":"unknown job"})");
        // The WAV is rebuilt from the stored length and seed on every fetch, whatever the job's
        // poll count.
        const std::vector<std::uint8_t> wav = synthesiseWav(found->second.seconds, found->second.seed);
        return httpReply(200, std::string(wav.begin(), wav.end()), "audio/wav");
    }
    case Endpoint::Other: break;
    }
    return httpReply(404, R"({"error":"no such endpoint"})");
}

bool readRequest(LoopbackConnection& connection, SocketClock::time_point deadline,
                 const platform::ReceiveCanceller* canceller, RecordedRequest& request) {
    std::string& raw = request.raw;
    std::size_t headerEnd = std::string::npos;
    // The size check runs before each receive, so headers without a blank line stop growing past
    // the limit.
    while ((headerEnd = raw.find("\r\n\r\n")) == std::string::npos) {
        if (raw.size() > kRequestLimitBytes) return false;
        if (connection.receiveSome(raw, 16384, deadline, canceller) != SocketStatus::Ok) return false;
    }
    const std::string head = raw.substr(0, headerEnd);
    const std::size_t firstSpace = head.find(' ');
    const std::size_t secondSpace = head.find(' ', firstSpace + 1);
    // The request line needs two spaces; the method and the target are the text around the first
    // one.
    if (firstSpace == std::string::npos || secondSpace == std::string::npos) return false;
    request.method = head.substr(0, firstSpace);
    request.target = head.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    std::size_t length = 0;
    const std::string lowered = lowercase(head);
    // Searching for "\r\n" before the name skips the request line. The 17 skips
    // "\r\ncontent-length:", and strtoull skips the spaces that follow it. With no such header,
    // the body is empty.
    const std::size_t header = lowered.find("\r\ncontent-length:");
    if (header != std::string::npos) length = std::strtoull(lowered.c_str() + header + 17, nullptr, 10);
    if (length > kRequestLimitBytes) return false;
    while (raw.size() < headerEnd + 4 + length)
        if (connection.receiveSome(raw, 16384, deadline, canceller) != SocketStatus::Ok) return false;
    // Bytes beyond the declared length stay in raw but are left out of body.
    request.body = raw.substr(headerEnd + 4, length);
    return true;
}

void deliver(LoopbackConnection& connection, const ScriptedReply& reply, const platform::ReceiveCanceller* canceller) {
    // Each send gets a fresh 30 s deadline, so a long filler or trickle is not cut off by one
    // overall deadline.
    const auto soon = [] { return SocketClock::now() + std::chrono::seconds(30); };
    switch (reply.delivery) {
    case ReplyDelivery::Whole: {
        if (connection.sendAll(reply.bytes, soon(), canceller) != SocketStatus::Ok) return;
        const std::string filler(65536, 'x');
        // Filler goes out in pieces of up to 64 KiB, so large oversized bodies need no buffer of
        // their own size.
        for (std::size_t left = reply.fillerBytes; left > 0;) {
            const std::size_t piece = std::min(left, filler.size());
            if (connection.sendAll(std::string_view(filler).substr(0, piece), soon(), canceller) != SocketStatus::Ok)
                return;
            left -= piece;
        }
        connection.shutdownSend();
        break;
    }
    case ReplyDelivery::Trickle: {
        // Runs until the client gives up: the reply's bytes, then blanks, a few at a time.
        const std::size_t step = std::max<std::size_t>(reply.trickleBytes, 1);
        for (std::size_t sent = 0;; sent += step) {
            std::string piece;
            for (std::size_t i = 0; i < step; ++i)
                piece += sent + i < reply.bytes.size() ? reply.bytes[sent + i] : ' ';
            if (connection.sendAll(piece, soon(), canceller) != SocketStatus::Ok) return;
            // Checking the canceller between pieces lets stop() end an endless trickle.
            if (canceller != nullptr && canceller->cancelled()) return;
            std::this_thread::sleep_for(reply.trickleInterval);
        }
    }
    case ReplyDelivery::CloseMidway:
    case ReplyDelivery::ResetMidway: {
        // The cut is clamped to the reply's length. A failed send is ignored, because the
        // connection is ended either way.
        const std::size_t cut = std::min(reply.cutAfterBytes, reply.bytes.size());
        connection.sendAll(std::string_view(reply.bytes).substr(0, cut), soon(), canceller);
        if (reply.delivery == ReplyDelivery::ResetMidway) {
            // Returns here, because the reset already closed the connection.
            connection.resetAndClose();
            return;
        }
        connection.shutdownSend();
        break;
    }
    case ReplyDelivery::NeverAnswer: {
        // Holds the connection until the client hangs up or the double stops.
        std::string ignored;
        while (connection.receiveSome(ignored, 4096, soon(), canceller) == SocketStatus::Ok) ignored.clear();
        break;
    }
    case ReplyDelivery::CloseAtOnce: break;
    }
    connection.close();
}

WorkerDouble::WorkerDouble(std::uint16_t port) {
    // If listen fails, port_ stays 0, so listening() is false. The thread still starts, and
    // serve's loop checks listener_.valid().
    if (listener_.listen(port)) port_ = listener_.port();
    server_ = std::thread([this] { serve(); });
}

WorkerDouble::~WorkerDouble() { stop(); }

void WorkerDouble::stop() {
    // Cancel comes first, so waits that take stopping_ give up. The listener is closed only after
    // the thread has joined. A second call finds the thread no longer joinable.
    stopping_.cancel();
    if (server_.joinable()) server_.join();
    listener_.close();
}

void WorkerDouble::script(Endpoint endpoint, ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    scripts_[endpoint].push_back(std::move(reply));
}

void WorkerDouble::script(Endpoint endpoint, std::vector<ScriptedReply> replies) {
    for (ScriptedReply& reply : replies) script(endpoint, std::move(reply));
}

std::vector<RecordedRequest> WorkerDouble::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t WorkerDouble::requestCount(Endpoint endpoint) const {
    std::lock_guard lock(mutex_);
    // Classifies by each request's target, so requests that failed to parse (empty target) count
    // as Other.
    return static_cast<std::size_t>(std::count_if(requests_.begin(), requests_.end(), [&](const RecordedRequest& r) {
        return endpointOf(r.target) == endpoint;
    }));
}

bool WorkerDouble::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate form counts requests recorded before the call and ignores spurious wakeups.
    return requestArrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

ScriptedReply WorkerDouble::replyFor(const RecordedRequest& request) {
    {
        std::lock_guard lock(mutex_);
        auto found = scripts_.find(endpointOf(request.target));
        if (found != scripts_.end() && !found->second.empty()) {
            // The front reply is copied and popped only while others remain behind it, so the last
            // one repeats. The lock is released before the behaviour runs, and the behaviour takes
            // its own mutex.
            ScriptedReply reply = found->second.front();
            if (found->second.size() > 1) found->second.pop_front();
            return reply;
        }
    }
    return behaviour_.answer(request);
}

void WorkerDouble::serve() {
    while (listener_.valid() && !stopping_.cancelled()) {
        // The 1 s accept deadline lets the loop recheck stopping_ at least that often.
        LoopbackConnection connection = listener_.accept(SocketClock::now() + std::chrono::seconds(1), &stopping_);
        if (connection.valid()) handle(std::move(connection));
    }
}

void WorkerDouble::handle(LoopbackConnection connection) {
    RecordedRequest request;
    const bool complete = readRequest(connection, SocketClock::now() + std::chrono::seconds(10), &stopping_, request);
    {
        std::lock_guard lock(mutex_);
        // Incomplete requests are recorded too, so tests can inspect partial sends. Notification
        // happens after the lock is released.
        requests_.push_back(request);
    }
    requestArrived_.notify_all();
    // An incomplete request gets no reply at all.
    if (!complete) return;
    deliver(connection, replyFor(request), &stopping_);
}

}  // namespace velmor::tools
