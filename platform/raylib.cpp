// The raylib calls of the game on SDL2: one window and renderer, a quad batch
// that the CPU transforms and culls (with ready-tinted cell copies blitted
// directly under the software renderer), the keyboard sampled once a frame
// inside EndDrawing, and a frame clock that holds the target rate.
#include "raylib.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <numbers>
#include <vector>

#include "font.h"
#include "raylib_test.h"

namespace {

constexpr int KEY_COUNT = 512;
constexpr int FPS_SAMPLES = 30;
constexpr int PIXELFORMAT_UNCOMPRESSED_R8G8B8A8 = 7;
// A source this many times the image's size is cut off there rather than
// drawn as thousands of repeats.
constexpr int MAX_REPEATS = 64;
// Bounds on the cell copies of the software renderer: at most 256 of them
// (the tiles of a world and the glyphs of a few colours of text), of at most
// 128 x 128 pixels each, 16 MB in all.
constexpr std::size_t MAX_CELL_COPIES = 256;
constexpr int MAX_CELL_COPY_SIDE = 128;

// The image stays in memory beside its texture, for the cell copies.
struct TextureSlot {
    SDL_Texture* texture = nullptr;
    SDL_Surface* image = nullptr;
    int width = 0;
    int height = 0;
};

// The software renderer draws a scaled and tinted quad texel by texel, many
// times slower than SDL's plain blits. So there a cell drawn at a whole zoom
// is kept tinted and enlarged, run-length encoded, and blitted straight onto
// the window's surface: opaque runs are copied, transparent ones skipped. A
// cell whose texels do not all come out wholly opaque or wholly transparent
// is left to the renderer (surface null), as the blend of a translucent texel
// is the renderer's own; so the picture is the same either way.
struct CellCopy {
    SDL_Texture* texture = nullptr;
    SDL_Rect source{};
    Color tint{};
    int zoom = 0;
    SDL_Surface* surface = nullptr;
};

// A key's level follows the events; went_down remembers a press until the
// next sample, so a tap shorter than a frame is still seen.
struct Keyboard {
    bool held[KEY_COUNT] = {};
    bool went_down[KEY_COUNT] = {};
    bool down[KEY_COUNT] = {};
    bool pressed[KEY_COUNT] = {};
};

// The part of the current coordinates that the window shows, as an
// axis-aligned box, widened by a pixel so that rounding never drops a visible
// quad.
struct ViewBox {
    float x0 = -INFINITY;
    float y0 = -INFINITY;
    float x1 = INFINITY;
    float y1 = INFINITY;
};

// screen = matrix * (world - target) + offset; the identity outside Mode2D.
struct Transform {
    float m00 = 1, m01 = 0;
    float m10 = 0, m11 = 1;
    Vector2 target{0, 0};
    Vector2 offset{0, 0};
    ViewBox view;
};

// Quads of one texture waiting for a single SDL_RenderGeometry call, apart
// from those blitted from cell copies at once. The vectors keep their
// capacity across frames.
struct Batch {
    SDL_Texture* texture = nullptr;
    int quads = 0;
    std::vector<SDL_Vertex> vertices;
    std::vector<int> indices;
};

using Clock = std::chrono::steady_clock;

struct FrameClock {
    Clock::time_point input_polled;
    Clock::time_point draw_began;
    raylib_test::FrameTimes last;
};

struct Platform {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    bool ready = false;
    bool should_close = false;
    bool resized = false;
    int width = 0;
    int height = 0;
    unsigned int config_flags = 0;

    Uint64 ticks_per_frame = 0;  // 0: no frame-rate target
    Uint64 frame_start = 0;
    float frame_time = 0;
    float fps_samples[FPS_SAMPLES] = {};
    int fps_sample_count = 0;
    int fps_next_sample = 0;

    Keyboard keys;
    Transform transform;
    Batch batch;
    std::vector<TextureSlot> textures;  // texture id n lives at n - 1
    bool software = false;              // the renderer draws into the window's surface
    // Kept in place, so that making one never allocates and the surfaces stay
    // reachable until the process ends.
    std::array<CellCopy, MAX_CELL_COPIES> cell_copies;
    std::size_t cell_copy_count = 0;
    TextureSlot font_slot;
    platform::FontImage font;

