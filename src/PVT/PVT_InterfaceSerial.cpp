// The serial interface base: the port of a real receiver, opened by its COM number, configured,
// and read through a 128-byte buffer that a blocking read refills.

#include "PVT/PVT_Interface.h"

#include "TSK/tsk.h"

#include "ce/files.h"
#include "ce/kernel.h"
#include "ce/serial.h"

#include <string>

namespace {

constexpr char kInterfaceSerialFile[] = "PVT/PVT_InterfaceSerial";
constexpr std::uint32_t kDefaultBaud = 9600;
constexpr DWORD kStepMs = 100;
constexpr tsk_evnt_bits kInterfaceSerialRebuildBits = 0x100 | 0x200;

} // namespace

// A baud of 0 selects 9600. Nothing is opened here; Open does that, or InputWaiting when it finds
// the port closed.
PVT_InterfaceSerial::PVT_InterfaceSerial(std::uint8_t port, std::uint32_t baud)
    : handle_(INVALID_HANDLE_VALUE), port_(port), baud_(baud != 0 ? baud : kDefaultBaud) {}

PVT_InterfaceSerial::~PVT_InterfaceSerial() {
    PVT_InterfaceSerial::Close();
}

// Returns at once while a handle is held, so the port settings are not applied again to an open
// port.
bool PVT_InterfaceSerial::Open() {
    if (IsOpen())
        return true;
    Close();
    return OpenDevice();
}

bool PVT_InterfaceSerial::OpenDevice() {
    ClosePort();
    // Port 3 gives "COM3:"; the colon is part of a Windows CE device name.
    const std::string name = "COM" + std::to_string(port_) + ":";
    const std::u16string wide(name.begin(), name.end());
    // The share mode of 0 makes the open exclusive: while another holder has the port, this fails
    // and Open returns false.
    const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    // Stored before Configure runs, because Configure takes the handle from GetHandle.
    handle_ = h;
    if (Configure())
        return true;
    // A port left open unconfigured would count as open from then on.
    ClosePort();
    return false;
}

bool PVT_InterfaceSerial::Close() {
    ClosePort();
    return true;
}

void PVT_InterfaceSerial::ClosePort() {
    // Taking the handle out and leaving the invalid value in one step means a repeated call finds
    // nothing to close, so Close can be called at any time.
    const HANDLE h = handle_.exchange(INVALID_HANDLE_VALUE);
    if (h != INVALID_HANDLE_VALUE && h != nullptr)
        CloseHandle(h);
    // Bytes left from the closed port must not be handed out after a reopening.
    rx_pos_ = rx_count_ = 0;
}

bool PVT_InterfaceSerial::IsOpen() {
    const HANDLE h = GetHandle();
    return h != INVALID_HANDLE_VALUE && h != nullptr;
}

HANDLE PVT_InterfaceSerial::GetHandle() {
    return handle_;
}

// A byte comes back as 0 to 255, so 0xFF is 255 and cannot be mistaken for the -1 of a failed
// read.
std::int32_t PVT_InterfaceSerial::ReadByte() {
    std::uint8_t b = 0;
    return Read(&b, 1) ? b : -1;
}

// Takes bytes from rx_ and refills it when it runs empty. On false, the bytes copied so far are
// already consumed and the caller is not told how many there were.
bool PVT_InterfaceSerial::Read(std::uint8_t *buffer, std::uint32_t n) {
    std::uint32_t done = 0;
    while (done < n) {
        // rx_pos_ never passes rx_count_; equal values mean an empty buffer.
        if (rx_pos_ > rx_count_)
            tsk_assert_fail(kInterfaceSerialFile, __LINE__);
        if (rx_pos_ == rx_count_ && !Refill())
            return false;
        while (done < n && rx_pos_ < rx_count_)
            buffer[done++] = rx_[rx_pos_++];
    }
    return true;
}

// A read of what has arrived (it returns at once, Configure), kept for the next Read.
bool PVT_InterfaceSerial::InputWaiting() {
    if (rx_pos_ < rx_count_)
        return true;
    if (!IsOpen() && !Open())
        return false;
    return PortWaiting();
}

bool PVT_InterfaceSerial::PortWaiting() {
    if (rx_pos_ < rx_count_)
        return true;
    std::uint32_t got = 0;
    // The read overwrites rx_ from its start, so it is made only once the buffered bytes are used
    // up. A failure closes the port, and the next InputWaiting tries to open it again.
    if (!ReadPort(rx_, sizeof rx_, &got)) {
        Close();
        return false;
    }
    rx_pos_ = 0;
    rx_count_ = got;
    return got > 0;
}

