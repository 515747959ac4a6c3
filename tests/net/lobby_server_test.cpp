// The lobby server's rules without sockets: peers, packets and a clock in, actions out.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "net/messages.h"
#include "net/server/lobby_host.h"
#include "net/server/lobby_server.h"
#include "net/wire_fixtures.h"

namespace velmor::server {
namespace {

using test::Bytes;

// One server action other than a disconnect, with the packet already decoded so tests can compare
// messages rather than bytes.
struct Sent {
    PeerId peer;
    uint8_t channel;
    bool reliable;
    DecodedMessage decoded;
};

// Drives a LobbyServer directly: tests feed it peer events, raw packet bytes and clock values,
// then read back what it queued. The fixture collects the server's log lines and the peers it
// chose to drop.
class LobbyFlow : public ::testing::Test {
protected:
    // Replaces the whole server, so a test that needs its own config calls this before any join;
    // the earlier server and its state are discarded.
    void make(LobbyServerConfig config) {
        // Each log line is appended in order, so a test can check the most recent one with
        // log.back().
        server = std::make_unique<LobbyServer>(config, [this](const std::string& line) { log.push_back(line); });
    }
    void SetUp() override { make({}); }

    // Everything the server asked for since the last call, decoded; drops become `dropped`.
    std::vector<Sent> take() {
        std::vector<Sent> out;
        for (ServerAction& a : server->takeActions()) {
            if (a.kind == ServerAction::Kind::Disconnect) {
                dropped.push_back(a.peer);
                continue;
            }
            auto decoded = decodeMessage(a.bytes);
            // A failed decode fails the test but is skipped, so the remaining actions are still
            // checked.
            EXPECT_TRUE(decoded) << "server wrote a packet its own decoder refuses";
            if (decoded) out.push_back({a.peer, a.channel, a.reliable, std::move(*decoded)});
        }
        return out;
    }
    // Keeps only messages of type T addressed to peer, in the order the server queued them, so
    // back() is the latest one.
    template <typename T>
    std::vector<T> of(const std::vector<Sent>& sent, PeerId peer) {
        std::vector<T> found;
        for (const Sent& s : sent)
            if (s.peer == peer)
                if (const T* m = std::get_if<T>(&s.decoded.message)) found.push_back(*m);
        return found;
    }

    // Goes through the same encoder a client uses and hands the server raw bytes, exactly as a
    // received packet would arrive.
    void send(PeerId peer, const Message& m, uint32_t seq = 1) { server->handlePacket(peer, encodeMessage(m, seq)); }
    // Connect plus a valid Hello; the 2 is the platform value, which the welcome log line prints
    // as Linux.
    void join(PeerId peer, const std::string& name = "Operator") {
        server->peerConnected(peer);
        send(peer, HelloMessage{2, name});
    }
    // Dereferences the client record, so it is only valid for a peer the server has welcomed.
    uint32_t idOf(PeerId peer) { return server->client(peer)->clientId; }

