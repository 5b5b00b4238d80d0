// Test-only controls of the platform layer. Tests drive the real game loop
// through these; game code never includes this header. Built only with
// KESTREL_TEST_HOOKS: the shipped game and the stand-in raylib carry none.
// Keys are no part of it: a test presses them as the OS would, with SDL
// events, or hands the game's logic its input records.
#ifndef KESTREL_PLATFORM_RAYLIB_TEST_H
#define KESTREL_PLATFORM_RAYLIB_TEST_H

#include <chrono>
#include <cstdint>
#include <vector>

namespace raylib_test {

// Called inside EndDrawing once the frame is drawn and before it is presented,
// with the number of the frame just drawn (0 for the first). The hook may read
// the frame's pixels; SDL events it pushes are polled at the end of the same
// EndDrawing, so the next frame sees them.
using FrameHook = void (*)(int frame);

struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // row by row, 4 bytes a pixel

    std::uint32_t at(int x, int y) const;  // 0xRRGGBBAA
};

// Forget everything a test asked for, close the window if one is open and
// reset the layer's state, so one process can run the game several times.
void reset();

void set_frame_hook(FrameHook hook);

// WindowShouldClose reports true once this many frames have been drawn.
void end_after_frames(int frames);

// The frame clock becomes a test clock, until reset: it stands still but for
// advance_clock and the layer's own pacing, which runs on it as on the real
// clock, only its wait moves the clock on to the deadline instead of sleeping.
// The frame in progress goes on from its start.
void use_test_clock();

// Moves the test clock on by a time not negative, as the work of a frame would.
void advance_clock(double seconds);

// Fixed step, on either clock: while seconds > 0, EndDrawing does not wait
// and GetFrameTime and DrawFPS report this duration for every frame. 0 goes
// back to the clock's own pacing.
void set_fixed_frame_time(float seconds);

// The pixels of the frame being drawn, with everything drawn so far: inside
// the frame hook, or between BeginDrawing and EndDrawing.
Pixels read_pixels();

// Counts of the last frame's drawing work, for tests of batching and culling;
// inside the frame hook, of the frame just drawn.
struct FrameStats {
    int quads_submitted = 0;  // DrawTextureRec calls with a loaded texture
    int quads_drawn = 0;      // of those, the ones not culled, which reached the batch
    int geometry_calls = 0;   // batch flushes
};
FrameStats last_frame_stats();

// Where the last presented frame's time went, on a steady clock whichever the
// frame clock is: update from the end of the previous frame's input poll (for
// the first frame, from the window opening) to BeginDrawing, draw from
// BeginDrawing to the end of the present, the frame hook's own time left out.
// Inside the frame hook of frame f, the times of frame f - 1.
struct FrameTimes {
    double update_seconds = 0;
    double draw_seconds = 0;
    std::chrono::steady_clock::time_point presented;  // when its present ended
};
FrameTimes last_frame_times();

}  // namespace raylib_test

#endif
