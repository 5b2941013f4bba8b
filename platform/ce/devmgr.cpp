// The device manager: registered stream drivers, their device names and the handles of their
// open devices.
//
// Calls into a driver run in the callers' threads without any lock of ours held, so that a Read
// may block while other threads write or send control codes. Each device counts the calls inside
// its driver; deregistration closes the device's opens (which lets blocked calls return), waits
// until no call is left inside and only then calls Deinit.

#include "ce/devmgr.h"
#include "ce/kernel.h"
#include "ce/notify.h"
#include "ce/registry.h"
#include "devmgr_internal.h"
#include "kernel_internal.h"
#include "notify_internal.h"
#include "text_internal.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ce::detail {
namespace {

struct OpenRec;

struct DeviceRec {
    std::u16string name;       // "COM3:", prefix in upper case
    std::u16string active_key; // its entry below HKEY_LOCAL_MACHINE, empty when none
    StreamDriver driver;
    DWORD_PTR context = 0; // what Init returned

    std::mutex lock;
    std::condition_variable idle;
    int calls = 0;        // calls inside the driver
    bool removed = false; // deregistration has begun: no new calls
    std::vector<std::weak_ptr<OpenRec>> opens;

    // Counts a call into the driver; false once the device is being removed.
    bool enter() {
        std::lock_guard lk(lock);
        if (removed)
            return false;
        ++calls;
        return true;
    }
    void leave() {
        std::lock_guard lk(lock);
        if (--calls == 0)
            idle.notify_all();
    }
};

struct OpenRec {
    std::shared_ptr<DeviceRec> device;
    DWORD_PTR context = 0;           // what Open returned
    std::atomic<bool> closed{false}; // Close has been called (exactly once)
};

// Closes an open through the driver, unless deregistration has taken that over.
void close_open(OpenRec &open) {
    DeviceRec &d = *open.device;
    if (!d.enter())
        return;
    if (!open.closed.exchange(true) && d.driver.Close)
        d.driver.Close(open.context);
    d.leave();
}

// The handle of an open device. Removing the handle from the table closes the open at once, also
// while other threads are still inside calls on it: a driver's Close is expected to release them.
// Those calls hold the open record, not this object.
struct DeviceHandleObj : KObject {
    std::shared_ptr<OpenRec> open;
    ~DeviceHandleObj() override {
        if (open)
            close_open(*open);
    }
};

struct Registry {
    std::mutex changes; // orders registrations and deregistrations
    std::mutex lock;    // guards the maps
    std::map<std::u16string, std::shared_ptr<DeviceRec>> by_name;
    std::map<std::uintptr_t, std::shared_ptr<DeviceRec>> by_key;
    std::uintptr_t next_key = 0x0DE00000;
};

Registry &registry() {
    static auto *r = new Registry;
    return *r;
}

bool is_letter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

BOOL devmgr_fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The driver's own error, or a general one when it set none.
DWORD driver_error() {
    const DWORD e = GetLastError();
    return e ? e : ERROR_GEN_FAILURE;
}

constexpr char16_t kActive[] = u"Drivers\\Active";

void set_text(HKEY key, const char16_t *name, std::u16string_view text) {
    const std::u16string v(text);
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(v.c_str()),
                   static_cast<DWORD>((v.size() + 1) * sizeof(char16_t)));
}

// Enters a device in the list of active devices under the first free two-digit number and
// returns the path of its entry (empty when the registry refused it).
std::u16string enter_active(const std::u16string &name, const DeviceEntry &entry) {
    HKEY list = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kActive, 0, nullptr, REG_OPTION_VOLATILE, 0, nullptr,
                        &list, nullptr) != ERROR_SUCCESS)
        return {};
    std::u16string path;
    for (int n = 1; n < 1000 && path.empty(); ++n) {
        const std::string digits = n < 10 ? "0" + std::to_string(n) : std::to_string(n);
        const std::u16string number(digits.begin(), digits.end());
        HKEY key = nullptr;
        DWORD disposition = 0;
        if (RegCreateKeyExW(list, number.c_str(), 0, nullptr, REG_OPTION_VOLATILE, 0, nullptr, &key,
                            &disposition) != ERROR_SUCCESS)
            break;
        if (disposition == REG_CREATED_NEW_KEY) {
            set_text(key, u"Name", name);
            if (!entry.driver_key.empty())
                set_text(key, u"Key", entry.driver_key);
            if (!entry.pnp_id.empty())
                set_text(key, u"PnpId", entry.pnp_id);
            path = std::u16string(kActive) + u"\\" + number;
        }
        RegCloseKey(key);
    }
    RegCloseKey(list);
    return path;
}

std::shared_ptr<OpenRec> open_of(HANDLE h) {
    auto obj = handle_get_as<DeviceHandleObj>(h);
    return obj ? obj->open : nullptr;
}

