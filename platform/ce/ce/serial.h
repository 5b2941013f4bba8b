// Serial communications: the comm calls on an open serial device ("COM3:") and the control codes
// they send to its stream driver, and the device's own serial ports.
//
// The comm calls are DeviceIoControl calls with the serial control codes below, so that every
// serial stream driver (the device's ports, the card's driver) serves them the same way.
//
// The device's ports are listed in the device folder's `ports` file, one per line:
//
//   COM<n> tty <host device> [description]     a host serial device: /dev/ttyUSB0, /dev/ttyACM0,
//                                              /dev/rfcomm0, a pseudo-terminal
//   COM<n> replay <file> [description]         a recording played at the port's baud rate on the
//                                              platform clock, lines starting with '#' left out,
//                                              then silence
//
// n is 1 to 9; a path with blanks is written in double quotes; a relative replay path counts from
// the device folder. The description is what the port list shows ("Serial port" when none is
// given). Lines starting with '#' and empty lines are comments.
#pragma once

#include "ce/types.h"

#include <filesystem>
#include <string>
#include <vector>

// Baud rates the platform names.
inline constexpr DWORD CBR_110 = 110;
inline constexpr DWORD CBR_300 = 300;
inline constexpr DWORD CBR_600 = 600;
inline constexpr DWORD CBR_1200 = 1200;
inline constexpr DWORD CBR_2400 = 2400;
inline constexpr DWORD CBR_4800 = 4800;
inline constexpr DWORD CBR_9600 = 9600;
inline constexpr DWORD CBR_14400 = 14400;
inline constexpr DWORD CBR_19200 = 19200;
inline constexpr DWORD CBR_38400 = 38400;
inline constexpr DWORD CBR_57600 = 57600;
inline constexpr DWORD CBR_115200 = 115200;

// Parity and stop bits
inline constexpr BYTE NOPARITY = 0;
inline constexpr BYTE ODDPARITY = 1;
inline constexpr BYTE EVENPARITY = 2;
inline constexpr BYTE MARKPARITY = 3;
inline constexpr BYTE SPACEPARITY = 4;
inline constexpr BYTE ONESTOPBIT = 0;
inline constexpr BYTE ONE5STOPBITS = 1;
inline constexpr BYTE TWOSTOPBITS = 2;

// DTR and RTS control of the DCB
inline constexpr DWORD DTR_CONTROL_DISABLE = 0;
inline constexpr DWORD DTR_CONTROL_ENABLE = 1;
inline constexpr DWORD DTR_CONTROL_HANDSHAKE = 2;
inline constexpr DWORD RTS_CONTROL_DISABLE = 0;
inline constexpr DWORD RTS_CONTROL_ENABLE = 1;
inline constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;
inline constexpr DWORD RTS_CONTROL_TOGGLE = 3;

// PurgeComm
inline constexpr DWORD PURGE_TXABORT = 0x0001;
inline constexpr DWORD PURGE_RXABORT = 0x0002;
inline constexpr DWORD PURGE_TXCLEAR = 0x0004;
inline constexpr DWORD PURGE_RXCLEAR = 0x0008;

// ClearCommError's error bits
inline constexpr DWORD CE_RXOVER = 0x0001;
inline constexpr DWORD CE_OVERRUN = 0x0002;
inline constexpr DWORD CE_RXPARITY = 0x0004;
inline constexpr DWORD CE_FRAME = 0x0008;

inline constexpr DWORD MAXDWORD = 0xFFFFFFFF;

// The device control state.
struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
};
using LPDCB = DCB *;

// Read and write time-outs, milliseconds. A read with interval MAXDWORD and both total values 0
// returns at once with what has arrived; with interval and multiplier MAXDWORD and a constant
// between 0 and MAXDWORD it returns at once with what has arrived, or with the first byte that
// arrives within the constant, or with nothing after it. Otherwise a read ends when its count is
// complete, when the total time (multiplier x count + constant, 0 for none) has passed or when
// the interval (0 for none) has passed between two bytes.
struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};
using LPCOMMTIMEOUTS = COMMTIMEOUTS *;

