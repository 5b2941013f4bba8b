// Nearest-object search, in its first form: a page that asks for a search gets an empty list.

#include "MPM/mpm_int.h"

namespace {

std::uint32_t g_last_search = 0;

} // namespace

void mpm_nrst_reset(mpm_page *p) {
    for (mpm_nrst_item &item : p->nrst)
        item = {MPM_ITEM_END, {}};
    p->hilite_leg = MPM_NO_IDX;
    g_last_search = 0;
}

void mpm_nrst_search() {
    if (!mpm_display_enabled())
        return;
    for (mpm_page_slot *s = mpm_slot_head(); s != nullptr; s = s->next) {
        if (s->id >= MPM_PAGES)
            break;
        mpm_page *p = mpm_slot_page(s);
        const std::uint8_t state = p->state;
        if (p->active && (state == MPM_SEARCHING || (state == MPM_IDLE && p->search_pending))) {
            p->search_pending = 0;
            p->state = MPM_SEARCHING;
            mpm_locks *l = mpm_page_locks(p->id);
            tsk_sem_take(&l->nearest);
            p->nrst[0] = {MPM_ITEM_END, {}};
            tsk_sem_give(&l->nearest);
            p->state = MPM_IDLE;
            p->moved2 = 1;
            mpm_raise(38);
            g_last_search = tsk_get_tick();
            mpm_slot_done(s);
            return;
        }
        mpm_slot_done(s);
    }
}

unsigned mpm_nrst_find(mpm_page_id page, mpm_nrst_item *out) {
    mpm_page_slot *s = mpm_get_page(page);
    if (!s)
        return 0;
    mpm_page *p = mpm_slot_page(s);
    mpm_locks *l = mpm_page_locks(p->id);
    tsk_sem_take(&l->nearest);
    unsigned n = 0;
    while (n < MPM_NRST_ITEMS && p->nrst[n].kind != MPM_ITEM_EMPTY &&
           p->nrst[n].kind != MPM_ITEM_END) {
        out[n] = p->nrst[n];
        ++n;
    }
    tsk_sem_give(&l->nearest);
    mpm_slot_done(s);
    return n;
}
