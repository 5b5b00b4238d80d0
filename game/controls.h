// The player's controls: which keys and gamepad buttons do what, read from
// controls.conf, and each frame's actions as the frame loop samples them.
//
// controls.conf holds lines "action = key [key ...]"; a key is raylib's name
// of it without KEY_ (W, UP, F1, LEFT_ALT), a gamepad button raylib's name of
// it without GAMEPAD_BUTTON_ (LEFT_FACE_UP, RIGHT_TRIGGER_1). A line replaces
// its action's keys; an action no line names keeps its own. Blank lines and
// lines starting with # are skipped.
#ifndef KESTREL_GAME_CONTROLS_H
#define KESTREL_GAME_CONTROLS_H

#include <array>
#include <string>
#include <vector>

#include "game/input.h"
#include "game/player.h"

namespace game {

enum Action {
    WALK_UP,
    WALK_DOWN,
    WALK_LEFT,
    WALK_RIGHT,
    ACT_UP,
    ACT_DOWN,
    ACT_LEFT,
    ACT_RIGHT,
    MODE_INTERACT,
    MODE_ATTACK,
    MODE_STEAL,
    MODE_BACK,
    MODE_FORWARD,
    HELP,
    FULLSCREEN,
    SCREENSHOT,
    QUIT,
    ACTION_COUNT,
};

// The actions behind FrameInput's bits, in the order of HELD_KEYS and
// PRESSED_KEYS, whose keys are their defaults: a recording keeps actions.
inline constexpr Action HELD_ACTIONS[] = {WALK_RIGHT, WALK_LEFT, WALK_UP, WALK_DOWN};
inline constexpr Action PRESSED_ACTIONS[] = {ACT_UP,        ACT_DOWN,    ACT_LEFT,  ACT_RIGHT,
                                             MODE_INTERACT, MODE_ATTACK, MODE_STEAL};
static_assert(std::size(HELD_ACTIONS) == std::size(HELD_KEYS));
static_assert(std::size(PRESSED_ACTIONS) == std::size(PRESSED_KEYS));

// How far the left stick is pushed before it walks.
inline constexpr float STICK_DEAD_ZONE = 0.5f;
// raylib's count of gamepads; all of them are read together.
inline constexpr int GAMEPADS = 4;

struct Binding {
    bool gamepad = false;  // a gamepad button, else a key
    int code = 0;

    bool operator==(const Binding&) const = default;
};

struct Controls {
    std::array<std::vector<Binding>, ACTION_COUNT> bindings;
};

// What a frame asks of the game around the player: none of it is recorded.
struct Commands {
    bool help = false;
    bool fullscreen = false;
    bool screenshot = false;
    bool quit = false;
};

struct ControlsRead {
    bool ok = false;
    std::string why;  // one line naming the file's line, when not
};

Controls default_controls();
// $XDG_CONFIG_HOME/kestrel/controls.conf, else ~/.config/kestrel/controls.conf.
std::string controls_path();
// The text of a controls file called name, over the defaults.
ControlsRead parse_controls(const std::string& text, const std::string& name, Controls* controls);
// A file at the looked-for place that is not there means the defaults; one
// named on the command line (required) must be there.
ControlsRead read_controls(const std::string& path, bool required, Controls* controls);

const char* action_name(Action action);
std::string binding_name(Binding binding);

// The actions of this frame's keys and buttons into the input's bits, with a
// step of the mode turned into the key of the mode it steps to.
void sample_actions(const Controls& controls, InteractMode mode, FrameInput* input);
Commands sample_commands(const Controls& controls);

// The help panel's lines: every action's keys and buttons, and the modes.
std::vector<std::string> help_lines(const Controls& controls);

}  // namespace game

#endif
