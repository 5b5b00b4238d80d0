// The raylib layer on its own, headless under SDL's dummy video driver: key
// sampling from the OS's events, the camera, textured quads, text, the frame
// clock and the test controls the game tests rely on.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <math.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common.h"
#include "font.h"
#include "raylib.h"
#include "raylib_test.h"

namespace {

using raylib_test::Pixels;

constexpr int SCREEN_W = 1280;
constexpr int SCREEN_H = 720;

using test_common::rgba;

int channel(std::uint32_t pixel, int shift) {
    return static_cast<int>((pixel >> shift) & 0xFF);
}

// Every fixture file made, removed again after each test.
std::vector<std::string> temp_files;

std::string temp_path(const std::string& name) {
    std::string path = testing::TempDir() + "kestrel_platform_" + std::to_string(getpid()) + "_" + name;
    temp_files.push_back(path);
    return path;
}

// A PNG fixture of w × h texels, texel (x, y) given by texel(x, y) as 0xRRGGBBAA.
template <class TexelFn>
std::string write_png(const std::string& name, int w, int h, TexelFn texel) {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    for (int y = 0; y < h; ++y) {
        auto* row = static_cast<std::uint8_t*>(surface->pixels) + y * surface->pitch;
        for (int x = 0; x < w; ++x) {
            std::uint32_t c = texel(x, y);
            for (int i = 0; i < 4; ++i) row[x * 4 + i] = static_cast<std::uint8_t>(c >> (24 - 8 * i));
        }
    }
    std::string path = temp_path(name);
    EXPECT_EQ(IMG_SavePNG(surface, path.c_str()), 0) << IMG_GetError();
    SDL_FreeSurface(surface);
    return path;
}

Texture2D load_solid(std::uint32_t colour, int size = 16) {
    return LoadTexture(write_png("solid.png", size, size, [=](int, int) { return colour; }).c_str());
}

void frame() {
    BeginDrawing();
    EndDrawing();
}

struct Box {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // inclusive; empty when x1 < x0
    bool operator==(const Box&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Box& b) {
    return out << "[" << b.x0 << ".." << b.x1 << "] x [" << b.y0 << ".." << b.y1 << "]";
}

// The box around every pixel that differs from the background.
Box lit_box(const Pixels& pixels, std::uint32_t background) {
    Box box{pixels.width, pixels.height, -1, -1};
    for (int y = 0; y < pixels.height; ++y) {
        for (int x = 0; x < pixels.width; ++x) {
            if (pixels.at(x, y) == background) continue;
            box.x0 = std::min(box.x0, x);
            box.y0 = std::min(box.y0, y);
            box.x1 = std::max(box.x1, x);
            box.y1 = std::max(box.y1, y);
        }
    }
    return box.x1 < 0 ? Box{} : box;
}

class Platform : public testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        raylib_test::reset();
        InitWindow(SCREEN_W, SCREEN_H, "platform test");
        ASSERT_TRUE(IsWindowReady());
    }

    void TearDown() override {
        raylib_test::reset();
        for (const std::string& path : temp_files) std::remove(path.c_str());
        temp_files.clear();
    }
};

// Pretends the OS delivered a key event, as a real keyboard would.
void push_key(SDL_Scancode code, bool down, bool repeat = false) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat ? 1 : 0;
    event.key.keysym.scancode = code;
    event.key.keysym.sym = SDL_GetKeyFromScancode(code);
    SDL_PushEvent(&event);
}

void push_window_event(Uint8 kind, int data1 = 0, int data2 = 0) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = kind;
    event.window.data1 = data1;
    event.window.data2 = data2;
    SDL_PushEvent(&event);
}

// --- Build ----------------------------------------------------------------

// Game headers are included by their folder ("game/math.h"), so none of them
// can stand in for a system header, here <math.h> beside SDL's headers.
TEST(PlatformBuild, SystemHeadersAreTheSystems) {
    EXPECT_EQ(sqrt(16.0), 4.0);
}

// --- Keyboard -------------------------------------------------------------

TEST_F(Platform, KeysMapToRaylibCodes) {
    struct Case {
        SDL_Scancode code;
        int key;
    };
    const Case cases[] = {
        {SDL_SCANCODE_W, KEY_W},       {SDL_SCANCODE_A, KEY_A},         {SDL_SCANCODE_S, KEY_S},
        {SDL_SCANCODE_D, KEY_D},       {SDL_SCANCODE_1, KEY_ONE},       {SDL_SCANCODE_2, KEY_TWO},
        {SDL_SCANCODE_3, KEY_THREE},   {SDL_SCANCODE_UP, KEY_UP},       {SDL_SCANCODE_DOWN, KEY_DOWN},
        {SDL_SCANCODE_LEFT, KEY_LEFT}, {SDL_SCANCODE_RIGHT, KEY_RIGHT}, {SDL_SCANCODE_ESCAPE, KEY_ESCAPE},
    };
    for (const Case& c : cases) {
        push_key(c.code, true);
        frame();
        EXPECT_TRUE(IsKeyDown(c.key)) << c.key;
        EXPECT_TRUE(IsKeyPressed(c.key)) << c.key;
        push_key(c.code, false);
        frame();
        EXPECT_FALSE(IsKeyDown(c.key)) << c.key;
    }
}

