// Speed of the find screens, headless, over the compiled maps: the find menu from its opening to
// its first paint (the menu and its category pictures drawn), and a category screen's search from
// its start to the rows shown in the list, over Harrisburg's product index (cities and the points
// of one category by name, from the first row). Each iteration's time is that span alone.

#include "FindCategoryDlgs.h"
#include "FindLauncher.h"

#include "CDP/CDP_FindTables.h"
#include "CDP/CDP_Settings.h"
#include "TXT/txt.h"

#include "screen_world.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;
constexpr mdb_map_id kHarrisburg = 0x8001;
constexpr UINT_PTR kBenchTimer = 98;

// The screens' world with the texts, every compiled map open and the find tables read.
void open_world() {
    static const bool opened = [] {
        world();
        txt_init();
        open_maps(TESSEL_MAPS_DIR);
        cdp_find_tables_init();
        return true;
    }();
    (void)opened;
}

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The find menu ends at its first timer turn: the loop handles timers once the paints are done.
class PaintedLauncher : public CFindLauncher {
public:
    PaintedLauncher() : CFindLauncher(&world().main) {}
    BOOL OnInitDialog() override {
        const BOOL r = CFindLauncher::OnInitDialog();
        SetTimer(kBenchTimer, 0, nullptr);
        return r;
    }

protected:
    void OnTimer(UINT_PTR id) override {
        if (id != kBenchTimer) {
            CFindLauncher::OnTimer(id);
            return;
        }
        KillTimer(kBenchTimer);
        EndDialog(IDOK);
    }
};

void BM_FindMenuFirstPaint(benchmark::State &state) {
    open_world();
    for (auto _ : state) {
        PaintedLauncher menu;
        const auto t0 = Clock::now();
        if (menu.DoModal() != IDOK) {
            state.SkipWithError("the find menu did not open");
            return;
        }
        state.SetIterationTime(seconds_since(t0));
    }
}
BENCHMARK(BM_FindMenuFirstPaint)->Unit(benchmark::kMillisecond)->UseManualTime();

// A category screen that, once open, runs its search again `state`'s iterations times, each from
// its start until its rows are in the repainted list, then ends.
template <class Screen> class SearchingScreen : public Screen {
public:
    template <class... Args>
    SearchingScreen(benchmark::State &state, Args &&...args)
        : Screen(std::forward<Args>(args)...), m_state(state) {}
    BOOL OnInitDialog() override {
        const BOOL r = Screen::OnInitDialog();
        this->CWnd::SetTimer(kBenchTimer, 0, nullptr);
        return r;
    }
    std::uint32_t rows = 0;

protected:
    void OnTimer(UINT_PTR id) override {
        if (id != kBenchTimer) {
            Screen::OnTimer(id);
            return;
        }
        if (this->IsSearching())
            return;
        if (m_running) {
            this->ResultList().UpdateWindow();
            m_state.SetIterationTime(seconds_since(m_t0));
            m_running = false;
            rows = this->ShownSearcher() ? this->ShownSearcher()->GetResultCount() : 0;
            if (rows == 0) {
                m_state.SkipWithError("the search found nothing");
                m_done = true;
            }
        }
        if (!m_done && m_state.KeepRunning()) {
            m_t0 = Clock::now();
            m_running = true;
            this->StartSearch(0);
            return;
        }
        this->CWnd::KillTimer(kBenchTimer);
        this->EndDialog(IDOK);
    }

private:
    benchmark::State &m_state;
    Clock::time_point m_t0;
    bool m_running = false;
    bool m_done = false;
};

template <class Screen, std::uint8_t kCategory> void BM_SearchToRows(benchmark::State &state) {
    open_world();
    cdp_set_find_category(kCategory);
    cdp_set_find_near_mode(2);
    CDP_SearchMaps maps;
    maps.Add(kHarrisburg);
    SearchingScreen<Screen> screen(state, std::uint8_t{0}, std::uint8_t{0}, &world().main);
    screen.SetSearchMaps(maps);
    if (screen.DoModal() != IDOK)
        state.SkipWithError("the screen did not open");
    state.counters["rows"] = screen.rows;
}

// The cities by name; the points of one category (food) by name.
class CitiesByName : public CFindByNameDlg {
public:
    CitiesByName(std::uint8_t show_sip, std::uint8_t picker, CWnd *parent)
        : CFindByNameDlg(show_sip, picker, parent, FIND_NO_SYMBOL) {}
};
BENCHMARK(BM_SearchToRows<CitiesByName, 1>)
    ->Name("BM_CitiesSearchToRows")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_SearchToRows<CFindDlg170, 7>)
    ->Name("BM_PointsSearchToRows")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

} // namespace

BENCHMARK_MAIN();