    raylib_test::FrameHook frame_hook = nullptr;
    bool scripted = false;
    long long end_after_frames = -1;
    long long frames_drawn = 0;  // wide enough never to overflow
    float fixed_frame_time = 0;
    raylib_test::FrameStats stats;
    raylib_test::FrameStats last_stats;
    FrameClock clock;
};

Platform state;

void warn(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

// Keys by position, as raylib reads them, so W A S D stay put on any layout.
int raylib_key(SDL_Scancode code) {
    if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z) return KEY_A + (code - SDL_SCANCODE_A);
    if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_9) return KEY_ONE + (code - SDL_SCANCODE_1);
    switch (code) {
        case SDL_SCANCODE_0: return '0';
        case SDL_SCANCODE_SPACE: return ' ';
        case SDL_SCANCODE_ESCAPE: return KEY_ESCAPE;
        case SDL_SCANCODE_RETURN: return 257;     // raylib's KEY_ENTER
        case SDL_SCANCODE_TAB: return 258;        // KEY_TAB
        case SDL_SCANCODE_BACKSPACE: return 259;  // KEY_BACKSPACE
        case SDL_SCANCODE_RIGHT: return KEY_RIGHT;
        case SDL_SCANCODE_LEFT: return KEY_LEFT;
        case SDL_SCANCODE_DOWN: return KEY_DOWN;
        case SDL_SCANCODE_UP: return KEY_UP;
        default: return 0;
    }
}

bool valid_key(int key) {
    return key > 0 && key < KEY_COUNT;
}

void key_went_down(int key) {
    if (!valid_key(key)) return;
    if (!state.keys.held[key]) state.keys.went_down[key] = true;
    state.keys.held[key] = true;
}

void key_went_up(int key) {
    if (valid_key(key)) state.keys.held[key] = false;
}

// The first scripted key drops whatever the real keyboard left behind.
void start_scripting() {
    if (state.scripted) return;
    state.scripted = true;
    std::fill(std::begin(state.keys.held), std::end(state.keys.held), false);
    std::fill(std::begin(state.keys.went_down), std::end(state.keys.went_down), false);
}

void sample_keys() {
    Keyboard& k = state.keys;
    for (int key = 0; key < KEY_COUNT; ++key) {
        k.down[key] = k.held[key] || k.went_down[key];
        k.pressed[key] = k.went_down[key];
        k.went_down[key] = false;
    }
    if (k.pressed[KEY_ESCAPE]) state.should_close = true;
}

void handle_event(const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT:
            state.should_close = true;
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) state.should_close = true;
            if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                state.resized = true;
                state.width = event.window.data1;
                state.height = event.window.data2;
            }
            break;
        case SDL_KEYDOWN:
            // The OS's key repeat is no new press.
            if (!state.scripted && !event.key.repeat) key_went_down(raylib_key(event.key.keysym.scancode));
            break;
        case SDL_KEYUP:
            if (!state.scripted) key_went_up(raylib_key(event.key.keysym.scancode));
            break;
        default:
            break;
    }
}

void poll_input() {
    state.resized = false;
    SDL_Event event;
    while (SDL_PollEvent(&event)) handle_event(event);
    sample_keys();
}

// SDL_Delay sleeps in whole milliseconds and may oversleep, so it covers the
// bulk and a short spin hits the deadline.
Uint64 wait_until(Uint64 deadline) {
    Uint64 spin = SDL_GetPerformanceFrequency() / 1000;
    Uint64 now = SDL_GetPerformanceCounter();
    if (now + spin < deadline) {
        SDL_Delay(static_cast<Uint32>((deadline - spin - now) * 1000 / SDL_GetPerformanceFrequency()));
    }
    while ((now = SDL_GetPerformanceCounter()) < deadline) {
    }
    return now;
}

