// Restriction records of the routing subfile and their date and time conditions: reading them
// without leaving the group's restriction area, deciding whether one applies, what it costs, and
// checking an arc of the search against the records of its node.

#include "RTE/rte_srch.h"

#include "UTL/utl.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// Serves three purposes: no node key, no road, and, as a cost, a prohibition. Any computed price
// must therefore stay below it.
constexpr std::uint32_t kNone = 0xFFFFFFFF;

// Bytes of the subfile from a position up to an end, through the buffered reader.
struct Bytes {
    mdb_sub_rdr rdr{};
    std::uint8_t buf[32];
    std::uint32_t at, end;
    bool ok;

    // A failed start, an empty range or a map without a routing subfile is kept in ok, and each
    // later u() then returns 1. Callers need to check only their reads.
    Bytes(const mdb_rte_map_ent *e, std::uint32_t pos, std::uint32_t stop) : at(pos), end(stop) {
        ok = e->nod.hdl != nullptr && pos < stop &&
             mdb_rdr_init(&rdr, e->nod.hdl, pos, buf, sizeof buf) == 0;
    }
    // Reads 1 to 4 bytes, lowest first: 34 12 gives 0x1234. On failure neither *v nor at changes,
    // so at is the file offset of the next unread byte, which mdb_rte_rd_rstr relies on to locate
    // the conditions.
    int u(unsigned n, std::uint32_t *v) {
        std::uint8_t b[4] = {};
        // The sum is taken in 64 bits so that a position near the top of the 32-bit range cannot
        // wrap round and pass the end check.
        if (!ok || n > 4 || std::uint64_t{at} + n > end)
            return 1;
        if (mdb_rdr_read(&rdr, b, n) != 0)
            return 1;
        at += n;
        *v = static_cast<std::uint32_t>(b[0] | b[1] << 8 | b[2] << 16) |
             static_cast<std::uint32_t>(b[3]) << 24;
        return 0;
    }
    // Goes through u() in steps of at most four bytes, so a skip is held to the same end as a
    // read. Skipping nothing succeeds even when the reader did not start.
    int skip(unsigned n) {
        std::uint32_t v;
        while (n > 0) {
            const unsigned k = n > 4 ? 4 : n;
            if (int rc = u(k, &v); rc != 0)
                return rc;
            n -= k;
        }
        return 0;
    }
};

// File offset, unlike area_at, which counts from the section start at v21.
std::uint32_t nodes_end(const mdb_rte_map_ent *e) {
    return e->nod.v21 + e->nod.v25;
}

// Section offset of the restriction area of the group at `pos` (0 when it cannot be read).
std::uint64_t area_at(const mdb_rte_map_ent *e, const mdb_rte_grp_rec *g) {
    // Group positions are stored shifted right by v33. Widening before the shift keeps the high
    // bits for the range check below.
    const std::uint64_t at = std::uint64_t{g->pos} << e->nod.v33;
    if (at >= e->nod.v25)
        return 0;
    Bytes b(e, static_cast<std::uint32_t>(e->nod.v21 + at), nodes_end(e));
    std::uint32_t flags;
    if (b.u(1, &flags) != 0)
        return 0;
    // The area follows a 9-byte head, v35 bytes per road, 3 bytes per far node and 0 to 3 more
    // bytes given by the low bits of the first byte. With v35 at 5, 4 roads, 2 far nodes and low
    // bits 1 that is 9 + 20 + 6 + 1 = 36 bytes past the group. The result is at least 9, so 0 is
    // free to mean failure.
    return at + 9 + std::uint64_t{g->roads} * e->nod.v35 + 3u * g->fars + (flags & 3);
}

std::int16_t slot_of(const mdb_rte_srch *s, std::uint32_t key) {
    return mdb_rte_key_slot(s, key);
}

// The road of the arc that leaves node key `from` by road index `link`.
std::uint32_t arc_road(mdb_rte_srch *s, std::uint32_t from, std::uint8_t link) {
    // The start of a route has no arc before it, so a missing node or link is an ordinary case and
    // gives kNone.
    if (from == kNone || link == MDB_RTE_NO_LINK || s->state == nullptr)
        return kNone;
    const mdb_rte_map_ent *e = mdb_rte_map_at(s->state, slot_of(s, from), true);
    if (e == nullptr)
        return kNone;
    return mdb_rte_link_road(s->state, e, from & s->node_mask, link, 0, false);
}

// Whether a matching record's conditions hold at the travel date and time: they are read only
// when the search heeds them and a date is given (without one they hold).
int conds_hold(const mdb_rte_srch *s, const mdb_rte_map_ent *e, const mdb_rte_rstr_rec &rec,
               bool *holds) {
    *holds = true;
    // *holds is already true here, so a record without conditions, a search that ignores time
    // restrictions and a missing date all leave the restriction in force.
    if (rec.cond_pos == 0 || s->prm->no_time_restr || s->prm->date == nullptr)
        return 0;
    mdb_rte_cond_rec conds[MDB_RSTR_CONDS];
    unsigned nc = 0;
    // area_end stops a damaged condition list from running into the next group's data.
    if (int rc = mdb_rte_rd_cond(e, rec.cond_pos, rec.area_end, conds, MDB_RSTR_CONDS, &nc);
        rc != 0)
        return rc;
    *holds = mdb_rte_cond_eval(s->prm->date, s->prm->time_of_day, conds, nc);
    return 0;
}

