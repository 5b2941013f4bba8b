// The sun and moon screen and the hunting and fishing screen: astronomical predictions for a day
// and a place (the current position, a waypoint picked on the map or found). The sun and moon
// screen follows the clock, or animates through hours or days; the hunting and fishing screen
// rates a picked day and gives its best and good times. User-interface thread only.
#pragma once

#include "STFullScreen.h"

#include "CDP/CDP_BitmapField.h"
#include "CDP/CDP_EventSubject.h"
#include "CDP/CDP_SkyViewField.h"
#include "CDP/CDP_ValueField.h"
#include "UTL/utl.h"

#include <cstdint>

inline constexpr UINT SUN_MOON_TEMPLATE = 272;
inline constexpr UINT HUNT_FISH_TEMPLATE = 273;
inline constexpr UINT SUN_MOON_CMD_STOP = 32863;
inline constexpr UINT SUN_MOON_CMD_BY_HOUR = 32864;
inline constexpr UINT SUN_MOON_CMD_BY_DAY = 32865;
inline constexpr UINT SUN_MOON_TIMER = 19;
inline constexpr int SUN_MOON_DATE_BUTTON = 1427;
inline constexpr int SUN_MOON_PLACES = 1429;
inline constexpr int HUNT_FISH_DATE = 1431;
inline constexpr int HUNT_FISH_PLACES = 1433;

// A time of the astronomy for a time field: a local second of the shown day (local midnight of
// the day holding `shown`, UTC, added) made UTC; 0x7fffffff and 0xffffffff are none.
utl_time astro_screen_day_time(utl_time shown, std::uint32_t seconds);
// The same for a day given by its local start.
utl_time astro_screen_local_day_time(utl_time local_day_start, std::uint32_t seconds);
// The text id of a hunting and fishing rating.
std::uint16_t hunt_fish_rating_text(std::uint8_t rating);

// The place list both screens share: the current location, a chosen waypoint, a place picked on
// the map or found.
class CAstroPlace {
public:
    // Applies the choice of the selected row (the map picker or the find menu run over `owner`)
    // and fills the list again; the place to use.
    void Choose(CWnd *owner, int control);
    void Fill(CWnd *owner, int control) const;
    // The place shown: the current position while `here`.
    utl_pos_sc Position();
    bool Here() const { return m_here != 0; }
    std::uint16_t Waypoint() const { return m_waypoint; }

private:
    std::uint8_t m_here = 1;
    std::uint16_t m_waypoint = 0xFFFF;
    utl_pos_sc m_position{};
};

class CSunMoonDlg : public CSTFullScreenDialogLite, public CDP_EventObserver {
public:
    explicit CSunMoonDlg(CWnd *parent);
    ~CSunMoonDlg() override;

    BOOL OnInitDialog() override;
    void Notify(CDP_EventCode code, std::uintptr_t arg) override;

    utl_time ShownTime() const { return m_shown_time; }
    bool LiveTime() const { return m_live_time != 0; }
    std::int32_t AnimateStep() const { return m_animate_step; }
    HMENU AnimateMenu() const { return m_animate_menu; }
    CDP_TimeField &Sunrise() { return m_sunrise; }
    CDP_TimeField &Sunset() { return m_sunset; }
    CAstroPlace &Place() { return m_place; }

protected:
    BOOL OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) override;
    void OnTimer(UINT_PTR id) override;
    void OnPaint() override;

private:
    void Update();
    void SetChecks();
    void ChooseDate();

    CAstroPlace m_place;
    HMENU m_animate_menu = nullptr;
    UINT_PTR m_animate_timer = 0;
    std::int32_t m_animate_step = 0;
    CDP_MoonPhaseField m_moon;
    CDP_SkyViewField m_sky;
    CDP_TimeField m_moonrise;
    CDP_TimeField m_moonset;
    CDP_TimeField m_sunrise;
    CDP_TimeField m_sunset;
    CDP_TextField m_moonrise_label;
    CDP_TextField m_moonset_label;
    CDP_TextField m_sunrise_label;
    CDP_TextField m_sunset_label;
    CDP_ButtonField m_date_button;
    std::uint8_t m_live_time = 1;
    utl_time m_shown_time = 0;
};

class CHuntFishDlg : public CSTFullScreenDialogLite, public CDP_EventObserver {
public:
    explicit CHuntFishDlg(CWnd *parent);

    BOOL OnInitDialog() override;
    void Notify(CDP_EventCode, std::uintptr_t) override {}

    utl_time DayStart() const { return m_day_start; }
    const CDP_TextField &Rating() const { return m_rating; }
    CDP_TimeField &Time(int i) { return *m_times[i]; }
    // Takes the picker's date as the day and updates.
    void DateChanged();

protected:
    BOOL OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) override;
    BOOL OnNotify(WPARAM w, LPARAM l, LRESULT *result) override;
    void OnPaint() override;

private:
    void Update();

    CAstroPlace m_place;
    CDP_TextField m_prediction_label;
    CDP_TextField m_best_label;
    CDP_TextField m_good_label;
    CDP_TextField m_rating;
    CDP_TimeField m_time0, m_time1, m_time2, m_time3, m_time4, m_time5, m_time6, m_time7;
    CDP_TimeField *m_times[8];
    utl_time m_day_start = 0;
};
