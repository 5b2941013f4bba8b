// Point information: name, position and symbol of a waypoint of any class or of a map feature,
// for the map manager's drawing and nearest items.

#include "DBM/dbm.h"

#include "MDB/mdb.h"
#include "MDB/mdb_obj.h"
#include "TSK/tsk.h"

#include <cstring>

namespace {

constexpr std::uint16_t kNoSymbol = 148;

// Reads a waypoint through its index. The summary puts the name at byte 0, the symbol at 26 and
// the position at 28, and stops at the first attribute that fails, so after a 0 the later fields
// may be unwritten.
std::uint8_t wpt_info(std::uint8_t op, dbm_wpt_idx idx, void *out) {
    auto *b = static_cast<std::uint8_t *>(out);
    switch (op) {
    case 15: {
        std::uint8_t rc = dbm_wpt_get(10, idx, b);
        if (rc == 1)
            rc = dbm_wpt_get(11, idx, b + 28);
        if (rc == 1)
            rc = dbm_wpt_get(12, idx, b + 26);
        return rc;
    }
    case 16:
        return dbm_wpt_get(10, idx, out);
    case 17:
        return dbm_wpt_get(11, idx, out);
    case 18:
        return dbm_wpt_get(12, idx, out);
    default:
        return 0;
    }
}

// Gathers the one to three attributes the op needs into a single object query. An unknown op
// returns before anything is written to the output.
std::uint8_t key_info(std::uint8_t op, const std::uint8_t packed[16], void *out) {
    mdb_obj_key key;
    mdb_obj_key_unpack(packed, &key);
    auto *b = static_cast<std::uint8_t *>(out);
    char *name = op == 15 ? reinterpret_cast<char *>(b) : static_cast<char *>(out);
    void *pos = op == 15 ? b + 28 : out;
    std::uint16_t symbol = kNoSymbol;
    mdb_attr_size name_size{26, 0, 0xC2C, 0};
    mdb_attr_size fixed{0, 0, 0, 0};
    mdb_attr_req q[3];
    std::uint32_t n = 0;
    if (op == 15 || op == 16)
        q[n++] = {89, &name_size, name};
    if (op == 15 || op == 17)
        q[n++] = {24, &fixed, pos};
    if (op == 15 || op == 18)
        q[n++] = {25, &fixed, &symbol};
    if (n == 0)
        return 0;
    // Emptied beforehand so that a query that leaves the name alone gives an empty text; the last
    // of the 26 bytes is forced to zero afterwards.
    if (op == 15 || op == 16)
        name[0] = 0;
    // A failed query and a symbol of 0xFFFF both end as 148, so ops 15 and 18 store a usable
    // symbol even when the answer is 0.
    const bool ok = mdb_obj_attr_query(&key, n, q) == 0;
    if (!ok || symbol == 0xFFFF)
        symbol = kNoSymbol;
    if (op == 15 || op == 16)
        name[25] = 0;
    if (op == 15)
        std::memcpy(b + 26, &symbol, sizeof symbol);
    else if (op == 18)
        std::memcpy(out, &symbol, sizeof symbol);
    return ok ? 1 : 0;
}

} // namespace

std::uint8_t dbm_pt_get_info(std::uint8_t op, const dbm_pt_ref *ref, void *out) {
    switch (ref->kind) {
    case 0:
        return wpt_info(op, ref->wpt, out);
    case 1:
    case 2: {
        dbm_wpt_idx idx = 0xFFFF;
        // Turns the store's local number into a waypoint index, for example map slot 5 into
        // 0x2005, so that both kinds share the index path.
        dbm_wpt_call(&idx, &ref->wpt, ref->kind == 1 ? 0 : 2, 1);
        return wpt_info(op, idx, out);
    }
    case 3:
        return key_info(op, ref->key, out);
    default:
        err_log("Point information: reference of unknown kind %d\r\n", static_cast<int>(ref->kind));
        return 0;
    }
}

std::uint8_t dbm_pt_get_smbl(const dbm_pt_ref *ref, std::uint8_t, void *out) {
    return dbm_pt_get_info(18, ref, out);
}
