/*
 * Runs the field part of an address search dialog: each field button opens a selection list, and
 * the pick is kept as one main key plus a row of keys with one slot per map. Taps arrive in
 * OnCommand, go through OnFieldTap to Choose, which calls the list hook and refreshes the button
 * texts. A chosen city or region narrows the lists opened after it, and a chosen city hides the
 * region field. ShowSearch runs the final search into the result list. The text of the last region
 * is shared by all dialogs under a lock.
 */
#include "FindAddrIntBaseDlg.h"

#include "FeatureScreenBar.h"
#include "SelectionLists.h"

#include "CDP/CDP_MapFeature.h"
#include "CDP/CDP_MessageBox.h"
#include "CDP/CDP_intf.h"

#include <algorithm>
#include <mutex>

namespace {

// The selection lists of the fields.
bool choose_from_lists(FindChoice what, const CDP_SearchMaps &maps, const mdb_find_res *place,
                       const mdb_obj_key *initial, CWnd *parent, FindChoiceResult *out) {
    // A null initial key is replaced by an empty one whose ref is all ones, so the list functions
    // get a valid reference in either case.
    mdb_obj_key none{};
    none.ref = 0xFFFFFFFFu;
    const mdb_obj_key &start = initial ? *initial : none;
    find_selection sel;
    bool ok = false;
    switch (what) {
    case FindChoice::City:
        ok = find_select_by_name(parent, maps, SELECT_CITIES, start, place, &sel);
        break;
    case FindChoice::PostalCode:
        // Postal codes are listed without a place, whatever the caller passed.
        ok = find_select_by_name(parent, maps, SELECT_POSTAL_CODES, start, nullptr, &sel);
        break;
    case FindChoice::Countries:
        ok = find_select_from_list(parent, maps, SELECT_COUNTRIES, &sel);
        break;
    case FindChoice::Regions:
        ok = find_select_from_list(parent, maps, SELECT_REGIONS, &sel);
        break;
    case FindChoice::Street:
        ok = find_select_by_name(parent, maps, SELECT_STREETS, start, place, &sel);
        break;
    case FindChoice::IndexStreet:
        ok = find_select_street(parent, maps, start, place, &sel);
        break;
    }
    // When no choice was made, out stays untouched and the caller keeps its old field.
    if (!ok)
        return false;
    out->key = sel.rec.key;
    out->keys = sel.row;
    out->street_name = sel.affix_chosen;
    return true;
}

} // namespace

// Choose opens the lists through this pointer, so another function can be put in their place. A
// null pointer makes Choose log and return.
find_choose_fn find_choose_hook = &choose_from_lists;

namespace {

const char kFindAddrIntBaseFile[] = "FindAddrIntBaseDlg.cpp";

constexpr txt_id kTxtAll = 30;
constexpr txt_id kTxtTapStreet = 400;
constexpr txt_id kFindAddrIntBaseTxtCaption = 782;
constexpr txt_id kFindAddrIntBaseTxtNoneFound = 1300;
constexpr txt_id kTxtLimitHint = 1285;
constexpr txt_id kTxtAskLeave = 48;
constexpr std::uint8_t kRegionObject = 22;
constexpr int kFindAddrIntBaseMargin = 2;
constexpr int kLabelMargin = 4;
constexpr int kSearchMinWidth = 100;

// The region the next screen starts with.
std::mutex g_region_lock;
// Outlives the dialogs; read and written under g_region_lock, and used only once g_region_valid is
// set.
std::string g_region;
bool g_region_valid = false;

std::string object_text(const mdb_obj_key &key, std::uint8_t kind, std::uint8_t mode) {
    CDP_MapFeature f;
    CDP_MapFeature::Init(&f, &key, kind);
    return CDP_MapFeature::GetText(&f, mode, 0);
}

std::string region_text(const mdb_obj_key &key) {
    // The object type decides the feature kind the text is made with: 5 for type 22, else 1.
    return object_text(key, key.type == kRegionObject ? 5 : 1, 0);
}

// The value of an unset slot: everything zero except ref.
mdb_obj_key empty_key() {
    mdb_obj_key k{};
    k.ref = 0xFFFFFFFFu;
    return k;
}

int find_addr_int_base_text_width(CWnd &w, const CString &text) {
    CClientDC dc(&w);
    return dc.GetTextExtent(text).cx;
}

} // namespace

FindAddrField::FindAddrField(const char *empty_text) : button(empty_text, 0x12, FEATURE_COLOURS) {
    key = empty_key();
}

