// Chunk files under faults: real file-system states in the way of a chunk
// file or its temporary, and system calls failed on demand by the fault shim.
// Whatever happens, the player's work is never lost or overwritten without
// a word, nothing outside the world is written, and nothing hangs.
#include <gtest/gtest.h>
#include <linux/aio_abi.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common.h"
#include "fault_shim.h"
#include "game/messages.h"
#include "game/store/chunk_io.h"
#include "game/terrain.h"
#include "game/tiles.h"
#include "game/world.h"
#include "world_fixture.h"

namespace world_test {
namespace {

namespace fs = std::filesystem;
using game::Chunk;
using game::Vec2i;
using game::World;
using Bytes = std::vector<std::uint8_t>;

// Chunk (0, 0) of the game's world holds plenty of trees; the first two
// serve as the player's earlier work and the change made in the test.
std::vector<Vec2i> trees_of_chunk_0_0() {
    auto chunk = std::make_unique<Chunk>(game::generate_chunk(0, 0, SEED));
    std::vector<Vec2i> trees;
    // The scan runs over x first and then y, so for a fixed seed the list has the same order in
    // each run, and its first two entries can serve as fixed test cells.
    for (std::int64_t i = 0; i < game::CHUNK_SIZE; ++i) {
        for (std::int64_t j = 0; j < game::CHUNK_SIZE; ++j) {
            if (chunk->tiles[i][j].is_tree) trees.push_back({i, j});
        }
    }
    return trees;
}

// Both cells are picked before main runs, and at() throws if the chunk has fewer than two trees,
// so a change to the generator that strips this chunk stops the whole program rather than one
// test. Because the chunk is (0, 0), the same numbers serve as indexes into its tiles and as world
// coordinates.
const Vec2i EARLIER = trees_of_chunk_0_0().at(0);
const Vec2i CHANGE = trees_of_chunk_0_0().at(1);

// The file of chunk (0, 0) with the earlier tree collected.
Bytes earlier_work() {
    auto chunk = std::make_unique<Chunk>(game::generate_chunk(0, 0, SEED));
    // The cell is set the way set_tile(nothing_tile) is asked to in the tests, so collected()
    // answers the same for work planted as a file and for work done in play.
    chunk->tiles[EARLIER.x][EARLIER.y] = game::nothing_tile;
    game::ChunkImage image;
    game::encode_chunk(chunk.get(), &image);
    return Bytes(image.begin(), image.end());
}

// On a world that has just been made, this question is what brings the chunk in from its file. The
// tests therefore ask it of a second World to learn what is on disk, not what the first one still
// remembers.
bool collected(World* world, Vec2i cell) {
    return game::get_world_tile(world, cell.x, cell.y)->type == game::NOTHING;
}

using game::Message;
using test_common::lines_of;
using test_common::said_here;

// What an entry is, without following a link: kind, permissions and what it
// holds, so that "left as it was" is checked rather than assumed.
std::string describe_entry(const std::string& path) {
    struct stat info;
    // A missing entry has a description of its own, so a file that appears or vanishes between two
    // snapshots shows up as a difference like any other.
    if (lstat(path.c_str(), &info) != 0) return "absent";
    std::ostringstream out;
    // The mode is printed whole, with its file type bits, so a FIFO replaced by a regular file of
    // the same permissions and size still reads differently.
    out << std::oct << info.st_mode << std::dec << " " << info.st_size;
    if (S_ISLNK(info.st_mode)) out << " -> " << fs::read_symlink(path).string();
    // Only a regular file its owner may read is opened. Opening a FIFO here would block until a
    // writer came, and a file of mode 0 has nothing to give an ordinary user. A hash is enough,
    // since both snapshots are made and compared in one process.
    if (S_ISREG(info.st_mode) && (info.st_mode & 0400)) {
        Bytes bytes = read_bytes(path);
        out << " " << std::hash<std::string>()(std::string(bytes.begin(), bytes.end()));
    }
    return out.str();
}

// One line for each name in the directory itself. Subdirectories are described as entries and not
// entered, which is enough for the flat folder the cases build.
std::string describe_tree(const std::string& dir) {
    std::string text;
    for (const std::string& name : list_dir(dir)) text += name + ": " + describe_entry(dir + "/" + name) + "\n";
    return text;
}

// ---------------------------------------------------------------------------
// Real file-system states

const std::string CHUNK = std::string(CHUNKS_DIR) + "/0_0.chunk";
// As an earlier build named a save under way: of no known boot, so a start
// keeps it aside.
const std::string TEMP = std::string(CHUNKS_DIR) + "/.0_0.chunk.tmp";
constexpr const char* OUTSIDE = "outside";  // beside data/, outside the world

// The path as the test process reaches it from its working directory. Inside a link the same text
// would be resolved from the link's own folder, which is what link_to_outside is for.
std::string outside(const std::string& name) {
    return std::string(OUTSIDE) + "/" + name;
}

// The same file as a link in the chunks directory reaches it.
std::string link_to_outside(const std::string& name) {
    // A relative link is resolved from the directory that holds it. From
    // data/worlds/test_world/chunks four steps up lead to the working directory, so "victim"
    // becomes ../../../../outside/victim. A change in the depth of CHUNKS_DIR must be matched
    // here, or the links would dangle and the cases would test something else.
    return "../../../../" + outside(name);
}

// One obstacle and what must hold after a whole run over it: lock, look at the earlier tree,
// collect another, close, then start again. The expectations are independent of each other; a link
// to a whole file, for instance, shows the work and saves the change, yet its entry does not stay.
struct StateCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table can capture nothing and work only with
    // names at namespace scope.
    void (*make)();
    bool work_shows;    // chunk (0, 0) comes from the earlier work
    bool entry_stays;   // the chunk file's entry is left exactly as it was
    bool change_saved;  // the change made in the run is there after a restart
    // Counted from the lock to the close of the first run. What the restart prints is captured and
    // dropped.
    int warnings;
    std::set<std::string> names;  // in the chunks directory at the end
};

void write_work() {
    write_bytes(CHUNK, earlier_work());
}

// Two groups of outcomes. Where the chunk's name holds something that cannot be read as a file,
// the entry stays and the change is given up with three warnings. In the other rows the change is
// saved under the chunk's name, and whatever could be neither used nor thrown away appears under a
// further name.
const StateCase STATE_CASES[] = {
    {"directory in place of the chunk file", [] { mkdir(CHUNK.c_str(), 0775); }, false, true, false, 3, {"0_0.chunk"}},
    {"FIFO in place of the chunk file", [] { mkfifo(CHUNK.c_str(), 0644); }, false, true, false, 3, {"0_0.chunk"}},
    {"chunk file that cannot be read",
     [] {
         write_work();
         chmod(CHUNK.c_str(), 0);
     },
     false,
     true,
     false,
     3,
     {"0_0.chunk"}},
    {"link to a chunk file outside the world",
     [] {
         write_bytes(outside("saved.chunk"), earlier_work());
         // The change must be there after the restart while the file outside keeps its bytes, so
         // the save has to replace the link itself and not write through it.
         symlink(link_to_outside("saved.chunk").c_str(), CHUNK.c_str());
     },
     true,
     false,
     true,
     0,
     {"0_0.chunk"}},
    {"link to a short file outside the world",
     [] {
         // Three bytes are far from a chunk file's length, so the game sees a short file behind
         // the link. It must end up aside under the .short name, with the target untouched.
         write_bytes(outside("notes.txt"), {'h', 'i', '\n'});
         symlink(link_to_outside("notes.txt").c_str(), CHUNK.c_str());
     },
     false,
     false,
     true,
     1,
     {"0_0.chunk", "0_0.chunk.short"}},
    {"link to nothing",
     [] { symlink(link_to_outside("nothing").c_str(), CHUNK.c_str()); },
     false,
     false,
     true,
     0,
     {"0_0.chunk"}},
    {"stale temporary file",
     [] {
         write_work();
         write_bytes(TEMP, Bytes(30000, 0x5A));
     },
     true,
     false,
     true,
     1,
     {"0_0.chunk", "0_0.chunk.unflushed"}},
    {"stale temporary linked outside the world",
     [] {
         write_work();
         write_bytes(outside("victim"), {'k', 'e', 'e', 'p'});
         // Opening the temporary's name for writing would follow this link and truncate the file
         // outside. The comparison of the outside folder before and after catches that.
         symlink(link_to_outside("victim").c_str(), TEMP.c_str());
     },
     true,
     false,
     true,
     1,
     {"0_0.chunk", "0_0.chunk.unflushed"}},
    {"stale temporary FIFO",
     [] {
         write_work();
         // A game that opened this name for writing in the ordinary way would wait for a reader
         // that never comes, so here a mistake shows as a test that hangs.
         mkfifo(TEMP.c_str(), 0644);
     },
     true,
     false,
     true,
     1,
     {"0_0.chunk", "0_0.chunk.unflushed"}},
    {"stale temporary directory",
     [] {
         write_work();
         mkdir(TEMP.c_str(), 0775);
     },
     true,
     false,
     true,
     1,
     {"0_0.chunk", "0_0.chunk.unflushed"}},
};

using FileStates = TempDirTest;

TEST_F(FileStates, WorkIsNeverLostOverwrittenOrLeftUnsaidAndNothingOutsideIsWritten) {
    for (const StateCase& c : STATE_CASES) {
        SCOPED_TRACE(c.name);
        enter_fresh_directory();
        // Root reads and writes whatever the permission bits say, so the chmod cases mean
        // something only as an ordinary user. An ASSERT that fails in here returns from the lambda
        // alone, and the loop goes on to the next case.
        run_unprivileged([&] {
            World world = make_world();
            ASSERT_EQ(mkdir(OUTSIDE, 0775), 0);
            c.make();
            // Both snapshots are taken after the obstacle is in place and before the lock, because
            // locking is already part of the run and may move a stale temporary aside.
            const std::string outside_before = describe_tree(OUTSIDE);
            const std::string entry_before = describe_entry(CHUNK);

            testing::internal::CaptureStderr();
            ASSERT_EQ(game::lock_world(&world), game::LOCKED);
            // Asked before the change, so it reads the chunk as the run found it. The change then
            // goes on top of whatever was loaded.
            EXPECT_EQ(collected(&world, EARLIER), c.work_shows);
            game::set_tile(&world, game::nothing_tile, CHANGE.x, CHANGE.y);
            game::close_world(&world);
            std::vector<std::string> warnings = lines_of(testing::internal::GetCapturedStderr());

            EXPECT_EQ(warnings.size(), static_cast<std::size_t>(c.warnings)) << testing::PrintToString(warnings);
            // Each warning has to name the chunk's own file. The stale temporary's path would not
            // do, since its name starts with a dot and so does not contain CHUNK.
            for (const std::string& line : warnings) EXPECT_NE(line.find(CHUNK), std::string::npos) << line;
            EXPECT_EQ(describe_tree(OUTSIDE), outside_before);
            // A false entry_stays makes no claim, so it is not checked the other way round.
            if (c.entry_stays) {
                EXPECT_EQ(describe_entry(CHUNK), entry_before);
            }
            std::vector<std::string> names = list_dir(CHUNKS_DIR);
            EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), c.names);

            // The obstacle may still be there and be warned of again, and that output belongs to
            // no count, so it is captured only to keep it out of the test log.
            testing::internal::CaptureStderr();
            World again = make_world();
            EXPECT_EQ(collected(&again, CHANGE), c.change_saved);
            testing::internal::GetCapturedStderr();
        });
    }
}

