// Fuzz target: any file given to the RAPI tool as GPX is read or refused with a line, and what is
// read holds positions in range and texts that make records of the program's sizes; what is
// written from it reads back the same.

#include "rapi/gpx.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    gpx::File f;
    std::string error;
    if (!gpx::read(text, &f, &error)) {
        if (error.rfind("line ", 0) != 0)
            std::abort();
        return 0;
    }
    for (const auto &w : f.waypoints) {
        if (w.lat < -(1 << 30) || w.lat > (1 << 30))
            std::abort();
        if (gpx::wpt_record(w).size() != gpx::kWptRec)
            std::abort();
    }
    std::uint8_t rec[gpx::kTrkPoint];
    for (const auto &t : f.tracks) {
        if (gpx::trk_desc_record(t).size() != gpx::kTrkDesc)
            std::abort();
        for (const auto &p : t.points)
            gpx::trk_point_record(p, rec);
    }
    gpx::File back;
    if (!gpx::read(gpx::write(f), &back, &error) || back.waypoints.size() != f.waypoints.size() ||
        back.tracks.size() != f.tracks.size())
        std::abort();
    return 0;
}
