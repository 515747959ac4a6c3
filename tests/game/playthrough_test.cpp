// A scripted player completes the Service Run through GameWorld::update alone: 1/60 s frames of
// input, routes found over the walkable floor, aiming with mouse deltas, the crowbar for the four
// stalkers and held E for the eight interactions.

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "game/game_world.h"
#include "walk_grid.h"

namespace velmor {
namespace {

constexpr float kFrame = 1.0f / 60.0f;
constexpr int kFrameBudget = 60 * 590;  // the whole run must fit the service window

float wrapAngle(float a) {
    while (a > kPi) a -= 2.0f * kPi;
    while (a < -kPi) a += 2.0f * kPi;
    return a;
}

class ScriptedPlayer {
public:
    ScriptedPlayer(GameWorld& world, float minX, float minZ, float maxX, float maxZ)
        : world_(world), grid_(world, minX, minZ, maxX, maxZ) {}

    int frames() const { return frames_; }
    const std::string& why() const { return why_; }
    const RenderFrame& lastFrame() const { return frame_; }
    bool outOfTime() const { return frames_ >= kFrameBudget; }

    // One frame of play with the given input plus the look deltas that turn the view toward
    // `lookAt` (when given).
    void frame(InputState input, const std::optional<vec3>& lookAt = std::nullopt) {
        if (lookAt) {
            const vec3 d = vec3Subtract(*lookAt, world_.position);
            const float wantYaw = world_.yaw + wrapAngle(std::atan2(d.x, d.z) - world_.yaw);
            const float wantPitch = std::atan2(d.y, std::hypot(d.x, d.z));
            input.lookDeltaX = (world_.yaw - wantYaw) / kLookRate;
            input.lookDeltaY = (world_.pitch - wantPitch) / kLookRate;
        }
        frame_ = RenderFrame{};
        world_.update(kFrame, input, frame_);
        ++frames_;
    }

    // One frame of the given length with no input at all (a player who stands and waits).
    void wait(float seconds) {
        frame_ = RenderFrame{};
        world_.update(seconds, InputState{}, frame_);
        ++frames_;
    }

    // Walks to a reachable point near goal, fighting any stalker that comes close on the way.
    bool walkTo(const vec3& goal) {
        int replans = 0;
        while (!outOfTime() && replans < 40) {
            grid_.flood(world_.position);
            const auto stand = grid_.nearestReached(goal, 0.3f);
            if (!stand) {
                why_ = "no route to the goal";
                return false;
            }
            std::vector<vec3> route = grid_.routeTo(*stand);
            vec3 lastCheck = world_.position;
            int sinceCheck = 0;
            bool replan = false;
            while (!route.empty() && !outOfTime()) {
                if (fightIfThreatened()) {
                    replan = true;
                    break;
                }
                while (!route.empty() && testing::horizontalDistanceTo(world_.position, route.front()) < 0.12f) {
                    route.erase(route.begin());
                }
                if (route.empty()) break;
                InputState walk;
                walk.moveForward = true;
                const vec3 next = route.front();
                frame(walk, vec3{next.x, world_.position.y, next.z});
                if (++sinceCheck == 90) {  // stuck behind a body: plan again
                    if (testing::horizontalDistanceTo(world_.position, lastCheck) < 0.2f) {
                        replan = true;
                        break;
                    }
                    lastCheck = world_.position;
                    sinceCheck = 0;
                }
            }
            if (!replan && route.empty()) return true;
            ++replans;
        }
        return false;
    }

