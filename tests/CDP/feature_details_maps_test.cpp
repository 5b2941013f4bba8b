// The address blocks and telephone lines of points of the compiled maps of Monaco and Harrisburg,
// read through the map database's attribute handlers, against the reference reading of their
// extracts: the name line, the street with the house number, the place and postal code, and the
// number the point's telephone link dials.

#include "MDB/compiled_fixture.h"

#include "CDP/CDP_FeatureDetails.h"
#include "CDP/CDP_Settings.h"
#include "MDB/mdb_find.h"
#include "MDB/mdb_find_near.h"
#include "MDB/mdb_obj.h"
#include "TXT/txt.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace compiled_test;

class FeatureDetailsMaps : public CompiledMaps {
protected:
    void SetUp() override {
        CompiledMaps::SetUp();
        txt_init();
        cdp_settings_mutex_create();
        cdp_settings_load();
    }
    void TearDown() override {
        cdp_settings_mutex_destroy();
        txt_reset();
        CompiledMaps::TearDown();
    }
};

// The map's point of a type nearest to a position, and its name.
std::optional<mdb_obj_key> point_at(const ref::Pos &at, unsigned type) {
    mdb_find_blk blk{};
    mdb_obj_key_empty(&blk.scope);
    blk.pos = {sc(at.lat), sc(at.lon)};
    const auto t = static_cast<std::uint16_t>(type);
    std::uint32_t n = 0;
    mdb_find_req18 req{};
    req.type_count = 1;
    req.types = &t;
    req.want = 1;
    req.given = &n;
    mdb_find_res res[1];
    if (mdb_find_start(0x18, &blk, &req, res) != 0 || n == 0)
        return std::nullopt;
    return res[0];
}

// Upper case (the map shows names in mixed case, the label form is upper case) with runs of
// spaces made one.
std::string folded(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == ' ' && (out.empty() || out.back() == ' '))
            continue;
        const auto b = static_cast<unsigned char>(c);
        // The code page's small letters, accented ones too, are 0x20 above their capitals.
        const bool small = (b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7);
        out += static_cast<char>(small ? b - 0x20 : b);
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        out.push_back(text.substr(at, end - at));
    out.push_back(text.substr(at));
    return out;
}

// Points with an address or a phone: the block's first line is the point's name, and it holds
// the street with the house number and the postal code the extract gives; the telephone line is
// the extract's number, and a point without one has none. No detail line is made up for these
// points: they carry no marine values.
TEST_F(FeatureDetailsMaps, PointsShowTheAddressAndPhoneOfTheirTags) {
    constexpr unsigned kPerExtract = 120;
    for (unsigned e = 0; e < 2; ++e) {
        SCOPED_TRACE(e);
        // Names that more than one point of a type carry are left out: which of them the map
        // finds nearest cannot be told.
        std::map<std::pair<unsigned, std::string>, unsigned> named;
        for (const ref::Point &p : extract(e).points)
            ++named[{p.type, p.name}];
        unsigned tried = 0, matched = 0, streets = 0, phones = 0, without_phone = 0;
        for (const ref::Point &p : extract(e).points) {
            const auto name = ref::label_form(p.name);
            if (!name || name->empty() || (p.phone.empty() && p.street.empty()) ||
                named[{p.type, p.name}] > 1 || tried == kPerExtract)
                continue;
            ++tried;
            const auto key = point_at(p.pos, p.type);
            ASSERT_TRUE(key.has_value()) << p.osm;
            PLM_String block;
            ASSERT_TRUE(CDP_FeatureDetails::GetAddress(*key, &block)) << p.osm;
            const std::string address = block.GetBuffer();
            const std::vector<std::string> lines = lines_of(address);
            // Another point of the type may lie nearer to the tagged position.
            if (folded(lines[0]) != folded(*name))
                continue;
            ++matched;
            SCOPED_TRACE(p.osm + " " + address);
            const std::string all = folded(address);
            const auto street = ref::label_form(p.street);
            if (street && !street->empty()) {
                const auto number = ref::label_form(p.housenumber);
                const std::string want =
                    number && !number->empty() ? *number + " " + *street : *street;
                EXPECT_NE(all.find(folded(want)), std::string::npos) << want;
                ++streets;
            }
            const auto zip = ref::label_form(p.postcode);
            if (zip && !zip->empty()) {
                EXPECT_NE(all.find(folded(*zip)), std::string::npos) << *zip;
            }
            const std::string phone = cdp_feature_attrs().Text(*key, 20, 0);
            const auto tagged = ref::label_form(p.phone);
            if (tagged && !tagged->empty()) {
                // The map keeps the first 50 characters.
                EXPECT_EQ(folded(phone), folded(tagged->substr(0, 50)));
                EXPECT_EQ(folded(lines.back()), folded(phone)) << "the block ends with it";
                ++phones;
            } else {
                EXPECT_EQ(phone, "");
                ++without_phone;
            }
            PLM_String details;
            CDP_FeatureDetails::GetDetails(*key, &details);
            EXPECT_STREQ(details.GetBuffer(), "");
        }
        EXPECT_GE(matched * 10, tried * 8) << "most tagged points are found by name";
        EXPECT_GT(streets, 0u);
        EXPECT_GT(phones, 0u);
        EXPECT_GT(without_phone, 0u) << "a point with an address and no phone";
    }
}

} // namespace
