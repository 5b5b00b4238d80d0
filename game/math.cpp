#include "game/math.h"

#include <cmath>

namespace game {

std::size_t Vec2iHash::operator()(Vec2i v) const {
    // Multiply-xor mix of both halves; chunk positions cluster around the
    // player, so the low bits of a plain sum would collide.
    std::uint64_t h = static_cast<std::uint64_t>(v.x) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint64_t>(v.y) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h ^ (h >> 31));
}

Vec2 vec2i_to_vec2(Vec2i v) {
    return Vec2{static_cast<float>(v.x), static_cast<float>(v.y)};
}

std::int64_t floor_to_int32(float v) {
    float f = std::floor(v);
    if (std::isnan(f)) return 0;
    if (f <= -2147483648.0f) return INT32_MIN;
    if (f >= 2147483648.0f) return INT32_MAX;
    return static_cast<std::int32_t>(f);
}

Vec2i vec2_to_vec2i(Vec2 v) {
    return Vec2i{floor_to_int32(v.x), floor_to_int32(v.y)};
}

}  // namespace game
