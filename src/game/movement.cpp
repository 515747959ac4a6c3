/*
 * Moves the player and stalkers against the level's walk zones, box colliders and circle
 * obstacles, and builds static geometry. walkZonesForMap supplies rectangles whose union is the
 * walkable floor. isWalkable requires a point inside one of them and clear of every collider by a
 * radius, and canStalkerMoveTo adds spacing from the player and living stalkers. fixedStep runs
 * one tick: it moves the player one axis at a time, applies jump and gravity, then runs
 * updateStalkers and interactionStep in that order.
 */
#include <algorithm>
#include <cmath>
#include <utility>

#include "game/game_world.h"

namespace velmor {

namespace {

constexpr float kWalkSpeed = 4.25f;
constexpr float kSprintSpeed = 6.4f;
constexpr float kJumpSpeed = 5.15f;
constexpr float kGravity = 15.5f;
// When both analog axes are below this, the digital move keys are used instead.
constexpr float kAxisDeadZone = 0.001f;
// A refused step only counts as a collision when it was larger than this, so near-zero input
// against a wall adds nothing.
constexpr float kRefusedMoveThreshold = 0.00001f;
// Smaller downward impacts still land the player but leave landings and lastLandingSpeed
// unchanged.
constexpr float kCountedLandingSpeed = 1.0f;

float horizontalDistanceSq(const vec3& a, const vec3& b) {
    const float dx = a.x - b.x;
    const float dz = a.z - b.z;
    return dx * dx + dz * dz;
}

}  // namespace

// The last field of each zone is its surface type, read back by playerZoneType. Any map other than
// the service junction gets the second layout.
std::vector<WalkZone> walkZonesForMap(uint8_t map) {
    if (map == kMapServiceJunction) {
        return {
            {-3.0f, 3.0f, -17.5f, 42.0f, 0},   {-12.5f, -3.0f, 2.0f, 12.0f, 0}, {3.0f, 12.5f, 2.0f, 12.0f, 0},
            {-5.0f, 5.0f, 20.0f, 29.5f, 0},    {-12.5f, -3.0f, 30.0f, 41.75f, 0},
            {3.0f, 12.5f, 30.0f, 41.75f, 0},
        };
    }
    return {
        {-5.5f, 5.5f, -29.0f, -18.0f, 0}, {-13.0f, 13.0f, -18.0f, 2.0f, 2}, {-5.5f, 5.5f, 2.0f, 28.0f, 0},
        {-22.0f, -5.5f, 4.0f, 21.0f, 1},  {5.5f, 22.0f, 4.0f, 21.0f, 4},    {-22.0f, -5.5f, 28.0f, 46.0f, 0},
        {-5.5f, 5.5f, 28.0f, 48.0f, 0},   {5.5f, 22.0f, 28.0f, 46.0f, 3},   {-10.0f, 10.0f, 48.0f, 63.0f, 4},
    };
}

bool GameWorld::isWalkable(const vec3& point, float radius) const {
    bool inZone = false;
    for (const WalkZone& zone : walkZones) {
        // Zone bounds are inclusive and ignore the radius, so only the centre point has to lie
        // inside a zone; the radius applies only to obstacles.
        if (point.x >= zone.minX && point.x <= zone.maxX && point.z >= zone.minZ && point.z <= zone.maxZ) {
            inZone = true;
            break;
        }
    }
    if (!inZone) return false;
    for (const BoxCollider& box : boxColliders) {
        // Each box is grown by the radius on every side into a larger rectangle with square
        // corners. The comparisons are strict, so a point exactly on the grown edge still passes.
        if (point.x > box.minX - radius && point.x < box.maxX + radius && point.z > box.minZ - radius &&
            point.z < box.maxZ + radius) {
            return false;
        }
    }
    for (const CircleObstacle& circle : circleObstacles) {
        const float dx = point.x - circle.centerX;
        const float dz = point.z - circle.centerZ;
        const float reach = radius + circle.radius;
        if (dx * dx + dz * dz < reach * reach) return false;
    }
    return true;
}

bool GameWorld::canStalkerMoveTo(const Stalker& stalker, const vec3& point) const {
    if (!isWalkable(point, kStalkerRadius)) return false;
    // The player's own body counts as an obstacle, so a move into the player's separation is
    // refused.
    if (horizontalDistanceSq(point, position) < kBodySeparationSq) return false;
    for (const Stalker& other : stalkers) {
        // The mover is skipped by id, and dead stalkers never block.
        if (other.id == stalker.id || other.health <= 0.0f) continue;
        if (horizontalDistanceSq(point, other.position) < kBodySeparationSq) return false;
    }
    return true;
}

uint8_t GameWorld::playerZoneType() const {
    for (const WalkZone& zone : walkZones) {
        if (position.x >= zone.minX && position.x <= zone.maxX && position.z >= zone.minZ &&
            position.z <= zone.maxZ) {
            return zone.surfaceType;
        }
    }
    return 0;
}

void GameWorld::fixedStep(float dt, const InputState& input, bool jump) {
    previousPosition = position;

    const vec3 forward = vec3Normalize({std::sin(yaw), 0.0f, std::cos(yaw)});
    const vec3 right = vec3Normalize(vec3Cross(forward, {0.0f, 1.0f, 0.0f}));

    float a = input.moveAxisX;
    float b = input.moveAxisY;
    if (std::fabs(a) < kAxisDeadZone && std::fabs(b) < kAxisDeadZone) {
        a = (input.moveRight ? 1.0f : 0.0f) - (input.moveLeft ? 1.0f : 0.0f);
        b = (input.moveForward ? 1.0f : 0.0f) - (input.moveBack ? 1.0f : 0.0f);
    }
    vec3 move = vec3Add(vec3Scale(right, a), vec3Scale(forward, b));
    const float moveLength = vec3Length(move);
    // Length is clamped to 1, so diagonal keys (length about 1.414) move no faster than straight
    // ones. Analog input below 1 keeps its partial speed.
    if (moveLength > 1.0f) move = vec3Scale(move, 1.0f / moveLength);

    const float speed = input.sprint ? kSprintSpeed : kWalkSpeed;
    const float dx = move.x * speed * dt;
    const float dz = move.z * speed * dt;

    // A body only blocks a move that brings the player nearer to it: a player already inside the
    // separation (a co-op host may place its stalkers anywhere) can always walk out.
    auto acceptable = [&](const vec3& candidate) {
        if (!isWalkable(candidate, kPlayerRadius)) return false;
        for (const Stalker& stalker : stalkers) {
            if (stalker.health <= 0.0f) continue;
            const float candidateSq = horizontalDistanceSq(candidate, stalker.position);
            if (candidateSq < kBodySeparationSq && candidateSq < horizontalDistanceSq(position, stalker.position)) {
                return false;
            }
        }
        return true;
    };

    // X is tried first and Z is then tested from the updated X. A step blocked on one axis still
    // slides along the other.
    const vec3 before = position;
    const vec3 candidateX{position.x + dx, position.y, position.z};
    if (acceptable(candidateX)) {
        position.x = candidateX.x;
    } else if (std::fabs(dx) > kRefusedMoveThreshold) {
        ++collisions;
    }
    const vec3 candidateZ{position.x, position.y, position.z + dz};
    if (acceptable(candidateZ)) {
        position.z = candidateZ.z;
    } else if (std::fabs(dz) > kRefusedMoveThreshold) {
        ++collisions;
    }
    // Uses the distance actually moved, so a blocked step reads as slower. The 0.0001 floor keeps
    // a zero dt from dividing by zero.
    horizontalSpeed = std::sqrt(horizontalDistanceSq(position, before)) / std::max(dt, 0.0001f);

    if (jump && grounded) {
        verticalVelocity = kJumpSpeed;
        grounded = false;
        ++jumps;
    }
    if (!grounded) {
        verticalVelocity -= kGravity * dt;
        position.y += verticalVelocity * dt;
        // The floor is flat, so a landing snaps position.y to kEyeHeight and clears the vertical
        // velocity.
        if (position.y <= kEyeHeight) {
            const float impact = std::max(-verticalVelocity, 0.0f);
            position.y = kEyeHeight;
            verticalVelocity = 0.0f;
            grounded = true;
            if (impact > kCountedLandingSpeed) {
                lastLandingSpeed = impact;
                ++landings;
            }
        }
    }

    // Stalkers act on the player's final position for this tick, and interactions run after them.
    updateStalkers(dt);
    interactionStep(input, dt);
}

void GameWorld::addBox(const vec3& centre, const vec3& size, const vec4& colour, float roughness, float metallic,
                       float emissive) {
    SceneObject object(kSceneObjectBox, centre, size, colour, roughness, metallic, emissive);
    object.isStatic = 1;
    // Only tall, wide boxes occlude: the height must be over 1.4 and either horizontal size over
    // 1.2. A 2 by 3 by 0.5 wall occludes; a 1 by 1.3 by 1 crate does not.
    object.occluder = (size.y > 1.4f && (size.x > 1.2f || size.z > 1.2f)) ? 1 : 0;
    sceneObjects.push_back(std::move(object));
}

void GameWorld::addCylinder(const vec3& centre, const vec3& size, const vec4& colour, float roughness,
                            float metallic, float emissive) {
    SceneObject object(kSceneObjectCylinder, centre, size, colour, roughness, metallic, emissive);
    object.isStatic = 1;
    object.occluder = 0;
    sceneObjects.push_back(std::move(object));
}

void GameWorld::addBoxCollider(float centreX, float centreZ, float width, float depth) {
    // Stored as min and max bounds, so a centre of 2 with width 4 gives minX 0 and maxX 4.
    boxColliders.push_back({centreX - width * 0.5f, centreX + width * 0.5f, centreZ - depth * 0.5f,
                            centreZ + depth * 0.5f});
}

}  // namespace velmor
