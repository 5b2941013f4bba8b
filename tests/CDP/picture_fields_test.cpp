// Picture fields: a symbol centred in the field, and the moon shaded for its phase, against
// libnova's illuminated fraction over a lunar month.

#include "ASTRO/astro.h"
#include "BMP/bmp.h"
#include "CDP/CDP_BitmapField.h"
#include "field_fixture.h"
#include "support/golden.h"
#include "support/ui/ui.h"
#include "support/ui/window.h"

#include "gwe/window.h"

#include <libnova/lunar.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

constexpr std::uint16_t kPictureOnWhite = 0x0E01;
// 1989-12-31 00:00 UTC, the program's epoch, as a Julian day.
constexpr double kEpochJd = 2447891.5;
// 2026-01-01 00:00 UTC in program seconds.
constexpr utl_time k2026 = 1136073600;

class PictureFields : public fieldtest::WhiteParentTest {
protected:
    PictureFields() : WhiteParentTest({0, 30, 240, 290}) {}

    host::Image draw(CDP_GFXField &field) {
        UpdateWindow(field.GetSafeHwnd());
        return fieldtest::crop(fieldtest::on_screen(field.GetSafeHwnd()));
    }
};

bool black(std::uint32_t px) {
    return (px & 0xFFFFFF) == 0;
}

// The program time nearest to the phase wanted (cosine of the elongation, waxing or waning)
// within the month from `from`, in steps of an hour.
utl_time phase_time(utl_time from, float cosine, int sign) {
    utl_time best = from;
    float err = 10;
    for (utl_time t = from; t < from + 30 * 86400; t += 3600) {
        astro_phase p{};
        const float c = astro_moon_phase(t, &p);
        if (p.sign == sign && std::fabs(c - cosine) < err) {
            err = std::fabs(c - cosine);
            best = t;
        }
    }
    return best;
}

TEST_F(PictureFields, ASymbolIsCentredAndAMissingOneDrawsNothing) {
    CDP_BitmapField field(kPictureOnWhite, 1);
    ASSERT_TRUE(field.CreateField({20, 20, 60, 50}, parent(), 1));
    const host::Image plane = draw(field);
    const gfx_buf *image = bmp_get_by_set(1);
    int left = plane.width, right = -1, top = plane.height, bottom = -1;
    for (int y = 0; y < plane.height; ++y)
        for (int x = 0; x < plane.width; ++x)
            if (plane.at(x, y) != plane.at(0, 0)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    ASSERT_GE(right, 0);
    // Inside the bitmap's box around the centre.
    EXPECT_GE(left, 20 - image->width / 2);
    EXPECT_LE(right, 20 - image->width / 2 + image->width - 1);
    EXPECT_GE(top, 15 - image->height / 2);
    EXPECT_LE(bottom, 15 - image->height / 2 + image->height - 1);

    // The same symbol without a key changes nothing; another symbol or a key redraws.
    field.SetBitmap(1, nullptr);
    EXPECT_FALSE(::GetUpdateRect(field.GetSafeHwnd(), nullptr, FALSE));
    mdb_obj_key key{};
    key.map_key = 7;
    field.SetBitmap(1, &key);
    EXPECT_TRUE(::GetUpdateRect(field.GetSafeHwnd(), nullptr, FALSE));
    EXPECT_EQ(field.GetKey().map_key, 7u);
    field.SetBitmap(1, nullptr);
    EXPECT_EQ(field.GetKey().map_key, 0u);
    EXPECT_EQ(field.GetKey().ref, 0xFFFFFFFFu);

    // A stored symbol the bitmap set lacks leaves the field empty.
    field.SetBitmap(4000, nullptr);
    const host::Image blank = draw(field);
    for (int y = 0; y < blank.height; ++y)
        for (int x = 0; x < blank.width; ++x)
            ASSERT_EQ(blank.at(x, y), blank.at(0, 0));
}

TEST_F(PictureFields, TheMoonsLitShareFollowsLibnovaOverAMonth) {
    CDP_MoonPhaseField moon(kPictureOnWhite);
    ASSERT_TRUE(moon.CreateField({10, 10, 90, 90}, parent(), 1));
    // The picture of the full moon marks the disc.
    moon.SetTime(phase_time(k2026, -1.0f, -1));
    const host::Image full = draw(moon);
    int disc = 0;
    for (int y = 0; y < full.height; ++y)
        for (int x = 0; x < full.width; ++x)
            disc += full.at(x, y) != full.at(0, 0) && !black(full.at(x, y));
    ASSERT_GT(disc, 100);

    for (utl_time t = k2026; t < k2026 + 30 * 86400; t += 86400) {
        moon.SetTime(t);
        const host::Image image = draw(moon);
        int lit = 0;
        double lit_x = 0, centre_x = 0;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                const bool in_disc = full.at(x, y) != full.at(0, 0) && !black(full.at(x, y));
                if (!in_disc)
                    continue;
                centre_x += x;
                if (!black(image.at(x, y))) {
                    ++lit;
                    lit_x += x;
                }
            }
        const double share = static_cast<double>(lit) / disc;
        const double reference = ln_get_lunar_disk(kEpochJd + t / 86400.0);
        EXPECT_NEAR(share, reference, 0.08) << "day " << (t - k2026) / 86400;
        astro_phase p{};
        astro_moon_phase(t, &p);
        if (lit > disc / 10 && lit < disc * 9 / 10) {
            // Waxing the right side is lit, waning the left.
            const bool right = lit_x / lit > centre_x / disc;
            EXPECT_EQ(right, p.sign != 1) << "day " << (t - k2026) / 86400;
        }
    }
}

