/*
 * Offers the route commands that fit the present navigation state and runs the chosen one.
 * ReadState takes a snapshot, MenuFor filters the fixed table by it, and BuildMenu fills the list,
 * again on each route event that Notify handles. A tapped item, or the header that offers a route
 * to the selection, ends in RunCommand, which checks the state afresh, closes the menu and then
 * acts or posts to the parent. Layout depends on the header being visible, so BuildMenu shows or
 * hides the header before calling it.
 */
#include "RouteLauncher.h"

#include "MapView.h"

#include "CDP/CDP_Settings.h"
#include "CDP/CDP_intf.h"
#include "CDP/cdp_app.h"
#include "CDP/cdp_arte.h"
#include "DBM/dbm.h"
#include "MPM/mpm.h"
#include "NAV/nav.h"
#include "NAV/nav_int.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "VPM/vpm.h"

#include <memory>

namespace {

// Stands for "no waypoint", both for the selection and for the home waypoint.
constexpr std::uint16_t kRouteLauncherNone = 0xFFFF;
constexpr std::uint16_t kNoVia = 1501;
constexpr std::uint8_t kRouteLauncherOffRoad = 2;
// The private message by which the icon list reports a choice to this dialog.
constexpr UINT kChooseItem = WM_APP + 21;
constexpr std::uint16_t kRouteToText = 334;
constexpr std::uint16_t kPointText = 304;
constexpr std::uint8_t kRouteLauncherPointKind = 1;
constexpr int kListGap = 3;

// The menu in the order it shows: bitmap, text, command.
struct MenuRow {
    std::uint32_t bitmap;
    std::uint16_t text;
    std::uint32_t command;
};
// The route to the selection is absent because the header runs it. Going home and setting home
// exclude each other, as do detour and avoidance, so those pairs never show together.
constexpr MenuRow kRouteLauncherMenu[ROUTE_LAUNCHER_MAX_ITEMS] = {
    {266, 717, ROUTE_CMD_NEW},           {278, 335, ROUTE_CMD_TO_HOME},
    {281, 367, ROUTE_CMD_SET_HOME},      {237, 331, ROUTE_CMD_PREFERENCES},
    {241, 653, ROUTE_CMD_DETOUR},        {275, 71, ROUTE_CMD_AVOIDANCE},
    {236, 744, ROUTE_CMD_SAVED_ROUTES},  {246, 379, ROUTE_CMD_SPEAK},
    {234, 388, ROUTE_CMD_STOP},          {235, 323, ROUTE_CMD_RESUME},
    {248, 438, ROUTE_CMD_TURNS},         {238, 656, ROUTE_CMD_EDIT_VIAS},
    {239, 82, ROUTE_CMD_CANCEL_CALC},    {240, 735, ROUTE_CMD_RECALCULATE},
    {245, 634, ROUTE_CMD_CANCEL_DETOUR},
};

// A road route is followed (kinds 0 and 2 are none and a direct line).
bool road_route(const CRouteMenuState &s) {
    return s.rte_kind != 0 && s.rte_kind != 2;
}

// Measures in whatever font is selected into `dc`; the caller selects the right one first.
int route_launcher_text_width(HDC dc, const CString &text) {
    SIZE size{};
    GetTextExtentPoint32W(dc, text.GetString(), text.GetLength(), &size);
    return size.cx;
}

} // namespace

void CRouteLauncher::Launch(CMapView *parent, std::uint16_t selection) {
    // The pointer owns the menu while OpenModally runs and frees it on return.
    auto menu = std::make_unique<CRouteLauncher>(parent, selection);
    parent->OpenModally(*menu, CMapView::kKeepFocus | CMapView::kHideMap);
}

CRouteLauncher::CRouteLauncher(CWnd *parent, std::uint16_t selection)
    : CSTFullScreenDialogLite(ROUTE_LAUNCHER_TEMPLATE, parent), m_selected(selection),
      m_parent(parent) {
    SetFullScreen(1);
    SetFullScreenFlags(ST_FS_MENUBAR | ST_FS_SIPBUTTON, 0);
    m_header_brush.CreateSolidBrush(GetSysColor(COLOR_HIGHLIGHT));
}

CRouteLauncher::~CRouteLauncher() = default;

