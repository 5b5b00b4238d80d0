// What --record costs: the recorder's work in a frame (packing the frame,
// and every 60th frame hashing the player and the 25 chunks around it), and
// the size of an hour of play at 60 frames a second, both for the recorded
// walk's keys (bench/walk.krec, played over and over) and for keys that
// change in every frame, the most a recording can take.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "game/replay.h"
#include "game/terrain.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t HOUR_OF_FRAMES = 60 * 60 * 60;

std::vector<game::FrameInput> walk_frames() {
    game::Recording walk;
    game::read_recording(KESTREL_SOURCE_DIR "/bench/walk.krec", &walk);
    std::vector<game::FrameInput> frames;
    for (const game::FrameRun& run : walk.runs) frames.insert(frames.end(), run.count, run.input);
    return frames;
}

// Every frame's keys unlike the last's.
std::vector<game::FrameInput> restless_frames() {
    std::vector<game::FrameInput> frames(2);
    frames[1].held = game::ALL_HELD;
    frames[1].pressed = game::ALL_PRESSED;
    return frames;
}

// The player at the start with the 25 chunks around it cached, as in play.
struct Scene {
    game::Player player = game::create_player(1280, 720);
    game::World world;

    Scene() {
        for (std::int64_t x = -2; x <= 2; ++x) {
            for (std::int64_t y = -2; y <= 2; ++y)
                world.chunks.emplace(game::Vec2i{x, y}, game::generate_chunk(x, y, 1));
        }
    }
};

std::string scratch_path() {
    return (fs::temp_directory_path() / ("kestrel-bench-recording-" + std::to_string(getpid()) + ".krec")).string();
}

void BM_RecordFrame(benchmark::State& state) {
    Scene scene;
    std::vector<game::FrameInput> frames = walk_frames();
    std::string path = scratch_path();
    game::Recorder recorder;
    game::start_recording(&recorder, path, game::RecordingHeader{});
    std::size_t f = 0;
    for (auto _ : state) {
        game::record_frame(&recorder, frames[f], &scene.player, &scene.world);
        f = (f + 1) % frames.size();
    }
    game::finish_recording(&recorder, &scene.player, &scene.world);
    fs::remove(path);
}
BENCHMARK(BM_RecordFrame);

void BM_StateHash(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) benchmark::DoNotOptimize(game::state_hash(&scene.player, &scene.world));
}
BENCHMARK(BM_StateHash);

void hour_of_play(benchmark::State& state, const std::vector<game::FrameInput>& frames) {
    Scene scene;
    std::string path = scratch_path();
    for (auto _ : state) {
        fs::remove(path);
        game::Recorder recorder;
        game::start_recording(&recorder, path, game::RecordingHeader{});
        for (std::uint64_t f = 0; f < HOUR_OF_FRAMES; ++f) {
            game::record_frame(&recorder, frames[f % frames.size()], &scene.player, &scene.world);
        }
        game::finish_recording(&recorder, &scene.player, &scene.world);
    }
    state.counters["MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
    fs::remove(path);
}

void BM_HourOfTheWalk(benchmark::State& state) {
    hour_of_play(state, walk_frames());
}
BENCHMARK(BM_HourOfTheWalk)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_HourOfRestlessKeys(benchmark::State& state) {
    hour_of_play(state, restless_frames());
}
BENCHMARK(BM_HourOfRestlessKeys)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
