/*
 * Searches for the crossings of two streets, optionally narrowed by city, region and postal code.
 * The constructor gives the inherited members the ids of this template's controls, and
 * OnInitDialog attaches the field buttons to them before the base class sets itself up. The
 * inherited fields hold the user's choices as keys, which OnSearch hands to the searcher once both
 * streets have one.
 */
#include "FindIntersectionsDlg.h"

#include "FeatureScreenBar.h"

#include "CDP/CDP_MessageBox.h"

namespace {

const char kFindIntersectionsFile[] = "FindIntersectionsDlg.cpp";

constexpr txt_id kFindIntersectionsTxtCaption = 782;
constexpr txt_id kTxtNeedStreets = 1312;
// Goes both to the search and to ShowSearch, so the two work with the same limit.
constexpr std::uint32_t kIntersectionLimit = 25;

constexpr int kFindIntersectionsCityLabel = 1240, kFindIntersectionsCityField = 1241;
constexpr int kFindIntersectionsRegionLabel = 1245, kFindIntersectionsRegionField = 1246;
constexpr int kFirstLabel = 1234, kFirstField = 1237;
constexpr int kSecondLabel = 1238, kSecondField = 1239;
constexpr int kFindIntersectionsZipLabel = 1242, kFindIntersectionsZipField = 1243;
constexpr int kFindIntersectionsCategory = 1224;

// Pairs of label and field. LayoutExtraRows passes the number of rows as a plain 5, which has to
// change together with this table.
constexpr FindAddrRow kFindIntersectionsRows[] = {
    {kFindIntersectionsCityLabel, kFindIntersectionsCityField},
    {kFindIntersectionsRegionLabel, kFindIntersectionsRegionField},
    {kFirstLabel, kFirstField},
    {kSecondLabel, kSecondField},
    {kFindIntersectionsZipLabel, kFindIntersectionsZipField}};

} // namespace

CFindIntersectionsDlg::CFindIntersectionsDlg(std::uint8_t picker, CWnd *parent)
    : CFindAddrIntBaseDlg(FIND_INTERSECTIONS_TEMPLATE, kFindIntersectionsCategory,
                          kFindIntersectionsRegionLabel, kFindIntersectionsCityField, 0, picker,
                          parent) {
    m_city_id = kFindIntersectionsCityField;
    m_zip_id = kFindIntersectionsZipField;
    m_region_id = kFindIntersectionsRegionField;
    m_street_id = kFirstField;
    m_street2_id = kSecondField;
}

BOOL CFindIntersectionsDlg::OnInitDialog() {
    const std::pair<FindAddrField *, int> fields[] = {{&m_city, kFindIntersectionsCityField},
                                                      {&m_zip, kFindIntersectionsZipField},
                                                      {&m_region, kFindIntersectionsRegionField},
                                                      {&m_street, kFirstField},
                                                      {&m_street2, kSecondField}};
    // The dialog's controls already exist at this point, so the buttons can be attached before the
    // base class runs its own initialisation; a missing control is a programming error.
    for (const auto &[field, id] : fields)
        if (!field->button.SubclassDlgItem(id, this))
            tsk_assert_fail(kFindIntersectionsFile, __LINE__);
    const std::pair<int, txt_id> labels[] = {{kFindIntersectionsCityLabel, 92},
                                             {kFindIntersectionsRegionLabel, 316},
                                             {kFirstLabel, 193},
                                             {kSecondLabel, 359},
                                             {kFindIntersectionsZipLabel, 306},
                                             {FIND_INTERSECTIONS_SEARCH, 356}};
    for (const auto &[id, text] : labels) {
        CWnd *w = GetDlgItem(id);
        if (!w)
            tsk_assert_fail(kFindIntersectionsFile, __LINE__);
        w->SetWindowText(feature_wide(txt_get(text)).c_str());
    }
    CFindAddrIntBaseDlg::OnInitDialog();
    RefreshTexts();
    ApplyRegionVisibility();
    // FALSE tells Windows not to set the focus to the default control.
    return FALSE;
}

void CFindIntersectionsDlg::OnSearch() {
    // Set before the streets are checked, so an attempt that ends in the message below counts as
    // well.
    m_search_tried = 1;
    // Both streets need a key; with just one chosen, the user gets the message and no search
    // starts.
    if (!m_street.HasKey() || !m_street2.HasKey()) {
        cdp_do_message_box(this, kTxtNeedStreets, kFindIntersectionsTxtCaption,
                           MB_OK | MB_ICONEXCLAMATION, 0, 0, 0);
        return;
    }
    const std::uint32_t width = m_maps.GetCount();
    // The search step captures local variables such as width by reference, so it may run only
    // until OnSearch returns.
    ShowSearch(
        [&](CDP_Searcher &s) {
            s.SearchIntersections(m_maps, m_street.keys.data(), m_street2.keys.data(),
                                  ReferenceKeys(), m_zip.keys.data(), width, kIntersectionLimit,
                                  m_street.street_name, m_street2.street_name);
        },
        kIntersectionLimit);
}

void CFindIntersectionsDlg::OnCancel() {
    // A chosen region alone does not count as input here, while a city, a postal code or either
    // street does. A false answer keeps the screen open.
    if (!AskToLeave(m_city.chosen || m_zip.chosen || m_street.chosen || m_street2.chosen))
        return;
    CFindBaseDlg::OnCancel();
}

void CFindIntersectionsDlg::LayoutExtraRows(int &y) {
    LayoutFieldRows(y, kFindIntersectionsRows, 5, FIND_INTERSECTIONS_SEARCH);
}

BOOL CFindIntersectionsDlg::OnCommand(WPARAM w, LPARAM l) {
    // Only a click on the search button is taken here; its other notifications and the remaining
    // commands go to the base class.
    if (LOWORD(w) == FIND_INTERSECTIONS_SEARCH && HIWORD(w) == BN_CLICKED) {
        OnSearch();
        return TRUE;
    }
    return CFindAddrIntBaseDlg::OnCommand(w, l);
}
