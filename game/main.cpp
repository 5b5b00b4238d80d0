#include "main.h"

#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drawing.h"
#include "format.h"
#include "raylib.h"
#include "terrain.h"

namespace game {

Player player{};
World world{};

namespace {

constexpr int WINDOW_WIDTH = 1280;
constexpr int WINDOW_HEIGHT = 720;
constexpr const char* WINDOW_TITLE = "Kestrel game";
constexpr int TARGET_FPS = 60;

void ensure_directory(const char* path) {
    if (!is_directory(path)) make_directory(path);
}

// Set by a signal that asks the game to end: the loop then ends as it does
// for Escape, and the end of the run saves what is not yet saved.
volatile std::sig_atomic_t quit_requested = 0;

void request_quit(int) {
    quit_requested = 1;
}

// Installed before the window opens, so the platform keeps them. A closed
// standard output is no reason to stop playing.
void handle_signals() {
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) std::signal(signal, request_quit);
    std::signal(SIGPIPE, SIG_IGN);
}

// A second game on the same world would put back what this one changes, so
// the game does not start unless the lock is certainly its own.
void lock_or_leave() {
    LockResult lock = lock_world(&world);
    if (lock == LOCKED) return;
    const char* path = world.data_path.c_str();
    if (lock == IN_USE) {
        std::fprintf(stderr, "fatal: the world %s is in use by another running game\n", path);
    } else {
        std::fprintf(stderr, "fatal: cannot lock the world %s (%s), so it is not opened\n", path, std::strerror(errno));
    }
    unload_tilemap();
    std::exit(EXIT_FAILURE);
}

}  // namespace

OverlayLines format_overlay(Player* p, World* w) {
    Vec2 grid = get_player_grid_position(p);
    Vec2i cell = vec2_to_vec2i(grid);
    const Tile* tile = get_world_tile(w, cell.x, cell.y);
    const Chunk* chunk = get_chunk_from_world_pos(w, grid);
    Biome biome = get_biome_from_id(chunk->biome_id);
    const char* line1 = format("POS: [%i,%i] : %v | Chunk: [%i,%i] : %v | MODE: %v", cell.x, cell.y,
                               tile->type, chunk->pos.x, chunk->pos.y, biome.name, p->mode);
    Vec2i chunk_pos = world_pos_to_chunk_pos(grid);
    Vec2i local = get_local_chunk_pos(cell.x, cell.y);
    const char* line2 = format("Grid: (%.0f,%.0f) Chunk: (%d,%d) Local: (%d,%d)", grid.x, grid.y,
                               chunk_pos.x, chunk_pos.y, local.x, local.y);
    return OverlayLines{line1, line2};
}

void draw_overlay(Player* p, World* w) {
    OverlayLines lines = format_overlay(p, w);
    DrawText(lines.line1, 5, 25, 20, RED);
    DrawText(lines.line2, 10, 45, 20, YELLOW);
}

void update() {
    reap_flushes(&world);
    player_update(&player, &world);
}

void draw() {
    draw_world(&world, player.camera);
    draw_player(&player);
}

void game_loop() {
    while (!WindowShouldClose() && !quit_requested) {
        update();
        BeginDrawing();
        ClearBackground(BLACK);
        BeginMode2D(player.camera);
        draw();
        EndMode2D();
        DrawFPS(5, 5);
        draw_overlay(&player, &world);
        EndDrawing();
    }
}

void main() {
    handle_signals();
    ensure_directory("data");
    ensure_directory("data/worlds");
    InitWindow(WINDOW_WIDTH, WINDOW_HEIGHT, WINDOW_TITLE);
    if (!IsWindowReady()) {
        std::fprintf(stderr, "Kestrel cannot open a window: is a display available?\n");
        std::exit(1);
    }
    SetConfigFlags(FLAG_VSYNC_HINT);
    SetTargetFPS(TARGET_FPS);
    player = create_player();
    load_tilemap();
    world = create_world(DEFAULT_WORLD_NAME, DEFAULT_WORLD_SEED);
    save_world(&world);
    lock_or_leave();
    game_loop();
    close_world(&world);
    unload_tilemap();
}

}  // namespace game
