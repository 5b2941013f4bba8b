// The device manager and the stream-driver model.
//
// A stream driver offers its devices under a three-letter prefix and an index ("COM3:"). Opening
// such a name with CreateFileW reaches the driver's Open; ReadFile, WriteFile, SetFilePointer,
// DeviceIoControl and CloseHandle on the handle reach Read, Write, Seek, IOControl and Close. The
// driver's calls run in the callers' threads, several at a time.
#pragma once

#include "ce/types.h"

#include <string_view>

using PBYTE = BYTE *;
using PDWORD = DWORD *;

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD in_size, LPVOID out,
                     DWORD out_size, LPDWORD returned, void *overlapped);

// Removes a device registered with ce::register_device: the device's open handles are closed
// (Close) and then the device itself (Deinit). Later calls on those handles fail with
// ERROR_DEV_NOT_EXIST; CloseHandle still frees them.
BOOL DeregisterDevice(HANDLE device);

namespace ce {

// The entry points of a stream driver, as its exports XXX_Init ... XXX_PowerDown have them. The
// device context is what Init returns; the open context is what Open returns. A missing entry
// point makes the call fail with ERROR_NOT_SUPPORTED (Init and Deinit may be missing: the device
// context is then the registration's context value).
struct StreamDriver {
    DWORD_PTR (*Init)(DWORD_PTR context) = nullptr; // 0: the device does not come up
    BOOL (*Deinit)(DWORD_PTR device) = nullptr;
    DWORD_PTR (*Open)(DWORD_PTR device, DWORD access, DWORD share) = nullptr; // 0: refused
    BOOL (*Close)(DWORD_PTR open) = nullptr;
    DWORD (*Read)(DWORD_PTR open, LPVOID buffer, DWORD count) = nullptr; // 0xFFFFFFFF: failed
    DWORD (*Write)(DWORD_PTR open, LPCVOID buffer, DWORD count) = nullptr;
    DWORD (*Seek)(DWORD_PTR open, LONG amount, DWORD method) = nullptr;
    using IOControlFn = BOOL (*)(DWORD_PTR open, DWORD code, PBYTE in, DWORD in_size, PBYTE out,
                                 DWORD out_size, PDWORD returned);
    IOControlFn IOControl = nullptr;
    void (*PowerUp)(DWORD_PTR device) = nullptr;
    void (*PowerDown)(DWORD_PTR device) = nullptr;
};

// What the list of active devices (HKEY_LOCAL_MACHINE\Drivers\Active\<nn>, volatile keys)
// holds of a device besides its "Name": "Key", the path below HKEY_LOCAL_MACHINE of the driver's
// own key (where its "FriendlyName" is), and "PnpId", the identifier of the hardware. Empty ones
// are not entered.
struct DeviceEntry {
    std::u16string_view driver_key;
    std::u16string_view pnp_id;
};

// Brings up a device: calls Init with the context value, offers the device as
// "<prefix><index>:" (prefix of three letters, index 0 to 9) and enters it in the list of active
// devices, from which DeregisterDevice removes it. Returns the handle for DeregisterDevice, or
// null (ERROR_INVALID_PARAMETER for a bad name, ERROR_ALREADY_EXISTS when the name is taken, the
// driver's error or ERROR_GEN_FAILURE when Init refuses).
HANDLE register_device(std::u16string_view prefix, DWORD index, const StreamDriver &driver,
                       DWORD_PTR context, const DeviceEntry &entry = {});

// Brings up the device of a driver that reads its own active entry, as a PC Card driver does:
// the entry is made first ("Name", "Key", "PnpId" and the binary values of `extra`), Init is
// handed the entry's path below HKEY_LOCAL_MACHINE (a const char16_t *, valid during Init), and
// a refused Init removes the entry again. Otherwise as register_device.
struct ExtraValue {
    std::u16string_view name;
    std::basic_string_view<BYTE> bytes;
};
HANDLE activate_device(std::u16string_view prefix, DWORD index, const StreamDriver &driver,
                       const DeviceEntry &entry, const ExtraValue *extra = nullptr,
                       int extra_count = 0);

// The system's power notifications: PowerDown (suspend) or PowerUp (resume) of every device.
// The resume then fires the wake-up event of the user notifications.
void power_devices(bool up);

} // namespace ce