TEST_F(Platform, HeldKeyIsPressedOnlyInItsFirstFrame) {
    frame();
    EXPECT_FALSE(IsKeyDown(KEY_D));
    push_key(SDL_SCANCODE_D, true);
    frame();
    EXPECT_TRUE(IsKeyDown(KEY_D));
    EXPECT_TRUE(IsKeyPressed(KEY_D));
    for (int i = 0; i < 3; ++i) {
        push_key(SDL_SCANCODE_D, true, true);  // the OS's key repeat
        frame();
        EXPECT_TRUE(IsKeyDown(KEY_D));
        EXPECT_FALSE(IsKeyPressed(KEY_D));
    }
    push_key(SDL_SCANCODE_D, false);
    frame();
    EXPECT_FALSE(IsKeyDown(KEY_D));
    EXPECT_FALSE(IsKeyPressed(KEY_D));
}

TEST_F(Platform, TapBetweenTwoPollsIsSeenForOneFrame) {
    push_key(SDL_SCANCODE_RIGHT, true);
    push_key(SDL_SCANCODE_RIGHT, false);
    frame();
    EXPECT_TRUE(IsKeyPressed(KEY_RIGHT));
    EXPECT_TRUE(IsKeyDown(KEY_RIGHT));
    frame();
    EXPECT_FALSE(IsKeyPressed(KEY_RIGHT));
    EXPECT_FALSE(IsKeyDown(KEY_RIGHT));
}

TEST_F(Platform, TwoKeysPressedInOneFrameAreBothSeen) {
    push_key(SDL_SCANCODE_W, true);
    push_key(SDL_SCANCODE_2, true);
    frame();
    EXPECT_TRUE(IsKeyPressed(KEY_W));
    EXPECT_TRUE(IsKeyPressed(KEY_TWO));
    EXPECT_TRUE(IsKeyDown(KEY_W));
    EXPECT_TRUE(IsKeyDown(KEY_TWO));
    EXPECT_FALSE(IsKeyDown(KEY_S));
}

TEST_F(Platform, EscapeOrACloseRequestEndsTheLoop) {
    const std::function<void()> requests[] = {
        [] { push_key(SDL_SCANCODE_ESCAPE, true); },
        [] {
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        },
        [] { push_window_event(SDL_WINDOWEVENT_CLOSE); },
    };
    for (const auto& request : requests) {
        raylib_test::reset();
        InitWindow(SCREEN_W, SCREEN_H, "platform test");
        frame();
        EXPECT_FALSE(WindowShouldClose());
        request();
        frame();
        EXPECT_TRUE(WindowShouldClose());
    }
}

// --- Gamepads and the exit key --------------------------------------------

// SDL's own virtual gamepad stands in for one the OS delivers.
TEST_F(Platform, GamepadIsReadByPlaceAndKeepsTapsAndGoesWhenPulledOut) {
    // The dummy driver's window never has the focus SDL otherwise asks of gamepad events.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    EXPECT_FALSE(IsGamepadAvailable(0));
    int device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                           SDL_CONTROLLER_BUTTON_MAX, 0);
    SDL_Joystick* pad = SDL_JoystickOpen(device);
    ASSERT_NE(pad, nullptr) << SDL_GetError();
    frame();
    ASSERT_TRUE(IsGamepadAvailable(0));
    EXPECT_FALSE(IsGamepadAvailable(1));
    EXPECT_STREQ(GetGamepadName(0), "Virtual Controller");
    EXPECT_EQ(GetGamepadAxisMovement(0, GAMEPAD_AXIS_RIGHT_TRIGGER), -1.0f);  // let go

    struct Case {
        SDL_GameControllerButton sdl;
        int button;
    };
    const Case cases[] = {
        {SDL_CONTROLLER_BUTTON_A, GAMEPAD_BUTTON_RIGHT_FACE_DOWN},
        {SDL_CONTROLLER_BUTTON_B, GAMEPAD_BUTTON_RIGHT_FACE_RIGHT},
        {SDL_CONTROLLER_BUTTON_X, GAMEPAD_BUTTON_RIGHT_FACE_LEFT},
        {SDL_CONTROLLER_BUTTON_Y, GAMEPAD_BUTTON_RIGHT_FACE_UP},
        {SDL_CONTROLLER_BUTTON_DPAD_UP, GAMEPAD_BUTTON_LEFT_FACE_UP},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, GAMEPAD_BUTTON_LEFT_FACE_DOWN},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, GAMEPAD_BUTTON_LEFT_FACE_LEFT},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, GAMEPAD_BUTTON_LEFT_FACE_RIGHT},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, GAMEPAD_BUTTON_LEFT_TRIGGER_1},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, GAMEPAD_BUTTON_RIGHT_TRIGGER_1},
        {SDL_CONTROLLER_BUTTON_START, GAMEPAD_BUTTON_MIDDLE_RIGHT},
    };
    for (const Case& c : cases) {
        SDL_JoystickSetVirtualButton(pad, c.sdl, 1);
        frame();
        EXPECT_TRUE(IsGamepadButtonDown(0, c.button) && IsGamepadButtonPressed(0, c.button)) << c.button;
        frame();
        EXPECT_TRUE(IsGamepadButtonDown(0, c.button) && !IsGamepadButtonPressed(0, c.button)) << c.button;
        SDL_JoystickSetVirtualButton(pad, c.sdl, 0);
        frame();
        EXPECT_FALSE(IsGamepadButtonDown(0, c.button)) << c.button;
    }

    // Down and up between two polls.
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 1);
    SDL_JoystickUpdate();
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 0);
    frame();
    EXPECT_TRUE(IsGamepadButtonPressed(0, GAMEPAD_BUTTON_RIGHT_FACE_DOWN));
    EXPECT_TRUE(IsGamepadButtonDown(0, GAMEPAD_BUTTON_RIGHT_FACE_DOWN));
    frame();
    EXPECT_FALSE(IsGamepadButtonDown(0, GAMEPAD_BUTTON_RIGHT_FACE_DOWN));

    // A stick's drift reads as at rest; a pulled trigger is a button as well.
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, 32767 / 20);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTY, -32767);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    frame();
    EXPECT_EQ(GetGamepadAxisMovement(0, GAMEPAD_AXIS_LEFT_X), 0.0f);
    EXPECT_EQ(GetGamepadAxisMovement(0, GAMEPAD_AXIS_LEFT_Y), -1.0f);
    EXPECT_EQ(GetGamepadAxisMovement(0, GAMEPAD_AXIS_RIGHT_TRIGGER), 1.0f);
    EXPECT_TRUE(IsGamepadButtonPressed(0, GAMEPAD_BUTTON_RIGHT_TRIGGER_2));

    // Pulled out while held: nothing is left of it.
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_DPAD_UP, 1);
    frame();
    SDL_JoystickClose(pad);
    SDL_JoystickDetachVirtual(device);
    frame();
    EXPECT_FALSE(IsGamepadAvailable(0));
    EXPECT_EQ(GetGamepadName(0), nullptr);
    EXPECT_FALSE(IsGamepadButtonDown(0, GAMEPAD_BUTTON_LEFT_FACE_UP));
    EXPECT_EQ(GetGamepadAxisMovement(0, GAMEPAD_AXIS_LEFT_Y), 0.0f);
}

