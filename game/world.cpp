#include "game/world.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/config.h"
#include "game/messages.h"
#include "game/store/file_calls.h"
#include "game/store/world_folder.h"
#include "game/terrain.h"

namespace game {

Vec2i world_pos_to_chunk_pos(Vec2 pos) {
    constexpr float CHUNK_F = static_cast<float>(CHUNK_SIZE);
    return Vec2i{floor_to_int32(pos.x / CHUNK_F), floor_to_int32(pos.y / CHUNK_F)};
}

Vec2i get_local_chunk_pos(std::int64_t x, std::int64_t y) {
    return Vec2i{(x % CHUNK_SIZE + CHUNK_SIZE) % CHUNK_SIZE, (y % CHUNK_SIZE + CHUNK_SIZE) % CHUNK_SIZE};
}

World create_world(const std::string& name, std::int64_t seed, const std::string& data_dir) {
    return create_world_at(world_path(data_dir, name), seed);
}

World create_world_at(const std::string& data_path, std::int64_t seed) {
    World world{data_path, {}, seed, {}};
    if (!is_directory(data_path)) {
        std::printf("Data dir: %s does not exist\n", data_path.c_str());
        std::fflush(stdout);
        if (!make_directory(data_path)) world.unmade = "cannot make " + data_path + ": " + std::strerror(errno);
    }
    std::string chunks_path = chunks_dir_path(data_path);
    if (!is_directory(chunks_path)) make_directory(chunks_path);
    open_chunk_files(&world.files, chunks_path);
    world.chunks.reserve(8);
    return world;
}

Chunk load_chunk(std::int64_t x, std::int64_t y, World* world) {
    Chunk chunk;
    ChunkLoad load = read_chunk(&world->files, Vec2i{x, y}, &chunk);
    if (load == LOADED_FROM_FILE) return chunk;
    chunk = generate_chunk(x, y, world->seed);
    // A chunk's file exists from the first time the chunk is asked for; but
    // the terrain made in place of a file that cannot be read is never
    // written over it.
    if (load == NO_FILE) save_chunk(&chunk, world);
    return chunk;
}

bool save_chunk(const Chunk* chunk, World* world) {
    return save_chunk_file(&world->files, chunk);
}

bool chunk_is_saved(const World* world, Vec2i pos) {
    return chunk_file_saved(&world->files, pos);
}

void reap_flushes(World* world) {
    reap_chunk_flushes(&world->files);
}

void wait_for_flushes(World* world, double seconds) {
    wait_for_chunk_flushes(&world->files, seconds);
}

namespace {

// Every caller passes a position from get_local_chunk_pos, so a bad index is
// a bug in the game: stop at once rather than touch memory outside the chunk.
void check_local_index(std::int64_t x, std::int64_t y) {
    if (x < 0 || x >= CHUNK_SIZE || y < 0 || y >= CHUNK_SIZE) {
        report(Message::LOCAL_INDEX_OUTSIDE, x, y);
        std::abort();
    }
}

}  // namespace

Tile* get_chunk_tile(Chunk* chunk, std::int64_t x, std::int64_t y) {
    check_local_index(x, y);
    return &chunk->tiles[x][y];
}

void set_chunk_tile(Chunk* chunk, Tile tile, std::int64_t x, std::int64_t y) {
    check_local_index(x, y);
    chunk->tiles[x][y] = tile;
}

Chunk* get_chunk(World* world, std::int64_t x, std::int64_t y) {
    Vec2i key{x, y};
    auto found = world->chunks.find(key);
    if (found == world->chunks.end()) found = world->chunks.emplace(key, load_chunk(x, y, world)).first;
    return &found->second;
}

Chunk* get_chunk_from_world_pos(World* world, Vec2 pos) {
    Vec2i chunk_pos = world_pos_to_chunk_pos(pos);
    return get_chunk(world, chunk_pos.x, chunk_pos.y);
}

Tile* get_world_tile(World* world, std::int64_t x, std::int64_t y) {
    Vec2i chunk_pos = world_pos_to_chunk_pos(vec2i_to_vec2(Vec2i{x, y}));
    Vec2i local = get_local_chunk_pos(x, y);
    return get_chunk_tile(get_chunk(world, chunk_pos.x, chunk_pos.y), local.x, local.y);
}

namespace {

// Such a chunk loses nothing when it leaves memory unsaved: it comes back
// from generation to the bit.
bool equals_generation(const Chunk& chunk, std::int64_t seed) {
    return chunks_equal(chunk, generate_chunk(chunk.pos.x, chunk.pos.y, seed));
}

// At each chance to save a chunk played as generated while its file could
// not be read, the file is tried again. Once it reads, its content takes the
// stand-in's place, and a tile the player changed meanwhile is put back on
// top, so that neither the file's work nor the new change is lost.
void take_file_if_it_reads(World* world, Chunk* chunk) {
    if (world->files.not_read_yet.count(chunk->pos) == 0) return;
    Chunk from_file;
    if (!read_chunk_again(&world->files, chunk->pos, &from_file)) return;
    Chunk generated = generate_chunk(chunk->pos.x, chunk->pos.y, world->seed);
    for (std::int64_t lx = 0; lx < CHUNK_SIZE; ++lx) {
        for (std::int64_t ly = 0; ly < CHUNK_SIZE; ++ly) {
            if (!tiles_equal(chunk->tiles[lx][ly], generated.tiles[lx][ly])) {
                from_file.tiles[lx][ly] = chunk->tiles[lx][ly];
            }
        }
    }
    *chunk = from_file;
}

}  // namespace

void set_tile(World* world, Tile tile, std::int64_t x, std::int64_t y) {
    Chunk* chunk = get_chunk_from_world_pos(world, vec2i_to_vec2(Vec2i{x, y}));
    Vec2i local = get_local_chunk_pos(x, y);
    take_file_if_it_reads(world, chunk);
    set_chunk_tile(chunk, tile, local.x, local.y);
    // The one real change to a chunk: it must survive a crash once we return,
    // and a power cut once the kernel has flushed it.
    save_chunk(chunk, world);
}

void unload_chunk(std::int64_t x, std::int64_t y, World* world) {
    auto found = world->chunks.find(Vec2i{x, y});
    if (found == world->chunks.end()) return;
    Chunk* chunk = &found->second;
    take_file_if_it_reads(world, chunk);
    // A stand-in for a file that cannot be read is not saved; unchanged, it
    // leaves memory all the same.
    bool saved = !chunk_file_blocked(&world->files, chunk->pos) && save_chunk(chunk, world);
    if (!saved && !equals_generation(*chunk, world->seed)) return;
    world->chunks.erase(found);
}

void save_world(World* world) {
    if (!is_directory(world->data_path)) {
        report(Message::INVALID_DATA_PATH);
        if (!world->unmade.empty()) report(Message::DIRECTORY_NOT_MADE, world->unmade);
        stop(EXIT_FAILURE);
    }
    for (auto& [pos, chunk] : world->chunks) {
        take_file_if_it_reads(world, &chunk);
        save_chunk(&chunk, world);
    }
}

// Every chunk not yet safe is saved and flushed once more, a failed flush
// included, before anything is said; and "lost" is said only of a change the
// file lacks.
void close_world(World* world) {
    wait_for_flushes(world, CLOSE_WAIT_SECONDS);
    for (auto& [pos, chunk] : world->chunks) {
        take_file_if_it_reads(world, &chunk);
        if (!chunk_is_saved(world, pos)) save_chunk(&chunk, world);
    }
    wait_for_flushes(world, CLOSE_WAIT_SECONDS);
    for (const auto& [pos, chunk] : world->chunks) {
        if (chunk_is_saved(world, pos) || equals_generation(chunk, world->seed)) continue;
        std::string path = chunk_file_path(world->files.dir, pos);
        if (chunk_file_holds(&world->files, &chunk)) {
            report(Message::CHANGES_NOT_FLUSHED, path);
        } else {
            report(Message::CHANGES_LOST, path);
        }
    }
    close_chunk_files(&world->files);
    unlock_world_directory(&world->lock_fd);
}

LockResult lock_world(World* world) {
    LockResult lock = lock_world_directory(world->data_path, &world->lock_fd);
    if (lock == LOCKED) adopt_pending_saves(&world->files);
    return lock;
}

void keep_chunk_window(World* world, Vec2i centre) {
    std::array<Vec2i, 25> window;
    int count = 0;
    for (std::int64_t dy = -CHUNK_WINDOW_REACH; dy <= CHUNK_WINDOW_REACH; ++dy) {
        for (std::int64_t dx = -CHUNK_WINDOW_REACH; dx <= CHUNK_WINDOW_REACH; ++dx) {
            Vec2i pos{centre.x + dx, centre.y + dy};
            get_chunk(world, pos.x, pos.y);
            window[count++] = pos;
        }
    }
    for (auto entry = world->chunks.begin(); entry != world->chunks.end();) {
        Vec2i key = entry->first;
        ++entry;  // unload_chunk ends the entry, so step past it first
        bool inside = false;
        for (Vec2i pos : window) inside = inside || pos == key;
        if (!inside) unload_chunk(key.x, key.y, world);
    }
}

}  // namespace game
