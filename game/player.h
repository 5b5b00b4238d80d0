// The player: record, camera, sprite, grid movement and interaction modes.
#ifndef KESTREL_GAME_PLAYER_H
#define KESTREL_GAME_PLAYER_H

#include <cstdint>

#include "game/input.h"
#include "game/math.h"
#include "game/tiles.h"
#include "game/world.h"
#include "raylib.h"

namespace game {

enum InteractMode : std::int64_t {
    INTERACT = 0,
    ATTACK = 1,
    STEAL = 2,
};

const char* enum_name(InteractMode mode);

struct Player {
    Vec2 pos;
    float move_timer;
    InteractMode mode;
    Camera2D camera;
    std::int64_t trees;  // collected in this run
};

enum Direction {
    UP = 0,
    DOWN = 1,
    LEFT = 2,
    RIGHT = 3,
};

struct TileInDirection {
    Tile* tile;
    Vec2i cell;
};

// What move_timer is set to after a step. At zero the timer never runs, so
// a frame's time cannot change what the frame does.
inline constexpr float STEP_DELAY = 0.0f;

// At the start, in a window of that size.
Player create_player(int screen_width, int screen_height);
// One frame: the keys and the window as the frame loop sampled them.
void player_update(Player* player, World* world, const FrameInput& input);
void handle_player_camera(Player* player, const FrameInput& input);
Vec2 get_player_grid_position(const Player* player);
void draw_player(const Player* player);

// The 5 x 5 chunks around the player's chunk stay cached; all others are
// dropped.
void player_update_chunks(Player* player, World* world);

void handle_player_input(Player* player, World* world, const FrameInput& input);
bool will_collide(Direction direction, Player* player, World* world);
TileInDirection get_tile_in_direction(Direction direction, Player* player, World* world);

// A tree collected counts in player->trees.
void handle_interact(Direction direction, Player* player, World* world);
void handle_attack(Direction direction, Player* player, World* world);
void handle_tree_interaction(World* world, Vec2i cell);

}  // namespace game

#endif
