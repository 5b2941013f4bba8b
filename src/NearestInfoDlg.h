// The location information screen: the map items nearest the map pointer (user waypoints, map
// features and the pointer's location itself) in a list, the selected item's details below it,
// and the distance and bearing from the current location in a status line. It routes to the
// selected item itself. User-interface thread only.
#pragma once

#include "FindFeatureInfoDlg.h"
#include "STFullScreen.h"

#include "CDP/CDP_EventSubject.h"
#include "CDP/CDP_FeaturePhone.h"
#include "CDP/CDP_MapFeatureInfoField.h"
#include "CDP/CDP_TextField.h"
#include "CDP/CDP_TextListField.h"
#include "CDP/CDP_ValueField.h"
#include "CDP/CDP_WaypointInfoField.h"
#include "MPM/mpm.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr UINT NEAREST_INFO_TEMPLATE = 178;
inline constexpr UINT NEAREST_INFO_LIST = 1245;
inline constexpr UINT NEAREST_INFO_STATUS = 1248;

inline constexpr UINT NEAREST_CMD_ROUTE = 32850;
inline constexpr UINT NEAREST_CMD_SAVE_WAYPOINT = 32851;

class CNearestInfoDlg : public CSTFullScreenDialogLite, public CDP_EventObserver {
public:
    CNearestInfoDlg(const std::vector<mpm_nrst_item> &items, CWnd *parent);
    ~CNearestInfoDlg() override;

    BOOL OnInitDialog() override;
    void Notify(CDP_EventCode code, std::uintptr_t arg) override;

    // What the screen shows, for tests.
    CDP_TextListField &List() { return m_list; }
    const std::vector<std::string> &RowTexts() const { return m_row_texts; }
    std::string StatusText();
    CWnd *Panel() const { return m_panel_wnd; }
    CDP_HyperlinkField &Link() { return m_link; }
    CDP_TextField &Details() { return m_details; }
    HMENU Popup() const { return m_popup; }
    bool IsPhoneAvailable() const { return m_phone.IsAvailable(); }

protected:
    BOOL OnCommand(WPARAM w, LPARAM l) override;
    BOOL OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnPaint() override;

private:
    // The item of a row, or null for the location row.
    const mpm_nrst_item *ItemOfRow(std::int32_t row) const;
    void BuildMenus();
    void FillList();
    void ShowPanel();
    void DestroyPanel();
    void UpdateStatus();
    void Layout(bool force);
    bool ItemPosition(std::int32_t row, utl_pos_sc *out);
    // The waypoint screen for the selected row's waypoint, map object or location.
    void SaveAsWaypoint();
    void RouteToIt();
    void Dial();
    void EnableCommand(UINT id, bool enabled);

    CDP_TextListField m_list;
    std::unique_ptr<CDP_MapFeatureInfoField> m_feature;
    std::unique_ptr<CDP_WaypointInfoField> m_waypoint;
    std::unique_ptr<CDP_PositionField> m_position;
    CWnd *m_panel_wnd = nullptr;
    std::vector<mpm_nrst_item> m_items;
    std::vector<std::string> m_row_texts;
    RECT m_layout{};
    HMENU m_popup = nullptr;
    HMENU m_context = nullptr;
    CDP_HyperlinkField m_link;
    bool m_phone_fields = false;
    std::u16string m_number;
    CDP_TextField m_details;
    CDP_PhoneLink m_phone;
    mdb_obj_key m_selected_key{};
};
