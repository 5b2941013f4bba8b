// Date and time texts, the time field's placeholders and its once-a-second clock on the virtual
// clock, and the GPS status field's states and colours.

#include "CDP/CDP_MapFeature.h"
#include "CDP/CDP_ValueField.h"
#include "CDP/cdp_utl_text_prj.h"
#include "GFX/gfx.h"
#include "MDB/mdb_obj.h"
#include "MPM/mpm.h"
#include "MPM/mpm_int.h"
#include "NVM/nvm.h"
#include "PVT/pvt.h"
#include "SYS/sys.h"
#include "TXT/txt.h"
#include "field_fixture.h"

#include "ce/clock.h"

#include <gtest/gtest.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Palette indexes of text and background. The word 0x0E01 in the status field test holds the same
// pair, with the background in the high byte.
constexpr std::uint16_t kValueBlack = 1, kValueWhite = 14;

// 2004-03-05 at hh:mm:ss UTC as a program time.
utl_time at(int h, int m, int s) {
    // The order is month, day, year.
    const utl_date date{3, 5, 2004};
    utl_time day = 0;
    utl_cnvt_run(UTL_CNVT_DATE, &day, &date, UTL_TO_INTERNAL);
    // Program times count seconds, so the time of day is simply added to midnight: 14:07:09 adds
    // 50829.
    return day + static_cast<utl_time>((h * 60 + m) * 60 + s);
}

class TimeTexts : public fieldtest::WhiteParentTest {
protected:
    TimeTexts() : WhiteParentTest({0, 30, 240, 110}) {}
    void SetUp() override {
        WhiteParentTest::SetUp();
        txt_set_language(0);
        sys_settings set = sys_set_get();
        // Slot 7 selects the time zone conversion. With UTC the texts show the same hours that
        // were passed to at().
        set.cnvt[7] = UTL_CNVT_UTC;
        sys_set_put(set);
    }
    // Formats into a buffer larger than the texts expected here, so that cutting is tested
    // separately.
    static std::string text(utl_time t, std::uint8_t code, std::uint32_t style) {
        char buf[64];
        cdp_txt_date_time(t, code, style, buf, sizeof buf);
        return buf;
    }
};