TEST_F(Platform, ExitKeyCanBeAnotherKeyOrNone) {
    SetExitKey(KEY_Q);
    push_key(SDL_SCANCODE_ESCAPE, true);
    frame();
    EXPECT_FALSE(WindowShouldClose());
    EXPECT_TRUE(IsKeyPressed(KEY_ESCAPE));
    push_key(SDL_SCANCODE_Q, true);
    frame();
    EXPECT_TRUE(WindowShouldClose());

    raylib_test::reset();  // back to Escape
    InitWindow(SCREEN_W, SCREEN_H, "platform test");
    SetExitKey(KEY_NULL);
    push_key(SDL_SCANCODE_ESCAPE, true);
    frame();
    EXPECT_FALSE(WindowShouldClose());
}

// The screen as an image is the frame drawn so far, opaque; a PNG of it
// reads back the same.
TEST_F(Platform, ScreenImageIsTheFrameAndExportsAsPng) {
    Texture2D tile = load_solid(0x40A0F080);
    BeginDrawing();
    ClearBackground(Color{10, 20, 30, 255});
    DrawTextureRec(tile, Rectangle{0, 0, 16, 16}, Vector2{100, 50}, WHITE);
    DrawRectangle(300, 200, 40, 30, Color{0, 0, 0, 128});
    Image image = LoadImageFromScreen();
    Pixels drawn = raylib_test::read_pixels();
    EndDrawing();
    ASSERT_EQ(image.width, SCREEN_W);
    ASSERT_EQ(image.height, SCREEN_H);
    EXPECT_EQ(image.format, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8);
    const auto* bytes = static_cast<const std::uint8_t*>(image.data);
    EXPECT_TRUE(std::equal(drawn.rgba.begin(), drawn.rgba.end(), bytes));
    EXPECT_NE(drawn.at(110, 60), drawn.at(5, 5));
    EXPECT_NE(drawn.at(310, 210), drawn.at(5, 5));

    std::string path = temp_path("screen.png");
    EXPECT_TRUE(ExportImage(image, path.c_str()));
    EXPECT_FALSE(ExportImage(image, temp_path("screen.bmp").c_str()));
    SDL_Surface* loaded = IMG_Load(path.c_str());
    ASSERT_NE(loaded, nullptr);
    SDL_Surface* read = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
    for (int y = 0; y < SCREEN_H; ++y) {
        const auto* row = static_cast<const std::uint8_t*>(read->pixels) + y * read->pitch;
        ASSERT_TRUE(std::equal(row, row + SCREEN_W * 4, bytes + y * SCREEN_W * 4)) << "row " << y;
    }
    SDL_FreeSurface(read);
    SDL_FreeSurface(loaded);
    UnloadImage(image);
    UnloadTexture(tile);
}

// --- Window and test controls ---------------------------------------------

// Under the software renderer a resize makes the renderer and its textures
// again on the window's new surface; what was loaded before still draws, here
// at sizes that the renderer draws rather than the cell blits.
TEST_F(Platform, ResizeIsReportedInTheFrameAfterIt) {
    Texture2D tile = load_solid(rgba(WHITE));
    EXPECT_EQ(GetScreenWidth(), SCREEN_W);
    EXPECT_EQ(GetScreenHeight(), SCREEN_H);
    frame();
    EXPECT_FALSE(IsWindowResized());
    push_window_event(SDL_WINDOWEVENT_SIZE_CHANGED, 800, 600);
    frame();
    EXPECT_TRUE(IsWindowResized());
    EXPECT_EQ(GetScreenWidth(), 800);
    EXPECT_EQ(GetScreenHeight(), 600);

    BeginDrawing();
    ClearBackground(BLACK);
    BeginMode2D(Camera2D{{0, 0}, {0, 0}, 0, 0.5f});
    DrawTextureRec(tile, Rectangle{0, 0, 16, 16}, Vector2{200, 100}, WHITE);
    EndMode2D();
    Pixels tiled = raylib_test::read_pixels();
    ClearBackground(BLACK);
    DrawText("H", 100, 50, 15, YELLOW);
    Pixels text = raylib_test::read_pixels();
    EndDrawing();
    EXPECT_FALSE(IsWindowResized());
    EXPECT_EQ(lit_box(tiled, rgba(BLACK)), (Box{100, 50, 107, 57}));
    EXPECT_EQ(tiled.at(107, 57), rgba(WHITE));
    Box h = lit_box(text, rgba(BLACK));
    EXPECT_EQ(text.at(h.x0, h.y0), rgba(YELLOW)) << h;
}

