// The scene builders: a city of blocks between streets of every class, and the country around it.

#include "support/scene/scene.h"

#include "FIL/fil.h"
#include "MDB/mdb.h"
#include "mapimg/addr.h"
#include "mapimg/net.h"
#include "mapimg/nod.h"
#include "support/mapimg/place.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <stdexcept>
#include <string>

namespace tessel::scene {

using namespace mapimg;

namespace {

// A grid in units of a level: (row, column) of units from the origin to semicircles.
struct Grid {
    // Latitude and longitude of cell (0, 0), the south-west corner: rows grow northwards and
    // columns eastwards.
    std::int32_t lat0, lon0;
    std::int32_t unit;
    // With a unit of 256, at(2, 3) lies 512 semicircles north and 768 east of the origin. Negative
    // rows and columns are valid and lie outside the corner; the city's highway starts at column
    // -4 this way.
    StreamPoint at(int r, int c) const { return {lat0 + r * unit, lon0 + c * unit}; }
};

// Serves polylines and areas alike, since both are an RgnLine. An area lists its corners once and
// does not repeat the first; a label of 0 means none.
RgnLine line(std::uint8_t type, std::vector<StreamPoint> pts, std::uint32_t label = 0) {
    RgnLine l;
    l.type = type;
    l.points = std::move(pts);
    l.label = label;
    return l;
}

// A negative subtype means the point has none. Zero is a real subtype, so has_subtype is what
// tells the two apart, not the stored byte.
RgnPoint point(std::uint8_t type, StreamPoint p, int subtype = -1) {
    RgnPoint r;
    r.type = type;
    r.lat = p.lat;
    r.lon = p.lon;
    r.has_subtype = subtype >= 0;
    r.subtype = static_cast<std::uint8_t>(subtype < 0 ? 0 : subtype);
    return r;
}

// The overviews of a map: every type of its subdivisions with the highest level it occurs on.
void overviews(RgnMap &m) {
    // One table per kind, indexed by kPoints, kLines and kAreas. Being ordered maps, they hand out
    // the types in ascending order when the entries are written below.
    std::array<std::map<std::uint8_t, std::uint8_t>, 3> seen;
    // The lambda takes itself as a parameter because it cannot name itself for the recursion.
    const auto walk = [&](const auto &self, const Subdiv &s, std::size_t depth) -> void {
        // The depth in the tree picks the level number, so level_numbers must be filled, coarsest
        // first, before this runs. A tree deeper than that list throws here.
        const std::uint8_t level = m.level_numbers.at(depth);
        auto note = [&](int kind, std::uint8_t type) {
            // emplace leaves an existing entry alone, so a type met again only raises its level.
            // In a city with an outline, line type 0x06 is drawn at levels 1 and 0 and ends with
            // level 1.
            auto [it, fresh] = seen[static_cast<std::size_t>(kind)].emplace(type, level);
            if (!fresh)
                it->second = std::max(it->second, level);
        };
        for (const RgnPoint &p : s.points)
            note(kPoints, p.type);
        // Indexed points share the table of the plain points, so a type found in both lists gets
        // one entry.
        for (const RgnPoint &p : s.indexed)
            note(kPoints, p.type);
        for (const RgnLine &l : s.lines)
            note(kLines, l.type);
        for (const RgnLine &a : s.areas)
            note(kAreas, a.type);
        for (const Subdiv &c : s.children)
            self(self, c, depth + 1);
    };
    for (const Subdiv &s : m.top)
        walk(walk, s, 0);
    // The entries are appended, so a second call on the same map would list every type twice.
    for (int k = 0; k < 3; ++k)
        for (const auto &[type, level] : seen[static_cast<std::size_t>(k)])
            m.tre.ovw[static_cast<std::size_t>(k)].push_back({type, level, 0, 0});
}

// The list entry of a map, taken from its bounds. The caller must have set those in tre first, and
// must pass the bits finest first, the reverse of the order in rgn.level_bits.
ListedMap summary(const std::string &name, std::uint32_t key, const Tre &tre,
                  const std::vector<std::uint8_t> &bits_fine_first, std::uint8_t prio,
                  std::uint16_t kind, std::uint32_t flags) {
    ListedMap l;
    l.name = name;
    l.key = key;
    l.flags = flags;
    l.north = tre.north;
    l.east = tre.east;
    l.south = tre.south;
    l.west = tre.west;
    l.prod_code = prio;
    l.prod_kind = kind;
    l.levels = static_cast<std::uint8_t>(bits_fine_first.size());
    // The entries of res beyond the given levels keep their defaults; l.levels says how many
    // count.
    std::copy(bits_fine_first.begin(), bits_fine_first.end(), l.res.begin());
    l.scale = 1;
    l.date = 0x1402; // February 2010
    return l;
}

} // namespace

// Streets, blocks, water and points are first sorted into a grid of detailed subdivisions. The
// general level is then drawn in coarser units and takes the detailed ones as its children.
// Bounds, overviews and the list entry come last because they read what was built before. No road
// records or routing are made here.
SceneMap city_map(const CityOptions &o) {
    // Units of 24 bits (256 semicircles); the city's corner sits on the 22-bit grid too.
    constexpr std::int32_t u = 256;
    const int n = o.streets, b = o.block;
    const int span = (n - 1) * b;
    // Clearing ten bits rounds down to a multiple of 1024 semicircles, the step of a 22-bit level;
    // 5000 becomes 4096 and -1 becomes -1024. Without it the corner would fall between the points
    // of the general level.
    const std::int32_t lat0 = (o.lat - span / 2 * u) & ~1023, lon0 = (o.lon - span / 2 * u) & ~1023;
    const Grid g{lat0, lon0, u};
    // Streets on a grid of blocks: every fifth street a collector, every tenth an arterial.
    auto street_type = [&](int k) -> std::uint8_t {
        // Tens must be tested before fives, as every multiple of ten is one of five too: street 20
        // gives 0x04, 15 gives 0x05 and 7 gives 0x06. Street 0 counts as an arterial.
        if (k % 10 == 0)
            return 0x04;
        if (k % 5 == 0)
            return 0x05;
        return 0x06;
    };
    // Subdivisions of level 0 (24 bits): a 4 x 4 grid over the city.
    constexpr int kParts = 4;
    // Rounded up so that four parts reach across the whole span: a span of 99 gives parts of 25.
    // The last part may therefore end a little beyond the city.
    const int part = (span + kParts - 1) / kParts;
    std::vector<Subdiv> parts;
    // Filled row by row from the south-west; part_of relies on this order for its index.
    for (int pr = 0; pr < kParts; ++pr)
        for (int pc = 0; pc < kParts; ++pc) {
            Subdiv s;
            const StreamPoint c = g.at(pr * part + part / 2, pc * part + part / 2);
            s.lat = c.lat;
            s.lon = c.lon;
            // One block more than half the part, because a street piece is stored where it begins
            // and can end a full block past the part's edge.
            s.half_w = static_cast<std::uint16_t>(part / 2 + b);
            s.half_h = static_cast<std::uint16_t>(part / 2 + b);
            parts.push_back(s);
        }
    // Takes grid units, not block numbers. The clamp catches the far edge: with a span of 100 and
    // parts of 25, row 100 would give part 4 and is put in part 3. The reference points into the
    // vector, so the vector must not grow while one is in use.
    auto part_of = [&](int r, int c) -> Subdiv & {
        const int pr = std::clamp(r / part, 0, kParts - 1),
                  pc = std::clamp(c / part, 0, kParts - 1);
        return parts[static_cast<std::size_t>(pr * kParts + pc)];
    };
    Lbl lbl;
    // A label of the map, or none without labels.
    auto name = [&](const std::string &text) -> std::uint32_t {
        // Without labels nothing is added, so the label file stays empty and every feature gets 0.
        return o.labels ? lbl.labels.add(text) : 0;
    };
    static const char *const kAcross[] = {"Elm", "Oak", "Pine", "Birch", "Cedar", "Maple", "Ash"};
    // Streets: each piece between two crossings in the part of its first crossing.
    for (int k = 0; k < n; ++k) {
        // The same k serves the street along row k and the one along column k, so both have the
        // same class.
        const std::uint8_t t = street_type(k);
        const std::uint32_t east_west = name(std::to_string(k + 1) + "th Ave");
        const std::uint32_t north_south =
            name(std::string(kAcross[static_cast<std::size_t>(k) % std::size(kAcross)]) + " St");
        // n crossings make n - 1 pieces. Cutting the streets at crossings keeps each piece within
        // reach of a single subdivision.
        for (int i = 0; i + 1 < n; ++i) {
            part_of(k * b, i * b)
                .lines.push_back(
                    line(t, {g.at(k * b, i * b), g.at(k * b, (i + 1) * b)}, east_west));
            part_of(i * b, k * b)
                .lines.push_back(
                    line(t, {g.at(i * b, k * b), g.at((i + 1) * b, k * b)}, north_south));
        }
    }
    // An alley and an unpaved road in every other block of the south-west quarter.
    for (int r = 0; r + 1 < n / 2; r += 2)
        for (int c = 1; c + 1 < n / 2; c += 2) {
            // The alley runs east to west through the middle of the block, from one street to the
            // next.
            part_of(r * b, c * b)
                .lines.push_back(
                    line(0x07, {g.at(r * b + b / 2, c * b), g.at(r * b + b / 2, (c + 1) * b)}));
            // This short piece leaves the block's southern street and ends on the alley, a third
            // of the way along it.
            part_of(r * b, c * b)
                .lines.push_back(
                    line(0x0A, {g.at(r * b, c * b + b / 2), g.at(r * b + b / 2, c * b + b / 3)}));
        }
    // Blocks: shops, a university, a hospital and industry on some, parks on others.
    const int mid = n / 2;
    // Row, column and size are in blocks, the inset in grid units; it keeps the area clear of the
    // streets around it. With blocks of 10 units, row 2, 3 rows and an inset of 3 give rows 23 to
    // 47. The area goes to the part that holds its south-west corner, even where it reaches into
    // the next part.
    auto block_area = [&](std::uint8_t type, int r, int c, int rows, int cols, int inset,
                          std::uint32_t label = 0) {
        const int r0 = r * b + inset, c0 = c * b + inset;
        const int r1 = (r + rows) * b - inset, c1 = (c + cols) * b - inset;
        part_of(r0, c0).areas.push_back(
            line(type, {g.at(r0, c0), g.at(r0, c1), g.at(r1, c1), g.at(r1, c0)}, label));
    };
    block_area(0x14, mid + 1, mid + 1, 2, 3, 3, name("City Park")); // the city park
    block_area(0x17, mid - 4, mid + 3, 1, 1, 3);
    block_area(0x18, 1, n - 5, 3, 3, 3);                             // golf course
    block_area(0x1A, n - 4, 2, 2, 2, 3);                             // cemetery
    block_area(0x08, mid - 1, mid - 2, 1, 2, 3, name("Mall"));       // shopping centre
    block_area(0x0A, mid + 4, mid - 6, 2, 2, 3, name("University")); // university
    block_area(0x0B, mid - 3, mid - 1, 1, 1, 3);                     // hospital
    block_area(0x0C, 2, 2, 3, 4, 3);                                 // industry
    // The deep inset leaves b - 12 units across, so blocks must be wider than 12 units or the
    // corners change places.
    block_area(0x05, mid, mid, 1, 1, 6);                             // parking
    block_area(0x50, n - 6, n - 6, 4, 4, 3);                         // woods
    // Water: a lake with a stream into it and a river along the east side.
    {
        const int r0 = mid - 8, c0 = 3;
        std::vector<StreamPoint> lake;
        // Twenty-four corners, 15 degrees apart, on an ellipse 2.2 blocks high and 3 blocks wide
        // from its centre. The cast cuts towards zero, which keeps each corner on or inside the
        // curve.
        for (int k = 0; k < 24; ++k) {
            const double a = k * 6.2831853 / 24;
            lake.push_back(g.at(r0 + static_cast<int>(2.2 * b * std::sin(a)),
                                c0 * b + static_cast<int>(3.0 * b * std::cos(a))));
        }
        part_of(r0, c0 * b).areas.push_back(line(0x41, lake));
        part_of(r0, c0 * b)
            .lines.push_back(line(0x18, {g.at(r0 + 2 * b, c0 * b), g.at(r0 + 4 * b, c0 * b + b),
                                         g.at(r0 + 6 * b, c0 * b)}));
        // The middle of the second block from the east edge, in grid units.
        const int rc = (n - 3) * b + b / 2;
        // The river is cut into one area for each row of parts, so that a view of any one row
        // finds its own stretch.
        for (int pr = 0; pr < kParts; ++pr) {
            // The last part can end past the city because part sizes are rounded up. With a span
            // of 99 and parts of 25 the minimum gives 99 instead of 100.
            const int ra = pr * part, rb = std::min((pr + 1) * part, span);
            part_of(ra, rc).areas.push_back(line(
                0x48, {g.at(ra, rc - 8), g.at(rb, rc - 6), g.at(rb, rc + 10), g.at(ra, rc + 8)}));
        }
    }
    // Points of interest with subtypes in the blocks, spread over the whole city.
    struct Poi {
        std::uint8_t type;
        int subtype;
    };
    // Type and subtype pairs, handed out in turn and started again at the end of the list. The
    // last pair has subtype 0, which point() keeps as a real subtype.
    const Poi pois[] = {{0x2A, 7}, {0x2A, 10}, {0x2A, 1},  {0x2B, 1}, {0x2C, 2},  {0x2C, 11},
                        {0x2D, 3}, {0x2E, 6},  {0x2E, 5},  {0x2F, 1}, {0x2F, 6},  {0x2F, 4},
                        {0x30, 2}, {0x30, 1},  {0x2F, 11}, {0x64, 4}, {0x64, 17}, {0x2A, 0}};
    // Counts the points placed; it picks both the next pair and the points that get a name.
    int k = 0;
    // The starting column shifts with the row so the points do not line up: row 0 begins at block
    // 0, row 2 at 1, row 4 at 2 and row 6 at 0 again.
    for (int r = 0; r + 1 < n; r += 2)
        for (int c = (r / 2) % 3; c + 1 < n; c += 3) {
            const Poi &p = pois[static_cast<std::size_t>(k++) % std::size(pois)];
            RgnPoint pt = point(p.type, g.at(r * b + b / 2, c * b + b / 2), p.subtype);
            // k has already moved on here, so the fourth point is the first with a name, "Place
            // 4", then the eighth.
            if (o.labels && k % 4 == 0)
                pt.label = name("Place " + std::to_string(k));
            part_of(r * b, c * b).points.push_back(pt);
        }
    // Set at a third of the block, while the points above sit at half, so that the two do not
    // cover each other if they share a block.
    part_of(mid * b, mid * b).points.push_back(point(0x0B, g.at(mid * b + b / 3, mid * b + b / 3)));

    // Level 1 (22 bits): the whole city, its highway with ramps and the coverage areas.
    Subdiv top;
    // Rounded down to a multiple of four units, which is 1024 semicircles. As the corner lies on
    // the 22-bit grid, the centre does too; a half span of 50 becomes 48.
    const StreamPoint centre = g.at(span / 2 & ~3, span / 2 & ~3);
    top.lat = centre.lat;
    top.lon = centre.lon;
    // In units of the 22-bit level, four times as large as the fine ones: half the span is span /
    // 8 here. The block added leaves room for the lines that run past the city.
    top.half_w = static_cast<std::uint16_t>(span / 8 + b);
    top.half_h = static_cast<std::uint16_t>(span / 8 + b);
    // Same corner as g but four times the unit, so positions on the general level are fine units
    // divided by four.
    const Grid g22{lat0, lon0, 4 * u};
    const int span22 = span / 4;
    // Half a block north of street mid, in 22-bit units. With blocks of 16 and mid 10 this is 40 +
    // 2 = 42, or 168 fine units, midway between the streets at 160 and 176.
    const int hw = (mid * b / 4 + b / 8) & ~0; // the highway north of the middle
    // The label starts with the byte 0x01. The literal is split because a hex escape takes in all
    // hex digits that follow, so "\x0195" would not be that byte and the text 95. The line runs
    // four units past the city on both sides.
    top.lines.push_back(line(0x01,
                             {g22.at(hw, -4), g22.at(hw, span22 / 2), g22.at(hw + 3, span22 + 4)},
                             name("\x01"
                                  "95")));
    // The ramp begins on the highway's straight western half and drops three units to the south of
    // it.
    top.lines.push_back(line(0x08, {g22.at(hw, span22 / 2 - 6), g22.at(hw - 3, span22 / 2 - 1)}));
    // Both areas use column span22 / 2 for the seam, so they meet without gap or overlap, and each
    // reaches two units past the city's edges.
    if (o.coverage) {
        // Two coverage areas that meet along a seam and together cover the city.
        top.areas.push_back(line(0x4B, {g22.at(-2, -2), g22.at(-2, span22 / 2),
                                        g22.at(span22 + 2, span22 / 2), g22.at(span22 + 2, -2)}));
        top.areas.push_back(
            line(0x4B, {g22.at(-2, span22 / 2), g22.at(-2, span22 + 2),
                        g22.at(span22 + 2, span22 + 2), g22.at(span22 + 2, span22 / 2)}));
    }
    // The level-0 copies of the highway and the coverage areas, in a subdivision over the whole
    // city so that every view of the city finds them.
    Subdiv whole;
    whole.lat = top.lat;
    whole.lon = top.lon;
    whole.half_w = whole.half_h = static_cast<std::uint16_t>(span / 2 + 4 * b);
    // Copied before the outline is added below, so the outline is drawn on the general level
    // alone.
    whole.lines = top.lines;
    whole.areas = top.areas;
    // Added after the last use of part_of, whose references and index depend on the first sixteen
    // entries. This is the seventeenth child, counted by the + 1 in the level table below.
    parts.push_back(std::move(whole));
    top.children = std::move(parts);
    // Unlike the areas, the outline is a polyline and must repeat its first point to close.
    if (o.outline) {
        const int lo = -b / 2, hi = span22 + b / 2;
        top.lines.push_back(line(0x06, {g22.at(lo, lo), g22.at(lo, hi), g22.at(hi, hi),
                                        g22.at(hi, lo), g22.at(lo, lo)}));
    }

    SceneMap m;
    m.name = "00C17100";
    // Coarsest first, since the depth in the tree is the index: the top subdivision is level 1
    // with 22 bits, its children level 0 with 24.
    m.rgn.level_numbers = {1, 0};
    m.rgn.level_bits = {22, 24};
    m.rgn.tre.levels = {{1, 22, 1}, {0, 24, static_cast<std::uint16_t>(kParts * kParts + 1)}};
    const std::int32_t margin = 4 * b * u;
    m.rgn.tre.north = lat0 + span * u + margin;
    m.rgn.tre.south = lat0 - margin;
    m.rgn.tre.east = lon0 + span * u + margin;
    m.rgn.tre.west = lon0 - margin;
    if (o.outline)
        m.rgn.tre.props = 0x06u << 18 | 1u << 13;
    m.rgn.top = {std::move(top)};
    // Needs the level numbers and the finished tree, so it comes after both.
    overviews(m.rgn);
    // Reads the bounds set above. The bits are given finest first here, the reverse of level_bits.
    m.listed = summary(m.name, o.key, m.rgn.tre, {24, 22}, o.prio, 2, o.flags);
    m.has_labels = o.labels;
    m.lbl = std::move(lbl);
    return m;
}

// Of the options only the position is read; key, priority and flags are fixed below. The fine
// level is drawn in full first, and the general level is a thinned copy of it.
SceneMap base_map(const CityOptions &o) {
    // Units of 4096 semicircles (about 38 m) on a level of 22 bits; the country is 2600 units
    // square.
    constexpr std::int32_t u = 4096;
    constexpr int half = 1300;
    // Rounded down to 16384 semicircles, the step of the 18-bit level. Since 1300 units are a
    // whole number of such steps, 325, the centre lies on that grid as well.
    const std::int32_t lat0 = (o.lat - half * u) & ~(4 * u - 1),
                       lon0 = (o.lon - half * u) & ~(4 * u - 1);
    const Grid g{lat0, lon0, u};
    Subdiv fine;
    fine.lat = g.at(half, half).lat;
    fine.lon = g.at(half, half).lon;
    fine.half_w = fine.half_h = half + 8;
    // The city as an area, its name point, towns around it.
    auto rect = [&](std::uint8_t type, int r0, int c0, int r1, int c1) {
        return line(type, {g.at(r0, c0), g.at(r0, c1), g.at(r1, c1), g.at(r1, c0)});
    };
    // The city must stay the first area and its name point the first point, because the general
    // level keeps just the first of each.
    fine.areas.push_back(rect(0x03, half - 60, half - 60, half + 60, half + 60));
    fine.areas.push_back(rect(0x50, half + 200, half - 700, half + 600, half - 300));
    fine.areas.push_back(rect(0x1E, half - 500, half + 300, half - 300, half + 600));
    std::vector<StreamPoint> lake;
    for (int k = 0; k < 32; ++k) {
        const double a = k * 6.2831853 / 32;
        lake.push_back(g.at(half - 250 + static_cast<int>(180 * std::sin(a)),
                            half - 350 + static_cast<int>(260 * std::cos(a))));
    }
    fine.areas.push_back(line(0x3C, lake));
    fine.points.push_back(point(0x04, g.at(half, half)));
    fine.points.push_back(point(0x0A, g.at(half + 400, half + 500)));
    fine.points.push_back(point(0x0C, g.at(half - 600, half - 100)));
    // Highways through the city and a railway.
    fine.lines.push_back(
        line(0x01, {g.at(0, 200), g.at(half, half), g.at(2 * half, 2 * half - 300)}));
    fine.lines.push_back(
        line(0x02, {g.at(half + 40, 0), g.at(half, half), g.at(half - 100, 2 * half)}));
    fine.lines.push_back(line(0x03, {g.at(half, half), g.at(2 * half, half + 200)}));
    // Its middle corner lies ten units south-west of the centre, so that it does not run through
    // the crossing of the highways.
    fine.lines.push_back(
        line(0x14, {g.at(200, 0), g.at(half - 10, half - 10), g.at(2 * half, half + 800)}));
    // The middle corner is the centre of the lake above, so this line runs into the lake and out
    // again.
    fine.lines.push_back(
        line(0x1F, {g.at(2 * half, 300), g.at(half - 250, half - 350), g.at(0, half + 900)}));
    // The fine level has 22 bits: its half size in units of 1024.
    fine.half_w = fine.half_h = static_cast<std::uint16_t>((half + 8) * 4);
    // A copy of the finished fine level, taken before it gets a child. Features added to fine
    // after this would be missing from both levels.
    Subdiv top = fine;
    top.children = {fine};
    // In 18-bit units of 16384 semicircles, four times the drawing unit: 1308 / 4 = 327.
    top.half_w = top.half_h = static_cast<std::uint16_t>((half + 8) / 4);
    // Level 1 (18 bits) keeps the highways and the city only.
    top.lines.resize(2);
    top.areas.resize(1);
    top.points.resize(1);
    // Rounds down to the 18-bit grid, for example 20000 to 16384, so that the general level holds
    // positions it can express.
    auto coarse = [](StreamPoint p) { return StreamPoint{p.lat & ~16383, p.lon & ~16383}; };
    for (RgnLine &l : top.lines)
        for (StreamPoint &p : l.points)
            p = coarse(p);
    for (RgnLine &l : top.areas)
        for (StreamPoint &p : l.points)
            p = coarse(p);
    top.points[0].lat &= ~16383;
    top.points[0].lon &= ~16383;
    top.lat &= ~16383;
    top.lon &= ~16383;

    SceneMap m;
    m.name = "00BA5E00";
    m.rgn.level_numbers = {1, 0};
    m.rgn.level_bits = {18, 22};
    m.rgn.tre.levels = {{1, 18, 1}, {0, 22, 1}};
    // The bounds are the square itself, without the margin that the other maps add.
    m.rgn.tre.north = lat0 + 2 * half * u;
    m.rgn.tre.south = lat0;
    m.rgn.tre.east = lon0 + 2 * half * u;
    m.rgn.tre.west = lon0;
    m.rgn.top = {std::move(top)};
    overviews(m.rgn);
    m.listed = summary(m.name, 0x00BA5E00, m.rgn.tre, {22, 18}, 0, 1, 0x80);
    return m;
}

namespace {

// Metres along the circumference of 2^32 semicircles that the route search takes.
constexpr double kMetresPerSemicircle = 40076594.0 / 4294967296.0;
// A length unit of the road formats: 256 semicircles.
constexpr double kUnitMetres = 256.0 * kMetresPerSemicircle;

// The way from a to b as metres north and east. Differences are taken in double, as two distant
// longitudes can be more than 2^31 apart. East is shortened by the cosine of the mean latitude: at
// 60 degrees a step in longitude is half as long as at the equator.
std::pair<double, double> north_east_metres(StreamPoint a, StreamPoint b) {
    const double mid = (a.lat / 2.0 + b.lat / 2.0) * std::numbers::pi / 2147483648.0;
    return {(static_cast<double>(b.lat) - a.lat) * kMetresPerSemicircle,
            (static_cast<double>(b.lon) - a.lon) * kMetresPerSemicircle * std::cos(mid)};
}

double metres_between(StreamPoint a, StreamPoint b) {
    const auto [n, e] = north_east_metres(a, b);
    return std::hypot(n, e);
}

// 256 per circle, 0 north, 64 east.
std::uint8_t bearing_of(StreamPoint a, StreamPoint b) {
    const auto [n, e] = north_east_metres(a, b);
    // East comes first in atan2, so the angle runs clockwise from north instead of anticlockwise
    // from east.
    double turns = std::atan2(e, n) / (2 * std::numbers::pi);
    if (turns < 0)
        turns += 1;
    // Due west is a quarter turn below zero, so 0.75 after the step above, and gives 192. Just
    // short of a full turn rounds to 256, which the mask brings back to 0, north.
    return static_cast<std::uint8_t>(static_cast<unsigned>(std::lround(turns * 256)) & 0xFF);
}

// The usual road class and speed class of a line type.
std::pair<std::uint8_t, std::uint8_t> class_of_type(std::uint8_t type) {
    // Gives the road class first, then the speed class. Used where a drawn road leaves its own at
    // a negative value; plain streets of type 0x06 take the default.
    switch (type) {
    case 0x01:
        return {4, 6};
    case 0x02:
        return {3, 5};
    case 0x03:
        return {3, 4};
    case 0x04:
        return {2, 4};
    case 0x05:
        return {1, 3};
    case 0x07:
    case 0x0A:
        return {0, 1};
    default:
        return {0, 2};
    }
}

// The road records and the routing subfile of a drawn map whose road i is polyline i + 1 of
// subdivision `subdiv`; fills the map's road references and routing nodes.
void routing_of(const AsciiMap &a, const std::vector<std::uint32_t> &labels, std::uint16_t subdiv,
                SceneMap &m) {
    // Polyline numbers start at 1 and are stored in one byte, so road 254 is number 255 and one
    // more would not fit.
    if (a.roads.size() > 255)
        throw std::invalid_argument("a drawn map has at most 255 roads");
    NodFile nod;
    NodGroup g;
    std::map<char, std::uint32_t> index; // letter -> node of the group
    // Starts inside out so that the first point sets all four edges.
    std::int32_t north = INT32_MIN, south = INT32_MAX, east = INT32_MIN, west = INT32_MAX;
    for (const AsciiRoad &r : a.roads) {
        if (r.nodes.size() < 2)
            throw std::invalid_argument("a drawn road joins at least two nodes");
        for (char c : r.nodes) {
            const StreamPoint p = a.node(c);
            north = std::max(north, p.lat);
            south = std::min(south, p.lat);
            east = std::max(east, p.lon);
            west = std::min(west, p.lon);
            // Shape points widen the bounds above but do not become nodes. A letter already seen
            // keeps its node, which is how two roads that share a letter come to cross.
            if (r.is_node(c) &&
                index.emplace(c, static_cast<std::uint32_t>(g.nodes.size())).second) {
                NodNode n;
                n.lat = p.lat;
                n.lon = p.lon;
                n.boundary = a.boundary.find(c) != std::string::npos;
                g.nodes.push_back(n);
            }
        }
    }
    // Added in 64 bits because two large latitudes overflow 32: 2000000000 and 1900000000 make
    // 3900000000. The base is then rounded down to a multiple of 256 semicircles.
    g.base_lat = static_cast<std::int32_t>((std::int64_t{north} + south) / 2) & ~255;
    g.base_lon = static_cast<std::int32_t>((std::int64_t{east} + west) / 2) & ~255;
    for (std::size_t i = 0; i < a.roads.size(); ++i) {
        const AsciiRoad &r = a.roads[i];
        const auto [type_cls, type_speed] = class_of_type(r.type);
        const auto cls = static_cast<std::uint8_t>(r.cls >= 0 ? r.cls : type_cls);
        const auto speed = static_cast<std::uint8_t>(r.speed >= 0 ? r.speed : type_speed);
        // The byte holds speed in bits 0 to 2, one-way in bit 3, class in bits 4 to 6 and toll in
        // bit 7. Class 2, speed 4, one-way gives 0x20 + 8 + 4 = 0x2C, and 0xAC with toll. The
        // roads go in by drawing order, so i is also the road index of the links.
        g.roads.push_back({0, r.access,
                           static_cast<std::uint8_t>((speed & 7) | (r.oneway ? 8 : 0) |
                                                     (cls & 7) << 4 | (r.toll ? 0x80 : 0))});
        // Links join the road's nodes in order, over the shape points between them.
        std::string nodes;
        for (char c : r.nodes)
            if (r.is_node(c))
                nodes += c;
        if (nodes.empty())
            throw std::invalid_argument("a drawn road has a node");
        for (std::size_t k = 0; k + 1 < nodes.size(); ++k) {
            const char from = nodes[k], to = nodes[k + 1];
            // The second search starts past the first letter, so a ring such as "abca" closes:
            // from c at 2 it finds the last a at 3, not the one at 0.
            const std::size_t i0 = r.nodes.find(from), i1 = r.nodes.find(to, i0 + 1);
            double metres = 0;
            // Measured along the shape points: with x a mere bend, "axb" gives a to x plus x to b,
            // not the straight line.
            for (std::size_t j = i0; j < i1; ++j)
                metres += metres_between(a.node(r.nodes[j]), a.node(r.nodes[j + 1]));
            const auto units = static_cast<std::uint32_t>(std::lround(metres / kUnitMetres));
            // Each stretch makes two links, one stored at either end. One-way roads get both as
            // well; the direction and the road's one-way bit tell them apart.
            for (const bool along : {true, false}) {
                const StreamPoint p = a.node(along ? from : to);
                // The bearing is that of the first leg out of the node, so it aims at the next
                // letter on the road even if that is a shape point.
                const StreamPoint q = a.node(r.nodes[along ? i0 + 1 : i1 - 1]);
                NodLink l;
                l.cls = cls;
                l.road = static_cast<std::uint8_t>(i);
                l.direction = along;
                l.units = units;
                l.bearing = bearing_of(p, q);
                // Refers to the node at the other end of the stretch, not to the one that holds
                // the link.
                l.near = NodRef{0, index.at(along ? to : from)};
                NodNode &n = g.nodes[index.at(along ? from : to)];
                // A node takes the highest class among its links, so a side street that meets an
                // arterial does not lower it.
                n.cls = std::max(n.cls, cls);
                n.links.push_back(l);
            }
        }
        NodRoadData d;
        d.speed = speed;
        d.cls = cls;
        d.node_info = true;
        d.first = NodRef{0, index.at(nodes.front())};
        // One bit per node, shape points left out, whereas the house numbers below count every
        // letter of the road.
        d.node_bits.assign(nodes.size(), true);
        if (r.prop_kind != 0) {
            NodExt ext;
            ext.prop_kind = r.prop_kind;
            ext.prop = r.prop;
            d.ext = ext;
        }
        // Pushed in drawing order, so that data_at[i] below belongs to road i.
        nod.roads.push_back(d);
    }
    for (const AsciiRestriction &r : a.restrictions) {
        // A path of three nodes needs the two roads between them, so there is always one road
        // fewer than nodes.
        if (r.nodes.size() < 2 || r.roads.size() + 1 != r.nodes.size())
            throw std::invalid_argument("a drawn restriction names a road between its nodes");
        NodRestriction nr;
        nr.kind = r.kind;
        nr.subkind = r.subkind;
        for (char c : r.nodes) {
            // Throws for a letter that is a shape point or on no road.
            const std::uint32_t n = index.at(c);
            nr.nodes.push_back(NodRstrNode{NodRef{0, n}, 0});
            // Each node on the path lists the restriction. The size is the index it is about to
            // get, so this must come before the push_back below.
            g.nodes[n].restrictions.push_back(static_cast<std::uint32_t>(g.restrictions.size()));
        }
        nr.roads = r.roads;
        g.restrictions.push_back(nr);
    }
    // As the compiler does, a map with restrictions says so in its network flags.
    if (!a.restrictions.empty())
        nod.net_flags |= 2;
    // The group is copied here; later changes must go to nod.groups[0], as the road references do
    // further down.
    nod.groups = {g};
    std::vector<std::uint32_t> data_at;
    // Road records and routing file refer to each other. The offsets of the road data are found
    // first, the records are built with them, and the routing file is built last, once the
    // records' own offsets are known.
    nod_road_data(nod, &data_at);

    NetFile net;
    net.road_flags = 1;
    for (std::size_t i = 0; i < a.roads.size(); ++i) {
        const AsciiRoad &r = a.roads[i];
        NetRoad rec;
        rec.labels = {{labels[i], std::nullopt}};
        rec.one_way = r.oneway;
        double metres = 0;
        // Rounded once over the whole road, while the links are rounded one by one, so the units
        // of the links need not add up to this length.
        for (std::size_t k = 0; k + 1 < r.nodes.size(); ++k)
            metres += metres_between(a.node(r.nodes[k]), a.node(r.nodes[k + 1]));
        rec.length = static_cast<std::uint32_t>(std::lround(metres / kUnitMetres));
        // One level with one piece: the road's polyline in the detailed subdivision. Polylines are
        // numbered from 1, so road 0 is number 1.
        rec.levels = {{NetObjRef{static_cast<std::uint8_t>(i + 1), subdiv}}};
        NetRouting routing;
        routing.kind = r.kind;
        routing.data_ref = data_at[i];
        if (r.xflag_b1) {
            rec.extra_flags = true;
            rec.xflag_b1 = true;
        }
        rec.routing = routing;
        if (!r.numbers.empty()) {
            if (r.numbers.size() + 1 != r.nodes.size())
                throw std::invalid_argument("house numbers for each stretch between two nodes");
            // One entry per node, the last (past the road's end) without numbers.
            std::vector<NumRange> main(r.nodes.size());
            for (std::size_t k = 0; k < r.numbers.size(); ++k)
                for (int side = 0; side < 2; ++side) {
                    // Four numbers per stretch: first and last of one side, then first and last of
                    // the other. They may fall as well as rise, since nothing here puts them in
                    // order.
                    const std::int32_t f = r.numbers[k][2 * side], l = r.numbers[k][2 * side + 1];
                    if (f == 0 && l == 0)
                        continue;
                    const bool even = f % 2 == 0, same = (f % 2 == 0) == (l % 2 == 0);
                    // The kind is 1 for even, 2 for odd and 3 for mixed: 2 to 20 gives 1, 1 to 19
                    // gives 2, and 1 to 20 gives 3.
                    main[k].side[side] = {f, l,
                                          static_cast<std::uint8_t>(!same  ? 3
                                                                    : even ? 1
                                                                           : 2),
                                          0};
                }
            AddrBlock b;
            b.nodes = static_cast<unsigned>(r.nodes.size());
            b.numbers = num_stream_for(main);
            // Per-side references, one entry per node like the numbers.
            const auto refs = [&](const std::vector<std::array<std::uint32_t, 2>> &v) {
                // An empty list is allowed and leaves every pair at zero. A full one is an entry
                // shorter than the nodes, so the last pair stays zero, as with the numbers.
                if (!v.empty() && v.size() != r.numbers.size())
                    throw std::invalid_argument("cities and postal codes for each stretch");
                std::vector<SidePair> pairs(r.nodes.size(), SidePair{0, 0});
                std::copy(v.begin(), v.end(), pairs.begin());
                return addr_refs_for(pairs, 1);
            };
            b.cities = refs(r.cities);
            b.zips = refs(r.zips);
            addr_apply(rec, b);
            net.house_width = 5;
        }
        net.roads.push_back(std::move(rec));
    }
    // The sorted road list: the named roads in byte order of their names (the map has no sort
    // table), roads of one name side by side in drawing order.
    std::vector<std::uint32_t> order;
    // Roads without a name are left out of the list but still have a record.
    for (std::size_t i = 0; i < a.roads.size(); ++i)
        if (!a.roads[i].name.empty())
            order.push_back(static_cast<std::uint32_t>(i));
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
        return a.roads[x].name < a.roads[y].name;
    });
    for (const std::uint32_t i : order)
        net.sorted.emplace_back(i, 0);
    // Also hands back the offset of each road's record, in drawing order.
    m.net = net_build(net, &m.road_refs);
    // Only now are the references known. They must be in place before nod_build writes the group
    // out.
    for (std::size_t i = 0; i < a.roads.size(); ++i)
        nod.groups[0].roads[i].road = m.road_refs[i];
    NodLayout layout;
    m.nod = nod_build(nod, &layout);
    // Lets a test find the place of a node in the routing file by its letter.
    for (const auto &[c, n] : index)
        m.nodes[c] = layout.node_offsets[0][n];
}

} // namespace

