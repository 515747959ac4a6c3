#pragma once

// The one game-world record: the player, the Ruin Stalkers, the Service Run, the selected map and
// its level geometry. Owned by main for the whole run and changed only through these operations,
// all on the main thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/frame_records.h"
#include "core/math.h"
#include "core/save_state.h"
#include "core/scene_object.h"

namespace velmor {

inline constexpr float kEyeHeight = 1.68f;
inline constexpr float kPitchLimit = 1.4660766f;  // 84 degrees
inline constexpr float kLookRate = 0.0022f;       // radians per unit of look delta
inline constexpr float kFixedStep = 1.0f / 60.0f;
inline constexpr int kMaxStepsPerFrame = 8;
inline constexpr float kNearPlane = 0.06f;
inline constexpr float kVerticalFov = 1.3613568f;  // 78 degrees
inline constexpr float kPlayerRadius = 0.34f;
inline constexpr float kStalkerRadius = 0.38f;
inline constexpr float kBodySeparationSq = 0.5184f;  // 0.72 m between two bodies' centres
inline constexpr float kServiceWindowSeconds = 600.0f;
inline constexpr float kPi = 3.1415927f;

// An axis-aligned rectangle of floor the player may stand on.
struct WalkZone {
    float minX = 0.0f;
    float maxX = 0.0f;
    float minZ = 0.0f;
    float maxZ = 0.0f;
    uint8_t surfaceType = 0;  // 0..4, picks the footstep sound
};
static_assert(sizeof(WalkZone) == 20);
static_assert(offsetof(WalkZone, surfaceType) == 16);

struct BoxCollider {
    float minX = 0.0f;
    float maxX = 0.0f;
    float minZ = 0.0f;
    float maxZ = 0.0f;
};
static_assert(sizeof(BoxCollider) == 16);

struct CircleObstacle {
    float centerX = 0.0f;
    float centerZ = 0.0f;
    float radius = 0.0f;
};
static_assert(sizeof(CircleObstacle) == 12);

enum StalkerState : uint32_t {
    kStalkerIdle = 0,        // sways around its home point
    kStalkerAlerted = 1,     // turns to the player
    kStalkerChasing = 2,
    kStalkerRecovering = 3,  // after a strike
    kStalkerStaggered = 4,   // after a crowbar hit
    kStalkerDead = 5,
};

struct Stalker {
    uint32_t id = 0;  // 1..4
    vec3 position{};  // feet; y stays 0
    vec3 home{};      // spawn point, centre of the idle sway
    float yaw = 0.0f;
    float health = 100.0f;
    float attackCooldown = 0.0f;
    float timeInState = 0.0f;
    float phase = 0.0f;  // sway and gait phase
    float hitFlash = 0.0f;
    uint32_t state = kStalkerIdle;
};
static_assert(sizeof(Stalker) == 56);
static_assert(offsetof(Stalker, yaw) == 28);
static_assert(offsetof(Stalker, state) == 52);

// Hold-E interactions of the Service Run; any value outside 1..8 behaves as none.
using InteractionId = int32_t;
enum : InteractionId {
    kInteractionNone = 0,
    kInteractionReactor = 1,
    kInteractionOxygen = 2,
    kInteractionUplink = 3,
    kInteractionContainment = 4,
    kInteractionTakeBattery = 5,
    kInteractionInstallBattery = 6,
    kInteractionTakeFilter = 7,
    kInteractionReplaceFilter = 8,
};

inline constexpr uint8_t kMapServiceJunction = 0;
inline constexpr uint8_t kMapBlacksiteKappa = 1;

// Blacksite Kappa's supply spots of the backup battery and the clean filter (index taken modulo 4).
vec3 batterySupplySpot(uint8_t index);
vec3 filterSupplySpot(uint8_t index);

// The walk-zone table of a map (0 Service Junction, anything else Blacksite Kappa).
std::vector<WalkZone> walkZonesForMap(uint8_t map);

// The run timer as the HUD shows it: whole seconds rounded up, "MM:SS", never negative.
std::string runTimerText(float seconds);

// Right-handed look-at view matrix (no guard against zero lengths).
mat4 lookAt(const vec3& eye, const vec3& target, const vec3& up);

class GameWorld {
public:
    GameWorld();
    GameWorld(const GameWorld&) = delete;
    GameWorld& operator=(const GameWorld&) = delete;

    // One frame; returns false exactly when input.quit is set. The world advances even then.
    bool update(float dt, const InputState& input, RenderFrame& frame);
    void selectMap(uint8_t map);
    void restartRun();
    void setSpawnPose(const vec3& position, float yaw, float pitch);
    // A server correction; ignored unless every value is finite.
    void setPlayerPose(const vec3& position, float yaw);
    vec3 cameraForward() const;

