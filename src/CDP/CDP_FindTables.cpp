// Find categories, search modes and the radius list.

#include "CDP/CDP_FindTables.h"

#include "CDP/CDP_SearchMaps.h"
#include "CDP/CDP_Settings.h"
#include "DBM/dbm.h"
#include "MPM/mpm.h"
#include "NAV/nav.h"
#include "NAV/nav_int.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace {

constexpr char kFindTablesFile[] = "CDP/CDP_FindTables";
// The find type of a category that has no map sets to search; lists are not built for it.
constexpr std::uint32_t kNoFind = 28;
constexpr std::uint8_t kByName = 2;
constexpr txt_id kTxtNear = 711, kTxtPoint = 731, kTxtSelFeature = 746, kTxtSelLocation = 747;
constexpr std::uint8_t kMetricUnit = 9;

constexpr std::uint16_t kCityTypes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
constexpr std::uint16_t kNavaidTypes[] = {0x101, 0x102};

// The rows stand in the order cdp_find_category_at hands out, which is not the order of the ids:
// the first row has id 5. The enable masks and the subtype arrays go by id, so rows may move, but
// an id may not change without its bit.
constexpr cdp_find_cat_rec kCategories[CDP_FIND_CATEGORIES] = {
    {5, 736, 737, 0, 0, nullptr, 0, nullptr, 28, 28},
    {0, 774, 775, 0, 0, nullptr, 0, nullptr, 28, 28},
    {1, 637, 638, 13, 1, kCityTypes, 0, nullptr, 11, 24},
    {3, 609, 610, 0, 0, nullptr, 0, nullptr, 2, 2},
    {4, 683, 684, 0, 0, nullptr, 0, nullptr, 7, 7},
    {2, 664, 665, 0, 0, nullptr, 0, nullptr, 5, 9},
    {6, 611, 612, 0, CDP_FIND_ALL_POINTS, nullptr, 0xFFFFFFFF, nullptr, 12, 24},
    {7, 672, 673, 1, 0x2A, nullptr, 0x7FFFF, nullptr, 12, 24},
    {8, 691, 692, 1, 0x2B, nullptr, 0x1F, nullptr, 12, 24},
    {9, 619, 620, 1, 0x2C, nullptr, 0x1FFF, nullptr, 12, 24},
    {10, 660, 661, 1, 0x2D, nullptr, 0xFFF, nullptr, 12, 24},
    {11, 750, 751, 1, 0x2E, nullptr, 0xFFF, nullptr, 12, 24},
    {12, 748, 749, 1, 0x2F, nullptr, 0xFF7FFEEB, nullptr, 12, 24},
    {13, 766, 767, 1, 0x2F, nullptr, 0x800114, nullptr, 12, 24},
    {14, 658, 659, 1, 0x30, nullptr, 0x1FF, nullptr, 12, 24},
    {15, 696, 697, 1, 0x64, nullptr, 0x7FFFFF, nullptr, 12, 24},
    {16, 772, 773, 1, 0x65, nullptr, 0xFFFFF, nullptr, 12, 24},
    {17, 685, 686, 1, 0x66, nullptr, 0x1FFFFFF, nullptr, 12, 24},
    {18, 616, 617, 1, 0x107, nullptr, 0x202, nullptr, 12, 24},
    {19, 666, 667, 1, 0x109, nullptr, 0x8, nullptr, 12, 24},
    {20, 670, 671, 1, 0x109, nullptr, 0x4, nullptr, 12, 24},
    {21, 709, 710, 2, 0x101, kNavaidTypes, 0xFFFFFFFF, nullptr, 12, 24},
    {22, 698, 699, 1, 0x12, nullptr, 0xFFFFFFFF, nullptr, 12, 24},
    {23, 740, 741, 1, 0x107, nullptr, 0xE0, nullptr, 12, 24},
    {24, 777, 778, 1, 0x104, nullptr, 0xFFFF, nullptr, 12, 24},
    {25, 761, 762, 1, 0x1D, nullptr, 0x7F, nullptr, 12, 24},
};

