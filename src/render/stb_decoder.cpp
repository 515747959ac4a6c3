#include "render/stb_decoder.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

// Limits of a decoded image; the header is checked before any pixel memory is taken, so a few bytes
// claiming a huge picture cannot make the decoder reserve gigabytes. 16384 is the largest texture side
// Vulkan devices commonly take.
constexpr int kMaxDecodedImageSide = 16384;
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr long long kMaxDecodedImagePixels = 64ll * 1024 * 1024;  // 256 MiB as RGBA8
#else
// Fuzzing runs millions of inputs under sanitizers: the same refusal path, at a size each input decodes
// in milliseconds.
constexpr long long kMaxDecodedImagePixels = 256ll * 1024;
#endif

// Private to this file: no symbol clashes with the system's libstb, which tests and tools still use for
// writing images.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
// Zeroed allocations: some of this version's readers (PNM among them) hand back a truncated file's
// pixels without filling them, and a texture must never show whatever the heap held before.
#define STBI_MALLOC(size) std::calloc(1, (size))
#define STBI_REALLOC(pointer, size) std::realloc((pointer), (size))
#define STBI_FREE(pointer) std::free(pointer)
#define STBI_MAX_DIMENSIONS kMaxDecodedImageSide
#include <stb/stb_image.h>

namespace velmor::stb {
namespace {

const char* refusal = nullptr;

unsigned readU16be(const unsigned char* p) { return (unsigned{p[0]} << 8) | p[1]; }

// This stb_image version builds a JPEG Huffman table from 16 code counts without checking that they
// add up to at most 256 symbols, and writes past the table when they do not. Such a table is corrupt
// whatever else the file holds, so the file is refused before the decoder sees it.
bool jpegHasOversizedHuffmanTable(const unsigned char* data, std::size_t size) {
    // The decoder, like a marker reader, lets any number of 0xFF fill bytes come before the start marker.
    std::size_t at = 0;
    while (at < size && data[at] == 0xFF) ++at;
    if (at == 0 || at >= size || data[at] != 0xD8) return false;
    ++at;
    while (at + 1 < size) {
        if (data[at] != 0xFF) {
            ++at;  // entropy-coded data after a scan header: look for the next marker
            continue;
        }
        const unsigned marker = data[at + 1];
        if (marker == 0xFF || marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            at += marker == 0xFF ? 1 : 2;  // fill byte, stuffed zero, or a marker without a length
            continue;
        }
        if (marker == 0xD9 || at + 4 > size) return false;
        const std::size_t length = readU16be(data + at + 2);
        const std::size_t end = at + 2 + length;
        if (marker == 0xC4) {
            std::size_t table = at + 4;
            while (table < end && table < size) {
                // Past the end of the file the decoder reads zeros, so those counts are 0.
                unsigned symbols = 0;
                for (std::size_t i = 1; i <= 16 && table + i < size; ++i) symbols += data[table + i];
                if (symbols > 256) return true;
                table += 17 + symbols;
            }
        }
        at = end;
    }
    return false;
}

// What the decoder will make of a PNM header, read exactly as it reads it: blanks and '#' comments
// skipped, the file's last byte never a digit, the byte after the largest sample value consumed.
struct PnmHeader {
    bool numberOverflows = false;  // this version reads the numbers into an int unchecked
    bool sixteenBit = false;
    std::size_t dataStart = 0;
};

bool readPnmHeader(const unsigned char* data, std::size_t size, PnmHeader& header) {
    if (size < 2 || data[0] != 'P' || (data[1] != '5' && data[1] != '6')) return false;
    std::size_t at = 2;
    const auto atEnd = [&] { return at >= size; };
    const auto next = [&]() -> unsigned char { return at < size ? data[at++] : 0; };
    const auto blank = [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    unsigned char c = next();
    long long value = 0;
    for (int number = 0; number < 3; ++number) {  // width, height, largest sample value
        for (;;) {
            while (!atEnd() && blank(c)) c = next();
            if (atEnd() || c != '#') break;
            while (!atEnd() && c != '\n' && c != '\r') c = next();
        }
        value = 0;
        while (!atEnd() && c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            if (value > INT_MAX) {
                header.numberOverflows = true;
                return true;
            }
            c = next();
        }
    }
    header.sixteenBit = value > 255 && value <= 65535;
    header.dataStart = at;
    return true;
}

// 16-bit PNM samples are big-endian, and this version copies them into memory as they are, so every
// sample would read with its bytes swapped (the low byte as the high one). They are swapped here first.
void swapPnmSamples(std::vector<unsigned char>& bytes, std::size_t dataStart) {
    for (std::size_t i = dataStart; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
}

// This version grows its buffer for a PNG's compressed data to a data chunk's declared length before
// reading it, so a few bytes declaring a 2 GiB chunk take 2 GiB, only to fail for lack of data. Such a
// file is refused with the decoder's own reason before it sees it.
bool pngDataChunkOverrunsFile(const unsigned char* data, std::size_t size) {
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 || std::memcmp(data, kSignature, 8) != 0) return false;
    std::uint64_t at = 8;
    while (at + 8 <= size) {
        const std::uint64_t length = (std::uint64_t{data[at]} << 24) | (std::uint64_t{data[at + 1]} << 16) |
                                     (std::uint64_t{data[at + 2]} << 8) | data[at + 3];
        const unsigned char* type = data + at + 4;
        if (std::memcmp(type, "IDAT", 4) == 0 && length > size - at - 8) return true;
        if (std::memcmp(type, "IEND", 4) == 0) return false;
        at += 12 + length;  // length, type, data, CRC
    }
    return false;
}

// This version's BMP reader keeps the palette in an uninitialised array and reads as many entries as the
// file holds, so a damaged 1-, 4- or 8-bit file whose pixels use indexes past a short palette would show
// whatever the stack held. The palette is completed here with black entries (and the pixel offset
// moved by as many bytes), so every index reads a defined colour; files with full palettes are untouched.
// A pixel offset inside the header gives the decoder a negative palette size, which it takes as none at
// all: such a file is refused (true).
bool completeBmpPalette(std::vector<unsigned char>& bytes) {
    const auto u16 = [&](std::size_t at) { return unsigned{bytes[at]} | (unsigned{bytes[at + 1]} << 8); };
    const auto u32 = [&](std::size_t at) { return std::uint32_t{u16(at)} | (std::uint32_t{u16(at + 2)} << 16); };
    if (bytes.size() < 30 || bytes[0] != 'B' || bytes[1] != 'M') return false;
    const std::uint32_t offset = u32(10);
    const std::uint32_t headerSize = u32(14);
    const bool core = headerSize == 12;  // the oldest header: 3-byte palette entries
    if (!core && headerSize != 40 && headerSize != 56 && headerSize != 108 && headerSize != 124) return false;
    const unsigned bitsPerPixel = u16(core ? 24 : 28);
    if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8) return false;
    // The decoder's own palette size rule, including its quirk for the oldest header.
    const long long available = core ? (static_cast<long long>(offset) - 38) / 3
                                     : (static_cast<long long>(offset) - 14 - headerSize) >> 2;
    const long long full = 1ll << bitsPerPixel;
    if (available < 0) return true;
    if (available == 0 || available >= full) return false;
    const std::size_t entryBytes = core ? 3 : 4;
    const std::size_t missing = static_cast<std::size_t>(full - available) * entryBytes;
    if (static_cast<long long>(offset) + static_cast<long long>(missing) > INT_MAX) return false;
    const std::size_t paletteEnd = 14 + headerSize + static_cast<std::size_t>(available) * entryBytes;
    if (paletteEnd > bytes.size()) return false;  // the decoder reads zeros past the end anyway
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(paletteEnd), missing, 0);
    const std::uint32_t moved = offset + static_cast<std::uint32_t>(missing);
    for (int b = 0; b < 4; ++b) bytes[10 + b] = static_cast<unsigned char>(moved >> (8 * b));
    return false;
}

// Radiance files are decoded through a reader that hands out zeros past the end of the file. This
// stb_image version reads an uncompressed pixel of such a file into a four-byte buffer on its stack and
// converts it whether or not the file still held those bytes, so a truncated file showed whatever the
// stack held before (and a different picture on every decode). With the zeros, the missing pixels are
// black, as the other readers' missing pixels are.
bool isRadianceFile(const std::vector<unsigned char>& bytes) {
    const auto startsWith = [&bytes](const char* magic) {
        const std::size_t n = std::strlen(magic);
        return bytes.size() >= n && std::memcmp(bytes.data(), magic, n) == 0;
    };
    return startsWith("#?RADIANCE\n") || startsWith("#?RGBE\n");
}

struct ZeroPaddedReader {
    const std::vector<unsigned char>* bytes;
    std::size_t at = 0;

