// The house number on a street of one map: the address search of the open map, each result an
// address key that the address attributes read back.

#include "MDB/mdb_addr.h"
#include "MDB/mdb_find_name.h"
#include "MDB/mdb_find_req.h"

#include <vector>

namespace {

// Results the search keeps, whatever the caller's capacity.
constexpr unsigned kRecords = 50;
constexpr std::uint16_t kFindT02LinePoints = 600;

// A null key and a key whose map number is 0 both mean the caller gave nothing for that part, so
// the query field becomes MDB_ADDR_NONE.
bool has_key(const mdb_find_res *k) {
    return k && k->map_key != 0;
}

} // namespace

int mdb_find_t02(void *request, mdb_find_res *results, mdb_find_env *env) {
    auto *req = static_cast<mdb_find_req02 *>(request);
    if (!req || !results || !env || !env->ctx)
        return 1;
    std::uint32_t own = 0;
    std::uint32_t *count = req->count ? req->count : &own;
    *count = 0;
    mdb_addr_req q{};
    q.text = req->text;
    q.street = has_key(req->streets) ? req->streets->ref : MDB_ADDR_NONE;
    q.place = MDB_ADDR_NONE;
    if (has_key(req->scopes)) {
        const std::uint8_t t = req->scopes->type;
        // Scope types 4, 0x16 and 6 become place kinds 1, 2 and 3. With another type the kind is 0
        // and place stays MDB_ADDR_NONE, so that scope does not narrow the search.
        q.place_kind = t == 4 ? 1 : t == 0x16 ? 2 : t == 6 ? 3 : 0;
        if (q.place_kind != 0)
            q.place = req->scopes->ref;
    }
    q.zip = has_key(req->zips) ? req->zips->ref : MDB_ADDR_NONE;
    q.label_check = 1;
    std::vector<mdb_addr_match> m(kRecords);
    // One point more than the limit handed to mdb_addr_find below.
    std::vector<utl_pos_sc> pts(kFindT02LinePoints + 1);
    mdb_rgn_ref_obj line{};
    line.obj.points = pts.data();
    const int rc = mdb_addr_find(env->ctx, &q, &line, kFindT02LinePoints, m.data(), kRecords,
                                 (req->full_name & 0xFF) == 1 ? 0 : 1);
    if (rc != 0) {
        mdb_obj_key_empty(&results[0]);
        return rc;
    }
    // The list ends at the first negative house number or at the caller's capacity, whichever
    // comes first. The capacity is tested before each write, so *count stays within req->cap.
    for (const mdb_addr_match &a : m) {
        if (*count >= req->cap || a.number < 0)
            break;
        // The 1-based slot of the extra city that equals the requested place, or 0 for none. Only
        // the low 30 bits are compared: 0x40000005 and 0x00000005 match, and found in the second
        // slot they give 2.
        unsigned match = 0;
        if (q.place_kind == 2)
            for (unsigned e = 0; e < 3 && match == 0; ++e)
                if (a.extra_cities[e] != MDB_ADDR_NONE &&
                    (a.extra_cities[e] & 0x3FFFFFFF) == (q.place & 0x3FFFFFFF))
                    match = e + 1;
        mdb_obj_desc d{};
        d.map_key = env->ctx->key;
        d.ref = a.road;
        d.a.addr[0] = a.label_index;
        d.a.addr[1] = static_cast<std::uint8_t>(match);
        d.a.addr[2] = a.sub_range;
        d.a.addr[3] = a.side;
        d.b.addr16 = a.segment;
        d.addr28 = a.along;
        mdb_obj_key_make(MDB_OBJ_ADDRESS, &results[*count], &d);
        ++*count;
    }
    return 0;
}
