// The chunk reader against any bytes at all. Whatever a chunk file holds, the
// chunk comes out under the name it was asked for, nothing outside the file is
// read, and its save is a whole chunk file again: the file's own tiles and
// biome when it was long enough, the generated chunk when it was not, with the
// short file's bytes kept beside it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "game/math.h"
#include "game/store/world_folder.h"
#include "game/terrain.h"
#include "game/world.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t X = 3;
constexpr std::int64_t Y = -4;
const Bytes NAME_POSITION{3, 0, 0, 0, 0, 0, 0, 0, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// In one block: byte by byte, the instrumented stream iterators would cost
// more than the code under test.
Bytes read_file(const std::string& path) {
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    if (error) return {};
    Bytes bytes(size);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    return bytes;
}

void write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz_chunk: %s\n", what);
    std::abort();
}

// One world in a temporary directory for the whole run, and the file the
// generator gives for the chunk, to compare short inputs against.
struct FuzzWorld {
    std::string dir;
    game::World world;
    Bytes generated_file;

    FuzzWorld() {
        char name[] = "/tmp/kestrel-fuzz-XXXXXX";
        check(mkdtemp(name) != nullptr, "no temporary directory");
        dir = name;
        world = game::World{dir, {}, 10172020, {}};
        world.files.dir = game::chunks_dir_path(dir);
        game::make_directory(world.files.dir);
        game::get_chunk(&world, X, Y);
        game::wait_for_flushes(&world, 5);
        generated_file = read_file(game::chunk_file_path(world.files.dir, {X, Y}));
        world.chunks.clear();
    }
    ~FuzzWorld() { std::filesystem::remove_all(dir); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzWorld fuzz;
    game::World world = fuzz.world;
    const std::string path = game::chunk_file_path(world.files.dir, {X, Y});
    const std::string kept = path + ".short";
    const std::string kept_long = path + ".long";
    std::remove(kept.c_str());
    std::remove(kept_long.c_str());
    write_file(path, data, size);

    const game::Chunk* chunk = game::get_chunk(&world, X, Y);
    check(chunk->pos == game::Vec2i{X, Y}, "the chunk does not carry the position of its name");
    const bool whole = size >= game::CHUNK_FILE_SIZE;
    struct stat info;
    check((stat(kept.c_str(), &info) == 0) == !whole, "a short file was not kept aside, or a whole one was");
    if (!whole) check(read_file(kept) == Bytes(data, data + size), "the kept bytes differ from the short file");

    game::unload_chunk(X, Y, &world);
    game::wait_for_flushes(&world, 5);
    const Bytes saved = read_file(path);
    const bool long_file = size > game::CHUNK_FILE_SIZE;
    check((stat(kept_long.c_str(), &info) == 0) == long_file,
          "a long file was not kept aside at its save, or "
          "another was");
    if (long_file) check(read_file(kept_long) == Bytes(data, data + size), "the kept bytes differ from the long file");
    check(saved.size() == game::CHUNK_FILE_SIZE, "the save is not a whole chunk file");
    if (whole) {
        check(Bytes(saved.begin(), saved.begin() + 16) == NAME_POSITION, "the save is not under the name's position");
        check(std::memcmp(saved.data() + 16, data + 16, game::CHUNK_FILE_SIZE - 16) == 0,
              "tiles or biome changed between load and save");
    } else {
        check(saved == fuzz.generated_file, "a short file did not give the generated chunk");
    }
    return 0;
}
