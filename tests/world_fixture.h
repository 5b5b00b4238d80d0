// A fresh working directory per test, with data/worlds made as start-up makes
// it, so every world a test creates lands in a temporary tree of its own.
#ifndef KESTREL_TESTS_WORLD_FIXTURE_H
#define KESTREL_TESTS_WORLD_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common.h"
#include "game/player.h"
#include "game/world.h"

namespace world_test {

inline constexpr const char* WORLD_NAME = "test_world";
using test_common::SEED;
inline constexpr const char* WORLD_DIR = "data/worlds/test_world";
inline constexpr const char* CHUNKS_DIR = "data/worlds/test_world/chunks";

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A new working directory inside the test's own, with data/worlds made,
    // for cases that each need a world of their own.
    void enter_fresh_directory();

    std::string dir;

private:
    std::string old_dir;
};

// The world of the game, its directories made; the "Data dir" line it prints
// is swallowed.
game::World make_world();

std::string chunk_path(std::int64_t x, std::int64_t y);
std::string chunk_name(std::int64_t x, std::int64_t y);
bool file_exists(const std::string& path);
std::vector<std::uint8_t> read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
// The names in a directory, sorted.
std::vector<std::string> list_dir(const std::string& path);

using game::chunks_equal;

// The player standing on a grid cell, and a step there with the streaming
// window run as movement runs it.
game::Player player_at(std::int64_t gx, std::int64_t gy);
void step_to(game::Player* player, game::World* world, std::int64_t gx, std::int64_t gy);

// Runs the body in a child process, as the user "nobody" when the tests run
// as root so that file permissions bind. A failure in the body, a crash or a
// hang of more than 30 seconds fails the calling test.
void run_unprivileged(const std::function<void()>& body);

}  // namespace world_test

#endif