// Gathers all that availability depends on in one place, so that the rules themselves work on
// plain values and a whole menu is judged by one snapshot.
CRouteMenuState CRouteLauncher::ReadState(std::uint16_t selection) {
    CRouteMenuState s;
    s.rte_kind = nav_get_rte_kind();
    s.calculating = nav_calc_is_active();
    s.calc_status = nav_calc_get_status();
    s.method = cdp_get_route_preference();
    s.ask_preference = cdp_get_ask_route_preference();
    s.cur_via = nav_get_cur_via();
    s.detours = cdp_arte_list_count(CDP_ARTE_DETOUR);
    // The call fills in a destination as well, but the menu needs only the kind.
    std::uint16_t pending_dest = kRouteLauncherNone;
    cdp_app_get_pend_rte_act(&s.pending_kind, &pending_dest);
    s.home = cdp_get_home_waypoint();
    s.turns = CMapView::TurnsAvailable();
    s.selection = selection;
    return s;
}

// Decides from the snapshot alone, without asking the navigation code. A command it does not know
// is unavailable.
bool CRouteLauncher::IsCommandAvailable(const CRouteMenuState &s, std::uint32_t command) {
    const bool off_road = s.method == kRouteLauncherOffRoad;
    // True on a road route with a current via point; a direct line (kind 2) does not count.
    const bool on_route = road_route(s) && s.cur_via != kNoVia;
    switch (command) {
    case ROUTE_CMD_TO_SELECTION:
        return s.selection != kRouteLauncherNone;
    case ROUTE_CMD_RECALCULATE:
        if (s.calculating || s.rte_kind == 0)
            return false;
        // A road route can be recalculated whatever the method. A direct line can be when the
        // method is not off road, or when the user is asked for the method each time.
        return s.rte_kind != 2 || !off_road || s.ask_preference;
    case ROUTE_CMD_DETOUR:
        return on_route && !s.calculating && !off_road;
    case ROUTE_CMD_CANCEL_DETOUR:
        return s.detours > 0;
    case ROUTE_CMD_RESUME:
        return s.rte_kind == 0 && s.pending_kind != 0 && !s.calculating;
    case ROUTE_CMD_CANCEL_CALC:
        // Stays on offer after a calculation has ended, for as long as its status is not zero.
        return s.calculating || s.calc_status != 0;
    case ROUTE_CMD_STOP:
        return s.rte_kind != 0 && !s.calculating;
    case ROUTE_CMD_PREFERENCES:
    case ROUTE_CMD_SAVED_ROUTES:
    case ROUTE_CMD_NEW:
    case ROUTE_CMD_SPEAK:
        return true;
    case ROUTE_CMD_AVOIDANCE:
        // The exact opposite of the detour: when a calculation starts on a road route, the detour
        // gives way to this command.
        return !IsCommandAvailable(s, ROUTE_CMD_DETOUR);
    case ROUTE_CMD_EDIT_VIAS:
        return on_route && !off_road && !s.calculating;
    case ROUTE_CMD_TURNS:
        return s.turns;
    case ROUTE_CMD_TO_HOME:
        return s.home != kRouteLauncherNone;
    case ROUTE_CMD_SET_HOME:
        return s.home == kRouteLauncherNone;
    default:
        return false;
    }
}

// Reads the state anew at each call, so the answer can differ from the menu on screen.
bool CRouteLauncher::IsCommandAvailable(std::uint32_t command) const {
    return IsCommandAvailable(ReadState(m_selected), command);
}

// Posting lets the caller finish first; without a parent window the message is dropped.
void CRouteLauncher::PostToParent(UINT msg, WPARAM w) {
    if (m_parent != nullptr && m_parent->GetSafeHwnd() != nullptr)
        m_parent->PostMessage(msg, w, 0);
}

