// The wire format against hand-written bytes, and every packet type's acceptance rules as one table
// run against both readers of received packets: the shared decoder the lobby server goes through, and
// the game client's packet handling, judged by what it does with the packet.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "net/client_layer.h"
#include "net/messages.h"
#include "net/protocol.h"
#include "net/wire_fixtures.h"

namespace velmor {
namespace {

using Bytes = std::vector<uint8_t>;
using test::header;
using test::le32;
using test::sampleWorld;

TEST(WireFormat, HelloForOperatorOnLinuxIsTheseBytes) {
    // The header is the magic VMP1, version 4 as a little-endian 16-bit value, type byte 1 for
    // Hello, a zero reserved byte, then sequence 1 as 32 bits. The body is platform byte 2, which
    // platformName maps to Linux, followed by the name as length byte 8 and its characters.
    const Bytes expected = {'V', 'M', 'P', '1', 4, 0, 1, 0, 1, 0, 0, 0, 2, 8, 'O', 'p', 'e', 'r', 'a', 't', 'o', 'r'};
    EXPECT_EQ(encodeMessage(HelloMessage{2, "Operator"}, 1), expected);
}

TEST(WireFormat, PlayerStateFieldsSitAtTheirOffsets) {
    // Fields the test leaves unset keep PlayerState's defaults, and the checks at offsets 12 and
    // 16 pin those defaults down.
    PlayerState s;
    s.playerId = 0x01020304;
    s.sequence = 0x0A0B0C0D;
    s.positionX = 1.5f;
    s.velocityZ = -2.0f;
    s.yaw = 0.25f;
    s.health = 73.0f;
    s.flags = 5;
    PacketWriter with;
    writePlayerState(with, s, true);
    ASSERT_EQ(with.bytes().size(), kPlayerStateWireSizeWithId);
    const Bytes& b = with.bytes();
    // Integers go low byte first: id 0x01020304 is written as 4,3,2,1, and the sequence follows at
    // offset 4.
    EXPECT_EQ((Bytes{b.begin(), b.begin() + 8}), (Bytes{4, 3, 2, 1, 0x0D, 0x0C, 0x0B, 0x0A}));
    // Each float is checked by copying its four bytes out, so the writer must store the host's
    // float bit pattern unchanged at that offset.
    auto f32At = [&](size_t offset) {
        float v;
        std::memcpy(&v, b.data() + offset, 4);
        return v;
    };
    EXPECT_EQ(f32At(8), 1.5f);
    EXPECT_EQ(f32At(12), 1.68f);
    EXPECT_EQ(f32At(16), -15.0f);
    EXPECT_EQ(f32At(28), -2.0f);
    EXPECT_EQ(f32At(32), 0.25f);
    EXPECT_EQ(f32At(40), 73.0f);
    EXPECT_EQ(b[44], 5);

    PacketWriter without;
    writePlayerState(without, s, false);
    // Leaving out the id drops only the first four bytes; every later field keeps its order and
    // value.
    EXPECT_EQ(without.bytes(), Bytes(b.begin() + 4, b.end()));
}

TEST(WireFormat, WorldStateIs119BytesWithCountByteFour) {
    PacketWriter w;
    WorldState world = sampleWorld();
    world.sequence = 9;
    world.objectiveBits = 0x201;
    world.batterySpot = 3;
    writeWorldState(w, world);
    const Bytes& b = w.bytes();
    // The size is the 19 bytes before the stalkers plus four 25-byte records, 119 in all.
    ASSERT_EQ(b.size(), kWorldStateWireSize);
    EXPECT_EQ(b[world_wire::kSequence], 9);
    // objectiveBits 0x201 is stored low byte first, so its second byte is 0x02.
    EXPECT_EQ(b[world_wire::kObjectiveBits + 1], 0x02);
    EXPECT_EQ(b[world_wire::kBatterySpot], 3);
    // sampleWorld fills all four stalkers, so the count byte reads 4.
    EXPECT_EQ(b[world_wire::kStalkerCount], 4);
    // Stalker 2 begins 19 + 25 bytes in: its id, then its state byte 24 bytes later.
    EXPECT_EQ(b[world_wire::kStalkers + kStalkerWireSize], world.stalkers[1].id);
    EXPECT_EQ(b[world_wire::kStalkers + kStalkerWireSize + 24], world.stalkers[1].state);
}

TEST(WireFormat, HeaderReading) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool valid;
        size_t body;
    };
    // The reserved byte at offset 7 is not checked, so a packet with it set still parses; the
    // magic's last byte at offset 3 is checked.
    Bytes reserved = header(PacketType::Welcome, 7);
    reserved[7] = 0xEE;
    Bytes badMagic = header(PacketType::Welcome, 7);
    badMagic[3] = '2';
    const Case cases[] = {
        {"empty", {}, false, 0},
        {"eleven bytes", Bytes(reserved.begin(), reserved.end() - 1), false, 0},
        {"wrong magic", badMagic, false, 0},
        {"reserved byte set", reserved, true, 0},
        {"exactly twelve", header(PacketType::Snapshot, 3), true, 0},
        {"with body", test::cat(header(PacketType::RosterRemove, 3), le32(5)), true, 4},
    };
    // body reads whatever follows the 12 header bytes: the RosterRemove row adds a 4-byte id, so 4
    // remain, and a bare header leaves 0.
    for (const Case& c : cases) {
        const ReadPacketHeaderResult r = readPacketHeader(c.bytes);
        EXPECT_EQ(r.valid, c.valid) << c.name;
        if (c.valid) {
            EXPECT_EQ(r.body.remaining(), c.body) << c.name;
        }
    }
    // With the reserved byte set, the fields still come out as written: header's default version
    // 4, type 2 for Welcome, and sequence 7.
    const ReadPacketHeaderResult r = readPacketHeader(reserved);
    EXPECT_EQ(r.version, 4);
    EXPECT_EQ(r.type, 2);
    EXPECT_EQ(r.sequence, 7u);
}

