/*
 * Checks that the datum and the user datum's values survive in the non-volatile store, and that
 * damaged records are repaired on load. A test typically plants a record, calls geo_settings_load,
 * then looks at both the values in force and the bytes stored afterwards, since a repair has to
 * reach both. The later tests change the datum or position format through the setters and also
 * check which events are announced. The store must be initialised before any of this and stay open
 * until the settings have been reset.
 */
#include "GEO/geo.h"
#include "GEO/geo_internal.h"
#include "NVM/nvm.h"
#include "SYS/sys.h"
#include "VPM/vpm.h"

#include "support/device/device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "ce/files.h"

namespace {

// At file scope because the watch is a plain function with no context argument; SetUp empties it
// for each test.
std::vector<int> g_events;
void watch(vpm_evt_code code) {
    g_events.push_back(code);
}

class GeoSettings : public ::testing::Test {
protected:
    void SetUp() override {
        // Creation fails if the directory already exists, so this relies on each test getting its
        // own fresh device_.
        ASSERT_TRUE(CreateDirectoryW(u"\\Morvex", nullptr));
        nvm_init();
        g_events.clear();
        vpm_set_event_watch(watch);
    }
    void TearDown() override {
        vpm_set_event_watch(nullptr);
        nvm_clear_all();
        // With the store just emptied, loading puts the defaults back in force, so no datum leaks
        // into the next test. It has to happen before nvm_term.
        geo_settings_load();
        nvm_term();
    }

    static std::vector<std::uint8_t> stored() {
        std::vector<std::uint8_t> bytes(64);
        std::uint32_t n = nvm_read(GEO_SETTINGS_TAG, bytes.data(), 64, nullptr);
        // NVM_NONE is a marker, not a length; a missing record comes back as an empty vector.
        bytes.resize(n == NVM_NONE ? 0 : n);
        return bytes;
    }

    // Writes past the settings code, so a test can plant values the setters might not accept;
    // geo_settings_load then brings them into force.
    static void store(const geo_settings_rec &rec) {
        std::uint8_t bytes[GEO_SETTINGS_SIZE];
        geo_settings_encode(&rec, bytes);
        nvm_write(GEO_SETTINGS_TAG, bytes, sizeof bytes, nullptr);
    }

