// Saving a time span of the active track log as a named saved track, and unique track names.

#include "CDP/CDP_TrackExports.h"
#include "NVM/nvm.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "UDB/udb.h"
#include "support/device/device.h"

#include "gwe/dialog.h"
#include "gwe/res.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Fills the active track log with hand-made points and checks three things built on it: saving a
// time span as a named track, finding a name not yet taken, and listing segment times in two combo
// boxes. Points go in through the log helper or direct appends, and saved tracks are read back
// with times_of, so results are judged by what the track store holds. SetUp brings up tasks,
// semaphores, text, storage and tracks in that order, then sets the clock to UTC without daylight
// saving. A test that needs another zone changes the settings itself.
class TrackSpan : public ::testing::Test {
protected:
    void SetUp() override {
        tsk_ctrl_init();
        tsk_sem_init();
        txt_init();
        nvm_init();
        udb_trk_init();
        sys_settings set = sys_set_get();
        set.tz_offset = 0; // local time is UTC
        set.dst_mode = SYS_DST_NEVER;
        sys_set_put(set);
    }
    void TearDown() override {
        nvm_term();
        tsk_kill_all();
        tsk_sem_term();
    }
    // Log points a minute apart at these times (seconds).
    static void log(const std::vector<utl_time> &times) {
        // Latitude grows by 5000 with each point, so no two points of one call share a position.
        std::int32_t lat = 0x1F000000;
        for (const utl_time t : times) {
            const udb_trk_pnt_rec p{lat += 5000, 0x05000000, t, 1e25f, 0};
            // A failed assertion here returns from this helper only; the calling test carries on
            // with a shorter log.
            ASSERT_EQ(udb_trk_append(UDB_TRK_ADD, UDB_ACTIVE_TRK, &p), UDB_OK);
        }
    }
    static std::vector<utl_time> times_of(std::uint8_t track) {
        std::vector<utl_time> out;
        std::uint16_t cursor = 0;
        // FIRST only places the cursor, hence the null record; the NEXT calls then deliver the
        // points, beginning with the first one.
        udb_trk_get_pnt(UDB_TRK_FIRST, track, &cursor, nullptr);
        udb_trk_pnt_rec p{};
        while (udb_trk_get_pnt(UDB_TRK_NEXT, track, &cursor, &p) == UDB_OK)
            out.push_back(p.time);
        return out;
    }

    tessel::test::Device device_;
};

// 700000000 % 86400 is 73600, so this is 20:26:40 into its day; tests that need a round hour must
// derive it.
constexpr utl_time kT = 700000000; // 2012

TEST_F(TrackSpan, SavesThePointsBetweenTheTimesUnderTheName) {
    // A point out of order (older than the one before it) is passed over by the walk.
    log({kT, kT + 60, kT + 120, kT + 30, kT + 180, kT + 240, kT + 300});
    // Preset to something other than null, so the null check below proves that a successful save
    // clears the message.
    const char *message = "x";
    const std::uint8_t track =
        cdp_trk_save_span("Morning drive to the lake house", kT + 60, kT + 240, &message);
    // 255 is the failure value; any other return is the number of the saved track.
    ASSERT_NE(track, 255) << message;
    EXPECT_EQ(message, nullptr);
    // Both limits are inclusive. kT + 30 is saved although it is earlier than the start, because
    // it lies in the log between the points at kT + 120 and kT + 180: the copy follows log order
    // and does not filter each point by time.
    EXPECT_EQ(times_of(track),
              (std::vector<utl_time>{kT + 60, kT + 120, kT + 30, kT + 180, kT + 240}));
    udb_trk_hdr_rec hdr{};
    ASSERT_EQ(udb_trk_get_hdr(UDB_TRK_HDR, track, &hdr), UDB_OK);
    // The name passed in has 31 characters, so the last two are dropped.
    EXPECT_STREQ(hdr.name, "Morning drive to the lake hou") << "cut to 29 characters";
    EXPECT_NE(hdr.display, 0) << "shown on the map";
}

TEST_F(TrackSpan, RefusalsLeaveNoTrackBehind) {
    log({kT, kT + 60, kT + 120, kT + 180});
    const char *message = nullptr;
    ASSERT_NE(cdp_trk_save_span("Taken", kT, kT + 60, &message), 255);
    // Counted after the first save, so the baseline already includes "Taken" and a refused save
    // must leave exactly this number.
    const std::uint8_t saved = udb_strk_count();
    // Each row breaks one rule only, so its message can come from no other check. "One point"
    // spans kT + 100 to kT + 150 and holds just kT + 120, which shows that a single point is not
    // enough for a track.
    const struct {
        const char *name;
        utl_time start, end;
        const char *message;
    } cases[] = {
        {"Late", kT + 120, kT + 60, "Start time must be before end time."},
        {"Equal", kT + 60, kT + 60, "Start time must be before end time."},
        {"", kT, kT + 60, "Please enter a name."},
        {"One point", kT + 100, kT + 150, "No track points found."},
        {"None", kT + 500, kT + 900, "No track points found."},
        {"Taken", kT + 60, kT + 180, "A track with that name already exists."},
    };
    for (const auto &c : cases) {
        // Cleared for each row, otherwise the message of the row before could satisfy the
        // comparison.
        message = nullptr;
        EXPECT_EQ(cdp_trk_save_span(c.name, c.start, c.end, &message), 255) << c.name;
        EXPECT_STREQ(message, c.message) << c.name;
        EXPECT_EQ(udb_strk_count(), saved) << c.name;
    }
}