TEST_F(PictureFields, NewHalfAndFullMoon) {
    CDP_MoonPhaseField moon(kPictureOnWhite);
    ASSERT_TRUE(moon.CreateField({10, 10, 60, 60}, parent(), 1));
    const struct Case {
        const char *golden;
        float cosine;
        int sign;
    } cases[] = {
        {"cdp_moon_new", 1.0f, -1},
        {"cdp_moon_first_quarter", 0.0f, -1},
        {"cdp_moon_full", -1.0f, -1},
        {"cdp_moon_last_quarter", 0.0f, 1},
    };
    for (const Case &c : cases) {
        moon.SetTime(phase_time(k2026, c.cosine, c.sign));
        EXPECT_GOLDEN(c.golden, draw(moon));
    }
}

// On the harness's virtual clock: a moon that follows the clock is drawn again every second.
TEST(MoonClock, AMoonWithoutATimeRedrawsEverySecond) {
    struct Counting : CDP_MoonPhaseField {
        Counting() : CDP_MoonPhaseField(kPictureOnWhite) {}
        void DrawContent(const RECT *area) override {
            ++draws;
            CDP_MoonPhaseField::DrawContent(area);
        }
        int draws = 0;
    };
    tessel::test::Ui ui;
    std::unique_ptr<fieldtest::Engine> engine;
    std::unique_ptr<Counting> moon;
    HWND parent = nullptr;
    ui.call([&] {
        engine = std::make_unique<fieldtest::Engine>();
        tessel::test::WindowParams p;
        p.rect = {0, 30, 240, 290};
        p.white = true;
        parent = tessel::test::create_window(p);
        moon = std::make_unique<Counting>();
        moon->CreateField({10, 10, 60, 60}, CWnd::FromHandle(parent), 1);
    });
    ui.settle();
    int before = 0, after = 0;
    ui.call([&] { before = moon->draws; });
    EXPECT_GE(before, 1);
    ui.advance(3000);
    ui.call([&] { after = moon->draws; });
    EXPECT_EQ(after - before, 3);
    ui.call([&] {
        moon.reset();
        DestroyWindow(parent);
        engine.reset();
    });
}

} // namespace
