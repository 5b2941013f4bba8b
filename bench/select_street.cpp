// Speed of Select Street as the user types, headless, on Harrisburg's product index: about 200
// of its street names typed letter by letter (up to six letters each) into the open screen; one
// keystroke is the edit's change (EN_CHANGE), the exact street search of the rows that fit, and
// the list's repaint with every message it brought handled. The p50 and p95 of a keystroke are
// reported (goal: p95 within a 16-ms frame).
//
// With --product=built the same over the builder's product of 200 000 streets in three indexes,
// which the finds take as one map set.

#include "SelectionLists.h"

#include "CDP/CDP_Settings.h"
#include "CDP/CDP_intf.h"
#include "FIL/fil.h"
#include "MDB/mdb.h"
#include "TXT/txt.h"
#include "WCE/wce.h"

#include "ce/clock.h"
#include "support/device/device.h"
#include "support/engine/engine.h"
#include "support/map_world.h"
#include "support/settings/settings.h"

#include "built_product.h"
#include "screen_world.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr mdb_map_id kHarrisburg = 0x8001;
constexpr std::size_t kNames = 200;
constexpr std::size_t kLetters = 6;
constexpr UINT_PTR kTypeTimer = 99;

bool g_built = false;

// The screens' world with the texts, and every compiled map open or the built product listed:
// the map set the screen searches.
CDP_SearchMaps open_world() {
    static const CDP_SearchMaps maps = [] {
        world();
        txt_init();
        CDP_SearchMaps set;
        if (!g_built) {
            open_maps(TESSEL_MAPS_DIR);
            set.Add(kHarrisburg);
            return set;
        }
        wce_init();
        fil_init();
        mdb_init_glbl();
        static const tessel::test::BuiltProduct product(world().device);
        for (unsigned i = 0; i < tessel::test::BuiltProduct::kIndexes; ++i)
            set.Add(static_cast<mdb_map_id>(tessel::test::BuiltProduct::kFirstIndex + i));
        return set;
    }();
    return maps;
}

// Street names of the product, spread over the alphabet: the first rows of each letter.
std::vector<std::string> street_names(const CDP_SearchMaps &maps) {
    std::vector<std::string> names;
    CDP_Searcher s;
    for (char c = 'A'; c <= 'Z' && names.size() < kNames; ++c) {
        const char text[2] = {c, 0};
        s.SearchStreets(maps, text, 8, nullptr, false);
        s.FetchUpTo(8);
        for (std::uint32_t r = 0; r < s.GetResultCount() && names.size() < kNames; ++r)
            if (const char *t = s.GetRowText(r); t && t[0] == c)
                names.emplace_back(t);
    }
    return names;
}

// The screen types the names once it is open, then ends.
class TypingStreets : public CSelectStreetDlg {
public:
    TypingStreets(const CDP_SearchMaps &maps, const std::vector<std::string> &names,
                  std::vector<std::int64_t> *times)
        : CSelectStreetDlg(maps, empty(), nullptr, nullptr), m_names(names), m_times(times) {}
    BOOL OnInitDialog() override {
        const BOOL r = CSelectStreetDlg::OnInitDialog();
        SetTimer(kTypeTimer, 0, nullptr);
        return r;
    }

protected:
    void OnTimer(UINT_PTR id) override {
        if (id != kTypeTimer) {
            CSelectStreetDlg::OnTimer(id);
            return;
        }
        KillTimer(kTypeTimer);
        CWnd *edit = GetDlgItem(SELECT_STREET_EDIT);
        for (const std::string &name : m_names) {
            for (std::size_t len = 1; len <= name.size() && len <= kLetters; ++len) {
                const std::unique_ptr<WCHAR[]> typed(cdp_ansi_to_wide(name.substr(0, len).c_str()));
                const auto t0 = Clock::now();
                edit->SetWindowText(typed.get());
                List().UpdateWindow();
                MSG m;
                while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
                    ::TranslateMessage(&m);
                    ::DispatchMessageW(&m);
                }
                const auto t1 = Clock::now();
                m_times->push_back(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
            }
        }
        EndDialog(IDOK);
    }

private:
    static mdb_obj_key empty() {
        mdb_obj_key k{};
        k.ref = 0xFFFFFFFFu;
        return k;
    }
    const std::vector<std::string> &m_names;
    std::vector<std::int64_t> *m_times;
};

std::int64_t pct(std::vector<std::int64_t> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void BM_SelectStreetKeystroke(benchmark::State &state) {
    const CDP_SearchMaps maps = open_world();
    const std::vector<std::string> names = street_names(maps);
    if (names.empty()) {
        state.SkipWithError("no street names");
        return;
    }
    std::vector<std::int64_t> times;
    for (auto _ : state) {
        TypingStreets dlg(maps, names, &times);
        if (dlg.DoModal() != IDOK)
            state.SkipWithError("the screen did not open");
    }
    state.counters["names"] = static_cast<double>(names.size());
    state.counters["keystrokes"] = static_cast<double>(times.size());
    state.counters["keystroke_p50_ms"] = static_cast<double>(pct(times, 0.5)) / 1e6;
    state.counters["keystroke_p95_ms"] = static_cast<double>(pct(times, 0.95)) / 1e6;
}
BENCHMARK(BM_SelectStreetKeystroke)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

// --product=built types into the screen over the built product instead of the compiled one.
int main(int argc, char **argv) {
    return tessel::test::run_benchmarks(argc, argv, &g_built);
}
