// A key pressed or let go as the operating system delivers it: an SDL event
// that the layer polls at the end of the frame being drawn. The tests and the
// walk's recorder press keys this way, so the layer's own input runs.
#ifndef KESTREL_TESTS_SDL_KEYS_H
#define KESTREL_TESTS_SDL_KEYS_H

#include <SDL.h>

#include "raylib.h"

namespace sdl_keys {

inline SDL_Scancode scancode(int key) {
    if (key >= KEY_A && key <= KEY_A + 25) return static_cast<SDL_Scancode>(SDL_SCANCODE_A + (key - KEY_A));
    if (key >= KEY_ONE && key <= KEY_ONE + 8) return static_cast<SDL_Scancode>(SDL_SCANCODE_1 + (key - KEY_ONE));
    switch (key) {
        case KEY_ESCAPE: return SDL_SCANCODE_ESCAPE;
        case KEY_RIGHT: return SDL_SCANCODE_RIGHT;
        case KEY_LEFT: return SDL_SCANCODE_LEFT;
        case KEY_DOWN: return SDL_SCANCODE_DOWN;
        case KEY_UP: return SDL_SCANCODE_UP;
        default: return SDL_SCANCODE_UNKNOWN;
    }
}

inline void push_key(int key, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = scancode(key);
    SDL_PushEvent(&event);
}

}  // namespace sdl_keys

#endif
