// kestrel-map, run as a program, its PNGs read back with SDL_image and zlib.
#include <SDL.h>
#include <SDL_image.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "game/chunk_file.h"
#include "game/terrain.h"
#include "game/tiles.h"
#include "game/world.h"
#include "raylib_test.h"
#include "tools_fixture.h"
#include "world_fixture.h"

namespace fs = std::filesystem;
using namespace world_test;

namespace {

// Pixels as 0xRRGGBBAA.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

Image load_png(const std::string& path) {
    Image image;
    SDL_Surface* loaded = IMG_Load(path.c_str());
    SDL_Surface* rgba = loaded ? SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0) : nullptr;
    SDL_FreeSurface(loaded);
    if (!rgba) {
        ADD_FAILURE() << "cannot load " << path << ": " << IMG_GetError();
        return image;
    }
    image.width = rgba->w;
    image.height = rgba->h;
    for (int y = 0; y < rgba->h; ++y) {
        const auto* row = static_cast<const std::uint8_t*>(rgba->pixels) + static_cast<std::ptrdiff_t>(y) * rgba->pitch;
        for (int x = 0; x < rgba->w; ++x) {
            const std::uint8_t* p = row + x * 4;
            image.pixels.push_back(std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
                                   p[3]);
        }
    }
    SDL_FreeSurface(rgba);
    return image;
}

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Every chunk's CRC checked, the IDATs joined and inflated by zlib, which
// checks the Adler-32 at the end: what a lenient decoder could pass over.
// Returns the size of the inflated rows.
std::size_t strict_rows_size(const std::vector<std::uint8_t>& png) {
    std::vector<std::uint8_t> idat;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        std::uint32_t size = be32(&png[at]);
        const std::uint8_t* type = &png[at + 4];
        EXPECT_EQ(crc32(0, type, 4 + size), be32(&png[at + 8 + size])) << "chunk at " << at;
        if (std::memcmp(type, "IDAT", 4) == 0) idat.insert(idat.end(), type + 4, type + 4 + size);
        at += 12 + size;
    }
    z_stream z{};
    inflateInit(&z);
    std::vector<std::uint8_t> rows(1 << 20);
    std::size_t total = 0;
    z.next_in = idat.data();
    z.avail_in = static_cast<uInt>(idat.size());
    int result = Z_OK;
    while (result == Z_OK) {
        z.next_out = rows.data();
        z.avail_out = static_cast<uInt>(rows.size());
        result = inflate(&z, Z_NO_FLUSH);
        total += rows.size() - z.avail_out;
    }
    EXPECT_EQ(result, Z_STREAM_END) << (z.msg ? z.msg : "");
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the end of the stream";
    inflateEnd(&z);
    return total;
}

std::uint32_t rgba_of(Color c) {
    return std::uint32_t{c.r} << 24 | std::uint32_t{c.g} << 16 | std::uint32_t{c.b} << 8 | c.a;
}

constexpr std::uint32_t OPAQUE_BLACK = 0x000000FF;

class MapTool : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        fs::create_directories("assets");
        fs::copy_file(fs::path(KESTREL_SOURCE_DIR) / game::TILEMAP_PATH, game::TILEMAP_PATH);
        make_world();
    }

    void TearDown() override {
        raylib_test::reset();
        TempDirTest::TearDown();
    }

    // A map that must come out; its picture.
    Image map(std::vector<std::string> args, const std::string& output = "map.png") {
        args.insert(args.end(), {"-o", output});
        tools_test::ToolRun run = tools_test::run_tool(KESTREL_MAP, args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "") << "quiet when standard error is no terminal";
        return load_png(output);
    }
};

// The saved chunk (0, 0): the player has collected a tree, and the file
// holds a tile of each kind the layer draws its own way.
struct SavedChunk {
    game::Chunk chunk;
    game::Vec2i collected;
};

