#include "game_fixture.h"

#include <stdlib.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace game_test {

namespace {

Script* active_script = nullptr;

void script_keys(const std::map<int, std::set<int>>& keys, int frame, bool down) {
    auto found = keys.find(frame);
    if (found == keys.end()) return;
    for (int key : found->second) {
        if (down) {
            raylib_test::set_key_down(key, true);
        } else {
            raylib_test::tap_key(key);
        }
    }
}

const std::set<int>& keys_of(const std::map<int, std::set<int>>& keys, int frame) {
    static const std::set<int> none;
    auto found = keys.find(frame);
    return found == keys.end() ? none : found->second;
}

// Allocates nothing, so tests can count the game's own allocations per frame.
// After frame f is drawn: record it, then set up the keys of frame f + 1.
void on_frame(int frame) {
    Script* s = active_script;
    s->frames.push_back({game::player.pos, game::player.mode, game::world.chunks.size(),
                         raylib_test::last_frame_stats().quads_submitted});
    if (s->on_frame) s->on_frame(frame);
    const std::set<int>& now = keys_of(s->held, frame);
    const std::set<int>& next = keys_of(s->held, frame + 1);
    for (int key : now) {
        if (!next.count(key)) raylib_test::set_key_down(key, false);
    }
    script_keys(s->held, frame + 1, true);
    script_keys(s->tapped, frame + 1, false);
}

}  // namespace

void GameTest::SetUp() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    old_dir = fs::current_path();
    char pattern[] = "/tmp/kestrel-game-XXXXXX";
    dir = mkdtemp(pattern);
    fs::create_directories(dir / "assets");
    fs::copy_file(fs::path(KESTREL_SOURCE_DIR) / "assets/tiles.png", dir / "assets/tiles.png");
    fs::current_path(dir);
}

void GameTest::TearDown() {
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
    game::main(options);
    active_script = nullptr;
}

void write_meadow(const std::vector<game::Vec2i>& trees) {
    fs::create_directories("data/worlds/test_world/chunks");
    game::World world = game::create_world(game::DEFAULT_WORLD_NAME, 0);
    for (std::int64_t cx = -3; cx <= 5; ++cx) {
        for (std::int64_t cy = -3; cy <= 3; ++cy) {
            game::Chunk chunk{};
            chunk.pos = {cx, cy};
            chunk.biome_id = 0;
            for (auto& column : chunk.tiles) {
                for (game::Tile& tile : column) tile = game::grass_tile;
            }
            for (game::Vec2i tree : trees) {
                if (tree.x >= cx * 32 && tree.x < cx * 32 + 32 && tree.y >= cy * 32 && tree.y < cy * 32 + 32) {
                    chunk.tiles[tree.x - cx * 32][tree.y - cy * 32] = game::tree_tile;
                }
            }
            game::save_chunk(&chunk, &world);
        }
    }
}

std::uint32_t rgba(Color c) {
    return std::uint32_t{c.r} << 24 | std::uint32_t{c.g} << 16 | std::uint32_t{c.b} << 8 | c.a;
}

}  // namespace game_test
