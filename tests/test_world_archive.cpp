// World archives: a world carried out of one data folder and into another
// in one ustar file, which GNU tar reads as we do, and archives of any other
// making refused with nothing written.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common.h"
#include "game/messages.h"
#include "game/store/chunk_format.h"
#include "game/store/chunk_io.h"
#include "game/store/file_calls.h"
#include "game/store/world_archive.h"
#include "game/store/world_lock.h"
#include "game/terrain.h"
#include "game_fixture.h"
#include "world_fixture.h"

namespace fs = std::filesystem;
using namespace game_test;
using game::Message;
using test_common::said;
using world_test::list_dir;

namespace {

class WorldArchive : public GameTest {};

constexpr const char* RECORD = "seed = 42\ngenerator = 1\nformat = 1\ncreated = 2026-12-24T07:33:41Z\n";

std::string chunk_bytes(std::int64_t x, std::int64_t y) {
    game::Chunk chunk = game::generate_chunk(x, y, 42);
    game::ChunkImage image;
    game::encode_chunk(&chunk, &image);
    return {image.begin(), image.end()};
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A world of that name as this build makes one, with a few chunk files.
void make_world(const std::string& name) {
    std::string dir = "data/worlds/" + name;
    fs::create_directories(dir + "/chunks");
    write_text(dir + "/world.txt", RECORD);
    for (std::int64_t x : {-1, 0, 1}) write_text(dir + "/chunks/" + std::to_string(x) + "_2.chunk", chunk_bytes(x, 2));
}

// Every file of a world folder by its path inside it, with its bytes.
std::map<std::string, std::string> world_files(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) files[fs::relative(entry.path(), dir).string()] = text_of(entry.path());
    }
    return files;
}

// A shell command's exit status and what it printed.
int shell(const std::string& command, std::string* out = nullptr) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    int status = pclose(pipe);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One member of an archive made by hand: the fields a hostile archive bends.
struct Member {
    std::string path;
    std::string data;
    char type = '0';
    std::string size = {};  // the size field's text; empty for the data's size in octal
    std::string linkname = {};
    bool bad_checksum = false;
};

void put_field(std::string* block, std::size_t offset, std::size_t width, const std::string& text) {
    block->replace(offset, std::min(width, text.size()), text.substr(0, width));
}

std::string octal(std::uint64_t v, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*llo", digits, static_cast<unsigned long long>(v));
    return text;
}

// A ustar header and data, written here field by field, not by the game.
std::string member_bytes(const Member& m) {
    std::string block(512, '\0');
    std::size_t split = m.path.size() > 100 ? m.path.find('/', m.path.size() - 101) : std::string::npos;
    put_field(&block, 0, 100, split == std::string::npos ? m.path : m.path.substr(split + 1));
    if (split != std::string::npos) put_field(&block, 345, 155, m.path.substr(0, split));
    put_field(&block, 100, 8, "0000644");
    put_field(&block, 108, 8, "0000000");
    put_field(&block, 116, 8, "0000000");
    put_field(&block, 124, 12, m.size.empty() ? octal(m.data.size(), 11) : m.size);
    put_field(&block, 136, 12, "14741341325");
    block[156] = m.type;
    put_field(&block, 157, 100, m.linkname);
    put_field(&block, 257, 6, std::string("ustar", 6));
    put_field(&block, 263, 2, "00");
    unsigned sum = 8 * ' ';
    for (std::size_t i = 0; i < 512; ++i) sum += i >= 148 && i < 156 ? 0 : static_cast<unsigned char>(block[i]);
    put_field(&block, 148, 8, octal(sum + (m.bad_checksum ? 1 : 0), 6) + std::string(1, '\0') + " ");
    std::string data = m.data;
    data.resize((data.size() + 511) / 512 * 512, '\0');
    return block + data;
}

