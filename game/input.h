// One frame's input as a plain record: all the game's update reads of the
// keyboard and the window. The frame loop samples it once a frame, or a
// replay hands over one from its recording; nothing under the frame loop
// asks raylib for input.
#ifndef KESTREL_GAME_INPUT_H
#define KESTREL_GAME_INPUT_H

#include <cstdint>
#include <iterator>

#include "raylib.h"

namespace game {

// Read while held down: the steps.
inline constexpr int HELD_KEYS[] = {KEY_D, KEY_A, KEY_W, KEY_S};
// Read in the frame they go down: the actions and the modes.
inline constexpr int PRESSED_KEYS[] = {KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT, KEY_ONE, KEY_TWO, KEY_THREE};

inline constexpr std::uint8_t ALL_HELD = (1u << std::size(HELD_KEYS)) - 1;
inline constexpr std::uint8_t ALL_PRESSED = (1u << std::size(PRESSED_KEYS)) - 1;

struct FrameInput {
    std::uint8_t held = 0;     // bit i: HELD_KEYS[i] is down
    std::uint8_t pressed = 0;  // bit i: PRESSED_KEYS[i] went down since the last frame, however briefly
    bool resized = false;      // the window changed its size to width x height
    int width = 0;
    int height = 0;
    bool quit = false;     // the window was closed, Escape pressed, or the game asked to end
    float frame_time = 0;  // of the last frame, in seconds
};

// The key's bit among the keys; 0 for a key not among them.
template <std::size_t N>
constexpr std::uint8_t key_bit(const int (&keys)[N], int key) {
    for (std::size_t i = 0; i < N; ++i) {
        if (keys[i] == key) return static_cast<std::uint8_t>(1u << i);
    }
    return 0;
}

inline bool is_held(const FrameInput& input, int key) {
    return (input.held & key_bit(HELD_KEYS, key)) != 0;
}

inline bool was_pressed(const FrameInput& input, int key) {
    return (input.pressed & key_bit(PRESSED_KEYS, key)) != 0;
}

}  // namespace game

#endif
