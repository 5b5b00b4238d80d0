// The game as a player meets it: start-up, frames and drawing through the real
// game loop with keys pressed as the OS would; movement and trees through the
// game's logic alone, handed input records.
#include <SDL.h>
#include <SDL_image.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "game/drawing.h"
#include "game/format.h"
#include "game/overlay.h"
#include "game/store/world_lock.h"
#include "game/terrain.h"
#include "game_fixture.h"
#include "tools_fixture.h"

namespace fs = std::filesystem;
using namespace game_test;
using test_common::said;
using test_common::said_here;

namespace {

// Atlas pixels as 0xRRGGBBAA, read straight from the PNG.
struct Atlas {
    SDL_Surface* surface = nullptr;

    Atlas() {
        SDL_Surface* loaded = IMG_Load("assets/tiles.png");
        surface = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
        SDL_FreeSurface(loaded);
    }
    ~Atlas() { SDL_FreeSurface(surface); }

    std::uint32_t at(int x, int y) const {
        const auto* p = static_cast<const std::uint8_t*>(surface->pixels) + y * surface->pitch + x * 4;
        return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
    }
};

int channel(std::uint32_t c, int i) {
    return static_cast<int>((c >> (24 - 8 * i)) & 0xFF);
}

// The atlas pixel times the tint, blended by its alpha over black.
std::uint32_t tinted_over_black(std::uint32_t texel, Color tint) {
    int t[3] = {tint.r, tint.g, tint.b};
    int alpha = channel(texel, 3) * tint.a / 255;
    std::uint32_t out = 0xFF;
    for (int i = 0; i < 3; ++i) {
        int c = channel(texel, i) * t[i] / 255 * alpha / 255;
        out |= static_cast<std::uint32_t>(c) << (24 - 8 * i);
    }
    return out;
}

bool near(std::uint32_t a, std::uint32_t b) {
    for (int i = 0; i < 3; ++i) {
        if (std::abs(channel(a, i) - channel(b, i)) > 3) return false;
    }
    return true;
}

// Every screen pixel of a 64 x 64 square shows the 4x-enlarged atlas cell.
void expect_cell_at(const raylib_test::Pixels& pixels, int sx, int sy, int column, int row, Color tint) {
    Atlas atlas;
    int wrong = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            std::uint32_t want = tinted_over_black(atlas.at(column * 16 + x / 4, row * 16 + y / 4), tint);
            if (!near(pixels.at(sx + x, sy + y), want) && wrong++ < 3) {
                ADD_FAILURE() << "pixel (" << sx + x << "," << sy + y << ") is " << std::hex
                              << pixels.at(sx + x, sy + y) << ", want " << want;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

bool all_black(const raylib_test::Pixels& pixels, int sx, int sy, int w, int h) {
    for (int y = sy; y < sy + h; ++y) {
        for (int x = sx; x < sx + w; ++x) {
            if ((pixels.at(x, y) & 0xFFFFFF00u) != 0) return false;
        }
    }
    return true;
}

bool has_colour(const raylib_test::Pixels& pixels, int sx, int sy, int w, int h, Color colour) {
    for (int y = sy; y < sy + h; ++y) {
        for (int x = sx; x < sx + w; ++x) {
            if (pixels.at(x, y) == rgba(colour)) return true;
        }
    }
    return false;
}

game::Chunk chunk_file(std::int64_t x, std::int64_t y) {
    game::World world = game::create_world(game::DEFAULT_WORLD_NAME, game::DEFAULT_WORLD_SEED);
    return game::load_chunk(x, y, &world);
}

const game::Tile& tile_on_disk(std::int64_t gx, std::int64_t gy) {
    static game::Chunk chunk;
    chunk = chunk_file(gx >> 5, gy >> 5);
    return chunk.tiles[gx & 31][gy & 31];
}

}  // namespace

// Start-up

TEST_F(GameTest, FirstStartMakesDataDirectoriesUnderTheUmask) {
    mode_t old_mask = umask(022);
    Script script;
    testing::internal::CaptureStdout();
    run_game(&script, 1);
    std::string out = testing::internal::GetCapturedStdout();
    umask(old_mask);

    for (const char* d : {"data", "data/worlds", "data/worlds/test_world", "data/worlds/test_world/chunks"}) {
        struct stat info;
        ASSERT_EQ(stat(d, &info), 0) << d;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << d;
        EXPECT_EQ(info.st_mode & 0777, 0755u) << d;
    }
    EXPECT_EQ(out, "Data dir: data/worlds/test_world does not exist\n");
}

TEST_F(GameTest, SecondStartMakesNothingAndPrintsNothing) {
    Script script;
    run_game(&script, 1);
    fs::remove("data/worlds/test_world/chunks/0_0.chunk");
    testing::internal::CaptureStdout();
    run_game(&script, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(GameTest, FirstFrameShowsThePlayerCentredOverBlackWithTheCounter) {
    Script script;
    raylib_test::Pixels first;
    script.on_frame = [&](int frame) {
        if (frame == 0) first = raylib_test::read_pixels();
    };
    run_game(&script, 1);

    ASSERT_EQ(first.width, 1280);
    ASSERT_EQ(first.height, 720);
    expect_cell_at(first, 608, 328, 25, 0, game::PLAYER_TINT);
    EXPECT_TRUE(all_black(first, 400, 200, 200, 100));  // no tile yet
    bool counter = has_colour(first, 5, 5, 120, 20, LIME) || has_colour(first, 5, 5, 120, 20, ORANGE) ||
                   has_colour(first, 5, 5, 120, 20, RED);
    EXPECT_TRUE(counter);
    EXPECT_EQ(script.frames[0].quads, 1);  // the player and nothing else
}

TEST_F(GameTest, EscapeEndsTheLoopAndReleasesTheAtlas) {
    Script script;
    script.tap(KEY_ESCAPE, 3);
    run_game(&script, 100);
    EXPECT_EQ(script.frames.size(), 3u);  // polled at the end of frame 2: frame 3 never starts
    EXPECT_EQ(game::tilemap_image.id, 0u);
}

// Without an atlas the game would show a black screen: it says where it
// looked and ends before it makes anything.
TEST_F(GameTest, NoAtlasAnywhereEndsTheGameWithOneLineNamingEveryPlaceTried) {
    fs::remove("assets/tiles.png");
    EXPECT_EXIT(game::main(), testing::ExitedWithCode(1),
                "^" + std::string(game::program_name()) +
                    ": error: no tile atlas: looked for assets/tiles.png, /[^ ]*/tests/assets/tiles.png and "
                    "/[^ ]*/tests/\\.\\./share/kestrel/assets/tiles.png\n$");
    EXPECT_FALSE(fs::exists("data"));
}

TEST_F(GameTest, WithoutADisplayExitsWithStatusOneAndOneLine) {
    EXPECT_EXIT(
        {
            unsetenv("SDL_VIDEODRIVER");
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            game::main();
        },
        testing::ExitedWithCode(1), testing::Eq(said_here(game::Message::NO_WINDOW) + "\n"));
}

TEST_F(GameTest, WithAnUnreachableDisplayExitsWithStatusOne) {
    EXPECT_EXIT(
        {
            unsetenv("SDL_VIDEODRIVER");
            setenv("DISPLAY", ":9999", 1);
            unsetenv("WAYLAND_DISPLAY");
            game::main();
        },
        testing::ExitedWithCode(1),
        std::string(game::program_name()) + ": error: Kestrel cannot open a window: is a display available\\?\n");
}

// Two games on one world, and the game's end

constexpr uid_t NOBODY = 65534;

// The game as its own process, headless, its output in files (or, for out
// "-", a pipe nobody reads); environ is the test's own with the dummy video
// driver set in SetUp. When the tests run as root the game runs as the user
// nobody, so that file permissions bind; it is started from a copy that
// nobody can reach wherever the checkout lies.
pid_t start_game(const char* out, const char* err, rlim_t open_files = RLIM_INFINITY) {
    const std::string binary = tools_test::reachable_copy(KESTREL_BINARY);
    std::fflush(stdout);
    std::fflush(stderr);
    int unread[2] = {-1, -1};
    if (std::string(out) == "-" && pipe(unread) != 0) return -1;
    pid_t pid = fork();
    if (pid != 0) {
        if (unread[0] >= 0) close(unread[0]), close(unread[1]);
        return pid;
    }
    int out_fd = unread[1] >= 0 ? unread[1] : open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err_fd = open(err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (unread[0] >= 0) close(unread[0]);
    if (out_fd < 0 || err_fd < 0 || dup2(out_fd, STDOUT_FILENO) < 0 || dup2(err_fd, STDERR_FILENO) < 0) _exit(127);
    close_range(3, ~0u, 0);
    if (geteuid() == 0 && (setgid(NOBODY) != 0 || setuid(NOBODY) != 0)) _exit(126);
    rlimit limit{open_files, open_files};
    if (open_files != RLIM_INFINITY && setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(125);
    char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
    execv(binary.c_str(), argv);
    _exit(127);
}

// Everything under the test's directory handed to the user the game runs as.
void hand_over_to_the_game() {
    if (geteuid() != 0) return;
    for (const auto& entry : fs::recursive_directory_iterator(".")) {
        ASSERT_EQ(lchown(entry.path().c_str(), NOBODY, NOBODY), 0) << entry.path();
    }
    ASSERT_EQ(chown(".", NOBODY, NOBODY), 0);
}

bool lock_is_held(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool held = flock(fd, LOCK_SH | LOCK_NB) != 0;
    close(fd);
    return held;
}

// Every entry under data/ with its kind, size and modification time.
std::string data_tree() {
    std::string text;
    for (const auto& entry : fs::recursive_directory_iterator("data")) {
        struct stat info;
        lstat(entry.path().c_str(), &info);
        text += entry.path().string() + " " + std::to_string(info.st_mode) + " " + std::to_string(info.st_size) + " " +
                std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + "\n";
    }
    return text;
}

// Ends the game when the test does, however it ends.
struct RunningGame {
    pid_t pid;
    ~RunningGame() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

constexpr const char* WORLD = "data/worlds/test_world";
constexpr const char* LOCK_FILE = "data/worlds/test_world/world.lock";

// Playing: the world locked and the first frame's chunk written.
void wait_until_playing(const RunningGame& game) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(lock_is_held(WORLD) && fs::exists("data/worlds/test_world/chunks/0_0.chunk"))) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << text_of("first.err");
        ASSERT_EQ(waitpid(game.pid, nullptr, WNOHANG), 0) << "the first game ended: " << text_of("first.err");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// What stands at world.lock before the first game starts, and what is done
// to it while the first game plays.
struct LockCase {
    const char* name;
    void (*before)();
    void (*during)();
};

void nothing() {}

void plain_file() {
    std::ofstream(LOCK_FILE).put('\n');
}

const LockCase LOCK_CASES[] = {
    {"no lock file", nothing, nothing},
    {"a directory", [] { fs::create_directory(LOCK_FILE); }, nothing},
    {"a symbolic link to a file",
     [] {
         std::ofstream("elsewhere").put('\n');
         fs::create_symlink("../../../elsewhere", LOCK_FILE);
     },
     nothing},
    {"a dangling symbolic link", [] { fs::create_symlink("nowhere", LOCK_FILE); }, nothing},
    {"a file that cannot be opened for writing",
     [] {
         plain_file();
         fs::permissions(LOCK_FILE, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
     },
     nothing},
    {"removed during the run", plain_file, [] { fs::remove(LOCK_FILE); }},
    {"replaced during the run", plain_file,
     [] {
         std::ofstream("replacement").put('\n');
         fs::rename("replacement", LOCK_FILE);
     }},
};

TEST_F(GameTest, SecondGameOnTheSameWorldRefusesWhateverStandsAtTheLockFile) {
    const fs::path top = fs::current_path();
    for (const LockCase& c : LOCK_CASES) {
        SCOPED_TRACE(c.name);
        const fs::path here = top / ("case-" + std::to_string(&c - LOCK_CASES));
        fs::create_directories(here / WORLD / "chunks");
        fs::copy("assets", here / "assets", fs::copy_options::recursive);
        fs::current_path(here);
        c.before();
        hand_over_to_the_game();

        RunningGame first{start_game("first.out", "first.err")};
        ASSERT_GT(first.pid, 0);
        wait_until_playing(first);
        c.during();
        const std::string before = data_tree();

        pid_t second = start_game("second.out", "second.err");
        int status = 0;
        waitpid(second, &status, 0);

        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_EQ(text_of("second.err"), said(game::Message::WORLD_IN_USE, "data/worlds/test_world") + "\n");
        EXPECT_EQ(text_of("second.out"), "");
        EXPECT_EQ(data_tree(), before);
        fs::current_path(top);
    }
}

// A refusal once the window is open goes the one fatal way: the atlas is
// let go of and the window closed before the process ends.
TEST_F(GameTest, RefusalOnceTheWindowIsOpenClosesIt) {
    fs::create_directories(std::string(WORLD) + "/chunks");
    int lock = -1;
    ASSERT_EQ(game::lock_world_directory(WORLD, &lock), game::LOCKED);
    EXPECT_EXIT(
        {
            std::atexit([] {
                std::fprintf(stderr, "window %s, atlas %s\n", IsWindowReady() ? "open" : "closed",
                             game::tilemap_image.id != 0 ? "held" : "let go");
            });
            game::main();
        },
        testing::ExitedWithCode(1),
        testing::Eq(said_here(game::Message::WORLD_IN_USE, WORLD) + "\nwindow closed, atlas let go\n"));
    game::unlock_world_directory(&lock);
}

TEST_F(GameTest, WorldThatCannotBeLockedIsNotOpened) {
    fs::create_directories("data/worlds");
    hand_over_to_the_game();
    // A world directory that exists but cannot be read: no lock can be
    // taken on it, so the game must not play it.
    fs::create_directories("data/worlds/test_world/chunks");
    hand_over_to_the_game();
    fs::permissions(WORLD, fs::perms::owner_write | fs::perms::owner_exec);
    const std::string before = data_tree();

    pid_t game = start_game("game.out", "game.err");
    int status = 0;
    waitpid(game, &status, 0);

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(text_of("game.err"),
              said(game::Message::WORLD_NOT_LOCKED, "data/worlds/test_world", "Permission denied") + "\n");
    EXPECT_EQ(data_tree(), before);
}

// Short of file descriptors, the game either refuses the world at start or
// plays it with what it can read; it never writes the terrain it makes in
// place of an unread file over the player's work, and never crashes.
TEST_F(GameTest, GameShortOfFileDescriptorsNeverWritesOverSavedWork) {
    for (rlim_t limit : {5, 6, 8}) {
        SCOPED_TRACE(limit);
        fs::remove_all("data");
        fs::create_directories("data/worlds/test_world/chunks");
        game::Chunk work = game::generate_chunk(0, 0, game::DEFAULT_WORLD_SEED);
        work.tiles[3][4] = game::tree_tile;
        game::World world = game::create_world(game::DEFAULT_WORLD_NAME, game::DEFAULT_WORLD_SEED);
        game::save_chunk(&work, &world);
        game::close_world(&world);
        ASSERT_TRUE(game::chunk_is_saved(&world, {0, 0}));
        const std::string saved = text_of("data/worlds/test_world/chunks/0_0.chunk");
        hand_over_to_the_game();

        RunningGame game{start_game("game.out", "game.err", limit)};
        ASSERT_GT(game.pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(game.pid, SIGTERM);
        int status = 0;
        ASSERT_EQ(waitpid(game.pid, &status, 0), game.pid);

        EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1))
            << status << " " << text_of("game.err");
        EXPECT_EQ(text_of("data/worlds/test_world/chunks/0_0.chunk"), saved) << text_of("game.err");
    }
}

// Each of these asks the game to end: it ends as for Escape, through the end
// of its run, where it saves what is still unsaved.
TEST_F(GameTest, SignalsToQuitEndTheGameCleanlyAndAClosedOutputDoesNotStopIt) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal));
        fs::remove_all("data");
        hand_over_to_the_game();
        // Nobody reads the game's output: its first line, on making the
        // world, fails to be written.
        RunningGame game{start_game("-", "first.err")};
        ASSERT_GT(game.pid, 0);
        wait_until_playing(game);
        ASSERT_EQ(kill(game.pid, signal), 0);
        int status = 0;
        ASSERT_EQ(waitpid(game.pid, &status, 0), game.pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << text_of("first.err");
    }
}

// The overlay and drawing

TEST_F(GameTest, FirstFrameLoadsThePlayersChunkAndTheSecondDrawsIt) {
    Script script;
    std::string line1, line2;
    script.on_frame = [&](int frame) {
        if (frame != 1) return;
        game::OverlayLines lines = game::format_overlay(&game::player, &game::world);
        line1 = lines.line1;
        line2 = lines.line2;
    };
    run_game(&script, 2);

    EXPECT_TRUE(fs::exists("data/worlds/test_world/chunks/0_0.chunk"));
    EXPECT_EQ(script.frames[0].cached_chunks, 1u);
    // The camera centres the player's tile (10, 10) zoomed 4 times: the
    // window shows world x 8 to 328 and y 78 to 258, so columns 0 to 20 and
    // rows 4 to 16 of this chunk; only those tiles are handed to raylib.
    game::Chunk start = chunk_file(0, 0);
    int drawn = 0;
    for (int i = 0; i <= 20; ++i) {
        for (int j = 4; j <= 16; ++j) drawn += start.tiles[i][j].type != game::NOTHING;
    }
    EXPECT_EQ(script.frames[1].quads, drawn + 1);

    game::Biome biome = game::get_biome_from_id(start.biome_id);
    EXPECT_EQ(line1.rfind("POS: [10,10] : ", 0), 0u) << line1;
    EXPECT_NE(line1.find(game::format("| Chunk: [0,0] : %v | MODE: INTERACT", biome.name)), std::string::npos) << line1;
    EXPECT_EQ(line2, "Grid: (10,10) Chunk: (0,0) Local: (10,10)");
}

TEST_F(GameTest, OverlayLinesForPositionsAroundZero) {
    struct Case {
        game::Vec2 pos;
        game::InteractMode mode;
        const char* line1_start;
        const char* line2;
    };
    const Case cases[] = {
        {{-48, 640}, game::ATTACK, "POS: [-3,40] : ", "Grid: (-3,40) Chunk: (-1,1) Local: (29,8)"},
        {{-16, -16}, game::INTERACT, "POS: [-1,-1] : ", "Grid: (-1,-1) Chunk: (-1,-1) Local: (31,31)"},
        {{512, 0}, game::STEAL, "POS: [32,0] : ", "Grid: (32,0) Chunk: (1,0) Local: (0,0)"},
    };
    write_meadow({});
    game::World world = game::create_world("test_world", 10172020);
    for (const Case& c : cases) {
        game::Player player{};
        player.pos = c.pos;
        player.mode = c.mode;
        game::OverlayLines lines = game::format_overlay(&player, &world);
        std::string line1 = lines.line1;
        EXPECT_EQ(line1.rfind(c.line1_start, 0), 0u) << line1;
        EXPECT_NE(line1.find(std::string("MODE: ") + game::enum_name(c.mode)), std::string::npos) << line1;
        EXPECT_STREQ(lines.line2, c.line2);
    }
    // The worked example: a meadow chunk reports its own biome and the grass under the player.
    game::Player player{};
    player.pos = {-48, 640};
    player.mode = game::ATTACK;
    EXPECT_STREQ(game::format_overlay(&player, &world).line1,
                 "POS: [-3,40] : FOLIAGE | Chunk: [-1,1] : Grasslands | MODE: ATTACK");
}

TEST_F(GameTest, OverlayShowsAnUnknownBiomeAsAnEmptyName) {
    write_meadow({});
    game::World world = game::create_world("test_world", 10172020);
    game::Chunk* chunk = game::get_chunk(&world, 0, 0);
    chunk->biome_id = 9;
    chunk->tiles[10][10].type = static_cast<game::TileType>(7);
    game::Player player{};
    player.pos = {160, 160};
    EXPECT_STREQ(game::format_overlay(&player, &world).line1,
                 "POS: [10,10] : %!(BAD ENUM VALUE=7) | Chunk: [0,0] :  | MODE: INTERACT");
}

TEST_F(GameTest, DrawnFrameShowsTilesInAtlasColourAndACollectedTreeAsBlack) {
    write_meadow({{10, 9}});
    Script script;
    script.tap(KEY_UP, 2);
    raylib_test::Pixels before, after;
    script.on_frame = [&](int frame) {
        if (frame == 1) before = raylib_test::read_pixels();
        if (frame == 2) after = raylib_test::read_pixels();
    };
    testing::internal::CaptureStdout();
    run_game(&script, 3);
    testing::internal::GetCapturedStdout();

    // One tile right of the player: grass of chunk (0, 0) at local (11, 10).
    expect_cell_at(before, 672, 328, 5, 0, game::grass_tile.color);
    expect_cell_at(before, 608, 264, 0, 1, game::tree_tile.color);
    EXPECT_TRUE(all_black(after, 608, 264, 64, 64));
}

namespace {

// Every tile of every loaded chunk, as the world was drawn before it skipped
// those out of view.
void draw_every_tile(const game::World& world) {
    for (const auto& [pos, chunk] : world.chunks) {
        for (int i = 0; i < 32; ++i) {
            for (int j = 0; j < 32; ++j) {
                const game::Tile& tile = chunk.tiles[i][j];
                if (tile.type == game::NOTHING) continue;
                game::Vec2 at{static_cast<float>((pos.x * 32 + i) * 16), static_cast<float>((pos.y * 32 + j) * 16)};
                game::draw_tile(game::vec2i_to_vec2(tile.atlas_pos), at, tile.color);
            }
        }
    }
}

raylib_test::Pixels world_through(Camera2D camera, const std::function<void()>& draw) {
    ClearBackground(BLACK);
    BeginMode2D(camera);
    draw();
    EndMode2D();
    return raylib_test::read_pixels();
}

}  // namespace

TEST_F(GameTest, WorldDrawnOnlyInViewLooksTheSameAsEveryTileDrawn) {
    raylib_test::reset();
    InitWindow(1280, 720, "Kestrel game");
    game::load_tilemap();
    game::World world = game::create_world("test_world", 10172020);
    for (std::int64_t x = -2; x <= 2; ++x) {
        for (std::int64_t y = -2; y <= 2; ++y) game::get_chunk(&world, x, y);
    }
    const Camera2D cameras[] = {
        {{640, 360}, {168, 168}, 0, 4},         // the start
        {{640, 360}, {-200.3f, 517.6f}, 0, 4},  // off the pixel grid, by a chunk corner
        {{640, 360}, {0, 0}, 0, 1},             // parts of many chunks
        {{100, 50}, {-1000, -1000}, 0, 3.5f},   // the edge of the loaded world
        {{640, 360}, {40, 40}, 0, -2},          // turned over
    };
    for (const Camera2D& camera : cameras) {
        BeginDrawing();
        raylib_test::Pixels culled = world_through(camera, [&] { game::draw_world(&world, camera); });
        raylib_test::Pixels every = world_through(camera, [&] { draw_every_tile(world); });
        EndDrawing();
        EXPECT_FALSE(all_black(culled, 0, 0, 1280, 720));
        EXPECT_TRUE(culled.rgba == every.rgba) << "camera at " << camera.target.x << ", " << camera.target.y;
    }
    game::unload_tilemap();
}

// Movement: the logic alone, from input records

TEST_F(GameTest, HeldKeysStepOneTilePerFrame) {
    struct Case {
        const char* name;
        std::initializer_list<int> keys;
        int frames;
        game::Vec2 end;
    };
    const Case cases[] = {
        {"D for 60 frames", {KEY_D}, 60, {160 + 60 * 16, 160}},
        {"A for 20 frames", {KEY_A}, 20, {160 - 20 * 16, 160}},
        {"D and A together", {KEY_D, KEY_A}, 10, {160, 160}},
        {"W and S together", {KEY_W, KEY_S}, 10, {160, 160}},
        {"D and W diagonally", {KEY_D, KEY_W}, 10, {160 + 10 * 16, 160 - 10 * 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("data");
        write_meadow({});
        start_logic();
        for (int f = 0; f < c.frames; ++f) {
            play(keys(c.keys));
            EXPECT_EQ(static_cast<int>(game::player.pos.x) % 16, 0);
            EXPECT_EQ(static_cast<int>(game::player.pos.y) % 16, 0);
        }
        EXPECT_EQ(game::player.pos.x, c.end.x);
        EXPECT_EQ(game::player.pos.y, c.end.y);
        EXPECT_EQ(game::world.chunks.size(), 25u);
    }
}

TEST_F(GameTest, BlockedStepFetchesTheNeighboursChunkButDoesNotMove) {
    write_meadow({{32, 10}});
    start_logic();
    game::player.pos = {31 * 16, 10 * 16};
    play(keys({KEY_D}));
    EXPECT_EQ(game::player.pos.x, 31 * 16);
    EXPECT_EQ(game::world.chunks.size(), 1u);  // only (1, 0): no window yet
    EXPECT_EQ(game::world.chunks.count({1, 0}), 1u);
}

TEST_F(GameTest, WaterBlocksAndTheStartIsNotWalledIn) {
    start_logic();
    *game::get_world_tile(&game::world, 11, 10) = game::water_tile;
    play(keys({KEY_D}));
    EXPECT_EQ(game::player.pos.x, 160);

    // In the generated world some neighbour of the start is open.
    game::World world = game::create_world("test_world", 10172020);
    game::Player player{};
    player.pos = {160, 160};
    int open = 0;
    for (game::Direction d : {game::UP, game::DOWN, game::LEFT, game::RIGHT})
        open += !game::will_collide(d, &player, &world);
    EXPECT_GT(open, 0);
}

// Interaction: the logic alone, from input records

TEST_F(GameTest, ArrowsCollectTreesInOrderAndTheyStayGone) {
    write_meadow({{10, 9}, {11, 10}, {9, 10}});
    start_logic();
    testing::internal::CaptureStdout();
    play(keys({}, {KEY_UP, KEY_RIGHT}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Collected Tree from Vec2i{x = 10, y = 9}\nCollected Tree from Vec2i{x = 11, y = 10}\n");
    EXPECT_EQ(game::player.trees, 2);
    game::wait_for_flushes(&game::world, 5);
    EXPECT_TRUE(game::tiles_equal(tile_on_disk(10, 9), game::nothing_tile));
    EXPECT_TRUE(game::tiles_equal(tile_on_disk(11, 10), game::nothing_tile));
    EXPECT_TRUE(game::tiles_equal(tile_on_disk(9, 10), game::tree_tile));

    // A restart keeps them gone and the player back at the start.
    start_logic();
    testing::internal::CaptureStdout();
    play(keys({}, {KEY_UP}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(game::player.pos.x, 160);
    EXPECT_EQ(game::get_world_tile(&game::world, 10, 9)->type, game::NOTHING);
}

// A collected tree's chunk waits in memory for its flush, which the frame
// loop takes once the kernel has done it; then the chunk leaves the window
// like any other.
TEST_F(GameTest, ChangedChunkLeavesMemoryOnceItsFlushIsDone) {
    write_meadow({{11, 10}});
    start_logic();
    testing::internal::CaptureStdout();
    play(keys({}, {KEY_RIGHT}));
    testing::internal::GetCapturedStdout();
    // The walk to grid x 101, chunk 3, where chunk 0 lies outside the window.
    for (int f = 0; f < 91; ++f) play(keys({KEY_D}));
    EXPECT_EQ(game::player.pos.x, 101 * 16);
    // Steps to and fro inside chunk 3, in frames that take a little time as
    // a player's do, until the frame loop has taken the finished flush and a
    // step has dropped the chunk: at most a few seconds, however busy the disk.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (int f = 0; game::world.chunks.size() != 25u && std::chrono::steady_clock::now() < deadline; ++f) {
        play(keys({f % 2 == 0 ? KEY_D : KEY_A}));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(game::world.chunks.size(), 25u);
    EXPECT_EQ(game::world.chunks.count({0, 0}), 0u);
}

TEST_F(GameTest, StepComesBeforeTheArrowInOneFrame) {
    // Had the arrow acted first, it would have faced the grass at (10, 9).
    write_meadow({{11, 9}});
    start_logic();
    testing::internal::CaptureStdout();
    play(keys({KEY_D}, {KEY_UP}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Collected Tree from Vec2i{x = 11, y = 9}\n");
}

TEST_F(GameTest, ModeKeysApplyFromTheNextFrame) {
    write_meadow({{10, 9}, {11, 10}});
    start_logic();
    testing::internal::CaptureStdout();
    play(keys({}, {KEY_TWO, KEY_UP}));  // still INTERACT in this frame: collects (10, 9)
    EXPECT_EQ(game::player.mode, game::ATTACK);
    EXPECT_NE(std::string(game::format_overlay(&game::player, &game::world).line1).find("MODE: ATTACK"),
              std::string::npos);
    play(keys({}, {KEY_RIGHT}));  // ATTACK: fetches, changes nothing
    play(keys({}, {KEY_ONE, KEY_TWO, KEY_THREE}));
    EXPECT_EQ(game::player.mode, game::STEAL);
    play(keys({}, {KEY_RIGHT}));  // STEAL: nothing
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Collected Tree from Vec2i{x = 10, y = 9}\n");
    EXPECT_EQ(game::get_world_tile(&game::world, 11, 10)->type, game::SOLID);
}

TEST_F(GameTest, OnlyTreesAreCollected) {
    write_meadow({});
    start_logic();
    game::set_tile(&game::world, game::cactus_tile, 10, 9);
    game::set_tile(&game::world, game::water_tile, 11, 10);
    game::set_tile(&game::world, game::grass_tile, 9, 10);
    game::set_tile(&game::world, game::nothing_tile, 10, 11);
    testing::internal::CaptureStdout();
    play(keys({}, {KEY_UP, KEY_RIGHT, KEY_LEFT, KEY_DOWN}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(game::get_world_tile(&game::world, 10, 9)->type, game::SOLID);
    EXPECT_EQ(game::player.trees, 0);
}

// The keys and the window as the frame loop samples them

TEST_F(GameTest, ResizedWindowKeepsThePlayerCentred) {
    Script script;
    script.on_frame = [](int frame) {
        if (frame != 2) return;
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
        event.window.data1 = 801;
        event.window.data2 = 600;
        SDL_PushEvent(&event);
    };
    run_game(&script, 5);
    EXPECT_EQ(game::player.camera.offset.x, 400.5f);
    EXPECT_EQ(game::player.camera.offset.y, 300.0f);
}

TEST_F(GameTest, HeldArrowActsOnce) {
    write_meadow({{11, 10}, {12, 10}});
    Script script;
    script.hold(KEY_RIGHT, 1, 4);
    script.hold(KEY_D, 1, 4);
    testing::internal::CaptureStdout();
    run_game(&script, 5);
    // Frame 1: the step is blocked, the arrow collects (11, 10). Frame 2 steps
    // onto it; the held arrow never acts again, so (12, 10) stays and blocks.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Collected Tree from Vec2i{x = 11, y = 10}\n");
    EXPECT_EQ(script.frames.back().pos.x, 11 * 16);
}
