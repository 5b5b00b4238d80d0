// The live map's routes, and its feed of changed tiles. The server's paths
// are exactly those of the page, Leaflet's files, the tiles and the biome
// blocks; anything else is 404 (see http_server.h for how hostile clients
// are held).
//
// - Freshness: a tile's ETag is derived from what it is drawn from, so it
//   changes exactly when the picture may. The cache of drawn tiles
//   (tile_cache.h) remembers the chunk files each was drawn from, by the
//   stamps of the live listing (live_listing.h), so a request makes no call
//   to the file system for it.
// - A tile over no saved chunk is a pure function of the seed, the
//   generator, the atlas and the drawing, so under an address that names
//   their version (/fresh/VERSION/z/i/j.png) it is answered as immutable,
//   for any cache in front to keep for good; over a saved chunk that address
//   sends the client to the tile's own, which revalidates by ETag.
// - Changes: the same watch tells every page on the feed (/events) which
//   tiles changed, as server-sent events, so pages need not poll.
#include "map_server.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "game/format.h"
#include "game/messages.h"
#include "game/store/chunk_names.h"
#include "game/terrain.h"
#include "http_server.h"
#include "live_listing.h"
#include "map_page.h"
#include "play_files.h"
#include "tile_cache.h"
#include "tile_scheme.h"
#include "world_files.h"

namespace tools {

namespace {

constexpr const char* PROGRAM = "kestrel-map";
// Event loops: a loop waits while one of its requests is drawn, so that
// others hold the connections drawn for less.
constexpr int LOOPS_A_DRAWING_THREAD = 4;

using Clock = std::chrono::steady_clock;

// Pages on the feed at most, and how often each is sent a comment line:
// the server cuts an answer that makes no progress for 10 s.
constexpr std::size_t MAX_FEEDS = 256;
constexpr auto HEARTBEAT_TIME = std::chrono::seconds(4);

// ---------------------------------------------------------------------------
// The feed of changed tiles

struct Feed {
    std::mutex mutex;
    std::vector<std::shared_ptr<HttpStream>> pages;
    Clock::time_point beat = Clock::now();  // the last comment line sent
};

// Sent to every page; those gone are let go.
void send_to_pages(Feed* feed, const std::string& text) {
    std::lock_guard lock(feed->mutex);
    std::erase_if(feed->pages, [&](const std::shared_ptr<HttpStream>& page) { return !push_stream(page.get(), text); });
}

// "z/i/j" of every tile at every zoom over the chunks, one event.
std::string change_event(const std::vector<game::Vec2i>& chunks) {
    std::set<std::tuple<int, std::int64_t, std::int64_t>> tiles;
    constexpr std::int64_t LAST_CHUNK = INT64_MAX / game::CHUNK_SIZE;  // whose tiles have grid positions
    for (game::Vec2i c : chunks) {
        if (std::max(c.x, c.y) > LAST_CHUNK || std::min(c.x, c.y) < -LAST_CHUNK - 1) continue;
        for (int zoom = SPRITE_ZOOM; zoom >= MIN_ZOOM; --zoom) {
            std::int64_t span = tile_span(zoom);
            // Grid positions to tiles, by floor division (the span is a power of two).
            int shift = std::countr_zero(static_cast<std::uint64_t>(span));
            for (std::int64_t gy : {c.y * game::CHUNK_SIZE, c.y * game::CHUNK_SIZE + game::CHUNK_SIZE - 1}) {
                for (std::int64_t gx : {c.x * game::CHUNK_SIZE, c.x * game::CHUNK_SIZE + game::CHUNK_SIZE - 1}) {
                    tiles.insert({zoom, gx >> shift, gy >> shift});
                }
            }
        }
    }
    std::string event = "data:";
    for (const auto& [zoom, i, j] : tiles) {
        event.append(1, ' ').append(std::to_string(zoom)).append(1, '/').append(std::to_string(i));
        event.append(1, '/').append(std::to_string(j));
    }
    return event + "\n\n";
}

// After each look at the chunks directory.
void tell_pages(Feed* feed, const std::vector<game::Vec2i>& changed) {
    if (!changed.empty()) send_to_pages(feed, change_event(changed));
    if (Clock::now() - feed->beat >= HEARTBEAT_TIME) {
        feed->beat = Clock::now();
        send_to_pages(feed, ":\n\n");
    }
}

// ---------------------------------------------------------------------------
// Requests

struct DrawingTurn {
    std::condition_variable woken;
    bool given = false;
};

struct State {
    const MapWorld* world;
    LiveListing listing;
    Feed feed;
    std::string fresh_version;  // of what a tile over no saved chunk is drawn from
    TileCache cache;
    // Drawing turns in the order asked, each freed turn handed to the
    // request that waited longest: a semaphore lets a newcomer take it
    // first, which made the slow tail.
    std::mutex drawing_mutex;
    std::deque<DrawingTurn*> drawing_queue;
    int drawing_free;
    std::string page;
    std::string page_etag;
    std::vector<PageFile> leaflet;
    std::vector<std::string> leaflet_etags;
    int play_dir = -1;

