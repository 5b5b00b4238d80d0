// Writes the tile atlas, assets/tiles.png, from the sprites drawn below.
//
// The game multiplies every atlas pixel by its tile's tint, so the art is
// drawn in greys only: white shows the tint as it is, darker greys shade it.
// One character is one pixel; '.' is transparent.
//
// Usage: make_atlas [output.png]

#include <SDL.h>
#include <SDL_image.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>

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

constexpr Sprite SPRITES[] = {
    {5, 0, GRASS_ART},  {0, 1, TREE_ART},       {3, 2, DOUBLE_TREE_ART},
    {19, 1, WATER_ART}, {6, 1, CACTUS_ART},     {6, 2, DEAD_BUSH_ART},
    {25, 0, PLAYER_ART},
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

void paint_sprite(SDL_Surface* atlas, const Sprite& sprite) {
    auto* pixels = static_cast<std::uint8_t*>(atlas->pixels);
    for (int y = 0; y < CELL_SIZE; y++) {
        for (int x = 0; x < CELL_SIZE; x++) {
            const Shade* shade = find_shade(sprite.art[y][x]);
            if (shade == nullptr) continue;
            int px = sprite.column * CELL_SIZE + x;
            int py = sprite.row * CELL_SIZE + y;
            std::uint8_t* pixel = pixels + py * atlas->pitch + px * 4;
            pixel[0] = shade->grey;
            pixel[1] = shade->grey;
            pixel[2] = shade->grey;
            pixel[3] = 255;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    const char* output_path = argc > 1 ? argv[1] : "assets/tiles.png";

    // RGBA32 keeps the bytes in r, g, b, a order whatever the host's
    // endianness; a new surface starts fully transparent.
    SDL_Surface* atlas = SDL_CreateRGBSurfaceWithFormat(
        0, ATLAS_COLUMNS * CELL_SIZE, ATLAS_ROWS * CELL_SIZE, 32, SDL_PIXELFORMAT_RGBA32);
    if (atlas == nullptr) {
        std::fprintf(stderr, "make_atlas: %s\n", SDL_GetError());
        return 1;
    }
    for (const Sprite& sprite : SPRITES) paint_sprite(atlas, sprite);

    int result = IMG_SavePNG(atlas, output_path);
    if (result != 0) std::fprintf(stderr, "make_atlas: cannot write %s: %s\n", output_path, IMG_GetError());
    SDL_FreeSurface(atlas);
    return result == 0 ? 0 : 1;
}
