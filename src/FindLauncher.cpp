/*
 * Runs the find menu and the chain of find screens behind it. The menu hands its result over
 * through the stored settings: OnCategoryPicked saves the category and mode and ends the dialog,
 * and OpenCategory reads the category back once the menu has closed. From there find_open_mode
 * settles the mode, find_screen_kind maps the pair to a kind and find_make_screen builds the
 * dialog. The loop in OpenCategory repeats while a screen asks to be reopened or the user picks a
 * further category, carrying the symbol filter and the input panel state from screen to screen.
 */
#include "FindLauncher.h"

#include "FindAddressesDlg.h"
#include "FindCategoryDlgs.h"
#include "FindIntersectionsDlg.h"

#include "CDP/CDP_FindTables.h"
#include "CDP/CDP_MessageBox.h"
#include "CDP/CDP_RecentlyFoundDatabase.h"
#include "CDP/CDP_Settings.h"
#include "DBM/dbm.h"
#include "MDB/mdb.h"
#include "MPM/mpm.h"
#include "TSK/tsk.h"

#include "commctrl/commctrl.h"
#include "shell/aygshell.h"

#include <memory>

// Rows stand in menu order, not category order: the first row leads to category 5, the recent
// finds. The list reports a row index, and OnCategoryPicked takes the category from that row's
// data.
const CDP_IconItem find_launcher_items[FIND_LAUNCHER_ITEM_COUNT] = {
    {225, 314, 0, 5},  {228, 459, 0, 0},  {216, 90, 0, 1},   {214, 29, 0, 3},   {223, 224, 0, 4},
    {229, 32, 0, 6},   {219, 195, 0, 7},  {224, 242, 0, 8},  {215, 60, 0, 9},   {218, 177, 0, 10},
    {227, 370, 0, 11}, {226, 364, 0, 12}, {231, 431, 0, 13}, {217, 171, 0, 14}, {221, 246, 0, 15},
    {222, 458, 0, 16}, {220, 229, 0, 17}, {257, 33, 0, 18},  {260, 185, 0, 19}, {258, 194, 0, 20},
    {259, 273, 0, 21}, {263, 255, 0, 22}, {261, 322, 0, 23}, {262, 466, 0, 24}, {265, 407, 0, 25},
};

namespace {

constexpr std::uint8_t kFindLauncherModeByName = 2;
constexpr std::uint8_t kFindLauncherModeNearRoute = 7;
constexpr std::uint8_t kFindLauncherModeCount = 8;
// Lies outside the modes 0 to 7, so it cannot be mistaken for a real one.
constexpr std::uint8_t kNoMode = 0xFF;
constexpr std::uint8_t kFindLauncherCategoryAddresses = 3;
// The map class of the detailed maps (the base map is another).
constexpr int kDetailedMaps = 2;
constexpr std::uint16_t kTextNeedsDetailedMaps = 1292;
constexpr std::uint16_t kTextNotInMaps = 1317;

// Runs a screen modally and gives the focus back to the window that had it, when it still
// exists.
INT_PTR run_modal(CDialog &dlg) {
    // Read before DoModal, because the dialog takes the focus while it runs.
    const HWND focus = ::GetFocus();
    const INT_PTR result = dlg.DoModal();
    if (focus != nullptr && ::IsWindow(focus))
        ::SetFocus(focus);
    return result;
}

} // namespace

