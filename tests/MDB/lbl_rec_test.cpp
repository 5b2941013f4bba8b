// Records of the label subfile: countries and regions, exit roads, point property records over
// combinations of their fields (and damaged ones), and the label subfiles of a product's maps kept
// in slots.

#include "MDB/lbl_fixture.h"
#include "MDB/mdb_mdr.h"
#include "mapimg/product.h"

#include <string>

namespace {

using namespace mdb_test;

// Builds label subfiles with known records, opens them and checks each field the readers return,
// along with the status for records that are absent or damaged. Status 0 means read, 3 that there
// is no such record and 1 that the data is broken or can't be reached. Properties writes records
// through the builder or as raw bytes and reads them by way of a hand-made point that carries just
// the reference. ProductLabels instead goes through a product's index, where slots hold label
// subfiles between an open and the next. kRecNone is the value of a number the record lacks, and
// as a reference it stands for no record.
constexpr std::uint32_t kRecNone = 0xFFFFFFFF;

class LabelRecords : public LblTest {
protected:
    // Makes the point directly, with no region object behind it. The type matters to the reader:
    // 22 keeps the street field raw and 29 yields kind 3, whereas the default 0x2C gives an
    // ordinary address.
    mdb_rgn_obj point(std::uint32_t prop, std::uint16_t type = 0x2C) const {
        mdb_rgn_obj p{};
        p.prop = prop;
        p.type = type;
        p.label = MDB_LBL_NONE;
        return p;
    }
};

// A word with bit 0x4000 names a country by its number from 1; without it, the word is a region
// number from 1, and the region's record leads to the country. Word 2 is region 2, {2, by}, so the
// answer is BAVARIA in country 2, GERMANY. Word 0 means neither and still succeeds.
TEST_F(LabelRecords, CountriesAndRegions) {
    Lbl lbl;
    const std::uint32_t fr = lbl.labels.add("FRANCE"), de = lbl.labels.add("GERMANY");
    const std::uint32_t al = lbl.labels.add("ALSACE"), by = lbl.labels.add("BAVARIA");
    lbl.countries = {fr, de};
    // Each pair is a country number, from 1, and a label. The 0 in the last one means no country,
    // so word 3 gives a region alone.
    lbl.regions = {{1, al}, {2, by}, {0, al}};
    open(lbl);
    struct Case {
        std::uint16_t word;
        int status;
        mdb_lbl_ref country, region;
    } cases[] = {
        {0, 0, 0, 0},
        {0x4000 | 2, 0, de, 0},
        {1, 0, fr, al},
        {2, 0, de, by},
        {3, 0, 0, al},                      // a region without a country
        {4, 3, MDB_LBL_NONE, MDB_LBL_NONE}, // past the regions
        {0x4000 | 3, 3, MDB_LBL_NONE, MDB_LBL_NONE},
    };
    for (const Case &c : cases) {
        // Preset to 1, a value no case expects, so that both the zeros and MDB_LBL_NONE must have
        // been written by the call.
        mdb_lbl_ref country = 1, region = 1;
        EXPECT_EQ(mdb_lbl_city_region(ctx_.get(), c.word, &country, &region), c.status) << c.word;
        EXPECT_EQ(country, c.country) << c.word;
        EXPECT_EQ(region, c.region) << c.word;
    }
}

TEST_F(LabelRecords, ExitRoadsAndTheirRanges) {
    Lbl lbl;
    const std::uint32_t a = lbl.labels.add("I-80"), b = lbl.labels.add("US 30");
    // Each pair is a label and the number of its first list entry. An exit road's count is the
    // distance to the next one's first entry: 4 - 1 = 3 for the first road, 4 - 4 = 0 for the
    // second.
    lbl.exits = {{a, 1}, {b, 4}, {a, 4}};
    lbl.exit_rec = 8; // the next record lies a record size further on
    // The last road has no successor, so the list's size closes its range: entries 4 to 9, which
    // is 6.
    lbl.exit_list_count = 9;
    open(lbl);
    struct Case {
        std::int32_t number;
        int status;
        mdb_lbl_ref label;
        std::uint32_t first;
        std::int16_t count;
    } cases[] = {
        {1, 0, a, 1, 3},
        {2, 0, b, 4, 0},
        {3, 0, a, 4, 6}, // the last one runs to the list's end
        {0, 3, MDB_LBL_NONE, 0xFFFFFFFF, 0},
        {4, 3, MDB_LBL_NONE, 0xFFFFFFFF, 0},
    };
    for (const Case &c : cases) {
        // The number is the input and the rest are results. Cases that fail expect exactly the
        // values set here.
        mdb_exit_road r{c.number, MDB_LBL_NONE, 0xFFFFFFFF, 0};
        EXPECT_EQ(mdb_lbl_exit_road_read(ctx_.get(), &r), c.status) << c.number;
        EXPECT_EQ(r.label, c.label) << c.number;
        EXPECT_EQ(r.first, c.first) << c.number;
        EXPECT_EQ(r.count, c.count) << c.number;
    }
}

// A map whose property records may carry every field, with counts that make city numbers two
// bytes, postal codes and first exit numbers one byte and second exit numbers three.
class Properties : public LabelRecords {
protected:
    void SetUp() override {
        LabelRecords::SetUp();
        // Declares all nine fields, one bit each: bit 0 is the house number, 1 the street, 2 the
        // city, 3 the postal code, and 6 and 7 are fields 6 and 7. A record's own mask uses the
        // same bits.
        lbl_.prop_flags = 0x1FF;
        // References count units of two bytes, so a record has to start at an even offset.
        lbl_.prop_shift = 1;
        main_ = lbl_.labels.add("MAIN ST");
        cafe_ = lbl_.labels.add("CAFE");
        b12_ = lbl_.labels.add("12B");
        // 300 is more than one byte can number, which is what makes city numbers two bytes wide.
        lbl_.cities.assign(300, {0, 0});
        lbl_.index = {cafe_, main_, b12_};
        lbl_.exits = {{main_, 1}};
        // Above 65535, so that a second exit number takes three bytes.
        lbl_.exit2_count = 70000;
    }
    // Every declared field present, one after another.
    PropRecord full() const {
        PropRecord r;
        r.label = cafe_;
        // Digits are given either as a string to be packed or, with an empty string, as a
        // reference to a label holding the text.
        r.house = Digits{"1131", {}};
        r.street = main_;
        r.city = 299;
        r.zip = 3;
        r.phone = Digits{"5550100", {}};
        // 69999 doesn't fit in 16 bits, so a reader that took two of its three bytes would return
        // a wrong number.
        r.exit = PropRecord::Exit{b12_, true, 1, 69999};
        // Code 4 and a run of five bytes. The value comes from the last three, low byte first:
        // 0x56, 0x34, 0x12 read as 0x123456.
        r.f6 = PropRecord::Field6{4, {9, 8, 0x56, 0x34, 0x12}, 0};
        r.f7 = PropRecord::Field7{0x7F, 0x111111, 0x222222, 0x33333333, 0x44, 0x55, 2};
        PropRecord::Field8 f8;
        f8.wide = true;
        // Each entry has two 24-bit values and a label. Bit 23 of the second value is a flag, and
        // the top two bits of the label field are a code: 0xC00000 has code 3 and so refers to no
        // label.
        f8.entries = {{0x010203, 0x800001, main_}, {0x040506, 0x000002, 0xC00000}};
        r.f8 = f8;
        return r;
    }
    Lbl lbl_;
    std::uint32_t main_ = 0, cafe_ = 0, b12_ = 0;
};

TEST_F(Properties, EveryFieldOfAFullRecord) {
    const std::uint32_t ref = lbl_.add_property(full());
    open(lbl_);
    mdb_poi_props p{};
    const mdb_rgn_obj pt = point(ref);
    ASSERT_EQ(mdb_poi_props_read(ctx_.get(), &pt, &p), 0);
    EXPECT_EQ(p.label, cafe_);
    // The address is put together from the house number, a space and the street's label text;
    // number_len and street_len measure the two parts, here 4 and 7.
    EXPECT_STREQ(p.address, "1131 MAIN ST");
    EXPECT_EQ(p.number_len, 4);
    EXPECT_EQ(p.street_len, 7);
    EXPECT_EQ(p.street, main_);
    EXPECT_EQ(p.city, 299u);
    EXPECT_EQ(p.zip, 3u);
    // The house number and the phone number share this buffer. The phone wins when both are
    // present; in a record without one the house number remains, as the address cases show.
    EXPECT_STREQ(p.digits, "5550100") << "the phone number after a read";
    EXPECT_EQ(p.exit_label, b12_);
    EXPECT_EQ(p.exit_flag, 1);
    EXPECT_EQ(p.exit1, 1u);
    EXPECT_EQ(p.exit2, 69999u);
    EXPECT_EQ(p.f6_len, 5);
    EXPECT_EQ(p.f6_code, 4u);
    EXPECT_EQ(p.f6_value, 0x123456u);
    EXPECT_EQ(p.f7_a, 0x111111u);
    EXPECT_EQ(p.f7_b, 0x222222u);
    EXPECT_EQ(p.f7_c, 0x33333333u);
    EXPECT_EQ(p.f7_d, 0x44);
    EXPECT_EQ(p.f7_e, 0x55);
    EXPECT_EQ(p.kind, 0);
    // The position belongs to the caller: the first call sets it and each later call moves it on,
    // so the same variable must go through the whole walk.
    std::uint32_t at = 0;
    mdb_prop_entry e{};
    ASSERT_EQ(mdb_ext_attr_first(ctx_.get(), &p, &at, &e), 0);
    // Both values are returned shifted up by 8 bits: 0x010203 becomes 0x01020300. The second loses
    // bit 23 first, so 0x800001 becomes 0x00000100.
    EXPECT_EQ(e.a, 0x01020300u);
    EXPECT_EQ(e.b, 0x00000100u);
    // The flag is inverted: 0 when bit 23 is set, 1 when it is clear.
    EXPECT_EQ(e.flag, 0) << "bit 23 of the second value set";
    EXPECT_EQ(e.label, main_);
    ASSERT_EQ(mdb_ext_attr_next(ctx_.get(), &p, &at, &e), 0);
    EXPECT_EQ(e.b, 0x00000200u);
    EXPECT_EQ(e.flag, 1);
    EXPECT_EQ(e.label, MDB_LBL_NONE) << "code 3: no label";
    // Two entries were stored, so the third step reports the end with status 3.
    EXPECT_EQ(mdb_ext_attr_next(ctx_.get(), &p, &at, &e), 3);
}

TEST_F(Properties, FieldCombinationsAndAddresses) {
    struct Case {
        const char *what;
        PropRecord rec;
        std::uint16_t type;
        std::string address, digits;
        std::uint32_t city, street;
        // Lengths within the finished address, not the stored digits: "12--4" is shown as "12-4"
        // and counts 4, and "APT 5" counts 5.
        std::uint8_t number_len, unit_len;
    };
    // Makes a record whose presence mask is given outright; fill then supplies the values of the
    // fields the mask announces.
    auto with = [](std::uint32_t mask, auto fill) {
        PropRecord r;
        r.mask = mask;
        fill(r);
        return r;
    };
    std::vector<Case> cases = {
        {"nothing present", with(0, [](PropRecord &) {}), 0x2C, "", "", kRecNone, kRecNone, 0, 0},
        {"a unit after the house number",
         with(0x03,
              [&](PropRecord &r) {
                  // A single dash starts a unit. The digit after it selects the word and the rest
                  // is the unit's number: in "12-15" the 1 gives APT and the 5 stays.
                  r.house = Digits{"12-15", {}}, r.street = main_;
              }),
         0x2C, "12 MAIN ST APT 5", "12-15", kRecNone, main_, 2, 5},
        {"a doubled dash is a dash",
         with(0x03,
              [&](PropRecord &r) {
                  r.house = Digits{"12--4", {}}, r.street = main_;
              }),
         0x2C, "12-4 MAIN ST", "12--4", kRecNone, main_, 4, 0},
        {"an unknown unit",
         with(0x03,
              [&](PropRecord &r) {
                  // 9 has no word of its own, so "#" takes its place before the 5.
                  r.house = Digits{"5-95", {}}, r.street = main_;
              }),
         0x2C, "5 MAIN ST # 5", "5-95", kRecNone, main_, 1, 3},
        {"trailing dashes dropped",
         with(0x01,
              [](PropRecord &r) {
                  // The dashes vanish from the digits as well, unlike the doubled dash inside
                  // "12--4", which stays there.
                  r.house = Digits{"11--", {}};
              }),
         0x2C, "11", "11", kRecNone, kRecNone, 2, 0},
        {"a house number that is a label",
         with(0x01,
              [&](PropRecord &r) {
                  r.house = Digits{"", b12_};
              }),
         0x2C, "12B", "12B", kRecNone, kRecNone, 3, 0},
        {"city only", with(0x04, [](PropRecord &r) { r.city = 7; }), 0x2C, "", "", 7, kRecNone, 0,
         0},
        {"a navaid keeps its raw street field",
         with(0x02, [](PropRecord &r) { r.street = 0x412345; }), 22, "", "", kRecNone, 0x412345, 0,
         0},
    };
    std::vector<std::uint32_t> refs;
    for (const Case &c : cases)
        refs.push_back(lbl_.add_property(c.rec));
    // Every record must be added before this, since the subfile is built once; refs runs parallel
    // to cases.
    open(lbl_);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        mdb_poi_props p{};
        const mdb_rgn_obj pt = point(refs[i], c.type);
        ASSERT_EQ(mdb_poi_props_read(ctx_.get(), &pt, &p), 0) << c.what;
        EXPECT_EQ(p.address, c.address) << c.what;
        EXPECT_EQ(p.digits, c.digits) << c.what;
        EXPECT_EQ(p.city, c.city) << c.what;
        EXPECT_EQ(p.street, c.street) << c.what;
        EXPECT_EQ(p.number_len, c.number_len) << c.what;
        EXPECT_EQ(p.unit_len, c.unit_len) << c.what;
    }
}