SavedChunk save_played_chunk() {
    SavedChunk saved{game::generate_chunk(0, 0, SEED), {}};
    game::Chunk& chunk = saved.chunk;
    // Clear of the odd tiles below, in columns 1 to 5.
    for (int i = 8 * 32; i < game::CHUNK_SIZE * game::CHUNK_SIZE && saved.collected == game::Vec2i{}; ++i) {
        if (chunk.tiles[i / 32][i % 32].is_tree) saved.collected = {i / 32, i % 32};
    }
    chunk.tiles[saved.collected.x][saved.collected.y] = game::nothing_tile;
    for (int lx = 1; lx <= 5; ++lx) chunk.tiles[lx][1] = game::tree_tile;
    chunk.tiles[1][1].color = {200, 100, 50, 128};  // translucent
    chunk.tiles[2][1].color = {255, 255, 255, 0};   // invisible
    chunk.tiles[3][1].atlas_pos = {30, 4};          // past the atlas: wraps
    chunk.tiles[4][1].atlas_pos = {-1, -1};
    chunk.tiles[5][1].type = static_cast<game::TileType>(9);  // no kind, but drawn
    chunk.biome_id = game::desert_biome.id;
    game::ChunkImage image;
    game::encode_chunk(&chunk, &image);
    write_bytes(chunk_path(0, 0), {image.begin(), image.end()});
    return saved;
}

// What the game draws of its cached chunks with the camera at zoom 1 on the
// world's origin.
raylib_test::Pixels draw_as_the_game(game::World* world) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    InitWindow(1280, 720, "map test");
    game::load_tilemap();
    BeginDrawing();
    ClearBackground(BLACK);
    const Camera2D camera{{0, 0}, {0, 0}, 0, 1};
    BeginMode2D(camera);
    game::draw_world(world, camera);
    EndMode2D();
    raylib_test::Pixels pixels = raylib_test::read_pixels();
    EndDrawing();
    game::unload_tilemap();
    return pixels;
}

// Every entry under a directory, each with its content or its link's
// target: what a tool could have changed there.
std::map<std::string, std::string> tree_of(const std::string& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string key = entry.path().string();
        if (entry.is_symlink()) {
            tree[key] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            std::vector<std::uint8_t> bytes = read_bytes(key);
            tree[key] = std::string(bytes.begin(), bytes.end());
        } else {
            tree[key] = entry.is_directory() ? "dir" : "other";
        }
    }
    return tree;
}

// Runs the body in a child process with a small tmpfs of its own mounted on
// dir, in a mount namespace of its own, so that nothing outlives the child.
// False when this system lets no mount be made.
bool on_small_disk(const std::string& dir, const char* size, const std::function<void()>& body) {
    constexpr int CANNOT_MOUNT = 77;
    fs::create_directory(dir);
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(30);
        uid_t uid = geteuid();
        gid_t gid = getegid();
        bool alone = unshare(CLONE_NEWNS) == 0;
        if (!alone && unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
            // Each id stays itself, so the test's files keep their owners.
            std::ofstream("/proc/self/setgroups") << "deny";
            std::ofstream("/proc/self/uid_map") << uid << " " << uid << " 1";
            std::ofstream("/proc/self/gid_map") << gid << " " << gid << " 1";
            alone = true;
        }
        bool mounted = alone && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                       mount("tmpfs", dir.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
        if (!mounted) _exit(CANNOT_MOUNT);
        body();
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == CANNOT_MOUNT) return false;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed; its messages are above";
    return true;
}

// Fills the file system the path lies on to the last byte.
void fill_disk(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    std::vector<char> block(4096, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, block.data(), 1) > 0) {
    }
    close(fd);
}

}  // namespace

