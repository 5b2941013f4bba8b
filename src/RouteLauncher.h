// The routes menu: large icons with captions, one per route command that the navigation state
// allows, and, when a place is selected on the map, a header "Route to" with the place's name that
// starts guidance there when tapped. Every command closes the menu before it acts, so the screens
// it asks the map view for open after the menu is gone.
#pragma once

#include "STFullScreen.h"

#include "CDP/CDP_EventSubject.h"
#include "CDP/CDP_SymbolListField.h"

#include "mfc/afx.h"

#include <cstdint>
#include <span>

class CMapView;

namespace gwe::res {
struct DialogTemplate;
}

inline constexpr UINT ROUTE_LAUNCHER_TEMPLATE = 232;
inline constexpr int ROUTE_LAUNCHER_ICON = 1335;
inline constexpr int ROUTE_LAUNCHER_CAPTION = 1336;
inline constexpr int ROUTE_LAUNCHER_SELECTION = 1340;
inline constexpr int ROUTE_LAUNCHER_LIST = 1440;
// The header's flag: the icon of bitmap 253, drawn over the header's colours.
inline constexpr UINT ROUTE_LAUNCHER_HEADER_ICON = 2530;
// The avoidances' picture (bitmap 275) as an icon, for the screens that show it alone.
inline constexpr UINT ROUTE_AVOIDANCE_ICON = 2750;
inline constexpr std::uint8_t ROUTE_LAUNCHER_MAX_ITEMS = 15;

// The templates and menus of the route screens, for the program's resources.
std::span<const gwe::res::DialogTemplate> route_screen_templates();
std::span<const gwe::res::MenuTemplate> route_screen_menus();

// The route commands (the menu items' data); 0 is the header's route to the selection.
enum : std::uint32_t {
    ROUTE_CMD_TO_SELECTION = 0,
    ROUTE_CMD_RECALCULATE = 1,
    ROUTE_CMD_DETOUR = 2,
    ROUTE_CMD_CANCEL_DETOUR = 3,
    ROUTE_CMD_RESUME = 4,
    ROUTE_CMD_CANCEL_CALC = 5,
    ROUTE_CMD_STOP = 6,
    ROUTE_CMD_PREFERENCES = 8,
    ROUTE_CMD_AVOIDANCE = 9,
    ROUTE_CMD_EDIT_VIAS = 10,
    ROUTE_CMD_SAVED_ROUTES = 11,
    ROUTE_CMD_NEW = 12,
    ROUTE_CMD_SPEAK = 13,
    ROUTE_CMD_TURNS = 14,
    ROUTE_CMD_TO_HOME = 15,
    ROUTE_CMD_SET_HOME = 16,
};

// What decides which commands the menu offers.
struct CRouteMenuState {
    std::uint8_t rte_kind = 0;        // follow kind, 0 none
    bool calculating = false;         // a route calculation runs
    std::uint8_t calc_status = 0;     // non-zero: a requested calculation waits for a fix
    std::uint8_t method = 0;          // route calculation method, 2 Off Road
    bool ask_preference = false;      // ask the route preference before each route
    std::uint16_t cur_via = 0xFFFF;   // 1501 none
    std::int32_t detours = 0;         // entries of the detour avoidance list
    std::uint8_t pending_kind = 0;    // the stopped route's kind, 0 none remembered
    std::uint16_t home = 0xFFFF;      // the home waypoint, 65535 none
    bool turns = false;               // a road route with a current maneuver
    std::uint16_t selection = 0xFFFF; // the place selected on the map
};

class CRouteLauncher : public CSTFullScreenDialogLite, public CDP_EventObserver {
public:
    // Runs the menu modally over the map view, with the map hidden and the focus given back.
    static void Launch(CMapView *parent, std::uint16_t selection);

    CRouteLauncher(CWnd *parent, std::uint16_t selection);
    ~CRouteLauncher() override;

    // The state now, from navigation and the settings.
    static CRouteMenuState ReadState(std::uint16_t selection);
    static bool IsCommandAvailable(const CRouteMenuState &state, std::uint32_t command);
    // The menu's items for a state, in the menu's order; their number.
    static std::uint8_t MenuFor(const CRouteMenuState &state,
                                CDP_IconItem (&out)[ROUTE_LAUNCHER_MAX_ITEMS]);
    bool IsCommandAvailable(std::uint32_t command) const;
    // Runs an available command (an unavailable one does nothing).
    void RunCommand(std::uint32_t command);
    void BuildMenu();

    std::uint8_t GetItemCount() const { return m_item_count; }
    const CDP_IconItem &GetItem(std::uint8_t n) const { return m_items[n]; }
    // The header's text for a name: "&" doubled, cut with "..." (never after a space) until it
    // fits `width` pixels in the font selected into `dc`.
    static CString FitHeaderText(HDC dc, const CString &name, int width);

    void Notify(CDP_EventCode code, std::uintptr_t arg) override;
    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG *msg) override;

protected:
    BOOL OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;
    void OnPaint() override;
    void OnSize(UINT type, int cx, int cy) override;
    HBRUSH OnCtlColor(CDC *dc, CWnd *wnd, UINT ctl_color) override;

private:
    // Ends the menu and asks the map view for the next page: 1 left, 0 right.
    void CyclePage(WPARAM direction);
    bool HeaderShown() const;
    // The list below the header when it shows, else over the whole client area.
    void Layout();
    // p in client coordinates.
    bool InHeader(CPoint p) const;
    // Pen down and up over the header (client coordinates); true when taken.
    bool HeaderPen(UINT msg, CPoint p);
    void RedrawHeader();
    void PostToParent(UINT msg, WPARAM w);

    CStatic m_selection;
    CStatic m_caption;
    CStatic m_icon;
    CDP_IconListCtrl m_list;
    std::uint8_t m_item_count = 0;
    CDP_IconItem m_items[ROUTE_LAUNCHER_MAX_ITEMS] = {};
    std::uint16_t m_selected;
    CWnd *m_parent;
    CBrush m_header_brush;
    CBrush m_background_brush; // the header controls' background while not pressed
    std::uint16_t m_header_pressed = 0;
    CFont m_header_font;
    COLORREF m_background = RGB(255, 255, 255);
    COLORREF m_text = RGB(0, 0, 0);
};
