// The GPS information screen and the trip computer: what they show of a fix and of the trip in
// day and night colours, the receiver button's label and what it switches, when a new starting
// place may be given, the resets with their questions, and where page cycling leads from each;
// the waypoint screen's coordinates and elevations, its names and every way it ends; the sun and
// moon screen's times, animation and places, and the hunting and fishing screen's day; the track
// screens' fill, saved tracks, span lists and details.

#include "GPSInfoDlg.h"
#include "MapPicker.h"
#include "MapView.h"
#include "ScreenDlgs.h"
#include "SunMoonDlg.h"
#include "Tessel.h"
#include "TracksDlg.h"
#include "TripComputerDlg.h"
#include "WaypointDlg.h"

#include "CDP/CDP_EventSubject.h"
#include "CDP/CDP_Settings.h"
#include "CDP/CDP_TextField.h"
#include "CDP/CDP_intf.h"
#include "CDP/cdp_utl_text.h"
#include "CDP/cdp_utl_text_prj.h"
#include "DBM/dbm.h"
#include "FIL/fil.h"
#include "FNT/fnt.h"
#include "GFX/gfx.h"
#include "MDB/mdb.h"
#include "MPM/mpm.h"
#include "MPM/mpm_int.h"
#include "NAV/mmp_main.h"
#include "NAV/nav_stub.h"
#include "NVM/nvm.h"
#include "PVT/pvt.h"
#include "SYS/sys.h"
#include "TRK/trk.h"
#include "TXT/txt.h"
#include "UDB/udb.h"
#include "UTL/utl.h"
#include "WCE/wce.h"

#include "ASTRO/astro.h"
#include "commctrl/commctrl.h"
#include "commctrl/datetime.h"
#include "shell/aygshell.h"
#include "support/engine/engine.h"
#include "support/featureattrs/feature_attrs.h"
#include "support/golden.h"
#include "support/receiver/fix_standin.h"
#include "support/scene/numbered_street.h"
#include "support/settings/settings.h"
#include "support/standin/navigation.h"
#include "support/standin/user_data.h"
#include "support/tagfile/tagfile.h"
#include "support/ui/ui.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace sd = tessel::test::standin;
namespace tf = tessel::test::tagfile;
using tessel::test::Ui;
using tessel::test::wait_until;

// Drives the GPS, trip, waypoint, sun and moon, hunting and track screens as a user would, and
// checks what they show, store and return. The fixtures build on InfoScreens, which starts the map
// manager and a Host window that records posted commands. Windows are made, used and destroyed
// inside ui_.call, on the UI thread; ui_.run leaves a modal screen open there while the test goes
// on, and ui_.settle lets it catch up before results are read. The plain TEST cases check the
// rules behind the screens without opening one.
constexpr utl_pos_sc kHome = {477218588, -1193046471}; // 40 N 100 W
// Radians in one degree. The receiver's angles are in radians, so the satellites and the track
// below are written in degrees and multiplied by this.
constexpr float kDeg = std::numbers::pi_v<float> / 180.0f;
// What a field holds when its measurement is missing. The tests compare it with EXPECT_EQ, so it
// has to be this exact float and not just some huge number.
constexpr float kMissing = 9.9e24f;

// The main window: it hands posted events to the observers and records the commands posted to
// it (the screens post their follow-up requests to the window that opened them).
class Host : public CWnd {
public:
    // Registers the new window as the main window, which is where cdp_post_event's messages
    // arrive. A window belongs to the thread that creates it, so a Host has to be made and
    // destroyed on the UI thread.
    Host() {
        CreateEx(0, AfxRegisterWndClass(0), u"host", WS_POPUP | WS_VISIBLE, 0, 0, 240, 320, nullptr,
                 nullptr);
        cdp_set_main_wnd(m_hWnd);
    }
    // Unregisters the window before destroying it, so that no event can be posted to a handle that
    // is already gone.
    ~Host() override {
        cdp_set_main_wnd(nullptr);
        DestroyWindow();
    }
    // Message WM_APP + 6 carries an event code in w and its argument in l; it is broadcast to the
    // observers and goes no further. A WM_COMMAND is noted and then still handled by CWnd. LOWORD
    // keeps the command id and drops the notification code in the high word.
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        if (msg == WM_APP + 6) {
            CDP_EventSubject::Get()->Broadcast(static_cast<CDP_EventCode>(w),
                                               static_cast<std::uintptr_t>(l));
            return 0;
        }
        if (msg == WM_COMMAND)
            commands.push_back(LOWORD(w));
        return CWnd::WindowProc(msg, w, l);
    }
    // Command ids in order of arrival. WindowProc fills it on the UI thread, so tests clear and
    // read it inside ui_.call.
    std::vector<UINT> commands;
};

// Builds one satellite record. The strength is stored in hundredths, so 40 becomes 4000; in 16
// bits that leaves room for strengths up to 655. Azimuth and elevation come in degrees and are
// stored in radians.
pvt_sat_rec sat(std::uint8_t id, int strength, float az_deg, float el_deg, std::uint8_t status) {
    return {id, status, static_cast<std::uint16_t>(strength * 100), az_deg * kDeg, el_deg * kDeg};
}

// A 3-D fix driving north-east with eight satellites in view.
tessel::test::ReceiverFix driving() {
    tessel::test::ReceiverFix f;
    f.fix_type = 4;
    f.pos_valid = true;
    f.pos = {0.6981317, -1.7453293}; // 40 N 100 W
    f.alt_valid = true;
    f.alt = 251.5f;
    f.speed_valid = true;
    f.speed = 13.4112f; // 30 mph
    f.epe = 4.5f;
    f.track_valid = true;
    f.track = 45 * kDeg;
    // The eight satellites cover statuses 0 to 3 and elevations from 5 to 85 degrees, so the sky
    // view's golden shows each status at least once.
    f.sats = {sat(17, 40, 45, 30, 1),  sat(3, 50, 180, 60, 3),  sat(22, 29, 270, 10, 0),
              sat(9, 45, 300, 75, 0),  sat(31, 55, 120, 20, 1), sat(6, 35, 10, 5, 2),
              sat(12, 42, 220, 40, 1), sat(28, 30, 90, 85, 3)};
    return f;
}

// Gives a program text as the wide string a message box or menu shows. The converted buffer
// belongs to the caller and came from new[], so it is copied into the string and then freed with
// delete[].
std::u16string wide(std::uint16_t text) {
    WCHAR *w = cdp_ansi_to_wide(txt_get(text));
    std::u16string s(w);
    delete[] w;
    return s;
}

// Reads the item's state by command id, not by position. An id that the menu does not hold makes
// the query fail and so reads as unchecked.
bool checked(HMENU menu, UINT id) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STATE;
    return GetMenuItemInfoW(menu, id, FALSE, &info) && (info.fState & MF_CHECKED) != 0;
}

// Joins the button labels with a bar after each one, so buttons A and B give "A|B|" and one
// comparison checks texts, order and number together. Narrowing to char keeps plain ASCII labels
// intact.
std::string bar_texts(HWND bar) {
    std::string out;
    for (const shell::BarButton &b : shell::menu_bar_buttons(bar)) {
        for (char16_t c : b.text)
            out += static_cast<char>(c);
        out += '|';
    }
    return out;
}

class InfoScreens : public ::testing::Test {
protected:
    // Settings and graphics come up before the map manager, and a vehicle position is set before
    // the pages are asked to draw. The host window is made last, once the map manager is ready.
    void SetUp() override {
        sys_set_init();
        settings_ = std::make_unique<tessel::test::Settings>();
        gfx_init();
        fnt_init();
        cdp_font_table_init();
        app_register_resources();
        InitCommonControls();
        mpm_init();
        mpm_start();
        nav_.set_fix(sd::off_road(kHome, 0.0));
        mpm_event(6, MPM_PAGE_ALL, nullptr);
        // Waits for the map manager to finish its first work, so that a test starts from a map at
        // rest and its screenshots do not depend on how far a render had got.
        ASSERT_TRUE(wait_until([] { return mpm_main_ready() && mpm_main_idle(); }));
        sys_gps_mode_set(SYS_GPS_ON);
        // The receiver on the card unless a test says otherwise.
        port_ = pvt_get_port();
        // The GPS button's label and action depend on the port: the card receiver is enabled and
        // disabled, another port is connected and disconnected. TearDown puts back the port kept
        // in port_.
        pvt_set_port(PVT_PORT_CARD);
        // The host is created on the UI thread because the screens opened there take it as their
        // parent, and app_ needs it as its main window.
        ui_.call([this] {
            host_ = std::make_unique<Host>();
            app_.m_pMainWnd = host_.get();
        });
    }
    // Puts back the process-wide state that a test may have changed: the scripted answer, day
    // colours, the port and the GPS mode. The host goes on the UI thread, and the map manager
    // stops before the graphics it draws with are shut down.
    void TearDown() override {
        ui_.settle();
        gwe::set_message_box_answer(0);
        std::uint8_t day = 0;
        mpm_set(MPM_SET_COLOR_MODE, 0, &day);
        pvt_set_port(port_);
        sys_gps_mode_set(SYS_GPS_ON);
        ui_.call([this] {
            app_.m_pMainWnd = nullptr;
            host_.reset();
        });
        mpm_stop();
        cdp_alert_reset();
        gfx_term();
        settings_.reset();
    }
    // 0 stands for day and 1 for night. The screens take their colours from this mode, so tests
    // set it before opening one.
    void set_colour_mode(std::uint8_t mode) { mpm_set(MPM_SET_COLOR_MODE, 0, &mode); }
    // Runs the screen made on the UI thread modally; the test goes on while it is open.
    template <class D> std::unique_ptr<D> open(INT_PTR *result) {
        // The caller's result is written when DoModal returns, which is after this function has
        // returned, so the variable must outlive the screen. The queued lambda refers to the local
        // dlg; settle lets the modal loop start, and so read the pointer, before dlg is handed to
        // the caller.
        std::unique_ptr<D> dlg;
        ui_.call([&] { dlg = std::make_unique<D>(host_.get()); });
        ui_.run([&dlg, result] { *result = dlg->DoModal(); });
        ui_.settle();
        return dlg;
    }
    // The screen without the task bar above it.
    host::Image screen() { return golden::crop(ui_.screen(), 0, ST_BAR_HEIGHT, 240, 320); }
    // The screen's command bar: the shell's bar that the dialog owns.
    HWND bar_of(CWnd *dlg) {
        // The command bar is a top-level window owned by the dialog and not its child, so it is
        // found by walking all top-level windows for one with this owner and the class
        // menu_worker. The pair travels through the callback's LPARAM: the owner goes in, the bar
        // comes out, or null if there is none.
        std::pair<HWND, HWND> found{nullptr, nullptr};
        ui_.call([&] {
            found.first = dlg->m_hWnd;
            EnumWindows(
                [](HWND w, LPARAM l) -> BOOL {
                    auto *f = reinterpret_cast<std::pair<HWND, HWND> *>(l);
                    WCHAR cls[32] = {};
                    GetClassNameW(w, cls, 32);
                    if (::GetWindow(w, GW_OWNER) != f->first ||
                        std::u16string_view(cls) != u"menu_worker")
                        return TRUE;
                    f->second = w;
                    return FALSE;
                },
                reinterpret_cast<LPARAM>(&found));
        });
        return found.second;
    }

    // Members are destroyed in reverse order of declaration, so with ui_ first the UI outlives
    // everything else in the fixture.
    Ui ui_;
    sd::Navigation nav_;
    std::unique_ptr<tessel::test::Settings> settings_;
    tessel::test::EngineStart engine_;
    tessel::test::FixStandin fix_;
    CWinApp app_;
    std::unique_ptr<Host> host_;
    std::uint8_t port_ = 0;
};

// ---------------------------------------------------------------------------------------------
// GPS information

