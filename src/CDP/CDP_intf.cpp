/*
 * Links the engine's 8-bit texts and numbered events to windows, menus and the command bar. Events
 * go as posted messages to the registered main window, whose handle is atomic because other
 * threads read it. Text helpers convert to a newly allocated wide string, hold it in a unique_ptr
 * for the one call that needs it, and measure in the target window's own font. A static
 * initializer registers the conversions and event posting with the task layer before main runs.
 * The module hooks at the end run in the order start, load, stop.
 */
#include "CDP/CDP_intf.h"

#include "CDP/CDP_Searcher.h"
#include "CDP/CDP_Settings.h"
#include "CDP/cdp_app.h"
#include "CDP/cdp_arte.h"
#include "CDP/cdp_cnvt.h"
#include "CDP/cdp_utl_text.h"
#include "TSK/tsk.h"
#include "TSK/tsk_ui.h"
#include "TXT/txt.h"
#include "ce/files.h"
#include "ce/kernel.h"
#include "ce/system.h"
#include "commctrl/commctrl.h"
#include "gwe/menu.h"
#include "gwe/res.h"
#include "gwe/window.h"

#include <atomic>
#include <memory>
#include <new>
#include <string>

namespace {

std::atomic<HWND> g_main_wnd{nullptr};
std::atomic<bool> g_event0_posted{false};

} // namespace

void cdp_set_main_wnd(HWND wnd) {
    g_main_wnd = wnd;
}

HWND cdp_get_main_wnd() {
    return g_main_wnd;
}

bool cdp_on_ui_thread() {
    HWND wnd = g_main_wnd;
    // A missing or already destroyed window gives false on every thread, so callers cannot take
    // false to mean that a user-interface thread exists elsewhere.
    return wnd && IsWindow(wnd) && GetWindowThreadProcessId(wnd, nullptr) == GetCurrentThreadId();
}

bool cdp_post_event(CDP_EventCode code, std::uintptr_t arg) {
    // Set before the window test, so a page drawn before the main window exists still counts.
    if (code == CDP_EVT_PAGE_DRAWN)
        g_event0_posted = true;
    // One local copy serves both the test and the post, so another thread clearing the handle in
    // between cannot put a null window into PostMessageW.
    HWND wnd = g_main_wnd;
    if (!wnd || !IsWindow(wnd))
        return false;
    // A full queue loses the event; nobody could do better with it.
    PostMessageW(wnd, WM_APP + 6, code, static_cast<LPARAM>(arg));
    // True means that there was a main window, not that the message entered its queue.
    return true;
}

void cdp_post_event_code(CDP_EventCode code) {
    cdp_post_event(code, 0);
}

void cdp_post_event_16() {
    cdp_post_event(CDP_EVT_ROUTE_CHANGED, 0);
}

void cdp_post_event_16_arg(std::uint8_t) {
    cdp_post_event(CDP_EVT_ROUTE_CHANGED, 0);
}

void cdp_post_event_19(std::uint8_t result) {
    cdp_post_event(CDP_EVT_CALC_DONE, result);
}

bool cdp_event0_posted() {
    return g_event0_posted;
}

std::uint8_t cdp_system_language() {
    // The primary language drops the country part: Swiss German, 0x0807, becomes 0x07 and gives 1.
    switch (PRIMARYLANGID(GetUserDefaultLangID())) {
    case 0x07: // German
        return 1;
    case 0x0C: // French
        return 2;
    case 0x10: // Italian
        return 3;
    case 0x0A: // Spanish
        return 4;
    default: // English and every language without texts of its own
        return 0;
    }
}

WCHAR *cdp_ansi_to_wide(const char *text) {
    // The code page is asked for on each call, so a language change applies to the next
    // conversion.
    return tsk_to_wide_cp(text, txt_conv_codepage());
}

char *cdp_wide_to_ansi(const WCHAR *text) {
    return tsk_to_ansi_cp(text, txt_conv_codepage());
}

namespace {

// The address of this table is handed to the task layer, so it has to have static storage.
constexpr tsk_ui_hooks kTaskHooks{cdp_ansi_to_wide, cdp_wide_to_ansi,
                                  [](std::uint16_t code) { cdp_post_event_code(code); },
                                  txt_conv_codepage};

} // namespace

// The task layer's reports and the engine's strings convert their texts and the task layer posts
// its events as the fields do; registered as the program starts, before any task runs. Every
// program that links this module links this file (src/CMakeLists.txt names the flag to the
// linker).
extern "C" const bool tessel_cdp_task_hooks_set = [] {
    tsk_set_ui_hooks(&kTaskHooks);
    return true;
}();

