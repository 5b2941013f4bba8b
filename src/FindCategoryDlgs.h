// The category find screens: thin find screens that differ only in their template, their control
// ids and the text of their name label.
#pragma once

#include "FindBaseDlg.h"

#include <cstdint>
#include <span>

#include "gwe/res.h"

// The controls of one category screen (0: the screen has none).
struct FindScreenIds {
    UINT template_id;
    int category, mode, text, label, subtype;
    txt_id label_text;
};

class CFindCategoryDlg : public CFindBaseDlg {
public:
    CFindCategoryDlg(const FindScreenIds &ids, std::uint8_t show_sip, std::uint8_t picker,
                     std::uint8_t symbol_column, CWnd *parent, std::uint16_t symbol);
    BOOL OnInitDialog() override;
    UINT TemplateId() const { return m_ids.template_id; }

private:
    FindScreenIds m_ids;
};

// Waypoints near a place.
class CFindDlg165 : public CFindCategoryDlg {
public:
    CFindDlg165(std::uint8_t show_sip, std::uint8_t picker, CWnd *parent, std::uint16_t symbol);
};
// Cities or points near a place, with a "Containing:" text.
class CFindDlg169 : public CFindCategoryDlg {
public:
    CFindDlg169(std::uint8_t show_sip, std::uint8_t picker, CWnd *parent);
};
// Points of one category by name.
class CFindDlg170 : public CFindCategoryDlg {
public:
    CFindDlg170(std::uint8_t show_sip, std::uint8_t picker, CWnd *parent);
};
// The recently found places.
class CFindDlg172 : public CFindCategoryDlg {
public:
    CFindDlg172(std::uint8_t picker, CWnd *parent);
};
// Waypoints, cities or any point by name.
class CFindByNameDlg : public CFindCategoryDlg {
public:
    CFindByNameDlg(std::uint8_t show_sip, std::uint8_t picker, CWnd *parent, std::uint16_t symbol);
};
// "Find All Nearest POIs".
class CFindDlg202 : public CFindCategoryDlg {
public:
    CFindDlg202(std::uint8_t show_sip, std::uint8_t picker, CWnd *parent);
};

// The templates of the find screens.
std::span<const gwe::res::DialogTemplate> find_screen_templates();
