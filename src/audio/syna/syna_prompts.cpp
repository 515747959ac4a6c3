/*
 * Turns the run's state into what the generated-audio worker is asked for: fixed tables of
 * footstep and sound-effect requests, a scene prompt derived from SceneFacts, and the caption
 * texts for effects, ambience and music. scenePromptFor picks its music direction through
 * musicDirectionFor and scales intensity and tension from the facts. The three build functions
 * each wrap game-authored text in a fixed frame with hard constraints, and the ambience and music
 * builders print numeric fields through fixed and unit so that every value appears in a set
 * format.
 */
#include "audio/syna/syna_prompts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velmor {
namespace {

// The letters KDSYNA, most significant byte first.
constexpr std::uint64_t kSceneSeedMix = 0x4B4453594E41ull;

// Formats with a runtime precision, so a 22.0f acoustic size at one decimal becomes "22.0" and a
// 0.4f intensity at two becomes "0.40".
std::string fixed(float value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(value));
    return text;
}

// Keeps printed ratios inside 0..1: a NaN becomes 0, and 1.3f prints as 1.00 once fixed formats
// it. The SynaScenePrompt fields themselves are left unclamped.
float unit(float value) { return std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f); }
// Any nonzero flag reads as online, not just 1.
const char* onlineText(std::uint8_t flag) { return flag != 0 ? "online" : "offline"; }

}  // namespace

// Built once on first call as a function-local static, so callers may keep the reference. Each
// row's surface equals its array index, 0..4, and the seeds run 101..105, so every surface gets
// its own repeatable generation.
const std::array<FootstepSoundRequest, 5>& footstepSoundRequests() {
    static const std::array<FootstepSoundRequest, 5> rows = {{
        {0, "syna.sfx.footstep.steel",
         "heavy maintenance boot stepping once on solid steel plate inside an industrial orbital station corridor; "
         "firm heel impact, short dense metallic plate resonance",
         101},
        {1, "syna.sfx.footstep.grating",
         "heavy maintenance boot stepping once on open industrial metal grating; crisp grid contact, slight hollow "
         "metallic ring underneath",
         102},
        {2, "syna.sfx.footstep.concrete",
         "heavy maintenance boot stepping once on dry rough concrete service flooring; hard dull impact, tiny grit "
         "texture, short room reflection",
         103},
        {3, "syna.sfx.footstep.rubber",
         "heavy maintenance boot stepping once on thick rubberized anti-slip industrial flooring; muted compact "
         "thump, almost no ringing",
         104},
        {4, "syna.sfx.footstep.composite",
         "heavy maintenance boot stepping once on rigid spacecraft composite floor panel; controlled hard "
         "polymer-metallic knock with short restrained resonance",
         105},
    }};
    return rows;
}

// The lengths all lie inside the sound-effect range 0.2..3.0 that clampedSeconds applies, so they
// pass unchanged. Jump 0.65 and landing 0.9 fall below the 1.28 floor and are generated at 1.28,
// then trimmed back. Mission complete at 1.65 is sent as is.
const std::array<SfxSoundRequest, 3>& fixedSfxRequests() {
    static const std::array<SfxSoundRequest, 3> rows = {{
        {kJumpSoundId, SynaSoundKind::Jump,
         "armored maintenance boot pushing off once from a solid steel station floor, brief cloth and equipment "
         "movement",
         0.65f, 201, kJumpLandPriority},
        {kLandSoundId, SynaSoundKind::Landing,
         "two heavy maintenance boots making one solid landing impact on steel deck after a short jump, short "
         "industrial room resonance",
         0.9f, 202, kJumpLandPriority},
        {kMissionCompleteSoundId, SynaSoundKind::MissionSuccess,
         "station restoration confirmed: one concise futuristic success cue built from a clean power-online "
         "accent, restrained electronic confirmation tone and subtle machinery resonance",
         1.65f, 401, kMissionCompletePriority},
    }};
    return rows;
}

