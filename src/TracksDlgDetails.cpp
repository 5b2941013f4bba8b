/*
 * Shows one saved track with its distance, times and map, and edits its name, colour and shown
 * state. Colour and shown state are written to the store as soon as they change, while the name is
 * written only by OnOK, so a cancel does not undo the first two. OnInitDialog attaches the fields,
 * makes the map and calls Refresh, which reads the store and ends in Layout. Refresh also sets
 * m_times_shown, which decides the rows that are visible and where the map begins.
 */
#include "TracksDlg.h"

#include "InfoScreens.h"

#include "CDP/CDP_MessageBox.h"
#include "CDP/CDP_TrackExports.h"
#include "CDP/CDP_intf.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "UDB/udb.h"

#include <cstring>

namespace {

constexpr std::uint16_t kTracksDlgDetailsCaption = 782;
constexpr std::uint16_t kColours = 0x0E01;
// Held by the distance and speed fields from construction until Refresh gives them their figures.
constexpr float kTracksDlgDetailsMissing = 9.9e24f;
constexpr std::uint16_t kTracksDlgDetailsDistanceKind = 3;
constexpr std::uint16_t kTracksDlgDetailsSpeedKind = 22;

enum : int {
    kTracksDlgDetailsName = 1150,
    kTracksDlgDetailsShown = 1157,
    kStyle = 1289,
    kMap = 1173,
    kStartTime = 1171,
    kStartLabel = 1172,
    kTracksDlgDetailsDistance = 1165,
    kTracksDlgDetailsDistanceLabel = 1166,
    kElapsed = 1167,
    kElapsedLabel = 1168,
    kTracksDlgDetailsSpeed = 1169,
    kTracksDlgDetailsSpeedLabel = 1170,
    kTracksDlgDetailsNameLabel = 1177,
    kStyleLabel = 1175,
    kShownLabel = 1178,
};

} // namespace

CTracksDlgDetails::CTracksDlgDetails(CWnd *parent, std::uint8_t track)
    : CSTFullScreenDialogLite(TRACK_DETAILS_TEMPLATE, parent), m_track(track),
      m_name_label("", 83, kColours, false), m_style_label("", 83, kColours, false),
      m_shown_label("", 83, kColours, false), m_start_label("", 83, kColours, false),
      m_start(0, 6, 84, kColours), m_distance_label("", 83, kColours, false),
      m_distance(kTracksDlgDetailsMissing, kTracksDlgDetailsDistanceKind, 84, kColours, 0),
      m_elapsed_label("", 83, kColours, false), m_elapsed(0, 8, 84, kColours),
      m_speed_label("", 83, kColours, false),
      m_speed(kTracksDlgDetailsMissing, kTracksDlgDetailsSpeedKind, 84, kColours, 0) {
    SetFullScreen(1);
    SetFullScreenFlags(0, 0);
}

CTracksDlgDetails::~CTracksDlgDetails() = default;

BOOL CTracksDlgDetails::OnInitDialog() {
    CSTFullScreenDialogLite::OnInitDialog();
    const std::pair<CDP_GFXField *, int> fields[] = {
        {&m_name_label, kTracksDlgDetailsNameLabel},
        {&m_style_label, kStyleLabel},
        {&m_shown_label, kShownLabel},
        {&m_start_label, kStartLabel},
        {&m_start, kStartTime},
        {&m_distance_label, kTracksDlgDetailsDistanceLabel},
        {&m_distance, kTracksDlgDetailsDistance},
        {&m_elapsed_label, kElapsedLabel},
        {&m_elapsed, kElapsed},
        {&m_speed_label, kTracksDlgDetailsSpeedLabel},
        {&m_speed, kTracksDlgDetailsSpeed}};
    // Each field takes over a control of the template. This has to come before Refresh, which sets
    // the fields' texts and shows or hides their windows.
    for (const auto &[field, id] : fields) {
        if (!field->SubclassDlgItem(static_cast<UINT>(id), this))
            tsk_assert_fail(__FILE__, __LINE__);
        field->SetBorderStyle(0);
    }
    SendDlgItemMessage(kTracksDlgDetailsName, EM_LIMITTEXT, UDB_TRK_NAME_LEN, 0);
    // Made before Refresh, which sets the map's scale and has Layout place it.
    m_map = info_map_over(this, kMap, __FILE__, __LINE__);
    Refresh();
    return TRUE;
}

