#include "audio/syna/syna_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/temp_dir.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using coretest::TempDir;
using coretest::writeText;

std::vector<std::uint8_t> tinyWav() {
    const std::string text("RIFF\x04\0\0\0WAVE", 12);
    return {text.begin(), text.end()};
}

TEST(SynaCacheNames, SanitizeKeepsOnlySafeBytes) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"syna.sfx.footstep.steel", "syna.sfx.footstep.steel"},
        {"a b/c", "a_b_c"},
        {"Az09-_.", "Az09-_."},
        {"..\\x:y*\"", ".._x_y__"},
        {"\xC3\xA9t\xC3\xA9", "__t__"},  // UTF-8 bytes count one by one
        {std::string("a\0b", 3), "a_b"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitizeFileName(c.in), c.out) << c.in;
    EXPECT_EQ(cacheFileName("syna.sfx.jump", 42, 3), "syna.sfx.jump-42-3.wav");
    EXPECT_EQ(cacheFileName("x/y", 18446744073709551615ull, 0), "x_y-18446744073709551615-0.wav");
}

// Reference values from an independent implementation of the hash's rules.
TEST(SynaCacheHashes, MatchReferenceValuesAndRoundToMilliseconds) {
    EXPECT_EQ(cacheKeyHash("", 1, 1.0f), 16811103905252896043ull);
    EXPECT_EQ(cacheKeyHash("jump", 201, 0.65f), 4218066214205619158ull);
    EXPECT_EQ(cacheKeyHash("jump", 201, -1.0f), 83949591224528672ull);
    EXPECT_EQ(worldSignature(SynaScenePrompt{}), 13101373045766582047ull);

    EXPECT_NE(cacheKeyHash("p", 7, 0.65f), cacheKeyHash("p", 7, 0.651f));
    EXPECT_EQ(cacheKeyHash("p", 7, 0.6504f), cacheKeyHash("p", 7, 0.65f));
    EXPECT_EQ(cacheKeyHash("p", 7, 1e9f), cacheKeyHash("p", 7, 100000.0f));  // clamped before scaling
    EXPECT_NE(cacheKeyHash("p", 7, 0.65f), cacheKeyHash("p", 8, 0.65f));
    EXPECT_NE(cacheKeyHash("p", 7, 0.65f), cacheKeyHash("q", 7, 0.65f));
}

TEST(SynaCacheHashes, WorldSignatureMovesOnlyWithVisibleSteps) {
    const SynaScenePrompt base;
    const std::uint64_t h = worldSignature(base);
    auto with = [&base](auto change) {
        SynaScenePrompt p = base;
        change(p);
        return worldSignature(p);
    };
    EXPECT_EQ(with([](SynaScenePrompt& p) { p.acousticSize = 16.04f; }), h);
    EXPECT_NE(with([](SynaScenePrompt& p) { p.acousticSize = 16.1f; }), h);
    EXPECT_EQ(with([](SynaScenePrompt& p) { p.tension = 0.004f; }), h);
    EXPECT_NE(with([](SynaScenePrompt& p) { p.tension = 0.01f; }), h);
    EXPECT_NE(with([](SynaScenePrompt& p) { p.reactorOnline = 1; }), h);
    EXPECT_EQ(with([](SynaScenePrompt& p) { p.interior = 7; }), h);  // a flag folds in as 0 or 1
    EXPECT_NE(with([](SynaScenePrompt& p) { p.seedMix = 2; }), h);
    // Texts run together with nothing between them.
    EXPECT_EQ(with([](SynaScenePrompt& p) {
                  p.environment += "x";
                  p.biome = p.biome;
              }),
              with([](SynaScenePrompt& p) { p.biome = "x" + p.biome; }));
}

