// The nearest-object search on pages of maps drawn in ASCII: the published items against a brute
// ranking (class, then screen distance) of what lies around the tap, the distance limits of map
// points (2 d^2 <= 35) and waypoints (d^2 <= 35), a direct hit standing alone, the page without
// a map, and the label of the best item.

#include "mpm_fixture.h"

#include "BMP/bmp.h"
#include "FIL/fil.h"
#include "GEO/geo.h"
#include "MDB/mdb.h"
#include "TXT/txt.h"
#include "WCE/wce.h"
#include "support/scene/scene.h"
#include "support/settings/settings.h"
#include "support/standin/user_data.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace mpmtest {
namespace {

namespace scene = tessel::scene;

// Shops along the streets and two parks: cells of 16 units of 24 bits (about 38 m, 10 pixels at
// zoom 5, where the shops' names are shown and searched); every letter is a node.
scene::AsciiMap town() {
    scene::AsciiMap m = scene::town_streets();
    m.points = {{'p', "Bakery", 0x2A, 1},
                {'q', "Deli", 0x2A, 1},
                {'r', "Cafe", 0x2A, 1},
                {'s', "Bistro", 0x2A, 1}};
    m.areas = {{"ijmn", "Little Park", 0x14}, {"ghkl", "", 0x14}};
    return m;
}

class Nearest : public MapManagerWithMaps {
protected:
    // Renders the page around a position at zoom 5.
    void show(const utl_pos_sc &pos) {
        drive(pos);
        start_and_render();
        std::uint8_t north_up = 0, zoom = 5;
        mpm_set(MPM_SET_ORIENTATION, 0, &north_up);
        finish();
        mpm_set(MPM_SET_ZOOM, 0, &zoom);
        finish();
        mpm_event(10, 0, nullptr);
        finish();
    }
    // Taps at a position (the map centred on it) and waits for the search.
    std::vector<mpm_nrst_item> tap(const utl_pos_sc &pos) {
        mpm_centre_rec rec{0, 1, 0, 0, pos};
        mpm_set(MPM_SET_CENTRE, 0, &rec);
        finish();
        const int before = count(38);
        mpm_set(MPM_SET_NEAREST, 0, nullptr);
        EXPECT_TRUE(wait_until([&] { return count(38) > before; }));
        finish();
        std::vector<mpm_nrst_item> items(MPM_NRST_ITEMS);
        items.resize(mpm_nrst_find(0, items.data()));
        return items;
    }
    // A position that many pixels east and south of another at the page's projection.
    static utl_pos_sc beside(const utl_pos_sc &pos, int east, int south) {
        const mpm_prj prj = mpm_prj_get(page(0));
        return {pos.lat - south * prj.spp_lat, pos.lon + east * prj.spp_lon};
    }
    static utl_pos_sc sc(const tessel::mapimg::StreamPoint &p) { return {p.lat, p.lon}; }
    static std::string best_label() { return page(0)->nrst_label.text; }
    // The names of the published intersection: the label and the second text's names, sorted.
    static std::vector<std::string> street_names() {
        const mpm_nrst_label &l = page(0)->nrst_label;
        std::vector<std::string> names = {l.text};
        for (int k = 0; k < l.text2[0] && k < 4; ++k)
            names.emplace_back(l.text2 + 1 + k * 25);
        std::sort(names.begin(), names.end());
        return names;
    }
    scene::Loaded loaded_;
    sd::UserData user_;
};

// The kinds of the published items in order.
std::string kinds(const std::vector<mpm_nrst_item> &items) {
    std::string s;
    for (const mpm_nrst_item &i : items)
        s += std::to_string(i.kind) + " ";
    return s;
}

TEST_F(Nearest, MapPointsWithinTheirLimitRankedByDistance) {
    const scene::AsciiMap m = town();
    scene::load(device_, {m.build()}, {}, &loaded_);
    show(sc(m.node('q')));
    // Each tap beside the deli, with what a brute ranking expects: the shops whose 2 d^2 is at
    // most 35, nearest first, then the street when it is as near.
    struct Case {
        int dx, dy;
        std::vector<std::string> shops; // by distance
    } const cases[] = {
        {0, 0, {"Deli"}}, {4, 0, {"Deli"}}, {0, -4, {"Deli"}}, {3, 3, {}}, {5, 0, {}}, {0, 6, {}},
    };
    const mpm_prj prj = mpm_prj_get(page(0));
    for (const Case &c : cases) {
        const utl_pos_sc at = beside(sc(m.node('q')), c.dx, c.dy);
        const std::vector<mpm_nrst_item> items = tap(at);
        // Brute ranking over the drawing's shops.
        std::vector<std::pair<long, std::string>> want;
        for (const scene::AsciiPoint &pt : m.points) {
            const utl_pos_sc q = sc(m.node(pt.node));
            const long dx = static_cast<long>(q.lon - at.lon) / prj.spp_lon;
            const long dy = static_cast<long>(at.lat - q.lat) / prj.spp_lat;
            if (2 * (dx * dx + dy * dy) <= 35)
                want.emplace_back(dx * dx + dy * dy, pt.name);
        }
        std::sort(want.begin(), want.end());
        std::vector<std::string> names;
        for (const auto &w : want)
            names.push_back(w.second);
        EXPECT_EQ(names, c.shops) << c.dx << "," << c.dy;
        const auto shops = std::count_if(items.begin(), items.end(),
                                         [](const mpm_nrst_item &i) { return i.kind == 5; });
        EXPECT_EQ(static_cast<std::size_t>(shops), c.shops.size())
            << c.dx << "," << c.dy << ": " << kinds(items);
        if (!c.shops.empty()) {
            EXPECT_EQ(items.at(0).kind, 5) << kinds(items);
            EXPECT_EQ(best_label(), c.shops[0]);
        }
    }
}

TEST_F(Nearest, StreetsAndTheParkAroundTheTap) {
    const scene::AsciiMap m = town();
    scene::load(device_, {m.build()}, {}, &loaded_);
    show(sc(m.node('j')));
    // On the park's north edge: the street is two cells away, the park holds the tap.
    const utl_pos_sc inside = beside(sc(m.node('j')), -2, 2);
    std::vector<mpm_nrst_item> items = tap(inside);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back().kind, 9) << "the park ranks last: " << kinds(items);
    EXPECT_EQ(std::count_if(items.begin(), items.end(),
                            [](const mpm_nrst_item &i) { return i.kind == 9; }),
              1)
        << "the nameless park is no item";
    // On Oak Ave: the street first, with its name.
    items = tap(beside(sc(m.node('e')), 6, 0));
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].kind, 8) << kinds(items);
    EXPECT_EQ(best_label(), "Oak Ave");
}

