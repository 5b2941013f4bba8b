/*
 * Builds the category find screens from data: each screen is a set of control ids, a few
 * constructor arguments and a dialog template, while the searching itself stays in CFindBaseDlg. A
 * constructor hands its id set to CFindCategoryDlg, which passes the ids to the base and keeps a
 * copy for labelling the name field when the dialog opens. The ids in a set must match the
 * controls of the template with the same number further down, since they are tied together only by
 * value. The template table also carries the dialogs 174, 175 and 180, which have no id set here.
 */
#include "FindCategoryDlgs.h"

#include "FeatureScreenBar.h"

#include "CDP/CDP_Settings.h"

namespace {

constexpr txt_id kTxtContaining = 107;
constexpr txt_id kTxtName = 272;

// Fields run template, category, mode, text, label, subtype, label text. The same number can play
// different parts: 1304 is the mode box of 170 but the label of 173, and 1303 is the label of 170
// but the mode box of 202. Ids therefore mean something only within their own screen.
constexpr FindScreenIds kIds165{165, 1188, 1189, 0, 0, 0, 0};
constexpr FindScreenIds kIds169{169, 1200, 1201, 1300, 1306, 1206, kTxtContaining};
constexpr FindScreenIds kIds170{170, 1208, 1304, 1215, 1303, 1211, kTxtName};
constexpr FindScreenIds kIds172{172, 1216, 0, 0, 0, 0, 0};
constexpr FindScreenIds kIds173{173, 1219, 1311, 1220, 1304, 0, kTxtName};
constexpr FindScreenIds kIds202{202, 1301, 1303, 1302, 1305, 0, kTxtContaining};

// Returns 1 or 0 as a byte because the result goes straight into the symbol_column argument. The
// setting is read once per call, and an empty list gives 0.
std::uint8_t stored_category_is(std::initializer_list<std::uint8_t> any) {
    const std::uint8_t c = cdp_get_find_category();
    for (std::uint8_t a : any)
        if (a == c)
            return 1;
    return 0;
}

} // namespace

// The base is given the parameter's fields, not those of m_ids, because bases are constructed
// before members and m_ids holds nothing yet at that point.
CFindCategoryDlg::CFindCategoryDlg(const FindScreenIds &ids, std::uint8_t show_sip,
                                   std::uint8_t picker, std::uint8_t symbol_column, CWnd *parent,
                                   std::uint16_t symbol)
    : CFindBaseDlg(ids.template_id, ids.category, ids.mode, ids.text, ids.label, ids.subtype,
                   show_sip, picker, symbol_column, parent, symbol),
      m_ids(ids) {}

// Puts the label's text in place before the base sets up the rest of the screen. A label id of 0
// skips the step, so the label_text of 0 in sets 165 and 172 is never looked up.
BOOL CFindCategoryDlg::OnInitDialog() {
    if (m_ids.label != 0)
        if (CWnd *label = GetDlgItem(m_ids.label))
            label->SetWindowText(feature_wide(txt_get(m_ids.label_text)).c_str());
    return CFindBaseDlg::OnInitDialog();
}

// symbol_column is decided here from the stored category, so the category must be stored before
// the screen is constructed; a later change does not reach this object. Stored category 0 gives 1,
// any other gives 0.
CFindDlg165::CFindDlg165(std::uint8_t show_sip, std::uint8_t picker, CWnd *parent,
                         std::uint16_t symbol)
    : CFindCategoryDlg(kIds165, show_sip, picker, stored_category_is({0}), parent, symbol) {}

// Takes no symbol from the caller: FIND_NO_SYMBOL turns the symbol filter off, and symbol_column
// is fixed at 1 whatever category is stored.
CFindDlg169::CFindDlg169(std::uint8_t show_sip, std::uint8_t picker, CWnd *parent)
    : CFindCategoryDlg(kIds169, show_sip, picker, 1, parent, FIND_NO_SYMBOL) {}

CFindDlg170::CFindDlg170(std::uint8_t show_sip, std::uint8_t picker, CWnd *parent)
    : CFindCategoryDlg(kIds170, show_sip, picker, 1, parent, FIND_NO_SYMBOL) {}

// The set has no text control, so there is no show_sip parameter and the base gets 0 for it.
CFindDlg172::CFindDlg172(std::uint8_t picker, CWnd *parent)
    : CFindCategoryDlg(kIds172, 0, picker, 1, parent, FIND_NO_SYMBOL) {}

// Category 6 counts as well as 0 here, unlike in CFindDlg165: with 6 stored this screen passes 1
// for symbol_column where that one would pass 0.
CFindByNameDlg::CFindByNameDlg(std::uint8_t show_sip, std::uint8_t picker, CWnd *parent,
                               std::uint16_t symbol)
    : CFindCategoryDlg(kIds173, show_sip, picker, stored_category_is({0, 6}), parent, symbol) {}