    std::unique_ptr<LobbyServer> server;
    std::vector<std::string> log;
    std::vector<PeerId> dropped;
};

// The \x01 in the name is dropped before the roster sees it. The first member gets id 1, leads the
// lobby and receives everything reliably on channel 0.
TEST_F(LobbyFlow, NewcomersAreWelcomedAndRosteredBothWays) {
    join(10, "Ann\x01");
    auto sent = take();
    ASSERT_EQ(of<WelcomeMessage>(sent, 10).size(), 1u);
    EXPECT_EQ(of<WelcomeMessage>(sent, 10)[0].clientId, 1u);
    EXPECT_EQ(of<WelcomeMessage>(sent, 10)[0].rate, 30);
    ASSERT_EQ(of<RosterAddMessage>(sent, 10).size(), 1u);
    EXPECT_EQ(of<RosterAddMessage>(sent, 10)[0].name, "Ann");
    ASSERT_EQ(of<LobbyInfoMessage>(sent, 10).size(), 1u);
    EXPECT_EQ(of<LobbyInfoMessage>(sent, 10)[0].leaderPlayerId, 1u);
    for (const Sent& s : sent) EXPECT_TRUE(s.reliable && s.channel == 0);

    join(11, "Bo");
    sent = take();
    // The newcomer learns the whole roster, while an existing member learns only the newcomer (id
    // 2).
    EXPECT_EQ(of<RosterAddMessage>(sent, 11).size(), 2u);  // Ann and itself
    ASSERT_EQ(of<RosterAddMessage>(sent, 10).size(), 1u);
    EXPECT_EQ(of<RosterAddMessage>(sent, 10)[0].playerId, 2u);
    const auto info = of<LobbyInfoMessage>(sent, 10);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].playerCount, 2);
    EXPECT_EQ(info[0].readyTarget, 2);
    EXPECT_EQ(info[0].maxPlayers, 4);
    EXPECT_EQ(of<LobbyInfoMessage>(sent, 11).size(), 1u);
    // rfind at position 0 only matches a prefix, so fields the server adds after lobby=1 do not
    // break the check.
    EXPECT_EQ(log.back().rfind("[Lobby] welcome peer=11 id=2 name=Bo platform=Linux lobby=1", 0), 0u) << log.back();
}

// A lobby holds four players, so the fifth join opens lobby 2.
TEST_F(LobbyFlow, FifthPlayerAndLateComersOpenANewLobby) {
    for (PeerId p = 1; p <= 5; ++p) join(p);
    EXPECT_EQ(server->client(4)->lobbyId, 1u);
    EXPECT_EQ(server->client(5)->lobbyId, 2u);
    EXPECT_EQ(of<RosterAddMessage>(take(), 5).size(), 1u);  // only itself: rosters are per lobby
    // Once lobby 2 has started, the next newcomer opens a third one although lobby 2 has room.
    join(6);
    // With two members, two ready requests reach the ready target of 2 and start lobby 2.
    send(5, JoinRequestMessage{2});
    send(6, JoinRequestMessage{2});
    EXPECT_TRUE(server->lobby(2)->started);
    join(7);
    EXPECT_EQ(server->client(7)->lobbyId, 3u);
    EXPECT_EQ(server->lobby(3)->members, std::vector<uint32_t>{7});
}

// Three members in lobby 1; peer 1 is the leader and the only one allowed to pick a map.
TEST_F(LobbyFlow, ReadyMapChangeAndStart) {
    join(1);
    join(2);
    join(3);
    take();
    struct Step {
        const char* name;
        PeerId from;
        Message message;
        uint16_t readyAfter;
        bool startedAfter;
        bool lobbyInfoSent;
    };
    // Each row sends one message, then checks the ready count, whether the match has started and
    // whether the leader received a LobbyInfo as a sign of a visible change. The map starts as 1,
    // so selecting 0 is a change and resets every ready flag, while selecting 1 again is not.
    const Step steps[] = {
        {"ready", 2, JoinRequestMessage{1}, 1, false, true},
        {"ready again changes nothing", 2, JoinRequestMessage{1}, 1, false, false},
        {"ready for another lobby", 3, JoinRequestMessage{9}, 1, false, false},
        {"map from a non-leader", 2, SelectMapMessage{1, 0}, 1, false, false},
        {"same map", 1, SelectMapMessage{1, 1}, 1, false, false},
        {"map change clears ready", 1, SelectMapMessage{1, 0}, 0, false, true},
        {"ready", 3, JoinRequestMessage{1}, 1, false, true},
        {"second ready starts", 2, JoinRequestMessage{1}, 2, true, true},
        {"map after start", 1, SelectMapMessage{1, 1}, 2, true, false},
        {"ready after start", 1, JoinRequestMessage{1}, 2, true, false},
    };
    for (const Step& step : steps) {
        send(step.from, step.message);
        const auto sent = take();
        EXPECT_EQ(server->lobby(1)->readyCount, step.readyAfter) << step.name;
        EXPECT_EQ(server->lobby(1)->started, step.startedAfter) << step.name;
        EXPECT_EQ(!of<LobbyInfoMessage>(sent, 1).empty(), step.lobbyInfoSent) << step.name;
    }
    const auto lobby = server->lobby(1);
    EXPECT_EQ(lobby->mapId, 0);
    EXPECT_EQ(lobby->hostId, 1u);  // the leader at the start
    // Four of the refused steps are counted as malformed packets.
    EXPECT_EQ(server->counters().malformedPackets, 4u);
}

