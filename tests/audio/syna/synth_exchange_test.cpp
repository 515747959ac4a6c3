// One generation against the worker double: the exact request bytes, the job-state rules and every
// failure outcome with its retry flag.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "audio/syna/synth_exchange.h"
#include "audio/syna/worker_http.h"
#include "audio/syna/worker_wav.h"
#include "worker_double.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using tools::Endpoint;
using tools::ScriptedReply;
using tools::WorkerDouble;

// Drives runSynthExchange and buildSynthRequestBody against a WorkerDouble on loopback, checking
// the exact bytes of each request and how the reply at each step decides the result. A run goes:
// health check, POST /synth, repeated GET /job polls, then a GET with result=1 for the audio. The
// double records every request and can be scripted per endpoint, so one step misbehaves while the
// rest answer normally. Each result is judged on ok, the retry flag and the message text together.
// jumpJob and configFor supply the shared job and a config aimed at the double's port, which the
// cases then vary.
SynaJob jumpJob() {
    SynaJob job;
    job.soundId = "syna.sfx.jump";
    job.kind = SynaSoundKind::Jump;
    job.prompt = "short \"boot\" push-off\ton metal grating";
    job.seconds = 0.5f;
    job.seed = 0xFFFFFFFF80000005ull;  // only the low 31 bits are sent
    job.priority = 110;
    return job;
}

// A 1 ms poll pause keeps the poll loops fast, and the 5000 ms generation timeout bounds a run
// that never reaches done.
SynaConfig configFor(const WorkerDouble& worker) {
    SynaConfig config;
    config.port = worker.port();
    config.pollIntervalMs = 1;
    config.generationTimeoutMs = 5000;
    return config;
}

// Expected body for jumpJob. The prompt's quote and tab come back escaped, and the 0.5 s request
// is sent as 1.280 s. Of the seed 0xFFFFFFFF80000005 only the low 31 bits remain, which are 5.
// Keys come in this fixed order with no spaces, so the test compares bytes.
const char* const kJumpBody =
    R"({"caption":"short \"boot\" push-off\ton metal grating","lyrics":"","duration":1.280,)"
    R"("vocal_language":"unknown","inference_steps":4,"guidance_scale":1.0,"shift":1.0,"solver":"euler",)"
    R"("output_format":"wav16","synth_batch_size":1,"use_cot_caption":false,"seed":5,"task_type":"text2music",)"
    R"("synth_model":"acestep-v15-xl-sft-Q8_0.gguf","vae":"scragvae-BF16.gguf"})";

