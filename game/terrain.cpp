#include "terrain.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace game {

namespace {

// Integer arithmetic is done in uint64_t so that every product and sum wraps.
constexpr std::uint64_t PRIME_X = 0x5205402B9270C86F;
constexpr std::uint64_t PRIME_Y = 0x598CD327003817B5;
constexpr std::uint64_t HASH_MULTIPLIER = 0x53A3F72DEEC546F5;

constexpr double SKEW_2D = 0.366025403784439;
static_assert(std::bit_cast<std::uint64_t>(SKEW_2D) == 0x3FD76CF5D0B0995B);

// The float constants are given by their bits: the world depends on them.
constexpr float UNSKEW_2D = std::bit_cast<float>(0xBE58658Cu);
constexpr float RSQUARED_2D = 0.5f;
constexpr float C1 = std::bit_cast<float>(0xC049E69Du);
constexpr float C2 = std::bit_cast<float>(0xBF2AAAABu);
constexpr float C3 = std::bit_cast<float>(0x3F13CD3Au);
constexpr float C4 = std::bit_cast<float>(0x3E58658Cu);
constexpr float C5 = std::bit_cast<float>(0xBF49E69Du);

constexpr float M1 = std::bit_cast<float>(0x4218D2DAu);
constexpr float M2 = std::bit_cast<float>(0x42B87975u);
constexpr float M3 = std::bit_cast<float>(0x4150804Du);
constexpr float M4 = std::bit_cast<float>(0x42C5F72Au);
constexpr float M5 = std::bit_cast<float>(0x42731B78u);
constexpr float M6 = std::bit_cast<float>(0x429E696Cu);

// The 24 directions at 7.5 + 15m degrees, as (x, y) pairs.
constexpr float DIRECTIONS_2D[48] = {
    M1, M2,   M2, M1,   M2, -M1,  M1, -M2,  -M1, -M2, -M2, -M1, -M2, M1,  -M1, M2,
    M3, M4,   M5, M6,   M6, M5,   M4, M3,   M4, -M3,  M6, -M5,  M5, -M6,  M3, -M4,
    -M3, -M4, -M5, -M6, -M6, -M5, -M4, -M3, -M4, M3,  -M6, M5,  -M5, M6,  -M3, M4,
};

constexpr std::array<float, 256> make_gradients() {
    std::array<float, 256> table{};
    for (int k = 0; k < 128; ++k) {
        table[2 * k] = DIRECTIONS_2D[2 * (k % 24)];
        table[2 * k + 1] = DIRECTIONS_2D[2 * (k % 24) + 1];
    }
    return table;
}

constexpr std::array<float, 256> GRADIENTS_2D = make_gradients();

// Truncation to int64 is only defined inside its range; callers keep v there.
inline std::int64_t fast_floor(double v) {
    std::int64_t i = static_cast<std::int64_t>(v);
    return i - (static_cast<double>(i) > v);
}

// Only coordinates near the 64-bit limits skew beyond the int64 range, and
// there the noise need only be deterministic: such a coordinate is clamped to
// the range, NaN to its top.
inline double into_floor_range(double v) {
    constexpr double LOWEST = -0x1p63;
    constexpr double HIGHEST = 0x1p63 - 1024;  // the largest double below 2^63
    v = v < HIGHEST ? v : HIGHEST;
    return v > LOWEST ? v : LOWEST;
}

// C++20 defines >> on a negative signed value as the arithmetic shift, the
// same on every compiler; it compiles to one instruction.
inline std::uint64_t shift_right_arithmetic(std::uint64_t h, int n) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(h) >> n);
}

inline float grad_2d(std::uint64_t seed, std::uint64_t xsvp, std::uint64_t ysvp, float dx, float dy) {
    std::uint64_t h = (seed ^ xsvp ^ ysvp) * HASH_MULTIPLIER;
    h ^= shift_right_arithmetic(h, 58);
    std::size_t gi = h & 0xFE;
    return GRADIENTS_2D[gi] * dx + GRADIENTS_2D[gi + 1] * dy;
}

// A corner's term where the corner is in reach (a > 0), and -0 elsewhere,
// which added to any value leaves it unchanged to the bit. Done on the bits so
// that it compiles to a mask rather than a branch: which corners are in reach
// changes from one sample to the next and defeats branch prediction.
inline float term_in_reach(float a, float term) {
    std::uint32_t keep = 0u - static_cast<std::uint32_t>(a > 0);
    return std::bit_cast<float>((std::bit_cast<std::uint32_t>(term) & keep) | (0x80000000u & ~keep));
}

// The third corner is (1, 0) on or below the diagonal and (0, 1) above it;
// looked up rather than branched on, for the same reason.
struct ThirdCorner {
    float dx;
    float dy;
    std::uint64_t x_prime;
    std::uint64_t y_prime;
};

constexpr ThirdCorner THIRD_CORNERS[2] = {{C5, C4, PRIME_X, 0}, {C4, C5, 0, PRIME_Y}};

