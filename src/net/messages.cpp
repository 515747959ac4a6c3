/*
 * Encodes each Message alternative as a header plus body, and decodes received bytes back into a
 * Message with a verdict on whether its type's rule held. encodeMessage finds the packet type
 * through messageType and typeOf, writes the header, then dispatches to the writeBody overload for
 * the held alternative. decodeMessage reads the header and passes its body reader to decodeBody,
 * which switches on the raw type byte, reads fields in the same order the matching writeBody wrote
 * them, and applies that type's check. Snapshots go through readSnapshot so that records read
 * before a failure are kept.
 */
#include "net/messages.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace velmor {
namespace {

// Maps a variant alternative to its PacketType at compile time. The final else also catches any
// alternative not named above, so a type added to Message without a branch here would be tagged
// SelectMap.
template <typename T>
constexpr PacketType typeOf() {
    if constexpr (std::is_same_v<T, HelloMessage>) return PacketType::Hello;
    else if constexpr (std::is_same_v<T, WelcomeMessage>) return PacketType::Welcome;
    else if constexpr (std::is_same_v<T, RosterAddMessage>) return PacketType::RosterAdd;
    else if constexpr (std::is_same_v<T, RosterRemoveMessage>) return PacketType::RosterRemove;
    else if constexpr (std::is_same_v<T, PlayerStateUpdateMessage>) return PacketType::PlayerStateUpdate;
    else if constexpr (std::is_same_v<T, SnapshotMessage>) return PacketType::Snapshot;
    else if constexpr (std::is_same_v<T, RejectMessage>) return PacketType::Reject;
    else if constexpr (std::is_same_v<T, LobbyInfoMessage>) return PacketType::LobbyInfoPacket;
    else if constexpr (std::is_same_v<T, JoinRequestMessage>) return PacketType::JoinRequest;
    else if constexpr (std::is_same_v<T, MatchStartMessage>) return PacketType::MatchStart;
    else if constexpr (std::is_same_v<T, WorldStateUpdateMessage>) return PacketType::WorldStateUpdate;
    else return PacketType::SelectMap;
}

// Checks all nine floats, including yaw, pitch and health. It is used for PlayerStateUpdate, while
// Snapshot records use playerMotionFinite, which checks only position and velocity.
bool allFinite(const PlayerState& s) {
    for (float v : {s.positionX, s.positionY, s.positionZ, s.velocityX, s.velocityY, s.velocityZ, s.yaw, s.pitch,
                    s.health})
        if (!std::isfinite(v)) return false;
    return true;
}

// writeString clips the name to kMaxPlayerNameBytes, so an over-long name is sent truncated rather
// than refused.
void writeBody(PacketWriter& w, const HelloMessage& m) {
    w.writeU8(m.platform);
    w.writeString(m.playerName, kMaxPlayerNameBytes);
}
void writeBody(PacketWriter& w, const WelcomeMessage& m) {
    w.writeU32(m.clientId);
    w.writeU16(m.rate);
    w.writeU16(m.session);
}
void writeBody(PacketWriter& w, const RosterAddMessage& m) {
    w.writeU32(m.playerId);
    w.writeU8(m.platform);
    w.writeString(m.name, kMaxPlayerNameBytes);
}
void writeBody(PacketWriter& w, const RosterRemoveMessage& m) { w.writeU32(m.playerId); }
void writeBody(PacketWriter& w, const PlayerStateUpdateMessage& m) { writePlayerState(w, m.state, false); }
void writeBody(PacketWriter& w, const SnapshotMessage& m) {
    // A record list beyond the protocol's limit is cut rather than sent as a packet nobody accepts.
    const size_t count = m.players.size() < kMaxSnapshotRecords ? m.players.size() : kMaxSnapshotRecords;
    // The count is a u16 and is capped at 256 above, so it always fits. Each record that follows
    // takes 48 bytes because the id is included.
    w.writeU16(static_cast<uint16_t>(count));
    for (size_t i = 0; i < count; ++i) writePlayerState(w, m.players[i], true);
    // The presence byte is always written. The reader treats any non-zero value as meaning a world
    // state follows.
    w.writeU8(m.world ? 1 : 0);
    if (m.world) writeWorldState(w, *m.world);
}
void writeBody(PacketWriter& w, const RejectMessage& m) { w.writeString(m.reason, kMaxRejectReasonBytes); }
void writeBody(PacketWriter& w, const LobbyInfoMessage& m) {
    w.writeU32(m.lobbyId);
    w.writeString(m.lobbyName, kMaxLobbyTextBytes);
    w.writeU8(m.mapId);
    w.writeString(m.mapName, kMaxLobbyTextBytes);
    w.writeU32(m.leaderPlayerId);
    w.writeU16(m.playerCount);
    w.writeU16(m.readyCount);
    w.writeU16(m.readyTarget);
    w.writeU16(m.maxPlayers);
    w.writeU8(m.started);
}
void writeBody(PacketWriter& w, const JoinRequestMessage& m) { w.writeU32(m.lobbyId); }
void writeBody(PacketWriter& w, const MatchStartMessage& m) {
    w.writeU32(m.lobbyId);
    w.writeU8(m.mapId);
    w.writeString(m.mapName, kMaxLobbyTextBytes);
}
void writeBody(PacketWriter& w, const WorldStateUpdateMessage& m) { writeWorldState(w, m.state); }
void writeBody(PacketWriter& w, const SelectMapMessage& m) {
    w.writeU32(m.lobbyId);
    w.writeU8(m.mapId);
}

// Takes the message by value, so callers move the string-bearing types in and copy the small fixed
// ones.
template <typename T>
DecodedBody bodyOf(T message, bool accepted) {
    return DecodedBody{Message(std::move(message)), accepted};
}

// Snapshot records are checked one by one as they are read, so a refused packet still hands over the
// records before the bad one, and the world state when it was read whole.
DecodedBody readSnapshot(PacketReader& r) {
    SnapshotMessage m;
    const uint16_t count = r.readU16();
    // A short read of the count, or a count above 256, refuses the packet with no records.
    if (!r.valid() || count > kMaxSnapshotRecords) return bodyOf(std::move(m), false);
    // The reservation is bounded by what the remaining bytes can hold. For example, a count of 200
    // with 100 bytes left reserves 100 / 48 = 2 records.
    m.players.reserve(std::min<size_t>(count, r.remaining() / kPlayerStateWireSizeWithId));
    for (uint16_t i = 0; i < count; ++i) {
        PlayerState record;
        readPlayerState(r, record, true);
        // A record with id 0, or with a non-finite position or velocity, stops the loop; yaw,
        // pitch and health are not checked here. The record is not appended, so only earlier
        // records remain.
        if (!r.valid() || record.playerId == 0 || !playerMotionFinite(record)) return bodyOf(std::move(m), false);
        m.players.push_back(record);
    }
    const uint8_t hasWorld = r.readU8();
    if (!r.valid()) return bodyOf(std::move(m), false);
    if (hasWorld != 0) {
        WorldState world;
        // readWorldState assigns only on success, so m.world stays empty when the world state
        // fails.
        if (!readWorldState(r, world)) return bodyOf(std::move(m), false);
        m.world = world;
    }
    // Trailing bytes after a complete snapshot refuse it, but the records and world already read
    // are still returned.
    const bool exact = r.exact();
    return bodyOf(std::move(m), exact);
}

}  // namespace

