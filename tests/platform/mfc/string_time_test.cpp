// CString (its checked Format above all) and CTime on the device's time zone.

#include "support/device/device.h"

#include "ce/time.h"
#include "gwe/res.h"
#include "host/log.h"
#include "mfc/afx.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

// Checks CString's formatting and editing calls and CTime's local time by comparing results as
// plain ASCII text. Format arguments go through fmt() into a CString, and utf8() turns that into a
// std::string in which each unit from 0x80 up becomes '#', so "caf#" stands for a word with one
// such character at its end. The table of format cases also watches the platform's log through a
// hook that lives for one case. The time tests set the zone on a fresh Device before they build a
// CTime, and most of them compare the text that local() gives.
std::string utf8(const CString &s) {
    std::string out;
    for (WCHAR c : s.str())
        out += c < 0x80 ? static_cast<char>(c) : '#';
    return out;
}

// Collects the platform's log lines while it lives.
struct LogLines {
    std::vector<std::string> lines;
    LogLines() {
        // The hook holds `this`, so the object must stay where it is while installed. Each line is
        // copied, since a view need not outlast the call.
        host::set_log_hook([this](std::string_view l) { lines.emplace_back(l); });
    }
    // Without this a later log line would be pushed into a vector that is gone.
    ~LogLines() { host::set_log_hook({}); }
};

struct FormatCase {
    const char *name;
    // A function rather than a ready text: formatting must happen after the case's LogLines is
    // installed, or its log lines would be missed.
    std::function<CString()> run;
    // The text after utf8(): '#' for a character outside ASCII, '?' for an argument that is
    // missing or does not fit its conversion.
    const char *expect;
    bool logged; // a mismatch or a missing argument writes a log line
};

// Hands the arguments to Format with their own types, which the mismatch cases rely on: 12 and
// u"12" must stay distinguishable for %s and %d.
CString fmt(const WCHAR *f, const auto &...args) {
    CString s;
    s.Format(f, args...);
    return s;
}

TEST(CStringFormat, ConversionsAndMismatches) {
    const char *narrow = "caf\xE9"; // code page 1252
    const CString wide = u"Kez";
    // Some values sit on edges: -1 read as an unsigned 32-bit word is 4294967295, 1 << 40 needs
    // all of a 64-bit argument, and -2.25 at one decimal is an exact tie that goes to the even
    // digit, "-2.2". A null text prints "(null)" and is no mismatch, so nothing is logged.
    const FormatCase cases[] = {
        {"integers", [] { return fmt(u"%d|%5d|%-4d|%05u|%x|%X|%o", -7, 42, 3, 9u, 255, 255, 8); },
         "-7|   42|3   |00009|ff|FF|10", false},
        {"64-bit", [] { return fmt(u"%I64d %lld", INT64_C(-5000000000), INT64_C(1) << 40); },
         "-5000000000 1099511627776", false},
        {"negative as an unsigned word", [] { return fmt(u"%u %08X", -1, -2); },
         "4294967295 FFFFFFFE", false},
        {"floating point", [] { return fmt(u"%.2f|%6.1f|%e", 3.14159, -2.25, 1500.0); },
         "3.14|  -2.2|1.500000e+03", false},
        {"wide %s, CString and %ls",
         [&] { return fmt(u"[%s][%-5s][%.2s][%ls]", wide, u"ab", u"xyz", u"w"); },
         "[Kez][ab   ][xy][w]", false},
        {"narrow %S and %hs", [&] { return fmt(u"%S-%hs", narrow, "n"); }, "caf#-n", false},
        {"characters", [] { return fmt(u"%c%c%C", u'A', 0x263A, 'z'); }, "A#z", false},
        {"star width and precision", [] { return fmt(u"%*d|%.*f", 4, 7, 1, 2.56); }, "   7|2.6",
         false},
        {"percent and plain text", [] { return fmt(u"100%% sure"); }, "100% sure", false},
        {"null texts", [] { return fmt(u"%s %S", static_cast<const WCHAR *>(nullptr), nullptr); },
         "(null) (null)", false},
        {"narrow text for %s", [&] { return fmt(u"<%s>", narrow); }, "<?>", true},
        {"wide text for %S", [&] { return fmt(u"<%S>", wide); }, "<?>", true},
        {"integer for %s", [] { return fmt(u"<%s>", 12); }, "<?>", true},
        {"text for %d", [] { return fmt(u"<%d>", u"12"); }, "<?>", true},
        {"double for %d", [] { return fmt(u"<%d>", 1.5); }, "<?>", true},
        {"integer for %f", [] { return fmt(u"<%f>", 2); }, "<?>", true},
        {"missing argument", [] { return fmt(u"%d and %d", 1); }, "1 and ?", true},
        {"surplus argument", [] { return fmt(u"%d", 1, 2); }, "1", true},
        {"%n writes nothing",
         [] {
             // A real int, so that a %n that did store would hit valid memory. The conversion
             // leaves no text, hence "ab", but it is logged.
             int n = 0;
             return fmt(u"a%nb", &n);
         },
         "ab", true},
        {"a lone % at the end", [] { return fmt(u"50%"); }, "50%", false},
        // Its low byte would be 'x'.
        {"a letter outside ASCII is no conversion", [] { return fmt(u"50%\u0178", 255); }, "50%#",
         true},
    };
    for (const auto &c : cases) {
        // Made anew for each case and before c.run(), so the lines of one case cannot count for
        // the next.
        LogLines log;
        EXPECT_EQ(utf8(c.run()), c.expect) << c.name;
        EXPECT_EQ(!log.lines.empty(), c.logged) << c.name;
    }
}