// Inlined into every octave even at -O2, where a call per sample costs about a
// tenth of the time of chunk generation.
[[gnu::always_inline]] inline float _internal_noise_2d_unskewed_base(std::uint64_t seed, double xs, double ys) {
    std::int64_t xsb = fast_floor(xs);
    std::int64_t ysb = fast_floor(ys);
    float xi = static_cast<float>(xs - static_cast<double>(xsb));
    float yi = static_cast<float>(ys - static_cast<double>(ysb));

    std::uint64_t xsbp = static_cast<std::uint64_t>(xsb) * PRIME_X;
    std::uint64_t ysbp = static_cast<std::uint64_t>(ysb) * PRIME_Y;

    float t = (xi + yi) * UNSKEW_2D;
    float dx0 = xi + t;
    float dy0 = yi + t;

    // The first term is assigned rather than added to 0, which keeps the sign
    // of a zero result; out of reach it is +0.
    float a0 = (RSQUARED_2D - dx0 * dx0) - dy0 * dy0;
    float term0 = ((a0 * a0) * (a0 * a0)) * grad_2d(seed, xsbp, ysbp, dx0, dy0);
    float value = std::bit_cast<float>(std::bit_cast<std::uint32_t>(term0) & (0u - static_cast<std::uint32_t>(a0 > 0)));

    float a1 = ((C1 * t) + C2) + a0;
    float dx1 = dx0 - C3;
    float dy1 = dy0 - C3;
    float term1 = ((a1 * a1) * (a1 * a1)) * grad_2d(seed, xsbp + PRIME_X, ysbp + PRIME_Y, dx1, dy1);
    value = value + term_in_reach(a1, term1);

    const ThirdCorner& third = THIRD_CORNERS[dy0 > dx0];
    float dx2 = dx0 + third.dx;
    float dy2 = dy0 + third.dy;
    std::uint64_t xsvp = xsbp + third.x_prime;
    std::uint64_t ysvp = ysbp + third.y_prime;
    float a2 = (RSQUARED_2D - dx2 * dx2) - dy2 * dy2;
    float term2 = ((a2 * a2) * (a2 * a2)) * grad_2d(seed, xsvp, ysvp, dx2, dy2);
    return value + term_in_reach(a2, term2);
}

std::int64_t offset_seed(std::int64_t seed, std::uint64_t offset) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(seed) + offset);
}

// noise_2d at a grid position times a frequency. With frequencies of at most
// 0.2 the skewed coordinates stay below 3.2e18 in magnitude, well inside the
// int64 range, so noise_2d's clamps are not needed.
[[gnu::always_inline]] inline float octave(std::int64_t seed, std::int64_t x, std::int64_t y, double frequency) {
    assert(frequency <= 0.2);
    double fx = static_cast<double>(x) * frequency;
    double fy = static_cast<double>(y) * frequency;
    double s = (fx + fy) * SKEW_2D;
    return _internal_noise_2d_unskewed_base(static_cast<std::uint64_t>(seed), fx + s, fy + s);
}

// The frequency of a tile's first octave, which is also the finest octave of
// the biome choice.
constexpr double TILE_FREQUENCY = 0.025;

// f4 is the octave at TILE_FREQUENCY, which a tile has computed already.
BiomeNoise biome_noise_with(std::int64_t x, std::int64_t y, std::int64_t seed, float f4) {
    float f0 = octave(seed, x, y, 0.0008);
    float e = std::pow((f0 * 0.5f) + 0.5f, 1.5f);
    float h = (e + e) - 1.0f;
    float f1 = octave(offset_seed(seed, 10000), x, y, 0.007);
    float f2 = octave(offset_seed(seed, 20000), x, y, 0.007);
    float f3 = octave(offset_seed(seed, 30000), x, y, 0.007);
    float k = ((0.7f * h) + (0.3f * f1)) + (f4 * 0.1f);
    return {e, h, (0.5f * k) + 0.5f, (0.5f * f2) + 0.5f, (0.5f * f3) + 0.5f};
}

const Biome& biome_at(std::int64_t x, std::int64_t y, std::int64_t seed, float f4) {
    BiomeNoise n = biome_noise_with(x, y, seed, f4);
    return choose_biome(n.l, n.p2, n.p3);
}

// Grid coordinate of a local position, wrapping like every world position.
std::int64_t grid_coord(std::int64_t chunk, std::int64_t local) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(chunk) * CHUNK_SIZE +
                                     static_cast<std::uint64_t>(local));
}

}  // namespace

float noise_2d(std::int64_t seed, NoiseCoord coord) {
    double s = (coord.x + coord.y) * SKEW_2D;
    return _internal_noise_2d_unskewed_base(static_cast<std::uint64_t>(seed), into_floor_range(coord.x + s),
                                            into_floor_range(coord.y + s));
}

float hash_noise(std::int64_t x, std::int64_t y, std::int64_t seed) {
    std::uint64_t h = (static_cast<std::uint64_t>(x) * 0x165667B1) * (static_cast<std::uint64_t>(y) * 0x27D4EB2F);
    h = static_cast<std::uint64_t>(seed) * h;
    h = 0xC2B2AE3D * h;
    std::uint64_t v = (h >> 16) & 0xFFFF;
    return static_cast<float>(v) / 65535.0f;
}

