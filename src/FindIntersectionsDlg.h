// The intersection screen: the crossings of two streets, chosen with their city, region and
// postal code.
#pragma once

#include "FindAddrIntBaseDlg.h"

inline constexpr UINT FIND_INTERSECTIONS_TEMPLATE = 175;
inline constexpr int FIND_INTERSECTIONS_SEARCH = 1244;

class CFindIntersectionsDlg : public CFindAddrIntBaseDlg {
public:
    CFindIntersectionsDlg(std::uint8_t picker, CWnd *parent);

    BOOL OnInitDialog() override;
    void OnCancel() override;
    void LayoutExtraRows(int &y) override;
    void OnSearch();

protected:
    BOOL OnCommand(WPARAM w, LPARAM l) override;
};