TEST_F(Properties, WithoutAMaskEveryDeclaredFieldIsThere) {
    // Fewer declared fields than in SetUp. The record sets no mask of its own, so the reader has
    // to take both fields as present.
    lbl_.prop_flags = 0x0C; // cities and postal codes
    PropRecord r;
    r.label = cafe_;
    r.city = 0x123;
    r.zip = 2;
    const std::uint32_t ref = lbl_.add_property(r);
    open(lbl_);
    mdb_poi_props p{};
    const mdb_rgn_obj pt = point(ref, 29);
    ASSERT_EQ(mdb_poi_props_read(ctx_.get(), &pt, &p), 0);
    EXPECT_EQ(p.city, 0x123u);
    EXPECT_EQ(p.zip, 2u);
    EXPECT_EQ(p.kind, 3);
    EXPECT_EQ(p.f6_value, kRecNone) << "tide stations' field-6 value stays unset";
}

TEST_F(Properties, DigitsThatAreALabelReference) {
    // 0x01 0x34 0x12: the reference 0x011234, the first byte its high part.
    const Bytes pad(0x11234 - lbl_.labels.bytes().size(), 0);
    // Padding pushes the next label to exactly 0x11234. A reference above 0xFFFF is needed for its
    // high byte to be other than zero.
    lbl_.labels.add_raw(pad);
    ASSERT_EQ(lbl_.labels.add("9A"), 0x11234u);
    lbl_.prop_flags = 0x01;
    const std::uint32_t ref = lbl_.add_property([] {
        PropRecord r;
        r.house = Digits{"", 0x11234};
        return r;
    }());
    open(lbl_);
    mdb_poi_props p{};
    const mdb_rgn_obj pt = point(ref);
    ASSERT_EQ(mdb_poi_props_read(ctx_.get(), &pt, &p), 0);
    EXPECT_STREQ(p.digits, "9A");
}

