/*
 * Reduces a tile to a key of what shows and makes one set of scaled pictures and one colour for
 * each distinct key. tile_key builds the key, and find_look searches for it and calls make_look on
 * a miss. find_look only appends to the list, so an index it has returned keeps its meaning while
 * the vector grows and moves its elements.
 */
#include "looks.h"

#include <cstring>

namespace tools {

bool TileKey::operator==(const TileKey& other) const {
    return cell == other.cell && std::memcmp(&tint, &other.tint, sizeof tint) == 0 && shown == other.shown;
}

std::size_t TileKeyHash::operator()(const TileKey& key) const {
    std::uint32_t tint;
    std::memcpy(&tint, &key.tint, sizeof tint);
    return game::Vec2iHash{}(key.cell) ^ (std::size_t{tint} * 0x9E3779B97F4A7C15ull) ^ key.shown;
}

TileKey tile_key(const game::Tile& tile) {
    if (tile.type == game::NOTHING) return TileKey{{}, {}, NOT_DRAWN};
    return TileKey{tile.atlas_pos, tile.color, DRAWN};
}

game::Color look_colour(const Atlas& atlas, const TileKey& key) {
    if (key.shown == HIDDEN) return game::Color{0, 0, 0, 0};
    return key.shown == DRAWN ? opaque_mean(atlas, key.cell, key.tint) : game::Color{0, 0, 0, 255};
}

Look make_look(const Atlas& atlas, const TileKey& key) {
    Look look{};
    if (key.shown == HIDDEN) return look;
    look.colour = look_colour(atlas, key);
    if (key.shown == DRAWN) {
        draw_sprite(atlas, key.cell, key.tint, &look.levels[0]);
    } else {
        look.levels[0].fill(game::Color{0, 0, 0, 255});
    }
    for (int level = 1; level < SPRITE_LEVELS; ++level) {
        halve(look.levels[level - 1], SPRITE_SIZE >> (level - 1), &look.levels[level]);
    }
    return look;
}

std::uint32_t find_look(const Atlas& atlas, Looks* looks, const TileKey& key) {
    // The emptiness test is needed because last_key starts out as a HIDDEN key, which a caller may
    // really ask for. Without it that first request would match and return index 0 with no look
    // made.
    if (looks->list.empty() || !(key == looks->last_key)) {
        auto found = looks->index.find(key);
        if (found == looks->index.end()) {
            looks->list.push_back(make_look(atlas, key));
            found = looks->index.emplace(key, static_cast<std::uint32_t>(looks->list.size() - 1)).first;
        }
        looks->last_key = key;
        looks->last = found->second;
    }
    return looks->last;
}

}  // namespace tools
