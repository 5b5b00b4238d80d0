#include "map_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <vector>

#include "game/math.h"
#include "game/messages.h"
#include "game/store/chunk_io.h"
#include "game/store/files.h"
#include "map_page.h"
#include "pmtiles.h"
#include "safe_output.h"
#include "tile_scheme.h"

namespace tools {

namespace {

constexpr const char* PROGRAM = "kestrel-map";
constexpr const char* MANIFEST = "manifest.txt";
constexpr int MANIFEST_VERSION = 1;

using Clock = std::chrono::steady_clock;

// What a tile was last drawn from, and its picture's ETag.
struct Drawn {
    std::uint64_t stamps = 0;
    std::string etag;
};

using Manifest = std::unordered_map<TileAddress, Drawn, TileAddressHash>;

// What stopped an export: the first file that could not be written, or
// Leaflet's files that could not be read.
struct Failure {
    std::string file;  // empty for Leaflet's
    std::string why;
};

void report_failure(const Failure& failure) {
    if (failure.file.empty()) {
        game::report(game::Message::LEAFLET_NOT_LOADED, failure.why);
    } else {
        game::report(game::Message::OUTPUT_NOT_WRITTEN, failure.file, failure.why);
    }
}

struct Export {
    const MapWorld* world = nullptr;
    ChunkRect region{};
    int dir_fd = -1;
    std::string dir;
    ChunkListing listing;
    Manifest before;
    std::vector<TileAddress> tiles;
    std::vector<Drawn> drawn;  // by tile
    std::atomic<std::size_t> next{0};
    // The one-file export's: each tile's id, the archive made before, and
    // how many tiles were drawn rather than taken from it.
    std::vector<std::uint64_t> ids;
    PmReader archive;
    std::atomic<std::size_t> tiles_drawn{0};
    std::atomic<std::size_t> files_written{0};
    std::atomic<std::uint64_t> bytes_written{0};
    std::mutex failure_mutex;
    Failure failure;
};

// The manifest's first line: tiles drawn otherwise are all drawn again.
std::string manifest_header(const MapWorld& world) {
    return "kestrel-map tiles " + std::to_string(MANIFEST_VERSION) + " drawing " + std::to_string(DRAWING_VERSION) +
           " seed " + std::to_string(world.seed) + " saved-only " + std::to_string(world.saved_only) + " atlas " +
           std::to_string(world.atlas_hash);
}

void fail(Export* e, const std::string& path, int error) {
    std::lock_guard lock(e->failure_mutex);
    if (e->failure.why.empty()) e->failure = {e->dir + "/" + path, std::strerror(error)};
}

bool failed(Export* e) {
    std::lock_guard lock(e->failure_mutex);
    return !e->failure.why.empty();
}

// The directory of that name inside the one given, made if missing; links
// are never followed, so nothing outside DIR is reached. -1 with errno.
int enter(int dir_fd, const std::string& name) {
    // O_NOFOLLOW guards only the last part of a path, so name must be a single part; that is why
    // enter_all goes down one directory at a time.
    int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    // Another worker may make the same directory between the open and this call, so EEXIST counts
    // as success.
    if (mkdirat(dir_fd, name.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    return openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The directory a path's file goes in, under DIR; -1 with errno.
int enter_all(const Export& e, const std::vector<std::string>& dirs) {
    // A copy, so the loop can close every descriptor it leaves without closing DIR's own. The
    // caller closes the result, even when dirs is empty.
    int fd = dup(e.dir_fd);
    for (const std::string& name : dirs) {
        int inner = fd < 0 ? -1 : enter(fd, name);
        // close may change errno, which the caller reports, so it is saved across it. After a
        // failure fd stays -1 and the remaining names are skipped.
        int error = errno;
        if (fd >= 0) close(fd);
        errno = error;
        fd = inner;
    }
    return fd;
}

// Lines as manifest_text writes them are shorter than this.
constexpr std::size_t MANIFEST_LINE = 128;

// What the last export drew, when the manifest of that name begins with the
// header. A manifest that cannot be read, or that is larger than one of this
// export's tiles can be, is set aside: every tile is then drawn again.
Manifest read_manifest(const Export& e, const std::string& name, const std::string& header) {
    Manifest manifest;
    std::string text;
    std::size_t limit = header.size() + 1 + e.tiles.size() * MANIFEST_LINE;
    game::FileRead read = game::read_whole_file_at(e.dir_fd, name, false, limit, &text);
    if (read.status == game::FILE_TOO_LARGE || read.status == game::FILE_UNREADABLE) {
        game::report(game::Message::MANIFEST_SET_ASIDE, e.dir, name, read.why);
    }
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != header) return manifest;
    while (std::getline(in, line)) {
        TileAddress a{};
        Drawn d;
        char etag[32];
        if (std::sscanf(line.c_str(), "%d %" SCNd64 " %" SCNd64 " %" SCNu64 " %31s", &a.zoom, &a.i, &a.j, &d.stamps,
                        etag) == 5) {
            d.etag = etag;
            manifest[a] = d;
        }
    }
    return manifest;
}

// The header, then a line a tile: its address, what it was drawn from and
// its ETag.
std::string manifest_text(const Export& e, const std::string& header) {
    std::string text = header + "\n";
    char line[MANIFEST_LINE];
    for (std::size_t n = 0; n < e.tiles.size(); ++n) {
        const TileAddress& a = e.tiles[n];
        std::snprintf(line, sizeof line, "%d %" PRId64 " %" PRId64 " %" PRIu64 " %s\n", a.zoom, a.i, a.j,
                      e.drawn[n].stamps, e.drawn[n].etag.c_str());
        text += line;
    }
    return text;
}

// Written only when it would change, so a second export leaves it be, even
// one made without the manifest.
void put_file(Export* e, const std::vector<std::string>& dirs, const std::string& name, const std::string& bytes) {
    std::string path;
    for (const std::string& d : dirs) path += d + "/";
    path += name;
    int fd = enter_all(*e, dirs);
    if (fd < 0) return fail(e, path, errno);
    std::string existing;
    if (game::read_whole_file_at(fd, name, false, bytes.size(), &existing).status != game::FILE_READ ||
        existing != bytes) {
        if (write_file_atomically(fd, name, bytes)) {
            ++e->files_written;
            e->bytes_written += bytes.size();
        } else {
            fail(e, path, errno);
        }
    }
    close(fd);
}

// Lets a tile deleted by hand be drawn again although the manifest lists it. A link counts as
// missing, since it is not a regular file.
bool tile_file_exists(const Export& e, const TileAddress& a) {
    std::string path =
        "tiles/" + std::to_string(a.zoom) + "/" + std::to_string(a.i) + "/" + std::to_string(a.j) + ".png";
    struct stat info;
    return fstatat(e.dir_fd, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

// What a tile at the region's edge is drawn from includes where the edge
// runs through it, which another region into the same DIR may move.
std::uint64_t tile_stamps(const Export& e, const TileSources& sources, const TileAddress& a) {
    ChunkRect under = tile_chunks(a);
    std::uint64_t stamps = stamps_within(e.listing, under);
    if (!tile_clipped(sources, a)) return stamps;
    for (std::int64_t edge : {e.region.from.x, e.region.from.y, e.region.to.x, e.region.to.y}) {
        stamps = hash_word(stamps, static_cast<std::uint64_t>(edge));
    }
    return stamps;
}

// A tile is drawn only when a file under it changed, and written only when
// its picture did.
void export_tile(Export* e, std::size_t n, TileCells* cells, png::ImageCompressor* compressor) {
    const TileAddress& a = e->tiles[n];
    Drawn& now = e->drawn[n];
    TileSources sources{&e->listing, e->world->seed, e->world->saved_only, e->world->atlas_hash, &e->region};
    now.stamps = tile_stamps(*e, sources, a);
    auto old = e->before.find(a);
    bool known = old != e->before.end() && tile_file_exists(*e, a);
    if (known && old->second.stamps == now.stamps) {
        now.etag = old->second.etag;
        return;
    }
    gather_tile(sources, a, cells);
    now.etag = tile_etag(sources, a, *cells);
    if (known && old->second.etag == now.etag) return;
    std::string png = draw_tile(e->world->atlas, sources, a, *cells, SMALL_TILES, compressor);
    put_file(e, {"tiles", std::to_string(a.zoom), std::to_string(a.i)}, std::to_string(a.j) + ".png", png);
}

void work(Export* e) {
    auto cells = std::make_unique<TileCells>();
    png::ImageCompressor compressor;
    for (std::size_t n = e->next++; n < e->tiles.size() && !failed(e); n = e->next++) {
        export_tile(e, n, cells.get(), &compressor);
    }
}

// The zoom at which the region is no larger than one tile, or the last.
int coarsest_zoom(const ChunkRect& r) {
    // The longer side decides. A region that fits in one tile's span may still straddle a border
    // each way, so the coarsest level can hold four tiles.
    std::uint64_t wide = static_cast<std::uint64_t>(r.to.x - r.from.x + 1) * game::CHUNK_SIZE;
    std::uint64_t high = static_cast<std::uint64_t>(r.to.y - r.from.y + 1) * game::CHUNK_SIZE;
    int zoom = SPRITE_ZOOM;
    while (zoom > MIN_ZOOM && static_cast<std::uint64_t>(tile_span(zoom)) < std::max(wide, high)) --zoom;
    return zoom;
}

// The first and last tiles at the zoom that show a part of the region.
ChunkRect tiles_over(const ChunkRect& r, int zoom) {
    std::int64_t span = tile_span(zoom);
    return {{game::floor_div(r.from.x * game::CHUNK_SIZE, span), game::floor_div(r.from.y * game::CHUNK_SIZE, span)},
            {game::floor_div(r.to.x * game::CHUNK_SIZE + game::CHUNK_SIZE - 1, span),
             game::floor_div(r.to.y * game::CHUNK_SIZE + game::CHUNK_SIZE - 1, span)}};
}

// Every tile that shows a part of the region, level by level, row by row.
void list_tiles(Export* e, int coarsest) {
    for (int zoom = SPRITE_ZOOM; zoom >= coarsest; --zoom) {
        ChunkRect over = tiles_over(e->region, zoom);
        for (std::int64_t j = over.from.y; j <= over.to.y; ++j) {
            for (std::int64_t i = over.from.x; i <= over.to.x; ++i) e->tiles.push_back({zoom, i, j});
        }
    }
}

// The region's view, opened one zoom in from the whole of it.
PageView export_view(const ChunkRect& r, int coarsest) {
    PageView view;
    view.min_zoom = coarsest;
    view.zoom = std::min(SPRITE_ZOOM, coarsest + 1);
    view.centre_x = (static_cast<double>(r.from.x) + static_cast<double>(r.to.x) + 1) / 2 * game::CHUNK_SIZE;
    view.centre_y = (static_cast<double>(r.from.y) + static_cast<double>(r.to.y) + 1) / 2 * game::CHUNK_SIZE;
    view.bounded = true;
    view.region = r;
    return view;
}

// The page, Leaflet and the biome blocks under the region.
void export_page(Export* e, int coarsest) {
    const ChunkRect& r = e->region;
    put_file(e, {}, "index.html", map_page(*e->world, export_view(r, coarsest)));
    std::vector<PageFile> leaflet;
    std::string error;
    if (!load_leaflet(&leaflet, &error)) {
        std::lock_guard lock(e->failure_mutex);
        e->failure = {"", error};
        return;
    }
    for (const PageFile& file : leaflet) {
        std::string dir, name;
        split_path(file.path, &dir, &name);
        std::vector<std::string> dirs;
        for (std::size_t start = 0; start <= dir.size();) {
            std::size_t slash = std::min(dir.find('/', start), dir.size());
            dirs.push_back(dir.substr(start, slash - start));
            start = slash + 1;
        }
        put_file(e, dirs, name, file.bytes);
    }
    TileSources sources{&e->listing, e->world->seed, e->world->saved_only, e->world->atlas_hash, &e->region};
    constexpr std::int64_t BLOCK = TILE_SIDE;
    for (std::int64_t j = game::floor_div(r.from.y, BLOCK); j <= game::floor_div(r.to.y, BLOCK); ++j) {
        for (std::int64_t i = game::floor_div(r.from.x, BLOCK); i <= game::floor_div(r.to.x, BLOCK); ++i) {
            std::string script = biome_script(i, j, biome_block(sources, i, j));
            put_file(e, {"biomes", std::to_string(i)}, std::to_string(j) + ".js", script);
        }
    }
}

// Once every tile it names is on disk, so that a power cut cannot leave a
// manifest naming tiles that never reached it: one flush of the file system
// makes every folder's renames last at once, then the manifest's own.
void write_manifest(Export* e) {
    std::string text = manifest_text(*e, manifest_header(*e->world));
    if (syncfs(e->dir_fd) != 0) return fail(e, MANIFEST, errno);
    put_file(e, {}, MANIFEST, text);
    if (fsync(e->dir_fd) != 0) fail(e, MANIFEST, errno);
}

// 2 for a DIR in a world, 1 when it cannot be made, else 0.
int open_dir(const std::string& dir, const std::string& world, Export* e) {
    std::string target;
    if (!resolve_path(dir, &target)) {
        game::report(game::Message::OUTPUT_NOT_WRITTEN, dir, std::strerror(errno));
        return 1;
    }
    std::string around = world_around(target, world);
    if (!around.empty()) {
        game::report(game::Message::OUTPUT_DIR_IN_WORLD, dir, around);
        return 2;
    }
    if (mkdir(target.c_str(), 0755) != 0 && errno != EEXIST) {
        game::report(game::Message::OUTPUT_DIR_NOT_MADE, dir, std::strerror(errno));
        return 1;
    }
    e->dir = dir;
    e->dir_fd = open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (e->dir_fd < 0) {
        game::report(game::Message::OUTPUT_NOT_WRITTEN, dir, std::strerror(errno));
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// One file

// A PMTiles zoom is never negative and its tiles lie in [0, 2^z): the
// coarsest zoom of the export is PMTiles zoom 1, where the region's one or
// two tiles a side fit, and each zoom's first tile is (0, 0). The region
// grows no faster than the room, so every finer zoom fits too.
int pmtiles_zoom(int zoom, int coarsest) {
    return zoom - coarsest + 1;
}

// A tile is drawn again only when a file under it changed, and keeps the
// old archive's bytes when its picture did not.
void archive_tile(Export* e, std::size_t n, TileCells* cells, png::ImageCompressor* compressor, std::string* png) {
    const TileAddress& a = e->tiles[n];
    Drawn& now = e->drawn[n];
    TileSources sources{&e->listing, e->world->seed, e->world->saved_only, e->world->atlas_hash, &e->region};
    now.stamps = tile_stamps(*e, sources, a);
    auto old = e->before.find(a);
    bool known = old != e->before.end() && read_pmtile(e->archive, e->ids[n], png);
    if (known && old->second.stamps == now.stamps) {
        now.etag = old->second.etag;
        return;
    }
    gather_tile(sources, a, cells);
    ++e->tiles_drawn;
    now.etag = tile_etag(sources, a, *cells);
    if (known && old->second.etag == now.etag) return;
    *png = draw_tile(e->world->atlas, sources, a, *cells, SMALL_TILES, compressor);
}

void archive_batch(Export* e, std::size_t first, std::size_t last, std::vector<std::string>* pngs) {
    auto cells = std::make_unique<TileCells>();
    png::ImageCompressor compressor;
    for (std::size_t n = e->next++; n < last; n = e->next++) {
        archive_tile(e, n, cells.get(), &compressor, &(*pngs)[n - first]);
    }
}

// The tiles in the order of their ids, which is the order of the archive's
// data.
void order_by_id(Export* e, int coarsest) {
    std::vector<std::pair<std::uint64_t, TileAddress>> order;
    for (const TileAddress& a : e->tiles) {
        game::Vec2i first = tiles_over(e->region, a.zoom).from;
        order.emplace_back(pmtiles_tile_id(pmtiles_zoom(a.zoom, coarsest), static_cast<std::uint64_t>(a.i - first.x),
                                           static_cast<std::uint64_t>(a.j - first.y)),
                           a);
    }
    std::sort(order.begin(), order.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (std::size_t n = 0; n < order.size(); ++n) {
        e->ids.push_back(order[n].first);
        e->tiles[n] = order[n].second;
    }
}

// Tiles drawn in batches of this many a thread, then added in order: only a
// batch of PNGs is ever held.
constexpr std::size_t BATCH_PER_THREAD = 64;

// Every tile's bytes into the writer's data file; false with errno.
bool archive_tiles(Export* e, PmWriter* writer) {
    auto threads = static_cast<std::size_t>(e->world->threads);
    std::vector<std::string> pngs(threads * BATCH_PER_THREAD);
    for (std::size_t first = 0; first < e->tiles.size(); first += pngs.size()) {
        std::size_t last = std::min(e->tiles.size(), first + pngs.size());
        e->next = first;
        std::vector<std::thread> workers;
        workers.reserve(threads);
        for (std::size_t i = 0; i < threads; ++i) workers.emplace_back(archive_batch, e, first, last, &pngs);
        for (std::thread& worker : workers) worker.join();
        for (std::size_t n = first; n < last; ++n) {
            if (!add_pmtile(writer, e->ids[n], pngs[n - first])) return false;
        }
    }
    return true;
}

std::string pmtiles_metadata(const MapWorld& world, const PageView& view) {
    std::string origins;
    for (std::size_t n = 0; n < view.pmtiles_origins.size(); ++n) {
        origins += (n ? ", " : "") + std::string("[") + std::to_string(view.pmtiles_origins[n].first) + ", " +
                   std::to_string(view.pmtiles_origins[n].second) + "]";
    }
    return "{\"name\": \"kestrel map of " + world.name + "\", \"format\": \"png\", \"kestrel\": {\"seed\": \"" +
           std::to_string(world.seed) + "\", \"drawing\": " + std::to_string(DRAWING_VERSION) +
           ", \"zoom_offset\": " + std::to_string(view.pmtiles_zoom_offset) + ", \"origins_from_zoom_0_down\": [" +
           origins + "]}}";
}

// Written only when it would change, like every file of the folder export.
bool put_whole_file(int dir_fd, const std::string& name, const std::string& bytes) {
    std::string existing;
    if (game::read_whole_file_at(dir_fd, name, false, bytes.size(), &existing).status == game::FILE_READ &&
        existing == bytes) {
        return true;
    }
    return write_file_atomically(dir_fd, name, bytes);
}

// The manifest names the archive it was written with by its header, which
// holds the sizes of all its parts: beside another archive it is set aside.
// And the region, which places every tile's id: the old archive's bytes are
// found by the ids of this one.
std::string pmtiles_manifest_header(const Export& e, const std::string& archive_header) {
    const ChunkRect& r = e.region;
    return manifest_header(*e.world) + " region " + std::to_string(r.from.x) + "," + std::to_string(r.from.y) + " " +
           std::to_string(r.to.x) + "," + std::to_string(r.to.y) + " archive " +
           std::to_string(hash_bytes(archive_header.data(), archive_header.size()));
}

bool same_contents(int a_fd, int b_fd) {
    struct stat a {
    }, b{};
    if (fstat(a_fd, &a) != 0 || fstat(b_fd, &b) != 0 || a.st_size != b.st_size) return false;
    constexpr std::size_t PIECE = std::size_t{1} << 20;
    std::vector<char> x(PIECE), y(PIECE);
    for (off_t at = 0; at < a.st_size;) {
        ssize_t n = pread(a_fd, x.data(), PIECE, at);
        if (n <= 0 || pread(b_fd, y.data(), static_cast<std::size_t>(n), at) != n ||
            std::memcmp(x.data(), y.data(), static_cast<std::size_t>(n)) != 0) {
            return false;
        }
        at += n;
    }
    return true;
}

// The archive's parts as files of their own: the tile data in a temporary
// that is unlinked at once, and the archive in a temporary beside FILE,
// renamed over it once whole and flushed.
struct ArchiveFiles {
    int dir_fd = -1;
    std::string name;
    int data_fd = -1;
    int out_fd = -1;
    std::string temporary;
};

// A new temporary, open for reading and writing; -1 with errno.
int open_temporary(int dir_fd, const std::string& name, std::string* temporary) {
    int fd = create_temporary(dir_fd, name, temporary);
    if (fd < 0) return -1;
    close(fd);
    return openat(dir_fd, temporary->c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
}

// The new archive in FILE's place unless FILE already holds its bytes: its
// header in *header, its size in *size. False with errno.
bool write_archive(Export* e, PmZooms zooms, const std::string& metadata, ArchiveFiles* f, std::string* header,
                   std::uint64_t* size) {
    std::string data_name;
    f->data_fd = open_temporary(f->dir_fd, f->name, &data_name);
    if (f->data_fd < 0) return false;
    unlinkat(f->dir_fd, data_name.c_str(), 0);
    PmWriter writer;
    writer.data_fd = f->data_fd;
    if (!archive_tiles(e, &writer)) return false;
    f->out_fd = open_temporary(f->dir_fd, f->name, &f->temporary);
    if (f->out_fd < 0 || !finish_pmtiles(writer, zooms, metadata, f->out_fd)) return false;
    struct stat info {};
    header->resize(PMTILES_HEADER_SIZE);
    if (fstat(f->out_fd, &info) != 0 ||
        pread(f->out_fd, header->data(), header->size(), 0) != static_cast<ssize_t>(header->size())) {
        return false;
    }
    *size = static_cast<std::uint64_t>(info.st_size);
    if (e->archive.fd >= 0 && same_contents(e->archive.fd, f->out_fd)) return true;
    if (fsync(f->out_fd) != 0 || renameat(f->dir_fd, f->temporary.c_str(), f->dir_fd, f->name.c_str()) != 0) {
        return false;
    }
    f->temporary.clear();
    return fsync(f->dir_fd) == 0;
}

void close_archive_files(ArchiveFiles* f) {
    for (int fd : {f->data_fd, f->out_fd}) {
        if (fd >= 0) close(fd);
    }
    if (!f->temporary.empty()) unlinkat(f->dir_fd, f->temporary.c_str(), 0);
}

}  // namespace

int export_pmtiles(const MapWorld& world, const ChunkRect& region, const std::string& file) {
    Clock::time_point start = Clock::now();
    std::string target, dir, name;
    if (!resolve_path(file, &target)) {
        game::report(game::Message::OUTPUT_NOT_WRITTEN, file, std::strerror(errno));
        return 1;
    }
    split_path(target, &dir, &name);
    std::string around = world_around(dir, world.folder);
    if (!around.empty()) {
        game::report(game::Message::OUTPUT_IN_WORLD, file, around);
        return 2;
    }
    auto e = std::make_unique<Export>();
    e->dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (e->dir_fd < 0) {
        game::report(game::Message::OUTPUT_NOT_WRITTEN, file, std::strerror(errno));
        return 1;
    }
    e->dir = dir;
    e->world = &world;
    e->region = region;
    e->listing = list_chunk_files(game::chunks_dir_path(world.folder));
    int coarsest = coarsest_zoom(region);
    list_tiles(e.get(), coarsest);
    order_by_id(e.get(), coarsest);
    e->drawn.resize(e->tiles.size());
    std::string stem = name.substr(0, name.size() - std::string(".pmtiles").size());
    std::string manifest_name = stem + ".manifest.txt";
    if (open_pmtiles(e->dir_fd, name, &e->archive)) {
        e->before = read_manifest(*e, manifest_name, pmtiles_manifest_header(*e, e->archive.header));
    }

    PageView view = export_view(region, coarsest);
    std::string page_name = stem + ".html";
    view.pmtiles = name;
    view.pmtiles_zoom_offset = pmtiles_zoom(0, coarsest);
    for (int zoom = SPRITE_ZOOM; zoom >= coarsest; --zoom) {
        game::Vec2i first = tiles_over(region, zoom).from;
        view.pmtiles_origins.emplace_back(first.x, first.y);
    }
    PmZooms zooms{pmtiles_zoom(coarsest, coarsest), pmtiles_zoom(SPRITE_ZOOM, coarsest)};
    std::vector<PageFile> leaflet;
    Failure failure;
    std::string header;
    std::uint64_t size = 0;
    bool ok = load_leaflet(&leaflet, &failure.why);
    ArchiveFiles files;
    files.dir_fd = e->dir_fd;
    files.name = name;
    bool written = ok && write_archive(e.get(), zooms, pmtiles_metadata(world, view), &files, &header, &size);
    int write_error = errno;
    close_archive_files(&files);
    close_pmtiles(&e->archive);
    errno = write_error;
    // The manifest only once the archive it names has lasted.
    if (ok &&
        !(written && put_whole_file(e->dir_fd, manifest_name, manifest_text(*e, pmtiles_manifest_header(*e, header))) &&
          put_whole_file(e->dir_fd, page_name, single_file_page(map_page(world, view), leaflet)) &&
          fsync(e->dir_fd) == 0)) {
        failure = {file, std::strerror(errno)};
        ok = false;
    }
    close(e->dir_fd);
    if (!ok) {
        report_failure(failure);
        return 1;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::fprintf(stderr, "%s: wrote %s, %s, %zu tiles at zoom 0 to %d (%zu drawn), and its page %s, in %.2f s\n",
                 PROGRAM, file.c_str(), format_size(size).c_str(), e->tiles.size(), coarsest, e->tiles_drawn.load(),
                 page_name.c_str(), seconds);
    return 0;
}

int export_tiles(const MapWorld& world, const ChunkRect& region, const std::string& dir) {
    Clock::time_point start = Clock::now();
    auto e = std::make_unique<Export>();
    e->world = &world;
    e->region = region;
    if (int status = open_dir(dir, world.folder, e.get())) return status;
    e->listing = list_chunk_files(game::chunks_dir_path(world.folder));
    int coarsest = coarsest_zoom(region);
    list_tiles(e.get(), coarsest);
    e->drawn.resize(e->tiles.size());
    e->before = read_manifest(*e, MANIFEST, manifest_header(world));

    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(world.threads));
    for (int i = 0; i < world.threads; ++i) workers.emplace_back(work, e.get());
    for (std::thread& worker : workers) worker.join();
    if (!failed(e.get())) export_page(e.get(), coarsest);
    if (!failed(e.get())) write_manifest(e.get());
    close(e->dir_fd);
    if (failed(e.get())) {
        report_failure(e->failure);
        return 1;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::fprintf(stderr, "%s: wrote %zu files into %s, %s, for %zu tiles at zoom 0 to %d, in %.2f s\n", PROGRAM,
                 e->files_written.load(), dir.c_str(), format_size(e->bytes_written).c_str(), e->tiles.size(), coarsest,
                 seconds);
    return 0;
}

}  // namespace tools
