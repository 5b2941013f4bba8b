// Feature type tables, in their first form: a page's filter lists and table copy, and its
// feature-enable words from the defaults.

#include "MPM/mpm_int.h"

namespace {

std::uint16_t g_types[MPM_PAGES][124];
std::uint32_t g_masks[MPM_PAGES][124];

} // namespace

void mpm_ftr_page_init(mpm_page *p) {
    const unsigned copy = p->id < MPM_PAGES ? p->id : 0;
    p->type_list = g_types[copy];
    p->mask_list = g_masks[copy];
    p->ftr_set = static_cast<std::uint8_t>(copy);
    p->feat[0] = p->feat[1] = 0xFFFFFFFF;
}
