// The server runs on cpp-httplib. Its paths are exactly those of the page,
// Leaflet's files, the tiles and the biome blocks; anything else is 404.
//
// - Freshness: a tile's ETag is derived from what it is drawn from, so it
//   changes exactly when the picture may. A cache of drawn tiles remembers
//   the chunk files each was drawn from, by the stamps of the directory
//   listing, which is read again only when the directory changes.
// - Bounds: a request must arrive whole within a few seconds and a few
//   kilobytes, a response leave within a few more; a connection serves a
//   bounded number of requests; and no more tiles are drawn at once than
//   there are threads to draw them.
#include "map_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <unordered_map>
#include <vector>

#include "game/chunk_io.h"
#include "map_page.h"
#include "tile_scheme.h"
#include "world_files.h"

namespace tools {

namespace {

constexpr const char* PROGRAM = "kestrel-map";

using Clock = std::chrono::steady_clock;

// Connections served at once; a browser keeps six open, a benchmark sixteen.
constexpr std::size_t CONNECTION_THREADS = 64;
// Accepted connections waiting for a thread; beyond them the kernel's
// backlog holds new ones.
constexpr std::size_t WAITING_CONNECTIONS = 256;
constexpr auto IDLE_TIME = std::chrono::seconds(2);       // between requests
constexpr auto REQUEST_TIME = std::chrono::seconds(2);    // to send one whole
constexpr auto RESPONSE_TIME = std::chrono::seconds(10);  // to take one whole
constexpr std::size_t MAX_REQUEST_BYTES = 16 * 1024;
constexpr int REQUESTS_A_CONNECTION = 100;
// Drawn tiles kept: tens of thousands of tiles, the views of a long visit.
constexpr std::size_t CACHE_BYTES = std::size_t{128} << 20;
// Directory times are coarse: a listing made within this time of the last
// change may have missed a second change of the same tick, so it is made
// again after REFRESH_TIME until it is older than that.
constexpr std::int64_t RACY_NS = 1000000000;
constexpr auto REFRESH_TIME = std::chrono::milliseconds(250);

// ---------------------------------------------------------------------------
// Connections

// A socket under the request's deadlines, and a bound on the bytes a request
// may take. Bytes read past a request stay for the next one.
class DeadlineStream : public httplib::Stream {
public:
    explicit DeadlineStream(int sock) : sock_(sock) {}

    // False when no request starts within the time.
    bool wait_for_request(Clock::duration wait) {
        deadline_ = Clock::now() + wait;
        return start_ < end_ || wait_until(POLLIN);
    }

    void start_request() {
        deadline_ = Clock::now() + REQUEST_TIME;
        budget_ = MAX_REQUEST_BYTES;
        writing_ = false;
    }

    // A request that ran out of time or bytes ends the connection.
    bool broken() const { return broken_; }

    bool is_readable() const override { return start_ < end_ || wait_until(POLLIN); }

    bool is_writable() const override {
        start_response();
        return wait_until(POLLOUT);
    }

    ssize_t read(char* ptr, size_t size) override {
        if (budget_ == 0 || (start_ == end_ && !wait_until(POLLIN))) {
            broken_ = true;
            return -1;
        }
        if (start_ == end_) {
            ssize_t n = recv(sock_, buffer_, sizeof buffer_, 0);
            if (n <= 0) return n;
            start_ = 0;
            end_ = static_cast<std::size_t>(n);
        }
        std::size_t count = std::min({size, end_ - start_, budget_});
        std::memcpy(ptr, buffer_ + start_, count);
        start_ += count;
        budget_ -= count;
        return static_cast<ssize_t>(count);
    }

    ssize_t write(const char* ptr, size_t size) override {
        start_response();
        std::size_t done = 0;
        while (done < size) {
            if (!wait_until(POLLOUT)) return -1;
            ssize_t n = send(sock_, ptr + done, size - done, MSG_NOSIGNAL);
            if (n < 0 && errno != EINTR && errno != EAGAIN) return -1;
            if (n > 0) done += static_cast<std::size_t>(n);
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(getpeername, ip, port); }

    void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(getsockname, ip, port); }

    socket_t socket() const override { return sock_; }

private:
    // The response has a time of its own, even after a request that ran out
    // of time, so that the client may hear why.
    void start_response() const {
        if (writing_) return;
        writing_ = true;
        deadline_ = Clock::now() + RESPONSE_TIME;
    }

    bool wait_until(short events) const {
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{sock_, events, 0};
            int n = poll(&p, 1, static_cast<int>(left));
            if (n < 0 && errno == EINTR) continue;
            return n > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
        }
    }

    void address_of(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        char text[INET6_ADDRSTRLEN] = "";
        port = 0;
        if (get(sock_, reinterpret_cast<sockaddr*>(&address), &size) != 0) return;
        if (address.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
            inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            port = ntohs(v4->sin_port);
        } else if (address.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
            inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
            port = ntohs(v6->sin6_port);
        }
        ip = text;
    }

