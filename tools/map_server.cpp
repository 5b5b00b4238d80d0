// The server's paths are exactly those of the page, Leaflet's files, the
// tiles and the biome blocks; anything else is 404 (see http_server.h for
// how hostile clients are held).
//
// - Freshness: a tile's ETag is derived from what it is drawn from, so it
//   changes exactly when the picture may. A cache of drawn tiles remembers
//   the chunk files each was drawn from, by the stamps of the directory
//   listing, which a thread of its own keeps fresh from inotify's events on
//   the directory (and from a timed look at it, for file systems without
//   events), so a request makes no call to the file system for it.
// - A tile over no saved chunk is a pure function of the seed, the
//   generator, the atlas and the drawing, so under an address that names
//   their version (/fresh/VERSION/z/i/j.png) it is answered as immutable,
//   for any cache in front to keep for good; over a saved chunk that address
//   sends the client to the tile's own, which revalidates by ETag.
// - Changes: the same watch tells every page on the feed (/events) which
//   tiles changed, as server-sent events, so pages need not poll.
#include "map_server.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "game/store/chunk_io.h"
#include "game/terrain.h"
#include "http_server.h"
#include "map_page.h"
#include "play_files.h"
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
// again after CHECK_TIME until it is older than that.
constexpr std::int64_t RACY_NS = 1000000000;
// The timed look at the directory, for file systems that give no events.
constexpr auto CHECK_TIME = std::chrono::milliseconds(250);
// Pages on the feed at most, and how often each is sent a comment line:
// the server cuts an answer that makes no progress for 10 s.
constexpr std::size_t MAX_FEEDS = 256;
constexpr auto HEARTBEAT_TIME = std::chrono::seconds(4);

// ---------------------------------------------------------------------------
// The world's chunk files as they change

struct LiveListing {
    std::mutex mutex;
    std::string dir;
    std::shared_ptr<const ChunkListing> current;
    FileStamp dir_stamp;  // all zero while there is no directory
    std::int64_t listed_wall_ns = 0;
};

std::int64_t wall_ns() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * 1000000000 + now.tv_nsec;
}

std::shared_ptr<const ChunkListing> current_listing(LiveListing* live) {
    std::lock_guard lock(live->mutex);
    return live->current;
}

// The listing made again; the old one.
std::shared_ptr<const ChunkListing> relist(LiveListing* live, const FileStamp& dir_stamp) {
    auto fresh = std::make_shared<const ChunkListing>(list_chunk_files(live->dir));
    std::lock_guard lock(live->mutex);
    live->listed_wall_ns = wall_ns();
    live->dir_stamp = dir_stamp;
    std::swap(live->current, fresh);
    return fresh;
}

FileStamp dir_stamp_of(const std::string& dir) {
    struct stat info;
    return stat(dir.c_str(), &info) == 0 ? stamp_of(info) : FileStamp{};
}

// The timed look: whether the directory changed since the listing, or
// changed so shortly before it that a change may have been missed.
bool dir_changed(LiveListing* live, const FileStamp& stamp) {
    std::lock_guard lock(live->mutex);
    return !(stamp == live->dir_stamp) || live->listed_wall_ns < live->dir_stamp.mtime_ns + RACY_NS;
}

// The chunks whose files came, went or changed between two listings.
std::vector<game::Vec2i> changed_chunks(const ChunkListing& before, const ChunkListing& after) {
    auto row_then_column = [](const ChunkFile& a, const ChunkFile& b) {
        return a.pos.y != b.pos.y ? a.pos.y < b.pos.y : a.pos.x < b.pos.x;
    };
    std::vector<game::Vec2i> changed;
    auto a = before.files.begin();
    auto b = after.files.begin();
    while (a != before.files.end() || b != after.files.end()) {
        if (b == after.files.end() || (a != before.files.end() && row_then_column(*a, *b))) {
            changed.push_back((a++)->pos);
        } else if (a == before.files.end() || row_then_column(*b, *a)) {
            changed.push_back((b++)->pos);
        } else {
            if (!(a->stamp == b->stamp)) changed.push_back(a->pos);
            ++a;
            ++b;
        }
    }
    return changed;
}

// ---------------------------------------------------------------------------
// The feed of changed tiles