// The caller owns the screen returned. Only the two waypoint or name kinds that take a symbol
// receive the caller's filter; the others ignore it.
std::unique_ptr<CSTFullScreenDialogLite> find_make_screen(std::uint8_t category, std::uint8_t mode,
                                                          std::uint8_t show_sip,
                                                          std::uint8_t picker, std::uint16_t symbol,
                                                          CWnd *parent) {
    switch (find_screen_kind(category, mode)) {
    case FindScreenKind::ByName:
        return std::make_unique<CFindByNameDlg>(show_sip, picker, parent, symbol);
    // Same dialog class as ByName, but the symbol filter carried by the loop is replaced with
    // FIND_NO_SYMBOL.
    case FindScreenKind::ByNameAllPoints:
        return std::make_unique<CFindByNameDlg>(show_sip, picker, parent, FIND_NO_SYMBOL);
    case FindScreenKind::Waypoints:
        return std::make_unique<CFindDlg165>(show_sip, picker, parent, symbol);
    case FindScreenKind::NearPlaces:
        return std::make_unique<CFindDlg169>(show_sip, picker, parent);
    case FindScreenKind::PointsByName:
        return std::make_unique<CFindDlg170>(show_sip, picker, parent);
    case FindScreenKind::AllNearestPoints:
        return std::make_unique<CFindDlg202>(show_sip, picker, parent);
    case FindScreenKind::RecentFinds:
        return std::make_unique<CFindDlg172>(picker, parent);
    case FindScreenKind::Addresses:
        return std::make_unique<CFindAddressesDlg>(show_sip, picker, parent, nullptr);
    case FindScreenKind::Intersections:
        return std::make_unique<CFindIntersectionsDlg>(picker, parent);
    }
    // Each enumerator has a case above, so only a kind added without one ends here; OpenCategory
    // then leaves its loop.
    return nullptr;
}

std::uint16_t find_launcher_pick(CWnd *parent) {
    return CFindLauncher::OpenCategory(parent, 1);
}

// With a stored mode of 3, a first opening gives 7 if the near-route search is usable and 3
// otherwise; a stored 2 stays 2, and a value of 8 or more gives kNoMode.
std::uint8_t find_open_mode(std::uint8_t category, bool first_open) {
    std::uint8_t mode = cdp_find_near_mode_default(category);
    if (mode >= kFindLauncherModeCount)
        return kNoMode;
    if (first_open && mode != kFindLauncherModeByName &&
        cdp_find_near_mode_usable(category, kFindLauncherModeNearRoute))
        mode = kFindLauncherModeNearRoute;
    return mode;
}

// The mode counts only as by-name or not, and categories 3, 4 and 5 ignore it altogether. Category
// 7 in mode 2 gives PointsByName, and in any other mode NearPlaces.
FindScreenKind find_screen_kind(std::uint8_t category, std::uint8_t mode) {
    const bool by_name = mode == kFindLauncherModeByName;
    switch (category) {
    case 0:
        return by_name ? FindScreenKind::ByName : FindScreenKind::Waypoints;
    case 1:
        return by_name ? FindScreenKind::ByName : FindScreenKind::NearPlaces;
    case kFindLauncherCategoryAddresses:
        return FindScreenKind::Addresses;
    case 4:
        return FindScreenKind::Intersections;
    case 5:
        return FindScreenKind::RecentFinds;
    case 6:
    case 19:
    case 20:
    case 21:
    case 22:
    case 25:
        return by_name ? FindScreenKind::ByNameAllPoints : FindScreenKind::AllNearestPoints;
    default:
        return by_name ? FindScreenKind::PointsByName : FindScreenKind::NearPlaces;
    }
}

CFindLauncher::CFindLauncher(CWnd *parent)
    : CSTFullScreenDialogLite(FIND_LAUNCHER_TEMPLATE, parent), m_parent(parent) {
    SetFullScreen(1);
    SetFullScreenFlags(ST_FS_MENUBAR | ST_FS_SIPBUTTON, 0);
    // The template's list view needs its window class.
    InitCommonControls();
}

