// Tiles as the game draws them at zoom 1: the atlas cell of the tile,
// each texel times the tint, over the black the frame is cleared to.
#ifndef KESTREL_TOOLS_SPRITES_H
#define KESTREL_TOOLS_SPRITES_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "game/chunk.h"
#include "game/math.h"
#include "raylib.h"

namespace tools {

inline constexpr int SPRITE_SIZE = static_cast<int>(game::TILE_SIZE);

struct Atlas {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // row by row
};

// As the game's layer loads it: any image SDL_image reads, as RGBA.
bool load_atlas(const char* path, Atlas* atlas, std::string* error);

// RGBA, row by row.
using Sprite = std::array<std::uint8_t, SPRITE_SIZE * SPRITE_SIZE * 4>;

// The atlas cell (column, row) as a tile's sprite is drawn with this tint;
// every pixel opaque, as the drawn frame is.
void draw_sprite(const Atlas& atlas, game::Vec2i cell, Color tint, Sprite* sprite);
// The mean of the sprite's pixels, rounded to the nearest.
Color mean_colour(const Sprite& sprite);

}  // namespace tools

#endif
