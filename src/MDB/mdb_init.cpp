// The map database's life cycle: the two shared open-map contexts with their semaphores, the
// running and stop flags, the build status, the display settings, and the start, reload and stop
// of the map list.

#include "MDB/mdb_find.h"
#include "MDB/mdb_int.h"
#include "MDB/mdb_lst_int.h"
#include "MDB/mdb_obj.h"

#include "NVM/nvm.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"
#include "UTL/utl.h"
#include "VPM/vpm.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

constexpr nvm_tag_id kShowBaseTag = 4121;
constexpr nvm_tag_id kShowOtherTag = 4125;
constexpr nvm_tag_id kDetailedTag = 4359;
constexpr nvm_tag_id kListTag = 4122, kSetTag = 4123, kIdxTag = 4362;

constexpr vpm_evt_code kEvtDetailedGone = 193;

struct State {
    tsk_sem srch_sem{}, info_sem{};
    mdb_map_ctx srch{}, info{};
    std::atomic<bool> running{false};
    std::atomic<bool> stop{false};
    std::mutex status_mutex;
    mdb_bld_status status{};
};

State &st() {
    static auto *s = new State;
    return *s;
}

// Read by the label decoder in any task while the user interface may change it.
std::atomic<std::uint8_t> g_lbl_lang{0};

// The metric-label flag, read by the label decoder in any task.
std::atomic<std::uint8_t> g_lbl_unit_m{0};

// Whether the maps of the base-map slot and of the other slots are shown (1 until the settings
// say otherwise).
std::atomic<std::uint8_t> g_show[2] = {1, 1};

// One byte of a setting: 1 when nothing is stored; another value than 0 and 1 becomes 1 and is
// written back.
std::uint8_t setting_read(nvm_tag_id tag) {
    std::uint8_t v = 1;
    nvm_chunk_ref ref = nullptr;
    if (nvm_read(tag, &v, 1, &ref) == NVM_NONE)
        return 1;
    if (v > 1) {
        v = 1;
        nvm_write(tag, &v, 1, &ref);
    }
    return v;
}

void setting_write(nvm_tag_id tag, std::uint8_t v) {
    if (v > 1)
        v = 1;
    nvm_chunk_ref ref = nullptr;
    nvm_get(tag, &ref);
    nvm_write(tag, &v, 1, &ref);
}

void ctx_clear(mdb_map_ctx *ctx) {
    mdb_map_close(ctx);
    std::memset(static_cast<void *>(ctx), 0, sizeof *ctx);
}

// Closes a shared context that holds a map, under its semaphore.
void ctx_release(mdb_map_ctx *ctx, tsk_sem *sem) {
    tsk_sem_take(sem);
    if (ctx->key != 0 && ctx->tre.hdl)
        mdb_map_close(ctx);
    tsk_sem_give(sem);
}

void status_phase(std::uint8_t phase) {
    std::lock_guard<std::mutex> lk(st().status_mutex);
    st().status.phase = phase;
}

// The detailed-maps record: whether the last map lies outside the base-map slot.
void detailed_update() {
    const mdb_map_id last = mdb_map_prev(MDB_NO_MAP, 3);
    const std::uint8_t now =
        last != MDB_NO_MAP && mdb_id_loc(last) != fil_slot_of_image_kind(3) ? 1 : 0;
    std::uint8_t was = 0;
    nvm_chunk_ref ref = nullptr;
    nvm_read(kDetailedTag, &was, 1, &ref);
    if (was == 1 && now == 0)
        vpm_event(kEvtDetailedGone);
    nvm_write(kDetailedTag, &now, 1, &ref);
}

// The build and what follows it, for start and reload: true when a container was read anew.
bool build() {
    bool fresh = false;
    if (!st().stop)
        fresh = mdb_bld_db_lst();
    if (!st().stop)
        detailed_update();
    status_phase(st().stop ? 0 : 4);
    return fresh;
}

// The name lists are made again when a container was read anew or the product indexes changed.
void post_load(bool fresh) {
    mdb_nlst_update(fresh);
    mdb_nlst_table();
}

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

void mdb_lbl_metric_update() {
    const std::uint8_t unit = sys_set_get().cnvt[0];
    mdb_lbl_unit_m_set(unit == 9 || unit == 11 ? 1 : 0);
}

bool mdb_stop_flag() {
    return st().stop;
}

void mdb_bld_status_set(std::uint8_t phase, std::uint32_t slot, std::uint16_t progress,
                        std::int16_t maps) {
    std::lock_guard<std::mutex> lk(st().status_mutex);
    st().status = {phase, slot, progress, maps};
}

void mdb_bld_status_progress(std::uint16_t progress) {
    std::lock_guard<std::mutex> lk(st().status_mutex);
    st().status.progress = progress;
}

