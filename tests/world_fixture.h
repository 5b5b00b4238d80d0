// A fresh working directory per test, with data/worlds made as start-up makes
// it, so every world a test creates lands in a temporary tree of its own.
#ifndef KESTREL_TESTS_WORLD_FIXTURE_H
#define KESTREL_TESTS_WORLD_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game/world.h"

namespace world_test {

inline constexpr const char* WORLD_NAME = "test_world";
inline constexpr std::int64_t SEED = 10172020;
inline constexpr const char* WORLD_DIR = "data/worlds/test_world";
inline constexpr const char* CHUNKS_DIR = "data/worlds/test_world/chunks";

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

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

bool chunks_equal(const game::Chunk& a, const game::Chunk& b);

}  // namespace world_test

#endif
