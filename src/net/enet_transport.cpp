/*
 * Wraps ENet for a single client peer. A process-wide, mutex-guarded count lets several
 * EnetRuntime objects share one enet_initialize, calling enet_deinitialize when the last holder
 * goes away. EnetTransport owns one host and at most one peer: connect blocks until ENet's connect
 * event or the timeout, service drains every pending event into the onConnect, onReceive,
 * onReceiveBytes and onDisconnect callbacks, and disconnect waits up to 120 ms for the close
 * before resetting the peer.
 */
#include "net/enet_transport.h"

#include <enet/enet.h>

#include <chrono>
#include <cstdio>
#include <mutex>

namespace velmor {
namespace {

struct RuntimeState {
    std::mutex mutex;
    // Number of live EnetRuntime objects that hold the library.
    uint64_t users = 0;
    bool initialized = false;  // cached result of the last enet_initialize
    // Successful initializations over the process; it rises again whenever users goes from zero
    // back up.
    uint64_t initializations = 0;
};

RuntimeState& runtimeState() {
    // A function-local static is built on first use, so any EnetRuntime can reach it regardless of
    // static initialization order.
    static RuntimeState state;
    return state;
}

using SteadyClock = std::chrono::steady_clock;

int64_t millisecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
}

}  // namespace

EnetRuntime::EnetRuntime() {
    RuntimeState& state = runtimeState();
    std::lock_guard lock(state.mutex);
    // Only the first user initializes; a failed attempt leaves users at 0, so the next constructor
    // tries again.
    if (state.users == 0) {
        state.initialized = enet_initialize() == 0;
        if (state.initialized) ++state.initializations;
    }
    if (state.initialized) {
        ++state.users;
        acquired_ = true;
    } else {
        std::fputs("ENet initialization failed\n", stderr);
    }
}

EnetRuntime::~EnetRuntime() {
    // An object that never acquired the library must not lower the count.
    if (!acquired_) return;
    RuntimeState& state = runtimeState();
    std::lock_guard lock(state.mutex);
    if (state.users > 0 && --state.users == 0) {
        enet_deinitialize();
        state.initialized = false;
    }
}

uint64_t EnetRuntime::userCount() {
    RuntimeState& state = runtimeState();
    std::lock_guard lock(state.mutex);
    return state.users;
}

uint64_t EnetRuntime::initializeCount() {
    RuntimeState& state = runtimeState();
    std::lock_guard lock(state.mutex);
    return state.initializations;
}

EnetTransport::~EnetTransport() {
    // The disconnect runs while the callbacks are still set, so a live connection reports its end
    // before the host is destroyed.
    disconnect(0);
    if (host_) enet_host_destroy(host_);
    host_ = nullptr;
    onReceiveBytes = nullptr;
    onReceive = nullptr;
    onConnect = nullptr;
    onDisconnect = nullptr;
}

bool EnetTransport::connect(const std::string& host, uint16_t port, uint32_t timeoutMs, uint32_t channelCount) {
    disconnect(0);
    if (host_) {
        enet_host_destroy(host_);
        host_ = nullptr;
    }
    // The channel count is held to 1 to 255; 0 becomes 1.
    const size_t channels = channelCount < 1 ? 1 : (channelCount > 255 ? 255 : channelCount);
    // A null address makes a client host with no listening port, room for one peer and no
    // bandwidth limits.
    host_ = enet_host_create(nullptr, 1, channels, 0, 0);
    if (!host_) return false;

    ENetAddress address{};
    address.port = port;
    // On a failed lookup host_ is kept, and the next connect or the destructor destroys it.
    if (enet_address_set_host(&address, host.c_str()) != 0) return false;

    peer_ = enet_host_connect(host_, &address, channels, 0);
    if (!peer_) return false;

    const SteadyClock::time_point start = SteadyClock::now();
    while (millisecondsSince(start) < static_cast<int64_t>(timeoutMs)) {
        ENetEvent event{};
        // Polling in 10 ms steps keeps the timeout accurate to about that much.
        const int result = enet_host_service(host_, &event, 10);
        if (result < 0) break;
        if (result == 0) continue;
        if (event.type == ENET_EVENT_TYPE_CONNECT) {
            connected = true;
            if (onConnect) onConnect();
            return true;
        }
        if (event.type == ENET_EVENT_TYPE_RECEIVE) {
            // Packets that arrive before the connect event are discarded.
            enet_packet_destroy(event.packet);
        } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
            break;
        }
    }
    // On timeout or error the peer is reset without a disconnect handshake.
    enet_peer_reset(peer_);
    peer_ = nullptr;
    connected = false;
    return false;
}

void EnetTransport::disconnect(uint32_t data) {
    const bool wasConnected = connected;
    if (peer_) {
        enet_peer_disconnect(peer_, data);
        if (host_) {
            enet_host_flush(host_);
            const SteadyClock::time_point start = SteadyClock::now();
            // Events are pumped for up to 120 ms so the disconnect can reach the server; packets
            // received meanwhile are dropped.
            while (millisecondsSince(start) < 120) {
                ENetEvent event{};
                // The loop also ends at the first service call that returns no event, which can be
                // well before 120 ms.
                if (enet_host_service(host_, &event, 5) <= 0) break;
                if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                    enet_packet_destroy(event.packet);
                } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
                    break;
                }
            }
        }
        enet_peer_reset(peer_);
        peer_ = nullptr;
    }
    connected = false;
    // onDisconnect fires only if a connection was up, so repeated disconnects report it once.
    if (wasConnected && onDisconnect) onDisconnect();
}

void EnetTransport::send(std::span<const uint8_t> bytes, uint8_t channel, uint8_t flags) {
    // Empty payloads and sends with no connected peer are dropped without notice.
    if (!peer_ || !connected || bytes.empty()) return;
    ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), flags);
    if (!packet) return;
    // A packet that ENet did not queue is destroyed here.
    if (enet_peer_send(peer_, channel, packet) != 0) {
        enet_packet_destroy(packet);
        return;
    }
    // Flushed at once rather than waiting for the next service call.
    enet_host_flush(host_);
}

void EnetTransport::service(uint32_t timeoutMs) {
    if (!host_) return;
    ENetEvent event{};
    int result = enet_host_service(host_, &event, timeoutMs);
    while (result > 0) {
        switch (event.type) {
            case ENET_EVENT_TYPE_CONNECT:
                if (!connected && onConnect) onConnect();
                connected = true;
                break;
            case ENET_EVENT_TYPE_DISCONNECT: {
                const bool wasConnected = connected;
                connected = false;
                // ENet has already ended the peer, so the pointer is dropped without a reset; a
                // later disconnect then only clears the flag.
                peer_ = nullptr;
                if (wasConnected && onDisconnect) onDisconnect();
                break;
            }
            case ENET_EVENT_TYPE_RECEIVE: {
                // The span views the ENet packet's memory and is valid only until the packet is
                // destroyed below.
                const std::span<const uint8_t> bytes(event.packet->data, event.packet->dataLength);
                if (onReceive) onReceive(event.channelID, bytes);
                if (onReceiveBytes) onReceiveBytes(bytes);
                enet_packet_destroy(event.packet);
                break;
            }
            case ENET_EVENT_TYPE_NONE:
                break;
        }
        // A callback may have torn the host down (a disconnect or connect from inside it).
        if (!host_) return;
        // Further calls with a zero timeout drain events already queued without waiting.
        result = enet_host_service(host_, &event, 0);
    }
}

}  // namespace velmor