// Widths and decimals are cut to 4096, whether written in the format or passed through '*'. The
// 64-bit width 1 << 32 would be 0 if its upper half were dropped, and the result one character
// instead of 4096.
TEST(CStringFormat, WidthsAndPrecisionsStayWithinTheirBound) {
    struct Case {
        const char *name;
        CString text;
        std::size_t size;
        // The end characters show which side was padded: a negative * width means left-justified,
        // so INT_MIN gives '7' first and blanks after it. 1e308 has 309 digits, then the point and
        // 4096 decimals; precision -3 falls back to six decimals, "0.500000", 8 characters.
        char first, last;
    } cases[] = {
        {"lowest * width", fmt(u"%*d", INT_MIN, 7), 4096, '7', ' '},
        {"* width past 32 bits", fmt(u"%*d", UINT64_C(1) << 32, 7), 4096, ' ', '7'},
        {"written width", fmt(u"%99999d", 7), 4096, ' ', '7'},
        {"* precision of a double", fmt(u"%.*f", 5000, 1e308), 309 + 1 + 4096, '1', '0'},
        {"negative * precision counts as none", fmt(u"%.*f", -3, 0.5), 8, '0', '0'},
    };
    for (const Case &c : cases) {
        const std::string text = utf8(c.text);
        // Has to stop the test on a mismatch, since front() and back() are undefined for an empty
        // string.
        ASSERT_EQ(text.size(), c.size) << c.name;
        EXPECT_EQ(text.front(), c.first) << c.name;
        EXPECT_EQ(text.back(), c.last) << c.name;
    }
}

TEST(CStringFormat, AFormatFromAStringResourceAndAppendFormat) {
    // Static storage keeps the table alive for as long as the module may refer to it.
    static const gwe::res::StringEntry strings[] = {{358, u"Searching %s for maps"}};
    gwe::res::Module m{};
    m.strings = strings;
    gwe::res::register_module(nullptr, m);
    CString s;
    // The unsigned id selects the overload that takes its format from the string resource.
    s.Format(358u, u"\\Storage Card");
    EXPECT_EQ(utf8(s), "Searching \\Storage Card for maps");
    s.AppendFormat(u" (%2.0f%%)", 41.6);
    EXPECT_EQ(utf8(s), "Searching \\Storage Card for maps (42%)");
    CString missing;
    EXPECT_FALSE(missing.LoadString(9999));
    EXPECT_TRUE(missing.IsEmpty());
    // Puts an empty module in place of the test's own, so string 358 does not stay behind for
    // later tests.
    gwe::res::register_module(nullptr, {});
}

