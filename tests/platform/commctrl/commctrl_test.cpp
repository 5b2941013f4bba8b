// The common controls: image lists with their key colour, the tool bar's buttons, states, sizes,
// pen handling and notifications, and its tool tips.

#include "support/golden.h"
#include "support/ui/ui.h"
#include "support/ui/window.h"

#include "commctrl/commctrl.h"
#include "gwe/dialog.h"
#include "gwe/gdi.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

using tessel::test::create_window;
using tessel::test::MessageSpy;
using tessel::test::Ui;
using tessel::test::WindowParams;

namespace {

constexpr std::uint16_t kKey = 0xF81F;
constexpr std::uint16_t kRed = 0xF800;
constexpr std::uint16_t kBlue = 0x001F;

// A bitmap resource-free picture: w x h RGB565 pixels made by `px`.
template <class F> HBITMAP picture(int w, int h, F px) {
    void *bits = nullptr;
    HBITMAP b = gwe::dib_section(w, h, 16, &bits);
    const int stride = gwe::dib_stride(w, 16) / 2;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            static_cast<std::uint16_t *>(bits)[y * stride + x] = px(x, y);
    return b;
}

// Draws image `index` on a white 4 x 4 target and returns its pixels, as 0x00RRGGBB.
std::vector<std::uint32_t> drawn(HIMAGELIST list, int index) {
    HBITMAP target = picture(4, 4, [](int, int) { return std::uint16_t{0xFFFF}; });
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, target);
    ImageList_Draw(list, index, dc, 0, 0, ILD_TRANSPARENT);
    SelectObject(dc, old);
    DeleteDC(dc);
    host::Image img;
    gwe::bitmap_image(target, &img);
    DeleteObject(target);
    return img.pixels;
}

TEST(ImageList, KeyColourMaskAndRemoval) {
    Ui ui; // the device and its clock
    // Two 4 x 4 images: red with a magenta left column, blue with a magenta top row.
    HBITMAP strip = picture(8, 4, [](int x, int y) {
        if (x < 4)
            return x == 0 ? kKey : kRed;
        return y == 0 ? kKey : kBlue;
    });
    HIMAGELIST l = ImageList_Create(4, 4, ILC_COLOR16 | ILC_MASK, 2, 1);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(ImageList_AddMasked(l, strip, RGB(255, 0, 255)), 0);
    EXPECT_EQ(ImageList_GetImageCount(l), 2);
    auto px = drawn(l, 0);
    EXPECT_EQ(px[0], 0xF8FCF8u) << "the key colour leaves the target as it was";
    EXPECT_EQ(px[1], 0xF80000u);
    px = drawn(l, 1);
    EXPECT_EQ(px[1], 0xF8FCF8u);
    EXPECT_EQ(px[4], 0x0000F8u);
    // A mask bitmap: its white pixels are transparent (here the right half of each image).
    HBITMAP mask = picture(8, 4, [](int x, int) { return (x % 4) >= 2 ? 0xFFFF : 0; });
    EXPECT_EQ(ImageList_Add(l, strip, mask), 2);
    px = drawn(l, 2);
    EXPECT_EQ(px[1], 0xF80000u);
    EXPECT_EQ(px[2], 0xF8FCF8u);
    // Removal by index, then of all; bad indexes and handles fail.
    EXPECT_TRUE(ImageList_Remove(l, 0));
    EXPECT_EQ(ImageList_GetImageCount(l), 3);
    EXPECT_EQ(drawn(l, 0)[4], 0x0000F8u) << "the blue image moved to the front";
    EXPECT_FALSE(ImageList_Remove(l, 7));
    EXPECT_FALSE(ImageList_Draw(l, 9, nullptr, 0, 0, 0));
    EXPECT_TRUE(ImageList_Remove(l, -1));
    EXPECT_EQ(ImageList_GetImageCount(l), 0);
    EXPECT_TRUE(ImageList_Destroy(l));
    EXPECT_FALSE(ImageList_Destroy(l));
    EXPECT_EQ(ImageList_AddMasked(l, strip, 0), -1);
    EXPECT_EQ(ImageList_Create(0, 4, 0, 1, 1), nullptr);
    DeleteObject(strip);
    DeleteObject(mask);
}

