/*
 * Runs the lobby server over an ENet host. It parses command-line options, opens a listening host,
 * and in pump turns ENet events into LobbyServer calls, then delivers the actions the server
 * queued back to peers. The server knows peers only by a PeerId, which is stored in the ENet
 * peer's data pointer and mapped back through peers_. Events from peers not in that map are
 * ignored. close sends disconnects, waits up to half a second for them to complete, and then
 * resets whatever peers are left.
 */
#include "net/server/lobby_host.h"

#include <enet/enet.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

namespace velmor::server {
namespace {

// The steady clock never jumps with wall-clock changes, so now() and the snapshot timing only move
// forward.
int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

template <typename T>
bool parseNumber(const std::string& text, T& value) {
    const char* end = text.data() + text.size();
    // The whole string must parse. "12x" or " 12" fail, a value too large for T fails as out of
    // range, and a leading minus fails for unsigned types.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

// Reads back the id pump stored in the data pointer; a cleared pointer yields 0.
PeerId peerIdOf(const ENetPeer* peer) { return static_cast<PeerId>(reinterpret_cast<uintptr_t>(peer->data)); }

}  // namespace

std::string lobbyHostUsage() {
    return "usage: norvastel_lobby [--bind ADDRESS] [--port PORT] [--max-clients N] [--snapshot-hz HZ] "
           "[--auto-start N]\n"
           "  --bind         address to listen on (default 127.0.0.1)\n"
           "  --port         UDP port (default 27020; 0 takes a free port, printed on the first line)\n"
           "  --max-clients  players at once, 1..4000 (default 64)\n"
           "  --snapshot-hz  state snapshots per second, 1..240 (default 30)\n"
           "  --auto-start   start a lobby's match once N players are in it (default 0 = off)\n";
}

bool parseLobbyHostOptions(std::span<const std::string> args, LobbyHostOptions& options, bool& help,
                           std::string& error) {
    // Options are written in place as they parse, so on an error the values parsed before it have
    // already been applied. A later repeat of a flag overwrites an earlier one.
    help = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            help = true;
            // Returns at once; arguments after --help are neither parsed nor checked.
            return true;
        }
        // Every non-help argument takes the next one as its value. An unknown flag in last
        // position is therefore reported as missing a value.
        if (i + 1 >= args.size()) {
            error = "missing value for " + arg;
            return false;
        }
        const std::string& value = args[++i];
        if (arg == "--bind") {
            if (value.empty()) {
                error = "empty --bind";
                return false;
            }
            options.bind = value;
        } else if (arg == "--port") {
            uint16_t port = 0;
            if (!parseNumber(value, port)) {
                error = "--port takes 0..65535, not " + value;
                return false;
            }
            options.port = port;
        } else if (arg == "--max-clients") {
            uint32_t count = 0;
            if (!parseNumber(value, count) || count < 1 || count > kMaxEnetPeers - kSpareConnections) {
                error = "--max-clients takes 1.." + std::to_string(kMaxEnetPeers - kSpareConnections) + ", not " +
                        value;
                return false;
            }
            options.server.maxClients = count;
        } else if (arg == "--snapshot-hz") {
            double hz = 0.0;
            // The negated range form also rejects NaN, which from_chars accepts as input.
            if (!parseNumber(value, hz) || !(hz >= 1.0 && hz <= 240.0)) {
                error = "--snapshot-hz takes 1..240, not " + value;
                return false;
            }
            options.server.snapshotHz = hz;
        } else if (arg == "--auto-start") {
            uint32_t count = 0;
            // The limit is lobbySize as it stands when this flag is parsed.
            if (!parseNumber(value, count) || count > options.server.lobbySize) {
                error = "--auto-start takes 0.." + std::to_string(options.server.lobbySize) + ", not " + value;
                return false;
            }
            options.server.autoStartPlayers = count;
        } else {
            error = "unknown argument " + arg;
            return false;
        }
    }
    return true;
}

LobbyHost::LobbyHost(LobbyServer::LogLine log) : log_(std::move(log)) {}

LobbyHost::~LobbyHost() {
    // Peers are disconnected while the host still exists; the host is destroyed only afterwards.
    close();
    if (host_) enet_host_destroy(host_);
}

// Seconds since open set startNanoseconds_.
double LobbyHost::now() const { return static_cast<double>(steadyNanoseconds() - startNanoseconds_) * 1e-9; }

bool LobbyHost::open(const LobbyHostOptions& options, std::string& error) {
    if (!runtime_.ok()) {
        error = "ENet initialization failed";
        return false;
    }
    ENetAddress address{};
    address.port = options.port;
    // The bind text is tried as a numeric IP first, then resolved as a host name.
    if (enet_address_set_host_ip(&address, options.bind.c_str()) != 0 &&
        enet_address_set_host(&address, options.bind.c_str()) != 0) {
        error = "cannot resolve bind address " + options.bind;
        return false;
    }
    // Spare slots sit above maxClients, and the total is capped at ENet's peer limit.
    const uint32_t peerLimit = std::min(options.server.maxClients + kSpareConnections, kMaxEnetPeers);
    host_ = enet_host_create(&address, peerLimit, kServerChannelCount, 0, 0);
    if (!host_) {
        error = "cannot listen on " + options.bind + ":" + std::to_string(options.port);
        return false;
    }
    // ENet refuses incoming packets above this size before they reach handlePacket.
    host_->maximumPacketSize = kMaxIncomingPacketBytes;
    // The port is read back from the host, so a requested port 0 reports the one actually bound.
    port_ = host_->address.port;
    server_ = std::make_unique<LobbyServer>(options.server, log_);
    startNanoseconds_ = steadyNanoseconds();
    return true;
}

