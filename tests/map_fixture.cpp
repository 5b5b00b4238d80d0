/*
 * Turns PNGs into Pictures and back through SDL, and builds the chunk that the map tests draw.
 * Both loaders end in one converter, so a PNG on disk and the same PNG in memory give equal pixel
 * numbers, which save_png splits again in the same byte order. The played chunk is generated,
 * altered in memory, then encoded and written to its file, and the altered chunk is returned for
 * comparison.
 */
#include "map_fixture.h"

#include <SDL.h>
#include <SDL_image.h>

#include <filesystem>

#include "game/store/chunk_io.h"
#include "game/terrain.h"
#include "game/tiles.h"

namespace map_test {

namespace fs = std::filesystem;
using namespace world_test;

namespace {

// Frees loaded itself, null included, which SDL_FreeSurface ignores. A failure marks the test as
// failed but lets it go on, with an empty 0 x 0 Picture.
Picture from_surface(SDL_Surface* loaded, const std::string& what) {
    Picture image;
    SDL_Surface* rgba = loaded ? SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0) : nullptr;
    SDL_FreeSurface(loaded);
    if (!rgba) {
        ADD_FAILURE() << "cannot load " << what << ": " << IMG_GetError();
        return image;
    }
    image.width = rgba->w;
    image.height = rgba->h;
    for (int y = 0; y < rgba->h; ++y) {
        // Rows lie pitch bytes apart, which may be more than width * 4.
        const auto* row = static_cast<const std::uint8_t*>(rgba->pixels) + static_cast<std::ptrdiff_t>(y) * rgba->pitch;
        for (int x = 0; x < rgba->w; ++x) {
            const std::uint8_t* p = row + x * 4;
            // RGBA32 means the byte order R, G, B, A on any machine, so the bytes 200, 100, 50,
            // 128 become 0xC8643280.
            image.pixels.push_back(std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
                                   p[3]);
        }
    }
    SDL_FreeSurface(rgba);
    return image;
}

}  // namespace

Picture load_png(const std::string& path) {
    return from_surface(IMG_Load(path.c_str()), path);
}

Picture decode_png(const std::string& bytes) {
    return from_surface(IMG_Load_RW(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())), 1), "a PNG");
}

void save_png(const Picture& image, const std::string& path) {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, image.width, image.height, 32, SDL_PIXELFORMAT_RGBA32);
    if (!surface) return;
    for (int y = 0; y < image.height; ++y) {
        auto* row = static_cast<std::uint8_t*>(surface->pixels) + static_cast<std::ptrdiff_t>(y) * surface->pitch;
        for (int x = 0; x < image.width; ++x) {
            std::uint32_t p = image.at(x, y);
            // c = 0 shifts by 24 and leaves red in the low byte, c = 3 shifts by 0 and leaves
            // alpha; the cast drops the rest.
            for (int c = 0; c < 4; ++c) row[x * 4 + c] = static_cast<std::uint8_t>(p >> (24 - 8 * c));
        }
    }
    IMG_SavePNG(surface, path.c_str());
    SDL_FreeSurface(surface);
}

SavedChunk save_played_chunk() {
    SavedChunk saved{game::generate_chunk(0, 0, SEED), {}};
    game::Chunk& chunk = saved.chunk;
    // Clear of the odd tiles below, in columns 1 to 5.
    for (int i = 8 * 32; i < game::CHUNK_SIZE * game::CHUNK_SIZE && saved.collected == game::Vec2i{}; ++i) {
        // Index i is column i / 32, row i % 32, so the search starts at 256, tiles[8][0]. It ends
        // at the first tree, once collected is no longer {0, 0}.
        if (chunk.tiles[i / 32][i % 32].is_tree) saved.collected = {i / 32, i % 32};
    }
    chunk.tiles[saved.collected.x][saved.collected.y] = game::nothing_tile;
    for (int lx = 1; lx <= 5; ++lx) chunk.tiles[lx][6] = game::tree_tile;
    chunk.tiles[1][6].color = {200, 100, 50, 128};  // translucent
    chunk.tiles[2][6].color = {255, 255, 255, 0};   // invisible
    chunk.tiles[3][6].atlas_pos = {30, 4};          // past the atlas: wraps
    chunk.tiles[4][6].atlas_pos = {-1, -1};
    chunk.tiles[5][6].type = static_cast<game::TileType>(9);  // no kind, but drawn
    chunk.biome_id = game::desert_biome.id;
    game::ChunkImage image;
    // Encoded after the last change, so the file is made from the same chunk that is returned.
    game::encode_chunk(&chunk, &image);
    write_bytes(chunk_path(0, 0), {image.begin(), image.end()});
    return saved;
}

void MapTest::SetUp() {
    TempDirTest::SetUp();
    // copy_file makes no missing directories, so this one has to come first.
    fs::create_directories("assets");
    fs::copy_file(fs::path(KESTREL_SOURCE_DIR) / game::TILEMAP_PATH, game::TILEMAP_PATH);
    make_world();
}

}  // namespace map_test