StreamPoint AsciiMap::node(char c) const {
    const std::int32_t u = 256;
    // The anchor is the drawing's top left character, rounded down to 256 semicircles. Rows
    // therefore run southwards, the opposite of Grid.
    std::int32_t lat = lat0 & ~(u - 1), lon = lon0 & ~(u - 1);
    for (std::size_t r = 0; r < drawing.size(); ++r) {
        // The first match wins, searched from the top row down and from left to right, so a letter
        // should stand in the drawing once. With a cell of 8, row 2 and column 3 lie 16 units
        // south and 24 east.
        const std::size_t col = drawing[r].find(c);
        if (col != std::string::npos)
            return {lat - static_cast<std::int32_t>(r) * cell * u,
                    lon + static_cast<std::int32_t>(col) * cell * u};
    }
    throw std::out_of_range(std::string("no node ") + c);
}

// The places of numbered towns: countries 1 "NORTHLAND" and 2 "SOUTHLAND", regions 1 "UPLAND"
// (country 1) and 2 "DOWNS" (country 2), cities 1 "ALDER" and 2 "BIRCH" in region 1 and 3 "CEDAR"
// directly in country 2.
static void town_places(Lbl &lbl) {
    // Regions and cities refer to these entries by position, counted from 1, so the order of all
    // three lists matters.
    lbl.countries = {lbl.labels.add("NORTHLAND"), lbl.labels.add("SOUTHLAND")};
    lbl.regions = {{1, lbl.labels.add("UPLAND")}, {2, lbl.labels.add("DOWNS")}};
    // The second field is a region number; with 0x4000 set it is a country number instead, so
    // CEDAR belongs to country 2 and to no region.
    lbl.cities = {{lbl.labels.add("ALDER"), 1},
                  {lbl.labels.add("BIRCH"), 1},
                  {lbl.labels.add("CEDAR"), 0x4000 | 2}};
}

