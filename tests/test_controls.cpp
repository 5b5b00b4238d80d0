// The controls as a player meets them, through the real game loop: a gamepad
// of SDL's own making (a virtual joystick, no hardware), keys of one's own
// from controls.conf, the hint on a new world, and --resume after a kill.
#include <SDL.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "common.h"
#include "game/player_record.h"
#include "game/store/file_calls.h"
#include "game_fixture.h"

namespace fs = std::filesystem;
using namespace game_test;

namespace {

// A gamepad plugged in while the game runs. A button set and let go again
// with an update between reaches the game as a press and a release in the
// same poll: a tap within one frame.
struct VirtualPad {
    int device = -1;
    SDL_Joystick* joystick = nullptr;

    void plug_in() {
        device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                           SDL_CONTROLLER_BUTTON_MAX, 0);
        ASSERT_GE(device, 0) << SDL_GetError();
        joystick = SDL_JoystickOpen(device);
        ASSERT_NE(joystick, nullptr) << SDL_GetError();
    }
    void set(SDL_GameControllerButton button, bool down) const {
        SDL_JoystickSetVirtualButton(joystick, button, down ? 1 : 0);
    }
    void tap(SDL_GameControllerButton button) const {
        set(button, true);
        SDL_JoystickUpdate();
        set(button, false);
    }
    void stick_y(float value) const {
        SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTY, static_cast<Sint16>(value * 32767));
    }
    void pull_out() {
        SDL_JoystickClose(joystick);
        SDL_JoystickDetachVirtual(device);
        joystick = nullptr;
    }
};

VirtualPad pad;

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

int cell_x(const FrameRecord& frame) {
    return static_cast<int>(frame.pos.x) / 16;
}

int cell_y(const FrameRecord& frame) {
    return static_cast<int>(frame.pos.y) / 16;
}

// The kernel still at the flushes handed to it: none is reported done.
long flushes_held(aio_context_t, long, long, io_event*, timespec*) {
    return 0;
}

// The temporaries of player.txt beside it.
int place_temporaries(const std::string& world_dir) {
    int count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(world_dir)) {
        count += entry.path().filename().string().rfind(".player.txt.", 0) == 0;
    }
    return count;
}

}  // namespace

