// The find menu: a full screen of category pictures. Opening a category runs the menu, then the
// find screen that fits the chosen category and the stored search mode.
#pragma once

#include "CDP/CDP_SymbolListField.h"
#include "STFullScreen.h"

#include <cstdint>
#include <memory>

inline constexpr UINT FIND_LAUNCHER_TEMPLATE = 192;
inline constexpr int FIND_LAUNCHER_ICONS = 1310;
// End code of the menu when a category was chosen (and stored in the user settings).
inline constexpr int FIND_LAUNCHER_CHOSEN = 255;
inline constexpr int FIND_LAUNCHER_PAGE_KEY = 1;
inline constexpr UINT FIND_LAUNCHER_PICKED = WM_APP + 21;
// The commands a page key posts to the parent: the GPS information page and the routes menu.
inline constexpr UINT FIND_LAUNCHER_CMD_NEXT_PAGE = 32782;
inline constexpr UINT FIND_LAUNCHER_CMD_PREVIOUS_PAGE = 32837;
inline constexpr std::uint16_t FIND_NO_PICK = 65535;

// The menu's entries, in list order.
inline constexpr unsigned FIND_LAUNCHER_ITEM_COUNT = 25;
extern const CDP_IconItem find_launcher_items[FIND_LAUNCHER_ITEM_COUNT];

// The search mode a category screen opens in: the stored mode when it is usable, else the first
// usable mode 0..7, else none (0xFF). On a screen's first opening a usable near-route search
// (mode 7) wins over any mode but by-name (2).
std::uint8_t find_open_mode(std::uint8_t category, bool first_open);

// The find screens, by the category and mode they serve.
enum class FindScreenKind : std::uint8_t {
    ByName,           // names of waypoints, cities or points (mode 2)
    ByNameAllPoints,  // names of any point (categories 6, 19-22, 25 in mode 2)
    Waypoints,        // waypoints near a place
    NearPlaces,       // cities or points near a place
    PointsByName,     // points of one category by name
    AllNearestPoints, // "Find All Nearest POIs"
    Addresses,
    Intersections,
    RecentFinds,
};
FindScreenKind find_screen_kind(std::uint8_t category, std::uint8_t mode);
// The find screen for a category and mode with the open loop's values; null while the category
// has no screen.
std::unique_ptr<CSTFullScreenDialogLite> find_make_screen(std::uint8_t category, std::uint8_t mode,
                                                          std::uint8_t show_sip,
                                                          std::uint8_t picker, std::uint16_t symbol,
                                                          CWnd *parent);

// The find menu as a picker of a place for other screens: the waypoint index of the place found,
// or FIND_NO_PICK (the form the map picker's "Use Find" takes).
std::uint16_t find_launcher_pick(CWnd *parent);

class CFindLauncher : public CSTFullScreenDialogLite {
public:
    explicit CFindLauncher(CWnd *parent);

    // Runs the menu and the find screens it leads to; the waypoint index a screen in picker mode
    // chose, or FIND_NO_PICK.
    static std::uint16_t OpenCategory(CWnd *parent, std::uint8_t picker);

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG *msg) override;

    COLORREF BackgroundColor() const { return m_background; }
    CDP_IconListCtrl &Icons() { return m_icons; }

    // An item of the list was tapped (-1 none).
    void OnCategoryPicked(int item);
    // A page key: Right (or the next-page message) goes on to the GPS information, Left back to
    // the routes menu.
    void OnPageKey(bool left);

protected:
    BOOL OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnPaint() override;

private:
    CDP_IconListCtrl m_icons;
    COLORREF m_background = RGB(255, 255, 255);
    COLORREF m_text = RGB(0, 0, 0);
    CWnd *m_parent;
};
