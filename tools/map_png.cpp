// The map is made in bands, one row of chunks each, on every core: workers
// read or generate the chunks in the order of the map, the worker that
// finishes a band's last chunk draws and compresses the band on its own, and
// the main thread writes the bands out in order. Only a few bands are ever
// held, whatever the size of the map.
#include "map_png.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "game/messages.h"
#include "game/store/chunk_io.h"
#include "game/terrain.h"
#include "looks.h"
#include "png.h"
#include "safe_output.h"
#include "world_files.h"

namespace tools {

namespace {

constexpr const char* PROGRAM = "kestrel-map";
// Bands in flight: one a thread and a couple more, while they fit in
// about SLOTS_SIZE bytes of cells, but never fewer than one being filled, one
// compressed and one written.
constexpr int SPARE_SLOTS = 2;
constexpr std::size_t MIN_SLOTS = 3;
constexpr std::size_t SLOTS_SIZE = std::size_t{64} << 20;
constexpr double PROGRESS_INTERVAL = 0.25;

struct ScaleInfo {
    const char* name;
    int cells;   // cells a chunk side: a chunk, or its tiles
    int pixels;  // pixels a cell side
};

constexpr ScaleInfo SCALES[] = {
    {"biome", 1, 1},
    {"tile", static_cast<int>(game::CHUNK_SIZE), 1},
    {"sprite", static_cast<int>(game::CHUNK_SIZE), SPRITE_SIZE},
};

// Everything the workers read; nothing in it changes once they start.
struct Map {
    const MapWorld* world = nullptr;
    game::Vec2i from{};
    std::int64_t chunks_wide = 0;
    std::int64_t chunks_high = 0;
    ScaleInfo scale{};
    png::PixelFormat format = png::RGB;
    int pixel_size = 3;  // bytes
    png::ColourTable palette;
    png::Palette palette_colours;
    std::size_t row_size = 0;  // a filter byte and the pixels
    ChunkListing listing;
};

// A pixel's colour as the map keeps it: without alpha, opaque.
game::Color stored(const Map& map, game::Color c) {
    return map.world->saved_only ? c : game::Color{c.r, c.g, c.b, 255};
}

// ---------------------------------------------------------------------------
// The palette
//
// A PNG has one palette for all its bands, so it is chosen before the first:
// the colours of every kind of tile generation makes and of every tile in
// the map's files, when there are at most 256 of them.

game::Color biome_colour(std::int32_t id) {
    return game::get_biome_from_id(id).color;
}

// Adds the colours of a kind of tile at the map's scale; false once there are
// too many.
bool add_look_colours(Map* map, const TileKey& key) {
    Look look = make_look(map->world->atlas, key);
    if (map->scale.pixels == 1) return png::add_colour(&map->palette, stored(*map, look.colour));
    for (const game::Color& c : look.levels[0]) {
        if (!png::add_colour(&map->palette, stored(*map, c))) return false;
    }
    return true;
}

// The kinds of tile, or the biomes, that the map's files hold.
void add_file_contents(Map* map, std::unordered_set<TileKey, TileKeyHash>* keys,
                       std::unordered_set<std::int32_t>* biomes) {
    auto image = std::make_unique<game::ChunkImage>();
    auto chunk = std::make_unique<game::Chunk>();
    ChunkRect rect{map->from, {map->from.x + map->chunks_wide - 1, map->from.y + map->chunks_high - 1}};
    for_files_within(map->listing, rect, [&](const ChunkFile& file) {
        if (map->scale.cells == 1) {
            biomes->insert(biome_as_played(map->listing, file.pos, map->world->seed, image.get()));
            return;
        }
        bool listed = false;
        *chunk = chunk_as_played(map->listing, file.pos, map->world->seed, image.get(), &listed);
        for (const auto& column : chunk->tiles) {
            for (const game::Tile& tile : column) keys->insert(tile_key(tile));
        }
    });
}

void choose_format(Map* map) {
    std::unordered_set<TileKey, TileKeyHash> keys;
    std::unordered_set<std::int32_t> biomes;
    for (const game::Tile& tile : game::GENERATED_TILES) keys.insert(tile_key(tile));
    for (std::int32_t id = 0; id < 4; ++id) biomes.insert(id);
    add_file_contents(map, &keys, &biomes);
    png::clear_table(&map->palette);
    bool fits = !map->world->saved_only || png::add_colour(&map->palette, game::Color{0, 0, 0, 0});
    if (map->scale.cells == 1) {
        for (std::int32_t id : biomes) fits = fits && png::add_colour(&map->palette, stored(*map, biome_colour(id)));
    } else {
        for (const TileKey& key : keys) fits = fits && add_look_colours(map, key);
    }
    if (fits) {
        map->palette_colours = png::sorted_palette(&map->palette);
        map->format = png::INDEXED;
        map->pixel_size = 1;
    } else {
        map->format = map->world->saved_only ? png::RGBA : png::RGB;
        map->pixel_size = map->world->saved_only ? 4 : 3;
    }
}

// ---------------------------------------------------------------------------
// Drawing

// A band's cells, row by row, filled chunk by chunk by whichever worker
// takes each chunk. The biome and tile scales keep a cell's colour; the
// sprite scale keeps what the cell shows, and the worker that compresses
// the band draws it from its own sprites. The memory is left as it comes,
// since every cell is filled before it is read.
struct Cells {
    std::unique_ptr<game::Color[]> colours;
    std::unique_ptr<TileKey[]> keys;
};

// One worker's tools, used again for every chunk and band it takes.
struct Worker {
    Looks looks;
    // For an indexed map: each look's sprite as palette indices.
    std::vector<std::array<std::uint8_t, SPRITE_SIZE * SPRITE_SIZE>> look_indices;
    png::Deflater deflater;
    std::unique_ptr<game::ChunkImage> image = std::make_unique<game::ChunkImage>();
    std::unique_ptr<game::Chunk> chunk = std::make_unique<game::Chunk>();
    std::vector<std::uint32_t> row_looks;  // one row of sprite cells
    std::vector<std::uint8_t> row;         // one pixel row
    // A colour the palette lacks: a file changed after the palette was made.
    bool off_palette = false;
};

std::size_t cells_wide(const Map& map) {
    return static_cast<std::size_t>(map.chunks_wide) * map.scale.cells;
}

std::uint8_t index_of(const Map& map, Worker* w, game::Color c) {
    int index = png::colour_index(map.palette, stored(map, c));
    if (index < 0) w->off_palette = true;
    return static_cast<std::uint8_t>(std::max(index, 0));
}

std::uint32_t find_worker_look(const Map& map, Worker* w, const TileKey& key) {
    std::uint32_t look = find_look(map.world->atlas, &w->looks, key);
    bool sprites = map.format == png::INDEXED && map.scale.pixels > 1;
    while (sprites && w->look_indices.size() < w->looks.list.size()) {
        const Look& added = w->looks.list[w->look_indices.size()];
        w->look_indices.emplace_back();
        for (std::size_t i = 0; i < added.levels[0].size(); ++i) {
            w->look_indices.back()[i] = index_of(map, w, added.levels[0][i]);
        }
    }
    return look;
}

// The cells of the chunk in the column'th place of the band.
void gather_chunk(const Map& map, Worker* w, std::int64_t band, std::int64_t column, Cells* cells) {
    game::Vec2i pos{map.from.x + column, map.from.y + band};
    std::size_t left = static_cast<std::size_t>(column) * map.scale.cells;
    if (map.scale.cells == 1) {
        bool hidden = map.world->saved_only && !is_listed(map.listing, pos);
        cells->colours[left] =
            hidden ? game::Color{} : biome_colour(biome_as_played(map.listing, pos, map.world->seed, w->image.get()));
        return;
    }
    bool listed = false;
    *w->chunk = chunk_as_played(map.listing, pos, map.world->seed, w->image.get(), &listed);
    bool hidden = !listed && map.world->saved_only;
    for (std::size_t lx = 0; lx < game::CHUNK_SIZE; ++lx) {
        for (std::size_t ly = 0; ly < game::CHUNK_SIZE; ++ly) {
            TileKey key = hidden ? TileKey{{}, {}, HIDDEN} : tile_key(w->chunk->tiles[lx][ly]);
            std::size_t at = ly * cells_wide(map) + left + lx;
            if (map.scale.pixels == 1) {
                cells->colours[at] = w->looks.list[find_worker_look(map, w, key)].colour;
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
        for (std::size_t c = 0; c < wide; ++c, out += map.pixel_size) {
            const game::Color& colour = cells.colours[first + c];
            if (map.format == png::INDEXED) {
                *out = index_of(map, w, colour);
            } else {
                std::memcpy(out, &colour, map.pixel_size);
            }
        }
        return;
    }
    if (py == 0) {
        for (std::size_t c = 0; c < wide; ++c) w->row_looks[c] = find_worker_look(map, w, cells.keys[first + c]);
    }
    for (std::size_t c = 0; c < wide; ++c) {
        std::uint32_t look = w->row_looks[c];
        if (map.format == png::INDEXED) {
            out = std::copy_n(&w->look_indices[look][py * SPRITE_SIZE], SPRITE_SIZE, out);
            continue;
        }
        const game::Color* from = &w->looks.list[look].levels[0][py * SPRITE_SIZE];
        for (int px = 0; px < SPRITE_SIZE; ++px, out += map.pixel_size) std::memcpy(out, &from[px], map.pixel_size);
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
    std::atomic<bool> off_palette{false};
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
    if (w.off_palette) pipeline->off_palette = true;
    png::end_deflater(&w.deflater);
}

// One a thread and a few more, as memory allows: a wide band is filled by
// many workers at once, so a few slots keep them all busy.
std::size_t slot_count(const Map& map, int threads) {
    std::size_t cells = cells_wide(map) * map.scale.cells;
    std::size_t band_size = cells * (map.scale.pixels == 1 ? sizeof(game::Color) : sizeof(TileKey));
    return std::clamp<std::size_t>(SLOTS_SIZE / band_size, MIN_SLOTS, static_cast<std::size_t>(threads) + SPARE_SLOTS);
}

void make_slots(const Map& map, Pipeline* pipeline, int threads) {
    pipeline->slots = std::vector<Slot>(slot_count(map, threads));
    std::size_t cells = cells_wide(map) * map.scale.cells;
    for (Slot& slot : pipeline->slots) {
        if (map.scale.pixels == 1) {
            slot.cells.colours = std::make_unique_for_overwrite<game::Color[]>(cells);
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

// False with errno when the file could not be written; off_palette when a
// file changed under the map.
bool write_map(Map* map, std::FILE* file, std::uint64_t* size, bool* off_palette) {
    int threads = map->world->threads;
    Pipeline pipeline;
    make_slots(*map, &pipeline, threads);
    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i) workers.emplace_back(work, std::cref(*map), &pipeline);

    Progress progress{isatty(STDERR_FILENO) == 1, map->chunks_wide * map->chunks_high};
    png::Writer writer{file};
    std::int64_t per_chunk = map->scale.cells * map->scale.pixels;
    bool ok =
        png::write_header(&writer, static_cast<std::uint32_t>(map->chunks_wide * per_chunk),
                          static_cast<std::uint32_t>(map->chunks_high * per_chunk), map->format, map->palette_colours);
    for (std::int64_t band = 0; band < map->chunks_high && ok; ++band) {
        ok = png::write_segment(&writer, ready_band(&pipeline, band), band == map->chunks_high - 1);
        band_written(*map, &pipeline, band);
        show_progress(&progress, (band + 1) * map->chunks_wide);
    }
    int error = errno;
    stop(&pipeline);
    for (std::thread& worker : workers) worker.join();
    if (!ok) end_progress(&progress);
    *size = writer.written;
    *off_palette = pipeline.off_palette;
    errno = error;
    return ok;
}

// ---------------------------------------------------------------------------
// The output
//
// A regular file is written as a new temporary beside it and renamed over it
// only once complete, so a map that fails leaves whatever was there before,
// and a file the tool did not make is never truncated or removed. A device
// or a pipe is written straight. The output may never land in a world.

struct Output {
    int dir_fd = -1;        // of the file replaced, its links followed
    std::string name;       // in that directory
    std::string temporary;  // empty when written straight
    std::FILE* file = nullptr;
};

// 2 when the output lies in a world, 1 when it cannot be written, else 0.
int open_output(const std::string& path, const std::string& world, Output* output) {
    auto fail = [&](int error) {
        game::report(game::Message::OUTPUT_NOT_WRITTEN, path, std::strerror(error));
        return 1;
    };
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        if (S_ISDIR(info.st_mode)) return fail(EISDIR);
        // Opened as given, so that /dev/stdout finds the pipe behind it; never
        // created or truncated, as it was never made here.
        int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || !(output->file = fdopen(fd, "wb"))) return fail(errno);
        return 0;
    }
    std::string target, dir;
    if (!resolve_path(path, &target)) return fail(errno);
    split_path(target, &dir, &output->name);
    std::string around = world_around(dir, world);
    if (!around.empty()) {
        game::report(game::Message::OUTPUT_IN_WORLD, path, around);
        return 2;
    }
    output->dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int fd = output->dir_fd < 0 ? -1 : create_temporary(output->dir_fd, output->name, &output->temporary);
    if (fd < 0 || !(output->file = fdopen(fd, "wb"))) {
        int error = errno;
        if (fd >= 0) unlinkat(output->dir_fd, output->temporary.c_str(), 0);
        return fail(error);
    }
    return 0;
}

// The map in place of the output, flushed first (the stream's buffer, then
// the file) so that a crash cannot leave an empty or torn file where a good
// one was, and the directory after, so that the new name lasts; or, when it
// failed, only the temporary gone. False with errno.
bool close_output(Output* output, bool written) {
    int error = written ? 0 : errno != 0 ? errno : EIO;
    bool replacing = !output->temporary.empty();
    if (error == 0 && replacing && (std::fflush(output->file) != 0 || fsync(fileno(output->file)) != 0)) error = errno;
    if (std::fclose(output->file) != 0 && error == 0) error = errno;
    if (error == 0 && replacing &&
        (renameat(output->dir_fd, output->temporary.c_str(), output->dir_fd, output->name.c_str()) != 0 ||
         fsync(output->dir_fd) != 0)) {
        error = errno;
    }
    if (error != 0 && replacing) unlinkat(output->dir_fd, output->temporary.c_str(), 0);
    if (output->dir_fd >= 0) close(output->dir_fd);
    errno = error;
    return error == 0;
}

// Usage errors for an oversized map were found while the options were read.
void measure(const MapWorld& world, const PngRequest& request, Map* map) {
    map->world = &world;
    map->from = request.from;
    map->scale = SCALES[request.scale];
    map->chunks_wide = request.to.x - request.from.x + 1;
    map->chunks_high = request.to.y - request.from.y + 1;
    map->listing = list_chunk_files(game::chunks_dir_path(world.folder));
    choose_format(map);
    std::int64_t per_chunk = map->scale.cells * map->scale.pixels;
    map->row_size = 1 + static_cast<std::size_t>(map->chunks_wide * per_chunk) * map->pixel_size;
}

}  // namespace

const char* scale_name(Scale scale) {
    return SCALES[scale].name;
}

std::int64_t chunk_pixels(Scale scale) {
    return SCALES[scale].cells * SCALES[scale].pixels;
}

bool parse_scale(const std::string& name, Scale* scale) {
    for (int s = BIOME_SCALE; s <= SPRITE_SCALE; ++s) {
        if (name != SCALES[s].name) continue;
        *scale = static_cast<Scale>(s);
        return true;
    }
    return false;
}

int write_png_map(const MapWorld& world, const PngRequest& request) {
    Clock::time_point start = Clock::now();
    Output output;
    if (int status = open_output(request.output, world.folder, &output)) return status;
    auto map = std::make_unique<Map>();
    measure(world, request, map.get());

    std::uint64_t size = 0;
    bool off_palette = false;
    bool written = write_map(map.get(), output.file, &size, &off_palette);
    if (written && off_palette) {
        errno = ESTALE;
        written = false;
    }
    if (!close_output(&output, written)) {
        const char* why =
            off_palette ? "the world's files changed while the map was made; make it again" : std::strerror(errno);
        game::report(game::Message::OUTPUT_NOT_WRITTEN, request.output, why);
        return 1;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::int64_t per_chunk = chunk_pixels(request.scale);
    std::fprintf(stderr, "%s: wrote %s: %lld x %lld pixels, %s, in %.2f s\n", PROGRAM, request.output.c_str(),
                 static_cast<long long>(map->chunks_wide) * per_chunk,
                 static_cast<long long>(map->chunks_high) * per_chunk, format_size(size).c_str(), seconds);
    return 0;
}

}  // namespace tools
