// The game's spine: start-up, the frame loop and the debug overlay.
#ifndef KESTREL_GAME_MAIN_H
#define KESTREL_GAME_MAIN_H

#include "input.h"
#include "options.h"
#include "player.h"
#include "replay.h"
#include "world.h"

namespace game {

extern Player player;
extern World world;

// With no options, the game as it always was: data/worlds/test_world.
void main(const Options& options = Options{});
// Frames until the window closes, the game is asked to end, or a replay
// ends or goes another way than its recording.
void game_loop(Session* session);
// One frame's update of the player and the world, from the frame's input.
void update(const FrameInput& input);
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
