/*
 * Turns the state of keys, gamepad buttons and the left stick into the game's actions, by bindings
 * that start as defaults and can be replaced from a text file. read_controls puts in the defaults,
 * parse_controls replaces the bindings of the actions the file names, and check_clashes judges the
 * result as a whole. sample_actions and sample_commands then test a Controls against the current
 * input, the first setting bits in a FrameInput, the second filling a Commands. The name tables
 * work both ways: they parse the file, and they word the refusals and the help.
 */
#include "game/controls.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace game {

namespace {

struct Named {
    const char* name;
    int code;
};

// Names must be in upper case and free of blanks: parse_binding raises a word to upper case before
// it looks here, and parse_controls splits words at blanks. binding_name searches the same table
// by code.
constexpr Named KEY_NAMES[] = {
    {"APOSTROPHE", KEY_APOSTROPHE},
    {"COMMA", KEY_COMMA},
    {"MINUS", KEY_MINUS},
    {"PERIOD", KEY_PERIOD},
    {"SLASH", KEY_SLASH},
    {"ZERO", KEY_ZERO},
    {"ONE", KEY_ONE},
    {"TWO", KEY_TWO},
    {"THREE", KEY_THREE},
    {"FOUR", KEY_FOUR},
    {"FIVE", KEY_FIVE},
    {"SIX", KEY_SIX},
    {"SEVEN", KEY_SEVEN},
    {"EIGHT", KEY_EIGHT},
    {"NINE", KEY_NINE},
    {"SEMICOLON", KEY_SEMICOLON},
    {"EQUAL", KEY_EQUAL},
    {"A", KEY_A},
    {"B", KEY_B},
    {"C", KEY_C},
    {"D", KEY_D},
    {"E", KEY_E},
    {"F", KEY_F},
    {"G", KEY_G},
    {"H", KEY_H},
    {"I", KEY_I},
    {"J", KEY_J},
    {"K", KEY_K},
    {"L", KEY_L},
    {"M", KEY_M},
    {"N", KEY_N},
    {"O", KEY_O},
    {"P", KEY_P},
    {"Q", KEY_Q},
    {"R", KEY_R},
    {"S", KEY_S},
    {"T", KEY_T},
    {"U", KEY_U},
    {"V", KEY_V},
    {"W", KEY_W},
    {"X", KEY_X},
    {"Y", KEY_Y},
    {"Z", KEY_Z},
    {"LEFT_BRACKET", KEY_LEFT_BRACKET},
    {"BACKSLASH", KEY_BACKSLASH},
    {"RIGHT_BRACKET", KEY_RIGHT_BRACKET},
    {"GRAVE", KEY_GRAVE},
    {"SPACE", KEY_SPACE},
    {"ESCAPE", KEY_ESCAPE},
    {"ENTER", KEY_ENTER},
    {"TAB", KEY_TAB},
    {"BACKSPACE", KEY_BACKSPACE},
    {"INSERT", KEY_INSERT},
    {"DELETE", KEY_DELETE},
    {"RIGHT", KEY_RIGHT},
    {"LEFT", KEY_LEFT},
    {"DOWN", KEY_DOWN},
    {"UP", KEY_UP},
    {"PAGE_UP", KEY_PAGE_UP},
    {"PAGE_DOWN", KEY_PAGE_DOWN},
    {"HOME", KEY_HOME},
    {"END", KEY_END},
    {"CAPS_LOCK", KEY_CAPS_LOCK},
    {"SCROLL_LOCK", KEY_SCROLL_LOCK},
    {"NUM_LOCK", KEY_NUM_LOCK},
    {"PRINT_SCREEN", KEY_PRINT_SCREEN},
    {"PAUSE", KEY_PAUSE},
    {"F1", KEY_F1},
    {"F2", KEY_F2},
    {"F3", KEY_F3},
    {"F4", KEY_F4},
    {"F5", KEY_F5},
    {"F6", KEY_F6},
    {"F7", KEY_F7},
    {"F8", KEY_F8},
    {"F9", KEY_F9},
    {"F10", KEY_F10},
    {"F11", KEY_F11},
    {"F12", KEY_F12},
    {"LEFT_SHIFT", KEY_LEFT_SHIFT},
    {"LEFT_CONTROL", KEY_LEFT_CONTROL},
    {"LEFT_ALT", KEY_LEFT_ALT},
    {"LEFT_SUPER", KEY_LEFT_SUPER},
    {"RIGHT_SHIFT", KEY_RIGHT_SHIFT},
    {"RIGHT_CONTROL", KEY_RIGHT_CONTROL},
    {"RIGHT_ALT", KEY_RIGHT_ALT},
    {"RIGHT_SUPER", KEY_RIGHT_SUPER},
    {"KB_MENU", KEY_KB_MENU},
    {"KP_0", KEY_KP_0},
    {"KP_1", KEY_KP_1},
    {"KP_2", KEY_KP_2},
    {"KP_3", KEY_KP_3},
    {"KP_4", KEY_KP_4},
    {"KP_5", KEY_KP_5},
    {"KP_6", KEY_KP_6},
    {"KP_7", KEY_KP_7},
    {"KP_8", KEY_KP_8},
    {"KP_9", KEY_KP_9},
    {"KP_DECIMAL", KEY_KP_DECIMAL},
    {"KP_DIVIDE", KEY_KP_DIVIDE},
    {"KP_MULTIPLY", KEY_KP_MULTIPLY},
    {"KP_SUBTRACT", KEY_KP_SUBTRACT},
    {"KP_ADD", KEY_KP_ADD},
    {"KP_ENTER", KEY_KP_ENTER},
    {"KP_EQUAL", KEY_KP_EQUAL},
};

// The same rules hold as for KEY_NAMES. No name may stand in both tables, since parse_binding
// looks among the keys first and would never reach the button.
constexpr Named BUTTON_NAMES[] = {
    {"LEFT_FACE_UP", GAMEPAD_BUTTON_LEFT_FACE_UP},       {"LEFT_FACE_RIGHT", GAMEPAD_BUTTON_LEFT_FACE_RIGHT},
    {"LEFT_FACE_DOWN", GAMEPAD_BUTTON_LEFT_FACE_DOWN},   {"LEFT_FACE_LEFT", GAMEPAD_BUTTON_LEFT_FACE_LEFT},
    {"RIGHT_FACE_UP", GAMEPAD_BUTTON_RIGHT_FACE_UP},     {"RIGHT_FACE_RIGHT", GAMEPAD_BUTTON_RIGHT_FACE_RIGHT},
    {"RIGHT_FACE_DOWN", GAMEPAD_BUTTON_RIGHT_FACE_DOWN}, {"RIGHT_FACE_LEFT", GAMEPAD_BUTTON_RIGHT_FACE_LEFT},
    {"LEFT_TRIGGER_1", GAMEPAD_BUTTON_LEFT_TRIGGER_1},   {"LEFT_TRIGGER_2", GAMEPAD_BUTTON_LEFT_TRIGGER_2},
    {"RIGHT_TRIGGER_1", GAMEPAD_BUTTON_RIGHT_TRIGGER_1}, {"RIGHT_TRIGGER_2", GAMEPAD_BUTTON_RIGHT_TRIGGER_2},
    {"MIDDLE_LEFT", GAMEPAD_BUTTON_MIDDLE_LEFT},         {"MIDDLE", GAMEPAD_BUTTON_MIDDLE},
    {"MIDDLE_RIGHT", GAMEPAD_BUTTON_MIDDLE_RIGHT},       {"LEFT_THUMB", GAMEPAD_BUTTON_LEFT_THUMB},
    {"RIGHT_THUMB", GAMEPAD_BUTTON_RIGHT_THUMB},
};

// Indexed by the action's value, so the order must be that of Action. parse_action turns an index
// found here straight into an action, and compares in lower case, so a name with a capital would
// never match.
constexpr const char* ACTION_NAMES[ACTION_COUNT] = {
    "walk_up",      "walk_down", "walk_left",     "walk_right",  "act_up",     "act_down",
    "act_left",     "act_right", "mode_interact", "mode_attack", "mode_steal", "mode_back",
    "mode_forward", "help",      "fullscreen",    "screenshot",  "quit",
};

// The action that picks each mode, by the mode's value.
constexpr Action MODE_ACTIONS[] = {MODE_INTERACT, MODE_ATTACK, MODE_STEAL};

// The flag goes with the code everywhere: it decides which input calls binding_down and
// binding_pressed make and which table binding_name searches.
Binding key(int code) {
    return Binding{false, code};
}

Binding button(int code) {
    return Binding{true, code};
}

// Leaves *code alone when the name is not found. The match is exact, so callers bring the name to
// the table's case first.
bool find_named(const Named* names, std::size_t count, const std::string& name, int* code) {
    for (std::size_t i = 0; i < count; ++i) {
        if (name == names[i].name) {
            *code = names[i].code;
            return true;
        }
    }
    return false;
}

// Names are taken in any case: w and W are one key.
std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Only A to Z change, whatever the locale; other bytes pass through as they are.
std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool parse_binding(const std::string& word, Binding* binding) {
    std::string name = upper(word);
    int code = 0;
    if (find_named(KEY_NAMES, std::size(KEY_NAMES), name, &code)) {
        *binding = key(code);
        return true;
    }
    if (find_named(BUTTON_NAMES, std::size(BUTTON_NAMES), name, &code)) {
        *binding = button(code);
        return true;
    }
    return false;
}

bool parse_action(const std::string& word, Action* action) {
    std::string name = lower(word);
    for (int a = 0; a < ACTION_COUNT; ++a) {
        if (name == ACTION_NAMES[a]) {
            *action = static_cast<Action>(a);
            return true;
        }
    }
    return false;
}

// A carriage return counts as blank, so lines that end in CR LF parse like others. Blanks inside
// stay: "  a b " has its first character at 2 and its last at 4, which gives 3 characters, "a b".
std::string trimmed(const std::string& text) {
    std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

ControlsRead refused(const std::string& name, int line, const std::string& why) {
    return ControlsRead{false, name + " line " + std::to_string(line) + ": " + why};
}

// A key or button that does two things, judged over the whole result: one
// that the file gives an action and another action keeps by default counts.
ControlsRead check_clashes(const Controls& controls, const std::array<int, ACTION_COUNT>& lines,
                           const std::string& name) {
    // Each pair of actions is compared once, and no action with itself, so a key listed twice for
    // one action is not a clash.
    for (int a = 0; a < ACTION_COUNT; ++a) {
        for (int b = a + 1; b < ACTION_COUNT; ++b) {
            for (const Binding& binding : controls.bindings[a]) {
                for (const Binding& other : controls.bindings[b]) {
                    if (binding != other) continue;
                    // The later line is the one to mend; a default has none.
                    int line = std::max(lines[a], lines[b]);
                    Action named = lines[a] >= lines[b] ? static_cast<Action>(b) : static_cast<Action>(a);
                    std::string how = lines[named] == 0 ? " by default" : " on line " + std::to_string(lines[named]);
                    return refused(name, line, binding_name(binding) + " is bound to " + action_name(named) + how);
                }
            }
        }
    }
    return ControlsRead{true, ""};
}

// True for as long as the key or button is held. A button counts on whichever of the first
// GAMEPADS pads it is held, so the pads are not told apart.
bool binding_down(Binding binding) {
    if (!binding.gamepad) return IsKeyDown(binding.code);
    for (int pad = 0; pad < GAMEPADS; ++pad) {
        if (IsGamepadButtonDown(pad, binding.code)) return true;
    }
    return false;
}

// True only in the frame in which the key or button goes down, so holding it does not repeat the
// action.
bool binding_pressed(Binding binding) {
    if (!binding.gamepad) return IsKeyPressed(binding.code);
    for (int pad = 0; pad < GAMEPADS; ++pad) {
        if (IsGamepadButtonPressed(pad, binding.code)) return true;
    }
    return false;
}

// The left stick walks whatever the bindings say, past its dead zone.
bool stick_walks(Action action) {
    // The action must be one of the four walks: any other would be read as WALK_DOWN.
    int axis = action == WALK_LEFT || action == WALK_RIGHT ? GAMEPAD_AXIS_LEFT_X : GAMEPAD_AXIS_LEFT_Y;
    // The axes run negative to the left and upwards. The sign makes the wanted direction positive:
    // at -0.8 on the X axis WALK_LEFT compares 0.8 with the dead zone and WALK_RIGHT -0.8.
    float sign = action == WALK_LEFT || action == WALK_UP ? -1.0f : 1.0f;
    for (int pad = 0; pad < GAMEPADS; ++pad) {
        if (GetGamepadAxisMovement(pad, axis) * sign > STICK_DEAD_ZONE) return true;
    }
    return false;
}

// The stick is asked only when no binding is down, and adds to the bindings: a file that rebinds a
// walk does not turn the stick off.
bool action_down(const Controls& controls, Action action) {
    for (const Binding& binding : controls.bindings[action]) {
        if (binding_down(binding)) return true;
    }
    return stick_walks(action);
}

// The stick plays no part here, since it has a position but no moment of being pressed.
bool action_pressed(const Controls& controls, Action action) {
    for (const Binding& binding : controls.bindings[action]) {
        if (binding_pressed(binding)) return true;
    }
    return false;
}

std::string bindings_text(const std::vector<Binding>& bindings) {
    std::string text;
    for (const Binding& binding : bindings) text += (text.empty() ? "" : ", ") + binding_name(binding);
    return text;
}

}  // namespace

Controls default_controls() {
    Controls controls;
    // HELD_KEYS and PRESSED_KEYS run parallel to their action lists, entry by entry. Both loops
    // assign whole lists, so they must come before the buttons are appended below, or they would
    // wipe them out.
    for (std::size_t i = 0; i < std::size(HELD_ACTIONS); ++i) controls.bindings[HELD_ACTIONS[i]] = {key(HELD_KEYS[i])};
    for (std::size_t i = 0; i < std::size(PRESSED_ACTIONS); ++i) {
        controls.bindings[PRESSED_ACTIONS[i]] = {key(PRESSED_KEYS[i])};
    }
    controls.bindings[WALK_UP].push_back(button(GAMEPAD_BUTTON_LEFT_FACE_UP));
    controls.bindings[WALK_DOWN].push_back(button(GAMEPAD_BUTTON_LEFT_FACE_DOWN));
    controls.bindings[WALK_LEFT].push_back(button(GAMEPAD_BUTTON_LEFT_FACE_LEFT));
    controls.bindings[WALK_RIGHT].push_back(button(GAMEPAD_BUTTON_LEFT_FACE_RIGHT));
    controls.bindings[ACT_UP].push_back(button(GAMEPAD_BUTTON_RIGHT_FACE_UP));
    controls.bindings[ACT_DOWN].push_back(button(GAMEPAD_BUTTON_RIGHT_FACE_DOWN));
    controls.bindings[ACT_LEFT].push_back(button(GAMEPAD_BUTTON_RIGHT_FACE_LEFT));
    controls.bindings[ACT_RIGHT].push_back(button(GAMEPAD_BUTTON_RIGHT_FACE_RIGHT));
    // From here on the lists are assigned, not appended to: each of these actions has a single
    // default binding.
    controls.bindings[MODE_BACK] = {button(GAMEPAD_BUTTON_LEFT_TRIGGER_1)};
    controls.bindings[MODE_FORWARD] = {button(GAMEPAD_BUTTON_RIGHT_TRIGGER_1)};
    controls.bindings[HELP] = {key(KEY_F1)};
    controls.bindings[FULLSCREEN] = {key(KEY_F11)};
    controls.bindings[SCREENSHOT] = {key(KEY_F12)};
    controls.bindings[QUIT] = {key(KEY_ESCAPE)};
    return controls;
}

std::string controls_path() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask, and HOME is used instead.
    // Without HOME the path begins at the root: /.config/kestrel/controls.conf.
    if (config && config[0] == '/') return std::string(config) + "/kestrel/controls.conf";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config/kestrel/controls.conf";
}

