// The render pass over a scene of maps: goldens of the base map alone, of the city at street
// zoom by day and by night, turned with the track, with the city's coverage filling the view and
// without a map; the map list with its draw levels. Then the program's own maps compiled from
// OpenStreetMap: pages of Monaco and Harrisburg, and the house number a tap on a Harrisburg road
// shows.

#include "mpm_fixture.h"

#include "DBM/dbm.h"
#include "FIL/fil.h"
#include "GFX/gfx.h"
#include "MDB/mdb.h"
#include "MDB/mdb_obj.h"
#include "MDB/mdb_rgn.h"
#include "MPM/mpm_lbl.h"
#include "MPM/res/ftr_fixed.h"
#include "TSK/tsk.h"
#include "WCE/wce.h"
#include "ce/clock.h"
#include "host/image.h"
#include "support/golden.h"
#include "support/mapimg/place.h"
#include "support/scene/scene.h"
#include "support/settings/settings.h"
#include "support/standin/user_data.h"
#include "support/wait_until.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace mpmtest {
namespace {

namespace scene = tessel::scene;

class Render : public MapManagerWithMaps {
protected:
    void load(bool base, bool city) {
        std::vector<scene::SceneMap> b, c;
        if (base)
            b.push_back(scene::base_map());
        if (city)
            c.push_back(scene::city_map());
        scene::load(device_, b, c, &loaded_);
    }
    void set8(std::uint8_t id, std::uint8_t v) {
        mpm_set(id, 0, &v);
        finish();
    }
    // Renders page 0 around a position at a zoom.
    void show(utl_pos_sc pos, std::uint8_t zoom, double heading = 0.0) {
        drive(pos, heading);
        start_and_render();
        set8(MPM_SET_ZOOM, zoom);
        mpm_event(10, 0, nullptr);
        finish();
    }
    static host::Image view() { return page_picture(); }
    static utl_pos_sc city() { return {scene::deg(47.37), scene::deg(8.54)}; }
    // The page image's pixels.
    static std::vector<std::uint32_t> pixels() {
        const gfx_buf &b = page(0)->image;
        return {b.bits, b.bits + static_cast<std::size_t>(b.stride) * b.height};
    }
    // A surface of 8-bit pixels reaching to the far corner of page 0's view, as the map field's.
    struct Field {
        explicit Field(mpm_page *p) : page(p) {
            buf.width = static_cast<std::int16_t>(p->view.x + p->view.w);
            buf.height = static_cast<std::int16_t>(p->view.y + p->view.h);
            buf.bpp = 8;
            gfx_buf_create(&buf);
            gfx_ctx_init(&ctx, &buf, 0, 0);
        }
        // A test that stopped early leaves no page drawing on the freed surface.
        ~Field() {
            if (page->target == &ctx)
                page->target = nullptr;
            gfx_buf_destroy(&buf, nullptr);
        }
        Field(const Field &) = delete;
        Field &operator=(const Field &) = delete;
        mpm_page *page;
        gfx_buf buf{};
        gfx_ctx ctx{};
    };
    scene::Loaded loaded_;
};

TEST_F(Render, BaseMapAlone) {
    load(true, false);
    show(city(), 15);
    EXPECT_EQ(page(0)->map_count, 1);
    EXPECT_GOLDEN("mpm_base_map", view());
}

TEST_F(Render, CityAtStreetZoomByDayAndNight) {
    load(true, true);
    show(city(), 8);
    const mpm_page *p = page(0);
    ASSERT_EQ(p->map_count, 2);
    EXPECT_EQ(p->map_list[0].level, 0);
    EXPECT_EQ(p->map_list[1].level, 1);
    EXPECT_EQ(p->map_list[1].map, p->base_map) << "the city answers at its centre";
    EXPECT_NE(p->map_list[0].map, p->base_map) << "the base map is drawn under it";
    EXPECT_GOLDEN("mpm_city_day", view());
    set8(MPM_SET_COLOR_MODE, 1);
    mpm_event(10, 0, nullptr);
    finish();
    EXPECT_GOLDEN("mpm_city_night", view());
}

TEST_F(Render, TrackUpTurnedByTheHeading) {
    load(true, true);
    set8(MPM_SET_ORIENTATION, 1);
    show(city(), 8, 30.0);
    EXPECT_GOLDEN("mpm_city_track_up", view());
}

TEST_F(Render, CoverageFillingTheViewHidesTheLevelsBelow) {
    load(true, true);
    show(city(), 5);
    ASSERT_EQ(page(0)->map_count, 2)
        << std::hex << page(0)->map_list[0].map << " base " << page(0)->base_map << std::dec
        << " bits " << int{mpm_prj_get(page(0)).bits_detail};
    EXPECT_EQ(page(0)->first_level, 1) << "the base map's level is not drawn";
    EXPECT_GOLDEN("mpm_city_covered", view());
}

// Street names along the streets reading left to right, the highway's shield, area and point
// names: none overlapping, each street's name repeated only far apart.
TEST_F(Render, LabelsOfTheCity) {
    scene::CityOptions o;
    o.labels = true;
    scene::load(device_, {scene::base_map()}, {scene::city_map(o)}, &loaded_);
    show(city(), 8);
    EXPECT_GOLDEN("mpm_city_labels", view());
    const mpm_lbl_store *st = mpm_lbl_store_get();
    unsigned n = 0;
    for (unsigned q = 0; q < MPM_LBL_QUARTERS; ++q) {
        n += st->count[q];
        for (unsigned i = 0; i < st->count[q]; ++i)
            for (unsigned r = q; r < MPM_LBL_QUARTERS; ++r)
                for (unsigned k = r == q ? i + 1 : 0; k < st->count[r]; ++k)
                    EXPECT_FALSE(mpm_lbl_collide(st->list[q][i], st->list[r][k]))
                        << st->list[q][i].text << " / " << st->list[r][k].text;
    }
    EXPECT_GT(n, 10u);
}

// A drawn map whose road records or routing data are damaged still draws its streets: the middle
// of every stretch between two letters is not the page's background (the names, which come from
// the road records, may go missing). Case 0 is the intact map.
class DamagedRoadData : public Render, public ::testing::WithParamInterface<int> {};

TEST_P(DamagedRoadData, StreetsAreStillDrawn) {
    const scene::AsciiMap town = scene::town_streets();
    scene::SceneMap m = town.build();
    ASSERT_FALSE(m.net.empty());
    ASSERT_FALSE(m.nod.empty());
    struct Case {
        bool net; // else the routing subfile
        bool cut; // cut after its header, else every byte after it 0xFF
    } const cases[] = {{true, false}, {true, true}, {false, false}};
    if (GetParam() > 0) {
        const Case &c = cases[GetParam() - 1];
        tessel::mapimg::Bytes &b = c.net ? m.net : m.nod;
        const std::size_t header = static_cast<std::size_t>(b[0] | b[1] << 8);
        if (c.cut)
            b.resize(header);
        else
            std::fill(b.begin() + static_cast<std::ptrdiff_t>(header), b.end(), 0xFF);
    }
    scene::load(device_, {}, {m}, &loaded_);
    const auto e = town.node('e');
    show({e.lat, e.lon}, 5);
    ASSERT_EQ(page(0)->map_count, 1);
    const std::vector<std::uint32_t> px = pixels();
    const gfx_buf &img = page(0)->image;
    // The page's background: its most common colour.
    std::map<std::uint32_t, std::size_t> counts;
    for (const std::uint32_t v : px)
        ++counts[v];
    const std::uint32_t background =
        std::max_element(counts.begin(), counts.end(), [](auto &x, auto &y) {
            return x.second < y.second;
        })->first;
    const mpm_prj prj = mpm_prj_get(page(0));
    unsigned seen = 0;
    for (const scene::AsciiRoad &r : town.roads)
        for (std::size_t k = 0; k + 1 < r.nodes.size(); ++k) {
            const auto p = town.node(r.nodes[k]), q = town.node(r.nodes[k + 1]);
            const utl_pos_sc mid{p.lat / 2 + q.lat / 2, p.lon / 2 + q.lon / 2};
            std::int32_t x = 0, y = 0;
            mpm_prj_fwd(&mid, &x, &y, 0, &prj);
            if (x < 0 || y < 0 || x >= img.width || y >= img.height)
                continue;
            ++seen;
            EXPECT_NE(px[static_cast<std::size_t>(y) * img.stride + static_cast<std::size_t>(x)],
                      background)
                << r.name << " " << r.nodes[k] << r.nodes[k + 1];
        }
    EXPECT_GE(seen, 6u);
}

INSTANTIATE_TEST_SUITE_P(Render, DamagedRoadData, ::testing::Range(0, 4));

TEST_F(Render, NoMap) {
    load(false, false);
    show(city(), 8);
    EXPECT_EQ(page(0)->map_count, 0);
    EXPECT_EQ(page(0)->map_status, 2);
    EXPECT_GOLDEN("mpm_no_map", view());
    // The grid: meridians as wide as the grid style's pen, in its colour; labels in the grid's
    // text colour.
    const mpm_page *p = page(0);
    const mpm_line_style *grid = mpm_ftr_line_style_at(p, MPM_LS_GRID);
    const std::uint16_t line = mpm_color(grid->color, p->colour_mode).c1;
    const std::uint16_t text = mpm_color(MPM_COL_GRID_TEXT, p->colour_mode).c1;
    int widest = 0, texts = 0, lines = 0;
    for (int y = 0; y < p->image.height; ++y) {
        const std::uint8_t *row = p->image.bits + static_cast<std::size_t>(y) * p->image.stride;
        const int on_row = static_cast<int>(std::count(row, row + p->image.width, line));
        lines += on_row;
        texts += static_cast<int>(std::count(row, row + p->image.width, text));
        if (on_row * 4 > p->image.width)
            continue; // a parallel (dotted: every other pixel)
        for (int x = 0, run = 0; x < p->image.width; ++x) {
            run = row[x] == line ? run + 1 : 0;
            widest = std::max(widest, run);
        }
    }
    EXPECT_GT(lines, 100);
    EXPECT_GT(texts, 20);
    EXPECT_EQ(widest, grid->pen_width);
}

// Each completed pass adds its time to its page's sum; the time of a pass is kept by its number
// while it is one of the last few, and a pass not yet done or long gone has none.
TEST_F(Render, PassTimesAreKeptPerPage) {
    load(true, false);
    show(city(), 15);
    std::vector<std::uint64_t> times;
    for (int i = 0; i < 18; ++i) {
        const std::uint32_t before = mpm_render_count(0);
        const std::uint64_t sum = mpm_render_time_ns(0);
        const std::uint64_t other = mpm_render_time_ns(1);
        EXPECT_EQ(mpm_render_pass_ns(0, before + 1), 0u);
        mpm_event(10, 0, nullptr);
        finish();
        ASSERT_EQ(mpm_render_count(0), before + 1);
        const std::uint64_t ns = mpm_render_pass_ns(0, before + 1);
        EXPECT_GT(ns, 0u);
        EXPECT_EQ(mpm_render_time_ns(0) - sum, ns);
        EXPECT_EQ(mpm_render_time_ns(1), other);
        times.push_back(ns);
    }
    const std::uint32_t last = mpm_render_count(0);
    EXPECT_EQ(mpm_render_pass_ns(0, last - 14), times[times.size() - 15]);
    EXPECT_EQ(mpm_render_pass_ns(0, last - 15), 0u);
    EXPECT_EQ(mpm_render_pass_ns(0, 0), 0u);
    EXPECT_EQ(mpm_render_pass_ns(MPM_PAGES, 1), 0u);
}

// Maps of a region end at its edge: with the page centre just off the city's map and no map
// covering it, the maps that overlap the view are drawn; only a view that none overlaps has no map.
TEST_F(Render, MapsOverlappingTheViewAreDrawnWhenNoneCoversTheCentre) {
    load(false, true);
    const mdb_map_id id = mdb_map_next(0xFFFF, 3);
    std::uint8_t raw[MDB_INFO_SIZE];
    ASSERT_EQ(mdb_prod_info_get(id, raw), 0);
    mdb_map_info info{};
    mdb_map_info_unpack(raw, &info);
    const std::int32_t lon = (info.bounds.west + info.bounds.east) / 2;
    struct Case {
        std::int32_t pixels_north; // of the map's northern edge
        int maps;
        std::uint8_t status;
    } cases[] = {{40, 1, 0}, {2000, 0, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pixels_north);
        show({info.bounds.north + c.pixels_north * spp_at(8), lon}, 8);
        EXPECT_EQ(page(0)->map_count, c.maps);
        EXPECT_EQ(page(0)->map_status, c.status);
        if (c.maps > 0) {
            EXPECT_EQ(page(0)->base_map, id);
            EXPECT_GT(mpm_render_objects(), 0u);
        }
    }
}

// A pass stopped in the middle of a level keeps what it has drawn and completes nothing: the
// pass reports progress after the first level's backgrounds (the clock moves on while it waits
// for the page), is held there, and the page is stopped.
TEST_F(Render, AStopInTheMiddleOfALevelKeepsThePartialImage) {
    load(true, true);
    show(city(), 8);
    const std::vector<std::uint32_t> whole = pixels();
    mpm_locks *l = mpm_page_locks(0);
    tsk_sem_take(&l->job);
    page(0)->progress_tick = 0;
    block_next(37);
    clear_events();
    mpm_event(10, 0, nullptr);
    ASSERT_TRUE(wait_until([] { return page(0)->progress_tick != 0; }));
    ce::clock::advance(600);
    tsk_sem_give(&l->job);
    ASSERT_TRUE(wait_blocked());
    const std::vector<std::uint32_t> partial = pixels();
    std::thread stop([] { mpm_redraw_page(1, 0); });
    ASSERT_TRUE(ce::clock::wait_for_timed_waiters(1, tessel::test::kHang.count()));
    go();
    stop.join();
    EXPECT_EQ(count(36), 0) << "no completion";
    EXPECT_EQ(pixels(), partial) << "the partial image stays";
    EXPECT_NE(partial, whole) << "the streets were not drawn yet";
    const std::set<std::uint32_t> values(partial.begin(), partial.end());
    EXPECT_GT(values.size(), 1u) << "the backgrounds were";
}

// The depth limit: a map of a higher draw priority south of the vehicle (behind it) lies two levels
// above the base map (the city) and the country below it; with a limit of 1 the pass starts at the
// city, not at the country, and the level above is dropped.
TEST_F(Render, DepthLimitDropsTheLevelsAboveTheBaseMap) {
    scene::CityOptions upper;
    upper.lat = scene::deg(47.3574);
    upper.streets = 20;
    upper.coverage = false;
    upper.flags = 0x80;
    upper.prio = 30;
    upper.key = 0x00C17200;
    auto up = scene::city_map(upper);
    up.name = up.listed.name = "00C17200";
    std::vector<scene::SceneMap> b{scene::base_map()}, c{scene::city_map(), up};
    scene::load(device_, b, c, &loaded_);
    struct Case {
        std::uint8_t limit;
        int maps, first_level;
    };
    for (const Case &k : {Case{4, 3, 0}, Case{1, 2, 1}}) {
        page(0)->depth_limit = k.limit;
        show(city(), 8);
        const mpm_page *p = page(0);
        ASSERT_EQ(p->map_count, k.maps) << int{k.limit};
        EXPECT_EQ(p->map_list[1].map, p->base_map) << int{k.limit};
        EXPECT_EQ(p->map_list[k.maps - 1].level, k.maps - 1) << int{k.limit};
        EXPECT_EQ(p->first_level, k.first_level) << int{k.limit};
    }
}

// The waypoint view (page 1) over the city shows the map of its waypoint. A waypoint on a road of
// the base map makes the base map the page's base map: it is listed after the city although of a
// lower draw priority, and its level, in the base-map slot, covers the view, so the page is drawn
// from the base map alone, pixel for pixel as with the city switched off (outlines aside). Without
// a map-object waypoint the page takes the city under the centre, as page 0 does, and looks
// different.
TEST_F(Render, WaypointViewDrawsTheMapOfItsWaypoint) {
    load(true, true);
    start_and_render();
    const mpm_attach_req req{1, 0};
    ASSERT_EQ(mpm_page_attach(&req, nullptr, 200, 160), MPM_OK);
    ASSERT_TRUE(wait_until([] { return mpm_main_idle(); }));
    // No outlines: the city below the base map's level would get its outline (a map shown but not
    // drawn), which the page without the city has not.
    page(1)->zoom_limits[47] = 25;
    mdb_obj_key road;
    mdb_obj_key_empty(&road);
    road.map_key = scene::base_map().listed.key;
    road.ref = 1;
    road.type = 31;
    std::uint8_t packed[16];
    mdb_obj_key_pack(road, packed);
    dbm_wpt_idx wpt = 0xFFFF;
    ASSERT_EQ(dbm_wpt_create(3, packed, &wpt), 1);
    ASSERT_EQ(dbm_wpt_get_kind(wpt), 10) << "a map-object waypoint on a road";
    const mdb_map_id base = mdb_map_id_of_key(road.map_key);
    const mdb_map_id city_map = mdb_map_id_of_key(scene::CityOptions{}.key);
    ASSERT_NE(base, MDB_NO_MAP);
    ASSERT_NE(city_map, MDB_NO_MAP);

    // Renders page 1 at the city with the waypoint as its guidance item; its pixels.
    const auto render = [](std::uint16_t guidance) {
        mpm_cursor_item item{0, guidance, {}};
        mpm_set(MPM_SET_GUIDANCE_ITEM, 1, &item);
        mpm_centre_rec at{1, 1, 0, 0, city()};
        mpm_set(MPM_SET_CENTRE, 1, &at);
        std::uint8_t zoom = 8;
        mpm_set(MPM_SET_ZOOM, 1, &zoom);
        mpm_event(10, 1, nullptr);
        EXPECT_TRUE(wait_until([] { return mpm_main_idle() && page(1)->state == MPM_IDLE; }));
        const gfx_buf &b = page(1)->image;
        return std::vector<std::uint32_t>(b.bits,
                                          b.bits + static_cast<std::size_t>(b.stride) * b.height);
    };
    const mpm_page *p = page(1);
    ASSERT_TRUE(mpm_is_wpt_view(p));
    const std::vector<std::uint32_t> on_base = render(wpt);
    EXPECT_EQ(p->base_map, base);
    ASSERT_EQ(p->map_count, 2);
    EXPECT_EQ(p->map_list[0].map, city_map);
    EXPECT_EQ(p->map_list[1].map, base) << "the base map goes after the city";
    EXPECT_EQ(p->map_list[1].level, 1);
    EXPECT_EQ(p->first_level, 1) << "the base map's level covers the view";

    const std::vector<std::uint32_t> at_centre = render(0xFFFF);
    EXPECT_EQ(p->base_map, city_map) << "the map under the centre";
    ASSERT_EQ(p->map_count, 2);
    EXPECT_EQ(p->map_list[1].map, city_map);
    EXPECT_NE(at_centre, on_base);

    mdb_obj_key k{};
    mdb_map_get_info(city_map, &k);
    ASSERT_EQ(mdb_map_set_enable(&k, 0), 0u);
    EXPECT_EQ(render(wpt), on_base) << "drawn from the base map alone";
    EXPECT_EQ(p->map_count, 1) << "the city switched off";
}

// The pan snapshot keeps the part of the old picture that stays in the window, moves with the
// pan and is shown over the page; while the user pans the old picture is shown shifted.
TEST_F(Render, PanSnapshotShowsTheOldPictureShifted) {
    load(true, true);
    show(city(), 8);
    mpm_page *p = page(0);
    Field field(p);
    const gfx_buf &target = field.buf;
    ASSERT_NE(target.bits, nullptr);
    const gfx_rect v = p->view;
    // Pixels by their place in the window.
    const auto image_at = [p](int x, int y) {
        return p->image
            .bits[static_cast<std::size_t>(p->origin.y + y) * p->image.stride + p->origin.x + x];
    };
    const auto target_at = [&target, v](int x, int y) {
        return target.bits[static_cast<std::size_t>(v.y + y) * target.stride + v.x + x];
    };
    mpm_locks *l = mpm_page_locks(0);
    tsk_sem_take(&l->job);
    p->target = &field.ctx;
    // Panned 30 right and 20 down: the snapshot is the window less 30 columns and 20 rows.
    p->pan_point = {30, 20};
    mpm_pan_snap_take(p);
    ASSERT_NE(p->snap, nullptr);
    EXPECT_EQ(p->snap->x, v.x + 30);
    EXPECT_EQ(p->snap->y, v.y + 20);
    EXPECT_EQ(p->snap->w, v.w - 30);
    EXPECT_EQ(p->snap->h, v.h - 20);
    // While panning: the old picture shifted by the pan offset, the snapshot shifted as well.
    p->pan_drag = 1;
    p->pan_point = {10, 0};
    mpm_page_present(p);
    int same = 0, all = 0;
    for (int y = 2; y < v.h - 2; y += 3)
        for (int x = 12; x < 38; x += 3, ++all)
            same += target_at(x, y) == image_at(x - 10, y);
    for (int y = 30; y < v.h - 2; y += 7)
        for (int x = 50; x < v.w - 2; x += 7, ++all)
            same += target_at(x, y) == image_at(x - 40, y - 20);
    EXPECT_EQ(same, all);
    // Moved again by (10, 0): the snapshot follows and is cut to the window.
    p->pan_drag = 0;
    mpm_pan_snap_take(p);
    EXPECT_EQ(p->snap->x, v.x + 40);
    EXPECT_EQ(p->snap->w, v.w - 40);
    mpm_page_present(p);
    same = all = 0;
    for (int y = 30; y < v.h; y += 7)
        for (int x = 50; x < v.w; x += 7, ++all)
            same += target_at(x, y) == image_at(x - 40, y - 20);
    EXPECT_EQ(same, all) << "the snapshot lies over the page";
    // Panned out of the window: no snapshot.
    p->pan_point = {static_cast<std::int16_t>(v.w), 0};
    mpm_pan_snap_take(p);
    EXPECT_EQ(p->snap, nullptr);
    p->target = nullptr;
    p->pan_point = {0, 0};
    tsk_sem_give(&l->job);
}

// Maps that are shown but not drawn at this zoom get outlines. A big map (feature flag bit 19)
// gets its own outline: the lines of the one type on the one level that its header names, and
// nothing else of it (not the highway on that level, nor the streets of the outline's type, the
// blocks and the points on the other level). A map whose outline cannot be read, and a map that
// is not big, get their bounding rectangles. Four small cities, one of each kind, lie north of
// the base map's centre; the page with outlines is compared with the page without, and differs
// only along the outlines (the base map's roads, drawn after them, are all there).
TEST_F(Render, MapOutlinesFromTheMapsOwnLinesElseTheBoundingRectangle) {
    struct Case {
        const char *what;
        std::uint32_t flags;
        std::uint8_t level; // of the outline, as the header names it
        bool unreadable;    // the map cannot be opened
        bool own;           // the own outline is drawn, else the bounding rectangle
    };
    const Case cases[] = {
        {"big map", 1u << 19, 1, false, true},
        {"outline level absent", 1u << 19, 5, false, false},
        {"map that cannot be opened", 1u << 19, 1, true, false},
        {"not a big map", 0, 1, false, false},
    };
    constexpr std::uint8_t kZoom = 8;
    const double spp = spp_at(kZoom), lpp = spp / std::cos(47.37 * 3.14159265358979 / 180.0);
    std::vector<scene::SceneMap> base{scene::base_map()}, maps;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &k = cases[i];
        scene::CityOptions o;
        o.streets = 3; // about 95 pixels high and 65 wide with its margin
        o.coverage = false;
        o.outline = true;
        o.flags = k.flags;
        o.key = 0x00C17300 + static_cast<std::uint32_t>(i);
        // North of the centre: the vehicle sits low on the page.
        o.lat = city().lat + static_cast<std::int32_t>((i & 1 ? 165 : 62) * spp);
        o.lon = city().lon + static_cast<std::int32_t>((i & 2 ? 46 : -46) * lpp);
        scene::SceneMap m = scene::city_map(o);
        m.rgn.tre.props = (m.rgn.tre.props & ~(0x1Fu << 13)) | std::uint32_t{k.level} << 13;
        m.rgn.tre.scramble = k.unreadable ? 1 : 0;
        m.name = m.listed.name = "00C1730" + std::to_string(i);
        maps.push_back(std::move(m));
    }
    scene::load(device_, base, maps, &loaded_);
    show(city(), kZoom);
    const std::vector<std::uint32_t> with = pixels();
    ASSERT_EQ(page(0)->map_count, 1) << "the cities are shown but not drawn";
    const std::uint8_t limit = page(0)->zoom_limits[47];
    const std::uint32_t passes = mpm_render_count();
    page(0)->zoom_limits[47] = 25; // outlines from zoom index 25 on only
    mpm_event(10, 0, nullptr);
    finish();
    page(0)->zoom_limits[47] = limit;
    ASSERT_GT(mpm_render_count(), passes);
    const std::vector<std::uint32_t> without = pixels();

