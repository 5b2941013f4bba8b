// The field window base and the field group: drawing passes off-screen and one copy to the
// window, borders, colours, transparent children over their group's picture, redraw propagation
// to the outermost group, deferred redraws, timers and a pass drawn into a given surface.

#include "CDP/CDP_FieldGroup.h"
#include "CDP/CDP_GFXField.h"
#include "GFX/gfx.h"
#include "TSK/tsk.h"
#include "field_fixture.h"
#include "support/golden.h"
#include "support/ui/window.h"

#include "ce/files.h"
#include "gwe/gdi.h"
#include "gwe/window.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

constexpr std::uint16_t kBlack = 1, kWhite = 14, kLightGrey = 15, kDarkGrey = 0;

// A field that fills a small square in its foreground colour in the middle of its content box and
// counts its passes.
class Probe : public CDP_GFXField {
public:
    explicit Probe(std::uint16_t colours) : CDP_GFXField(colours, false) {}
    void DrawContent(const RECT *area) override {
        ++passes;
        const RECT box = ContentBox(*area);
        gfx_set_bg_rgb(m_ctx, m_bg, m_fg);
        const int cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
        gfx_erase_rect(m_ctx, cx - 2, cy - 2, 4, 4);
    }
    using CWnd::OnTimer; // the class library's handler stays in reach
    void OnTimer(std::uint32_t id) override { timers.push_back(id); }
    void OnResize() override { ++resizes; }
    int passes = 0, resizes = 0;
    std::vector<std::uint32_t> timers;
};

// A group whose picture is horizontal stripes of two colours.
class StripedGroup : public CDP_FieldGroup {
public:
    StripedGroup() : CDP_FieldGroup(cdp_color_word(kBlack, kWhite)) {}
    void DrawBackground(const RECT *area) override {
        ++passes;
        std::uint32_t blue = 0, yellow = 0;
        gfx_palette_rgb(&blue, 9);
        gfx_palette_rgb(&yellow, 11);
        for (int y = area->top; y < area->bottom; y += 4) {
            gfx_set_bg_rgb(m_ctx, 0, (y / 4) % 2 ? blue : yellow);
            gfx_erase_rect(m_ctx, area->left, y, area->right - area->left, 2);
        }
    }
    int passes = 0;
};

using fieldtest::crop;

std::uint32_t rgb_of(std::uint16_t index) {
    std::uint32_t rgb = 0;
    gfx_palette_rgb(&rgb, index);
    // The screen is RGB565; as 0x00RRGGBB widened with zero low bits.
    const std::uint16_t v = static_cast<std::uint16_t>(gfx_color_cnvt(rgb, 32, 16));
    return host::rgb_of_565(v);
}

class FieldWindow : public fieldtest::WhiteParentTest {
protected:
    FieldWindow() : WhiteParentTest({10, 40, 230, 200}) {}
    // The field's window rectangle on the screen.
    static RECT on_screen(const CDP_GFXField &f) { return fieldtest::on_screen(f.GetSafeHwnd()); }
};

TEST_F(FieldWindow, BorderKindsAndSides) {
    struct Case {
        std::uint8_t border;
        std::uint16_t colours;
    } cases[] = {
        {CDP_BORDER_ALL, cdp_color_word(kBlack, kWhite)},     // solid dark
        {CDP_BORDER_ALL | 2, cdp_color_word(kWhite, kBlack)}, // solid on black: dark grey
        {CDP_BORDER_ALL | CDP_BORDER_3D, cdp_color_word(kBlack, kWhite)},     // 3-D
        {CDP_BORDER_ALL | CDP_BORDER_3D, cdp_color_word(kBlack, kLightGrey)}, // 3-D light: white
        {CDP_BORDER_ALL | CDP_BORDER_DOTTED, cdp_color_word(kBlack, kWhite)}, // dotted
        {CDP_BORDER_LEFT | CDP_BORDER_BOTTOM, cdp_color_word(kBlack, kWhite)},
    };
    std::vector<std::unique_ptr<Probe>> fields;
    int x = 4;
    for (const Case &c : cases) {
        auto f = std::make_unique<Probe>(c.colours);
        f->SetBorderStyle(c.border);
        ASSERT_TRUE(f->CreateField({x, 4, x + 30, 24}, parent(), 100));
        x += 34;
        fields.push_back(std::move(f));
    }
    UpdateWindow(parent_);
    for (auto &f : fields)
        f->UpdateWindow();
    RECT all = on_screen(*fields.front());
    all.right = on_screen(*fields.back()).right;
    EXPECT_GOLDEN("cdp_field_borders", crop(all));
    // The 3-D border on light grey: white right and bottom lines, dark grey left and top.
    const RECT r = on_screen(*fields[3]);
    EXPECT_EQ(host::rgb_of_565(gwe::screen_pixel(r.right - 1, r.top + 10)), rgb_of(kWhite));
    EXPECT_EQ(host::rgb_of_565(gwe::screen_pixel(r.left, r.top + 10)), rgb_of(kDarkGrey));
    EXPECT_EQ(fields[0]->GetBorderSize(), 6);
    EXPECT_EQ(fields[5]->GetBorderSize(), 3);
    EXPECT_EQ(fields[5]->GetVertBorderSize(), 3);
}

