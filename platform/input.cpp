// The keyboard, the gamepads and the window's events, polled once a frame at
// the end of EndDrawing. A key or button pressed and released between two
// polls still counts as pressed in the next frame: a quick tap is never lost.
#include <SDL.h>

#include <algorithm>
#include <iterator>

#include "config.h"
#include "internal.h"

namespace platform {

namespace {

// A key's or a button's level follows the events; went_down remembers a press
// until the next sample, so a tap shorter than a frame is still seen.
template <int N>
struct Levels {
    // The level as the events last left it; only went changes it.
    bool held[N] = {};
    bool went_down[N] = {};

    void went(int code, bool down) {
        // Unmapped keys and buttons arrive as code 0 and stop here, so slot 0 is never set and no
        // code indexes past the arrays.
        if (code <= 0 || code >= N) return;
        // Only the step from up to down counts, so held must be updated after this test. A pulled
        // trigger, reported as down again at each poll, therefore gives one press.
        if (down && !held[code]) went_down[code] = true;
        held[code] = down;
    }
};

// The sample a frame reads.
template <int N>
struct Sample {
    bool down[N] = {};
    bool pressed[N] = {};

    // Joins the level with the remembered press. A tap that began and ended since the last sample
    // has held false and went_down true, so this frame reads it as down and pressed, and the next
    // as neither. A key kept held reads as pressed in the first frame and as down in both.
    void take(Levels<N>* levels) {
        for (int code = 0; code < N; ++code) {
            down[code] = levels->held[code] || levels->went_down[code];
            pressed[code] = levels->went_down[code];
            levels->went_down[code] = false;
        }
    }
};

// The live levels, written while events are handled; the sample below is what the public functions
// read, so their answers do not change in the middle of a frame.
Levels<KEY_COUNT> keyboard;
Sample<KEY_COUNT> keys;

// A gamepad in a slot from its plugging in to its pulling out; the slot then
// reads as nothing at all.
struct Gamepad {
    SDL_GameController* controller = nullptr;
    // SDL's instance id, which button, axis and removal events carry. It stays with the pad while
    // it is connected, unlike the device index.
    SDL_JoystickID id = -1;
    char name[GAMEPAD_NAME_SIZE] = {};
    Levels<GAMEPAD_BUTTON_COUNT> buttons;
    // In raylib's range. Kept between polls, as SDL reports an axis only when it moves.
    float axes[GAMEPAD_AXIS_COUNT] = {};
};

// A frame's copy of one slot, without the SDL handle, so readers never touch the controller
// itself.
struct GamepadSample {
    bool available = false;
    char name[GAMEPAD_NAME_SIZE] = {};
    Sample<GAMEPAD_BUTTON_COUNT> buttons;
    float axes[GAMEPAD_AXIS_COUNT] = {};
};

// The index is the gamepad number the game asks for. A pad keeps its slot when others are pulled
// out, so the numbers do not shift.
Gamepad gamepads[MAX_GAMEPADS];
GamepadSample pads[MAX_GAMEPADS];

bool valid_key(int key) {
    return key > 0 && key < KEY_COUNT;
}

bool valid_pad(int gamepad) {
    return gamepad >= 0 && gamepad < MAX_GAMEPADS;
}

struct ScancodeKey {
    SDL_Scancode code;
    int key;
};

// The keys whose codes raylib_key cannot work out by counting along a run.
constexpr ScancodeKey SCANCODE_KEYS[] = {
    {SDL_SCANCODE_0, KEY_ZERO},
    {SDL_SCANCODE_APOSTROPHE, KEY_APOSTROPHE},
    {SDL_SCANCODE_COMMA, KEY_COMMA},
    {SDL_SCANCODE_MINUS, KEY_MINUS},
    {SDL_SCANCODE_PERIOD, KEY_PERIOD},
    {SDL_SCANCODE_SLASH, KEY_SLASH},
    {SDL_SCANCODE_SEMICOLON, KEY_SEMICOLON},
    {SDL_SCANCODE_EQUALS, KEY_EQUAL},
    {SDL_SCANCODE_LEFTBRACKET, KEY_LEFT_BRACKET},
    {SDL_SCANCODE_BACKSLASH, KEY_BACKSLASH},
    {SDL_SCANCODE_RIGHTBRACKET, KEY_RIGHT_BRACKET},
    {SDL_SCANCODE_GRAVE, KEY_GRAVE},
    {SDL_SCANCODE_SPACE, KEY_SPACE},
    {SDL_SCANCODE_ESCAPE, KEY_ESCAPE},
    {SDL_SCANCODE_RETURN, KEY_ENTER},
    {SDL_SCANCODE_TAB, KEY_TAB},
    {SDL_SCANCODE_BACKSPACE, KEY_BACKSPACE},
    {SDL_SCANCODE_INSERT, KEY_INSERT},
    {SDL_SCANCODE_DELETE, KEY_DELETE},
    {SDL_SCANCODE_RIGHT, KEY_RIGHT},
    {SDL_SCANCODE_LEFT, KEY_LEFT},
    {SDL_SCANCODE_DOWN, KEY_DOWN},
    {SDL_SCANCODE_UP, KEY_UP},
    {SDL_SCANCODE_PAGEUP, KEY_PAGE_UP},
    {SDL_SCANCODE_PAGEDOWN, KEY_PAGE_DOWN},
    {SDL_SCANCODE_HOME, KEY_HOME},
    {SDL_SCANCODE_END, KEY_END},
    {SDL_SCANCODE_CAPSLOCK, KEY_CAPS_LOCK},
    {SDL_SCANCODE_SCROLLLOCK, KEY_SCROLL_LOCK},
    {SDL_SCANCODE_NUMLOCKCLEAR, KEY_NUM_LOCK},
    {SDL_SCANCODE_PRINTSCREEN, KEY_PRINT_SCREEN},
    {SDL_SCANCODE_PAUSE, KEY_PAUSE},
    {SDL_SCANCODE_LSHIFT, KEY_LEFT_SHIFT},
    {SDL_SCANCODE_LCTRL, KEY_LEFT_CONTROL},
    {SDL_SCANCODE_LALT, KEY_LEFT_ALT},
    {SDL_SCANCODE_LGUI, KEY_LEFT_SUPER},
    {SDL_SCANCODE_RSHIFT, KEY_RIGHT_SHIFT},
    {SDL_SCANCODE_RCTRL, KEY_RIGHT_CONTROL},
    {SDL_SCANCODE_RALT, KEY_RIGHT_ALT},
    {SDL_SCANCODE_RGUI, KEY_RIGHT_SUPER},
    {SDL_SCANCODE_APPLICATION, KEY_KB_MENU},
    {SDL_SCANCODE_KP_0, KEY_KP_0},
    {SDL_SCANCODE_KP_PERIOD, KEY_KP_DECIMAL},
    {SDL_SCANCODE_KP_DIVIDE, KEY_KP_DIVIDE},
    {SDL_SCANCODE_KP_MULTIPLY, KEY_KP_MULTIPLY},
    {SDL_SCANCODE_KP_MINUS, KEY_KP_SUBTRACT},
    {SDL_SCANCODE_KP_PLUS, KEY_KP_ADD},
    {SDL_SCANCODE_KP_ENTER, KEY_KP_ENTER},
    {SDL_SCANCODE_KP_EQUALS, KEY_KP_EQUAL},
};

// Keys by position, as raylib reads them, so W A S D stay put on any layout.
int raylib_key(SDL_Scancode code) {
    // Both sides number these runs in the same order, so the offset carries over: D lies 3 after A
    // in SDL and becomes KEY_A + 3. SDL puts 0 after 9 but raylib puts it before 1, so both zeros
    // are in the table instead.
    if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z) return KEY_A + (code - SDL_SCANCODE_A);
    if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_9) return KEY_ONE + (code - SDL_SCANCODE_1);
    if (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F12) return KEY_F1 + (code - SDL_SCANCODE_F1);
    if (code >= SDL_SCANCODE_KP_1 && code <= SDL_SCANCODE_KP_9) return KEY_KP_1 + (code - SDL_SCANCODE_KP_1);
    for (const ScancodeKey& known : SCANCODE_KEYS) {
        if (known.code == code) return known.key;
    }
    // No raylib key: Levels::went drops code 0.
    return 0;
}

