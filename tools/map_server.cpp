// The server's paths are exactly those of the page, Leaflet's files, the
// tiles and the biome blocks; anything else is 404 (see http_server.h for
// how hostile clients are held).
//
// - Freshness: a tile's ETag is derived from what it is drawn from, so it
//   changes exactly when the picture may. A cache of drawn tiles remembers
//   the chunk files each was drawn from, by the stamps of the directory
//   listing, which is read again only when the directory changes.
#include "map_server.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
#include <semaphore>
#include <unordered_map>
#include <vector>

#include "game/chunk_io.h"
#include "http_server.h"
#include "map_page.h"
#include "tile_scheme.h"
#include "world_files.h"

namespace tools {

namespace {

constexpr const char* PROGRAM = "kestrel-map";
// Event loops: a loop waits while one of its requests is drawn, so that
// others hold the connections drawn for less.
constexpr int LOOPS_A_DRAWING_THREAD = 4;

using Clock = std::chrono::steady_clock;

// Drawn tiles kept: tens of thousands of tiles, the views of a long visit.
constexpr std::size_t CACHE_BYTES = std::size_t{128} << 20;
// Directory times are coarse: a listing made within this time of the last
// change may have missed a second change of the same tick, so it is made
// again after REFRESH_TIME until it is older than that.
constexpr std::int64_t RACY_NS = 1000000000;
constexpr auto REFRESH_TIME = std::chrono::milliseconds(250);

// ---------------------------------------------------------------------------
// The world's chunk files as they change

struct LiveListing {
    std::mutex mutex;
    std::string dir;
    std::shared_ptr<const ChunkListing> current;
    FileStamp dir_stamp;  // all zero while there is no directory
    std::int64_t listed_wall_ns = 0;
    Clock::time_point listed_at{};
};

std::int64_t wall_ns() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * 1000000000 + now.tv_nsec;
}

// One stat of the directory a request; the listing again when it changed.
std::shared_ptr<const ChunkListing> current_listing(LiveListing* live) {
    struct stat info;
    FileStamp stamp = stat(live->dir.c_str(), &info) == 0 ? stamp_of(info) : FileStamp{};
    std::lock_guard lock(live->mutex);
    bool racy = live->listed_wall_ns < live->dir_stamp.mtime_ns + RACY_NS;
    bool changed = !live->current || !(stamp == live->dir_stamp);
    if (changed || (racy && Clock::now() - live->listed_at > REFRESH_TIME)) {
        live->listed_wall_ns = wall_ns();
        live->listed_at = Clock::now();
        live->current = std::make_shared<const ChunkListing>(list_chunk_files(live->dir));
        live->dir_stamp = stamp;
    }
    return live->current;
}

// ---------------------------------------------------------------------------
// Drawn tiles

struct DrawnTile {
    std::uint64_t stamps = 0;  // of the files it was drawn from
    std::string etag;
    std::string png;
};

// The least recently used tiles go first.
struct TileCache {
    std::mutex mutex;
    std::list<TileAddress> order;  // most recent first
    struct Entry {
        DrawnTile tile;
        std::list<TileAddress>::iterator place;
    };
    std::unordered_map<TileAddress, Entry, TileAddressHash> entries;
    std::size_t bytes = 0;
};

constexpr std::size_t ENTRY_OVERHEAD = 200;

std::size_t entry_bytes(const DrawnTile& tile) {
    return tile.png.size() + tile.etag.size() + ENTRY_OVERHEAD;
}

bool find_tile(TileCache* cache, const TileAddress& address, DrawnTile* tile) {
    std::lock_guard lock(cache->mutex);
    auto found = cache->entries.find(address);
    if (found == cache->entries.end()) return false;
    cache->order.splice(cache->order.begin(), cache->order, found->second.place);
    *tile = found->second.tile;
    return true;
}

void keep_tile(TileCache* cache, const TileAddress& address, const DrawnTile& tile) {
    std::lock_guard lock(cache->mutex);
    auto found = cache->entries.find(address);
    if (found != cache->entries.end()) {
        cache->bytes -= entry_bytes(found->second.tile);
        cache->order.erase(found->second.place);
        cache->entries.erase(found);
    }
    cache->order.push_front(address);
    cache->entries.emplace(address, TileCache::Entry{tile, cache->order.begin()});
    cache->bytes += entry_bytes(tile);
    while (cache->bytes > CACHE_BYTES && !cache->order.empty()) {
        auto last = cache->entries.find(cache->order.back());
        cache->bytes -= entry_bytes(last->second.tile);
        cache->entries.erase(last);
        cache->order.pop_back();
    }
}

// ---------------------------------------------------------------------------
// Requests

struct State {
    const MapWorld* world;
    LiveListing listing;
    TileCache cache;
    std::counting_semaphore<> drawing;
    std::string page;
    std::string page_etag;
    std::vector<PageFile> leaflet;
    std::vector<std::string> leaflet_etags;