void CRouteLauncher::RunCommand(std::uint32_t command) {
    // The state may have changed since the menu was built, so a stale item does nothing.
    if (!IsCommandAvailable(command))
        return;
    // The close is posted, not sent, so the switch below still runs on a living dialog. It is
    // queued ahead of what goes to the parent, so the menu starts to close before the map view
    // opens another screen.
    if (m_hWnd)
        PostMessage(WM_CLOSE);
    switch (command) {
    case ROUTE_CMD_TO_SELECTION:
        cdp_go_to_found_item(m_selected, true, false, true);
        break;
    case ROUTE_CMD_RECALCULATE:
        cdp_app_go_dest();
        break;
    case ROUTE_CMD_DETOUR:
        PostToParent(WM_COMMAND, ID_MAP_DETOUR);
        break;
    case ROUTE_CMD_CANCEL_DETOUR:
        // The detours are dropped first, so that the route asked for next is no longer led by
        // them.
        cdp_arte_free_avoid_lst(CDP_ARTE_DETOUR);
        cdp_app_go_dest();
        break;
    case ROUTE_CMD_RESUME:
        cdp_app_do_pend_rte_act();
        break;
    case ROUTE_CMD_CANCEL_CALC:
        nav_calc_cancel();
        break;
    case ROUTE_CMD_STOP:
        cdp_arte_recalc(true, nullptr);
        break;
    case ROUTE_CMD_PREFERENCES:
        PostToParent(WM_COMMAND, ID_MAP_ROUTE_PREFERENCES);
        break;
    case ROUTE_CMD_AVOIDANCE:
        PostToParent(WM_COMMAND, ID_MAP_AVOIDANCE);
        break;
    case ROUTE_CMD_EDIT_VIAS:
        PostToParent(WM_COMMAND, ID_MAP_EDIT_VIAS);
        break;
    case ROUTE_CMD_SAVED_ROUTES:
        PostToParent(WM_COMMAND, ID_MAP_SAVED_ROUTES);
        break;
    case ROUTE_CMD_NEW:
        PostToParent(WM_COMMAND, ID_MAP_NEW_ROUTE);
        break;
    case ROUTE_CMD_SPEAK:
        vpm_say(VPM_SAY_STATUS);
        PostToParent(WM_MAP_TURN_POPUP, 0);
        break;
    case ROUTE_CMD_TURNS:
        PostToParent(WM_MAP_TURNS, 0);
        break;
    // Both commands share this path, and the home waypoint read here decides: without one the page
    // for choosing it opens, otherwise the route to it starts.
    case ROUTE_CMD_TO_HOME:
    case ROUTE_CMD_SET_HOME: {
        const std::uint16_t home = cdp_get_home_waypoint();
        if (home == kRouteLauncherNone) {
            PostToParent(WM_COMMAND, ID_MAP_HOME_PAGE);
            break;
        }
        // Preset to "none" so that a failed conversion of the home waypoint's index can be told
        // from a result.
        std::uint16_t common = kRouteLauncherNone;
        dbm_wpt_call(&common, &home, 0, 1);
        if (common == kRouteLauncherNone)
            tsk_assert_fail("RouteLauncher", __LINE__);
        cdp_go_to_found_item(common, false, false, true);
        break;
    }
    default:
        break;
    }
}

// Cuts a name from its end until it fits with three dots added. A name that fits comes back
// without dots, an empty one stays empty, and one with no room at all becomes the dots alone.
CString CRouteLauncher::FitHeaderText(HDC dc, const CString &name, int width) {
    CString text;
    for (int i = 0; i < name.GetLength(); ++i) {
        text += name[i];
        if (name[i] == u'&')
            text += u'&';
    }
    // The ampersands are doubled so that they show as themselves; the measure is of what shows.
    auto shown = [](const CString &t) {
        CString out;
        for (int i = 0; i < t.GetLength(); ++i) {
            out += t[i];
            if (t[i] == u'&' && i + 1 < t.GetLength() && t[i + 1] == u'&')
                ++i;
        }
        return out;
    };
    CString body = text;
    bool cut = false;
    // The dots are measured along with the body only once something has been cut, so a name that
    // just fits is not shortened for them.
    while (route_launcher_text_width(dc, shown(cut ? body + u"..." : body)) > width &&
           !body.IsEmpty()) {
        body = body.Left(body.GetLength() - 1);
        // Half of a doubled ampersand would show as a mnemonic; a space before the dots is
        // dropped.
        if (body.GetLength() >= 1 && body[body.GetLength() - 1] == u'&') {
            // Whole pairs make an even run at the end; an odd run means that a pair was split.
            // "A&B" is held as "A&&B": the first cut leaves "A&&", which stays, and the next
            // leaves "A&", which becomes "A".
            int amps = 0;
            for (int i = body.GetLength() - 1; i >= 0 && body[i] == u'&'; --i)
                ++amps;
            if (amps % 2 == 1)
                body = body.Left(body.GetLength() - 1);
        }
        if (!body.IsEmpty() && body[body.GetLength() - 1] == u' ')
            body = body.Left(body.GetLength() - 1);
        cut = true;
    }
    return cut ? body + u"..." : body;
}