SceneMap AsciiMap::build(const std::string &map_name, std::uint32_t key) const {
    Lbl lbl;
    std::size_t cols = 0;
    // Rows may differ in length; the longest sets the width.
    for (const std::string &row : drawing)
        cols = std::max(cols, row.size());
    const std::int32_t u = 256;
    const std::int32_t top = lat0 & ~(u - 1), left = lon0 & ~(u - 1);
    const auto rows = static_cast<std::int32_t>(drawing.size());
    const std::int32_t h = rows * cell, w = static_cast<std::int32_t>(cols) * cell;
    Subdiv sub;
    // The centre on the 22-bit grid, so that the general level's subdivision shares it.
    sub.lat = (top - h / 2 * u) & ~1023;
    sub.lon = (left + w / 2 * u) & ~1023;
    // Two cells and eight units more than half the drawing. That also covers the rounding of the
    // centre, which moves it by at most three units.
    sub.half_w = static_cast<std::uint16_t>(w / 2 + 2 * cell + 8);
    sub.half_h = static_cast<std::uint16_t>(h / 2 + 2 * cell + 8);
    std::vector<std::uint32_t> road_labels;
    std::map<std::string, std::uint32_t> road_names; // roads of one name share its label
    for (const AsciiRoad &r : roads) {
        std::vector<StreamPoint> pts;
        for (char c : r.nodes) {
            pts.push_back(node(c));
            // Marks the points that are routing nodes and leaves the mere bends at 0.
            pts.back().extra = r.is_node(c) ? 1 : 0;
        }
        if (!r.name.empty() && !road_names.count(r.name))
            road_names[r.name] = lbl.labels.add(r.name);
        road_labels.push_back(r.name.empty() ? 0 : road_names[r.name]);
        // Roads are added before anything else, so road i is line i. The road records and the
        // label step at the end count on it.
        sub.lines.push_back(line(r.type, pts, road_labels.back()));
        if (routing) {
            // The polyline names its road record, which carries the name.
            sub.lines.back().net_ref = true;
            sub.lines.back().direction = r.oneway;
            // Node marks: drawn on request, and on every node of a road with house numbers.
            sub.lines.back().extra_bit = node_marks || !r.numbers.empty();
        }
    }
    for (const AsciiArea &a : areas) {
        std::vector<StreamPoint> pts;
        for (char c : a.nodes)
            pts.push_back(node(c));
        sub.areas.push_back(line(a.type, pts, a.name.empty() ? 0 : lbl.labels.add(a.name)));
    }
    for (const AsciiPoint &q : points) {
        RgnPoint pt = point(q.type, node(q.node), q.subtype);
        pt.label = q.name.empty() ? 0 : lbl.labels.add(q.name);
        sub.points.push_back(pt);
    }
    // Roads with cities: the three cities of numbered towns.
    if (std::any_of(roads.begin(), roads.end(),
                    [](const AsciiRoad &r) { return !r.cities.empty(); }))
        town_places(lbl);
    SceneMap m;
    m.name = map_name;
    m.rgn = two_level_map(sub);
    m.rgn.level_numbers = {1, 0};
    m.rgn.level_bits = {22, 24};
    // The general level's units are four times as large; the two added make up for what the
    // division cuts off.
    m.rgn.top[0].half_w = static_cast<std::uint16_t>(sub.half_w / 4 + 2);
    m.rgn.top[0].half_h = static_cast<std::uint16_t>(sub.half_h / 4 + 2);
    m.rgn.tre.levels = {{1, 22, 1}, {0, 24, 1}};
    const std::int32_t margin = 4 * cell * u;
    m.rgn.tre.north = top + margin;
    m.rgn.tre.south = top - h * u - margin;
    m.rgn.tre.east = left + w * u + margin;
    m.rgn.tre.west = left - margin;
    overviews(m.rgn);
    m.listed = summary(m.name, key, m.rgn.tre, {24, 22}, 24, 2, 0x80);
    m.has_labels = true;
    m.lbl = std::move(lbl);
    if (routing && !roads.empty()) {
        // The detailed subdivision is the second of the tree; its polylines are the roads.
        const std::uint16_t detail = m.rgn.build().numbers.at(1);
        routing_of(*this, road_labels, detail, m);
        // Lines marked net_ref carry the offset of their road record in place of a label, and the
        // offsets exist only after routing_of.
        for (std::size_t i = 0; i < roads.size(); ++i)
            m.rgn.top[0].children[0].lines[i].label = m.road_refs[i];
    }
    return m;
}

