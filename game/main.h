// The game's spine: the run from start-up to its end, and the frame loop.
// The refusals at start-up are in startup.h, the overlay in overlay.h, the
// commands that stand in for play in world_commands.h.
#ifndef KESTREL_GAME_MAIN_H
#define KESTREL_GAME_MAIN_H

#include <string>
#include <vector>

#include "game/controls.h"
#include "game/input.h"
#include "game/options.h"
#include "game/player.h"
#include "game/replay.h"
#include "game/world.h"

namespace game {

extern Player player;
extern World world;

// With no options, the game as it always was: data/worlds/test_world.
void main(const Options& options = Options{});
// What the frame loop does around the player, none of it recorded: the
// controls, the help panel and the hint, gamepads coming and going,
// fullscreen, screenshots, and the player's place kept for --resume.
struct Play {
    Controls controls = default_controls();
    std::vector<std::string> help;  // the panel's lines
    bool help_shown = false;
    std::string hint;        // empty: none
    float hint_seconds = 0;  // left to show it
    bool gamepad_seen[GAMEPADS] = {};
    std::string gamepad_names[GAMEPADS];
    std::string place_path;     // player.txt; empty: not kept
    bool place_failed = false;  // said once
};

// A run of the game, from start-up to its end, kept in one record so that
// a host other than the native loop (the browser's frame callback) can hold
// it between frames.
struct Run {
    Play play;
    Replayer replayer;
    Recorder recorder;
    Session session;
    FrameTimes times;
    ReplayWorld copy;
};

// Everything before the first frame; false when there is nothing to play
// (--list, --export-world, --import-world). A refusal ends the process, as
// it always has.
bool start_run(const Options& options, Run* run);
// What comes before the first frame of the loop; false when nothing is to
// be played (a replay whose start already differs).
bool begin_frames(Session* session);
// One frame of the loop; false once the loop is to end.
bool run_frame(Session* session, Play* play);
// Frames until the window closes, the game is asked to end, or a replay
// ends or goes another way than its recording.
void game_loop(Session* session, Play* play);
// After the last frame: the place kept, the recording finished, the world
// closed and a replay's verdict printed.
void end_run(Run* run);
// One frame's update of the player and the world, from the frame's input.
void update(const FrameInput& input);
void draw();

}  // namespace game

#endif
