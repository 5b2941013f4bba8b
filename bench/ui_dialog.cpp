// Opening, painting and closing a full-screen dialog of 20 controls from its template (a
// settings screen's size), headless: 20 buttons and statics, and 20 of the richer controls
// (lists, combos, edits, scroll bars, trackbars, progress bars, tabs, a list view, pickers and a
// calendar) in the same run. Each dialog should stay within a 16-ms frame, the richer one within
// twice the time of the plain one.

#include "commctrl/commctrl.h"
#include "gwe/dialog.h"
#include "gwe/inject.h"
#include "shell/aygshell.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Builds the plain layout, counted by hand to stay at twenty: 8 statics, 6 check boxes, 1 group
// box, 3 radio buttons, OK and Cancel. Each entry's last braces hold left, top, right and bottom
// in dialog units, so adding a control means finding it free space as well as changing the count.
std::vector<gwe::res::DialogItem> twenty_controls() {
    std::vector<gwe::res::DialogItem> items;
    // Rows step by 12 units and are 10 tall, leaving a gap of 2. The last (i = 7) spans 88 to 98,
    // just above the group box at 100.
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
    // WS_GROUP on the first button alone starts a group there, so the three exclude one another.
    // The last one spans 80 to 112 across, inside the group box's 4 to 116.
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

// Both dialogs end up here. Nothing reacts to OK or Cancel, because the benchmark loop destroys
// the window itself.
INT_PTR proc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_INITDIALOG) {
        SHINITDLGINFO info{SHIDIM_FLAGS, hwnd, SHIDIF_DONEBUTTON | SHIDIF_SIZEDLGFULLSCREEN};
        SHInitDialog(&info);
        // TRUE lets the dialog manager give the focus to its default control.
        return TRUE;
    }
    return FALSE;
}

// Twenty of the richer controls, as a settings screen mixes them.
std::vector<gwe::res::DialogItem> twenty_rich_controls() {
    using gwe::res::DialogItem;
    // For controls that take the keyboard focus; the scroll bars, progress bars and tab control
    // get WS_VISIBLE alone.
    constexpr DWORD kShown = WS_VISIBLE | WS_TABSTOP;
    std::vector<DialogItem> items;
    for (int i = 0; i < 3; ++i)
        items.push_back({gwe::res::kEdit,
                         u"Main Street",
                         0,
                         100 + i,
                         WS_BORDER | kShown,
                         0,
                         {4, 4 + i * 14, 56, 16 + i * 14}});
    items.push_back({gwe::res::kEdit,
                     u"Several\r\nlines of\r\ntext",
                     0,
                     103,
                     ES_MULTILINE | WS_VSCROLL | WS_BORDER | kShown,
                     0,
                     {60, 4, 116, 44}});
    // The ids 110 and 111 here, like 120 to 122, 150 and 160 below, are repeated as literals in
    // rich_proc, so both places must change together.
    for (int i = 0; i < 2; ++i)
        items.push_back({gwe::res::kListBox,
                         u"",
                         0,
                         110 + i,
                         WS_VSCROLL | WS_BORDER | kShown,
                         0,
                         {4 + i * 58, 48, 56 + i * 58, 80}});
    // The first combo has an editable field, the other two only choose from their lists.
    for (int i = 0; i < 3; ++i)
        items.push_back({gwe::res::kComboBox,
                         u"",
                         0,
                         120 + i,
                         (i == 0 ? CBS_DROPDOWN : CBS_DROPDOWNLIST) | kShown,
                         0,
                         {4 + i * 38, 84, 40 + i * 38, 96}});
    items.push_back(
        {gwe::res::kScrollBar, u"", 0, 130, SBS_HORZ | WS_VISIBLE, 0, {4, 100, 116, 106}});
    items.push_back(
        {gwe::res::kScrollBar, u"", 0, 131, SBS_VERT | WS_VISIBLE, 0, {110, 108, 116, 140}});
    for (int i = 0; i < 2; ++i)
        items.push_back(
            {TRACKBAR_CLASSW, u"", 0, 140 + i, kShown, 0, {4, 108 + i * 12, 56, 118 + i * 12}});
    // These stop at 106 across, which keeps them clear of the vertical scroll bar starting at 110.
    for (int i = 0; i < 2; ++i)
        items.push_back({PROGRESS_CLASSW,
                         u"",
                         0,
                         150 + i,
                         WS_VISIBLE,
                         0,
                         {60, 110 + i * 10, 106, 116 + i * 10}});
    items.push_back({WC_TABCONTROLW, u"", 0, 160, WS_VISIBLE, 0, {4, 132, 106, 144}});
    items.push_back({WC_LISTVIEWW, u"", 0, 170, LVS_ICON | kShown, 0, {4, 146, 56, 164}});
    items.push_back(
        {DATETIMEPICK_CLASSW, u"", 0, 180, DTS_SHORTDATEFORMAT | kShown, 0, {60, 146, 116, 156}});
    items.push_back(
        {DATETIMEPICK_CLASSW, u"", 0, 181, DTS_TIMEFORMAT | kShown, 0, {60, 156, 116, 166}});
    items.push_back({MONTHCAL_CLASSW, u"", 0, 190, kShown, 0, {4, 166, 116, 230}});
    return items;
}

