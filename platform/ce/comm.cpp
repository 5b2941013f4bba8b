// The comm calls: each is a serial control code sent to the device's stream driver.

#include "ce/devmgr.h"
#include "ce/kernel.h"
#include "ce/serial.h"

#include <iterator>

namespace {

// Turns each comm call into one DeviceIoControl request on the port. Calls that fetch something go
// through ask, which demands an answer of exactly the size of its type, and calls that send a
// parameter go through tell. Requests with no data, a pair of values or a single character call
// DeviceIoControl directly. Nothing is kept here between calls, and when a request itself fails,
// the last error is left as it stands.
template <class T> BOOL ask(HANDLE port, DWORD code, T *out) {
    if (!out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD got = 0;
    if (!DeviceIoControl(port, code, nullptr, 0, out, sizeof(T), &got, nullptr))
        return FALSE;
    // A shorter answer would leave part of the record unfilled, so it counts as a failure even
    // though the request succeeded.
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
    // The input buffer is passed as non-const, so the driver gets a copy and the caller's record
    // cannot change.
    T copy = *in;
    return DeviceIoControl(port, code, &copy, sizeof(T), nullptr, 0, nullptr, nullptr);
}

} // namespace

BOOL GetCommState(HANDLE port, LPDCB dcb) {
    if (!ask(port, IOCTL_SERIAL_GET_DCB, dcb))
        return FALSE;
    // Set here, so the caller gets the right length whatever the driver put there.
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
    // Read into a local record first, so the caller may pass null for either result.
    SERIAL_DEV_STATUS out{};
    if (!ask(port, IOCTL_SERIAL_GET_COMMSTATUS, &out))
        return FALSE;
    if (errors)
        *errors = out.Errors;
    if (stat)
        *stat = out.ComStat;
    return TRUE;
}

BOOL SetCommMask(HANDLE port, DWORD mask) {
    return tell(port, IOCTL_SERIAL_SET_WAIT_MASK, &mask);
}

BOOL GetCommMask(HANDLE port, LPDWORD mask) {
    return ask(port, IOCTL_SERIAL_GET_WAIT_MASK, mask);
}

BOOL WaitCommEvent(HANDLE port, LPDWORD mask, void *overlapped) {
    // Just the blocking form exists: the call returns when the driver answers the wait.
    if (overlapped) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    return ask(port, IOCTL_SERIAL_WAIT_ON_MASK, mask);
}

BOOL EscapeCommFunction(HANDLE port, DWORD function) {
    // Indexed by the function number, with 0 for numbers that have no code: 3 sends
    // IOCTL_SERIAL_SET_RTS, while 0 and 7 are refused.
    static constexpr DWORD kCodes[] = {0,
                                       IOCTL_SERIAL_SET_XOFF,
                                       IOCTL_SERIAL_SET_XON,
                                       IOCTL_SERIAL_SET_RTS,
                                       IOCTL_SERIAL_CLR_RTS,
                                       IOCTL_SERIAL_SET_DTR,
                                       IOCTL_SERIAL_CLR_DTR,
                                       0,
                                       IOCTL_SERIAL_SET_BREAK_ON,
                                       IOCTL_SERIAL_SET_BREAK_OFF};
    if (function >= std::size(kCodes) || kCodes[function] == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return DeviceIoControl(port, kCodes[function], nullptr, 0, nullptr, 0, nullptr, nullptr);
}

BOOL GetCommModemStatus(HANDLE port, LPDWORD status) {
    return ask(port, IOCTL_SERIAL_GET_MODEMSTATUS, status);
}

BOOL GetCommProperties(HANDLE port, LPCOMMPROP properties) {
    return ask(port, IOCTL_SERIAL_GET_PROPERTIES, properties);
}

BOOL SetupComm(HANDLE port, DWORD in_queue, DWORD out_queue) {
    // The driver receives both sizes as one block, input queue first.
    DWORD sizes[2] = {in_queue, out_queue};
    return DeviceIoControl(port, IOCTL_SERIAL_SET_QUEUE_SIZE, sizes, sizeof sizes, nullptr, 0,
                           nullptr, nullptr);
}

BOOL TransmitCommChar(HANDLE port, char c) {
    return DeviceIoControl(port, IOCTL_SERIAL_IMMEDIATE_CHAR, &c, 1, nullptr, 0, nullptr, nullptr);
}
