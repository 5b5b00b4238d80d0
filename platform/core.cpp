// The window and its renderer, the config flags, the frame: begin, clear,
// camera, end, and the frame clock that holds the target rate.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "config.h"
#include "internal.h"

namespace platform {

Core core;

namespace {

// raylib's: DrawFPS averages over about half a second at 60 frames a second.
constexpr int FPS_SAMPLES = 30;

// On the test clock time stands still but when a test moves it on or the
// frame waits, so that pacing runs exactly and without sleeping.
struct FrameClock {
    Uint64 ticks_per_frame = 0;  // 0: no frame-rate target
    Uint64 frame_start = 0;
#ifdef KESTREL_TEST_HOOKS
    bool on_test_clock = false;
    Uint64 test_now = 0;
#endif
    float frame_time = 0;
    float samples[FPS_SAMPLES] = {};
    int sample_count = 0;
    int next_sample = 0;
};

FrameClock frame_clock;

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

// The dummy driver has no GPU; a renderer named in SDL_RENDER_DRIVER wins.
bool software_wanted() {
    const char* named = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    if (named && *named) return SDL_strcasecmp(named, "software") == 0;
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && SDL_strcmp(driver, "dummy") == 0;
}

// The software renderer draws into the window's surface itself, so that the
// cell blits and the renderer share one surface by design.
bool open_software_renderer() {
    core.surface = SDL_GetWindowSurface(core.window);
    core.renderer = core.surface ? SDL_CreateSoftwareRenderer(core.surface) : nullptr;
    if (!core.renderer) core.surface = nullptr;
    return core.renderer != nullptr;
}

// A GPU renderer when there is one, else the software renderer.
bool open_renderer() {
    if (!software_wanted()) {
        Uint32 flags = SDL_RENDERER_ACCELERATED;
        if (core.config_flags & FLAG_VSYNC_HINT) flags |= SDL_RENDERER_PRESENTVSYNC;
        core.renderer = SDL_CreateRenderer(core.window, -1, flags);
        if (core.renderer) return true;
    }
    return open_software_renderer();
}

void present() {
    if (core.surface) {
        SDL_RenderFlush(core.renderer);
        SDL_UpdateWindowSurface(core.window);
    } else {
        SDL_RenderPresent(core.renderer);
    }
}

Uint64 clock_now() {
#ifdef KESTREL_TEST_HOOKS
    if (frame_clock.on_test_clock) return frame_clock.test_now;
#endif
    return SDL_GetPerformanceCounter();
}

// SDL_Delay sleeps in whole milliseconds and may oversleep, so it covers the
// bulk and a short spin hits the deadline. The test clock jumps there.
Uint64 wait_until(Uint64 deadline) {
#ifdef KESTREL_TEST_HOOKS
    if (frame_clock.on_test_clock) {
        frame_clock.test_now = std::max(frame_clock.test_now, deadline);
        return frame_clock.test_now;
    }
#endif
    Uint64 spin = SDL_GetPerformanceFrequency() * WAIT_SPIN_MS / 1000;
    Uint64 now = SDL_GetPerformanceCounter();
    if (now + spin < deadline) {
        SDL_Delay(static_cast<Uint32>((deadline - spin - now) * 1000 / SDL_GetPerformanceFrequency()));
    }
    while ((now = SDL_GetPerformanceCounter()) < deadline) {}
    return now;
}

// The frame time is the whole frame: update, draw and the wait.
void end_frame_clock() {
    Uint64 now = clock_now();
    float fixed = test_frame_time();
    if (fixed > 0) {
        frame_clock.frame_time = fixed;
    } else {
        if (frame_clock.ticks_per_frame > 0) now = wait_until(frame_clock.frame_start + frame_clock.ticks_per_frame);
        frame_clock.frame_time = static_cast<float>(static_cast<double>(now - frame_clock.frame_start) /
                                                    static_cast<double>(SDL_GetPerformanceFrequency()));
    }
    frame_clock.frame_start = now;
    frame_clock.samples[frame_clock.next_sample] = frame_clock.frame_time;
    frame_clock.next_sample = (frame_clock.next_sample + 1) % FPS_SAMPLES;
    frame_clock.sample_count = std::min(frame_clock.sample_count + 1, FPS_SAMPLES);
}

}  // namespace

void warn(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

// A new size gives the window a new surface, so the software renderer is made
// again on it, with every texture; a texture that cannot be made is dropped.
// Should anything fail, the window closes.
void window_resized(int width, int height) {
    core.resized = true;
    core.width = width;
    core.height = height;
    if (!core.surface) return;
    SDL_DestroyRenderer(core.renderer);  // and its textures
    bool made = open_software_renderer();
    made = remake_textures() && made;
    made = remake_font() && made;
    if (made) return;
    warn("WARNING: SYSTEM: Failed to draw on the resized window: %s", SDL_GetError());
    core.ready = false;
}

int current_fps() {
    float total = 0;
    for (int i = 0; i < frame_clock.sample_count; ++i) total += frame_clock.samples[i];
    if (total <= 0) return 0;
    double rate = frame_clock.sample_count / static_cast<double>(total);
    return static_cast<int>(std::lround(std::min(rate, MAX_SHOWN_FPS)));
}

#ifdef KESTREL_TEST_HOOKS
// The frame in progress goes on from its start, on the test clock.
void use_test_clock() {
    frame_clock.on_test_clock = true;
    frame_clock.test_now = frame_clock.frame_start;
}

void advance_test_clock(double seconds) {
    auto ticks = std::llround(seconds * static_cast<double>(SDL_GetPerformanceFrequency()));
    frame_clock.test_now += static_cast<Uint64>(ticks);
}
#endif

// Everything goes, so that a test can open a fresh window in the same process.
void close_window() {
    forget_input();
    free_cell_copies(nullptr);
    unload_textures();
    unload_font();
    if (core.renderer) SDL_DestroyRenderer(core.renderer);
    if (core.window) SDL_DestroyWindow(core.window);
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_Quit();
    core = Core{};
    frame_clock = FrameClock{};
}

}  // namespace platform

using platform::core;

void InitWindow(int width, int height, const char* title) {
    if (core.window || !platform::display_available()) return;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        platform::warn("WARNING: SYSTEM: Failed to initialise video: %s", SDL_GetError());
        return;
    }
    // A game without gamepads is still a game: a failure here is no reason to stop.
    SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
    if (!platform::chosen_driver_shows_windows()) {
        SDL_Quit();
        return;
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    core.window = SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                   SDL_WINDOW_SHOWN);
    if (!core.window || !platform::open_renderer() || !platform::load_font()) {
        platform::warn("WARNING: SYSTEM: Failed to open a window: %s", SDL_GetError());
        platform::close_window();
        return;
    }
    SDL_GetWindowSize(core.window, &core.width, &core.height);
    platform::frame_clock.frame_start = platform::clock_now();
    platform::test_frame_ended();
    core.ready = true;
}

