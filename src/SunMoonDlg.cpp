/*
 * Drives two full-screen dialogs that show predictions for a place and a day. Both take the place
 * from a CAstroPlace, which fills a combo box and turns the selected row into coordinates, and
 * both send a change of place or date through their own Update, which recomputes the values and
 * pushes them into the fields. The sun and moon dialog holds one UTC time, moved by the clock, the
 * date dialog or the timer; the hunting and fishing dialog holds the local start of a day.
 * Controls must be subclassed in OnInitDialog before the first Update writes to the fields.
 */
#include "SunMoonDlg.h"

#include "InfoScreens.h"
#include "MapPicker.h"
#include "ScreenDlgs.h"

#include "ASTRO/astro.h"
#include "CDP/CDP_intf.h"
#include "CDP/cdp_utl_text_prj.h"
#include "DBM/dbm.h"
#include "PVT/pvt.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"

#include "commctrl/datetime.h"
#include "shell/aygshell.h"

#include <cstring>
#include <string>

namespace {

constexpr std::uint16_t kColours = 3585;
// Stands for "no such time": rise and set start from it in Update, and the conversions below
// return it unchanged in place of a real time.
constexpr utl_time kSunMoonNone = 0x7FFFFFFF;
constexpr utl_time kDay = 86400;
constexpr std::size_t kPlaceNameMax = 25;

// Rows of the place list by their item data.
enum : DWORD_PTR { kSunMoonCurrent = 0, kChosen = 1, kUseMap = 2, kUseFind = 3 };

void sun_moon_set_text(CDP_TextField &f, std::uint16_t id) {
    f.SetText(txt_get(id), 1, true);
}

// Goes by the row index that CB_ADDSTRING returns when it attaches the item data, so the data
// lands on the new row. The combo box keeps its own copy of the string, so the wide buffer from
// cdp_ansi_to_wide is freed right after the add.
void add_row(CWnd *owner, int control, const char *text, DWORD_PTR data) {
    WCHAR *w = cdp_ansi_to_wide(text);
    const LRESULT row =
        owner->SendDlgItemMessage(control, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(w));
    delete[] w;
    owner->SendDlgItemMessage(control, CB_SETITEMDATA, static_cast<WPARAM>(row),
                              static_cast<LPARAM>(data));
}

} // namespace

utl_time astro_screen_local_day_time(utl_time local_day_start, std::uint32_t seconds) {
    // Both markers must be caught before the addition, which would otherwise turn them into an
    // ordinary but false time.
    if (seconds == kSunMoonNone || seconds == 0xFFFFFFFFu)
        return kSunMoonNone;
    // With a day start of 172800 and 21600 seconds (06:00) the local time is 194400; in a zone one
    // hour ahead of UTC the result is 190800.
    const utl_time local = local_day_start + seconds;
    utl_time utc = local;
    utl_cnvt_run(UTL_CNVT_LOCAL, &utc, &local, UTL_TO_INTERNAL);
    return utc;
}

utl_time astro_screen_day_time(utl_time shown, std::uint32_t seconds) {
    utl_time local = shown;
    utl_cnvt_run(UTL_CNVT_LOCAL, &local, &shown, UTL_TO_DISPLAY);
    // The day is cut off in local time because UTC midnight can fall within another local day. A
    // local time of 200000 leaves a remainder of 27200, so the day starts at 172800.
    return astro_screen_local_day_time(local - local % kDay, seconds);
}

std::uint16_t hunt_fish_rating_text(std::uint8_t rating) {
    constexpr std::uint16_t kTexts[] = {663, 676, 625, 732};
    // The test keeps the index inside the four entries; a rating of 4 or more gets text 720.
    return rating < 4 ? kTexts[rating] : 720;
}

// ---------------------------------------------------------------------------------------------
// The place list

