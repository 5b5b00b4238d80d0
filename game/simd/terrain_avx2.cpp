// noise_2d in AVX2 lanes, eight samples at a time, and the rest of chunk
// generation in lanes too, for the AVX-512 path as well. Every lane does the
// scalar code's IEEE operations in the scalar code's order, so every result
// is the same to the bit; only the integer steps are done differently.
//
// Only this file is built with -mavx2, and never with FMA. Its code runs only
// where the CPU has AVX2, so it calls nothing inline that other files use too:
// the linker keeps one copy of such code, and it might be this file's.
#include <immintrin.h>
#include <math.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "game/simd/terrain_kernel.h"
#include "game/terrain.h"

namespace game {

namespace {

// Lane i of every register holds sample i. The 64-bit integers are held as
// their low and high 32 bits, eight lanes each.

[[gnu::always_inline]] inline __m256i broadcast32(std::uint32_t v) {
    return _mm256_set1_epi32(static_cast<int>(v));
}

constexpr std::uint32_t low_half(std::uint64_t v) {
    return static_cast<std::uint32_t>(v);
}
constexpr std::uint32_t high_half(std::uint64_t v) {
    return static_cast<std::uint32_t>(v >> 32);
}

// Eight 64-bit values.
struct Wide {
    __m256i low;
    __m256i high;
};

[[gnu::always_inline]] inline Wide broadcast_wide(std::uint64_t v) {
    return {broadcast32(low_half(v)), broadcast32(high_half(v))};
}

// Four 64-bit values from each of two registers, in lane order.
[[gnu::always_inline]] inline Wide wide_of(__m256i first, __m256i second) {
    __m256 a = _mm256_castsi256_ps(first);
    __m256 b = _mm256_castsi256_ps(second);
    // The shuffles work within 128-bit halves, giving the order 0, 1, 4, 5,
    // 2, 3, 6, 7; the permutes put it right.
    __m256i low = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    __m256i high = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    return {_mm256_permute4x64_epi64(low, _MM_SHUFFLE(3, 1, 2, 0)),
            _mm256_permute4x64_epi64(high, _MM_SHUFFLE(3, 1, 2, 0))};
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
// in the even and the odd lanes; these are their high halves in lane order.
[[gnu::always_inline]] inline __m256i high_halves(__m256i even, __m256i odd) {
    return _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
}

// v * c modulo 2^64 for a signed 32-bit v in each lane, in three partial
// products. With c = 2^32 ch + cl and cl read as a signed number (cl - 2^32
// when its top bit is set), v * c = v * cl + 2^32 v (ch + that top bit).
// The low half is the low half of v * cl, signed or not.
[[gnu::always_inline]] inline Wide multiply_signed(__m256i v, std::uint64_t c) {
    __m256i cl = broadcast32(low_half(c));
    __m256i even = _mm256_mul_epi32(v, cl);
    __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(v, 32), cl);
    __m256i cross = _mm256_mullo_epi32(v, broadcast32(high_half(c) + (low_half(c) >> 31)));
    return {_mm256_mullo_epi32(v, cl), _mm256_add_epi32(high_halves(even, odd), cross)};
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
constexpr float row_entry(int row, int b, int component) {
    return GRADIENTS_2D[2 * (8 * row + b) + component];
}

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
constexpr char row_byte(int a) {
    return static_cast<char>((a % 3 != 0 ? 0x80 : 0) | (a % 3 == 2 ? 0x40 : 0));
}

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
                         row_byte(7), row_byte(8), row_byte(9), row_byte(10), row_byte(11), row_byte(12), row_byte(13),
                         row_byte(14), row_byte(15), row_byte(0), row_byte(1), row_byte(2), row_byte(3), row_byte(4),
                         row_byte(5), row_byte(6), row_byte(7), row_byte(8), row_byte(9), row_byte(10), row_byte(11),
                         row_byte(12), row_byte(13), row_byte(14), row_byte(15)),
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

// What of eight samples' corners does not depend on the seed: their position
// in the cell, and the parts of the corners' hash arguments that come from
// the cell, xsbp ^ ysbp and what the second and the third corner change in
// it. The changes are dx = xsbp ^ (xsbp + PRIME_X) and dy = ysbp ^ (ysbp +
// PRIME_Y), which keeps fewer values live than the sums themselves.
struct Shape {
    __m256 t;
    __m256 dx0;
    __m256 dy0;
    Wide base;
    Wide second;
    Wide third;
};

[[gnu::always_inline]] inline Shape shape_of(const Cell& cell) {
    Shape shape;
    shape.t = _mm256_mul_ps(_mm256_add_ps(cell.xi, cell.yi), _mm256_set1_ps(UNSKEW_2D));
    shape.dx0 = _mm256_add_ps(cell.xi, shape.t);
    shape.dy0 = _mm256_add_ps(cell.yi, shape.t);
    shape.base = wide_xor(cell.xsbp, cell.ysbp);
    Wide dx = wide_xor(cell.xsbp, wide_add(cell.xsbp, PRIME_X));
    Wide dy = wide_xor(cell.ysbp, wide_add(cell.ysbp, PRIME_Y));
    shape.second = wide_xor(dx, dy);
    // Above the diagonal the third corner is (0, 1), elsewhere (1, 0).
    __m256 above = _mm256_cmp_ps(shape.dy0, shape.dx0, _CMP_GT_OQ);
    shape.third = select(above, dx, dy);
    return shape;
}

// Eight samples' position in their cell, and the hashes of their three
// corners under one seed: the integer part of the work.
struct Corners {
    __m256 t;
    __m256 dx0;
    __m256 dy0;
    __m256i hash0;
    __m256i hash1;
    __m256i hash2;
};

[[gnu::always_inline]] inline Corners corners_of(const Shape& shape, Wide seed) {
    Wide base = wide_xor(seed, shape.base);
    return {shape.t,
            shape.dx0,
            shape.dy0,
            gradient_hash(base),
            gradient_hash(wide_xor(base, shape.second)),
            gradient_hash(wide_xor(base, shape.third))};
}

// Each corner's offset and falloff, which do not depend on the seed either.
struct Falloffs {
    __m256 dx[3];
    __m256 dy[3];
    __m256 a[3];
};

[[gnu::always_inline]] inline Falloffs falloffs_of(__m256 t, __m256 dx0, __m256 dy0) {
    Falloffs f;
    f.dx[0] = dx0;
    f.dy[0] = dy0;
    f.a[0] = falloff(dx0, dy0);
    f.a[1] = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(C1), t), _mm256_set1_ps(C2)), f.a[0]);
    f.dx[1] = _mm256_sub_ps(dx0, _mm256_set1_ps(C3));
    f.dy[1] = _mm256_sub_ps(dy0, _mm256_set1_ps(C3));
    __m256 above = _mm256_cmp_ps(dy0, dx0, _CMP_GT_OQ);
    f.dx[2] = _mm256_add_ps(dx0, _mm256_blendv_ps(_mm256_set1_ps(C5), _mm256_set1_ps(C4), above));
    f.dy[2] = _mm256_add_ps(dy0, _mm256_blendv_ps(_mm256_set1_ps(C4), _mm256_set1_ps(C5), above));
    f.a[2] = falloff(f.dx[2], f.dy[2]);
    return f;
}

