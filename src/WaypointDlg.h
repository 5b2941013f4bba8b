// The waypoint screen: shows and edits one user waypoint (name, comment, elevation, position,
// symbol) over a map around it; its command bar routes to it, moves it, deletes it or shows it
// on the map. A new waypoint is stored as soon as the screen is made, and taken out again when
// the user cancels. User-interface thread only.
#pragma once

#include "STFullScreen.h"

#include "CDP/CDP_BitmapField.h"
#include "CDP/CDP_EventSubject.h"
#include "CDP/CDP_MapFeature.h"
#include "CDP/CDP_MapField.h"
#include "CDP/CDP_SymbolListField.h"
#include "UDB/udb.h"
#include "UTL/utl.h"

#include <cstdint>
#include <memory>
#include <string>

inline constexpr UINT WAYPOINT_TEMPLATE = 103;
inline constexpr UINT WAYPOINT_MENU = 169;
inline constexpr UINT WAYPOINT_CMD_DELETE = 32846;
inline constexpr UINT WAYPOINT_CMD_ROUTE = 32847;
inline constexpr UINT WAYPOINT_CMD_MOVE = 32848;
inline constexpr UINT WAYPOINT_CMD_CANCEL = 32871;
inline constexpr UINT WAYPOINT_CMD_SHOW = 32872;
// Results besides the waypoint number after a save.
inline constexpr INT_PTR WAYPOINT_GONE = 65535;
inline constexpr INT_PTR WAYPOINT_SHOW = 32872;
inline constexpr std::uint16_t WAYPOINT_NONE = 0xFFFF;

// One coordinate as the screen shows it: the hemisphere (0 N or E, 1 S or W), whole degrees,
// minutes and thousandths of a minute.
struct wpt_coord_text {
    int hemisphere;
    std::string degrees, minutes, thousandths;
};
wpt_coord_text wpt_coord_format(std::int32_t semicircles, bool longitude);
// The typed coordinate in semicircles; false for one beyond 90 (latitude) or 180 degrees, for
// minutes of 60 or more, or for fields that are not whole numbers.
bool wpt_coord_parse(int hemisphere, const std::string &degrees, const std::string &minutes,
                     const std::string &thousandths, bool longitude, std::int32_t *out);
// The elevation as the screen shows it: a whole number in feet or metres, 0 without one.
std::uint32_t wpt_elevation_shown(float metres, bool feet);
// The elevation to store for a typed whole number: 0 typed for a waypoint without one keeps it
// without (UTL_MISSING_FLOAT).
float wpt_elevation_stored(std::uint32_t typed, float before, bool feet);
// The elevation unit of the screen: feet when the unit setting of elevations says so.
bool wpt_elevation_in_feet();

// What a new waypoint takes from a map object: its name by the object type (an address or a
// crossing its first line, a place or point its name line; empty for other types), its position
// and symbol. False, with nothing changed, for an object type that gives no name.
bool wpt_from_feature(const mdb_obj_key &key, std::string *name, utl_pos_sc *pos,
                      std::uint16_t *symbol);

// The name a waypoint at the vehicle takes: the matched road's; empty off the roads.
std::string wpt_vehicle_name();

// Runs the screen for a user waypoint over the parent; true when the user changed the waypoint.
// The shell installs it as the field framework's waypoint editor.
bool waypoint_screen_edit(std::uint16_t waypoint, CWnd *parent);

class CWaypointDlg : public CSTFullScreenDialogLite, public CDP_EventObserver {
public:
    // An existing user waypoint, or a new one (65535) at the map field's pointer, else at the
    // vehicle. A user waypoint under the pointer is edited in place.
    CWaypointDlg(CWnd *parent, CDP_MapField *map, std::uint16_t waypoint, bool show_allowed);
    // A new waypoint for a found place: its name, position and symbol.
    CWaypointDlg(CWnd *parent, const CDP_MapFeature &place, bool show_allowed);
    // A new waypoint with the name (or the default one) at the position.
    CWaypointDlg(CWnd *parent, const char *name, const utl_pos_sc &pos, bool show_allowed);
    ~CWaypointDlg() override;

    BOOL OnInitDialog() override;
    void Notify(CDP_EventCode code, std::uintptr_t arg) override;
    CWnd *GetMapField() override { return m_map.get(); }

    std::uint16_t GetWaypoint() const { return m_number; }
    bool IsNew() const { return m_new != 0; }
    // Whether the screen changed the stored waypoint (saved, moved or deleted).
    bool Changed() const { return m_changed != 0; }
    // Whether "Route to It" started guidance to the waypoint.
    bool Routed() const { return m_routed != 0; }
    const udb_wpt_rec &Record() const { return m_rec; }
    CDP_SymbolListField &SymbolList() { return m_symbols; }
    CDP_BitmapField &SymbolButton() { return m_symbol_button; }

protected:
    BOOL OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;
    BOOL OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) override;
    BOOL PreTranslateMessage(MSG *msg) override;
    void OnOK() override;
    void OnCancel() override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnDestroy() override;

private:
    // Full screen, and the record of a new waypoint: no elevation, the default symbol.
    void StartNew();
    void AddNew(const char *name);
    // The new waypoint's place from the item under the map field's pointer; true when that is a
    // user waypoint, which the screen then edits.
    bool PlaceAtPointer(CDP_MapField &map, std::string *name);
    // Takes the stored user waypoint to edit; false when it cannot be read.
    bool EditExisting(std::uint16_t waypoint);
    void ShowRecord();
    void CreateMap();
    void LayoutMap();
    // Reads the screen into the record and stores it; true when the screen ended.
    bool Save();
    void Move();
    void Delete();
    void Cancel();
    void Say(std::uint16_t text, std::uint32_t style);

    CDP_BitmapField m_symbol_button;
    CDP_SymbolListField m_symbols;
    std::unique_ptr<CDP_MapField> m_map;
    udb_wpt_rec m_rec{};
    utl_pos_sc m_opening{};
    std::uint16_t m_number = WAYPOINT_NONE;
    std::int32_t m_map_bottom_margin = 0;
    std::uint8_t m_new = 0;
    std::uint8_t m_initialised = 0;
    std::uint8_t m_show_allowed;
    std::uint8_t m_changed = 0;
    std::uint8_t m_moved = 0;
    std::uint8_t m_routed = 0;
    HMENU m_menu = nullptr;
};