void CloseWindow(void) {
    platform::close_window();
}

bool IsWindowReady(void) {
    return core.ready;
}

bool WindowShouldClose(void) {
    return !core.ready || core.should_close || platform::test_frames_done();
}

bool IsWindowResized(void) {
    return core.resized;
}

int GetScreenWidth(void) {
    return core.width;
}

int GetScreenHeight(void) {
    return core.height;
}

// Flags only take effect when the window opens; later they are just recorded.
void SetConfigFlags(unsigned int flags) {
    core.config_flags |= flags;
}

// As raylib's: the window loses its border and covers the display it is on,
// and the next call puts it back where it was, at its size.
void ToggleBorderlessWindowed(void) {
    if (!core.ready) return;
    SDL_Rect& windowed = core.windowed;
    if (windowed.w == 0) {
        SDL_Rect display;
        if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(core.window), &display) != 0) return;
        SDL_GetWindowPosition(core.window, &windowed.x, &windowed.y);
        SDL_GetWindowSize(core.window, &windowed.w, &windowed.h);
        SDL_SetWindowBordered(core.window, SDL_FALSE);
        SDL_SetWindowPosition(core.window, display.x, display.y);
        SDL_SetWindowSize(core.window, display.w, display.h);
    } else {
        SDL_SetWindowBordered(core.window, SDL_TRUE);
        SDL_SetWindowSize(core.window, windowed.w, windowed.h);
        SDL_SetWindowPosition(core.window, windowed.x, windowed.y);
        windowed = SDL_Rect{0, 0, 0, 0};
    }
}

void SetTargetFPS(int fps) {
    platform::frame_clock.ticks_per_frame = fps > 0 ? SDL_GetPerformanceFrequency() / static_cast<Uint64>(fps) : 0;
}

float GetFrameTime(void) {
    return platform::frame_clock.frame_time;
}

void BeginDrawing(void) {
    platform::test_frame_began();
    core.transform = platform::Transform{};
}

// Present, hold the frame rate, then read the input the next frame acts on.
void EndDrawing(void) {
    if (!core.ready) return;
    platform::flush_batch();
    platform::test_frame_drawn();
    platform::present();
    platform::test_frame_presented();
    platform::end_frame_clock();
    platform::poll_input();
    platform::test_frame_ended();
}

void ClearBackground(Color color) {
    if (!core.ready) return;
    platform::flush_batch();
    SDL_SetRenderDrawColor(core.renderer, color.r, color.g, color.b, color.a);
    SDL_RenderClear(core.renderer);
}

// Blended by the colour's alpha. The game draws rectangles only outside the
// camera, so the camera is not applied to them.
void DrawRectangle(int x, int y, int width, int height, Color color) {
    if (!core.ready) return;
    platform::flush_batch();
    SDL_Rect rect{x, y, width, height};
    SDL_SetRenderDrawBlendMode(core.renderer, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(core.renderer, color.r, color.g, color.b, color.a);
    SDL_RenderFillRect(core.renderer, &rect);
}

// Quads are transformed on the CPU as they are added, so a camera change
// needs no flush. Camera2D's rotation is not honoured: the game never turns
// its camera.
void BeginMode2D(Camera2D camera) {
    core.transform = platform::Transform{camera.zoom, camera.target, camera.offset};
}

void EndMode2D(void) {
    core.transform = platform::Transform{};
}