    State(const MapWorld* w, int threads) : world(w), drawing_free(threads) {}
};

// No more than that many tiles are drawn at once.
struct Drawing {
    explicit Drawing(State* s) : state(s) {
        std::unique_lock lock(s->drawing_mutex);
        if (s->drawing_free > 0) {
            --s->drawing_free;
            return;
        }
        DrawingTurn turn;
        s->drawing_queue.push_back(&turn);
        turn.woken.wait(lock, [&] { return turn.given; });
    }
    ~Drawing() {
        std::lock_guard lock(state->drawing_mutex);
        if (state->drawing_queue.empty()) {
            ++state->drawing_free;
            return;
        }
        DrawingTurn* next = state->drawing_queue.front();
        state->drawing_queue.pop_front();
        next->given = true;
        next->woken.notify_one();
    }
    State* state;
};

std::string etag_of(const std::string& bytes) {
    char text[24];
    std::snprintf(text, sizeof text, "\"%016llx\"",
                  static_cast<unsigned long long>(hash_bytes(bytes.data(), bytes.size())));
    return text;
}

// A whole number as the scheme writes it: "0", or digits without a leading
// zero after an optional minus; any other spelling names no tile.
bool is_canonical_number(const std::string& text) {
    std::size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() == start || text.find_first_not_of("0123456789", start) != std::string::npos) return false;
    return text[start] != '0' || text == "0";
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
        std::string number = rest.substr(0, slash);
        if (!is_canonical_number(number)) return 404;
        // Written as the scheme would, but beyond 64 bits: a tile past the world's edge.
        if (!game::parse_int64(number, &numbers[n])) status = 400;
        rest = slash < rest.size() ? rest.substr(slash + 1) : "";
    }
    return rest.empty() ? status : 404;
}

TileSources sources_of(const State& state, const ChunkListing& listing) {
    return TileSources{&listing, state.world->seed, state.world->saved_only, state.world->atlas_hash};
}

bool saved_within(const ChunkListing& listing, const ChunkRect& rect) {
    bool saved = false;
    for_files_within(listing, rect, [&](const ChunkFile&) { saved = true; });
    return saved;
}

// fresh: asked for under the versioned address.
void serve_tile(State* state, const TileAddress& address, bool fresh, const HttpRequest& req, HttpAnswer* answer) {
    std::shared_ptr<const ChunkListing> listing = current_listing(&state->listing);
    ChunkRect under = tile_chunks(address);
    if (fresh && saved_within(*listing, under)) {
        answer->status = 307;
        answer->headers = {{"Location", "/tiles/" + std::to_string(address.zoom) + "/" + std::to_string(address.i) +
                                            "/" + std::to_string(address.j) + ".png"},
                           {"Cache-Control", REVALIDATE}};
        return;
    }
    std::uint64_t stamps = stamps_within(*listing, under);
    DrawnTile tile;
    bool cached = find_tile(&state->cache, address, &tile);
    if (!cached || tile.stamps != stamps) {
        TileSources sources = sources_of(*state, *listing);
        Drawing drawing(state);
        // One of each a thread, made once: a tile's cells take a megabyte and
        // a half, a compressor hundreds of kilobytes.
        thread_local TileCells cells;
        thread_local png::ImageCompressor compressor;
        gather_tile(sources, address, &cells);
        std::string etag = tile_etag(sources, address, cells);
        // Files changed under the tile but not what it shows: the same picture.
        if (!cached || etag != tile.etag) {
            tile.png = std::make_shared<const std::string>(
                draw_tile(state->world->atlas, sources, address, cells, FAST_TILES, &compressor));
        }
        tile.etag = etag;
        tile.stamps = stamps;
        keep_tile(&state->cache, address, tile);
    }
    answer->shared_body = std::move(tile.png);
    respond(req, answer, "image/png", tile.etag, fresh ? IMMUTABLE : REVALIDATE);
}

void serve_feed(State* state, HttpAnswer* answer) {
    std::lock_guard lock(state->feed.mutex);
    if (state->feed.pages.size() >= MAX_FEEDS) return refuse(answer, 503, "too many pages on the feed; poll");
    answer->status = 200;
    answer->stream = std::make_shared<HttpStream>();
    // A page that comes back is told to look at every tile again.
    answer->stream->pending = "retry: 2000\ndata: all\n\n";
    state->feed.pages.push_back(answer->stream);
    answer->headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-store"}};
}

// The tile of "<prefix>z/i/j.png"; 404 or 400 when the path names none.
int read_tile_path(const std::string& path, const std::string& prefix, TileAddress* address) {
    std::int64_t numbers[3] = {};
    int status = read_path(path, prefix, ".png", 3, numbers);
    if (status == 404) return status;
    *address = {static_cast<int>(std::clamp<std::int64_t>(numbers[0], MIN_ZOOM - 1, 1)), numbers[1], numbers[2]};
    return status == 400 || !tile_in_world(*address) ? 400 : 200;
}