CFindDlg202::CFindDlg202(std::uint8_t show_sip, std::uint8_t picker, CWnd *parent)
    : CFindCategoryDlg(kIds202, show_sip, picker, 1, parent, FIND_NO_SYMBOL) {}

// ---------------------------------------------------------------------------------------------
// Templates: the criteria rows at the top (the screen lays them out again), the list below.

namespace {

using gwe::res::DialogItem;
using gwe::res::DialogTemplate;

// kList boxes only let the user pick an entry, while kText boxes also accept typing and scroll
// sideways when the text is wider than the box.
constexpr DWORD kList = CBS_DROPDOWNLIST | WS_TABSTOP | WS_VISIBLE;
constexpr DWORD kText = CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_TABSTOP | WS_VISIBLE;
constexpr DWORD kField = WS_CHILD | WS_VISIBLE;

// Rectangles are left, top, right, bottom, so a larger top makes the list shorter while its bottom
// stays at 166. Criteria rows start 14 units apart from 1, and the list starts one unit below
// where the next row would: two rows give 1 + 2 * 14 + 1 = 30, three give 44, five give 72.
#define FIND_LIST_ITEM(top)                                                                        \
    {                                                                                              \
        u"CDP_FIELD_WND", u"", 0, FIND_RESULTS_LIST, kField, 0, {                                  \
            1, top, 136, 166                                                                       \
        }                                                                                          \
    }

const DialogItem k165[] = {
    {gwe::res::kComboBox, u"", 0, 1188, kList, 0, {1, 1, 136, 12}},
    {gwe::res::kComboBox, u"", 0, 1189, kList, 0, {1, 15, 136, 26}},
    FIND_LIST_ITEM(30),
};
// The subtype box 1206 starts at 69 on the same row as the category box 1200, which spans the full
// width, so the two overlap until the screen lays its controls out.
const DialogItem k169[] = {
    {gwe::res::kComboBox, u"", 0, 1200, kList, 0, {1, 1, 136, 12}},
    {gwe::res::kComboBox, u"", 0, 1206, kList, 0, {69, 1, 136, 12}},
    {gwe::res::kComboBox, u"", 0, 1201, kList, 0, {1, 15, 136, 26}},
    {gwe::res::kStatic, u"", 0, 1306, SS_LEFT | WS_VISIBLE, 0, {1, 31, 40, 40}},
    {gwe::res::kComboBox, u"", 0, 1300, kText, 0, {42, 29, 136, 40}},
    FIND_LIST_ITEM(44),
};
const DialogItem k170[] = {
    {gwe::res::kComboBox, u"", 0, 1208, kList, 0, {1, 1, 136, 12}},
    {gwe::res::kComboBox, u"", 0, 1211, kList, 0, {69, 1, 136, 12}},
    {gwe::res::kComboBox, u"", 0, 1304, kList, 0, {1, 15, 136, 26}},
    {gwe::res::kStatic, u"", 0, 1303, SS_LEFT | WS_VISIBLE, 0, {1, 31, 40, 40}},
    {gwe::res::kComboBox, u"", 0, 1215, kText, 0, {42, 29, 136, 40}},
    FIND_LIST_ITEM(44),
};
const DialogItem k172[] = {
    {gwe::res::kComboBox, u"", 0, 1216, kList, 0, {1, 1, 136, 12}},
    FIND_LIST_ITEM(16),
};
const DialogItem k173[] = {
    {gwe::res::kComboBox, u"", 0, 1219, kList, 0, {1, 1, 136, 12}},
    {gwe::res::kComboBox, u"", 0, 1311, kList, 0, {1, 15, 136, 26}},
    {gwe::res::kStatic, u"", 0, 1304, SS_LEFT | WS_VISIBLE, 0, {1, 31, 40, 40}},
    {gwe::res::kComboBox, u"", 0, 1220, kText, 0, {42, 29, 136, 40}},
    FIND_LIST_ITEM(44),
};
const DialogItem k202[] = {
    {gwe::res::kComboBox, u"", 0, 1301, kList, 0, {1, 1, 136, 12}},
    {gwe::res::kComboBox, u"", 0, 1303, kList, 0, {1, 15, 136, 26}},
    {gwe::res::kStatic, u"", 0, 1305, SS_LEFT | WS_VISIBLE, 0, {1, 31, 40, 40}},
    {gwe::res::kComboBox, u"", 0, 1302, kText, 0, {42, 29, 136, 40}},
    FIND_LIST_ITEM(44),
};

// The list here has the id 169, not FIND_RESULTS_LIST, so code that looks up the shared result
// list id will not find it in this dialog.
const DialogItem k180[] = {
    {gwe::res::kStatic, u"", 0, 1281, SS_LEFT | WS_VISIBLE, 0, {1, 1, 136, 10}},
    {u"CDP_FIELD_WND", u"", 0, 169, kField, 0, {1, 12, 136, 166}},
};

constexpr DWORD kLabel = SS_LEFT | WS_VISIBLE;
constexpr DWORD kSearch = BS_PUSHBUTTON | WS_VISIBLE | WS_TABSTOP;
// Several ids recur in k175 for other controls: 1234 is the edit box here and a label there, and
// 1240 is a field here and a label there. Handlers for the two dialogs cannot share id constants.
const DialogItem k174[] = {
    {gwe::res::kComboBox, u"", 0, 1222, kList, 0, {1, 1, 136, 12}},
    {gwe::res::kStatic, u"", 0, 1230, kLabel, 0, {1, 17, 20, 26}},
    {u"CDP_FIELD_WND", u"", 0, 1235, kField, 0, {22, 15, 60, 27}},
    {gwe::res::kStatic, u"", 0, 1239, kLabel, 0, {62, 17, 85, 26}},
    {u"CDP_FIELD_WND", u"", 0, 1240, kField, 0, {87, 15, 136, 27}},
    {gwe::res::kStatic, u"", 0, 1228, kLabel, 0, {1, 31, 30, 40}},
    {gwe::res::kEdit,
     u"",
     0,
     1234,
     ES_AUTOHSCROLL | WS_BORDER | WS_VISIBLE | WS_TABSTOP,
     0,
     {32, 29, 136, 41}},
    {gwe::res::kStatic, u"", 0, 1229, kLabel, 0, {1, 45, 30, 54}},
    {u"CDP_FIELD_WND", u"", 0, 1233, kField, 0, {32, 43, 136, 55}},
    {gwe::res::kStatic, u"", 0, 1231, kLabel, 0, {1, 59, 40, 68}},
    {u"CDP_FIELD_WND", u"", 0, 1236, kField, 0, {42, 57, 80, 69}},
    {gwe::res::kButton, u"", 0, 1232, kSearch, 0, {82, 57, 136, 69}},
    FIND_LIST_ITEM(72),
};
const DialogItem k175[] = {
    {gwe::res::kComboBox, u"", 0, 1224, kList, 0, {1, 1, 136, 12}},
    {gwe::res::kStatic, u"", 0, 1240, kLabel, 0, {1, 17, 20, 26}},
    {u"CDP_FIELD_WND", u"", 0, 1241, kField, 0, {22, 15, 60, 27}},
    {gwe::res::kStatic, u"", 0, 1245, kLabel, 0, {62, 17, 85, 26}},
    {u"CDP_FIELD_WND", u"", 0, 1246, kField, 0, {87, 15, 136, 27}},
    {gwe::res::kStatic, u"", 0, 1234, kLabel, 0, {1, 31, 40, 40}},
    {u"CDP_FIELD_WND", u"", 0, 1237, kField, 0, {42, 29, 136, 41}},
    {gwe::res::kStatic, u"", 0, 1238, kLabel, 0, {1, 45, 40, 54}},
    {u"CDP_FIELD_WND", u"", 0, 1239, kField, 0, {42, 43, 136, 55}},
    {gwe::res::kStatic, u"", 0, 1242, kLabel, 0, {1, 59, 40, 68}},
    {u"CDP_FIELD_WND", u"", 0, 1243, kField, 0, {42, 57, 80, 69}},
    {gwe::res::kButton, u"", 0, 1244, kSearch, 0, {82, 57, 136, 69}},
    FIND_LIST_ITEM(72),
};

#undef FIND_LIST_ITEM

// Each entry refers to an item array above, so those arrays need static storage. The first number
// is what a screen passes as its template id; a new screen needs an entry here as well as its id
// set.
const DialogTemplate kTemplates[] = {
    {165, WS_POPUP, 0, {0, 0, 137, 168}, u"", nullptr, 0, k165},
    {169, WS_POPUP, 0, {0, 0, 137, 168}, u"", nullptr, 0, k169},
    {170, WS_POPUP, 0, {0, 0, 137, 168}, u"", nullptr, 0, k170},
    {172, WS_POPUP, 0, {0, 0, 137, 168}, u"", nullptr, 0, k172},
    {173, WS_POPUP, 0, {0, 0, 137, 168}, u"", nullptr, 0, k173},
    {202, WS_POPUP, 0, {0, 0, 137, 168}, u"Find All Nearest POIs", nullptr, 0, k202},
    {180, WS_POPUP, 0, {0, 0, 137, 168}, u"Find Duplicates", nullptr, 0, k180},
    {174, WS_POPUP, 0, {0, 0, 137, 168}, u"Find Address", nullptr, 0, k174},
    {175, WS_POPUP, 0, {0, 0, 137, 168}, u"", nullptr, 0, k175},
};

} // namespace

// The span views the static table, so it stays valid for the whole run and the caller frees
// nothing.
std::span<const gwe::res::DialogTemplate> find_screen_templates() {
    return kTemplates;
}