TEST(WireFormat, WriterCutsStringsAtTheirMaximum) {
    PacketWriter w;
    // A string is a length byte followed by its characters; 40 characters against
    // kMaxPlayerNameBytes are cut to 31, giving 1 + 31 = 32 bytes.
    w.writeString(std::string(40, 'x'), kMaxPlayerNameBytes);
    ASSERT_EQ(w.bytes().size(), 32u);
    EXPECT_EQ(w.bytes()[0], 31);
    PacketWriter wide;
    // Even with a far larger maximum, the single length byte caps the string at 255 characters.
    wide.writeString(std::string(300, 'y'), 1000);
    EXPECT_EQ(wide.bytes()[0], 255);
}

TEST(WireFormat, ReaderFlagStaysClearedAfterAShortRead) {
    const Bytes two = {1, 2};
    PacketReader r(two);
    // Reading four bytes from two fails, returns 0 and clears valid().
    EXPECT_EQ(r.readU32(), 0u);
    EXPECT_FALSE(r.valid());
    EXPECT_EQ(r.readU8(), 0);  // bytes remain, but the packet already failed
    EXPECT_FALSE(r.valid());
}

struct AcceptanceCase {
    const char* name;
    Bytes bytes;
    bool accepted;
};

// Builds the table both readers are judged by, where each row is raw bytes plus whether a correct
// reader accepts them. Valid packets come from the real writers or from header and str, and
// rejected rows change a length, an id, a count or one field.
std::vector<AcceptanceCase> acceptanceCases() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Encodes sampleWorld after the given change, giving bare world bytes with no header, as they
    // follow a snapshot's world flag or a WorldStateUpdate header.
    auto world = [](auto change) {
        WorldState w = sampleWorld();
        change(w);
        PacketWriter writer;
        writeWorldState(writer, w);
        return writer.take();
    };
    // Overwrites the stalker count byte after encoding, so the count disagrees with the four
    // stalker records still present.
    auto worldWithCount = [&](uint8_t count) {
        Bytes b = world([](WorldState&) {});
        b[world_wire::kStalkerCount] = count;
        return b;
    };
    // A snapshot body is a 16-bit player count, that many records with ids, then tail: in these
    // rows a world flag byte, either 0 alone or 1 followed by a world.
    auto snapshot = [](std::vector<PlayerState> players, Bytes tail) {
        Bytes b = test::cat(header(PacketType::Snapshot, 1), test::le16(static_cast<uint16_t>(players.size())));
        for (const PlayerState& p : players) {
            PacketWriter w;
            writePlayerState(w, p, true);
            b = test::cat(b, w.bytes());
        }
        return test::cat(b, tail);
    };
    // The records are copies of one with single fields made NaN, which shows which floats each
    // reader checks.
    PlayerState one;
    one.playerId = 1;
    PlayerState nanYaw = one;
    nanYaw.yaw = nan;
    nanYaw.health = nan;
    PlayerState nanPosition = one;
    nanPosition.positionY = nan;
    // str(n) writes length byte n followed by n bytes with no cap, so it can produce names past
    // the limits the readers enforce.
    auto str = [](size_t n) { return test::cat(Bytes{static_cast<uint8_t>(n)}, Bytes(n, 'a')); };
    // lobbyInfo fixes every field except the lobby id and name, so these rows test only those two.
    auto lobbyInfo = [&](uint32_t id, Bytes name) {
        return test::cat(header(PacketType::LobbyInfoPacket, 1), le32(id), name, Bytes{1}, str(4), le32(1),
                         Bytes{1, 0, 0, 0, 2, 0, 4, 0, 0});
    };

    // Limits the rows pin down: a Welcome body is exactly 8 bytes, player names take at most 31
    // bytes and lobby names 63, a Reject reason is read up to 120, a snapshot carries at most 256
    // records, and ids of 0 are refused. NaN is allowed in player yaw and health and in the run
    // timer but not in positions. A world must list exactly four stalkers with nonzero ids and
    // finite yaw.
    return {
        {"welcome 8 bytes", test::cat(header(PacketType::Welcome, 1), le32(3), Bytes{30, 0, 0, 0}), true},
        {"welcome 7 bytes", test::cat(header(PacketType::Welcome, 1), le32(3), Bytes{30, 0, 0}), false},
        {"welcome 9 bytes", test::cat(header(PacketType::Welcome, 1), le32(3), Bytes{30, 0, 0, 0, 0}), false},
        {"welcome id 0", test::cat(header(PacketType::Welcome, 1), le32(0), Bytes{30, 0, 0, 0}), false},
        {"roster add", test::cat(header(PacketType::RosterAdd, 1), le32(4), Bytes{2}, str(31)), true},
        {"roster add name 32", test::cat(header(PacketType::RosterAdd, 1), le32(4), Bytes{2}, str(32)), false},
        {"roster add id 0", test::cat(header(PacketType::RosterAdd, 1), le32(0), Bytes{2}, str(3)), false},
        {"roster remove", test::cat(header(PacketType::RosterRemove, 1), le32(4)), true},
        {"roster remove 5 bytes", test::cat(header(PacketType::RosterRemove, 1), le32(4), Bytes{0}), false},
        {"lobby info", lobbyInfo(2, str(63)), true},
        {"lobby name length 64", lobbyInfo(2, str(64)), false},
        {"lobby id 0", lobbyInfo(0, str(3)), false},
        {"lobby name runs past the end", test::cat(header(PacketType::LobbyInfoPacket, 1), le32(1), Bytes{9, 'a'}),
         false},
        {"match start", test::cat(header(PacketType::MatchStart, 1), le32(1), Bytes{0}, str(0)), true},
        {"match start lobby 0", test::cat(header(PacketType::MatchStart, 1), le32(0), Bytes{0}, str(0)), false},
        {"reject with trailing bytes", test::cat(header(PacketType::Reject, 1), str(120), Bytes{1, 2}), true},
        // A Reject always counts; an unreadable reason is only replaced.
        {"reject reason 121", test::cat(header(PacketType::Reject, 1), str(121)), true},
        {"reject without reason", header(PacketType::Reject, 1), true},
        {"snapshot empty", snapshot({}, {0}), true},
        {"snapshot 256 records", snapshot(std::vector<PlayerState>(256, one), {0}), true},
        {"snapshot 257 records", snapshot(std::vector<PlayerState>(257, one), {0}), false},
        {"snapshot NaN yaw and health", snapshot({one, nanYaw}, {0}), true},
        {"snapshot NaN position", snapshot({one, one, nanPosition}, {0}), false},
        {"snapshot without world byte", snapshot({one}, {}), false},
        {"snapshot short of its count",
         [&] {
             // The low byte of the 16-bit count sits right after the header; raising it to 4 over
             // three records leaves the fourth record with only the world byte to read.
             Bytes b = snapshot({one, one, one}, {0});
             b[kPacketHeaderSize] = 4;
             return b;
         }(),
         false},
        {"snapshot with world", snapshot({one}, test::cat(Bytes{1}, world([](WorldState&) {}))), true},
        {"snapshot world trailing byte", snapshot({one}, test::cat(Bytes{1}, world([](WorldState&) {}), Bytes{0})),
         false},
        {"world NaN run timer", snapshot({}, test::cat(Bytes{1}, world([&](WorldState& w) { w.runTimer = nan; }))),
         true},
        {"world count 3", snapshot({}, test::cat(Bytes{1}, worldWithCount(3))), false},
        {"world count 5", snapshot({}, test::cat(Bytes{1}, worldWithCount(5))), false},
        {"world stalker id 0",
         snapshot({}, test::cat(Bytes{1}, world([](WorldState& w) { w.stalkers[2].id = 0; }))), false},
        {"world infinite stalker",
         snapshot({}, test::cat(Bytes{1}, world([&](WorldState& w) { w.stalkers[3].yaw = inf; }))), false},
        {"hello", test::cat(header(PacketType::Hello, 1), Bytes{2}, str(31)), true},
        {"hello name 32", test::cat(header(PacketType::Hello, 1), Bytes{2}, str(32)), false},
        {"join request", test::cat(header(PacketType::JoinRequest, 1), le32(1)), true},
        {"select map 1", test::cat(header(PacketType::SelectMap, 1), le32(1), Bytes{1}), true},
        {"select map 2", test::cat(header(PacketType::SelectMap, 1), le32(1), Bytes{2}), false},
        {"world update", test::cat(header(PacketType::WorldStateUpdate, 1), world([](WorldState&) {})), true},
        {"unused type 7", header(static_cast<PacketType>(7), 1), false},
    };
}