void finish_frame_clock() {
    Uint64 now = SDL_GetPerformanceCounter();
    if (state.fixed_frame_time > 0) {
        state.frame_time = state.fixed_frame_time;
    } else {
        if (state.ticks_per_frame > 0) now = wait_until(state.frame_start + state.ticks_per_frame);
        state.frame_time = static_cast<float>(static_cast<double>(now - state.frame_start) /
                                              static_cast<double>(SDL_GetPerformanceFrequency()));
    }
    state.frame_start = now;
    state.fps_samples[state.fps_next_sample] = state.frame_time;
    state.fps_next_sample = (state.fps_next_sample + 1) % FPS_SAMPLES;
    state.fps_sample_count = std::min(state.fps_sample_count + 1, FPS_SAMPLES);
}

int current_fps() {
    float total = 0;
    for (int i = 0; i < state.fps_sample_count; ++i) total += state.fps_samples[i];
    if (total <= 0) return 0;
    double rate = state.fps_sample_count / static_cast<double>(total);
    return static_cast<int>(std::lround(std::min(rate, 1e6)));
}

void draw_vertices() {
    Batch& b = state.batch;
    if (b.vertices.empty()) return;
    SDL_RenderGeometry(state.renderer, b.texture, b.vertices.data(), static_cast<int>(b.vertices.size()),
                       b.indices.data(), static_cast<int>(b.indices.size()));
    b.vertices.clear();
    b.indices.clear();
}

void flush() {
    Batch& b = state.batch;
    if (b.quads == 0) return;
    draw_vertices();
    ++state.stats.geometry_calls;
    b.quads = 0;
}

void start_batch(SDL_Texture* texture) {
    Batch& b = state.batch;
    if (texture != b.texture) {
        flush();
        b.texture = texture;
    }
    ++b.quads;
}

// A quad's corners on screen, clockwise from its top-left one.
struct Quad {
    SDL_FPoint corners[4];
};

// Texture coordinates of a quad's top-left and bottom-right corners.
struct TexCoords {
    float u0, v0, u1, v1;
};

// The quad with top-left corner at position and the given size in current
// coordinates: the corner goes through the camera, the two edges through its
// rotation and zoom.
Quad to_screen(Vector2 position, float width, float height) {
    const Transform& t = state.transform;
    float dx = position.x - t.target.x;
    float dy = position.y - t.target.y;
    SDL_FPoint p{t.m00 * dx + t.m01 * dy + t.offset.x, t.m10 * dx + t.m11 * dy + t.offset.y};
    SDL_FPoint across{t.m00 * width, t.m10 * width};
    SDL_FPoint down{t.m01 * height, t.m11 * height};
    return Quad{{p,
                 {p.x + across.x, p.y + across.y},
                 {p.x + across.x + down.x, p.y + across.y + down.y},
                 {p.x + down.x, p.y + down.y}}};
}

// By value, so that the hot culling test stays in registers.
float min4(float a, float b, float c, float d) {
    float ab = a < b ? a : b;
    float cd = c < d ? c : d;
    return ab < cd ? ab : cd;
}

float max4(float a, float b, float c, float d) {
    float ab = a > b ? a : b;
    float cd = c > d ? c : d;
    return ab > cd ? ab : cd;
}

// Whether the quad may touch the window; a quad with NaN corners never does.
bool on_screen(const Quad& quad) {
    const SDL_FPoint* c = quad.corners;
    return max4(c[0].x, c[1].x, c[2].x, c[3].x) > 0 && max4(c[0].y, c[1].y, c[2].y, c[3].y) > 0 &&
           min4(c[0].x, c[1].x, c[2].x, c[3].x) < static_cast<float>(state.width) &&
           min4(c[0].y, c[1].y, c[2].y, c[3].y) < static_cast<float>(state.height);
}

