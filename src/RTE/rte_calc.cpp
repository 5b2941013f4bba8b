// The route calculation driver: checks the context, carves its blocks from the work area, keeps
// the routable maps near the two ends, places both ends on roads, opens the base map, and runs
// the search again with relaxed parameters after each failure; the result ends at the start of
// the work area. Also the engine's two map callbacks over the program's map list.

#include "RTE/rte_calc.h"

#include "MDB/mdb_rgn.h"
#include "RTE/rte_geo.h"
#include "RTE/rte_run.h"
#include "RTE/rte_util.h"
#include "TSK/tsk.h"
#include "UTL/utl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The value both end labels start with, and the penalty value the relaxing in step 12 looks for
// before it puts a finite penalty in its place.
constexpr std::uint32_t kNone = 0xFFFFFFFF;
constexpr std::uint32_t kRoutable = 1u << 14; // feature flag of a map with routing data

const std::uint16_t kRoadTypes[14] = {1, 2, 3, 4, 5, 6, 8, 9, 0x0b, 0x0a, 0x0c, 7, 0x16, 0x1b};
// The 14 is the length of kRoadTypes and has to change with it.
const mdb_type_filt kRoadFilter{kRoadTypes, 14, 1, nullptr};

// The driver's carving: the next `bytes`, 8-aligned and cleared, or null when they do not fit.
struct carver {
    // A carver has no way to give a block back. Room is reused by starting a second carver at an
    // earlier address, as steps 10 and 13 do at search_at.
    std::uint8_t *at, *end;
    void *take(std::uint64_t bytes) { return mdb_rte_carve(at, end, bytes); }
    mdb_map_ctx *take_map() { return mdb_rte_carve_map(at, end); }
};

// The box of `radius` metres around an end, east-west widened for its latitude.
void end_box(const utl_pos_sc *pt, std::uint32_t radius, mdb_rect *out) {
    // About 107 map units make a metre, so a radius of 200 gives 21400. The product is taken in 64
    // bits and capped, so a huge radius can't turn negative in the cast below.
    const std::uint64_t r = std::min<std::uint64_t>(std::uint64_t{radius} * 107, 0x3FFFFFFF);
    std::int32_t c = mth_sc_cos(pt->lat);
    // At a pole the cosine can come out as zero; 1 keeps a widening that divides by it defined.
    if (c == 0)
        c = 1;
    mdb_pt_bbox(pt, static_cast<std::int32_t>(r), c, out);
}

bool overlaps(const mdb_rect &a, const mdb_rect &b) {
    std::uint8_t o = 0;
    mdb_obj_bbox_ovl(&a, &b, &o);
    return o != 0;
}

// Straight-line metres between the ends, longitudes scaled by the cosine of the mean latitude.
std::uint32_t straight_m(const utl_pos_sc &a, const utl_pos_sc &b) {
    // Added in 64 bits, since two latitudes near a pole can sum past the 32-bit range.
    const std::int32_t mid = static_cast<std::int32_t>((std::int64_t{a.lat} + b.lat) / 2);
    const std::int32_t dlat = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::int64_t{b.lat} - a.lat, -0x7FFFFFFF, 0x7FFFFFFF));
    // The longitude difference the short way round.
    const std::int32_t dlon = static_cast<std::int32_t>(static_cast<std::uint32_t>(b.lon) -
                                                        static_cast<std::uint32_t>(a.lon));
    // Back from map units to metres: ends 10700 units apart on one meridian give 10700 / 107 =
    // 100.
    return mth_q31_hypot(dlon, dlat, mth_sc_cos(mid)) / 107;
}

// Unsigned subtraction wraps, so a box across the 180th meridian keeps its true width: west
// 0x7FFFFFF0 and east 0x80000010 give 0x20.
std::uint32_t width(const mdb_rect &r) {
    return static_cast<std::uint32_t>(r.east) - static_cast<std::uint32_t>(r.west);
}
// Latitudes don't wrap, so the difference is taken in 64 bits to keep it from overflowing.
std::uint32_t height(const mdb_rect &r) {
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(r.north) - r.south);
}

