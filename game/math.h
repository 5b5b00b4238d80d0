// Vectors and the conversions between integer and float positions.
#ifndef KESTREL_GAME_MATH_H
#define KESTREL_GAME_MATH_H

#include <cstddef>
#include <cstdint>

#include "game/values.h"

namespace game {

// Grid, chunk and local positions.
struct Vec2i {
    std::int64_t x;
    std::int64_t y;

    bool operator==(const Vec2i&) const = default;
};

struct Vec2iHash {
    std::size_t operator()(Vec2i v) const;
};

Vec2 vec2i_to_vec2(Vec2i v);
Vec2i vec2_to_vec2i(Vec2 v);

// floor(v) as a 32-bit integer, saturating where the floor lies outside the
// 32-bit range, widened to 64 bits. NaN gives 0.
std::int64_t floor_to_int32(float v);

// a / b rounded down, not toward zero, for a positive b: the chunk, block or
// tile that holds a negative position. Inline, so that a division by the
// chunk size in a tile's loop over its pixels is a shift.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

}  // namespace game

#endif
