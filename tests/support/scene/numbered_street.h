// Maps in the internal store whose fixes the matcher takes at once: any routable scene map, or a
// town of one numbered street, for tests of what the vehicle on a road sees (its road, the house
// numbers on either side, the road ahead).
#pragma once

#include "NAV/mmp_main.h"
#include "UTL/utl.h"
#include "support/device/device.h"
#include "support/receiver/fix_standin.h"
#include "support/scene/scene.h"

#include <cstdint>
#include <optional>

namespace tessel::scene {

// A routable map loaded into the internal store and a receiver stand-in whose fixes the matcher
// takes at once (a 3-D fix with course and speed): for tests of what the vehicle on a road sees.
class MatchedMap {
public:
    static constexpr double kSemiPerMetre = 107.17318796639678;

    // Loads the map, starts the stand-in and switches matching on.
    MatchedMap(const test::Device &device, SceneMap built) {
        built.listed.flags |= 1u << 14; // routable
        load(device, {}, {built}, &loaded_);
        rx.emplace();
        fix.fix_type = 3;
        fix.speed_valid = fix.track_valid = fix.pos_valid = true;
        fix.epe = 4.0f;
        mmp_set_matching(true);
    }

    // One matched fix at a point, heading (semicircles) and speed (m/s).
    void match_at(const utl_pos_sc &p, std::int32_t heading, float speed) {
        fix.track = static_cast<float>(static_cast<double>(heading) * kPi / 2147483648.0);
        fix.speed = speed;
        match_at(p);
    }
    // One matched fix at a point, the rest of the fix as it was.
    void match_at(const utl_pos_sc &p) {
        utl_pos_rad r{};
        utl_cnvt_run(UTL_CNVT_POS, &r, &p, UTL_TO_DISPLAY);
        fix.pos = r;
        rx->set(fix);
        mmp_match_fix();
    }

    test::ReceiverFix fix{};
    std::optional<test::FixStandin> rx;

protected:
    static constexpr double kPi = 3.14159265358979323846;

private:
    Loaded loaded_;
};

// A town of one numbered street: the house numbers on either side of the road driven.
class NumberedStreet : public MatchedMap {
public:
    static constexpr std::int32_t kEast = 0x40000000;
    static constexpr std::int32_t kWest = -0x40000000;

    explicit NumberedStreet(const test::Device &device)
        : MatchedMap(device, numbered_town(town())) {
        // Street 1 runs east 8 segments of 8192 semicircles, 8192 north of the corner.
        const TownOptions o = town();
        const std::int32_t south = o.lat & ~4095, west = o.lon & ~4095;
        street = {south + 40 * 256, west + (6 * 32 + 64) / 2 * 256};
    }

    // Five matched fixes 3 m north of the street, from 60 m before its middle along the heading
    // (kEast or kWest).
    void drive(std::int32_t heading) {
        const int dir = heading == kEast ? 1 : -1;
        for (int i = 0; i < 5; ++i)
            match_at({static_cast<std::int32_t>(street.lat + 3 * kSemiPerMetre),
                      static_cast<std::int32_t>(street.lon + dir * (i - 4) * 15 * kSemiPerMetre)},
                     heading, 15.0f);
    }

    utl_pos_sc street{}; // the middle of the street

private:
    static TownOptions town() {
        TownOptions o;
        o.streets = 1;
        o.segments = 6;
        return o;
    }
};

} // namespace tessel::scene
