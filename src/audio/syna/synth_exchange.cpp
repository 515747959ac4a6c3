/*
 * Runs one generation against the local worker over loopback HTTP. It checks health, submits the
 * JSON caption to /synth, polls /job with the returned id until the state is done, error or
 * cancelled or the deadline passes, then fetches the result and pulls a WAV out of it. Lengths are
 * clamped per kind and raised to a floor before sending; sound effects are trimmed back
 * afterwards. Every outcome, including a thrown exception, comes back as a SynaGenerationResult
 * whose retry flag separates passing faults (offline, 5xx, timeout, exception) from lasting ones
 * (4xx, bad id, job error, no WAV).
 */
#include "audio/syna/synth_exchange.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>
#include <thread>

#include "audio/syna/worker_http.h"
#include "audio/syna/worker_wav.h"
#include "platform/system/loopback_socket.h"

namespace velmor {
namespace {

// low..high is the accepted length range for a kind. floor is the shortest length actually sent to
// the worker.
struct DurationRule {
    float low;
    float high;
    float floor;
};

// Every kind other than Ambience and Music uses the sound-effect rule.
DurationRule ruleFor(SynaSoundKind kind) {
    switch (kind) {
    case SynaSoundKind::Ambience: return {12.0f, 45.0f, 3.84f};
    case SynaSoundKind::Music: return {20.0f, 90.0f, 3.84f};
    default: return {0.2f, 3.0f, 1.28f};
    }
}

std::string fixedThreeDecimals(float value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
    return std::string(text, result.ptr);
}

bool isSuccess(std::int32_t status) { return status >= 200 && status <= 299; }

// ok stays 0 and wav empty, so callers need only look at retry and message.
SynaGenerationResult failure(bool retry, std::string message) {
    SynaGenerationResult result;
    result.retry = retry ? 1 : 0;
    result.message = std::move(message);
    return result;
}

}  // namespace

// Ambience 60 seconds gives 45, Music 10 gives 20, and a 0.1-second effect gives 0.2.
float clampedSeconds(const SynaJob& job) {
    const DurationRule rule = ruleFor(job.kind);
    // A NaN length takes the range's low end rather than travelling on into the request.
    if (!(job.seconds >= rule.low)) return rule.low;
    return std::min(job.seconds, rule.high);
}

float sentSeconds(const SynaJob& job) { return std::max(ruleFor(job.kind).floor, clampedSeconds(job)); }

std::string buildSynthRequestBody(const SynaConfig& config, const SynaJob& job) {
    const bool music = job.kind == SynaSoundKind::Music;
    std::string body;
    body.reserve(512 + job.prompt.size());
    body += "{\"caption\":\"" + jsonEscape(job.prompt) + "\"";
    body += ",\"lyrics\":\"\"";
    body += ",\"duration\":" + fixedThreeDecimals(sentSeconds(job));
    // Only music gets tempo, key and meter; ambience and effects leave them to the worker.
    if (music) body += ",\"bpm\":72,\"keyscale\":\"D minor\",\"timesignature\":\"4/4\"";
    body += ",\"vocal_language\":\"unknown\"";
    body += ",\"inference_steps\":4";
    body += ",\"guidance_scale\":1.0";
    body += ",\"shift\":1.0";
    body += ",\"solver\":\"euler\"";
    body += ",\"output_format\":\"wav16\"";
    body += ",\"synth_batch_size\":1";
    body += ",\"use_cot_caption\":false";
    // Masks to the low 31 bits, so 0x80000005 is sent as 5 and the value is never negative as a
    // signed 32-bit number.
    body += ",\"seed\":" + std::to_string(job.seed & 0x7FFFFFFFull);
    body += ",\"task_type\":\"text2music\"";
    body += ",\"synth_model\":\"" + jsonEscape(config.synthModel) + "\"";
    body += ",\"vae\":\"" + jsonEscape(config.vaeModel) + "\"";
    body += "}";
    return body;
}

// The id is pasted straight into the query string "/job?id=" + id + "&result=1". Rejecting control
// bytes, spaces, non-ASCII, '#' and '&' keeps it a single query value.
bool isUsableJobId(std::string_view id) {
    if (id.empty()) return false;
    for (const char c : id) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || c == '#' || c == '&') return false;
    }
    return true;
}

