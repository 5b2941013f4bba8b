// Lookups of the program bitmaps by id and by symbol code.

#include "BMP/bmp.h"
#include "TSK/tsk.h"
#include "res/bmp_res.h"

#include <atomic>

namespace {

constexpr const char *kFile = "BMP/bmp_hndl";
constexpr int kSets = 4;

// The image table holds one set; every set starts at its beginning.
constexpr unsigned kSetOffset[kSets] = {0, 0, 0, 0};
constexpr unsigned kSetsHeld = 1;

std::atomic<unsigned> g_set{0};

// The stand-in for a bad id: one transparent pixel, so that a caller that draws it anyway draws
// nothing.
std::uint8_t g_fallback_px[4] = {0, 0, 0, 0};
const gfx_buf g_fallback = {g_fallback_px, 1, 1, 2, 0, 4, 0, nullptr, nullptr, nullptr};

constexpr bmp_attr kDefaultAttr = {0xFFFF, 0xFFFF, 0, 0, 0, 0};

} // namespace

void bmp_init() {
    g_set = 0;
}

void bmp_set_set(unsigned set) {
    g_set = set;
}

unsigned bmp_get_set() {
    return g_set;
}

const gfx_buf *bmp_get_by_set(unsigned id) {
    const unsigned set = g_set;
    if (id < BMP_RES_COUNT && set < kSets && kSetOffset[set] < kSetsHeld)
        return &bmp_res_images[kSetOffset[set] * BMP_RES_COUNT + id];
    tsk_assert_warn(kFile, 9655);
    return &g_fallback;
}

const std::uint16_t *bmp_get_info(unsigned id) {
    if (id < BMP_RES_COUNT && bmp_res_map_index[id] < BMP_RES_MAP_COUNT)
        return bmp_res_color_maps[bmp_res_map_index[id]];
    tsk_assert_warn(kFile, 9689);
    return nullptr;
}

unsigned bmp_color_map_size(unsigned id) {
    if (id < BMP_RES_COUNT && bmp_res_map_index[id] < BMP_RES_MAP_COUNT)
        return bmp_res_map_size[bmp_res_map_index[id]];
    return 0;
}

bool bmp_has_attr(unsigned id) {
    return id < BMP_RES_COUNT && bmp_res_attr_index[id] < BMP_RES_ATTR_COUNT;
}

const bmp_attr *bmp_get(unsigned id) {
    if (bmp_has_attr(id))
        return &bmp_res_attrs[bmp_res_attr_index[id]];
    tsk_assert_warn(kFile, 9725);
    return &kDefaultAttr;
}

std::uint8_t bmp_get_flags(unsigned id) {
    return bmp_get(id)->flags;
}

std::uint16_t bmp_get_smbl_code(unsigned id) {
    return bmp_get(id)->code;
}

std::uint16_t bmp_find_smbl_code(std::uint16_t code) {
    for (unsigned id = 0; id < BMP_RES_COUNT; ++id)
        if (bmp_has_attr(id) && bmp_res_attrs[bmp_res_attr_index[id]].code == code)
            return static_cast<std::uint16_t>(id);
    return BMP_NONE;
}
