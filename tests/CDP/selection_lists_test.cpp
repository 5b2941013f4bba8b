// The selection lists on a headless device over a scripted find engine: the typed text searched
// on every change, Use All and OK without a choice, a tapped row ending the list with its keys,
// the one exact street preselected, and the prefix and suffix choice that needs both.

#include "FeatureScreenBar.h"
#include "SelectionLists.h"
#include "screen_fixture.h"

#include "support/searcher/find_script.h"

#include "CDP/CDP_MapFeature.h"

#include "gwe/window.h"
#include "shell/aygshell.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using tessel::test::find_script;
using tessel::test::script_key;
using tessel::test::ScriptedFinds;

TEST(StreetAffixLabel, ShowsOnlyTheChosenAffixes) {
    // Both labels hold prefix, name and suffix with a mark between them. The marks 1E and 1F turn
    // into a blank when their part is shown, 1B and 1C into nothing. The label is also put in
    // capitals.
    const std::string label = std::string("E") + '\x1E' + "Main" + '\x1F' + "St";
    const std::string joined = std::string("Mc") + '\x1B' + "Kay" + '\x1C' + "ville";
    const struct Case {
        const std::string *label;
        bool prefix, suffix;
        const char *shown;
    } cases[] = {
        {&label, false, false, "MAIN"},
        {&label, true, false, "E MAIN"},
        {&label, true, true, "E MAIN ST"},
        {&label, false, true, "MAIN ST"},
        // The joined marks keep the parts together.
        {&joined, false, false, "KAY"},
        {&joined, true, true, "MCKAYVILLE"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(street_affix_label(c.label->c_str(), c.prefix, c.suffix), c.shown)
            << c.prefix << c.suffix;
    // A null label gives an empty text even with both affixes asked for.
    EXPECT_EQ(street_affix_label(nullptr, true, true), "");
}

// Opens one selection list at a time and works it as a user would. Calls that touch windows go
// through ui_.call, and the outcome is read from three places: the dialog's result, the finds the
// script recorded and the message boxes shown.
class SelectionLists : public screentest::ScreenTest<CSTFullScreenDialogLite> {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        maps_.Add(1);
        // The input panel starts down, as the text lists find it after the screens before.
        ui_.call([] { SipShowIM(SIPF_OFF); });
        // Boxes from earlier tests would show up in the first boxes() check. The answer is set
        // beforehand because nobody is there to press a button.
        gwe::clear_message_boxes();
        gwe::set_message_box_answer(IDOK);
    }
    void TearDown() override {
        // The answer and the panel are put back before the base class tears down, while ui_ can
        // still be used.
        gwe::set_message_box_answer(0);
        ui_.call([] { SipShowIM(SIPF_OFF); });
        ScreenTest::TearDown();
    }
    // Hands the dialog over to open() and keeps a plain pointer to it. The tests read Result()
    // through that pointer before they call close().
    template <class D> D *run(std::unique_ptr<D> dlg) {
        D *raw = dlg.get();
        open(std::move(dlg));
        return raw;
    }
    // Replaces the whole text of the edit field, it does not add to it: typing LOCUST and then
    // LOCUST LN leaves LOCUST LN.
    void type(int edit, const char16_t *text) {
        ui_.call([&] { dlg_->GetDlgItem(edit)->SetWindowText(text); });
        ui_.settle();
    }
    // The user taps a row of a list.
    void choose(CDP_TextListField &list, int row) {
        ui_.call([&] { list.SelectRow(row, true); });
        ui_.settle();
    }
    // Takes the texts of the boxes shown since the last call and forgets them, so each check sees
    // just the boxes of the step before it.
    std::vector<std::u16string> boxes() {
        std::vector<std::u16string> out;
        for (const gwe::MessageBoxCall &b : gwe::message_boxes())
            out.push_back(b.text);
        gwe::clear_message_boxes();
        return out;
    }
    // The last find started (steps and progress queries left out).
    static const tessel::test::FindCall &last_start() {
        const auto &calls = find_script().calls;
        // Walks back from the newest call. MDB_FIND_IDS can be set on top of a code, so it is
        // masked off before the code is compared with 0 and 0x10, the two passed over.
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if ((it->code & ~MDB_FIND_IDS) != 0 && (it->code & ~MDB_FIND_IDS) != 0x10)
                return *it;
        // Static because a reference to it is returned. With no start recorded the caller gets an
        // empty call, and its comparison fails instead of reading past the list.
        static const tessel::test::FindCall none;
        return none;
    }
    static std::u16string text(std::uint16_t id) { return feature_wide(txt_get(id)); }
    // The selection that stands for any place. The reference has to be 0xFFFFFFFF and not 0,
    // because 0 is the real key of the script's first entry.
    static bool is_empty(const find_selection &s) {
        return s.rec.key.map_key == 0 && s.rec.key.ref == 0xFFFFFFFFu &&
               s.rec.row_keys == nullptr && s.row.empty();
    }

    CDP_SearchMaps maps_;
    // The same empty key as is_empty() looks for, passed to the dialogs as a key that names no
    // object.
    const mdb_obj_key none_ = [] {
        mdb_obj_key k{};
        k.ref = 0xFFFFFFFFu;
        return k;
    }();
};

TEST_F(SelectionLists, ByNameSearchesAsTypedAndUseAllIsAnyPlace) {
    ScriptedFinds finds(30);
    auto *dlg =
        run(std::make_unique<CSelectByNameDlg>(maps_, SELECT_CITIES, none_, nullptr, nullptr));
    type(SELECT_BY_NAME_EDIT, u"HAR");
    EXPECT_EQ(last_start().code & ~MDB_FIND_IDS, 3u);
    EXPECT_EQ(last_start().text, "HAR");
    // Nothing chosen yet: OK asks for a choice and the list stays.
    command(IDOK);
    EXPECT_EQ(boxes(), (std::vector<std::u16string>{text(301)}));
    EXPECT_FALSE(ui_.finished());
    // Clear empties the text and searches again.
    command(SELECT_CMD_CLEAR);
    EXPECT_EQ(last_start().text, "");
    // Use All ends with IDOK like a real choice. The empty selection is what tells the caller that
    // any place will do.
    command(SELECT_CMD_USE_ALL);
    EXPECT_EQ(result_, IDOK);
    EXPECT_TRUE(is_empty(dlg->Result()));
}

TEST_F(SelectionLists, TypedTextIsCutToANameAndForeignLettersAreSearchedAsTheCodePageHasThem) {
    ScriptedFinds finds(30);
    run(std::make_unique<CSelectStreetDlg>(maps_, none_, nullptr, nullptr));
    // 400 letters are far more than a name can hold: the search must get the first kTextMax of
    // them.
    ui_.type(std::u16string(400, u'A'));
    EXPECT_EQ(last_start().text, std::string(CDP_MapFeature::kTextMax, 'A'));
    // The first letter has no place in the code page and becomes a question mark. The rest of the
    // text must still be searched as typed.
    type(SELECT_STREET_EDIT, u"\u4E2D MAIN");
    EXPECT_EQ(last_start().text, "? MAIN");
    command(IDCANCEL);
    EXPECT_EQ(result_, IDCANCEL);
}

TEST_F(SelectionLists, TheListEndsAboveTheInputPanel) {
    ScriptedFinds finds(30);
    auto *dlg =
        run(std::make_unique<CSelectByNameDlg>(maps_, SELECT_CITIES, none_, nullptr, nullptr));
    const auto list_bottom = [&] {
        RECT r{};
        ui_.call([&] { dlg->List().GetWindowRect(&r); });
        return r.bottom;
    };
    SIPINFO sip{};
    // SipGetInfo requires the size to be filled in before the call.
    sip.cbSize = sizeof sip;
    ASSERT_TRUE(SipGetInfo(&sip));
    // SetUp lowered the panel, so finding it up shows that the dialog raised it. The checks below
    // mean nothing otherwise, hence the assert.
    ASSERT_TRUE(sip.fdwFlags & SIPF_ON) << "the screen raises the panel";
    EXPECT_EQ(list_bottom(), sip.rcSipRect.top - 2);
    ui_.call([] { SipShowIM(SIPF_OFF); });
    ui_.settle();
    // sip still holds the panel's place from before it went down. The list must now reach below
    // that old top edge.
    EXPECT_GT(list_bottom(), sip.rcSipRect.top);
    command(IDCANCEL);
}

TEST_F(SelectionLists, ATappedRowEndsTheListWithItsKeys) {
    ScriptedFinds finds(30);
    const struct Case {
        const char *what;
        std::uint8_t mode;
        std::uint32_t find;
    } cases[] = {
        {"cities", SELECT_CITIES, 3},
        {"postal codes", SELECT_POSTAL_CODES, 10},
        {"streets", SELECT_STREETS, 15},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The mode picks the find that fills the list: 3, 10 or 15 in the cases above.
        auto *dlg = run(std::make_unique<CSelectByNameDlg>(maps_, c.mode, none_, nullptr, nullptr));
        EXPECT_EQ(last_start().code & ~MDB_FIND_IDS, c.find);
        choose(dlg->List(), 2);
        EXPECT_EQ(result_, IDOK);
        // The selection is copied by value. A plain copy of its members would leave row_keys
        // pointing into the dialog's row and not into the copy's own, which the last check rules
        // out.
        const find_selection chosen = dlg->Result();
        EXPECT_EQ(chosen.rec.key.ref, 2u);
        ASSERT_EQ(chosen.row.size(), 1u);
        EXPECT_EQ(chosen.rec.row_keys, chosen.row.data()) << "a copy points into its own row";
        close();
    }
}

TEST_F(SelectionLists, FromListUseAllAndAChosenRegion) {
    ScriptedFinds finds(5);
    // Region and country lists are cached across searchers. A list left by an earlier test would
    // be shown without a find, and last_start() would have nothing to report.
    CDP_Searcher::FreeNearCaches();
    auto *dlg = run(std::make_unique<CSelectListDlg>(maps_, SELECT_REGIONS, nullptr));
    EXPECT_EQ(last_start().code & ~MDB_FIND_IDS, 14u);
    command(IDOK);
    EXPECT_EQ(boxes(), (std::vector<std::u16string>{text(301)}));
    choose(dlg->List(), 4);
    EXPECT_EQ(result_, IDOK);
    EXPECT_EQ(dlg->Result().rec.key.ref, 4u);
    close();
    dlg = run(std::make_unique<CSelectListDlg>(maps_, SELECT_COUNTRIES, nullptr));
    command(SELECT_CMD_USE_ALL);
    EXPECT_EQ(result_, IDOK);
    EXPECT_TRUE(is_empty(dlg->Result()));
    // Leaves no cached list of five scripted entries behind for the tests that follow.
    CDP_Searcher::FreeNearCaches();
}

TEST_F(SelectionLists, TheOneExactStreetIsPreselected) {
    ScriptedFinds finds(10);
    // Just entry 0 gets this name, the others stay ROW n, so at most one row can match the typed
    // text exactly.
    find_script().names[0] = "LOCUST LN";
    auto *dlg = run(std::make_unique<CSelectStreetDlg>(maps_, none_, nullptr, nullptr));
    type(SELECT_STREET_EDIT, u"LOCUST");
    // LOCUST merely begins the name, which is not enough to preselect the row.
    ui_.call([&] { EXPECT_EQ(dlg->List().GetSelectedRow(), -1); });
    type(SELECT_STREET_EDIT, u"LOCUST LN");
    ui_.call([&] { EXPECT_EQ(dlg->List().GetSelectedRow(), 0); });
    EXPECT_FALSE(ui_.finished()) << "a preselected row does not end the list";
    command(IDOK);
    EXPECT_EQ(result_, IDOK);
    // Reference 0 is entry 0, the preselected street, and not an empty selection.
    EXPECT_EQ(dlg->Result().rec.key.ref, 0u);
    EXPECT_FALSE(dlg->Result().affix_chosen);
    close();

    // OK without a selection is any street; Prefix/Suffix without one says so.
    dlg = run(std::make_unique<CSelectStreetDlg>(maps_, none_, nullptr, nullptr));
    type(SELECT_STREET_EDIT, u"LOC");
    command(SELECT_STREET_AFFIXES);
    EXPECT_EQ(boxes(), (std::vector<std::u16string>{text(1302)}));
    // Unlike the by-name list, which asks for a choice, the street list accepts OK with nothing
    // selected.
    command(IDOK);
    EXPECT_EQ(result_, IDOK);
    EXPECT_TRUE(is_empty(dlg->Result()));
}

// Adds a street whose prefix and suffix lists can be given any length, so a test decides whether
// there is one affix to choose or several.
class StreetAffixes : public SelectionLists {
protected:
    CSelectStreetAffixDlg *run_affixes(std::uint32_t prefixes, std::uint32_t suffixes) {
        // Street variant 2 answers the prefix list and variant 3 the suffix list, each with its
        // own number of entries.
        find_script().street_variants = {{2, prefixes}, {3, suffixes}};
        street_[0] = script_key(7);
        return run(std::make_unique<CSelectStreetAffixDlg>(maps_, street_, nullptr, nullptr));
    }
    // A member because the dialog writes the chosen suffix's keys back into it and the tests read
    // them there.
    mdb_find_res street_[1]{};
};

TEST_F(StreetAffixes, TheOnlyPrefixIsChosenAndOKNeedsBoth) {
    ScriptedFinds finds(10);
    // One prefix and three suffixes: the single prefix is chosen without a tap, while the suffix
    // waits for the user.
    auto *dlg = run_affixes(1, 3);
    EXPECT_TRUE(dlg->PrefixChosen());
    EXPECT_FALSE(dlg->SuffixChosen());
    command(IDOK);
    EXPECT_EQ(boxes(), (std::vector<std::u16string>{text(1310)}));
    EXPECT_FALSE(ui_.finished());
    // The chosen suffix's keys become the street's.
    choose(dlg->SuffixList(), 2);
    EXPECT_TRUE(dlg->SuffixChosen());
    // The street started with reference 7 and now has that of suffix row 2.
    EXPECT_EQ(street_[0].ref, 2u);
    command(IDOK);
    // The box of the refused OK was taken by the earlier check, so an empty list means that this
    // OK raised none.
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(result_, IDOK);
    EXPECT_EQ(dlg->Result().rec.key.ref, 0u) << "the prefix list's pick";
}

TEST_F(StreetAffixes, ASuffixAloneIsRefusedAndClearForgetsBoth) {
    ScriptedFinds finds(10);
    // With three of each nothing is chosen beforehand, which allows a suffix to be picked without
    // a prefix.
    auto *dlg = run_affixes(3, 3);
    EXPECT_FALSE(dlg->PrefixChosen());
    choose(dlg->SuffixList(), 1);
    command(IDOK);
    EXPECT_EQ(boxes(), (std::vector<std::u16string>{text(1310)}));
    command(SELECT_AFFIX_CLEAR);
    EXPECT_FALSE(dlg->PrefixChosen());
    EXPECT_FALSE(dlg->SuffixChosen());
    // Neither chosen: OK ends the screen as cancelled.
    command(IDOK);
    EXPECT_EQ(result_, IDCANCEL);
}

TEST_F(SelectionLists, Goldens) {
    ScriptedFinds finds(12);
    find_script().street_variants = {{2, 2}, {3, 3}};
    mdb_find_res street[1] = {script_key(3)};
    const struct Case {
        const char *name;
        // A function and not a finished dialog: each screen is built when its turn comes, after
        // the caches are freed and the one before it is closed.
        std::function<std::unique_ptr<CSTFullScreenDialogLite>()> make;
    } cases[] = {
        {"select_by_name",
         [&] {
             return std::make_unique<CSelectByNameDlg>(maps_, SELECT_CITIES, none_, nullptr,
                                                       nullptr);
         }},
        {"select_list", [&] { return std::make_unique<CSelectListDlg>(maps_, 0, nullptr); }},
        {"select_street",
         [&] { return std::make_unique<CSelectStreetDlg>(maps_, none_, nullptr, nullptr); }},
        {"select_street_affix",
         [&] { return std::make_unique<CSelectStreetAffixDlg>(maps_, street, nullptr, nullptr); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this a list could come from the cache and the picture would depend on what ran
        // earlier, not on the twelve scripted entries.
        CDP_Searcher::FreeNearCaches();
        open(c.make());
        EXPECT_GOLDEN(c.name, ui_.screen());
        // Ends the dialog through its own Cancel before close() removes it, so the next screen
        // starts from the same state.
        command(IDCANCEL);
        close();
    }
    CDP_Searcher::FreeNearCaches();
}

} // namespace
