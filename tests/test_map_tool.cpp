// kestrel-map, run as a program, its PNGs read back with SDL_image and zlib.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "game/store/chunk_io.h"
#include "game/terrain.h"
#include "game/tiles.h"
#include "game/world.h"
#include "map_fixture.h"
#include "tools_fixture.h"

namespace fs = std::filesystem;
using namespace world_test;
using namespace map_test;
using game::Message;
using Names = std::vector<std::string>;

namespace {

// Checks the map program from outside: tests lay out a world on disk, run the tool with chosen
// options, then judge its exit status, its messages and the files it leaves. Expected pixels come
// from the game's own functions, from the sprite atlas or from a second run with other options.
// Where other files must stay untouched, a listing taken before the run is compared with one taken
// after it. Paths are relative, so the tests and the tool must share one working directory.
std::uint32_t be32(const std::uint8_t* p) {
    // Each byte is widened to 32 unsigned bits before its shift, because a byte of 0x80 or more
    // would not fit a signed int once moved up by 24. The bytes 00 00 01 00 give 256.
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Every chunk's CRC checked, the IDATs joined and inflated by zlib, which
// checks the Adler-32 at the end: what a lenient decoder could pass over.
// Returns the size of the inflated rows.
std::size_t strict_rows_size(const std::vector<std::uint8_t>& png) {
    std::vector<std::uint8_t> idat;
    // The walk starts after the 8 bytes of the PNG signature. A chunk is 4 bytes of length, 4 of
    // type, the data and 4 of CRC, so 12 is the size of an empty one.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        std::uint32_t size = be32(&png[at]);
        const std::uint8_t* type = &png[at + 4];
        // The CRC covers the type and the data but not the length, hence 4 + size bytes counted
        // from the type.
        EXPECT_EQ(crc32(0, type, 4 + size), be32(&png[at + 8 + size])) << "chunk at " << at;
        // A PNG may split its one zlib stream over several IDAT chunks, at any byte, so they are
        // joined in file order before they are inflated.
        if (std::memcmp(type, "IDAT", 4) == 0) idat.insert(idat.end(), type + 4, type + 4 + size);
        at += 12 + size;
    }
    // The zeroed struct matters: null allocator fields tell zlib to use its own, and inflateInit
    // reads them.
    z_stream z{};
    inflateInit(&z);
    // One buffer of 1 MiB is written over on each turn, since the rows themselves are thrown away
    // and just their size is counted.
    std::vector<std::uint8_t> rows(1 << 20);
    std::size_t total = 0;
    z.next_in = idat.data();
    z.avail_in = static_cast<uInt>(idat.size());
    int result = Z_OK;
    // A sound stream leaves the loop with Z_STREAM_END. A cut one ends in Z_BUF_ERROR and a
    // corrupt one in Z_DATA_ERROR, so the loop ends on those too and the check after it fails.
    while (result == Z_OK) {
        z.next_out = rows.data();
        z.avail_out = static_cast<uInt>(rows.size());
        result = inflate(&z, Z_NO_FLUSH);
        // What inflate did not fill is still in avail_out, so the difference is this turn's
        // output; the last turn is usually a partial one.
        total += rows.size() - z.avail_out;
    }
    EXPECT_EQ(result, Z_STREAM_END) << (z.msg ? z.msg : "");
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the end of the stream";
    inflateEnd(&z);
    return total;
}

// The colour type of a PNG: 2 RGB, 3 indexed, 6 RGBA.
int colour_type(const std::vector<std::uint8_t>& png) {
    // The header chunk comes first: 8 bytes of signature, 4 of length, 4 of type, 4 of width, 4 of
    // height and 1 of bit depth put the colour type at byte 25. Data too short to hold it gives
    // -1, which matches no colour type.
    return png.size() > 25 ? png[25] : -1;
}

// The one line a map that came out ends with.
const std::regex CLOSING_LINE("kestrel-map: wrote [^ ]+: [0-9]+ x [0-9]+ pixels, [0-9.]+ (bytes|KB|MB), in [0-9.]+ s");

class MapTool : public MapTest {
protected:
    // A map that must come out; its picture.
    Picture map(std::vector<std::string> args, const std::string& output = "map.png") {
        args.insert(args.end(), {"-o", output});
        tools_test::ToolRun run = tools_test::run_tool(KESTREL_MAP, args);
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::string> lines = tools_test::lines_of(run.err);
        EXPECT_TRUE(!lines.empty() && std::regex_match(lines.back(), CLOSING_LINE)) << run.err;
        return load_png(output);
    }
};

// The chunks of a map as the game plays them: generated, but for the saved
// one.
std::map<std::pair<std::int64_t, std::int64_t>, game::Chunk> played(const SavedChunk& saved, game::Vec2i from,
                                                                    game::Vec2i to) {
    // Keyed by chunk position, with both corners included: from (-2, -1) to (1, 1) gives 4 x 3 =
    // 12 chunks.
    std::map<std::pair<std::int64_t, std::int64_t>, game::Chunk> chunks;
    for (std::int64_t y = from.y; y <= to.y; ++y) {
        for (std::int64_t x = from.x; x <= to.x; ++x) {
            chunks[{x, y}] = x == 0 && y == 0 ? saved.chunk : game::generate_chunk(x, y, SEED);
        }
    }
    return chunks;
}

// Whether the atlas holds the texel of a cell opaque; cells outside the
// atlas wrap around it.
struct AtlasMask {
    Picture atlas = load_png(game::TILEMAP_PATH);

