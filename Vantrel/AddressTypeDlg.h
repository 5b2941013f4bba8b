// The address-type dialog: which of a contact's addresses to locate.
#pragma once

#include "mfc/afxwin.h"

inline constexpr UINT IDD_ADDRESS_TYPE = 201;
inline constexpr int IDC_ADDR_HOME = 201;
inline constexpr int IDC_ADDR_WORK = 202;
inline constexpr int IDC_ADDR_OTHER = 203;
inline constexpr int IDC_ADDR_PROMPT = 204;
inline constexpr int IDC_ADDR_GROUP = 205;

class CAddressTypeDlg : public CDialog {
public:
    // `mask`: the groups present (1 home, 2 work, 4 other).
    CAddressTypeDlg(unsigned mask, CWnd *parent);

    // 1, 2 or 4 for the chosen group; 3 when none is chosen.
    unsigned Result() const;

    BOOL OnInitDialog() override;
    void OnOK() override;

    unsigned m_mask;
    int m_choice = -1; // -1 none, 0 home, 1 work, 2 other
};
