// noise_2d in AVX2 lanes, eight samples at a time, and the rest of chunk
// generation in lanes too. Every lane does the scalar code's IEEE operations
// in the scalar code's order, so every result is the same to the bit; only
// the integer steps are done differently.
//
// Only this file is built with -mavx2, and never with FMA. Its code runs only
// where the CPU has AVX2, so it calls nothing inline that other files use too:
// the linker keeps one copy of such code, and it might be this file's.
#include <immintrin.h>
#include <math.h>

#include <cstddef>
#include <cstdint>

#include "terrain.h"
#include "terrain_kernel.h"

namespace game {

namespace {

// Lane i of every register holds sample i. The 64-bit integers are held as
// their low and high 32 bits, eight lanes each.

[[gnu::always_inline]] inline __m256i broadcast32(std::uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }

constexpr std::uint32_t low_half(std::uint64_t v) { return static_cast<std::uint32_t>(v); }
constexpr std::uint32_t high_half(std::uint64_t v) { return static_cast<std::uint32_t>(v >> 32); }

// Eight 64-bit values.
struct Wide {
    __m256i low;
    __m256i high;
};

[[gnu::always_inline]] inline Wide broadcast_wide(std::uint64_t v) { return {broadcast32(low_half(v)), broadcast32(high_half(v))}; }

// Four 64-bit values from each of two registers, in lane order.
[[gnu::always_inline]] inline Wide wide_of(__m256i first, __m256i second) {
    __m256 a = _mm256_castsi256_ps(first);
    __m256 b = _mm256_castsi256_ps(second);
    // The shuffles work within 128-bit halves, giving the order 0, 1, 4, 5,
    // 2, 3, 6, 7; the permutes put it right.
    __m256i low = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    __m256i high = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    return {_mm256_permute4x64_epi64(low, _MM_SHUFFLE(3, 1, 2, 0)), _mm256_permute4x64_epi64(high, _MM_SHUFFLE(3, 1, 2, 0))};
}

[[gnu::always_inline]] inline Wide wide_xor(Wide a, Wide b) {
    return {_mm256_xor_si256(a.low, b.low), _mm256_xor_si256(a.high, b.high)};
}

// a + b modulo 2^64. The low halves carry where their sum wraps below b's low
// half; AVX2 compares only signed, so both sides are offset by 2^31.
[[gnu::always_inline]] inline Wide wide_add(Wide a, std::uint64_t b) {
    __m256i low = _mm256_add_epi32(a.low, broadcast32(low_half(b)));
    __m256i carry =
        _mm256_cmpgt_epi32(broadcast32(low_half(b) ^ 0x80000000u), _mm256_xor_si256(low, broadcast32(0x80000000u)));
    return {low, _mm256_sub_epi32(_mm256_add_epi32(a.high, broadcast32(high_half(b))), carry)};
}

[[gnu::always_inline]] inline __m256i select(__m256 mask, __m256i if_false, __m256i if_true) {
    return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(if_false), _mm256_castsi256_ps(if_true), mask));
}

[[gnu::always_inline]] inline Wide select(__m256 mask, Wide if_false, Wide if_true) {
    return {select(mask, if_false.low, if_true.low), select(mask, if_false.high, if_true.high)};
}

// The 32 x 32-bit products of the multiplies below come as 64-bit results
// in the even and the odd lanes; these are their low and high halves in lane
// order.
[[gnu::always_inline]] inline __m256i low_halves(__m256i even, __m256i odd) {
    return _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
}

[[gnu::always_inline]] inline __m256i high_halves(__m256i even, __m256i odd) {
    return _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
}

// v * c modulo 2^64 for a signed 32-bit v in each lane, in three partial
// products. With c = 2^32 ch + cl and cl read as a signed number (cl - 2^32
// when its top bit is set), v * c = v * cl + 2^32 v (ch + that top bit).
[[gnu::always_inline]] inline Wide multiply_signed(__m256i v, std::uint64_t c) {
    __m256i cl = broadcast32(low_half(c));
    __m256i even = _mm256_mul_epi32(v, cl);
    __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(v, 32), cl);
    __m256i cross = _mm256_mullo_epi32(v, broadcast32(high_half(c) + (low_half(c) >> 31)));
    return {low_halves(even, odd), _mm256_add_epi32(high_halves(even, odd), cross)};
}

