// Fuzzing the stored user waypoints: chunks of tag 0x1042 of random sizes and contents, now and
// then made by the builder, loaded and then asked every question the store answers.
//
// A chunk of the wrong size, a slot of 1000 or more or a slot already taken is deleted at load;
// what stays is in name order and every text answered fits its field.

#include "NVM/nvm.h"
#include "UDB/udb.h"
#include "support/map_world.h"
#include "support/tagfile/tagfile.h"

#include "support/fuzz_check.h"
#include "support/fuzz_chunks.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <string>

namespace {

using namespace tessel::test;
constexpr auto check = tessel::test::fuzz_check;

struct World {
    Device device;
    World() {
        start_map_engine();
        udb_wpt_init();
    }
};

std::string random_record(FuzzedDataProvider &in) {
    if (in.ConsumeBool())
        return in.ConsumeRandomLengthString(100);
    tagfile::WaypointRecord w;
    w.lat = in.ConsumeIntegral<std::int32_t>();
    w.lon = in.ConsumeIntegral<std::int32_t>();
    w.symbol = in.ConsumeIntegral<std::uint8_t>();
    w.altitude = in.ConsumeIntegralInRange<std::uint32_t>(0, 0x1FFFF);
    w.slot = in.ConsumeIntegralInRange<std::uint16_t>(0, 1023);
    w.name = in.ConsumeRandomLengthString(30);
    w.comment = in.ConsumeRandomLengthString(60);
    return tagfile::waypoint_record(w);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static World *world = new World;
    static FolderCleanup cleanup{world->device.folder()};
    FuzzedDataProvider in(data, size);
    nvm_clear_all();
    write_random_chunks(in, UDB_WPT_TAG, 40, random_record);
    udb_wpt_load();

    nvm_chunk_ref ref = nullptr;
    unsigned kept = 0;
    for (std::uint32_t s = nvm_get(UDB_WPT_TAG, &ref); s != NVM_NONE && ref != nullptr;
         s = nvm_get(UDB_WPT_TAG, &ref), ++kept)
        check(s == 87);
    check(kept == udb_wpt_count());
    for (std::uint16_t i = 0; i < udb_wpt_count(); ++i) {
        const std::uint16_t slot = udb_wpt_by_order(i);
        check(slot < UDB_WPT_MAX);
        udb_wpt_rec w{};
        check(udb_wpt_get(18, slot, &w) == UDB_OK);
        check(std::memchr(w.name, '\0', sizeof w.name) != nullptr);
        check(std::memchr(w.comment, '\0', sizeof w.comment) != nullptr);
        check(w.symbol < 88);
        std::uint16_t pos = 0xFFFF;
        const std::string prefix(w.name, std::strlen(w.name) > 3 ? 3 : std::strlen(w.name));
        check(udb_wpt_next_name(UDB_NAME_PREFIX, prefix.c_str(), &pos) == UDB_OK);
        check(pos <= i);
    }
    // The store goes on working: a change and a merge of what the input names.
    udb_wpt_rec w{};
    const std::string name = in.ConsumeRandomLengthString(30);
    std::strncpy(w.name, name.c_str(), sizeof w.name - 1);
    std::uint16_t slot = 0xFFFF;
    const std::uint8_t rc = udb_wpt_add(in.ConsumeBool() ? 1 : 0, &w, &slot);
    check(rc != UDB_OK || slot < UDB_WPT_MAX);
    std::uint16_t idx[16];
    udb_nrst_dist dist{};
    const utl_pos_sc at{in.ConsumeIntegral<std::int32_t>(), in.ConsumeIntegral<std::int32_t>()};
    udb_nrst_wpts(&at, in.ConsumeFloatingPoint<float>(), idx, &dist, nullptr);
    check(idx[0] <= 15);
    return 0;
}
