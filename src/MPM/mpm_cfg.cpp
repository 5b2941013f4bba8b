// Page settings records and the project configuration: the four stored records of page 0 with
// their defaults and checks, the default tables of the project, the metres-per-pixel tables and
// zoom labels of the three distance units, and the set-up of a page's image and zoom range.

#include "MPM/mpm_int.h"

#include "NVM/nvm.h"
#include "SYS/sys.h"
#include "UTL/utl_le.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// Keeps page 0's view, zoom limits, text sizes and settings in four tagged records, and answers
// scale and visibility questions from the resulting tables. mpm_cfg_load fills defaults first,
// lays the stored bytes over them, repairs what is out of range and then fills the page;
// mpm_cfg_save packs the page back at the same offsets. The page holds pointers into static
// per-page tables, which mpm_cat_limit and mpm_cat_shown read when deciding whether a category is
// drawn. One global index picks the distance unit for scales and labels alike.
constexpr nvm_tag_id kTagView = 4355;
constexpr nvm_tag_id kTagZoomLimits = 4356;
constexpr nvm_tag_id kTagTextSizes = 4357;
constexpr nvm_tag_id kTagSettings = 4128;
// The last bytes used are 64 and 65, the auto-zoom limits, hence 66. A new field needs the same
// offset in settings_defaults, mpm_cfg_load and mpm_cfg_save.
constexpr unsigned kSettingsSize = 66;

// Metres per pixel at each zoom index.
constexpr float kMppStatute[MPM_ZOOMS] = {
    0.381005f,     0.381005f,    0.914411f,    1.524019f,    2.286028f,    3.810046f,
    6.096074f,     8.046736f,    12.070103f,   20.116838f,   32.186943f,   48.280411f,
    80.467354f,    120.701035f,  201.168381f,  321.869415f,  482.804138f,  804.673523f,
    1207.010376f,  2011.683838f, 3218.694092f, 4828.041504f, 8046.735352f, 12070.103516f,
    20116.837891f, 32186.941406f};
// Each scale times 40 gives the label at the same index: 0.75 * 40 is 30 metres at index 2, and
// 30000 * 40 is 1200 km at index 25. Indexes 0 and 1 carry the OFF and AUTO labels and share one
// scale.
constexpr float kMppMetric[MPM_ZOOMS] = {
    0.625f,  0.625f,  0.75f,   1.25f,   2.0f,    3.0f,     5.0f,     7.5f,    12.5f,
    20.0f,   30.0f,   50.0f,   75.0f,   125.0f,  200.0f,   300.0f,   500.0f,  750.0f,
    1250.0f, 2000.0f, 3000.0f, 5000.0f, 7500.0f, 12500.0f, 20000.0f, 30000.0f};
// Up to index 6 the scales equal the statute ones, because both tables label those steps in feet.
// From index 7 they follow nautical miles: 9.259945 * 40 is about 370.4 metres, or 0.2 nautical
// miles.
constexpr float kMppNautical[MPM_ZOOMS] = {
    0.381005f,     0.381005f,    0.914411f,    1.524019f,    2.286028f,    3.810046f,
    6.096074f,     9.259945f,    13.889917f,   23.149862f,   37.039780f,   55.559669f,
    92.599449f,    138.899185f,  231.498627f,  370.397797f,  555.596741f,  925.994507f,
    1388.991821f,  2314.986328f, 3703.978027f, 5555.967285f, 9259.945313f, 13889.917969f,
    23149.863281f, 37039.781250f};

// Zoom labels: the distance that 40 pixels cover, with the unit glyphs of the program's fonts
// (0x9B feet, 0x9E statute miles, 0x9F metres, 0x9D kilometres, 0xA0 nautical miles).
#define FT "\x9B"
#define MI "\x9E"
#define ME "\x9F"
#define KM "\x9D"
#define NM "\xA0"
constexpr const char *kLabelsStatute[MPM_ZOOMS] = {
    "OFF",    "AUTO",   "120" FT, "200" FT, "300" FT, "500" FT, "800" FT, "0.2" MI, "0.3" MI,
    "0.5" MI, "0.8" MI, "1.2" MI, "2" MI,   "3" MI,   "5" MI,   "8" MI,   "12" MI,  "20" MI,
    "30" MI,  "50" MI,  "80" MI,  "120" MI, "200" MI, "300" MI, "500" MI, "800" MI};
