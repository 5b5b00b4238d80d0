// noise_2d in AVX-512 lanes (F, DQ, BW and VL), sixteen samples at a time.
// Every lane does the scalar code's IEEE operations in the scalar code's
// order, so every result is the same to the bit. AVX-512 multiplies, shifts
// and converts 64-bit integers, so unlike the AVX2 kernel this one follows
// the scalar code's integer steps too, over the whole int64 range.
//
// Only this file is built with AVX-512, and never with FMA. Its code runs only
// where the CPU has all four parts, so it calls nothing inline that other
// files use too: the linker keeps one copy of such code, and it might be this
// file's.

// g++ 12 takes the intrinsics' deliberately undefined registers for
// uninitialised ones (fixed in g++ 13).
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#ifndef __clang__
#pragma GCC diagnostic pop
#endif

#include <cstddef>
#include <cstdint>

#include "game/simd/terrain_kernel.h"
#include "game/terrain.h"

namespace game {

namespace {

// Sixteen samples. The 64-bit seeds and coordinates come in two halves of
// eight, samples 0 to 7 and 8 to 15; the floats fill one register, lane i
// holding sample i.
struct Samples {
    __m512i seeds[2];
    __m512d xs[2];
    __m512d ys[2];
};

[[gnu::always_inline]] inline __m512i broadcast64(std::uint64_t v) {
    return _mm512_set1_epi64(static_cast<long long>(v));
}

// As the scalar code clamps: vminpd and vmaxpd return their second operand
// when either is NaN, just as v < HIGHEST ? v : HIGHEST does.
[[gnu::always_inline]] inline __m512d into_floor_range(__m512d v) {
    v = _mm512_min_pd(v, _mm512_set1_pd(SKEWED_HIGHEST));
    return _mm512_max_pd(v, _mm512_set1_pd(SKEWED_LOWEST));
}

// fast_floor of a clamped coordinate is its floor, a whole number within the
// int64 range, which the truncating conversion turns into the integer
// exactly. The position within the cell is the coordinate minus the floor
// converted back (exactly, and 0 as +0), rounded to float to nearest.
[[gnu::always_inline]] inline __m512i floor_of(__m512d v, __m256* within) {
    __m512i floor = _mm512_cvttpd_epi64(_mm512_roundscale_pd(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
    *within = _mm512_cvtpd_ps(_mm512_sub_pd(v, _mm512_cvtepi64_pd(floor)));
    return floor;
}

// Eight samples' cell: the hash bases of the base corner, xsbp = xsb *
// PRIME_X and ysbp = ysb * PRIME_Y (vpmullq keeps the low 64 bits, which is
// the wrapping product), and the position within the cell (xi, yi).
struct HalfCell {
    __m512i xsbp;
    __m512i ysbp;
    __m256 xi;
    __m256 yi;
};

[[gnu::always_inline]] inline HalfCell half_cell(__m512d x, __m512d y) {
    __m512d s = _mm512_mul_pd(_mm512_add_pd(x, y), _mm512_set1_pd(SKEW_2D));
    HalfCell cell;
    __m512i xsb = floor_of(into_floor_range(_mm512_add_pd(x, s)), &cell.xi);
    __m512i ysb = floor_of(into_floor_range(_mm512_add_pd(y, s)), &cell.yi);
    cell.xsbp = _mm512_mullo_epi64(xsb, broadcast64(PRIME_X));
    cell.ysbp = _mm512_mullo_epi64(ysb, broadcast64(PRIME_Y));
    return cell;
}

// grad_2d's hash h = v * HASH_MULTIPLIER, and then h ^ (h >> 58) with the
// shift arithmetic (vpsraq), as in the scalar code.
[[gnu::always_inline]] inline __m512i gradient_hash(__m512i v) {
    __m512i h = _mm512_mullo_epi64(v, broadcast64(HASH_MULTIPLIER));
    return _mm512_xor_si512(h, _mm512_srai_epi64(h, 58));
}

// The low 32 bits of the 64-bit lanes of both halves, sixteen lanes in sample
// order. vpermt2d reads index i below 16 from the first register and 16 + i
// from lane i of the second, so the low half of 64-bit lane i of the pair is
// lane 2i.
[[gnu::always_inline]] inline __m512i low_halves(__m512i first, __m512i second) {
    __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    return _mm512_permutex2var_epi32(first, even, second);
}

[[gnu::always_inline]] inline __m512 combine(__m256 first, __m256 second) {
    return _mm512_insertf32x8(_mm512_castps256_ps512(first), second, 1);
}

// What of eight samples' corner hashes does not depend on the seed: the
// base corner's part of the hash argument, xsbp ^ ysbp, and what the second
// and the third corner change in it, from dx = xsbp ^ (xsbp + PRIME_X) and
// dy = ysbp ^ (ysbp + PRIME_Y). Bit i of above is sample i.
struct HalfShape {
    __m512i base;
    __m512i second;
    __m512i third;
};

[[gnu::always_inline]] inline HalfShape half_shape(const HalfCell& cell, __mmask8 above) {
    __m512i dx = _mm512_xor_si512(cell.xsbp, _mm512_add_epi64(cell.xsbp, broadcast64(PRIME_X)));
    __m512i dy = _mm512_xor_si512(cell.ysbp, _mm512_add_epi64(cell.ysbp, broadcast64(PRIME_Y)));
    // vpblendmq takes the second register where the mask bit is set.
    return {_mm512_xor_si512(cell.xsbp, cell.ysbp), _mm512_xor_si512(dx, dy), _mm512_mask_blend_epi64(above, dx, dy)};
}

// The hashes of eight samples' three corners under their seeds.
struct HalfHashes {
    __m512i hash0;
    __m512i hash1;
    __m512i hash2;
};

[[gnu::always_inline]] inline HalfHashes half_hashes(const HalfShape& shape, __m512i seed) {
    __m512i base = _mm512_xor_si512(seed, shape.base);
    return {gradient_hash(base), gradient_hash(_mm512_xor_si512(base, shape.second)),
            gradient_hash(_mm512_xor_si512(base, shape.third))};
}

// What of sixteen samples' corners does not depend on the seed: their
// position in the cell, and each half's hash shape.
struct Cells {
    __m512 t;
    __m512 dx0;
    __m512 dy0;
    HalfShape first;
    HalfShape second;
};

[[gnu::always_inline]] inline Cells cells_of(const Samples& samples) {
    HalfCell first = half_cell(samples.xs[0], samples.ys[0]);
    HalfCell second = half_cell(samples.xs[1], samples.ys[1]);
    __m512 xi = combine(first.xi, second.xi);
    __m512 yi = combine(first.yi, second.yi);
    Cells cells;
    cells.t = _mm512_mul_ps(_mm512_add_ps(xi, yi), _mm512_set1_ps(UNSKEW_2D));
    cells.dx0 = _mm512_add_ps(xi, cells.t);
    cells.dy0 = _mm512_add_ps(yi, cells.t);
    // Above the diagonal the third corner is (0, 1), elsewhere (1, 0). The
    // mask's low byte is the first half's.
    __mmask16 above = _mm512_cmp_ps_mask(cells.dy0, cells.dx0, _CMP_GT_OQ);
    cells.first = half_shape(first, static_cast<__mmask8>(above));
    cells.second = half_shape(second, static_cast<__mmask8>(above >> 8));
    return cells;
}

// The hashes of sixteen samples' three corners under one seed: the integer
// part of the work.
struct Hashes {
    __m512i hash0;
    __m512i hash1;
    __m512i hash2;
};

[[gnu::always_inline]] inline Hashes hashes_of(const Cells& cells, __m512i first_seeds, __m512i second_seeds) {
    HalfHashes a = half_hashes(cells.first, first_seeds);
    HalfHashes b = half_hashes(cells.second, second_seeds);
    return {low_halves(a.hash0, b.hash0), low_halves(a.hash1, b.hash1), low_halves(a.hash2, b.hash2)};
}

// Direction d of the 24 as two tables of 32 entries, the last 8 unused, for
// the two-source permutes.
constexpr float direction_entry(int d, int component) {
    return d < 24 ? GRADIENTS_2D[2 * d + component] : 0.0f;
}

// clang-format off
template <int component>
constexpr float DIRECTIONS[32] = {
    direction_entry(0, component),  direction_entry(1, component),  direction_entry(2, component),
    direction_entry(3, component),  direction_entry(4, component),  direction_entry(5, component),
    direction_entry(6, component),  direction_entry(7, component),  direction_entry(8, component),
    direction_entry(9, component),  direction_entry(10, component), direction_entry(11, component),
    direction_entry(12, component), direction_entry(13, component), direction_entry(14, component),
    direction_entry(15, component), direction_entry(16, component), direction_entry(17, component),
    direction_entry(18, component), direction_entry(19, component), direction_entry(20, component),
    direction_entry(21, component), direction_entry(22, component), direction_entry(23, component),
    0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
};
// clang-format on

// 8 (a mod 3) for a from 0 to 15, once in each 128-bit quarter of a register.
constexpr char row_start(int a) {
    return static_cast<char>(8 * (a % 3));
}

[[gnu::always_inline]] inline __m512i row_starts() {
    return _mm512_broadcast_i32x4(_mm_setr_epi8(row_start(0), row_start(1), row_start(2), row_start(3), row_start(4),
                                                row_start(5), row_start(6), row_start(7), row_start(8), row_start(9),
                                                row_start(10), row_start(11), row_start(12), row_start(13),
                                                row_start(14), row_start(15)));
}

// The gradient of a hash, dotted with (dx, dy): both products rounded, then
// the sum. The gradient index is hash bits 1 to 7, k = 8a + b, and gradient k
// is direction k mod 24 = 8 (a mod 3) + b. The byte shuffle looks 8 (a mod 3)
// up: a is in the low byte of each lane and the other bytes are 0, which look
// up 0. vpermt2ps reads the direction's 5 low bits.
[[gnu::always_inline]] inline __m512 grad(__m512i hash, __m512 dx, __m512 dy) {
    __m512i a = _mm512_and_si512(_mm512_srli_epi32(hash, 4), _mm512_set1_epi32(15));
    __m512i b = _mm512_and_si512(_mm512_srli_epi32(hash, 1), _mm512_set1_epi32(7));
    __m512i direction = _mm512_or_si512(_mm512_shuffle_epi8(row_starts(), a), b);
    __m512 gx = _mm512_permutex2var_ps(_mm512_loadu_ps(DIRECTIONS<0>), direction, _mm512_loadu_ps(DIRECTIONS<0> + 16));
    __m512 gy = _mm512_permutex2var_ps(_mm512_loadu_ps(DIRECTIONS<1>), direction, _mm512_loadu_ps(DIRECTIONS<1> + 16));
    return _mm512_add_ps(_mm512_mul_ps(gx, dx), _mm512_mul_ps(gy, dy));
}

[[gnu::always_inline]] inline __m512 fourth_power(__m512 a) {
    __m512 square = _mm512_mul_ps(a, a);
    return _mm512_mul_ps(square, square);
}

// (RSQUARED_2D - dx * dx) - dy * dy
[[gnu::always_inline]] inline __m512 falloff(__m512 dx, __m512 dy) {
    return _mm512_sub_ps(_mm512_sub_ps(_mm512_set1_ps(RSQUARED_2D), _mm512_mul_ps(dx, dx)), _mm512_mul_ps(dy, dy));
}

// a > 0, false for NaN.
[[gnu::always_inline]] inline __mmask16 in_reach(__m512 a) {
    return _mm512_cmp_ps_mask(a, _mm512_setzero_ps(), _CMP_GT_OQ);
}

// Each corner's offset and falloff, which do not depend on the seed either.
struct Falloffs {
    __m512 dx[3];
    __m512 dy[3];
    __m512 a[3];
};

[[gnu::always_inline]] inline Falloffs falloffs_of(__m512 t, __m512 dx0, __m512 dy0) {
    Falloffs f;
    f.dx[0] = dx0;
    f.dy[0] = dy0;
    f.a[0] = falloff(dx0, dy0);
    f.a[1] = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(C1), t), _mm512_set1_ps(C2)), f.a[0]);
    f.dx[1] = _mm512_sub_ps(dx0, _mm512_set1_ps(C3));
    f.dy[1] = _mm512_sub_ps(dy0, _mm512_set1_ps(C3));
    // vblendmps takes the second register where the mask bit is set.
    __mmask16 above = _mm512_cmp_ps_mask(dy0, dx0, _CMP_GT_OQ);
    f.dx[2] = _mm512_add_ps(dx0, _mm512_mask_blend_ps(above, _mm512_set1_ps(C5), _mm512_set1_ps(C4)));
    f.dy[2] = _mm512_add_ps(dy0, _mm512_mask_blend_ps(above, _mm512_set1_ps(C4), _mm512_set1_ps(C5)));
    f.a[2] = falloff(f.dx[2], f.dy[2]);
    return f;
}

// The sum of the corners' terms: the float part of the work. The first
// term is +0 out of reach, as the scalar code's mask gives, and the others
// are added only in reach, which leaves the sum as adding -0 would.
[[gnu::always_inline]] inline __m512 noise_of(const Falloffs& f, const Hashes& hashes) {
    __m512 value = _mm512_maskz_mul_ps(in_reach(f.a[0]), fourth_power(f.a[0]), grad(hashes.hash0, f.dx[0], f.dy[0]));
    __m512 term1 = _mm512_mul_ps(fourth_power(f.a[1]), grad(hashes.hash1, f.dx[1], f.dy[1]));
    value = _mm512_mask_add_ps(value, in_reach(f.a[1]), value, term1);
    __m512 term2 = _mm512_mul_ps(fourth_power(f.a[2]), grad(hashes.hash2, f.dx[2], f.dy[2]));
    return _mm512_mask_add_ps(value, in_reach(f.a[2]), value, term2);
}

// Sixteen samples' position in their cell, and the hashes of their three
// corners: what one group keeps while the next group's integer part runs.
struct Corners {
    __m512 t;
    __m512 dx0;
    __m512 dy0;
    Hashes hashes;
};

[[gnu::always_inline]] inline Corners corners_of(const Samples& samples) {
    Cells cells = cells_of(samples);
    return {cells.t, cells.dx0, cells.dy0, hashes_of(cells, samples.seeds[0], samples.seeds[1])};
}

[[gnu::always_inline]] inline __m512 noise_of(const Corners& corners) {
    return noise_of(falloffs_of(corners.t, corners.dx0, corners.dy0), corners.hashes);
}

// Of the next sixteen samples, the mask of those below count in half h.
// Masked loads read zeros elsewhere and never fault there, and masked stores
// leave the rest alone.
[[gnu::always_inline]] inline __mmask8 half_lanes(std::size_t count, int h) {
    std::size_t n = count < 8 * static_cast<std::size_t>(h) ? 0 : count - 8 * static_cast<std::size_t>(h);
    return static_cast<__mmask8>(n >= 8 ? 0xFF : (1u << n) - 1);
}

[[gnu::always_inline]] inline __mmask16 lanes_below(std::size_t count) {
    return static_cast<__mmask16>(count >= 16 ? 0xFFFF : (1u << count) - 1);
}

[[gnu::always_inline]] inline __m512d load(std::size_t count, const double* v, int h) {
    return _mm512_maskz_loadu_pd(half_lanes(count, h), v + 8 * h);
}

[[gnu::always_inline]] inline __m512i load(std::size_t count, const std::int64_t* v, int h) {
    return _mm512_maskz_loadu_epi64(half_lanes(count, h), v + 8 * h);
}

[[gnu::always_inline]] inline Samples load(std::size_t count, const std::int64_t* seeds, const double* xs,
                                           const double* ys) {
    Samples s;
    for (int h = 0; h < 2; ++h) {
        s.seeds[h] = load(count, seeds, h);
        s.xs[h] = load(count, xs, h);
        s.ys[h] = load(count, ys, h);
    }
    return s;
}

// Sixteen positions times the frequency, under one seed.
[[gnu::always_inline]] inline Samples load_points(std::size_t count, __m512i seed, const double* xs, const double* ys,
                                                  double frequency) {
    Samples s;
    for (int h = 0; h < 2; ++h) {
        s.seeds[h] = seed;
        s.xs[h] = _mm512_mul_pd(load(count, xs, h), _mm512_set1_pd(frequency));
        s.ys[h] = _mm512_mul_pd(load(count, ys, h), _mm512_set1_pd(frequency));
    }
    return s;
}

// Sixteen samples of a grid column, x and ys already times the frequency.
[[gnu::always_inline]] inline Samples load_grid_column(std::size_t count, __m512i seed, double x, const double* ys) {
    Samples s;
    for (int h = 0; h < 2; ++h) {
        s.seeds[h] = seed;
        s.xs[h] = _mm512_set1_pd(x);
        s.ys[h] = load(count, ys, h);
    }
    return s;
}

// Thirty-two samples at a time where there are so many, the integer part of
// both groups of sixteen first: one group alone is a long chain of dependent
// steps that leaves the CPU waiting, and the other fills the wait. load(i, n)
// reads the group from sample i, of which n are left.
template <typename Load>
[[gnu::always_inline]] inline void noise_batch(std::size_t count, float* values, Load load) {
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        Corners first = corners_of(load(i, 16));
        Corners second = corners_of(load(i + 16, 16));
        _mm512_storeu_ps(values + i, noise_of(first));
        _mm512_storeu_ps(values + i + 16, noise_of(second));
    }
    for (; i < count; i += 16) {
        std::size_t n = count - i < 16 ? count - i : 16;
        _mm512_mask_storeu_ps(values + i, lanes_below(n), noise_of(corners_of(load(i, n))));
    }
}

}  // namespace