// An obstacle put in the chunk file's place while the chunk is already in memory, in contrast to
// StateCase, where it is there before the game starts.
struct SwapCase {
    const char* name;
    void (*make)();
};

const SwapCase SWAP_CASES[] = {
    {"a directory", [] { mkdir(CHUNK.c_str(), 0775); }},
    {"a FIFO", [] { mkfifo(CHUNK.c_str(), 0644); }},
    {"a file that cannot be read",
     [] {
         write_work();
         chmod(CHUNK.c_str(), 0);
     }},
};

TEST_F(FileStates, FileMadeUnreadableDuringTheRunIsNotWrittenOver) {
    for (const SwapCase& c : SWAP_CASES) {
        SCOPED_TRACE(c.name);
        enter_fresh_directory();
        run_unprivileged([&] {
            World world = make_world();
            game::get_chunk(&world, 0, 0);
            game::wait_for_flushes(&world, 5);
            // That the unlink succeeds also shows that the chunk had reached its file, so the
            // obstacle really replaces something the game wrote itself.
            ASSERT_EQ(unlink(CHUNK.c_str()), 0);
            c.make();
            const std::string entry_before = describe_entry(CHUNK);

            testing::internal::CaptureStderr();
            game::set_tile(&world, game::nothing_tile, CHANGE.x, CHANGE.y);
            // The unload is a second moment at which the unsaved change meets the obstacle. It
            // must neither drop the chunk nor repeat the warning, hence one warning for the two
            // calls.
            game::unload_chunk(0, 0, &world);
            std::vector<std::string> warnings = lines_of(testing::internal::GetCapturedStderr());

            ASSERT_EQ(warnings.size(), 1u) << testing::PrintToString(warnings);
            EXPECT_NE(warnings[0].find("cannot save " + CHUNK), std::string::npos) << warnings[0];
            EXPECT_EQ(describe_entry(CHUNK), entry_before);
            EXPECT_EQ(world.chunks.count({0, 0}), 1u) << "the change left memory unsaved";
        });
    }
}