// The feature flag bits that make a category searchable by name and near; -1 never, 32 always.
struct FlagBits {
    int by_name, near;
};
// Category 8, for example, is searchable by name when flag bit 4 is set and near when bit 18 is
// set.
FlagBits flag_bits(unsigned c) {
    if (c == 0 || c == 5)
        return {32, 32};
    if (c == 1)
        return {0, 17};
    if (c == 2)
        return {8, 8};
    if (c == 3 || c == 4)
        return {2, 2};
    if (c >= 7 && c <= 14)
        return {4, 18};
    if (c >= 15 && c <= 17)
        return {27, 26};
    if (c == 22)
        return {28, 25};
    if (c == 25)
        return {-1, 24};
    // 22 lies in this range too and has its own bits, so its test has to come first.
    if (c >= 18 && c <= 24)
        return {-1, 29};
    return {-1, -1}; // 6: from the others
}

// 32 is answered before the shift, because shifting a 32-bit word by 32 is undefined; -1 fails the
// range test.
bool flag_set(std::uint32_t flags, int bit) {
    return bit == 32 || (bit >= 0 && (flags >> bit & 1u));
}

constexpr std::uint32_t kAlways = 1u << 0 | 1u << 5;

// The current availability, replaced whole on the map database's thread and read as a copy.
std::mutex g_enable_mutex;
find_enable_block g_enable{kAlways, kAlways, {}};
// The chosen subtypes of ids 6 to 25, at index id - 6. They are 0 until cdp_find_tables_init
// copies the table's masks.
std::uint32_t g_subtype_sel[20];

struct Place {
    std::string name;
    utl_pos_sc pos{};
};
// Name and position are held as copies, so a selection does not follow later changes of its
// waypoint. Empty means nothing is selected, and search modes 6 and 5 are then not usable.
std::optional<Place> g_feature, g_location;

struct Radius {
    const char *text;
    double metres;
};
constexpr Radius kMetric[CDP_FIND_RADII] = {{"200 m", 200},  {"1 km", 1000},   {"2 km", 2000},
                                            {"5 km", 5000},  {"10 km", 10000}, {"25 km", 25000},
                                            {"50 km", 50000}};
constexpr Radius kStatute[CDP_FIND_RADII] = {
    {"500 ft", 152.402}, {"0.5 mi", 804.674},  {"1 mi", 1609.347},  {"2 mi", 3218.694},
    {"5 mi", 8046.735},  {"15 mi", 24140.206}, {"30 mi", 48280.413}};

// The unit setting is read at every call, so an index has no fixed distance: 1 is 1 km in metric
// units and 0.5 mi otherwise.
const Radius &radius(unsigned index) {
    if (index >= CDP_FIND_RADII)
        tsk_assert_fail(kFindTablesFile, __LINE__);
    return sys_set_get().cnvt[2] == kMetricUnit ? kMetric[index] : kStatute[index];
}

// Only a category with exactly one object type has a subtype selection of its own. Ids 6 and 21
// drop out here, with 0 and 2 types.
bool single_point_category(const cdp_find_cat_rec *c) {
    return c && c->id >= 6 && c->id <= 25 && c->type_count == 1;
}

// The place is built aside and stored only once its position and name are both known. A failed
// read clears the earlier selection, so an old place is not taken for the new one.
void set_place(std::optional<Place> &place, std::uint16_t wpt, txt_id kind1_text) {
    Place p;
    if (dbm_wpt_get(11, wpt, &p.pos) != 1) {
        place.reset();
        return;
    }
    if (dbm_wpt_get_kind(wpt) == 1) {
        p.name = txt_get(kind1_text);
    } else {
        char name[26] = {};
        if (dbm_wpt_get(10, wpt, name) != 1) {
            place.reset();
            return;
        }
        // Ends the name even if it fills the whole buffer.
        name[sizeof name - 1] = 0;
        p.name = name;
    }
    place = std::move(p);
}

bool get_place(const std::optional<Place> &place, utl_pos_sc *pos, char *text, std::size_t size) {
    if (!place)
        return false;
    if (pos)
        *pos = place->pos;
    if (text && size > 0)
        std::snprintf(text, size, "%s%s", txt_get(kTxtNear),
                      place->name.empty() ? txt_get(kTxtPoint) : place->name.c_str());
    return true;
}

} // namespace

