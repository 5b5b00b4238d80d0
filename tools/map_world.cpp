/*
 * Formats byte counts for people and folds bytes into a 64-bit hash, each step taking the previous
 * hash so calls can be chained.
 */
#include "map_world.h"

#include <cstdio>
#include <cstring>

namespace tools {

std::string format_size(std::uint64_t bytes) {
    constexpr const char* UNITS[] = {"bytes", "KB", "MB", "GB", "TB"};
    double size = static_cast<double>(bytes);
    int unit = 0;
    // Steps are of 1000, not 1024: 1500 gives "1.5 KB".
    while (size >= 1000 && unit < 4) {
        size /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", size, UNITS[unit]);
    return text;
}

std::uint64_t hash_word(std::uint64_t hash, std::uint64_t word) {
    hash ^= word * 0x9E3779B97F4A7C15ull;
    // Multiplication carries only upward, so the rotation brings high bits down.
    hash = (hash << 31 | hash >> 33) * 0xBF58476D1CE4E5B9ull;
    return hash ^ (hash >> 29);
}

std::uint64_t hash_bytes(const void* data, std::size_t size, std::uint64_t hash) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        hash = hash_word(hash, word);
    }
    // Starting from the size lets trailing zero bytes count: one gives 256, two give 131072.
    std::uint64_t rest = size;
    for (; i < size; ++i) rest = rest << 8 | bytes[i];
    return hash_word(hash, rest);
}

}  // namespace tools