    static int read(void* user, char* out, int size) {
        auto& self = *static_cast<ZeroPaddedReader*>(user);
        const std::size_t wanted = size > 0 ? static_cast<std::size_t>(size) : 0;
        const std::size_t n = std::min(wanted, self.bytes->size() - self.at);
        std::memcpy(out, self.bytes->data() + self.at, n);
        std::memset(out + n, 0, wanted - n);
        self.at += n;
        return static_cast<int>(n);
    }
    static void skip(void* user, int n) {
        auto& self = *static_cast<ZeroPaddedReader*>(user);
        if (n < 0) {
            self.at -= std::min(self.at, static_cast<std::size_t>(-static_cast<long long>(n)));
        } else {
            self.at += std::min(self.bytes->size() - self.at, static_cast<std::size_t>(n));
        }
    }
    static int eof(void* user) {
        const auto& self = *static_cast<ZeroPaddedReader*>(user);
        return self.at >= self.bytes->size() ? 1 : 0;
    }
};

}  // namespace

void setFlipVerticallyOnLoad(bool flip) { stbi_set_flip_vertically_on_load(flip ? 1 : 0); }

unsigned char* loadFromFile(std::FILE* file, int* width, int* height, int* channelsInFile, int desiredChannels) {
    refusal = nullptr;
    std::vector<unsigned char> bytes;
    unsigned char chunk[1 << 16];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof(chunk), file)) > 0;) {
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
            refusal = "file too large";
            return nullptr;
        }
    }
    if (std::ferror(file)) {
        refusal = "can't read file";
        return nullptr;
    }
    if (jpegHasOversizedHuffmanTable(bytes.data(), bytes.size())) {
        refusal = "bad DHT header";
        return nullptr;
    }
    if (pngDataChunkOverrunsFile(bytes.data(), bytes.size())) {
        refusal = "outofdata";
        return nullptr;
    }
    if (PnmHeader pnm; readPnmHeader(bytes.data(), bytes.size(), pnm)) {
        if (pnm.numberOverflows) {
            refusal = "too large";
            return nullptr;
        }
        if (pnm.sixteenBit) swapPnmSamples(bytes, pnm.dataStart);
    }
    if (completeBmpPalette(bytes)) {
        refusal = "invalid";
        return nullptr;
    }
    int infoWidth = 0;
    int infoHeight = 0;
    int infoChannels = 0;
    if (stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &infoWidth, &infoHeight, &infoChannels) &&
        (infoWidth > kMaxDecodedImageSide || infoHeight > kMaxDecodedImageSide ||
         static_cast<long long>(infoWidth) * infoHeight > kMaxDecodedImagePixels)) {
        refusal = "too large";
        return nullptr;
    }
    if (isRadianceFile(bytes)) {
        ZeroPaddedReader reader{&bytes};
        const stbi_io_callbacks callbacks{&ZeroPaddedReader::read, &ZeroPaddedReader::skip, &ZeroPaddedReader::eof};
        return stbi_load_from_callbacks(&callbacks, &reader, width, height, channelsInFile, desiredChannels);
    }
    return stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), width, height, channelsInFile,
                                 desiredChannels);
}

const char* failureReason() { return refusal != nullptr ? refusal : stbi_failure_reason(); }

void imageFree(void* pixels) { stbi_image_free(pixels); }

}  // namespace velmor::stb