TEST_F(Platform, EndAfterFramesClosesOnceThatManyAreDrawn) {
    raylib_test::end_after_frames(3);
    int frames = 0;
    while (!WindowShouldClose()) {
        frame();
        ++frames;
    }
    EXPECT_EQ(frames, 3);
}

std::vector<std::uint32_t> hook_seen;

TEST_F(Platform, FrameHookSeesEachFrameDrawnBeforeItIsPresented) {
    hook_seen.clear();
    raylib_test::set_frame_hook([](int number) {
        hook_seen.push_back(static_cast<std::uint32_t>(number));
        hook_seen.push_back(raylib_test::read_pixels().at(7, 7));
    });
    for (int i = 0; i < 3; ++i) {
        BeginDrawing();
        ClearBackground(Color{static_cast<unsigned char>(10 * i), 20, 30, 255});
        EndDrawing();
    }
    const std::vector<std::uint32_t> expected = {
        0, rgba(0, 20, 30), 1, rgba(10, 20, 30), 2, rgba(20, 20, 30),
    };
    EXPECT_EQ(hook_seen, expected);
}

TEST(PlatformWithoutWindow, EveryCallIsHarmless) {
    setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    raylib_test::reset();
    testing::internal::CaptureStderr();
    InitWindow(SCREEN_W, SCREEN_H, "no window");
    EXPECT_FALSE(IsWindowReady());
    EXPECT_TRUE(WindowShouldClose());
    Texture2D texture = LoadTexture("assets/tiles.png");
    EXPECT_EQ(texture.id, 0u);
    BeginDrawing();
    ClearBackground(BLACK);
    DrawTextureRec(texture, Rectangle{0, 0, 16, 16}, Vector2{0, 0}, WHITE);
    DrawText("text", 1, 1, 20, RED);
    DrawFPS(5, 5);
    EndDrawing();
    UnloadTexture(texture);
    EXPECT_FALSE(IsKeyDown(KEY_W));
    EXPECT_TRUE(raylib_test::read_pixels().rgba.empty());
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("WARNING"), std::string::npos) << errors;
    raylib_test::reset();
    setenv("SDL_VIDEODRIVER", "dummy", 1);
}

TEST_F(Platform, ResetAllowsAFreshWindow) {
    Texture2D first = load_solid(rgba(WHITE));
    EXPECT_EQ(first.id, 1u);
    raylib_test::end_after_frames(1);
    frame();
    raylib_test::reset();
    InitWindow(320, 200, "again");
    ASSERT_TRUE(IsWindowReady());
    EXPECT_FALSE(WindowShouldClose());
    EXPECT_EQ(GetScreenWidth(), 320);
    EXPECT_EQ(load_solid(rgba(WHITE)).id, 1u);
}

