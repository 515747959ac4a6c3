/*
 * Checks the text builders for effect, ambience and music prompts, how a scene prompt and its
 * music direction are derived from run facts, and the fixed request tables. The prompt tests pin
 * whole sentences and value formatting: two decimals, clamping, and on/off words. The scene tests
 * show which fact changes move worldSignature, since that signature decides when the client queues
 * new world jobs.
 */
#include "audio/syna/syna_prompts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace velmor {
namespace {

// Plain substring search, used where only a fragment of a long prompt matters.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(SynaPrompts, SoundEffectPromptHasRequestCategoryAndConstraints) {
    const std::string jump = buildSfxPrompt(SynaSoundKind::Jump, "push off");
    // rfind starting at position 0 can only match at 0, so a result of 0 means the prompt begins
    // with this text.
    EXPECT_EQ(jump.rfind("GAME SOUND EFFECT ONLY. Exact game-authored request: push off. Foley category: one "
                         "isolated jump/push-off event. Short body/equipment movement and surface contact only. "
                         "HARD NEGATIVE CONSTRAINTS: no music bed,",
                         0),
              0u);
    EXPECT_TRUE(jump.ends_with("Produce only the requested isolated game sound with silence/room tail outside the "
                               "event."));
    // World kinds get no category sentence; every effect kind gets its own.
    EXPECT_FALSE(contains(buildSfxPrompt(SynaSoundKind::Music, "x"), "category"));
    std::set<std::string> prompts;
    // Kinds 2 through 10 are nine values. The set collapses identical prompts, so a size of 9
    // shows that each effect kind produces different text.
    for (int kind = 2; kind <= 10; ++kind)
        prompts.insert(buildSfxPrompt(static_cast<SynaSoundKind>(kind), "x"));
    EXPECT_EQ(prompts.size(), 9u);
}

TEST(SynaPrompts, AmbienceAndMusicWriteTheWorldState) {
    SynaScenePrompt p;
    const std::string ambience = buildAmbiencePrompt(p);
    // A default-built scene prompt shows every field's starting value and the order in which the
    // ambience prompt writes them.
    EXPECT_TRUE(ambience.starts_with("GAME-AUTHORED ENVIRONMENTAL AMBIENCE. Creative direction from game: industrial "
                                     "environmental atmosphere, machinery and ventilation only. World context: "
                                     "environment=industrial sci-fi facility, biome=interior, dominant material=metal, "
                                     "weather=none, acoustic space=interior about 16.0 meters, reactor=offline, "
                                     "oxygen=offline, communications=offline, containment=secure, intensity=0.25, "
                                     "wetness=0.00, tension=0.00. REQUIREMENTS:"));
    // Clearing interior turns the acoustic space word into exterior while the size stays 16.0.
    p.interior = 0;
    p.containmentSecure = 0;
    p.tension = 3.0f;  // clamped into 0..1
    p.reactorOnline = 1;
    const std::string changed = buildAmbiencePrompt(p);
    EXPECT_TRUE(contains(changed, "acoustic space=exterior about 16.0 meters, reactor=online"));
    EXPECT_TRUE(contains(changed, "containment=unstable"));
    EXPECT_TRUE(contains(changed, "tension=1.00."));

    p.oxygenOnline = 1;
    p.intensity = -1.0f;
    // The tension of 3.0 from above appears here as threat=1.00, and intensity -1 is floored to
    // 0.00. Oxygen reads as life-support=online.
    const std::string music = buildMusicPrompt(p);
    EXPECT_TRUE(music.starts_with(
        "GAME-AUTHORED ADAPTIVE INSTRUMENTAL SCORE. Creative direction from game: dark restrained instrumental sci-fi "
        "exploration score. World context: industrial sci-fi facility, interior, threat=1.00, intensity=0.00, "
        "reactor=online, life-support=online, communications=offline. Instrumental game soundtrack only,"));
}

TEST(SynaPrompts, SceneFollowsTheRun) {
    SceneFacts facts;
    facts.livingHostiles = 4;
    facts.health = 100.0f;
    SynaScenePrompt p = scenePromptFor(facts);
    EXPECT_EQ(p.environment, "Norvastel industrial orbital service station");
    EXPECT_EQ(p.seedMix, 0x4B4453594E41ull);
    EXPECT_FLOAT_EQ(p.acousticSize, 22.0f);
    EXPECT_FLOAT_EQ(p.intensity, 0.2f);
    // Four hostiles at full health: 0.16 times 4 plus 0.08 gives 0.72.
    EXPECT_FLOAT_EQ(p.tension, 0.16f * 4 + 0.08f);
    EXPECT_TRUE(p.musicDirection.starts_with("tense dark"));

    // Health within 50..100 does not move the signature; below 50 it does.
    const std::uint64_t full = worldSignature(p);
    // Health of exactly 50 leaves tension, and with it the signature, unchanged.
    facts.health = 50.0f;
    EXPECT_EQ(worldSignature(scenePromptFor(facts)), full);
    facts.health = 49.9f;
    // Just under 50, tension rises by 0.18, from 0.72 to 0.90, and the signature changes with it.
    EXPECT_NEAR(scenePromptFor(facts).tension - p.tension, 0.18f, 1e-5f);
    EXPECT_NE(worldSignature(scenePromptFor(facts)), full);

    // The mood table, first match wins.
    const struct {
        int hostiles;
        float health;
        int restored;
        bool everythingDone;
        const char* start;
    } moods[] = {
        {0, 100.0f, 3, true, "resolved but restrained"},
        {2, 45.0f, 1, false, "dark restrained industrial"},
        {2, 45.0f, 2, false, "cautiously hopeful"},
        {3, 100.0f, 3, false, "tense dark"},
        {0, 44.0f, 3, false, "tense dark"},
    };
    for (const auto& m : moods) {
        SceneFacts f;
        f.livingHostiles = m.hostiles;
        f.health = m.health;
        f.restoredSystems = m.restored;
        // The chained assignment sets all three task flags to the same value.
        f.containmentVerified = f.batteryInstalled = f.filterReplaced = m.everythingDone;
        EXPECT_TRUE(std::string(musicDirectionFor(f)).starts_with(m.start)) << m.start;
    }
    SceneFacts failed;
    failed.restoredSystems = 3;
    failed.containmentVerified = failed.batteryInstalled = failed.filterReplaced = true;
    // A failed run with everything done is not given the resolved mood of the first table row; it
    // reads "cautiously hopeful" instead.
    failed.runFailed = true;
    EXPECT_TRUE(std::string(musicDirectionFor(failed)).starts_with("cautiously hopeful"));
}

TEST(SynaPrompts, RequestTablesHoldTheFixedSounds) {
    const auto& rows = footstepSoundRequests();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Row i serves surface i with seed 101 plus i; for example, row 4, the composite surface,
        // gets seed 105.
        EXPECT_EQ(rows[i].surface, i);
        EXPECT_EQ(rows[i].seed, 101 + i);
    }
    EXPECT_STREQ(rows[0].soundId, "syna.sfx.footstep.steel");
    EXPECT_STREQ(rows[4].soundId, "syna.sfx.footstep.composite");
    const auto& fixed = fixedSfxRequests();
    EXPECT_STREQ(fixed[0].soundId, "syna.sfx.jump");
    EXPECT_EQ(fixed[1].seed, 202u);
    EXPECT_EQ(fixed[2].priority, 40u);
    EXPECT_FLOAT_EQ(fixed[2].seconds, 1.65f);
}

}  // namespace
}  // namespace velmor
