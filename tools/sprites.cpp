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

// A product of two 8-bit levels, as the GPU rounds it: to the nearest.
int times(int a, int b) {
    return (a * b + 127) / 255;
}

// The texel at (x, y) of the cell that starts at (x0, y0), wrapped.
const std::uint8_t* texel_at(const Atlas& atlas, int x0, int y0, int x, int y) {
    std::size_t tx = static_cast<std::size_t>((x0 + x) % atlas.width);
    std::size_t ty = static_cast<std::size_t>((y0 + y) % atlas.height);
    return atlas.rgba.data() + (ty * atlas.width + tx) * 4;
}

// The game draws in a window through the GPU: the texel times the tint, then
// the colour times its alpha over black, each product rounded to the
// nearest. (SDL's software renderer truncates instead, one level lower.)
game::Color drawn(const std::uint8_t* texel, game::Color tint) {
    int alpha = times(texel[3], tint.a);
    auto channel = [&](int level, int tint_level) {
        return static_cast<unsigned char>(times(times(level, tint_level), alpha));
    };
    return game::Color{channel(texel[0], tint.r), channel(texel[1], tint.g), channel(texel[2], tint.b), 255};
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

void draw_sprite(const Atlas& atlas, game::Vec2i cell, game::Color tint, Sprite* sprite) {
    game::Vec2 at = game::vec2i_to_vec2(cell);
    int x0 = first_texel(at.x, atlas.width);
    int y0 = first_texel(at.y, atlas.height);
    for (int y = 0; y < SPRITE_SIZE; ++y) {
        for (int x = 0; x < SPRITE_SIZE; ++x) {
            (*sprite)[y * SPRITE_SIZE + x] = drawn(texel_at(atlas, x0, y0, x, y), tint);
        }
    }
}

game::Color opaque_mean(const Atlas& atlas, game::Vec2i cell, game::Color tint) {
    game::Vec2 at = game::vec2i_to_vec2(cell);
    int x0 = first_texel(at.x, atlas.width);
    int y0 = first_texel(at.y, atlas.height);
    int sums[3] = {};
    int count = 0;
    for (int y = 0; y < SPRITE_SIZE; ++y) {
        for (int x = 0; x < SPRITE_SIZE; ++x) {
            const std::uint8_t* texel = texel_at(atlas, x0, y0, x, y);
            if (texel[3] == 0) continue;
            game::Color c = drawn(texel, tint);
            sums[0] += c.r;
            sums[1] += c.g;
            sums[2] += c.b;
            ++count;
        }
    }
    if (count == 0) return game::Color{0, 0, 0, 255};
    auto mean = [&](int sum) { return static_cast<unsigned char>((sum + count / 2) / count); };
    return game::Color{mean(sums[0]), mean(sums[1]), mean(sums[2]), 255};
}

void halve(const Sprite& from, int side, Sprite* to) {
    int half = side / 2;
    for (int y = 0; y < half; ++y) {
        for (int x = 0; x < half; ++x) {
            const game::Color* quad[4] = {&from[2 * y * side + 2 * x], &from[2 * y * side + 2 * x + 1],
                                          &from[(2 * y + 1) * side + 2 * x], &from[(2 * y + 1) * side + 2 * x + 1]};
            auto mean = [&](unsigned char game::Color::*channel) {
                int sum = 0;
                for (const game::Color* c : quad) sum += c->*channel;
                return static_cast<unsigned char>((sum + 2) / 4);
            };
            (*to)[y * half + x] =
                game::Color{mean(&game::Color::r), mean(&game::Color::g), mean(&game::Color::b), mean(&game::Color::a)};
        }
    }
}

}  // namespace tools
