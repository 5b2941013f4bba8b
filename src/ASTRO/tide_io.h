// Reading a tide station's attributes: one request per query, on the station's object key.
#pragma once

#include "ASTRO/tide_int.h"
#include "UTL/utl_le.h"

#include <cstdint>

// Reads attribute `id` into `value` (capacity `size` bytes); false when the query fails.
bool tide_io_read(const tide_station_ref *station, std::uint32_t id, void *value,
                  std::uint16_t size);
// Reads the constituent after the one in `rec` (TIDE_CONST_SIZE bytes) into `rec`: the query takes
// the record it steps from as its input.
bool tide_io_read_next(const tide_station_ref *station, std::uint8_t *rec);
// Reads a correction value (117 to 119) with its key.
bool tide_io_read_corr(const tide_station_ref *station, std::uint32_t id, tide_corr_key *key,
                       void *value, std::uint16_t size);

// The constituent records of a station, read one after the other: first() and next() answer 1
// with a record, 0 after the last one (next() only) and -1 when a read fails or the list runs on
// beyond 255 records.
class tide_io_chain {
public:
    int first(const tide_station_ref *station) {
        n_ = 0;
        return step(station, TIDE_ATTR_FIRST);
    }
    int next(const tide_station_ref *station) {
        if (last())
            return 0;
        return step(station, TIDE_ATTR_NEXT);
    }
    std::uint32_t phase() const { return utl_le_u32(rec_); }
    std::uint8_t code() const { return rec_[4]; }
    std::uint16_t amplitude() const { return utl_le_u16(rec_ + 6); }
    bool last() const { return static_cast<std::int32_t>(utl_le_u32(rec_ + 8)) < 0; }

private:
    int step(const tide_station_ref *station, std::uint32_t id) {
        if (++n_ > 255)
            return -1;
        const bool ok = id == TIDE_ATTR_NEXT ? tide_io_read_next(station, rec_)
                                             : tide_io_read(station, id, rec_, TIDE_CONST_SIZE);
        return ok ? 1 : -1;
    }
    std::uint8_t rec_[TIDE_CONST_SIZE] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    unsigned n_ = 0;
};
