// The map feature information panel: its paragraphs by the object type, and a field made at the
// first real size and filled anew from the map at every size.

#include "CDP/CDP_MapFeatureInfoField.h"
#include "field_fixture.h"
#include "support/featureattrs/feature_attrs.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using tessel::test::feature_key;
using Attrs = tessel::test::ScriptedFeatureAttrs;
using Paragraphs = std::vector<std::pair<int, std::string>>;

// Turns the list into plain pairs of id and text, so that one comparison covers the order, the
// ids, the texts and the number of paragraphs.
Paragraphs paragraphs_of(const CDP_ParagraphText &list) {
    Paragraphs out;
    for (std::uint16_t i = 0; i < list.GetCount(); ++i) {
        CDP_Paragraph p;
        list.Get(i, &p);
        out.emplace_back(p.id, p.text.GetBuffer());
    }
    return out;
}

// Asks for the paragraphs without making a window, so the texts are tested apart from the panel
// that shows them.
Paragraphs paragraphs(const mdb_obj_key &key) {
    CDP_ParagraphText list;
    cdp_feature_info_paragraphs(key, &list);
    return paragraphs_of(list);
}

class FeatureInfo : public fieldtest::WhiteParentTest {
protected:
    FeatureInfo() : WhiteParentTest({0, 30, 240, 290}) {}
    Attrs attrs;
};

TEST_F(FeatureInfo, ParagraphsFollowTheObjectType) {
    const mdb_obj_key crossing = feature_key(1, 15), address = feature_key(2, 1),
                      city = feature_key(3, 5), exit = feature_key(4, 8), point = feature_key(5, 2),
                      other = feature_key(6, 6), empty = feature_key(7, 1);
    attrs.set_line(crossing, 11, 0, "Monaco");
    attrs.set_line(address, 10, 0, "Monaco, 98000");
    attrs.set_line(city, 3, 2, "Monaco");
    attrs.set_line(exit, 13, 2, "Exit 56");
    attrs.set_line(exit, 12, 2, "A8");
    attrs.set_line(point, 9, 0, "Port Hercule");
    attrs.set_line(point, 18, 0, "Quai Albert 1er");
    attrs.set_line(point, 18, 2, "Quai Antoine");
    attrs.set_line(point, 4, 2, "Monaco");
    attrs.set(point, 37, tessel::test::le_u32(1u << 1 | 1u << 3));
    attrs.set(point, 59, tessel::test::le_u32(10000));
    attrs.set_paragraphs(point, {{"Harbour.", 0, 4}});
    // The parts of the point's block are joined by \r\n, but the detail lines inside it, like the
    // two exit lines, use a bare \n. Bits 1 and 3 of attribute 37 give slips and water. The chart
    // scale forms a second paragraph that also has id 0, so an id does not identify a paragraph.
    // An address without a text gives no paragraph at all, not an empty one.
    const std::vector<std::pair<mdb_obj_key, Paragraphs>> cases = {
        {crossing, {{0, "Monaco"}}},
        {address, {{0, "Monaco, 98000"}}},
        {city, {{0, "Monaco"}}},
        {exit, {{0, "Exit 56\nA8"}}},
        {point,
         {{0, "Port Hercule\r\nQuai Albert 1er (Quai Antoine)\r\nMonaco\r\n"
              "Boating Services: slips\nHookups: water\n"},
          {0, "Scale: 1:10000"},
          {4, "Harbour."}}},
        {other, {{0, "Unhandled zorm id class."}}},
        {empty, {}},
    };
    for (const auto &[key, want] : cases)
        EXPECT_EQ(paragraphs(key), want) << int(key.type);
}

TEST_F(FeatureInfo, ASecondaryStreetAlreadyShownIsNotRepeated) {
    const mdb_obj_key point = feature_key(5, 20);
    attrs.set_line(point, 9, 0, "Cafe, Avenue Princesse Grace");
    attrs.set_line(point, 18, 0, "Boulevard du Larvotto");
    // The first text occurs in the name line and the second is only a part of the street line, so
    // the search covers everything written so far and accepts partial matches. An empty text must
    // not leave a pair of empty parentheses.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Avenue Princesse Grace", "Cafe, Avenue Princesse Grace\r\nBoulevard du Larvotto"},
        {"Larvotto", "Cafe, Avenue Princesse Grace\r\nBoulevard du Larvotto"},
        {"", "Cafe, Avenue Princesse Grace\r\nBoulevard du Larvotto"},
    };
    for (const auto &[second, want] : cases) {
        attrs.set_line(point, 18, 2, second);
        EXPECT_EQ(paragraphs(point), (Paragraphs{{0, want}})) << second;
    }
}

TEST_F(FeatureInfo, TheFieldIsMadeAtTheFirstRealSizeAndEverySizeRebuildsIt) {
    const mdb_obj_key key = feature_key(9, 1);
    attrs.set_line(key, 10, 0, "Before");
    CDP_MapFeatureInfoField panel(key);
    // The panel starts with no area, so it must exist as a window without a child until it gets a
    // real size.
    ASSERT_TRUE(
        panel.CreatePanel(u"MAP_FEATURE_INFO", WS_CHILD | WS_VISIBLE, {0, 0, 0, 0}, parent(), 5));
    EXPECT_FALSE(panel.IsFieldCreated());
    EXPECT_EQ(::GetWindow(panel.GetSafeHwnd(), GW_CHILD), nullptr);

    panel.MoveWindow(0, 0, 200, 120);
    ASSERT_TRUE(panel.IsFieldCreated());
    // The line is read from the field on each call, so the same helper shows the state before and
    // after a resize.
    auto first_line = [&] {
        CDP_Paragraph p;
        panel.Field().GetLines().Get(0, &p);
        return std::string(p.text.GetBuffer());
    };
    EXPECT_EQ(first_line(), "Before");
    RECT r;
    panel.Field().GetClientRect(&r);
    EXPECT_EQ(r.right - r.left, 200);

    // Changing the source alone does not reach the field. The new text appears because the next
    // size change reads the map again.
    attrs.set_line(key, 10, 0, "After");
    panel.MoveWindow(0, 0, 180, 100);
    EXPECT_EQ(first_line(), "After");
    panel.Field().GetClientRect(&r);
    // The field must follow the panel's new width as well as its new text, since its lines are
    // laid out for that width.
    EXPECT_EQ(r.right - r.left, 180);
}

} // namespace