// The leader's own ready counts: after it readies, peer 2's ready is the second of two and starts
// the match.
TEST_F(LobbyFlow, MatchStartReachesEveryMember) {
    join(1);
    join(2);
    send(1, SelectMapMessage{1, 0});
    send(1, JoinRequestMessage{1});
    take();
    send(2, JoinRequestMessage{1});
    const auto sent = take();
    for (PeerId p : {1, 2}) {
        const auto start = of<MatchStartMessage>(sent, p);
        ASSERT_EQ(start.size(), 1u);
        EXPECT_EQ(start[0].mapId, 0);
        EXPECT_EQ(start[0].mapName, "SERVICE JUNCTION // PROTOTYPE");
        // The last LobbyInfo each member received, not the first, has to report the match as
        // started.
        EXPECT_EQ(of<LobbyInfoMessage>(sent, p).back().started, 1);
    }
}

// Auto-start begins the match as soon as the configured number of players has joined, with no
// ready requests.
TEST_F(LobbyFlow, AutoStart) {
    make({.autoStartPlayers = 2});
    join(1);
    EXPECT_FALSE(server->lobby(1)->started);
    join(2);
    EXPECT_TRUE(server->lobby(1)->started);
    EXPECT_EQ(of<MatchStartMessage>(take(), 2).size(), 1u);
}

// With room for one client, the second Hello gets a reason and a disconnect, and the existing
// member hears nothing about it.
TEST_F(LobbyFlow, Rejections) {
    make({.maxClients = 1});
    join(1);
    take();
    join(2);
    auto sent = take();
    ASSERT_EQ(of<RejectMessage>(sent, 2).size(), 1u);
    EXPECT_EQ(of<RejectMessage>(sent, 2)[0].reason, "Server full");
    EXPECT_EQ(dropped, std::vector<PeerId>{2});
    EXPECT_TRUE(of<RosterAddMessage>(sent, 1).empty());

    server->peerConnected(3);
    // Hand-built so it can carry a header field value that encodeMessage would never write.
    Bytes oldHello = test::cat(test::header(PacketType::Hello, 1, 3), Bytes{2, 0});
    server->handlePacket(3, oldHello);
    sent = take();
    ASSERT_EQ(of<RejectMessage>(sent, 3).size(), 1u);
    EXPECT_EQ(of<RejectMessage>(sent, 3)[0].reason, "Protocol version mismatch");
    send(3, HelloMessage{2, "again"});  // one Hello per peer, answered or not
    EXPECT_TRUE(take().empty());
    // Both the full server and the version mismatch count as rejections.
    EXPECT_EQ(server->counters().rejected, 2u);
}

