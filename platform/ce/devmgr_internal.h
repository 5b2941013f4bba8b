// The device manager as the file calls see it: CreateFileW hands device names to it, and ReadFile,
// WriteFile and SetFilePointer hand it the handles of open devices.
#pragma once

#include "ce/types.h"

namespace ce::detail {

// True for a device name: three letters, a digit and a colon ("COM3:", any case).
bool is_device_name(LPCWSTR path);

// Opens the device of a device name through its driver's Open; INVALID_HANDLE_VALUE with the last
// error set (ERROR_FILE_NOT_FOUND when no such device is registered).
HANDLE open_device(LPCWSTR name, DWORD access, DWORD share);

// True when h is the handle of an open device.
bool is_device_handle(HANDLE h);

// The stream calls on a device handle, with the results of ReadFile, WriteFile and
// SetFilePointer.
BOOL device_read(HANDLE h, LPVOID buffer, DWORD count, LPDWORD read);
BOOL device_write(HANDLE h, LPCVOID buffer, DWORD count, LPDWORD written);
DWORD device_seek(HANDLE h, LONG distance, PLONG distance_high, DWORD method);

} // namespace ce::detail
