// The card's NAND regions through the card driver's control codes, with the navigation program
// holding the card back meanwhile; and the library's log.

#include "Sundrel.h"

#include "Sundrel/CDP/CDP_intf.h"

#include "Holmar/MDD/mdd_logfile.h"

#include "ce/devmgr.h"
#include "ce/files.h"
#include "ce/kernel.h"
#include "ce/registry.h"
#include "ce/time.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr std::u16string_view kPnpId = u"MORVEX-cfKez";

// Gives the string value, or an empty string when it is missing, is not REG_SZ or does not fit.
// The size passed is 126 of the 128 bytes, so the last character stays zero and the text ends even
// if it was stored without a terminator.
std::u16string reg_text(HKEY key, const WCHAR *name) {
    WCHAR value[64] = {};
    DWORD type = 0, size = sizeof value - 2;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(value), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return std::u16string(value, std::u16string_view(value).size());
}

std::mutex g_log_lock;

} // namespace

// The message is cut to 1023 characters by vsnprintf. It is put together before the lock is taken,
// so the lock covers just the folder and file work and lines of different threads do not mix.
void link_log(const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    SYSTEMTIME t{};
    GetLocalTime(&t);
    char head[48];
    std::snprintf(head, sizeof head, "%02d/%02d %d:%02d:%02d\r\n", t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond);
    const std::string bytes = std::string(head) + text + "\r\n";
    std::lock_guard lk(g_log_lock);
    CreateDirectoryW(u"\\Morvex", nullptr);
    mdd_logfile::append(u"\\Morvex\\Sundrel.txt", bytes);
}

std::u16string link_device_name() {
    HKEY key = nullptr;
    std::u16string name;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"\\Ident", 0, 0, &key) == ERROR_SUCCESS) {
        name = reg_text(key, u"Desc");
        if (name.empty())
            name = reg_text(key, u"Name");
        RegCloseKey(key);
    }
    if (name.empty())
        name = u"Device";
    if (name.size() > LOCATION_NAME_CHARS - 1)
        name.resize(LOCATION_NAME_CHARS - 1);
    return name;
}

std::u16string link_location_path(std::u16string_view location, std::uint8_t type) {
    if (type > 1)
        return {};
    // The handheld's own name stands for the store and adds no prefix, so type 0 there gives
    // "\Morvex\ZORMBMAP.IMG"; another location's name becomes the leading folder.
    std::u16string path = location == link_device_name() ? u"" : std::u16string(location);
    path += u"\\Morvex";
    path += type == 0 ? u"\\ZORMBMAP.IMG" : u"\\ZORMSUPP.IMG";
    return path;
}

// Leaves the name untouched when nothing matches. The scan does not stop at a match, so with
// several the last one enumerated wins.
bool link_card_port_find(std::u16string *name) {
    HKEY active = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\Active", 0, 0, &active) != ERROR_SUCCESS)
        return false;
    bool found = false;
    for (DWORD i = 0;; ++i) {
        WCHAR sub[64] = {};
        // Set anew on each pass, because the enumeration overwrites it with the length of the name
        // it returned.
        DWORD sub_size = 64;
        if (RegEnumKeyExW(active, i, sub, &sub_size, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        HKEY k = nullptr;
        if (RegOpenKeyExW(active, sub, 0, 0, &k) != ERROR_SUCCESS)
            continue;
        const std::u16string port = reg_text(k, u"Name");
        const std::u16string pnp = reg_text(k, u"PnpId");
        RegCloseKey(k);
        // Both tests are prefix matches, so a PnpId may carry more text after the id; an empty
        // value, as from a failed read, matches neither.
        if (port.compare(0, 3, u"COM") == 0 && pnp.compare(0, kPnpId.size(), kPnpId) == 0) {
            *name = port;
            found = true;
        }
    }
    RegCloseKey(active);
    return found;
}

// A valid handle comes with the program's hold still in force until link_card_close. When no port
// is found, no hold has been taken.
HANDLE link_card_open() {
    std::u16string port;
    if (!link_card_port_find(&port))
        return INVALID_HANDLE_VALUE;
    // The hold comes before the open, since share mode 0 asks for the port exclusively.
    link_hold(true, 0);
    HANDLE h = CreateFileW(port.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // The program gets its card back when the port cannot be had.
        link_log("Unable to open the card's port: %lu", static_cast<unsigned long>(GetLastError()));
        link_hold(false, 0);
    }
    return h;
}

// The handle is closed before the hold ends, so the port is free again when the program takes its
// card back. The hold is ended even for an invalid handle.
void link_card_close(HANDLE card) {
    if (card != INVALID_HANDLE_VALUE)
        CloseHandle(card);
    link_hold(false, 0);
}

// Erased NAND reads as 0xFF, so one other byte in the page read, at most 1024 bytes, marks the
// region as used. A failed read gives false, just like an erased region.
bool link_region_in_use(HANDLE card, std::uint8_t region) {
    std::uint8_t in[8] = {0, 0, 0, 0, region, 0, 0, 0};
    std::uint8_t page[1024];
    DWORD got = 0;
    if (!DeviceIoControl(card, IOCTL_CARD_RGN_READ_CODE, in, 8, page, sizeof page, &got, nullptr))
        return false;
    for (DWORD i = 0; i < got && i < sizeof page; ++i)
        if (page[i] != 0xFF)
            return true;
    return false;
}