    bool opaque(game::Vec2i cell, int x, int y) const {
        // The remainder of a negative number is negative in C++, so the width is added and the
        // remainder taken again. With an atlas 64 wide, cell -1 and x 0 give -16, then 48.
        int ax = static_cast<int>(((cell.x * 16 + x) % atlas.width + atlas.width) % atlas.width);
        int ay = static_cast<int>(((cell.y * 16 + y) % atlas.height + atlas.height) % atlas.height);
        // Alpha is the low byte of a pixel, and a texel counts as opaque as soon as its alpha is
        // not 0.
        return (atlas.at(ax, ay) & 0xFF) != 0;
    }
};

// Every entry under a directory, each with its content or its link's
// target: what a tool could have changed there.
std::map<std::string, std::string> tree_of(const std::string& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string key = entry.path().string();
        // Links are tested first because is_regular_file follows them: a link to a file would
        // otherwise be recorded as a plain file, and replacing the link by a copy would go unseen.
        // The iterator does not descend into linked directories.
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
    // An exit code apart from the 0 and 1 that carry the body's result, so the parent can tell a
    // system that refuses the mount from a failed test.
    constexpr int CANNOT_MOUNT = 77;
    fs::create_directory(dir);
    // Text still waiting in the stdio buffers would be copied into the child by fork and could be
    // printed twice.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        // A body that hangs is ended by SIGALRM after 30 s. The child then has not exited
        // normally, so the parent reports a failure instead of waiting for ever.
        alarm(30);
        // The ids are read before unshare: inside a new user namespace with no map yet, they would
        // come back as the overflow id.
        uid_t uid = geteuid();
        gid_t gid = getegid();
        // A mount namespace alone needs privilege. Without it the child asks for a user namespace
        // as well, in which it holds the right to mount.
        bool alone = unshare(CLONE_NEWNS) == 0;
        if (!alone && unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
            // Each id stays itself, so the test's files keep their owners.
            std::ofstream("/proc/self/setgroups") << "deny";
            std::ofstream("/proc/self/uid_map") << uid << " " << uid << " 1";
            // The kernel takes a group map from an unprivileged process only once setgroups is
            // denied, so that write has to come before this one. For group 1000 the line is "1000
            // 1000 1", a map of a single id.
            std::ofstream("/proc/self/gid_map") << gid << " " << gid << " 1";
            alone = true;
        }
        // The whole tree is made private before the tmpfs is mounted; on a shared tree the new
        // mount would spread to the parent's namespace.
        bool mounted = alone && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                       mount("tmpfs", dir.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
        if (!mounted) _exit(CANNOT_MOUNT);
        body();
        // The child is a copy of the test program, so it must end here and not go on to run the
        // remaining tests. Failures noted in its memory are lost to the parent, and the exit code
        // carries them over. A failed ASSERT inside the body returns from the body alone and still
        // arrives here.
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // This is tested before the expectation below, so that a system without the right to mount is
    // reported to the caller and not counted as a failure.
    if (WIFEXITED(status) && WEXITSTATUS(status) == CANNOT_MOUNT) return false;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed; its messages are above";
    return true;
}

// Fills the file system the path lies on to the last byte.
void fill_disk(const std::string& path) {
    // O_EXCL makes the call fail if the file is already there, so the filler can never overwrite
    // something a test still needs.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    std::vector<char> block(4096, 'x');
    // Whole blocks go in until a write fails, then single bytes take up any remainder too small
    // for a block.
    while (write(fd, block.data(), block.size()) > 0) {}
    while (write(fd, block.data(), 1) > 0) {}
    close(fd);
}

// The files under a directory, each with its inode: a file written again
// through a rename has a new one.
std::map<std::string, ino_t> inodes_under(const std::string& root) {
    std::map<std::string, ino_t> inodes;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat info;
        // is_regular_file follows links while lstat does not, so a link to a file is listed with
        // the inode of the link itself.
        if (entry.is_regular_file() && lstat(entry.path().c_str(), &info) == 0) {
            // Paths are kept relative to the root, so that tests can name files as "index.html" or
            // "tiles/-3/-1/-1.png".
            inodes[fs::relative(entry.path(), root).string()] = info.st_ino;
        }
    }
    return inodes;
}

}  // namespace

