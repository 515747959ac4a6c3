// The per-frame object list: static level, beacons and their lights, supply props, stalker bodies,
// status lights and the crowbar; remote-player avatars.

#include <gtest/gtest.h>

#include <cmath>

#include "game/avatar.h"
#include "game/game_world.h"

namespace velmor {
namespace {

// Reads the translation from `m.m[3]`. Elements `[3][0..2]` hold x, y and z, which is the storage
// layout every position check below relies on.
vec3 translation(const mat4& m) { return {m.m[3][0], m.m[3][1], m.m[3][2]}; }
// Returns basis vector `c` of a model matrix. For a scaled rotation, its length is the scale along
// that axis, as with the 0.82 length of the beacon bar checked below.
vec3 column(const mat4& m, int c) { return {m.m[c][0], m.m[c][1], m.m[c][2]}; }

// These counts are the sizes of the consecutive blocks of the frame's object list, in emission
// order. `kStalkerParts` is four stalkers at 13 parts each.
constexpr size_t kStaticJunction = 257;
constexpr size_t kBeaconObjects = 4;
constexpr size_t kFreshSupplyProps = 3;  // battery, its strip, the filter
constexpr size_t kStalkerParts = 4 * 13;
constexpr size_t kStatusLights = 6;
constexpr size_t kViewmodelParts = 13;

// The full list is 257 + 4 + 3 + 52 + 6 + 13 = 335 objects: static level, beacons, supply props,
// stalker bodies, status lights and crowbar. Any new emitted object shifts every index below.
TEST(SceneEmission, OneUpdateEmitsTheFullListInOrder) {
    GameWorld world;
    RenderFrame frame;
    world.update(kFixedStep, InputState{}, frame);

    ASSERT_EQ(frame.objects.size(),
              kStaticJunction + kBeaconObjects + kFreshSupplyProps + kStalkerParts + kStatusLights + kViewmodelParts);
    size_t i = 0;
    // Static objects come first, one per entry of `world.sceneObjects` and in the same order,
    // since each colour is compared index for index.
    for (; i < kStaticJunction; ++i) {
        EXPECT_EQ(frame.objects[i].isStatic, 1) << i;
        EXPECT_TRUE(vec4Equal(frame.objects[i].color, world.sceneObjects[i].color)) << i;
    }
    // Every object after the static block is dynamic and none of them is an occluder.
    for (size_t end = frame.objects.size(); i < end; ++i) {
        EXPECT_EQ(frame.objects[i].isStatic, 0) << i;
        EXPECT_EQ(frame.objects[i].occluder, 0) << i;
    }
    // Beacons: cylinder then bar, twice.
    EXPECT_EQ(frame.objects[kStaticJunction].kind, kSceneObjectCylinder);
    EXPECT_EQ(frame.objects[kStaticJunction + 1].kind, kSceneObjectBox);
    // The bar is the glowing part of each beacon, at emissive 3.4.
    EXPECT_FLOAT_EQ(frame.objects[kStaticJunction + 1].emissive, 3.4f);
    // Supply props are never instanced.
    const size_t props = kStaticJunction + kBeaconObjects;
    // Props start right after the four beacon objects, at index 261. The filter is the third prop
    // and is drawn as a cylinder.
    for (size_t p = props; p < props + kFreshSupplyProps; ++p) EXPECT_EQ(frame.objects[p].instanceable, 0);
    EXPECT_EQ(frame.objects[props + 2].kind, kSceneObjectCylinder);
    // Status lights stand at their interactions, red until done.
    const size_t lights = props + kFreshSupplyProps + kStalkerParts;
    // Status lights start at 257 + 4 + 3 + 52 = 316. The first one is the reactor's, standing at x
    // -3.62.
    const vec3 reactor = translation(frame.objects[lights].model);
    EXPECT_FLOAT_EQ(reactor.x, -3.62f);
    // An unfinished interaction shows red, with colour x 0.38 and emissive 1.2.
    EXPECT_FLOAT_EQ(frame.objects[lights].color.x, 0.38f);
    EXPECT_FLOAT_EQ(frame.objects[lights].emissive, 1.2f);
    EXPECT_FLOAT_EQ(frame.objects[lights + 3].color.x, 0.06f);  // containment: teal
    // The crowbar comes last: its shaft is the sixth part.
    EXPECT_EQ(frame.objects[lights + kStatusLights + 5].kind, kSceneObjectCylinder);
    EXPECT_FLOAT_EQ(frame.objects.back().color.x, 0.19f);

    // `update` adds exactly two lights, one per beacon.
    EXPECT_EQ(frame.lights.size(), 2u);
}

TEST(SceneEmission, StatusLightsTurnGreenWhenDone) {
    GameWorld world;
    world.reactorRestored = true;
    world.containmentVerified = true;
    // The chained assignment marks the battery as both carried and installed.
    world.batteryCarried = world.batteryInstalled = true;
    RenderFrame frame;
    // A zero step leaves the simulation where it is, so only the effect of the flags on emission
    // is measured.
    world.update(0.0f, InputState{}, frame);
    // The index is counted back from the end: the six status lights sit just before the 13 crowbar
    // parts.
    const size_t lights = frame.objects.size() - kViewmodelParts - kStatusLights;
    EXPECT_FLOAT_EQ(frame.objects[lights].color.y, 0.34f);
    EXPECT_FLOAT_EQ(frame.objects[lights].emissive, 1.75f);
    EXPECT_FLOAT_EQ(frame.objects[lights + 3].emissive, 1.45f);
    EXPECT_FLOAT_EQ(frame.objects[lights + 4].emissive, 1.75f);
    EXPECT_FLOAT_EQ(frame.objects[lights + 5].emissive, 0.65f);  // filter not replaced
}

TEST(SceneEmission, BeaconsTurnWithTheirLights) {
    GameWorld world;
    RenderFrame frame;
    world.emitSceneObjects(frame);
    ASSERT_EQ(frame.lights.size(), 2u);
    // `n` normalises the direction (1, -0.2, 0). Its length is sqrt(1 + 0.04) = sqrt(1.04), so x =
    // n and y = -0.2·n.
    const float n = 1.0f / std::sqrt(1.04f);
    EXPECT_NEAR(frame.lights[0].direction.x, n, 1e-6f);
    // The second beacon's light points the opposite way along x.
    EXPECT_NEAR(frame.lights[1].direction.x, -n, 1e-6f);
    EXPECT_NEAR(frame.lights[0].direction.y, -0.2f * n, 1e-6f);
    EXPECT_FLOAT_EQ(frame.lights[0].position.x, -0.72f);
    EXPECT_FLOAT_EQ(frame.lights[0].position.y, 3.76f);
    EXPECT_FLOAT_EQ(frame.lights[0].radius, 15.0f);
    EXPECT_FLOAT_EQ(frame.lights[0].intensity, 7.0f);
    // The spotlight stores the cosine of its 0.4712389 rad angle rather than the angle itself.
    EXPECT_NEAR(frame.lights[0].coneCosine, std::cos(0.4712389f), 1e-6f);
    // The two reserved fields are expected to hold 0 and 1 exactly.
    EXPECT_EQ(frame.lights[0].reserved0, 0.0f);
    EXPECT_EQ(frame.lights[0].reserved1, 1.0f);
    // The bar's long axis points along +x at elapsed 0.
    const vec3 bar = column(frame.objects[kStaticJunction + 1].model, 0);
    EXPECT_NEAR(bar.x, 0.82f, 1e-6f);
    EXPECT_NEAR(bar.z, 0.0f, 1e-6f);

    // After one second both the light and the bar have turned by 1.65 rad about the vertical axis.
    // The light keeps its length n in the horizontal plane.
    world.elapsed = 1.0f;
    RenderFrame later;
    world.emitSceneObjects(later);
    EXPECT_NEAR(later.lights[0].direction.x, std::cos(1.65f) * n, 1e-5f);
    EXPECT_NEAR(later.lights[0].direction.z, std::sin(1.65f) * n, 1e-5f);
    const vec3 turned = column(later.objects[kStaticJunction + 1].model, 0);
    // Dividing by the 0.82 scale leaves the bare cosine and sine of the turn angle.
    EXPECT_NEAR(turned.x / 0.82f, std::cos(1.65f), 1e-5f);
    EXPECT_NEAR(turned.z / 0.82f, std::sin(1.65f), 1e-5f);
}

TEST(SceneEmission, SupplyPropsFollowTheBatteryAndFilter) {
    struct Case {
        bool batteryCarried, batteryInstalled, filterCarried, filterReplaced;
        size_t props;
    };
    // Each case gives the number of supply-prop objects emitted for that combination of battery
    // and filter flags. With nothing done all three fresh props are drawn.
    const Case cases[] = {
        {false, false, false, false, 3},
        {true, false, false, false, 1},  // carried: no battery drawn anywhere
        {true, true, false, false, 2},   // installed battery only
        {true, true, true, false, 1},
        {true, true, true, true, 2},
    };
    for (const Case& c : cases) {
        GameWorld world;
        // The expected count still includes all 52 stalker parts, so moved bodies are emitted just
        // the same.
        for (Stalker& s : world.stalkers) s.position.x += 1000.0f;  // bodies out of the way
        world.batteryCarried = c.batteryCarried;
        world.batteryInstalled = c.batteryInstalled;
        world.filterCarried = c.filterCarried;
        world.filterReplaced = c.filterReplaced;
        RenderFrame frame;
        world.emitSceneObjects(frame);
        // `emitSceneObjects` alone adds no status lights and no crowbar, so those blocks are
        // absent from the count.
        EXPECT_EQ(frame.objects.size(), kStaticJunction + kBeaconObjects + c.props + kStalkerParts);
    }
    GameWorld installed;
    installed.batteryCarried = installed.batteryInstalled = true;
    installed.filterCarried = installed.filterReplaced = true;
    RenderFrame frame;
    installed.emitSceneObjects(frame);
    // With the battery installed, the first prop sits at the installed spot (3.97, 1.08), an
    // offset of (+0.35, -0.12) from (3.62, 1.2).
    const vec3 battery = translation(frame.objects[kStaticJunction + kBeaconObjects].model);
    EXPECT_FLOAT_EQ(battery.x, 3.62f + 0.35f);
    EXPECT_FLOAT_EQ(battery.y, 1.2f - 0.12f);
    const vec3 filter = translation(frame.objects[kStaticJunction + kBeaconObjects + 1].model);
    // The replaced filter follows as the second prop, at z 39.48 + 0.34 = 39.82.
    EXPECT_FLOAT_EQ(filter.z, 39.48f + 0.34f);
}

TEST(SceneEmission, StalkerBodiesStandAndFall) {
    GameWorld world;
    world.stalkers[1].health = 0.0f;
    world.stalkers[1].state = kStalkerDead;
    world.stalkers[2].hitFlash = 0.1f;
    RenderFrame frame;
    // `emitStalkers` alone emits only the bodies, 13 parts per stalker in array order.
    world.emitStalkers(frame);
    ASSERT_EQ(frame.objects.size(), kStalkerParts);
    // Stalker 1 faces +z at yaw 0: its torso stands 1.12 m above its feet.
    const vec3 torso = translation(frame.objects[0].model);
    EXPECT_NEAR(torso.x, 0.15f, 1e-5f);
    EXPECT_NEAR(torso.y, 1.12f, 1e-5f);
    // The dead one lies on its side: the torso's centre is near the floor.
    const vec3 deadTorso = translation(frame.objects[13].model);
    EXPECT_LT(deadTorso.y, 0.3f);
    // Hit flash tints head and arms.
    EXPECT_FLOAT_EQ(frame.objects[26 + 2].color.x, 0.72f);
    EXPECT_FLOAT_EQ(frame.objects[26 + 7].color.x, 0.72f);
    EXPECT_FLOAT_EQ(frame.objects[0 + 2].color.x, 0.3f);
    // Eyes glow.
    EXPECT_FLOAT_EQ(frame.objects[3].emissive, 2.4f);
    EXPECT_FLOAT_EQ(frame.objects[4].emissive, 2.4f);
}

TEST(Viewmodel, CrowbarHangsAtTheRightOfTheViewAndSwings) {
    GameWorld world;
    const vec3 eye{0.0f, kEyeHeight, 0.0f};
    const vec3 forward{0.0f, 0.0f, 1.0f};
    RenderFrame rest;
    world.emitViewmodel(rest, eye, forward);
    ASSERT_EQ(rest.objects.size(), kViewmodelParts);
    for (const SceneObject& o : rest.objects) {
        EXPECT_EQ(o.emissive, 0.0f);
        const vec3 p = translation(o.model);
        // Every crowbar part lies within 1.5 m of the eye and in front of it, and none glows.
        EXPECT_LT(std::hypot(p.x - eye.x, p.y - eye.y, p.z - eye.z), 1.5f);
        EXPECT_GT(p.z, 0.0f);  // in front of the eye
    }
    // Right is -x when facing +z: the hand sits there, below the eye.
    const vec3 glove = translation(rest.objects[0].model);
    EXPECT_LT(glove.x, 0.0f);
    EXPECT_LT(glove.y, eye.y);

    // Halfway through the swing the glove has moved forward, to a larger z than at rest.
    world.swingPhase = 0.5f;
    RenderFrame swing;
    world.emitViewmodel(swing, eye, forward);
    EXPECT_GT(translation(swing.objects[0].model).z, glove.z);

    // Looking straight up still draws it.
    RenderFrame up;
    // Here the forward direction equals the vertical axis. The test only requires every part to
    // get a finite translation.
    world.emitViewmodel(up, eye, {0.0f, 1.0f, 0.0f});
    for (const SceneObject& o : up.objects) EXPECT_TRUE(std::isfinite(o.model.m[3][0]));
}

TEST(Avatars, FourteenPartsPlacedAroundTheEye) {
    RenderFrame frame;
    AvatarContext context;
    context.position = {2.0f, kEyeHeight, 5.0f};
    // A zero-angle turn about y gives the identity, so the avatar faces +z.
    context.yawRotation = mat4Rotate(mat4::identity(), 0.0f, {0.0f, 1.0f, 0.0f});
    context.frame = &frame;
    // The third argument of 0.1 gives a swing that leaves the arm hanging straight, as the checks
    // below require.
    addAvatarParts(context, avatarSwing(1.0f, 3, 0.1f));
    ASSERT_EQ(frame.objects.size(), 14u);
    // An avatar is 14 parts, and the third of them is a cylinder. Every part shares the same
    // material and flags.
    EXPECT_EQ(frame.objects[2].kind, kSceneObjectCylinder);
    for (const SceneObject& o : frame.objects) {
        EXPECT_EQ(o.isStatic, 0);
        EXPECT_EQ(o.lodEnabled, 0);
        EXPECT_EQ(o.occluder, 0);
        EXPECT_EQ(o.instanceable, 0);
        EXPECT_EQ(o.castsShadow, 1);
        EXPECT_FLOAT_EQ(o.roughness, 0.5f);
        EXPECT_FLOAT_EQ(o.metallic, 0.28f);
        EXPECT_FLOAT_EQ(o.emissive, 0.05f);
    }
    // Standing still: the left upper arm hangs straight down.
    const vec3 arm = column(frame.objects[4].model, 1);
    EXPECT_NEAR(arm.y, 0.52f, 1e-6f);
    EXPECT_NEAR(arm.z, 0.0f, 1e-6f);
    const vec3 torso = translation(frame.objects[0].model);
    // The torso centre sits 0.72 m below the eye.
    EXPECT_FLOAT_EQ(torso.y, kEyeHeight - 0.72f);

    // A moving player swings arms and legs; the yaw turns the whole body.
    EXPECT_EQ(avatarSwing(1.0f, 3, 0.15f), 0.0f);
    const float s = avatarSwing(1.0f, 3, 2.0f);
    EXPECT_FLOAT_EQ(s, std::sin(9.0f + 2.1f) * 0.55f);
    RenderFrame walking;
    context.frame = &walking;
    // A quarter turn about y carries the +z facing onto +x, so the visor ends up 0.245 m along +x
    // from the eye.
    context.yawRotation = mat4Rotate(mat4::identity(), kPi / 2.0f, {0.0f, 1.0f, 0.0f});
    addAvatarParts(context, s);
    const vec3 visor = translation(walking.objects[3].model);
    EXPECT_NEAR(visor.x - context.position.x, 0.245f, 1e-5f);  // facing +x after a quarter turn
    const vec3 swungArm = column(walking.objects[4].model, 1);
    // A swing of `s` radians tilts the arm so that its horizontal reach becomes 0.52·|sin s|.
    EXPECT_NEAR(std::hypot(swungArm.x, swungArm.z), 0.52f * std::fabs(std::sin(s)), 1e-5f);
}

}  // namespace
}  // namespace velmor
