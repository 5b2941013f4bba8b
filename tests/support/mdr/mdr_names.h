// The name of a record of a product search index's sections of places (5), postal codes (6),
// streets (7), points (11), regions (23) and countries (24), as the finds read it: the record
// read, then named from its map's labels with the label options given (MDB_LBL_O_RAW: streets by
// their whole labels, a name and its road number, as the index sorts them).
#pragma once

#include "MDB/mdb_mdr.h"

#include <cstdint>

namespace tessel::test {

// 0, or the status of the read or the name; with a null buffer the record is only read.
inline int mdr_record_name(mdb_mdr_ctx *x, unsigned section, std::uint32_t n, char *buf,
                           unsigned size, std::uint32_t options = 0) {
    switch (section) {
    case 5: {
        mdb_mdr_k4 r;
        if (int rc = mdb_mdr_rd_k4(x, &r, n))
            return rc;
        const std::uint32_t rec[2] = {r.map, r.label};
        return buf ? mdb_mdr_rec_name(x, rec, MDB_MDR_K_LABEL, buf, size, options) : 0;
    }
    case 6: {
        mdb_mdr_k17 r;
        if (int rc = mdb_mdr_rd_k17(x, &r, n))
            return rc;
        const std::uint32_t rec[2] = {r.map, r.local}; // a label-index record of the map
        return buf ? mdb_mdr_rec_name(x, rec, MDB_MDR_K_INDEX, buf, size, options) : 0;
    }
    case 7: {
        mdb_mdr_street r;
        if (int rc = mdb_mdr_rd_k23(x, &r, n))
            return rc;
        return buf ? mdb_mdr_rec_name(x, &r, MDB_MDR_K_STREET, buf, size, options) : 0;
    }
    case 11: {
        mdb_mdr_s11 r;
        if (int rc = mdb_mdr_rd_s11_rec(x, &r, n))
            return rc;
        return buf ? mdb_mdr_rec_name(x, &r, MDB_MDR_K_POINT, buf, size, options) : 0;
    }
    case 23: {
        mdb_mdr_s23 r;
        if (int rc = mdb_mdr_rd_s23_rec(x, &r, n))
            return rc;
        return buf ? mdb_mdr_rec_name(x, &n, MDB_MDR_K_REGION, buf, size, options) : 0;
    }
    case 24: {
        mdb_mdr_s24 r;
        if (int rc = mdb_mdr_rd_s24_rec(x, &r, n))
            return rc;
        return buf ? mdb_mdr_rec_name(x, &n, MDB_MDR_K_COUNTRY, buf, size, options) : 0;
    }
    default:
        return 1;
    }
}

} // namespace tessel::test
