// noise_2d in AVX2 lanes, eight samples at a time. Every lane does the scalar
// code's IEEE operations in the scalar code's order, so every result is the
// same to the bit; only the integer steps are done differently.
//
// Only this file is built with -mavx2, and never with FMA. Its code runs only
// where the CPU has AVX2, so it calls nothing inline that other files use too:
// the linker keeps one copy of such code, and it might be this file's.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "terrain.h"
#include "terrain_kernel.h"

namespace game {

namespace {

// Doubles and 64-bit integers fill a register four at a time, so the eight
// samples start as two halves of four. From the integers of the cell on, the
// 64-bit values are held as their low and high 32 bits in eight lanes each, in
// the order 0, 1, 4, 5, 2, 3, 6, 7, which is how the halves interleave without
// crossing 128-bit lanes; the floats follow the same order.

[[gnu::always_inline]] inline __m256i broadcast32(std::uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }

// Eight 64-bit values.
struct Wide {
    __m256i low;
    __m256i high;
};

[[gnu::always_inline]] inline Wide interleave(__m256i first, __m256i second) {
    __m256 a = _mm256_castsi256_ps(first);
    __m256 b = _mm256_castsi256_ps(second);
    return {_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
            _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)))};
}

[[gnu::always_inline]] inline __m256 interleave(__m128 first, __m128 second) {
    __m128d a = _mm_castps_pd(first);
    __m128d b = _mm_castps_pd(second);
    return _mm256_set_m128(_mm_castpd_ps(_mm_unpackhi_pd(a, b)), _mm_castpd_ps(_mm_unpacklo_pd(a, b)));
}

[[gnu::always_inline]] inline Wide wide_xor(Wide a, Wide b) {
    return {_mm256_xor_si256(a.low, b.low), _mm256_xor_si256(a.high, b.high)};
}

// a + b modulo 2^64. The low halves carry where their sum wraps below b's low
// half; AVX2 compares only signed, so both sides are offset by 2^31.
[[gnu::always_inline]] inline Wide wide_add(Wide a, std::uint64_t b) {
    std::uint32_t b_low = static_cast<std::uint32_t>(b);
    __m256i low = _mm256_add_epi32(a.low, broadcast32(b_low));
    __m256i carry =
        _mm256_cmpgt_epi32(broadcast32(b_low ^ 0x80000000u), _mm256_xor_si256(low, broadcast32(0x80000000u)));
    __m256i high = _mm256_sub_epi32(_mm256_add_epi32(a.high, broadcast32(static_cast<std::uint32_t>(b >> 32))), carry);
    return {low, high};
}

// a * b modulo 2^64 from 32-bit partial products, as AVX2 multiplies no 64-bit
// lanes: the full product of the low halves, plus the low halves of the two
// cross products in the high half. The product of the high halves lies above
// 2^64. The multiplies of full products take every other lane.
[[gnu::always_inline]] inline Wide wide_multiply(Wide a, std::uint64_t b) {
    __m256i b_low = broadcast32(static_cast<std::uint32_t>(b));
    __m256i b_high = broadcast32(static_cast<std::uint32_t>(b >> 32));
    __m256i even = _mm256_mul_epu32(a.low, b_low);
    __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(a.low, 32), b_low);
    __m256i low_product_high = _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
    __m256i cross = _mm256_add_epi32(_mm256_mullo_epi32(a.low, b_high), _mm256_mullo_epi32(a.high, b_low));
    return {_mm256_mullo_epi32(a.low, b_low), _mm256_add_epi32(low_product_high, cross)};
}

[[gnu::always_inline]] inline __m256i select(__m256 mask, __m256i if_false, __m256i if_true) {
    return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(if_false), _mm256_castsi256_ps(if_true), mask));
}

[[gnu::always_inline]] inline Wide select(__m256 mask, Wide if_false, Wide if_true) {
    return {select(mask, if_false.low, if_true.low), select(mask, if_false.high, if_true.high)};
}