TEST(GpsInfoRules, ButtonLabelFollowsThePortTheModeAndTheLink) {
    // With the card receiver the mode alone decides: links 2 and 0 both give 142. On another port
    // with the GPS on, link 2 offers to disconnect, while 0 and 1 offer to cancel an attempt still
    // under way. A mode of 1 gets the same label as off: 174 for the card, 103 for another port.
    const struct Case {
        std::uint8_t port, mode, link;
        std::uint16_t text;
    } cases[] = {
        {PVT_PORT_CARD, SYS_GPS_ON, 2, 142}, // "Disable GPS"
        {PVT_PORT_CARD, SYS_GPS_ON, 0, 142},
        {PVT_PORT_CARD, SYS_GPS_OFF, 2, 174}, // "Enable GPS"
        {PVT_PORT_CARD, 1, 0, 174},
        {3, SYS_GPS_ON, 2, 146}, // "Disconnect from GPS"
        {3, SYS_GPS_ON, 1, 81},  // "Cancel"
        {3, SYS_GPS_ON, 0, 81},
        {3, SYS_GPS_OFF, 2, 103}, // "Connect to GPS"
        {0, 1, 0, 103},
    };
    for (const Case &c : cases)
        EXPECT_EQ(gps_info_button_text(c.port, c.mode, c.link), c.text)
            << int(c.port) << " " << int(c.mode) << " " << int(c.link);
}

TEST(GpsInfoRules, NewLocationOnlyWithoutAUsableFixOrWithTheGpsOff) {
    // With the GPS on, a new place may be given when the link is 2 and the fix is below 2: fix 1
    // passes, 2 and 4 do not. Link 1 refuses even without a fix. With the GPS off, even a fix of 4
    // does not stand in the way.
    const struct Case {
        std::uint8_t mode, link;
        std::uint16_t fix;
        bool allowed;
    } cases[] = {
        {SYS_GPS_ON, 2, 0, true},  {SYS_GPS_ON, 2, 1, true},  {SYS_GPS_ON, 2, 2, false},
        {SYS_GPS_ON, 2, 4, false}, {SYS_GPS_ON, 1, 0, false}, {SYS_GPS_OFF, 2, 4, true},
        {SYS_GPS_OFF, 0, 0, true}, {1, 1, 0, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(gps_info_new_location_allowed(c.mode, c.link, c.fix), c.allowed)
            << int(c.mode) << " " << int(c.link) << " " << c.fix;
}

TEST_F(InfoScreens, GpsInfoShowsTheFixByDayAndByNight) {
    fix_.set(driving());
    // Each pass sets the colour mode first and opens a new screen after it, then closes and
    // destroys that screen, so nothing of the day pass is left in the night picture.
    for (const std::uint8_t night : {0, 1}) {
        SCOPED_TRACE(int(night));
        set_colour_mode(night);
        INT_PTR result = 0;
        auto dlg = open<CGPSInfoDlg>(&result);
        ui_.call([&] {
            EXPECT_EQ(dlg->GetBackgroundColor(), night ? RGB(0, 0, 0) : RGB(255, 255, 255));
            EXPECT_FLOAT_EQ(dlg->Elevation().GetValue(), 251.5f);
            EXPECT_FLOAT_EQ(dlg->Speed().GetValue(), 13.4112f);
            EXPECT_FLOAT_EQ(dlg->Accuracy().GetValue(), 4.5f);
        });
        EXPECT_GOLDEN(night ? "info_gps_night" : "info_gps_day", screen());
        // Posted and not sent, so that the dialog's own modal loop handles the command after this
        // call has returned. The result is valid once settle has let DoModal come back.
        ui_.call([&] { dlg->PostMessage(WM_COMMAND, IDOK); });
        ui_.settle();
        EXPECT_EQ(result, IDOK);
        ui_.call([&] { dlg.reset(); });
    }
}

TEST_F(InfoScreens, GpsInfoShowsMissingValuesAndFollowsNewFixes) {
    // Three ways for a value to be missing: the elevation has its valid flag off although 251.5 is
    // still in the record, the speed is not a number and the accuracy is infinite. The speed's
    // flag stays on, so the value itself must be checked.
    tessel::test::ReceiverFix f = driving();
    f.alt_valid = false;
    f.speed = std::nanf("");
    f.epe = std::numeric_limits<float>::infinity();
    fix_.set(f);
    INT_PTR result = 0;
    auto dlg = open<CGPSInfoDlg>(&result);
    ui_.call([&] {
        EXPECT_EQ(dlg->Elevation().GetValue(), kMissing);
        EXPECT_EQ(dlg->Speed().GetValue(), kMissing);
        EXPECT_EQ(dlg->Accuracy().GetValue(), kMissing);
    });
    // A new fix brings the values.
    fix_.set(driving());
    // The event passes through Host's WindowProc to the observers, the open dialog among them.
    // Without settle the checks could run before the message has been handled.
    cdp_post_event(CDP_EVT_NEW_FIX, 0);
    ui_.settle();
    ui_.call([&] {
        EXPECT_FLOAT_EQ(dlg->Elevation().GetValue(), 251.5f);
        EXPECT_FLOAT_EQ(dlg->Speed().GetValue(), 13.4112f);
        dlg->PostMessage(WM_COMMAND, IDOK);
    });
    ui_.settle();
    ui_.call([&] { dlg.reset(); });
}

TEST_F(InfoScreens, GpsInfoButtonSwitchesTheCardReceiverOffAndOn) {
    fix_.set(driving());
    INT_PTR result = 0;
    auto dlg = open<CGPSInfoDlg>(&result);
    // The bar is looked up once and stays valid while the dialog is open; its labels are read
    // again after every switch.
    const HWND bar = bar_of(dlg.get());
    ASSERT_NE(bar, nullptr);
    ui_.call(
        [&] { EXPECT_EQ(bar_texts(bar), std::string(txt_get(264)) + "|" + txt_get(142) + "|"); });
    // The fixture starts with the receiver on, so the first press must switch it off and the
    // second on again. The label names what the next press would do: "Enable GPS" (174) once off,
    // "Disable GPS" (142) once on.
    for (const std::uint8_t mode : {SYS_GPS_OFF, SYS_GPS_ON}) {
        ui_.call([&] { dlg->SendMessage(WM_COMMAND, GPS_INFO_CMD_GPS); });
        ui_.settle();
        EXPECT_EQ(sys_gps_mode_get(), mode);
        ui_.call([&] {
            EXPECT_EQ(bar_texts(bar), std::string(txt_get(264)) + "|" +
                                          txt_get(mode == SYS_GPS_OFF ? 174 : 142) + "|");
        });
    }
    // The sky view's orientation is a setting that the menu checks.
    ui_.call([&] {
        // SendMessage returns after the dialog has handled the command, so the setting can be
        // checked on the next line. The flag is true for north up and false for track up, and the
        // two menu checks must exclude each other.
        dlg->SendMessage(WM_COMMAND, GPS_INFO_CMD_TRACK_UP);
        EXPECT_FALSE(cdp_get_skyview_flag());
        const HMENU sub = GetSubMenu(dlg->GetMenu(), 0);
        EXPECT_TRUE(checked(sub, GPS_INFO_CMD_TRACK_UP));
        EXPECT_FALSE(checked(sub, GPS_INFO_CMD_NORTH_UP));
        dlg->SendMessage(WM_COMMAND, GPS_INFO_CMD_NORTH_UP);
        EXPECT_TRUE(cdp_get_skyview_flag());
        dlg->PostMessage(WM_COMMAND, IDOK);
    });
    ui_.settle();
    ui_.call([&] { dlg.reset(); });
}

TEST_F(InfoScreens, GpsInfoRefusesANewLocationWithAFix) {
    fix_.set(driving());
    // The record of message boxes outlasts a test, so it is emptied before boxes are counted. The
    // scripted answer has to be in place before the box opens, as nobody else is there to answer
    // it.
    gwe::clear_message_boxes();
    gwe::set_message_box_answer(IDOK);
    INT_PTR result = 0;
    auto dlg = open<CGPSInfoDlg>(&result);
    ui_.call([&] { dlg->SendMessage(WM_COMMAND, GPS_INFO_CMD_NEW_LOCATION); });
    ui_.settle();
    const auto boxes = gwe::message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, wide(405));
    ui_.call([&] { dlg->PostMessage(WM_COMMAND, IDOK); });
    ui_.settle();
    ui_.call([&] { dlg.reset(); });
}

TEST_F(InfoScreens, CyclingFromEachScreen) {
    // From the GPS screen direction 1 leads on to Find and direction 0 back to the map with
    // nothing posted; either way the screen ends with IDOK. The trip computer ends with IDCANCEL,
    // and its direction 0 asks the host for the routes bar.
    const struct Case {
        bool trip;
        WPARAM direction;
        std::vector<UINT> posted;
        INT_PTR result;
    } cases[] = {
        {false, 1, {GPS_INFO_CMD_FIND}, IDOK},
        {false, 0, {}, IDOK},
        {true, 0, {ID_MAP_ROUTES_BAR}, IDCANCEL},
        {true, 1, {}, IDCANCEL}, // no road route: back to the map
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.trip ? "trip " : "gps ") + std::to_string(c.direction));
        ui_.call([&] { host_->commands.clear(); });
        INT_PTR result = 0;
        // Held by the common base class, so that both screens go through the same steps below; the
        // page message is handled in the derived dialogs.
        std::unique_ptr<CSTFullScreenDialogLite> dlg;
        if (c.trip)
            dlg = open<CTripComputerDlg>(&result);
        else
            dlg = open<CGPSInfoDlg>(&result);
        // An answer of 1 means that the screen took the page change. What it posted to the host is
        // checked after settle, when the host has received it.
        ui_.call([&] { EXPECT_EQ(dlg->SendMessage(ST_WM_NEXT_PAGE, c.direction), 1); });
        ui_.settle();
        EXPECT_TRUE(ui_.finished());
        EXPECT_EQ(result, c.result);
        ui_.call([&] {
            EXPECT_EQ(host_->commands, c.posted);
            dlg.reset();
        });
    }
}

// ---------------------------------------------------------------------------------------------
// Trip computer

