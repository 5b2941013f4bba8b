// The screens that open from the map view, headless: from the command that opens a screen to its
// first full paint (the screen ends itself on a timer that comes due once every paint is done, so
// each round also holds one pass of the message loop and the close). Goal: 16 ms for a screen
// without a map, 100 ms with one. Here: the ten-page setup sheet, the date-time dialog and the
// turn pop-up over Monaco's compiled map. The information screens (GPS information, sun and moon,
// hunting and fishing) to their first paint, and the GPS information's redraw for one new fix
// (goal: 4 ms). The routes menu to its first full paint (goal: 16 ms); the turn list of a
// 300-maneuver route to its first paint (goal: 100 ms) and one page scroll of it with the repaint
// (goal: 16 ms). The map setup sheet with its ten pages over Monaco to its first full paint with
// the "Map" page's preview drawn (goal: 100 ms), and each tab switch to its paint (goal: 16 ms).
// The waypoint screen and a saved track's details over Monaco to the first paint with their map.
// For each screen with a map (pop-up, preview, waypoint, track), the first render pass of its page
// beside a bare first render: a fresh page of the same size and view made without the screen
// (goal: "first_over_bare_first" within 1.2); and, for what a pass costs once everything is warm,
// the screen's page rendered again and again ("warm_render_ms").

#include "GPSInfoDlg.h"
#include "MapInfoPages.h"
#include "MapSetupPages.h"
#include "PropPageWithRefresh.h"
#include "PropSheetFullScreen.h"
#include "RouteLauncher.h"
#include "RouteManeuverListDlg.h"
#include "ScreenDlgs.h"
#include "SunMoonDlg.h"
#include "Tessel.h"
#include "TracksDlg.h"
#include "TurnPopupDlg.h"
#include "WaypointDlg.h"

#include "CDP/CDP_EventSubject.h"
#include "CDP/CDP_Settings.h"
#include "CDP/CDP_TurnPopupIntf.h"
#include "CDP/CDP_intf.h"
#include "CDP/cdp_arte.h"
#include "CDP/cdp_turn_list.h"
#include "CDP/cdp_utl_text.h"
#include "DBM/dbm.h"
#include "FIL/fil.h"
#include "FNT/fnt.h"
#include "GFX/gfx.h"
#include "MDB/mdb.h"
#include "MPM/mpm.h"
#include "MPM/mpm_int.h"
#include "NAV/nav_int.h"
#include "UDB/udb.h"
#include "UTL/utl.h"
#include "WCE/wce.h"

#include "ce/clock.h"
#include "ce/library.h"
#include "commctrl/commctrl.h"
#include "gwe/inject.h"
#include "host/log.h"
#include "rapi/rapi.h"
#include "support/device/device.h"
#include "support/engine/engine.h"
#include "support/map_world.h"
#include "support/receiver/fix_standin.h"
#include "support/scene/scene.h"
#include "support/settings/settings.h"
#include "support/standin/navigation.h"
#include "support/turnlist/turn_script.h"

#include "screen_world.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

const gwe::res::DialogItem kPageItems[] = {
    {gwe::res::kStatic, u"Setting", 0, 1001, SS_LEFT | WS_VISIBLE, 0, {6, 10, 120, 20}},
    {gwe::res::kButton, u"Option", 0, 1002, BS_AUTOCHECKBOX | WS_VISIBLE, 0, {6, 24, 120, 36}},
};
const gwe::res::DialogTemplate kPageTemplate{0,   WS_CHILD, 0, {0, 0, 137, 140},
                                             u"", nullptr,  0, kPageItems};

class Page : public CPropPageWithRefresh {
public:
    Page() : CPropPageWithRefresh(&kPageTemplate) {}
    void Refresh(std::uint32_t, std::uint32_t) override {}
};

// The screen ends itself once it is drawn.
template <class Screen> class EndsWhenDrawn : public Screen {
public:
    using Screen::Screen;
    BOOL OnInitDialog() override {
        const BOOL r = Screen::OnInitDialog();
        this->SetTimer(kEndTimer, 0, nullptr);
        return r;
    }

protected:
    void OnTimer(UINT_PTR id) override {
        if (id == kEndTimer)
            this->EndDialog(IDOK);
        else
            Screen::OnTimer(id);
    }
};