// The same dialog procedure fills the lists, the combos and the tabs.
INT_PTR rich_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_INITDIALOG) {
        static const char16_t *const kRows[] = {u"North", u"Track", u"Course", u"Bearing",
                                                u"Speed"};
        for (const char16_t *r : kRows) {
            // Every row goes to both lists and all three combos: 5 rows by 5 controls make 25
            // messages per opening, all inside the timed round.
            for (int id : {110, 111})
                SendDlgItemMessageW(hwnd, id, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(r));
            for (int id : {120, 121, 122})
                SendDlgItemMessageW(hwnd, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(r));
        }
        for (int i = 0; i < 3; ++i) {
            // The mask names only the text, so the image and the other fields are not used. The
            // cast is needed because the structure also serves for reading text back; inserting
            // does not write through the pointer.
            TCITEMW it{TCIF_TEXT, 0, 0, const_cast<LPWSTR>(kRows[i]), 0, -1, 0};
            SendDlgItemMessageW(hwnd, 160, TCM_INSERTITEMW, static_cast<WPARAM>(i),
                                reinterpret_cast<LPARAM>(&it));
        }
        // With the default range of 0 to 100 this fills the first bar to 40 percent; the second
        // stays empty.
        SendDlgItemMessageW(hwnd, 150, PBM_SETPOS, 40, 0);
    }
    // Every message goes on to the plain procedure, so this dialog too is sized to full screen,
    // after its controls are filled.
    return proc(hwnd, msg, wp, lp);
}

// Opens, paints and closes the dialog of `items` (`height` dialog units tall) once per round.
void run_dialog(benchmark::State &state, const std::vector<gwe::res::DialogItem> &items, int height,
                DLGPROC dialog_proc) {
    // Built once ahead of the loop, so its cost stays out of the timing.
    const gwe::res::DialogTemplate t{
        0,    WS_POPUP | WS_CAPTION | WS_VISIBLE, 0, {0, 0, 120, height}, u"Settings", nullptr, 0,
        items};
    for (auto _ : state) {
        // Creates a modeless dialog, so control returns here instead of entering a modal loop.
        // WM_INITDIALOG has already run by then, which puts filling the controls inside the
        // measured time.
        HWND d = CreateDialogIndirectParamW(nullptr, &t, nullptr, dialog_proc, 0);
        UpdateWindow(d);
        MSG m;
        // Drains what is still queued for this thread, including paints of the child controls, so
        // that the round covers a fully drawn dialog.
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&m);
        benchmark::DoNotOptimize(gwe::inject::capture());
        // Closing counts towards the round, and it keeps dialogs from piling up over the
        // iterations.
        DestroyWindow(d);
    }
}

void BM_FullScreenDialog20(benchmark::State &state) {
    // The library may call this function several times with different iteration counts; the static
    // list is built only on the first call.
    static const auto items = twenty_controls();
    // The lowest buttons end at 160, so a height of 164 leaves a margin of 4.
    run_dialog(state, items, 164, proc);
}
BENCHMARK(BM_FullScreenDialog20)->Unit(benchmark::kMillisecond);

void BM_FullScreenDialog20RichControls(benchmark::State &state) {
    // Registers common control classes before any dialog is created from a template that names
    // them, and outside the timed loop.
    InitCommonControls();
    static const auto items = twenty_rich_controls();
    // The calendar ends at 230, hence the taller 232.
    run_dialog(state, items, 232, rich_proc);
}
BENCHMARK(BM_FullScreenDialog20RichControls)->Unit(benchmark::kMillisecond);

} // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
