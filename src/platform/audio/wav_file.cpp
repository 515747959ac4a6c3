#include "platform/audio/wav_file.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/audio/sdl_audio_format.h"

namespace velmor::platform {

namespace {

// SDL 2.26's resampling stream keeps back up to about 512 trailing input frames on flush, and with
// exactly 512 behind them the last real frame can still be lost; 1024 frames of silence push every real
// frame out, and the result is trimmed to the exact length after.
constexpr int kFlushPaddingFrames = 1024;

bool fromSdlFormat(SDL_AudioFormat format, AudioSampleFormat& out) {
    switch (format) {
        case AUDIO_U8: out = AudioSampleFormat::U8; return true;
        case AUDIO_S16LSB: out = AudioSampleFormat::S16; return true;
        case AUDIO_S32LSB: out = AudioSampleFormat::S32; return true;
        case AUDIO_F32LSB: out = AudioSampleFormat::F32; return true;
        default: return false;
    }
}

// The whole file, so that SDL decodes from memory whose size it cannot be lied to about.
bool readWholeFile(const std::string& path, std::vector<std::uint8_t>& file, std::string& error) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        error = "Couldn't open " + path;
        return false;
    }
    std::uint8_t chunk[1 << 16];
    bool ok = true;
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof(chunk), in)) > 0;) {
        if (file.size() + n > kMaxWavFileBytes) {
            error = "WAV file too large";
            ok = false;
            break;
        }
        file.insert(file.end(), chunk, chunk + n);
    }
    if (ok && std::ferror(in)) {
        error = "Couldn't read " + path;
        ok = false;
    }
    std::fclose(in);
    return ok;
}

std::uint32_t readU32le(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// SDL 2.26 allocates a chunk's declared length before it reads it, so four bytes of a damaged header
// could ask for 4 GiB. A chunk that claims more than the file still holds is cut to what it holds:
// SDL then reads the same bytes it would have found, and a truncated file loads as before.
void limitChunksToFile(std::vector<std::uint8_t>& file) {
    constexpr std::size_t kChunkHeaderBytes = 8;  // id, length
    // Chunks follow "RIFF", its size and "WAVE"; SDL also takes a file that starts at "WAVE".
    std::size_t at = 0;
    if (file.size() >= 12 && std::memcmp(file.data(), "RIFF", 4) == 0) {
        at = 12;
    } else if (file.size() >= 4 && std::memcmp(file.data(), "WAVE", 4) == 0) {
        at = 4;
    } else {
        return;
    }
    while (at + kChunkHeaderBytes <= file.size()) {
        const std::size_t left = file.size() - at - kChunkHeaderBytes;
        std::size_t length = readU32le(file.data() + at + 4);
        if (length > left) {
            length = left;
            for (int b = 0; b < 4; ++b) file[at + 4 + b] = static_cast<std::uint8_t>(length >> (8 * b));
        }
        at += kChunkHeaderBytes + length;
        at += at & 1;  // chunks start on even offsets
    }
}

bool validSpec(const AudioSpec& audioSpec) {
    return audioSampleBytes(audioSpec.format) > 0 && audioSpec.channels >= 1 && audioSpec.channels <= 8 &&
           audioSpec.freq > 0 && audioSpec.freq <= kMaxAudioSampleRate;
}

}  // namespace

bool loadWav(const std::string& path, AudioSpec& audioSpec, std::vector<std::uint8_t>& bytes, std::string& error) {
    std::vector<std::uint8_t> file;
    if (!readWholeFile(path, file, error)) return false;
    limitChunksToFile(file);
    SDL_RWops* source = SDL_RWFromConstMem(file.data(), static_cast<int>(file.size()));
    SDL_AudioSpec loaded{};
    Uint8* buffer = nullptr;
    Uint32 length = 0;
    if (source == nullptr || SDL_LoadWAV_RW(source, 1, &loaded, &buffer, &length) == nullptr) {
        const char* text = SDL_GetError();
        error = text != nullptr ? text : "";
        return false;
    }
    AudioSampleFormat format{};
    if (!fromSdlFormat(loaded.format, format)) {
        SDL_FreeWAV(buffer);
        error = "Unsupported WAV sample format";
        return false;
    }
    audioSpec.format = format;
    audioSpec.channels = loaded.channels;
    audioSpec.freq = loaded.freq;
    bytes.assign(buffer, buffer + length);
    SDL_FreeWAV(buffer);
    return true;
}

bool convertAudioSamples(const AudioSpec& src, const std::vector<std::uint8_t>& input, const AudioSpec& dst,
                         std::vector<std::uint8_t>& output, std::string& error) {
    output.clear();
    if (!validSpec(src) || !validSpec(dst)) {
        error = "Invalid audio format";
        return false;
    }
    const std::size_t srcFrameBytes = static_cast<std::size_t>(audioSampleBytes(src.format)) * src.channels;
    const std::size_t dstFrameBytes = static_cast<std::size_t>(audioSampleBytes(dst.format)) * dst.channels;
    const std::uint64_t inputFrames = input.size() / srcFrameBytes;
    const std::uint64_t expectedFrames =
        inputFrames * static_cast<std::uint64_t>(dst.freq) / static_cast<std::uint64_t>(src.freq);
    if (inputFrames == 0 || expectedFrames == 0) {
        error = "No audio samples to convert";
        return false;
    }
    // SDL2 takes its put lengths as int; and a few seconds of source at a tiny rate must not grow into
    // gigabytes at the device rate.
    if (input.size() > static_cast<std::size_t>(INT32_MAX) / 2 ||
        expectedFrames * dstFrameBytes > static_cast<std::uint64_t>(kMaxConvertedAudioBytes)) {
        error = "Audio data too large";
        return false;
    }

    SDL_AudioStream* stream = SDL_NewAudioStream(toSdlFormat(src.format), static_cast<Uint8>(src.channels),
                                                 src.freq, toSdlFormat(dst.format),
                                                 static_cast<Uint8>(dst.channels), dst.freq);
    if (stream == nullptr) {
        const char* text = SDL_GetError();
        error = text != nullptr ? text : "";
        return false;
    }
    const std::vector<std::uint8_t> padding(kFlushPaddingFrames * srcFrameBytes,
                                            src.format == AudioSampleFormat::U8 ? 0x80 : 0x00);
    const int inputBytes = static_cast<int>(inputFrames * srcFrameBytes);
    bool ok = SDL_AudioStreamPut(stream, input.data(), inputBytes) == 0 &&
              SDL_AudioStreamPut(stream, padding.data(), static_cast<int>(padding.size())) == 0 &&
              SDL_AudioStreamFlush(stream) == 0;
    if (ok) {
        const int available = SDL_AudioStreamAvailable(stream);
        output.resize(static_cast<std::size_t>(std::max(available, 0)));
        const int got = available > 0 ? SDL_AudioStreamGet(stream, output.data(), available) : 0;
        ok = got >= 0;
        output.resize(ok ? static_cast<std::size_t>(got) : 0);
    }
    if (!ok) {
        const char* text = SDL_GetError();
        error = text != nullptr ? text : "";
        output.clear();
        SDL_FreeAudioStream(stream);
        return false;
    }
    SDL_FreeAudioStream(stream);

    const std::size_t producedFrames = output.size() / dstFrameBytes;
    output.resize(std::min<std::size_t>(producedFrames, expectedFrames) * dstFrameBytes);
    if (output.empty()) {
        error = "Audio conversion produced no samples";
        return false;
    }
    return true;
}

}  // namespace velmor::platform
