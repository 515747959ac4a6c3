// WAV extraction from worker replies and the cut to length. The first four bytes are the length in
// seconds as a float; the rest is the reply body.

#include <cstdlib>
#include <cstring>

#include "audio/syna/worker_wav.h"
#include "fuzz/fuzz_target.h"
#include "worker_double.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    float seconds = 0;
    std::memcpy(&seconds, data, 4);
    const std::vector<std::uint8_t> body(data + 4, data + size);

    const auto wav = velmor::extractWav(body);
    if (velmor::extractWav(std::vector<std::uint8_t>(body)) != wav) std::abort();  // in place, same file
    if (wav) {
        if (wav->size() > body.size() || wav->size() < 12) std::abort();
        if (velmor::readU32LE(*wav, 4) + std::uint64_t{8} != wav->size()) std::abort();
    }
    const std::vector<std::uint8_t>& input = wav ? *wav : body;
    const std::vector<std::uint8_t> cut = velmor::trimWavToDuration(input, seconds);
    if (cut.size() > input.size()) std::abort();
    if (cut != input) {
        // A cut file is shorter, begins like the original and states its new length.
        if (cut.size() >= input.size() || !std::equal(cut.begin(), cut.begin() + 4, input.begin())) std::abort();
        if (velmor::readU32LE(cut, 4) + std::uint64_t{8} != cut.size()) std::abort();
        if (wav && !velmor::extractWav(cut)) std::abort();
    }
    return 0;
}

std::vector<std::string> velmor::fuzz::seeds() {
    auto withSeconds = [](float seconds, const std::string& body) {
        std::string out(4, '\0');
        std::memcpy(out.data(), &seconds, 4);
        return out + body;
    };
    const std::vector<std::uint8_t> wav = velmor::tools::synthesiseWav(0.02f, 11);
    const std::string file(wav.begin(), wav.end());
    return {
        withSeconds(0.01f, file),
        withSeconds(0.5f, file),
        withSeconds(0.005f, velmor::tools::multipartWrap(wav, "b")),
        withSeconds(0.01f, "RIFF\x04\x00\x00\x00WAVE"),
        withSeconds(0.01f, file.substr(0, file.size() / 2)),
    };
}