TEST_F(TimeTexts, FormatsInTheSystemFontAndTheProgramFonts) {
    const std::uint32_t sys = 0x10, prog = 0;
    // Code 6 is a time of day and code 8 a duration, and they treat zero differently: code 6 shows
    // the placeholder, code 8 shows 00:00. Code 8 also changes its parts at one hour: 3547 seconds
    // give 59:07 as minutes and seconds, 3661 give 01:01 as hours and minutes. The program fonts
    // replace AM and PM by a single glyph and write the seconds of code 8 with other digit glyphs.
    // Codes 7 and 11 produce an empty text.
    const struct {
        utl_time t;
        std::uint8_t code;
        std::uint32_t style;
        std::string want;
    } cases[] = {
        {at(14, 7, 9), 2, sys, "3/5/04"},
        {at(14, 7, 9), 3, sys, "3/5/04"},
        {at(14, 7, 9), 4, sys, "2:07:09 PM"},
        {at(14, 7, 9), 4, prog, "2:07:09\xB7"},
        {at(0, 30, 0), 5, prog, "12:30:00\xB5"},
        {at(14, 7, 9), 6, sys, "2:07 PM"},
        {UTL_TIME_MISSING, 6, sys, "--:--"},
        {0, 6, sys, "--:--"},
        {59 * 60 + 7, 8, sys, "59:07"},
        {59 * 60 + 7, 8, prog, "59:\x80\x87"},
        {61 * 60 + 1, 8, sys, "01:01"},
        {0, 8, sys, "00:00"},
        {UTL_TIME_MISSING, 8, sys, "--:--"},
        {3 * 3600 + 61, 10, sys, "03:01:01"},
        {UTL_TIME_MISSING, 10, sys, "--:--:--"},
        {at(14, 7, 9), 12, sys, "3/5/04 2:07 PM"},
        {UTL_TIME_MISSING, 13, sys, "dd-mm-yy --:--"},
        {at(14, 7, 9), 14, sys, "3/5/04\n2:07:09 PM"},
        {UTL_TIME_MISSING, 15, sys, "dd-mm-yy\n--:--:--"},
        {at(14, 7, 9), 7, sys, ""},
        {at(14, 7, 9), 11, sys, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(text(c.t, c.code, c.style), c.want) << int(c.code) << " " << c.t;
    // Five bytes hold four characters and the terminator, so "2:07:09 PM" is cut to "2:07".
    char small[5];
    cdp_txt_date_time(at(14, 7, 9), 4, sys, small, sizeof small);
    EXPECT_STREQ(small, "2:07");
}

TEST_F(TimeTexts, LocalTimeFollowsTheZone) {
    sys_settings set = sys_set_get();
    set.cnvt[7] = UTL_CNVT_LOCAL;
    // The offset is in seconds. Five hours before 03:00 UTC is 22:00 on the previous day, so the
    // date has to move along with the hour.
    set.tz_offset = -5 * 3600;
    // Daylight saving is off so that the offset alone decides the result.
    set.dst_mode = SYS_DST_NEVER;
    sys_set_put(set);
    EXPECT_EQ(text(at(3, 0, 0), 12, 0x10), "3/4/04 10:00 PM");
}

TEST_F(TimeTexts, MissingTimeShowsTheFormatsPlaceholder) {
    CDP_TimeField f(at(14, 7, 9), 6, 0x03, cdp_color_word(kValueBlack, kValueWhite));
    EXPECT_STREQ(f.GetValueText(), "2:07\xB7");
    // The same all-ones value that the durations below use as missing. The placeholder follows the
    // format code, not the time shown before.
    f.SetTime(0xFFFFFFFFu);
    EXPECT_STREQ(f.GetValueText(), "--:--");
    CDP_TimeField duration(0xFFFFFFFFu, 8, 0x03, cdp_color_word(kValueBlack, kValueWhite));
    EXPECT_STREQ(duration.GetValueText(), "--:--");
    CDP_TimeField date(0xFFFFFFFFu, 14, 0x03, cdp_color_word(kValueBlack, kValueWhite));
    // Code 14 puts date and time on two lines, and the field adds the multiline bit to the style
    // 0x03 it was given, even for a missing time.
    EXPECT_NE(date.GetStyle() & CDP_STYLE_MULTILINE, 0u);
}

// A clock that counts its redraws.
class CountingClock : public CDP_TimeField {
public:
    using CDP_TimeField::CDP_TimeField;
    void Redraw() override {
        // Counts the call and then passes it on, so the field still updates its text and picture
        // as usual.
        ++redraws;
        CDP_TimeField::Redraw();
    }
    int redraws = 0;
};

TEST_F(TimeTexts, ClockRedrawsOnceASecondAndIgnoresTheSetTime) {
    // Code 5 makes the field a running clock: it shows the device's time, and the time given here
    // never appears.
    CountingClock clock(at(1, 2, 3), 5, 0x03, cdp_color_word(kValueBlack, kValueWhite));
    ASSERT_TRUE(clock.CreateField({2, 2, 120, 30}, parent(), 100));
    clock.UpdateWindow();
    const std::string first = clock.GetValueText();
    EXPECT_EQ(first, "12:00:00\xB5"); // the device clock starts at midnight
    clock.SetTime(at(14, 7, 9));
    EXPECT_EQ(std::string(clock.GetValueText()), first);
    // Advancing the virtual clock only makes timers due. The field reacts when their messages are
    // taken from the queue and dispatched, so this runs until the queue is empty.
    auto pump = [&] {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&m);
    };
    // Messages left over from creating the window are handled before the count is reset; otherwise
    // they could be counted as ticks.
    pump();
    clock.redraws = 0;
    // 25 steps of 100 ms make 2.5 seconds, which holds two full seconds. Pumping after each small
    // step matters because timer messages of one timer are merged while they wait, so one large
    // jump could lose a tick.
    for (int i = 0; i < 25; ++i) {
        ce::clock::advance(100);
        pump();
    }
    EXPECT_EQ(clock.redraws, 2);
    EXPECT_EQ(std::string(clock.GetValueText()), "12:00:02\xB5");
}

TEST(GpsStatus, StateTable) {
    fieldtest::Engine engine;
    txt_set_language(0);
    // The order of the tests shows in the rows: a mode of off wins over a good link and fix, then
    // the link is looked at, and the fix counts only with link 2. While link is 1, the port
    // decides between naming the port and the acquiring text. Colour 5 goes with the four position
    // states and colour 7 with the rest. A null text means that only the port's name is looked
    // for.
    const struct {
        std::uint8_t mode, link;
        std::uint16_t fix;
        std::uint8_t port;
        const char *text;
        std::uint8_t colour;
    } cases[] = {
        {SYS_GPS_OFF, 2, 4, 1, "GPS is Off", 7},
        {0, 0, 4, 1, "No GPS Connected", 7},
        {0, 1, 0, 3, nullptr, 7},
        {0, 1, 0, PVT_PORT_CARD, "Acquiring Satellites", 7},
        {0, 2, 3, 1, "2D GPS Location", 5},
        {0, 2, 4, 1, "3D GPS Location", 5},
        {0, 2, 5, 1, "2D Diff. Location", 5},
        {0, 2, 6, 1, "3D Diff. Location", 5},
        {0, 2, 1, 1, "Acquiring Satellites", 7},
    };
    for (const auto &c : cases) {
        // No row expects 0, so a call that left the colour unwritten would fail.
        std::uint8_t colour = 0;
        const std::string got =
            CDP_GpsStatusField::StateText(c.mode, c.link, c.fix, c.port, &colour);
        if (c.text)
            EXPECT_EQ(got, c.text);
        else
            EXPECT_NE(got.find("COM3"), std::string::npos) << got;
        EXPECT_EQ(colour, c.colour) << got;
    }
}

class GpsStatusFields : public fieldtest::WhiteParentTest {
protected:
    GpsStatusFields() : WhiteParentTest({0, 30, 240, 110}) {}
};

class CountingStatus : public CDP_GpsStatusField {
public:
    using CDP_GpsStatusField::CDP_GpsStatusField;
    void Redraw() override {
        ++redraws;
        CDP_GpsStatusField::Redraw();
    }
    int redraws = 0;
};

TEST_F(GpsStatusFields, StateColourOnlyWithEqualIndexesAndNoRedrawWithoutChange) {
    txt_set_language(0);
    // Equal foreground and background indexes (0x0101) ask for the colour of the GPS state.
    // Different ones (0x0E01) are used as they stand.
    CountingStatus state(0x43, 0x0101), plain(0x43, 0x0E01);
    std::uint32_t yellow = 0, black = 0, white = 0;
    gfx_palette_rgb(&yellow, 7);
    gfx_palette_rgb(&black, 1);
    gfx_palette_rgb(&white, 14);
    EXPECT_EQ(state.GetForeground(), yellow); // no receiver: not a fix
    EXPECT_EQ(plain.GetForeground(), black);
    EXPECT_EQ(plain.GetBackground(), white);
    EXPECT_EQ(state.GetBorderStyle(), 0x3D);
    // Both events make the field look at the receiver again. The state is still the same, so
    // neither may cause a redraw.
    state.Notify(CDP_EVT_NEW_FIX, 0);
    state.Notify(CDP_EVT_RCVR_DATA, 0);
    EXPECT_EQ(state.redraws, 0);
}

// ICU's text of an instant in a locale's pattern, in the texts' 8-bit code page, with the narrow
// blank that some patterns put before the day-half marker written as a plain one.
std::string icu_text(icu::DateFormat *format, utl_time t) {
    constexpr double kEpochUnix = 631065600.0; // 1989-12-31 00:00 UTC
    // The instant is formatted in GMT to match the UTC setting of the fixture; ICU would otherwise
    // use the host's zone.
    format->setTimeZone(*icu::TimeZone::getGMT());
    icu::UnicodeString u;
    // ICU counts milliseconds from 1970 and program times count seconds from the end of 1989,
    // hence the added epoch and the factor 1000.
    format->format((kEpochUnix + t) * 1000.0, u);
    std::string out;
    for (int i = 0; i < u.length(); ++i) {
        const char16_t c = u.charAt(i);
        // A character beyond the 8-bit range turns into a question mark, which then shows up as a
        // difference in the comparison.
        out += c == u'\u202F' ? ' ' : c < 256 ? static_cast<char>(c) : '?';
    }
    delete format;
    return out;
}

TEST_F(TimeTexts, DatesTimesAndDayNamesOfTheFiveLocalesAsIcuWritesThem) {
    const struct {
        std::uint16_t lang;
        const char *name;
    } locales[] = {{0x0409, "en_US"},
                   {0x0407, "de_DE"},
                   {0x040C, "fr_FR"},
                   {0x0410, "it_IT"},
                   {0x0C0A, "es_ES"}};
    sys_settings set = sys_set_get();
    // The 24-hour setting shows in the track text below ("9:00 utc"). The system font texts follow
    // the locale instead, so US English still has its PM.
    set.clock_12h = 0;
    set.tz_offset = 0;
    sys_set_put(set);
    // The device clock starts at 2010-01-01 00:00 UTC: three days before, a weekday is named.
    const utl_date jan1{1, 1, 2010};
    utl_time midnight = 0;
    utl_cnvt_run(UTL_CNVT_DATE, &midnight, &jan1, UTL_TO_INTERNAL);
    // Three days before Friday, 1 January 2010, is Tuesday, 29 December 2009, here at 09:00.
    const utl_time tuesday = midnight - 86400 * 3 + 9 * 3600;
    for (const auto &l : locales) {
        SCOPED_TRACE(l.name);
        device_.set_language_id(l.lang);
        const icu::Locale loc(l.name);
        // One time after noon and one just past midnight, where 12-hour and 24-hour locales write
        // the hour differently. The five seconds also check the leading zero.
        for (const utl_time t : {at(14, 7, 9), at(0, 30, 5)}) {
            using icu::DateFormat;
            // Code 2 corresponds to ICU's short date, code 4 to its medium time with seconds, and
            // code 6 to its short time.
            EXPECT_EQ(text(t, 2, 0x10),
                      icu_text(DateFormat::createDateInstance(DateFormat::kShort, loc), t));
            EXPECT_EQ(text(t, 4, 0x10),
                      icu_text(DateFormat::createTimeInstance(DateFormat::kMedium, loc), t));
            EXPECT_EQ(text(t, 6, 0x10),
                      icu_text(DateFormat::createTimeInstance(DateFormat::kShort, loc), t));
        }
        char day[64];
        cdp_trk_time_text(tuesday, day, sizeof day);
        UErrorCode e = U_ZERO_ERROR;
        // EEEE is ICU's pattern for the full weekday name, so the expected name comes from the
        // locale data and not from a list kept here.
        const std::string name =
            icu_text(new icu::SimpleDateFormat(icu::UnicodeString(u"EEEE"), loc, e), tuesday);
        EXPECT_EQ(std::string(day), name + " 9:00 utc");
    }
    device_.set_language_id(0x0409);
}

TEST_F(TimeTexts, ElapsedSecondsUnderAnHourAreASizeSmallerInTheSystemFont) {
    // 12:34 left, centred and right; then 1:01:40, which shows hours and minutes in one size.
    const struct {
        utl_time t;
        std::uint32_t style;
    } rows[] = {{754, 0x13}, {754, 0x53}, {754, 0x33}, {3700, 0x53}};
    ::UpdateWindow(parent_);
    // The fields have to stay alive until the screen is compared, as destroying one would take its
    // window away. Holding them by pointer lets the vector grow without moving them.
    std::vector<std::unique_ptr<CDP_TimeField>> fields;
    int y = 2;
    for (const auto &r : rows) {
        fields.push_back(std::make_unique<CDP_TimeField>(r.t, 8, r.style,
                                                         cdp_color_word(kValueBlack, kValueWhite)));
        // The height depends on the style's font and is known before the window exists, so each
        // row can be placed directly below the one before, with one pixel between.
        const int h = static_cast<int>(fields.back()->GetPreferredHeight());
        ASSERT_TRUE(fields.back()->CreateField({2, y, 140, y + h}, parent(), 100));
        fields.back()->UpdateWindow();
        y += h + 1;
    }
    EXPECT_GOLDEN("cdp_time_small_seconds", fieldtest::crop(fieldtest::on_screen(parent_)));
}

} // namespace

