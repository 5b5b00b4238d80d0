// Faults that only show when one file call fails, is delayed or lands at the
// wrong moment, each put in through the world library's file-call table. One
// case per fault that a plausible slip in the code would bring back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "game/player_record.h"
#include "game/store/chunk_io.h"
#include "game/store/file_calls.h"
#include "game/store/world_lock.h"
#include "game/store/world_record.h"
#include "game/terrain.h"
#include "tools_fixture.h"
#include "world_fixture.h"

namespace world_test {
namespace {

const game::FileCalls REAL = game::system_file_calls();

// The calls a case watches, as "<call> <path or what the descriptor is>".
std::vector<std::string> calls;

std::string what_fd_is(int fd) {
    struct stat info;
    if (REAL.fstat(fd, &info) != 0) return "?";
    struct stat world;
    if (S_ISDIR(info.st_mode) && REAL.stat(WORLD_DIR, &world) == 0 && world.st_ino == info.st_ino) return "world-dir";
    return S_ISDIR(info.st_mode) ? "dir" : "file";
}

int recording_fsync(int fd) {
    calls.push_back("fsync " + what_fd_is(fd));
    return REAL.fsync(fd);
}

int recording_rename(const char* from, const char* to) {
    calls.push_back(std::string("rename ") + to);
    return REAL.rename(from, to);
}

long recording_submit(aio_context_t context, long count, iocb** requests) {
    for (long i = 0; i < count; ++i) calls.push_back("submit " + what_fd_is(static_cast<int>(requests[i]->aio_fildes)));
    return REAL.io_submit(context, count, requests);
}

// A held version of a replaced chunk file, by its ending.
std::string held_or(const std::string& path) {
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".old") == 0 ? "held" : path;
}

int recording_link(const char* from, const char* to) {
    calls.push_back(std::string("link ") + from + " " + held_or(to));
    return REAL.link(from, to);
}

int recording_unlink(const char* path) {
    calls.push_back("unlink " + held_or(path));
    return REAL.unlink(path);
}

// A folder's flush is done when its descriptor is closed: the flush queue
// closes each one as the kernel reports it finished.
int recording_close(int fd) {
    if (what_fd_is(fd) == "dir") calls.push_back("close dir");
    return REAL.close(fd);
}

// The kernel still at the flushes handed to it: none is reported done.
long flushes_held(aio_context_t, long, long, io_event*, timespec*) {
    return 0;
}

int failing_link(const char*, const char*) {
    errno = EPERM;
    return -1;
}

const char* const OTHER_BOOT = "00000000-0000-4000-8000-000000000000";

bool other_boot_id(char* id) {
    std::snprintf(id, game::BOOT_ID_SIZE, "%s", OTHER_BOOT);
    return true;
}

// Swaps the world folder for another between the open and the lock, once.
int swapping_flock(int fd, int operation) {
    static bool swapped = false;
    if (!swapped && what_fd_is(fd) == "world-dir") {
        swapped = true;
        std::rename(WORLD_DIR, "data/worlds/swapped_out");
        mkdir(WORLD_DIR, 0775);
    }
    return REAL.flock(fd, operation);
}

game::Chunk changed_chunk() {
    game::Chunk chunk = game::generate_chunk(0, 0, SEED);
    chunk.tiles[3][4] = game::nothing_tile;
    chunk.tiles[3][5] = game::nothing_tile;
    return chunk;
}

std::vector<std::uint8_t> encoded(const game::Chunk& chunk) {
    game::ChunkImage image;
    game::encode_chunk(&chunk, &image);
    return {image.begin(), image.end()};
}

std::string temporary_of(const std::string& boot_id) {
    return game::temporary_path(chunk_path(0, 0), boot_id, 7);
}

void world_txt_is_on_disk_name_included() {
    make_world();
    calls.clear();
    game::file_calls.fsync = recording_fsync;
    game::file_calls.rename = recording_rename;
    game::WorldRecord record{SEED, 1, game::WORLD_RECORD_FORMAT, "2026-12-24T07:33:41Z"};
    ASSERT_TRUE(game::write_world_record(WORLD_DIR, record));
    std::vector<std::string> expected = {"fsync file", "rename data/worlds/test_world/world.txt", "fsync world-dir"};
    EXPECT_EQ(calls, expected);
}

void watch_replacing() {
    calls.clear();
    game::file_calls.fsync = recording_fsync;
    game::file_calls.link = recording_link;
    game::file_calls.rename = recording_rename;
    game::file_calls.unlink = recording_unlink;
    game::file_calls.close = recording_close;
    game::file_calls.io_submit = recording_submit;
}

// A rename over a chunk file may free the old version's blocks at once
// (ext4 data=writeback), while the disk still names them as the file's until
// the folder's flush: the old version keeps a second name until then.
void replaced_version_is_held_until_the_folder_flush() {
    game::World world = make_world();
    write_bytes(chunk_path(0, 0), encoded(game::generate_chunk(0, 0, SEED)));
    watch_replacing();
    game::Chunk changed = changed_chunk();
    EXPECT_FALSE(game::save_chunk_file(&world.files, &changed));
    game::wait_for_flushes(&world, 5);
    std::string path = chunk_path(0, 0);
    std::vector<std::string> expected = {
        "submit file", "link " + path + " held", "rename " + path, "submit dir", "close dir", "unlink held"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(read_bytes(path), encoded(changed));
    std::vector<std::string> left = {"0_0.chunk"};
    EXPECT_EQ(list_dir(CHUNKS_DIR), left);
    game::close_world(&world);
}

// One a kill or a power cut left: the rename it was held for may not be on
// disk yet, so the folder is flushed before it goes.
void held_version_goes_at_start_only_after_a_folder_flush() {
    make_world();
    write_bytes(chunk_path(0, 0), encoded(changed_chunk()));
    std::string held = game::replaced_path(chunk_path(0, 0), OTHER_BOOT, 3);
    write_bytes(held, encoded(game::generate_chunk(0, 0, SEED)));
    game::World world = make_world();
    watch_replacing();
    ASSERT_EQ(game::lock_world(&world), game::LOCKED);
    std::vector<std::string> expected = {"fsync dir", "close dir", "unlink held"};
    EXPECT_EQ(calls, expected);
    EXPECT_FALSE(file_exists(held));
    EXPECT_EQ(read_bytes(chunk_path(0, 0)), encoded(changed_chunk()));
    game::close_world(&world);
}

std::string place_at(const std::string& path) {
    game::PlayerPlace place;
    game::PlaceRead read = game::read_player_place(path, &place);
    return read.status == game::PLACE_READ ? game::encode_player_place(place) : read.why;
}

// A crossing's save of the place waits for no flush: while the kernel holds
// them, each save returns with its place in a temporary, which is what a
// start after a kill would take, the newer over the older. Once the flushes
// are done: a rename, then the folder's flush, and the newest in place.
void player_place_waits_for_no_flush() {
    game::World world = make_world();
    std::string path = game::player_record_path(WORLD_DIR);
    game::PlayerPlace first{{32, 10}, game::ATTACK};
    game::PlayerPlace second{{64, 10}, game::STEAL};
    calls.clear();
    game::file_calls.fsync = recording_fsync;
    game::file_calls.rename = recording_rename;
    game::file_calls.io_submit = recording_submit;
    game::file_calls.io_getevents = flushes_held;
    ASSERT_TRUE(game::save_player_place(&world.files, path, first));
    for (int frame = 0; frame < 3; ++frame) game::reap_flushes(&world);
    EXPECT_FALSE(file_exists(path));
    EXPECT_EQ(place_at(path), game::encode_player_place(first));
    ASSERT_TRUE(game::save_player_place(&world.files, path, second));
    game::reap_flushes(&world);
    EXPECT_EQ(place_at(path), game::encode_player_place(second));
    std::vector<std::string> handed = {"submit file", "submit file"};
    EXPECT_EQ(calls, handed) << "a flush on the frame's own thread, or a rename before the flush";
    game::file_calls.io_getevents = REAL.io_getevents;
    game::wait_for_flushes(&world, 5);
    std::vector<std::uint8_t> bytes = read_bytes(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), game::encode_player_place(second));
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[2], "rename " + path);
    EXPECT_EQ(calls.back(), "submit world-dir");
    std::vector<std::string> left = {"chunks", "player.txt"};
    EXPECT_EQ(list_dir(WORLD_DIR), left) << "the older temporary was left behind";
    game::close_world(&world);
}