// The sum of the corners' terms: the float part of the work. The first term
// is kept where in reach, +0 elsewhere, as in the scalar code.
[[gnu::always_inline]] inline __m256 noise_of(const Falloffs& f, __m256i hash0, __m256i hash1, __m256i hash2) {
    __m256 term0 = _mm256_mul_ps(fourth_power(f.a[0]), grad(hash0, f.dx[0], f.dy[0]));
    __m256 value = _mm256_and_ps(term0, in_reach(f.a[0]));
    __m256 term1 = _mm256_mul_ps(fourth_power(f.a[1]), grad(hash1, f.dx[1], f.dy[1]));
    value = _mm256_add_ps(value, term_in_reach(f.a[1], term1));
    __m256 term2 = _mm256_mul_ps(fourth_power(f.a[2]), grad(hash2, f.dx[2], f.dy[2]));
    return _mm256_add_ps(value, term_in_reach(f.a[2], term2));
}

[[gnu::always_inline]] inline __m256 noise_of(const Corners& corners) {
    return noise_of(falloffs_of(corners.t, corners.dx0, corners.dy0), corners.hash0, corners.hash1, corners.hash2);
}

// False, with nothing computed, where a sample is far.
[[gnu::always_inline]] inline bool cell_of(const Samples& samples, Cell* cell) {
    Floors first = floors_of(samples.xs[0], samples.ys[0]);
    Floors second = floors_of(samples.xs[1], samples.ys[1]);
    __m256i xsb = _mm256_set_m128i(second.xsb, first.xsb);
    __m256i ysb = _mm256_set_m128i(second.ysb, first.ysb);
    if (far(xsb, ysb)) return false;
    *cell = {multiply_signed(xsb, PRIME_X), multiply_signed(ysb, PRIME_Y), _mm256_set_m128(second.xi, first.xi),
             _mm256_set_m128(second.yi, first.yi)};
    return true;
}

