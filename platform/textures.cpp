// Textures and the quad batch: quads are transformed by the camera on the CPU,
// culled against the window, and gathered per texture into one
// SDL_RenderGeometry call; under the software renderer most are blitted from
// cell copies instead. A source reaching outside its image repeats it.
#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "config.h"
#include "internal.h"

namespace platform {

DrawCounts draw_counts;

namespace {

// raylib's number for the format of every texture loaded here.
constexpr int PIXELFORMAT_UNCOMPRESSED_R8G8B8A8 = 7;

// Quads of one texture waiting for a single SDL_RenderGeometry call. The
// vectors keep their capacity across frames.
struct Batch {
    SDL_Texture* texture = nullptr;
    int quads = 0;
    std::vector<SDL_Vertex> vertices;
    std::vector<int> indices;
};

Batch batch;
std::vector<TextureSlot> textures;  // texture id n lives at n - 1

const TextureSlot* find_texture(unsigned int id) {
    if (id == 0 || id > textures.size()) return nullptr;
    const TextureSlot& slot = textures[id - 1];
    return slot.texture ? &slot : nullptr;
}

void free_slot(TextureSlot* slot) {
    if (slot->image) free_cell_copies(slot->image);
    if (slot->texture) SDL_DestroyTexture(slot->texture);
    SDL_FreeSurface(slot->image);
    *slot = TextureSlot{};
}

bool inside_image(const TextureSlot& slot, Rectangle source) {
    return source.x >= 0 && source.y >= 0 && source.x + source.width <= static_cast<float>(slot.width) &&
           source.y + source.height <= static_cast<float>(slot.height);
}

// The texture coordinates of a texel rectangle lying inside the image.
TexCoords tex_coords(const TextureSlot& slot, float x, float y, float width, float height) {
    auto w = static_cast<float>(slot.width);
    auto h = static_cast<float>(slot.height);
    return TexCoords{x / w, y / h, (x + width) / w, (y + height) / h};
}

// One run of texels along an axis: from start in the image, drawn at offset
// into the destination.
struct Span {
    float start;
    float length;
    float offset;
};

// SDL's texture coordinates must stay within the image, so a source that
// crosses an image edge is cut there.
int wrap_spans(float from, float length, int size, Span* spans) {
    float start = std::fmod(from, static_cast<float>(size));
    if (start < 0) start += static_cast<float>(size);
    if (start >= static_cast<float>(size)) start = 0;
    int count = 0;
    float offset = 0;
    while (offset < length && count < MAX_REPEATS) {
        float run = std::min(length - offset, static_cast<float>(size) - start);
        spans[count++] = Span{start, run, offset};
        offset += run;
        start = 0;
    }
    return count;
}

// A source reaching outside the image, drawn piece by piece.
void draw_repeated(const TextureSlot& slot, Rectangle source, Vector2 position, Color tint) {
    Span columns[MAX_REPEATS];
    Span rows[MAX_REPEATS];
    int column_count = wrap_spans(source.x, source.width, slot.width, columns);
    int row_count = wrap_spans(source.y, source.height, slot.height, rows);
    for (int r = 0; r < row_count; ++r) {
        for (int c = 0; c < column_count; ++c) {
            const Span& col = columns[c];
            const Span& row = rows[r];
            ScreenRect piece =
                to_screen(Vector2{position.x + col.offset, position.y + row.offset}, col.length, row.length);
            if (!on_screen(piece)) continue;
            push_quad(slot.texture, piece, tex_coords(slot, col.start, row.start, col.length, row.length), tint);
        }
    }
}

}  // namespace

// From slot->image; under a GPU renderer the image is not needed afterwards.
bool upload_texture(TextureSlot* slot) {
    slot->texture = SDL_CreateTextureFromSurface(core.renderer, slot->image);
    if (!slot->texture) return false;
    SDL_SetTextureBlendMode(slot->texture, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(slot->texture, SDL_ScaleModeNearest);
    if (!core.surface) {
        SDL_FreeSurface(slot->image);
        slot->image = nullptr;
    }
    return true;
}

// After the software renderer was made again: its old textures went with it.
// Between frames, so the batch holds no quads.
bool remake_textures() {
    batch.texture = nullptr;
    bool made = true;
    for (TextureSlot& slot : textures) {
        if (!slot.texture) continue;
        made = upload_texture(&slot) && made;
    }
    return made;
}

void unload_textures() {
    for (TextureSlot& slot : textures) free_slot(&slot);
    textures.clear();
    batch = Batch{};
    draw_counts = DrawCounts{};
}

// The camera takes the corner; the zoom scales the size.
ScreenRect to_screen(Vector2 position, float width, float height) {
    const Transform& t = core.transform;
    float x = t.zoom * (position.x - t.target.x) + t.offset.x;
    float y = t.zoom * (position.y - t.target.y) + t.offset.y;
    return ScreenRect{x, y, x + t.zoom * width, y + t.zoom * height};
}

// Whether the quad may touch the window; a quad with NaN corners never does.
bool on_screen(const ScreenRect& quad) {
    return std::max(quad.x0, quad.x1) > 0 && std::max(quad.y0, quad.y1) > 0 &&
           std::min(quad.x0, quad.x1) < static_cast<float>(core.width) &&
           std::min(quad.y0, quad.y1) < static_cast<float>(core.height);
}

// A change of texture ends the batch.
void start_batch(SDL_Texture* texture) {
    if (texture != batch.texture) {
        flush_batch();
        batch.texture = texture;
    }
    ++batch.quads;
}

void push_quad(SDL_Texture* texture, const ScreenRect& quad, TexCoords tex, Color tint) {
    start_batch(texture);
    SDL_Color colour{tint.r, tint.g, tint.b, tint.a};
    const SDL_FPoint corners[4] = {{quad.x0, quad.y0}, {quad.x1, quad.y0}, {quad.x1, quad.y1}, {quad.x0, quad.y1}};
    const SDL_FPoint uv[4] = {{tex.u0, tex.v0}, {tex.u1, tex.v0}, {tex.u1, tex.v1}, {tex.u0, tex.v1}};
    int base = static_cast<int>(batch.vertices.size());
    for (int i = 0; i < 4; ++i) batch.vertices.push_back(SDL_Vertex{corners[i], colour, uv[i]});
    for (int i : {0, 1, 2, 0, 2, 3}) batch.indices.push_back(base + i);
}

// Hands the quads so far to the renderer, keeping the batch open.
void submit_vertices() {
    if (batch.vertices.empty()) return;
    SDL_RenderGeometry(core.renderer, batch.texture, batch.vertices.data(), static_cast<int>(batch.vertices.size()),
                       batch.indices.data(), static_cast<int>(batch.indices.size()));
    batch.vertices.clear();
    batch.indices.clear();
}

void flush_batch() {
    if (batch.quads == 0) return;
    submit_vertices();
    ++draw_counts.geometry_calls;
    batch.quads = 0;
}

}  // namespace platform

using platform::core;

Texture2D LoadTexture(const char* file_name) {
    const char* name = file_name ? file_name : "";
    if (!core.ready) {
        platform::warn("WARNING: TEXTURE: Failed to load \"%s\": no window is open", name);
        return Texture2D{};
    }
    SDL_Surface* loaded = IMG_Load(name);
    if (!loaded) {
        platform::warn("WARNING: TEXTURE: Failed to load \"%s\": %s", name, IMG_GetError());
        return Texture2D{};
    }
    platform::TextureSlot slot{nullptr, SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0), loaded->w,
                               loaded->h};
    SDL_FreeSurface(loaded);
    if (!slot.image || !platform::upload_texture(&slot)) {
        platform::warn("WARNING: TEXTURE: Failed to load \"%s\": %s", name, SDL_GetError());
        SDL_FreeSurface(slot.image);
        return Texture2D{};
    }