TEST(CString, EditingCalls) {
    CString s(u"  &Find\tCtrl+F  ");
    s.Trim();
    EXPECT_EQ(utf8(s), "&Find\tCtrl+F");
    // Leaves "Find\tCtrl+F", 11 characters with the tab at index 4; the Left, Mid and Right
    // results below follow from that.
    EXPECT_EQ(s.Remove(u'&'), 1);
    EXPECT_EQ(utf8(s.Left(s.Find(u'\t'))), "Find");
    EXPECT_EQ(utf8(s.Mid(5)), "Ctrl+F");
    EXPECT_EQ(utf8(s.Right(1)), "F");
    // Positions out of range are no error: a start past the end or a negative count gives an empty
    // string, and GetAt gives 0.
    EXPECT_EQ(utf8(s.Mid(50, 3)), "");
    EXPECT_EQ(utf8(s.Left(-3)), "");
    EXPECT_EQ(s.GetAt(100), 0);
    EXPECT_EQ(CString(u"Morvex Kez").CompareNoCase(u"MORVEX KEZ"), 0);
    EXPECT_EQ(CString(u"\u00e9t\u00e9").CompareNoCase(u"\u00c9T\u00c9"), 0);
    CString r(u"a-b-c");
    // Inserted text is not searched again, so each '-' is doubled once. In "a--b--c" the last one
    // is at index 5.
    EXPECT_EQ(r.Replace(u"-", u"--"), 2);
    EXPECT_EQ(utf8(r), "a--b--c");
    EXPECT_EQ(r.ReverseFind(u'-'), 5);
    CString b;
    WCHAR *p = b.GetBuffer(8);
    p[0] = u'o';
    p[1] = u'k';
    p[2] = 0;
    // Takes the new length from the terminating zero written above, here 2, not the 8 asked for.
    b.ReleaseBuffer();
    EXPECT_EQ(utf8(b), "ok");
    EXPECT_EQ(b.GetLength(), 2);
    EXPECT_EQ(utf8(CString("caf\xE9") + u"!"), "caf#!");
    // The byte must widen to 0x00E9; as a sign-extended char it would be 0xFFE9.
    EXPECT_EQ(CString("caf\xE9").GetAt(3), 0xE9);
}

// A zone with daylight time from the second Sunday of March, 2:00, to the first Sunday of
// November, 2:00 (UTC-5, daylight UTC-4).
struct EasternZone {
    // As a member it exists before the constructor body sets the zone.
    tessel::test::Device device;
    EasternZone() {
        TIME_ZONE_INFORMATION tz{};
        // Minutes to add to local time to get UTC: 300 in winter, 300 - 60 = 240 in summer.
        tz.Bias = 300;
        tz.DaylightBias = -60;
        // Year 0 makes this a yearly rule: month 11, weekday 0 (Sunday), first occurrence, 2:00.
        // The March rule has 2 for the second Sunday.
        tz.StandardDate = {0, 11, 0, 1, 2, 0, 0, 0};
        tz.DaylightDate = {0, 3, 0, 2, 2, 0, 0, 0};
        EXPECT_TRUE(SetTimeZoneInformation(&tz));
    }
};

std::string local(const CTime &t) {
    return utf8(t.Format(u"%Y-%m-%d %H:%M:%S"));
}