struct COMSTAT {
    DWORD fCtsHold : 1;
    DWORD fDsrHold : 1;
    DWORD fRlsdHold : 1;
    DWORD fXoffHold : 1;
    DWORD fXoffSent : 1;
    DWORD fEof : 1;
    DWORD fTxim : 1;
    DWORD fReserved : 25;
    DWORD cbInQue;
    DWORD cbOutQue;
};
using LPCOMSTAT = COMSTAT *;

// What IOCTL_SERIAL_GET_COMMSTATUS answers: the error bits (cleared by the call) and the state.
struct SERIAL_DEV_STATUS {
    DWORD Errors;
    COMSTAT ComStat;
};

// The serial control codes of a serial stream driver. In and out buffers hold the structure
// named (a DWORD for the purge flags).
inline constexpr DWORD FILE_DEVICE_SERIAL_PORT = 0x0000001B;
constexpr DWORD serial_ctl_code(DWORD function) {
    return (FILE_DEVICE_SERIAL_PORT << 16) | (function << 2); // buffered, any access
}
inline constexpr DWORD IOCTL_SERIAL_GET_COMMSTATUS = serial_ctl_code(12); // out: SERIAL_DEV_STATUS
inline constexpr DWORD IOCTL_SERIAL_SET_TIMEOUTS = serial_ctl_code(15);   // in: COMMTIMEOUTS
inline constexpr DWORD IOCTL_SERIAL_GET_TIMEOUTS = serial_ctl_code(16);   // out: COMMTIMEOUTS
inline constexpr DWORD IOCTL_SERIAL_PURGE = serial_ctl_code(17);          // in: DWORD flags
inline constexpr DWORD IOCTL_SERIAL_GET_DCB = serial_ctl_code(20);        // out: DCB
inline constexpr DWORD IOCTL_SERIAL_SET_DCB = serial_ctl_code(21);        // in: DCB

inline constexpr DWORD IOCTL_SERIAL_SET_BREAK_ON = serial_ctl_code(1);
inline constexpr DWORD IOCTL_SERIAL_SET_BREAK_OFF = serial_ctl_code(2);
inline constexpr DWORD IOCTL_SERIAL_SET_DTR = serial_ctl_code(3);
inline constexpr DWORD IOCTL_SERIAL_CLR_DTR = serial_ctl_code(4);
inline constexpr DWORD IOCTL_SERIAL_SET_RTS = serial_ctl_code(5);
inline constexpr DWORD IOCTL_SERIAL_CLR_RTS = serial_ctl_code(6);
inline constexpr DWORD IOCTL_SERIAL_SET_XOFF = serial_ctl_code(7);
inline constexpr DWORD IOCTL_SERIAL_SET_XON = serial_ctl_code(8);
inline constexpr DWORD IOCTL_SERIAL_GET_WAIT_MASK = serial_ctl_code(9);    // out: DWORD
inline constexpr DWORD IOCTL_SERIAL_SET_WAIT_MASK = serial_ctl_code(10);   // in: DWORD
inline constexpr DWORD IOCTL_SERIAL_WAIT_ON_MASK = serial_ctl_code(11);    // out: DWORD
inline constexpr DWORD IOCTL_SERIAL_GET_MODEMSTATUS = serial_ctl_code(13); // out: DWORD
inline constexpr DWORD IOCTL_SERIAL_GET_PROPERTIES = serial_ctl_code(14);  // out: COMMPROP
inline constexpr DWORD IOCTL_SERIAL_SET_QUEUE_SIZE = serial_ctl_code(18);  // in: two DWORDs
inline constexpr DWORD IOCTL_SERIAL_IMMEDIATE_CHAR = serial_ctl_code(19);  // in: one byte
inline constexpr DWORD IOCTL_SERIAL_ENABLE_IR = serial_ctl_code(22);
inline constexpr DWORD IOCTL_SERIAL_DISABLE_IR = serial_ctl_code(23);