// A position's cell, its corners' offsets and their falloffs are the same
// under every seed: they are found once, and only the hashes, the gradients
// and the sum are done for each seed.
void noise_2d_points_seeds_avx512(const std::int64_t* seeds, const double* xs, const double* ys, std::size_t count,
                                  double frequency, float* const* values) {
    __m512i wide_seeds[SHARED_CELL_SEEDS];
    for (std::size_t k = 0; k < SHARED_CELL_SEEDS; ++k)
        wide_seeds[k] = broadcast64(static_cast<std::uint64_t>(seeds[k]));
    for (std::size_t i = 0; i < count; i += 16) {
        std::size_t n = count - i < 16 ? count - i : 16;
        Cells cells = cells_of(load_points(n, wide_seeds[0], xs + i, ys + i, frequency));
        Falloffs falloffs = falloffs_of(cells.t, cells.dx0, cells.dy0);
        for (std::size_t k = 0; k < SHARED_CELL_SEEDS; ++k)
            _mm512_mask_storeu_ps(values[k] + i, lanes_below(n),
                                  noise_of(falloffs, hashes_of(cells, wide_seeds[k], wide_seeds[k])));
    }
}

void noise_2d_many_avx512(std::size_t count, const std::int64_t* seeds, const double* xs, const double* ys,
                          float* values) {
    noise_batch(count, values, [&](std::size_t i, std::size_t n) { return load(n, seeds + i, xs + i, ys + i); });
}

void noise_2d_grid_avx512(std::int64_t seed, const double* xs, std::size_t x_count, const double* ys,
                          std::size_t y_count, double frequency, float* values) {
    __m512i seeds = broadcast64(static_cast<std::uint64_t>(seed));
    noise_grid_in_blocks(
        xs, x_count, ys, y_count, frequency, values, [&](float* out, double x, const double* block, std::size_t rows) {
            noise_batch(rows, out,
                        [&](std::size_t j, std::size_t n) { return load_grid_column(n, seeds, x, block + j); });
        });
}

void noise_2d_points_avx512(std::int64_t seed, const double* xs, const double* ys, std::size_t count, double frequency,
                            float* values) {
    __m512i seeds = broadcast64(static_cast<std::uint64_t>(seed));
    noise_batch(count, values,
                [&](std::size_t i, std::size_t n) { return load_points(n, seeds, xs + i, ys + i, frequency); });
}

}  // namespace game