// A camera's transform, with the box it sees: the window's corners taken back
// through the inverse, (R^T / zoom) (screen - offset) + target.
Transform camera_transform(Vector2 offset, Vector2 target, float rotation, float zoom) {
    float radians = rotation * static_cast<float>(std::numbers::pi / 180.0);
    float c = std::cos(radians);
    float s = std::sin(radians);
    Transform t{zoom * c, -zoom * s, zoom * s, zoom * c, target, offset, ViewBox{}};
    if (zoom == 0) return t;  // everything lands on one point: leave culling to the screen test
    float xs[4];
    float ys[4];
    const SDL_FPoint window[4] = {{-1, -1},
                                  {static_cast<float>(state.width) + 1, -1},
                                  {static_cast<float>(state.width) + 1, static_cast<float>(state.height) + 1},
                                  {-1, static_cast<float>(state.height) + 1}};
    for (int i = 0; i < 4; ++i) {
        float dx = window[i].x - offset.x;
        float dy = window[i].y - offset.y;
        xs[i] = (c * dx + s * dy) / zoom + target.x;
        ys[i] = (c * dy - s * dx) / zoom + target.y;
    }
    t.view = ViewBox{min4(xs[0], xs[1], xs[2], xs[3]), min4(ys[0], ys[1], ys[2], ys[3]),
                     max4(xs[0], xs[1], xs[2], xs[3]), max4(ys[0], ys[1], ys[2], ys[3])};
    return t;
}

Transform screen_transform() {
    return camera_transform(Vector2{0, 0}, Vector2{0, 0}, 0, 1);
}

// A cheap first test in current coordinates that spares most quads of a large
// world the transform; a NaN view lets everything through to the screen test.
bool in_view(Vector2 position, float width, float height) {
    const ViewBox& v = state.transform.view;
    return !(position.x > v.x1 || position.y > v.y1 || position.x + width < v.x0 || position.y + height < v.y0);
}

void push_quad(SDL_Texture* texture, const Quad& quad, TexCoords tex, Color tint) {
    start_batch(texture);
    Batch& b = state.batch;
    SDL_Color colour{tint.r, tint.g, tint.b, tint.a};
    const SDL_FPoint uv[4] = {{tex.u0, tex.v0}, {tex.u1, tex.v0}, {tex.u1, tex.v1}, {tex.u0, tex.v1}};
    int base = static_cast<int>(b.vertices.size());
    for (int i = 0; i < 4; ++i) b.vertices.push_back(SDL_Vertex{quad.corners[i], colour, uv[i]});
    for (int i : {0, 1, 2, 0, 2, 3}) b.indices.push_back(base + i);
}

// The texture coordinates of a texel rectangle lying inside the image.
TexCoords tex_coords(const TextureSlot& slot, float x, float y, float width, float height, bool flip_x,
                     bool flip_y) {
    auto w = static_cast<float>(slot.width);
    auto h = static_cast<float>(slot.height);
    TexCoords tex{x / w, y / h, (x + width) / w, (y + height) / h};
    if (flip_x) std::swap(tex.u0, tex.u1);
    if (flip_y) std::swap(tex.v0, tex.v1);
    return tex;
}

// One run of texels along an axis: from start in the image, drawn at offset
// into the destination.
struct Span {
    float start;
    float length;
    float offset;
};

// The texture repeats outside its image, but SDL's texture coordinates must
// stay within it, so a source that crosses an image edge is cut there.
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
void draw_repeated(const TextureSlot& slot, Rectangle source, Vector2 position, bool flip_x, bool flip_y,
                   Color tint) {
    Span columns[MAX_REPEATS];
    Span rows[MAX_REPEATS];
    int column_count = wrap_spans(source.x, source.width, slot.width, columns);
    int row_count = wrap_spans(source.y, source.height, slot.height, rows);
    for (int r = 0; r < row_count; ++r) {
        const Span& row = rows[r];
        float y = position.y + (flip_y ? source.height - row.offset - row.length : row.offset);
        for (int c = 0; c < column_count; ++c) {
            const Span& col = columns[c];
            float x = position.x + (flip_x ? source.width - col.offset - col.length : col.offset);
            Quad piece = to_screen(Vector2{x, y}, col.length, row.length);
            if (!on_screen(piece)) continue;
            TexCoords tex = tex_coords(slot, col.start, row.start, col.length, row.length, flip_x, flip_y);
            push_quad(slot.texture, piece, tex, tint);
        }
    }
}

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
SDL_Surface* make_cell_copy(const TextureSlot& slot, SDL_Rect source, Color tint, int zoom) {
    SDL_Surface* copy =
        SDL_CreateRGBSurfaceWithFormat(0, source.w * zoom, source.h * zoom, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!copy) return nullptr;
    SDL_SetSurfaceBlendMode(slot.image, SDL_BLENDMODE_NONE);
    SDL_SetSurfaceColorMod(slot.image, tint.r, tint.g, tint.b);
    SDL_SetSurfaceAlphaMod(slot.image, tint.a);
    if (SDL_BlitScaled(slot.image, &source, copy, nullptr) != 0 || !only_opaque_or_clear(copy)) {
        SDL_FreeSurface(copy);
        return nullptr;
    }
    SDL_SetSurfaceBlendMode(copy, SDL_BLENDMODE_BLEND);
    SDL_SetSurfaceRLE(copy, 1);
    return copy;
}

