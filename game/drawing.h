// Drawing: the tile atlas, the one drawing primitive, and the loaded world
// as the camera shows it.
#ifndef KESTREL_GAME_DRAWING_H
#define KESTREL_GAME_DRAWING_H

#include <string>
#include <vector>

#include "game/math.h"
#include "game/tiles.h"
#include "game/world.h"
#include "raylib.h"

namespace game {

extern Texture2D tilemap_image;

void load_tilemap(const std::string& path = TILEMAP_PATH);
void unload_tilemap();

// One 16 x 16 atlas cell (column, row) with its top-left at a world position.
void draw_tile(Vec2 cell, Vec2 position, Color tint);

// The loaded tiles that the camera shows.
void draw_world(const World* world, Camera2D camera);

// Outside the camera, below the overlay's lines: a panel of text over a dark
// box, and a one-line hint at the bottom of the window.
void draw_help_panel(const std::vector<std::string>& lines);
void draw_hint(const char* text);

}  // namespace game

#endif