TEST_F(MapTool, SpriteMapIsTheGamesOwnDrawing) {
    save_played_chunk();
    Image sprites = map({"--scale", "sprite", "--from", "0,0", "--to", "1,0"});
    ASSERT_EQ(sprites.width, 1024);
    ASSERT_EQ(sprites.height, 512);

    game::World world = make_world();
    game::get_chunk(&world, 0, 0);
    game::get_chunk(&world, 1, 0);
    raylib_test::Pixels drawn = draw_as_the_game(&world);
    ASSERT_FALSE(drawn.rgba.empty());
    int wrong = 0;
    for (int y = 0; y < sprites.height; ++y) {
        for (int x = 0; x < sprites.width; ++x) {
            if (sprites.at(x, y) != drawn.at(x, y) && wrong++ < 5) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): map " << std::hex << sprites.at(x, y) << ", game "
                              << drawn.at(x, y);
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(MapTool, TileMapIsTheMeanOfTheSpriteMapAndTheStreamIsWhole) {
    save_played_chunk();
    std::vector<std::string> region = {"--from", "-2,-1", "--to", "1,1"};
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), region.begin(), region.end());
        return more;
    };
    Image tiles = map(with({"--scale", "tile", "--threads", "3"}), "tiles.png");
    Image sprites = map(with({"--scale", "sprite"}), "sprites.png");
    ASSERT_EQ(tiles.width, 4 * 32);
    ASSERT_EQ(tiles.height, 3 * 32);
    ASSERT_EQ(sprites.width, tiles.width * 16);
    ASSERT_EQ(sprites.height, tiles.height * 16);
    int wrong = 0;
    for (int ty = 0; ty < tiles.height; ++ty) {
        for (int tx = 0; tx < tiles.width; ++tx) {
            int sums[3] = {};
            for (int i = 0; i < 256; ++i) {
                std::uint32_t p = sprites.at(tx * 16 + i % 16, ty * 16 + i / 16);
                for (int c = 0; c < 3; ++c) sums[c] += static_cast<int>(p >> (24 - 8 * c) & 0xFF);
            }
            std::uint32_t mean = 0xFF;
            for (int c = 0; c < 3; ++c) mean |= static_cast<std::uint32_t>((sums[c] + 128) / 256) << (24 - 8 * c);
            if (tiles.at(tx, ty) != mean && wrong++ < 5) {
                ADD_FAILURE() << "tile (" << tx << ", " << ty << "): " << std::hex << tiles.at(tx, ty) << ", mean "
                              << mean;
            }
        }
    }
    EXPECT_EQ(wrong, 0);

    // Each band compressed apart and joined: the same bytes on any number of
    // threads, and a stream whose checksums hold.
    map(with({"--scale", "tile", "--threads", "1"}), "one_thread.png");
    std::vector<std::uint8_t> bytes = read_bytes("tiles.png");
    EXPECT_EQ(read_bytes("one_thread.png"), bytes);
    EXPECT_EQ(strict_rows_size(bytes), static_cast<std::size_t>(tiles.height) * (1 + tiles.width * 3));
}

TEST_F(MapTool, SavedChunksShowAsTheGamePlaysThem) {
    SavedChunk saved = save_played_chunk();
    // A short file: the game would make the chunk afresh, and so does the map.
    write_bytes(chunk_path(1, 0), std::vector<std::uint8_t>(100, 7));
    std::vector<std::string> before = list_dir(CHUNKS_DIR);

    Image tiles = map({"--from", "0,0", "--to", "2,0"});
    Image fresh = map({"--from", "0,0", "--to", "2,0", "--world", "data/worlds/new"}, "fresh.png");
    int tree_x = static_cast<int>(saved.collected.x);
    int tree_y = static_cast<int>(saved.collected.y);
    EXPECT_EQ(tiles.at(tree_x, tree_y), OPAQUE_BLACK) << "the tree is gone";
    EXPECT_NE(fresh.at(tree_x, tree_y), OPAQUE_BLACK) << "it grows in fresh terrain";
    for (int y = 0; y < 32; ++y) {
        for (int x = 32; x < 96; ++x) ASSERT_EQ(tiles.at(x, y), fresh.at(x, y)) << "(" << x << ", " << y << ")";
    }

    Image saved_only = map({"--from", "0,0", "--to", "2,0", "--saved-only"}, "saved.png");
    EXPECT_EQ(saved_only.at(tree_x, tree_y), OPAQUE_BLACK);
    EXPECT_EQ(saved_only.at(40, 5), fresh.at(40, 5)) << "a damaged file is a file all the same";
    EXPECT_EQ(saved_only.at(70, 5), 0u) << "no file: transparent";

    Image biomes = map({"--scale", "biome", "--from", "0,0", "--to", "2,0"}, "biomes.png");
    EXPECT_EQ(biomes.at(0, 0), rgba_of(game::desert_biome.color)) << "the file's biome";
    game::Chunk generated = game::generate_chunk(2, 0, SEED);
    EXPECT_EQ(biomes.at(2, 0), rgba_of(game::get_biome_from_id(generated.biome_id).color));

    EXPECT_EQ(list_dir(CHUNKS_DIR), before) << "the map never writes into the world";
    EXPECT_EQ(read_bytes(chunk_path(1, 0)), std::vector<std::uint8_t>(100, 7));
}