// The copy of the cell for this tint and zoom, made on first use; null when
// the cell is the renderer's to draw.
SDL_Surface* find_cell_copy(const TextureSlot& slot, SDL_Rect source, Color tint, int zoom) {
    for (std::size_t i = 0; i < state.cell_copy_count; ++i) {
        const CellCopy& c = state.cell_copies[i];
        if (c.texture == slot.texture && c.zoom == zoom && same_tint(c.tint, tint) && SDL_RectEquals(&c.source, &source)) {
            return c.surface;
        }
    }
    if (state.cell_copy_count == MAX_CELL_COPIES) return nullptr;
    SDL_Surface* surface = make_cell_copy(slot, source, tint, zoom);
    state.cell_copies[state.cell_copy_count++] = CellCopy{slot.texture, source, tint, zoom, surface};
    return surface;
}

// Those of one texture, or all of them.
void free_cell_copies(SDL_Texture* texture) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < state.cell_copy_count; ++i) {
        CellCopy& c = state.cell_copies[i];
        if (texture && c.texture != texture) {
            state.cell_copies[kept++] = c;
        } else {
            SDL_FreeSurface(c.surface);
        }
    }
    state.cell_copy_count = kept;
}

bool whole(float v) {
    return std::isfinite(v) && v == std::floor(v);
}

// Draws the quad, the source enlarged by scale under the current camera, from
// a cell copy when one can stand in for the renderer: the software renderer,
// no rotation, a whole zoom, a source of whole texels, a quad on whole pixels.
bool blit_cell_copy(const TextureSlot& slot, Rectangle source, const Quad& quad, float scale, Color tint) {
    const Transform& t = state.transform;
    if (!state.software || !slot.image || t.m01 != 0 || t.m10 != 0 || t.m00 != t.m11) return false;
    float zoom = t.m00 * scale;
    SDL_FPoint corner = quad.corners[0];
    if (!(zoom >= 1) || !whole(zoom) || !whole(source.x) || !whole(source.y) || !whole(source.width) ||
        !whole(source.height) || !whole(corner.x) || !whole(corner.y) || source.width < 1 || source.height < 1 ||
        std::max(source.width, source.height) * zoom > MAX_CELL_COPY_SIDE) {
        return false;
    }
    SDL_Rect cell{static_cast<int>(source.x), static_cast<int>(source.y), static_cast<int>(source.width),
                  static_cast<int>(source.height)};
    SDL_Surface* copy = find_cell_copy(slot, cell, tint, static_cast<int>(zoom));
    SDL_Surface* target = copy ? SDL_GetWindowSurface(state.window) : nullptr;
    if (!target || target->format->BytesPerPixel != 4) return false;
    start_batch(slot.texture);
    // Whatever was drawn before this quad reaches the surface first.
    draw_vertices();
    SDL_RenderFlush(state.renderer);
    SDL_Rect place{static_cast<int>(corner.x), static_cast<int>(corner.y), copy->w, copy->h};
    SDL_BlitSurface(copy, nullptr, target, &place);
    return true;
}

const TextureSlot* find_texture(unsigned int id) {
    if (id == 0 || id > state.textures.size()) return nullptr;
    const TextureSlot& slot = state.textures[id - 1];
    return slot.texture ? &slot : nullptr;
}

Uint32 renderer_flags() {
    Uint32 flags = 0;
    const char* driver = SDL_GetCurrentVideoDriver();
    // The dummy driver has no GPU; a renderer named in SDL_RENDER_DRIVER still wins.
    if (driver && std::strcmp(driver, "dummy") == 0 && !SDL_GetHint(SDL_HINT_RENDER_DRIVER)) {
        flags |= SDL_RENDERER_SOFTWARE;
    }
    if (state.config_flags & FLAG_VSYNC_HINT) flags |= SDL_RENDERER_PRESENTVSYNC;
    return flags;
}