const char* enum_name(BiomeType type) {
    switch (type) {
        case GRASSLANDS: return "GRASSLANDS";
        case FOREST: return "FOREST";
        case LAKE: return "LAKE";
        case DESERT: return "DESERT";
    }
    return nullptr;
}

constinit const Biome grasslands_biome{0, "Grasslands", GRASSLANDS, {50, 120, 25, 255}};
constinit const Biome forest_biome{1, "Forest", FOREST, {30, 80, 20, 255}};
constinit const Biome desert_biome{2, "Desert", DESERT, {200, 180, 100, 255}};
constinit const Biome lake_biome{3, "Lake", LAKE, {0, 50, 150, 255}};

const std::unordered_map<std::int32_t, Biome> biome_list{
    {grasslands_biome.id, grasslands_biome},
    {forest_biome.id, forest_biome},
    {desert_biome.id, desert_biome},
    {lake_biome.id, lake_biome},
};

BiomeNoise biome_noise(std::int64_t x, std::int64_t y, std::int64_t seed) {
    return biome_noise_with(x, y, seed, octave(seed, x, y, TILE_FREQUENCY));
}

const Biome& choose_biome(float l, float p2, float p3) {
    if (l < 0.3f) return lake_biome;
    if (p3 > 0.7f && p2 < 0.2f) return desert_biome;
    if (p2 > 0.55f) return forest_biome;
    return grasslands_biome;
}

Biome get_biome_type(std::int64_t x, std::int64_t y, std::int64_t seed) {
    return biome_at(x, y, seed, octave(seed, x, y, TILE_FREQUENCY));
}

// Reads the constant-initialised records rather than biome_list, whose
// construction another file's static initialiser may precede.
Biome get_biome_from_id(std::int32_t id) {
    switch (id) {
        case 0: return grasslands_biome;
        case 1: return forest_biome;
        case 2: return desert_biome;
        case 3: return lake_biome;
    }
    return Biome{0, "", GRASSLANDS, {0, 0, 0, 0}};
}

TileNoise tile_noise(std::int64_t x, std::int64_t y, std::int64_t seed) {
    float q1 = octave(seed, x, y, TILE_FREQUENCY);
    float q2 = octave(offset_seed(seed, 5000), x, y, 0.07);
    float q3 = octave(offset_seed(seed, 10000), x, y, 0.2);
    return {q1, q2, q3, ((q1 * 0.6f) + (q2 * 0.3f)) + (q3 * 0.1f)};
}

Tile choose_tile(BiomeType type, float c, float q2, float hash) {
    switch (type) {
        case GRASSLANDS:
            if (c > 0.8f) return tree_tile;
            if (c > 0.2f) return grass_tile;
            return nothing_tile;
        case FOREST:
            if (c > 0.75f) return double_tree_tile;
            if (c > 0.4f) return tree_tile;
            if (c > 0.0f) return grass_tile;
            return nothing_tile;
        case LAKE:
            if (c > 0.7f) return shallow_water_tile;
            return water_tile;
        case DESERT:
            if ((0.5f * q2) + 0.5f > 0.8f && hash > 0.65f) return cactus_tile;
            if (c > 0.85f) return dead_bush_tile;
            return nothing_tile;
    }
    return nothing_tile;
}

Tile generate_tile(std::int64_t x, std::int64_t y, std::int64_t seed, const Biome& biome) {
    TileNoise n = tile_noise(x, y, seed);
    return choose_tile(biome.type, n.c, n.q2, hash_noise(x, y, seed));
}

// generate_tile written out, so that a border tile that takes its own biome
// reuses its first octave for that biome, and its hash for the cactus test.
Chunk generate_chunk(std::int64_t x, std::int64_t y, std::int64_t seed) {
    Chunk chunk{};
    chunk.pos = {x, y};
    Biome chunk_biome = get_biome_type(grid_coord(x, 16), grid_coord(y, 16), seed);
    chunk.biome_id = chunk_biome.id;
    for (std::int64_t lx = 0; lx < CHUNK_SIZE; ++lx) {
        for (std::int64_t ly = 0; ly < CHUNK_SIZE; ++ly) {
            std::int64_t gx = grid_coord(x, lx);
            std::int64_t gy = grid_coord(y, ly);
            std::int64_t d = std::min(std::min(lx, CHUNK_SIZE - 1 - lx), std::min(ly, CHUNK_SIZE - 1 - ly));
            TileNoise n = tile_noise(gx, gy, seed);
            float hash = hash_noise(gx, gy, seed);
            BiomeType type = chunk_biome.type;
            if (d < 4 && hash > static_cast<float>(d) / 4.0f) type = biome_at(gx, gy, seed, n.q1).type;
            chunk.tiles[lx][ly] = choose_tile(type, n.c, n.q2, hash);
        }
    }
    return chunk;
}

}  // namespace game