constexpr const char *kLabelsMetric[MPM_ZOOMS] = {
    "OFF",    "AUTO",   "30" ME,  "50" ME,  "80" ME,  "120" ME, "200" ME, "300" ME, "500" ME,
    "800" ME, "1.2" KM, "2" KM,   "3" KM,   "5" KM,   "8" KM,   "12" KM,  "20" KM,  "30" KM,
    "50" KM,  "80" KM,  "120" KM, "200" KM, "300" KM, "500" KM, "800" KM, "1200" KM};
constexpr const char *kLabelsNautical[MPM_ZOOMS] = {
    "OFF",    "AUTO",   "120" FT, "200" FT, "300" FT, "500" FT, "800" FT, "0.2" NM, "0.3" NM,
    "0.5" NM, "0.8" NM, "1.2" NM, "2" NM,   "3" NM,   "5" NM,   "8" NM,   "12" NM,  "20" NM,
    "30" NM,  "50" NM,  "80" NM,  "120" NM, "200" NM, "300" NM, "500" NM, "800" NM};
#undef FT
#undef MI
#undef ME
#undef KM
#undef NM

struct ZoomTable {
    const float *mpp;
    const char *const *labels;
};
// The order is fixed by mpm_zoom_table_select: 0 statute, 1 metric, 2 nautical. Scales and labels
// sit in one entry so that a single index switches both.
constexpr ZoomTable kTables[3] = {
    {kMppStatute, kLabelsStatute}, {kMppMetric, kLabelsMetric}, {kMppNautical, kLabelsNautical}};
std::atomic<int> g_table{0};

// The coarsest zoom index at which each feature category is drawn: 0 never, 1 automatic.
constexpr std::uint8_t kZoomLimits[MPM_ZOOM_LIMITS] = {
    0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 0, 25, 0, 0};
// The limit that the automatic entry stands for (before the detail offset; 0 never).
constexpr std::uint8_t kAutoLimits[MPM_ZOOM_LIMITS] = {
    25, 25, 25, 12, 21, 21, 0,  0,  25, 0,  25, 25, 25, 0,  25, 25, 25, 13,
    14, 13, 5,  25, 25, 25, 25, 25, 25, 13, 6,  25, 25, 25, 19, 17, 15, 19,
    13, 13, 20, 20, 15, 20, 20, 19, 18, 14, 25, 2,  25, 0,  25, 0,  0};
// Label text sizes 0 (smallest) to 3; 4 no labels.
constexpr std::uint8_t kTextSizes[MPM_TEXT_SIZES] = {1, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 1,
                                                     4, 1, 1, 1, 4, 1, 1, 1, 2, 1, 1, 1,
                                                     4, 1, 1, 4, 0, 4, 4, 1, 4, 0};
// Feature-enable words: row 0 everything, row 1 the waypoint view up close (categories 2, 3 and
// 23 to 26).
constexpr std::uint32_t kFeatRows[2][2] = {{0xFFFFFFFF, 0xFFFFFFFF}, {0x0780000C, 0}};
// Detail class by the chosen level's resolution bits minus 8.
constexpr std::uint8_t kDetailMain[17] = {6, 6, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 0, 0, 0};
constexpr std::uint8_t kDetailAttached[17] = {6, 6, 6, 5, 5, 4, 4, 3, 3, 3, 3, 3, 2, 2, 1, 0, 0};

// Pages hold raw pointers into these arrays, so a write through a page's pointer changes the table
// itself. Only row 0 is ever filled from storage here; the other rows get the built-in defaults.
std::uint8_t g_zoom_limits[MPM_PAGES][MPM_ZOOM_LIMITS];
std::uint8_t g_text_sizes[MPM_PAGES][MPM_TEXT_SIZES];

// The stored view before the first load: zoom 25 over North America.
mpm_prj default_view() {
    // The numbers belong together and must change together. For instance, spp_lat 3449577 divided
    // by about 107.173 semicircles per metre gives 32186.9 metres per pixel, the statute scale at
    // index 25.
    mpm_prj v{};
    v.zoom = 25;
    v.lat_shift = v.lon_shift = 22;
    v.bits = v.bits24 = v.bits_detail = 11;
    v.cos = 32767;
    v.kx_lon = 14170;
    v.ky_lat = -19921;
    v.k_lat = 19921;
    v.centre = {532715847, -1131002756};
    v.spp_lat = 3449577;
    v.spp_lon = 4849053;
    v.view = {912169344, -694587940, 153262368, -1567417572};
    return v;
}

