#pragma once

// TCP on 127.0.0.1 for talking to local helper processes. Every blocking call takes an absolute
// deadline and can be woken by a ReceiveCanceller from another thread, so a caller never hangs on a
// peer that trickles, stalls or dies. Sends never raise SIGPIPE and descriptors never leak into
// child processes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmor::platform {

using SocketClock = std::chrono::steady_clock;

// Wakes every blocking wait that was handed this canceller, now and later, once cancel() has run.
// Safe to call from any thread.
class ReceiveCanceller {
public:
    ReceiveCanceller();
    ~ReceiveCanceller();
    ReceiveCanceller(const ReceiveCanceller&) = delete;
    ReceiveCanceller& operator=(const ReceiveCanceller&) = delete;

    void cancel();
    bool cancelled() const;
    // Sleeps for `duration` unless cancelled first; true when cancelled.
    bool sleepFor(std::chrono::milliseconds duration) const;
    int pollDescriptor() const { return eventFd_; }

private:
    int eventFd_ = -1;
};

enum class SocketStatus : std::uint8_t { Ok, Closed, TimedOut, Cancelled, Failed };

class LoopbackConnection {
public:
    LoopbackConnection() = default;
    explicit LoopbackConnection(int fd) : fd_(fd) {}
    ~LoopbackConnection();
    LoopbackConnection(LoopbackConnection&& other) noexcept;
    LoopbackConnection& operator=(LoopbackConnection&& other) noexcept;
    LoopbackConnection(const LoopbackConnection&) = delete;
    LoopbackConnection& operator=(const LoopbackConnection&) = delete;

    // Connects to 127.0.0.1:port. A refused connection fails at once; a stalled one at the deadline.
    static LoopbackConnection connectTo(std::uint16_t port, SocketClock::time_point deadline,
                                        const ReceiveCanceller* canceller = nullptr);

    bool valid() const { return fd_ >= 0; }
    // Sends every byte or reports why not; a peer that has gone away gives Failed, never a signal.
    SocketStatus sendAll(std::string_view bytes, SocketClock::time_point deadline,
                         const ReceiveCanceller* canceller = nullptr);
    // Waits for and appends at most maxBytes. Ok with nothing appended never happens: a clean close by
    // the peer is Closed, a reset is Failed.
    SocketStatus receiveSome(std::string& out, std::size_t maxBytes, SocketClock::time_point deadline,
                             const ReceiveCanceller* canceller = nullptr);
    // The same into caller-owned memory; `received` is set when the result is Ok.
    SocketStatus receiveInto(void* data, std::size_t capacity, std::size_t& received,
                             SocketClock::time_point deadline, const ReceiveCanceller* canceller = nullptr);
    // Stops sending; the peer then reads end of stream.
    void shutdownSend();
    // Closes so that the peer sees a reset rather than an orderly close.
    void resetAndClose();
    void close();

private:
    int fd_ = -1;
};

// A listening socket on 127.0.0.1; port 0 picks a free port.
class LoopbackListener {
public:
    LoopbackListener() = default;
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // Returns false and leaves the listener closed when the port cannot be bound.
    bool listen(std::uint16_t port, std::string* error = nullptr);
    std::uint16_t port() const { return port_; }
    bool valid() const { return fd_ >= 0; }
    // Waits for one connection until the deadline or cancellation; an invalid connection otherwise.
    LoopbackConnection accept(SocketClock::time_point deadline, const ReceiveCanceller* canceller = nullptr);
    void close();

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace velmor::platform