namespace {

// Fills layout and listed as a pair: the entries in listed follow the order of maps, and the
// caller needs both for the map list record.
Bytes image_of(const std::vector<SceneMap> &maps, Layout *layout, std::vector<ListedMap> *listed) {
    Image img;
    auto &p = img.partition();
    p.description = "SCENE";
    for (const SceneMap &m : maps) {
        const RgnMap::Built b = m.rgn.build();
        p.add(m.name + ".TRE", b.tre);
        p.add(m.name + ".RGN", b.rgn);
        // A map without labels still gets a label subfile, with a header alone; the road and
        // routing subfiles are left out when empty.
        p.add(m.name + ".LBL", m.has_labels ? m.lbl.build() : lbl_header().build());
        if (!m.net.empty())
            p.add(m.name + ".NET", m.net);
        if (!m.nod.empty())
            p.add(m.name + ".NOD", m.nod);
        listed->push_back(m.listed);
    }
    return img.build(layout);
}

} // namespace

// Puts base maps in image 1 and supplementary maps in image 2. Either group may be empty and is
// then skipped; with both empty the call just clears the list.
void load(const test::Device &device, const std::vector<SceneMap> &base,
          const std::vector<SceneMap> &supplementary, Loaded *out) {
    // Clears the links of an earlier load before new ones are made.
    mdb_lst_clear();
    if (!base.empty()) {
        Layout layout;
        std::vector<ListedMap> listed;
        out->base_image = image_of(base, &layout, &listed);
        // The image must be in the store before it is opened, and open before its list is linked.
        put_in_store(device, Kind::Base, out->base_image);
        fil_open_image(1, true);
        out->base_list = map_list_record(listed, layout);
        // Every map of the image is switched on in the set. Both records are kept in out rather
        // than in locals, as the link call receives pointers into them.
        out->base_set = map_set_record(listed, std::vector<bool>(listed.size(), true));
        mdb_lst_link(1, out->base_list.data(), out->base_list.size(), out->base_set.data(),
                     out->base_set.size());
    }
    if (!supplementary.empty()) {
        Layout layout;
        std::vector<ListedMap> listed;
        out->supp_image = image_of(supplementary, &layout, &listed);
        put_in_store(device, Kind::Supplementary, out->supp_image);
        fil_open_image(2, true);
        out->supp_list = map_list_record(listed, layout);
        out->supp_set = map_set_record(listed, std::vector<bool>(listed.size(), true));
        mdb_lst_link(2, out->supp_list.data(), out->supp_list.size(), out->supp_set.data(),
                     out->supp_set.size());
    }
}

