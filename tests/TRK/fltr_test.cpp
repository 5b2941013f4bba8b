// Saving the active log as a saved track: the points kept against a brute-force version of the
// top-down rule, spans, placeholder names and the failures that leave no track behind.

#include "task_fixture.h"

#include "SYS/sys.h"
#include "TXT/txt.h"
#include "UTL/utl_str.h"

#include <random>
#include <set>

namespace trk_task_test {
namespace {

using Filter = Task;

struct LogPoint {
    std::int64_t lat, lon; // units of 128 semicircles
    utl_time time;
};

// The log as the filter reads it, oldest first.
std::vector<LogPoint> read_log() {
    std::vector<LogPoint> out;
    std::uint16_t cur = 0;
    udb_trk_get_pnt(UDB_TRK_FIRST, UDB_ACTIVE_TRK, &cur, nullptr);
    udb_trk_pnt_rec p{};
    while (udb_trk_get_pnt(UDB_TRK_NEXT, UDB_ACTIVE_TRK, &cur, &p) == UDB_OK)
        out.push_back({p.lat >> 7, p.lon >> 7, p.time});
    return out;
}

// The top-down rule recomputed from scratch at every step: the spans in the order the rule keeps
// them (a split's first half goes to the end), each step splitting the span that deviates most
// (the earliest of equals) at its farthest point, until none deviates by 2 or 1500 are kept.
std::set<utl_time> brute_force(const std::vector<LogPoint> &pts) {
    std::set<utl_time> keep;
    const std::size_t n = pts.size();
    if (n <= 1500) {
        for (const LogPoint &p : pts)
            keep.insert(p.time);
        return keep;
    }
    struct Span {
        std::size_t a, b;
    };
    auto measure = [&](const Span &s, std::size_t *far) -> std::int64_t {
        *far = s.a + 1;
        if (s.b <= s.a + 1)
            return 0;
        const std::int64_t dlat = pts[s.b].lat - pts[s.a].lat, dlon = pts[s.b].lon - pts[s.a].lon;
        std::int64_t best = 0;
        for (std::size_t i = s.a + 1; i < s.b; ++i) {
            const std::int64_t c =
                std::llabs(dlon * (pts[i].lat - pts[s.a].lat) - dlat * (pts[i].lon - pts[s.a].lon));
            if (c > best) {
                best = c;
                *far = i;
            }
        }
        const auto len = static_cast<std::int64_t>(
            std::sqrt(double(dlat) * double(dlat) + double(dlon) * double(dlon)));
        return len == 0 || best < len ? 0 : best / len;
    };
    std::vector<Span> spans{{0, n - 1}};
    keep.insert(pts[0].time);
    keep.insert(pts[n - 1].time);
    std::size_t best = 0;
    for (;;) {
        std::size_t far = 0;
        measure(spans[best], &far);
        keep.insert(pts[far].time);
        const Span s = spans[best];
        spans.push_back({s.a, far});
        spans[best] = {far, s.b};
        std::int64_t top = -1;
        for (std::size_t k = 0; k < spans.size(); ++k) {
            std::size_t f = 0;
            const std::int64_t d = measure(spans[k], &f);
            if (d > top) {
                top = d;
                best = k;
            }
        }
        if (top < 2 || keep.size() >= 1500)
            break;
    }
    return keep;
}

std::set<utl_time> track_times(std::uint8_t track) {
    std::set<utl_time> out;
    std::uint16_t cur = 0;
    udb_trk_get_pnt(UDB_TRK_FIRST, track, &cur, nullptr);
    udb_trk_pnt_rec p{};
    while (udb_trk_get_pnt(UDB_TRK_NEXT, track, &cur, &p) == UDB_OK)
        out.insert(p.time);
    return out;
}

void append_log(std::int32_t lat, std::int32_t lon, utl_time t) {
    const udb_trk_pnt_rec p{lat, lon, t, 1e25f, 0};
    ASSERT_EQ(udb_trk_append(UDB_TRK_ADD, UDB_ACTIVE_TRK, &p), UDB_OK);
}

std::uint8_t save_all(std::uint8_t *track) {
    const std::uint16_t first = 0, last = 0;
    return trk_fltr_save(&first, &last, 0, track);
}

TEST_F(Filter, KeepsWhatTheTopDownRuleKeeps) {
    trk_log_off();
    struct Case {
        const char *what;
        std::function<void()> fill;
    } const cases[] = {
        {"a random walk",
         [] {
             std::mt19937 rng(7);
             std::normal_distribution<double> step(0.0, 400.0);
             double lat = 0x1F000000, lon = 0x05000000;
             for (utl_time t = 0; t < 4000; ++t) {
                 lat += step(rng);
                 lon += step(rng);
                 append_log(static_cast<std::int32_t>(lat), static_cast<std::int32_t>(lon), t);
             }
         }},
        {"a log wrapped round the ring",
         [] {
             std::mt19937 rng(11);
             std::uniform_int_distribution<int> jitter(-3000, 3000);
             for (utl_time t = 0; t < 10400; ++t)
                 append_log(static_cast<std::int32_t>(t) * 900 + jitter(rng),
                            static_cast<std::int32_t>((t % 700) * (t % 700)) * 3, t);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        udb_trk_delete(UDB_ACTIVE_TRK);
        for (std::uint8_t t = 0; t < 25; ++t)
            udb_trk_delete(t);
        c.fill();
        const std::vector<LogPoint> pts = read_log();
        const std::set<utl_time> want = brute_force(pts);
        std::uint8_t track = 0;
        ASSERT_EQ(save_all(&track), UDB_OK);
        EXPECT_EQ(track_times(track), want);
        EXPECT_LE(want.size(), 1500u);
        EXPECT_GT(want.size(), 3u);
        EXPECT_EQ(read_log().size(), pts.size()) << "the log is left as it was";
    }
}

TEST_F(Filter, ARecordedDriveAndAStraightLine) {
    // A drive logged by the task once a second, with turns and a stop.
    set(12.0f, 0.0f);
    trk_set_interval(1, 0x3F800000); // 1 s
    trk_set_rec_mode(1);
    for (int leg = 0; leg < 20; ++leg) {
        set(leg == 7 ? 0.0f : 12.0f, static_cast<float>((leg * 73) % 360));
        drive(100);
    }
    trk_log_off();
    const std::vector<LogPoint> pts = read_log();
    ASSERT_GT(pts.size(), 1900u);
    std::uint8_t track = 0;
    ASSERT_EQ(save_all(&track), UDB_OK);
    EXPECT_EQ(track_times(track), brute_force(pts));
    // A straight, evenly sampled line keeps its ends and the first split only.
    udb_trk_delete(UDB_ACTIVE_TRK);
    for (utl_time t = 0; t < 2000; ++t)
        append_log(static_cast<std::int32_t>(t) * 2048, static_cast<std::int32_t>(t) * 4096, t);
    ASSERT_EQ(save_all(&track), UDB_OK);
    EXPECT_EQ(track_times(track), (std::set<utl_time>{0, 1, 1999}));
}

TEST_F(Filter, SpansAreClippedToTheLog) {
    trk_log_off();
    udb_trk_delete(UDB_ACTIVE_TRK);
    for (utl_time t = 0; t < 100; ++t)
        append_log(static_cast<std::int32_t>(t) << 12, 0, t);
    struct Case {
        std::uint16_t first, last;
        std::set<utl_time> want;
    } const cases[] = {
        {10, 12, {10, 11, 12}},
        {12, 10, {10, 11, 12}},
        {95, 500, {95, 96, 97, 98, 99}},
        {9000, 2, {0, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << "-" << c.last);
        for (std::uint8_t t = 0; t < 25; ++t)
            udb_trk_delete(t);
        std::uint8_t track = 0;
        ASSERT_EQ(trk_fltr_save(&c.first, &c.last, 1, &track), UDB_OK);
        EXPECT_EQ(track_times(track), c.want);
    }
    udb_trk_delete(UDB_ACTIVE_TRK);
    std::uint8_t track = 0;
    const std::uint16_t a = 0, b = 5;
    EXPECT_EQ(trk_fltr_save(&a, &b, 1, &track), UDB_TRK_EMPTY);
    EXPECT_EQ(track, 255);
}

TEST_F(Filter, PlaceholderNamesAndFailuresThatLeaveNoTrack) {
    trk_log_off();
    udb_trk_delete(UDB_ACTIVE_TRK);
    for (utl_time t = 0; t < 10; ++t)
        append_log(static_cast<std::int32_t>(t) << 12, 0, t);
    // The date of the receiver's time, as the track screens show dates.
    utl_time now = 0, local = 0;
    ASSERT_TRUE(utl_get_gps_time(&now));
    utl_cnv_time(&local, &now, UTL_CNVT_LOCAL, UTL_TO_DISPLAY);
    utl_date d{};
    utl_cnv_date(&d, &local, UTL_CNVT_DATE, UTL_TO_DISPLAY);
    char date[16] = {};
    utl_str_fmt_date(date, 15, d);
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        std::uint8_t track = 0;
        ASSERT_EQ(save_all(&track), UDB_OK);
        char name[30] = {};
        udb_trk_get_hdr(UDB_TRK_NAME, track, name);
        names.emplace_back(name);
        std::uint8_t shown = 1;
        udb_trk_get_hdr(UDB_TRK_FLAGS, track, &shown);
        EXPECT_EQ(shown, 0);
    }
    EXPECT_EQ(names, (std::vector<std::string>{date, std::string(date) + " 02",
                                               std::string(date) + " 03"}));
    // An append sequence left open elsewhere: the new track goes again, and so does the index.
    std::uint8_t track = 0;
    ASSERT_EQ(udb_trk_append(UDB_TRK_BEGIN, 0, nullptr), UDB_OK);
    EXPECT_EQ(save_all(&track), 0);
    EXPECT_EQ(track, 255);
    EXPECT_EQ(udb_strk_count(), 3);
    EXPECT_NE(device_.read_file(u"\\Morvex\\ERRLOG.TXT").find("Track filter: copying"),
              std::string::npos);
    udb_trk_append(UDB_TRK_COMMIT, 0, nullptr);
    // With 25 tracks held: 16, and the log untouched.
    for (int i = 3; i < 25; ++i) {
        udb_trk_hdr_rec h{};
        std::snprintf(h.name, sizeof h.name, "T%02d", i);
        udb_trk_put_hdr(UDB_TRK_PUT_HDR, &h, &track);
    }
    const std::vector<LogPoint> before = read_log();
    EXPECT_EQ(save_all(&track), UDB_TRK_NO_SLOT);
    EXPECT_EQ(track, 255);
    EXPECT_EQ(read_log().size(), before.size());
    // Logging goes on after every save.
    step(0.0);
    trk_log_on();
    EXPECT_EQ(read_log().size(), before.size() + 1);
}

} // namespace
} // namespace trk_task_test
