// The program's own resources as C++ data: the title string, the dialog templates of the about
// box and the start-up disclaimer, the menu-bar record that a command bar starts from (one
// placeholder button, which the command bar removes), tool bar 128 with its eight images
// (bitmap 128, made of the icons 1281-1288 on the key colour), the disclaimer's splash picture
// (bitmap 279), the routes menu's pictures and the program icon.

#include "Tessel.h"

#include "AboutDlg.h"
#include "DisclaimerDlg.h"
#include "FindAddressesDlg.h"
#include "FindCategoryDlgs.h"
#include "FindFeatureInfoDlg.h"
#include "FindLauncher.h"
#include "GpsPowerDlg.h"
#include "InfoScreens.h"
#include "MapPicker.h"
#include "MyCeCommandBar.h"
#include "NearestInfoDlg.h"
#include "RouteLauncher.h"
#include "ScreenDlgs.h"
#include "TurnPopupDlg.h"

#include "res/ico_res.h"

#include "commctrl/commctrl.h"
#include "commctrl/datetime.h"
#include "commctrl/listview.h"
#include "gwe/res.h"

#include <algorithm>
#include <mutex>
#include <span>
#include <vector>

namespace {

using gwe::res::DialogItem;
using gwe::res::DialogTemplate;

constexpr int kToolImage = 18;
constexpr int kToolImages = 8;
constexpr UINT kFirstToolIcon = 1281;
constexpr std::uint16_t kKey = 0xF81F; // RGB(255, 0, 255)

const gwe::res::StringEntry kStrings[] = {
    {APP_TITLE_STRING, u"Morvex Kez\n\nMorvex Kez"},
};

// The four statics only carry texts; the disclaimer paints them itself. Dialog units of the
// system font: 7 x 14 pixels per 4 x 8 units.
const DialogItem kDisclaimerItems[] = {
    {gwe::res::kStatic, u"", 0, 1286, SS_LEFT, 0, {3, 66, 134, 124}},
    {gwe::res::kStatic, u"", 0, 1287, SS_LEFT, 0, {3, 128, 134, 136}},
    {gwe::res::kStatic, u"", 0, 1288, SS_LEFT, 0, {3, 136, 134, 144}},
    {gwe::res::kStatic, u"", 0, 1289, SS_CENTER, 0, {3, 152, 134, 164}},
};

const DialogItem kAboutItems[] = {
    {gwe::res::kStatic, nullptr, 128, 1333, SS_ICON | WS_VISIBLE, 0, {3, 3, 21, 21}},
    {gwe::res::kStatic, u"", 0, 1334, SS_LEFT | WS_VISIBLE, 0, {24, 3, 134, 21}},
    {gwe::res::kStatic, u"", 0, 1285, SS_LEFT | WS_VISIBLE, 0, {3, 24, 134, 32}},
    {gwe::res::kStatic, u"", 0, 1286, SS_LEFT | WS_VISIBLE, 0, {3, 34, 134, 58}},
    {gwe::res::kEdit,
     u"",
     0,
     ABOUT_NOTICES,
     ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_BORDER | WS_VISIBLE | WS_TABSTOP,
     0,
     {3, 60, 134, 165}},
};

// The find menu: the icon list, which the menu sizes to its layout.
const DialogItem kFindLauncherItems[] = {
    {WC_LISTVIEWW,
     u"",
     0,
     FIND_LAUNCHER_ICONS,
     LVS_ICON | LVS_SINGLESEL | WS_VISIBLE | WS_TABSTOP,
     0,
     {0, 0, 137, 168}},
};

// The name entry keeps its template size (a small box over the input panel).
const DialogItem kNameEntryItems[] = {
    {gwe::res::kStatic, u"Name:", 0, 0xFFFF, SS_LEFT | WS_VISIBLE, 0, {4, 6, 40, 16}},
    {gwe::res::kEdit,
     u"",
     0,
     NAME_ENTRY_EDIT,
     ES_AUTOHSCROLL | WS_BORDER | WS_VISIBLE | WS_TABSTOP,
     0,
     {4, 18, 126, 30}},
    {gwe::res::kButton,
     u"OK",
     0,
     IDOK,
     BS_DEFPUSHBUTTON | WS_VISIBLE | WS_TABSTOP,
     0,
     {22, 36, 62, 50}},
    {gwe::res::kButton,
     u"Cancel",
     0,
     IDCANCEL,
     BS_PUSHBUTTON | WS_VISIBLE | WS_TABSTOP,
     0,
     {68, 36, 108, 50}},
};

// The date above, the time below, each under its section label.
const DialogItem kDateTimeItems[] = {
    {CDP_SECTION_LABEL_CLASS, u"", 0, DATE_TIME_DATE_LABEL, WS_VISIBLE, 0, {3, 2, 134, 12}},
    {MONTHCAL_CLASSW, u"", 0, DATE_TIME_CALENDAR, WS_VISIBLE | WS_TABSTOP, 0, {8, 14, 129, 100}},
    {CDP_SECTION_LABEL_CLASS, u"", 0, DATE_TIME_TIME_LABEL, WS_VISIBLE, 0, {3, 106, 134, 116}},
    {DATETIMEPICK_CLASSW,
     u"",
     0,
     DATE_TIME_PICKER,
     DTS_TIMEFORMAT | WS_VISIBLE | WS_TABSTOP | WS_BORDER,
     0,
     {8, 120, 80, 134}},
};

// The receiver's power screen.
const DialogItem kGpsPowerItems[] = {
    {CDP_SECTION_LABEL_CLASS, u"", 0, GPS_POWER_BATTERY_LABEL, WS_VISIBLE, 0, {2, 2, 135, 12}},
    {PROGRESS_CLASSW, u"", 0, GPS_POWER_BAR, WS_VISIBLE | WS_BORDER, 0, {6, 16, 100, 26}},
    {gwe::res::kStatic, u"", 0, GPS_POWER_LEVEL, SS_LEFT | WS_VISIBLE, 0, {104, 17, 135, 26}},
    {gwe::res::kStatic, u"", 0, GPS_POWER_CHARGING, SS_LEFT | WS_VISIBLE, 0, {6, 30, 135, 40}},
    {CDP_SECTION_LABEL_CLASS, u"", 0, GPS_POWER_SETTINGS_LABEL, WS_VISIBLE, 0, {2, 46, 135, 56}},
    {gwe::res::kButton,
     u"",
     0,
     GPS_POWER_AUTO_OFF,
     BS_AUTOCHECKBOX | BS_MULTILINE | WS_TABSTOP | WS_VISIBLE,
     0,
     {6, 58, 135, 82}},
    {gwe::res::kButton,
     u"",
     0,
     GPS_POWER_AUTO_ON,
     BS_AUTOCHECKBOX | BS_MULTILINE | WS_TABSTOP | WS_VISIBLE,
     0,
     {6, 84, 135, 108}},
    {CDP_SECTION_LABEL_CLASS, u"", 0, GPS_POWER_WAAS_LABEL, WS_VISIBLE, 0, {2, 112, 135, 122}},
    {gwe::res::kButton,
     u"",
     0,
     GPS_POWER_WAAS_ON,
     BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP | WS_VISIBLE,
     0,
     {6, 124, 66, 134}},
    {gwe::res::kButton,
     u"",
     0,
     GPS_POWER_WAAS_OFF,
     BS_AUTORADIOBUTTON | WS_VISIBLE,
     0,
     {70, 124, 135, 134}},
};

// The location information screen: the list at the top and the status line at the bottom; the
// screen lays them out and makes the panels between them.
const DialogItem kNearestInfoItems[] = {
    {u"CDP_FIELD_WND", u"", 0, NEAREST_INFO_LIST, WS_CHILD | WS_VISIBLE, 0, {0, 0, 137, 40}},
    {gwe::res::kStatic, u"", 0, NEAREST_INFO_STATUS, SS_LEFT | WS_VISIBLE, 0, {1, 156, 136, 166}},
};

const DialogTemplate kDialogs[] = {
    {DISCLAIMER_TEMPLATE,
     WS_POPUP,
     0,
     {0, 0, 137, 168},
     u"Morvex Kez",
     nullptr,
     0,
     kDisclaimerItems},
    {ABOUT_TEMPLATE, WS_POPUP, 0, {0, 0, 137, 168}, u"Morvex Kez", nullptr, 0, kAboutItems},
    {TURN_POPUP_TEMPLATE, WS_POPUP, 0, {0, 0, 137, 168}, u"", nullptr, 0, {}},
    {NAME_ENTRY_TEMPLATE,
     WS_POPUP | WS_CAPTION | DS_MODALFRAME,
     0,
     {0, 0, 130, 56},
     u"Add to Contacts",
     nullptr,
     0,
     kNameEntryItems},
    {DATE_TIME_TEMPLATE, WS_POPUP, 0, {0, 0, 137, 168}, u"", nullptr, 0, kDateTimeItems},
    {GPS_POWER_TEMPLATE,
     WS_POPUP,
     0,
     {0, 0, 137, 168},
     u"Vorlap Properties",
     nullptr,
     0,
     kGpsPowerItems},
    {NEAREST_INFO_TEMPLATE,
     WS_POPUP,
     0,
     {0, 0, 137, 168},
     u"Location Information",
     nullptr,
     0,
     kNearestInfoItems},
    {FIND_LAUNCHER_TEMPLATE, WS_POPUP, 0, {0, 0, 137, 168}, u"", nullptr, 0, kFindLauncherItems},
    {FIND_FEATURE_INFO_TEMPLATE,
     WS_POPUP,
     0,
     {0, 0, 137, 168},
     u"Select Feature Info",
     nullptr,
     0,
     {}},
};

const gwe::res::MenuBarButton kPlaceholder[] = {
    {I_IMAGENONE, 0, TBSTATE_ENABLED, TBSTYLE_AUTOSIZE, 0, 0xFFFF},
};
const gwe::res::MenuBarTemplate kMenuBars[] = {{CMDBAR_MENUBAR_ID, 0, kPlaceholder}};

const gwe::res::ToolBarButton kToolButtons[] = {
    {0, 32815, 0, 0}, {1, 32773, 0, 0},        {2, 32787, 0, 0}, {3, 32774, 0, 0}, {4, 32837, 0, 0},
    {5, 32817, 0, 0}, {-1, 0, 0, TBSTYLE_SEP}, {6, 32775, 0, 0}, {7, 32776, 0, 0},
};
const gwe::res::ToolBarTemplate kToolBars[] = {
    {128, 128, kToolImage, kToolImage, kToolButtons},
};

const gwe::res::IconData *find_icon(UINT id) {
    for (const auto &icon : ico_res_icons)
        if (icon.id == id)
            return &icon;
    return nullptr;
}

// Bitmap 279, the start-up disclaimer's splash picture: the screen in the program's blue,
// darkening towards the bottom, with the emblem (icon 2790) centred above the texts.
constexpr int kSplashWidth = 240;
constexpr int kSplashHeight = 320;
constexpr UINT kSplashEmblem = 2790;
constexpr int kSplashEmblemTop = 28;

const std::vector<std::uint16_t> &splash_bitmap() {
    static const std::vector<std::uint16_t> pixels = [] {
        std::vector<std::uint16_t> p(static_cast<std::size_t>(kSplashWidth * kSplashHeight));
        for (int y = 0; y < kSplashHeight; ++y) {
            // RGB(0, 51, 153) at the top to RGB(0, 20, 70) at the bottom.
            const int g = 51 - 31 * y / (kSplashHeight - 1);
            const int b = 153 - 83 * y / (kSplashHeight - 1);
            const auto c = static_cast<std::uint16_t>((g >> 2) << 5 | (b >> 3));
            std::fill_n(p.begin() + y * kSplashWidth, kSplashWidth, c);
        }
        if (const auto *icon = find_icon(kSplashEmblem)) {
            const int left = (kSplashWidth - icon->width) / 2;
            for (int y = 0; y < icon->height && kSplashEmblemTop + y < kSplashHeight; ++y)
                for (int x = 0; x < icon->width && left + x < kSplashWidth; ++x) {
                    const std::size_t at = static_cast<std::size_t>(y * icon->width + x);
                    if (!icon->mask[at])
                        p[static_cast<std::size_t>((kSplashEmblemTop + y) * kSplashWidth + left +
                                                   x)] = icon->pixels[at];
                }
        }
        return p;
    }();
    return pixels;
}

// Draws an icon's opaque pixels into a picture `width` pixels wide at (left, top); an icon that is
// missing or too large for its place leaves the picture as it is.
void draw_icon(std::vector<std::uint16_t> &p, int width, UINT icon_id, int left, int top, int w,
               int h) {
    const auto *icon = find_icon(icon_id);
    if (!icon || icon->width != w || icon->height != h)
        return;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t at = static_cast<std::size_t>(y * w + x);
            if (!icon->mask[at])
                p[static_cast<std::size_t>((top + y) * width + left + x)] = icon->pixels[at];
        }
}

