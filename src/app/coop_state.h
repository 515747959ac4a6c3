#pragma once

// The co-op run between the game world's record and the network's: objective flags as bits, the
// stalkers as wire entries, and the texts the multiplayer page shows about the connection.

#include <string_view>

#include "core/save_state.h"
#include "net/client_layer.h"
#include "net/protocol.h"

namespace velmor {

// Objective flags in bits 0..7 (reactor, oxygen, uplink, containment, battery carried, battery
// installed, filter carried, filter replaced); the failed run in bit 9, bit 8 unused.
inline constexpr uint32_t kWorldObjectiveMask = 0xFFu;
inline constexpr uint32_t kWorldRunFailedBit = 1u << 9;

// Bits of PlayerState::flags.
inline constexpr uint32_t kPlayerFlagGrounded = 1u << 0;
inline constexpr uint32_t kPlayerFlagSprint = 1u << 1;
inline constexpr uint32_t kPlayerFlagAttack = 1u << 2;

// Sequence and host id stay 0: the client layer fills them when it sends.
WorldState packWorldState(const SharedWorldState& shared);
SharedWorldState unpackWorldState(const WorldState& world);

// The client's last error or the server's rejection reason.
std::string_view rejectReason(const MultiplayerClientLayer& client);

}  // namespace velmor
