#pragma once

// A stand-in for the local generation worker, for tests and for developers without one. It speaks
// the worker's HTTP protocol for real on 127.0.0.1: by default it accepts /synth jobs, reports them
// done and serves a 16-bit PCM 48 kHz stereo WAV of the asked length, synthesised from the seed.
// Tests script any endpoint with exact reply bytes and delivery faults, and read back every raw
// request it received.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/loopback_socket.h"

namespace velmor::tools {

// How a scripted reply reaches the client.
enum class ReplyDelivery : std::uint8_t {
    Whole,         // all bytes, then an orderly close
    Trickle,       // trickleBytes every trickleInterval, for as long as the client stays
    CloseMidway,   // the first cutAfterBytes bytes, then an orderly close
    ResetMidway,   // the first cutAfterBytes bytes, then a connection reset
    NeverAnswer,   // reads the request and holds the connection open without a byte
    CloseAtOnce,   // closes as soon as the request is read
};

struct ScriptedReply {
    std::string bytes;  // the raw reply: status line, headers, blank line, body
    ReplyDelivery delivery = ReplyDelivery::Whole;
    std::size_t fillerBytes = 0;  // this many 'x' bytes follow `bytes`, written in pieces (oversized bodies)
    std::size_t trickleBytes = 1;
    std::chrono::milliseconds trickleInterval{20};
    std::size_t cutAfterBytes = 0;
};

// Reply builders. Header names keep the case given; Content-Length is added unless chunked.
ScriptedReply httpReply(int status, std::string body, std::string contentType = "application/json",
                        std::vector<std::string> extraHeaders = {});
ScriptedReply chunkedReply(int status, const std::vector<std::string>& chunks,
                           std::string transferEncodingHeader = "Transfer-Encoding: chunked");
ScriptedReply rawReply(std::string bytes);

// A WAV file of the given length in 16-bit PCM, 48 kHz stereo, synthesised from the seed.
std::vector<std::uint8_t> synthesiseWav(float seconds, std::uint64_t seed);

// Wraps a file in a multipart/mixed document with a text part before it.
std::string multipartWrap(const std::vector<std::uint8_t>& wav, const std::string& boundary);

struct RecordedRequest {
    std::string raw;     // every byte received
    std::string method;
    std::string target;  // path and query
    std::string body;
};

// The endpoints that can be scripted.
enum class Endpoint : std::uint8_t { Health, Synth, JobPoll, JobResult, Other };

// The worker's own behaviour when nothing is scripted, shared with the stand-alone program.
class WorkerBehaviour {
public:
    // Polls that answer "running" before a job reports "done".
    void setPollsBeforeDone(int polls);
    ScriptedReply answer(const RecordedRequest& request);

private:
    struct Job {
        float seconds = 1.0f;
        std::uint64_t seed = 1;
        int pollsLeft = 0;
    };
    std::mutex mutex_;
    std::map<std::string, Job> jobs_;
    int pollsBeforeDone_ = 1;
    int nextJob_ = 1;
};

Endpoint endpointOf(const std::string& target);

class WorkerDouble {
public:
    // Listens on 127.0.0.1:port (0 picks a free one) and serves until destroyed.
    explicit WorkerDouble(std::uint16_t port = 0);
    ~WorkerDouble();
    WorkerDouble(const WorkerDouble&) = delete;
    WorkerDouble& operator=(const WorkerDouble&) = delete;

    std::uint16_t port() const { return port_; }
    bool listening() const { return port_ != 0; }
    // Stops serving and closes the port: later connections are refused, as by a worker that is down.
    // port() keeps the number it had.
    void stop();

    // Queues replies for an endpoint, used in order; the last one queued repeats. Unscripted
    // endpoints behave like the worker.
    void script(Endpoint endpoint, ScriptedReply reply);
    void script(Endpoint endpoint, std::vector<ScriptedReply> replies);
    WorkerBehaviour& behaviour() { return behaviour_; }

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount(Endpoint endpoint) const;
    // Waits until `count` requests have been read or the timeout passes.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    void serve();
    void handle(platform::LoopbackConnection connection);
    ScriptedReply replyFor(const RecordedRequest& request);

    platform::LoopbackListener listener_;
    platform::ReceiveCanceller stopping_;
    std::uint16_t port_ = 0;
    WorkerBehaviour behaviour_;
    mutable std::mutex mutex_;
    mutable std::condition_variable requestArrived_;
    std::map<Endpoint, std::deque<ScriptedReply>> scripts_;
    std::vector<RecordedRequest> requests_;
    std::thread server_;
};

// Reads one HTTP request (headers and a Content-Length body) until the deadline; false on a
// connection that closed or stalled before a whole request arrived.
bool readRequest(platform::LoopbackConnection& connection, platform::SocketClock::time_point deadline,
                 const platform::ReceiveCanceller* canceller, RecordedRequest& request);

// Writes a reply the way its delivery says. Returns when done or when the client is gone.
void deliver(platform::LoopbackConnection& connection, const ScriptedReply& reply,
             const platform::ReceiveCanceller* canceller);

}  // namespace velmor::tools
