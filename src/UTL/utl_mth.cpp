// Fixed-point trigonometry on binary angles, Q31 arithmetic, integer square roots, and the small
// float and double helpers (3-vectors, arctangent, wrapping, rounding, record search).
//
// The fixed-point functions run in every per-point path of drawing, decoding and routing: no
// floating point and no division in the sine and cosine, one 64-bit division per arctangent.

#include "UTL/utl.h"

#include <cmath>
#include <cstring>

namespace {

// Full signed 64-bit product.
inline std::int64_t mul64(std::int64_t a, std::int64_t b) {
    return a * b;
}
// Product shifted right by 31 (a Q31 product), kept at 64 bits for the caller to narrow.
inline std::int64_t q31(std::int64_t a, std::int64_t b) {
    return (a * b) >> 31;
}
// Product shifted right by 32.
inline std::int64_t high(std::int64_t a, std::int64_t b) {
    return (a * b) >> 32;
}

constexpr std::int64_t kOne = 0x7FFFFFFF;

// Taylor series of the sine to the x^13 term, x a Q31 angle in radians within +-pi/4.
std::int32_t sin_kernel(std::int64_t x, std::int64_t x2) {
    std::int64_t p = kOne - (high(x2, 0x69069069) >> 6); // 1 - x^2/156
    static constexpr struct {
        std::int64_t c;
        int k;
    } steps[] = {
        {1249445031, 5}, // 1/110
        {1908874353, 5}, // 1/72
        {1636178017, 4}, // 1/42
        {0x66666666, 3}, // 1/20
        {0x55555555, 1}, // 1/6
    };
    for (const auto &s : steps) {
        p = kOne - (high(q31(p, x2), s.c) >> s.k);
    }
    return static_cast<std::int32_t>(q31(p, x));
}

// Taylor series of the cosine to the x^12 term.
std::int32_t cos_kernel(std::int64_t x2) {
    std::int64_t p = kOne - (high(x2, 2082408386) >> 6); // 1 - x^2/132
    static constexpr struct {
        std::int64_t c;
        int k;
    } steps[] = {
        {0x5B05B05B, 5}, // 1/90
        {1227133513, 4}, // 1/56
        {0x44444444, 3}, // 1/30
        {0x55555555, 2}, // 1/12
    };
    for (const auto &s : steps) {
        p = kOne - (high(q31(p, x2), s.c) >> s.k);
    }
    return static_cast<std::int32_t>(kOne - high(p, x2)); // the final x^2/2
}

// Twice the arctangent of w (2^32 = 1, |w| at most a quarter) as a binary angle, from the Pade
// form atan(s) ~ s (945 + 735 s^2 + 64 s^4) / (945 + 1050 s^2 + 225 s^4).
std::int32_t mth_atan_kernel(std::int32_t w) {
    std::int64_t a = mul64(w, w) >> 30;
    std::int64_t b = mul64(a, a) >> 30;
    std::int64_t p = (high(0x5BE00000, a) >> 2) + (b >> 11) + 0x76200000;
    std::int64_t q = (high(b, 471859200) >> 6) + (high(a, 0x41A00000) >> 1) + 0x76200000;
    std::int64_t r = (p << 30) / q;
    std::int64_t v = (r * w) >> 30;
    return static_cast<std::int32_t>(high(1367130550, v)); // 1367130550 = 2^32 / pi
}

// |v| with -2^31 taken as 0x7FFFFFFF.
inline std::int32_t abs_sat(std::int32_t v) {
    if (v == INT32_MIN) {
        return INT32_MAX;
    }
    return v < 0 ? -v : v;
}

inline std::int32_t wrap32(std::int64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

// The bitwise square root with rounding to the nearest integer.
template <class U> U isqrt_round(U v, U first_bit) {
    U op = v;
    U res = 0;
    U one = first_bit;
    while (one > op) {
        one >>= 2;
    }
    while (one != 0) {
        if (op >= res + one) {
            op -= res + one;
            res = (res >> 1) + one;
        } else {
            res >>= 1;
        }
        one >>= 2;
    }
    return op > res ? res + 1 : res;
}

constexpr double kPi = 3.1415926535898;
constexpr double kTwoPi = 6.2831853071796;
constexpr double kHalfPi = 1.5707963267949;
constexpr float kPiF = 3.1415927f;
constexpr float kTwoPiF = 6.2831855f;
constexpr float kHalfPiF = 1.5707964f;

// Moves a remainder of one period into (-half, half].
template <typename T> T fold_into_half(T r, T half, T period) {
    if (r > half) {
        r -= period;
    } else if (r <= -half) {
        r += period;
    }
    return r;
}

} // namespace

mth_q31 mth_sc_sin(mth_binary_angle a) {
    std::uint32_t v = static_cast<std::uint32_t>(a) + 0x20000000u;
    std::uint32_t quarter = v >> 30;
    std::int64_t r = static_cast<std::int64_t>(v & 0x3FFFFFFFu) - 0x20000000; // within +-45 deg
    std::int64_t x = (r * 1686629713) >> 29; // 1686629713 = pi x 2^29: radians as Q31
    std::int64_t x2 = q31(x, x);
    switch (quarter) {
    case 0:
        return sin_kernel(x, x2);
    case 1:
        return cos_kernel(x2);
    case 2:
        return -sin_kernel(x, x2);
    default:
        return -cos_kernel(x2);
    }
}

mth_q31 mth_sc_cos(mth_binary_angle a) {
    return mth_sc_sin(wrap32(static_cast<std::int64_t>(a) + 0x40000000));
}

mth_binary_angle mth_sc_atan_q31(mth_q31 t) {
    std::uint32_t k = (static_cast<std::uint32_t>(t) + 0x20000000u) >> 30;
    if (k == 0) {
        return mth_atan_kernel(wrap32(2 * static_cast<std::int64_t>(t))) / 2;
    }
    // d = 2 (t - b) / (1 + t b) with b = 0.5 (k = 1) or 1 (k = 2).
    std::int32_t num = static_cast<std::int32_t>(static_cast<std::int64_t>(t) - (k << 30));
    std::int32_t den = (t >> (3 - k)) + 0x40000000;
    std::int32_t d = mth_q31_div(num, den);
    std::int32_t base = k == 1 ? 0x12E4051D : 0x20000000; // atan 0.5, atan 1
    return base + mth_atan_kernel(d) / 2;
}

mth_binary_angle mth_sc_atan2(std::int32_t x, std::int32_t y) {
    std::int32_t ax = abs_sat(x);
    std::int32_t ay = abs_sat(y);
    std::int64_t a;
    if (ax == 0) {
        a = 0x40000000;
    } else if (ay == 0) {
        a = 0;
    } else if (ax == ay) {
        a = 0x20000000;
    } else if (ax > ay) {
        a = mth_sc_atan_q31(mth_q31_div(ay, ax));
    } else {
        a = 0x40000000 - mth_sc_atan_q31(mth_q31_div(ax, ay));
    }
    if (x < 0) {
        a = 0x80000000LL - a;
    }
    if (y < 0) {
        a = -a;
    }
    std::int32_t r = wrap32(a);
    return r == INT32_MIN ? INT32_MIN + 1 : r;
}

mth_q31 mth_q31_mul(mth_q31 a, mth_q31 b) {
    return wrap32(q31(a, b));
}

mth_q31 mth_q31_div(std::int32_t a, std::int32_t b) {
    if (abs_sat(a) >= abs_sat(b)) {
        return (a < 0) == (b < 0) ? INT32_MAX : INT32_MIN;
    }
    return static_cast<std::int32_t>(static_cast<std::int64_t>(a) * 0x80000000LL / b);
}

std::uint64_t mth_q31_hypot_sq(std::int32_t a, std::int32_t b, mth_q31 scale) {
    std::int64_t c = scale == INT32_MIN ? a : mth_q31_mul(a, scale);
    return static_cast<std::uint64_t>(mul64(b, b)) + static_cast<std::uint64_t>(c * c);
}

std::uint32_t mth_q31_hypot(std::int32_t a, std::int32_t b, mth_q31 scale) {
    const std::uint64_t sum = mth_q31_hypot_sq(a, b, scale);
    return mth_isqrt64(static_cast<std::uint32_t>(sum), static_cast<std::uint32_t>(sum >> 32));
}

std::uint32_t mth_isqrt64(std::uint32_t low, std::uint32_t high_word) {
    const std::uint64_t v = (static_cast<std::uint64_t>(high_word) << 32) | low;
    // The double's root is within one of the floor of the true root; exact integer steps mend it,
    // which is several times quicker than a bit-by-bit root of 64 bits.
    std::uint64_t r = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(v)));
    if (r > 0xFFFFFFFFu)
        r = 0xFFFFFFFFu;
    while (r * r > v)
        --r;
    while (r < 0xFFFFFFFFu && (r + 1) * (r + 1) <= v)
        ++r;
    // Rounded to the nearest: up when v - r^2 exceeds r, that is v >= (r + 1/2)^2.
    return static_cast<std::uint32_t>(v - r * r > r ? r + 1 : r);
}