// Whether a reader accepts a packet; none when it does not read packets of that type.
using AcceptanceProbe = std::optional<bool> (*)(const Bytes&);

// The decoder judges every row, including types only the client sends; a value means the whole
// packet decoded.
std::optional<bool> decoderAccepts(const Bytes& bytes) { return decodeMessage(bytes).has_value(); }

// The client shows acceptance by what it does; a refusal is counted as malformed except where the
// client's rules say otherwise (a Welcome rejects the session, a RosterRemove is ignored).
std::optional<bool> clientAccepts(const Bytes& bytes) {
    // A fresh client for each packet, so no earlier row's state or malformed count carries over.
    MultiplayerClientLayer client;
    // The RosterAdd rows also rely on this entry: an accepted add for the same id 4 must replace
    // the name at index 0.
    client.handlePacket(0, encodeMessage(RosterAddMessage{4, 2, "Kim"}, 1));  // for RosterRemove to remove
    client.handlePacket(0, bytes);
    // The seeding packet comes from the real encoder, so any malformed count here comes from the
    // tested packet.
    const bool counted = client.malformedPackets() > 0;
    // For types where a refusal is counted, the malformed count must agree with the acceptance the
    // state shows.
    auto countedUnlessAccepted = [&](bool accepted) {
        EXPECT_EQ(counted, !accepted);
        return accepted;
    };
    // Every row's header is valid, so its type byte picks how the client's reaction is read.
    switch (static_cast<PacketType>(readPacketHeader(bytes).type)) {
        case PacketType::Welcome:
            EXPECT_FALSE(counted);
            // An accepted Welcome connects; a refused one is not counted as malformed, so only the
            // state tells them apart.
            return client.state() == ClientState::Connected;
        case PacketType::Reject:
            EXPECT_FALSE(counted);
            return client.state() == ClientState::Rejected;
        // Accepted means the seeded id-4 entry now carries the packet's name instead of Kim.
        case PacketType::RosterAdd: return countedUnlessAccepted(client.lobbyRoster().at(0).name != "Kim");
        case PacketType::RosterRemove:
            EXPECT_FALSE(counted);
            // An empty roster means the seeded id-4 entry was removed; a refused RosterRemove
            // leaves it in place and is not counted.
            return client.lobbyRoster().empty();
        case PacketType::Snapshot: return countedUnlessAccepted(client.snapshotsApplied() == 1);
        case PacketType::LobbyInfoPacket: return countedUnlessAccepted(client.hasLobbyInfo());
        case PacketType::MatchStart: return countedUnlessAccepted(client.lobby().started);
        default:  // the types the client writes, and unused ones: ignored whatever they hold
            EXPECT_FALSE(counted);
            EXPECT_EQ(client.state(), ClientState::Offline);
            // nullopt takes the row out of the judged count in the table test.
            return std::nullopt;
    }
}