// A save left on its way by a game of another boot: the power was cut
// before its flush may have completed, so it is kept aside, never played.
void temporary_of_an_earlier_boot_is_kept_aside_not_adopted() {
    game::World first = make_world();
    game::Chunk generated = game::generate_chunk(0, 0, SEED);
    write_bytes(chunk_path(0, 0), encoded(generated));
    write_bytes(temporary_of(OTHER_BOOT), encoded(changed_chunk()));
    game::World world = make_world();
    testing::internal::CaptureStderr();
    ASSERT_EQ(game::lock_world(&world), game::LOCKED);
    game::wait_for_flushes(&world, 5);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_bytes(chunk_path(0, 0)), encoded(generated));
    EXPECT_EQ(read_bytes(chunk_path(0, 0) + ".unflushed"), encoded(changed_chunk()));
    EXPECT_FALSE(file_exists(temporary_of(OTHER_BOOT)));
    game::close_world(&world);
    // The same from this boot is whole in the page cache: it is adopted.
    game::file_calls.boot_id = other_boot_id;
    game::World again = make_world();
    write_bytes(temporary_of(OTHER_BOOT), encoded(changed_chunk()));
    ASSERT_EQ(game::lock_world(&again), game::LOCKED);
    game::wait_for_flushes(&again, 5);
    EXPECT_EQ(read_bytes(chunk_path(0, 0)), encoded(changed_chunk()));
    game::close_world(&again);
}

