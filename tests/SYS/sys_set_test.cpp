/*
 * Checks that the settings record is built from defaults, the stored tag and the platform's time
 * zone, and is written back byte for byte where it should be. A test usually seeds the store
 * through start_store, loads with sys_set_init or sys_set_defaults, then compares the settings in
 * memory with the bytes in the store or in the main tag file. The store must be running before
 * either load. The settings, GPS mode and store outlive a single test, so the fixture resets them
 * after each one. The last tests cover the stored version, the GPS mode with its override, and the
 * busy flag.
 */
#include "NVM/nvm.h"
#include "SYS/sys.h"
#include "UTL/utl.h"
#include "VPM/vpm.h"

#include "support/device/device.h"
#include "support/frame/frame.h"
#include "support/settings.h"
#include "support/tagfile/tagfile.h"

#include "ce/files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr nvm_tag_id kTag = 4153;

// The system settings on a fresh device with an empty settings store; the record and the GPS
// mode are put back to their defaults afterwards.
class SystemSettings : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CreateDirectoryW(u"\\Morvex", nullptr)); }
    // The order matters. The override is released before the mode is set, because a held override
    // would keep the GPS off. The store is emptied before sys_set_defaults, so that the reload
    // finds no record and leaves plain defaults for the next test. A test that never started the
    // store gets one here, since these calls work on a running store.
    void TearDown() override {
        if (!started_) {
            start_store();
        }
        sys_gps_mode_force(0);
        sys_gps_mode_set(SYS_GPS_ON);
        nvm_clear_all();
        sys_set_defaults();
        nvm_term();
    }

    // The stored bytes of a tag.
    static std::vector<std::uint8_t> stored(nvm_tag_id tag) {
        std::vector<std::uint8_t> bytes(256);
        std::uint32_t n = nvm_read(tag, bytes.data(), 256, nullptr);
        // A missing tag gives an empty vector, the same as a tag stored with no bytes.
        bytes.resize(n == NVM_NONE ? 0 : n);
        return bytes;
    }

    // Starts the store on a main tag file that holds the given tags.
    void start_store(std::vector<std::pair<nvm_tag_id, std::vector<std::uint8_t>>> tags = {}) {
        tessel::test::tagfile::File file;
        for (const auto &[tag, bytes] : tags) {
            file.tags.push_back({tag, {std::string(bytes.begin(), bytes.end())}});
        }
        // A test may call this repeatedly, as the migration loop does. The running store is closed
        // before its file is replaced, and nvm_init comes after the write so that it reads the new
        // file.
        if (started_) {
            nvm_term();
        }
        device_.write_file(tessel::test::tagfile::path(0), tessel::test::tagfile::encode(file));
        nvm_init();
        started_ = true;
    }

    // A stored record as an older program wrote it: the defaults with a few bytes changed.
    static std::vector<std::uint8_t> record_with(std::initializer_list<std::pair<int, int>> bytes) {
        std::vector<std::uint8_t> r(SYS_SETTINGS_SIZE, 0);
        const std::uint8_t defaults[] = {8, 7, 10, 51, 26, 33, 38, 40, 30};
        std::memcpy(r.data(), defaults, sizeof defaults);
        // Six hours west of Greenwich, in seconds. Tests that expect -21600 rely on this default
        // rather than on the device's zone.
        const std::int32_t zone = -21600;
        std::memcpy(&r[12], &zone, 4); // little-endian host
        r[16] = 1;
        r[17] = 2;
        r[18] = 17;
        r[24] = 1;
        r[80] = 25;
        // The changes go in last, so they win over the defaults above. Each pair sets one byte, so
        // a wider field needs a pair per byte, low byte first: 3600 is {12, 0x10}, {13, 0x0E},
        // {14, 0}, {15, 0}.
        for (auto [offset, value] : bytes) {
            r[static_cast<std::size_t>(offset)] = static_cast<std::uint8_t>(value);
        }
        return r;
    }

    // The user-interface events posted to the main frame since the last call.
    std::vector<WPARAM> ui_events() {
        std::vector<WPARAM> codes;
        for (const MSG &m : frame_.posted()) {
            if (m.message == WM_APP + 6) {
                codes.push_back(m.wParam);
            }
        }
        return codes;
    }

    // Declared before the frame, so it is built first and destroyed last.
    tessel::test::Device device_{{1000, 1554595200000LL}}; // 2019-04-07 00:00 UTC
    tessel::test::MainFrame frame_;
    bool started_ = false;
};