// Whether the detailed maps join the two ends: their bounds grown into a connected set from the
// start's map until one overlaps the destination's map.
bool joined(mdb_rte_ctx *ctx, carver &cv, std::uint16_t count) {
    auto *rects = static_cast<mdb_rect *>(cv.take(std::uint64_t{count} * sizeof(mdb_rect)));
    auto *in = static_cast<std::uint8_t *>(cv.take(count));
    // False makes the caller search with the base map, so a lack of room here costs speed at most
    // and is not reported as an error.
    if (rects == nullptr || in == nullptr || count == 0)
        return false;
    mdb_rte_map_cand m{};
    unsigned n = 0;
    bool have_dest = false, have_start = false;
    mdb_rect dest{};
    // Walks the list again from its beginning. The boxes and the parameters go in as null, so a
    // maps_next supplied by another caller must accept that.
    for (std::uint8_t first = 1;
         ctx->maps_next(first, &m, nullptr, nullptr, nullptr, ctx->maps_next_arg) == 0; first = 0) {
        if (m.base || !(m.info.flags & kRoutable))
            continue;
        // Looked for before the room check, so the destination's map is found even when the list
        // of bounds is already full.
        if (m.info.key == ctx->dest_map.key) {
            dest = m.info.bounds;
            have_dest = true;
        }
        if (n >= count)
            continue;
        // Slot 0 is the seed of the connected set. If the start's map turns up fourth, the bounds
        // in slot 0 move to slot 3 and the start's take slot 0. Later instances of the same key go
        // in as ordinary entries.
        if (m.info.key == ctx->start_map.key && !have_start) {
            // The start's map goes first.
            if (n > 0)
                rects[n] = rects[0];
            rects[0] = m.info.bounds;
            have_start = true;
        } else {
            rects[n] = m.info.bounds;
        }
        ++n;
    }
    if (!have_dest || !have_start)
        return false;
    in[0] = 1;
    if (overlaps(rects[0], dest))
        return true;
    // Passes repeat until one adds nothing, because list order need not follow the chain. If map 1
    // touches only map 2, and map 2 touches map 0, the first pass adds 2 and the second adds 1. A
    // pass that repeats has added a map, so the loop ends.
    for (bool grew = true; grew;) {
        grew = false;
        for (unsigned i = 1; i < n; ++i) {
            if (in[i])
                continue;
            for (unsigned k = 0; k < n; ++k)
                if (in[k] && overlaps(rects[i], rects[k])) {
                    in[i] = 1;
                    grew = true;
                    if (overlaps(rects[i], dest))
                        return true;
                    break;
                }
        }
    }
    return false;
}

} // namespace

// Gives one map a call and 1 at the end of the list. The position lives in the 16-bit cursor
// behind `arg`, which must outlast the walk; `first` resets it. The boxes are ignored, so the
// caller has to test for overlap itself.
int mdb_rte_maps_next(std::uint8_t first, mdb_rte_map_cand *out, const mdb_rect *, const mdb_rect *,
                      mdb_rte_prm *, void *arg) {
    auto *cursor = static_cast<std::uint16_t *>(arg);
    if (cursor == nullptr || out == nullptr)
        return 1;
    if (first)
        *cursor = MDB_NO_MAP;
    out->id = MDB_NO_MAP;
    out->text[0] = '\0';
    for (;;) {
        // The cursor moves on before the checks, so a map skipped by one of them isn't met again.
        const mdb_map_id id = mdb_map_next(*cursor, 3);
        *cursor = id;
        if (id == MDB_NO_MAP || mdb_map_get(id) == nullptr)
            return 1;
        std::uint8_t raw[MDB_INFO_SIZE];
        if (mdb_prod_info_get(id, raw) != 0)
            continue;
        mdb_map_info info{};
        mdb_map_info_unpack(raw, &info);
        if (!(info.flags & kRoutable) || !mdb_map_shown(id))
            continue;
        out->id = id;
        // The remainder keeps the location to one digit, so the text is 10 characters long for any
        // map.
        std::snprintf(out->text, sizeof out->text, "%u:????????", mdb_id_loc(id) % 10);
        // The same test marks a map as base here and leaves it out of mdb_rte_maps_at_pt, so the
        // two callbacks agree on which maps are detailed.
        out->base = mdb_map_cur_loc_on(id) ? 1 : 0;
        out->info = info;
        return 0;
    }
}

