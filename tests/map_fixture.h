// What the map tool's tests share: its PNGs read back, a played chunk that
// holds a tile of each kind the game draws its own way, and a working
// directory with the game's atlas and world.
#ifndef KESTREL_TESTS_MAP_FIXTURE_H
#define KESTREL_TESTS_MAP_FIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "common.h"
#include "game/chunk.h"
#include "world_fixture.h"

namespace map_test {

// Pixels as 0xRRGGBBAA.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Through SDL_image, as any program would read them.
Picture load_png(const std::string& path);
Picture decode_png(const std::string& bytes);
void save_png(const Picture& image, const std::string& path);

using test_common::rgba;

inline constexpr std::uint32_t OPAQUE_BLACK = 0x000000FF;

// The saved chunk (0, 0): the player has collected a tree, and the file
// holds a tile of each kind the layer draws its own way, in the start view.
struct SavedChunk {
    game::Chunk chunk;
    game::Vec2i collected;
};

SavedChunk save_played_chunk();

// The world made, and assets/tiles.png beside it.
class MapTest : public world_test::TempDirTest {
protected:
    void SetUp() override;
};

}  // namespace map_test

#endif