TEST_F(FileStates, SecondShortFileIsKeptBesideTheFirst) {
    World world = make_world();
    testing::internal::CaptureStderr();
    // The two files differ in length and content, so the checks below can tell which one got which
    // name: the first keeps .short, and the second goes to .short.1 without replacing it.
    for (Bytes cut : {Bytes{1}, Bytes{2, 2}}) {
        write_bytes(CHUNK, cut);
        game::load_chunk(0, 0, &world);
        // The load sets the short file aside and puts a whole chunk file in its place. Waiting
        // lets that settle before the next round writes a short file over it.
        game::wait_for_flushes(&world, 5);
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(list_dir(CHUNKS_DIR), (std::vector<std::string>{"0_0.chunk", "0_0.chunk.short", "0_0.chunk.short.1"}));
    EXPECT_EQ(read_bytes(CHUNK + ".short"), Bytes{1});
    EXPECT_EQ(read_bytes(CHUNK + ".short.1"), (Bytes{2, 2}));
}

// ---------------------------------------------------------------------------
// A chunks directory that cannot be written

enum class Blocked { MISSING, READ_ONLY };

class UnwritableChunks : public TempDirTest, public testing::WithParamInterface<Blocked> {};

TEST_P(UnwritableChunks, GameGoesOnInMemoryWarnsOnceAChunkAndKeepsTheChange) {
    run_unprivileged([&] {
        World world = make_world();
        if (GetParam() == Blocked::MISSING) {
            // rmdir removes only an empty directory, so this also shows that making the world
            // wrote no chunk yet.
            ASSERT_EQ(rmdir(CHUNKS_DIR), 0);
        } else {
            // Mode 0555 still lets the directory be listed and its files be looked up, but no name
            // can be made, renamed or removed in it.
            ASSERT_EQ(chmod(CHUNKS_DIR, 0555), 0);
        }
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        game::Player player = player_at(10, 10);
        for (std::int64_t x = 11; x <= 80; ++x) step_to(&player, &world, x, 10);
        game::set_tile(&world, game::cactus_tile, 81, 10);
        // The way back leads far enough from x = 81, which lies in chunk (2, 0), that this chunk
        // would leave memory if it held no unsaved change. It ends at negative coordinates, so
        // chunks on both sides of zero are met.
        for (std::int64_t x = 79; x >= -40; --x) step_to(&player, &world, x, 10);
        std::string out = testing::internal::GetCapturedStdout();
        std::vector<std::string> warnings = lines_of(testing::internal::GetCapturedStderr());

        EXPECT_EQ(out, "");
        std::set<std::string> distinct(warnings.begin(), warnings.end());
        // Each warning names its chunk's file, so a repeated one is an equal string and makes the
        // set smaller than the list.
        EXPECT_EQ(distinct.size(), warnings.size()) << "a chunk was warned of twice";
        for (const std::string& line : warnings) EXPECT_NE(line.find("cannot save"), std::string::npos) << line;
        // The unchanged chunks left memory as they came back from
        // generation; the changed one stays, with its change.
        std::set<std::pair<std::int64_t, std::int64_t>> cached;
        for (const auto& entry : world.chunks) cached.insert({entry.first.x, entry.first.y});
        // With the changed chunk (2, 0) among them, 25 others remain. A larger count would mean
        // that unsaved but unchanged chunks pile up in memory as the player walks.
        EXPECT_EQ(cached.size(), 26u);
        EXPECT_EQ(cached.count({2, 0}), 1u);
        EXPECT_TRUE(game::tiles_equal(*game::get_world_tile(&world, 81, 10), game::cactus_tile));

        testing::internal::CaptureStderr();
        game::close_world(&world);
        std::string last = testing::internal::GetCapturedStderr();
        EXPECT_NE(last.find("2_0.chunk are lost"), std::string::npos) << last;
        // Only the chunk with a change is worth a word at the end. The unchanged ones can be
        // generated again, so losing them is not reported.
        EXPECT_EQ(lines_of(last).size(), 1u) << last;
        if (GetParam() == Blocked::READ_ONLY) {
            EXPECT_TRUE(list_dir(CHUNKS_DIR).empty());
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Chunks, UnwritableChunks, testing::Values(Blocked::MISSING, Blocked::READ_ONLY),
                         [](const testing::TestParamInfo<Blocked>& test) {
                             return test.param == Blocked::MISSING ? std::string("Missing") : std::string("ReadOnly");
                         });

// ---------------------------------------------------------------------------
// System calls that fail

class Faults : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        start_world();
    }
    void TearDown() override {
        // Cleared before the base class tears down, so an armed fault reaches neither that nor the
        // next test, even when a failed ASSERT left the test early.
        fault_shim::clear();
        TempDirTest::TearDown();
    }

    // A world of its own, with the player's first step taken and its
    // chunks on disk.
    void start_world() {
        // The world's paths are relative to the working directory, so a test that enters a fresh
        // directory has to come through here again; the old World would still hold chunks whose
        // files are gone.
        world = make_world();
        player = player_at(10, 10);
        step_to(&player, &world, 10, 10);
        // Nothing of the start is left under way, so a fault armed or a flush counted afterwards
        // belongs to what the test itself does.
        game::wait_for_flushes(&world, 5);
    }

    World world;
    game::Player player;
};

struct FaultCase {
    const char* name;
    std::vector<std::pair<fault_shim::Call, int>> faults;
    std::string warning;  // empty: the game copes without one
};

// A failing fsync takes two faults: the kernel first has to refuse the request with ENOSYS, so
// that the game falls back on fsync, which then fails as well. With EAGAIN alone the fallback
// works, so nothing is said. The warnings are built before main and use CHUNK, which therefore has
// to be defined above in this same file.
const FaultCase FAULT_CASES[] = {
    {"full disk", {{fault_shim::WRITE, ENOSPC}}, said_here(Message::SAVE_FAILED, CHUNK, "No space left on device")},
    {"failing rename", {{fault_shim::RENAME, EIO}}, said_here(Message::SAVE_FAILED, CHUNK, "Input/output error")},
    {"failing fsync",
     {{fault_shim::IO_SUBMIT, ENOSYS}, {fault_shim::FSYNC, EIO}},
     said_here(Message::FILE_NOT_FLUSHED, CHUNK, "Input/output error")},
    {"failing flush in the kernel",
     {{fault_shim::IO_RESULT, EIO}},
     said_here(Message::FILE_NOT_FLUSHED, CHUNK, "Input/output error")},
    {"kernel refusing the flush", {{fault_shim::IO_SUBMIT, EAGAIN}}, ""},
};

void arm(const FaultCase& c) {
    // Without a count a fault lasts until clear(); with one, as in fail(READ, EIO, 1), it is spent
    // after that many calls.
    for (auto [call, error] : c.faults) fault_shim::fail(call, error);
}

TEST_F(Faults, FailedSaveWarnsOnceKeepsTheChunkAndIsRetriedUntilItHolds) {
    for (const FaultCase& c : FAULT_CASES) {
        SCOPED_TRACE(c.name);
        enter_fresh_directory();
        start_world();
        {
            // The land far away has its files, so only chunk (0, 0) has a save to fail.
            step_to(&player, &world, 200, 10);
            step_to(&player, &world, 10, 10);
            game::wait_for_flushes(&world, 5);
            arm(c);
            testing::internal::CaptureStderr();
            game::set_tile(&world, game::nothing_tile, EARLIER.x, EARLIER.y);
            game::wait_for_flushes(&world, 5);
            // A second change to the same chunk gives the save another chance to fail. One warning
            // for both shows that a failure is said once and not at each attempt.
            game::set_tile(&world, game::nothing_tile, CHANGE.x, CHANGE.y);
            game::wait_for_flushes(&world, 5);
            // Far away: chunk (0, 0) would leave the window.
            step_to(&player, &world, 200, 10);
            std::vector<std::string> warnings = lines_of(testing::internal::GetCapturedStderr());

            if (!c.warning.empty()) {
                EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
                EXPECT_EQ(world.chunks.count({0, 0}), 1u) << "an unsaved change left memory";
            } else {
                EXPECT_TRUE(warnings.empty()) << testing::PrintToString(warnings);
            }

            // The fault passes: the next save opportunity writes both changes.
            fault_shim::clear();
            testing::internal::CaptureStderr();
            // Two steps are needed. The first gives the chunk its chance to be saved, but it may
            // not leave before its flush is done; after the wait, the second step finds it saved
            // and lets it go.
            step_to(&player, &world, 201, 10);
            game::wait_for_flushes(&world, 5);
            step_to(&player, &world, 202, 10);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            EXPECT_EQ(world.chunks.count({0, 0}), 0u);
            World again = make_world();
            EXPECT_TRUE(collected(&again, EARLIER));
            EXPECT_TRUE(collected(&again, CHANGE));
        }
    }
}

// A fault that strikes the save of one change, and either passes before the world is closed or
// lasts through the closing.
struct EndCase {
    const char* name;
    fault_shim::Call call;
    int error;
    bool lasts;                // through the end of the run
    std::string last_warning;  // empty: only the first warning
    bool change_kept;
};

// A failed flush alone leaves the change in a temporary beside the file: it
// is tried once more and then said to be unflushed, never lost.
const EndCase END_CASES[] = {
    {"full disk that passes before the end", fault_shim::WRITE, ENOSPC, false, "", true},
    {"full disk to the end", fault_shim::WRITE, ENOSPC, true, said_here(Message::CHANGES_LOST, CHUNK), false},
    {"failing flush to the end", fault_shim::IO_RESULT, EIO, true, said_here(Message::CHANGES_NOT_FLUSHED, CHUNK),
     true},
};

TEST_F(Faults, UnsavedChangeIsSavedWhenTheGameEndsOrSaidToBeLostOnlyWhenTheFileLacksIt) {
    for (const EndCase& c : END_CASES) {
        SCOPED_TRACE(c.name);
        enter_fresh_directory();
        start_world();
        {
            game::wait_for_flushes(&world, 5);
            fault_shim::fail(c.call, c.error);
            testing::internal::CaptureStderr();
            game::set_tile(&world, game::nothing_tile, CHANGE.x, CHANGE.y);
            // The save made by set_tile has already failed here. Clearing now leaves close_world a
            // working disk, so its last attempt succeeds and the first warning stays the only one.
            if (!c.lasts) fault_shim::clear();
            game::close_world(&world);
            std::vector<std::string> warnings = lines_of(testing::internal::GetCapturedStderr());
            // Cleared before the restart, so that what it finds depends on what was left on disk
            // and not on a fault still armed.
            fault_shim::clear();

            EXPECT_EQ(warnings.size(), c.last_warning.empty() ? 1u : 2u) << testing::PrintToString(warnings);
            if (!c.last_warning.empty()) {
                EXPECT_EQ(warnings.back(), c.last_warning);
            }
            // The next start, in the same boot, takes up the save kept.
            World again = make_world();
            ASSERT_EQ(game::lock_world(&again), game::LOCKED);
            EXPECT_EQ(collected(&again, CHANGE), c.change_kept);
            game::close_world(&again);
        }
    }
}

// ---------------------------------------------------------------------------
// Errors that pass

TEST_F(Faults, FailedReadBeforeASaveFailsOnlyThatSave) {
    // A save reads the file it is about to replace, and this fails just that one read. The change
    // stays in memory, and the next attempt reads normally.
    fault_shim::fail(fault_shim::READ, EIO, 1);
    testing::internal::CaptureStderr();
    game::set_tile(&world, game::nothing_tile, CHANGE.x, CHANGE.y);
    EXPECT_FALSE(game::chunk_is_saved(&world, {0, 0}));
    // The next chance, as the chunk would leave the window, saves it.
    step_to(&player, &world, 200, 10);
    game::wait_for_flushes(&world, 5);
    step_to(&player, &world, 201, 10);
    // A save in another chunk, made after the failure is over. It must go through silently, so
    // that the one warning expected below stays the only one.
    game::set_tile(&world, game::nothing_tile, 200, 11);
    std::vector<std::string> warnings = lines_of(testing::internal::GetCapturedStderr());

    EXPECT_EQ(warnings, std::vector<std::string>{said_here(Message::SAVE_READ_FAILED, CHUNK, "Input/output error")});
    EXPECT_EQ(world.chunks.count({0, 0}), 0u);
    World again = make_world();
    EXPECT_TRUE(collected(&again, CHANGE));
}

TEST_F(Faults, FileThatFailsToReadIsTriedAgainAtOnce) {
    enter_fresh_directory();
    // The fixture's world already has the chunk in memory and would not read the file, so a world
    // that has loaded nothing is used.
    World fresh = make_world();
    write_work();
    // Two failures use up the first attempt and one retry, so only a third attempt within the same
    // load can show the earlier work. Since it succeeds, nothing is said.
    fault_shim::fail(fault_shim::READ, EIO, 2);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(collected(&fresh, EARLIER));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Never written over while it cannot be read, and taken, with the change
// made meanwhile on top, once it can be.
TEST_F(Faults, FileThatCannotBeReadForNowIsPlayedAsGeneratedUntilItReads) {
    enter_fresh_directory();
    World fresh = make_world();
    write_work();
    game::Player walker = player_at(10, 10);
    fault_shim::fail(fault_shim::READ, EIO);
    testing::internal::CaptureStderr();
    // With no file to go by, the chunk is played as generated, so the tree collected earlier
    // stands again for now.
    EXPECT_FALSE(collected(&fresh, EARLIER)) << "played from a file that could not be read";
    game::set_tile(&fresh, game::nothing_tile, CHANGE.x, CHANGE.y);
    step_to(&walker, &fresh, 200, 10);
    EXPECT_EQ(read_bytes(CHUNK), earlier_work());
    EXPECT_EQ(fresh.chunks.count({0, 0}), 1u) << "the change left memory";

    fault_shim::clear();
    // The file reads again, so this step can take it up and save the change on top. As with any
    // save, the chunk leaves memory only on a step after its flush, hence the wait and the second
    // step.
    step_to(&walker, &fresh, 201, 10);
    game::wait_for_flushes(&fresh, 5);
    step_to(&walker, &fresh, 202, 10);
    std::vector<std::string> warnings = lines_of(testing::internal::GetCapturedStderr());

    EXPECT_EQ(warnings, (std::vector<std::string>{
                            said_here(Message::CHUNK_UNREAD, CHUNK, "Input/output error", " until it can be read"),
                            said_here(Message::SAVE_LEFT_AS_IT_IS, CHUNK, "the file there could not be read yet")}));
    EXPECT_EQ(fresh.chunks.count({0, 0}), 0u);
    World again = make_world();
    // The two trees come from different places, the earlier one from the file and the other from
    // memory. Finding both collected shows that the file was merged and not replaced by the
    // generated chunk plus the change.
    EXPECT_TRUE(collected(&again, EARLIER));
    EXPECT_TRUE(collected(&again, CHANGE));
}

// ---------------------------------------------------------------------------
// Files changed under the game

struct OddFileCase {
    const char* name;
    Bytes bytes;
    const char* kept;
};

const OddFileCase ODD_FILE_CASES[] = {
    {"short", Bytes(100, 7), ".short"},
    {"too long", Bytes(game::CHUNK_FILE_SIZE + 5, 7), ".long"},
};

TEST_F(Faults, FileOfTheWrongLengthPutInPlaceDuringPlayIsKeptAside) {
    for (const OddFileCase& c : ODD_FILE_CASES) {
        SCOPED_TRACE(c.name);
        enter_fresh_directory();
        start_world();
        game::wait_for_flushes(&world, 5);
        // The chunk is already in memory, so the file is not met by a load but by the next save,
        // which has to look at what it is about to replace.
        write_bytes(CHUNK, c.bytes);
        testing::internal::CaptureStderr();
        game::set_tile(&world, game::nothing_tile, CHANGE.x, CHANGE.y);
        game::wait_for_flushes(&world, 5);
        std::vector<std::string> warnings = lines_of(testing::internal::GetCapturedStderr());

        // The warning gives the length found, the length expected and the new name. In the short
        // case these are 100, CHUNK_FILE_SIZE and 0_0.chunk.short.
        EXPECT_EQ(warnings, std::vector<std::string>{said_here(Message::ODD_FILE_KEPT, CHUNK, c.bytes.size(),
                                                               game::CHUNK_FILE_SIZE, CHUNK + c.kept)});
        EXPECT_EQ(read_bytes(CHUNK + c.kept), c.bytes);
        World again = make_world();
        EXPECT_TRUE(collected(&again, CHANGE));
    }
}

TEST_F(Faults, ChunksDirectoryThatIsAFileIsSaidOnce) {
    enter_fresh_directory();
    World fresh = make_world();
    ASSERT_EQ(rmdir(CHUNKS_DIR), 0);
    write_bytes(CHUNKS_DIR, {'x'});
    testing::internal::CaptureStderr();
    game::Player walker = player_at(10, 10);
    for (std::int64_t x = 10; x <= 80; ++x) step_to(&walker, &fresh, x, 10);
    game::set_tile(&fresh, game::nothing_tile, 81, 11);
    std::vector<std::string> warnings = lines_of(testing::internal::GetCapturedStderr());
    testing::internal::CaptureStderr();
    game::close_world(&fresh);
    std::vector<std::string> last = lines_of(testing::internal::GetCapturedStderr());

    // The fault lies with the directory, so one line naming it stands for all the chunks walked
    // past, in contrast to a missing or read-only directory, where each chunk has its own.
    EXPECT_EQ(warnings, std::vector<std::string>{said_here(Message::NOT_A_DIRECTORY, CHUNKS_DIR)});
    EXPECT_EQ(last,
              std::vector<std::string>{said_here(Message::CHANGES_LOST, "data/worlds/test_world/chunks/2_0.chunk")});
}

// ---------------------------------------------------------------------------
// Flushing

bool flushed(const std::vector<fault_shim::Flushed>& flushes, const std::string& path, bool in_kernel) {
    // Files are matched by device and inode, not by name. A flush made on a temporary before its
    // rename still counts for the chunk file, because a rename keeps the inode. A path that does
    // not exist counts as not flushed.
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return false;
    return std::any_of(flushes.begin(), flushes.end(), [&](const fault_shim::Flushed& f) {
        return f.dev == info.st_dev && f.ino == info.st_ino && f.in_kernel == in_kernel;
    });
}

using Flushing = Faults;

bool kernel_takes_flushes() {
    // io_setup insists on a context that is zero beforehand. The probe gives its context back at
    // once, and destroys one only if it was made.
    aio_context_t context = 0;
    return syscall(SYS_io_setup, 1, &context) == 0 && syscall(SYS_io_destroy, context) == 0;
}

TEST_F(Flushing, TileChangeReachesTheDiskThroughTheKernelWithoutWaitingForIt) {
    if (!kernel_takes_flushes()) GTEST_SKIP() << "this kernel has no AIO; flushes are made at once";
    // Taking the record empties it, which drops the flushes of the fixture's start so that the
    // checks below see only those of the change.
    fault_shim::take_flushes();
    game::set_tile(&world, game::nothing_tile, CHANGE.x, CHANGE.y);
    EXPECT_TRUE(fault_shim::take_flushes().empty()) << "set_tile waited for the disk";
    EXPECT_FALSE(game::chunk_is_saved(&world, {0, 0}));

    game::wait_for_flushes(&world, 5);
    std::vector<fault_shim::Flushed> flushes = fault_shim::take_flushes();
    // Both are needed for the change to survive a power cut: the file's flush puts its data on
    // disk, and the directory's puts the name there.
    EXPECT_TRUE(flushed(flushes, CHUNK, true));
    EXPECT_TRUE(flushed(flushes, CHUNKS_DIR, true));
    EXPECT_TRUE(game::chunk_is_saved(&world, {0, 0}));
}

TEST_F(Flushing, WithoutTheKernelsHelpTheChangeIsFlushedWhenTheNextFrameStarts) {
    for (fault_shim::Call refused : {fault_shim::IO_SETUP, fault_shim::IO_SUBMIT}) {
        SCOPED_TRACE(refused == fault_shim::IO_SETUP ? "no AIO" : "AIO refusing");
        enter_fresh_directory();
        World fresh = make_world();
        fault_shim::fail(refused, refused == fault_shim::IO_SETUP ? ENOSYS : EAGAIN);
        fault_shim::take_flushes();
        game::set_tile(&fresh, game::nothing_tile, CHANGE.x, CHANGE.y);
        // Stands for the start of the next frame. With the kernel's way refused, the flush is made
        // here by an ordinary call, so it is recorded with in_kernel false and the chunk is saved
        // without any further wait.
        game::reap_flushes(&fresh);
        std::vector<fault_shim::Flushed> flushes = fault_shim::take_flushes();
        fault_shim::clear();
        EXPECT_TRUE(flushed(flushes, CHUNK, false));
        EXPECT_TRUE(flushed(flushes, CHUNKS_DIR, false));
        EXPECT_TRUE(game::chunk_is_saved(&fresh, {0, 0}));
    }
}

TEST_F(Flushing, ChunkWaitsInMemoryForItsFlushBeforeItLeaves) {
    game::set_tile(&world, game::nothing_tile, CHANGE.x, CHANGE.y);
    // There is deliberately no wait between the change and this step. The save's flush has not
    // been collected yet, so the chunk must stay although the player is far away.
    step_to(&player, &world, 200, 10);
    EXPECT_EQ(world.chunks.count({0, 0}), 1u);
    game::wait_for_flushes(&world, 5);
    step_to(&player, &world, 201, 10);
    EXPECT_EQ(world.chunks.count({0, 0}), 0u);
}

}  // namespace
}  // namespace world_test
