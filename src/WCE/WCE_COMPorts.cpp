// The card device access: the program's one handle on the card driver's serial device, used
// under one lock by the map-image files, the receiver interface and the settings.

#include "WCE/wce.h"

#include "TSK/tsk.h"
#include "UTL/utl_le.h"
#include "ce/devmgr.h"
#include "ce/files.h"
#include "ce/kernel.h"

#include <new>

namespace {

struct wce_state {
    CRITICAL_SECTION *lock = nullptr;
    HANDLE card = INVALID_HANDLE_VALUE;
};

wce_state g_wce;

// The lock is entered with tracking, so that a task stopped while it holds it lets it go.
class wce_lock {
public:
    wce_lock() : cs_(g_wce.lock) {
        if (cs_)
            tsk_crit_enter(cs_, 1);
    }
    ~wce_lock() {
        if (cs_)
            tsk_crit_leave(cs_, 1);
    }
    wce_lock(const wce_lock &) = delete;
    wce_lock &operator=(const wce_lock &) = delete;

private:
    CRITICAL_SECTION *cs_;
};

} // namespace

void wce_init() {
    if (g_wce.lock)
        return;
    auto *cs = new (std::nothrow) CRITICAL_SECTION;
    if (!cs)
        tsk_assert_fail(__FILE__, __LINE__);
    InitializeCriticalSection(cs);
    g_wce.lock = cs;
}

void wce_term() {
    {
        wce_lock lk;
        if (g_wce.card != INVALID_HANDLE_VALUE)
            CloseHandle(g_wce.card);
        g_wce.card = INVALID_HANDLE_VALUE;
    }
    if (CRITICAL_SECTION *cs = g_wce.lock) {
        g_wce.lock = nullptr;
        DeleteCriticalSection(cs);
        delete cs;
    }
}

void wce_card_open_device(const WCHAR *device_name) {
    wce_lock lk;
    if (g_wce.card != INVALID_HANDLE_VALUE)
        return;
    HANDLE h = CreateFileW(device_name, GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        err_log("Failed to open cfKez (%d)", static_cast<int>(GetLastError()));
        return;
    }
    g_wce.card = h;
}

void wce_card_forget() {
    wce_lock lk;
    g_wce.card = INVALID_HANDLE_VALUE;
}

HANDLE wce_get_card_handle() {
    wce_lock lk;
    return g_wce.card;
}

bool wce_nand_read(std::uint8_t region, std::uint32_t offset, void *buffer, std::uint32_t n) {
    wce_lock lk;
    if (g_wce.card == INVALID_HANDLE_VALUE)
        return false;
    BYTE in[8] = {};
    utl_le_put32(in, offset);
    in[4] = region;
    DWORD got = 0;
    return DeviceIoControl(g_wce.card, IOCTL_CARD_RGN_READ, in, sizeof in, buffer, n, &got,
                           nullptr) &&
           got == n;
}