struct Range {
    std::uint32_t lo, hi;
};

// Bounds from two values by a field; hi 0 is lo; relative bounds count from the period's end.
Range bounds(std::uint32_t v1, std::uint32_t v2, unsigned shift, std::uint32_t mask, bool rel,
             std::uint32_t period) {
    Range r{(v1 >> shift) & mask, (v2 >> shift) & mask};
    // Must come before the conversion below, while 0 still means that no second value was given.
    if (r.hi == 0)
        r.hi = r.lo;
    // Value 1 is the last unit of the period. In a 30-day month the values 1 and 3 become 30 and
    // 28, which the swap below turns into 28 to 30. A value beyond the period gives 0 instead of
    // wrapping.
    if (rel) {
        r.lo = period + 1 > r.lo ? period + 1 - r.lo : 0;
        r.hi = period + 1 > r.hi ? period + 1 - r.hi : 0;
    }
    // Counted from the end the bounds come out the other way round.
    if (r.lo > r.hi)
        std::swap(r.lo, r.hi);
    return r;
}

bool within(std::uint32_t x, Range r) {
    return x >= r.lo && x <= r.hi;
}

// Judges the calendar part alone; mdb_rte_cond_eval applies the minutes. have_time matters only to
// the weekday mask of kind 10.
bool cond_match(const mdb_rte_cond_rec &c, const utl_date &d, bool have_time) {
    const bool rel = c.relative != 0;
    switch (c.kind) {
    // No calendar limit: the minutes alone decide.
    case 0:
        return true;
    case 1: {
        // Day in bits 0-7, month in bits 8-11, year in bits 12-23: 0x7E8C1F is 31 December 2024.
        auto date_of = [](std::uint32_t v, const utl_date *fill) {
            utl_date x{};
            x.day = static_cast<std::uint8_t>(v & 0xFF);
            x.month = static_cast<std::uint8_t>((v >> 8) & 0xF);
            x.year = static_cast<std::uint16_t>((v >> 12) & 0xFFF);
            if (fill != nullptr) {
                if (x.day == 0)
                    x.day = fill->day;
                if (x.month == 0)
                    x.month = fill->month;
                if (x.year == 0)
                    x.year = fill->year;
            }
            return x;
        };
        const utl_date a = date_of(c.v1, nullptr);
        // Fields left at 0 in the second date come from the first. With 3 May 2024 first and only
        // day 9 second, the range is 3 to 9 May 2024; a second value of 0 makes it the single day.
        const utl_date b = date_of(c.v2, &a);
        // The first date has nothing to fill it, so one without a month ends here and never
        // matches.
        if (a.month < 1 || a.month > 12 || b.month < 1 || b.month > 12)
            return false;
        const std::uint32_t x = utl_cal_date_to_days(&d);
        return x >= utl_cal_date_to_days(&a) && x <= utl_cal_date_to_days(&b);
    }
    case 2:
        return within(utl_cal_day_of_year(&d),
                      bounds(c.v1, c.v2, 0, 0xFFF, rel, utl_cal_days_in_year(&d)));
    case 3:
        return within(d.day, bounds(c.v1, c.v2, 0, 0xFF, rel, utl_cal_days_in_month(&d)));
    // Each value holds a weekday in bits 4-7 and a week of the month in bits 0-3: 0x21 and 0x42
    // mean weekdays 2 to 4 in weeks 1 to 2. Only the week can count from the end, since a weekday
    // has no period to count back from.
    case 4:
        return within(utl_cal_day_of_week(&d), bounds(c.v1, c.v2, 4, 0xF, false, 0)) &&
               within(utl_cal_week_of_month(&d),
                      bounds(c.v1, c.v2, 0, 0xF, rel, utl_cal_weeks_in_month(&d)));
    // As kind 4, but the week of the year needs eight bits, which moves the weekday up to bits
    // 8-11.
    case 5:
        return within(utl_cal_day_of_week(&d), bounds(c.v1, c.v2, 8, 0xF, false, 0)) &&
               within(utl_cal_week_of_year(&d),
                      bounds(c.v1, c.v2, 0, 0xFF, rel, utl_cal_weeks_in_year(&d)));
    case 6:
        return within(utl_cal_week_of_month(&d),
                      bounds(c.v1, c.v2, 0, 0xF, rel, utl_cal_weeks_in_month(&d)));
    case 7:
        return within(utl_cal_week_of_year(&d),
                      bounds(c.v1, c.v2, 0, 0xFF, rel, utl_cal_weeks_in_year(&d)));
    // Counted from the end, month 1 is December: 12 + 1 - 1.
    case 8:
        return within(d.month, bounds(c.v1, c.v2, 0, 0xF, rel, 12));
    // Month in bits 0-3 and day in bits 4-11: 0xF3 is day 15 of month 3. Only the day can count
    // from the end.
    case 9:
        return within(d.month, bounds(c.v1, c.v2, 0, 0xF, false, 0)) &&
               within(d.day, bounds(c.v1, c.v2, 4, 0xFF, rel, utl_cal_days_in_month(&d)));
    // One bit per weekday, counted down from bit 7: weekday value 1 tests bit 6 (0x40). Without a
    // travel time the mask is not consulted and the condition matches.
    case 10:
        return !have_time || ((c.v1 >> (7 - utl_cal_day_of_week(&d))) & 1) != 0;
    default:
        return false;
    }
}

