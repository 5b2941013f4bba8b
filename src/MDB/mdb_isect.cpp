// Where roads of two street names meet in one map: both names' roads from the sorted road list,
// pairs whose boxes overlap walked line by line to their shared points (and, when asked, to the
// points where their segments cross), each meeting placed by the first road's address block.

#include "MDB/mdb_isect.h"

#include "MDB/mdb_addr.h"
#include "MDB/mdb_int.h"
#include "RTE/rte_geo.h"
#include "RTE/rte_net.h"
#include "UTL/utl.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t kIsectNone = 0xFFFFFFFF;
constexpr std::uint8_t kEmpty = 0xFF;
// The most points a line is read with (the reader's limit).
constexpr unsigned kIsectLinePoints = 0x7FFF;

// One polyline of a road, its points with their node marks cleared.
struct IsectLine {
    mdb_obj_id id;
    mdb_rect box;
    std::vector<utl_pos_sc> pts;
    // Road 1 of the pair only: the address segment each point closes (or lies on), and whether
    // the point is an address node between two segments.
    std::vector<std::uint16_t> seg;
    std::vector<std::uint8_t> node;
    bool oneway = false;
};

// A road of one of the names with its record.
struct Road {
    std::uint32_t road;
    std::uint8_t which; // the label the sorted entry stands for
    mdb_net_road_rec rec;
};

// The address values of one segment of a road: per side its postal code, city and city blocks.
struct SegVals {
    std::uint32_t zip[2], city[2], blk[3][2];
};

bool overlap(const mdb_rect &a, const mdb_rect &b) {
    std::uint8_t out = 0;
    mdb_obj_bbox_ovl(&a, &b, &out);
    return out != 0;
}

bool same_pt(const utl_pos_sc &a, const utl_pos_sc &b) {
    return ((a.lat ^ b.lat) & ~1) == 0 && a.lon == b.lon;
}

// The lines of a road at the context's level; with marks, the address segment of each point
// (a node at the end of one line carries over to the first point of the next).
int read_lines(mdb_map_ctx *ctx, Road &r, bool marks, utl_pos_sc *buf,
               std::vector<IsectLine> *out) {
    out->clear();
    mdb_net_road_rec &rec = r.rec;
    rec.cursor = 0;
    rec.reverse = 0;
    const bool has = marks && rec.has_addr;
    unsigned seg = 0;
    bool first_of_road = true, prev_end = false;
    for (unsigned done = 0; done < rec.level_count;) {
        mdb_obj_id ids[4];
        const unsigned k = std::min(4u, rec.level_count - done);
        if (int rc = mdb_net_refs_read(ctx, &rec, ids, static_cast<std::uint16_t>(k)))
            return rc;
        done += k;
        for (unsigned l = 0; l < k; ++l) {
            mdb_rgn_ref_obj obj{};
            obj.obj.id = ids[l];
            obj.obj.points = buf;
            if (int rc = mdb_rgn_obj_read(
                    ctx, &obj, kIsectLinePoints | (has ? MDB_MAX_KEEP_EXTRA : 0), nullptr))
                return rc;
            const unsigned n = obj.obj.count;
            if (n == 0)
                continue;
            IsectLine line{ids[l], obj.obj.bounds, {buf, buf + n}, {}, {}, obj.dir != 0};
            line.seg.resize(n);
            line.node.resize(n);
            bool last_marked = false;
            for (unsigned j = 0; j < n; ++j) {
                const bool marked = has && (line.pts[j].lat & 1);
                last_marked = marked;
                line.pts[j].lat &= ~1;
                const bool start = first_of_road && j == 0;
                const bool node = has && !start && ((j == 0 && prev_end) || marked);
                line.seg[j] = static_cast<std::uint16_t>(std::min(seg, 0xFFFFu));
                line.node[j] = node ? 1 : 0;
                if (node && j + 1 != n)
                    ++seg;
            }
            prev_end = last_marked;
            first_of_road = false;
            out->push_back(std::move(line));
        }
    }
    return 0;
}

