// Writes the tile atlas, assets/tiles.png, from the sprites drawn below, and
// the game's icon from the same sprites.
//
// The game multiplies every atlas pixel by its tile's tint, so the art is
// drawn in greys only: white shows the tint as it is, darker greys shade it.
// One character is one pixel; '.' is transparent.
//
// Usage: make_atlas [output.png]
//        make_atlas --icon output.png SIZE

#include <SDL.h>
#include <SDL_image.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "args.h"
#include "game/messages.h"
#include "game/tiles.h"
#include "game/values.h"

namespace {

constexpr int CELL_SIZE = 16;
constexpr int ATLAS_COLUMNS = 26;
constexpr int ATLAS_ROWS = 3;

struct Shade {
    char key;
    std::uint8_t grey;
};

constexpr Shade PALETTE[] = {
    {'W', 255}, {'L', 220}, {'M', 180}, {'D', 140}, {'S', 100}, {'K', 60},
};

using SpriteArt = std::array<std::string_view, CELL_SIZE>;

struct Sprite {
    int column;
    int row;
    SpriteArt art;
};

// The art is laid out as it looks, one row of pixels a line.
// clang-format off
constexpr SpriteArt GRASS_ART = {
    "................",
    "................",
    "....W..W........",
    "..W.L.L.........",
    "...LL.L.W.......",
    ".W.L.LL.L.......",
    "..LLWL.LL.......",
    "..LMLLML........",
    "...MMLM.........",
    "....MM..........",
    "............W...",
    "..........W.L.W.",
    "...........LLL..",
    "...........MLM..",
    "............M...",
    "................",
};

constexpr SpriteArt TREE_ART = {
    "......DLLD......",
    "....DLWWWWLD....",
    "...DWWWWWWLLD...",
    "..DWWWLWWWLLLD..",
    ".DLWWLLLWLLLLMD.",
    ".LWWLLLWWLLLMLD.",
    "DLWLLLWWLLLLMMMS",
    "DLLLLLLLLLMLMMDS",
    "DMLLMLLLLMMMMMDS",
    ".DMLMMLMMMMMMDS.",
    ".SDMMDMMMDMDDSS.",
    "..SDDDDDDDDSSS..",
    "...SSSSMDSSS....",
    "......SLDS......",
    "......SLDS......",
    ".....SMLDDS.....",
};

constexpr SpriteArt DOUBLE_TREE_ART = {
    "..DMMMD.........",
    ".DLWWLMD........",
    "DLWWLLLMD.......",
    "MLWLLLLMD.......",
    "MLLLLLMMDDMMMD..",
    "DMLLLMMDMLWWLMD.",
    "DMMMMMDMLWWWLLMD",
    ".DMMMDMLWWLLLLMD",
    "..SDDSMLWLLLLMMD",
    "...MD.MLLLLLMMMD",
    "...MD.DMLLMMMMDS",
    "...MD.SDMMMMMDDS",
    "..SDDS.SDDDDDSS.",
    "..........MDS...",
    "..........MDS...",
    ".........SMDDS..",
};

constexpr SpriteArt WATER_ART = {
    "MMMMMMMMMMMMMMMM",
    "MMMMMMMMMMLWWLMM",
    "MMMMMMMMMMMMMMMM",
    "MMMMMMMMMMMMMMMM",
    "MLWWLMMMMMMMMMMM",
    "MMMMMMMMMMMMMMMM",
    "MMMMMMMMMMMMMMMM",
    "MMMMMMLWWWLMMMMM",
    "MMMMMMMMMMMMMMMM",
    "MMMMMMMMMMMMMMMM",
    "MMMMMMMMMMMMMMMM",
    "WLMMMMMMMMMMMLWW",
    "MMMMMMMMMMMMMMMM",
    "MMMMMMMMMMMMMMMM",
    "MMMLWWLMMMMMMMMM",
    "MMMMMMMMMMMMMMMM",
};

constexpr SpriteArt CACTUS_ART = {
    "................",
    "......DLLD......",
    ".....DWWLMD.....",
    ".....MWLLMD..DD.",
    "..DD.MWLLMD.DLMD",
    ".DLMDMWLLMD.MWMD",
    ".MWMDMWLLMD.MWMD",
    ".MWMDMWLLMDDMWMD",
    ".MWMMMWLLMMMWLMD",
    ".DMWWWWLLMMMMMD.",
    "..DMMMWLLMDDDD..",
    ".....MWLLMD.....",
    ".....MWLLMD.....",
    ".....MWLLMD.....",
    ".....MWLLMD.....",
    "....SDMMMDDS....",
};

constexpr SpriteArt DEAD_BUSH_ART = {
    "................",
    "................",
    "................",
    "..W........W....",
    "...L..W...L..W..",
    "....L.L..L..L...",
    ".W...LL..L.L....",
    "..L...L.L.L...W.",
    "...LL.LLL.L..L..",
    ".....LLMLLLLL...",
    "..W...LMMLL.....",
    "...LLLMMM.......",
    "......MDM.......",
    ".....SDDDS......",
    "................",
    "................",
};

constexpr SpriteArt PLAYER_ART = {
    "................",
    "......KKKK......",
    ".....KSSSSK.....",
    "....KSDDDDSK....",
    "....KSWWWWSK....",
    "....KWKWWKWK....",
    "....KWWWWWWK....",
    ".....KWLLWK.....",
    "....KLLWWLLK....",
    "...KWMLLLLMWK...",
    "...KWKLLLLKWK...",
    "....KKSSSSKK....",
    ".....KMMKMMK....",
    ".....KMMKMMK....",
    ".....KSSKSSK....",
    ".....KKK.KKK....",
};

// clang-format on

constexpr Sprite SPRITES[] = {
    {5, 0, GRASS_ART},  {0, 1, TREE_ART},      {3, 2, DOUBLE_TREE_ART}, {19, 1, WATER_ART},
    {6, 1, CACTUS_ART}, {6, 2, DEAD_BUSH_ART}, {25, 0, PLAYER_ART},
};

constexpr const Shade* find_shade(char key) {
    for (const Shade& shade : PALETTE) {
        if (shade.key == key) return &shade;
    }
    return nullptr;
}

// A mistyped row would silently shift a sprite, so the art is checked when
// the tool is compiled.
constexpr bool art_is_well_formed(const SpriteArt& art) {
    for (std::string_view line : art) {
        if (line.size() != CELL_SIZE) return false;
        for (char key : line) {
            if (key != '.' && find_shade(key) == nullptr) return false;
        }
    }
    return true;
}

constexpr bool all_sprites_well_formed() {
    for (const Sprite& sprite : SPRITES) {
        if (!art_is_well_formed(sprite.art)) return false;
        if (sprite.column >= ATLAS_COLUMNS || sprite.row >= ATLAS_ROWS) return false;
    }
    return true;
}

static_assert(all_sprites_well_formed(), "every sprite is 16 rows of 16 palette keys inside the atlas");

// The icon: two trees and the player on grass, tinted as the game tints them.
// Positions are in art pixels on a square of two cells a side.
struct IconPart {
    const SpriteArt& art;
    game::Color tint;
    int x;
    int y;
};

constexpr int ICON_ART_SIZE = 2 * CELL_SIZE;
constexpr int MAX_ICON_SIZE = 1024;

constexpr IconPart ICON_PARTS[] = {
    {GRASS_ART, game::grass_tile.color, 0, 0},
    {GRASS_ART, game::grass_tile.color, CELL_SIZE, 0},
    {GRASS_ART, game::grass_tile.color, 0, CELL_SIZE},
    {GRASS_ART, game::grass_tile.color, CELL_SIZE, CELL_SIZE},
    {TREE_ART, game::tree_tile.color, 0, 0},
    {TREE_ART, game::tree_tile.color, CELL_SIZE, 0},
    {PLAYER_ART, game::PLAYER_TINT, CELL_SIZE / 2, CELL_SIZE},
};

// A part placed past the square would be painted outside the image.
constexpr bool all_icon_parts_inside() {
    for (const IconPart& part : ICON_PARTS) {
        if (part.x < 0 || part.y < 0 || part.x + CELL_SIZE > ICON_ART_SIZE || part.y + CELL_SIZE > ICON_ART_SIZE) {
            return false;
        }
    }
    return true;
}

static_assert(all_icon_parts_inside(), "every part of the icon lies inside its square");

constexpr game::Color UNTINTED{255, 255, 255, 255};

// Each art pixel becomes a scale x scale block, its grey times the tint in
// whole numbers as the game's blitter multiplies them.
void paint_art(SDL_Surface* surface, const SpriteArt& art, int left, int top, int scale, game::Color tint) {
    auto* pixels = static_cast<std::uint8_t*>(surface->pixels);
    for (int y = 0; y < CELL_SIZE * scale; y++) {
        for (int x = 0; x < CELL_SIZE * scale; x++) {
            const Shade* shade = find_shade(art[y / scale][x / scale]);
            if (shade == nullptr) continue;
            std::uint8_t* pixel = pixels + (top * scale + y) * surface->pitch + (left * scale + x) * 4;
            pixel[0] = static_cast<std::uint8_t>(shade->grey * tint.r / 255);
            pixel[1] = static_cast<std::uint8_t>(shade->grey * tint.g / 255);
            pixel[2] = static_cast<std::uint8_t>(shade->grey * tint.b / 255);
            pixel[3] = 255;
        }
    }
}

// RGBA32 keeps the bytes in r, g, b, a order whatever the host's
// endianness; a new surface starts fully transparent.
SDL_Surface* new_surface(int width, int height) {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32);
    if (surface == nullptr) game::fatal(1, game::Message::SURFACE_NOT_MADE, SDL_GetError());
    return surface;
}

