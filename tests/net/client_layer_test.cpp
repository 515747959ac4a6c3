// The client layer's packet handling, roster and smoothing, fed packets directly (no server needed:
// the rules here are what the client does with bytes, whoever sent them).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "net/client_layer.h"
#include "net/messages.h"
#include "net/wire_fixtures.h"

namespace velmor {
namespace {

using test::Bytes;
using test::header;
using test::le32;
using test::playerAt;
using test::snapshotBytes;

// A NaN planted in records that the client has to refuse or smooth around.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The fixture sends every packet with 0 as the first handlePacket argument. Messages are encoded
// with sequence 1, and welcome() sends 30 and 0 as the Welcome's other fields.
class ClientPackets : public ::testing::Test {
protected:
    void feed(const Bytes& bytes) { client.handlePacket(0, bytes); }
    void feed(const Message& message) { feed(encodeMessage(message, 1)); }
    void welcome(uint32_t id) { feed(WelcomeMessage{id, 30, 0}); }

    MultiplayerClientLayer client;
};

TEST_F(ClientPackets, WelcomeAndRejectMoveTheState) {
    struct Case {
        const char* name;
        Bytes bytes;
        ClientState state;
        const char* error;
        uint32_t clientId;  // a Welcome's id is taken as read, even when the Welcome is refused
    };
    // A Welcome 1 byte short of its payload still yields its id (3) before being refused. At 3
    // bytes the id cannot be read and stays 0. An id of 0 is refused too. A Reject with an empty
    // or unreadable reason gets the default text.
    const Case cases[] = {
        {"welcome", encodeMessage(WelcomeMessage{3, 30, 0}, 1), ClientState::Connected, "", 3},
        {"welcome 7 bytes", test::cat(header(PacketType::Welcome, 1), le32(3), Bytes{30, 0, 0}),
         ClientState::Rejected, "Invalid welcome packet", 3},
        {"welcome 3 bytes", test::cat(header(PacketType::Welcome, 1), Bytes{3, 0, 0}), ClientState::Rejected,
         "Invalid welcome packet", 0},
        {"welcome id 0", encodeMessage(WelcomeMessage{0, 30, 0}, 1), ClientState::Rejected, "Invalid welcome packet",
         0},
        {"reject", encodeMessage(RejectMessage{"Server full"}, 1), ClientState::Rejected, "Server full", 0},
        {"reject empty", encodeMessage(RejectMessage{""}, 1), ClientState::Rejected, "Server rejected connection", 0},
        {"reject unreadable", test::cat(header(PacketType::Reject, 1), Bytes{9, 'x'}), ClientState::Rejected,
         "Server rejected connection", 0},
        {"other version", header(PacketType::RosterRemove, 1, 3), ClientState::Rejected,
         "Protocol version mismatch", 0},
        {"other version welcome", test::cat(header(PacketType::Welcome, 1, 5), le32(3), Bytes{30, 0, 0, 0}),
         ClientState::Rejected, "Protocol version mismatch", 0},
    };
    for (const Case& c : cases) {
        MultiplayerClientLayer fresh;
        fresh.handlePacket(0, c.bytes);
        EXPECT_EQ(fresh.state(), c.state) << c.name;
        EXPECT_EQ(fresh.errorText(), c.error) << c.name;
        EXPECT_EQ(fresh.clientId(), c.clientId) << c.name;
        // Every case counts as received, and none counts as malformed: these refusals show up as
        // the Rejected state and error text instead.
        EXPECT_EQ(fresh.packetsReceived(), 1u) << c.name;
        EXPECT_EQ(fresh.malformedPackets(), 0u) << c.name;
    }
}

TEST_F(ClientPackets, WelcomeWhileRejectedConnectsAndClearsTheError) {
    // Rejected is not final: a later valid Welcome connects and clears the error text.
    feed(RejectMessage{"Server full"});
    welcome(9);
    EXPECT_EQ(client.state(), ClientState::Connected);
    EXPECT_EQ(client.clientId(), 9u);
    EXPECT_EQ(client.errorText(), "");
}

TEST_F(ClientPackets, MalformedCounting) {
    struct Case {
        const char* name;
        Bytes bytes;
        uint64_t malformed;
    };
    // Only the short header, the over-long roster name, lobby id 0 and the trailing byte are
    // counted as malformed. A short RosterRemove, a type only clients write and an unknown type
    // are dropped silently. None of them moves the client out of Offline.
    const Case cases[] = {
        {"short header", Bytes{'V', 'M', 'P'}, 1},
        {"roster remove of 5 bytes is ignored", test::cat(header(PacketType::RosterRemove, 1), le32(2), Bytes{0}), 0},
        {"client-written type", encodeMessage(JoinRequestMessage{1}, 1), 0},
        {"unknown type", header(static_cast<PacketType>(200), 1), 0},
        {"roster add with 40-byte name",
         test::cat(header(PacketType::RosterAdd, 1), le32(4), Bytes{1, 40}, Bytes(40, 'n')), 1},
        {"lobby info with lobby 0", encodeMessage(LobbyInfoMessage{.lobbyId = 0}, 1), 1},
        {"match start with trailing byte",
         test::cat(encodeMessage(MatchStartMessage{1, 0, ""}, 1), Bytes{0}), 1},
    };
    for (const Case& c : cases) {
        MultiplayerClientLayer fresh;
        fresh.handlePacket(0, c.bytes);
        EXPECT_EQ(fresh.malformedPackets(), c.malformed) << c.name;
        EXPECT_EQ(fresh.state(), ClientState::Offline) << c.name;
    }
}

TEST_F(ClientPackets, RosterAddSanitizesNamesAndSnapshotsCreateUnnamedEntries) {
    // A Snapshot for an id with no roster row creates one with the name "Player 17" and platform
    // 0.
    feed(snapshotBytes({playerAt(17, 2.0f)}, nullptr));
    ASSERT_EQ(client.lobbyRoster().size(), 1u);
    EXPECT_EQ(client.lobbyRoster()[0].name, "Player 17");
    EXPECT_EQ(client.lobbyRoster()[0].platform, 0);

    // The RosterAdd replaces name and platform for the same id. Sanitizing drops the control bytes
    // \x01 and \x7f and keeps the two-byte UTF-8 character.
    feed(RosterAddMessage{17, 6, std::string("Ki\x01m\x7f") + "\xc3\xa9"});
    const auto rows = client.lobbyRoster();
    EXPECT_EQ(rows[0].name, "Kim\xc3\xa9");
    EXPECT_EQ(rows[0].platform, 6);
    const auto players = client.remotePlayers();
    ASSERT_EQ(players.size(), 1u);
    EXPECT_EQ(players[0].current.positionX, 2.0f);  // the state survived the RosterAdd

    feed(RosterRemoveMessage{17});
    EXPECT_TRUE(client.lobbyRoster().empty());
}

TEST_F(ClientPackets, SnapshotAppliesRecordsUntilTheFirstBadOne) {
    PlayerState bad = playerAt(3, 0.0f);
    bad.positionZ = kNaN;
    // Records are applied in order until the NaN one. Ids 1 and 2 stay, the packet counts as
    // malformed, and it is not counted as an applied snapshot.
    feed(snapshotBytes({playerAt(1, 1.0f), playerAt(2, 2.0f), bad}, nullptr));
    EXPECT_EQ(client.lobbyRoster().size(), 2u);
    EXPECT_EQ(client.malformedPackets(), 1u);
    EXPECT_EQ(client.snapshotsApplied(), 0u);

    // 257 records fail before any is applied.
    Bytes tooMany = test::cat(header(PacketType::Snapshot, 1), test::le16(257));
    // Ids 10 to 266 make 257 records, more than the count allows, so nothing from this packet is
    // added.
    for (uint32_t id = 10; id < 267; ++id) {
        PacketWriter w;
        writePlayerState(w, playerAt(id, 0.0f), true);
        tooMany = test::cat(tooMany, w.bytes());
    }
    feed(test::cat(tooMany, Bytes{0}));
    EXPECT_EQ(client.lobbyRoster().size(), 2u);
    EXPECT_EQ(client.malformedPackets(), 2u);

    // A count that promises more records than the packet holds: the ones present stay applied.
    Bytes shortOfCount = snapshotBytes({playerAt(6, 6.0f), playerAt(7, 7.0f)}, nullptr);
    // The record count is the byte right after the header: 3 is claimed but only 2 records follow.
    // Ids 6 and 7 are added and the packet is still malformed.
    shortOfCount[kPacketHeaderSize] = 3;
    feed(shortOfCount);
    EXPECT_EQ(client.lobbyRoster().size(), 4u);
    EXPECT_EQ(client.malformedPackets(), 3u);

    // A trailing byte fails the packet, but what was read stays applied.
    const WorldState world = test::sampleWorld();
    // Player 4 and the world state are both taken even though the trailing byte makes the packet
    // malformed.
    feed(test::cat(snapshotBytes({playerAt(4, 4.0f)}, &world), Bytes{0}));
    EXPECT_EQ(client.lobbyRoster().size(), 5u);
    EXPECT_TRUE(client.hasReceivedWorldState());
    EXPECT_EQ(client.malformedPackets(), 4u);
    EXPECT_EQ(client.snapshotsApplied(), 0u);

    // A clean packet finally counts as applied. The six rows are ids 1, 2, 6, 7, 4 and 5.
    feed(snapshotBytes({playerAt(5, 5.0f)}, nullptr));
    EXPECT_EQ(client.snapshotsApplied(), 1u);
    EXPECT_EQ(client.rosterSize(), 6u);
}

TEST_F(ClientPackets, RosterStopsAtTheProtocolLimit) {
    // Filling the roster to kMaxRosterEntries is fine. After that, a new id fails whether it
    // arrives by RosterAdd or by Snapshot, and each attempt counts as malformed.
    for (uint32_t id = 1; id <= kMaxRosterEntries; ++id) feed(RosterAddMessage{id, 2, "p"});
    EXPECT_EQ(client.malformedPackets(), 0u);
    feed(RosterAddMessage{1000, 2, "one too many"});
    feed(snapshotBytes({playerAt(1001, 0.0f)}, nullptr));
    EXPECT_EQ(client.malformedPackets(), 2u);
    EXPECT_EQ(client.lobbyRoster().size(), kMaxRosterEntries);
    feed(RosterAddMessage{5, 2, "renamed"});  // existing ids still update
    EXPECT_EQ(client.malformedPackets(), 2u);
}

TEST_F(ClientPackets, WorldStateSequenceOrderWraps) {
    struct Case {
        uint32_t stored;
        uint32_t incoming;
        bool taken;
    };
    // A newer sequence is accepted if it is equal or ahead in wrapping order. So 4294967295
    // followed by 2 is taken, while 2 followed by 4294967295 is older and ignored, and ignoring it
    // is not malformed.
    const Case cases[] = {{5, 3, false}, {5, 5, true}, {5, 6, true}, {4294967295u, 2, true}, {2, 4294967295u, false}};
    for (const Case& c : cases) {
        MultiplayerClientLayer fresh;
        WorldState first = test::sampleWorld();
        first.sequence = c.stored;
        fresh.handlePacket(0, snapshotBytes({}, &first));
        WorldState second = test::sampleWorld();
        second.sequence = c.incoming;
        second.runTimer = 1.0f;
        fresh.handlePacket(0, snapshotBytes({}, &second));
        EXPECT_EQ(fresh.receivedWorldState().runTimer == 1.0f, c.taken) << c.stored << " then " << c.incoming;
        EXPECT_EQ(fresh.malformedPackets(), 0u);
    }
}

TEST_F(ClientPackets, OwnEntryIsNotRemoteAndFollowsTheServerExactly) {
    welcome(2);
    feed(snapshotBytes({playerAt(2, 5.0f), playerAt(3, 0.0f)}, nullptr));
    // Player 3 jumps from 0 to 10 while this client's own entry moves from 5 to 9.
    feed(snapshotBytes({playerAt(2, 9.0f), playerAt(3, 10.0f)}, nullptr));
    client.update(0.016f);
    const auto players = client.remotePlayers();
    ASSERT_EQ(players.size(), 1u);
    EXPECT_EQ(players[0].playerId, 3u);
    // After 0.016 s the remote's smoothed x lies strictly between the two received positions. The
    // client's own state is the last value received, not smoothed.
    EXPECT_GT(players[0].smoothed.positionX, 0.0f);
    EXPECT_LT(players[0].smoothed.positionX, 10.0f);
    ASSERT_NE(client.ownServerState(), nullptr);
    EXPECT_EQ(client.ownServerState()->positionX, 9.0f);
    const auto rows = client.lobbyRoster();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "Operator");  // created from a Snapshot as this client
    EXPECT_EQ(rows[0].platform, 0);       // not connected through connect(): platform still 0
}

TEST_F(ClientPackets, YawTakesTheShortWayRoundAndSmoothingRunsOffline) {
    feed(snapshotBytes({playerAt(4, 0.0f, 3.1f)}, nullptr));
    // From 3.1 to -3.1 rad the short way crosses pi, so the smoothed yaw has to go up from 3.1
    // rather than down through 0.
    feed(snapshotBytes({playerAt(4, 0.0f, -3.1f)}, nullptr));
    // Handing in a local state while Offline sends nothing, yet update still runs smoothing for
    // remote players.
    client.setLocalPlayerState(test::playerAt(0, 1.0f));
    client.update(0.05f);
    EXPECT_EQ(client.state(), ClientState::Offline);
    EXPECT_EQ(client.packetsSent(), 0u);  // nothing goes out unless CONNECTED
    const float yaw = client.remotePlayers().at(0).smoothed.yaw;
    EXPECT_GT(yaw, 3.1f);  // past pi, not back through 0
    EXPECT_LT(yaw, 3.1f + 0.1f);
}

TEST_F(ClientPackets, SmoothingNeverProducesNonFiniteValues) {
    PlayerState nanYaw = playerAt(6, 1.0f, kNaN);
    // A first record whose yaw is NaN gives no remote player to draw.
    feed(snapshotBytes({nanYaw}, nullptr));
    client.update(0.1f);
    EXPECT_TRUE(client.remotePlayers().empty());  // no avatar from a state it cannot place

    feed(snapshotBytes({playerAt(6, 2.0f, 0.5f)}, nullptr));
    client.update(0.1f);
    auto players = client.remotePlayers();
    ASSERT_EQ(players.size(), 1u);
    // The first valid record's yaw is taken exactly, with no blend from the refused value.
    EXPECT_EQ(players[0].smoothed.yaw, 0.5f);  // a non-finite step takes the received value

    PlayerState nanHealth = playerAt(6, 3.0f, 0.5f);
    nanHealth.health = kNaN;
    feed(snapshotBytes({nanHealth}, nullptr));
    const float before = client.remotePlayers().at(0).smoothed.health;
    client.update(std::numeric_limits<float>::infinity());  // counts as no time at all
    client.update(0.1f);
    players = client.remotePlayers();
    // A NaN health leaves the smoothed health where it was. Neither the infinite frame nor the
    // next one brings a NaN into the position.
    EXPECT_EQ(players[0].smoothed.health, before);
    EXPECT_TRUE(std::isfinite(players[0].smoothed.positionX));
}

TEST_F(ClientPackets, LobbyAndMatchStart) {
    welcome(1);
    // Lobby id 0 is refused, so the client still reports that it has no lobby info.
    feed(LobbyInfoMessage{.lobbyId = 0});  // refused
    EXPECT_FALSE(client.hasLobbyInfo());   // still the defaults: no lobby record has arrived
    LobbyInfoMessage info;
    info.lobbyId = 3;
    info.lobbyName = "L";
    info.mapId = 1;
    info.mapName = "KAPPA FREIGHT DECK";
    info.leaderPlayerId = 2;
    info.playerCount = 2;
    feed(info);
    EXPECT_TRUE(client.hasLobbyInfo());
    EXPECT_EQ(client.lobby().lobbyId, 3u);
    EXPECT_EQ(client.lobby().playerCount, 2u);
    // The leader is player 2 and this client is player 1, so the map choice is refused. A join
    // request is accepted and recorded as localRequested.
    EXPECT_FALSE(client.selectMap(0));  // not the leader
    EXPECT_TRUE(client.requestJoin());
    EXPECT_TRUE(client.lobby().localRequested);

    info.readyCount = 1;
    // A new LobbyInfo with the same map keeps the request. A map change clears it, so READY has to
    // be given again.
    feed(info);
    EXPECT_TRUE(client.lobby().localRequested);  // kept while the map stays
    info.mapId = 0;
    info.readyCount = 0;
    feed(info);
    EXPECT_FALSE(client.lobby().localRequested);  // READY can be given again after a map change

    feed(MatchStartMessage{3, 0, "SERVICE JUNCTION // PROTOTYPE"});
    feed(MatchStartMessage{3, 1, ""});
    // Match start marks the lobby started and localRequested, and takes map 1. The second
    // message's empty name keeps the first one's name.
    EXPECT_TRUE(client.lobby().started);
    EXPECT_TRUE(client.lobby().localRequested);
    EXPECT_EQ(client.lobby().mapId, 1);
    EXPECT_EQ(client.lobby().mapName, "SERVICE JUNCTION // PROTOTYPE");  // an empty name keeps the old one
    // After start, joining is refused, and disconnect drops the lobby info.
    EXPECT_FALSE(client.requestJoin());
    client.disconnect();
    EXPECT_FALSE(client.hasLobbyInfo());
}

TEST_F(ClientPackets, RequestsNeedAConnectedSession) {
    // A join request before any Welcome is refused.
    EXPECT_FALSE(client.requestJoin());
    welcome(1);
    LobbyInfoMessage info;
    info.leaderPlayerId = 1;
    feed(info);
    // This client is the leader here. Map 2 is refused, while map 0 is accepted and counted as one
    // packet sent with sequence 1.
    EXPECT_FALSE(client.selectMap(2));
    EXPECT_TRUE(client.selectMap(0));
    EXPECT_EQ(client.packetsSent(), 1u);  // counted even though no transport carried it
    EXPECT_EQ(client.sequence(), 1u);
}

TEST(ClientNames, SanitizeAndTexts) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Empty names and names made only of control bytes become "Operator", and a tab is dropped.
    // Names are cut to 31 bytes, so the cut can split a two-byte character and leave its lead byte
    // \xc3 behind.
    const Case cases[] = {
        {"", "Operator"},
        {"\x01\x02\x7f", "Operator"},
        {"Ann\tB", "AnnB"},
        {std::string(40, 'z'), std::string(31, 'z')},
        {std::string(30, 'a') + "\xc3\xa9", std::string(30, 'a') + "\xc3"},  // cut inside a character
    };
    for (const Case& c : cases) EXPECT_EQ(sanitizeName(c.in), c.out);
    EXPECT_STREQ(clientStateName(ClientState::TransportConnected), "TRANSPORT CONNECTED");
    // A state value outside the enum gets the name "UNKNOWN".
    EXPECT_STREQ(clientStateName(static_cast<uint8_t>(9)), "UNKNOWN");
    EXPECT_STREQ(mapName(0), "SERVICE JUNCTION // PROTOTYPE");
    EXPECT_STREQ(mapName(7), "KAPPA FREIGHT DECK");
    // 2 is the platform value expected where these tests run.
    EXPECT_EQ(currentPlatform(), 2);
}

}  // namespace
}  // namespace velmor