// grad_2d's hash h = v * HASH_MULTIPLIER, and then h ^ (h >> 58) with the
// shift arithmetic. Of that only bits 1 to 7 are used, the gradient index,
// which come from bits 1 to 7 of h and bits 59 to 63 of h with its sign.
// So the low half of h is needed to 16 bits only, and the high half is the
// high half of the product of the low halves plus the low halves of the two
// cross products; the product of the high halves lies above 2^64. AVX2 has
// no 64-bit arithmetic shift, but the high half shifted arithmetically by
// 26 gives the low 32 bits of h >> 58.
[[gnu::always_inline]] inline __m256i gradient_hash(Wide v) {
    __m256i ml = broadcast32(low_half(HASH_MULTIPLIER));
    __m256i even = _mm256_mul_epu32(v.low, ml);
    __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(v.low, 32), ml);
    __m256i cross = _mm256_add_epi32(_mm256_mullo_epi32(v.low, broadcast32(high_half(HASH_MULTIPLIER))),
                                     _mm256_mullo_epi32(v.high, ml));
    __m256i high = _mm256_add_epi32(high_halves(even, odd), cross);
    __m256i low = _mm256_mullo_epi16(v.low, ml);
    return _mm256_xor_si256(low, _mm256_srai_epi32(high, 26));
}

// The gradient of a hash. Gradient k = 8a + b of the 128 is direction k mod 24,
// which is direction b of the eight in row a mod 3 of three. Rows 0 and 1 are
// held in registers and picked from by b; row 2 is row 1 negated.
constexpr float row_entry(int row, int b, int component) { return GRADIENTS_2D[2 * (8 * row + b) + component]; }

constexpr float ROWS[2][2][8] = {
    {{row_entry(0, 0, 0), row_entry(0, 1, 0), row_entry(0, 2, 0), row_entry(0, 3, 0), row_entry(0, 4, 0),
      row_entry(0, 5, 0), row_entry(0, 6, 0), row_entry(0, 7, 0)},
     {row_entry(0, 0, 1), row_entry(0, 1, 1), row_entry(0, 2, 1), row_entry(0, 3, 1), row_entry(0, 4, 1),
      row_entry(0, 5, 1), row_entry(0, 6, 1), row_entry(0, 7, 1)}},
    {{row_entry(1, 0, 0), row_entry(1, 1, 0), row_entry(1, 2, 0), row_entry(1, 3, 0), row_entry(1, 4, 0),
      row_entry(1, 5, 0), row_entry(1, 6, 0), row_entry(1, 7, 0)},
     {row_entry(1, 0, 1), row_entry(1, 1, 1), row_entry(1, 2, 1), row_entry(1, 3, 1), row_entry(1, 4, 1),
      row_entry(1, 5, 1), row_entry(1, 6, 1), row_entry(1, 7, 1)}},
};

constexpr bool row_two_is_row_one_negated() {
    for (int b = 0; b < 8; ++b)
        for (int component = 0; component < 2; ++component)
            if (row_entry(2, b, component) != -row_entry(1, b, component)) return false;
    return true;
}
static_assert(row_two_is_row_one_negated());

// For each a from 0 to 15, whether row a mod 3 is 1 or 2, in bit 7 of a
// byte, and whether it is 2, in bit 6; once for each 128-bit half of a
// register.
constexpr char row_byte(int a) { return static_cast<char>((a % 3 != 0 ? 0x80 : 0) | (a % 3 == 2 ? 0x40 : 0)); }

// gradient dotted with (dx, dy): both products rounded, then the sum.
[[gnu::always_inline]] inline __m256 grad(__m256i hash, __m256 dx, __m256 dy) {
    // k is hash bits 1 to 7; the permutes read b from its low 3 bits. The byte
    // shuffle looks a, hash bits 4 to 7, up into the top byte of each lane and
    // gives 0 in the others. Its bit 7 there is the sign bit of the lane,
    // which blendv reads, and its bit 6 shifted into the sign bit is a sign
    // to flip.
    __m256i k = _mm256_srli_epi32(hash, 1);
    __m256i a = _mm256_and_si256(_mm256_slli_epi32(hash, 20), _mm256_set1_epi32(0x0F000000));
    __m256i rows = _mm256_shuffle_epi8(
        _mm256_setr_epi8(row_byte(0), row_byte(1), row_byte(2), row_byte(3), row_byte(4), row_byte(5), row_byte(6),
                         row_byte(7), row_byte(8), row_byte(9), row_byte(10), row_byte(11), row_byte(12),
                         row_byte(13), row_byte(14), row_byte(15), row_byte(0), row_byte(1), row_byte(2),
                         row_byte(3), row_byte(4), row_byte(5), row_byte(6), row_byte(7), row_byte(8), row_byte(9),
                         row_byte(10), row_byte(11), row_byte(12), row_byte(13), row_byte(14), row_byte(15)),
        a);
    __m256 later_row = _mm256_castsi256_ps(rows);
    __m256 negate = _mm256_castsi256_ps(_mm256_slli_epi32(rows, 1));
    __m256 gx = _mm256_blendv_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(ROWS[0][0]), k),
                                 _mm256_permutevar8x32_ps(_mm256_loadu_ps(ROWS[1][0]), k), later_row);
    __m256 gy = _mm256_blendv_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(ROWS[0][1]), k),
                                 _mm256_permutevar8x32_ps(_mm256_loadu_ps(ROWS[1][1]), k), later_row);
    gx = _mm256_xor_ps(gx, negate);
    gy = _mm256_xor_ps(gy, negate);
    return _mm256_add_ps(_mm256_mul_ps(gx, dx), _mm256_mul_ps(gy, dy));
}