// IsWindowVisible is also false while the dialog itself is hidden, not just when the header's
// controls are.
bool CRouteLauncher::HeaderShown() const {
    return m_selection.GetSafeHwnd() != nullptr && m_selection.IsWindowVisible();
}

// Keeps the table's order and returns the number of items written. The array's size is part of the
// parameter type, so a shorter one does not compile.
std::uint8_t CRouteLauncher::MenuFor(const CRouteMenuState &state,
                                     CDP_IconItem (&out)[ROUTE_LAUNCHER_MAX_ITEMS]) {
    std::uint8_t n = 0;
    for (const MenuRow &row : kRouteLauncherMenu)
        if (IsCommandAvailable(state, row.command))
            out[n++] = CDP_IconItem{row.bitmap, row.text, 0, row.command};
    return n;
}

void CRouteLauncher::BuildMenu() {
    const CRouteMenuState state = ReadState(m_selected);
    // Items and count are replaced together, because a reported choice is looked up in them by
    // position.
    m_item_count = MenuFor(state, m_items);
    if (!m_hWnd)
        return;
    m_list.SetItems(m_items, m_item_count);

    CWnd *header[] = {&m_selection, &m_caption, &m_icon};
    // Without a selection the header goes, and the list takes its room.
    if (!IsCommandAvailable(state, ROUTE_CMD_TO_SELECTION)) {
        for (CWnd *c : header)
            c->ShowWindow(SW_HIDE);
        Layout();
        return;
    }
    CString name;
    std::uint8_t kind = 0;
    dbm_wpt_get(6, m_selected, &kind);
    // Waypoints of this kind show a fixed text in place of a stored name.
    if (kind == kRouteLauncherPointKind) {
        name = CString(txt_get(kPointText));
    } else {
        // Zeroed, so that bytes the call leaves alone end the string.
        char raw[27] = {};
        dbm_wpt_get(10, m_selected, raw);
        const std::unique_ptr<WCHAR[]> wide(cdp_glyphs_to_wide(raw));
        name = wide.get();
    }
    RECT sel{};
    m_selection.GetClientRect(&sel);
    CClientDC dc(&m_selection);
    // The header's font has to be selected for measuring, or the cut would be worked out for the
    // default font.
    HGDIOBJ old = ::SelectObject(dc.GetSafeHdc(), m_header_font.GetSafeHandle());
    const CString shown = FitHeaderText(dc.GetSafeHdc(), name, sel.right - sel.left);
    ::SelectObject(dc.GetSafeHdc(), old);
    m_selection.SetWindowText(shown);
    const std::unique_ptr<WCHAR[]> caption(cdp_glyphs_to_wide(txt_get(kRouteToText)));
    m_caption.SetWindowText(caption.get());
    // Shown before Layout, which leaves room for the header only when it finds it visible.
    for (CWnd *c : header)
        c->ShowWindow(SW_SHOW);
    Layout();
}

// Gives the list the whole client area, or what lies 3 pixels below the header. It leaves early
// when the list is not attached yet, since a size message can come before OnInitDialog has done
// so.
void CRouteLauncher::Layout() {
    if (!m_hWnd || m_list.GetSafeHwnd() == nullptr)
        return;
    RECT list{};
    GetClientRect(&list);
    if (HeaderShown()) {
        RECT below{};
        m_selection.GetWindowRect(&below);
        ScreenToClient(&below);
        list.top = below.bottom + kListGap;
    }
    m_list.MoveWindow(&list);
    // The line under the header is painted by the dialog, so it must be redrawn when the layout
    // changes.
    Invalidate();
}