// Tool images side by side, the key colour where an icon is clear.
std::vector<std::uint16_t> tool_strip(std::span<const UINT> icons) {
    const int w = kToolImage * static_cast<int>(icons.size());
    std::vector<std::uint16_t> p(static_cast<std::size_t>(w * kToolImage), kKey);
    for (std::size_t i = 0; i < icons.size(); ++i)
        draw_icon(p, w, icons[i], static_cast<int>(i) * kToolImage, 0, kToolImage, kToolImage);
    return p;
}

// Bitmap 128: the eight tool images.
const std::vector<std::uint16_t> &tool_bitmap() {
    static const std::vector<std::uint16_t> pixels = [] {
        UINT icons[kToolImages];
        for (int i = 0; i < kToolImages; ++i)
            icons[i] = kFirstToolIcon + static_cast<UINT>(i);
        return tool_strip(icons);
    }();
    return pixels;
}

// The 32 x 32 pictures of the routes menu's commands and of the find menu's categories:
// bitmap N is icon 10 N on the key colour.
constexpr int kMenuImage = 32;
constexpr UINT kMenuBitmaps[] = {234, 235, 236, 237, 238, 239, 240, 241,
                                 245, 246, 248, 266, 275, 278, 281};
constexpr std::size_t kMenuBitmapCount = std::size(kMenuBitmaps);