TEST_F(Platform, WritesNothingToStandardOutput) {
    testing::internal::CaptureStdout();
    Texture2D texture = load_solid(rgba(WHITE));
    testing::internal::CaptureStderr();
    LoadTexture("no/such/file.png");
    testing::internal::GetCapturedStderr();
    for (int i = 0; i < 3; ++i) {
        BeginDrawing();
        ClearBackground(BLACK);
        DrawTextureRec(texture, Rectangle{0, 0, 16, 16}, Vector2{10, 10}, WHITE);
        DrawText("hello", 5, 30, 20, RED);
        DrawFPS(5, 5);
        EndDrawing();
    }
    UnloadTexture(texture);
    raylib_test::reset();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// --- Frame clock ----------------------------------------------------------

// A frame on the test clock whose update and drawing take these times.
void timed_frame(double update_seconds, double draw_seconds) {
    raylib_test::advance_clock(update_seconds);
    BeginDrawing();
    raylib_test::advance_clock(draw_seconds);
    EndDrawing();
}

// Frames in turn, the first from the window opening; each frame's time is the
// whole frame, from where the previous one ended its wait.
TEST_F(Platform, FramesWaitUntilTheirShareOfASecondIsUp) {
    struct Frame {
        int fps;
        double update;
        double draw;
        double frame_time;
    };
    const Frame frames[] = {
        {60, 0.004, 0.002, 1 / 60.0},                                // a quick frame waits out the rest
        {60, 0.004, 0.002, 1 / 60.0}, {60, 0.025, 0.002, 0.027},     // a slow update gets no wait on top
        {60, 0.004, 0.002, 1 / 60.0},                                // and the next frame does not make up for it
        {60, 0.001, 0.030, 0.031},                                   // nor for slow drawing
        {60, 0.010, 0.006, 1 / 60.0}, {30, 0.004, 0.002, 1 / 30.0},  // a new target holds from the frame in progress
        {100, 0.006, 0.004, 0.010},                                  // a frame that fills its time exactly
        {0, 0.002, 0.001, 0.003},                                    // no target, no wait
        {60, 0.002, 0.001, 1 / 60.0}, {-5, 0.002, 0.001, 0.003},
        {1, 0.002, 0.001, 1.0},  // a whole second, passed without sleeping
    };
    raylib_test::use_test_clock();
    for (const Frame& f : frames) {
        SetTargetFPS(f.fps);
        timed_frame(f.update, f.draw);
        // To the clock's tick and a float's rounding.
        EXPECT_NEAR(GetFrameTime(), f.frame_time, 1e-6) << f.fps << " FPS, " << f.update << " s + " << f.draw << " s";
    }
}

// The one check on the real clock, loose enough for a loaded machine: ten
// frames at 60 do wait, about 1/6 s, and not for ages, and report it.
TEST_F(Platform, RealClockWaitsForTheTarget) {
    SetTargetFPS(60);
    frame();
    auto start = std::chrono::steady_clock::now();
    double reported = 0;
    for (int i = 0; i < 10; ++i) {
        frame();
        reported += GetFrameTime();
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(wall, 0.1);
    EXPECT_LT(wall, 2.0);
    EXPECT_GT(reported, 0.1);
    EXPECT_LT(reported, 2.0);
}

// --- Textured quads -------------------------------------------------------

TEST_F(Platform, CameraPlacesAndScalesTiles) {
    struct Case {
        Camera2D camera;
        Vector2 world;
        Box screen;  // where the 16-pixel tile lands
    };
    const Case cases[] = {
        {{{0, 0}, {0, 0}, 0, 1}, {100, 50}, {100, 50, 115, 65}},
        {{{640, 360}, {168, 168}, 0, 4}, {160, 160}, {608, 328, 671, 391}},
        {{{640, 360}, {1000, -500}, 0, 1}, {1000, -500}, {640, 360, 655, 375}},
        {{{100, 100}, {-50, -50}, 0, 2}, {-60, -40}, {80, 120, 111, 151}},
        {{{640, 360}, {0, 0}, 0, 0.5f}, {-8, -8}, {636, 356, 643, 363}},
        {{{640, 360}, {0, 0}, 90, 2}, {0, 0}, {640, 360, 671, 391}},  // rotation is not honoured
    };
    Texture2D tile = load_solid(rgba(WHITE));
    for (const Case& c : cases) {
        BeginDrawing();
        ClearBackground(BLACK);
        BeginMode2D(c.camera);
        DrawTextureRec(tile, Rectangle{0, 0, 16, 16}, c.world, WHITE);
        EndMode2D();
        Pixels pixels = raylib_test::read_pixels();
        EndDrawing();
        EXPECT_EQ(lit_box(pixels, rgba(BLACK)), c.screen)
            << "zoom " << c.camera.zoom << " rotation " << c.camera.rotation;
        EXPECT_EQ(pixels.at(c.screen.x0, c.screen.y0), rgba(WHITE));
        EXPECT_EQ(pixels.at(c.screen.x1, c.screen.y1), rgba(WHITE));
    }
}

TEST_F(Platform, TintMultipliesEveryChannel) {
    struct Case {
        std::uint32_t texel;
        Color tint;
        Color background;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {rgba(255, 255, 255), {200, 100, 50, 255}, {40, 80, 120, 255}, rgba(200, 100, 50)},
        {rgba(128, 255, 64), {255, 128, 255, 255}, {0, 0, 0, 255}, rgba(128, 128, 64)},
        {rgba(255, 255, 255), {200, 100, 50, 128}, {40, 80, 120, 255}, rgba(120, 90, 85)},
        {rgba(255, 255, 255, 128), {200, 100, 50, 255}, {40, 80, 120, 255}, rgba(120, 90, 85)},
        {rgba(255, 255, 255, 0), {200, 100, 50, 255}, {40, 80, 120, 255}, rgba(40, 80, 120)},
        {rgba(255, 0, 0), {0, 255, 255, 255}, {40, 80, 120, 255}, rgba(0, 0, 0)},
    };
    for (const Case& c : cases) {
        Texture2D tile = load_solid(c.texel);
        BeginDrawing();
        ClearBackground(c.background);
        DrawTextureRec(tile, Rectangle{0, 0, 16, 16}, Vector2{20, 20}, c.tint);
        std::uint32_t got = raylib_test::read_pixels().at(27, 27);
        EndDrawing();
        UnloadTexture(tile);
        for (int shift : {24, 16, 8}) {
            EXPECT_NEAR(channel(got, shift), channel(c.expected, shift), 2)
                << std::hex << "texel " << c.texel << " got " << got << " expected " << c.expected;
        }
    }
}

// A 4 × 4 image with a distinct colour per texel: the texel at (x, y) is
// (40 + 50x, 40 + 50y, 200).
std::uint32_t pattern_texel(int x, int y) {
    return rgba(40 + 50 * x, 40 + 50 * y, 200);
}

TEST_F(Platform, SourceSamplesNearestAndRepeatsOutsideTheImage) {
    struct Case {
        Rectangle source;
        int columns[4];  // the texel column drawn at each destination column
        int rows[4];
    };
    const Case cases[] = {
        {{0, 0, 4, 4}, {0, 1, 2, 3}, {0, 1, 2, 3}},
        {{4, -8, 4, 4}, {0, 1, 2, 3}, {0, 1, 2, 3}},          // a whole image away
        {{-2, 0, 4, 4}, {2, 3, 0, 1}, {0, 1, 2, 3}},          // across the left edge
        {{2, 3, 4, 4}, {2, 3, 0, 1}, {3, 0, 1, 2}},           // across two edges at once
        {{1, 1, 2, 2}, {1, 2, -1, -1}, {1, 2, -1, -1}},       // a part of the image
        {{0, 0, -4, 4}, {-1, -1, -1, -1}, {-1, -1, -1, -1}},  // no mirroring: nothing drawn
        {{0, 0, 4, -4}, {-1, -1, -1, -1}, {-1, -1, -1, -1}},
    };
    Texture2D texture = LoadTexture(write_png("pattern.png", 4, 4, pattern_texel).c_str());
    ASSERT_EQ(texture.width, 4);
    constexpr int ZOOM = 8;
    constexpr int ORIGIN = 40;
    for (const Case& c : cases) {
        BeginDrawing();
        ClearBackground(BLACK);
        BeginMode2D(Camera2D{{ORIGIN, ORIGIN}, {0, 0}, 0, ZOOM});
        DrawTextureRec(texture, c.source, Vector2{0, 0}, WHITE);
        EndMode2D();
        Pixels pixels = raylib_test::read_pixels();
        EndDrawing();
        // Every screen pixel of a texel's 8 × 8 block has exactly its colour.
        for (int j = 0; j < 4; ++j) {
            for (int i = 0; i < 4; ++i) {
                bool drawn = c.columns[i] >= 0 && c.rows[j] >= 0;
                std::uint32_t expected = drawn ? pattern_texel(c.columns[i], c.rows[j]) : rgba(BLACK);
                for (int y = 0; y < ZOOM; ++y) {
                    for (int x = 0; x < ZOOM; ++x) {
                        std::uint32_t got = pixels.at(ORIGIN + i * ZOOM + x, ORIGIN + j * ZOOM + y);
                        ASSERT_EQ(got, expected) << std::hex << "source x " << c.source.x << " y " << c.source.y
                                                 << " w " << c.source.width << " at texel " << i << "," << j;
                    }
                }
            }
        }
    }
}

TEST_F(Platform, LoadedTextureDescribesItsImage) {
    Texture2D a = LoadTexture(write_png("a.png", 24, 8, [](int, int) { return rgba(WHITE); }).c_str());
    Texture2D b = load_solid(rgba(WHITE));
    EXPECT_EQ(a.id, 1u);
    EXPECT_EQ(a.width, 24);
    EXPECT_EQ(a.height, 8);
    EXPECT_EQ(a.mipmaps, 1);
    EXPECT_EQ(a.format, 7);
    EXPECT_EQ(b.id, 2u);

    // An unloaded texture draws nothing, even when its slot is reused.
    UnloadTexture(a);
    Texture2D c = load_solid(rgba(RED));
    EXPECT_EQ(c.id, 1u);
    UnloadTexture(c);
    BeginDrawing();
    ClearBackground(BLACK);
    DrawTextureRec(c, Rectangle{0, 0, 16, 16}, Vector2{0, 0}, WHITE);
    EXPECT_EQ(lit_box(raylib_test::read_pixels(), rgba(BLACK)), Box{});
    EndDrawing();
}

TEST_F(Platform, UnreadableImageGivesAnEmptyTextureAndOneWarning) {
    std::string garbage = temp_path("garbage.png");
    std::ofstream(garbage) << "not an image";
    for (const std::string& path : {std::string("no/such/tiles.png"), garbage}) {
        testing::internal::CaptureStderr();
        Texture2D texture = LoadTexture(path.c_str());
        std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(texture.id, 0u);
        EXPECT_EQ(texture.width, 0);
        EXPECT_EQ(texture.height, 0);
        EXPECT_EQ(texture.mipmaps, 0);
        EXPECT_EQ(texture.format, 0);
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        EXPECT_EQ(errors.rfind("WARNING: TEXTURE: Failed to load \"" + path + "\"", 0), 0u) << errors;

        BeginDrawing();
        ClearBackground(BLACK);
        DrawTextureRec(texture, Rectangle{0, 0, 16, 16}, Vector2{0, 0}, WHITE);
        EXPECT_EQ(lit_box(raylib_test::read_pixels(), rgba(BLACK)), Box{});
        EndDrawing();
        EXPECT_EQ(raylib_test::last_frame_stats().quads_submitted, 0);
        UnloadTexture(texture);
    }
}

TEST_F(Platform, QuadsBatchPerTextureAndOffScreenOnesAreSkipped) {
    Texture2D a = load_solid(rgba(WHITE));
    Texture2D b = load_solid(rgba(RED));
    // Tiles from -20 to 79 across and down: only columns 0..79 and rows 0..44
    // reach the 1280 × 720 window; the row and column touching its edges from
    // outside do not.
    BeginDrawing();
    for (int i = -20; i < 80; ++i) {
        for (int j = -20; j < 80; ++j) {
            DrawTextureRec(a, Rectangle{0, 0, 16, 16}, Vector2{i * 16.0f, j * 16.0f}, WHITE);
        }
    }
    EndDrawing();
    EXPECT_EQ(raylib_test::last_frame_stats().quads_submitted, 100 * 100);
    EXPECT_EQ(raylib_test::last_frame_stats().quads_drawn, 80 * 45);
    EXPECT_EQ(raylib_test::last_frame_stats().geometry_calls, 1);

    // Each change of texture, the font's included, starts a new batch.
    BeginDrawing();
    DrawTextureRec(a, Rectangle{0, 0, 16, 16}, Vector2{0, 0}, WHITE);
    DrawTextureRec(a, Rectangle{0, 0, 16, 16}, Vector2{16, 0}, WHITE);
    DrawTextureRec(b, Rectangle{0, 0, 16, 16}, Vector2{32, 0}, WHITE);
    DrawText("ab", 0, 40, 20, RED);
    DrawTextureRec(b, Rectangle{0, 0, 16, 16}, Vector2{48, 0}, WHITE);
    EndDrawing();
    EXPECT_EQ(raylib_test::last_frame_stats().quads_drawn, 4);
    EXPECT_EQ(raylib_test::last_frame_stats().geometry_calls, 4);
}

TEST_F(Platform, LaterDrawsCoverEarlierOnesAcrossBatches) {
    Texture2D white = load_solid(rgba(WHITE));
    Texture2D red = load_solid(rgba(RED));
    BeginDrawing();
    ClearBackground(BLACK);
    DrawTextureRec(white, Rectangle{0, 0, 16, 16}, Vector2{0, 0}, WHITE);
    DrawTextureRec(red, Rectangle{0, 0, 16, 16}, Vector2{8, 0}, WHITE);
    DrawTextureRec(white, Rectangle{0, 0, 16, 16}, Vector2{16, 0}, WHITE);
    Pixels pixels = raylib_test::read_pixels();
    EndDrawing();
    EXPECT_EQ(pixels.at(4, 4), rgba(WHITE));
    EXPECT_EQ(pixels.at(12, 4), rgba(RED));
    EXPECT_EQ(pixels.at(20, 4), rgba(WHITE));
    EXPECT_EQ(pixels.at(28, 4), rgba(WHITE));
}

// --- Text -----------------------------------------------------------------

// The advance widths of raylib's built-in font, in font pixels, for the
// characters 32 to 126.
constexpr int RAYLIB_GLYPH_WIDTHS[95] = {
    3, 1, 4, 6, 5, 7, 6, 2, 3, 3, 5, 5, 2, 4, 1, 7,  //   ! " # $ % & ' ( ) * + , - . /
    5, 2, 5, 5, 5, 5, 5, 5, 5, 5, 1, 1, 3, 4, 3, 6,  // 0 1 2 3 4 5 6 7 8 9 : ; < = > ?
    7, 6, 6, 6, 6, 6, 6, 6, 6, 3, 5, 6, 5, 7, 6, 6,  // @ A B C D E F G H I J K L M N O
    6, 6, 6, 6, 7, 6, 7, 7, 6, 6, 6, 2, 7, 2, 3, 5,  // P Q R S T U V W X Y Z [ \ ] ^ _
    2, 5, 5, 5, 5, 5, 4, 5, 5, 1, 2, 5, 2, 5, 5, 5,  // ` a b c d e f g h i j k l m n o
    5, 5, 5, 5, 4, 5, 5, 5, 5, 5, 5, 3, 1, 3, 4,     // p q r s t u v w x y z { | } ~
};

// A text's width in raylib's layout: each glyph size / 10 times its width,
// size / 10 pixels between neighbours.
int raylib_text_width(const std::string& text, int size) {
    int scale = size / 10;
    int width = 0;
    for (char c : text) width += RAYLIB_GLYPH_WIDTHS[c - 32] * scale;
    return width + scale * (static_cast<int>(text.size()) - 1);
}

// Where the layer ends a text, read off the screen: a bar drawn right after
// it starts where the next glyph would, so its last lit column is the
// text's width plus the gap plus the bar's own two columns, less one.
int drawn_text_width(const std::string& text) {
    BeginDrawing();
    ClearBackground(BLACK);
    DrawText((text + "|").c_str(), 5, 25, 20, RED);
    Pixels pixels = raylib_test::read_pixels();
    EndDrawing();
    return lit_box(pixels, rgba(BLACK)).x1 + 1 - 5 - 2 - 2;
}

TEST_F(Platform, TextIsAsWideAsInRaylibAndEveryGlyphStartsWhereRaylibsDoes) {
    EXPECT_EQ(raylib_text_width("60 FPS", 20), 72);
    for (char c = 32; c <= 126; ++c) {
        std::string glyph(1, c);
        EXPECT_EQ(drawn_text_width(glyph), raylib_text_width(glyph, 20)) << "'" << c << "'";
    }
    const char* overlay[] = {
        "60 FPS",
        " 5 FPS",
        "POS: [10,10] : NOTHING | Chunk: [0,0] : Forest | MODE: INTERACT",  // the start: 648 wide
        "POS: [10,10] : FOLIAGE | Chunk: [0,0] : Grasslands | MODE: INTERACT",
        "Grid: (10,10) Chunk: (0,0) Local: (10,10)",
        "POS: [-3,40] : SOLID | Chunk: [-1,1] : Forest | MODE: ATTACK",
        "Grid: (-3,40) Chunk: (-1,1) Local: (29,8)",
        "POS: [-1,-1] : WATER | Chunk: [-1,-1] : Lake | MODE: STEAL",
        "POS: [32,0] : NOTHING | Chunk: [1,0] : Desert | MODE: INTERACT",
        "POS: [10,10] : %!(BAD ENUM VALUE=7) | Chunk: [0,0] :  | MODE: INTERACT",
    };
    for (const char* line : overlay) EXPECT_EQ(drawn_text_width(line), raylib_text_width(line, 20)) << line;
}

TEST(PlatformFont, EveryPrintableCharacterHasItsOwnGlyph) {
    platform::FontImage font = platform::build_font_image();
    auto glyph_pixels = [&](platform::GlyphCell g) {
        std::vector<std::uint8_t> pixels;
        for (int y = 0; y < platform::FONT_HEIGHT; ++y) {
            for (int x = g.x; x < g.x + g.width; ++x) pixels.push_back(font.lit[y * font.width + x]);
        }
        return pixels;
    };
    for (int c = platform::FONT_FIRST_CHAR; c <= platform::FONT_LAST_CHAR; ++c) {
        platform::GlyphCell g = platform::glyph_cell(font, static_cast<char>(c));
        EXPECT_EQ(g.width, RAYLIB_GLYPH_WIDTHS[c - 32]) << char(c);
        std::vector<std::uint8_t> pixels = glyph_pixels(g);
        EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 1) > 0, c != ' ') << char(c);
        for (int other = platform::FONT_FIRST_CHAR; other < c; ++other) {
            platform::GlyphCell h = platform::glyph_cell(font, static_cast<char>(other));
            bool same = g.width == h.width && pixels == glyph_pixels(h);
            EXPECT_FALSE(same) << char(c) << " looks like " << char(other);
        }
    }
    // A blank column separates neighbours, so no glyph samples the next one.
    for (int i = 1; i < platform::FONT_GLYPH_COUNT; ++i) {
        EXPECT_GT(font.glyphs[i].x, font.glyphs[i - 1].x + font.glyphs[i - 1].width);
    }
}

