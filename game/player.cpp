/*
 * Moves the player over the world's grid tile by tile and lets them act on the tiles next to them.
 * Each frame player_update handles the keys first and the camera after, so the view follows the
 * position the frame ended with. Steps and actions both find the neighbouring tile through
 * get_tile_in_direction, and a step also re-centres the window of cached chunks. The position is
 * kept in pixels, 16 to a tile, and is brought down to a cell whenever the world is asked.
 */
#include "game/player.h"

#include <cmath>
#include <cstdio>

#include "game/drawing.h"
#include "game/format.h"

namespace game {

namespace {

// One tile in pixels, the same 16 that get_player_grid_position divides by; another length would
// leave the player between cells.
constexpr float STEP_LENGTH = 16.0f;
constexpr Vec2 PLAYER_CELL{25.0f, 0.0f};

struct StepKey {
    int key;
    Direction direction;
    float dx;
    float dy;
};

// Tried in this order within one frame: with D and W both held the player goes right and then,
// from the new cell, up.
constexpr StepKey STEP_KEYS[] = {
    {KEY_D, RIGHT, STEP_LENGTH, 0.0f},
    {KEY_A, LEFT, -STEP_LENGTH, 0.0f},
    {KEY_W, UP, 0.0f, -STEP_LENGTH},
    {KEY_S, DOWN, 0.0f, STEP_LENGTH},
};

struct ArrowKey {
    int key;
    Direction direction;
};

constexpr ArrowKey ARROW_KEYS[] = {
    {KEY_UP, UP},
    {KEY_DOWN, DOWN},
    {KEY_LEFT, LEFT},
    {KEY_RIGHT, RIGHT},
};

struct ModeKey {
    int key;
    InteractMode mode;
};

constexpr ModeKey MODE_KEYS[] = {
    {KEY_ONE, INTERACT},
    {KEY_TWO, ATTACK},
    {KEY_THREE, STEAL},
};

Vec2 screen_centre(int width, int height) {
    return Vec2{static_cast<float>(width) / 2.0f, static_cast<float>(height) / 2.0f};
}

void handle_steps(Player* player, World* world, const FrameInput& input) {
    for (const StepKey& step : STEP_KEYS) {
        // Checked against the position the earlier keys left, so a diagonal move passes through a
        // free cell and cannot cut a blocked corner.
        if (!is_held(input, step.key) || will_collide(step.direction, player, world)) continue;
        player->pos.x += step.dx;
        player->pos.y += step.dy;
        player->move_timer = STEP_DELAY;
        player_update_chunks(player, world);
    }
}

void handle_actions(Player* player, World* world, const FrameInput& input) {
    for (const ArrowKey& arrow : ARROW_KEYS) {
        if (!was_pressed(input, arrow.key)) continue;
        // Arrows come before the mode keys, so an arrow pressed in the same frame as a mode key
        // still acts in the old mode.
        if (player->mode == INTERACT) handle_interact(arrow.direction, player, world);
        if (player->mode == ATTACK) handle_attack(arrow.direction, player, world);
    }
    for (const ModeKey& mode : MODE_KEYS) {
        if (was_pressed(input, mode.key)) player->mode = mode.mode;
    }
}

}  // namespace

const char* enum_name(InteractMode mode) {
    switch (mode) {
        case INTERACT: return "INTERACT";
        case ATTACK: return "ATTACK";
        case STEAL: return "STEAL";
    }
    return nullptr;
}

Player create_player(int screen_width, int screen_height) {
    Player player{};
    player.pos = Vec2{160.0f, 160.0f};
    player.move_timer = 0.0f;
    player.mode = INTERACT;
    player.camera.offset = screen_centre(screen_width, screen_height);
    // Half a tile on each axis, so the camera looks at the middle of the player's tile: 160 gives
    // 168.
    player.camera.target = Vec2{player.pos.x + 8.0f, player.pos.y + 8.0f};
    player.camera.rotation = 0.0f;
    player.camera.zoom = 4.0f;
    return player;
}

void player_update(Player* player, World* world, const FrameInput& input) {
    handle_player_input(player, world, input);
    handle_player_camera(player, input);
}

void handle_player_camera(Player* player, const FrameInput& input) {
    player->camera.target = Vec2{player->pos.x + 8.0f, player->pos.y + 8.0f};
    if (input.resized) player->camera.offset = screen_centre(input.width, input.height);
}

Vec2 get_player_grid_position(const Player* player) {
    // floor and not a plain cast, for positions below zero: -8 / 16 is -0.5, which floors to cell
    // -1 where a cast would give 0.
    return Vec2{std::floor(player->pos.x / 16.0f), std::floor(player->pos.y / 16.0f)};
}

void draw_player(const Player* player) {
    draw_tile(PLAYER_CELL, player->pos, PLAYER_TINT);
}

// The centre is read from the player's chunk, as a value, before any
// further request can move the cache.
void player_update_chunks(Player* player, World* world) {
    Vec2i centre = get_chunk_from_world_pos(world, get_player_grid_position(player))->pos;
    keep_chunk_window(world, centre);
}

void handle_player_input(Player* player, World* world, const FrameInput& input) {
    if (player->move_timer > 0.0f) player->move_timer -= input.frame_time;
    if (player->move_timer > 0.0f) return;
    handle_steps(player, world, input);
    handle_actions(player, world, input);
}

bool will_collide(Direction direction, Player* player, World* world) {
    return tile_blocks(*get_tile_in_direction(direction, player, world).tile);
}

TileInDirection get_tile_in_direction(Direction direction, Player* player, World* world) {
    Vec2 grid = get_player_grid_position(player);
    switch (direction) {
        case UP: grid.y -= 1.0f; break;
        case DOWN: grid.y += 1.0f; break;
        case LEFT: grid.x -= 1.0f; break;
        case RIGHT: grid.x += 1.0f; break;
    }
    Vec2i cell = vec2_to_vec2i(grid);
    return TileInDirection{get_world_tile(world, cell.x, cell.y), cell};
}

void handle_interact(Direction direction, Player* player, World* world) {
    TileInDirection target = get_tile_in_direction(direction, player, world);
    // Tested before the tile is replaced below, and the count goes up only when a tree was taken.
    if (!target.tile->interactable || !target.tile->is_tree) return;
    handle_tree_interaction(world, target.cell);
    ++player->trees;
}

void handle_attack(Direction direction, Player* player, World* world) {
    get_tile_in_direction(direction, player, world);
}

void handle_tree_interaction(World* world, Vec2i cell) {
    set_tile(world, nothing_tile, cell.x, cell.y);
    std::printf("%s\n", format("Collected Tree from %v", cell));
    // Flushed at once, since stdout holds lines back when it goes to a pipe or a file.
    std::fflush(stdout);
}

}  // namespace game