void BM_TenPageSetupSheet(benchmark::State &state) {
    world();
    for (auto _ : state) {
        std::vector<std::unique_ptr<Page>> pages;
        EndsWhenDrawn<CPropSheetFullScreen> sheet(u"Map Setup", nullptr, 0);
        for (int i = 0; i < 10; ++i) {
            pages.push_back(std::make_unique<Page>());
            sheet.AddPage(pages.back().get(), 250 + i);
        }
        if (sheet.DoModal() != IDOK)
            state.SkipWithError("the sheet did not open");
        benchmark::DoNotOptimize(gwe::inject::capture());
    }
}
BENCHMARK(BM_TenPageSetupSheet)->Unit(benchmark::kMillisecond);

void BM_DateTimeDialog(benchmark::State &state) {
    world();
    for (auto _ : state) {
        EndsWhenDrawn<CDateTimeDlg> dlg(nullptr);
        dlg.SetTime(1000000000);
        if (dlg.DoModal() != IDOK)
            state.SkipWithError("the dialog did not open");
        benchmark::DoNotOptimize(gwe::inject::capture());
    }
}
BENCHMARK(BM_DateTimeDialog)->Unit(benchmark::kMillisecond);

// A receiver with a 3-D fix and eight satellites, for the information screens.
tessel::test::FixStandin &info_fix() {
    static tessel::test::FixStandin fix;
    static const bool set = [] {
        tessel::test::ReceiverFix f;
        f.fix_type = 4;
        f.pos_valid = true;
        f.pos = {0.6981317, -1.7453293};
        f.alt_valid = true;
        f.alt = 251.5f;
        f.speed_valid = true;
        f.speed = 13.4f;
        f.epe = 4.5f;
        for (std::uint8_t i = 0; i < 8; ++i)
            f.sats.push_back({static_cast<std::uint8_t>(3 + i * 4),
                              static_cast<std::uint8_t>(i % 4),
                              static_cast<std::uint16_t>(3000 + i * 300), 0.7f * i, 0.15f * i});
        fix.set(f);
        return true;
    }();
    (void)set;
    return fix;
}

template <class Screen> void first_paint(benchmark::State &state) {
    world();
    info_fix();
    for (auto _ : state) {
        EndsWhenDrawn<Screen> dlg(nullptr);
        if (dlg.DoModal() != IDOK)
            state.SkipWithError("the screen did not open");
        benchmark::DoNotOptimize(gwe::inject::capture());
    }
}

void BM_GpsInformation(benchmark::State &state) {
    first_paint<CGPSInfoDlg>(state);
}
BENCHMARK(BM_GpsInformation)->Unit(benchmark::kMillisecond);

void BM_SunAndMoon(benchmark::State &state) {
    first_paint<CSunMoonDlg>(state);
}
BENCHMARK(BM_SunAndMoon)->Unit(benchmark::kMillisecond);

void BM_HuntAndFish(benchmark::State &state) {
    first_paint<CHuntFishDlg>(state);
}
BENCHMARK(BM_HuntAndFish)->Unit(benchmark::kMillisecond);

// The GPS information once drawn: each round is one new fix, its values, the repaint and the
// fields' passes it brings.
class GpsRedraw : public CGPSInfoDlg {
public:
    explicit GpsRedraw(benchmark::State &state) : CGPSInfoDlg(nullptr), m_state(state) {}
    BOOL OnInitDialog() override {
        const BOOL r = CGPSInfoDlg::OnInitDialog();
        SetTimer(kEndTimer, 0, nullptr);
        return r;
    }

protected:
    void OnTimer(UINT_PTR id) override {
        if (id != kEndTimer) {
            CGPSInfoDlg::OnTimer(id);
            return;
        }
        KillTimer(kEndTimer);
        for (auto _ : m_state) {
            Notify(CDP_EVT_NEW_FIX, 0);
            UpdateWindow();
            // The fields' own passes come as messages: the round ends when they are done.
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
        }
        EndDialog(IDOK);
    }

private:
    benchmark::State &m_state;
};

