// The new route page: a start and an end, each the current position, a place picked on the map
// or a place found (or taken from the recently-found list), and a route made between them by the
// map view once the page has ended with OK.
#pragma once

#include "STFullScreen.h"

#include "CDP/CDP_Searcher.h"
#include "CDP/CDP_SectionLabel.h"

#include "mfc/afx.h"

#include <cstdint>
#include <memory>

inline constexpr UINT ROUTE_NEW_TEMPLATE = 268;
inline constexpr int ROUTE_NEW_CREATE = 1320;
inline constexpr int ROUTE_NEW_PREFERENCES = 1321;
inline constexpr int ROUTE_NEW_START_CURRENT = 1393;
inline constexpr int ROUTE_NEW_START_MAP = 1394;
inline constexpr int ROUTE_NEW_START_FIND = 1395;
inline constexpr int ROUTE_NEW_START_HEADING = 1396;
inline constexpr int ROUTE_NEW_END_CURRENT = 1397;
inline constexpr int ROUTE_NEW_END_MAP = 1398;
inline constexpr int ROUTE_NEW_END_FIND = 1399;
inline constexpr int ROUTE_NEW_END_HEADING = 1400;
inline constexpr int ROUTE_NEW_PREF_HEADING = 1401;
inline constexpr int ROUTE_NEW_START_LIST = 1474;
inline constexpr int ROUTE_NEW_END_LIST = 1475;

class CRouteNewDlg : public CSTFullScreenDialogLite {
public:
    // `zoom`: the map's zoom level, which the page keeps for its opener.
    CRouteNewDlg(CWnd *parent, std::uint8_t zoom);

    // The results of a recently-found search, the places the lists offer (null: none).
    static void SetRecentSource(CDP_Searcher *source);

    // After OK: the two common waypoint indexes (65535 the current position) and whether the
    // route follows roads (else the method is Off Road and the start is the current position).
    std::uint16_t GetStart() const { return m_start; }
    std::uint16_t GetEnd() const { return m_end; }
    bool IsRoadRoute() const { return m_road_route != 0; }
    std::uint8_t GetZoom() const { return m_zoom; }

    BOOL OnInitDialog() override;
    void OnOK() override;

    void OnCreateRoute();
    void OnStartChoice(int id);
    void OnEndChoice(int id);
    void OnStartListChange();
    void OnEndListChange();
    void UpdateControls();
    void FillPlaceLists();

protected:
    BOOL OnCommand(WPARAM w, LPARAM l) override;

private:
    struct Group {
        int first_radio; // current position, use map and find follow it
        int list;
        int *checked;
        std::uint16_t *index;
    };
    Group StartGroup();
    Group EndGroup();
    void OnChoice(const Group &g, int id);
    void OnListChange(const Group &g);
    void Check(const Group &g, int id);
    // Moves the recently-found entry at list position `pos` (0 the current position) to the top
    // of the recently-found list.
    void TakeRecent(int pos);

    CComboBox m_start_list;
    CComboBox m_end_list;
    // The recently found places the lists show, searched again at each filling.
    std::unique_ptr<CDP_Searcher> m_recent;
    CDP_Searcher *Recent();
    std::uint8_t m_road_route = 1;
    int m_end_checked = ROUTE_NEW_END_CURRENT;
    int m_start_checked = ROUTE_NEW_START_CURRENT;
    std::uint16_t m_start = 0xFFFF;
    std::uint16_t m_end = 0xFFFF;
    CDP_SectionLabel m_start_heading;
    CDP_SectionLabel m_end_heading;
    CDP_SectionLabel m_pref_heading;
    std::uint8_t m_zoom;
};
