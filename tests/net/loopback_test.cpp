// The transport and the client layer over real ENet on 127.0.0.1, against the norvastel_lobby
// program and a bare ENet host.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <thread>

#include "net/client_layer.h"
#include "net/loopback_fixtures.h"
#include "net/wire_fixtures.h"

namespace velmor {
namespace {

using Clock = std::chrono::steady_clock;
using test::BareEnetServer;
using test::LobbyProcess;

constexpr const char* kLoopback = "127.0.0.1";

// Updates every client about once a frame until the condition holds or the time is up.
bool pumpUntil(std::vector<MultiplayerClientLayer*> clients, const std::function<bool()>& done,
               int milliseconds = 5000) {
    const auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (Clock::now() < until) {
        for (MultiplayerClientLayer* c : clients) c->update(0.016f);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

TEST(EnetLoopback, TwoClientsShareOneInitialisation) {
    const uint64_t before = EnetRuntime::initializeCount();
    ASSERT_EQ(EnetRuntime::userCount(), 0u);
    {
        MultiplayerClientLayer first;
        MultiplayerClientLayer second;
        EXPECT_EQ(EnetRuntime::userCount(), 2u);
        EXPECT_EQ(EnetRuntime::initializeCount(), before + 1);
    }
    EXPECT_EQ(EnetRuntime::userCount(), 0u);
    MultiplayerClientLayer again;  // shut down after the last one, so this initialises anew
    EXPECT_EQ(EnetRuntime::initializeCount(), before + 2);
}

TEST(EnetLoopback, ChannelCountIsClampedToOneThrough255) {
    BareEnetServer server;
    ASSERT_NE(server.port, 0);
    EnetRuntime runtime;
    for (uint32_t requested : {0u, 300u, 4u}) {
        EnetTransport transport;
        const size_t seen = server.channelCounts().size();
        ASSERT_TRUE(transport.connect(kLoopback, server.port, 2000, requested)) << requested;
        // The server's side completes once the client's acknowledgement goes out with a service.
        ASSERT_TRUE(server.waitFor([&] {
            transport.service(0);
            return server.channelCounts().size() > seen;
        }));
        transport.disconnect(0);
    }
    ASSERT_TRUE(server.waitFor([&] { return server.channelCounts().size() == 3; }));
    EXPECT_EQ(server.channelCounts(), (std::vector<size_t>{1, 255, 4}));
}

TEST(EnetLoopback, IdleTransportDoesNothing) {
    int disconnects = 0;  // outlives the transport, whose destructor may still call back
    EnetRuntime runtime;
    EnetTransport transport;
    transport.onDisconnect = [&] { ++disconnects; };
    const uint8_t byte = 1;
    transport.send({&byte, 1}, 0, 1);
    transport.service(0);
    transport.disconnect(0);
    EXPECT_EQ(disconnects, 0);
    EXPECT_FALSE(transport.hasHost());

    BareEnetServer server;
    ASSERT_TRUE(transport.connect(kLoopback, server.port, 2000, 4));
    transport.send({}, 0, 1);  // empty: nothing goes out
    transport.send({&byte, 1}, 1, 0);
    ASSERT_TRUE(server.waitFor([&] { return !server.received().empty(); }));
    EXPECT_EQ(server.received().size(), 1u);
    EXPECT_EQ(server.received()[0].channel, 1);
    transport.disconnect(0);
    EXPECT_EQ(disconnects, 1);
}

TEST(EnetLoopback, SilentPortFailsAfterTheTimeout) {
    // A bound UDP socket that never answers: the connect request goes nowhere.
    const int silent = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
    const uint16_t port = ntohs(address.sin_port);

    {
        EnetRuntime runtime;
        EnetTransport transport;
        EXPECT_FALSE(transport.connect(kLoopback, port, 150, 4));
        EXPECT_FALSE(transport.connected);
        EXPECT_FALSE(transport.hasPeer());
        EXPECT_TRUE(transport.hasHost());  // kept until the next connect
    }

    MultiplayerClientLayer client;
    const auto start = Clock::now();
    EXPECT_FALSE(client.connect(kLoopback, port, "Operator", 2, kConnectTimeoutMs));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(seconds, 2.5);
    EXPECT_LT(seconds, 5.0);
    EXPECT_EQ(client.errorText(), "Could not reach server");
    EXPECT_EQ(client.state(), ClientState::Offline);
    close(silent);
}

TEST(EnetLoopback, ServerGoingAwayGivesExactlyOneDisconnect) {
    int disconnects = 0;
    LobbyProcess lobby;
    ASSERT_NE(lobby.port, 0) << lobby.firstLine;
    EnetRuntime runtime;
    EnetTransport transport;
    transport.onDisconnect = [&] { ++disconnects; };
    ASSERT_TRUE(transport.connect(kLoopback, lobby.port, 2000, 4));
    for (int i = 0; i < 5; ++i) transport.service(5);
    lobby.stop();
    const auto until = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < until && disconnects == 0) transport.service(5);
    for (int i = 0; i < 20; ++i) transport.service(5);
    EXPECT_EQ(disconnects, 1);
    EXPECT_FALSE(transport.connected);
    transport.disconnect(0);  // nothing left to close
    EXPECT_EQ(disconnects, 1);
}

TEST(EnetLoopback, PlayerStatesGoOutAtTheFixedRate) {
    BareEnetServer server;
    MultiplayerClientLayer client;
    ASSERT_TRUE(client.connect(kLoopback, server.port, "Operator", 2, 2000));
    EXPECT_EQ(client.sequence(), 1u);
    ASSERT_TRUE(pumpUntil({&client}, [&] { return client.state() == ClientState::Connected; }));
    client.setLocalPlayerState(test::playerAt(0, 3.0f));
    client.update(1.0f);  // clamped to 0.25 s: seven intervals of 1/30 s
    EXPECT_EQ(client.packetsSent(), 8u);
    // Before any LobbyInfoPacket the request goes to the default lobby 1.
    ASSERT_TRUE(client.requestJoin());
    ASSERT_TRUE(server.waitFor([&] {
        for (const auto& r : server.received()) {
            const auto d = decodeMessage(r.bytes);
            if (d && std::holds_alternative<JoinRequestMessage>(d->message))
                return std::get<JoinRequestMessage>(d->message).lobbyId == 1u && r.channel == 0;
        }
        return false;
    }));
    const auto states = [&] {
        std::vector<DecodedMessage> found;
        for (const auto& r : server.received()) {
            auto d = decodeMessage(r.bytes);
            if (d && std::holds_alternative<PlayerStateUpdateMessage>(d->message) && r.channel == 1)
                found.push_back(*d);
        }
        return found;
    };
    ASSERT_TRUE(server.waitFor([&] { return states().size() == 7; }));
    const auto sent = states();
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].sequence, 2 + i);
        EXPECT_EQ(std::get<PlayerStateUpdateMessage>(sent[i].message).state.sequence, 2 + i);
    }
    // The Hello came first, reliable on channel 0, carrying sequence 1.
    const auto hello = decodeMessage(server.received().at(0).bytes);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->sequence, 1u);
    EXPECT_EQ(server.received()[0].channel, 0);
}