TEST_F(Properties, DamagedAndMissingRecords) {
    auto raw = [&](Bytes b) {
        // Rounds the section up to an even length, because a reference is the offset halved: after
        // 7 bytes the record starts at 8 and its reference is 4.
        lbl_.props.resize((lbl_.props.size() + 1) & ~std::size_t{1}, 0);
        const auto ref = static_cast<std::uint32_t>(lbl_.props.size() >> 1);
        lbl_.props.insert(lbl_.props.end(), b.begin(), b.end());
        return ref;
    };
    // A presence mask of six 7-bit groups.
    const std::uint32_t mask6 = raw({1, 0, 0x80, 1, 1, 1, 1, 1, 0x81});
    // A field-6 run of five bytes.
    PropRecord f6;
    f6.mask = 1u << 6;
    f6.f6 = PropRecord::Field6{1, {7}, 5};
    const std::uint32_t run5 = lbl_.add_property(f6);
    // Field 7 (mask bit 7, the second group's first) whose length of 1 leaves no room for the
    // 3-byte value its flag 0x01 announces.
    const std::uint32_t f7 = raw({1, 0, 0x80, 0x00, 0x81, 0x03, 0x01, 0, 0, 0, 0});
    // A record cut by the end of the section: packed digits that never end.
    const std::uint32_t cut = raw({1, 0, 0x80, 0x01, 0x80, 0x8C, 0x0C});
    open(lbl_);
    struct Case {
        const char *what;
        // 0x100000 is doubled to a byte offset far behind the few records here.
        std::uint32_t prop;
        int status;
    } cases[] = {
        {"a mask over five bytes", mask6, 1}, {"a field-6 run over four bytes", run5, 1},
        {"field 7 past its length", f7, 1},   {"digits running off the section", cut, 1},
        {"no property record", kRecNone, 3},  {"past the section", 0x100000, 3},
    };
    for (const Case &c : cases) {
        mdb_poi_props p{};
        const mdb_rgn_obj pt = point(c.prop);
        EXPECT_EQ(mdb_poi_props_read(ctx_.get(), &pt, &p), c.status) << c.what;
    }
}

