#include "world.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "format.h"
#include "player.h"
#include "terrain.h"

namespace game {

bool is_directory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void make_directory(const std::string& path) {
    mkdir(path.c_str(), 0775);
}

Vec2i world_pos_to_chunk_pos(Vec2 pos) {
    return Vec2i{floor_to_int32(pos.x / 32.0f), floor_to_int32(pos.y / 32.0f)};
}

Vec2i get_local_chunk_pos(std::int64_t x, std::int64_t y) {
    return Vec2i{(x % CHUNK_SIZE + CHUNK_SIZE) % CHUNK_SIZE, (y % CHUNK_SIZE + CHUNK_SIZE) % CHUNK_SIZE};
}

World create_world(const std::string& name, std::int64_t seed) {
    std::string data_path = format("%v/%v", "data/worlds", name);
    if (!is_directory(data_path)) {
        std::printf("%s\n", format("Data dir: %v does not exist", data_path));
        std::fflush(stdout);
        make_directory(data_path);
    }
    std::string chunks_path = format("%v/%v", data_path, "chunks");
    if (!is_directory(chunks_path)) make_directory(chunks_path);
    World world{data_path, {}, seed};
    world.chunks.reserve(8);
    return world;
}

namespace {

// Every caller passes a position from get_local_chunk_pos, so a bad index is
// a bug in the game: stop at once rather than touch memory outside the chunk.
void check_local_index(std::int64_t x, std::int64_t y) {
    if (x < 0 || x >= CHUNK_SIZE || y < 0 || y >= CHUNK_SIZE) {
        std::fprintf(stderr, "fatal: %s\n", format("local tile index (%d, %d) lies outside 0 to 31", x, y));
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

namespace {

std::string chunks_dir_path(const World* world) {
    return format("%v/%v", world->data_path, "chunks");
}

}  // namespace

std::string chunk_file_path(const World* world, std::int64_t x, std::int64_t y) {
    return format("%v/%v_%v.chunk", chunks_dir_path(world), x, y);
}

namespace {

// Hidden and not ending in ".chunk", so a temporary left by a kill never
// passes for a chunk file; the next save of the chunk simply overwrites it.
std::string temp_file_path(const World* world, std::int64_t x, std::int64_t y) {
    return format("%v/.%v_%v.chunk.tmp", chunks_dir_path(world), x, y);
}

void put_u8(std::uint8_t** out, std::uint8_t v) {
    *(*out)++ = v;
}

void put_le(std::uint8_t** out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) put_u8(out, static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint8_t get_u8(const std::uint8_t** in) {
    return *(*in)++;
}

std::uint64_t get_le(const std::uint8_t** in, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(get_u8(in)) << (8 * i);
    return v;
}

void encode_chunk(const Chunk* chunk, std::uint8_t* out) {
    put_le(&out, static_cast<std::uint64_t>(chunk->pos.x), 8);
    put_le(&out, static_cast<std::uint64_t>(chunk->pos.y), 8);
    for (const auto& column : chunk->tiles) {
        for (const Tile& tile : column) {
            put_le(&out, static_cast<std::uint64_t>(tile.atlas_pos.x), 8);
            put_le(&out, static_cast<std::uint64_t>(tile.atlas_pos.y), 8);
            put_u8(&out, tile.color.r);
            put_u8(&out, tile.color.g);
            put_u8(&out, tile.color.b);
            put_u8(&out, tile.color.a);
            put_u8(&out, tile.type);
            put_u8(&out, tile.interactable);
            put_u8(&out, tile.is_tree);
        }
    }
    put_le(&out, static_cast<std::uint32_t>(chunk->biome_id), 4);
}

void decode_chunk(const std::uint8_t* in, Chunk* chunk) {
    chunk->pos.x = static_cast<std::int64_t>(get_le(&in, 8));
    chunk->pos.y = static_cast<std::int64_t>(get_le(&in, 8));
    for (auto& column : chunk->tiles) {
        for (Tile& tile : column) {
            tile.atlas_pos.x = static_cast<std::int64_t>(get_le(&in, 8));
            tile.atlas_pos.y = static_cast<std::int64_t>(get_le(&in, 8));
            tile.color.r = get_u8(&in);
            tile.color.g = get_u8(&in);
            tile.color.b = get_u8(&in);
            tile.color.a = get_u8(&in);
            tile.type = static_cast<TileType>(get_u8(&in));
            tile.interactable = get_u8(&in);
            tile.is_tree = get_u8(&in);
        }
    }
    chunk->biome_id = static_cast<std::int32_t>(static_cast<std::uint32_t>(get_le(&in, 4)));
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void sync_directory(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// The new content goes to a temporary beside the file and is renamed over
// it, so a stop at any instant leaves either the old or the new file whole,
// and a failed write leaves the old one as it was. A durable write reaches
// the disk before it returns: the data before the rename, the rename after.
void replace_file(const std::string& dir, const std::string& temp, const std::string& path,
                  const std::uint8_t* data, std::size_t size, bool durable) {
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    bool written = write_all(fd, data, size) && (!durable || fsync(fd) == 0);
    written = close(fd) == 0 && written;
    if (!written || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return;
    }
    if (durable) sync_directory(dir);
}

void write_chunk_file(const Chunk* chunk, const World* world, bool durable) {
    std::array<std::uint8_t, CHUNK_FILE_SIZE> image;
    encode_chunk(chunk, image.data());
    replace_file(chunks_dir_path(world), temp_file_path(world, chunk->pos.x, chunk->pos.y),
                 chunk_file_path(world, chunk->pos.x, chunk->pos.y), image.data(), image.size(), durable);
}

enum ReadResult { WHOLE, SHORT, UNREADABLE };

// Reads the first CHUNK_FILE_SIZE bytes; the count read is left in *count.
ReadResult read_chunk_file(const std::string& path, std::uint8_t* data, std::size_t* count) {
    *count = 0;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return UNREADABLE;
    ReadResult result = WHOLE;
    while (*count < CHUNK_FILE_SIZE) {
        ssize_t n = read(fd, data + *count, CHUNK_FILE_SIZE - *count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) result = UNREADABLE;
        if (n == 0) result = SHORT;
        if (n <= 0) break;
        *count += static_cast<std::size_t>(n);
    }
    close(fd);
    return result;
}

void warn(const char* line) {
    std::fprintf(stderr, "warning: %s\n", line);
}

}  // namespace

void save_chunk(const Chunk* chunk, const World* world) {
    write_chunk_file(chunk, world, false);
}

Chunk load_chunk(std::int64_t x, std::int64_t y, const World* world) {
    std::string path = chunk_file_path(world, x, y);
    std::array<std::uint8_t, CHUNK_FILE_SIZE> image;
    std::size_t count;
    ReadResult read = read_chunk_file(path, image.data(), &count);
    if (read == WHOLE) {
        Chunk chunk;
        decode_chunk(image.data(), &chunk);
        // A file copied under another name: the name wins, so the chunk is
        // saved back where it was found and the streaming window stays
        // centred on the position it asked for.
        Vec2i requested{x, y};
        if (chunk.pos != requested) {
            warn(format("%v holds the chunk %v; loaded as %v", path, chunk.pos, requested));
            chunk.pos = requested;
        }
        return chunk;
    }
    if (read == SHORT) {
        // Not ours to throw away: keep the bytes under a name that is no
        // chunk file's, then carry on as if there were no file.
        std::string kept = path + ".short";
        warn(format("%v has only %v of %v bytes; kept as %v and generated afresh", path, count,
                    CHUNK_FILE_SIZE, kept));
        rename(path.c_str(), kept.c_str());
    }
    Chunk chunk = generate_chunk(x, y, world->seed);
    save_chunk(&chunk, world);
    return chunk;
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

void set_tile(World* world, Tile tile, std::int64_t x, std::int64_t y) {
    Chunk* chunk = get_chunk_from_world_pos(world, vec2i_to_vec2(Vec2i{x, y}));
    Vec2i local = get_local_chunk_pos(x, y);
    set_chunk_tile(chunk, tile, local.x, local.y);
    // The one real change to a chunk: it must survive a crash once we return.
    write_chunk_file(chunk, world, true);
}

void unload_chunk(std::int64_t x, std::int64_t y, World* world) {
    auto found = world->chunks.find(Vec2i{x, y});
    if (found == world->chunks.end()) return;
    save_chunk(&found->second, world);
    world->chunks.erase(found);
}

void save_world(const World* world) {
    if (!is_directory(world->data_path)) {
        std::fprintf(stderr, "fatal: World has invalid data_path\n");
        std::exit(EXIT_FAILURE);
    }
    for (const auto& [pos, chunk] : world->chunks) save_chunk(&chunk, world);
}

void player_update_chunks(Player* player, World* world) {
    Vec2 grid = get_player_grid_position(player);
    Vec2i centre = get_chunk_from_world_pos(world, grid)->pos;
    std::array<Vec2i, 25> window;
    int count = 0;
    for (std::int64_t dy = -2; dy <= 2; ++dy) {
        for (std::int64_t dx = -2; dx <= 2; ++dx) {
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

namespace {

// (chunk * 32 + local) * 16 in 64 bits, wrapping rather than overflowing for
// chunk positions far beyond any the player can reach.
float pixel_coordinate(std::int64_t chunk, std::int64_t local) {
    std::uint64_t grid = static_cast<std::uint64_t>(chunk) * CHUNK_SIZE + static_cast<std::uint64_t>(local);
    return static_cast<float>(static_cast<std::int64_t>(grid * TILE_SIZE));
}

// The world pixels the window shows through the camera (which the game never
// turns), widened by a screen pixel on every side so that rounding never
// drops a tile that reaches the window.
struct WorldBox {
    float x0, y0, x1, y1;
};

WorldBox camera_view(Camera2D camera) {
    auto width = static_cast<float>(GetScreenWidth());
    auto height = static_cast<float>(GetScreenHeight());
    float left = (-1 - camera.offset.x) / camera.zoom + camera.target.x;
    float right = (width + 1 - camera.offset.x) / camera.zoom + camera.target.x;
    float top = (-1 - camera.offset.y) / camera.zoom + camera.target.y;
    float bottom = (height + 1 - camera.offset.y) / camera.zoom + camera.target.y;
    // A negative zoom turns the view over.
    if (camera.zoom < 0) return WorldBox{right, bottom, left, top};
    return WorldBox{left, top, right, bottom};
}

// The local tiles first to end - 1 of a chunk, along one axis, that reach
// into the view's span from low to high.
struct TileSpan {
    std::int64_t first, end;
};

TileSpan tiles_in_view(std::int64_t chunk, float low, float high) {
    std::int64_t i = 0;
    while (i < CHUNK_SIZE && !(pixel_coordinate(chunk, i) + TILE_SIZE > low)) ++i;
    std::int64_t first = i;
    while (i < CHUNK_SIZE && pixel_coordinate(chunk, i) < high) ++i;
    return TileSpan{first, i};
}

}  // namespace

// Of some 25,000 loaded tiles a couple of hundred are in view; the others are
// not even handed to raylib.
void draw_world(const World* world, Camera2D camera) {
    WorldBox view = camera_view(camera);
    for (const auto& [pos, chunk] : world->chunks) {
        TileSpan columns = tiles_in_view(pos.x, view.x0, view.x1);
        TileSpan rows = tiles_in_view(pos.y, view.y0, view.y1);
        for (std::int64_t i = columns.first; i < columns.end; ++i) {
            for (std::int64_t j = rows.first; j < rows.end; ++j) {
                const Tile& tile = chunk.tiles[i][j];
                if (tile.type == NOTHING) continue;
                Vec2 position{pixel_coordinate(pos.x, i), pixel_coordinate(pos.y, j)};
                draw_tile(vec2i_to_vec2(tile.atlas_pos), position, tile.color);
            }
        }
    }
}

}  // namespace game