// Pairs a display name with a probe, so one parameterized test runs the table against each reader.
struct AcceptanceReader {
    const char* name;
    AcceptanceProbe accepts;
};

// gtest calls this to print the parameter by name in failure messages.
void PrintTo(const AcceptanceReader& reader, std::ostream* out) { *out << reader.name; }

class Acceptance : public ::testing::TestWithParam<AcceptanceReader> {};

// Rows the reader does not judge are skipped; counting the judged rows catches a probe that skips
// everything.
TEST_P(Acceptance, EveryPacketTypeByTheTable) {
    size_t judged = 0;
    for (const AcceptanceCase& c : acceptanceCases()) {
        SCOPED_TRACE(c.name);
        const std::optional<bool> accepted = GetParam().accepts(c.bytes);
        if (!accepted) continue;
        ++judged;
        EXPECT_EQ(*accepted, c.accepted);
    }
    // Both readers judge at least the 32 rows of the seven types a server sends.
    EXPECT_GE(judged, 32u);
}

// The name generator turns the two parameters into test names ending in decoder and client.
INSTANTIATE_TEST_SUITE_P(BothReaders, Acceptance,
                         ::testing::Values(AcceptanceReader{"decoder", decoderAccepts},
                                           AcceptanceReader{"client", clientAccepts}),
                         [](const auto& info) { return std::string(info.param.name); });


