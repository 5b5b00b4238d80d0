/*
 * Checks the game world from coordinate arithmetic up to the files that a moving player leaves on
 * disk. The first tests feed plain functions with values; the later fixtures stack up, one giving
 * each test a fresh World over its chunks directory and the next adding a watch that records file
 * events there. A save travels under a temporary name and is then renamed, so a test that reads a
 * newly saved file first calls wait_for_flushes. Where an answer must come from disk rather than
 * from the cache, a test drops the chunk or opens a second World with an empty cache.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common.h"
#include "game/math.h"
#include "game/messages.h"
#include "game/player.h"
#include "game/store/chunk_format.h"
#include "game/store/chunk_io.h"
#include "game/store/chunk_names.h"
#include "game/terrain.h"
#include "game/tiles.h"
#include "game/world.h"
#include "world_fixture.h"

namespace world_test {
namespace {

using game::Chunk;
using game::Tile;
using game::Vec2;
using game::Vec2i;
using game::World;
using Bytes = std::vector<std::uint8_t>;
using Key = std::pair<std::int64_t, std::int64_t>;

// Both limits are held as 64-bit values, so they can stand next to grid and chunk coordinates in
// the tables below without a cast.
constexpr std::int64_t I32_MIN = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t I32_MAX = std::numeric_limits<std::int32_t>::max();

Bytes slice(const Bytes& bytes, std::size_t offset, std::size_t count) {
    // A range that runs past the end gives an empty result instead of reading beyond the vector.
    // The callers compare with non-empty bytes, so a file that is too short shows up as a failed
    // comparison.
    if (offset + count > bytes.size()) return {};
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                 bytes.begin() + static_cast<std::ptrdiff_t>(offset + count));
}

// The name of the world's n-th save in this boot, while it is on its way.
std::string temp_name(std::int64_t x, std::int64_t y, std::uint64_t n) {
    return game::temporary_path(chunk_name(x, y), game::this_boot_id(), n);
}

// A chunk whose every tile differs, with types outside 0 to 3 and flag bytes
// other than 0 and 1, so a field lost or swapped anywhere shows.
Chunk odd_chunk(std::int64_t x, std::int64_t y) {
    Chunk chunk{};
    chunk.pos = {x, y};
    // The 32-bit pattern is 0x80000005: its first and last bytes differ, so a reversed byte order
    // shows, and its sign bit is set.
    chunk.biome_id = I32_MIN + 5;
    for (std::int64_t i = 0; i < game::CHUNK_SIZE; ++i) {
        for (std::int64_t j = 0; j < game::CHUNK_SIZE; ++j) {
            // Numbers the tiles 0 to 1023 column by column, the order in which the file stores
            // them.
            std::int64_t k = i * 32 + j;
            Tile& tile = chunk.tiles[i][j];
            // The multiplication puts i into each of the eight bytes, for example
            // 0x1F1F1F1F1F1F1F1F for i = 31, which still fits. The second part is the 64-bit
            // minimum plus k, different for each tile, so two swapped tiles cannot compare equal.
            tile.atlas_pos = {i * 0x0101010101010101 - j, std::numeric_limits<std::int64_t>::min() + k};
            tile.color = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(j), static_cast<std::uint8_t>(k),
                          static_cast<std::uint8_t>(255 - i)};
            // Only the low byte of k is kept, so the types run through 0 to 255 four times; tile
            // 300 gets type 44.
            tile.type = static_cast<game::TileType>(k & 0xFF);
            // Wraps past 255: j = 29 gives 261, stored as 5.
            tile.interactable = static_cast<std::uint8_t>(j * 9);
            // Runs from 255 down to 162 for j = 31, so this byte is never 0 or 1, and a codec that
            // squeezed it into a bool would be caught.
            tile.is_tree = static_cast<std::uint8_t>(255 - j * 3);
        }
    }
    return chunk;
}

std::set<Key> cached_keys(const World& world) {
    std::set<Key> keys;
    // Copying the keys into an ordered set makes comparisons independent of the order in which the
    // map walks its chunks.
    for (const auto& entry : world.chunks) keys.insert({entry.first.x, entry.first.y});
    return keys;
}

std::set<Key> window_around(std::int64_t cx, std::int64_t cy) {
    std::set<Key> keys;
    // Two chunks to each side of the centre in both directions, 5 by 5 = 25 keys. Around (0, 0)
    // they run from (-2, -2) to (2, 2).
    for (std::int64_t dy = -2; dy <= 2; ++dy) {
        for (std::int64_t dx = -2; dx <= 2; ++dx) keys.insert({cx + dx, cy + dy});
    }
    return keys;
}

// ---------------------------------------------------------------------------
// Coordinates

struct GridCase {
    // A world cell, followed by the chunk and the cell inside that chunk expected for it. For -33
    // these are chunk -2 and local 31, since -2 * 32 + 31 = -33.
    Vec2i grid;
    Vec2i chunk;
    Vec2i local;
};

TEST(Coordinates, GridToChunkAndLocal) {
    const std::int64_t big = std::int64_t{1} << 24;
    const GridCase cases[] = {
        {{0, 0}, {0, 0}, {0, 0}},
        {{31, 31}, {0, 0}, {31, 31}},
        {{-1, -1}, {-1, -1}, {31, 31}},
        {{-32, 32}, {-1, 1}, {0, 0}},
        {{-33, 63}, {-2, 1}, {31, 31}},
        {{32, -32}, {1, -1}, {0, 0}},
        // Beyond 2^24 the float moves a cell across a chunk border: 2^24 + 31
        // rounds up into the next chunk, -2^24 - 1 (a tie, to even) up into
        // the chunk of -2^24; the local position stays the integer one.
        {{big + 31, -big - 1}, {(big >> 5) + 1, -(big >> 5)}, {31, 31}},
    };
    for (const GridCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "grid " << c.grid.x << "," << c.grid.y);
        // The chunk is worked out through a float vector and the local position from the integers.
        // That is why the two can disagree in the last case, while they fit together in the
        // smaller ones.
        Vec2i chunk = game::world_pos_to_chunk_pos(game::vec2i_to_vec2(c.grid));
        Vec2i local = game::get_local_chunk_pos(c.grid.x, c.grid.y);
        EXPECT_EQ(Key(chunk.x, chunk.y), Key(c.chunk.x, c.chunk.y));
        EXPECT_EQ(Key(local.x, local.y), Key(c.local.x, c.local.y));
    }
}

TEST(Coordinates, ChunkAndLocalRebuildEveryCellAcrossZero) {
    // Floats hold integers this small exactly, so chunk * 32 + local must give back the cell
    // itself. For -1 that is -1 * 32 + 31. Using g and -g covers both signs on both axes in one
    // pass.
    for (std::int64_t g = -100; g <= 100; ++g) {
        Vec2i chunk = game::world_pos_to_chunk_pos(game::vec2i_to_vec2({g, -g}));
        Vec2i local = game::get_local_chunk_pos(g, -g);
        ASSERT_EQ(chunk.x * 32 + local.x, g);
        ASSERT_EQ(chunk.y * 32 + local.y, -g);
        ASSERT_TRUE(local.x >= 0 && local.x < 32 && local.y >= 0 && local.y < 32);
    }
}

TEST(Coordinates, LocalPositionAtTheLimitsOf64Bits) {
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // The minimum, -2^63, is a multiple of 32 and so has local position 0; the maximum is one less
    // than such a multiple and has 31. Neither may overflow on the way.
    Vec2i local = game::get_local_chunk_pos(min, max);
    EXPECT_EQ(Key(local.x, local.y), Key(0, 31));
}

TEST(Coordinates, FloorDivisionRoundsDownOnBothSidesOfZero) {
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    // Plain C++ division cuts towards zero, so -33 / 32 would be -1 where -2 is wanted. The same
    // holds for min + 1: its quotient lies just above min / 32 and has to come down to it, whereas
    // min itself divides evenly.
    const std::int64_t cases[][3] = {
        {0, 32, 0},     {31, 32, 0},   {32, 32, 1},         {-1, 32, -1},
        {-32, 32, -1},  {-33, 32, -2}, {min, 32, min / 32}, {min + 1, 32, min / 32},
        {-7, 4096, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(game::floor_div(c[0], c[1]), c[2]) << c[0] << " / " << c[1];
}

struct FloatCase {
    // The label printed on failure, the result already computed while the table is built, and the
    // value wanted.
    const char* name;
    Vec2i got;
    Vec2i want;
};

TEST(Coordinates, FloatsRoundDownAndSaturate) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 2147483520 is the largest float below 2^31 and passes unchanged, while 3e9 is held at the
    // 32-bit limit. For chunks the limit applies after the division: -68719476736 is -2^36, and
    // divided by 32 it is exactly -2^31. Not-a-number has no place on the grid and gives 0.
    const FloatCase cases[] = {
        {"chunk of a fractional position", game::world_pos_to_chunk_pos({-0.5f, 31.75f}), {-1, 0}},
        {"grid of a fractional position", game::vec2_to_vec2i({-0.5f, 2.7f}), {-1, 2}},
        {"largest floats inside 32 bits", game::vec2_to_vec2i({2147483520.0f, -2147483648.0f}), {2147483520, I32_MIN}},
        {"grid beyond 32 bits", game::vec2_to_vec2i({3e9f, -3e9f}), {I32_MAX, I32_MIN}},
        {"chunk beyond 32 bits", game::world_pos_to_chunk_pos({1e12f, -1e12f}), {I32_MAX, I32_MIN}},
        {"chunk just at the lower limit", game::world_pos_to_chunk_pos({0.0f, -68719476736.0f}), {0, I32_MIN}},
        {"infinities", game::vec2_to_vec2i({inf, -inf}), {I32_MAX, I32_MIN}},
        {"not a number", game::world_pos_to_chunk_pos({nan, nan}), {0, 0}},
    };
    for (const FloatCase& c : cases) {
        EXPECT_EQ(Key(c.got.x, c.got.y), Key(c.want.x, c.want.y)) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Tiles inside one chunk

TEST(ChunkTile, SetThenGetReadsBackEveryFieldAndNothingElseChanges) {
    auto chunk = std::make_unique<Chunk>(odd_chunk(0, 0));
    // This copy later gets the same single change by direct assignment. Comparing the two whole
    // chunks then catches a write that strayed into a neighbouring tile.
    auto before = std::make_unique<Chunk>(*chunk);
    // Values outside the narrow ranges: a coordinate that needs more than 32 bits, a type of 200,
    // and flag bytes of 7 and 255 that must come back as they are.
    const Tile written{{-7, std::int64_t{1} << 40}, {1, 2, 3, 4}, static_cast<game::TileType>(200), 7, 255};

    game::set_chunk_tile(chunk.get(), written, 5, 17);

    EXPECT_TRUE(game::tiles_equal(*game::get_chunk_tile(chunk.get(), 5, 17), written));
    // The getter hands out the address inside the chunk, not a copy, and x is the first index.
    // Tests further down rely on this when they change a tile through the returned pointer.
    EXPECT_EQ(game::get_chunk_tile(chunk.get(), 5, 17), &chunk->tiles[5][17]);
    before->tiles[5][17] = written;
    EXPECT_TRUE(chunks_equal(*chunk, *before));
}

TEST(ChunkTileDeathTest, IndexOutsideTheChunkStops) {
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // One step past each end on each axis, then the 64-bit extremes. The minimum has 32 zero low
    // bits, so a check made after narrowing the index to 32 bits would take it for 0 and let it
    // through.
    const Vec2i bad[] = {{32, 0}, {-1, 0}, {0, 32}, {0, -1}, {min, 0}, {0, max}};
    auto chunk = std::make_unique<Chunk>();
    for (Vec2i index : bad) {
        SCOPED_TRACE(testing::Message() << index.x << "," << index.y);
        // The statement runs in a child process, so the loop carries on here after each death; the
        // text must appear on the child's standard error.
        EXPECT_DEATH(game::get_chunk_tile(chunk.get(), index.x, index.y), "outside 0 to 31");
        EXPECT_DEATH(game::set_chunk_tile(chunk.get(), game::grass_tile, index.x, index.y), "outside 0 to 31");
    }
}

// ---------------------------------------------------------------------------
// Creating the world

// create_world in a child whose standard output is a pipe; the child ends with
// _exit, which flushes nothing, so only a line written out at once arrives.
std::string create_world_output() {
    // Text still waiting in the buffer would be copied into the child by fork, and a flush there
    // would send it down the pipe in front of the line under test.
    std::fflush(stdout);
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        // From here the child's standard output is the pipe. Both original descriptors can then be
        // closed, and its write end stays open only as standard output.
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        // With no mask the directories get exactly the mode that create_world asks for, so tests
        // can compare it. Only the child's mask changes.
        umask(0);
        game::create_world(WORLD_NAME, SEED);
        _exit(0);
    }
    // The parent has to give up its own write end, or read would never report the end of the
    // output and the loop below would hang.
    close(fds[1]);
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    // Waiting comes after the reading: a child blocked on a full pipe would never end if the
    // parent waited first.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return out;
}

mode_t mode_of(const std::string& path) {
    struct stat info;
    // Gives the permission bits along with the set-id and sticky bits, and 0 for a path that
    // cannot be examined, which matches none of the modes the tests want.
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

bool is_dir(const std::string& path) {
    struct stat info;
    // stat follows symbolic links, so a link to a directory counts as one.
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

using CreateWorld = TempDirTest;

TEST_F(CreateWorld, FirstRunTellsAndMakesBothDirectories) {
    // The whole output is compared: one line for the world directory, and none for the chunks
    // directory that is made along with it.
    EXPECT_EQ(create_world_output(), "Data dir: data/worlds/test_world does not exist\n");
    EXPECT_TRUE(is_dir(WORLD_DIR));
    EXPECT_TRUE(is_dir(CHUNKS_DIR));
    EXPECT_EQ(mode_of(WORLD_DIR), 0775u);
    EXPECT_EQ(mode_of(CHUNKS_DIR), 0775u);
    EXPECT_TRUE(list_dir(CHUNKS_DIR).empty());
}

TEST_F(CreateWorld, RecordHoldsPathSeedAndEmptyCache) {
    World world = make_world();
    EXPECT_EQ(world.data_path, WORLD_DIR);
    EXPECT_EQ(world.seed, SEED);
    EXPECT_TRUE(world.chunks.empty());
}

TEST_F(CreateWorld, DeletedChunksDirectoryIsMadeAgainSilently) {
    make_world();
    // rmdir succeeds only on an empty directory, which holds here because no chunk has been
    // requested yet. The world directory itself stays, and so the message about a missing one must
    // not appear.
    ASSERT_EQ(rmdir(CHUNKS_DIR), 0);
    EXPECT_EQ(create_world_output(), "");
    EXPECT_TRUE(is_dir(CHUNKS_DIR));
}

TEST_F(CreateWorld, SymbolicLinkToADirectoryCounts) {
    ASSERT_EQ(mkdir("elsewhere", 0775), 0);
    // A relative link is resolved from the directory that holds it, data/worlds, so two steps up
    // lead back to where "elsewhere" was made.
    ASSERT_EQ(symlink("../../elsewhere", WORLD_DIR), 0);
    EXPECT_EQ(create_world_output(), "");
    EXPECT_TRUE(is_dir("elsewhere/chunks"));
}

using CreateWorldDeathTest = TempDirTest;

TEST_F(CreateWorldDeathTest, RegularFileInPlaceOfTheWorldStopsAtTheFirstSave) {
    write_bytes(WORLD_DIR, {'x'});
    // create_world treats the file as a missing directory, prints its line and still returns
    // normally, as the helper's check for exit status 0 confirms. The process ends only at
    // save_world, even though the cache is empty.
    EXPECT_EQ(create_world_output(), "Data dir: data/worlds/test_world does not exist\n");
    World world = make_world();
    EXPECT_EXIT(game::save_world(&world), testing::ExitedWithCode(EXIT_FAILURE), "World has invalid data_path");
    // Neither creating nor saving may replace or empty the file that stands in the way.
    EXPECT_EQ(read_bytes(WORLD_DIR), Bytes{'x'});
}

TEST_F(CreateWorldDeathTest, MissingWorldDirectoryStopsTheSaveBeforeAnyChunkIsWritten) {
    World world = make_world();
    // Puts a chunk in the cache before the path goes bad, so that the save has something to write
    // when it meets the missing directory.
    game::get_chunk(&world, 0, 0);
    world.data_path = "data/worlds/gone";
    EXPECT_EXIT(game::save_world(&world), testing::ExitedWithCode(EXIT_FAILURE), "World has invalid data_path");
}

// What a start does with a temporary it finds: only one of this boot that
// is whole and the newest of its chunk is played.
TEST(ChunkNames, TemporaryIsAdoptedOnlyWhenWholeNewestAndOfThisBoot) {
    const std::string boot = "0b6ac3f1-7d25-4c1e-9a5e-2f1d0c9b8a77";
    const std::string other = "5f0e9c2a-1b3d-4e6f-8a7b-9c0d1e2f3a4b";
    struct Case {
        const char* what;
        std::string name;
        std::size_t size;
        // An empty string stands for a boot id that could not be found out. Nothing is adopted
        // then, even if the name carries a boot id and the size is right.
        std::string this_boot;
        // The newest save number among the whole temporaries of the chunk, 0 if there is none. The
        // name's own 7 makes it the newest and it is adopted; 9 means a later save has overtaken
        // it.
        std::uint64_t newest_whole;
        game::TemporaryFate fate;
    };
    // The size 23572 is that of a complete chunk image: 16 + 1024 * 23 + 4. A name ending in .old
    // is judged by that ending alone, so it counts as replaced with either boot id and with either
    // newest number.
    const Case cases[] = {
        {"whole, of this boot", ".3_-4.chunk." + boot + ".7.tmp", 23572, boot, 7, game::TEMPORARY_ADOPTED},
        {"cut short by a kill", ".3_-4.chunk." + boot + ".7.tmp", 100, boot, 0, game::TEMPORARY_DROPPED},
        {"replaced by a later save", ".3_-4.chunk." + boot + ".7.tmp", 23572, boot, 9, game::TEMPORARY_DROPPED},
        {"from before a power cut", ".3_-4.chunk." + other + ".7.tmp", 23572, boot, 0, game::TEMPORARY_UNFLUSHED},
        {"of an earlier build", ".3_-4.chunk.tmp", 23572, boot, 0, game::TEMPORARY_UNFLUSHED},
        {"of an earlier build, boot unknown", ".3_-4.chunk.2.tmp", 23572, "", 0, game::TEMPORARY_UNFLUSHED},
        {"boot unknown now", ".3_-4.chunk." + boot + ".7.tmp", 23572, "", 0, game::TEMPORARY_UNFLUSHED},
        {"a replaced version held", ".3_-4.chunk." + boot + ".7.old", 23572, boot, 0, game::TEMPORARY_REPLACED},
        {"a replaced version held before a power cut", ".3_-4.chunk." + other + ".7.old", 23572, boot, 9,
         game::TEMPORARY_REPLACED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        game::TemporaryName parsed;
        ASSERT_TRUE(game::parse_temporary_name(c.name, &parsed));
        EXPECT_EQ(parsed.pos, (game::Vec2i{3, -4}));
        // The verdict rests only on the parsed name and the values passed in, so no file has to
        // exist for these cases.
        EXPECT_EQ(game::temporary_fate(parsed, c.size, c.this_boot, c.newest_whole), c.fate);
    }
    // Each name breaks one rule: no leading dot, a leading zero in the position, capital letters
    // in the boot id, a save number that is not a number, and a missing .chunk part.
    for (const char* name :
         {"3_-4.chunk.tmp", ".03_-4.chunk.tmp", ".3_-4.chunk.0B6AC3F1-7D25-4C1E-9A5E-2F1D0C9B8A77.7.tmp",
          ".3_-4.chunk.x.tmp", ".3_-4.tmp"}) {
        EXPECT_FALSE(game::is_temporary_name(name)) << name;
    }
}

// ---------------------------------------------------------------------------
// Chunk files

class ChunkFiles : public TempDirTest {
protected:
    void SetUp() override {
        // The base set-up has to run first, because make_world creates its directories by relative
        // path and so depends on the working directory in force at that moment.
        TempDirTest::SetUp();
        world = make_world();
    }

    World world;
};

// One name for each chunk: any other spelling of its position is no chunk
// file's, or the game and its tools would read two files as one chunk.
TEST(ChunkNames, OnlyTheGamesOwnSpellingNamesAChunkFile) {
    struct Case {
        const char* name;
        bool chunk_file;
        game::Vec2i pos;
    };
    // The largest and smallest 64-bit values are valid names, while one more than the largest is
    // refused rather than wrapped. Signs on zero, leading zeros, a plus sign and other endings are
    // refused as well, even where a lenient number parser would accept them.
    const Case cases[] = {
        {"0_0.chunk", true, {0, 0}},
        {"-3_12.chunk", true, {-3, 12}},
        {"9223372036854775807_-9223372036854775808.chunk", true, {INT64_MAX, INT64_MIN}},
        {"-0_0.chunk", false, {}},
        {"0_-0.chunk", false, {}},
        {"01_0.chunk", false, {}},
        {"0_00.chunk", false, {}},
        {"+1_0.chunk", false, {}},
        {"1__0.chunk", false, {}},
        {"1_0.chunk.tmp", false, {}},
        {"9223372036854775808_0.chunk", false, {}},
        {"1_0.Chunk", false, {}},
        {"_0.chunk", false, {}},
    };
    for (const Case& c : cases) {
        game::Vec2i pos{};
        EXPECT_EQ(game::parse_chunk_file_name(c.name, &pos), c.chunk_file) << c.name;
        // The position is compared only for accepted names; for a refused one the test makes no
        // demand on it.
        if (c.chunk_file) {
            EXPECT_EQ(pos, c.pos) << c.name;
        }
    }
}

TEST_F(ChunkFiles, FirstRequestGeneratesAndWritesTheWholeFileSilently) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const Chunk* chunk = game::get_chunk(&world, -1, 2);
    // The file is read only after this wait, as it may still be under its temporary name when
    // get_chunk returns. The wait lies inside the capture, so a message from the flush would be
    // caught too.
    game::wait_for_flushes(&world, 5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // Generation depends on position and seed alone, so making the chunk a second time gives the
    // value to compare with.
    auto generated = std::make_unique<Chunk>(game::generate_chunk(-1, 2, SEED));
    EXPECT_TRUE(chunks_equal(*chunk, *generated));
    Bytes bytes = read_bytes(chunk_path(-1, 2));
    ASSERT_EQ(bytes.size(), 23572u);
    // The file starts with the position as two little-endian 64-bit numbers; -1 is eight bytes of
    // 0xFF.
    EXPECT_EQ(slice(bytes, 0, 16), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(ChunkFiles, RecordsLieAtTheirOffsetsLittleEndian) {
    auto chunk = std::make_unique<Chunk>();
    chunk->pos = {5, -6};
    for (auto& column : chunk->tiles) {
        for (Tile& tile : column) tile = game::nothing_tile;
    }
    // The four tiles set here are chosen by their place in the file. A record starts at 16 + 23 *
    // (32 * x + y): tile (0, 0) at 16, (0, 1) at 39, (1, 0) at 752 and (31, 31) at 23545. Mixing
    // up x and y would swap the records at 39 and 752.
    chunk->tiles[0][0] = game::grass_tile;
    chunk->tiles[0][1] = Tile{{0x0102030405060708, -2}, {9, 10, 11, 12}, game::WATER, 1, 0};
    chunk->tiles[1][0] = game::tree_tile;
    chunk->tiles[31][31] = Tile{
        {-1, std::numeric_limits<std::int64_t>::max()}, {255, 0, 128, 1}, static_cast<game::TileType>(0xC3), 2, 0xFF};
    chunk->biome_id = -2;

    game::save_chunk(chunk.get(), &world);
    game::wait_for_flushes(&world, 5);
    Bytes bytes = read_bytes(chunk_path(5, -6));

    ASSERT_EQ(bytes.size(), 23572u);
    EXPECT_EQ(slice(bytes, 0, 16), (Bytes{5, 0, 0, 0, 0, 0, 0, 0, 0xFA, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // A record is the two 64-bit atlas numbers, four colour bytes, then one byte each for type,
    // interactable and is_tree: 16 + 4 + 3 = 23 bytes with no padding.
    EXPECT_EQ(slice(bytes, 16, 23),
              (Bytes{5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x32, 0x78, 0x19, 0xFF, 2, 0, 0}));
    EXPECT_EQ(slice(bytes, 39, 23),
              (Bytes{8, 7, 6, 5, 4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 9, 10, 11, 12, 3, 1, 0}));
    // Tile (0, 2), which was only filled with nothing_tile, shows that the records around it did
    // not spill over.
    EXPECT_EQ(slice(bytes, 62, 23), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0}));
    EXPECT_EQ(slice(bytes, 752, 23),
              (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 10, 60, 15, 0xFF, 1, 1, 1}));
    EXPECT_EQ(slice(bytes, 23545, 23), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                              0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0,    0x80, 1,    0xC3, 2,    0xFF}));
    // The biome id follows the last record, at 16 + 1024 * 23 = 23568; -2 is 0xFE and three bytes
    // of 0xFF.
    EXPECT_EQ(slice(bytes, 23568, 4), (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
}

TEST_F(ChunkFiles, RoundTripKeepsEveryFieldAndRewritesIdenticalBytes) {
    auto chunk = std::make_unique<Chunk>(odd_chunk(-7, 9));
    game::save_chunk(chunk.get(), &world);
    game::wait_for_flushes(&world, 5);
    Bytes first = read_bytes(chunk_path(-7, 9));
    ASSERT_EQ(first.size(), 23572u);

    auto loaded = std::make_unique<Chunk>(game::load_chunk(-7, 9, &world));
    EXPECT_TRUE(chunks_equal(*loaded, *chunk));

    // Saving what was loaded must give the same bytes again, so a load followed by a save can
    // never slowly change a file.
    game::save_chunk(loaded.get(), &world);
    game::wait_for_flushes(&world, 5);
    EXPECT_EQ(read_bytes(chunk_path(-7, 9)), first);
}

TEST_F(ChunkFiles, LongerFileLoadsFromItsFirstBytesAndIsSavedBackExact) {
    auto chunk = std::make_unique<Chunk>(odd_chunk(2, 2));
    game::save_chunk(chunk.get(), &world);
    game::wait_for_flushes(&world, 5);
    Bytes exact = read_bytes(chunk_path(2, 2));
    Bytes longer = exact;
    // Surplus bytes behind a complete image are no error: the chunk is taken from the first 23572
    // and nothing is printed.
    longer.insert(longer.end(), 100, 0xAB);
    write_bytes(chunk_path(2, 2), longer);

    testing::internal::CaptureStderr();
    Chunk* loaded = game::get_chunk(&world, 2, 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(chunks_equal(*loaded, *chunk));

    // Dropping the chunk saves it. The file on disk still has the 100 extra bytes, and afterwards
    // it must be back to its exact length.
    game::unload_chunk(2, 2, &world);
    game::wait_for_flushes(&world, 5);
    EXPECT_EQ(read_bytes(chunk_path(2, 2)), exact);
}

TEST_F(ChunkFiles, FilesAreMadeWithMode0644UnderTheMask) {
    // The mode is 0644 with the mask's bits taken away, so 077 leaves 0600. The case with mask 0
    // shows that 0644 itself is requested and not something wider that a usual mask would trim.
    const std::pair<mode_t, mode_t> cases[] = {{0, 0644}, {022, 0644}, {077, 0600}};
    std::int64_t x = 0;
    for (auto [mask, want] : cases) {
        // The mask belongs to the whole process, so it is put back, but only after the wait, since
        // the file may be created at any point up to then.
        mode_t old = umask(mask);
        game::get_chunk(&world, x, 0);
        game::wait_for_flushes(&world, 5);
        umask(old);
        EXPECT_EQ(mode_of(chunk_path(x, 0)), want) << "umask " << mask;
        // Each round needs a chunk that has no file yet, so that the file is really created under
        // the new mask.
        ++x;
    }
}

// Ignoring SIGXFSZ turns a write past the file-size limit into a plain error.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // The signal is ignored before the limit drops, because its default action would end the
        // process at the first write that is too long.
        old_handler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_limit);
        rlimit limit = old_limit;
        // Only the soft limit is lowered. The hard one stays, which lets the destructor raise the
        // soft limit again without special rights.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // Undone in reverse order: the limit goes back up before the signal gets its old handler
        // again.
        setrlimit(RLIMIT_FSIZE, &old_limit);
        std::signal(SIGXFSZ, old_handler);
    }

private:
    rlimit old_limit;
    void (*old_handler)(int);
};

TEST_F(ChunkFiles, WriteCutShortLeavesTheOldFileWholeAndIsSaidAndRetried) {
    game::get_chunk(&world, 0, 0);
    game::wait_for_flushes(&world, 5);
    const Bytes old = read_bytes(chunk_path(0, 0));

    testing::internal::CaptureStderr();
    {
        // The disk fills up part-way through the writes.
        FileSizeLimit limit(4096);
        // A chunk file needs 23572 bytes and the limit is 4096, so neither change can reach the
        // disk while the limit object lives.
        game::set_tile(&world, game::cactus_tile, 1, 1);
        game::set_tile(&world, game::water_tile, 2, 2);
    }
    std::string warnings = testing::internal::GetCapturedStderr();
    // Two saves fail for the same file, yet exactly one line is expected.
    EXPECT_EQ(warnings, test_common::said_here(game::Message::SAVE_FAILED, chunk_path(0, 0), "File too large") + "\n");
    // The old file is untouched because a new version only takes its name once it is complete. The
    // listing that follows also rules out a leftover temporary.
    EXPECT_EQ(read_bytes(chunk_path(0, 0)), old);
    EXPECT_EQ(list_dir(CHUNKS_DIR), std::vector<std::string>{"0_0.chunk"});

    // Room again: the end of the run saves both changes.
    game::close_world(&world);
    // The second World starts with an empty cache, so both tiles can only come from the file that
    // close_world wrote.
    World fresh = make_world();
    EXPECT_TRUE(game::tiles_equal(*game::get_world_tile(&fresh, 1, 1), game::cactus_tile));
    EXPECT_TRUE(game::tiles_equal(*game::get_world_tile(&fresh, 2, 2), game::water_tile));
}

TEST_F(ChunkFiles, StoredPositionOtherThanTheNameLoadsUnderTheName) {
    auto chunk = std::make_unique<Chunk>(odd_chunk(1, 1));
    game::save_chunk(chunk.get(), &world);
    game::wait_for_flushes(&world, 5);
    const Bytes original = read_bytes(chunk_path(1, 1));
    // The copy's header still says (1, 1), so its name and its stored position now disagree.
    write_bytes(chunk_path(4, 5), original);

    testing::internal::CaptureStderr();
    Chunk* loaded = game::get_chunk(&world, 4, 5);
    std::string warning = testing::internal::GetCapturedStderr();

    EXPECT_EQ(Key(loaded->pos.x, loaded->pos.y), Key(4, 5));
    // The expected chunk is the original with only its position replaced by that of the name.
    chunk->pos = {4, 5};
    EXPECT_TRUE(chunks_equal(*loaded, *chunk));
    EXPECT_NE(warning.find(chunk_path(4, 5)), std::string::npos) << warning;
    EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1) << warning;

    // A change inside chunk (4, 5) forces a save. The new file must carry the corrected header,
    // and the file of (1, 1) must stay as it was: a save that followed the stored position would
    // have overwritten it.
    game::set_tile(&world, game::grass_tile, 4 * 32 + 3, 5 * 32 + 3);
    game::wait_for_flushes(&world, 5);
    Bytes saved = read_bytes(chunk_path(4, 5));
    EXPECT_EQ(slice(saved, 0, 16), (Bytes{4, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(read_bytes(chunk_path(1, 1)), original);

    testing::internal::CaptureStderr();
    // With the header corrected, a fresh load has nothing left to warn about.
    World fresh = make_world();
    game::get_chunk(&fresh, 4, 5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(ChunkFiles, ShortFileIsKeptAsideAndTheChunkGenerated) {
    auto odd = std::make_unique<Chunk>(odd_chunk(2, 3));
    game::save_chunk(odd.get(), &world);
    game::wait_for_flushes(&world, 5);
    const Bytes whole = read_bytes(chunk_path(2, 3));
    auto generated = std::make_unique<Chunk>(game::generate_chunk(2, 3, SEED));
    // The first file set aside gets the plain suffix and later ones a number. Files kept in
    // earlier rounds remain, so each round looks for the next name in this list.
    const std::string kept[] = {".short", ".short.1", ".short.2", ".short.3"};

    int copy = 0;
    // An empty file, a single byte, a header without tiles, and a file one byte short of complete.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{16}, std::size_t{23571}}) {
        SCOPED_TRACE(testing::Message() << size << " bytes");
        const std::string kept_path = chunk_path(2, 3) + kept[copy++];
        // A new World for each round, because a cached chunk would be returned without a look at
        // the shortened file.
        World fresh = make_world();
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        write_bytes(chunk_path(2, 3), cut);

        testing::internal::CaptureStderr();
        const Chunk* loaded = game::get_chunk(&fresh, 2, 3);
        game::wait_for_flushes(&fresh, 5);
        std::string warning = testing::internal::GetCapturedStderr();

        // Even with 23571 good bytes nothing is salvaged: the chunk is the generated one, which
        // differs from the odd chunk the file was cut from.
        EXPECT_TRUE(chunks_equal(*loaded, *generated));
        EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1) << warning;
        EXPECT_NE(warning.find(chunk_path(2, 3)), std::string::npos) << warning;
        // The damaged bytes survive under the kept name, while a complete file takes the old
        // place.
        EXPECT_EQ(read_bytes(kept_path), cut);
        EXPECT_EQ(read_bytes(chunk_path(2, 3)).size(), 23572u);

        World again = make_world();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(chunks_equal(*game::get_chunk(&again, 2, 3), *generated));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

// The codec copies on a little-endian host and goes byte by byte on a
// big-endian one; both must give the same bytes and the same chunks, over
// generated chunks, a chunk of odd values, and images of arbitrary bytes.
TEST(ChunkCodec, CopyAndByteByByteAgree) {
    std::vector<Chunk> chunks;
    const Vec2i generated[] = {{0, 0}, {-1, 2}, {5, -3}, {-5, -2}, {123456, -654321}, {INT64_MIN, INT64_MAX}};
    for (Vec2i c : generated) chunks.push_back(game::generate_chunk(c.x, c.y, SEED));
    chunks.push_back(odd_chunk(-7, 9));
    auto copied = std::make_unique<game::ChunkImage>();
    auto bytewise = std::make_unique<game::ChunkImage>();
    auto a = std::make_unique<Chunk>();
    auto b = std::make_unique<Chunk>();
    for (const Chunk& chunk : chunks) {
        SCOPED_TRACE(testing::Message() << "chunk (" << chunk.pos.x << ", " << chunk.pos.y << ")");
        game::encode_chunk(&chunk, copied.get());
        game::encode_chunk_bytewise(&chunk, bytewise.get());
        EXPECT_TRUE(*copied == *bytewise);
        game::decode_chunk(*copied, a.get());
        // Both decoders read the same image, which the comparison above has matched with the
        // byte-by-byte one, so a difference here lies in the decoding.
        game::decode_chunk_bytewise(*copied, b.get());
        EXPECT_TRUE(chunks_equal(*a, chunk));
        EXPECT_TRUE(chunks_equal(*b, chunk));
    }
    // A fixed start makes the sequence the same on each run, so a failing round can be repeated.
    std::uint64_t state = 1;
    for (int round = 0; round < 4; ++round) {
        for (std::uint8_t& byte : *copied) {
            state = state * 6364136223846793005 + 1442695040888963407;
            // The top byte is taken because the low bits of such a generator repeat after very
            // short cycles. The product simply wraps at 64 bits.
            byte = static_cast<std::uint8_t>(state >> 56);
        }
        game::decode_chunk(*copied, a.get());
        game::decode_chunk_bytewise(*copied, b.get());
        EXPECT_TRUE(chunks_equal(*a, *b)) << "round " << round;
        // An arbitrary image must survive decoding and encoding unchanged: each byte belongs to
        // some field, and no value is tidied up on the way.
        game::encode_chunk(a.get(), bytewise.get());
        EXPECT_TRUE(*bytewise == *copied) << "round " << round;
    }
}

// ---------------------------------------------------------------------------
// The chunk cache

using ChunkCache = ChunkFiles;

TEST_F(ChunkCache, WorldTileReachesTheRightChunkAndCell) {
    const std::int64_t big = std::int64_t{1} << 24;
    // The last cell is expected in chunk 2^19 + 1 although integer arithmetic puts it in 2^19. The
    // lookup goes through a float, which rounds 2^24 + 31 up to 2^24 + 32, while the local
    // position stays 31.
    const GridCase cases[] = {
        {{-1, -1}, {-1, -1}, {31, 31}},
        {{32, -32}, {1, -1}, {0, 0}},
        {{10, 10}, {0, 0}, {10, 10}},
        {{big + 31, 5}, {(big >> 5) + 1, 0}, {31, 5}},
    };
    for (const GridCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "grid " << c.grid.x << "," << c.grid.y);
        Tile* tile = game::get_world_tile(&world, c.grid.x, c.grid.y);
        Chunk* chunk = game::get_chunk(&world, c.chunk.x, c.chunk.y);
        // Comparing addresses shows that the lookup leads into the cached chunk itself and to the
        // right cell, which equal contents alone would not prove.
        EXPECT_EQ(tile, &chunk->tiles[c.local.x][c.local.y]);
    }
}

TEST_F(ChunkCache, RequestsForACachedChunkShareOneChunk) {
    Chunk* first = game::get_chunk(&world, 3, -3);
    EXPECT_EQ(game::get_chunk(&world, 3, -3), first);
    // The position is (127.5, -95.75). Divided by 32 and rounded down it gives chunk (3, -3), so a
    // fractional position finds the same chunk.
    EXPECT_EQ(game::get_chunk_from_world_pos(&world, {3 * 32 + 31.5f, -3 * 32 + 0.25f}), first);
    EXPECT_EQ(world.chunks.size(), 1u);
}

TEST_F(ChunkCache, SetTileIsOnDiskOnceItsFlushIsDone) {
    const Vec2i cells[] = {{0, 0}, {-1, -1}, {-33, 63}, {31, -32}};
    for (Vec2i cell : cells) {
        SCOPED_TRACE(testing::Message() << "grid " << cell.x << "," << cell.y);
        game::set_tile(&world, game::dead_bush_tile, cell.x, cell.y);
        // The change is visible in memory at once, before its flush is waited for.
        EXPECT_TRUE(game::tiles_equal(*game::get_world_tile(&world, cell.x, cell.y), game::dead_bush_tile));
        game::wait_for_flushes(&world, 5);

        Vec2i chunk = game::world_pos_to_chunk_pos(game::vec2i_to_vec2(cell));
        Vec2i local = game::get_local_chunk_pos(cell.x, cell.y);
        Bytes bytes = read_bytes(chunk_path(chunk.x, chunk.y));
        // The same record formula as in the file layout. Cell (31, -32) lies in chunk (0, -1) at
        // local (31, 0), so its record starts at 16 + 23 * 992 = 22832.
        std::size_t offset = 16 + 23 * static_cast<std::size_t>(32 * local.x + local.y);
        EXPECT_EQ(slice(bytes, offset, 23),
                  (Bytes{6, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 145, 100, 30, 255, 2, 0, 0}));
    }
}

TEST_F(ChunkCache, UnloadedChunkComesBackFromTheFileTheRemovalWrote) {
    // Changed in place, behind the cache's back: only the removal's save can
    // have put this tile in the file.
    *game::get_world_tile(&world, 40, 8) = game::cactus_tile;
    // The first removal only starts the save and keeps the changed chunk, so a request in the
    // meantime cannot read an outdated file. Once the flush is done, the second removal really
    // drops it.
    game::unload_chunk(1, 0, &world);
    EXPECT_EQ(world.chunks.size(), 1u) << "a change left memory before its flush";
    game::wait_for_flushes(&world, 5);
    game::unload_chunk(1, 0, &world);
    EXPECT_TRUE(world.chunks.empty());
    EXPECT_TRUE(game::tiles_equal(*game::get_world_tile(&world, 40, 8), game::cactus_tile));
}

TEST_F(ChunkCache, SaveWorldRewritesEveryCachedChunk) {
    game::get_chunk(&world, 0, 0);
    game::get_chunk(&world, -5, 7);
    *game::get_world_tile(&world, 1, 1) = game::water_tile;
    *game::get_world_tile(&world, -5 * 32, 7 * 32) = game::water_tile;
    game::save_world(&world);
    game::wait_for_flushes(&world, 5);
    // Saving does not empty the cache; both chunks stay loaded.
    EXPECT_EQ(world.chunks.size(), 2u);
    World fresh = make_world();
    EXPECT_TRUE(game::tiles_equal(*game::get_world_tile(&fresh, 1, 1), game::water_tile));
    EXPECT_TRUE(game::tiles_equal(*game::get_world_tile(&fresh, -5 * 32, 7 * 32), game::water_tile));
}

// ---------------------------------------------------------------------------
// File work seen from outside

struct FileEvent {
    // The kinds of event as a set of bits, and the file concerned. The name is empty when the
    // event is about the watched directory itself.
    std::uint32_t mask;
    std::string name;
};

// Every event in the chunks directory, so that "touches no file" is observed
// rather than assumed.
class DirWatch {
public:
    explicit DirWatch(const std::string& path) {
        // Without IN_NONBLOCK the last read in take() would wait for another event instead of
        // returning, and the loop there would not end.
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(inotify_add_watch(fd, path.c_str(), IN_ALL_EVENTS), 0);
    }
    ~DirWatch() { close(fd); }
    // The object owns its descriptor; a copy would close the same one a second time.
    DirWatch(const DirWatch&) = delete;
    DirWatch& operator=(const DirWatch&) = delete;

    // Empties the queue. Calling it and ignoring the result therefore marks a starting point,
    // after which only new events are reported.
    std::vector<FileEvent> take() {
        std::vector<FileEvent> events;
        // The buffer is read as inotify_event structures, so it needs their alignment.
        alignas(inotify_event) char buffer[1 << 16];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) {
            // One read can deliver several events packed together. Each is a fixed part followed
            // by len bytes of name, and so the step to the next one varies.
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                // An overflow means that events were lost, and a test that expects no events would
                // then pass for the wrong reason.
                EXPECT_FALSE(event->mask & IN_Q_OVERFLOW);
                events.push_back({event->mask, event->len ? event->name : ""});
                p += sizeof(inotify_event) + event->len;
            }
        }
        return events;
    }

private:
    int fd;
};

// Anything that creates, changes, renames or deletes a file or alters its attributes. Opening,
// reading and closing a file that was only read are left out, so a pure load yields no name under
// this mask.
constexpr std::uint32_t WRITE_EVENTS =
    IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_ATTRIB | IN_DELETE;

std::set<std::string> names_of(const std::vector<FileEvent>& events, std::uint32_t mask = IN_ALL_EVENTS) {
    std::set<std::string> names;
    for (const FileEvent& event : events) {
        // An event counts if it shares at least one bit with the mask. Repeated events for a file
        // collapse into one name.
        if (event.mask & mask) names.insert(event.name);
    }
    return names;
}

std::string describe(const std::vector<FileEvent>& events) {
    std::string text;
    for (const FileEvent& event : events) text += "[" + event.name + " " + std::to_string(event.mask) + "] ";
    return text;
}

class FileWork : public ChunkFiles {
protected:
    void SetUp() override {
        ChunkFiles::SetUp();
        // The watch comes after the base set-up because the directory must exist by then. It also
        // keeps the making of the directory out of the events.
        watch = std::make_unique<DirWatch>(CHUNKS_DIR);
    }

    std::unique_ptr<DirWatch> watch;
};

TEST_F(FileWork, CachedRequestsTouchNoFile) {
    game::get_chunk(&world, 0, 0);
    watch->take();

    game::get_chunk(&world, 0, 0);
    game::get_chunk_from_world_pos(&world, {10.0f, 10.0f});
    game::get_world_tile(&world, 31, 0);
    // Dropping a chunk that was never cached must not load, create or save it.
    game::unload_chunk(9, 9, &world);

    auto events = watch->take();
    EXPECT_TRUE(events.empty()) << describe(events);
    EXPECT_FALSE(file_exists(chunk_path(9, 9)));
}

TEST_F(FileWork, SaveWorldWithAnEmptyCacheWritesNothing) {
    game::save_world(&world);
    // No event at all also rules out that the folder was opened, since the watch reports reads and
    // opens as well as writes.
    auto events = watch->take();
    EXPECT_TRUE(events.empty()) << describe(events);
}

TEST_F(FileWork, LoadingAChunkThatHasAFileOnlyReadsIt) {
    game::get_chunk(&world, 1, 1);
    game::wait_for_flushes(&world, 5);
    // After the flush the removal takes effect at once, so the next request has to go to the file.
    game::unload_chunk(1, 1, &world);
    watch->take();

    game::get_chunk(&world, 1, 1);

    auto events = watch->take();
    // Only the chunk's own file may appear: no temporary, and no opening of the folder. The check
    // for IN_OPEN then confirms that the chunk really came from the file and not from the cache.
    EXPECT_EQ(names_of(events), std::set<std::string>{"1_1.chunk"}) << describe(events);
    EXPECT_TRUE(names_of(events, WRITE_EVENTS).empty()) << describe(events);
    EXPECT_FALSE(names_of(events, IN_OPEN).empty()) << describe(events);
}

TEST_F(FileWork, FirstRequestWritesExactlyOneChunkFileThroughItsTemporary) {
    game::get_chunk(&world, 7, -7);
    game::wait_for_flushes(&world, 5);

    auto events = watch->take();
    // The World is new, so this is its save number 1. Just two names are written to, the temporary
    // and the final one.
    EXPECT_EQ(names_of(events, WRITE_EVENTS), (std::set<std::string>{"7_-7.chunk", temp_name(7, -7, 1)}))
        << describe(events);
    // The final name is reached by a rename, so a reader never finds it half written.
    EXPECT_EQ(names_of(events, IN_MOVED_TO), std::set<std::string>{"7_-7.chunk"}) << describe(events);
    EXPECT_EQ(list_dir(CHUNKS_DIR), std::vector<std::string>{"7_-7.chunk"});
}

// ---------------------------------------------------------------------------
// The streaming window

using Streaming = FileWork;

TEST_F(Streaming, FirstStepBringsTheWholeWindowWithFiles) {
    game::Player player = player_at(10, 10);
    game::get_chunk_from_world_pos(&world, game::get_player_grid_position(&player));

    // The player stays inside chunk (0, 0), yet this first step has to fetch the other 24 chunks
    // of the window.
    step_to(&player, &world, 11, 10);
    game::wait_for_flushes(&world, 5);

    EXPECT_EQ(cached_keys(world), window_around(0, 0));
    for (auto [x, y] : window_around(0, 0)) EXPECT_EQ(read_bytes(chunk_path(x, y)).size(), 23572u) << x << "," << y;
}

TEST_F(Streaming, StepInsideAChunkTouchesNoFile) {
    game::Player player = player_at(10, 10);
    step_to(&player, &world, 11, 10);
    watch->take();

    // Both moves stay in chunk (0, 0), whose window is already cached, so there is nothing to
    // load, drop or save.
    step_to(&player, &world, 12, 10);
    step_to(&player, &world, 12, 11);

    auto events = watch->take();
    EXPECT_TRUE(events.empty()) << describe(events);
    EXPECT_EQ(cached_keys(world), window_around(0, 0));
}

TEST_F(Streaming, CrossingToTheRightSwapsOneColumnAndRewritesNoFile) {
    // Cell 31 is the last one of chunk 0, so the step to 32 enters chunk 1: column -2 leaves the
    // window and column 3 joins it.
    game::Player player = player_at(31, 10);
    step_to(&player, &world, 31, 10);
    game::wait_for_flushes(&world, 5);
    std::map<std::string, Bytes> dropped;
    // Keeps the bytes of the column about to be dropped, to show later that dropping it did not
    // alter its files.
    for (std::int64_t y = -2; y <= 2; ++y) dropped[chunk_name(-2, y)] = read_bytes(chunk_path(-2, y));
    watch->take();

    step_to(&player, &world, 32, 10);
    game::wait_for_flushes(&world, 5);

    EXPECT_EQ(cached_keys(world), window_around(1, 0));
    auto events = watch->take();
    std::set<std::string> added, touched{""};  // "": the folder itself, opened for its flush
    for (std::int64_t y = -2; y <= 2; ++y) {
        added.insert(chunk_name(3, y));
        // The 26th to 30th saves of the world, made row by row.
        touched.insert({chunk_name(-2, y), chunk_name(3, y), temp_name(3, y, static_cast<std::uint64_t>(28 + y))});
    }
    // The 20 chunks that stay are neither read nor written; the 5 dropped
    // are read and found to hold their chunks already, so only the 5 new
    // ones are written.
    EXPECT_EQ(names_of(events), touched) << describe(events);
    EXPECT_EQ(names_of(events, IN_MOVED_TO), added) << describe(events);
    for (const auto& [name, bytes] : dropped) {
        EXPECT_TRUE(names_of(events, WRITE_EVENTS).count(name) == 0) << name;
        EXPECT_EQ(read_bytes(std::string(CHUNKS_DIR) + "/" + name), bytes) << name;
    }
}

TEST_F(Streaming, StepLeftAcrossZeroCentresOnChunkMinusOne) {
    game::Player player = player_at(0, 10);
    step_to(&player, &world, 0, 10);
    // Division that cuts towards zero would leave -1 in chunk 0 and the window unmoved; rounding
    // down puts it in chunk -1.
    step_to(&player, &world, -1, 10);
    EXPECT_EQ(cached_keys(world), window_around(-1, 0));
}

TEST_F(Streaming, TwoOppositeStepsInOneFrameEndAsTheyBegan) {
    game::Player player = player_at(31, 10);
    step_to(&player, &world, 31, 10);
    *game::get_world_tile(&world, -64, 0) = game::cactus_tile;  // in a chunk about to be dropped
    std::map<Key, std::unique_ptr<Chunk>> before;
    // Copies of the chunks themselves, since the originals in the cache may be dropped and loaded
    // again by the two steps.
    for (const auto& [pos, chunk] : world.chunks) before[{pos.x, pos.y}] = std::make_unique<Chunk>(chunk);

    // Moves the window off column -2 and straight back, with no wait in between. The changed chunk
    // is thus asked for again right after its removal, and the new tile must still be there.
    step_to(&player, &world, 32, 10);
    step_to(&player, &world, 31, 10);

    ASSERT_EQ(cached_keys(world), window_around(0, 0));
    for (const auto& [pos, chunk] : world.chunks) {
        EXPECT_TRUE(chunks_equal(chunk, *before[{pos.x, pos.y}])) << pos.x << "," << pos.y;
    }
}

TEST_F(Streaming, EveryChunkOutsideTheWindowIsDroppedExactlyOnce) {
    // Far more chunks than the window, so the map's order is thoroughly mixed
    // and entries are removed while the walk goes on.
    for (std::int64_t i = 0; i < 300; ++i) {
        auto chunk = std::make_unique<Chunk>();
        // Fills rows of 17, x from 1000 to 1016 and y from -1000 down to -1017, so all 300
        // positions differ and lie far outside the window.
        chunk->pos = {1000 + i % 17, -1000 - i / 17};
        // The index serves as a mark to recognise a chunk by. Number 289 is 17 * 17, so it sits at
        // (1000, -1017), and 289 is 0x121, stored as the bytes 0x21, 0x01, 0, 0.
        chunk->biome_id = static_cast<std::int32_t>(i);
        // Placed straight into the cache, so none of these chunks has a file before it is dropped.
        world.chunks.emplace(chunk->pos, *chunk);
    }
    game::Player player = player_at(10, 10);

    game::player_update_chunks(&player, &world);
    // Changed chunks wait in memory for their flushes, then leave at the
    // next chance, with nothing more written.
    game::wait_for_flushes(&world, 5);
    game::player_update_chunks(&player, &world);

    EXPECT_EQ(cached_keys(world), window_around(0, 0));
    std::map<std::string, int> saves;
    for (const FileEvent& event : watch->take()) {
        // A finished save shows as one rename onto the chunk's name, so counting these counts
        // saves.
        if (event.mask & IN_MOVED_TO) ++saves[event.name];
    }
    for (std::int64_t i = 0; i < 300; ++i) {
        std::string name = chunk_name(1000 + i % 17, -1000 - i / 17);
        // A count of 0 would mean a chunk was lost without being saved, and 2 that the second pass
        // wrote it again. A name without an event reads as 0.
        EXPECT_EQ(saves[name], 1) << name;
    }
    // The chunk put in as number 289 was saved with its own biome id.
    EXPECT_EQ(slice(read_bytes(chunk_path(1000, -1017)), 23568, 4), (Bytes{0x21, 0x01, 0, 0}));
}

}  // namespace
}  // namespace world_test