TEST(SynthRequest, JumpRequestBytesOnTheWire) {
    WorkerDouble worker;
    const SynaGenerationResult result = runSynthExchange(configFor(worker), jumpJob());
    ASSERT_TRUE(result.ok) << result.message;
    const std::vector<tools::RecordedRequest> requests = worker.requests();
    // Expects at least health, submit, one poll and the audio fetch. Polls may repeat, so the
    // fetch is read from the back.
    ASSERT_GE(requests.size(), 4u);
    const std::string port = std::to_string(worker.port());
    // Header order and the Host value with the double's port must match exactly. A GET carries no
    // Content headers.
    EXPECT_EQ(requests[0].raw, "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                   "\r\nAccept: application/json\r\nConnection: close\r\n\r\n");
    // Content-Length is computed from the constant itself, so this check alone would pass for any
    // body; the size check below pins it.
    EXPECT_EQ(requests[1].raw, "POST /synth HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                   "\r\nAccept: application/json\r\nConnection: close\r\n"
                                   "Content-Type: application/json\r\nContent-Length: " +
                                   std::to_string(std::string(kJumpBody).size()) + "\r\n\r\n" + kJumpBody);
    // 356 bytes pins the constant, so an edit to kJumpBody that stays self-consistent above still
    // fails here.
    EXPECT_EQ(std::string(kJumpBody).size(), 356u);
    // job-1 is the id the double hands out for its first submit, and the poll puts it into the
    // query unchanged.
    EXPECT_EQ(requests[2].raw, "GET /job?id=job-1 HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                   "\r\nAccept: application/json\r\nConnection: close\r\n\r\n");
    // Only the audio fetch asks for audio/wav; every other request accepts JSON.
    EXPECT_EQ(requests.back().raw, "GET /job?id=job-1&result=1 HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                       "\r\nAccept: audio/wav\r\nConnection: close\r\n\r\n");
    // Read independently, the body is the JSON the worker expects.
    const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(requests[1].body);
    // The parsed caption has its quote and tab restored, which shows the escaping in the raw body
    // is valid JSON rather than a plain copy.
    EXPECT_EQ(parsed["caption"], "short \"boot\" push-off\ton metal grating");
    EXPECT_EQ(parsed["seed"], 5);
}

TEST(SynthRequest, BodyPerKindAndLength) {
    struct Case {
        SynaSoundKind kind;
        float seconds;
        const char* duration;
        float clamped;
    };
    // Each row gives the requested seconds, the duration text sent and what clampedSeconds
    // returns. Footsteps and weapons are sent at no less than 1.280, and ambience is raised to 12.
    // Clamped seconds have a floor of 0.2 for these effect kinds and caps of 3 for alarms and 90
    // for music. NaN lands on the floor and infinity on the cap.
    const Case cases[] = {
        {SynaSoundKind::Footstep, 2.0f, "2.000", 2.0f},
        {SynaSoundKind::Footstep, 0.2f, "1.280", 0.2f},
        {SynaSoundKind::Weapon, 0.05f, "1.280", 0.2f},
        {SynaSoundKind::Alarm, 9.0f, "3.000", 3.0f},
        {SynaSoundKind::Ambience, 24.0f, "24.000", 24.0f},
        {SynaSoundKind::Ambience, 5.0f, "12.000", 12.0f},
        {SynaSoundKind::Music, 120.0f, "90.000", 90.0f},
        {SynaSoundKind::Music, 48.0f, "48.000", 48.0f},
        {SynaSoundKind::Footstep, std::nanf(""), "1.280", 0.2f},
        {SynaSoundKind::Music, INFINITY, "90.000", 90.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + " " + std::to_string(c.seconds));
        SynaJob job;
        job.kind = c.kind;
        job.seconds = c.seconds;
        job.prompt = "p";
        // A default SynaConfig is enough, because the body is built without contacting any worker.
        const std::string body = buildSynthRequestBody(SynaConfig{}, job);
        const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(body);
        // Searched as text because parsing would lose the three-decimal formatting; for example,
        // 2.0f must appear as 2.000.
        EXPECT_NE(body.find(std::string("\"duration\":") + c.duration + ","), std::string::npos) << body;
        EXPECT_EQ(clampedSeconds(job), c.clamped);
        std::vector<std::string> keys;
        // ordered_json keeps the body's key order, so this list is the order on the wire.
        for (const auto& item : parsed.items()) keys.push_back(item.key());
        std::vector<std::string> expected = {"caption", "lyrics", "duration"};
        // Only Music gets the three extra keys, and they sit right after duration.
        if (c.kind == SynaSoundKind::Music) expected.insert(expected.end(), {"bpm", "keyscale", "timesignature"});
        expected.insert(expected.end(), {"vocal_language", "inference_steps", "guidance_scale", "shift", "solver",
                                         "output_format", "synth_batch_size", "use_cot_caption", "seed", "task_type",
                                         "synth_model", "vae"});
        EXPECT_EQ(keys, expected);
        if (c.kind == SynaSoundKind::Music) {
            // Music carries these same values in both music rows, whatever the length.
            EXPECT_NE(body.find(R"("bpm":72,"keyscale":"D minor","timesignature":"4/4",)"), std::string::npos);
        }
    }
}

TEST(SynthExchange, ShortEffectsAreGeneratedLongerAndCutBack) {
    WorkerDouble worker;
    SynaJob job = jumpJob();
    const SynaGenerationResult result = runSynthExchange(configFor(worker), job);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_FALSE(result.retry);
    EXPECT_EQ(result.message, "Local ACE-Step C++ direct DiT ready (4-step, no LM)");
    // 48 kHz stereo 16-bit: 0.5 s is 24000 frames of 4 bytes.
    EXPECT_EQ(readU32LE(result.wav, 40), 24000u * 4);
    // Nothing follows the samples, so the file is exactly the header plus the data.
    EXPECT_EQ(result.wav.size(), 44u + 24000u * 4);

    // Two seconds is sent as it is and comes back whole; ambience is never cut.
    job.seconds = 2.0f;
    // 96000 frames is 2 s at 48 kHz, with nothing cut.
    EXPECT_EQ(readU32LE(runSynthExchange(configFor(worker), job).wav, 40), 96000u * 4);
    job.kind = SynaSoundKind::Ambience;
    job.seconds = 5.0f;
    // Five seconds of ambience is raised to 12 s, which is 576000 frames, and that full length is
    // kept.
    EXPECT_EQ(readU32LE(runSynthExchange(configFor(worker), job).wav, 40), 12u * 48000u * 4);
}

// Flattens a result into plain bools so the case tables can hold expected values as aggregates.
struct Outcome {
    bool ok;
    bool retry;
    std::string message;
};

// Runs the jump job against worker with a shorter deadline, which the timeout cases shrink
// further.
Outcome run(WorkerDouble& worker, std::uint64_t timeoutMs = 3000) {
    SynaConfig config = configFor(worker);
    config.generationTimeoutMs = timeoutMs;
    const SynaGenerationResult result = runSynthExchange(config, jumpJob());
    // ok and retry are compared against zero, so any non-zero value becomes true.
    return {result.ok != 0, result.retry != 0, result.message};
}

// Builds a poll reply for job-1 with the given status. extra is pasted inside the object after
// status, so it must begin with a comma.
ScriptedReply state(const std::string& status, const std::string& extra = "") {
    return tools::httpReply(200, R"({"id":"job-1","status":")" + status + "\"" + extra + "}");
}

TEST(SynthExchange, JobStatesDecideTheOutcome) {
    struct Case {
        const char* what;
        std::vector<ScriptedReply> polls;
        Outcome expected;
    };
    const char* const ready = "Local ACE-Step C++ direct DiT ready (4-step, no LM)";
    // Status words match regardless of case, as with DONE and Cancelled. A 503 poll keeps polling,
    // and an unrecognised word such as failed is not an end state either. A 404, or a reply with
    // no status number (reported as HTTP 0), ends the run without retry. An error state carries
    // its text, and a cancel without text uses the word cancelled.
    const std::vector<Case> cases = {
        {"running then DONE in capitals", {state("running"), state("queued"), state("DONE")}, {true, false, ready}},
        {"503 for three polls, then done",
         {tools::httpReply(503, "{}"), tools::httpReply(503, "{}"), tools::httpReply(503, "{}"), state("done")},
         {true, false, ready}},
        {"error with its text", {state("running"), state("error", R"(,"error":"out of memory")")},
         {false, false, "Local ACE-Step job failed: out of memory"}},
        {"cancelled without text", {state("Cancelled")}, {false, false, "Local ACE-Step job failed: cancelled"}},
        {"unknown state polls until the deadline", {state("failed")}, {false, true, "Local ACE-Step generation timeout"}},
        {"503 for ever", {tools::httpReply(503, "{}")}, {false, true, "Local ACE-Step generation timeout"}},
        {"404", {tools::httpReply(404, "{}")}, {false, false, "Local ACE-Step /job HTTP 404"}},
        {"no status number", {tools::rawReply("nonsense\r\n\r\n{}")}, {false, false, "Local ACE-Step /job HTTP 0"}},
        {"malformed poll", {tools::rawReply("HTTP/1.1 200 OK\r\n")},
         {false, true, "Local ACE-Step error: malformed local ACE-Step HTTP response"}},
    };
    // The 503-for-ever and unknown-state cases script one reply and still poll until the deadline,
    // so the last scripted poll reply keeps being served.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkerDouble worker;
        worker.script(Endpoint::JobPoll, c.polls);
        // The 400 ms deadline keeps the cases that poll until timeout short.
        const Outcome outcome = run(worker, 400);
        EXPECT_EQ(outcome.ok, c.expected.ok);
        EXPECT_EQ(outcome.retry, c.expected.retry);
        EXPECT_EQ(outcome.message, c.expected.message);
    }
}

TEST(SynthExchange, SubmitAndFetchFailures) {
    // Half of a short synthesised WAV, so its header promises more data than follows.
    std::vector<std::uint8_t> truncated = tools::synthesiseWav(0.1f, 3);
    truncated.resize(truncated.size() / 2);
    // A 12-byte RIFF header whose size covers only WAVE, with no chunks after it.
    const std::vector<std::uint8_t> shell = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
    auto wavReply = [](const std::vector<std::uint8_t>& bytes) {
        return tools::httpReply(200, std::string(bytes.begin(), bytes.end()), "audio/wav");
    };
    struct Case {
        const char* what;
        Endpoint endpoint;
        ScriptedReply reply;
        Outcome expected;
    };
    // On submit and fetch, a 5xx reply and a connection reset carry the retry flag. A 4xx reply, a
    // missing id and unusable audio do not. A multipart body holding a WAV part is accepted like a
    // bare WAV.
    const std::vector<Case> cases = {
        {"synth 500", Endpoint::Synth, tools::httpReply(500, "{}"), {false, true, "Local ACE-Step /synth HTTP 500"}},
        {"synth 400", Endpoint::Synth, tools::httpReply(400, "{}"), {false, false, "Local ACE-Step /synth HTTP 400"}},
        {"synth without id", Endpoint::Synth, tools::httpReply(200, R"({"status":"queued"})"),
         {false, false, "Local ACE-Step /synth returned no job id"}},
        {"synth reset", Endpoint::Synth,
         [] {
             ScriptedReply reply = tools::httpReply(200, "{}");
             // The double drops the connection after 5 bytes of the reply, so the receive fails
             // part-way.
             reply.delivery = tools::ReplyDelivery::ResetMidway;
             reply.cutAfterBytes = 5;
             return reply;
         }(),
         {false, true, "Local ACE-Step error: failed to receive local ACE-Step response"}},
        {"result 503", Endpoint::JobResult, tools::httpReply(503, "{}"), {false, true, "Local ACE-Step audio HTTP 503"}},
        {"result 404", Endpoint::JobResult, tools::httpReply(404, "{}"), {false, false, "Local ACE-Step audio HTTP 404"}},
        {"truncated WAV", Endpoint::JobResult, wavReply(truncated),
         {false, false, "Local ACE-Step multipart response contained no valid WAV"}},
        {"bare RIFF", Endpoint::JobResult, wavReply(shell),
         {false, false, "Local ACE-Step multipart response contained no valid WAV"}},
        {"multipart", Endpoint::JobResult,
         tools::httpReply(200, tools::multipartWrap(tools::synthesiseWav(2.0f, 9), "b0undary"),
                          "multipart/mixed; boundary=b0undary"),
         {true, false, "Local ACE-Step C++ direct DiT ready (4-step, no LM)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkerDouble worker;
        worker.script(c.endpoint, c.reply);
        const Outcome outcome = run(worker);
        EXPECT_EQ(outcome.ok, c.expected.ok);
        EXPECT_EQ(outcome.retry, c.expected.retry);
        EXPECT_EQ(outcome.message, c.expected.message);
    }
}

TEST(SynthExchange, JobIdsThatWouldBendTheRequestLineAreRefused) {
    // Each id is refused: empty, or containing a space, '#', '&', a control byte, DEL, non-ASCII
    // UTF-8 or CR LF. Every one of these could change the poll's request line.
    const char* const unusable[] = {R"("")", R"("a b")", R"("a#b")", R"("a&result=1")", "\"a\x01\"", "\"\x7f\"",
                                    "\"caf\xC3\xA9\"", R"("a\r\nX-Injected: 1")"};
    for (const char* id : unusable) {
        SCOPED_TRACE(id);
        WorkerDouble worker;
        worker.script(Endpoint::Synth, tools::httpReply(200, std::string(R"({"id":)") + id + "}"));
        const Outcome outcome = run(worker);
        EXPECT_FALSE(outcome.retry);
        EXPECT_EQ(outcome.message, "Local ACE-Step /synth returned no job id");
        // The refusal comes before any poll is sent.
        EXPECT_EQ(worker.requestCount(Endpoint::JobPoll), 0u);
    }
    // A bare number is read as text and used unchanged.
    WorkerDouble worker;
    worker.script(Endpoint::Synth, tools::httpReply(200, R"({"id":42})"));
    worker.script(Endpoint::JobPoll, state("done"));
    // The fetch returns no WAV, so this run fails; only the poll target is checked.
    worker.script(Endpoint::JobResult, tools::httpReply(200, "no wav"));
    run(worker);
    // Index 2 is the first poll, after health and submit.
    EXPECT_EQ(worker.requests().at(2).target, "/job?id=42");
}

TEST(SynthExchange, CancellingEndsALongJobAtOnce) {
    WorkerDouble worker;
    // The double answers 1000 polls as not done, so without a cancel the job would outlast the
    // test.
    worker.behaviour().setPollsBeforeDone(1000);
    SynaConfig config = configFor(worker);
    // With a 6 s pause between polls, the 4000 ms bound below is met only if the cancel cuts the
    // wait short.
    config.pollIntervalMs = 6000;
    config.generationTimeoutMs = 60000;
    platform::ReceiveCanceller canceller;
    // Cancels from another thread while runSynthExchange is blocked.
    std::thread cancelLater([&] {
        worker.waitForRequests(2, 5000ms);  // health and submit
        canceller.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    const SynaGenerationResult result = runSynthExchange(config, jumpJob(), &canceller);
    cancelLater.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4000ms);  // well inside one poll pause
    EXPECT_FALSE(result.ok);
    // Depending on where the cancel lands: in the submit's reply or in the first poll.
    EXPECT_EQ(result.message.rfind("Local ACE-Step error: ", 0), 0u) << result.message;
}

TEST(SynthExchange, AbsurdTimeOutsStillWork) {
    WorkerDouble worker;
    SynaConfig config = configFor(worker);
    // A deadline of UINT64_MAX ms must not overflow into a deadline already passed, so the run
    // still succeeds.
    config.generationTimeoutMs = UINT64_MAX;
    EXPECT_TRUE(runSynthExchange(config, jumpJob()).ok);
    // INT64_MAX ms tests the same for the health check's timeout.
    EXPECT_TRUE(checkHealth(worker.port(), INT64_MAX));
}

TEST(SynthExchange, WorkerDownIsRetried) {
    WorkerDouble worker;
    // Shows the double was reachable, so the later failure comes from the stop and not from a
    // wrong port.
    EXPECT_TRUE(checkHealth(worker.port(), 1000));
    worker.stop();  // connections are refused from now on
    const SynaGenerationResult result = runSynthExchange(configFor(worker), jumpJob());
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.retry);
    // A refused connection at the health step is reported as an offline worker and marked for
    // retry.
    EXPECT_EQ(result.message, "Local ACE-Step C++ resident worker is offline");
}

}  // namespace
}  // namespace velmor
