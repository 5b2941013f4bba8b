// The settings the engine reads of the user-interface side: the registry value "Devices" shared
// with the card driver, and whether the receiver may set the clock.

#include "CDP/CDP_intf.h"

#include "ce/registry.h"

#include <atomic>

namespace {

constexpr WCHAR kProgramKey[] = u"SOFTWARE\\Morvex\\cfKez";
constexpr WCHAR kDevices[] = u"Devices";

// Kept in memory until the user settings record holds it.
std::atomic<bool> g_sync_clock{true};

} // namespace

std::uint32_t cdp_settings_get_devices() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProgramKey, 0, 0, &key) != ERROR_SUCCESS)
        return 1;
    DWORD type = 0, value = 0, size = sizeof value;
    const LONG r =
        RegQueryValueExW(key, kDevices, nullptr, &type, reinterpret_cast<BYTE *>(&value), &size);
    RegCloseKey(key);
    return r == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value ? value : 1;
}

void cdp_settings_set_devices(std::uint32_t devices) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProgramKey, 0, nullptr, REG_OPTION_NON_VOLATILE, 0,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    const DWORD value = devices;
    RegSetValueExW(key, kDevices, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value),
                   sizeof value);
    RegCloseKey(key);
}

bool cdp_get_sync_clock() {
    return g_sync_clock;
}

void cdp_set_sync_clock(bool on) {
    g_sync_clock = on;
}
