// The client's packet handling followed by update: any bytes from a server leave the client in a
// state it can draw and report.

#include <cmath>
#include <cstdlib>

#include "fuzz/fuzz_target.h"
#include "net/client_layer.h"
#include "net/fuzz/packet_samples.h"

namespace {

// Tags: 0-249 a packet; 250 an update with the next byte as milliseconds; 251 hand in local and world
// states; 252 a join request; 253 a map choice; 254 disconnect.
void check(const velmor::MultiplayerClientLayer& client) {
    if (client.lobbyRoster().size() > velmor::kMaxRosterEntries) std::abort();
    for (const velmor::RosterEntry& e : client.remotePlayers()) {
        const velmor::PlayerState& s = e.smoothed;
        if (!std::isfinite(s.positionX) || !std::isfinite(s.positionY) || !std::isfinite(s.positionZ) ||
            !std::isfinite(s.yaw) || e.playerId == client.clientId())
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmor;
    MultiplayerClientLayer client;
    for (const fuzz::Frame& frame : fuzz::splitFrames(data, size)) {
        switch (frame.tag) {
            case 250: client.update(frame.size > 0 ? frame.data[0] / 1000.0f : 0.016f); break;
            case 251:
                client.setLocalPlayerState(PlayerState{});
                client.setWorldState(WorldState{});
                break;
            case 252: client.requestJoin(); break;
            case 253: client.selectMap(frame.size > 0 ? frame.data[0] : 0); break;
            case 254: client.disconnect(); break;
            default: client.handlePacket(frame.tag & 3, {frame.data, frame.size}); break;
        }
        check(client);
    }
    client.update(0.016f);
    check(client);
    return 0;
}

std::vector<std::string> velmor::fuzz::seeds() {
    std::vector<std::string> out;
    std::string session;
    for (const Message& m : samplePackets()) {
        std::string one;
        appendFrame(one, 0, encodeMessage(m, 1));
        appendFrame(one, 250, {16});
        out.push_back(one);
        appendFrame(session, 0, encodeMessage(m, 1));
        appendFrame(session, 250, {33});
    }
    appendFrame(session, 251, {});
    appendFrame(session, 252, {});
    appendFrame(session, 253, {0});
    appendFrame(session, 250, {250});
    out.push_back(session);
    return out;
}
