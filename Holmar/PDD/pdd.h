// The UART register layer and the card-services client of the card driver.
#pragma once

#include "ce/types.h"

// The card's control register (index 6 of the UART's register block).
inline constexpr BYTE kCtlNandDeselect = 0x01;
inline constexpr BYTE kCtlNandCommand = 0x02;
inline constexpr BYTE kCtlNandAddress = 0x04;
inline constexpr BYTE kCtlReceiverOff = 0x08;
inline constexpr BYTE kCtlReceiverReset = 0x10;

// False when the control register is not mapped (no hardware context).
bool pdd_ctl_mapped(void *ctx);
BYTE pdd_ctl_shadow(void *ctx);
// Sets and clears bits of the control register (shadow and register together).
void pdd_ctl_change(void *ctx, BYTE set, BYTE clear);
// The NAND data port (the byte after the control register); false when the card is gone.
bool pdd_nand_read(void *ctx, BYTE *value);
bool pdd_nand_write(void *ctx, BYTE value);
// A run of bytes through the data port (a page or its spare area), as that many single accesses.
bool pdd_nand_read_run(void *ctx, BYTE *values, DWORD count);
bool pdd_nand_write_run(void *ctx, const BYTE *values, DWORD count);