// The address values of every segment of a road.
int seg_values(mdb_map_ctx *ctx, const mdb_net_road_rec &rec, std::vector<SegVals> *out) {
    out->clear();
    if (!rec.has_addr)
        return 0;
    mdb_addr_info a{};
    if (int rc = mdb_net_addr_info(ctx, &rec, &a))
        return rc;
    mdb_addr_rdr zr{}, cr{}, br[3]{};
    if (mdb_addr_rdr_open(ctx, &zr, a.zip.strm) || mdb_addr_rdr_open(ctx, &cr, a.city.strm))
        return 1;
    for (unsigned b = 0; b < a.blocks; ++b)
        if (mdb_addr_rdr_open(ctx, &br[b], a.blk[b].strm))
            return 1;
    for (unsigned s = 0; s < a.nodes; ++s) {
        SegVals v{};
        if (mdb_id_run_next(&a.zip, &zr) || mdb_id_run_next(&a.city, &cr))
            return 1;
        v.zip[0] = a.zip.v0, v.zip[1] = a.zip.v1;
        v.city[0] = a.city.v0, v.city[1] = a.city.v1;
        for (unsigned b = 0; b < 3; ++b) {
            v.blk[b][0] = v.blk[b][1] = kIsectNone;
            if (b >= a.blocks)
                continue;
            if (mdb_id_run_next(&a.blk[b], &br[b]))
                return 1;
            for (int d = 0; d < 2; ++d) {
                const std::uint32_t x = d == 0 ? a.blk[b].v0 : a.blk[b].v1;
                std::uint32_t city = kIsectNone;
                if (x != kIsectNone)
                    city = a.blk_tagged[b] ? x >> 2 : x;
                v.blk[b][d] = city == 0 ? kIsectNone : city;
            }
        }
        out->push_back(v);
    }
    return 0;
}

// Places a meeting on segment s of road 1: its postal code and city, and which side or block
// passed the filters. False when the filters reject the segment.
bool place_on(mdb_map_ctx *ctx, const mdb_isect_req *req, const SegVals &v, mdb_isect_match *m) {
    const bool place = req->place_kind != 0 && req->place != kIsectNone;
    m->zip = v.zip[0];
    if (req->zip != kIsectNone) {
        if (v.zip[0] != req->zip && v.zip[1] != req->zip)
            return false;
        m->zip = req->zip;
    }
    m->city = v.city[0];
    m->side = m->block = 0;
    if (!place)
        return true;
    for (std::uint8_t d = 0; d < 2; ++d)
        if (mdb_place_test(ctx, v.city[d], req->place, req->place_kind)) {
            m->city = v.city[d];
            m->side = d;
            return true;
        }
    for (std::uint8_t b = 0; b < 3; ++b)
        for (std::uint8_t d = 0; d < 2; ++d)
            if (v.blk[b][d] != kIsectNone &&
                mdb_place_test(ctx, v.blk[b][d], req->place, req->place_kind)) {
                m->city = v.blk[b][d];
                m->side = d;
                m->block = static_cast<std::uint8_t>(b + 1);
                return true;
            }
    return false;
}

// A two-way line has no direction of its own (10); a one-way line gives the compass code of its
// segment at the point.
std::uint8_t isect_dir_at(const IsectLine &l, unsigned j) {
    if (!l.oneway)
        return 10;
    if (l.pts.size() < 2)
        return 1;
    return j == 0 ? mdb_pt_compass_dir(&l.pts[0], &l.pts[1])
                  : mdb_pt_compass_dir(&l.pts[j - 1], &l.pts[j]);
}

void clear(mdb_isect_match *m) {
    std::memset(m, 0xFF, sizeof *m);
}

// Into the ranked list: one result per position (the better rank stays), then before the first
// result of a worse rank.
void insert(mdb_isect_match *res, unsigned cap, const mdb_isect_match &m) {
    if (cap == 0 || m.rank >= res[cap - 1].rank)
        return;
    for (unsigned i = 0; i < cap && res[i].rank != kEmpty; ++i) {
        if (((res[i].lat ^ m.lat) & ~0xFF) != 0 || res[i].lon != m.lon)
            continue;
        if (res[i].rank <= m.rank)
            return;
        std::copy(res + i + 1, res + cap, res + i);
        clear(&res[cap - 1]);
        break;
    }
    unsigned at = 0;
    while (at < cap && res[at].rank <= m.rank)
        ++at;
    if (at == cap)
        return;
    std::copy_backward(res + at, res + cap - 1, res + cap);
    res[at] = m;
}

// The state of one search.
struct Search {
    mdb_map_ctx *ctx;
    const mdb_isect_req *req;
    mdb_isect_match *res;
    unsigned cap;
    bool crossing;
    bool swapped; // the outer road R is of the second name
};