// The page settings record's defaults.
void settings_defaults(std::uint8_t r[kSettingsSize]) {
    // Fields not set below default to 0. That matters for the word at offset 16, where a non-zero
    // value makes mpm_cfg_load take the heading line from the older fields.
    std::memset(r, 0, kSettingsSize);
    r[0] = 1; // auto zoom
    r[1] = 1; // track up
    r[4] = 1; // labels on
    r[8] = 1; // accuracy circle
    r[24] = 4;
    utl_le_put32(r + 28, 0xFFFFFFFF);
    utl_le_put32(r + 32, 0xFFFFFFFF);
    std::memset(r + 36, 0xFF, 8);
    utl_le_put16(r + 44, 10000);
    r[47] = 25;
    utl_le_put32(r + 52, 0);
    utl_le_put32(r + 56, 16309);
    utl_le_put32(r + 60, 180);
    r[64] = 5;
    r[65] = 21;
}

// Replaces a stored value that the program cannot use by its default, with a line in the log.
void fix_field(bool bad, std::uint8_t *field, std::uint8_t dflt, const char *name,
               bool is_signed = false) {
    if (!bad)
        return;
    // Read before the field is overwritten, so the log shows the stored value. As a signed byte,
    // 0xFD is logged as -3 and not as 253.
    const int shown = is_signed ? static_cast<std::int8_t>(*field) : *field;
    err_log("Map page settings: stored %s %d out of range, %d taken.", name, shown, dflt);
    *field = dflt;
}

void check_settings(std::uint8_t r[kSettingsSize]) {
    fix_field(r[1] > 2, &r[1], 1, "orientation");
    // The offset is kept as a two's complement byte: 0xFF is -1 and passes, while 0xFD is -3 and
    // becomes 0.
    const auto detail = static_cast<std::int8_t>(r[2]);
    fix_field(detail < -2 || detail > 2, &r[2], 0, "detail offset", true);
    fix_field(r[6] != 0, &r[6], 0, "vehicle symbol");
    fix_field(r[7] > 1, &r[7], 0, "colour mode");
    fix_field(r[46] != 0, &r[46], 0, "compass style");
    fix_field(r[47] > 25, &r[47], 25, "north-up limit");
    // The two limits are judged as a pair, once, before either is changed. A stored 10 and 8 are
    // each in range but reversed, so both are replaced, giving 5 and 21; testing again after the
    // first replacement could let the second one through.
    const bool limits_bad = r[64] < 2 || r[64] > 25 || r[65] < 2 || r[65] > 25 || r[64] > r[65];
    fix_field(limits_bad, &r[64], 5, "auto-zoom lower limit");
    fix_field(limits_bad, &r[65], 21, "auto-zoom upper limit");
    // This field is a 32-bit word, so it cannot go through fix_field, which handles single bytes.
    if (const std::uint32_t mode = utl_le_u32(r + 52); mode > 2) {
        err_log("Map page settings: stored heading-line mode %u out of range, 0 taken.", mode);
        utl_le_put32(r + 52, 0);
    }
}

// Writes a record over the chunk the tag already has, or as its first chunk.
void cfg_store(nvm_tag_id tag, const std::uint8_t *data, unsigned size) {
    nvm_chunk_ref ref = nullptr;
    // With the reference set back to null, an absent tag is written as a first chunk whatever
    // nvm_get left in it.
    if (nvm_get(tag, &ref) == NVM_NONE)
        ref = nullptr;
    nvm_write(tag, data, size, &ref);
}

// Bytes read from a tag into `buf` (at most `size`), 0 when the tag is absent.
unsigned cfg_load(nvm_tag_id tag, std::uint8_t *buf, unsigned size) {
    const std::uint32_t n = nvm_read(tag, buf, size, nullptr);
    // An absent tag and an empty one both give 0, which callers take as "keep the defaults already
    // in the buffer". A longer record counts as exactly `size` bytes, so it passes the callers'
    // full-length test.
    return n == NVM_NONE ? 0 : std::min<std::uint32_t>(n, size);
}

