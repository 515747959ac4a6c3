/*
 * Implements the byte-level codec: a writer that appends little-endian fields to a vector, a
 * bounds-checked reader over a span, the 12-byte header, and the wire forms of player and world
 * state. The reader's valid flag is sticky, so once a read fails every later read returns 0 or
 * empty. Because of this, callers read a whole record and test the flag once. The write and read
 * functions for each state walk the fields in the same order, and that order must match the
 * offsets and sizes declared in protocol.h.
 */
#include "net/protocol.h"

#include <bit>
#include <cmath>

namespace velmor {

// The enum has a fixed uint8_t underlying type, so casting any byte is defined. Values outside the
// table skip every case and reach "Unknown".
const char* platformName(uint8_t platform) {
    switch (static_cast<Platform>(platform)) {
        case Platform::Windows: return "Windows";
        case Platform::Linux: return "Linux";
        case Platform::MacOS: return "macOS";
        case Platform::Android: return "Android";
        case Platform::Steam: return "Steam";
        case Platform::PlayStation: return "PlayStation";
        case Platform::Xbox: return "Xbox";
        case Platform::Unknown: break;
    }
    return "Unknown";
}

// Discards all previous content; the reservation avoids regrowth for ordinary packets, and
// writePacketHeader asks for 128 bytes.
void PacketWriter::clear(size_t reserveBytes) {
    bytes_.clear();
    bytes_.reserve(reserveBytes);
}

void PacketWriter::writeU8(uint8_t value) { bytes_.push_back(value); }

// Low byte first: 0x1234 is written as 0x34 then 0x12.
void PacketWriter::writeU16(uint16_t value) {
    bytes_.push_back(static_cast<uint8_t>(value));
    bytes_.push_back(static_cast<uint8_t>(value >> 8));
}

void PacketWriter::writeU32(uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(static_cast<uint8_t>(value >> shift));
}

// The IEEE bits travel unchanged, so NaN and infinities are encoded as given; rejecting them is
// left to the decoders.
void PacketWriter::writeF32(float value) { writeU32(std::bit_cast<uint32_t>(value)); }

void PacketWriter::writeString(std::string_view text, size_t maximum) {
    size_t length = text.size();
    if (length > maximum) length = maximum;
    // The length byte caps the text at 255 bytes whatever the maximum. For example, a 40-byte name
    // with maximum 31 writes a length of 31 followed by its first 31 bytes. The cut is by bytes,
    // so it can split a multi-byte UTF-8 character.
    if (length > 255) length = 255;
    writeU8(static_cast<uint8_t>(length));
    bytes_.insert(bytes_.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
}

bool PacketReader::take(size_t count) {
    // Comparing count against remaining() rather than adding to position_ avoids overflow. Once
    // the flag is cleared, every later take fails without moving.
    if (!valid_ || count > remaining()) {
        valid_ = false;
        return false;
    }
    position_ += count;
    return true;
}

uint8_t PacketReader::readU8() {
    if (!take(1)) return 0;
    // take has already advanced the position, so the byte just consumed is the one behind it.
    return bytes_[position_ - 1];
}

uint16_t PacketReader::readU16() {
    if (!take(2)) return 0;
    const uint8_t* p = bytes_.data() + position_ - 2;
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t PacketReader::readU32() {
    if (!take(4)) return 0;
    const uint8_t* p = bytes_.data() + position_ - 4;
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

float PacketReader::readF32() { return std::bit_cast<float>(readU32()); }

std::string PacketReader::readString(size_t maximum) {
    const uint8_t length = readU8();
    if (!valid_) return {};
    // A length above the maximum invalidates the reader even when enough bytes follow. A length of
    // 0 returns an empty string and leaves the reader valid.
    if (length > maximum || !take(length)) {
        valid_ = false;
        return {};
    }
    const char* start = reinterpret_cast<const char*>(bytes_.data() + position_ - length);
    return std::string(start, length);
}

ReadPacketHeaderResult readPacketHeader(std::span<const uint8_t> bytes) {
    ReadPacketHeaderResult result;
    PacketReader reader(bytes);
    // Every field is read even from a short span, since failed reads return 0; validity is decided
    // once, after all of them.
    const uint32_t magic = reader.readU32();
    result.version = reader.readU16();
    result.type = reader.readU8();
    reader.readU8();  // reserved: not checked
    result.sequence = reader.readU32();
    result.valid = reader.valid() && magic == kPacketMagic;
    // The body starts at byte 12. The reserved byte does not affect validity, and a version
    // mismatch does not either.
    if (result.valid) result.body = PacketReader(bytes.subspan(kPacketHeaderSize));
    return result;
}

// The header takes 4 + 2 + 1 + 1 + 4 = 12 bytes, matching kPacketHeaderSize.
void writePacketHeader(PacketWriter& writer, PacketType type, uint32_t sequence) {
    writer.clear(128);
    writer.writeU32(kPacketMagic);
    writer.writeU16(kProtocolVersion);
    writer.writeU8(static_cast<uint8_t>(type));
    writer.writeU8(0);
    writer.writeU32(sequence);
}

// With the id a record takes 4 + 4 + 9 × 4 + 4 = 48 bytes; without it, 44 bytes.
void writePlayerState(PacketWriter& writer, const PlayerState& state, bool withId) {
    if (withId) writer.writeU32(state.playerId);
    writer.writeU32(state.sequence);
    for (float value : {state.positionX, state.positionY, state.positionZ, state.velocityX, state.velocityY,
                        state.velocityZ, state.yaw, state.pitch, state.health})
        writer.writeF32(value);
    writer.writeU32(state.flags);
}

void writeWorldState(PacketWriter& writer, const WorldState& state) {
    writer.writeU32(state.sequence);
    writer.writeU32(state.hostPlayerId);
    writer.writeU32(state.objectiveBits);
    writer.writeF32(state.runTimer);
    writer.writeU8(state.batterySpot);
    writer.writeU8(state.filterSpot);
    // The count written is the constant, and the loop covers the fixed array, so they always
    // agree. That gives 19 + 4 × 25 = 119 bytes.
    writer.writeU8(static_cast<uint8_t>(kWorldStalkerCount));
    for (const WorldStalker& stalker : state.stalkers) {
        writer.writeU32(stalker.id);
        writer.writeF32(stalker.x);
        writer.writeF32(stalker.y);
        writer.writeF32(stalker.z);
        writer.writeF32(stalker.yaw);
        writer.writeF32(stalker.health);
        writer.writeU8(stalker.state);
    }
}

// Reads run through without intermediate checks; on a short read the remaining fields become 0.
void readPlayerState(PacketReader& reader, PlayerState& state, bool withId) {
    if (withId) state.playerId = reader.readU32();
    state.sequence = reader.readU32();
    state.positionX = reader.readF32();
    state.positionY = reader.readF32();
    state.positionZ = reader.readF32();
    state.velocityX = reader.readF32();
    state.velocityY = reader.readF32();
    state.velocityZ = reader.readF32();
    state.yaw = reader.readF32();
    state.pitch = reader.readF32();
    state.health = reader.readF32();
    state.flags = reader.readU32();
}

bool playerMotionFinite(const PlayerState& state) {
    for (float value : {state.positionX, state.positionY, state.positionZ, state.velocityX, state.velocityY,
                        state.velocityZ})
        if (!std::isfinite(value)) return false;
    return true;
}

bool readWorldState(PacketReader& reader, WorldState& state) {
    // Decoding into a local means the caller's state changes only when the whole read succeeds.
    WorldState read;
    read.sequence = reader.readU32();
    read.hostPlayerId = reader.readU32();
    read.objectiveBits = reader.readU32();
    read.runTimer = reader.readF32();
    read.batterySpot = reader.readU8();
    read.filterSpot = reader.readU8();
    const uint8_t count = reader.readU8();
    // The count byte must be exactly 4, because the stalkers live in a fixed array.
    if (!reader.valid() || count != kWorldStalkerCount) {
        reader.invalidate();
        return false;
    }
    for (WorldStalker& stalker : read.stalkers) {
        stalker.id = reader.readU32();
        stalker.x = reader.readF32();
        stalker.y = reader.readF32();
        stalker.z = reader.readF32();
        stalker.yaw = reader.readF32();
        stalker.health = reader.readF32();
        stalker.state = reader.readU8();
        // A short read has already cleared the flag inside take, so no explicit invalidate is
        // needed here.
        if (!reader.valid()) return false;
        bool finite = true;
        for (float value : {stalker.x, stalker.y, stalker.z, stalker.yaw, stalker.health})
            finite = finite && std::isfinite(value);
        if (stalker.id == 0 || !finite) {
            // Invalidating makes semantic failures sticky too, so a caller that tests only
            // reader.valid() or exact() also sees the refusal.
            reader.invalidate();
            return false;
        }
    }
    state = read;
    return true;
}

}  // namespace velmor
