// The telephone side of the details screens: the phone library bound by name (absent on the
// desktop), the call request a phone double sees, a failed call, and the texts of a place with a
// telephone number.

#include "CDP/CDP_FeaturePhone.h"
#include "field_fixture.h"
#include "support/featureattrs/feature_attrs.h"

#include "ce/library.h"
#include "gwe/window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tessel::test::feature_key;
using Attrs = tessel::test::ScriptedFeatureAttrs;

// The phone double: records each call request and answers the set result.
struct Call {
    DWORD size, flags;
    std::u16string number, party;
    bool app_name, comment;
};
std::vector<Call> g_calls;
LONG g_result = 0;

LONG record_call(PHONEMAKECALLINFO *info) {
    g_calls.push_back({info->cbSize, info->dwFlags, info->pszDestAddress, info->pszCalledParty,
                       info->pszAppName != nullptr, info->pszComment != nullptr});
    return g_result;
}

void install_phone(bool with_function) {
    ce::register_library_entry(PHONE_LIBRARY, "PhoneMakeCall", 0,
                               with_function ? reinterpret_cast<FARPROC>(&record_call) : nullptr);
}

class FeaturePhone : public fieldtest::WhiteParentTest {
protected:
    FeaturePhone() : WhiteParentTest({0, 0, 240, 320}) {}
    void SetUp() override {
        WhiteParentTest::SetUp();
        g_calls.clear();
        g_result = 0;
        gwe::clear_message_boxes();
        gwe::set_message_box_answer(IDOK);
    }
    void TearDown() override {
        install_phone(false);
        gwe::set_message_box_answer(0);
        WhiteParentTest::TearDown();
    }
    Attrs attrs;
};

TEST_F(FeaturePhone, WithoutThePhoneLibraryNothingIsDialled) {
    // The desktop has no phone library; after a test's double it is a library without the call.
    CDP_PhoneLink phone;
    EXPECT_FALSE(phone.IsAvailable());
    EXPECT_FALSE(phone.Dial(u"+377 93 15 20 00", "Casino", parent()));
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(gwe::message_boxes().empty());
}

TEST_F(FeaturePhone, TheDoubleSeesTheNumberTheNameAndAskBeforeCalling) {
    install_phone(true);
    CDP_PhoneLink phone;
    ASSERT_TRUE(phone.IsAvailable());
    EXPECT_FALSE(phone.Dial(u"", "Casino", parent()));
    EXPECT_TRUE(phone.Dial(u"+377 93 15 20 00", "Casino", parent()));
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].size, sizeof(PHONEMAKECALLINFO));
    EXPECT_EQ(g_calls[0].flags, PMCF_PROMPTBEFORECALLING);
    EXPECT_EQ(g_calls[0].number, u"+377 93 15 20 00");
    EXPECT_EQ(g_calls[0].party, u"Casino");
    EXPECT_FALSE(g_calls[0].app_name);
    EXPECT_FALSE(g_calls[0].comment);
    EXPECT_TRUE(gwe::message_boxes().empty());
}

TEST_F(FeaturePhone, AFailedCallIsReported) {
    install_phone(true);
    g_result = 1;
    CDP_PhoneLink phone;
    EXPECT_FALSE(phone.Dial(u"112", "Police", parent()));
    const auto boxes = gwe::message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"The call failed.");
    EXPECT_EQ(boxes[0].caption, u"Morvex Kez");
    EXPECT_EQ(boxes[0].type & MB_ICONEXCLAMATION, MB_ICONEXCLAMATION);
}

TEST_F(FeaturePhone, APlaceWithANumberGetsALinkAndItsAddressLines) {
    const mdb_obj_key bar = feature_key(1, 20), shop = feature_key(2, 20), park = feature_key(3, 2);
    for (const mdb_obj_key &k : {bar, shop, park}) {
        attrs.set_line(k, 9, 0, "Bar & Grill");
        attrs.set_line(k, 18, 0, "Rue Grimaldi");
        attrs.set_line(k, 20, 0, "+377 97 98 00 00");
    }
    attrs.set_line(shop, 20, 0, "");

    CDP_FeaturePhoneTexts t;
    cdp_feature_phone_texts(bar, true, &t);
    EXPECT_STREQ(t.address.GetBuffer(), "Bar & Grill\nRue Grimaldi ");
    EXPECT_EQ(t.number, u"+377 97 98 00 00");
    EXPECT_EQ(t.link, "<A 193>+377 97 98 00 00</A>");
    EXPECT_EQ(t.lines, 2);
    cdp_feature_phone_texts(bar, false, &t);
    EXPECT_EQ(t.link, "+377 97 98 00 00");

    // Without a number, or not a place of the telephone type: no link.
    for (const mdb_obj_key &k : {shop, park}) {
        cdp_feature_phone_texts(k, true, &t);
        EXPECT_TRUE(t.number.empty());
        EXPECT_TRUE(t.link.empty());
        EXPECT_STREQ(t.address.GetBuffer(), "Bar & Grill\nRue Grimaldi ");
    }
}

} // namespace
