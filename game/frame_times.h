// Where a run's frames spent their time, and the summary a benchmark prints
// of it: the frames as a whole, then those that crossed a chunk border and
// those that collected a tree apart from the rest, as those are the frames
// that touch the disk.
#ifndef KESTREL_GAME_FRAME_TIMES_H
#define KESTREL_GAME_FRAME_TIMES_H

#include <chrono>
#include <cstdio>
#include <vector>

namespace game {

using FrameClock = std::chrono::steady_clock;

// Seconds.
struct FrameTime {
    float update = 0;  // the input, and the update of the player and the world
    float draw = 0;    // from BeginDrawing to the end of EndDrawing
    float frame = 0;   // all of the frame, the recording's work included
    float record = 0;  // the recording's work alone
    bool crossed = false;
    bool tree = false;
};

struct FrameTimes {
    FrameClock::time_point started;     // the game's start
    FrameClock::time_point loop_began;  // the first frame's start
    std::vector<FrameTime> frames;
};

// A frame that took more than this missed its turn at 60 frames a second.
inline constexpr double FRAME_BUDGET_SECONDS = 1.0 / 60.0;

// Frame 0 is start-up's and is timed as such; the table is of the others.
// Where the frames were recorded, the recording's own time has its row, and
// so have the frames without it, for what recording adds to play.
void print_frame_times(std::FILE* out, const FrameTimes& times);

}  // namespace game

#endif
