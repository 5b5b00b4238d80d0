// The world: coordinates, chunks, chunk files, the chunk cache, the streaming
// window around the player, and the drawing of the loaded chunks.
#ifndef KESTREL_GAME_WORLD_H
#define KESTREL_GAME_WORLD_H

#include <cstdint>
#include <string>
#include <unordered_map>

#include "chunk.h"
#include "math.h"
#include "tiles.h"

namespace game {

struct Player;

struct World {
    std::string data_path;
    std::unordered_map<Vec2i, Chunk, Vec2iHash> chunks;
    std::int64_t seed;
};

// The file system: symbolic links are followed; failures to make a
// directory are not reported.
bool is_directory(const std::string& path);
void make_directory(const std::string& path);

// Coordinates.
Vec2i world_pos_to_chunk_pos(Vec2 pos);
Vec2i get_local_chunk_pos(std::int64_t x, std::int64_t y);

// World record and tile access inside one chunk.
World create_world(const std::string& name, std::int64_t seed);
Tile* get_chunk_tile(Chunk* chunk, std::int64_t x, std::int64_t y);
void set_chunk_tile(Chunk* chunk, Tile tile, std::int64_t x, std::int64_t y);

// Chunk files.
// Position, 1024 tile records of 23 bytes, biome id; little-endian, no gaps.
inline constexpr std::size_t TILE_RECORD_SIZE = 23;
inline constexpr std::size_t CHUNK_FILE_SIZE = 16 + CHUNK_SIZE * CHUNK_SIZE * TILE_RECORD_SIZE + 4;
static_assert(CHUNK_FILE_SIZE == 23572);
std::string chunk_file_path(const World* world, std::int64_t x, std::int64_t y);
// Every write replaces the file whole through a temporary beside it, so a
// stop at any instant leaves the old or the new file, never a short one.
// A file whose stored position differs from its name loads under its name; a
// file too short to hold a chunk is kept beside it as "<name>.short" and the
// chunk generated afresh; each with one warning line on standard error.
void save_chunk(const Chunk* chunk, const World* world);
Chunk load_chunk(std::int64_t x, std::int64_t y, const World* world);

// The chunk cache.
Chunk* get_chunk(World* world, std::int64_t x, std::int64_t y);
Chunk* get_chunk_from_world_pos(World* world, Vec2 pos);
Tile* get_world_tile(World* world, std::int64_t x, std::int64_t y);
// The chunk's file holds the new tile on disk before this returns.
void set_tile(World* world, Tile tile, std::int64_t x, std::int64_t y);
void unload_chunk(std::int64_t x, std::int64_t y, World* world);
void save_world(const World* world);

// The 5 x 5 chunks around the player stay cached; all others are dropped.
void player_update_chunks(Player* player, World* world);

// The loaded tiles that the camera shows.
void draw_world(const World* world, Camera2D camera);

}  // namespace game

#endif
