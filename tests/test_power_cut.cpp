// A power cut at every step of play, on a file system that may put a rename
// on disk before the data of the file it names: two trees collected and a
// chunk border crossed in between. After each cut the game starts on what
// the disk holds, in a new boot, and every change that was saved must be
// there, no chunk file may be empty or torn, and nothing may be made afresh
// over a saved change. The block-level test runs the same on real file
// systems, but only where loop devices and FUSE are at hand; this one runs
// everywhere and cuts at every single step.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "game/store/chunk_io.h"
#include "game/store/file_calls.h"
#include "game/terrain.h"
#include "game/world.h"
#include "power_cut_shim.h"
#include "world_fixture.h"

namespace world_test {
namespace {

namespace fs = std::filesystem;
using game::Vec2i;

std::vector<Vec2i> trees_of_chunk_0_0() {
    auto chunk = std::make_unique<game::Chunk>(game::generate_chunk(0, 0, SEED));
    std::vector<Vec2i> trees;
    for (std::int64_t i = 0; i < game::CHUNK_SIZE; ++i) {
        for (std::int64_t j = 0; j < game::CHUNK_SIZE; ++j) {
            if (chunk->tiles[i][j].is_tree) trees.push_back({i, j});
        }
    }
    return trees;
}

// A change, and the step after which its flush had completed.
struct Promise {
    Vec2i cell;
    std::size_t safe_after;
};

class PowerCut : public TempDirTest {
protected:
    // Plays with the game's files in the given order, recording every step
    // after the first window of chunks is on disk.
    std::vector<Promise> play() {
        game::World world = make_world();
        game::Player player = player_at(10, 10);
        step_to(&player, &world, 10, 10);
        sync();
        power_cut::start(CHUNKS_DIR);
        std::vector<Promise> promises;
        auto collect = [&](Vec2i cell) {
            game::set_tile(&world, game::nothing_tile, cell.x, cell.y);
            game::wait_for_flushes(&world, 5);
            EXPECT_TRUE(game::chunk_is_saved(&world, {0, 0}));
            promises.push_back({cell, power_cut::steps()});
        };
        std::vector<Vec2i> trees = trees_of_chunk_0_0();
        collect(trees.at(0));
        step_to(&player, &world, 32, 10);  // into chunk (1, 0)
        collect(trees.at(1));
        power_cut::stop();
        game::close_world(&world);
        return promises;
    }

    // What is wrong with the world the game finds after a cut.
    std::vector<std::string> faults_after(const power_cut::Files& files, const std::vector<Promise>& promises,
                                          std::size_t step) {
        enter_fresh_directory();
        fs::create_directories(CHUNKS_DIR);
        for (const auto& [name, bytes] : files) write_bytes(std::string(CHUNKS_DIR) + "/" + name, bytes);
        std::vector<std::string> faults;
        for (const auto& [name, bytes] : files) {
            Vec2i pos;
            if (game::parse_chunk_file_name(name, &pos) && bytes.size() != game::CHUNK_FILE_SIZE) {
                faults.push_back(name + " holds " + std::to_string(bytes.size()) + " bytes");
            }
        }
        testing::internal::CaptureStderr();
        // The power came back: a new boot, whose start may not trust a
        // temporary of the last one.
        game::FileCalls saved = game::file_calls;
        game::file_calls.boot_id = [](char* id) {
            std::snprintf(id, game::BOOT_ID_SIZE, "%s", "00000000-0000-4000-8000-000000000000");
            return true;
        };
        game::World world = make_world();
        EXPECT_EQ(game::lock_world(&world), game::LOCKED);
        game::wait_for_flushes(&world, 5);
        game::file_calls = saved;
        for (const Promise& p : promises) {
            if (step < p.safe_after) continue;
            if (game::get_world_tile(&world, p.cell.x, p.cell.y)->type != game::NOTHING) {
                faults.push_back("the tree at " + std::to_string(p.cell.x) + "," + std::to_string(p.cell.y) +
                                 " is back");
            }
        }
        testing::internal::GetCapturedStderr();
        game::close_world(&world);
        return faults;
    }

    // Every fault of a cut at every step, with every changed name reverted
    // or none; each name reverts or not on its own, and the faults looked
    // for are each of one name, so the two extremes cover every mix.
    std::vector<std::string> faults_of_every_cut(const std::vector<Promise>& promises) {
        std::vector<std::string> faults;
        for (std::size_t step = 0; step <= power_cut::steps(); ++step) {
            for (bool reverted : {false, true}) {
                for (const std::string& fault : faults_after(power_cut::after_cut(step, reverted), promises, step)) {
                    faults.push_back("cut after step " + std::to_string(step) + (reverted ? ", reverted: " : ": ") +
                                     fault);
                }
            }
        }
        return faults;
    }
};

TEST_F(PowerCut, NoSavedChangeIsLostAndNoChunkFileIsEmptyWhenRenamesMayGoFirst) {
    std::vector<Promise> promises = play();
    ASSERT_EQ(promises.size(), 2u);
    ASSERT_GT(power_cut::steps(), 20u);
    std::vector<std::string> faults = faults_of_every_cut(promises);
    EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults);
}

}  // namespace
}  // namespace world_test
