// Fuzz target: a stream of random fixes (jumps, non-finite values, absurd speeds and error
// estimates) over random nearby road segments never crashes the matcher, and a fix is published
// on a road only with a road record of one of its candidates and a finite position.

#include "NAV/mmp_match.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

// A point a little way from p (coordinates wrap like the map's).
static utl_pos_sc near(const utl_pos_sc &p, FuzzedDataProvider &in) {
    const auto move = [&](std::int32_t v) {
        return static_cast<std::int32_t>(
            static_cast<std::uint32_t>(v) +
            static_cast<std::uint32_t>(in.ConsumeIntegral<std::int16_t>()));
    };
    const std::int32_t lat = move(p.lat);
    return {lat, move(p.lon)};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    mmp_matcher m;
    mmp_result last{};
    while (in.remaining_bytes() > 0) {
        mmp_fix f;
        f.valid = in.ConsumeBool();
        f.pos = {in.ConsumeIntegral<std::int32_t>() >> in.ConsumeIntegralInRange(0, 31),
                 in.ConsumeIntegral<std::int32_t>() >> in.ConsumeIntegralInRange(0, 31)};
        f.heading = in.ConsumeIntegral<std::int32_t>();
        f.speed = in.ConsumeFloatingPoint<float>();
        f.epe = in.ConsumeFloatingPoint<float>();
        mmp_result r;
        const mmp_step step = m.begin(f, in.ConsumeBool(), &r);
        if (step == mmp_step::skip)
            continue;
        mdb_road_near cands[MMP_MAX_CANDS + 2] = {};
        const unsigned n = in.ConsumeIntegralInRange<unsigned>(0, MMP_MAX_CANDS + 2);
        for (unsigned i = 0; i < n; ++i) {
            mdb_road_near &c = cands[i];
            c.net_ref = in.ConsumeIntegralInRange<std::uint32_t>(0, 12);
            c.id = in.ConsumeIntegral<std::uint32_t>();
            c.start = near(f.pos, in);
            c.end = near(f.pos, in);
            c.nearest = c.start;
            c.dir = in.ConsumeBool() ? 10 : 1;
            c.end_flag = in.ConsumeIntegralInRange<std::uint8_t>(0, 2);
            c.dist = in.ConsumeIntegral<std::uint32_t>();
        }
        if (step == mmp_step::match)
            m.core(cands, n, in.ConsumeBool(), in.ConsumeIntegral<std::uint16_t>(), {}, last, &r);
        if (r.pos.on_road) {
            bool known = false;
            for (unsigned i = 0; i < n && i < MMP_MAX_CANDS; ++i)
                known = known || (cands[i].net_ref == r.road.road && cands[i].id == r.road.line);
            if (!known || !r.pos.fix_valid)
                __builtin_trap();
        }
        last = r;
    }
    return 0;
}