[[gnu::always_inline]] inline bool corners_of(const Samples& samples, Corners* corners) {
    Cell cell;
    if (!cell_of(samples, &cell)) return false;
    *corners = corners_of(shape_of(cell), samples.seed);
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
//
// Sixteen samples at a time where there are so many, the integer part of
// both groups of eight first: one group alone is a long chain of dependent
// steps, about as many as the CPU holds in flight, and the other fills the
// waits.
template <typename Load, typename Scalar>
[[gnu::always_inline]] inline void noise_batch(std::size_t count, float* values, Load load, Scalar scalar) {
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        Corners first;
        Corners second;
        if (corners_of(load(i, 8), &first) && corners_of(load(i + 8, 8), &second)) {
            _mm256_storeu_ps(values + i, noise_of(first));
            _mm256_storeu_ps(values + i + 8, noise_of(second));
        } else {
            for (std::size_t j = i; j < i + 16; ++j) values[j] = scalar(j);
        }
    }
    for (; i < count; i += 8) {
        std::size_t n = count - i < 8 ? count - i : 8;
        Corners corners;
        if (corners_of(load(i, n), &corners)) {
            if (n == 8)
                _mm256_storeu_ps(values + i, noise_of(corners));
            else
                _mm256_maskstore_ps(values + i, lanes_below(n), noise_of(corners));
        } else {
            for (std::size_t j = i; j < i + n; ++j) values[j] = scalar(j);
        }
    }
}

[[gnu::always_inline]] inline void store(std::size_t count, float* values, __m256 value) {
    if (count >= 8)
        _mm256_storeu_ps(values, value);
    else
        _mm256_maskstore_ps(values, lanes_below(count), value);
}

// --- the rest of chunk generation --------------------------------------------

// The noise of chunk generation comes from the AVX2 or the AVX-512 kernel; the
// rest is done in AVX2 lanes on both paths.
void noise_grid(NoisePath path, std::int64_t seed, const double* xs, const double* ys, double frequency,
                float* values) {
    if (path == AVX512_NOISE)
        noise_2d_grid_avx512(seed, xs, CHUNK_SIZE, ys, CHUNK_SIZE, frequency, values);
    else
        noise_2d_grid_avx2(seed, xs, CHUNK_SIZE, ys, CHUNK_SIZE, frequency, values);
}

void noise_points(NoisePath path, std::int64_t seed, const double* xs, const double* ys, std::size_t count,
                  double frequency, float* values) {
    if (path == AVX512_NOISE)
        noise_2d_points_avx512(seed, xs, ys, count, frequency, values);
    else
        noise_2d_points_avx2(seed, xs, ys, count, frequency, values);
}

// values[k] for seeds[k], k below SHARED_CELL_SEEDS.
void noise_points(NoisePath path, const std::int64_t* seeds, const double* xs, const double* ys, std::size_t count,
                  double frequency, float* const* values) {
    if (path == AVX512_NOISE)
        noise_2d_points_seeds_avx512(seeds, xs, ys, count, frequency, values);
    else
        noise_2d_points_seeds_avx2(seeds, xs, ys, count, frequency, values);
}

std::int64_t wrapping_add(std::int64_t a, std::uint64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + b);
}

// Grid coordinate of a local position, wrapping like every world position.
std::int64_t grid_coord(std::int64_t chunk, std::int64_t local) {
    return wrapping_add(local, static_cast<std::uint64_t>(chunk) * CHUNK_SIZE);
}

[[gnu::always_inline]] inline __m256 greater(__m256 a, float b) {
    return _mm256_cmp_ps(a, _mm256_set1_ps(b), _CMP_GT_OQ);
}

// Lanes up to count of eight: masked loads read zeros past it.
[[gnu::always_inline]] inline __m256 load(std::size_t count, const float* v) {
    return count >= 8 ? _mm256_loadu_ps(v) : _mm256_maskload_ps(v, lanes_below(count));
}

// hash_noise uses bits 16 to 31 of its product alone, which depend only on the
// low 32 bits of x, y and seed; so the product is taken modulo 2^32, its
// three multipliers folded into one. For a column the product of x and the
// seed is the same, and the lanes take y.
constexpr std::uint32_t HASH_FACTOR = 0x165667B1u * 0x27D4EB2Fu * 0xC2B2AE3Du;
static_assert(HASH_FACTOR == 0xDE9BE443u);

