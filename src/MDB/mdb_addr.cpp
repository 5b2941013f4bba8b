// The address block of a road record, as far as the label choice reads it, and house numbers as
// text.

#include "MDB/mdb_addr.h"

#include "RTE/rte_net.h"

#include <cstdio>

int mdb_net_addr_info(mdb_map_ctx *, const mdb_net_road_rec *road, mdb_addr_info *out) {
    const mdb_net_test_road *r = mdb_net_test_road_find(road->road);
    out->link_lo = out->link_hi = 0xFFFF;
    if (!r)
        return 1;
    if (r->further != 0xFFFFFFFF) {
        out->link_lo = static_cast<std::uint16_t>(r->further);
        out->link_hi = static_cast<std::uint16_t>(r->further >> 16);
    }
    return 0;
}

void mdb_addr_num_fmt(char *out, unsigned size, std::int32_t number, std::uint8_t form) {
    if (out == nullptr || size == 0)
        return;
    const unsigned k = form & 0x1F, c = form >> 5;
    const int n = number;
    static const char kCompass[4] = {'N', 'S', 'E', 'W'};
    static const char kPairs[8][2] = {{'N', 'W'}, {'N', 'E'}, {'S', 'W'}, {'S', 'E'},
                                      {'E', 'S'}, {'E', 'N'}, {'W', 'N'}, {'W', 'S'}};
    const char compass = c < 4 ? kCompass[c] : ' ';
    const char *pair = kPairs[c];
    if (k >= 1 && k <= 4) {
        std::snprintf(out, size, "%c%d", static_cast<char>('A' + (k - 1) * 8 + c), n);
    } else if (k == 5) {
        std::snprintf(out, size, "%c%d", compass, n);
    } else if (k == 6) {
        std::snprintf(out, size, "%d%c", n, c == 0 ? 'E' : c == 1 ? 'W' : ' ');
    } else if (k == 7) {
        std::snprintf(out, size, "%d%c%03d", n / 1000, compass, n % 1000);
    } else if (k == 8) {
        std::snprintf(out, size, "%c%d%c%03d", pair[0], n / 1000, pair[1], n % 1000);
    } else if (k == 9) {
        std::snprintf(out, size, "%c%d%c%04d", pair[0], n / 10000, pair[1], n % 10000);
    } else if (k == 10) {
        std::snprintf(out, size, "%c%d%c%05d", pair[0], n / 100000, pair[1], n % 100000);
    } else if (k >= 11 && k <= 13) {
        static const int kDiv[3] = {100, 1000, 10000};
        static const char *const kFmt[3] = {"%d-%02d", "%d-%03d", "%d-%04d"};
        const int d = kDiv[k - 11];
        std::snprintf(out, size, kFmt[k - 11], n / d, n % d);
    } else if (k == 14) {
        std::snprintf(out, size, n < 100 ? "%03d" : n < 1000 ? "%04d" : "%05d", n);
    } else {
        std::snprintf(out, size, "%d", n);
    }
}
