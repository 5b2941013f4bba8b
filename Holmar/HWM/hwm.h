// The NAND flash manager of the card. Until the flash layer is in place every call answers
// status 11: no device.
#pragma once

#include <cstdint>

inline constexpr int kHwmNoDevice = 11;

int hwm_dev_identify();
int hwm_bb_load();
int hwm_rgn_init();
int hwm_nand_id(std::uint32_t *id);
int hwm_rgn_read(std::uint8_t region, std::uint32_t offset, std::uint8_t *out, std::uint32_t n);
int hwm_rgn_write(std::uint8_t region, std::uint32_t offset, const std::uint8_t *data,
                  std::uint32_t n);
int hwm_nv_erase(std::uint8_t region, std::uint32_t offset);
int HWM_erase_rgn(std::uint8_t region);
int HWM_resize_nand_rgn(std::uint8_t region, std::uint32_t size);
int hwm_rgn_size(std::uint8_t region, std::uint32_t *size);
int hwm_nand_test(std::uint8_t *passed);
