/*
 * Runs the game for tests in three ways: whole, with scripted keys and a hook after each frame; as
 * bare logic, by calling update directly; or as a child process whose output and memory use are
 * collected. Each GameTest works inside its own temporary directory, which is the current
 * directory, so relative paths such as data/worlds stay within it. SetUp must therefore come
 * before the other steps, and TearDown returns to the old directory before deleting the temporary
 * one.
 */
#include "game_fixture.h"
#include "sdl_keys.h"

#include <SDL.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace game_test {

namespace {

// The frame hook receives only a frame number, so it finds its script here. Set only while
// run_game is running.
Script* active_script = nullptr;

using sdl_keys::push_key;

const std::set<int>& keys_of(const std::map<int, std::set<int>>& keys, int frame) {
    // Shared empty set, so a frame without keys can still be answered by reference.
    static const std::set<int> none;
    auto found = keys.find(frame);
    return found == keys.end() ? none : found->second;
}

// Allocates nothing, so tests can count the game's own allocations per frame.
// After frame f is drawn: record it, then press the keys of frame f + 1; the
// events are polled at the end of this frame, so frame f + 1 sees them.
void on_frame(int frame) {
    Script* s = active_script;
    // Stays within the room run_game reserved, which keeps this free of allocation.
    s->frames.push_back({game::player.pos, game::player.mode, game::world.chunks.size(),
                         raylib_test::last_frame_stats().quads_submitted});
    if (s->on_frame) s->on_frame(frame);
    const std::set<int>& now = keys_of(s->held, frame);
    const std::set<int>& next = keys_of(s->held, frame + 1);
    for (int key : now) {
        // Only changes become events: with A held in frame 5 and A and B in frame 6, the call
        // after frame 5 sends just B down.
        if (!next.count(key)) push_key(key, false);
    }
    for (int key : next) {
        if (!now.count(key)) push_key(key, true);
    }
    // Down and up are queued together, so a tapped key is already released when frame + 1 has
    // polled.
    for (int key : keys_of(s->tapped, frame + 1)) {
        push_key(key, true);
        push_key(key, false);
    }
}

}  // namespace

void GameTest::SetUp() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    old_dir = fs::current_path();
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/kestrel-game-XXXXXX";
    dir = mkdtemp(pattern);
    fs::create_directories(dir / "assets");
    fs::copy_file(fs::path(KESTREL_SOURCE_DIR) / "assets/tiles.png", dir / "assets/tiles.png");
    fs::current_path(dir);
    // The game never reads the controls or writes the screenshots of whoever runs the tests.
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("XDG_PICTURES_DIR", (dir / "pictures").c_str(), 1);
}

void GameTest::TearDown() {
    // Only a world opened by start_logic is closed here, while its directory still exists.
    if (logic_started) game::close_world(&game::world);
    raylib_test::reset();
    fs::current_path(old_dir);
    fs::remove_all(dir);
}

void GameTest::run_game(Script* script, int frames, const game::Options& options) {
    raylib_test::reset();
    active_script = script;
    script->frames.reserve(static_cast<std::size_t>(frames));
    raylib_test::set_frame_hook(on_frame);
    raylib_test::end_after_frames(frames);
    if (script->unpaced) raylib_test::set_fixed_frame_time(1.0f / 60.0f);
    game::main(options);
    active_script = nullptr;
}

void GameTest::start_logic() {
    // A second start within one test closes the earlier world before replacing it.
    if (logic_started) game::close_world(&game::world);
    game::world = game::create_world(game::DEFAULT_WORLD_NAME, game::DEFAULT_WORLD_SEED);
    game::player = game::create_player(1280, 720);
    logic_started = true;
}

void GameTest::play(const game::FrameInput& input, int frames) {
    for (int f = 0; f < frames; ++f) game::update(input);
}

game::FrameInput keys(std::initializer_list<int> held, std::initializer_list<int> pressed) {
    game::FrameInput input;
    for (int key : held) input.held |= game::key_bit(game::HELD_KEYS, key);
    for (int key : pressed) input.pressed |= game::key_bit(game::PRESSED_KEYS, key);
    return input;
}

void write_meadow(const std::vector<game::Vec2i>& trees) {
    fs::create_directories("data/worlds/test_world/chunks");
    game::World world = game::create_world(game::DEFAULT_WORLD_NAME, 0);
    // Nine by seven chunks of 32 tiles a side: x from -96 to 191 and y from -96 to 127. A tree
    // outside that area is silently left out.
    for (std::int64_t cx = -3; cx <= 5; ++cx) {
        for (std::int64_t cy = -3; cy <= 3; ++cy) {
            game::Chunk chunk{};
            chunk.pos = {cx, cy};
            chunk.biome_id = 0;
            for (auto& column : chunk.tiles) {
                for (game::Tile& tile : column) tile = game::grass_tile;
            }
            for (game::Vec2i tree : trees) {
                // A tree at (-5, 40) belongs to chunk (-1, 1), which starts at (-32, 32), and so
                // lands on its tile [27][8].
                if (tree.x >= cx * 32 && tree.x < cx * 32 + 32 && tree.y >= cy * 32 && tree.y < cy * 32 + 32) {
                    chunk.tiles[tree.x - cx * 32][tree.y - cy * 32] = game::tree_tile;
                }
            }
            game::save_chunk(&chunk, &world);
        }
    }
    game::close_world(&world);
}

std::string text_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

GameRun run_kestrel(const std::vector<std::string>& args, const std::string& binary) {
    fs::create_directories("tmp");
    // Text still buffered at the fork would be copied into the child and written a second time
    // when freopen flushes it there.
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>(binary.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        setenv("TMPDIR", "tmp", 1);
        if (!std::freopen("run.out", "w", stdout) || !std::freopen("run.err", "w", stderr)) _exit(127);
        execv(binary.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and static destructors
        // inherited from the test process.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 rather than waitpid, because it also gives this child's own resource usage, with the
    // peak memory in kilobytes on Linux. A child ended by a signal gets status -1.
    wait4(pid, &status, 0, &usage);
    return GameRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, text_of("run.out"), text_of("run.err"),
                   usage.ru_maxrss};
}

std::uint32_t rgba(Color c) {
    // Channels are widened before shifting, since a red of 128 or more moved up 24 bits would not
    // fit an int. {0x12, 0x34, 0x56, 0xFF} gives 0x123456FF.
    return std::uint32_t{c.r} << 24 | std::uint32_t{c.g} << 16 | std::uint32_t{c.b} << 8 | c.a;
}

}  // namespace game_test
