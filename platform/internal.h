// What the layer's modules share, as raylib's modules share their core state:
// the window, the camera transform, and the procedures one module offers the
// others. Only the layer's own files include this; the game sees raylib.h.
#ifndef KESTREL_PLATFORM_INTERNAL_H
#define KESTREL_PLATFORM_INTERNAL_H

#include <SDL.h>

#include "config.h"
#include "raylib.h"

namespace platform {

// screen = zoom * (world - target) + offset: the camera, the identity outside
// Mode2D. The game never turns its camera, so there is no rotation.
struct Transform {
    float zoom = 1;
    Vector2 target{0, 0};
    Vector2 offset{0, 0};
};

// Under the software renderer, surface is the window's surface: the renderer
// draws into it, the cell blits too, and the window shows it. A GPU renderer
// has no surface.
struct Core {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Surface* surface = nullptr;
    bool ready = false;
    bool should_close = false;
    bool resized = false;
    int width = 0;
    int height = 0;
    unsigned int config_flags = 0;
    int exit_key = KEY_ESCAPE;
    // Where the window stood, and its size, before it went borderless over
    // its display; w is 0 while it is not.
    SDL_Rect windowed{0, 0, 0, 0};
    Transform transform;
};

extern Core core;

// The image stays beside its texture under the software renderer, for the
// cell copies and for making the texture again on a new surface.
struct TextureSlot {
    SDL_Texture* texture = nullptr;
    SDL_Surface* image = nullptr;
    int width = 0;
    int height = 0;
};

// A quad on screen, corner (x0, y0) to corner (x1, y1).
struct ScreenRect {
    float x0, y0, x1, y1;
};

// Texture coordinates of a quad's corners (x0, y0) and (x1, y1).
struct TexCoords {
    float u0, v0, u1, v1;
};

// core.cpp: window, flags, frame clock.
void warn(const char* format, ...);
void window_resized(int width, int height);
int current_fps();
void close_window();

// input.cpp: the keyboard and the gamepads, sampled at each poll.
void poll_input();
void forget_input();

// What the batch did this frame; only the test interface reads it.
struct DrawCounts {
    int quads_submitted = 0;  // DrawTextureRec calls with a loaded texture
    int quads_drawn = 0;      // of those, the ones on screen
    int geometry_calls = 0;   // batches ended
};

// textures.cpp: texture slots and the quad batch.
extern DrawCounts draw_counts;
bool upload_texture(TextureSlot* slot);
bool remake_textures();
void unload_textures();
ScreenRect to_screen(Vector2 position, float width, float height);
bool on_screen(const ScreenRect& quad);
void start_batch(SDL_Texture* texture);
void push_quad(SDL_Texture* texture, const ScreenRect& quad, TexCoords tex, Color tint);
void submit_vertices();
void flush_batch();

// blitter.cpp: ready-tinted, ready-scaled cell copies for the software renderer.
bool blit_cell(const TextureSlot& slot, Rectangle source, const ScreenRect& quad, float scale, Color tint);
void free_cell_copies(const SDL_Surface* image);  // null: every copy

// text.cpp: the built-in font.
bool load_font();
bool remake_font();
void unload_font();

// raylib_test.cpp: the test interface's part in a frame; each does next to
// nothing unless a test asked for something. Without KESTREL_TEST_HOOKS there
// is no test interface, and each does nothing at all.
#ifdef KESTREL_TEST_HOOKS
void test_frame_began();      // BeginDrawing
void test_frame_drawn();      // EndDrawing, the frame drawn and not yet presented
void test_frame_presented();  // EndDrawing, right after the present
void test_frame_ended();      // EndDrawing once input is polled, and when the window opens
float test_frame_time();      // a fixed frame time in seconds, 0 for the real clock
bool test_frames_done();      // as many frames drawn as a test asked for
// core.cpp: the frame clock on a test clock, until close_window.
void use_test_clock();
void advance_test_clock(double seconds);
#else
inline void test_frame_began() {}
inline void test_frame_drawn() {}
inline void test_frame_presented() {}
inline void test_frame_ended() {}
inline float test_frame_time() {
    return 0;
}
inline bool test_frames_done() {
    return false;
}
#endif

}  // namespace platform

#endif
