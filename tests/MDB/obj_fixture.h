// What the tests of map objects share: the map database initialised over one built map, and
// scripted attribute and find handlers put into the entries that the find engine fills later.
#pragma once

#include "MDB/mdb_fixture.h"
#include "MDB/mdb_obj.h"
#include "ce/files.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace obj_test {

using namespace mdb_test;

// What a scripted attribute handler knows of one object (by object reference).
struct Live {
    std::int32_t lat = 0, lon = 0;
    std::string name, street, number, street2;
    std::uint16_t map_type = 0;
    std::uint8_t subtype = 0;
    std::uint16_t symbol = 0;
};
inline std::map<std::uint32_t, Live> g_live;
inline std::uint32_t g_calls = 0;

inline void put_text(const mdb_attr_req &q, const std::string &s) {
    const auto *size = static_cast<const mdb_attr_size *>(q.size);
    std::snprintf(static_cast<char *>(q.value), size->size, "%s", s.c_str());
}

// Answers what it knows of the object; 1 for an object it does not know.
inline std::uint32_t live_handler(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                                  std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *) {
    ++g_calls;
    const auto it = g_live.find(key->ref);
    if (it == g_live.end())
        return 1;
    const Live &o = it->second;
    unsigned streets = 0;
    for (std::uint32_t i = index; i < count; ++i) {
        const mdb_attr_req &q = requests[i];
        switch (q.id) {
        case 24:
            std::memcpy(q.value, &o.lat, 4);
            std::memcpy(static_cast<char *>(q.value) + 4, &o.lon, 4);
            break;
        case 25:
            *static_cast<std::uint16_t *>(q.value) = o.symbol;
            break;
        case 89:
            put_text(q, o.name);
            break;
        case 90:
            *static_cast<std::uint8_t *>(q.value) = o.subtype;
            break;
        case 92:
            *static_cast<std::uint16_t *>(q.value) = o.map_type;
            break;
        case 102:
            put_text(q, o.number);
            break;
        case 106:
        case 108:
            put_text(q, streets++ == 0 ? o.street : o.street2);
            break;
        default:
            continue;
        }
        *served |= 1u << i;
    }
    return 0;
}

// The map database over one map (key 0x00ABCDEF, id 0x2000) with scripted handlers.
class ObjTest : public MdbTest {
protected:
    static constexpr std::uint32_t kMapKey = 0x00ABCDEF;
    void SetUp() override {
        MdbTest::SetUp();
        CreateDirectoryW(u"\\Morvex", nullptr);
        mdb_init_glbl();
        g_live.clear();
        g_calls = 0;
        for (std::uint16_t t : kScripted)
            mdb_attr_tbl_set(t, &live_handler);
    }
    void TearDown() override {
        for (std::uint16_t t : kScripted)
            mdb_attr_tbl_set(t, nullptr);
        mdb_ctx_release();
        MdbTest::TearDown();
    }
    static constexpr std::uint16_t kScripted[] = {1, 3, 4, 5, 0xC, 0xD, 0xF, 0x12, 0x14, 0x15};

    static mdb_obj_key key(std::uint8_t type, std::uint32_t ref, std::uint32_t map = kMapKey) {
        mdb_obj_key k;
        mdb_obj_key_empty(&k);
        k.map_key = map;
        k.ref = ref;
        k.type = type;
        return k;
    }
    static std::vector<std::uint8_t> packed(const mdb_obj_key &k) {
        std::vector<std::uint8_t> b(16);
        mdb_obj_key_pack(k, b.data());
        return b;
    }
};

} // namespace obj_test
