// Speed of two controls under the pen: a page scroll of a 1000-row list box, and a tab switch of
// a ten-page property sheet, each painted and composed; each should stay within a 16-ms frame.

#include "gwe/inject.h"
#include "mfc/afx.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

LRESULT plain_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// The library may call a benchmark function several times while it settles the iteration count,
// and a window class name can be registered only once per process. The function-local static
// therefore registers on the first call, and later calls go straight to creating a window.
HWND full_screen_window() {
    static const bool registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = plain_proc;
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = u"BenchScreen";
        return RegisterClassW(&wc) != 0;
    }();
    (void)registered;
    return CreateWindowExW(0, u"BenchScreen", u"", WS_POPUP | WS_VISIBLE, 0, 26, 240, 268, nullptr,
                           nullptr, nullptr, nullptr);
}

void BM_ListPageScroll1000(benchmark::State &state) {
    HWND screen = full_screen_window();
    HWND list = CreateWindowExW(0, gwe::res::kListBox, u"",
                                WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_NOINTEGRALHEIGHT, 0, 0,
                                240, 268, screen, nullptr, nullptr, nullptr);
    for (int i = 0; i < 1000; ++i) {
        // The letter repeats every 26 rows: row 0 ends in A, row 25 in Z and row 27 (27 % 26 = 1)
        // in B.
        const std::u16string row =
            u"Row " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26));
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.c_str()));
    }
    UpdateWindow(screen);
    for (auto _ : state) {
        // Down a page at a time; back to the top at the end.
        const LRESULT before = SendMessageW(list, LB_GETTOPINDEX, 0, 0);
        SendMessageW(list, WM_VSCROLL, SB_PAGEDOWN, 0);
        // An unchanged top index means the last page was already showing, so this round jumps to
        // the top instead. Without the jump, later rounds would time a scroll that moves nothing.
        if (SendMessageW(list, LB_GETTOPINDEX, 0, 0) == before)
            SendMessageW(list, WM_VSCROLL, SB_TOP, 0);
        // No message loop runs here, so the pending paint has to be forced inside the timed round.
        UpdateWindow(list);
        benchmark::DoNotOptimize(gwe::inject::capture());
    }
    // Destroying the parent also destroys the list box, its child.
    DestroyWindow(screen);
}
BENCHMARK(BM_ListPageScroll1000)->Unit(benchmark::kMillisecond);

const gwe::res::DialogItem kPageItems[] = {
    {gwe::res::kStatic, u"Setting", 0, 10, SS_LEFT | WS_VISIBLE, 0, {4, 4, 60, 14}},
    {gwe::res::kEdit, u"Value", 0, 11, WS_BORDER | WS_TABSTOP | WS_VISIBLE, 0, {64, 4, 150, 16}},
    {gwe::res::kButton,
     u"Option",
     0,
     12,
     BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE,
     0,
     {4, 20, 100, 30}},
    {gwe::res::kComboBox,
     u"",
     0,
     13,
     CBS_DROPDOWNLIST | WS_TABSTOP | WS_VISIBLE,
     0,
     {4, 34, 100, 46}},
};
const gwe::res::DialogTemplate kPage{
    0, WS_POPUP | WS_CAPTION, 0, {0, 0, 160, 100}, u"Setup", nullptr, 0, kPageItems};

// A sheet whose first activation runs the measurement: every page is made once, then the
// rounds switch between two of them.
class MeasuredSheet : public CPropertySheet {
public:
    explicit MeasuredSheet(benchmark::State &state) : CPropertySheet(u"Setup"), state_(state) {}
    BOOL OnInitDialog() override {
        const BOOL r = CPropertySheet::OnInitDialog();
        // Counting down ends on page 0, so the first timed switch, to page 1, is a real change.
        for (int i = GetPageCount() - 1; i >= 0; --i)
            SetActivePage(i);
        int next = 1;
        for (auto _ : state_) {
            SetActivePage(next);
            // Alternates 1, 0, 1, 0, so no round selects the page already showing.
            next = 1 - next;
            ::UpdateWindow(m_hWnd);
            benchmark::DoNotOptimize(gwe::inject::capture());
        }
        // Posted rather than sent, so the cancel is handled only after this handler has returned
        // and the modal loop runs.
        PostMessage(WM_COMMAND, IDCANCEL);
        return r;
    }

private:
    benchmark::State &state_;
};

void BM_SheetTabSwitch10(benchmark::State &state) {
    InitCommonControls();
    // Owns the pages, while the sheet is handed raw pointers. Declared before the sheet, it is
    // destroyed after it.
    std::vector<std::unique_ptr<CPropertyPage>> pages;
    MeasuredSheet sheet(state);
    for (int i = 0; i < 10; ++i) {
        pages.push_back(std::make_unique<CPropertyPage>(&kPage));
        // A single digit is enough for indices 0 to 9; an eleventh page would get a colon.
        pages.back()->m_strCaption =
            CString(u"Tab ") + CString(std::u16string(1, u'0' + i).c_str());
        sheet.AddPage(pages.back().get());
    }
    // The timed loop runs inside this call, from OnInitDialog.
    sheet.DoModal();
}
BENCHMARK(BM_SheetTabSwitch10)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
