// kestrel-map --serve, run as a program and asked as a browser asks: its
// tiles against the PNG scales, their freshness, hostile requests, and a
// running game's world left untouched.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "game/store/chunk_io.h"
#include "game/terrain.h"
#include "game/tiles.h"
#include "game/world.h"
#include "map_fixture.h"
#include "map_server_fixture.h"
#include "tools_fixture.h"

namespace fs = std::filesystem;
using namespace world_test;
using namespace map_test;
using Clock = std::chrono::steady_clock;
using game::Message;
using test_common::line_by;

namespace {

class MapServerTest : public MapTest {
protected:
    void TearDown() override {
        stop_server(&server);
        MapTest::TearDown();
    }

    void start(const std::vector<std::string>& args = {}) {
        ASSERT_TRUE(start_server(args, &server)) << server.first_lines;
    }

    Picture tile(int zoom, std::int64_t i, std::int64_t j) {
        Reply reply =
            get(server, "/tiles/" + std::to_string(zoom) + "/" + std::to_string(i) + "/" + std::to_string(j) + ".png");
        EXPECT_EQ(reply.status, 200);
        return decode_png(reply.body);
    }

    MapServer server;
};

Picture png_map(const std::string& scale, game::Vec2i from, game::Vec2i to) {
    std::string from_text = std::to_string(from.x) + "," + std::to_string(from.y);
    std::string to_text = std::to_string(to.x) + "," + std::to_string(to.y);
    tools_test::ToolRun run =
        tools_test::run_tool(KESTREL_MAP, {"--scale", scale, "--from", from_text, "--to", to_text, "-o", "crop.png"});
    EXPECT_EQ(run.status, 0) << run.err;
    return load_png("crop.png");
}

// The 2 x 2 means of an image, rounded to the nearest.
Picture halved(const Picture& image) {
    Picture half;
    half.width = image.width / 2;
    half.height = image.height / 2;
    for (int y = 0; y < half.height; ++y) {
        for (int x = 0; x < half.width; ++x) {
            std::uint32_t mean = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                std::uint32_t sum = 2;
                for (int k = 0; k < 4; ++k) sum += image.at(2 * x + k % 2, 2 * y + k / 2) >> shift & 0xFF;
                mean |= (sum / 4) << shift;
            }
            half.pixels.push_back(mean);
        }
    }
    return half;
}

// The block x block means of an image, rounded to the nearest once.
Picture block_means(const Picture& image, int block) {
    Picture out;
    out.width = image.width / block;
    out.height = image.height / block;
    std::uint32_t count = static_cast<std::uint32_t>(block * block);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            std::uint32_t mean = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                std::uint32_t sum = count / 2;
                for (int k = 0; k < block * block; ++k) {
                    sum += image.at(block * x + k % block, block * y + k / block) >> shift & 0xFF;
                }
                mean |= (sum / count) << shift;
            }
            out.pixels.push_back(mean);
        }
    }
    return out;
}

// The tile's pixels against a region of another image, every step'th pixel
// from its corner; the count of those that differ.
int differences(const Picture& tile, const Picture& image, int left, int top, int step) {
    int wrong = 0;
    for (int y = 0; y < tile.height; ++y) {
        for (int x = 0; x < tile.width; ++x) {
            std::uint32_t want = image.at(left + x * step, top + y * step);
            if (tile.at(x, y) != want && wrong++ < 3) {
                ADD_FAILURE() << "(" << x << ", " << y << "): tile " << std::hex << tile.at(x, y) << ", map " << want;
            }
        }
    }
    return wrong;
}

// Chunk (0, 0) saved with a tree at grid (16, 16), which every level of
// point samples shows.
void save_tree_at_16_16() {
    game::Chunk chunk = game::generate_chunk(0, 0, SEED);
    chunk.tiles[16][16] = game::tree_tile;
    game::ChunkImage image;
    game::encode_chunk(&chunk, &image);
    write_bytes(chunk_path(0, 0), {image.begin(), image.end()});
}

}  // namespace