TEST_F(FieldWindow, ColoursSwapAndPairs) {
    Probe f(cdp_color_word(kBlack, CDP_NO_COLOR));
    EXPECT_EQ(f.GetBackground() >> 24, 0xFFu) << "255 is no colour";
    f.SwapColors();
    EXPECT_EQ(f.GetColorWord(), cdp_color_word(CDP_NO_COLOR, kBlack));
    EXPECT_EQ(f.GetForeground() >> 24, 0xFFu) << "the none moved with its colour";
    f.SwapColors();
    EXPECT_EQ(f.GetColorWord(), cdp_color_word(kBlack, CDP_NO_COLOR));
    // Values that are no palette colour stay exact; the word holds the nearest indexes.
    f.SetColorPair(0x00FEFEFE, 0x00010101);
    EXPECT_EQ(f.GetBackground(), 0x00FEFEFEu);
    EXPECT_EQ(f.GetForeground(), 0x00010101u);
    EXPECT_EQ(f.GetColorWord() >> 8, kWhite);
}

TEST_F(FieldWindow, TransparentChildShowsTheGroupPicture) {
    StripedGroup group;
    ASSERT_TRUE(group.CreateField({20, 20, 100, 60}, parent(), 200));
    Probe opaque(cdp_color_word(kBlack, kWhite)), clear(cdp_color_word(kBlack, CDP_NO_COLOR));
    opaque.SetBorderStyle(CDP_BORDER_ALL);
    clear.SetBorderStyle(CDP_BORDER_ALL);
    group.AddChild(&opaque);
    group.AddChild(&clear);
    RECT a{4, 8, 36, 32}, b{44, 8, 76, 32};
    opaque.SetRect(&a);
    clear.SetRect(&b);
    group.UpdateWindow();
    EXPECT_GOLDEN("cdp_group_transparent_child", crop(on_screen(group)));
    EXPECT_EQ(opaque.passes, 1);
    EXPECT_EQ(clear.passes, 1);
}

TEST_F(FieldWindow, ChildChangesRepaintTheOutermostGroupOnce) {
    StripedGroup outer;
    ASSERT_TRUE(outer.CreateField({0, 0, 120, 80}, parent(), 300));
    outer.UpdateWindow();
    CDP_FieldGroup inner(cdp_color_word(kBlack, CDP_NO_COLOR));
    Probe a(cdp_color_word(kBlack, kWhite)), b(cdp_color_word(kBlack, kWhite)),
        away(cdp_color_word(kBlack, kWhite)), hidden(cdp_color_word(kBlack, kWhite));
    outer.DeferRedraw(true);
    outer.AddChild(&inner);
    RECT ri{10, 10, 110, 70}, ra{0, 0, 20, 20}, rb{30, 0, 50, 20}, raway{200, 0, 220, 20};
    inner.SetRect(&ri);
    inner.AddChild(&a);
    inner.AddChild(&b);
    outer.AddChild(&away);
    outer.AddChild(&hidden);
    a.SetRect(&ra);
    b.SetRect(&rb);
    away.SetRect(&raway);
    hidden.SetRect(&ra);
    hidden.Hide();
    EXPECT_FALSE(GetUpdateRect(outer.GetSafeHwnd(), nullptr, FALSE)) << "deferred";
    // Three nested locks and three unlocks redraw once, at the outermost unlock.
    outer.DeferRedraw(true);
    outer.DeferRedraw(true);
    a.SetColors(cdp_color_word(kWhite, kBlack));
    outer.DeferRedraw(false);
    outer.DeferRedraw(false);
    EXPECT_FALSE(GetUpdateRect(outer.GetSafeHwnd(), nullptr, FALSE));
    outer.DeferRedraw(false);
    EXPECT_TRUE(GetUpdateRect(outer.GetSafeHwnd(), nullptr, FALSE));
    outer.UpdateWindow();
    EXPECT_EQ(outer.passes, 2);
    EXPECT_EQ(a.passes, 1);
    EXPECT_EQ(b.passes, 1);
    EXPECT_EQ(away.passes, 0) << "outside the group's client area";
    EXPECT_EQ(hidden.passes, 0);
    // One child's change: one pass of the whole outermost group.
    b.SwapColors();
    outer.UpdateWindow();
    EXPECT_EQ(outer.passes, 3);
    EXPECT_EQ(a.passes, 2);
    // An unlock with the counter at 0 still redraws.
    outer.DeferRedraw(false);
    EXPECT_TRUE(GetUpdateRect(outer.GetSafeHwnd(), nullptr, FALSE));
    outer.UpdateWindow();
    // A field without room ignores Redraw.
    Probe none(cdp_color_word(kBlack, kWhite));
    RECT empty{5, 5, 5, 5};
    inner.AddChild(&none);
    none.SetRect(&empty);
    EXPECT_FALSE(GetUpdateRect(outer.GetSafeHwnd(), nullptr, FALSE));
    inner.RemoveChild(&none);
    // Hiding a group hides its children; showing shows them and draws once.
    inner.Hide();
    EXPECT_TRUE(a.IsHidden());
    EXPECT_TRUE(b.IsHidden());
    outer.UpdateWindow();
    const int before = outer.passes;
    inner.Show();
    EXPECT_FALSE(a.IsHidden());
    outer.UpdateWindow();
    EXPECT_EQ(outer.passes, before + 1);
}