// A tile-scale pixel is the mean of its sprite-scale pixels where the atlas
// holds the sprite opaque, so a tree on bare ground shows as a tree.
TEST_F(MapTool, TileScaleIsTheMeanOfTheSpritesOwnTexels) {
    SavedChunk saved = save_played_chunk();
    std::vector<std::string> region = {"--from", "-2,-1", "--to", "1,1"};
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), region.begin(), region.end());
        return more;
    };
    Picture tiles = map(with({"--scale", "tile"}), "tiles.png");
    Picture sprites = map(with({"--scale", "sprite"}), "sprites.png");
    ASSERT_EQ(tiles.width, 4 * 32);
    ASSERT_EQ(tiles.height, 3 * 32);
    ASSERT_EQ(sprites.width, tiles.width * 16);
    ASSERT_EQ(sprites.height, tiles.height * 16);
    AtlasMask mask;
    auto chunks = played(saved, {-2, -1}, {1, 1});
    int wrong = 0;
    for (int ty = 0; ty < tiles.height; ++ty) {
        for (int tx = 0; tx < tiles.width; ++tx) {
            const game::Tile& tile = chunks[{-2 + tx / 32, -1 + ty / 32}].tiles[tx % 32][ty % 32];
            int sums[3] = {};
            int count = 0;
            for (int i = 0; i < 256 && tile.type != game::NOTHING; ++i) {
                if (!mask.opaque(tile.atlas_pos, i % 16, i / 16)) continue;
                std::uint32_t p = sprites.at(tx * 16 + i % 16, ty * 16 + i / 16);
                for (int c = 0; c < 3; ++c) sums[c] += static_cast<int>(p >> (24 - 8 * c) & 0xFF);
                ++count;
            }
            std::uint32_t mean = 0xFF;
            for (int c = 0; count > 0 && c < 3; ++c) {
                mean |= static_cast<std::uint32_t>((sums[c] + count / 2) / count) << (24 - 8 * c);
            }
            if (tiles.at(tx, ty) != mean && wrong++ < 5) {
                ADD_FAILURE() << "tile (" << tx << ", " << ty << "): " << std::hex << tiles.at(tx, ty) << ", mean "
                              << mean;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Each band compressed apart and joined, with one palette for all of them:
// the same bytes on any number of threads, and a stream whose checksums hold.
TEST_F(MapTool, EveryScaleIsAnIndexedPngThatAnyThreadCountWritesAlike) {
    save_played_chunk();
    struct Case {
        std::vector<std::string> args;
        int width;
        int height;
    };
    // Sizes follow from the pixels a chunk takes at each scale: 1 for biome, 32 for tile and 512
    // for sprite. From -5 to 4 is 10 chunks, so 10 or 320 pixels; from -2 to 1 is 4 chunks, so
    // 2048.
    const Case cases[] = {
        {{"--scale", "biome", "--from", "-5,-3", "--to", "4,3"}, 10, 7},
        {{"--scale", "tile", "--from", "-5,-3", "--to", "4,3"}, 320, 224},
        {{"--scale", "sprite", "--from", "-2,-1", "--to", "1,1"}, 2048, 1536},
        {{"--scale", "tile", "--from", "-5,-3", "--to", "4,3", "--saved-only"}, 320, 224},
    };
    for (const Case& c : cases) {
        std::vector<std::string> one = c.args;
        one.insert(one.end(), {"--threads", "1"});
        std::vector<std::string> many = c.args;
        many.insert(many.end(), {"--threads", "7"});
        map(one, "one.png");
        map(many, "many.png");
        std::vector<std::uint8_t> bytes = read_bytes("many.png");
        EXPECT_EQ(read_bytes("one.png"), bytes) << c.args[1];
        EXPECT_EQ(colour_type(bytes), 3) << c.args[1];
        // An indexed row is one filter byte and then one byte a pixel, so a map of 320 x 224 must
        // inflate to 224 * 321 = 71904 bytes. A palette of fewer bits a pixel would fail here.
        EXPECT_EQ(strict_rows_size(bytes), static_cast<std::size_t>(c.height) * (1 + c.width)) << c.args[1];
    }
}

TEST_F(MapTool, SavedChunksShowAsTheGamePlaysThem) {
    SavedChunk saved = save_played_chunk();
    // A short file: the game would make the chunk afresh, and so does the map.
    write_bytes(chunk_path(1, 0), std::vector<std::uint8_t>(100, 7));
    std::vector<std::string> before = list_dir(CHUNKS_DIR);

    Picture tiles = map({"--from", "0,0", "--to", "2,0"});
    Picture fresh = map({"--from", "0,0", "--to", "2,0", "--world", "data/worlds/new"}, "fresh.png");
    int tree_x = static_cast<int>(saved.collected.x);
    int tree_y = static_cast<int>(saved.collected.y);
    EXPECT_EQ(tiles.at(tree_x, tree_y), OPAQUE_BLACK) << "the tree is gone";
    EXPECT_NE(fresh.at(tree_x, tree_y), OPAQUE_BLACK) << "it grows in fresh terrain";
    for (int y = 0; y < 32; ++y) {
        for (int x = 32; x < 96; ++x) ASSERT_EQ(tiles.at(x, y), fresh.at(x, y)) << "(" << x << ", " << y << ")";
    }

    Picture saved_only = map({"--from", "0,0", "--to", "2,0", "--saved-only"}, "saved.png");
    EXPECT_EQ(saved_only.at(tree_x, tree_y), OPAQUE_BLACK);
    EXPECT_EQ(saved_only.at(40, 5), fresh.at(40, 5)) << "a damaged file is a file all the same";
    EXPECT_EQ(saved_only.at(70, 5), 0u) << "no file: transparent";

    Picture biomes = map({"--scale", "biome", "--from", "0,0", "--to", "2,0"}, "biomes.png");
    EXPECT_EQ(biomes.at(0, 0), rgba(game::desert_biome.color)) << "the file's biome";
    game::Chunk generated = game::generate_chunk(2, 0, SEED);
    EXPECT_EQ(biomes.at(2, 0), rgba(game::get_biome_from_id(generated.biome_id).color));

    EXPECT_EQ(list_dir(CHUNKS_DIR), before) << "the map never writes into the world";
    EXPECT_EQ(read_bytes(chunk_path(1, 0)), std::vector<std::uint8_t>(100, 7));
}

// The map takes the world's seed from its record, as the game does.
TEST_F(MapTool, DrawsTheSeedTheWorldRecords) {
    const std::string record = "seed = 42\ngenerator = 1\nformat = 1\ncreated = 2026-12-24T07:33:41Z\n";
    write_bytes(std::string(WORLD_DIR) + "/world.txt", {record.begin(), record.end()});
    Picture biomes = map({"--scale", "biome", "--from", "-20,-20", "--to", "19,19"});
    for (std::int64_t y = -20; y < 20; ++y) {
        for (std::int64_t x = -20; x < 20; ++x) {
            ASSERT_EQ(biomes.at(static_cast<int>(x + 20), static_cast<int>(y + 20)),
                      rgba(game::get_chunk_biome(x, y, 42).color))
                << x << "," << y;
        }
    }
    struct Case {
        std::string record;
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {record, {"--seed", "5"}, 2, "kestrel-map: error: the world data/worlds/test_world has the seed 42, not 5"},
        {"seed = 42\n",
         {},
         1,
         "kestrel-map: error: data/worlds/test_world/world.txt is damaged: no line gives the generator"},
        {"seed = 42\ngenerator = 9\nformat = 1\ncreated = 2026-12-24T07:33:41Z\n",
         {},
         1,
         "kestrel-map: error: the world data/worlds/test_world was made by terrain generator 9"},
    };
    for (const Case& c : cases) {
        write_bytes(std::string(WORLD_DIR) + "/world.txt", {c.record.begin(), c.record.end()});
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--from", "0,0", "--to", "0,0", "-o", "refused.png"});
        tools_test::ToolRun run = tools_test::run_tool(KESTREL_MAP, args);
        EXPECT_EQ(run.status, c.status) << c.message;
        EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
        EXPECT_FALSE(file_exists("refused.png"));
    }
}

// The same arguments are run twice, with a terminal and with captured output, so the kind of
// output is all that can make the difference.
TEST_F(MapTool, ShowsProgressOnATerminalOnly) {
    std::vector<std::string> args = {"--from", "0,0", "--to", "3,3", "-o", "map.png"};
    std::string shown = tools_test::run_tool_on_terminal(KESTREL_MAP, args);
    // Chunks 0 to 3 each way make 4 x 4 = 16, and the count must be seen to reach the full number.
    EXPECT_NE(shown.find("16 of 16 chunks"), std::string::npos) << shown;
    tools_test::ToolRun quiet = tools_test::run_tool(KESTREL_MAP, args);
    EXPECT_EQ(quiet.status, 0);
    // A carriage return is what redraws a progress line in place, and in a log or a pipe it would
    // be clutter.
    EXPECT_EQ(quiet.err.find('\r'), std::string::npos) << quiet.err;
    EXPECT_EQ(tools_test::lines_of(quiet.err).size(), 1u) << "only the closing line: " << quiet.err;
}

// A world that is not there is fresh terrain, said once; with --saved-only
// there is nothing to draw, and that is a failure.
TEST_F(MapTool, SaysWhatItWroteAndWarnsOfAMissingWorld) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> said;  // before the closing line of a map made
    };
    const std::regex wrote("kestrel-map: wrote map.png: 64 x 32 pixels, [0-9.]+ (bytes|KB), in [0-9.]+ s");
    const std::string missing =
        test_common::line_by("kestrel-map", Message::NO_WORLD_TERRAIN_ONLY, "data/worlds/none", test_common::SEED);
    const Case cases[] = {
        {{}, 0, {}},
        {{"--world", "test_world"}, 0, {}},
        {{"--world", "data/worlds/none"}, 0, {missing}},
        {{"--world", "none"}, 0, {missing}},
        {{"--data", "elsewhere"},
         0,
         {test_common::line_by("kestrel-map", Message::NO_WORLD_TERRAIN_ONLY, "elsewhere/worlds/test_world",
                               test_common::SEED)}},
        {{"--world", "data/worlds/none", "--saved-only"},
         1,
         {test_common::line_by("kestrel-map", Message::NO_WORLD_SAVED_ONLY, "data/worlds/none")}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--from", "0,0", "--to", "1,0", "-o", "map.png"});
        tools_test::ToolRun run = tools_test::run_tool(KESTREL_MAP, args);
        EXPECT_EQ(run.status, c.status) << run.err;
        std::vector<std::string> lines = tools_test::lines_of(run.err);
        ASSERT_EQ(lines.size(), c.said.size() + (c.status == 0 ? 1 : 0)) << run.err;
        for (std::size_t i = 0; i < c.said.size(); ++i) {
            EXPECT_EQ(lines[i], c.said[i]);
        }
        if (c.status == 0) {
            EXPECT_TRUE(std::regex_match(lines.back(), wrote)) << lines.back();
        }
        EXPECT_EQ(file_exists("map.png"), c.status == 0);
        fs::remove("map.png");
    }
}

// The threads follow the cores the tool may run on, not those of the machine.
TEST_F(MapTool, ThreadsFollowTheCpuAffinity) {
    tools_test::ToolRun run = tools_test::run_tool("/usr/bin/taskset", {"-c", "0,1", KESTREL_MAP, "--help"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("(default 2, the cores it may run on)"), std::string::npos) << run.out;
}

TEST_F(MapTool, HelpListsEveryOptionWithItsDefault) {
    tools_test::ToolRun run = tools_test::run_tool(KESTREL_MAP, {"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    tools_test::ToolRun short_help = tools_test::run_tool(KESTREL_MAP, {"-h"});
    EXPECT_EQ(short_help.status, 0);
    EXPECT_EQ(short_help.out, run.out);
    tools_test::ToolRun version = tools_test::run_tool(KESTREL_MAP, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("kestrel-map [0-9.]+ \\(terrain generator 1\\)\n")))
        << version.out;
    const std::pair<const char*, const char*> options[] = {
        {"--world NAME", "default test_world"},
        {"--data DIR", "default data"},
        {"--seed N", "else 10172020"},
        {"--saved-only", "default: fresh terrain"},
        {"--threads N", "default "},
        {"--scale S", "default tile"},
        {"--bind ADDR", "default 127.0.0.1"},
        {"--port N", "default 8717"},
        {"--from X,Y", "no default"},
        {"--to X,Y", "no default"},
        {"-o FILE.png", ""},
        {"--tiles DIR", ""},
        {"--pmtiles FILE.pmtiles", ""},
        {"--serve", ""},
        {"-h, --help", ""},
        {"--version", ""},
    };
    for (const auto& [option, default_value] : options) {
        std::size_t at = run.out.find("  " + std::string(option) + " ");
        ASSERT_NE(at, std::string::npos) << option << " in\n" << run.out;
        std::string entry = run.out.substr(at, run.out.find("\n  -", at + 1) - at);
        EXPECT_NE(entry.find(default_value), std::string::npos) << entry;
    }
}

// Found where the game finds it: in the working directory, beside the
// program, or in the share folder of the prefix it is installed in; with
// none anywhere, every place looked in is named.
TEST_F(MapTool, FindsItsAtlasWhereTheGameDoes) {
    fs::remove_all("assets");
    const std::vector<std::string> args = {"--from", "0,0", "--to", "0,0", "-o", "map.png"};
    tools_test::ToolRun beside = tools_test::run_tool(KESTREL_MAP, args);
    EXPECT_EQ(beside.status, 0) << beside.err;

    const std::string games = (fs::current_path() / "prefix/games").string();
    const std::string program = games + "/kestrel-map";
    fs::create_directories(games);
    fs::copy_file(KESTREL_MAP, program);
    tools_test::ToolRun none = tools_test::run_tool(program, args);
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "kestrel-map: error: no tile atlas: looked for assets/tiles.png, " + games +
                            "/assets/tiles.png and " + games + "/../share/kestrel/assets/tiles.png\n");
    fs::create_directories("prefix/share/kestrel/assets");
    fs::copy_file(fs::path(KESTREL_SOURCE_DIR) / game::TILEMAP_PATH, "prefix/share/kestrel/assets/tiles.png");
    tools_test::ToolRun installed = tools_test::run_tool(program, args);
    EXPECT_EQ(installed.status, 0) << installed.err;
}

// 2 means only a usage error; a failure while running is 1.
TEST_F(MapTool, UsageErrorsAndFailures) {
    const std::vector<test_common::Refusal> refusals = {
        {{"--from", "0,0", "--to", "-1,0", "-o", "map.png"}, 2, "the range is reversed"},
        {{"--from", "0,5", "--to", "0,4", "-o", "map.png"}, 2, "the range is reversed"},
        {{"--from", "0,0", "--to", "999999999999999999999,0", "-o", "map.png"}, 2, "--to takes a chunk position"},
        {{"--from", "-300000000000000000,0", "--to", "0,0", "-o", "map.png"}, 2, "lies beyond the world"},
        {{"--from", "0,zero", "--to", "0,0", "-o", "map.png"}, 2, "--from takes a chunk position"},
        {{"--from", "0,0", "--to", "2047,0", "-o", "map.png"}, 2, "the map would be 2048 x 1 chunks, more than 65535"},
        {{"--scale", "sprite", "--from", "0,0", "--to", "0,127", "-o", "map.png"}, 2, "at most 127 chunks a side"},
        {{"--scale", "biome", "--from", "0,0", "--to", "65535,0", "-o", "map.png"}, 2, "the map would be 65536 x 1"},
        {{"--from", "-288230376151711743,0", "--to", "288230376151711743,0", "-o", "map.png"},
         2,
         "the map would be 576460752303423487 x 1 chunks"},
        {{"--from", "0,0", "--to", "0,0", "--zoom", "2", "-o", "map.png"}, 2, "unknown option \"--zoom\""},
        {{"--from", "0,0", "--to", "0,0", "--scale", "pixel", "-o", "map.png"}, 2, "unknown scale \"pixel\""},
        {{"--from=0,0", "--to=0,0", "--scale=pixel", "-o", "map.png"}, 2, "unknown scale \"pixel\""},
        {{"--from", "0,0", "--to", "0,0", "--saved-only=yes", "-o", "map.png"}, 2, "--saved-only takes no value"},
        {{"--from", "0,0", "--to", "0,0", "--threads", "0", "-o", "map.png"}, 2, "--threads takes a number"},
        {{"--from", "0,0", "--to", "0,0"}, 2, "say what to make: -o FILE.png, --tiles DIR, --pmtiles FILE or --serve"},
        {{"--from", "0,0", "--to", "0,0", "--pmtiles", "map.zip"}, 2, "--pmtiles takes a file whose name ends in"},
        {{"--from", "0,0", "--to", "0,0", "-o", "map.png", "--serve"}, 2, "say what to make"},
        {{"--to", "0,0", "-o", "map.png"}, 2, "--from and --to are needed"},
        {{"--from"}, 2, "--from needs a value"},
        {{"--serve", "--from", "0,0", "--to", "0,0"}, 2, "--serve serves the whole world"},
        {{"--from", "0,0", "--to", "0,0", "--port", "80", "-o", "map.png"}, 2, "--bind and --port are for --serve"},
        {{"--serve", "--port", "65536"}, 2, "--port takes a number from 0 to 65535"},
        {{"--from", "0,0", "--to", "0,0", "--scale", "tile", "--tiles", "out"}, 2, "--scale is for -o"},
        {{"--from", "0,0", "--to", "0,0", "-o", "no/such/dir/map.png"}, 1, "cannot write no/such/dir/map.png"},
        {{"--from", "0,0", "--to", "0,0", "--saved-only", "--world", "data/worlds/none", "-o", "map.png"},
         1,
         "no world at data/worlds/none"},
        {{"--serve", "--bind", "192.0.2.1", "--port", "1"}, 1, "cannot listen on 192.0.2.1 port 1"},
        {{"--from", "0,0", "--to", "0,0", "-o", "map.jpg"},
         2,
         "-o takes a file whose name ends in .png, or a device, a pipe or a link, not \"map.jpg\""},
        {{"--from", "0,0", "--to", "0,0", "-o", "out"}, 2, "-o takes a file whose name ends in .png"},
        {{"--world", "..", "--from", "0,0", "--to", "0,0", "-o", "map.png"},
         2,
         "--world takes a name of 1 to 64 letters, digits, _ or -, or a folder"},
        {{"--world=", "--from", "0,0", "--to", "0,0", "-o", "map.png"}, 2, "--world takes a name of 1 to 64"},
        {{"--data=", "--from", "0,0", "--to", "0,0", "-o", "map.png"}, 2, "--data takes a folder, not \"\""},
        {{"--data", "data", "--world", "data/worlds/test_world", "--from", "0,0", "--to", "0,0", "-o", "map.png"},
         2,
         "--data goes with a world's name, and --world data/worlds/test_world is a folder"},
        {{"--version=1"}, 2, "--version takes no value"},
        {{"--from", "0,0", "--to", "0,0", "--saved-only", "--world", "none", "-o", "map.png"},
         1,
         "no world at data/worlds/none"},
        {{"--from", "0,0", "--to", "0,0", "--saved-only", "--data", "elsewhere", "-o", "map.png"},
         1,
         "no world at elsewhere/worlds/test_world"},
    };
    test_common::expect_refusals(refusals, [](const std::vector<std::string>& args) {
        tools_test::ToolRun run = tools_test::run_tool(KESTREL_MAP, args);
        EXPECT_FALSE(file_exists("map.png"));
        EXPECT_FALSE(file_exists("map.jpg"));
        EXPECT_FALSE(file_exists("out"));
        return run;
    });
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
    // A world's marks are its chunks folder and its record; the lock is on
    // the folder itself, so a world.lock file marks nothing: a map may go
    // beside it.
    fs::create_directories("elsewhere/recorded");
    write_bytes("elsewhere/recorded/world.txt", {'\n'});
    fs::create_directories("elsewhere/unlocked");
    write_bytes("elsewhere/unlocked/world.lock", {'\n'});
    struct Case {
        const char* output;
        // The innermost folder that looks like a world, as the line names
        // it; nullptr where the output's name alone is refused.
        const char* world;
    };
    const Case cases[] = {
        {"chunk_link.png", "data/worlds/test_world/chunks"},
        {"dangling.png", "data/worlds/test_world/chunks"},
        {"link_to_link.png", "data/worlds/test_world/chunks"},
        {"chunks_link/map.png", "data/worlds/test_world/chunks"},
        {"chunks_link/../map.png", "data/worlds/test_world"},
        {"data/saves/chunks/1_1.png", "data/worlds/test_world/chunks"},
        {"data/saves/chunks/1_1.chunk", nullptr},
        {"data/worlds/test_world/chunks/0_0.chunk", nullptr},
        {"data/worlds/test_world/chunks/map.png", "data/worlds/test_world/chunks"},
        {"data/worlds/test_world/world.lock", nullptr},
        {"data/worlds/test_world/map.png", "data/worlds/test_world"},
        {"elsewhere/odd/map.png", "elsewhere/odd"},
        {"elsewhere/recorded/map.png", "elsewhere/recorded"},
    };
    std::map<std::string, std::string> before = tree_of(".");
    for (const Case& c : cases) {
        tools_test::ToolRun run = tools_test::run_tool(KESTREL_MAP, {"--from", "0,0", "--to", "1,1", "-o", c.output});
        EXPECT_EQ(run.status, 2) << c.output;
        if (c.world) {
            EXPECT_EQ(run.err, test_common::line_by("kestrel-map", Message::OUTPUT_IN_WORLD, c.output,
                                                    (fs::current_path() / c.world).string()) +
                                   "\n");
        } else {
            EXPECT_EQ(test_common::message_names(run.err, "kestrel-map"), Names{"NOT_A_PNG_NAME"}) << run.err;
        }
        EXPECT_EQ(tree_of("."), before) << c.output;
    }
    // An export's folder, likewise.
    for (const std::string export_dir :
         {"data/worlds/test_world", "data/worlds/test_world/maps", "chunks_link", "data/saves/maps"}) {
        tools_test::ToolRun run =
            tools_test::run_tool(KESTREL_MAP, {"--tiles", export_dir, "--from", "0,0", "--to", "0,0"});
        EXPECT_EQ(run.status, 2) << export_dir;
        EXPECT_EQ(test_common::message_names(run.err, "kestrel-map"), Names{"OUTPUT_DIR_IN_WORLD"}) << run.err;
        EXPECT_EQ(run.err.rfind("kestrel-map: error: will not write into " + export_dir + ":", 0), 0u) << run.err;
        EXPECT_EQ(tree_of("."), before) << export_dir;
    }
    // A one-file map and its page, likewise.
    fs::create_symlink("data/worlds/test_world/chunks/map.pmtiles", "into_world.pmtiles");
    for (const std::string file : {"data/worlds/test_world/map.pmtiles", "chunks_link/map.pmtiles",
                                   "data/saves/map.pmtiles", "into_world.pmtiles"}) {
        before = tree_of(".");
        tools_test::ToolRun run =
            tools_test::run_tool(KESTREL_MAP, {"--pmtiles", file, "--from", "0,0", "--to", "0,0"});
        EXPECT_EQ(run.status, 2) << file;
        EXPECT_EQ(test_common::message_names(run.err, "kestrel-map"), Names{"OUTPUT_IN_WORLD"}) << run.err;
        EXPECT_EQ(run.err.rfind("kestrel-map: error: will not write " + file + ":", 0), 0u) << run.err;
        EXPECT_EQ(tree_of("."), before) << file;
    }
    tools_test::ToolRun beside =
        tools_test::run_tool(KESTREL_MAP, {"--from", "0,0", "--to", "1,1", "-o", "elsewhere/unlocked/map.png"});
    EXPECT_EQ(beside.status, 0) << beside.err;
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
    // The same region is drawn to a plain new file first. Equal arguments give equal bytes, so the
    // later outputs can be compared with it exactly.
    ASSERT_EQ(run_to("expected.png").status, 0);
    std::vector<std::uint8_t> expected = read_bytes("expected.png");

    write_bytes("old.png", {1, 2, 3});
    // Both names share one inode, so writing into old.png in place would change other_name.png
    // too; a rename gives old.png a new inode and leaves the other name its 3 bytes.
    fs::create_hard_link("old.png", "other_name.png");
    fs::create_directory("maps");
    fs::create_symlink("../old.png", "maps/link.png");
    // With a mask of 077 a file created as 0666 comes out as 0600, which is what the permissions
    // are checked against. The mask belongs to the whole process, so it is put back straight after
    // the run.
    mode_t old_mask = umask(077);
    tools_test::ToolRun run = run_to("maps/link.png");
    umask(old_mask);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_bytes("old.png"), expected);
    EXPECT_EQ(read_bytes("other_name.png"), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_TRUE(fs::is_symlink("maps/link.png"));
    EXPECT_EQ(fs::status("old.png").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(list_dir("."),
              (std::vector<std::string>{"assets", "data", "expected.png", "maps", "old.png", "other_name.png"}))
        << "no temporary left";

    ASSERT_EQ(mkfifo("pipe", 0644), 0);
    std::vector<std::uint8_t> piped;
    // Opening a pipe for writing waits for a reader and the other way round, so the reading has to
    // go on beside the tool; done before or after it, both would wait for ever.
    std::thread reader([&] { piped = read_bytes("pipe"); });
    run = run_to("pipe");
    // Joined before piped is looked at, since until then the thread may still be filling it.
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
        EXPECT_EQ(run.err, test_common::line_by("kestrel-map", Message::OUTPUT_NOT_WRITTEN, "disk/map.png",
                                                std::strerror(ENOSPC)) +
                               "\n");
        EXPECT_EQ(read_bytes("disk/map.png"), old_map);
        EXPECT_EQ(list_dir("disk"), (std::vector<std::string>{"filler", "map.png"}));
    });
    if (!mounted) GTEST_SKIP() << "this system lets the test mount no tmpfs, even in a namespace of its own";
}

namespace {

// The first tree of chunk (0, 0), as a grid position; (0, 0) for none.
game::Vec2i first_tree(game::World* world) {
    game::Chunk* chunk = game::get_chunk(world, 0, 0);
    for (int i = 0; i < 32 * 32; ++i) {
        if (chunk->tiles[i / 32][i % 32].is_tree) return {i / 32, i % 32};
    }
    return {};
}

}  // namespace

// A tree collected between two exports: the second writes the tile over it
// at each level and the manifest, and nothing else.
TEST_F(MapTool, ExportAgainWritesOnlyTheTilesThatChanged) {
    game::World world = make_world();
    game::Vec2i tree = first_tree(&world);
    ASSERT_NE(tree, game::Vec2i{});
    std::vector<std::string> args = {"--tiles", "export", "--from", "-2,-2", "--to", "1,1"};
    tools_test::ToolRun first = tools_test::run_tool(KESTREL_MAP, args);
    ASSERT_EQ(first.status, 0) << first.err;
    std::map<std::string, ino_t> before = inodes_under("export");
    for (const char* file : {"index.html", "manifest.txt", "leaflet/leaflet.js", "leaflet/leaflet.css",
                             "leaflet/images/layers.png", "biomes/-1/-1.js", "biomes/0/0.js"}) {
        EXPECT_EQ(before.count(file), 1u) << file;
    }
    // 8 x 8 tiles at zoom 0 down to 2 x 2 at -3, where the region is no larger
    // than a tile; Leaflet's 7 files, 4 biome blocks, the page and the manifest.
    EXPECT_EQ(before.size(), 64u + 16 + 4 + 4 + 7 + 4 + 2);
    EXPECT_EQ(before.count("tiles/-3/-1/-1.png"), 1u);
    EXPECT_EQ(before.count("tiles/-4/-1/-1.png"), 0u);

    game::set_tile(&world, game::nothing_tile, tree.x, tree.y);
    game::close_world(&world);
    tools_test::ToolRun second = tools_test::run_tool(KESTREL_MAP, args);
    ASSERT_EQ(second.status, 0) << second.err;
    std::set<std::string> written;
    for (const auto& [path, inode] : inodes_under("export")) {
        if (before.count(path) == 0 || before[path] != inode) written.insert(path);
    }
    auto tile_over_tree = [&](int zoom) {
        std::int64_t span = std::int64_t{16} << -zoom;
        return "tiles/" + std::to_string(zoom) + "/" + std::to_string(tree.x / span) + "/" +
               std::to_string(tree.y / span) + ".png";
    };
    std::set<std::string> expected = {"manifest.txt", tile_over_tree(0), tile_over_tree(-1), tile_over_tree(-2),
                                      tile_over_tree(-3)};
    EXPECT_EQ(written, expected);
    EXPECT_NE(second.err.find("wrote 5 files into export"), std::string::npos) << second.err;

    // A tile gone from the folder is written again, though nothing under it
    // changed.
    const std::vector<std::uint8_t> tile = read_bytes("export/tiles/0/0/0.png");
    fs::remove("export/tiles/0/0/0.png");
    tools_test::ToolRun third = tools_test::run_tool(KESTREL_MAP, args);
    ASSERT_EQ(third.status, 0) << third.err;
    EXPECT_EQ(read_bytes("export/tiles/0/0/0.png"), tile);
    EXPECT_NE(third.err.find("wrote 1 files into export"), std::string::npos) << third.err;

    // A manifest larger than any this export writes is set aside, with a
    // warning, and every tile is drawn again: the same bytes, so only the
    // manifest is written.
    write_bytes("export/manifest.txt", std::vector<std::uint8_t>(std::size_t{1} << 20, 'x'));
    tools_test::ToolRun fourth = tools_test::run_tool(KESTREL_MAP, args);
    ASSERT_EQ(fourth.status, 0) << fourth.err;
    std::vector<std::string> names = test_common::message_names(fourth.err, "kestrel-map");
    ASSERT_EQ(names.size(), 2u) << fourth.err;
    EXPECT_EQ(names[0], "MANIFEST_SET_ASIDE") << fourth.err;
    EXPECT_EQ(fourth.err.rfind("kestrel-map: warning: export/manifest.txt set aside (", 0), 0u) << fourth.err;
    EXPECT_NE(fourth.err.find("wrote 1 files into export"), std::string::npos) << fourth.err;

    // Made again with --saved-only, every tile is as a first export with it
    // draws it: the chunks never saved are cleared.
    args.push_back("--saved-only");
    ASSERT_EQ(tools_test::run_tool(KESTREL_MAP, args).status, 0);
    args[1] = "saved";
    ASSERT_EQ(tools_test::run_tool(KESTREL_MAP, args).status, 0);
    int tiles = 0;
    for (const auto& entry : fs::recursive_directory_iterator("saved/tiles")) {
        if (!entry.is_regular_file()) continue;
        fs::path path = fs::relative(entry.path(), "saved");
        EXPECT_EQ(read_bytes(("export" / path).string()), read_bytes(entry.path().string())) << path;
        ++tiles;
    }
    EXPECT_EQ(tiles, 64 + 16 + 4 + 4);
}

// An export shows its region and nothing beyond: at every zoom each pixel
// outside it is transparent and each inside is what the export of a larger
// region shows there. Made again into the same folder for the larger one,
// the tiles at the old edge are drawn again.
TEST_F(MapTool, ExportShowsItsRegionAndNothingBeyond) {
    auto export_region = [](const std::string& into, const std::string& first, const std::string& last) {
        tools_test::ToolRun run = tools_test::run_tool(KESTREL_MAP, {"--tiles", into, "--from", first, "--to", last});
        EXPECT_EQ(run.status, 0) << run.err;
    };
    // 3 x 2 chunks, whose edges cut through the tiles from zoom -2 down.
    const game::Vec2i from{-1, 1};
    const game::Vec2i to{1, 2};
    export_region("small", "-1,1", "1,2");
    export_region("large", "-4,-4", "3,3");
    std::map<int, std::int64_t> shown;  // opaque pixels by zoom
    for (const auto& entry : fs::recursive_directory_iterator("small/tiles")) {
        if (!entry.is_regular_file()) continue;
        fs::path tile = fs::relative(entry.path(), "small/tiles");
        auto part = tile.begin();
        int zoom = std::stoi((part++)->string());
        std::int64_t i = std::stoll((part++)->string());
        std::int64_t j = std::stoll(part->stem().string());
        Picture small = load_png(entry.path().string());
        Picture large = load_png("large/tiles" / tile);
        ASSERT_EQ(small.width, 256);
        int wrong = 0;
        for (int y = 0; y < 256; ++y) {
            for (int x = 0; x < 256; ++x) {
                // A chunk is 512 world pixels, and a pixel at zoom z 2^-z of them.
                std::int64_t cx = ((256 * i + x) << -zoom) >> 9;
                std::int64_t cy = ((256 * j + y) << -zoom) >> 9;
                bool inside = cx >= from.x && cx <= to.x && cy >= from.y && cy <= to.y;
                std::uint32_t want = inside ? large.at(x, y) : 0u;
                if ((inside ? small.at(x, y) : small.at(x, y) & 0xFF) != want && wrong++ < 3) {
                    ADD_FAILURE() << tile << " (" << x << ", " << y << "): " << std::hex << small.at(x, y);
                }
                shown[zoom] += (small.at(x, y) & 0xFF) == 0xFF;
            }
        }
    }
    // 96 x 64 tiles of 16 pixels, halved at each zoom.
    const std::map<int, std::int64_t> region_pixels = {
        {0, 1536 * 1024}, {-1, 768 * 512}, {-2, 384 * 256}, {-3, 192 * 128}};
    EXPECT_EQ(shown, region_pixels);

    export_region("small", "-4,-4", "3,3");
    for (const auto& entry : fs::recursive_directory_iterator("large/tiles")) {
        if (!entry.is_regular_file()) continue;
        fs::path tile = fs::relative(entry.path(), "large/tiles");
        EXPECT_EQ(read_bytes(("small/tiles" / tile).string()), read_bytes(entry.path().string())) << tile;
    }
}

// The tiles of a pixel a tile show what the tile-scale picture shows, over
// generated chunks, a chunk saved just as it was generated, and a saved
// chunk of more colours than a palette holds.
TEST_F(MapTool, TileZoomTilesAreTheTileScalePicture) {
    auto save = [](const game::Chunk& chunk) {
        game::ChunkImage image;
        game::encode_chunk(&chunk, &image);
        write_bytes(chunk_path(chunk.pos.x, chunk.pos.y), {image.begin(), image.end()});
    };
    save(game::generate_chunk(-3, 2, SEED));
    game::Chunk tinted = game::generate_chunk(4, 5, SEED);
    for (int n = 0; n < game::CHUNK_SIZE * game::CHUNK_SIZE; ++n) {
        game::Tile& tile = tinted.tiles[n / game::CHUNK_SIZE][n % game::CHUNK_SIZE];
        tile = game::grass_tile;
        tile.color = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 2), 200, 255};
    }
    save(tinted);
    Picture picture = map({"--scale", "tile", "--from", "-8,0", "--to", "7,7"}, "tiles.png");
    tools_test::ToolRun run = tools_test::run_tool(KESTREL_MAP, {"--tiles", "out", "--from", "-8,0", "--to", "7,7"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(picture.width, 512);
    for (int i : {-1, 0}) {
        std::string path = "out/tiles/-4/" + std::to_string(i) + "/0.png";
        std::vector<std::uint8_t> bytes = read_bytes(path);
        EXPECT_EQ(colour_type(bytes), i == 0 ? 2 : 3) << path;
        Picture tile = load_png(path);
        int wrong = 0;
        for (int y = 0; y < 256; ++y) {
            for (int x = 0; x < 256; ++x) {
                if (tile.at(x, y) != picture.at(256 * (i + 1) + x, y) && wrong++ < 3) {
                    ADD_FAILURE() << path << " (" << x << ", " << y << "): " << std::hex << tile.at(x, y);
                }
            }
        }
        EXPECT_EQ(wrong, 0) << path;
    }
}

// DIR is the export's own: a link planted inside it is never followed.
TEST_F(MapTool, ExportNeverWritesOutsideItsFolder) {
    fs::create_directories("export");
    fs::create_directories("elsewhere");
    fs::create_directory_symlink("../elsewhere", "export/tiles");
    tools_test::ToolRun run = tools_test::run_tool(KESTREL_MAP, {"--tiles", "export", "--from", "0,0", "--to", "0,0"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(test_common::message_names(run.err, "kestrel-map"), Names{"OUTPUT_NOT_WRITTEN"}) << run.err;
    EXPECT_EQ(run.err.rfind("kestrel-map: error: cannot write export/tiles/", 0), 0u) << run.err;
    EXPECT_TRUE(fs::is_empty("elsewhere"));
    EXPECT_FALSE(file_exists("export/manifest.txt"));
}

// A sanitizer's build draws many times slower, so there the region is one
// whose directory fits the archive's root: the leaf directories are left to
// the release build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr const char* PMTILES_FROM = "-8,-8";
constexpr const char* PMTILES_TO = "7,7";
constexpr const char* PMTILES_READ = "tiles 1368 wrong 0 addressed 1368 leaves no";
constexpr int PMTILES_TILES = 1368;
constexpr int PMTILES_COARSEST = -5;
#else
constexpr const char* PMTILES_FROM = "-32,-32";
constexpr const char* PMTILES_TO = "31,31";
constexpr const char* PMTILES_READ = "tiles 21848 wrong 0 addressed 21848 leaves yes";
constexpr int PMTILES_TILES = 21848;
constexpr int PMTILES_COARSEST = -7;
#endif

// The tiles the one-file export drew, as its summary line says; -1 when it
// says nothing of it.
int tiles_drawn(const std::string& err) {
    std::smatch drawn;
    if (!std::regex_search(err, drawn, std::regex(R"(\((\d+) drawn\))"))) return -1;
    return std::stoi(drawn[1]);
}

// Every tile's place in the archive follows from the region, so an archive
// made again over another region takes no tile from the old one by its
// address alone: it is that region's, tile for tile.
TEST_F(MapTool, PmtilesArchiveMadeOverAnotherRegionIsThatRegions) {
    if (access("/usr/bin/node", X_OK) != 0) GTEST_SKIP() << "node is not installed";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--pmtiles", "map.pmtiles", "--from", "-4,-4", "--to", "3,3"},
          std::vector<std::string>{"--pmtiles", "map.pmtiles", "--from", "-3,-2", "--to", "2,1"},
          std::vector<std::string>{"--tiles", "folder", "--from", "-3,-2", "--to", "2,1"}}) {
        tools_test::ToolRun run = tools_test::run_tool(KESTREL_MAP, args);
        ASSERT_EQ(run.status, 0) << run.err;
    }
    tools_test::ToolRun read = tools_test::run_tool(
        "/usr/bin/node",
        {std::string(KESTREL_SOURCE_DIR) + "/tests/pmtiles_check.cjs", PMTILES_PACKAGE, "map.pmtiles", "folder"});
    EXPECT_EQ(read.status, 0) << read.out << read.err;
    EXPECT_NE(read.out.find(" wrong 0 "), std::string::npos) << read.out;
}

// The one-file map read back by an independent reader, the npm package
// pmtiles under node: tile for tile the folder export's, over a region whose
// directory needs leaves. Made again from the same world it draws no tile
// and is the same file; after a collected tree it draws again only the tiles
// over that chunk, and is again the folder export's tile for tile.
// An archive cut short is drawn again whole.
TEST_F(MapTool, PmtilesArchiveIsTheFolderExportTileForTile) {
    if (access("/usr/bin/node", X_OK) != 0) GTEST_SKIP() << "node is not installed";
    const std::string check = std::string(KESTREL_SOURCE_DIR) + "/tests/pmtiles_check.cjs";
    const std::vector<std::string> pmtiles{"--pmtiles", "map.pmtiles", "--from", PMTILES_FROM, "--to", PMTILES_TO};
    auto export_both = [&] {
        tools_test::ToolRun folder =
            tools_test::run_tool(KESTREL_MAP, {"--tiles", "folder", "--from", PMTILES_FROM, "--to", PMTILES_TO});
        EXPECT_EQ(folder.status, 0) << folder.err;
        tools_test::ToolRun archive = tools_test::run_tool(KESTREL_MAP, pmtiles);
        EXPECT_EQ(archive.status, 0) << archive.err;
        tools_test::ToolRun read =
            tools_test::run_tool("/usr/bin/node", {check, PMTILES_PACKAGE, "map.pmtiles", "folder"});
        EXPECT_EQ(read.status, 0) << read.out << read.err;
        EXPECT_NE(read.out.find(PMTILES_READ), std::string::npos) << read.out;
        return tiles_drawn(archive.err);
    };
    game::World world = make_world();
    game::Vec2i tree = first_tree(&world);
    ASSERT_NE(tree, game::Vec2i{});
    auto bytes_of = [](const char* path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    auto inode_of = [](const char* path) {
        struct stat info {};
        stat(path, &info);
        return info.st_ino;
    };
    export_both();
    std::string first = bytes_of("map.pmtiles");
    ino_t inode = inode_of("map.pmtiles");
    tools_test::ToolRun again = tools_test::run_tool(KESTREL_MAP, pmtiles);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(tiles_drawn(again.err), 0) << again.err;
    EXPECT_EQ(inode_of("map.pmtiles"), inode) << "an unchanged archive written again";
    EXPECT_EQ(bytes_of("map.pmtiles"), first);
    EXPECT_TRUE(file_exists("map.html"));

    game::set_tile(&world, game::nothing_tile, tree.x, tree.y);
    game::close_world(&world);
    // A chunk is 2 x 2 tiles at zoom 0 and within one tile at every zoom below.
    EXPECT_EQ(export_both(), 4 - PMTILES_COARSEST);
    EXPECT_NE(bytes_of("map.pmtiles"), first);

    // A torn archive gives no tile: every one is drawn again.
    fs::resize_file("map.pmtiles", fs::file_size("map.pmtiles") / 2);
    EXPECT_EQ(export_both(), PMTILES_TILES);
}
