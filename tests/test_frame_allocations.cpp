// Counts every C++ heap allocation the game makes, frame by frame.
#include <cstdlib>
#include <new>

#include "game_fixture.h"

namespace {

long allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

using namespace game_test;

// Recording gathers its records in memory it has already, and hashes the
// state without any either.
TEST_F(GameTest, FramesWhoseStepStaysInsideAChunkAllocateNothing) {
    for (const char* recording : {"", "walk.krec"}) {
        SCOPED_TRACE(recording);
        std::filesystem::remove_all("data");
        write_meadow({});
        Script script;
        script.hold(KEY_D, 1, 40);  // crosses from chunk 0 to chunk 1 in frame 22
        script.unpaced = true;
        std::vector<long> counted;
        counted.reserve(256);
        script.on_frame = [&](int) { counted.push_back(allocations); };
        game::Options options;
        options.record = recording;
        run_game(&script, 130, options);  // frames 41 to 129 stand still; hashes after frames 60 and 120

        int checked = 0;
        for (std::size_t f = 2; f < counted.size(); ++f) {
            std::int64_t before = static_cast<std::int64_t>(script.frames[f - 1].pos.x) / 512;
            std::int64_t after = static_cast<std::int64_t>(script.frames[f].pos.x) / 512;
            if (before != after) continue;
            EXPECT_EQ(counted[f] - counted[f - 1], 0) << "frame " << f;
            ++checked;
        }
        EXPECT_EQ(script.frames[40].pos.x, 50 * 16);
        EXPECT_GT(checked, 120);
    }
}