TEST_F(SystemSettings, AnEmptyStoreGivesTheDefaultsAndThePlatformZone) {
    start_store();
    device_.set_time_zone(
        {300, "Eastern", 0, "Eastern DT", -60, tessel::test::TimeZone::State::Daylight});
    sys_set_init();
    const sys_settings s = sys_set_get();
    const std::uint8_t defaults[] = {8, 7, 10, 51, 26, 33, 38, 40, 30};
    EXPECT_EQ(std::memcmp(s.cnvt, defaults, sizeof defaults), 0);
    // The bias of 300 gives -18000. The daylight bias of -60 is not added in; daylight time shows
    // only in dst_mode.
    EXPECT_EQ(s.tz_offset, -18000); // -60 x the bias in minutes
    EXPECT_EQ(s.dst_mode, SYS_DST_ALWAYS);
    EXPECT_EQ(s.clock_12h, 1);
    EXPECT_EQ(s.north_ref, UTL_CNVT_HDG_TRUE);
    EXPECT_EQ(s.pos_fmt, 1);
    EXPECT_EQ(s.byte80, 25);
    std::uint16_t w = 0, h = 0;
    sys_screen_size_get(&w, &h);
    EXPECT_EQ(w, 240);
    EXPECT_EQ(h, 320);
    EXPECT_EQ(sys_stored_version_get(), 0);
    EXPECT_EQ(sys_busy_get(), 0);

    // The time-zone load saves the record: offset -18000 at byte 12, mode 1 at byte 17.
    std::vector<std::uint8_t> r = stored(kTag);
    ASSERT_EQ(r.size(), SYS_SETTINGS_SIZE);
    // -18000 is 0xFFFFB9B0, stored low byte first.
    EXPECT_EQ(r[12], 0xB0);
    EXPECT_EQ(r[13], 0xB9);
    EXPECT_EQ(r[14], 0xFF);
    EXPECT_EQ(r[15], 0xFF);
    EXPECT_EQ(r[17], 1);
    // And the GPS time words come from the clock: 2019-04-07 starts week 2048.
    EXPECT_EQ(sys_gps_week_get(), 2048u);
    // The ten-bit week wraps at 1024, and 2048 is twice that, so it reads 0. The time of week is 0
    // because the clock stands at midnight on the week's first day, with no leap seconds added.
    EXPECT_EQ(sys_gps_week10_get(), 0u);
    EXPECT_EQ(sys_gps_tow_get(), 0u);
}

TEST_F(SystemSettings, StandardOrUnknownZoneStateMeansNoDaylightTime) {
    start_store();
    device_.set_time_zone({-60, "CET", 0, "CEST", -60, tessel::test::TimeZone::State::Standard});
    sys_set_init();
    EXPECT_EQ(sys_set_get().tz_offset, 3600);
    EXPECT_EQ(sys_set_get().dst_mode, SYS_DST_NEVER);
    device_.set_time_zone({0, "UTC", 0, "UTC", 0, tessel::test::TimeZone::State::Unknown});
    sys_tz_load();
    EXPECT_EQ(sys_set_get().dst_mode, SYS_DST_NEVER);
}