// Expects the defaults in *controls already: actions the text does not name keep what is there,
// and the clash check counts them. On a refusal *controls still holds what the lines before it
// bound.
ControlsRead parse_controls(const std::string& text, const std::string& name, Controls* controls) {
    std::array<int, ACTION_COUNT> lines{};  // the line that bound each action; 0: its default
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        // Blank lines and comments are counted too, so that the number in a refusal is the one an
        // editor shows.
        ++number;
        line = trimmed(line);
        // A # opens a comment only at the start of a line. In "quit = q # leave" it is taken for a
        // key name and refused.
        if (line.empty() || line[0] == '#') continue;
        std::size_t equals = line.find('=');
        if (equals == std::string::npos) return refused(name, number, "not \"action = key [key ...]\"");
        Action action;
        std::string action_word = trimmed(line.substr(0, equals));
        if (!parse_action(action_word, &action)) return refused(name, number, "no action \"" + action_word + "\"");
        // Lines are numbered from 1, so 0 can stand for an action not yet bound by the text.
        if (lines[action] != 0) {
            return refused(
                name, number,
                std::string(action_name(action)) + " is bound on line " + std::to_string(lines[action]) + " already");
        }
        std::vector<Binding> bindings;
        std::istringstream words(line.substr(equals + 1));
        // Only blanks part the keys: "w up" is two bindings, while "w,up" is one word that names
        // no key and is refused.
        for (std::string word; words >> word;) {
            Binding binding;
            if (!parse_binding(word, &binding)) return refused(name, number, "no key or button \"" + word + "\"");
            bindings.push_back(binding);
        }
        if (bindings.empty()) return refused(name, number, std::string(action_name(action)) + " has no key");
        // The list replaces the default one whole: "walk_up = w" also drops the gamepad button,
        // which has to be listed to be kept.
        controls->bindings[action] = bindings;
        lines[action] = number;
    }
    return check_clashes(*controls, lines, name);
}