// Each case uses a fresh peer so the earlier cases leave no state behind. Every bad packet must
// add exactly one to the malformed counter, produce no reply and no disconnect.
TEST_F(LobbyFlow, BadPacketsAreCountedAndNeverAnswered) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    PlayerState nanState;
    nanState.yaw = nan;
    PlayerState wrongSequence;
    // The packet is encoded with sequence 98, so the state's own sequence of 99 does not match the
    // header.
    wrongSequence.sequence = 99;
    struct Case {
        const char* name;
        bool welcomed;
        Bytes bytes;
    };
    const Case cases[] = {
        {"garbage", false, Bytes{1, 2, 3}},
        {"join before hello", false, encodeMessage(JoinRequestMessage{1}, 1)},
        {"hello with a 40-byte name", false,
         test::cat(test::header(PacketType::Hello, 1), Bytes{2, 40}, Bytes(40, 'x'))},
        {"second hello", true, encodeMessage(HelloMessage{2, "x"}, 2)},
        {"other version after hello", true, test::header(PacketType::JoinRequest, 2, 5)},
        {"player state NaN", true, encodeMessage(PlayerStateUpdateMessage{nanState}, 0)},
        {"player state sequence differs", true, encodeMessage(PlayerStateUpdateMessage{wrongSequence}, 98)},
        {"player state short", true, test::header(PacketType::PlayerStateUpdate, 1)},
        {"world state before a match", true, encodeMessage(WorldStateUpdateMessage{test::sampleWorld()}, 0)},
        {"server-written type", true, encodeMessage(WelcomeMessage{1, 30, 0}, 1)},
    };
    PeerId peer = 100;
    for (const Case& c : cases) {
        server->peerConnected(++peer);
        if (c.welcomed) send(peer, HelloMessage{2, "p"});
        take();
        const uint64_t before = server->counters().malformedPackets;
        server->handlePacket(peer, c.bytes);
        EXPECT_EQ(server->counters().malformedPackets, before + 1) << c.name;
        EXPECT_TRUE(take().empty()) << c.name;
        EXPECT_TRUE(dropped.empty()) << c.name;
    }
    EXPECT_EQ(log.back().rfind("[Lobby] malformed ", 0), 0u);
}

TEST_F(LobbyFlow, SnapshotsCarryTheOthersAndTheHostsStampedWorld) {
    make({.autoStartPlayers = 3});
    join(1);
    join(2);
    join(3);
    take();
    for (PeerId p : {1, 2, 3}) {
        PlayerState s = test::playerAt(0, static_cast<float>(p));
        s.sequence = 5;
        send(p, PlayerStateUpdateMessage{s}, 5);
    }
    WorldState world = test::sampleWorld();
    world.sequence = 77;
    world.hostPlayerId = 3;  // the client's claim is replaced by the server's
    // Peer 1 is the host and its world is taken; peer 2's identical offer is refused and counted
    // as malformed.
    send(1, WorldStateUpdateMessage{world}, 77);
    send(2, WorldStateUpdateMessage{world}, 77);  // not the host
    EXPECT_EQ(server->counters().malformedPackets, 1u);

    // advance takes the current time in seconds, and the first call sends a snapshot at once.
    server->advance(0.0);
    auto sent = take();
    for (PeerId p : {1, 2, 3}) {
        const auto snaps = of<SnapshotMessage>(sent, p);
        ASSERT_EQ(snaps.size(), 1u);
        ASSERT_EQ(snaps[0].players.size(), 2u);
        for (const PlayerState& s : snaps[0].players) {
            EXPECT_NE(s.playerId, idOf(p));  // never the recipient's own
            EXPECT_EQ(s.positionX, static_cast<float>(s.playerId));
        }
        ASSERT_TRUE(snaps[0].world);
        EXPECT_EQ(snaps[0].world->hostPlayerId, 1u);
        // The server stamps its own sequence (1) and host (1) over the client's 77 and 3.
        EXPECT_EQ(snaps[0].world->sequence, 1u);
    }
    for (const Sent& s : sent) EXPECT_TRUE(s.channel == 1 && !s.reliable);

    // Paced at the snapshot rate; a stall does not send a burst.
    server->advance(0.01);
    EXPECT_TRUE(take().empty());
    // 0.01 s after the last snapshot is too soon, while 0.04 s is late enough. The jump to 5.0
    // sends one snapshot per peer (3 packets) rather than a backlog, and 5.01 is again too soon.
    server->advance(0.04);
    EXPECT_EQ(take().size(), 3u);
    server->advance(5.0);
    EXPECT_EQ(take().size(), 3u);
    server->advance(5.01);
    EXPECT_TRUE(take().empty());
}

