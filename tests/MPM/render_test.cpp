// The render pass over a scene of maps: goldens of the base map alone, of the city at street
// zoom by day and by night, turned with the track, with the city's coverage filling the view and
// without a map; the map list with its draw levels.

#include "mpm_fixture.h"

#include "FIL/fil.h"
#include "GFX/gfx.h"
#include "MDB/mdb.h"
#include "WCE/wce.h"
#include "host/image.h"
#include "support/golden.h"
#include "support/scene/scene.h"

namespace mpmtest {
namespace {

namespace scene = tessel::scene;

class Render : public MapManager {
protected:
    void SetUp() override {
        MapManager::SetUp();
        wce_init();
        fil_init();
        rx_.set({3, true, 0.0f, 1e25f, false, 0.0f});
    }
    void TearDown() override {
        mpm_stop();
        fil_close_all();
        mdb_lst_clear();
        wce_term();
        MapManager::TearDown();
    }
    void load(bool base, bool city) {
        std::vector<scene::SceneMap> b, c;
        if (base)
            b.push_back(scene::base_map());
        if (city)
            c.push_back(scene::city_map());
        scene::load(device_, b, c, &loaded_);
    }
    void finish() {
        ASSERT_TRUE(wait_until([] { return mpm_main_idle() && page(0)->state == MPM_IDLE; }));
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
    // The middle of the page image, around the projection's centre.
    static host::Image view() {
        const mpm_page *p = page(0);
        host::Image img(240, 320);
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                const int ix = p->image_w / 2 - 120 + x, iy = p->image_h / 2 - 160 + y;
                std::uint32_t v = 0xFFFF;
                if (ix >= 0 && iy >= 0 && ix < p->image.width && iy < p->image.height)
                    v = p->image.bits[static_cast<std::size_t>(iy) * p->image.stride + ix];
                std::uint32_t bgr = 0;
                gfx_palette_rgb(&bgr, static_cast<std::uint16_t>(v));
                img.at(x, y) = (bgr & 0xFF) << 16 | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF);
            }
        return img;
    }
    static utl_pos_sc city() { return {scene::deg(47.37), scene::deg(8.54)}; }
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

TEST_F(Render, NoMap) {
    load(false, false);
    show(city(), 8);
    EXPECT_EQ(page(0)->map_count, 0);
    EXPECT_EQ(page(0)->map_status, 2);
    EXPECT_GOLDEN("mpm_no_map", view());
}

} // namespace
} // namespace mpmtest