// SDL names buttons by the labels of one maker's pad, raylib by their place.
int raylib_button(Uint8 button) {
    switch (button) {
        case SDL_CONTROLLER_BUTTON_A: return GAMEPAD_BUTTON_RIGHT_FACE_DOWN;
        case SDL_CONTROLLER_BUTTON_B: return GAMEPAD_BUTTON_RIGHT_FACE_RIGHT;
        case SDL_CONTROLLER_BUTTON_X: return GAMEPAD_BUTTON_RIGHT_FACE_LEFT;
        case SDL_CONTROLLER_BUTTON_Y: return GAMEPAD_BUTTON_RIGHT_FACE_UP;
        case SDL_CONTROLLER_BUTTON_BACK: return GAMEPAD_BUTTON_MIDDLE_LEFT;
        case SDL_CONTROLLER_BUTTON_GUIDE: return GAMEPAD_BUTTON_MIDDLE;
        case SDL_CONTROLLER_BUTTON_START: return GAMEPAD_BUTTON_MIDDLE_RIGHT;
        case SDL_CONTROLLER_BUTTON_LEFTSTICK: return GAMEPAD_BUTTON_LEFT_THUMB;
        case SDL_CONTROLLER_BUTTON_RIGHTSTICK: return GAMEPAD_BUTTON_RIGHT_THUMB;
        case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return GAMEPAD_BUTTON_LEFT_TRIGGER_1;
        case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return GAMEPAD_BUTTON_RIGHT_TRIGGER_1;
        case SDL_CONTROLLER_BUTTON_DPAD_UP: return GAMEPAD_BUTTON_LEFT_FACE_UP;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return GAMEPAD_BUTTON_LEFT_FACE_DOWN;
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return GAMEPAD_BUTTON_LEFT_FACE_LEFT;
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return GAMEPAD_BUTTON_LEFT_FACE_RIGHT;
        default: return GAMEPAD_BUTTON_UNKNOWN;
    }
}

