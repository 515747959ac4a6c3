#pragma once

// The game's client of a lobby and match server: handshake, lobby record, roster, fixed-rate state
// sending and smoothing of the other players. Never throws; blocks only inside connect (up to its
// timeout) and disconnect (at most 120 ms). Main thread only.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "net/enet_transport.h"
#include "net/protocol.h"

namespace velmor {

struct WelcomeMessage;
struct RejectMessage;
struct LobbyInfoMessage;
struct MatchStartMessage;
struct RosterAddMessage;
struct RosterRemoveMessage;
struct SnapshotMessage;

inline constexpr uint16_t kDefaultServerPort = 27020;
inline constexpr uint32_t kConnectTimeoutMs = 2500;
// The roster never holds more players than one Snapshot can carry.
inline constexpr size_t kMaxRosterEntries = kMaxSnapshotRecords;

enum class ClientState : uint8_t {
    Offline = 0,
    TransportConnected = 1,
    Handshaking = 2,
    Connected = 3,
    Rejected = 4,
};

const char* clientStateName(ClientState state);
const char* clientStateName(uint8_t state);
// 0: "SERVICE JUNCTION // PROTOTYPE"; every other value: "KAPPA FREIGHT DECK".
const char* mapName(uint8_t mapId);
// Keeps bytes 32..126 and 128..255, at most 31 of them; empty becomes "Operator".
std::string sanitizeName(std::string_view text);
// The platform this build reports in Hello.
uint8_t currentPlatform();

struct RosterEntry {
    uint32_t playerId = 0;
    std::string name;
    uint8_t platform = 0;
    PlayerState current;   // the server's latest
    PlayerState smoothed;  // what the game draws
    bool hasState = false;
};

struct LobbyInfo {
    uint32_t lobbyId = 1;
    std::string lobbyName = "NORVASTEL // FIELD TEAM";
    uint8_t mapId = 1;
    std::string mapName = "KAPPA FREIGHT DECK";
    uint32_t leaderPlayerId = 0;
    uint64_t playerCount = 0;
    uint64_t readyCount = 0;
    uint64_t readyTarget = 2;
    uint64_t maxPlayers = 4;
    bool localRequested = false;  // this client has sent JoinRequest
    bool started = false;
};

struct LobbyRosterRow {
    uint32_t playerId = 0;
    std::string name;
    uint8_t platform = 0;
};

class MultiplayerClientLayer {
public:
    MultiplayerClientLayer();
    ~MultiplayerClientLayer();
    MultiplayerClientLayer(const MultiplayerClientLayer&) = delete;
    MultiplayerClientLayer& operator=(const MultiplayerClientLayer&) = delete;

    bool connect(const std::string& host, uint16_t port, const std::string& playerName, uint8_t platform,
                 uint32_t timeoutMs);
    void disconnect();
    void update(float dt);

    void setLocalPlayerState(const PlayerState& state);
    void setWorldState(const WorldState& state);
    bool requestJoin();
    bool selectMap(uint8_t mapId);

    std::vector<RosterEntry> remotePlayers() const;
    std::vector<LobbyRosterRow> lobbyRoster() const;
    const PlayerState* ownServerState() const;
    // The match host is the client whose id the received world state names.
    bool isWorldStateHost() const;

    void handlePacket(uint8_t channel, std::span<const uint8_t> bytes);

    // Read directly by the frame callback, the HUD and the multiplayer page.
    ClientState state() const { return state_; }
    const std::string& serverHost() const { return serverHost_; }
    uint16_t serverPort() const { return serverPort_; }
    const std::string& playerName() const { return playerName_; }
    uint8_t platform() const { return platform_; }
    uint32_t clientId() const { return clientId_; }
    uint32_t sequence() const { return sequence_; }
    float playerStateInterval() const { return playerStateInterval_; }
    const LobbyInfo& lobby() const { return lobby_; }
    // A LobbyInfoPacket was accepted in this session: the lobby record is the server's, not the defaults.
    bool hasLobbyInfo() const { return hasLobbyInfo_; }
    const std::string& errorText() const { return errorText_; }
    uint64_t packetsSent() const { return packetsSent_; }
    uint64_t packetsReceived() const { return packetsReceived_; }
    uint64_t snapshotsApplied() const { return snapshotsApplied_; }
    uint64_t malformedPackets() const { return malformedPackets_; }
    uint64_t rosterSize() const { return rosterSize_; }
    const WorldState& receivedWorldState() const { return receivedWorldState_; }
    bool hasReceivedWorldState() const { return hasReceivedWorldState_; }
    bool runtimeAvailable() const { return runtime_.ok(); }

private:
    void onTransportDisconnect();
    void clearSession();
    void sendPacket(const std::vector<uint8_t>& bytes, uint8_t channel, bool reliable);
    // The entry of an id, created when missing; none when a new one would pass the roster's cap.
    RosterEntry* rosterEntry(uint32_t playerId, bool& created);
    // One received body of each type the client reads, as decoded, with whether it was accepted.
    void receive(const WelcomeMessage& welcome, bool accepted);
    void receive(const RejectMessage& reject, bool accepted);
    void receive(const LobbyInfoMessage& info, bool accepted);
    void receive(const MatchStartMessage& start, bool accepted);
    void receive(const RosterAddMessage& add, bool accepted);
    void receive(const RosterRemoveMessage& remove, bool accepted);
    void receive(const SnapshotMessage& snapshot, bool accepted);

    EnetRuntime runtime_;
    EnetTransport transport_;
    ClientState state_ = ClientState::Offline;
    std::string serverHost_;
    uint16_t serverPort_ = kDefaultServerPort;
    std::string playerName_ = "Operator";
    uint8_t platform_ = 0;
    uint32_t clientId_ = 0;
    uint32_t sequence_ = 0;
    float playerStateAccumulator_ = 0.0f;
    float playerStateInterval_ = 1.0f / 30.0f;
    PlayerState ownState_;
    bool hasLocalState_ = false;
    WorldState outgoingWorldState_;
    bool hasOutgoingWorldState_ = false;
    WorldState receivedWorldState_;
    bool hasReceivedWorldState_ = false;
    float worldStateAccumulator_ = 0.0f;
    float worldStateInterval_ = 0.05f;
    std::unordered_map<uint32_t, RosterEntry> roster_;  // at most kMaxRosterEntries
    LobbyInfo lobby_;
    bool hasLobbyInfo_ = false;
    std::string errorText_;
    uint64_t packetsSent_ = 0;
    uint64_t packetsReceived_ = 0;
    uint64_t snapshotsApplied_ = 0;
    uint64_t malformedPackets_ = 0;
    uint64_t rosterSize_ = 0;
};

}  // namespace velmor