void BM_GpsInformationRedraw(benchmark::State &state) {
    world();
    info_fix();
    GpsRedraw dlg(state);
    if (dlg.DoModal() != IDOK)
        state.SkipWithError("the screen did not open");
}
BENCHMARK(BM_GpsInformationRedraw)->Unit(benchmark::kMillisecond);

namespace sd = tessel::test::standin;

// The scripted navigation every route screen here reads (one stand-in per process).
sd::Navigation &navigation() {
    static sd::Navigation nav;
    return nav;
}

// ---------------------------------------------------------------------------------------------
// The routes menu and the turn list

// A followed road route whose turn list has `turns` maneuvers, the next one its first.
void road_route(std::size_t turns) {
    static const bool lists = [] {
        cdp_arte_init_lists();
        dbm_init();
        nav_state_init();
        return true;
    }();
    (void)lists;
    turnscript::g = turnscript::Script{};
    turnscript::g.turns = turnscript::turns(turns);
    for (auto &t : turnscript::g.turns)
        t.time = 30;
    cdp_turn_list_set_ops(&turnscript::kScripted);
    sd::Route r;
    r.index = 50;
    r.kind = 4;
    r.cur_via = 1;
    r.next_via = 0;
    navigation().set_route(r);
}

void BM_RoutesMenu(benchmark::State &state) {
    World &w = world();
    road_route(6);
    for (auto _ : state) {
        EndsWhenDrawn<CRouteLauncher> menu(&w.main, 0xFFFF);
        if (menu.DoModal() != IDOK)
            state.SkipWithError("the menu did not open");
        benchmark::DoNotOptimize(gwe::inject::capture());
    }
}
BENCHMARK(BM_RoutesMenu)->Unit(benchmark::kMillisecond);

void BM_TurnListOf300(benchmark::State &state) {
    World &w = world();
    road_route(300);
    for (auto _ : state) {
        EndsWhenDrawn<CRouteManeuverListDlg> turns(&w.main);
        if (turns.DoModal() != IDOK)
            state.SkipWithError("the turn list did not open");
        benchmark::DoNotOptimize(gwe::inject::capture());
    }
}
BENCHMARK(BM_TurnListOf300)->Unit(benchmark::kMillisecond);

// The turn list once drawn: each round scrolls it one page (down, then up at the end) and
// repaints it.
class TurnListScroll : public CRouteManeuverListDlg {
public:
    TurnListScroll(CWnd *parent, benchmark::State &state)
        : CRouteManeuverListDlg(parent), m_state(state) {}
    BOOL OnInitDialog() override {
        const BOOL r = CRouteManeuverListDlg::OnInitDialog();
        SetTimer(kEndTimer, 0, nullptr);
        return r;
    }

protected:
    void OnTimer(UINT_PTR id) override {
        if (id != kEndTimer) {
            CRouteManeuverListDlg::OnTimer(id);
            return;
        }
        KillTimer(kEndTimer);
        bool down = true;
        std::int32_t deepest = 0;
        for (auto _ : m_state) {
            const std::int32_t before = List().GetFirst();
            deepest = std::max(deepest, before);
            List().OnVScroll(down ? SB_PAGEDOWN : SB_PAGEUP, 0);
            if (List().GetFirst() == before) {
                down = !down;
                List().OnVScroll(down ? SB_PAGEDOWN : SB_PAGEUP, 0);
            }
            List().UpdateWindow();
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
        }
        // The first row of the last page: the whole route was scrolled through.
        m_state.counters["deepest_row"] = deepest;
        // The first row of the last page: the whole route was scrolled through.
        m_state.counters["deepest_row"] = deepest;
        EndDialog(IDOK);
    }

private:
    benchmark::State &m_state;
};

void BM_TurnListPageScroll(benchmark::State &state) {
    World &w = world();
    road_route(300);
    TurnListScroll turns(&w.main, state);
    if (turns.DoModal() != IDOK)
        state.SkipWithError("the turn list did not open");
}
BENCHMARK(BM_TurnListPageScroll)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// The turn pop-up over Monaco

using tessel::scene::deg;

// A street corner near the harbour, where the scripted route turns; the vehicle 200 m before it.
constexpr utl_pos_sc kTurn = {deg(43.7355), deg(7.4210)};
constexpr utl_pos_sc kVehicle = {deg(43.7340), deg(7.4195)};

