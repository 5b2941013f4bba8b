// Global state of the map database.

#include "MDB/mdb_int.h"

#include <atomic>

namespace {

// Read by the label decoder in any task while the user interface may change it.
std::atomic<std::uint8_t> g_lbl_lang{0};

// The metric-label flag, read by the label decoder in any task.
std::atomic<std::uint8_t> g_lbl_unit_m{0};

// Whether the maps of the base-map slot and of the other slots are shown (1 until the settings
// say otherwise).
std::uint8_t g_show[2] = {1, 1};

} // namespace

std::uint8_t mdb_lbl_lang_get() {
    return g_lbl_lang.load(std::memory_order_relaxed);
}

void mdb_lbl_lang_set(std::uint8_t code) {
    g_lbl_lang.store(code, std::memory_order_relaxed);
}

std::uint8_t mdb_show_setting(bool base_group) {
    return g_show[base_group ? 0 : 1];
}

std::uint8_t mdb_lbl_unit_m_get() {
    return g_lbl_unit_m.load(std::memory_order_relaxed);
}

void mdb_lbl_unit_m_set(std::uint8_t metres) {
    g_lbl_unit_m.store(metres, std::memory_order_relaxed);
}

// The map database keeps no settings of its own yet: the map sets and the find settings come
// with its life cycle.
void mdb_init_save() {}