// ---------------------------------------------------------------------------------------------
// Window texts

namespace {

constexpr char kCdpIntfFile[] = "CDP/CDP_intf";

// Counts WCHAR units without the terminator; the text must not be null.
int wide_length(const WCHAR *text) {
    int n = 0;
    while (text[n])
        ++n;
    return n;
}

// The extent of a wide text in the window's font, on the window's device context.
SIZE wide_extent(HWND window, const WCHAR *text, int count) {
    HDC dc = GetDC(window);
    if (!dc)
        tsk_assert_fail(kCdpIntfFile, __LINE__);
    HGDIOBJ old = nullptr;
    // A window that uses the system font answers 0 here; the text is then measured in the font the
    // device context already has.
    if (auto font = reinterpret_cast<HGDIOBJ>(SendMessageW(window, WM_GETFONT, 0, 0)))
        old = SelectObject(dc, font);
    SIZE size{};
    int fit = 0;
    // The limit of 0 affects only the fit count, which is ignored; size still receives the extent
    // of the whole text.
    GetTextExtentExPointW(dc, text, count, 0, &fit, nullptr, &size);
    // The window's font must be out of the device context before that is released.
    if (old)
        SelectObject(dc, old);
    ReleaseDC(window, dc);
    return size;
}

} // namespace

WCHAR *cdp_glyphs_to_wide(const char *text) {
    if (!text)
        tsk_assert_fail(kCdpIntfFile, __LINE__);
    std::string plain;
    // Each byte is compared with the first byte of every unit's text_cp0, and the first matching
    // row wins. Rows with an empty text_cp0 are skipped, and a byte without a match is copied
    // unchanged.
    for (const char *p = text; *p; ++p) {
        const char *replacement = nullptr;
        for (std::uint8_t row = 0; row < CDP_UNIT_ROWS && !replacement; ++row) {
            const cdp_cnvt_unit *u = cdp_cnvt_get_unit(row);
            if (u->text_cp0[0] != '\0' && u->text_cp0[0] == *p)
                replacement = u->text;
        }
        if (replacement)
            plain += replacement;
        else
            plain += *p;
    }
    return cdp_ansi_to_wide(plain.c_str());
}

void cdp_set_window_text_id(HWND window, std::uint16_t text_id) {
    const char *text = txt_get(text_id);
    if (!text)
        tsk_assert_fail(kCdpIntfFile, __LINE__);
    cdp_set_window_text(window, text);
}

void cdp_set_window_text(HWND window, const char *text) {
    if (!window)
        tsk_assert_fail(kCdpIntfFile, __LINE__);
    const std::unique_ptr<WCHAR[]> wide(cdp_ansi_to_wide(text));
    // SendMessageW returns only after the window has handled the message, so the wide copy may be
    // freed right afterwards.
    SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.get()));
}

void cdp_text_extent(HWND window, const char *text, std::uint32_t margin, SIZE *out) {
    if (!window || !text || !out)
        tsk_assert_fail(kCdpIntfFile, __LINE__);
    const std::unique_ptr<WCHAR[]> wide(cdp_ansi_to_wide(text));
    // The wide length: never more characters than the conversion gave.
    *out = wide_extent(window, wide.get(), wide_length(wide.get()));
    // The margin counts on both sides: a text 40 pixels wide with margin 5 gives 50. The height
    // gets no margin.
    out->cx += static_cast<LONG>(2 * margin);
}

std::int32_t cdp_text_extent_width(HWND window, const char *text, std::uint32_t margin) {
    SIZE size{};
    cdp_text_extent(window, text, margin, &size);
    return size.cx;
}

std::uint32_t cdp_window_text_width(HWND window, std::uint32_t margin) {
    if (!window)
        tsk_assert_fail(kCdpIntfFile, __LINE__);
    const int n = GetWindowTextLengthW(window);
    // An empty text gives plain 0 without the margin, which cdp_center_window_on_text takes as a
    // sign to leave the control alone.
    if (n <= 0)
        return 0;
    // One extra unit makes room for the terminator that GetWindowTextW writes.
    std::u16string text(static_cast<std::size_t>(n) + 1, u'\0');
    const int got = GetWindowTextW(window, text.data(), n + 1);
    if (got <= 0)
        return 0;
    // Measures the count actually copied, because GetWindowTextLengthW may report more than the
    // text has.
    return static_cast<std::uint32_t>(wide_extent(window, text.c_str(), got).cx) + 2 * margin;
}