TextureSlot create_font_slot() {
    const platform::FontImage& font = state.font;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, font.width, platform::FONT_HEIGHT, 32,
                                                          SDL_PIXELFORMAT_RGBA32);
    if (!surface) return TextureSlot{};
    for (int y = 0; y < platform::FONT_HEIGHT; ++y) {
        auto* row = static_cast<Uint8*>(surface->pixels) + static_cast<std::ptrdiff_t>(y) * surface->pitch;
        for (int x = 0; x < font.width; ++x) {
            Uint8 lit = font.lit[static_cast<std::size_t>(y) * font.width + x] ? 255 : 0;
            Uint8 texel[4] = {255, 255, 255, lit};
            std::memcpy(row + static_cast<std::ptrdiff_t>(x) * 4, texel, 4);
        }
    }
    SDL_Texture* texture = SDL_CreateTextureFromSurface(state.renderer, surface);
    if (!texture) {
        SDL_FreeSurface(surface);
        return TextureSlot{};
    }
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest);
    if (!state.software) {
        SDL_FreeSurface(surface);
        surface = nullptr;
    }
    return TextureSlot{texture, surface, font.width, platform::FONT_HEIGHT};
}

// Without a display SDL falls back to windows nobody can see. A game that
// cannot be seen counts as having no window, unless such a driver was asked
// for by name (as the tests do with the dummy driver).
bool display_available() {
    return SDL_getenv("SDL_VIDEODRIVER") || SDL_getenv("DISPLAY") || SDL_getenv("WAYLAND_DISPLAY");
}

bool chosen_driver_shows_windows() {
    const char* driver = SDL_GetCurrentVideoDriver();
    bool invisible = driver && (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0);
    return !invisible || SDL_getenv("SDL_VIDEODRIVER");
}

void close_window() {
    free_cell_copies(nullptr);
    for (TextureSlot& slot : state.textures) {
        if (slot.texture) SDL_DestroyTexture(slot.texture);
        SDL_FreeSurface(slot.image);
    }
    if (state.font_slot.texture) SDL_DestroyTexture(state.font_slot.texture);
    SDL_FreeSurface(state.font_slot.image);
    if (state.renderer) SDL_DestroyRenderer(state.renderer);
    if (state.window) SDL_DestroyWindow(state.window);
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_Quit();
}

}  // namespace

void InitWindow(int width, int height, const char* title) {
    if (state.window || !display_available()) return;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        warn("WARNING: SYSTEM: Failed to initialise video: %s", SDL_GetError());
        return;
    }
    if (!chosen_driver_shows_windows()) {
        SDL_Quit();
        return;
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    state.window = SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                    height, SDL_WINDOW_SHOWN);
    if (state.window) state.renderer = SDL_CreateRenderer(state.window, -1, renderer_flags());
    if (state.renderer) {
        SDL_RendererInfo info;
        state.software = SDL_GetRendererInfo(state.renderer, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE);
        state.font = platform::build_font_image();
        state.font_slot = create_font_slot();
    }
    if (!state.font_slot.texture) {
        warn("WARNING: SYSTEM: Failed to open a window: %s", SDL_GetError());
        close_window();
        state.window = nullptr;
        state.renderer = nullptr;
        return;
    }
    SDL_GetWindowSize(state.window, &state.width, &state.height);
    state.frame_start = SDL_GetPerformanceCounter();
    state.clock.input_polled = Clock::now();
    state.ready = true;
}

bool IsWindowReady(void) {
    return state.ready;
}

bool WindowShouldClose(void) {
    if (!state.ready) return true;
    if (state.end_after_frames >= 0 && state.frames_drawn >= state.end_after_frames) return true;
    return state.should_close;
}

bool IsWindowResized(void) {
    return state.resized;
}

int GetScreenWidth(void) {
    return state.width;
}

int GetScreenHeight(void) {
    return state.height;
}

// Flags only take effect when the window opens; later they are just recorded.
void SetConfigFlags(unsigned int flags) {
    state.config_flags |= flags;
}