ControlsRead read_controls(const std::string& path, bool required, Controls* controls) {
    *controls = default_controls();
    // A file the game cannot even find there, for want of a folder or of
    // leave to look in one, is as good as missing; one it finds must be read.
    struct stat info;
    // With required set, a missing file goes on to the open below, which fails and reports why.
    if (stat(path.c_str(), &info) != 0 && !required) return ControlsRead{true, ""};
    std::ifstream file(path, std::ios::binary);
    if (!file) return ControlsRead{false, "cannot read " + path + ": " + std::strerror(errno)};
    std::ostringstream text;
    text << file.rdbuf();
    return parse_controls(text.str(), path, controls);
}

const char* action_name(Action action) {
    return action >= 0 && action < ACTION_COUNT ? ACTION_NAMES[action] : "";
}

// A code without a name comes back as its number, so messages and help have something to show for
// it.
std::string binding_name(Binding binding) {
    const Named* names = binding.gamepad ? BUTTON_NAMES : KEY_NAMES;
    std::size_t count = binding.gamepad ? std::size(BUTTON_NAMES) : std::size(KEY_NAMES);
    for (std::size_t i = 0; i < count; ++i) {
        if (names[i].code == binding.code) return names[i].name;
    }
    return std::to_string(binding.code);
}

// Bits are only added to *input, never cleared, so the caller passes one whose bits are already
// clear.
void sample_actions(const Controls& controls, InteractMode mode, FrameInput* input) {
    for (std::size_t i = 0; i < std::size(HELD_ACTIONS); ++i) {
        // Bit i stands for HELD_ACTIONS[i], so the order of that list is part of the meaning of
        // held. The cast keeps eight bits, which leaves room for indexes 0 to 7; the same goes for
        // pressed and PRESSED_ACTIONS.
        if (action_down(controls, HELD_ACTIONS[i])) input->held |= static_cast<std::uint8_t>(1u << i);
    }
    for (std::size_t i = 0; i < std::size(PRESSED_ACTIONS); ++i) {
        if (action_pressed(controls, PRESSED_ACTIONS[i])) input->pressed |= static_cast<std::uint8_t>(1u << i);
    }
    // Forward and back pressed in the same frame give 1 - 1 = 0 and cancel out.
    int step = static_cast<int>(action_pressed(controls, MODE_FORWARD)) - action_pressed(controls, MODE_BACK);
    if (step == 0) return;
    // The added 3 keeps the remainder from going negative: from mode 0 a step back gives (0 - 1 +
    // 3) % 3 = 2, MODE_STEAL, and from mode 2 a step forward gives 6 % 3 = 0, MODE_INTERACT.
    Action stepped = MODE_ACTIONS[(mode + step + 3) % 3];
    // A step is passed on as a press of the new mode's own action, so whoever reads the input
    // needs no separate case for stepping.
    for (std::size_t i = 0; i < std::size(PRESSED_ACTIONS); ++i) {
        if (PRESSED_ACTIONS[i] == stepped) input->pressed |= static_cast<std::uint8_t>(1u << i);
    }
}