struct Feed {
    std::mutex mutex;
    std::vector<std::shared_ptr<HttpStream>> pages;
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

// Changes are found from inotify's events on the directory, and from a look
// at its stamp every CHECK_TIME, which also finds a directory made after the
// start and a watch that was lost.
[[noreturn]] void watch_chunks(LiveListing* live, Feed* feed) {
    constexpr std::uint32_t EVENTS = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    int events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    int watch = -1;
    alignas(inotify_event) char buffer[16 * 1024];
    Clock::time_point beat = Clock::now();
    for (;;) {
        if (watch < 0 && events >= 0) watch = inotify_add_watch(events, live->dir.c_str(), EVENTS);
        pollfd ready{events, POLLIN, 0};
        bool changed = false;
        if (poll(&ready, events >= 0 ? 1 : 0, static_cast<int>(CHECK_TIME.count())) > 0) {
            for (ssize_t size; (size = read(events, buffer, sizeof buffer)) > 0;) {
                for (char* at = buffer; at < buffer + size;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(at);
                    game::Vec2i pos;
                    if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) watch = -1;
                    changed = changed || (event->mask & IN_Q_OVERFLOW) || watch < 0 ||
                              (event->len > 0 && game::parse_chunk_file_name(event->name, &pos));
                    at += sizeof(inotify_event) + event->len;
                }
            }
        }
        FileStamp stamp = dir_stamp_of(live->dir);
        if (changed || dir_changed(live, stamp)) {
            std::shared_ptr<const ChunkListing> before = relist(live, stamp);
            std::vector<game::Vec2i> chunks = changed_chunks(*before, *current_listing(live));
            if (!chunks.empty()) send_to_pages(feed, change_event(chunks));
        }
        if (Clock::now() - beat >= HEARTBEAT_TIME) {
            beat = Clock::now();
            send_to_pages(feed, ":\n\n");
        }
    }
}

// ---------------------------------------------------------------------------
// Drawn tiles

struct DrawnTile {
    std::uint64_t stamps = 0;  // of the files it was drawn from
    std::string etag;
    std::shared_ptr<const std::string> png;  // shared with the answers that send it
};

// The least recently used tiles go first. The cache is cut into shards by
// address, each with a lock of its own, so that the event loops do not
// queue for one lock.
struct TileShard {
    std::mutex mutex;
    std::list<TileAddress> order;  // most recent first
    struct Entry {
        DrawnTile tile;
        std::list<TileAddress>::iterator place;
    };
    std::unordered_map<TileAddress, Entry, TileAddressHash> entries;
    std::size_t bytes = 0;
};

constexpr std::size_t SHARDS = 16;

struct TileCache {
    std::array<TileShard, SHARDS> shards;
};

TileShard& shard_of(TileCache* cache, const TileAddress& address) {
    return cache->shards[TileAddressHash{}(address) % SHARDS];
}

constexpr std::size_t ENTRY_OVERHEAD = 200;

std::size_t entry_bytes(const DrawnTile& tile) {
    return tile.png->size() + tile.etag.size() + ENTRY_OVERHEAD;
}

bool find_tile(TileCache* cache, const TileAddress& address, DrawnTile* tile) {
    TileShard& shard = shard_of(cache, address);
    std::lock_guard lock(shard.mutex);
    auto found = shard.entries.find(address);
    if (found == shard.entries.end()) return false;
    shard.order.splice(shard.order.begin(), shard.order, found->second.place);
    *tile = found->second.tile;
    return true;
}

void keep_tile(TileCache* cache, const TileAddress& address, const DrawnTile& tile) {
    TileShard& shard = shard_of(cache, address);
    std::lock_guard lock(shard.mutex);
    auto found = shard.entries.find(address);
    if (found != shard.entries.end()) {
        shard.bytes -= entry_bytes(found->second.tile);
        shard.order.erase(found->second.place);
        shard.entries.erase(found);
    }
    shard.order.push_front(address);
    shard.entries.emplace(address, TileShard::Entry{tile, shard.order.begin()});
    shard.bytes += entry_bytes(tile);
    while (shard.bytes > CACHE_BYTES / SHARDS && !shard.order.empty()) {
        auto last = shard.entries.find(shard.order.back());
        shard.bytes -= entry_bytes(last->second.tile);
        shard.entries.erase(last);
        shard.order.pop_back();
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

constexpr const char* REVALIDATE = "no-cache";
constexpr const char* IMMUTABLE = "public, max-age=31536000, immutable";

// 304 when the client holds this version already.
void respond(const HttpRequest& req, HttpAnswer* answer, const std::string& content_type, const std::string& etag,
             const char* cache_control = REVALIDATE) {
    answer->headers = {{"ETag", etag}, {"Cache-Control", cache_control}, {"X-Content-Type-Options", "nosniff"}};
    if (req.if_none_match == etag) {
        answer->status = 304;
        answer->body.clear();
        answer->fixed_body = nullptr;
        answer->shared_body.reset();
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
    state->listing.dir = game::chunks_dir_path(world.folder);
    relist(&state->listing, dir_stamp_of(state->listing.dir));
    state->fresh_version = fresh_version(world);
    state->page = map_page(world, live_view(state->fresh_version, play_dir >= 0));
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
    std::thread(watch_chunks, &state->listing, &state->feed).detach();
    serve_http(listener, world.threads * LOOPS_A_DRAWING_THREAD,
               [&](const HttpRequest& req, HttpAnswer* answer) { route(state.get(), req, answer); });
    std::fprintf(stderr, "%s: the server stopped\n", PROGRAM);
    return 1;
}

}  // namespace tools