TEST_F(LobbyFlow, HostHandOverAndLeaving) {
    make({.autoStartPlayers = 3});
    join(1);
    join(2);
    join(3);
    send(1, WorldStateUpdateMessage{test::sampleWorld()}, 0);
    // The host's world is stored with the server's sequence 1, whatever sequence the client sent.
    EXPECT_EQ(server->lobby(1)->world->sequence, 1u);
    take();

    // The leaver was both leader and world host, so both roles pass to the lowest remaining id, 2.
    server->peerDisconnected(1);
    auto sent = take();
    for (PeerId p : {2, 3}) {
        ASSERT_EQ(of<RosterRemoveMessage>(sent, p).size(), 1u);
        EXPECT_EQ(of<RosterRemoveMessage>(sent, p)[0].playerId, 1u);
        EXPECT_EQ(of<LobbyInfoMessage>(sent, p).back().leaderPlayerId, 2u);
        EXPECT_EQ(of<LobbyInfoMessage>(sent, p).back().playerCount, 2);
    }
    const auto lobby = server->lobby(1);
    EXPECT_EQ(lobby->hostId, 2u);
    EXPECT_EQ(lobby->world->hostPlayerId, 2u);
    EXPECT_EQ(lobby->world->sequence, 2u);  // newer than anything the old host sent

    // Only the new host's world is accepted, and it continues the server's sequence at 3.
    send(2, WorldStateUpdateMessage{test::sampleWorld()}, 0);
    EXPECT_EQ(server->lobby(1)->world->sequence, 3u);
    EXPECT_EQ(server->lobby(1)->world->hostPlayerId, 2u);

    server->peerDisconnected(2);
    server->peerDisconnected(3);
    // A lobby whose last member leaves is removed.
    EXPECT_FALSE(server->lobby(1));
    join(4);
    EXPECT_EQ(idOf(4), 4u);  // ids are never reused
    // Lobby 1 is gone, so the newcomer opens a fresh lobby, numbered 2.
    EXPECT_EQ(server->client(4)->lobbyId, 2u);
}

}  // namespace
}  // namespace velmor::server

namespace velmor::server {
namespace {

// Every rejected option must leave an error message. The case label is the first argument, which
// is enough to find a failing row.
TEST(LobbyOptions, ParsingTable) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
    };
    const Case cases[] = {
        {{}, true},
        {{"--port", "0", "--bind", "127.0.0.1", "--max-clients", "256", "--snapshot-hz", "20", "--auto-start", "4"},
         true},
        {{"--port"}, false},
        {{"--port", "70000"}, false},
        {{"--port", "12x"}, false},
        {{"--max-clients", "0"}, false},
        {{"--snapshot-hz", "0.5"}, false},
        {{"--snapshot-hz", "nan"}, false},
        {{"--auto-start", "5"}, false},  // more than a lobby holds would never start
        {{"--frobnicate", "1"}, false},
    };
    for (const Case& c : cases) {
        LobbyHostOptions options;
        bool help = false;
        std::string error;
        EXPECT_EQ(parseLobbyHostOptions(c.args, options, help, error), c.ok) << (c.args.empty() ? "" : c.args[0]);
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
        }
    }
    LobbyHostOptions options;
    bool help = false;
    std::string error;
    const std::vector<std::string> args = {"--port", "0", "--snapshot-hz", "20", "--auto-start", "2"};
    ASSERT_TRUE(parseLobbyHostOptions(args, options, help, error));
    EXPECT_EQ(options.port, 0);
    EXPECT_EQ(options.bind, "127.0.0.1");
    EXPECT_EQ(options.server.snapshotHz, 20.0);
    EXPECT_EQ(options.server.autoStartPlayers, 2u);
    EXPECT_EQ(options.server.maxClients, 64u);
}

}  // namespace
}  // namespace velmor::server