    // Each map's expected outline on the page: its ring (the last line of its level 1) or the
    // corners of its bounding rectangle.
    const mpm_prj prj = mpm_prj_get(page(0));
    const auto on_page = [&prj](std::int32_t lat, std::int32_t lon) {
        const utl_pos_sc pos{lat, lon};
        std::int32_t x = 0, y = 0;
        mpm_prj_fwd(&pos, &x, &y, 0, &prj);
        return std::pair<double, double>(x, y);
    };
    std::vector<std::vector<std::pair<double, double>>> shapes;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::vector<std::pair<double, double>> shape;
        if (cases[i].own) {
            for (const auto &pt : maps[i].rgn.top[0].lines.back().points)
                shape.push_back(on_page(pt.lat, pt.lon));
        } else {
            const auto &l = maps[i].listed;
            for (const auto &[lat, lon] : {std::pair{l.north, l.west},
                                           {l.north, l.east},
                                           {l.south, l.east},
                                           {l.south, l.west},
                                           {l.north, l.west}})
                shape.push_back(on_page(lat, lon));
        }
        shapes.push_back(std::move(shape));
    }
    const auto distance = [](const std::vector<std::pair<double, double>> &shape, double x,
                             double y) {
        double best = 1e9;
        for (std::size_t k = 0; k + 1 < shape.size(); ++k) {
            const auto [ax, ay] = shape[k];
            const auto [bx, by] = shape[k + 1];
            const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
            const double t =
                len2 > 0 ? std::clamp(((x - ax) * dx + (y - ay) * dy) / len2, 0.0, 1.0) : 0.0;
            best = std::min(best, std::hypot(ax + t * dx - x, ay + t * dy - y));
        }
        return best;
    };
    // Every changed pixel lies on one of the expected outlines.
    const gfx_buf &img = page(0)->image;
    std::vector<bool> changed(with.size());
    int stray = 0, total = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * img.stride + x;
            if (with[at] == without[at])
                continue;
            changed[at] = true;
            ++total;
            double d = 1e9;
            for (const auto &shape : shapes)
                d = std::min(d, distance(shape, x, y));
            if (d > 3.0 && stray++ < 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") changed, " << d
                              << " pixels off every outline";
        }
    EXPECT_EQ(stray, 0) << "of " << total << " changed pixels";
    // And each outline is there: most of its points have a changed pixel next to them (the
    // rectangle is dashed; the base map's roads cross some).
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        int near = 0, points = 0;
        const auto &shape = shapes[i];
        for (std::size_t k = 0; k + 1 < shape.size(); ++k) {
            const auto [ax, ay] = shape[k];
            const auto [bx, by] = shape[k + 1];
            const int steps = static_cast<int>(std::hypot(bx - ax, by - ay));
            for (int t = 0; t < steps; ++t, ++points) {
                const int x = static_cast<int>(std::lround(ax + (bx - ax) * t / steps)),
                          y = static_cast<int>(std::lround(ay + (by - ay) * t / steps));
                bool hit = false;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int px = x + dx, py = y + dy;
                        hit |= px >= 0 && py >= 0 && px < img.width && py < img.height &&
                               changed[static_cast<std::size_t>(py) * img.stride + px];
                    }
                near += hit;
            }
        }
        EXPECT_GT(points, 100) << cases[i].what;
        EXPECT_GT(near * 10, points * 4) << cases[i].what << ": " << near << " of " << points;
    }
}

} // namespace
} // namespace mpmtest

