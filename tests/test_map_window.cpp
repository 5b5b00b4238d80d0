// The sprite scale against the game's own frame in a real window, where the
// layer draws through the GPU as a genuine raylib does. It runs under Xvfb.
#include <cstdlib>

#include "game/drawing.h"
#include "game/player.h"
#include "game/tiles.h"
#include "game/world.h"
#include "map_fixture.h"
#include "raylib_test.h"
#include "tools_fixture.h"

using namespace world_test;
using namespace map_test;

namespace {

class MapWindow : public MapTest {
protected:
    void TearDown() override {
        raylib_test::reset();
        MapTest::TearDown();
    }
};

// The game's first frame: its start view, zoom 4 around the player.
raylib_test::Pixels draw_start_view(game::World* world, Camera2D* camera) {
    InitWindow(1280, 720, "map test");
    game::load_tilemap();
    game::Player player = game::create_player(GetScreenWidth(), GetScreenHeight());
    game::player_update_chunks(&player, world);
    *camera = player.camera;
    BeginDrawing();
    ClearBackground(BLACK);
    BeginMode2D(player.camera);
    game::draw_world(world, player.camera);
    EndMode2D();
    raylib_test::Pixels pixels = raylib_test::read_pixels();
    EndDrawing();
    game::unload_tilemap();
    return pixels;
}

}  // namespace

// Every pixel of the start view, odd tiles of a played chunk among them, is
// the map's pixel under it, exactly.
TEST_F(MapWindow, SpriteScaleIsTheGamesOwnFrame) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display; ctest runs this under xvfb-run";
    save_played_chunk();
    tools_test::ToolRun run =
        tools_test::run_tool(KESTREL_MAP, {"--scale", "sprite", "--from", "-1,-1", "--to", "1,1", "-o", "map.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    Picture sprites = load_png("map.png");
    ASSERT_EQ(sprites.width, 3 * 512);

    game::World world = make_world();
    Camera2D camera{};
    raylib_test::Pixels frame = draw_start_view(&world, &camera);
    ASSERT_EQ(frame.width, 1280);
    ASSERT_EQ(camera.zoom, 4.0f);
    int wrong = 0;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            // The screen pixel's world pixel, from the map's corner at (-512, -512).
            int wx = static_cast<int>((static_cast<float>(x) - camera.offset.x) / camera.zoom + camera.target.x);
            int wy = static_cast<int>((static_cast<float>(y) - camera.offset.y) / camera.zoom + camera.target.y);
            std::uint32_t expected = sprites.at(wx + 512, wy + 512);
            if (frame.at(x, y) != expected && wrong++ < 5) {
                ADD_FAILURE() << "screen (" << x << ", " << y << "), world (" << wx << ", " << wy << "): game "
                              << std::hex << frame.at(x, y) << ", map " << expected;
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "of " << frame.width * frame.height << " pixels";
}