TEST_F(TrackSpan, APointWithoutATimeEndsTheWalk) {
    // A point stamped 0xFFFFFFFF is later than any end: the span stops before it, and the
    // points behind it are older than it and passed over.
    log({kT, kT + 60, 0xFFFFFFFFu, kT + 120, 0, kT + 180});
    const char *message = nullptr;
    const std::uint8_t track = cdp_trk_save_span("Cut short", kT, kT + 180, &message);
    ASSERT_NE(track, 255) << message;
    // kT + 120 and kT + 180 are inside the requested span but lie behind the unstamped point, so
    // they are not saved. The two points left are still enough for a track.
    EXPECT_EQ(times_of(track), (std::vector<utl_time>{kT, kT + 60}));
}

TEST_F(TrackSpan, UniqueNamesCountBehindTheNameAsItCameIn) {
    log({kT, kT + 60, kT + 120});
    const char *message = nullptr;
    char name[30] = "Lake";
    cdp_trk_unique_name(name, sizeof name);
    EXPECT_STREQ(name, "Lake") << "free as it is";
    // These saves all use the same span; only the name has to be unique.
    ASSERT_NE(cdp_trk_save_span("Lake", kT, kT + 60, &message), 255);
    ASSERT_NE(cdp_trk_save_span("Lake 1", kT, kT + 60, &message), 255);
    // The buffer still holds "Lake" from the first call. "Lake" and "Lake 1" are both taken now,
    // so the count goes on to 2.
    cdp_trk_unique_name(name, sizeof name);
    EXPECT_STREQ(name, "Lake 2");
    // Room for five characters and the terminator. "Lake1" with " 1" behind it would need seven,
    // so the suffix overwrites the end of the name and gives "Lak 1".
    char full[6] = "Lake1";
    ASSERT_NE(cdp_trk_save_span("Lake1", kT, kT + 60, &message), 255);
    cdp_trk_unique_name(full, sizeof full);
    EXPECT_STREQ(full, "Lak 1") << "moved left to fit";
}

TEST_F(TrackSpan, TimeMarksListEachSegmentsEndsOnceAMinute) {
    // Local time two hours ahead of UTC; segments of 12:00-12:02, 12:02:30 alone (no list entries
    // of its own after the first segment), 12:02:40-12:05:10 and 13:00:00-13:00:20.
    sys_settings set = sys_set_get();
    set.tz_offset = 2 * 3600;
    // The 24-hour clock is needed for the expected "13:00" labels.
    set.clock_12h = 0;
    sys_set_put(set);
    // Cuts kT down to midnight UTC, adds twelve hours and takes off the two-hour offset, giving
    // 10:00 UTC.
    const utl_time noon = kT - kT % 86400 + 12 * 3600 - 2 * 3600; // 12:00 local
    struct P {
        utl_time t;
        bool new_seg;
    };
    // Times rise throughout; a true flag opens a new segment and is written as 1 in the last field
    // of the record.
    const P points[] = {{noon, true},        {noon + 60, false},  {noon + 120, false},
                        {noon + 150, true},  {noon + 160, true},  {noon + 250, false},
                        {noon + 310, false}, {noon + 3600, true}, {noon + 3620, false}};
    std::int32_t lat = 0x1F000000;
    for (const P &p : points) {
        const udb_trk_pnt_rec r{lat += 5000, 0x05000000, p.t, 1e25f,
                                static_cast<std::uint8_t>(p.new_seg ? 1 : 0)};
        ASSERT_EQ(udb_trk_append(UDB_TRK_ADD, UDB_ACTIVE_TRK, &r), UDB_OK);
    }
    // The style has no CBS_SORT, so rows stay in the order in which they were added and can be
    // compared as a list.
    HWND starts = ::CreateWindowExW(0, gwe::res::kComboBox, u"", CBS_DROPDOWNLIST, 0, 0, 100, 100,
                                    nullptr, nullptr, nullptr, nullptr);
    HWND ends = ::CreateWindowExW(0, gwe::res::kComboBox, u"", CBS_DROPDOWNLIST, 0, 0, 100, 100,
                                  nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(starts, nullptr);
    cdp_trk_get_time_marks(UDB_ACTIVE_TRK, starts, ends);
    // Reads a combo box back as pairs of label and item data, in row order.
    auto rows = [](HWND combo) {
        std::vector<std::pair<std::string, utl_time>> out;
        const int n = static_cast<int>(::SendMessageW(combo, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            WCHAR text[64] = {};
            ::SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
            std::string narrow;
            for (const WCHAR *c = text; *c; ++c)
                narrow += static_cast<char>(*c);
            // Drops the label's text up to and including its first space, so the expected rows
            // hold only the time and "lcl".
            out.emplace_back(narrow.substr(narrow.find(' ') + 1),
                             static_cast<utl_time>(::SendMessageW(combo, CB_GETITEMDATA, i, 0)));
        }
        return out;
    };
    // Item data holds local seconds, so the expected values are the logged UTC times plus 7200.
    const utl_time local = noon + 2 * 3600;
    using Rows = std::vector<std::pair<std::string, utl_time>>;
    // A start label is cut down to its minute while the data stays exact: local + 160 is 12:02:40
    // and reads 12:02. The lone point at 12:02:30 adds no row.
    EXPECT_EQ(
        rows(starts),
        (Rows{{"12:00 lcl", local}, {"12:02 lcl", local + 160}, {"13:00 lcl", local + 3600}}));
    // An end label shows the minute after the point's own: 12:05:10 reads 12:06, and even 12:02:00
    // exactly reads 12:03. The item data again keeps the exact second.
    EXPECT_EQ(rows(ends), (Rows{{"12:03 lcl", local + 120},
                                {"12:06 lcl", local + 310},
                                {"13:01 lcl", local + 3620}}));
    ::DestroyWindow(starts);
    ::DestroyWindow(ends);
}

} // namespace
