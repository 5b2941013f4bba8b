// Fuzz target: whatever records a map holds for a tide station (its kind, a constituent list that
// may break off, loop or run on, offsets, datum, position, a four-constituent record and its
// corrections), the prediction answers 0 with the caller's events untouched or 1 with sound
// events, and ends.

#include "ASTRO/tide_int.h"
#include "support/fuzz_check.h"
#include "support/tides/tides.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tides = tessel::test::tides;
using tessel::test::fuzz_check;

namespace {

// Builds one tide station out of the input's bytes, asks for its tide events and checks the answer
// against marker values laid in the event array beforehand. All fields come in a fixed order from
// one reader, so a byte more or less in an early field shifts everything after it. The provider
// outlives the run, which is why the station is removed again before returning.
class Reader {
public:
    Reader(const std::uint8_t *data, std::size_t size) : p_(data), end_(data + size) {}
    std::uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    // Gives fewer than n bytes when the input ends first, so records also come out short.
    tides::Record bytes(std::size_t n) {
        tides::Record r;
        while (n-- && p_ < end_)
            r.push_back(*p_++);
        return r;
    }
    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(byte()) << (8 * i);
        return v;
    }

private:
    const std::uint8_t *p_, *end_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static tides::Provider *provider = new tides::Provider;
    Reader in(data, size);
    tides::Station s;
    const std::uint8_t kind = in.byte();
    // Bits 0 to 5 say which records the station has; bits 6 and 7 go into the station reference as
    // a number from 0 to 3.
    const std::uint8_t present = in.byte();
    if (present & 1)
        s.kind = kind;
    const std::uint32_t when = in.u32();
    const std::uint32_t offset = (in.byte() & 1) ? 3600 : 0;
    const unsigned records = in.byte() % 48;
    for (unsigned i = 0; i < records; ++i) {
        tides::ConstituentRecord r{};
        const tides::Record b = in.bytes(12);
        // A short record leaves the tail of r zero; an empty one may have no data pointer to copy
        // from.
        if (!b.empty())
            std::memcpy(r.data(), b.data(), b.size());
        s.chain.push_back(r);
    }
    if (present & 2)
        s.datum = in.bytes(8);
    if (present & 4)
        s.offsets = in.bytes(in.byte() % 20);
    if (present & 8)
        s.position = in.bytes(8);
    if (present & 16)
        s.fixed = in.bytes(in.byte() % 70);
    if (present & 32) {
        for (std::uint8_t m = 0; m < 14; ++m) {
            const std::uint32_t v = in.u32();
            float f = 0;
            std::memcpy(&f, &v, 4);
            s.month_level[m] = f;
            // The index wraps, so rounds 9 to 13 write entries 0 to 4 a second time.
            s.age_level[static_cast<std::uint8_t>(m % 9)] = f;
            s.seasonal[{static_cast<std::uint8_t>(2 * (m % 4)), m}] = in.u32();
        }
    }
    const mdb_obj_key key = provider->add(s);
    const tide_station_ref st{&key, static_cast<std::uint8_t>(present >> 6)};
    // Any instant of the program's years.
    const utl_time t = 86400 + when % (135u * 365 * 86400);
    tide_event ev[6];
    // Markers for the check below; 1.5 is exact in binary, so comparing with == holds.
    for (tide_event &e : ev)
        e = tide_event{9, 77, 1.5f};
    float series[4] = {};
    const std::uint8_t ok = tide_predict_events(&st, t, offset, ev, 6, series, 4);
    fuzz_check(ok == 0 || ok == 1);
    for (const tide_event &e : ev) {
        if (!ok)
            fuzz_check(e.kind == 9 && e.time == 77 && e.height == 1.5f);
        else
            fuzz_check(e.kind <= TIDE_NONE);
    }
    provider->remove(key);
    return 0;
}