// Alt+Enter toggles the fullscreen too, as in most games.
Commands sample_commands(const Controls& controls) {
    Commands commands;
    commands.help = action_pressed(controls, HELP);
    bool alt = IsKeyDown(KEY_LEFT_ALT) || IsKeyDown(KEY_RIGHT_ALT);
    // Alt has to be held and Enter to go down in this frame, so holding both toggles once. The
    // press is not used up: an action bound to ENTER sees it as well.
    commands.fullscreen = action_pressed(controls, FULLSCREEN) || (alt && IsKeyPressed(KEY_ENTER));
    commands.screenshot = action_pressed(controls, SCREENSHOT);
    commands.quit = action_pressed(controls, QUIT);
    return commands;
}

// Lists the bindings in force, not the defaults, so the text follows what the player's file says.
std::vector<std::string> help_lines(const Controls& controls) {
    std::vector<std::string> lines{"Keys and gamepad (" + bindings_text(controls.bindings[HELP]) + " hides this)"};
    for (int a = 0; a < ACTION_COUNT; ++a) {
        std::string text = std::string(ACTION_NAMES[a]) + ": " + bindings_text(controls.bindings[a]);
        // Relies on the four walks being the first values of Action; one placed before WALK_RIGHT
        // would be shown with the stick too.
        if (a <= WALK_RIGHT) text += ", left stick";
        lines.push_back(text);
    }
    lines.push_back("INTERACT: an act towards a tree collects it");
    lines.push_back("ATTACK: an act strikes the tile, to no effect yet");
    lines.push_back("STEAL: an act does nothing yet");
    return lines;
}

}  // namespace game
