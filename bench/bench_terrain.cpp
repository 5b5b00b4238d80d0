// Terrain generation costs. Inputs cycle through many positions so that the
// figures include the branch mispredictions real generation sees. Where noise
// comes in batches, the scalar, the AVX2 and the AVX-512 path are timed side
// by side.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "game/terrain.h"

namespace {

constexpr std::int64_t SEED = 10172020;

// Scattered positions within a few thousand chunks of the origin.
std::vector<game::Vec2i> positions(std::size_t count, std::int64_t range) {
    std::vector<game::Vec2i> result;
    std::uint64_t state = 0x9E3779B97F4A7C15;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 6364136223846793005 + 1442695040888963407;
        std::int64_t x = static_cast<std::int64_t>((state >> 20) % (2 * range)) - range;
        std::int64_t y = static_cast<std::int64_t>((state >> 40) % (2 * range)) - range;
        result.push_back({x, y});
    }
    return result;
}

// A vector path on a CPU without it would stop the whole run.
bool skip_unless_supported(benchmark::State& state, game::NoisePath path) {
    if (path == game::AVX2_NOISE && !__builtin_cpu_supports("avx2")) {
        state.SkipWithError("this CPU has no AVX2");
        return true;
    }
    if (path == game::AVX512_NOISE && !(__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                                        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"))) {
        state.SkipWithError("this CPU lacks AVX-512 F, DQ, BW or VL");
        return true;
    }
    return false;
}

// The frequencies of the tile octaves and the biome choice, cycled through.
std::vector<game::NoiseCoord> noise_coords() {
    std::vector<game::NoiseCoord> coords;
    const double frequencies[] = {0.025, 0.07, 0.2, 0.007};
    std::size_t f = 0;
    for (game::Vec2i p : positions(4096, 100000)) {
        double frequency = frequencies[f++ % 4];
        coords.push_back({static_cast<double>(p.x) * frequency, static_cast<double>(p.y) * frequency});
    }
    return coords;
}

void bm_noise_2d(benchmark::State& state) {
    std::vector<game::NoiseCoord> coords = noise_coords();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(game::noise_2d(SEED, coords[i]));
        i = (i + 1) % coords.size();
    }
}
BENCHMARK(bm_noise_2d);