void chunk_hashes(std::int64_t x, std::int64_t y, std::int64_t seed, float hashes[][CHUNK_SIZE]) {
    alignas(32) std::uint32_t ys[CHUNK_SIZE];
    for (std::int64_t ly = 0; ly < CHUNK_SIZE; ++ly) ys[ly] = static_cast<std::uint32_t>(grid_coord(y, ly));
    auto seed_factor = static_cast<std::uint32_t>(seed) * HASH_FACTOR;
    for (std::int64_t lx = 0; lx < CHUNK_SIZE; ++lx) {
        __m256i factor = broadcast32(static_cast<std::uint32_t>(grid_coord(x, lx)) * seed_factor);
        for (std::int64_t ly = 0; ly < CHUNK_SIZE; ly += 8) {
            __m256i y_lanes = _mm256_load_si256(reinterpret_cast<const __m256i*>(ys + ly));
            __m256i bits =
                _mm256_and_si256(_mm256_srli_epi32(_mm256_mullo_epi32(factor, y_lanes), 16), broadcast32(0xFFFF));
            _mm256_storeu_ps(&hashes[lx][ly], _mm256_div_ps(_mm256_cvtepi32_ps(bits), _mm256_set1_ps(65535.0f)));
        }
    }
}

// Within 4 tiles of the border a tile takes its own biome where its hash is
// above d / 4, d tiles from the border; elsewhere the threshold is 2, above
// every hash.
struct OwnBiomeThresholds {
    float t[CHUNK_SIZE][CHUNK_SIZE];
};

constexpr OwnBiomeThresholds own_biome_thresholds() {
    OwnBiomeThresholds thresholds{};
    for (int lx = 0; lx < CHUNK_SIZE; ++lx) {
        for (int ly = 0; ly < CHUNK_SIZE; ++ly) {
            int across = lx < CHUNK_SIZE - 1 - lx ? lx : CHUNK_SIZE - 1 - lx;
            int along = ly < CHUNK_SIZE - 1 - ly ? ly : CHUNK_SIZE - 1 - ly;
            int d = across < along ? across : along;
            thresholds.t[lx][ly] = d < 4 ? static_cast<float>(d) / 4.0f : 2.0f;
        }
    }
    return thresholds;
}

constexpr OwnBiomeThresholds OWN_BIOME_THRESHOLDS = own_biome_thresholds();

// The border band holds 448 tiles; the centre comes after them.
constexpr std::size_t MOST_POSITIONS = 449;

// The tiles that take their own biome, each as local x times CHUNK_SIZE plus
// local y, local x first.
std::size_t list_own_biome_tiles(const float hashes[][CHUNK_SIZE], std::uint16_t own[MOST_POSITIONS]) {
    std::size_t count = 0;
    for (std::int64_t lx = 0; lx < CHUNK_SIZE; ++lx) {
        std::uint32_t taken = 0;
        for (std::int64_t ly = 0; ly < CHUNK_SIZE; ly += 8) {
            __m256 above = _mm256_cmp_ps(_mm256_loadu_ps(&hashes[lx][ly]),
                                         _mm256_loadu_ps(&OWN_BIOME_THRESHOLDS.t[lx][ly]), _CMP_GT_OQ);
            taken |= static_cast<std::uint32_t>(_mm256_movemask_ps(above)) << ly;
        }
        for (; taken != 0; taken &= taken - 1)
            own[count++] = static_cast<std::uint16_t>(lx * CHUNK_SIZE + __builtin_ctz(taken));
    }
    return count;
}

// L of the biome choice for the elevation e: ((0.7 h) + (0.3 F1)) + (F4 0.1)
// halved plus a half, for h = (e + e) - 1; in lanes and for one position.
[[gnu::always_inline]] inline __m256 lake_value(__m256 e, __m256 f1, __m256 f4) {
    __m256 h = _mm256_sub_ps(_mm256_add_ps(e, e), _mm256_set1_ps(1.0f));
    __m256 k = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(0.7f), h), _mm256_mul_ps(_mm256_set1_ps(0.3f), f1));
    k = _mm256_add_ps(k, _mm256_mul_ps(f4, _mm256_set1_ps(0.1f)));
    return _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), k), _mm256_set1_ps(0.5f));
}

float lake_value(float e, float f1, float f4) {
    float h = (e + e) - 1.0f;
    float k = ((0.7f * h) + (0.3f * f1)) + (f4 * 0.1f);
    return (0.5f * k) + 0.5f;
}

// (0.5 f) + 0.5: P2 and P3, and the elevation's base.
[[gnu::always_inline]] inline __m256 halved_plus_half(__m256 f) {
    return _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), f), _mm256_set1_ps(0.5f));
}

