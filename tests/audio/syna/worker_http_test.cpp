// httpRequest and checkHealth over real loopback connections to the worker double, with faults
// injected on the wire.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "audio/syna/worker_http.h"
#include "worker_double.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using tools::Endpoint;
using tools::ReplyDelivery;
using tools::ScriptedReply;
using tools::WorkerDouble;

// Copies the body bytes into a string, byte for byte, so they compare directly with literals.
std::string text(const std::vector<std::uint8_t>& data) { return {data.begin(), data.end()}; }

// Sends GET /health and returns the runtime_error message, or "no failure" if the request
// returned, so the tables below can compare messages as plain strings; any other exception type
// escapes and fails the test.
std::string failureOf(std::uint16_t port, std::int64_t timeoutMs = 2000, std::string_view accept = "application/json") {
    try {
        httpRequest(port, "GET", "/health", {}, timeoutMs, accept);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no failure";
}

// Binds port 0 so the system picks a free port, then returns it; the tests use it as a port where
// nothing is listening once probe has gone out of scope.
std::uint16_t closedPort() {
    platform::LoopbackListener probe;
    probe.listen(0);
    return probe.port();
}

// Checks the exact bytes on the wire: Host carries the double's own port, then Accept and
// Connection: close, and Content-Type and Content-Length only because a body is sent; 15 is the
// length of {"caption":"x"}.
TEST(WorkerHttp, SendsTheExactRequestAndReadsTheReply) {
    WorkerDouble worker;
    ASSERT_TRUE(worker.listening());
    worker.script(Endpoint::Synth, tools::httpReply(200, R"({"id":"job-7"})"));
    const HttpResponse response =
        httpRequest(worker.port(), "POST", "/synth", R"({"caption":"x"})", 2000, "application/json");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(text(response.body), R"({"id":"job-7"})");
    ASSERT_EQ(worker.requests().size(), 1u);
    EXPECT_EQ(worker.requests()[0].raw, "POST /synth HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(worker.port()) +
                                            "\r\nAccept: application/json\r\nConnection: close\r\n"
                                            "Content-Type: application/json\r\nContent-Length: 15\r\n\r\n"
                                            R"({"caption":"x"})");
}

TEST(WorkerHttp, ChunkedRepliesInAnyCaseAreDecoded) {
    WorkerDouble worker;
    // Two replies for the same endpoint, served in order to successive requests: the first splits
    // the JSON across two chunks behind an all-caps header name, and the second declares a chunk
    // of hex 99 (153 bytes) but sends only five.
    worker.script(Endpoint::Health, {tools::chunkedReply(200, {"{\"sta", "tus\":\"ok\"}"}, "TRANSFER-ENCODING: Chunked"),
                                     tools::rawReply("HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n"
                                                     "99\r\nshort\r\n0\r\n\r\n")});
    // The first request gets the first scripted reply, with its two chunks joined back into one
    // body.
    EXPECT_EQ(text(httpRequest(worker.port(), "GET", "/health", {}, 2000, "application/json").body),
              R"({"status":"ok"})");
    // A size past the end gives an empty body, not a failure.
    const HttpResponse bad = httpRequest(worker.port(), "GET", "/health", {}, 2000, "application/json");
    EXPECT_EQ(bad.status, 200);
    EXPECT_TRUE(bad.body.empty());
}

TEST(WorkerHttp, HealthIsTrueOnlyFor2xx) {
    WorkerDouble worker;
    struct Case {
        ScriptedReply reply;
        bool healthy;
    };
    std::vector<Case> cases = {
        {tools::httpReply(200, "{}"), true},
        {tools::httpReply(204, ""), true},
        {tools::httpReply(503, "{}"), false},
        {tools::rawReply("garbage status line\r\n\r\n"), false},
        {tools::rawReply("HTTP/1.1 200 OK\r\nno blank line"), false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        // A fresh double per case gives each scripted reply its own listener and port.
        WorkerDouble fresh;
        fresh.script(Endpoint::Health, cases[i].reply);
        EXPECT_EQ(checkHealth(fresh.port(), 1000), cases[i].healthy);
    }
    // A refused connection also yields false instead of an exception.
    EXPECT_FALSE(checkHealth(closedPort(), 1000));
}

TEST(WorkerHttp, FailuresCarryTheFixedMessages) {
    EXPECT_EQ(failureOf(closedPort()), "local ACE-Step worker is not accepting loopback connections");

    struct Case {
        const char* what;
        ScriptedReply reply;
        const char* message;
    };
    // Takes the reply by value and returns a changed copy; cut is left at 0 for delivery modes
    // that do not stop partway.
    auto delivered = [](ScriptedReply reply, ReplyDelivery delivery, std::size_t cut = 0) {
        reply.delivery = delivery;
        reply.cutAfterBytes = cut;
        return reply;
    };
    // Closing before the blank line is reported as malformed, because the parser finds no header
    // end, while a reset mid-body is reported as a receive failure; a cut after 10 bytes falls
    // inside the status line.
    const std::vector<Case> cases = {
        {"wrong bytes", tools::rawReply("\x16\x03\x01 not http at all"), "malformed local ACE-Step HTTP response"},
        {"closed before a byte", delivered(tools::httpReply(200, "{}"), ReplyDelivery::CloseAtOnce),
         "malformed local ACE-Step HTTP response"},
        {"closed inside the headers", delivered(tools::httpReply(200, "{}"), ReplyDelivery::CloseMidway, 10),
         "malformed local ACE-Step HTTP response"},
        {"reset mid-body", delivered(tools::httpReply(200, std::string(5000, 'a')), ReplyDelivery::ResetMidway, 200),
         "failed to receive local ACE-Step response"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkerDouble worker;
        worker.script(Endpoint::Health, c.reply);
        EXPECT_EQ(failureOf(worker.port()), c.message);
    }
}

TEST(WorkerHttp, ClosedMidBodyKeepsWhatArrived) {
    // Content-Length is not trusted; the reply is whatever came before the close.
    WorkerDouble worker;
    ScriptedReply reply = tools::httpReply(200, "0123456789");
    reply.delivery = ReplyDelivery::CloseMidway;
    // The body is the last 10 bytes of the reply, so cutting four bytes short drops "6789" and
    // leaves "012345".
    reply.cutAfterBytes = reply.bytes.size() - 4;
    worker.script(Endpoint::Health, reply);
    EXPECT_EQ(text(httpRequest(worker.port(), "GET", "/health", {}, 2000, "application/json").body), "012345");
}

TEST(WorkerHttp, TrickleAndSilenceEndAtTheDeadline) {
    for (ReplyDelivery delivery : {ReplyDelivery::Trickle, ReplyDelivery::NeverAnswer}) {
        WorkerDouble worker;
        ScriptedReply reply = tools::httpReply(200, std::string(100000, 'a'));
        reply.delivery = delivery;
        // Trickle keeps bytes arriving every 10 ms, so only a deadline covering the whole exchange
        // can stop it; NeverAnswer sends nothing at all.
        reply.trickleInterval = 10ms;
        worker.script(Endpoint::Health, reply);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(failureOf(worker.port(), 300), "failed to receive local ACE-Step response");
        const auto took = std::chrono::steady_clock::now() - start;
        // The 290 ms floor allows for timer granularity against the 300 ms timeout, and the 4 s
        // ceiling shows the wait is bounded even while data keeps coming.
        EXPECT_GE(took, 290ms);
        EXPECT_LT(took, 4000ms);
    }
}

TEST(WorkerHttp, OversizedRepliesFailAtTheirLimit) {
    WorkerDouble worker;
    ScriptedReply json = tools::rawReply("HTTP/1.1 200 OK\r\n\r\n");
    // One byte past the JSON limit is enough to fail a request that accepts application/json.
    json.fillerBytes = kJsonResponseLimitBytes + 1;
    ScriptedReply audio = tools::rawReply("HTTP/1.1 200 OK\r\n\r\n");
    audio.fillerBytes = kJsonResponseLimitBytes * 3;  // fine for audio
    worker.script(Endpoint::Health, {json, audio, json});
    EXPECT_EQ(failureOf(worker.port(), 5000), "failed to receive local ACE-Step response");
    // The same filler, three times the JSON limit, passes when audio/wav is accepted, because
    // responseLimitFor picks the limit from the Accept type.
    const HttpResponse big = httpRequest(worker.port(), "GET", "/health", {}, 5000, "audio/wav");
    EXPECT_EQ(big.body.size(), kJsonResponseLimitBytes * 3);
    EXPECT_EQ(responseLimitFor("audio/wav"), kAudioResponseLimitBytes);
    EXPECT_EQ(responseLimitFor("application/json"), kJsonResponseLimitBytes);
}

TEST(WorkerHttp, CancellingFailsAPendingRequestAtOnce) {
    WorkerDouble worker;
    ScriptedReply silent = tools::httpReply(200, "{}");
    silent.delivery = ReplyDelivery::NeverAnswer;
    worker.script(Endpoint::Health, silent);
    platform::ReceiveCanceller canceller;
    // Cancels only once the double has seen the request, so the cancel hits a receive that is
    // already waiting.
    std::thread cancelLater([&] {
        worker.waitForRequests(1, 2000ms);
        canceller.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    // With the canceller, checkHealth returns false long before its 20 s timeout; the 5 s bound
    // below checks this.
    EXPECT_FALSE(checkHealth(worker.port(), 20000, &canceller));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5000ms);
    cancelLater.join();
}

TEST(WorkerHttp, AWorkerThatDiesMidRequestRaisesNoSignal) {
    // SIGPIPE at its default would end this test process if a send reached a dead peer unguarded.
    struct sigaction previous {};
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    // Forces SIGPIPE to its default action and keeps the previous handler so it can be restored
    // afterwards.
    sigaction(SIGPIPE, &defaults, &previous);
    {
        WorkerDouble worker;
        ScriptedReply reset = tools::httpReply(200, "{}");
        reset.delivery = ReplyDelivery::CloseAtOnce;
        worker.script(Endpoint::Synth, reset);
        // A body far larger than the socket buffers, so the send is still going when the peer is gone.
        const std::string body(8 << 20, 'x');
        try {
            httpRequest(worker.port(), "POST", "/synth", body, 5000, "application/json");
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            const std::string message = error.what();
            // Any of the three messages is accepted, because timing decides whether the dead peer
            // shows up during the send, the receive, or the parse.
            EXPECT_TRUE(message == "failed to send local ACE-Step request" ||
                        message == "failed to receive local ACE-Step response" ||
                        message == "malformed local ACE-Step HTTP response")
                << message;
        }
    }
    // Restores the earlier SIGPIPE handling so later tests in the process run as before.
    sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace
}  // namespace velmor
