/*
 * Handles the stalker enemies: spawning, per-tick behaviour, player death and respawn, the crowbar
 * attack and the body parts drawn for each stalker. fixedStep calls updateStalkers every tick. On
 * a networked non-host it only ages timers and applies contact damage. Offline or on the co-op
 * host it runs the idle, alerted, chasing and recovering states, with staggered entered from
 * crowbarAttack. The crowbar hits the nearest living stalker inside an aim cone and alerts idle
 * ones nearby; emitStalkers only reads state.
 */
#include <algorithm>
#include <cmath>
#include <iostream>
#include <utility>

#include "game/game_world.h"

namespace velmor {

namespace {

constexpr float kSwayRate = 0.42f;
constexpr float kSwayRadiusX = 1.55f;
constexpr float kSwayRadiusZ = 1.35f;
constexpr float kSwayZFrequency = 0.83f;
constexpr float kSwaySpeed = 0.92f;
constexpr float kSwayArrival = 0.08f;
constexpr float kAlertRadius = 12.5f;
// Replaces kAlertRadius while the player's z is above kDeepWingZ.
constexpr float kDeepWingAlertRadius = 17.0f;
constexpr float kDeepWingZ = 28.0f;
constexpr float kAlertTime = 0.42f;
constexpr float kChaseSpeed = 2.55f;
constexpr float kLeashDistance = 19.0f;
// A chaser drops the chase beyond kLeashDistance only while the player's z is below this value, so
// deeper in the level no chase ends by distance.
constexpr float kLeashMaxPlayerZ = 27.0f;
constexpr float kStrikeRange = 1.28f;
constexpr float kStrikeDamage = 14.0f;
constexpr float kAttackCooldown = 1.05f;
constexpr float kRecoverTime = 0.42f;
constexpr float kPlayerHurtFlash = 0.24f;
constexpr float kStaggerTime = 0.34f;
constexpr float kCrowbarCooldown = 0.52f;
constexpr float kCrowbarMinReach = 0.15f;
constexpr float kCrowbarReach = 2.15f;
constexpr float kCrowbarChestHeight = 1.15f;
// The minimum cosine between the aim and the target direction, which allows about 53 degrees
// off-centre.
constexpr float kCrowbarAimDot = 0.6f;
constexpr float kCrowbarDamage = 40.0f;
constexpr float kKnockback = 0.34f;
constexpr float kStalkerHitFlash = 0.2f;
constexpr float kSwingSeconds = 0.28f;
constexpr float kSwingAlertRadius = 9.0f;
constexpr float kDeadRoll = 1.43117f;

// Blacksite Kappa's fourth spawn sits just north of the life-support console: the console's
// collider covers the point that would otherwise be used, and a stalker spawned inside it could
// never move.
const vec3 kSpawnPoints[2][4] = {
    {{0.15f, 0.0f, 32.8f}, {-7.2f, 0.0f, 35.2f}, {7.1f, 0.0f, 37.6f}, {0.35f, 0.0f, 40.2f}},
    {{0.2f, 0.0f, 30.5f}, {-9.2f, 0.0f, 38.0f}, {9.2f, 0.0f, 39.5f}, {0.35f, 0.0f, 51.1f}},
};

// Counts a timer down and stops at zero: 0.1 with a dt of 0.25 gives 0.
float decrease(float value, float dt) { return std::max(value - dt, 0.0f); }

}  // namespace

void GameWorld::spawnStalkers() {
    // Row 0 is for the service junction and row 1 for every other map. Each row has four points,
    // so stalkers must hold at most four entries.
    const int map = mapIndex == kMapServiceJunction ? 0 : 1;
    for (size_t i = 0; i < stalkers.size(); ++i) {
        Stalker& s = stalkers[i];
        // Ids start at 1, and canStalkerMoveTo uses the id to skip the mover.
        s.id = static_cast<uint32_t>(i + 1);
        s.position = kSpawnPoints[map][i];
        s.home = s.position;
        s.yaw = (i % 2 == 0) ? 0.0f : kPi;
        s.health = 100.0f;
        s.attackCooldown = 0.0f;
        s.timeInState = 0.0f;
        // Offsets of 1.73 rad per stalker keep sway and gait out of step; the third stalker starts
        // at 3.46.
        s.phase = static_cast<float>(i) * 1.73f;
        s.hitFlash = 0.0f;
        s.state = kStalkerIdle;
    }
}

int32_t GameWorld::countLivingHostiles() const {
    int32_t living = 0;
    for (const Stalker& s : stalkers) {
        // A stalker at 0 health that is still chasing, before its next update, is not counted.
        if (s.health > 0.0f && s.state != kStalkerDead) ++living;
    }
    return living;
}

void GameWorld::respawnAtEntry() {
    // Resets the player's motion, view and health only. Stalkers and progress flags are left to
    // the caller.
    position = entryPosition();
    previousPosition = position;
    stepAccumulator = 0.0f;
    jumpQueued = false;
    yaw = 0.0f;
    pitch = 0.0f;
    verticalVelocity = 0.0f;
    grounded = true;
    health = 100.0f;
    hurtFlash = 0.0f;
}

void GameWorld::updateStalkers(float dt) {
    crowbarCooldown = decrease(crowbarCooldown, dt);
    hurtFlash = decrease(hurtFlash, dt);
    // A swing runs while swingPhase is above zero. crowbarAttack starts it at 0.001, and with a dt
    // of 1/60 it rises about 0.06 per tick. It ends after 0.28 s, about 17 ticks, and resets to 0.
    if (swingPhase > 0.0f) {
        swingPhase += dt / kSwingSeconds;
        if (swingPhase >= 1.0f) swingPhase = 0.0f;
    }

    if (networked && !coopHost) {
        // The host moves the stalkers; here they only hurt the player by contact.
        for (Stalker& s : stalkers) {
            s.attackCooldown = decrease(s.attackCooldown, dt);
            s.hitFlash = decrease(s.hitFlash, dt);
            // Dead stalkers are pinned to health 0 and the dead state, and deal no contact damage.
            // timeInState is not advanced on this path.
            if (s.health <= 0.0f) {
                s.health = 0.0f;
                s.state = kStalkerDead;
                continue;
            }
            const float dx = position.x - s.position.x;
            const float dz = position.z - s.position.z;
            if (std::sqrt(dx * dx + dz * dz) < kStrikeRange && s.attackCooldown <= 0.0f) {
                s.attackCooldown = kAttackCooldown;
                health = std::max(health - kStrikeDamage, 0.0f);
                hurtFlash = kPlayerHurtFlash;
            }
        }
        // Only the player respawns here; unlike the offline path below, stalkers are not sent
        // home.
        if (health <= 0.0f) respawnAtEntry();
        return;
    }

    for (Stalker& s : stalkers) {
        s.timeInState += dt;
        s.hitFlash = decrease(s.hitFlash, dt);
        s.attackCooldown = decrease(s.attackCooldown, dt);
        if (s.health <= 0.0f) {
            s.health = 0.0f;
            s.state = kStalkerDead;
            continue;
        }
        const float dx = position.x - s.position.x;
        const float dz = position.z - s.position.z;
        const float dist = std::sqrt(dx * dx + dz * dz);
        // When the player stands within 0.001 of the stalker, the direction falls back to plus z,
        // so the yaw and the movement stay defined.
        const float dirX = dist > 0.001f ? dx / dist : 0.0f;
        const float dirZ = dist > 0.001f ? dz / dist : 1.0f;

        // A blocked axis never stops the other, so stalkers slide along walls and bodies.
        auto moveBy = [&](float mx, float mz) {
            const vec3 candidateX{s.position.x + mx, s.position.y, s.position.z};
            if (canStalkerMoveTo(s, candidateX)) s.position.x = candidateX.x;
            const vec3 candidateZ{s.position.x, s.position.y, s.position.z + mz};
            if (canStalkerMoveTo(s, candidateZ)) s.position.z = candidateZ.z;
        };
        auto chase = [&]() {
            s.yaw = std::atan2(dirX, dirZ);
            // A strike puts the stalker into recovering. It cannot strike again until the 1.05 s
            // cooldown runs out, and recovering returns to chasing after 0.42 s.
            if (dist < kStrikeRange && s.attackCooldown <= 0.0f) {
                s.state = kStalkerRecovering;
                s.attackCooldown = kAttackCooldown;
                s.timeInState = 0.0f;
                health = std::max(health - kStrikeDamage, 0.0f);
                hurtFlash = kPlayerHurtFlash;
                std::cout << "[Combat] Player hit by Stalker #" << s.id << " hp=" << health << "\n";
            } else if (dist > kLeashDistance && position.z < kLeashMaxPlayerZ) {
                s.state = kStalkerIdle;
                s.timeInState = 0.0f;
            } else {
                moveBy(dirX * kChaseSpeed * dt, dirZ * kChaseSpeed * dt);
            }
        };
        // The stalker switches state and chases in the same tick, so no tick is spent standing
        // still.
        auto startChase = [&]() {
            s.state = kStalkerChasing;
            s.timeInState = 0.0f;
            chase();
        };

        // Staggered and recovering stalkers wait out their timers without moving; alerted ones
        // only turn to face the player.
        switch (s.state) {
            case kStalkerStaggered:
                if (s.timeInState >= kStaggerTime) startChase();
                break;
            case kStalkerRecovering:
                if (s.timeInState >= kRecoverTime) startChase();
                break;
            case kStalkerAlerted:
                s.yaw = std::atan2(dirX, dirZ);
                if (s.timeInState >= kAlertTime) startChase();
                break;
            case kStalkerChasing:
                chase();
                break;
            case kStalkerIdle:
            default: {
                // With the player at z 30 and a stalker 15 m away, 15 is more than 12.5, but the
                // deep-wing radius of 17 applies, so the stalker becomes alerted.
                if (dist < kAlertRadius || (position.z > kDeepWingZ && dist < kDeepWingAlertRadius)) {
                    s.state = kStalkerAlerted;
                    s.timeInState = 0.0f;
                    break;
                }
                // Idle sway chases a moving target around home: x follows a sine of radius 1.55,
                // and z a cosine of radius 1.35 at 0.83 times the rate. The resulting path is an
                // open loop rather than a circle.
                const float t = elapsed * kSwayRate + s.phase;
                const float vx = s.home.x + std::sin(t) * kSwayRadiusX - s.position.x;
                const float vz = s.home.z + std::cos(t * kSwayZFrequency) * kSwayRadiusZ - s.position.z;
                const float length = std::sqrt(vx * vx + vz * vz);
                // Within 0.08 of the target the stalker stays put for this tick, which also keeps
                // the division below from using a zero length.
                if (length <= kSwayArrival) break;
                const float nx = vx / length;
                const float nz = vz / length;
                s.yaw = std::atan2(nx, nz);
                moveBy(nx * kSwaySpeed * dt, nz * kSwaySpeed * dt);
                break;
            }
        }
    }

    // Checked once after every stalker has acted, so several strikes in one tick still lead to a
    // single respawn.
    if (health <= 0.0f) {
        std::cout << "[Combat] Player down. Returning to service-run entry.\n";
        respawnAtEntry();
        // Only offline play sends living stalkers home; networked games, the host included, leave
        // them where they are.
        if (!networked) {
            for (Stalker& s : stalkers) {
                if (s.health <= 0.0f) continue;
                s.position = s.home;
                s.state = kStalkerIdle;
                s.attackCooldown = 0.0f;
                s.timeInState = 0.0f;
            }
        }
    }
}

void GameWorld::crowbarAttack() {
    // A press within 0.52 s of the last swing does nothing, not even the alert pass at the end.
    if (crowbarCooldown > 0.0f) return;
    crowbarCooldown = kCrowbarCooldown;
    swingPhase = 0.001f;

    const vec3 f = cameraForward();
    // best starts at the reach and shrinks to each accepted distance, so the nearest stalker
    // inside the aim cone wins.
    float best = kCrowbarReach;
    Stalker* target = nullptr;
    for (Stalker& s : stalkers) {
        if (s.health <= 0.0f) continue;
        // The vector runs from the player's position to a point 1.15 above the stalker's feet.
        const vec3 c = vec3Subtract({s.position.x, s.position.y + kCrowbarChestHeight, s.position.z}, position);
        const float dist = vec3Length(c);
        if (dist < kCrowbarMinReach || dist > best) continue;
        if (vec3Dot(vec3Scale(c, 1.0f / dist), f) >= kCrowbarAimDot) {
            target = &s;
            best = dist;
        }
    }

    if (target != nullptr) {
        Stalker& s = *target;
        // Each hit deals 40 damage: a 100-health stalker drops to 60, then 20, then 0 on the third
        // hit.
        s.health = std::max(s.health - kCrowbarDamage, 0.0f);
        s.hitFlash = kStalkerHitFlash;
        s.timeInState = 0.0f;
        ++crowbarHits;
        if (s.health <= 0.0f) {
            s.state = kStalkerDead;
            std::cout << "[Combat] Ruin Stalker #" << s.id << " down\n";
        } else {
            s.state = kStalkerStaggered;
            // Knockback pushes the stalker 0.34 straight away from the player, only on the side
            // that runs stalker movement. It is dropped when the target spot fails
            // canStalkerMoveTo.
            if (!networked || coopHost) {
                vec3 k{s.position.x - position.x, 0.0f, s.position.z - position.z};
                const float length = vec3Length(k);
                if (length > 0.01f) k = vec3Scale(k, 1.0f / length);
                const vec3 candidate = vec3Add(s.position, vec3Scale(k, kKnockback));
                if (canStalkerMoveTo(s, candidate)) s.position = candidate;
            }
            std::cout << "[Combat] Crowbar hit Stalker #" << s.id << " hp=" << s.health << "\n";
        }
    }

    // Every swing, hit or miss, alerts each living idle stalker within 9 m. Only straight-line
    // distance is tested.
    for (Stalker& s : stalkers) {
        if (s.health <= 0.0f || s.state != kStalkerIdle) continue;
        const float dx = s.position.x - position.x;
        const float dz = s.position.z - position.z;
        if (std::sqrt(dx * dx + dz * dz) <= kSwingAlertRadius) {
            s.state = kStalkerAlerted;
            s.timeInState = 0.0f;
        }
    }
}

void GameWorld::emitStalkers(RenderFrame& frame) const {
    const vec4 dark{0.1f, 0.075f, 0.055f, 1.0f};
    const vec4 plate{0.12f, 0.13f, 0.12f, 1.0f};
    const vec4 eye{0.72f, 0.16f, 0.025f, 1.0f};
    const vec3 yAxis{0.0f, 1.0f, 0.0f};
    const vec3 xAxis{1.0f, 0.0f, 0.0f};
    const vec3 zAxis{0.0f, 0.0f, 1.0f};
    const mat4 identity = mat4::identity();

    for (const Stalker& s : stalkers) {
        const bool alive = s.health > 0.0f && s.state != kStalkerDead;
        // The gait swings limbs by up to 0.52 rad; dead stalkers get 0, so their limbs stay still.
        const float gait = alive ? std::sin(elapsed * 7.5f + s.phase) * 0.52f : 0.0f;
        // The lunge rises and falls once over the first pi/9 s, about 0.35 s, of recovering, then
        // holds at 0.
        const float lunge =
            s.state == kStalkerRecovering ? std::sin(std::min(s.timeInState * 9.0f, kPi)) * 0.95f : 0.0f;
        const float tilt = s.state == kStalkerStaggered ? -0.28f : 0.0f;
        // A different skin colour is used for 0.2 s after a crowbar hit.
        const vec4 skin = s.hitFlash > 0.0f ? vec4{0.72f, 0.18f, 0.08f, 1.0f} : vec4{0.3f, 0.34f, 0.23f, 1.0f};

        mat4 parent = mat4Rotate(mat4Translate(identity, s.position), s.yaw, yAxis);
        if (!alive) parent = mat4Rotate(parent, kDeadRoll, zAxis);  // lies on its side where it fell

        struct Part {
            vec3 offset;
            vec3 size;
            vec4 colour;
            float angle;
            float roughness;
            float metallic;
            float emissive;
        };
        // Offsets are in the stalker's yawed frame with its feet at y 0, and the angle rotates
        // each part about local x. Torso, plate and head tilt when staggered, arms take gait and
        // lunge, and legs swing opposite each other.
        const Part parts[13] = {
            {{0.0f, 1.12f, 0.0f}, {0.7f, 0.82f, 0.42f}, dark, tilt, 0.82f, 0.08f, 0.0f},
            {{0.0f, 1.28f, 0.22f}, {0.76f, 0.48f, 0.18f}, plate, tilt, 0.58f, 0.52f, 0.0f},
            {{0.0f, 1.78f, 0.02f}, {0.45f, 0.48f, 0.42f}, skin, tilt, 0.72f, 0.04f, 0.0f},
            {{-0.13f, 1.82f, 0.245f}, {0.09f, 0.06f, 0.035f}, eye, 0.0f, 0.25f, 0.06f, 2.4f},
            {{0.13f, 1.82f, 0.245f}, {0.09f, 0.06f, 0.035f}, eye, 0.0f, 0.25f, 0.06f, 2.4f},
            {{-0.53f, 1.36f, 0.0f}, {0.28f, 0.3f, 0.38f}, plate, 0.0f, 0.56f, 0.48f, 0.0f},
            {{0.53f, 1.36f, 0.0f}, {0.28f, 0.3f, 0.38f}, plate, 0.0f, 0.56f, 0.48f, 0.0f},
            {{-0.53f, 0.95f, 0.04f}, {0.24f, 0.82f, 0.25f}, skin, -gait - lunge, 0.74f, 0.04f, 0.0f},
            {{0.53f, 0.95f, 0.04f}, {0.24f, 0.82f, 0.25f}, skin, gait - lunge, 0.74f, 0.04f, 0.0f},
            {{-0.22f, 0.42f, 0.0f}, {0.27f, 0.82f, 0.3f}, dark, gait, 0.86f, 0.04f, 0.0f},
            {{0.22f, 0.42f, 0.0f}, {0.27f, 0.82f, 0.3f}, dark, -gait, 0.86f, 0.04f, 0.0f},
            {{-0.22f, 0.06f, 0.14f}, {0.34f, 0.16f, 0.58f}, plate, 0.0f, 0.72f, 0.35f, 0.0f},
            {{0.22f, 0.06f, 0.14f}, {0.34f, 0.16f, 0.58f}, plate, 0.0f, 0.72f, 0.35f, 0.0f},
        };
        for (const Part& part : parts) {
            SceneObject object(kSceneObjectBox, {}, {1.0f, 1.0f, 1.0f}, part.colour, part.roughness, part.metallic,
                               part.emissive);
            object.model = mat4Scale(mat4Rotate(mat4Translate(parent, part.offset), part.angle, xAxis), part.size);
            object.isStatic = 0;
            object.occluder = 0;
            frame.objects.push_back(std::move(object));
        }
    }
}

}  // namespace velmor