// Monaco's compiled map under the map manager, a followed road route whose next maneuver is the
// corner, and the "Next Turn Pop-up" setting that lets every request through.
struct MonacoWorld {
    tessel::test::FixStandin rx;
    sd::Navigation &nav = navigation();
    MonacoWorld() {
        open_monaco();
        rx.set({4, true, 0.0f, 5.0f, true, 0.0f});
        nav.set_fix(sd::off_road(kVehicle, 45.0));
        turnscript::g = turnscript::Script{};
        turnscript::g.turns = turnscript::turns(2);
        turnscript::g.turns[0].pos = kTurn;
        turnscript::g.turns[0].distance = 200.0f;
        turnscript::g.turns[0].time = 20;
        turnscript::g.turns[0].road_class = 1;
        turnscript::g.turns[1].pos = kTurn;
        turnscript::g.vehicle = kVehicle;
        cdp_turn_list_set_ops(&turnscript::kScripted);
        sd::Route r;
        r.index = 50;
        r.kind = 4;
        r.next_via = 0;
        nav.set_route(r);
        cdp_set_turn_popup(3);
        mpm_init();
        mpm_start();
        until([] { return mpm_main_ready() && mpm_main_idle(); });
        mpm_event(6, MPM_PAGE_ALL, nullptr);
        until(mpm_main_idle);
    }
};

MonacoWorld &monaco() {
    static MonacoWorld w;
    return w;
}

// The view of a screen's page as the screen showed it.
template <mpm_page_id kPage> PageView g_shown_view{};

template <class Screen, mpm_page_id kPage> void keep_view(benchmark::State &, Screen &) {
    g_shown_view<kPage> = page_view<kPage>();
}

// Side by side, per opening: the first pass of the screen's fresh page while the screen lays out
// and paints ("first_render_ms"), then the first pass of a fresh page of the same view made
// without the screen ("bare_first_render_ms"); both cold, both on the map manager's clock.
// "views_differ" counts openings whose bare page did not draw the screen's picture.
template <class Until, mpm_page_id kPage, class Open>
void first_beside_bare_first(benchmark::State &state, Open open) {
    // One opening ahead, not counted: the main window's backlog of render events (left by the
    // warm renders, whose loop does not empty it) goes before the first measured opening.
    if (!open(nullptr, nullptr))
        state.SkipWithError("the screen did not open");
    const typename Until::FirstMark first;
    RenderTime bare{};
    std::uint32_t missed = 0, differ = 0, extra_passes = 0;
    PageView screen{}, drawn{};
    for (auto _ : state) {
        if (!open(&keep_view<typename Until::Base, kPage>, &state)) {
            state.SkipWithError("the screen did not open");
            break;
        }
        screen = g_shown_view<kPage>;
        const FreshRender r = render_fresh_page<kPage>(screen);
        drawn = r.drawn;
        if (r.ns == 0) {
            ++missed;
        } else {
            bare.ns += r.ns;
            ++bare.passes;
        }
        extra_passes += r.passes > 1 ? r.passes - 1 : 0;
        if (!same_view(screen, r.drawn))
            ++differ;
    }
    Until::report_first_render(state, first);
    const double bare_ms = ms_per_pass({}, bare);
    state.counters["bare_first_render_ms"] = bare_ms;
    if (bare_ms > 0)
        state.counters["first_over_bare_first"] = state.counters["first_render_ms"].value / bare_ms;
    state.counters["objects"] = drawn.objects;
    state.counters["screen_objects"] = screen.objects;
    state.counters["view_w"] = drawn.width;
    state.counters["view_h"] = drawn.height;
    state.counters["views_differ"] = differ;
    if (missed != 0)
        state.counters["bare_first_missed"] = missed;
    if (extra_passes != 0)
        state.counters["bare_extra_passes"] = extra_passes;
}

// The pop-up's map page.
constexpr mpm_page_id kPopupPage = 1;

class PopupUntilMapShown : public UntilMapShown<CTurnPopupDlg, kPopupPage> {
public:
    explicit PopupUntilMapShown(Shown shown = nullptr, benchmark::State *state = nullptr)
        : UntilMapShown(shown, state, TURN_POPUP_AUTO, std::uint16_t{0}, nullptr) {}
};

