#include "HWM/hwm.h"

int hwm_dev_identify() {
    return kHwmNoDevice;
}
int hwm_bb_load() {
    return kHwmNoDevice;
}
int hwm_rgn_init() {
    return kHwmNoDevice;
}
int hwm_nand_id(std::uint32_t *id) {
    if (id)
        *id = 0;
    return kHwmNoDevice;
}
int hwm_rgn_read(std::uint8_t, std::uint32_t, std::uint8_t *, std::uint32_t) {
    return kHwmNoDevice;
}
int hwm_rgn_write(std::uint8_t, std::uint32_t, const std::uint8_t *, std::uint32_t) {
    return kHwmNoDevice;
}
int hwm_nv_erase(std::uint8_t, std::uint32_t) {
    return kHwmNoDevice;
}
int HWM_erase_rgn(std::uint8_t) {
    return kHwmNoDevice;
}
int HWM_resize_nand_rgn(std::uint8_t, std::uint32_t) {
    return kHwmNoDevice;
}
int hwm_rgn_size(std::uint8_t, std::uint32_t *size) {
    if (size)
        *size = 0;
    return kHwmNoDevice;
}
int hwm_nand_test(std::uint8_t *passed) {
    if (passed)
        *passed = 0;
    return kHwmNoDevice;
}