TEST_F(MapTool, ShowsProgressOnATerminalOnly) {
    std::vector<std::string> args = {"--from", "0,0", "--to", "3,3", "-o", "map.png"};
    std::string shown = tools_test::run_tool_on_terminal(KESTREL_MAP, args);
    EXPECT_NE(shown.find("16 of 16 chunks"), std::string::npos) << shown;
    tools_test::ToolRun quiet = tools_test::run_tool(KESTREL_MAP, args);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
}

// The output resolved, links and all, and refused wherever it would replace
// or add a file in a world; nothing there is touched.
TEST_F(MapTool, NeverWritesIntoAWorld) {
    save_played_chunk();
    fs::create_directories("elsewhere/odd");
    write_bytes("elsewhere/odd/3_3.chunk", std::vector<std::uint8_t>(10, 1));
    fs::create_symlink("data/worlds/test_world/chunks/0_0.chunk", "chunk_link.png");
    fs::create_symlink("data/worlds/test_world/chunks/5_5.chunk", "dangling.png");
    fs::create_symlink("chunk_link.png", "link_to_link.png");
    fs::create_symlink("data/worlds/test_world/chunks", "chunks_link");
    fs::create_symlink("worlds/test_world", "data/saves");
    struct Case {
        const char* output;
        const char* world;  // where it lies
    };
    const Case cases[] = {
        {"chunk_link.png", "data/worlds/test_world"},
        {"dangling.png", "data/worlds/test_world"},
        {"link_to_link.png", "data/worlds/test_world"},
        {"chunks_link/map.png", "data/worlds/test_world"},
        {"chunks_link/../map.png", "data/worlds/test_world"},
        {"data/saves/chunks/1_1.chunk", "data/worlds/test_world"},
        {"data/worlds/test_world/chunks/0_0.chunk", "data/worlds/test_world"},
        {"data/worlds/test_world/chunks/map.png", "data/worlds/test_world"},
        {"data/worlds/test_world/world.lock", "data/worlds/test_world"},
        {"data/worlds/test_world/map.png", "data/worlds/test_world"},
        {"elsewhere/odd/map.png", "elsewhere/odd"},
    };
    std::map<std::string, std::string> before = tree_of(".");
    for (const Case& c : cases) {
        tools_test::ToolRun run = tools_test::run_tool(KESTREL_MAP, {"--from", "0,0", "--to", "1,1", "-o", c.output});
        EXPECT_EQ(run.status, 2) << c.output;
        std::string message = "will not write " + std::string(c.output) + ": it lies in the world at " +
                              (fs::current_path() / c.world).string();
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        EXPECT_EQ(tree_of("."), before) << c.output;
    }
}

