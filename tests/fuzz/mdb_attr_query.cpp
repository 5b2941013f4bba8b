// Fuzzing the attribute query: keys of random object types, references and key bytes in the maps
// of the compiled products (and keys of no map), asked for every attribute id in arrays of up to
// 33 entries with random destination sizes, options and input records. Nothing may be written past
// a destination, and the lists and input records the ids take are valid.
//
// Input: byte 0 the map (its index among the listed maps; 0xFF no map), byte 1 the object type,
// bytes 2-5 the reference, bytes 6-12 key bytes 9-15, byte 13 the first id, byte 14 the entry
// count (mod 34), byte 15 the size, bytes 16-19 the options; the rest vary the input records.

#include "MDB/mdb.h"
#include "MDB/mdb_ext.h"
#include "MDB/mdb_obj.h"
#include "TXT/txt.h"
#include "support/map_world.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace tessel::test;

struct World {
    Device device;
    std::vector<mdb_map_key> keys;
    World() {
        start_map_engine();
        txt_init(); // type and category names
        mdb_init_glbl();
        open_compiled_maps(device, TESSEL_MAPS_DIR);
        mdb_start();
        for (mdb_map_id id = mdb_map_next(MDB_NO_MAP, 0x43); id != MDB_NO_MAP;
             id = mdb_map_next(id, 0x43)) {
            mdb_obj_key k{};
            mdb_map_get_info(id, &k);
            if (k.map_key != 0)
                keys.push_back(k.map_key);
            if (keys.size() > 64)
                break;
        }
        if (keys.empty())
            std::abort();
    }
};

// Guard bytes after each destination: a write past the value shows.
constexpr unsigned kValue = 4 * 16, kGuard = 16;

struct Entry {
    alignas(16) std::uint8_t value[kValue + kGuard];
    alignas(16) std::uint8_t input[64];
    mdb_attr_size size{};
    char text[kValue] = {};
    mdb_ext_text_state text_state{};
    mdb_ext_text_req text_req{};
    mdb_ext_walk walk{};
    mdb_ext_sector_req sector{};
    mdb_text_pos_req pos{};
    mdb_attr_list_blk list{};
    mdb_attr_cat_blk cat{};
};

std::uint32_t u32(const std::uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static World *world = new World;
    if (size < 20)
        return 0;
    mdb_obj_key key;
    mdb_obj_key_empty(&key);
    key.map_key = data[0] == 0xFF ? 0 : world->keys[data[0] % world->keys.size()];
    key.type = data[1];
    key.ref = u32(data + 2);
    std::memcpy(key.data, data + 6, 7);
    const std::uint32_t first = data[13] & 0x7F;
    const unsigned count = data[14] % 34;
    const std::uint16_t cap = static_cast<std::uint16_t>(
        data[15] % (kValue / 16 + 1) == 0 ? data[15] % 3 : data[15] % kValue);
    const std::uint32_t options = u32(data + 16);
    const std::uint8_t *rest = data + 20;
    const std::size_t rest_n = size - 20;
    static const char kText[] = "RUE GRIMALDI 12";
    std::vector<Entry> e(count ? count : 1);
    std::vector<mdb_attr_req> q(e.size());
    for (unsigned i = 0; i < count; ++i) {
        Entry &x = e[i];
        std::memset(x.value, 0xA5, sizeof x.value);
        for (unsigned b = 0; b < sizeof x.input; ++b)
            x.input[b] = rest_n ? rest[(i * 7 + b) % rest_n] : 0;
        // Element counts of key arrays stay within the destination.
        x.size = {static_cast<std::uint16_t>(cap % (kValue + 1)), static_cast<std::uint16_t>(i % 3),
                  options, data[13]};
        const std::uint32_t id = (first + i * (1 + data[14] / 34)) % 128;
        void *in = &x.size;
        void *value = x.value;
        switch (id) {
        case 16:
        case 97:
        case 104:
            x.size.size = static_cast<std::uint16_t>(x.size.size % 5);
            break;
        case 26:
        case 110:
        case 111:
        case 113:
            in = x.input;
            break;
        case 44:
        case 45:
            x.sector = {&x.walk, 0};
            in = &x.sector;
            break;
        case 100:
            x.pos = {kText + (x.input[0] % sizeof kText),
                     static_cast<std::int16_t>(x.input[1] - 128), kText,
                     static_cast<std::uint8_t>(x.input[2] & 1)};
            in = &x.pos;
            value = x.value;
            break;
        case 109:
            in = const_cast<char *>(kText);
            break;
        case 117:
        case 118:
        case 119:
            std::memset(x.input + 4, 0, 16); // no list record
            in = x.input;
            break;
        case 120:
        case 121: {
            x.text_req = {static_cast<std::uint16_t>(sizeof x.text), &x.text_state};
            in = &x.text_req;
            auto *item = reinterpret_cast<mdb_ext_text_val *>(x.value);
            std::memset(item, 0, sizeof *item);
            item->text = x.text;
            break;
        }
        case 123:
        case 124:
        case 125:
        case 126:
            x.list = {0, nullptr, nullptr, nullptr};
            in = &x.list;
            break;
        case 127:
            x.cat = {0, 0, nullptr, nullptr, 0, nullptr, nullptr};
            in = &x.cat;
            break;
        default:
            break;
        }
        q[i] = {id, in, value};
    }
    mdb_obj_attr_query(&key, count, q.data());
    for (unsigned i = 0; i < count; ++i) {
        if (q[i].value != e[i].value)
            continue;
        for (unsigned b = kValue; b < sizeof e[i].value; ++b)
            if (e[i].value[b] != 0xA5)
                std::abort(); // written past its value
        mdb_attr_is_empty(&q[i]);
    }
    return 0;
}
