// The four stored records of page 0: first start, records of older versions, values the program
// cannot use, records too long, what is written back, and the save.

#include "mpm_fixture.h"

#include "NVM/nvm.h"
#include "ce/files.h"

#include <cstring>

namespace mpmtest {
namespace {

// The 53 zoom limits a page has when no record is stored. Entries 50 and 51 already hold 25 and 0,
// the values forced on a full record, so a record made from this table loads unchanged.
constexpr std::uint8_t kDefaultZoomLimits[53] = {
    0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 0, 25, 0, 0};
// The 34 text sizes used when none are stored. Entries 31 and 32 hold 1 and 4, the same values
// that loading a full record forces there.
constexpr std::uint8_t kDefaultTextSizes[34] = {1, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 1, 4, 1, 1, 1, 4,
                                                1, 1, 1, 2, 1, 1, 1, 4, 1, 1, 4, 0, 4, 4, 1, 4, 0};

// The length is passed because the tables contain zero bytes, which would end a C string early.
std::string bytes(const std::uint8_t *p, std::size_t n) {
    return std::string(reinterpret_cast<const char *>(p), n);
}

// The stored bytes of a tag, or nothing.
std::optional<std::string> stored(nvm_tag_id tag) {
    // The buffer takes up to 256 bytes and is then cut to the length nvm_read returns. A missing
    // tag gives nullopt, so it cannot be mistaken for an empty record.
    std::string buf(256, '\0');
    const std::uint32_t n = nvm_read(tag, buf.data(), 256, nullptr);
    if (n == NVM_NONE)
        return std::nullopt;
    buf.resize(n);
    return buf;
}

// Tests here put chosen records into the tag files, restart the store and the map manager on them,
// and then look at three results: the fields of page 0, the bytes now in the store, and the error
// log. Since loading already writes some records back, stored() can differ from what was put in
// even without mpm_save.
class StoredRecords : public MapManager {
protected:
    // Starts the store and the map manager again on tag files holding only these tags.
    void load(const std::vector<std::pair<int, tf::Tag>> &tags) {
        // The order matters. nvm_term writes the tag files, so deleting them earlier would let the
        // previous test's records return, and the new files must be in place before nvm_init reads
        // them. The map manager is stopped before its store and started after it.
        mpm_stop();
        nvm_term();
        for (int f = 0; f < tf::kFileCount; ++f)
            DeleteFileW(tf::path(f).c_str());
        // Tags are grouped by file number first, because several may share one file, as the three
        // tables in file 3 do. A file without tags is not written and so stays missing.
        std::vector<tf::File> files(tf::kFileCount);
        for (const auto &[file, tag] : tags)
            files[static_cast<std::size_t>(file)].tags.push_back(tag);
        for (int f = 0; f < tf::kFileCount; ++f)
            if (!files[static_cast<std::size_t>(f)].tags.empty())
                device_.write_file(tf::path(f), tf::encode(files[static_cast<std::size_t>(f)]));
        // Removing the old log means that log() shows only what this load reported.
        DeleteFileW(u"\\Morvex\\ERRLOG.TXT");
        nvm_init();
        mpm_init();
        start();
    }
    void load_settings(const std::string &record) { load({{0, {tf::kPageSettingsTag, {record}}}}); }
    void load_table(std::uint32_t tag, const std::string &record) { load({{3, {tag, {record}}}}); }