// A call into the driver of an open device; ok() is false when the open is closed or its device
// is gone (the last error is then set).
class DriverCall {
public:
    explicit DriverCall(HANDLE h) : open_(open_of(h)) {
        if (!open_) {
            SetLastError(ERROR_INVALID_HANDLE);
            return;
        }
        if (!open_->device->enter()) {
            SetLastError(ERROR_DEV_NOT_EXIST);
            return;
        }
        entered_ = true;
        if (open_->closed) {
            SetLastError(ERROR_INVALID_HANDLE);
            return;
        }
        ok_ = true;
        SetLastError(ERROR_SUCCESS);
    }
    ~DriverCall() {
        if (entered_)
            open_->device->leave();
    }
    DriverCall(const DriverCall &) = delete;
    DriverCall &operator=(const DriverCall &) = delete;

    bool ok() const { return ok_; }
    const StreamDriver &driver() const { return open_->device->driver; }
    DWORD_PTR context() const { return open_->context; }

private:
    std::shared_ptr<OpenRec> open_;
    bool entered_ = false;
    bool ok_ = false;
};

} // namespace

bool is_device_name(LPCWSTR path) {
    if (!path)
        return false;
    return is_letter(path[0]) && is_letter(path[1]) && is_letter(path[2]) && path[3] >= u'0' &&
           path[3] <= u'9' && path[4] == u':' && path[5] == 0;
}

HANDLE open_device(LPCWSTR name, DWORD access, DWORD share) {
    if (!is_device_name(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    const std::u16string key = folded(name);
    std::shared_ptr<DeviceRec> dev;
    {
        auto &R = registry();
        std::lock_guard lk(R.lock);
        auto it = R.by_name.find(key);
        if (it != R.by_name.end())
            dev = it->second;
    }
    if (!dev || !dev->enter()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (!dev->driver.Open) {
        dev->leave();
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    const DWORD_PTR ctx = dev->driver.Open(dev->context, access, share);
    if (!ctx) {
        const DWORD e = driver_error();
        dev->leave();
        SetLastError(e);
        return INVALID_HANDLE_VALUE;
    }
    auto open = std::make_shared<OpenRec>();
    open->device = dev;
    open->context = ctx;
    bool removed;
    {
        std::lock_guard lk(dev->lock);
        removed = dev->removed;
        if (!removed) {
            std::erase_if(dev->opens, [](const auto &w) { return w.expired(); });
            dev->opens.push_back(open);
        }
    }
    if (removed) {
        // Deregistration began while the driver opened; it waits for this call, so the open is
        // still ours to close.
        open->closed = true;
        if (dev->driver.Close)
            dev->driver.Close(ctx);
        dev->leave();
        SetLastError(ERROR_DEV_NOT_EXIST);
        return INVALID_HANDLE_VALUE;
    }
    dev->leave();
    auto obj = std::make_shared<DeviceHandleObj>();
    obj->open = std::move(open);
    SetLastError(ERROR_SUCCESS);
    return handle_insert(std::move(obj));
}

bool is_device_handle(HANDLE h) {
    return handle_get_as<DeviceHandleObj>(h) != nullptr;
}

// Read or Write of the driver: count bytes at most are reported as moved.
template <class Buffer>
BOOL transfer(HANDLE h, Buffer buffer, DWORD count, LPDWORD done,
              DWORD (*StreamDriver::*entry)(DWORD_PTR, Buffer, DWORD)) {
    if (done)
        *done = 0;
    DriverCall call(h);
    if (!call.ok())
        return FALSE;
    const auto fn = call.driver().*entry;
    if (!fn)
        return devmgr_fail(ERROR_NOT_SUPPORTED);
    const DWORD n = fn(call.context(), buffer, count);
    if (n == 0xFFFFFFFF)
        return devmgr_fail(driver_error());
    if (done)
        *done = n < count ? n : count;
    return TRUE;
}

BOOL device_read(HANDLE h, LPVOID buffer, DWORD count, LPDWORD read) {
    return transfer(h, buffer, count, read, &StreamDriver::Read);
}

BOOL device_write(HANDLE h, LPCVOID buffer, DWORD count, LPDWORD written) {
    return transfer(h, buffer, count, written, &StreamDriver::Write);
}

DWORD device_seek(HANDLE h, LONG distance, PLONG distance_high, DWORD method) {
    DriverCall call(h);
    if (!call.ok())
        return 0xFFFFFFFF;
    if (!call.driver().Seek) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0xFFFFFFFF;
    }
    const DWORD pos = call.driver().Seek(call.context(), distance, method);
    if (pos == 0xFFFFFFFF) {
        SetLastError(driver_error());
        return pos;
    }
    if (distance_high)
        *distance_high = 0; // devices have 32-bit positions
    return pos;
}

} // namespace ce::detail

using namespace ce::detail;

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD in_size, LPVOID out,
                     DWORD out_size, LPDWORD returned, void *overlapped) {
    if (returned)
        *returned = 0;
    if (overlapped)
        return devmgr_fail(ERROR_NOT_SUPPORTED);
    DriverCall call(device);
    if (!call.ok())
        return FALSE;
    if (!call.driver().IOControl)
        return devmgr_fail(ERROR_NOT_SUPPORTED);
    DWORD got = 0;
    if (!call.driver().IOControl(call.context(), code, static_cast<PBYTE>(in), in_size,
                                 static_cast<PBYTE>(out), out_size, &got))
        return devmgr_fail(driver_error());
    if (returned)
        *returned = got;
    return TRUE;
}

BOOL DeregisterDevice(HANDLE device) {
    auto &R = registry();
    std::lock_guard order(R.changes);
    std::shared_ptr<DeviceRec> dev;
    {
        std::lock_guard lk(R.lock);
        auto it = R.by_key.find(reinterpret_cast<std::uintptr_t>(device));
        if (it == R.by_key.end())
            return devmgr_fail(ERROR_INVALID_HANDLE);
        dev = std::move(it->second);
        R.by_key.erase(it);
        R.by_name.erase(dev->name);
    }
    if (!dev->active_key.empty())
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, dev->active_key.c_str());
    // From here no call enters the driver. The opens are kept alive while they are closed, so
    // that one whose handle goes away meanwhile is not missed.
    std::vector<std::shared_ptr<OpenRec>> opens;
    {
        std::lock_guard lk(dev->lock);
        dev->removed = true;
        for (auto &w : dev->opens)
            if (auto o = w.lock())
                opens.push_back(std::move(o));
        dev->opens.clear();
    }
    for (auto &o : opens)
        if (!o->closed.exchange(true) && dev->driver.Close)
            dev->driver.Close(o->context);
    {
        std::unique_lock lk(dev->lock);
        dev->idle.wait(lk, [&] { return dev->calls == 0; });
    }
    if (dev->driver.Deinit)
        dev->driver.Deinit(dev->context);
    return TRUE;
}

