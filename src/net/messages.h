#pragma once

// Every packet type as a record with an encoder and the one decoder of received bodies. The lobby
// server and the game's client both read through decodeBody, so each type's acceptance rule lives in
// one place; the client also acts on what a refused body held up to its failure (a Welcome's client
// id, a Reject's reason, the Snapshot records read before a bad one).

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

struct DecodedBody {
    // None for the unused types 7 and 8 and for unknown values. Otherwise the fields as read: a read
    // that ran short left its field 0 or empty and every later one too. A Snapshot holds the records
    // that passed their checks, in order, up to the first that failed, and its world state only when
    // that read correctly.
    std::optional<Message> message;
    // The type's acceptance rule held: fixed bodies consumed exactly, strings within their maximum,
    // ids not 0, state values finite where the type requires it. A Reject is always accepted; its
    // reason is empty when unreadable.
    bool accepted = false;
};

// Reads one body after its header.
DecodedBody decodeBody(uint8_t type, PacketReader& body);

struct DecodedMessage {
    uint16_t version = 0;
    uint32_t sequence = 0;
    Message message;
};

// Header and body of a whole packet, when the header is valid and the body accepted. The header's
// version is returned, not checked.
std::optional<DecodedMessage> decodeMessage(std::span<const uint8_t> bytes);

}  // namespace velmor
