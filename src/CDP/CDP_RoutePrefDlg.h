// The Route Preference dialog: a one-column list of the route preferences and "Don't Ask
// Again"; choosing a row closes it and makes that preference the route preference.
#pragma once

#include "CDP/CDP_TextListField.h"

#include "mfc/afxwin.h"

#include <cstdint>
#include <vector>

// The preferences the dialog offers, in order: "Faster Time" (0), "Shorter Distance" (1), "Off
// Road" (2), and "Custom" (3) only when it is the current preference or a road preference is
// set.
std::vector<std::uint8_t> cdp_route_pref_choices();

class CDP_RoutePrefDlg : public CDialog {
public:
    static constexpr int kListId = 1283;
    static constexpr int kDontAskId = 1282;

    explicit CDP_RoutePrefDlg(CWnd *parent);

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnDontAskAgain();
    void OnListSelect();
    CDP_TextListField &List() { return m_list; }

protected:
    BOOL OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;

private:
    CDP_TextListField m_list;
};