// The lake test L < 0.3 without powf where it cannot change the outcome. The
// elevation e = powf(b, 1.5) lies within 2^-12 of b sqrt(b) relative to it,
// give or take 2^-126, for any powf within 2^-13 of the true power (glibc's
// is within one unit in the last place, 2^-23): the float square root and
// product add at most 2^-23 more. L rises with e and float rounding is
// monotonic, so where L at both ends of that range lies on the same side of
// 0.3, L at e does too. For b below 0 both ends are NaN, as e is. The few
// others, L within about 10^-4 of 0.3, take powf itself.
[[gnu::always_inline]] inline __m256 lake_test(__m256 b, __m256 f1, __m256 f4) {
    __m256 power = _mm256_mul_ps(b, _mm256_sqrt_ps(b));
    __m256 margin = _mm256_set1_ps(0x1p-126f);
    __m256 low = _mm256_sub_ps(_mm256_mul_ps(power, _mm256_set1_ps(1.0f - 0x1p-12f)), margin);
    __m256 high = _mm256_add_ps(_mm256_mul_ps(power, _mm256_set1_ps(1.0f + 0x1p-12f)), margin);
    __m256 lake = _mm256_cmp_ps(lake_value(high, f1, f4), _mm256_set1_ps(0.3f), _CMP_LT_OQ);
    __m256 maybe = _mm256_cmp_ps(lake_value(low, f1, f4), _mm256_set1_ps(0.3f), _CMP_LT_OQ);
    int unsure = _mm256_movemask_ps(_mm256_andnot_ps(lake, maybe));
    if (unsure == 0) return lake;
    alignas(32) float bs[8];
    alignas(32) float f1s[8];
    alignas(32) float f4s[8];
    alignas(32) std::int32_t lakes[8];
    _mm256_store_ps(bs, b);
    _mm256_store_ps(f1s, f1);
    _mm256_store_ps(f4s, f4);
    _mm256_store_ps(reinterpret_cast<float*>(lakes), lake);
    for (; unsure != 0; unsure &= unsure - 1) {
        int i = __builtin_ctz(static_cast<unsigned>(unsure));
        lakes[i] = lake_value(powf(bs[i], 1.5f), f1s[i], f4s[i]) < 0.3f ? -1 : 0;
    }
    return _mm256_load_ps(reinterpret_cast<const float*>(lakes));
}

// The biome ids of eight positions from their octaves.
[[gnu::always_inline]] inline __m256i choose_biomes(__m256 f0, __m256 f1, __m256 f2, __m256 f3, __m256 f4) {
    __m256 p2 = halved_plus_half(f2);
    __m256 p3 = halved_plus_half(f3);
    __m256 desert = _mm256_and_ps(greater(p3, 0.7f), _mm256_cmp_ps(p2, _mm256_set1_ps(0.2f), _CMP_LT_OQ));
    __m256i id = select(greater(p2, 0.55f), broadcast32(grasslands_biome.id), broadcast32(forest_biome.id));
    id = select(desert, id, broadcast32(desert_biome.id));
    return select(lake_test(halved_plus_half(f0), f1, f4), id, broadcast32(lake_biome.id));
}

// ids[i] is the biome at grid position (xs[i], ys[i]), whose octave at the
// tiles' first frequency is f4[i], for i below count (at most
// MOST_POSITIONS).
void biome_ids(NoisePath path, std::int64_t seed, const double* xs, const double* ys, const float* f4,
               std::size_t count, std::int32_t* ids) {
    float f[4][MOST_POSITIONS];
    noise_points(path, seed, xs, ys, count, 0.0008, f[0]);
    const std::int64_t seeds[SHARED_CELL_SEEDS] = {wrapping_add(seed, 10000), wrapping_add(seed, 20000),
                                                   wrapping_add(seed, 30000)};
    float* const values[SHARED_CELL_SEEDS] = {f[1], f[2], f[3]};
    noise_points(path, seeds, xs, ys, count, 0.007, values);
    for (std::size_t i = 0; i < count; i += 8) {
        std::size_t n = count - i;
        __m256i id =
            choose_biomes(load(n, f[0] + i), load(n, f[1] + i), load(n, f[2] + i), load(n, f[3] + i), load(n, f4 + i));
        _mm256_maskstore_epi32(ids + i, lanes_below(n), id);
    }
}

// The tile rules give indices in GENERATED_TILES, in its order.
enum class TileIndex : std::uint32_t { NOTHING, GRASS, TREE, DOUBLE_TREE, WATER, SHALLOW_WATER, CACTUS, DEAD_BUSH };

[[gnu::always_inline]] inline __m256i lanes_of(TileIndex index) {
    return broadcast32(static_cast<std::uint32_t>(index));
}

[[gnu::always_inline]] inline __m256i pick(__m256 mask, TileIndex if_true, __m256i otherwise) {
    return select(mask, otherwise, lanes_of(if_true));
}

[[gnu::always_inline]] inline __m256 is_type(__m256i types, BiomeType type) {
    return _mm256_castsi256_ps(_mm256_cmpeq_epi32(types, broadcast32(static_cast<std::uint32_t>(type))));
}

