// Serial-port discovery and the card device access: the GPS port list from the registry and the
// program's handle on the card driver's serial device, used under one lock by the map-image
// files, the receiver interfaces and the device identity.

#include "SYS/sys.h"
#include "WCE/wce.h"

#include "MDB/mdb.h"
#include "TSK/tsk.h"
#include "UTL/utl.h"
#include "UTL/utl_le.h"
#include "ce/devmgr.h"
#include "ce/files.h"
#include "ce/kernel.h"
#include "ce/registry.h"
#include "ce/serial.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

namespace {

constexpr WCHAR kCardName[] = u"cfKez";
constexpr int kListSize = 16;

// ---------------------------------------------------------------------------------------------
// The port list

// An open registry key, closed when it goes.
class RegKey {
public:
    RegKey(HKEY parent, const WCHAR *path) {
        if (RegOpenKeyExW(parent, path, 0, 0, &key_) != ERROR_SUCCESS)
            key_ = nullptr;
    }
    ~RegKey() {
        if (key_)
            RegCloseKey(key_);
    }
    RegKey(const RegKey &) = delete;
    RegKey &operator=(const RegKey &) = delete;
    explicit operator bool() const { return key_ != nullptr; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// Reads a string value of at most `bytes` bytes into buf (of bytes / 2 characters); the text
// ends at its first terminator or at the end of what was read, within the buffer either way.
bool read_text(HKEY key, const WCHAR *name, WCHAR *buf, DWORD bytes) {
    DWORD type = 0;
    DWORD size = bytes;
    std::vector<BYTE> raw(bytes);
    if (RegQueryValueExW(key, name, nullptr, &type, raw.data(), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    const DWORD cap = bytes / 2;
    DWORD n = std::min(size / 2, cap - 1);
    for (DWORD i = 0; i < n; ++i)
        buf[i] = static_cast<WCHAR>(raw[2 * i] | raw[2 * i + 1] << 8);
    buf[n] = 0;
    return true;
}

// Calls visit(key, name) for each subkey of HKEY_LOCAL_MACHINE\path that opens, in name order,
// while more() holds.
template <class More, class Visit> void for_each_subkey(const WCHAR *path, More more, Visit visit) {
    RegKey parent(HKEY_LOCAL_MACHINE, path);
    if (!parent)
        return;
    WCHAR name[256];
    for (DWORD i = 0; more(); ++i) {
        DWORD n = 256;
        const LONG r = RegEnumKeyExW(parent.get(), i, name, &n, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != ERROR_SUCCESS)
            continue;
        RegKey key(parent.get(), name);
        if (key)
            visit(key.get(), name);
    }
}

bool contains(const WCHAR *text, std::u16string_view part) {
    return std::u16string_view(text).find(part) != std::u16string_view::npos;
}

void copy_text(WCHAR *to, std::size_t cap, const WCHAR *from) {
    std::size_t n = std::min(std::u16string_view(from).size(), cap - 1);
    std::copy(from, from + n, to);
    to[n] = 0;
}

std::uint32_t port_number(const WCHAR *device) {
    std::uint32_t n = 0;
    for (const WCHAR *p = device + 3; *p >= u'0' && *p <= u'9' && n < 100000; ++p)
        n = n * 10 + static_cast<std::uint32_t>(*p - u'0');
    return n;
}

// Port byte of a serial port; 0xFF is the card's, which no COM number may take.
std::uint8_t port_byte(std::uint32_t port) {
    return port < 0xFF ? static_cast<std::uint8_t>(port) : 0;
}

// Inserts before the first entry from 1 on with a greater port number.
void insert(wce_port_rec *list, int &count, const wce_port_rec &rec) {
    int at = 1;
    while (at < count && list[at].port <= rec.port)
        ++at;
    std::move_backward(list + at, list + count, list + count + 1);
    list[at] = rec;
    ++count;
}

void add_active_drivers(wce_port_rec *list, int &count, int capacity) {
    for_each_subkey(
        u"\\Drivers\\Active", [&] { return count < capacity; },
        [&](HKEY entry, const WCHAR *) {
            wce_port_rec rec{};
            if (!read_text(entry, u"Name", rec.name, 16) ||
                std::u16string_view(rec.name).substr(0, 3) != u"COM")
                return;
            WCHAR buf[256];
            bool friendly = false;
            if (read_text(entry, u"Key", buf, sizeof buf)) {
                if (contains(buf, u"Socket BT Desktop"))
                    return;
                RegKey driver(HKEY_LOCAL_MACHINE, buf);
                if (driver)
                    friendly = read_text(driver.get(), u"FriendlyName", buf, sizeof buf);
                if (contains(buf, u"Bluetooth Phone") || contains(buf, u"Socket BCSP Com Port"))
                    return;
            }
            if (friendly) {
                copy_text(rec.desc, 128, buf);
            } else {
                copy_text(buf, 256, rec.name);
                read_text(entry, u"PnpId", buf, sizeof buf);
                copy_text(rec.dev_id, 128, buf);
                if (WCHAR *cut = std::find(buf, buf + 256, u'_'); cut != buf + 256)
                    *cut = 0;
                copy_text(rec.desc, 128, buf);
            }
            rec.port = port_number(rec.name);
            if (contains(rec.desc, kCardName)) {
                rec.port_b = 0xFF;
                list[0] = rec;
            } else {
                rec.port_b = port_byte(rec.port);
                insert(list, count, rec);
            }
        });
}

// Ports that the Widcomm stack keeps for its own services are no GPS ports. The card's entry
// stays whatever number a service names.
void drop_widcomm_services(wce_port_rec *list, int &count) {
    for_each_subkey(
        u"\\SOFTWARE\\Widcomm\\BtConfig\\Services", [] { return true; },
        [&](HKEY service, const WCHAR *) {
            DWORD type = 0, value = 0, size = sizeof value;
            if (RegQueryValueExW(service, u"ComPortNumber", nullptr, &type,
                                 reinterpret_cast<BYTE *>(&value), &size) != ERROR_SUCCESS ||
                type != REG_DWORD || size != sizeof value)
                return;
            for (int k = 1; k < count; ++k) {
                if (list[k].port == value) {
                    std::move(list + k + 1, list + count, list + k);
                    --count;
                    break;
                }
            }
        });
}

// The Bluetooth device's name for a serial port's subkey: the device key of the same name, or
// of that name without its first characters (up to 6 tries).
bool bluetooth_name(const WCHAR *port_key, WCHAR *out, std::size_t cap) {
    RegKey devices(HKEY_LOCAL_MACHINE, u"\\SOFTWARE\\Microsoft\\Bluetooth\\Device");
    if (!devices)
        return false;
    std::u16string_view name(port_key);
    for (int attempt = 0; attempt < 6 && !name.empty(); ++attempt, name.remove_prefix(1)) {
        const std::u16string try_name(name);
        RegKey device(devices.get(), try_name.c_str());
        if (!device)
            continue;
        WCHAR buf[128];
        if (!read_text(device.get(), u"name", buf, sizeof buf))
            return false;
        copy_text(out, cap, buf);
        return true;
    }
    return false;
}

void add_bluetooth_ports(wce_port_rec *list, int &count, int capacity) {
    for_each_subkey(
        u"\\SOFTWARE\\Microsoft\\Bluetooth\\Serial\\Ports", [&] { return count < capacity; },
        [&](HKEY port, const WCHAR *name) {
            WCHAR value[8];
            if (!read_text(port, u"Port", value, sizeof value) ||
                std::u16string_view(value).substr(0, 3) != u"COM")
                return;
            wce_port_rec rec{};
            // The colon goes after the whole name, so that COM12 opens as "COM12:".
            std::u16string device(value);
            if (device.back() != u':')
                device += u':';
            copy_text(rec.name, 16, device.c_str());
            if (!bluetooth_name(name, rec.desc, 128))
                copy_text(rec.desc, 128, value);
            rec.port = port_number(rec.name);
            rec.port_b = port_byte(rec.port);
            insert(list, count, rec);
        });
}

// ---------------------------------------------------------------------------------------------
// The card

// The card's handle is shared by the module and by callers that hold it for use outside the
// lock; it is closed when the last of them lets it go.
struct card_ref {
    HANDLE handle;
    unsigned users;
};

struct wce_state {
    CRITICAL_SECTION *lock = nullptr;
    card_ref *card = nullptr;       // the module's open card, null when none
    std::vector<card_ref *> let_go; // cards the module let go that callers still hold
    unsigned open_cards = 0;        // card handles open, the module's and the holders'
    HANDLE all_closed = nullptr;    // set while open_cards is 0
    bool released = false;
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

// One user lets the card go; the last one closes it. Lock held.
void let_go(card_ref *ref) {
    if (--ref->users != 0)
        return;
    CloseHandle(ref->handle);
    std::erase(g_wce.let_go, ref);
    delete ref;
    if (--g_wce.open_cards == 0 && g_wce.all_closed)
        SetEvent(g_wce.all_closed);
}

// The module lets its card go. Lock held.
void drop_card() {
    card_ref *ref = g_wce.card;
    if (!ref)
        return;
    g_wce.card = nullptr;
    if (ref->users > 1)
        g_wce.let_go.push_back(ref);
    let_go(ref);
}

HANDLE card_handle() {
    return g_wce.card ? g_wce.card->handle : INVALID_HANDLE_VALUE;
}

void with_identity_check(void (*open)()) {
    const std::uint32_t before = sys_unit_id_get();
    open();
    if (sys_unit_id_get() != before)
        mdb_bld_nvm_clr();
}

} // namespace

int wce_find_gps_port(wce_port_rec *list, int capacity) {
    if (!list || capacity < 1)
        return 0;
    list[0] = wce_port_rec{};
    copy_text(list[0].name, 16, kCardName);
    copy_text(list[0].desc, 128, kCardName);
    copy_text(list[0].dev_id, 128, kCardName);
    list[0].port = 0;
    list[0].port_b = 0xFF;
    int count = 1;
    add_active_drivers(list, count, capacity);
    drop_widcomm_services(list, count);
    add_bluetooth_ports(list, count, capacity);
    return count;
}

bool wce_find_port_by_name(const WCHAR *text, wce_port_rec *out) {
    if (!text || !out)
        return false;
    wce_port_rec list[kListSize];
    const int count = wce_find_gps_port(list, kListSize);
    for (int i = 0; i < count; ++i) {
        if (contains(list[i].desc, text)) {
            *out = list[i];
            return list[i].port != 0;
        }
    }
    return false;
}

void wce_init() {
    ce::serial::load_ports();
    if (!g_wce.lock) {
        auto *cs = new (std::nothrow) CRITICAL_SECTION;
        if (!cs)
            tsk_assert_fail("WCE/WCE_COMPorts", 804);
        InitializeCriticalSection(cs);
        g_wce.lock = cs;
    }
    if (!g_wce.all_closed)
        g_wce.all_closed = CreateEventW(nullptr, TRUE, g_wce.open_cards == 0, nullptr);
    with_identity_check(wce_card_open);
}

void wce_term() {
    drop_card();
    if (CRITICAL_SECTION *cs = g_wce.lock) {
        g_wce.lock = nullptr;
        DeleteCriticalSection(cs);
        delete cs;
    }
    g_wce.released = false;
    if (g_wce.all_closed && g_wce.open_cards == 0) {
        CloseHandle(g_wce.all_closed);
        g_wce.all_closed = nullptr;
    }
    ce::serial::unload_ports();
}

void wce_power_up() {}

void wce_card_open() {
    wce_lock lk;
    if (g_wce.released) {
        drop_card();
        return;
    }
    wce_port_rec port{};
    if (!wce_find_port_by_name(kCardName, &port)) {
        drop_card();
        return;
    }
    if (g_wce.card)
        return;
    HANDLE h = CreateFileW(port.name, GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        err_log("Failed to open cfKez (%d)", static_cast<int>(GetLastError()));
        return;
    }
    g_wce.card = new card_ref{h, 1};
    if (g_wce.open_cards++ == 0 && g_wce.all_closed)
        ResetEvent(g_wce.all_closed);
    if (sys_gps_mode_get() == SYS_GPS_OFF) {
        BYTE off = 0;
        DWORD got = 0;
        DeviceIoControl(h, IOCTL_CARD_GPS_MODE, &off, 1, nullptr, 0, &got, nullptr);
    }
}

void wce_card_reopen() {
    with_identity_check(wce_card_open);
}

void wce_card_release(bool release) {
    {
        wce_lock lk;
        g_wce.released = release;
        if (release) {
            drop_card();
            return;
        }
    }
    wce_card_reopen();
}

void wce_card_forget() {
    wce_lock lk;
    drop_card();
}

bool wce_card_wait_closed(DWORD timeout_ms) {
    HANDLE closed = nullptr;
    {
        wce_lock lk;
        if (g_wce.open_cards == 0)
            return true;
        closed = g_wce.all_closed;
    }
    if (closed && WaitForSingleObject(closed, timeout_ms) == WAIT_OBJECT_0)
        return true;
    err_log("The card is still held after %u ms", static_cast<unsigned>(timeout_ms));
    return false;
}

HANDLE wce_get_card_handle() {
    wce_lock lk;
    return card_handle();
}

HANDLE wce_card_hold() {
    wce_lock lk;
    if (!g_wce.card)
        return INVALID_HANDLE_VALUE;
    ++g_wce.card->users;
    return g_wce.card->handle;
}

void wce_card_unhold(HANDLE card) {
    wce_lock lk;
    if (g_wce.card && g_wce.card->handle == card) {
        let_go(g_wce.card);
        return;
    }
    for (card_ref *ref : g_wce.let_go) {
        if (ref->handle == card) {
            let_go(ref);
            return;
        }
    }
}

bool wce_nand_read(std::uint8_t region, std::uint32_t offset, void *buffer, std::uint32_t n) {
    wce_lock lk;
    if (!g_wce.card || !buffer)
        return false;
    BYTE in[8] = {};
    utl_le_put32(in, offset);
    in[4] = region;
    DWORD got = 0;
    return DeviceIoControl(card_handle(), IOCTL_CARD_RGN_READ, in, sizeof in, buffer, n, &got,
                           nullptr) &&
           got == n;
}

bool wce_nand_erase(std::uint8_t region) {
    wce_lock lk;
    if (!g_wce.card)
        return false;
    BYTE in = region;
    DWORD got = 0;
    if (DeviceIoControl(card_handle(), IOCTL_CARD_RGN_ERASE, &in, 1, nullptr, 0, &got, nullptr))
        return true;
    err_log("Error %d erasing from NAND region %d", static_cast<int>(GetLastError()), region);
    return false;
}

bool wce_nand_write(std::uint8_t region, std::uint32_t offset, const void *data, std::uint32_t n) {
    wce_lock lk;
    if (!g_wce.card || (!data && n))
        return false;
    // The record keeps its layout; the data follows it in the same input buffer.
    std::vector<BYTE> in(16 + std::size_t{n});
    utl_le_put32(in.data(), offset);
    utl_le_put32(in.data() + 8, n);
    in[12] = region;
    if (n)
        std::memcpy(in.data() + 16, data, n);
    DWORD got = 0;
    const bool ok = DeviceIoControl(card_handle(), IOCTL_CARD_RGN_WRITE, in.data(),
                                    static_cast<DWORD>(in.size()), nullptr, 0, &got, nullptr);
    if (ok && got == n)
        return true;
    err_log("Error %d writing to NAND region %d, wrote %d bytes", static_cast<int>(GetLastError()),
            region, static_cast<int>(got));
    return false;
}