// At a junction the tap shows the meeting of the streets: one name as the label, the other in
// the second text, keyed as an intersection; at a corner of one street alone (a bend) there is
// none.
TEST_F(Nearest, AJunctionShowsBothStreetNames) {
    const scene::AsciiMap m = town();
    scene::load(device_, {m.build()}, {}, &loaded_);
    show(sc(m.node('e')));
    std::vector<mpm_nrst_item> items = tap(beside(sc(m.node('e')), 1, 1));
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].kind, 7) << kinds(items);
    EXPECT_EQ(items[0].ref.key.type, 15);
    EXPECT_EQ(street_names(), (std::vector<std::string>{"Mid Rd", "Oak Ave"}));
    // Far enough from the junction the street itself is the item.
    items = tap(beside(sc(m.node('e')), 6, 0));
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].kind, 8) << kinds(items);
}

// A one-way street at the junction carries the way it leads after its name; a two-way street
// none.
TEST_F(Nearest, AOneWayStreetAtAJunctionShowsItsWay) {
    scene::AsciiMap m = town();
    for (scene::AsciiRoad &r : m.roads)
        if (r.name == "Mid Rd")
            r.oneway = true; // southward from b over e
    scene::load(device_, {m.build()}, {}, &loaded_);
    // The direction's short text needs a language, as the program always has one.
    txt_init();
    struct NoLanguageAfter {
        ~NoLanguageAfter() { txt_reset(); }
    } after;
    show(sc(m.node('e')));
    const std::vector<mpm_nrst_item> items = tap(beside(sc(m.node('e')), 1, 1));
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].kind, 7) << kinds(items);
    EXPECT_EQ(street_names(), (std::vector<std::string>{"Mid Rd (S)", "Oak Ave"}));
}

