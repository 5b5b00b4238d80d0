// kestrel-map: a PNG of any part of the world, as the game would show it.
//
// The map is made in bands, one row of chunks each, on every core: workers
// read or generate the chunks in the order of the map, the worker that
// finishes a band's last chunk draws and compresses the band on its own, and
// the main thread writes the bands out in order. Only a few bands are ever
// held, whatever the size of the map.
//
// Usage: kestrel-map [--world DIR] [--seed N] --from X,Y --to X,Y
//                    [--scale biome|tile|sprite] [--saved-only] [--threads N]
//                    -o FILE.png
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "args.h"
#include "game/chunk_file.h"
#include "game/terrain.h"
#include "game/world.h"
#include "png.h"
#include "sprites.h"

namespace {

constexpr const char* PROGRAM = "kestrel-map";
constexpr const char* USAGE =
    "usage: kestrel-map [--world DIR] [--seed N] --from X,Y --to X,Y [--scale biome|tile|sprite] "
    "[--saved-only] [--threads N] -o FILE.png";

// A PNG may be larger, but few programs open one that is.
constexpr std::int64_t MAX_SIDE = 65535;
// Beyond this a tile's grid position no longer fits in 64 bits.
constexpr std::int64_t MAX_COORDINATE = (std::int64_t{1} << 58) - 1;
constexpr int MAX_THREADS = 256;
// Bands in flight: one a thread and a couple more, while they fit in
// about SLOTS_SIZE bytes of cells, but never fewer than one being filled, one
// compressed and one written.
constexpr int SPARE_SLOTS = 2;
constexpr std::size_t MIN_SLOTS = 3;
constexpr std::size_t SLOTS_SIZE = std::size_t{64} << 20;
constexpr double PROGRESS_INTERVAL = 0.25;

enum Scale { BIOME, TILE, SPRITE };

struct ScaleInfo {
    const char* name;
    int cells;   // cells a chunk side: a chunk, or its tiles
    int pixels;  // pixels a cell side
};

constexpr ScaleInfo SCALES[] = {
    {"biome", 1, 1},
    {"tile", static_cast<int>(game::CHUNK_SIZE), 1},
    {"sprite", static_cast<int>(game::CHUNK_SIZE), tools::SPRITE_SIZE},
};

struct Options {
    std::string world = tools::game_world();
    std::int64_t seed = game::WORLD_SEED;
    game::Vec2i from{};
    game::Vec2i to{};
    bool has_from = false;
    bool has_to = false;
    Scale scale = TILE;
    bool saved_only = false;
    int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::string output;
};

// Everything the workers read; nothing in it changes once they start.
struct Map {
    std::int64_t seed = 0;
    game::Vec2i from{};
    std::int64_t chunks_wide = 0;
    std::int64_t chunks_high = 0;
    ScaleInfo scale{};
    bool saved_only = false;
    int channels = 3;
    std::size_t row_size = 0;  // a filter byte and the pixels
    // The chunk files within the map, by position.
    std::unordered_map<game::Vec2i, std::string, game::Vec2iHash> files;
    tools::Atlas atlas;
};

// ---------------------------------------------------------------------------
// Options

Scale parse_scale(const std::string& name) {
    for (int s = BIOME; s <= SPRITE; ++s) {
        if (name == SCALES[s].name) return static_cast<Scale>(s);
    }
    tools::usage_error(PROGRAM, "unknown scale \"" + name + "\"; use biome, tile or sprite");
}

game::Vec2i parse_corner(tools::Args* args, const std::string& option) {
    game::Vec2i pos;
    std::string value = tools::option_value(args, option);
    if (!tools::parse_position(value, &pos)) {
        tools::usage_error(PROGRAM, option + " takes a chunk position X,Y, not \"" + value + "\"");
    }
    if (pos.x < -MAX_COORDINATE || pos.x > MAX_COORDINATE || pos.y < -MAX_COORDINATE || pos.y > MAX_COORDINATE) {
        tools::usage_error(PROGRAM, option + " " + value + " lies beyond the world: chunk coordinates lie within -" +
                                        std::to_string(MAX_COORDINATE) + " to " + std::to_string(MAX_COORDINATE));
    }
    return pos;
}

Options parse_options(int argc, char** argv) {
    Options options;
    tools::Args args{argc, argv, 1, PROGRAM};
    while (tools::more_args(&args)) {
        std::string arg = tools::next_arg(&args);
        if (tools::take_world_option(&args, arg, &options.world, &options.seed)) continue;
        if (arg == "--from") {
            options.from = parse_corner(&args, arg);
            options.has_from = true;
        } else if (arg == "--to") {
            options.to = parse_corner(&args, arg);
            options.has_to = true;
        } else if (arg == "--scale") {
            options.scale = parse_scale(tools::option_value(&args, arg));
        } else if (arg == "--saved-only") {
            options.saved_only = true;
        } else if (arg == "--threads") {
            std::string value = tools::option_value(&args, arg);
            std::int64_t threads = 0;
            if (!tools::parse_int64(value, &threads) || threads < 1 || threads > MAX_THREADS) {
                tools::usage_error(PROGRAM, "--threads takes a number from 1 to " + std::to_string(MAX_THREADS) +
                                                ", not \"" + value + "\"");
            }
            options.threads = static_cast<int>(threads);
        } else if (arg == "-o") {
            options.output = tools::option_value(&args, arg);
        } else {
            tools::other_option(&args, arg, USAGE);
        }
    }
    if (!options.has_from || !options.has_to) {
        tools::usage_error(PROGRAM, "--from and --to are needed; " + std::string(USAGE));
    }
    if (options.output.empty()) tools::usage_error(PROGRAM, "-o FILE.png is needed; " + std::string(USAGE));
    return options;
}

// The map's size in chunks, checked against the largest side a map may have.
void measure(const Options& options, Map* map) {
    const game::Vec2i& from = options.from;
    const game::Vec2i& to = options.to;
    if (to.x < from.x || to.y < from.y) {
        tools::usage_error(PROGRAM, "the range is reversed: --to must not lie left of or above --from");
    }
    map->scale = SCALES[options.scale];
    std::int64_t per_chunk = map->scale.cells * map->scale.pixels;
    map->chunks_wide = to.x - from.x + 1;
    map->chunks_high = to.y - from.y + 1;
    if (map->chunks_wide > MAX_SIDE / per_chunk || map->chunks_high > MAX_SIDE / per_chunk) {
        tools::usage_error(PROGRAM, "the map would be " + std::to_string(map->chunks_wide) + " x " +
                                        std::to_string(map->chunks_high) + " chunks, more than " +
                                        std::to_string(MAX_SIDE) + " pixels on a side; at most " +
                                        std::to_string(MAX_SIDE / per_chunk) + " chunks a side at the " +
                                        map->scale.name + " scale");
    }
    map->seed = options.seed;
    map->from = from;
    map->saved_only = options.saved_only;
    map->channels = options.saved_only ? 4 : 3;
    map->row_size = 1 + static_cast<std::size_t>(map->chunks_wide * per_chunk) * map->channels;
}

// The chunk files within the map. Only names the game itself would open
// count, so what is drawn is what the game would load.
void find_chunk_files(const Options& options, Map* map) {
    std::string dir = game::chunks_dir_path(options.world);
    DIR* listing = opendir(dir.c_str());
    if (!listing) return;
    while (const dirent* entry = readdir(listing)) {
        game::Vec2i pos;
        if (!game::parse_chunk_file_name(entry->d_name, &pos)) continue;
        bool inside = pos.x >= options.from.x && pos.x <= options.to.x && pos.y >= options.from.y &&
                      pos.y <= options.to.y;
        if (inside) map->files[pos] = dir + "/" + entry->d_name;
    }
    closedir(listing);
}

// ---------------------------------------------------------------------------
// Drawing

enum Shown : std::uint8_t {
    HIDDEN,     // no file, with --saved-only: transparent
    NOT_DRAWN,  // a NOTHING tile, which the game does not draw: black
    DRAWN,
};

// Every field of a tile that shows when the game draws it.
struct TileKey {
    game::Vec2i cell;
    Color tint;
    Shown shown;