// A table record of an older version is shorter: its last three entries and everything after
// them come from the defaults. Shorter than three entries, the whole table does.
void complete_short(std::uint8_t *table, const std::uint8_t *dflt, unsigned n, unsigned last) {
    // `last` is inclusive. With 50 stored zoom limits and last = 51, entries 0 to 46 stay as
    // stored and 47 to 51 are replaced.
    for (unsigned i = n >= 3 ? n - 3 : 0; i <= last; ++i)
        table[i] = dflt[i];
}

} // namespace

void mpm_cfg_defaults_init() {
    g_table = 0;
}

std::uint8_t *mpm_zoom_limit_table(mpm_page_id id) {
    // An id past the end gets the last page's table, so such ids share it.
    return g_zoom_limits[std::min<unsigned>(id, MPM_PAGES - 1)];
}

std::uint8_t *mpm_text_size_table(mpm_page_id id) {
    return g_text_sizes[std::min<unsigned>(id, MPM_PAGES - 1)];
}

const std::uint8_t *mpm_default_zoom_limits() {
    return kZoomLimits;
}

const std::uint8_t *mpm_default_text_sizes() {
    return kTextSizes;
}

void mpm_cfg_load(mpm_page *p) {
    // Loading resets the tables of all pages, not just those of `p`, so limits or sizes changed on
    // another page are lost.
    for (unsigned i = 0; i < MPM_PAGES; ++i) {
        std::memcpy(g_zoom_limits[i], kZoomLimits, MPM_ZOOM_LIMITS);
        std::memcpy(g_text_sizes[i], kTextSizes, MPM_TEXT_SIZES);
    }
    // The page is tied to row 0 whatever its id, since the stored records describe page 0.
    p->zoom_limits = g_zoom_limits[0];
    p->text_sizes = g_text_sizes[0];

    // Page settings.
    std::uint8_t r[kSettingsSize];
    // The order matters: defaults go in first so that a shorter stored record keeps them in its
    // tail, and the check runs before the write-back so that the store receives the repaired
    // values.
    settings_defaults(r);
    cfg_load(kTagSettings, r, kSettingsSize);
    check_settings(r);
    cfg_store(kTagSettings, r, kSettingsSize);
    p->auto_zoom = r[0];
    p->orientation = r[1];
    p->detail = static_cast<std::int8_t>(r[2]);
    p->kept = r[3];
    p->labels_on = r[4];
    p->route_kind_flag = r[5];
    p->vehicle_symbol = r[6];
    p->colour_mode = r[7];
    p->accuracy_circle = r[8];
    p->depth_limit = r[24];
    p->feat[0] = utl_le_u32(r + 28);
    p->feat[1] = utl_le_u32(r + 32);
    p->track_len = utl_le_u16(r + 44);
    p->compass_style = r[46];
    p->north_up_limit = r[47];
    p->north_up_on = r[48];
    // A non-zero distance at offset 16 takes precedence over the words at 52 to 60. Byte 12 = 3
    // with distance 500 gives mode 1, distance 500, time 180. mpm_cfg_save leaves both older
    // fields at 0, so after a save the newer words are used.
    if (const std::uint32_t old_distance = utl_le_u32(r + 16); old_distance != 0)
        p->heading_line = {r[12] != 0 ? 1u : 0u, old_distance, 180};
    else
        p->heading_line = {utl_le_u32(r + 52), utl_le_u32(r + 56), utl_le_u32(r + 60)};
    p->az_lower = r[64];
    p->az_upper = r[65];
    p->label_mode = 0;

    // Stored view.
    std::uint8_t v[MPM_VIEW_SIZE];
    mpm_prj_pack(default_view(), v);
    cfg_load(kTagView, v, MPM_VIEW_SIZE);
    // Byte 0 of the packed view is the zoom index. It must stay below MPM_ZOOMS; only this byte is
    // replaced and the rest of the view stays as stored.
    if (v[0] >= MPM_ZOOMS) {
        err_log("Map page settings: stored zoom index %d out of range, 25 taken.", v[0]);
        v[0] = 25;
    }
    cfg_store(kTagView, v, MPM_VIEW_SIZE);
    mpm_prj view{};
    mpm_prj_unpack(v, &view);
    // The view is unpacked into a local first, so the lock covers only the copy and a reader that
    // takes it does not see a half-filled projection.
    mpm_view_lock(p);
    p->prj = view;
    mpm_view_unlock(p);

    // Zoom limits (not written back).
    std::uint8_t *zl = g_zoom_limits[0];
    if (const unsigned n = cfg_load(kTagZoomLimits, zl, MPM_ZOOM_LIMITS); n == MPM_ZOOM_LIMITS) {
        // In a full-length record entries 50 and 51 are forced to their default values, so a
        // change saved there does not outlast the next load. Entry 52 is taken as stored.
        zl[50] = 25;
        zl[51] = 0;
    } else if (n > 0) {
        complete_short(zl, kZoomLimits, n, 51);
    }

    // Text sizes.
    std::uint8_t *ts = g_text_sizes[0];
    if (const unsigned n = cfg_load(kTagTextSizes, ts, MPM_TEXT_SIZES); n == MPM_TEXT_SIZES) {
        // As with the zoom limits, entries 31 and 32 go back to their defaults whatever was
        // stored.
        ts[31] = 1;
        ts[32] = 4;
    } else if (n > 0) {
        complete_short(ts, kTextSizes, n, 32);
    }
    // Runs after the short-record completion, so it covers stored and filled-in entries alike
    // before the table is written back.
    for (unsigned i = 0; i < MPM_TEXT_SIZES; ++i)
        if (ts[i] > 4) {
            err_log("Map page settings: stored text size %d of class %u out of range, %d taken.",
                    ts[i], i, kTextSizes[i]);
            ts[i] = kTextSizes[i];
        }
    cfg_store(kTagTextSizes, ts, MPM_TEXT_SIZES);
}

