// Terrain generation costs. Inputs cycle through many positions so that the
// figures include the branch mispredictions real generation sees.
#include <benchmark/benchmark.h>

#include <cstdint>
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

void bm_noise_2d(benchmark::State& state) {
    std::vector<game::NoiseCoord> coords;
    const double frequencies[] = {0.025, 0.07, 0.2, 0.007};
    std::size_t f = 0;
    for (game::Vec2i p : positions(4096, 100000)) {
        double frequency = frequencies[f++ % 4];
        coords.push_back({static_cast<double>(p.x) * frequency, static_cast<double>(p.y) * frequency});
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(game::noise_2d(SEED, coords[i]));
        i = (i + 1) % coords.size();
    }
}
BENCHMARK(bm_noise_2d);

void bm_hash_noise(benchmark::State& state) {
    std::vector<game::Vec2i> grid = positions(4096, 100000);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(game::hash_noise(grid[i].x, grid[i].y, SEED));
        i = (i + 1) % grid.size();
    }
}
BENCHMARK(bm_hash_noise);

void bm_get_biome_type(benchmark::State& state) {
    std::vector<game::Vec2i> grid = positions(4096, 100000);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(game::get_biome_type(grid[i].x, grid[i].y, SEED));
        i = (i + 1) % grid.size();
    }
}
BENCHMARK(bm_get_biome_type);

void bm_generate_chunk(benchmark::State& state) {
    std::vector<game::Vec2i> chunks = positions(1000, 3000);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(game::generate_chunk(chunks[i].x, chunks[i].y, SEED));
        i = (i + 1) % chunks.size();
    }
}
BENCHMARK(bm_generate_chunk)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
