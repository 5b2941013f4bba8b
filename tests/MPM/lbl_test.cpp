// The label store: insertion by priority with its limits, duplicates and collisions of upright
// and turned boxes (against a separating-axis check over random boxes), the quarters, the
// direction of road labels and the priority of depth figures.

#include "MPM/mpm_lbl.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

// An upright label of a text at a place (box 40 x 10 above the anchor).
mpm_lbl_entry upright(int x, int y, std::uint16_t prio, const char *text = "Oak St",
                      std::uint32_t ref = 7) {
    mpm_lbl_entry e{};
    e.kind = 1;
    e.prio = prio;
    e.map = 1;
    e.ref = ref;
    e.anchor = {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)};
    std::snprintf(e.text, sizeof e.text, "%s", text);
    const auto s = [](int v) { return static_cast<std::int16_t>(v); };
    e.box[0] = {s(x), s(y)};
    e.box[1] = {s(x + 40), s(y)};
    e.box[2] = {s(x + 40), s(y - 10)};
    e.box[3] = {s(x), s(y - 10)};
    return e;
}

class LabelStore : public ::testing::Test {
protected:
    void SetUp() override {
        mpm_lbl_init();
        s_ = mpm_lbl_store_get();
    }
    unsigned count(unsigned q) const { return s_->count[q]; }
    mpm_lbl_store *s_ = nullptr;
};

TEST_F(LabelStore, ListKeepsTheThirtyBestInPriorityOrder) {
    // 30 labels side by side (never overlapping), priorities 0x8010 .. 0x802D.
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(mpm_lbl_insert(
            s_, upright(i * 50, (i % 3) * 20 + 20, 0x8010 + i, "A", static_cast<std::uint32_t>(i)),
            0, false, nullptr, nullptr));
    ASSERT_EQ(count(0), 30u);
    EXPECT_EQ(s_->list[0][0].prio, 0x802D);
    EXPECT_EQ(s_->list[0][29].prio, 0x8010);
    struct Case {
        std::uint16_t prio;
        bool in;
        std::uint16_t last; // the lowest kept afterwards
    } const cases[] = {
        {0x800F, false, 0x8010}, // below all 30: refused
        {0x8010, true, 0x8010},  // equal to the lowest: goes before it, pushing it out
        {0x8020, true, 0x8011},  // the 31st pushes the lowest out
    };
    int n = 0;
    for (const Case &c : cases) {
        int removed = 0;
        const bool in = mpm_lbl_insert(
            s_, upright(2000, 300 + 20 * n++, c.prio, "B", 99), 0, false,
            [](void *arg, const mpm_lbl_entry &) { ++*static_cast<int *>(arg); }, &removed);
        EXPECT_EQ(in, c.in) << std::hex << c.prio;
        EXPECT_EQ(count(0), 30u);
        EXPECT_EQ(s_->list[0][29].prio, c.last) << std::hex << c.prio;
        EXPECT_EQ(removed, c.in ? 1 : 0) << "the one pushed off is reported";
    }
}

TEST_F(LabelStore, CollisionsKeepTheHigherAndTheFirstOfEquals) {
    struct Case {
        std::uint16_t first, second;
        int dx;               // the second's place right of the first
        bool second_in;       // whether the second goes in
        unsigned count_after; // labels in the store
    } const cases[] = {
        {0x8010, 0x8010, 10, false, 1}, // equal priority: the first stays
        {0x8010, 0x8020, 10, true, 1},  // higher: the first is removed
        {0x8020, 0x8010, 10, false, 1}, // lower: refused
        {0x8010, 0x8010, 40, false, 1}, // touching edges count as overlap
        {0x8010, 0x8010, 41, true, 2},  // a pixel apart: both
    };
    for (const Case &c : cases) {
        mpm_lbl_init();
        ASSERT_TRUE(
            mpm_lbl_insert(s_, upright(100, 100, c.first, "A", 1), 0, false, nullptr, nullptr));
        EXPECT_EQ(mpm_lbl_insert(s_, upright(100 + c.dx, 100, c.second, "B", 2), 1, false, nullptr,
                                 nullptr),
                  c.second_in)
            << c.dx;
        EXPECT_EQ(count(0) + count(1), c.count_after) << c.dx;
    }
}