// Bytes per stored value, wide enough for the fields cond_match unpacks: 24 bits for a full date,
// 12 for kinds 2, 5 and 9, at most 8 for the rest. The two functions must change together, or the
// reader loses its place in the list.
unsigned value_bytes(unsigned kind) {
    switch (kind) {
    case 1:
        return 3;
    case 2:
    case 5:
    case 9:
        return 2;
    default:
        return 1;
    }
}

// The hour is in the low five bits, and bit 7 tells that a minute byte follows. 0x96 0x1E is hour
// 22 and minute 30, so 1350; an hour byte without bit 7 means the full hour.
int read_minute(Bytes &b, std::uint16_t *out) {
    std::uint32_t h, m = 0;
    if (int rc = b.u(1, &h); rc != 0)
        return rc;
    if ((h & 0x80) && b.u(1, &m) != 0)
        return 1;
    *out = static_cast<std::uint16_t>((h & 31) * 60 + (m & 63));
    return 0;
}

} // namespace

// Turns the section offset of area_at into a file offset and keeps 0 as the sign of failure.
std::uint32_t mdb_rte_rstr_base(const mdb_rte_map_ent *e, const mdb_rte_grp_rec *g) {
    const std::uint64_t at = area_at(e, g);
    return at == 0 ? 0 : static_cast<std::uint32_t>(e->nod.v21 + at);
}

// Decodes the group first, because the record names its roads and far nodes by index into it.
// Returns 1 for data that does not fit the group or its area and 2 for a record with too many
// nodes. *r is cleared at the start and may be partly filled after a failure.
int mdb_rte_rd_rstr(const mdb_rte_map_ent *e, std::uint32_t grp_pos, mdb_rte_rstr_rec *r,
                    std::uint32_t offset, mdb_rte_state *state) {
    std::memset(r, 0, sizeof *r);
    mdb_rte_grp_rec g{};
    g.pos = grp_pos;
    if (int rc = mdb_rte_rd_grp(e, &g, state); rc != 0)
        return rc;
    const std::uint64_t base = area_at(e, &g);
    if (base == 0 || offset >= g.area_size)
        return 1;
    // The size comes from the group itself, so the area is also cut at the section's end.
    const std::uint64_t stop = std::min<std::uint64_t>(base + g.area_size, e->nod.v25);
    r->area_end = static_cast<std::uint32_t>(e->nod.v21 + stop);
    Bytes b(e, static_cast<std::uint32_t>(e->nod.v21 + base + offset), r->area_end);
    std::uint32_t h, v;
    // Kind in bits 0-3, subkind in 4-7, conditions flag in 8, top mask bits in 9-10, mask byte
    // flag in 11, pair flag in 12 and node count less one in 13-17. 0x002003 is kind 3, subkind 0,
    // two nodes, no mask and no conditions.
    if (b.u(3, &h) != 0)
        return 1;
    r->kind = h & 0xF;
    r->subkind = (h >> 4) & 0xF;
    r->pair = (h >> 12) & 1;
    const unsigned count = ((h >> 13) & 31) + 1;
    // The count can reach 32, so it is checked against the record's arrays before anything is
    // stored in them.
    if (count > MDB_RSTR_NODES)
        return 2;
    r->count = static_cast<std::uint8_t>(count);
    std::uint32_t mask = ((h >> 9) & 3) << 8;
    // The low eight mask bits are stored only when the header says so; otherwise they are 0.
    if (h & 0x800) {
        if (b.u(1, &v) != 0)
            return 1;
        mask |= v;
    }
    // Bits 4 and 8 trade places.
    if (((mask >> 4) & 1) != ((mask >> 8) & 1))
        mask ^= 0x110;
    r->vehicles = static_cast<std::uint16_t>(mask);
    // Byte offset of the group in the section, the origin of the backward node distances below.
    const std::uint64_t grp_at = std::uint64_t{grp_pos} << e->nod.v33;
    for (unsigned i = 0; i < count; ++i) {
        if (b.u(2, &v) != 0)
            return 1;
        // With the top bit set the node lies that many bytes before the group: 0x8010 is 16 bytes
        // back. Otherwise the low byte is an index into the group's far nodes.
        if (v & 0x8000) {
            const std::uint32_t back = v & 0x7FFF;
            // A distance larger than the group's own offset would wrap below the section start.
            if (back > grp_at)
                return 1;
            r->nodes[i] = static_cast<std::uint32_t>((grp_at - back) >> e->nod.v34);
        } else {
            if ((v & 0xFF) >= g.fars)
                return 1;
            // The call gets a copy, so g keeps the counts that the later checks need.
            mdb_rte_grp_rec fg = g;
            if (int rc = mdb_rte_rd_far_node(state, e, &fg, v & 0xFF, &r->nodes[i]); rc != 0)
                return rc;
        }
    }
    // Road i joins nodes i and i + 1, so there is one road fewer than nodes. Each is a one-byte
    // index into the group's roads.
    for (unsigned i = 0; i + 1 < count; ++i) {
        if (b.u(1, &v) != 0 || v >= g.roads)
            return 1;
        r->roads[i] = mdb_rte_grp_road(state, e, grp_pos, static_cast<std::uint8_t>(v));
        if (r->roads[i] == kNone)
            return 1;
    }
    // The conditions start right after the last road index, which is where the reader now stands.
    if (h & 0x100)
        r->cond_pos = b.at;
    return 0;
}