// Each message type must encode, decode to the same variant with the same sequence, and re-encode
// to identical bytes, so decoding keeps every field the encoder writes.
TEST(WireFormat, EveryTypeSurvivesEncodeAndDecode) {
    PlayerState moving;
    moving.playerId = 7;
    moving.sequence = 70;
    moving.velocityX = 3.0f;
    SnapshotMessage snapshot;
    snapshot.players = {moving, moving};
    snapshot.world = sampleWorld();
    LobbyInfoMessage lobby;
    lobby.lobbyName = "NORVASTEL // FIELD TEAM";
    lobby.mapName = "KAPPA FREIGHT DECK";
    lobby.leaderPlayerId = 2;
    lobby.started = 1;
    const Message messages[] = {
        HelloMessage{2, "Operator"},
        WelcomeMessage{5, 30, 0},
        RosterAddMessage{5, 1, "Kim"},
        RosterRemoveMessage{5},
        PlayerStateUpdateMessage{moving},
        snapshot,
        RejectMessage{"Server full"},
        lobby,
        JoinRequestMessage{1},
        MatchStartMessage{1, 0, "SERVICE JUNCTION // PROTOTYPE"},
        WorldStateUpdateMessage{sampleWorld()},
        SelectMapMessage{1, 0},
    };
    for (const Message& message : messages) {
        const Bytes bytes = encodeMessage(message, 42);
        const auto decoded = decodeMessage(bytes);
        // On failure, prints the type number of the message that did not decode.
        ASSERT_TRUE(decoded) << static_cast<int>(messageType(message));
        EXPECT_EQ(decoded->sequence, 42u);
        EXPECT_EQ(decoded->message.index(), message.index());
        // Comparing the re-encoded bytes checks every written field at once.
        EXPECT_EQ(encodeMessage(decoded->message, 42), bytes);
    }
}

TEST(WireFormat, PlatformNames) {
    // Platform ids 0 to 7 map to these names in order; ids past the table, here 8 and 255, read
    // Unknown.
    const char* expected[] = {"Unknown", "Windows", "Linux", "macOS", "Android", "Steam", "PlayStation", "Xbox"};
    for (uint8_t p = 0; p < 8; ++p) EXPECT_STREQ(platformName(p), expected[p]);
    EXPECT_STREQ(platformName(8), "Unknown");
    EXPECT_STREQ(platformName(255), "Unknown");
}

}  // namespace
}  // namespace velmor