void CTracksDlgDetails::Refresh() {
    udb_trk_hdr_rec hdr{};
    if (udb_trk_get_hdr(UDB_TRK_HDR, m_track, &hdr) != UDB_OK) {
        // The track cannot be read (gone or damaged): its details close.
        EndDialog(IDCANCEL);
        return;
    }
    // Ends the name inside its field before it is converted as a C string.
    hdr.name[sizeof hdr.name - 1] = '\0';
    const std::pair<CDP_TextField *, std::uint16_t> labels[] = {
        {&m_name_label, 425},  {&m_style_label, 428},    {&m_shown_label, 147},
        {&m_start_label, 755}, {&m_distance_label, 418}, {&m_elapsed_label, 166},
        {&m_speed_label, 65}};
    for (const auto &[label, text] : labels)
        label->SetText(txt_get(text), 1, true);
    WCHAR *w = cdp_ansi_to_wide(hdr.name);
    SetDlgItemTextW(m_hWnd, kTracksDlgDetailsName, w);
    delete[] w;
    CheckDlgButton(kTracksDlgDetailsShown, hdr.display != 0 ? BST_CHECKED : BST_UNCHECKED);
    const HWND style = ::GetDlgItem(m_hWnd, kStyle);
    ::SendMessageW(style, CB_RESETCONTENT, 0, 0);
    // Entries are added in colour order, so the colour number can serve as the index to select. A
    // number of 16 or more selects entry 15, the same fallback as in tracks_colour_text.
    for (std::uint8_t c = 0; c < 16; ++c)
        cdp_combo_add_text(style, txt_get(tracks_colour_text(c)), c);
    ::SendMessageW(style, CB_SETCURSEL, hdr.colour < 16 ? hdr.colour : 15, 0);
    float metres = 0;
    // A length that cannot be read counts as 0 metres, which also makes the speed 0.
    if (udb_trk_get_len(m_track, &metres) != UDB_OK)
        metres = 0;
    m_distance.SetValue(metres);
    // The times of the first and the last point.
    utl_time first = 0xFFFFFFFFu, last = 0xFFFFFFFFu;
    // Carries the place in the track from one call to the next, so the same variable must go
    // through the whole walk.
    std::uint16_t cursor = 0;
    udb_trk_pnt_rec p{};
    if (udb_trk_get_pnt(UDB_TRK_FIRST, m_track, &cursor, &p) == UDB_OK) {
        bool any = false;
        // The times come from the points these calls return, not from the opening call. With no
        // point both times stay 0xFFFFFFFF, and with one point they are equal; tracks_detail_times
        // refuses either case and the time rows are hidden.
        while (udb_trk_get_pnt(UDB_TRK_NEXT, m_track, &cursor, &p) == UDB_OK) {
            if (!any)
                first = p.time;
            last = p.time;
            any = true;
        }
    }
    utl_time elapsed = 0;
    float speed = 0;
    m_times_shown = tracks_detail_times(first, last, metres, &elapsed, &speed) ? 1 : 0;
    m_start.SetTime(m_times_shown ? first : 0);
    m_elapsed.SetTime(m_times_shown ? elapsed : 0);
    m_speed.SetValue(m_times_shown ? speed : 0);
    CDP_GFXField *rows[] = {&m_start_label, &m_start,       &m_elapsed_label,
                            &m_elapsed,     &m_speed_label, &m_speed};
    for (CDP_GFXField *f : rows)
        f->ShowWindow(m_times_shown ? SW_SHOW : SW_HIDE);
    mdb_rect bounds{};
    // If the bounds cannot be read, the map keeps the scale it had.
    if (udb_trk_get_hdr(UDB_TRK_BOUNDS, m_track, &bounds) == UDB_OK && m_map != nullptr)
        m_map->SetScaleRect(bounds);
    // Comes last because it needs m_times_shown to pick the row above the map.
    Layout();
}