void mdb_bld_status_get(mdb_bld_status *out) {
    std::lock_guard<std::mutex> lk(st().status_mutex);
    *out = st().status;
}

mdb_map_ctx *mdb_ctx_search(tsk_sem **sem) {
    if (sem)
        *sem = &st().srch_sem;
    return &st().srch;
}

mdb_map_ctx *mdb_ctx_info(tsk_sem **sem) {
    if (sem)
        *sem = &st().info_sem;
    return &st().info;
}

void mdb_init_glbl() {
    State &s = st();
    s.running = false;
    s.stop = false;
    ctx_clear(&s.srch);
    ctx_clear(&s.info);
    mdb_lst_clear();
    for (tsk_sem *sem : {&s.srch_sem, &s.info_sem})
        if (!sem->lock)
            tsk_sem_create(sem);
    mdb_attr_bcast_reset();
    mdb_bld_status_set(0, 0, 0, 0);
    mdb_nlst_forget();
    g_lbl_lang = 0;
    g_show[0] = setting_read(kShowBaseTag);
    g_show[1] = setting_read(kShowOtherTag);
    mdb_wpt_init();
}

void mdb_start() {
    State &s = st();
    s.running = false;
    status_phase(1);
    mdb_find_choice_reset();
    mdb_find_reset();
    mdb_glbl_lists_clear();
    mdb_attr_bcast_start();
    mdb_wpt_start();
    ctx_clear(&s.srch);
    ctx_clear(&s.info);
    mdb_lbl_metric_update();
    post_load(build());
    s.running = true;
}

void mdb_reload() {
    State &s = st();
    s.running = false;
    status_phase(1);
    mdb_find_reset();
    mdb_glbl_lists_clear();
    tsk_sem_take(&s.srch_sem);
    tsk_sem_take(&s.info_sem);
    ctx_clear(&s.info);
    ctx_clear(&s.srch);
    tsk_sem_give(&s.info_sem);
    // No find starts while the list is built.
    bool fresh = false;
    if (!s.stop)
        fresh = mdb_bld_db_lst();
    tsk_sem_give(&s.srch_sem);
    if (!s.stop)
        detailed_update();
    status_phase(s.stop ? 0 : 4);
    post_load(fresh);
    s.running = true;
    if (!s.stop)
        vpm_event(VPM_EVT_MAPS_LOADED);
}

void mdb_stop() {
    if (!st().running)
        return;
    mdb_wpt_stop();
    mdb_init_save();
    mdb_lst_lock lk;
    mdb_lst_cur().keys.clear();
}

void mdb_ctx_release() {
    State &s = st();
    {
        // The builder may be writing the status meanwhile.
        std::lock_guard<std::mutex> lk(s.status_mutex);
        s.status.phase = 0;
        s.status.progress = 0;
    }
    s.stop = true;
    ctx_release(&s.srch, &s.srch_sem);
    ctx_release(&s.info, &s.info_sem);
    s.stop = false;
}

void mdb_init_save() {
    if (!st().running)
        return;
    setting_write(kShowBaseTag, g_show[0]);
    setting_write(kShowOtherTag, g_show[1]);
}

void mdb_load_nvm() {
    mdb_wpt_load();
    mdb_nlst_table();
    auto records = mdb_records_lock();
    mdb_lst_lock lk;
    // Each record the list keeps is looked for again among the reloaded ones: by its container's
    // identity and its first bytes. A match takes the reloaded bytes when they are as large.
    auto rebind = [](mdb_lst_rec &r, nvm_tag_id tag, unsigned ident, std::size_t compare) {
        nvm_chunk_ref found = nullptr;
        nvm_chunk_ref ref = nullptr;
        for (std::uint32_t size = nvm_get(tag, &ref); size != NVM_NONE && !found;
             size = nvm_get(tag, &ref)) {
            const auto *b = static_cast<const std::uint8_t *>(ref);
            const std::size_t n = std::min<std::size_t>(compare, r.bytes.size());
            if (size >= ident + 8 && size >= n && r.bytes.size() >= ident + 8 &&
                std::memcmp(b + ident, r.bytes.data() + ident, 8) == 0 &&
                std::memcmp(b, r.bytes.data(), n) == 0) {
                found = ref;
                if (size == r.bytes.size())
                    std::memcpy(r.bytes.data(), b, size);
            }
        }
        r.ref = found;
    };
    for (mdb_lst_slot &s : mdb_lst_cur().slot) {
        for (auto &c : s.chunks) {
            rebind(c->list, kListTag, 8, 120);
            if (!c->set.bytes.empty())
                rebind(c->set, kSetTag, 4, 16);
        }
        if (!s.idx.bytes.empty())
            rebind(s.idx, kIdxTag, 4, 12);
    }
}