namespace mpmtest {
namespace {

// Small maps over the city: every one with feature flag bit 7 at one draw priority and product
// kind, dated so that the later ones in enumeration order are the older ones.
std::vector<tessel::scene::SceneMap> many_maps(int n) {
    std::vector<tessel::scene::SceneMap> maps;
    for (int i = 0; i < n; ++i) {
        tessel::scene::CityOptions o;
        o.streets = 25;
        o.coverage = false;
        o.flags = 0x80;
        o.key = 0x00D00000u + static_cast<std::uint32_t>(i);
        auto m = tessel::scene::city_map(o);
        char name[16];
        std::snprintf(name, sizeof name, "00D%05d", i);
        m.name = name;
        m.listed.name = name;
        m.listed.date = static_cast<std::uint16_t>(2000 - i);
        maps.push_back(std::move(m));
    }
    return maps;
}

TEST_F(Render, OfFortyOneJoiningMapsTheFirstFortyAreListedInDrawOrder) {
    std::vector<tessel::scene::SceneMap> none;
    tessel::scene::load(device_, none, many_maps(41), &loaded_);
    show(city(), 8);
    const mpm_page *p = page(0);
    ASSERT_EQ(p->map_count, 40);
    // Enumeration order is the maps' order in the image: the 41st is left out; the older maps are
    // drawn first, all on one level.
    std::vector<int> listed;
    for (int i = 0; i < p->map_count; ++i) {
        EXPECT_EQ(p->map_list[i].level, 0);
        listed.push_back(p->map_list[i].map & 0x0FFF);
    }
    for (int i = 0; i + 1 < 40; ++i)
        EXPECT_GT(listed[i], listed[i + 1]) << "older first";
    EXPECT_EQ(std::count(listed.begin(), listed.end(), 40), 0);
}

TEST_F(Render, MapsOfAnotherDrawPriorityStartALevel) {
    std::vector<tessel::scene::SceneMap> maps = many_maps(2), none;
    maps[1].listed.prod_code = 30; // the draw priority
    tessel::scene::load(device_, none, maps, &loaded_);
    show(city(), 8);
    const mpm_page *p = page(0);
    ASSERT_EQ(p->map_count, 2);
    EXPECT_EQ(p->map_list[0].level, 0);
    EXPECT_EQ(p->map_list[1].level, 1);
    EXPECT_EQ(p->map_list[1].map & 0x0FFF, 1) << "the higher priority is drawn over the other";
}

// A stored summary with no level or more than nine is damaged: its map is passed over, whichever
// of the two it is, and the other is still listed on its own.
TEST_F(Render, MapsWithDamagedSummariesArePassedOver) {
    for (const std::uint8_t levels : {0, 10})
        for (const int bad : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "levels " << int{levels} << ", map " << bad);
            std::vector<tessel::scene::SceneMap> maps = many_maps(2), none;
            maps[static_cast<std::size_t>(bad)].listed.levels = levels;
            tessel::scene::load(device_, none, maps, &loaded_);
            show(city(), 8);
            const mpm_page *p = page(0);
            for (int i = 0; i < p->map_count; ++i)
                EXPECT_NE(p->map_list[i].map & 0x0FFF, bad);
            if (p->map_count > 0) {
                EXPECT_EQ(p->map_list[0].map & 0x0FFF, 1 - bad);
            }
        }
}

// The scene reads back through the map database: both maps listed with their whole summaries,
// and the city's objects of every kind at street level.
TEST_F(Render, SceneMapsListedWithTheirSummaries) {
    load(true, true);
    EXPECT_EQ(mdb_map_total(), 2);
    const mdb_map_id base = mdb_map_next(0xFFFF, 3), city = mdb_map_next(base, 3);
    ASSERT_NE(city, 0xFFFF);
    std::uint8_t raw[MDB_INFO_SIZE];
    ASSERT_EQ(mdb_prod_info_get(city, raw), 0);
    mdb_map_info info{};
    mdb_map_info_unpack(raw, &info);
    EXPECT_EQ(info.levels, 2);
    EXPECT_EQ(info.res[0], 24);
    EXPECT_EQ(info.res[1], 22);
    EXPECT_EQ(info.prio, 24);
    EXPECT_EQ(info.flags, 0xA0u);
    EXPECT_NE(info.date, 0);
    EXPECT_LT(info.bounds.south, tessel::scene::deg(47.37));
    EXPECT_GT(info.bounds.north, tessel::scene::deg(47.37));
    ASSERT_EQ(mdb_prod_info_get(base, raw), 0);
    mdb_map_info_unpack(raw, &info);
    EXPECT_EQ(info.res[0], 22);
    EXPECT_EQ(info.flags, 0x80u);
}

TEST_F(Render, SceneCityObjectsOfEveryKind) {
    load(true, true);
    auto ctx = std::make_unique<mdb_map_ctx>();
    const mdb_map_id base = mdb_map_next(0xFFFF, 3), city = mdb_map_next(base, 3);
    ASSERT_EQ(mdb_map_open(ctx.get(), city), 0);
    mdb_map_level_sel(ctx.get(), 24, 0);
    std::set<int> areas, lines, points;
    std::vector<utl_pos_sc> pts(300);
    mdb_rgn_obj o{};
    o.points = pts.data();
    for (int rc = mdb_rgn_first(ctx.get(), &o, 300, nullptr); rc == 0 || rc == 2;
         rc = mdb_rgn_next(ctx.get(), &o, 300, nullptr))
        if (rc == 0)
            areas.insert(o.type);
    mdb_rgn_ref_obj r{};
    r.obj.points = pts.data();
    int n = 0;
    for (int rc = mdb_rgn_line_first(ctx.get(), &r, 300, nullptr); rc == 0 || rc == 2;
         rc = mdb_rgn_line_next(ctx.get(), &r, 300, nullptr))
        if (rc == 0)
            lines.insert(r.obj.type), ++n;
    int subtyped = 0;
    for (int rc = mdb_rgn_pnt_first(ctx.get(), &o, 0, nullptr); rc == 0 || rc == 2;
         rc = mdb_rgn_pnt_next(ctx.get(), &o, 0, nullptr))
        if (rc == 0)
            points.insert(o.type), subtyped += o.subtype != 0;
    for (int t : {0x4B, 0x14, 0x41, 0x48, 0x08, 0x50})
        EXPECT_TRUE(areas.count(t)) << std::hex << t;
    for (int t : {0x01, 0x04, 0x05, 0x06, 0x07, 0x08, 0x0A, 0x18})
        EXPECT_TRUE(lines.count(t)) << std::hex << t;
    EXPECT_GT(n, 1000) << "a city of streets";
    EXPECT_TRUE(points.count(0x2A));
    EXPECT_GT(subtyped, 20);
    mdb_map_close(ctx.get());
}

// The program's maps as the build compiled them from OpenStreetMap (`make maps`): Monaco, its
// detailed map in two tiles cut at the meridian 7.41577 E, and Harrisburg, put into the internal
// store and listed by the map database's start as on a fresh device.
class OsmPages : public Render {
protected:
    void SetUp() override {
        Render::SetUp();
        if (HasFatalFailure())
            return;
        using tessel::mapimg::Kind;
        for (const auto &[kind, file, slot] :
             {std::tuple(Kind::Base, "ZORMBMAP.IMG", 1),
              std::tuple(Kind::Supplementary, "ZORMSUPP.IMG", 2)}) {
            std::ifstream in(std::string(TESSEL_MAPS_DIR) + "/" + file, std::ios::binary);
            const tessel::mapimg::Bytes image{std::istreambuf_iterator<char>(in), {}};
            ASSERT_FALSE(image.empty()) << file;
            tessel::mapimg::put_in_store(device_, kind, image);
            fil_open_image(static_cast<fil_slot>(slot), true);
        }
        mdb_init_glbl();
        mdb_start();
        ASSERT_EQ(mdb_map_total(), 5) << "two base maps, Monaco's two tiles and Harrisburg";
    }
    void TearDown() override {
        mpm_stop();
        mdb_stop();
        mdb_ctx_release();
        Render::TearDown();
    }
    static utl_pos_sc at(double lat, double lon) { return {scene::deg(lat), scene::deg(lon)}; }
    // Renders page 0 at a zoom with the projection's centre, which lies ahead of the vehicle, on a
    // position: the vehicle is moved back by what the centre stood ahead of it.
    void centre_on(utl_pos_sc pos, std::uint8_t zoom) {
        show(pos, zoom);
        const utl_pos_sc c = mpm_prj_get(page(0)).centre;
        drive({pos.lat - (c.lat - pos.lat), pos.lon - (c.lon - pos.lon)});
        mpm_event(10, 0, nullptr);
        finish();
    }
    // The maps of page 0's draw list.
    static std::set<std::uint32_t> drawn() {
        std::set<std::uint32_t> keys;
        for (int i = 0; i < page(0)->map_count; ++i)
            keys.insert(mdb_rec_key(mdb_map_get(page(0)->map_list[i].map)));
        return keys;
    }
};

TEST_F(OsmPages, MonacoFromTheStreetsToTheCoast) {
    struct Case {
        std::uint8_t zoom;
        utl_pos_sc centre;
        std::set<std::uint32_t> tiles; // the detailed maps in the draw list
        const char *golden;
    };
    const Case cases[] = {
        // On the tiles' meridian in Fontvieille: the roads it cuts meet.
        {3, at(43.7311, 7.41577), {11000001, 11000002}, "mpm_osm_monaco_3"},
        {7, at(43.7395, 7.4240), {11000001, 11000002}, "mpm_osm_monaco_7"}, // Monte Carlo
        {10, at(43.7384, 7.4200), {11000001, 11000002}, "mpm_osm_monaco_10"},
        // The base map's country around a speck of detail.
        {15, at(43.7384, 7.4200), {11000001, 11000002}, "mpm_osm_monaco_15"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.golden);
        centre_on(c.centre, c.zoom);
        std::set<std::uint32_t> tiles = drawn();
        tiles.erase(11000000);
        EXPECT_EQ(tiles, c.tiles);
        EXPECT_GOLDEN(c.golden, view());
    }
}

// At an overview zoom the base map and the detailed map carry the same streets in two groups of
// maps: what the later group labels keeps off the labels drawn before it.
TEST_F(OsmPages, LabelsOfLaterMapsKeepOffTheLabelsDrawnBefore) {
    centre_on(at(43.7384, 7.4200), 15);
    const std::vector<mpm_lbl_entry> &all = mpm_lbl_drawn();
    ASSERT_GT(std::count_if(all.begin(), all.end(),
                            [](const mpm_lbl_entry &e) { return (e.kind & 15) != MPM_LK_BOX; }),
              1);
    for (std::size_t i = 0; i < all.size(); ++i)
        for (std::size_t k = i + 1; k < all.size(); ++k)
            EXPECT_FALSE(mpm_lbl_collide(all[i], all[k])) << all[i].text << " / " << all[k].text;
}

// Monte Carlo at each zoom step from 0.2 to 1.2 mi: the same position and zoom choose the same
// maps at every render, whatever the position updates between the renders looked up.
TEST_F(OsmPages, MonteCarloChoosesTheSameMapsAtEveryRender) {
    const struct {
        std::uint8_t zoom;
        const char *golden;
    } cases[] = {
        {7, "mpm_osm_monte_carlo_0_2mi"},  {8, "mpm_osm_monte_carlo_0_3mi"},
        {9, "mpm_osm_monte_carlo_0_5mi"},  {10, "mpm_osm_monte_carlo_0_8mi"},
        {11, "mpm_osm_monte_carlo_1_2mi"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.golden);
        centre_on(at(43.7396, 7.4242), c.zoom);
        const mdb_map_id base = page(0)->base_map;
        const std::set<std::uint32_t> maps = drawn();
        EXPECT_NE(base, MDB_NO_MAP);
        const host::Image first = view();
        for (int i = 0; i < 3; ++i) {
            mpm_set(MPM_SET_POS_UPDATE, 0, nullptr);
            mpm_event(10, 0, nullptr);
            finish();
            EXPECT_EQ(page(0)->base_map, base) << "render " << i + 2;
            EXPECT_EQ(drawn(), maps) << "render " << i + 2;
            EXPECT_TRUE(view() == first) << "render " << i + 2;
        }
        EXPECT_GOLDEN(c.golden, first);
    }
}

// A route of three points on one of Monte Carlo's winding streets, each a point on the road: the
// legs are drawn along the street, not as chords.
TEST_F(OsmPages, ScriptedRouteFollowsTheStreets) {
    // The waypoint index space with its map objects; the map database starts over with it.
    dbm_init();
    mdb_start();
    centre_on(at(43.7395, 7.4240), 7); // the map list is read
    // The longest road polyline within about 3 km of Monte Carlo whose path is at least half
    // again as long as its chord: a street that winds.
    const utl_pos_sc around = at(43.7395, 7.4240);
    const double cos_lat = std::cos(43.7395 * 3.14159265358979 / 180);
    const auto metres = [&](const utl_pos_sc &a, const utl_pos_sc &b) {
        const double k = 40076594.0 / 4294967296.0;
        return std::hypot((b.lat - a.lat) * k, (b.lon - a.lon) * k * cos_lat);
    };
    std::vector<utl_pos_sc> buf(600), best;
    std::uint32_t road = 0xFFFFFFFF;
    mdb_map_key tile = 0;
    double best_len = 0;
    auto ctx = std::make_unique<mdb_map_ctx>();
    for (const mdb_map_key key : {11000001u, 11000002u}) {
        ASSERT_EQ(mdb_map_open(ctx.get(), mdb_map_id_of_key(key)), 0) << key;
        ctx->level = ctx->tre.lo_level;
        mdb_srch_rect_set(ctx.get(), &around, 30000, 0);
        mdb_rgn_ref_obj line{};
        line.obj.points = buf.data();
        for (int rc = mdb_rgn_line_first(ctx.get(), &line, 599, nullptr); rc == 0;
             rc = mdb_rgn_line_next(ctx.get(), &line, 599, nullptr)) {
            if (line.net_ref == 0xFFFFFFFF || line.obj.count < 3)
                continue;
            const std::vector<utl_pos_sc> pts(buf.begin(), buf.begin() + line.obj.count);
            double len = 0;
            for (std::size_t i = 1; i < pts.size(); ++i)
                len += metres(pts[i - 1], pts[i]);
            if (len > best_len && len > 1.5 * metres(pts.front(), pts.back())) {
                best_len = len;
                best = pts;
                road = line.net_ref;
                tile = key;
            }
        }
        mdb_map_close(ctx.get());
    }
    ASSERT_NE(road, 0xFFFFFFFF) << "a winding road near Monte Carlo";
    mdb_rect box{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    for (const utl_pos_sc &p : best) {
        box.north = std::max(box.north, p.lat);
        box.east = std::max(box.east, p.lon);
        box.south = std::min(box.south, p.lat);
        box.west = std::min(box.west, p.lon);
    }
    const utl_pos_sc centre{box.south / 2 + box.north / 2, box.west / 2 + box.east / 2};

    // Its first, middle and last points as points on the road.
    const auto road_point = [&](const char *name, const utl_pos_sc &pos) {
        const std::uint16_t idx = sd::road_position_waypoint(tile, road, pos, name);
        EXPECT_NE(idx, 0xFFFF) << name;
        return idx;
    };
    sd::UserData user;
    user.set_route(6,
                   {road_point("A", best.front()), road_point("B", best[best.size() / 2]),
                    road_point("C", best.back())},
                   true); // a calculated route: its legs lie on the roads
    centre_on(centre, 4);
    mpm_route_sel sel{1, 6, 0};
    mpm_set(MPM_SET_ROUTE, 0, &sel);
    finish();
    mpm_event(10, 0, nullptr);
    finish();
    EXPECT_GOLDEN("mpm_osm_monaco_route", view());
}

TEST_F(OsmPages, HarrisburgAtTownZoom) {
    centre_on(at(40.2605, -76.7966), 7);
    EXPECT_TRUE(drawn().count(11000004));
    EXPECT_GOLDEN("mpm_osm_harrisburg_7", view());
}

// A tap on Locust Lane in Harrisburg at 5303, whose house the extract places 73 m south of the
// road: two metres off the road's line toward the house, the nearest label shows the number on
// that side with the street's name, keyed as an address.
TEST_F(OsmPages, TheHouseNumberAtATapOnLocustLane) {
    const tessel::test::Settings settings; // the scale block's colours in the field below
    const utl_pos_sc tap = at(40.2931008, -76.7987553);
    centre_on(tap, 5);
    mpm_centre_rec rec{0, 1, 0, 0, tap};
    mpm_set(MPM_SET_CENTRE, 0, &rec);
    finish();
    const int before = count(38);
    mpm_set(MPM_SET_NEAREST, 0, nullptr);
    ASSERT_TRUE(wait_until([&] { return count(38) > before; }));
    finish();
    std::vector<mpm_nrst_item> items(MPM_NRST_ITEMS);
    items.resize(mpm_nrst_find(0, items.data()));
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].ref.key.type, 1) << "an address";
    EXPECT_EQ(std::string(page(0)->nrst_label.text), "5303 LOCUST LANE");
    // The map field as the overlay draws it over the page: the label beside the tap.
    mpm_page *p = page(0);
    Field field(p);
    const gfx_buf &buf = field.buf;
    p->target = &field.ctx;
    mpm_overlay_draw(p);
    p->target = nullptr;
    host::Image img(p->view.w, p->view.h);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            std::uint32_t bgr = 0;
            gfx_palette_rgb(
                &bgr,
                buf.bits[static_cast<std::size_t>(p->view.y + y) * buf.stride + p->view.x + x]);
            img.at(x, y) = (bgr & 0xFF) << 16 | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF);
        }
    EXPECT_GOLDEN("mpm_osm_harrisburg_house_number", img);
}

} // namespace
} // namespace mpmtest
