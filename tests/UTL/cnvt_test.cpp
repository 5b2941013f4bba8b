#include "UTL/utl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

float to_internal(std::uint8_t id, float display) {
    float out = 0;
    EXPECT_EQ(utl_cnvt_run(id, &out, &display, UTL_TO_INTERNAL), 1);
    return out;
}

float to_display(std::uint8_t id, float internal) {
    float out = 0;
    EXPECT_EQ(utl_cnvt_run(id, &out, &internal, UTL_TO_DISPLAY), 1);
    return out;
}

// One display value per float row and the internal value it stands for, worked out from the
// unit definitions (not from the table's factors).
struct FloatRow {
    std::uint8_t id;
    float display;
    double internal;
};

const FloatRow kFloatRows[] = {
    {6, 1, 1.8288},         // fathom, 6 ft
    {7, 1, 0.3048},         // foot
    {8, 1, 304.8},          // thousand feet
    {9, 1, 1000},           // kilometre
    {10, 1, 1609.344},      // statute mile
    {12, 1, 1852},          // nautical mile
    {14, 1, 1000},          // kilohertz
    {15, 1, 1e6},           // megahertz
    {21, 50, 0.5},          // percent
    {26, 29.92f, 101320.8}, // inches of mercury
    {27, 1013.25f, 101325}, // millibar
    {28, 1013.25f, 101325}, // hectopascal
    {29, 100, -0.508},      // feet per minute, descending
    {30, 100, 0.508},       // feet per minute, ascending
    {31, 36, 10},           // km/h
    {32, 1, 0.514444},      // knot
    {33, 60, 26.8224},      // mph
    {34, 60, -1},           // metres per minute, descending
    {35, 60, 1},            // metres per minute, ascending
    {38, 212, 100},         // Fahrenheit
    {49, 2, -2},            // metres per second, descending
    {58, 1, 0.9144},        // yard
    {70, 1, 1852},          // nautical mile with metres
};

TEST(UnitTable, EveryFloatRowConvertsBothWays) {
    for (const auto &r : kFloatRows) {
        float internal = to_internal(r.id, r.display);
        // The stored factors carry the product's own rounding (the foot is 0.3048037 m, the knot
        // 0.5144562 m/s).
        EXPECT_NEAR(internal, r.internal, std::fabs(r.internal) * 5e-5) << "id " << int(r.id);
        EXPECT_NEAR(to_display(r.id, internal), r.display, std::fabs(r.display) * 1e-6)
            << "id " << int(r.id);
    }
}

TEST(UnitTable, AreaRowsConvertInDouble) {
    const struct {
        std::uint8_t id;
        double display;
        double internal;
    } rows[] = {
        {59, 1, 0.09290304}, {60, 1, 0.83612736}, {62, 1, 4046.8564224}, {63, 1, 2589988.11},
        {64, 1, 3429904},    {65, 1, 10000},      {66, 1, 1e6},
    };
    for (const auto &r : rows) {
        double out = 0;
        EXPECT_EQ(utl_cnvt_run(r.id, &out, &r.display, UTL_TO_INTERNAL), 1);
        EXPECT_NEAR(out, r.internal, r.internal * 5e-5) << "id " << int(r.id);
        double back = 0;
        utl_cnvt_run(r.id, &back, &out, UTL_TO_DISPLAY);
        EXPECT_DOUBLE_EQ(back, r.display) << "id " << int(r.id);
    }
    // The float factor is widened, not rounded again: acres times the stored factor exactly.
    double acre = 1;
    double out = 0;
    utl_cnvt_run(62, &out, &acre, UTL_TO_INTERNAL);
    EXPECT_EQ(out, static_cast<double>(4046.856445f));
}

TEST(UnitTable, CopyRowsMoveTheirByteCount) {
    for (std::uint8_t id : {5, 11, 13, 17, 20, 22, 36, 37, 39, 50, 68, 69}) {
        std::uint32_t src = 0xA1B2C3D4;
        std::uint64_t dst = 0xFFFFFFFFFFFFFFFF;
        EXPECT_EQ(utl_cnvt_run(id, &dst, &src, UTL_TO_DISPLAY), 1);
        EXPECT_EQ(dst, 0xFFFFFFFFA1B2C3D4) << "id " << int(id); // 4 bytes, no more
    }
    for (std::uint8_t id : {25, 61}) {
        double src = 12345.678;
        double dst = 0;
        utl_cnvt_run(id, &dst, &src, UTL_TO_INTERNAL);
        EXPECT_EQ(dst, src);
    }
    std::uint32_t same = 42;
    EXPECT_EQ(utl_cnvt_run(5, &same, &same, UTL_TO_DISPLAY), 1);
    EXPECT_EQ(same, 42u);
}