class TripComputer : public InfoScreens {
protected:
    // The base fixture comes first, since the trip is written to storage that belongs to the
    // settings and engine it sets up.
    void SetUp() override {
        InfoScreens::SetUp();
        udb_trk_init();
        start_trip();
    }
    // The track log starts over a stored trip of 12.5 km on the odometer and 5 km of trip in 10
    // minutes moving and 2 stopped.
    void start_trip() {
        // The log is stopped before its stored trip is replaced and started again afterwards, so
        // that trk_init takes up the new figures and a running log cannot write its own over them.
        trk_stop();
        const std::string trip = tf::trip(12500.0f, 5000.0f, 0.22352363f, 600.0f, 120.0f);
        nvm_chunk_ref ref = nullptr;
        nvm_get(TRK_TRIP_TAG, &ref);
        nvm_write(TRK_TRIP_TAG, trip.data(), static_cast<std::uint32_t>(trip.size()), &ref);
        trk_init();
    }
    // The track log stops before the base fixture takes away the settings and the map manager.
    void TearDown() override {
        trk_stop();
        InfoScreens::TearDown();
    }
    // trk_get_odometer answers the bits of a float in an integer. Copying the bytes gives the
    // metres back; a cast would convert the integer's value instead.
    static float value(std::uint32_t bits) {
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
};

TEST_F(TripComputer, ShowsTheTripByDayAndByNight) {
    fix_.set(driving());
    for (const std::uint8_t night : {0, 1}) {
        SCOPED_TRACE(int(night));
        set_colour_mode(night);
        INT_PTR result = 0;
        auto dlg = open<CTripComputerDlg>(&result);
        ui_.call([&] {
            EXPECT_EQ(dlg->GetBackgroundColor(), night ? RGB(0, 0, 0) : RGB(255, 255, 255));
            EXPECT_EQ(dlg->GetLineColor(), night ? RGB(255, 255, 255) : RGB(0, 0, 0));
            EXPECT_FLOAT_EQ(dlg->Odometer().GetValue(), 12500.0f);
            EXPECT_FLOAT_EQ(dlg->Distance().GetValue(), 5000.0f);
            // The band between the groups of figures must have some height and reach across the
            // full 240 pixels of the screen.
            const CRect band = dlg->SeparatorBand();
            EXPECT_LT(band.top, band.bottom);
            EXPECT_EQ(band.Width(), 240);
        });
        EXPECT_GOLDEN(night ? "info_trip_night" : "info_trip_day", screen());
        ui_.call([&] { dlg->PostMessage(WM_COMMAND, IDOK); });
        ui_.settle();
        ui_.call([&] { dlg.reset(); });
    }
}

TEST_F(TripComputer, ResetsAskFirstAndClearOnlyTheirFigures) {
    // The two flags say which figures a Yes clears. Resetting the maximum speed touches neither
    // distance, and resetting the odometer leaves the trip alone. Reset All clears both.
    const struct Case {
        UINT command;
        std::uint16_t question;
        bool odometer, trip;
    } cases[] = {
        {TRIP_CMD_RESET_ODOMETER, 51, true, false},
        {TRIP_CMD_RESET_MAX_SPEED, 50, false, false},
        {TRIP_CMD_RESET_TRIP, 52, false, true},
        {TRIP_CMD_RESET_ALL, 34, true, true},
    };
    for (const Case &c : cases) {
        for (const int answer : {IDNO, IDYES}) {
            SCOPED_TRACE(std::to_string(c.command) + (answer == IDYES ? " yes" : " no"));
            // The trip is stored anew for every command and answer, because a Yes in an earlier
            // pass has already cleared some of its figures.
            start_trip();
            gwe::clear_message_boxes();
            gwe::set_message_box_answer(answer);
            INT_PTR result = 0;
            auto dlg = open<CTripComputerDlg>(&result);
            ui_.call([&] { dlg->SendMessage(WM_COMMAND, c.command); });
            ui_.settle();
            const auto boxes = gwe::message_boxes();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, wide(c.question));
            const bool yes = answer == IDYES;
            // Index 0 is the odometer and index 1 the trip's distance. Zero is expected when the
            // answer was Yes and the command covers that figure; in the other cases the stored
            // value must be untouched.
            EXPECT_EQ(value(trk_get_odometer(0)), yes && c.odometer ? 0.0f : 12500.0f);
            EXPECT_EQ(value(trk_get_odometer(1)), yes && c.trip ? 0.0f : 5000.0f);
            // The whole trip time is moving plus stopped time: 600 + 120 = 720 seconds. It is
            // cleared together with the trip's distance.
            EXPECT_EQ(trk_get_trip_time(2), yes && c.trip ? 0u : 720u);
            ui_.call([&] {
                // The screen shows what is left.
                EXPECT_EQ(dlg->Odometer().GetValue(), value(trk_get_odometer(0)));
                EXPECT_EQ(dlg->Distance().GetValue(), value(trk_get_odometer(1)));
                dlg->PostMessage(WM_COMMAND, IDOK);
            });
            ui_.settle();
            ui_.call([&] { dlg.reset(); });
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Waypoint screen

TEST(WaypointRules, CoordinatesShowAsHemisphereDegreesMinutesAndThousandths) {
    // Hemisphere 0 is north or east, 1 south or west, and the digits carry no sign. Longitude
    // degrees are padded to three places. 12.999999 degrees is 59.99994 minutes past 12, which
    // rounds to 60.000 and so has to carry over to 013 00.000 instead of showing 60 minutes.
    const struct Case {
        double degrees;
        bool longitude;
        int hemisphere;
        const char *d, *m, *t;
    } cases[] = {
        {-33.5, false, 1, "33", "30", "000"}, {7.25, true, 0, "007", "15", "000"},
        {40.0, false, 0, "40", "00", "000"},  {-100.0, true, 1, "100", "00", "000"},
        {0.0, false, 0, "00", "00", "000"},   {12.999999, true, 0, "013", "00", "000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.degrees);
        // One degree is 2^31 / 180 = 11930464.71 semicircles, so 40 degrees become 477218588. The
        // cast drops the fraction, which costs less than one semicircle.
        const auto semis = static_cast<std::int32_t>(c.degrees * 11930464.711111112);
        const wpt_coord_text t = wpt_coord_format(semis, c.longitude);
        EXPECT_EQ(t.hemisphere, c.hemisphere);
        EXPECT_EQ(t.degrees, c.d);
        EXPECT_EQ(t.minutes, c.m);
        EXPECT_EQ(t.thousandths, c.t);
        // What is shown reads back to the same place within a thousandth of a minute.
        std::int32_t back = 0;
        ASSERT_TRUE(
            wpt_coord_parse(t.hemisphere, t.degrees, t.minutes, t.thousandths, c.longitude, &back));
        // The factor is 180 / 2^31 degrees per semicircle. The allowance of 1/60000 degree is a
        // thousandth of a minute, the last digit shown, or about 199 semicircles.
        EXPECT_NEAR(back * 8.381903171539307e-8, c.degrees, 1.0 / 60000);
    }
}

TEST(WaypointRules, TypedCoordinatesBeyondTheEarthAreRefused) {
    // The limits themselves are accepted: 90 00.000 for latitude and 180 00.000 for longitude,
    // while one thousandth above 90 is refused. Minutes must stay below 60, a letter among the
    // digits is refused, and empty fields count as zero.
    const struct Case {
        const char *d, *m, *t;
        bool longitude, ok;
    } cases[] = {
        {"90", "00", "000", false, true},  {"90", "00", "001", false, false},
        {"91", "00", "000", false, false}, {"45", "60", "000", false, false},
        {"180", "00", "000", true, true},  {"179", "59", "999", true, true},
        {"180", "00", "500", true, false}, {"181", "0", "0", true, false},
        {"4a", "00", "000", false, false}, {"", "", "", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.d) + " " + c.m + " " + c.t);
        std::int32_t out = 0;
        EXPECT_EQ(wpt_coord_parse(0, c.d, c.m, c.t, c.longitude, &out), c.ok);
    }
    // 180 degrees east is the meridian of 180 west.
    std::int32_t out = 0;
    // 180 degrees would be 2^31 semicircles, one more than a signed 32-bit value can hold. It has
    // to come out as INT32_MIN, which is 180 degrees west and the same meridian.
    ASSERT_TRUE(wpt_coord_parse(0, "180", "00", "000", true, &out));
    EXPECT_EQ(out, INT32_MIN);
}

TEST(WaypointRules, ElevationsInFeetAndMetres) {
    // Feet: 100 typed is stored as 30.48037 m and shows 100 again; 10 shows 9 (the display
    // truncates).
    const float hundred = wpt_elevation_stored(100, UTL_MISSING_FLOAT, true);
    // The conversion uses 0.3048037 m to the foot, slightly more than the exact 0.3048. Storing
    // and showing have to share one factor, or a typed value would drift each time it is saved.
    EXPECT_FLOAT_EQ(hundred, 30.48037f);
    EXPECT_EQ(wpt_elevation_shown(hundred, true), 100u);
    EXPECT_EQ(wpt_elevation_shown(wpt_elevation_stored(10, 5.0f, true), true), 9u);
    // Metres are cut off as well and not rounded: 251.9 shows as 251.
    EXPECT_EQ(wpt_elevation_shown(251.9f, false), 251u);
    // 0 typed keeps a waypoint without elevation so; one that had an elevation gets 0 m.
    EXPECT_EQ(wpt_elevation_stored(0, UTL_MISSING_FLOAT, false), UTL_MISSING_FLOAT);
    // A previous value of 9.9e24, the same as kMissing, also counts as having no elevation and is
    // stored as UTL_MISSING_FLOAT.
    EXPECT_EQ(wpt_elevation_stored(0, 9.9e24f, true), UTL_MISSING_FLOAT);
    EXPECT_EQ(wpt_elevation_stored(0, 12.0f, false), 0.0f);
    EXPECT_EQ(wpt_elevation_shown(UTL_MISSING_FLOAT, true), 0u);
}

// The picked place of the scripted picker: a user waypoint there.
utl_pos_sc g_pick{};
// While false, the scripted picker behaves like a cancelled pick. These are globals because the
// picker is installed as a plain function pointer, which cannot carry a fixture with it.
bool g_pick_on = false;
// Stores a waypoint at g_pick and answers its database index, which is not the user store's slot:
// dbm_wpt_call turns the one into the other. 0xFFFF means nothing was picked. The added waypoint
// stays in the store until the fixture empties it.
std::uint16_t scripted_pick(CWnd *, bool, std::uint8_t) {
    if (!g_pick_on)
        return 0xFFFF;
    udb_wpt_rec r{};
    r.symbol = 85;
    r.altitude = UTL_MISSING_FLOAT;
    r.pos = g_pick;
    std::strcpy(r.name, "Picked");
    std::uint16_t slot = 0xFFFF;
    udb_wpt_add(0, &r, &slot);
    dbm_wpt_idx idx = 0xFFFF;
    dbm_wpt_call(&idx, &slot, 0, 1);
    return idx;
}

class WaypointScreen : public InfoScreens {
protected:
    // The store is emptied so that automatic names start at "Waypoint 01" and no waypoint of an
    // earlier test is under the pointer. The picker starts out as a cancelled one.
    void SetUp() override {
        InfoScreens::SetUp();
        udb_wpt_init();
        udb_wpt_delete_all(0xFFFF);
        cmap_picker_install(&scripted_pick);
        g_pick_on = false;
        gwe::clear_message_boxes();
    }
    // The picker is taken out and the store emptied before the base fixture shuts down the parts
    // they depend on.
    void TearDown() override {
        cmap_picker_install(nullptr);
        udb_wpt_delete_all(0xFFFF);
        InfoScreens::TearDown();
    }
    // Marks a waypoint at the vehicle (or at the map field's pointer) and runs its screen; the
    // test goes on while it is open.
    std::unique_ptr<CWaypointDlg> mark(INT_PTR *result, std::uint16_t existing = WAYPOINT_NONE,
                                       CDP_MapField *map = nullptr) {
        std::unique_ptr<CWaypointDlg> dlg;
        // An existing slot opens that waypoint. With WAYPOINT_NONE the screen makes a new one, at
        // the map field's pointer if a field is given and at the vehicle otherwise.
        ui_.call([&] { dlg = std::make_unique<CWaypointDlg>(host_.get(), map, existing, true); });
        return run(std::move(dlg), result);
    }
    // Takes over a screen that was built elsewhere, for constructors that open() cannot call. As
    // there, the lambda refers to the local dlg, so settle has to come before the return, and
    // result must live until the screen ends.
    std::unique_ptr<CWaypointDlg> run(std::unique_ptr<CWaypointDlg> dlg, INT_PTR *result) {
        ui_.run([&dlg, result] { *result = dlg->DoModal(); });
        ui_.settle();
        return dlg;
    }
    // A map field of the main page in pointer mode over a place, near enough for waypoints to be
    // told apart.
    void pointer_at(const utl_pos_sc &at) {
        // The field is a child of the host window and is kept in field_, so it stays on the map
        // page until the guard from pointer_closing destroys it. A test therefore takes that guard
        // right after this call.
        ui_.call([&] {
            field_ = std::make_unique<CDP_MapField>(MPM_PAGE_MAIN, true, true, false, false, false);
            ASSERT_TRUE(field_->Create(CDP_MapField::ClassName(), u"CDP_MAP_FIELD",
                                       WS_CHILD | WS_VISIBLE, CRect(0, 0, 240, 200), host_.get(),
                                       1));
            field_->SetMode(CDP_VIEW_MODE_POINTER);
            field_->SetZoomLevel(18);
            field_->SetCenter(at, false);
        });
    }
    // The field goes on the UI thread however the test ends.
    auto pointer_closing() {
        // The int is a mere token: unique_ptr runs its deleter for a non-null pointer, and the
        // deleter does the real work. As a local of the test it also runs when an ASSERT returns
        // early, and while the fixture and its UI still exist.
        return std::unique_ptr<int, std::function<void(int *)>>(new int, [this](int *p) {
            delete p;
            ui_.call([this] {
                if (field_)
                    field_->DestroyWindow();
                field_.reset();
            });
        });
    }
    // Waits until the item under the pointer is of the kind (none: no item). A search that comes
    // while the map draws is skipped: it is asked again, only while the map is idle, so that the
    // asking never keeps the map busy.
    bool search(const std::uint8_t *kind) {
        // With a kind, succeeds once an item of that kind is under the pointer; with null, once
        // there is none. It gives false if the wait runs out, so callers assert on it.
        mpm_nrst_item item{};
        int polls = 0;
        return wait_until([&] {
            if (!mpm_main_idle())
                return false;
            if (field_->GetCursorItem(&item) == (kind != nullptr) &&
                (kind == nullptr || item.kind == *kind))
                return true;
            // The first idle poll asks at once, since 0 % 20 is 0, and then every twentieth does.
            // Polls made while the map is busy return earlier and are not counted, so a long
            // render does not use up the interval.
            if (polls++ % 20 == 0)
                mpm_set(MPM_SET_NEAREST, MPM_PAGE_MAIN, nullptr);
            return false;
        });
    }
    // The field belongs to the UI thread, so its pointer position is fetched there and copied out.
    utl_pos_sc pointer() {
        utl_pos_sc at{};
        ui_.call([&] { field_->GetCursorPosition(&at); });
        return at;
    }
    // Mark Waypoint over the field makes a new waypoint at the pointer; it is cancelled.
    void marks_a_new_one_at_the_pointer() {
        // The position must match the pointer exactly, to the semicircle. Cancelling removes the
        // new waypoint again, hence WAYPOINT_GONE, so the caller's store is as it was.
        INT_PTR result = 0;
        auto dlg = mark(&result, WAYPOINT_NONE, field_.get());
        EXPECT_TRUE(dlg->IsNew());
        EXPECT_EQ(dlg->Record().pos.lat, pointer().lat);
        EXPECT_EQ(dlg->Record().pos.lon, pointer().lon);
        command(*dlg, WAYPOINT_CMD_CANCEL);
        EXPECT_EQ(result, WAYPOINT_GONE);
        ui_.call([&] { dlg.reset(); });
    }
    std::unique_ptr<CDP_MapField> field_;
    // A user waypoint of the store.
    static std::uint16_t stored(const char *name, const utl_pos_sc &pos) {
        // Adds a waypoint directly to the store, past the screen, and returns its slot. 85 is the
        // symbol a new waypoint has as well. The name is copied without a length check, so it has
        // to fit the record's field.
        udb_wpt_rec r{};
        r.symbol = 85;
        r.altitude = UTL_MISSING_FLOAT;
        r.pos = pos;
        std::strcpy(r.name, name);
        std::uint16_t slot = WAYPOINT_NONE;
        EXPECT_EQ(udb_wpt_add(0, &r, &slot), UDB_OK);
        return slot;
    }
    // The command is handled before SendMessage returns; settle then lets the UI finish what the
    // handler posted, such as the end of the modal loop, so callers can check the result right
    // away.
    void command(CWaypointDlg &dlg, UINT id) {
        ui_.call([&] { dlg.SendMessage(WM_COMMAND, id); });
        ui_.settle();
    }
    void type(CWaypointDlg &dlg, int control, const char16_t *text) {
        // Replaces a control's whole text without key presses. The ids used here are 1001 for the
        // name, 1002 the comment, 1003 the elevation, 1347 and 1348 the degrees of latitude and
        // longitude, and 1350 the latitude's minutes.
        ui_.call([&] { SetDlgItemTextW(dlg.m_hWnd, control, text); });
    }
    // -1 while the editor has not returned yet, then 1 or 0 for changed or not. It is a member
    // because the UI thread writes it after the call that started the editor is over.
    int changed_ = -1;
    static std::string name_of(std::uint16_t slot) {
        udb_wpt_rec r{};
        // An empty slot gives "(none)", which lets tests ask with one call whether a waypoint
        // still exists and what it is called.
        if (udb_wpt_get(18, slot, &r) != UDB_OK)
            return "(none)";
        return r.name;
    }
};

TEST_F(WaypointScreen, MarkingAtTheVehicleNamesAndStoresNewWaypoints) {
    // The first waypoint is kept with OK, so the second pass finds its name taken and has to count
    // on to 02.
    for (const char *want : {"Waypoint 01", "Waypoint 02"}) {
        INT_PTR result = 0;
        auto dlg = mark(&result);
        const std::uint16_t slot = dlg->GetWaypoint();
        ASSERT_NE(slot, WAYPOINT_NONE);
        EXPECT_TRUE(dlg->IsNew());
        // The name is read from the store while the screen is still open: a new waypoint is stored
        // as soon as its screen starts, and that is why Cancel has to delete it.
        EXPECT_EQ(name_of(slot), want);
        EXPECT_EQ(dlg->Record().pos.lat, kHome.lat);
        EXPECT_EQ(dlg->Record().pos.lon, kHome.lon);
        ui_.call([&] {
            WCHAR lat[8] = {}, lon[8] = {};
            GetDlgItemTextW(dlg->m_hWnd, 1347, lat, 8);
            GetDlgItemTextW(dlg->m_hWnd, 1348, lon, 8);
            EXPECT_EQ(std::u16string(lat), u"40");
            EXPECT_EQ(std::u16string(lon), u"100");
        });
        type(*dlg, 1002, u"by the gate");
        command(*dlg, IDOK);
        EXPECT_TRUE(ui_.finished());
        // OK ends the screen with the waypoint's slot as its result, so the caller learns which
        // waypoint was saved.
        EXPECT_EQ(result, slot);
        EXPECT_TRUE(dlg->Changed());
        udb_wpt_rec stored{};
        ASSERT_EQ(udb_wpt_get(18, slot, &stored), UDB_OK);
        EXPECT_STREQ(stored.comment, "by the gate");
        ui_.call([&] { dlg.reset(); });
    }
}

TEST_F(WaypointScreen, EveryWayOut) {
    // A result of -1 means the screen is still open, as after a delete that was answered No.
    // Cancel removes a new waypoint but leaves an existing one, and an answer of 0 marks the cases
    // that do not rely on a question. Command 0 stands for the close-down message.
    const struct Case {
        const char *name;
        bool existing;
        UINT command;
        int answer;
        INT_PTR result;
        bool kept; // the waypoint is still stored afterwards
    } cases[] = {
        {"cancel a new one", false, WAYPOINT_CMD_CANCEL, 0, WAYPOINT_GONE, false},
        {"cancel an existing one", true, WAYPOINT_CMD_CANCEL, 0, IDCANCEL, true},
        {"delete, answered No", true, WAYPOINT_CMD_DELETE, IDNO, -1, true},
        {"delete an existing one", true, WAYPOINT_CMD_DELETE, IDYES, WAYPOINT_GONE, false},
        {"delete a new one", false, WAYPOINT_CMD_DELETE, IDYES, WAYPOINT_GONE, false},
        {"show on the map", true, WAYPOINT_CMD_SHOW, 0, WAYPOINT_SHOW, true},
        {"close-down of a new one", false, 0, 0, WAYPOINT_GONE, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::uint16_t existing = WAYPOINT_NONE;
        if (c.existing) {
            udb_wpt_rec r{};
            r.symbol = 85;
            r.altitude = UTL_MISSING_FLOAT;
            r.pos = kHome;
            std::strcpy(r.name, "Home");
            ASSERT_EQ(udb_wpt_add(0, &r, &existing), UDB_OK);
        }
        gwe::set_message_box_answer(c.answer);
        // Starts at -1 so that a screen that has not ended can be told from one that has: DoModal
        // would have overwritten it.
        INT_PTR result = -1;
        auto dlg = mark(&result, existing);
        const std::uint16_t slot = dlg->GetWaypoint();
        if (c.command != 0)
            command(*dlg, c.command);
        else
            ui_.call([&] { dlg->SendMessage(ST_WM_CLOSE_FOR_BUTTON); });
        ui_.settle();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(name_of(slot) != "(none)", c.kept);
        // The one case that leaves the screen open is closed here, because the dialog must have
        // ended before it is destroyed below.
        if (c.result == -1)
            command(*dlg, WAYPOINT_CMD_CANCEL);
        EXPECT_TRUE(ui_.finished());
        ui_.call([&] { dlg.reset(); });
        // Empties the store so that the next case can add "Home" again and starts from the same
        // state.
        udb_wpt_delete_all(0xFFFF);
    }
}

TEST_F(WaypointScreen, MoveIsStoredAtOnceAndCancelPutsItBack) {
    udb_wpt_rec r{};
    r.symbol = 85;
    r.altitude = UTL_MISSING_FLOAT;
    r.pos = kHome;
    std::strcpy(r.name, "Home");
    std::uint16_t slot = 0;
    ASSERT_EQ(udb_wpt_add(0, &r, &slot), UDB_OK);
    INT_PTR result = 0;
    // The first Move runs with g_pick_on still false, so the picker answers as if cancelled and
    // the stored position must stay.
    auto dlg = mark(&result, slot);
    // A cancelled pick moves nothing.
    command(*dlg, WAYPOINT_CMD_MOVE);
    udb_wpt_rec now{};
    udb_wpt_get(18, slot, &now);
    EXPECT_EQ(now.pos.lat, kHome.lat);
    g_pick_on = true;
    // 100000 semicircles are about 0.0084 degrees, far more than the one semicircle allowed below,
    // so an unmoved waypoint could not pass.
    g_pick = {kHome.lat + 100000, kHome.lon - 100000};
    command(*dlg, WAYPOINT_CMD_MOVE);
    // Read from the store while the screen is still open: the move is written at once and does not
    // wait for OK.
    udb_wpt_get(18, slot, &now);
    EXPECT_NEAR(now.pos.lat, g_pick.lat, 1);
    EXPECT_NEAR(now.pos.lon, g_pick.lon, 1);
    EXPECT_TRUE(dlg->Changed());
    // Since the move is already stored, Cancel has to write the old position back, and it must
    // match kHome exactly.
    command(*dlg, WAYPOINT_CMD_CANCEL);
    EXPECT_EQ(result, IDCANCEL);
    udb_wpt_get(18, slot, &now);
    EXPECT_EQ(now.pos.lat, kHome.lat);
    EXPECT_EQ(now.pos.lon, kHome.lon);
    ui_.call([&] { dlg.reset(); });
}

TEST_F(WaypointScreen, RefusedInputKeepsTheScreenOpen) {
    INT_PTR result = -1;
    auto dlg = mark(&result);
    const std::uint16_t slot = dlg->GetWaypoint();
    // Another waypoint holds the name "Taken", so that the second case meets a real duplicate.
    udb_wpt_rec other{};
    other.symbol = 85;
    other.altitude = UTL_MISSING_FLOAT;
    std::strcpy(other.name, "Taken");
    std::uint16_t other_slot = 0;
    ASSERT_EQ(udb_wpt_add(0, &other, &other_slot), UDB_OK);
    gwe::set_message_box_answer(IDOK);
    const struct Case {
        int control;
        const char16_t *text;
        std::uint16_t said;
    } cases[] = {
        {1001, u"   ", 461},   // "Invalid Waypoint Name"
        {1001, u"Taken", 460}, // "Waypoint Name Already Used"
        {1347, u"95", 1559},   // "Invalid Location"
        {1350, u"75", 1559},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.said);
        // Every case starts from valid entries and then spoils one control, so the message can be
        // traced to that control alone and not to what an earlier case left behind.
        type(*dlg, 1001, u"Mine");
        type(*dlg, 1347, u"40");
        type(*dlg, 1350, u"00");
        type(*dlg, c.control, c.text);
        gwe::clear_message_boxes();
        command(*dlg, IDOK);
        const auto boxes = gwe::message_boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, wide(c.said));
        EXPECT_FALSE(ui_.finished());
        // The store still has the automatic name: a refused OK writes none of the fields, not even
        // those that were valid.
        EXPECT_EQ(name_of(slot), "Waypoint 01");
    }
    // Negative elevations keep their sign.
    type(*dlg, 1001, u"Mine");
    type(*dlg, 1347, u"40");
    type(*dlg, 1350, u"00");
    // What the number means depends on the unit setting: -12 feet are about -3.66 m, while in
    // metres it is stored as -12. The check below allows for both.
    type(*dlg, 1003, u"-12");
    command(*dlg, IDOK);
    EXPECT_EQ(result, slot);
    udb_wpt_rec stored{};
    udb_wpt_get(18, slot, &stored);
    EXPECT_STREQ(stored.name, "Mine");
    // The store keeps altitudes to a quarter of a metre.
    EXPECT_NEAR(stored.altitude, wpt_elevation_in_feet() ? -12 * 0.30480370641307f : -12.0f, 0.25);
    ui_.call([&] { dlg.reset(); });
}

TEST_F(WaypointScreen, TheSymbolButtonOpensTheListAndAPickIsSaved) {
    INT_PTR result = 0;
    auto dlg = mark(&result);
    const std::uint16_t slot = dlg->GetWaypoint();
    ui_.call([&] {
        EXPECT_EQ(dlg->SymbolButton().GetSymbol(), 85);
        EXPECT_FALSE(dlg->SymbolList().IsWindowVisible());
        // Sends what the button itself sends when it is touched, with its window handle telling
        // the dialog which field it was.
        dlg->SendMessage(CDP_WM_FIELD_TOUCHED, reinterpret_cast<WPARAM>(dlg->SymbolButton().m_hWnd),
                         0);
        ASSERT_TRUE(dlg->SymbolList().IsWindowVisible());
        // The list opens on the current symbol; another row is picked.
        CDP_SymbolListField &list = dlg->SymbolList();
        ASSERT_GE(list.GetSelectedRow(), 0);
        EXPECT_EQ(list.GetRowData(static_cast<std::uint32_t>(list.GetSelectedRow())), 85u);
        std::int32_t other = -1;
        // Looks for the first row with a symbol other than the current one. Picking 85 again would
        // pass even if the choice were ignored.
        for (std::uint32_t row = 0; row < list.GetRowCount() && other < 0; ++row)
            if (list.GetRowData(row) != 85)
                other = static_cast<std::int32_t>(row);
        ASSERT_GE(other, 0);
        list.SelectRow(other, false);
        // SelectRow only marks the row; this message tells the dialog that a choice was made, upon
        // which it hides the list and gives the symbol to the button.
        dlg->SendMessage(CDP_WM_LIST_SELECTED, reinterpret_cast<WPARAM>(list.m_hWnd), 0);
        EXPECT_FALSE(list.IsWindowVisible());
        EXPECT_EQ(dlg->SymbolButton().GetSymbol(),
                  list.GetRowData(static_cast<std::uint32_t>(other)));
    });
    const std::uint16_t picked = dlg->SymbolButton().GetSymbol();
    command(*dlg, IDOK);
    EXPECT_EQ(result, slot);
    udb_wpt_rec stored{};
    udb_wpt_get(18, slot, &stored);
    EXPECT_EQ(stored.symbol, picked);
    ui_.call([&] { dlg.reset(); });
}

// The waypoint information field edits through the screen and learns whether it changed.
TEST_F(WaypointScreen, TheEditorTellsWhetherTheWaypointChanged) {
    udb_wpt_rec r{};
    r.symbol = 85;
    r.altitude = UTL_MISSING_FLOAT;
    r.pos = kHome;
    std::strcpy(r.name, "Home");
    std::uint16_t slot = 0;
    ASSERT_EQ(udb_wpt_add(0, &r, &slot), UDB_OK);
    // OK reports a change even though nothing was typed, while Cancel reports none.
    for (const UINT how : {UINT(WAYPOINT_CMD_CANCEL), UINT(IDOK)}) {
        SCOPED_TRACE(how);
        changed_ = -1;
        ui_.run([this, slot] { changed_ = waypoint_screen_edit(slot, host_.get()) ? 1 : 0; });
        ui_.settle();
        // waypoint_screen_edit builds its dialog itself, so the test has no pointer to it and
        // sends the command to the active window instead.
        ui_.call([how] { ::SendMessageW(::GetActiveWindow(), WM_COMMAND, how, 0); });
        ui_.settle();
        EXPECT_TRUE(ui_.finished());
        EXPECT_EQ(changed_, how == IDOK ? 1 : 0);
    }
    EXPECT_EQ(name_of(slot), "Home");
}

TEST_F(WaypointScreen, AFullStoreEndsTheScreenWithoutAWaypoint) {
    udb_wpt_rec r{};
    r.symbol = 85;
    r.altitude = UTL_MISSING_FLOAT;
    // Fills whatever room is left instead of assuming a number of slots. The counter keeps the
    // names apart: W0000, W0001 and so on.
    for (int i = 0; udb_wpt_free_count() > 0; ++i) {
        std::snprintf(r.name, sizeof r.name, "W%04d", i);
        std::uint16_t slot = 0;
        ASSERT_EQ(udb_wpt_add(0, &r, &slot), UDB_OK);
    }
    gwe::set_message_box_answer(IDOK);
    INT_PTR result = 0;
    auto dlg = mark(&result);
    // With no slot to be had the screen says so (text 462) and ends by itself. No command is sent
    // here, yet the dialog is finished and holds no waypoint.
    EXPECT_EQ(dlg->GetWaypoint(), WAYPOINT_NONE);
    EXPECT_TRUE(ui_.finished());
    EXPECT_EQ(result, WAYPOINT_GONE);
    const auto boxes = gwe::message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, wide(462));
    ui_.call([&] { dlg.reset(); });
}

// A map object's position as the map answers it.
tessel::test::ScriptedFeatureAttrs::Bytes position_bytes(const utl_pos_sc &pos) {
    // Eight bytes: the latitude, then the longitude, each as four bytes with the lowest first. The
    // casts to unsigned keep the bits of negative coordinates as they are.
    auto b = tessel::test::le_u32(static_cast<std::uint32_t>(pos.lat));
    const auto lon = tessel::test::le_u32(static_cast<std::uint32_t>(pos.lon));
    b.insert(b.end(), lon.begin(), lon.end());
    return b;
}

// A found place names the new waypoint by its object type: a point or a place by its name line, an
// address or a crossing by the first of its lines; its position and symbol come along.
TEST(WaypointRules, AFoundPlaceGivesNamePositionAndSymbolByItsType) {
    namespace t = tessel::test;
    t::ScriptedFeatureAttrs attrs;
    constexpr utl_pos_sc kAt{477218588, 87381333};
    // Types 2, 13 and 4 take both the name and the map's symbol. Types 0, 1 and 15 keep symbol 85
    // although the map answers another. The long name is cut to 24 characters, the address and the
    // crossing end at their first line break, and type 8 gives no name.
    const struct Case {
        std::uint8_t type;
        std::uint8_t kind; // the text role scripted
        const char *text;
        std::uint16_t symbol; // what the map answers for attribute 25
        bool named;
        const char *name;
        std::uint16_t want_symbol;
    } cases[] = {
        {2, 9, "Cafe de Paris", 45, true, "Cafe de Paris", 45},
        {13, 9, "Boulevard des Moulins", 12, true, "Boulevard des Moulins", 12},
        {4, 3, "Monaco-Ville", 87, true, "Monaco-Ville", 87},
        {0, 9, "A name longer than twenty-four", 88, true, "A name longer than twent", 85},
        {1, 10, "12 Rue Grimaldi\r\nMonaco 98000", 45, true, "12 Rue Grimaldi", 85},
        {15, 11, "Rue A & Rue B\nMonaco", 45, true, "Rue A & Rue B", 85},
        {8, 9, "Exit 3", 45, false, "", 85},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        // The key differs from case to case, so an answer scripted for one object cannot serve
        // another.
        const mdb_obj_key key = t::feature_key(100 + c.type, c.type);
        attrs.set_line(key, c.kind, 0, c.text);
        // Attribute 25 answers the symbol and attribute 24 the position. The symbol is scripted
        // for all types, so a 85 in the result shows that the type made it ignore the map's
        // answer.
        attrs.set_value(key, 25, c.symbol);
        attrs.set(key, 24, position_bytes(kAt));
        std::string name;
        utl_pos_sc pos{};
        std::uint16_t symbol = 85;
        EXPECT_EQ(wpt_from_feature(key, &name, &pos, &symbol), c.named);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(symbol, c.want_symbol);
        // Every type keeps the place's position, named or not.
        EXPECT_EQ(pos.lat, kAt.lat);
        EXPECT_EQ(pos.lon, kAt.lon);
    }
}

// At the vehicle on a numbered street that the matcher follows.
class WaypointOnARoad : public ::testing::Test {
protected:
    // Starts the engine without the screens: the stub is taken out so that real matching runs, and
    // the town is built after the map database is ready to take its map.
    void SetUp() override {
        wce_init();
        fil_init();
        mdb_init_glbl();
        txt_set_language(0);
        nav_stub_set(nullptr);
        town_.emplace(ui_.device());
    }
    // The matcher stops before the town it follows goes away. Within the town the receiver is
    // released first, and the map list and files are cleared once nothing uses them.
    void TearDown() override {
        mmp_stop();
        town_->rx.reset();
        town_.reset();
        mdb_init_glbl();
        mdb_lst_clear();
        fil_close_all();
        wce_term();
    }
    Ui ui_;
    tessel::test::EngineStart engine_;
    // Optional, so that the town can be built after the engine has started in SetUp and dropped in
    // TearDown before the engine ends. A plain member would be built too early.
    std::optional<tessel::scene::NumberedStreet> town_;
};

TEST_F(WaypointOnARoad, TheMatchedRoadNamesTheWaypoint) {
    // Without a matched road the name is empty.
    EXPECT_EQ(wpt_vehicle_name(), "") << "nothing matched yet";
    town_->drive(tessel::scene::NumberedStreet::kEast);
    mdb_obj_key road{};
    ASSERT_NE(mmp_get_road_key(&road), 0);
    EXPECT_EQ(wpt_vehicle_name(), "Street 1");
}

TEST_F(WaypointScreen, AFoundPlaceBecomesANewWaypointUnderItsName) {
    namespace t = tessel::test;
    t::ScriptedFeatureAttrs attrs;
    const mdb_obj_key key = t::feature_key(7, 2);
    attrs.set_line(key, 9, 0, "Cafe de Paris");
    attrs.set_value(key, 25, std::uint16_t{45});
    // 4096 semicircles off the vehicle's position, about 0.00034 degrees, so a waypoint placed at
    // the vehicle by mistake would miss the tolerance of 256 checked below.
    attrs.set(key, 24, position_bytes({kHome.lat + 4096, kHome.lon - 4096}));
    CDP_MapFeature place{};
    CDP_MapFeature::Init(&place, &key, CDP_MapFeature::kKeyOnly);
    // The name is taken as it stands first; a second waypoint of the place gets the suffix.
    for (const char *want : {"Cafe de Paris", "Cafe de Paris 01"}) {
        std::unique_ptr<CWaypointDlg> dlg;
        // The constructor for a found place takes the map feature, so the dialog is built here and
        // handed to run.
        ui_.call([&] { dlg = std::make_unique<CWaypointDlg>(host_.get(), place, false); });
        INT_PTR result = 0;
        dlg = run(std::move(dlg), &result);
        const std::uint16_t slot = dlg->GetWaypoint();
        ASSERT_NE(slot, WAYPOINT_NONE);
        EXPECT_TRUE(dlg->IsNew());
        udb_wpt_rec rec{};
        ASSERT_EQ(udb_wpt_get(18, slot, &rec), UDB_OK);
        EXPECT_STREQ(rec.name, want);
        EXPECT_EQ(rec.symbol, 45);
        EXPECT_NEAR(rec.pos.lat, kHome.lat + 4096, 256);
        EXPECT_NEAR(rec.pos.lon, kHome.lon - 4096, 256);
        // OK keeps the waypoint, and so its name is taken when the second pass marks the same
        // place.
        command(*dlg, IDOK);
        EXPECT_EQ(result, slot);
        ui_.call([&] { dlg.reset(); });
    }
}

// Mark Waypoint with the pointer away from every waypoint makes a new one where the pointer is;
// with the pointer on a user waypoint it opens that waypoint.
TEST_F(WaypointScreen, MarkingOnAUserWaypointUnderThePointerEditsIt) {
    // 8192 semicircles, roughly 0.0007 degrees, away from the vehicle. The pointer and the vehicle
    // thus give different positions, and the test can tell which one the screen used.
    const utl_pos_sc there{kHome.lat + 8192, kHome.lon + 8192};
    pointer_at(there);
    const auto closing = pointer_closing();
    // Waits until nothing is found under the pointer: the screen goes by the item there, and a
    // leftover from an earlier search would be opened instead of a new waypoint.
    ASSERT_TRUE(search(nullptr));
    marks_a_new_one_at_the_pointer();

    // Stored straight under the pointer. The map knows of it only after a new search, hence the
    // second wait, this time for a user point.
    const std::uint16_t home = stored("Home", there);
    const std::uint8_t user_point = MPM_ITEM_USER_PT;
    ASSERT_TRUE(search(&user_point));
    INT_PTR result = 0;
    auto dlg = mark(&result, WAYPOINT_NONE, field_.get());
    EXPECT_FALSE(dlg->IsNew());
    EXPECT_EQ(dlg->GetWaypoint(), home);
    EXPECT_STREQ(dlg->Record().name, "Home");
    command(*dlg, WAYPOINT_CMD_CANCEL);
    // The opened waypoint existed before, so Cancel ends with IDCANCEL and leaves it in the store,
    // unlike the new one above.
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(name_of(home), "Home");
    ui_.call([&] { dlg.reset(); });
}

// With the pointer on the leg of a route shown on the map, the new waypoint goes where the
// pointer is (the item names no place of its own).
TEST_F(WaypointScreen, MarkingOnARouteLegPutsTheWaypointAtThePointer) {
    sd::UserData user;
    // Its ends far off the screen, where the pointer cannot pick them.
    const std::uint16_t from = user.add_waypoint({"FROM", {kHome.lat, kHome.lon - 4000000}, 18});
    // Both ends share the latitude of kHome and lie 4000000 semicircles, about 0.34 degrees, to
    // its west and east, so the leg runs through the place under the pointer.
    const std::uint16_t to = user.add_waypoint({"TO", {kHome.lat, kHome.lon + 4000000}, 18});
    user.set_route(3, {from, to});
    pointer_at(kHome);
    const auto closing = pointer_closing();
    // Selects route 3, the number it was stored under, for showing on the main page.
    mpm_route_sel shown{1, 3, 0};
    mpm_set(MPM_SET_ROUTE, MPM_PAGE_MAIN, &shown);
    const std::uint8_t line = MPM_ITEM_LINE;
    ASSERT_TRUE(search(&line));
    marks_a_new_one_at_the_pointer();
    // Takes the route off the page again before the user data that holds it goes out of scope.
    mpm_route_sel none{0, 0xFF, 0};
    mpm_set(MPM_SET_ROUTE, MPM_PAGE_MAIN, &none);
}

TEST_F(WaypointScreen, Golden) {
    INT_PTR result = 0;
    auto dlg = mark(&result);
    ui_.settle();
    // The form above the map; the map itself is the map manager's picture.
    RECT map{};
    // The map's upper edge in screen coordinates is where the form ends; it is read from the
    // window so that the crop follows the layout.
    ui_.call([&] { dlg->GetMapField()->GetWindowRect(&map); });
    EXPECT_GOLDEN("info_waypoint", golden::crop(ui_.screen(), 0, ST_BAR_HEIGHT, 240, map.top));
    command(*dlg, WAYPOINT_CMD_CANCEL);
    ui_.call([&] { dlg.reset(); });
}

// ---------------------------------------------------------------------------------------------
// Sun and moon, hunting and fishing

TEST(AstroScreenRules, ASecondOfTheShownDayShowsAsThatLocalTime) {
    // Zones east and west of Greenwich, with daylight time off, on and automatic. The automatic
    // one is tried in January and July, and the last day of the year could slip into the next.
    const struct Case {
        std::int32_t zone_hours;
        std::uint8_t dst;
        utl_date date;
    } cases[] = {
        {10, SYS_DST_NEVER, {1, 15, 2024}},   {10, SYS_DST_ALWAYS, {1, 15, 2024}},
        {-5, SYS_DST_AUTO, {1, 15, 2024}},    {-5, SYS_DST_AUTO, {7, 15, 2024}},
        {-5, SYS_DST_ALWAYS, {12, 31, 2024}},
    };
    // The settings belong to the whole process, so they are kept here and put back after the loop.
    const sys_settings saved = sys_set_get();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.zone_hours) + " dst " + std::to_string(c.dst) + " month " +
                     std::to_string(c.date.month));
        sys_settings set = saved;
        set.tz_offset = c.zone_hours * 3600;
        set.dst_mode = c.dst;
        sys_set_put(set);
        utl_time day = 0;
        // Midnight of the local day in seconds; the expected times are counted from it.
        utl_cnvt_run(UTL_CNVT_DATE, &day, &c.date, UTL_TO_INTERNAL);
        // Any moment of that local day, given in UTC: its early morning and its late evening.
        for (const utl_time local : {day + 60, day + 86340}) {
            utl_time shown = 0;
            // Turns the local moment into UTC. At UTC+10 one minute past midnight is still 14:01
            // of the day before in UTC, so a day taken from the UTC value would be wrong by one.
            utl_cnvt_run(UTL_CNVT_LOCAL, &shown, &local, UTL_TO_INTERNAL);
            // Asks for five hours into the day that holds the shown moment. Read back as local
            // time it must be 05:00 of that same day, from the early moment (00:01) as well as
            // from the late one (23:59).
            const utl_time utc = astro_screen_day_time(shown, 5 * 3600);
            utl_time back = 0;
            utl_cnvt_run(UTL_CNVT_LOCAL, &back, &utc, UTL_TO_DISPLAY);
            EXPECT_EQ(back, day + 5 * 3600);
        }
        // Where the sun does not rise or set there is no second of the day to convert. Both
        // markers for that give 0x7FFFFFFF and not a time on some other day.
        EXPECT_EQ(astro_screen_day_time(day, ASTRO_NO_SUN_TIME), 0x7FFFFFFFu);
        EXPECT_EQ(astro_screen_day_time(day, 0xFFFFFFFFu), 0x7FFFFFFFu);
    }
    sys_set_put(saved);
}