    std::string log() { return device_.read_file(u"\\Morvex\\ERRLOG.TXT"); }
};

TEST_F(StoredRecords, FirstStartGivesTheDefaultsAndWritesThemBack) {
    load({});
    const mpm_page *p = page(0);
    EXPECT_EQ(p->orientation, 1);
    EXPECT_EQ(p->auto_zoom, 1);
    EXPECT_EQ(p->labels_on, 1);
    EXPECT_EQ(p->accuracy_circle, 1);
    EXPECT_EQ(p->colour_mode, 0);
    EXPECT_EQ(p->detail, 0);
    EXPECT_EQ(p->az_lower, 5);
    EXPECT_EQ(p->az_upper, 21);
    EXPECT_EQ(p->track_len, 10000);
    EXPECT_EQ(p->north_up_limit, 25);
    EXPECT_EQ(p->heading_line.mode, 0u);
    EXPECT_EQ(p->heading_line.distance, 16309u);
    EXPECT_EQ(p->heading_line.time, 180u);
    const mpm_prj view = mpm_prj_get(p);
    EXPECT_EQ(view.zoom, 25);
    // Positions count 2^31 as 180 degrees: 532715847 * 180 / 2^31 is about 44.65, and the
    // longitude below comes to about -94.80.
    EXPECT_EQ(view.centre.lat, 532715847); // 44.65 N
    EXPECT_EQ(view.centre.lon, -1131002756);

    EXPECT_EQ(stored(tf::kPageSettingsTag), tf::page_settings({}));
    EXPECT_EQ(stored(tf::kStoredViewTag), tf::stored_view({}));
    EXPECT_EQ(stored(tf::kTextSizesTag), bytes(kDefaultTextSizes, 34));
    // Unlike the other three records, the zoom limits are not stored by a load; they first appear
    // after mpm_save.
    EXPECT_EQ(stored(tf::kZoomLimitsTag), std::nullopt);
    EXPECT_EQ(std::memcmp(p->zoom_limits, kDefaultZoomLimits, 53), 0);
    // Missing records are a normal first start and log nothing.
    EXPECT_EQ(log(), "");
}

TEST_F(StoredRecords, ShortAndLongTablesAreCompletedFromTheDefaults) {
    // Stored entries 20, 21, 22, ... stand apart from the defaults.
    std::string record(60, '\0');
    // Values run from 20 to 24, and no default has one of these, so a kept entry can't be taken
    // for a filled one.
    for (std::size_t i = 0; i < record.size(); ++i)
        record[i] = static_cast<char>(20 + i % 5);
    const struct {
        std::size_t length;
        std::size_t kept; // the first entries that stay as stored
    } cases[] = {{2, 0}, {3, 0}, {4, 1}, {50, 47}, {52, 49}, {53, 53}, {60, 53}};
    // A record shorter than 53 bytes loses its last three entries to the defaults: 50 bytes keep
    // 47, 4 keep 1, and 2 or 3 keep none. From 53 bytes on all 53 are kept, and the rest of a
    // 60-byte record is ignored.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        load_table(tf::kZoomLimitsTag, record.substr(0, c.length));
        const std::uint8_t *zl = page(0)->zoom_limits;
        for (std::size_t i = 0; i < 53; ++i) {
            std::uint8_t want =
                i < c.kept ? static_cast<std::uint8_t>(record[i]) : kDefaultZoomLimits[i];
            // The record holds 20 at entry 50 and 21 at entry 51, so both replacements show. Entry
            // 52 keeps its stored 22.
            if (c.kept == 53 && i == 50)
                want = 25; // forced whenever a full record is loaded
            if (c.kept == 53 && i == 51)
                want = 0;
            EXPECT_EQ(zl[i], want) << "entry " << i;
        }
        // The zoom-limit record is not written back.
        EXPECT_EQ(stored(tf::kZoomLimitsTag), record.substr(0, c.length));
    }
}

TEST_F(StoredRecords, ShortLongAndBadTextSizesAreCompletedAndWrittenBack) {
    std::string record(40, '\0');
    // Values 0 to 3 are all accepted sizes, so only the length of the record decides what is
    // replaced.
    for (std::size_t i = 0; i < record.size(); ++i)
        record[i] = static_cast<char>(i % 4);
    const struct {
        std::size_t length;
        std::size_t kept;
    } cases[] = {{1, 0}, {10, 7}, {34, 34}, {40, 34}};
    // The three-entry rule of the zoom limits holds here too: 10 bytes keep 7 entries, while 34 or
    // 40 keep all 34.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        load_table(tf::kTextSizesTag, record.substr(0, c.length));
        std::string want(34, '\0');
        for (std::size_t i = 0; i < 34; ++i)
            want[i] = static_cast<char>(i < c.kept ? record[i] : kDefaultTextSizes[i]);
        if (c.kept == 34) {
            // The stored values here are 3 and 0, and a full record has them replaced.
            want[31] = 1;
            want[32] = 4;
        }
        EXPECT_EQ(bytes(page(0)->text_sizes, 34), want);
        // The store now holds the completed table at exactly 34 bytes, whether the record was
        // shorter or longer.
        EXPECT_EQ(stored(tf::kTextSizesTag), want);
    }
    // A size above 4 takes the default.
    std::string bad = bytes(kDefaultTextSizes, 34);
    // Only entry 5 is spoiled, and its default is 2, so the repaired record equals the default
    // table again.
    bad[5] = 9;
    load_table(tf::kTextSizesTag, bad);
    EXPECT_EQ(page(0)->text_sizes[5], 2);
    EXPECT_EQ(stored(tf::kTextSizesTag), bytes(kDefaultTextSizes, 34));
    EXPECT_NE(log().find("text size 9"), std::string::npos) << log();
}