TEST(UnitTable, MileAndDescentSpotValues) {
    EXPECT_FLOAT_EQ(to_internal(UTL_CNVT_MILES, 1), 1609.347f);
    EXPECT_FLOAT_EQ(to_display(UTL_CNVT_MILES, 1609.347046f), 1.0f);
    float zero = to_display(29, 0.0f);
    EXPECT_EQ(zero, 0.0f);
    EXPECT_TRUE(std::signbit(zero)); // a negative factor shows -0
    EXPECT_NEAR(to_display(29, 1.0f), -196.85f, 0.01f);
}

TEST(UnitTable, ConversionsWorkInPlace) {
    float v = 1;
    utl_cnvt_run(UTL_CNVT_KM, &v, &v, UTL_TO_INTERNAL);
    EXPECT_FLOAT_EQ(v, 1000);
    utl_cnvt(&v, &v, UTL_CNVT_KM, UTL_TO_DISPLAY); // called by name with a factor-row id
    EXPECT_FLOAT_EQ(v, 1);
}

struct AngleCase {
    std::uint8_t id;
    float radians;
    float display;
};

TEST(UnitTable, AnglesShowWithinOneTurn) {
    const AngleCase cases[] = {
        {0, -0.1f, 354.27042f},
        {0, static_cast<float>(M_PI / 2), 90},
        {52, static_cast<float>(M_PI / 2), 1600},
        {52, static_cast<float>(-M_PI / 2), 4800},
        {51, static_cast<float>(-M_PI / 4), 7}, // north-west in eighths
        {4, static_cast<float>(-M_PI / 2), 90}, // 90 degrees west
        {2, static_cast<float>(M_PI / 2), 270}, // a negative factor turns it round
        {56, static_cast<float>(-M_PI / 2), 1600},
    };
    for (const auto &c : cases) {
        EXPECT_NEAR(to_display(c.id, c.radians), c.display, std::fabs(c.display) * 2e-6 + 1e-4)
            << "id " << int(c.id) << " " << c.radians;
    }
}

TEST(UnitTable, AnglesReadIntoMinusPiToPi) {
    EXPECT_NEAR(to_internal(0, 270), -M_PI / 2, 1e-6);
    EXPECT_NEAR(to_internal(0, 180), M_PI, 1e-6);
    EXPECT_GT(to_internal(0, 180), 0); // 180 degrees stays +pi
    EXPECT_NEAR(to_internal(0, -180), M_PI, 1e-6);
    EXPECT_NEAR(to_internal(51, 7), -M_PI / 4, 1e-6);
    EXPECT_NEAR(to_internal(52, 4800), -M_PI / 2, 1e-6);
    EXPECT_NEAR(to_internal(4, 90), -M_PI / 2, 1e-6);
}

TEST(UnitTable, TemperatureBothWays) {
    EXPECT_FLOAT_EQ(to_internal(38, 212), 100);
    EXPECT_FLOAT_EQ(to_display(38, 100), 212);
    EXPECT_FLOAT_EQ(to_internal(38, 32), 0);
    EXPECT_FLOAT_EQ(to_display(38, -40), -40);
}

struct RoundCase {
    float value;
    std::uint8_t id;
    float rounded;
    std::uint8_t decimals;
};

TEST(DisplayRounding, StepsByUnitAndSize) {
    const RoundCase cases[] = {
        {123.4f, 7, 120, 0}, {160, 7, 200, 0},     {15.4f, 7, 15, 0}, {9.94f, 10, 9.9f, 1},
        {0.004f, 9, 0, 0},   {155, 11, 150, 0},    {180, 11, 200, 0}, {16, 58, 20, 0},
        {10.4f, 12, 10, 0},  {0.35f, 70, 0.4f, 1}, {9.96f, 9, 10, 1}, {2.5f, 11, 3, 0},
    };
    for (const auto &c : cases) {
        std::uint8_t decimals = 99;
        EXPECT_NEAR(utl_cnvt_round(c.value, c.id, &decimals), c.rounded, 1e-5)
            << c.value << " id " << int(c.id);
        EXPECT_EQ(decimals, c.decimals) << c.value << " id " << int(c.id);
    }
    EXPECT_FLOAT_EQ(utl_cnvt_round(123.4f, 7, nullptr), 120);
}

} // namespace