// A meeting of R's line (point j) and S's line (point k) at `at`.
void meet(Search &s, const Road &r, const IsectLine &lr, unsigned j, const Road &o,
          const IsectLine &lo, unsigned k, const utl_pos_sc &at, bool crossing,
          const std::vector<SegVals> &vals) {
    mdb_isect_match m;
    clear(&m);
    m.crossing = crossing ? 1 : 0;
    m.lat = static_cast<std::int32_t>(static_cast<std::uint32_t>(at.lat) & ~0xFFu);
    m.lon = at.lon;
    // R's segment at the point; at an address node between two segments, with a filter, the one
    // starting there too.
    const bool filtered =
        s.req->zip != kIsectNone || (s.req->place_kind != 0 && s.req->place != kIsectNone);
    bool placed = false;
    if (vals.empty()) {
        placed = !filtered;
        m.zip = m.city = kIsectNone;
        m.side = m.block = 0;
    } else {
        const unsigned last = static_cast<unsigned>(vals.size() - 1);
        const unsigned seg = std::min<unsigned>(lr.seg[j], last);
        placed = place_on(s.ctx, s.req, vals[seg], &m);
        if (!placed && filtered && lr.node[j] && !crossing && seg < last)
            placed = place_on(s.ctx, s.req, vals[seg + 1], &m);
    }
    if (!placed)
        return;
    m.region = m.country = 0;
    if (m.city != kIsectNone && m.city != 0)
        mdb_city_parents(s.ctx, m.city, &m.region, &m.country);
    struct Side {
        std::uint8_t dir, index;
        std::uint32_t label;
        mdb_obj_id line;
    } a{isect_dir_at(lr, j), r.which, r.rec.labels[r.which].lbl, lr.id},
        b{isect_dir_at(lo, k), o.which, o.rec.labels[o.which].lbl, lo.id};
    if (s.swapped)
        std::swap(a, b);
    m.dir1 = a.dir, m.label_index1 = a.index, m.label1 = a.label, m.line1 = a.line;
    m.dir2 = b.dir, m.label_index2 = b.index, m.label2 = b.label, m.line2 = b.line;
    m.rank = mdb_isect_rank(s.ctx, s.req, m);
    insert(s.res, s.cap, m);
}

// Whether a road carries a label.
bool carries(const mdb_net_road_rec &rec, std::uint32_t label) {
    for (const mdb_net_lbl &l : rec.labels)
        if (l.lbl == label)
            return true;
    return false;
}

// The roads of a name's run of the sorted road list.
int road_set(mdb_map_ctx *ctx, std::uint32_t label, std::uint8_t mode, utl_pos_sc *buf,
             std::vector<Road> *out) {
    std::int32_t first = 0, count = 0;
    if (int rc = mdb_addr_road_set(ctx, label, mode, &first, &count, true))
        return rc;
    for (std::int32_t e = 0; e < count; ++e) {
        Road r{};
        if (int rc = mdb_addr_road_entry(ctx, first + e, &r.road, &r.which))
            return rc;
        r.rec.road = r.road;
        // Read with its end lines, the record gives the road's box.
        mdb_rgn_ref_obj obj{};
        obj.obj.points = buf;
        if (int rc = mdb_net_road_read(ctx, &r.rec, 0, &obj,
                                       static_cast<std::uint16_t>(kIsectLinePoints)))
            return rc;
        out->push_back(r);
    }
    return 0;
}