TEST_F(LabelStore, SameLabelWithin128PixelsIsRefused) {
    struct Case {
        int dx, dy;
        bool dup_check;
        bool in;
    } const cases[] = {
        {127, 300, true, false}, // close in x
        {300, 127, true, false}, // close in y
        {128, 128, true, true},  // far enough both ways
        {127, 300, false, true}, // without the check
    };
    for (const Case &c : cases) {
        mpm_lbl_init();
        ASSERT_TRUE(mpm_lbl_insert(s_, upright(0, 20, 0x8010), 0, true, nullptr, nullptr));
        EXPECT_EQ(
            mpm_lbl_insert(s_, upright(c.dx, 20 + c.dy, 0x8010), 0, c.dup_check, nullptr, nullptr),
            c.in)
            << c.dx << "," << c.dy;
    }
    // Another text at the same place is no duplicate (it collides instead).
    mpm_lbl_init();
    ASSERT_TRUE(mpm_lbl_insert(s_, upright(0, 20, 0x8010, "Oak St"), 0, true, nullptr, nullptr));
    EXPECT_TRUE(
        mpm_lbl_insert(s_, upright(0, 200, 0x8010, "Elm St", 8), 0, true, nullptr, nullptr));
}

TEST_F(LabelStore, QuartersByTheAnchorAndOffThePage) {
    mpm_page p{};
    p.image_w = 200;
    p.image_h = 100;
    struct Case {
        int x, y;
        unsigned q;
    } const cases[] = {{0, 0, 0},   {99, 49, 0}, {100, 49, 1}, {99, 50, 2}, {199, 99, 3},
                       {-1, 10, 4}, {10, -1, 4}, {200, 10, 4}, {10, 100, 4}};
    for (const Case &c : cases)
        EXPECT_EQ(mpm_lbl_quarter(&p, upright(c.x, c.y, 1)), c.q) << c.x << "," << c.y;
}

// Separating-axis test of two convex quadrilaterals, boundaries touching counting as overlap.
bool sat(const gfx_point a[4], const gfx_point b[4]) {
    for (const gfx_point *poly : {a, b})
        for (int i = 0; i < 4; ++i) {
            const long nx = poly[(i + 1) & 3].y - poly[i].y;
            const long ny = poly[i].x - poly[(i + 1) & 3].x;
            long amin = LONG_MAX, amax = LONG_MIN, bmin = LONG_MAX, bmax = LONG_MIN;
            for (int k = 0; k < 4; ++k) {
                const long pa = nx * a[k].x + ny * a[k].y, pb = nx * b[k].x + ny * b[k].y;
                amin = std::min(amin, pa), amax = std::max(amax, pa);
                bmin = std::min(bmin, pb), bmax = std::max(bmax, pb);
            }
            if (amax < bmin || bmax < amin)
                return false;
        }
    return true;
}

TEST_F(LabelStore, TurnedBoxesCollideAsTheSeparatingAxisCheckSays) {
    std::mt19937 rng(21);
    std::uniform_int_distribution<int> place(0, 160), len(8, 90), size(6, 18), turn(-16, 16);
    int hits = 0, misses = 0;
    for (int i = 0; i < 4000; ++i) {
        mpm_lbl_entry e[2]{};
        for (mpm_lbl_entry &x : e) {
            // Every fourth box upright; the rest at one of the 32 label directions.
            x.angle = static_cast<std::int16_t>(rng() % 4 == 0 ? 0 : turn(rng) * 2048);
            // Drawn one by one: the order a call's arguments are worked out in is the compiler's.
            const int height = size(rng), length = len(rng);
            const auto px = static_cast<std::int16_t>(place(rng));
            const auto py = static_cast<std::int16_t>(place(rng));
            mpm_lbl_rot_box(&x, {px, py}, length, height, 3);
        }
        const bool want = sat(e[0].box, e[1].box);
        // Two upright boxes collide by their extents alone, which is the same test.
        EXPECT_EQ(mpm_lbl_collide(e[0], e[1]), want) << i;
        EXPECT_EQ(mpm_lbl_collide(e[1], e[0]), want) << i;
        (want ? hits : misses)++;
    }
    EXPECT_GT(hits, 400);
    EXPECT_GT(misses, 400);
}

