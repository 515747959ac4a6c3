/*
 * Builds packet bytes for the network tests: le16 and le32 write integers low byte first, cat
 * joins byte sequences in order, and header combines them into the 12-byte packet header.
 * sampleWorld, playerAt and snapshotBytes make typed values and, for snapshots, encode them
 * through the real encoder.
 */
#pragma once

// Small byte builders for the network tests and fuzz seeds: packets written by hand, field by field.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "net/messages.h"
#include "net/protocol.h"

namespace velmor::test {

using Bytes = std::vector<uint8_t>;

inline Bytes le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
inline Bytes le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// Appends each later argument in turn to a copy of the first, so the caller's vectors stay
// unchanged.
template <typename... Rest>
Bytes cat(Bytes first, const Rest&... rest) {
    (first.insert(first.end(), rest.begin(), rest.end()), ...);
    return first;
}

// The header is magic, version, type, a zero reserved byte and the sequence; the version parameter
// lets a test write a wrong version.
inline Bytes header(PacketType type, uint32_t sequence, uint16_t version = kProtocolVersion) {
    return cat(Bytes{'V', 'M', 'P', '1'}, le16(version), Bytes{static_cast<uint8_t>(type), 0}, le32(sequence));
}

inline WorldState sampleWorld() {
    WorldState w;
    w.objectiveBits = 0x0F;
    w.runTimer = 512.5f;
    w.filterSpot = 2;
    for (uint8_t i = 0; i < kWorldStalkerCount; ++i) {
        w.stalkers[i].id = 100u + i;
        w.stalkers[i].x = 1.0f + i;
        w.stalkers[i].z = -3.0f;
        w.stalkers[i].health = 80.0f - 10.0f * i;
        w.stalkers[i].state = i;
    }
    return w;
}

inline PlayerState playerAt(uint32_t id, float x, float yaw = 0.0f) {
    PlayerState s;
    s.playerId = id;
    s.positionX = x;
    s.yaw = yaw;
    return s;
}

inline Bytes snapshotBytes(const std::vector<PlayerState>& players, const WorldState* world, uint32_t seq = 1) {
    SnapshotMessage m;
    m.players = players;
    if (world) m.world = *world;
    return encodeMessage(m, seq);
}

inline std::string asString(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace velmor::test