void LobbyHost::pump(uint32_t maxWaitMs) {
    if (!host_) return;
    const double until = server_->secondsUntilSnapshot(now());
    // The wait shrinks to the next snapshot. For example, a snapshot due in 4.2 ms with maxWaitMs
    // 10 gives ceil(4.2) = 5 ms.
    const auto waitMs = static_cast<uint32_t>(std::min<double>(maxWaitMs, std::ceil(until * 1000.0)));
    ENetEvent event{};
    int result = enet_host_service(host_, &event, waitMs);
    while (result > 0) {
        switch (event.type) {
            case ENET_EVENT_TYPE_CONNECT: {
                // Each connect takes the next counter value, and that id is what the server sees
                // from then on.
                const PeerId id = nextPeerId_++;
                event.peer->data = reinterpret_cast<void*>(static_cast<uintptr_t>(id));
                peers_[id] = event.peer;
                server_->peerConnected(id);
                break;
            }
            case ENET_EVENT_TYPE_DISCONNECT: {
                const PeerId id = peerIdOf(event.peer);
                event.peer->data = nullptr;
                // The server is told only when the id was still mapped, so a peer already dropped
                // is not reported twice.
                if (peers_.erase(id) > 0) server_->peerDisconnected(id);
                break;
            }
            case ENET_EVENT_TYPE_RECEIVE: {
                const PeerId id = peerIdOf(event.peer);
                if (peers_.count(id) > 0)
                    server_->handlePacket(id, std::span<const uint8_t>(event.packet->data, event.packet->dataLength));
                // The packet is destroyed after handlePacket returns, even for unmapped peers. The
                // server must copy any bytes it keeps.
                enet_packet_destroy(event.packet);
                break;
            }
            case ENET_EVENT_TYPE_NONE:
                break;
        }
        // Later calls pass 0 so that all queued events drain without blocking again.
        result = enet_host_service(host_, &event, 0);
    }
    // The server advances after the events are handled, its actions are queued, and the flush
    // sends them now instead of at the next service call.
    server_->advance(now());
    applyActions();
    enet_host_flush(host_);
}

void LobbyHost::applyActions() {
    for (ServerAction& action : server_->takeActions()) {
        const auto it = peers_.find(action.peer);
        // Actions for peers that have since disconnected are dropped.
        if (it == peers_.end()) continue;
        ENetPeer* peer = it->second;
        if (action.kind == ServerAction::Kind::Disconnect) {
            enet_peer_disconnect_later(peer, 0);  // after what is queued, so a Reject arrives first
            continue;
        }
        ENetPacket* packet = enet_packet_create(action.bytes.data(), action.bytes.size(),
                                                action.reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
        if (!packet) continue;
        // When the send fails, ENet has not taken the packet, so it is destroyed here.
        if (enet_peer_send(peer, action.channel, packet) != 0) {
            enet_packet_destroy(packet);
            continue;
        }
        // The counters include only packets ENet accepted for sending.
        ++(action.reliable ? reliableSent_ : unreliableSent_);
    }
}

// Each pump waits at most 10 ms, so a stop request is seen within about one wait.
void LobbyHost::runUntil(const std::atomic<bool>& stop) {
    while (!stop.load(std::memory_order_relaxed)) pump(10);
}

void LobbyHost::close() {
    if (!host_) return;
    // Every peer that is not idle hears goodbye, including ones whose handshake is still finishing.
    auto live = [this] {
        size_t count = 0;
        for (ENetPeer* p = host_->peers; p < host_->peers + host_->peerCount; ++p)
            count += p->state != ENET_PEER_STATE_DISCONNECTED ? 1 : 0;
        return count;
    };
    if (live() == 0) return;
    for (ENetPeer* p = host_->peers; p < host_->peers + host_->peerCount; ++p)
        if (p->state != ENET_PEER_STATE_DISCONNECTED) enet_peer_disconnect(p, 0);
    enet_host_flush(host_);
    // Waits at most half a second for the peers to confirm their disconnects.
    const int64_t deadline = steadyNanoseconds() + 500'000'000;
    while (live() > 0 && steadyNanoseconds() < deadline) {
        ENetEvent event{};
        // A timeout or error just repeats the loop until the deadline.
        if (enet_host_service(host_, &event, 10) <= 0) continue;
        if (event.type == ENET_EVENT_TYPE_RECEIVE) {
            enet_packet_destroy(event.packet);
        } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
            const PeerId id = peerIdOf(event.peer);
            event.peer->data = nullptr;
            if (peers_.erase(id) > 0) server_->peerDisconnected(id);
        }
    }
    // Peers still connected after the deadline are reset without notice. Clearing peers_ below
    // means the server is not told about them through peerDisconnected.
    for (ENetPeer* p = host_->peers; p < host_->peers + host_->peerCount; ++p)
        if (p->state != ENET_PEER_STATE_DISCONNECTED) enet_peer_reset(p);
    peers_.clear();
    // Actions queued during shutdown are taken and discarded unsent.
    server_->takeActions();
}

}  // namespace velmor::server