    std::vector<platform::TextureSlot>& textures = platform::textures;
    std::size_t index = 0;
    while (index < textures.size() && textures[index].texture) ++index;
    if (index == textures.size()) {
        textures.push_back(slot);
    } else {
        textures[index] = slot;
    }
    auto id = static_cast<unsigned int>(index + 1);
    return Texture2D{id, slot.width, slot.height, 1, platform::PIXELFORMAT_UNCOMPRESSED_R8G8B8A8};
}

void UnloadTexture(Texture2D texture) {
    if (!platform::find_texture(texture.id)) return;
    platform::TextureSlot& slot = platform::textures[texture.id - 1];
    if (platform::batch.texture == slot.texture) {
        platform::flush_batch();
        platform::batch.texture = nullptr;
    }
    platform::free_slot(&slot);
}

// raylib mirrors a source of negative width or height; the game never asks
// for that, and here such a source draws nothing.
void DrawTextureRec(Texture2D texture, Rectangle source, Vector2 position, Color tint) {
    const platform::TextureSlot* slot = platform::find_texture(texture.id);
    if (!slot) return;
    ++platform::draw_counts.quads_submitted;
    if (!std::isfinite(source.x) || !std::isfinite(source.y) || !std::isfinite(source.width) ||
        !std::isfinite(source.height) || !(source.width > 0) || !(source.height > 0)) {
        return;
    }
    platform::ScreenRect quad = platform::to_screen(position, source.width, source.height);
    if (!platform::on_screen(quad)) return;
    ++platform::draw_counts.quads_drawn;
    if (!platform::inside_image(*slot, source)) {
        platform::draw_repeated(*slot, source, position, tint);
        return;
    }
    if (platform::blit_cell(*slot, source, quad, 1, tint)) return;
    platform::TexCoords tex = platform::tex_coords(*slot, source.x, source.y, source.width, source.height);
    platform::push_quad(slot->texture, quad, tex, tint);
}
