/*
 * Checks the integer and floating-point math helpers against exact constants, the C library's
 * double functions and identities in wider integers. Binary angles count 2^31 units for half a
 * turn, so a full turn wraps in 32 bits, and Q31 fractions use the same 2^31 for 1. As +1 does not
 * fit, positive results top out at 0x7FFFFFFF. Spot values pin the edges; the sweeps with a worst
 * error keep the largest difference seen and compare it once, while the random root test checks
 * its samples one by one. The tests share no state.
 */
#include "UTL/utl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

namespace {

constexpr double kTwo31 = 2147483648.0;
// Binary angle to radians with the exact pi.
double to_rad(std::int64_t a) {
    // 0x40000000 / 2^31 is one half, so a quarter turn comes out as pi / 2 and INT32_MIN as -pi.
    return static_cast<double>(a) * M_PI / kTwo31;
}

TEST(FixedPointTrig, ExactValuesAtTheQuarterPoints) {
    EXPECT_EQ(mth_sc_sin(0), 0);
    // The sine of a quarter turn is 1, which is held at 0x7FFFFFFF. The negative peak is
    // -0x7FFFFFFF, not INT32_MIN, so the two peaks mirror each other.
    EXPECT_EQ(mth_sc_sin(0x40000000), 0x7FFFFFFF);
    EXPECT_EQ(mth_sc_cos(0), 0x7FFFFFFF);
    EXPECT_EQ(mth_sc_cos(INT32_MIN), -0x7FFFFFFF);
    EXPECT_EQ(mth_sc_sin(-0x40000000), -0x7FFFFFFF);
    EXPECT_EQ(mth_sc_sin(0x20000000), 1518500250);
    EXPECT_EQ(mth_sc_cos(0x20000000), 1518500250);
}

TEST(FixedPointTrig, SineAndCosineStayWithinAFewUnitsOverTheWholeTurn) {
    long long worst = 0;
    // The counter has 64 bits because the last step goes past INT32_MAX, which a 32-bit counter
    // could not hold.
    for (std::int64_t a = INT32_MIN; a <= INT32_MAX; a += 0x00123457) {
        auto angle = static_cast<std::int32_t>(a);
        double exact_s = std::sin(to_rad(angle)) * kTwo31;
        double exact_c = std::cos(to_rad(angle)) * kTwo31;
        worst = std::max(worst, std::llabs(mth_sc_sin(angle) - std::llround(exact_s)));
        // The first sample already differs by one: the cosine of INT32_MIN is exactly -2^31, while
        // the helper gives -0x7FFFFFFF.
        worst = std::max(worst, std::llabs(mth_sc_cos(angle) - std::llround(exact_c)));
    }
    EXPECT_LE(worst, 4);
}

TEST(FixedPointTrig, SixteenBitAnglesGiveQ15) {
    EXPECT_EQ(mth_sin16(0), 0);
    EXPECT_EQ(mth_sin16(16384), 32767);
    EXPECT_EQ(mth_cos16(0), 32767);
    EXPECT_EQ(mth_cos16(32768), -32768); // -0x7FFFFFFF >> 16, an arithmetic shift
    EXPECT_EQ(mth_sin16(49152), -32768);
    EXPECT_EQ(mth_cos16(49152), mth_sin16(0)); // the angle is taken modulo a full turn
    EXPECT_NEAR(mth_sin16(8192), 23170, 1);
}

// x comes first, the reverse of std::atan2.
struct Atan2Case {
    std::int32_t x;
    std::int32_t y;
    std::int32_t angle;
};

TEST(FixedPointTrig, Atan2OnTheAxesAndDiagonals) {
    // The origin has no direction; the helper answers a quarter turn, as for a point on the
    // positive y axis. INT32_MIN is the one x whose magnitude does not fit in a signed 32-bit
    // value.
    const Atan2Case cases[] = {
        {1000, 0, 0},
        {0, 1000, 0x40000000},
        {1000, 1000, 0x20000000},
        {-1000, 0, static_cast<std::int32_t>(0x80000001)}, // never exactly -2^31
        {0, -1000, -0x40000000},
        {0, 0, 0x40000000},
        {-1000, -1000, -0x60000000},
        {INT32_MIN, 0, static_cast<std::int32_t>(0x80000001)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(mth_sc_atan2(c.x, c.y), c.angle) << c.x << ", " << c.y;
    }
}

TEST(FixedPointTrig, Atan2IsWithinAboutOneUnitEverywhere) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::int32_t> any(INT32_MIN + 1, INT32_MAX);
    long long worst = 0;
    for (int i = 0; i < 20000; ++i) {
        std::int32_t x = any(rng);
        // The arithmetic shift by 0 to 30 bits keeps the sign and shrinks y against x.
        std::int32_t y = any(rng) >> (i % 31); // all ratios, small and large
        double exact = std::atan2(static_cast<double>(y), static_cast<double>(x)) / M_PI * kTwo31;
        long long diff = std::llabs(mth_sc_atan2(x, y) - std::llround(exact));
        // The error is measured round the circle: +2^31 and -2^31 + 1 differ by 2^32 - 1 but are
        // one unit apart.
        worst = std::max<long long>(worst, std::min<long long>(diff, 0x100000000LL - diff));
    }
    EXPECT_LE(worst, 2);
}

TEST(FixedPointTrig, AtanOfRatioAtTheRangeBoundaries) {
    // The argument is a ratio in Q31: 0x40000000 is 0.5, and the largest, just under 1, lands
    // within a unit of 45 degrees.
    EXPECT_EQ(mth_sc_atan_q31(0), 0);
    EXPECT_NEAR(mth_sc_atan_q31(0x40000000), 0x12E4051D, 1); // atan 0.5
    EXPECT_NEAR(mth_sc_atan_q31(0x7FFFFFFF), 0x20000000, 1);
    EXPECT_NEAR(mth_sc_atan_q31(0x20000000), std::llround(std::atan(0.25) / M_PI * kTwo31), 1);
    EXPECT_NEAR(mth_sc_atan_q31(0x60000000), std::llround(std::atan(0.75) / M_PI * kTwo31), 1);
}

TEST(Q31, ProductsAndQuotients) {
    EXPECT_EQ(mth_q31_mul(0x40000000, 0x40000000), 0x20000000);
    EXPECT_EQ(mth_q31_mul(INT32_MIN, INT32_MIN), INT32_MIN); // 2^62 >> 31 does not fit
    EXPECT_EQ(mth_q31_mul(-0x40000000, 0x40000000), -0x20000000);
    EXPECT_EQ(mth_q31_div(1, 2), 0x40000000);
    // Quotients of magnitude 1 or more are held at the ends of the range: 5 / 5 gives 0x7FFFFFFF
    // and 7 / -5 gives INT32_MIN. 0 / 0 gives the positive end.
    EXPECT_EQ(mth_q31_div(5, 5), 0x7FFFFFFF);
    EXPECT_EQ(mth_q31_div(-5, 5), INT32_MIN);
    EXPECT_EQ(mth_q31_div(0, 0), 0x7FFFFFFF);
    EXPECT_EQ(mth_q31_div(7, -5), INT32_MIN);
    EXPECT_EQ(mth_q31_div(-1, 4), -0x20000000);
    EXPECT_EQ(mth_q31_div(INT32_MIN, INT32_MAX), INT32_MIN); // |-2^31| is taken as 0x7FFFFFFF
}

TEST(Q31, HypotenuseWithAndWithoutScale) {
    EXPECT_EQ(mth_q31_hypot(3, 4, INT32_MIN), 5u);
    EXPECT_EQ(mth_q31_hypot(-3, -4, INT32_MIN), 5u);
    // The scale acts on the first leg alone; scaling both would give sqrt(9 + 4), which rounds to
    // 4.
    EXPECT_EQ(mth_q31_hypot(6, 4, 0x40000000), 5u);                         // 6 scaled by one half
    EXPECT_EQ(mth_q31_hypot(INT32_MIN, INT32_MIN, INT32_MIN), 3037000500u); // 2^31 sqrt 2
}

TEST(IntegerRoots, RoundToTheNearestInteger) {
    EXPECT_EQ(mth_isqrt32(0), 0);
    // sqrt 8 is 2.83 and goes up to 3, sqrt 6 is 2.45 and goes down to 2.
    EXPECT_EQ(mth_isqrt32(8), 3);
    EXPECT_EQ(mth_isqrt32(6), 2);
    EXPECT_EQ(mth_isqrt32(0xFFFE0001u), 65535);
    EXPECT_EQ(mth_isqrt64(0, 0), 0u);
    // The low word comes first, so (0, 1) is 2^32.
    EXPECT_EQ(mth_isqrt64(0, 1), 65536u);
    EXPECT_EQ(mth_isqrt64(0xFFFFFFFFu, 0x3FFFFFFFu), 2147483648u); // sqrt(2^62 - 1) rounds up
    // Either side of a half, where a floating root of 64 bits is too coarse to tell.
    for (const std::uint64_t n : {3037000499ull, 4294967294ull, 2147483647ull, 94906265ull}) {
        // n * n + n is the last integer that rounds down to n: for n = 2, sqrt 6 gives 2 and sqrt
        // 7 gives 3.
        const std::uint64_t below_half = n * n + n; // (n + 1/2)^2 - 1/4
        EXPECT_EQ(mth_isqrt64(static_cast<std::uint32_t>(below_half),
                              static_cast<std::uint32_t>(below_half >> 32)),
                  n);
        EXPECT_EQ(mth_isqrt64(static_cast<std::uint32_t>(below_half + 1),
                              static_cast<std::uint32_t>((below_half + 1) >> 32)),
                  n + 1);
        // One below a square still rounds up to n; a root that cut off the fraction would give n -
        // 1.
        const std::uint64_t square = n * n;
        EXPECT_EQ(mth_isqrt64(static_cast<std::uint32_t>(square - 1),
                              static_cast<std::uint32_t>((square - 1) >> 32)),
                  n);
    }

    std::mt19937_64 rng(11);
    for (int i = 0; i < 5000; ++i) {
        std::uint64_t v = rng() >> (i % 40);
        std::uint32_t r =
            mth_isqrt64(static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32));
        // r is the nearest integer: (r - 0.5)^2 <= v < (r + 0.5)^2, in exact integers.
        unsigned __int128 v4 = static_cast<unsigned __int128>(v) * 4;
        unsigned __int128 lo =
            static_cast<unsigned __int128>(2 * static_cast<std::uint64_t>(r) - 1);
        unsigned __int128 hi =
            static_cast<unsigned __int128>(2 * static_cast<std::uint64_t>(r) + 1);
        // For r = 0 the bound 2r - 1 wraps round in 64 bits, so r is tested first.
        ASSERT_TRUE(r == 0 || lo * lo <= v4) << v;
        ASSERT_LT(v4, hi * hi) << v;
    }
}