// A town of parallel streets, one row each, in which every street has the same number of stretches
// and house numbers. Geometry comes first, then the road records that refer to it, and last the
// labels that refer back to the records.
SceneMap numbered_town(const TownOptions &o) {
    // The upper limit keeps the half sizes within 16 bits: 1000 segments make a block 32064 units
    // wide, and five of them give 20056 for the general level.
    if (o.streets < 1 || o.segments < 1 || o.segments > 1000 ||
        (o.names && o.names->size() < static_cast<std::size_t>(o.streets)))
        throw std::invalid_argument("a numbered town needs streets, segments and their names");
    // Streets in blocks of 250 (a subdivision holds at most 255 polylines), blocks in 5 columns.
    constexpr int kPerBlock = 250, kRow = 8, kStep = 32; // 24-bit units
    const std::int32_t u = 256;
    // Both divisions round up: 251 streets need 2 blocks, and 6 blocks in 5 columns need 2 rows.
    const int blocks = (o.streets + kPerBlock - 1) / kPerBlock;
    const int cols = std::min(blocks, 5), rows = (blocks + cols - 1) / cols;
    const int block_w = o.segments * kStep + 64, block_h = kPerBlock * kRow + 64;
    const std::int32_t south = o.lat & ~4095, west = o.lon & ~4095;
    Lbl lbl;
    town_places(lbl);
    Subdiv top;
    top.lat = (south + rows * block_h * u / 2) & ~1023;
    top.lon = (west + cols * block_w * u / 2) & ~1023;
    // An eighth, because the units are four times as large and this is half the width.
    top.half_w = static_cast<std::uint16_t>(cols * block_w / 8 + 16);
    top.half_h = static_cast<std::uint16_t>(rows * block_h / 8 + 16);
    std::vector<std::uint32_t> labels(static_cast<std::size_t>(o.streets));
    std::vector<std::string> names(static_cast<std::size_t>(o.streets));
    for (int k = 0; k < o.streets; ++k) {
        const auto i = static_cast<std::size_t>(k);
        names[i] = o.names ? (*o.names)[i] : "STREET " + std::to_string(k + 1);
        labels[i] = lbl.labels.add(names[i]);
        const int b = k / kPerBlock, row = k % kPerBlock;
        // The first street of each block opens its subdivision, so street k is found in child k /
        // 250 as line k % 250.
        if (row == 0) {
            Subdiv d;
            d.lat = south + ((b / cols) * block_h + block_h / 2) * u;
            d.lon = west + ((b % cols) * block_w + block_w / 2) * u;
            d.half_w = static_cast<std::uint16_t>(block_w / 2 + 8);
            d.half_h = static_cast<std::uint16_t>(block_h / 2 + 8);
            top.children.push_back(d);
        }
        Subdiv &d = top.children.back();
        std::vector<StreamPoint> pts;
        // Rows run northwards around the block's centre: row 0 lies 1000 units south of it and row
        // 249 lies 992 north, within the half height of 1040.
        const std::int32_t lat = d.lat - (block_h / 2 - 32 - row * kRow) * u;
        // One node more than segments, spread evenly about the centre. With 4 segments they stand
        // at -64, -32, 0, 32 and 64 units.
        for (int s = 0; s <= o.segments; ++s) {
            pts.push_back({lat, d.lon + (s * kStep - o.segments * kStep / 2) * u});
            pts.back().extra = 1;
        }
        // No label yet; it is filled in at the end with the offset of the road record.
        RgnLine l = line(0x06, pts);
        l.net_ref = true;
        l.extra_bit = true;
        d.lines.push_back(l);
    }
    SceneMap m;
    m.name = "00A5C200";
    m.rgn.top = {top};
    m.rgn.level_numbers = {1, 0};
    m.rgn.level_bits = {22, 24};
    m.rgn.tre.levels = {{1, 22, 1}, {0, 24, 1}};
    const std::int32_t margin = 4096 * u;
    m.rgn.tre.north = south + rows * block_h * u + margin;
    m.rgn.tre.south = south - margin;
    m.rgn.tre.east = west + cols * block_w * u + margin;
    m.rgn.tre.west = west - margin;
    overviews(m.rgn);
    m.listed = summary(m.name, 0x00A5C200, m.rgn.tre, {24, 22}, 24, 2, 0x80);
    // Entry 0 is the top subdivision, so the blocks start at 1.
    const std::vector<std::uint16_t> numbers = m.rgn.build().numbers;

    NetFile net;
    net.house_width = 12;
    const unsigned ref_w = addr_ref_width(4);
    for (int k = 0; k < o.streets; ++k) {
        const auto i = static_cast<std::size_t>(k);
        NetRoad rec;
        rec.labels = {{labels[i], std::nullopt}};
        rec.length = static_cast<std::uint32_t>(o.segments * kStep);
        // Street 250 is the first of the second block: polyline 1 in the subdivision at index 2.
        rec.levels = {{NetObjRef{static_cast<std::uint8_t>(k % kPerBlock + 1),
                                 numbers.at(1 + static_cast<std::size_t>(k / kPerBlock))}}};
        // One entry per node; the last, past the road's end, without numbers.
        std::vector<NumRange> main(static_cast<std::size_t>(o.segments) + 1);
        std::vector<SidePair> cities(main.size()), zips(main.size());
        for (int s = 0; s < o.segments; ++s) {
            const auto j = static_cast<std::size_t>(s);
            // Twenty numbers per stretch, odd on one side and even on the other, so they rise
            // along the street without repeating: stretch 3 has 61 to 79 and 62 to 80.
            main[j].side[0] = {20 * s + 1, 20 * s + 19, 2, 0};
            main[j].side[1] = {20 * s + 2, 20 * s + 20, 1, 0};
            for (int side = 0; side < 2; ++side) {
                cities[j][static_cast<std::size_t>(side)] = town_city(k, s, side, o.segments);
                zips[j][static_cast<std::size_t>(side)] = town_zip(k, s, side);
            }
        }
        AddrBlock b;
        b.nodes = static_cast<unsigned>(main.size());
        // Packed with the same width that the network file declares; a different one would make
        // the numbers unreadable.
        b.numbers = num_stream_for(main, *net.house_width);
        b.zips = addr_refs_for(zips, ref_w);
        b.cities = addr_refs_for(cities, ref_w);
        // The block must state the width its references were packed with.
        b.zip_width = b.city_width = ref_w;
        addr_apply(rec, b);
        net.roads.push_back(std::move(rec));
    }
    std::vector<std::uint32_t> order(static_cast<std::size_t>(o.streets));
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<std::uint32_t>(i);
    // Byte order, not number order: "STREET 10" comes before "STREET 2". Streets of one name keep
    // their drawing order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return names[a] < names[b]; });
    for (const std::uint32_t i : order)
        net.sorted.emplace_back(i, 0);
    m.net = net_build(net, &m.road_refs);
    // The map holds its own copy of the top subdivision by now, so the labels are set there.
    for (int k = 0; k < o.streets; ++k)
        m.rgn.top[0]
            .children[static_cast<std::size_t>(k / kPerBlock)]
            .lines[static_cast<std::size_t>(k % kPerBlock)]
            .label = m.road_refs[static_cast<std::size_t>(k)];
    m.has_labels = true;
    m.lbl = std::move(lbl);
    return m;
}

