/*
 * Searches for a house number on a chosen street and presets that search from a fixed-size address
 * record. The constructor copies the record, OnInitDialog attaches the field buttons, runs the
 * base set-up and then resolves the record into per-map keys, so a search can start before the
 * user touches anything. A typed number is kept in capitals in m_number as it changes. The Search
 * button and the preset both go through OnSearch, which needs a street with a key and hands the
 * searcher key arrays indexed by map.
 */
#include "FindAddressesDlg.h"

#include "FeatureScreenBar.h"

#include "CDP/CDP_MessageBox.h"
#include "CDP/CDP_intf.h"

#include <cctype>
#include <cstring>

namespace {

const char kFindAddressesFile[] = "FindAddressesDlg.cpp";

constexpr txt_id kFindAddressesTxtCaption = 782;
constexpr txt_id kTxtNeedStreet = 1311;
// Given both to the searcher and to ShowSearch; the two uses must stay equal.
constexpr std::uint32_t kAddressLimit = 50;

// Address screen controls: labels and their fields.
constexpr int kFindAddressesCityLabel = 1230, kFindAddressesCityField = 1235;
constexpr int kFindAddressesRegionLabel = 1239, kFindAddressesRegionField = 1240;
constexpr int kNumberLabel = 1228;
constexpr int kStreetLabel = 1229, kStreetField = 1233;
constexpr int kFindAddressesZipLabel = 1231, kFindAddressesZipField = 1236;
constexpr int kFindAddressesCategory = 1222;

constexpr FindAddrRow kFindAddressesRows[] = {
    {kFindAddressesCityLabel, kFindAddressesCityField},
    {kFindAddressesRegionLabel, kFindAddressesRegionField},
    {kNumberLabel, FIND_ADDRESSES_NUMBER},
    {kStreetLabel, kStreetField},
    {kFindAddressesZipLabel, kFindAddressesZipField}};

std::string ansi(const std::u16string &text) {
    // The converted text is a heap array, so it is held as char[] for the right delete; a failed
    // conversion reads as empty.
    std::unique_ptr<char[]> a(cdp_wide_to_ansi(text.c_str()));
    return a ? std::string(a.get()) : std::string();
}

void set_label(CWnd *dlg, int id, txt_id text) {
    CWnd *w = dlg->GetDlgItem(id);
    if (!w)
        tsk_assert_fail(kFindAddressesFile, __LINE__);
    w->SetWindowText(feature_wide(txt_get(text)).c_str());
}

} // namespace

// Reads at most capacity minus one characters: for the state slot {204, 3} that is bytes 204 to
// 207, so a slot with no terminator still cannot run into the postal code at 210. The field index
// is not checked and must be 0 to 4.
std::u16string address_rec_field(const std::uint8_t *record, int field) {
    const address_slot &slot = ADDRESS_SLOTS[field];
    std::u16string text;
    for (std::uint32_t i = 0; i + 1 < slot.capacity; ++i) {
        char16_t c;
        // Copied bytewise because a byte pointer gives no promise of char16_t alignment.
        std::memcpy(&c, record + slot.offset + 2 * i, 2);
        if (c == 0)
            break;
        text.push_back(c);
    }
    return text;
}

CFindAddressesDlg::CFindAddressesDlg(std::uint8_t show_sip, std::uint8_t picker, CWnd *parent,
                                     const std::uint8_t *address)
    : CFindAddrIntBaseDlg(FIND_ADDRESSES_TEMPLATE, kFindAddressesCategory,
                          kFindAddressesRegionLabel, kFindAddressesCityField, show_sip, picker,
                          parent) {
    m_city_id = kFindAddressesCityField;
    m_zip_id = kFindAddressesZipField;
    m_region_id = kFindAddressesRegionField;
    m_street_id = kStreetField;
    // The copy lets the caller drop its record once the constructor returns, but the caller must
    // supply all ADDRESS_REC_SIZE bytes.
    if (address) {
        m_address.emplace();
        std::memcpy(m_address->data(), address, ADDRESS_REC_SIZE);
    }
}

BOOL CFindAddressesDlg::OnInitDialog() {
    for (FindAddrField *f : {&m_city, &m_zip, &m_region, &m_street})
        if (!f->button.SubclassDlgItem(f == &m_city     ? kFindAddressesCityField
                                       : f == &m_zip    ? kFindAddressesZipField
                                       : f == &m_region ? kFindAddressesRegionField
                                                        : kStreetField,
                                       this))
            tsk_assert_fail(kFindAddressesFile, __LINE__);
    set_label(this, kFindAddressesCityLabel, 92);
    set_label(this, kFindAddressesRegionLabel, 316);
    set_label(this, kNumberLabel, 287);
    set_label(this, kStreetLabel, 389);
    set_label(this, kFindAddressesZipLabel, 306);
    set_label(this, FIND_ADDRESSES_SEARCH, 356);
    ::SendMessageW(GetDlgItem(FIND_ADDRESSES_NUMBER)->m_hWnd, EM_LIMITTEXT, FIND_NUMBER_MAX, 0);
    CFindAddrIntBaseDlg::OnInitDialog();
    if (m_address) {
        ApplyAddressRequest();
        // A category change would close this screen, so the list is locked while it serves a
        // handed-over address.
        m_category_combo.EnableWindow(FALSE);
        if (m_street.HasKey())
            OnSearch();
    }
    CWnd *edit = GetDlgItem(FIND_ADDRESSES_NUMBER);
    edit->SetFocus();
    if (!m_number.empty())
        ::SendMessageW(edit->m_hWnd, EM_SETSEL, 0, -1);
    RefreshTexts();
    ApplyRegionVisibility();
    // FALSE tells the dialog manager that the focus was set here; TRUE would let it move the focus
    // away from the number.
    return FALSE;
}