// Comm events
inline constexpr DWORD EV_RXCHAR = 0x0001;
inline constexpr DWORD EV_RXFLAG = 0x0002;
inline constexpr DWORD EV_TXEMPTY = 0x0004;
inline constexpr DWORD EV_CTS = 0x0008;
inline constexpr DWORD EV_DSR = 0x0010;
inline constexpr DWORD EV_RLSD = 0x0020;
inline constexpr DWORD EV_BREAK = 0x0040;
inline constexpr DWORD EV_ERR = 0x0080;
inline constexpr DWORD EV_RING = 0x0100;

// EscapeCommFunction
inline constexpr DWORD SETXOFF = 1;
inline constexpr DWORD SETXON = 2;
inline constexpr DWORD SETRTS = 3;
inline constexpr DWORD CLRRTS = 4;
inline constexpr DWORD SETDTR = 5;
inline constexpr DWORD CLRDTR = 6;
inline constexpr DWORD SETBREAK = 8;
inline constexpr DWORD CLRBREAK = 9;

// The communication properties of a port (64 bytes).
struct COMMPROP {
    WORD wPacketLength;
    WORD wPacketVersion;
    DWORD dwServiceMask;
    DWORD dwReserved1;
    DWORD dwMaxTxQueue;
    DWORD dwMaxRxQueue;
    DWORD dwMaxBaud;
    DWORD dwProvSubType;
    DWORD dwProvCapabilities;
    DWORD dwSettableParams;
    DWORD dwSettableBaud;
    WORD wSettableData;
    WORD wSettableStopParity;
    DWORD dwCurrentTxQueue;
    DWORD dwCurrentRxQueue;
    DWORD dwProvSpec1;
    DWORD dwProvSpec2;
    WCHAR wcProvChar[1];
};
using LPCOMMPROP = COMMPROP *;

BOOL SetCommMask(HANDLE port, DWORD mask);
BOOL GetCommMask(HANDLE port, LPDWORD mask);
// Waits for one of the events of the port's mask; a new mask or the port's close ends the wait
// with mask 0. `overlapped` must be null.
BOOL WaitCommEvent(HANDLE port, LPDWORD mask, void *overlapped);
BOOL EscapeCommFunction(HANDLE port, DWORD function);
BOOL GetCommModemStatus(HANDLE port, LPDWORD status);
BOOL GetCommProperties(HANDLE port, LPCOMMPROP properties);
BOOL SetupComm(HANDLE port, DWORD in_queue, DWORD out_queue);
BOOL TransmitCommChar(HANDLE port, char c);

BOOL GetCommState(HANDLE port, LPDCB dcb);
// A baud rate, byte size, parity or stop-bit setting that the port cannot do is refused
// (ERROR_INVALID_PARAMETER) and the port keeps its state.
BOOL SetCommState(HANDLE port, LPDCB dcb);
BOOL GetCommTimeouts(HANDLE port, LPCOMMTIMEOUTS timeouts);
BOOL SetCommTimeouts(HANDLE port, LPCOMMTIMEOUTS timeouts);
BOOL PurgeComm(HANDLE port, DWORD flags);
BOOL ClearCommError(HANDLE port, LPDWORD errors, LPCOMSTAT stat);

namespace ce::serial {

// One line of the `ports` file.
struct PortBinding {
    enum class Kind { Tty, Replay };
    DWORD index = 0; // n of COM<n>
    Kind kind = Kind::Tty;
    std::filesystem::path target; // host device or recording (relative ones already resolved)
    std::u16string description;
};

// Reads the `ports` file of the device folder in use; lines that cannot be read are skipped with
// a line on standard error. No file: no ports.
std::vector<PortBinding> read_ports();

// Brings up the device's ports from its `ports` file with the device manager (replacing those
// brought up before), each offered as "COM<n>:" and listed among the active devices with its
// description as the driver's friendly name. Returns how many came up; a port whose name is
// taken is skipped with a line on standard error. The host device of a tty port need not exist
// yet: it is opened when the port is.
int load_ports();
// Takes the device's ports down again: their open handles fail from then on.
void unload_ports();

} // namespace ce::serial