// Steps back within the current buffer only; straight after a refill or a close rx_pos_ is 0 and
// the call does nothing.
void PVT_InterfaceSerial::UnreadByte() {
    if (rx_pos_ > 0)
        --rx_pos_;
}

bool PVT_InterfaceSerial::ReadPort(std::uint8_t *buffer, std::uint32_t capacity,
                                   std::uint32_t *got) {
    DWORD n = 0;
    // Success with 0 bytes means that nothing has arrived yet; only a false return is a port
    // failure.
    const bool ok = ReadFile(GetHandle(), buffer, capacity, &n, nullptr);
    *got = ok ? n : 0;
    return ok;
}

// Waits for bytes until the read wait has passed, in steps of about 100 ms; a task leaves at once
// when it has event bit 0x100 or 0x200 pending, and unwinds when it is being stopped.
bool PVT_InterfaceSerial::Refill() {
    rx_pos_ = rx_count_ = 0;
    const DWORD start = GetTickCount();
    TCB *self = tsk_get_current();
    for (;;) {
        if (cancel_ || GetHandle() == INVALID_HANDLE_VALUE)
            return false;
        tsk_check_terminate();
        std::uint32_t got = 0;
        // A failed read closes the port, which lets a caller tell a lost port from a silent one
        // with IsOpen, since false is returned for both.
        if (!ReadPort(rx_, sizeof rx_, &got)) {
            SetReceiverPower(true);
            Close();
            return false;
        }
        if (got > 0) {
            rx_count_ = got;
            return true;
        }
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // is 32 ms. As the test follows the read, a wait of 0 still tries the port once.
        if (GetTickCount() - start >= read_wait_)
            return false;
        if (self) {
            const HANDLE wake[2] = {tsk_get_event_handle(self), tsk_get_stop_handle(self)};
            if (WaitForMultipleObjects(2, wake, FALSE, kStepMs) != WAIT_TIMEOUT) {
                tsk_check_terminate(); // a stop unwinds at once
                if (tsk_evnt_peek() & kInterfaceSerialRebuildBits)
                    return false;
                // If the event stays signalled, the wait above returns at once on each pass; this
                // pause keeps the loop from spinning.
                Sleep(kStepMs); // other event bits are not the read's business
            }
        } else {
            Sleep(kStepMs);
        }
    }
}

// Works on the handle that OpenDevice has just stored; on any failure OpenDevice closes the port
// again.
bool PVT_InterfaceSerial::Configure() {
    const HANDLE h = GetHandle();
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD errors = 0;
    COMSTAT stat{};
    if (!PurgeComm(h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR) ||
        !ClearCommError(h, &errors, &stat))
        return false;
    rx_pos_ = rx_count_ = 0;

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // Reading the present state first keeps the driver's values for the fields not set below.
    if (!GetCommState(h, &dcb))
        return false;
    dcb.BaudRate = baud_;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = 1;
    dcb.fParity = 0;
    dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
    dcb.fDsrSensitivity = 0;
    dcb.fNull = 0;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    dcb.fAbortOnError = 0;
    if (!SetCommState(h, &dcb))
        return false;

    COMMTIMEOUTS t{};
    if (!GetCommTimeouts(h, &t))
        return false;
    // With these three values a read returns what has arrived, or waits 1 ms at most for a first
    // byte. The long wait is left to Refill, which can notice a cancel or a stop between reads.
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = MAXDWORD;
    t.ReadTotalTimeoutConstant = 1;
    t.WriteTotalTimeoutMultiplier = 0;
    // With a multiplier of 0, a write may take 1500 ms whatever its length; one cut short shows in
    // Write as written != n.
    t.WriteTotalTimeoutConstant = 1500;
    return SetCommTimeouts(h, &t);
}

bool PVT_InterfaceSerial::Write(const std::uint8_t *data, std::uint32_t n) {
    const HANDLE h = GetHandle();
    if (h == INVALID_HANDLE_VALUE || h == nullptr)
        return false;
    DWORD written = 0;
    return WriteFile(h, data, n, &written, nullptr) && written == n;
}

std::uint32_t PVT_InterfaceSerial::InputCount(pvt_input kind) const {
    return counts_[static_cast<int>(kind)].load();
}

void PVT_InterfaceSerial::CountInput(pvt_input kind) {
    // The value count stands for "no sentence parsed" in the NMEA interface and must not be used
    // as an index.
    if (kind < pvt_input::count)
        ++counts_[static_cast<int>(kind)];
}