// Reads conditions until one carries the end bit 15 or the output is full; a full output also
// returns 0, with the conditions read so far. *count covers only conditions read completely.
int mdb_rte_rd_cond(const mdb_rte_map_ent *e, std::uint32_t pos, std::uint32_t end,
                    mdb_rte_cond_rec *out, unsigned capacity, unsigned *count) {
    *count = 0;
    Bytes b(e, pos, std::min(end, nodes_end(e)));
    while (*count < capacity) {
        mdb_rte_cond_rec &c = out[*count];
        std::memset(&c, 0, sizeof c);
        // With from_minute cleared to 0 the default is the whole day, 0:00 to 23:59, for a
        // condition that stores no times.
        c.to_minute = 1439;
        std::uint32_t w;
        if (b.u(2, &w) != 0)
            return 1;
        c.kind = static_cast<std::uint8_t>((w >> 5) & 0xF);
        c.negate = (w >> 12) & 1;
        c.relative = (w >> 13) & 1;
        // Kind 0 has no values, so a flag announcing a second one marks bad data.
        if (c.kind > 10 || (c.kind == 0 && (w & 0x200)))
            return 1;
        const unsigned n = value_bytes(c.kind);
        if (c.kind != 0 && b.u(n, &c.v1) != 0)
            return 1;
        // An absent second value stays 0, which bounds() and the date filling in cond_match take
        // as equal to the first.
        if ((w & 0x200) && b.u(n, &c.v2) != 0)
            return 1;
        if ((w & 0x400) && read_minute(b, &c.from_minute) != 0)
            return 1;
        if ((w & 0x800) && read_minute(b, &c.to_minute) != 0)
            return 1;
        // The low five bits give the number of further bytes in this condition. Passing over them
        // puts the reader at the next one.
        if (b.skip(w & 31) != 0)
            return 1;
        ++*count;
        if (w & 0x8000)
            break;
    }
    return 0;
}

// The last matching condition decides, so the order of the list matters. Without a date the
// conditions cannot be weighed and the restriction stands; an empty list gives false.
bool mdb_rte_cond_eval(const std::uint8_t *date, const std::uint8_t *time,
                       const mdb_rte_cond_rec *conds, unsigned count) {
    if (count > 0 && date == nullptr)
        return true;
    if (date == nullptr)
        return false;
    utl_date d{};
    d.month = date[0];
    d.day = date[1];
    d.year = static_cast<std::uint16_t>(date[2] | date[3] << 8);
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31)
        return true; // a travel date that is no date cannot lift a restriction
    // Without a time m is not used: the minute limits are then ignored.
    const unsigned m = time != nullptr ? time[0] * 60u + time[1] : 0;
    bool result = false;
    for (unsigned i = 0; i < count; ++i) {
        const mdb_rte_cond_rec &c = conds[i];
        bool match = cond_match(c, d, time != nullptr);
        // Equal limits mean no limit. For 22:00 to 5:00 the limits are 1320 and 300: minute 1380
        // passes by the first comparison below, minute 120 by the second.
        if (match && time != nullptr && c.from_minute != c.to_minute) {
            // A period that passes midnight is the minutes from its start or up to its end.
            match = c.from_minute <= c.to_minute ? (m >= c.from_minute && m <= c.to_minute)
                                                 : (m >= c.from_minute || m <= c.to_minute);
        }
        // A match overwrites the earlier result, so a negated condition can cut an exception out
        // of a wider one before it. A negated condition at the head of the list that does not
        // match sets the result to true, so a list can begin with an exception.
        if (match)
            result = c.negate == 0;
        else if (i == 0 && c.negate)
            result = true;
    }
    return result;
}

