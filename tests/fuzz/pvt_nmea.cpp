// Fuzz target: whatever bytes a receiver sends, line assembly and the NMEA parser neither crash
// nor leave the working record out of its ranges.

#include "PVT/pvt_nmea.h"
#include "support/device/device.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static tessel::test::Device device; // the device clock dates a GGA before any RMC
    pvt_nmea_lines lines;
    pvt_nmea_parser parser;
    for (std::size_t i = 0; i < size; ++i) {
        if (lines.push(data[i]) != pvt_nmea_lines::step::line)
            continue;
        const std::string_view line = lines.line();
        check(!line.empty() && line.size() <= PVT_NMEA_LINE_MAX);
        if (parser.parse(line) != pvt_input::accepted)
            continue;
        const pvt_rec &r = parser.work;
        check(std::fabs(r.lat) <= 1.5708 && std::fabs(r.lon) <= 3.1416);
        check(std::isfinite(r.east) && std::isfinite(r.north) && std::isfinite(r.alt));
        check(r.tow >= 0 && r.tow < 604800);
        check(std::isfinite(parser.turn_rate()));
        if (parser.set_completed())
            check(parser.completed_set().size() <= 64);
    }
    return 0;
}