// Fills `out` with the detailed routable maps that contain the point and whose keys are not in
// `known`, at most `room` of them, and returns their number. Each entry comes with its routing
// header read and is marked as owning it, so the receiver has to close it.
std::uint16_t mdb_rte_maps_at_pt(const utl_pos_sc *pt, mdb_rte_map_ent **known,
                                 std::uint16_t known_count, mdb_rte_map_ent *out, std::uint8_t room,
                                 void *) {
    if (pt == nullptr || out == nullptr)
        return 0;
    std::uint16_t n = 0;
    for (mdb_map_id id = mdb_map_next(MDB_NO_MAP, 3); id != MDB_NO_MAP && n < room;
         id = mdb_map_next(id, 3)) {
        if (mdb_map_get(id) == nullptr)
            break;
        std::uint8_t raw[MDB_INFO_SIZE];
        if (mdb_prod_info_get(id, raw) != 0)
            continue;
        mdb_map_info info{};
        mdb_map_info_unpack(raw, &info);
        if (!(info.flags & kRoutable) || !mdb_map_shown(id) || mdb_map_cur_loc_on(id))
            continue;
        std::uint8_t inside = 0;
        mdb_rect_has_pt(&info.bounds, pt, &inside);
        if (!inside)
            continue;
        bool seen = false;
        // A null list and null entries in it both count as not known.
        for (std::uint16_t k = 0; k < known_count && !seen; ++k)
            seen = known != nullptr && known[k] != nullptr && known[k]->key == info.key;
        if (seen)
            continue;
        mdb_rte_map_ent &e = out[n];
        std::memset(&e, 0, sizeof e);
        std::snprintf(e.text, sizeof e.text, "%u:????????", mdb_id_loc(id) % 10);
        // A map whose routing header can't be read gives up its slot: the entry is cleared and n
        // stays, so the next map uses the same place.
        if (mdb_rte_nod_hdr_rd(&e.nod, e.text, id) != 0) {
            std::memset(&e, 0, sizeof e);
            continue;
        }
        e.flags = MDB_RTE_SLOTTED | MDB_RTE_OWNS;
        e.bounds = info.bounds;
        e.key = info.key;
        e.product = info.prod_id;
        e.level_byte = info.res[0];
        e.id = id;
        ++n;
    }
    return n;
}

// Stores the pointers as given, so the area, the parameters and the cursor must outlive the
// calculation. The cursor needs no start value, as the first call of a walk sets it. `prm` may be
// null; the driver then uses defaults.
void mdb_rte_ctx_fill(mdb_rte_ctx *ctx, const utl_pos_sc &start, const utl_pos_sc &dest, void *area,
                      std::uint32_t size, mdb_rte_prm *prm, std::uint16_t *cursor) {
    *ctx = mdb_rte_ctx{};
    ctx->start_pos = start;
    ctx->dest_pos = dest;
    // In metres. Zero would make the driver return 1.
    ctx->radius = 200;
    ctx->start_label = ctx->dest_label = kNone;
    ctx->wrong_pen = 45;
    ctx->area = area;
    ctx->area_size = size;
    ctx->prm = prm;
    ctx->maps_next = mdb_rte_maps_next;
    ctx->maps_next_arg = cursor;
    ctx->maps_at = mdb_rte_maps_at_pt;
}

