// The keyboard and the window's events, polled once a frame at the end of
// EndDrawing. A key pressed and released between two polls still counts as
// pressed in the next frame: a quick tap is never lost.
#include <SDL.h>

#include "config.h"
#include "internal.h"

namespace platform {

namespace {

// A key's level follows the events; went_down remembers a press until the
// next sample, so a tap shorter than a frame is still seen.
struct Keyboard {
    bool held[KEY_COUNT] = {};
    bool went_down[KEY_COUNT] = {};
};

Keyboard keyboard;

// The sample the frame reads.
bool down[KEY_COUNT] = {};
bool pressed[KEY_COUNT] = {};

bool valid_key(int key) {
    return key > 0 && key < KEY_COUNT;
}

void key_went_down(int key) {
    if (!valid_key(key)) return;
    if (!keyboard.held[key]) keyboard.went_down[key] = true;
    keyboard.held[key] = true;
}

void key_went_up(int key) {
    if (valid_key(key)) keyboard.held[key] = false;
}

// Keys by position, as raylib reads them, so W A S D stay put on any layout.
int raylib_key(SDL_Scancode code) {
    if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z) return KEY_A + (code - SDL_SCANCODE_A);
    if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_9) return KEY_ONE + (code - SDL_SCANCODE_1);
    switch (code) {
        case SDL_SCANCODE_0: return '0';
        case SDL_SCANCODE_ESCAPE: return KEY_ESCAPE;
        case SDL_SCANCODE_RIGHT: return KEY_RIGHT;
        case SDL_SCANCODE_LEFT: return KEY_LEFT;
        case SDL_SCANCODE_DOWN: return KEY_DOWN;
        case SDL_SCANCODE_UP: return KEY_UP;
        default: return 0;
    }
}

void handle_event(const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT: core.should_close = true; break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) core.should_close = true;
            if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                window_resized(event.window.data1, event.window.data2);
            break;
        case SDL_KEYDOWN:
            // The OS's key repeat is no new press.
            if (!event.key.repeat) key_went_down(raylib_key(event.key.keysym.scancode));
            break;
        case SDL_KEYUP: key_went_up(raylib_key(event.key.keysym.scancode)); break;
        default: break;
    }
}

void sample_keys() {
    for (int key = 0; key < KEY_COUNT; ++key) {
        down[key] = keyboard.held[key] || keyboard.went_down[key];
        pressed[key] = keyboard.went_down[key];
        keyboard.went_down[key] = false;
    }
    if (pressed[KEY_ESCAPE]) core.should_close = true;
}

}  // namespace

void poll_input() {
    core.resized = false;
    SDL_Event event;
    while (SDL_PollEvent(&event)) handle_event(event);
    sample_keys();
}

void forget_keys() {
    keyboard = Keyboard{};
    for (int key = 0; key < KEY_COUNT; ++key) down[key] = pressed[key] = false;
}

}  // namespace platform

bool IsKeyDown(int key) {
    return platform::valid_key(key) && platform::down[key];
}

bool IsKeyPressed(int key) {
    return platform::valid_key(key) && platform::pressed[key];
}