TEST(AstroScreenRules, RatingTexts) {
    // Ratings beyond 3 share the text of 4; even 255 picks an existing text.
    const std::pair<int, std::uint16_t> cases[] = {{0, 663}, {1, 676}, {2, 625},
                                                   {3, 732}, {4, 720}, {255, 720}};
    for (const auto &[rating, text] : cases)
        EXPECT_EQ(hunt_fish_rating_text(static_cast<std::uint8_t>(rating)), text) << rating;
}

// The user's Cancel in the map picker.
std::uint16_t cancelled_pick(CWnd *, bool, std::uint8_t) {
    // 0xFFFF is the picker's answer for no waypoint.
    return 0xFFFF;
}

class AstroScreens : public InfoScreens {
protected:
    // The receiver gives these screens their current place, so the fix is set before any of them
    // opens.
    void SetUp() override {
        InfoScreens::SetUp();
        fix_.set(driving());
        cmap_picker_install(&cancelled_pick);
    }
    void TearDown() override {
        cmap_picker_install(nullptr);
        InfoScreens::TearDown();
    }
    // Opens a screen without a parent and drops DoModal's result, since these screens are judged
    // by what they show.
    template <class D> std::unique_ptr<D> run_screen() {
        std::unique_ptr<D> dlg;
        ui_.call([&] { dlg = std::make_unique<D>(nullptr); });
        ui_.run([&dlg] { dlg->DoModal(); });
        ui_.settle();
        return dlg;
    }
    // Posts Cancel so that the modal loop ends by itself, checks that it did, and then destroys
    // the dialog on its own thread. The caller's pointer is empty afterwards.
    template <class D> void close(std::unique_ptr<D> &dlg) {
        ui_.call([&] { dlg->PostMessage(WM_COMMAND, IDCANCEL); });
        ui_.settle();
        EXPECT_TRUE(ui_.finished());
        ui_.call([&] { dlg.reset(); });
    }
};