TEST_F(Platform, TextIsScaledAndSpacedBySize) {
    // 'H' is six pixels wide with its strokes on rows 1 to 7; 'I' is three wide.
    struct Case {
        const char* text;
        int size;
        Box box;
    };
    const Case cases[] = {
        {"H", 20, {50, 62, 61, 75}},  {"HH", 20, {50, 62, 75, 75}},  // 12 wide, 2 between
        {"HI", 10, {50, 61, 59, 67}},                                // sizes under 10 draw at 10
        {"HI", 4, {50, 61, 59, 67}},  {"H", 30, {50, 63, 67, 83}},  {" H", 20, {58, 62, 69, 75}},  // a space is 3 wide
    };
    for (const Case& c : cases) {
        BeginDrawing();
        ClearBackground(BLACK);
        DrawText(c.text, 50, 60, c.size, YELLOW);
        Pixels pixels = raylib_test::read_pixels();
        EndDrawing();
        EXPECT_EQ(lit_box(pixels, rgba(BLACK)), c.box) << c.text << " at size " << c.size;
        EXPECT_EQ(pixels.at(c.box.x1, c.box.y1), rgba(YELLOW)) << c.text;
    }
}

TEST_F(Platform, TextInsideTheCameraIsTransformed) {
    BeginDrawing();
    ClearBackground(BLACK);
    BeginMode2D(Camera2D{{100, 100}, {10, 10}, 0, 2});
    DrawText("H", 10, 10, 10, WHITE);
    EndMode2D();
    Pixels pixels = raylib_test::read_pixels();
    EndDrawing();
    EXPECT_EQ(lit_box(pixels, rgba(BLACK)), (Box{100, 102, 111, 115}));
}

