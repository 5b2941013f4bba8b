// The input panel's state and rectangles. The panel is docked above the menu bar; the visible
// desktop is what the task bar, the panel and the menu bar leave.

#include "keyboard.h"

#include "shell/aygshell.h"

#include "ce/kernel.h"

#include <atomic>

namespace {

constexpr RECT kSip{0, 214, kScreenWidth, 294};
constexpr RECT kDesktopPanelUp{0, 26, kScreenWidth, 214};
constexpr RECT kDesktopPanelDown{0, 26, kScreenWidth, 294};

std::atomic<bool> g_up{false};

BOOL set_up(bool up) {
    if (g_up.exchange(up) != up) {
        shell::detail::show_keyboard(up);
        gwe::broadcast_send(WM_SETTINGCHANGE, SPI_SETSIPINFO, 0);
    }
    return TRUE;
}

} // namespace

BOOL SipGetInfo(SIPINFO *info) {
    if (!info || info->cbSize < sizeof(SIPINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const bool up = g_up;
    info->fdwFlags = SIPF_DOCKED | (up ? SIPF_ON : 0);
    info->rcSipRect = kSip;
    info->rcVisibleDesktop = up ? kDesktopPanelUp : kDesktopPanelDown;
    info->dwImDataSize = 0;
    return TRUE;
}

BOOL SipSetInfo(SIPINFO *info) {
    if (!info || info->cbSize < sizeof(SIPINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The panel stays docked where it is; only its state changes.
    return set_up((info->fdwFlags & SIPF_ON) != 0);
}

BOOL SipShowIM(DWORD flags) {
    return set_up((flags & SIPF_ON) != 0);
}

BOOL SHSipPreference(HWND hwnd, SIPSTATE state) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    switch (state) {
    case SIP_UP:
        return set_up(true);
    case SIP_DOWN:
    case SIP_FORCEDOWN:
        return set_up(false);
    case SIP_UNCHANGED:
    case SIP_INPUTDIALOG:
        return TRUE;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
}