// A road with house numbers: the tap shows the number on its side of the road with the street's
// name, the item keyed as an address; a road without numbers keeps its name alone.
TEST_F(Nearest, TheHouseNumberAtTheTap) {
    scene::AsciiMap m = town();
    for (scene::AsciiRoad &r : m.roads)
        if (r.name == "Oak Ave")
            r.numbers = {{2, 98, 1, 99}, {100, 198, 101, 199}};
    scene::load(device_, {m.build()}, {}, &loaded_);
    show(sc(m.node('e')));
    struct Case {
        int south; // pixels south of the road, 6 pixels east of e
        bool odd;  // the right side (south of the eastward road) is odd
    } const cases[] = {{2, true}, {-2, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.south);
        const std::vector<mpm_nrst_item> items = tap(beside(sc(m.node('e')), 6, c.south));
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(items[0].kind, 8) << kinds(items);
        EXPECT_EQ(items[0].ref.key.type, 1) << "an address";
        const std::string label = best_label();
        const std::size_t blank = label.find(' ');
        ASSERT_NE(blank, std::string::npos) << label;
        EXPECT_EQ(label.substr(blank + 1), "Oak Ave");
        const int number = std::stoi(label.substr(0, blank));
        EXPECT_EQ(number % 2 == 1, c.odd) << label;
        EXPECT_GE(number, 100) << label;
        EXPECT_LE(number, 150) << label << ": near e, the stretch's first node";
    }
    const std::vector<mpm_nrst_item> items = tap(beside(sc(m.node('b')), 6, 2));
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(best_label(), "Main St");
}

// Beside a numbered street a lane runs off at a slant: at the tap the lane is nearer, the street
// within the limit. The address is the street's, the lane having a name but no numbers, or none
// (its type name is no name: read without a language it would end the search); with the street
// out of reach the lane stands for itself.
TEST_F(Nearest, TheAddressIsTheNearestNamedStreetWithNumbersOnThatSide) {
    struct Case {
        const char *lane;
        int south;         // pixels south of Oak Ave, 3 pixels east of b
        const char *label; // the street of the best item's label
        bool address;
    } const cases[] = {
        {"Mill Ln", 4, "Oak Ave", true},
        {"Mill Ln", 10, "Mill Ln", false},
        {"", 4, "Oak Ave", true},
    };
    std::uint32_t key = 0x00A5C100;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.lane) + " " + std::to_string(c.south));
        scene::AsciiMap m;
        m.drawing = {"                    ",  "  a-------b-------c ",  "           \\        ",
                     "            \\       ", "             \\      ", "              x     ",
                     "                    "};
        m.roads = {{"abc", "Oak Ave", 0x06}, {"bx", c.lane, 0x06}};
        m.roads[0].numbers = {{2, 98, 1, 99}, {100, 198, 101, 199}};
        char name[9];
        std::snprintf(name, sizeof name, "%08X", static_cast<unsigned>(key));
        scene::load(device_, {m.build(name, key++)}, {}, &loaded_);
        show(sc(m.node('b')));
        const std::vector<mpm_nrst_item> items = tap(beside(sc(m.node('b')), 3, c.south));
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(items[0].kind, 8) << kinds(items);
        const std::string label = best_label();
        if (!c.address) {
            EXPECT_EQ(label, c.label);
            continue;
        }
        EXPECT_EQ(items[0].ref.key.type, 1) << "an address: " << label;
        const std::size_t blank = label.find(' ');
        ASSERT_NE(blank, std::string::npos) << label;
        EXPECT_EQ(label.substr(blank + 1), c.label);
        ASSERT_TRUE(label[0] >= '0' && label[0] <= '9') << label;
        const int number = std::stoi(label.substr(0, blank));
        EXPECT_TRUE(number % 2 == 1 && number >= 101) << label << ": the right side after b";
    }
}

