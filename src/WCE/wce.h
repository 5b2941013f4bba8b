// Serial-port discovery and the card device access of the GPS receiver link: the list of ports
// on which a receiver may answer, built from the registry, and the program's one handle on the
// card driver's serial device with the private control codes sent through it.
#pragma once

#include "ce/types.h"

#include <cstdint>

// The card driver's private control codes (multi-byte values little-endian):
// receiver power, in: u8 0 off, other on
inline constexpr DWORD IOCTL_CARD_GPS_MODE = 0x72007;
// read a NAND region, in: u32 byte offset, u8 region, three bytes 0; out: the bytes read
inline constexpr DWORD IOCTL_CARD_RGN_READ = 0x7200B;
// erase a NAND region, in: u8 region
inline constexpr DWORD IOCTL_CARD_RGN_ERASE = 0x72013;
// write a NAND region, in: u32 byte offset, u32 0, u32 length, u8 region, three bytes 0, then
// the length bytes of data; the bytes-returned count is the length written
inline constexpr DWORD IOCTL_CARD_RGN_WRITE = 0x72017;
// receiver reset, in: u8 length of the reset pulse in ms
inline constexpr DWORD IOCTL_CARD_GPS_RESET = 0x72027;

// One entry of the GPS port list.
struct wce_port_rec {
    WCHAR name[16];      // device name to open ("COM3:")
    WCHAR desc[128];     // friendly name, identifier up to its first underscore, or device name
    WCHAR dev_id[128];   // the driver's Plug and Play identifier when it was read
    std::uint32_t port;  // the number after "COM"
    std::uint8_t port_b; // the port number, or 0xFF for the card
};

// The card's entry is entry 0 (device name, description and identifier "cfKez", port 0 until its
// driver is found); the other ports follow in ascending port number. Returns the entries filled
// (at least 1 for a capacity of 1 or more).
int wce_find_gps_port(wce_port_rec *list, int capacity);
// Copies the first port whose description contains `text` into `out`; true when one was found
// and its port number is not 0.
bool wce_find_port_by_name(const WCHAR *text, wce_port_rec *out);

// Start-up, before the receiver starts: the device's serial ports brought up from its `ports`
// file, the lock, then the card opened, with the stored map lists dropped when the device
// identity changed with it.
void wce_init();
// Shutdown, after the tasks have stopped: the card is let go, the lock freed and the serial
// ports taken down.
void wce_term();
void wce_power_up();

// Opens the card's device (found as "cfKez" among the active drivers) unless it is open or held
// back for the desktop; a card that is no longer listed is let go.
void wce_card_open();
// wce_card_open, with the stored map lists dropped when the device identity changed with it.
void wce_card_reopen();
// true: hold the card back for a desktop map transfer (the handle is let go); false: give it
// back to the program and open it again.
void wce_card_release(bool release);
// The card was removed: the handle is let go.
void wce_card_forget();
// Waits until no handle of the program on the card is open any more (the module's and those its
// holders still keep), so that another process may open the device; false, with a log line, when
// one is still open after `timeout_ms`.
bool wce_card_wait_closed(DWORD timeout_ms);

// The card driver's device handle, or INVALID_HANDLE_VALUE when the card is not open. Only to
// see whether the card is open; a handle that is used outside this module is taken with
// wce_card_hold.
HANDLE wce_get_card_handle();
// The card's handle for use outside this module, or INVALID_HANDLE_VALUE: it stays open, even
// when the card is let go meanwhile, until the caller gives it back with wce_card_unhold.
HANDLE wce_card_hold();
void wce_card_unhold(HANDLE card);

// NAND region access of the card; false when the card is not open or the driver fails. A read
// or write counts only when exactly n bytes were moved. Failed erases and writes are logged.
bool wce_nand_read(std::uint8_t region, std::uint32_t offset, void *buffer, std::uint32_t n);
bool wce_nand_erase(std::uint8_t region);
bool wce_nand_write(std::uint8_t region, std::uint32_t offset, const void *data, std::uint32_t n);
