// Fuzzing the map-list builder: a container of three maps with a product file (MPS) and a product
// index (MDR), both patched byte by byte, and stored records of the container (map lists, map
// sets, product indexes, feature records) of random sizes and contents, some of them made by the
// writer and then changed. A start must never crash, list at most the container's maps, and
// answer for every listed map with a whole record.
//
// The first byte says which stored records come (bits 0-3: one kind each) and how many patches
// go to the MDR rather than the MPS (bits 4-7); then come the stored records' changes and the
// patches of 4 bytes. Images come from memory: nothing but the tag store is written.

#include "fuzz/image_in_place.h"

#include "FIL/fil.h"
#include "MDB/mdb.h"
#include "NVM/nvm.h"
#include "mapimg/maplist.h"
#include "mapimg/product.h"
#include "support/fuzz_check.h"
#include "support/map_world.h"
#include "support/mapimg/mem_image.h"
#include "support/mapimg/patched.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

namespace {

using namespace tessel::test;
using namespace tessel::mapimg;

constexpr auto check = tessel::test::fuzz_check;

struct World {
    Device device;
    // The card device registered as the program finds it; the image itself is mounted in place.
    MemImages *mem;
    PatchedImage *image;
    std::vector<Bytes> records[4]; // made by the writer: lists, sets, indexes, features

    World() {
        Image img;
        Partition &p = img.partition();
        for (std::uint32_t i = 0; i < 3; ++i) {
            SmallMap m;
            m.name = "1000000" + std::to_string(i);
            m.key = 1000 + i;
            m.texts = {"NORTH"};
            add_small_map(p, m);
        }
        ProductMaps keyed{7, {"A", "B", "C"}, true, {1001, 1002}};
        ProductMaps keyless{8, {"D", "E", "F"}, false, {}};
        p.add("PRODUCT1.MPS",
              mps_file(
                  {{'X', Bytes(4, 1)}, {'L', product_maps(keyed)}, {'L', product_maps(keyless)}}));
        Mdr index;
        index.maps({1000, 1001, 1002});
        index.records(9, {1, 3, 12}, 3);
        index.records(7, {0, 0}, 5, 1u << 6);
        index.records(20, {0}, 4);
        p.add("PRODUCT1.MDR", index.build());
        image = new PatchedImage(img, {"PRODUCT1.MPS", "PRODUCT1.MDR"});
        in_place::fit(*image);
        const Identity id = container_identity(image->bytes(), image->layout());
        std::vector<ListedMap> maps(3);
        for (std::uint32_t i = 0; i < 3; ++i)
            maps[i].name = "1000000" + std::to_string(i), maps[i].key = 1000 + i;
        records[0].push_back(map_list_chunk(maps, image->layout(), id));
        records[1].push_back(map_set_chunk(maps, {true, false, true}, id));
        IndexEntry e;
        e.slot = 2;
        e.first_key = 1000;
        records[2].push_back(product_index_record({e}, id));
        records[3].push_back(feature_record(id));
        start_map_engine();
        mdb_init_glbl();
        mem = new MemImages;
    }
};

constexpr nvm_tag_id kTags[4] = {4122, 4123, 4362, 4412};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static World *world = new World;
    static FolderCleanup cleanup{world->device.folder()};
    if (size == 0)
        return 0;
    const std::uint8_t head = data[0];
    FuzzedDataProvider in(data + 1, size - 1);

    // Stored records: the writer's, changed in a few bytes or cut, or random ones.
    for (unsigned k = 0; k < 4; ++k) {
        if (!(head & (1u << k)))
            continue;
        Bytes b = world->records[k][0];
        if (in.ConsumeBool()) {
            b = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(1, 400));
            if (b.size() >= 16) // of this container, so that the start looks at it
                std::copy(world->records[k][0].begin() + (k == 0   ? 8
                                                          : k == 3 ? 0
                                                                   : 4),
                          world->records[k][0].begin() + (k == 0   ? 16
                                                          : k == 3 ? 8
                                                                   : 12),
                          b.begin() + (k == 0   ? 8
                                       : k == 3 ? 0
                                                : 4));
        } else {
            const unsigned changes = in.ConsumeIntegralInRange<unsigned>(0, 3);
            for (unsigned i = 0; i < changes; ++i)
                b[in.ConsumeIntegralInRange<std::size_t>(0, b.size() - 1)] =
                    in.ConsumeIntegral<std::uint8_t>();
            if (in.ConsumeBool())
                b.resize(in.ConsumeIntegralInRange<std::size_t>(1, b.size()));
        }
        if (!b.empty()) {
            nvm_chunk_ref ref = nullptr;
            nvm_write(kTags[k], b.data(), static_cast<std::uint32_t>(b.size()), &ref);
        }
    }

    // Patches of the product file and the index: offset, value; bit 7 of the offset's first byte
    // cuts the subfile there.
    PatchedImage &img = *world->image;
    const unsigned to_index = head >> 4;
    for (unsigned n = 0; in.remaining_bytes() >= 4; ++n) {
        const unsigned file = n < to_index ? 1 : 0;
        const std::uint8_t a = in.ConsumeIntegral<std::uint8_t>();
        const std::uint16_t b = in.ConsumeIntegral<std::uint16_t>();
        const std::uint8_t v = in.ConsumeIntegral<std::uint8_t>();
        const std::size_t at = (a & 0x7F) | std::size_t{b} << 7;
        if (a & 0x80)
            img.cut(file, static_cast<std::uint32_t>(at % (img.file_size(file) + 1)));
        else
            img.set(file, at, v);
    }
    in_place::mount(img);

    mdb_start();
    check(mdb_map_total() <= 3);
    for (mdb_map_id id = mdb_map_next(MDB_NO_MAP, 0x43); id != MDB_NO_MAP;
         id = mdb_map_next(id, 0x43)) {
        if (mdb_id_loc(id) == MDB_LOC_IDX) {
            check(mdb_idx_get(id) != nullptr);
            continue;
        }
        const mdb_map_rec *rec = mdb_map_get(id);
        check(rec != nullptr);
        const mdb_map_key key = mdb_rec_key(rec);
        check(key == 0 || mdb_map_id_of_key(key) != MDB_NO_MAP);
        mdb_map_enabled(id);
        mdb_map_prod_state(id);
    }
    std::uint8_t feat[MDB_FEAT_SIZE];
    mdb_bld_loc_feat(feat, sizeof feat);
    mdb_map_set_list(0x3FF, 0);

    nvm_clear_all();
    mdb_lst_clear();
    in_place::unmount();
    img.restore();
    return 0;
}
