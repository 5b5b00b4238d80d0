// What terrain.cpp and its AVX2 and AVX-512 code share: the constants of the
// noise and the entry points of the vector code. Nothing else includes this.
#ifndef KESTREL_GAME_TERRAIN_KERNEL_H
#define KESTREL_GAME_TERRAIN_KERNEL_H

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "game/terrain.h"

// The vector code is x86's; elsewhere (the browser's wasm) only the scalar
// path is built, which gives the same bits.
#if defined(__x86_64__) || defined(__i386__)
#define KESTREL_X86 1
#endif

namespace game {

// The AVX2 code behind noise_2d_many, noise_2d_grid and noise_2d_points.
// Call it only where the CPU has AVX2.
void noise_2d_many_avx2(std::size_t count, const std::int64_t* seeds, const double* xs, const double* ys,
                        float* values);
void noise_2d_grid_avx2(std::int64_t seed, const double* xs, std::size_t x_count, const double* ys, std::size_t y_count,
                        double frequency, float* values);
void noise_2d_points_avx2(std::int64_t seed, const double* xs, const double* ys, std::size_t count, double frequency,
                          float* values);

// The AVX-512 code behind the same three. Call it only where the CPU has
// AVX-512 F, DQ, BW and VL.
void noise_2d_many_avx512(std::size_t count, const std::int64_t* seeds, const double* xs, const double* ys,
                          float* values);
void noise_2d_grid_avx512(std::int64_t seed, const double* xs, std::size_t x_count, const double* ys,
                          std::size_t y_count, double frequency, float* values);
void noise_2d_points_avx512(std::int64_t seed, const double* xs, const double* ys, std::size_t count, double frequency,
                            float* values);

// Octaves at one frequency over one list of positions under several seeds,
// as the biome choice asks for three of its four: values[k][i] =
// noise_2d(seeds[k], {xs[i] * frequency, ys[i] * frequency}) for k below
// SHARED_CELL_SEEDS. A position's cell is found once for all of them.
inline constexpr std::size_t SHARED_CELL_SEEDS = 3;
void noise_2d_points_seeds_avx2(const std::int64_t* seeds, const double* xs, const double* ys, std::size_t count,
                                double frequency, float* const* values);
void noise_2d_points_seeds_avx512(const std::int64_t* seeds, const double* xs, const double* ys, std::size_t count,
                                  double frequency, float* const* values);

// Chunk generation, as tiles or as their kinds, and the biome of a row of
// chunks or of a list of them, as generate_chunk, generate_chunk_kinds,
// get_chunk_biomes and get_chunk_biomes_at give them, with everything but the
// noise in AVX2 lanes. The noise comes from the kernel of path, AVX2_NOISE or
// AVX512_NOISE.
void generate_chunk_lanes(NoisePath path, std::int64_t x, std::int64_t y, std::int64_t seed, Chunk* chunk);
std::int32_t generate_chunk_kinds_lanes(NoisePath path, std::int64_t x, std::int64_t y, std::int64_t seed,
                                        std::uint8_t kinds[CHUNK_SIZE][CHUNK_SIZE]);
void get_chunk_biomes_lanes(NoisePath path, std::int64_t x, std::int64_t y, std::size_t count, std::int64_t seed,
                            std::int32_t* ids);
void get_chunk_biomes_at_lanes(NoisePath path, const Vec2i* chunks, std::size_t count, std::int64_t seed,
                               std::int32_t* ids);

// The constants of noise_2d, shared by its scalar and its vector code. The world
// depends on every bit of them, so the floats are given by their bits.
inline constexpr std::uint64_t PRIME_X = 0x5205402B9270C86F;
inline constexpr std::uint64_t PRIME_Y = 0x598CD327003817B5;
inline constexpr std::uint64_t HASH_MULTIPLIER = 0x53A3F72DEEC546F5;

inline constexpr double SKEW_2D = 0.366025403784439;
static_assert(std::bit_cast<std::uint64_t>(SKEW_2D) == 0x3FD76CF5D0B0995B);

inline constexpr float UNSKEW_2D = std::bit_cast<float>(0xBE58658Cu);
inline constexpr float RSQUARED_2D = 0.5f;
inline constexpr float C1 = std::bit_cast<float>(0xC049E69Du);
inline constexpr float C2 = std::bit_cast<float>(0xBF2AAAABu);
inline constexpr float C3 = std::bit_cast<float>(0x3F13CD3Au);
inline constexpr float C4 = std::bit_cast<float>(0x3E58658Cu);
inline constexpr float C5 = std::bit_cast<float>(0xBF49E69Du);

// Only coordinates near the 64-bit limits skew beyond the int64 range, and
// there the noise need only be deterministic: a skewed coordinate is clamped
// to this range, NaN to its top.
inline constexpr double SKEWED_LOWEST = -0x1p63;
inline constexpr double SKEWED_HIGHEST = 0x1p63 - 1024;  // the largest double below 2^63

// Gradient k of 128 is (GRADIENTS_2D[2k], GRADIENTS_2D[2k + 1]), direction
// k mod 24 of the 24 at 7.5 + 15m degrees.
constexpr std::array<float, 256> make_gradients_2d() {
    // Three of the six magnitudes computed afresh from the cosine would miss
    // by one unit in the last place.
    constexpr float M1 = std::bit_cast<float>(0x4218D2DAu);
    constexpr float M2 = std::bit_cast<float>(0x42B87975u);
    constexpr float M3 = std::bit_cast<float>(0x4150804Du);
    constexpr float M4 = std::bit_cast<float>(0x42C5F72Au);
    constexpr float M5 = std::bit_cast<float>(0x42731B78u);
    constexpr float M6 = std::bit_cast<float>(0x429E696Cu);
    constexpr float DIRECTIONS[48] = {
        M1, M2,  M2, M1,  M2, -M1, M1, -M2, -M1, -M2, -M2, -M1, -M2, M1,  -M1, M2,  M3,  M4, M5,  M6, M6,  M5, M4,  M3,
        M4, -M3, M6, -M5, M5, -M6, M3, -M4, -M3, -M4, -M5, -M6, -M6, -M5, -M4, -M3, -M4, M3, -M6, M5, -M5, M6, -M3, M4,
    };
    std::array<float, 256> table{};
    for (int k = 0; k < 128; ++k) {
        table[2 * k] = DIRECTIONS[2 * (k % 24)];
        table[2 * k + 1] = DIRECTIONS[2 * (k % 24) + 1];
    }
    return table;
}

inline constexpr std::array<float, 256> GRADIENTS_2D = make_gradients_2d();

// A grid of noise a block of rows at a time, each row's coordinate times the
// frequency once for all columns: column(out, x, block, rows) fills the
// column's rows from the block. Both vector kernels share it; each calls it
// with a lambda of its own, so no code compiled for one instruction set is
// ever used by the other.
template <typename Column>
[[gnu::always_inline]] inline void noise_grid_in_blocks(const double* xs, std::size_t x_count, const double* ys,
                                                        std::size_t y_count, double frequency, float* values,
                                                        Column column) {
    constexpr std::size_t BLOCK = 64;
    for (std::size_t first = 0; first < y_count; first += BLOCK) {
        std::size_t rows = y_count - first < BLOCK ? y_count - first : BLOCK;
        double block[BLOCK];
        for (std::size_t j = 0; j < rows; ++j) block[j] = ys[first + j] * frequency;
        for (std::size_t i = 0; i < x_count; ++i) column(values + i * y_count + first, xs[i] * frequency, block, rows);
    }
}

}  // namespace game

#endif