[[gnu::always_inline]] inline __m256 fourth_power(__m256 a) {
    __m256 square = _mm256_mul_ps(a, a);
    return _mm256_mul_ps(square, square);
}

// (RSQUARED_2D - dx * dx) - dy * dy
[[gnu::always_inline]] inline __m256 falloff(__m256 dx, __m256 dy) {
    return _mm256_sub_ps(_mm256_sub_ps(_mm256_set1_ps(RSQUARED_2D), _mm256_mul_ps(dx, dx)), _mm256_mul_ps(dy, dy));
}

[[gnu::always_inline]] inline __m256 in_reach(__m256 a) {
    return _mm256_cmp_ps(a, _mm256_setzero_ps(), _CMP_GT_OQ);
}

// A corner's term where it is in reach, -0 elsewhere, as in the scalar code.
[[gnu::always_inline]] inline __m256 term_in_reach(__m256 a, __m256 term) {
    return _mm256_blendv_ps(_mm256_set1_ps(-0.0f), term, in_reach(a));
}

// Eight samples: the seeds, and the coordinates as two halves of four.
struct Samples {
    Wide seed;
    __m256d xs[2];
    __m256d ys[2];
};

// Eight samples' cell: the hash bases of the base corner, xsbp = xsb *
// PRIME_X and ysbp = ysb * PRIME_Y, and the position within the cell (xi,
// yi).
struct Cell {
    Wide xsbp;
    Wide ysbp;
    __m256 xi;
    __m256 yi;
};

// Four samples' skewed coordinates: the floors as 32-bit integers, and the
// positions within the cells. A floor outside the 32-bit range comes out as
// its lowest value, INT32_MIN.
struct Floors {
    __m128i xsb;
    __m128i ysb;
    __m128 xi;
    __m128 yi;
};

[[gnu::always_inline]] inline __m128 within_cell(__m256d v, __m256d floor) {
    // Adding +0 turns a floor of -0 into the +0 that the scalar code gets
    // from the integer 0.
    return _mm256_cvtpd_ps(_mm256_sub_pd(v, _mm256_add_pd(floor, _mm256_setzero_pd())));
}

[[gnu::always_inline]] inline Floors floors_of(__m256d x, __m256d y) {
    __m256d s = _mm256_mul_pd(_mm256_add_pd(x, y), _mm256_set1_pd(SKEW_2D));
    __m256d xs = _mm256_add_pd(x, s);
    __m256d ys = _mm256_add_pd(y, s);
    __m256d x_floor = _mm256_floor_pd(xs);
    __m256d y_floor = _mm256_floor_pd(ys);
    return {_mm256_cvttpd_epi32(x_floor), _mm256_cvttpd_epi32(y_floor), within_cell(xs, x_floor),
            within_cell(ys, y_floor)};
}

// The far samples go through the scalar code one at a time: those with a
// floor outside the 32-bit range, or NaN, or just INT32_MIN itself. They lie
// billions of tiles out.
[[gnu::always_inline]] inline bool far(__m256i xsb, __m256i ysb) {
    __m256i outside = _mm256_cmpeq_epi32(_mm256_min_epi32(xsb, ysb), broadcast32(0x80000000u));
    return !_mm256_testz_si256(outside, outside);
}

// Eight samples' position in their cell, and the hashes of their three
// corners: the integer part of the work.
struct Corners {
    __m256 t;
    __m256 dx0;
    __m256 dy0;
    __m256i hash0;
    __m256i hash1;
    __m256i hash2;
};

