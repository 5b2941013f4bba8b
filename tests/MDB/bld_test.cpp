// The map-list builder and the map database's start: containers read map by map, stored records
// taken as they are, damaged or stale records, product files, product indexes and trimming.

#include "bld_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

namespace {

using namespace bld_test;

// The directory checksum against crcmod, with its parameters first checked against CRC-32/BZIP2.
std::string crcmod(const std::string &init, const Bytes &data) {
    std::ostringstream hex;
    for (std::uint8_t b : data)
        hex << std::hex << (b >> 4) << (b & 15);
    const std::string in = testing::TempDir() + "crcmod.in",
                      out = testing::TempDir() + "crcmod.out";
    if (FILE *f = std::fopen(in.c_str(), "w")) {
        std::fputs(hex.str().c_str(), f);
        std::fclose(f);
    }
    // Debian's python3-crcmod (scripts/deps), with the system's interpreter.
    const std::string cmd = "/usr/bin/python3 -c \"import crcmod; f=crcmod.mkCrcFun(0x104C11DB7, "
                            "initCrc=" +
                            init +
                            ", rev=False, xorOut=0xFFFFFFFF); "
                            "print('%08X' % f(bytes.fromhex(open('" +
                            in + "').read())))\" > " + out;
    if (std::system(cmd.c_str()) != 0)
        return "";
    char line[16] = {};
    if (FILE *f = std::fopen(out.c_str(), "r")) {
        if (!std::fgets(line, sizeof line, f))
            line[0] = 0;
        std::fclose(f);
    }
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

std::string hex32(std::uint32_t v) {
    char b[9];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

TEST(Crc, AgainstCrcmod) {
    const Bytes check = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // CRC-32/BZIP2: the register starts at all ones.
    ASSERT_EQ(crcmod("0", check), "FC891918") << "crcmod (python3-crcmod) set up as CRC-32/BZIP2";
    EXPECT_EQ(~mdb_crc32(0xFFFFFFFF, check.data(), check.size()), 0xFC891918u);
    // The directory checksum starts at 0xFFFFFBFE (crcmod takes it XOR-ed with the final value).
    Image img = maps_image(3);
    img.partition().trailing_free = 2;
    Layout layout;
    const Bytes b = img.build(&layout);
    const Layout::Part &part = layout.parts[0];
    Bytes dir;
    for (std::uint32_t s = 0; s < part.dir_start + part.header_entries; ++s) {
        const std::size_t at = std::size_t{part.first_sector + s} * 512;
        dir.insert(dir.end(), b.begin() + static_cast<long>(at),
                   b.begin() + static_cast<long>(at + (s == 0 ? 512 : 32)));
    }
    const std::string want = crcmod("0x401", dir);
    EXPECT_EQ(hex32(~mdb_crc32(0xFFFFFBFE, dir.data(), dir.size())), want);
    EXPECT_EQ(hex32(container_identity(b, layout).crc), want) << "the writer's identity";
    // All-zero bytes: not the standard CRC-32 of them.
    const Bytes zeros(512, 0);
    EXPECT_NE(~mdb_crc32(0xFFFFFBFE, zeros.data(), zeros.size()),
              ~mdb_crc32(0xFFFFFFFF, zeros.data(), zeros.size()));
}

using Build = BldTest;

// Containers of several sizes in slot 2: chunks of 75 maps, the last one final, ids running on.
TEST_F(Build, ContainersOfSeveralSizes) {
    struct Case {
        unsigned maps, chunks;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{75, 1}, Case{76, 2}, Case{151, 3}}) {
        SCOPED_TRACE(c.maps);
        nvm_clear_all();
        mdb_lst_clear();
        Layout layout;
        const Bytes image = place(2, maps_image(c.maps), &layout);
        clear_events();
        mdb_start();
        mdb_bld_status st{};
        mdb_bld_status_get(&st);
        EXPECT_EQ(st.phase, 4);
        EXPECT_EQ(mdb_map_total(), c.maps);
        const auto k = keys(2);
        ASSERT_EQ(k.size(), c.maps);
        for (unsigned i = 0; i < c.maps; ++i)
            ASSERT_EQ(k[i], 1000 + i) << "map " << i;
        const auto lists = stored(tagfile::kMapListTag);
        ASSERT_EQ(lists.size(), c.chunks);
        const Identity id = container_identity(image, layout);
        for (unsigned i = 0; i < c.chunks; ++i) {
            EXPECT_EQ((lists[i][0] & 0x80) != 0, i + 1 == c.chunks) << "only the last is final";
            EXPECT_EQ(get_le(lists[i], 8, 4), id.crc);
            EXPECT_EQ(get_le(lists[i], 12, 4), id.total);
        }
        EXPECT_EQ(stored(tagfile::kMapSetTag).size(), c.chunks);
        // A container without maps keeps no feature record either.
        EXPECT_EQ(stored(tagfile::kFeatureTag).size(), c.chunks ? 1u : 0u);
        EXPECT_TRUE(raised(200));
        EXPECT_FALSE(raised(194));
        if (c.maps) {
            EXPECT_TRUE(mdb_map_enabled(0x2000));
            EXPECT_EQ(mdb_map_id_of_key(1000 + c.maps - 1),
                      static_cast<mdb_map_id>(0x2000 + c.maps - 1));
        }
    }
}

// Started again with unchanged containers, the list comes from the stored records: no map is
// opened (every TRE and RGN was overwritten), and a map switched off stays off.
TEST_F(Build, RestartTakesStoredRecords) {
    Layout layout;
    Bytes image = place(2, maps_image(80), &layout);
    mdb_start();
    ASSERT_EQ(mdb_map_total(), 80);
    const mdb_obj_key k = map_key_of(0x2005);
    EXPECT_EQ(mdb_map_set_enable(&k, 0), 0u);
    EXPECT_FALSE(mdb_map_enabled(0x2005));
    const Bytes rec = Bytes(mdb_map_get(0x2050 - 10), mdb_map_get(0x2050 - 10) + MDB_REC_SIZE);
    mdb_stop();
    fil_open_image(2, false);
    for (unsigned i = 0; i < 80; ++i)
        for (const char *ext : {".TRE", ".RGN"}) {
            const std::string name = map_name(i) + ext;
            const Layout::Part &part = layout.parts[0];
            const auto &placed = std::find_if(part.placed.begin(), part.placed.end(),
                                              [&](const auto &p) { return p.name == name; });
            ASSERT_NE(placed, part.placed.end());
            const std::size_t at = std::size_t{part.data_sector(name, 0)} * 512;
            std::fill(image.begin() + static_cast<long>(at),
                      image.begin() + static_cast<long>(at + 21), 0xEE);
        }
    put_in_store(device_, Kind::Supplementary, image);
    fil_open_image(2, true);
    mdb_init_glbl();
    clear_events();
    mdb_start();
    EXPECT_EQ(mdb_map_total(), 80);
    EXPECT_FALSE(raised(194));
    EXPECT_FALSE(mdb_map_enabled(0x2005));
    EXPECT_TRUE(mdb_map_enabled(0x2006));
    EXPECT_EQ(Bytes(mdb_map_get(0x2046), mdb_map_get(0x2046) + MDB_REC_SIZE), rec);
}

// Stored map sets of a one-map container around the least size that names a first map (12-byte
// header and one 4-byte entry), the map switched off in it. A set counting no map belongs to no
// chunk: it is deleted and a new one (the map on) takes its place, the list still taken from the
// store; one shorter than its count makes the container count as changed.
TEST_F(Build, StoredMapSetsAroundTheLeastSize) {
    enum Outcome { kNew, kKept, kReadAgain };
    struct Case {
        std::size_t size;
        std::uint16_t count;
        Outcome outcome;
    };
    constexpr std::uint16_t kMarker = 777; // the product id that only the stored list gives
    for (const Case c : {Case{12, 0, kNew}, Case{13, 0, kNew}, Case{15, 0, kNew}, Case{16, 0, kNew},
                         Case{15, 1, kReadAgain}, Case{16, 1, kKept}, Case{17, 1, kKept}}) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes counting " << c.count);
        nvm_clear_all();
        mdb_lst_clear();
        fil_open_image(2, false);
        Layout layout;
        const Bytes image = place(2, maps_image(1), &layout);
        const Identity id = container_identity(image, layout);
        std::vector<ListedMap> maps(1);
        maps[0].name = map_name(0);
        maps[0].key = 1000;
        maps[0].prod_id = kMarker;
        Bytes set = map_set_chunk(maps, {false}, id);
        put_le(set, 0, 2, c.count);
        set.resize(c.size);
        for (const auto &[tag, rec] :
             {std::pair{tagfile::kMapListTag, map_list_chunk(maps, layout, id)},
              std::pair{tagfile::kMapSetTag, set},
              std::pair{tagfile::kFeatureTag, feature_record(id)}}) {
            nvm_chunk_ref ref = nullptr;
            nvm_write(tag, rec.data(), static_cast<std::uint32_t>(rec.size()), &ref);
        }
        mdb_init_glbl();
        mdb_start();
        ASSERT_EQ(mdb_map_total(), 1);
        const mdb_map_rec *r = mdb_map_get(0x2000);
        EXPECT_EQ(get_le(Bytes(r, r + MDB_REC_SIZE), 70, 2), c.outcome == kReadAgain ? 0 : kMarker);
        EXPECT_EQ(mdb_map_enabled(0x2000), c.outcome != kKept);
        const auto sets = stored(tagfile::kMapSetTag);
        ASSERT_EQ(sets.size(), 1u);
        if (c.outcome == kKept)
            EXPECT_EQ(sets[0], set);
        else
            EXPECT_EQ(sets[0], map_set_chunk(maps, {true}, id));
    }
}

// A map added to a container changes its identity: its maps are read again, all switched on, and
// the records of the old identity stay until the stored lists grow large.
TEST_F(Build, ChangedContainerIsReadAgain) {
    place(2, maps_image(3));
    mdb_start();
    const mdb_obj_key k = map_key_of(0x2001);
    mdb_map_set_enable(&k, 0);
    fil_open_image(2, false);
    place(2, maps_image(4));
    mdb_start();
    EXPECT_EQ(mdb_map_total(), 4);
    for (mdb_map_id id : {0x2000, 0x2001, 0x2002, 0x2003})
        EXPECT_TRUE(mdb_map_enabled(id));
    EXPECT_EQ(stored(tagfile::kMapListTag).size(), 2u) << "the old identity is kept";
    EXPECT_EQ(stored(tagfile::kFeatureTag).size(), 2u);
}

// One image in the store and on a card: the lower slot lists it, the card's copy is left out (it
// would share the stored records), also when the list comes from the store.
TEST_F(Build, OneContainerInTwoSlotsIsListedOnce) {
    const Image img = maps_image(3);
    place(2, img);
    place(4, img);
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        mdb_init_glbl();
        clear_events();
        mdb_start();
        EXPECT_EQ(mdb_map_total(), 3);
        EXPECT_EQ(keys(2).size(), 3u);
        EXPECT_TRUE(keys(4).empty());
        EXPECT_FALSE(raised(194));
        EXPECT_EQ(stored(tagfile::kMapListTag).size(), 1u);
        EXPECT_EQ(stored(tagfile::kMapSetTag).size(), 1u);
    }
    EXPECT_NE(device_.read_file(u"\\Morvex\\ERRLOG.TXT").find("Maps of slot 4 are those of slot 2"),
              std::string::npos);
    // Switching a map of slot 2 off touches the one stored map set.
    const mdb_obj_key k = map_key_of(0x2001);
    EXPECT_EQ(mdb_map_set_enable(&k, 0), 0u);
    EXPECT_FALSE(mdb_map_enabled(0x2001));
    EXPECT_EQ(stored(tagfile::kMapSetTag).size(), 1u);
}

} // namespace
