// The world: coordinates, the world record, the chunk cache, the streaming
// window around the player, and the drawing of the loaded chunks. The chunk
// files are chunk_file's.
#ifndef KESTREL_GAME_WORLD_H
#define KESTREL_GAME_WORLD_H

#include <cstdint>
#include <string>
#include <unordered_map>

#include "chunk.h"
#include "chunk_file.h"
#include "math.h"
#include "tiles.h"

namespace game {

struct Player;

struct World {
    std::string data_path;
    std::unordered_map<Vec2i, Chunk, Vec2iHash> chunks;
    std::int64_t seed;
    ChunkFiles files;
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

// The chunk cache.
Chunk* get_chunk(World* world, std::int64_t x, std::int64_t y);
Chunk* get_chunk_from_world_pos(World* world, Vec2 pos);
Tile* get_world_tile(World* world, std::int64_t x, std::int64_t y);
// The chunk's file holds the new tile when this returns, and the kernel
// flushes it to disk a moment later.
void set_tile(World* world, Tile tile, std::int64_t x, std::int64_t y);
// A chunk holding a change that is not yet safe in its file stays cached.
void unload_chunk(std::int64_t x, std::int64_t y, World* world);
void save_world(World* world);
// At the end of the run: one more save of every chunk not yet safe in its
// file, a moment for the flushes under way, and the chunk files closed.
void close_world(World* world);

// The 5 x 5 chunks around the player stay cached; all others are dropped.
void player_update_chunks(Player* player, World* world);

// The loaded tiles that the camera shows.
void draw_world(const World* world, Camera2D camera);

}  // namespace game

#endif