void SetTargetFPS(int fps) {
    state.ticks_per_frame = fps > 0 ? SDL_GetPerformanceFrequency() / static_cast<Uint64>(fps) : 0;
}

float GetFrameTime(void) {
    return state.frame_time;
}

bool IsKeyDown(int key) {
    return valid_key(key) && state.keys.down[key];
}

bool IsKeyPressed(int key) {
    return valid_key(key) && state.keys.pressed[key];
}

void BeginDrawing(void) {
    state.clock.draw_began = Clock::now();
    state.transform = screen_transform();
}

// Present, hold the frame rate, then read the input the next frame acts on.
void EndDrawing(void) {
    if (!state.ready) return;
    flush();
    state.last_stats = state.stats;
    state.stats = raylib_test::FrameStats{};
    long long frame = state.frames_drawn++;
    Clock::time_point hook_began = Clock::now();
    if (state.frame_hook) state.frame_hook(static_cast<int>(frame));
    Clock::duration hook = Clock::now() - hook_began;
    SDL_RenderPresent(state.renderer);
    Clock::time_point presented = Clock::now();
    Clock::duration update = state.clock.draw_began - state.clock.input_polled;
    Clock::duration draw = presented - state.clock.draw_began - hook;
    state.clock.last = {std::chrono::duration<double>(update).count(),
                        std::chrono::duration<double>(draw).count(), presented};
    finish_frame_clock();
    poll_input();
    state.clock.input_polled = Clock::now();
}

void ClearBackground(Color color) {
    if (!state.ready) return;
    flush();
    SDL_SetRenderDrawColor(state.renderer, color.r, color.g, color.b, color.a);
    SDL_RenderClear(state.renderer);
}

// Quads are transformed on the CPU as they are added, so a camera change
// needs no flush.
void BeginMode2D(Camera2D camera) {
    state.transform = camera_transform(camera.offset, camera.target, camera.rotation, camera.zoom);
}

void EndMode2D(void) {
    state.transform = screen_transform();
}

Texture2D LoadTexture(const char* file_name) {
    const char* name = file_name ? file_name : "";
    if (!state.ready) {
        warn("WARNING: TEXTURE: Failed to load \"%s\": no window is open", name);
        return Texture2D{};
    }
    SDL_Surface* loaded = IMG_Load(name);
    if (!loaded) {
        warn("WARNING: TEXTURE: Failed to load \"%s\": %s", name, IMG_GetError());
        return Texture2D{};
    }
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(loaded);
    SDL_Texture* texture = rgba ? SDL_CreateTextureFromSurface(state.renderer, rgba) : nullptr;
    if (!texture) {
        warn("WARNING: TEXTURE: Failed to load \"%s\": %s", name, SDL_GetError());
        SDL_FreeSurface(rgba);
        return Texture2D{};
    }
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest);
    TextureSlot slot{texture, state.software ? rgba : nullptr, rgba->w, rgba->h};
    if (!state.software) SDL_FreeSurface(rgba);

    std::size_t index = 0;
    while (index < state.textures.size() && state.textures[index].texture) ++index;
    if (index == state.textures.size()) {
        state.textures.push_back(slot);
    } else {
        state.textures[index] = slot;
    }
    auto id = static_cast<unsigned int>(index + 1);
    return Texture2D{id, slot.width, slot.height, 1, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8};
}

void UnloadTexture(Texture2D texture) {
    const TextureSlot* found = find_texture(texture.id);
    if (!found) return;
    TextureSlot& slot = state.textures[texture.id - 1];
    if (state.batch.texture == slot.texture) {
        flush();
        state.batch.texture = nullptr;
    }
    free_cell_copies(slot.texture);
    SDL_DestroyTexture(slot.texture);
    SDL_FreeSurface(slot.image);
    slot = TextureSlot{};
}