    // Movement and collision.
    void fixedStep(float dt, const InputState& input, bool jump);
    bool isWalkable(const vec3& point, float radius) const;
    bool canStalkerMoveTo(const Stalker& stalker, const vec3& point) const;
    uint8_t playerZoneType() const;
    void addBox(const vec3& centre, const vec3& size, const vec4& colour, float roughness, float metallic,
                float emissive);
    void addCylinder(const vec3& centre, const vec3& size, const vec4& colour, float roughness, float metallic,
                     float emissive);
    void addBoxCollider(float centreX, float centreZ, float width, float depth);

    // Ruin Stalkers and crowbar combat.
    void spawnStalkers();
    void updateStalkers(float dt);
    void crowbarAttack();
    int32_t countLivingHostiles() const;
    void emitStalkers(RenderFrame& frame) const;

    // Service Run interactions.
    InteractionId aimedInteractable() const;
    bool canInteract(InteractionId id) const;
    vec3 interactablePosition(InteractionId id) const;
    std::string interactionPrompt(InteractionId id) const;
    std::string interactionLabel(InteractionId id) const;
    float interactionDuration(InteractionId id) const;
    float interactionProgress() const;
    int32_t restoredSystemCount() const;
    bool isServiceRunComplete() const;

    // Scene emission.
    void emitSceneObjects(RenderFrame& frame) const;
    void emitViewmodel(RenderFrame& frame, const vec3& eye, const vec3& forward) const;

    // Save and co-op state.
    SaveState exportSaveState() const;
    void applySaveState(const SaveState& s);
    SharedWorldState exportSharedState() const;
    void applySharedState(const SharedWorldState& s);

    // Level builders (src/game/maps); each clears colliders, obstacles and scene objects first.
    void buildServiceJunction();
    void buildBlacksiteKappa();

    // Player.
    vec3 position{0.0f, kEyeHeight, -15.0f};  // eye position
    vec3 previousPosition{0.0f, kEyeHeight, -15.0f};
    float stepAccumulator = 0.0f;
    bool jumpQueued = false;
    float yaw = 0.0f;  // forward is (sin yaw, 0, cos yaw); never wrapped
    float pitch = 0.0f;
    float verticalVelocity = 0.0f;
    bool grounded = true;

    // Objectives.
    bool reactorRestored = false;
    bool oxygenRestored = false;
    bool uplinkRestored = false;
    bool containmentVerified = false;
    bool batteryCarried = false;
    bool batteryInstalled = false;
    bool filterCarried = false;
    bool filterReplaced = false;
    uint8_t batterySpot = 0;  // Blacksite Kappa supply spot, 0..3
    uint8_t filterSpot = 0;

    float health = 100.0f;
    float runTimer = kServiceWindowSeconds;
    bool runFailed = false;
    float hurtFlash = 0.0f;
    float crowbarCooldown = 0.0f;
    float swingPhase = 0.0f;
    uint64_t crowbarHits = 0;
    std::array<Stalker, 4> stalkers{};

    // Event counters.
    uint64_t collisions = 0;
    uint64_t jumps = 0;
    uint64_t landings = 0;
    float lastLandingSpeed = 0.0f;
    uint64_t interactions = 0;
    uint64_t interactionsStarted = 0;
    uint64_t interactionsCompleted = 0;
    uint64_t interactionsCancelled = 0;
    float interactionHeldSeconds = 0.0f;  // seconds held on the active interaction
    InteractionId activeInteraction = kInteractionNone;
    bool interactLatch = false;  // E must be released before a new interaction starts

    float horizontalSpeed = 0.0f;
    float farPlane = 350.0f;  // set by the quality preset
    float elapsed = 0.0f;
    uint8_t mapIndex = kMapServiceJunction;
    bool networked = false;  // set by the frame callback in a co-op match
    bool coopHost = false;   // this client hosts the shared world state

    std::vector<WalkZone> walkZones;
    std::vector<BoxCollider> boxColliders;
    std::vector<CircleObstacle> circleObstacles;
    std::vector<SceneObject> sceneObjects;  // the static level, in builder order

private:
    void respawnAtEntry();
    void interactionStep(const InputState& input, float dt);
    void fillHud(RenderFrame& frame) const;
    void emitStatusLights(RenderFrame& frame) const;
    bool allObjectivesDone() const;
    vec3 entryPosition() const;
};

}  // namespace velmor
