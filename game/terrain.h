// Terrain generation: noise, biomes, and the generation of chunks and tiles.
// Every result is a pure function of its arguments, identical to the bit on
// every build.
#ifndef KESTREL_GAME_TERRAIN_H
#define KESTREL_GAME_TERRAIN_H

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "game/chunk.h"
#include "game/tiles.h"
#include "game/values.h"

namespace game {

// The version of what generation makes. It changes whenever any chunk would
// come out otherwise, so that a world made by one generator is never played
// on with another (a world records the version that made it).
inline constexpr std::int64_t GENERATOR_VERSION = 1;

struct NoiseCoord {
    double x;
    double y;
};

// Smooth gradient noise of about -1 to 1 (a few millionths more at the very
// extremes; nothing clamps it).
float noise_2d(std::int64_t seed, NoiseCoord coord);

// Which code evaluates noise in batches. All give the same bits; a path the
// CPU lacks must not be asked for.
enum NoisePath : std::int64_t {
    SCALAR_NOISE = 0,
    AVX2_NOISE = 1,
    AVX512_NOISE = 2,  // AVX-512 F, DQ, BW and VL
};

// The widest path the CPU has. KESTREL_TERRAIN_SCALAR=avx2 caps it at AVX2,
// and any other value but "" and "0" forces the scalar path. Chosen once per
// run; safe to call from many threads at once.
NoisePath noise_path();

// values[i] = noise_2d(seeds[i], {xs[i], ys[i]}) for every i below count. The
// coordinates come in separate arrays so that they load straight into lanes.
void noise_2d_many(NoisePath path, std::size_t count, const std::int64_t* seeds, const double* xs, const double* ys,
                   float* values);
// One octave over a grid of positions, xs and ys holding the grid x and y as
// doubles: values[i * y_count + j] = noise_2d(seed, {xs[i] * frequency,
// ys[j] * frequency}).
void noise_2d_grid(NoisePath path, std::int64_t seed, const double* xs, std::size_t x_count, const double* ys,
                   std::size_t y_count, double frequency, float* values);
// One octave at a list of positions, xs and ys holding the grid x and y as
// doubles: values[i] = noise_2d(seed, {xs[i] * frequency, ys[i] * frequency}).
void noise_2d_points(NoisePath path, std::int64_t seed, const double* xs, const double* ys, std::size_t count,
                     double frequency, float* values);
// Unsmoothed per-tile value in [0, 1].
float hash_noise(std::int64_t x, std::int64_t y, std::int64_t seed);

// The kinds of biome, each a set of tile rules (choose_tile), in the order
// of their values.
#define KESTREL_BIOME_TYPES(X) \
    X(GRASSLANDS)              \
    X(FOREST)                  \
    X(LAKE)                    \
    X(DESERT)

enum BiomeType : std::int64_t {
#define KESTREL_BIOME_TYPE_VALUE(name) name,
    KESTREL_BIOME_TYPES(KESTREL_BIOME_TYPE_VALUE)
#undef KESTREL_BIOME_TYPE_VALUE
};

inline constexpr const char* BIOME_TYPE_NAMES[] = {
#define KESTREL_BIOME_TYPE_NAME(name) #name,
    KESTREL_BIOME_TYPES(KESTREL_BIOME_TYPE_NAME)
#undef KESTREL_BIOME_TYPE_NAME
};

// nullptr for a value that names no kind.
const char* enum_name(BiomeType type);

struct Biome {
    std::int32_t id;
    const char* name;
    BiomeType type;
    Color color;
};

// The biomes: record, id (what chunk files store, so fixed for good), name,
// kind and colour (r, g, b, a). Every list of biomes is made from this one.
#define KESTREL_BIOMES(X)                                              \
    X(grasslands_biome, 0, "Grasslands", GRASSLANDS, 50, 120, 25, 255) \
    X(forest_biome, 1, "Forest", FOREST, 30, 80, 20, 255)              \
    X(desert_biome, 2, "Desert", DESERT, 200, 180, 100, 255)           \
    X(lake_biome, 3, "Lake", LAKE, 0, 50, 150, 255)

// Constant, so ready before any dynamic initialiser runs.
#define KESTREL_BIOME_CONSTANT(record, id, name, type, r, g, b, a) \
    inline constexpr Biome record{id, name, type, {r, g, b, a}};
KESTREL_BIOMES(KESTREL_BIOME_CONSTANT)
#undef KESTREL_BIOME_CONSTANT

inline constexpr Biome BIOMES[] = {
#define KESTREL_BIOME_ENTRY(record, ...) record,
    KESTREL_BIOMES(KESTREL_BIOME_ENTRY)
#undef KESTREL_BIOME_ENTRY
};

// Built from BIOMES, by id.
extern const std::unordered_map<std::int32_t, Biome> biome_list;

// The intermediate values of the biome choice at one grid position.
struct BiomeNoise {
    float e;   // elevation, from the lowest octave
    float h;   // elevation rescaled to about -1 to 1
    float l;   // lake test
    float p2;  // forest and desert tests
    float p3;  // desert test
};

BiomeNoise biome_noise(std::int64_t x, std::int64_t y, std::int64_t seed, NoisePath path = noise_path());
// The decision alone; NaN in l fails the lake test.
const Biome& choose_biome(float l, float p2, float p3);

Biome get_biome_type(std::int64_t x, std::int64_t y, std::int64_t seed, NoisePath path = noise_path());
// Safe to call from any static initialiser. An unknown id gives a record of
// zeros with an empty name.
Biome get_biome_from_id(std::int32_t id);

// The three octaves of a tile and their blend.
struct TileNoise {
    float q1;
    float q2;
    float q3;
    float c;
};

TileNoise tile_noise(std::int64_t x, std::int64_t y, std::int64_t seed, NoisePath path = noise_path());
// The tile rules of one biome type; hash is the tile's hash_noise.
Tile choose_tile(BiomeType type, float c, float q2, float hash);

Chunk generate_chunk(std::int64_t x, std::int64_t y, std::int64_t seed, NoisePath path = noise_path());
// The tiles generation makes; any other kind comes only from a file.
inline constexpr Tile GENERATED_TILES[] = {
    nothing_tile, grass_tile, tree_tile, double_tree_tile, water_tile, shallow_water_tile, cactus_tile, dead_bush_tile,
};
// generate_chunk's tiles as their indices in GENERATED_TILES, for a picture
// that needs only which tile each is; returns the chunk's biome id.
std::int32_t generate_chunk_kinds(std::int64_t x, std::int64_t y, std::int64_t seed,
                                  std::uint8_t kinds[CHUNK_SIZE][CHUNK_SIZE], NoisePath path = noise_path());
// The biome generate_chunk gives chunk (x, y), without generating its tiles.
Biome get_chunk_biome(std::int64_t x, std::int64_t y, std::int64_t seed, NoisePath path = noise_path());
// ids[i] = get_chunk_biome(x + i, y, seed).id for i below count, in lanes.
void get_chunk_biomes(std::int64_t x, std::int64_t y, std::size_t count, std::int64_t seed, std::int32_t* ids,
                      NoisePath path = noise_path());
// ids[i] = get_chunk_biome(chunks[i].x, chunks[i].y, seed).id for i below
// count, in lanes: for chunks spread too far apart for rows to pay.
void get_chunk_biomes_at(const Vec2i* chunks, std::size_t count, std::int64_t seed, std::int32_t* ids,
                         NoisePath path = noise_path());
Tile generate_tile(std::int64_t x, std::int64_t y, std::int64_t seed, const Biome& biome);

}  // namespace game

#endif