// Tiles at the three exact levels, one level of means and two of point
// samples, at negative and positive addresses, are crops of the PNG scales.
TEST_F(MapServerTest, SchemeTilesAreCropsOfThePngScales) {
    save_played_chunk();
    start();
    struct Case {
        int zoom;
        std::int64_t i, j;
        const char* scale;
        game::Vec2i from, to;  // the chunks of the PNG
        int left, top;         // the tile's corner in it
        int halvings;          // of the PNG before the crop
        int step;              // between the PNG pixels sampled
        int block = 1;         // PNG pixels a side meaned, once rounded, into one
    };
    const Case cases[] = {
        {0, 0, 0, "sprite", {0, 0}, {0, 0}, 0, 0, 0, 1},
        {0, -3, 2, "sprite", {-2, 1}, {-2, 1}, 256, 0, 0, 1},
        {-2, -1, 0, "sprite", {-2, 0}, {-1, 1}, 0, 0, 2, 1},
        {-4, 0, 0, "tile", {0, 0}, {7, 7}, 0, 0, 0, 1},
        {-4, -1, 0, "tile", {-8, 0}, {-1, 7}, 0, 0, 0, 1},
        {-6, 0, -1, "tile", {0, -32}, {31, -1}, 0, 0, 0, 4},
        {-9, 0, 0, "biome", {0, 0}, {255, 255}, 0, 0, 0, 1},
        {-9, -1, 0, "biome", {-256, 0}, {-1, 255}, 0, 0, 0, 1},
        // Below, the mean of the 4 x 4 chunks at the middles of a pixel's
        // quarters: at 2 and 4 chunks a pixel, every chunk under it.
        {-10, 0, -1, "biome", {0, -512}, {511, -1}, 0, 0, 0, 1, 2},
        {-11, -1, -1, "biome", {-1024, -1024}, {-1, -1}, 0, 0, 0, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("zoom " + std::to_string(c.zoom) + ", tile " + std::to_string(c.i) + ", " + std::to_string(c.j));
        Picture image = png_map(c.scale, c.from, c.to);
        for (int h = 0; h < c.halvings; ++h) image = halved(image);
        if (c.block > 1) image = block_means(image, c.block);
        Picture got = tile(c.zoom, c.i, c.j);
        ASSERT_EQ(got.width, 256);
        EXPECT_EQ(differences(got, image, c.left, c.top, c.step), 0);
    }
}

// The game's own save of a collected tree: the tile over it changes its
// ETag at every level that shows tiles, and no other tile does; the biome
// levels stay as they were. Unchanged tiles answer 304.
TEST_F(MapServerTest, CollectedTreeChangesOnlyTheTileOverIt) {
    save_tree_at_16_16();
    start();

    struct Seen {
        int zoom;
        std::int64_t i, j;
        std::string etag;
    };
    // The tile over grid 16 at each level and its four neighbours.
    std::vector<Seen> seen;
    const int steps[5][2] = {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (int zoom = 0; zoom >= -10; --zoom) {
        std::int64_t over = 16 / (std::int64_t{16} << -zoom);
        for (const auto& step : steps) {
            std::int64_t i = over + step[0];
            std::int64_t j = over + step[1];
            std::string path =
                "/tiles/" + std::to_string(zoom) + "/" + std::to_string(i) + "/" + std::to_string(j) + ".png";
            seen.push_back({zoom, i, j, get(server, path).etag});
            ASSERT_FALSE(seen.back().etag.empty()) << path;
        }
    }
    const std::string over_tree = "/tiles/0/1/1.png";
    std::string before = get(server, over_tree).etag;

    game::World world = make_world();
    ASSERT_TRUE(game::get_chunk(&world, 0, 0)->tiles[16][16].is_tree);
    game::set_tile(&world, game::nothing_tile, 16, 16);
    game::close_world(&world);
    // The game's rename may fall in the same tick of the directory's clock
    // as the last listing; the server looks again within a moment.
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
    while (get(server, over_tree, before).status == 304 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (const Seen& s : seen) {
        std::string path =
            "/tiles/" + std::to_string(s.zoom) + "/" + std::to_string(s.i) + "/" + std::to_string(s.j) + ".png";
        Reply reply = get(server, path, s.etag);
        std::int64_t over = 16 / (std::int64_t{16} << -s.zoom);
        bool changes = s.zoom > -9 && s.i == over && s.j == over;
        EXPECT_EQ(reply.status, changes ? 200 : 304) << path;
        EXPECT_EQ(reply.etag != s.etag, changes) << path;
    }
}

namespace {

// One raw request, as a hostile client sends it; the status of the answer,
// or 0 when the connection closed without one.
int raw_status(int port, const std::string& request) {
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(sock);
        return -1;
    }
    send(sock, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buffer[4096];
    for (ssize_t n; reply.find("\r\n") == std::string::npos && (n = recv(sock, buffer, sizeof buffer, 0)) > 0;) {
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    close(sock);
    if (reply.rfind("HTTP/1.1 ", 0) != 0) return 0;
    return std::stoi(reply.substr(9, 3));
}

std::string get_line(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
}

// A connection that sends its request a byte at a time; whether the server
// closed it, and when.
struct SlowClient {
    int sock = -1;
};

SlowClient slow_connect(int port) {
    SlowClient client{socket(AF_INET, SOCK_STREAM, 0)};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(client.sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
    send(client.sock, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
    return client;
}

// Whether the server ended the connection, by the deadline, with no page
// given: a read sees the end.
bool cut_off(const SlowClient& client, Clock::time_point deadline) {
    std::string reply;
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{client.sock, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        ssize_t n = recv(client.sock, buffer, sizeof buffer, 0);
        if (n <= 0) return reply.find(" 200 ") == std::string::npos;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

// Only the scheme's exact paths exist; numbers out of the world are 400; a
// request too large is refused, and no part of one names a file.
TEST_F(MapServerTest, HostileRequestsGetTheirStatus) {
    start();
    const std::string huge_value(20000, 'a');
    std::string many_headers;
    for (int n = 0; n < 40; ++n) {
        many_headers += "X-Filler-" + std::to_string(n) + ": " + std::string(1000, 'b') + "\r\n";
    }
    struct Case {
        std::string request;
        int status;
    };
    const Case cases[] = {
        {get_line("/"), 200},
        {get_line("/leaflet/leaflet.js"), 200},
        {get_line("/tiles/0/0/0.png"), 200},
        {get_line("/tiles/0/0/0.png?cache=1"), 200},
        {get_line("/biomes/-1/0.js"), 200},
        // The farthest tiles of the world at each end.
        {get_line("/tiles/0/576460752303423487/-576460752303423488.png"), 200},
        {get_line("/tiles/-16/-8796093022208/8796093022207.png"), 200},
        // Traversal and names of files.
        {get_line("/../../../../etc/passwd"), 404},
        {get_line("/tiles/0/../../../etc/passwd"), 404},
        {get_line("/tiles/0/%2e%2e/0.png"), 404},
        {get_line("/tiles/0/0/0.png/../../index.html"), 404},
        {get_line("/leaflet/../leaflet/leaflet.js"), 404},
        {get_line("/leaflet/leaflet.js.map"), 404},
        {get_line("/index.html"), 404},
        {get_line("/usr/share/javascript/leaflet/leaflet.js"), 404},
        // Numbers not written as the scheme writes them.
        {get_line("/tiles/00/0/0.png"), 404},
        {get_line("/tiles/-0/0/0.png"), 404},
        {get_line("/tiles/0/-01/0.png"), 404},
        {get_line("/tiles/0/-/0.png"), 404},
        {get_line("/tiles/0/--1/0.png"), 404},
        {get_line("/tiles/0/%201/0.png"), 404},
        {get_line("/tiles/0/1%20/0.png"), 404},
        {get_line("/tiles/0/+1/0.png"), 404},
        {get_line("/tiles/0/1.5/0.png"), 404},
        {get_line("/tiles/0/0x10/0.png"), 404},
        {get_line("/tiles/0/1e3/0.png"), 404},
        {get_line("/tiles/0/0/0.PNG"), 404},
        {get_line("/tiles/0/0.png"), 404},
        {get_line("/tiles/0/0/0/0.png"), 404},
        {get_line("/tiles//0/0.png"), 404},
        {get_line("/biomes/0/0/0.js"), 404},
        // Out of the scheme's range, or overflowing.
        {get_line("/tiles/1/0/0.png"), 400},
        {get_line("/tiles/-17/0/0.png"), 400},
        {get_line("/tiles/-99999999999999999999/0/0.png"), 400},
        {get_line("/tiles/0/9223372036854775808/0.png"), 400},
        {get_line("/tiles/0/-9223372036854775809/0.png"), 400},
        {get_line("/tiles/0/576460752303423488/0.png"), 400},
        {get_line("/tiles/0/0/-576460752303423489.png"), 400},
        {get_line("/tiles/-16/8796093022208/0.png"), 400},
        {get_line("/biomes/36028797018963968/0.js"), 400},
        // Other methods, bodies and sizes.
        {"POST /tiles/0/0/0.png HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 413},
        {"DELETE / HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"GET / HTTP/1.1\r\nHost: x\r\nX-Huge: " + huge_value + "\r\n\r\n", 431},
        {"GET / HTTP/1.1\r\nHost: x\r\n" + many_headers + "\r\n", 431},
        {"GET /" + std::string(20000, 'x') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
        {"GET / HTTP/1.1\r\nHost: x\r\nNo colon\r\n\r\n", 400},
        // Not HTTP at all: closed without an answer.
        {"NONSENSE\r\n\r\n", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(raw_status(server.port, c.request), c.status) << c.request.substr(0, 80);
    }
}

namespace {

// A new client's fresh tile, on a connection of its own: whether it was
// answered within the time.
bool new_client_gets_a_tile(const MapServer& server, int n) {
    httplib::Client client("127.0.0.1", server.port);
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(5, 0);
    httplib::Result result = client.Get("/tiles/-2/" + std::to_string(n) + "/7.png");
    return result && result->status == 200;
}

struct HostileCase {
    const char* name;
    int open_files;   // the server's limit; 0 for the machine's
    int idle, slow;   // a flood's connections, opened again as they close
    int range_bombs;  // clients asking for Leaflet's script in 2,600 ranges
    int tricklers;    // clients sending a request a byte at a time
};

}  // namespace

// The server's memory for any request stays far below one range bomb's
// answer (over a gigabyte). A sanitizer's own bookkeeping (the freed memory
// AddressSanitizer holds back, ThreadSanitizer's shadow) comes on top.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::int64_t MAX_SERVER_RSS = std::int64_t{768} << 20;
#else
constexpr std::int64_t MAX_SERVER_RSS = std::int64_t{256} << 20;
#endif

// Hostile clients, bounded in count and time, on loopback: while each is at
// work a new client still gets its tiles, slow requests are cut off after
// 2 s, and the server's memory stays small whatever it is asked.
TEST_F(MapServerTest, HostileClientsLeaveRoomForANewOne) {
    raise_file_limit();
    const HostileCase cases[] = {
        {"range bombs", 0, 0, 0, 3, 0},
        {"idle flood", 0, 3000, 0, 0, 0},
        // Twice the connections the server has room for: the longest idle go.
        {"idle flood past the cap", 1024, 1536, 0, 0, 0},
        {"a valid request every 1.9 s", 0, 0, 400, 0, 0},
        {"tricklers", 0, 0, 0, 0, 64},
    };
    int n = 0;
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(start_server({}, &server, c.open_files)) << server.first_lines;
        Flood flood;
        flood.port = server.port;
        flood.idle = c.idle;
        flood.slow = c.slow;
        start_flood(&flood);
        std::atomic<bool> stop{false};
        std::vector<std::thread> bombs;
        for (int b = 0; b < c.range_bombs; ++b) {
            bombs.emplace_back([&] {
                while (!stop) EXPECT_LE(range_bomb(server.port), 1 << 20);
            });
        }
        std::vector<SlowClient> tricklers;
        for (int t = 0; t < c.tricklers; ++t) tricklers.push_back(slow_connect(server.port));
        Clock::time_point start_time = Clock::now();
        std::thread trickle([&] {
            while (!stop) {
                for (const SlowClient& t : tricklers) send(t.sock, "X", 1, MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });

        // Past the slow clients' first requests.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        for (int k = 0; k < 5; ++k) EXPECT_TRUE(new_client_gets_a_tile(server, n++));
        int cut = 0;
        for (const SlowClient& t : tricklers) cut += cut_off(t, start_time + std::chrono::milliseconds(3500));
        EXPECT_EQ(cut, c.tricklers);
        // The server closes an idle connection 2 s after it was taken, which
        // a loaded machine may reach only a little later: a few seconds at most.
        for (int wait = 0; wait < 50 && c.idle > 0 && flood.reopened == 0; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        stop = true;
        trickle.join();
        for (std::thread& b : bombs) b.join();
        for (const SlowClient& t : tricklers) close(t.sock);
        stop_flood(&flood);
        EXPECT_GE(flood.answers, c.slow) << "the slow clients were answered too";
        EXPECT_EQ(flood.reopened > 0, c.idle > 0) << "idle connections are closed, and only those";
        EXPECT_LT(peak_rss_bytes(server.pid), MAX_SERVER_RSS);
        stop_server(&server);
    }
}

// A second server on a port in use says so and stops; one that cannot
// resolve its address too. Every loopback address is named as bound,
// without a warning.
TEST_F(MapServerTest, SaysPlainlyWhereItListens) {
    start();
    const std::string port = std::to_string(server.port);
    struct Refusal {
        std::vector<std::string> args;
        std::string line;
    };
    const Refusal refusals[] = {
        {{"--bind", "127.0.0.1", "--port", port},
         line_by("kestrel-map", Message::NOT_LISTENING,
                 "cannot listen on 127.0.0.1 port " + port + ": the port is in use")},
        {{"--bind", ""},
         line_by("kestrel-map", Message::NOT_LISTENING, "cannot listen on '' port 0: Name or service not known")},
    };
    for (const Refusal& r : refusals) {
        MapServer second;
        EXPECT_FALSE(start_server(r.args, &second)) << "it serves beside the first";
        EXPECT_EQ(second.first_lines, r.line + "\n");
        EXPECT_EQ(stop_server(&second), 1);
    }
    stop_server(&server);

    struct Case {
        const char* bind;
        const char* host;  // as the URL names it
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"127.1", "127.0.0.1"},
        {"127.9.8.7", "127.9.8.7"},
        {"::1", "[::1]"},
        {"::ffff:127.0.0.1", "[::ffff:127.0.0.1]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bind);
        start({"--bind", c.bind});
        std::vector<std::string> names = test_common::message_names(server.first_lines, "kestrel-map");
        for (const char* warning : {"LISTENING_EVERYWHERE", "LISTENING_BEYOND"}) {
            EXPECT_EQ(std::count(names.begin(), names.end(), warning), 0) << server.first_lines;
        }
        EXPECT_NE(server.first_lines.find(std::string("at http://") + c.host + ":"), std::string::npos)
            << server.first_lines;
        stop_server(&server);
    }
}

namespace {

// Every entry under a directory: its kind, size, inode, modification time
// and content; what a writer could change.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat info;
        if (lstat(entry.path().c_str(), &info) != 0) continue;
        std::string state = std::to_string(info.st_mode) + " " + std::to_string(info.st_size) + " " +
                            std::to_string(info.st_ino) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
                            std::to_string(info.st_mtim.tv_nsec);
        if (S_ISREG(info.st_mode)) {
            std::vector<std::uint8_t> bytes = read_bytes(entry.path());
            state += " " + std::string(bytes.begin(), bytes.end());
        }
        entries[entry.path().string()] = state;
    }
    return entries;
}

pid_t start_game() {
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        freopen("/dev/null", "w", stdout);
        execl(KESTREL_BINARY, KESTREL_BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

}  // namespace

// The server reads the world of a running game, and writes nothing anywhere.
TEST_F(MapServerTest, NeverWritesWhileAGamePlays) {
    fs::remove_all(WORLD_DIR);
    pid_t game_pid = start_game();
    // Once the game has made its world and gone still.
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    std::map<std::string, std::string> before;
    for (std::map<std::string, std::string> last; Clock::now() < deadline; last = before) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        before = snapshot(".");
        if (file_exists(chunk_path(0, 0)) && before == last) break;
    }
    ASSERT_TRUE(file_exists(chunk_path(0, 0))) << "the game made its world";

    start();
    EXPECT_EQ(get(server, "/").status, 200);
    EXPECT_EQ(get(server, "/leaflet/leaflet.css").status, 200);
    EXPECT_EQ(get(server, "/biomes/0/0.js").status, 200);
    for (int zoom : {0, -2, -4, -6, -9, -12, -16}) {
        for (int i = -1; i <= 0; ++i) {
            EXPECT_EQ(get(server, "/tiles/" + std::to_string(zoom) + "/" + std::to_string(i) + "/0.png").status, 200);
        }
    }
    EXPECT_EQ(get(server, "/nothing").status, 404);
    stop_server(&server);
    EXPECT_EQ(snapshot("."), before);

    kill(game_pid, SIGTERM);
    int status = 0;
    waitpid(game_pid, &status, 0);
}

namespace {

// The version in the page's own addresses of tiles over no saved chunk.
std::string fresh_version(const MapServer& server) {
    std::string page = get(server, "/").body;
    std::size_t at = page.find("fresh_version: \"");
    if (at == std::string::npos) return "";
    at += 16;
    return page.substr(at, page.find('"', at) - at);
}

std::string tile_path(const std::string& prefix, int zoom, std::int64_t i, std::int64_t j) {
    return prefix + std::to_string(zoom) + "/" + std::to_string(i) + "/" + std::to_string(j) + ".png";
}

}  // namespace

// Under the versioned address, a tile over no saved chunk is answered as
// immutable, at every zoom; one over a saved chunk is sent to its own
// address, which revalidates, as every tile there does; another version is
// no address at all.
TEST_F(MapServerTest, ImmutableExactlyOverNoSavedChunk) {
    save_played_chunk();  // chunk (0, 0), under tile (z, 0, 0) at every zoom
    start();
    std::string version = fresh_version(server);
    ASSERT_EQ(version.size(), 16u);
    httplib::Client client("127.0.0.1", server.port);
    const std::string IMMUTABLE = "public, max-age=31536000, immutable";
    for (int zoom = 0; zoom >= -16; --zoom) {
        SCOPED_TRACE("zoom " + std::to_string(zoom));
        // Over no saved chunk: the tile west of the saved one, and one far off.
        for (auto [i, j] : {std::pair<std::int64_t, std::int64_t>{-1, 0}, {5, -7}}) {
            auto fresh = client.Get(tile_path("/fresh/" + version + "/", zoom, i, j));
            ASSERT_TRUE(fresh);
            EXPECT_EQ(fresh->status, 200);
            EXPECT_EQ(fresh->get_header_value("Cache-Control"), IMMUTABLE);
            auto own = client.Get(tile_path("/tiles/", zoom, i, j));
            ASSERT_TRUE(own);
            EXPECT_EQ(own->get_header_value("Cache-Control"), "no-cache");
            EXPECT_EQ(own->body, fresh->body);
        }
        auto saved = client.Get(tile_path("/fresh/" + version + "/", zoom, 0, 0));
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->status, 307);
        EXPECT_EQ(saved->get_header_value("Location"), tile_path("/tiles/", zoom, 0, 0));
        EXPECT_NE(saved->get_header_value("Cache-Control"), IMMUTABLE);
        auto own = client.Get(tile_path("/tiles/", zoom, 0, 0));
        ASSERT_TRUE(own);
        EXPECT_EQ(own->status, 200);
        EXPECT_EQ(own->get_header_value("Cache-Control"), "no-cache");
        EXPECT_FALSE(own->get_header_value("ETag").empty());
    }
    std::string other = version;
    other[0] = other[0] == '0' ? '1' : '0';
    EXPECT_EQ(get(server, tile_path("/fresh/" + other + "/", -2, -1, 0)).status, 404);
}

// The feed names the tiles over a tree the game collects, at every zoom,
// within the time a page has to show it; a page that comes is first told to
// look at everything.
TEST_F(MapServerTest, FeedNamesTheTilesOverACollectedTree) {
    save_tree_at_16_16();
    start();

    httplib::Client client("127.0.0.1", server.port);
    client.set_read_timeout(std::chrono::seconds(6));
    std::string feed;
    std::atomic<bool> opened{false};
    std::thread collector([&] {
        while (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        game::World world = make_world();
        game::set_tile(&world, game::nothing_tile, 16, 16);
        game::close_world(&world);
    });
    Clock::time_point start_time = Clock::now();
    auto reply = client.Get("/events", [&](const char* data, std::size_t size) {
        feed.append(data, size);
        opened = feed.find("data: all\n\n") != std::string::npos;
        return feed.find("-16/0/0") == std::string::npos;
    });
    collector.join();
    EXPECT_LT(Clock::now() - start_time, std::chrono::seconds(5));
    ASSERT_NE(feed.find("data: all\n\n"), std::string::npos) << feed;
    std::size_t event = feed.find("data: ", feed.find("data: all") + 10);
    ASSERT_NE(event, std::string::npos) << feed;
    std::string line = " " + feed.substr(event + 6, feed.find('\n', event) - event - 6) + " ";
    // Chunk (0, 0) lies in tile (z, 0, 0) at every zoom, and in four at zoom 0.
    for (const char* tile : {" 0/0/0 ", " 0/1/1 ", " -1/0/0 ", " -4/0/0 ", " -9/0/0 ", " -16/0/0 "}) {
        EXPECT_NE(line.find(tile), std::string::npos) << tile << " in" << line;
    }
    EXPECT_EQ(line.find("/-1"), std::string::npos) << line;
}

// The far zooms' mixtures of biomes are pinned: the same pixels on every
// run and every machine.
TEST_F(MapServerTest, FarZoomTileIsPinned) {
    start();
    Picture far = tile(-13, -1, 2);
    ASSERT_EQ(far.width, 256);
    std::uint64_t hash = 14695981039346656037ull;
    for (std::uint32_t pixel : far.pixels) hash = (hash ^ pixel) * 1099511628211ull;
    EXPECT_EQ(hash, 2655772680503192869u);
}

namespace {

void write_text(const std::string& path, const std::string& text) {
    write_bytes(path, {text.begin(), text.end()});
}

// A web build as make web lays it out, small; and a file beside it that no
// address may reach.
void make_web_build() {
    fs::create_directories("web/assets");
    write_text("web/index.html", "<!DOCTYPE html><title>Kestrel</title>");
    write_text("web/kestrel.0123abcd.js", "start();");
    write_text("web/game.0123abcd.wasm", "asm plain");
    write_text("web/game.0123abcd.wasm.gz", "gzipped wasm");
    write_text("web/assets/tiles.png", "png");
    write_text("world.txt", "secret");
    fs::create_symlink("../world.txt", "web/escape.js");
    fs::create_symlink("..", "web/up");
}

}  // namespace

// --play: the build's files with their types, the wasm compressed for a
// client that takes gzip, hashed names cached for good; nothing outside the
// folder, by any path; and the map's page told to link to it.
TEST_F(MapServerTest, PlayServesTheWebBuildAndNothingBeyond) {
    make_web_build();
    start({"--play", "web"});
    httplib::Client client("127.0.0.1", server.port);
    client.set_decompress(false);
    const std::string IMMUTABLE = "public, max-age=31536000, immutable";
    struct Case {
        const char* path;
        const char* accept_encoding;
        const char* type;
        const char* body;
        const char* encoding;  // "" for none
        bool immutable;
    };
    const Case cases[] = {
        {"/play/", "gzip", "text/html; charset=utf-8", "<!DOCTYPE html><title>Kestrel</title>", "", false},
        {"/play/index.html", "", "text/html; charset=utf-8", "<!DOCTYPE html><title>Kestrel</title>", "", false},
        {"/play/kestrel.0123abcd.js", "gzip", "text/javascript", "start();", "", true},
        {"/play/game.0123abcd.wasm", "gzip, deflate, br", "application/wasm", "gzipped wasm", "gzip", true},
        {"/play/game.0123abcd.wasm", "deflate;q=1, GZIP;q=0.5", "application/wasm", "gzipped wasm", "gzip", true},
        {"/play/game.0123abcd.wasm", "", "application/wasm", "asm plain", "", true},
        {"/play/game.0123abcd.wasm", "gzip;q=0, *", "application/wasm", "asm plain", "", true},
        {"/play/assets/tiles.png", "gzip", "image/png", "png", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " with " + c.accept_encoding);
        httplib::Headers headers;
        if (*c.accept_encoding) headers.emplace("Accept-Encoding", c.accept_encoding);
        auto reply = client.Get(c.path, headers);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->get_header_value("Content-Type"), c.type);
        EXPECT_EQ(reply->body, c.body);
        EXPECT_EQ(reply->get_header_value("Content-Encoding"), c.encoding);
        EXPECT_EQ(reply->get_header_value("Cache-Control"), c.immutable ? IMMUTABLE : "no-cache");
        bool varies = std::string(c.path).find(".wasm") != std::string::npos;
        EXPECT_EQ(reply->get_header_value("Vary"), varies ? "Accept-Encoding" : "");
    }
    for (const char* path : {"/play/../world.txt", "/play/%2e%2e/world.txt", "/play/%2E%2E%2Fworld.txt",
                             "/play/./index.html", "/play/escape.js", "/play/up/world.txt", "/play/assets",
                             "/play/assets/", "/play//index.html", "/play/missing.js"}) {
        EXPECT_EQ(raw_status(server.port, get_line(path)), 404) << path;
    }
    EXPECT_EQ(raw_status(server.port, get_line("/play")), 308);
    EXPECT_NE(get(server, "/").body.find("play: true,"), std::string::npos);
    stop_server(&server);

    start();
    EXPECT_NE(get(server, "/").body.find("play: false,"), std::string::npos);
    EXPECT_EQ(get(server, "/play/").status, 404);
}

// A folder that is no web build is refused at the start, in one line.
TEST_F(MapServerTest, PlayTakesOnlyAWebBuild) {
    fs::create_directories("empty");
    struct Refusal {
        std::vector<std::string> args;
        std::string start;  // of the line
    };
    const Refusal refusals[] = {
        {{"--play", "nowhere"},
         line_by("kestrel-map", Message::PLAY_DIR_NOT_OPENED, "nowhere", "No such file or directory") + "\n"},
        {{"--play", "empty"},
         line_by("kestrel-map", Message::PLAY_DIR_WITHOUT_INDEX, "empty", "No such file or directory") + "\n"},
    };
    for (const Refusal& r : refusals) {
        MapServer refused;
        EXPECT_FALSE(start_server(r.args, &refused));
        EXPECT_EQ(refused.first_lines, r.start);
        EXPECT_EQ(stop_server(&refused), 2);
    }
}
