// The platform layer's limits and waits in one place, each with its reason.
// Values raylib fixes are not ours to tune and stay beside the code that
// matches them: the key codes and the gamepad's counts (raylib.h, here), the texture format number
// (textures.cpp), and the 30 frames and the colour bands of the frame-rate
// counter (core.cpp, text.cpp).
#ifndef KESTREL_PLATFORM_CONFIG_H
#define KESTREL_PLATFORM_CONFIG_H

#include <cstddef>

namespace platform {

// Keys are kept by their raylib code, and every raylib key code is below this.
constexpr int KEY_COUNT = 512;

// raylib's: four gamepads, each with 18 button codes (0 is none) and 6 axes.
// An axis nearer its rest than the drift reads as at rest.
constexpr int MAX_GAMEPADS = 4;
constexpr int GAMEPAD_BUTTON_COUNT = 18;
constexpr int GAMEPAD_AXIS_COUNT = 6;
constexpr float GAMEPAD_AXIS_DRIFT = 0.1f;
// A gamepad's name is kept to this many bytes with its terminating zero.
constexpr int GAMEPAD_NAME_SIZE = 64;

// Cell copies for the software renderer: enough for the tiles of a world and
// the glyphs of a few colours of text.
constexpr std::size_t MAX_CELL_COPIES = 256;

// A cell copy's longest side in pixels, so that all the copies together take
// at most 16 MB.
constexpr int MAX_CELL_COPY_SIDE = 128;

// A source this many times the image's size is cut off there rather than
// drawn as thousands of repeats.
constexpr int MAX_REPEATS = 64;

// The frame wait sleeps until this close to its deadline and spins the rest,
// as SDL_Delay counts whole milliseconds and may oversleep.
constexpr int WAIT_SPIN_MS = 1;

// The highest rate the counter shows, so that frames of next to no time still
// give a figure that fits an int.
constexpr double MAX_SHOWN_FPS = 1e6;

}  // namespace platform

#endif
