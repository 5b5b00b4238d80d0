#include "world_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

void TempDirTest::TearDown() {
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

bool chunks_equal(const game::Chunk& a, const game::Chunk& b) {
    if (a.pos != b.pos || a.biome_id != b.biome_id) return false;
    for (std::int64_t i = 0; i < game::CHUNK_SIZE; ++i) {
        for (std::int64_t j = 0; j < game::CHUNK_SIZE; ++j) {
            if (!game::tiles_equal(a.tiles[i][j], b.tiles[i][j])) return false;
        }
    }
    return true;
}

}  // namespace world_test