// Only the shared world state goes out here (no local player state is handed in), so every packet the
// client sends after its Hello is a WorldStateUpdate.
TEST(EnetLoopback, WorldStatesGoOutOnlyInAStartedMatchAtTheirOwnRate) {
    BareEnetServer server;
    MultiplayerClientLayer client;
    // Time passes only through update's argument, so these waits move no accumulator.
    auto receive = [&](const std::function<bool()>& done) {
        return server.waitFor([&] {
            client.update(0.0f);
            return done();
        });
    };
    ASSERT_TRUE(client.connect(kLoopback, server.port, "Host", 2, 2000));
    ASSERT_TRUE(receive([&] { return client.state() == ClientState::Connected; }));
    ASSERT_EQ(client.clientId(), BareEnetServer::kWelcomedId);

    WorldState handedIn = test::sampleWorld();
    handedIn.sequence = 1234;    // both replaced at each send
    handedIn.hostPlayerId = 99;
    client.setWorldState(handedIn);
    client.update(0.22f);  // four intervals pass unsent; 0.02 s is left over
    EXPECT_EQ(client.packetsSent(), 1u) << "nothing before the match starts";

    // The server starts the match and names this client the host in a Snapshot's world state.
    WorldState announced = test::sampleWorld();
    announced.sequence = 1;
    announced.hostPlayerId = BareEnetServer::kWelcomedId;
    server.sendToAll(encodeMessage(MatchStartMessage{1, 0, ""}, 2), kReliableChannel, true);
    server.sendToAll(test::snapshotBytes({}, &announced, 3), kStateChannel, false);
    ASSERT_TRUE(receive([&] { return client.lobby().started && client.isWorldStateHost(); }));

    client.update(0.02f);
    EXPECT_EQ(client.packetsSent(), 1u) << "0.04 s is less than one 0.05 s interval";
    client.update(0.02f);
    EXPECT_EQ(client.packetsSent(), 2u);
    client.update(0.25f);  // 0.01 s left over plus 0.25 s: five more intervals
    EXPECT_EQ(client.packetsSent(), 7u);

    auto worldUpdates = [&] {
        std::vector<BareEnetServer::Received> found;
        for (const auto& r : server.received())
            if (readPacketHeader(r.bytes).type == static_cast<uint8_t>(PacketType::WorldStateUpdate))
                found.push_back(r);
        return found;
    };
    ASSERT_TRUE(server.waitFor([&] { return worldUpdates().size() == 6; }));
    const auto hello = server.received().at(0);
    EXPECT_TRUE(hello.reliable) << "the recording tells reliable packets apart";
    const auto sent = worldUpdates();
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].channel, kStateChannel);
        EXPECT_FALSE(sent[i].reliable);
        const auto decoded = decodeMessage(sent[i].bytes);
        ASSERT_TRUE(decoded);
        const WorldState& world = std::get<WorldStateUpdateMessage>(decoded->message).state;
        EXPECT_EQ(decoded->sequence, 2 + i);
        EXPECT_EQ(world.sequence, decoded->sequence);
        EXPECT_EQ(world.hostPlayerId, BareEnetServer::kWelcomedId);
        EXPECT_EQ(world.objectiveBits, handedIn.objectiveBits);
        EXPECT_EQ(world.stalkers[3].id, handedIn.stalkers[3].id);
    }

    // A newer world state naming another host: the host id sent follows the server's.
    announced.sequence = 2;
    announced.hostPlayerId = 7;
    server.sendToAll(test::snapshotBytes({}, &announced, 4), kStateChannel, false);
    ASSERT_TRUE(receive([&] { return client.receivedWorldState().hostPlayerId == 7; }));
    client.update(0.05f);
    ASSERT_TRUE(server.waitFor([&] { return worldUpdates().size() == 7; }));
    const auto handedOver = decodeMessage(worldUpdates().back().bytes);
    ASSERT_TRUE(handedOver);
    EXPECT_EQ(std::get<WorldStateUpdateMessage>(handedOver->message).state.hostPlayerId, 7u);
    EXPECT_EQ(handedOver->sequence, 8u);

    // The lobby reports the match over: the world state stops.
    LobbyInfoMessage over;
    over.lobbyName = "L";
    over.mapName = "M";
    server.sendToAll(encodeMessage(over, 5), kReliableChannel, true);
    ASSERT_TRUE(receive([&] { return client.hasLobbyInfo() && !client.lobby().started; }));
    client.update(0.25f);
    EXPECT_EQ(client.packetsSent(), 8u);

    // Started again, but no longer CONNECTED after a Reject: nothing goes out either.
    server.sendToAll(encodeMessage(MatchStartMessage{1, 0, ""}, 6), kReliableChannel, true);
    server.sendToAll(encodeMessage(RejectMessage{"Kicked"}, 7), kReliableChannel, true);
    ASSERT_TRUE(receive([&] { return client.lobby().started && client.state() == ClientState::Rejected; }));
    client.update(0.25f);
    EXPECT_EQ(client.packetsSent(), 8u);
    EXPECT_EQ(worldUpdates().size(), 7u);
}