// Two maps of a product whose labels a search opens through slots.
class ProductLabels : public LblTest {
protected:
    void SetUp() override {
        LblTest::SetUp();
        std::vector<MapFiles> maps;
        for (const char *name : {"EAST ST", "WEST ST"}) {
            Lbl lbl;
            lbl.labels.add(name);
            MapFiles f(maps.empty() ? "11111111" : "22222222");
            f.key = maps.empty() ? 0x111 : 0x222;
            f.lbl = lbl.build();
            maps.push_back(f);
        }
        Mdr index;
        // Listed in the reverse of the loading order, yet the tests expect number 1 to open the
        // map with key 0x111, so a map's number isn't its place in this list.
        index.maps({0x222, 0x111});
        extra_ = {{"PRODUCT1.MDR", index.build()}};
        load(maps);
        index_ = std::make_unique<mdb_mdr_ctx>();
        ASSERT_EQ(mdb_mdr_open(index_.get(), "2:PRODUCT1", nullptr, MDB_NO_MAP), 0);
    }
    void TearDown() override {
        // The tests close the index themselves before they check for leaked handles, so this call
        // has to cope with one that is already closed.
        mdb_mdr_close(index_.get());
        LblTest::TearDown();
    }
    std::unique_ptr<mdb_mdr_ctx> index_;
    // Reads through ctx_, so the text tells which map's label subfile is attached to the context
    // at that moment.
    std::string first_label() { return text(1); }
};

