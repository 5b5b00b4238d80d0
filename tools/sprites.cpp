#include "sprites.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cmath>
#include <cstring>

namespace tools {

namespace {

// The first texel drawn on one axis: the layer wraps a cell outside the
// image around it (repeating sampling), in the same float arithmetic.
int first_texel(float cell, int size) {
    float start = std::fmod(cell * 16.0f, static_cast<float>(size));
    if (start < 0) start += static_cast<float>(size);
    if (start >= static_cast<float>(size)) start = 0;
    return static_cast<int>(start);
}

// SDL's blitters, which the layer draws with, multiply and blend in whole
// numbers, truncating: the texel times the tint, then the texel's alpha
// times the tint's, then the colour times that alpha over black.
std::uint8_t tinted(int texel, int tint, int alpha) {
    return static_cast<std::uint8_t>(texel * tint / 255 * alpha / 255);
}

}  // namespace

bool load_atlas(const char* path, Atlas* atlas, std::string* error) {
    SDL_Surface* loaded = IMG_Load(path);
    SDL_Surface* rgba = loaded ? SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0) : nullptr;
    SDL_FreeSurface(loaded);
    if (!rgba) {
        *error = SDL_GetError();
        return false;
    }
    atlas->width = rgba->w;
    atlas->height = rgba->h;
    atlas->rgba.resize(static_cast<std::size_t>(rgba->w) * rgba->h * 4);
    for (int y = 0; y < rgba->h; ++y) {
        std::memcpy(atlas->rgba.data() + static_cast<std::size_t>(y) * rgba->w * 4,
                    static_cast<const std::uint8_t*>(rgba->pixels) + static_cast<std::ptrdiff_t>(y) * rgba->pitch,
                    static_cast<std::size_t>(rgba->w) * 4);
    }
    SDL_FreeSurface(rgba);
    return true;
}

void draw_sprite(const Atlas& atlas, game::Vec2i cell, Color tint, Sprite* sprite) {
    game::Vec2 at = game::vec2i_to_vec2(cell);
    int x0 = first_texel(at.x, atlas.width);
    int y0 = first_texel(at.y, atlas.height);
    for (int y = 0; y < SPRITE_SIZE; ++y) {
        for (int x = 0; x < SPRITE_SIZE; ++x) {
            std::size_t tx = static_cast<std::size_t>((x0 + x) % atlas.width);
            std::size_t ty = static_cast<std::size_t>((y0 + y) % atlas.height);
            const std::uint8_t* texel = atlas.rgba.data() + (ty * atlas.width + tx) * 4;
            std::uint8_t* out = sprite->data() + (y * SPRITE_SIZE + x) * 4;
            int alpha = texel[3] * tint.a / 255;
            out[0] = tinted(texel[0], tint.r, alpha);
            out[1] = tinted(texel[1], tint.g, alpha);
            out[2] = tinted(texel[2], tint.b, alpha);
            out[3] = 255;
        }
    }
}

Color mean_colour(const Sprite& sprite) {
    int sums[3] = {};
    for (std::size_t i = 0; i < sprite.size(); i += 4) {
        for (int c = 0; c < 3; ++c) sums[c] += sprite[i + c];
    }
    constexpr int COUNT = SPRITE_SIZE * SPRITE_SIZE;
    auto mean = [](int sum) { return static_cast<unsigned char>((sum + COUNT / 2) / COUNT); };
    return Color{mean(sums[0]), mean(sums[1]), mean(sums[2]), 255};
}

}  // namespace tools