CFindAddrIntBaseDlg::CFindAddrIntBaseDlg(UINT template_id, int category_id, int region_label_id,
                                         int city_field_id, std::uint8_t show_sip,
                                         std::uint8_t picker, CWnd *parent)
    : CFindBaseDlg(template_id, category_id, 0, 0, 0, 0, show_sip, picker, 0, parent,
                   FIND_NO_SYMBOL),
      m_city(txt_get(kTxtAll)), m_zip(txt_get(kTxtAll)), m_region(txt_get(kTxtAll)),
      m_street(txt_get(kTxtTapStreet)), m_street2(txt_get(kTxtTapStreet)),
      m_region_label_id(region_label_id), m_city_field_id(city_field_id) {
    // Each field's key row is sized to the map count, and slot i belongs to map i. The loops below
    // and in CopyRow rely on that size.
    const std::size_t width = m_maps.GetCount();
    for (FindAddrField *f : {&m_city, &m_zip, &m_region, &m_street, &m_street2})
        f->keys.assign(width, empty_key());
    if (width != 0) {
        CDP_Searcher list;
        list.SearchCountries(m_maps);
        // Three or more countries give mode 0, a choice of country. With fewer, the regions
        // decide: two or more give mode 1, a choice of region, and fewer than two give mode 2,
        // where the field is hidden. So 2 countries with 5 regions give 1, and 1 country with 1
        // region gives 2.
        if (list.GetResultCount() >= 3) {
            m_region_mode = 0;
        } else {
            list.SearchRegions(m_maps);
            m_region_mode = list.GetResultCount() < 2 ? 2 : 1;
        }
        // The region remembered from the last address, else the one where the vehicle is.
        const std::string remembered = RememberedRegion();
        BeginWaitCursor();
        CDP_Searcher::FindRegion(m_maps, remembered.empty() ? nullptr : remembered.c_str(),
                                 m_region.keys.data(), static_cast<std::uint32_t>(width));
        EndWaitCursor();
        // The loop does not stop at the first hit, so with several maps matching, the key of the
        // last one becomes the field's main key.
        for (const mdb_find_res &k : m_region.keys)
            if (k.map_key != 0) {
                m_region.key = k;
                m_region.chosen = true;
            }
    }
}

std::string CFindAddrIntBaseDlg::RememberedRegion() {
    std::lock_guard<std::mutex> lock(g_region_lock);
    return g_region_valid ? g_region : std::string();
}

BOOL CFindAddrIntBaseDlg::OnInitDialog() {
    // Returning FALSE tells Windows not to move the focus to the first control.
    CFindBaseDlg::OnInitDialog();
    return FALSE;
}

bool CFindAddrIntBaseDlg::RegionShown() const {
    return !m_city.HasKey() && m_region_mode != 2;
}

void CFindAddrIntBaseDlg::RefreshTexts() {
    // Skips buttons whose window does not exist yet. A key that yields no text shows the same
    // wording as an empty field.
    auto set = [](FindAddrField &f, const std::string &text, txt_id empty) {
        if (f.button.GetSafeHwnd())
            f.button.SetText(f.HasKey() && !text.empty() ? text.c_str() : txt_get(empty));
    };
    set(m_city, m_city.HasKey() ? object_text(m_city.key, 0, 0) : "", kTxtAll);
    set(m_zip, m_zip.HasKey() ? object_text(m_zip.key, 2, 0) : "", kTxtAll);
    set(m_region, m_region.HasKey() ? region_text(m_region.key) : "", kTxtAll);
    for (FindAddrField *s : {&m_street, &m_street2})
        set(*s, s->HasKey() ? object_text(s->key, 6, s->street_name ? 0 : 1) : "", kTxtTapStreet);
}

void CFindAddrIntBaseDlg::ApplyRegionVisibility() {
    const bool shown = RegionShown();
    const int cmd = shown ? SW_SHOW : SW_HIDE;
    if (m_region.button.GetSafeHwnd())
        m_region.button.ShowWindow(cmd);
    if (CWnd *label = GetDlgItem(m_region_label_id))
        label->ShowWindow(cmd);
    // The city button is measured in screen coordinates and converted, so it must exist and
    // already be in its place.
    if (!m_city.button.GetSafeHwnd())
        return;
    CRect city;
    m_city.button.GetWindowRect(&city);
    ScreenToClient(&city);
    int right = m_layout_right - kFindAddrIntBaseMargin;
    if (shown)
        if (CWnd *label = GetDlgItem(m_region_label_id)) {
            CRect l;
            label->GetWindowRect(&l);
            ScreenToClient(&l);
            right = l.left - kFindAddrIntBaseMargin;
        }
    // With the region hidden, the city button stretches to the right margin, using the
    // m_layout_right that LayoutFieldRows stored.
    if (!shown)
        m_city.button.MoveWindow(city.left, city.top, right - city.left, city.Height());
}