TEST(CTime, LocalTimeAcrossDaylightSavingChanges) {
    EasternZone zone;
    struct Case {
        const char *name;
        CTime time;
        const char *local;
        bool daylight;
    };
    // Adding a CTimeSpan adds elapsed seconds, so one more second lands on 03:00:00.
    const CTime before_spring(2026, 3, 8, 1, 59, 59);
    // 01:30 comes twice on this day; without the last constructor argument the first, daylight one
    // is taken. An hour later the clock shows 01:30 again, so only is_daylight() tells the two
    // apart.
    const CTime before_autumn(2026, 11, 1, 1, 30, 0);
    // The skipped 02:30 is read with the winter offset: 07:30 UTC, which is 03:30 in daylight
    // time.
    const Case cases[] = {
        {"winter", CTime(2026, 1, 15, 12, 0, 0), "2026-01-15 12:00:00", false},
        {"summer", CTime(2026, 7, 4, 12, 0, 0), "2026-07-04 12:00:00", true},
        {"the last second of standard time", before_spring, "2026-03-08 01:59:59", false},
        {"one second later", before_spring + CTimeSpan(1), "2026-03-08 03:00:00", true},
        {"an hour the change skips", CTime(2026, 3, 8, 2, 30, 0), "2026-03-08 03:30:00", true},
        {"an hour that occurs twice: the first", before_autumn, "2026-11-01 01:30:00", true},
        {"and the second", before_autumn + CTimeSpan(3600), "2026-11-01 01:30:00", false},
        {"asked for as standard time", CTime(2026, 11, 1, 1, 30, 0, 0), "2026-11-01 01:30:00",
         false},
        {"past 2038", CTime(2040, 6, 1, 8, 0, 0), "2040-06-01 08:00:00", true},
        {"the program's last year", CTime(2126, 12, 31, 23, 59, 59), "2126-12-31 23:59:59", false},
        {"months carry over", CTime(2026, 14, 1, 0, 0, 0), "2027-02-01 00:00:00", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(local(c.time), c.local) << c.name;
        EXPECT_EQ(c.time.is_daylight(), c.daylight) << c.name;
    }
    EXPECT_EQ(before_autumn.GetTime(), 1793511000); // 05:30 UTC
    // Midnight to midnight across a change is 23 hours in March and 25 in November, as the
    // difference counts elapsed time.
    EXPECT_EQ((CTime(2026, 3, 9, 0, 0, 0) - CTime(2026, 3, 8, 0, 0, 0)).GetTotalHours(), 23);
    EXPECT_EQ((CTime(2026, 11, 2, 0, 0, 0) - CTime(2026, 11, 1, 0, 0, 0)).GetTotalHours(), 25);
    const CTime far(2100, 2, 28, 23, 0, 0);
    EXPECT_GT(far.GetTime(), INT64_C(0x7FFFFFFF));
    EXPECT_EQ(local(far + CTimeSpan(0, 2, 0, 0)), "2100-03-01 01:00:00"); // 2100 is no leap year
    // Days count from 1 here, while the weekday in the zone's rules counts from 0.
    EXPECT_EQ(far.GetDayOfWeek(), 1);                                     // a Sunday
    EXPECT_EQ(utf8(far.Format(u"%a %d %b %Y %I %p %j")), "Sun 28 Feb 2100 11 PM 059");
}

TEST(CTime, AZoneWithoutDaylightDatesAndTheDeviceClock) {
    tessel::test::Device device; // the clock starts at 2010-01-01 00:00:00 UTC
    TIME_ZONE_INFORMATION tz{};
    // Negative east of Greenwich. The two change dates stay zero, so July has no daylight time
    // either.
    tz.Bias = -60; // UTC+1, no daylight time
    ASSERT_TRUE(SetTimeZoneInformation(&tz));
    const CTime now = CTime::GetCurrentTime();
    EXPECT_EQ(now.GetTime(), 1262304000);
    EXPECT_EQ(local(now), "2010-01-01 01:00:00");
    EXPECT_FALSE(CTime(2010, 7, 1, 0, 0, 0).is_daylight());
    EXPECT_EQ(utf8(now.FormatGmt(u"%H:%M")), "00:00");
    FILETIME ft{};
    SYSTEMTIME st{2010, 1, 5, 1, 0, 0, 0, 0};
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    // A FILETIME is taken as UTC: the result equals the device clock's value and is not moved by
    // the zone's hour.
    EXPECT_EQ(CTime(ft).GetTime(), 1262304000);
}

} // namespace
