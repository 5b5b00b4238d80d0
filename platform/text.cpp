// Text in the built-in font, and the frame-rate counter.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "font.h"
#include "internal.h"

namespace platform {

namespace {

FontImage font;
TextureSlot font_slot;

// White texels, lit ones opaque, so that the colour is the tint.
SDL_Surface* make_font_surface() {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, font.width, FONT_HEIGHT, 32, SDL_PIXELFORMAT_RGBA32);
    if (!surface) return nullptr;
    for (int y = 0; y < FONT_HEIGHT; ++y) {
        auto* row = static_cast<Uint8*>(surface->pixels) + static_cast<std::ptrdiff_t>(y) * surface->pitch;
        for (int x = 0; x < font.width; ++x) {
            Uint8 lit = font.lit[static_cast<std::size_t>(y) * font.width + x] ? 255 : 0;
            Uint8 texel[4] = {255, 255, 255, lit};
            std::memcpy(row + static_cast<std::ptrdiff_t>(x) * 4, texel, 4);
        }
    }
    return surface;
}

// One glyph: its cell of the font image, drawn size / 10 times enlarged.
void draw_glyph(GlyphCell glyph, Vector2 position, float scale, Color color) {
    ScreenRect quad = to_screen(position, static_cast<float>(glyph.width) * scale, FONT_HEIGHT * scale);
    if (!on_screen(quad)) return;
    Rectangle source{static_cast<float>(glyph.x), 0, static_cast<float>(glyph.width), FONT_HEIGHT};
    if (blit_cell(font_slot, source, quad, scale, color)) return;
    auto atlas_width = static_cast<float>(font.width);
    TexCoords tex{glyph.x / atlas_width, 0, (glyph.x + glyph.width) / atlas_width, 1};
    push_quad(font_slot.texture, quad, tex, color);
}

}  // namespace

bool load_font() {
    font = build_font_image();
    font_slot = TextureSlot{nullptr, make_font_surface(), font.width, FONT_HEIGHT};
    return font_slot.image && upload_texture(&font_slot);
}

// After the software renderer was made again.
bool remake_font() {
    return upload_texture(&font_slot);
}

void unload_font() {
    if (font_slot.texture) SDL_DestroyTexture(font_slot.texture);
    SDL_FreeSurface(font_slot.image);
    font_slot = TextureSlot{};
}

}  // namespace platform

void DrawText(const char* text, int x, int y, int font_size, Color color) {
    if (!platform::core.ready || !text) return;
    int size = std::max(font_size, platform::FONT_HEIGHT);
    float scale = static_cast<float>(size) / platform::FONT_HEIGHT;
    int spacing = size / platform::FONT_HEIGHT;
    float pen = static_cast<float>(x);
    for (const char* c = text; *c != '\0'; ++c) {
        // Continuation bytes of a UTF-8 character: draw one '?' per character.
        if ((static_cast<unsigned char>(*c) & 0xC0) == 0x80) continue;
        platform::GlyphCell glyph = platform::glyph_cell(platform::font, *c);
        if (*c != ' ') platform::draw_glyph(glyph, Vector2{pen, static_cast<float>(y)}, scale, color);
        pen += static_cast<float>(glyph.width) * scale + static_cast<float>(spacing);
    }
}

// raylib's size and colour bands.
void DrawFPS(int x, int y) {
    int fps = platform::current_fps();
    Color color = fps < 15 ? RED : fps < 30 ? ORANGE : LIME;
    char text[32];
    std::snprintf(text, sizeof text, "%2i FPS", fps);
    DrawText(text, x, y, 20, color);
}
