#include "tiles.h"

#include <cstring>

namespace game {

Texture2D tilemap_image{};

const char* enum_name(TileType type) {
    switch (type) {
        case NOTHING: return "NOTHING";
        case SOLID: return "SOLID";
        case FOLIAGE: return "FOLIAGE";
        case WATER: return "WATER";
    }
    return nullptr;
}

bool tiles_equal(const Tile& a, const Tile& b) {
    return std::memcmp(&a, &b, sizeof(Tile)) == 0;
}

bool is_catalogue_tile(const Tile& tile) {
    for (const Tile& known : TILE_CATALOGUE) {
        if (tiles_equal(tile, known)) return true;
    }
    return false;
}

void load_tilemap() {
    tilemap_image = LoadTexture(TILEMAP_PATH);
}

void unload_tilemap() {
    UnloadTexture(tilemap_image);
    tilemap_image = Texture2D{};
}

void draw_tile(Vec2 cell, Vec2 position, Color tint) {
    Rectangle source{cell.x * 16.0f, cell.y * 16.0f, 16.0f, 16.0f};
    DrawTextureRec(tilemap_image, source, position, tint);
}

}  // namespace game
