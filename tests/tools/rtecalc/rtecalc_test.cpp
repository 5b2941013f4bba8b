// rtecalc on the built-in maps: road names printed in UTF-8 (the maps hold them in code page
// 1252), and how far each end was placed from the position given.

#include "support/osmref/osmref.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

namespace osmref = tessel::test::osmref;

std::string run(const std::string &args) {
    std::string out;
    const std::string cmd = std::string(RTECALC_PATH) + " " + args + " 2>&1";
    if (FILE *p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// A text of code page 1252's upper half (0xA0 to 0xFF: the same code points) in UTF-8.
std::string utf8_of_latin1(const std::string &text) {
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool valid_utf8(const std::string &s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80         ? 1
                              : (c >> 5) == 6  ? 2
                              : (c >> 4) == 14 ? 3
                              : (c >> 3) == 30 ? 4
                                               : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

std::string pos(const osmref::Pos &p, double north = 0) {
    char b[64];
    std::snprintf(b, sizeof b, "%.7f,%.7f", p.lat + north, p.lon);
    return b;
}

TEST(Rtecalc, RoadNamesInUtf8AndHowFarEachEndWasPlaced) {
    const std::string src = TESSEL_SOURCE_DIR;
    const osmref::Extract &x =
        osmref::kept(src + "/data/osm/monaco.osm.pbf", src + "/tools/osm2img/tagmap",
                     src + "/data/osm/monaco.poly");
    // A two-way street of Monaco whose name has a letter beyond ASCII (and none of the code
    // page's 0x80 to 0x9F), at least 150 m long.
    const osmref::Road *road = nullptr;
    std::string label;
    for (const auto &r : x.roads) {
        const auto l = osmref::label_form(r.name);
        if (r.oneway != 0 || r.pts.size() < 2 || !l ||
            osmref::metres(r.pts.front(), r.pts.back()) < 150)
            continue;
        bool high = false, middle = false;
        for (const char ch : *l) {
            const auto c = static_cast<unsigned char>(ch);
            high |= c >= 0xA0;
            middle |= c >= 0x80 && c < 0xA0;
        }
        if (high && !middle) {
            road = &r;
            label = *l;
            break;
        }
    }
    ASSERT_NE(road, nullptr);
    SCOPED_TRACE(road->name);

    // From the middle of the street's first step (on the street: placed there), to 20 m north of
    // the middle of its last step (placed no farther than that).
    const auto mid = [](const osmref::Pos &p, const osmref::Pos &q) {
        return osmref::Pos{(p.lat + q.lat) / 2, (p.lon + q.lon) / 2};
    };
    const auto n = road->pts.size();
    const std::string out = run("--shortest --from " + pos(mid(road->pts[0], road->pts[1])) +
                                " --to " + pos(mid(road->pts[n - 2], road->pts[n - 1]), 0.00018));
    EXPECT_TRUE(valid_utf8(out)) << out;
    EXPECT_NE(out.find(utf8_of_latin1(label)), std::string::npos) << out;
    double start = -1, dest = -1;
    const auto at = out.find("start placed ");
    ASSERT_NE(at, std::string::npos) << out;
    ASSERT_EQ(std::sscanf(out.c_str() + at,
                          "start placed %lf m from the position, destination %lf m", &start, &dest),
              2)
        << out;
    EXPECT_LE(start, 1);
    EXPECT_GT(dest, 0);
    EXPECT_LE(dest, 21);
}

} // namespace