// The lone road at the bottom shares no letter with the block above, so no route can lead from one
// to the other.
AsciiMap block_and_island() {
    AsciiMap m;
    m.drawing = {
        "a-------b-------c", "|               |", "|               |", "d-------e-------f", "", "",
        "g-------h",
    };
    m.node_marks = true;
    m.roads = {{"abc", "Main St"},
               {"ad", "West Rd"},
               {"cf", "East Rd"},
               {"def", "South St"},
               {"gh", "Island Rd"}};
    return m;
}

// Letters on no road, such as p, q or the corners g, h, k and l, become neither lines nor nodes
// and just give places for areas and points. The strokes are for the reader; only where the
// letters stand counts.
AsciiMap town_streets() {
    AsciiMap m;
    m.drawing = {
        "                                  ", "  a--------------b-------------c  ",
        "  |      p   q   |   r          s ", "  |              |                ",
        "  d--------------e---------------f", "  |  g  h        |  i----j        ",
        "  |  l  k        |  |    |        ", "  |              |  n----m        ",
        "  t--------------u---------------v",
    };
    // Streets cross where they share a letter: b, d, e, t and so on. No road joins c, f and v, so
    // the three eastern ends are dead ends.
    m.roads = {{"abc", "Main St", 0x06},
               {"def", "Oak Ave", 0x06},
               {"adt", "West Rd", 0x06},
               {"beu", "Mid Rd", 0x06},
               {"tuv", "South St", 0x06}};
    return m;
}

} // namespace tessel::scene