    // Hunts the stalkers down until none lives.
    bool clearHostiles() {
        while (world_.countLivingHostiles() > 0 && !outOfTime()) {
            if (fightIfThreatened()) continue;
            const Stalker* target = nearestLiving();
            grid_.flood(world_.position);
            const auto near = grid_.nearestReached(target->position, 2.0f);
            if (!near) return false;
            // Walk part of the way, then look again: the stalkers move.
            std::vector<vec3> route = grid_.routeTo(*near);
            for (int i = 0; i < 30 && !route.empty() && !outOfTime(); ++i) {
                while (!route.empty() && testing::horizontalDistanceTo(world_.position, route.front()) < 0.12f) {
                    route.erase(route.begin());
                }
                if (route.empty() || fightIfThreatened()) break;
                InputState walk;
                walk.moveForward = true;
                frame(walk, vec3{route.front().x, world_.position.y, route.front().z});
            }
            if (route.empty()) {  // at the spot but not yet in reach: let it come
                InputState idle;
                frame(idle, chest(*nearestLiving()));
            }
        }
        return world_.countLivingHostiles() == 0;
    }

    // Walks to a stand point, aims at the interaction and holds E until it completes.
    bool interact(InteractionId id) {
        const vec3 target = world_.interactablePosition(id);
        grid_.flood(world_.position);
        const auto stand = standPointFor(target);
        if (!stand) {
            why_ = "no stand point for interaction " + std::to_string(id);
            return false;
        }
        if (!walkTo(*stand)) {
            why_ = "cannot walk to interaction " + std::to_string(id);
            return false;
        }
        InputState release;
        frame(release, target);
        frame(release, target);
        if (world_.aimedInteractable() != id || !world_.canInteract(id)) {
            why_ = "interaction " + std::to_string(id) + " not aimed or not usable";
            return false;
        }
        const uint64_t completed = world_.interactionsCompleted;
        InputState hold;
        hold.interactPressed = true;
        hold.interactHeld = true;
        const int limit = static_cast<int>(world_.interactionDuration(id) * 60.0f) + 30;
        for (int i = 0; i < limit && world_.interactionsCompleted == completed; ++i) {
            frame(hold, target);
            hold.interactPressed = false;
        }
        frame(release, target);
        return world_.interactionsCompleted == completed + 1;
    }

private:
    static vec3 chest(const Stalker& s) { return {s.position.x, s.position.y + 1.15f, s.position.z}; }

    // The nearest living stalker that is not being ignored for now.
    const Stalker* nearestLiving(bool includeIgnored = true) const {
        const Stalker* best = nullptr;
        float bestDistance = 1e9f;
        for (const Stalker& s : world_.stalkers) {
            if (s.health <= 0.0f || s.state == kStalkerDead) continue;
            if (!includeIgnored && frames_ < ignoreUntil_[s.id - 1]) continue;
            const float d = testing::horizontalDistanceTo(world_.position, s.position);
            if (d < bestDistance) {
                bestDistance = d;
                best = &s;
            }
        }
        return best;
    }

    // When a living stalker is close, stands and swings at it until it dies or moves off.
    bool fightIfThreatened() {
        bool fought = false;
        int sinceProgress = 0;
        float closest = 1e9f;
        for (int i = 0; i < 60 * 20 && !outOfTime(); ++i) {
            const Stalker* s = nearestLiving(false);
            if (s == nullptr) break;
            const float d = testing::horizontalDistanceTo(world_.position, s->position);
            const bool closing = s->state != kStalkerIdle;
            if (d > 3.0f || (!closing && d > 2.0f)) break;
            // A stalker held up behind a console never arrives: leave it for now and walk on.
            if (d < closest - 0.05f || world_.crowbarHits > hitsSeen_) {
                closest = std::min(closest, d);
                hitsSeen_ = world_.crowbarHits;
                sinceProgress = 0;
            } else if (++sinceProgress > 90) {
                ignoreUntil_[s->id - 1] = frames_ + 240;
                break;
            }
            fought = true;
            InputState swing;
            const float reach = vec3Length(vec3Subtract(chest(*s), world_.position));
            swing.attack = reach < 2.1f && world_.crowbarCooldown <= 0.0f;
            frame(swing, chest(*s));
        }
        return fought;
    }

