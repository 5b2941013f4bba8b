// Fuzz target: whatever bytes stand in record 257, the recently-found list loads what it can
// (or nothing), reads no name past its field, shows its rows through the searcher, and an added
// place leaves a well-formed record of at most forty places.

#include "CDP/CDP_RecentlyFoundDatabase.h"
#include "CDP/CDP_Searcher.h"
#include "MDB/mdb.h"
#include "NVM/nvm.h"
#include "NVM/nvm_int.h"
#include "TXT/txt.h"
#include "UDB/udb.h"
#include "support/device/device.h"
#include "support/engine/engine.h"
#include "support/fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

using tessel::test::fuzz_check;

namespace {

// Drops the record's chunks, the deleted ones too (the store keeps those until the file is
// saved). A run that ends holding the memory it began with lets the fuzzer skip its leak scan of
// the whole heap after the run, which cost far more than the run itself.
void drop() {
    nvm_lock lock;
    nvm_set_chunks(lock.store(), CDP_RecentlyFoundDatabase::kRecord, {});
}

void put(const std::uint8_t *data, std::size_t size) {
    if (size > 0)
        nvm_write(CDP_RecentlyFoundDatabase::kRecord, data, static_cast<std::uint32_t>(size),
                  nullptr);
}

std::string stored() {
    nvm_chunk_ref ref = nullptr;
    const std::uint32_t size = nvm_get(CDP_RecentlyFoundDatabase::kRecord, &ref);
    if (size == NVM_NONE || !ref)
        return {};
    return std::string(static_cast<const char *>(ref), size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static tessel::test::Device *device = new tessel::test::Device;
    static tessel::test::EngineStart *engine = [] {
        auto *e = new tessel::test::EngineStart;
        txt_init();
        udb_wpt_init();
        mdb_init_glbl();
        return e;
    }();
    (void)device;
    (void)engine;
    if (size > NVM_CHUNK_MAX)
        return 0;
    put(data, size);

    CDP_RecentlyFoundDatabase db;
    db.Reload();
    fuzz_check(db.GetCount() == 0 ||
               stored() == std::string(reinterpret_cast<const char *>(data), size));
    for (unsigned i = 0; i < db.GetCount(); ++i) {
        recent_found_entry e;
        fuzz_check(db.Get(i, &e));
        fuzz_check(e.name.size() <= 32);
    }
    {
        CDP_Searcher s;
        s.SearchRecentlyFound();
        fuzz_check(s.GetResultCount() == db.GetCount());
        for (std::uint32_t r = 0; r < s.GetResultCount(); ++r) {
            fuzz_check(std::strlen(s.GetRowText(r)) <= 150);
            s.GetResultSymbol(r);
        }
    }

    recent_found_entry added;
    mdb_obj_key_empty(&added.key);
    added.name = "FUZZ";
    db.Add(added);
    const std::string after = stored();
    fuzz_check(after.size() >= 8);
    const unsigned count =
        static_cast<unsigned char>(after[4]) | static_cast<unsigned char>(after[5]) << 8;
    fuzz_check(count >= 1 && count <= CDP_RecentlyFoundDatabase::kMaxEntries);
    fuzz_check(after.size() == 8 + 56u * count);
    fuzz_check(std::memcmp(after.data() + 8, "FUZZ", 5) == 0);
    drop();
    return 0;
}