std::uint16_t mth_isqrt32(std::uint32_t v) {
    return static_cast<std::uint16_t>(isqrt_round<std::uint32_t>(v, 0x40000000u));
}

std::int32_t mth_mul_shr(std::int32_t a, std::int32_t b, std::uint32_t n) {
    n &= 0xFF;
    std::int64_t p = mul64(a, b);
    return wrap32(p >> (n < 64 ? n : 63));
}

std::int16_t mth_sin16(std::uint16_t a) {
    return static_cast<std::int16_t>(mth_sc_sin(wrap32(static_cast<std::int64_t>(a) << 16)) >> 16);
}

std::int16_t mth_cos16(std::uint16_t a) {
    std::uint16_t b = static_cast<std::uint16_t>(a + 16384);
    return static_cast<std::int16_t>(mth_sc_sin(wrap32(static_cast<std::int64_t>(b) << 16)) >> 16);
}

void mth_vec3d_add(const double a[3], const double b[3], double out[3]) {
    for (int i = 0; i < 3; ++i) {
        out[i] = a[i] + b[i];
    }
}

void mth_vec3f_add(const float a[3], const float b[3], float out[3]) {
    for (int i = 0; i < 3; ++i) {
        out[i] = a[i] + b[i];
    }
}

void mth_vec3d_scale(const double v[3], const double *s, double out[3]) {
    double k = *s;
    for (int i = 0; i < 3; ++i) {
        out[i] = v[i] * k;
    }
}