// raylib's axes run from -1 to 1, the triggers too: -1 let go, 1 pulled.
float raylib_axis(Uint8 axis, Sint16 value) {
    // A Sint16 reaches -32768, which would come out just below -1, hence the clamp.
    float v = std::max(-1.0f, static_cast<float>(value) / 32767.0f);
    bool trigger = axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
    // SDL's triggers run from 0 to 32767, so v goes from 0 to 1 and is stretched: let go gives -1,
    // half pulled about 0, fully pulled 1.
    return trigger ? v * 2.0f - 1.0f : v;
}

// Null for a pad that has no slot, so callers must test the result.
Gamepad* gamepad_of(SDL_JoystickID id) {
    for (Gamepad& pad : gamepads) {
        if (pad.controller && pad.id == id) return &pad;
    }
    return nullptr;
}

void plug_in(int device) {
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device);
    // A pad announced again keeps its slot and its state.
    if (gamepad_of(id)) return;
    Gamepad* slot =
        std::find_if(std::begin(gamepads), std::end(gamepads), [](const Gamepad& p) { return !p.controller; });
    // With every slot taken the pad is not opened, so there is no handle to close.
    if (slot == std::end(gamepads)) return;
    SDL_GameController* controller = SDL_GameControllerOpen(device);
    // The slot is written only after the open succeeds; a failure leaves it free for another pad.
    if (!controller) return;
    *slot = Gamepad{};
    slot->controller = controller;
    slot->id = id;
    const char* name = SDL_GameControllerName(controller);
    SDL_strlcpy(slot->name, name ? name : "gamepad", sizeof slot->name);
    // At rest, as raylib starts them: sticks centred, triggers let go.
    slot->axes[GAMEPAD_AXIS_LEFT_TRIGGER] = slot->axes[GAMEPAD_AXIS_RIGHT_TRIGGER] = -1.0f;
}

// The handle is closed before the slot is reset, as the reset drops the only pointer to it. The
// reset also lets go of buttons still held, for which no release need come.
void pull_out(SDL_JoystickID id) {
    Gamepad* pad = gamepad_of(id);
    if (!pad) return;
    SDL_GameControllerClose(pad->controller);
    *pad = Gamepad{};
}

void handle_gamepad_event(const SDL_Event& event) {
    switch (event.type) {
        // Here which is a device index, while in the removal event below it is an instance id.
        case SDL_CONTROLLERDEVICEADDED: plug_in(event.cdevice.which); break;
        case SDL_CONTROLLERDEVICEREMOVED: pull_out(event.cdevice.which); break;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
            if (Gamepad* pad = gamepad_of(event.cbutton.which)) {
                pad->buttons.went(raylib_button(event.cbutton.button), event.type == SDL_CONTROLLERBUTTONDOWN);
            }
            break;
        case SDL_CONTROLLERAXISMOTION:
            // The axis number is used as it is, since SDL and raylib order the six axes alike.
            if (Gamepad* pad = gamepad_of(event.caxis.which); pad && event.caxis.axis < GAMEPAD_AXIS_COUNT) {
                pad->axes[event.caxis.axis] = raylib_axis(event.caxis.axis, event.caxis.value);
            }
            break;
        default: break;
    }
}

