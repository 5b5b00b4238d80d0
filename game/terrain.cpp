#include "game/terrain.h"
#include "game/simd/terrain_kernel.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

namespace game {

namespace {

// Integer arithmetic is done in uint64_t so that every product and sum wraps.
// The constants are in terrain_kernel.h, which the vector code shares.

// Truncation to int64 is only defined inside its range; callers keep v there.
inline std::int64_t fast_floor(double v) {
    std::int64_t i = static_cast<std::int64_t>(v);
    return i - (static_cast<double>(i) > v);
}

inline double into_floor_range(double v) {
    v = v < SKEWED_HIGHEST ? v : SKEWED_HIGHEST;
    return v > SKEWED_LOWEST ? v : SKEWED_LOWEST;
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

// Inlined even at -O2, where a call per sample costs about a tenth of the time
// of chunk generation.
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

// noise_2d, inlined into the scalar batch loop for the same reason.
[[gnu::always_inline]] inline float noise_2d_inlined(std::int64_t seed, double x, double y) {
    double s = (x + y) * SKEW_2D;
    return _internal_noise_2d_unskewed_base(static_cast<std::uint64_t>(seed), into_floor_range(x + s),
                                            into_floor_range(y + s));
}

std::int64_t wrapping_add(std::int64_t a, std::uint64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + b);
}

NoisePath choose_noise_path() {
#ifdef KESTREL_X86
    // Initialised here in case the first chunk is generated before main.
    __builtin_cpu_init();
    bool avx2 = __builtin_cpu_supports("avx2");
    bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                  __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
    const char* forced = std::getenv("KESTREL_TERRAIN_SCALAR");
    if (forced != nullptr && std::strcmp(forced, "avx2") == 0) return avx2 ? AVX2_NOISE : SCALAR_NOISE;
    if (forced != nullptr && forced[0] != '\0' && std::strcmp(forced, "0") != 0) return SCALAR_NOISE;
    return avx512 ? AVX512_NOISE : avx2 ? AVX2_NOISE : SCALAR_NOISE;
#else
    return SCALAR_NOISE;
#endif
}

// Noise samples gathered to be evaluated together: the octaves of one
// position. The arrays are left uninitialised, as only the first count
// entries are ever read.
constexpr std::size_t BATCH_CAPACITY = 5;

struct NoiseBatch {
    std::size_t count = 0;
    std::int64_t seeds[BATCH_CAPACITY];
    double xs[BATCH_CAPACITY];
    double ys[BATCH_CAPACITY];
    float values[BATCH_CAPACITY];
};

// The octave of a grid position at a frequency is noise_2d at the position
// times the frequency, both in 64-bit floats.
void add_octave(NoiseBatch* batch, std::int64_t seed, std::int64_t x, std::int64_t y, double frequency) {
    assert(batch->count < BATCH_CAPACITY);
    batch->seeds[batch->count] = seed;
    batch->xs[batch->count] = static_cast<double>(x) * frequency;
    batch->ys[batch->count] = static_cast<double>(y) * frequency;
    ++batch->count;
}

void evaluate(NoiseBatch* batch, NoisePath path) {
    noise_2d_many(path, batch->count, batch->seeds, batch->xs, batch->ys, batch->values);
}

// A tile's three octaves, in this order.
void add_tile_octaves(NoiseBatch* batch, std::int64_t x, std::int64_t y, std::int64_t seed) {
    add_octave(batch, seed, x, y, 0.025);
    add_octave(batch, wrapping_add(seed, 5000), x, y, 0.07);
    add_octave(batch, wrapping_add(seed, 10000), x, y, 0.2);
}

// The biome choice's octaves, in this order; the last is also a tile's first.
void add_biome_octaves(NoiseBatch* batch, std::int64_t x, std::int64_t y, std::int64_t seed) {
    add_octave(batch, seed, x, y, 0.0008);
    add_octave(batch, wrapping_add(seed, 10000), x, y, 0.007);
    add_octave(batch, wrapping_add(seed, 20000), x, y, 0.007);
    add_octave(batch, wrapping_add(seed, 30000), x, y, 0.007);
    add_octave(batch, seed, x, y, 0.025);
}

// A chunk's biome is that of its centre tile.
constexpr std::int64_t CHUNK_CENTRE = 16;

// Grid coordinate of a local position, wrapping like every world position.
std::int64_t grid_coord(std::int64_t chunk, std::int64_t local) {
    return wrapping_add(local, static_cast<std::uint64_t>(chunk) * CHUNK_SIZE);
}

// The number of tiles between a tile and the nearest chunk border.
std::int64_t border_distance(std::int64_t lx, std::int64_t ly) {
    return std::min(std::min(lx, CHUNK_SIZE - 1 - lx), std::min(ly, CHUNK_SIZE - 1 - ly));
}

}  // namespace

float noise_2d(std::int64_t seed, NoiseCoord coord) {
    return noise_2d_inlined(seed, coord.x, coord.y);
}

NoisePath noise_path() {
    static const NoisePath path = choose_noise_path();
    return path;
}

void noise_2d_many([[maybe_unused]] NoisePath path, std::size_t count, const std::int64_t* seeds, const double* xs,
                   const double* ys, float* values) {
#ifdef KESTREL_X86
    if (path == AVX512_NOISE) {
        noise_2d_many_avx512(count, seeds, xs, ys, values);
        return;
    }
    if (path == AVX2_NOISE) {
        noise_2d_many_avx2(count, seeds, xs, ys, values);
        return;
    }
#endif
    for (std::size_t i = 0; i < count; ++i) values[i] = noise_2d_inlined(seeds[i], xs[i], ys[i]);
}

void noise_2d_grid([[maybe_unused]] NoisePath path, std::int64_t seed, const double* xs, std::size_t x_count,
                   const double* ys, std::size_t y_count, double frequency, float* values) {
#ifdef KESTREL_X86
    if (path == AVX512_NOISE) {
        noise_2d_grid_avx512(seed, xs, x_count, ys, y_count, frequency, values);
        return;
    }
    if (path == AVX2_NOISE) {
        noise_2d_grid_avx2(seed, xs, x_count, ys, y_count, frequency, values);
        return;
    }
#endif
    for (std::size_t i = 0; i < x_count; ++i)
        for (std::size_t j = 0; j < y_count; ++j)
            values[i * y_count + j] = noise_2d_inlined(seed, xs[i] * frequency, ys[j] * frequency);
}

void noise_2d_points([[maybe_unused]] NoisePath path, std::int64_t seed, const double* xs, const double* ys,
                     std::size_t count, double frequency, float* values) {
#ifdef KESTREL_X86
    if (path == AVX512_NOISE) {
        noise_2d_points_avx512(seed, xs, ys, count, frequency, values);
        return;
    }
    if (path == AVX2_NOISE) {
        noise_2d_points_avx2(seed, xs, ys, count, frequency, values);
        return;
    }
#endif
    for (std::size_t i = 0; i < count; ++i) values[i] = noise_2d_inlined(seed, xs[i] * frequency, ys[i] * frequency);
}

float hash_noise(std::int64_t x, std::int64_t y, std::int64_t seed) {
    std::uint64_t h = (static_cast<std::uint64_t>(x) * 0x165667B1) * (static_cast<std::uint64_t>(y) * 0x27D4EB2F);
    h = static_cast<std::uint64_t>(seed) * h;
    h = 0xC2B2AE3D * h;
    std::uint64_t v = (h >> 16) & 0xFFFF;
    return static_cast<float>(v) / 65535.0f;
}

const char* enum_name(BiomeType type) {
    bool named = type >= 0 && static_cast<std::size_t>(type) < std::size(BIOME_TYPE_NAMES);
    return named ? BIOME_TYPE_NAMES[type] : nullptr;
}

namespace {

std::unordered_map<std::int32_t, Biome> make_biome_list() {
    std::unordered_map<std::int32_t, Biome> list;
    for (const Biome& biome : BIOMES) list.emplace(biome.id, biome);
    return list;
}

}  // namespace

const std::unordered_map<std::int32_t, Biome> biome_list = make_biome_list();

BiomeNoise biome_noise(std::int64_t x, std::int64_t y, std::int64_t seed, NoisePath path) {
    NoiseBatch batch;
    add_biome_octaves(&batch, x, y, seed);
    evaluate(&batch, path);
    const float* f = batch.values;
    float e = std::pow((f[0] * 0.5f) + 0.5f, 1.5f);
    float h = (e + e) - 1.0f;
    float k = ((0.7f * h) + (0.3f * f[1])) + (f[4] * 0.1f);
    return {e, h, (0.5f * k) + 0.5f, (0.5f * f[2]) + 0.5f, (0.5f * f[3]) + 0.5f};
}

const Biome& choose_biome(float l, float p2, float p3) {
    if (l < 0.3f) return lake_biome;
    if (p3 > 0.7f && p2 < 0.2f) return desert_biome;
    if (p2 > 0.55f) return forest_biome;
    return grasslands_biome;
}

Biome get_biome_type(std::int64_t x, std::int64_t y, std::int64_t seed, NoisePath path) {
    BiomeNoise n = biome_noise(x, y, seed, path);
    return choose_biome(n.l, n.p2, n.p3);
}

// Reads the constant records rather than biome_list, whose construction
// another file's static initialiser may precede.
Biome get_biome_from_id(std::int32_t id) {
    for (const Biome& biome : BIOMES) {
        if (biome.id == id) return biome;
    }
    return Biome{0, "", GRASSLANDS, {0, 0, 0, 0}};
}

TileNoise tile_noise(std::int64_t x, std::int64_t y, std::int64_t seed, NoisePath path) {
    NoiseBatch batch;
    add_tile_octaves(&batch, x, y, seed);
    evaluate(&batch, path);
    float q1 = batch.values[0];
    float q2 = batch.values[1];
    float q3 = batch.values[2];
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

// On the scalar path, the plain rule tile by tile; the vector paths do the
// same in lanes.
Chunk generate_chunk(std::int64_t x, std::int64_t y, std::int64_t seed, [[maybe_unused]] NoisePath path) {
    Chunk chunk;
#ifdef KESTREL_X86
    if (path != SCALAR_NOISE) {
        generate_chunk_lanes(path, x, y, seed, &chunk);
        return chunk;
    }
#endif
    chunk.pos = {x, y};
    Biome chunk_biome = get_chunk_biome(x, y, seed, SCALAR_NOISE);
    chunk.biome_id = chunk_biome.id;
    for (std::int64_t lx = 0; lx < CHUNK_SIZE; ++lx) {
        for (std::int64_t ly = 0; ly < CHUNK_SIZE; ++ly) {
            std::int64_t gx = grid_coord(x, lx);
            std::int64_t gy = grid_coord(y, ly);
            std::int64_t d = border_distance(lx, ly);
            float hash = hash_noise(gx, gy, seed);
            BiomeType type = chunk_biome.type;
            if (d < 4 && hash > static_cast<float>(d) / 4.0f) type = get_biome_type(gx, gy, seed, SCALAR_NOISE).type;
            TileNoise n = tile_noise(gx, gy, seed, SCALAR_NOISE);
            chunk.tiles[lx][ly] = choose_tile(type, n.c, n.q2, hash);
        }
    }
    return chunk;
}

// The scalar path's kinds come from its tiles, each one of the eight.
std::int32_t generate_chunk_kinds(std::int64_t x, std::int64_t y, std::int64_t seed,
                                  std::uint8_t kinds[CHUNK_SIZE][CHUNK_SIZE], NoisePath path) {
#ifdef KESTREL_X86
    if (path != SCALAR_NOISE) return generate_chunk_kinds_lanes(path, x, y, seed, kinds);
#endif
    auto chunk = std::make_unique<Chunk>(generate_chunk(x, y, seed, path));
    for (std::int64_t lx = 0; lx < CHUNK_SIZE; ++lx) {
        for (std::int64_t ly = 0; ly < CHUNK_SIZE; ++ly) {
            const Tile& tile = chunk->tiles[lx][ly];
            std::uint8_t kind = 0;
            while (!tiles_equal(GENERATED_TILES[kind], tile)) ++kind;
            kinds[lx][ly] = kind;
        }
    }
    return chunk->biome_id;
}

Biome get_chunk_biome(std::int64_t x, std::int64_t y, std::int64_t seed, NoisePath path) {
    return get_biome_type(grid_coord(x, CHUNK_CENTRE), grid_coord(y, CHUNK_CENTRE), seed, path);
}

void get_chunk_biomes(std::int64_t x, std::int64_t y, std::size_t count, std::int64_t seed, std::int32_t* ids,
                      NoisePath path) {
    if (path != SCALAR_NOISE) {
        get_chunk_biomes_lanes(path, x, y, count, seed, ids);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) ids[i] = get_chunk_biome(wrapping_add(x, i), y, seed, SCALAR_NOISE).id;
}

void get_chunk_biomes_at(const Vec2i* chunks, std::size_t count, std::int64_t seed, std::int32_t* ids, NoisePath path) {
    if (path != SCALAR_NOISE) {
        get_chunk_biomes_at_lanes(path, chunks, count, seed, ids);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) ids[i] = get_chunk_biome(chunks[i].x, chunks[i].y, seed, SCALAR_NOISE).id;
}

}  // namespace game
