// The cost of the game's heaviest frame on the raylib layer: every tile of the
// 5 × 5 loaded chunks (160 × 160 = 25,600 DrawTextureRec calls) under the 4×
// camera, of which only the few hundred in view reach the renderer. Runs
// headless on SDL's dummy driver and software renderer.
#include <SDL.h>
#include <SDL_image.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "raylib.h"
#include "raylib_test.h"

namespace {

constexpr int GRID = 160;
constexpr float TILE = 16;

// The cells and tints the world draws, cycled across the grid.
constexpr Vector2 CELLS[] = {{5, 0}, {0, 1}, {3, 2}, {19, 1}, {6, 1}, {6, 2}};
constexpr Color TINTS[] = {{50, 120, 25, 255}, {10, 60, 15, 255}, {10, 60, 15, 255},
                           {5, 10, 70, 255},   {5, 40, 0, 255},   {145, 100, 30, 255}};

// A grey 416 × 48 atlas of 16-pixel cells, written once for the run.
std::string write_atlas() {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 416, 48, 32, SDL_PIXELFORMAT_RGBA32);
    for (int y = 0; y < 48; ++y) {
        auto* row = static_cast<Uint8*>(surface->pixels) + y * surface->pitch;
        for (int x = 0; x < 416; ++x) {
            Uint8 shade = ((x / 2 + y / 2) % 2) ? 255 : 190;
            Uint8 texel[4] = {shade, shade, shade, 255};
            for (int i = 0; i < 4; ++i) row[x * 4 + i] = texel[i];
        }
    }
    std::string path = "/tmp/kestrel_bench_atlas_" + std::to_string(getpid()) + ".png";
    IMG_SavePNG(surface, path.c_str());
    SDL_FreeSurface(surface);
    return path;
}

struct Scene {
    Texture2D atlas{};
    std::string path;

    Scene() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        raylib_test::reset();
        InitWindow(1280, 720, "bench");
        path = write_atlas();
        atlas = LoadTexture(path.c_str());
    }
    ~Scene() {
        raylib_test::reset();
        std::remove(path.c_str());
    }
};

void draw_grid(Texture2D atlas, Camera2D camera) {
    BeginMode2D(camera);
    for (int i = 0; i < GRID; ++i) {
        for (int j = 0; j < GRID; ++j) {
            int k = (i * 7 + j * 3) % 6;
            Rectangle source{CELLS[k].x * TILE, CELLS[k].y * TILE, TILE, TILE};
            DrawTextureRec(atlas, source, Vector2{i * TILE, j * TILE}, TINTS[k]);
        }
    }
    EndMode2D();
}

// The player's camera over the middle of the grid: about 21 × 12 tiles in view.
constexpr Camera2D CENTRED{{640, 360}, {GRID * TILE / 2, GRID* TILE / 2}, 0, 4};
// Looking far away: every quad is culled.
constexpr Camera2D AWAY{{640, 360}, {-100000, -100000}, 0, 4};

// Submitting and culling the frame's quads. Under the software renderer the
// visible cells are blitted as they are submitted, so that is counted here too.
void submit(benchmark::State& state, Camera2D camera) {
    Scene scene;
    for (auto _ : state) {
        BeginDrawing();
        draw_grid(scene.atlas, camera);
        state.PauseTiming();
        EndDrawing();
        state.ResumeTiming();
    }
    state.counters["quads_drawn"] = raylib_test::last_frame_stats().quads_drawn;
}

void BM_SubmitTileFrame(benchmark::State& state) {
    submit(state, CENTRED);
}
BENCHMARK(BM_SubmitTileFrame)->Unit(benchmark::kMicrosecond);

void BM_SubmitTileFrameAllCulled(benchmark::State& state) {
    submit(state, AWAY);
}
BENCHMARK(BM_SubmitTileFrameAllCulled)->Unit(benchmark::kMicrosecond);

// The whole frame as the game draws it, software rasterising and present
// included, with no frame-rate target.
void BM_WholeTileFrame(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) {
        BeginDrawing();
        ClearBackground(BLACK);
        draw_grid(scene.atlas, CENTRED);
        DrawFPS(5, 5);
        DrawText("POS: [80,80] : FOLIAGE | Chunk: [2,2] : Grasslands | MODE: INTERACT", 5, 25, 20, RED);
        DrawText("Grid: (80,80) Chunk: (2,2) Local: (16,16)", 10, 45, 20, YELLOW);
        EndDrawing();
    }
    state.counters["geometry_calls"] = raylib_test::last_frame_stats().geometry_calls;
}
BENCHMARK(BM_WholeTileFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