// Turns the five text slots into keys with one entry per map. The slots run street, city, state,
// postal code, country, while ResolveAddress takes the country before the postal code.
void CFindAddressesDlg::ApplyAddressRequest() {
    const std::uint8_t *rec = m_address->data();
    const std::string street = ansi(address_rec_field(rec, 0));
    const std::string city = ansi(address_rec_field(rec, 1));
    const std::string state = ansi(address_rec_field(rec, 2));
    const std::string zip = ansi(address_rec_field(rec, 3));
    const std::string country = ansi(address_rec_field(rec, 4));
    const std::size_t width = m_maps.GetCount();
    std::vector<mdb_find_res> street_row(width), place_row(width), zip_row(width);
    std::string number;
    bool street_name = false;
    CDP_Searcher::ResolveAddress(m_maps, street.c_str(), city.c_str(), state.c_str(),
                                 country.c_str(), zip.c_str(), &number, street_row.data(),
                                 place_row.data(), zip_row.data(),
                                 static_cast<std::uint32_t>(width), &street_name);
    if (!number.empty())
        m_number = number;
    // The first non-zero key stands for the whole row: with keys {0, k, m} the type of k decides.
    // Types 6 and 22, or a row without a key, leave the city field untouched.
    const mdb_find_res *first_place = nullptr;
    for (const mdb_find_res &k : place_row)
        if (k.map_key != 0) {
            first_place = &k;
            break;
        }
    const bool place_usable = first_place && first_place->type != 6 && first_place->type != 22;
    CopyRow(m_street, street_row.data());
    m_street.street_name = street_name;
    if (place_usable)
        CopyRow(m_city, place_row.data());
    CopyRow(m_zip, zip_row.data());
    // Setting the text of a single-line edit raises EN_CHANGE, so OnNumberChange reads the number
    // back: "12b" stays in the box while m_number becomes "12B".
    SetDlgItemText(FIND_ADDRESSES_NUMBER, feature_wide(m_number.c_str()).c_str());
}

void CFindAddressesDlg::OnNumberChange() {
    CString text;
    GetDlgItemText(FIND_ADDRESSES_NUMBER, text);
    std::unique_ptr<char[]> a(cdp_wide_to_ansi(text.GetString()));
    m_number = a ? a.get() : "";
    // The house-number search compares capitals.
    for (char &c : m_number)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

void CFindAddressesDlg::OnSearch() {
    m_search_tried = 1;
    // A street that was chosen but has a zero map key is refused too.
    if (!m_street.HasKey()) {
        cdp_do_message_box(this, kTxtNeedStreet, kFindAddressesTxtCaption,
                           MB_OK | MB_ICONEXCLAMATION, 0, 0, 0);
        return;
    }
    const std::uint32_t width = m_maps.GetCount();
    ShowSearch(
        [&](CDP_Searcher &s) {
            s.SearchAddress(m_maps, m_number.c_str(), m_street.keys.data(), ReferenceKeys(),
                            m_zip.keys.data(), width, kAddressLimit, m_street.street_name);
        },
        kAddressLimit);
}

void CFindAddressesDlg::OnCancel() {
    // A region or a typed number alone does not count as a choice here.
    if (!AskToLeave(m_city.chosen || m_zip.chosen || m_street.chosen))
        return;
    CFindBaseDlg::OnCancel();
}

void CFindAddressesDlg::LayoutExtraRows(int &y) {
    // The count must match the entries of kFindAddressesRows.
    LayoutFieldRows(y, kFindAddressesRows, 5, FIND_ADDRESSES_SEARCH);
}

BOOL CFindAddressesDlg::OnCommand(WPARAM w, LPARAM l) {
    if (LOWORD(w) == FIND_ADDRESSES_SEARCH && HIWORD(w) == BN_CLICKED) {
        OnSearch();
        return TRUE;
    }
    if (LOWORD(w) == FIND_ADDRESSES_NUMBER && HIWORD(w) == EN_CHANGE) {
        OnNumberChange();
        return TRUE;
    }
    return CFindAddrIntBaseDlg::OnCommand(w, l);
}
