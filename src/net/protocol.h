#pragma once

// The game's own multiplayer messages, carried as ENet packet payloads: a 12-byte header,
// little-endian scalars, length-prefixed strings, and the wire forms of PlayerState and WorldState.
// Decoding never throws and never reads outside the span it was given.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

inline constexpr uint32_t kPacketMagic = 0x31504D56u;  // "VMP1" as a little-endian u32
inline constexpr uint16_t kProtocolVersion = 4;
inline constexpr size_t kPacketHeaderSize = 12;
inline constexpr size_t kPlayerStateWireSize = 44;        // without the player id
inline constexpr size_t kPlayerStateWireSizeWithId = 48;
inline constexpr size_t kWorldStateWireSize = 119;
inline constexpr size_t kStalkerWireSize = 25;
inline constexpr size_t kWorldStalkerCount = 4;
inline constexpr size_t kMaxSnapshotRecords = 256;        // the protocol's own count limit
inline constexpr size_t kMaxPlayerNameBytes = 31;
inline constexpr size_t kMaxLobbyTextBytes = 63;          // lobby name and map name
inline constexpr size_t kMaxRejectReasonBytes = 120;

// Channels the client opens and the two it uses.
inline constexpr uint8_t kClientChannelCount = 4;
inline constexpr uint8_t kReliableChannel = 0;
inline constexpr uint8_t kStateChannel = 1;

enum class PacketType : uint8_t {
    Hello = 1,
    Welcome = 2,
    RosterAdd = 3,
    RosterRemove = 4,
    PlayerStateUpdate = 5,
    Snapshot = 6,
    Reject = 9,
    LobbyInfoPacket = 10,
    JoinRequest = 11,
    MatchStart = 12,
    WorldStateUpdate = 13,
    SelectMap = 14,
};

enum class Platform : uint8_t {
    Unknown = 0,
    Windows = 1,
    Linux = 2,
    MacOS = 3,
    Android = 4,
    Steam = 5,
    PlayStation = 6,
    Xbox = 7,
};

// "Unknown" for 0 and every value outside the table.
const char* platformName(uint8_t platform);

struct PlayerState {
    uint32_t playerId = 0;
    uint32_t sequence = 0;
    float positionX = 0.0f;
    float positionY = 1.68f;
    float positionZ = -15.0f;
    float velocityX = 0.0f;
    float velocityY = 0.0f;
    float velocityZ = 0.0f;
    float yaw = 0.0f;
    float pitch = 0.0f;
    float health = 100.0f;
    uint32_t flags = 0;
};
// The in-memory order is the wire order (with id), so the offsets double as the wire table.
static_assert(sizeof(PlayerState) == kPlayerStateWireSizeWithId);
static_assert(offsetof(PlayerState, sequence) == 4);
static_assert(offsetof(PlayerState, positionX) == 8);
static_assert(offsetof(PlayerState, velocityX) == 20);
static_assert(offsetof(PlayerState, yaw) == 32);
static_assert(offsetof(PlayerState, health) == 40);
static_assert(offsetof(PlayerState, flags) == 44);

struct WorldStalker {
    uint32_t id = 0;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float yaw = 0.0f;
    float health = 100.0f;
    uint8_t state = 0;
};

struct WorldState {
    uint32_t sequence = 0;
    uint32_t hostPlayerId = 0;
    uint32_t objectiveBits = 0;  // bits 0-7 objectives, bit 9 run failed
    float runTimer = 600.0f;
    uint8_t batterySpot = 0;
    uint8_t filterSpot = 0;
    std::array<WorldStalker, kWorldStalkerCount> stalkers{};
};

// Byte offsets of the WorldState wire form (the in-memory record has padding, so it is not memcpy'd).
namespace world_wire {
inline constexpr size_t kSequence = 0;
inline constexpr size_t kHostPlayerId = 4;
inline constexpr size_t kObjectiveBits = 8;
inline constexpr size_t kRunTimer = 12;
inline constexpr size_t kBatterySpot = 16;
inline constexpr size_t kFilterSpot = 17;
inline constexpr size_t kStalkerCount = 18;
inline constexpr size_t kStalkers = 19;
static_assert(kStalkers + kWorldStalkerCount * kStalkerWireSize == kWorldStateWireSize);
}  // namespace world_wire

struct PacketHeader {
    uint32_t magic = kPacketMagic;
    uint16_t version = kProtocolVersion;
    uint8_t type = 0;
    uint8_t reserved = 0;
    uint32_t sequence = 0;
};
static_assert(sizeof(PacketHeader) == kPacketHeaderSize);
static_assert(offsetof(PacketHeader, version) == 4);
static_assert(offsetof(PacketHeader, type) == 6);
static_assert(offsetof(PacketHeader, reserved) == 7);
static_assert(offsetof(PacketHeader, sequence) == 8);

// A growable byte buffer that appends little-endian fields.
class PacketWriter {
public:
    void clear(size_t reserveBytes);
    void writeU8(uint8_t value);
    void writeU16(uint16_t value);
    void writeU32(uint32_t value);
    void writeF32(float value);
    // Writes min(length, maximum, 255) bytes behind a length byte.
    void writeString(std::string_view text, size_t maximum);

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
};

// A read-only view with a position and a sticky valid flag: once a read runs short, every later
// read yields 0 or empty and the flag stays cleared.
class PacketReader {
public:
    PacketReader() = default;
    explicit PacketReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    uint8_t readU8();
    uint16_t readU16();
    uint32_t readU32();
    float readF32();
    std::string readString(size_t maximum);

    bool valid() const { return valid_; }
    size_t position() const { return position_; }
    size_t remaining() const { return bytes_.size() - position_; }
    // Valid and consumed exactly: the acceptance test of the fixed-size bodies.
    bool exact() const { return valid_ && position_ == bytes_.size(); }
    void invalidate() { valid_ = false; }

private:
    bool take(size_t count);

    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
    bool valid_ = true;
};

struct ReadPacketHeaderResult {
    bool valid = false;
    uint16_t version = 0;
    uint8_t type = 0;
    uint32_t sequence = 0;
    PacketReader body;
};

// Valid only when all 12 bytes are present and the magic matches; the version is not checked.
ReadPacketHeaderResult readPacketHeader(std::span<const uint8_t> bytes);

// Starts a fresh buffer with the header.
void writePacketHeader(PacketWriter& writer, PacketType type, uint32_t sequence);
void writePlayerState(PacketWriter& writer, const PlayerState& state, bool withId);
void writeWorldState(PacketWriter& writer, const WorldState& state);

// Reads one player state; the caller checks the reader's flag and the values.
void readPlayerState(PacketReader& reader, PlayerState& state, bool withId);
// Position and velocity finite: the check a Snapshot record must pass besides its id.
bool playerMotionFinite(const PlayerState& state);
// Fails (and marks the reader invalid) on a short read, a count byte other than 4, a stalker id of 0
// or a stalker float that is not finite. The run timer is not checked.
bool readWorldState(PacketReader& reader, WorldState& state);

}  // namespace velmor