TEST_F(FieldWindow, ContainedTimersReachEveryChildOfTheWindowedGroup) {
    CDP_FieldGroup group(cdp_color_word(kBlack, kWhite));
    ASSERT_TRUE(group.CreateField({0, 0, 100, 40}, parent(), 400));
    Probe a(cdp_color_word(kBlack, kWhite)), b(cdp_color_word(kBlack, kWhite));
    group.AddChild(&a);
    group.AddChild(&b);
    a.SetTimer(15, 1000);
    // The group's window got the timer; its WM_TIMER hands the id to every child.
    group.SendMessage(WM_TIMER, 15, 0);
    EXPECT_EQ(a.timers, std::vector<std::uint32_t>{15});
    EXPECT_EQ(b.timers, std::vector<std::uint32_t>{15});
    EXPECT_TRUE(KillTimer(group.GetSafeHwnd(), 15)) << "the timer was set on the group's window";
    Probe loose(cdp_color_word(kBlack, kWhite));
    EXPECT_THROW(loose.SetTimer(1, 10), tsk_exception) << "neither windowed nor contained";
}

TEST_F(FieldWindow, TouchIsPostedToTheParentAndSizeChangesReachOnResize) {
    Probe f(cdp_color_word(kBlack, kWhite));
    ASSERT_TRUE(f.CreateField({0, 0, 40, 20}, parent(), 500));
    EXPECT_EQ(f.resizes, 1);
    RECT r{0, 0, 60, 20};
    f.SetRect(&r);
    EXPECT_EQ(f.resizes, 2);
    f.SetRect(&r);
    EXPECT_EQ(f.resizes, 2) << "same size";
    f.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 4));
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, parent_, CDP_WM_FIELD_TOUCHED, CDP_WM_FIELD_TOUCHED, PM_REMOVE));
    EXPECT_EQ(reinterpret_cast<HWND>(msg.wParam), f.GetSafeHwnd());
    EXPECT_EQ(f.SendMessage(WM_ERASEBKGND, 0, 0), 1) << "erasing is swallowed";
}

TEST_F(FieldWindow, PassDrawnIntoAGivenSurfaceAndCopiedToTheWindow) {
    gfx_buf picture{};
    picture.width = 100;
    picture.height = 60;
    picture.bpp = 16;
    gfx_buf_create(&picture);
    ASSERT_NE(picture.bits, nullptr);
    gfx_ctx ctx{};
    gfx_ctx_init(&ctx, &picture, 0, 0);
    std::uint32_t green = 0;
    gfx_palette_rgb(&green, 7);
    gfx_set_fg_rgb(&ctx, green, green);
    gfx_fill_surface(&ctx);

    Probe f(cdp_color_word(kWhite, kBlack));
    f.SetBorderStyle(CDP_BORDER_ALL);
    ASSERT_TRUE(f.CreateField({0, 0, 30, 20}, parent(), 600));
    f.SetTargetSurface(&picture, 50, 30);
    f.Redraw();
    f.UpdateWindow();
    const auto pixel = [&](int x, int y) {
        return reinterpret_cast<const std::uint16_t *>(picture.bits + y * picture.stride)[x];
    };
    const std::uint16_t black = static_cast<std::uint16_t>(gfx_color_cnvt(rgb_of(kBlack), 32, 16));
    const std::uint16_t grn = static_cast<std::uint16_t>(gfx_color_cnvt(green, 32, 16));
    EXPECT_EQ(pixel(49, 40), grn) << "left of the field's rectangle";
    EXPECT_EQ(pixel(55, 35), black) << "the field's background inside it";
    EXPECT_EQ(pixel(65, 40), static_cast<std::uint16_t>(gfx_color_cnvt(rgb_of(kWhite), 32, 16)))
        << "the content in the middle";
    // The window shows the same rectangle.
    const RECT r = on_screen(f);
    for (int y = 0; y < 20; y += 3)
        for (int x = 0; x < 30; x += 3)
            ASSERT_EQ(gwe::screen_pixel(r.left + x, r.top + y), pixel(50 + x, 30 + y))
                << x << "," << y;
    f.SetTargetSurface(nullptr, 0, 0);
    gfx_buf_destroy(&picture, nullptr);
}

} // namespace
