#pragma once

// Every packet type as a record with an encoder and an all-or-nothing decoder. The lobby server
// speaks through these; the client writes its five types with them and reads its own way (records of
// a Snapshot are applied one by one as they are read).

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "net/protocol.h"

namespace velmor {

struct HelloMessage {
    uint8_t platform = 0;
    std::string playerName;  // at most kMaxPlayerNameBytes
};
struct WelcomeMessage {
    uint32_t clientId = 0;
    uint16_t rate = 0;
    uint16_t session = 0;  // the two bytes the client does not interpret
};
struct RosterAddMessage {
    uint32_t playerId = 0;
    uint8_t platform = 0;
    std::string name;  // at most kMaxPlayerNameBytes
};
struct RosterRemoveMessage {
    uint32_t playerId = 0;
};
struct PlayerStateUpdateMessage {
    PlayerState state;  // the id does not travel; its sequence equals the header's
};
struct SnapshotMessage {
    std::vector<PlayerState> players;  // at most kMaxSnapshotRecords
    std::optional<WorldState> world;
};
struct RejectMessage {
    std::string reason;  // at most kMaxRejectReasonBytes
};
struct LobbyInfoMessage {
    uint32_t lobbyId = 1;
    std::string lobbyName;  // at most kMaxLobbyTextBytes
    uint8_t mapId = 1;
    std::string mapName;  // at most kMaxLobbyTextBytes
    uint32_t leaderPlayerId = 0;
    uint16_t playerCount = 0;
    uint16_t readyCount = 0;
    uint16_t readyTarget = 2;
    uint16_t maxPlayers = 4;
    uint8_t started = 0;  // non-zero = started
};
struct JoinRequestMessage {
    uint32_t lobbyId = 0;
};
struct MatchStartMessage {
    uint32_t lobbyId = 0;
    uint8_t mapId = 1;
    std::string mapName;  // at most kMaxLobbyTextBytes
};
struct WorldStateUpdateMessage {
    WorldState state;  // its sequence equals the header's
};
struct SelectMapMessage {
    uint32_t lobbyId = 0;
    uint8_t mapId = 0;  // 0 or 1
};

using Message = std::variant<HelloMessage, WelcomeMessage, RosterAddMessage, RosterRemoveMessage,
                             PlayerStateUpdateMessage, SnapshotMessage, RejectMessage, LobbyInfoMessage,
                             JoinRequestMessage, MatchStartMessage, WorldStateUpdateMessage, SelectMapMessage>;

PacketType messageType(const Message& message);

// Header and body. The state records' sequences are written as they are held.
std::vector<uint8_t> encodeMessage(const Message& message, uint32_t sequence);

struct DecodedMessage {
    uint16_t version = 0;
    uint32_t sequence = 0;
    Message message;
};

// Decodes a whole packet by the acceptance rules of its type: fixed bodies consumed exactly, strings
// within their maximum, ids not 0, state values as each type requires. Any failure gives none.
// The header's version is returned, not checked.
std::optional<DecodedMessage> decodeMessage(std::span<const uint8_t> bytes);

}  // namespace velmor
