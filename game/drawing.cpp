#include "game/drawing.h"

namespace game {

Texture2D tilemap_image{};

void load_tilemap(const std::string& path) {
    tilemap_image = LoadTexture(path.c_str());
}

void unload_tilemap() {
    UnloadTexture(tilemap_image);
    tilemap_image = Texture2D{};
}

void draw_tile(Vec2 cell, Vec2 position, Color tint) {
    Rectangle source{cell.x * 16.0f, cell.y * 16.0f, 16.0f, 16.0f};
    DrawTextureRec(tilemap_image, source, position, tint);
}

namespace {

constexpr int PANEL_X = 5;
constexpr int PANEL_Y = 70;  // below the overlay's two lines
constexpr int PANEL_WIDTH = 640;
constexpr int PANEL_MARGIN = 8;
constexpr int TEXT_SIZE = 20;
constexpr int LINE_HEIGHT = 24;
constexpr Color PANEL_BACKGROUND{0, 0, 0, 200};

// (chunk * 32 + local) * 16 in 64 bits, wrapping rather than overflowing for
// chunk positions far beyond any the player can reach.
float pixel_coordinate(std::int64_t chunk, std::int64_t local) {
    std::uint64_t grid = static_cast<std::uint64_t>(chunk) * CHUNK_SIZE + static_cast<std::uint64_t>(local);
    return static_cast<float>(static_cast<std::int64_t>(grid * TILE_SIZE));
}

// The world pixels the window shows through the camera (which the game never
// turns), widened by a screen pixel on every side so that rounding never
// drops a tile that reaches the window.
struct WorldBox {
    float x0, y0, x1, y1;
};

WorldBox camera_view(Camera2D camera) {
    auto width = static_cast<float>(GetScreenWidth());
    auto height = static_cast<float>(GetScreenHeight());
    float left = (-1 - camera.offset.x) / camera.zoom + camera.target.x;
    float right = (width + 1 - camera.offset.x) / camera.zoom + camera.target.x;
    float top = (-1 - camera.offset.y) / camera.zoom + camera.target.y;
    float bottom = (height + 1 - camera.offset.y) / camera.zoom + camera.target.y;
    // A negative zoom turns the view over.
    if (camera.zoom < 0) return WorldBox{right, bottom, left, top};
    return WorldBox{left, top, right, bottom};
}

// The local tiles first to end - 1 of a chunk, along one axis, that reach
// into the view's span from low to high.
struct TileSpan {
    std::int64_t first, end;
};

TileSpan tiles_in_view(std::int64_t chunk, float low, float high) {
    std::int64_t i = 0;
    while (i < CHUNK_SIZE && !(pixel_coordinate(chunk, i) + TILE_SIZE > low)) ++i;
    std::int64_t first = i;
    while (i < CHUNK_SIZE && pixel_coordinate(chunk, i) < high) ++i;
    return TileSpan{first, i};
}

}  // namespace

// Of some 25,000 loaded tiles a couple of hundred are in view; the others are
// not even handed to raylib.
void draw_world(const World* world, Camera2D camera) {
    WorldBox view = camera_view(camera);
    for (const auto& [pos, chunk] : world->chunks) {
        TileSpan columns = tiles_in_view(pos.x, view.x0, view.x1);
        TileSpan rows = tiles_in_view(pos.y, view.y0, view.y1);
        for (std::int64_t i = columns.first; i < columns.end; ++i) {
            for (std::int64_t j = rows.first; j < rows.end; ++j) {
                const Tile& tile = chunk.tiles[i][j];
                if (tile.type == NOTHING) continue;
                Vec2 position{pixel_coordinate(pos.x, i), pixel_coordinate(pos.y, j)};
                draw_tile(vec2i_to_vec2(tile.atlas_pos), position, tile.color);
            }
        }
    }
}

void draw_help_panel(const std::vector<std::string>& lines) {
    int height = static_cast<int>(lines.size()) * LINE_HEIGHT + 2 * PANEL_MARGIN;
    DrawRectangle(PANEL_X, PANEL_Y, PANEL_WIDTH, height, PANEL_BACKGROUND);
    int y = PANEL_Y + PANEL_MARGIN;
    for (const std::string& line : lines) {
        DrawText(line.c_str(), PANEL_X + PANEL_MARGIN, y, TEXT_SIZE, WHITE);
        y += LINE_HEIGHT;
    }
}

void draw_hint(const char* text) {
    DrawText(text, PANEL_X, GetScreenHeight() - LINE_HEIGHT - PANEL_MARGIN, TEXT_SIZE, WHITE);
}

}  // namespace game