std::string archive_of(const std::vector<Member>& members, bool ended = true) {
    std::string bytes;
    for (const Member& m : members) bytes += member_bytes(m);
    return ended ? bytes + std::string(1024, '\0') : bytes;
}

const Member GOOD_RECORD{"w/world.txt", RECORD};
const Member GOOD_CHUNK{"w/chunks/0_0.chunk", chunk_bytes(0, 0)};

}  // namespace

// A world played, with a tree collected, carried out and in under another
// name: every byte the same, and GNU tar lists and unpacks the same files,
// and packs an archive we take.
TEST_F(WorldArchive, RoundTripKeepsEveryByteAndGnuTarAgrees) {
    write_meadow({{10, 9}});
    Script script;
    script.tap(KEY_UP, 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run_game(&script, 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Collected Tree from Vec2i{x = 10, y = 9}\n");
    testing::internal::GetCapturedStderr();
    const std::string world = "data/worlds/test_world";
    std::map<std::string, std::string> files = world_files(world);
    files.erase("player.txt");  // the player's place stays with the machine
    ASSERT_EQ(files.count("world.txt"), 1u);
    ASSERT_GT(files.size(), 60u);
    game::ChunkImage image;
    ASSERT_EQ(game::read_chunk_file(world + "/chunks/0_0.chunk", &image).status, game::CHUNK_WHOLE);
    game::Chunk chunk;
    game::decode_chunk(image, &chunk);
    EXPECT_FALSE(chunk.tiles[10][9].is_tree);

    std::string count = std::to_string(files.size() - 1) + " chunk files";
    GameRun exported = run_kestrel({"--export-world", "test_world", "moved.tar"});
    EXPECT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(exported.out, "Exported the world test_world to moved.tar: " + count + "\n");
    GameRun imported = run_kestrel({"--import-world", "moved.tar", "copy"});
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.out, "Imported moved.tar as the world copy: " + count + ", seed 10172020\n");
    EXPECT_EQ(world_files("data/worlds/copy"), files);

    std::string listing;
    ASSERT_EQ(shell("tar -tvf moved.tar", &listing), 0) << listing;
    EXPECT_NE(listing.find("test_world/chunks/0_0.chunk"), std::string::npos) << listing;
    ASSERT_EQ(shell("tar -tf moved.tar", &listing), 0);
    std::vector<std::string> names = test_common::lines_of(listing);
    EXPECT_EQ(names.size(), files.size() + 2);  // and the two folders
    EXPECT_EQ(names.front(), "test_world/");
    fs::create_directory("unpacked");
    ASSERT_EQ(shell("tar -xf moved.tar -C unpacked", &listing), 0) << listing;
    EXPECT_EQ(world_files("unpacked/test_world"), files);

    ASSERT_EQ(shell("tar --format=ustar -C unpacked -cf packed.tar test_world", &listing), 0) << listing;
    GameRun packed = run_kestrel({"--import-world", "packed.tar", "packed"});
    EXPECT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(world_files("data/worlds/packed"), files);
}

// Each archive is refused with one line, and nothing is left behind: no
// world, no temporary folder, the world there already as it was; and the
// memory stays small whatever size a header declares.
TEST_F(WorldArchive, HostileArchivesAreRefusedWithNothingWritten) {
    make_world("keep");
    const std::map<std::string, std::string> kept = world_files("data/worlds/keep");
    std::string whole = archive_of({GOOD_RECORD, GOOD_CHUNK});
    Member moved = GOOD_CHUNK;
    moved.path = "w/chunks/5_5.chunk";
    Member link{"w/chunks/1_0.chunk", "", '2', "", "/etc/passwd"};
    Member hard = link;
    hard.type = '1';
    Member device{"w/chunks/1_0.chunk", "", '3'};
    Member pax{"w/PaxHeaders/world.txt", "30 mtime=1735689600.123456789\n", 'x'};
    Member bad_sum = GOOD_CHUNK;
    bad_sum.bad_checksum = true;
    Member huge_record{"w/world.txt", "", '0', "77777777777"};
    Member huge_chunk{"w/chunks/0_0.chunk", "", '0', "77777777777"};
    Member base256{"w/world.txt", "", '0', std::string("\x80\0\0\0\0\0\0\x02\0\0\0\0", 12)};
    std::string gnu = archive_of({GOOD_RECORD});
    gnu.replace(257, 8, std::string("ustar  \0", 8));
    struct Case {
        const char* name;
        std::string bytes;
        std::string line;  // after "cannot import a.tar: "
        std::vector<std::string> args = {};
    };
    const Case cases[] = {
        {"a name that goes up", archive_of({GOOD_RECORD, {"w/../escaped.chunk", "x"}}),
         "the entry \"w/../escaped.chunk\" is none of a world's files (NAME/world.txt, NAME/chunks/<x>_<y>.chunk)"},
        {"a name that starts above", archive_of({{"../w/world.txt", RECORD}}),
         "the entry \"../w/world.txt\" is none of a world's files (NAME/world.txt, NAME/chunks/<x>_<y>.chunk)"},
        {"an absolute name", archive_of({{"/tmp/w/world.txt", RECORD}}),
         "the entry \"/tmp/w/world.txt\" is none of a world's files (NAME/world.txt, NAME/chunks/<x>_<y>.chunk)"},
        {"a file no world holds", archive_of({GOOD_RECORD, {"w/player.txt", "x = 1\n"}}),
         "the entry \"w/player.txt\" is none of a world's files (NAME/world.txt, NAME/chunks/<x>_<y>.chunk)"},
        {"a chunk name the game never gives", archive_of({GOOD_RECORD, {"w/chunks/00_0.chunk", chunk_bytes(0, 0)}}),
         "the entry \"w/chunks/00_0.chunk\" is none of a world's files (NAME/world.txt, NAME/chunks/<x>_<y>.chunk)"},
        {"a second world's folder", archive_of({GOOD_RECORD, {"v/chunks/0_0.chunk", chunk_bytes(0, 0)}}),
         "the entry \"v/chunks/0_0.chunk\" lies outside the world's folder w"},
        {"a symbolic link", archive_of({GOOD_RECORD, link}),
         "the entry \"w/chunks/1_0.chunk\" is a symbolic link, and a world archive holds only files and folders"},
        {"a hard link", archive_of({GOOD_RECORD, hard}),
         "the entry \"w/chunks/1_0.chunk\" is a hard link, and a world archive holds only files and folders"},
        {"a device", archive_of({GOOD_RECORD, device}),
         "the entry \"w/chunks/1_0.chunk\" is a character device, and a world archive holds only files and folders"},
        {"a pax header", archive_of({pax, GOOD_RECORD}),
         "the entry \"w/PaxHeaders/world.txt\" is an entry of type 'x', and a world archive holds only files and "
         "folders"},
        {"a chunk of the wrong size", archive_of({GOOD_RECORD, {"w/chunks/0_0.chunk", "short"}}),
         "the entry \"w/chunks/0_0.chunk\" has 5 bytes, not a chunk's 23572"},
        {"a record of 8 GB", archive_of({huge_record}, false),
         "the entry \"w/world.txt\" has 8589934591 bytes, more than a record's 65536"},
        {"a size in base 256", archive_of({base256}, false),
         "the entry \"w/world.txt\" has a size that is no octal number"},
        {"a bad checksum", archive_of({GOOD_RECORD, bad_sum}), "the header at byte 1024 has a wrong checksum"},
        {"no ustar header", gnu,
         "the block at byte 0 is no POSIX ustar header (GNU tar makes them with --format=ustar)"},
        {"a chunk under another's name", archive_of({GOOD_RECORD, moved}),
         "the entry \"w/chunks/5_5.chunk\" holds the chunk 0_0, not the one its name says"},
        {"a chunk twice", archive_of({GOOD_RECORD, GOOD_CHUNK, GOOD_CHUNK}),
         "the entry \"w/chunks/0_0.chunk\" is given twice"},
        {"a record twice", archive_of({GOOD_RECORD, GOOD_CHUNK, GOOD_RECORD}),
         "the entry \"w/world.txt\" is given twice"},
        {"a record that is none", archive_of({{"w/world.txt", "hello\n"}}),
         "the entry \"w/world.txt\" is no world record at line 1: a line that is no \"key = value\""},
        {"no record", archive_of({GOOD_CHUNK}), "it holds no world.txt"},
        {"nothing at all", "", "it is cut short at byte 0"},
        {"cut short in a chunk", whole.substr(0, 5000), "it is cut short at byte 5000"},
        {"cut short before its end", whole.substr(0, whole.size() - 512),
         "it is cut short at byte " + std::to_string(whole.size() - 512)},
        {"a lone empty block", archive_of({GOOD_RECORD}, false) + std::string(512, '\0') + member_bytes(GOOD_CHUNK),
         "the empty block at byte 1024 is not the archive's end"},
        {"an existing world by its own name", archive_of({{"keep/world.txt", RECORD}}),
         "there is a world data/worlds/keep already; name another for it"},
        {"an existing world by the name asked",
         whole,
         "there is a world data/worlds/keep already; name another for it",
         {"keep"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text("a.tar", c.bytes);
        std::vector<std::string> args{"--import-world", "a.tar"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        GameRun run = run_kestrel(args);
        bool existing = c.line.rfind("there is a world", 0) == 0;
        EXPECT_EQ(run.status, existing ? 2 : 1);
        EXPECT_EQ(run.err, said(Message::ARCHIVE_NOT_MOVED, "cannot import a.tar: " + c.line) + "\n");
        EXPECT_EQ(list_dir("data/worlds"), std::vector<std::string>{"keep"});
        EXPECT_EQ(world_files("data/worlds/keep"), kept);
    }

    // A sparse file of 9 GB whose chunk says it is 8 GB long, read with the
    // memory of the import of a small world; a refused import into a data
    // folder not made yet does not make it either.
    write_text("a.tar", archive_of({GOOD_RECORD, huge_chunk}, false));
    ASSERT_EQ(truncate("a.tar", 9ll << 30), 0);
    GameRun sparse = run_kestrel({"--import-world", "a.tar", "--data", "fresh"});
    EXPECT_EQ(sparse.status, 1);
    EXPECT_EQ(sparse.err, said(Message::ARCHIVE_NOT_MOVED,
                               "cannot import a.tar: the entry \"w/chunks/0_0.chunk\" has 8589934591 bytes, not a "
                               "chunk's 23572") +
                              "\n");
    EXPECT_FALSE(fs::exists("fresh"));
    write_text("a.tar", whole);
    GameRun small = run_kestrel({"--import-world", "a.tar", "--data", "fresh"});
    EXPECT_EQ(small.status, 0) << small.err;
    EXPECT_LT(sparse.max_rss_kb, small.max_rss_kb + 4096);
}

// An export writes a new file outside every world, of a world no game has
// open, with the saves a game left on their way put in place first.
TEST_F(WorldArchive, ExportWritesOnlyANewFileOfAWorldAtRest) {
    make_world("w");
    fs::create_directories("data/worlds/other");
    write_text("there.tar", "mine");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"--export-world", "w", "there.tar"},
         2,
         said(Message::ARCHIVE_NOT_MOVED, "there.tar is there already, and an export never replaces a file") + "\n"},
        {{"--export-world", "w", "data/worlds/w/chunks/w.tar"},
         2,
         said(Message::ARCHIVE_NOT_MOVED, "will not write data/worlds/w/chunks/w.tar: it lies in the world at " +
                                              (fs::current_path() / "data/worlds/w").string() +
                                              ", whose files an archive must never replace") +
             "\n"},
        {{"--export-world", "none", "none.tar"},
         1,
         said(Message::ARCHIVE_NOT_MOVED, "cannot export: there is no world data/worlds/none") + "\n"},
        {{"--export-world", "other", "other.tar"},
         1,
         said(Message::ARCHIVE_NOT_MOVED,
              "cannot export data/worlds/other to other.tar: it has no world.txt: play it once to give it one") +
             "\n"},
        {{"--export-world", "w"}, 2, said(Message::EXPORT_NEEDS_FILE) + "\n"},
        {{"--export-world", "a/b", "x.tar"}, 2, said(Message::OPTION_NEEDS_NAME, "--export-world", "a/b") + "\n"},
        {{"--import-world", "x.tar", "a.b"}, 2, said(Message::OPTION_NEEDS_NAME, "--import-world", "a.b") + "\n"},
        {{"--export-world", "w", "x.tar", "--import-world", "x.tar"},
         2,
         said(Message::OPTIONS_EXCLUDE, "--export-world", "--import-world") + "\n"},
        {{"--import-world", "x.tar", "--seed", "5"},
         2,
         said(Message::NOT_WITH_ARCHIVE, "--seed", "--import-world") + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        GameRun run = run_kestrel(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
    }
    // An archive directly in /, whose folder is / itself (only root may write there).
    if (geteuid() == 0) {
        std::string top = "/kestrel-export-" + std::to_string(getpid()) + ".tar";
        GameRun at_top = run_kestrel({"--export-world", "w", top});
        std::remove(top.c_str());
        EXPECT_EQ(at_top.status, 0) << at_top.err;
    }
    // The page calls the library with what the player typed.
    EXPECT_EQ(game::export_world("data", "../w", "up.tar").status, 2);
    EXPECT_EQ(game::import_world("there.tar", "data", "../up").status, 2);
    EXPECT_EQ(text_of("there.tar"), "mine");
    EXPECT_EQ(list_dir("data/worlds/w/chunks"), (std::vector<std::string>{"-1_2.chunk", "0_2.chunk", "1_2.chunk"}));

    // A game holds the world: nothing is written.
    int lock = -1;
    ASSERT_EQ(game::lock_world_directory("data/worlds/w", &lock), game::LOCKED);
    GameRun busy = run_kestrel({"--export-world", "w", "w.tar"});
    game::unlock_world_directory(&lock);
    EXPECT_EQ(busy.status, 1);
    EXPECT_EQ(busy.err,
              said(Message::ARCHIVE_NOT_MOVED,
                   "cannot export data/worlds/w: a running game has it open; export it once the game has ended") +
                  "\n");

    // A game killed mid-save left its newest change in a temporary: the
    // archive holds it, as the next start would play it.
    std::string changed = chunk_bytes(0, 2);
    changed[23568] = 3;  // another biome
    std::string chunk = "data/worlds/w/chunks/0_2.chunk";
    write_text(game::temporary_path(chunk, game::this_boot_id(), 7), changed);
    GameRun run = run_kestrel({"--export-world", "w", "w.tar"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Exported the world w to w.tar: 3 chunk files\n");
    std::string unpacked;
    EXPECT_EQ(shell("tar -xOf w.tar w/chunks/0_2.chunk", &unpacked), 0);
    EXPECT_TRUE(unpacked == changed);
    EXPECT_EQ(text_of(chunk), changed);
    EXPECT_EQ(list_dir("data/worlds/w/chunks"), (std::vector<std::string>{"-1_2.chunk", "0_2.chunk", "1_2.chunk"}));
    EXPECT_EQ(list_dir("."),
              (std::vector<std::string>{"assets", "data", "run.err", "run.out", "there.tar", "tmp", "w.tar"}));
}

namespace {

// The file calls a child makes, counted; it ends as a kill would end it,
// just before the one it is told.
game::FileCalls real_calls;
int calls_left = 0;
constexpr int KILLED = 99;

void count_call() {
    if (--calls_left == 0) _exit(KILLED);
}

void kill_before(int call) {
    real_calls = game::system_file_calls();
    calls_left = call;
    game::file_calls.open = [](const char* path, int flags, mode_t mode) {
        count_call();
        return real_calls.open(path, flags, mode);
    };
    game::file_calls.write = [](int fd, const void* data, size_t size) {
        count_call();
        return real_calls.write(fd, data, size);
    };
    game::file_calls.fsync = [](int fd) {
        count_call();
        return real_calls.fsync(fd);
    };
    game::file_calls.close = [](int fd) {
        count_call();
        return real_calls.close(fd);
    };
    game::file_calls.mkdir = [](const char* path, mode_t mode) {
        count_call();
        return real_calls.mkdir(path, mode);
    };
    game::file_calls.renameat2 = [](int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
        count_call();
        return real_calls.renameat2(from_dir, from, to_dir, to, flags);
    };
    game::file_calls.unlink = [](const char* path) {
        count_call();
        return real_calls.unlink(path);
    };
}

// The status of the move run in a child killed before its n-th file call.
int run_killed(int call, const std::function<game::ArchiveResult()>& move) {
    pid_t pid = fork();
    if (pid == 0) {
        kill_before(call);
        _exit(move().status);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// A kill before any file call leaves no archive or the whole of it, no world
// or the whole of it; and the next import clears what a killed one left.
TEST_F(WorldArchive, KillAtAnyMomentLeavesNothingOrTheWhole) {
    make_world("w");
    ASSERT_EQ(game::export_world("data", "w", "whole.tar").status, 0);
    const std::string archive = text_of("whole.tar");
    const std::map<std::string, std::string> world = world_files("data/worlds/w");
    int last = 0;
    for (int call = 1;; ++call) {
        SCOPED_TRACE(call);
        int status = run_killed(call, [] { return game::export_world("data", "w", "w.tar"); });
        if (status != KILLED) {
            EXPECT_EQ(status, 0);
            last = call;
            break;
        }
        EXPECT_TRUE(!fs::exists("w.tar") || text_of("w.tar") == archive);
        fs::remove("w.tar");
        for (const auto& entry : fs::directory_iterator(".")) {
            if (entry.path().filename().string().rfind(".w.tar", 0) == 0) fs::remove(entry.path());
        }
    }
    EXPECT_GT(last, 5);
    for (int call = 1;; ++call) {
        SCOPED_TRACE(call);
        int status = run_killed(call, [] { return game::import_world("whole.tar", "data", "copy"); });
        bool whole = fs::exists("data/worlds/copy") && world_files("data/worlds/copy") == world;
        EXPECT_TRUE(!fs::exists("data/worlds/copy") || whole);
        if (status != KILLED) {
            EXPECT_EQ(status, 0);
            EXPECT_TRUE(whole);
            last = call;
            break;
        }
        // So that each import starts afresh; the next test is of what a
        // killed import leaves.
        fs::remove_all("data/worlds/copy");
        fs::remove_all("data/worlds/.copy.import");
    }
    EXPECT_GT(last, 10);
    // One killed half-way leaves its folder, which no listing takes for a
    // world's name; the next import removes it.
    EXPECT_EQ(run_killed(last / 2, [] { return game::import_world("whole.tar", "data", "again"); }), KILLED);
    EXPECT_EQ(list_dir("data/worlds"), (std::vector<std::string>{".again.import", "copy", "w"}));
    EXPECT_EQ(game::import_world("whole.tar", "data", "again").status, 0);
    EXPECT_EQ(list_dir("data/worlds"), (std::vector<std::string>{"again", "copy", "w"}));
    EXPECT_EQ(world_files("data/worlds/again"), world);
}