TEST_F(SystemSettings, TheStoredRecordLoadsOverTheDefaults) {
    start_store({{kTag, record_with({{0, 9},
                                     {2, 9},
                                     {5, 31},
                                     {17, 0},
                                     {18, 18},
                                     {24, 2},
                                     {9, 0xAB},
                                     {40, 0x5A},
                                     {87, 0xCD}})}});
    // Despite its name, this call also loads the stored record over the defaults. Unlike
    // sys_set_init, it leaves the stored zone in place instead of taking the platform's.
    sys_set_defaults();
    const sys_settings s = sys_set_get();
    EXPECT_EQ(s.cnvt[SYS_CNVT_ELEVATION], 9);
    EXPECT_EQ(s.cnvt[SYS_CNVT_DISTANCE], 9);
    EXPECT_EQ(s.cnvt[SYS_CNVT_SPEED], 31);
    EXPECT_EQ(s.dst_mode, SYS_DST_NEVER);
    EXPECT_EQ(s.north_ref, UTL_CNVT_HDG_MAG);
    EXPECT_EQ(s.pos_fmt, 2);
    EXPECT_EQ(s.block[2], 0x5Au);
}

TEST_F(SystemSettings, EveryStoredByteComesBackAsStored) {
    // Valid settings, and a distinct value in every byte that no setting names.
    std::vector<std::pair<int, int>> bytes;
    for (int at :
         {9, 10, 11, 19, 25, 26, 27, 28, 29, 30, 31, 67, 77, 78, 79, 81, 82, 83, 84, 85, 86, 87})
        bytes.push_back({at, 0x80 + at});
    // Byte 67 already has its value from the list above; a second pair for it would overwrite that
    // one.
    for (int at = 32; at < 76; ++at)
        if (at != 67)
            bytes.push_back({at, at});
    bytes.push_back({76, 0x4C});
    std::vector<std::uint8_t> record = record_with({});
    for (auto [at, value] : bytes)
        record[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(value);
    start_store({{kTag, record}});
    sys_set_defaults();
    // Bytes 40 to 43 hold 0x28 to 0x2B, so read low byte first they give 0x2B2A2928. Bytes 72 to
    // 75 give td_word[1] in the same way.
    EXPECT_EQ(sys_set_get().block[2], 0x2B2A2928u);
    EXPECT_EQ(sys_set_get().td_word[1], 0x4B4A4948u);
    sys_set_save();
    EXPECT_EQ(stored(kTag), record);
}

TEST_F(SystemSettings, AReloadNeverShowsOtherThreadsTheDefaults) {
    // A record far from every default: another zone, magnetic north, another position format.
    start_store(
        {{kTag, record_with({{12, 0x10}, {13, 0x0E}, {14, 0}, {15, 0}, {18, 18}, {24, 2}})}});
    // The record is loaded once before the reader starts, so anything else the reader sees must
    // come from a reload in progress. Were the defaults put in place before the stored bytes, it
    // could catch -21600, true north or format 1.
    sys_set_defaults();
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        while (!done) {
            const sys_settings s = sys_set_get();
            if (s.tz_offset != 3600 || s.north_ref != UTL_CNVT_HDG_MAG || s.pos_fmt != 2)
                ++wrong;
        }
    });
    for (int i = 0; i < 2000; ++i)
        sys_set_defaults();
    done = true;
    reader.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(SystemSettings, AShortRecordLeavesTheRestAtTheDefaults) {
    // Three bytes cover only the first three units; direction and the zone lie beyond the end of
    // the record.
    start_store({{kTag, {9, 9, 9}}});
    sys_set_defaults();
    const sys_settings s = sys_set_get();
    EXPECT_EQ(s.cnvt[SYS_CNVT_ELEVATION], 9);
    EXPECT_EQ(s.cnvt[SYS_CNVT_DEPTH], 9);
    EXPECT_EQ(s.cnvt[SYS_CNVT_DISTANCE], 9);
    EXPECT_EQ(s.cnvt[SYS_CNVT_DIRECTION], 51);
    EXPECT_EQ(s.tz_offset, -21600);
}

// The stored bytes 3 and 18, and the north reference expected after loading.
struct Migration {
    int byte3, byte18;
    int north;
};