TEST(EnetLoopback, TwoPlayersJoinStartAndShareAMatch) {
    LobbyProcess lobby;
    ASSERT_NE(lobby.port, 0) << lobby.firstLine;
    MultiplayerClientLayer a;
    MultiplayerClientLayer b;
    ASSERT_TRUE(a.connect(kLoopback, lobby.port, "Ann", 2, 2000));
    ASSERT_TRUE(b.connect(kLoopback, lobby.port, "Bo", 5, 2000));
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] {
        return a.state() == ClientState::Connected && b.state() == ClientState::Connected &&
               a.lobbyRoster().size() == 2 && b.lobbyRoster().size() == 2 && b.lobby().playerCount == 2;
    }));
    EXPECT_EQ(a.clientId(), 1u);
    EXPECT_EQ(b.clientId(), 2u);
    EXPECT_EQ(a.lobby().leaderPlayerId, 1u);
    EXPECT_EQ(a.lobbyRoster()[1].name, "Bo");
    EXPECT_EQ(a.lobbyRoster()[1].platform, 5);

    EXPECT_FALSE(b.selectMap(0));
    ASSERT_TRUE(a.selectMap(0));
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return b.lobby().mapId == 0; }));
    ASSERT_TRUE(a.requestJoin());
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return b.lobby().readyCount == 1; }));
    ASSERT_TRUE(b.requestJoin());
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return a.lobby().started && b.lobby().started; }));
    EXPECT_EQ(b.lobby().mapName, "SERVICE JUNCTION // PROTOTYPE");

    WorldState world = test::sampleWorld();
    a.setLocalPlayerState(test::playerAt(0, 4.0f));
    b.setLocalPlayerState(test::playerAt(0, -4.0f));
    a.setWorldState(world);
    b.setWorldState(world);  // every client offers; only the host's is taken
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] {
        return b.hasReceivedWorldState() && a.isWorldStateHost() && !b.remotePlayers().empty() &&
               std::abs(b.remotePlayers()[0].smoothed.positionX - 4.0f) < 0.01f;
    }));
    EXPECT_FALSE(b.isWorldStateHost());
    EXPECT_EQ(b.receivedWorldState().hostPlayerId, 1u);
    EXPECT_EQ(a.ownServerState(), nullptr);  // the server never echoes a player's own state
    EXPECT_EQ(a.remotePlayers().at(0).playerId, 2u);

    // The host leaves: the other player takes over the world state.
    a.disconnect();
    EXPECT_EQ(a.state(), ClientState::Offline);
    EXPECT_EQ(a.errorText(), "Disconnected from server");
    ASSERT_TRUE(pumpUntil({&b}, [&] { return b.isWorldStateHost() && b.lobbyRoster().size() == 1; }));
    EXPECT_EQ(b.lobby().leaderPlayerId, 2u);

    // The server goes away: the session is gone, the reason stays.
    lobby.stop();
    ASSERT_TRUE(pumpUntil({&b}, [&] { return b.state() == ClientState::Offline; }));
    EXPECT_EQ(b.errorText(), "Disconnected from server");
    EXPECT_EQ(b.clientId(), 0u);
    EXPECT_TRUE(b.lobbyRoster().empty());
    EXPECT_FALSE(b.hasReceivedWorldState());
    EXPECT_EQ(b.lobby().lobbyId, 1u);
    EXPECT_FALSE(b.lobby().started);
}