TEST(MulShift, ProductShiftedBySmallLargeAndHugeCounts) {
    EXPECT_EQ(mth_mul_shr(0x10000, 0x10000, 32), 1);
    EXPECT_EQ(mth_mul_shr(-1, 1, 0), -1);
    EXPECT_EQ(mth_mul_shr(0x10000, 0x10000, 0), 0); // the low word of 2^32
    EXPECT_EQ(mth_mul_shr(0x12345, 0x6789A, 8),
              static_cast<std::int32_t>((0x12345LL * 0x6789A) >> 8));
    EXPECT_EQ(mth_mul_shr(-5, 3, 1), -8); // arithmetic: -15 >> 1
    // Counts of 64 and above leave just the sign: -1 for a negative product, 0 for a positive one.
    EXPECT_EQ(mth_mul_shr(-5, 3, 64), -1);
    EXPECT_EQ(mth_mul_shr(5, 3, 200), 0);
    EXPECT_EQ(mth_mul_shr(0x10000, 0x10000, 0x120), 1); // only the low 8 bits of n count
}

TEST(FloatHelpers, WrappingIntoHalfOpenIntervals) {
    double a = 3 * M_PI / 2;
    EXPECT_NEAR(mth_wrap_pi(&a), -M_PI / 2, 1e-12);
    // The lower end is outside the interval, so -pi becomes +pi while +pi stays.
    a = -3.1415926535898;
    EXPECT_DOUBLE_EQ(mth_wrap_pi(&a), 3.1415926535898);
    a = 3.1415926535898;
    EXPECT_DOUBLE_EQ(mth_wrap_pi(&a), 3.1415926535898);
    a = 7 * M_PI;
    EXPECT_NEAR(mth_wrap_pi(&a), M_PI, 1e-9);
    float f = -3.1415927f;
    EXPECT_FLOAT_EQ(mth_wrap_pi_f(&f), 3.1415927f);
    f = 4.0f;
    EXPECT_NEAR(mth_wrap_pi_f(&f), 4.0 - 2 * M_PI, 1e-6);
    // Here the period is pi, not 2 pi: 0.75 pi becomes -0.25 pi.
    a = M_PI * 0.75;
    EXPECT_NEAR(mth_wrap_half_pi(&a), -M_PI / 4, 1e-12);
    a = -1.5707963267949;
    EXPECT_DOUBLE_EQ(mth_wrap_half_pi(&a), 1.5707963267949);
    f = 2.0f;
    EXPECT_NEAR(mth_wrap_half_pi_f(&f), 2.0 - M_PI, 1e-6);
}