void CAstroPlace::Choose(CWnd *owner, int control) {
    const LRESULT row = owner->SendDlgItemMessage(control, CB_GETCURSEL, 0, 0);
    // The row's item data is read, not its position, because the map and find rows move down by
    // one when a chosen place is listed. With no row selected the message gives CB_ERR, which
    // matches no case.
    const auto data =
        static_cast<DWORD_PTR>(owner->SendDlgItemMessage(control, CB_GETITEMDATA, row, 0));
    switch (data) {
    case kSunMoonCurrent:
        // m_waypoint is kept, so Fill still lists the earlier place and the user can return to it.
        m_here = 1;
        break;
    case kChosen:
        // The waypoint is the one already held; its position is read again below.
        m_here = 0;
        break;
    case kUseMap: {
        m_here = 0;
        CMapPicker picker(owner, 0, 0, 0, 18);
        // The result replaces the earlier waypoint even when it is 0xFFFF, which the check after
        // the switch takes as no choice.
        m_waypoint = picker.DoModal();
        break;
    }
    case kUseFind:
        m_here = 0;
        // The owner is hidden while the find screens run and shown again whatever they return.
        owner->ShowWindow(SW_HIDE);
        m_waypoint = find_pick_place(owner);
        owner->ShowWindow(SW_SHOW);
        break;
    default:
        break;
    }
    if (m_waypoint == 0xFFFF)
        m_here = 1;
    // The coordinates are read once here and kept in m_position for later calls of Position. If
    // the read does not return 1, the screen falls back to the current position.
    if (!m_here && dbm_wpt_get(11, m_waypoint, &m_position) != 1)
        m_here = 1;
    // Rebuilds the rows so that the name and the selection match the outcome, for example moving
    // the selection off the map row. CB_SETCURSEL sends no CBN_SELCHANGE, so this does not lead
    // back into Choose.
    Fill(owner, control);
}

// Builds the rows as current position, chosen place if there is one, map, find. The selections by
// index 0 and 1 count on the rows staying in the order they are added.
void CAstroPlace::Fill(CWnd *owner, int control) const {
    owner->SendDlgItemMessage(control, CB_RESETCONTENT, 0, 0);
    add_row(owner, control, txt_get(639), kSunMoonCurrent);
    owner->SendDlgItemMessage(control, CB_SETCURSEL, 0, 0);
    if (m_waypoint != 0xFFFF) {
        // Starts at a value other than 1, so the stored name is used unless the read reports kind
        // 1, which gets a fixed text instead.
        std::uint8_t kind = 0xFF;
        dbm_wpt_get(6, m_waypoint, &kind);
        char name[32] = {};
        if (kind == 1)
            std::strncpy(name, txt_get(730), kPlaceNameMax);
        else
            dbm_wpt_get(10, m_waypoint, name);
        // strncpy writes no terminator when the text has 25 characters or more, and a stored name
        // may be longer than the list shows. A name of 30 characters is cut to its first 25.
        name[kPlaceNameMax] = '\0';
        add_row(owner, control, name, kChosen);
        if (!m_here)
            owner->SendDlgItemMessage(control, CB_SETCURSEL, 1, 0);
    }
    add_row(owner, control, txt_get(771), kUseMap);
    add_row(owner, control, txt_get(770), kUseFind);
}

utl_pos_sc CAstroPlace::Position() {
    // While the current position is in use, each call reads it afresh and overwrites m_position,
    // so the screen follows movement. Otherwise the coordinates saved by Choose are returned.
    if (m_here) {
        utl_pos_rad rad{};
        pvt_get_position(0, &rad);
        utl_cnvt_run(UTL_CNVT_POS, &m_position, &rad, UTL_TO_INTERNAL);
    }
    return m_position;
}

// ---------------------------------------------------------------------------------------------
// Sun and moon

CSunMoonDlg::CSunMoonDlg(CWnd *parent)
    : CSTFullScreenDialogLite(SUN_MOON_TEMPLATE, parent), m_moon(kColours),
      m_sky(kColours, CDP_SkyViewField::kSunMoon, false), m_moonrise(0, 6, 84, kColours),
      m_moonset(0, 6, 84, kColours), m_sunrise(0, 6, 84, kColours), m_sunset(0, 6, 84, kColours),
      m_moonrise_label("", 83, kColours, false), m_moonset_label("", 83, kColours, false),
      m_sunrise_label("", 83, kColours, false), m_sunset_label("", 83, kColours, false),
      m_date_button("", 84, kColours) {
    const std::uint16_t palette[5] = {1, 1, 1, 1, 1};
    m_sky.SetPaletteColors(palette);
    SetFullScreen(1);
    SetFullScreenFlags(ST_FS_SIPBUTTON, 0);
}

CSunMoonDlg::~CSunMoonDlg() {
    // The popup was attached with MF_POPUP, so destroying the outer menu destroys it too. The
    // handle is still null if the dialog was never initialised.
    if (m_animate_menu != nullptr)
        DestroyMenu(m_animate_menu);
}

