// The test interface: its state, and its part in each frame.
#include "raylib_test.h"

#include <SDL.h>

#include "internal.h"

namespace {

using Clock = std::chrono::steady_clock;

// Shared by both namespaces below: raylib_test sets the requests, the platform::test_ functions
// record each frame, and reset replaces it whole.
struct TestState {
    raylib_test::FrameHook frame_hook = nullptr;
    // Negative means no limit; 0 ends the run before any frame is drawn.
    long long end_after_frames = -1;
    long long frames_drawn = 0;  // wide enough never to overflow
    float fixed_frame_time = 0;
    raylib_test::FrameStats last_stats;
    Clock::time_point input_polled;
    Clock::time_point draw_began;
    Clock::duration hook{};
    raylib_test::FrameTimes last_times;
};

TestState test;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

namespace platform {

void test_frame_began() {
    test.draw_began = Clock::now();
}

// The counts are saved and zeroed before the hook runs, so the hook reads its own frame's figures,
// and whatever it draws or flushes counts towards the next frame.
void test_frame_drawn() {
    test.last_stats = {draw_counts.quads_submitted, draw_counts.quads_drawn, draw_counts.geometry_calls};
    draw_counts = DrawCounts{};
    long long frame = test.frames_drawn++;
    Clock::time_point hook_began = Clock::now();
    if (test.frame_hook) test.frame_hook(static_cast<int>(frame));
    test.hook = Clock::now() - hook_began;
}

void test_frame_presented() {
    Clock::time_point presented = Clock::now();
    // With input polled at 0 ms, drawing begun at 4, a 3 ms hook and the present ending at 15,
    // update is 4 ms and draw 15 - 4 - 3 = 8 ms.
    test.last_times = {seconds(test.draw_began - test.input_polled), seconds(presented - test.draw_began - test.hook),
                       presented};
}

void test_frame_ended() {
    test.input_polled = Clock::now();
}

float test_frame_time() {
    return test.fixed_frame_time;
}

bool test_frames_done() {
    return test.end_after_frames >= 0 && test.frames_drawn >= test.end_after_frames;
}

}  // namespace platform

namespace raylib_test {

std::uint32_t Pixels::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    // Widened before multiplying so a large image cannot overflow int; at width 10, pixel (3, 2)
    // starts at byte (2 * 10 + 3) * 4 = 92.
    const std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void reset() {
    platform::close_window();
    // Cleared after closing, so nothing recorded while the window closes survives.
    test = TestState{};
}

void set_frame_hook(FrameHook hook) {
    test.frame_hook = hook;
}

void end_after_frames(int frames) {
    test.end_after_frames = frames;
}

void use_test_clock() {
    platform::use_test_clock();
}

void advance_clock(double seconds) {
    platform::advance_test_clock(seconds);
}

void set_fixed_frame_time(float seconds) {
    test.fixed_frame_time = seconds;
}

Pixels read_pixels() {
    Pixels pixels;
    if (!platform::core.ready) return pixels;
    // Quads still waiting in the batch would otherwise be absent from the pixels.
    platform::flush_batch();
    int width = 0;
    int height = 0;
    if (SDL_GetRendererOutputSize(platform::core.renderer, &width, &height) != 0) return pixels;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    if (SDL_RenderReadPixels(platform::core.renderer, nullptr, SDL_PIXELFORMAT_RGBA32, rgba.data(), width * 4) != 0) {
        return pixels;
    }
    // Filled in only once the read succeeds, so a failure returns a 0 by 0 image whose at() gives
    // 0 everywhere.
    pixels.width = width;
    pixels.height = height;
    pixels.rgba = std::move(rgba);
    return pixels;
}

FrameStats last_frame_stats() {
    return test.last_stats;
}

FrameTimes last_frame_times() {
    return test.last_times;
}

}  // namespace raylib_test
