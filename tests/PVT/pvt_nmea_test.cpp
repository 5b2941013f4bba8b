// The NMEA decoder: lines from bytes, sentences into the working record, the satellite sets, and
// real receivers' recordings against another decoder's reading of them.

#include "PVT/PVT_Interface.h"
#include "PVT/pvt_nmea.h"
#include "ce/time.h"
#include "support/device/device.h"
#include "support/receiver/nmea.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;
using tessel::test::nmea_sentence;

namespace {

constexpr double kNmeaPi = 3.14159265358979323846;
// Factor from degrees to radians: the tests divide the record's angles by it to compare in
// degrees, and multiply expected degrees by it to compare in radians.
constexpr double kNmeaDeg = kNmeaPi / 180;

// A sentence with its checksum, without the line end (as the line assembly yields it).
std::string sentence(std::string_view body) {
    std::string s = nmea_sentence(body);
    s.resize(s.size() - 2);
    return s;
}

// Program seconds (since 1989-12-31) of a record's time.
std::int64_t record_time(const pvt_rec &r) {
    // Whole days times 86400 plus the seconds. The cast cuts the fraction of tow, so two records
    // half a second apart can give the same number here; where the fraction matters it is compared
    // on its own.
    return static_cast<std::int64_t>(r.wn_days) * 86400 + static_cast<std::int64_t>(r.tow);
}

// Builds the expected time independently of the decoder. timegm reads the fields as UTC, so the
// result does not depend on the machine's time zone. The subtracted constant is 7304 days of 86400
// s, so 1990-01-01 00:00:00 comes out as 86400.
std::int64_t program_seconds(int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0.
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return static_cast<std::int64_t>(timegm(&t)) - 631065600; // 1989-12-31 in Unix time
}

// Feeds the bytes one at a time to a single assembler and collects the lines it reports. Bytes
// after the last line end yield nothing, so a test must end its last line if it expects it. One
// entry goes into too_long for each overlong line reported, so its size is the count.
std::vector<std::string> lines_of(std::string_view bytes, std::vector<bool> *too_long = nullptr) {
    pvt_nmea_lines lines;
    std::vector<std::string> out;
    for (char c : bytes) {
        switch (lines.push(static_cast<std::uint8_t>(c))) {
        case pvt_nmea_lines::step::line:
            // The text goes into a string of its own before the next byte is pushed, so the result
            // does not depend on what the assembler does with its buffer afterwards.
            out.emplace_back(lines.line());
            break;
        case pvt_nmea_lines::step::too_long:
            // Callers that don't count overlong lines pass no vector.
            if (too_long)
                too_long->push_back(true);
            break;
        case pvt_nmea_lines::step::more:
            break;
        }
    }
    return out;
}

// gtest builds a new fixture for each test, but within one test the same parser reads sentence
// after sentence. Its record, flags and satellite lists therefore carry over. Tests that want to
// see one sentence's bits set p.flags to 0 first, or use a parser of their own.
class Nmea : public ::testing::Test {
protected:
    // Takes the text between '$' and '*' and adds the framing, so the checksum is right and the
    // fields are what gets tested. Tests of the framing itself hand whole lines to p.parse.
    pvt_input parse(std::string_view body) { return p.parse(sentence(body)); }
    tessel::test::Device dev; // the device clock stands at 2010-01-01 00:00:00 UTC
    // Declared after dev, so the device clock is set up before the parser exists and outlives it.
    pvt_nmea_parser p;
};

// ---------------------------------------------------------------------------------------------
// Lines

TEST_F(Nmea, LinesStartAtADollarAndEndAtALineFeedOrACarriageReturn) {
    std::vector<bool> dropped;
    // The bytes hold more starts than lines. "$GPRMC,x" is cut off by the next '$' before any line
    // end, and the empty CR LF pair after the first sentence gives no line. The LF behind a CR
    // must not give an empty line either. That leaves six lines. Two runs of 300 characters, one
    // outside a sentence and one behind a '$', make the two overlong reports.
    const auto lines =
        lines_of("noise$GPGLL,a*00\r\n\r\n$GPRMC,x$GPGGA,b*11\n" + std::string(300, 'x') +
                     "\n$still dropped\r\n" + "$" + std::string(300, 'y') + "$GPGSA,c*22\r\n" +
                     "$GPRMC,d*33\r$GPGGA,e*44\r",
                 &dropped);
    // An ASSERT, because the checks below index the lines and would read past the end if there
    // were fewer.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "$GPGLL,a*00");
    EXPECT_EQ(lines[1], "$GPGGA,b*11") << "a '$' starts the line afresh";
    EXPECT_EQ(lines[2], "$still dropped") << "after an overlong line all up to the next '$' goes";
    EXPECT_EQ(lines[3], "$GPGSA,c*22");
    EXPECT_EQ(lines[4], "$GPRMC,d*33") << "a carriage return alone ends a line";
    EXPECT_EQ(lines[5], "$GPGGA,e*44");
    EXPECT_EQ(dropped.size(), 2u);
}

TEST_F(Nmea, ALineFillsTheBufferAtMost) {
    // The '$' counts towards the limit but the line end does not: one '$' and PVT_NMEA_LINE_MAX -
    // 1 letters just fit. The same line with one more 'z' is dropped whole instead of being cut to
    // length.
    const std::string longest = "$" + std::string(PVT_NMEA_LINE_MAX - 1, 'z');
    std::vector<bool> dropped;
    const auto lines = lines_of(longest + "\r\n" + longest + "z\r\n", &dropped);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], longest);
    EXPECT_EQ(dropped.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Sentences

TEST_F(Nmea, GllPositionAndItsChecksum) {
    const std::string good = sentence("GPGLL,4916.45,N,12311.12,W,225444,A");
    ASSERT_EQ(p.parse(good), pvt_input::accepted);
    // The field packs degrees and minutes: 4916.45 is 49 degrees and 16.45 minutes, so 49 + 16.45
    // / 60 = 49.2741667. The longitude has three digits of degrees, 123 + 11.12 / 60, and W makes
    // it negative.
    EXPECT_NEAR(p.work.lat / kNmeaDeg, 49.2741667, 1e-6);
    EXPECT_NEAR(p.work.lon / kNmeaDeg, -123.1853333, 1e-6);
    // Compared for equality: the sentence also carries a time, 225444, but PVT_NMEA_TIME must not
    // be set from it.
    EXPECT_EQ(p.flags, PVT_NMEA_POS);

    std::string wrong = good;
    // Changes the last checksum digit to another valid hex digit. The line stays well formed, so
    // the refusal comes from the sum not matching.
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    // A parser that has read nothing, because p already has its position flag set and could not
    // show that the refused sentence set none.
    pvt_nmea_parser q;
    EXPECT_EQ(q.parse(wrong), pvt_input::bad_checksum);
    EXPECT_EQ(q.flags, 0);
    // Cut off in front of the '*', which is reported differently from a checksum that doesn't
    // match.
    EXPECT_EQ(q.parse(good.substr(0, good.find('*'))), pvt_input::no_checksum);
}

TEST_F(Nmea, RmcVelocityTrackAndTime) {
    ASSERT_EQ(parse("GPRMC,225446,A,4916.45,N,12311.12,W,10,90,191194,020.3,E"),
              pvt_input::accepted);
    // 10 knots on course 90 is all east. The tolerance holds the decoder to 0.5144562 m/s per
    // knot: 1852 / 3600 would give 5.144444, about 0.00012 away and outside 1e-5.
    EXPECT_NEAR(p.work.east, 5.144562, 1e-5);
    EXPECT_NEAR(p.work.north, 0, 1e-5);
    // The track is in radians, clockwise from north, so course 90 is a quarter turn.
    EXPECT_NEAR(p.work.track, kNmeaPi / 2, 1e-6);
    EXPECT_EQ(record_time(p.work), program_seconds(1994, 11, 19, 22, 54, 46));
    EXPECT_TRUE(p.track_known);
    // This parser has read no GGA or GSA, so the RMC supplies the fix too and PVT_NMEA_FIX is
    // among its bits.
    EXPECT_EQ(p.flags,
              PVT_NMEA_FIX | PVT_NMEA_TIME | PVT_NMEA_POS | PVT_NMEA_SPEED | PVT_NMEA_TRACK);

    // A speed without a course has no course (not north); a course without a speed keeps the
    // speed.
    ASSERT_EQ(parse("GPRMC,225447,A,4916.45,N,12311.12,W,20,,191194,,"), pvt_input::accepted);
    // 20 knots is 10.289124 m/s. Only the length of the velocity is checked, because without a
    // course its direction means nothing; track_known says so, and it must fall back to false
    // after the sentence before.
    EXPECT_NEAR(std::hypot(p.work.east, p.work.north), 10.289124, 1e-4);
    EXPECT_FALSE(p.track_known);
    // Cleared so that the speed bit of the sentences above can't pass for one set by the next.
    p.flags = 0;
    ASSERT_EQ(parse("GPRMC,225448,A,4916.45,N,12311.12,W,,180,191194,,"), pvt_input::accepted);
    // The 20 knots of the sentence before are turned to the new course: 180 degrees makes them
    // 10.289124 m/s southward, hence the minus sign.
    EXPECT_NEAR(p.work.north, -10.289124, 1e-4);
    EXPECT_TRUE(p.track_known);
    // The kept speed is not reported as new: the course bit is set and the speed bit is not.
    EXPECT_EQ(p.flags & (PVT_NMEA_SPEED | PVT_NMEA_TRACK), PVT_NMEA_TRACK);
}

TEST_F(Nmea, ATwoDigitYearIsPlacedInTheCenturyNearestTheClock) {
    // Each row gives a clock year, a ddmmyy date and the year it must be read as. The year 99 with
    // a 2010 clock is 1999, 11 years back, not 2099. The rows also mark how far ahead a date may
    // lie: with a 2010 clock, 30 is taken as 2030, but 31 gives no date, since 2031 is too far
    // ahead and 1931 lies before GPS time.
    struct Case {
        WORD clock_year;
        const char *date;
        int year; // 0: no date taken
    } const cases[] = {
        {2010, "311214", 2014}, {2010, "010199", 1999}, // a receiver whose week rolled over
        {2026, "060499", 1999}, {2026, "010126", 2026},
        {2010, "010130", 2030}, // a clock never set runs behind the receiver
        {2010, "010170", 0},    // before GPS time began, or 60 years ahead
        {2026, "010170", 0},    {2010, "010131", 0},
        {2095, "311299", 2099}, {2095, "010196", 2096},
        {2095, "010194", 2094},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.clock_year) + " " + c.date);
        // The fields run year, month, day of the week, day, hour, so this is 15 June at noon. The
        // clock has to be set before the sentence is parsed, since the century is chosen against
        // it.
        const SYSTEMTIME st{c.clock_year, 6, 0, 15, 12, 0, 0, 0};
        SetSystemTime(&st);
        // A new parser for each row, so that a date taken in the row before can't carry over.
        pvt_nmea_parser q;
        ASSERT_EQ(q.parse(sentence(std::string("GPRMC,120000,A,4916.45,N,12311.12,W,10,90,") +
                                   c.date + ",,")),
                  pvt_input::accepted);
        // A date that can't be placed does not make the sentence fail: it is accepted, but without
        // the time bit.
        EXPECT_EQ((q.flags & PVT_NMEA_TIME) != 0, c.year != 0);
        if (c.year != 0) {
            // Day and month are read from the row's own text, two characters each; the year comes
            // from the table, because choosing it is what is tested.
            const int dd = std::atoi(std::string(c.date, 2).c_str());
            const int mm = std::atoi(std::string(c.date + 2, 2).c_str());
            EXPECT_EQ(record_time(q.work), program_seconds(c.year, mm, dd, 12, 0, 0));
        }
        EXPECT_NE(q.work.lat, 0.0) << "the position is taken all the same";
    }
}

