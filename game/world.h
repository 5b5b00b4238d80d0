// The world: coordinates, the world record, the chunk cache with tile access,
// and the streaming window. A chunk that is not cached is read from its file
// (game/store/chunk_files.h) or, where it has none, generated (terrain.h) and
// written.
#ifndef KESTREL_GAME_WORLD_H
#define KESTREL_GAME_WORLD_H

#include <cstdint>
#include <string>
#include <unordered_map>

#include "game/chunk.h"
#include "game/math.h"
#include "game/store/chunk_files.h"
#include "game/store/world_lock.h"
#include "game/tiles.h"

namespace game {

// The world the game plays when it is given none, its seed, and the folder
// that holds the worlds, in the working directory.
inline constexpr const char* DEFAULT_WORLD_NAME = "test_world";
inline constexpr std::int64_t DEFAULT_WORLD_SEED = 10172020;
inline constexpr const char* DEFAULT_DATA_DIR = "data";

struct World {
    std::string data_path;
    std::unordered_map<Vec2i, Chunk, Vec2iHash> chunks;
    std::int64_t seed;
    ChunkFiles files;
    int lock_fd = -1;
    // Why data_path could not be made, when it could not: said if the world
    // cannot go on without it.
    std::string unmade = {};
};

// Coordinates.
Vec2i world_pos_to_chunk_pos(Vec2 pos);
Vec2i get_local_chunk_pos(std::int64_t x, std::int64_t y);

// World record and tile access inside one chunk.
World create_world(const std::string& name, std::int64_t seed, const std::string& data_dir = DEFAULT_DATA_DIR);
// The same for the world in that folder, wherever it lies.
World create_world_at(const std::string& data_path, std::int64_t seed);
Tile* get_chunk_tile(Chunk* chunk, std::int64_t x, std::int64_t y);
void set_chunk_tile(Chunk* chunk, Tile tile, std::int64_t x, std::int64_t y);

// A chunk's file: read from it; or, where there is none, generated and
// written at once; or, where it cannot be read, generated and kept in memory
// in its stead.
Chunk load_chunk(std::int64_t x, std::int64_t y, World* world);
// The chunk's file, or a temporary on its way to it, holds the chunk when it
// returns; true when it is on disk already (see game/store/chunk_files.h).
bool save_chunk(const Chunk* chunk, World* world);
// No failed save and no flush under way: the chunk can leave memory.
bool chunk_is_saved(const World* world, Vec2i pos);
// Takes the flushes the kernel has finished, without waiting; once a frame.
void reap_flushes(World* world);
// Waits at most this long for the flushes still under way.
void wait_for_flushes(World* world, double seconds);

// The chunk cache.
Chunk* get_chunk(World* world, std::int64_t x, std::int64_t y);
Chunk* get_chunk_from_world_pos(World* world, Vec2 pos);
Tile* get_world_tile(World* world, std::int64_t x, std::int64_t y);
// A temporary beside the chunk's file holds the new tile when this returns
// (safe from a kill); the kernel flushes it, and it takes the file's name, a
// moment later (safe from a power cut).
void set_tile(World* world, Tile tile, std::int64_t x, std::int64_t y);
// A chunk holding a change that is not yet safe in its file stays cached.
void unload_chunk(std::int64_t x, std::int64_t y, World* world);
void save_world(World* world);

// The 5 x 5 chunks around the centre chunk stay cached; all others are
// dropped.
inline constexpr std::int64_t CHUNK_WINDOW_REACH = 2;
void keep_chunk_window(World* world, Vec2i centre);

// One holder of the world at a time; see game/store/world_lock.h. Once it
// holds, the saves a run before left on their way are taken up.
LockResult lock_world(World* world);
// At the end of the run: one more save of every chunk not yet safe in its
// file, a moment for the flushes under way, and the files and the lock
// given back.
void close_world(World* world);

}  // namespace game

#endif
