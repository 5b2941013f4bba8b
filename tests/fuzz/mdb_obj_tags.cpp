// Fuzzing the stored records of map objects: chunks of the reference table (tag 4124) and name
// lists of product indexes (tag 4460) of random sizes and contents, now and then made by the
// builder, loaded and then asked every question the table and the lists answer.
//
// A chunk that does not fit its format is deleted at load; what stays answers within its bytes,
// and no answer passes the caller's buffer.

#include "MDB/mdb_int.h"
#include "MDB/mdb_obj.h"
#include "NVM/nvm.h"
#include "TXT/txt.h"
#include "fuzz/beep_recorder.h"
#include "gwe/window.h"
#include "support/map_world.h"
#include "support/tagfile/tagfile.h"

#include "support/fuzz_check.h"
#include "support/fuzz_chunks.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace tessel::test;
constexpr auto check = tessel::test::fuzz_check;

struct World {
    Device device;
    World() {
        start_map_engine();
        txt_init();
        mdb_init_glbl();
    }
};

std::string random_ref(FuzzedDataProvider &in) {
    if (in.ConsumeBool())
        return in.ConsumeRandomLengthString(140);
    tagfile::RefRecord r;
    for (auto &b : r.key)
        b = in.ConsumeIntegral<std::uint8_t>();
    r.key[8] = in.PickValueInArray<std::uint8_t>({1, 3, 4, 5, 13, 15, 20, 31, 33, 77});
    r.slot = in.ConsumeIntegralInRange<std::uint16_t>(0, 4100);
    r.part = in.ConsumeRandomLengthString(110);
    return tagfile::ref_record(
        r, static_cast<tagfile::RefDamage>(in.ConsumeIntegralInRange<int>(0, 3)));
}

std::string random_list(FuzzedDataProvider &in) {
    if (in.ConsumeBool())
        return in.ConsumeRandomLengthString(400);
    tagfile::NameList l;
    l.kind = in.ConsumeIntegral<std::uint8_t>();
    const unsigned n = in.ConsumeIntegralInRange<unsigned>(0, 6);
    for (unsigned i = 0; i < n; ++i) {
        std::array<std::uint8_t, 16> k{};
        k[4] = static_cast<std::uint8_t>(i);
        l.entries.push_back({k, in.ConsumeRandomLengthString(60)});
    }
    return tagfile::name_list(
        l, static_cast<tagfile::ListDamage>(in.ConsumeIntegralInRange<int>(0, 3)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static World *world = new World;
    static FolderCleanup cleanup{world->device.folder()};
    static host::RecordAudio &beeps = fuzzbeep::beeps(); // a record of no known kind warns
    FuzzedDataProvider in(data, size);
    write_random_chunks(in, tagfile::kRefTableTag, 12, random_ref);
    write_random_chunks(in, tagfile::kNameListTag, 4, random_list);
    mdb_load_nvm();

    // Every stored chunk that stayed fits the format.
    nvm_chunk_ref ref = nullptr;
    for (std::uint32_t n = nvm_get(tagfile::kRefTableTag, &ref); n != NVM_NONE;
         n = nvm_get(tagfile::kRefTableTag, &ref))
        check(n >= 26 && n <= 128);
    for (std::uint16_t slot = MDB_WPT_NONE; mdb_wpt_next(&slot);) {
        const unsigned cap = in.ConsumeIntegralInRange<unsigned>(1, 60);
        std::vector<char> name(cap, '\x55');
        mdb_wpt_name(slot, name.data(), cap);
        check(std::memchr(name.data(), '\0', cap) != nullptr);
        mdb_wpt_desc d;
        if (mdb_wpt_get(7, slot, &d) == 0)
            check(std::strlen(d.text1) < MDB_WPT_TEXT && std::strlen(d.text3) < MDB_WPT_TEXT);
        for (std::uint8_t kind : {4, 5, 8, 9, 10}) {
            std::uint8_t out[16];
            mdb_wpt_get(kind, slot, out);
        }
        std::uint8_t key16[16];
        mdb_wpt_get(5, slot, key16);
        mdb_obj_key key;
        mdb_obj_key_unpack(key16, &key);
        char text[20] = {};
        mdb_attr_size s{static_cast<std::uint16_t>(in.ConsumeIntegralInRange<unsigned>(1, 20)), 0,
                        0x800, 0};
        std::uint8_t pos[8];
        mdb_attr_size s8{8, 0, 0, 0};
        mdb_attr_req q[4] = {{89, &s, text}, {91, &s, text}, {108, &s, text}, {24, &s8, pos}};
        mdb_wpt_obj_get_attr(&key, 4, q);
        check(std::memchr(text, '\0', sizeof text) != nullptr);
    }
    // The name lists that stayed answer within their bytes.
    ref = nullptr;
    for (std::uint32_t n = nvm_get(tagfile::kNameListTag, &ref); n != NVM_NONE;
         n = nvm_get(tagfile::kNameListTag, &ref)) {
        const auto *b = static_cast<const std::uint8_t *>(ref);
        mdb_obj_key product;
        mdb_obj_key_unpack(b + 4, &product);
        std::uint8_t kind = 0;
        std::uint16_t count = 0;
        mdb_find_res keys[8];
        check(mdb_nlst_get(&product, &kind, &count, keys, 8) == 0);
        for (unsigned i = 0; i < count && i < 8; ++i) {
            char name[52];
            check(mdb_nlst_name(&product, &keys[i], name, sizeof name) == 0);
        }
    }
    // The input's records go with it, the tables loaded from them and the warnings' beeps: a run
    // that ends holding no more blocks than it began with spares the fuzzer a scan of the whole
    // heap for leaks.
    nvm_clear_all();
    mdb_load_nvm();
    gwe::clear_message_boxes();
    beeps.clear();
    return 0;
}
