// The NAND flash manager of the card: device identification, the bad-block table, logical blocks
// over the good physical blocks, the page format (page number, CRC-16, correction code) and the
// named regions the card's control codes read, write, erase and resize.
//
// Statuses: 0 done; 1 region not found, refused or outside; 2 erase time-out; 3 program time-out
// or beyond the device; 4 outside the NonVol region; 6 bad-block table corrupt; 8 pattern
// mismatch; 9 bad-block table full; 10 block 0 bad; 11 no device, unreadable page or resize
// refused.
#pragma once

#include <cstdint>

inline constexpr int kHwmNoDevice = 11;

// Region ids.
inline constexpr std::uint8_t kRgnBackup = 25;
inline constexpr std::uint8_t kRgnBaseMap = 3;
inline constexpr std::uint8_t kRgnSuppMap = 10;
inline constexpr std::uint8_t kRgnUnused = 15;
inline constexpr std::uint8_t kRgnNonVol = 13;

// The hardware the manager works through (the card layer's context); null detaches it, after
// which every operation answers status 11.
void hwm_attach(void *hw);
void hwm_detach();

// Start-up, in this order.
int hwm_dev_identify();
int hwm_bb_load();
int hwm_rgn_init();

// The device byte the chip answers to the read-id command (0xFF when nothing answers).
int hwm_nand_id(std::uint32_t *id);
int hwm_rgn_read(std::uint8_t region, std::uint32_t offset, std::uint8_t *out, std::uint32_t n);
int hwm_rgn_write(std::uint8_t region, std::uint32_t offset, const std::uint8_t *data,
                  std::uint32_t n);
int hwm_nv_erase(std::uint8_t region, std::uint32_t offset);
int HWM_erase_rgn(std::uint8_t region);
int HWM_resize_nand_rgn(std::uint8_t region, std::uint32_t size);
int hwm_rgn_size(std::uint8_t region, std::uint32_t *size);
// *passed is 1 when both pattern blocks passed; the status says why not.
int hwm_nand_test(std::uint8_t *passed);

// The page format of a 512-byte page with its 16-byte spare area.
std::uint16_t hwm_crc16(const std::uint8_t *bytes, std::uint32_t n, std::uint16_t crc = 0xFFFF);
// Builds the spare area of a page stored at physical page `row`.
void hwm_page_spare(std::uint32_t row, const std::uint8_t data[512], std::uint8_t spare[16]);
// Checks a page read from physical page `row` (data then spare): corrects one flipped bit,
// refuses damaged, misplaced and mismatching pages (status 11, `out` zeroed). An erased page
// passes as 0xFF bytes.
int hwm_page_check(std::uint32_t row, const std::uint8_t raw[528], std::uint8_t out[512]);