TEST_F(StoredRecords, ValuesTheProgramCannotUseTakeTheirDefaults) {
    using S = tf::PageSettings;
    // Each case spoils the default settings and names the text the log must contain. In the
    // crossed case, 22 and 10 conflict only with each other; both limits return to 5 and 21, and
    // the lower one is logged.
    const struct {
        const char *name;
        void (*spoil)(S &);
        const char *logged;
    } cases[] = {
        {"orientation", [](S &s) { s.orientation = 3; }, "orientation 3"},
        {"colour mode", [](S &s) { s.colour_mode = 2; }, "colour mode 2"},
        {"detail above", [](S &s) { s.detail = 3; }, "detail offset 3"},
        {"detail below", [](S &s) { s.detail = -3; }, "detail offset -3"},
        {"vehicle symbol", [](S &s) { s.vehicle_symbol = 1; }, "vehicle symbol 1"},
        {"compass", [](S &s) { s.compass = 4; }, "compass style 4"},
        {"north-up limit", [](S &s) { s.north_up_limit = 26; }, "north-up limit 26"},
        {"auto-zoom lower", [](S &s) { s.az_lower = 1; }, "auto-zoom lower limit 1"},
        {"auto-zoom upper", [](S &s) { s.az_upper = 26; }, "auto-zoom upper limit 26"},
        {"auto-zoom crossed", [](S &s) { s.az_lower = 22, s.az_upper = 10; },
         "auto-zoom lower limit 22"},
        {"heading-line mode", [](S &s) { s.heading_mode = 3; }, "heading-line mode 3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        S s;
        c.spoil(s);
        load_settings(tf::page_settings(s));
        const mpm_page *p = page(0);
        // All fields are checked in every case, which also shows that repairing one value leaves
        // the others alone.
        EXPECT_EQ(p->orientation, 1);
        EXPECT_EQ(p->colour_mode, 0);
        EXPECT_EQ(p->detail, 0);
        EXPECT_EQ(p->vehicle_symbol, 0);
        EXPECT_EQ(p->compass_style, 0);
        EXPECT_EQ(p->north_up_limit, 25);
        EXPECT_EQ(p->az_lower, 5);
        EXPECT_EQ(p->az_upper, 21);
        EXPECT_EQ(p->heading_line.mode, 0u);
        // The repaired record is written back by the load itself, without mpm_save.
        EXPECT_EQ(stored(tf::kPageSettingsTag), tf::page_settings({}));
        EXPECT_NE(log().find(c.logged), std::string::npos) << log();
    }
    load({{3, {tf::kStoredViewTag, {tf::stored_view({.zoom = 40})}}}});
    EXPECT_EQ(mpm_prj_get(page(0)).zoom, 25);
    EXPECT_EQ(stored(tf::kStoredViewTag), tf::stored_view({}));
    EXPECT_NE(log().find("zoom index 40"), std::string::npos) << log();
}

TEST_F(StoredRecords, ShortAndLongPageSettingsReadOverTheDefaults) {
    tf::PageSettings s;
    // These values differ from the defaults 1, 1, 1 and 21, so a field that was read can be told
    // from one that was not.
    s.auto_zoom = 0;
    s.orientation = 0;
    s.labels_on = 0;
    s.az_upper = 18;
    const std::string full = tf::page_settings(s);

    load_settings(full.substr(0, 5)); // auto zoom, orientation, detail, kept, labels
    EXPECT_EQ(page(0)->auto_zoom, 0);
    EXPECT_EQ(page(0)->orientation, 0);
    EXPECT_EQ(page(0)->labels_on, 0);
    // The upper limit lies beyond the five bytes, so its default stays rather than 18.
    EXPECT_EQ(page(0)->az_upper, 21);
    tf::PageSettings first5;
    first5.auto_zoom = 0;
    first5.orientation = 0;
    first5.labels_on = 0;
    // The write-back has full length: the fields read, followed by defaults.
    EXPECT_EQ(stored(tf::kPageSettingsTag), tf::page_settings(first5));

    // The 14 extra bytes are neither read nor written back.
    load_settings(full + std::string(14, '\x55'));
    EXPECT_EQ(page(0)->az_upper, 18);
    EXPECT_EQ(stored(tf::kPageSettingsTag), full);
}

TEST_F(StoredRecords, TheOlderHeadingLineLayoutIsReadAndTheSaveWritesTheNewOne) {
    const struct {
        std::uint8_t on;
        std::uint32_t mode;
    } cases[] = {{1, 1}, {0, 0}};
    for (const auto &c : cases) {
        tf::PageSettings old;
        old.old_heading_on = c.on;
        old.old_heading_distance = 500;
        load_settings(tf::page_settings(old));
        const mpm_heading_line h = page(0)->heading_line;
        EXPECT_EQ(h.mode, c.mode);
        EXPECT_EQ(h.distance, 500u);
        EXPECT_EQ(h.time, 180u);
        // Loading leaves the older layout in the store; the save below converts it.
        EXPECT_EQ(stored(tf::kPageSettingsTag), tf::page_settings(old));

        mpm_save();
        tf::PageSettings now;
        now.heading_mode = c.mode;
        now.heading_distance = 500;
        EXPECT_EQ(stored(tf::kPageSettingsTag), tf::page_settings(now));
    }
}

TEST_F(StoredRecords, TheSaveWritesWhatTheSettingsChangedByteForByte) {
    // Starting from an empty store makes the expected records the defaults plus the changes below.
    load({});
    std::uint8_t v = 0;
    mpm_set(MPM_SET_AUTO_ZOOM, 0, &v);
    v = 1;
    mpm_set(MPM_SET_COLOR_MODE, 0, &v);
    v = 0;
    mpm_set(MPM_SET_ORIENTATION, 0, &v);
    mpm_detail_rec d{0, 2};
    mpm_set(MPM_SET_DETAIL, 0, &d);
    mpm_heading_line h{2, 100, 60};
    mpm_set(MPM_SET_HEADING_LINE, 0, &h);
    // The first number is the entry and the second its new value, so entry 5 becomes 9; the text
    // size below sets entry 3 to 2.
    mpm_table_entry limit{5, 9, 0};
    mpm_set(MPM_SET_ZOOM_LIMIT, 0, &limit);
    mpm_table_entry size{3, 2, 0};
    mpm_set(MPM_SET_TEXT_SIZE, 0, &size);
    v = 12;
    mpm_set(MPM_SET_ZOOM, 0, &v);
    mpm_save();

    tf::PageSettings s;
    s.auto_zoom = 0;
    s.colour_mode = 1;
    s.orientation = 0;
    s.detail = 2;
    s.heading_mode = 2;
    s.heading_distance = 100;
    s.heading_time = 60;
    // Fields not set in s keep their defaults, so this also proves that the save changed nothing
    // else.
    EXPECT_EQ(stored(tf::kPageSettingsTag), tf::page_settings(s));
    std::string limits = bytes(kDefaultZoomLimits, 53);
    limits[5] = 9;
    EXPECT_EQ(stored(tf::kZoomLimitsTag), limits);
    std::string sizes = bytes(kDefaultTextSizes, 34);
    sizes[3] = 2;
    EXPECT_EQ(stored(tf::kTextSizesTag), sizes);
    const std::optional<std::string> view = stored(tf::kStoredViewTag);
    ASSERT_TRUE(view);
    // The size is asserted first because the next line reads byte 0, which holds the zoom index.
    ASSERT_EQ(view->size(), 68u);
    EXPECT_EQ((*view)[0], 12);

    // And they come back.
    load({{0, {tf::kPageSettingsTag, {*stored(tf::kPageSettingsTag)}}},
          {3, {tf::kStoredViewTag, {*view}}},
          {3, {tf::kZoomLimitsTag, {limits}}},
          {3, {tf::kTextSizesTag, {sizes}}}});
    // The load above restarted the manager on files built from the saved bytes, so these values
    // can only come from the records.
    EXPECT_EQ(page(0)->detail, 2);
    EXPECT_EQ(page(0)->colour_mode, 1);
    EXPECT_EQ(page(0)->zoom_limits[5], 9);
    EXPECT_EQ(page(0)->text_sizes[3], 2);
    EXPECT_EQ(mpm_prj_get(page(0)).zoom, 12);
}

} // namespace
} // namespace mpmtest