// Checked in order. The mission-complete text needs every condition at once: no failure, three or
// more systems restored, containment verified, no living hostiles, battery installed and filter
// replaced. Missing any one of them falls through to the mood checks below.
const char* musicDirectionFor(const SceneFacts& facts) {
    const bool complete = !facts.runFailed && facts.restoredSystems >= 3 && facts.containmentVerified &&
                          facts.livingHostiles == 0 && facts.batteryInstalled && facts.filterReplaced;
    if (complete)
        return "resolved but restrained industrial sci-fi mission-complete underscore, calm relief after danger, "
               "slow evolving synth pads and subtle mechanical tonal texture";
    // Fewer than three hostiles and health of at least 45 count as calm. A NaN health fails the
    // comparison and gets the tense text.
    if (facts.livingHostiles < 3 && facts.health >= 45.0f) {
        if (facts.restoredSystems < 2)
            return "dark restrained industrial sci-fi exploration score, abandoned orbital station, sparse evolving "
                   "synth texture, uneasy but not combat music";
        return "cautiously hopeful industrial sci-fi exploration underscore, restored systems coming online, "
               "restrained harmonic movement, slow evolving texture";
    }
    return "tense dark industrial sci-fi gameplay underscore, sparse low pulses and evolving drones, danger nearby, "
           "no heroic melody, leave space for footsteps and combat SFX";
}

// Only the music direction, intensity, tension and the three online flags depend on the facts;
// every other field is a fixed text or number. Interior and wetness are not set here, so they keep
// the type's defaults.
SynaScenePrompt scenePromptFor(const SceneFacts& facts) {
    SynaScenePrompt prompt;
    prompt.environment = "Norvastel industrial orbital service station";
    prompt.biome = "sealed metallic facility interior";
    prompt.weather = "none, controlled life-support atmosphere";
    prompt.material = "steel station structure, machinery, ducts and containment hardware";
    prompt.ambienceDirection =
        "cold believable orbital service-station atmosphere: ventilation air, distant machinery, transformer hum, "
        "occasional restrained metal stress and electrical room tone; environmental sound design only";
    prompt.musicDirection = musicDirectionFor(facts);
    prompt.acousticSize = 22.0f;
    // Rises 0.1 per restored system from a base of 0.2: two systems give 0.4 and three give 0.5.
    // The clamp only matters for counts outside 0..3.
    prompt.intensity = std::clamp(0.1f * static_cast<float>(facts.restoredSystems) + 0.2f, 0.0f, 1.0f);
    // 0.16 per living hostile plus 0.08, plus 0.18 when health is below 50. Two hostiles at health
    // 40 give 0.32 + 0.08 + 0.18 = 0.58. Six hostiles already sum to 1.04, which is clamped to
    // 1.0.
    prompt.tension = std::clamp(
        0.16f * static_cast<float>(facts.livingHostiles) + 0.08f + (facts.health < 50.0f ? 0.18f : 0.0f), 0.0f,
        1.0f);
    prompt.reactorOnline = facts.reactorOnline ? 1 : 0;
    prompt.oxygenOnline = facts.oxygenOnline ? 1 : 0;
    prompt.communicationsOnline = facts.communicationsOnline ? 1 : 0;
    // Set to secure regardless of facts.containmentVerified, so the ambience prompt always reports
    // containment as secure.
    prompt.containmentSecure = 1;
    prompt.seedMix = kSceneSeedMix;
    return prompt;
}

