// The world's file work as the player meets it: a step across a chunk border
// into new land, a step inside a chunk, a tile change, and the save of a
// chunk that has not changed; the chunk codec alone; and the check of one
// chunk file. Runs in a temporary directory, so data/ lands under /tmp.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "game/player.h"
#include "game/store/chunk_format.h"
#include "game/store/chunk_io.h"
#include "game/terrain.h"
#include "game/tiles.h"
#include "game/world.h"

namespace {

constexpr std::int64_t SEED = 10172020;

// main has made the world's directory, so this prints nothing.
game::World make_world() {
    return game::create_world("test_world", SEED);
}

void place(game::Player* player, std::int64_t gx, std::int64_t gy) {
    player->pos = {static_cast<float>(gx * game::TILE_SIZE), static_cast<float>(gy * game::TILE_SIZE)};
}

// Each step moves one whole chunk to the right, so each crosses one border
// into chunks never generated: 5 generated and written, 5 saved and dropped.
void BM_StepIntoNewLand(benchmark::State& state) {
    static std::int64_t next_x = 0;  // fresh land for every run and repetition
    game::World world = make_world();
    game::Player player{};
    next_x += 10 * game::CHUNK_SIZE;
    std::int64_t gx = next_x;
    place(&player, gx, 10);
    game::player_update_chunks(&player, &world);
    for (auto _ : state) {
        gx += game::CHUNK_SIZE;
        place(&player, gx, 10);
        game::player_update_chunks(&player, &world);
    }
    next_x = gx;
}
BENCHMARK(BM_StepIntoNewLand)->Unit(benchmark::kMillisecond)->Iterations(60)->Repetitions(5);

// Back and forth between two cells of one chunk: the cache answers all.
void BM_StepInsideChunk(benchmark::State& state) {
    game::World world = make_world();
    game::Player player{};
    place(&player, 10, 10);
    game::player_update_chunks(&player, &world);
    std::int64_t gx = 10;
    for (auto _ : state) {
        gx = gx == 10 ? 11 : 10;
        place(&player, gx, 10);
        game::player_update_chunks(&player, &world);
    }
}
BENCHMARK(BM_StepInsideChunk)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// A tile change: the chunk rewritten and renamed into place, its flush
// handed to the kernel. As the frame pays for it, the flush is waited for
// outside the timing, since the frames that follow reap it; until on disk,
// inside, which is what a frame would pay if it flushed the change itself.
void BM_SetTile(benchmark::State& state, bool time_the_flush) {
    game::World world = make_world();
    bool tree = false;
    for (auto _ : state) {
        tree = !tree;
        game::set_tile(&world, tree ? game::tree_tile : game::nothing_tile, 5, 5);
        if (!time_the_flush) state.PauseTiming();
        game::wait_for_flushes(&world, 5);
        if (!time_the_flush) state.ResumeTiming();
    }
}
BENCHMARK_CAPTURE(BM_SetTile, as_the_frame_pays, false)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK_CAPTURE(BM_SetTile, until_on_disk, true)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// A save of a chunk its file already holds, as the window's removals make
// it: the file is read and compared, and nothing written.
void BM_SaveUnchangedChunk(benchmark::State& state) {
    game::World world = make_world();
    const game::Chunk* chunk = game::get_chunk(&world, 0, 0);
    for (auto _ : state) game::save_chunk(chunk, &world);
}
BENCHMARK(BM_SaveUnchangedChunk)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// The chunk codec on a generated chunk, against a plain copy of the file's
// 23,572 bytes, and the byte-by-byte code a big-endian host runs.
void BM_EncodeChunk(benchmark::State& state, void (*encode)(const game::Chunk*, game::ChunkImage*)) {
    auto chunk = std::make_unique<game::Chunk>(game::generate_chunk(3, -4, SEED));
    auto image = std::make_unique<game::ChunkImage>();
    for (auto _ : state) {
        encode(chunk.get(), image.get());
        benchmark::DoNotOptimize(image->data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(BM_EncodeChunk, copy, game::encode_chunk)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EncodeChunk, bytewise, game::encode_chunk_bytewise)->Unit(benchmark::kMicrosecond);

void BM_DecodeChunk(benchmark::State& state, void (*decode)(const game::ChunkImage&, game::Chunk*)) {
    auto chunk = std::make_unique<game::Chunk>(game::generate_chunk(3, -4, SEED));
    auto image = std::make_unique<game::ChunkImage>();
    game::encode_chunk(chunk.get(), image.get());
    for (auto _ : state) {
        decode(*image, chunk.get());
        benchmark::DoNotOptimize(chunk.get());
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(BM_DecodeChunk, copy, game::decode_chunk)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DecodeChunk, bytewise, game::decode_chunk_bytewise)->Unit(benchmark::kMicrosecond);

// The floor: one memcpy of a whole chunk file's bytes.
void BM_CopyChunkImage(benchmark::State& state) {
    auto from = std::make_unique<game::ChunkImage>();
    auto to = std::make_unique<game::ChunkImage>();
    from->fill(7);
    for (auto _ : state) {
        std::memcpy(to->data(), from->data(), game::CHUNK_FILE_SIZE);
        benchmark::DoNotOptimize(to->data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyChunkImage)->Unit(benchmark::kMicrosecond);

// What kestrel-check does with each chunk file of a world on the default
// noise path (KESTREL_TERRAIN_SCALAR=avx2 for the AVX2 one): read it, decode
// it, check every tile against the catalogue, generate the chunk afresh and
// count the tiles that differ. The files are generated chunks, each with one
// tile changed, cycled through so that the reads come from the page cache.
void BM_CheckChunkFile(benchmark::State& state) {
    constexpr std::int64_t FILES = 256;
    mkdir("check", 0775);
    std::vector<std::string> paths;
    for (std::int64_t i = 0; i < FILES; ++i) {
        auto chunk = std::make_unique<game::Chunk>(game::generate_chunk(i % 16 - 8, i / 16 - 8, SEED));
        chunk->tiles[i % game::CHUNK_SIZE][7] = game::cactus_tile;
        auto image = std::make_unique<game::ChunkImage>();
        game::encode_chunk(chunk.get(), image.get());
        paths.push_back("check/" + std::to_string(i) + ".chunk");
        std::FILE* file = std::fopen(paths.back().c_str(), "wb");
        if (file == nullptr || std::fwrite(image->data(), 1, image->size(), file) != image->size()) {
            state.SkipWithError("cannot write the chunk files");
            if (file != nullptr) std::fclose(file);
            return;
        }
        std::fclose(file);
    }
    auto image = std::make_unique<game::ChunkImage>();
    auto chunk = std::make_unique<game::Chunk>();
    std::size_t i = 0;
    for (auto _ : state) {
        if (game::read_chunk_file(paths[i], image.get()).status != game::CHUNK_WHOLE) {
            state.SkipWithError("cannot read a chunk file");
            return;
        }
        game::decode_chunk(*image, chunk.get());
        int strange = 0;
        for (const auto& column : chunk->tiles)
            for (const game::Tile& tile : column) strange += !game::is_catalogue_tile(tile);
        game::Chunk fresh = game::generate_chunk(chunk->pos.x, chunk->pos.y, SEED);
        int changed = 0;
        for (int lx = 0; lx < game::CHUNK_SIZE; ++lx)
            for (int ly = 0; ly < game::CHUNK_SIZE; ++ly)
                changed += !game::tiles_equal(chunk->tiles[lx][ly], fresh.tiles[lx][ly]);
        benchmark::DoNotOptimize(strange + changed);
        i = (i + 1) % paths.size();
    }
}
BENCHMARK(BM_CheckChunkFile)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    char name[] = "/tmp/kestrel-bench-world-XXXXXX";
    if (!mkdtemp(name)) return 1;
    std::string old_dir = std::filesystem::current_path();
    if (chdir(name) != 0) return 1;
    mkdir("data", 0775);
    mkdir("data/worlds", 0775);
    mkdir("data/worlds/test_world", 0775);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (chdir(old_dir.c_str()) != 0) return 1;
    std::filesystem::remove_all(name);
    return 0;
}