// The tile rules of eight tiles of their biome types, as choose_tile has them.
[[gnu::always_inline]] inline __m256i choose_tiles(__m256i types, __m256 q1, __m256 q2, __m256 q3, __m256 hash) {
    __m256 c = _mm256_add_ps(_mm256_mul_ps(q1, _mm256_set1_ps(0.6f)), _mm256_mul_ps(q2, _mm256_set1_ps(0.3f)));
    c = _mm256_add_ps(c, _mm256_mul_ps(q3, _mm256_set1_ps(0.1f)));
    using enum TileIndex;
    __m256i nothing = lanes_of(NOTHING);
    __m256i grasslands = pick(greater(c, 0.8f), TREE, pick(greater(c, 0.2f), GRASS, nothing));
    __m256i forest =
        pick(greater(c, 0.75f), DOUBLE_TREE, pick(greater(c, 0.4f), TREE, pick(greater(c, 0.0f), GRASS, nothing)));
    __m256i lake = pick(greater(c, 0.7f), SHALLOW_WATER, lanes_of(WATER));
    __m256 cactus = _mm256_and_ps(greater(halved_plus_half(q2), 0.8f), greater(hash, 0.65f));
    __m256i desert = pick(cactus, CACTUS, pick(greater(c, 0.85f), DEAD_BUSH, nothing));
    __m256i tile = select(is_type(types, GRASSLANDS), nothing, grasslands);
    tile = select(is_type(types, FOREST), tile, forest);
    tile = select(is_type(types, LAKE), tile, lake);
    return select(is_type(types, DESERT), tile, desert);
}

// The tile constants each at the start of 32 bytes, so that one load and one
// store copy a tile; the store's last 9 bytes fall on the next tile, which is
// written after it.
struct alignas(32) PaddedTile {
    Tile tile;
    unsigned char rest[32 - sizeof(Tile)];
};

constexpr std::array<PaddedTile, std::size(GENERATED_TILES)> padded_tiles() {
    std::array<PaddedTile, std::size(GENERATED_TILES)> padded{};
    for (std::size_t i = 0; i < std::size(GENERATED_TILES); ++i) padded[i].tile = GENERATED_TILES[i];
    return padded;
}

constexpr std::array<PaddedTile, std::size(GENERATED_TILES)> PADDED_TILES = padded_tiles();

[[gnu::always_inline]] inline void copy_tile(Tile* to, const PaddedTile& from) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_load_si256(reinterpret_cast<const __m256i*>(&from)));
}

// The chunk's last tile has nothing after it to take those bytes: it is
// copied as two 16-byte halves that overlap.
[[gnu::always_inline]] inline void copy_last_tile(Tile* to, const PaddedTile& from) {
    auto* bytes = reinterpret_cast<unsigned char*>(to);
    const auto* source = reinterpret_cast<const unsigned char*>(&from);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm_load_si128(reinterpret_cast<const __m128i*>(source)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 7),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 7)));
}

// The three octaves and the hash of every tile of a chunk, local x first,
// and the grid coordinates of its columns and rows.
struct ChunkNoise {
    float q1[CHUNK_SIZE][CHUNK_SIZE];
    float q2[CHUNK_SIZE][CHUNK_SIZE];
    float q3[CHUNK_SIZE][CHUNK_SIZE];
    float hashes[CHUNK_SIZE][CHUNK_SIZE];
    double xs[CHUNK_SIZE];
    double ys[CHUNK_SIZE];
};

void chunk_noise(NoisePath path, std::int64_t x, std::int64_t y, std::int64_t seed, ChunkNoise* noise) {
    for (std::int64_t l = 0; l < CHUNK_SIZE; ++l) {
        noise->xs[l] = static_cast<double>(grid_coord(x, l));
        noise->ys[l] = static_cast<double>(grid_coord(y, l));
    }
    noise_grid(path, seed, noise->xs, noise->ys, 0.025, &noise->q1[0][0]);
    noise_grid(path, wrapping_add(seed, 5000), noise->xs, noise->ys, 0.07, &noise->q2[0][0]);
    noise_grid(path, wrapping_add(seed, 10000), noise->xs, noise->ys, 0.2, &noise->q3[0][0]);
    chunk_hashes(x, y, seed, noise->hashes);
}

