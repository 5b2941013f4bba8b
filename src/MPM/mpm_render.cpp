// The render pass, in its first form: the page image is painted in the page background of its
// colour mode (colour id 6 of the map colour table) and the base map at the centre is found. The
// map levels, user data and labels join as their parts arrive.

#include "MPM/mpm_int.h"

#include "MDB/mdb_rgn.h"

namespace {

// Colour id 6 of the map colour table, the page background: day and night palette indexes.
constexpr std::uint16_t kBackground[2] = {7, 1};

std::uint16_t background(const mpm_page *p) {
    return kBackground[p->colour_mode == 1 ? 1 : 0];
}

// Progress of the pass to the user interface, at most every 500 ms; not for a waypoint view.
void mpm_render_progress(mpm_page *p, std::uint32_t *last_tick) {
    if (mpm_is_wpt_view(p))
        return;
    const std::uint32_t now = tsk_get_tick();
    if (now - *last_tick > 500) {
        *last_tick = now;
        mpm_raise(37);
    }
}

// Gives the page image to the user interface before the pass ends, once per pass.
void release_image(mpm_page *p) {
    if (p->lock_policy == 2 || p->release_req) {
        p->release_req = 0;
        p->lock_policy = 2;
        tsk_sem_give(&mpm_page_locks(p->id)->image);
    }
}

} // namespace

void mpm_page_ctx_init(mpm_page *p) {
    gfx_ctx_init(&p->ctx, &p->image, 0, 0);
    const std::uint16_t bg = background(p);
    gfx_set_fg_color(&p->ctx, bg, bg);
    if (!gfx_is_transparent(bg, p->image.bpp))
        gfx_fill_surface(&p->ctx);
}

void mpm_ctx_reset(mpm_page *p) {
    const std::uint16_t bg = background(p);
    gfx_set_fg_color(&p->ctx, bg, bg);
    gfx_set_color_map(&p->ctx, nullptr);
    p->ctx.pen_mode = GFX_PEN_SOLID;
    p->ctx.fill_mode = GFX_FILL_SOLID;
    p->ctx.scale_x = p->ctx.scale_y = 4096;
}

std::uint8_t mpm_build_map_list(mpm_page *p, const utl_pos_sc *centre) {
    p->map_count = 0;
    for (mpm_map_entry &e : p->map_list)
        e = {0xFF, MDB_NO_MAP};
    utl_pos_sc work[263];
    mdb_rgn_obj obj{};
    obj.points = work;
    const mdb_pos_req req{2, &obj, 263};
    const mdb_map_id base =
        mdb_find_at_pos(&p->map_ctx, centre, &req, mpm_prj_get(p).bits_detail, nullptr);
    p->base_map = p->open_map = base;
    if (base == MDB_NO_MAP)
        return 2;
    p->map_list[0] = {0, base};
    p->map_count = 1;
    return 0;
}

void mpm_render(mpm_page *p) {
    std::uint32_t last_tick = tsk_get_tick();
    mpm_feat_enable_reset(p);
    const std::uint16_t bg = background(p);
    gfx_set_fg_color(&p->ctx, bg, bg);
    gfx_fill_surface(&p->ctx);
    release_image(p);
    mpm_render_progress(p, &last_tick);
    tsk_check_terminate();
    mpm_pan_snap_free_locked(p);
}

void mpm_pan_snap_take(mpm_page *) {
    // The snapshot of the old picture while the user pans comes with the page presentation.
}

void mpm_pan_snap_free(mpm_page *p) {
    if (p->snap_hndl)
        tsk_mem_free(&p->snap_hndl);
    p->snap = nullptr;
}