// Stacks the label and field rows downwards from y and leaves y at the bottom of the last finished
// row. The city row has to come before the region row, which is placed from the city field's right
// edge.
void CFindAddrIntBaseDlg::LayoutFieldRows(int &y, const FindAddrRow *rows, int count,
                                          int search_id) {
    RECT area;
    GetLayoutRect(&area);
    m_layout_right = area.right;
    const int right = area.right - kFindAddrIntBaseMargin;
    CWnd *search = GetDlgItem(search_id);
    if (!search)
        tsk_assert_fail(kFindAddrIntBaseFile, __LINE__);
    CString search_text;
    search->GetWindowText(search_text);
    // The search button shares the postal code row. With an area right edge of 240 and a search
    // text 70 wide, the width is max(100, 78) = 100, so the button spans 138 to 238 and the postal
    // code field ends at 136.
    const int search_w =
        std::max(kSearchMinWidth, find_addr_int_base_text_width(*this, search_text) + 8);
    CRect city_field;
    for (int i = 0; i < count; ++i) {
        CWnd *label = GetDlgItem(rows[i].label);
        CWnd *field = GetDlgItem(rows[i].field);
        if (!label || !field)
            tsk_assert_fail(kFindAddrIntBaseFile, __LINE__);
        CRect lr, fr;
        label->GetWindowRect(&lr);
        field->GetWindowRect(&fr);
        CString text;
        label->GetWindowText(text);
        const int label_w = find_addr_int_base_text_width(*this, text) + kLabelMargin;
        const bool region = rows[i].label == m_region_label_id;
        const bool city = rows[i].field == m_city_field_id;
        const int top = y + kFindAddrIntBaseMargin;
        const int label_x =
            region ? city_field.right + kLabelMargin : area.left + kFindAddrIntBaseMargin;
        // Keeps the vertical offset the label had to its field before the move, so a label 3
        // pixels below the field's top stays 3 below.
        const int label_top = top + (lr.top - fr.top);
        label->MoveWindow(label_x, label_top, label_w, lr.Height());
        const int field_x = label_x + label_w + kFindAddrIntBaseMargin;
        int field_right = right;
        if (city)
            field_right = field_x +
                          find_addr_int_base_text_width(
                              *this, CString(feature_wide(txt_get(kTxtAll)).c_str())) +
                          4 * kLabelMargin;
        if (rows[i].field == m_zip_id)
            field_right = right - search_w - kFindAddrIntBaseMargin;
        // A long label on a narrow screen could push the field past its right edge; the width is
        // then 0 instead of negative.
        field->MoveWindow(field_x, top, std::max(0, field_right - field_x), fr.Height());
        if (rows[i].field == m_zip_id)
            search->MoveWindow(right - search_w, top, search_w, fr.Height());
        if (city) {
            city_field = CRect(field_x, top, field_right, top + fr.Height());
            // y is not advanced, so the next row lands on the same line, to the right of the city.
            continue;
        }
        y = std::max(label_top + lr.Height(), top + fr.Height());
    }
    // Comes after the moves because it reads the city button's new position.
    ApplyRegionVisibility();
}

// Returns true when the id belongs to one of the fields, which stops OnCommand from passing the
// tap to the base class.
bool CFindAddrIntBaseDlg::OnFieldTap(int id) {
    if (id == m_city_id) {
        Choose(m_city, FindChoice::City, m_region.HasKey() ? m_region.keys.data() : nullptr, true);
        // Having a city key hides the region, so the row is adjusted right after the choice.
        ApplyRegionVisibility();
    } else if (id == m_zip_id) {
        Choose(m_zip, FindChoice::PostalCode, nullptr, true);
    } else if (id == m_region_id) {
        // The tap counts as handled although there is nothing to choose from.
        if (m_region_mode == 2)
            return true;
        Choose(m_region, m_region_mode == 0 ? FindChoice::Countries : FindChoice::Regions, nullptr,
               false);
        // Also reached after a cancelled list; the region already set is then stored again.
        if (m_region.HasKey()) {
            std::lock_guard<std::mutex> lock(g_region_lock);
            g_region = region_text(m_region.key);
            g_region_valid = true;
        }
    } else if (id == m_street_id) {
        OnStreetField(m_street);
    } else if (id == m_street2_id && m_street2_id != 0) {
        OnStreetField(m_street2);
    } else {
        return false;
    }
    return true;
}