    State(const MapWorld* w, int threads) : world(w), drawing(threads) {}
};

// No more than that many tiles are drawn at once.
struct Drawing {
    explicit Drawing(State* s) : state(s) { state->drawing.acquire(); }
    ~Drawing() { state->drawing.release(); }
    State* state;
};

std::string etag_of(const std::string& bytes) {
    char text[24];
    std::snprintf(text, sizeof text, "\"%016llx\"",
                  static_cast<unsigned long long>(hash_bytes(bytes.data(), bytes.size())));
    return text;
}

// 304 when the client holds this version already.
void respond(const HttpRequest& req, HttpAnswer* answer, const std::string& content_type, const std::string& etag) {
    answer->headers = {{"ETag", etag}, {"Cache-Control", "no-cache"}, {"X-Content-Type-Options", "nosniff"}};
    if (req.if_none_match == etag) {
        answer->status = 304;
        answer->body.clear();
        answer->fixed_body = nullptr;
        return;
    }
    answer->status = 200;
    answer->headers.emplace_back("Content-Type", content_type);
}

void refuse(HttpAnswer* answer, int status, const std::string& why) {
    answer->status = status;
    answer->headers = {{"Content-Type", "text/plain"}};
    answer->body = why + "\n";
}

// A whole number as the scheme writes it: "0", or digits without a leading
// zero after an optional minus. OVERFLOW for one beyond 64 bits.
enum NumberRead { NOT_A_NUMBER, OVERFLOW, NUMBER };

NumberRead read_number(const std::string& text, std::int64_t* v) {
    bool negative = !text.empty() && text[0] == '-';
    std::string digits = text.substr(negative ? 1 : 0);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return NOT_A_NUMBER;
    if (digits[0] == '0' && (digits.size() > 1 || negative)) return NOT_A_NUMBER;
    std::uint64_t limit = negative ? std::uint64_t{1} << 63 : INT64_MAX;
    std::uint64_t value = 0;
    for (char c : digits) {
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (limit - digit) / 10) return OVERFLOW;
        value = value * 10 + digit;
    }
    *v = static_cast<std::int64_t>(negative ? 0 - value : value);
    return NUMBER;
}

// The numbers of "<prefix>a/b/c<suffix>" (or "a/b"); 404 when the path is
// not of that form, 400 when a number overflows, else 200.
int read_path(const std::string& path, const std::string& prefix, const std::string& suffix, std::size_t count,
              std::int64_t* numbers) {
    if (path.size() < prefix.size() + suffix.size() || path.compare(0, prefix.size(), prefix) != 0 ||
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return 404;
    }
    std::string rest = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    int status = 200;
    for (std::size_t n = 0; n < count; ++n) {
        std::size_t slash = n + 1 < count ? rest.find('/') : rest.size();
        if (slash == std::string::npos) return 404;
        NumberRead read = read_number(rest.substr(0, slash), &numbers[n]);
        if (read == NOT_A_NUMBER) return 404;
        if (read == OVERFLOW) status = 400;
        rest = slash < rest.size() ? rest.substr(slash + 1) : "";
    }
    return rest.empty() ? status : 404;
}

TileSources sources_of(const State& state, const ChunkListing& listing) {
    return TileSources{&listing, state.world->seed, state.world->saved_only, state.world->atlas_hash};
}

void serve_tile(State* state, const TileAddress& address, const HttpRequest& req, HttpAnswer* answer) {
    std::shared_ptr<const ChunkListing> listing = current_listing(&state->listing);
    std::uint64_t stamps = stamps_within(*listing, tile_chunks(address));
    DrawnTile tile;
    bool cached = find_tile(&state->cache, address, &tile);
    if (!cached || tile.stamps != stamps) {
        TileSources sources = sources_of(*state, *listing);
        Drawing drawing(state);
        auto cells = std::make_unique<TileCells>();
        gather_tile(sources, address, cells.get());
        std::string etag = tile_etag(sources, address, *cells);
        // Files changed under the tile but not what it shows: the same picture.
        if (!cached || etag != tile.etag) {
            png::Deflater deflater;
            png::start_deflater(&deflater);
            tile.png = draw_tile(state->world->atlas, sources, address, *cells, &deflater);
            png::end_deflater(&deflater);
        }
        tile.etag = etag;
        tile.stamps = stamps;
        keep_tile(&state->cache, address, tile);
    }
    answer->body = std::move(tile.png);
    respond(req, answer, "image/png", tile.etag);
}