// 0 means free and kNone forbidden. The caller must already have found that the record matches and
// that its conditions hold.
std::uint32_t mdb_rte_rstr_cost(const mdb_rte_srch *s, const mdb_rte_rstr_rec *r) {
    const mdb_rte_prm *p = s->prm;
    const bool conds = r->cond_pos != 0;
    std::uint32_t c = 0;
    switch (r->kind) {
    case 0:
        c = p->fastest && p->toll_factor > 1 ? 120 : 0;
        break;
    case 1:
        c = r->subkind != 0 ? 900 : 0;
        break;
    case 2:
        // Subkinds above 1 cost four times as much, except in travel mode 9, where they are free.
        c = r->subkind <= 1 ? p->pen_kind2 : (p->travel_mode == 9 ? 0 : p->pen_kind2 * 4);
        break;
    case 3:
        // mdb_rte_rstr_arc and window_record ask this price only for a conditional record in a
        // search that ignores time restrictions; otherwise they handle kind 3 as one-way bars.
        c = conds ? p->pen_kind3 : kNone;
        break;
    case 4:
        c = p->travel_mode != 3 && p->avoid_carpool ? p->pen_kind45 : 0;
        break;
    case 5:
        c = conds ? p->pen_kind56 : p->pen_kind45;
        break;
    case 6:
        if (conds) {
            // With an odd subkind and a travel date in months 5 to 9 the record is free. An even
            // subkind, or no date, costs pen_season all year.
            c = p->pen_kind56;
        } else if (!(r->subkind & 1) || p->date == nullptr || p->date[0] >= 10 || p->date[0] < 5) {
            c = p->pen_season;
        }
        break;
    default:
        break;
    }
    // kNone is left out of the scaling so that a prohibition stays one. The product is capped at
    // kNone - 1, so a large price never becomes a prohibition: 900 times 5000000 exceeds 32 bits
    // and gives 0xFFFFFFFE.
    if (c != 0 && c != kNone && !p->fastest) {
        const std::uint64_t m = std::uint64_t{c} * p->heur_speed;
        c = m >= kNone ? kNone - 1 : static_cast<std::uint32_t>(m);
    }
    return c;
}

// True when the record does not concern this traveller. A set bit in vehicles exempts that travel
// mode, unless the link's own access bits name the mode too.
bool mdb_rte_rstr_skip(const mdb_rte_srch *s, const mdb_rte_rstr_rec *r,
                       const mdb_rte_link_rec *link) {
    const mdb_rte_prm *p = s->prm;
    if (r->kind == 7 || (r->kind == 1 && !(r->subkind & 1)))
        return true;
    const unsigned bit = 1u << (p->travel_mode & 15);
    // Bit 3 is the bit of travel mode 3. With avoid_carpool off, the mode's own bit exempts only
    // if bit 3 is set as well.
    if (!((r->vehicles & bit) && (p->avoid_carpool || (r->vehicles & 8))))
        return false;
    // mdb_rte_rstr_win passes no link, so there the record's mask decides alone.
    if (link != nullptr) {
        const unsigned access = mdb_link_access(link->flags);
        if ((access & bit) && (p->avoid_carpool || (access & 8)))
            return false;
    }
    return true;
}

// Compares the arc being added at the front's root, and the path behind it, with the node's
// records. *cost is the highest price among those that apply, not their sum. Kind 3 records change
// link->flags instead, so the caller must test the one-way bars after this call.
int mdb_rte_rstr_arc(mdb_rte_srch *s, const mdb_rte_front *f, mdb_rte_link_rec *link,
                     const mdb_rte_node_rec *node, std::uint32_t prev, const std::uint32_t *offsets,
                     unsigned count, std::uint32_t *cost) {
    *cost = 0;
    const mdb_rte_open_ent *r = f->root;
    const bool forward = f == &s->fwd;
    if (r == nullptr || s->state == nullptr)
        return 1;
    const std::int16_t slot = slot_of(s, r->node);
    const mdb_rte_map_ent *e = mdb_rte_map_at(s->state, slot, true);
    if (e == nullptr)
        return 1;
    // Records hold node offsets within one map. Adding the root's map bits makes them comparable
    // with search keys, so a path node from another map cannot match.
    const std::uint32_t high = r->node & ~s->node_mask;
    // The arc may run past several nodes to its target, while a record names the very next node.
    const std::uint32_t first = link->run_first;
    // Nothing exceeds a prohibition, so the loop ends at the first one.
    for (unsigned i = count; i-- > 0 && *cost != kNone;) {
        mdb_rte_rstr_rec rec;
        if (int rc = mdb_rte_rd_rstr(e, node->grp, &rec, offsets[i], s->state); rc != 0)
            return rc;
        if (mdb_rte_rstr_skip(s, &rec, link))
            continue;
        bool match = false;
        if (!rec.pair) {
            const unsigned n = rec.count;
            match = true;
            const mdb_rte_done_ent *label = nullptr;
            std::uint32_t lf = r->from, lff = r->from_from;
            std::uint8_t ll = r->from_link;
            for (unsigned step = 0; step < n && match; ++step) {
                // Records list nodes in travel order. The forward search adds at the end of the
                // path and compares from the last node back; the backward search compares from the
                // first. For nodes A, B, C going forward, step 0 tests C as the new node, step 1 B
                // as the root with road 1, and step 2 A with road 0.
                const unsigned idx = forward ? n - 1 - step : step;
                const std::uint32_t want = rec.nodes[idx] | high;
                const bool last = step + 1 == n;
                // The road between this step's node and the previous step's.
                const std::uint32_t road = step == 0 ? kNone : rec.roads[forward ? idx : idx - 1];
                switch (step) {
                case 0:
                    match = rec.nodes[idx] == first;
                    break;
                case 1:
                    match = want == r->node && road == link->road;
                    break;
                case 2:
                    // When the caller knows no previous node, the road alone decides.
                    match = (prev == kNone || want == prev) && road == r->road;
                    break;
                case 3:
                    // The record's outermost node is settled by its road alone, since a label's
                    // arc may pass nodes of that road without naming them.
                    match = (last || want == r->from_from) &&
                            road == arc_road(s, r->from_from, r->from_link);
                    break;
                default:
                    // From here on the path is known only through the closed labels, each giving
                    // the key of the one before it. A missing label means that the match cannot be
                    // proved, so there is none.
                    label = mdb_rte_front_find(s, f, lf, lff, ll);
                    if (label == nullptr) {
                        match = false;
                        break;
                    }
                    match = (last || want == label->from_from) &&
                            road == arc_road(s, label->from_from, label->from_link);
                    lf = label->from;
                    lff = label->from_from;
                    ll = label->from_link;
                    break;
                }
            }
        } else if (rec.count == 2) {
            // A pair record covers one road between two nodes in either direction.
            const std::uint32_t own = r->node & s->node_mask;
            match = (link->target == rec.nodes[0] || link->target == rec.nodes[1]) &&
                    ((rec.nodes[0] == own || rec.nodes[1] == own) && link->road == rec.roads[0]);
        } else {
            return 1;
        }
        if (!match)
            continue;
        // Conditions are read only after the nodes match, which spares the extra reads for the
        // other records.
        bool holds = true;
        if (int rc = conds_hold(s, e, rec, &holds); rc != 0)
            return rc;
        if (!holds)
            continue;
        if (rec.kind == 3 && !(rec.cond_pos != 0 && s->prm->no_time_restr)) {
            const std::uint32_t bars = MDB_LINK_ONEWAY_FWD | MDB_LINK_ONEWAY_REV;
            // Lifts both bars, including those set by records already handled in this loop.
            if (rec.subkind == 2) {
                link->flags &= ~bars;
            } else if (rec.subkind <= 1) {
                // Subkind 0 gives the forward bar to an arc towards the second node and the
                // reverse bar to one towards the first; subkind 1 swaps them. Either way the bar
                // follows the road's sense, not that of the arc.
                const bool second = rec.nodes[1] == link->target;
                const bool first_n = rec.nodes[0] == link->target;
                const std::uint32_t a =
                    rec.subkind == 0 ? MDB_LINK_ONEWAY_FWD : MDB_LINK_ONEWAY_REV;
                const std::uint32_t b =
                    rec.subkind == 0 ? MDB_LINK_ONEWAY_REV : MDB_LINK_ONEWAY_FWD;
                if (second)
                    link->flags |= a;
                if (first_n)
                    link->flags |= b;
            }
            continue;
        }
        *cost = std::max(*cost, mdb_rte_rstr_cost(s, &rec));
    }
    return 0;
}