TEST_F(AstroScreens, SunAndMoonFollowsTheClockAndAnimatesByDay) {
    auto dlg = run_screen<CSunMoonDlg>();
    EXPECT_GOLDEN("info_sun_moon", screen());
    utl_time start = 0;
    ui_.call([&] {
        EXPECT_TRUE(dlg->LiveTime());
        // Read in the same UI step that starts the animation, so the clock cannot move on between
        // the reading and the start.
        start = dlg->ShownTime();
        dlg->SendMessage(WM_COMMAND, SUN_MOON_CMD_BY_DAY);
        EXPECT_FALSE(dlg->LiveTime());
        const HMENU popup = GetSubMenu(dlg->AnimateMenu(), 0);
        EXPECT_TRUE(checked(popup, SUN_MOON_CMD_BY_DAY));
        EXPECT_FALSE(checked(popup, SUN_MOON_CMD_STOP));
    });
    // One day a second on the virtual clock.
    ui_.advance(3000);
    utl_time animated = 0;
    ui_.call([&] {
        animated = dlg->ShownTime();
        dlg->SendMessage(WM_COMMAND, SUN_MOON_CMD_STOP);
        EXPECT_TRUE(checked(GetSubMenu(dlg->AnimateMenu(), 0), SUN_MOON_CMD_STOP));
    });
    // Three seconds at one day a second: 3 x 86400 = 259200 seconds after the start.
    EXPECT_EQ(animated, start + 3 * 86400);
    ui_.advance(2000);
    // Stop freezes the time that is shown; the screen does not go back to the running clock.
    ui_.call([&] { EXPECT_EQ(dlg->ShownTime(), animated); });
    close(dlg);
}