// A negative source width or height mirrors the drawing on that axis.
void DrawTextureRec(Texture2D texture, Rectangle source, Vector2 position, Color tint) {
    const TextureSlot* slot = find_texture(texture.id);
    if (!slot) return;
    ++state.stats.quads_submitted;
    if (!std::isfinite(source.x) || !std::isfinite(source.y) || !std::isfinite(source.width) ||
        !std::isfinite(source.height)) {
        return;
    }
    bool flip_x = source.width < 0;
    bool flip_y = source.height < 0;
    source.width = std::fabs(source.width);
    source.height = std::fabs(source.height);
    if (!in_view(position, source.width, source.height)) return;
    Quad quad = to_screen(position, source.width, source.height);
    if (!on_screen(quad)) return;
    ++state.stats.quads_drawn;
    bool inside = source.x >= 0 && source.y >= 0 && source.x + source.width <= static_cast<float>(slot->width) &&
                  source.y + source.height <= static_cast<float>(slot->height);
    if (!inside) {
        draw_repeated(*slot, source, position, flip_x, flip_y, tint);
        return;
    }
    if (!flip_x && !flip_y && blit_cell_copy(*slot, source, quad, 1, tint)) return;
    TexCoords tex = tex_coords(*slot, source.x, source.y, source.width, source.height, flip_x, flip_y);
    push_quad(slot->texture, quad, tex, tint);
}

void DrawText(const char* text, int x, int y, int font_size, Color color) {
    if (!state.ready || !text) return;
    int size = std::max(font_size, platform::FONT_HEIGHT);
    float scale = static_cast<float>(size) / platform::FONT_HEIGHT;
    int spacing = size / platform::FONT_HEIGHT;
    auto atlas_width = static_cast<float>(state.font.width);
    float pen = static_cast<float>(x);
    for (const char* c = text; *c != '\0'; ++c) {
        // Continuation bytes of a UTF-8 character: draw one '?' per character.
        if ((static_cast<unsigned char>(*c) & 0xC0) == 0x80) continue;
        platform::GlyphCell glyph = platform::glyph_cell(state.font, *c);
        TexCoords tex{glyph.x / atlas_width, 0, (glyph.x + glyph.width) / atlas_width, 1};
        float width = static_cast<float>(glyph.width) * scale;
        Quad quad = to_screen(Vector2{pen, static_cast<float>(y)}, width, platform::FONT_HEIGHT * scale);
        Rectangle source{static_cast<float>(glyph.x), 0, static_cast<float>(glyph.width), platform::FONT_HEIGHT};
        if (on_screen(quad) && !blit_cell_copy(state.font_slot, source, quad, scale, color)) {
            push_quad(state.font_slot.texture, quad, tex, color);
        }
        pen += width + static_cast<float>(spacing);
    }
}

void DrawFPS(int x, int y) {
    int fps = current_fps();
    Color color = fps < 15 ? RED : fps < 30 ? ORANGE : LIME;
    char text[32];
    std::snprintf(text, sizeof text, "%2i FPS", fps);
    DrawText(text, x, y, 20, color);
}

namespace raylib_test {

std::uint32_t Pixels::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    const std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void reset() {
    close_window();
    state = Platform{};
}

void set_frame_hook(FrameHook hook) {
    state.frame_hook = hook;
}

void set_key_down(int key, bool down) {
    start_scripting();
    if (down) {
        key_went_down(key);
    } else {
        key_went_up(key);
    }
}

void tap_key(int key) {
    start_scripting();
    if (!valid_key(key)) return;
    state.keys.went_down[key] = true;
    state.keys.held[key] = false;
}

void end_after_frames(int frames) {
    state.end_after_frames = frames;
}

void set_fixed_frame_time(float seconds) {
    state.fixed_frame_time = seconds;
}

Pixels read_pixels() {
    Pixels pixels;
    if (!state.ready) return pixels;
    flush();
    int width = 0;
    int height = 0;
    if (SDL_GetRendererOutputSize(state.renderer, &width, &height) != 0) return pixels;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    if (SDL_RenderReadPixels(state.renderer, nullptr, SDL_PIXELFORMAT_RGBA32, rgba.data(), width * 4) != 0) {
        return pixels;
    }
    pixels.width = width;
    pixels.height = height;
    pixels.rgba = std::move(rgba);
    return pixels;
}

FrameStats last_frame_stats() {
    return state.last_stats;
}

FrameTimes last_frame_times() {
    return state.clock.last;
}

}  // namespace raylib_test
