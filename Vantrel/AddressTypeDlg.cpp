/*
 * Asks which of a contact's home, work and other addresses to use, offering just the groups whose
 * bits are set in the mask. The constructor stores the mask and the template, OnInitDialog fills
 * in the texts and preselects a group, and OnOK turns the checked button into m_choice. Result
 * then gives that choice as a mask bit, and has the user's answer only after DoModal returned
 * IDOK.
 */
#include "AddressTypeDlg.h"

#include "Sundrel/CDP/CDP_intf.h"

#include "gwe/dialog.h"
#include "gwe/res.h"

namespace {

using gwe::res::DialogItem;

// Dialog 201, 137 x 154 units.
const DialogItem kItems[] = {
    {gwe::res::kStatic, u"", 0, IDC_ADDR_PROMPT, SS_LEFT | WS_VISIBLE, 0, {14, 10, 122, 18}},
    {gwe::res::kButton, u"", 0, IDC_ADDR_GROUP, BS_GROUPBOX | WS_VISIBLE, 0, {30, 21, 106, 82}},
    {gwe::res::kButton,
     u"Home",
     0,
     IDC_ADDR_HOME,
     BS_AUTORADIOBUTTON | WS_VISIBLE | WS_TABSTOP | WS_GROUP,
     0,
     {48, 32, 86, 42}},
    {gwe::res::kButton,
     u"Work",
     0,
     IDC_ADDR_WORK,
     BS_AUTORADIOBUTTON | WS_VISIBLE,
     0,
     {48, 47, 85, 57}},
    {gwe::res::kButton,
     u"Other",
     0,
     IDC_ADDR_OTHER,
     BS_AUTORADIOBUTTON | WS_VISIBLE,
     0,
     {48, 62, 83, 72}},
};

const gwe::res::DialogTemplate kTemplate = {IDD_ADDRESS_TYPE,
                                            WS_POPUP | WS_CAPTION | WS_VISIBLE,
                                            0,
                                            {0, 0, 137, 154},
                                            u"Dialog",
                                            nullptr,
                                            0,
                                            kItems};

// The index is both the bit number in m_mask and the value of m_choice, so the order must stay
// home, work, other.
constexpr int kButtons[3] = {IDC_ADDR_HOME, IDC_ADDR_WORK, IDC_ADDR_OTHER};

} // namespace

CAddressTypeDlg::CAddressTypeDlg(unsigned mask, CWnd *parent) : m_mask(mask) {
    InitModalIndirect(&kTemplate, parent);
}

// Choice 2 gives 1 << 2 = 4. The 3 for no choice has two bits set, so it cannot be mistaken for a
// single group.
unsigned CAddressTypeDlg::Result() const {
    return m_choice >= 0 && m_choice <= 2 ? 1u << m_choice : 3u;
}

BOOL CAddressTypeDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    const std::pair<int, unsigned> texts[] = {{IDC_ADDR_PROMPT, 2},
                                              {IDC_ADDR_GROUP, 1},
                                              {IDC_ADDR_HOME, 3},
                                              {IDC_ADDR_WORK, 7},
                                              {IDC_ADDR_OTHER, 5}};
    for (const auto &[id, text] : texts)
        SetDlgItemTextW(m_hWnd, id, link_txt(text).c_str());
    m_choice = -1;
    // Counting down lets the lowest present group be assigned last: mask 6 sets 2, then 1, and
    // work ends up checked.
    for (int i = 2; i >= 0; --i) {
        const bool present = (m_mask & (1u << i)) != 0;
        ::EnableWindow(::GetDlgItem(m_hWnd, kButtons[i]), present);
        if (present)
            m_choice = i; // the first present group: home, else work, else other
    }
    if (m_choice >= 0)
        CheckRadioButton(m_hWnd, IDC_ADDR_HOME, IDC_ADDR_OTHER, kButtons[m_choice]);
    return TRUE;
}

// The buttons are read before the base call, which ends the dialog. The mask test keeps an absent
// group from being chosen.
void CAddressTypeDlg::OnOK() {
    m_choice = -1;
    for (int i = 0; i < 3; ++i)
        if (::IsDlgButtonChecked(m_hWnd, kButtons[i]) == BST_CHECKED && (m_mask & (1u << i)))
            m_choice = i;
    CDialog::OnOK();
}