// The caption always opens with the request text and ends with the negative constraints. Only
// sound-effect kinds get a category sentence in between.
std::string buildSfxPrompt(SynaSoundKind kind, std::string_view requestText) {
    static constexpr const char* kCategory[] = {
        "Foley category: one isolated footstep impact. A single transient event with short natural material "
        "resonance. ",
        "Foley category: one isolated jump/push-off event. Short body/equipment movement and surface contact only. ",
        "Foley category: one isolated landing impact. One short physical impact with appropriate floor resonance. ",
        "Game UI/world interaction category: one short mechanical/electronic action cue. ",
        "Game event category: a very short mission-success confirmation sting, concise and functional, not a song "
        "or musical passage. ",
        "Game alarm category: functional warning sound design, not musical accompaniment. ",
        "Creature Foley/vocalization category: isolated game creature sound, no language and no musical backing. ",
        "Weapon Foley category: isolated weapon/mechanical transient, no musical backing. ",
        "Foley/sound-design category: one isolated game event. ",
    };
    std::string prompt = "GAME SOUND EFFECT ONLY. Exact game-authored request: ";
    prompt += requestText;
    prompt += ". ";
    const auto index = static_cast<unsigned>(kind);
    // kCategory's nine entries follow the enum from Footstep (2) to GenericEvent (10), so index 2
    // picks entry 0 and Interaction (5) picks entry 3. Ambience (0) and Music (1) get no category
    // sentence, and so does any value above 10.
    if (index >= 2 && index <= 10) prompt += kCategory[index - 2];
    prompt +=
        "HARD NEGATIVE CONSTRAINTS: no music bed, no beat, no rhythm section, no melody, no chord progression, no "
        "singing, no vocals, no spoken words, no jingle, no intro, no outro. Produce only the requested isolated "
        "game sound with silence/room tail outside the event.";
    return prompt;
}

// Lists the world context as key=value pairs between the game's direction and the fixed
// requirements. The three ratios go through unit, so they print in 0.00..1.00 even when the prompt
// holds values outside that range.
std::string buildAmbiencePrompt(const SynaScenePrompt& p) {
    std::string text = "GAME-AUTHORED ENVIRONMENTAL AMBIENCE. Creative direction from game: ";
    text += p.ambienceDirection;
    text += ". World context: environment=" + p.environment;
    text += ", biome=" + p.biome;
    text += ", dominant material=" + p.material;
    text += ", weather=" + p.weather;
    // The std::string wrapper is needed because adding a literal to a const char* result would not
    // concatenate.
    text += std::string(", acoustic space=") + (p.interior != 0 ? "interior" : "exterior");
    text += " about " + fixed(p.acousticSize, 1) + " meters";
    text += std::string(", reactor=") + onlineText(p.reactorOnline);
    text += std::string(", oxygen=") + onlineText(p.oxygenOnline);
    text += std::string(", communications=") + onlineText(p.communicationsOnline);
    text += std::string(", containment=") + (p.containmentSecure != 0 ? "secure" : "unstable");
    text += ", intensity=" + fixed(unit(p.intensity), 2);
    text += ", wetness=" + fixed(unit(p.wetness), 2);
    text += ", tension=" + fixed(unit(p.tension), 2);
    text +=
        ". REQUIREMENTS: environmental soundscape only; no song structure; no melody; no beat; no drums; no vocals; "
        "no spoken voice; no musical chord progression. Use natural machinery, ventilation, electrical resonance, "
        "room tone and material reflections appropriate to the supplied world. Long evolving texture with no "
        "obvious five-second repetition, clean loop-compatible beginning and ending.";
    return text;
}

// Shares the world text with the ambience prompt but omits material, weather, acoustic space and
// containment.
std::string buildMusicPrompt(const SynaScenePrompt& p) {
    std::string text = "GAME-AUTHORED ADAPTIVE INSTRUMENTAL SCORE. Creative direction from game: ";
    text += p.musicDirection;
    text += ". World context: " + p.environment;
    text += ", " + p.biome;
    // The scene's tension is sent under the name threat.
    text += ", threat=" + fixed(unit(p.tension), 2);
    text += ", intensity=" + fixed(unit(p.intensity), 2);
    text += std::string(", reactor=") + onlineText(p.reactorOnline);
    text += std::string(", life-support=") + onlineText(p.oxygenOnline);
    text += std::string(", communications=") + onlineText(p.communicationsOnline);
    text +=
        ". Instrumental game soundtrack only, no vocals, no spoken words. Slow evolving arrangement, restrained "
        "dynamics, cinematic industrial sci-fi atmosphere, no abrupt intro or ending, avoid catchy pop-song "
        "structure, designed to sit under gameplay and loop with a long variation cycle.";
    return text;
}

}  // namespace velmor
