// Unpacking of packed pixel sources before a software blit. Nothing in this program produces
// packed pixels, so a packed source is reported and read as it is.

#include "GFX/gfx_int.h"
#include "TSK/tsk.h"

std::uint32_t GFX_unpack(const gfx_buf *source) {
    (void)source;
    tsk_assert_warn("GFX/GFX_unpack", 101);
    return 0;
}
