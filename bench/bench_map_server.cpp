// The browser map under load: kestrel-map --serve on loopback, 16 clients
// asking for distinct tiles never asked for before for 10 s at each of zoom
// 0, -4, -9, -10, -12, -14 and -16, a tile from the cache, a new client's tile while a flood of
// idle and slow connections is held, the server's memory under range bombs,
// and the static export of 64 x 64 chunks against one sprite-scale PNG of
// the same region (and the same as one PMTiles archive), and that export on
// 1 to 15 cores.
//
// Runs in a temporary directory with the game's atlas and a world of 25
// played chunks around the start.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "game/tiles.h"
#include "game/world.h"
#include "map_server_fixture.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int CLIENTS = 16;
constexpr auto LOAD_TIME = std::chrono::seconds(10);
constexpr auto CACHED_TIME = std::chrono::seconds(3);

map_test::MapServer server;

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

// The CPU time the server has taken so far, all its threads', in seconds:
// steadier than the rate on a machine others share.
double server_cpu_s() {
    std::FILE* stat = std::fopen(("/proc/" + std::to_string(server.pid) + "/stat").c_str(), "r");
    if (stat == nullptr) return 0;
    char text[1024] = {};
    std::size_t size = std::fread(text, 1, sizeof text - 1, stat);
    std::fclose(stat);
    // The fields after the name, which is in brackets and may hold spaces:
    // user and system time are the 12th and 13th of them.
    const char* field = std::strrchr(text, ')');
    if (field == nullptr || size == 0) return 0;
    unsigned long long user = 0;
    unsigned long long system = 0;
    if (std::sscanf(field + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2) return 0;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Each client asks for the path numbered n until the time is up; the
// counters say how many were answered how fast, and the server's CPU time
// for each.
template <typename PathOf>
void run_clients(benchmark::State& state, int clients, Clock::duration time, PathOf path_of) {
    for (auto _ : state) {
        Latencies latencies;
        std::atomic<std::int64_t> next{0};
        Clock::time_point start = Clock::now();
        double cpu_start = server_cpu_s();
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
        state.counters["cpu_ms_per_tile"] =
            1000 * (server_cpu_s() - cpu_start) / static_cast<double>(std::max<std::size_t>(1, latencies.ms.size()));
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
BENCHMARK(BM_NeverSeenTiles)
    ->Arg(0)
    ->Arg(-4)
    ->Arg(-9)
    ->Arg(-10)
    ->Arg(-12)
    ->Arg(-14)
    ->Arg(-16)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// A new client's never-seen tile, on a connection of its own, every 50 ms,
// while 3,000 idle connections and 400 that send a valid request every 1.9 s
// are held against a server of its own. A tile not answered within 5 s is an
// error.
void BM_NewClientUnderFlood(benchmark::State& state) {
    map_test::raise_file_limit();
    map_test::MapServer flooded;
    if (!map_test::start_server({}, &flooded)) return state.SkipWithError("no server");
    map_test::Flood flood;
    flood.port = flooded.port;
    flood.idle = 3000;
    flood.slow = 400;
    map_test::start_flood(&flood);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    for (auto _ : state) {
        std::vector<double> ms;
        std::int64_t errors = 0;
        Clock::time_point start = Clock::now();
        for (int n = 0; n < 200 && Clock::now() - start < std::chrono::seconds(30); ++n) {
            httplib::Client client("127.0.0.1", flooded.port);
            client.set_connection_timeout(5, 0);
            client.set_read_timeout(5, 0);
            std::string path = "/tiles/-2/" + std::to_string(n) + "/" + std::to_string(-300) + ".png";
            Clock::time_point asked = Clock::now();
            httplib::Result result = client.Get(path.c_str());
            if (result && result->status == 200) {
                ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
            } else {
                ++errors;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        state.counters["answered"] = static_cast<double>(ms.size());
        state.counters["p50_ms"] = percentile(&ms, 0.50);
        state.counters["p99_ms"] = percentile(&ms, 0.99);
        state.counters["max_ms"] = percentile(&ms, 1.0);
        state.counters["errors"] = static_cast<double>(errors);
    }
    map_test::stop_flood(&flood);
    state.counters["flood_reopened"] = static_cast<double>(flood.reopened);
    state.counters["flood_answers"] = static_cast<double>(flood.answers);
    map_test::stop_server(&flooded);
}
BENCHMARK(BM_NewClientUnderFlood)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Three clients asking again and again for Leaflet's script in 2,600 ranges
// for 10 s, against a server of its own: its peak resident memory.
void BM_RangeBombs(benchmark::State& state) {
    map_test::MapServer bombed;
    if (!map_test::start_server({}, &bombed)) return state.SkipWithError("no server");
    for (auto _ : state) {
        std::atomic<std::int64_t> answers{0};
        std::atomic<std::int64_t> largest{0};
        Clock::time_point start = Clock::now();
        std::vector<std::thread> threads;
        for (int c = 0; c < 3; ++c) {
            threads.emplace_back([&] {
                while (Clock::now() - start < std::chrono::seconds(10)) {
                    std::int64_t bytes = map_test::range_bomb(bombed.port);
                    if (bytes > 0) ++answers;
                    largest = std::max<std::int64_t>(largest, bytes);
                }
            });
        }
        for (std::thread& t : threads) t.join();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        state.counters["answers"] = static_cast<double>(answers);
        state.counters["largest_answer_MB"] = static_cast<double>(largest) / 1e6;
    }
    state.counters["peak_rss_MB"] = static_cast<double>(map_test::peak_rss_bytes(bombed.pid)) / 1e6;
    map_test::stop_server(&bombed);
}
BENCHMARK(BM_RangeBombs)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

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

// The status; cpu_s the CPU time it took, its threads' all together.
int run_map(const std::vector<std::string>& args, double* cpu_s = nullptr, const std::string& before = "") {
    std::string command = before + KESTREL_MAP;
    for (const std::string& arg : args) command += " " + arg;
    rusage start{};
    getrusage(RUSAGE_CHILDREN, &start);
    int status = std::system((command + " 2>/dev/null").c_str());
    rusage end{};
    getrusage(RUSAGE_CHILDREN, &end);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    if (cpu_s != nullptr) {
        *cpu_s = seconds(end.ru_utime) + seconds(end.ru_stime) - seconds(start.ru_utime) - seconds(start.ru_stime);
    }
    return status;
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
        double export_cpu = 0;
        int status = run_map(args, &export_cpu);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        status |= run_map(args);
        double again = std::chrono::duration<double>(Clock::now() - start).count();
        std::vector<std::string> png = {"--scale", "sprite", "-o", "sprite.png"};
        png.insert(png.end(), region.begin(), region.end());
        double png_cpu = 0;
        status |= run_map(png, &png_cpu);
        std::vector<std::string> archive = {"--pmtiles", "map.pmtiles"};
        archive.insert(archive.end(), region.begin(), region.end());
        double archive_cpu = 0;
        start = Clock::now();
        status |= run_map(archive, &archive_cpu);
        double archive_seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (status != 0) state.SkipWithError("kestrel-map failed");
        state.SetIterationTime(seconds);
        auto export_bytes = static_cast<double>(bytes_under("export"));
        auto png_bytes = static_cast<double>(fs::file_size("sprite.png"));
        state.counters["again_s"] = again;
        state.counters["export_MB"] = export_bytes / 1e6;
        state.counters["sprite_png_MB"] = png_bytes / 1e6;
        state.counters["ratio"] = export_bytes / png_bytes;
        state.counters["export_cpu_s"] = export_cpu;
        state.counters["sprite_png_cpu_s"] = png_cpu;
        state.counters["cpu_ratio"] = export_cpu / png_cpu;
        state.counters["pmtiles_s"] = archive_seconds;
        state.counters["pmtiles_cpu_s"] = archive_cpu;
        state.counters["pmtiles_MB"] = static_cast<double>(fs::file_size("map.pmtiles")) / 1e6;
    }
}
BENCHMARK(BM_Export64x64)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The export of 32 x 32 chunks on the first N cores (taskset), so on N
// threads, the tools' default; its wall time.
void BM_ExportOnCores(benchmark::State& state) {
    auto cores = state.range(0);
    std::string before = "taskset -c 0-" + std::to_string(cores - 1) + " ";
    for (auto _ : state) {
        fs::remove_all("scaling");
        Clock::time_point start = Clock::now();
        int status = run_map({"--tiles", "scaling", "--from", "-16,-16", "--to", "15,15"}, nullptr, before);
        if (status != 0) state.SkipWithError("kestrel-map failed");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_ExportOnCores)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(15)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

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
    if (!map_test::start_server({}, &server)) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    map_test::stop_server(&server);
    fs::remove_all(dir);
    return 0;
}