[[gnu::always_inline]] inline __m256i broadcast(std::uint64_t v) {
    return _mm256_set1_epi64x(static_cast<long long>(v));
}

// As the scalar code clamps: minpd and maxpd return their second operand when
// either is NaN, just as v < HIGHEST ? v : HIGHEST does.
[[gnu::always_inline]] inline __m256d into_floor_range(__m256d v) {
    v = _mm256_min_pd(v, _mm256_set1_pd(SKEWED_HIGHEST));
    return _mm256_max_pd(v, _mm256_set1_pd(SKEWED_LOWEST));
}

// AVX2 converts no 64-bit integers. A whole number below 2^51 in magnitude
// plus 1.5 * 2^52 is exact, and its bits are those of 1.5 * 2^52 plus the
// number. That covers all but the farthest positions, and there the clamp
// changes nothing either.
constexpr double QUICK_LIMIT = 0x1p51;
constexpr double QUICK_OFFSET = 0x1.8p52;

// False for NaN too.
[[gnu::always_inline]] inline bool quick_conversion_fits(__m256d a, __m256d b) {
    __m256d sign = _mm256_set1_pd(-0.0);
    __m256d limit = _mm256_set1_pd(QUICK_LIMIT);
    __m256d a_out = _mm256_cmp_pd(_mm256_andnot_pd(sign, a), limit, _CMP_NLT_UQ);
    __m256d b_out = _mm256_cmp_pd(_mm256_andnot_pd(sign, b), limit, _CMP_NLT_UQ);
    return _mm256_movemask_pd(_mm256_or_pd(a_out, b_out)) == 0;
}

// Any whole number in the int64 range: the significand shifted by the
// exponent, then the sign. Shift counts of 64 or more give 0, so only the
// shift that applies counts.
[[gnu::always_inline]] inline __m256i whole_to_int64(__m256d whole) {
    __m256i bits = _mm256_castpd_si256(whole);
    __m256i exponent = _mm256_and_si256(_mm256_srli_epi64(bits, 52), broadcast(0x7FF));
    __m256i significand = _mm256_or_si256(_mm256_and_si256(bits, broadcast(0xFFFFFFFFFFFFF)), broadcast(1ull << 52));
    __m256i up = _mm256_sllv_epi64(significand, _mm256_sub_epi64(exponent, broadcast(1075)));
    __m256i down = _mm256_srlv_epi64(significand, _mm256_sub_epi64(broadcast(1075), exponent));
    __m256i magnitude = _mm256_or_si256(up, down);
    __m256i negative = _mm256_cmpgt_epi64(_mm256_setzero_si256(), bits);
    return _mm256_sub_epi64(_mm256_xor_si256(magnitude, negative), negative);
}

// Four samples' cell: the base corner (xsb, ysb) as 64-bit integers and the
// position within the cell (xi, yi).
struct Cell {
    __m256i xsb;
    __m256i ysb;
    __m128 xi;
    __m128 yi;
};

[[gnu::always_inline]] inline Cell cell_of(__m256d vx, __m256d vy) {
    __m256d s = _mm256_mul_pd(_mm256_add_pd(vx, vy), _mm256_set1_pd(SKEW_2D));
    __m256d xs = _mm256_add_pd(vx, s);
    __m256d ys = _mm256_add_pd(vy, s);
    if (quick_conversion_fits(xs, ys)) {
        // Subtracting the offset again gives the floor back exactly, and a
        // floor of -0 as the +0 that the scalar code gets from the integer 0.
        __m256d offset = _mm256_set1_pd(QUICK_OFFSET);
        __m256d xsb = _mm256_add_pd(_mm256_floor_pd(xs), offset);
        __m256d ysb = _mm256_add_pd(_mm256_floor_pd(ys), offset);
        return {_mm256_sub_epi64(_mm256_castpd_si256(xsb), _mm256_castpd_si256(offset)),
                _mm256_sub_epi64(_mm256_castpd_si256(ysb), _mm256_castpd_si256(offset)),
                _mm256_cvtpd_ps(_mm256_sub_pd(xs, _mm256_sub_pd(xsb, offset))),
                _mm256_cvtpd_ps(_mm256_sub_pd(ys, _mm256_sub_pd(ysb, offset)))};
    }
    xs = into_floor_range(xs);
    ys = into_floor_range(ys);
    __m256d xsb = _mm256_floor_pd(xs);
    __m256d ysb = _mm256_floor_pd(ys);
    // Adding +0 turns a floor of -0 into +0, as above.
    __m256d zero = _mm256_setzero_pd();
    return {whole_to_int64(xsb), whole_to_int64(ysb), _mm256_cvtpd_ps(_mm256_sub_pd(xs, _mm256_add_pd(xsb, zero))),
            _mm256_cvtpd_ps(_mm256_sub_pd(ys, _mm256_add_pd(ysb, zero)))};
}

