/*
 * Gives each test a temporary directory as its working directory, so that the relative world paths
 * lead into it, and restores the old one afterwards. The free functions make a world there, name,
 * read and write its chunk files, and place a player on the grid. A body can also be run in a
 * forked child without root's rights, its result coming back as an exit status.
 */
#include "world_fixture.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "game/tiles.h"

namespace world_test {

void TempDirTest::SetUp() {
    old_dir = std::filesystem::current_path();
    char name[] = "/tmp/kestrel-world-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    ASSERT_EQ(chdir(dir.c_str()), 0);
    ASSERT_EQ(mkdir("data", 0775), 0);
    ASSERT_EQ(mkdir("data/worlds", 0775), 0);
}

// The counter is shared by all tests in the process, so names never repeat within one directory.
// The path starts from dir, not from the current directory, so a second call makes a sibling and
// not a nested case.
void TempDirTest::enter_fresh_directory() {
    static int count = 0;
    std::string name = dir + "/case-" + std::to_string(++count);
    ASSERT_EQ(mkdir(name.c_str(), 0775), 0);
    ASSERT_EQ(chdir(name.c_str()), 0);
    ASSERT_EQ(mkdir("data", 0775), 0);
    ASSERT_EQ(mkdir("data/worlds", 0775), 0);
}

void TempDirTest::TearDown() {
    // The process has to leave the tree before the tree is deleted.
    ASSERT_EQ(chdir(old_dir.c_str()), 0);
    std::filesystem::remove_all(dir);
}

game::World make_world() {
    testing::internal::CaptureStdout();
    game::World world = game::create_world(WORLD_NAME, SEED);
    testing::internal::GetCapturedStdout();
    return world;
}

std::string chunk_name(std::int64_t x, std::int64_t y) {
    return std::to_string(x) + "_" + std::to_string(y) + ".chunk";
}

std::string chunk_path(std::int64_t x, std::int64_t y) {
    return std::string(CHUNKS_DIR) + "/" + chunk_name(x, y);
}

bool file_exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

game::Player player_at(std::int64_t gx, std::int64_t gy) {
    game::Player player{};
    player.pos = {static_cast<float>(gx * game::TILE_SIZE), static_cast<float>(gy * game::TILE_SIZE)};
    return player;
}

// Replaces the whole player, so whatever the caller had set on it besides the position is lost.
void step_to(game::Player* player, game::World* world, std::int64_t gx, std::int64_t gy) {
    *player = player_at(gx, gy);
    game::player_update_chunks(player, world);
}

namespace {

constexpr uid_t NOBODY = 65534;

// The order matters: files are handed over while the process is still root, and the groups go
// before the user, because after setuid it may no longer change them. The walk does not visit "."
// itself, hence the separate chown.
bool become_nobody() {
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(".", error)) {
        if (lchown(entry.path().c_str(), NOBODY, NOBODY) != 0) return false;
    }
    return !error && chown(".", NOBODY, NOBODY) == 0 && setgroups(0, nullptr) == 0 && setgid(NOBODY) == 0 &&
           setuid(NOBODY) == 0;
}

}  // namespace

void run_unprivileged(const std::function<void()>& body) {
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(30);
        if (geteuid() == 0 && !become_nobody()) {
            std::fprintf(stderr, "cannot become the user nobody\n");
            _exit(2);
        }
        body();
        // Failures recorded in the child stay in its memory, so they cross over as status 1. _exit
        // keeps the child from going on with the remaining tests.
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) {
        ADD_FAILURE() << "the child was ended by signal " << WTERMSIG(status)
                      << (WTERMSIG(status) == SIGALRM ? " (it hung)" : "");
    } else {
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the child failed; its messages are above";
    }
}

}  // namespace world_test
