// The waypoint index space: four classes of waypoint indexes (user waypoints, PDB route points,
// map-object waypoints, invalid), each with its first index and its operations. The map-object
// class is served by the map database's reference table; the user-waypoint and route-point stores
// answer "none" until they are built.

#include "DBM/dbm.h"

#include "MDB/mdb_obj.h"
#include "TSK/tsk.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kNoName[] = "__________";
constexpr std::uint16_t kInvalidSymbol = 133;
constexpr std::uint8_t kKindNone = 20;

struct dbm_class_type {
    dbm_wpt_idx first;
    void (*conv)(std::uint8_t mode, std::uint16_t *out, const std::uint16_t *in);
    std::uint8_t (*create)(std::uint8_t code, const void *input, std::uint16_t *out);
    std::uint8_t (*get_attr)(std::uint8_t attr, dbm_wpt_idx idx, void *out);
    std::uint8_t (*del)(std::uint8_t code, dbm_wpt_idx idx);
    bool (*next)(dbm_wpt_idx *idx);
};

void no_name(void *out) {
    std::memcpy(out, kNoName, sizeof kNoName);
}

// User waypoints and PDB route points: no store yet.
std::uint8_t none_create(std::uint8_t, const void *, std::uint16_t *out) {
    *out = 0xFFFF;
    return 0;
}
std::uint8_t none_get(std::uint8_t attr, dbm_wpt_idx, void *out) {
    if (attr == 6)
        *static_cast<std::uint8_t *>(out) = kKindNone;
    else if (attr == 10)
        no_name(out);
    return 0;
}
std::uint8_t none_del(std::uint8_t, dbm_wpt_idx) {
    return 1;
}
bool none_next(dbm_wpt_idx *) {
    return false;
}

std::atomic<const dbm_user_hooks *> g_user{nullptr};

std::uint8_t user_get(std::uint8_t attr, dbm_wpt_idx idx, void *out) {
    const dbm_user_hooks *h = g_user;
    return h && h->get ? h->get(attr, idx, out) : none_get(attr, idx, out);
}
bool user_next(dbm_wpt_idx *idx) {
    const dbm_user_hooks *h = g_user;
    return h && h->next ? h->next(idx) : false;
}

void user_conv(std::uint8_t mode, std::uint16_t *out, const std::uint16_t *in) {
    if (mode <= 1)
        *out = *in;
}
void pdb_conv(std::uint8_t mode, std::uint16_t *out, const std::uint16_t *in) {
    const std::uint16_t v = *in;
    if (mode == 0)
        *out = v == 0xFFFF ? 255 : static_cast<std::uint16_t>(v - 0x1000);
    else if (mode == 1)
        *out = v == 255 ? 0xFFFF : static_cast<std::uint16_t>(v + 0x1000);
}
void map_conv(std::uint8_t mode, std::uint16_t *out, const std::uint16_t *in) {
    const std::uint16_t v = *in;
    if (mode > 1)
        return;
    if (v == 0xFFFF)
        *out = 0xFFFF;
    else
        *out = static_cast<std::uint16_t>(mode == 0 ? v - 0x2000 : v + 0x2000);
}
void inv_conv(std::uint8_t, std::uint16_t *out, const std::uint16_t *) {
    *out = 0xFFFF;
}

// Map-object waypoints: slots of the reference table.
std::uint8_t map_create(std::uint8_t code, const void *input, std::uint16_t *out) {
    *out = 0xFFFF;
    mdb_obj_key key;
    mdb_obj_key_unpack(static_cast<const std::uint8_t *>(input), &key);
    std::uint16_t slot = MDB_WPT_NONE;
    const int rc = mdb_wpt_add(code == 3 ? 0 : 1, &key, &slot);
    if (rc != 0 && rc != 9)
        return 0;
    map_conv(1, out, &slot);
    return 1;
}

std::uint8_t map_kind(std::uint16_t slot) {
    static constexpr std::uint8_t kMap[9] = {2, 3, 10, 4, 5, 7, 6, 8, 9};
    std::uint8_t cat = 0xFF;
    if (mdb_wpt_get(4, slot, &cat) != 0 || cat > 8)
        return kKindNone;
    return kMap[cat];
}