TEST_F(AstroScreens, ACancelledMapPickKeepsTheCurrentLocation) {
    auto dlg = run_screen<CSunMoonDlg>();
    ui_.call([&] {
        // CB_SETCURSEL changes the selection without a notification, so the CBN_SELCHANGE that a
        // user's choice would cause is sent by hand next.
        dlg->SendDlgItemMessage(SUN_MOON_PLACES, CB_SETCURSEL, 1, 0); // "Use Map"
        dlg->SendMessage(WM_COMMAND, MAKEWPARAM(SUN_MOON_PLACES, CBN_SELCHANGE),
                         reinterpret_cast<LPARAM>(dlg->GetDlgItem(SUN_MOON_PLACES)->m_hWnd));
        EXPECT_TRUE(dlg->Place().Here());
        EXPECT_EQ(dlg->Place().Waypoint(), 0xFFFF);
        // After the cancelled pick the box is back on row 0, and the list still has its three
        // rows: no entry was added for a place.
        EXPECT_EQ(dlg->SendDlgItemMessage(SUN_MOON_PLACES, CB_GETCURSEL, 0, 0), 0);
        EXPECT_EQ(dlg->SendDlgItemMessage(SUN_MOON_PLACES, CB_GETCOUNT, 0, 0), 3);
    });
    close(dlg);
}

TEST_F(AstroScreens, HuntAndFishRatesThePickedDay) {
    auto dlg = run_screen<CHuntFishDlg>();
    // The screen hides the task bar and the command bar: all of it is the screen's.
    EXPECT_GOLDEN("info_hunt_fish", ui_.screen());
    // A leap day, so the date has to pass through the control and the conversion without turning
    // into 1 March.
    const utl_date leap{2, 29, 2024};
    utl_time midnight = 0;
    utl_cnvt_run(UTL_CNVT_DATE, &midnight, &leap, UTL_TO_INTERNAL);
    ui_.call([&] {
        SYSTEMTIME st{};
        st.wYear = 2024;
        st.wMonth = 2;
        st.wDay = 29;
        dlg->SendDlgItemMessage(HUNT_FISH_DATE, DTM_SETSYSTEMTIME, GDT_VALID,
                                reinterpret_cast<LPARAM>(&st));
        // Called directly, so that the screen takes over the date just set in the control.
        dlg->DateChanged();
        EXPECT_EQ(dlg->DayStart(), midnight);
        EXPECT_EQ(dlg->Rating().Text(),
                  txt_get(hunt_fish_rating_text(utl_hunt_fish_rating(midnight))));
        // The times are those of the astronomy for that day and place.
        std::uint32_t times[8];
        utl_pos_sc at{};
        const utl_pos_rad rad = driving().pos;
        // The fix holds radians and the astronomy wants semicircles, so the place is converted
        // just as a receiver position would be.
        utl_cnvt_run(UTL_CNVT_POS, &at, &rad, UTL_TO_INTERNAL);
        utl_hunt_fish_times(&at, midnight, times);
        char want[64] = {};
        // The expected text is worked out from the same astronomy and formatting the program has,
        // so the check is that the screen passes on the right day and place and puts the first
        // time in the first row.
        cdp_txt_date_time(astro_screen_local_day_time(midnight, times[0]), 6, 21, want,
                          sizeof want);
        EXPECT_STREQ(dlg->Time(0).GetValueText(), want);
    });
    close(dlg);
}

// ---------------------------------------------------------------------------------------------
// Track screens

