// The browser map under load: kestrel-map --serve on loopback, 16 clients
// asking for distinct tiles never asked for before for 10 s at each of zoom
// 0, -4 and -9, a tile from the cache, and the static export of 64 x 64
// chunks against one sprite-scale PNG of the same region.
//
// Runs in a temporary directory with the game's atlas and a world of 25
// played chunks around the start.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "game/tiles.h"
#include "game/world.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int CLIENTS = 16;
constexpr auto LOAD_TIME = std::chrono::seconds(10);
constexpr auto CACHED_TIME = std::chrono::seconds(3);

struct Server {
    pid_t pid = -1;
    int port = 0;
};

Server server;

// Started with its standard error on a pipe, to read the port from.
Server start_server() {
    int fds[2];
    if (pipe(fds) != 0) return {};
    Server started;
    started.pid = fork();
    if (started.pid == 0) {
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        execl(KESTREL_MAP, KESTREL_MAP, "--serve", "--port", "0", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::regex serving(".*at http://[^/]*:([0-9]+)/\n");
    std::string line;
    for (char c; read(fds[0], &c, 1) == 1;) {
        line += c;
        std::smatch m;
        if (c == '\n' && std::regex_match(line, m, serving)) {
            started.port = std::stoi(m[1]);
            break;
        }
        if (c == '\n') line.clear();
    }
    return started;
}

struct Latencies {
    std::mutex mutex;
    std::vector<double> ms;
    std::atomic<std::int64_t> errors{0};
};

double percentile(std::vector<double>* ms, double p) {
    if (ms->empty()) return 0;
    std::sort(ms->begin(), ms->end());
    return (*ms)[std::min(ms->size() - 1, static_cast<std::size_t>(p * static_cast<double>(ms->size())))];
}

// Each client asks for the path numbered n until the time is up; the
// counters say how many were answered how fast.
template <typename PathOf>
void run_clients(benchmark::State& state, int clients, Clock::duration time, PathOf path_of) {
    for (auto _ : state) {
        Latencies latencies;
        std::atomic<std::int64_t> next{0};
        Clock::time_point start = Clock::now();
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c) {
            threads.emplace_back([&] {
                httplib::Client client("127.0.0.1", server.port);
                client.set_keep_alive(true);
                std::vector<double> mine;
                while (Clock::now() - start < time) {
                    std::string path = path_of(next++);
                    Clock::time_point asked = Clock::now();
                    httplib::Result result = client.Get(path.c_str());
                    mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
                    if (!result || result->status != 200) ++latencies.errors;
                }
                std::lock_guard lock(latencies.mutex);
                latencies.ms.insert(latencies.ms.end(), mine.begin(), mine.end());
            });
        }
        for (std::thread& t : threads) t.join();
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["tiles_per_s"] = static_cast<double>(latencies.ms.size()) / seconds;
        state.counters["p50_ms"] = percentile(&latencies.ms, 0.50);
        state.counters["p99_ms"] = percentile(&latencies.ms, 0.99);
        state.counters["max_ms"] = percentile(&latencies.ms, 1.0);
        state.counters["errors"] = static_cast<double>(latencies.errors);
    }
}

// Distinct tiles in a row of their own for each zoom, never asked for before.
void BM_NeverSeenTiles(benchmark::State& state) {
    auto zoom = static_cast<int>(state.range(0));
    run_clients(state, CLIENTS, LOAD_TIME, [zoom](std::int64_t n) {
        return "/tiles/" + std::to_string(zoom) + "/" + std::to_string(n - 5000) + "/" + std::to_string(-100 + zoom) +
               ".png";
    });
}
BENCHMARK(BM_NeverSeenTiles)->Arg(0)->Arg(-4)->Arg(-9)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// One tile, drawn once and then answered from the cache.
void BM_CachedTile(benchmark::State& state) {
    httplib::Client("127.0.0.1", server.port).Get("/tiles/0/0/0.png");
    run_clients(state, static_cast<int>(state.range(0)), CACHED_TIME,
                [](std::int64_t) { return std::string("/tiles/0/0/0.png"); });
}
BENCHMARK(BM_CachedTile)->Arg(1)->Arg(CLIENTS)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

std::uint64_t bytes_under(const fs::path& dir) {
    std::uint64_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) bytes += entry.file_size();
    }
    return bytes;
}

int run_map(const std::vector<std::string>& args) {
    std::string command = KESTREL_MAP;
    for (const std::string& arg : args) command += " " + arg;
    return std::system((command + " 2>/dev/null").c_str());
}

// The export of 64 x 64 chunks at every level, made afresh and then made
// again with nothing changed, against one sprite-scale PNG of the region.
void BM_Export64x64(benchmark::State& state) {
    std::vector<std::string> region = {"--from", "-32,-32", "--to", "31,31"};
    for (auto _ : state) {
        fs::remove_all("export");
        std::vector<std::string> args = {"--tiles", "export"};
        args.insert(args.end(), region.begin(), region.end());
        Clock::time_point start = Clock::now();
        int status = run_map(args);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        status |= run_map(args);
        double again = std::chrono::duration<double>(Clock::now() - start).count();
        std::vector<std::string> png = {"--scale", "sprite", "-o", "sprite.png"};
        png.insert(png.end(), region.begin(), region.end());
        status |= run_map(png);
        if (status != 0) state.SkipWithError("kestrel-map failed");
        state.SetIterationTime(seconds);
        auto export_bytes = static_cast<double>(bytes_under("export"));
        auto png_bytes = static_cast<double>(fs::file_size("sprite.png"));
        state.counters["again_s"] = again;
        state.counters["export_MB"] = export_bytes / 1e6;
        state.counters["sprite_png_MB"] = png_bytes / 1e6;
        state.counters["ratio"] = export_bytes / png_bytes;
    }
}
BENCHMARK(BM_Export64x64)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// 25 chunks played around the start, as a first game leaves them.
void make_played_world() {
    game::World world = game::create_world("test_world", 10172020);
    for (std::int64_t y = -2; y <= 2; ++y) {
        for (std::int64_t x = -2; x <= 2; ++x) game::get_chunk(&world, x, y);
    }
    game::close_world(&world);
}

}  // namespace

int main(int argc, char** argv) {
    char dir[] = "/tmp/kestrel-bench-map-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) return 1;
    fs::create_directories("assets");
    fs::create_directories("data/worlds");
    fs::copy_file(fs::path(KESTREL_SOURCE_DIR) / game::TILEMAP_PATH, game::TILEMAP_PATH);
    make_played_world();
    server = start_server();
    if (server.port == 0) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kill(server.pid, SIGTERM);
    waitpid(server.pid, nullptr, 0);
    fs::remove_all(dir);
    return 0;
}
