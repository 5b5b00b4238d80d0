// The software renderer draws a scaled and tinted quad texel by texel, many
// times slower than SDL's plain blits. So a cell drawn at a whole zoom is kept
// tinted and enlarged, run-length encoded, and blitted straight onto the
// window's surface, which the renderer draws into too: opaque runs are
// copied, transparent ones skipped. A cell whose texels do not all come out
// wholly opaque or wholly transparent is left to the renderer, as the blend
// of a translucent texel is the renderer's own; so the picture is the same
// either way.
#include <SDL.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "config.h"
#include "internal.h"

namespace platform {

namespace {

// surface is null when the cell is the renderer's to draw.
struct CellCopy {
    const SDL_Surface* image = nullptr;
    SDL_Rect source{};
    Color tint{};
    int zoom = 0;
    SDL_Surface* surface = nullptr;
};

// Kept in place, so that making one never allocates.
std::array<CellCopy, MAX_CELL_COPIES> cell_copies;
std::size_t cell_copy_count = 0;

bool same_tint(Color a, Color b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// Every texel of a 32-bit surface wholly opaque or wholly transparent.
bool only_opaque_or_clear(const SDL_Surface* surface) {
    const Uint32 alpha = surface->format->Amask;
    for (int y = 0; y < surface->h; ++y) {
        const auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(surface->pixels) +
                                                          static_cast<std::ptrdiff_t>(y) * surface->pitch);
        for (int x = 0; x < surface->w; ++x) {
            Uint32 a = row[x] & alpha;
            if (a != 0 && a != alpha) return false;
        }
    }
    return true;
}

// The cell tinted and enlarged by SDL's own scaling blitter, so each texel
// gets exactly the colour the renderer's tinted blend would give it.
SDL_Surface* make_cell_copy(SDL_Surface* image, SDL_Rect source, Color tint, int zoom) {
    SDL_Surface* copy =
        SDL_CreateRGBSurfaceWithFormat(0, source.w * zoom, source.h * zoom, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!copy) return nullptr;
    SDL_SetSurfaceBlendMode(image, SDL_BLENDMODE_NONE);
    SDL_SetSurfaceColorMod(image, tint.r, tint.g, tint.b);
    SDL_SetSurfaceAlphaMod(image, tint.a);
    if (SDL_BlitScaled(image, &source, copy, nullptr) != 0 || !only_opaque_or_clear(copy)) {
        SDL_FreeSurface(copy);
        return nullptr;
    }
    SDL_SetSurfaceBlendMode(copy, SDL_BLENDMODE_BLEND);
    SDL_SetSurfaceRLE(copy, 1);
    return copy;
}

// The copy of the cell for this tint and zoom, made on first use.
SDL_Surface* find_cell_copy(SDL_Surface* image, SDL_Rect source, Color tint, int zoom) {
    for (std::size_t i = 0; i < cell_copy_count; ++i) {
        const CellCopy& c = cell_copies[i];
        if (c.image == image && c.zoom == zoom && same_tint(c.tint, tint) && SDL_RectEquals(&c.source, &source)) {
            return c.surface;
        }
    }
    if (cell_copy_count == MAX_CELL_COPIES) return nullptr;
    SDL_Surface* surface = make_cell_copy(image, source, tint, zoom);
    cell_copies[cell_copy_count++] = CellCopy{image, source, tint, zoom, surface};
    return surface;
}

bool whole(float v) {
    return std::isfinite(v) && v == std::floor(v);
}

}  // namespace

// Draws the quad, the source enlarged by scale under the current camera, from
// a cell copy when one can stand in for the renderer: the software renderer,
// a whole zoom, a source of whole texels, a quad on whole pixels.
bool blit_cell(const TextureSlot& slot, Rectangle source, const ScreenRect& quad, float scale, Color tint) {
    if (!core.surface || !slot.image || core.surface->format->BytesPerPixel != 4) return false;
    float zoom = core.transform.zoom * scale;
    if (!(zoom >= 1) || !whole(zoom) || !whole(source.x) || !whole(source.y) || !whole(source.width) ||
        !whole(source.height) || !whole(quad.x0) || !whole(quad.y0) || source.width < 1 || source.height < 1 ||
        std::max(source.width, source.height) * zoom > MAX_CELL_COPY_SIDE) {
        return false;
    }
    SDL_Rect cell{static_cast<int>(source.x), static_cast<int>(source.y), static_cast<int>(source.width),
                  static_cast<int>(source.height)};
    SDL_Surface* copy = find_cell_copy(slot.image, cell, tint, static_cast<int>(zoom));
    if (!copy) return false;
    start_batch(slot.texture);
    // Whatever was drawn before this quad reaches the surface first.
    submit_vertices();
    SDL_RenderFlush(core.renderer);
    SDL_Rect place{static_cast<int>(quad.x0), static_cast<int>(quad.y0), copy->w, copy->h};
    SDL_BlitSurface(copy, nullptr, core.surface, &place);
    return true;
}

// Those made from one image, or all of them.
void free_cell_copies(const SDL_Surface* image) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < cell_copy_count; ++i) {
        CellCopy& c = cell_copies[i];
        if (image && c.image != image) {
            cell_copies[kept++] = c;
        } else {
            SDL_FreeSurface(c.surface);
        }
    }
    cell_copy_count = kept;
}

}  // namespace platform