namespace ce {

namespace {

HANDLE bring_up(std::u16string_view prefix, DWORD index, const StreamDriver &driver,
                DWORD_PTR context, const DeviceEntry &entry, bool entry_first,
                const ExtraValue *extra, int extra_count);

} // namespace

HANDLE register_device(std::u16string_view prefix, DWORD index, const StreamDriver &driver,
                       DWORD_PTR context, const DeviceEntry &entry) {
    return bring_up(prefix, index, driver, context, entry, false, nullptr, 0);
}

HANDLE activate_device(std::u16string_view prefix, DWORD index, const StreamDriver &driver,
                       const DeviceEntry &entry, const ExtraValue *extra, int extra_count) {
    return bring_up(prefix, index, driver, 0, entry, true, extra, extra_count);
}

namespace {

HANDLE bring_up(std::u16string_view prefix, DWORD index, const StreamDriver &driver,
                DWORD_PTR context, const DeviceEntry &entry, bool entry_first,
                const ExtraValue *extra, int extra_count) {
    if (prefix.size() != 3 || !is_letter(prefix[0]) || !is_letter(prefix[1]) ||
        !is_letter(prefix[2]) || index > 9) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::u16string name = folded(prefix);
    name += char16_t(u'0' + index);
    name += u':';

    auto &R = registry();
    std::lock_guard order(R.changes);
    {
        std::lock_guard lk(R.lock);
        if (R.by_name.count(name)) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return nullptr;
        }
    }
    auto dev = std::make_shared<DeviceRec>();
    dev->name = name;
    dev->driver = driver;
    dev->context = context;
    if (entry_first) {
        dev->active_key = enter_active(name, entry);
        HKEY key = nullptr;
        if (!dev->active_key.empty() && RegOpenKeyExW(HKEY_LOCAL_MACHINE, dev->active_key.c_str(),
                                                      0, 0, &key) == ERROR_SUCCESS) {
            for (int i = 0; i < extra_count; ++i) {
                const std::u16string value_name(extra[i].name);
                RegSetValueExW(key, value_name.c_str(), 0, REG_BINARY, extra[i].bytes.data(),
                               static_cast<DWORD>(extra[i].bytes.size()));
            }
            RegCloseKey(key);
        }
        context = reinterpret_cast<DWORD_PTR>(dev->active_key.c_str());
        dev->context = context;
    }
    if (driver.Init) {
        SetLastError(ERROR_SUCCESS);
        dev->context = driver.Init(context);
        if (!dev->context) {
            const DWORD e = driver_error();
            if (!dev->active_key.empty())
                RegDeleteKeyW(HKEY_LOCAL_MACHINE, dev->active_key.c_str());
            SetLastError(e);
            return nullptr;
        }
    }
    if (!entry_first)
        dev->active_key = enter_active(name, entry);
    std::lock_guard lk(R.lock);
    const std::uintptr_t key = R.next_key;
    R.next_key += 4;
    R.by_name.emplace(name, dev);
    R.by_key.emplace(key, std::move(dev));
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HANDLE>(key);
}

} // namespace

void power_devices(bool up) {
    std::vector<std::shared_ptr<DeviceRec>> devices;
    {
        auto &R = registry();
        std::lock_guard lk(R.lock);
        for (auto &[key, dev] : R.by_key)
            devices.push_back(dev);
    }
    for (auto &dev : devices) {
        auto fn = up ? dev->driver.PowerUp : dev->driver.PowerDown;
        if (!fn || !dev->enter())
            continue;
        fn(dev->context);
        dev->leave();
    }
    if (up)
        ce::detail::notify_event(NOTIFICATION_EVENT_WAKEUP);
}

} // namespace ce
