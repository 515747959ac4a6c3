/*
 * Runs the local player's side of the world each frame: clamps the frame time, counts down the
 * service run timer, applies mouse look and attacks, advances movement in fixed steps, then builds
 * camera matrices from a position interpolated between the last two steps and fills the
 * RenderFrame with scene objects, status lights, viewmodel and HUD. Selecting a different map
 * rebuilds the level and restarts the run, while the spawn and pose setters move the player
 * without touching the run's progress.
 */
#include "game/game_world.h"

#include <algorithm>
#include <cmath>

namespace velmor {

namespace {

constexpr float kAccumulatorCap = 0.25f;  // longer frames are dropped rather than simulated
constexpr float kTimeCap = 0.1f;          // elapsed and the run timer advance at most this per frame
// 0.6806784 rad is 39 degrees, giving a 78 degree vertical view in perspective.
constexpr float kFovHalfAngle = 0.6806784f;

// Depth runs 0 at the near plane to 1 at the far plane: a point at z = -near gives clip z 0 and w
// near, one at z = -far gives z and w both far. Indexing is m[column][row], so m[2][3] = -1 sets w
// = -z.
mat4 perspective(float aspect, float nearPlane, float farPlane) {
    const float h = std::tan(kFovHalfAngle);
    mat4 p{};
    // Every element starts at zero, so only the five projection terms need setting below.
    for (auto& column : p.m) {
        for (float& v : column) v = 0.0f;
    }
    p.m[0][0] = 1.0f / (h * aspect);
    p.m[1][1] = -1.0f / h;  // clip-space y points down
    p.m[2][2] = farPlane / (nearPlane - farPlane);
    p.m[2][3] = -1.0f;
    p.m[3][2] = -(farPlane * nearPlane) / (farPlane - nearPlane);
    return p;
}

const vec4 kLightGreen{0.055f, 0.34f, 0.13f, 1.0f};
const vec4 kLightRed{0.38f, 0.045f, 0.028f, 1.0f};
const vec4 kLightTeal{0.06f, 0.3f, 0.34f, 1.0f};

}  // namespace

// The camera looks down -z of the view space. target must differ from eye and the view direction
// must not be parallel to up, otherwise the side vector s is zero.
mat4 lookAt(const vec3& eye, const vec3& target, const vec3& up) {
    const vec3 f = vec3Normalize(vec3Subtract(target, eye));
    const vec3 s = vec3Normalize(vec3Cross(f, up));
    const vec3 u = vec3Cross(s, f);
    mat4 v{};
    v.m[0][0] = s.x;
    v.m[1][0] = s.y;
    v.m[2][0] = s.z;
    v.m[0][1] = u.x;
    v.m[1][1] = u.y;
    v.m[2][1] = u.z;
    v.m[0][2] = -f.x;
    v.m[1][2] = -f.y;
    v.m[2][2] = -f.z;
    // Dot products move the eye to the origin; the third term is +f·eye because the third row
    // holds -f.
    v.m[3][0] = -vec3Dot(s, eye);
    v.m[3][1] = -vec3Dot(u, eye);
    v.m[3][2] = vec3Dot(f, eye);
    v.m[0][3] = 0.0f;
    v.m[1][3] = 0.0f;
    v.m[2][3] = 0.0f;
    v.m[3][3] = 1.0f;
    return v;
}

// The world starts on Service Junction with its walk zones, level and stalkers ready before the
// first update.
GameWorld::GameWorld() : walkZones(walkZonesForMap(kMapServiceJunction)) {
    buildServiceJunction();
    spawnStalkers();
}

vec3 GameWorld::entryPosition() const {
    // Every map other than Service Junction starts at z -27.
    return mapIndex == kMapServiceJunction ? vec3{0.0f, kEyeHeight, -15.0f} : vec3{0.0f, kEyeHeight, -27.0f};
}

vec3 GameWorld::cameraForward() const {
    // yaw 0 and pitch 0 give (0, 0, 1); yaw π/2 turns it to +x.
    return vec3Normalize({std::sin(yaw) * std::cos(pitch), std::sin(pitch), std::cos(yaw) * std::cos(pitch)});
}

void GameWorld::selectMap(uint8_t map) {
    // Picking the current map returns early, so the run and level are kept.
    if (map == mapIndex) return;
    mapIndex = map;
    walkZones = walkZonesForMap(map);
    if (map == kMapServiceJunction) {
        buildServiceJunction();
    } else {
        buildBlacksiteKappa();
    }
    restartRun();
}

void GameWorld::restartRun() {
    position = entryPosition();
    previousPosition = position;
    stepAccumulator = 0.0f;
    jumpQueued = false;
    yaw = 0.0f;
    pitch = 0.0f;
    verticalVelocity = 0.0f;
    grounded = true;
    reactorRestored = oxygenRestored = uplinkRestored = containmentVerified = false;
    batteryCarried = batteryInstalled = filterCarried = filterReplaced = false;
    health = 100.0f;
    runTimer = kServiceWindowSeconds;
    runFailed = false;
    hurtFlash = 0.0f;
    crowbarCooldown = 0.0f;
    swingPhase = 0.0f;
    crowbarHits = 0;
    // Stalkers respawn with the run, so a restart also resets the enemies.
    spawnStalkers();
    interactionHeldSeconds = 0.0f;
    activeInteraction = kInteractionNone;
    interactLatch = false;
    horizontalSpeed = 0.0f;
    collisions = jumps = landings = 0;
    lastLandingSpeed = 0.0f;
    interactions = interactionsStarted = interactionsCompleted = interactionsCancelled = 0;
    elapsed = 0.0f;
}

void GameWorld::setSpawnPose(const vec3& spawn, float spawnYaw, float spawnPitch) {
    // spawn.y is ignored: the player always spawns standing at eye height.
    position = {spawn.x, kEyeHeight, spawn.z};
    previousPosition = position;
    stepAccumulator = 0.0f;
    jumpQueued = false;
    verticalVelocity = 0.0f;
    grounded = true;
    yaw = spawnYaw;
    // Only position, motion and view change; timer, health and objectives stay as they were.
    pitch = std::clamp(spawnPitch, -kPitchLimit, kPitchLimit);
}

void GameWorld::setPlayerPose(const vec3& pose, float poseYaw) {
    // A pose with any non-finite component is dropped entirely, keeping the last good one.
    if (!std::isfinite(pose.x) || !std::isfinite(pose.y) || !std::isfinite(pose.z) || !std::isfinite(poseYaw)) {
        return;
    }
    position = pose;
    stepAccumulator = 0.0f;
    jumpQueued = false;
    // Within 0.08 of eye height counts as standing: kEyeHeight + 0.05 snaps to kEyeHeight; higher
    // poses keep their vertical velocity.
    grounded = std::fabs(pose.y - kEyeHeight) < 0.08f;
    if (grounded) {
        // A grounded pose stands exactly at eye height, so footsteps and telemetry see it standing.
        position.y = kEyeHeight;
        verticalVelocity = 0.0f;
    }
    // Matching previousPosition stops the interpolation from sliding the camera from the old spot.
    previousPosition = position;
    yaw = poseYaw;
}

bool GameWorld::update(float dt, const InputState& input, RenderFrame& frame) {
    // Two caps: with dt = 0.5, elapsed and the timer advance 0.1 while the step accumulator gains
    // 0.25.
    const float t = std::clamp(dt, 0.0f, kTimeCap);
    elapsed += t;

    // In a co-op match the world host keeps the service window's time; the others take it from the
    // host's shared state.
    const bool countsTimer = !networked || coopHost;
    if (countsTimer && !runFailed && !isServiceRunComplete()) {
        runTimer = std::max(runTimer - t, 0.0f);
        // runFailed latches, and the timer stops once the run is complete or failed.
        if (runTimer <= 0.0f) runFailed = true;
    }

    // Look is applied once per frame, not per step; positive lookDeltaX lowers yaw.
    yaw -= input.lookDeltaX * kLookRate;
    pitch = std::clamp(pitch - input.lookDeltaY * kLookRate, -kPitchLimit, kPitchLimit);

    if (input.attack) crowbarAttack();

    stepAccumulator += std::clamp(dt, 0.0f, kAccumulatorCap);
    // A press stays queued until a step consumes it, so a frame shorter than one step carries the
    // jump to the next frame.
    jumpQueued = jumpQueued || input.jump;

    int steps = 0;
    while (stepAccumulator >= kFixedStep && steps < kMaxStepsPerFrame) {
        // Only the first step of a frame receives the jump, so one press cannot jump twice.
        fixedStep(kFixedStep, input, steps == 0 ? jumpQueued : false);
        jumpQueued = false;
        stepAccumulator -= kFixedStep;
        ++steps;
    }
    // When the step cap is reached, fmod drops the whole steps left and keeps the fraction: 2.3
    // steps pending become 0.3.
    if (steps == kMaxStepsPerFrame && stepAccumulator >= kFixedStep) {
        stepAccumulator = std::fmod(stepAccumulator, kFixedStep);
    }

    const vec3 forward = cameraForward();
    // A zero viewport height falls back to 16:9 instead of dividing by zero.
    const float aspect = input.viewportHeight > 0
                             ? static_cast<float>(input.viewportWidth) / static_cast<float>(input.viewportHeight)
                             : 16.0f / 9.0f;
    const mat4 projection = perspective(aspect, kNearPlane, farPlane);
    // alpha is the unspent fraction of a step: a quarter step left puts the eye a quarter of the
    // way from previousPosition to position.
    const float alpha = std::clamp(stepAccumulator / kFixedStep, 0.0f, 1.0f);
    const vec3 eye{previousPosition.x * (1.0f - alpha) + position.x * alpha,
                   previousPosition.y * (1.0f - alpha) + position.y * alpha,
                   previousPosition.z * (1.0f - alpha) + position.z * alpha};
    const mat4 view = lookAt(eye, vec3Add(eye, forward), {0.0f, 1.0f, 0.0f});
    frame.viewProjection = mat4Multiply(projection, view);

    frame.cameraPosition = eye;
    frame.nearPlane = kNearPlane;
    frame.farPlane = farPlane;
    frame.verticalFov = kVerticalFov;
    // A different value for each map.
    frame.staticSceneGeneration = mapIndex == kMapServiceJunction ? 1 : 2;
    frame.sunDirection = {-0.42f, -1.0f, -0.32f};
    frame.ambientColor = {0.006f, 0.01f, 0.014f, 1.0f};

    emitSceneObjects(frame);
    emitStatusLights(frame);
    emitViewmodel(frame, eye, forward);
    fillHud(frame);
    // The world still updates on the quit frame; false only tells the caller to stop.
    return !input.quit;
}

void GameWorld::emitStatusLights(RenderFrame& frame) const {
    const bool junction = mapIndex == kMapServiceJunction;
    // Each entry holds one light's size for each map, its done flag and its emissive strength for
    // each state.
    struct StatusLight {
        InteractionId at;
        vec3 sizeJunction;
        vec3 sizeKappa;
        bool done;
        vec4 notDoneColour;
        float emissiveDone;
        float emissiveNotDone;
        float roughness;
        float metallic;
    };
    const StatusLight lights[] = {
        {kInteractionReactor, {0.09f, 0.64f, 1.2f}, {0.08f, 0.64f, 1.05f}, reactorRestored, kLightRed, 1.75f, 1.2f,
         0.22f, 0.08f},
        {kInteractionOxygen, {1.34f, 0.64f, 0.09f}, {1.2f, 0.62f, 0.08f}, oxygenRestored, kLightRed, 1.75f, 1.2f,
         0.22f, 0.08f},
        {kInteractionUplink, {0.07f, 0.8f, 1.47f}, {1.55f, 0.46f, 0.08f}, uplinkRestored, kLightRed, 1.75f, 1.2f,
         0.22f, 0.08f},
        {kInteractionContainment, {0.09f, 0.64f, 1.2f}, {0.08f, 0.64f, 1.05f}, containmentVerified, kLightTeal,
         1.45f, 1.45f, 0.22f, 0.08f},
        {kInteractionInstallBattery, {0.075f, 0.76f, 0.88f}, {0.075f, 0.76f, 0.88f}, batteryInstalled, kLightRed,
         1.75f, 1.05f, 0.22f, 0.08f},
        {kInteractionReplaceFilter, {0.88f, 1.3f, 0.075f}, {0.88f, 1.3f, 0.075f}, filterReplaced, kLightRed, 1.45f,
         0.65f, 0.34f, 0.1f},
    };
    // Six lights, each drawn green when its objective is done; containment is teal until then and
    // glows at 1.45 in both states.
    for (const StatusLight& light : lights) {
        frame.objects.emplace_back(kSceneObjectBox, interactablePosition(light.at),
                                   junction ? light.sizeJunction : light.sizeKappa,
                                   light.done ? kLightGreen : light.notDoneColour, light.roughness, light.metallic,
                                   light.done ? light.emissiveDone : light.emissiveNotDone);
    }
}

}  // namespace velmor