// The street list is narrowed by the city if there is one, else by the region, else not at all.
void CFindAddrIntBaseDlg::OnStreetField(FindAddrField &street) {
    const mdb_find_res *place = m_city.HasKey()     ? m_city.keys.data()
                                : m_region.HasKey() ? m_region.keys.data()
                                                    : nullptr;
    Choose(street, m_maps.IsIndexSet() ? FindChoice::IndexStreet : FindChoice::Street, place, true);
}

void CFindAddrIntBaseDlg::Choose(FindAddrField &field, FindChoice what,
                                 const mdb_find_res *place_row, bool initial) {
    if (!find_choose_hook) {
        err_log("Find: no selection lists for this field");
        return;
    }
    FindChoiceResult r;
    // A cancelled list leaves the field as it was.
    if (!find_choose_hook(what, m_maps, place_row, initial ? &field.key : nullptr, this, &r))
        return;
    field.key = r.key;
    // The result may have fewer or more keys than there are maps. Extra ones are dropped and
    // missing ones stay empty: 2 keys for 3 maps leave slot 2 empty.
    field.keys.assign(m_maps.GetCount(), empty_key());
    for (std::size_t i = 0; i < r.keys.size() && i < field.keys.size(); ++i)
        field.keys[i] = r.keys[i];
    field.chosen = true;
    // RefreshTexts picks the text mode of a street from this flag. The plain street list always
    // sets it, while the index list reports it with the result.
    if (what == FindChoice::Street)
        field.street_name = true;
    else if (what == FindChoice::IndexStreet)
        field.street_name = r.street_name;
    RefreshTexts();
}

// The region's row serves only while no city is set. With neither set, the city's row of empty
// keys is returned.
const mdb_find_res *CFindAddrIntBaseDlg::ReferenceKeys() const {
    if (!m_city.HasKey() && m_region.HasKey())
        return m_region.keys.data();
    return m_city.keys.data();
}

void CFindAddrIntBaseDlg::ShowSearch(const std::function<void(CDP_Searcher &)> &search,
                                     std::uint32_t limit) {
    BeginWaitCursor();
    ClearList();
    m_list.SetSearcher(nullptr, CDP_LIST_SEARCHING);
    // Paints the searching state at once, since the search below occupies this thread and no paint
    // message is handled until it returns.
    m_list.UpdateWindow();
    // The searcher is created on first use and reused by later searches.
    if (!m_shown)
        m_shown = new CDP_Searcher;
    search(*m_shown);
    m_list.SetSearcher(m_shown, 7);
    EndWaitCursor();
    const std::uint32_t rows = m_shown->GetResultCount();
    // A count equal to the limit suggests the search stopped there, so the user is told while the
    // rows stay listed.
    if (rows == limit)
        cdp_do_message_box(this, kTxtLimitHint, kFindAddrIntBaseTxtCaption,
                           MB_OK | MB_ICONEXCLAMATION, 0, 0, 0);
    if (rows != 0)
        SetFullScreenFlags(ST_FS_SIPDOWN, 1);
    else
        cdp_do_message_box(this, kFindAddrIntBaseTxtNoneFound, kFindAddrIntBaseTxtCaption,
                           MB_OK | MB_ICONEXCLAMATION, 0, 0, 0);
}

// row must hold at least as many entries as the field has slots. Entries with map_key 0 become
// empty keys and the first other one becomes the main key: map keys 0, 7, 9 give 7.
void CFindAddrIntBaseDlg::CopyRow(FindAddrField &field, const mdb_find_res *row) {
    field.chosen = false;
    field.key = empty_key();
    for (std::size_t i = 0; i < field.keys.size(); ++i) {
        field.keys[i] = row[i].map_key != 0 ? row[i] : empty_key();
        if (row[i].map_key != 0 && !field.chosen) {
            field.key = row[i];
            field.chosen = true;
        }
    }
}

// True means the dialog may be left. The question is asked only if something was chosen and no
// search has been tried.
bool CFindAddrIntBaseDlg::AskToLeave(bool chosen) {
    if (m_search_tried || !chosen)
        return true;
    return cdp_do_message_box(this, kTxtAskLeave, kFindAddrIntBaseTxtCaption,
                              MB_YESNO | MB_ICONQUESTION, 0, 0, 0) == IDYES;
}

BOOL CFindAddrIntBaseDlg::OnCommand(WPARAM w, LPARAM l) {
    // A zero high word with a window handle in l is a button click; menu commands come with l zero
    // and go to the base class.
    if (HIWORD(w) == 0 && l != 0 && OnFieldTap(LOWORD(w)))
        return TRUE;
    return CFindBaseDlg::OnCommand(w, l);
}
