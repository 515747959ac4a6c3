// Generates the nine base-colour textures of the station's materials as tileable 512 x 512 RGBA
// PNGs: material_textures <output directory>. Every pattern repeats exactly across the image
// edges (all periods divide the image size), and each image's mean colour equals the material's
// reference colour, so a textured surface keeps the brightness the level was lit for.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBIW_WINDOWS_UTF8
#include <stb/stb_image_write.h>

namespace {

// This is the side of every square image; noise periods and panel sizes are chosen to divide it.
constexpr int kSize = 512;

struct Color {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
};

Color operator*(Color c, float s) { return {c.r * s, c.g * s, c.b * s}; }
Color operator+(Color a, Color b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
// t = 0 returns a and t = 1 returns b; values outside 0..1 extrapolate.
Color mix(Color a, Color b, float t) { return a * (1.0f - t) + b * t; }

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
// Hermite ease from 0 at e0 to 1 at e1, clamped outside that range. The midpoint gives 0.5.
float smoothstep(float e0, float e1, float x) {
    const float t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3.0f - 2.0f * t);
}
// Modulo that stays non-negative: wrap(-1, 32) = 31, where plain % would give -1.
int wrap(int v, int period) { return ((v % period) + period) % period; }

// A deterministic integer mix, so the same coordinates and seed always give the same value and
// every run writes identical images.
uint32_t hash(uint32_t x, uint32_t y, uint32_t seed) {
    uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}
// Keeps the low 24 bits, which a float represents exactly, and divides by 2^24 - 1, so the result
// lies in 0..1 inclusive.
float hash01(int x, int y, uint32_t seed) {
    return static_cast<float>(hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y), seed) & 0xffffffu) /
           16777215.0f;
}

// Value noise on a lattice that repeats every `period` cells across the image.
float periodicNoise(float x, float y, int period, uint32_t seed) {
    // cell is a lattice cell's width in pixels: period 8 gives 64 px.
    const float cell = static_cast<float>(kSize) / static_cast<float>(period);
    const float fx = x / cell;
    const float fy = y / cell;
    const int x0 = static_cast<int>(std::floor(fx));
    const int y0 = static_cast<int>(std::floor(fy));
    // Easing the fractional position avoids visible creases along lattice lines.
    const float tx = smoothstep(0.0f, 1.0f, fx - static_cast<float>(x0));
    const float ty = smoothstep(0.0f, 1.0f, fy - static_cast<float>(y0));
    // Wrapping lattice indices makes index period identical to index 0, so the value at x = kSize
    // equals the value at x = 0.
    auto at = [&](int ix, int iy) { return hash01(wrap(ix, period), wrap(iy, period), seed); };
    // Bilinear blend of the four corner values: first along x for the top and bottom edges, then
    // along y.
    const float a = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * tx;
    const float b = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * tx;
    return a + (b - a) * ty;
}

// Fractal sum of periodic octaves, 0..1.
float fbm(float x, float y, int basePeriod, int octaves, uint32_t seed) {
    float sum = 0.0f;
    float weight = 0.5f;
    float total = 0.0f;
    int period = basePeriod;
    // Each octave doubles the period and halves the weight. The loop stops once a period would
    // exceed kSize. Example: base 8 with 5 octaves uses periods 8 to 128, with weights summing to
    // 0.96875.
    for (int i = 0; i < octaves && period <= kSize; ++i) {
        // The seed is offset per octave so octaves do not share lattice values.
        sum += periodicNoise(x, y, period, seed + static_cast<uint32_t>(i) * 101u) * weight;
        total += weight;
        weight *= 0.5f;
        period *= 2;
    }
    // Dividing by the summed weights keeps the result in 0..1 however many octaves ran.
    return sum / total;
}

// Distance in pixels to the nearest seam of a grid of cellW x cellH panels (tileable when both divide kSize).
float seamDistance(int x, int y, int cellW, int cellH) {
    // Distance to the nearer edge of the pixel's cell on each axis. x = 130 with cellW = 128 gives
    // min(2, 126) = 2.
    const int dx = std::min(wrap(x, cellW), cellW - wrap(x, cellW));
    const int dy = std::min(wrap(y, cellH), cellH - wrap(y, cellH));
    return static_cast<float>(std::min(dx, dy));
}

