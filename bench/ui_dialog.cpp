// Opening, painting and closing a full-screen dialog of 20 controls from its template (a
// settings screen's size), headless; the time per dialog should stay well within a 16-ms frame.

#include "gwe/dialog.h"
#include "gwe/inject.h"
#include "shell/aygshell.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

std::vector<gwe::res::DialogItem> twenty_controls() {
    std::vector<gwe::res::DialogItem> items;
    for (int i = 0; i < 8; ++i)
        items.push_back({gwe::res::kStatic,
                         u"Label text",
                         0,
                         100 + i,
                         SS_LEFT | WS_VISIBLE,
                         0,
                         {4, 4 + i * 12, 56, 14 + i * 12}});
    for (int i = 0; i < 6; ++i)
        items.push_back({gwe::res::kButton,
                         u"Option",
                         0,
                         200 + i,
                         BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE,
                         0,
                         {60, 4 + i * 12, 116, 14 + i * 12}});
    items.push_back(
        {gwe::res::kButton, u"Group", 0, 300, BS_GROUPBOX | WS_VISIBLE, 0, {4, 100, 116, 140}});
    for (int i = 0; i < 3; ++i)
        items.push_back({gwe::res::kButton,
                         u"Choice",
                         0,
                         301 + i,
                         BS_AUTORADIOBUTTON | WS_VISIBLE | (i == 0 ? WS_GROUP : 0),
                         0,
                         {8 + i * 36, 112, 40 + i * 36, 124}});
    items.push_back({gwe::res::kButton,
                     u"OK",
                     0,
                     IDOK,
                     BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE,
                     0,
                     {4, 146, 56, 160}});
    items.push_back({gwe::res::kButton,
                     u"Cancel",
                     0,
                     IDCANCEL,
                     BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE,
                     0,
                     {64, 146, 116, 160}});
    return items;
}

INT_PTR proc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_INITDIALOG) {
        SHINITDLGINFO info{SHIDIM_FLAGS, hwnd, SHIDIF_DONEBUTTON | SHIDIF_SIZEDLGFULLSCREEN};
        SHInitDialog(&info);
        return TRUE;
    }
    return FALSE;
}

void BM_FullScreenDialog20(benchmark::State &state) {
    static const auto items = twenty_controls();
    const gwe::res::DialogTemplate t{
        0, WS_POPUP | WS_CAPTION | WS_VISIBLE, 0, {0, 0, 120, 164}, u"Settings", nullptr, 0, items};
    for (auto _ : state) {
        HWND d = CreateDialogIndirectParamW(nullptr, &t, nullptr, proc, 0);
        UpdateWindow(d);
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&m);
        benchmark::DoNotOptimize(gwe::inject::capture());
        DestroyWindow(d);
    }
}
BENCHMARK(BM_FullScreenDialog20)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