// Receivers that send RMC alone tell their fix by its status and mode (NMEA 2.3); once a GGA or
// GSA gives the fix type, RMC no longer does.
TEST_F(Nmea, RmcStatusAndModeGiveTheFixOfReceiversWithoutGgaOrGsa) {
    // The rows go from no mode field at all, through an empty one, to the letters. A valid status
    // gives a 2D fix, and the mode then refines it: D makes it differential, S takes it away
    // although the status is A. The last row shows that empty position and speed fields are
    // accepted.
    struct Case {
        const char *body;
        std::uint16_t fix;
    } cases[] = {
        {"GPRMC,120000,A,4916.45,N,12311.12,W,0.5,,010115,,", PVT_FIX_2D},
        {"GPRMC,120000,A,4916.45,N,12311.12,W,0.5,,010115,,,A", PVT_FIX_2D},
        {"GPRMC,120000,A,4916.45,N,12311.12,W,0.5,,010115,,,D", PVT_FIX_2D_DIFF},
        {"GPRMC,120000,V,4916.45,N,12311.12,W,0.5,,010115,,,N", PVT_FIX_NONE},
        {"GPRMC,120000,A,4916.45,N,12311.12,W,0.5,,010115,,,E", PVT_FIX_2D},   // dead-reckoned
        {"GPRMC,120000,A,4916.45,N,12311.12,W,0.5,,010115,,,S", PVT_FIX_NONE}, // simulated
        {"GPRMC,120000,V,,,,,,,010115,,", PVT_FIX_NONE},
    };
    for (const Case &c : cases) {
        // A new parser per row: one that had seen a GGA or GSA would ignore the status.
        pvt_nmea_parser q;
        ASSERT_EQ(q.parse(sentence(c.body)), pvt_input::accepted) << c.body;
        EXPECT_EQ(q.work.fix, c.fix) << c.body;
        // The bit is set for "no fix" as well, so a reader of the flags learns that the fix was
        // lost.
        EXPECT_TRUE(q.flags & PVT_NMEA_FIX) << c.body;
    }
    // Quality 1 with no GSA read yet counts as a 3D fix, which the RMC with status V must then
    // leave alone.
    ASSERT_EQ(parse("GPGGA,120000,4916.45,N,12311.12,W,1,06,2.5,10.0,M,46.0,M,,"),
              pvt_input::accepted);
    p.flags = 0;
    ASSERT_EQ(parse("GPRMC,120001,V,4916.45,N,12311.12,W,0.5,,010115,,"), pvt_input::accepted);
    EXPECT_EQ(p.work.fix, PVT_FIX_3D) << "the GGA's fix stands";
    EXPECT_FALSE(p.flags & PVT_NMEA_FIX);
}

// Receivers without RMC: the date from ZDA, speed and course from VTG; an altitude field left
// empty gives none.
TEST_F(Nmea, ZdaDateAndVtgVelocityForReceiversWithoutRmc) {
    // With no date read so far, this GGA gives only a time of day that can be relied on. The ZDA
    // after it brings the date, and the next GGA, whose time has jumped from 23:59:59 to 00:00:01,
    // must move on to the next day by itself.
    ASSERT_EQ(parse("GPGGA,235959,4916.45,N,12311.12,W,1,06,2.5,,M,,M,,"), pvt_input::accepted);
    EXPECT_FALSE(p.alt_known);
    EXPECT_FALSE(p.flags & PVT_NMEA_ALT);
    ASSERT_EQ(parse("GPZDA,235959.00,31,12,2015,00,00"), pvt_input::accepted);
    EXPECT_EQ(record_time(p.work), program_seconds(2015, 12, 31, 23, 59, 59));
    ASSERT_EQ(parse("GPGGA,000001,4916.45,N,12311.12,W,1,06,2.5,12.5,M,,M,,"), pvt_input::accepted);
    EXPECT_EQ(record_time(p.work), program_seconds(2016, 1, 1, 0, 0, 1)) << "past midnight";
    EXPECT_TRUE(p.alt_known);
    EXPECT_FLOAT_EQ(p.work.alt, 12.5f);
    ASSERT_EQ(parse("GPGGA,000002,4916.45,N,12311.12,W,1,06,2.5,,M,,M,,"), pvt_input::accepted);
    EXPECT_FLOAT_EQ(p.work.alt, 12.5f) << "an empty field keeps the last altitude";

    // In the first row the knots win over the km/h: 10 knots is 5.144562 m/s, while 18.5 km/h
    // would give 5.138889. The second has km/h alone, 36 / 3.6 = 10 m/s, southward. The third has
    // no course, so the whole speed is put into north with track false; a reader must look at
    // track_known before using the direction.
    struct Case {
        const char *body;
        double east, north;
        bool track;
    } cases[] = {
        {"GPVTG,90.0,T,88.0,M,10.0,N,18.5,K,A", 5.144562, 0, true},
        {"GPVTG,180.0,T,,M,,N,36.0,K", 0, -10, true},
        {"GPVTG,,T,,M,2.0,N,3.7,K,A", 0, 1.0289124, false},
    };
    // The rows share one parser on purpose: track_known is true after the second row and has to
    // become false in the third.
    for (const Case &c : cases) {
        p.flags = 0;
        ASSERT_EQ(parse(c.body), pvt_input::accepted) << c.body;
        EXPECT_NEAR(p.work.east, c.east, 1e-4) << c.body;
        EXPECT_NEAR(p.work.north, c.north, 1e-4) << c.body;
        EXPECT_EQ(p.track_known, c.track) << c.body;
        EXPECT_TRUE(p.flags & PVT_NMEA_SPEED) << c.body;
    }
    // 31 February, a ZDA year of two digits where four are needed, and a course above 360.
    for (const char *bad :
         {"GPZDA,120000,31,02,2015,00,00", "GPZDA,120000,01,01,15,00,00", "GPVTG,400,T,,M,1,N,,K"})
        EXPECT_EQ(parse(bad), pvt_input::bad_field) << bad;
}

