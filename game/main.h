// The game's spine: start-up, the frame loop and the debug overlay.
#ifndef KESTREL_GAME_MAIN_H
#define KESTREL_GAME_MAIN_H

#include <cstdint>

#include "player.h"
#include "world.h"

namespace game {

// The one world the game plays; the world tools take it as their default.
inline constexpr const char* WORLD_NAME = "test_world";
inline constexpr std::int64_t WORLD_SEED = 10172020;

extern Player player;
extern World world;

void main();
void game_loop();
void update();
void draw();

struct OverlayLines {
    const char* line1;
    const char* line2;
};

// The two debug lines for the player's position; loads the player's chunk.
OverlayLines format_overlay(Player* player, World* world);
void draw_overlay(Player* player, World* world);

}  // namespace game

#endif