void handle_event(const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT: core.should_close = true; break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) core.should_close = true;
            // Reached from inside poll_input, so the resized flag this sets lasts until the next
            // poll. It may also replace the renderer.
            if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                window_resized(event.window.data1, event.window.data2);
            break;
        case SDL_KEYDOWN:
            // The OS's key repeat is no new press.
            if (!event.key.repeat) keyboard.went(raylib_key(event.key.keysym.scancode), true);
            break;
        case SDL_KEYUP: keyboard.went(raylib_key(event.key.keysym.scancode), false); break;
        default: handle_gamepad_event(event); break;
    }
}

// The second triggers are axes to SDL; raylib also reads them as buttons,
// down once pulled a little way.
void sample_gamepads() {
    for (int i = 0; i < MAX_GAMEPADS; ++i) {
        Gamepad& pad = gamepads[i];
        // Worked out from the axis at each poll. As rest is -1 and a full pull is 1, passing 0.1
        // takes a little over 55 percent of the travel. The axes of an empty slot are 0, so its
        // triggers stay up.
        pad.buttons.went(GAMEPAD_BUTTON_LEFT_TRIGGER_2, pad.axes[GAMEPAD_AXIS_LEFT_TRIGGER] > GAMEPAD_AXIS_DRIFT);
        pad.buttons.went(GAMEPAD_BUTTON_RIGHT_TRIGGER_2, pad.axes[GAMEPAD_AXIS_RIGHT_TRIGGER] > GAMEPAD_AXIS_DRIFT);
        GamepadSample& sample = pads[i];
        sample.available = pad.controller != nullptr;
        SDL_memcpy(sample.name, pad.name, sizeof sample.name);
        sample.buttons.take(&pad.buttons);
        SDL_memcpy(sample.axes, pad.axes, sizeof sample.axes);
    }
}

}  // namespace

void poll_input() {
    // Cleared before the events are read, so a resize shows for one frame only.
    core.resized = false;
    SDL_Event event;
    while (SDL_PollEvent(&event)) handle_event(event);
    // Sampled once the queue is empty, so the next frame sees everything that came before it.
    keys.take(&keyboard);
    sample_gamepads();
    // Code 0 fails valid_key, which is how KEY_NULL turns the exit key off. The request to close
    // is not withdrawn by later polls.
    if (valid_key(core.exit_key) && keys.pressed[core.exit_key]) core.should_close = true;
}

// Called first by close_window, as the controllers have to be closed before SDL_Quit. Clearing
// levels and samples keeps a held key from carrying over into a window opened later.
void forget_input() {
    for (Gamepad& pad : gamepads) {
        if (pad.controller) SDL_GameControllerClose(pad.controller);
        pad = Gamepad{};
    }
    for (GamepadSample& sample : pads) sample = GamepadSample{};
    keyboard = Levels<KEY_COUNT>{};
    keys = Sample<KEY_COUNT>{};
}

}  // namespace platform

bool IsKeyDown(int key) {
    return platform::valid_key(key) && platform::keys.down[key];
}

bool IsKeyPressed(int key) {
    return platform::valid_key(key) && platform::keys.pressed[key];
}

// KEY_NULL leaves the game without an exit key.
void SetExitKey(int key) {
    platform::core.exit_key = key;
}

bool IsGamepadAvailable(int gamepad) {
    return platform::valid_pad(gamepad) && platform::pads[gamepad].available;
}

// Points into the frame's sample, so the text may change at the next poll; null when the slot is
// empty.
const char* GetGamepadName(int gamepad) {
    return IsGamepadAvailable(gamepad) ? platform::pads[gamepad].name : nullptr;
}

bool IsGamepadButtonPressed(int gamepad, int button) {
    return IsGamepadAvailable(gamepad) && button > 0 && button < platform::GAMEPAD_BUTTON_COUNT &&
           platform::pads[gamepad].buttons.pressed[button];
}

bool IsGamepadButtonDown(int gamepad, int button) {
    return IsGamepadAvailable(gamepad) && button > 0 && button < platform::GAMEPAD_BUTTON_COUNT &&
           platform::pads[gamepad].buttons.down[button];
}

// As raylib's, a stick's small drift off its centre reads as 0.
float GetGamepadAxisMovement(int gamepad, int axis) {
    if (!IsGamepadAvailable(gamepad) || axis < 0 || axis >= platform::GAMEPAD_AXIS_COUNT) return 0.0f;
    float value = platform::pads[gamepad].axes[axis];
    // Beyond the drift the value is passed on unscaled: 0.08 reads as 0, but 0.3 stays 0.3. A
    // trigger at rest still reads -1, as its distance from 0 is what counts.
    return SDL_fabsf(value) > platform::GAMEPAD_AXIS_DRIFT ? value : 0.0f;
}