// Hook f runs after frame f is drawn; frame f + 1 sees what it did.
TEST_F(GameTest, GamepadWalksActsStepsTheModeAndComesAndGoes) {
    // The dummy driver's window never has the focus that SDL otherwise asks of gamepad events.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    write_meadow({{14, 10}});
    Script script;
    script.on_frame = [](int frame) {
        switch (frame) {
            case 0: pad.plug_in(); break;
            case 1: pad.set(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true); break;  // held: frames 2 to 4 step
            case 4: pad.set(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false); break;
            case 5: pad.tap(SDL_CONTROLLER_BUTTON_B); break;  // the right face's right: acts right
            case 7: pad.tap(SDL_CONTROLLER_BUTTON_DPAD_RIGHT); break;
            case 8: pad.tap(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER); break;
            case 9: pad.stick_y(0.4f); break;  // within the dead zone
            case 10: pad.stick_y(0.6f); break;
            case 11: pad.tap(SDL_CONTROLLER_BUTTON_LEFTSHOULDER); break;
            case 12: pad.stick_y(0.0f); break;
            case 13: pad.set(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true); break;
            case 15: pad.pull_out(); break;  // in mid-walk
            default: break;
        }
    };
    testing::internal::CaptureStdout();
    run_game(&script, 20);
    std::string out = testing::internal::GetCapturedStdout();
    const std::vector<FrameRecord>& f = script.frames;
    ASSERT_EQ(f.size(), 20u);
    EXPECT_EQ(cell_x(f[1]), 10);
    EXPECT_EQ(cell_x(f[2]), 11);
    EXPECT_EQ(cell_x(f[4]), 13);
    EXPECT_EQ(cell_x(f[5]), 13);
    EXPECT_EQ(cell_x(f[8]), 14) << "a tap of the d-pad within one frame steps once";
    EXPECT_EQ(cell_x(f[9]), 14);
    EXPECT_EQ(f[8].mode, game::INTERACT);
    EXPECT_EQ(f[9].mode, game::ATTACK);
    EXPECT_EQ(cell_y(f[10]), 10);
    EXPECT_EQ(cell_y(f[11]), 11);
    EXPECT_EQ(cell_y(f[12]), 12);
    EXPECT_EQ(f[12].mode, game::INTERACT);
    EXPECT_EQ(cell_y(f[13]), 12);
    EXPECT_EQ(cell_x(f[15]), 16);
    EXPECT_EQ(cell_x(f[19]), 16) << "the walk stops when the gamepad is pulled out";
    EXPECT_EQ(out.find("Gamepad connected: "), 0u) << out;
    EXPECT_NE(out.find("\nCollected Tree from Vec2i{x = 14, y = 10}\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nGamepad disconnected: "), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
}

// Each case is a controls file (or none) and what the game makes of it.
TEST_F(GameTest, ControlsFileIsTakenOrRefusedWithOneLine) {
    struct Case {
        const char* name;
        std::optional<std::string> text;  // none: no file
        bool given;                       // --controls, else the config folder's
        std::string refusal;              // after the file's name; empty: it plays
        int walk_key;                     // held for three frames
        int steps;                        // the steps they take
    };
    const Case cases[] = {
        {"a rebinding", "# mine\nwalk_right = L\n\nact_right = SPACE MIDDLE_RIGHT\n", true, "", KEY_L, 3},
        {"the old key of a rebound action", "walk_right = l\n", true, "", KEY_D, 0},
        {"the config folder's file", "walk_right = K\n", false, "", KEY_K, 3},
        {"no file in the config folder", std::nullopt, false, "", KEY_D, 3},
        {"an unknown action", "walk_right = L\nrun = R\n", true, " line 2: no action \"run\"", 0, 0},
        {"an unknown key", "walk_up = W KEY_Q\n", true, " line 1: no key or button \"KEY_Q\"", 0, 0},
        {"a key of a default", "act_up = W\n", true, " line 1: W is bound to walk_up by default", 0, 0},
        {"a key on two lines", "help = H\nquit = H\n", true, " line 2: H is bound to help on line 1", 0, 0},
        {"a button twice", "act_up = UP MIDDLE\nhelp = F1 middle\n", true,
         " line 2: MIDDLE is bound to act_up on line 1", 0, 0},
        {"an action left with no key", "\nwalk_up =\n", true, " line 2: walk_up has no key", 0, 0},
        {"an action twice", "help = H\nhelp = J\n", true, " line 2: help is bound on line 1 already", 0, 0},
        {"no binding", "walk_up W\n", true, " line 1: not \"action = key [key ...]\"", 0, 0},
        {"a given file that is not there", std::nullopt, true, ": No such file or directory", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("data");
        fs::remove_all("config");
        write_meadow({});
        std::string path = c.given ? "mine.conf" : "config/kestrel/controls.conf";
        fs::remove(path);
        if (c.text) {
            fs::create_directories(fs::path(path).parent_path().empty() ? "." : fs::path(path).parent_path());
            write_text(path, *c.text);
        }
        game::Options options;
        if (c.given) options.controls = path;
        if (!c.refusal.empty()) {
            GameRun run = run_kestrel({"--controls", path});
            EXPECT_EQ(run.status, 2);
            std::string why = (c.text ? "" : "cannot read ") + path + c.refusal;
            EXPECT_EQ(run.err, test_common::said(game::Message::CONTROLS_REFUSED, why) + "\n");
            continue;
        }
        Script script;
        script.hold(c.walk_key, 1, 3);
        run_game(&script, 5, options);
        EXPECT_EQ(cell_x(script.frames.back()), 10 + c.steps);
    }
}

// The hint sits at the bottom left, in white, away from the overlay's lines.
TEST_F(GameTest, HintShowsOnTheFirstStartOfANewWorldOnly) {
    struct Case {
        const char* world;
        bool hint;
    };
    const Case cases[] = {{"test_world", false}, {"fresh", true}, {"fresh", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.world);
        static bool white = false;
        white = false;
        Script script;
        script.on_frame = [](int frame) {
            if (frame != 2) return;
            raylib_test::Pixels pixels = raylib_test::read_pixels();
            for (int y = pixels.height - 40; y < pixels.height; ++y) {
                for (int x = 0; x < 200; ++x) white = white || pixels.at(x, y) == 0xFFFFFFFF;
            }
        };
        game::Options options;
        options.world = c.world;
        testing::internal::CaptureStdout();
        run_game(&script, 3, options);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(white, c.hint);
    }
}

// The first run crosses into chunk (1, 0) at x = 32 and is killed four steps
// on: the place kept is the crossing's, in the mode picked before it, whether
// its save had taken player.txt's name or its flush was still under way.
TEST_F(GameTest, ResumeStandsAtTheLastCrossingAfterAKill) {
    const std::string world_dir = "data/worlds/test_world";
    const std::string place = world_dir + "/player.txt";
    const std::string crossing = "kestrel player 1\ncell 32 10\nmode ATTACK\n";
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "killed before the crossing's flush was done" : "killed after the crossing's save");
        fs::remove_all("data");
        write_meadow({});
        std::fflush(stdout);
        pid_t child = fork();
        if (child == 0) {
            if (held) game::file_calls.io_getevents = flushes_held;
            Script script;
            script.tap(KEY_TWO, 2);
            script.hold(KEY_D, 1, 40);
            script.on_frame = [](int frame) {
                if (frame == 26) raise(SIGKILL);
            };
            run_game(&script, 40);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        if (held) {
            EXPECT_FALSE(fs::exists(place));
            EXPECT_EQ(place_temporaries(world_dir), 1);
        }

        game::Options resume;
        resume.resume = true;
        Script resumed;
        run_game(&resumed, 2, resume);
        EXPECT_EQ(resumed.frames[0].pos.x, 32 * 16);
        EXPECT_EQ(resumed.frames[0].pos.y, 10 * 16);
        EXPECT_EQ(resumed.frames[0].mode, game::ATTACK);
        EXPECT_EQ(game::player.camera.target.x, 32 * 16 + 8);
        EXPECT_EQ(text_of(place), crossing);
        EXPECT_EQ(place_temporaries(world_dir), 0);
    }

    // Without --resume the start is the usual one; its end is kept all the same.
    Script plain;
    plain.hold(KEY_S, 1, 1);
    run_game(&plain, 3);
    EXPECT_EQ(plain.frames[0].pos.x, 160);
    EXPECT_EQ(plain.frames[0].mode, game::INTERACT);
    EXPECT_EQ(text_of(place), "kestrel player 1\ncell 10 11\nmode INTERACT\n");

    write_text(place, "kestrel player 1\ncell 32 ten\nmode ATTACK\n");
    GameRun damaged = run_kestrel({"--resume"});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(damaged.err, test_common::said(game::Message::PLACE_DAMAGED, place,
                                             "line 2: not \"cell X Y\" with two whole numbers") +
                               "\n");
}

// Recordings keep actions, not keys: 600 frames played with keys of one's own
// and a gamepad replay in a game that has neither, every hash equal.
TEST_F(GameTest, RecordingWithKeysOfOnesOwnAndAGamepadReplaysInAPlainGame) {
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    write_meadow({{12, 12}});
    fs::copy("data", "start", fs::copy_options::recursive);
    write_text("mine.conf", "walk_right = L\nwalk_down = K\nact_right = SPACE\nmode_attack = M\n");
    Script script;
    script.unpaced = true;
    script.hold(KEY_L, 1, 60);
    script.hold(KEY_K, 61, 90);
    script.tap(KEY_SPACE, 95);
    script.tap(KEY_M, 100);
    script.hold(KEY_L, 101, 130);
    script.hold(KEY_D, 131, 140);  // no longer walks
    script.hold(KEY_L, 400, 449);
    script.on_frame = [](int frame) {
        if (frame == 0) pad.plug_in();
        if (frame == 150) pad.tap(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
        if (frame == 160) pad.set(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
        if (frame == 220) pad.set(SDL_CONTROLLER_BUTTON_DPAD_UP, false);
        if (frame == 230) pad.tap(SDL_CONTROLLER_BUTTON_Y);
        if (frame == 240) pad.stick_y(0.9f);
        if (frame == 300) pad.stick_y(0.0f);
        if (frame == 310) pad.tap(SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
        if (frame == 320) pad.tap(SDL_CONTROLLER_BUTTON_A);
    };
    game::Options options;
    options.controls = "mine.conf";
    options.record = "play.krec";
    testing::internal::CaptureStdout();
    run_game(&script, 600, options);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(script.frames.size(), 600u);
    EXPECT_EQ(script.frames[140].pos.x, 100 * 16) << "the rebound keys walked, and D did not";
    EXPECT_EQ(script.frames[140].pos.y, 40 * 16);
    EXPECT_EQ(script.frames[140].mode, game::ATTACK);
    EXPECT_EQ(script.frames[221].pos.y, -20 * 16) << "the d-pad walked";
    EXPECT_EQ(script.frames[301].pos.y, 40 * 16) << "the stick walked";
    EXPECT_EQ(script.frames[599].pos.x, 150 * 16);

    GameRun replay = run_kestrel({"--replay", "play.krec", "--headless", "--data", "start"});
    EXPECT_EQ(replay.status, 0) << replay.err;
    EXPECT_EQ(replay.out.substr(replay.out.find("replay:")), "replay: 600 frames, every hash equal (11)\n");
}
