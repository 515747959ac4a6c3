#pragma once

// The lobby server on a real ENet host: maps ENet peers and events onto LobbyServer and carries out
// its actions. Used by the norvastel_lobby program and by the network benchmark.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "net/enet_transport.h"
#include "net/server/lobby_server.h"

struct _ENetHost;
struct _ENetPeer;

namespace velmor::server {

inline constexpr uint16_t kDefaultLobbyPort = 27020;
inline constexpr uint8_t kServerChannelCount = 4;
// The largest packet a client sends is a WorldStateUpdate of 131 bytes; anything far beyond is refused
// by ENet before it is reassembled.
inline constexpr size_t kMaxIncomingPacketBytes = 1024;
// Connections beyond the client limit that are still accepted so they can be told "Server full".
inline constexpr uint32_t kSpareConnections = 8;
inline constexpr uint32_t kMaxEnetPeers = 4095;  // ENet's own peer id limit

struct LobbyHostOptions {
    std::string bind = "127.0.0.1";
    uint16_t port = kDefaultLobbyPort;  // 0 = any free port
    LobbyServerConfig server;
};

// Reads --bind, --port, --max-clients, --snapshot-hz and --auto-start. False with a message on a
// missing or unusable value or an unknown argument; "--help" sets `help`.
bool parseLobbyHostOptions(std::span<const std::string> args, LobbyHostOptions& options, bool& help,
                           std::string& error);
std::string lobbyHostUsage();

class LobbyHost {
public:
    explicit LobbyHost(LobbyServer::LogLine log);
    ~LobbyHost();
    LobbyHost(const LobbyHost&) = delete;
    LobbyHost& operator=(const LobbyHost&) = delete;

    bool open(const LobbyHostOptions& options, std::string& error);
    uint16_t port() const { return port_; }
    // One round: waits at most maxWaitMs for traffic (less when a Snapshot is due), hands every event
    // to the server, sends what is due and what the server asked for.
    void pump(uint32_t maxWaitMs);
    void runUntil(const std::atomic<bool>& stop);
    // Tells every peer goodbye and waits briefly for their acknowledgements.
    void close();

    LobbyServer& server() { return *server_; }
    // Packets handed to ENet since open, by delivery.
    uint64_t reliableSent() const { return reliableSent_; }
    uint64_t unreliableSent() const { return unreliableSent_; }

private:
    void applyActions();
    double now() const;

    EnetRuntime runtime_;
    LobbyServer::LogLine log_;
    std::unique_ptr<LobbyServer> server_;
    _ENetHost* host_ = nullptr;
    uint16_t port_ = 0;
    PeerId nextPeerId_ = 1;
    std::map<PeerId, _ENetPeer*> peers_;
    int64_t startNanoseconds_ = 0;
    uint64_t reliableSent_ = 0;
    uint64_t unreliableSent_ = 0;
};

}  // namespace velmor::server