BOOL CFindLauncher::OnInitDialog() {
    CSTFullScreenDialogLite::OnInitDialog();
    // Starts as 0, which selects the day colours: black text on white.
    std::uint8_t night = 0;
    mpm_get(MPM_GET_COLOR_MODE, MPM_PAGE_MAIN, &night);
    m_background = night == 0 ? RGB(255, 255, 255) : RGB(0, 0, 0);
    m_text = night == 0 ? RGB(0, 0, 0) : RGB(255, 255, 255);
    // The list must be attached before its items and colours are set. If that fails, the dialog
    // still opens, with no icons.
    if (m_icons.SubclassDlgItem(FIND_LAUNCHER_ICONS, this)) {
        m_icons.SetItems(find_launcher_items, FIND_LAUNCHER_ITEM_COUNT);
        m_icons.SetBkColor(m_background);
        m_icons.SetTextBkColor(m_background);
        m_icons.SetTextColor(m_text);
        CRect client;
        GetClientRect(&client);
        m_icons.MoveWindow(&client);
    } else {
        err_log("Find menu: no icon list");
    }
    return TRUE;
}

void CFindLauncher::OnSize(UINT type, int cx, int cy) {
    CSTFullScreenDialogLite::OnSize(type, cx, cy);
    RECT area;
    GetLayoutRect(&area);
    // A size message can arrive before OnInitDialog has attached the list, and the layout area can
    // be empty; the list is left alone in both cases.
    if (m_icons.GetSafeHwnd() && area.right > area.left && area.bottom > area.top)
        m_icons.MoveWindow(&area);
}

void CFindLauncher::OnPaint() {
    // Constructing the paint DC also validates the window; without it Windows would keep sending
    // paint messages.
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    dc.FillSolidRect(&client, m_background);
    SHFullScreen(m_hWnd, SHFS_HIDESIPBUTTON);
}

void CFindLauncher::OnCategoryPicked(int item) {
    if (item < 0 || item >= static_cast<int>(FIND_LAUNCHER_ITEM_COUNT))
        return;
    const auto category = static_cast<std::uint8_t>(find_launcher_items[item].data);
    const std::uint8_t mode = cdp_find_near_mode_default(category);
    // Both settings must be stored before the dialog ends, since OpenCategory relies on them as
    // soon as it sees FIND_LAUNCHER_CHOSEN.
    if (mode < kFindLauncherModeCount) {
        cdp_set_find_category(category);
        cdp_set_find_near_mode(mode);
        EndDialog(FIND_LAUNCHER_CHOSEN);
        return;
    }
    // No usable mode: the text depends on whether any detailed map is present. EndDialog is not
    // called, so the menu stays open for another choice.
    const std::uint16_t text =
        mdb_map_count(kDetailedMaps) == 0 ? kTextNeedsDetailedMaps : kTextNotInMaps;
    cdp_do_message_box(this, text, cdp_find_category(category)->list_text,
                       MB_OK | MB_ICONEXCLAMATION, 0, 28, 0);
}

void CFindLauncher::OnPageKey(bool left) {
    // This end code differs from FIND_LAUNCHER_CHOSEN, so OpenCategory returns FIND_NO_PICK. The
    // command is posted, not sent, so the parent handles it after this handler has returned.
    EndDialog(FIND_LAUNCHER_PAGE_KEY);
    if (m_parent != nullptr && m_parent->GetSafeHwnd() != nullptr)
        m_parent->PostMessage(
            WM_COMMAND, left ? FIND_LAUNCHER_CMD_PREVIOUS_PAGE : FIND_LAUNCHER_CMD_NEXT_PAGE, 0);
}

BOOL CFindLauncher::PreTranslateMessage(MSG *msg) {
    // A negative result means the message is no page key; 1 stands for Left, and other values from
    // 0 up are treated as Right.
    if (const int page = st_page_key(msg); page >= 0) {
        OnPageKey(page == 1);
        return TRUE;
    }
    return CSTFullScreenDialogLite::PreTranslateMessage(msg);
}

BOOL CFindLauncher::OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    // The list passes the row index in l.
    if (msg == FIND_LAUNCHER_PICKED) {
        OnCategoryPicked(static_cast<int>(l));
        *result = 0;
        return TRUE;
    }
    if (msg == ST_WM_NEXT_PAGE) {
        OnPageKey(false);
        *result = 1;
        return TRUE;
    }
    return CSTFullScreenDialogLite::OnMessageTable(msg, w, l, result);
}