BOOL CSunMoonDlg::OnInitDialog() {
    CSTFullScreenDialogLite::OnInitDialog();
    const std::pair<CDP_GFXField *, int> controls[] = {{&m_moon, 1426},
                                                       {&m_sky, 1417},
                                                       {&m_moonrise, 1423},
                                                       {&m_moonset, 1424},
                                                       {&m_sunrise, 1419},
                                                       {&m_sunset, 1421},
                                                       {&m_moonrise_label, 1422},
                                                       {&m_moonset_label, 1425},
                                                       {&m_sunrise_label, 1418},
                                                       {&m_sunset_label, 1420},
                                                       {&m_date_button, SUN_MOON_DATE_BUTTON}};
    for (const auto &[field, id] : controls) {
        if (!field->SubclassDlgItem(static_cast<UINT>(id), this))
            tsk_assert_fail(__FILE__, __LINE__);
        field->SetBorderStyle(0);
    }
    info_empty_command_bar(m_hWnd);
    m_animate_menu = CreateMenu();
    HMENU popup = CreatePopupMenu();
    if (m_animate_menu == nullptr || popup == nullptr)
        tsk_assert_fail(__FILE__, __LINE__);
    cdp_append_menu_id(popup, SUN_MOON_CMD_STOP, 757, MF_STRING);
    cdp_append_menu_id(popup, SUN_MOON_CMD_BY_HOUR, 615, MF_STRING);
    cdp_append_menu_id(popup, SUN_MOON_CMD_BY_DAY, 614, MF_STRING);
    // AppendMenuW copies the label, so the buffer can be freed at once. From here the popup
    // belongs to m_animate_menu.
    WCHAR *label = cdp_ansi_to_wide(txt_get(264));
    AppendMenuW(m_animate_menu, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), label);
    delete[] label;
    info_insert_menu_button(CommandBarWindow(), popup);
    // Needs the popup attached already, since SetChecks finds it as the first submenu of
    // m_animate_menu.
    SetChecks();
    // The timer ticks each second even when nothing is animated, because the tick is also what
    // moves the live clock forward.
    m_animate_timer = SetTimer(SUN_MOON_TIMER, 1000, nullptr);
    m_place.Fill(this, SUN_MOON_PLACES);
    Update();
    return TRUE;
}

void CSunMoonDlg::SetChecks() {
    const HMENU popup = GetSubMenu(m_animate_menu, 0);
    const std::pair<UINT, std::int32_t> items[] = {
        {SUN_MOON_CMD_STOP, 0}, {SUN_MOON_CMD_BY_HOUR, 3600}, {SUN_MOON_CMD_BY_DAY, 86400}};
    // The step takes the values 0, 3600 or 86400, so one item gets the check mark and the other
    // two lose theirs.
    for (const auto &[id, step] : items)
        CheckMenuItem(popup, id, MF_BYCOMMAND | (m_animate_step == step ? MF_CHECKED : 0));
}

BOOL CSunMoonDlg::OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) {
    if (code == CN_COMMAND && id >= SUN_MOON_CMD_STOP && id <= SUN_MOON_CMD_BY_DAY) {
        // A non-null info means that the framework is asking whether the command has a handler.
        // Returning TRUE without acting answers that, and the work is done when info is null.
        if (info == nullptr) {
            if (id == SUN_MOON_CMD_STOP) {
                // Stopping leaves m_live_time alone, so after an animation the screen stays at the
                // time it reached.
                m_animate_step = 0;
            } else {
                // Live time must be off, or Update would replace the stepped time with the clock
                // on the next tick.
                m_live_time = 0;
                m_animate_step = id == SUN_MOON_CMD_BY_HOUR ? 3600 : 86400;
            }
            SetChecks();
        }
        return TRUE;
    }
    if (code == CN_COMMAND && id == SUN_MOON_DATE_BUTTON) {
        if (info == nullptr)
            ChooseDate();
        return TRUE;
    }
    if (code == CBN_SELCHANGE && id == SUN_MOON_PLACES) {
        if (info == nullptr) {
            m_place.Choose(this, SUN_MOON_PLACES);
            Update();
        }
        return TRUE;
    }
    return CSTFullScreenDialogLite::OnCommandTable(id, code, extra, info);
}

