/*
 * Shows one waypoint on a full-screen form with a map and lets the user edit, move, delete or
 * route to it. The constructors settle which record is shown: a stored one is loaded, otherwise a
 * new one goes into the store at once, before the form opens. m_rec holds the record and m_number
 * its store number, WAYPOINT_NONE when nothing could be stored. ShowRecord fills the fields from
 * m_rec and Save reads them back, while a move is stored straight away. Cancel undoes these early
 * writes with the help of m_new, m_moved and m_opening.
 */
#include "WaypointDlg.h"

#include "InfoScreens.h"
#include "MapPicker.h"

#include "CDP/CDP_FeatureDetails.h"
#include "CDP/CDP_MessageBox.h"
#include "CDP/CDP_Settings.h"
#include "CDP/CDP_TextField.h"
#include "CDP/CDP_TextListField.h"
#include "CDP/CDP_intf.h"
#include "CDP/cdp_app.h"
#include "DBM/dbm.h"
#include "MPM/mpm.h"
#include "NAV/mmp_main.h"
#include "NAV/nav.h"
#include "PVT/pvt.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"

#include "gwe/res.h"
#include "shell/aygshell.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::uint16_t kWaypointCaption = 782;
constexpr std::uint16_t kDefaultSymbol = 85;
constexpr std::uint16_t kLastSymbol = 87;
// Both limits count characters without the terminator. copy_text writes the terminator at that
// index, so the record's name needs at least 25 bytes and its comment 51.
constexpr std::size_t kNameMax = 24;
constexpr std::size_t kCommentMax = 50;
constexpr double kDegreesPerSemicircle = 8.381903171539307e-8; // 180 / 2^31
constexpr double kSemicirclesPerDegree = 11930464.711111112;   // 2^31 / 180
constexpr double kFeetPerMetre = 3.2808;
// This is the reciprocal of 3.2808, not the exact 0.3048, so that reading and showing feet use the
// same ratio.
constexpr double kMetresPerFoot = 0.30480370641307;
// The unit setting of elevations and its value for feet.
constexpr std::uint8_t kElevationQuantity = 0;
// Any other unit setting makes the screen show and read metres.
constexpr std::uint8_t kFeet = 8;
// The highest suffix, " 999", takes four characters, the room AddNew demands after the default
// name.
constexpr std::uint16_t kSuffixesTried = 999;
// The text roles that name a map object: a point's name line, a place line, the first line of an
// address and of a crossing.
constexpr std::uint8_t kPointName = 9, kPlaceName = 3, kAddressLines = 10, kCrossingLines = 11;
// Tells wpt_from_feature that the object type has no text role to take a name from.
constexpr std::uint8_t kNoName = 0xFF;
// The waypoint kind of a user waypoint (dbm_wpt_get 6).
constexpr std::uint8_t kUserWaypoint = 0;

// Control numbers of the dialog. The symbol list is created in OnInitDialog under its number, and
// the map is built over kMapControl.
enum : int {
    kWaypointName = 1001,
    kComment = 1002,
    kElevation = 1003,
    kMapControl = 1007,
    kSymbolList = 1008,
    kCommentLabel = 1009,
    kWaypointNameLabel = 1010,
    kElevationLabel = 1011,
    kLocationLabel = 1012,
    kSymbolButton = 1015,
    kUnitLabel = 1343,
    kLatHemisphere = 1345,
    kLonHemisphere = 1346,
    kLatDegrees = 1347,
    kLonDegrees = 1348,
    kLatMinutes = 1349,
    kLonMinutes = 1350,
    kLatThousandths = 1351,
    kLonThousandths = 1352,
};

// NaN, infinities and any magnitude from 9.9e24 up count as no elevation, so a marker value need
// not be matched exactly.
bool missing_elevation(float metres) {
    return !std::isfinite(metres) || std::fabs(metres) >= 9.9e24f;
}