void cdp_center_window_on_text(HWND control, std::uint32_t margin) {
    const std::uint32_t width = cdp_window_text_width(control, margin);
    if (width == 0)
        return;
    RECT r{};
    GetWindowRect(control, &r);
    const int old_width = r.right - r.left;
    const int new_width = static_cast<int>(width);
    // Half of the growth goes to the left: a control from 100 to 140 that needs 60 pixels moves to
    // 90 and ends at 150, so its centre stays at 120. When the width shrinks, the difference is
    // negative and the left edge moves right.
    POINT corner{r.left - (new_width - old_width) / 2, r.top};
    // GetWindowRect answers in screen coordinates, but MoveWindow places a child relative to its
    // parent's client area. Without a parent the screen position is already right.
    if (HWND parent = GetParent(control))
        MapWindowPoints(nullptr, parent, &corner, 1);
    MoveWindow(control, corner.x, corner.y, new_width, r.bottom - r.top, TRUE);
}

// ---------------------------------------------------------------------------------------------
// Menus and the command bar

void cdp_append_menu_text(HMENU menu, std::uint32_t id, const char *text, std::uint32_t flags) {
    if (!text)
        tsk_assert_fail(kCdpIntfFile, __LINE__);
    // An "&" passes through unchanged here and marks a mnemonic; cdp_append_menu_id doubles it
    // beforehand.
    const std::unique_ptr<WCHAR[]> wide(cdp_ansi_to_wide(text));
    AppendMenuW(menu, flags, id, wide.get());
}

void cdp_append_menu_id(HMENU menu, std::uint32_t id, std::uint16_t text_id, std::uint32_t flags) {
    const char *text = txt_get(text_id);
    if (!text)
        tsk_assert_fail(kCdpIntfFile, __LINE__);
    std::string doubled;
    // "A&B" becomes "A&&B", which the menu shows as "A&B".
    for (const char *p = text; *p; ++p) {
        doubled += *p;
        if (*p == '&')
            doubled += '&';
    }
    cdp_append_menu_text(menu, id, doubled.c_str(), flags);
}

void cdp_insert_command_button(HWND bar, std::uint32_t index, std::uint32_t command,
                               std::uint16_t text_id) {
    const char *text = txt_get(text_id);
    if (!text)
        tsk_assert_fail(kCdpIntfFile, __LINE__);
    const std::unique_ptr<WCHAR[]> wide(cdp_ansi_to_wide(text));
    TBBUTTON button{};
    button.iBitmap = I_IMAGENONE;
    button.idCommand = static_cast<int>(command);
    button.fsState = TBSTATE_ENABLED;
    button.fsStyle = TBSTYLE_AUTOSIZE;
    // The text is given as a pointer in the field that could also hold an index into the bar's
    // string list.
    button.iString = reinterpret_cast<INT_PTR>(wide.get());
    SendMessageW(bar, TB_INSERTBUTTON, index, reinterpret_cast<LPARAM>(&button));
}

LRESULT cdp_set_command_button_text(HWND bar, std::uint32_t command, std::uint16_t text_id) {
    const char *text = txt_get(text_id);
    if (!text)
        tsk_assert_fail(kCdpIntfFile, __LINE__);
    const std::unique_ptr<WCHAR[]> wide(cdp_ansi_to_wide(text));
    TBBUTTONINFOW info{};
    info.cbSize = sizeof info;
    // Only the text is marked as valid, so the button's state, style and image stay as they are.
    // Without the by-index flag the bar looks the button up by its command id, unlike the
    // insertion above, which takes a position.
    info.dwMask = TBIF_TEXT;
    info.pszText = wide.get();
    info.cchText = wide_length(wide.get()) + 1;
    return SendMessageW(bar, TB_SETBUTTONINFO, command, reinterpret_cast<LPARAM>(&info));
}

// ---------------------------------------------------------------------------------------------
// Module hooks

void cdp_intf_start() {
    // The settings lock is created first and already held, so threads that ask for a setting wait
    // until the settings are loaded.
    cdp_settings_mutex_create();
    cdp_arte_init_lists();
    cdp_find_tables_init();
    cdp_alert_reset();
    // The route an earlier run of the program in this process followed is not this run's to
    // resume (its destination waypoint may not even exist on this device).
    cdp_app_clear_pend_rte_act();
}

void cdp_settings_load_all() {
    cdp_font_table_init();
    cdp_settings_load();
}

void cdp_intf_stop() {
    // Undoes the start: once the lock is gone, settings can no longer be read under it, so their
    // users must have finished by now.
    cdp_settings_mutex_destroy();
    cdp_arte_clr_avoid();
    cdp_find_tables_free();
}

bool cdp_nop_handler() {
    return false;
}