TEST_F(SystemSettings, NorthReferenceMovesOutOfTheDirectionByte) {
    // With 17 or 19 in byte 3, that value itself becomes the north reference. With 18 there, byte
    // 18 decides: 0, 1 and 2 become 17, 18 and 57, while a 57 already there stays. Direction ends
    // at 51 in each case.
    const Migration cases[] = {
        {17, 0, 17}, {19, 0, 19}, {18, 0, 17}, {18, 1, 18}, {18, 2, 57}, {18, 57, 57},
    };
    for (const auto &c : cases) {
        start_store({{kTag, record_with({{3, c.byte3}, {18, c.byte18}})}});
        sys_set_defaults();
        EXPECT_EQ(sys_set_get().cnvt[SYS_CNVT_DIRECTION], 51) << c.byte3 << "/" << c.byte18;
        EXPECT_EQ(sys_set_get().north_ref, c.north) << c.byte3 << "/" << c.byte18;
        std::vector<std::uint8_t> r = stored(kTag); // and saved
        EXPECT_EQ(r[3], 51);
        EXPECT_EQ(r[18], c.north);
    }
}

TEST_F(SystemSettings, ValuesOutOfRangeAreReplacedAndWrittenBack) {
    start_store(
        {{kTag,
          record_with(
              {{0, 99}, {3, 44}, {6, 25}, {7, 39}, {17, 7}, {18, 3}, {24, 25}, {30, 0x77}})}});
    sys_set_defaults();
    const sys_settings s = sys_set_get();
    // Each bad value falls back to its own default; the rest of the record is kept.
    EXPECT_EQ(s.cnvt[SYS_CNVT_ELEVATION], 8);
    EXPECT_EQ(s.cnvt[SYS_CNVT_DIRECTION], 51);
    EXPECT_EQ(s.cnvt[SYS_CNVT_TEMPERATURE], 38);
    EXPECT_EQ(s.cnvt[SYS_CNVT_TIME_OF_DAY], 40);
    EXPECT_EQ(s.dst_mode, SYS_DST_AUTO);
    EXPECT_EQ(s.north_ref, UTL_CNVT_HDG_TRUE);
    EXPECT_EQ(s.pos_fmt, 1); // the Loran-C format has no text in this program
    std::vector<std::uint8_t> r = stored(kTag);
    EXPECT_EQ(r[0], 8);
    EXPECT_EQ(r[17], 2);
    EXPECT_EQ(r[18], 17);
    EXPECT_EQ(r[24], 1);
    EXPECT_EQ(r[30], 0x77); // what is not checked stays
    // Nothing in range is rewritten: a second load leaves the stored record as it is.
    sys_set_defaults();
    EXPECT_EQ(stored(kTag), r);
}

TEST_F(SystemSettings, ChangedAndStored) {
    start_store();
    sys_set_init();
    sys_settings s = sys_set_get();
    s.cnvt[SYS_CNVT_DISTANCE] = 9;
    s.tz_offset = 19800; // +5:30
    s.user_north = 0.25f;
    sys_set_put(s);
    sys_set_save();
    // This change is put but not saved, so the reload must bring back the 9 that was saved.
    s.cnvt[SYS_CNVT_DISTANCE] = 10;
    sys_set_put(s);
    sys_set_defaults(); // reload
    EXPECT_EQ(sys_set_get().cnvt[SYS_CNVT_DISTANCE], 9);
    EXPECT_EQ(sys_set_get().tz_offset, 19800);
    EXPECT_EQ(sys_set_get().user_north, 0.25f);
    // In the main tag file after the next flush: +5:30 at byte 12, 0.25f at byte 20.
    nvm_flush();
    auto file = tessel::test::tagfile::decode(device_.read_file(tessel::test::tagfile::path(0)));
    ASSERT_TRUE(file.has_value());
    std::string chunk;
    for (const auto &tag : file->tags) {
        if (tag.number == kTag) {
            ASSERT_EQ(tag.chunks.size(), 1u);
            chunk = tag.chunks[0];
        }
    }
    ASSERT_EQ(chunk.size(), SYS_SETTINGS_SIZE);
    EXPECT_EQ(chunk[2], 9);
    // 19800 is 0x4D58. The explicit length is needed because the text holds zero bytes, where a
    // plain C string would end.
    EXPECT_EQ(chunk.substr(12, 4), std::string("\x58\x4D\x00\x00", 4)); // 19800
    EXPECT_EQ(chunk.substr(20, 4), std::string("\x00\x00\x80\x3E", 4));
}