void mpm_cfg_save(const mpm_page *p) {
    std::uint8_t v[MPM_VIEW_SIZE];
    mpm_prj_pack(mpm_prj_get(p), v);
    cfg_store(kTagView, v, MPM_VIEW_SIZE);
    cfg_store(kTagZoomLimits, p->zoom_limits, MPM_ZOOM_LIMITS);
    cfg_store(kTagTextSizes, p->text_sizes, MPM_TEXT_SIZES);

    // Starting from zeros clears the older heading-line fields at 12 and 16, which would otherwise
    // override the words written at 52 to 60.
    std::uint8_t r[kSettingsSize] = {};
    r[0] = p->auto_zoom;
    r[1] = p->orientation;
    r[2] = static_cast<std::uint8_t>(p->detail);
    r[3] = p->kept;
    r[4] = p->labels_on;
    r[5] = p->route_kind_flag;
    r[6] = p->vehicle_symbol;
    r[7] = p->colour_mode;
    r[8] = p->accuracy_circle;
    r[24] = p->depth_limit;
    utl_le_put32(r + 28, p->feat[0]);
    utl_le_put32(r + 32, p->feat[1]);
    std::memset(r + 36, 0xFF, 8);
    utl_le_put16(r + 44, p->track_len);
    r[46] = p->compass_style;
    r[47] = p->north_up_limit;
    r[48] = p->north_up_on;
    utl_le_put32(r + 52, p->heading_line.mode);
    utl_le_put32(r + 56, p->heading_line.distance);
    utl_le_put32(r + 60, p->heading_line.time);
    r[64] = p->az_lower;
    r[65] = p->az_upper;
    cfg_store(kTagSettings, r, kSettingsSize);
}

void mpm_zoom_table_select(std::uint8_t cnvt_id) {
    // Any id other than kilometres or nautical miles selects the statute table. The choice holds
    // for all pages from the next lookup on.
    g_table = cnvt_id == UTL_CNVT_KM ? 1 : cnvt_id == UTL_CNVT_NM ? 2 : 0;
}

float mpm_mpp(unsigned zoom) {
    // Indexes past the table give the coarsest scale: zoom 30 reads entry 25.
    return kTables[g_table].mpp[std::min(zoom, MPM_ZOOMS - 1)];
}

float mpm_mpp_metric(unsigned zoom) {
    return kMppMetric[std::min(zoom, MPM_ZOOMS - 1)];
}

const char *const *mpm_zoom_labels() {
    // The caller gets a pointer to one unit's table. After a unit change it still shows the old
    // unit, so it has to be fetched again.
    return kTables[g_table].labels;
}

