// Global state of the map database.

#include "MDB/mdb.h"

#include <atomic>

namespace {

// Read by the label decoder in any task while the user interface may change it.
std::atomic<std::uint8_t> g_lbl_lang{0};

} // namespace

std::uint8_t mdb_lbl_lang_get() {
    return g_lbl_lang.load(std::memory_order_relaxed);
}

void mdb_lbl_lang_set(std::uint8_t code) {
    g_lbl_lang.store(code, std::memory_order_relaxed);
}