int mdb_rte_link_between(const mdb_rte_map_ent *e, mdb_rte_state *state, std::uint32_t node,
                         std::uint32_t other, std::uint32_t road, std::uint32_t *out) {
    *out = kNone;
    mdb_rte_link_rec l{};
    // Code 3 from the lookup becomes 1, which mdb_rte_meet_rstr takes as the end of its expansion
    // on that side, not as an error.
    const int rc = mdb_rte_find_link(state, e, node, other, road, false, &l);
    if (rc == 3)
        return 1;
    if (rc != 0)
        return rc;
    *out = l.run_first;
    return 0;
}

namespace {

// The restriction cost that one record asks when it matches a stretch of the window: kNone
// forbids. A record that rewrites one-way bars prices nothing: the expansion has applied it to the
// arcs already.
int window_record(mdb_rte_srch *s, const mdb_rte_map_ent *e, const mdb_rte_rstr_rec &rec,
                  bool *priced, std::uint32_t *cost) {
    *priced = false;
    bool holds = true;
    // A record whose conditions do not hold returns 0 with *priced still false, like one that asks
    // no price.
    if (int rc = conds_hold(s, e, rec, &holds); rc != 0 || !holds)
        return rc;
    if (rec.kind == 3 && !(rec.cond_pos != 0 && s->prm->no_time_restr))
        return 0;
    *priced = true;
    *cost = mdb_rte_rstr_cost(s, &rec);
    return 0;
}

} // namespace