void CSunMoonDlg::ChooseDate() {
    // Turned off before the dialog opens because timer ticks still arrive during a modal dialog.
    // After a cancel it stays off and the shown time stands still.
    m_live_time = 0;
    CDateTimeDlg dlg(this);
    dlg.SetTime(m_shown_time);
    if (dlg.DoModal() == IDOK) {
        m_shown_time = dlg.GetTime();
        utl_time now = 0;
        utl_get_gps_time(&now);
        // The difference is taken in 64 bits so that it can be negative. A pick 100 seconds before
        // now gives -100 and returns to live time; one exactly 120 seconds away stays fixed.
        const std::int64_t apart = static_cast<std::int64_t>(m_shown_time) - now;
        if (apart > -120 && apart < 120)
            m_live_time = 1;
    }
    Update();
}

void CSunMoonDlg::OnTimer(UINT_PTR id) {
    if (id == SUN_MOON_TIMER) {
        // With a step of 3600 the shown time gains an hour each second, so 24 ticks cover a day. A
        // step of 0 adds nothing, and Update then reads the clock if live time is on.
        m_shown_time += static_cast<utl_time>(m_animate_step);
        Update();
    }
    CSTFullScreenDialogLite::OnTimer(id);
}

void CSunMoonDlg::Notify(CDP_EventCode code, std::uintptr_t) {
    if (code == CDP_EVT_NEW_FIX)
        Update();
}

void CSunMoonDlg::Update() {
    // A fix can be notified while the dialog has no window, and then there are no controls to
    // write to.
    if (m_hWnd == nullptr)
        return;
    // Must come first, since the calculations below all use m_shown_time.
    if (m_live_time)
        utl_get_gps_time(&m_shown_time);
    const utl_pos_sc at = m_place.Position();
    std::uint32_t rise = kSunMoonNone, set = kSunMoonNone;
    astro_sun_rise_set(&at, m_shown_time, &rise, &set);
    // The sun's results are seconds within the local day and still need the day start added.
    m_sunrise.SetTime(astro_screen_day_time(m_shown_time, rise));
    m_sunset.SetTime(astro_screen_day_time(m_shown_time, set));
    utl_time moonrise = ASTRO_NO_TIME, moonset = ASTRO_NO_TIME;
    astro_moon_rise_set(&at, m_shown_time, &moonrise, &moonset);
    // The moon's results are used as full times without adding a day; only their own "none" marker
    // has to be changed into the one used for the time fields.
    m_moonrise.SetTime(moonrise == ASTRO_NO_TIME ? kSunMoonNone : moonrise);
    m_moonset.SetTime(moonset == ASTRO_NO_TIME ? kSunMoonNone : moonset);
    m_moon.SetTime(m_shown_time);
    m_sky.SetTime(m_shown_time);
    m_sky.SetPosition(&at);
    char text[64] = {};
    cdp_txt_date_time(m_shown_time, 12, 84, text, sizeof text);
    m_date_button.SetText(text);
    sun_moon_set_text(m_moonrise_label, 707);
    sun_moon_set_text(m_moonset_label, 708);
    sun_moon_set_text(m_sunrise_label, 758);
    sun_moon_set_text(m_sunset_label, 759);
}

void CSunMoonDlg::OnPaint() {
    // Constructing CPaintDC marks the window as painted; without it WM_PAINT would keep coming.
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    dc.FillSolidRect(&client, RGB(255, 255, 255));
}

// ---------------------------------------------------------------------------------------------
// Hunting and fishing

CHuntFishDlg::CHuntFishDlg(CWnd *parent)
    : CSTFullScreenDialogLite(HUNT_FISH_TEMPLATE, parent),
      m_prediction_label("", 19, kColours, false), m_best_label("", 19, kColours, false),
      m_good_label("", 19, kColours, false), m_rating("", 21, kColours, false),
      m_time0(kSunMoonNone, 6, 21, kColours), m_time1(kSunMoonNone, 6, 21, kColours),
      m_time2(kSunMoonNone, 6, 21, kColours), m_time3(kSunMoonNone, 6, 21, kColours),
      m_time4(kSunMoonNone, 6, 21, kColours), m_time5(kSunMoonNone, 6, 21, kColours),
      m_time6(kSunMoonNone, 6, 21, kColours),
      m_time7(kSunMoonNone, 6, 21, kColours), m_times{&m_time0, &m_time1, &m_time2, &m_time3,
                                                      &m_time4, &m_time5, &m_time6, &m_time7} {}