// From the request to the pop-up's first paint with its rendered map page (centred on the maneuver
// at its road class's zoom); also the render passes of its page until that paint and over the
// whole opening, and those of the main page (drawn again when the pop-up's page goes). Each
// opening starts with the map manager idle: the passes after the last closing are not the
// opening's.
void BM_TurnPopupWithMap(benchmark::State &state) {
    monaco();
    const std::uint32_t before = mpm_render_count(kPopupPage);
    const std::uint32_t main_before = mpm_render_count(MPM_PAGE_MAIN);
    const std::uint32_t shown_before = PopupUntilMapShown::shown_after;
    const PopupUntilMapShown::FirstMark first;
    for (auto _ : state) {
        {
            PopupUntilMapShown popup;
            if (popup.DoModal() != IDOK)
                state.SkipWithError("the pop-up did not open");
        }
        // The pop-up's page went with it and the main page is drawn again.
        state.PauseTiming();
        until(mpm_main_idle);
        state.ResumeTiming();
    }
    const auto per_opening = [&](std::uint32_t passes) {
        return static_cast<double>(passes) / static_cast<double>(state.iterations());
    };
    state.counters["renders_shown"] = per_opening(PopupUntilMapShown::shown_after - shown_before);
    state.counters["renders"] = per_opening(mpm_render_count(kPopupPage) - before);
    state.counters["main_renders"] = per_opening(mpm_render_count(MPM_PAGE_MAIN) - main_before);
    PopupUntilMapShown::report_first_render(state, first);
}
BENCHMARK(BM_TurnPopupWithMap)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TurnPopupMapBareRender(benchmark::State &state) {
    monaco();
    PopupUntilMapShown popup(
        [](benchmark::State &s, CTurnPopupDlg &) { render_page<kPopupPage>(s); }, &state);
    if (popup.DoModal() != IDOK)
        state.SkipWithError("the pop-up did not open");
}
BENCHMARK(BM_TurnPopupMapBareRender)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TurnPopupFirstBesideBareFirst(benchmark::State &state) {
    monaco();
    first_beside_bare_first<PopupUntilMapShown, kPopupPage>(
        state, [](PopupUntilMapShown::Shown shown, benchmark::State *st) {
            PopupUntilMapShown popup(shown, st);
            return popup.DoModal() == IDOK;
        });
}
BENCHMARK(BM_TurnPopupFirstBesideBareFirst)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------------------------
// The map setup sheet over Monaco

// The desktop-connection library as the "Delete" tab finds it: no storage location.
DWORD no_locations(DWORD, BYTE *, DWORD *size, BYTE **out, IRAPIStream *) {
    *size = 0;
    *out = nullptr;
    return 0;
}

// The sheet with the ten map setup pages as the map view builds it.
class MapSetupSheet : public CPropSheetFullScreen {
public:
    MapSetupSheet() : CPropSheetFullScreen(u"Map Setup", nullptr, 0) {
        CPropertyPage *pages[] = {&m_map,   &m_info, &m_detailed, &m_gps,    &m_road,
                                  &m_point, &m_area, &m_city,     &m_marine, &m_topo};
        const std::uint32_t texts[] = {250, 134, 125, 199, 326, 303, 53, 91, 254, 415};
        for (int i = 0; i < 10; ++i)
            AddPage(pages[i], texts[i]);
    }

private:
    CPropPageMapSetMap m_map;
    CPropPageMapSetInfo m_info;
    CPropPageDetailedMaps m_detailed;
    CPropPageMapSetNav m_gps;
    CPropPageMapSetLine m_road;
    CPropPageMapSetPoint m_point;
    CPropPageMapSetArea m_area;
    CPropPageMapSetCity m_city;
    CPropPageMapSetMarine m_marine;
    CPropPageMapSetTopo m_topo;
};

// The sheet ends once the "Map" page's preview (map page 2) is on the screen.
constexpr mpm_page_id kPreviewPage = 2;
using MapSetupUntilShown = UntilMapShown<MapSetupSheet, kPreviewPage>;