// Checks the records of the node next to w[i] that start with the step from w[i]. *cost is only
// raised, never reset, so the caller can gather the highest price over many calls; *restricted is
// set anew each time.
int mdb_rte_rstr_win(mdb_rte_srch *s, const std::uint32_t *w, bool order, unsigned i, unsigned end,
                     bool *restricted, std::uint32_t *cost) {
    *restricted = false;
    // Only the side on which end lies is used. The length of a match is limited by the record and
    // the window.
    const int d = i <= end ? 1 : -1;
    const int next = static_cast<int>(i) + d;
    if (next < 0 || next >= static_cast<int>(MDB_RTE_WINDOW) || w[i] == kNone || w[next] == kNone ||
        slot_of(s, w[i]) != slot_of(s, w[next]) || s->state == nullptr)
        return 0;
    const std::uint32_t high = w[next] & ~s->node_mask;
    const mdb_rte_map_ent *e = mdb_rte_map_at(s->state, slot_of(s, w[next]), true);
    if (e == nullptr)
        return 1;
    // Most nodes have no restrictions: their flags alone say so.
    std::uint8_t flags = 0;
    if (int rc = mdb_rte_node_flags(e, w[next] & s->node_mask, s->state, &flags); rc != 0)
        return rc;
    if (!(flags & 0x10))
        return 0;
    mdb_rte_grp_rec g{};
    mdb_rte_node_rec n{};
    n.offset = w[next] & s->node_mask;
    if (int rc = mdb_rte_dcd_node(e, &g, &n, s->state); rc != 0)
        return rc;
    mdb_rte_link_rec links[4];
    // The links are decoded mainly for end_pos, because the node's list of restriction offsets
    // follows them.
    unsigned count = 0;
    std::uint32_t end_pos = 0;
    const std::uint32_t target = w[i] & s->node_mask;
    if (int rc = mdb_rte_dcd_links(e, s->state, &n, &g, 0, links, 4, &count, &end_pos, &target,
                                   nullptr, true);
        rc != 0 && rc != 2)
        return rc;
    if (end_pos == 0) {
        // The list was cut short by the target filter's room: read it whole for its end.
        mdb_rte_link_rec all[30];
        if (int rc = mdb_rte_dcd_links(e, s->state, &n, &g, 0, all, 30, &count, &end_pos, nullptr,
                                       nullptr, true);
            rc != 0)
            return rc;
    }
    std::uint32_t offsets[MDB_RSTR_OFFSETS];
    unsigned noff = 0;
    if (int rc = mdb_rte_rd_idx(e, end_pos, &g, offsets, MDB_RSTR_OFFSETS, &noff); rc != 0)
        return rc;
    bool matched = false;
    // matched doubles as the stop signal: below it is cleared again for each record that does not
    // forbid, so the loop ends early only at a prohibition.
    for (unsigned k = noff; k-- > 0 && !matched;) {
        mdb_rte_rstr_rec rec;
        if (int rc = mdb_rte_rd_rstr(e, n.grp, &rec, offsets[k], s->state); rc != 0)
            return rc;
        if (mdb_rte_rstr_skip(s, &rec, nullptr))
            continue;
        if (!rec.pair) {
            // The record must fit in the window: from place 14 going down, four nodes end at place
            // 11.
            const int last = static_cast<int>(i) + d * (rec.count - 1);
            if (last < 0 || last >= static_cast<int>(MDB_RTE_WINDOW))
                continue;
            matched = true;
            for (unsigned j = 0; j < rec.count && matched; ++j) {
                const std::uint32_t at = w[static_cast<int>(i) + d * static_cast<int>(j)];
                // With order set the window is walked against the direction of travel, so the
                // record is read from its last node.
                const unsigned idx = order ? rec.count - 1 - j : j;
                matched = at == (rec.nodes[idx] | high);
            }
        } else if (rec.count == 2) {
            const std::uint32_t a = rec.nodes[0] | high, b = rec.nodes[1] | high;
            matched = (w[i] == a || w[i] == b) && (w[next] == a || w[next] == b);
        } else {
            return 1;
        }
        if (!matched)
            continue;
        bool priced = false;
        std::uint32_t c = 0;
        if (int rc = window_record(s, e, rec, &priced, &c); rc != 0)
            return rc;
        if (!priced) {
            // Clearing matched lets the search go on, since another record of this node may still
            // forbid or cost more.
            matched = false;
        } else if (c == kNone) {
            *restricted = true;
        } else {
            matched = false;
            *cost = std::max(*cost, c);
        }
    }
    return 0;
}

