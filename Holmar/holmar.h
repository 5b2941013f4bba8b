// The card driver as a library: its exports are offered as "Holmar.dll" to the platform's
// loader, from which the device manager loads it when the card is inserted.
#pragma once

#include "ce/types.h"

// The card's private control codes (device type 7, method 3, any access).
constexpr DWORD holmar_ctl_code(DWORD function) {
    return (7u << 16) | (function << 2) | 3u;
}
inline constexpr DWORD IOCTL_CARD_NAND_ID = holmar_ctl_code(0x800);
inline constexpr DWORD IOCTL_CARD_GPS_MODE = holmar_ctl_code(0x801);
inline constexpr DWORD IOCTL_CARD_RGN_READ = holmar_ctl_code(0x802);
inline constexpr DWORD IOCTL_CARD_NV_ERASE = holmar_ctl_code(0x803);
inline constexpr DWORD IOCTL_CARD_RGN_ERASE = holmar_ctl_code(0x804);
inline constexpr DWORD IOCTL_CARD_RGN_WRITE = holmar_ctl_code(0x805);
inline constexpr DWORD IOCTL_CARD_RGN_RESIZE = holmar_ctl_code(0x806);
inline constexpr DWORD IOCTL_CARD_RGN_SIZE = holmar_ctl_code(0x807);
inline constexpr DWORD IOCTL_CARD_NAND_TEST = holmar_ctl_code(0x808);
inline constexpr DWORD IOCTL_CARD_GPS_RESET = holmar_ctl_code(0x809);

// The platform's notice to a driver that a process with opens on it is ending.
inline constexpr DWORD IOCTL_PSL_NOTIFY = 0x010303FF;

// Offers the driver's exports (COM_Init ... COM_PowerDown) as the library "Holmar.dll".
void holmar_register_library();