TEST_F(Nearest, WaypointsFiveAndSixPixelsAndBeforeMapObjects) {
    const scene::AsciiMap m = town();
    scene::load(device_, {m.build()}, {}, &loaded_);
    const utl_pos_sc cafe = sc(m.node('r'));
    show(cafe);
    const std::uint16_t w = user_.add_waypoint({"MEET", beside(cafe, 2, 0), 18});
    struct Case {
        int dx;
        std::string want; // kinds in order
    } const cases[] = {
        {2, "1 5 "}, // on the waypoint, the cafe two pixels off: the waypoint ranks first
        {7, "1 "},   // 5 pixels from the waypoint, 7 from the cafe
        {8, ""},     // 6 pixels from the waypoint (36 > 35)
    };
    for (const Case &c : cases) {
        const std::vector<mpm_nrst_item> items = tap(beside(cafe, c.dx, 0));
        EXPECT_EQ(kinds(items), c.want) << c.dx;
        if (!items.empty() && items[0].kind == 1) {
            EXPECT_EQ(items[0].ref.wpt, w);
        }
    }
}

TEST_F(Nearest, ADirectHitStandsAlone) {
    const scene::AsciiMap m = town();
    scene::load(device_, {m.build()}, {}, &loaded_);
    const utl_pos_sc deli = sc(m.node('q'));
    show(deli);
    const std::uint16_t w = user_.add_waypoint({"HERE", deli, 18});
    mpm_cursor_item item{};
    item.kind = 0;
    item.wpt = w;
    page(0)->cursor_item = item;
    const std::vector<mpm_nrst_item> items = tap(deli);
    ASSERT_EQ(items.size(), 1u) << kinds(items);
    EXPECT_EQ(items[0].kind, 1);
    EXPECT_EQ(best_label(), "HERE");
}

TEST_F(Nearest, WithoutAMapOnlyUserData) {
    scene::load(device_, {}, {}, &loaded_);
    const utl_pos_sc here{scene::deg(47.2), scene::deg(8.3)};
    show(here);
    user_.add_waypoint({"ALONE", beside(here, 1, 1), 18});
    const std::vector<mpm_nrst_item> items = tap(here);
    EXPECT_EQ(kinds(items), "1 ");
    EXPECT_EQ(best_label(), "ALONE");
}

TEST_F(Nearest, TrackPointsWithTheirLabelsAndRouteViasAsDirectHits) {
    scene::load(device_, {}, {}, &loaded_);
    // On a multiple of 256 semicircles, as track points are held.
    const utl_pos_sc here{scene::deg(47.2) & ~0xFF, scene::deg(8.3) & ~0xFF};
    show(here);
    // The selected track with points 0, 3 and 9 pixels east of the tap, labelled by position.
    sd::Track t;
    for (int dx : {0, 3, 9}) {
        sd::TrackPoint q;
        q.pos = beside(here, dx, 0);
        // Tracks hold positions to 256 semicircles.
        q.pos.lat &= ~0xFF;
        q.pos.lon &= ~0xFF;
        t.points.push_back(q);
    }
    page(0)->sel_track = user_.add_track(t);
    page(0)->track_label_mode = 2;
    std::vector<mpm_nrst_item> items = tap(beside(here, 1, 0));
    EXPECT_EQ(kinds(items), "0 0 ") << "the third point is 8 pixels off";
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].ref.wpt, 1) << "running numbers of the points taken";
    char text[GEO_POS_TEXT_SIZE];
    geo_pos_to_text(&t.points[0].pos, text, 1);
    EXPECT_EQ(best_label(), text);
    // A via of the page's fixed route under the tap stands alone before the track's points.
    const std::uint16_t a = user_.add_waypoint({"FROM", beside(here, 1, 1), 18});
    const std::uint16_t b = user_.add_waypoint({"TO", beside(here, 200, 0), 18});
    user_.set_route(3, {a, b});
    mpm_route_sel sel{1, 3, 0};
    mpm_set(MPM_SET_ROUTE, 0, &sel);
    finish();
    items = tap(beside(here, 1, 0));
    EXPECT_EQ(kinds(items), "1 ");
    EXPECT_EQ(best_label(), "FROM");
}

} // namespace
} // namespace mpmtest