// An unknown id ends in the assert, so callers use the result without a null test.
// cdp_find_category_at answers null past the end instead, which lets a caller walk the table.
const cdp_find_cat_rec *cdp_find_category(std::uint8_t id) {
    for (const cdp_find_cat_rec &c : kCategories)
        if (c.id == id)
            return &c;
    tsk_assert_fail(kFindTablesFile, __LINE__);
}

const cdp_find_cat_rec *cdp_find_category_at(unsigned index) {
    return index < CDP_FIND_CATEGORIES ? &kCategories[index] : nullptr;
}

std::uint32_t cdp_find_category_find_type(std::uint8_t id, std::uint8_t mode) {
    const cdp_find_cat_rec *c = cdp_find_category(id);
    return mode == kByName ? c->find_by_name : c->find_near;
}

// Callers get a copy, so they can test several masks of one and the same state without holding the
// lock.
find_enable_block cdp_find_enable_get() {
    std::lock_guard<std::mutex> lk(g_enable_mutex);
    return g_enable;
}

void cdp_find_enable_reset() {
    std::lock_guard<std::mutex> lk(g_enable_mutex);
    g_enable = find_enable_block{kAlways, kAlways, {}};
}

bool cdp_find_category_enabled(std::uint8_t id, std::uint32_t subtypes) {
    const find_enable_block b = cdp_find_enable_get();
    if (!((b.by_name | b.near) >> id & 1u))
        return false;
    // A request of 0 or of all bits means no restriction. Otherwise one common subtype is enough:
    // a request of 0x6 passes if 0x4 is available and fails if only 0x1 is.
    if (id >= 6 && id <= 25 && subtypes != 0 && subtypes != 0xFFFFFFFFu &&
        cdp_find_category(id)->subtypes != 0 && !(b.subtypes[id - 6] & subtypes))
        return false;
    return true;
}

// A category without its own selection answers all bits, which cdp_find_category_enabled takes as
// no restriction.
std::uint32_t cdp_find_category_subtypes(std::uint8_t id) {
    const cdp_find_cat_rec *c = cdp_find_category(id);
    return single_point_category(c) ? g_subtype_sel[id - 6] : 0xFFFFFFFFu;
}

void cdp_find_set_category_subtypes(std::uint8_t id, std::uint32_t mask) {
    if (single_point_category(cdp_find_category(id)))
        g_subtype_sel[id - 6] = mask;
}

void cdp_find_tables_init() {
    g_feature.reset();
    g_location.reset();
    cdp_find_enable_reset();
    for (unsigned id = 6; id <= 25; ++id)
        g_subtype_sel[id - 6] = cdp_find_category(static_cast<std::uint8_t>(id))->subtypes;
}

// Only the selected places are dropped; the availability and the subtype selections stay until the
// next init.
void cdp_find_tables_free() {
    g_feature.reset();
    g_location.reset();
}

