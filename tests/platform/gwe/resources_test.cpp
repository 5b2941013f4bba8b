// Resources as C++ data: strings, bitmaps and icons loaded by id from a module's tables, and the
// records of dialog and menu templates.

#include "gwe/res.h"
#include "gwe/window.h"

#include "ce/kernel.h"
#include "ce/library.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// The second text has 10 characters, more than the 8-unit buffer in the string test holds, so it
// shows truncation.
const gwe::res::StringEntry kStrings[] = {{109, u"Copy"}, {782, u"Morvex Kez"}};
// Red, green, blue and white in RGB565, row by row from the top.
const std::uint16_t kPixels565[] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
const gwe::res::Bitmap565 kBitmaps565[] = {{279, 2, 2, kPixels565}};
const std::uint32_t kPalette[] = {0x000000, 0xFF0000, 0x00FF00};
const std::uint8_t kPixels8[] = {0, 1, 2, 1, 0, 2};
// Both entries share the same 6 pixels. 3 x 2 = 6 fits the first; 30 x 20 = 600 does not fit the
// second, which is there to be refused.
const gwe::res::Bitmap8 kBitmaps8[] = {{133, 3, 2, kPalette, kPixels8},
                                       {134, 30, 20, kPalette, kPixels8}};
const std::uint16_t kIconPixels[] = {0x001F, 0x001F, 0x001F, 0x001F};
// Row by row, 0 draws the icon's pixel and 1 leaves the background: (0,0) and (1,1) are drawn,
// (1,0) and (0,1) are not.
const std::uint8_t kIconMask[] = {0, 1, 1, 0};
const gwe::res::IconData kIcons[] = {{5, 2, 2, kIconPixels, kIconMask}};
const gwe::res::DialogItem kResourceItems[] = {
    {gwe::res::kButton, u"OK", 0, IDOK, 0x50010001, 0, {4, 4, 40, 18}}};
const gwe::res::DialogTemplate kDialogs[] = {
    {200, 0x80C00000, 0, {0, 0, 120, 80}, u"Setup", u"Tahoma", 8, kResourceItems}};

// The number is just a key under which the tables are registered and looked up; no library is
// loaded for it.
HINSTANCE module() {
    return reinterpret_cast<HINSTANCE>(0x5A00);
}

// Called at the start of each test here, so registering the same handle again has to work. The
// tables are static and outlive any use of the module record.
void install() {
    gwe::res::Module m;
    m.strings = kStrings;
    m.bitmaps565 = kBitmaps565;
    m.bitmaps8 = kBitmaps8;
    m.icons = kIcons;
    m.dialogs = kDialogs;
    gwe::res::register_module(module(), m);
}

TEST(Resources, StringsByIdCopiedOrPointedTo) {
    install();
    char16_t buf[8];
    // A buffer of 8 takes 7 characters and the terminator, so the text is cut after the space.
    EXPECT_EQ(LoadStringW(module(), 782, buf, 8), 7);
    EXPECT_EQ(std::u16string(buf), u"Morvex ");
    const char16_t *direct = nullptr;
    // With a size of 0, LoadStringW copies nothing and stores a pointer to the text in the buffer
    // argument. Building a string from that pointer needs a terminator, which the literal in the
    // table has.
    EXPECT_EQ(LoadStringW(module(), 109, reinterpret_cast<LPWSTR>(&direct), 0), 4);
    EXPECT_EQ(std::u16string(direct), u"Copy");
    SetLastError(0);
    EXPECT_EQ(LoadStringW(module(), 1, buf, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(LoadStringW(reinterpret_cast<HINSTANCE>(0x77), 109, buf, 8), 0) << "no such module";
}

TEST(Resources, BitmapsKeepTheirDepthAndColours) {
    install();
    struct Case {
        UINT id;
        int bpp;
        std::vector<std::uint32_t> rgb; // top row first
    } cases[] = {{279, 16, {0xF80000, 0x00FC00, 0x0000F8, 0xF8FCF8}},
                 {133, 8, {0x000000, 0xFF0000, 0x00FF00, 0xFF0000, 0x000000, 0x00FF00}}};
    for (const Case &c : cases) {
        HBITMAP b = LoadBitmapW(module(), MAKEINTRESOURCEW(c.id));
        ASSERT_NE(b, nullptr) << c.id;
        BITMAP bm{};
        GetObjectW(b, sizeof bm, &bm);
        EXPECT_EQ(bm.bmBitsPixel, c.bpp);
        host::Image img;
        ASSERT_TRUE(gwe::bitmap_image(b, &img));
        EXPECT_EQ(img.pixels, c.rgb) << c.id;
        DeleteObject(b);
    }
    SetLastError(0);
    EXPECT_EQ(LoadBitmapW(module(), MAKEINTRESOURCEW(134)), nullptr)
        << "fewer pixels than its size";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(LoadBitmapW(module(), MAKEINTRESOURCEW(999)), nullptr);
    EXPECT_EQ(LoadBitmapW(module(), u"BY_NAME"), nullptr);
}

TEST(Resources, IconsDrawThroughTheirMask) {
    install();
    HICON icon = LoadIconW(module(), MAKEINTRESOURCEW(5));
    ASSERT_NE(icon, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HDC screen = GetDC(nullptr);
    // The bitmap is made for the screen and not for `dc`: a new memory context holds a monochrome
    // bitmap, and one compatible with it would have no colour.
    HBITMAP target = CreateCompatibleBitmap(screen, 2, 2);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, target);
    RECT all{0, 0, 2, 2};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    EXPECT_TRUE(DrawIcon(dc, 0, 0, icon));
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 0, 248));
    EXPECT_EQ(GetPixel(dc, 1, 0), RGB(248, 252, 248)) << "masked: the white stays";
    EXPECT_EQ(GetPixel(dc, 1, 1), RGB(0, 0, 248));
    // The old bitmap goes back first, because a bitmap still selected into a context cannot be
    // deleted.
    SelectObject(dc, old);
    DeleteObject(target);
    DeleteDC(dc);
    EXPECT_TRUE(DestroyIcon(icon));
    // The first call ended the handle, so the second one fails.
    EXPECT_FALSE(DestroyIcon(icon));
}

TEST(Resources, TemplatesAreFoundByModuleAndId) {
    install();
    const auto *d = gwe::res::find_dialog(module(), 200);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::u16string(d->caption), u"Setup");
    ASSERT_EQ(d->items.size(), 1u);
    EXPECT_EQ(d->items[0].id, IDOK);
    EXPECT_EQ(gwe::res::find_dialog(module(), 201), nullptr);
    // 200 is the id of a dialog, and the module sets no menus: each kind is looked up in its own
    // table.
    EXPECT_EQ(gwe::res::find_menu(module(), 200), nullptr);
}

} // namespace