// 0..1 for a round bolt of the given radius centred at (cx, cy) in every cell.
float bolt(int x, int y, int cellW, int cellH, float cx, float cy, float radius) {
    const float lx = static_cast<float>(wrap(x, cellW));
    const float ly = static_cast<float>(wrap(y, cellH));
    float best = 1e9f;
    // The centre is mirrored to all four corners (cx or cellW - cx, cy or cellH - cy), so one call
    // places a bolt near each corner of every panel. The nearest one is used.
    for (float ox : {cx, static_cast<float>(cellW) - cx}) {
        for (float oy : {cy, static_cast<float>(cellH) - cy}) best = std::min(best, std::hypot(lx - ox, ly - oy));
    }
    // 1 inside radius - 1 and 0 beyond radius + 0.5, with a soft edge between.
    return 1.0f - smoothstep(radius - 1.0f, radius + 0.5f, best);
}

// Thin random scratches: short tileable line segments.
float scratches(int x, int y, int count, uint32_t seed) {
    float value = 0.0f;
    for (int i = 0; i < count; ++i) {
        // Each scratch's start, angle, length and brightness come only from its index, so every
        // pixel sees the same set of scratches. The cost is count evaluations per pixel.
        const float sx = hash01(i, 1, seed) * kSize;
        const float sy = hash01(i, 2, seed) * kSize;
        const float angle = hash01(i, 3, seed) * 6.2831853f;
        const float length = 20.0f + hash01(i, 4, seed) * 70.0f;
        float px = static_cast<float>(x) - sx;
        float py = static_cast<float>(y) - sy;
        // Shifts the offset to the nearest tiled copy (within ±kSize/2), so a segment crossing an
        // edge continues on the opposite side.
        px -= std::round(px / kSize) * kSize;  // nearest tiled copy
        py -= std::round(py / kSize) * kSize;
        const float dirX = std::cos(angle);
        const float dirY = std::sin(angle);
        // along is the projection onto the scratch direction; across is the perpendicular
        // distance. Only pixels between the start and length along it count.
        const float along = px * dirX + py * dirY;
        if (along < 0.0f || along > length) continue;
        const float across = std::fabs(-px * dirY + py * dirX);
        // Overlapping scratches take the maximum, not the sum. Each scratch's strength is between
        // 0.5 and 1.
        value = std::max(value, (1.0f - smoothstep(0.3f, 1.1f, across)) * (0.5f + 0.5f * hash01(i, 5, seed)));
    }
    return value;
}

using Shader = std::function<Color(int x, int y)>;

// shade may return any positive scale, because writeMaterial rescales each channel afterwards.
struct Material {
    const char* name;
    Color reference;  // linear albedo the level was designed around
    Shader shade;     // pattern in linear colour, rescaled afterwards to the reference mean
};

// Standard sRGB encoding after clamping, so over-bright values saturate at 255. Linear 0.5 encodes
// to about 0.735, which rounds to 188.
uint8_t toSrgb8(float linear) {
    const float v = clamp01(linear);
    const float s = v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
    return static_cast<uint8_t>(std::lround(s * 255.0f));
}

// Shades each pixel once, storing it and summing per channel. It then applies the per-channel gain
// reference / mean, so the linear mean matches the reference before clamping and sRGB encoding.
// The 1e-5 floor avoids dividing by a zero mean.
bool writeMaterial(const Material& material, const std::filesystem::path& directory) {
    std::vector<Color> image(static_cast<size_t>(kSize) * kSize);
    Color sum{};
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const Color c = material.shade(x, y);
            image[static_cast<size_t>(y) * kSize + static_cast<size_t>(x)] = c;
            sum = sum + c;
        }
    }
    const float n = static_cast<float>(kSize) * kSize;
    const Color mean = sum * (1.0f / n);
    const Color gain{material.reference.r / std::max(mean.r, 1e-5f), material.reference.g / std::max(mean.g, 1e-5f),
                     material.reference.b / std::max(mean.b, 1e-5f)};
    // RGBA output with alpha always 255.
    std::vector<uint8_t> bytes(static_cast<size_t>(kSize) * kSize * 4);
    for (size_t i = 0; i < image.size(); ++i) {
        bytes[i * 4 + 0] = toSrgb8(image[i].r * gain.r);
        bytes[i * 4 + 1] = toSrgb8(image[i].g * gain.g);
        bytes[i * 4 + 2] = toSrgb8(image[i].b * gain.b);
        bytes[i * 4 + 3] = 255;
    }
    const std::filesystem::path path = directory / (std::string(material.name) + "_BaseColor.png");
    // stbi_write_png returns 0 on failure. The row stride is kSize * 4 bytes.
    if (stbi_write_png(path.string().c_str(), kSize, kSize, 4, bytes.data(), kSize * 4) == 0) {
        std::fprintf(stderr, "[material_textures] cannot write %s\n", path.string().c_str());
        return false;
    }
    return true;
}