MonacoWorld &monaco_for_setup() {
    MonacoWorld &w = monaco();
    static const bool library = [] {
        ce::register_library_entry(u"Sundrel.dll", "GetStorageLocations", 0,
                                   reinterpret_cast<FARPROC>(&no_locations));
        return true;
    }();
    (void)library;
    return w;
}

// From the command to the sheet's first full paint with the preview's map page drawn; also the
// render passes each opening costs.
void BM_MapSetupSheet(benchmark::State &state) {
    monaco_for_setup();
    const std::uint32_t before = mpm_render_count(kPreviewPage);
    const MapSetupUntilShown::FirstMark first;
    for (auto _ : state) {
        MapSetupUntilShown sheet(nullptr, nullptr);
        if (sheet.DoModal() != IDOK)
            state.SkipWithError("the sheet did not open");
    }
    state.counters["renders"] = static_cast<double>(mpm_render_count(kPreviewPage) - before) /
                                static_cast<double>(state.iterations());
    MapSetupUntilShown::report_first_render(state, first);
}
BENCHMARK(BM_MapSetupSheet)->Unit(benchmark::kMillisecond)->UseRealTime();

// The preview's map page rendered again, alone, at its size in the open sheet.
void BM_MapSetupPreviewBareRender(benchmark::State &state) {
    monaco_for_setup();
    MapSetupUntilShown sheet(
        [](benchmark::State &s, MapSetupSheet &) { render_page<kPreviewPage>(s); }, &state);
    if (sheet.DoModal() != IDOK)
        state.SkipWithError("the sheet did not open");
}
// Each render posts its event to the main window, which the loop does not empty: a bounded count
// keeps its queue from filling.
BENCHMARK(BM_MapSetupPreviewBareRender)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2000);

void BM_MapSetupFirstBesideBareFirst(benchmark::State &state) {
    monaco_for_setup();
    first_beside_bare_first<MapSetupUntilShown, kPreviewPage>(
        state, [](MapSetupUntilShown::Shown shown, benchmark::State *st) {
            MapSetupUntilShown sheet(shown, st);
            return sheet.DoModal() == IDOK;
        });
}
BENCHMARK(BM_MapSetupFirstBesideBareFirst)->Unit(benchmark::kMillisecond)->UseRealTime();

// One tab switch to the next page, painted (the "Delete" tab asks the library for its
// locations, the "Detailed Maps" tab lists the loaded maps).
void switch_tabs(benchmark::State &state, MapSetupSheet &sheet) {
    int tab = 0;
    for (auto _ : state) {
        tab = (tab + 1) % sheet.GetPageCount();
        sheet.SetActivePage(tab);
        sheet.UpdateWindow();
        sheet.GetActivePage()->UpdateWindow();
    }
}

void BM_MapSetupTabSwitch(benchmark::State &state) {
    monaco_for_setup();
    MapSetupUntilShown sheet(&switch_tabs, &state);
    if (sheet.DoModal() != IDOK)
        state.SkipWithError("the sheet did not open");
}
BENCHMARK(BM_MapSetupTabSwitch)->Unit(benchmark::kMillisecond)->UseRealTime();

// The information screens draw their maps on page 2.
constexpr mpm_page_id kInfoPage = 2;

// ---------------------------------------------------------------------------------------------
// The waypoint screen and a saved track's details over Monaco

// A user waypoint at the corner and a saved track of twenty points along the harbour.
struct MonacoUserData {
    std::uint16_t waypoint = 0xFFFF;
    std::uint8_t track = 255;
    MonacoUserData() {
        monaco();
        udb_wpt_init();
        udb_trk_init();
        udb_wpt_rec rec{};
        rec.symbol = 85;
        rec.altitude = UTL_MISSING_FLOAT;
        rec.pos = kTurn;
        std::strcpy(rec.name, "Harbour");
        udb_wpt_add(0, &rec, &waypoint);
        udb_trk_hdr_rec hdr{};
        std::strcpy(hdr.name, "Harbour walk");
        hdr.display = 9;
        hdr.colour = 3;
        udb_trk_put_hdr(UDB_TRK_PUT_HDR, &hdr, &track);
        udb_trk_append(UDB_TRK_BEGIN, track, nullptr);
        for (int i = 0; i < 20; ++i) {
            const udb_trk_pnt_rec p{kVehicle.lat + i * 1400, kVehicle.lon + i * 1400,
                                    600000000u + static_cast<utl_time>(i) * 30u, 1e25f,
                                    static_cast<std::uint8_t>(i == 0)};
            udb_trk_append(UDB_TRK_ADD, track, &p);
        }
        udb_trk_append(UDB_TRK_COMMIT, track, nullptr);
        if (waypoint == 0xFFFF || track == 255)
            std::abort();
    }
};