void mpm_page_image_setup(mpm_page *p, const mpm_attach_req *req, std::uint16_t width,
                          std::uint16_t height) {
    p->sym_labels = nullptr;
    // Indexes 0 and 1 mean OFF and AUTO in the label tables, so 2 is the finest real zoom.
    p->zoom_min = 2;
    p->zoom_max = 25;
    p->depth_limit = 4;
    p->pan_drag = 0;
    p->snap = nullptr;
    p->snap_hndl = 0;

    int w, h;
    if (req == nullptr) {
        p->flags = 8;
        p->detail_class = kDetailMain;
        std::uint16_t sw = 0, sh = 0;
        sys_screen_size_get(&sw, &sh);
        // If either side is unknown both are replaced, giving a 480 by 640 image from the assumed
        // 240 by 320 screen.
        if (sw == 0 || sh == 0)
            sw = 240, sh = 320;
        // The view reset that follows sizes the view by the screen.
        p->screen_w = static_cast<std::int16_t>(sw);
        p->screen_h = static_cast<std::int16_t>(sh);
        w = 2 * sw;
        h = 2 * sh;
    } else {
        const bool wpt_view = p->id == MPM_PAGE_WPT;
        p->flags = wpt_view ? 5 : 12;
        p->detail_class = kDetailAttached;
        p->auto_zoom = 0;
        // Only the waypoint page has its orientation forced; other attached pages keep the one
        // they hold.
        if (wpt_view)
            p->orientation = 2;
        const double f = wpt_view ? 1.1 : 1.5;
        // The fraction is cut off, not rounded: a width of 101 in a waypoint view gives 111.1 and
        // so 111.
        w = static_cast<int>(static_cast<unsigned>(width * f));
        h = static_cast<int>(static_cast<unsigned>(height * f));
        p->screen_w = 240;
        p->screen_h = 320;
    }
    // Must come before the casts to 16 bits: a width of 30000 times 1.5 is 45000, which would turn
    // negative, and is held at 32766 instead. The lower bound keeps a zero-sized request from
    // giving an empty image.
    w = std::clamp(w, 2, 0x7FFE);
    h = std::clamp(h, 2, 0x7FFE);
    p->image = gfx_buf{};
    p->image.width = static_cast<std::int16_t>(w);
    p->image.height = static_cast<std::int16_t>(h);
    p->image.bpp = 8;
    // Size and depth have to be in the descriptor before this call, which receives nothing else to
    // create the buffer from.
    gfx_buf_create(&p->image);
    p->image_hndl = 0;
    p->image_w = p->max_image_w = static_cast<std::int16_t>(w);
    p->image_h = p->max_image_h = static_cast<std::int16_t>(h);
}

void mpm_feat_enable_reset(mpm_page *p) {
    // The reduced row applies only to a waypoint view at zoom 7 or closer. Because it depends on
    // the zoom, the words go stale when the zoom crosses 7 until this is called again.
    const int row = mpm_is_wpt_view(p) && p->prj.zoom <= 7 ? 1 : 0;
    p->feat[0] = kFeatRows[row][0];
    p->feat[1] = kFeatRows[row][1];
}

unsigned mpm_cat_limit(const mpm_page *p, unsigned cat) {
    if (cat >= MPM_ZOOM_LIMITS)
        return 0;
    const unsigned limit = p->zoom_limits ? p->zoom_limits[cat] : kZoomLimits[cat];
    // An explicit limit is returned as it is; the detail offset acts only on automatic entries.
    if (limit != 1)
        return limit;
    // Tested before the offset is added, since 0 with a detail of 2 would turn "never" into a
    // limit of 2.
    if (kAutoLimits[cat] == 0)
        return 0;
    // Category 28 has 6, so a detail of -2 gives 4. A 25 with detail 2 gives 27, above the top
    // index, which simply means shown at every zoom. The floor of 0 keeps a negative sum from
    // becoming a huge unsigned limit.
    return static_cast<unsigned>(std::max(0, kAutoLimits[cat] + p->detail));
}

bool mpm_cat_shown(const mpm_page *p, unsigned cat) {
    const unsigned limit = mpm_cat_limit(p, cat);
    // Zoom grows coarser with its index, so a category is drawn up to and including its limit. The
    // test against 64 comes before the shift because feat has two words; category 35, for example,
    // is bit 3 of feat[1].
    return limit != 0 && p->prj.zoom <= limit && cat < 64 && (p->feat[cat / 32] >> (cat % 32)) & 1;
}