    bool operator==(const TileKey& other) const {
        return cell == other.cell && std::memcmp(&tint, &other.tint, sizeof tint) == 0 && shown == other.shown;
    }
};

struct TileKeyHash {
    std::size_t operator()(const TileKey& key) const {
        std::uint32_t tint;
        std::memcpy(&tint, &key.tint, sizeof tint);
        return game::Vec2iHash{}(key.cell) ^ (std::size_t{tint} * 0x9E3779B97F4A7C15ull) ^ key.shown;
    }
};

TileKey tile_key(const game::Tile& tile) {
    if (tile.type == game::NOTHING) return TileKey{{}, {}, NOT_DRAWN};
    return TileKey{tile.atlas_pos, tile.color, DRAWN};
}

struct Look {
    Color colour;  // the mean of the sprite
    tools::Sprite sprite;
};

// A worker's own looks, made on first use: a world holds only a few kinds of
// tile, whatever its size.
struct Looks {
    std::vector<Look> list;
    std::unordered_map<TileKey, std::uint32_t, TileKeyHash> index;
    // Neighbouring tiles are mostly alike.
    TileKey last_key{};
    std::uint32_t last = 0;
};

Look make_look(const Map& map, const TileKey& key) {
    Look look{};
    if (key.shown == HIDDEN) return look;
    if (key.shown == DRAWN) {
        tools::draw_sprite(map.atlas, key.cell, key.tint, &look.sprite);
    } else {
        for (std::size_t i = 3; i < look.sprite.size(); i += 4) look.sprite[i] = 255;
    }
    look.colour = tools::mean_colour(look.sprite);
    return look;
}

std::uint32_t find_look(const Map& map, Looks* looks, const TileKey& key) {
    if (looks->list.empty() || !(key == looks->last_key)) {
        auto found = looks->index.find(key);
        if (found == looks->index.end()) {
            looks->list.push_back(make_look(map, key));
            found = looks->index.emplace(key, static_cast<std::uint32_t>(looks->list.size() - 1)).first;
        }
        looks->last_key = key;
        looks->last = found->second;
    }
    return looks->last;
}

// A band's cells, row by row, filled chunk by chunk by whichever worker
// takes each chunk. The biome and tile scales keep a cell's colour; the
// sprite scale keeps what the cell shows, and the worker that compresses
// the band draws it from its own sprites. The memory is left as it comes,
// since every cell is filled before it is read.
struct Cells {
    std::unique_ptr<Color[]> colours;
    std::unique_ptr<TileKey[]> keys;
};

// One worker's tools, used again for every chunk and band it takes.
struct Worker {
    Looks looks;
    png::Deflater deflater;
    game::ChunkImage image;
    std::vector<std::uint32_t> row_looks;  // one row of sprite cells
    std::vector<std::uint8_t> row;         // one pixel row
};

std::size_t cells_wide(const Map& map) {
    return static_cast<std::size_t>(map.chunks_wide) * map.scale.cells;
}

// The chunk as the game plays it, read without writing a byte: its file
// where that reads whole (the name wins over the position stored in it),
// else fresh terrain, which is also what the game plays in place of a short
// or unreadable file.
game::Chunk chunk_as_played(const Map& map, std::int64_t x, std::int64_t y, Worker* w, bool* has_file) {
    auto found = map.files.find(game::Vec2i{x, y});
    *has_file = found != map.files.end();
    if (!*has_file || game::read_chunk_file(found->second, &w->image).status != game::CHUNK_WHOLE) {
        return game::generate_chunk(x, y, map.seed);
    }
    game::Chunk chunk;
    game::decode_chunk(w->image, &chunk);
    chunk.pos = {x, y};
    return chunk;
}

// The cells of the chunk in the column'th place of the band.
void gather_chunk(const Map& map, Worker* w, std::int64_t band, std::int64_t column, Cells* cells) {
    bool has_file = false;
    game::Chunk chunk = chunk_as_played(map, map.from.x + column, map.from.y + band, w, &has_file);
    bool hidden = !has_file && map.saved_only;
    std::size_t left = static_cast<std::size_t>(column) * map.scale.cells;
    if (map.scale.cells == 1) {
        cells->colours[left] = hidden ? Color{} : game::get_biome_from_id(chunk.biome_id).color;
        return;
    }
    for (std::size_t lx = 0; lx < game::CHUNK_SIZE; ++lx) {
        for (std::size_t ly = 0; ly < game::CHUNK_SIZE; ++ly) {
            TileKey key = hidden ? TileKey{{}, {}, HIDDEN} : tile_key(chunk.tiles[lx][ly]);
            std::size_t at = ly * cells_wide(map) + left + lx;
            if (map.scale.pixels == 1) {
                cells->colours[at] = w->looks.list[find_look(map, &w->looks, key)].colour;
            } else {
                cells->keys[at] = key;
            }
        }
    }
}

// One pixel row of a row of cells, after its filter byte (none). The sprite
// scale finds the looks of the row's cells first, once for all 16 rows.
void draw_pixel_row(const Map& map, Worker* w, const Cells& cells, int cell_row, int py) {
    std::size_t wide = cells_wide(map);
    std::size_t first = static_cast<std::size_t>(cell_row) * wide;
    std::uint8_t* out = w->row.data();
    *out++ = 0;
    if (map.scale.pixels == 1) {
        for (std::size_t c = 0; c < wide; ++c, out += map.channels) {
            std::memcpy(out, &cells.colours[first + c], map.channels);
        }
        return;
    }
    if (py == 0) {
        for (std::size_t c = 0; c < wide; ++c) w->row_looks[c] = find_look(map, &w->looks, cells.keys[first + c]);
    }
    for (std::size_t c = 0; c < wide; ++c) {
        const std::uint8_t* from = w->looks.list[w->row_looks[c]].sprite.data() + py * tools::SPRITE_SIZE * 4;
        for (int px = 0; px < tools::SPRITE_SIZE; ++px, from += 4, out += map.channels) {
            std::memcpy(out, from, map.channels);
        }
    }
}

void compress_band(const Map& map, Worker* w, const Cells& cells, std::int64_t band, png::Segment* segment) {
    png::begin_segment(&w->deflater, segment);
    for (int cell_row = 0; cell_row < map.scale.cells; ++cell_row) {
        for (int py = 0; py < map.scale.pixels; ++py) {
            draw_pixel_row(map, w, cells, cell_row, py);
            png::add_rows(&w->deflater, segment, w->row.data(), w->row.size());
        }
    }
    png::end_segment(&w->deflater, segment, band == map.chunks_high - 1);
}

// ---------------------------------------------------------------------------
// The bands in flight
//
// Workers take chunks one at a time in the order of the map, so all of them
// stay busy to the very last band; a band is compressed by the worker that
// fills its last chunk. Band b is made in slot b % slots, which it may use
// only once band b - slots is written, so no more bands than slots are ever
// held.

struct Slot {
    Cells cells;
    std::atomic<std::int64_t> chunks_left{0};
    bool ready = false;  // compressed, waiting to be written
    png::Segment segment;
};

struct Pipeline {
    std::mutex mutex;
    std::condition_variable band_ready;
    std::condition_variable band_written;
    std::vector<Slot> slots;
    std::atomic<std::int64_t> written{0};
    bool stopped = false;
    std::atomic<std::int64_t> next_chunk{0};
};

Slot& slot_of(Pipeline* pipeline, std::int64_t band) {
    return pipeline->slots[static_cast<std::size_t>(band % static_cast<std::int64_t>(pipeline->slots.size()))];
}

// False when the map is abandoned.
bool wait_for_slot(Pipeline* pipeline, std::int64_t band) {
    auto slots = static_cast<std::int64_t>(pipeline->slots.size());
    if (band < pipeline->written + slots) return true;
    std::unique_lock lock(pipeline->mutex);
    pipeline->band_written.wait(lock, [&] { return pipeline->stopped || band < pipeline->written + slots; });
    return !pipeline->stopped;
}

void work(const Map& map, Pipeline* pipeline) {
    Worker w;
    png::start_deflater(&w.deflater);
    w.row_looks.resize(cells_wide(map));
    w.row.resize(map.row_size);
    std::int64_t total = map.chunks_wide * map.chunks_high;
    for (std::int64_t i = pipeline->next_chunk++; i < total; i = pipeline->next_chunk++) {
        std::int64_t band = i / map.chunks_wide;
        if (!wait_for_slot(pipeline, band)) break;
        Slot& slot = slot_of(pipeline, band);
        gather_chunk(map, &w, band, i % map.chunks_wide, &slot.cells);
        if (slot.chunks_left.fetch_sub(1) != 1) continue;
        compress_band(map, &w, slot.cells, band, &slot.segment);
        std::lock_guard lock(pipeline->mutex);
        slot.ready = true;
        pipeline->band_ready.notify_all();
    }
    png::end_deflater(&w.deflater);
}

// One a thread and a few more, as memory allows: a wide band is filled by
// many workers at once, so a few slots keep them all busy.
std::size_t slot_count(const Map& map, int threads) {
    std::size_t cells = cells_wide(map) * map.scale.cells;
    std::size_t band_size = cells * (map.scale.pixels == 1 ? sizeof(Color) : sizeof(TileKey));
    return std::clamp<std::size_t>(SLOTS_SIZE / band_size, MIN_SLOTS, static_cast<std::size_t>(threads) + SPARE_SLOTS);
}

void make_slots(const Map& map, Pipeline* pipeline, int threads) {
    pipeline->slots = std::vector<Slot>(slot_count(map, threads));
    std::size_t cells = cells_wide(map) * map.scale.cells;
    for (Slot& slot : pipeline->slots) {
        if (map.scale.pixels == 1) {
            slot.cells.colours = std::make_unique_for_overwrite<Color[]>(cells);
        } else {
            slot.cells.keys = std::make_unique_for_overwrite<TileKey[]>(cells);
        }
        slot.chunks_left = map.chunks_wide;
    }
}

// The band's compressed rows, once they are ready.
const png::Segment& ready_band(Pipeline* pipeline, std::int64_t band) {
    Slot& slot = slot_of(pipeline, band);
    std::unique_lock lock(pipeline->mutex);
    pipeline->band_ready.wait(lock, [&] { return slot.ready; });
    return slot.segment;
}

// The slot is free for the band that many bands on.
void band_written(const Map& map, Pipeline* pipeline, std::int64_t band) {
    Slot& slot = slot_of(pipeline, band);
    std::lock_guard lock(pipeline->mutex);
    slot.ready = false;
    slot.chunks_left = map.chunks_wide;
    pipeline->written = band + 1;
    pipeline->band_written.notify_all();
}

// Once every band is written, or when the file cannot be.
void stop(Pipeline* pipeline) {
    std::lock_guard lock(pipeline->mutex);
    pipeline->stopped = true;
    pipeline->band_written.notify_all();
}

// ---------------------------------------------------------------------------
// Progress, on a terminal only

using Clock = std::chrono::steady_clock;

struct Progress {
    bool shown = false;
    std::int64_t total = 0;
    Clock::time_point start = Clock::now();
    Clock::time_point last = start;
};

void show_progress(Progress* progress, std::int64_t done) {
    if (!progress->shown) return;
    Clock::time_point now = Clock::now();
    bool finished = done == progress->total;
    if (!finished && std::chrono::duration<double>(now - progress->last).count() < PROGRESS_INTERVAL) return;
    progress->last = now;
    double seconds = std::chrono::duration<double>(now - progress->start).count();
    double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    double left = rate > 0 ? static_cast<double>(progress->total - done) / rate : 0;
    std::fprintf(stderr, "\r%lld of %lld chunks, %.0f chunks/s, %.0f s left   %s", static_cast<long long>(done),
                 static_cast<long long>(progress->total), rate, left, finished ? "\n" : "");
}

// So that a message after a map cut short starts a line of its own.
void end_progress(const Progress* progress) {
    if (progress->shown) std::fputc('\n', stderr);
}

// ---------------------------------------------------------------------------
// The output
//
// A regular file is written as a new temporary beside it and renamed over it
// only once complete, so a map that fails leaves whatever was there before,
// and a file the tool did not make is never truncated or removed. A device
// or a pipe is written straight. The output may never land in a world.

constexpr int MAX_LINK_HOPS = 40;

struct Output {
    std::string target;     // the path with its links followed: the file replaced
    std::string temporary;  // empty when written straight
    std::FILE* file = nullptr;
};

[[noreturn]] void cannot_write(const std::string& path, int error) {
    tools::usage_error(PROGRAM, "cannot write " + path + ": " + std::strerror(error));
}

// The directory part and the name of a path: "a/b" is "a" and "b", "b" is "." and "b".
void split_path(const std::string& path, std::string* dir, std::string* name) {
    std::size_t slash = path.rfind('/');
    *dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path with every link followed, also a dangling one, so that what is
// checked is the file that would be replaced; its directory made absolute.
// False with errno.
bool resolve_path(const std::string& path, std::string* resolved) {
    std::string at = path;
    for (int hops = 0;; ++hops) {
        struct stat info;
        if (lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
        if (hops == MAX_LINK_HOPS) {
            errno = ELOOP;
            return false;
        }
        char link[PATH_MAX];
        ssize_t size = readlink(at.c_str(), link, sizeof link - 1);
        if (size < 0) return false;
        std::string target(link, static_cast<std::size_t>(size));
        std::string dir, name;
        split_path(at, &dir, &name);
        at = !target.empty() && target[0] == '/' ? target : dir + "/" + target;
    }
    std::string dir, name;
    split_path(at, &dir, &name);
    if (name.empty() || name == "." || name == "..") {
        errno = EISDIR;
        return false;
    }
    char* real = realpath(dir.c_str(), nullptr);
    if (!real) return false;
    *resolved = std::string(real) + (std::strcmp(real, "/") == 0 ? "" : "/") + name;
    std::free(real);
    return true;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A world's folder holds a chunks directory or the game's lock.
bool is_world_folder(const std::string& dir) {
    struct stat info;
    return (stat((dir + "/chunks").c_str(), &info) == 0 && S_ISDIR(info.st_mode)) ||
           lstat((dir + "/world.lock").c_str(), &info) == 0;
}

// A directory a chunk file lives in, whatever the folder around it is called.
bool holds_chunk_files(const std::string& dir) {
    DIR* listing = opendir(dir.c_str());
    if (!listing) return false;
    bool found = false;
    game::Vec2i pos;
    while (const dirent* entry = readdir(listing)) {
        if (game::parse_chunk_file_name(entry->d_name, &pos)) found = true;
    }
    closedir(listing);
    return found;
}

// The world folder the directory (absolute, links resolved) lies in, or ""
// when none: the world given, any folder that looks like a world's, or a
// directory of chunk files.
std::string world_around(const std::string& dir, const std::string& world) {
    struct stat given{};
    struct stat given_chunks{};
    bool has_given = stat(world.c_str(), &given) == 0;
    bool has_given_chunks = stat(game::chunks_dir_path(world).c_str(), &given_chunks) == 0;
    if (holds_chunk_files(dir)) return dir;
    for (std::string at = dir;;) {
        struct stat info;
        if (stat(at.c_str(), &info) == 0) {
            bool given_one = has_given && same_file(info, given);
            bool given_chunks_dir = has_given_chunks && same_file(info, given_chunks);
            if (given_one || given_chunks_dir || is_world_folder(at)) return at;
        }
        if (at == "/") return "";
        std::string parent, name;
        split_path(at, &parent, &name);
        at = parent;
    }
}

Output open_output(const std::string& path, const std::string& world) {
    Output output;
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        if (S_ISDIR(info.st_mode)) cannot_write(path, EISDIR);
        // Opened as given, so that /dev/stdout finds the pipe behind it; never
        // created or truncated, as it was never made here.
        int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || !(output.file = fdopen(fd, "wb"))) cannot_write(path, errno);
        return output;
    }
    if (!resolve_path(path, &output.target)) cannot_write(path, errno);
    std::string dir, name;
    split_path(output.target, &dir, &name);
    std::string around = world_around(dir, world);
    if (!around.empty()) {
        tools::usage_error(PROGRAM, "will not write " + path + ": it lies in the world at " + around +
                                        ", whose files a map must never replace");
    }
    int fd = -1;
    for (int n = 0; fd < 0; ++n) {
        output.temporary = dir + "/." + name + "." + std::to_string(getpid()) + "." + std::to_string(n) + ".tmp";
        fd = open(output.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) cannot_write(path, errno);
    }
    if (!(output.file = fdopen(fd, "wb"))) {
        int error = errno;
        unlink(output.temporary.c_str());
        cannot_write(path, error);
    }
    return output;
}

// The map in place of the output, flushed first so that a crash cannot
// leave an empty file where a good one was; or, when it failed, only the
// temporary gone. False with errno.
bool close_output(Output* output, bool written) {
    int error = written ? 0 : errno != 0 ? errno : EIO;
    if (written && !output->temporary.empty() && fsync(fileno(output->file)) != 0) error = errno;
    if (std::fclose(output->file) != 0 && error == 0) error = errno;
    if (error == 0 && !output->temporary.empty() && rename(output->temporary.c_str(), output->target.c_str()) != 0) {
        error = errno;
    }
    if (error != 0 && !output->temporary.empty()) unlink(output->temporary.c_str());
    errno = error;
    return error == 0;
}

// ---------------------------------------------------------------------------

bool write_map(const Map& map, std::FILE* file, int threads) {
    Pipeline pipeline;
    make_slots(map, &pipeline, threads);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) workers.emplace_back(work, std::cref(map), &pipeline);

    Progress progress{isatty(STDERR_FILENO) == 1, map.chunks_wide * map.chunks_high};
    png::Writer writer{file};
    std::int64_t per_chunk = map.scale.cells * map.scale.pixels;
    bool ok = png::write_header(&writer, static_cast<std::uint32_t>(map.chunks_wide * per_chunk),
                                static_cast<std::uint32_t>(map.chunks_high * per_chunk), map.channels == 4);
    for (std::int64_t band = 0; band < map.chunks_high && ok; ++band) {
        ok = png::write_segment(&writer, ready_band(&pipeline, band), band == map.chunks_high - 1);
        band_written(map, &pipeline, band);
        show_progress(&progress, (band + 1) * map.chunks_wide);
    }
    stop(&pipeline);
    for (std::thread& worker : workers) worker.join();
    if (!ok) end_progress(&progress);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse_options(argc, argv);
    Map map;
    measure(options, &map);
    if (options.saved_only && !game::is_directory(game::chunks_dir_path(options.world))) {
        tools::usage_error(PROGRAM, "no world at " + options.world + " (it has no chunks directory)");
    }
    if (options.scale != BIOME) {
        std::string error;
        if (!tools::load_atlas(game::TILEMAP_PATH, &map.atlas, &error)) {
            tools::usage_error(PROGRAM, std::string("cannot load the tile atlas ") + game::TILEMAP_PATH + ": " + error);
        }
    }
    Output output = open_output(options.output, options.world);
    find_chunk_files(options, &map);

    bool ok = close_output(&output, write_map(map, output.file, options.threads));
    if (!ok) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", PROGRAM, options.output.c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}