// The hash arguments of the three corners differ from the base corner's only
// by dx = xsbp ^ (xsbp + PRIME_X) and dy = ysbp ^ (ysbp + PRIME_Y), which
// keeps fewer values live than the sums themselves.
[[gnu::always_inline]] inline Corners corners_of(const Cell& cell, Wide seed) {
    Corners corners;
    corners.t = _mm256_mul_ps(_mm256_add_ps(cell.xi, cell.yi), _mm256_set1_ps(UNSKEW_2D));
    corners.dx0 = _mm256_add_ps(cell.xi, corners.t);
    corners.dy0 = _mm256_add_ps(cell.yi, corners.t);
    Wide base = wide_xor(wide_xor(seed, cell.xsbp), cell.ysbp);
    Wide dx = wide_xor(cell.xsbp, wide_add(cell.xsbp, PRIME_X));
    Wide dy = wide_xor(cell.ysbp, wide_add(cell.ysbp, PRIME_Y));
    corners.hash0 = gradient_hash(base);
    corners.hash1 = gradient_hash(wide_xor(wide_xor(base, dx), dy));
    // Above the diagonal the third corner is (0, 1), elsewhere (1, 0).
    __m256 above = _mm256_cmp_ps(corners.dy0, corners.dx0, _CMP_GT_OQ);
    corners.hash2 = gradient_hash(wide_xor(base, select(above, dx, dy)));
    return corners;
}

// The sum of the corners' terms: the float part of the work.
[[gnu::always_inline]] inline __m256 noise_of(const Corners& corners) {
    __m256 t = corners.t;
    __m256 dx0 = corners.dx0;
    __m256 dy0 = corners.dy0;

    __m256 a0 = falloff(dx0, dy0);
    __m256 term0 = _mm256_mul_ps(fourth_power(a0), grad(corners.hash0, dx0, dy0));
    __m256 value = _mm256_and_ps(term0, in_reach(a0));

    __m256 a1 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(C1), t), _mm256_set1_ps(C2)), a0);
    __m256 dx1 = _mm256_sub_ps(dx0, _mm256_set1_ps(C3));
    __m256 dy1 = _mm256_sub_ps(dy0, _mm256_set1_ps(C3));
    __m256 term1 = _mm256_mul_ps(fourth_power(a1), grad(corners.hash1, dx1, dy1));
    value = _mm256_add_ps(value, term_in_reach(a1, term1));

    __m256 above = _mm256_cmp_ps(dy0, dx0, _CMP_GT_OQ);
    __m256 dx2 = _mm256_add_ps(dx0, _mm256_blendv_ps(_mm256_set1_ps(C5), _mm256_set1_ps(C4), above));
    __m256 dy2 = _mm256_add_ps(dy0, _mm256_blendv_ps(_mm256_set1_ps(C4), _mm256_set1_ps(C5), above));
    __m256 a2 = falloff(dx2, dy2);
    __m256 term2 = _mm256_mul_ps(fourth_power(a2), grad(corners.hash2, dx2, dy2));
    return _mm256_add_ps(value, term_in_reach(a2, term2));
}

// False, with nothing computed, where a sample is far.
[[gnu::always_inline]] inline bool noise_of(const Samples& samples, __m256* value) {
    Floors first = floors_of(samples.xs[0], samples.ys[0]);
    Floors second = floors_of(samples.xs[1], samples.ys[1]);
    __m256i xsb = _mm256_set_m128i(second.xsb, first.xsb);
    __m256i ysb = _mm256_set_m128i(second.ysb, first.ysb);
    if (far(xsb, ysb)) return false;
    Cell cell{multiply_signed(xsb, PRIME_X), multiply_signed(ysb, PRIME_Y), _mm256_set_m128(second.xi, first.xi),
              _mm256_set_m128(second.yi, first.yi)};
    *value = noise_of(corners_of(cell, samples.seed));
    return true;
}

// Of the next eight lanes, those below count, which may be fewer than eight at
// the end of a batch: masked loads read zeros and masked stores skip the rest.
[[gnu::always_inline]] inline __m256i first_lanes(std::size_t count, int half) {
    return _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(count)),
                              _mm256_setr_epi64x(4 * half, 4 * half + 1, 4 * half + 2, 4 * half + 3));
}

[[gnu::always_inline]] inline __m256d load(std::size_t count, const double* v, int half) {
    return count >= 8 ? _mm256_loadu_pd(v + 4 * half) : _mm256_maskload_pd(v + 4 * half, first_lanes(count, half));
}