SynaGenerationResult runSynthExchange(const SynaConfig& config, const SynaJob& job,
                                      const platform::ReceiveCanceller* canceller) {
    const std::uint16_t port = config.port;
    // A 500 ms health probe first, so an absent worker fails fast and is marked retryable.
    if (!checkHealth(port, 500, canceller)) return failure(true, "Local ACE-Step C++ resident worker is offline");
    try {
        const float clamped = clampedSeconds(job);
        const float sent = sentSeconds(job);
        const std::string body = buildSynthRequestBody(config, job);

        const HttpResponse submitted = httpRequest(port, "POST", "/synth", body, 5000, "application/json", canceller);
        // Only server-side (5xx) rejections are retryable; a 4xx means the request itself was
        // refused.
        if (!isSuccess(submitted.status))
            return failure(submitted.status >= 500, "Local ACE-Step /synth HTTP " + std::to_string(submitted.status));
        const std::string id = jsonReadField(
            std::string_view(reinterpret_cast<const char*>(submitted.body.data()), submitted.body.size()), "id");
        // An empty or unusable id ends the job without retry.
        if (!isUsableJobId(id)) return failure(false, "Local ACE-Step /synth returned no job id");

        // Capped at a day so that an absurd setting cannot overflow the clock arithmetic.
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(std::min<std::uint64_t>(config.generationTimeoutMs, 86'400'000));
        for (;;) {
            if (std::chrono::steady_clock::now() >= deadline) return failure(true, "Local ACE-Step generation timeout");
            // A stop of the client cuts the pause short; the poll after it then fails at once.
            const std::chrono::milliseconds pause(std::min<std::uint64_t>(config.pollIntervalMs, 86'400'000));
            if (canceller != nullptr)
                canceller->sleepFor(pause);
            else
                std::this_thread::sleep_for(pause);
            const HttpResponse polled = httpRequest(port, "GET", "/job?id=" + id, {}, 3000, "application/json", canceller);
            // A 4xx while polling ends the job for good. A 5xx is treated as passing and polling
            // continues, bounded by the deadline.
            if (!isSuccess(polled.status)) {
                if (polled.status < 500)
                    return failure(false, "Local ACE-Step /job HTTP " + std::to_string(polled.status));
                continue;
            }
            const std::string_view text(reinterpret_cast<const char*>(polled.body.data()), polled.body.size());
            // The state is lowercased, so "Done" or "DONE" also match. Any other state, such as a
            // running one, keeps the loop polling.
            const std::string state = lowercaseCopy(jsonReadField(text, "status"));
            if (state == "done") break;
            if (state == "error" || state == "cancelled") {
                const std::string error = jsonReadField(text, "error");
                return failure(false, "Local ACE-Step job failed: " + (error.empty() ? state : error));
            }
        }

        HttpResponse fetched =
            httpRequest(port, "GET", "/job?id=" + id + "&result=1", {}, 15000, "audio/wav", canceller);
        if (!isSuccess(fetched.status))
            return failure(fetched.status >= 500, "Local ACE-Step audio HTTP " + std::to_string(fetched.status));
        std::optional<std::vector<std::uint8_t>> wav = extractWav(std::move(fetched.body));
        if (!wav) return failure(false, "Local ACE-Step multipart response contained no valid WAV");
        // World sounds keep their full length. Effects are cut only when the floor lengthened them
        // by more than a millisecond.
        if (!isWorldKind(job.kind) && sent - clamped > 0.001f) *wav = trimWavToDuration(std::move(*wav), clamped);

        SynaGenerationResult result;
        result.ok = 1;
        result.wav = std::move(*wav);
        result.message = "Local ACE-Step C++ direct DiT ready (4-step, no LM)";
        return result;
    } catch (const std::exception& error) {
        // Any exception from the exchange or parsing becomes a retryable failure rather than
        // leaving the worker thread.
        return failure(true, std::string("Local ACE-Step error: ") + error.what());
    }
}

}  // namespace velmor
