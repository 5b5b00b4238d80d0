// What a tile looks like on the map at each scale, made once per kind of
// tile: a world holds only a few kinds, whatever its size.
#ifndef KESTREL_TOOLS_LOOKS_H
#define KESTREL_TOOLS_LOOKS_H

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "game/tiles.h"
#include "sprites.h"

namespace tools {

enum Shown : std::uint8_t {
    HIDDEN,     // no file, with --saved-only, or outside an export's region: transparent
    NOT_DRAWN,  // a NOTHING tile, which the game does not draw: black
    DRAWN,
};

// Every field of a tile that shows when the game draws it.
struct TileKey {
    game::Vec2i cell;
    game::Color tint;
    Shown shown;

    bool operator==(const TileKey& other) const;
};

struct TileKeyHash {
    std::size_t operator()(const TileKey& key) const;
};

TileKey tile_key(const game::Tile& tile);

// The sprite scale and the three halvings below it, 16, 8, 4 and 2 pixels a
// side (the first side * side pixels of each), then the tile scale.
inline constexpr int SPRITE_LEVELS = 4;

struct Look {
    Sprite levels[SPRITE_LEVELS];
    game::Color colour;
};

// The tile scale's colour alone, as make_look has it.
game::Color look_colour(const Atlas& atlas, const TileKey& key);
Look make_look(const Atlas& atlas, const TileKey& key);

// One user's looks, made on first use.
struct Looks {
    std::vector<Look> list;
    std::unordered_map<TileKey, std::uint32_t, TileKeyHash> index;
    // Neighbouring tiles are mostly alike.
    TileKey last_key{};
    std::uint32_t last = 0;
};

std::uint32_t find_look(const Atlas& atlas, Looks* looks, const TileKey& key);

}  // namespace tools

#endif