// A read past the end yields 0 or empty and clears the sticky flag. exact() therefore refuses
// short bodies and bodies with trailing bytes alike.
DecodedBody decodeBody(uint8_t type, PacketReader& r) {
    switch (static_cast<PacketType>(type)) {
        case PacketType::Hello: {
            HelloMessage m;
            m.platform = r.readU8();
            m.playerName = r.readString(kMaxPlayerNameBytes);
            return bodyOf(std::move(m), r.exact());
        }
        case PacketType::Welcome: {
            WelcomeMessage m;
            m.clientId = r.readU32();
            m.rate = r.readU16();
            m.session = r.readU16();
            // A client id of 0 refuses the body, but the decoded fields are still returned with
            // it.
            return bodyOf(m, r.exact() && m.clientId != 0);
        }
        case PacketType::RosterAdd: {
            RosterAddMessage m;
            m.playerId = r.readU32();
            m.platform = r.readU8();
            m.name = r.readString(kMaxPlayerNameBytes);
            const bool accepted = r.exact() && m.playerId != 0;
            return bodyOf(std::move(m), accepted);
        }
        case PacketType::RosterRemove: {
            RosterRemoveMessage m;
            m.playerId = r.readU32();
            return bodyOf(m, r.exact());
        }
        case PacketType::PlayerStateUpdate: {
            PlayerStateUpdateMessage m;
            readPlayerState(r, m.state, false);
            return bodyOf(m, r.exact() && allFinite(m.state));
        }
        case PacketType::Snapshot:
            return readSnapshot(r);
        case PacketType::Reject: {
            RejectMessage m;
            m.reason = r.readString(kMaxRejectReasonBytes);  // trailing bytes are not checked
            // This is accepted even when the string was too long or ran short; in those cases the
            // reason comes back empty.
            return bodyOf(std::move(m), true);
        }
        case PacketType::LobbyInfoPacket: {
            LobbyInfoMessage m;
            m.lobbyId = r.readU32();
            m.lobbyName = r.readString(kMaxLobbyTextBytes);
            m.mapId = r.readU8();
            m.mapName = r.readString(kMaxLobbyTextBytes);
            m.leaderPlayerId = r.readU32();
            m.playerCount = r.readU16();
            m.readyCount = r.readU16();
            m.readyTarget = r.readU16();
            m.maxPlayers = r.readU16();
            m.started = r.readU8();
            const bool accepted = r.exact() && m.lobbyId != 0;
            return bodyOf(std::move(m), accepted);
        }
        case PacketType::JoinRequest: {
            JoinRequestMessage m;
            m.lobbyId = r.readU32();
            return bodyOf(m, r.exact());
        }
        case PacketType::MatchStart: {
            MatchStartMessage m;
            m.lobbyId = r.readU32();
            m.mapId = r.readU8();
            m.mapName = r.readString(kMaxLobbyTextBytes);
            const bool accepted = r.exact() && m.lobbyId != 0;
            return bodyOf(std::move(m), accepted);
        }
        case PacketType::WorldStateUpdate: {
            WorldStateUpdateMessage m;
            // The world state is read first so that exact() is tested after every byte it
            // consumed.
            const bool accepted = readWorldState(r, m.state) && r.exact();
            return bodyOf(m, accepted);
        }
        case PacketType::SelectMap: {
            SelectMapMessage m;
            m.lobbyId = r.readU32();
            m.mapId = r.readU8();
            // Map ids above 1 are refused. A lobby id of 0 passes here, unlike in LobbyInfo and
            // MatchStart.
            return bodyOf(m, r.exact() && m.mapId <= 1);
        }
    }
    // Types 7 and 8 and any value outside the enum fall out of the switch into an empty,
    // unaccepted body.
    return {};
}

PacketType messageType(const Message& message) {
    // std::decay_t strips the const reference, so typeOf is instantiated on the bare alternative
    // type.
    return std::visit([](const auto& m) { return typeOf<std::decay_t<decltype(m)>>(); }, message);
}

std::vector<uint8_t> encodeMessage(const Message& message, uint32_t sequence) {
    PacketWriter writer;
    // writePacketHeader clears the writer first, so the header always starts at offset 0.
    writePacketHeader(writer, messageType(message), sequence);
    std::visit([&](const auto& m) { writeBody(writer, m); }, message);
    return writer.take();
}

std::optional<DecodedMessage> decodeMessage(std::span<const uint8_t> bytes) {
    ReadPacketHeaderResult header = readPacketHeader(bytes);
    // The version is passed through unchecked; only a short header or a magic mismatch stops
    // decoding here.
    if (!header.valid) return std::nullopt;
    DecodedBody body = decodeBody(header.type, header.body);
    // Unlike decodeBody, this discards a refused body entirely, including any partial Welcome,
    // Reject or Snapshot content.
    if (!body.accepted) return std::nullopt;
    return DecodedMessage{header.version, header.sequence, std::move(*body.message)};
}

}  // namespace velmor