TEST(EnetLoopback, ConnectAgainClosesTheOldSessionFirst) {
    LobbyProcess lobby;
    MultiplayerClientLayer client;
    ASSERT_TRUE(client.connect(kLoopback, lobby.port, "Ann", 2, 2000));
    ASSERT_TRUE(pumpUntil({&client}, [&] { return client.state() == ClientState::Connected; }));
    client.requestJoin();
    ASSERT_TRUE(client.connect(kLoopback, lobby.port, "Ann", 2, 2000));
    EXPECT_EQ(client.sequence(), 1u);
    EXPECT_EQ(client.packetsSent(), 1u);
    ASSERT_TRUE(pumpUntil({&client}, [&] {
        return client.state() == ClientState::Connected && client.lobby().playerCount == 1;
    }));
    EXPECT_EQ(client.clientId(), 2u);  // a new session, and the old one has left the lobby
    EXPECT_EQ(client.lobbyRoster().size(), 1u);
}

TEST(EnetLoopback, FullServerRejects) {
    LobbyProcess lobby({"--max-clients", "1"});
    MultiplayerClientLayer first;
    MultiplayerClientLayer second;
    ASSERT_TRUE(first.connect(kLoopback, lobby.port, "A", 2, 2000));
    ASSERT_TRUE(pumpUntil({&first}, [&] { return first.state() == ClientState::Connected; }));
    ASSERT_TRUE(second.connect(kLoopback, lobby.port, "B", 2, 2000));
    ASSERT_TRUE(pumpUntil({&first, &second}, [&] { return second.state() == ClientState::Rejected; }));
    EXPECT_EQ(second.errorText(), "Server full");
    // The server then drops the connection; the state and the reason stay.
    pumpUntil({&second}, [] { return false; }, 300);
    EXPECT_EQ(second.state(), ClientState::Rejected);
    EXPECT_EQ(second.errorText(), "Server full");
}

}  // namespace
}  // namespace velmor