// DrawFPS must look exactly like DrawText of the expected figure and colour.
void expect_fps_shown(const char* text, Color colour) {
    BeginDrawing();
    ClearBackground(BLACK);
    DrawFPS(5, 5);
    Pixels shown = raylib_test::read_pixels();
    ClearBackground(BLACK);
    DrawText(text, 5, 5, 20, colour);
    Pixels expected = raylib_test::read_pixels();
    EndDrawing();
    EXPECT_NE(lit_box(shown, rgba(BLACK)), Box{});
    EXPECT_TRUE(shown.rgba == expected.rgba) << "expected \"" << text << "\"";
}

TEST_F(Platform, FrameRateCounterShowsTheRateInItsBandColour) {
    struct Case {
        float frame_time;
        const char* text;
        Color colour;
    };
    const Case cases[] = {
        {1 / 60.0f, "60 FPS", LIME},   {1 / 30.0f, "30 FPS", LIME}, {1 / 29.0f, "29 FPS", ORANGE},
        {1 / 15.0f, "15 FPS", ORANGE}, {1 / 14.0f, "14 FPS", RED},  {1 / 5.0f, " 5 FPS", RED},
        {1 / 240.0f, "240 FPS", LIME},
    };
    for (const Case& c : cases) {
        raylib_test::reset();
        InitWindow(SCREEN_W, SCREEN_H, "platform test");
        raylib_test::set_fixed_frame_time(c.frame_time);
        frame();
        expect_fps_shown(c.text, c.colour);
    }
}

TEST_F(Platform, FrameRateIsAveragedOverTheLastThirtyFrames) {
    raylib_test::set_fixed_frame_time(1 / 60.0f);
    for (int i = 0; i < 30; ++i) frame();
    raylib_test::set_fixed_frame_time(1 / 20.0f);
    for (int i = 0; i < 15; ++i) frame();
    expect_fps_shown("30 FPS", LIME);  // (15/60 + 15/20) s over 30 frames
    for (int i = 0; i < 14; ++i) frame();
    expect_fps_shown("20 FPS", ORANGE);  // the 30th at 1/20 s was drawn by the check above
}

// Quick frames show the target; frames slower than it show their own rate.
TEST_F(Platform, FrameRateCounterShowsThePacedRate) {
    raylib_test::use_test_clock();
    SetTargetFPS(60);
    for (int i = 0; i < 30; ++i) timed_frame(0.002, 0.002);
    expect_fps_shown("60 FPS", LIME);
    for (int i = 0; i < 30; ++i) timed_frame(0.040, 0.010);
    expect_fps_shown("20 FPS", ORANGE);
}

}  // namespace