void serve_biomes(State* state, std::int64_t i, std::int64_t j, const HttpRequest& req, HttpAnswer* answer) {
    std::shared_ptr<const ChunkListing> listing = current_listing(&state->listing);
    {
        Drawing drawing(state);
        answer->body = biome_script(i, j, biome_block(sources_of(*state, *listing), i, j));
    }
    respond(req, answer, "application/javascript", etag_of(answer->body));
}

void route(State* state, const HttpRequest& req, HttpAnswer* answer) {
    if (req.path == "/") {
        answer->fixed_body = &state->page;
        return respond(req, answer, "text/html; charset=utf-8", state->page_etag);
    }
    for (std::size_t n = 0; n < state->leaflet.size(); ++n) {
        const PageFile& file = state->leaflet[n];
        if (req.path != "/" + file.path) continue;
        answer->fixed_body = &file.bytes;
        return respond(req, answer, file.content_type, state->leaflet_etags[n]);
    }
    std::int64_t numbers[3] = {};
    int status = read_path(req.path, "/tiles/", ".png", 3, numbers);
    if (status != 404) {
        TileAddress address{static_cast<int>(std::clamp<std::int64_t>(numbers[0], MIN_ZOOM - 1, 1)), numbers[1],
                            numbers[2]};
        if (status == 400 || !tile_in_world(address)) return refuse(answer, 400, "no such tile in the world");
        return serve_tile(state, address, req, answer);
    }
    status = read_path(req.path, "/biomes/", ".js", 2, numbers);
    if (status != 404) {
        if (status == 400 || !tile_in_world({BIOME_ZOOM, numbers[0], numbers[1]})) {
            return refuse(answer, 400, "no such block in the world");
        }
        return serve_biomes(state, numbers[0], numbers[1], req, answer);
    }
    refuse(answer, 404, "not found");
}

// At the game's start, two zoom levels out.
PageView live_view() {
    PageView view;
    view.live = true;
    view.min_zoom = MIN_ZOOM;
    view.zoom = -2;
    view.centre_x = 10.5;
    view.centre_y = 10.5;
    return view;
}

}  // namespace

int serve_map(const MapWorld& world, const std::string& bind, int port) {
    auto state = std::make_unique<State>(&world, world.threads);
    state->listing.dir = game::chunks_dir_path(world.folder);
    state->page = map_page(world, live_view());
    state->page_etag = etag_of(state->page);
    std::string error;
    if (!load_leaflet(&state->leaflet, &error)) {
        std::fprintf(stderr, "%s: %s\n", PROGRAM, error.c_str());
        return 1;
    }
    for (const PageFile& file : state->leaflet) state->leaflet_etags.push_back(etag_of(file.bytes));

    Listener listener;
    if (!open_listener(bind, port, &listener, &error)) {
        std::fprintf(stderr, "%s: %s\n", PROGRAM, error.c_str());
        return 1;
    }
    if (listener.every_address) {
        std::fprintf(stderr,
                     "%s: warning: listening on every address of this machine (%s): anyone who can reach it "
                     "can see the map\n",
                     PROGRAM, listener.address.c_str());
    } else if (!listener.loopback) {
        std::fprintf(stderr,
                     "%s: warning: listening on %s, which other machines may reach: anyone there can see the "
                     "map\n",
                     PROGRAM, listener.address.c_str());
    }
    std::fprintf(stderr, "%s: serving the map of %s (seed %lld) at http://%s:%d/\n", PROGRAM, world.folder.c_str(),
                 static_cast<long long>(world.seed), url_host(listener).c_str(), listener.port);
    std::fflush(stderr);
    serve_http(listener, world.threads * LOOPS_A_DRAWING_THREAD,
               [&](const HttpRequest& req, HttpAnswer* answer) { route(state.get(), req, answer); });
    std::fprintf(stderr, "%s: the server stopped\n", PROGRAM);
    return 1;
}

}  // namespace tools