int search(Search &s, std::uint8_t mode) {
    mdb_map_ctx *ctx = s.ctx;
    // Room for the longest line the reader gives, one per thread and kept for its next search (a
    // search reads every line through it, and a street pair is looked up in a moment); left
    // uninitialised, as a line read writes what it returns and most lines touch only the first
    // few pages.
    thread_local const auto room = std::make_unique_for_overwrite<utl_pos_sc[]>(kIsectLinePoints);
    utl_pos_sc *buf = room.get();
    std::vector<Road> set1, set2;
    if (int rc = road_set(ctx, s.req->road1, mode, buf, &set1))
        return rc;
    if (int rc = road_set(ctx, s.req->road2, mode, buf, &set2))
        return rc;
    // The larger set is walked once; the smaller one is looked at through its boxes.
    s.swapped = set2.size() > set1.size();
    std::vector<Road> &outer = s.swapped ? set2 : set1;
    std::vector<Road> &boxed = s.swapped ? set1 : set2;
    mdb_addr_req filt{};
    filt.place = s.req->place;
    filt.place_kind = s.req->place_kind;
    filt.zip = s.req->zip;
    std::vector<std::uint8_t> pass(boxed.size(), 2); // 2: not yet tested
    std::vector<IsectLine> lines_r, lines_s;
    std::vector<SegVals> vals;
    for (Road &r : outer) {
        bool ok = true;
        if (int rc = mdb_addr_road_filter(ctx, &r.rec, &filt, &ok))
            return rc;
        if (!ok)
            continue;
        bool r_read = false;
        for (std::size_t i = 0; i < boxed.size(); ++i) {
            Road &o = boxed[i];
            if (!overlap(r.rec.bounds, o.rec.bounds))
                continue;
            if (pass[i] == 2) {
                bool p = true;
                if (int rc = mdb_addr_road_filter(ctx, &o.rec, &filt, &p))
                    return rc;
                pass[i] = p ? 1 : 0;
            }
            if (!pass[i])
                continue;
            // The same street twice: each road carries the other's label.
            if (carries(r.rec, o.rec.labels[o.which].lbl) &&
                carries(o.rec, r.rec.labels[r.which].lbl))
                continue;
            if (!r_read) {
                if (int rc = read_lines(ctx, r, true, buf, &lines_r))
                    return rc;
                if (int rc = seg_values(ctx, r.rec, &vals))
                    return rc;
                r_read = true;
            }
            if (int rc = read_lines(ctx, o, false, buf, &lines_s))
                return rc;
            for (const IsectLine &lr : lines_r) {
                if (!overlap(lr.box, o.rec.bounds))
                    continue;
                for (const IsectLine &lo : lines_s) {
                    if (!overlap(lo.box, lr.box))
                        continue;
                    for (unsigned j = 0; j < lr.pts.size(); ++j)
                        for (unsigned k = 0; k < lo.pts.size(); ++k) {
                            if (same_pt(lr.pts[j], lo.pts[k])) {
                                meet(s, r, lr, j, o, lo, k, lr.pts[j], false, vals);
                                continue;
                            }
                            if (!s.crossing || j == 0 || k == 0)
                                continue;
                            utl_pos_sc a[2] = {lr.pts[j - 1], lr.pts[j]};
                            utl_pos_sc b[2] = {lo.pts[k - 1], lo.pts[k]};
                            utl_pos_sc at{};
                            if (mdb_seg_isect(a, b, &at))
                                meet(s, r, lr, j, o, lo, k, at, true, vals);
                        }
                }
            }
        }
    }
    return 0;
}

} // namespace

void mdb_name_norm(char *text) {
    if (!text || !text[0])
        return;
    const auto code = static_cast<unsigned char>(text[0]);
    if (code < 32) {
        static constexpr char kShieldLetter[] = " IUSMPO";
        const std::size_t n = std::strlen(text);
        std::memmove(text, text + 1, n - 1);
        text[n - 1] = code < sizeof kShieldLetter - 1 ? kShieldLetter[code] : ' ';
    }
    for (char *c = text; *c; ++c)
        if (static_cast<unsigned char>(*c) < 32)
            *c = ' ';
}

std::uint8_t mdb_isect_rank(mdb_map_ctx *ctx, const mdb_isect_req *req, const mdb_isect_match &m) {
    std::uint8_t rank = 0;
    if (m.label2 != req->road2 || !(req->flags & 2))
        rank |= 1;
    if (m.label1 != req->road1 || !(req->flags & 1))
        rank |= 2;
    if (req->place_kind != 0 && req->place != kIsectNone &&
        !mdb_place_test(ctx, m.city, req->place, req->place_kind))
        rank |= 4;
    if (req->zip != kIsectNone && m.zip != req->zip)
        rank |= 8;
    return rank;
}

int mdb_isect_roads(mdb_map_ctx *ctx, const mdb_isect_req *req, mdb_isect_match *results,
                    std::uint32_t cap, std::uint8_t mode) {
    const unsigned n = cap & ~MDB_ISECT_CROSSING;
    if (!results || n == 0)
        return 2;
    for (unsigned i = 0; i < n; ++i)
        clear(&results[i]);
    if (!ctx || !req)
        return 1;
    if (ctx->net.sorted_count == 0 || !ctx->net.hdl)
        return 3;
    if (req->road1 == req->road2)
        return 0;
    const std::uint8_t level = ctx->level;
    ctx->level = ctx->tre.lo_level;
    Search s{ctx, req, results, n, (cap & MDB_ISECT_CROSSING) != 0, false};
    const int rc = search(s, mode);
    ctx->level = level;
    return rc;
}
