// The builder's product for the benchmarks of name searches: 200 000 distinct street names (the
// measurement names, each with a number behind it), dealt to three indexes in turn, each index
// over one map whose labels hold its names, sorted by ICU's sort keys as the index's sort table
// orders them. Slot 2 holds it, its indexes listed as the slot's product indexes (one family), so
// that the finds take them as one map set.
#pragma once

#include "FIL/fil.h"
#include "MDB/mdb.h"
#include "mapimg/lbl.h"
#include "mapimg/mapimg.h"
#include "mapimg/maplist.h"
#include "mapimg/product.h"
#include "mapimg/srt.h"
#include "mapimg/srt_icu.h"
#include "mapimg/subhdr.h"
#include "mapimg/tre.h"
#include "support/device/device.h"
#include "support/mapimg/place.h"
#include "support/names/street_names.h"

#include <benchmark/benchmark.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tessel::test {

// ICU's root collator, as the names' keys and the built product's sort table use it.
inline std::unique_ptr<icu::Collator> root_collator() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status))
        std::abort();
    return c;
}

// The ICU sort key of a code page 1252 text, without its closing 0.
inline std::string icu_sort_key(const icu::Collator &coll, const std::string &cp1252) {
    const std::u16string u = mapimg::cp1252_to_utf16(cp1252);
    const icu::UnicodeString s(u.data(), static_cast<std::int32_t>(u.size()));
    std::string out(256, '\0');
    auto *b = reinterpret_cast<std::uint8_t *>(out.data());
    std::int32_t len = coll.getSortKey(s, b, static_cast<std::int32_t>(out.size()));
    if (len > static_cast<std::int32_t>(out.size())) {
        out.resize(static_cast<std::size_t>(len));
        len = coll.getSortKey(s, reinterpret_cast<std::uint8_t *>(out.data()), len);
    }
    out.resize(static_cast<std::size_t>(len > 0 ? len - 1 : 0));
    return out;
}

struct BuiltProduct {
    static constexpr unsigned kIndexes = 3;
    static constexpr std::size_t kStreets = 200000;
    // The first product index's map id; the others follow.
    static constexpr mdb_map_id kFirstIndex = 0x8000;

    mapimg::Bytes image, list, set, indexes;
    // Each index's {sort key, name}, in its order.
    std::vector<std::vector<std::pair<std::string, std::string>>> per =
        std::vector<std::vector<std::pair<std::string, std::string>>>(kIndexes);

    // Builds it into slot 2 of the device and lists it; the map engine is started.
    explicit BuiltProduct(const Device &device) {
        using namespace mapimg;
        const std::vector<std::string> base = street_names(false);
        const auto coll = root_collator();
        for (std::size_t i = 0; i < kStreets; ++i) {
            std::string name = base[i % base.size()] + " " + std::to_string(100 + i / base.size());
            std::string key = icu_sort_key(*coll, name);
            per[i % kIndexes].emplace_back(std::move(key), std::move(name));
        }
        const SortOrder order = icu_sort_order("", 7);
        Srt srt;
        srt.orders.push_back(order);
        Image img;
        auto &part = img.partition();
        std::vector<ListedMap> listed;
        for (unsigned p = 0; p < kIndexes; ++p) {
            std::sort(per[p].begin(), per[p].end());
            Lbl lbl;
            std::vector<MdrStreet> streets;
            streets.reserve(per[p].size());
            for (const auto &[key, name] : per[p]) {
                MdrStreet st;
                st.label = lbl.labels.add(name);
                streets.push_back(st);
            }
            const std::string map = "3333333" + std::to_string(p);
            part.add(map + ".TRE", Tre{}.build());
            part.add(map + ".RGN", rgn_header().build());
            part.add(map + ".LBL", lbl.build());
            ListedMap l;
            l.name = map;
            l.key = 0x300 + p;
            listed.push_back(l);
            Mdr index;
            index.sort_id = order.sort_id;
            index.sort_value = order.second_id;
            index.maps({l.key});
            index.streets(streets);
            part.add("BUILT" + std::to_string(p) + ".MDR", index.build());
        }
        part.add("BUILT.SRT", srt.build());
        Layout layout;
        image = img.build(&layout);
        put_in_store(device, Kind::Supplementary, image);
        fil_open_image(2, true);
        list = map_list_record(listed, layout);
        set = map_set_record(listed, std::vector<bool>(listed.size(), true));
        mdb_lst_link(2, list.data(), list.size(), set.data(), set.size());
        const auto &first = layout.parts.at(0);
        auto position = [&](const std::string &name) {
            return static_cast<std::uint16_t>(first.entry_sector(name) - first.first_sector);
        };
        std::vector<IndexEntry> entries;
        for (unsigned p = 0; p < kIndexes; ++p) {
            IndexEntry e;
            e.slot = 2;
            e.mdr = position("BUILT" + std::to_string(p) + ".MDR");
            e.srt = position("BUILT.SRT");
            e.first_key = listed[p].key;
            e.flags = 0x4; // streets
            entries.push_back(e);
        }
        indexes = product_index_record(entries, container_identity(image, layout));
        if (!mdb_lst_idx_set(2, indexes.data(), indexes.size()))
            std::abort();
    }
};

// A benchmark program's main: "--product=built" sets *built and runs the benchmarks over the
// built product instead of the compiled one.
inline int run_benchmarks(int argc, char **argv, bool *built) {
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--product=built") == 0)
            *built = true;
        else
            args.push_back(argv[i]);
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace tessel::test