TEST_F(Nmea, FixTypeFromGgaAndGsaTogether) {
    // The order matters, since the later sentence is applied on top of what the earlier one left.
    // GSA 2 and then GGA quality 2 is a differential 2D fix, but GGA 2 and then GSA 2 is a plain
    // 2D one. GSA 2 followed by GGA quality 1 even becomes 3D. A change to either sentence's
    // handling has to keep both orders.
    struct Case {
        const char *first;
        const char *second;
        std::uint16_t fix;
    } cases[] = {
        {"GPGGA,120000,,,,,2,,,,,,,,", "GPGSA,A,3,,,,,,,,,,,,,,,", PVT_FIX_3D_DIFF},
        {"GPGSA,A,2,,,,,,,,,,,,,,,", "GPGGA,120000,,,,,1,,,,,,,,", PVT_FIX_3D},
        {"GPGSA,A,2,,,,,,,,,,,,,,,", "GPGGA,120000,,,,,2,,,,,,,,", PVT_FIX_2D_DIFF},
        {"GPGGA,120000,,,,,2,,,,,,,,", "GPGSA,A,2,,,,,,,,,,,,,,,", PVT_FIX_2D},
        {"GPGGA,120000,,,,,1,,,,,,,,", "GPGSA,A,1,,,,,,,,,,,,,,,", PVT_FIX_NONE},
        {"GPGSA,A,3,,,,,,,,,,,,,,,", "GPGGA,120000,,,,,0,,,,,,,,", PVT_FIX_NONE},
        // Dead-reckoned by the receiver: a fix, not a differential one.
        {"GNGSA,A,3,,,,,,,,,,,,,,,", "GNGGA,120000,,,,,6,,,,,,,,", PVT_FIX_3D},
        {"GNGGA,120000,,,,,2,,,,,,,,", "GNGGA,120001,,,,,6,,,,,,,,", PVT_FIX_3D},
        {"GPGSA,A,2,,,,,,,,,,,,,,,", "GPGGA,120000,,,,,6,,,,,,,,", PVT_FIX_3D},
        // The receiver's own simulator: no fix of where the car is.
        {"GPGSA,A,3,,,,,,,,,,,,,,,", "GPGGA,120000,,,,,8,,,,,,,,", PVT_FIX_NONE},
        {"GPGSA,A,3,,,,,,,,,,,,,,,", "GPGGA,120000,,,,,7,,,,,,,,", PVT_FIX_NONE},
        {"GPGSA,A,3,,,,,,,,,,,,,,,", "GPGGA,120000,,,,,4,,,,,,,,", PVT_FIX_3D_DIFF},
    };
    for (const Case &c : cases) {
        // A parser per row, because the fix depends on what was read before.
        pvt_nmea_parser q;
        ASSERT_EQ(q.parse(sentence(c.first)), pvt_input::accepted) << c.first;
        ASSERT_EQ(q.parse(sentence(c.second)), pvt_input::accepted) << c.second;
        EXPECT_EQ(q.work.fix, c.fix) << c.first << " then " << c.second;
        EXPECT_TRUE(q.flags & PVT_NMEA_FIX);
    }
}