void serve_biomes(State* state, std::int64_t i, std::int64_t j, const HttpRequest& req, HttpAnswer* answer) {
    std::shared_ptr<const ChunkListing> listing = current_listing(&state->listing);
    {
        Drawing drawing(state);
        answer->body = biome_script(i, j, biome_block(sources_of(*state, *listing), i, j));
    }
    respond(req, answer, "application/javascript", etag_of(answer->body));
}

// The web build's files, under /play/.
void serve_play(State* state, const HttpRequest& req, HttpAnswer* answer) {
    PlayFile file;
    if (!read_play_file(state->play_dir, req.path.substr(6), accepts_gzip(req.accept_encoding), &file)) {
        return refuse(answer, 404, "not found");
    }
    answer->body = std::move(file.bytes);
    respond(req, answer, file.content_type, etag_of(answer->body), file.cache_control);
    if (file.has_gzip) answer->headers.emplace_back("Vary", "Accept-Encoding");
    if (file.gzipped) answer->headers.emplace_back("Content-Encoding", "gzip");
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
    if (req.path == "/events") return serve_feed(state, answer);
    if (state->play_dir >= 0 && req.path == "/play") {
        // The build's page names its files relative to its folder.
        answer->status = 308;
        answer->headers = {{"Location", "/play/"}};
        return;
    }
    if (state->play_dir >= 0 && req.path.rfind("/play/", 0) == 0) return serve_play(state, req, answer);
    TileAddress address{};
    std::string fresh = "/fresh/" + state->fresh_version + "/";
    for (bool is_fresh : {false, true}) {
        int status = read_tile_path(req.path, is_fresh ? fresh : "/tiles/", &address);
        if (status == 400) return refuse(answer, 400, "no such tile in the world");
        if (status == 200) return serve_tile(state, address, is_fresh, req, answer);
    }
    std::int64_t numbers[3] = {};
    int status = read_path(req.path, "/biomes/", ".js", 2, numbers);
    if (status != 404) {
        if (status == 400 || !tile_in_world({BIOME_ZOOM, numbers[0], numbers[1]})) {
            return refuse(answer, 400, "no such block in the world");
        }
        return serve_biomes(state, numbers[0], numbers[1], req, answer);
    }
    refuse(answer, 404, "not found");
}

// What a tile over no saved chunk is a function of, as a name.
std::string fresh_version(const MapWorld& world) {
    std::uint64_t hash = hash_word(DRAWING_VERSION, static_cast<std::uint64_t>(game::GENERATOR_VERSION));
    hash = hash_word(hash_word(hash, static_cast<std::uint64_t>(world.seed)), world.atlas_hash);
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash_word(hash, world.saved_only)));
    return text;
}

// At the game's start, two zoom levels out.
PageView live_view(const std::string& version, bool play) {
    PageView view;
    view.live = true;
    view.play = play;
    view.fresh_version = version;
    view.min_zoom = MIN_ZOOM;
    view.zoom = -2;
    view.centre_x = 10.5;
    view.centre_y = 10.5;
    return view;
}

}  // namespace

int serve_map(const MapWorld& world, const std::string& bind, int port, int play_dir) {
    auto state = std::make_unique<State>(&world, world.threads);
    state->play_dir = play_dir;
    start_listing(&state->listing, game::chunks_dir_path(world.folder));
    state->fresh_version = fresh_version(world);
    state->page = map_page(world, live_view(state->fresh_version, play_dir >= 0));
    state->page_etag = etag_of(state->page);
    std::string error;
    if (!load_leaflet(&state->leaflet, &error)) {
        game::report(game::Message::LEAFLET_NOT_LOADED, error);
        return 1;
    }
    for (const PageFile& file : state->leaflet) state->leaflet_etags.push_back(etag_of(file.bytes));

    Listener listener;
    if (!open_listener(bind, port, &listener, &error)) {
        game::report(game::Message::NOT_LISTENING, error);
        return 1;
    }
    if (listener.every_address) {
        game::report(game::Message::LISTENING_EVERYWHERE, listener.address);
    } else if (!listener.loopback) {
        game::report(game::Message::LISTENING_BEYOND, listener.address);
    }
    std::fprintf(stderr, "%s: serving the map of %s (seed %lld) at http://%s:%d/\n", PROGRAM, world.folder.c_str(),
                 static_cast<long long>(world.seed), url_host(listener).c_str(), listener.port);
    std::fflush(stderr);
    std::thread(watch_listing, &state->listing, [feed = &state->feed](const std::vector<game::Vec2i>& changed) {
        tell_pages(feed, changed);
    }).detach();
    serve_http(listener, world.threads * LOOPS_A_DRAWING_THREAD,
               [&](const HttpRequest& req, HttpAnswer* answer) { route(state.get(), req, answer); });
    std::fprintf(stderr, "%s: the server stopped\n", PROGRAM);
    return 1;
}

}  // namespace tools