TEST_F(ProductLabels, SlotsKeepTheLabelSubfilesOpen) {
    // A single slot for two maps forces the second open to give up the first map's subfile.
    mdb_lbl_slot slots[1] = {};
    mdb_lbl_find find{ctx_.get(), index_.get(), 3, slots, 1, false};
    ASSERT_EQ(mdb_mdr_map_lbl_open(&find, 1, false), 0);
    EXPECT_EQ(first_label(), "EAST ST");
    mdb_mdr_map_lbl_close(&find);
    ASSERT_EQ(mdb_mdr_map_lbl_open(&find, 2, false), 0) << "the last slot is reused";
    EXPECT_EQ(first_label(), "WEST ST");
    mdb_mdr_map_lbl_close(&find);
    EXPECT_EQ(mdb_mdr_map_lbl_open(&find, 3, false), 1) << "no such map in the product";
    // The whole map, when asked for.
    ASSERT_EQ(mdb_mdr_map_lbl_open(&find, 1, true), 0);
    EXPECT_NE(ctx_->key, 0u);
    EXPECT_EQ(first_label(), "EAST ST");
    mdb_mdr_map_lbl_close(&find);
    EXPECT_EQ(ctx_->key, 0u);
    // Closing a map's labels doesn't empty the slots. They and the index have to be closed as well
    // before the handles are checked.
    mdb_mdr_slots_close(&find);
    mdb_mdr_close(index_.get());
    EXPECT_TRUE(no_handle_leaked());
}

TEST_F(ProductLabels, FirstMapsOpenedTogether) {
    mdb_lbl_slot slots[2] = {};
    mdb_lbl_find find{ctx_.get(), index_.get(), 10, slots, 2, false};
    ASSERT_EQ(mdb_mdr_maps_lbl_open(&find), 0);
    EXPECT_EQ(slots[0].number, 1u);
    EXPECT_EQ(slots[1].number, 2u);
    ASSERT_EQ(mdb_mdr_map_lbl_open(&find, 2, false), 0);
    EXPECT_EQ(first_label(), "WEST ST");
    // Map 2 hasn't been closed here: opening another map must switch the context to that map's
    // labels by itself.
    ASSERT_EQ(mdb_mdr_map_lbl_open(&find, 1, false), 0);
    EXPECT_EQ(first_label(), "EAST ST");
    mdb_mdr_map_lbl_close(&find);
    mdb_mdr_slots_close(&find);
    mdb_mdr_close(index_.get());
    EXPECT_TRUE(no_handle_leaked());
    // Without slots, and without a context.
    mdb_lbl_find none{ctx_.get(), index_.get(), 10, nullptr, 0, false};
    // The index is closed by now, so this result comes from the lack of slots alone.
    EXPECT_EQ(mdb_mdr_map_lbl_open(&none, 1, false), 3);
    // The slots are still missing, yet the status changes from 3 to 1: the lack of a context takes
    // precedence.
    none.ctx = nullptr;
    EXPECT_EQ(mdb_mdr_map_lbl_open(&none, 1, false), 1);
}

} // namespace