TEST(TracksRules, FillOfTheLog) {
    // 10000 points would be 100%, and fractions are dropped: 5050 gives 50 and 9999 gives 99. A
    // log that is not empty shows at least 1%, so a single point does not look like none.
    const std::pair<std::uint16_t, const char *> cases[] = {
        {0, "00%"}, {1, "01%"}, {99, "01%"}, {100, "01%"}, {5050, "50%"}, {9999, "99%"}};
    for (const auto &[points, text] : cases)
        EXPECT_EQ(tracks_percent_text(tracks_fill_percent(points)), text) << points;
}

TEST(TracksRules, DetailTimesNeedRisingValidTimes) {
    utl_time elapsed = 0;
    float speed = 0;
    // 90 seconds lie between the times. The elapsed time comes out as 120, two whole minutes, but
    // the speed uses the true 90 seconds: 900 m / 90 s = 10 m/s.
    ASSERT_TRUE(tracks_detail_times(1000, 1090, 900.0f, &elapsed, &speed));
    EXPECT_EQ(elapsed, 120u);
    EXPECT_FLOAT_EQ(speed, 10.0f);
    // No times are given if either end is the missing value 0xFFFFFFFF, if both are equal, which
    // would leave zero seconds to divide by, or if the last lies before the first.
    const std::pair<utl_time, utl_time> none[] = {
        {0xFFFFFFFFu, 1090}, {1000, 0xFFFFFFFFu}, {1000, 1000}, {1090, 1000}};
    for (const auto &[first, last] : none)
        EXPECT_FALSE(tracks_detail_times(first, last, 900.0f, &elapsed, &speed))
            << first << " " << last;
}

class TrackScreens : public InfoScreens {
protected:
    // The track store is opened and emptied before the log starts on it, so that no test sees
    // another's tracks.
    void SetUp() override {
        InfoScreens::SetUp();
        udb_trk_init();
        clear();
        // The log stands still: nothing records while the screens are looked at.
        trk_init();
        trk_log_off();
    }
    // The log is stopped before its track is deleted, so that it cannot add a point to the emptied
    // store.
    void TearDown() override {
        trk_stop();
        clear();
        InfoScreens::TearDown();
    }
    // Deletes the first saved track until none is left. The order closes up after each deletion,
    // so index 0 is right every time; counting upwards would skip tracks.
    static void clear() {
        udb_trk_delete(UDB_ACTIVE_TRK);
        while (udb_strk_count() > 0)
            udb_trk_delete(udb_strk_by_order(0));
    }
    // n points a minute apart in one segment of the active log.
    static void log_points(std::uint16_t n, utl_time start = 600000000) {
        // Point i lies i x 100 semicircles north of kHome and i minutes after the start. The last
        // field is 1 for the first point alone, which opens the segment there.
        for (std::uint16_t i = 0; i < n; ++i) {
            const udb_trk_pnt_rec p{kHome.lat + i * 100, kHome.lon, start + i * 60u, 1e25f,
                                    static_cast<std::uint8_t>(i == 0)};
            udb_trk_append(UDB_TRK_ADD, UDB_ACTIVE_TRK, &p);
        }
    }
    // A saved track with points at the times given.
    static std::uint8_t saved(const char *name, std::vector<utl_time> times) {
        // Writes a whole track: the header first, which gives the track its number, then its
        // points between begin and commit. The display value 9 marks it as shown on the map.
        udb_trk_hdr_rec hdr{};
        std::strcpy(hdr.name, name);
        hdr.display = 9;
        hdr.colour = 3;
        // Goes in as 255 and comes back as the new track's number, which the later calls need.
        std::uint8_t track = 255;
        EXPECT_EQ(udb_trk_put_hdr(UDB_TRK_PUT_HDR, &hdr, &track), UDB_OK);
        udb_trk_append(UDB_TRK_BEGIN, track, nullptr);
        for (std::size_t i = 0; i < times.size(); ++i) {
            const udb_trk_pnt_rec p{kHome.lat + static_cast<std::int32_t>(i) * 1000, kHome.lon,
                                    times[i], 1e25f, static_cast<std::uint8_t>(i == 0)};
            udb_trk_append(UDB_TRK_ADD, track, &p);
        }
        udb_trk_append(UDB_TRK_COMMIT, track, nullptr);
        return track;
    }
    std::unique_ptr<CTracksDlg> open_tracks() { return open<CTracksDlg>(&result_); }
    INT_PTR result_ = 0;
    template <class D> void close(std::unique_ptr<D> &dlg) {
        // Ends the dialog directly instead of through a command, so it serves any track screen
        // whatever its buttons do.
        ui_.call([&] { dlg->EndDialog(IDCANCEL); });
        ui_.settle();
        ui_.call([&] { dlg.reset(); });
    }
    // Like checked, but for the grayed bit; an id that the menu does not hold reads as not grayed.
    static bool grayed(HMENU menu, UINT id) {
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_STATE;
        return GetMenuItemInfoW(menu, id, FALSE, &info) && (info.fState & MF_GRAYED) != 0;
    }
};

TEST_F(TrackScreens, TheScreenShowsTheFillTheFreeSlotsAndTheSavedTracks) {
    log_points(1);
    saved("Coast", {600000000, 600000600});
    // Saved second but first by name, so the row order checked below shows that the list is sorted
    // and not in order of saving.
    const std::uint8_t hidden = saved("Alps", {600000000});
    const std::uint8_t off = 0;
    udb_trk_put(UDB_TRK_SET_SHOW, hidden, &off);
    auto dlg = open_tracks();
    EXPECT_GOLDEN("info_tracks", screen());
    ui_.call([&] {
        EXPECT_EQ(dlg->PercentText(), CString(u"01%"));
        EXPECT_EQ(dlg->FreeText(),
                  CString((std::to_string(udb_strk_free()) + " " + txt_get(443)).c_str()));
        CDP_TextListField &list = dlg->List();
        ASSERT_EQ(list.GetRowCount(), 2u);
        // Name order, with the shown-on-map flag in the check cell.
        EXPECT_EQ(list.GetRowData(0), hidden);
        EXPECT_FALSE(list.GetCheck(0));
        EXPECT_TRUE(list.GetCheck(1));
        EXPECT_TRUE(grayed(dlg->Menu(), TRACKS_CMD_DETAILS));
        EXPECT_FALSE(grayed(dlg->Menu(), TRACKS_CMD_SAVE));
        // Ticking a row shows its track; the store takes 9.
        list.SetCheck(0, true);
        // SetCheck alters only the cell. This message is what a tap would send, and on it the
        // screen writes the new state to the track.
        dlg->SendMessage(CDP_WM_LIST_ACTIVATED, 0, 0);
    });
    std::uint8_t flags = 0;
    udb_trk_get_hdr(UDB_TRK_FLAGS, hidden, &flags);
    EXPECT_EQ(flags, 9);
    // Delete All asks and empties the list.
    gwe::set_message_box_answer(IDYES);
    // The question is answered by the script while the command is being handled, so the tracks are
    // already gone when this call returns.
    ui_.call([&] { dlg->SendMessage(WM_COMMAND, TRACKS_CMD_DELETE_ALL); });
    EXPECT_EQ(udb_strk_count(), 0);
    ui_.call([&] {
        EXPECT_EQ(dlg->List().GetRowCount(), 0u);
        EXPECT_TRUE(grayed(dlg->Menu(), TRACKS_CMD_DELETE_ALL));
    });
    close(dlg);
}

TEST_F(TrackScreens, AFullLogAndNoFreeSlot) {
    log_points(9999);
    // Saves tracks until the store has no room. Starting at 100 keeps all names the same length
    // and different; the list below then holds 25.
    for (int i = 0; udb_strk_free() > 0; ++i)
        saved(std::string("T").append(std::to_string(100 + i)).c_str(), {600000000});
    auto dlg = open_tracks();
    ui_.call([&] {
        EXPECT_EQ(dlg->PercentText(), CString(u"99%"));
        EXPECT_EQ(dlg->FreeText(), CString((std::string("0 ") + txt_get(443)).c_str()));
        EXPECT_EQ(dlg->List().GetRowCount(), 25u);
        // Saving needs a free slot and is grayed out, but clearing the log needs none and stays
        // available.
        EXPECT_TRUE(grayed(dlg->Menu(), TRACKS_CMD_SAVE));
        EXPECT_FALSE(grayed(dlg->Menu(), TRACKS_CMD_CLEAR));
    });
    close(dlg);
}

TEST_F(TrackScreens, TheSaveDialogOffersTheLogsSpanAndWantsAName) {
    log_points(3);
    INT_PTR result = 0;
    auto dlg = open<CTrackSaveDlg>(&result);
    ui_.call([&] {
        // Reads all the rows of a drop-down list. It is called from within ui_.call and therefore
        // uses the dialog directly.
        auto texts = [&](int id) {
            std::vector<std::string> out;
            const auto n = static_cast<int>(dlg->SendDlgItemMessage(id, CB_GETCOUNT, 0, 0));
            for (int i = 0; i < n; ++i) {
                WCHAR w[128] = {};
                dlg->SendDlgItemMessage(id, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(w));
                out.push_back(cdp_cstring_to_ansi(CString(w)));
            }
            return out;
        };
        const auto start = texts(TRACK_SAVE_START);
        const auto end = texts(TRACK_SAVE_END);
        ASSERT_GE(start.size(), 3u);
        ASSERT_GE(end.size(), 3u);
        // Choosing a time comes first in both lists. "Beginning" stands last in the start list,
        // but "End" second in the end list, right where the eye falls; these two are preselected
        // and span the whole log.
        EXPECT_EQ(start.front(), txt_get(89));
        EXPECT_EQ(start.back(), txt_get(423));
        EXPECT_EQ(end[0], txt_get(89));
        EXPECT_EQ(end[1], txt_get(422));
        EXPECT_EQ(dlg->SendDlgItemMessage(TRACK_SAVE_START, CB_GETCURSEL, 0, 0),
                  static_cast<LRESULT>(start.size() - 1));
        EXPECT_EQ(dlg->SendDlgItemMessage(TRACK_SAVE_END, CB_GETCURSEL, 0, 0), 1);
        // Sixteen styles, with the last one, 15, preselected. The save below picks 9, so the
        // colour it stores cannot be the default.
        EXPECT_EQ(dlg->SendDlgItemMessage(TRACK_SAVE_STYLE, CB_GETCOUNT, 0, 0), 16);
        EXPECT_EQ(dlg->SendDlgItemMessage(TRACK_SAVE_STYLE, CB_GETCURSEL, 0, 0), 15);
        // "Beginning" and "End" span the whole log.
        const auto begin = static_cast<utl_time>(
            dlg->SendDlgItemMessage(TRACK_SAVE_START, CB_GETITEMDATA, start.size() - 1, 0));
        const auto finish =
            static_cast<utl_time>(dlg->SendDlgItemMessage(TRACK_SAVE_END, CB_GETITEMDATA, 1, 0));
        EXPECT_LT(begin, finish);
    });
    // A name of spaces only is no name.
    gwe::clear_message_boxes();
    gwe::set_message_box_answer(IDOK);
    ui_.call([&] {
        // The empty name is refused with text 1321, and the dialog stays open so that a name can
        // still be given.
        SetDlgItemTextW(dlg->m_hWnd, TRACK_SAVE_NAME, u"   ");
        dlg->SendMessage(WM_COMMAND, IDOK);
    });
    ui_.settle();
    ASSERT_EQ(gwe::message_boxes().size(), 1u);
    EXPECT_EQ(gwe::message_boxes()[0].text, wide(1321));
    EXPECT_FALSE(ui_.finished());
    // With a name the span becomes a saved track in the chosen colour.
    ui_.call([&] {
        // The spaces around the name are trimmed: the track is found below as "Morning".
        SetDlgItemTextW(dlg->m_hWnd, TRACK_SAVE_NAME, u" Morning ");
        dlg->SendDlgItemMessage(TRACK_SAVE_STYLE, CB_SETCURSEL, 9, 0);
        dlg->SendMessage(WM_COMMAND, IDOK);
    });
    ui_.settle();
    EXPECT_TRUE(ui_.finished());
    EXPECT_EQ(result, 1);
    std::uint8_t track = 255;
    ASSERT_EQ(udb_strk_find_name(UDB_TRK_FIND, "Morning", &track), UDB_OK);
    std::uint8_t colour = 0;
    udb_trk_get_hdr(UDB_TRK_COLOR, track, &colour);
    EXPECT_EQ(colour, 9);
    ui_.call([&] { dlg.reset(); });
}

