/*
 * Captures an X window into an RGB Picture for tests. captureWindow has xwd dump the window with
 * the given title into a temporary file named after the process, reads the file back and deletes
 * it. It then decodes the header and 32-bit pixels with bigEndian and maskShift. Every failure
 * (xwd error, short file, other pixel depth, truncated data) returns a Picture with width and
 * height 0 and no pixels.
 */
#pragma once

// Reads a window back through the X server: xwd (x11-apps) writes it by its title, and the 24/32-bit
// ZPixmap it writes is decoded here. Only for tests under the virtual X server.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace velmor {

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
    // Uses the Rec. 709 weights scaled by 10000 in integer arithmetic. Pure white (255, 255, 255)
    // gives 10000 * 255 / 10000 = 255.
    int luminance() const { return (2126 * r + 7152 * g + 722 * b) / 10000; }
};

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;
    // Pixels are row-major with no bounds check. y is widened to size_t before the multiply.
    const Rgb& at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Needs at + 3 < d.size(). Bytes 00 00 01 02 give 258.
inline uint32_t bigEndian(const std::vector<uint8_t>& d, size_t at) {
    return (uint32_t{d[at]} << 24) | (uint32_t{d[at + 1]} << 16) | (uint32_t{d[at + 2]} << 8) | d[at + 3];
}

// Counts trailing zero bits, so a masked channel can be shifted down to bit 0. A mask of
// 0x00ff0000 gives 16. A zero mask returns 0 instead of looping.
inline int maskShift(uint32_t mask) {
    int shift = 0;
    while (mask && !(mask & 1u)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Captures the window by its title with xwd and decodes the 24/32-bit ZPixmap it writes.
inline Picture captureWindow(const std::string& title) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("velmor_readback_" + std::to_string(::getpid()) + ".xwd");
    const std::string command = std::string("xwd -silent -name '") + title + "' -out '" + file.string() + "'";
    Picture picture;
    if (std::system(command.c_str()) != 0) return picture;
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file is removed before any decoding, so early returns leave nothing behind.
    std::filesystem::remove(file);
    // Every header field read below lies within the first 80 bytes.
    if (d.size() < 100) return picture;
    const uint32_t headerSize = bigEndian(d, 0);
    const uint32_t width = bigEndian(d, 16);
    const uint32_t height = bigEndian(d, 20);
    const uint32_t byteOrder = bigEndian(d, 28);
    const uint32_t bitsPerPixel = bigEndian(d, 44);
    const uint32_t bytesPerLine = bigEndian(d, 48);
    const uint32_t redMask = bigEndian(d, 56);
    const uint32_t greenMask = bigEndian(d, 60);
    const uint32_t blueMask = bigEndian(d, 64);
    const uint32_t colours = bigEndian(d, 76);
    // Pixel data follows the header and a colour map of 12-byte entries. A 100-byte header with no
    // colours starts at 100.
    const size_t start = headerSize + size_t{colours} * 12;
    // The size check guarantees every row's bytes exist before the loop indexes them.
    if (bitsPerPixel != 32 || d.size() < start + size_t{bytesPerLine} * height) return picture;
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const size_t at = start + size_t{y} * bytesPerLine + size_t{x} * 4;
            // A byte order of 0 means the least significant byte comes first.
            const uint32_t v = byteOrder == 0 ? (uint32_t{d[at]} | (uint32_t{d[at + 1]} << 8) |
                                                 (uint32_t{d[at + 2]} << 16) | (uint32_t{d[at + 3]} << 24))
                                              : bigEndian(d, at);
            // For v = 0x00336699 and a red mask of 0x00ff0000, red is 0x33 = 51.
            picture.pixels.push_back({static_cast<int>((v & redMask) >> maskShift(redMask)),
                                      static_cast<int>((v & greenMask) >> maskShift(greenMask)),
                                      static_cast<int>((v & blueMask) >> maskShift(blueMask))});
        }
    }
    return picture;
}

}  // namespace velmor