// The biome type of every tile, and the chunk's biome id, which is the
// centre's: the border tiles that take their own biome are listed, the centre
// after them, and their biomes chosen together. A tile's octave at the first
// frequency is also its biome's finest.
std::int32_t biome_types(NoisePath path, std::int64_t seed, const ChunkNoise& noise,
                         std::uint32_t types[][CHUNK_SIZE]) {
    std::uint16_t own[MOST_POSITIONS];
    std::size_t own_count = list_own_biome_tiles(noise.hashes, own);
    own[own_count] = CHUNK_SIZE / 2 * CHUNK_SIZE + CHUNK_SIZE / 2;
    double xs[MOST_POSITIONS];
    double ys[MOST_POSITIONS];
    float f4[MOST_POSITIONS];
    for (std::size_t i = 0; i <= own_count; ++i) {
        xs[i] = noise.xs[own[i] / CHUNK_SIZE];
        ys[i] = noise.ys[own[i] % CHUNK_SIZE];
        f4[i] = noise.q1[own[i] / CHUNK_SIZE][own[i] % CHUNK_SIZE];
    }
    std::int32_t ids[MOST_POSITIONS];
    biome_ids(path, seed, xs, ys, f4, own_count + 1, ids);

    std::uint32_t types_by_id[4];
    for (std::int32_t id = 0; id < 4; ++id) types_by_id[id] = static_cast<std::uint32_t>(get_biome_from_id(id).type);
    __m256i chunk_type = broadcast32(types_by_id[ids[own_count]]);
    for (std::int64_t lx = 0; lx < CHUNK_SIZE; ++lx)
        for (std::int64_t ly = 0; ly < CHUNK_SIZE; ly += 8)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(&types[lx][ly]), chunk_type);
    for (std::size_t i = 0; i < own_count; ++i) types[own[i] / CHUNK_SIZE][own[i] % CHUNK_SIZE] = types_by_id[ids[i]];
    return ids[own_count];
}

// Every tile's index by the tile rules of its biome type, eight at a time:
// put(lx, ly, indices) takes those of local x lx from ly on.
template <typename Put>
[[gnu::always_inline]] inline void choose_tiles(const ChunkNoise& noise, const std::uint32_t types[][CHUNK_SIZE],
                                                Put put) {
    for (std::int64_t lx = 0; lx < CHUNK_SIZE; ++lx) {
        for (std::int64_t ly = 0; ly < CHUNK_SIZE; ly += 8) {
            __m256i t = choose_tiles(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(&types[lx][ly])),
                                     _mm256_loadu_ps(&noise.q1[lx][ly]), _mm256_loadu_ps(&noise.q2[lx][ly]),
                                     _mm256_loadu_ps(&noise.q3[lx][ly]), _mm256_loadu_ps(&noise.hashes[lx][ly]));
            alignas(32) std::uint32_t indices[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(indices), t);
            put(lx, ly, indices);
        }
    }
}

void choose_tiles(const ChunkNoise& noise, const std::uint32_t types[][CHUNK_SIZE], Chunk* chunk) {
    choose_tiles(noise, types, [&](std::int64_t lx, std::int64_t ly, const std::uint32_t* indices) {
        for (int i = 0; i < 7; ++i) copy_tile(&chunk->tiles[lx][ly + i], PADDED_TILES[indices[i]]);
        if (lx == CHUNK_SIZE - 1 && ly == CHUNK_SIZE - 8)
            copy_last_tile(&chunk->tiles[lx][ly + 7], PADDED_TILES[indices[7]]);
        else
            copy_tile(&chunk->tiles[lx][ly + 7], PADDED_TILES[indices[7]]);
    });
}

}  // namespace

void noise_2d_many_avx2(std::size_t count, const std::int64_t* seeds, const double* xs, const double* ys,
                        float* values) {
    noise_batch(
        count, values, [&](std::size_t i, std::size_t n) { return load(n, seeds + i, xs + i, ys + i); },
        [&](std::size_t i) {
            return noise_2d(seeds[i], {xs[i], ys[i]});
        });
}

void noise_2d_grid_avx2(std::int64_t seed, const double* xs, std::size_t x_count, const double* ys, std::size_t y_count,
                        double frequency, float* values) {
    Wide seeds = broadcast_wide(static_cast<std::uint64_t>(seed));
    // The column is inlined into the loop over columns: a call for every 32
    // samples set the kernel up afresh each time, about 2 % of its time.
    noise_grid_in_blocks(
        xs, x_count, ys, y_count, frequency,
        values, [&](float* out, double x, const double* block, std::size_t rows) __attribute__((always_inline)) {
            noise_batch(
                rows, out, [&](std::size_t j, std::size_t n) { return load_grid_column(n, seeds, x, block + j); },
                [&](std::size_t j) {
                    return noise_2d(seed, {x, block[j]});
                });
        });
}

void noise_2d_points_avx2(std::int64_t seed, const double* xs, const double* ys, std::size_t count, double frequency,
                          float* values) {
    Wide seeds = broadcast_wide(static_cast<std::uint64_t>(seed));
    noise_batch(
        count, values, [&](std::size_t i, std::size_t n) { return load_points(n, seeds, xs + i, ys + i, frequency); },
        [&](std::size_t i) {
            return noise_2d(seed, {xs[i] * frequency, ys[i] * frequency});
        });
}

