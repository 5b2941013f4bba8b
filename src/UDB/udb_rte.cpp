// The route dispatch: saved routes below 50, the active-route slots from 50 on, read through the
// route source (the stores unless another is set). It holds nothing and takes no lock; each store
// guards itself.

#include "UDB/udb_int.h"
#include "UDB/udb_rte_int.h"

#include "TSK/tsk.h"

#include <atomic>
#include <cstring>

namespace {

// Sends each route call to the saved or the active store by the route's index. Reads and via
// searches pass through a replaceable hook table, while puts, builds, saves and deletes go
// straight to the stores, so with other hooks set a read need not show what was just written.
// Copying a route combines both ways: it reads through the hooks and saves into the saved store.
bool rte_saved(std::uint8_t route) {
    return route < UDB_RTE_SAVED_MAX;
}

std::uint8_t stores_get(std::uint8_t request, std::uint8_t route, void *out) {
    return rte_saved(route) ? udb_srte_get(request, route, out) : udb_arte_get(request, route, out);
}

std::uint16_t stores_find_via(std::uint16_t wpt, std::uint8_t route) {
    return rte_saved(route) ? UDB_RTE_NO_VIA : udb_arte_find_via(wpt, route);
}

constexpr udb_data_hooks kStores = {&stores_get, &stores_find_via};

std::atomic<const udb_data_hooks *> g_source{&kStores};

} // namespace

// Only the pointer is kept, so the table must outlive its use here; null brings back the stores.
// The atomic pointer lets a read running meanwhile see either the old table or the new one.
void udb_data_set(const udb_data_hooks *hooks) {
    g_source = hooks != nullptr ? hooks : &kStores;
}

std::uint8_t udb_rte_get(std::uint8_t request, std::uint8_t route, void *out) {
    return g_source.load()->rte_get(request, route, out);
}

std::uint8_t udb_rte_put(std::uint8_t op, std::uint8_t route, void *in) {
    return rte_saved(route) ? udb_srte_put(op, route, in) : udb_arte_put(op, route, in);
}

std::uint8_t udb_rte_save(std::uint8_t op, udb_rte_rec *rec, std::uint8_t *new_route) {
    return udb_srte_save(op, rec, new_route);
}

std::uint8_t udb_rte_build(std::uint8_t op, std::uint8_t route, const void *in) {
    return rte_saved(route) ? udb_srte_build(op, route, in) : udb_arte_build(op, route, in);
}

std::uint8_t udb_rte_find_name(std::uint8_t op, const char *name, std::uint8_t *order) {
    return udb_srte_find_name(op, name, order);
}

void udb_rte_delete(std::uint8_t route) {
    if (rte_saved(route))
        udb_srte_delete(route);
    else
        udb_arte_delete(route);
}

std::uint16_t udb_rte_find_via(std::uint16_t wpt, std::uint8_t route) {
    return g_source.load()->rte_find_via(wpt, route);
}

// Once the read succeeds, the block behind h belongs to this function and is freed whether or not
// the lock worked. A failed lock returns 0.
std::uint8_t udb_rte_copy_to_srte(std::uint8_t route, std::uint8_t *new_route) {
    tsk_mhndl h = 0;
    const std::uint8_t rc = udb_rte_get(UDB_RTE_HDR, route, &h);
    if (rc != UDB_OK)
        return rc;
    auto *rec = static_cast<udb_rte_rec *>(tsk_mem_lock(h));
    std::uint8_t out = 0;
    if (rec != nullptr) {
        // The count is cut to what the block can hold before the store relies on it.
        rec->count = udb_rte_rec_vias(rec, tsk_mem_get_size(h));
        rec->auto_name = 1;
        out = udb_rte_save(62, rec, new_route);
    }
    tsk_mem_free(&h);
    return out;
}

void udb_rte_wpt_changed(std::uint16_t) {}

void udb_rte_init() {
    udb_srte_init();
    udb_arte_init();
}

void udb_rte_start() {
    udb_arte_start();
    udb_srte_start();
}

void udb_rte_load() {
    udb_arte_load();
    udb_srte_load();
}