void lock_is_taken_on_the_folder_the_path_names() {
    make_world();
    game::file_calls.flock = swapping_flock;
    int fd = -1;
    ASSERT_EQ(game::lock_world_directory(WORLD_DIR, &fd), game::LOCKED);
    struct stat locked, named;
    ASSERT_EQ(fstat(fd, &locked), 0);
    ASSERT_EQ(stat(WORLD_DIR, &named), 0);
    EXPECT_EQ(locked.st_ino, named.st_ino) << "the lock is held on a folder the path no longer names";
    game::unlock_world_directory(&fd);
}

// kestrel-check --fix, its file calls watched: each one that changes the
// world must come while the world is locked.
void fix_writes_only_while_it_holds_the_lock() {
    make_world();
    game::Chunk damaged = changed_chunk();
    damaged.tiles[0][1].is_tree = 2;  // no tile the game makes: repaired in place
    write_bytes(chunk_path(0, 0), encoded(damaged));
    write_bytes(std::string(CHUNKS_DIR) + "/0_1.chunk", {1, 2, 3});  // short: kept aside
    setenv("KESTREL_LOCK_WATCH", WORLD_DIR, 1);
    tools_test::ToolRun fix = tools_test::run_tool(KESTREL_CHECK_KILL, {"--fix"});
    unsetenv("KESTREL_LOCK_WATCH");
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
    EXPECT_TRUE(file_exists(chunk_path(0, 0) + ".damaged"));
}

void failed_link_leaves_the_file_as_it_was() {
    make_world();
    std::vector<std::uint8_t> original = encoded(game::generate_chunk(0, 0, SEED));
    write_bytes(chunk_path(0, 0), original);
    game::file_calls.link = failing_link;
    game::Chunk changed = changed_chunk();
    game::ChunkImage image;
    game::encode_chunk(&changed, &image);
    std::string kept;
    EXPECT_FALSE(game::replace_keeping_original(chunk_path(0, 0), image, game::KEPT_DAMAGED, "", &kept));
    EXPECT_EQ(read_bytes(chunk_path(0, 0)), original);
    std::vector<std::string> expected = {"0_0.chunk"};
    EXPECT_EQ(list_dir(CHUNKS_DIR), expected);
}

// The same through kestrel-check --fix: the damaged file stays as it was,
// under its own name only, and is said not to be fixed.
void fix_with_a_failed_link_replaces_nothing() {
    make_world();
    game::Chunk damaged = changed_chunk();
    damaged.tiles[0][1].is_tree = 2;  // no tile the game makes: repaired in place
    write_bytes(chunk_path(0, 0), encoded(damaged));
    setenv("KESTREL_FAIL", "link", 1);
    tools_test::ToolRun fix = tools_test::run_tool(KESTREL_CHECK_KILL, {"--fix"});
    unsetenv("KESTREL_FAIL");
    EXPECT_EQ(fix.status, 1) << fix.out << fix.err;
    EXPECT_NE(fix.out.find("problems found: 1 (0 fixed)\n"), std::string::npos) << fix.out;
    EXPECT_NE(fix.out.find("-> not fixed: Operation not permitted\n"), std::string::npos) << fix.out;
    EXPECT_EQ(read_bytes(chunk_path(0, 0)), encoded(damaged));
    std::vector<std::string> expected = {"0_0.chunk"};
    EXPECT_EQ(list_dir(CHUNKS_DIR), expected);
}

struct SeamCase {
    const char* fault;  // the slip the case catches
    std::function<void()> check;
};

using FileSeam = TempDirTest;

TEST_F(FileSeam, EachFaultAFileCallCanBringBackIsCaught) {
    const SeamCase cases[] = {
        {"no folder flush after world.txt's rename", world_txt_is_on_disk_name_included},
        {"the crossing's frame waiting for player.txt's flush", player_place_waits_for_no_flush},
        {"a temporary of another boot adopted", temporary_of_an_earlier_boot_is_kept_aside_not_adopted},
        {"a replaced version's last name gone before the folder flush",
         replaced_version_is_held_until_the_folder_flush},
        {"a start letting go of a held version before flushing the folder",
         held_version_goes_at_start_only_after_a_folder_flush},
        {"a lock re-check that always passes", lock_is_taken_on_the_folder_the_path_names},
        {"--fix dropping the lock before it writes", fix_writes_only_while_it_holds_the_lock},
        {"a rename after keeping the original aside failed", failed_link_leaves_the_file_as_it_was},
        {"--fix renaming after keeping the original aside failed", fix_with_a_failed_link_replaces_nothing},
    };
    for (const SeamCase& c : cases) {
        SCOPED_TRACE(c.fault);
        enter_fresh_directory();
        c.check();
        game::file_calls = REAL;
    }
}

}  // namespace
}  // namespace world_test
