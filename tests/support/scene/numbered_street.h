// A town of one numbered street in the internal store and a receiver stand-in whose fixes the
// matcher takes at once: for tests of what the vehicle on the street sees (its road, the house
// numbers on either side).
#pragma once

#include "NAV/mmp_main.h"
#include "UTL/utl.h"
#include "support/device/device.h"
#include "support/receiver/fix_standin.h"
#include "support/scene/scene.h"

#include <cstdint>
#include <optional>

namespace tessel::scene {

class NumberedStreet {
public:
    static constexpr std::int32_t kEast = 0x40000000;
    static constexpr std::int32_t kWest = -0x40000000;
    static constexpr double kSemiPerMetre = 107.17318796639678;

    // Loads the town, starts the stand-in with a 3-D fix and switches matching on.
    explicit NumberedStreet(const test::Device &device) {
        TownOptions o;
        o.streets = 1;
        o.segments = 6;
        SceneMap built = numbered_town(o);
        built.listed.flags |= 1u << 14;
        load(device, {}, {built}, &loaded_);
        // Street 1 runs east 8 segments of 8192 semicircles, 8192 north of the corner.
        const std::int32_t south = o.lat & ~4095, west = o.lon & ~4095;
        street = {south + 40 * 256, west + (6 * 32 + 64) / 2 * 256};
        rx.emplace();
        fix.fix_type = 3;
        fix.speed_valid = fix.track_valid = fix.pos_valid = true;
        fix.epe = 4.0f;
        mmp_set_matching(true);
    }

    // Five matched fixes 3 m north of the street, from 60 m before its middle along the heading
    // (kEast or kWest).
    void drive(std::int32_t heading) {
        const int dir = heading == kEast ? 1 : -1;
        for (int i = 0; i < 5; ++i) {
            fix.track = static_cast<float>(static_cast<double>(heading) * kPi / 2147483648.0);
            fix.speed = 15.0f;
            match_at({static_cast<std::int32_t>(street.lat + 3 * kSemiPerMetre),
                      static_cast<std::int32_t>(street.lon + dir * (i - 4) * 15 * kSemiPerMetre)});
        }
    }

    // One matched fix at a point, the rest of the fix as it was.
    void match_at(const utl_pos_sc &p) {
        utl_pos_rad r{};
        utl_cnvt_run(UTL_CNVT_POS, &r, &p, UTL_TO_DISPLAY);
        fix.pos = r;
        rx->set(fix);
        mmp_match_fix();
    }

    utl_pos_sc street{}; // the middle of the street
    test::ReceiverFix fix{};
    std::optional<test::FixStandin> rx;

private:
    static constexpr double kPi = 3.14159265358979323846;
    Loaded loaded_;
};

} // namespace tessel::scene