TEST_F(SystemSettings, ThePeriodicSaveStoresTheRecordAndRewritesNothingUnchanged) {
    namespace tf = tessel::test::tagfile;
    start_store();
    sys_set_init();
    nvm_flush();
    tessel::test::edit_settings([&](sys_settings &s) { s.clock_12h = 0; });
    // The save event has to carry the edit all the way to the file, as the test makes no flush of
    // its own after it.
    vpm_event(VPM_EVT_SAVE);
    auto file = tf::decode(device_.read_file(tf::path(0)));
    ASSERT_TRUE(file.has_value());
    ASSERT_EQ(file->tags.size(), 1u);
    EXPECT_EQ(file->tags[0].number, kTag);
    ASSERT_EQ(file->tags[0].chunks.size(), 1u);
    EXPECT_EQ(file->tags[0].chunks[0][16], 0) << "the 12-hour clock byte";

    // The file is replaced with a marker behind the store's back. Any write during the second save
    // would destroy it, so finding it intact proves that nothing was written.
    device_.write_file(tf::path(0), "stamp");
    vpm_event(VPM_EVT_SAVE);
    EXPECT_EQ(device_.read_file(tf::path(0)), "stamp");
}

TEST_F(SystemSettings, SoftwareVersionInTagTwo) {
    start_store({{2, {151, 0, 250, 0}}});
    sys_set_init();
    EXPECT_EQ(sys_stored_version_get(), 250);
    sys_nvm2_get();
    EXPECT_EQ(sys_stored_version_get(), 290);
    // The version is the second 16-bit word: 250 becomes 290, which is 0x0122, stored as 0x22,
    // 0x01. The first word keeps its 151.
    EXPECT_EQ(stored(2), (std::vector<std::uint8_t>{151, 0, 0x22, 0x01}));
}

TEST_F(SystemSettings, GpsModeAndItsOverride) {
    start_store();
    sys_set_init();
    sys_gps_mode_set(SYS_GPS_ON); // its current value: no event
    EXPECT_TRUE(ui_events().empty());
    EXPECT_EQ(stored(0x110C), (std::vector<std::uint8_t>{0})); // the WAAS choice is applied

    sys_gps_mode_set(SYS_GPS_OFF);
    EXPECT_EQ(sys_gps_mode_get(), SYS_GPS_OFF);
    EXPECT_EQ(ui_events(), (std::vector<WPARAM>{22}));

    sys_gps_mode_force(1); // already off
    EXPECT_TRUE(ui_events().empty());
    sys_gps_mode_set(SYS_GPS_ON);
    EXPECT_EQ(sys_gps_mode_get(), SYS_GPS_OFF); // the override holds it off
    // Drops the events posted so far, so that the check below counts only those from the release.
    ui_events();
    sys_gps_mode_force(0);
    // The ON requested while the override was held was remembered, and takes effect on release.
    EXPECT_EQ(sys_gps_mode_get(), SYS_GPS_ON);
    EXPECT_EQ(ui_events(), (std::vector<WPARAM>{22}));
    sys_gps_mode_force(0);
    EXPECT_TRUE(ui_events().empty());
}

TEST_F(SystemSettings, MapListChangedFlag) {
    start_store();
    sys_set_init();
    sys_busy_set(1);
    EXPECT_EQ(sys_busy_get(), 1);
    // A second initialisation clears the flag set above.
    sys_set_init();
    EXPECT_EQ(sys_busy_get(), 0);
}

} // namespace
