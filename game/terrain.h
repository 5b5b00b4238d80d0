// Terrain generation: noise, biomes, and the generation of chunks and tiles.
// Every result is a pure function of its arguments, identical to the bit on
// every build.
#ifndef KESTREL_GAME_TERRAIN_H
#define KESTREL_GAME_TERRAIN_H

#include <cstdint>
#include <unordered_map>

#include "raylib.h"
#include "tiles.h"
#include "world.h"

namespace game {

struct NoiseCoord {
    double x;
    double y;
};

float noise_2d(std::int64_t seed, NoiseCoord coord);
float hash_noise(std::int64_t x, std::int64_t y, std::int64_t seed);

enum BiomeType : std::int64_t {
    GRASSLANDS = 0,
    FOREST = 1,
    LAKE = 2,
    DESERT = 3,
};

const char* enum_name(BiomeType type);

struct Biome {
    std::int32_t id;
    const char* name;
    BiomeType type;
    Color color;
};

extern const Biome grasslands_biome;
extern const Biome forest_biome;
extern const Biome desert_biome;
extern const Biome lake_biome;
extern const std::unordered_map<std::int32_t, Biome> biome_list;

Biome get_biome_type(std::int64_t x, std::int64_t y, std::int64_t seed);
Biome get_biome_from_id(std::int32_t id);

Chunk generate_chunk(std::int64_t x, std::int64_t y, std::int64_t seed);
Tile generate_tile(std::int64_t x, std::int64_t y, std::int64_t seed, const Biome& biome);

}  // namespace game

#endif
