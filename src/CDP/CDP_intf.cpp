#include "CDP/CDP_intf.h"

#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "ce/files.h"
#include "ce/kernel.h"
#include "ce/system.h"
#include "gwe/window.h"

#include <atomic>
#include <new>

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
    return wnd && IsWindow(wnd) && GetWindowThreadProcessId(wnd, nullptr) == GetCurrentThreadId();
}

bool cdp_post_event(CDP_EventCode code, std::uintptr_t arg) {
    if (code == CDP_EVT_PAGE_DRAWN)
        g_event0_posted = true;
    HWND wnd = g_main_wnd;
    if (!wnd || !IsWindow(wnd))
        return false;
    // A full queue loses the event; nobody could do better with it.
    PostMessageW(wnd, WM_APP + 6, code, static_cast<LPARAM>(arg));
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
    if (!text)
        tsk_assert_fail(__FILE__, __LINE__);
    const UINT cp = txt_conv_codepage();
    const int n = MultiByteToWideChar(cp, 0, text, -1, nullptr, 0);
    if (n <= 0)
        tsk_assert_fail(__FILE__, __LINE__);
    auto *wide = new (std::nothrow) WCHAR[n];
    if (!wide)
        tsk_assert_fail(__FILE__, __LINE__);
    MultiByteToWideChar(cp, 0, text, -1, wide, n);
    return wide;
}

char *cdp_wide_to_ansi(const WCHAR *text) {
    if (!text)
        tsk_assert_fail(__FILE__, __LINE__);
    const UINT cp = txt_conv_codepage();
    const int n = WideCharToMultiByte(cp, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        tsk_assert_fail(__FILE__, __LINE__);
    auto *ansi = new (std::nothrow) char[n];
    if (!ansi)
        tsk_assert_fail(__FILE__, __LINE__);
    WideCharToMultiByte(cp, 0, text, -1, ansi, n, nullptr, nullptr);
    return ansi;
}
