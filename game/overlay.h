// The debug overlay: two lines in the window's top left that say where the
// player stands, in tiles, chunks and the chunk's own cells, on what, and in
// which interaction mode.
#ifndef KESTREL_GAME_OVERLAY_H
#define KESTREL_GAME_OVERLAY_H

#include "game/player.h"
#include "game/world.h"

namespace game {

struct OverlayLines {
    const char* line1;
    const char* line2;
};

// The two debug lines for the player's position; loads the player's chunk.
// The texts are the formatter's, valid until it has formatted four more.
OverlayLines format_overlay(Player* p, World* w);
void draw_overlay(Player* p, World* w);

}  // namespace game

#endif
