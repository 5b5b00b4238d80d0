// A player collecting trees while the game is killed, many times over: every
// change the game had finished must be there at the next start, which takes
// up the saves left on their way, and every chunk file whole.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "game/store/chunk_names.h"
#include "game/tiles.h"
#include "game/world.h"
#include "world_fixture.h"

namespace world_test {
namespace {

using game::Tile;
using game::Vec2i;

// A change reported by the child once set_tile has returned.
struct Change {
    std::int64_t x;
    std::int64_t y;
    std::int64_t value;
};

// Cells in four chunks, both sides of zero.
const Vec2i CELLS[] = {{0, 0},   {31, 31}, {5, 17},   {-1, 0},    {-32, 9},
                       {-7, 30}, {3, -1},  {20, -32}, {100, 100}, {127, 96}};

// The value is spread over several fields, so a record mixed from two
// writes does not pass for either.
Tile tile_for(std::int64_t value) {
    auto byte = static_cast<std::uint8_t>(value);
    return Tile{{value, ~value}, {byte, static_cast<std::uint8_t>(~byte), 7, 255}, game::FOLIAGE, 0, byte};
}

[[noreturn]] void keep_changing_tiles(int report_fd, std::int64_t first_value) {
    game::World world = game::create_world(WORLD_NAME, SEED);
    if (game::lock_world(&world) != game::LOCKED) _exit(1);
    std::mt19937_64 random(static_cast<std::uint64_t>(first_value));
    for (std::int64_t value = first_value;; ++value) {
        Vec2i cell = CELLS[random() % std::size(CELLS)];
        game::set_tile(&world, tile_for(value), cell.x, cell.y);
        Change change{cell.x, cell.y, value};
        if (write(report_fd, &change, sizeof change) != sizeof change) _exit(1);
    }
}

// Runs the child for about the given time, kills it, and returns what it
// reported.
std::vector<Change> run_and_kill(std::int64_t first_value, std::chrono::microseconds run_for) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return {};
    }
    if (pid == 0) {
        close(fds[0]);
        keep_changing_tiles(fds[1], first_value);
    }
    close(fds[1]);

    std::string received;
    char buffer[4096];
    auto deadline = std::chrono::steady_clock::now() + run_for;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd readable{fds[0], POLLIN, 0};
        if (poll(&readable, 1, 1) > 0) {
            ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            received.append(buffer, static_cast<std::size_t>(n));
        }
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child stopped by itself";
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);

    std::vector<Change> changes(received.size() / sizeof(Change));
    if (!changes.empty()) std::memcpy(changes.data(), received.data(), changes.size() * sizeof(Change));
    return changes;
}

bool is_our_file(const std::string& name) {
    for (Vec2i cell : CELLS) {
        Vec2i chunk = game::world_pos_to_chunk_pos(game::vec2i_to_vec2(cell));
        std::string chunk_file = chunk_name(chunk.x, chunk.y);
        game::TemporaryName temporary;
        if (name == chunk_file) return true;
        if (game::parse_temporary_name(name, &temporary) && temporary.pos == chunk) return true;
    }
    return false;
}

using ChunkKill = TempDirTest;

TEST_F(ChunkKill, EveryReportedChangeSurvivesAKillAndEveryFileIsWhole) {
    make_world();
    std::random_device device;
    const unsigned seed = device();
    SCOPED_TRACE(testing::Message() << "random seed " << seed);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> run_for_us(500, 30000);

    std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> latest;
    std::size_t reported = 0;
    for (std::int64_t kill = 0; kill < 40; ++kill) {
        for (const Change& change : run_and_kill(kill * 1'000'000'000, std::chrono::microseconds(run_for_us(random)))) {
            latest[{change.x, change.y}] = change.value;
            ++reported;
        }
    }
    ASSERT_GT(reported, 0u) << "the child never finished a change";

    for (const std::string& name : list_dir(CHUNKS_DIR)) {
        EXPECT_TRUE(is_our_file(name)) << name;
        if (name.front() != '.') {
            EXPECT_EQ(read_bytes(std::string(CHUNKS_DIR) + "/" + name).size(), 23572u) << name;
        }
    }
    game::World world = make_world();
    ASSERT_EQ(game::lock_world(&world), game::LOCKED);
    game::wait_for_flushes(&world, 5);
    for (const std::string& name : list_dir(CHUNKS_DIR)) EXPECT_NE(name.front(), '.') << "not taken up: " << name;
    for (const auto& [cell, value] : latest) {
        const Tile tile = *game::get_world_tile(&world, cell.first, cell.second);
        const std::int64_t stored = tile.atlas_pos.x;
        // A change made but killed before it was reported may follow the
        // last reported one; nothing earlier may show.
        EXPECT_GE(stored, value) << cell.first << "," << cell.second;
        EXPECT_TRUE(game::tiles_equal(tile, tile_for(stored))) << cell.first << "," << cell.second;
    }
}

}  // namespace
}  // namespace world_test