    tessel::test::Device device_;
};

TEST_F(GeoSettings, AMissingRecordIsWrittenWithTheDefaults) {
    geo_settings_load();
    EXPECT_EQ(geo_datum_get(), GEO_DATUM_WGS84);
    std::vector<std::uint8_t> r = stored();
    ASSERT_EQ(r.size(), GEO_SETTINGS_SIZE);
    // The datum byte follows the user values: one double and four floats, 8 + 4 x 4 = 24 bytes.
    EXPECT_EQ(r[24], GEO_DATUM_WGS84);
    for (std::size_t i = 0; i < 24; ++i) {
        EXPECT_EQ(r[i], 0) << i;
    }
}

TEST_F(GeoSettings, TheStoredDatumAndUserValuesAreInForce) {
    store({{1.5, -20.0f, 10.0f, 20.0f, 30.0f}, 65});
    geo_settings_load();
    EXPECT_EQ(geo_datum_get(), 65);
    geo_user_datum user{};
    geo_user_datum_get(&user);
    EXPECT_EQ(user.df, 1.5);
    EXPECT_EQ(user.da, -20.0f);
    EXPECT_EQ(user.dz, 30.0f);
    utl_pos_rad p{0.66, -1.65};
    utl_pos_rad q{};
    geo_wgs84_to_datum(&p, &q);
    // A moved longitude shows that the loaded datum drives the conversion, not just the getter.
    EXPECT_NE(q.lon, p.lon);
}

TEST_F(GeoSettings, AnUnknownDatumOrAShortRecordIsRepaired) {
    store({{1.5, -20.0f, 10.0f, 20.0f, 30.0f}, 200});
    geo_settings_load();
    EXPECT_EQ(geo_datum_get(), GEO_DATUM_WGS84);
    std::vector<std::uint8_t> r = stored();
    EXPECT_EQ(r[24], GEO_DATUM_WGS84); // written back
    geo_settings_rec back{};
    geo_settings_decode(r.data(), &back);
    EXPECT_EQ(back.user.dz, 30.0f); // the user datum is kept

    nvm_clear_all();
    const std::uint8_t shortrec[5] = {1, 2, 3, 4, 5};
    nvm_write(GEO_SETTINGS_TAG, shortrec, sizeof shortrec, nullptr);
    geo_settings_load();
    EXPECT_EQ(geo_datum_get(), GEO_DATUM_WGS84);
    EXPECT_EQ(stored().size(), GEO_SETTINGS_SIZE);
}

TEST_F(GeoSettings, AnUnusableUserDatumIsReplacedByTheDefault) {
    // One bad field discards the whole user datum: in the first record only dx is NaN, yet df
    // falls from 1.5 to 0 and dy from 20 to 0. 3.0e30 is finite, so a test for NaN and infinity
    // alone would let it through.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const geo_settings_rec bad[] = {{{1.5, -20.0f, nan, 20.0f, 30.0f}, 65},
                                    {{1.5, -20.0f, 10.0f, 3.0e30f, 30.0f}, 65},
                                    {{std::numeric_limits<double>::infinity(), 0, 0, 0, 0}, 65}};
    for (const auto &rec : bad) {
        nvm_clear_all();
        store(rec);
        geo_settings_load();
        EXPECT_EQ(geo_datum_get(), 65) << "the datum in force is kept";
        geo_user_datum user{};
        geo_user_datum_get(&user);
        EXPECT_EQ(user.dx, 0.0f);
        EXPECT_EQ(user.dy, 0.0f);
        EXPECT_EQ(user.df, 0.0);
        geo_settings_rec back{};
        geo_settings_decode(stored().data(), &back);
        EXPECT_EQ(back.user.dx, 0.0f) << "written back";
        EXPECT_EQ(back.datum, 65);
    }
}

TEST_F(GeoSettings, SettingTheDatumStoresIt) {
    geo_settings_load();
    geo_datum_set(79, GEO_FMT_DEG);
    EXPECT_EQ(geo_datum_get(), 79);
    EXPECT_EQ(stored()[24], 79);
    geo_settings_get(); // refreshed from the store: the same
    EXPECT_EQ(geo_datum_get(), 79);
    EXPECT_TRUE(g_events.empty());
}

TEST_F(GeoSettings, SettingAFormatStoresItsDatumAndAnnouncesIt) {
    geo_settings_load();
    geo_datum_set(79, GEO_FMT_DEG);
    geo_fmt_set(GEO_FMT_DMS);
    // Setting a format this way replaces datum 79 with WGS 84 and announces one event, whereas
    // geo_datum_set above announces none.
    EXPECT_EQ(geo_datum_get(), GEO_DATUM_WGS84);
    EXPECT_EQ(g_events, (std::vector<int>{40}));
}

TEST_F(GeoSettings, ChangingBetweenTheLatLonFormatsKeepsTheDatum) {
    geo_settings_load();
    geo_datum_set(79, GEO_FMT_DEG_MIN);
    // Unlike geo_fmt_set, this route between latitude/longitude formats leaves datum 79 alone and
    // announces nothing.
    sys_posfmt_set(GEO_FMT_DEG);
    EXPECT_EQ(sys_set_get().pos_fmt, GEO_FMT_DEG);
    EXPECT_EQ(geo_datum_get(), 79);
    EXPECT_TRUE(g_events.empty());
    // TearDown resets the datum settings but makes no call for the position format, so the test
    // sets it back here.
    sys_posfmt_set(GEO_FMT_DEG_MIN);
}

} // namespace
