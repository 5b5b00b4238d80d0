/*
 * Builds two lines of text about where the player stands and draws them. The first line shows what
 * the world's tile and chunk records say, the second what the position alone works out to.
 */
#include "game/overlay.h"

#include "game/format.h"
#include "game/terrain.h"
#include "raylib.h"

namespace game {

OverlayLines format_overlay(Player* p, World* w) {
    Vec2 grid = get_player_grid_position(p);
    Vec2i cell = vec2_to_vec2i(grid);
    const Tile* tile = get_world_tile(w, cell.x, cell.y);
    // Asks for the chunk that holds the tile just fetched, as both lookups use the player's own
    // cell; tile is still read below.
    const Chunk* chunk = get_chunk_from_world_pos(w, grid);
    Biome biome = get_biome_from_id(chunk->biome_id);
    const char* line1 = format("POS: [%i,%i] : %v | Chunk: [%i,%i] : %v | MODE: %v", cell.x, cell.y, tile->type,
                               chunk->pos.x, chunk->pos.y, biome.name, p->mode);
    Vec2i chunk_pos = world_pos_to_chunk_pos(grid);
    Vec2i local = get_local_chunk_pos(cell.x, cell.y);
    const char* line2 = format("Grid: (%.0f,%.0f) Chunk: (%d,%d) Local: (%d,%d)", grid.x, grid.y, chunk_pos.x,
                               chunk_pos.y, local.x, local.y);
    return OverlayLines{line1, line2};
}

void draw_overlay(Player* p, World* w) {
    OverlayLines lines = format_overlay(p, w);
    DrawText(lines.line1, 5, 25, 20, RED);
    DrawText(lines.line2, 10, 45, 20, YELLOW);
}

}  // namespace game
