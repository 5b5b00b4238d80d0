// The game's spine: start-up, the frame loop and the debug overlay.
#ifndef KESTREL_GAME_MAIN_H
#define KESTREL_GAME_MAIN_H

#include "options.h"
#include "player.h"
#include "world.h"

namespace game {

extern Player player;
extern World world;

// With no options, the game as it always was: data/worlds/test_world.
void main(const Options& options = Options{});
void game_loop();
void update();
void draw();

struct OverlayLines {
    const char* line1;
    const char* line2;
};

// The two debug lines for the player's position; loads the player's chunk.
OverlayLines format_overlay(Player* p, World* w);
void draw_overlay(Player* p, World* w);

}  // namespace game

#endif
