#pragma once

// One packet of every type, written by the project's own encoder: the fuzz targets' seeds.

#include <string>
#include <vector>

#include "net/messages.h"
#include "net/wire_fixtures.h"

namespace velmor::fuzz {

inline std::vector<Message> samplePackets() {
    SnapshotMessage snapshot;
    snapshot.players = {test::playerAt(2, 1.0f, 0.5f), test::playerAt(3, -1.0f, 3.1f)};
    snapshot.world = test::sampleWorld();
    snapshot.world->hostPlayerId = 2;
    snapshot.world->sequence = 4;
    LobbyInfoMessage lobby;
    lobby.lobbyName = "NORVASTEL // FIELD TEAM";
    lobby.mapName = "KAPPA FREIGHT DECK";
    lobby.leaderPlayerId = 1;
    lobby.playerCount = 2;
    PlayerState own = test::playerAt(0, 2.0f);
    own.sequence = 3;
    WorldState world = test::sampleWorld();
    world.sequence = 3;
    return {HelloMessage{2, "Operator"},
            WelcomeMessage{1, 30, 0},
            RosterAddMessage{2, 1, "Kim"},
            RosterRemoveMessage{2},
            PlayerStateUpdateMessage{own},
            snapshot,
            RejectMessage{"Server full"},
            lobby,
            JoinRequestMessage{1},
            MatchStartMessage{1, 0, "SERVICE JUNCTION // PROTOTYPE"},
            WorldStateUpdateMessage{world},
            SelectMapMessage{1, 0}};
}

// Several packets in one fuzz input: each is a u16 little-endian length and that many bytes, after a
// one-byte tag the target interprets. The last frame may be cut short; it then takes what is left.
struct Frame {
    uint8_t tag = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
};

inline std::vector<Frame> splitFrames(const uint8_t* data, size_t size) {
    std::vector<Frame> frames;
    size_t at = 0;
    while (at + 3 <= size && frames.size() < 512) {
        Frame f;
        f.tag = data[at];
        const size_t length = data[at + 1] | (static_cast<size_t>(data[at + 2]) << 8);
        at += 3;
        f.data = data + at;
        f.size = length < size - at ? length : size - at;
        at += f.size;
        frames.push_back(f);
    }
    return frames;
}

inline void appendFrame(std::string& out, uint8_t tag, const std::vector<uint8_t>& bytes) {
    out.push_back(static_cast<char>(tag));
    out.push_back(static_cast<char>(bytes.size() & 0xFF));
    out.push_back(static_cast<char>(bytes.size() >> 8));
    out.append(bytes.begin(), bytes.end());
}

}  // namespace velmor::fuzz