// The accuracy shown: the receiver's own estimate (GST, two sigma of its standard deviations),
// else its horizontal dilution times a civil receiver's 5 m range error (two sigma), else none.
TEST_F(Nmea, ErrorEstimatesFromGstOrHdopOrNone) {
    // The numbers follow from the bodies. Dilution 1.2 gives 2 * 5 * 1.2 = 12 m. The GST has
    // deviations of 3 and 4 m in latitude and longitude and 5.5 m in height, so the horizontal
    // error is 2 * sqrt(9 + 16) = 10 m and the vertical one 2 * 5.5 = 11 m. In the last two rows a
    // GGA follows the GST, and its 12 m must not replace the 10.
    struct Case {
        const char *what;
        std::vector<const char *> bodies;
        bool known;
        float eph, epv;
    } const cases[] = {
        {"no dilution, no estimate",
         {"GPGGA,120000,4916.45,N,12311.12,W,1,08,,50,M,,,,"},
         false,
         0,
         0},
        {"a dilution of 0 is none",
         {"GPGGA,120000,4916.45,N,12311.12,W,1,08,0.0,50,M,,,,"},
         false,
         0,
         0},
        {"dilution 1.2", {"GPGGA,120000,4916.45,N,12311.12,W,1,08,1.2,50,M,,,,"}, true, 12.0f, 0},
        {"the receiver's estimate",
         {"GPGGA,120000,4916.45,N,12311.12,W,1,08,1.2,50,M,,,,",
          "GPGST,120000,2.1,3.0,2.0,45.0,3.0,4.0,5.5",
          "GPGGA,120001,4916.45,N,12311.12,W,1,08,1.2,50,M,,,,"},
         true,
         10.0f,
         11.0f},
        {"the estimate outlasts the next dilution",
         {"GPGST,120000,2.1,3.0,2.0,45.0,3.0,4.0,5.5",
          "GPGGA,120000,4916.45,N,12311.12,W,1,08,1.2,50,M,,,,"},
         true,
         10.0f,
         11.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PVT_InterfaceNMEA intf(3, 4800);
        for (const char *b : c.bodies)
            EXPECT_EQ(intf.TakeLine(sentence(b)), true);
        // The empty line stands for the receiver falling quiet. It is fed in before the getters
        // are read, so that the epoch of the last body need not wait for another sentence.
        intf.TakeLine({});
        std::uint16_t fix = 0;
        intf.GetFix(&fix);
        // There has to be a fix first; otherwise the rows that expect no estimate could pass
        // merely because there was no position.
        ASSERT_GE(fix, 2);
        float epe = 0, eph = 0, epv = 0;
        EXPECT_EQ(intf.GetErrorEstimates(&epe, &eph, &epv), c.known);
        if (c.known) {
            EXPECT_NEAR(eph, c.eph, 1e-4);
            // A vertical error of 0 in the table means it is not compared, as in the row where the
            // dilution gives a horizontal one alone.
            if (c.epv != 0) {
                EXPECT_NEAR(epv, c.epv, 1e-4);
            }
        }
    }
}

TEST_F(Nmea, GgaAltitudeErrorAndAltitudeSentences) {
    ASSERT_EQ(parse("GPGGA,083723.00,5155.55442,N,00434.65873,E,1,06,2.51,-4.0,M,46.0,M,,"),
              pvt_input::accepted);
    // The altitude field is taken as it stands; the 46.0 m behind it is not added.
    EXPECT_FLOAT_EQ(p.work.alt, -4.0f);
    // The dilution of 2.51 in this sentence does not set PVT_NMEA_ERR; that bit is expected
    // further down, from the receiver's own error sentence.
    EXPECT_EQ(p.flags, PVT_NMEA_FIX | PVT_NMEA_TIME | PVT_NMEA_POS | PVT_NMEA_ALT);
    ASSERT_EQ(parse("PMVXZ,1000,F"), pvt_input::accepted);
    // Feet are turned into metres with 0.3048037 per foot. The tolerance is tight enough to tell:
    // 0.3048 would give 304.8, which is 0.0037 away where 0.001 is allowed.
    EXPECT_NEAR(p.work.alt, 304.8037f, 1e-3);
    ASSERT_EQ(parse("PMVXE,8.5,12.25,15"), pvt_input::accepted);
    // The three fields are horizontal, vertical and overall error, in that order; three different
    // numbers would show them swapped.
    EXPECT_FLOAT_EQ(p.work.eph, 8.5f);
    EXPECT_FLOAT_EQ(p.work.epv, 12.25f);
    EXPECT_FLOAT_EQ(p.work.epe, 15.0f);
    EXPECT_TRUE(p.flags & PVT_NMEA_ERR);
    // The last three fields are the overall, horizontal and vertical dilution. The third, 2.2,
    // must replace the 12.25 set just above.
    ASSERT_EQ(parse("GPGSA,A,3,,,,,,,,,,,,,3.3,2.5,2.2"), pvt_input::accepted);
    EXPECT_FLOAT_EQ(p.work.epv, 2.2f) << "the vertical dilution as the vertical error";
}

TEST_F(Nmea, SecondsFormOfCoordinates) {
    // Six digits before the point in the latitude and seven in the longitude mean that seconds are
    // included: 491627.5 is 49 degrees 16 minutes 27.5 seconds. In the usual form there are four
    // and five digits, and the decimals belong to the minutes.
    ASSERT_EQ(parse("GPGLL,491627.5,N,1231107.25,W"), pvt_input::accepted);
    EXPECT_NEAR(p.work.lat / kNmeaDeg, 49 + 16 / 60.0 + 27.5 / 3600, 1e-6);
    EXPECT_NEAR(p.work.lon / kNmeaDeg, -(123 + 11 / 60.0 + 7.25 / 3600), 1e-6);
}

// The limits hold on the exact value. A receiver without a fix writes 89 degrees 60 minutes
// (a cold start's GGA), which must still be read so that its link is seen to be up.
TEST_F(Nmea, CoordinatesAtTheirLimits) {
    // 8960 is 89 + 60 / 60 = 90 degrees, so 60 minutes must pass as long as the sum stays within
    // the limit. The refused rows are barely over it: 9000.01 is 90.000167 degrees. In the last
    // row the latitude is good and the longitude is not, and still neither may be stored.
    struct Case {
        const char *body;
        pvt_input status;
        double lat, lon; // degrees
    } cases[] = {
        {"GPGLL,8960.000000,N,00000.000000,E", pvt_input::accepted, 90, 0},
        {"GPGLL,9000.00,S,18000.0000,W", pvt_input::accepted, -90, -180},
        {"GPGLL,9000.01,N,00000.00,E", pvt_input::bad_field, 0, 0},
        {"GPGLL,8960.00,N,17960.0001,E", pvt_input::bad_field, 0, 0},
    };
    for (const Case &c : cases) {
        // Zeroed so that a refused row shows the position untouched and not the one from the row
        // before.
        p.work.lat = p.work.lon = 0;
        EXPECT_EQ(parse(c.body), c.status) << c.body;
        EXPECT_NEAR(p.work.lat / kNmeaDeg, c.lat, 1e-9) << c.body;
        EXPECT_NEAR(p.work.lon / kNmeaDeg, c.lon, 1e-9) << c.body;
    }
}

TEST_F(Nmea, BadInputIsRejectedWholeWithItsReason) {
    // Rows built with sentence() have a matching checksum, so the reason they give comes from
    // their content. The explicit length 26 keeps the zero byte inside its string; without it the
    // text would end there. Some dates are refused by the calendar alone: 290201 is 29 February in
    // a year without one, and 191394 has month 13. bad_field is for text that breaks the format or
    // a field's range, bad_value for well-formed numbers beyond the plausible: 1001 knots, 1855
    // km/h, 18001 m or -1001 m.
    struct Case {
        std::string line;
        pvt_input why;
    } cases[] = {
        {"GPGLL,4916.45,N,12311.12,W", pvt_input::not_sentence},
        {sentence("GPGLL,4916.45,N,12311.12,W") + " ", pvt_input::bad_checksum},
        {sentence("GPGLL,4916.45,N,12311.12,W") + "0", pvt_input::bad_checksum},
        {"$GPGLL,4916.45,N,12311.12,W*4", pvt_input::bad_checksum},
        {"$GPGLL,4916.45,N,12311.12,W*G1", pvt_input::bad_checksum},
        {"$GPGLL,4916.45,N,12311.12,W", pvt_input::no_checksum},
        {sentence(std::string("GPGLL,4916.4\0,N,12311.12,W", 26)), pvt_input::control_char},
        {sentence("GPGLL,4916.45,N,12311.12,W\t"), pvt_input::control_char},
        {sentence("GPGLL,4916.45,N,12311.12,W\xB0"), pvt_input::control_char},
        {sentence("GPTXT,01,01,02,ANTENNA OK"), pvt_input::unknown},
        {sentence("GIGSV,1,1,01,65,10,100,30"), pvt_input::unknown},
        {sentence("GPGLL,9116.45,N,12311.12,W"), pvt_input::bad_field},
        {sentence("GPGLL,4916.45,N,18111.12,W"), pvt_input::bad_field},
        {sentence("GPGLL,4916.45,X,12311.12,W"), pvt_input::bad_field},
        {sentence("GPGLL,4916.45,,12311.12,W"), pvt_input::bad_field},
        {sentence("GPGLL,4916.4.5,N,12311.12,W"), pvt_input::bad_field},
        {sentence("GPGLL,-916.45,N,12311.12,W"), pvt_input::bad_field},
        {sentence("GPGLL,49nan,N,12311.12,W"), pvt_input::bad_field},
        {sentence("GPGLL,4916.4e5,N,12311.12,W"), pvt_input::bad_field},
        {sentence("GPGLL,49162x.5,N,12311.12,W"), pvt_input::bad_field},
        {sentence("GPRMC,245446,A,4916.45,N,12311.12,W,10,90,191194,,"), pvt_input::bad_field},
        {sentence("GPRMC,226046,A,4916.45,N,12311.12,W,10,90,191194,,"), pvt_input::bad_field},
        {sentence("GPRMC,2254,A,4916.45,N,12311.12,W,10,90,191194,,"), pvt_input::bad_field},
        {sentence("GPRMC,225446,A,4916.45,N,12311.12,W,10,90,311194,,"), pvt_input::bad_field},
        {sentence("GPRMC,225446,A,4916.45,N,12311.12,W,10,90,290201,,"), pvt_input::bad_field},
        {sentence("GPRMC,225446,A,4916.45,N,12311.12,W,10,90,191394,,"), pvt_input::bad_field},
        {sentence("GPRMC,225446,A,4916.45,N,12311.12,W,10,90,1911,,"), pvt_input::bad_field},
        {sentence("GPRMC,225446,A,4916.45,N,12311.12,W,-10,90,191194,,"), pvt_input::bad_field},
        {sentence("GPRMC,225446,A,4916.45,N,12311.12,W,10,361,191194,,"), pvt_input::bad_field},
        {sentence("GPRMC,225446,A,4916.45,N,12311.12,W,1e999,90,191194,,"), pvt_input::bad_field},
        {sentence("GPRMC,225446,A,4916.45,N,12311.12,W,99999999999999999999,90,191194,,"),
         pvt_input::bad_field},
        {sentence("GPGGA,120000,,,,,A,,,,,,,,"), pvt_input::bad_field},
        {sentence("GPGGA,120000,,,,,12,,,,,,,,"), pvt_input::bad_field},
        {sentence("GPGGA,120000,,,,,1,,,inf,,,,,"), pvt_input::bad_field},
        {sentence("GPGSA,A,4,,,,,,,,,,,,,,,"), pvt_input::bad_field},
        {sentence("GPGSA,A,3,x1,,,,,,,,,,,,,,"), pvt_input::bad_field},
        {sentence("PMVXE,-1,2,3"), pvt_input::bad_field},
        {sentence("PMVXZ,12a,F"), pvt_input::bad_field},
        {sentence("GPGSV,1,1,100,01,10,100,30"), pvt_input::bad_field},
        {sentence("GPGSV,1,1,01,01,10,100,30,X"), pvt_input::bad_field},
        {sentence("GPGSV,10,1,12,01,10,100,30"), pvt_input::bad_field},
        {sentence("GPGSV,2,3,05,01,10,100,30"), pvt_input::bad_field},
        {sentence("GPGSV,1,0,01,01,10,100,30"), pvt_input::bad_field},
        {sentence("GPGSV,1,1,01,01,91,100,30"), pvt_input::bad_field},
        {sentence("GPGSV,1,1,01,01,10,400,30"), pvt_input::bad_field},
        {sentence("GPGSV,1,1,01,01,10,100,300"), pvt_input::bad_field},
        {sentence("GPGSV,1,1,01,0,10,100,30"), pvt_input::bad_field},
        // Numbers well formed, but beyond what a road vehicle's receiver reports.
        {sentence("GPRMC,225446,A,4916.45,N,12311.12,W,999999999999999,90,191194,,"),
         pvt_input::bad_value},
        {sentence("GPRMC,225446,A,4916.45,N,12311.12,W,1001,90,191194,,"), pvt_input::bad_value},
        {sentence("GPVTG,90,T,,M,999999999999999,N,,K"), pvt_input::bad_value},
        {sentence("GPVTG,90,T,,M,,N,1855,K"), pvt_input::bad_value},
        {sentence("GPGGA,120000,4916.45,N,12311.12,W,1,08,1.0,999999999999999,M,,,,"),
         pvt_input::bad_value},
        {sentence("GPGGA,120000,4916.45,N,12311.12,W,1,08,1.0,18001,M,,,,"), pvt_input::bad_value},
        {sentence("GPGGA,120000,4916.45,N,12311.12,W,1,08,1.0,-1001,M,,,,"), pvt_input::bad_value},
        {sentence("PMVXZ,3280840000000,F"), pvt_input::bad_value},
    };
    // The record of a parser that has read nothing. It is compared again after the whole table, so
    // a partly applied sentence would show.
    const pvt_rec before = p.work;
    for (const Case &c : cases) {
        // One parser reads all the rows and its flags are not cleared in between. If a row leaves
        // a bit set, the rows after it fail as well, so the first failure is the one to look at.
        EXPECT_EQ(p.parse(c.line), c.why) << c.line;
        EXPECT_EQ(p.flags, 0) << c.line << " changed nothing";
    }
    EXPECT_EQ(p.work.lat, before.lat);
    EXPECT_EQ(p.work.fix, before.fix);
    EXPECT_EQ(p.work.tow, before.tow);
}

TEST_F(Nmea, SpeedsAndAltitudesUpToTheReceiversLimitsAreTaken) {
    // The accepted side of the limits that the table of bad input probes from outside: 1000 knots
    // passes and 1001 does not. The km/h limit agrees with it, since 1000 knots is 1852 km/h: 1850
    // passes and 1855 does not.
    EXPECT_EQ(parse("GPRMC,225446,A,4916.45,N,12311.12,W,1000,90,191194,,"), pvt_input::accepted);
    EXPECT_NEAR(std::hypot(p.work.east, p.work.north), 514.46, 0.01);
    EXPECT_EQ(parse("GPVTG,90,T,,M,,N,1850,K"), pvt_input::accepted);
    EXPECT_EQ(parse("GPGGA,120000,4916.45,N,12311.12,W,1,08,1.0,-430.5,M,,,,"),
              pvt_input::accepted);
    EXPECT_EQ(p.work.alt, -430.5f) << "the shore of the Dead Sea";
    EXPECT_EQ(parse("GPGGA,120000,4916.45,N,12311.12,W,1,08,1.0,5600,M,,,,"), pvt_input::accepted);
    EXPECT_EQ(p.work.alt, 5600.0f);
}

TEST_F(Nmea, GgaTakesTheDateOfTheLatestRmcAcrossMidnight) {
    // Before any RMC: the device clock's date (2010-01-01).
    ASSERT_EQ(parse("GPGGA,120000,,,,,1,,,,,,,,"), pvt_input::accepted);
    EXPECT_EQ(record_time(p.work), program_seconds(2010, 1, 1, 12, 0, 0));
    // A GGA has a time but no date, so the RMC's date is moved by a day when that brings the two
    // times together. 00:00:00 after 23:59:59 belongs to the next day, and 23:59:58 after 00:00:01
    // to the day before, here also across the year's end.
    struct Case {
        const char *rmc, *gga;
        std::int64_t expect;
    } cases[] = {
        {"GPRMC,235959,A,,,,,,,311214,,", "GPGGA,000000,,,,,1,,,,,,,,",
         program_seconds(2015, 1, 1, 0, 0, 0)},
        {"GPRMC,000001,A,,,,,,,010115,,", "GPGGA,235958,,,,,1,,,,,,,,",
         program_seconds(2014, 12, 31, 23, 59, 58)},
        {"GPRMC,120000,A,,,,,,,280216,,", "GPGGA,120001,,,,,1,,,,,,,,",
         program_seconds(2016, 2, 28, 12, 0, 1)},
    };
    // The parser is shared, so each RMC must replace the date left by the row before.
    for (const Case &c : cases) {
        ASSERT_EQ(parse(c.rmc), pvt_input::accepted);
        ASSERT_EQ(parse(c.gga), pvt_input::accepted);
        EXPECT_EQ(record_time(p.work), c.expect) << c.gga << " after " << c.rmc;
    }
}

TEST_F(Nmea, TurnRateByTheReceiversClockBetweenCourseUpdates) {
    ASSERT_EQ(parse("GPRMC,120000,A,,,,,10,350,010115,,"), pvt_input::accepted);
    // The first course has nothing to be compared with, so the rate is 0.
    EXPECT_EQ(p.turn_rate(), 0.0f);
    ASSERT_EQ(parse("GPRMC,120002,A,,,,,10,010,010115,,"), pvt_input::accepted);
    // The rate is in radians per millisecond, positive to the right. From 350 to 10 the short way
    // through north counts, +20 degrees and not -340.
    EXPECT_NEAR(p.turn_rate(), 20 * kNmeaDeg / 2000, 1e-9) << "20 degrees right in 2 s";
    // The time has a fraction, which must enter the interval: 5 degrees to the left in 500 ms.
    // Whole seconds would make the interval 0.
    ASSERT_EQ(parse("GPRMC,120002.500,A,,,,,10,005,010115,,"), pvt_input::accepted);
    EXPECT_NEAR(p.turn_rate(), -5 * kNmeaDeg / 500, 1e-9);
    // The same time as the sentence before with another course: the interval is 0 and must not be
    // divided by.
    ASSERT_EQ(parse("GPRMC,120002.500,A,,,,,10,000,010115,,"), pvt_input::accepted);
    EXPECT_EQ(p.turn_rate(), 0.0f) << "no time between them: no rate";
}

// ---------------------------------------------------------------------------------------------
// Satellites

TEST_F(Nmea, FiveInViewInTwoMessages) {
    // Read before the GSV messages, because the used mark is given from the list of the latest
    // GSA: satellites 17 and 28.
    ASSERT_EQ(parse("GPGSA,A,3,17,28,,,,,,,,,,,1.8,1.1,1.5"), pvt_input::accepted);
    ASSERT_EQ(parse("GPGSV,2,1,05,17,72,207,32,28,59,095,31,06,35,347,,01,29,132,00"),
              pvt_input::accepted);
    // The first of two messages holds four of the five satellites; nothing is handed out until the
    // second has come.
    EXPECT_FALSE(p.set_completed());
    ASSERT_EQ(parse("GPGSV,2,2,05,30,-3,011,29"), pvt_input::accepted);
    ASSERT_TRUE(p.set_completed());
    EXPECT_TRUE(p.flags & PVT_NMEA_SATS);
    const pvt_sat_list &s = p.completed_set();
    ASSERT_EQ(s.size(), 5u);
    // The strength is stored in hundredths, 32 as 3200. Satellite 6 has an empty field, stored as
    // 0xFFFF, while the reported 0 of satellite 1 stays 0. In the status, 1 marks a satellite used
    // in the fix and 4 one with a strength above 0: 17 has both, 30 is received but not used, and
    // 6 and 1 have neither. The elevation may be negative.
    struct Expect {
        std::uint8_t svid, status;
        std::uint16_t snr;
        int el, az;
    } expect[] = {{17, 5, 3200, 72, 207},
                  {28, 5, 3100, 59, 95},
                  {6, 0, 0xFFFF, 35, 347},
                  {1, 0, 0, 29, 132},
                  {30, 4, 2900, -3, 11}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(s[i].svid, expect[i].svid);
        EXPECT_EQ(s[i].status, expect[i].status) << "satellite " << int(s[i].svid);
        EXPECT_EQ(s[i].snr, expect[i].snr);
        EXPECT_NEAR(s[i].elevation, expect[i].el * kNmeaDeg, 1e-6);
        EXPECT_NEAR(s[i].azimuth, expect[i].az * kNmeaDeg, 1e-6);
    }
}

TEST_F(Nmea, SatellitesOfOneEpochsGsaSentencesAreUsedTogether) {
    ASSERT_EQ(parse("GNGSA,A,3,05,07,,,,,,,,,,,1.8,1.1,1.5"), pvt_input::accepted);
    ASSERT_EQ(parse("GNGSA,A,3,66,09,,,,,,,,,,,1.8,1.1,1.5"), pvt_input::accepted);
    ASSERT_EQ(parse("GPGSV,1,1,03,05,10,100,30,07,10,100,30,09,10,100,30"), pvt_input::accepted);
    // 5 and 7 come from the first GSA and 9 from the second. If the second replaced the first
    // instead of adding to it, 5 and 7 would lose their mark.
    for (const pvt_sat_rec &s : p.completed_set())
        EXPECT_EQ(s.status & 1, 1) << int(s.svid);
    // A GSA after other sentences starts the next epoch's list.
    ASSERT_EQ(parse("GPGSA,A,3,05,,,,,,,,,,,,1.8,1.1,1.5"), pvt_input::accepted);
    ASSERT_EQ(parse("GPGSV,1,1,03,05,10,100,30,07,10,100,30,09,10,100,30"), pvt_input::accepted);
    // The new list holds 5 alone, so 7 and 9 must have lost the mark they had in the epoch before.
    EXPECT_EQ(p.completed_set()[0].status & 1, 1);
    EXPECT_EQ(p.completed_set()[1].status & 1, 0);
    EXPECT_EQ(p.completed_set()[2].status & 1, 0);
}

// Several systems, and several signals of one system (NMEA 4.1 signal ids), make one list: each
// system's satellites in their own numbers, each satellite once, and a GSA marks used only the
// satellites of its own system.
TEST_F(Nmea, SatellitesOfEverySystemAndSignalInOneList) {
    // The number at the end of a GSA names the system, and it is what keeps GPS 12 apart from
    // BeiDou 12. The number at the end of a GSV names the signal, so the two GPGSV sentences
    // describe the same satellites and must be merged.
    const char *bodies[] = {
        "GNGSA,A,3,12,19,,,,,,,,,,,1.2,0.7,1.0,1",               // GPS 12 and 19
        "GNGSA,A,3,12,19,,,,,,,,,,,1.2,0.7,1.0,4",               // BeiDou 12 and 19
        "GNGSA,A,3,05,,,,,,,,,,,,1.2,0.7,1.0,3",                 // Galileo 5
        "GPGSV,1,1,03,12,40,100,40,19,30,200,35,25,10,300,20,1", // L1
        "GPGSV,1,1,02,12,40,100,45,19,30,200,,8",                // L5 of two of them
        "GLGSV,1,1,01,70,20,050,30,1",
        "GAGSV,1,1,01,05,50,150,38,7",
        "GBGSV,1,1,02,12,60,060,42,19,15,015,33,1",
        "GQGSV,1,1,01,02,70,170,41",
    };
    for (const char *b : bodies)
        ASSERT_EQ(parse(b), pvt_input::accepted) << b;
    ASSERT_TRUE(p.set_completed());
    // Galileo numbers are moved up by 96, BeiDou by 132 and QZSS by 192: 5 becomes 101, 12 becomes
    // 144 and 2 becomes 194. Satellite 12 is reported with 40 and 45 and keeps 45; satellite 19
    // has 35 and an empty field and keeps 35. 25, 70 and 194 are in no GSA and so are not used.
    struct Expect {
        std::uint8_t svid;
        std::uint16_t snr;
        bool used;
    } expect[] = {{12, 4500, true},  {19, 3500, true},  {25, 2000, false}, {70, 3000, false},
                  {101, 3800, true}, {144, 4200, true}, {151, 3300, true}, {194, 4100, false}};
    const pvt_sat_list &s = p.completed_set();
    ASSERT_EQ(s.size(), std::size(expect));
    for (const Expect &e : expect) {
        // Looked up by number, so the test does not fix the order in which the systems stand in
        // the list.
        const auto it = std::find_if(s.begin(), s.end(), [&](auto &x) { return x.svid == e.svid; });
        ASSERT_NE(it, s.end()) << int(e.svid);
        EXPECT_EQ(it->snr, e.snr) << int(e.svid) << ": its strongest signal";
        EXPECT_EQ((it->status & 1) != 0, e.used) << int(e.svid);
    }

    // One system's new set replaces only its own.
    ASSERT_EQ(parse("GLGSV,1,1,01,71,20,050,31,1"), pvt_input::accepted);
    // The size is unchanged because 71 takes the place of 70; the other systems' satellites stay.
    EXPECT_EQ(p.completed_set().size(), std::size(expect));
    EXPECT_TRUE(std::any_of(p.completed_set().begin(), p.completed_set().end(),
                            [](auto &x) { return x.svid == 71; }));
}

TEST_F(Nmea, SatelliteNumbersOfEachSystem) {
    // A result of 0 means the system has no such satellite. Galileo ends at 36 + 96 = 132 and
    // BeiDou begins at 1 + 132 = 133, so the two ranges meet without overlapping. Under a mixed
    // talker the system has to be told from the number itself: 301 lands on 97, the place of
    // Galileo 1, and 460 on 192, the place of BeiDou 60. GLONASS is accepted both as 1 and in its
    // shifted form, 96.
    struct Case {
        pvt_gnss system;
        std::uint32_t number;
        std::uint8_t svid;
    } cases[] = {
        {pvt_gnss::mixed, 7, 7},      {pvt_gnss::mixed, 46, 46},   {pvt_gnss::mixed, 70, 70},
        {pvt_gnss::mixed, 195, 195},  {pvt_gnss::mixed, 301, 97},  {pvt_gnss::mixed, 460, 192},
        {pvt_gnss::mixed, 150, 0},    {pvt_gnss::gps, 33, 33},     {pvt_gnss::gps, 70, 0},
        {pvt_gnss::glonass, 1, 65},   {pvt_gnss::glonass, 96, 96}, {pvt_gnss::glonass, 40, 0},
        {pvt_gnss::galileo, 36, 132}, {pvt_gnss::galileo, 37, 0},  {pvt_gnss::beidou, 1, 133},
        {pvt_gnss::beidou, 60, 192},  {pvt_gnss::beidou, 61, 0},   {pvt_gnss::beidou, 201, 133},
        {pvt_gnss::qzss, 1, 193},     {pvt_gnss::qzss, 11, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pvt_nmea_svid(c.system, c.number), c.svid)
            << static_cast<int>(c.system) << " " << c.number;
}

TEST_F(Nmea, AMessageOutOfOrderEmptiesTheSet) {
    // A set counts as complete when its messages come in sequence with the same message count and
    // as many satellites as announced. A repeated first message merely starts the set again. Five
    // satellites where three were announced do not make a set, while a single message announcing
    // none does, with an empty list.
    struct Case {
        const char *name;
        std::vector<const char *> bodies;
        bool complete;
    } cases[] = {
        {"in order", {"GPGSV,2,1,05,1,,,,2,,,,3,,,,4,,,", "GPGSV,2,2,05,5,,,"}, true},
        {"a message missing", {"GPGSV,3,1,09,1,,,,2,,,,3,,,,4,,,", "GPGSV,3,3,09,9,,,"}, false},
        {"a message twice",
         {"GPGSV,2,1,05,1,,,,2,,,,3,,,,4,,,", "GPGSV,2,1,05,1,,,,2,,,,3,,,,4,,,",
          "GPGSV,2,2,05,5,,,"},
         true},
        {"another count",
         {"GPGSV,2,1,05,1,,,,2,,,,3,,,,4,,,", "GPGSV,3,2,09,5,,,,6,,,,7,,,,8,,,",
          "GPGSV,3,3,09,9,,,"},
         false},
        {"more than in view", {"GPGSV,2,1,03,1,,,,2,,,,3,,,,4,,,", "GPGSV,2,2,03,5,,,"}, false},
        {"none in view", {"GPGSV,1,1,00"}, true},
    };
    for (const Case &c : cases) {
        pvt_nmea_parser q;
        bool complete = false;
        for (const char *b : c.bodies) {
            // The result of parse is not checked here; the rows are about whether a set comes out.
            q.parse(sentence(b));
            // Overwritten after each sentence, so what counts is the answer after the last one.
            complete = q.set_completed();
        }
        EXPECT_EQ(complete, c.complete) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Recordings of real receivers against another decoder's reading

struct Recording {
    // The log's file name in the test data directory; the reference's reading lies beside it under
    // the same name with ".chk" added.
    const char *name;
    // How many records of the reference are compared: TPV records with a time after an RMC, and
    // SKY records with satellites after the last GSV of a complete set.
    int fixes;
    int sky_checks;
};

// Serves both the parameterised test and the plain ones below. A plain TEST_F has no parameter, so
// it must not call GetParam().
class NmeaRecording : public ::testing::TestWithParam<Recording> {
protected:
    tessel::test::Device dev;
};

std::string read_all(const fs::path &p) {
    // Opened in binary so that the CR and LF bytes reach the line assembly as recorded. A file
    // that can't be opened gives an empty string, and the tests then fail on their counts.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Fields of a sentence.
std::vector<std::string> fields_of(const std::string &line) {
    std::vector<std::string> out;
    // The text between '$' and '*'. Without a '*' it runs to the end of the line. The line must
    // not be empty.
    const std::string body = line.substr(1, line.find('*') - 1);
    std::size_t at = 0;
    for (;;) {
        const auto comma = body.find(',', at);
        // Empty fields are kept, and so is one after a trailing comma. The index of a field
        // therefore stays its position in the sentence, with the sentence's name at 0.
        out.push_back(body.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos)
            return out;
        at = comma + 1;
    }
}

// Half a unit of a coordinate field's last minute digit, in degrees.
double half_unit(const std::string &f) {
    const auto point = f.find('.');
    // Counts the digits after the point: 4916.45 has two, so half a unit is 0.005 minutes, or
    // 0.0000833 degrees. Without a point the last digit is a whole minute.
    const int decimals = point == std::string::npos ? 0 : static_cast<int>(f.size() - point - 1);
    return 0.5 * std::pow(10.0, -decimals) / 60.0;
}

std::int64_t json_time(const std::string &iso) {
    int y, mo, d, h, mi, s;
    // Reading stops after the whole seconds, so a fraction and the 'Z' are ignored here. The text
    // must contain all six numbers.
    std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s);
    return program_seconds(y, mo, d, h, mi, s);
}

// The fraction of a second of an ISO time ("…:25.797Z"), 0 without one.
double json_fraction(const std::string &iso) {
    const auto point = iso.rfind('.');
    // The piece from the point on is ".797Z"; atof stops at the letter and gives 0.797.
    return point == std::string::npos ? 0.0 : std::atof(iso.substr(point).c_str());
}

TEST_P(NmeaRecording, DecodesAsTheReferenceReadsIt) {
    const fs::path dir = fs::path(TESSEL_SOURCE_DIR) / "tests" / "data" / "nmea";
    const std::string log = read_all(dir / GetParam().name);
    std::istringstream chk(read_all(dir / (std::string(GetParam().name) + ".chk")));
    const auto lines = lines_of(log);

    // One parser for the whole recording, since the fix, the date and the used satellites build up
    // over many sentences.
    pvt_nmea_parser p;
    // Index of the first line of the log not yet matched with the reference. It only moves
    // forward, so the two files must have their sentences in the same order.
    std::size_t next = 0;
    std::string current; // the sentence the records below belong to
    std::vector<std::string> f;
    bool fix_known = false; // a GGA or GSA has been read
    bool set_done = false;  // the sentence completed a satellite set
    // The flags of the current sentence alone, kept for the records that follow it.
    std::uint16_t set_flags = 0;
    int fixes = 0, skies = 0;
    std::string row;
    // The reference has two kinds of rows: a sentence echoed from the log, and JSON records,
    // starting with '{', that belong to the sentence echoed last.
    while (std::getline(chk, row)) {
        // getline cuts at the LF and leaves the CR of a CR LF pair. The assembled lines have none,
        // so without this no row would match.
        if (!row.empty() && row.back() == '\r')
            row.pop_back();
        if (row.empty())
            continue;
        if (row[0] != '{') {
            // The next echoed sentence: lines before it that the reference skipped we reject.
            while (next < lines.size() && lines[next] != row) {
                // A throwaway parser, so that checking a line the reference passed over can't
                // change the state of p.
                pvt_nmea_parser skip;
                EXPECT_NE(skip.parse(lines[next]), pvt_input::accepted) << lines[next];
                ++next;
            }
            // Reaching the end means the echoed sentence was not found among the remaining lines:
            // the line assembly split the bytes differently from the reference.
            ASSERT_LT(next, lines.size()) << "the recording's lines make " << row;
            ++next;
            current = row;
            f = fields_of(row);
            // Cleared before the parse and copied after it, so set_flags holds this sentence's
            // bits and no older ones.
            p.flags = 0;
            const pvt_input r = p.parse(row);
            set_flags = p.flags;
            set_done = p.set_completed();
            if (f[0] == "GPGGA" || f[0] == "GPGSA")
                fix_known = fix_known || r == pvt_input::accepted;
            // Right after an accepted GSA the fix must have the dimension the sentence names in
            // its mode field. Whether it is differential is left open, as the GSA doesn't say.
            if (f[0] == "GPGSA" && r == pvt_input::accepted && !f[2].empty()) {
                const bool two_d = p.work.fix == PVT_FIX_2D || p.work.fix == PVT_FIX_2D_DIFF;
                const bool three_d = p.work.fix == PVT_FIX_3D || p.work.fix == PVT_FIX_3D_DIFF;
                EXPECT_EQ(two_d, f[2] == "2") << row;
                EXPECT_EQ(three_d, f[2] == "3") << row;
            }
            continue;
        }
        const auto j = nlohmann::json::parse(row);
        // Records after other sentences are left out: the checks below take f as an RMC's fields,
        // with the latitude in f[3] and the longitude in f[5], and set_flags as its bits.
        if (j["class"] == "TPV" && j.contains("time") && f[0] == "GPRMC") {
            ++fixes;
            const std::string at = current;
            EXPECT_EQ(record_time(p.work), json_time(j["time"])) << at;
            // record_time drops the fraction, so it is compared here separately.
            EXPECT_NEAR(p.work.tow - std::floor(p.work.tow), json_fraction(j["time"]), 1e-6) << at;
            if (j.contains("lat")) {
                // The receiver's own rounding sets the tolerance. Four decimals allow 0.00005 /
                // 60, about 8.3e-7 degrees; with six that would shrink to 8.3e-9, so 1e-7 is the
                // least.
                const double tol_lat = std::max(1e-7, half_unit(f[3]));
                const double tol_lon = std::max(1e-7, half_unit(f[5]));
                EXPECT_NEAR(p.work.lat / kNmeaDeg, j["lat"].get<double>(), tol_lat) << at;
                EXPECT_NEAR(p.work.lon / kNmeaDeg, j["lon"].get<double>(), tol_lon) << at;
            }
            if (j.contains("speed")) {
                EXPECT_NEAR(std::hypot(p.work.east, p.work.north), j["speed"].get<double>(), 0.001)
                    << at;
            }
            // Checked in both directions: a course where the reference has none is as wrong as a
            // missing one.
            EXPECT_EQ(j.contains("track"), (set_flags & PVT_NMEA_TRACK) != 0) << at;
            if (j.contains("track")) {
                // remainder brings the difference into -180 to 180, so that 359.9998 and 0.0001
                // count as close.
                const double d =
                    std::remainder(p.work.track / kNmeaDeg - j["track"].get<double>(), 360);
                EXPECT_NEAR(d, 0, 0.001) << at;
            }
            // Until a GGA or GSA has come, our fix rests on the RMC's status alone and is not
            // compared. After that only "fix or no fix" has to agree, not the dimension.
            if (fix_known) {
                EXPECT_EQ(p.work.fix >= 2, j["mode"].get<int>() >= 2) << at;
            }
        }
        // Without set_done the list would still be that of an earlier set and be compared with the
        // wrong record.
        if (j["class"] == "SKY" && j.contains("satellites") && set_done) {
            ++skies;
            const auto &sats = j["satellites"];
            const pvt_sat_list &ours = p.completed_set();
            // The order has to agree too, since the satellites are compared index by index;
            // unequal sizes would make that meaningless.
            ASSERT_EQ(ours.size(), sats.size()) << current;
            for (std::size_t i = 0; i < ours.size(); ++i) {
                const auto &s = sats[i];
                const pvt_sat_rec &o = ours[i];
                const std::string at = current + " satellite " + std::to_string(i);
                EXPECT_EQ(o.svid, s["PRN"].get<int>()) << at;
                if (s.contains("el")) {
                    EXPECT_NEAR(o.elevation / kNmeaDeg, s["el"].get<double>(), 1e-4) << at;
                }
                if (s.contains("az")) {
                    EXPECT_NEAR(o.azimuth / kNmeaDeg, s["az"].get<double>(), 1e-4) << at;
                }
                // 0xFFFF stands for "no strength reported" and must appear exactly where the
                // reference has no value.
                EXPECT_EQ(o.snr == 0xFFFF, !s.contains("ss")) << at;
                if (s.contains("ss")) {
                    // Our strength is in hundredths. Rounding, not cutting, keeps a product just
                    // below a whole number from coming out one too low.
                    EXPECT_EQ(o.snr, std::lround(s["ss"].get<double>() * 100)) << at;
                }
                EXPECT_EQ((o.status & 1) != 0, s["used"].get<bool>()) << at;
            }
        }
    }
    // The exact counts make sure that records were really compared. If the conditions above
    // stopped matching, the loop would pass without testing anything.
    EXPECT_EQ(fixes, GetParam().fixes);
    EXPECT_EQ(skies, GetParam().sky_checks);
}

// What the interface publishes from a receiver that sends its fix (GGA) before its velocity
// (RMC, VTG): each epoch's fix with that epoch's speed and course, as the reference reads them.
TEST_F(NmeaRecording, EachFixIsPublishedWithItsOwnEpochsSpeedAndCourse) {
    const fs::path dir = fs::path(TESSEL_SOURCE_DIR) / "tests" / "data" / "nmea";
    // Keyed by whole seconds. When several records have the same second the last one stands.
    std::map<std::int64_t, nlohmann::json> ref;
    std::istringstream chk(read_all(dir / "haicom-305N.log.chk"));
    std::string row;
    while (std::getline(chk, row)) {
        if (row.empty() || row[0] != '{')
            continue;
        const auto j = nlohmann::json::parse(row);
        if (j["class"] == "TPV" && j.contains("time") && j.contains("speed"))
            ref[json_time(j["time"])] = j;
    }
    PVT_InterfaceNMEA intf(3, 4800);
    std::int64_t last = -1;
    int published = 0, checked = 0;
    // The record is read after every line, as a program polling the interface would see it. A fix
    // published before its velocity had arrived would show the speed of the epoch before.
    for (const std::string &line : lines_of(read_all(dir / "haicom-305N.log"))) {
        intf.TakeLine(line);
        pvt_rec r{};
        intf.GetRecord(&r);
        // Goes on only with a fix whose second differs from the last one handled, so an epoch is
        // checked once, at the moment it first appears.
        if (r.fix < 2 || record_time(r) == last)
            continue;
        last = record_time(r);
        ++published;
        const auto it = ref.find(last);
        // The reference has no speed for this second. It still counts as published, but there is
        // nothing to compare it with.
        if (it == ref.end())
            continue;
        ++checked;
        const nlohmann::json &j = it->second;
        // Start values no valid result can have, so a getter that wrote nothing would fail the
        // comparison.
        float speed = -1, track = -1;
        EXPECT_TRUE(intf.GetSpeed(&speed)) << j["time"];
        EXPECT_NEAR(speed, j["speed"].get<double>(), 0.001) << j["time"];
        if (j.contains("track")) {
            EXPECT_TRUE(intf.GetTrack(&track)) << j["time"];
            EXPECT_NEAR(std::remainder(track / kNmeaDeg - j["track"].get<double>(), 360), 0, 0.001)
                << j["time"];
        }
    }
    // Lower bounds, so that the test can't pass by publishing or comparing next to nothing.
    EXPECT_GE(published, 60);
    EXPECT_GE(checked, 60);
}

TEST_F(NmeaRecording, TheEpochsOfATwoHertzReceiverAreRecordsOfTheirOwn) {
    PVT_InterfaceNMEA intf(3, 4800);
    std::vector<double> tows;
    for (const char *t : {"120000.00", "120000.50", "120001.00", "120001.50"}) {
        intf.TakeLine(
            sentence(std::string("GPRMC,") + t + ",A,4916.45,N,12311.12,W,20,90,010115,,"));
        // Both sentences of an epoch are fed in before the record is read. The test looks at
        // differences between successive reads only, so it holds whether a read shows this epoch
        // or the one before.
        intf.TakeLine(
            sentence(std::string("GPGGA,") + t + ",4916.45,N,12311.12,W,1,08,1.0,50,M,,,,"));
        pvt_rec r{};
        intf.GetRecord(&r);
        tows.push_back(r.tow);
    }
    ASSERT_EQ(tows.size(), 4u);
    // 0.5 s between neighbours means that neither the fraction was lost nor two epochs of the same
    // second were merged.
    for (std::size_t i = 1; i < tows.size(); ++i)
        EXPECT_NEAR(tows[i] - tows[i - 1], 0.5, 1e-9) << i;
}

TEST_F(NmeaRecording, AReceiverWithoutVelocitySentencesHasNoSpeedOrCourse) {
    PVT_InterfaceNMEA intf(3, 4800);
    for (int s = 0; s < 5; ++s) {
        char body[96];
        // The latitude grows by 0.01 minute, about 18.5 m, from one second to the next. A speed
        // could be worked out from that, but the interface must report none that the receiver did
        // not send.
        std::snprintf(body, sizeof body, "GPGGA,1200%02d,4916.%02d,N,12311.12,W,1,08,1.0,50,M,,,,",
                      s, 45 + s);
        intf.TakeLine(sentence(body));
    }
    intf.TakeLine({}); // the line falls quiet
    std::uint16_t fix = 0;
    intf.GetFix(&fix);
    // With a fix present, the two refusals below can only be due to the missing velocity.
    ASSERT_GE(fix, 2);
    float speed = -1, track = -1;
    EXPECT_FALSE(intf.GetSpeed(&speed)) << "not a speed of 0";
    EXPECT_FALSE(intf.GetTrack(&track));
}

INSTANTIATE_TEST_SUITE_P(Receivers, NmeaRecording,
                         ::testing::Values(Recording{"bu353s4.log", 25, 5},
                                           Recording{"haicom-305N.log", 67, 26},
                                           Recording{"mtk-3301.log", 3, 3},
                                           Recording{"ublox-lea-5h.log", 6, 18}),
                         [](const auto &info) {
                             // gtest allows only letters, digits and underscores in a test's name.
                             // The part before the first '.' is taken and every other character
                             // becomes '_'. The names must stay different from one another after
                             // that.
                             std::string n = info.param.name;
                             n = n.substr(0, n.find('.'));
                             for (char &c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

} // namespace