    int sock_;
    char buffer_[4096];
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    std::size_t budget_ = 0;
    bool broken_ = false;
    mutable bool writing_ = false;
    mutable Clock::time_point deadline_{};
};

// httplib's own connection loop waits on each read without a deadline for
// the whole request, so a client sending a byte a second could hold a thread
// for hours. This server runs its own loop over httplib's request handling.
class Server : public httplib::Server {
public:
    // httplib listens with a backlog of 5, so that a burst of connections,
    // such as a browser's six, waits a second for a SYN to be sent again.
    void deepen_backlog() { ::listen(svr_sock_, SOMAXCONN); }

private:
    bool process_and_close_socket(socket_t sock) override {
        // httplib writes a response's head and body apart; without this the
        // body waits 40 ms for the client's delayed ACK.
        int on = 1;
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        DeadlineStream stream(sock);
        bool ok = false;
        for (int left = REQUESTS_A_CONNECTION; left > 0 && is_running() && stream.wait_for_request(IDLE_TIME); --left) {
            stream.start_request();
            bool closed = false;
            ok = process_request(stream, left == 1, closed, nullptr);
            if (!ok || closed || stream.broken()) break;
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return ok;
    }
};

// httplib's own pool queues connections without bound.
class BoundedPool : public httplib::TaskQueue {
public:
    explicit BoundedPool(std::size_t threads) {
        for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
    }

    void enqueue(std::function<void()> task) override {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return waiting_.size() < WAITING_CONNECTIONS; });
        waiting_.push_back(std::move(task));
        ready_.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

private:
    void run() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
                if (waiting_.empty()) return;
                task = std::move(waiting_.front());
                waiting_.pop_front();
                room_.notify_one();
            }
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<std::function<void()>> waiting_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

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
void respond(const httplib::Request& req, httplib::Response& res, const std::string& bytes,
             const std::string& content_type, const std::string& etag) {
    res.set_header("ETag", etag);
    res.set_header("Cache-Control", "no-cache");
    res.set_header("X-Content-Type-Options", "nosniff");
    if (req.get_header_value("If-None-Match") == etag) {
        res.status = 304;
        return;
    }
    res.status = 200;
    res.set_content(bytes, content_type);
}

void refuse(httplib::Response& res, int status, const std::string& why) {
    res.status = status;
    res.set_content(why + "\n", "text/plain");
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

void serve_tile(State* state, const TileAddress& address, const httplib::Request& req, httplib::Response& res) {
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
    respond(req, res, tile.png, "image/png", tile.etag);
}

void serve_biomes(State* state, std::int64_t i, std::int64_t j, const httplib::Request& req, httplib::Response& res) {
    std::shared_ptr<const ChunkListing> listing = current_listing(&state->listing);
    std::string script;
    {
        Drawing drawing(state);
        script = biome_script(i, j, biome_block(sources_of(*state, *listing), i, j));
    }
    respond(req, res, script, "application/javascript", etag_of(script));
}

void route(State* state, const httplib::Request& req, httplib::Response& res) {
    const std::string& path = req.path;
    if (path == "/") return respond(req, res, state->page, "text/html; charset=utf-8", state->page_etag);
    for (std::size_t n = 0; n < state->leaflet.size(); ++n) {
        const PageFile& file = state->leaflet[n];
        if (path == "/" + file.path) return respond(req, res, file.bytes, file.content_type, state->leaflet_etags[n]);
    }
    std::int64_t numbers[3] = {};
    int status = read_path(path, "/tiles/", ".png", 3, numbers);
    if (status != 404) {
        TileAddress address{static_cast<int>(std::clamp<std::int64_t>(numbers[0], MIN_ZOOM - 1, 1)), numbers[1],
                            numbers[2]};
        if (status == 400 || !tile_in_world(address)) return refuse(res, 400, "no such tile in the world");
        return serve_tile(state, address, req, res);
    }
    status = read_path(path, "/biomes/", ".js", 2, numbers);
    if (status != 404) {
        if (status == 400 || !tile_in_world({BIOME_ZOOM, numbers[0], numbers[1]})) {
            return refuse(res, 400, "no such block in the world");
        }
        return serve_biomes(state, numbers[0], numbers[1], req, res);
    }
    refuse(res, 404, "not found");
}

bool is_loopback(const std::string& address) {
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return address == "localhost";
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

    Server server;
    server.new_task_queue = [] { return new BoundedPool(CONNECTION_THREADS); };
    server.set_payload_max_length(0);
    // What the Keep-Alive header tells clients; the loop above keeps to it.
    server.set_keep_alive_max_count(REQUESTS_A_CONNECTION);
    server.set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(IDLE_TIME).count());
    server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) { route(state.get(), req, res); });
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) res.set_content(std::to_string(res.status) + "\n", "text/plain");
    });
    errno = 0;
    bool bound = port == 0 ? (port = server.bind_to_any_port(bind)) > 0 : server.bind_to_port(bind, port);
    if (!bound) {
        std::fprintf(stderr, "%s: cannot listen on %s port %d: %s\n", PROGRAM, bind.c_str(), port,
                     errno ? std::strerror(errno) : "no such address");
        return 1;
    }
    server.deepen_backlog();
    if (!is_loopback(bind)) {
        std::fprintf(stderr, "%s: listening on %s, which other machines may reach: anyone there can see the map\n",
                     PROGRAM, bind.c_str());
    }
    std::string host = bind.find(':') == std::string::npos ? bind : "[" + bind + "]";
    std::fprintf(stderr, "%s: serving the map of %s (seed %lld) at http://%s:%d/\n", PROGRAM, world.folder.c_str(),
                 static_cast<long long>(world.seed), host.c_str(), port);
    std::fflush(stderr);
    server.listen_after_bind();
    std::fprintf(stderr, "%s: the server stopped\n", PROGRAM);
    return 1;
}

}  // namespace tools