TEST(SynaCacheFiles, StoreWritesTheNamedFileAndFillsTheEvent) {
    TempDir dir;
    const fs::path cache = dir / "runtime" / "syna" / "cache";  // missing parents are created
    SynaJob job;
    job.soundId = "syna.sfx.jump";
    job.kind = SynaSoundKind::Jump;
    job.serial = 3;
    job.cacheHash = 42;
    SynaGenerationResult result;
    result.ok = 1;
    result.wav = tinyWav();
    SynaEvent event;
    ASSERT_TRUE(storeCachedWav(cache, job, result, event));
    EXPECT_EQ(event.wavPath, cache / "syna.sfx.jump-42-3.wav");
    EXPECT_EQ(event.soundId, "syna.sfx.jump");
    EXPECT_EQ(event.kind, SynaSoundKind::Jump);
    EXPECT_EQ(event.serial, 3u);
    EXPECT_EQ(event.cacheHash, 42u);
    EXPECT_EQ(coretest::readText(event.wavPath), std::string("RIFF\x04\0\0\0WAVE", 12));
    int files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(cache)) ++files;
    EXPECT_EQ(files, 1);  // no temporary left behind

    // Not a WAV, or not a success: nothing is written, and the failure names the file and why.
    job.serial = 4;
    const std::string file = (cache / "syna.sfx.jump-42-4.wav").string();
    for (auto bytes : {std::vector<std::uint8_t>{'R', 'I', 'F', 'F'}, std::vector<std::uint8_t>(12, 'x')}) {
        SynaGenerationResult bad = result;
        bad.wav = bytes;
        std::string failure;
        EXPECT_FALSE(storeCachedWav(cache, job, bad, event, &failure));
        EXPECT_EQ(failure, file + ": the generated sound is not a RIFF/WAVE file");
    }
    SynaGenerationResult failed = result;
    failed.ok = 0;
    EXPECT_FALSE(storeCachedWav(cache, job, failed, event));
    EXPECT_FALSE(fs::exists(file));

    // File steps that fail, without throwing: a cache directory that cannot be created (a file stands
    // in its way), and a directory where the file should go (the rename into place fails).
    writeText(dir / "blocked", "x");
    fs::create_directory(file);
    const struct {
        fs::path cacheDir;
        std::errc reason;
    } blocked[] = {
        {dir / "blocked" / "cache", std::errc::not_a_directory},
        {cache, std::errc::is_a_directory},
    };
    for (const auto& c : blocked) {
        std::string failure;
        EXPECT_FALSE(storeCachedWav(c.cacheDir, job, result, event, &failure));
        EXPECT_EQ(failure, (c.cacheDir / "syna.sfx.jump-42-4.wav").string() + ": " +
                               std::make_error_code(c.reason).message());
    }
}

TEST(SynaCacheFiles, LookupTakesTheNewestMatchingWav) {
    TempDir dir;
    EXPECT_FALSE(findCachedWav(dir / "missing", "syna.sfx.jump", 42));

    const auto put = [&dir](const std::string& name, int ageSeconds) {
        writeText(dir / name, "RIFF");
        fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
    };
    put("syna.sfx.jump-42-7.wav", 100);
    put("syna.sfx.jump-42-1.wav", 10);    // lower serial, written last: wins
    put("syna.sfx.jump-42-9.WAV", 0);     // extension compared exactly
    put("syna.sfx.jump-421-1.wav", 0);    // other hash
    put("syna.sfx.jump-42-8.wav.tmp", 0);  // a file still being written
    put("syna.sfx.jumpy-42-1.wav", 0);
    fs::create_directory(dir / "syna.sfx.jump-42-2.wav");  // not a regular file
    fs::create_directories(dir / "sub");
    put("sub/syna.sfx.jump-42-3.wav", 0);  // no recursion

    const auto found = findCachedWav(dir.path(), "syna.sfx.jump", 42);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->filename(), "syna.sfx.jump-42-1.wav");
    EXPECT_FALSE(findCachedWav(dir.path(), "syna.sfx.jump", 4));

    // The sound id is matched in its file-name form.
    put("a_b_c-5-1.wav", 0);
    EXPECT_TRUE(findCachedWav(dir.path(), "a b/c", 5));
}

}  // namespace
}  // namespace velmor
