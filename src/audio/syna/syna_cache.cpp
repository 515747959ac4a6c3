/*
 * Builds the cache keys and file names for generated sounds, and writes and finds the WAV files
 * stored under them. Both hashes run one FNV-style fold over their input: each byte is xored in,
 * then the state is multiplied by kHashPrime. The fold covers the cache tag, the request's text,
 * its numbers rounded to fixed steps and the inference step count, so equal requests give equal
 * keys across runs. storeCachedWav writes "<id>-<hash>-<serial>.wav", and findCachedWav matches on
 * the id and the hash only, taking the newest file of any serial.
 */
#include "audio/syna/syna_cache.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>

#include "platform/system/file_replace.h"

namespace velmor {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t kHashStart = 0x14650FB0739D0383ull;
constexpr std::uint64_t kHashPrime = 0x100000001B3ull;

struct Fnv {
    std::uint64_t h = kHashStart;
    void bytes(std::string_view text) {
        for (const char c : text) {
            h ^= static_cast<unsigned char>(c);
            h *= kHashPrime;
        }
    }
    // Feeds the value low byte first, one byte per step, so the key does not depend on the
    // machine's byte order.
    void u64(std::uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            h ^= (value >> (8 * i)) & 0xFFu;
            h *= kHashPrime;
        }
    }
    // Clamped, scaled and rounded half away from zero in single precision.
    void scaled(float value, float multiplier) {
        // NaN compares false everywhere; it is taken as 0 rather than folded in as garbage.
        const float clamped = std::isnan(value) ? 0.0f : std::clamp(value, -100000.0f, 100000.0f);
        // Example: an acoustic size of 16.25 times 10 is 162.5, which rounds to 163. Wetness
        // values of 0.501 and 0.504 both give 50, so changes below the step leave the hash
        // unchanged. The clamp keeps the product well inside int64, and a negative product is
        // folded as its two's-complement bits.
        const float product = clamped * multiplier;
        u64(static_cast<std::uint64_t>(static_cast<std::int64_t>(std::round(product))));
    }
};

bool isKeptByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

}  // namespace

// Replaces byte by byte and keeps the length: "door/open 1" becomes "door_open_1". Each byte of a
// multibyte UTF-8 character becomes its own '_', so distinct ids can share a file name.
std::string sanitizeFileName(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (!isKeptByte(static_cast<unsigned char>(c))) c = '_';
    return out;
}

std::uint64_t cacheKeyHash(std::string_view prompt, std::uint64_t seed, float seconds) {
    Fnv fnv;
    fnv.bytes(kSynaCacheTag);
    fnv.bytes(prompt);
    fnv.u64(seed);
    fnv.scaled(seconds, 1000.0f);
    fnv.u64(kSynaInferenceSteps);
    return fnv.h;
}

std::uint64_t worldSignature(const SynaScenePrompt& prompt) {
    Fnv fnv;
    fnv.bytes(kSynaCacheTag);
    for (const std::string* text : {&prompt.environment, &prompt.biome, &prompt.weather, &prompt.material,
                                    &prompt.ambienceDirection, &prompt.musicDirection})
        fnv.bytes(*text);
    fnv.scaled(prompt.acousticSize, 10.0f);
    fnv.scaled(prompt.wetness, 100.0f);
    fnv.scaled(prompt.intensity, 100.0f);
    fnv.scaled(prompt.tension, 100.0f);
    fnv.scaled(prompt.reservedLevel, 100.0f);
    // Any nonzero flag counts as on, so the values 1 and 2 hash alike.
    for (const std::uint8_t flag : {prompt.interior, prompt.reactorOnline, prompt.oxygenOnline,
                                    prompt.communicationsOnline, prompt.containmentSecure})
        fnv.u64(flag != 0 ? 1 : 0);
    fnv.u64(prompt.seedMix);
    fnv.u64(kSynaInferenceSteps);
    return fnv.h;
}

std::string cacheFileName(std::string_view soundId, std::uint64_t cacheHash, std::uint64_t serial) {
    // The hash and serial are written in decimal, which is the form findCachedWav's prefix builds.
    return sanitizeFileName(soundId) + "-" + std::to_string(cacheHash) + "-" + std::to_string(serial) + ".wav";
}

bool storeCachedWav(const fs::path& cacheDir, const SynaJob& job, const SynaGenerationResult& result,
                    SynaEvent& event, std::string* failure) {
    const fs::path finalPath = cacheDir / cacheFileName(job.soundId, job.cacheHash, job.serial);
    const auto fail = [&finalPath, failure](const std::string& reason) {
        if (failure != nullptr) *failure = finalPath.string() + ": " + reason;
        return false;
    };
    const std::vector<std::uint8_t>& wav = result.wav;
    if (result.ok == 0) return fail("the generation did not succeed");
    // Only the 12-byte RIFF/WAVE header is checked; everything after it is written as it came.
    if (wav.size() < 12 || std::memcmp(wav.data(), "RIFF", 4) != 0 || std::memcmp(wav.data() + 8, "WAVE", 4) != 0)
        return fail("the generated sound is not a RIFF/WAVE file");
    std::error_code error;
    fs::create_directories(cacheDir, error);
    if (error) return fail(error.message());
    // A unique temporary per write, flushed before the rename: two stores of one name never share
    // a half-written file, and a crash never leaves a truncated ".wav" that a lookup would pick.
    const std::string_view bytes(reinterpret_cast<const char*>(wav.data()), wav.size());
    if (!replaceFileContents(finalPath, bytes, &error)) return fail(error.message());
    // The event is filled only once the file is in place, so after any failure the caller's event
    // is left untouched.
    event.soundId = job.soundId;
    event.kind = job.kind;
    event.wavPath = finalPath;
    event.serial = job.serial;
    event.cacheHash = job.cacheHash;
    return true;
}

std::optional<fs::path> findCachedWav(const fs::path& dir, std::string_view soundId, std::uint64_t cacheHash) {
    std::error_code error;
    if (!fs::exists(dir, error) || error) return std::nullopt;
    const std::string prefix = sanitizeFileName(soundId) + "-" + std::to_string(cacheHash) + "-";
    fs::directory_iterator it(dir, error);
    if (error) return std::nullopt;
    std::optional<fs::path> best;
    fs::file_time_type bestTime{};
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        // An iteration error ends the scan but keeps the best file found so far.
        if (error) break;
        const fs::directory_entry& entry = *it;
        // The name tests first, on the path's own bytes: most entries of a large cache belong to
        // other sounds and are dismissed without a copy or a file-system call.
        const std::string_view full = entry.path().native();
        const std::size_t slash = full.rfind('/');
        const std::string_view name = slash == std::string_view::npos ? full : full.substr(slash + 1);
        // For the prefix "door_open-123-", a name like "door_open-123-7.wav" passes with any
        // serial, while other ids and hashes are skipped here.
        if (!name.starts_with(prefix) || !name.ends_with(".wav") || name.size() < prefix.size() + 4) continue;
        std::error_code entryError;
        if (!entry.is_regular_file(entryError) || entryError) continue;
        const fs::path& path = entry.path();
        const fs::file_time_type time = entry.last_write_time(entryError);
        if (entryError) continue;
        // Only a strictly newer time wins, so among files with equal times the first one listed
        // stays.
        if (!best || time > bestTime) {
            best = path;
            bestTime = time;
        }
    }
    return best;
}

}  // namespace velmor