TEST_F(TrackScreens, DetailsShowTimesOnlyForRisingPointTimes) {
    // The 90 seconds of the first track show as 120, in whole minutes. Missing times and times
    // that run backwards hide the time rows instead of showing a made-up span.
    const struct Case {
        const char *name;
        std::vector<utl_time> times;
        bool shown;
        utl_time elapsed;
    } cases[] = {
        {"Ninety", {600000000, 600000090}, true, 120},
        {"Untimed", {0xFFFFFFFFu, 0xFFFFFFFFu}, false, 0},
        {"Backwards", {600000090, 600000000}, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint8_t track = saved(c.name, c.times);
        std::unique_ptr<CTracksDlgDetails> dlg;
        // This dialog needs the track as well as its parent, so it is built here and not by
        // open().
        ui_.call([&] { dlg = std::make_unique<CTracksDlgDetails>(host_.get(), track); });
        ui_.run([&dlg] { dlg->DoModal(); });
        ui_.settle();
        if (c.shown) {
            // The rows above the map; the map itself is the map manager's picture.
            RECT map{};
            ui_.call([&] { dlg->GetMapField()->GetWindowRect(&map); });
            EXPECT_GOLDEN("info_track_details", golden::crop(ui_.screen(), 0, 0, 240, map.top));
        }
        ui_.call([&] {
            // Checked while the dialog is still open; it ends in the same UI step.
            EXPECT_EQ(dlg->TimesShown(), c.shown);
            if (c.shown) {
                char want[64] = {};
                cdp_txt_date_time(c.elapsed, 8, 84, want, sizeof want);
                EXPECT_STREQ(dlg->Elapsed().GetValueText(), want);
            }
            dlg->EndDialog(IDCANCEL);
        });
        ui_.settle();
        ui_.call([&] { dlg.reset(); });
    }
}

// The details' map frames the track: the screen asks for the track's view before it sizes its map
// below the rows it shows, and the view holds at the map's final size.
TEST_F(TrackScreens, DetailsMapFramesTheTrack) {
    // Thirty points a minute apart, each 1000 semicircles further north on one meridian. The box
    // is thus 29000 semicircles tall and has no width, so its height alone sets the zoom.
    std::vector<utl_time> times;
    for (utl_time i = 0; i < 30; ++i)
        times.push_back(600000000 + i * 60);
    const std::uint8_t track = saved("Framed", times);
    mdb_rect bounds{};
    ASSERT_EQ(udb_trk_get_hdr(UDB_TRK_BOUNDS, track, &bounds), UDB_OK);
    std::unique_ptr<CTracksDlgDetails> dlg;
    ui_.call([&] { dlg = std::make_unique<CTracksDlgDetails>(host_.get(), track); });
    ui_.run([&dlg] { dlg->DoModal(); });
    // The box is read on the drawn view: the page rendered and nothing more to render.
    ASSERT_TRUE(wait_until([this] {
        bool drawn = false;
        // The screen's thread attaches the page: its slot is looked up there.
        ui_.call([&drawn] {
            // Null until the details screen has attached its page. A slot that was obtained has to
            // be given back with mpm_slot_done, so the idle check returns first only when there is
            // nothing more to look at.
            mpm_page_slot *slot = mpm_get_page(2);
            if (slot == nullptr || !mpm_main_idle())
                return;
            const mpm_page *p = mpm_slot_page(slot);
            // A valid image alone is not enough, as it may be an older one: the page must not have
            // another render waiting or running either.
            drawn = p->image_valid && p->state != MPM_QUEUED && p->state != MPM_RENDERING;
            mpm_slot_done(slot);
        });
        return drawn;
    }));
    ui_.settle();
    mpm_conv_rec conv{};
    // The track's north-east and south-west corners go in, and the same box in pixels of the map
    // field comes out in conv.field.
    conv.ne = {bounds.north, bounds.east};
    conv.sw = {bounds.south, bounds.west};
    CRect client;
    ui_.call([&] {
        dlg->GetMapField()->GetClientRect(&client);
        mpm_get(MPM_GET_CONVERT, 2, &conv);
    });
    // The track's box lies within the map and spans a good part of its height.
    EXPECT_GE(conv.field.x, 0);
    EXPECT_GE(conv.field.y, 0);
    EXPECT_LE(conv.field.x + conv.field.w, client.Width());
    EXPECT_LE(conv.field.y + conv.field.h, client.Height());
    // Without this a view zoomed far out would pass too, with the track as a speck in the middle.
    EXPECT_GT(conv.field.h, client.Height() / 4);
    close(dlg);
}

// Tap-and-hold on a saved track opens the menu of what can be done to it; without a selected row
// it opens nothing.
TEST_F(TrackScreens, TapAndHoldOnATrackOpensItsMenu) {
    saved("Alps", {600000000});
    saved("Coast", {600000000});
    auto dlg = open_tracks();
    // A point on the name of a row, on the screen.
    const auto on_row = [&](std::int32_t row) {
        // Finds the row by asking the list itself: it goes down a column 20 pixels from the right
        // edge until HitTest names the row, then 2 pixels further to be clear of the row's border.
        // The point stays at -1 until a hit, which ends the loop.
        POINT p{-1, -1};
        ui_.call([&] {
            CDP_TextListField &list = dlg->List();
            RECT r{};
            list.GetClientRect(&r);
            for (int y = r.top; y < r.bottom && p.x < 0; ++y)
                if (list.HitTest(r.right - 20, y) == row)
                    p = {r.right - 20, y + 2};
            ::ClientToScreen(list.m_hWnd, &p);
        });
        return p;
    };
    // Row 1 is "Coast", since the list is in name order.
    const POINT coast = on_row(1);
    ui_.hold_tap(coast.x, coast.y);
    ASSERT_EQ(gwe::open_menus().size(), 1u);
    for (const std::uint16_t text : {354, 129, 127}) {
        RECT r{};
        EXPECT_TRUE(gwe::find_menu_item(wide(text).c_str(), &r)) << txt_get(text);
    }
    // Its Delete asks and deletes the row held.
    RECT del{};
    // The item is looked up by its text and tapped in the middle of its rectangle, so the test
    // does not depend on where the menu opens.
    ASSERT_TRUE(gwe::find_menu_item(wide(129).c_str(), &del));
    gwe::set_message_box_answer(IDYES);
    ui_.tap((del.left + del.right) / 2, (del.top + del.bottom) / 2);
    EXPECT_TRUE(gwe::open_menus().empty());
    std::uint8_t left = 255;
    EXPECT_EQ(udb_strk_find_name(UDB_TRK_FIND, "Coast", &left), UDB_TRK_NO_NAME);
    EXPECT_EQ(udb_strk_find_name(UDB_TRK_FIND, "Alps", &left), UDB_OK);
    // With no row selected a hold opens nothing.
    ui_.call([&] {
        // The row is deselected and the hold's notification built by hand, because a real hold on
        // a row would select it first.
        dlg->List().SelectRow(-1, false);
        NMRGINFO info{};
        info.hdr = {dlg->List().m_hWnd, static_cast<UINT_PTR>(TRACKS_LIST), GN_CONTEXTMENU};
        dlg->SendMessage(WM_NOTIFY, TRACKS_LIST, reinterpret_cast<LPARAM>(&info));
    });
    ui_.settle();
    EXPECT_TRUE(gwe::open_menus().empty());
    close(dlg);
}

// "Choose Date & Time..." asks for a time, which becomes the list's first entry; a second choice
// replaces it, and the span saved starts there.
TEST_F(TrackScreens, AChosenStartTimeStartsTheSavedSpan) {
    log_points(3);
    INT_PTR result = 0;
    auto dlg = open<CTrackSaveDlg>(&result);
    // Chooses in the start list and enters the local time of a log point.
    const auto choose = [&](utl_time utc) {
        // The log keeps UTC and the picker wants local time, so the time is converted and then
        // split into date and time of day. The lambda returns the local time, which is what the
        // list stores with its entry.
        utl_time local = 0;
        utl_cnvt_run(UTL_CNVT_LOCAL, &local, &utc, UTL_TO_DISPLAY);
        utl_date date{};
        utl_hms hms{};
        utl_cnvt_run(UTL_CNVT_DATE, &date, &local, UTL_TO_DISPLAY);
        utl_cnvt_run(UTL_CNVT_TIME_OF_DAY, &hms, &local, UTL_TO_DISPLAY);
        ui_.call([&] {
            const HWND start = ::GetDlgItem(dlg->m_hWnd, TRACK_SAVE_START);
            // The row is found by its data, since it moves: it is row 0 at first and row 1 once a
            // chosen time stands above it.
            int choose_row = 0;
            while (::SendMessageW(start, CB_GETITEMDATA, choose_row, 0) !=
                   static_cast<LRESULT>(TRACK_SAVE_CHOOSE))
                ++choose_row;
            ::SendMessageW(start, CB_SETCURSEL, choose_row, 0);
            // Posted, because the handler opens another modal dialog: a sent message would not
            // return until the picker closed, and the test could not fill it in.
            dlg->PostMessage(WM_COMMAND, MAKEWPARAM(TRACK_SAVE_START, CBN_SELCHANGE),
                             reinterpret_cast<LPARAM>(start));
        });
        ui_.settle();
        ui_.call([&] {
            // The picker is the active window now. If it is still the save dialog, no picker
            // opened and the rest would go to the wrong window.
            const HWND picker = ::GetActiveWindow();
            ASSERT_NE(picker, dlg->m_hWnd);
            SYSTEMTIME t{};
            t.wYear = date.year;
            t.wMonth = date.month;
            t.wDay = date.day;
            t.wHour = static_cast<WORD>(hms.hours);
            t.wMinute = hms.minutes;
            t.wSecond = hms.seconds;
            ::SendMessageW(::GetDlgItem(picker, DATE_TIME_PICKER), DTM_SETSYSTEMTIME, GDT_VALID,
                           reinterpret_cast<LPARAM>(&t));
            ::SendMessageW(::GetDlgItem(picker, DATE_TIME_CALENDAR), MCM_SETCURSEL, 0,
                           reinterpret_cast<LPARAM>(&t));
            ::PostMessageW(picker, WM_COMMAND, IDOK, 0);
        });
        ui_.settle();
        return local;
    };
    // The times behind the start list's rows, top to bottom, read on the UI thread.
    const auto start_entries = [&] {
        std::vector<utl_time> out;
        ui_.call([&] {
            const auto n =
                static_cast<int>(dlg->SendDlgItemMessage(TRACK_SAVE_START, CB_GETCOUNT, 0, 0));
            for (int i = 0; i < n; ++i)
                out.push_back(static_cast<utl_time>(
                    dlg->SendDlgItemMessage(TRACK_SAVE_START, CB_GETITEMDATA, i, 0)));
        });
        return out;
    };
    const std::size_t before = start_entries().size();
    choose(600000000);
    // One minute after the first choice, which is the time of the log's second point.
    const utl_time second = choose(600000060);
    const std::vector<utl_time> entries = start_entries();
    ASSERT_EQ(entries.size(), before + 1) << "the earlier chosen time made room";
    // The newest choice stands first and the row that offers another choice has moved to second
    // place.
    EXPECT_EQ(entries[0], second);
    EXPECT_EQ(entries[1], TRACK_SAVE_CHOOSE);
    ui_.call([&] {
        EXPECT_EQ(dlg->SendDlgItemMessage(TRACK_SAVE_START, CB_GETCURSEL, 0, 0), 0);
        SetDlgItemTextW(dlg->m_hWnd, TRACK_SAVE_NAME, u"Late");
        dlg->SendMessage(WM_COMMAND, IDOK);
    });
    ui_.settle();
    EXPECT_TRUE(ui_.finished());
    std::uint8_t track = 255;
    ASSERT_EQ(udb_strk_find_name(UDB_TRK_FIND, "Late", &track), UDB_OK);
    // The log has points at 0, 60 and 120 seconds. A span starting at 60 keeps two of them, its
    // own first second included.
    std::uint16_t points = 0;
    udb_trk_get_hdr(UDB_TRK_COUNT, track, &points);
    EXPECT_EQ(points, 2) << "the log's first point is before the chosen start";
    ui_.call([&] { dlg.reset(); });
}

} // namespace
