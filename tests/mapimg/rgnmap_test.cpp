// A built region subfile tells where each polyline's record lies, and a label written there gives
// the same bytes as the map written again with that label.

#include "mapimg/rgnmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace tessel::mapimg;

StreamPoint sp(std::int32_t lat, std::int32_t lon, std::uint32_t extra = 0) {
    return {lat << 8, lon << 8, extra};
}

RgnLine line(std::uint8_t type, std::uint32_t label, std::vector<StreamPoint> pts) {
    RgnLine l;
    l.type = type;
    l.label = label;
    l.points = std::move(pts);
    return l;
}

// A detailed subdivision with every section before and after its polylines, and a more general
// one holding polylines alone: roads with node marks, a line with a two-byte length and one
// long enough to need it.
RgnMap sample() {
    Subdiv detail;
    RgnPoint shop;
    shop.type = 0x2E;
    shop.label = 7;
    detail.points = {shop};
    RgnPoint town = shop;
    town.type = 0x0B;
    detail.indexed = {town};
    RgnLine road = line(0x06, 0x1234, {sp(0, 0, 1), sp(3, 4, 0), sp(-2, 9, 1)});
    road.net_ref = road.extra_bit = true;
    RgnLine river = line(0x1F, 0x2222, {sp(-20, -20), sp(-19, -15)});
    river.long_length = true;
    std::vector<StreamPoint> many;
    for (int i = 0; i < 200; ++i)
        many.push_back(sp(i % 7 * 90, i * 3, std::uint32_t(i % 2)));
    RgnLine long_road = line(0x02, 0x3FFFFF, many);
    long_road.net_ref = long_road.extra_bit = true;
    RgnLine path = line(0x16, 0, {sp(5, 5), sp(6, 9)});
    path.net_ref = true;
    detail.lines = {road, river, long_road, path};
    detail.areas = {line(0x41, 0x99, {sp(30, 30), sp(30, 40), sp(40, 40)})};
    detail.fifth = true;
    RgnMap m = two_level_map(detail);
    m.level_bits = {22, 24};
    Subdiv &top = m.top.front();
    top.lines = {line(0x01, 0x10, {sp(0, 0), sp(8, 8)}), line(0x01, 0x11, {sp(8, 8), sp(16, 0)})};
    return m;
}

TEST(RgnLineLabels, WrittenInPlaceAsAWholeWriteWouldWriteThem) {
    RgnMap m = sample();
    const RgnMap::Built first = m.build();
    ASSERT_EQ(first.line_at.size(), 2u); // the top subdivision, then its child
    ASSERT_EQ(first.line_at[0].size(), m.top[0].lines.size());
    ASSERT_EQ(first.line_at[1].size(), m.top[0].children[0].lines.size());
    for (const std::uint32_t label : {0u, 0x2BCDEFu, 0x3FFFFFu, 0xFFFFFFFFu}) {
        Bytes rgn = first.rgn;
        std::uint32_t k = 0;
        for (std::size_t s = 0; s < first.line_at.size(); ++s)
            for (const std::uint32_t at : first.line_at[s])
                set_line_label(rgn, at, label + k++);
        k = 0;
        for (auto *sd : {&m.top[0], &m.top[0].children[0]})
            for (auto &l : sd->lines)
                l.label = label + k++;
        const RgnMap::Built again = m.build();
        EXPECT_EQ(rgn, again.rgn) << std::hex << label;
        EXPECT_EQ(first.tre, again.tre) << std::hex << label;
        EXPECT_EQ(first.line_at, again.line_at);
    }
}

TEST(RgnLineLabels, AnOffsetPastTheSubfileIsRefused) {
    const RgnMap::Built b = sample().build();
    Bytes rgn = b.rgn;
    EXPECT_THROW(set_line_label(rgn, static_cast<std::uint32_t>(rgn.size() - 3), 1), RgnError);
    EXPECT_EQ(rgn, b.rgn);
}

} // namespace