// Completes the availability block of one map in place: it is copied out of the record, extended
// from the map's feature flags, narrowed by the subtypes found in the map and copied back. The
// size is checked first because both copies go byte for byte. The current availability is not
// touched; cdp_find_tables_update replaces that.
void cdp_find_tables_set_map_features(const void *record) {
    const auto *evt = static_cast<const mdb_feat_evt *>(record);
    if (!evt || !evt->feat || evt->size != MDB_FEAT_SIZE)
        tsk_assert_fail(kFindTablesFile, __LINE__);
    find_enable_block b;
    std::memcpy(&b, evt->feat, sizeof b);
    for (unsigned c = 0; c < CDP_FIND_CATEGORIES; ++c) {
        const std::uint32_t bit = 1u << c;
        if ((b.by_name & bit) && (b.near & bit))
            continue;
        const FlagBits f = flag_bits(c);
        if (flag_set(evt->flags, f.by_name))
            b.by_name |= bit;
        if (flag_set(evt->flags, f.near))
            b.near |= bit;
    }
    std::unique_ptr<CDP_TypeFilter> points;
    for (std::uint8_t c = 6; c <= 25; ++c) {
        const cdp_find_cat_rec *cat = cdp_find_category(c);
        std::uint32_t &have = b.subtypes[c - 6];
        const std::uint32_t bit = 1u << c;
        // Subtypes are looked up only for an enabled category of one type whose mask is limited
        // and not yet fully known.
        if (cat->type_count != 1 || !evt->map || cat->subtypes == 0xFFFFFFFFu ||
            cat->subtypes == have || !((b.by_name | b.near) & bit))
            continue;
        // The filter is loaded for the first category that needs it and shared by the later ones,
        // so a map with nothing to look up is not read.
        if (!points) {
            points = std::make_unique<CDP_TypeFilter>();
            points->LoadFromMap(const_cast<mdb_map_ctx *>(evt->map));
        }
        for (unsigned s = 0; s < 32; ++s) {
            const std::uint32_t sub = 1u << s;
            if ((cat->subtypes & sub) && !(have & sub) && points->Has(cat->type, sub))
                have |= sub;
        }
        // Without a single known subtype a near search would find nothing. The by-name bit goes
        // only for categories 7 to 14; later ones keep theirs.
        if (have == 0) {
            b.near &= ~bit;
            if (c >= 7 && c <= 14)
                b.by_name &= ~bit;
        }
    }
    // "All Points of Interest" stands for any point category but the tides.
    constexpr std::uint32_t kPoints = ((1u << 25) - 1) & ~((1u << 6) - 1) & ~(1u << 6);
    // kPoints covers bits 7 to 24. This has to follow the loop above, which can still clear some
    // of them.
    for (std::uint32_t *mask : {&b.by_name, &b.near})
        if (!(*mask & 1u << 6) && (*mask & kPoints))
            *mask |= 1u << 6;
    std::memcpy(evt->feat, &b, sizeof b);
}

// The new block is prepared in a local copy and the lock is taken only to store it, so readers do
// not wait while map sets are built. If the map database cannot deliver the block, only categories
// 0 and 5 remain enabled.
void cdp_find_tables_update() {
    find_enable_block b{};
    if (mdb_bld_loc_feat(reinterpret_cast<std::uint8_t *>(&b), sizeof b) != 0) {
        cdp_find_enable_reset();
        return;
    }
    b.by_name |= kAlways;
    b.near |= kAlways;
    for (std::uint8_t c = 6; c <= 25; ++c) {
        const std::uint32_t t = cdp_find_category(c)->find_by_name;
        if (!(b.by_name >> c & 1u) || t >= kNoFind)
            continue;
        CDP_SearchMapList sets;
        sets.Build(t, 0xFF, 0xFF, nullptr);
        // A by-name search needs at least one map set, so the bit is withdrawn when none can be
        // built. The near bit is left alone.
        if (sets.GetCount() == 0)
            b.by_name &= ~(1u << c);
    }
    std::lock_guard<std::mutex> lk(g_enable_mutex);
    g_enable = b;
}

// First the mode's own source must exist (cursor, destination, selected place or route), then the
// category must be enabled for that kind of search. Modes 0, 2 and 4 have no condition of their
// own and go straight to the category test.
bool cdp_find_near_mode_usable(std::uint8_t category, std::uint8_t mode) {
    switch (mode) {
    case 1: {
        std::uint8_t shown = 0;
        if (mpm_get(MPM_GET_CURSOR_SHOWN, MPM_PAGE_MAIN, &shown) != MPM_OK || !shown)
            return false;
        break;
    }
    case 3:
        if (nav_get_dest_wpt_idx() == 0xFFFF)
            return false;
        break;
    case 5:
        if (!g_location)
            return false;
        break;
    case 6:
        if (!g_feature)
            return false;
        break;
    // Needs a destination and a route with no calculation running, and serves only the point
    // categories 6 to 25.
    case 7:
        if (nav_get_dest_wpt_idx() == 0xFFFF || nav_get_rte_kind() == 0 ||
            nav_calc_get_status() != 0 || nav_calc_is_active() || category < 6 || category > 25)
            return false;
        break;
    default:
        break;
    }
    const find_enable_block b = cdp_find_enable_get();
    return ((mode == kByName ? b.by_name : b.near) >> category & 1u) != 0;
}

