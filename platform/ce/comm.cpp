// The comm calls: each is a serial control code sent to the device's stream driver.

#include "ce/devmgr.h"
#include "ce/kernel.h"
#include "ce/serial.h"

namespace {

template <class T> BOOL ask(HANDLE port, DWORD code, T *out) {
    if (!out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD got = 0;
    if (!DeviceIoControl(port, code, nullptr, 0, out, sizeof(T), &got, nullptr))
        return FALSE;
    if (got != sizeof(T)) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    return TRUE;
}

template <class T> BOOL tell(HANDLE port, DWORD code, const T *in) {
    if (!in) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    T copy = *in;
    return DeviceIoControl(port, code, &copy, sizeof(T), nullptr, 0, nullptr, nullptr);
}

} // namespace

BOOL GetCommState(HANDLE port, LPDCB dcb) {
    if (!ask(port, IOCTL_SERIAL_GET_DCB, dcb))
        return FALSE;
    dcb->DCBlength = sizeof(DCB);
    return TRUE;
}

BOOL SetCommState(HANDLE port, LPDCB dcb) {
    return tell(port, IOCTL_SERIAL_SET_DCB, dcb);
}

BOOL GetCommTimeouts(HANDLE port, LPCOMMTIMEOUTS timeouts) {
    return ask(port, IOCTL_SERIAL_GET_TIMEOUTS, timeouts);
}

BOOL SetCommTimeouts(HANDLE port, LPCOMMTIMEOUTS timeouts) {
    return tell(port, IOCTL_SERIAL_SET_TIMEOUTS, timeouts);
}

BOOL PurgeComm(HANDLE port, DWORD flags) {
    return tell(port, IOCTL_SERIAL_PURGE, &flags);
}

BOOL ClearCommError(HANDLE port, LPDWORD errors, LPCOMSTAT stat) {
    SERIAL_DEV_STATUS out{};
    if (!ask(port, IOCTL_SERIAL_GET_COMMSTATUS, &out))
        return FALSE;
    if (errors)
        *errors = out.Errors;
    if (stat)
        *stat = out.ComStat;
    return TRUE;
}