// Neither front alone sees a restriction that spans the meeting node. The method lays both paths
// into one window, fills in the nodes that arcs ran past, and tests every stretch towards the
// middle. It also stores the other front's arc in *m, even when it then returns early.
int mdb_rte_meet_rstr(mdb_rte_srch *s, mdb_rte_meet *m, const mdb_rte_open_ent *r,
                      const mdb_rte_done_ent *l, bool forward, bool *restricted,
                      std::uint32_t *cost) {
    *restricted = false;
    *cost = 0;
    if (forward) {
        m->bwd_from = l->from;
        m->bwd_link = l->link;
    } else {
        m->fwd_from = l->from;
        m->fwd_link = l->link;
    }
    if (s->state == nullptr)
        return 0;
    const std::int16_t slot = slot_of(s, m->node);
    const mdb_rte_map_ent *e = mdb_rte_map_at(s->state, slot, true);
    if (e == nullptr)
        return 1;
    // Without that flag bit, or when the other front's path leaves the meeting node's map at once,
    // the result is free.
    if (!(e->nod.flags & 0x2) || l->from == kNone || slot_of(s, l->from) != slot)
        return 0;

    // The window in the order of travel, the meeting node in the middle; road j runs between
    // nodes j and j + 1.
    constexpr unsigned kMid = MDB_RTE_WINDOW / 2;
    std::uint32_t w[MDB_RTE_WINDOW], roads[MDB_RTE_WINDOW];
    std::fill(std::begin(w), std::end(w), kNone);
    std::fill(std::begin(roads), std::end(roads), kNone);
    w[kMid] = m->node;
    struct Side {
        const mdb_rte_front *front;
        std::uint32_t from, from_from;
        std::uint8_t link, from_link;
        int step; // -1 the forward side, +1 the backward side
    };
    const mdb_rte_front *uf = forward ? &s->fwd : &s->bwd;
    const mdb_rte_front *vf = forward ? &s->bwd : &s->fwd;
    const Side own{uf, r->from, r->from_from, r->link, r->from_link, forward ? -1 : 1};
    const Side other{vf, l->from, l->from_from, l->link, l->from_link, forward ? 1 : -1};
    for (const Side &sd : {own, other}) {
        int pos = static_cast<int>(kMid) + sd.step;
        // The road of the arc that leaves the node at `pos` (in the front's own sense).
        auto put = [&](std::uint32_t node, std::uint8_t link) {
            w[pos] = node;
            // A road sits at the lower of its two places: the new node's own place when filling
            // towards the start, the one before it when filling towards the end.
            roads[sd.step < 0 ? pos : pos - 1] = arc_road(s, node, link);
            pos += sd.step;
        };
        if (sd.from == kNone)
            continue;
        put(sd.from, sd.link);
        if (sd.from_from == kNone || pos < 0 || pos >= static_cast<int>(MDB_RTE_WINDOW))
            continue;
        put(sd.from_from, sd.from_link);
        std::uint32_t lf = sd.from, lff = sd.from_from;
        std::uint8_t ll = sd.from_link;
        // Follows the labels outwards until the window is full, the path ends or a label is
        // missing. Places never reached stay kNone and end the later scans.
        while (pos >= 0 && pos < static_cast<int>(MDB_RTE_WINDOW)) {
            const mdb_rte_done_ent *x = mdb_rte_front_find(s, sd.front, lf, lff, ll);
            if (x == nullptr || x->from_from == kNone)
                break;
            put(x->from_from, x->from_link);
            lf = x->from;
            lff = x->from_from;
            ll = x->from_link;
        }
    }

    // Runs: a label's arc may pass nodes of its road that the window must list one by one.
    for (const int step : {-1, 1}) {
        int pos = static_cast<int>(kMid) + step;
        // An insertion leaves pos where it is, so the loop needs a limit of its own to end on road
        // data that keeps yielding new nodes.
        for (unsigned guard = 0; guard < 4 * MDB_RTE_WINDOW; ++guard) {
            if (pos < 0 || pos >= static_cast<int>(MDB_RTE_WINDOW) || w[pos] == kNone)
                break;
            const int nearer = pos - step;
            const std::uint32_t road = roads[step < 0 ? pos : pos - 1];
            if (road == kNone || w[nearer] == kNone || slot_of(s, w[pos]) != slot_of(s, w[nearer]))
                break;
            const mdb_rte_map_ent *pe = mdb_rte_map_at(s->state, slot_of(s, w[pos]), true);
            if (pe == nullptr)
                return 1;
            std::uint32_t x = kNone;
            const int rc = mdb_rte_link_between(pe, s->state, w[pos] & s->node_mask,
                                                w[nearer] & s->node_mask, road, &x);
            if (rc == 1)
                break;
            if (rc != 0)
                return rc;
            // x is the first node from w[pos] towards the meeting. If it is the neighbour already,
            // the two are adjacent and the walk moves outwards; otherwise it belongs between them.
            const std::uint32_t key = x | (w[pos] & ~s->node_mask);
            if (x == kNone || key == w[nearer] || key == w[pos]) {
                pos += step;
                continue;
            }
            // Everything from pos outwards moves one place away from the middle and the outermost
            // entry drops off. If A reaches the meeting M through B and C, the first pass gives A
            // B M and the next A B C M.
            if (step < 0) {
                for (int j = 0; j < pos; ++j) {
                    w[j] = w[j + 1];
                    roads[j] = roads[j + 1];
                }
            } else {
                for (int j = static_cast<int>(MDB_RTE_WINDOW) - 1; j > pos; --j) {
                    w[j] = w[j - 1];
                    roads[j] = roads[j - 1];
                }
                // The inserted node splits one road into two stretches. The inner one still has
                // its entry at pos - 1, and the outer one needs this copy.
                roads[pos] = road;
            }
            w[pos] = key;
        }
    }

    // The other front's side, then the own side, each stretch ending 13 places towards the
    // meeting. Records read in their own order on the backward side (the window's node there is
    // a record's last), reversed on the forward side (its first).
    const unsigned reach = kMid + 1;
    // A prohibition on the first side ends the check, so *cost may then lack prices from the
    // second.
    for (const int step : {forward ? 1 : -1, forward ? -1 : 1}) {
        for (int pos = static_cast<int>(kMid) + step;
             pos >= 0 && pos < static_cast<int>(MDB_RTE_WINDOW) && w[pos] != kNone && !*restricted;
             pos += step) {
            // On the upper side pos is at least kMid + 1, so the subtraction cannot go below zero.
            // The end lies past the meeting on both sides, which makes mdb_rte_rstr_win step
            // inwards.
            const unsigned end =
                step > 0 ? static_cast<unsigned>(pos) - reach : static_cast<unsigned>(pos) + reach;
            if (int rc = mdb_rte_rstr_win(s, w, step > 0, static_cast<unsigned>(pos), end,
                                          restricted, cost);
                rc != 0)
                return rc;
        }
        if (*restricted)
            break;
    }
    return 0;
}
