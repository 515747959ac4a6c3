#pragma once

// The lobby and match server without sockets: peer events and packets with a clock go in, packets to
// send and peers to drop come out, and one "[Lobby] " line per event goes to the log callback. The
// ENet host (lobby_host.h) and the tests drive the same object.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "net/messages.h"
#include "net/protocol.h"

namespace velmor::server {

// A transport-level handle the host gives each connection; never reused by the host either.
using PeerId = uint64_t;

struct LobbyServerConfig {
    uint32_t maxClients = 64;       // welcomed clients at once; more are told "Server full"
    double snapshotHz = 30.0;       // Snapshots per second to every welcomed client
    uint32_t autoStartPlayers = 0;  // 0 = off; else a lobby starts once this many are in it
    uint16_t lobbySize = 4;         // the client's defaults
    uint16_t readyTarget = 2;
    uint16_t welcomeRate = 30;      // player states per second the client is told to send
};

struct ServerAction {
    enum class Kind : uint8_t { Send, Disconnect };
    Kind kind = Kind::Send;
    PeerId peer = 0;
    uint8_t channel = kReliableChannel;
    bool reliable = true;
    std::vector<uint8_t> bytes;
};

struct LobbyServerCounters {
    uint64_t packetsReceived = 0;
    uint64_t malformedPackets = 0;  // undecodable, out of turn, or not this peer's to send
    uint64_t playerStatesStored = 0;
    uint64_t worldStatesStored = 0;
    uint64_t snapshotsSent = 0;
    uint64_t rejected = 0;
};

class LobbyServer {
public:
    using LogLine = std::function<void(const std::string&)>;

    explicit LobbyServer(LobbyServerConfig config, LogLine log = {});

    void peerConnected(PeerId peer);
    void peerDisconnected(PeerId peer);
    void handlePacket(PeerId peer, std::span<const uint8_t> bytes);
    // Sends the Snapshots that are due at this time (seconds on any steady clock).
    void advance(double nowSeconds);
    // Seconds until the next Snapshot is due, for the host's wait.
    double secondsUntilSnapshot(double nowSeconds) const;

    std::vector<ServerAction> takeActions();
    const LobbyServerCounters& counters() const { return counters_; }
    size_t clientCount() const { return clients_.size(); }
    size_t lobbyCount() const { return lobbies_.size(); }

    // Read-only views for tests and the host's status lines.
    struct ClientView {
        uint32_t clientId = 0;
        std::string name;
        uint8_t platform = 0;
        uint32_t lobbyId = 0;
        bool ready = false;
        bool hasState = false;
        PlayerState state;
    };
    struct LobbyView {
        uint32_t lobbyId = 0;
        uint8_t mapId = 1;
        uint32_t leaderId = 0;
        uint32_t hostId = 0;
        bool started = false;
        std::vector<uint32_t> members;  // ascending ids
        uint16_t readyCount = 0;
        std::optional<WorldState> world;
    };
    std::optional<ClientView> client(PeerId peer) const;
    std::optional<LobbyView> lobby(uint32_t lobbyId) const;

private:
    struct Peer {
        bool helloSeen = false;
        uint32_t clientId = 0;  // 0 until welcomed
        uint32_t sequence = 0;  // last sequence number used towards this peer
    };
    struct Client {
        PeerId peer = 0;
        uint32_t clientId = 0;
        std::string name;
        uint8_t platform = 0;
        uint32_t lobbyId = 0;
        bool ready = false;
        bool hasState = false;
        PlayerState state;
    };
    struct Lobby {
        uint32_t lobbyId = 0;
        std::string name;
        uint8_t mapId = 1;
        bool started = false;
        uint32_t hostId = 0;
        std::set<uint32_t> members;  // client ids, at most the lobby size
        std::optional<WorldState> world;
        uint32_t worldSequence = 0;  // the lobby's own, so a host hand-over never looks older
    };

    void malformed(PeerId peer, const char* why);
    void handleHello(PeerId peer, Peer& state, const DecodedMessage& decoded);
    void handleWelcomed(Client& client, const DecodedMessage& decoded);
    void reject(PeerId peer, Peer& state, const std::string& reason);
    void send(PeerId peer, const Message& message, uint8_t channel, bool reliable);
    void sendToLobby(const Lobby& lobby, const Message& message);
    void sendLobbyInfo(const Lobby& lobby);
    LobbyInfoMessage lobbyInfo(const Lobby& lobby) const;
    Lobby& lobbyForNewcomer();
    void maybeStart(Lobby& lobby);
    void startMatch(Lobby& lobby);
    void removeClient(Client& client);
    uint32_t leaderOf(const Lobby& lobby) const;
    uint16_t readyCountOf(const Lobby& lobby) const;
    void sendSnapshots();
    void log(const std::string& line);

    LobbyServerConfig config_;
    LogLine log_;
    std::map<PeerId, Peer> peers_;        // one per live connection; the host bounds how many
    std::map<uint32_t, Client> clients_;  // by client id; at most config_.maxClients
    std::map<uint32_t, Lobby> lobbies_;   // by lobby id, ascending so the first with room is the oldest;
                                          // never more than clients_, as an empty lobby closes
    uint32_t nextClientId_ = 1;           // ids are never reused
    uint32_t nextLobbyId_ = 1;
    double snapshotInterval_ = 1.0 / 30.0;
    std::optional<double> nextSnapshotAt_;
    std::vector<ServerAction> actions_;
    LobbyServerCounters counters_;
};

}  // namespace velmor::server