SDL_Surface* draw_atlas() {
    SDL_Surface* atlas = new_surface(ATLAS_COLUMNS * CELL_SIZE, ATLAS_ROWS * CELL_SIZE);
    for (const Sprite& sprite : SPRITES) {
        paint_art(atlas, sprite.art, sprite.column * CELL_SIZE, sprite.row * CELL_SIZE, 1, UNTINTED);
    }
    return atlas;
}

// On black, as the game draws its world; grass leaves gaps between its blades.
SDL_Surface* draw_icon(int size) {
    SDL_Surface* icon = new_surface(size, size);
    SDL_FillRect(icon, nullptr, SDL_MapRGBA(icon->format, 0, 0, 0, 255));
    for (const IconPart& part : ICON_PARTS) paint_art(icon, part.art, part.x, part.y, size / ICON_ART_SIZE, part.tint);
    return icon;
}

// Whole blocks keep the pixel art sharp, so a size is a multiple of the art's.
int icon_size(const std::string& text) {
    std::int64_t size = 0;
    if (!tools::parse_int64(text, &size) || size < ICON_ART_SIZE || size > MAX_ICON_SIZE || size % ICON_ART_SIZE != 0) {
        game::fatal(game::USAGE_STATUS, game::Message::ICON_SIZE, ICON_ART_SIZE, MAX_ICON_SIZE, text);
    }
    return static_cast<int>(size);
}

void save(SDL_Surface* surface, const char* path) {
    int result = IMG_SavePNG(surface, path);
    SDL_FreeSurface(surface);
    if (result != 0) game::fatal(1, game::Message::OUTPUT_NOT_WRITTEN, path, IMG_GetError());
}

}  // namespace

int main(int argc, char** argv) {
    std::string first = argc > 1 ? argv[1] : "";
    if (first == "--icon") {
        if (argc != 4) game::fatal(game::USAGE_STATUS, game::Message::ATLAS_USAGE);
        save(draw_icon(icon_size(argv[3])), argv[2]);
    } else {
        if (argc > 2 || first.starts_with("-")) game::fatal(game::USAGE_STATUS, game::Message::ATLAS_USAGE);
        save(draw_atlas(), argc > 1 ? argv[1] : "assets/tiles.png");
    }
    return 0;
}