// Returns 0 with a result, 1 for a faulty context, 2 when the driver's own blocks don't fit, 4 or
// 5 when the start or the destination finds no road, 6 for no route and 7 when a search ran out of
// room. The relaxing writes into the caller's parameters, which keep the last values tried.
std::int32_t mdb_rte_calc_drv(mdb_rte_ctx *ctx) {
    if (ctx == nullptr)
        return 1;
    // Declared first and so destroyed last, after the closes of step 15.
    const mdb_rte_nod_cache_scope cache;
    // 1. What came in, and the out fields cleared.
    mdb_rte_prm dflt{};
    if (ctx->prm == nullptr) {
        mdb_rte_prm_dflt(&dflt);
        ctx->prm = &dflt;
    }
    mdb_rte_prm *prm = ctx->prm;
    const bool slow = prm->travel_mode == 4 || prm->travel_mode == 5;
    // Copied now because the runs change both fields; step 11 needs the stage as it came in, step
    // 12 the profile.
    const std::uint8_t profile_in = prm->profile, stage_in = prm->max_stage;
    std::memset(&ctx->start_map, 0, sizeof ctx->start_map);
    std::memset(&ctx->dest_map, 0, sizeof ctx->dest_map);
    std::memset(&ctx->start_cand, 0, sizeof ctx->start_cand);
    std::memset(&ctx->dest_cand, 0, sizeof ctx->dest_cand);
    std::memset(&ctx->stats, 0, sizeof ctx->stats);
    ctx->result = nullptr;
    ctx->result_size = 0;
    ctx->start_dist = ctx->dest_dist = 0;
    ctx->runs = 0;

    // 2. The context's own faults.
    std::int32_t status = 0;
    // A fault sets the status instead of returning. The later steps test it, and control still
    // reaches the closes at the end.
    if (ctx->area == nullptr || ctx->maps_next == nullptr || ctx->maps_next_arg == nullptr ||
        ctx->radius == 0)
        status = 1;

    // 3. The driver's own blocks.
    // No area carves nothing: an end past a null start would be undefined.
    auto *const whole = static_cast<std::uint8_t *>(ctx->area);
    carver cv{whole, whole != nullptr ? whole + ctx->area_size : nullptr};
    mdb_map_ctx *map = nullptr;
    mdb_rte_place *place = nullptr;
    if (status == 0) {
        // The order of the blocks matters. With a base map open, the search gets everything from
        // `place` on, and the map context has to lie in front of that to survive.
        map = cv.take_map();
        place = map ? static_cast<mdb_rte_place *>(cv.take(sizeof(mdb_rte_place))) : nullptr;
        auto *buf = place ? static_cast<utl_pos_sc *>(cv.take(MDB_RTE_ROAD_BUF)) : nullptr;
        if (buf == nullptr)
            status = 2;
        else
            place->buf = buf;
    }
    // The first free byte behind the fixed blocks. The kept list is written here too, so carving
    // from this address again destroys that list.
    std::uint8_t *const search_at = mdb_rte_align8(cv.at);
    bool base_open = false;
    // A copy, because the kept list it comes from is overwritten by step 10 and by the runs, while
    // step 13 still needs the candidate.
    mdb_rte_map_cand base_cand{};

    // 4. The boxes around the two ends.
    mdb_rte_map_cand *kept = nullptr;
    std::uint16_t kept_n = 0;
    if (status == 0) {
        end_box(&ctx->start_pos, ctx->radius, &place->start_box);
        end_box(&ctx->dest_pos, ctx->radius, &place->dest_box);

        // 5. The routable maps, those near either end kept (one instance of each map).
        prm->map_count = 0;
        prm->mixed_products = 0;
        kept = reinterpret_cast<mdb_rte_map_cand *>(mdb_rte_align8(cv.at));
        const std::uint8_t *const limit = cv.end;
        bool have_product = false;
        std::uint16_t product = 0;
        std::uint32_t listed = 0;
        for (std::uint8_t first = 1;; first = 0) {
            // The list grows in space not yet claimed. The callback writes straight into the next
            // free slot, and a map that isn't kept is simply overwritten by the following one. The
            // walk therefore needs room for one slot more than it keeps.
            mdb_rte_map_cand *slot = kept + kept_n;
            if (reinterpret_cast<const std::uint8_t *>(slot + 1) > limit) {
                status = 2;
                break;
            }
            std::memset(static_cast<void *>(slot), 0, sizeof *slot);
            if (ctx->maps_next(first, slot, &place->start_box, &place->dest_box, prm,
                               ctx->maps_next_arg) != 0)
                break;
            if (!(slot->info.flags & kRoutable))
                continue;
            bool dup = false;
            for (std::uint16_t k = 0; k < kept_n && !dup; ++k)
                dup = kept[k].info.key == slot->info.key;
            if (dup)
                continue;
            ++listed;
            if (!slot->base) {
                // The first detailed map sets the product the others are compared with; base maps
                // don't take part.
                if (!have_product) {
                    product = slot->info.prod_id;
                    have_product = true;
                } else if (slot->info.prod_id != product) {
                    prm->mixed_products = 1;
                }
            }
            if (overlaps(slot->info.bounds, place->start_box) ||
                overlaps(slot->info.bounds, place->dest_box)) {
                slot->end_pos = nullptr;
                slot->pref_product = nullptr;
                ++kept_n;
            }
        }
        // The kept list stays where it was written.
        if (status == 0)
            cv.at = reinterpret_cast<std::uint8_t *>(kept + kept_n);
        // 6. Node keys carry the slot in their top bits.
        const std::uint32_t cap =
            prm->node_bits >= 32
                ? 0
                : (prm->node_bits == 0 ? 0xFFFF : (1u << (32 - prm->node_bits)) - 1);
        // With 24 node bits, 8 are left for the slot, so at most 255 maps count. Widths of 0 and
        // of 32 or more are handled apart because the shift would be undefined or leave no slot
        // bits.
        prm->map_count = static_cast<std::uint16_t>(std::min<std::uint32_t>({listed, cap, 0xFFFF}));
    }

    // 7. and 8. Both ends on roads.
    if (status == 0) {
        // The first flag picks the end, true for the start. With the second one false the outcome
        // is read from the context; step 13 passes true and reads it from the placement block.
        if (!mdb_rte_end_place(ctx, place, kept, kept_n, map, true, false))
            status = 4;
        else
            ctx->start_dist = ctx->start_cand.dist_road;
    }
    if (status == 0) {
        if (!mdb_rte_end_place(ctx, place, kept, kept_n, map, false, false))
            status = 5;
        else
            ctx->dest_dist = ctx->dest_cand.dist_road;
    }

    // 9. The base map: the smallest one, or the start's own.
    if (status == 0) {
        // Placement used this context for its own maps, so it is closed before the base map goes
        // in.
        mdb_map_close(map);
        const mdb_rte_map_cand *cur = nullptr;
        for (std::uint16_t i = 0; i < kept_n; ++i) {
            const mdb_rte_map_cand &m = kept[i];
            if (!m.base)
                continue;
            // A later map must be smaller both ways to win: 10 by 20 does not replace 15 by 18.
            // The start's own map is taken whatever its size, and any candidate is tried while
            // none has opened.
            const bool take = cur == nullptr || !base_open ||
                              (width(m.info.bounds) < width(cur->info.bounds) &&
                               height(m.info.bounds) < height(cur->info.bounds)) ||
                              m.info.key == ctx->start_cand.key;
            if (!take)
                continue;
            if (base_open && map->key == m.info.key)
                continue;
            mdb_map_close(map);
            // A map that opens without a routing subfile counts as not open, and the search for a
            // base map goes on.
            base_open = mdb_map_open(map, m.id) == 0 && map->nod.hdl != nullptr;
            cur = &m;
            if (base_open) {
                map->iter[MDB_LINES].type_filter = &kRoadFilter;
                base_cand = m;
            }
        }
        if (!base_open) {
            // Closed for good: the search's area then begins at the map context.
            mdb_map_close(map);
            map = nullptr;
        }
    }

    // 10. Detailed maps alone first, unless the base map must join the ends.
    bool detail_only = true;
    if (status == 0 && base_open) {
        // An end placed on the base map itself can't be reached without it. When both ends share
        // one detailed map, detail_only stays true and no connection test is needed.
        if (ctx->start_map.key == map->key || ctx->dest_map.key == map->key) {
            detail_only = false;
        } else if (ctx->start_map.key != ctx->dest_map.key) {
            carver tmp{search_at, cv.end};
            detail_only = joined(ctx, tmp, prm->map_count);
        }
    }

    // 11. The search's area.
    std::uint8_t *area = static_cast<std::uint8_t *>(ctx->area);
    std::uint32_t area_size = ctx->area_size;
    if (status == 0 && base_open) {
        // The search may overwrite the placement block, the road buffer and the kept list, but not
        // the open map context before them. Without a base map it gets the caller's whole area.
        area = reinterpret_cast<std::uint8_t *>(place);
        area_size = static_cast<std::uint32_t>(cv.end - area);
    }
    if (status == 0 && slow && stage_in > 2)
        prm->max_stage = 2;
    // Taken after the cap for slow modes, so raising the stages later can't go past it.
    const std::uint8_t stage_top = prm->max_stage;
    // The stages keep a search to the higher classes, which are faster but seldom shorter: a
    // shortest route is searched over every road first, and the stages come back one by one
    // only when such a search runs out of room.
    if (status == 0 && !prm->fastest)
        prm->max_stage = 0;

    // 12. The runs, relaxed after each failure.
    int run = 0;
    bool slow_retried = false, stages_dropped = false;
    // Captures by reference, so a change to detail_only, area or area_size takes effect at the
    // next call. The base map is handed over only when detail_only is false.
    const auto search = [&](const mdb_rte_map_ent *sm, const mdb_rte_cand *sc,
                            const mdb_rte_map_ent *dm, const mdb_rte_cand *dc) {
        ++ctx->runs;
        return mdb_rte_calc(
            const_cast<mdb_rte_map_ent *>(sm), sc, const_cast<mdb_rte_map_ent *>(dm), dc,
            base_open && !detail_only ? map : nullptr, area, area_size, prm, &ctx->stats,
            ctx->maps_at, ctx->maps_at_arg, ctx->progress, ctx->progress_arg);
    };
    if (status == 0) {
        // A branch that asks for another run also uses up something limited, such as a penalty, a
        // profile step or a one-time flag, so the loop ends.
        for (bool again = true; again;) {
            again = false;
            run = search(&ctx->start_map, &ctx->start_cand, &ctx->dest_map, &ctx->dest_cand);
            if (slow_retried && prm->max_stage == stage_top)
                prm->slow_retry = 0;
            if (run == 2) {
                // Code 2 means out of room. If the two sides had met, the open pool's share grows
                // by 5 a time: from 10 it goes to 15, 20 and 25, then the next remedy is tried.
                if (ctx->stats.meets != 0 && prm->open_pool_pct < 25) {
                    prm->open_pool_pct = static_cast<std::uint8_t>(prm->open_pool_pct + 5);
                    again = true;
                } else if (slow && !slow_retried && !prm->slow_retry) {
                    slow_retried = true;
                    prm->slow_retry = 1;
                    // Grows by half, rounded up, and stops at 255: 5 becomes 5 + 3 = 8.
                    prm->meet_count = static_cast<std::uint8_t>(
                        std::min(255, prm->meet_count + (prm->meet_count + 1) / 2));
                    again = true;
                } else if (prm->max_stage < stage_top) {
                    ++prm->max_stage;
                    again = true;
                } else if (prm->profile == 0) {
                    if (detail_only && base_open) {
                        detail_only = false;
                        again = true;
                    }
                } else {
                    --prm->profile;
                    // The guards keep heur_speed above zero. Starting from profile 3 with a speed
                    // of 10, the steps down give 8, 6 and, at profile 0, 1.
                    if (ctx->lower_heur && prm->fastest) {
                        if (prm->profile == 0 && prm->heur_speed > 5)
                            prm->heur_speed = static_cast<std::uint8_t>(prm->heur_speed - 5);
                        else if (prm->profile > 0 && prm->heur_speed > 2)
                            prm->heur_speed = static_cast<std::uint8_t>(prm->heur_speed - 2);
                    }
                    again = true;
                }
            } else if (run == 3 && detail_only && base_open) {
                // No route over the detailed maps alone: the profile drops once, while it still
                // has its incoming value, and the next such failure lets the base map in.
                if (prm->profile == profile_in && prm->profile != 0) {
                    --prm->profile;
                    if (ctx->lower_heur && prm->fastest && prm->heur_speed > 3)
                        prm->heur_speed = static_cast<std::uint8_t>(prm->heur_speed - 3);
                } else {
                    detail_only = false;
                }
                again = true;
            } else if (run == 3) {
                // Only one kind of ban is softened per failed run, and the earlier ones stay
                // softened. A ban becomes a finite penalty, so the search may cross it at a cost.
                if (prm->avoid_area_pen == kNone && prm->avoid_area_count != 0) {
                    prm->avoid_area_pen = 1800;
                    again = true;
                } else if (prm->pen_season == kNone) {
                    prm->pen_season = 600;
                    again = true;
                } else if (prm->pen_kind45 == kNone || prm->uturns_ok == 0) {
                    prm->pen_kind45 = 120;
                    prm->uturns_ok = 1;
                    again = true;
                } else if (!stages_dropped && prm->max_stage != 0) {
                    // The upper classes of a map need not join every place their stages reach
                    // (a network cut by the map's edge, data that lowers no class): a place the
                    // staged search missed may still be reached over the minor roads.
                    stages_dropped = true;
                    // If this run has too little room, the branch for code 2 raises the stages
                    // again one at a time. The flag stops a second drop from here.
                    prm->max_stage = 0;
                    again = true;
                }
            } else if (run == 0 && ctx->runs == 1 && ctx->stats.top_stage > 0 &&
                       std::uint64_t{ctx->stats.run_bytes} < 2ull * area_size) {
                const auto *res = reinterpret_cast<const mdb_rte_res *>(mdb_rte_align8(area));
                const std::uint64_t d = straight_m(ctx->start_pos, ctx->dest_pos);
                // A check on the first run only. For ends 5000 m apart the limit is 2 * 5000 +
                // 10000 = 20000, and a longer route is searched again over every road.
                if (res->dist > 2 * d + 10000) {
                    prm->max_stage = 0;
                    again = true;
                }
            }
        }
        status = run;
    }

    // 13. No route: a partial route over the base map.
    const bool start_in_base = base_open && ctx->start_map.key == map->key;
    // `map` is null when no base map is open, so base_open has to be tested first.
    const bool dest_in_base = base_open && ctx->dest_map.key == map->key;
    if (status == 3 && base_open && (!start_in_base || !dest_in_base)) {
        prm->dist_ahead = 0;
        // The failed runs left no result to keep, so their memory is used again.
        carver pc{search_at, cv.end};
        auto *blk = static_cast<mdb_rte_place *>(pc.take(sizeof(mdb_rte_place)));
        auto *buf = blk ? static_cast<utl_pos_sc *>(pc.take(MDB_RTE_ROAD_BUF)) : nullptr;
        if (buf == nullptr) {
            status = 2;
        } else {
            blk->buf = buf;
            end_box(&ctx->start_pos, ctx->radius, &blk->start_box);
            end_box(&ctx->dest_pos, ctx->radius, &blk->dest_box);
            // The base map alone, opened into a context of its own so that the search's base map
            // context stays as it is.
            mdb_map_ctx *own = pc.take_map();
            // The placement block holds one end at a time, so the start's entry and candidate are
            // copied out before the destination is placed.
            mdb_rte_map_ent *s_ent =
                static_cast<mdb_rte_map_ent *>(pc.take(sizeof(mdb_rte_map_ent)));
            mdb_rte_cand *s_cand = static_cast<mdb_rte_cand *>(pc.take(sizeof(mdb_rte_cand)));
            mdb_rte_map_cand one = base_cand;
            bool placed = own != nullptr && s_ent != nullptr && s_cand != nullptr &&
                          mdb_rte_end_place(ctx, blk, &one, 1, own, true, true);
            if (placed) {
                *s_ent = blk->entry; // its routing subfile is closed below
                *s_cand = blk->cand;
                // The copy in s_ent now holds the routing subfile. Clearing the original keeps it
                // from being closed a second time through blk->entry.
                std::memset(&blk->entry, 0, sizeof blk->entry);
                one = base_cand;
                placed = mdb_rte_end_place(ctx, blk, &one, 1, own, false, true);
            }
            if (own != nullptr)
                mdb_map_close(own);
            const std::uint32_t s_dist = s_cand ? s_cand->dist_road : 0;
            mdb_rte_cand d_cand = blk->cand;
            status = 3;
            if (placed) {
                // The runs go behind the placement block.
                area = mdb_rte_align8(pc.at);
                // Aligning can step past the end; the size is then 0 instead of a wrapped, huge
                // number.
                area_size = area < cv.end ? static_cast<std::uint32_t>(cv.end - area) : 0;
                detail_only = false;
                // First only the start moves to the base map, then only the destination, then
                // both, so an end keeps its detailed placement where possible. The context takes a
                // new candidate only on success, which leaves the original start intact for the
                // second try.
                if (!start_in_base && search(s_ent, s_cand, &ctx->dest_map, &ctx->dest_cand) == 0) {
                    ctx->start_cand = *s_cand;
                    ctx->start_dist = s_dist;
                    status = 0;
                }
                if (status != 0 && !dest_in_base &&
                    search(&ctx->start_map, &ctx->start_cand, &blk->entry, &d_cand) == 0) {
                    ctx->dest_cand = d_cand;
                    ctx->dest_dist = d_cand.dist_road;
                    status = 0;
                }
                if (status != 0) {
                    const int rc = search(s_ent, s_cand, &blk->entry, &d_cand);
                    if (rc == 0) {
                        ctx->start_cand = *s_cand;
                        ctx->start_dist = s_dist;
                        ctx->dest_cand = d_cand;
                        ctx->dest_dist = d_cand.dist_road;
                        status = 0;
                    } else if (rc != 3) {
                        // Running out of room is passed on and becomes 7 below; a plain 3 stays as
                        // no route.
                        status = rc;
                    }
                }
            }
            if (s_ent != nullptr)
                mdb_rte_nod_close(s_ent);
            mdb_rte_nod_close(&blk->entry);
            if (status != 0)
                area = nullptr;
        }
    }

    // 14. Statuses of the runs as the caller knows them.
    if (run != 0 || status != 0) {
        // `run` still holds the last code of step 12. It tells a search that ran out of room from
        // blocks that didn't fit, where no run took place. A partial route has run 3 but status 0,
        // and passes unchanged.
        if (status == 2 && run != 0)
            status = 7;
        else if (status == 3)
            status = 6;
    }
    std::uint32_t size = 0;
    const mdb_rte_res *res = nullptr;
    if (status == 0 && area != nullptr) {
        res = reinterpret_cast<const mdb_rte_res *>(mdb_rte_align8(area));
        // Read before the move, which can overwrite the place the result came from.
        size = mdb_rte_res_size(res);
    }

    // 15. Everything opened is closed.
    mdb_rte_nod_close(&ctx->start_map);
    mdb_rte_nod_close(&ctx->dest_map);
    if (map != nullptr)
        mdb_map_close(map);

    // 16. The result moves to the start of the caller's area.
    if (status == 0 && res != nullptr) {
        // The target is where the map context lies when a base map was used, so the closes have to
        // come first.
        ctx->result = mdb_rte_res_move(res, mdb_rte_align8(static_cast<std::uint8_t *>(ctx->area)));
        ctx->result_size = size;
    }
    // The defaults live on this call's stack, so the context must not keep pointing at them.
    if (ctx->prm == &dflt)
        ctx->prm = nullptr;
    return status;
}