std::vector<std::uint16_t> icon_bitmap(UINT bitmap) {
    std::vector<std::uint16_t> p(static_cast<std::size_t>(kMenuImage * kMenuImage), kKey);
    draw_icon(p, kMenuImage, bitmap * 10, 0, 0, kMenuImage, kMenuImage);
    return p;
}

const std::vector<std::uint16_t> &menu_bitmap(std::size_t n) {
    static const std::vector<std::vector<std::uint16_t>> all = [] {
        std::vector<std::vector<std::uint16_t>> out;
        for (UINT id : kMenuBitmaps)
            out.push_back(icon_bitmap(id));
        return out;
    }();
    return all[n];
}

} // namespace

void app_register_resources() {
    static std::once_flag once;
    std::call_once(once, [] {
        static std::vector<gwe::res::Bitmap565> bitmaps = {
            {128, kToolImage * kToolImages, kToolImage, tool_bitmap()},
            {DISCLAIMER_SPLASH, kSplashWidth, kSplashHeight, splash_bitmap()},
        };
        for (std::size_t i = 0; i < kMenuBitmapCount; ++i)
            bitmaps.push_back({kMenuBitmaps[i], kMenuImage, kMenuImage, menu_bitmap(i)});
        static std::vector<std::vector<std::uint16_t>> launcher;
        launcher.reserve(FIND_LAUNCHER_ITEM_COUNT);
        for (const CDP_IconItem &item : find_launcher_items) {
            launcher.push_back(icon_bitmap(item.bitmap));
            bitmaps.push_back({item.bitmap, kMenuImage, kMenuImage, launcher.back()});
        }
        static std::vector<std::vector<std::uint16_t>> picker_tools;
        picker_tools.reserve(picker_tool_images().size());
        for (const PickerToolImages &t : picker_tool_images()) {
            picker_tools.push_back(tool_strip(t.icons));
            bitmaps.push_back({t.bitmap, kToolImage * static_cast<int>(t.icons.size()), kToolImage,
                               picker_tools.back()});
        }
        // The screens that keep their templates in files of their own join these.
        static std::vector<DialogTemplate> dialogs(std::begin(kDialogs), std::end(kDialogs));
        dialogs.insert(dialogs.end(), info_screen_dialogs().begin(), info_screen_dialogs().end());
        for (const DialogTemplate &t : route_screen_templates())
            dialogs.push_back(t);
        for (const DialogTemplate &t : find_screen_templates())
            dialogs.push_back(t);
        dialogs.insert(dialogs.end(), picker_screen_templates().begin(),
                       picker_screen_templates().end());
        static std::vector<gwe::res::ToolBarTemplate> toolbars(std::begin(kToolBars),
                                                               std::end(kToolBars));
        toolbars.insert(toolbars.end(), picker_tool_bars().begin(), picker_tool_bars().end());
        static std::vector<gwe::res::MenuTemplate> menus(info_screen_menus().begin(),
                                                         info_screen_menus().end());
        menus.insert(menus.end(), route_screen_menus().begin(), route_screen_menus().end());
        gwe::res::Module m{};
        m.strings = kStrings;
        m.dialogs = dialogs;
        m.menus = menus;
        m.menubars = kMenuBars;
        m.toolbars = toolbars;
        m.bitmaps565 = bitmaps;
        m.icons = ico_res_icons;
        gwe::res::register_module(nullptr, m);
    });
}