std::uint16_t CFindLauncher::OpenCategory(CWnd *parent, std::uint8_t picker) {
    auto launcher = std::make_unique<CFindLauncher>(parent);
    if (run_modal(*launcher) != FIND_LAUNCHER_CHOSEN)
        return FIND_NO_PICK;
    // These values outlive the single screens and carry the user's state from one round of the
    // loop to the next.
    std::uint8_t show_sip = 1;
    std::uint16_t symbol = FIND_ALL_SYMBOLS;
    bool first_open = true;
    std::uint16_t picked = FIND_NO_PICK;
    std::unique_ptr<CSTFullScreenDialogLite> screen;
    for (;;) {
        // Destroys the previous screen before the next one is built.
        screen.reset();
        std::uint8_t category = cdp_get_find_category();
        if (category >= CDP_FIND_CATEGORIES) {
            // A stored category outside the table reads as the first one.
            category = 0;
            cdp_set_find_category(category);
        }
        std::uint8_t mode = find_open_mode(category, first_open);
        // No usable mode for this category: fall back to category 0 by name, which is expected to
        // be usable at all times and is asserted here.
        if (mode == kNoMode) {
            category = 0;
            mode = kFindLauncherModeByName;
            cdp_set_find_category(category);
            if (!cdp_find_near_mode_usable(category, mode))
                tsk_assert_fail(__FILE__, __LINE__);
        }
        cdp_set_find_near_mode(mode);
        // Categories 0, 1, 3, 4 and 5 leave the flag set, so a later screen can still prefer the
        // near-route search.
        if (category == 2 || category >= 6)
            first_open = false;
        screen = find_make_screen(category, mode, show_sip, picker, symbol, parent);
        if (!screen)
            break;
        const INT_PTR result = run_modal(*screen);
        auto *find = dynamic_cast<CFindBaseDlg *>(screen.get());
        if (!find)
            break;
        // Only the waypoint category changes the filter; it is kept for when that category is
        // opened again.
        if (category == 0)
            symbol = find->GetSymbolFilter();
        // Flags of 0 on the closed screen make the next one open with show_sip set. Categories 4
        // and 5 leave the value as it was.
        if (category != 4 && category != 5)
            show_sip = find->GetFullScreenFlags() == 0 ? 1 : 0;
        // The category and mode are read afresh on the next round, so a screen can change the
        // stored settings and ask to be reopened.
        if (find->GetReopen())
            continue;
        // The pick and the route flag must be copied out before the reset, because find points
        // into the screen.
        picked = find->GetPickedIndex();
        const bool routed = find->GetRouteRequested() != 0;
        screen.reset();
        // Ends on a pick in picker mode, on a requested route, or on any end code but
        // FIND_END_NEW_CATEGORY.
        if ((picker && picked != FIND_NO_PICK) || routed || result != FIND_END_NEW_CATEGORY)
            break;
        // "Find Near Selected Item" on an address, an intersection or a recent find: the user
        // chooses what to find near it.
        launcher = std::make_unique<CFindLauncher>(parent);
        if (run_modal(*launcher) != FIND_LAUNCHER_CHOSEN)
            break;
    }
    screen.reset();
    if (picker && picked != FIND_NO_PICK) {
        CDP_RecentlyFoundDatabase recent;
        recent.Load();
        // Kind 0 is recorded as a user point, any other kind by its map object key.
        if (dbm_wpt_get_kind(picked) == 0) {
            // Preset to 0xFFFF so that a call that yields no user point adds nothing.
            std::uint16_t user = 0xFFFF;
            dbm_wpt_call(&user, &picked, 0, 0);
            if (user != 0xFFFF)
                recent.AddUserPoint(user);
        } else {
            mdb_obj_key key{};
            if (dbm_wpt_get(7, picked, &key) == 1 && key.map_key != 0)
                recent.AddFeature(key);
        }
    }
    return picked;
}
