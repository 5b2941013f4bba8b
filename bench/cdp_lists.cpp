// Speed of the result list: one page scroll of a six-row list with text, symbol and found-item
// columns over a scripted map-database search (the window of results moved, the rows filled
// again, distance and direction recomputed, one drawing pass), beside one pass of the same six
// rows drawn as plain text fields, and one page scroll of the maneuver list over a scripted turn
// list. Goal: under 8 ms a scroll and at most twice the plain rows.

#include "CDP/CDP_FieldGroup.h"
#include "CDP/CDP_ManeuverListField.h"
#include "CDP/CDP_TextField.h"
#include "CDP/CDP_TextListField.h"
#include "CDP/cdp_utl_text.h"
#include "FNT/fnt.h"
#include "GFX/gfx.h"
#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "support/device/device.h"
#include "support/searcher/searcher.h"
#include "support/settings/settings.h"
#include "support/turnlist/turn_script.h"

#include "ce/files.h"
#include "gwe/window.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::uint16_t kOnWhite = 0x0E01;
constexpr int kWidth = 240, kHeight = 6 * 19 + 3;

struct Engine {
    Engine() {
        CreateDirectoryW(u"\\Morvex", nullptr);
        tsk_ctrl_init();
        tsk_sem_init();
        gfx_init();
        fnt_init();
        txt_init();
        cdp_font_table_init();
        nvm_init();
        settings = std::make_unique<tessel::test::Settings>();
    }
    ~Engine() {
        settings.reset();
        nvm_term();
        gfx_term();
        tsk_kill_all();
        tsk_sem_term();
    }
    tessel::test::Device device;
    std::unique_ptr<tessel::test::Settings> settings;
};

HWND make_parent() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"TesselBenchLists";
    RegisterClassW(&wc);
    return CreateWindowExW(0, u"TesselBenchLists", u"", WS_POPUP | WS_VISIBLE, 0, 0, kScreenWidth,
                           kScreenHeight, nullptr, nullptr, nullptr, nullptr);
}

void BM_FoundItemListPageScroll(benchmark::State &state) {
    Engine engine;
    const HWND parent = make_parent();
    {
        tessel::test::DatabaseSearcher searcher(tessel::test::numbered_results(5000, "Fuel Stop"));
        CDP_TextListField list(0x202, kOnWhite, 1);
        list.AddColumn(CDP_LIST_SYMBOL, false);
        list.AddColumn(CDP_LIST_TEXT, false);
        list.AddColumn(CDP_LIST_FOUND_ITEM, false);
        list.CreateField({0, 0, kWidth, kHeight}, CWnd::FromHandle(parent), 1);
        list.SetSearcher(&searcher, CDP_LIST_SELECT);
        int n = 0;
        for (auto _ : state) {
            // Down through the search and back, a page at a time.
            list.ScrollBy((n++ / 200) % 2 == 0 ? 1 : -1, true);
            list.Draw();
        }
        list.RemoveAll(false);
    }
    DestroyWindow(parent);
}
BENCHMARK(BM_FoundItemListPageScroll)->Unit(benchmark::kMicrosecond);

void BM_SixPlainTextRows(benchmark::State &state) {
    Engine engine;
    const HWND parent = make_parent();
    {
        CDP_FieldGroup group(kOnWhite);
        group.CreateField({0, 0, kWidth, kHeight}, CWnd::FromHandle(parent), 1);
        std::vector<std::unique_ptr<CDP_TextField>> rows;
        for (int i = 0; i < 6; ++i) {
            const std::string text = "Fuel Stop " + std::to_string(i);
            auto f = std::make_unique<CDP_TextField>(text.c_str(), 0x202, kOnWhite, false);
            group.AddChild(f.get());
            const RECT r{0, i * 19, kWidth - 15, i * 19 + 18};
            f->SetRect(&r);
            rows.push_back(std::move(f));
        }
        for (auto _ : state)
            group.Draw();
    }
    DestroyWindow(parent);
}
BENCHMARK(BM_SixPlainTextRows)->Unit(benchmark::kMicrosecond);

void BM_ManeuverListPageScroll(benchmark::State &state) {
    Engine engine;
    const HWND parent = make_parent();
    turnscript::g = turnscript::Script{};
    turnscript::g.turns = turnscript::turns(300);
    cdp_turn_list_set_ops(&turnscript::kScripted);
    {
        CDP_ManeuverListField list;
        list.CreateField({0, 0, kWidth, 260}, CWnd::FromHandle(parent), 1);
        const std::int32_t page = static_cast<std::int32_t>(list.GetRowCount()) - 1;
        int n = 0;
        for (auto _ : state) {
            list.ScrollBy((n++ / 40) % 2 == 0 ? page : -page);
            list.Draw();
        }
    }
    cdp_turn_list_set_ops(nullptr);
    DestroyWindow(parent);
}
BENCHMARK(BM_ManeuverListPageScroll)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