// Also called from OnSize, which may run while there is no map or its window does not exist, hence
// the first test.
void CTracksDlgDetails::Layout() {
    if (m_map == nullptr || m_map->m_hWnd == nullptr)
        return;
    // The map starts below the last row shown.
    CWnd *last = m_times_shown ? static_cast<CWnd *>(&m_speed) : static_cast<CWnd *>(&m_distance);
    CRect row, client;
    last->GetWindowRect(&row);
    // The row's rectangle comes in screen coordinates, while MoveWindow takes the map's in client
    // coordinates.
    ScreenToClient(&row);
    RECT area;
    GetLayoutRect(&area);
    GetClientRect(&client);
    const CRect map(client.left, row.bottom + 2, client.right, area.bottom - 2);
    // The map is shown only if more than a quarter of the layout height is left. With an area from
    // 0 to 320, a row ending at 200 puts the top at 202 and leaves 118, more than 80, so it shows;
    // a row ending at 250 leaves 68 and the map is hidden.
    const bool room = map.Height() > 0 && area.bottom - map.top > (area.bottom - area.top) / 4;
    if (room)
        m_map->MoveWindow(&map, TRUE);
    m_map->ShowWindow(room ? SW_SHOW : SW_HIDE);
}

void CTracksDlgDetails::OnSize(UINT type, int cx, int cy) {
    CSTFullScreenDialogLite::OnSize(type, cx, cy);
    Layout();
}

void CTracksDlgDetails::OnDestroy() {
    // The map goes before the base class handles the destruction. Layout and Notify test the
    // pointer, so a later call to them does nothing with it.
    m_map.reset();
    CSTFullScreenDialogLite::OnDestroy();
}

BOOL CTracksDlgDetails::OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) {
    if ((code == CBN_SELCHANGE && id == static_cast<UINT>(kStyle)) ||
        (code == CN_COMMAND && id == static_cast<UINT>(kTracksDlgDetailsShown))) {
        // A query for a handler is answered without writing to the store.
        if (info != nullptr)
            return TRUE;
        std::uint8_t r = UDB_OK;
        if (id == static_cast<UINT>(kStyle)) {
            const auto colour = static_cast<std::uint8_t>(SendDlgItemMessage(
                kStyle, CB_GETITEMDATA, SendDlgItemMessage(kStyle, CB_GETCURSEL, 0, 0), 0));
            r = udb_trk_put(UDB_TRK_SET_COLOR, m_track, &colour);
        } else {
            // Writes the same two values as the check cell in the tracks list, so both screens
            // agree on what shown means.
            const std::uint8_t flags = IsDlgButtonChecked(kTracksDlgDetailsShown) ? 9 : 0;
            r = udb_trk_put(UDB_TRK_SET_SHOW, m_track, &flags);
        }
        if (r != UDB_OK)
            cdp_do_message_box(this, 1322, kTracksDlgDetailsCaption, MB_ICONEXCLAMATION, 0, 28, 1);
        return TRUE;
    }
    return CSTFullScreenDialogLite::OnCommandTable(id, code, extra, info);
}

// An empty name, or one already in use, keeps the dialog open for another try. Other rename
// failures show a message and close it as cancelled.
void CTracksDlgDetails::OnOK() {
    WCHAR w[64] = {};
    GetDlgItemTextW(m_hWnd, kTracksDlgDetailsName, w, 64);
    const std::string name = info_trimmed(cdp_cstring_to_ansi(CString(w)));
    if (name.empty()) {
        cdp_do_message_box(this, 1321, kTracksDlgDetailsCaption, MB_ICONEXCLAMATION, 0, 28, 1);
        return;
    }
    // Zeroed first, so that if the read stores nothing it compares as empty; the typed name is not
    // empty, so it then goes on to the rename.
    char stored[UDB_TRK_NAME_LEN + 1] = {};
    udb_trk_get_hdr(UDB_TRK_NAME, m_track, stored);
    // An unchanged name closes the dialog without a write to the store.
    if (name == stored) {
        EndDialog(IDOK);
        return;
    }
    switch (udb_trk_put(UDB_TRK_RENAME, m_track, name.c_str())) {
    case UDB_OK:
        EndDialog(IDOK);
        break;
    case UDB_TRK_NAME_USED:
        cdp_do_message_box(this, 1323, kTracksDlgDetailsCaption, MB_ICONEXCLAMATION, 0, 28, 1);
        break;
    default:
        cdp_do_message_box_text(this, txt_get(1322), "", MB_ICONEXCLAMATION, 0, 28, 1);
        EndDialog(IDCANCEL);
        break;
    }
}

// Events are passed on only while the map exists, which leaves out the time before OnInitDialog
// makes it and after OnDestroy.
void CTracksDlgDetails::Notify(CDP_EventCode code, std::uintptr_t arg) {
    if (m_map != nullptr)
        OnZoomScaleEvent(static_cast<std::uint16_t>(code), arg);
}
