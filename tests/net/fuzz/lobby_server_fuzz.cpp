// The lobby server core's packet handler: any bytes from any peer in any order never break its
// bookkeeping, and everything it sends decodes with its own decoder.

#include <cstdlib>

#include "fuzz/fuzz_target.h"
#include "net/fuzz/packet_samples.h"
#include "net/server/lobby_server.h"

namespace {

// Tags: low two bits pick one of four peers; 0-3 a packet from it; 4-7 it connects; 8-11 it
// disconnects; 12 the clock moves on by the frame's first byte in milliseconds.
void drain(velmor::server::LobbyServer& server) {
    for (const velmor::server::ServerAction& a : server.takeActions()) {
        if (a.kind == velmor::server::ServerAction::Kind::Disconnect) continue;
        if (!velmor::decodeMessage(a.bytes)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmor;
    server::LobbyServerConfig config;
    config.maxClients = 3;
    config.autoStartPlayers = size > 0 ? data[0] % 4 : 0;
    server::LobbyServer server(config);
    double now = 0.0;
    for (const fuzz::Frame& frame : fuzz::splitFrames(data, size)) {
        const server::PeerId peer = (frame.tag & 3) + 1;
        const uint8_t op = frame.tag >> 2;
        if (op == 0) {
            server.handlePacket(peer, {frame.data, frame.size});
        } else if (op == 1) {
            server.peerConnected(peer);
        } else if (op == 2) {
            server.peerDisconnected(peer);
        } else {
            now += (frame.size > 0 ? frame.data[0] : 34) / 1000.0;
            server.advance(now);
        }
        drain(server);
        if (server.clientCount() > config.maxClients) std::abort();
    }
    return 0;
}

std::vector<std::string> velmor::fuzz::seeds() {
    std::vector<std::string> out;
    std::string lobby;
    for (uint8_t peer = 0; peer < 3; ++peer) {
        appendFrame(lobby, static_cast<uint8_t>(4 | peer), {});
        appendFrame(lobby, peer, encodeMessage(HelloMessage{2, "Operator"}, 1));
    }
    for (const Message& m : samplePackets()) appendFrame(lobby, 1, encodeMessage(m, 3));
    appendFrame(lobby, 0, encodeMessage(JoinRequestMessage{1}, 2));
    appendFrame(lobby, 1, encodeMessage(JoinRequestMessage{1}, 4));
    PlayerState s = test::playerAt(0, 1.0f);
    s.sequence = 5;
    appendFrame(lobby, 0, encodeMessage(PlayerStateUpdateMessage{s}, 5));
    WorldState w = test::sampleWorld();
    w.sequence = 6;
    appendFrame(lobby, 0, encodeMessage(WorldStateUpdateMessage{w}, 6));
    appendFrame(lobby, 12, {40});
    appendFrame(lobby, 8, {});
    appendFrame(lobby, 12, {40});
    out.push_back(lobby);
    return out;
}