// Cuts src to max bytes and terminates it, so dst must hold max + 1. Bytes after the terminator
// keep their old content, which is why Save clears the texts first.
void copy_text(char *dst, std::size_t max, const std::string &src) {
    const std::size_t n = std::min(max, src.size());
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// A whole number of digits only (an empty field counts as 0).
bool whole_number(const std::string &text, std::uint32_t *out) {
    std::uint32_t v = 0;
    for (char c : text) {
        // The bound is tested before the multiplication, so v cannot overflow: the largest number
        // accepted is 1000009 (100000 * 10 + 9), and 1000010 is refused. A sign, a blank or a
        // decimal point is refused too, and *out stays as it was.
        if (c < '0' || c > '9' || v > 100000)
            return false;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    *out = v;
    return true;
}

std::uint8_t name_kind(std::uint8_t object_type) {
    // A tide station is a point without a name line of its own.
    if (cdp_feature_is_point(object_type) && object_type != 32)
        return kPointName;
    // The types listed here and the points above have a name; for the rest wpt_from_feature
    // delivers a position alone.
    switch (object_type) {
    case 4:
    case 5:
        return kPlaceName;
    case 1:
        return kAddressLines;
    case 15:
        return kCrossingLines;
    default:
        return kNoName;
    }
}

// The object's name in a text role: its first line, cut to a waypoint name.
std::string feature_name(const mdb_obj_key &key, std::uint8_t kind) {
    std::string text = cdp_feature_attrs().Text(key, kind, 0);
    // Without a line break the search gives npos and substr keeps the whole text.
    text = text.substr(0, text.find_first_of("\r\n"));
    return text.substr(0, kNameMax);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Coordinates and elevations as the screen shows and reads them

wpt_coord_text wpt_coord_format(std::int32_t semicircles, bool longitude) {
    // Negative values become hemisphere 1 with a positive angle. For example, -536870912
    // semicircles (a quarter of 2^31) gives 45 degrees, 00 minutes, 000 thousandths in hemisphere
    // 1.
    double v = semicircles * kDegreesPerSemicircle;
    wpt_coord_text out{};
    if (v < 0) {
        out.hemisphere = 1;
        v = -v;
    }
    auto d = static_cast<std::uint32_t>(v);
    // Half a thousandth is added first so that the cuts below round to the nearest: 12.3457
    // minutes becomes 12.3462 and shows as 12 and 346.
    const double m = (v - d) * 60 + 0.0005;
    auto minutes = static_cast<std::uint32_t>(m);
    auto thousandths = static_cast<std::uint32_t>((m - minutes) * 1000);
    // The rounding of the thousandths may reach a whole degree: 59.9996' shows as the next degree.
    if (minutes >= 60) {
        ++d;
        minutes = 0;
        thousandths = 0;
    }
    // Three digits are enough for the degrees, since a 32-bit semicircle count stays within 180.
    char buf[8];
    std::snprintf(buf, sizeof buf, longitude ? "%03u" : "%02u", d);
    out.degrees = buf;
    std::snprintf(buf, sizeof buf, "%02u", minutes);
    out.minutes = buf;
    std::snprintf(buf, sizeof buf, "%03u", thousandths);
    out.thousandths = buf;
    return out;
}

bool wpt_coord_parse(int hemisphere, const std::string &degrees, const std::string &minutes,
                     const std::string &thousandths, bool longitude, std::int32_t *out) {
    // Empty fields read as 0, so three empty fields mean 0 degrees. The thousandths are a count,
    // not decimals: "5" means 0.005 minutes, while "500" means half a minute.
    std::uint32_t d = 0, m = 0, t = 0;
    if (!whole_number(degrees, &d) || !whole_number(minutes, &m) ||
        !whole_number(thousandths, &t) || m >= 60 || t >= 1000)
        return false;
    // For 45, 30 and 500 this gives 45 + 30.5 / 60, about 45.5083 degrees.
    float v = static_cast<float>(d) + (static_cast<float>(m) + static_cast<float>(t) * 0.001f) / 60;
    const float limit = longitude ? 180.0f : 90.0f;
    // The limit is tested before the sign is applied, so it holds for both hemispheres. Exactly 90
    // or 180 degrees passes, and a minute more is refused.
    if (v > limit)
        return false;
    if (hemisphere == 1)
        v = -v;
    const double semis = static_cast<double>(v) * kSemicirclesPerDegree;
    // 180 degrees east is the same meridian as 180 west, the one that fits the number range.
    *out = semis >= 2147483648.0 ? INT32_MIN : static_cast<std::int32_t>(semis);
    return true;
}

// The fraction is cut off towards zero: 100 m in feet is 328.08 and shows as 328. A negative
// elevation travels through the unsigned result as its 32-bit pattern, and ShowRecord casts it
// back to get the sign.
std::uint32_t wpt_elevation_shown(float metres, bool feet) {
    if (missing_elevation(metres))
        return 0;
    const double v = feet ? static_cast<double>(metres) * kFeetPerMetre : metres;
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
}

float wpt_elevation_stored(std::uint32_t typed, float before, bool feet) {
    // A missing elevation shows as 0, so a 0 read back over a missing one stays missing. Otherwise
    // saving an untouched form would turn "unknown" into sea level. Where an elevation was known,
    // a typed 0 is stored as 0.
    if (typed == 0 && missing_elevation(before))
        return UTL_MISSING_FLOAT;
    const auto v = static_cast<std::int32_t>(typed);
    return feet ? static_cast<float>(v * kMetresPerFoot) : static_cast<float>(v);
}

bool wpt_elevation_in_feet() {
    return cdp_get_unit(kElevationQuantity) == kFeet;
}

// Returns false when the type has no name role; the position is set even then, and name and symbol
// keep the caller's values. A true result can still come with an empty name.
bool wpt_from_feature(const mdb_obj_key &key, std::string *name, utl_pos_sc *pos,
                      std::uint16_t *symbol) {
    // A place has its position whatever its type: a type without a name still gets its waypoint
    // where it is, under the default name.
    cdp_feature_position(key, pos);
    const std::uint8_t kind = name_kind(key.type);
    if (kind == kNoName)
        return false;
    *name = feature_name(key, kind);
    // Addresses and crossings leave the caller's symbol alone. A symbol number above kLastSymbol
    // is replaced by the default, because the screen handles numbers up to 87.
    if (kind == kPointName || kind == kPlaceName) {
        const std::uint16_t s = cdp_feature_symbol(key);
        *symbol = s <= kLastSymbol ? s : kDefaultSymbol;
    }
    return true;
}

// An empty result, given when there is no road key or the road has no name, makes the constructor
// ask AddNew for a default name.
std::string wpt_vehicle_name() {
    mdb_obj_key road{};
    if (mmp_get_road_key(&road) == 0)
        return {};
    return feature_name(road, kPointName);
}

// ---------------------------------------------------------------------------------------------
// Construction

CWaypointDlg::CWaypointDlg(CWnd *parent, CDP_MapField *map, std::uint16_t waypoint,
                           bool show_allowed)
    : CSTFullScreenDialogLite(WAYPOINT_TEMPLATE, parent), m_symbol_button(0x0E0E, kDefaultSymbol),
      m_symbols(0, false), m_show_allowed(show_allowed ? 1 : 0) {
    // The defaults come first, because the steps below overwrite the parts of m_rec they know and
    // AddNew stores the rest as it stands.
    StartNew();
    // If the given waypoint cannot be read, construction goes on and makes a new one at the
    // pointer or the vehicle.
    if (waypoint != WAYPOINT_NONE && EditExisting(waypoint))
        return;
    std::string name;
    if (map != nullptr && map->IsPointerActive()) {
        // True means that a stored waypoint under the pointer was loaded, so nothing may be added.
        if (PlaceAtPointer(*map, &name))
            return;
    } else {
        // The vehicle: on the road it is matched to, else the fix.
        mmp_pos_rec at{};
        mmp_get_position(&at, false);
        m_rec.pos = at.road;
        float alt = 0;
        // Without a finite altitude the record keeps the missing mark set by StartNew.
        if (pvt_get_altitude(&alt) && std::isfinite(alt))
            m_rec.altitude = alt;
        name = wpt_vehicle_name();
    }
    AddNew(name.empty() ? nullptr : name.c_str());
}

CWaypointDlg::CWaypointDlg(CWnd *parent, const CDP_MapFeature &place, bool show_allowed)
    : CSTFullScreenDialogLite(WAYPOINT_TEMPLATE, parent), m_symbol_button(0x0E0E, kDefaultSymbol),
      m_symbols(0, false), m_show_allowed(show_allowed ? 1 : 0) {
    StartNew();
    std::string name;
    // The result can be ignored: on false the name is still empty, which leads to a default name,
    // and the position has been set.
    wpt_from_feature(place.key, &name, &m_rec.pos, &m_rec.symbol);
    AddNew(name.empty() ? nullptr : name.c_str());
}

CWaypointDlg::CWaypointDlg(CWnd *parent, const char *name, const utl_pos_sc &pos, bool show_allowed)
    : CSTFullScreenDialogLite(WAYPOINT_TEMPLATE, parent), m_symbol_button(0x0E0E, kDefaultSymbol),
      m_symbols(0, false), m_show_allowed(show_allowed ? 1 : 0) {
    StartNew();
    m_rec.pos = pos;
    AddNew(name != nullptr && name[0] != '\0' ? name : nullptr);
}

CWaypointDlg::~CWaypointDlg() {
    // The menu is null when the form never opened or ended before SetCommandBarMenu.
    if (m_menu != nullptr)
        DestroyMenu(m_menu);
}

void CWaypointDlg::StartNew() {
    SetFullScreen(1);
    SetFullScreenFlags(0, 0);
    m_rec.altitude = UTL_MISSING_FLOAT;
    m_rec.symbol = kDefaultSymbol;
}

// Loads a stored waypoint for editing. On failure m_rec and m_number are untouched, so the caller
// can still make a new waypoint. m_new is left alone, so that Cancel does not delete a waypoint
// that existed before.
bool CWaypointDlg::EditExisting(std::uint16_t waypoint) {
    udb_wpt_rec stored{};
    if (udb_wpt_get(18, waypoint, &stored) != UDB_OK)
        return false;
    m_rec = stored;
    // A damaged record still shows: its texts end where they must, its symbol is a known one.
    m_rec.name[kNameMax] = '\0';
    m_rec.comment[kCommentMax] = '\0';
    if (m_rec.symbol > kLastSymbol)
        m_rec.symbol = kDefaultSymbol;
    m_number = waypoint;
    // Cancel puts the waypoint back here after a move.
    m_opening = m_rec.pos;
    return true;
}

// Returns true when an existing user waypoint was loaded for editing. On false the caller must add
// a new one, for which m_rec and, for a map object, the name have been prepared.
bool CWaypointDlg::PlaceAtPointer(CDP_MapField &map, std::string *name) {
    mpm_nrst_item item{};
    const bool listed =
        map.GetCursorItem(&item) &&
        (item.kind == MPM_ITEM_USER_PT || (item.kind >= MPM_ITEM_EXIT && item.kind <= 9));
    if (listed && item.ref.kind < 3) {
        // A waypoint: its index whichever way the item refers to it.
        dbm_wpt_idx idx = item.ref.wpt;
        // Kind 0 already holds the common index. In these calls a last argument of 1 converts into
        // that index and 0 converts from it, as the lookup of the store number below does.
        if (item.ref.kind != 0)
            dbm_wpt_call(&idx, &item.ref.wpt, item.ref.kind == 1 ? 0 : 2, 1);
        std::uint8_t kind = 0xFF;
        if (dbm_wpt_get(6, idx, &kind) == 1 && kind == kUserWaypoint) {
            std::uint16_t number = WAYPOINT_NONE;
            dbm_wpt_call(&number, &idx, 0, 0);
            if (EditExisting(number))
                return true;
        }
        // A waypoint of another kind, or one that could not be loaded, is not edited: the new
        // waypoint takes over its position and altitude and gets a default name.
        if (dbm_wpt_get(11, idx, &m_rec.pos) == 1) {
            float alt = 0;
            if (dbm_wpt_get(8, idx, &alt) == 1 && !missing_elevation(alt))
                m_rec.altitude = alt;
            return false;
        }
    }
    // This must run before GetCursorPosition, which then replaces the object's position with the
    // pointer's. The object's name and symbol remain.
    if (listed && item.ref.kind == 3)
        wpt_from_feature(item.ref.key, name, &m_rec.pos, &m_rec.symbol);
    // The waypoint goes where the pointer is: on a map object the user pointed at, or on a
    // track, a line or nothing at all.
    map.GetCursorPosition(&m_rec.pos);
    return false;
}

// Stores the new waypoint under the given name, else under the first free one of the base name
// followed by " 01", " 02", ...
void CWaypointDlg::AddNew(const char *name) {
    const std::string base = name != nullptr ? std::string(name).substr(0, kNameMax) : txt_get(463);
    // The default name always gets a suffix, so at most 20 characters leave room for " 999" within
    // 24.
    if (name == nullptr && base.size() + 4 > kNameMax)
        tsk_assert_fail(__FILE__, __LINE__);
    std::uint16_t slot = WAYPOINT_NONE;
    // Starting as "name held" sends a call without a name straight into the suffix loop, so the
    // bare default name is not tried.
    std::uint8_t r = UDB_NAME_HELD;
    if (name != nullptr) {
        copy_text(m_rec.name, kNameMax, base);
        r = udb_wpt_add(0, &m_rec, &slot);
    }
    // Goes on while the store reports the name as taken; any other result, such as a full store,
    // ends the search. If "Oak Street" is taken, "Oak Street 01" is tried next.
    for (std::uint16_t n = 1; r == UDB_NAME_HELD && n <= kSuffixesTried; ++n) {
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, " %02u", n);
        // The base gives way to the suffix: a name of 24 characters keeps 21 before " 01" and 20
        // before " 100".
        const std::size_t room = kNameMax - std::strlen(suffix);
        copy_text(m_rec.name, kNameMax, base.substr(0, room) + suffix);
        r = udb_wpt_add(0, &m_rec, &slot);
    }
    if (r != UDB_OK)
        return; // no waypoint: the screen says so when it opens
    // The number is set on success alone, so OnInitDialog can tell a failed add by WAYPOINT_NONE.
    m_number = slot;
    m_new = 1;
    m_opening = m_rec.pos;
}

// ---------------------------------------------------------------------------------------------
// The screen

BOOL CWaypointDlg::OnInitDialog() {
    CSTFullScreenDialogLite::OnInitDialog();
    // The constructor cannot report a failure, so it is shown here, once there is a window to
    // close. m_initialised is still unset, which keeps LayoutMap from acting on a later size
    // message.
    if (m_number == WAYPOINT_NONE) {
        // The store is full, or no free name was found.
        Say(462, MB_ICONEXCLAMATION);
        EndDialog(WAYPOINT_GONE);
        return TRUE;
    }
    const std::pair<int, std::uint16_t> labels[] = {{kWaypointNameLabel, 272},
                                                    {kElevationLabel, 168},
                                                    {kCommentLabel, 100},
                                                    {kLocationLabel, 240}};
    for (const auto &[id, text] : labels) {
        // cdp_ansi_to_wide hands over an array that the caller has to delete.
        WCHAR *w = cdp_ansi_to_wide(txt_get(text));
        SetDlgItemTextW(m_hWnd, id, w);
        delete[] w;
    }
    SetDlgItemTextW(m_hWnd, kUnitLabel, wpt_elevation_in_feet() ? u"ft." : u"m.");
    info_empty_command_bar(m_hWnd);
    m_menu = SetCommandBarMenu(WAYPOINT_MENU, 264);
    if (m_menu == nullptr)
        tsk_assert_fail(__FILE__, __LINE__);
    const HMENU sub = GetSubMenu(m_menu, 0) ? GetSubMenu(m_menu, 0) : m_menu;
    const std::pair<UINT, std::uint16_t> items[] = {
        {WAYPOINT_CMD_DELETE, 126}, {WAYPOINT_CMD_MOVE, 271}, {WAYPOINT_CMD_SHOW, 376}};
    for (const auto &[id, text] : items)
        info_relabel_menu_item(sub, id, text);
    // Without permission to show the map the entry is removed, since the caller would have to act
    // on the WAYPOINT_SHOW result.
    if (!m_show_allowed)
        DeleteMenu(sub, WAYPOINT_CMD_SHOW, MF_BYCOMMAND);
    const HWND bar = CommandBarWindow();
    cdp_insert_command_button(bar, 1, WAYPOINT_CMD_ROUTE, 336);
    cdp_insert_command_button(bar, 2, WAYPOINT_CMD_CANCEL, 81);

    if (!m_symbol_button.SubclassDlgItem(kSymbolButton, this))
        tsk_assert_fail(__FILE__, __LINE__);
    m_symbol_button.SetBorderStyle(0);
    CRect button;
    // The rectangle comes in screen coordinates, while the list is placed in the dialog's client
    // area. The list is right-aligned under the button: a button ending at 230, 60 gives a list
    // from 80, 60 to 230, 180.
    m_symbol_button.CWnd::GetWindowRect(&button);
    ScreenToClient(&button);
    const CRect list(button.right - 150, button.bottom, button.right, button.bottom + 120);
    if (!m_symbols.CreateField(list, this, kSymbolList))
        tsk_assert_fail(__FILE__, __LINE__);
    m_symbols.SetWindowText(u"IconList");
    m_symbols.ShowWindow(SW_HIDE);

    // An entry's index serves as the hemisphere value of wpt_coord_format and wpt_coord_parse,
    // with 1 for negative degrees, so the order within each pair matters.
    const std::pair<int, std::uint16_t> hemispheres[] = {{kLonHemisphere, 1055},
                                                         {kLonHemisphere, 1267},
                                                         {kLatHemisphere, 1144},
                                                         {kLatHemisphere, 1196}};
    for (const auto &[id, text] : hemispheres) {
        WCHAR *w = cdp_ansi_to_wide(txt_get(text));
        SendDlgItemMessageW(m_hWnd, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(w));
        delete[] w;
    }
    // The limits keep the texts within the record and within the 64-character buffer of Save. The
    // 7 characters of the elevation include a minus sign.
    const std::pair<int, int> limits[] = {
        {kWaypointName, kNameMax}, {kComment, kCommentMax}, {kLatDegrees, 2},
        {kLatMinutes, 2},          {kLatThousandths, 3},    {kLonDegrees, 3},
        {kLonMinutes, 2},          {kLonThousandths, 3},    {kElevation, 7}};
    for (const auto &[id, limit] : limits)
        SendDlgItemMessageW(m_hWnd, id, EM_LIMITTEXT, static_cast<WPARAM>(limit), 0);
    CreateMap();
    // The margin is taken before LayoutMap fits the map for the first time, because each fitting
    // works from it.
    m_map_bottom_margin = info_map_bottom_margin(this, WAYPOINT_TEMPLATE, m_map.get());
    m_initialised = 1;
    LayoutMap();
    ShowRecord();
    return TRUE;
}

void CWaypointDlg::CreateMap() {
    m_map = info_map_over(this, kMapControl, __FILE__, __LINE__);
}

void CWaypointDlg::LayoutMap() {
    // Size messages can arrive before the controls exist, and the map is absent while the picker
    // runs.
    if (!m_initialised || m_map == nullptr || m_map->m_hWnd == nullptr)
        return;
    info_fit_map(this, m_map.get(), m_map_bottom_margin);
    m_map->SetCenter(m_rec.pos, false);
    RECT area;
    GetLayoutRect(&area);
    if (m_symbols.m_hWnd && m_symbols.IsWindowVisible())
        m_symbols.FitAbove(area.bottom - 3);
}

void CWaypointDlg::ShowRecord() {
    auto set = [this](int id, const std::string &text) {
        WCHAR *w = cdp_ansi_to_wide(text.c_str());
        SetDlgItemTextW(m_hWnd, id, w);
        delete[] w;
    };
    set(kWaypointName, m_rec.name);
    set(kComment, m_rec.comment);
    m_symbol_button.SetBitmap(m_rec.symbol <= kLastSymbol ? m_rec.symbol : kDefaultSymbol, nullptr);
    const wpt_coord_text lat = wpt_coord_format(m_rec.pos.lat, false);
    const wpt_coord_text lon = wpt_coord_format(m_rec.pos.lon, true);
    SendDlgItemMessageW(m_hWnd, kLatHemisphere, CB_SETCURSEL, lat.hemisphere, 0);
    SendDlgItemMessageW(m_hWnd, kLonHemisphere, CB_SETCURSEL, lon.hemisphere, 0);
    set(kLatDegrees, lat.degrees);
    set(kLatMinutes, lat.minutes);
    set(kLatThousandths, lat.thousandths);
    set(kLonDegrees, lon.degrees);
    set(kLonMinutes, lon.minutes);
    set(kLonThousandths, lon.thousandths);
    set(kElevation, std::to_string(static_cast<std::int32_t>(
                        wpt_elevation_shown(m_rec.altitude, wpt_elevation_in_feet()))));
    if (m_map != nullptr && m_map->m_hWnd != nullptr) {
        m_map->SetCenter(m_rec.pos, false);
        dbm_wpt_idx common = WAYPOINT_NONE;
        // The map marks waypoints by their common index, so the store number is converted first.
        // If there is none, the map is just centred.
        dbm_wpt_call(&common, &m_number, 0, 1);
        if (common != WAYPOINT_NONE)
            m_map->SetCursorWaypoint(common);
    }
}

void CWaypointDlg::Say(std::uint16_t text, std::uint32_t style) {
    cdp_do_message_box(this, text, kWaypointCaption, style, 0, 28, 1);
}

// Checks the fields, writes them to the store and closes the form with the waypoint's number. On
// any failure it shows a message and returns false, leaving the form open with what was typed.
bool CWaypointDlg::Save() {
    auto get = [this](int id) {
        WCHAR w[64] = {};
        GetDlgItemTextW(m_hWnd, id, w, 64);
        return cdp_cstring_to_ansi(CString(w));
    };
    const std::string name = info_trimmed(get(kWaypointName));
    if (name.empty()) {
        Say(461, MB_ICONEXCLAMATION);
        return false;
    }
    // The changes go into a copy, so m_rec keeps the old values if a check or the store refuses
    // them.
    udb_wpt_rec rec = m_rec;
    std::int32_t lat = 0, lon = 0;
    const auto hemisphere = [this](int id) {
        return static_cast<int>(SendDlgItemMessageW(m_hWnd, id, CB_GETCURSEL, 0, 0));
    };
    if (!wpt_coord_parse(hemisphere(kLatHemisphere), get(kLatDegrees), get(kLatMinutes),
                         get(kLatThousandths), false, &lat) ||
        !wpt_coord_parse(hemisphere(kLonHemisphere), get(kLonDegrees), get(kLonMinutes),
                         get(kLonThousandths), true, &lon)) {
        Say(1559, MB_ICONEXCLAMATION);
        return false;
    }
    // The elevation keeps its sign: a minus in front is read.
    std::string elevation = info_trimmed(get(kElevation));
    // The sign is split off because whole_number takes digits only: "-12" is read as 12 and
    // negated below. A lone "-" leaves an empty text, which counts as 0.
    const bool below = !elevation.empty() && elevation[0] == '-';
    std::uint32_t typed = 0;
    if (!whole_number(below ? elevation.substr(1) : elevation, &typed)) {
        Say(1559, MB_ICONEXCLAMATION);
        return false;
    }
    rec.altitude = wpt_elevation_stored(typed, m_rec.altitude, wpt_elevation_in_feet());
    // The missing mark must not be negated.
    if (below && !missing_elevation(rec.altitude))
        rec.altitude = -rec.altitude;
    std::memset(rec.name, 0, sizeof rec.name);
    std::memset(rec.comment, 0, sizeof rec.comment);
    copy_text(rec.name, kNameMax, name);
    copy_text(rec.comment, kCommentMax, get(kComment));
    rec.symbol = m_symbol_button.GetSymbol();
    rec.pos = utl_pos_sc{lat, lon};
    switch (udb_wpt_update(3, m_number, &rec)) {
    case UDB_OK:
        m_rec = rec;
        m_changed = 1;
        EndDialog(m_number);
        return true;
    case UDB_FULL:
        Say(462, MB_ICONEXCLAMATION);
        return false;
    case UDB_NAME_HELD:
        Say(460, MB_ICONEXCLAMATION);
        return false;
    default:
        // The waypoint went from the store meanwhile: the user hears that nothing was saved.
        Say(1322, MB_ICONEXCLAMATION);
        return false;
    }
}

void CWaypointDlg::OnOK() {
    Save();
}

void CWaypointDlg::OnCancel() {
    Cancel();
}

// A new waypoint was stored by the constructor, so cancelling removes it again. For an existing
// one the position is the one thing written before Save, so it is enough to restore that.
void CWaypointDlg::Cancel() {
    if (m_new) {
        udb_wpt_delete(m_number);
        EndDialog(WAYPOINT_GONE);
        return;
    }
    if (m_moved) {
        udb_wpt_update(UDB_WPT_MOVE, m_number, &m_opening);
        m_rec.pos = m_opening;
    }
    EndDialog(IDCANCEL);
}

void CWaypointDlg::Delete() {
    if (cdp_do_message_box(this, 47, kWaypointCaption, MB_YESNO | MB_ICONQUESTION, 0, 28, 1) !=
        IDYES)
        return;
    udb_wpt_delete(m_number);
    m_changed = 1;
    EndDialog(WAYPOINT_GONE);
}

void CWaypointDlg::Move() {
    // The picker's map takes the map page while it runs.
    m_map.reset();
    CMapPicker picker(this, 0, 0, 0, 18);
    const std::uint16_t picked = picker.DoModal();
    // The map is rebuilt before any of the returns below, so the form has one again even when
    // nothing was picked.
    CreateMap();
    LayoutMap();
    if (picked == WAYPOINT_NONE) {
        ShowRecord();
        return;
    }
    utl_pos_sc at{};
    // The picker returns a common waypoint index; its position is copied, and this waypoint keeps
    // its own name and symbol.
    if (dbm_wpt_get(11, picked, &at) != 1) {
        ShowRecord();
        return;
    }
    if (udb_wpt_update(UDB_WPT_MOVE, m_number, &at) != UDB_OK) {
        Say(1322, MB_ICONEXCLAMATION);
        ShowRecord();
        return;
    }
    // m_opening stays as it is, so Cancel returns to the first position even after several moves.
    m_rec.pos = at;
    m_moved = 1;
    m_changed = 1;
    ShowRecord();
}

BOOL CWaypointDlg::OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) {
    if (code == CN_COMMAND &&
        (id == WAYPOINT_CMD_DELETE || id == WAYPOINT_CMD_ROUTE || id == WAYPOINT_CMD_MOVE ||
         id == WAYPOINT_CMD_CANCEL || id == WAYPOINT_CMD_SHOW)) {
        // With info set, the framework is asking whether the command has a handler; the answer is
        // yes, and the command must not run.
        if (info != nullptr)
            return TRUE;
        switch (id) {
        case WAYPOINT_CMD_ROUTE:
            // Routing needs the edited waypoint in the store, so a refused save leaves the form
            // open and starts no route.
            if (Save()) {
                dbm_wpt_idx common = WAYPOINT_NONE;
                dbm_wpt_call(&common, &m_number, 0, 1);
                if (common == WAYPOINT_NONE)
                    tsk_assert_fail(__FILE__, __LINE__);
                cdp_go_to_found_item(common, false, false, true);
                m_routed = 1;
            }
            break;
        case WAYPOINT_CMD_MOVE:
            Move();
            break;
        case WAYPOINT_CMD_DELETE:
            Delete();
            break;
        case WAYPOINT_CMD_CANCEL:
            Cancel();
            break;
        // The test above lets five commands in, so WAYPOINT_CMD_SHOW is the one left here.
        default:
            EndDialog(WAYPOINT_SHOW);
            break;
        }
        return TRUE;
    }
    return CSTFullScreenDialogLite::OnCommandTable(id, code, extra, info);
}

BOOL CWaypointDlg::OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    if (msg == CDP_WM_FIELD_TOUCHED && reinterpret_cast<HWND>(w) == m_symbol_button.m_hWnd) {
        RECT area;
        GetLayoutRect(&area);
        m_symbols.SelectSymbol(m_symbol_button.GetSymbol());
        m_symbols.FitAbove(area.bottom - 3);
        if (result)
            *result = 0;
        return TRUE;
    }
    if (msg == WM_SETTINGCHANGE && w == SPI_SETSIPINFO) {
        // The input panel came or went: the map ends above it.
        const BOOL handled = CSTFullScreenDialogLite::OnMessageTable(msg, w, l, result);
        LayoutMap();
        return handled;
    }
    if (msg == CDP_WM_LIST_SELECTED && m_symbols.m_hWnd && m_symbols.IsWindowVisible()) {
        const std::int32_t row = m_symbols.GetSelectedRow();
        // With no row selected the button keeps its symbol, and the list is hidden all the same. A
        // chosen symbol changes the button alone; it reaches the record when Save asks the button
        // for it.
        if (row >= 0) {
            const std::uint32_t symbol = m_symbols.GetRowData(static_cast<std::uint32_t>(row));
            if (symbol <= kLastSymbol)
                m_symbol_button.SetBitmap(static_cast<std::uint16_t>(symbol), nullptr);
        }
        m_symbols.Hide();
        if (result)
            *result = 0;
        return TRUE;
    }
    return CSTFullScreenDialogLite::OnMessageTable(msg, w, l, result);
}