// grad_2d's hash h = (seed ^ xsvp ^ ysvp) * HASH_MULTIPLIER, and then
// h ^ (h >> 58) with the shift arithmetic. Of that only bits 1 to 7 are used,
// the gradient index, and AVX2 has no 64-bit arithmetic shift; but the high
// half of h shifted arithmetically by 26 gives the low 32 bits of h >> 58.
[[gnu::always_inline]] inline __m256i gradient_hash(Wide seed, Wide xsvp, Wide ysvp) {
    Wide h = wide_multiply(wide_xor(wide_xor(seed, xsvp), ysvp), HASH_MULTIPLIER);
    return _mm256_xor_si256(h.low, _mm256_srai_epi32(h.high, 26));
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

// For each a from 0 to 15, whether row a mod 3 is 1 or 2, and whether it is 2,
// in bit 7 of a byte; once for each 128-bit half of a register.
constexpr char later_row_byte(int a) { return static_cast<char>(a % 3 != 0 ? 0x80 : 0); }
constexpr char negated_row_byte(int a) { return static_cast<char>(a % 3 == 2 ? 0x80 : 0); }

template <char (*byte)(int)>
[[gnu::always_inline]] inline __m256i row_bytes() {
    return _mm256_setr_epi8(byte(0), byte(1), byte(2), byte(3), byte(4), byte(5), byte(6), byte(7), byte(8),
                            byte(9), byte(10), byte(11), byte(12), byte(13), byte(14), byte(15), byte(0), byte(1),
                            byte(2), byte(3), byte(4), byte(5), byte(6), byte(7), byte(8), byte(9), byte(10),
                            byte(11), byte(12), byte(13), byte(14), byte(15));
}

// gradient dotted with (dx, dy): both products rounded, then the sum.
[[gnu::always_inline]] inline __m256 grad(__m256i hash, __m256 dx, __m256 dy) {
    // k is hash bits 1 to 7; the permutes read b from its low 3 bits. The byte
    // shuffles look a, hash bits 4 to 7, up into the top byte of each lane and
    // give 0 in the others: the sign bit of the lane, which blendv reads, and
    // a sign to flip.
    __m256i k = _mm256_srli_epi32(hash, 1);
    __m256i a = _mm256_and_si256(_mm256_slli_epi32(hash, 20), _mm256_set1_epi32(0x0F000000));
    __m256 later_row = _mm256_castsi256_ps(_mm256_shuffle_epi8(row_bytes<later_row_byte>(), a));
    __m256 negate = _mm256_castsi256_ps(_mm256_shuffle_epi8(row_bytes<negated_row_byte>(), a));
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

// Eight samples, read as two halves of four.
struct Samples {
    __m256i seeds[2];
    __m256d xs[2];
    __m256d ys[2];
};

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
    for (int h = 0; h < 2; ++h) {
        s.seeds[h] = load(count, seeds, h);
        s.xs[h] = load(count, xs, h);
        s.ys[h] = load(count, ys, h);
    }
    return s;
}

// Eight samples of a grid column, x already times the frequency.
[[gnu::always_inline]] inline Samples load_grid_column(std::size_t count, std::int64_t seed, double x, const double* ys,
                                                       double frequency) {
    Samples s;
    for (int h = 0; h < 2; ++h) {
        s.seeds[h] = _mm256_set1_epi64x(seed);
        s.xs[h] = _mm256_set1_pd(x);
        s.ys[h] = _mm256_mul_pd(load(count, ys, h), _mm256_set1_pd(frequency));
    }
    return s;
}

[[gnu::always_inline]] inline void store(std::size_t count, float* values, __m256 value) {
    if (count >= 8) {
        _mm256_storeu_ps(values, value);
        return;
    }
    __m256i in =
        _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    _mm256_maskstore_ps(values, in, value);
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

[[gnu::always_inline]] inline Corners corners_of(const Samples& samples) {
    Cell c0 = cell_of(samples.xs[0], samples.ys[0]);
    Cell c1 = cell_of(samples.xs[1], samples.ys[1]);
    Wide seed = interleave(samples.seeds[0], samples.seeds[1]);
    Wide xsbp = wide_multiply(interleave(c0.xsb, c1.xsb), PRIME_X);
    Wide ysbp = wide_multiply(interleave(c0.ysb, c1.ysb), PRIME_Y);
    __m256 xi = interleave(c0.xi, c1.xi);
    __m256 yi = interleave(c0.yi, c1.yi);

    Corners corners;
    corners.t = _mm256_mul_ps(_mm256_add_ps(xi, yi), _mm256_set1_ps(UNSKEW_2D));
    corners.dx0 = _mm256_add_ps(xi, corners.t);
    corners.dy0 = _mm256_add_ps(yi, corners.t);
    corners.hash0 = gradient_hash(seed, xsbp, ysbp);
    Wide xsbp1 = wide_add(xsbp, PRIME_X);
    Wide ysbp1 = wide_add(ysbp, PRIME_Y);
    corners.hash1 = gradient_hash(seed, xsbp1, ysbp1);
    // Above the diagonal the third corner is (0, 1), elsewhere (1, 0).
    __m256 above = _mm256_cmp_ps(corners.dy0, corners.dx0, _CMP_GT_OQ);
    corners.hash2 = gradient_hash(seed, select(above, xsbp1, xsbp), select(above, ysbp, ysbp1));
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
    value = _mm256_add_ps(value, term_in_reach(a2, term2));

    // Back from the interleaved order.
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(value), _MM_SHUFFLE(3, 1, 2, 0)));
}

