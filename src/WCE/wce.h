// The card device access of the GPS receiver link: the program's handle on the card driver's
// serial device and the private control codes sent through it.
#pragma once

#include "ce/types.h"

#include <cstdint>

// The card driver's private control code that reads a NAND region: input {u32 byte offset in the
// region, u8 region number, three bytes 0}, output the bytes read.
inline constexpr DWORD IOCTL_CARD_RGN_READ = 0x7200B;

// Allocates the card layer's lock; the card stays closed until it is opened.
void wce_init();
// Closes an open card handle and frees the lock.
void wce_term();

// Opens the card driver's serial device under its device name ("COM5:") when no card handle is
// open, for reading and writing, shared, as an existing device. A failure is logged and leaves the
// card closed.
void wce_card_open_device(const WCHAR *device_name);
// The card was removed: the handle is forgotten without being closed.
void wce_card_forget();

// The card driver's device handle, or INVALID_HANDLE_VALUE when the card's port is not open.
HANDLE wce_get_card_handle();

// Reads n bytes at a byte offset of a NAND region of the card; true only when exactly n bytes
// came back. False at once when the card is not open.
bool wce_nand_read(std::uint8_t region, std::uint32_t offset, void *buffer, std::uint32_t n);