std::vector<Material> materials() {
    std::vector<Material> list;

    // Industrial floor: 128 px plates of diamond tread with dark seams, worn along the walking line.
    list.push_back({"KD_Floor_Industrial", {0.105f, 0.12f, 0.132f}, [](int x, int y) {
                        // The plates are 128 px, which divides 512.
                        const float seam = seamDistance(x, y, 128, 128);
                        const float lx = static_cast<float>(wrap(x, 32)) - 16.0f;
                        // Every other 32-px column (x / 32 odd) is shifted by 16 px in y,
                        // staggering the diamonds. The 0.45 factor stretches each diamond along x.
                        const float ly = static_cast<float>(wrap(y + (wrap(x / 32, 2) * 16), 32)) - 16.0f;
                        const float diamond = 1.0f - smoothstep(5.0f, 7.0f, std::fabs(lx * 0.45f) + std::fabs(ly));
                        const float grime = fbm(x, y, 8, 5, 11);
                        const float wear = fbm(x, y, 4, 3, 12);
                        float v = 0.8f + 0.35f * diamond * (0.6f + 0.4f * wear) - 0.35f * grime * grime;
                        // Pixels within 1.5 px of a seam drop to 35% and those within 3 px to 75%,
                        // giving a dark groove with a softer rim.
                        v *= seam < 1.5f ? 0.35f : (seam < 3.0f ? 0.75f : 1.0f);
                        v += 0.25f * bolt(x, y, 128, 128, 10.0f, 10.0f, 3.5f);
                        v += 0.3f * scratches(x, y, 40, 13);
                        return Color{0.92f, 1.0f, 1.06f} * v;
                    }});

    // Painted wall panels: 256 x 128 panels, faint roller texture, grime gathering at each panel's foot.
    list.push_back({"KD_Wall_White", {0.155f, 0.175f, 0.188f}, [](int x, int y) {
                        const float seam = seamDistance(x, y, 256, 128);
                        const float paint = fbm(x, y, 16, 4, 21);
                        // Ramps from 0 at row 80 to 1 at row 127 of each panel, so dirt gathers
                        // only in the lower part.
                        const float foot = smoothstep(80.0f, 127.0f, static_cast<float>(wrap(y, 128)));
                        const float dirt = fbm(x, y, 8, 4, 22) * foot;
                        float v = 1.0f + 0.08f * (paint - 0.5f) - 0.35f * dirt;
                        v *= seam < 1.5f ? 0.45f : (seam < 2.5f ? 0.85f : 1.0f);
                        v -= 0.25f * bolt(x, y, 256, 128, 8.0f, 8.0f, 2.5f);
                        v -= 0.12f * scratches(x, y, 18, 23);
                        // The floor of 0.05 keeps every channel positive before rescaling.
                        return Color{0.95f, 1.0f, 1.03f} * std::max(v, 0.05f);
                    }});

    // Dark panels: 128 px plates with bevelled edges and four bolt heads.
    list.push_back({"KD_Wall_Dark", {0.072f, 0.082f, 0.092f}, [](int x, int y) {
                        const float seam = seamDistance(x, y, 128, 128);
                        // A dark groove within 2 px, a bright bevel from 2 to 6 px, then flat
                        // plate.
                        const float bevel = seam < 2.0f ? 0.3f : (seam < 6.0f ? 1.25f : 1.0f);
                        const float noise = fbm(x, y, 16, 5, 31);
                        float v = bevel * (0.85f + 0.3f * noise);
                        v += 0.6f * bolt(x, y, 128, 128, 12.0f, 12.0f, 3.0f);
                        v += 0.25f * scratches(x, y, 24, 32);
                        return Color{0.95f, 1.0f, 1.08f} * v;
                    }});

    // Ceiling service tiles: 128 px tiles, a perforated field inside a plain frame.
    list.push_back({"KD_Ceiling_Service", {0.086f, 0.099f, 0.108f}, [](int x, int y) {
                        const float seam = seamDistance(x, y, 128, 128);
                        const float hx = static_cast<float>(wrap(x, 8)) - 4.0f;
                        const float hy = static_cast<float>(wrap(y, 8)) - 4.0f;
                        // Holes appear only more than 14 px from a seam, leaving a plain frame.
                        // Their pitch is 8 px.
                        const bool field = seam > 14.0f;
                        const float hole = field ? 1.0f - smoothstep(1.2f, 2.0f, std::hypot(hx, hy)) : 0.0f;
                        const float stain = fbm(x, y, 4, 4, 41);
                        float v = (1.0f - 0.7f * hole) * (0.9f + 0.2f * stain);
                        v *= seam < 2.0f ? 0.3f : (seam < 4.0f ? 1.2f : 1.0f);
                        return Color{0.96f, 1.0f, 1.04f} * v;
                    }});

    // Reactor and machine panels: 128 x 256 modules with louvred vents, bolts and small warning marks.
    list.push_back({"KD_Reactor_Panel", {0.116f, 0.132f, 0.142f}, [](int x, int y) {
                        const float seam = seamDistance(x, y, 128, 256);
                        const int lx = wrap(x, 128);
                        const int ly = wrap(y, 256);
                        const bool ventArea = lx > 24 && lx < 104 && ly > 150 && ly < 230;
                        // Inside the vent area, 4 of every 10 rows are dark slats.
                        const float louvre = ventArea ? (wrap(ly, 10) < 4 ? 0.25f : 1.1f) : 1.0f;
                        const bool mark = lx > 20 && lx < 60 && ly > 30 && ly < 42;
                        const float stripe = wrap(lx + ly, 12) < 6 ? 1.0f : 0.0f;
                        const float noise = fbm(x, y, 16, 5, 51);
                        float v = louvre * (0.85f + 0.3f * noise);
                        v *= seam < 1.5f ? 0.3f : (seam < 4.0f ? 1.15f : 1.0f);
                        v += 0.5f * bolt(x, y, 128, 256, 10.0f, 10.0f, 3.0f);
                        v += 0.2f * scratches(x, y, 20, 52);
                        Color c = Color{0.95f, 1.0f, 1.05f} * v;
                        // The mark replaces all shading with diagonal stripes alternating every 6
                        // px between dark grey and an over-bright orange. These still count toward
                        // the mean that sets the gain.
                        if (mark) c = mix(Color{0.2f, 0.2f, 0.2f}, Color{4.0f, 2.7f, 0.4f}, stripe);
                        return c;
                    }});

    // Terminals: dark bezels around screens that carry faint cyan text rows, and a row of keys.
    list.push_back({"KD_Terminal", {0.128f, 0.145f, 0.154f}, [](int x, int y) {
                        const float seam = seamDistance(x, y, 256, 256);
                        const int lx = wrap(x, 256);
                        const int ly = wrap(y, 256);
                        const bool screen = lx > 28 && lx < 228 && ly > 28 && ly < 168;
                        const bool keys = ly > 190 && ly < 226 && lx > 28 && lx < 228 && wrap(lx - 28, 20) < 16;
                        const float noise = fbm(x, y, 16, 4, 61);
                        Color c = Color{0.9f, 1.0f, 1.05f} * (0.95f + 0.2f * noise);
                        if (screen) {
                            // Text rows start every 12 px from row 36 and are 5 px tall. A hash of
                            // the row index sets each row's length, up to 170 px from column 40.
                            // Glyph cells are 5 px wide and lit when their hash exceeds 0.3.
                            const int row = (ly - 36) / 12;
                            const bool text = wrap(ly - 36, 12) < 5 &&
                                              static_cast<float>(lx - 40) < 170.0f * hash01(row, 0, 62) && lx > 40;
                            const bool glyph = text && hash01(lx / 5, row, 63) > 0.3f;
                            c = glyph ? Color{0.5f, 1.6f, 1.9f} : Color{0.12f, 0.25f, 0.3f};
                        } else if (keys) {
                            c = Color{1.5f, 1.6f, 1.65f};
                        }
                        // Seams are applied last, so they darken screen and key pixels too.
                        if (seam < 1.5f) c = c * 0.35f;
                        return c;
                    }});

    // Exposed metal: brushed along x, with scratches and a faint temper tint.
    list.push_back({"KD_Exposed_Metal", {0.235f, 0.25f, 0.262f}, [](int x, int y) {
                        float brushed = 0.0f;
                        for (int i = 0; i < 4; ++i) {
                            // x is scaled by 1/16, so features stretch 16 times longer along x
                            // than y. Octave i has period 4 << i and weight 1 / 2^i.
                            brushed += periodicNoise(static_cast<float>(x) * 0.0625f, static_cast<float>(y),
                                                     4 << i, 71 + static_cast<uint32_t>(i)) /
                                       static_cast<float>(1 << i);
                        }
                        // A full-resolution period-256 layer at half weight is added to the
                        // streaks at 0.35.
                        brushed = periodicNoise(static_cast<float>(x), static_cast<float>(y), 256, 70) * 0.5f +
                                  brushed * 0.35f;
                        const float blotch = fbm(x, y, 4, 3, 72);
                        const float v = 0.8f + 0.35f * brushed - 0.15f * blotch + 0.45f * scratches(x, y, 80, 73);
                        // Blotchy areas shift up to halfway toward a warm tint.
                        return mix(Color{0.97f, 1.0f, 1.03f}, Color{1.05f, 0.98f, 0.9f}, blotch * 0.5f) * v;
                    }});

    // Hazard stripes: 45 degree yellow and black bands with worn paint showing metal.
    list.push_back({"KD_Hazard_Yellow", {0.48f, 0.32f, 0.055f}, [](int x, int y) {
                        // Diagonal bands with a 128 px period: roughly columns 1 to 64 of each
                        // period are yellow and the rest black, with 1 px soft edges.
                        const float band = static_cast<float>(wrap(x + y, 128));
                        const float yellow = smoothstep(0.5f, 1.5f, band) * (1.0f - smoothstep(63.5f, 64.5f, band));
                        const float wear = fbm(x, y, 16, 5, 81);
                        // Where wear rises above about 0.62 to 0.7, paint gives way 80% to bare
                        // metal.
                        const float chipped = smoothstep(0.62f, 0.7f, wear);
                        const Color paint = mix(Color{0.05f, 0.05f, 0.05f}, Color{1.0f, 0.62f, 0.08f}, yellow);
                        const Color metal{0.35f, 0.36f, 0.37f};
                        return mix(paint, metal, chipped * 0.8f) * (0.9f + 0.2f * fbm(x, y, 32, 3, 82));
                    }});

    // Containment: teal glass-like panels in heavy frames, with red warning bands along the frames.
    list.push_back({"KD_Containment_Red", {0.06f, 0.3f, 0.34f}, [](int x, int y) {
                        const float seam = seamDistance(x, y, 256, 256);
                        const int ly = wrap(y, 256);
                        const bool frame = seam < 18.0f;
                        // Warning stripes sit in the frame between 5 and 18 px from a seam, only
                        // in the top and bottom 24 rows of each 256-px panel. They alternate in 12
                        // px diagonal bands.
                        const bool warning = frame && seam > 5.0f && wrap(x + y, 24) < 12 && (ly < 24 || ly > 232);
                        const float depth = fbm(x, y, 8, 4, 91);
                        // A triangular ramp along x - y with a 256-px period peaks where wrap(x -
                        // y, 256) = 128 and is then eased.
                        const float sheen = smoothstep(0.0f, 1.0f, 1.0f - std::fabs(static_cast<float>(wrap(x - y, 256)) -
                                                                                      128.0f) / 128.0f);
                        Color c = Color{0.15f, 0.9f, 1.0f} * (0.8f + 0.3f * depth + 0.25f * sheen);
                        if (frame) c = Color{0.35f, 0.42f, 0.45f} * (seam < 2.0f ? 0.3f : 1.0f);
                        if (warning) c = Color{1.4f, 0.08f, 0.05f};
                        return c;
                    }});
    return list;
}

}  // namespace

// Exits with 2 on wrong usage, and with 1 if the directory cannot be created or any image fails to
// write.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: material_textures <output directory>\n");
        return 2;
    }
    const std::filesystem::path directory = argv[1];
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
        std::fprintf(stderr, "[material_textures] cannot create %s: %s\n", directory.string().c_str(),
                     error.message().c_str());
        return 1;
    }
    bool ok = true;
    // writeMaterial is called before && ok, so a failure does not stop the remaining materials
    // from being written.
    for (const Material& material : materials()) ok = writeMaterial(material, directory) && ok;
    return ok ? 0 : 1;
}
