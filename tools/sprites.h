// Tiles as the game draws them at zoom 1: the atlas cell of the tile, each
// texel times the tint, over the black the frame is cleared to.
#ifndef KESTREL_TOOLS_SPRITES_H
#define KESTREL_TOOLS_SPRITES_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "game/chunk.h"
#include "game/math.h"
#include "game/values.h"

namespace tools {

inline constexpr int SPRITE_SIZE = static_cast<int>(game::TILE_SIZE);

struct Atlas {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // row by row
};

// As the game's layer loads it: any image SDL_image reads, as RGBA.
bool load_atlas(const char* path, Atlas* atlas, std::string* error);

// Row by row.
using Sprite = std::array<game::Color, SPRITE_SIZE * SPRITE_SIZE>;

// The atlas cell (column, row) as a tile's sprite is drawn with this tint;
// every pixel opaque, as the drawn frame is.
void draw_sprite(const Atlas& atlas, game::Vec2i cell, game::Color tint, Sprite* sprite);
// The mean of the drawn pixels of the cell's own texels, those the atlas
// does not hold transparent, rounded to the nearest; black when there are
// none. A sprite's background would darken every tile.
game::Color opaque_mean(const Atlas& atlas, game::Vec2i cell, game::Color tint);
// The 2 x 2 means, rounded to the nearest, of a square of side pixels at the
// start of from, into the first (side / 2)^2 pixels of to.
void halve(const Sprite& from, int side, Sprite* to);

}  // namespace tools

#endif
