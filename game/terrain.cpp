// PLACEHOLDER: to be replaced by the real generator.
#include "terrain.h"

namespace game {

const Biome grasslands_biome{0, "Grasslands", GRASSLANDS, {50, 120, 25, 255}};
const Biome forest_biome{1, "Forest", FOREST, {30, 80, 20, 255}};
const Biome desert_biome{2, "Desert", DESERT, {200, 180, 100, 255}};
const Biome lake_biome{3, "Lake", LAKE, {0, 50, 150, 255}};
const std::unordered_map<std::int32_t, Biome> biome_list{
    {0, grasslands_biome}, {1, forest_biome}, {2, desert_biome}, {3, lake_biome}};

const char* enum_name(BiomeType) { return nullptr; }
float noise_2d(std::int64_t, NoiseCoord) { return 0.0f; }
float hash_noise(std::int64_t, std::int64_t, std::int64_t) { return 0.0f; }
Biome get_biome_type(std::int64_t, std::int64_t, std::int64_t) { return grasslands_biome; }
Biome get_biome_from_id(std::int32_t id) {
    auto found = biome_list.find(id);
    return found == biome_list.end() ? Biome{0, "", GRASSLANDS, {0, 0, 0, 0}} : found->second;
}
Chunk generate_chunk(std::int64_t x, std::int64_t y, std::int64_t seed) {
    Chunk chunk{};
    chunk.pos = {x, y};
    for (std::int64_t i = 0; i < CHUNK_SIZE; ++i)
        for (std::int64_t j = 0; j < CHUNK_SIZE; ++j) chunk.tiles[i][j] = generate_tile(x * 32 + i, y * 32 + j, seed, grasslands_biome);
    return chunk;
}
Tile generate_tile(std::int64_t x, std::int64_t y, std::int64_t, const Biome&) {
    return (x * 7 + y * 13) % 11 == 0 ? tree_tile : grass_tile;
}

}  // namespace game