void mth_vec3f_scale(const float v[3], const float *s, float out[3]) {
    float k = *s;
    for (int i = 0; i < 3; ++i) {
        out[i] = v[i] * k;
    }
}

double mth_vec3d_dot(const double a[3], const double b[3]) {
    return a[2] * b[2] + a[1] * b[1] + a[0] * b[0];
}

float mth_vec3f_dot(const float a[3], const float b[3]) {
    return a[2] * b[2] + a[1] * b[1] + a[0] * b[0];
}

float mth_vecf_dot_n(int n, const float *a, const float *b) {
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) {
        sum += a[i] * b[i];
    }
    return sum;
}

void mth_vec3d_cross(const double a[3], const double b[3], double out[3]) {
    double x = a[1] * b[2] - a[2] * b[1];
    double y = a[2] * b[0] - a[0] * b[2];
    double z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

void mth_vec3f_cross(const float a[3], const float b[3], float out[3]) {
    double x = static_cast<double>(a[1]) * b[2] - static_cast<double>(a[2]) * b[1];
    double y = static_cast<double>(a[2]) * b[0] - static_cast<double>(a[0]) * b[2];
    double z = static_cast<double>(a[0]) * b[1] - static_cast<double>(a[1]) * b[0];
    out[0] = static_cast<float>(x);
    out[1] = static_cast<float>(y);
    out[2] = static_cast<float>(z);
}

double mth_atan2d(const double *y, const double *x) {
    if (*x == 0.0) {
        if (*y == 0.0) {
            return 0.0;
        }
        return *y > 0.0 ? kHalfPi : -kHalfPi;
    }
    double a = std::atan(*y / *x);
    if (*x < 0.0) {
        a += kPi;
        a = mth_wrap_pi(&a);
    }
    return a;
}

float mth_atan2f(const float *y, const float *x) {
    if (*x == 0.0f) {
        if (*y == 0.0f) {
            return 0.0f;
        }
        return *y > 0.0f ? kHalfPiF : -kHalfPiF;
    }
    float q = *y / *x;
    float a = static_cast<float>(std::atan(static_cast<double>(q)));
    if (*x < 0.0f) {
        a += kPiF;
        a = mth_wrap_pi_f(&a);
    }
    return a;
}

double mth_wrap_pi(const double *a) {
    return fold_into_half(std::fmod(*a, kTwoPi), kPi, kTwoPi);
}

float mth_wrap_pi_f(const float *a) {
    float x = *a;
    return fold_into_half(x - std::trunc(x * 0.15915494f) * kTwoPiF, kPiF, kTwoPiF);
}

double mth_wrap_half_pi(const double *a) {
    return fold_into_half(std::fmod(*a, kPi), kHalfPi, kPi);
}

float mth_wrap_half_pi_f(const float *a) {
    float x = *a;
    return fold_into_half(x - std::trunc(x * 0.31830987f) * kPiF, kHalfPiF, kPiF);
}

std::int32_t mth_round(double v) {
    return static_cast<std::int32_t>(v >= 0.0 ? v + 0.5 : v - 0.5);
}

std::int32_t mth_round_f(float v) {
    return static_cast<std::int32_t>(static_cast<double>(v) >= 0.0 ? v + 0.5f : v - 0.5f);
}

int mth_tbl_rfind(const void *key, std::size_t key_len, const void *table, std::size_t rec_size,
                  std::size_t count, int dflt) {
    if (count == 0)
        return dflt; // an empty table holds no key
    const auto *base = static_cast<const unsigned char *>(table);
    std::size_t i = count - 1;
    while (i > 0 && std::memcmp(base + i * rec_size, key, key_len) != 0) {
        --i;
    }
    return std::memcmp(base + i * rec_size, key, key_len) == 0 ? static_cast<int>(i) : dflt;
}

int mth_tbl_rfind_chk(const void *key, std::size_t key_len, const void *table, std::size_t rec_size,
                      std::size_t count, const char *file, int line) {
    int i = mth_tbl_rfind(key, key_len, table, rec_size, count, -1);
    if (i < 0) {
        utl_fail(file, line);
        return 0;
    }
    return i;
}