[[gnu::always_inline]] inline __m256i load(std::size_t count, const std::int64_t* v, int half) {
    const auto* lanes = reinterpret_cast<const long long*>(v + 4 * half);
    return count >= 8 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes))
                      : _mm256_maskload_epi64(lanes, first_lanes(count, half));
}

[[gnu::always_inline]] inline Samples load(std::size_t count, const std::int64_t* seeds, const double* xs,
                                           const double* ys) {
    Samples s;
    s.seed = wide_of(load(count, seeds, 0), load(count, seeds, 1));
    for (int h = 0; h < 2; ++h) {
        s.xs[h] = load(count, xs, h);
        s.ys[h] = load(count, ys, h);
    }
    return s;
}

// Eight positions times the frequency, under one seed.
[[gnu::always_inline]] inline Samples load_points(std::size_t count, Wide seed, const double* xs, const double* ys,
                                                  double frequency) {
    Samples s;
    s.seed = seed;
    for (int h = 0; h < 2; ++h) {
        s.xs[h] = _mm256_mul_pd(load(count, xs, h), _mm256_set1_pd(frequency));
        s.ys[h] = _mm256_mul_pd(load(count, ys, h), _mm256_set1_pd(frequency));
    }
    return s;
}

// Eight samples of a grid column, x and ys already times the frequency.
[[gnu::always_inline]] inline Samples load_grid_column(std::size_t count, Wide seed, double x, const double* ys) {
    Samples s;
    s.seed = seed;
    for (int h = 0; h < 2; ++h) {
        s.xs[h] = _mm256_set1_pd(x);
        s.ys[h] = load(count, ys, h);
    }
    return s;
}

[[gnu::always_inline]] inline __m256i lanes_below(std::size_t count) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// load(i, n) reads the eight samples from sample i, of which n are left; the
// last group of a batch may be a partial one. scalar(i) is noise_2d of
// sample i.
template <typename Load, typename Scalar>
[[gnu::always_inline]] inline void noise_batch(std::size_t count, float* values, Load load, Scalar scalar) {
    for (std::size_t i = 0; i < count; i += 8) {
        std::size_t n = count - i < 8 ? count - i : 8;
        __m256 value;
        if (n == 8 && noise_of(load(i, 8), &value))
            _mm256_storeu_ps(values + i, value);
        else if (n < 8 && noise_of(load(i, n), &value))
            _mm256_maskstore_ps(values + i, lanes_below(n), value);
        else
            for (std::size_t j = i; j < i + n; ++j) values[j] = scalar(j);
    }
}

}  // namespace

void noise_2d_many_avx2(std::size_t count, const std::int64_t* seeds, const double* xs, const double* ys,
                        float* values) {
    noise_batch(
        count, values, [&](std::size_t i, std::size_t n) { return load(n, seeds + i, xs + i, ys + i); },
        [&](std::size_t i) { return noise_2d(seeds[i], {xs[i], ys[i]}); });
}

void noise_2d_grid_avx2(std::int64_t seed, const double* xs, std::size_t x_count, const double* ys, std::size_t y_count,
                        double frequency, float* values) {
    // A block of rows at a time, times the frequency once for all columns.
    constexpr std::size_t BLOCK = 64;
    Wide seeds = broadcast_wide(static_cast<std::uint64_t>(seed));
    for (std::size_t first = 0; first < y_count; first += BLOCK) {
        std::size_t rows = y_count - first < BLOCK ? y_count - first : BLOCK;
        double block[BLOCK];
        for (std::size_t j = 0; j < rows; ++j) block[j] = ys[first + j] * frequency;
        for (std::size_t i = 0; i < x_count; ++i) {
            double x = xs[i] * frequency;
            noise_batch(
                rows, values + i * y_count + first,
                [&](std::size_t j, std::size_t n) { return load_grid_column(n, seeds, x, block + j); },
                [&](std::size_t j) { return noise_2d(seed, {x, block[j]}); });
        }
    }
}

void noise_2d_points_avx2(std::int64_t seed, const double* xs, const double* ys, std::size_t count, double frequency,
                          float* values) {
    Wide seeds = broadcast_wide(static_cast<std::uint64_t>(seed));
    noise_batch(
        count, values, [&](std::size_t i, std::size_t n) { return load_points(n, seeds, xs + i, ys + i, frequency); },
        [&](std::size_t i) { return noise_2d(seed, {xs[i] * frequency, ys[i] * frequency}); });
}

}  // namespace game