namespace {

TEST_F(TimeTexts, TrackTimesByDay) {
    // The device clock starts at 2010-01-01 00:00 UTC, a Friday.
    const utl_date jan1{1, 1, 2010};
    utl_time midnight = 0;
    utl_cnvt_run(UTL_CNVT_DATE, &midnight, &jan1, UTL_TO_INTERNAL);
    // Hides the fixture's text() on purpose of this test's calls: here the track time function is
    // used, which takes no code or style.
    auto text = [](utl_time t) {
        char buf[64];
        cdp_trk_time_text(t, buf, sizeof buf);
        return std::string(buf);
    };
    sys_settings set = sys_set_get();
    set.clock_12h = 1;
    set.tz_offset = 0;
    sys_set_put(set);
    EXPECT_EQ(text(midnight + 30 * 60), "Today 12:30 am");
    EXPECT_EQ(text(midnight - 3600 * 2), "Yesterday 10:00 pm");
    // Older than yesterday but within the week, so the weekday is named.
    EXPECT_EQ(text(midnight - 86400 * 3 + 3600 * 9), "Tuesday 9:00 am");
    const utl_date march{3, 5, 2004};
    utl_time then = 0;
    utl_cnvt_run(UTL_CNVT_DATE, &then, &march, UTL_TO_INTERNAL);
    // Further back, the date replaces the day name.
    EXPECT_EQ(text(then + 13 * 3600 + 5 * 60), "05-MAR-04 1:05 pm");
    set.clock_12h = 0;
    sys_set_put(set);
    EXPECT_EQ(text(midnight + 13 * 3600), "Today 13:00 utc");
    set.tz_offset = 3600;
    sys_set_put(set);
    // Exactly seven days back is already written as a date and not as a weekday. The non-zero
    // offset changes the suffix from utc to lcl.
    EXPECT_EQ(text(midnight - 86400 * 7), "25-DEC-09 0:00 lcl");
}

TEST(MapNames, LongWordsOfProductNamesAreShortened) {
    const struct {
        const char *text;
        std::uint16_t size;
        const char *want;
    } cases[] = {
        {"Street Detail North America Version 7", 64, "StDet N Am v 7"},
        {"Northeast and Northwest United States", 64, "NE and NW US"},
        {"Worldwide Base Map", 64, "Base Map"},
        {"Lakes", 64, "Lakes"},
        {"", 64, ""},
        {"Street Detail North America", 6, "StDet"}, // cut to the buffer
    };
    for (const auto &c : cases) {
        char buf[64];
        // Filling the buffer with x exposes a missing terminator: the comparison would read on
        // into the x characters. This matters most for the empty text.
        std::memset(buf, 'x', sizeof buf);
        // The case's size is passed, not the buffer's. With 6, "StDet" and its terminator fit
        // exactly.
        cdp_txt_abbreviate(buf, c.text, c.size);
        EXPECT_STREQ(buf, c.want) << c.text;
    }
    // Starts non-empty, so the check fails if a null text leaves the buffer untouched.
    char buf[8] = "x";
    cdp_txt_abbreviate(buf, nullptr, sizeof buf);
    EXPECT_STREQ(buf, "");
}

// A map's list name is asked with the lists' label options for the find type, and comes back
// shortened; a map that cannot be asked has an empty name.
TEST(MapNames, AListNameIsAskedForTheFindTypeAndShortened) {
    // Static, because the lambda below captures nothing and so could not reach ordinary locals.
    static std::uint32_t asked_options, asked_type, asked_size;
    static int status;
    cdp_attr_query_set([](const mdb_obj_key *, std::uint32_t count, mdb_attr_req *r) {
        // Answers exactly one request, for attribute 105. Another one is refused, which would
        // leave the name empty and fail the test.
        if (count != 1 || r->id != 105)
            return 1;
        const auto *want = static_cast<const mdb_attr_size *>(r->size);
        asked_size = want->size;
        asked_options = want->options;
        asked_type = want->context;
        // Writes 28 bytes with the terminator, more than the caller's 16-byte name. The value
        // therefore has to point to a larger buffer, and the text is shortened on its way to the
        // name.
        std::strcpy(static_cast<char *>(r->value), "Street Detail North America");
        // The text has been written even when the status reports a failure, so the second call
        // shows that the status decides and not the content of the buffer.
        return status;
    });
    char name[16];
    status = 0;
    cdp_txt_map_name(0x2000, 0x17, name, sizeof name);
    EXPECT_STREQ(name, "StDet N Am");
    EXPECT_EQ(asked_size, 151u);
    EXPECT_EQ(asked_options, 0xC2Cu);
    EXPECT_EQ(asked_type, 0x17u);
    status = 3;
    cdp_txt_map_name(0x2000, 0x17, name, sizeof name);
    EXPECT_STREQ(name, "");
    // The hook would otherwise stay installed after this test.
    cdp_attr_query_set(nullptr);
}

class PositionFields : public fieldtest::WhiteParentTest {
protected:
    PositionFields() : WhiteParentTest({0, 30, 240, 110}) {}
    void SetUp() override {
        WhiteParentTest::SetUp();
        // The non-volatile store is set up before the map pages, and TearDown takes them down in
        // the opposite order.
        nvm_init();
        mpm_init(); // the main map's page, without its task
        // Points into the map's own page, so writes through it are what the fields see. It is not
        // owned here.
        map_ = mpm_slot_page(mpm_get_page(MPM_PAGE_MAIN));
    }
    void TearDown() override {
        mpm_stop();
        nvm_term();
        WhiteParentTest::TearDown();
    }
    mpm_page *map_ = nullptr;
};

TEST_F(PositionFields, APointerOutOnTheMapIsFollowedForTheFieldsLifetime) {
    constexpr char kNone[] = "- -- --.---\r\n- -- --.---";
    const utl_pos_sc there{477218588, -1193046471};
    std::string want;
    {
        CDP_PositionField given(false, 0x13, cdp_color_word(kValueBlack, kValueWhite), 1, false);
        given.SetPosition(&there, false);
        // The expected text comes from a field that was given the position directly, so the test
        // does not depend on how positions are written.
        want = given.GetValueText();
    }
    // If this were the placeholder, the comparisons below could not tell a followed pointer from a
    // missing position.
    ASSERT_NE(want, kNone);

    map_->view_centre = there;
    map_->cursor_bmp = MPM_CURSOR_POINTER;
    map_->fixed_view = 0; // following the vehicle: no pointer out
    // The first argument asks the field to follow the map pointer. The field is built while the
    // view still follows the vehicle, so it finds none.
    CDP_PositionField early(true, 0x13, cdp_color_word(kValueBlack, kValueWhite), 1, false);
    EXPECT_STREQ(early.GetValueText(), kNone) << "no fix and no pointer";

    map_->fixed_view = 1;
    CDP_PositionField pointer(true, 0x13, cdp_color_word(kValueBlack, kValueWhite), 1, false);
    // Built under the same conditions without asking for the pointer. With no fix it shows the
    // placeholder, so the pointer is not picked up by default.
    CDP_PositionField receiver(false, 0x13, cdp_color_word(kValueBlack, kValueWhite), 1, false);
    EXPECT_EQ(pointer.GetValueText(), want);
    EXPECT_STREQ(receiver.GetValueText(), kNone);
    // Resuming the receiver does not let go of the pointer.
    const utl_pos_sc none{static_cast<std::int32_t>(0x80000000),
                          static_cast<std::int32_t>(0x80000000)};
    // The second argument switches the field back to the receiver, and the position passed is the
    // missing one, so nothing but the pointer can supply the text.
    pointer.SetPosition(&none, true);
    EXPECT_EQ(pointer.GetValueText(), want);
}

} // namespace