// The stored mode wins while it is usable, else the lowest usable one. A category enabled by name
// only fails modes 0 and 1 and gets 2, the one mode tested against the by-name mask.
std::uint8_t cdp_find_near_mode_default(std::uint8_t category) {
    const std::uint8_t stored = cdp_get_find_near_mode();
    if (stored < CDP_FIND_NO_MODE && cdp_find_near_mode_usable(category, stored))
        return stored;
    for (std::uint8_t m = 0; m < CDP_FIND_NO_MODE; ++m)
        if (m != stored && cdp_find_near_mode_usable(category, m))
            return m;
    return CDP_FIND_NO_MODE;
}

// Always writes a position: a mode whose source has gone since it was chosen falls through to the
// current position at the end, as do the modes without a place of their own.
void cdp_find_near_position(utl_pos_sc *out, std::uint8_t mode) {
    switch (mode) {
    case 1: {
        std::uint8_t shown = 0;
        if (mpm_get(MPM_GET_CURSOR_SHOWN, MPM_PAGE_MAIN, &shown) == MPM_OK && shown) {
            mpm_view_snap snap{};
            if (mpm_get(MPM_GET_SNAPSHOT, MPM_PAGE_MAIN, &snap) == MPM_OK) {
                *out = snap.centre;
                return;
            }
        }
        break;
    }
    case 3: {
        const std::uint16_t dest = nav_get_dest_wpt_idx();
        if (dest != 0xFFFF && dbm_wpt_get(11, dest, out) == 1)
            return;
        break;
    }
    case 5:
        if (get_place(g_location, out, nullptr, 0))
            return;
        break;
    case 6:
        if (get_place(g_feature, out, nullptr, 0))
            return;
        break;
    default:
        break;
    }
    mmp_pos_rec rec{};
    mmp_get_position(&rec, false);
    *out = rec.on_road ? rec.road : rec.fix;
}

void cdp_find_set_selected_feature(std::uint16_t wpt) {
    set_place(g_feature, wpt, kTxtSelFeature);
}

void cdp_find_set_selected_location(std::uint16_t wpt) {
    set_place(g_location, wpt, kTxtSelLocation);
}

bool cdp_find_selected_feature(utl_pos_sc *pos, char *text, std::size_t size) {
    return get_place(g_feature, pos, text, size);
}

bool cdp_find_selected_location(utl_pos_sc *pos, char *text, std::size_t size) {
    return get_place(g_location, pos, text, size);
}

void cdp_find_mode_text(std::uint8_t mode, char *text, std::size_t size) {
    // The entries for modes 5 and 6 are fillers, since their text is made from the selected place.
    // With no place selected, or a mode past the table, the text stays empty.
    static constexpr txt_id kModeText[CDP_FIND_NO_MODE] = {712, 714,    632,    716,
                                                           715, 0xFFFF, 0xFFFF, 713};
    if (size == 0)
        return;
    text[0] = 0;
    if (mode == 5)
        get_place(g_location, nullptr, text, size);
    else if (mode == 6)
        get_place(g_feature, nullptr, text, size);
    else if (mode < CDP_FIND_NO_MODE)
        std::snprintf(text, size, "%s", txt_get(kModeText[mode]));
}

void cdp_find_default_map_sets(CDP_SearchMapList *list) {
    // Cleared first, so a category without a find type leaves an empty list and not the sets of an
    // earlier call.
    list->Clear();
    const std::uint8_t category = cdp_get_find_category();
    const std::uint8_t mode = cdp_get_find_near_mode();
    const std::uint32_t t = cdp_find_category_find_type(category, mode);
    if (t != kNoFind)
        list->Build(t, mode, category, nullptr);
}

bool cdp_find_default_map_set(CDP_SearchMaps *out) {
    CDP_SearchMapList list;
    cdp_find_default_map_sets(&list);
    // On false, out keeps what it held before.
    if (list.GetCount() == 0)
        return false;
    out->Assign(*list.GetDefault());
    return true;
}

double cdp_find_radius_metres(unsigned index) {
    return radius(index).metres;
}

const char *cdp_find_radius_text(unsigned index) {
    return radius(index).text;
}