// A position's cell, its corners' offsets and their falloffs are the same
// under every seed: they are found once, and only the hashes, the gradients
// and the sum are done for each seed.
void noise_2d_points_seeds_avx2(const std::int64_t* seeds, const double* xs, const double* ys, std::size_t count,
                                double frequency, float* const* values) {
    Wide wide_seeds[SHARED_CELL_SEEDS];
    for (std::size_t k = 0; k < SHARED_CELL_SEEDS; ++k)
        wide_seeds[k] = broadcast_wide(static_cast<std::uint64_t>(seeds[k]));
    for (std::size_t i = 0; i < count; i += 8) {
        std::size_t n = count - i < 8 ? count - i : 8;
        Cell cell;
        if (cell_of(load_points(n, wide_seeds[0], xs + i, ys + i, frequency), &cell)) {
            Shape shape = shape_of(cell);
            Falloffs falloffs = falloffs_of(shape.t, shape.dx0, shape.dy0);
            for (std::size_t k = 0; k < SHARED_CELL_SEEDS; ++k) {
                Corners corners = corners_of(shape, wide_seeds[k]);
                store(n, values[k] + i, noise_of(falloffs, corners.hash0, corners.hash1, corners.hash2));
            }
        } else {
            for (std::size_t k = 0; k < SHARED_CELL_SEEDS; ++k)
                for (std::size_t j = i; j < i + n; ++j)
                    values[k][j] = noise_2d(seeds[k], {xs[j] * frequency, ys[j] * frequency});
        }
    }
}

// The octaves over the whole chunk, then the biomes of the border tiles that
// take their own and of the centre, then the tile rules.
void generate_chunk_lanes(NoisePath path, std::int64_t x, std::int64_t y, std::int64_t seed, Chunk* chunk) {
    ChunkNoise noise;
    chunk_noise(path, x, y, seed, &noise);
    alignas(32) std::uint32_t types[CHUNK_SIZE][CHUNK_SIZE];
    chunk->pos = {x, y};
    chunk->biome_id = biome_types(path, seed, noise, types);
    choose_tiles(noise, types, chunk);
}

std::int32_t generate_chunk_kinds_lanes(NoisePath path, std::int64_t x, std::int64_t y, std::int64_t seed,
                                        std::uint8_t kinds[CHUNK_SIZE][CHUNK_SIZE]) {
    ChunkNoise noise;
    chunk_noise(path, x, y, seed, &noise);
    alignas(32) std::uint32_t types[CHUNK_SIZE][CHUNK_SIZE];
    std::int32_t biome_id = biome_types(path, seed, noise, types);
    choose_tiles(noise, types, [&](std::int64_t lx, std::int64_t ly, const std::uint32_t* indices) {
        for (int i = 0; i < 8; ++i) kinds[lx][ly + i] = static_cast<std::uint8_t>(indices[i]);
    });
    return biome_id;
}

namespace {

// The biomes of chunks' centres a batch at a time; centre(i) gives chunk i's.
template <typename Centre>
void chunk_centre_biomes(NoisePath path, std::size_t count, std::int64_t seed, std::int32_t* ids, Centre centre) {
    constexpr std::size_t BATCH = 256;
    double xs[BATCH];
    double ys[BATCH];
    float f4[BATCH];
    for (std::size_t first = 0; first < count; first += BATCH) {
        std::size_t n = count - first < BATCH ? count - first : BATCH;
        for (std::size_t i = 0; i < n; ++i) {
            Vec2i c = centre(first + i);
            xs[i] = static_cast<double>(c.x);
            ys[i] = static_cast<double>(c.y);
        }
        noise_points(path, seed, xs, ys, n, 0.025, f4);
        biome_ids(path, seed, xs, ys, f4, n, ids + first);
    }
}

Vec2i chunk_centre(std::int64_t x, std::int64_t y) {
    return {grid_coord(x, CHUNK_SIZE / 2), grid_coord(y, CHUNK_SIZE / 2)};
}

}  // namespace

void get_chunk_biomes_lanes(NoisePath path, std::int64_t x, std::int64_t y, std::size_t count, std::int64_t seed,
                            std::int32_t* ids) {
    chunk_centre_biomes(path, count, seed, ids, [&](std::size_t i) { return chunk_centre(wrapping_add(x, i), y); });
}

void get_chunk_biomes_at_lanes(NoisePath path, const Vec2i* chunks, std::size_t count, std::int64_t seed,
                               std::int32_t* ids) {
    chunk_centre_biomes(path, count, seed, ids, [&](std::size_t i) { return chunk_centre(chunks[i].x, chunks[i].y); });
}

}  // namespace game
