// Runs the real game loop headless, in a fresh working directory, with keys
// pressed frame by frame as the OS would press them; or the game's logic on
// its own, frame by frame from input records, with no window at all.
#ifndef KESTREL_TESTS_GAME_FIXTURE_H
#define KESTREL_TESTS_GAME_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "game/main.h"
#include "raylib_test.h"

namespace game_test {

struct FrameRecord {
    game::Vec2 pos;
    game::InteractMode mode;
    std::size_t cached_chunks;
    int quads;
};

// Keys held in each frame, keys tapped in each frame, and what to look at
// after each frame. Frame 0 never sees a key: input is first polled at its end.
struct Script {
    std::map<int, std::set<int>> held;
    std::map<int, std::set<int>> tapped;
    std::function<void(int frame)> on_frame;
    std::vector<FrameRecord> frames;
    bool unpaced = false;  // every frame reports 1/60 s and none waits

    void hold(int key, int first_frame, int last_frame) {
        for (int f = first_frame; f <= last_frame; ++f) held[f].insert(key);
    }
    void tap(int key, int frame) { tapped[frame].insert(key); }
};

class GameTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs game::main for the given number of frames.
    void run_game(Script* script, int frames, const game::Options& options = {});

    // The game's logic alone, as the frame loop runs it: the world of the
    // working directory, the player at the start in a 1280 x 720 window, and
    // then one update for each frame played. Started again, it is a restart.
    void start_logic();
    void play(const game::FrameInput& input, int frames = 1);

    std::filesystem::path dir;
    std::filesystem::path old_dir;
    bool logic_started = false;
};

// A frame's input with these keys held down and these pressed.
game::FrameInput keys(std::initializer_list<int> held, std::initializer_list<int> pressed = {});

// The 32 x 32 tiles of every chunk from (-3, -3) to (5, 3) set to grass, with
// the given cells (grid positions) holding trees instead: open ground around
// the start whatever the generator makes.
void write_meadow(const std::vector<game::Vec2i>& trees);

std::uint32_t rgba(Color c);

// The whole of a file, or "" when there is none.
std::string text_of(const std::string& path);

struct GameRun {
    int status = -1;  // -1 when it did not exit
    std::string out;
    std::string err;
    long max_rss_kb = 0;  // the run's peak resident memory
};

// The game as its own process, with the test's environment (the dummy video
// driver) and its temporary folders under tmp/ in the working directory.
GameRun run_kestrel(const std::vector<std::string>& args, const std::string& binary = KESTREL_BINARY);

}  // namespace game_test

#endif