BOOL CWaypointDlg::PreTranslateMessage(MSG *msg) {
    // A tap outside the open list closes it and is still passed on, so the control that was tapped
    // reacts as well.
    if (msg->message == WM_LBUTTONDOWN && m_symbols.m_hWnd && m_symbols.IsWindowVisible() &&
        msg->hwnd != m_symbols.m_hWnd && !::IsChild(m_symbols.m_hWnd, msg->hwnd))
        m_symbols.Hide();
    // Up and down go to the map whichever field has the focus, both press and release, and are not
    // processed further.
    if ((msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) &&
        (msg->wParam == VK_UP || msg->wParam == VK_DOWN) && m_map != nullptr &&
        m_map->m_hWnd != nullptr) {
        m_map->SendMessage(msg->message, msg->wParam, msg->lParam);
        return TRUE;
    }
    return CSTFullScreenDialogLite::PreTranslateMessage(msg);
}

void CWaypointDlg::OnSize(UINT type, int cx, int cy) {
    CSTFullScreenDialogLite::OnSize(type, cx, cy);
    LayoutMap();
}

void CWaypointDlg::OnDestroy() {
    // The map goes with the window: the program may be shutting down under the screen, and the
    // map's picture belongs to the engine that stops then.
    m_map.reset();
    CSTFullScreenDialogLite::OnDestroy();
}

void CWaypointDlg::Notify(CDP_EventCode code, std::uintptr_t arg) {
    // While the picker runs and after the window is destroyed there is no map, and events are
    // ignored.
    if (m_map != nullptr)
        OnZoomScaleEvent(static_cast<std::uint16_t>(code), arg);
}

bool waypoint_screen_edit(std::uint16_t waypoint, CWnd *parent) {
    // There is no map here to take a pointer from, so a number that cannot be read leads to a new
    // waypoint at the vehicle's position.
    CWaypointDlg screen(parent, nullptr, waypoint, false);
    screen.DoModal();
    return screen.Changed();
}
