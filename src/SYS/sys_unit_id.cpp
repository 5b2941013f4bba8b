// The device's unit identity, kept on the card and remembered in the settings.

#include "SYS/sys.h"
#include "UTL/utl.h"
#include "UTL/utl_le.h"
#include "VPM/vpm.h"
#include "WCE/wce.h"

namespace {

// The identity is the first word of the card's settings region; an erased region holds none.
constexpr std::uint8_t kIdentityRegion = 13;
constexpr std::uint32_t kNoIdentity = 0xFFFFFFFF;

} // namespace

std::uint32_t sys_unit_id_get() {
    std::uint8_t bytes[4];
    if (wce_nand_read(kIdentityRegion, 0, bytes, sizeof bytes)) {
        const std::uint32_t id = utl_le_u32(bytes);
        if (id != kNoIdentity) {
            sys_unit_id_store(id);
            return id;
        }
    }
    return sys_unit_id_load();
}
