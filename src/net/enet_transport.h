#pragma once

// ENet behind the multiplayer client: a process-wide guard around library start-up and shutdown,
// and one client host with one server peer. Only the main thread calls the transport; its callbacks
// run inside connect, disconnect and service.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

struct _ENetHost;
struct _ENetPeer;

namespace velmor {

class EnetRuntime {
public:
    EnetRuntime();   // acquire
    ~EnetRuntime();  // release
    EnetRuntime(const EnetRuntime&) = delete;
    EnetRuntime& operator=(const EnetRuntime&) = delete;

    bool ok() const { return acquired_; }
    // How many guards hold the library now; for tests and diagnostics.
    static uint64_t userCount();
    // How many times the library has been initialised in this process.
    static uint64_t initializeCount();

private:
    bool acquired_ = false;
};

class EnetTransport {
public:
    using ReceiveBytes = std::function<void(std::span<const uint8_t>)>;
    using Receive = std::function<void(uint8_t channel, std::span<const uint8_t>)>;
    using Event = std::function<void()>;

    EnetTransport() = default;
    ~EnetTransport();
    EnetTransport(const EnetTransport&) = delete;
    EnetTransport& operator=(const EnetTransport&) = delete;

    bool connect(const std::string& host, uint16_t port, uint32_t timeoutMs, uint32_t channelCount);
    void disconnect(uint32_t data);
    void send(std::span<const uint8_t> bytes, uint8_t channel, uint8_t flags);
    void service(uint32_t timeoutMs);

    bool connected = false;
    ReceiveBytes onReceiveBytes;
    Receive onReceive;
    Event onConnect;
    Event onDisconnect;

    bool hasHost() const { return host_ != nullptr; }
    bool hasPeer() const { return peer_ != nullptr; }

private:
    _ENetHost* host_ = nullptr;
    _ENetPeer* peer_ = nullptr;  // owned by host_
};

}  // namespace velmor