BOOL CRouteLauncher::OnInitDialog() {
    CSTFullScreenDialogLite::OnInitDialog();
    // The controls are attached first, and the font and colours are set before BuildMenu, which
    // measures the name in that font.
    m_selection.SubclassDlgItem(ROUTE_LAUNCHER_SELECTION, this);
    m_caption.SubclassDlgItem(ROUTE_LAUNCHER_CAPTION, this);
    m_icon.SubclassDlgItem(ROUTE_LAUNCHER_ICON, this);
    m_list.SubclassDlgItem(ROUTE_LAUNCHER_LIST, this);

    LOGFONTW lf{};
    lf.lfHeight = 20;
    lf.lfWeight = 600;
    // Seven characters: the six letters and the terminator.
    std::char_traits<char16_t>::copy(lf.lfFaceName, u"Tahoma", 7);
    m_header_font.CreateFontIndirect(&lf);
    // The control keeps only the handle, so the font is a member and lives as long as the dialog.
    m_selection.SetFont(&m_header_font);

    std::uint8_t colour_mode = 0;
    mpm_get(MPM_GET_COLOR_MODE, MPM_PAGE_MAIN, &colour_mode);
    // Colour mode 0 gives dark text on white, any other white on black. OnPaint and OnCtlColor use
    // the same two colours.
    m_background = colour_mode == 0 ? RGB(255, 255, 255) : RGB(0, 0, 0);
    m_text = colour_mode == 0 ? RGB(0, 0, 0) : RGB(255, 255, 255);
    m_list.SetBkColor(m_background);
    m_list.SetTextBkColor(m_background);
    m_list.SetTextColor(m_text);

    BuildMenu();
    const std::unique_ptr<WCHAR[]> caption(cdp_glyphs_to_wide(txt_get(kRouteToText)));
    m_caption.SetWindowText(caption.get());
    return TRUE;
}

// These events can change which commands are available, so the menu is built anew while it is
// open.
void CRouteLauncher::Notify(CDP_EventCode code, std::uintptr_t) {
    switch (code) {
    case CDP_EVT_OFF_ROUTE:
    case CDP_EVT_TURN_MSG:
    case CDP_EVT_ROUTE_START:
    case CDP_EVT_ROUTE_CHANGED:
    case CDP_EVT_CALC_DONE:
        BuildMenu();
        break;
    default:
        break;
    }
}

// Leaves the menu for a neighbouring page: direction 1 goes to the trip page, any other to Find.
void CRouteLauncher::CyclePage(WPARAM direction) {
    EndDialog(IDOK);
    if (direction == 1)
        PostToParent(WM_MAP_TRIP, 0);
    else
        PostToParent(WM_COMMAND, ID_MAP_FIND);
}

// Looks at pen messages before they reach the header's controls, so that the three of them act as
// one button.
BOOL CRouteLauncher::PreTranslateMessage(MSG *msg) {
    if (const int page = st_page_key(msg); page >= 0) {
        CyclePage(page);
        return TRUE;
    }
    if ((msg->message == WM_LBUTTONDOWN || msg->message == WM_LBUTTONUP) &&
        (msg->hwnd == m_hWnd || msg->hwnd == m_selection.GetSafeHwnd() ||
         msg->hwnd == m_caption.GetSafeHwnd() || msg->hwnd == m_icon.GetSafeHwnd())) {
        // The casts keep the sign: with the mouse captured, a point left of the window arrives as
        // 0xFFFB and must be read as -5.
        POINT p{static_cast<std::int16_t>(LOWORD(msg->lParam)),
                static_cast<std::int16_t>(HIWORD(msg->lParam))};
        ::ClientToScreen(msg->hwnd, &p);
        // The point was relative to the control that was hit; going through the screen makes it
        // relative to the dialog, as InHeader expects.
        ScreenToClient(&p);
        if (HeaderPen(msg->message, CPoint(p.x, p.y)))
            return TRUE;
    }
    return CSTFullScreenDialogLite::PreTranslateMessage(msg);
}

// Tests the three controls one by one, so a gap between them does not count. The right and bottom
// edges lie outside, as is usual for rectangles.
bool CRouteLauncher::InHeader(CPoint p) const {
    const CWnd *header[] = {&m_selection, &m_caption, &m_icon};
    for (const CWnd *c : header) {
        if (c->GetSafeHwnd() == nullptr || !c->IsWindowVisible())
            continue;
        RECT r{};
        c->GetWindowRect(&r);
        POINT tl{r.left, r.top}, br{r.right, r.bottom};
        ::ScreenToClient(m_hWnd, &tl);
        ::ScreenToClient(m_hWnd, &br);
        if (p.x >= tl.x && p.x < br.x && p.y >= tl.y && p.y < br.y)
            return true;
    }
    return false;
}

