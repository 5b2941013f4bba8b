// The map feature information panel of the details screens: a plain child window that shows, in
// a scrollable paragraph text field, the address lines, detail lines and chart paragraphs of one
// map feature, rebuilt from the map whenever the panel is sized. User-interface thread only.
#pragma once

#include "CDP/CDP_ParagraphText.h"
#include "CDP/CDP_ParagraphTextField.h"
#include "MDB/mdb.h"

#include "mfc/afxwin.h"

#include <cstdint>

inline constexpr const char16_t *CDP_MAP_FEATURE_INFO_CLASS = u"CDP_MAP_FEATURE_INFO_FIELD_WND";

// The paragraphs the panel shows for a key, by its object type.
void cdp_feature_info_paragraphs(const mdb_obj_key &key, CDP_ParagraphText *list);

class CDP_MapFeatureInfoField : public CWnd {
public:
    // A key without a map (map key 0) is a programming error.
    explicit CDP_MapFeatureInfoField(const mdb_obj_key &key);
    ~CDP_MapFeatureInfoField() override;

    // Makes the panel's window (class CDP_MAP_FEATURE_INFO_CLASS) as a child of `parent`.
    BOOL CreatePanel(const char16_t *name, DWORD style, const RECT &r, CWnd *parent, UINT id);

    bool IsFieldCreated() const { return m_created != 0; }
    CDP_ParagraphTextField &Field() { return m_field; }

protected:
    BOOL OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;

private:
    void Fill();

    std::uint8_t m_created = 0;
    CDP_ParagraphTextField m_field;
    mdb_obj_key m_key;
};