std::uint8_t map_get(std::uint8_t attr, dbm_wpt_idx idx, void *out) {
    std::uint16_t slot = 0xFFFF;
    map_conv(0, &slot, &idx);
    switch (attr) {
    case 5: {
        auto *b = static_cast<std::uint8_t *>(out);
        char name[26];
        if (mdb_wpt_name(slot, name, sizeof name) != 0)
            std::snprintf(name, sizeof name, "%s", kNoName);
        std::memcpy(b, name, sizeof name);
        std::uint16_t sym = 0;
        const int rs = mdb_wpt_get(10, slot, &sym);
        std::memcpy(b + 26, &sym, 2);
        const int rp = mdb_wpt_get(9, slot, b + 28);
        return rs == 0 && rp == 0 ? 1 : 0;
    }
    case 6:
        *static_cast<std::uint8_t *>(out) = map_kind(slot);
        return *static_cast<std::uint8_t *>(out) == kKindNone ? 0 : 1;
    case 7:
        return mdb_wpt_get(5, slot, out) == 0 ? 1 : 0;
    case 10:
        if (mdb_wpt_name(slot, static_cast<char *>(out), 26) != 0) {
            no_name(out);
            return 0;
        }
        return 1;
    case 11:
        return mdb_wpt_get(9, slot, out) == 0 ? 1 : 0;
    case 12:
        return mdb_wpt_get(10, slot, out) == 0 ? 1 : 0;
    default: // 8 (altitude), 9 (category) and others
        return 0;
    }
}

std::uint8_t map_del(std::uint8_t, dbm_wpt_idx idx) {
    std::uint16_t slot = 0xFFFF;
    map_conv(0, &slot, &idx);
    mdb_wpt_del(slot);
    return 1;
}

bool map_next(dbm_wpt_idx *idx) {
    std::uint16_t slot = 0xFFFF;
    map_conv(0, &slot, idx);
    if (!mdb_wpt_next(&slot))
        return false;
    map_conv(1, idx, &slot);
    return true;
}

std::uint8_t inv_get(std::uint8_t attr, dbm_wpt_idx, void *out) {
    switch (attr) {
    case 5: {
        auto *b = static_cast<std::uint8_t *>(out);
        std::memset(b, 0, 26);
        std::memcpy(b, kNoName, sizeof kNoName);
        std::memcpy(b + 26, &kInvalidSymbol, 2);
        std::memset(b + 28, 0xFF, 8);
        break;
    }
    case 6:
        *static_cast<std::uint8_t *>(out) = kKindNone;
        break;
    case 8:
        std::memset(out, 0, 4);
        break;
    case 10:
        no_name(out);
        break;
    case 11:
        std::memset(out, 0xFF, 8);
        break;
    case 12:
        std::memcpy(out, &kInvalidSymbol, 2);
        break;
    default:
        *static_cast<std::uint8_t *>(out) = 0;
        tsk_assert_warn(__FILE__, __LINE__);
        break;
    }
    return 0;
}
std::uint8_t inv_del(std::uint8_t, dbm_wpt_idx) {
    tsk_assert_warn(__FILE__, __LINE__);
    return 0;
}
bool inv_next(dbm_wpt_idx *idx) {
    *idx = 0xFFFF;
    return false;
}

constexpr dbm_class_type kClasses[4] = {
    {0x0000, &user_conv, &none_create, &user_get, &none_del, &user_next},
    {0x1000, &pdb_conv, &none_create, &none_get, &none_del, &none_next},
    {0x2000, &map_conv, &map_create, &map_get, &map_del, &map_next},
    {0x3000, &inv_conv, &none_create, &inv_get, &inv_del, &inv_next},
};

} // namespace

void dbm_user_class_set(const dbm_user_hooks *hooks) {
    g_user = hooks;
}

std::uint8_t dbm_wpt_class(dbm_wpt_idx idx) {
    std::uint8_t cls = 0;
    for (std::uint8_t i = 1; i < 4; ++i)
        if (kClasses[i].first <= idx)
            cls = i;
    return cls;
}

void dbm_wpt_call(std::uint16_t *out, const std::uint16_t *in, std::uint8_t cls,
                  std::uint8_t mode) {
    if (cls < 4)
        kClasses[cls].conv(mode, out, in);
}

std::uint8_t dbm_wpt_get(std::uint8_t attr, dbm_wpt_idx idx, void *out) {
    return kClasses[dbm_wpt_class(idx)].get_attr(attr, idx, out);
}

std::uint8_t dbm_wpt_get_kind(dbm_wpt_idx idx) {
    std::uint8_t kind = kKindNone;
    dbm_wpt_get(6, idx, &kind);
    return kind;
}

std::uint8_t dbm_wpt_create(std::uint8_t code, const void *input, dbm_wpt_idx *out) {
    *out = 0xFFFF;
    if (code == 3 || code == 4)
        return kClasses[2].create(code, input, out);
    if (code > 4)
        tsk_assert_warn(__FILE__, __LINE__);
    return 0;
}

bool dbm_wpt_next(std::uint8_t cls, dbm_wpt_idx *idx) {
    return cls < 4 && kClasses[cls].next(idx);
}

std::uint8_t dbm_wpt_del(dbm_wpt_idx idx) {
    return kClasses[dbm_wpt_class(idx)].del(0, idx);
}