    // A reached floor point from which the interaction lies within reach, preferring one about a
    // metre away.
    std::optional<vec3> standPointFor(const vec3& target) const {
        std::optional<vec3> best;
        float bestScore = 1e9f;
        for (float radius = 0.6f; radius <= 1.8f; radius += 0.1f) {
            for (int k = 0; k < 32; ++k) {
                const float a = static_cast<float>(k) * (2.0f * kPi / 32.0f);
                const vec3 probe{target.x + std::sin(a) * radius, kEyeHeight, target.z + std::cos(a) * radius};
                const auto reached = grid_.nearestReached(probe, 0.13f);
                if (!reached) continue;
                const float dist = vec3Length(vec3Subtract(target, *reached));
                if (dist > 2.5f || dist < 0.3f) continue;
                const float score = std::fabs(testing::horizontalDistanceTo(*reached, target) - 1.0f);
                if (score < bestScore) {
                    bestScore = score;
                    best = reached;
                }
            }
        }
        return best;
    }

    GameWorld& world_;
    testing::WalkGrid grid_;
    RenderFrame frame_;
    int frames_ = 0;
    uint64_t hitsSeen_ = 0;
    int ignoreUntil_[4] = {0, 0, 0, 0};
    std::string why_;
};

struct RunCase {
    uint8_t map;
    uint8_t spot;
};

std::string caseName(const ::testing::TestParamInfo<RunCase>& info) {
    if (info.param.map == kMapServiceJunction) return "ServiceJunction";
    return "BlacksiteKappaSpot" + std::to_string(info.param.spot);
}

class Playthrough : public ::testing::TestWithParam<RunCase> {};

TEST_P(Playthrough, CompletesTheServiceRun) {
    const RunCase c = GetParam();
    GameWorld world;
    world.selectMap(c.map);
    const bool junction = c.map == kMapServiceJunction;
    if (!junction) {
        SharedWorldState host = world.exportSharedState();
        host.batterySpot = c.spot;
        host.filterSpot = c.spot;
        world.applySharedState(host);
    }
    ScriptedPlayer player(world, junction ? -13.5f : -23.0f, junction ? -18.5f : -30.0f, junction ? 13.5f : 23.0f,
                          junction ? 43.0f : 64.0f);

    ::testing::internal::CaptureStdout();
    bool ok = true;
    // The station's systems first (any order, stalkers or not), then the wing's hostiles, then the
    // supplies, which stay locked while a hostile lives.
    for (InteractionId id : {kInteractionReactor, kInteractionContainment, kInteractionUplink, kInteractionOxygen}) {
        ok = ok && player.interact(id);
    }
    ok = ok && player.clearHostiles();
    for (InteractionId id : {kInteractionTakeBattery, kInteractionInstallBattery, kInteractionTakeFilter,
                             kInteractionReplaceFilter}) {
        ok = ok && player.interact(id);
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << player.why() << ", stuck after " << player.frames() << " frames at " << world.position.x << ", "
                    << world.position.z << "\n"
                    << out;

    EXPECT_TRUE(world.isServiceRunComplete());
    EXPECT_EQ(world.countLivingHostiles(), 0);
    EXPECT_EQ(world.interactionsCompleted, 8u);
    for (const char* line : {"[Service Run] Reactor distribution restored\n",
                             "[Service Run] Oxygen circulation restored\n",
                             "[Service Run] Communications uplink restored\n",
                             "[Containment] Interlocks verified. Cell remains sealed.\n",
                             "[Service Run] Backup battery acquired\n",
                             "[Service Run] Backup battery installed in auxiliary relay\n",
                             "[Service Run] Clean filter cartridge acquired\n",
                             "[Service Run] Clogged filtration cartridge replaced\n", "[Combat] Ruin Stalker #1 down\n",
                             "[Combat] Ruin Stalker #2 down\n", "[Combat] Ruin Stalker #3 down\n",
                             "[Combat] Ruin Stalker #4 down\n", "[Interaction] Started RESTORING REACTOR duration=3.5s\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line;
    }
    EXPECT_NE(out.find("[Combat] Crowbar hit Stalker #"), std::string::npos);

    // The won run's timer stands still and the HUD says so.
    const float timer = world.runTimer;
    EXPECT_GT(timer, 0.0f);
    player.frame(InputState{});
    player.frame(InputState{});
    EXPECT_EQ(world.runTimer, timer);
    const RenderFrame& frame = player.lastFrame();
    EXPECT_TRUE(frame.missionComplete);
    EXPECT_EQ(frame.hudTitle, junction ? "SERVICE RUN // STATION RECOVERY" : "CO-OP // BLACKSITE KAPPA");
    EXPECT_EQ(frame.windowTitle.rfind("Norvastel Prototype | Service Run 7/7 | HP ", 0), 0u);
    EXPECT_TRUE(frame.minimapMarkers.empty());
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(frame.objectiveLines[i].rfind("[OK] ", 0), 0u) << i;
}

// A player who restores the reactor and then dawdles loses the run when the service window runs
// out: the HUD says so, nothing more can be done, and a restart gives a fresh run that plays again.
TEST(PlaythroughTimer, TheServiceWindowRunsOutAndARestartPlaysAgain) {
    GameWorld world;
    ScriptedPlayer player(world, -13.5f, -18.5f, 13.5f, 43.0f);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(player.interact(kInteractionReactor)) << player.why();
    ASSERT_TRUE(world.reactorRestored);

    // Waiting by the reactor, far from the deep wing: the timer runs down in tenth-second frames.
    while (!world.runFailed && player.frames() < 20000) player.wait(0.1f);
    ASSERT_TRUE(world.runFailed);
    EXPECT_EQ(world.runTimer, 0.0f);
    player.wait(0.1f);
    const RenderFrame& lost = player.lastFrame();
    EXPECT_EQ(lost.timerText, "00:00");
    EXPECT_TRUE(lost.timerWarning);
    EXPECT_EQ(lost.hudTitle, "SERVICE RUN FAILED // TIME EXPIRED");
    EXPECT_EQ(lost.objectiveLines.back(), "Restart from the pause menu.");
    EXPECT_FALSE(lost.missionComplete);

    // The containment console no longer answers: aimed, it shows the expiry and E does nothing.
    EXPECT_FALSE(player.interact(kInteractionContainment));
    EXPECT_EQ(world.aimedInteractable(), kInteractionContainment);
    EXPECT_EQ(player.lastFrame().interactionHint, "SERVICE WINDOW EXPIRED // RESTART RUN");
    EXPECT_FALSE(world.containmentVerified);
    EXPECT_EQ(world.runTimer, 0.0f);

    // A restart (what the pause menu's restart request does) starts over from the entry.
    world.restartRun();
    player.wait(1.0f / 60.0f);
    EXPECT_FALSE(world.runFailed);
    EXPECT_FALSE(world.reactorRestored);
    EXPECT_FLOAT_EQ(world.position.z, -15.0f);
    EXPECT_EQ(player.lastFrame().hudTitle, "SERVICE RUN // STATION RECOVERY");
    EXPECT_EQ(player.lastFrame().timerText, "10:00");
    EXPECT_TRUE(player.interact(kInteractionContainment)) << player.why();
    EXPECT_TRUE(player.interact(kInteractionReactor)) << player.why();
    EXPECT_TRUE(world.containmentVerified && world.reactorRestored);
    EXPECT_LT(world.runTimer, 600.0f);
    EXPECT_GT(world.runTimer, 560.0f);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Containment] Interlocks verified. Cell remains sealed.\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Maps, Playthrough,
                         ::testing::Values(RunCase{kMapServiceJunction, 0}, RunCase{kMapBlacksiteKappa, 0},
                                           RunCase{kMapBlacksiteKappa, 1}, RunCase{kMapBlacksiteKappa, 2},
                                           RunCase{kMapBlacksiteKappa, 3}),
                         caseName);

}  // namespace
}  // namespace velmor