TEST_F(LabelStore, TurnedBoxCornersStartAtTheLowestAndKeepTheirSense) {
    for (int a = -16; a < 16; ++a) {
        mpm_lbl_entry e{};
        e.angle = static_cast<std::int16_t>(a * 2048);
        mpm_lbl_rot_box(&e, {100, 100}, 60, 12, 3);
        for (int k = 1; k < 4; ++k)
            EXPECT_TRUE(e.box[k].y < e.box[0].y ||
                        (e.box[k].y == e.box[0].y && e.box[k].x > e.box[0].x))
                << a;
        // The extents: left corner 4, right corner 2, top corner 3, bottom corner 1.
        int l = 1 << 20, r = -l, t = l, b = -l;
        for (const gfx_point &c : e.box)
            l = std::min<int>(l, c.x), r = std::max<int>(r, c.x), t = std::min<int>(t, c.y),
            b = std::max<int>(b, c.y);
        EXPECT_EQ(e.box[3].x, l) << a;
        EXPECT_EQ(e.box[1].x, r) << a;
        EXPECT_EQ(e.box[2].y, t) << a;
        EXPECT_EQ(e.box[0].y, b) << a;
    }
}

TEST(LabelDirection, RoadsReadLeftToRightWithTheirBonuses) {
    const auto deg = [](double d) { return static_cast<int>(std::lround(d / 360.0 * 65536)); };
    struct Case {
        double seg_deg;   // the middle segment's direction on the screen
        bool road;        // the road direction is known
        double road_deg;  // and points that way
        double label_deg; // the text's direction
        unsigned bonus;
    } const cases[] = {
        {100, false, 0, -78.75, 0}, // turned by half a turn (to about -80 degrees)
        {0, false, 0, 0, 1},        // along the x axis
        {180, false, 0, 0, 1},      // against it: turned, still on the axis
        {90, false, 0, 90, 1},      // straight down
        {-90, false, 0, 90, 1},     // straight up: turned to read downwards
        {30, true, 10, 33.75, 15},  // along the road being driven
        {30, true, 80, 33.75, 0},   // more than 45 degrees off it
        {-175, true, 175, 0, 1},    // the road's difference is taken without wrap
    };
    for (const Case &c : cases) {
        const double r = c.seg_deg * 3.14159265358979 / 180;
        const mpm_lbl_dir d = mpm_lbl_line_dir(static_cast<int>(std::lround(1000 * std::cos(r))),
                                               static_cast<int>(std::lround(1000 * std::sin(r))),
                                               c.road, static_cast<std::int16_t>(deg(c.road_deg)));
        EXPECT_EQ(d.angle, deg(c.label_deg)) << c.seg_deg;
        EXPECT_EQ(d.bonus, c.bonus) << c.seg_deg;
    }
}

TEST(LabelPriority, DepthFiguresGiveWayByTheirValue) {
    struct Case {
        const char *text;
        std::uint16_t prio;
    } const cases[] = {
        {"2.5", 32742}, {"0", 32767}, {"-1.2", 32767}, {"3276.7", 1},
        {"3276.8", 1},  {"99999", 1}, {"", 32767},     {"abc", 32767},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mpm_lbl_numeric_prio(c.text), c.prio) << c.text;
}

} // namespace