BOOL CHuntFishDlg::OnInitDialog() {
    CSTFullScreenDialogLite::OnInitDialog();
    const std::pair<CDP_GFXField *, int> controls[] = {{&m_prediction_label, 1434},
                                                       {&m_best_label, 1436},
                                                       {&m_good_label, 1438},
                                                       {&m_rating, 1435},
                                                       {&m_time0, 1437},
                                                       {&m_time1, 1441},
                                                       {&m_time2, 1442},
                                                       {&m_time3, 1443},
                                                       {&m_time4, 1444},
                                                       {&m_time5, 1445},
                                                       {&m_time6, 1446},
                                                       {&m_time7, 1447}};
    for (const auto &[field, id] : controls) {
        if (!field->SubclassDlgItem(static_cast<UINT>(id), this))
            tsk_assert_fail(__FILE__, __LINE__);
        field->SetBorderStyle(0);
    }
    m_place.Fill(this, HUNT_FISH_PLACES);
    // The years the program's time conversions hold.
    date_time_limit_picker(this, HUNT_FISH_DATE);
    utl_time now = 0;
    utl_get_gps_time(&now);
    // The date is taken from local time, since near midnight the UTC date can be a day off: 23:30
    // in a zone one hour behind UTC is already 00:30 tomorrow in UTC.
    utl_time local = now;
    utl_cnvt_run(UTL_CNVT_LOCAL, &local, &now, UTL_TO_DISPLAY);
    utl_date date{};
    utl_cnvt_run(UTL_CNVT_DATE, &date, &local, UTL_TO_DISPLAY);
    SYSTEMTIME st{};
    st.wYear = date.year;
    st.wMonth = date.month;
    st.wDay = date.day;
    SendDlgItemMessage(HUNT_FISH_DATE, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&st));
    // Reads the date back from the picker, so the picker must be set before this call. It also
    // makes the first Update.
    DateChanged();
    return TRUE;
}

void CHuntFishDlg::DateChanged() {
    SYSTEMTIME st{};
    SendDlgItemMessage(HUNT_FISH_DATE, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&st));
    const utl_date date{static_cast<std::uint8_t>(st.wMonth), static_cast<std::uint8_t>(st.wDay),
                        st.wYear};
    utl_time seconds = 0;
    utl_cnvt_run(UTL_CNVT_DATE, &seconds, &date, UTL_TO_INTERNAL);
    // Cuts the result to the start of the day. The picked date is already local, so m_day_start
    // stays in local time and is not converted to UTC here.
    m_day_start = seconds - seconds % kDay;
    Update();
}

BOOL CHuntFishDlg::OnNotify(WPARAM w, LPARAM l, LRESULT *result) {
    const auto *hdr = reinterpret_cast<const NMHDR *>(l);
    if (hdr != nullptr && hdr->idFrom == HUNT_FISH_DATE && hdr->code == DTN_DATETIMECHANGE) {
        // Each change in the picker recomputes the screen at once; there is no separate
        // confirmation.
        DateChanged();
        *result = 0;
        return TRUE;
    }
    return CSTFullScreenDialogLite::OnNotify(w, l, result);
}

BOOL CHuntFishDlg::OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) {
    if (code == CBN_SELCHANGE && id == HUNT_FISH_PLACES) {
        if (info == nullptr) {
            m_place.Choose(this, HUNT_FISH_PLACES);
            Update();
        }
        return TRUE;
    }
    return CSTFullScreenDialogLite::OnCommandTable(id, code, extra, info);
}

void CHuntFishDlg::Update() {
    if (m_hWnd == nullptr)
        return;
    const utl_pos_sc at = m_place.Position();
    // The rating depends on the day alone, while the times below also depend on the place.
    m_rating.SetText(txt_get(hunt_fish_rating_text(utl_hunt_fish_rating(m_day_start))), 1, true);
    std::uint32_t times[8];
    utl_hunt_fish_times(&at, m_day_start, times);
    // times[i] belongs to the field m_times[i], so the array order fixes which control shows which
    // time. The variant for a local day start is used because m_day_start must not be shifted to
    // local time twice.
    for (int i = 0; i < 8; ++i)
        m_times[i]->SetTime(astro_screen_local_day_time(m_day_start, times[i]));
    sun_moon_set_text(m_prediction_label, 733);
    sun_moon_set_text(m_best_label, 626);
    sun_moon_set_text(m_good_label, 677);
}

void CHuntFishDlg::OnPaint() {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    dc.FillSolidRect(&client, RGB(255, 255, 255));
}
