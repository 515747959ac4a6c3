#pragma once

// Blacksite Kappa's two repeated pieces, also used by the level tests.

#include "core/math.h"

namespace velmor {

class GameWorld;

// A room's floor slab (centre, size) and its ceiling at y 4.46.
void addRoomSlabs(GameWorld& world, const vec3& centre, const vec3& size);

// A supply terminal: five static boxes and one 1.15 x 0.86 collider; active ones show a cyan screen.
void addTerminalProp(GameWorld& world, float x, float z, bool active);

}  // namespace velmor
