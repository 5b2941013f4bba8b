// The screens that open from the map view, headless: from the command that opens a screen to its
// first full paint (the screen ends itself on a timer that comes due once every paint is done, so
// each round also holds one pass of the message loop and the close). Goal: 16 ms for a screen
// without a map. Here: the ten-page setup sheet and the date-time dialog.

#include "PropPageWithRefresh.h"
#include "PropSheetFullScreen.h"
#include "ScreenDlgs.h"
#include "Tessel.h"

#include "CDP/cdp_utl_text.h"
#include "FNT/fnt.h"
#include "GFX/gfx.h"
#include "UTL/utl.h"

#include "ce/clock.h"
#include "commctrl/commctrl.h"
#include "gwe/inject.h"
#include "support/device/device.h"
#include "support/engine/engine.h"
#include "support/settings/settings.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// Timers come after paints: this one ends the screen once it is drawn.
constexpr UINT_PTR kEndTimer = 99;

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

// The program's resources, fonts and settings, and a main window to measure the screen by.
struct World {
    tessel::test::Device device;
    tessel::test::EngineStart engine;
    std::unique_ptr<tessel::test::Settings> settings;
    CWinApp app;
    CWnd main;
    World() {
        // Screens are measured on the wall clock: their timers come due by themselves.
        ce::clock::use_real();
        sys_set_init();
        settings = std::make_unique<tessel::test::Settings>();
        gfx_init();
        fnt_init();
        cdp_font_table_init();
        app_register_resources();
        InitCommonControls();
        main.CreateEx(0, AfxRegisterWndClass(0), u"main", WS_POPUP | WS_VISIBLE, 0, 0, 240, 320,
                      nullptr, nullptr);
        app.m_pMainWnd = &main;
    }
};

World &world() {
    static World w;
    return w;
}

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

} // namespace

BENCHMARK_MAIN();