// Works like a button: pressing marks the header, and the command runs only if the pen is lifted
// inside it. Returns true when the message has been used up.
bool CRouteLauncher::HeaderPen(UINT msg, CPoint p) {
    if (msg == WM_LBUTTONDOWN) {
        if (!HeaderShown() || !InHeader(p))
            return false;
        m_header_pressed = 1;
        // With the capture the dialog also hears of a release outside its window; otherwise the
        // header could stay marked.
        SetCapture();
        RedrawHeader();
        return true;
    }
    // A release that did not start on the header belongs to someone else.
    if (m_header_pressed == 0)
        return false;
    // The mark and the capture go before the command runs, wherever the pen was lifted.
    m_header_pressed = 0;
    ::ReleaseCapture();
    RedrawHeader();
    if (InHeader(p))
        RunCommand(ROUTE_CMD_TO_SELECTION);
    return true;
}

void CRouteLauncher::RedrawHeader() {
    CWnd *header[] = {&m_selection, &m_caption, &m_icon};
    for (CWnd *c : header)
        if (c->GetSafeHwnd() != nullptr)
            c->Invalidate();
    Invalidate();
}

BOOL CRouteLauncher::OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    switch (msg) {
    // The position is checked against the present count, as the menu may have been rebuilt shorter
    // since the tap.
    case kChooseItem:
        // The icon list reports the tapped item's position.
        if (l >= 0 && l < m_item_count)
            RunCommand(m_items[l].data);
        *result = 0;
        return TRUE;
    case ST_WM_NEXT_PAGE:
        CyclePage(w);
        *result = 0;
        return TRUE;
    default:
        return CSTFullScreenDialogLite::OnMessageTable(msg, w, l, result);
    }
}

// The full-screen layout sizes the menu after it was made.
void CRouteLauncher::OnSize(UINT type, int cx, int cy) {
    CSTFullScreenDialogLite::OnSize(type, cx, cy);
    Layout();
}

void CRouteLauncher::OnPaint() {
    // Made before the test below, because it is what validates the window; returning without it
    // would bring the paint message back endlessly.
    CPaintDC dc(this);
    if (!HeaderShown())
        return;
    RECT client{};
    GetClientRect(&client);
    dc.FillSolidRect(&client, m_background);
    RECT sel{};
    m_selection.GetWindowRect(&sel);
    ScreenToClient(&sel);
    CPen pen(PS_SOLID, 2, m_text);
    CPen *old = dc.SelectObject(&pen);
    dc.MoveTo(client.left, sel.bottom + 1);
    dc.LineTo(client.right, sel.bottom + 1);
    // The pen is destroyed before the device context, so it must be selected out first.
    dc.SelectObject(old);
}

// Colours the header's three controls alike, highlighted while pressed, and leaves all others to
// the base. The returned brush fills the control's background and must outlive the call, which is
// why both brushes are members.
HBRUSH CRouteLauncher::OnCtlColor(CDC *dc, CWnd *wnd, UINT ctl_color) {
    const HWND h = wnd != nullptr ? wnd->GetSafeHwnd() : nullptr;
    if (h == nullptr || (h != m_selection.GetSafeHwnd() && h != m_caption.GetSafeHwnd() &&
                         h != m_icon.GetSafeHwnd()))
        return CSTFullScreenDialogLite::OnCtlColor(dc, wnd, ctl_color);
    dc->SetBkMode(TRANSPARENT);
    if (m_header_pressed) {
        dc->SetTextColor(GetSysColor(COLOR_HIGHLIGHTTEXT));
        dc->SetBkColor(GetSysColor(COLOR_HIGHLIGHT));
        return m_header_brush;
    }
    dc->SetTextColor(m_text);
    dc->SetBkColor(m_background);
    // Made at first use, after OnInitDialog has chosen the background colour, and then kept.
    if (m_background_brush.GetSafeHandle() == nullptr)
        m_background_brush.CreateSolidBrush(m_background);
    return m_background_brush;
}