// Sixteen samples at a time where there are so many, the integer part of both
// groups of eight first: one group alone is a long chain of dependent steps
// that leaves the CPU waiting, and the other fills the wait. load(i, n) reads
// the group from sample i, of which n are left.
template <typename Load>
[[gnu::always_inline]] inline void noise_batch(std::size_t count, float* values, Load load) {
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        Corners first = corners_of(load(i, 8));
        Corners second = corners_of(load(i + 8, 8));
        _mm256_storeu_ps(values + i, noise_of(first));
        _mm256_storeu_ps(values + i + 8, noise_of(second));
    }
    for (; i < count; i += 8) store(count - i, values + i, noise_of(corners_of(load(i, count - i))));
}

}  // namespace

void noise_2d_many_avx2(std::size_t count, const std::int64_t* seeds, const double* xs, const double* ys,
                        float* values) {
    noise_batch(count, values, [&](std::size_t i, std::size_t n) { return load(n, seeds + i, xs + i, ys + i); });
}

void noise_2d_grid_avx2(std::int64_t seed, const double* xs, std::size_t x_count, const double* ys, std::size_t y_count,
                        double frequency, float* values) {
    for (std::size_t i = 0; i < x_count; ++i) {
        double x = xs[i] * frequency;
        noise_batch(y_count, values + i * y_count,
                    [&](std::size_t j, std::size_t n) { return load_grid_column(n, seed, x, ys + j, frequency); });
    }
}

}  // namespace game