MonacoUserData &monaco_user_data() {
    static MonacoUserData d;
    return d;
}

using WaypointUntilShown = UntilMapShown<CWaypointDlg, kInfoPage>;
using TrackUntilShown = UntilMapShown<CTracksDlgDetails, kInfoPage>;

// From the command to the waypoint screen's first paint with its map around the waypoint.
void BM_WaypointScreenWithMap(benchmark::State &state) {
    const MonacoUserData &d = monaco_user_data();
    const std::uint32_t before = mpm_render_count(kInfoPage);
    const WaypointUntilShown::FirstMark first;
    for (auto _ : state) {
        WaypointUntilShown screen(nullptr, nullptr, nullptr, nullptr, d.waypoint, true);
        if (screen.DoModal() != IDOK)
            state.SkipWithError("the screen did not open");
    }
    state.counters["renders"] = static_cast<double>(mpm_render_count(kInfoPage) - before) /
                                static_cast<double>(state.iterations());
    WaypointUntilShown::report_first_render(state, first);
}
BENCHMARK(BM_WaypointScreenWithMap)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WaypointMapBareRender(benchmark::State &state) {
    const MonacoUserData &d = monaco_user_data();
    WaypointUntilShown screen(
        [](benchmark::State &st, CWaypointDlg &) { render_page<kInfoPage>(st); }, &state, nullptr,
        nullptr, d.waypoint, true);
    if (screen.DoModal() != IDOK)
        state.SkipWithError("the screen did not open");
}
BENCHMARK(BM_WaypointMapBareRender)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WaypointFirstBesideBareFirst(benchmark::State &state) {
    monaco_user_data();
    first_beside_bare_first<WaypointUntilShown, kInfoPage>(
        state, [](WaypointUntilShown::Shown shown, benchmark::State *st) {
            WaypointUntilShown screen(shown, st, nullptr, nullptr, monaco_user_data().waypoint,
                                      true);
            return screen.DoModal() == IDOK;
        });
}
BENCHMARK(BM_WaypointFirstBesideBareFirst)->Unit(benchmark::kMillisecond)->UseRealTime();

// From the command to a saved track's details with the map of the track.
void BM_TrackDetailsWithMap(benchmark::State &state) {
    const MonacoUserData &d = monaco_user_data();
    const std::uint32_t before = mpm_render_count(kInfoPage);
    const TrackUntilShown::FirstMark first;
    for (auto _ : state) {
        TrackUntilShown screen(nullptr, nullptr, nullptr, d.track);
        if (screen.DoModal() != IDOK)
            state.SkipWithError("the screen did not open");
    }
    state.counters["renders"] = static_cast<double>(mpm_render_count(kInfoPage) - before) /
                                static_cast<double>(state.iterations());
    TrackUntilShown::report_first_render(state, first);
}
BENCHMARK(BM_TrackDetailsWithMap)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TrackDetailsMapBareRender(benchmark::State &state) {
    const MonacoUserData &d = monaco_user_data();
    TrackUntilShown screen(
        [](benchmark::State &st, CTracksDlgDetails &) { render_page<kInfoPage>(st); }, &state,
        nullptr, d.track);
    if (screen.DoModal() != IDOK)
        state.SkipWithError("the screen did not open");
}
BENCHMARK(BM_TrackDetailsMapBareRender)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TrackDetailsFirstBesideBareFirst(benchmark::State &state) {
    monaco_user_data();
    first_beside_bare_first<TrackUntilShown, kInfoPage>(
        state, [](TrackUntilShown::Shown shown, benchmark::State *st) {
            TrackUntilShown screen(shown, st, nullptr, monaco_user_data().track);
            return screen.DoModal() == IDOK;
        });
}
BENCHMARK(BM_TrackDetailsFirstBesideBareFirst)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
