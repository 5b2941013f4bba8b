// The via points of the followed route and its destination, in order: moved by dragging or by
// the arrows, added from the map or the find screens, deleted, or put in the shortest order. A
// changed list restarts the route from the vehicle when the screen closes.
#pragma once

#include "STFullScreen.h"

#include "ScreenDlgs.h"

#include "mfc/afx.h"

#include <cstdint>
#include <vector>

inline constexpr UINT ROUTE_VIAS_TEMPLATE = 197;
inline constexpr int ROUTE_VIAS_LIST = 1298;
inline constexpr int ROUTE_VIAS_UP = 1299;
inline constexpr int ROUTE_VIAS_DOWN = 1300;
inline constexpr UINT ROUTE_VIAS_ADD_MAP = 159;
inline constexpr UINT ROUTE_VIAS_ADD_FIND = 160;
inline constexpr UINT ROUTE_VIAS_DELETE = 164;
inline constexpr UINT ROUTE_VIAS_BEST_ORDER = 180;
// The arrows' pictures as icons (bitmaps 200 and 201).
inline constexpr UINT ROUTE_VIAS_UP_ICON = 2000;
inline constexpr UINT ROUTE_VIAS_DOWN_ICON = 2010;

class CRouteViasDlg : public CSTFullScreenDialogLite {
public:
    // What the screen asks of navigation: the route points still ahead (a point-list handle)
    // and the restart with a new point list.
    struct RouteOps {
        std::uint32_t (*leg_vias)();
        void (*go)(std::uint16_t dest, std::uint32_t list);
    };
    // Null puts navigation's own back.
    static void SetRouteOps(const RouteOps *ops);

    explicit CRouteViasDlg(CWnd *parent);
    ~CRouteViasDlg() override;

    BOOL OnInitDialog() override;
    // The rows' waypoints in order.
    std::vector<std::uint16_t> Rows() const;
    bool IsChanged() const { return m_changed != 0; }
    CDragListBox &List() { return m_list; }
    void OnBestOrder();

protected:
    BOOL OnCommand(WPARAM w, LPARAM l) override;
    BOOL OnNotify(WPARAM w, LPARAM l, LRESULT *result) override;
    BOOL OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;
    void OnDestroy() override;

private:
    void AddRow(int at, std::uint16_t wpt);
    void Move(int by);
    // Add from Map, or (hidden meanwhile) Add from Find.
    void Add(bool from_find);
    void UpdateMenu();

    CDragListBox m_list;
    std::uint8_t m_changed = 0;
    CMenu m_menu;
};
