// The objects behind one row of a find list (the same place in several maps, or several times in
// one map): the place's name above its own list, with the find screen's commands on the object
// chosen here.
#pragma once

#include "FindBaseDlg.h"
#include "STFullScreen.h"

#include "CDP/CDP_Searcher.h"
#include "CDP/CDP_TextListField.h"

#include <cstdint>
#include <string>

inline constexpr UINT FIND_DUPLICATES_TEMPLATE = 180;
inline constexpr int FIND_DUPLICATES_TITLE = 1281;
inline constexpr int FIND_DUPLICATES_LIST = 169;
// A row stands for at most this many listed objects.
inline constexpr std::uint32_t FIND_DUPLICATES_MAX = 150;

class CFindDuplicatesDlg : public CSTFullScreenDialogLite {
public:
    // The selected row of `source` (a map object standing for 2 or more objects), searched in
    // `maps`.
    CFindDuplicatesDlg(CDP_Searcher *source, const CDP_SearchMaps &maps, std::uint8_t picker,
                       CWnd *parent);
    ~CFindDuplicatesDlg() override;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG *msg) override;
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override;
    // The waypoint index of the chosen object, 65535 without one.
    std::uint16_t GetChosen();

    const std::u16string &Title() const { return m_title; }
    CDP_Searcher &Searcher() { return m_searcher; }
    CDP_TextListField &ResultList() { return m_list; }
    HMENU CommandMenu() const { return m_menu; }

protected:
    BOOL OnCommand(WPARAM w, LPARAM l) override;
    BOOL OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnPaint() override;

private:
    void OnDetails();
    void OnRouteOrSelect();
    void OnFindNearSelected();
    void OnSaveAsWaypoint();
    void OnAddToContacts();
    void OnListContextMenu();
    bool Selected(find_selection_rec *rec);

    std::u16string m_title;
    std::uint8_t m_picker;
    CDP_TextListField m_list;
    CDP_Searcher m_searcher;
    HMENU m_menu = nullptr;
    FindLayoutArea m_laid_out;
};