// The three tile octaves over a chunk, 3072 samples; the time shown per
// sample is the figure to read.
void bm_noise_2d_grid(benchmark::State& state, game::NoisePath path) {
    if (skip_unless_supported(state, path)) return;
    std::vector<game::Vec2i> chunks = positions(1000, 3000);
    double xs[game::CHUNK_SIZE];
    double ys[game::CHUNK_SIZE];
    std::vector<float> values(3 * game::CHUNK_SIZE * game::CHUNK_SIZE);
    const double frequencies[] = {0.025, 0.07, 0.2};
    std::size_t i = 0;
    for (auto _ : state) {
        for (std::int64_t l = 0; l < game::CHUNK_SIZE; ++l) {
            xs[l] = static_cast<double>(chunks[i].x * game::CHUNK_SIZE + l);
            ys[l] = static_cast<double>(chunks[i].y * game::CHUNK_SIZE + l);
        }
        for (int octave = 0; octave < 3; ++octave)
            game::noise_2d_grid(path, SEED + 5000 * octave, xs, game::CHUNK_SIZE, ys, game::CHUNK_SIZE,
                                frequencies[octave], &values[octave * game::CHUNK_SIZE * game::CHUNK_SIZE]);
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
        i = (i + 1) % chunks.size();
    }
    state.counters["per_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 3 * game::CHUNK_SIZE * game::CHUNK_SIZE,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(bm_noise_2d_grid, scalar, game::SCALAR_NOISE)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(bm_noise_2d_grid, avx2, game::AVX2_NOISE)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(bm_noise_2d_grid, avx512, game::AVX512_NOISE)->Unit(benchmark::kMicrosecond);

// Batches of 96 samples of mixed seeds and frequencies, as the biome choice
// queues them; the time shown per sample is the figure to read.
void bm_noise_2d_many(benchmark::State& state, game::NoisePath path) {
    if (skip_unless_supported(state, path)) return;
    constexpr std::size_t BATCH = 96;
    std::vector<std::int64_t> seeds;
    std::vector<double> xs;
    std::vector<double> ys;
    std::size_t n = 0;
    for (game::NoiseCoord c : noise_coords()) {
        seeds.push_back(SEED + static_cast<std::int64_t>(n++ % 3) * 5000);
        xs.push_back(c.x);
        ys.push_back(c.y);
    }
    std::vector<float> values(BATCH);
    std::size_t i = 0;
    for (auto _ : state) {
        game::noise_2d_many(path, BATCH, &seeds[i], &xs[i], &ys[i], values.data());
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
        i = (i + BATCH) % (seeds.size() - BATCH);
    }
    state.counters["per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * BATCH,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(bm_noise_2d_many, scalar, game::SCALAR_NOISE);
BENCHMARK_CAPTURE(bm_noise_2d_many, avx2, game::AVX2_NOISE);
BENCHMARK_CAPTURE(bm_noise_2d_many, avx512, game::AVX512_NOISE);

// One octave at a list of positions, as the biome choice of the border tiles
// asks for it: about as many as a chunk has; the time shown per sample is the
// figure to read.
void bm_noise_2d_points(benchmark::State& state, game::NoisePath path) {
    if (skip_unless_supported(state, path)) return;
    constexpr std::size_t COUNT = 290;
    std::vector<double> xs;
    std::vector<double> ys;
    for (game::Vec2i p : positions(4096, 100000)) {
        xs.push_back(static_cast<double>(p.x));
        ys.push_back(static_cast<double>(p.y));
    }
    std::vector<float> values(COUNT);
    std::size_t i = 0;
    for (auto _ : state) {
        game::noise_2d_points(path, SEED, &xs[i], &ys[i], COUNT, 0.007, values.data());
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
        i = (i + COUNT) % (xs.size() - COUNT);
    }
    state.counters["per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * COUNT,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(bm_noise_2d_points, scalar, game::SCALAR_NOISE);
BENCHMARK_CAPTURE(bm_noise_2d_points, avx2, game::AVX2_NOISE);
BENCHMARK_CAPTURE(bm_noise_2d_points, avx512, game::AVX512_NOISE);

void bm_hash_noise(benchmark::State& state) {
    std::vector<game::Vec2i> grid = positions(4096, 100000);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(game::hash_noise(grid[i].x, grid[i].y, SEED));
        i = (i + 1) % grid.size();
    }
}
BENCHMARK(bm_hash_noise);

void bm_get_biome_type(benchmark::State& state, game::NoisePath path) {
    if (skip_unless_supported(state, path)) return;
    std::vector<game::Vec2i> grid = positions(4096, 100000);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(game::get_biome_type(grid[i].x, grid[i].y, SEED, path));
        i = (i + 1) % grid.size();
    }
}
BENCHMARK_CAPTURE(bm_get_biome_type, scalar, game::SCALAR_NOISE);
BENCHMARK_CAPTURE(bm_get_biome_type, avx2, game::AVX2_NOISE);
BENCHMARK_CAPTURE(bm_get_biome_type, avx512, game::AVX512_NOISE);

void bm_generate_chunk(benchmark::State& state, game::NoisePath path) {
    if (skip_unless_supported(state, path)) return;
    std::vector<game::Vec2i> chunks = positions(1000, 3000);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(game::generate_chunk(chunks[i].x, chunks[i].y, SEED, path));
        i = (i + 1) % chunks.size();
    }
}
BENCHMARK_CAPTURE(bm_generate_chunk, scalar, game::SCALAR_NOISE)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(bm_generate_chunk, avx2, game::AVX2_NOISE)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(bm_generate_chunk, avx512, game::AVX512_NOISE)->Unit(benchmark::kMicrosecond);

// The biome of every chunk of a 1024 x 1024-chunk map, as the map tool draws
// it at the biome scale: rows shared out among 15 threads.
void bm_biome_map(benchmark::State& state, game::NoisePath path) {
    if (skip_unless_supported(state, path)) return;
    constexpr std::int64_t SIDE = 1024;
    constexpr int THREADS = 15;
    std::vector<std::int32_t> ids(SIDE * SIDE);
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([&, t] {
                for (std::int64_t row = t; row < SIDE; row += THREADS)
                    game::get_chunk_biomes(-SIDE / 2, row - SIDE / 2, SIDE, SEED, &ids[row * SIDE], path);
            });
        }
        for (std::thread& thread : threads) thread.join();
        benchmark::DoNotOptimize(ids.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(bm_biome_map, scalar, game::SCALAR_NOISE)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(bm_biome_map, avx2, game::AVX2_NOISE)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(bm_biome_map, avx512, game::AVX512_NOISE)->Unit(benchmark::kMillisecond)->UseRealTime();

// The biomes of a row of a zoom -16 tile's samples, 1,024 chunks 32 apart,
// on one thread: what a far-zoom tile costs a chunk.
void bm_spread_biomes(benchmark::State& state, game::NoisePath path) {
    if (skip_unless_supported(state, path)) return;
    std::vector<game::Vec2i> chunks(1024);
    std::vector<std::int32_t> ids(chunks.size());
    std::int64_t row = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < chunks.size(); ++i)
            chunks[i] = {static_cast<std::int64_t>(i) * 32 - 16384, row * 32 - 16384};
        game::get_chunk_biomes_at(chunks.data(), chunks.size(), SEED, ids.data(), path);
        benchmark::DoNotOptimize(ids.data());
        row = (row + 1) % 1024;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(chunks.size()));
}
BENCHMARK_CAPTURE(bm_spread_biomes, scalar, game::SCALAR_NOISE)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(bm_spread_biomes, avx2, game::AVX2_NOISE)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(bm_spread_biomes, avx512, game::AVX512_NOISE)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