// A file in the output's place is replaced whole, never written into: a
// second name for it keeps the old map, a link stays a link, and the new
// file takes the usual mode. A pipe is written straight, and stays.
TEST_F(MapTool, ReplacesAnOutputFileWholeAndWritesAPipeStraight) {
    std::vector<std::string> args = {"--from", "0,0", "--to", "1,1", "-o"};
    auto run_to = [&](const std::string& output) {
        std::vector<std::string> with = args;
        with.push_back(output);
        return tools_test::run_tool(KESTREL_MAP, with);
    };
    ASSERT_EQ(run_to("expected.png").status, 0);
    std::vector<std::uint8_t> expected = read_bytes("expected.png");

    write_bytes("old.png", {1, 2, 3});
    fs::create_hard_link("old.png", "other_name.png");
    fs::create_directory("maps");
    fs::create_symlink("../old.png", "maps/link.png");
    mode_t old_mask = umask(077);
    tools_test::ToolRun run = run_to("maps/link.png");
    umask(old_mask);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_bytes("old.png"), expected);
    EXPECT_EQ(read_bytes("other_name.png"), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_TRUE(fs::is_symlink("maps/link.png"));
    EXPECT_EQ(fs::status("old.png").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(list_dir("."), (std::vector<std::string>{"assets", "data", "expected.png", "maps", "old.png",
                                                       "other_name.png"}))
        << "no temporary left";

    ASSERT_EQ(mkfifo("pipe", 0644), 0);
    std::vector<std::uint8_t> piped;
    std::thread reader([&] { piped = read_bytes("pipe"); });
    run = run_to("pipe");
    reader.join();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(piped, expected);
    EXPECT_TRUE(fs::is_fifo("pipe"));
}

// A disk that fills during the map: the map before it is kept to the byte,
// and only the tool's own temporary is gone.
TEST_F(MapTool, FullDiskKeepsTheOldMap) {
    bool mounted = on_small_disk("disk", "256k", [] {
        tools_test::ToolRun run =
            tools_test::run_tool(KESTREL_MAP, {"--from", "0,0", "--to", "0,0", "-o", "disk/map.png"});
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::uint8_t> old_map = read_bytes("disk/map.png");
        fill_disk("disk/filler");
        run = tools_test::run_tool(KESTREL_MAP,
                                   {"--scale", "sprite", "--from", "0,0", "--to", "1,1", "-o", "disk/map.png"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("cannot write disk/map.png: No space left on device"), std::string::npos) << run.err;
        EXPECT_EQ(read_bytes("disk/map.png"), old_map);
        EXPECT_EQ(list_dir("disk"), (std::vector<std::string>{"filler", "map.png"}));
    });
    if (!mounted) GTEST_SKIP() << "this system lets the test mount no tmpfs, even in a namespace of its own";
}

TEST_F(MapTool, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"--from", "0,0", "--to", "-1,0", "-o", "map.png"}, "the range is reversed"},
        {{"--from", "0,5", "--to", "0,4", "-o", "map.png"}, "the range is reversed"},
        {{"--from", "0,0", "--to", "999999999999999999999,0", "-o", "map.png"}, "--to takes a chunk position"},
        {{"--from", "-300000000000000000,0", "--to", "0,0", "-o", "map.png"}, "lies beyond the world"},
        {{"--from", "0,zero", "--to", "0,0", "-o", "map.png"}, "--from takes a chunk position"},
        {{"--from", "0,0", "--to", "2047,0", "-o", "map.png"}, "the map would be 2048 x 1 chunks, more than 65535"},
        {{"--scale", "sprite", "--from", "0,0", "--to", "0,127", "-o", "map.png"}, "at most 127 chunks a side"},
        {{"--scale", "biome", "--from", "0,0", "--to", "65535,0", "-o", "map.png"}, "the map would be 65536 x 1"},
        {{"--from", "-288230376151711743,0", "--to", "288230376151711743,0", "-o", "map.png"},
         "the map would be 576460752303423487 x 1 chunks"},
        {{"--from", "0,0", "--to", "0,0", "-o", "no/such/dir/map.png"}, "cannot write no/such/dir/map.png"},
        {{"--from", "0,0", "--to", "0,0", "--saved-only", "--world", "data/worlds/none", "-o", "map.png"},
         "no world at data/worlds/none"},
        {{"--from", "0,0", "--to", "0,0", "--zoom", "2", "-o", "map.png"}, "unknown option \"--zoom\""},
        {{"--from", "0,0", "--to", "0,0", "--scale", "pixel", "-o", "map.png"}, "unknown scale \"pixel\""},
        {{"--from", "0,0", "--to", "0,0", "--threads", "0", "-o", "map.png"}, "--threads takes a number"},
        {{"--from", "0,0", "--to", "0,0"}, "-o FILE.png is needed"},
        {{"--to", "0,0", "-o", "map.png"}, "--from and --to are needed"},
        {{"--from"}, "--from needs a value"},
    };
    for (const Case& c : cases) {
        tools_test::ToolRun run = tools_test::run_tool(KESTREL_MAP, c.args);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_EQ(tools_test::lines_of(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(file_exists("map.png")) << c.message;
    }
}
