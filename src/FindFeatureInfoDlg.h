// The details screen of one place chosen in a find list: a map centred on it over three fifths
// of the screen, its address and detail text below, and for places with a telephone number a
// link that dials it. User-interface thread only.
#pragma once

#include "STFullScreen.h"

#include "CDP/CDP_EventSubject.h"
#include "CDP/CDP_FeaturePhone.h"
#include "CDP/CDP_MapFeatureInfoField.h"
#include "CDP/CDP_MapField.h"
#include "CDP/CDP_TextField.h"
#include "MDB/mdb.h"
#include "PLM/PLM_String.h"
#include "UTL/utl.h"

#include <cstdint>
#include <memory>
#include <string>

inline constexpr UINT FIND_FEATURE_INFO_TEMPLATE = 179;
inline constexpr UINT FIND_FEATURE_INFO_PHONE = 1291;

// Commands of the details screens, and the results the callers act on.
inline constexpr UINT FEATURE_CMD_ROUTE = 32855;
inline constexpr UINT FEATURE_CMD_SHOW_ON_MAP = 32857;
inline constexpr UINT FEATURE_CMD_SAVE_WAYPOINT = 32856;
inline constexpr UINT FEATURE_CMD_DIAL = 194;
inline constexpr UINT FEATURE_CMD_ADD_CONTACT = 174;

class CFindFeatureInfoDlg : public CSTFullScreenDialogLite, public CDP_EventObserver {
public:
    // A map object; a key without a map is a programming error.
    CFindFeatureInfoDlg(const mdb_obj_key &key, const utl_pos_sc &pos, std::uint32_t select_mode,
                        CWnd *parent);
    // A plain position with a name.
    CFindFeatureInfoDlg(const char *name, const utl_pos_sc &pos, std::uint32_t select_mode,
                        CWnd *parent);
    ~CFindFeatureInfoDlg() override;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG *msg) override;
    void Notify(CDP_EventCode code, std::uintptr_t arg) override;
    CWnd *GetMapField() override { return m_map_created ? m_map.get() : nullptr; }

    // What the screen shows, for its callers and tests.
    bool HasKey() const { return m_key.map_key != 0; }
    bool IsPhoneAvailable() const { return m_phone.IsAvailable(); }
    const std::u16string &PhoneNumber() const { return m_number; }
    CDP_MapFeatureInfoField *InfoPanel() const { return m_info.get(); }
    CDP_HyperlinkField &Link() { return m_link; }
    CDP_TextField &Details() { return m_details; }
    HMENU Popup() const { return m_popup; }

protected:
    BOOL OnCommand(WPARAM w, LPARAM l) override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnPaint() override;

private:
    void BuildMenuBar();
    void CreateMap();
    // Creates the map window over the top three fifths of the area, or moves it there.
    void PlaceMap(const RECT &area);
    void Relayout();
    // Runs the waypoint screen for the place while this screen hides and gives up its map.
    void SaveAsWaypoint();
    void FillTexts();
    void Dial();
    // The area below the map, 2 pixels in from the sides and the bottom.
    RECT BelowMap() const;

    std::uint8_t m_initialised = 0;
    std::unique_ptr<CDP_MapFeatureInfoField> m_info;
    mdb_obj_key m_key{};
    std::uint32_t m_select = 0;
    utl_pos_sc m_pos{};
    RECT m_layout{}; // the last laid-out rectangle
    std::unique_ptr<CDP_MapField> m_map;
    bool m_map_created = false;
    PLM_String m_name;
    CDP_HyperlinkField m_link;
    std::u16string m_number;
    CDP_TextField m_details;
    int m_details_lines = 1;
    CDP_PhoneLink m_phone;
    HMENU m_popup = nullptr;
};
