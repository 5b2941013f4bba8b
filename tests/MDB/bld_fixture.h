// What the tests of the map database's life cycle and map-list builder share: containers of small
// maps placed in image slots, the events raised meanwhile, and the stored records of the list.
#pragma once

#include "FIL/fil_test_util.h"
#include "MDB/mdb.h"
#include "MDB/mdb_int.h"
#include "NVM/nvm.h"
#include "VPM/vpm.h"
#include "mapimg/maplist.h"
#include "mapimg/product.h"
#include "support/tagfile/tagfile.h"

#include "ce/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace bld_test {

using namespace tessel::mapimg;
namespace tagfile = tessel::test::tagfile;

// The events raised through the hub, in order.
inline std::mutex g_events_mutex;
inline std::vector<vpm_evt_code> g_events;
inline void (*g_on_event)(vpm_evt_code) = nullptr;

inline void record_event(vpm_evt_code code) {
    {
        std::lock_guard<std::mutex> lk(g_events_mutex);
        g_events.push_back(code);
    }
    if (g_on_event)
        g_on_event(code);
}

inline std::string map_name(unsigned i) {
    char b[9];
    std::snprintf(b, sizeof b, "%08u", 10000000u + i);
    return b;
}

// A container of n small maps with keys base, base + 1, ...
inline Image maps_image(unsigned n, std::uint32_t base = 1000, const std::string &desc = "MAPS") {
    Image img;
    Partition &p = img.partition();
    p.description = desc;
    for (unsigned i = 0; i < n; ++i) {
        SmallMap m;
        m.name = map_name(i);
        m.key = base + i;
        m.lat = static_cast<std::int32_t>(i) * 0x10000;
        add_small_map(p, m);
    }
    return img;
}

class BldTest : public fil_test::FilTest {
protected:
    void SetUp() override {
        FilTest::SetUp();
        CreateDirectoryW(u"\\Morvex", nullptr);
        {
            std::lock_guard<std::mutex> lk(g_events_mutex);
            g_events.clear();
        }
        g_on_event = nullptr;
        vpm_set_event_watch(record_event);
        mdb_init_glbl();
    }
    void TearDown() override {
        vpm_set_event_watch(nullptr);
        g_on_event = nullptr;
        mdb_ctx_release();
        mdb_lst_clear();
        FilTest::TearDown();
    }

    // Puts a built image where slot 1 (the store's base map), 2 (the store's supplementary maps)
    // or 4-7 (the storage cards "CARD1" to "CARD4") finds it, and opens the slot.
    Bytes place(unsigned slot, const Image &img, Layout *layout = nullptr) {
        Bytes b = img.build(layout);
        if (slot == 1 || slot == 2)
            put_in_store(device_, slot == 1 ? Kind::Base : Kind::Supplementary, b);
        else
            put_on_card(device_, "CARD" + std::to_string(slot - 3), Kind::Supplementary, b);
        fil_open_image(static_cast<fil_slot>(slot), true);
        return b;
    }

    static std::vector<vpm_evt_code> events() {
        std::lock_guard<std::mutex> lk(g_events_mutex);
        return g_events;
    }
    static bool raised(vpm_evt_code code) {
        const auto e = events();
        return std::find(e.begin(), e.end(), code) != e.end();
    }
    static void clear_events() {
        std::lock_guard<std::mutex> lk(g_events_mutex);
        g_events.clear();
    }

    // The stored chunks of a tag.
    static std::vector<Bytes> stored(nvm_tag_id tag) {
        std::vector<Bytes> out;
        nvm_chunk_ref ref = nullptr;
        for (std::uint32_t n = nvm_get(tag, &ref); n != NVM_NONE; n = nvm_get(tag, &ref)) {
            const auto *p = static_cast<const std::uint8_t *>(ref);
            out.emplace_back(p, p + n);
        }
        return out;
    }

    // The keys of the listed maps of a slot, in id order.
    static std::vector<std::uint32_t> keys(unsigned slot) {
        std::vector<std::uint32_t> k;
        for (unsigned i = 0;; ++i) {
            const mdb_map_rec *r = mdb_map_get(static_cast<mdb_map_id>(slot << 12 | i));
            if (!r)
                return k;
            k.push_back(mdb_rec_key(r));
        }
    }

    static mdb_obj_key map_key_of(mdb_map_id id) {
        mdb_obj_key k{};
        mdb_map_get_info(id, &k);
        return k;
    }
};

} // namespace bld_test