namespace mpmtest {
namespace {

// The rows of the overlay that differ from a plain overlay, as a count.
int rows_changed(const std::vector<std::uint8_t> &a, const std::vector<std::uint8_t> &b,
                 int stride) {
    int rows = 0;
    for (std::size_t y = 0; y * static_cast<std::size_t>(stride) < a.size(); ++y)
        rows += !std::equal(a.begin() + static_cast<long>(y * stride),
                            a.begin() + static_cast<long>((y + 1) * stride),
                            b.begin() + static_cast<long>(y * stride));
    return rows;
}

TEST_F(Nearest, AnExitShowsItsServicesBelowItsName) {
    // Exit names take their prefix from the user's language.
    const tessel::test::Settings settings;
    scene::AsciiMap m;
    m.drawing = {"              ", "  a---------b ", "     x    y   ", "              "};
    m.cell = 16;
    m.roads = {{"ab", "Ring Rd", 0x06}};
    // Food/Drink and Lodging at one exit, no services at the other.
    m.points = {{'x', "Exit 7", 0x20, 0x05}, {'y', "Exit 8", 0x20, 0x00}};
    scene::load(device_, {m.build()}, {}, &loaded_);
    show(sc(m.node('x')));
    mpm_page *p = page(0);
    gfx_buf target{};
    target.width = static_cast<std::int16_t>(p->view.x + p->view.w);
    target.height = static_cast<std::int16_t>(p->view.y + p->view.h);
    target.bpp = 8;
    gfx_buf_create(&target);
    gfx_ctx t{};
    gfx_ctx_init(&t, &target, 0, 0);
    const auto overlay = [&] {
        std::memset(target.bits, 0, static_cast<std::size_t>(target.stride) * target.height);
        p->target = &t;
        mpm_overlay_draw(p);
        p->target = nullptr;
        return std::vector<std::uint8_t>(
            target.bits, target.bits + static_cast<std::size_t>(target.stride) * target.height);
    };
    int rows[2] = {};
    for (int i = 0; i < 2; ++i) {
        const std::vector<mpm_nrst_item> items = tap(sc(m.node(i == 0 ? 'x' : 'y')));
        ASSERT_FALSE(items.empty());
        ASSERT_EQ(items[0].kind, MPM_ITEM_EXIT) << kinds(items);
        EXPECT_EQ(best_label(), i == 0 ? "Exit 7" : "Exit 8");
        p->moved2 = 0;
        const std::vector<std::uint8_t> plain = overlay();
        p->moved2 = 1;
        rows[i] = rows_changed(overlay(), plain, target.stride);
    }
    // The icons' row below the name makes the box taller by most of an icon (the symbol's rows
    // overlap it).
    const int icon_h = std::min(bmp_get_by_set(40)->height, bmp_get_by_set(43)->height);
    EXPECT_GT(rows[0], rows[1] + icon_h / 2) << rows[0] << " " << rows[1];
    gfx_buf_destroy(&target, nullptr);
}

} // namespace
} // namespace mpmtest