TEST(FloatHelpers, ArctangentOfTwoValues) {
    // (0, 0) gives 0 here, unlike the quarter turn of the integer version.
    const struct {
        double y, x, angle;
    } cases[] = {
        {0, 0, 0},
        {1, 0, 1.5707963267949},
        {-1, 0, -1.5707963267949},
        {0, -1, 3.1415926535898},
        {-1, -1, -3 * M_PI / 4},
        {1, -1, 3 * M_PI / 4},
        {1, 1, M_PI / 4},
    };
    for (const auto &c : cases) {
        EXPECT_NEAR(mth_atan2d(&c.y, &c.x), c.angle, 1e-12) << c.y << ", " << c.x;
        float y = static_cast<float>(c.y);
        float x = static_cast<float>(c.x);
        EXPECT_NEAR(mth_atan2f(&y, &x), c.angle, 1e-6) << c.y << ", " << c.x;
    }
}

TEST(FloatHelpers, RoundingTakesHalvesAwayFromZero) {
    EXPECT_EQ(mth_round(0.5), 1);
    EXPECT_EQ(mth_round(-0.5), -1);
    EXPECT_EQ(mth_round(2.49), 2);
    EXPECT_EQ(mth_round(-2.51), -3);
    EXPECT_EQ(mth_round_f(0.5f), 1);
    EXPECT_EQ(mth_round_f(-0.5f), -1);
    EXPECT_EQ(mth_round_f(-0.4f), 0);
}

