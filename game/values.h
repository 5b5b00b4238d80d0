// The world library's own value records: a colour and a float vector, laid
// out exactly as the window layer's Color and Vector2, so that the world
// never needs the window layer's header and the shell still hands these to
// it as they are. raylib_values.cpp checks the layouts wherever raylib.h is
// at hand, whichever raylib that is.
#ifndef KESTREL_GAME_VALUES_H
#define KESTREL_GAME_VALUES_H

namespace game {

// r, g, b, a. It becomes any record of the same four bytes by those names
// (the window layer's Color), so a tint reaches raylib unchanged.
struct Color {
    unsigned char r;
    unsigned char g;
    unsigned char b;
    unsigned char a;

    template <typename T>
    requires requires(T t) { t.r, t.g, t.b, t.a; } &&(sizeof(T) == 4) constexpr operator T() const {
        return T{r, g, b, a};
    }
};

// Pixel positions, and grid positions held as floats. It becomes any record
// of the same two floats named x and y (the window layer's Vector2).
struct Vec2 {
    float x;
    float y;

    template <typename T>
    requires requires(T t) { t.x, t.y; } &&(sizeof(T) == 8) constexpr operator T() const {
        return T{x, y};
    }
};

}  // namespace game

#endif