// A white frame with a tool bar of three image buttons, a separator, a check group of two, a
// drop-down with an arrow and a text button.
struct Bar {
    Ui ui;
    MessageSpy spy;
    HWND frame = nullptr;
    HWND bar = nullptr;
    HBITMAP images = nullptr;
    std::mutex codes_lock;
    std::vector<UINT> codes; // the WM_NOTIFY codes that reached the frame

    Bar(DWORD style = TBSTYLE_TOOLTIPS) {
        commctrl::set_tooltip_delay(500);
        ui.call([&] {
            InitCommonControls();
            WindowParams p{WS_POPUP | WS_VISIBLE, 0, {0, 26, 240, 294}};
            p.white = true;
            frame = create_window(
                p, [this](HWND, UINT msg, WPARAM, LPARAM lp) -> std::optional<LRESULT> {
                    if (msg != WM_NOTIFY)
                        return std::nullopt;
                    auto *nm = reinterpret_cast<NMHDR *>(lp);
                    {
                        std::lock_guard lk(codes_lock);
                        codes.push_back(nm->code);
                    }
                    if (nm->code != TTN_GETDISPINFOW)
                        return std::nullopt;
                    // The tip of a command: "Tip" and its last digit.
                    auto *di = reinterpret_cast<NMTTDISPINFOW *>(lp);
                    std::u16string t = u"Tip ";
                    t += static_cast<char16_t>(u'0' + nm->idFrom % 10);
                    t.copy(di->szText, t.size());
                    return 0;
                });
            SetForegroundWindow(frame);
            // Four 16 x 15 images: red, blue, a green cross and a black bar, on magenta.
            images = picture(64, 15, [](int x, int y) -> std::uint16_t {
                const int i = x / 16, xx = x % 16;
                if (xx < 3 || xx > 12 || y < 2 || y > 12)
                    return kKey;
                switch (i) {
                case 0:
                    return kRed;
                case 1:
                    return kBlue;
                case 2:
                    return (xx == 7 || xx == 8 || y == 7) ? 0x07E0 : kKey;
                default:
                    return y > 5 && y < 9 ? 0 : kKey;
                }
            });
            const TBBUTTON buttons[] = {
                {0, 101, TBSTATE_ENABLED, TBSTYLE_BUTTON, {}, 0, -1},
                {1, 102, TBSTATE_ENABLED, TBSTYLE_CHECK, {}, 0, -1},
                {2, 103, 0, TBSTYLE_BUTTON, {}, 0, -1},
                {0, 0, 0, TBSTYLE_SEP, {}, 0, -1},
                {3, 104, TBSTATE_ENABLED | TBSTATE_CHECKED, TBSTYLE_CHECKGROUP, {}, 0, -1},
                {0, 105, TBSTATE_ENABLED, TBSTYLE_CHECKGROUP, {}, 0, -1},
                {1, 106, TBSTATE_ENABLED, TBSTYLE_DROPDOWN, {}, 0, -1},
                {I_IMAGENONE,
                 107,
                 TBSTATE_ENABLED,
                 TBSTYLE_AUTOSIZE,
                 {},
                 0,
                 reinterpret_cast<INT_PTR>(u"Go")},
            };
            bar = CreateToolbarEx(frame, WS_VISIBLE | style, 7, 4, nullptr,
                                  reinterpret_cast<UINT_PTR>(images), buttons, 8, 0, 0, 16, 15,
                                  sizeof(TBBUTTON));
        });
    }
    ~Bar() {
        ui.call([&] {
            DestroyWindow(frame);
            DeleteObject(images);
        });
    }
    LRESULT send(UINT msg, WPARAM w = 0, LPARAM l = 0) { return SendMessageW(bar, msg, w, l); }
    RECT item(int index) {
        RECT r{};
        send(TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
        POINT p{r.left, r.top};
        ClientToScreen(bar, &p);
        OffsetRect(&r, p.x - r.left, p.y - r.top);
        return r;
    }
    void tap(int index) {
        const RECT r = item(index);
        ui.tap((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    std::vector<WPARAM> commands() const {
        std::vector<WPARAM> out;
        for (const auto &e : spy.entries())
            if (e.hwnd == frame && e.msg == WM_COMMAND)
                out.push_back(e.wparam);
        return out;
    }
    std::vector<UINT> notify_codes() {
        std::lock_guard lk(codes_lock);
        return codes;
    }
};

TEST(ToolBar, LayoutSizesAndButtonRecords) {
    Bar b;
    RECT wr;
    GetWindowRect(b.bar, &wr);
    EXPECT_EQ(wr, (RECT{0, 26, 240, 26 + 1 + 22 + 1})) << "along the top of its parent";
    EXPECT_EQ(b.send(TB_BUTTONCOUNT), 8);
    // Widths: image buttons as the button size, the separator 8, the drop-down with its arrow
    // cell, the automatic-size text as its text plus 8.
    const int widths[] = {24, 24, 24, 8, 24, 24, 34};
    for (int i = 0; i < 7; ++i) {
        const RECT r = b.item(i);
        EXPECT_EQ(r.right - r.left, widths[i]) << i;
        EXPECT_EQ(r.bottom - r.top, 22) << i;
    }
    EXPECT_EQ(b.item(1).left, b.item(0).right);
    EXPECT_LT(b.item(7).right - b.item(7).left, 24);
    // Bigger buttons and images, as the menu bar sets them.
    b.ui.call([&] {
        b.send(TB_SETBUTTONSIZE, 0, MAKELPARAM(25, 24));
        b.send(TB_AUTOSIZE);
    });
    EXPECT_EQ(b.item(0).right - b.item(0).left, 25);
    EXPECT_EQ(b.send(TB_GETBUTTONSIZE), MAKELONG(25, 24));
    GetWindowRect(b.bar, &wr);
    EXPECT_EQ(wr.bottom - wr.top, 26);
    // Records: by index, by command; insert, delete and the text of a button.
    TBBUTTON tb{};
    ASSERT_TRUE(b.send(TB_GETBUTTON, 4, reinterpret_cast<LPARAM>(&tb)));
    EXPECT_EQ(tb.idCommand, 104);
    EXPECT_EQ(tb.fsStyle, TBSTYLE_CHECKGROUP);
    EXPECT_EQ(b.send(TB_COMMANDTOINDEX, 106), 6);
    EXPECT_EQ(b.send(TB_COMMANDTOINDEX, 999), -1);
    const TBBUTTON text_button{I_IMAGENONE,
                               200,
                               TBSTATE_ENABLED,
                               TBSTYLE_AUTOSIZE,
                               {},
                               0,
                               reinterpret_cast<INT_PTR>(u"Pan")};
    b.ui.call([&] { b.send(TB_INSERTBUTTON, 1, reinterpret_cast<LPARAM>(&text_button)); });
    EXPECT_EQ(b.send(TB_COMMANDTOINDEX, 200), 1);
    char16_t text[16] = {};
    EXPECT_EQ(b.send(TB_GETBUTTONTEXTW, 200, reinterpret_cast<LPARAM>(text)), 3);
    EXPECT_EQ(std::u16string(text), u"Pan");
    TBBUTTONINFOW info{sizeof info, TBIF_TEXT, 0, 0, 0, 0, 0, 0, const_cast<LPWSTR>(u"Zoom"), 5};
    EXPECT_TRUE(b.send(TB_SETBUTTONINFOW, 200, reinterpret_cast<LPARAM>(&info)));
    info.pszText = text;
    info.cchText = 16;
    EXPECT_EQ(b.send(TB_GETBUTTONINFOW, 200, reinterpret_cast<LPARAM>(&info)), 1);
    EXPECT_EQ(std::u16string(text), u"Zoom");
    EXPECT_FALSE(b.send(TB_SETBUTTONINFOW, 999, reinterpret_cast<LPARAM>(&info)));
    // A text kept by index survives the delete-and-insert that class libraries do to change a
    // button.
    ASSERT_TRUE(b.send(TB_GETBUTTON, 1, reinterpret_cast<LPARAM>(&tb)));
    b.ui.call([&] {
        b.send(TB_DELETEBUTTON, 1);
        b.send(TB_INSERTBUTTON, 1, reinterpret_cast<LPARAM>(&tb));
    });
    EXPECT_EQ(b.send(TB_GETBUTTONTEXTW, 200, reinterpret_cast<LPARAM>(text)), 4);
    EXPECT_TRUE(b.send(TB_DELETEBUTTON, 1));
    EXPECT_FALSE(b.send(TB_DELETEBUTTON, 50));
    EXPECT_EQ(b.send(TB_BUTTONCOUNT), 8);
    // Added strings are found by index.
    EXPECT_EQ(b.send(TB_ADDSTRINGW, 0, reinterpret_cast<LPARAM>(u"One\0Two\0")), 3)
        << "after the texts the buttons were given";
}

TEST(ToolBar, StatesByCommand) {
    Bar b;
    struct Case {
        UINT set;
        UINT is;
        BYTE bit;
    };
    const Case cases[] = {{TB_ENABLEBUTTON, TB_ISBUTTONENABLED, TBSTATE_ENABLED},
                          {TB_CHECKBUTTON, TB_ISBUTTONCHECKED, TBSTATE_CHECKED},
                          {TB_PRESSBUTTON, TB_ISBUTTONPRESSED, TBSTATE_PRESSED},
                          {TB_HIDEBUTTON, TB_ISBUTTONHIDDEN, TBSTATE_HIDDEN},
                          {TB_INDETERMINATE, TB_ISBUTTONINDETERMINATE, TBSTATE_INDETERMINATE}};
    for (const Case &c : cases) {
        b.ui.call([&] { EXPECT_TRUE(b.send(c.set, 101, TRUE)); });
        EXPECT_TRUE(b.send(c.is, 101)) << c.set;
        EXPECT_TRUE(b.send(TB_GETSTATE, 101) & c.bit) << c.set;
        b.ui.call([&] { b.send(c.set, 101, FALSE); });
        EXPECT_FALSE(b.send(c.is, 101)) << c.set;
        EXPECT_FALSE(b.send(c.set, 999, TRUE)) << "no such command";
    }
    b.ui.call([&] { b.send(TB_ENABLEBUTTON, 101, TRUE); });
    EXPECT_EQ(b.send(TB_GETSTATE, 101), TBSTATE_ENABLED);
    EXPECT_EQ(b.send(TB_GETSTATE, 999), -1);
    b.ui.call([&] { b.send(TB_SETSTATE, 103, MAKELONG(TBSTATE_ENABLED | TBSTATE_CHECKED, 0)); });
    EXPECT_TRUE(b.send(TB_ISBUTTONCHECKED, 103));
    // A hidden button takes no room.
    const int left = b.item(2).left;
    b.ui.call([&] { b.send(TB_HIDEBUTTON, 102, TRUE); });
    EXPECT_EQ(b.item(2).left, left - 24);
}

TEST(ToolBar, PenPressesCommandsChecksAndDropDowns) {
    Bar b;
    b.tap(0);
    EXPECT_EQ(b.commands(), std::vector<WPARAM>{MAKEWPARAM(101, BN_CLICKED)});
    b.tap(2);
    EXPECT_EQ(b.commands().size(), 1u) << "a disabled button does nothing";
    // A check button toggles; a check group keeps one checked.
    b.tap(1);
    EXPECT_TRUE(b.send(TB_ISBUTTONCHECKED, 102));
    b.tap(1);
    EXPECT_FALSE(b.send(TB_ISBUTTONCHECKED, 102));
    b.tap(5);
    EXPECT_TRUE(b.send(TB_ISBUTTONCHECKED, 105));
    EXPECT_FALSE(b.send(TB_ISBUTTONCHECKED, 104));
    EXPECT_EQ(b.commands().size(), 4u);
    // The drop-down asks its parent instead of sending a command.
    b.tap(6);
    EXPECT_EQ(b.commands().size(), 4u);
    EXPECT_EQ(b.notify_codes(), std::vector<UINT>{TBN_DROPDOWN});
    // Pressed while the pen stays inside; a pen-up outside does nothing.
    const RECT r = b.item(0);
    const POINT mid{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    gwe::inject::stylus_down(mid.x, mid.y);
    b.ui.settle();
    EXPECT_EQ(b.ui.screen().at(r.left + 1, r.top + 1), host::rgb_of_565(0x0193)) << "highlight";
    gwe::inject::stylus_move(mid.x, mid.y + 40);
    b.ui.settle();
    EXPECT_NE(b.ui.screen().at(r.left + 1, r.top + 1), host::rgb_of_565(0x0193));
    gwe::inject::stylus_up(mid.x, mid.y + 40);
    b.ui.settle();
    EXPECT_EQ(b.commands().size(), 4u);
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST(ToolBar, HoldingAButtonShowsItsTipWithoutItsCommand) {
    Bar b;
    // Texts handed over by count, for the buttons that are not separators, in order.
    std::u16string first = u"Red";
    LPCWSTR tips[] = {first.c_str(), u"Blue", u"Cross", u"Bar"};
    b.ui.call([&] { CommandBar_AddToolTips(b.bar, 4, tips); });
    first = u"changed"; // the bar keeps its own copies
    HWND tip = reinterpret_cast<HWND>(b.send(TB_GETTOOLTIPS));
    ASSERT_TRUE(IsWindow(tip));
    const RECT r = b.item(0);
    gwe::inject::stylus_down(r.left + 5, r.top + 5);
    b.ui.advance(499);
    EXPECT_FALSE(IsWindowVisible(tip));
    b.ui.advance(1);
    EXPECT_TRUE(IsWindowVisible(tip));
    char16_t text[32] = {};
    TOOLINFOW ti{sizeof ti, 0, b.bar, 101, {}, nullptr, text, 0};
    SendMessageW(tip, TTM_GETTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
    EXPECT_EQ(std::u16string(text), u"Red");
    RECT tr;
    GetWindowRect(tip, &tr);
    EXPECT_EQ(tr.top, r.bottom + 1) << "below a button in the upper half of the screen";
    EXPECT_GOLDEN("commctrl_toolbar_tip", b.ui.screen());
    gwe::inject::stylus_up(r.left + 5, r.top + 5);
    b.ui.settle();
    EXPECT_FALSE(IsWindowVisible(tip));
    EXPECT_TRUE(b.commands().empty());
    // Past the listed texts the parent is asked (TTN_GETDISPINFO with the command); a press
    // made as a hold shows the tip at once.
    const RECT d = b.item(6);
    gwe::inject::stylus_down(d.left + 5, d.top + 5, true);
    b.ui.settle();
    EXPECT_TRUE(IsWindowVisible(tip));
    ti.uId = 106;
    SendMessageW(tip, TTM_GETTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
    EXPECT_EQ(std::u16string(text), u"Tip 6");
    gwe::inject::stylus_up(d.left + 5, d.top + 5);
    b.ui.settle();
    const auto codes = b.notify_codes();
    ASSERT_FALSE(codes.empty());
    for (UINT c : codes)
        EXPECT_EQ(c, TTN_GETDISPINFOW) << "the held drop-down does not drop down";
}

TEST(ToolBar, WithoutTipsAHoldStillChoosesNothingButAShortPressDoes) {
    Bar b(0);
    const RECT r = b.item(0);
    gwe::inject::stylus_down(r.left + 5, r.top + 5);
    b.ui.advance(200);
    gwe::inject::stylus_up(r.left + 5, r.top + 5);
    b.ui.settle();
    EXPECT_EQ(b.commands().size(), 1u);
    gwe::inject::stylus_down(r.left + 5, r.top + 5);
    b.ui.advance(1000);
    gwe::inject::stylus_up(r.left + 5, r.top + 5);
    b.ui.settle();
    EXPECT_EQ(b.commands().size(), 2u) << "no tip to show: the press acts";
}

} // namespace