TEST(Vectors, DotsCrossesAndSums) {
    const double a[3] = {1, 2, 3};
    const double b[3] = {4, 5, 6};
    double out[3];
    EXPECT_DOUBLE_EQ(mth_vec3d_dot(a, b), 32);
    mth_vec3d_cross(a, b, out);
    EXPECT_DOUBLE_EQ(out[0], -3);
    EXPECT_DOUBLE_EQ(out[1], 6);
    EXPECT_DOUBLE_EQ(out[2], -3);
    double s = 2;
    mth_vec3d_scale(a, &s, out);
    // out is source and destination at once: the last element becomes 3 * 2 + 6 = 12.
    mth_vec3d_add(out, b, out);
    EXPECT_DOUBLE_EQ(out[2], 12);

    const float fa[3] = {1, 0, 0};
    const float fb[3] = {0, 1, 0};
    float fo[3];
    mth_vec3f_cross(fa, fb, fo);
    EXPECT_FLOAT_EQ(fo[2], 1);
    EXPECT_FLOAT_EQ(mth_vec3f_dot(fa, fb), 0);
    const float v4[4] = {1, 2, 3, 4};
    EXPECT_FLOAT_EQ(mth_vecf_dot_n(4, v4, v4), 30);
    EXPECT_FLOAT_EQ(mth_vecf_dot_n(0, v4, v4), 0);
}

// The key stands at the start of the record, where the search compares it; sizeof(Rec) as the
// stride steps over value and any padding.
struct Rec {
    char key[2];
    int value;
};

TEST(RecordSearch, FindsTheLastMatchingRecord) {
    // "ab" is at 0 and 2, so the full table gives 2 and a count of one or two gives 0. Without a
    // match the last argument comes back as it is.
    const Rec table[] = {{{'a', 'b'}, 1}, {{'c', 'd'}, 2}, {{'a', 'b'}, 3}, {{'e', 'f'}, 4}};
    EXPECT_EQ(mth_tbl_rfind("ab", 2, table, sizeof(Rec), 4, -1), 2);
    EXPECT_EQ(mth_tbl_rfind("ef", 2, table, sizeof(Rec), 4, -1), 3);
    EXPECT_EQ(mth_tbl_rfind("cd", 2, table, sizeof(Rec), 4, -1), 1);
    EXPECT_EQ(mth_tbl_rfind("zz", 2, table, sizeof(Rec), 4, -7), -7);
    EXPECT_EQ(mth_tbl_rfind("ab", 2, table, sizeof(Rec), 1, -1), 0); // one record only
    EXPECT_EQ(mth_tbl_rfind("ab", 2, table, sizeof(Rec), 2, -1), 0); // found at index 0
    EXPECT_EQ(mth_tbl_rfind_chk("ab", 2, table, sizeof(Rec), 4, "X/x", 1), 2);
    // An empty table: nothing is read, not even a record before it.
    EXPECT_EQ(mth_tbl_rfind("ab", 2, nullptr, sizeof(Rec), 0, -5), -5);
}

} // namespace
